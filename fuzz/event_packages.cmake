# Fuzz targets of the event-package documents that membership notifies carry:
# each document decoded, encoded in every form, decoded again and compared.
if(TARGET engine_signaling)
  foreach(pair "selpart_package;SelpartPackageFuzz" "participant_package;ParticipantPackageFuzz"
               "mesh_package;MeshPackageFuzz")
    list(GET pair 0 name)
    list(GET pair 1 source)
    set(sources ${CMAKE_CURRENT_LIST_DIR}/event_packages/${source}.cpp)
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
