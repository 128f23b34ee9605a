# OUT events of the engine into the conference add-on's event handler.
if(TARGET helper_videoaddon)
  quorvel_add_fuzz(addon_client_event
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/addon/ClientEventFuzz.cpp
    LIBS helper_videoaddon helper_renderer)
endif()

# Request records of the engine into the add-on's readers.
if(TARGET helper_videoaddon)
  quorvel_add_fuzz(addon_request_records
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/addon/RequestRecordsFuzz.cpp
    LIBS helper_videoaddon helper_renderer)
endif()
