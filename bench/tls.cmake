# TLS bulk throughput: 1 MiB messages between two engine TLS transports on
# loopback, against two Boost.Asio ssl::streams with the same protocol
# version and cipher suite, in the same run.
find_package(Boost 1.74 QUIET)
find_package(OpenSSL QUIET)
if(TARGET engine_transport AND Boost_FOUND AND OpenSSL_FOUND)
  quorvel_add_bench(tls_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls/TlsBench.cpp
    LIBS engine_transport engine_base OpenSSL::SSL OpenSSL::Crypto)
  if(TARGET tls_bench)
    target_include_directories(tls_bench PRIVATE ${Boost_INCLUDE_DIRS})
  endif()
endif()
