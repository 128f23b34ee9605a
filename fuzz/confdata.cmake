# Fuzz targets of the conference data and conference message documents: the
# generated bindings' readers on arbitrary bytes, and whatever reads written
# again, read back and written once more to the same text.
if(TARGET engine_client)
  quorvel_add_fuzz(confdata_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/confdata/ConfDataParseFuzz.cpp
    LIBS engine_client engine_signaling engine_base)
  target_include_directories(confdata_parse PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling)
  quorvel_add_fuzz(confmsg_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/confdata/ConfMsgParseFuzz.cpp
    LIBS engine_client engine_signaling engine_base)
  target_include_directories(confmsg_parse PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling)
endif()
