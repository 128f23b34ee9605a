# Fuzz targets of the conference-manager protocol: the generated binding's
# reader on arbitrary bytes, with the write-and-reread round trip, and the
# framed manager connection's receive path on arbitrary chunks, and the EPMP
# client's processing of received texts with and without a contact, and the
# web-proxy discovery's PAC answers.
if(TARGET engine_signaling)
  set(sources ${CMAKE_CURRENT_LIST_DIR}/epmp/EpmpMessageFuzz.cpp)
  if(QUORVEL_FUZZ)
    # The binding parser compiled in with its context-stack invariant checked.
    list(APPEND sources ${PROJECT_SOURCE_DIR}/engine/base/ZelXsdParser.cpp)
  endif()
  quorvel_add_fuzz(epmp_message SOURCES ${sources} LIBS engine_signaling engine_base)
  target_include_directories(epmp_message PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signaling)
  if(QUORVEL_FUZZ)
    target_compile_definitions(epmp_message PRIVATE ZEL_XSD_CHECK_INVARIANTS)
  endif()
  quorvel_add_fuzz(epmp_connection_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/epmp/EpmpConnectionStreamFuzz.cpp
    LIBS engine_signaling engine_transport engine_base)
  quorvel_add_fuzz(epmp_client_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/epmp/EpmpClientProcessFuzz.cpp
    LIBS engine_signaling engine_transport engine_base)
  # Web-proxy discovery's PAC-answer and proxy-list parsers.
  quorvel_add_fuzz(wpad_proxy_answer SOURCES ${CMAKE_CURRENT_LIST_DIR}/epmp/WpadProxyAnswerFuzz.cpp
    LIBS engine_signaling engine_base)
endif()
