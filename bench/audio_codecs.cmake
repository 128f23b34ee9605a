# The audio codec plug-ins against the coders they wrap: 60 s of speech-like
# audio through the Speex plug-ins and through direct libspeex calls, and
# through the PCMU plug-ins and a plain loop over the engine's G.711 coder.
if(TARGET engine_client_plugins)
  quorvel_add_bench(audio_codec_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_codecs/AudioCodecBench.cpp
    LIBS engine_client_plugins)
endif()
