# The SVC decoder plug-in's receive path (payload validation, the receive
# cache, FU-A reassembly and the decode scheduling, with a decoder that does
# nothing) against GStreamer's rtph264depay on the same RTP packets; and a
# plug-in receiving two-layer 720p at 30 pictures a second, its processor time
# beside libopenh264's on the same stream.
if(TARGET engine_codec_plugin)
  pkg_check_modules(SVC_BENCH_GST_APP IMPORTED_TARGET gstreamer-app-1.0)
  pkg_check_modules(SVC_BENCH_OPENH264 IMPORTED_TARGET openh264)
  if(SVC_BENCH_GST_APP_FOUND AND SVC_BENCH_OPENH264_FOUND)
    quorvel_add_bench(svc_depacketiser_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/svc_depacketiser/SvcDepacketiserBench.cpp
      LIBS engine_codec_plugin PkgConfig::SVC_BENCH_GST_APP PkgConfig::SVC_BENCH_OPENH264)
  endif()
endif()
