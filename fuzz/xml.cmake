# Fuzz targets of the XML runtime: the tokenizer (fed whole, in chunks and a
# byte at a time, which must agree) and the schema binding over the tests'
# schema (buffer and stream parses, and the writer's output read back).
# libFuzzer runs use fuzz/xml/xml.dict as -dict.
if(TARGET engine_base)
  quorvel_add_fuzz(xml_tokenizer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml/XmlTokenizerFuzz.cpp
    LIBS engine_base)
  set(xml_binding_sources
    ${CMAKE_CURRENT_LIST_DIR}/xml/XmlBindingFuzz.cpp
    ${PROJECT_SOURCE_DIR}/engine/base/tests/ZelXsdTestSchema.cpp)
  if(QUORVEL_FUZZ)
    # Under libFuzzer the binding is compiled into the target with its
    # context-stack invariant checked after every tag; its object stands in
    # for the library's.
    list(APPEND xml_binding_sources ${PROJECT_SOURCE_DIR}/engine/base/ZelXsdParser.cpp)
  endif()
  quorvel_add_fuzz(xml_binding SOURCES ${xml_binding_sources} LIBS engine_base)
  target_include_directories(xml_binding PRIVATE ${PROJECT_SOURCE_DIR}/engine/base/tests)
  if(QUORVEL_FUZZ)
    target_compile_definitions(xml_binding PRIVATE ZEL_XSD_CHECK_INVARIANTS)
  endif()
endif()
