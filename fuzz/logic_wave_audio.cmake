# --- The host's WAVE images and audio frames (the logic's audio) ---------------
if(TARGET engine_app)
  quorvel_add_fuzz(logic_wave_audio SOURCES ${CMAKE_CURRENT_LIST_DIR}/logic_wave_audio/WaveAudioFuzz.cpp
    LIBS engine_app)
endif()
# --- end of the host's WAVE images and audio frames -----------------------------
