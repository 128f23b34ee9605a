# Fuzz targets of the conference membership documents: commands and replies,
# each decoded, encoded in every form and decoded again.
if(TARGET engine_signaling)
  foreach(pair "cmcp_commands;CmcpCommandsFuzz" "cmcp_replies;CmcpRepliesFuzz")
    list(GET pair 0 name)
    list(GET pair 1 source)
    set(sources ${CMAKE_CURRENT_LIST_DIR}/cmcp/${source}.cpp)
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
# Envelopes from outside into a membership stack that holds a joined client
# membership with its subscriptions, through the tests' tunnel-owner pair.
if(TARGET engine_signaling)
  quorvel_add_fuzz(cmcp_stack_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmcp/CmcpStackClientFuzz.cpp
                   ${PROJECT_SOURCE_DIR}/engine/signaling/conference/tests/ZelCmcpTunnelPair.cpp
                   LIBS engine_signaling engine_transport engine_base)
  target_include_directories(cmcp_stack_client PRIVATE ${PROJECT_SOURCE_DIR}/engine/signaling/conference/tests)
endif()
# Envelopes from outside into a membership stack acting as a focus, holding a
# member that a client stack joined and its subscribers.
if(TARGET engine_signaling)
  quorvel_add_fuzz(cmcp_stack_server SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmcp/CmcpStackServerFuzz.cpp
                   ${PROJECT_SOURCE_DIR}/engine/signaling/conference/tests/ZelCmcpTunnelPair.cpp
                   ${PROJECT_SOURCE_DIR}/engine/signaling/conference/tests/ZelCmcpFocusApp.cpp
                   ${PROJECT_SOURCE_DIR}/engine/signaling/conference/tests/ZelCmcpRecordingListener.cpp
                   LIBS engine_signaling engine_transport engine_base)
  target_include_directories(cmcp_stack_server PRIVATE ${PROJECT_SOURCE_DIR}/engine/signaling/conference/tests)
endif()
# Both stack targets take their join's body documents as first decoded
# (CmcpJoinDecodes.h): under libFuzzer the stacks' calls of the decoders and
# deletes go to its wrappers.
if(TARGET engine_signaling AND QUORVEL_FUZZ)
  foreach(name cmcp_stack_client cmcp_stack_server)
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cmcp/CmcpJoinDecodes.cpp)
    target_compile_definitions(${name} PRIVATE CMCP_JOIN_DECODES)
    foreach(symbol
            _Z21ZelCmcpCommandsDecodePKcjP12ZelAllocator
            _Z21ZelCmcpCommandsDeleteP15ZelCmcpCommands
            _Z20ZelCmcpRepliesDecodePKcjP12ZelAllocator
            _Z20ZelCmcpRepliesDeleteP14ZelCmcpReplies
            _Z31ZelParticipantPackageDecodeCStrPKcP12ZelAllocator
            _Z34ZelPartPkgParticipantPackageDeleteP28ZelPartPkgParticipantPackage
            _Z39ZelSelectedParticipantPackageDecodeCStrPKcP12ZelAllocator
            _Z45ZelSelPartPkgSelectedParticipantPackageDeleteP39ZelSelPartPkgSelectedParticipantPackage
            _Z24ZelMeshPackageDecodeCStrPKcP12ZelAllocator
            _Z27ZelMeshPkgMeshPackageDeleteP21ZelMeshPkgMeshPackage)
      target_link_options(${name} PRIVATE LINKER:--wrap=${symbol})
    endforeach()
  endforeach()
endif()
