# Parsers of outside input in the portal's HTTP stack: the URL port rule
# over a portal address, and the Location a server sends with a 302.
if(TARGET engine_app_http)
  quorvel_add_fuzz(http_url SOURCES ${CMAKE_CURRENT_LIST_DIR}/http/HttpUrlFuzz.cpp LIBS engine_app_http)
endif()
