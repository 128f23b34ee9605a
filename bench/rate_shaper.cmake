# The transmit rate shaper with the media connection's send path against the
# bare send path, on one core, with the shaper's timer-skew table.
if(TARGET engine_media)
  quorvel_add_bench(rate_shaper_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rate_shaper/RateShaperBench.cpp
    LIBS engine_media)
  target_include_directories(rate_shaper_bench PRIVATE ${PROJECT_SOURCE_DIR}/engine/media/tests/linksim
    ${CMAKE_CURRENT_LIST_DIR}/media_connection)
endif()
