# Parsers of received H.264 / SVC bitstreams: NAL unit extraction and
# classification, the parameter sets (SPS, subset SPS, PPS, VUI, HRD), and
# SEI scanning with every supported payload into the SEI records and the
# SVC layer table.
if(TARGET engine_codec)
  quorvel_add_fuzz(codec_nal_units SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/NalUnitsFuzz.cpp LIBS engine_codec)
  quorvel_add_fuzz(codec_parameter_sets SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/ParameterSetsFuzz.cpp
    LIBS engine_codec)
  quorvel_add_fuzz(codec_sei SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/SeiFuzz.cpp LIBS engine_codec)
endif()

# The decoded picture buffer driven by received slice headers: frame
# numbers, nal_ref_idc, list modification and marking commands of any value.
if(TARGET engine_codec)
  quorvel_add_fuzz(codec_dpb_commands SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/CodecDpbCommandsFuzz.cpp
    LIBS engine_codec)
endif()

# The decoder's slice reading: the AVC slice header and the CAVLC or CABAC
# slice data of arbitrary NAL units after a fixed SPS and PPS.
if(TARGET engine_codec)
  quorvel_add_fuzz(codec_slice_cavlc SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/SliceCavlcFuzz.cpp LIBS engine_codec)
  quorvel_add_fuzz(codec_slice_cabac SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/SliceCabacFuzz.cpp LIBS engine_codec)
endif()

# The decoder object over arbitrary Annex B streams: SEI, reconstruction,
# reference lists, marking and output.
if(TARGET engine_codec)
  quorvel_add_fuzz(codec_decoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/DecoderFuzz.cpp LIBS engine_codec)
endif()

# The decoder over scalable streams: prefix NAL units, subset SPSs, slices
# in scalable extension, the scalability information's DQ layer indexes and
# the layers decoded above the base, in loop modes 1 and 2.
if(TARGET engine_codec)
  quorvel_add_fuzz(codec_svc_slice SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/SvcSliceFuzz.cpp LIBS engine_codec)
endif()
