# The decoded picture buffer driven by received slice headers: frame
# numbers, nal_ref_idc, list modification and marking commands of any value.
if(TARGET engine_codec)
  quorvel_add_fuzz(codec_dpb_commands SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/CodecDpbCommandsFuzz.cpp
                   LIBS engine_codec engine_base)
endif()
