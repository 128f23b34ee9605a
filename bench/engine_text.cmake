# Benchmarks of the engine's strings, formatting and generated containers,
# each against its standard library peer.
if(TARGET engine_base)
  quorvel_add_bench(engine_text_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_text/EngineTextBench.cpp
    LIBS engine_base)
endif()
