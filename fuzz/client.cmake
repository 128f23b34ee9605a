# Received RTP, RTX and FEC datagrams into a client receiver with a live
# "TEST" decoder.
if(TARGET engine_client_test_codec)
  quorvel_add_fuzz(client_receiver SOURCES ${CMAKE_CURRENT_LIST_DIR}/client/ClientReceiverFuzz.cpp
    LIBS engine_client_test_codec engine_client)
endif()
