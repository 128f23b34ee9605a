# Read by CTest after the discovered tests: the calls with the router peer's
# far participant carry real media both ways, and under load two of them side
# by side have ended their joins, so they take turns.
foreach(t
    LogicCallMedia.TheFarParticipantsPatternReachesTheHostAndTheHostsToneReachesIt
    LogicCallMedia.WithoutTheEnginesVoiceProcessingTheHostsToneReachesTheFarEndAtItsLevel
    LogicCallMedia.WithoutTheEnginesVoiceProcessingTheFarEndsToneReachesTheHostsSpeakerAsSent
    LogicFeccFarCamera.TheFarCamerasVideoMakesItControllableAndItsGoingEndsTheControl
    LogicStatsQueriesEncoder.InACallTheAnswerFollowsTheCameraEncodersLayers)
  set_tests_properties(${t} PROPERTIES RESOURCE_LOCK farend_call)
endforeach()
