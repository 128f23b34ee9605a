# Fuzz targets of the signalling documents: the packet envelope, the protocol
# header and the presence document, each parsed, written and read back.
if(TARGET engine_signaling)
  foreach(pair "signaling_packet;PacketFuzz" "signaling_protocol;ProtocolFuzz" "signaling_presence;PresenceFuzz")
    list(GET pair 0 name)
    list(GET pair 1 source)
    quorvel_add_fuzz(${name}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/signaling/${source}.cpp
      LIBS engine_signaling engine_base)
  endforeach()
endif()
