# Fuzz targets of the tracking SDK's Corvex transport: answer frames arriving
# in pieces.
if(TARGET KqForPC)
  quorvel_add_fuzz(tracking_corvex_receive
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracking/corvex_receive_fuzz.cpp
    LIBS KqForPCCore)
endif()
