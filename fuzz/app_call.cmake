# --- The call: the invitation's source from the manager ------------------------
if(TARGET engine_app)
  quorvel_add_fuzz(logic_invite_source SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_call/InviteSourceFuzz.cpp
    LIBS engine_app)
endif()
# --- end of the call -------------------------------------------------------------
