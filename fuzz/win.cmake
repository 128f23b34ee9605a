# Parsers of outside input in the Windows stand-ins: the registry's key files.
if(TARGET platform_win)
  quorvel_add_fuzz(win_registry_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/win/RegistryFileFuzz.cpp LIBS platform_win)
endif()
