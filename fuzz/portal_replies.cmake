# The portal SOAP client's reply and fault readers on arbitrary reply text:
# the input's first byte picks the operation of the client and whether the
# text comes as a status-200 reply or a status-500 fault through a scripted
# HTTP stack.
if(TARGET engine_app)
  quorvel_add_fuzz(portal_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_replies/PortalRepliesFuzz.cpp
    LIBS engine_app engine_signaling engine_base)
endif()
# The operation catalogue's readers alone, on the same harness.
if(TARGET engine_app)
  quorvel_add_fuzz(portal_operations SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_replies/PortalRepliesFuzz.cpp
    LIBS engine_app engine_signaling engine_base)
  target_compile_definitions(portal_operations PRIVATE PORTAL_FUZZ_CATALOGUE_ONLY)
endif()
