# The bitstream syntax against GStreamer's H.264 parser: RBSP extraction,
# parameter-set and slice-header parsing of one libx264 stream.
if(TARGET engine_codec)
  pkg_check_modules(CODEC_BENCH_GST IMPORTED_TARGET gstreamer-codecparsers-1.0)
  if(CODEC_BENCH_GST_FOUND)
    quorvel_add_bench(codec_bitstream_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_bitstream/CodecBitstreamBench.cpp
      LIBS engine_codec PkgConfig::CODEC_BENCH_GST)
  endif()
endif()
