# Parsers of the portal's sign-in answers and redirects: the manager
# address, the proxy addresses and the redirect location.
if(TARGET engine_app)
  quorvel_add_fuzz(portal_address_parsers SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_address_parsers/AddressParsersFuzz.cpp
    LIBS engine_app)
endif()
