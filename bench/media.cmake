# RTP and RTCP on the wire: the engine's header and compound-packet coders
# against GStreamer's libgstrtp on the same packets.
if(TARGET engine_media)
  pkg_check_modules(BENCH_GST_RTP IMPORTED_TARGET gstreamer-rtp-1.0)
  if(BENCH_GST_RTP_FOUND)
    quorvel_add_bench(rtp_wire_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/RtpWireBench.cpp
      LIBS engine_media PkgConfig::BENCH_GST_RTP)
  endif()
endif()
