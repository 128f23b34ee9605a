# Received datagrams into the SRTP plug-in's unprotect paths (RTP and RTCP)
# on sessions keyed for each of the six suites, raw or first protected by a
# matching sender and then bit-flipped.
if(TARGET engine_client)
  quorvel_add_fuzz(srtp_unprotect SOURCES ${CMAKE_CURRENT_LIST_DIR}/srtp/SrtpUnprotectFuzz.cpp LIBS engine_client)
endif()
