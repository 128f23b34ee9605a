# RTP and RTCP on the wire: the engine's header and compound-packet coders
# against GStreamer's libgstrtp on the same packets; the RTCP side's
# per-packet receive accounting against a plain RFC 3550 transcription.
if(TARGET engine_media)
  quorvel_add_bench(rtcp_receive_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/RtcpReceiveBench.cpp
    LIBS engine_media)
  pkg_check_modules(BENCH_GST_RTP IMPORTED_TARGET gstreamer-rtp-1.0)
  if(BENCH_GST_RTP_FOUND)
    quorvel_add_bench(rtp_wire_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/RtpWireBench.cpp
      LIBS engine_media PkgConfig::BENCH_GST_RTP)
  endif()
endif()
