# --- The portal data cache: host requests and search replies ------------------
if(TARGET engine_app)
  quorvel_add_fuzz(portal_cache SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_cache/PortalCacheFuzz.cpp LIBS engine_app)
  if(TARGET portal_cache)
    target_include_directories(portal_cache PRIVATE ${PROJECT_SOURCE_DIR}/engine/app/tests ${PROJECT_SOURCE_DIR}/testsupport)
  endif()
endif()
# --- end of the portal data cache ---------------------------------------------
