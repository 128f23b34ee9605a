# Image files read by the GDI+ layer's multi-frame loader.
if(TARGET platform_gdi)
  quorvel_add_fuzz(gdi_frame_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/gdi/FrameImageFuzz.cpp LIBS platform_gdi)
endif()
