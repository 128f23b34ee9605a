// The EPMP application client: the "EPMP" thread and its queue, the path to
// the manager, the endpoint client's callbacks turned into events and
// requests, and the endpoint's updates.
//
// States: 0 idle -> (start) 1 connecting -> (status OK) 2 registered ->
// (StartUpdates) 3 updating -> (stop) 4 exiting -> (ExitAcked/ExitFailed or
// the 250-ms stop wait) 0. Loss returns 2 and 3 to 1; failures and BadComms
// return to 0. Events 2 and 3 follow only the entry into and the departure
// from {2, 3} (UpdateState).
#include "AppEpmpClient.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <new>
#include <string>

#include "ZelCsEpmp.h"
#include "ZelCsUtils.h"
#include "ZelDataBuffer.h"
#include "ZelLog.h"
#include "Os/ZelOsClock.h"
#include "Os/ZelOsSync.h"
#include "ZelTime.h"

// Turns calls from any thread into heap-allocated events on one queue, and runs them one at a time
// on a single thread that builds, drives and ends the endpoint client. The endpoint client's
// callbacks come back with the AppEpmpClient as user data; they change its state, hand the
// application a request it then owns, or queue further work. The client's mutex guards state,
// epClient and the two update flags, and the endpoint's mutex guards the reported state. Where
// lifeMutex and the client's mutex nest, lifeMutex comes first. Initialize the module, create,
// start, stop, and destroy last.
#define AC_LOG(level, ...) ZEL_LOG_PRINTF((level), AppEpmpClientGetLogCategory(), __VA_ARGS__)
// Records about the web-proxy lookup and the masked credentials go to the WPAD module's category
// instead of the client's.
#define WP_LOG(level, ...) ZEL_LOG_PRINTF((level), AppWpadGetLogCategory(), __VA_ARGS__)

namespace {

// Stays invalid until AppEpmpClientModuleInitialize registers it, so the module is initialized
// before any client is created.
ZelInt32 s_category = ZEL_LOG_CATEGORY_INVALID;

// When ten events are waiting, PushEventOnEpmpQueue tries three times with a 10-ms sleep after
// each try, so a caller can block for about 30 ms before the event is refused.
const ZelUint32 kQueueCapacity = 10;
// One millisecond in engine time, a thousandth of ZEL_TIME_NS_PER_SEC.
const ZelTime kMs = ZEL_TIME_NS_PER_SEC / 1000;

// The type decides what an event's data is and how FreeEvent releases it: kEventStart carries a
// StartRequest, kEventStatusChange an EcmpEndpointStateInfo, kEventSendAppMsg a copy of raw bytes,
// and the others carry null. A new type whose data owns strings needs its own branch in FreeEvent.
enum EventType
{
    kEventStart = 0,
    kEventStop = 1,
    // Runs the same stop as kEventStop and then ends the thread's loop, so events queued behind it
    // are not run.
    kEventDestroy = 2,
    kEventSendUpdate = 4,
    kEventStatusChange = 5,
    kEventSendAppMsg = 6,
};

struct QueueEvent
{
    ZelInt32 type;
    void *data;  // owned by the event
    // Byte count of a kEventSendAppMsg message. The typed blocks are pushed with 0, because
    // FreeEvent knows their size from the type.
    ZelUint32 size;
};

// The converted start parameters; an empty string means "not given".
struct StartRequest
{
    ZelString smAddress;
    ZelString smId;
    ZelString locationTag;
    ZelString mediaProxyAddress;
    ZelString reverseProxyAddress;
    ZelString webProxyAddress;
    // User and password joined as "user:password"; either half may be empty. Records go through
    // MaskedCredentials instead of reading this.
    ZelString webProxyCredentials;
    ZelString webProxyUser;  // for the records, which never show the password
    ZelString sysVersion;
    ZelString externalAddress;
    ZelString caList;
    // One script URL serves both lookups, the one for the manager and the one for the media or
    // reverse proxy.
    ZelString scriptUrl;
    ZelString destUrl;
    ZelUint16 mediaProxyPort;
    ZelUint16 reverseProxyPort;
    ZelUint16 webProxyPort;
    ZelUint8 mediaProxyUseTls;
    ZelUint8 reverseProxyUseTls;
    ZelUint8 webProxyUseTls;
    // Lookup flags for the way to the manager, as proxyFlags are for the way to the media or
    // reverse proxy. Zero skips that lookup altogether, and with it the configured web proxy,
    // which is used only as the lookup's fallback.
    ZelUint32 smFlags;
    ZelUint32 proxyFlags;
    // 0 for no proxy, 1 for the media proxy, 2 for the reverse proxy.
    ZelInt32 proxyKind;
    // 1, 2 or 3; ChoosePath refuses any other value and the start ends in the idle state.
    ZelInt32 preferredPath;
    ZelUint8 passCaList;
    ZelUint8 forceProxy;
    ZelUint8 skipSmCertificateCheck;
    ZelUint32 compatibilityMode;
    ZelUint32 heartbeatTimeout;
    ZelInt32 precedence;
};

// Drives both the building and the release of a request's strings. The order must match the texts
// array in AppEpmpClientStart index by index: a new string member goes into both at the same
// place, or it would be left out of the release or receive another member's text.
ZelString StartRequest::*const kRequestStrings[] = {
    &StartRequest::smAddress,         &StartRequest::smId,           &StartRequest::locationTag,
    &StartRequest::mediaProxyAddress, &StartRequest::reverseProxyAddress, &StartRequest::webProxyAddress,
    &StartRequest::webProxyCredentials, &StartRequest::webProxyUser, &StartRequest::sysVersion,
    &StartRequest::externalAddress,   &StartRequest::caList,         &StartRequest::scriptUrl,
    &StartRequest::destUrl,
};

bool HasText(const ZelString *s)
{
    return ZelStringLength(s) > 0;
}

// The lifetime lock of the endpoint client: the EPMP thread holds it while
// it builds or ends one, getters while they call into it. It is never taken
// by the endpoint client's callbacks, so it cannot close a cycle with the
// endpoint client's own mutex.
struct ClientExtra
{
    // Taken before the client's mutex wherever both are held; the reverse order could deadlock
    // against the EPMP thread.
    ZelMutex lifeMutex;
    // Application messages the manager sent and the application accepted,
    // and application messages sent to the manager: while the first count
    // is ahead, an answer may still be on its way to the queue when the
    // client stops.
    std::atomic<ZelUint32> appReceived;
    // Counts the messages the endpoint client took, not those queued or dropped. EpmpClientStop
    // sets it level with appReceived for the next connection.
    std::atomic<ZelUint32> appSent;
    ZelOsSemaphore appQueued;  // released at every queued application message
};

// The extra part lies in the same allocation, directly behind the client, so this holds only for a
// client that AppEpmpClientCreate allocated with both sizes added together.
ClientExtra *Extra(AppEpmpClient *client)
{
    return reinterpret_cast<ClientExtra *>(client + 1);
}

// Expects every string in kRequestStrings to be constructed. AppEpmpClientStart queues only
// complete requests and unwinds a partly built one itself.
void ReleaseRequest(AppEpmpClient *client, StartRequest *request)
{
    for (ZelString StartRequest::*s : kRequestStrings)
        ZelStringDestruct(&(request->*s));
    ZelAllocatorDeallocate(client->allocator, request, sizeof *request);
}

// Returns a state with zeroed numbers and two constructed, empty strings, or null with nothing
// left allocated. QueueStateReport relies on the zeros: it sets lastRing and lastAlert and leaves
// the rest as built here.
EcmpEndpointStateInfo *StateInfoCreate(ZelAllocator *allocator)
{
    EcmpEndpointStateInfo *info =
        static_cast<EcmpEndpointStateInfo *>(ZelAllocatorAllocate(allocator, sizeof(EcmpEndpointStateInfo)));
    if (info == NULL)
        return NULL;
    memset(info, 0, sizeof *info);
    if (ZelStringConstructDefault(&info->conferenceId, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, info, sizeof *info);
        return NULL;
    }
    if (ZelStringConstructDefault(&info->routerId, allocator) == NULL)
    {
        ZelStringDestruct(&info->conferenceId);
        ZelAllocatorDeallocate(allocator, info, sizeof *info);
        return NULL;
    }
    return info;
}

void StateInfoDestroy(ZelAllocator *allocator, EcmpEndpointStateInfo *info)
{
    ZelStringDestruct(&info->conferenceId);
    ZelStringDestruct(&info->routerId);
    ZelAllocatorDeallocate(allocator, info, sizeof *info);
}

// Copies from into to (both constructed); false when a string cannot grow.
bool StateInfoCopy(EcmpEndpointStateInfo *to, const EcmpEndpointStateInfo *from)
{
    // The strings come first because they are the steps that can fail; the numbers are copied only
    // once both strings are. Callers hold the endpoint's mutex when either side is the endpoint's
    // current state.
    if (ZelStringAssign(&to->conferenceId, &from->conferenceId) == NULL ||
        ZelStringAssign(&to->routerId, &from->routerId) == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "EcmpEndpointStateInfoConstructCopy returned error");
        return false;
    }
    to->ringing = from->ringing;
    to->alerting = from->alerting;
    to->lastRing = from->lastRing;
    to->lastAlert = from->lastAlert;
    return true;
}

// Values outside 1 to 4 become None, among them the 0 that a leave or a canceled call stores.
ZelUint32 ConvertLastRing(ZelInt32 lastRing)
{
    switch (lastRing)
    {
    case 1:
        return ZELCSEPCLIENT_LastRing_Busy;
    case 2:
        return ZELCSEPCLIENT_LastRing_Accepted;
    case 3:
        return ZELCSEPCLIENT_LastRing_Rejected;
    case 4:
        return ZELCSEPCLIENT_LastRing_NotAnswered;
    default:
        return ZELCSEPCLIENT_LastRing_None;
    }
}

// Only 1, the value AppEpmpEndpointReportCancelCall stores, means canceled.
ZelUint32 ConvertLastAlert(ZelInt32 lastAlert)
{
    return lastAlert == 1 ? ZELCSEPCLIENT_LastAlert_Canceled : ZELCSEPCLIENT_LastAlert_None;
}

// Runs the application's callback on the calling thread: the EPMP thread, or whichever thread the
// endpoint client calls back on. A slow callback holds that thread up.
void SendEvent(AppEpmpClient *client, ZelInt32 eventId, const void *data, ZelUint32 size)
{
    client->eventCallback(eventId, data, size, client->userData);
}

// The code is passed as a pointer to a parameter of this call, so the application has to copy it
// before its callback returns.
void SendEventWithCode(AppEpmpClient *client, ZelInt32 eventId, ZelInt32 code)
{
    SendEvent(client, eventId, &code, sizeof code);
}

// Both states count as registered, which is why a step between them raises no event in
// UpdateState.
bool InRegistered(ZelInt32 state)
{
    return state == APP_EPMP_STATE_REGISTERED || state == APP_EPMP_STATE_UPDATING;
}

// Stores the state under the client's mutex; the events follow after it.
void UpdateState(AppEpmpClient *client, ZelInt32 state, bool events = true)
{
    // The old state is read and the new one stored under one lock, so each change is judged
    // against the state it really replaced: 1 to 2 raises REGISTERED, 2 to 3 nothing, 3 to 4
    // UNREGISTERED.
    ZelMutexLock(&client->mutex);
    ZelInt32 old = client->state;
    client->state = state;
    // Unlocked before the events go out, because the application's callback may call getters such
    // as AppEpmpClientIsIdle, which lock the same mutex.
    ZelMutexUnlock(&client->mutex);
    AC_LOG(ZEL_LOG_LEVEL_DEBUG, "Moving state from %d to %d", (int)old, (int)state);
    if (!events)
        return;
    if (InRegistered(old) && !InRegistered(state))
        SendEvent(client, APP_EPMP_EVENT_UNREGISTERED, NULL, 0);
    else if (!InRegistered(old) && InRegistered(state))
        SendEvent(client, APP_EPMP_EVENT_REGISTERED, NULL, 0);
}

// A snapshot; another thread may change the state before the caller looks at the result.
ZelInt32 GetState(AppEpmpClient *client)
{
    ZelMutexLock(&client->mutex);
    ZelInt32 state = client->state;
    ZelMutexUnlock(&client->mutex);
    return state;
}

// Whether the callback comes from the client's current endpoint client.
bool IsCurrent(AppEpmpClient *client, ZelCsEpClient *ep)
{
    ZelMutexLock(&client->mutex);
    // Null is refused explicitly, since it would otherwise match the null epClient of a client
    // without a connection.
    bool current = ep != NULL && ep == client->epClient;
    ZelMutexUnlock(&client->mutex);
    return current;
}

// On success the queue owns the event and its data. On failure the caller still owns data it
// passed without copy and has to release it, as AppEpmpClientStart does with its request. With
// copy set the caller keeps its own buffer in both cases.
ZelBool PushEventOnEpmpQueue(AppEpmpClient *client, ZelInt32 type, void *data, ZelUint32 size, bool copy)
{
    QueueEvent *event = static_cast<QueueEvent *>(ZelAllocatorAllocate(client->allocator, sizeof(QueueEvent)));
    if (event == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() could not allocate event");
        return ZEL_FALSE;
    }
    event->type = type;
    event->data = data;
    event->size = size;
    // With size 0 nothing is copied; the event then carries size 0 and FreeEvent leaves the
    // pointer alone.
    if (copy && data != NULL && size > 0)
    {
        event->data = ZelAllocatorAllocate(client->allocator, size);
        if (event->data == NULL)
        {
            AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() could not allocate data!");
            ZelAllocatorDeallocate(client->allocator, event, sizeof *event);
            return ZEL_FALSE;
        }
        memcpy(event->data, data, size);
    }
    for (int attempt = 0; attempt < 3; attempt++)
    {
        if (ZelQueueTryPush(&client->queue, event))
            return ZEL_TRUE;
        // A stopped queue is given up at once; only a full one is worth another try, since the
        // EPMP thread may make room.
        if (ZelQueueIsStopped(&client->queue))
        {
            AC_LOG(ZEL_LOG_LEVEL_WARNING, "ZelQueueTryPush() failed, queue stopped!");
            break;
        }
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueueTryPush() failed, queue probably full!");
        ZelThreadSleep(10 * kMs);
    }
    // Frees just the copy made above; data handed over without copy stays with the caller.
    if (copy && event->data != NULL && size > 0)
        ZelAllocatorDeallocate(client->allocator, event->data, size);
    ZelAllocatorDeallocate(client->allocator, event, sizeof *event);
    return ZEL_FALSE;
}

// Frees an event and what its data owns.
void FreeEvent(AppEpmpClient *client, QueueEvent *event)
{
    if (event->data != NULL)
    {
        // The type is tested before the size because start requests and state infos are queued
        // with size 0; judged by size alone they would leak along with their strings.
        if (event->type == kEventStart)
            ReleaseRequest(client, static_cast<StartRequest *>(event->data));
        else if (event->type == kEventStatusChange)
            StateInfoDestroy(client->allocator, static_cast<EcmpEndpointStateInfo *>(event->data));
        else if (event->size > 0)
            ZelAllocatorDeallocate(client->allocator, event->data, event->size);
    }
    ZelAllocatorDeallocate(client->allocator, event, sizeof *event);
}

// ---- updates to the manager ----

void SendUpdateNow(AppEpmpClient *client, ZelCsEpClient *ep)
{
    AppEpmpEndpoint *endpoint = client->endpoint;
    // The update sent now carries the newest state, so a retry still waiting for an earlier one is
    // no longer needed.
    ZelTimerStop(&endpoint->retryTimer);
    // Works on a copy so that the endpoint's mutex is free during the send; EpmpEndpointStatusCB
    // takes the same mutex when the manager asks for the state.
    EcmpEndpointStateInfo *copy = StateInfoCreate(client->allocator);
    bool copied = false;
    if (copy != NULL)
    {
        ZelMutexLock(&endpoint->mutex);
        copied = StateInfoCopy(copy, &endpoint->current);
        ZelMutexUnlock(&endpoint->mutex);
    }
    if (!copied)
    {
        if (copy != NULL)
            StateInfoDestroy(client->allocator, copy);
        return;  // the update stays pending for the next trigger
    }
    ZelMutexLock(&client->mutex);
    // Set before the send. EpmpEndpointChangedCB clears updateInProgress when the answer comes;
    // were the flag set after the send, a quick answer would be overwritten by the late 1, and
    // every later update would be postponed.
    endpoint->updateInProgress = 1;
    endpoint->updatePending = 0;
    ZelMutexUnlock(&client->mutex);
    if (!ZelCsEpClientSendEndpointChanged(ep, endpoint, &copy->conferenceId, &copy->routerId, copy->ringing,
                                          ConvertLastRing(copy->lastRing), copy->alerting,
                                          ConvertLastAlert(copy->lastAlert)))
    {
        // Nothing went out, so no answer will clear the flags. They are put back so that the next
        // trigger sends the state again.
        ZelMutexLock(&client->mutex);
        endpoint->updateInProgress = 0;
        endpoint->updatePending = 1;
        ZelMutexUnlock(&client->mutex);
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelCsEpClientSendEndpointChanged() returned error");
    }
    StateInfoDestroy(client->allocator, copy);
}

// Sets updatePending and says whether an update may go now: only with an
// endpoint client, in state 3 and with no update in flight.
enum Sendable
{
    kSendNow,
    kNotUpdating,
    kInFlight,
};

// Handle, state and flag are read under one lock, so the verdict fits one moment. The update is
// marked pending whatever the verdict: EpmpStartUpdatesCB queues it once updating begins, and
// EpmpEndpointChangedCB once the running update is answered. With kSendNow the handle is not null.
Sendable MarkPending(AppEpmpClient *client, ZelCsEpClient **ep)
{
    ZelMutexLock(&client->mutex);
    client->endpoint->updatePending = 1;
    *ep = client->epClient;
    Sendable s = kSendNow;
    if (client->epClient == NULL || client->state != APP_EPMP_STATE_UPDATING)
        s = kNotUpdating;
    else if (client->endpoint->updateInProgress)
        s = kInFlight;
    ZelMutexUnlock(&client->mutex);
    return s;
}

// Replaces the whole current state with the reported one, also when no update can go out yet.
// Reports from QueueStateReport carry empty ids and no ringing or alerting, so an answer, a
// canceled call or a leave clears the conference and router ids too.
void EpmpStatusChange(AppEpmpClient *client, const EcmpEndpointStateInfo *reported)
{
    AC_LOG(ZEL_LOG_LEVEL_INFO, "EPMP Status change event");
    AppEpmpEndpoint *endpoint = client->endpoint;
    ZelMutexLock(&endpoint->mutex);
    bool copied = StateInfoCopy(&endpoint->current, reported);
    ZelMutexUnlock(&endpoint->mutex);
    if (!copied)
        return;
    ZelCsEpClient *ep = NULL;
    switch (MarkPending(client, &ep))
    {
    case kSendNow:
        // The handle may be used after the lock is gone because this runs on the EPMP thread, the
        // one that destructs the endpoint client.
        SendUpdateNow(client, ep);
        break;
    case kNotUpdating:
        // Ignored here means not sent now: the new state is stored and updatePending stays 1 until
        // updating starts.
        AC_LOG(ZEL_LOG_LEVEL_INFO, "Currently not updating. Ignoring Status change event");
        break;
    case kInFlight:
        AC_LOG(ZEL_LOG_LEVEL_INFO, "Received Status Change event while updating. Postponed");
        break;
    }
}

// Sends the state as it is stored at this moment. The retry timer, an answered update with another
// one pending, and the start of updating all lead here.
void EpmpSendUpdate(AppEpmpClient *client)
{
    AC_LOG(ZEL_LOG_LEVEL_INFO, "EPMP Send Update event");
    ZelCsEpClient *ep = NULL;
    switch (MarkPending(client, &ep))
    {
    case kSendNow:
        SendUpdateNow(client, ep);
        break;
    case kNotUpdating:
        AC_LOG(ZEL_LOG_LEVEL_INFO, "Currently not updating. Ignoring Send Update event");
        break;
    case kInFlight:
        AC_LOG(ZEL_LOG_LEVEL_INFO, "Received Send Update event while updating. Postponed");
        break;
    }
}

// Only queues an event, so that the resend runs on the EPMP thread like every other update.
void EndpointRetryTimerExpired(ZelTimer *, void *data)
{
    AppEpmpClient *client = static_cast<AppEpmpClient *>(data);
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Endpoint retry time expired");
    PushEventOnEpmpQueue(client, kEventSendUpdate, NULL, 0, false);
}

// Messages go out in states 2 and 3; in any other state they are dropped, not kept for a later
// connection. Called from the thread's loop and, during a stop, from SendOwedAppMessages.
void EpmpSendAppMsg(AppEpmpClient *client, const void *data, ZelUint32 size)
{
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Received a Send App Msg event");
    ZelMutexLock(&client->mutex);
    bool registered = InRegistered(client->state);
    ZelCsEpClient *ep = client->epClient;
    ZelMutexUnlock(&client->mutex);
    if (!registered || ep == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_WARNING, "Trying to send App message while not registered. Message dropped");
        return;
    }
    ZelDataBuffer buffer;
    if (ZelDataBufferConstructWithBytes(&buffer, data, size, client->allocator) == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelDataBufferConstruct failed");
        return;
    }
    // A failed send is not counted, so SendOwedAppMessages still regards an answer as owed.
    if (!ZelCsEpClientSendAppEvent(ep, client->endpoint, &buffer))
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to send application message");
    else
        Extra(client)->appSent.fetch_add(1);
    ZelDataBufferDestruct(&buffer);
}

// ---- endpoint-client callbacks ----

AppEpmpClient *Of(void *userData)
{
    return static_cast<AppEpmpClient *>(userData);
}

void EpmpStartUpdatesCB(ZelCsEpClient *, void *userData)
{
    AppEpmpClient *client = Of(userData);
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Received an EPMP Start Update event");
    // The state changes before updatePending is read. MarkPending tests the state under the same
    // mutex, so an update marked earlier is seen below, and one marked later finds state 3 and
    // goes out by itself.
    UpdateState(client, APP_EPMP_STATE_UPDATING);
    ZelMutexLock(&client->mutex);
    // Taken just before the endpoint client was started, so the logged time covers connecting and
    // registering.
    ZelTime started = client->startWallClock;
    bool pending = client->endpoint->updatePending != 0;
    ZelMutexUnlock(&client->mutex);
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Up time of AppEpmpClient is %d ms",
           (int)ZelTimeDifferenceMs(ZelTimeGetCurrentWallClockTime(), started));
    if (pending)
        PushEventOnEpmpQueue(client, kEventSendUpdate, NULL, 0, false);
}

// Returns zeroed memory in which no string is constructed yet; the caller builds them before the
// request leaves its hands. The failure text is logged through "%s", not used as a format.
template <typename T>
T *AllocateRequest(AppEpmpClient *client, const char *failure)
{
    T *request = static_cast<T *>(ZelAllocatorAllocate(client->allocator, sizeof(T)));
    if (request == NULL)
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "%s", failure);
    else
        memset(request, 0, sizeof *request);
    return request;
}

// Every way out answers the manager exactly once through replyTo: 0 for a stale handle, a failed
// allocation or a failed string, 1 once the request is complete. A delivered request belongs to
// the application, which releases it with AppEpmpEndpointJoinClose.
void EpmpJoinConfCB(ZelCsEpClient *ep, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                    const ZelString *conferenceId, const ZelString *displayName, ZelUint8,
                    const ZelString *routerId, const ZelString *routerAddr, const ZelString *, const ZelDataBuffer *)
{
    AppEpmpClient *client = Of(userData);
    if (!IsCurrent(client, ep))
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "Bad handle in EpmpJoinConfCB");
        ZelCsEpClientJoinConfResponse(ep, replyTo, 0);
        return;
    }
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Received an EPMP Join Conf event");
    AppEpmpEndpointJoinRequest *request =
        AllocateRequest<AppEpmpEndpointJoinRequest>(client, "Error allocating AppEpmpEndpointJoinRequest");
    if (request == NULL)
    {
        ZelCsEpClientJoinConfResponse(ep, replyTo, 0);
        return;
    }
    // The two arrays pair up by index. The router's address stands before its id in both, the
    // reverse of the callback's parameters.
    const ZelString *from[4] = {conferenceId, routerAddr, routerId, displayName};
    ZelString *to[4] = {&request->conferenceId, &request->routerAddr, &request->routerId, &request->displayName};
    // Counts the strings that were constructed. If the third one, the router id, fails, built is
    // 2, and only the conference id and the router address are destructed before the block is
    // freed.
    int built = 0;
    for (; built < 4; built++)
    {
        // A string the manager left out becomes an empty one, so AppEpmpEndpointJoinClose can
        // destruct all four without asking which were given.
        bool ok = from[built] != NULL ? ZelStringConstructCopy(to[built], from[built]) != NULL
                                      : ZelStringConstructDefault(to[built], client->allocator) != NULL;
        if (!ok)
            break;
    }
    if (built < 4)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructCopy() returned error");
        for (int i = 0; i < built; i++)
            ZelStringDestruct(to[i]);
        ZelAllocatorDeallocate(client->allocator, request, sizeof *request);
        ZelCsEpClientJoinConfResponse(ep, replyTo, 0);
        return;
    }
    // The manager is answered before the application sees the request, so
    // the request's owner may close it at once.
    ZelCsEpClientJoinConfResponse(ep, replyTo, 1);
    // The data pointer is the request itself, while the size is that of a pointer, not of the
    // request. The application may have closed the request by the time this returns, so nothing
    // may touch it afterwards.
    SendEvent(client, APP_EPMP_EVENT_JOIN, request, sizeof(void *));
}

// The manager expects no answer here, so a stale handle or a failed allocation is only logged. The
// request holds no strings and is released with AppEpmpEndpointLeaveClose.
void EpmpLeaveConfCB(ZelCsEpClient *ep, void *userData)
{
    AppEpmpClient *client = Of(userData);
    if (!IsCurrent(client, ep))
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "Bad handle in EpmpLeaveConfCB");
        return;
    }
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Received an EPMP Leave Conf event");
    AppEpmpEndpointLeaveRequest *request =
        AllocateRequest<AppEpmpEndpointLeaveRequest>(client, "Error allocating AppEpmpEndpointLeaveRequest");
    if (request != NULL)
        SendEvent(client, APP_EPMP_EVENT_LEAVE, request, sizeof(void *));
}

// Same order as for a join: build the request, answer the manager, then deliver. Each failure
// answers 0. The application releases the request with AppEpmpEndpointInviteClose.
void EpmpStartRingCB(ZelCsEpClient *ep, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                     const ZelString *source, ZelUint32 duration, const ZelDataBuffer *)
{
    AppEpmpClient *client = Of(userData);
    if (!IsCurrent(client, ep))
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "Bad handle in EpmpStartRingCB");
        ZelCsEpClientStartRingResponse(ep, replyTo, 0);
        return;
    }
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Received an EPMP Start Ring event");
    AppEpmpEndpointInviteRequest *request =
        AllocateRequest<AppEpmpEndpointInviteRequest>(client, "Error allocating AppEpmpEndpointInviteRequest");
    if (request == NULL)
    {
        ZelCsEpClientStartRingResponse(ep, replyTo, 0);
        return;
    }
    bool ok = source != NULL ? ZelStringConstructCopy(&request->source, source) != NULL
                             : ZelStringConstructDefault(&request->source, client->allocator) != NULL;
    // The request's one string was not built, so only the block itself is freed.
    if (!ok)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructCopy() returned error");
        ZelAllocatorDeallocate(client->allocator, request, sizeof *request);
        ZelCsEpClientStartRingResponse(ep, replyTo, 0);
        return;
    }
    request->duration = duration;
    // Answered before the event for the same reason as in EpmpJoinConfCB: once the application has
    // the request, it may close it.
    ZelCsEpClientStartRingResponse(ep, replyTo, 1);
    SendEvent(client, APP_EPMP_EVENT_INVITE, request, sizeof(void *));
}

// Tells the application that the ring is over. The request has no strings and needs no answer to
// the manager; AppEpmpEndpointCancelClose releases it.
void EpmpStopRingCB(ZelCsEpClient *ep, void *userData)
{
    AppEpmpClient *client = Of(userData);
    if (!IsCurrent(client, ep))
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "Bad handle in EpmpLeaveConfCB");
        return;
    }
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Received an EPMP Stop Ring event");
    AppEpmpEndpointCancelRequest *request =
        AllocateRequest<AppEpmpEndpointCancelRequest>(client, "Error allocating AppEpmpEndpointCancelRequest");
    if (request != NULL)
        SendEvent(client, APP_EPMP_EVENT_CANCEL, request, sizeof(void *));
}

// Follows EpmpStartRingCB step by step, with the called target in place of the source.
// AppEpmpEndpointCallingClose releases the request.
void EpmpStartAlertCB(ZelCsEpClient *ep, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                      const ZelString *target, const ZelDataBuffer *)
{
    AppEpmpClient *client = Of(userData);
    if (!IsCurrent(client, ep))
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "Bad handle in EpmpStartAlertCB");
        ZelCsEpClientStartAlertResponse(ep, replyTo, 0);
        return;
    }
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Received an EPMP Start Alert event");
    AppEpmpEndpointCallingRequest *request =
        AllocateRequest<AppEpmpEndpointCallingRequest>(client, "Error allocating AppEpmpEndpointCallingRequest");
    if (request == NULL)
    {
        ZelCsEpClientStartAlertResponse(ep, replyTo, 0);
        return;
    }
    bool ok = target != NULL ? ZelStringConstructCopy(&request->target, target) != NULL
                             : ZelStringConstructDefault(&request->target, client->allocator) != NULL;
    if (!ok)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructCopy() returned error");
        ZelAllocatorDeallocate(client->allocator, request, sizeof *request);
        ZelCsEpClientStartAlertResponse(ep, replyTo, 0);
        return;
    }
    ZelCsEpClientStartAlertResponse(ep, replyTo, 1);
    SendEvent(client, APP_EPMP_EVENT_CALLING, request, sizeof(void *));
}

// The two scales number the reasons differently: the manager's 3 becomes the application's 4,
// busy, and its 0 becomes 2, not answered. An unknown reason gives 0.
ZelInt32 ConvertRejectReason(ZelUint32 reason)
{
    switch (reason)
    {
    case 0:
        return 2;  // not answered
    case 1:
        return 3;  // rejected
    case 2:
        return 1;  // system
    case 3:
        return 4;  // busy
    default:
        return 0;
    }
}

// No answer is due, so a stale handle only leaves a record. The converted reason travels in the
// request, which AppEpmpEndpointRejectClose releases.
void EpmpStopAlertCB(ZelCsEpClient *ep, void *userData, ZelUint32 reason)
{
    AppEpmpClient *client = Of(userData);
    if (!IsCurrent(client, ep))
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "Bad handle in EpmpLeaveConfCB");
        return;
    }
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Received an EPMP Stop Alert event");
    AppEpmpEndpointRejectRequest *request =
        AllocateRequest<AppEpmpEndpointRejectRequest>(client, "Error allocating AppEpmpEndpointRejectRequest");
    if (request == NULL)
        return;
    request->reason = ConvertRejectReason(reason);
    SendEvent(client, APP_EPMP_EVENT_REJECT, request, sizeof(void *));
}

// Answers the manager's question about the endpoint through the out-parameters. The numbers are
// written only after both strings were assigned; for a stale handle or a failed copy they keep the
// caller's values.
void EpmpEndpointStatusCB(ZelCsEpClient *ep, void *userData, ZelString *conferenceId, ZelString *routerId,
                          ZelUint8 *ringing, ZelUint32 *lastRing, ZelUint8 *alerting, ZelUint32 *lastAlert)
{
    AppEpmpClient *client = Of(userData);
    if (!IsCurrent(client, ep))
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "Bad handle in EpmpLeaveConfCB");
        return;
    }
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Received an EPMP Endpoint Status event");
    EcmpEndpointStateInfo *copy = StateInfoCreate(client->allocator);
    if (copy == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "EcmpEndpointStateInfoConstructCopy returned error");
        return;
    }
    // Locked for the copy alone, so that AppEpmpEndpointReportJoin on another thread cannot change
    // the state halfway through.
    ZelMutexLock(&client->endpoint->mutex);
    bool copied = StateInfoCopy(copy, &client->endpoint->current);
    ZelMutexUnlock(&client->endpoint->mutex);
    if (copied && ZelStringAssign(conferenceId, &copy->conferenceId) != NULL &&
        ZelStringAssign(routerId, &copy->routerId) != NULL)
    {
        *ringing = copy->ringing;
        *alerting = copy->alerting;
        *lastRing = ConvertLastRing(copy->lastRing);
        *lastAlert = ConvertLastAlert(copy->lastAlert);
    }
    StateInfoDestroy(client->allocator, copy);
}

// Unlike the requests, the message goes to the application first, because its return value decides
// the answer: 1 when it took the message, 0 when it refused or when there is no callback. A null
// message reaches the application as null with length 0.
void EpmpAppMsgCB(ZelCsEpClient *ep, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                  const ZelDataBuffer *message)
{
    AppEpmpClient *client = Of(userData);
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Received an EPMP App Msg event");
    ZelUint8 accept = 0;
    if (client->appMessageCallback == NULL)
        AC_LOG(ZEL_LOG_LEVEL_WARNING, "Received AppMsg. No callback to process message");
    else if (client->appMessageCallback(message != NULL ? ZelDataBufferGetDataConst(message) : NULL,
                                        message != NULL ? ZelDataBufferGetLength(message) : 0, client->userData))
    {
        AC_LOG(ZEL_LOG_LEVEL_INFO, "AppMsg received by application");
        // Only accepted messages can leave an answer owed. The count rises after the callback
        // returned, so an answer sent in the meantime can put appSent ahead for a moment.
        Extra(client)->appReceived.fetch_add(1);
        accept = 1;
    }
    else
        AC_LOG(ZEL_LOG_LEVEL_WARNING, "AppMsg was not successfully received by application");
    ZelCsEpClientAppMsgResponse(ep, replyTo, accept, NULL);
}

// Ends the update in flight. When it was received, a state reported meanwhile is queued as the
// next update; otherwise the retry timer queues a resend after five seconds, and that resend
// carries whatever state is current by then.
void EpmpEndpointChangedCB(ZelCsEpClient *, void *userData, void *, ZelUint8 received)
{
    AppEpmpClient *client = Of(userData);
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Received an EPMP Endpoint changed event");
    ZelMutexLock(&client->mutex);
    client->endpoint->updateInProgress = 0;
    bool pending = client->endpoint->updatePending != 0;
    ZelMutexUnlock(&client->mutex);
    if (received)
    {
        // Queued instead of sent from here, because SendUpdateNow belongs to the EPMP thread.
        if (pending)
            PushEventOnEpmpQueue(client, kEventSendUpdate, NULL, 0, false);
    }
    else if (!ZelTimerStart(&client->endpoint->retryTimer, 5 * ZEL_TIME_NS_PER_SEC))
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTimerStart() returned error");
}

// Serves the records only: the application is not told the outcome, and appSent was already raised
// when the message was sent.
void EpmpAppEventCB(ZelCsEpClient *, void *, void *, ZelUint8 received, ZelUint8 accepted)
{
    if (received && accepted)
        AC_LOG(ZEL_LOG_LEVEL_INFO, "Received an EPMP App Event event");
    else
        AC_LOG(ZEL_LOG_LEVEL_WARNING, "Send of application message failed");
}

// Runs with the endpoint client's mutex held: it only changes the state and
// delivers events, which the application only copies and queues.
void EpmpStatusChangedCB(ZelCsEpClient *ep, void *userData, ZelUint32 status, ZelUint32 epState)
{
    AppEpmpClient *client = Of(userData);
    if (!IsCurrent(client, ep))
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "Bad handle in EpmpStatusChangedCB");
        return;
    }
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Received an EPMP Endpoint changed event - EP client Status = %d and state = %d",
           (int)status, (int)epState);
    // Splits the loss cases below. While joining, they are reported as FAILED and the state stays
    // as it is; afterwards the same status is the loss of a connection and changes the state too.
    bool joining = epState == ZELCSEPCLIENT_State_Joining;
    switch (status)
    {
    case ZELCSEPCLIENT_Status_OK:
        UpdateState(client, APP_EPMP_STATE_REGISTERED);
        break;
    case ZELCSEPCLIENT_Status_ContactLost:
    case ZELCSEPCLIENT_Status_SmSysErr:
        if (joining)
            SendEvent(client, APP_EPMP_EVENT_FAILED, NULL, 0);
        else
        {
            // The cause goes out first and UpdateState follows with UNREGISTERED if the client was
            // registered, so the application sees NO_NETWORK and then UNREGISTERED.
            SendEvent(client, APP_EPMP_EVENT_NO_NETWORK, NULL, 0);
            UpdateState(client, APP_EPMP_STATE_CONNECTING);
        }
        break;
    case ZELCSEPCLIENT_Status_NoComms:
        if (joining)
            SendEvent(client, APP_EPMP_EVENT_FAILED, NULL, 0);
        else
        {
            SendEvent(client, APP_EPMP_EVENT_LOST, NULL, 0);
            UpdateState(client, APP_EPMP_STATE_CONNECTING);
        }
        break;
    case ZELCSEPCLIENT_Status_LongAuthWait:
        // Waiting long for authentication is not a failure: neither the state nor the application
        // is touched.
        break;
    case ZELCSEPCLIENT_Status_BadVersion:
        // Code 2 stands for a version mismatch, code 1 in the default branch for a shutdown
        // request or an unknown status. Neither changes the state.
        SendEventWithCode(client, APP_EPMP_EVENT_ERROR, 2);
        break;
    case ZELCSEPCLIENT_Status_ExitAcked:
    case ZELCSEPCLIENT_Status_ExitFailed:
        // EpmpClientStop polls for this state; reaching it ends the stop's wait early.
        UpdateState(client, APP_EPMP_STATE_IDLE);
        break;
    case ZELCSEPCLIENT_Status_BadComms:
        if (joining)
            SendEvent(client, APP_EPMP_EVENT_FAILED, NULL, 0);
        else
        {
            SendEvent(client, APP_EPMP_EVENT_RESET, NULL, 0);
            // Goes to idle, not back to connecting as after a lost contact. The endpoint client
            // still exists, though, so EpmpClientStart ignores a new start until a stop has
            // removed it.
            UpdateState(client, APP_EPMP_STATE_IDLE);
        }
        break;
    case ZELCSEPCLIENT_Status_BadConnect:
    case ZELCSEPCLIENT_Status_BadSessionId:
    case ZELCSEPCLIENT_Status_RebootRequested:
    case ZELCSEPCLIENT_Status_RestartRequested:
    case ZELCSEPCLIENT_Status_ClearRequested:
    case ZELCSEPCLIENT_Status_InternalError:
        // The application decides what follows: the state is unchanged, and the endpoint client
        // stays until a stop is queued.
        SendEvent(client, APP_EPMP_EVENT_RESET, NULL, 0);
        break;
    default:  // ShutdownRequested and anything unknown
        SendEventWithCode(client, APP_EPMP_EVENT_ERROR, 1);
        break;
    }
}

// Filled by position, so the order must follow the members of ZelCsEpClientCallbacks. Functions
// with equal signatures, such as EpmpLeaveConfCB and EpmpStopRingCB, could be swapped without the
// compiler noticing.
const ZelCsEpClientCallbacks kCallbacks = {
    EpmpStartUpdatesCB, EpmpJoinConfCB,       EpmpLeaveConfCB, EpmpStartRingCB,       EpmpStopRingCB,
    EpmpStartAlertCB,   EpmpStopAlertCB,      EpmpEndpointStatusCB, EpmpAppMsgCB, EpmpEndpointChangedCB,
    EpmpAppEventCB,     EpmpStatusChangedCB,
};

// ---- start and stop on the EPMP thread ----

// One web-proxy lookup with the configured proxy as the fallback; true with
// host and port when a web proxy is to be used.
bool EpmpClientFindWebProxy(StartRequest *request, const ZelString *destination, ZelUint32 flags, ZelString *host,
                            ZelUint16 *port)
{
    AppWpadRequest wpad;
    AppWpadRequestSet(&wpad, ZelStringCStr(destination), ZelStringCStr(&request->scriptUrl), flags);
    AppWpadResult result;
    memset(&result, 0, sizeof result);
    snprintf(result.host, sizeof result.host, "%s", ZelStringCStr(&request->webProxyAddress));
    snprintf(result.port, sizeof result.port, "%u", (unsigned)request->webProxyPort);
    *port = 0;
    if (!AppWpadGetWebProxy(&wpad, &result, 1))
    {
        WP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClientStart:AppWpadGetWebProxy() returned error!");
        return false;
    }
    if (result.kind != APP_WPAD_KIND_PROXY)
        return false;
    // The port comes back as text: "8080" gives 8080, while text without a number, 0 or a value
    // above 65535 means no web proxy, as does an empty host. Without a configured proxy the result
    // went in with an empty host and port "0", so a lookup that leaves it alone ends here.
    unsigned long value = strtoul(result.port, NULL, 10);
    if (value == 0 || value > 65535 || result.host[0] == '\0' || ZelStringAssignCStr(host, result.host) == NULL)
        return false;
    *port = (ZelUint16)value;
    return true;
}

struct Route
{
    // Has to be tested before the host and port are read, since those may hold the result of a
    // lookup the chosen path does not use.
    bool useWebProxy;
    ZelInt32 proxyKind;  // 0: the manager itself
    ZelString webProxyHost;
    ZelUint16 webProxyPort;
};

// Chooses the path from preferredPath and the lookups; false for a bad path.
bool ChoosePath(StartRequest *request, Route *route)
{
    // With a web proxy found for the manager, path 1 uses the given media or reverse proxy, or the
    // web proxy alone when none is given, and path 2 goes direct. With none found, path 1 goes
    // direct and path 2 uses the given proxy. Path 3 goes to the given proxy without the web proxy
    // found for it. A forced proxy leaves only the choice between with and without a web proxy.
    ZelInt32 path = request->preferredPath;
    ZelInt32 proxyKind = request->proxyKind;
    // Any kind but 1 selects the reverse proxy's address, also kind 0; each use below therefore
    // tests the kind as well.
    const ZelString *proxyAddress = proxyKind == 1 ? &request->mediaProxyAddress : &request->reverseProxyAddress;
    bool forced = request->forceProxy && proxyKind != 0 && HasText(proxyAddress);
    if (path < 1 || path > 3)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "Bad preferredPath: %i", (int)path);
        return false;
    }
    // Each call may overwrite the route's host and port, so after two lookups they hold the result
    // of the later successful one.
    auto lookUp = [&](const ZelString *destination, ZelUint32 flags) {
        return flags != 0 && EpmpClientFindWebProxy(request, destination, flags, &route->webProxyHost,
                                                    &route->webProxyPort);
    };
    // Takes two rounds at most: paths 2 and 3 may fall back to path 1, and path 1 ends in a break
    // in every branch.
    for (;;)
    {
        route->useWebProxy = false;
        route->proxyKind = proxyKind;
        if (forced)
        {
            AC_LOG(ZEL_LOG_LEVEL_INFO, "Connection state: %i, force proxy", (int)path);
            if (path == 3)
            {
                AC_LOG(ZEL_LOG_LEVEL_INFO, "state 3 is not used for force proxy - back to step 1");
                path = 1;
            }
            bool found = lookUp(proxyAddress, request->proxyFlags);
            if (found)
                AC_LOG(ZEL_LOG_LEVEL_INFO, "WP used for SP: %s", ZelStringCStr(&route->webProxyHost));
            // Path 1 goes through the web proxy when there is one, and path 2 goes to the forced
            // proxy directly although one was found. With none found, both would be the same
            // route, so path 2 starts over as path 1.
            if (path == 1)
                route->useWebProxy = found;
            else if (!found)
            {
                AC_LOG(ZEL_LOG_LEVEL_INFO, "No WP, falling back to beginning");
                path = 1;
                continue;
            }
            break;
        }
        AC_LOG(ZEL_LOG_LEVEL_INFO, "Connection state: %i", (int)path);
        if (path == 3)
        {
            // useWebProxy stays false although the lookup succeeded: this path tries the proxy
            // directly where a web proxy would normally be used.
            if (proxyKind != 0 && HasText(proxyAddress) && lookUp(proxyAddress, request->proxyFlags))
            {
                AC_LOG(ZEL_LOG_LEVEL_INFO, "WP required but not used for SP: %s",
                       ZelStringCStr(&route->webProxyHost));
                break;
            }
            AC_LOG(ZEL_LOG_LEVEL_INFO, "Third attempt falling back to beginning");
            path = 1;
            continue;
        }
        bool found = lookUp(&request->destUrl, request->smFlags);
        if (found)
            AC_LOG(ZEL_LOG_LEVEL_INFO, "WP used for server: %s", ZelStringCStr(&route->webProxyHost));
        // Example with a reverse proxy given: if the manager's lookup finds a web proxy, path 1
        // enters here and takes the reverse proxy, while path 2 skips this block and goes direct.
        if ((found && path == 1) || (!found && path == 2))
        {
            if (proxyKind == 0 || !HasText(proxyAddress))
            {
                if (path == 1)
                {
                    // No media or reverse proxy is given, so the web proxy just found for the
                    // manager carries the connection; the route still holds its host and port.
                    route->proxyKind = 0;
                    route->useWebProxy = true;
                    break;
                }
                AC_LOG(ZEL_LOG_LEVEL_INFO, "No SP, falling back to beginning");
                path = 1;
                continue;
            }
            bool forProxy = lookUp(proxyAddress, request->proxyFlags);
            if (forProxy)
                AC_LOG(ZEL_LOG_LEVEL_INFO, "WP used for SP: %s", ZelStringCStr(&route->webProxyHost));
            // The lookup for the proxy's own address decides here, not the one for the manager: a
            // web proxy may be needed for one and not for the other.
            route->useWebProxy = forProxy;
            break;
        }
        // Straight to the manager: path 1 without a web proxy, or path 2 in spite of one.
        route->proxyKind = 0;
        break;
    }
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Trying SP: %i, UseWP: %i", (int)route->proxyKind, route->useWebProxy ? 1 : 0);
    return true;
}

// "user:***" for the records, or "" without credentials.
std::string MaskedCredentials(const StartRequest *request)
{
    if (!HasText(&request->webProxyCredentials))
        return "";
    // Credentials made of a password alone give ":***".
    return std::string(ZelStringCStr(&request->webProxyUser)) + ":***";
}

void SetConnectionType(AppEpmpClient *client, ZelUint32 type)
{
    ZelMutexLock(&client->mutex);
    client->connectionType = type;
    ZelMutexUnlock(&client->mutex);
}

// Fills the proxy record for the route and logs the path; the connection type.
ZelUint32 FillProxyInfo(StartRequest *request, Route *route, ZelCsProxyInfo *info)
{
    ZelUint32 type = APP_EPMP_CONNECTION_DIRECT;
    if (route->useWebProxy)
    {
        // The chosen host replaces the configured one in the request too, because the records
        // below print the address from there.
        ZelStringAssign(&request->webProxyAddress, &route->webProxyHost);
        ZelStringAssign(&info->webProxyAddress, &request->webProxyAddress);
        info->webProxyPort = route->webProxyPort;
        // Follows the chosen port alone: 443 turns TLS to the web proxy on, 8080 leaves it off.
        info->webProxyUseTls = route->webProxyPort == 443;
        ZelStringAssign(&info->webProxyCredentials, &request->webProxyCredentials);
        type = APP_EPMP_CONNECTION_WEB_PROXY;
    }
    bool proxied = false;
    // Kind and address are both needed; without them proxied stays false and the connection counts
    // as direct or as web proxy only.
    if (route->proxyKind == 1 && HasText(&request->mediaProxyAddress))
    {
        ZelStringAssign(&info->mediaProxyAddress, &request->mediaProxyAddress);
        info->mediaProxyPort = request->mediaProxyPort;
        info->mediaProxyUseTls = request->mediaProxyUseTls;
        proxied = true;
    }
    else if (route->proxyKind == 2 && HasText(&request->reverseProxyAddress))
    {
        ZelStringAssign(&info->reverseProxyAddress, &request->reverseProxyAddress);
        info->reverseProxyPort = request->reverseProxyPort;
        info->reverseProxyUseTls = request->reverseProxyUseTls;
        proxied = true;
    }
    // For example, a reverse proxy behind a web proxy gives WEB_PROXY_TO_PROXY and a reverse proxy
    // alone gives PROXY. Without either proxy the type stays WEB_PROXY or DIRECT as set above.
    if (proxied)
        type = route->useWebProxy ? APP_EPMP_CONNECTION_WEB_PROXY_TO_PROXY : APP_EPMP_CONNECTION_PROXY;
    const char *wp = ZelStringCStr(&request->webProxyAddress);
    if (route->useWebProxy)
    {
        if (route->proxyKind == 1 && proxied)
            AC_LOG(ZEL_LOG_LEVEL_INFO,
                   "Connecting to SM through Web proxy %s:%d and SarvoProxy %s:%d. TLS for WebProxy = %d and "
                   "SarvoProxy = %d",
                   wp, (int)info->webProxyPort, ZelStringCStr(&info->mediaProxyAddress), (int)info->mediaProxyPort,
                   (int)info->webProxyUseTls, (int)info->mediaProxyUseTls);
        else if (route->proxyKind == 2 && proxied)
            AC_LOG(ZEL_LOG_LEVEL_INFO,
                   "Connecting to SM through Web proxy %s:%d and ReverseProxy %s:%d. TLS for WebProxy = %d and "
                   "ReverseProxy = %d",
                   wp, (int)info->webProxyPort, ZelStringCStr(&info->reverseProxyAddress),
                   (int)info->reverseProxyPort, (int)info->webProxyUseTls, (int)info->reverseProxyUseTls);
        else
            AC_LOG(ZEL_LOG_LEVEL_INFO, "Connecting to SM using WebProxy %s:%d. TLS for WebProxy = %d", wp,
                   (int)info->webProxyPort, (int)info->webProxyUseTls);
        // The credentials' password never reaches a record.
        WP_LOG(ZEL_LOG_LEVEL_DEBUG, "Connecting to SM through Web proxy using webproxy auth %s",
               MaskedCredentials(request).c_str());
    }
    else if (route->proxyKind == 1 && proxied)
        AC_LOG(ZEL_LOG_LEVEL_INFO, "Connecting to SM using SarvoProxy %s:%d. TLS for SarvoProxy = %d",
               ZelStringCStr(&info->mediaProxyAddress), (int)info->mediaProxyPort, (int)info->mediaProxyUseTls);
    else if (route->proxyKind == 2 && proxied)
        AC_LOG(ZEL_LOG_LEVEL_INFO, "Connecting to SM using ReverseProxy %s:%d. TLS for ReverseProxy = %d",
               ZelStringCStr(&info->reverseProxyAddress), (int)info->reverseProxyPort,
               (int)info->reverseProxyUseTls);
    else
        AC_LOG(ZEL_LOG_LEVEL_INFO, "Connecting to SM using direct path");
    return type;
}

// A request holds empty strings for what was not given; the endpoint client is passed null for
// those.
const ZelString *OrNull(const ZelString *s)
{
    return HasText(s) ? s : NULL;
}

void EpmpClientStart(AppEpmpClient *client, StartRequest *request)
{
    AC_LOG(ZEL_LOG_LEVEL_INFO, "EPMP Client Start event");
    ZelMutexLock(&client->mutex);
    // A start while an endpoint client exists does nothing. AppEpmpClientStart returned true for
    // it all the same, since it only queues.
    bool exists = client->epClient != NULL;
    ZelMutexUnlock(&client->mutex);
    if (exists)
        return;
    UpdateState(client, APP_EPMP_STATE_CONNECTING);
    if (HasText(&request->smId))
        AC_LOG(ZEL_LOG_LEVEL_INFO, "Connecting to SarvoManager %s with SM ID %s", ZelStringCStr(&request->smAddress),
               ZelStringCStr(&request->smId));
    else
        AC_LOG(ZEL_LOG_LEVEL_INFO, "Connecting to SarvoManager %s with a null SM ID (2.0.4 SM)",
               ZelStringCStr(&request->smAddress));
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Using endpoint ID: %s", ZelStringCStr(&client->endpointId));
    SetConnectionType(client, APP_EPMP_CONNECTION_DIRECT);

    Route route;
    route.useWebProxy = false;
    route.proxyKind = 0;
    route.webProxyPort = 0;
    // Constructed before ChoosePath, which assigns into it, and destructed on both ways out of the
    // choice.
    ZelStringConstructDefault(&route.webProxyHost, client->allocator);
    bool chosen = ChoosePath(request, &route);
    if (!chosen)
    {
        ZelStringDestruct(&route.webProxyHost);
        SetConnectionType(client, APP_EPMP_CONNECTION_NONE);
        UpdateState(client, APP_EPMP_STATE_IDLE);
        return;
    }
    ZelCsProxyInfo info;
    ZelCsProxyInfoConstruct(&info, client->allocator);
    SetConnectionType(client, FillProxyInfo(request, &route, &info));
    // The proxy record has its own copy of the host by now.
    ZelStringDestruct(&route.webProxyHost);

    ZelCsEpClient *ep = static_cast<ZelCsEpClient *>(ZelAllocatorAllocate(client->allocator, sizeof(ZelCsEpClient)));
    if (ep == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() returned error!");
        ZelCsProxyInfoDestruct(&info);
        SetConnectionType(client, APP_EPMP_CONNECTION_NONE);
        UpdateState(client, APP_EPMP_STATE_IDLE);
        return;
    }
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Calling ZelCsEpClientConstruct()");
    ZelCsEpmpSetCompatibilityMode(request->compatibilityMode);
    AC_LOG(ZEL_LOG_LEVEL_DEBUG, "... Tls debug: sarvoProxyUseTls:%d", (int)info.mediaProxyUseTls);
    // A CA list in the start parameters selects the secured address change. Whether the list
    // itself is handed over is a separate choice, passCaList.
    bool tls = HasText(&request->caList);
    // Held from the construction until the endpoint client is started or gone, so
    // AppEpmpClientGetParticipantId cannot call into one that is half built or being destructed.
    ZelMutexLock(&Extra(client)->lifeMutex);
    bool ok = ZelCsEpClientConstruct(ep, &request->sysVersion, &client->endpointId, NULL,
                                     OrNull(&request->locationTag), OrNull(&request->externalAddress), NULL,
                                     request->heartbeatTimeout, &info, request->precedence, tls ? ZEL_TRUE : ZEL_FALSE,
                                     &kCallbacks, client) != NULL;
    const char *failure = "EP Client could not be started - ZelCsEpClientConstruct failed";
    bool constructed = ok;
    if (ok)
    {
        ZelMutexLock(&client->mutex);
        // Stored before the address change and the start, because the callbacks compare their
        // handle with it in IsCurrent and would turn away events from a client not stored yet.
        client->epClient = ep;
        ZelMutexUnlock(&client->mutex);
        if (tls)
        {
            // The manager's certificate is checked unless the caller opted
            // out explicitly; without a CA list the system's trusted
            // certificates serve, whatever proxy carries the connection.
            ep->epmpClient.verifyManager = request->skipSmCertificateCheck ? 0 : 1;
            if (request->skipSmCertificateCheck)
                AC_LOG(ZEL_LOG_LEVEL_WARNING,
                       "SarvoManager certificate check switched off by the start parameters (skipSmCertificateCheck)");
            ok = ZelCsEpClientChangeSmAddressSecure(ep, OrNull(&request->smId), &request->smAddress,
                                                    request->passCaList ? &request->caList : NULL, NULL, NULL, NULL);
            failure = "Could not set secured SarvoManager address";
        }
        else
        {
            ok = ZelCsEpClientChangeSmAddress(ep, OrNull(&request->smId), &request->smAddress);
            failure = "Could not set SarvoManager address";
        }
        if (ok)
        {
            ZelMutexLock(&client->mutex);
            // Set before the start, so that EpmpStartUpdatesCB measures from this connection and
            // not from an earlier one.
            client->startWallClock = ZelTimeGetCurrentWallClockTime();
            ZelMutexUnlock(&client->mutex);
            ZelCsEpClientStart(ep);
        }
    }
    if (!ok)
    {
        AC_LOG(ZEL_LOG_LEVEL_WARNING, "%s", failure);
        // The endpoint client is destructed only if its construction succeeded; its memory is
        // freed in either case.
        if (constructed)
        {
            ZelCsEpClientDestruct(ep);
            ZelMutexLock(&client->mutex);
            client->epClient = NULL;
            ZelMutexUnlock(&client->mutex);
        }
        ZelAllocatorDeallocate(client->allocator, ep, sizeof *ep);
    }
    ZelMutexUnlock(&Extra(client)->lifeMutex);
    ZelCsProxyInfoDestruct(&info);
    if (!ok)
    {
        SetConnectionType(client, APP_EPMP_CONNECTION_NONE);
        UpdateState(client, APP_EPMP_STATE_IDLE);
        // Holds back the FAILED event for a second and the EPMP thread with it, so events queued
        // meanwhile wait too. lifeMutex is already released, so the getters are not blocked.
        ZelThreadSleep(ZEL_TIME_NS_PER_SEC);
        SendEvent(client, APP_EPMP_EVENT_FAILED, NULL, 0);
    }
}

// How long a stop waits for answers the application still owes the manager.
const ZelTime kOwedAnswerWait = 500 * kMs;

// The application answers the manager's requests through the queue, so an
// answer to the request that ends the sign-in (UnbindUser) reaches the queue
// with the stop or just after it. Before the Exit, the client sends the
// application messages at the head of the queue and, while it has accepted
// more messages from the manager than it sent, waits for more: until another
// kind of event is next, nothing is owed, or kOwedAnswerWait passed on the
// engine's clock.
void SendOwedAppMessages(AppEpmpClient *client)
{
    ClientExtra *extra = Extra(client);
    // One deadline for the whole wait: several late answers share the 500 ms instead of getting
    // 500 ms each.
    const ZelTime deadline = ZelOsClockNow() + kOwedAnswerWait;
    for (;;)
    {
        void *item = NULL;
        // Peeks first because a start, stop or destroy at the head has to stay for EpmpThread. The
        // EPMP thread is the only one popping while it runs, so the item popped below is the one
        // seen here.
        if (ZelQueuePeek(&client->queue, &item))
        {
            QueueEvent *event = static_cast<QueueEvent *>(item);
            if (event->type != kEventSendAppMsg || ZelQueueTryPop(&client->queue, &item) != ZEL_QUEUE_OK)
                return;
            EpmpSendAppMsg(client, event->data, event->size);
            FreeEvent(client, event);
            continue;
        }
        // A signed difference of the two counters: 5 received and 3 sent leave 2 owed, while an
        // application that also sends messages of its own gets a negative number, which means
        // nothing is owed. It stays right when the unsigned counters wrap.
        const ZelInt32 owed = static_cast<ZelInt32>(extra->appReceived.load() - extra->appSent.load());
        if (owed <= 0)
            return;
        // The semaphore also counts messages handled long ago, so this can return at once with the
        // queue still empty; the loop then simply looks again until those counts are used up or
        // the deadline passes.
        if (!ZelOsSemaphoreWaitUntil(&extra->appQueued, deadline))
        {
            AC_LOG(ZEL_LOG_LEVEL_WARNING, "Stopping without %d application answer(s) to SarvoManager", (int)owed);
            return;
        }
    }
}

// Runs on the EPMP thread for a stop and for a destroy, and returns at once when there is no
// endpoint client.
void EpmpClientStop(AppEpmpClient *client)
{
    AC_LOG(ZEL_LOG_LEVEL_INFO, "EPMP Client Stop event");
    ZelMutexLock(&client->mutex);
    ZelCsEpClient *ep = client->epClient;
    ZelInt32 state = client->state;
    ZelMutexUnlock(&client->mutex);
    if (ep == NULL)
        return;
    // Only a registered client sends an Exit. One that is still connecting skips this but goes
    // through the wait below as well.
    if (InRegistered(state))
    {
        // Has to come before the state change: EpmpSendAppMsg drops every message once the state
        // has left 2 and 3.
        SendOwedAppMessages(client);
        // Raises UNREGISTERED before the Exit is sent. Set after ZelCsEpClientExit, it could
        // overwrite the idle state of a quick ExitAcked, and the wait below would run its full
        // length.
        UpdateState(client, APP_EPMP_STATE_EXITING);
        AC_LOG(ZEL_LOG_LEVEL_INFO, "Calling ZelCsEpClientExit()");
        ZelCsEpClientExit(ep);
    }
    // Ten steps of 25 ms make the 250-ms limit; a client that is already idle does not wait.
    // lifeMutex is not held yet, so getters keep working during the wait.
    for (int step = 0; step < 10 && GetState(client) != APP_EPMP_STATE_IDLE; step++)
        ZelThreadSleep(25 * kMs);
    ZelMutexLock(&Extra(client)->lifeMutex);
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Calling ZelCsEpClientStop()");
    ZelCsEpClientStop(ep);
    AC_LOG(ZEL_LOG_LEVEL_INFO, "Calling ZelCsEpClientDestruct()");
    ZelCsEpClientDestruct(ep);
    ZelMutexLock(&client->mutex);
    client->epClient = NULL;
    // No answer will come for an update still in flight; left at 1, the flag would postpone every
    // update of the next connection. updatePending is kept, so EpmpStartUpdatesCB sends the state
    // after reconnecting.
    client->endpoint->updateInProgress = 0;
    // Read before the next line overwrites it; it only selects the closing record. An ExitFailed
    // counts as ended too, since it also leads to idle.
    bool exited = client->state == APP_EPMP_STATE_IDLE;
    client->state = APP_EPMP_STATE_IDLE;
    client->connectionType = APP_EPMP_CONNECTION_NONE;
    ZelMutexUnlock(&client->mutex);
    // A new connection owes the manager nothing.
    Extra(client)->appSent.store(Extra(client)->appReceived.load());
    ZelAllocatorDeallocate(client->allocator, ep, sizeof *ep);
    ZelMutexUnlock(&Extra(client)->lifeMutex);
    if (!exited)
        AC_LOG(ZEL_LOG_LEVEL_WARNING, "Terminated EPMP connection without waiting for Exit ack");
    else
        AC_LOG(ZEL_LOG_LEVEL_INFO, "Connection to SarvoManager terminated");
}

// Runs events one at a time in queue order, so a long one, such as a stop's waits or the second
// after a failed start, holds up all that follow.
ZelInt32 EpmpThread(ZelThread *, void *argument)
{
    AppEpmpClient *client = static_cast<AppEpmpClient *>(argument);
    for (;;)
    {
        void *item = NULL;
        ZelQueueStatus status = ZelQueuePop(&client->queue, &item);
        if (status == ZEL_QUEUE_STOPPED)
        {
            // A stopped queue still delivers its remaining items; this one is freed without being
            // run.
            FreeEvent(client, static_cast<QueueEvent *>(item));
            break;
        }
        if (status == ZEL_QUEUE_STOPPED_AND_EMPTY)
            break;
        if (status != ZEL_QUEUE_OK)
        {
            AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueuePop() returned unknown status of %u!", (unsigned)status);
            break;
        }
        QueueEvent *event = static_cast<QueueEvent *>(item);
        bool end = false;
        switch (event->type)
        {
        case kEventStart:
            // Only borrows the request; FreeEvent below releases it with the event.
            EpmpClientStart(client, static_cast<StartRequest *>(event->data));
            break;
        case kEventStop:
            EpmpClientStop(client);
            break;
        case kEventDestroy:
            EpmpClientStop(client);
            end = true;
            break;
        case kEventSendUpdate:
            EpmpSendUpdate(client);
            break;
        case kEventStatusChange:
            EpmpStatusChange(client, static_cast<const EcmpEndpointStateInfo *>(event->data));
            break;
        case kEventSendAppMsg:
            EpmpSendAppMsg(client, event->data, event->size);
            break;
        default:
            AC_LOG(ZEL_LOG_LEVEL_ERROR, "Unknnown event type in EPMP Queue");
            break;
        }
        // Done before the test of end, so that the destroy event is freed as well.
        FreeEvent(client, event);
        if (end)
            break;
    }
    return 0;
}

// ---- endpoint ----

AppEpmpEndpoint *AppEpmpEndpointCreate(AppEpmpClient *client)
{
    AppEpmpEndpoint *endpoint =
        static_cast<AppEpmpEndpoint *>(ZelAllocatorAllocate(client->allocator, sizeof(AppEpmpEndpoint)));
    if (endpoint == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() returned error");
        return NULL;
    }
    memset(endpoint, 0, sizeof *endpoint);
    // Lets the public endpoint functions, which receive only the endpoint, reach the client's
    // queue and allocator.
    endpoint->client = client;
    if (ZelStringConstructDefault(&endpoint->current.conferenceId, client->allocator) == NULL ||
        ZelStringConstructDefault(&endpoint->current.routerId, client->allocator) == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructDefault() returned error");
        ZelStringDestruct(&endpoint->current.conferenceId);
        ZelAllocatorDeallocate(client->allocator, endpoint, sizeof *endpoint);
        return NULL;
    }
    // The timer's user data is the client, which EndpointRetryTimerExpired casts back;
    // client->timerManager therefore has to be set before the endpoint is created.
    if (ZelTimerConstruct(&endpoint->retryTimer, EndpointRetryTimerExpired, client, client->timerManager) == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTimerConstruct() returned error");
        ZelStringDestruct(&endpoint->current.conferenceId);
        ZelStringDestruct(&endpoint->current.routerId);
        ZelAllocatorDeallocate(client->allocator, endpoint, sizeof *endpoint);
        return NULL;
    }
    ZelMutexConstruct(&endpoint->mutex);
    return endpoint;
}

void AppEpmpEndpointDestroy(AppEpmpClient *client, AppEpmpEndpoint *endpoint)
{
    // The timer goes first, because its expiry uses the client and its queue.
    ZelTimerDestruct(&endpoint->retryTimer);
    ZelStringDestruct(&endpoint->current.conferenceId);
    ZelStringDestruct(&endpoint->current.routerId);
    ZelMutexDestruct(&endpoint->mutex);
    ZelAllocatorDeallocate(client->allocator, endpoint, sizeof *endpoint);
}

// True means queued, not sent. The info is pushed with size 0 because FreeEvent recognizes it by
// its type, and it has to be destroyed here when the push fails.
ZelBool QueueStateReport(AppEpmpEndpoint *endpoint, ZelInt32 lastRing, ZelInt32 lastAlert)
{
    if (endpoint == NULL)
        return ZEL_FALSE;
    AppEpmpClient *client = endpoint->client;
    EcmpEndpointStateInfo *info = StateInfoCreate(client->allocator);
    if (info == NULL)
        return ZEL_FALSE;
    info->lastRing = lastRing;
    info->lastAlert = lastAlert;
    if (!PushEventOnEpmpQueue(client, kEventStatusChange, info, 0, false))
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "PushEventOnEpmpQueue() returned error");
        StateInfoDestroy(client->allocator, info);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

bool StartsWithNoCase(const char *text, const char *prefix)
{
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// Null text gives an empty but constructed string, so the release loop can treat all strings
// alike.
bool Construct(ZelString *s, const char *text, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(s, text != NULL ? text : "", allocator) != NULL)
        return true;
    AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructCStr() returned error");
    return false;
}

// "8443" gives 8443; null, "abc", "0" and "70000" give the fallback.
ZelUint16 PortOrDefault(const char *text, ZelUint16 fallback)
{
    unsigned long value = text != NULL ? strtoul(text, NULL, 10) : 0;
    return value == 0 || value > 65535 ? fallback : (ZelUint16)value;
}

}  // namespace

ZelInt32 AppEpmpClientGetLogCategory(void)
{
    return s_category;
}

ZelBool AppEpmpClientModuleInitialize(void)
{
    // The endpoint client's module starts the runtime's log first.
    if (!ZelCsEpClientInitialize())
        return ZEL_FALSE;
    s_category = ZelLogRegisterCategory("AppEpmpClient", "XML-based protocol with SarvoManager");
    return ZEL_TRUE;
}

void AppEpmpClientModuleUninitialize(void)
{
    ZelCsEpClientUninitialize();
}

// Null or empty gives 214, "2.0.4" gives 204, "2.1" and "2.2.3" give 214, and "12.0.1", "2.3" or
// anything unreadable gives 0.
ZelUint32 AppEpmpClientCompatibilityMode(const char *smVersion)
{
    if (smVersion == NULL || smVersion[0] == '\0')
        return 214;
    // The version's first two numbers, read as numbers: "12.0.1" is no 2.0.
    char *end = NULL;
    unsigned long major = strtoul(smVersion, &end, 10);
    // end still at the start means there were no digits. A lone "2" fails here as well, because
    // the dot is required.
    if (end == smVersion || *end != '.')
        return 0;
    const char *minorText = end + 1;
    unsigned long minor = strtoul(minorText, &end, 10);
    // The second number must end at a dot or at the end of the text, so "2.1b" gives 0.
    if (end == minorText || (*end != '.' && *end != '\0'))
        return 0;
    if (major == 2 && minor == 0)
        return 204;
    if (major == 2 && (minor == 1 || minor == 2))
        return 214;
    return 0;
}

void AppEpmpClientStripScheme(const char *address, char *out, ZelUint32 size)
{
    if (out == NULL || size == 0)
        return;
    // Working on a copy allows address and out to be the same buffer. It holds 127 characters
    // including the scheme, so a longer https address leaves at most 119.
    char cut[128];
    snprintf(cut, sizeof cut, "%s", address != NULL ? address : "");
    const char *rest = cut;
    if (StartsWithNoCase(cut, "https://"))
        rest = cut + 8;
    else if (StartsWithNoCase(cut, "http://"))
        rest = cut + 7;
    snprintf(out, size, "%s", rest);
}

// Returns an idle client whose thread already waits for events, or null after undoing every step
// taken. endpointId and appMessageCallback may be null; without the latter, application messages
// are refused.
AppEpmpClient *AppEpmpClientCreate(const char *endpointId, AppEpmpClientEventCallback eventCallback,
                                   AppEpmpClientAppMessageCallback appMessageCallback, void *userData,
                                   ZelSocketTimerLoop *socketTimerLoop, ZelAllocator *allocator)
{
    AC_LOG(ZEL_LOG_LEVEL_INFO, "EPMP client construct with EP ID = %s", endpointId != NULL ? endpointId : "");
    if (eventCallback == NULL || allocator == NULL || socketTimerLoop == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "NULL parameter error!");
        return NULL;
    }
    // One block holds the client and its extra part, so every deallocation has to pass this same
    // sum, the one in AppEpmpClientDestroy included.
    const ZelUint32 size = sizeof(AppEpmpClient) + sizeof(ClientExtra);
    AppEpmpClient *client = static_cast<AppEpmpClient *>(ZelAllocatorAllocate(allocator, size));
    if (client == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate returned NULL");
        return NULL;
    }
    // The zeros stand for the idle state, no endpoint client, no endpoint and both message
    // counters at 0.
    memset(client, 0, size);
    client->allocator = allocator;
    client->timerManager = ZelSocketTimerLoopGetTimerManager(socketTimerLoop);
    client->eventCallback = eventCallback;
    client->appMessageCallback = appMessageCallback;
    client->userData = userData;
    if (ZelMutexConstruct(&client->mutex) == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelMutexConstruct() returned error!");
        ZelAllocatorDeallocate(allocator, client, size);
        return NULL;
    }
    ZelMutexConstruct(&Extra(client)->lifeMutex);
    ZelOsSemaphoreInit(&Extra(client)->appQueued, 0, ZEL_OS_SEMAPHORE_MAX_COUNT);
    if (ZelStringConstructCStr(&client->endpointId, endpointId != NULL ? endpointId : "", allocator) == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructCStr() returned error!");
        ZelMutexDestruct(&Extra(client)->lifeMutex);
        ZelOsSemaphoreDestroy(&Extra(client)->appQueued);
        ZelMutexDestruct(&client->mutex);
        ZelAllocatorDeallocate(allocator, client, size);
        return NULL;
    }
    ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    // Constructed here but started last: EpmpThread pops from the queue and its events use the
    // endpoint, and neither exists yet.
    if (ZelThreadConstruct(&client->thread, "EPMP", priority, 0, EpmpThread, client) == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        ZelStringDestruct(&client->endpointId);
        ZelMutexDestruct(&Extra(client)->lifeMutex);
        ZelOsSemaphoreDestroy(&Extra(client)->appQueued);
        ZelMutexDestruct(&client->mutex);
        ZelAllocatorDeallocate(allocator, client, size);
        return NULL;
    }
    // From here on failures are undone in one place below; queued and client->endpoint tell it
    // what was already built.
    bool queued = ZelQueueConstruct(&client->queue, kQueueCapacity, allocator) != NULL;
    if (!queued)
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueueConstruct() returned error");
    if (queued)
    {
        client->endpoint = AppEpmpEndpointCreate(client);
        if (client->endpoint == NULL)
            AC_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpEndpointCreate() returned error!");
    }
    bool started = client->endpoint != NULL && ZelThreadStart(&client->thread);
    if (client->endpoint != NULL && !started)
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
    if (!started)
    {
        ZelThreadDestruct(&client->thread);
        if (client->endpoint != NULL)
            AppEpmpEndpointDestroy(client, client->endpoint);
        if (queued)
            ZelQueueDestruct(&client->queue);
        ZelStringDestruct(&client->endpointId);
        ZelMutexDestruct(&Extra(client)->lifeMutex);
        ZelOsSemaphoreDestroy(&Extra(client)->appQueued);
        ZelMutexDestruct(&client->mutex);
        ZelAllocatorDeallocate(allocator, client, size);
        return NULL;
    }
    return client;
}

// Runs on the caller's thread and copies what it needs, so params may be released after the
// return. Only smAddress is required. True means the start was queued; its outcome arrives through
// the event callback.
ZelBool AppEpmpClientStart(AppEpmpClient *client, const AppEpmpClientStartParams *params)
{
    if (client == NULL || params == NULL || params->smAddress == NULL || params->smAddress[0] == '\0')
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "NULL parameter error!");
        return ZEL_FALSE;
    }
    ZelAllocator *allocator = client->allocator;
    StartRequest *request = static_cast<StartRequest *>(ZelAllocatorAllocate(allocator, sizeof(StartRequest)));
    if (request == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() returned error");
        return ZEL_FALSE;
    }
    memset(request, 0, sizeof *request);
    if (params->smId != NULL)
        AC_LOG(ZEL_LOG_LEVEL_INFO, "App EPMP Client Start with SM ID = %s", params->smId);
    if (params->locationTag != NULL)
        AC_LOG(ZEL_LOG_LEVEL_INFO, "App EPMP Client Start with location tag = %s", params->locationTag);

    char reverse[128];
    // Only the reverse proxy's address loses its scheme; the other addresses are taken as given.
    AppEpmpClientStripScheme(params->reverseProxyAddress, reverse, sizeof reverse);
    bool hasUser = params->webProxyUser != NULL && params->webProxyUser[0] != '\0';
    bool hasPassword = params->webProxyPassword != NULL && params->webProxyPassword[0] != '\0';
    // The script URL and destination come from the manager's discovery if its flags are not 0,
    // else from the proxy's if its flags are not 0, else they stay empty.
    const AppWpadRequest *discovery = NULL;
    if (params->smProxyDiscovery != NULL && params->smProxyDiscovery->flags != 0)
        discovery = params->smProxyDiscovery;
    else if (params->proxyDiscovery != NULL && params->proxyDiscovery->flags != 0)
        discovery = params->proxyDiscovery;
    const char *sysVersion = params->sysVersion != NULL && params->sysVersion[0] != '\0'
                                 ? params->sysVersion
                                 : ZelStringCStr(ZelCsUtilsGetBuildName());

    // Every string is built, empty when not given, so that one loop
    // releases them whatever step fails.
    int built = 0;
    // One entry for each member of kRequestStrings, in the same order. The null in seventh place
    // stands for the credentials, which the loop builds from two parameters instead.
    const char *texts[] = {params->smAddress,
                           params->smId,
                           params->locationTag,
                           params->mediaProxyAddress,
                           reverse,
                           params->webProxyAddress,
                           NULL,
                           hasUser ? params->webProxyUser : NULL,
                           sysVersion,
                           params->externalAddress,
                           params->caList,
                           discovery != NULL ? discovery->scriptUrl : NULL,
                           discovery != NULL ? discovery->destination : NULL};
    bool ok = true;
    for (; built < (int)(sizeof kRequestStrings / sizeof kRequestStrings[0]); built++)
    {
        ZelString *s = &(request->*kRequestStrings[built]);
        // A user without a password gives "user:", and with neither the string is empty, which
        // MaskedCredentials and the proxy record take as no credentials.
        if (kRequestStrings[built] == &StartRequest::webProxyCredentials)
        {
            ok = (hasUser || hasPassword)
                     ? ZelStringConstructFormatted(s, allocator, "%s:%s", hasUser ? params->webProxyUser : "",
                                                   hasPassword ? params->webProxyPassword : "") != NULL
                     : ZelStringConstructDefault(s, allocator) != NULL;
            if (!ok)
                AC_LOG(ZEL_LOG_LEVEL_ERROR, (hasUser || hasPassword) ? "ZelStringConstructFormatted() returned error!"
                                                                     : "ZelStringConstructDefault() returned error!");
        }
        else
            ok = Construct(s, texts[built], allocator);
        if (!ok)
            break;
    }
    if (!ok)
    {
        // built stopped at the string that failed, so exactly the strings before it are
        // destructed.
        for (int i = 0; i < built; i++)
            ZelStringDestruct(&(request->*kRequestStrings[i]));
        ZelAllocatorDeallocate(allocator, request, sizeof *request);
        return ZEL_FALSE;
    }
    request->mediaProxyPort = PortOrDefault(params->mediaProxyPort, 443);
    request->reverseProxyPort = PortOrDefault(params->reverseProxyPort, 443);
    request->mediaProxyUseTls = params->mediaProxyUseTls;
    request->reverseProxyUseTls = params->reverseProxyUseTls;
    if (params->webProxyAddress != NULL && params->webProxyAddress[0] != '\0')
    {
        // A missing, zero or too large port becomes 443. Without a web-proxy address this block is
        // skipped and the port stays 0, so EpmpClientFindWebProxy has no fallback.
        unsigned long port = params->webProxyPort != NULL ? strtoul(params->webProxyPort, NULL, 10) : 0;
        if (port == 0 || port > 65535)
        {
            request->webProxyPort = 443;
            request->webProxyUseTls = 1;
            AC_LOG(ZEL_LOG_LEVEL_INFO, "Enabled TLS for WebProxy");
        }
        else
        {
            request->webProxyPort = (ZelUint16)port;
            request->webProxyUseTls = port == 443 ? 1 : params->webProxyUseTls;
        }
    }
    // Each lookup keeps its own flags, although both share the script URL picked above.
    request->smFlags = params->smProxyDiscovery != NULL ? params->smProxyDiscovery->flags : 0;
    request->proxyFlags = params->proxyDiscovery != NULL ? params->proxyDiscovery->flags : 0;
    request->proxyKind = params->proxyKind;
    request->preferredPath = params->preferredPath;
    request->passCaList = params->passCaList;
    request->forceProxy = params->forceProxy;
    request->skipSmCertificateCheck = params->skipSmCertificateCheck;
    request->compatibilityMode = AppEpmpClientCompatibilityMode(params->smVersion);
    // 0 counts as not given and becomes 40.
    request->heartbeatTimeout = params->heartbeatTimeout != 0 ? params->heartbeatTimeout : 40;
    request->precedence = params->precedence;
    if (!PushEventOnEpmpQueue(client, kEventStart, request, 0, false))
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "PushEventOnEpmpQueue() returned error");
        ReleaseRequest(client, request);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Only queues the stop and returns before the connection has ended; AppEpmpClientIsIdle tells when
// the client is idle.
ZelBool AppEpmpClientStop(AppEpmpClient *client)
{
    if (client == NULL)
        return ZEL_FALSE;
    if (!PushEventOnEpmpQueue(client, kEventStop, NULL, 0, false))
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "PushEventOnEpmpQueue() returned error");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Blocks until the events queued earlier and the final stop have run. It joins the EPMP thread, so
// it must not be called from an event callback running on that thread.
void AppEpmpClientDestroy(AppEpmpClient *client)
{
    if (client == NULL)
        return;
    if (!PushEventOnEpmpQueue(client, kEventDestroy, NULL, 0, false))
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "PushEventOnEpmpQueue() returned error");
        return;
    }
    ZelThreadJoin(&client->thread);
    // Stopping the queue makes the loop below work: a stopped queue hands out each remaining item
    // with ZEL_QUEUE_STOPPED, the status the loop tests for.
    ZelQueueStop(&client->queue);
    ZelThreadDestruct(&client->thread);
    // Events queued after the destroy never ran; their data is freed here.
    void *item = NULL;
    while (ZelQueueTryPop(&client->queue, &item) == ZEL_QUEUE_STOPPED)
        FreeEvent(client, static_cast<QueueEvent *>(item));
    // Destroyed before the queue, because the endpoint's retry timer pushes events to it.
    AppEpmpEndpointDestroy(client, client->endpoint);
    ZelQueueDestruct(&client->queue);
    ZelStringDestruct(&client->endpointId);
    ZelMutexDestruct(&Extra(client)->lifeMutex);
    ZelOsSemaphoreDestroy(&Extra(client)->appQueued);
    ZelMutexDestruct(&client->mutex);
    ZelAllocatorDeallocate(client->allocator, client, sizeof(AppEpmpClient) + sizeof(ClientExtra));
}

// The endpoint belongs to the client and ends with it; the caller must not use it after
// AppEpmpClientDestroy.
AppEpmpEndpoint *AppEpmpClientGetEndpoint(AppEpmpClient *client)
{
    return client != NULL ? client->endpoint : NULL;
}

ZelUint32 AppEpmpClientGetConnectionType(AppEpmpClient *client)
{
    if (client == NULL)
        return 0;
    ZelMutexLock(&client->mutex);
    ZelUint32 type = client->connectionType;
    ZelMutexUnlock(&client->mutex);
    return type;
}

ZelBool AppEpmpClientIsRegistered(AppEpmpClient *client)
{
    return client != NULL && InRegistered(GetState(client));
}

ZelBool AppEpmpClientIsConnecting(AppEpmpClient *client)
{
    return client != NULL && GetState(client) == APP_EPMP_STATE_CONNECTING;
}

ZelBool AppEpmpClientIsIdle(AppEpmpClient *client)
{
    return client != NULL && GetState(client) == APP_EPMP_STATE_IDLE;
}

ZelString *AppEpmpClientGetParticipantId(AppEpmpClient *client, ZelString *out)
{
    if (client == NULL || out == NULL)
        return NULL;
    // Keeps the endpoint client alive during the call into it. The caller may therefore wait while
    // the EPMP thread builds or ends one, and gets null when there is none.
    ZelMutexLock(&Extra(client)->lifeMutex);
    ZelMutexLock(&client->mutex);
    ZelCsEpClient *ep = client->epClient;
    ZelMutexUnlock(&client->mutex);
    ZelString *result = ep != NULL ? ZelCsEpClientGetParticipantId(ep, out) : NULL;
    ZelMutexUnlock(&Extra(client)->lifeMutex);
    return result;
}

// The answer is stored as lastRing and converted when it is sent: 1 busy, 2 accepted, 3 rejected,
// 4 not answered.
ZelBool AppEpmpEndpointReportAnswer(AppEpmpEndpoint *endpoint, ZelInt32 answer)
{
    return QueueStateReport(endpoint, answer, 0);
}

// Stores lastAlert 1, which ConvertLastAlert sends as canceled, and resets lastRing to 0.
ZelBool AppEpmpEndpointReportCancelCall(AppEpmpEndpoint *endpoint)
{
    return QueueStateReport(endpoint, 0, 1);
}

// With both values 0 and the empty ids of a new state info, this reports an endpoint that is in no
// conference.
ZelBool AppEpmpEndpointReportLeave(AppEpmpEndpoint *endpoint)
{
    return QueueStateReport(endpoint, 0, 0);
}

// Writes the current state directly on the caller's thread and queues nothing; the next update or
// status question from the manager reads it, unless a queued status change replaces it first. A
// null id keeps the stored one.
ZelBool AppEpmpEndpointReportJoin(AppEpmpEndpoint *endpoint, const ZelString *conferenceId, const ZelString *routerId)
{
    if (endpoint == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&endpoint->mutex);
    if (conferenceId != NULL)
        ZelStringAssign(&endpoint->current.conferenceId, conferenceId);
    if (routerId != NULL)
        ZelStringAssign(&endpoint->current.routerId, routerId);
    endpoint->current.ringing = 0;
    endpoint->current.alerting = 0;
    endpoint->current.lastRing = 0;
    endpoint->current.lastAlert = 0;
    ZelMutexUnlock(&endpoint->mutex);
    return ZEL_TRUE;
}

// The bytes are copied, so the caller may release data on return. Null data is accepted with size
// 0. True means queued; EpmpSendAppMsg still drops the message if the client is not registered
// when its turn comes.
ZelBool AppEpmpEndpointSendMessage(AppEpmpEndpoint *endpoint, const void *data, ZelUint32 size)
{
    if (endpoint == NULL || (data == NULL && size > 0))
        return ZEL_FALSE;
    if (!PushEventOnEpmpQueue(endpoint->client, kEventSendAppMsg, const_cast<void *>(data), size, true))
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "PushEventOnEpmpQueue() returned error");
        return ZEL_FALSE;
    }
    // Released after the push, so that SendOwedAppMessages, once woken, finds the message in the
    // queue.
    ZelOsSemaphoreRelease(&Extra(endpoint->client)->appQueued);
    return ZEL_TRUE;
}

namespace {

// The request goes back to the allocator of the endpoint's client, so it has to be closed with an
// endpoint of the client that delivered it. T gives the size to free and must be the type that was
// allocated.
template <typename T>
ZelBool CloseRequest(AppEpmpEndpoint *endpoint, T *request, ZelString *strings[], int count)
{
    if (endpoint == NULL || request == NULL)
    {
        AC_LOG(ZEL_LOG_LEVEL_ERROR, "NULL parameter error!");
        return ZEL_FALSE;
    }
    for (int i = 0; i < count; i++)
        ZelStringDestruct(strings[i]);
    ZelAllocatorDeallocate(endpoint->client->allocator, request, sizeof(T));
    return ZEL_TRUE;
}

}  // namespace

ZelBool AppEpmpEndpointInviteClose(AppEpmpEndpoint *endpoint, AppEpmpEndpointInviteRequest *request)
{
    // Avoids forming a member's address from a null request; CloseRequest refuses null before it
    // looks at the array.
    ZelString *s[] = {request != NULL ? &request->source : NULL};
    return CloseRequest(endpoint, request, s, 1);
}

ZelBool AppEpmpEndpointCancelClose(AppEpmpEndpoint *endpoint, AppEpmpEndpointCancelRequest *request)
{
    // The request owns no strings, so the null array is not read.
    return CloseRequest(endpoint, request, NULL, 0);
}

ZelBool AppEpmpEndpointCallingClose(AppEpmpEndpoint *endpoint, AppEpmpEndpointCallingRequest *request)
{
    ZelString *s[] = {request != NULL ? &request->target : NULL};
    return CloseRequest(endpoint, request, s, 1);
}

ZelBool AppEpmpEndpointRejectClose(AppEpmpEndpoint *endpoint, AppEpmpEndpointRejectRequest *request)
{
    return CloseRequest(endpoint, request, NULL, 0);
}

ZelBool AppEpmpEndpointJoinClose(AppEpmpEndpoint *endpoint, AppEpmpEndpointJoinRequest *request)
{
    if (request == NULL)
        return CloseRequest(endpoint, request, NULL, 0);
    // Has to list every string EpmpJoinConfCB constructed; one left out would leak.
    ZelString *s[] = {&request->conferenceId, &request->routerAddr, &request->routerId, &request->displayName};
    return CloseRequest(endpoint, request, s, 4);
}

ZelBool AppEpmpEndpointLeaveClose(AppEpmpEndpoint *endpoint, AppEpmpEndpointLeaveRequest *request)
{
    return CloseRequest(endpoint, request, NULL, 0);
}

// The string belongs to the request and is valid until AppEpmpEndpointJoinClose; a caller that
// needs it longer copies it.
const ZelString *AppEpmpEndpointJoinRequestGetConferenceId(const AppEpmpEndpointJoinRequest *request)
{
    return request != NULL ? &request->conferenceId : NULL;
}

const ZelString *AppEpmpEndpointJoinRequestGetRouterAddress(const AppEpmpEndpointJoinRequest *request)
{
    return request != NULL ? &request->routerAddr : NULL;
}

const ZelString *AppEpmpEndpointJoinRequestGetRouterId(const AppEpmpEndpointJoinRequest *request)
{
    return request != NULL ? &request->routerId : NULL;
}

// Valid until AppEpmpEndpointInviteClose.
const ZelString *AppEpmpEndpointInviteRequestGetSource(const AppEpmpEndpointInviteRequest *request)
{
    return request != NULL ? &request->source : NULL;
}

// A null request gives 0, which cannot be told from a ring sent with duration 0.
ZelUint32 AppEpmpEndpointInviteRequestGetDuration(const AppEpmpEndpointInviteRequest *request)
{
    return request != NULL ? request->duration : 0;
}

// Valid until AppEpmpEndpointCallingClose.
const ZelString *AppEpmpEndpointCallingRequestGetTarget(const AppEpmpEndpointCallingRequest *request)
{
    return request != NULL ? &request->target : NULL;
}

// 1 system, 2 not answered, 3 rejected, 4 busy; 0 for a reason ConvertRejectReason does not know
// and for a null request.
ZelInt32 AppEpmpEndpointRejectRequestGetReason(const AppEpmpEndpointRejectRequest *request)
{
    return request != NULL ? request->reason : 0;
}
