// The subscriber's side of a membership-protocol subscription.
#include "ZelCmcpSubscription.h"

#include "ZelAssert.h"
#include "ZelCmcpSignalingStack.h"

static ZelCmcpSubscription *FromDialog(ZelCmcpDialog *d)
{
    return (ZelCmcpSubscription *)((char *)d - offsetof(ZelCmcpSubscription, dialog));
}

static ZelCmcpSubscription *FromRefCount(ZelRefCounted *r)
{
    return (ZelCmcpSubscription *)((char *)r - offsetof(ZelCmcpSubscription, refCount));
}

static void DestroySubscription(ZelRefCounted *r)
{
    ZelCmcpSubscription *s = FromRefCount(r);
    ZelAllocator *allocator = s->stack->allocator;
    ZelVector_ZelStringDestruct(&s->resources);
    ZelStringDestruct(&s->package);
    ZelCmcpDialogDestruct(&s->dialog);
    ZelMutexDestruct(&s->listenerLock);
    ZelMutexDestruct(&s->lock);
    ZelAllocatorDeallocate(allocator, s, sizeof *s);
}

// The dialog counts on the subscription's own header.
void ZelCmcpSubscriptionAddReference(ZelCmcpSubscriptionHandle h)
{
    ZelCmcpDialogAddReference(&ZelCmcpSubscriptionFromHandle(h)->dialog);
}

void ZelCmcpSubscriptionRelease(ZelCmcpSubscriptionHandle h)
{
    ZelCmcpDialogRelease(&ZelCmcpSubscriptionFromHandle(h)->dialog);
}

ZelCmcpSubscriptionState ZelCmcpSubscriptionGetState(ZelCmcpSubscriptionHandle h)
{
    ZelCmcpSubscription *s = ZelCmcpSubscriptionFromHandle(h);
    ZelMutexLock(&s->lock);
    ZelCmcpSubscriptionState state = s->state;
    ZelMutexUnlock(&s->lock);
    return state;
}

static void RemoveDialog(ZelCmcpSubscription *s)
{
    ZelCmcpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

// Moves to terminated; the first move takes the dialog out of the table.
// The previous state.
static ZelCmcpSubscriptionState End(ZelCmcpSubscription *s)
{
    ZelMutexLock(&s->lock);
    ZelCmcpSubscriptionState was = s->state;
    s->state = ZEL_CMCPSUBSCRIPTIONSTATE_TERMINATED;
    ZelMutexUnlock(&s->lock);
    if (was != ZEL_CMCPSUBSCRIPTIONSTATE_TERMINATED)
        RemoveDialog(s);
    return was;
}

// Listener calls run under listenerLock and only while a listener is set.
static void ReportEnded(ZelCmcpSubscription *s, ZelBool cleanly)
{
    ZelMutexLock(&s->listenerLock);
    if (s->listener != NULL)
        (*s->listener)->Ended(s->listener, &s->handle, cleanly);
    ZelMutexUnlock(&s->listenerLock);
}

static void ReportFailed(ZelCmcpSubscription *s, ZelInt32 code)
{
    ZelMutexLock(&s->listenerLock);
    if (s->listener != NULL)
        (*s->listener)->SubscribeFailed(s->listener, &s->handle, code);
    ZelMutexUnlock(&s->listenerLock);
}

static void ZelCmcpSubscriptionOnUnsubscribeResponse(ZelCmcpDialog *d, const ZelCmcpReply *reply, ZelTransaction *,
                                                     ZelBool)
{
    ZelCmcpSubscription *s = FromDialog(d);
    // Any reply, whatever its code, ends the subscription cleanly.
    if (End(s) == ZEL_CMCPSUBSCRIPTIONSTATE_UNSUBSCRIBING)
        ReportEnded(s, reply != NULL ? ZEL_TRUE : ZEL_FALSE);
}

// Sends the unsubscribe; on failure ends the subscription and gives false.
static ZelBool SendUnsubscribe(ZelCmcpSubscription *s)
{
    ZelAllocator *a = s->stack->allocator;
    ZelCmcpUnsubscribe unsubscribe;
    ZelCmcpCommandBody body;
    ZelBool sent = ZEL_FALSE;
    if (ZelCmcpUnsubscribeConstruct(&unsubscribe, ZelVector_ZelStringBegin(&s->resources),
                                    ZelVector_ZelStringSize(&s->resources), &s->package, a) != NULL)
    {
        if (ZelCmcpCommandBodyConstructUnsubscribe(&body, &unsubscribe, a) != NULL)
        {
            sent = ZelCmcpDialogSendCommand(&s->dialog, &body, ZelCmcpSubscriptionOnUnsubscribeResponse) != NULL;
            ZelCmcpCommandBodyDestruct(&body);
        }
        ZelCmcpUnsubscribeDestruct(&unsubscribe);
    }
    if (sent)
        return ZEL_TRUE;
    End(s);
    return ZEL_FALSE;
}

static ZelInt32 ClassifySubscribeReply(ZelCmcpSubscription *s, const ZelCmcpReply *reply, ZelBool noResponse)
{
    if (reply == NULL)
        return noResponse ? ZEL_CMCP_SUBSCRIBE_NO_RESPONSE : ZEL_CMCP_SUBSCRIBE_UNUSABLE;
    ZelInt32 code = *ZelCmcpReplyGetResult(reply);
    if (code == 200)
    {
        const ZelUint32 *remote =
            ZelProtocolDialogIdGetRemote(ZelProtocolHeaderInfoGetDialogId(ZelCmcpReplyGetHeader(reply)));
        if (remote == NULL)
            return ZEL_CMCP_SUBSCRIBE_UNUSABLE;
        ZelCmcpDialogSetRemoteId(&s->dialog, *remote);
        return 0;
    }
    if (code == 403)
        return ZEL_CMCP_SUBSCRIBE_FORBIDDEN;
    if (code == 470)
        return ZEL_CMCP_SUBSCRIBE_UNKNOWN_PACKAGE;
    if (code == 472)
        return ZEL_CMCP_SUBSCRIBE_UNKNOWN_RESOURCE;
    if (code >= 400 && code < 500)
        return ZEL_CMCP_SUBSCRIBE_OTHER_4XX;
    return ZEL_CMCP_SUBSCRIBE_OTHER;
}

static void ZelCmcpSubscriptionOnSubscribeResponse(ZelCmcpDialog *d, const ZelCmcpReply *reply, ZelTransaction *,
                                                   ZelBool noResponse)
{
    ZelCmcpSubscription *s = FromDialog(d);
    ZelInt32 failure = ClassifySubscribeReply(s, reply, noResponse);
    ZelBool reportFailure = ZEL_FALSE, unsubscribe = ZEL_FALSE, endUnclean = ZEL_FALSE, remove = ZEL_FALSE;
    ZelMutexLock(&s->lock);
    switch (s->state)
    {
    case ZEL_CMCPSUBSCRIPTIONSTATE_SUBSCRIBING:
        if (failure == 0)
            s->state = ZEL_CMCPSUBSCRIPTIONSTATE_SUBSCRIBED;
        else
        {
            s->state = ZEL_CMCPSUBSCRIPTIONSTATE_TERMINATED;
            remove = ZEL_TRUE;
            // A notify being passed on finishes first; the last one reports.
            if (s->notifyCount == 0)
                reportFailure = ZEL_TRUE;
            else
            {
                s->failurePending = ZEL_TRUE;
                s->failureCode = failure;
            }
        }
        break;
    case ZEL_CMCPSUBSCRIPTIONSTATE_UNSUBSCRIBEPENDING:
        if (failure == 0)
        {
            s->state = ZEL_CMCPSUBSCRIPTIONSTATE_UNSUBSCRIBING;
            unsubscribe = ZEL_TRUE;
        }
        else
        {
            s->state = ZEL_CMCPSUBSCRIPTIONSTATE_TERMINATED;
            endUnclean = ZEL_TRUE;
            remove = ZEL_TRUE;
        }
        break;
    default:
        break;
    }
    ZelMutexUnlock(&s->lock);
    if (reportFailure)
        ReportFailed(s, failure);
    if (unsubscribe && !SendUnsubscribe(s))
        endUnclean = ZEL_TRUE;
    if (endUnclean)
        ReportEnded(s, ZEL_FALSE);
    if (remove)
        RemoveDialog(s);
}

static ZelBool ZelCmcpSubscriptionSubscribe(ZelCmcpSubscriptionHandle h)
{
    ZelCmcpSubscription *s = ZelCmcpSubscriptionFromHandle(h);
    ZelMutexLock(&s->lock);
    if (s->state != ZEL_CMCPSUBSCRIPTIONSTATE_IDLE)
    {
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    s->state = ZEL_CMCPSUBSCRIPTIONSTATE_SUBSCRIBING;
    ZelMutexUnlock(&s->lock);
    ZelAllocator *a = s->stack->allocator;
    ZelCmcpSubscribe subscribe;
    ZelCmcpCommandBody body;
    ZelBool sent = ZEL_FALSE;
    if (ZelCmcpSubscribeConstruct(&subscribe, ZelVector_ZelStringBegin(&s->resources),
                                  ZelVector_ZelStringSize(&s->resources), &s->package,
                                  ZEL_CMCP_SUBSCRIPTION_DURATION, a) != NULL)
    {
        if (ZelCmcpCommandBodyConstructSubscribe(&body, &subscribe, a) != NULL)
        {
            sent = ZelCmcpDialogSendCommand(&s->dialog, &body, ZelCmcpSubscriptionOnSubscribeResponse) != NULL;
            ZelCmcpCommandBodyDestruct(&body);
        }
        ZelCmcpSubscribeDestruct(&subscribe);
    }
    if (sent)
        return ZEL_TRUE;
    End(s);
    return ZEL_FALSE;
}

static ZelBool ZelCmcpSubscriptionUnsubscribe(ZelCmcpSubscriptionHandle h)
{
    ZelCmcpSubscription *s = ZelCmcpSubscriptionFromHandle(h);
    ZelMutexLock(&s->lock);
    switch (s->state)
    {
    case ZEL_CMCPSUBSCRIPTIONSTATE_SUBSCRIBING:
        // The unsubscribe waits for the subscribe's reply.
        s->state = ZEL_CMCPSUBSCRIPTIONSTATE_UNSUBSCRIBEPENDING;
        ZelMutexUnlock(&s->lock);
        return ZEL_TRUE;
    case ZEL_CMCPSUBSCRIPTIONSTATE_SUBSCRIBED:
        s->state = ZEL_CMCPSUBSCRIPTIONSTATE_UNSUBSCRIBING;
        ZelMutexUnlock(&s->lock);
        return SendUnsubscribe(s);
    default:
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
}

static void ZelCmcpSubscriptionTerminate(ZelCmcpSubscriptionHandle h)
{
    ZelCmcpSubscription *s = ZelCmcpSubscriptionFromHandle(h);
    // Waits for a listener call in progress; none starts afterwards.
    ZelMutexLock(&s->listenerLock);
    s->listener = NULL;
    ZelMutexUnlock(&s->listenerLock);
    End(s);
}

static const ZelCmcpSubscriptionOps kOps = {ZelCmcpSubscriptionSubscribe, ZelCmcpSubscriptionUnsubscribe,
                                            ZelCmcpSubscriptionTerminate};

static void ZelCmcpSubscriptionProcessNotify(ZelCmcpSubscription *s, const ZelCmcpNotify *notify, ZelCmcpReply *reply)
{
    ZelMutexLock(&s->lock);
    // The notifier's first notify may come before its 200.
    ZelBool take = s->state == ZEL_CMCPSUBSCRIPTIONSTATE_SUBSCRIBING || s->state == ZEL_CMCPSUBSCRIPTIONSTATE_SUBSCRIBED;
    if (take)
        s->notifyCount++;
    ZelMutexUnlock(&s->lock);
    if (!take)
        return;
    ZelMutexLock(&s->listenerLock);
    if (s->listener != NULL)
    {
        static const ZelInt32 kCodes[] = {200, 470, 471, 500};
        ZelInt32 verdict = (*s->listener)->Notify(s->listener, &s->handle, ZelCmcpNotifyGetResourceCStr(notify),
                                                  ZelCmcpNotifyGetEventCStr(notify));
        ZelCmcpReplySetResult(reply, verdict >= 0 && verdict <= 3 ? kCodes[verdict] : 500);
    }
    ZelMutexUnlock(&s->listenerLock);
    ZelMutexLock(&s->lock);
    ZEL_ASSERT(s->notifyCount > 0);
    ZelBool report = --s->notifyCount == 0 && s->failurePending;
    if (report)
        s->failurePending = ZEL_FALSE;
    ZelInt32 code = s->failureCode;
    ZelMutexUnlock(&s->lock);
    if (report)
        ReportFailed(s, code);
}

static void ProcessSubscriptionCommand(ZelCmcpDialog *d, const char *, const ZelCmcpCommand *command, ZelCmcpReply *reply)
{
    ZelCmcpSubscription *s = FromDialog(d);
    const ZelCmcpCommandBody *body = ZelCmcpCommandGetBody(command);
    if (ZelCmcpCommandBodyGetType(body) == ZELCMCPCOMMANDBODY_notify)
        ZelCmcpSubscriptionProcessNotify(s, ZelCmcpCommandBodyGetNotify(body), reply);
    else
        ZelCmcpReplySetResult(reply, 402);
}

static const ZelCmcpDialogOps kDialogOps = {ProcessSubscriptionCommand};

// Builds the subscription in memory taken from the stack's allocator. A
// failure gives that memory back as well, so the caller has nothing to undo.
static ZelCmcpSubscription *ZelCmcpSubscriptionConstruct(ZelCmcpSubscription *s, ZelCmcpSignalingStack *stack,
                                                         ZelUint32 localId, ZelRemoteEntity *remote,
                                                         const char *package, const ZelVector_ZelString *resources,
                                                         const ZelCmcpSubscriptionEvents **listener)
{
    ZelAllocator *a = stack->allocator;
    if (ZelMutexConstruct(&s->lock) == NULL)
        goto failLock;
    if (ZelMutexConstruct(&s->listenerLock) == NULL)
        goto failListenerLock;
    ZelStringConstructDefault(&s->package, a);
    if (ZelStringAssignCStr(&s->package, package) == NULL ||
        ZelVector_ZelStringConstructCopy(&s->resources, resources) == NULL)
        goto failCopies;
    ZelRefCountedConstruct(&s->refCount, DestroySubscription);
    s->handle.refCount = &s->refCount;
    s->handle.ops = &kOps;
    ZelCmcpDialogConstruct(&s->dialog, localId, &s->refCount, remote, stack, &kDialogOps);
    s->state = ZEL_CMCPSUBSCRIPTIONSTATE_IDLE;
    s->notifyCount = 0;
    s->failurePending = ZEL_FALSE;
    s->failureCode = 0;
    s->listener = listener;
    s->stack = stack;
    return s;

failCopies:
    ZelStringDestruct(&s->package);
    ZelMutexDestruct(&s->listenerLock);
failListenerLock:
    ZelMutexDestruct(&s->lock);
failLock:
    ZelAllocatorDeallocate(a, s, sizeof *s);
    return NULL;
}

ZelCmcpSubscriptionHandle ZelCmcpSignalingStackCreateSubscription(ZelCmcpSignalingStack *stack,
                                                                  ZelRemoteEntity *remote, const char *package,
                                                                  const ZelVector_ZelString *resources,
                                                                  const ZelCmcpSubscriptionEvents **listener)
{
    ZelUint32 id = ZelCmcpSignalingStackNextDialogId(stack);
    ZelCmcpSubscription *s = (ZelCmcpSubscription *)ZelAllocatorAllocate(stack->allocator, sizeof *s);
    if (s == NULL || ZelCmcpSubscriptionConstruct(s, stack, id, remote, package, resources, listener) == NULL)
        return NULL;
    if (!ZelCmcpSignalingStackAddDialog(stack, &s->dialog))
    {
        ZelCmcpSubscriptionRelease(&s->handle);
        return NULL;
    }
    return &s->handle;
}
