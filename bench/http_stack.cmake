# The portal HTTP stack against a bare libcurl easy loop with the same
# options: sequential 2 KB SOAP posts to the test portal over HTTPS, one
# connection each.
if(TARGET engine_app_http)
  quorvel_add_bench(http_stack_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_stack/HttpStackBench.cpp
    LIBS engine_app_http engine_transport)
  if(TARGET http_stack_bench)
    target_include_directories(http_stack_bench PRIVATE ${PROJECT_SOURCE_DIR}/engine/transport/tests)
    target_compile_definitions(http_stack_bench PRIVATE
      ZEL_TEST_PORTAL_DIR="${PROJECT_SOURCE_DIR}/testpeers/testportal")
  endif()
endif()
