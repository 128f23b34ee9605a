# Process messages from the browser process into the renderer's bridge.
if(TARGET helper_renderer)
  quorvel_add_fuzz(bridge_messages
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge/MessageFuzz.cpp
    LIBS helper_renderer)
endif()
