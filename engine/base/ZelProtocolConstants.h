// Protocol constants the engine writes and reads but whose values are its
// own choice: the namespace URIs of its XML schemas. Writer and reader both
// take them from here, so every endpoint of this system agrees. Hosts lie
// under example.com (RFC 2606); each schema adds its path below.
#ifndef ZEL_PROTOCOL_CONSTANTS_H
#define ZEL_PROTOCOL_CONSTANTS_H

// Scheme and host of every namespace URI of the engine's schemas.
#define ZEL_NAMESPACE_BASE "http://schemas.example.com"

// The packet envelope.
#define ZEL_NAMESPACE_PACKET ZEL_NAMESPACE_BASE "/ns/ZelPacket.xsd"
// The shared protocol types (header, identities, sources, show parameters).
#define ZEL_NAMESPACE_PROTOCOL ZEL_NAMESPACE_BASE "/ns/ZelProtocol.xsd"
// The presence package.
#define ZEL_NAMESPACE_PRESENCE_PACKAGE ZEL_NAMESPACE_BASE "/ns/ZelPresencePackage.xsd"
// The conference-manager protocol (EPMP) messages.
#define ZEL_NAMESPACE_EPMP ZEL_NAMESPACE_BASE "/ZelCsEpmpParser.xsd"
// The conference data and conference message documents that endpoints
// exchange as conference generic data.
#define ZEL_NAMESPACE_CONFDATA ZEL_NAMESPACE_BASE "/ZelCsConfDataParser.xsd"
#define ZEL_NAMESPACE_CONFMSG ZEL_NAMESPACE_BASE "/ZelCsConfMsgParser.xsd"

// Scheme and host of the engine's own RTP header-extension URIs; each
// extension adds its path and fragment.
#define ZEL_RTP_EXTENSION_URI_BASE "http://rtp.example.com"
// The "app" attribute of the engine's own RTCP feedback capabilities
// ("abafb" and "albr"): the domain that names them.
#define ZEL_MEDIA_FEEDBACK_APP_DOMAIN "rtp.example.com"

// The conference membership protocol's commands and replies documents.
#define ZEL_NAMESPACE_CMCP ZEL_NAMESPACE_BASE "/ns/ZelCmcp.xsd"
// The event packages that membership notifies carry: selected participants,
// the participant roster and the meshes.
#define ZEL_NAMESPACE_SELECTED_PARTICIPANT_PACKAGE ZEL_NAMESPACE_BASE "/ns/ZelSelectedParticipantPackage.xsd"
#define ZEL_NAMESPACE_PARTICIPANT_PACKAGE ZEL_NAMESPACE_BASE "/ns/ZelParticipantPackage.xsd"
#define ZEL_NAMESPACE_MESH_PACKAGE ZEL_NAMESPACE_BASE "/ns/ZelMeshPackage.xsd"

// The session description carried by session commands.
#define ZEL_NAMESPACE_SCEL ZEL_NAMESPACE_BASE "/ns/ZelScel.xsd"

// The session-control commands and replies documents. The stack writes them
// without a namespace declaration; the URI serves writers that ask for one.
#define ZEL_NAMESPACE_SCXP ZEL_NAMESPACE_BASE "/ns/ZelScxp.xsd"

// The application-control protocol's messages (root element "Root").
#define ZEL_NAMESPACE_YCAP20 ZEL_NAMESPACE_BASE "/YCAP20.xsd"

// The portal schema: its request root "soap_Body" and its reply envelope.
#define ZEL_NAMESPACE_YCSOAP ZEL_NAMESPACE_BASE "/Ycsoap.xsd"

// The portal's published request namespaces: paths on the portal host
// (/user, /user/v1_1, /guest, /general) and on the web-services host
// (/desktop, /cac, /license).
#define ZEL_NAMESPACE_YCSOAP_PORTAL_HOST "http://portal.example.com"
#define ZEL_NAMESPACE_YCSOAP_WEB_SERVICES_HOST "http://ws.example.com"

#endif  // ZEL_PROTOCOL_CONSTANTS_H
