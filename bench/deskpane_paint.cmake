# Committing strokes on a full-size canvas (cache refresh, history image
# parked in its file) against writing the same bytes with write() and the
# canvas as a PNG with cairo (the program prints the ratios).
if(TARGET deskpane_canvas)
  pkg_check_modules(DESKPANE_PAINT_BENCH_CAIRO REQUIRED IMPORTED_TARGET cairo)
  quorvel_add_bench(deskpane_paint_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/deskpane_paint/PaintBench.cpp
    LIBS deskpane_canvas PkgConfig::DESKPANE_PAINT_BENCH_CAIRO)
endif()
