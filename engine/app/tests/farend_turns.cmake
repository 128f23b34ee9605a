# Read by CTest after the test program's cases (a test run among others
# takes its case with it): the calls with the router peer's
# far participant carry real media both ways (a far end encoding 640x360 in
# a process of its own), and under ThreadSanitizer on a loaded machine two of
# them side by side deliver too few frames within a test's wait (9 of 10 in
# 90 s), so they take turns. (Their joins no longer end on ICE role
# conflicts.)
foreach(t
    LogicCallMedia.TheFarParticipantsPatternReachesTheHostAndTheHostsToneReachesIt
    LogicCallMedia.WithoutTheEnginesVoiceProcessingTheHostsToneReachesTheFarEndAtItsLevel
    LogicCallMedia.WithoutTheEnginesVoiceProcessingTheFarEndsToneReachesTheHostsSpeakerAsSent
    LogicFeccFarCamera.TheFarCamerasVideoMakesItControllableAndItsGoingEndsTheControl
    LogicStatsQueriesEncoder.InACallTheAnswerFollowsTheCameraEncodersLayers)
  if(DEFINED QUORVEL_CASE_${t})
    set(t ${QUORVEL_CASE_${t}})
  endif()
  set_tests_properties(${t} PROPERTIES RESOURCE_LOCK farend_call)
endforeach()
