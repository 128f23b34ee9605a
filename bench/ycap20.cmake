# The application-control binding's reading and writing of a BindUser request
# and a RemoteControl indication against libxml2 (a tree parse walked for the
# same fields, and the tree written back), in one run; the program prints the
# ratios.
if(TARGET engine_app)
  find_package(LibXml2 QUIET)
  if(LibXml2_FOUND)
    quorvel_add_bench(ycap20_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/ycap20/Ycap20Bench.cpp
      LIBS engine_app engine_signaling engine_base LibXml2::LibXml2)
  endif()
endif()
