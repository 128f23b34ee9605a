# One repaint of the capture overlay over a 3200 x 1080 virtual screen while
# a selection is dragged, against a plain cairo blit and blend of the same
# size (the program prints the ratio).
if(TARGET quorvel_voravadi)
  pkg_check_modules(SCREENSHOT_BENCH_CAIRO REQUIRED IMPORTED_TARGET cairo)
  quorvel_add_bench(screenshot_overlay_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/screenshot_overlay/OverlayBench.cpp
    LIBS quorvel_voravadi PkgConfig::SCREENSHOT_BENCH_CAIRO)
  if(TARGET screenshot_overlay_bench AND NOT QUORVEL_SANITIZE)
    # One window model: the program's platform layer stands for the library's.
    set_target_properties(screenshot_overlay_bench PROPERTIES ENABLE_EXPORTS ON)
  endif()
endif()
