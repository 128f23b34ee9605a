# Clipboard blocks another process may have written (device-independent
# bitmaps, file-drop lists) and the image files pages hand to the clipboard.
if(TARGET helper_netclip)
  quorvel_add_fuzz(netclip_image_block SOURCES ${CMAKE_CURRENT_LIST_DIR}/netclip/ImageBlockFuzz.cpp
                   LIBS helper_netclip)
  quorvel_add_fuzz(netclip_image_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/netclip/ImageFileFuzz.cpp
                   LIBS helper_netclip)
endif()
