# The media connection's inputs from the peer: datagrams on its RTP
# session's receive path (decryption, parse, re-targeting, RTCP accounting,
# extension handlers), and remote descriptions of any shape. Both run over
# the recording transport of the session tests, so nothing is sent.
if(TARGET engine_media_test_support)
  set(media_connection_support ${PROJECT_SOURCE_DIR}/engine/media/tests/session/ZelRtpSessionTestSupport.cpp)
  quorvel_add_fuzz(media_receive SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_connection/MediaReceiveFuzz.cpp
    ${media_connection_support} LIBS engine_media engine_media_test_support)
  quorvel_add_fuzz(media_remote_connection
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_connection/MediaRemoteConnectionFuzz.cpp ${media_connection_support}
    LIBS engine_media engine_media_test_support)
  foreach(target media_receive media_remote_connection)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/engine/media/tests/session)
  endforeach()
endif()
