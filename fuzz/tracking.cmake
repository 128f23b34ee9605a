# Fuzz targets of the tracking SDK: Base64 decoding, the UTF-8/UTF-16
# conversions, stored record content, server configuration answers,
# time-service answers, upload response frames, flat property texts,
# app-monitor argument texts and the app monitor's JSON writer.
if(TARGET KqForPC)
  foreach(target base64 utf log_content server_config time_answer upload_response parse_args event_arg
                 json_writer)
    quorvel_add_fuzz(tracking_${target}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracking/${target}_fuzz.cpp
      LIBS KqForPCCore)
  endforeach()
endif()
