# The media connection's send and receive paths over UDP on loopback against a bare
# sendmsg of the same bytes and libortp's send (libortp-dev), and a bare recvmmsg loop.
if(TARGET engine_media)
  pkg_check_modules(BENCH_ORTP IMPORTED_TARGET ortp bctoolbox)
  if(BENCH_ORTP_FOUND)
    quorvel_add_bench(media_send_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_connection/MediaSendBench.cpp
      LIBS engine_media PkgConfig::BENCH_ORTP)
  endif()
endif()
