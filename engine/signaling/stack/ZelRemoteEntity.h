// ZelRemoteEntity: one peer of a protocol stack, named by its URI.
//
// It keeps what this endpoint shares with the peer: the local URI the peer
// knows us by, the connections (one this side opened, one the peer opened)
// or a tunnel, the packet being assembled with its send timer, and the
// transaction manager with the peer's statistics. The stack's owner sends
// requests and responses through it; the stack hands it every packet from
// the peer.
//
// Ownership: reference-counted under the stack's lock; the last release
// removes it from the stack's table and hands it to the stack's
// "DeleteRemotes" thread, which stops and destroys it.
//
// Threads: the owner's threads send; the loop threads deliver packets and
// connect results; the stack's timer thread runs the send timer and
// retransmissions. The entity's lock is held while a message is added and
// while a packet is handed to a connection or the tunnel, never while a
// transaction changes state.
#ifndef ZEL_REMOTE_ENTITY_H
#define ZEL_REMOTE_ENTITY_H

#include "ZelMutex.h"
#include "ZelPacket.h"
#include "ZelScalarVectors.h"
#include "ZelStackConfig.h"
#include "ZelString.h"
#include "ZelTimer.h"
#include "ZelTransaction.h"
#include "ZelTransportAddress.h"
#include "ZelTransportPlugIn.h"

typedef struct ZelRemoteEntity ZelRemoteEntity;
typedef struct ZelProtocolStack ZelProtocolStack;
typedef struct ZelStackConnection ZelStackConnection;

// A tunnel: an object of the stack owner's whose first word points to its
// operations. Send returns true when the tunnel took the packet; it then
// owns the vector of transactions (ZelTransaction pointers, each with a
// reference for the tunnel) and reports the packet's fate with
// ZelRemoteEntityTunnelSendComplete.
typedef struct ZelRemoteEntityTunnel ZelRemoteEntityTunnel;
typedef struct ZelRemoteEntityTunnelOps
{
    ZelBool (*Send)(ZelRemoteEntityTunnel *tunnel, const char *text, ZelUint32 length,
                    ZelVector_ZelVoidPtr *transactions);
    void (*Destroy)(ZelRemoteEntityTunnel *tunnel);
} ZelRemoteEntityTunnelOps;
struct ZelRemoteEntityTunnel
{
    const ZelRemoteEntityTunnelOps *ops;
};
// Makes the tunnel of a remote entity in tunnel mode.
typedef ZelRemoteEntityTunnel *(*ZelRemoteEntityTunnelFactory)(ZelRemoteEntity *remote, void *tunnelContext,
                                                               ZelAllocator *allocator);

// What ZelRemoteEntityAddTransaction did with a message.
#define ZEL_REMOTE_ADD_FAILED 0
#define ZEL_REMOTE_ADD_SENT 1
#define ZEL_REMOTE_ADD_QUEUED 2
#define ZEL_REMOTE_ADD_FLUSHED_AND_QUEUED 3
#define ZEL_REMOTE_ADD_WAITING 4

struct ZelRemoteEntity
{
    ZelMutex lock;
    ZelString uri;
    ZelString localUri;
    ZelVector_ZelVoidPtr waitingForConnection;
    ZelVector_ZelVoidPtr queued;
    ZelVector_ZelVoidPtr sent;
    ZelVector_ZelVoidPtr failed;
    ZelVector_ZelVoidPtr tunnelPending;
    ZelVector_ZelVoidPtr tunnelRelease;
    ZelString packet;  // the prepared start tag, then the queued messages
    ZelString endTag;
    ZelUint32 headerLength;
    ZelString ackText;
    const ZelStackConfig *config;
    ZelTransactionManager transactions;
    ZelBool hasAddress;
    ZelTransportAddress address;
    ZelInt32 refs;  // guarded by the stack's lock
    ZelBool stopped;
    ZelTimer *sendTimer;
    ZelUint32 nextTransactionId;
    ZelTransport *transport;
    ZelTransportSocket *socket;
    ZelStackConnection *outbound;
    ZelStackConnection *inbound;
    ZelRemoteEntityTunnel *tunnel;
    ZelString localUriText;  // the local URI as constructed, for log lines
    ZelProtocolStack *stack;
    ZelAllocator *allocator;
};

// The entity with one reference, or null (nothing left behind). address may
// be null; transport and socket are null in tunnel mode.
ZelRemoteEntity *ZelRemoteEntityConstruct(ZelRemoteEntity *remote, const char *uri, const char *localUri,
                                          const ZelStackConfig *config, ZelTransport *transport,
                                          ZelTransportSocket *socket, const ZelTransportAddress *address,
                                          ZelProtocolStack *stack);
// Logs the statistics, destroys the tunnel and frees everything; after Stop_.
void ZelRemoteEntityDestruct(ZelRemoteEntity *remote);
// Sends what is queued, drops the connections, fails what waits and shuts
// the transactions down; every later send fails.
void ZelRemoteEntityStop_(ZelRemoteEntity *remote);

// Reference count, under the stack's lock only. RemoveReference_ returns
// true when the count went from 1 to 0.
void ZelRemoteEntityAddReference_(ZelRemoteEntity *remote);
ZelBool ZelRemoteEntityRemoveReference_(ZelRemoteEntity *remote);
// Take or drop a reference through the stack.
void ZelRemoteEntityAddReference(ZelRemoteEntity *remote);
void ZelRemoteEntityRelease(ZelRemoteEntity *remote);

// A new client transaction for the request (its id is stored in it), or
// null when it could not be created or sent. callback gets the response or
// null. The result carries no reference for the caller.
ZelTransaction *ZelRemoteEntitySendRequest(ZelRemoteEntity *remote, ZelRequest *request,
                                           ZelTransactionCallback callback, void *userData);
// Answers a server transaction (a null response declines it) and consumes
// the caller's reference; true when sent, queued or waiting.
ZelBool ZelRemoteEntitySendResponse(ZelRemoteEntity *remote, ZelResponse *response, ZelTransaction *transaction);
// Sends a transaction's message; takes over one reference. False when the
// message could not be sent or queued.
ZelBool ZelRemoteEntitySendTransaction(ZelRemoteEntity *remote, ZelTransaction *transaction);
// The manager's resend: a reference and SendTransaction.
void ZelRemoteEntityResendTransaction(ZelTransaction *transaction, void *remote);
// Asks for an acknowledgement of response id in the next packet.
void ZelRemoteEntitySendAck(ZelRemoteEntity *remote, ZelTransactionId id);
// Dispatches a received packet.
void ZelRemoteEntityProcessPacket(ZelRemoteEntity *remote, const ZelPacket *packet);
// Copies the address when the entity has none yet.
void ZelRemoteEntitySetAddress(ZelRemoteEntity *remote, const ZelTransportAddress *address);
void ZelRemoteEntitySetTunnel(ZelRemoteEntity *remote, ZelRemoteEntityTunnel *tunnel);
// Appends URI parameters to the local URI of every later packet.
ZelBool ZelRemoteEntityAppendToLocalUri(ZelRemoteEntity *remote, const char *text);
// Stores the inbound connection; returns the one it replaced.
ZelStackConnection *ZelRemoteEntitySetInboundConnection(ZelRemoteEntity *remote, ZelStackConnection *connection);
// True when the connection was the entity's; whoever takes it out destroys
// it (a stop may have taken it first).
ZelBool ZelRemoteEntityRemoveConnection(ZelRemoteEntity *remote, ZelStackConnection *connection);
// The outbound connection's result for the transactions waiting on it.
void ZelRemoteEntityConnectComplete(ZelRemoteEntity *remote, ZelBool success);
// The tunnel's report on a packet it took: destroys and frees the vector.
void ZelRemoteEntityTunnelSendComplete(ZelRemoteEntity *remote, ZelBool delivered,
                                       ZelVector_ZelVoidPtr *transactions);
// The names the conference stack's tunnel uses for the two above.
static inline ZelBool ZelRemoteEntityAppendLocalTag(ZelRemoteEntity *remote, const char *tag)
{
    return ZelRemoteEntityAppendToLocalUri(remote, tag);
}
static inline void ZelRemoteEntityTunnelSendCompleted(ZelRemoteEntity *remote, ZelBool success,
                                                      ZelVector_ZelVoidPtr *transactions)
{
    ZelRemoteEntityTunnelSendComplete(remote, success, transactions);
}
// Logs the statistics at INFO on "ZelProtocolStackStats".
void ZelRemoteEntityLogStatistics(ZelRemoteEntity *remote);
// The statistics text (as logged).
ZelBool ZelRemoteEntityFormatStatistics(ZelRemoteEntity *remote, ZelString *out);

static inline const char *ZelRemoteEntityGetUri(const ZelRemoteEntity *remote) { return ZelStringCStr(&remote->uri); }

#endif  // ZEL_REMOTE_ENTITY_H
