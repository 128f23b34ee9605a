# Base64 text from pages and the browser process into the helper's decoder.
if(TARGET helper_objects)
  quorvel_add_fuzz(objects_base64 SOURCES ${CMAKE_CURRENT_LIST_DIR}/objects/Base64Fuzz.cpp LIBS helper_objects)
  target_include_directories(objects_base64 PRIVATE ${PROJECT_SOURCE_DIR}/helper/renderer/objects)
endif()
