# Parsers of outside text in the engine runtime: URIs (router addresses and
# signalling peers).
if(TARGET engine_base)
  quorvel_add_fuzz(engine_runtime_uri SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_runtime/ZelUriFuzz.cpp
                   LIBS engine_base)
endif()
