# The portal binding's reading of a guest sign-in reply and a SOAP fault
# against libxml2 (a tree parse walked for the same fields), in one run; the
# program prints the ratios.
if(TARGET engine_app)
  find_package(LibXml2 QUIET)
  if(LibXml2_FOUND)
    quorvel_add_bench(portal_schema_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_schema/PortalSchemaBench.cpp
      LIBS engine_app engine_signaling engine_base LibXml2::LibXml2)
    target_compile_definitions(portal_schema_bench PRIVATE
      PORTAL_REPLIES="${PROJECT_SOURCE_DIR}/testpeers/portal/replies")
  endif()
endif()
