# The decoder against libopenh264's: whole-stream decoding of two libx264
# streams (CAVLC and CABAC).
if(TARGET engine_codec)
  pkg_check_modules(CODEC_BENCH_OPENH264 IMPORTED_TARGET openh264)
  if(CODEC_BENCH_OPENH264_FOUND)
    quorvel_add_bench(codec_decoder_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_decoder/CodecDecoderBench.cpp
      LIBS engine_codec PkgConfig::CODEC_BENCH_OPENH264)
  endif()
endif()
