# Parsers of outside input of the portal request threads: the URL port rule
# over a portal address, and the host's portal request records.
if(TARGET engine_app)
  quorvel_add_fuzz(http_extract_url_port SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_requests/ExtractUrlPortFuzz.cpp
    LIBS engine_app_http)
  quorvel_add_fuzz(portal_soap_request SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_requests/SoapRequestFuzz.cpp
    LIBS engine_app)
endif()
