# Parsers of outside input in the engine's application layer: the stored
# "Protected Zone" of the configuration store.
if(TARGET engine_app)
  quorvel_add_fuzz(config_protected_zone SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/ProtectedZoneFuzz.cpp LIBS engine_app)
endif()
# The device-selection databases' stored entries and device texts.
if(TARGET engine_app)
  quorvel_add_fuzz(device_selection_texts SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/DeviceSelectionTextsFuzz.cpp LIBS engine_app)
endif()
