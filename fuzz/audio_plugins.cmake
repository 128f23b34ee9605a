# The audio codec plug-ins' decoders (PCMU, Speex at each rate and channel
# count, RED around Speex) fed arbitrary payloads with arbitrary sequence
# numbers and timestamps.
if(TARGET engine_client_plugins)
  quorvel_add_fuzz(audio_plugin_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_plugins/AudioPluginDecodeFuzz.cpp
                   LIBS engine_client_plugins)
endif()
