# The frame-to-image conversion over producer-described raw frames: fuzzed
# format codes, geometry, rotation, target size (crop and scale) and a
# payload of the fuzzed length.
if(TARGET engine_video)
  quorvel_add_fuzz(video_frame_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/video/VideoFrameImageFuzz.cpp
                   LIBS engine_video engine_base)
endif()
