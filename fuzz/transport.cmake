# Parsers of outside text in the transports: IP and socket addresses (peers'
# addresses in signalling and candidates), host-and-port texts, and the NAT64
# answers of the resolver; the packet and RTP stream framers (peers' streams).
if(TARGET engine_transport)
  foreach(target ip_address socket_address host_name_port nat64_prefixes packet_framer rtp_framer)
    string(REPLACE "_" ";" words ${target})
    set(source "")
    foreach(word IN LISTS words)
      string(SUBSTRING ${word} 0 1 first)
      string(TOUPPER ${first} first)
      string(SUBSTRING ${word} 1 -1 rest)
      string(APPEND source ${first}${rest})
    endforeach()
    quorvel_add_fuzz(transport_${target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport/${source}Fuzz.cpp
                     LIBS engine_transport engine_base)
  endforeach()
endif()

# STUN from peers: the message codec (with the error responses it builds and
# the integrity check) and the stream framer that cuts messages out of TCP.
if(TARGET engine_transport)
  quorvel_add_fuzz(transport_stun_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport/StunMessageFuzz.cpp
                   LIBS engine_transport engine_base)
  quorvel_add_fuzz(transport_stun_stream_framer SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport/StunStreamFramerFuzz.cpp
                   LIBS engine_transport engine_base)
endif()

# The TLS certificate host check: arbitrary DER certificates (the peer's)
# and host texts.
if(TARGET engine_transport)
  quorvel_add_fuzz(tls_host_check SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport/TlsHostCheckFuzz.cpp
                   LIBS engine_transport engine_base)
endif()

# ICE checks from peers: datagrams into a checking stream's host candidate
# (requests, responses and media).
if(TARGET engine_transport)
  quorvel_add_fuzz(transport_ice_checks SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport/IceChecksFuzz.cpp
                   LIBS engine_transport engine_base)
endif()

# The web proxy's answers: the response reader and parse fed a proxy's
# bytes in arbitrary chunks, and Proxy-Authenticate values with arbitrary
# challenges through the NTLM authenticate builder.
if(TARGET engine_transport)
  quorvel_add_fuzz(webproxy_response SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport/WebProxyResponseFuzz.cpp
                   LIBS engine_transport engine_base)
  quorvel_add_fuzz(webproxy_authenticate SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport/WebProxyAuthenticateFuzz.cpp
                   LIBS engine_transport engine_base)
endif()

# The media-proxy command format (every reader) and the command streams a
# proxy sends into a tunnelled TCP connection and a proxied UDP socket.
if(TARGET engine_transport)
  quorvel_add_fuzz(mediaproxy_commands SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport/MediaProxyCommandsFuzz.cpp
                   LIBS engine_transport engine_base)
  quorvel_add_fuzz(mediaproxy_tcp_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport/MediaProxyTcpStreamFuzz.cpp
                   LIBS engine_transport engine_base)
  quorvel_add_fuzz(mediaproxy_udp_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport/MediaProxyUdpStreamFuzz.cpp
                   LIBS engine_transport engine_base)
endif()
