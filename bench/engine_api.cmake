# The engine API's event path (SarvoClientSendEvent through the logic's queue
# to its event thread) against a Boost lock-free queue of the same capacity
# feeding a consumer thread.
if(TARGET engine_app)
  quorvel_add_bench(engine_api_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_api/EngineApiBench.cpp
    LIBS engine_app engine_base)
endif()
