# The sound token detector: the tone decoder fed arbitrary samples in chunks
# of any size, and the token code's decoder over arbitrary 31-symbol blocks
# and data lengths.
if(TARGET sonic_core)
  quorvel_add_fuzz(sonic_feed SOURCES ${CMAKE_CURRENT_LIST_DIR}/sonic/SonicFeedFuzz.cpp LIBS sonic_core)
  quorvel_add_fuzz(sonic_rs_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/sonic/SonicRsDecodeFuzz.cpp LIBS sonic_core)
endif()
