// The SCXP session: its state machine, the commands it sends and the
// commands and replies it receives.
#include "ZelScxpSession.h"

#include <stdio.h>
#include <string.h>

#include "ZelAssert.h"
#include "ZelScelTranslation.h"
#include "ZelTransportManager.h"
#include "ZelUtils.h"

#define REFRESH_INTERVAL 15u
#define URI_TEXT 512u

#define LOG(level, ...) ZEL_LOG_PRINTF((level), ZelScxpSessionDialogGetLogCategory(), __VA_ARGS__)

static const char *const kStateNames[] = {"idle",         "initiating",        "wait remote accept", "authorizing",
                                          "wait local answer", "wait local accept", "delay accept",  "active",
                                          "terminating",  "terminated"};
static const char *const kUpdateStateNames[] = {"idle", "initiating", "wait local answer", "wait local accept",
                                                "wait remote accept"};
static const char *const kReasonNames[] = {"connection failure", "no response",      "protocol violation",
                                           "unauthorized",       "remote busy",      "remote rejected",
                                           "remote terminated",  "session expired",  "misc local error",
                                           "misc remote error",  "terminate completed"};

const char *ZelScxpSessionStateToCStr(ZelUint32 state)
{
    return state < ZEL_ARRAY_SIZE(kStateNames) ? kStateNames[state] : "unknown";
}

const char *ZelScxpSessionUpdateStateToCStr(ZelUint32 state)
{
    return state < ZEL_ARRAY_SIZE(kUpdateStateNames) ? kUpdateStateNames[state] : "unknown";
}

const char *ZelScxpTerminationReasonToCStr(ZelUint32 reason)
{
    return reason < ZEL_ARRAY_SIZE(kReasonNames) ? kReasonNames[reason] : "unknown";
}

ZelScxpTerminationReason ZelScxpSessionCodeToReason(ZelInt32 code)
{
    switch (code)
    {
    case 403:
        return ZEL_SCXP_REASON_REMOTE_REJECTED;
    case 502:
        return ZEL_SCXP_REASON_REMOTE_TERMINATED;
    case 520:
        return ZEL_SCXP_REASON_REMOTE_BUSY;
    default:
        return code >= 400 && code < 500 ? ZEL_SCXP_REASON_MISC_LOCAL_ERROR : ZEL_SCXP_REASON_MISC_REMOTE_ERROR;
    }
}

ZelInt32 ZelScxpSessionResultToCode(ZelInt32 result)
{
    switch (result)
    {
    case 0:
        return 200;
    case 1:
        return 403;
    case 2:
        return 520;
    case 5:
        return 521;
    case 6:
        return 504;
    default:
        return 500;
    }
}

// Log helpers ------------------------------------------------------------------------

// What the "[%d/%d/%s]" prefix and the peer's URI show, read under the lock.
typedef struct Who
{
    int localId;
    int remoteId;
    const char *direction;
    char uri[URI_TEXT];
} Who;

static void GetWho(ZelScxpSession *s, Who *w)
{
    w->localId = (int)s->dialog.localId;
    w->remoteId = (int)ZelScxpDialogGetRemoteId(&s->dialog);
    ZelMutexLock(&s->lock);
    w->direction = s->incoming ? "incoming" : "outgoing";
    snprintf(w->uri, sizeof w->uri, "%s", ZelStringCStr(&s->remoteUri));
    ZelMutexUnlock(&s->lock);
}

static const char *Uri(ZelScxpSession *s, Who *w)
{
    GetWho(s, w);
    return w->uri;
}

#define WHO(w) (w).localId, (w).remoteId, (w).direction, (w).uri

static ZelAllocator *Allocator(ZelScxpSession *s)
{
    return s->stack->allocator;
}

static ZelScxpSessionHandle Handle(ZelScxpSession *s)
{
    return &s->interface;
}

// The listener, inside the guard; null (and not inside) when there is none
// or the session has been stopped.
static ZelScxpSessionListener *EnterListener(ZelScxpSession *s)
{
    if (!ZelRecursiveGuardEnter(&s->guard))
        return NULL;
    ZelMutexLock(&s->lock);
    ZelScxpSessionListener *l = s->listener;
    ZelMutexUnlock(&s->lock);
    if (l == NULL)
        ZelRecursiveGuardLeave(&s->guard);
    return l;
}

static void LeaveListener(ZelScxpSession *s)
{
    ZelRecursiveGuardLeave(&s->guard);
}

#ifndef NDEBUG
// Update bookkeeping belongs to an active session; the idle update states
// go with cleared flags.
static void CheckInvariants(const ZelScxpSession *s)
{
    ZEL_ASSERT(s->state <= ZEL_SCXP_SESSION_TERMINATED);
    ZEL_ASSERT(s->incomingUpdateActive || s->incomingUpdateState == ZEL_SCXP_UPDATE_IDLE);
    ZEL_ASSERT(!s->terminateDeferred || s->state == ZEL_SCXP_SESSION_TERMINATING ||
               s->state == ZEL_SCXP_SESSION_TERMINATED);
}
#define CHECK(s) CheckInvariants(s)
#else
#define CHECK(s) ((void)0)
#endif

// Termination ------------------------------------------------------------------------

static void ZelScxpSessionDoTerminate(ZelScxpSession *s, ZelScxpTerminationReason reason, ZelBool report)
{
    ZelMutexLock(&s->lock);
    ZelScxpSessionState previous = s->state;
    s->state = ZEL_SCXP_SESSION_TERMINATED;
    CHECK(s);
    ZelMutexUnlock(&s->lock);
    if (previous == ZEL_SCXP_SESSION_TERMINATED)
        return;
    Who w;
    GetWho(s, &w);
    LOG(ZEL_LOG_LEVEL_INFO, "Terminating session [%d/%d/%s] towards %s for the reason %s, %s to SDK [%s]", WHO(w),
        ZelScxpTerminationReasonToCStr(reason), report ? "reporting" : "not reporting",
        previous == ZEL_SCXP_SESSION_TERMINATING ? "terminate completed" : "terminated");
    if (report)
    {
        ZelScxpSessionListener *l = EnterListener(s);
        if (l != NULL)
        {
            if (previous == ZEL_SCXP_SESSION_TERMINATING)
                l->ops->TerminateCompleted(l, Handle(s));
            else
                l->ops->SessionTerminated(l, Handle(s), reason);
            LeaveListener(s);
        }
    }
    ZelScxpDialogStopRefresher(&s->dialog);
    ZelScxpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

static ZelScxpTerminationReason NoReplyReason(ZelBool noPacket)
{
    return noPacket ? ZEL_SCXP_REASON_NO_RESPONSE : ZEL_SCXP_REASON_PROTOCOL_VIOLATION;
}

// Building commands ------------------------------------------------------------------

// The SCEL form of the local capabilities, under the lock.
static ZelBool LocalScel(ZelScxpSession *s, ZelScelCapabilities *out)
{
    return ZelScelCapabilitiesConstructFromGeneric(out, &s->localCapabilities, Allocator(s)) != NULL;
}

static ZelBool SetIdentities(ZelScxpSession *s, ZelVector_ZelProtocolIdentity *list)
{
    ZelVector_ZelProtocolIdentityConstructDefault(list, Allocator(s));
    if (ZelVector_ZelIdentitySize(&s->localIdentities) > 0 &&
        ZelVector_ZelProtocolIdentityAppendFromIdentities(list, &s->localIdentities) == NULL)
    {
        ZelVector_ZelProtocolIdentityDestruct(list);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

typedef enum InitiateKind
{
    INITIATE_INITIAL,
    INITIATE_REINITIATE,
} InitiateKind;

// An initial or re-initiate sessionInitiate body, under the lock.
static ZelBool BuildInitiate(ZelScxpSession *s, InitiateKind kind, const ZelVector_ZelString *conferenceList,
                             ZelScxpCommandBody *body)
{
    ZelAllocator *a = Allocator(s);
    ZelScxpSessionInitiate init;
    if (ZelScxpSessionInitiateConstruct(&init, &s->localDisplayText, a) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    ZelScelCapabilities caps;
    if (LocalScel(s, &caps))
    {
        ok = ZelScxpSessionInitiateSetCapabilities(&init, &caps) != NULL;
        ZelScelCapabilitiesDestruct(&caps);
    }
    else
        ok = ZEL_FALSE;
    if (kind == INITIATE_INITIAL)
    {
        ok = ok && ZelScxpSessionInitiateSetEndpointId(&init, &s->localEndpointId) != NULL;
        ok = ok && ZelScxpSessionInitiateSetTo(&init, &s->remoteUri) != NULL;
        if (ok && conferenceList != NULL)
            ok = ZelScxpSessionInitiateSetConferenceList(&init, conferenceList) != NULL;
        ok = ok && ZelScxpSessionInitiateSetFocusFlag(&init, s->localCapabilities.focus) != NULL;
        ZelVector_ZelProtocolIdentity ids;
        if (ok && SetIdentities(s, &ids))
        {
            ok = ZelScxpSessionInitiateSetIdentity(&init, &ids) != NULL;
            ZelVector_ZelProtocolIdentityDestruct(&ids);
        }
        else
            ok = ZEL_FALSE;
    }
    else if (ok && s->localCapabilities.focus)
        ok = ZelScxpSessionInitiateSetFocusFlag(&init, 1) != NULL;
    ok = ok && ZelScxpCommandBodyConstructSessionInitiate(body, &init, a) != NULL;
    ZelScxpSessionInitiateDestruct(&init);
    return ok;
}

static ZelBool BuildAnswer(ZelScxpSession *s, ZelScxpCommandBody *body)
{
    ZelAllocator *a = Allocator(s);
    ZelScxpSessionAnswer answer;
    if (ZelScxpSessionAnswerConstruct(&answer, &s->localDisplayText, a) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_FALSE;
    ZelScelCapabilities caps;
    if (LocalScel(s, &caps))
    {
        ok = ZelScxpSessionAnswerSetCapabilities(&answer, &caps) != NULL;
        ZelScelCapabilitiesDestruct(&caps);
    }
    if (ok && s->localCapabilities.focus)
        ok = ZelScxpSessionAnswerSetFocusFlag(&answer, 1) != NULL;
    ZelVector_ZelProtocolIdentity ids;
    if (ok && SetIdentities(s, &ids))
    {
        ok = ZelScxpSessionAnswerSetIdentity(&answer, &ids) != NULL;
        ZelVector_ZelProtocolIdentityDestruct(&ids);
    }
    else
        ok = ZEL_FALSE;
    ok = ok && ZelScxpCommandBodyConstructSessionAnswer(body, &answer, a) != NULL;
    ZelScxpSessionAnswerDestruct(&answer);
    return ok;
}

static ZelBool BuildUpdate(ZelScxpSession *s, ZelScxpCommandBody *body)
{
    ZelAllocator *a = Allocator(s);
    ZelScxpSessionUpdate update;
    if (ZelScxpSessionUpdateConstructDefault(&update, a) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_FALSE;
    ZelScelCapabilities caps;
    if (LocalScel(s, &caps))
    {
        ok = ZelScxpSessionUpdateSetCapabilities(&update, &caps) != NULL;
        ZelScelCapabilitiesDestruct(&caps);
    }
    ok = ok && ZelScxpCommandBodyConstructSessionUpdate(body, &update, a) != NULL;
    ZelScxpSessionUpdateDestruct(&update);
    return ok;
}

static ZelBool BuildAccept(ZelScxpSession *s, ZelScxpCommandBody *body)
{
    ZelAllocator *a = Allocator(s);
    ZelScxpSessionAccept accept;
    ZelScxpSessionAcceptConstruct(&accept, a);
    ZelBool ok = ZelScxpSessionAcceptSetEndpointId(&accept, &s->localEndpointId) != NULL &&
                 ZelScxpCommandBodyConstructSessionAccept(body, &accept, a) != NULL;
    ZelScxpSessionAcceptDestruct(&accept);
    return ok;
}

// Sends a body built under the lock and destructs it.
static ZelBool SendBody(ZelScxpSession *s, ZelScxpCommandBody *body, ZelScxpDialogReplyHandler handler,
                        void *userData)
{
    ZelTransaction *t = ZelScxpDialogSendCommand(&s->dialog, body, handler, userData);
    ZelScxpCommandBodyDestruct(body);
    return t != NULL;
}

static void ZelScxpSessionSetRefreshCommand(ZelScxpSession *s);

// Replies to what this side sent ---------------------------------------------------------

static void ZelScxpSessionOnAcceptAck(ZelScxpDialog *d, const ZelScxpReply *reply, ZelTransaction *, ZelBool noPacket,
                                      void *)
{
    ZelScxpSession *s = ZelScxpSessionFromDialog(d);
    Who w;
    ZelScxpTerminationReason reason;
    if (reply != NULL)
    {
        ZelInt32 code = *ZelScxpReplyGetResult(reply);
        if (code == 200)
        {
            LOG(ZEL_LOG_LEVEL_INFO, "Received an accept-ack from %s", Uri(s, &w));
            return;
        }
        LOG(ZEL_LOG_LEVEL_INFO, "Received an accept-nack from %s", Uri(s, &w));
        reason = ZelScxpSessionCodeToReason(code);
    }
    else
        reason = NoReplyReason(noPacket);
    GetWho(s, &w);
    LOG(ZEL_LOG_LEVEL_DEBUG, "Terminating session [%d/%d/%s] towards %s on accept nack", WHO(w));
    ZelScxpSessionDoTerminate(s, reason, ZEL_TRUE);
}

static ZelBool ZelScxpSessionSendAccept(ZelScxpSession *s)
{
    ZelScxpCommandBody body;
    ZelMutexLock(&s->lock);
    ZelBool built = BuildAccept(s, &body);
    ZelMutexUnlock(&s->lock);
    Who w;
    if (built && SendBody(s, &body, ZelScxpSessionOnAcceptAck, NULL))
    {
        LOG(ZEL_LOG_LEVEL_INFO, "Sent an accept to %s", Uri(s, &w));
        return ZEL_TRUE;
    }
    GetWho(s, &w);
    LOG(ZEL_LOG_LEVEL_DEBUG, "Terminating session [%d/%d/%s] towards %s as SendAccept failed", WHO(w));
    ZelScxpSessionDoTerminate(s, ZEL_SCXP_REASON_CONNECTION_FAILURE, ZEL_TRUE);
    return ZEL_TRUE;
}

static void ZelScxpSessionOnAnswerAck(ZelScxpDialog *d, const ZelScxpReply *reply, ZelTransaction *, ZelBool noPacket,
                                      void *)
{
    ZelScxpSession *s = ZelScxpSessionFromDialog(d);
    ZelScxpTerminationReason reason;
    if (reply != NULL)
    {
        ZelInt32 code = *ZelScxpReplyGetResult(reply);
        if (code == 200)
            return;
        ZelMutexLock(&s->lock);
        ZelBool updating = s->incomingUpdateActive;
        ZelMutexUnlock(&s->lock);
        // The answer belonged to a re-initiate still being handled.
        if (updating)
            return;
        reason = ZelScxpSessionCodeToReason(code);
    }
    else
        reason = NoReplyReason(noPacket);
    Who w;
    GetWho(s, &w);
    LOG(ZEL_LOG_LEVEL_DEBUG, "Terminating session [%d/%d/%s] towards %s on answer nack", WHO(w));
    ZelScxpSessionDoTerminate(s, reason, ZEL_TRUE);
}

static void ZelScxpSessionOnUpdateAck(ZelScxpDialog *d, const ZelScxpReply *reply, ZelTransaction *, ZelBool, void *)
{
    ZelScxpSession *s = ZelScxpSessionFromDialog(d);
    Who w;
    if (reply != NULL)
        LOG(ZEL_LOG_LEVEL_INFO, "Received an update-ack from %s", Uri(s, &w));
    ZelMutexLock(&s->lock);
    ZelBool was = s->outgoingUpdateActive;
    s->outgoingUpdateActive = 0;
    s->outgoingUpdateState = ZEL_SCXP_UPDATE_IDLE;
    ZelMutexUnlock(&s->lock);
    // The listener is told after the lock is released: it may call back
    // into the session from another thread.
    if (reply != NULL && was)
    {
        ZelScxpSessionListener *l = EnterListener(s);
        if (l != NULL)
        {
            LOG(ZEL_LOG_LEVEL_INFO, "Calling RemoteUpdated with offer set to FALSE for %s in OnUpdateAck", Uri(s, &w));
            l->ops->RemoteUpdated(l, Handle(s), ZEL_FALSE);
            LeaveListener(s);
        }
    }
}

static void ZelScxpSessionOnReinitiateAck(ZelScxpDialog *d, const ZelScxpReply *reply, ZelTransaction *, ZelBool,
                                          void *)
{
    ZelScxpSession *s = ZelScxpSessionFromDialog(d);
    if (reply != NULL && *ZelScxpReplyGetResult(reply) == 200)
        return;
    ZelMutexLock(&s->lock);
    ZelBool was = s->outgoingUpdateActive;
    if (was)
    {
        s->outgoingUpdateActive = 0;
        s->outgoingUpdateState = ZEL_SCXP_UPDATE_IDLE;
    }
    ZelMutexUnlock(&s->lock);
    if (!was)
        return;
    Who w;
    if (reply != NULL)
        LOG(ZEL_LOG_LEVEL_INFO, "Received an re-initiate-ack from %s", Uri(s, &w));
    else
        LOG(ZEL_LOG_LEVEL_INFO, "No response received for re-initiate from %s", Uri(s, &w));
}

static void ZelScxpSessionOnTerminateAck(ZelScxpDialog *d, const ZelScxpReply *, ZelTransaction *, ZelBool, void *)
{
    ZelScxpSession *s = ZelScxpSessionFromDialog(d);
    ZelMutexLock(&s->lock);
    ZelScxpSessionState previous = s->state;
    s->state = ZEL_SCXP_SESSION_TERMINATED;
    ZelMutexUnlock(&s->lock);
    if (previous != ZEL_SCXP_SESSION_TERMINATING)
        return;
    ZelScxpSessionListener *l = EnterListener(s);
    if (l != NULL)
    {
        l->ops->TerminateCompleted(l, Handle(s));
        LeaveListener(s);
    }
    ZelScxpDialogStopRefresher(&s->dialog);
    ZelScxpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
    Who w;
    GetWho(s, &w);
    LOG(ZEL_LOG_LEVEL_INFO, "Received an terminate-ack for session [%d/%d/%s] from %s", WHO(w));
}

static void ZelScxpSessionOnInitiateAck(ZelScxpDialog *d, const ZelScxpReply *reply, ZelTransaction *, ZelBool noPacket,
                                        void *)
{
    ZelScxpSession *s = ZelScxpSessionFromDialog(d);
    Who w;
    ZelMutexLock(&s->lock);
    ZelBool deferred = s->terminateDeferred && s->state == ZEL_SCXP_SESSION_TERMINATING;
    if (deferred)
        s->terminateDeferred = 0;
    ZelMutexUnlock(&s->lock);
    ZelScxpTerminationReason reason;
    ZelBool report = ZEL_TRUE;
    if (deferred)
    {
        GetWho(s, &w);
        LOG(ZEL_LOG_LEVEL_INFO,
            "Processing a deferred Terminate upon receiving initiate-ack for session [%d/%d/%s] from %s", WHO(w));
        ZelScxpSessionListener *l = EnterListener(s);
        if (l != NULL)
        {
            l->ops->TerminateCompleted(l, Handle(s));
            LeaveListener(s);
        }
        reason = ZEL_SCXP_REASON_CONNECTION_FAILURE;
        report = ZEL_FALSE;
    }
    else if (reply != NULL && *ZelScxpReplyGetResult(reply) == 200)
    {
        const ZelUint32 *remoteId =
            ZelProtocolDialogIdGetRemote(ZelProtocolHeaderInfoGetDialogId(ZelScxpReplyGetHeader(reply)));
        if (remoteId != NULL)
        {
            ZelScxpDialogSetRemoteId(d, *remoteId);
            ZelScxpDialogStartRefresher(d, REFRESH_INTERVAL);
            GetWho(s, &w);
            LOG(ZEL_LOG_LEVEL_INFO, "Received an initiate-ack for session [%d/%d/%s] from %s", WHO(w));
            return;
        }
        reason = ZEL_SCXP_REASON_PROTOCOL_VIOLATION;
    }
    else if (reply != NULL)
    {
        reason = ZelScxpSessionCodeToReason(*ZelScxpReplyGetResult(reply));
        GetWho(s, &w);
        LOG(ZEL_LOG_LEVEL_INFO, "Received an initiate-nack for session [%d/%d/%s] from %s", WHO(w));
    }
    else
        reason = NoReplyReason(noPacket);
    GetWho(s, &w);
    LOG(ZEL_LOG_LEVEL_DEBUG, "Terminating session [%d/%d/%s] towards %s on initiate nack", WHO(w));
    ZelScxpSessionDoTerminate(s, reason, report);
}

// Sending capabilities ------------------------------------------------------------------

// Sends a built body (which it consumes) and logs "Sent <what> to <uri>".
static ZelBool SendLogged(ZelScxpSession *s, ZelScxpCommandBody *body, ZelScxpDialogReplyHandler completion,
                          const char *what, const char *uri)
{
    ZelBool sent = SendBody(s, body, completion, NULL);
    if (sent)
        LOG(ZEL_LOG_LEVEL_INFO, "Sent %s to %s", what, uri);
    return sent;
}

static ZelBool ZelScxpSessionSendInitiate(ZelScxpSession *s, ZelScxpCommandBody *body, const char *uri)
{
    return SendLogged(s, body, ZelScxpSessionOnReinitiateAck, "an initiate", uri);
}

static ZelBool ZelScxpSessionSendAnswer(ZelScxpSession *s, ZelScxpCommandBody *body, const char *uri)
{
    return SendLogged(s, body, ZelScxpSessionOnAnswerAck, "an answer", uri);
}

static ZelBool ZelScxpSessionSendUpdate(ZelScxpSession *s, ZelScxpCommandBody *body, const char *uri)
{
    return SendLogged(s, body, ZelScxpSessionOnUpdateAck, "an update", uri);
}

static ZelBool ZelScxpSessionSendCapabilities_(ZelScxpSession *s)
{
    enum
    {
        SEND_REINITIATE = 1,
        SEND_ANSWER = 2,
        SEND_UPDATE = 4,
        SEND_ACCEPT = 8
    };
    unsigned sends = 0;
    Who w;
    GetWho(s, &w);
    ZelScxpCommandBody reinit, answer, update;
    ZelBool haveReinit = ZEL_FALSE, haveAnswer = ZEL_FALSE, haveUpdate = ZEL_FALSE;
    ZelMutexLock(&s->lock);
    switch (s->state)
    {
    case ZEL_SCXP_SESSION_ACTIVE:
        if (s->incomingUpdateActive && s->incomingUpdateState == ZEL_SCXP_UPDATE_WAIT_LOCAL_ANSWER)
        {
            s->incomingUpdateState = ZEL_SCXP_UPDATE_WAIT_LOCAL_ACCEPT;
            LOG(ZEL_LOG_LEVEL_DEBUG, "Incoming re-initiate pending; Sending an answer to %s", w.uri);
            sends = SEND_ANSWER;
        }
        else if (s->outgoingUpdateActive)
        {
            s->reinitiatePostponed = 1;
            LOG(ZEL_LOG_LEVEL_DEBUG,
                "SetLocalCapabilities called while outgoing update pending;Postponing re-initiate towards %s", w.uri);
        }
        else
        {
            s->outgoingUpdateState = ZEL_SCXP_UPDATE_INITIATING;
            s->outgoingUpdateActive = 1;
            LOG(ZEL_LOG_LEVEL_DEBUG,
                "SetLocalCapabilities called while no outgoing update pending;Starting a new re-initiate to %s",
                w.uri);
            sends = SEND_REINITIATE;
        }
        break;
    case ZEL_SCXP_SESSION_WAIT_REMOTE_ACCEPT:
    case ZEL_SCXP_SESSION_WAIT_LOCAL_ACCEPT:
        s->outgoingUpdateState = ZEL_SCXP_UPDATE_IDLE;
        s->outgoingUpdateActive = 1;
        LOG(ZEL_LOG_LEVEL_DEBUG, "SetLocalCapabilities called while session was being setup;Sending an update to %s",
            w.uri);
        sends = SEND_UPDATE;
        break;
    case ZEL_SCXP_SESSION_AUTHORIZING:
    case ZEL_SCXP_SESSION_WAIT_LOCAL_ANSWER:
        s->state = ZEL_SCXP_SESSION_WAIT_LOCAL_ACCEPT;
        sends = SEND_ANSWER;
        break;
    case ZEL_SCXP_SESSION_DELAY_ACCEPT:
        s->state = ZEL_SCXP_SESSION_ACTIVE;
        sends = SEND_ANSWER | SEND_ACCEPT;
        break;
    default:
        LOG(ZEL_LOG_LEVEL_DEBUG, "SetLocalCapabilities called in an invalid state (%s);No action to %s",
            ZelScxpSessionStateToCStr(s->state), w.uri);
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    if (sends & SEND_REINITIATE)
        haveReinit = BuildInitiate(s, INITIATE_REINITIATE, NULL, &reinit);
    if (sends & SEND_ANSWER)
        haveAnswer = BuildAnswer(s, &answer);
    if (sends & SEND_UPDATE)
        haveUpdate = BuildUpdate(s, &update);
    CHECK(s);
    ZelMutexUnlock(&s->lock);

    ZelBool ok = ZEL_TRUE;
    if (sends & SEND_REINITIATE)
    {
        ok = haveReinit && ZelScxpSessionSendInitiate(s, &reinit, w.uri);
        haveReinit = ZEL_FALSE;
    }
    if (ok && (sends & SEND_ANSWER))
    {
        ok = haveAnswer && ZelScxpSessionSendAnswer(s, &answer, w.uri);
        haveAnswer = ZEL_FALSE;
    }
    if (ok && (sends & SEND_UPDATE))
    {
        ok = haveUpdate && ZelScxpSessionSendUpdate(s, &update, w.uri);
        haveUpdate = ZEL_FALSE;
    }
    if (ok && (sends & SEND_ACCEPT))
        ZelScxpSessionSendAccept(s);
    if (haveReinit)
        ZelScxpCommandBodyDestruct(&reinit);
    if (haveAnswer)
        ZelScxpCommandBodyDestruct(&answer);
    if (haveUpdate)
        ZelScxpCommandBodyDestruct(&update);
    if (!ok)
    {
        ZelMutexLock(&s->lock);
        if (s->outgoingUpdateState == ZEL_SCXP_UPDATE_INITIATING)
            s->outgoingUpdateState = ZEL_SCXP_UPDATE_IDLE;
        s->outgoingUpdateActive = 0;
        ZelMutexUnlock(&s->lock);
    }
    return ZEL_TRUE;
}

// Interface ---------------------------------------------------------------------------

static ZelBool SetLocalCapabilities(ZelScxpSessionHandle h, const ZelSessionCapabilities *capabilities)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    ZelMutexLock(&s->lock);
    ZelBool ok = ZelSessionCapabilitiesAssign(&s->localCapabilities, capabilities) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok && ZelScxpSessionSendCapabilities_(s);
}

static void SetLocalDisplayText(ZelScxpSessionHandle h, const char *text)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    ZelMutexLock(&s->lock);
    ZelStringAssignCStr(&s->localDisplayText, text != NULL ? text : "");
    ZelMutexUnlock(&s->lock);
}

static void SetLocalUri(ZelScxpSessionHandle h, const ZelUri *uri)
{
    ZelScxpDialogSetLocalUri(&ZelScxpSessionFromHandle(h)->dialog, uri);
}

static void SetLocalIdentities(ZelScxpSessionHandle h, const ZelVector_ZelIdentity *identities)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    ZelMutexLock(&s->lock);
    ZelVector_ZelIdentityAssign(&s->localIdentities, identities);
    ZelMutexUnlock(&s->lock);
}

static void SetLocalEndpointId(ZelScxpSessionHandle h, const char *endpointId)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    ZelMutexLock(&s->lock);
    ZelStringAssignCStr(&s->localEndpointId, endpointId != NULL ? endpointId : "");
    ZelMutexUnlock(&s->lock);
}

static ZelBool GetRemoteCapabilities(ZelScxpSessionHandle h, ZelSessionCapabilities *out)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    ZelMutexLock(&s->lock);
    ZelBool ok = s->state != ZEL_SCXP_SESSION_IDLE && s->state != ZEL_SCXP_SESSION_TERMINATED &&
                 ZelSessionCapabilitiesAssign(out, &s->remoteCapabilities) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

static ZelBool GetString(ZelScxpSession *s, const ZelString *field, ZelString *out)
{
    ZelMutexLock(&s->lock);
    ZelBool ok = s->state != ZEL_SCXP_SESSION_IDLE && ZelStringAssign(out, field) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

static ZelBool GetRemoteDisplayText(ZelScxpSessionHandle h, ZelString *out)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    return GetString(s, &s->remoteDisplayText, out);
}

static ZelBool GetRemoteUri(ZelScxpSessionHandle h, ZelString *out)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    return GetString(s, &s->remoteUri, out);
}

static ZelBool GetAddressedUri(ZelScxpSessionHandle h, ZelString *out)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    return GetString(s, &s->addressedUri, out);
}

static ZelBool GetRemoteIdentities(ZelScxpSessionHandle h, ZelVector_ZelIdentity *out)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    ZelMutexLock(&s->lock);
    ZelBool ok = s->state != ZEL_SCXP_SESSION_IDLE && ZelVector_ZelIdentityAssign(out, &s->remoteIdentities) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

static ZelBool GetRemoteEndpointId(ZelScxpSessionHandle h, ZelString *out)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    ZelMutexLock(&s->lock);
    const ZelString *field = ZelStringLength(&s->remoteEndpointId) > 0 ? &s->remoteEndpointId : &s->remoteUri;
    ZelBool ok = s->state != ZEL_SCXP_SESSION_IDLE && ZelStringAssign(out, field) != NULL;
    ZelMutexUnlock(&s->lock);
    return ok;
}

static ZelBool ZelScxpSessionInitiate_(ZelScxpSessionHandle h, const ZelVector_ZelString *conferenceList)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    Who w;
    GetWho(s, &w);
    ZelScxpCommandBody body;
    ZelMutexLock(&s->lock);
    if (s->state != ZEL_SCXP_SESSION_IDLE)
    {
        LOG(ZEL_LOG_LEVEL_DEBUG, "Initiate() called in an invalid state (%s);No action for session [%d/%d/%s] towards %s",
            ZelScxpSessionStateToCStr(s->state), WHO(w));
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    ZelBool built = BuildInitiate(s, INITIATE_INITIAL, conferenceList, &body);
    s->state = ZEL_SCXP_SESSION_INITIATING;
    ZelMutexUnlock(&s->lock);
    if (built && SendBody(s, &body, ZelScxpSessionOnInitiateAck, NULL))
    {
        ZelMutexLock(&s->lock);
        s->incoming = 0;
        ZelMutexUnlock(&s->lock);
        GetWho(s, &w);
        LOG(ZEL_LOG_LEVEL_INFO, "Sending a new initiate for session [%d/%d/%s] to %s", WHO(w));
        return ZEL_TRUE;
    }
    LOG(ZEL_LOG_LEVEL_DEBUG, "Terminating session [%d/%d/%s] towards %s on SendInitiate failed", WHO(w));
    ZelScxpSessionDoTerminate(s, ZEL_SCXP_REASON_NO_RESPONSE, ZEL_FALSE);
    return ZEL_FALSE;
}

static ZelBool Accept(ZelScxpSessionHandle h)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    ZelMutexLock(&s->lock);
    ZelScxpSessionState state = s->state;
    if (state == ZEL_SCXP_SESSION_WAIT_LOCAL_ACCEPT)
        s->state = ZEL_SCXP_SESSION_ACTIVE;
    else if (state == ZEL_SCXP_SESSION_AUTHORIZING)
        s->state = ZEL_SCXP_SESSION_DELAY_ACCEPT;
    ZelMutexUnlock(&s->lock);
    if (state == ZEL_SCXP_SESSION_WAIT_LOCAL_ACCEPT)
        return ZelScxpSessionSendAccept(s);
    return state == ZEL_SCXP_SESSION_AUTHORIZING;
}

static ZelBool Terminate(ZelScxpSessionHandle h)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    Who w;
    GetWho(s, &w);
    ZelMutexLock(&s->lock);
    ZelScxpSessionState state = s->state;
    if (state == ZEL_SCXP_SESSION_IDLE || state == ZEL_SCXP_SESSION_TERMINATING ||
        state == ZEL_SCXP_SESSION_TERMINATED)
    {
        ZelMutexUnlock(&s->lock);
        LOG(ZEL_LOG_LEVEL_DEBUG, "Terminate() called for session [%d/%d/%s] towards %s in invalid state (%s)", WHO(w),
            ZelScxpSessionStateToCStr(state));
        return ZEL_FALSE;
    }
    s->state = ZEL_SCXP_SESSION_TERMINATING;
    if (state == ZEL_SCXP_SESSION_INITIATING)
    {
        // Nothing can be sent before the peer's dialog id is known: the
        // terminate completes when the initiate is answered.
        s->terminateDeferred = 1;
        ZelMutexUnlock(&s->lock);
        LOG(ZEL_LOG_LEVEL_INFO, "Terminate() deferred for session [%d/%d/%s] towards %s", WHO(w));
        return ZEL_TRUE;
    }
    ZelMutexUnlock(&s->lock);
    ZelScxpCommandBody body;
    ZelScxpSessionTerminate term;
    ZelScxpSessionTerminateConstruct(&term, Allocator(s));
    ZelBool built = ZelScxpCommandBodyConstructSessionTerminate(&body, &term, Allocator(s)) != NULL;
    ZelScxpSessionTerminateDestruct(&term);
    if (built && SendBody(s, &body, ZelScxpSessionOnTerminateAck, NULL))
    {
        LOG(ZEL_LOG_LEVEL_INFO, "Sent an terminate for session [%d/%d/%s] to %s", WHO(w));
        return ZEL_TRUE;
    }
    LOG(ZEL_LOG_LEVEL_ERROR, "Failed to send terminate to %s in invalid state (%s)", w.uri,
        ZelScxpSessionStateToCStr(ZEL_SCXP_SESSION_TERMINATING));
    ZelScxpSessionDoTerminate(s, ZEL_SCXP_REASON_TERMINATE_COMPLETED, ZEL_FALSE);
    return ZEL_FALSE;
}

static void Stop(ZelScxpSessionHandle h)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    ZelRecursiveGuardStopAndWait(&s->guard);
    ZelMutexLock(&s->lock);
    ZelScxpSessionState previous = s->state;
    s->state = ZEL_SCXP_SESSION_TERMINATED;
    s->listener = NULL;
    ZelMutexUnlock(&s->lock);
    if (previous == ZEL_SCXP_SESSION_TERMINATED)
        return;
    ZelScxpDialogStopRefresher(&s->dialog);
    ZelScxpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
    Who w;
    LOG(ZEL_LOG_LEVEL_INFO, "Stopped the session towards %s", Uri(s, &w));
}

static ZelBool AcceptUpdate(ZelScxpSessionHandle h, ZelBool accept)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    ZelMutexLock(&s->lock);
    if (!s->incomingUpdateActive || s->incomingUpdateState != ZEL_SCXP_UPDATE_WAIT_LOCAL_ACCEPT)
    {
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    ZelBool postponed = s->reinitiatePostponed;
    s->incomingUpdateState = ZEL_SCXP_UPDATE_IDLE;
    s->incomingUpdateActive = 0;
    s->reinitiatePostponed = 0;
    ZelScxpCommandBody body;
    ZelBool built;
    if (accept)
        built = BuildAccept(s, &body);
    else
    {
        ZelScxpSessionReject reject;
        ZelScxpSessionRejectConstruct(&reject, Allocator(s));
        built = ZelScxpCommandBodyConstructSessionReject(&body, &reject, Allocator(s)) != NULL;
        ZelScxpSessionRejectDestruct(&reject);
    }
    ZelMutexUnlock(&s->lock);
    ZelBool sent = built && SendBody(s, &body, NULL, NULL);
    Who w;
    GetWho(s, &w);
    if (sent)
        LOG(ZEL_LOG_LEVEL_INFO, accept ? "Accepting the re-initiate towards %s" : "Rejecting the re-initiate towards %s",
            w.uri);
    if (postponed)
    {
        LOG(ZEL_LOG_LEVEL_INFO, "Doing the post-poned re-initiate towards %s", w.uri);
        ZelScxpSessionSendCapabilities_(s);
    }
    return sent;
}

static ZelBool ZelScxpSessionShowHideSource(ZelScxpSession *s, ZelUint32 sourceId, const ZelShowParameters *parameters)
{
    ZelAllocator *a = Allocator(s);
    ZelMutexLock(&s->lock);
    if (s->state != ZEL_SCXP_SESSION_ACTIVE)
    {
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    ZelScxpSessionInitiate init;
    ZelBool ok = ZelScxpSessionInitiateConstruct(&init, &s->localDisplayText, a) != NULL;
    ZelMutexUnlock(&s->lock);
    if (!ok)
        return ZEL_FALSE;
    ZelScelReceiveSource source;
    ZelScelReceiveSourceConstruct(&source, sourceId, a);
    if (parameters != NULL)
    {
        ZelProtocolShowParameters xml;
        ZelProtocolShowParametersConstructFromShowParameters(&xml, parameters, a);
        ok = ZelScelReceiveSourceSetParams(&source, &xml) != NULL;
        ZelProtocolShowParametersDestruct(&xml);
    }
    else
        ok = ZelScelReceiveSourceSetEnabled(&source, 0) != NULL;
    ZelVector_ZelScelReceiveSource sources;
    ZelVector_ZelScelReceiveSourceConstructDefault(&sources, a);
    ok = ok && ZelVector_ZelScelReceiveSourcePushBack(&sources, &source);
    ZelScelCapabilities caps;
    ZelScelCapabilitiesConstructDefault(&caps, a);
    ok = ok && ZelScelCapabilitiesSetReceiveSources(&caps, &sources) != NULL;
    ok = ok && ZelScxpSessionInitiateSetCapabilities(&init, &caps) != NULL;
    ZelScxpCommandBody body;
    ok = ok && ZelScxpCommandBodyConstructSessionInitiate(&body, &init, a) != NULL;
    ZelScelCapabilitiesDestruct(&caps);
    ZelVector_ZelScelReceiveSourceDestruct(&sources);
    ZelScelReceiveSourceDestruct(&source);
    ZelScxpSessionInitiateDestruct(&init);
    if (!ok || !SendBody(s, &body, NULL, NULL))
        return ZEL_FALSE;
    Who w;
    LOG(ZEL_LOG_LEVEL_INFO, "Sent a show command to %s", Uri(s, &w));
    return ZEL_TRUE;
}

static ZelBool ShowSource(ZelScxpSessionHandle h, ZelUint32 sourceId, const ZelShowParameters *parameters)
{
    ZelShowParameters empty;
    memset(&empty, 0, sizeof empty);
    return ZelScxpSessionShowHideSource(ZelScxpSessionFromHandle(h), sourceId,
                                        parameters != NULL ? parameters : &empty);
}

static ZelBool HideSource(ZelScxpSessionHandle h, ZelUint32 sourceId)
{
    return ZelScxpSessionShowHideSource(ZelScxpSessionFromHandle(h), sourceId, NULL);
}

typedef struct GenericPending
{
    ZelScxpGenericCommandCallback callback;
    void *userData;
} GenericPending;

static void OnGenericAck(ZelScxpDialog *d, const ZelScxpReply *reply, ZelTransaction *, ZelBool, void *userData)
{
    ZelScxpSession *s = ZelScxpSessionFromDialog(d);
    GenericPending *p = (GenericPending *)userData;
    p->callback(Handle(s), p->userData, reply != NULL && *ZelScxpReplyGetResult(reply) == 200);
    ZelAllocatorDeallocate(Allocator(s), p, sizeof(GenericPending));
}

static ZelBool SendGenericCommandWithCallback(ZelScxpSessionHandle h, const char *protocol, const char *content,
                                              ZelUint32, ZelScxpGenericCommandCallback callback, void *userData)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    ZelMutexLock(&s->lock);
    ZelScxpSessionState state = s->state;
    ZelMutexUnlock(&s->lock);
    if (state == ZEL_SCXP_SESSION_IDLE || state == ZEL_SCXP_SESSION_TERMINATING ||
        state == ZEL_SCXP_SESSION_TERMINATED)
        return ZEL_FALSE;
    ZelAllocator *a = Allocator(s);
    ZelScxpGenericCommand command;
    if (ZelScxpGenericCommandConstructCStr(&command, content, protocol, a) == NULL)
        return ZEL_FALSE;
    ZelScxpCommandBody body;
    ZelBool built = ZelScxpCommandBodyConstructGenericCommand(&body, &command, a) != NULL;
    ZelScxpGenericCommandDestruct(&command);
    if (!built)
        return ZEL_FALSE;
    if (callback == NULL)
        return SendBody(s, &body, NULL, NULL);
    GenericPending *p = (GenericPending *)ZelAllocatorAllocate(a, sizeof(GenericPending));
    if (p == NULL)
    {
        ZelScxpCommandBodyDestruct(&body);
        return ZEL_FALSE;
    }
    p->callback = callback;
    p->userData = userData;
    if (SendBody(s, &body, OnGenericAck, p))
        return ZEL_TRUE;
    ZelAllocatorDeallocate(a, p, sizeof(GenericPending));
    return ZEL_FALSE;
}

static ZelBool SendGenericCommand(ZelScxpSessionHandle h, const char *protocol, const char *content)
{
    return SendGenericCommandWithCallback(h, protocol, content, 0, NULL, NULL);
}

static const ZelScxpSessionInterface kInterface = {
    SetLocalCapabilities, SetLocalDisplayText, SetLocalUri,         SetLocalIdentities,
    SetLocalEndpointId,   GetRemoteCapabilities, GetRemoteDisplayText, GetRemoteUri,
    GetAddressedUri,      GetRemoteIdentities, GetRemoteEndpointId, ZelScxpSessionInitiate_,
    Accept,               Terminate,           Stop,                AcceptUpdate,
    ShowSource,           HideSource,          SendGenericCommand,  SendGenericCommandWithCallback,
};

// Receiving commands ------------------------------------------------------------------

static ZelBool UpdateRemoteCapabilities_(ZelScxpSession *s, const ZelScelCapabilities *scel, ZelBool focusFlag)
{
    ZelSessionCapabilities caps;
    if (ZelSessionCapabilitiesConstructFromScel(&caps, scel, ZelTransportManagerGetDefault(), Allocator(s)) == NULL)
    {
        Who w;
        GetWho(s, &w);
        LOG(ZEL_LOG_LEVEL_ERROR, "SessionCapabilities failed to construct: [%d/%d/%s] from %s", WHO(w));
        return ZEL_FALSE;
    }
    caps.focus = focusFlag ? 1 : 0;
    ZelMutexLock(&s->lock);
    ZelBool ok = ZelSessionCapabilitiesAssign(&s->remoteCapabilities, &caps) != NULL;
    ZelMutexUnlock(&s->lock);
    ZelSessionCapabilitiesDestruct(&caps);
    return ok;
}

static ZelBool FocusOf(const ZelUint8 *flag)
{
    return flag != NULL && *flag ? ZEL_TRUE : ZEL_FALSE;
}

static void ZelScxpSessionProcessInitiate(ZelScxpSession *s, const char *from, const ZelScxpSessionInitiate *init,
                                          ZelScxpReply *reply)
{
    enum Kind
    {
        KIND_NEW,
        KIND_REINITIATE,
        KIND_REFRESH,
        KIND_INVALID
    } kind = KIND_INVALID;
    const ZelScelCapabilities *caps = ZelScxpSessionInitiateGetCapabilities(init);
    ZelMutexLock(&s->lock);
    ZelScxpSessionState state = s->state;
    ZelMutexUnlock(&s->lock);
    if (state == ZEL_SCXP_SESSION_IDLE && caps != NULL)
    {
        kind = KIND_NEW;
        Who w;
        GetWho(s, &w);
        LOG(ZEL_LOG_LEVEL_INFO, "Received a new initiate for session [%d/%d/%s] from %s", WHO(w));
    }
    else if (state == ZEL_SCXP_SESSION_ACTIVE && caps != NULL)
        kind = KIND_REINITIATE;
    else if (caps == NULL && state != ZEL_SCXP_SESSION_IDLE && state != ZEL_SCXP_SESSION_AUTHORIZING &&
             state != ZEL_SCXP_SESSION_TERMINATING && state != ZEL_SCXP_SESSION_TERMINATED)
    {
        kind = KIND_REFRESH;
        LOG(ZEL_LOG_LEVEL_INFO, "Received a refresh initiate from %s", from);
    }
    else
    {
        if (state == ZEL_SCXP_SESSION_TERMINATING)
        {
            LOG(ZEL_LOG_LEVEL_INFO, "Received an initiate from %s while shutting down", from);
            ZelScxpReplySetResult(reply, 502);
        }
        else
        {
            LOG(ZEL_LOG_LEVEL_INFO, "Received an initiate from %s in invalid state (%s)", from,
                ZelScxpSessionStateToCStr(state));
            ZelScxpReplySetResult(reply, 407);
        }
        // A session the peer's command created and could not open leaves
        // the table at once.
        if (state == ZEL_SCXP_SESSION_IDLE)
            ZelScxpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
        return;
    }

    ZelBool show = ZEL_FALSE;
    if (kind == KIND_NEW)
    {
        if (!UpdateRemoteCapabilities_(s, caps, FocusOf(ZelScxpSessionInitiateGetFocusFlag(init))))
        {
            LOG(ZEL_LOG_LEVEL_ERROR, "Received invalid capabilities in initiate from %s", from);
            ZelScxpReplySetResult(reply, 402);
            ZelScxpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
            return;
        }
        ZelMutexLock(&s->lock);
        ZelStringAssign(&s->remoteDisplayText, ZelScxpSessionInitiateGetDisplayText(init));
        ZelStringAssignCStr(&s->remoteUri, from);
        const ZelString *to = ZelScxpSessionInitiateGetTo(init);
        if (to != NULL)
            ZelStringAssign(&s->addressedUri, to);
        ZelVector_ZelIdentityClear(&s->remoteIdentities);
        const ZelVector_ZelProtocolIdentity *ids = ZelScxpSessionInitiateGetIdentity(init);
        if (ids != NULL && ZelVector_ZelProtocolIdentitySize(ids) > 0)
            ZelVector_ZelIdentityAppendFromProtocol(&s->remoteIdentities, ids);
        const ZelString *endpointId = ZelScxpSessionInitiateGetEndpointId(init);
        if (endpointId != NULL)
            ZelStringAssign(&s->remoteEndpointId, endpointId);
        else
            ZelStringAssignCStr(&s->remoteEndpointId, from);
        s->state = ZEL_SCXP_SESSION_AUTHORIZING;
        CHECK(s);
        ZelMutexUnlock(&s->lock);
    }
    else if (kind == KIND_REINITIATE)
    {
        const ZelVector_ZelScelReceiveSource *sources = ZelScelCapabilitiesGetReceiveSources(caps);
        if (sources != NULL)
        {
            show = ZEL_TRUE;
            LOG(ZEL_LOG_LEVEL_DEBUG, "Received a show command from %s", from);
            ZelUint32 n = ZelVector_ZelScelReceiveSourceSize(sources);
            for (ZelUint32 i = 0; i < n; i++)
            {
                const ZelScelReceiveSource *source = ZelVector_ZelScelReceiveSourceAt(sources, i);
                const ZelUint8 *enabled = ZelScelReceiveSourceGetEnabled(source);
                ZelScxpSessionListener *l = EnterListener(s);
                if (l == NULL)
                    continue;
                if (enabled == NULL || *enabled)
                {
                    ZelShowParameters parameters;
                    memset(&parameters, 0, sizeof parameters);
                    const ZelProtocolShowParameters *xml = ZelScelReceiveSourceGetParams(source);
                    if (xml != NULL)
                        ZelShowParametersConstructFromProtocol(&parameters, xml);
                    l->ops->RemoteShowSource(l, Handle(s), source->sourceId, &parameters);
                }
                else
                    l->ops->RemoteHideSource(l, Handle(s), source->sourceId);
                LeaveListener(s);
            }
        }
        else
        {
            ZelMutexLock(&s->lock);
            ZelScxpSessionState now = s->state;
            ZelMutexUnlock(&s->lock);
            if (!UpdateRemoteCapabilities_(s, caps, FocusOf(ZelScxpSessionInitiateGetFocusFlag(init))))
            {
                LOG(ZEL_LOG_LEVEL_ERROR, "Received invalid capabilities in update state (%s) from %s",
                    ZelScxpSessionStateToCStr(now), from);
                ZelScxpReplySetResult(reply, 402);
                return;
            }
            ZelMutexLock(&s->lock);
            if (s->incomingUpdateState != ZEL_SCXP_UPDATE_IDLE || s->incomingUpdateActive)
            {
                LOG(ZEL_LOG_LEVEL_ERROR, "Received an re-initiate in an invalid in update state (%s) from %s",
                    ZelScxpSessionUpdateStateToCStr(s->incomingUpdateState), from);
                ZelScxpReplySetResult(reply, 421);
            }
            else
            {
                s->incomingUpdateState = ZEL_SCXP_UPDATE_WAIT_LOCAL_ANSWER;
                s->incomingUpdateActive = 1;
                LOG(ZEL_LOG_LEVEL_DEBUG, "Received a re-initiate from %s", from);
            }
            CHECK(s);
            ZelMutexUnlock(&s->lock);
        }
    }
    else
    {
        ZelScxpDialogMarkAlive(&s->dialog);
        LOG(ZEL_LOG_LEVEL_INFO, "Received a refresh initiate from %s", from);
    }

    if (*ZelScxpReplyGetResult(reply) != 200 || show || kind == KIND_REFRESH)
        return;
    if (kind == KIND_REINITIATE)
    {
        ZelScxpSessionListener *l = EnterListener(s);
        if (l != NULL)
        {
            LOG(ZEL_LOG_LEVEL_INFO, "Calling RemoteUpdated with offer set to TRUE for %s", from);
            l->ops->RemoteUpdated(l, Handle(s), ZEL_TRUE);
            LeaveListener(s);
        }
        return;
    }

    // A new session goes to its listener.
    ZelScxpSessionListener *listener = NULL;
    ZelInt32 result = 0;
    ZelScxpSignalingStackOfferSession(s->stack, Handle(s), &listener, ZelScxpSessionInitiateGetToCStr(init),
                                      FocusOf(ZelScxpSessionInitiateGetFocusFlag(init)),
                                      ZelScxpSessionInitiateGetConferenceList(init), &result);
    ZelMutexLock(&s->lock);
    s->listener = listener;
    ZelMutexUnlock(&s->lock);
    if (listener == NULL)
    {
        ZelScxpReplySetResult(reply, 400);
        ZelScxpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
        return;
    }
    if (result != 0)
    {
        ZelScxpReplySetResult(reply, ZelScxpSessionResultToCode(result));
        LOG(ZEL_LOG_LEVEL_DEBUG, "Initiated callback returned failure for %s, terminating session", from);
        ZelMutexLock(&s->lock);
        ZelBool remove = s->state == ZEL_SCXP_SESSION_AUTHORIZING || s->state == ZEL_SCXP_SESSION_DELAY_ACCEPT;
        ZelMutexUnlock(&s->lock);
        if (remove)
            ZelScxpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
        return;
    }
    ZelMutexLock(&s->lock);
    ZelBool accept = ZEL_FALSE;
    if (s->state == ZEL_SCXP_SESSION_AUTHORIZING)
        s->state = ZEL_SCXP_SESSION_WAIT_LOCAL_ANSWER;
    else if (s->state == ZEL_SCXP_SESSION_DELAY_ACCEPT)
    {
        s->state = ZEL_SCXP_SESSION_ACTIVE;
        accept = ZEL_TRUE;
    }
    ZelMutexUnlock(&s->lock);
    if (accept)
        ZelScxpSessionSendAccept(s);
    ZelScxpDialogStartRefresher(&s->dialog, REFRESH_INTERVAL);
}

static void ZelScxpSessionProcessAnswer(ZelScxpSession *s, const char *from, const ZelScxpSessionAnswer *answer,
                                        ZelScxpReply *reply)
{
    ZelBool deferred = ZEL_FALSE;
    ZelMutexLock(&s->lock);
    if (s->outgoingUpdateActive)
    {
        if (s->outgoingUpdateState == ZEL_SCXP_UPDATE_INITIATING)
        {
            s->outgoingUpdateState = ZEL_SCXP_UPDATE_WAIT_REMOTE_ACCEPT;
            LOG(ZEL_LOG_LEVEL_INFO, "Received answer for the re-initiate from %s", from);
        }
        else
        {
            LOG(ZEL_LOG_LEVEL_ERROR, "Received answer for the re-initiate in an invalid out update state (%s) from %s",
                ZelScxpSessionUpdateStateToCStr(s->outgoingUpdateState), from);
            ZelScxpReplySetResult(reply, 407);
        }
    }
    else if (s->terminateDeferred && s->state == ZEL_SCXP_SESSION_TERMINATING)
    {
        LOG(ZEL_LOG_LEVEL_INFO, "Processing a deferred Terminate upon receiving an answer from %s", from);
        s->terminateDeferred = 0;
        ZelScxpReplySetResult(reply, 502);
        deferred = ZEL_TRUE;
    }
    else if (s->state == ZEL_SCXP_SESSION_INITIATING)
    {
        s->state = ZEL_SCXP_SESSION_WAIT_REMOTE_ACCEPT;
        LOG(ZEL_LOG_LEVEL_INFO, "Received answer for the initiate from %s", from);
    }
    else
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Received answer for the initiate in an invalid state (%s) from %s",
            ZelScxpSessionStateToCStr(s->state), from);
        ZelScxpReplySetResult(reply, 520);
    }
    CHECK(s);
    ZelMutexUnlock(&s->lock);
    if (deferred)
    {
        ZelScxpSessionListener *l = EnterListener(s);
        if (l != NULL)
        {
            l->ops->TerminateCompleted(l, Handle(s));
            LeaveListener(s);
        }
        Who w;
        GetWho(s, &w);
        LOG(ZEL_LOG_LEVEL_DEBUG, "Processing a deferred terminate for session [%d/%d/%s] towards %s on answer", WHO(w));
        ZelScxpSessionDoTerminate(s, ZEL_SCXP_REASON_CONNECTION_FAILURE, ZEL_FALSE);
        return;
    }
    if (*ZelScxpReplyGetResult(reply) != 200)
        return;
    const ZelScelCapabilities *caps = ZelScxpSessionAnswerGetCapabilities(answer);
    if (caps == NULL || !UpdateRemoteCapabilities_(s, caps, FocusOf(ZelScxpSessionAnswerGetFocusFlag(answer))))
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Received invalid capabilities in answer from %s", from);
        ZelScxpReplySetResult(reply, 402);
        return;
    }
    ZelMutexLock(&s->lock);
    ZelStringAssign(&s->remoteDisplayText, ZelScxpSessionAnswerGetDisplayText(answer));
    ZelVector_ZelIdentityClear(&s->remoteIdentities);
    const ZelVector_ZelProtocolIdentity *ids = ZelScxpSessionAnswerGetIdentity(answer);
    if (ids != NULL && ZelVector_ZelProtocolIdentitySize(ids) > 0)
        ZelVector_ZelIdentityAppendFromProtocol(&s->remoteIdentities, ids);
    ZelMutexUnlock(&s->lock);
    ZelScxpSessionListener *l = EnterListener(s);
    if (l != NULL)
    {
        LOG(ZEL_LOG_LEVEL_INFO, "Calling RemoteUpdated with offer set to FALSE for %s", from);
        l->ops->RemoteUpdated(l, Handle(s), ZEL_FALSE);
        LeaveListener(s);
    }
}

static void ZelScxpSessionProcessAccept(ZelScxpSession *s, const char *from, const ZelScxpSessionAccept *accept,
                                        ZelScxpReply *reply)
{
    ZelBool reinitiate = ZEL_FALSE, postponed = ZEL_FALSE, ok = ZEL_FALSE;
    ZelMutexLock(&s->lock);
    if (!s->outgoingUpdateActive || s->outgoingUpdateState == ZEL_SCXP_UPDATE_IDLE)
    {
        if (s->state == ZEL_SCXP_SESSION_WAIT_REMOTE_ACCEPT)
        {
            s->state = ZEL_SCXP_SESSION_ACTIVE;
            LOG(ZEL_LOG_LEVEL_INFO, "Received accept for the initiate from %s", from);
            ok = ZEL_TRUE;
        }
        else
            LOG(ZEL_LOG_LEVEL_ERROR, "Received accept for the initiate in an invalid state (%s) from %s",
                ZelScxpSessionStateToCStr(s->state), from);
    }
    else if (s->outgoingUpdateState == ZEL_SCXP_UPDATE_WAIT_REMOTE_ACCEPT)
    {
        postponed = s->reinitiatePostponed;
        s->outgoingUpdateState = ZEL_SCXP_UPDATE_IDLE;
        s->outgoingUpdateActive = 0;
        s->reinitiatePostponed = 0;
        LOG(ZEL_LOG_LEVEL_INFO, "Received accept for the re-initiate from %s", from);
        reinitiate = ZEL_TRUE;
        ok = ZEL_TRUE;
    }
    else
        LOG(ZEL_LOG_LEVEL_ERROR, "Received accept for the re-initiate in an invalid out update state (%s) from %s",
            ZelScxpSessionUpdateStateToCStr(s->outgoingUpdateState), from);
    if (ok)
    {
        const ZelString *endpointId = ZelScxpSessionAcceptGetEndpointId(accept);
        if (endpointId != NULL)
            ZelStringAssign(&s->remoteEndpointId, endpointId);
    }
    CHECK(s);
    ZelMutexUnlock(&s->lock);
    if (!ok)
    {
        ZelScxpReplySetResult(reply, 407);
        return;
    }
    ZelScxpSessionListener *l = EnterListener(s);
    if (l != NULL)
    {
        if (reinitiate)
            l->ops->ReinitiateAnswered(l, Handle(s), ZEL_TRUE);
        else
            l->ops->SessionEstablished(l, Handle(s));
        LeaveListener(s);
    }
    if (postponed)
    {
        LOG(ZEL_LOG_LEVEL_DEBUG, "Doing the post-poned re-initiate to %s", from);
        ZelScxpSessionSendCapabilities_(s);
    }
}

static void ZelScxpSessionProcessReject(ZelScxpSession *s, const char *from, ZelScxpReply *reply)
{
    enum
    {
        REJECT_INVALID,
        REJECT_REINITIATE,
        REJECT_INITIATE
    } what = REJECT_INVALID;
    ZelMutexLock(&s->lock);
    if (s->outgoingUpdateActive)
    {
        if (s->outgoingUpdateState == ZEL_SCXP_UPDATE_WAIT_REMOTE_ACCEPT)
        {
            s->outgoingUpdateState = ZEL_SCXP_UPDATE_IDLE;
            s->outgoingUpdateActive = 0;
            what = REJECT_REINITIATE;
            LOG(ZEL_LOG_LEVEL_INFO, "Received reject for the re-initiate from %s", from);
        }
        else
            LOG(ZEL_LOG_LEVEL_ERROR, "Received reject for the re-initiate in an invalid out update state (%s) from %s",
                ZelScxpSessionUpdateStateToCStr(s->outgoingUpdateState), from);
    }
    else if (s->state == ZEL_SCXP_SESSION_WAIT_REMOTE_ACCEPT)
    {
        what = REJECT_INITIATE;
        LOG(ZEL_LOG_LEVEL_INFO, "Received reject for the initiate from %s, Terminating the session", from);
    }
    else
        LOG(ZEL_LOG_LEVEL_ERROR, "Received reject for the initiate in an invalid state (%s) from %s",
            ZelScxpSessionStateToCStr(s->state), from);
    ZelMutexUnlock(&s->lock);
    if (what == REJECT_INVALID)
    {
        ZelScxpReplySetResult(reply, 407);
        return;
    }
    if (what == REJECT_REINITIATE)
    {
        ZelScxpSessionListener *l = EnterListener(s);
        if (l != NULL)
        {
            l->ops->ReinitiateAnswered(l, Handle(s), ZEL_FALSE);
            LeaveListener(s);
        }
        return;
    }
    Who w;
    GetWho(s, &w);
    LOG(ZEL_LOG_LEVEL_DEBUG, "Terminating session [%d/%d/%s] towards %s on session reject", WHO(w));
    ZelScxpSessionDoTerminate(s, ZEL_SCXP_REASON_REMOTE_REJECTED, ZEL_TRUE);
}

static void ZelScxpSessionProcessUpdate(ZelScxpSession *s, const char *from, const ZelScxpSessionUpdate *update,
                                        ZelScxpReply *reply)
{
    ZelMutexLock(&s->lock);
    ZelScxpSessionState state = s->state;
    ZelMutexUnlock(&s->lock);
    if (state != ZEL_SCXP_SESSION_WAIT_REMOTE_ACCEPT && state != ZEL_SCXP_SESSION_AUTHORIZING &&
        state != ZEL_SCXP_SESSION_WAIT_LOCAL_ACCEPT)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Received update in an invalid state (%s) from %s", ZelScxpSessionStateToCStr(state),
            from);
        ZelScxpReplySetResult(reply, 405);
        return;
    }
    // Capabilities that do not convert change nothing and break the
    // protocol.
    const ZelScelCapabilities *caps = ZelScxpSessionUpdateGetCapabilities(update);
    if (caps == NULL || !UpdateRemoteCapabilities_(s, caps, ZEL_FALSE))
    {
        ZelScxpReplySetResult(reply, 402);
        return;
    }
    ZelScxpSessionListener *l = EnterListener(s);
    if (l != NULL)
    {
        LOG(ZEL_LOG_LEVEL_INFO, "Calling RemoteUpdated with offer set to FALSE for %s", from);
        l->ops->RemoteUpdated(l, Handle(s), ZEL_FALSE);
        LeaveListener(s);
    }
}

static void ZelScxpSessionProcessTerminate(ZelScxpSession *s, const char *from, ZelScxpReply *reply)
{
    ZelMutexLock(&s->lock);
    ZelScxpSessionState state = s->state;
    ZelMutexUnlock(&s->lock);
    if (state == ZEL_SCXP_SESSION_TERMINATED)
    {
        ZelScxpReplySetResult(reply, 404);
        return;
    }
    if (state == ZEL_SCXP_SESSION_TERMINATING)
        return;
    Who w;
    GetWho(s, &w);
    LOG(ZEL_LOG_LEVEL_INFO, "Received terminate for session [%d/%d/%s] from %s, Terminating the session", w.localId,
        w.remoteId, w.direction, from);
    ZelScxpSessionDoTerminate(s, ZEL_SCXP_REASON_REMOTE_TERMINATED, ZEL_TRUE);
}

static void ZelScxpSessionProcessGenericCommand(ZelScxpSession *s, const ZelScxpGenericCommand *command)
{
    const char *protocol = ZelScxpGenericCommandGetProtocolCStr(command);
    const char *content = ZelScxpGenericCommandGetContentCStr(command);
    if (protocol != NULL && strcmp(protocol, "CMCP") == 0)
    {
        ZelScxpSignalingStackProcessTunnelPacket_(s->stack, Handle(s), content);
        return;
    }
    ZelScxpSessionListener *l = EnterListener(s);
    if (l != NULL)
    {
        l->ops->GenericCommandReceived(l, Handle(s), protocol != NULL ? protocol : "", content,
                                       (ZelUint32)strlen(content));
        LeaveListener(s);
    }
}

static void ZelScxpSessionProcessCommand(ZelScxpDialog *d, const char *from, const ZelScxpCommand *command,
                                         ZelScxpReply *reply)
{
    ZelScxpSession *s = ZelScxpSessionFromDialog(d);
    ZelScxpDialogMarkAlive(d);
    const ZelScxpCommandBody *body = ZelScxpCommandGetBody(command);
    switch (ZelScxpCommandBodyGetType(body))
    {
    case ZELSCXPCOMMANDBODY_sessionInitiate:
        ZelScxpSessionProcessInitiate(s, from, ZelScxpCommandBodyGetSessionInitiate(body), reply);
        break;
    case ZELSCXPCOMMANDBODY_sessionAnswer:
        ZelScxpSessionProcessAnswer(s, from, ZelScxpCommandBodyGetSessionAnswer(body), reply);
        break;
    case ZELSCXPCOMMANDBODY_sessionAccept:
        ZelScxpSessionProcessAccept(s, from, ZelScxpCommandBodyGetSessionAccept(body), reply);
        break;
    case ZELSCXPCOMMANDBODY_sessionReject:
        ZelScxpSessionProcessReject(s, from, reply);
        break;
    case ZELSCXPCOMMANDBODY_sessionTerminate:
        ZelScxpSessionProcessTerminate(s, from, reply);
        break;
    case ZELSCXPCOMMANDBODY_sessionUpdate:
        ZelScxpSessionProcessUpdate(s, from, ZelScxpCommandBodyGetSessionUpdate(body), reply);
        break;
    case ZELSCXPCOMMANDBODY_genericCommand:
        ZelScxpSessionProcessGenericCommand(s, ZelScxpCommandBodyGetGenericCommand(body));
        break;
    default:
        ZelScxpReplySetResult(reply, 400);
        break;
    }
}

static const ZelScxpDialogHandler kHandler = {ZelScxpSessionProcessCommand};

// Life -------------------------------------------------------------------------------------

static void RefreshFailed(ZelScxpDialog *d, ZelRemoteEntity *)
{
    ZelScxpSession *s = ZelScxpSessionFromDialog(d);
    Who w;
    GetWho(s, &w);
    LOG(ZEL_LOG_LEVEL_WARNING, "Session refresh failed for session [%d/%d/%s] towards %s, Terminating the session",
        WHO(w));
    ZelScxpSessionDoTerminate(s, ZEL_SCXP_REASON_SESSION_EXPIRED, ZEL_TRUE);
}

static void ZelScxpSessionSetRefreshCommand(ZelScxpSession *s)
{
    ZelAllocator *a = Allocator(s);
    ZelScxpSessionInitiate init;
    ZelMutexLock(&s->lock);
    ZelBool ok = ZelScxpSessionInitiateConstruct(&init, &s->localDisplayText, a) != NULL;
    ZelMutexUnlock(&s->lock);
    if (!ok)
        return;
    ZelScxpCommandBody body;
    if (ZelScxpCommandBodyConstructSessionInitiate(&body, &init, a) != NULL)
    {
        ZelScxpDialogSetRefreshCommand(&s->dialog, &body, RefreshFailed);
        ZelScxpCommandBodyDestruct(&body);
    }
    ZelScxpSessionInitiateDestruct(&init);
}

static void DestroySession(ZelRefCounted *header)
{
    ZelScxpSession *s = (ZelScxpSession *)((char *)header - offsetof(ZelScxpSession, refCount));
    ZelAllocator *a = Allocator(s);
    ZelScxpDialogDestruct(&s->dialog);
    ZelStringDestruct(&s->remoteEndpointId);
    ZelStringDestruct(&s->localEndpointId);
    ZelVector_ZelIdentityDestruct(&s->localIdentities);
    ZelVector_ZelIdentityDestruct(&s->remoteIdentities);
    ZelStringDestruct(&s->addressedUri);
    ZelStringDestruct(&s->remoteUri);
    ZelStringDestruct(&s->remoteDisplayText);
    ZelStringDestruct(&s->localDisplayText);
    ZelSessionCapabilitiesDestruct(&s->remoteCapabilities);
    ZelSessionCapabilitiesDestruct(&s->localCapabilities);
    ZelRecursiveGuardDestruct(&s->guard);
    ZelMutexDestruct(&s->lock);
    ZelAllocatorDeallocate(a, s, sizeof(ZelScxpSession));
}

ZelScxpSession *ZelScxpSessionCreate(ZelUint32 localId, const char *remoteUriText, ZelRemoteEntity *remote,
                                     ZelScxpSessionListener *listener, ZelScxpSignalingStack *stack)
{
    ZelAllocator *a = stack->allocator;
    ZelScxpSession *s = (ZelScxpSession *)ZelAllocatorAllocate(a, sizeof(ZelScxpSession));
    if (s == NULL)
        return NULL;
    if (ZelMutexConstruct(&s->lock) == NULL)
        goto failLock;
    ZelRefCountedConstruct(&s->refCount, DestroySession);
    if (ZelRecursiveGuardConstruct(&s->guard, ZEL_TRUE, a) == NULL)
        goto failGuard;
    s->interface = &kInterface;
    s->stack = stack;
    if (ZelScxpDialogConstruct(&s->dialog, localId, &s->refCount, remote, stack, &kHandler) == NULL)
        goto failDialog;
    ZelSessionCapabilitiesConstructDefault(&s->localCapabilities, a);
    ZelSessionCapabilitiesConstructDefault(&s->remoteCapabilities, a);
    ZelStringConstructDefault(&s->localDisplayText, a);
    ZelStringConstructDefault(&s->remoteDisplayText, a);
    ZelStringConstructDefault(&s->addressedUri, a);
    ZelVector_ZelIdentityConstructDefault(&s->remoteIdentities, a);
    ZelVector_ZelIdentityConstructDefault(&s->localIdentities, a);
    ZelStringConstructDefault(&s->localEndpointId, a);
    ZelStringConstructDefault(&s->remoteEndpointId, a);
    if (ZelStringConstructCStr(&s->remoteUri, remoteUriText, a) == NULL)
    {
        // The reference's release undoes the rest.
        ZelStringConstructDefault(&s->remoteUri, a);
        s->listener = NULL;
        ZelScxpDialogRelease(&s->dialog);
        return NULL;
    }
    s->state = ZEL_SCXP_SESSION_IDLE;
    s->incomingUpdateState = ZEL_SCXP_UPDATE_IDLE;
    s->outgoingUpdateState = ZEL_SCXP_UPDATE_IDLE;
    s->incomingUpdateActive = 0;
    s->outgoingUpdateActive = 0;
    s->reinitiatePostponed = 0;
    s->terminateDeferred = 0;
    s->incoming = 1;
    s->listener = listener;
    ZelScxpSessionSetRefreshCommand(s);
    return s;

failDialog:
    ZelRecursiveGuardDestruct(&s->guard);
failGuard:
    ZelMutexDestruct(&s->lock);
failLock:
    ZelAllocatorDeallocate(a, s, sizeof(ZelScxpSession));
    return NULL;
}

void ZelScxpSessionAddReference(ZelScxpSessionHandle h)
{
    ZelScxpDialogAddReference(&ZelScxpSessionFromHandle(h)->dialog);
}

void ZelScxpSessionRelease(ZelScxpSessionHandle h)
{
    ZelScxpDialogRelease(&ZelScxpSessionFromHandle(h)->dialog);
}
