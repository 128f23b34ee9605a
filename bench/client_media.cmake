# The client sender and receiver with the TEST codec over UDP on loopback
# against libortp's send and receive of the same payloads (libortp-dev).
if(TARGET engine_client_test_codec)
  pkg_check_modules(BENCH_CLIENT_ORTP IMPORTED_TARGET ortp bctoolbox)
  if(BENCH_CLIENT_ORTP_FOUND)
    quorvel_add_bench(client_media_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_media/ClientMediaBench.cpp
      LIBS engine_client_test_codec engine_client PkgConfig::BENCH_CLIENT_ORTP)
    target_include_directories(client_media_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/media_connection)
  endif()
endif()
