# The resampler driven by outside parameters: rates, channels, quality,
# frame counts and output capacities come from the fuzzer's bytes.
if(TARGET engine_audio)
  quorvel_add_fuzz(audio_resampler SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio/AudioResamplerFuzz.cpp
                   LIBS engine_audio engine_base)
  # The capture conditioning stages with formats, frame sizes, voice flags
  # and samples from the input.
  quorvel_add_fuzz(audio_conditioning SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio/AudioConditioningFuzz.cpp
                   LIBS engine_audio engine_base)
endif()

# The playback path: delay-buffer adds, reads and resets with formats, counts,
# media times and skews from the input, and mixer and volume calls of any
# size and format.
if(TARGET engine_audio)
  quorvel_add_fuzz(audio_playback SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio/AudioPlaybackFuzz.cpp
                   LIBS engine_audio engine_base)
endif()

# The echo suppressor with a sequence of reference chunks (any playback rate
# and channel count) and capture frames from the input.
if(TARGET engine_audio)
  quorvel_add_fuzz(audio_aes SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio/AudioAesFuzz.cpp
                   LIBS engine_audio engine_base)
endif()
