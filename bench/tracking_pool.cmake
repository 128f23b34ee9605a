# The tracking SDK's thread loop against a plain mutex + condition variable
# queue between two threads, and a masked debug-log call against an empty
# call.
if(TARGET KqForPC)
  quorvel_add_bench(tracking_pool_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracking_pool/TrackingPoolBench.cpp
    LIBS KqForPCCore)
endif()
