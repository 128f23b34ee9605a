# The codec kernels' vector forms against their plain forms, slot by slot;
# with --long the kernel tests' differential checks, a million trials each.
if(TARGET engine_codec)
  quorvel_add_bench(codec_kernels_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_kernels/CodecKernelsBench.cpp
            ${PROJECT_SOURCE_DIR}/engine/codec/tests/ZelH264CodecKernelsSse2Test.cpp
    LIBS engine_codec GTest::gtest)
  target_include_directories(codec_kernels_bench PRIVATE ${PROJECT_SOURCE_DIR}/engine/codec/tests)
  target_compile_definitions(codec_kernels_bench PRIVATE
    ZEL_CODEC_PYTHON3="python3"
    ZEL_CODEC_TEST_DIR="${PROJECT_SOURCE_DIR}/engine/codec/tests"
    ZEL_CODEC_TABLES_DIR="")
endif()
