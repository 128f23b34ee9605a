# Parsers of the helper's installation files: the initialisation file reader
# and the version file's decoding and extraction.
if(TARGET platform_win)
  quorvel_add_fuzz(win_ini SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup/IniFuzz.cpp LIBS platform_win)
endif()
if(TARGET helper_common)
  quorvel_add_fuzz(helper_staticconfig SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup/StaticConfigFuzz.cpp
                   LIBS helper_common)
endif()
