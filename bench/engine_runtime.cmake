# Benchmarks of the engine runtime's timers: scheduling, rescheduling and
# firing through the timer manager against a standard ordered-map schedule.
if(TARGET engine_base)
  quorvel_add_bench(engine_runtime_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_runtime/EngineRuntimeBench.cpp
    LIBS engine_base)
endif()
