# Participants, sources, selection changes and frames in any order into a
# renderer attached to the call fake.
if(TARGET engine_appframework)
  quorvel_add_fuzz(app_renderer_sources
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_renderer_sources/AppRendererSourcesFuzz.cpp
    LIBS engine_appframework engine_video engine_base)
  if(TARGET app_renderer_sources)
    target_include_directories(app_renderer_sources PRIVATE ${PROJECT_SOURCE_DIR}/testpeers/callfake)
  endif()
endif()
