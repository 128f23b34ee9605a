# Parsers of received media packets: the RTP fixed header, RTCP compound
# datagrams (parsed into one reused packet and written back), and the H.264 /
# SVC RTP payload; the SVC packet tracker over arbitrary packet sequences;
# a live RTCP session fed datagrams between RTP arrivals and reports; and the
# bandwidth adjustment fed arbitrary packet values and feedback records.
if(TARGET engine_media)
  quorvel_add_fuzz(rtp_header SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/RtpHeaderFuzz.cpp LIBS engine_media)
  quorvel_add_fuzz(rtcp_compound SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/RtcpCompoundFuzz.cpp LIBS engine_media)
  quorvel_add_fuzz(h264_payload SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/H264PayloadFuzz.cpp LIBS engine_media)
  quorvel_add_fuzz(svc_packet_tracker SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/SvcPacketTrackerFuzz.cpp
    LIBS engine_media)
  quorvel_add_fuzz(rtcp_session_receive SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/RtcpSessionReceiveFuzz.cpp
    LIBS engine_media)
  quorvel_add_fuzz(aba_loop SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/AbaLoopFuzz.cpp LIBS engine_media)
endif()
