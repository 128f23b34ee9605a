# The audio base: resampler, G.711 and volume against their peers (libsoxr,
# SpeexDSP's resampler, spandsp), and the audio quality harness, which feeds
# the same signals to the engine's code and to outside references and gates
# on the metrics it computes (CTest label "quality").
if(TARGET engine_audio)
  pkg_check_modules(AUDIO_PEERS REQUIRED IMPORTED_TARGET soxr speexdsp spandsp)
  quorvel_add_bench(audio_base_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio/AudioBaseBench.cpp
    LIBS engine_audio engine_base PkgConfig::AUDIO_PEERS)

  # The echo suppressor against SpeexDSP's and WebRTC's echo cancellers.
  pkg_check_modules(ECHO_PEERS REQUIRED IMPORTED_TARGET webrtc-audio-processing)
  # The capture conditioning stages against SpeexDSP's preprocessor and
  # WebRTC's suppressor, gain control and voice detector; the real FFT
  # against KISS FFT's.
  pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
  quorvel_add_bench(audio_conditioning_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio/AudioConditioningBench.cpp
    LIBS engine_audio engine_base PkgConfig::AUDIO_PEERS PkgConfig::ECHO_PEERS PkgConfig::KISSFFT)
  quorvel_add_bench(audio_aes_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio/AudioAesBench.cpp
    LIBS engine_audio engine_base PkgConfig::AUDIO_PEERS PkgConfig::ECHO_PEERS)

  add_executable(audio_quality ${CMAKE_CURRENT_LIST_DIR}/audio_quality/AudioQuality.cpp)
  target_link_libraries(audio_quality PRIVATE engine_audio engine_base PkgConfig::AUDIO_PEERS PkgConfig::ECHO_PEERS)
  target_include_directories(audio_quality PRIVATE ${CMAKE_CURRENT_LIST_DIR}/audio)
  add_test(NAME audio_quality COMMAND audio_quality)
  set_tests_properties(audio_quality PROPERTIES LABELS quality TIMEOUT 900)
endif()

# The playback path: the delay buffer against SpeexDSP's jitter buffer, the
# look-ahead mixer against the plain saturating sum.
if(TARGET engine_audio)
  quorvel_add_bench(audio_playback_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio/AudioPlaybackBench.cpp
    LIBS engine_audio engine_base PkgConfig::AUDIO_PEERS)
endif()
