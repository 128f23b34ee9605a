# --- The logic's in-call blocks (IN events 3000, 3100, 3225, 3227) -----------
if(TARGET engine_app)
  quorvel_add_fuzz(logic_incall_blocks SOURCES ${CMAKE_CURRENT_LIST_DIR}/logic_incall_blocks/InCallBlocksFuzz.cpp
    LIBS engine_app)
  target_include_directories(logic_incall_blocks PRIVATE ${PROJECT_SOURCE_DIR}/testpeers/callfake)
endif()
# --- end of the logic's in-call blocks ---------------------------------------
