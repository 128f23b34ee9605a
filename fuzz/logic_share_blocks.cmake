# --- Sharing: pictures and approved domain names from the host -----------------
if(TARGET engine_app)
  quorvel_add_fuzz(logic_share_blocks SOURCES ${CMAKE_CURRENT_LIST_DIR}/logic_share_blocks/ShareBlocksFuzz.cpp
    LIBS engine_app)
endif()
# --- end of sharing ---------------------------------------------------------------
