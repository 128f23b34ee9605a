// ZelStackConnection: the protocol stack's end of one transport connection
// to a peer, inbound (accepted on a listening socket) or outbound (opened by
// a remote entity).
//
// On stream transports every packet envelope travels in one frame of the
// packet stream framer. The framer hands over each piece of a frame as it
// arrives and an incremental parser consumes it, so a packet is parsed
// while it arrives and dispatched the moment its root element closes. On
// message-oriented transports each delivery is one whole packet and the
// framer is bypassed both ways.
//
// Ownership: made and destroyed by the stack or by the remote entity that
// holds it, always through ZelStackConnectionDestruct and then freeing.
//
// Threads: receiving runs on the transport's loop thread, one piece at a
// time, so the parser needs no lock; sending runs under the remote entity's
// lock; state, newList links and remote are guarded by the stack's lock.
#ifndef ZEL_STACK_CONNECTION_H
#define ZEL_STACK_CONNECTION_H

#include "ZelStreamFramer.h"
#include "ZelTransportAddress.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"
#include "ZelXsdParser.h"

typedef struct ZelProtocolStack ZelProtocolStack;
typedef struct ZelRemoteEntity ZelRemoteEntity;
typedef struct ZelStackConnection ZelStackConnection;

typedef enum ZelStackConnectionState
{
    ZEL_STACK_CONNECTION_NEW = 0,      // accepted, not yet bound
    ZEL_STACK_CONNECTION_BOUND = 1,    // to a remote entity
    ZEL_STACK_CONNECTION_CLOSING = 2,  // its remote was released; the remote destroys it
    ZEL_STACK_CONNECTION_CLOSED = 3,   // expired or closed; being destroyed
} ZelStackConnectionState;

// Where a secret element's content continues from one logged piece to the
// next.
typedef struct ZelStackConnectionMaskState
{
    char closing[72];  // the end tag's name while inside a secret element, else empty
} ZelStackConnectionMaskState;

struct ZelStackConnection
{
    ZelXsdParser parser;
    ZelPacketStreamFramer framer;
    ZelBool syntaxError;
    ZelStackConnectionState state;
    ZelStackConnection *newPrev;  // links in the stack's list of new connections
    ZelStackConnection *newNext;
    ZelBool onNewList;
    ZelTime createdAt;
    ZelRemoteEntity *remote;
    ZelProtocolStack *stack;
    ZelTransport *transport;
    ZelTransportSocket *socket;
    ZelTransportConnection *connection;
    ZelStackConnectionMaskState mask;
};

// Bound to remote and connecting to address; null after logging "Could not
// create connection to %s". *connectState: 1 connected, 2 pending, 0 failed.
ZelStackConnection *ZelStackConnectionConstructOutbound(ZelStackConnection *c, ZelProtocolStack *stack,
                                                        ZelTransport *transport, ZelTransportSocket *socket,
                                                        ZelRemoteEntity *remote, const ZelTransportAddress *address,
                                                        ZelInt32 *connectState);
// A new inbound connection created now, or null.
ZelStackConnection *ZelStackConnectionConstructInbound(ZelStackConnection *c, ZelProtocolStack *stack,
                                                       ZelTransport *transport, ZelTransportSocket *socket,
                                                       ZelTransportConnection *connection);
// Destroys the transport connection, then the framer and the parser.
void ZelStackConnectionDestruct(ZelStackConnection *c);
// True when the transport accepted the packet.
ZelBool ZelStackConnectionSend(ZelStackConnection *c, const char *text, ZelUint32 length);
// Received bytes; false when the framer found a malformed frame.
ZelBool ZelStackConnectionProcessData(ZelStackConnection *c, const ZelUint8 *data, ZelUint32 length,
                                      ZelUint32 reserved, ZelUint32 passOn);
// One piece of a frame for the parser; complete on a frame's last piece.
void ZelStackConnectionParseFramed(const ZelUint8 *data, ZelStackConnection *c, ZelUint32 length, ZelBool complete);
// The parser's callback for each complete packet; true (go on).
ZelBool ZelStackConnectionPacketParsed(ZelXsdParser *parser, void *packet, void *connection);
// The connect state of the transport connection (1 when the transport
// does not tell).
ZelInt32 ZelStackConnectionGetConnectState(ZelStackConnection *c);

#endif  // ZEL_STACK_CONNECTION_H
