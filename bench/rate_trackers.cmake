# Per-packet rate control: the rate tracker's update and the bandwidth
# adjustment's receiver side, against the floor of a per-packet update under
# a std::mutex.
if(TARGET engine_media)
  quorvel_add_bench(rate_trackers_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rate_trackers/RateTrackersBench.cpp
    LIBS engine_media)
endif()
