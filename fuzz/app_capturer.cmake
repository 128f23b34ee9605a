# The capturer's video frame path over arbitrary frame headers (format,
# size, height sign, stated buffer length) with crops and downsampling.
if(TARGET engine_appframework)
  quorvel_add_fuzz(app_capturer_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_capturer/AppCapturerFramesFuzz.cpp
                   LIBS engine_appframework engine_video engine_base)
endif()
