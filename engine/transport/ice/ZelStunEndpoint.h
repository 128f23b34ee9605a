// ZelStunEndpoint: STUN (RFC 5389) over one socket of one transport. It is
// the socket's receiver: it sends requests as client transactions with
// retransmission and a time-out, matches responses by transaction id and
// checks their MESSAGE-INTEGRITY, answers malformed requests with error
// responses, sends responses and indications for its user, and hands every
// delivery that is not STUN (media) to its user unchanged. On stream
// transports it opens and closes connections and frames them, with its own
// STUN framer or a framer the user gives. It knows no STUN method.
//
// Transactions:
//   made by SendRequest -> transmitted at 0, 100, 300, 700, 1500, 3100 and
//   6300 ms on an unreliable transport (once on a reliable one) -> ended
//   exactly once: by an accepted response (messageCallback with its user
//   data), by time-out at 7900 ms (status 0), by a refused retransmission
//   (status 1), by a stop (status 2), by a refused first transmission (the
//   false result only), or silently by destruction.
//
// Connections: state 1 datagram, 2 message-oriented, 3 framed by the user's
// framer, 4 framed by the own STUN framer, 5 closed or unframeable; 0 only
// while an incoming stream connection is being set up.
//
// Ownership: the caller provides the storage and owns the socket; the
// endpoint owns its connection records until CloseConnection. Threads:
// transport callbacks on the socket's loop thread, retransmissions on the
// timer manager's thread, operations on any thread. The (recursive) lock
// guards the transaction table, connection states and every STUN
// transmission; no user callback runs under it (messages flushed out of a
// framer by SetConnectionFramer are handled after it is released). Timers are
// stopped only with the lock released.
#ifndef ZEL_STUN_ENDPOINT_H
#define ZEL_STUN_ENDPOINT_H

#include "ZelAllocator.h"
#include "ZelCallbackGuard.h"
#include "ZelDataBuffer.h"
#include "ZelList.h"
#include "ZelMutex.h"
#include "ZelPair.h"
#include "ZelStreamFramer.h"
#include "ZelString.h"
#include "ZelStunMessage.h"
#include "ZelStunStreamFramer.h"
#include "ZelTimer.h"
#include "ZelTransportAddress.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"
#include "ZelUnordered.h"

typedef struct ZelStunEndpoint ZelStunEndpoint;
typedef struct ZelStunClientState ZelStunClientState;

#define ZEL_STUN_CONNECTION_UNFRAMED 0
#define ZEL_STUN_CONNECTION_DATAGRAM 1
#define ZEL_STUN_CONNECTION_MESSAGE_ORIENTED 2
#define ZEL_STUN_CONNECTION_USER_FRAMER 3
#define ZEL_STUN_CONNECTION_OWN_FRAMER 4
#define ZEL_STUN_CONNECTION_CLOSED 5

// Completion statuses of a request that got no accepted response.
#define ZEL_STUN_REQUEST_TIMED_OUT 0
#define ZEL_STUN_REQUEST_SEND_FAILED 1
#define ZEL_STUN_REQUEST_STOPPED 2
// SendRequest's status when it failed before the transport was asked.
#define ZEL_STUN_REQUEST_NOT_SENT 4

typedef struct ZelStunConnection
{
    ZelTransportConnection *connection;
    void *userData;
    ZelDataBuffer reassembly;
    ZelInt32 state;
    ZelCallbackGuard guard;
    ZelStreamFramer *framer;         // state 3: the user's; state 4: &ownFramer.base
    ZelStunStreamFramer ownFramer;   // constructed in state 4 only
    ZelStunEndpoint *endpoint;
} ZelStunConnection;

// One outstanding request: the value of the endpoint's transaction map,
// which keeps it in its node, so its timer (bound to it) never moves. A copy
// is made only while the timer is idle (the map's insert) and gets a timer
// of its own.
struct ZelStunClientState
{
    ZelTimer timer;
    ZelTime deadline;
    ZelDataBuffer transactionId;  // 16 bytes
    ZelDataBuffer request;        // the encoded request, resent unchanged
    ZelString key;
    ZelStunConnection *connection;
    ZelInt32 transmissions;
    ZelStunEndpoint *endpoint;
    void *userData;
    ZelBool stopping;
    ZelStunClientState *stoppedNext;  // the chain of the requests one StopAllRequests ends
};

// A copy of orig (its timer must not be pending) with a new idle timer bound
// to the copy; null, with nothing held, when the key cannot be copied.
ZelStunClientState *ZelStunClientStateConstructCopy(ZelStunClientState *state, const ZelStunClientState *orig);
// s takes orig's values (neither timer may be pending) and keeps a timer of
// its own; null, with s unchanged, when the key cannot be copied.
ZelStunClientState *ZelStunClientStateAssign(ZelStunClientState *s, const ZelStunClientState *orig);
void ZelStunClientStateDestruct(ZelStunClientState *state);
// States are found by transaction id only: comparing two is a fault, and
// these assert.
ZelBool ZelStunClientStateEqual(const ZelStunClientState *a, const ZelStunClientState *b);
ZelBool ZelStunClientStateLess(const ZelStunClientState *a, const ZelStunClientState *b);

ZEL_PAIR_DECLARE(ZelDataBuffer, ZelStunClientState)
ZEL_PAIR_DECLARE_CONSTRUCT(ZelDataBuffer, ZelStunClientState)
ZEL_LIST_DECLARE(ZelPair_ZelDataBuffer__ZelStunClientState)
ZEL_UNORDERED_DECLARE(ZelDataBuffer, ZelStunClientState)

typedef void (*ZelStunMessageCallback)(ZelStunEndpoint *endpoint, const ZelStunMessage *message,
                                       const ZelDataBuffer *packet, ZelStunConnection *connection,
                                       void *connectionUserData, void *requestUserData, ZelUintPtr passOn);
typedef void (*ZelStunDataCallback)(ZelStunEndpoint *endpoint, const ZelUint8 *data, ZelUint32 length,
                                    ZelStunConnection *connection, void *connectionUserData, ZelUintPtr passOn);
typedef void (*ZelStunRequestCompleteCallback)(ZelStunEndpoint *endpoint, ZelInt32 status, void *requestUserData);
// Returns the connection's user data; null rejects it.
typedef void *(*ZelStunNewConnectionCallback)(ZelStunEndpoint *endpoint, ZelStunConnection *connection);
typedef void (*ZelStunConnectCompleteCallback)(ZelStunEndpoint *endpoint, ZelStunConnection *connection,
                                               void *connectionUserData, ZelBool success);
typedef void (*ZelStunConnectionClosedCallback)(ZelStunEndpoint *endpoint, ZelStunConnection *connection,
                                                void *connectionUserData);

struct ZelStunEndpoint
{
    ZelMutex lock;
    ZelTransport *transport;
    ZelTransportSocket *socket;
    ZelTransportReceiver receiver;
    ZelBool requireMagicCookie;
    ZelCallbackGuard guard;
    ZelString password;
    ZelStunMessageCallback messageCallback;
    ZelStunDataCallback dataCallback;
    ZelStunRequestCompleteCallback requestCompleteCallback;
    ZelStunNewConnectionCallback newConnectionCallback;
    ZelStunConnectCompleteCallback connectCompleteCallback;
    ZelStunConnectionClosedCallback connectionClosedCallback;
    // Outstanding requests by transaction id; hash null once destructed.
    ZelUnordered_ZelDataBuffer__ZelStunClientState transactions;
    ZelTimerManager *timerManager;
    void *userData;
    ZelAllocator *allocator;
};

// Module start and stop: base utilities, OS layer, transport layer, the
// crypto step and the "ZelStun" log category (reference-counted).
ZelBool ZelStunInitialize(void);
void ZelStunUninitialize(void);

// The endpoint, started on socket, or null. password (copied; empty when
// null or of length 0) keys the MESSAGE-INTEGRITY of the endpoint's own
// error responses. dataCallback and the three connection callbacks may be
// null.
ZelStunEndpoint *ZelStunEndpointConstruct(ZelStunEndpoint *endpoint, ZelTransport *transport,
                                          ZelTransportSocket *socket, ZelBool requireMagicCookie,
                                          const char *password, ZelUint32 passwordLength,
                                          ZelStunMessageCallback messageCallback, ZelStunDataCallback dataCallback,
                                          ZelStunRequestCompleteCallback requestCompleteCallback,
                                          ZelStunNewConnectionCallback newConnectionCallback,
                                          ZelStunConnectCompleteCallback connectCompleteCallback,
                                          ZelStunConnectionClosedCallback connectionClosedCallback,
                                          ZelTimerManager *timerManager, void *userData, ZelAllocator *allocator);
// Waits out callbacks in flight, stops the socket and drops every
// outstanding request without completion callbacks. Close the connections
// first.
void ZelStunEndpointDestruct(ZelStunEndpoint *endpoint);

static inline void *ZelStunEndpointGetUserData(const ZelStunEndpoint *endpoint) { return endpoint->userData; }
static inline ZelTransport *ZelStunEndpointGetTransport(const ZelStunEndpoint *endpoint)
{
    return endpoint->transport;
}

// An outgoing connection to remoteAddress (on the endpoint's transport, or
// one of the same type name); framer null selects the own STUN framer on a
// stream transport. *connectState: 1 connected, 2 pending. Null on failure.
ZelStunConnection *ZelStunEndpointOpenConnection(ZelStunEndpoint *endpoint, const ZelTransportAddress *remoteAddress,
                                                 ZelStreamFramer *framer, void *userData, ZelInt32 *connectState);
void ZelStunEndpointCloseConnection(ZelStunEndpoint *endpoint, ZelStunConnection *connection);
// Switches a stream connection to framer (null: the own STUN framer),
// flushing the old framer's complete messages first. False when framing
// cannot be set up (the connection is then closed for STUN).
ZelBool ZelStunEndpointSetConnectionFramer(ZelStunEndpoint *endpoint, ZelStunConnection *connection,
                                           ZelStreamFramer *framer);

// Starts a client transaction for a request message. key (may be null)
// makes responses without a valid MESSAGE-INTEGRITY under it be dropped.
// False with *status 1 when the transport refused the first transmission,
// else 4.
ZelBool ZelStunEndpointSendRequest(ZelStunEndpoint *endpoint, const ZelStunMessage *message,
                                   ZelStunConnection *connection, const char *key, ZelUint32 keyLength,
                                   void *userData, ZelInt32 *status);
// One extra transmission now; it uses up one of the allowed transmissions.
ZelBool ZelStunEndpointRetransmitRequest(ZelStunEndpoint *endpoint, const ZelDataBuffer *transactionId);
// Ends the request with status 2; false when unknown or already stopping.
ZelBool ZelStunEndpointStopRequest(ZelStunEndpoint *endpoint, const ZelDataBuffer *transactionId);
// Whether the request is in the table and not ending (its completion, if
// any, is still to come).
ZelBool ZelStunEndpointIsRequestOutstanding(ZelStunEndpoint *endpoint, const ZelDataBuffer *transactionId);
// Ends every request with status 2; false when nothing was outstanding.
ZelBool ZelStunEndpointStopAllRequests(ZelStunEndpoint *endpoint);
// rememberResponse must be false: responses are never kept.
ZelBool ZelStunEndpointSendResponse(ZelStunEndpoint *endpoint, const ZelStunMessage *message,
                                    ZelStunConnection *connection, ZelBool rememberResponse);
ZelBool ZelStunEndpointSendIndication(ZelStunEndpoint *endpoint, const ZelStunMessage *message,
                                      ZelStunConnection *connection);
// Non-STUN data; refused on a STUN-framed (or not yet framed) connection.
ZelBool ZelStunEndpointSendPacket(ZelStunEndpoint *endpoint, const void *data, ZelUint32 length,
                                  ZelStunConnection *connection);
ZelBool ZelStunEndpointSendPacketMsg(ZelStunEndpoint *endpoint, const ZelGatherBuffer *buffers, ZelUint32 count,
                                     ZelStunConnection *connection);

#endif  // ZEL_STUN_ENDPOINT_H
