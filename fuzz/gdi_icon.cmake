# Icon files: the directory and its DIB or PNG images, loaded at a size the
# input chooses and drawn.
if(TARGET platform_gdi)
  quorvel_add_fuzz(gdi_icon_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/gdi_icon/IconFileFuzz.cpp LIBS platform_gdi)
endif()
