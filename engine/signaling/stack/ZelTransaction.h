// ZelTransaction and ZelTransactionManager: the request/response state
// machines of one peer of a protocol stack, with that peer's round-trip
// statistics.
//
// A client transaction is a request this side sent: it is retransmitted on
// a schedule drawn from the round-trip estimate (datagram transports), fails
// after the request timeout, reports the response or the failure to its
// callback and asks for an acknowledgement of the response where
// retransmission is in use. A server transaction is a request the peer sent:
// the application gets a bounded time to answer, the response is retained
// so that repeats are answered from it, and an acknowledged response leaves
// a placeholder that makes late repeats be ignored until it expires.
//
// Ownership: each remote entity embeds one manager. A live transaction is
// referenced by its table; callers take their own references. Transactions
// and timers come from the protocol stack's pools.
//
// Threads: events come from the owner's threads (sends, declines), the
// transports' loop threads (responses, acknowledgements, connect results)
// and the timer manager's thread (timers). Lock order: a table's lock, then
// a transaction's, then the protocol stack's; the statistics lock is
// innermost. Callbacks, timer stops and table removals run with no
// transaction lock held.
#ifndef ZEL_TRANSACTION_H
#define ZEL_TRANSACTION_H

#include "ZelAllocator.h"
#include "ZelList.h"
#include "ZelMutex.h"
#include "ZelPair.h"
#include "ZelSemaphore.h"
#include "ZelStackConfig.h"
#include "ZelString.h"
#include "ZelTimer.h"
#include "ZelTypes.h"
#include "ZelUnordered.h"
#include "ZelVector.h"

typedef ZelUint32 ZelTransactionId;
typedef struct ZelTransaction ZelTransaction;
typedef ZelTransaction *ZelTransactionPtr;
typedef struct ZelTransactionManager ZelTransactionManager;
typedef struct ZelResponse ZelResponse;

// States; the numbers appear in the unexpected-state warning.
//
//  client: ClientInitial -Queued-> ClientQueued -Sent-> ClientSent
//          ClientInitial/ClientResend -WaitConnected-> ClientWaitConnected
//          ClientWaitConnected -OnConnectComplete(ok)-> ClientResend (resend)
//          ClientSent -timer, before the deadline-> ClientResend (resend)
//          any live client state -response/timeout/failure-> Terminated
//  server: ServerInitial -OnRcvdRequest-> ServerApplication
//          ServerApplication -Queued/WaitConnected/Sent-> ServerQueued/
//          ServerWaitConnected/ServerSent; ServerSent -repeat-> ServerResend
//          -> ServerQueued/ServerSent; -ack-> ServerAcked (placeholder)
//          any server state -decline/timer/failure-> Terminated
typedef enum ZelTransactionState
{
    ZEL_TRANSACTION_CLIENT_INITIAL = 0,
    ZEL_TRANSACTION_CLIENT_WAIT_CONNECTED = 1,
    ZEL_TRANSACTION_CLIENT_QUEUED = 2,
    ZEL_TRANSACTION_CLIENT_SENT = 3,
    ZEL_TRANSACTION_CLIENT_RESEND = 4,
    ZEL_TRANSACTION_SERVER_INITIAL = 5,
    ZEL_TRANSACTION_SERVER_APPLICATION = 6,
    ZEL_TRANSACTION_SERVER_WAIT_CONNECTED = 7,
    ZEL_TRANSACTION_SERVER_QUEUED = 8,
    ZEL_TRANSACTION_SERVER_SENT = 9,
    ZEL_TRANSACTION_SERVER_RESEND = 10,
    ZEL_TRANSACTION_SERVER_ACKED = 11,
    ZEL_TRANSACTION_TERMINATED = 12,
} ZelTransactionState;

// Completion of a client transaction: the response, or null on failure. The
// response is valid only during the call.
typedef void (*ZelTransactionCallback)(ZelTransaction *transaction, const ZelResponse *response, void *userData);
// Sends a transaction again (the remote entity's resend).
typedef void (*ZelTransactionSendCallback)(ZelTransaction *transaction, void *userData);

struct ZelTransaction
{
    ZelMutex lock;
    ZelString message;  // the serialized request or response element
    ZelTransactionId id;
    ZelBool isClient;
    ZelTransactionState state;
    ZelInt32 refs;    // guarded by lock; the table's reference is the first
    ZelTimer *timer;  // the single pending timer, owned here
    ZelTransactionManager *manager;
    ZelTime createdAt;
    ZelUint32 sendCount;
    ZelTransactionCallback callback;
    void *userData;
    ZelTime firstSentAt;
    ZelAllocator *pool;  // where the record goes back (outlives the manager)
};

ZEL_PAIR_DECLARE(ZelTransactionId, ZelTransactionPtr)
ZEL_PAIR_DECLARE_CONSTRUCT(ZelTransactionId, ZelTransactionPtr)
ZEL_LIST_DECLARE(ZelPair_ZelTransactionId__ZelTransactionPtr)
ZEL_UNORDERED_DECLARE(ZelTransactionId, ZelTransactionPtr)

typedef struct ZelTransactionTable
{
    ZelMutex lock;
    ZelSemaphore idle;  // taken while the table is not empty
    ZelUnordered_ZelTransactionId__ZelTransactionPtr table;  // null value: acknowledged-response placeholder
    ZelUint32 count;    // transactions plus placeholders
    ZelBool shutdown;
} ZelTransactionTable;

typedef struct ZelAckedResponse
{
    ZelTransactionId id;
    ZelTime expiry;
} ZelAckedResponse;
ZEL_VECTOR_DECLARE_PLAIN(ZelAckedResponse)

typedef struct ZelTransactionStatistics
{
    ZelUint32 connections;
    ZelUint32 connectionFailures;
    ZelUint32 requestsSent;
    ZelUint32 requestsResent;
    ZelUint32 requestResends;
    ZelUint32 requestSendFailures;
    ZelUint32 responsesReceived;
    ZelUint32 requestsTimedOut;
    ZelTime srtt;
    ZelTime rttvar;
    ZelUint8 rttInitialized;
    ZelUint32 requestsReceived;
    ZelUint32 responsesSent;
    ZelUint32 responsesResent;
    ZelUint32 responseResends;
    ZelUint32 responseSendFailures;
    ZelUint32 responsesAcked;
    ZelUint32 responsesTimedOut;
    ZelUint32 requestsIgnored;
    ZelUint32 noAppResponse;
} ZelTransactionStatistics;

struct ZelTransactionManager
{
    ZelTransactionTable clientTable;
    ZelTransactionTable serverTable;
    ZelVector_ZelAckedResponse acked;  // binary min-heap on expiry
    ZelMutex statsLock;
    ZelTransactionStatistics statistics;
    const ZelStackConfig *config;
    ZelTimerManager *timerManager;
    ZelAllocator *allocator;
    ZelAllocator *transactionPool;
    ZelAllocator *timerPool;
    ZelTransactionSendCallback sendCallback;
    void *sendUserData;  // the remote entity
};

// The manager, or null (nothing left behind). remoteEntity is the entity
// referenced while a table is not empty and handed to sendCallback.
ZelTransactionManager *ZelTransactionManagerConstruct(ZelTransactionManager *manager, const ZelStackConfig *config,
                                                      ZelTimerManager *timerManager, ZelAllocator *allocator,
                                                      ZelAllocator *transactionPool, ZelAllocator *nodePool,
                                                      ZelAllocator *timerPool, ZelTransactionSendCallback sendCallback,
                                                      void *remoteEntity);
// Both tables must be empty (after shutdown).
void ZelTransactionManagerDestruct(ZelTransactionManager *manager);
// The transaction with a reference for the caller; null when absent (or a
// placeholder), when the side is shut down, or when creation failed.
ZelTransaction *ZelTransactionManagerGetTransaction(ZelTransactionManager *manager, ZelTransactionId id,
                                                    ZelBool isClient, ZelBool create);
// Takes a terminated transaction out of its table.
void ZelTransactionManagerRemoveTransaction(ZelTransactionManager *manager, ZelTransaction *transaction);
// Turns an acknowledged server transaction into a placeholder until expiry.
void ZelTransactionManagerClearResponse(ZelTransactionManager *manager, ZelTransaction *transaction, ZelTime expiry);
void ZelTransactionManagerRemoveExpiredResponses(ZelTransactionManager *manager);
// Terminates everything (pending client callbacks get null) and returns once
// both tables are empty; later lookups get null.
void ZelTransactionManagerShutdown(ZelTransactionManager *manager);
// A copy taken under the statistics lock.
void ZelTransactionManagerGetStatistics(ZelTransactionManager *manager, ZelTransactionStatistics *out);
void ZelTransactionManagerConnectionSucceeded(ZelTransactionManager *manager);
void ZelTransactionManagerConnectionFailed(ZelTransactionManager *manager);

void ZelTransactionAddReference(ZelTransaction *transaction);
// At 0 the record goes back to the pool.
void ZelTransactionRemoveReference(ZelTransaction *transaction);
void ZelTransactionSetCallback(ZelTransaction *transaction, ZelTransactionCallback callback, void *userData);
static inline ZelTransactionId ZelTransactionGetId(const ZelTransaction *transaction) { return transaction->id; }
static inline ZelString *ZelTransactionGetMessage(ZelTransaction *transaction) { return &transaction->message; }
static inline ZelBool ZelTransactionIsClient(const ZelTransaction *transaction) { return transaction->isClient; }
// The state (read under the transaction's lock).
ZelTransactionState ZelTransactionGetState(ZelTransaction *transaction);

// Events.
void ZelTransactionSent(ZelTransaction *transaction);
void ZelTransactionQueued(ZelTransaction *transaction);
void ZelTransactionWaitConnected(ZelTransaction *transaction);
void ZelTransactionSendFailed(ZelTransaction *transaction);
void ZelTransactionSendAcked(ZelTransaction *transaction, ZelBool delivered);
void ZelTransactionOnConnectComplete(ZelTransaction *transaction, ZelBool success);
// True: a new request, to be delivered to the application.
ZelBool ZelTransactionOnRcvdRequest(ZelTransaction *transaction);
// True: the response is to be acknowledged.
ZelBool ZelTransactionOnRcvdResponse(ZelTransaction *transaction, const ZelResponse *response);
void ZelTransactionOnRcvdResponseAck(ZelTransaction *transaction);
void ZelTransactionDecline(ZelTransaction *transaction);
void ZelTransactionOnManagerShutdown(ZelTransaction *transaction);
void ZelTransactionProcessTimer(ZelTimer *timer, void *transaction);
// Tests only: called on the resending thread just before a transaction's
// message goes out again, with no lock held (null: none).
typedef void (*ZelTransactionResendHook)(ZelTransaction *transaction);
void ZelTransactionSetResendHookForTest(ZelTransactionResendHook hook);

// Round-trip statistics, called under the statistics lock.
void ZelTransactionStatisticsResponseReceived(ZelTransactionStatistics *statistics, ZelBool sentOnce,
                                              ZelTime roundTrip);
ZelTime ZelTransactionStatisticsGetRetransTimeout(ZelTransactionStatistics *statistics, const ZelStackConfig *config,
                                                  ZelBool firstSend);

#endif  // ZEL_TRANSACTION_H
