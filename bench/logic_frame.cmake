# Watched 720p frames through the logic's frame delivery to an empty host
# callback, in I420 and ARGB, against libyuv's copy and conversion alone,
# measured in the same run.
if(TARGET engine_app)
  find_library(LOGIC_FRAME_BENCH_LIBYUV yuv REQUIRED)
  quorvel_add_bench(logic_frame_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/logic_frame/LogicFrameBench.cpp
    LIBS engine_app ${LOGIC_FRAME_BENCH_LIBYUV})
endif()
