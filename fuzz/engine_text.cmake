# Fuzz targets of the engine's text parsers: log filter texts, Base64, the
# in-place lexer and UTF-8/UTF-16 conversion.
if(TARGET engine_base)
  foreach(target filter base64 lexer utf)
    quorvel_add_fuzz(engine_text_${target}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_text/${target}_fuzz.cpp
      LIBS engine_base)
  endforeach()
endif()
