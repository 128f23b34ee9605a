// ZelSocket: one operating-system socket for the engine: creation (IPv6
// sockets are IPv6-only), binding and connecting with logging, options,
// sends and receives that report a transport status instead of a system
// error, traffic marking through the IP type-of-service byte, and the
// connected pair the socket engine wakes itself with. Also the transport
// status codes, their texts and the mapping from system errors.
//
// No send raises SIGPIPE: a peer that closed is a status.
//
// Ownership: the socket belongs to its embedder, which destructs it.
// Threads: one thread at a time per socket, except that sends may race
// receives on a connected stream socket.
#ifndef ZEL_SOCKET_H
#define ZEL_SOCKET_H

#include "ZelSocketAddress.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"

typedef ZelUint32 ZelTransportStatus;

#define ZEL_TRANSPORT_STATUS_OK 0u
#define ZEL_TRANSPORT_STATUS_NOT_INITIALIZED 1u
#define ZEL_TRANSPORT_STATUS_FAMILY_NOT_SUPPORTED 2u
#define ZEL_TRANSPORT_STATUS_SOCKET_TYPE_NOT_SUPPORTED 3u
#define ZEL_TRANSPORT_STATUS_PROTOCOL_NOT_SUPPORTED 4u
#define ZEL_TRANSPORT_STATUS_ADDRESS_IN_USE 5u
#define ZEL_TRANSPORT_STATUS_ADDRESS_NOT_AVAILABLE 6u
#define ZEL_TRANSPORT_STATUS_WOULD_BLOCK 7u
#define ZEL_TRANSPORT_STATUS_IN_PROGRESS 8u
#define ZEL_TRANSPORT_STATUS_NETWORK_DOWN 9u
#define ZEL_TRANSPORT_STATUS_NETWORK_UNREACHABLE 10u
#define ZEL_TRANSPORT_STATUS_HOST_DOWN 11u
#define ZEL_TRANSPORT_STATUS_HOST_UNREACHABLE 12u
#define ZEL_TRANSPORT_STATUS_TIMED_OUT 13u
#define ZEL_TRANSPORT_STATUS_CONNECTION_REFUSED 14u
#define ZEL_TRANSPORT_STATUS_NOT_CONNECTED 15u
#define ZEL_TRANSPORT_STATUS_INVALID_SOCKET 16u
#define ZEL_TRANSPORT_STATUS_SHUT_DOWN 17u
#define ZEL_TRANSPORT_STATUS_MESSAGE_TOO_BIG 18u
#define ZEL_TRANSPORT_STATUS_CONNECTION_RESET 19u
#define ZEL_TRANSPORT_STATUS_CONNECTION_ABORTED 20u
#define ZEL_TRANSPORT_STATUS_NO_MEMORY 21u
#define ZEL_TRANSPORT_STATUS_INTERRUPTED 22u
#define ZEL_TRANSPORT_STATUS_NO_BUFFER_SPACE 23u
#define ZEL_TRANSPORT_STATUS_PERMISSION_DENIED 24u
#define ZEL_TRANSPORT_STATUS_TOO_MANY_SOCKETS 25u
#define ZEL_TRANSPORT_STATUS_NO_SUCH_SOCKET 26u
#define ZEL_TRANSPORT_STATUS_PROTOCOL_OPTION 27u
#define ZEL_TRANSPORT_STATUS_MISCELLANEOUS 28u

// Socket types and protocols of the constructors.
#define ZEL_SOCKET_TYPE_STREAM 1
#define ZEL_SOCKET_TYPE_DATAGRAM 2
#define ZEL_SOCKET_PROTOCOL_TCP 6
#define ZEL_SOCKET_PROTOCOL_UDP 17

// At most this many buffers in one gather send.
#define ZEL_SOCKET_MAX_GATHER_BUFFERS 10u

#define ZEL_SOCKET_SHUTDOWN_RECEIVE 0
#define ZEL_SOCKET_SHUTDOWN_SEND 1
#define ZEL_SOCKET_SHUTDOWN_BOTH 2

typedef struct ZelSocket
{
    int handle;  // -1 when closed
    ZelUint32 family;
    void *qosHandle;  // no marking service on this platform: always null
    ZelUint32 flowId;
    ZelUint8 flowNeedsUpdate;
    ZelSocketAddress lastDestination;
    ZelInt32 dscp;  // -1 when none was requested
} ZelSocket;

// Creation: the socket, or null with *status (when not null) set.
ZelSocket *ZelSocketConstruct(ZelSocket *socket, ZelUint32 family, ZelInt32 type, ZelInt32 protocol,
                              ZelTransportStatus *status);
ZelSocket *ZelSocketConstructQos_(ZelSocket *socket, ZelUint32 family, ZelInt32 type, ZelInt32 protocol,
                                 ZelTransportStatus *status);
// A TCP socket of family, bound to bindAddress when it is not null.
ZelSocket *ZelSocketConstructTcp(ZelSocket *socket, ZelUint32 family, ZelBool withQos,
                                 const ZelSocketAddress *bindAddress, ZelTransportStatus *status);
// A listening TCP socket bound to address (backlog 64); a fixed port is
// bound with SO_REUSEADDR.
ZelSocket *ZelSocketConstructTcpListener(ZelSocket *socket, const ZelSocketAddress *address,
                                         ZelTransportStatus *status);
ZelSocket *ZelSocketConstructUdp(ZelSocket *socket, const ZelSocketAddress *address, ZelTransportStatus *status);
// A UDP socket bound to the any-address of family, port 0.
ZelSocket *ZelSocketConstructUdpAny(ZelSocket *socket, ZelUint32 family, ZelTransportStatus *status);
// Accepts one connection of listener into socket; *remote gets the peer.
ZelSocket *ZelSocketConstructAcceptInternal_(ZelSocket *listener, ZelSocket *socket, ZelSocketAddress *remote,
                                    ZelTransportStatus *status, ZelBool withQos);
// A connected pair of stream sockets (a local socketpair) for wake-ups.
ZelTransportStatus ZelSocketConstructPair(ZelSocket *first, ZelSocket *second);
void ZelSocketDestruct(ZelSocket *socket);

ZelTransportStatus ZelSocketBind(ZelSocket *socket, const ZelSocketAddress *address);
ZelTransportStatus ZelSocketConnect(ZelSocket *socket, const ZelSocketAddress *address);
ZelTransportStatus ZelSocketListen(ZelSocket *socket, ZelInt32 backlog);
ZelTransportStatus ZelSocketShutdown(ZelSocket *socket, ZelInt32 how);
// Dissolves a datagram socket's association.
ZelTransportStatus ZelSocketDisconnect(ZelSocket *socket);
ZelTransportStatus ZelSocketReceive(ZelSocket *socket, void *buffer, ZelUint32 size, ZelUint32 *length);
ZelTransportStatus ZelSocketSend(ZelSocket *socket, const void *data, ZelUint32 length, ZelUint32 *sent);
ZelTransportStatus ZelSocketReceiveFrom(ZelSocket *socket, void *buffer, ZelUint32 size, ZelUint32 *length,
                                        ZelSocketAddress *source);
// One datagram of a batch receive: the caller's buffer and its size; the
// receive fills in the rest. status is 2 (family not supported) for a
// datagram whose source is neither IPv4 nor IPv6, OK otherwise.
typedef struct ZelSocketDatagram
{
    void *buffer;
    ZelUint32 size;
    ZelUint32 length;
    ZelSocketAddress source;
    ZelTransportStatus status;
} ZelSocketDatagram;

// At most this many datagrams in one batch receive.
#define ZEL_SOCKET_MAX_RECEIVE_BATCH 64u

// Takes the datagrams already waiting, up to count (at most 64), in arrival
// order with one system call, without blocking; *received gets how many.
// An error before the first datagram is the result (7 when none waits); an
// error after some datagrams is left for the next call, as the system
// keeps it.
ZelTransportStatus ZelSocketReceiveBatch(ZelSocket *socket, ZelSocketDatagram *datagrams, ZelUint32 count,
                                         ZelUint32 *received);
ZelTransportStatus ZelSocketSendTo(ZelSocket *socket, const void *data, ZelUint32 length, ZelUint32 *sent,
                                   const ZelSocketAddress *destination);
// Gather send (destination null on a connected socket); more than 10
// buffers give 18 without sending.
ZelTransportStatus ZelSocketSendMsgTo(ZelSocket *socket, const ZelGatherBuffer *buffers, ZelUint32 count,
                                      ZelUint32 *sent, const ZelSocketAddress *destination);
ZelTransportStatus ZelSocketGetLocalAddress(ZelSocket *socket, ZelSocketAddress *address);
ZelTransportStatus ZelSocketGetPeerAddress(ZelSocket *socket, ZelSocketAddress *address);
ZelTransportStatus ZelSocketGetSendBufferSize(ZelSocket *socket, ZelInt32 *size);
ZelTransportStatus ZelSocketSetSendBufferSize(ZelSocket *socket, ZelInt32 size);
ZelTransportStatus ZelSocketGetReceiveBufferSize(ZelSocket *socket, ZelInt32 *size);
ZelTransportStatus ZelSocketSetReceiveBufferSize(ZelSocket *socket, ZelInt32 size);
ZelTransportStatus ZelSocketGetType(ZelSocket *socket, ZelInt32 *type);
ZelTransportStatus ZelSocketGetTos(ZelSocket *socket, ZelInt32 *tos);
// The pending error (SO_ERROR) as a status in *pending.
ZelTransportStatus ZelSocketGetPendingError(ZelSocket *socket, ZelTransportStatus *pending);
ZelTransportStatus ZelSocketGetNoDelay(ZelSocket *socket, ZelBool *noDelay);
ZelTransportStatus ZelSocketSetNoDelay(ZelSocket *socket, ZelBool noDelay);
ZelTransportStatus ZelSocketSetNonBlocking(ZelSocket *socket, ZelBool nonBlocking);
// The extra connection option has no counterpart here: reads true, any
// setting succeeds.
ZelTransportStatus ZelSocketGetExtraOption(ZelSocket *socket, ZelBool *value);
ZelTransportStatus ZelSocketSetExtraOption(ZelSocket *socket, ZelBool value);
// Marks outgoing traffic with DSCP (0 to 63) through IP_TOS, or IPV6_TCLASS
// on an IPv6 socket; the value is remembered, so the same DSCP again makes
// no system call. A value made by ZelSocketPrecedenceFromTos puts its whole
// type-of-service byte in unchanged instead.
ZelTransportStatus ZelSocketSetPrecedence(ZelSocket *socket, ZelInt32 dscp);
// The whole-byte form of a precedence (0 to 255, the byte as it appears in
// the IP header) for owners whose precedence is a type-of-service byte
// rather than a DSCP. It travels through every transport's SetPrecedence
// like a DSCP and is told apart at the socket by this marker bit.
#define ZEL_SOCKET_PRECEDENCE_WHOLE_TOS 0x100
static inline ZelInt32 ZelSocketPrecedenceFromTos(ZelUint8 tos) { return ZEL_SOCKET_PRECEDENCE_WHOLE_TOS | tos; }
// The DSCP last requested; false when none.
ZelBool ZelSocketGetPrecedence(const ZelSocket *socket, ZelInt32 *dscp);

// A system error number as a status (28, logged at debug level, for those
// without one).
ZelTransportStatus ZelSocketErrorCodeToStatus(int error);
// The calling thread's last socket error as a status.
ZelTransportStatus ZelSocketGetLastStatus(void);
const char *ZelTransportStatusGetName(ZelTransportStatus status);

#endif  // ZEL_SOCKET_H
