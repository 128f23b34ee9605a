# The raw video file reader over arbitrary file contents: every record of
# the file read and delivered, and the first header line read for its
# information.
if(TARGET engine_devices)
  quorvel_add_fuzz(devices_video_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices/VideoFileFuzz.cpp
                   LIBS engine_devices engine_video engine_base)
endif()
