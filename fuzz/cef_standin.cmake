# Parsers of outside input in the browser-framework stand-in: the frames
# cef-host and the renderer exchange, and the typed JSON of cef-host's
# inbound actions.
if(TARGET cef_standin)
  quorvel_add_fuzz(cef_wire SOURCES ${CMAKE_CURRENT_LIST_DIR}/cef_standin/WireFuzz.cpp LIBS cef_standin)
  target_include_directories(cef_wire PRIVATE ${PROJECT_SOURCE_DIR}/platform/cef/src)
endif()
if(TARGET cef_host_json)
  quorvel_add_fuzz(cef_host_values SOURCES ${CMAKE_CURRENT_LIST_DIR}/cef_standin/HostJsonFuzz.cpp LIBS cef_host_json)
endif()
