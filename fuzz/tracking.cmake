# Fuzz targets of the tracking SDK's text codings: Base64 decoding and the
# UTF-8/UTF-16 conversions.
if(TARGET KqForPC)
  foreach(target base64 utf)
    quorvel_add_fuzz(tracking_${target}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracking/${target}_fuzz.cpp
      LIBS KqForPC)
  endforeach()
endif()
