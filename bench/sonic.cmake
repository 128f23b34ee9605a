# The sound token detector's decoder fed a minute of token audio, against
# FFTW computing the same 1024-point transforms: the ratio, and the decoder's
# real-time factor on one core.
if(TARGET sonic_core)
  pkg_check_modules(SONIC_FFTW REQUIRED IMPORTED_TARGET fftw3f)
  quorvel_add_bench(sonic_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sonic/SonicFeedBench.cpp
                    LIBS sonic_core PkgConfig::SONIC_FFTW)
endif()
