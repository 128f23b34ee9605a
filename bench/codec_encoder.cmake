# The encoder against libx264 and libopenh264's encoder, in process, on two
# 720p clips at four rates and on 1 and 4 threads; one spatial layer, and
# three against libopenh264. Every encoder of a row codes the clip in
# interleaved passes; the times are medians.
if(TARGET engine_codec)
  pkg_check_modules(CODEC_ENC_BENCH_OPENH264 IMPORTED_TARGET openh264)
  pkg_check_modules(CODEC_ENC_BENCH_X264 IMPORTED_TARGET x264)
  if(CODEC_ENC_BENCH_OPENH264_FOUND AND CODEC_ENC_BENCH_X264_FOUND)
    quorvel_add_bench(codec_encoder_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_encoder/CodecEncoderBench.cpp
              ${CMAKE_CURRENT_LIST_DIR}/codec_encoder/EncoderBenchSupport.cpp
              ${CMAKE_CURRENT_LIST_DIR}/codec_encoder/ThreeLayerRows.cpp
              ${CMAKE_CURRENT_LIST_DIR}/codec_encoder/X264Peer.cpp
      LIBS engine_codec PkgConfig::CODEC_ENC_BENCH_OPENH264 PkgConfig::CODEC_ENC_BENCH_X264)
    # The codec tests' decoders of scalable streams (framework-free headers).
    if(TARGET codec_encoder_bench)
      target_include_directories(codec_encoder_bench PRIVATE ${PROJECT_SOURCE_DIR}/engine/codec/tests)
    endif()
  endif()
endif()
