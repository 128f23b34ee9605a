# The localhost helper server's readers of outside input: the HTTP request
# reader with its key parser, and the UDP command URI.
if(TARGET engine_app)
  quorvel_add_fuzz(helperserver_http_request SOURCES ${CMAKE_CURRENT_LIST_DIR}/helperserver/HttpRequestFuzz.cpp
    LIBS engine_app)
  quorvel_add_fuzz(helperserver_parse_uri SOURCES ${CMAKE_CURRENT_LIST_DIR}/helperserver/ParseUriFuzz.cpp
    LIBS engine_app)
endif()
