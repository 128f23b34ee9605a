// AppYcapClient: the application-control protocol engine. It owns no
// connection: its owner supplies a send callback that carries each encoded
// message over the owner's channel, and feeds every received text in with
// AppYcapClientReceive.
//
// Each client has one event queue (15 events) and one thread, "YCAP", on
// which all parsing, encoding, sending and both callbacks run; producers on
// any thread only copy their data into a queued event. Sent requests wait in
// a map keyed by their id, each guarded by a 10-second timer on the owner's
// timer manager. Received requests, indications and extension messages,
// answered requests and timed-out ones reach the owner as AppYcapTransaction
// records through the event callback; the owner answers or closes each one
// exactly once (AppYcapTransaction.h).
//
// Life cycle: create, start, stop, destroy, each called by the owner on one
// thread. Stop ends the thread, then releases the events still queued and
// the requests still waiting, without any event.
#ifndef APP_YCAP_CLIENT_H
#define APP_YCAP_CLIENT_H

#include <atomic>

#include "YCAP20Schema.h"
#include "ZelAllocator.h"
#include "ZelList.h"
#include "ZelPair.h"
#include "ZelQueue.h"
#include "ZelThread.h"
#include "ZelTimer.h"
#include "ZelTypes.h"
#include "ZelUnordered.h"

#define APP_YCAP_CLIENT_NAME_SIZE 16u
#define APP_YCAP_CLIENT_QUEUE_CAPACITY 15u
// How long a sent request waits for its response.
#define APP_YCAP_TRANSACTION_TIMEOUT ((ZelTime)10000000000LL)

// Event ids given to the event callback (0 and 1 are never given).
typedef enum AppYcapEvent
{
    APPYCAP_EVENT_TRANSACTION_TIMEOUT = 2,
    APPYCAP_EVENT_EXTENSION = 3,
    APPYCAP_EVENT_REQUEST_BINDUSER = 4,
    APPYCAP_EVENT_REQUEST_UNBINDUSER = 5,
    APPYCAP_EVENT_REQUEST_MEDIACONTROL = 6,
    APPYCAP_EVENT_REQUEST_KEYPRESS = 7,
    APPYCAP_EVENT_REQUEST_EVENTNOTIFY = 8,
    APPYCAP_EVENT_REQUEST_LECTUREMODE = 9,
    APPYCAP_EVENT_REQUEST_JOINTOLEGACY = 10,
    APPYCAP_EVENT_RESPONSE_EVENTSUBSCRIBE = 11,
    APPYCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES = 12,
    APPYCAP_EVENT_INDICATION_REMOTECONTROL = 13,
} AppYcapEvent;

// Transaction kinds.
typedef enum AppYcapTransactionType
{
    APPYCAP_TRANSACTION_LECTURE_OR_LEGACY = 0,  // received LectureMode or JoinToLegacy request
    APPYCAP_TRANSACTION_RECEIVED_EXTENSION = 1,
    APPYCAP_TRANSACTION_BINDUSER = 2,
    APPYCAP_TRANSACTION_UNBINDUSER = 3,
    APPYCAP_TRANSACTION_MEDIACONTROL = 4,
    APPYCAP_TRANSACTION_KEYPRESS = 5,
    APPYCAP_TRANSACTION_EVENTNOTIFY = 6,
    APPYCAP_TRANSACTION_EVENTSUBSCRIBE = 7,
    APPYCAP_TRANSACTION_PUBLISHCAPABILITIES = 8,
    APPYCAP_TRANSACTION_REMOTECONTROL = 9,
    APPYCAP_TRANSACTION_SENT_EXTENSION = 10,
} AppYcapTransactionType;

typedef struct AppYcapClient AppYcapClient;
typedef struct AppYcapTransaction AppYcapTransaction;

// Called on the client thread; the result is ignored.
typedef ZelBool (*AppYcapEventCallback)(ZelUint32 event, AppYcapTransaction *transaction, void *userData);
// Called on the client thread with the encoded message (size bytes, no
// terminator; never null); the result is ignored.
typedef ZelBool (*AppYcapSendCallback)(const char *text, ZelUint32 size, void *userData,
                                       AppYcapTransaction *transaction);

struct AppYcapTransaction
{
    AppYcapClient *client;
    ZelUint32 id;              // RequestID/IndicationID; 0 for extensions and before sending
    YCAP20Message *message;    // received, or to be sent; owned
    ZelUint32 type;            // AppYcapTransactionType
    YCAP20Message *response;   // received for a sent request, built for a received one; owned
    ZelTimer *timer;           // non-null exactly while the transaction waits in the map
};

typedef AppYcapTransaction *AppYcapTransactionPtr;
ZEL_PAIR_DECLARE(ZelUint32, AppYcapTransactionPtr)
ZEL_PAIR_DECLARE_CONSTRUCT(ZelUint32, AppYcapTransactionPtr)
ZEL_LIST_DECLARE(ZelPair_ZelUint32__AppYcapTransactionPtr)
ZEL_UNORDERED_DECLARE(ZelUint32, AppYcapTransactionPtr)

struct AppYcapClient
{
    char name[APP_YCAP_CLIENT_NAME_SIZE];
    AppYcapEventCallback eventCallback;
    AppYcapSendCallback sendCallback;
    void *userData;
    // Written by start, stop and the thread, read by every producer.
    std::atomic<ZelUint8> started;
    ZelQueue eventQueue;
    ZelThread thread;
    ZelUint32 lastTransactionId;  // shared by requests and indications
    ZelUnordered_ZelUint32__AppYcapTransactionPtr transactionMap;  // client thread only
    ZelTimerManager *timerManager;
    ZelAllocator *allocator;
    // Producers inside a push; stop waits for them before draining.
    std::atomic<ZelUint32> pushesInFlight;
    ZelUint8 threadConstructed;
};

// Module start: registers the "AppYcap" log category. Stop does nothing.
ZelBool AppYcapClientInitialize(void);
void AppYcapClientUninitialize(void);
// The names of the pair in the client library's module table.
inline ZelBool AppYcapModuleInitialize(void) { return AppYcapClientInitialize(); }
inline void AppYcapModuleUninitialize(void) { AppYcapClientUninitialize(); }

// A client that is not started, or null. The name is cut to 15 characters.
AppYcapClient *AppYcapClientCreate(const char *name, AppYcapEventCallback eventCallback,
                                   AppYcapSendCallback sendCallback, void *userData, ZelTimerManager *timerManager,
                                   ZelAllocator *allocator);
// Starts the "YCAP" thread; false (client not started) when it cannot.
ZelBool AppYcapClientStart(AppYcapClient *client);
// Ends the thread, releases queued events and waiting requests without
// events. Always true for a client.
ZelBool AppYcapClientStop(AppYcapClient *client);
// Stops the client if needed and frees it.
void AppYcapClientDestroy(AppYcapClient *client);

// Queues a copy of size bytes of text for parsing; false when refused.
ZelBool AppYcapClientReceive(AppYcapClient *client, const char *text, ZelUint32 size);
// Waits until the thread has handled every event queued so far and those
// their handling queued; false at once when the client is not started. A
// stop meanwhile ends the wait. Not from the client's own callbacks (the
// thread would wait for itself).
ZelBool AppYcapClientWaitIdle(AppYcapClient *client);
// Hand a transaction to its client for sending or closing; false when the
// event could not be queued (the transaction then stays the caller's).
ZelBool AppYcapClientSendRequest(AppYcapTransaction *transaction);
ZelBool AppYcapClientSendIndication(AppYcapTransaction *transaction);
ZelBool AppYcapClientSendExtension(AppYcapTransaction *transaction);
ZelBool AppYcapClientSendResponse(AppYcapTransaction *transaction);
ZelBool AppYcapClientTransactionClose(AppYcapTransaction *transaction);

// The name printed for a transaction kind ("" for the kinds without one).
const char *AppYcapTransactionTypeName(ZelUint32 type);

#endif  // APP_YCAP_CLIENT_H
