# Parsers of outside input in the engine's application layer: the stored
# "Protected Zone" of the configuration store.
if(TARGET engine_app)
  quorvel_add_fuzz(config_protected_zone SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/ProtectedZoneFuzz.cpp LIBS engine_app)
endif()
