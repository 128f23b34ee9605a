// ZelProtocolStack: the transport-independent engine under the engine's XML
// request/response protocols.
//
// The owner registers transports with their transaction settings, opens
// listening sockets that carry the endpoint's local URI, or registers a
// tunnel mode in which packets travel through an object of its own; then it
// starts the stack and gets remote entities by the peer's URI. The stack
// accepts and tracks inbound stream connections (closing silent ones when a
// later one arrives), parses datagrams and tunnel packets, feeds stream
// bytes to stack connections, finds or creates the remote entity named by
// each packet's source URI, and deletes released entities on its own
// "DeleteRemotes" thread.
//
// Threads: the transports' loop threads run the receiver callbacks; the
// timer manager given at construction runs send and transaction timers (its
// slots are driven by the owner); the owner's threads get, release and
// send. Lock order: a transaction table's lock, a transaction's, then the
// stack's; the stack's before a remote entity's, except in tunnel mode
// (remote entity, then stack). The stack's lock is never held while a
// connection is destroyed, an entity is stopped or a packet is processed.
#ifndef ZEL_PROTOCOL_STACK_H
#define ZEL_PROTOCOL_STACK_H

#include "ZelAllocator.h"
#include "ZelLog.h"
#include "ZelMutex.h"
#include "ZelPacket.h"
#include "ZelQueue.h"
#include "ZelSemaphore.h"
#include "ZelRemoteEntity.h"
#include "ZelStackConfig.h"
#include "ZelStackConnection.h"
#include "ZelStringMap.h"
#include "ZelThread.h"
#include "ZelTimer.h"
#include "ZelTransportPlugIn.h"

typedef void (*ZelProtocolStackRequestHandler)(ZelProtocolStack *stack, ZelRemoteEntity *remote,
                                               ZelTransaction *transaction, const ZelRequest *request,
                                               void *userData);

typedef struct ZelProtocolStackTransport
{
    ZelTransport *transport;
    ZelStackConfig config;
} ZelProtocolStackTransport;

typedef struct ZelProtocolStackListener
{
    ZelString localUri;
    ZelProtocolStackTransport *registration;
    ZelTransportSocket *socket;
} ZelProtocolStackListener;

typedef struct ZelProtocolStackTunnel
{
    ZelString localUri;
    ZelStackConfig config;
    ZelRemoteEntityTunnelFactory factory;
} ZelProtocolStackTunnel;

#define ZEL_PROTOCOL_STACK_RELEASE_QUEUE 16u
// An inbound connection that stays silent this long is closed when a later
// one arrives.
#define ZEL_PROTOCOL_STACK_SILENT_CONNECTION ((ZelTime)10000000000LL)

struct ZelProtocolStack
{
    ZelMutex lock;
    ZelBool started;
    ZelVector_ZelVoidPtr transports;  // ZelProtocolStackTransport records
    ZelVector_ZelVoidPtr listeners;   // ZelProtocolStackListener records
    ZelVector_ZelVoidPtr tunnels;     // ZelProtocolStackTunnel records
    ZelUnordered_ZelString__ZelVoidPtr remotes;  // no reference of its own
    ZelStackConnection *newFirst;  // oldest first
    ZelStackConnection *newLast;
    ZelTransportReceiverPlugIn receiverTable;
    ZelTransportReceiver receiver;  // handed to every listening socket
    ZelQueue releaseQueue;
    ZelThread deleteThread;
    // Transport callbacks running in the stack: destruction waits for them,
    // since one may still hold (and then release) a remote entity.
    ZelMutex callbackLock; // guards the two fields below
    ZelUint32 callbacksInFlight;
    ZelBool destroyWaiting;
    ZelSemaphore callbacksDone; // released once for a waiting destruction
    ZelTimerManager *timerManager;
    ZelAllocator transactionPool;
    ZelAllocator nodePool;
    ZelAllocator timerPool;
    ZelAllocator *allocator;
    ZelProtocolStackRequestHandler requestHandler;
    void *userData;
};

// Module start and stop, reference-counted: the base utilities, the OS
// layer, the transports and the XML runtime, then the log categories.
ZelBool ZelProtocolStackInitialize(void);
void ZelProtocolStackUninitialize(void);
ZelInt32 ZelProtocolStackGetLogCategory(void);
ZelInt32 ZelProtocolStackGetStatsLogCategory(void);
ZelInt32 ZelProtocolStackGetRttLogCategory(void);

// The stack, stopped, with its "DeleteRemotes" thread running; null
// (nothing left behind) on failure.
ZelProtocolStack *ZelProtocolStackConstruct(ZelProtocolStack *stack, ZelTimerManager *timerManager, void *userData,
                                            ZelAllocator *allocator);
// Stops, deletes what is queued, warns "Remotes not deleted: %u" for
// entities still held, and frees everything.
void ZelProtocolStackDestruct(ZelProtocolStack *stack);
// Returns once every remote entity released before the call has been
// deleted on the stack's "DeleteRemotes" thread (never call it from there).
void ZelProtocolStackWaitForReleases(ZelProtocolStack *stack);
static inline void ZelProtocolStackSetRequestHandler(ZelProtocolStack *stack, ZelProtocolStackRequestHandler handler)
{
    stack->requestHandler = handler;
}
// Only while stopped; a copy of config is kept.
ZelBool ZelProtocolStackAddTransport(ZelProtocolStack *stack, ZelTransport *transport, const ZelStackConfig *config);
// The listening socket (the stack's until destruction), or null.
ZelTransportSocket *ZelProtocolStackAddListener(ZelProtocolStack *stack, const char *localUri, ZelTransport *transport,
                                                const ZelTransportAddress *address);
ZelBool ZelProtocolStackAddTunnel(ZelProtocolStack *stack, const char *localUri, const ZelStackConfig *config,
                                  ZelRemoteEntityTunnelFactory factory);
// True when the stack was stopped and is now started.
ZelBool ZelProtocolStackStart(ZelProtocolStack *stack);
void ZelProtocolStackStop(ZelProtocolStack *stack);

// A referenced remote entity for uri, created on the listener of address's
// transport when absent; null on failure.
ZelRemoteEntity *ZelProtocolStackGetRemoteByUri(ZelProtocolStack *stack, const char *uri, ZelTransport *transport,
                                                const ZelTransportAddress *address);
// A referenced remote entity in tunnel mode, created with the tunnel factory
// when absent.
ZelRemoteEntity *ZelProtocolStackGetRemoteByTunnel(ZelProtocolStack *stack, const char *uri, void *tunnelContext);
// A referenced remote entity, never created.
ZelRemoteEntity *ZelProtocolStackFindRemote(ZelProtocolStack *stack, const char *uri);
void ZelProtocolStackAddRemoteReference(ZelProtocolStack *stack, ZelRemoteEntity *remote);
void ZelProtocolStackReleaseRemote(ZelProtocolStack *stack, ZelRemoteEntity *remote);
// A release that a waiter may already have been told of (a transaction table
// that emptied posts its idle semaphore first): Announce before telling, the
// release itself after; the stack's destruction waits until it is over.
void ZelProtocolStackAnnounceRelease(ZelProtocolStack *stack);
void ZelProtocolStackReleaseAnnounced(ZelProtocolStack *stack, ZelRemoteEntity *remote);
// A packet the owner's tunnel received.
void ZelProtocolStackProcessPacketFromTunnel(ZelProtocolStack *stack, const char *text, void *tunnelContext);
// The same in two steps: the packet in length bytes of text, read as the
// stack reads what it receives (the text logged, a syntax error logged), or
// null; then that packet, which stays the caller's (ZelPacketFree).
ZelPacket *ZelProtocolStackParsePacket(ZelProtocolStack *stack, const char *text, ZelUint32 length);
void ZelProtocolStackProcessParsedPacketFromTunnel(ZelProtocolStack *stack, const ZelPacket *packet,
                                                   void *tunnelContext);
// Logs every remote's statistics.
void ZelProtocolStackLogStatistics(ZelProtocolStack *stack);

// The stack's receiver callbacks (slot order of the receiver table).
void *ZelProtocolStackNewConnection(ZelTransportReceiver *receiver, ZelTransportSocket *listeningSocket,
                                    ZelTransportConnection *connection, ZelTransport *transport);
void ZelProtocolStackConnectComplete(ZelTransportReceiver *receiver, ZelTransportConnection *connection,
                                     void *stackConnection, ZelBool success);
void ZelProtocolStackConnectionClosed(ZelTransportReceiver *receiver, ZelTransportConnection *connection,
                                      void *stackConnection);
void ZelProtocolStackProcessData(ZelTransportReceiver *receiver, ZelTransportConnection *connection,
                                 void *stackConnection, const ZelUint8 *data, ZelUint32 length, ZelUint32 reserved,
                                 ZelUint32 passOn);
void ZelProtocolStackProcessPacket(ZelTransportReceiver *receiver, ZelTransportSocket *socket, const ZelUint8 *data,
                                   ZelUint32 length, ZelTransport *transport, const ZelTransportAddress *source,
                                   const ZelTransportPacketInfo *info);

// A complete packet parsed on a stack connection: binds the connection to
// the remote named by its source URI; the remote with a reference, or null
// when the packet is to be dropped.
ZelRemoteEntity *ZelProtocolStackBindConnection(ZelProtocolStack *stack, ZelStackConnection *connection,
                                                const ZelPacket *packet);

// Secret masking of logged packet texts ----------------------------------------

// The content of the secret elements (ZelSecretNames.h) in every packet or
// body text that is logged is replaced by "***".
// Appends text to out with the content of secret elements masked. state may
// be null; when given it carries an element left open at the end of text
// to the next call. False when appending failed.
ZelBool ZelProtocolStackMaskSecrets(const char *text, ZelUint32 length, ZelString *out,
                                    ZelStackConnectionMaskState *state);
// Logs text, masked, at level on the stack's category.
void ZelProtocolStackLogText(ZelLogLevel level, const char *text, ZelUint32 length,
                             ZelStackConnectionMaskState *state);

#endif  // ZEL_PROTOCOL_STACK_H
