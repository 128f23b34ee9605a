# The raw video file reader over arbitrary file contents: every record of
# the file read and delivered, and the first header line read for its
# information.
if(TARGET engine_devices)
  quorvel_add_fuzz(devices_video_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices/VideoFileFuzz.cpp
                   LIBS engine_devices engine_video engine_base)
endif()

# The audio file capturer over arbitrary file contents read as WAV: the
# header checks, then a few packets played on test time.
if(TARGET engine_devices)
  quorvel_add_fuzz(devices_wav_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices/WavFileFuzz.cpp
                   LIBS engine_devices engine_audio engine_base)
endif()

# Cursors of fuzzed sizes, hotspots, positions and mask contents drawn into
# pictures of fuzzed sizes.
if(TARGET engine_devices AND TARGET platform_gdi)
  quorvel_add_fuzz(devices_cursor SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices/CursorFuzz.cpp
                   LIBS engine_devices engine_video engine_base platform_gdi platform_win)
  target_include_directories(devices_cursor PRIVATE ${PROJECT_SOURCE_DIR}/engine/devices/win32)
endif()
