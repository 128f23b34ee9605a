# Speed of the scene's matrix functions and the OpenGL 2.0 renderer's CPU
# matrix stack against glm, and of a frame through an image node against
# bare GL calls, measured in the same run.
if(TARGET engine_video)
  quorvel_add_bench(video_scene_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_scene/VideoSceneBench.cpp
    LIBS engine_video engine_base platform_win platform_gfx_gl)
endif()
