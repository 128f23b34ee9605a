# The host's commands to a started engine and the language-string files.
if(TARGET engine_app)
  quorvel_add_fuzz(logic_host_commands SOURCES ${CMAKE_CURRENT_LIST_DIR}/logic/HostCommandsFuzz.cpp LIBS engine_app)
  quorvel_add_fuzz(logic_string_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/logic/StringFileFuzz.cpp LIBS engine_app)
endif()
