# SRTP protect and unprotect through the plug-in, against stock libsrtp2 timed
# by the SRTP test peer on the same packets in the same run (the plug-in's
# cipher replacement is process-wide, so the stock library runs in its own
# process).
if(TARGET engine_client AND TARGET srtppeer)
  quorvel_add_bench(srtp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/srtp/SrtpBench.cpp LIBS engine_client)
  if(TARGET srtp_bench)
    add_dependencies(srtp_bench srtppeer)
    target_compile_definitions(srtp_bench PRIVATE ZEL_SRTPPEER_PATH="$<TARGET_FILE:srtppeer>")
  endif()
endif()
