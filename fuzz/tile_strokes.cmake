# Mouse and touch records in any order into the tiles scene, with tiles,
# buttons and time changing between them.
if(TARGET engine_appframework)
  quorvel_add_fuzz(tile_strokes
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tile_strokes/TileStrokesFuzz.cpp
    LIBS engine_appframework engine_video engine_base)
endif()
