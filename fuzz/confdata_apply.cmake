# The conference-data object under arbitrary sequences of parsed ConfData
# messages and conference events, with the stores' invariant checks on.
if(TARGET engine_client)
  quorvel_add_fuzz(confdata_apply SOURCES ${CMAKE_CURRENT_LIST_DIR}/confdata/ConfDataApplyFuzz.cpp
    LIBS engine_client engine_signaling engine_base)
endif()
