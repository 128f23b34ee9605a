# The event-package documents' binding against libxml2: a roster of 300
# participants with two sources each, decoded by both in one run.
if(TARGET engine_signaling)
  find_package(LibXml2 QUIET)
  if(LibXml2_FOUND)
    quorvel_add_bench(event_packages_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_packages/EventPackagesBench.cpp
      LIBS engine_signaling engine_base LibXml2::LibXml2)
  endif()
endif()
