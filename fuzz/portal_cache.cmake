# --- The portal data cache: host requests and search replies ------------------
if(TARGET engine_app)
  quorvel_add_fuzz(portal_cache SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_cache/PortalCacheFuzz.cpp LIBS engine_app)
endif()
# --- end of the portal data cache ---------------------------------------------
