# --- The logic's connectivity: the web-proxy exception matcher ---------------
if(TARGET engine_app)
  quorvel_add_fuzz(logic_proxy_exceptions SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_connectivity/ProxyExceptionsFuzz.cpp
    LIBS engine_app)
endif()
# --- end of the logic's connectivity -----------------------------------------
