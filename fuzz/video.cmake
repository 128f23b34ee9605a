# The frame-to-image conversion over producer-described raw frames: fuzzed
# format codes, geometry, rotation, target size (crop and scale) and a
# payload of the fuzzed length.
if(TARGET engine_video)
  quorvel_add_fuzz(video_frame_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/video/VideoFrameImageFuzz.cpp
                   LIBS engine_video engine_base)
endif()

# The bitmap-file loader over arbitrary file contents.
if(TARGET engine_video)
  quorvel_add_fuzz(video_bmp_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/video/VideoBmpFileFuzz.cpp
                   LIBS engine_video engine_base)
endif()
