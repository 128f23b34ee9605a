# Parsers of outside input in the shell extension: the shared block the
# client publishes, and the drop list a data object hands to the context menu.
if(TARGET shellext_core)
  quorvel_add_fuzz(shellext_block SOURCES ${CMAKE_CURRENT_LIST_DIR}/shellext/BlockFuzz.cpp LIBS shellext_core)
  quorvel_add_fuzz(shellext_droplist SOURCES ${CMAKE_CURRENT_LIST_DIR}/shellext/DropListFuzz.cpp LIBS shellext_core)
endif()
