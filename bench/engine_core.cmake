# Benchmarks of the engine's base runtime core: pool allocator, blocking
# queue and the disabled log check, each against its standard peer.
if(TARGET engine_base)
  quorvel_add_bench(engine_core_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_core/EngineCoreBench.cpp
    LIBS engine_base)
endif()
