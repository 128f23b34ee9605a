# The engine's file log listener against a plain fprintf + fflush loop that
# writes the same lines.
if(TARGET engine_signaling)
  quorvel_add_bench(engine_log_file_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_log/EngineLogFileBench.cpp
    LIBS engine_signaling engine_base)
endif()
