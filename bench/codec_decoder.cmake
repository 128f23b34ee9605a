# The decoder against libavcodec's h264 decoder (held to its C forms, and
# unmasked) and libopenh264's: whole-stream decoding of two 720p libx264
# streams (CAVLC and CABAC, four slices a picture), on one thread and on four
# slice threads.
if(TARGET engine_codec)
  pkg_check_modules(CODEC_BENCH_PEERS REQUIRED IMPORTED_TARGET openh264 libavcodec libavutil)
  quorvel_add_bench(codec_decoder_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_decoder/CodecDecoderBench.cpp
    LIBS engine_codec PkgConfig::CODEC_BENCH_PEERS)
endif()
