# Parsers of the per-packet media pieces: the one-byte header-extension block
# with the engine's three element handlers.
if(TARGET engine_media)
  quorvel_add_fuzz(rtp_extensions SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_payload/RtpExtensionsFuzz.cpp
    LIBS engine_media)
endif()
if(TARGET engine_media)
  quorvel_add_fuzz(red_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_payload/RedDecodeFuzz.cpp LIBS engine_media)
endif()
# FEC packets and the receiver fed a mix of media and FEC packets; the
# retransmission payload.
if(TARGET engine_media)
  quorvel_add_fuzz(ulpfec_receiver SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_payload/UlpFecReceiverFuzz.cpp
    LIBS engine_media)
  quorvel_add_fuzz(rtx_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_payload/RtxParseFuzz.cpp LIBS engine_media)
endif()
