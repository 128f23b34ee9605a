# The SVC decoder plug-in's receive path: arbitrary RTP payloads with any
# sequence numbers and timestamps into an instance with a live decoder
# (validation, the receive cache, FU-A reassembly, decode scheduling and
# frame output).
if(TARGET engine_codec_plugin)
  quorvel_add_fuzz(svc_depacketiser SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_plugin/SvcDepacketiserFuzz.cpp
    LIBS engine_codec_plugin)
endif()
