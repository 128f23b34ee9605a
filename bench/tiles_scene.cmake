# Speed of the tiles scene's per-frame cycle with 32 tiles against the bare
# render pass of the same frame, measured in the same run.
if(TARGET engine_appframework)
  quorvel_add_bench(tiles_scene_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tiles_scene/TilesSceneBench.cpp
    LIBS engine_appframework engine_video engine_base platform_win platform_gfx_gl)
endif()
