# Speed of the video kernels against libyuv (held to each instruction set
# and unmasked) and swscale, measured in the same run.
if(TARGET engine_video)
  find_library(LIBYUV_LIBRARY yuv)
  pkg_check_modules(VIDEO_BENCH_SWSCALE IMPORTED_TARGET libswscale libavutil)
  if(LIBYUV_LIBRARY AND VIDEO_BENCH_SWSCALE_FOUND)
    quorvel_add_bench(video_kernels_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_kernels/VideoKernelsBench.cpp
              ${CMAKE_CURRENT_LIST_DIR}/video_kernels/NaiveBlocks.cpp
      LIBS engine_video engine_base ${LIBYUV_LIBRARY} PkgConfig::VIDEO_BENCH_SWSCALE)
    # Built for this machine's instruction set, which the benchmarks' shared
    # precompiled header (sanitizer builds) was not.
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/video_kernels/NaiveBlocks.cpp
                                PROPERTIES COMPILE_OPTIONS "-O3;-march=native" SKIP_PRECOMPILE_HEADERS ON)
  endif()
endif()
