# The engine's log file and console listeners and the application-control
# enumeration mappings, part of engine_signaling.
target_sources(engine_signaling PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AppConsoleLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppFileLogListener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppLogListenerFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppYcapMappings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ycap20Enumerations.cpp)

quorvel_add_gtest(engine_signaling_log_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/AppLogListenersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/AppYcapMappingsTest.cpp
  LIBS engine_signaling engine_base
  LABELS engine_signaling_log)
target_include_directories(engine_signaling_log_tests PRIVATE ${PROJECT_SOURCE_DIR}/engine/base/tests)
