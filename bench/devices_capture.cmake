# One desktop capture pass of a 1080p screen (grab, read, frame copy)
# against a plain memcpy of the picture, measured in the same run.
if(TARGET engine_devices AND TARGET platform_gdi)
  quorvel_add_bench(devices_capture_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices_capture/DesktopCaptureBench.cpp
    LIBS engine_devices engine_video engine_base platform_gdi platform_win)
endif()
