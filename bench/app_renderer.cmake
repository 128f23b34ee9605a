# Cost of the renderer's per-frame resource check against an uncontended
# recursive mutex lock and unlock, measured in the same run.
if(TARGET engine_appframework)
  quorvel_add_bench(app_renderer_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_renderer/AppRendererBench.cpp
    LIBS engine_appframework engine_video engine_base)
  target_include_directories(app_renderer_bench PRIVATE ${PROJECT_SOURCE_DIR}/testpeers/callfake)
endif()
