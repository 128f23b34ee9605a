# Fuzz targets of the signalling documents: the packet envelope, the protocol
# header, the presence document, the SCEL description and the session-control
# commands and replies, each parsed,
# written and read back (the SCEL description also through its translation).
if(TARGET engine_signaling)
  foreach(pair "signaling_packet;PacketFuzz" "signaling_protocol;ProtocolFuzz" "signaling_presence;PresenceFuzz"
          "scel_capabilities;ScelCapabilitiesFuzz" "scxp_commands;ScxpCommandsFuzz" "scxp_replies;ScxpRepliesFuzz")
    list(GET pair 0 name)
    list(GET pair 1 source)
    set(sources ${CMAKE_CURRENT_LIST_DIR}/signaling/${source}.cpp)
    if(QUORVEL_FUZZ)
      # Under libFuzzer the binding parser is compiled in with its
      # context-stack invariant checked after every tag.
      list(APPEND sources ${PROJECT_SOURCE_DIR}/engine/base/ZelXsdParser.cpp)
    endif()
    quorvel_add_fuzz(${name} SOURCES ${sources} LIBS engine_signaling engine_base)
    if(QUORVEL_FUZZ)
      target_compile_definitions(${name} PRIVATE ZEL_XSD_CHECK_INVARIANTS)
    endif()
  endforeach()
endif()
# The protocol stack fed from outside: arbitrary datagrams into a fresh
# stack, and arbitrary bytes in arbitrary chunks into one accepted stack
# connection, framed or message-oriented.
if(TARGET engine_signaling)
  quorvel_add_fuzz(signaling_stack_datagram SOURCES ${CMAKE_CURRENT_LIST_DIR}/signaling/StackDatagramFuzz.cpp
                   LIBS engine_signaling engine_transport engine_base)
  quorvel_add_fuzz(signaling_stack_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/signaling/StackStreamFuzz.cpp
                   LIBS engine_signaling engine_transport engine_base)
endif()
# Commands documents dispatched through a started SCXP stack, with every
# listener taking what it is offered.
if(TARGET engine_signaling)
  quorvel_add_fuzz(scxp_dispatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/signaling/ScxpDispatchFuzz.cpp
                   LIBS engine_signaling engine_transport engine_base)
endif()
