# TCP echo throughput and UDP datagram rate between two engine transports on
# loopback, against the same exchanges over Boost.Asio in the same run.
find_package(Boost 1.74 QUIET)
if(TARGET engine_transport AND Boost_FOUND)
  quorvel_add_bench(transport_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport/TransportBench.cpp
    LIBS engine_transport engine_base)
  if(TARGET transport_bench)
    target_include_directories(transport_bench PRIVATE ${Boost_INCLUDE_DIRS})
  endif()
endif()
