// The client thread alone parses, encodes, sends, calls back, touches the
// transaction map and destroys transactions, so the map needs no lock.
// Producers (the owner's threads, the channel's receive path and the timer
// manager's thread for expiries) only allocate an event and push it.
//
// A request's timer may expire after its response was queued but before the
// thread handled it. The expiry therefore carries the transaction's id, not
// its pointer: the thread looks the id up in the map, and an id that is no
// longer there (the response already ended the wait) is ignored. The owner
// may have closed that transaction by then, so nothing else is touched.
#include "AppYcapClient.h"

#include <cstring>
#include <new>
#include <thread>

#include "AppYcapLog.h"
#include "AppYcapTransaction.h"
#include "YCAPEncoder.h"
#include "ZelContainerOps.h"
#include "ZelProtocolStack.h"
#include "ZelSemaphore.h"
#include "ZelString.h"
#include "ZelUnorderedImpl.h"

// Runs an XML message protocol for one channel on a single thread fed by an event queue. Events
// carry a copied text, a pointer to a transaction, a transaction id or a waiter; the thread turns
// received texts into transactions for the owner's event callback and encodes outgoing
// transactions for the send callback. A sent request stays in the transaction map, with a timer,
// until a response, a time-out, a close or a stop ends its wait. A client is created, started,
// used and then stopped or destroyed. Stopping ends the thread first, then waits for producers to
// leave, and only then releases what is still queued or waiting.
ZEL_PAIR_DEFINE(ZelUint32, AppYcapTransactionPtr, ZelScalarOps<ZelUint32>, ZelScalarOps<AppYcapTransactionPtr>)
ZEL_PAIR_DEFINE_CONSTRUCT(ZelUint32, AppYcapTransactionPtr, ZelScalarOps<ZelUint32>,
                          ZelScalarOps<AppYcapTransactionPtr>)
ZEL_LIST_DEFINE(ZelPair_ZelUint32__AppYcapTransactionPtr, ZelPairOps_ZelUint32__AppYcapTransactionPtr)
ZEL_UNORDERED_DEFINE(ZelUint32, AppYcapTransactionPtr, ZelScalarOps<ZelUint32>)

namespace {

// Registered again whenever the log restarts, which renumbers categories.
ZelLogLazyCategory s_category = ZEL_LOG_LAZY_CATEGORY_INIT;

#define YCAP_LOG APPYCAP_LOG

typedef ZelUnordered_ZelUint32__AppYcapTransactionPtr TransactionMap;
typedef ZelListNode_ZelPair_ZelUint32__AppYcapTransactionPtr MapNode;

// With three tries and a 10 ms sleep after each one refused by a full queue, a push gives up after
// about 30 ms. The limit matters to the client thread too: it may push into the queue that it
// alone drains, or wait in ZelTimerDestroy for an expiry callback that is pushing.
const ZelUint32 kPushTries = 3;
const ZelTime kPushRetryWait = 10 * 1000000;  // 10 ms

// The kind decides how the payload is read: the SEND_ kinds and TRANSACTION_CLOSE carry the bytes
// of an AppYcapTransaction pointer, the others what is noted beside them. A new kind whose payload
// is not a transaction pointer must be kept away from EventTransaction.
enum EventKind : ZelUint32
{
    // The payload is the text as received, without a terminating NUL; HandleReceivedYcapMessage
    // adds one.
    RECEIVED_MESSAGE = 0,
    SEND_RESPONSE = 1,
    SEND_REQUEST = 2,
    SEND_INDICATION = 3,
    SEND_EXTENSION = 4,
    TIMER_EXPIRED = 5,  // data: the transaction's id
    TRANSACTION_CLOSE = 6,
    IDLE_WAIT = 7,  // data: the waiter's IdleWait
};

// A caller of AppYcapClientWaitIdle: woken when its event is handled or
// released, told whether the queue held nothing more then.
struct IdleWait
{
    // Constructed with a count of 0, so the waiter blocks until EndIdleWait releases it.
    ZelSemaphore woken;
    ZelBool queueEmpty;
};

// One heap block per event plus one for the payload, both from the client's allocator. Whoever
// takes the event off the queue must free both through FreeEventData or EndIdleWait.
struct QueueEvent
{
    ZelUint32 kind;
    void *data;  // copy owned by the event, or null
    // Also the size handed back to the allocator when data is freed, so it must not change after
    // the push.
    ZelUint32 size;
};

// Indexed by transaction type, so the order of the entries must follow the APPYCAP_TRANSACTION_
// values: type 2 yields "BindUser", type 7 "EventSubscribe".
const char *const kTypeNames[] = {"",           "",           "BindUser",       "UnbindUser",
                                  "MediaCntrol", "Keypress",  "EventNotify",    "EventSubscribe",
                                  "PublishCapabilities", "RemoteControl", ""};

ZelUint32 HashId(const ZelUint32 *id)
{
    // The id serves as its own hash: ids come from a counter, so neighbouring requests already get
    // different values.
    return *id;
}

// Counts the caller as a producer while it is inside a push.
struct InFlight
{
    // The count goes up before the push looks at the started flag. A producer is therefore either
    // seen by the wait in AppYcapClientStop or finds the flag cleared and leaves without touching
    // the queue.
    explicit InFlight(AppYcapClient *c) : client(c) { client->pushesInFlight.fetch_add(1); }
    ~InFlight() { client->pushesInFlight.fetch_sub(1); }
    AppYcapClient *client;
};

// Frees the payload copy and the event block, but not a transaction the payload points to; that
// has to be closed or handed on separately.
void FreeEventData(AppYcapClient *client, QueueEvent *event)
{
    if (event->data != NULL)
        ZelAllocatorDeallocate(client->allocator, event->data, event->size);
    ZelAllocatorDeallocate(client->allocator, event, sizeof(QueueEvent));
}

// Copies the transaction pointer out of the payload, or returns NULL if the event holds none.
// Received texts are excluded by kind because a text of exactly 8 bytes would pass the size test
// on a 64-bit build and be taken for a pointer. IDLE_WAIT is not excluded although its payload is
// pointer-sized, so callers must deal with that kind beforehand.
AppYcapTransaction *EventTransaction(const QueueEvent *event)
{
    AppYcapTransaction *transaction = NULL;
    if (event->kind != RECEIVED_MESSAGE && event->kind != TIMER_EXPIRED && event->data != NULL &&
        event->size == sizeof transaction)
        memcpy(&transaction, event->data, sizeof transaction);
    return transaction;
}

// Copies the payload into a new event and queues it, from whichever thread calls. True means
// queued, not handled. On false the event and its copy are freed, while a transaction named by the
// payload is untouched and still the caller's to deal with.
ZelBool PushEventOnYcapQueue(AppYcapClient *client, ZelUint32 kind, const void *data, ZelUint32 size)
{
    if (client == NULL || client->allocator == NULL)
        return ZEL_FALSE;
    InFlight inFlight(client);
    if (!client->started.load())
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "YCAP is not started. Dropping event");
        return ZEL_FALSE;
    }
    QueueEvent *event = (QueueEvent *)ZelAllocatorAllocate(client->allocator, sizeof(QueueEvent));
    if (event == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() could not allocate event!");
        return ZEL_FALSE;
    }
    event->kind = kind;
    // Cleared first so that an event pushed without a payload is recognised by a NULL data, which
    // FreeEventData and the handlers test for.
    event->data = NULL;
    event->size = size;
    if (data != NULL && size != 0)
    {
        event->data = ZelAllocatorAllocate(client->allocator, size);
        if (event->data == NULL)
        {
            YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() could not allocate data!");
            ZelAllocatorDeallocate(client->allocator, event, sizeof(QueueEvent));
            return ZEL_FALSE;
        }
        memcpy(event->data, data, size);
    }
    for (ZelUint32 attempt = 1; attempt <= kPushTries; ++attempt)
    {
        if (ZelQueueTryPush(&client->eventQueue, event))
            return ZEL_TRUE;
        // A stopped queue will not take the event later, so there is no point in sleeping and
        // trying again; only a full queue is worth the wait.
        if (ZelQueueIsStopped(&client->eventQueue))
        {
            YCAP_LOG(ZEL_LOG_LEVEL_WARNING, "ZelQueueTryPush() failed, queue stopped!");
            break;
        }
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueueTryPush() failed, queue probably full!");
        ZelThreadSleep(kPushRetryWait);
    }
    FreeEventData(client, event);
    return ZEL_FALSE;
}

// The payload is the pointer itself, not the object: the address of the local parameter is passed
// so that its bytes are copied into the event. The transaction must therefore stay alive until the
// client thread has handled the event.
ZelBool PushTransaction(AppYcapTransaction *transaction, ZelUint32 kind, const char *failure)
{
    if (transaction == NULL)
        return ZEL_FALSE;
    if (PushEventOnYcapQueue(transaction->client, kind, &transaction, sizeof transaction))
        return ZEL_TRUE;
    YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "%s", failure);
    return ZEL_FALSE;
}

// Logs a message text at the SENT or RECEIVED level with the content of the
// secret elements (the challenge and its answer among them) masked; at
// confidentiality level 1 the text is logged in the log's obfuscated form
// (the texts carry participants' URIs and conference state).
void LogMessageText(ZelLogLevel level, const char *text, ZelUint32 length, ZelAllocator *allocator)
{
    // Tested before anything else so that a disabled level costs neither the masking nor its
    // allocations. If the masking fails, nothing of the text is logged.
    if (!ZelLogIsEnabled(level, AppYcapGetLogCategory()))
        return;
    ZelString masked;
    ZelStringConstructDefault(&masked, allocator);
    if (ZelProtocolStackMaskSecrets(text, length, &masked, NULL))
    {
        if (ZelLogGetConfidentialityLevel() != 1)
        {
            YCAP_LOG(level, "%s", ZelStringCStr(&masked));
        }
        else
        {
            ZelString hidden;
            ZelStringConstructDefault(&hidden, allocator);
            if (ZelLogObfuscate(&masked, &hidden) != NULL)
                YCAP_LOG(level, "%s", ZelStringCStr(&hidden));
            ZelStringDestruct(&hidden);
        }
    }
    ZelStringDestruct(&masked);
}

// Calls the owner on the client thread. The callback may close the transaction, and if that close
// cannot be queued the transaction is destroyed before the callback returns. The callers therefore
// make this their last use of it, and log its id beforehand.
void SendYcapEvent(AppYcapClient *client, ZelUint32 event, AppYcapTransaction *transaction)
{
    YCAP_LOG(ZEL_LOG_LEVEL_DEBUG, "Sending event %d from channel %s", (int)event, client->name);
    client->eventCallback(event, transaction, client->userData);
}

// Hands the encoded text to the owner's send callback on the client thread. The handlers destruct
// the text right after this returns, so a callback that sends later has to copy it.
void SendData(AppYcapClient *client, const ZelString *text, AppYcapTransaction *transaction)
{
    const char *data = ZelStringCStr(text);
    ZelUint32 length = ZelStringLength(text);
    YCAP_LOG(ZEL_LOG_LEVEL_DEBUG, "Sending data of size %d on channel %s", (int)length, client->name);
    LogMessageText(ZEL_LOG_LEVEL_SENT, data, length, client->allocator);
    client->sendCallback(data != NULL ? data : "", length, client->userData, transaction);
}

// Writes message qualified into text (constructed here); false after logging.
ZelBool EncodeMessage(AppYcapClient *client, const YCAP20Message *message, ZelString *text, const char *failure)
{
    if (ZelStringConstructDefault(text, client->allocator) == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructDefault() failed");
        return ZEL_FALSE;
    }
    // A NULL message counts as an encoding failure, for example a response sent from a transaction
    // whose response was not set. The string is destructed here on failure, so callers must
    // destruct it only after a true result.
    if (message == NULL || !YCAP20RootSerialize(message, ZEL_TRUE, text))
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "%s", failure);
        ZelStringDestruct(text);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Ends the wait of a sent request. A non-NULL timer marks a transaction that is in the map, so for
// received transactions, indications and extensions this does nothing, and a second call is
// harmless.
void YcapTransactionClearWait(AppYcapClient *client, AppYcapTransaction *transaction)
{
    if (transaction->timer == NULL)
        return;
    // The entry goes before the timer: an expiry that gets queued while the timer is being
    // destroyed then finds no entry for its id.
    if (ZelUnorderedMapEraseKey(ZelUint32, AppYcapTransactionPtr)(&client->transactionMap, &transaction->id) == 0)
        YCAP_LOG(ZEL_LOG_LEVEL_WARNING, "Could not remove transaction from map");
    // Waits out an expiry callback running on the timer manager's thread.
    ZelTimerDestroy(transaction->timer);
    transaction->timer = NULL;
}

// The wait has to end before the transaction is destroyed, because both the map entry and the
// timer callback refer to the transaction by pointer. Must run on the client thread, or in
// AppYcapClientStop after that thread has gone.
void CloseOnThread(AppYcapClient *client, AppYcapTransaction *transaction)
{
    YcapTransactionClearWait(client, transaction);
    AppYcapTransactionDestroy(transaction);
}

// The handlers below queue TRANSACTION_CLOSE once they are done with a
// transaction; AppYcapClientTransactionClose closes it at once when that
// push is refused on this thread.
void QueueClose(AppYcapTransaction *transaction)
{
    AppYcapClientTransactionClose(transaction);
}

// Runs on the timer manager's thread. Reading the transaction here relies on the rule that its
// timer is destroyed, and a running callback waited for, before the transaction is. The id was set
// before the timer was created and does not change during the wait.
void YcapTransactionTimerExpired(ZelTimer *timer, void *data)
{
    (void)timer;
    AppYcapTransaction *transaction = (AppYcapTransaction *)data;
    ZelUint32 id = transaction->id;
    YCAP_LOG(ZEL_LOG_LEVEL_DEBUG, "Timer expired for transaction with ID %d", (int)id);
    if (!PushEventOnYcapQueue(transaction->client, TIMER_EXPIRED, &id, sizeof id))
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Send of YCAP timer expiry failed");
}

// On success the transaction takes over the message. On NULL the message still belongs to the
// caller, whose false result makes HandleReceivedYcapMessage delete it.
AppYcapTransaction *NewTransaction(AppYcapClient *client, ZelUint32 id, YCAP20Message *message, ZelUint32 type,
                                   const char *failure)
{
    AppYcapTransaction *transaction = AppYcapTransactionAllocate(client, id, message, type);
    if (transaction == NULL)
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "%s", failure);
    return transaction;
}

// Ties the selection found in a received request to the event raised for it and the type given to
// its transaction. Supporting another request takes a row in kRequests, and a name in kTypeNames
// if its type is new.
struct RequestRow
{
    ZelUint32 selection;
    ZelUint32 event;
    ZelUint32 type;
};

// The received requests the client hands on; every other one is refused.
const RequestRow kRequests[] = {
    {YCAP20REQUESTSELECTION_bindUser, APPYCAP_EVENT_REQUEST_BINDUSER, APPYCAP_TRANSACTION_BINDUSER},
    {YCAP20REQUESTSELECTION_unbindUser, APPYCAP_EVENT_REQUEST_UNBINDUSER, APPYCAP_TRANSACTION_UNBINDUSER},
    {YCAP20REQUESTSELECTION_mediaControl, APPYCAP_EVENT_REQUEST_MEDIACONTROL, APPYCAP_TRANSACTION_MEDIACONTROL},
    {YCAP20REQUESTSELECTION_keypress, APPYCAP_EVENT_REQUEST_KEYPRESS, APPYCAP_TRANSACTION_KEYPRESS},
    {YCAP20REQUESTSELECTION_eventNotify, APPYCAP_EVENT_REQUEST_EVENTNOTIFY, APPYCAP_TRANSACTION_EVENTNOTIFY},
    {YCAP20REQUESTSELECTION_lectureMode, APPYCAP_EVENT_REQUEST_LECTUREMODE, APPYCAP_TRANSACTION_LECTURE_OR_LEGACY},
    {YCAP20REQUESTSELECTION_joinToLegacy, APPYCAP_EVENT_REQUEST_JOINTOLEGACY, APPYCAP_TRANSACTION_LECTURE_OR_LEGACY},
};

// Wraps a received request in a new transaction and raises its event. As in the other three
// Incoming functions, true means that a transaction now owns the message, and false that the
// caller must still delete it. A false return therefore has to come before the transaction exists.
ZelBool IncomingYcapRequest(AppYcapClient *client, YCAP20Message *message)
{
    ZelUint32 selection = YCAP20MessageSelectionGetSelection(&message->Choice);
    if (selection == 0)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "MessageSelection not found in YCAP message");
        return ZEL_FALSE;
    }
    YCAP20RequestMessage *request = YCAP20MessageGetRequest(message);
    if (request == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Request not found in YCAP message");
        return ZEL_FALSE;
    }
    ZelUint32 *requestId = YCAP20RequestMessageGetRequestID(request);
    if (requestId == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "RequestID not found in YCAP request");
        return ZEL_FALSE;
    }
    ZelUint32 requestSelection = YCAP20RequestSelectionGetSelection(&request->Choice);
    if (requestSelection == 0)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "RequestSelection not found in YCAP request");
        return ZEL_FALSE;
    }
    const RequestRow *row = NULL;
    for (const RequestRow &candidate : kRequests)
        if (candidate.selection == requestSelection)
            row = &candidate;
    if (row == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Received unrecognized request");
        return ZEL_FALSE;
    }
    // The transaction keeps the peer's request id and is not entered in the map, whose ids are
    // this client's own. It lives until the owner answers it or closes it.
    AppYcapTransaction *transaction =
        NewTransaction(client, *requestId, message, row->type, "Allocation failed for incoming request");
    if (transaction == NULL)
        return ZEL_FALSE;
    YCAP_LOG(ZEL_LOG_LEVEL_INFO, "Received %s request on channel %s with request ID %d",
             AppYcapTransactionTypeName(row->type), client->name, (int)transaction->id);
    SendYcapEvent(client, row->event, transaction);
    return ZEL_TRUE;
}

// Follows the same path as a request, but accepts a single selection, remoteControl, and needs no
// table. The transaction takes the peer's indication id and stays out of the map.
ZelBool IncomingYcapIndication(AppYcapClient *client, YCAP20Message *message)
{
    if (YCAP20MessageSelectionGetSelection(&message->Choice) == 0)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "MessageSelection not found in YCAP message");
        return ZEL_FALSE;
    }
    YCAP20IndicationMessage *indication = YCAP20MessageGetIndication(message);
    if (indication == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Request not found in YCAP message");
        return ZEL_FALSE;
    }
    ZelUint32 *indicationId = YCAP20IndicationMessageGetIndicationID(indication);
    if (indicationId == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "RequestID not found in YCAP request");
        return ZEL_FALSE;
    }
    ZelUint32 selection = YCAP20IndicationSelectionGetSelection(&indication->Choice);
    if (selection == 0)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "IndicationSelection not found in YCAP request");
        return ZEL_FALSE;
    }
    if (selection != YCAP20INDICATIONSELECTION_remoteControl)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Received unrecognized request");
        return ZEL_FALSE;
    }
    AppYcapTransaction *transaction = NewTransaction(client, *indicationId, message, APPYCAP_TRANSACTION_REMOTECONTROL,
                                                     "Allocation failed for indication transaction");
    if (transaction == NULL)
        return ZEL_FALSE;
    YCAP_LOG(ZEL_LOG_LEVEL_INFO, "Received %s indication on channel %s with indication ID %d",
             AppYcapTransactionTypeName(APPYCAP_TRANSACTION_REMOTECONTROL), client->name, (int)transaction->id);
    SendYcapEvent(client, APPYCAP_EVENT_INDICATION_REMOTECONTROL, transaction);
    return ZEL_TRUE;
}

ZelBool IncomingYcapExtension(AppYcapClient *client, YCAP20Message *message)
{
    if (YCAP20MessageSelectionGetSelection(&message->Choice) == 0)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "MessageSelection not found in YCAP message");
        return ZEL_FALSE;
    }
    if (YCAP20MessageGetExtension(message) == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Extension not found in YCAP message");
        return ZEL_FALSE;
    }
    // No id is read from an extension message, so its transaction gets 0. The content is not
    // inspected either; the owner receives each extension under the same event.
    AppYcapTransaction *transaction = NewTransaction(client, 0, message, APPYCAP_TRANSACTION_RECEIVED_EXTENSION,
                                                     "Allocation failed for extension transaction");
    if (transaction == NULL)
        return ZEL_FALSE;
    YCAP_LOG(ZEL_LOG_LEVEL_INFO, "Received an extension message on channel %s", client->name);
    SendYcapEvent(client, APPYCAP_EVENT_EXTENSION, transaction);
    return ZEL_TRUE;
}

// Matches a response to the request that waits for it. Unlike the other Incoming functions it
// creates no transaction: the message is attached to the one made for the request.
ZelBool IncomingYcapResponse(AppYcapClient *client, YCAP20Message *message)
{
    if (YCAP20MessageSelectionGetSelection(&message->Choice) == 0)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "MessageSelection not found in YCAP message");
        return ZEL_FALSE;
    }
    YCAP20ResponseMessage *response = YCAP20MessageGetResponse(message);
    if (response == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Response not found in YCAP message");
        return ZEL_FALSE;
    }
    ZelUint32 *requestId = YCAP20ResponseMessageGetRequestID(response);
    if (requestId == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Transaction ID not found in YCAP request");
        return ZEL_FALSE;
    }
    // The id is the one HandleSendYcapRequest assigned. If request 5 is waiting, the first
    // response with id 5 finds it and ends the wait; a second one, or one arriving after the
    // time-out was handled, finds no entry and is refused.
    MapNode *node = ZelUnorderedMapFind(ZelUint32, AppYcapTransactionPtr)(&client->transactionMap, requestId);
    if (node == ZelUnorderedMapEnd(ZelUint32, AppYcapTransactionPtr)(&client->transactionMap))
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Could not find transaction for received response");
        return ZEL_FALSE;
    }
    AppYcapTransaction *transaction = node->value.second;
    ZelUint32 event;
    switch (transaction->type)
    {
    case APPYCAP_TRANSACTION_EVENTSUBSCRIBE:
        event = APPYCAP_EVENT_RESPONSE_EVENTSUBSCRIBE;
        break;
    case APPYCAP_TRANSACTION_PUBLISHCAPABILITIES:
        event = APPYCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES;
        break;
    case APPYCAP_TRANSACTION_REMOTECONTROL:
        event = APPYCAP_EVENT_INDICATION_REMOTECONTROL;
        break;
    default:
        // Checked before the wait ends, so the transaction keeps waiting for
        // its time-out instead of being left with nobody to close it.
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Response received for unrecognized request");
        return ZEL_FALSE;
    }
    // Ended before the event is raised, so that the owner cannot get a time-out for a request
    // whose response it has already been given.
    YcapTransactionClearWait(client, transaction);
    // The transaction owns its response, so an earlier one is deleted before the pointer is
    // overwritten. From the assignment on, the message must not be deleted by the caller, and
    // nothing below may return false.
    if (transaction->response != NULL)
        YCAP20RootDelete(transaction->response);
    transaction->response = message;
    YCAP_LOG(ZEL_LOG_LEVEL_INFO, "Received %s response on channel %s with indication ID %d",
             AppYcapTransactionTypeName(transaction->type), client->name, (int)transaction->id);
    SendYcapEvent(client, event, transaction);
    return ZEL_TRUE;
}

// Parses one received text and passes the message to the function for its kind. The event and its
// payload stay untouched here; YcapThread frees them afterwards.
void HandleReceivedYcapMessage(AppYcapClient *client, const QueueEvent *event)
{
    YCAP_LOG(ZEL_LOG_LEVEL_DEBUG, "Received RECEIVED_MESSAGE event on queue");
    const ZelUint32 size = event->data != NULL ? event->size : 0;
    // One byte more than the text is needed for the terminator. At size 0xFFFFFFFF the 32-bit sum
    // would wrap to 0 and the copy would overrun the block, so that size is refused. An empty text
    // still gets a block of one byte.
    char *buffer = size < 0xFFFFFFFFu ? (char *)ZelAllocatorAllocate(client->allocator, size + 1) : NULL;
    if (buffer == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Error allocating buffer");
        return;
    }
    if (size != 0)
        memcpy(buffer, event->data, size);
    buffer[size] = '\0';
    YCAP_LOG(ZEL_LOG_LEVEL_DEBUG, "YCAP message (size %d, channel %s)", (int)size, client->name);
    LogMessageText(ZEL_LOG_LEVEL_RECEIVED, buffer, size, client->allocator);
    // The parser is given no length, so it depends on the NUL written above.
    YCAP20Message *message = YCAP20RootCreateFromXmlCStr(buffer, client->allocator);
    if (message == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_WARNING, "YCAP message parse failed");
    }
    else
    {
        ZelBool handled = ZEL_FALSE;
        // Stays NULL for an unknown message kind, which has logged its own line already; the
        // message is deleted in that case too.
        const char *failure = NULL;
        switch (YCAP20MessageSelectionGetSelection(&message->Choice))
        {
        case YCAP20MESSAGESELECTION_request:
            handled = IncomingYcapRequest(client, message);
            failure = "Failed to handle YCAP Request";
            break;
        case YCAP20MESSAGESELECTION_response:
            handled = IncomingYcapResponse(client, message);
            failure = "Failed to handle YCAP Response";
            break;
        case YCAP20MESSAGESELECTION_indication:
            handled = IncomingYcapIndication(client, message);
            failure = "Failed to handle YCAP Indication";
            break;
        case YCAP20MESSAGESELECTION_extension:
            handled = IncomingYcapExtension(client, message);
            failure = "Failed to handle YCAP Extension";
            break;
        default:
            YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Unknown YCAP message type");
            break;
        }
        if (!handled)
        {
            if (failure != NULL)
                YCAP_LOG(ZEL_LOG_LEVEL_WARNING, "%s", failure);
            YCAP20RootDelete(message);
        }
    }
    // The size must repeat the one allocated, terminator included.
    ZelAllocatorDeallocate(client->allocator, buffer, size + 1);
}

// Sends the response held by the transaction, then closes the transaction whether or not the
// encoding worked. The owner must not use it again after queuing the response.
void HandleSendYcapResponse(AppYcapClient *client, AppYcapTransaction *transaction)
{
    YCAP_LOG(ZEL_LOG_LEVEL_DEBUG, "Received SEND_RESPONSE event on queue");
    ZelString text;
    if (EncodeMessage(client, transaction->response, &text, "Response encoding failed"))
    {
        SendData(client, &text, transaction);
        ZelStringDestruct(&text);
    }
    QueueClose(transaction);
}

// Numbers, encodes and registers a request, then sends it and starts its time-out. A failure
// before the map entry exists frees what was acquired so far and destroys the transaction
// directly, without raising an event.
void HandleSendYcapRequest(AppYcapClient *client, AppYcapTransaction *transaction)
{
    YCAP_LOG(ZEL_LOG_LEVEL_DEBUG, "Received SEND_REQUEST event on queue");
    // Assigned here, not when the owner queues the request, so the counter is touched by the
    // client thread alone and needs no lock. With the counter at 4, the next request or indication
    // becomes 5.
    transaction->id = ++client->lastTransactionId;
    if (!YCAPEncoderSetRequestId(transaction->message, transaction->id))
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Failed setting request ID");
        AppYcapTransactionDestroy(transaction);
        return;
    }
    ZelString text;
    if (!EncodeMessage(client, transaction->message, &text, "Request encoding failed"))
    {
        AppYcapTransactionDestroy(transaction);
        return;
    }
    ZelTimer *timer = ZelTimerCreate(YcapTransactionTimerExpired, transaction, client->timerManager,
                                     client->allocator);
    if (timer == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "YCAP timer construct failed");
        ZelStringDestruct(&text);
        AppYcapTransactionDestroy(transaction);
        return;
    }
    ZelPair_ZelUint32__AppYcapTransactionPtr entry = {transaction->id, transaction};
    ZelBool inserted = ZEL_FALSE;
    // An id that is already waiting counts as a failure, since a response could not tell the two
    // transactions apart. This could arise once the 32-bit counter has wrapped round to the id of
    // a request still in the map.
    if (ZelUnorderedMapInsert(ZelUint32, AppYcapTransactionPtr)(&client->transactionMap, &entry, &inserted) == NULL ||
        !inserted)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Insertion of transaction failed");
        ZelTimerDestroy(timer);
        ZelStringDestruct(&text);
        AppYcapTransactionDestroy(transaction);
        return;
    }
    // Set only once the entry exists, because YcapTransactionClearWait takes a non-NULL timer as
    // the sign that there is an entry to erase.
    transaction->timer = timer;
    // The entry exists before the text leaves, so an immediate answer matches.
    SendData(client, &text, transaction);
    ZelStringDestruct(&text);
    // Started after the send callback has returned, so time spent in that callback does not count
    // towards the time-out.
    if (!ZelTimerStart(timer, APP_YCAP_TRANSACTION_TIMEOUT))
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Could not set timer for YCAP transaction");
}

// Draws its id from the same counter as requests, so the two share one sequence. No answer is
// awaited: there is no map entry and no timer, and the transaction is closed right after the send,
// also when numbering or encoding failed.
void HandleSendYcapIndication(AppYcapClient *client, AppYcapTransaction *transaction)
{
    YCAP_LOG(ZEL_LOG_LEVEL_DEBUG, "Received SEND_INDICATION event on queue");
    transaction->id = ++client->lastTransactionId;
    // Left unconstructed until EncodeMessage runs. The branch where setting the id fails never
    // reaches that call, so it must not destruct the string.
    ZelString text;
    if (!YCAPEncoderSetIndicationId(transaction->message, transaction->id))
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Failed setting indication ID");
    }
    else if (EncodeMessage(client, transaction->message, &text, "Request encoding failed"))
    {
        SendData(client, &text, transaction);
        ZelStringDestruct(&text);
    }
    QueueClose(transaction);
}

// Sends the message as the owner built it, with no id set, and closes the transaction without
// waiting for anything.
void HandleSendYcapExtension(AppYcapClient *client, AppYcapTransaction *transaction)
{
    YCAP_LOG(ZEL_LOG_LEVEL_DEBUG, "Received SEND_EXTENSION event on queue");
    ZelString text;
    if (EncodeMessage(client, transaction->message, &text, "Request encoding failed"))
    {
        SendData(client, &text, transaction);
        ZelStringDestruct(&text);
    }
    QueueClose(transaction);
}

void HandleTimerExpired(AppYcapClient *client, const QueueEvent *event)
{
    ZelUint32 id = 0;
    if (event->data == NULL || event->size != sizeof id)
        return;
    memcpy(&id, event->data, sizeof id);
    MapNode *node = ZelUnorderedMapFind(ZelUint32, AppYcapTransactionPtr)(&client->transactionMap, &id);
    if (node == ZelUnorderedMapEnd(ZelUint32, AppYcapTransactionPtr)(&client->transactionMap))
    {
        YCAP_LOG(ZEL_LOG_LEVEL_DEBUG, "Ignoring timer expiry for transaction with ID %d that no longer waits",
                 (int)id);
        return;
    }
    AppYcapTransaction *transaction = node->value.second;
    // Removes the entry, so a response that comes in later is refused as unknown. The transaction
    // itself is not destroyed: it goes to the owner with the time-out event, and the owner has to
    // close it.
    YcapTransactionClearWait(client, transaction);
    SendYcapEvent(client, APPYCAP_EVENT_TRANSACTION_TIMEOUT, transaction);
}

// Frees an IDLE_WAIT event, then wakes its waiter (which finds the event's
// blocks gone); queueEmpty when nothing more will be handled before the next
// event is queued.
void EndIdleWait(AppYcapClient *client, QueueEvent *event, ZelBool queueEmpty)
{
    // The waiter's address has to be read before the event is freed, since it is stored in the
    // payload.
    IdleWait *wait = NULL;
    memcpy(&wait, event->data, sizeof wait);
    FreeEventData(client, event);
    // Written before the release: the IdleWait lies on the waiter's stack and may be gone as soon
    // as the waiter wakes, so nothing may touch it after the semaphore is released.
    wait->queueEmpty = queueEmpty;
    ZelSemaphoreRelease(&wait->woken);
}

// Runs one event on the client thread. The two kinds whose payload is not a transaction are served
// first; the rest need a transaction and are dropped without one. IDLE_WAIT must not arrive here,
// and YcapThread takes it out beforehand. The event remains the caller's to free.
void HandleEvent(AppYcapClient *client, const QueueEvent *event)
{
    AppYcapTransaction *transaction = EventTransaction(event);
    switch (event->kind)
    {
    case RECEIVED_MESSAGE:
        HandleReceivedYcapMessage(client, event);
        return;
    case TIMER_EXPIRED:
        HandleTimerExpired(client, event);
        return;
    default:
        break;
    }
    if (transaction == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Unknnown event type in YCAP Queue");
        return;
    }
    switch (event->kind)
    {
    case SEND_RESPONSE:
        HandleSendYcapResponse(client, transaction);
        break;
    case SEND_REQUEST:
        HandleSendYcapRequest(client, transaction);
        break;
    case SEND_INDICATION:
        HandleSendYcapIndication(client, transaction);
        break;
    case SEND_EXTENSION:
        HandleSendYcapExtension(client, transaction);
        break;
    case TRANSACTION_CLOSE:
        CloseOnThread(client, transaction);
        break;
    default:
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Unknnown event type in YCAP Queue");
        break;
    }
}

// An event that will never be handled: its transaction (if any) is released
// with it, leaving the map consistent.
void ReleaseEvent(AppYcapClient *client, QueueEvent *event)
{
    if (event->kind == IDLE_WAIT)
    {
        EndIdleWait(client, event, ZEL_TRUE);  // a stopping client handles nothing more
        return;
    }
    AppYcapTransaction *transaction = EventTransaction(event);
    // A queued close may concern a request that is still waiting. CloseOnThread also takes that
    // one out of the map, so DestroyWaitingTransactions does not come across a destroyed
    // transaction later.
    if (transaction != NULL)
        CloseOnThread(client, transaction);
    FreeEventData(client, event);
}

// Empties a stopped queue without handling anything. Call it only when the client thread and the
// producers are gone, as it closes transactions and touches the map.
void DrainQueue(AppYcapClient *client)
{
    void *item = NULL;
    for (;;)
    {
        ZelQueueStatus status = ZelQueueTryPop(&client->eventQueue, &item);
        // ZEL_QUEUE_STOPPED still comes with an item here, as it can in YcapThread, so it does not
        // end the loop; any other status than these two does.
        if (status != ZEL_QUEUE_OK && status != ZEL_QUEUE_STOPPED)
            break;
        ReleaseEvent(client, (QueueEvent *)item);
    }
}

// Destroys the requests still waiting when the client stops, without a time-out event. It does not
// use YcapTransactionClearWait, which would erase the very node the loop stands on; the map is
// cleared in one go afterwards.
void DestroyWaitingTransactions(AppYcapClient *client)
{
    TransactionMap *map = &client->transactionMap;
    MapNode *end = ZelUnorderedMapEnd(ZelUint32, AppYcapTransactionPtr)(map);
    for (MapNode *node = ZelUnorderedMapBegin(ZelUint32, AppYcapTransactionPtr)(map); node != end;
         node = ZelUnorderedMapIteratorNext(ZelUint32, AppYcapTransactionPtr)(node))
    {
        AppYcapTransaction *transaction = node->value.second;
        // The timer goes first, since its callback reads the transaction. An expiry that fires at
        // this point is refused by the cleared started flag, so the drained queue stays empty.
        ZelTimerDestroy(transaction->timer);
        transaction->timer = NULL;
        AppYcapTransactionDestroy(transaction);
    }
    ZelUnorderedMapClear(ZelUint32, AppYcapTransactionPtr)(map);
}

// The client thread: blocks in the pop, handles one event and frees it, until the flag is cleared
// or the queue stops. Events left behind on a stop are released by DrainQueue.
ZelInt32 YcapThread(ZelThread *thread, void *argument)
{
    (void)thread;
    AppYcapClient *client = (AppYcapClient *)argument;
    while (client->started.load())
    {
        void *item = NULL;
        ZelQueueStatus status = ZelQueuePop(&client->eventQueue, &item);
        if (status == ZEL_QUEUE_STOPPED)
        {
            // An item handed out along with the stop is released, not handled, so no more messages
            // are sent or events raised for it.
            if (item != NULL)
                ReleaseEvent(client, (QueueEvent *)item);
            break;
        }
        if (status == ZEL_QUEUE_STOPPED_AND_EMPTY)
            break;
        if (status != ZEL_QUEUE_OK)
        {
            YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueuePop() returned unknown status of %u!", (unsigned)status);
            break;
        }
        QueueEvent *event = (QueueEvent *)item;
        if (event->kind == IDLE_WAIT)
        {
            // EndIdleWait frees the event, hence the continue past HandleEvent and FreeEventData.
            // The waiter's own event has already been popped, so a size of 0 means that nothing
            // was queued behind it.
            EndIdleWait(client, event, ZelQueueGetSize(&client->eventQueue) == 0 ? ZEL_TRUE : ZEL_FALSE);
            continue;
        }
        HandleEvent(client, event);
        FreeEventData(client, event);
    }
    // Also reached when the loop ends on an unexpected status. Later pushes are then refused
    // instead of piling up in a queue that nobody serves.
    client->started.store(0);
    return 0;
}

}  // namespace

ZelInt32 AppYcapGetLogCategory(void)
{
    return ZelLogLazyCategoryGet(&s_category, "AppYcap", "XML-based application protocol");
}

const char *AppYcapTransactionTypeName(ZelUint32 type)
{
    // The bound is the number of entries, 11, so type 10 is the last one looked up and larger
    // values get the fallback. The result is never NULL and can go straight into a log format.
    return type < sizeof kTypeNames / sizeof kTypeNames[0] ? kTypeNames[type] : "";
}

ZelBool AppYcapClientInitialize(void)
{
    // Asking for the category registers it, so a failure shows here and not at the first log line.
    return AppYcapGetLogCategory() != ZEL_LOG_CATEGORY_INVALID;
}

void AppYcapClientUninitialize(void)
{
}

// Builds a client that is not yet running: pushes are refused until AppYcapClientStart. Both
// callbacks are called without a test for NULL, so they must be set, and the allocator must
// outlive the client, which is returned to it on destruction.
AppYcapClient *AppYcapClientCreate(const char *name, AppYcapEventCallback eventCallback,
                                   AppYcapSendCallback sendCallback, void *userData, ZelTimerManager *timerManager,
                                   ZelAllocator *allocator)
{
    if (allocator == NULL)
        return NULL;
    void *block = ZelAllocatorAllocate(allocator, sizeof(AppYcapClient));
    if (block == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Error allocating YCAP object");
        return NULL;
    }
    AppYcapClient *client = new (block) AppYcapClient();
    if (name != NULL)
    {
        strncpy(client->name, name, APP_YCAP_CLIENT_NAME_SIZE - 1);
        // strncpy writes no terminator when the name fills the space it is given; a longer name is
        // cut to APP_YCAP_CLIENT_NAME_SIZE - 1 characters.
        client->name[APP_YCAP_CLIENT_NAME_SIZE - 1] = '\0';
    }
    client->eventCallback = eventCallback;
    client->sendCallback = sendCallback;
    client->userData = userData;
    client->timerManager = timerManager;
    client->allocator = allocator;
    // From here on each failure undoes the finished steps in reverse. The client was built by
    // placement new, so its destructor is called explicitly before the block is returned.
    if (ZelQueueConstruct(&client->eventQueue, APP_YCAP_CLIENT_QUEUE_CAPACITY, allocator) == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueueConstruct() returned error");
        client->~AppYcapClient();
        ZelAllocatorDeallocate(allocator, block, sizeof(AppYcapClient));
        return NULL;
    }
    if (ZelUnorderedMapConstruct(ZelUint32, AppYcapTransactionPtr)(&client->transactionMap, HashId, 2, allocator,
                                                                   allocator) == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "Construction of YCAP map failed");
        ZelQueueDestruct(&client->eventQueue);
        client->~AppYcapClient();
        ZelAllocatorDeallocate(allocator, block, sizeof(AppYcapClient));
        return NULL;
    }
    return client;
}

ZelBool AppYcapClientStart(AppYcapClient *client)
{
    // A client has one thread at a time, so starting it again while that thread exists is refused.
    if (client == NULL || client->threadConstructed)
        return ZEL_FALSE;
    // The middle of the platform's range; limits of 1 and 99, for instance, would give 50.
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&client->thread, "YCAP", priority, 0, YcapThread, client) == NULL)
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        return ZEL_FALSE;
    }
    // Set first, so that the thread finds it set.
    client->started.store(1);
    if (!ZelThreadStart(&client->thread))
    {
        YCAP_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        client->started.store(0);
        ZelThreadDestruct(&client->thread);
        return ZEL_FALSE;
    }
    // Tells AppYcapClientStop that there is a thread to destruct. It is set only after a
    // successful start, as the failure path above has already destructed the thread.
    client->threadConstructed = 1;
    return ZEL_TRUE;
}

// Shuts down in a fixed order: refuse new events, end the thread, let producers leave, then
// release the queue and the map. Transactions still queued for sending are destroyed unsent, and
// idle waiters are woken. A second call finds nothing left and returns true again.
ZelBool AppYcapClientStop(AppYcapClient *client)
{
    if (client == NULL)
        return ZEL_FALSE;
    client->started.store(0);
    // The flag alone is not enough, because the thread reads it only between events and may be
    // blocked in ZelQueuePop.
    ZelQueueStop(&client->eventQueue);
    if (client->threadConstructed)
    {
        // The thread has to be finished when this returns, since the steps below take over the map
        // and the transactions that otherwise belong to it.
        ZelThreadDestruct(&client->thread);
        client->threadConstructed = 0;
    }
    // A producer that saw the flag set is refused by the stopped queue at
    // once; it only has to leave before the queue is drained.
    while (client->pushesInFlight.load() != 0)
        std::this_thread::yield();
    DrainQueue(client);
    DestroyWaitingTransactions(client);
    return ZEL_TRUE;
}

// Stops the client if that has not been done, so it also suits a client that was never started. No
// thread may still call into the client, as its memory is gone afterwards.
void AppYcapClientDestroy(AppYcapClient *client)
{
    if (client == NULL)
        return;
    AppYcapClientStop(client);
    ZelUnorderedMapDestruct(ZelUint32, AppYcapTransactionPtr)(&client->transactionMap);
    ZelQueueDestruct(&client->eventQueue);
    // Copied out because the pointer is a member of the client being destroyed.
    ZelAllocator *allocator = client->allocator;
    client->~AppYcapClient();
    ZelAllocatorDeallocate(allocator, client, sizeof(AppYcapClient));
}

// The text is copied, so the caller may reuse its buffer at once. True only means that it was
// queued; a text that fails to parse is logged later on the client thread. A NULL text is queued
// as an empty message.
ZelBool AppYcapClientReceive(AppYcapClient *client, const char *text, ZelUint32 size)
{
    return PushEventOnYcapQueue(client, RECEIVED_MESSAGE, text, text != NULL ? size : 0);
}

// Blocks until the client has worked off its queue; false if the event could not be queued. Must
// not be called from a callback on the client thread, which would then wait for itself. Example: a
// queued response is handled and queues its close behind the waiter, so the first round reports a
// non-empty queue and the second, after the close, returns true.
ZelBool AppYcapClientWaitIdle(AppYcapClient *client)
{
    // The handling of an event may queue more (a response, a close), after
    // the waiter's event: the wait goes round again until the thread finds
    // the queue empty behind it.
    for (;;)
    {
        IdleWait wait;
        if (ZelSemaphoreConstruct(&wait.woken, 0) == NULL)
            return ZEL_FALSE;
        wait.queueEmpty = ZEL_FALSE;
        IdleWait *data = &wait;
        // Passes the address of a pointer to wait, so the event carries that pointer. The object
        // may live on this stack because the function does not leave the round before EndIdleWait
        // has released it, and a stopping client releases it as well.
        const ZelBool queued = PushEventOnYcapQueue(client, IDLE_WAIT, &data, sizeof data);
        if (queued)
            ZelSemaphoreWait(&wait.woken);
        ZelSemaphoreDestruct(&wait.woken);
        if (!queued)
            return ZEL_FALSE;
        if (wait.queueEmpty)
            return ZEL_TRUE;
    }
}

// After true the client thread works on the transaction, and the owner gets it back with the
// response or time-out event and then closes it. After false nothing was queued and the
// transaction is still the caller's.
ZelBool AppYcapClientSendRequest(AppYcapTransaction *transaction)
{
    return PushTransaction(transaction, SEND_REQUEST, "Send of YCAP request failed");
}

ZelBool AppYcapClientSendIndication(AppYcapTransaction *transaction)
{
    return PushTransaction(transaction, SEND_INDICATION, "Send of YCAP indication failed");
}

ZelBool AppYcapClientSendExtension(AppYcapTransaction *transaction)
{
    return PushTransaction(transaction, SEND_EXTENSION, "Send of YCAP extension failed");
}

// Expects the response to be stored in the transaction already. Once queued, the transaction is
// closed by the client after sending, so the owner does not close it as well.
ZelBool AppYcapClientSendResponse(AppYcapTransaction *transaction)
{
    return PushTransaction(transaction, SEND_RESPONSE, "Send of YCAP response failed");
}

// Ends a transaction from whichever thread calls; the destruction normally happens later, when the
// client thread reaches the event. A request still waiting loses its map entry and timer at that
// point, and no time-out event follows.
ZelBool AppYcapClientTransactionClose(AppYcapTransaction *transaction)
{
    if (PushTransaction(transaction, TRANSACTION_CLOSE, "Send of YCAP transaction close event failed"))
        return ZEL_TRUE;
    // Refused on the client thread itself (from the event callback, into a
    // full queue only this thread drains, or while the client stops): the
    // thread is the one that destroys transactions, so it closes this one
    // now rather than leave it to nobody.
    if (transaction != NULL && ZelThreadGetCurrent() == &transaction->client->thread)
    {
        CloseOnThread(transaction->client, transaction);
        return ZEL_TRUE;
    }
    // Refused on another thread: the transaction has not been closed and remains with the caller,
    // because destroying it here could collide with the client thread's use of it and of the map.
    return ZEL_FALSE;
}
