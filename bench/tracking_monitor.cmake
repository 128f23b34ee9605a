# counterCommit from the export to the aggregated event against updates of
# a std::map under a std::mutex.
if(TARGET KqForPC)
  quorvel_add_bench(tracking_monitor_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracking_monitor/TrackingMonitorBench.cpp
    LIBS KqForPCCore KqForPCExports)
endif()
