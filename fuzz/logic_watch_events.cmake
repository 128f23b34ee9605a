# --- The logic's video watch events (IN events 3210 to 3216) -------------------
if(TARGET engine_app)
  quorvel_add_fuzz(logic_watch_events SOURCES ${CMAKE_CURRENT_LIST_DIR}/logic_watch_events/WatchEventsFuzz.cpp
    LIBS engine_app)
  target_include_directories(logic_watch_events PRIVATE ${PROJECT_SOURCE_DIR}/testpeers/callfake)
endif()
# --- end of the logic's video watch events ---------------------------------------
