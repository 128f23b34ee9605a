# The XML tokenizer against expat and libxml2's SAX parser over the same
# protocol-sized documents, in one run; the program prints the ratios.
if(TARGET engine_base)
  find_package(EXPAT QUIET)
  find_package(LibXml2 QUIET)
  if(EXPAT_FOUND AND LibXml2_FOUND)
    quorvel_add_bench(xml_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml/XmlBench.cpp
      LIBS engine_base EXPAT::EXPAT LibXml2::LibXml2)
  endif()
endif()
