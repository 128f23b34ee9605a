# The GIF encoder's LZW against giflib's EGifPutLine over the same palette
# indexes (the program prints the ratio), and the command-line encoder gifenc
# that compare_encoders.sh (opt-in) times against ImageMagick and gifsicle.
if(TARGET deskpane_engine)
  find_library(GIF_LIBRARY gif)
  if(GIF_LIBRARY)
    quorvel_add_bench(deskpane_gif_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/deskpane_gif/GifBench.cpp
      LIBS deskpane_engine ${GIF_LIBRARY})
  endif()
  add_executable(gifenc ${CMAKE_CURRENT_LIST_DIR}/deskpane_gif/GifEnc.cpp)
  target_link_libraries(gifenc PRIVATE deskpane_engine)
endif()
