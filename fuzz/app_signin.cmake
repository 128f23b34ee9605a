# --- The logic's sign-in: record comparison and the bind challenge's answer ---
if(TARGET engine_app)
  quorvel_add_fuzz(logic_signin_compare SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_signin/SignInCompareFuzz.cpp
    LIBS engine_app)
endif()
# --- end of the logic's sign-in ------------------------------------------------
