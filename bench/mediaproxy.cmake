# The client's cost per 200-byte datagram on a proxied UDP socket over TLS,
# against a Boost.Asio ssl::stream writing the same framed bytes, in one run.
find_package(Boost 1.74 QUIET)
find_package(OpenSSL QUIET)
if(TARGET engine_transport AND Boost_FOUND AND OpenSSL_FOUND)
  # The test PKI's file cache reads its files through the test support.
  quorvel_test_support_target()
  quorvel_add_bench(mediaproxy_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mediaproxy/MediaProxyBench.cpp
    LIBS engine_transport engine_base quorvel_test_support OpenSSL::SSL OpenSSL::Crypto)
  if(TARGET mediaproxy_bench)
    target_include_directories(mediaproxy_bench PRIVATE ${Boost_INCLUDE_DIRS}
      ${PROJECT_SOURCE_DIR}/engine/transport/tests)
  endif()
endif()
