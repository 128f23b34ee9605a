# Speed of the capturer's video frame path against libyuv's ConvertToI420
# and of its capture audio pipeline against SpeexDSP's preprocessor,
# measured in the same run.
if(TARGET engine_appframework)
  find_library(APP_CAPTURER_BENCH_LIBYUV yuv REQUIRED)
  pkg_check_modules(APP_CAPTURER_BENCH_SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
  quorvel_add_bench(app_capturer_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_capturer/AppCapturerBench.cpp
    LIBS engine_appframework engine_video engine_base ${APP_CAPTURER_BENCH_LIBYUV} PkgConfig::APP_CAPTURER_BENCH_SPEEXDSP)
endif()
