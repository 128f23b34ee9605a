// ZelCsConnMgrConn: one reference-counted stream connection of the
// connection manager (ZelCsConnMgr.h), outgoing (dialled by its owner) or
// accepted (made by the manager for an incoming transport connection). It
// wraps one transport connection, frames messages with the packet stream
// framer ('Q', 'Z', 0, type, 32-bit big-endian length), runs a connect
// time-out and an auto-close timer, and reports to its owner through three
// callbacks: established, closed and message received.
//
// Ownership: the manager's list holds the first reference; the caller of
// ZelCsConnMgrNewConn, each running timer, the transport connection and
// every call-out in progress hold one more each. The last release destroys
// it.
//
// Threads: owners call it from theirs, the manager hands it transport events
// on socket-engine threads, and its timers fire on the timer manager's
// driver. Its lock guards the state, the timers, the transport objects, the
// framer flag and the user data; every callback runs with the lock released,
// inside the callback guard, with a reference held, so a callback may
// delete its own connection. Lock order: contact, connection manager,
// connection.
#ifndef ZEL_CS_CONN_MGR_CONN_H
#define ZEL_CS_CONN_MGR_CONN_H

#include <openssl/x509.h>

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelRecursiveGuard.h"
#include "ZelStreamFramer.h"
#include "ZelString.h"
#include "ZelTimer.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"

typedef struct ZelCsConnMgrConn ZelCsConnMgrConn;

// The owner's three callbacks, all required; userData is the connection's.
// The message bytes are valid only during the call.
typedef struct ZelCsConnMgrConnCallbacks
{
    void (*established)(ZelCsConnMgrConn *connection, void *userData);
    void (*closed)(ZelCsConnMgrConn *connection, void *userData);
    void (*messageReceived)(ZelCsConnMgrConn *connection, void *userData, const ZelUint8 *message, ZelUint32 length);
} ZelCsConnMgrConnCallbacks;

#define ZEL_CS_CONN_MGR_CONN_IDLE 0
#define ZEL_CS_CONN_MGR_CONN_CONNECTING 1
#define ZEL_CS_CONN_MGR_CONN_OPEN 2
#define ZEL_CS_CONN_MGR_CONN_CLOSED 3
#define ZEL_CS_CONN_MGR_CONN_DELETED 4

// The largest framed message a connection accepts unless told otherwise.
#define ZEL_CS_CONN_MGR_DEFAULT_MAX_MESSAGE_LENGTH (1u << 20)

struct ZelCsConnMgrConn
{
    ZelUint64 id;  // only logged
    ZelTimerManager *timerManager;
    void *owner;  // the connection manager
    ZelAllocator *allocator;
    ZelBool secure;
    ZelBool useFramer;
    // A dialled TLS connection checks that the server's certificate names
    // the host it dialled (1 unless the owner switched it off).
    ZelBool verifyHostName;
    // A dialled TLS connection verifies the server's certificate (1 unless
    // the owner explicitly opted out).
    ZelBool verifyServer;
    ZelCsConnMgrConnCallbacks callbacks;
    ZelMutex lock;
    ZelRecursiveGuard guard;
    ZelInt32 state;
    ZelInt32 referenceCount;
    ZelTimer *connectTimer;
    ZelTimer *autoCloseTimer;
    ZelTime autoCloseTime;  // kept from establishment until the connect completes
    ZelTransportSocket *socket;
    ZelTransport *transport;  // null for an accepted connection: the listener owns its socket
    ZelTransportConnection *transportConnection;
    ZelPacketStreamFramer framer;
    ZelBool framerInUse;
    ZelCsConnMgrConn *listPrevious;  // the node in the manager's list
    ZelCsConnMgrConn *listNext;
    ZelBool listed;
    void *userData;
};

// Only the manager creates connections. Null (nothing logged) without the
// timer manager, a callback or the allocator; null (logged) when a part
// cannot be built. The framer refuses messages longer than
// ZelCsConnMgrGetMaxMessageLength() at creation.
ZelCsConnMgrConn *ZelCsConnMgrConnCreate(ZelUint64 id, ZelTimerManager *timerManager, ZelBool secure,
                                         ZelBool useFramer, void *owner, void *userData,
                                         const ZelCsConnMgrConnCallbacks *callbacks, ZelAllocator *allocator);
ZelCsConnMgrConn *ZelCsConnMgrConnAddReference(ZelCsConnMgrConn *connection);
// True when this call destroyed the connection.
ZelBool ZelCsConnMgrConnRemoveReference(ZelCsConnMgrConn *connection);

// Dials address on transport (TLS settings null for a plain connection).
// *connectedAtOnce tells that the transport connected at once: the
// connection is then open and no established callback follows. False on a
// refused state or a failed step (logged); after a failure at or past the
// transport connection the connection stays closed for its owner to delete.
ZelBool ZelCsConnMgrConnEstablish(ZelCsConnMgrConn *connection, ZelTransport *transport,
                                  ZelTransportReceiver *receiver, const ZelString *address, ZelTime connectTimeout,
                                  ZelTime autoCloseTime, const ZelString *authorityList, const ZelString *certificate,
                                  const ZelString *privateKey, const ZelString *keyPassword, ZelInt32 precedence,
                                  ZelBool *connectedAtOnce);
// The manager's events.
ZelBool ZelCsConnMgrConnAccepted(ZelCsConnMgrConn *connection, ZelTransportConnection *transportConnection,
                                 ZelTransportSocket *listeningSocket, ZelTime autoCloseTime);
ZelBool ZelCsConnMgrConnEstablished(ZelCsConnMgrConn *connection);
ZelBool ZelCsConnMgrConnClosed(ZelCsConnMgrConn *connection);
// One received chunk. False when the connection cannot receive, or when the
// framer finds the stream malformed; the connection is then closed (the
// closed callback runs) since nothing after a broken frame can be trusted.
ZelBool ZelCsConnMgrConnRecvMsg(ZelCsConnMgrConn *connection, const ZelUint8 *data, ZelUint32 length);
// False when already deleted. No callback follows a delete; it waits for
// callbacks running on other threads.
ZelBool ZelCsConnMgrConnDelete(ZelCsConnMgrConn *connection);

// The owner's operations.
// Sends one message (framed when framing is used); the transport's result.
// Allowed while connecting (the transport holds the data) and open.
ZelBool ZelCsConnMgrConnSendMsg(ZelCsConnMgrConn *connection, const ZelUint8 *message, ZelUint32 length);
void ZelCsConnMgrConnStopAutoClose(ZelCsConnMgrConn *connection);
void ZelCsConnMgrConnSetUserData(ZelCsConnMgrConn *connection, void *userData);
void *ZelCsConnMgrConnGetUserData(ZelCsConnMgrConn *connection);
ZelInt32 ZelCsConnMgrConnGetState(ZelCsConnMgrConn *connection);
// The address as text in out (constructed here on the connection's
// allocator); null when not open or on failure (out then destructed).
ZelString *ZelCsConnMgrConnGetLocalAddressStr(ZelCsConnMgrConn *connection, ZelString *out);
ZelString *ZelCsConnMgrConnGetRemoteAddressStr(ZelCsConnMgrConn *connection, ZelString *out);
// The peer's certificate (the caller frees it with
// ZelCsTlsTransportCertificateFree) and the
// chain's verification result; null unless secure and open.
X509 *ZelCsConnMgrConnGetPeerCertificate(ZelCsConnMgrConn *connection, long *verifyResult);

// The longest framed message new connections accept (a setting; 1 MiB by
// default). A longer announced length is a malformed stream.
void ZelCsConnMgrSetMaxMessageLength(ZelUint32 length);
ZelUint32 ZelCsConnMgrGetMaxMessageLength(void);

// The log category of the connection manager and its connections.
ZelInt32 ZelCsConnMgrGetLogCategory(void);

#endif  // ZEL_CS_CONN_MGR_CONN_H
