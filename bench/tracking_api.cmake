# One exported customEvent call against a push onto a plain mutex +
# condition variable queue.
if(TARGET KqForPC)
  quorvel_add_bench(tracking_api_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracking_api/TrackingApiBench.cpp
    LIBS KqForPCCore KqForPCExports)
endif()
