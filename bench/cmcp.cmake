# The conference membership documents' binding against libxml2 (read into a
# tree, dumped back to text) over the same documents, in one run.
if(TARGET engine_signaling)
  find_package(LibXml2 QUIET)
  if(LibXml2_FOUND)
    quorvel_add_bench(cmcp_binding_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmcp/CmcpBindingBench.cpp
      LIBS engine_signaling engine_base LibXml2::LibXml2)
  endif()
endif()
