# The FEC XOR kernel, plain and SSE2, against memcpy of the same sizes: the
# memory-bandwidth limit it cannot beat.
if(TARGET engine_media)
  quorvel_add_bench(memxor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_payload/MemXorBench.cpp LIBS engine_media)
endif()
