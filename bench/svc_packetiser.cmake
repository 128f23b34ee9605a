# The SVC encoder plug-in's packetiser (PACSI, prefix and STAP-A framing of
# the encoder's NAL units) against GStreamer's rtph264pay on the same units.
if(TARGET engine_codec_plugin)
  pkg_check_modules(SVC_PAY_BENCH_GST_APP IMPORTED_TARGET gstreamer-app-1.0)
  if(SVC_PAY_BENCH_GST_APP_FOUND)
    quorvel_add_bench(svc_packetiser_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/svc_packetiser/SvcPacketiserBench.cpp
      LIBS engine_codec_plugin PkgConfig::SVC_PAY_BENCH_GST_APP)
  endif()
endif()
