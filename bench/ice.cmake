# 200-byte datagrams through a selected ICE pair between two engine streams on
# loopback, against two Boost.Asio UDP sockets in the same run.
find_package(Boost 1.74 QUIET)
if(TARGET engine_transport AND Boost_FOUND)
  quorvel_add_bench(ice_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice/IceBench.cpp
    LIBS engine_transport engine_base)
  if(TARGET ice_bench)
    target_include_directories(ice_bench PRIVATE ${Boost_INCLUDE_DIRS})
  endif()
endif()
