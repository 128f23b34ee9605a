# Received RTP, RTX and FEC datagrams into a client receiver with a live
# "TEST" decoder.
if(TARGET engine_client_test_codec)
  quorvel_add_fuzz(client_receiver SOURCES ${CMAKE_CURRENT_LIST_DIR}/client/ClientReceiverFuzz.cpp
    LIBS engine_client_test_codec engine_client)
endif()

# RTP and RTCP datagrams through a live media session's receive handlers,
# with a sender and a receiver behind them.
if(TARGET engine_client_test_codec)
  quorvel_add_fuzz(media_session_receive SOURCES ${CMAKE_CURRENT_LIST_DIR}/client/MediaSessionReceiveFuzz.cpp
    LIBS engine_client_test_codec engine_client)
endif()

# Router notifications and requests into a client conference.
quorvel_add_fuzz(client_conference SOURCES ${CMAKE_CURRENT_LIST_DIR}/client/ClientConferenceFuzz.cpp LIBS engine_client)
