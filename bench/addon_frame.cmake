# A conference frame from the engine's callback to the page's string,
# against libyuv's conversion plus one copy, measured in the same run.
if(TARGET helper_videoaddon)
  find_library(LIBYUV_LIBRARY yuv)
  if(LIBYUV_LIBRARY)
    quorvel_add_bench(addon_frame_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/addon_frame/AddonFrameBench.cpp
      LIBS helper_videoaddon helper_renderer ${LIBYUV_LIBRARY})
  endif()
endif()
