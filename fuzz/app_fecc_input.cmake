# Conference generic data, camera starts, VISCA buffers, received texts and
# host blocks of any content into an initialised far-end camera control.
if(TARGET engine_app)
  quorvel_add_fuzz(app_fecc_input SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_fecc_input/AppFeccInputFuzz.cpp
    ${PROJECT_SOURCE_DIR}/engine/client/tests/participant/ZelParticipantTestDoubles.cpp LIBS engine_app)
  if(TARGET app_fecc_input)
    target_include_directories(app_fecc_input PRIVATE ${PROJECT_SOURCE_DIR}/engine/client/tests/participant
      ${PROJECT_SOURCE_DIR}/engine/app/tests ${PROJECT_SOURCE_DIR}/testsupport)
  endif()
endif()
