# Generic data of any name, sender and text into a conference client whose
# stores hold data, with every listener slot reading the stores back.
if(TARGET engine_client)
  quorvel_add_fuzz(confclient_receive SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_confclient_receive/ConfClientReceiveFuzz.cpp
    LIBS engine_client engine_signaling engine_base)
endif()
