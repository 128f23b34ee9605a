// The event-package dialogs: subscriber, notifier, publisher and
// publication receiver.
#include "ZelScxpSubscription.h"

#include <stdio.h>
#include <string.h>

#include "ZelAssert.h"
#include "ZelUtils.h"

#define LOG(level, ...) ZEL_LOG_PRINTF((level), ZelScxpSignalingStackGetLogCategory(), __VA_ARGS__)

#define OWNER_OF(type, header) ((type *)((char *)(header) - offsetof(type, refCount)))
#define DIALOG_OWNER(type, d) ((type *)((char *)(d) - offsetof(type, dialog)))

// Entity tags are unique in the process: "zel-1" is the first one handed out.
static ZelInt32 gEtagCounter = 0;

static ZelAllocator *AllocatorOf(ZelScxpSignalingStack *stack)
{
    return stack->allocator;
}

static ZelBool SendBody(ZelScxpDialog *d, ZelScxpCommandBody *body, ZelScxpDialogReplyHandler handler)
{
    ZelTransaction *t = ZelScxpDialogSendCommand(d, body, handler, NULL);
    ZelScxpCommandBodyDestruct(body);
    return t != NULL;
}

// The peer's dialog id of a 200 reply, or 0.
static ZelUint32 AcceptedRemoteId(const ZelScxpReply *reply)
{
    if (reply == NULL || *ZelScxpReplyGetResult(reply) != 200)
        return 0;
    const ZelUint32 *remote =
        ZelProtocolDialogIdGetRemote(ZelProtocolHeaderInfoGetDialogId(ZelScxpReplyGetHeader(reply)));
    return remote != NULL ? *remote : 0;
}

// Subscriber --------------------------------------------------------------------------

static ZelScxpSubscriptionFailure SubscriptionFailureOf(const ZelScxpReply *reply, ZelBool noPacket)
{
    if (reply == NULL)
        return noPacket ? ZEL_SCXP_SUBSCRIPTION_NO_RESPONSE : ZEL_SCXP_SUBSCRIPTION_PROTOCOL_VIOLATION;
    ZelInt32 code = *ZelScxpReplyGetResult(reply);
    switch (code)
    {
    case 200:
        return ZEL_SCXP_SUBSCRIPTION_PROTOCOL_VIOLATION;
    case 403:
        return ZEL_SCXP_SUBSCRIPTION_FORBIDDEN;
    case 470:
        return ZEL_SCXP_SUBSCRIPTION_UNKNOWN_PACKAGE;
    case 472:
        return ZEL_SCXP_SUBSCRIPTION_UNKNOWN_RESOURCE;
    default:
        return code >= 400 && code < 500 ? ZEL_SCXP_SUBSCRIPTION_CLIENT_ERROR : ZEL_SCXP_SUBSCRIPTION_OTHER;
    }
}

// Moves to terminated; removes the dialog unless it already was.
static void SubscriptionEnd(ZelScxpSubscription *s)
{
    ZelMutexLock(&s->lock);
    ZelBool was = s->state == ZEL_SCXP_SUBSCRIPTION_TERMINATED;
    s->state = ZEL_SCXP_SUBSCRIPTION_TERMINATED;
    ZelMutexUnlock(&s->lock);
    if (!was)
        ZelScxpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

static void CallUnsubscribed(ZelScxpSubscription *s, ZelBool success)
{
    ZelMutexLock(&s->listenerLock);
    if (s->listener != NULL)
        s->listener->ops->Unsubscribed(s->listener, &s->interface, success);
    ZelMutexUnlock(&s->listenerLock);
}

static void CallFailed(ZelScxpSubscription *s, ZelScxpSubscriptionFailure reason)
{
    ZelMutexLock(&s->listenerLock);
    if (s->listener != NULL)
        s->listener->ops->SubscriptionFailed(s->listener, &s->interface, reason);
    ZelMutexUnlock(&s->listenerLock);
}

static ZelBool BuildSubscriptionBody(ZelScxpSubscription *s, ZelBool subscribe, ZelScxpCommandBody *body)
{
    ZelAllocator *a = AllocatorOf(s->stack);
    ZelUint32 n = ZelVector_ZelStringSize(&s->resources);
    const ZelString *first = n > 0 ? ZelVector_ZelStringAt(&s->resources, 0) : NULL;
    ZelBool ok = ZEL_FALSE;
    if (subscribe)
    {
        ZelScxpSubscribe sub;
        if (ZelScxpSubscribeConstruct(&sub, first, n, &s->package, ZEL_SCXP_SUBSCRIPTION_DURATION, a) != NULL)
        {
            ok = ZelScxpCommandBodyConstructSubscribe(body, &sub, a) != NULL;
            ZelScxpSubscribeDestruct(&sub);
        }
    }
    else
    {
        ZelScxpUnsubscribe unsub;
        if (ZelScxpUnsubscribeConstruct(&unsub, first, n, &s->package, a) != NULL)
        {
            ok = ZelScxpCommandBodyConstructUnsubscribe(body, &unsub, a) != NULL;
            ZelScxpUnsubscribeDestruct(&unsub);
        }
    }
    return ok;
}

static void ZelScxpSubscriptionOnUnsubscribeAck(ZelScxpDialog *d, const ZelScxpReply *reply, ZelTransaction *, ZelBool,
                                                void *)
{
    ZelScxpSubscription *s = DIALOG_OWNER(ZelScxpSubscription, d);
    ZelMutexLock(&s->lock);
    ZelScxpSubscriptionState previous = s->state;
    s->state = ZEL_SCXP_SUBSCRIPTION_TERMINATED;
    ZelMutexUnlock(&s->lock);
    if (previous == ZEL_SCXP_SUBSCRIPTION_UNSUBSCRIBING)
        CallUnsubscribed(s, reply != NULL);
    if (previous != ZEL_SCXP_SUBSCRIPTION_TERMINATED)
        ZelScxpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

// Sends the unsubscribe; false (the subscriber ended) when it could not go.
static ZelBool SendUnsubscribe(ZelScxpSubscription *s)
{
    ZelScxpCommandBody body;
    if (BuildSubscriptionBody(s, ZEL_FALSE, &body) && SendBody(&s->dialog, &body, ZelScxpSubscriptionOnUnsubscribeAck))
        return ZEL_TRUE;
    SubscriptionEnd(s);
    return ZEL_FALSE;
}

static void ZelScxpSubscriptionOnSubscribeAck(ZelScxpDialog *d, const ZelScxpReply *reply, ZelTransaction *,
                                              ZelBool noPacket, void *)
{
    ZelScxpSubscription *s = DIALOG_OWNER(ZelScxpSubscription, d);
    ZelUint32 remoteId = AcceptedRemoteId(reply);
    if (remoteId != 0)
        ZelScxpDialogSetRemoteId(d, remoteId);
    ZelScxpSubscriptionFailure reason = SubscriptionFailureOf(reply, noPacket);
    enum
    {
        NOTHING,
        REPORT_FAILURE,
        SEND_UNSUBSCRIBE,
        UNSUBSCRIBE_FAILED
    } next = NOTHING;
    ZelBool remove = ZEL_FALSE;
    ZelMutexLock(&s->lock);
    if (s->state == ZEL_SCXP_SUBSCRIPTION_SUBSCRIBING)
    {
        if (remoteId != 0)
            s->state = ZEL_SCXP_SUBSCRIPTION_ACTIVE;
        else
        {
            s->state = ZEL_SCXP_SUBSCRIPTION_TERMINATED;
            remove = ZEL_TRUE;
            // A notify being delivered right now reports the failure once
            // its listener call has returned.
            if (s->notifyCount != 0)
            {
                s->failureDeferred = 1;
                s->deferredReason = reason;
            }
            else
                next = REPORT_FAILURE;
        }
    }
    else if (s->state == ZEL_SCXP_SUBSCRIPTION_UNSUBSCRIBE_PENDING)
    {
        if (remoteId != 0)
        {
            s->state = ZEL_SCXP_SUBSCRIPTION_UNSUBSCRIBING;
            next = SEND_UNSUBSCRIBE;
        }
        else
        {
            s->state = ZEL_SCXP_SUBSCRIPTION_TERMINATED;
            remove = ZEL_TRUE;
            next = UNSUBSCRIBE_FAILED;
        }
    }
    ZelMutexUnlock(&s->lock);
    if (next == REPORT_FAILURE)
        CallFailed(s, reason);
    else if (next == UNSUBSCRIBE_FAILED)
        CallUnsubscribed(s, ZEL_FALSE);
    else if (next == SEND_UNSUBSCRIBE && !SendUnsubscribe(s))
        CallUnsubscribed(s, ZEL_FALSE);
    if (remove)
        ZelScxpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

static ZelBool Subscribe(ZelScxpSubscriptionHandle h)
{
    ZelScxpSubscription *s = (ZelScxpSubscription *)((char *)h - offsetof(ZelScxpSubscription, interface));
    // A subscription names at least one resource; without one nothing goes
    // out.
    if (ZelVector_ZelStringSize(&s->resources) == 0)
        return ZEL_FALSE;
    ZelMutexLock(&s->lock);
    ZelBool idle = s->state == ZEL_SCXP_SUBSCRIPTION_IDLE;
    if (idle)
        s->state = ZEL_SCXP_SUBSCRIPTION_SUBSCRIBING;
    ZelMutexUnlock(&s->lock);
    if (!idle)
        return ZEL_FALSE;
    ZelScxpCommandBody body;
    if (BuildSubscriptionBody(s, ZEL_TRUE, &body) && SendBody(&s->dialog, &body, ZelScxpSubscriptionOnSubscribeAck))
        return ZEL_TRUE;
    SubscriptionEnd(s);
    return ZEL_FALSE;
}

static ZelBool Unsubscribe(ZelScxpSubscriptionHandle h)
{
    ZelScxpSubscription *s = (ZelScxpSubscription *)((char *)h - offsetof(ZelScxpSubscription, interface));
    if (ZelVector_ZelStringSize(&s->resources) == 0)
        return ZEL_FALSE;
    ZelMutexLock(&s->lock);
    ZelScxpSubscriptionState state = s->state;
    if (state == ZEL_SCXP_SUBSCRIPTION_SUBSCRIBING)
        s->state = ZEL_SCXP_SUBSCRIPTION_UNSUBSCRIBE_PENDING;
    else if (state == ZEL_SCXP_SUBSCRIPTION_ACTIVE)
        s->state = ZEL_SCXP_SUBSCRIPTION_UNSUBSCRIBING;
    ZelMutexUnlock(&s->lock);
    if (state == ZEL_SCXP_SUBSCRIPTION_SUBSCRIBING)
        return ZEL_TRUE;
    if (state == ZEL_SCXP_SUBSCRIPTION_ACTIVE)
        return SendUnsubscribe(s);
    return ZEL_FALSE;
}

static void SubscriptionStop(ZelScxpSubscriptionHandle h)
{
    ZelScxpSubscription *s = (ZelScxpSubscription *)((char *)h - offsetof(ZelScxpSubscription, interface));
    ZelMutexLock(&s->listenerLock);
    s->listener = NULL;
    ZelMutexUnlock(&s->listenerLock);
    SubscriptionEnd(s);
}

static const ZelScxpSubscriptionInterface kSubscriptionInterface = {Subscribe, Unsubscribe, SubscriptionStop};

static void ZelScxpSubscriptionProcessNotify(ZelScxpSubscription *s, const ZelScxpNotify *notify, ZelScxpReply *reply)
{
    ZelMutexLock(&s->lock);
    ZelBool live = s->state == ZEL_SCXP_SUBSCRIPTION_SUBSCRIBING || s->state == ZEL_SCXP_SUBSCRIPTION_ACTIVE;
    if (live)
    {
        ZelStringAssign(&s->lastEtag, &notify->eTag);
        s->notifyCount++;
    }
    ZelMutexUnlock(&s->lock);
    if (!live)
        return;
    ZelMutexLock(&s->listenerLock);
    if (s->listener != NULL)
    {
        ZelInt32 result = s->listener->ops->NotifyReceived(s->listener, &s->interface,
                                                           ZelStringCStr(&notify->resource),
                                                           ZelStringCStr(&notify->event));
        ZelScxpReplySetResult(reply, result == 1 ? 470 : result == 2 ? 471 : result == 3 ? 500 : 200);
    }
    ZelMutexUnlock(&s->listenerLock);
    ZelMutexLock(&s->lock);
    ZEL_ASSERT(s->notifyCount > 0 && "csub->notifyCount > 0");
    s->notifyCount--;
    ZelBool report = s->notifyCount == 0 && s->failureDeferred;
    ZelScxpSubscriptionFailure reason = s->deferredReason;
    if (report)
        s->failureDeferred = 0;
    ZelMutexUnlock(&s->lock);
    if (report)
        CallFailed(s, reason);
}

static void ZelScxpSubscriptionProcessCommand(ZelScxpDialog *d, const char *, const ZelScxpCommand *command,
                                              ZelScxpReply *reply)
{
    const ZelScxpCommandBody *body = ZelScxpCommandGetBody(command);
    if (ZelScxpCommandBodyGetType(body) == ZELSCXPCOMMANDBODY_notify)
        ZelScxpSubscriptionProcessNotify(DIALOG_OWNER(ZelScxpSubscription, d), ZelScxpCommandBodyGetNotify(body),
                                         reply);
    else
        ZelScxpReplySetResult(reply, 402);
}

static const ZelScxpDialogHandler kSubscriptionHandler = {ZelScxpSubscriptionProcessCommand};

static void DestroySubscription(ZelRefCounted *header)
{
    ZelScxpSubscription *s = OWNER_OF(ZelScxpSubscription, header);
    ZelAllocator *a = AllocatorOf(s->stack);
    ZelScxpDialogDestruct(&s->dialog);
    ZelStringDestruct(&s->lastEtag);
    ZelVector_ZelStringDestruct(&s->resources);
    ZelStringDestruct(&s->package);
    ZelMutexDestruct(&s->listenerLock);
    ZelMutexDestruct(&s->lock);
    ZelAllocatorDeallocate(a, s, sizeof *s);
}

ZelScxpSubscription *ZelScxpSubscriptionCreate(ZelUint32 localId, ZelRemoteEntity *remote, const char *package,
                                               const ZelVector_ZelString *resources,
                                               ZelScxpSubscriptionListener *listener, ZelScxpSignalingStack *stack)
{
    ZelAllocator *a = AllocatorOf(stack);
    ZelScxpSubscription *s = (ZelScxpSubscription *)ZelAllocatorAllocate(a, sizeof *s);
    if (s == NULL)
        return NULL;
    s->stack = stack;
    if (ZelMutexConstruct(&s->lock) == NULL)
        goto failLock;
    if (ZelMutexConstruct(&s->listenerLock) == NULL)
        goto failListenerLock;
    ZelRefCountedConstruct(&s->refCount, DestroySubscription);
    s->interface = &kSubscriptionInterface;
    if (ZelStringConstructCStr(&s->package, package != NULL ? package : "", a) == NULL)
        goto failPackage;
    if (resources != NULL ? ZelVector_ZelStringConstructCopy(&s->resources, resources) == NULL
                          : ZelVector_ZelStringConstructDefault(&s->resources, a) == NULL)
        goto failResources;
    if (ZelScxpDialogConstruct(&s->dialog, localId, &s->refCount, remote, stack, &kSubscriptionHandler) == NULL)
        goto failDialog;
    ZelStringConstructDefault(&s->lastEtag, a);
    s->state = ZEL_SCXP_SUBSCRIPTION_IDLE;
    s->notifyCount = 0;
    s->failureDeferred = 0;
    s->deferredReason = ZEL_SCXP_SUBSCRIPTION_OTHER;
    s->listener = listener;
    return s;

failDialog:
    ZelVector_ZelStringDestruct(&s->resources);
failResources:
    ZelStringDestruct(&s->package);
failPackage:
    ZelMutexDestruct(&s->listenerLock);
failListenerLock:
    ZelMutexDestruct(&s->lock);
failLock:
    ZelAllocatorDeallocate(a, s, sizeof *s);
    return NULL;
}

void ZelScxpSubscriptionRelease(ZelScxpSubscriptionHandle h)
{
    ZelScxpSubscription *s = (ZelScxpSubscription *)((char *)h - offsetof(ZelScxpSubscription, interface));
    ZelScxpDialogRelease(&s->dialog);
}

// Notifier ---------------------------------------------------------------------------

#define NOTIFIER_NEW 0u
#define NOTIFIER_ACTIVE 1u
#define NOTIFIER_TERMINATED 2u

static ZelScxpNotifier *NotifierOf(ZelScxpNotifierHandle h)
{
    return (ZelScxpNotifier *)((char *)h - offsetof(ZelScxpNotifier, interface));
}

static ZelBool Notify(ZelScxpNotifierHandle h, const char *resource, const char *event)
{
    ZelScxpNotifier *n = NotifierOf(h);
    ZelAllocator *a = AllocatorOf(n->stack);
    ZelScxpNotify notify;
    ZelMutexLock(&n->lock);
    ZelBool ok = ZelScxpNotifyConstructCStr(&notify, resource, ZelStringCStr(&n->package), event, "dummyEtag", a) !=
                 NULL;
    ZelMutexUnlock(&n->lock);
    if (!ok)
        return ZEL_FALSE;
    ZelScxpCommandBody body;
    ok = ZelScxpCommandBodyConstructNotify(&body, &notify, a) != NULL;
    ZelScxpNotifyDestruct(&notify);
    return ok && SendBody(&n->dialog, &body, NULL);
}

// Ends the notifier as an unsubscribe from the peer does.
static void ZelScxpNotifierProcessUnsubscribe(ZelScxpNotifier *n)
{
    ZelMutexLock(&n->lock);
    ZelUint32 previous = n->state;
    n->state = NOTIFIER_TERMINATED;
    ZelMutexUnlock(&n->lock);
    if (previous == NOTIFIER_TERMINATED)
        return;
    ZelScxpSignalingStackOfferUnsubscribe(n->stack, (void *)&n->interface, n->listener, &n->subscriberUri,
                                          ZelStringCStr(&n->package), &n->resources);
    ZelScxpSignalingStackRemoveDialog(n->stack, n->dialog.localId);
}

static void NotifierTerminate(ZelScxpNotifierHandle h)
{
    ZelScxpNotifierProcessUnsubscribe(NotifierOf(h));
}

static const ZelScxpNotifierInterface kNotifierInterface = {Notify, NotifierTerminate};

static void ZelScxpNotifierProcessSubscribe(ZelScxpNotifier *n, const char *from, const ZelScxpSubscribe *subscribe,
                                            ZelScxpReply *reply)
{
    ZelMutexLock(&n->lock);
    if (n->state != NOTIFIER_NEW)
    {
        ZelMutexUnlock(&n->lock);
        return;
    }
    ZelUri parsed;
    if (ZelUriConstructCStr(&parsed, from, AllocatorOf(n->stack)) == NULL)
    {
        ZelMutexUnlock(&n->lock);
        ZelScxpReplySetResult(reply, 400);
        // Nobody was offered this subscription: it leaves the table.
        ZelMutexLock(&n->lock);
        n->state = NOTIFIER_TERMINATED;
        ZelMutexUnlock(&n->lock);
        ZelScxpSignalingStackRemoveDialog(n->stack, n->dialog.localId);
        return;
    }
    ZelUriAssign(&n->subscriberUri, &parsed);
    ZelUriDestruct(&parsed);
    ZelStringAssign(&n->package, &subscribe->package);
    ZelVector_ZelStringAssign(&n->resources, &subscribe->resource);
    n->state = NOTIFIER_ACTIVE;
    ZelMutexUnlock(&n->lock);
    ZelScxpNotifierListener *listener = NULL;
    ZelInt32 result = 0;
    ZelScxpSignalingStackOfferSubscription(n->stack, (void *)&n->interface, &listener, &n->subscriberUri,
                                           ZelStringCStr(&n->package), &n->resources, &result);
    n->listener = listener;
    if (listener == NULL)
        ZelScxpReplySetResult(reply, 501);
    else
    {
        static const ZelInt32 kCodes[] = {200, 403, 470, 472, 500, 400};
        if (result >= 0 && result < (ZelInt32)ZEL_ARRAY_SIZE(kCodes))
            ZelScxpReplySetResult(reply, kCodes[result]);
    }
    if (listener == NULL || result != 0)
    {
        ZelMutexLock(&n->lock);
        n->state = NOTIFIER_TERMINATED;
        ZelMutexUnlock(&n->lock);
        ZelScxpSignalingStackRemoveDialog(n->stack, n->dialog.localId);
    }
}

static void ZelScxpNotifierProcessCommand(ZelScxpDialog *d, const char *from, const ZelScxpCommand *command,
                                          ZelScxpReply *reply)
{
    ZelScxpNotifier *n = DIALOG_OWNER(ZelScxpNotifier, d);
    const ZelScxpCommandBody *body = ZelScxpCommandGetBody(command);
    switch (ZelScxpCommandBodyGetType(body))
    {
    case ZELSCXPCOMMANDBODY_subscribe:
        ZelScxpNotifierProcessSubscribe(n, from, ZelScxpCommandBodyGetSubscribe(body), reply);
        break;
    case ZELSCXPCOMMANDBODY_unsubscribe:
        ZelScxpNotifierProcessUnsubscribe(n);
        break;
    default:
        ZelScxpReplySetResult(reply, 402);
        break;
    }
}

static const ZelScxpDialogHandler kNotifierHandler = {ZelScxpNotifierProcessCommand};

static void DestroyNotifier(ZelRefCounted *header)
{
    ZelScxpNotifier *n = OWNER_OF(ZelScxpNotifier, header);
    ZelAllocator *a = AllocatorOf(n->stack);
    ZelScxpDialogDestruct(&n->dialog);
    ZelVector_ZelStringDestruct(&n->resources);
    ZelStringDestruct(&n->package);
    ZelUriDestruct(&n->subscriberUri);
    ZelMutexDestruct(&n->lock);
    ZelAllocatorDeallocate(a, n, sizeof *n);
}

ZelScxpNotifier *ZelScxpNotifierCreate(ZelUint32 localId, ZelRemoteEntity *remote, ZelScxpSignalingStack *stack)
{
    ZelAllocator *a = AllocatorOf(stack);
    ZelScxpNotifier *n = (ZelScxpNotifier *)ZelAllocatorAllocate(a, sizeof *n);
    if (n == NULL)
        return NULL;
    n->stack = stack;
    if (ZelMutexConstruct(&n->lock) == NULL)
    {
        ZelAllocatorDeallocate(a, n, sizeof *n);
        return NULL;
    }
    ZelRefCountedConstruct(&n->refCount, DestroyNotifier);
    n->interface = &kNotifierInterface;
    if (ZelScxpDialogConstruct(&n->dialog, localId, &n->refCount, remote, stack, &kNotifierHandler) == NULL)
    {
        ZelMutexDestruct(&n->lock);
        ZelAllocatorDeallocate(a, n, sizeof *n);
        return NULL;
    }
    ZelUriConstruct(&n->subscriberUri, "", "", "", 0, a);
    ZelStringConstructDefault(&n->package, a);
    ZelVector_ZelStringConstructDefault(&n->resources, a);
    n->state = NOTIFIER_NEW;
    n->listener = NULL;
    return n;
}

void ZelScxpNotifierAddReference(ZelScxpNotifierHandle h)
{
    ZelScxpDialogAddReference(&NotifierOf(h)->dialog);
}

void ZelScxpNotifierRelease(ZelScxpNotifierHandle h)
{
    ZelScxpDialogRelease(&NotifierOf(h)->dialog);
}

// Publisher --------------------------------------------------------------------------

#define PUBLICATION_NEW 0u
#define PUBLICATION_PUBLISHED 1u
#define PUBLICATION_FAILED 3u

static ZelScxpPublication *PublicationOf(ZelScxpPublicationHandle h)
{
    return (ZelScxpPublication *)((char *)h - offsetof(ZelScxpPublication, interface));
}

static void PublicationFail(ZelScxpPublication *p, ZelScxpPublicationFailure reason)
{
    ZelMutexLock(&p->lock);
    ZelBool published = p->state == PUBLICATION_PUBLISHED;
    if (published)
    {
        p->state = PUBLICATION_FAILED;
        p->reason = reason;
    }
    ZelMutexUnlock(&p->lock);
    if (!published)
        return;
    ZelMutexLock(&p->listenerLock);
    if (p->listener != NULL)
        p->listener->ops->PublicationFailed(p->listener, &p->interface, reason);
    ZelMutexUnlock(&p->listenerLock);
    ZelScxpSignalingStackRemoveDialog(p->stack, p->dialog.localId);
}

static void ZelScxpPublicationOnPublishAck(ZelScxpDialog *d, const ZelScxpReply *reply, ZelTransaction *,
                                           ZelBool noPacket, void *)
{
    ZelScxpPublication *p = DIALOG_OWNER(ZelScxpPublication, d);
    if (reply == NULL)
    {
        PublicationFail(p, noPacket ? ZEL_SCXP_PUBLICATION_NO_RESPONSE : ZEL_SCXP_PUBLICATION_PROTOCOL_VIOLATION);
        return;
    }
    ZelInt32 code = *ZelScxpReplyGetResult(reply);
    if (code != 200)
    {
        PublicationFail(p, code == 403                       ? ZEL_SCXP_PUBLICATION_FORBIDDEN
                           : code >= 400 && code < 500       ? ZEL_SCXP_PUBLICATION_CLIENT_ERROR
                                                             : ZEL_SCXP_PUBLICATION_OTHER);
        return;
    }
    ZelUint32 remoteId = AcceptedRemoteId(reply);
    if (remoteId == 0)
    {
        PublicationFail(p, ZEL_SCXP_PUBLICATION_PROTOCOL_VIOLATION);
        return;
    }
    ZelScxpDialogSetRemoteId(d, remoteId);
    const ZelScxpReplyBody *body = ZelScxpReplyGetBody(reply);
    const ZelScxpPublishAck *ack = body != NULL ? ZelScxpReplyBodyGetPublishAck(body) : NULL;
    if (ack == NULL)
    {
        PublicationFail(p, ZEL_SCXP_PUBLICATION_CLIENT_ERROR);
        return;
    }
    ZelMutexLock(&p->lock);
    const ZelString *etag = ZelScxpPublishAckGetEtag(ack);
    if (etag != NULL)
        ZelStringAssign(&p->etag, etag);
    const ZelUint32 *expire = ZelScxpPublishAckGetExpire(ack);
    if (expire != NULL)
        p->expires = *expire;
    ZelMutexUnlock(&p->lock);
}

static ZelBool Publish(ZelScxpPublicationHandle h, ZelPresenceRecord *record)
{
    ZelScxpPublication *p = PublicationOf(h);
    ZelAllocator *a = AllocatorOf(p->stack);
    ZelScxpPublish publish;
    ZelScxpPublishConstruct(&publish, a);
    ZelMutexLock(&p->lock);
    if (p->state == PUBLICATION_NEW)
        p->state = PUBLICATION_PUBLISHED;
    ZelBool ok = p->state == PUBLICATION_PUBLISHED;
    // Every publish after the receiver handed out a tag names it.
    if (ok && ZelStringLength(&p->etag) > 0)
        ok = ZelScxpPublishSetIfMatch(&publish, &p->etag) != NULL;
    ZelMutexUnlock(&p->lock);
    if (ok && record != NULL)
    {
        ZelPresencePackagePresence presence;
        ZelPresencePackagePresenceConstructDefault(&presence, a);
        ok = ZelPresencePackagePresenceFromRecord(record, &presence) &&
             ZelScxpPublishSetPresence(&publish, &presence) != NULL;
        ZelPresencePackagePresenceDestruct(&presence);
    }
    else if (ok)
        ok = ZelScxpPublishSetExpire(&publish, 0) != NULL;
    ZelScxpCommandBody body;
    ZelBool built = ok && ZelScxpCommandBodyConstructPublish(&body, &publish, a) != NULL;
    ZelScxpPublishDestruct(&publish);
    if (!built)
        return ZEL_FALSE;
    if (SendBody(&p->dialog, &body, ZelScxpPublicationOnPublishAck))
        return ZEL_TRUE;
    PublicationFail(p, ZEL_SCXP_PUBLICATION_NOT_SENT);
    return ZEL_FALSE;
}

static const ZelScxpPublicationInterface kPublicationInterface = {Publish};

static void DestroyPublication(ZelRefCounted *header)
{
    ZelScxpPublication *p = OWNER_OF(ZelScxpPublication, header);
    ZelAllocator *a = AllocatorOf(p->stack);
    ZelScxpDialogDestruct(&p->dialog);
    ZelStringDestruct(&p->etag);
    ZelMutexDestruct(&p->listenerLock);
    ZelMutexDestruct(&p->lock);
    ZelAllocatorDeallocate(a, p, sizeof *p);
}

ZelScxpPublication *ZelScxpPublicationCreate(ZelUint32 localId, ZelRemoteEntity *remote,
                                             ZelScxpPublicationOwnerListener *listener, ZelScxpSignalingStack *stack)
{
    ZelAllocator *a = AllocatorOf(stack);
    ZelScxpPublication *p = (ZelScxpPublication *)ZelAllocatorAllocate(a, sizeof *p);
    if (p == NULL)
        return NULL;
    p->stack = stack;
    if (ZelMutexConstruct(&p->lock) == NULL)
        goto failLock;
    if (ZelMutexConstruct(&p->listenerLock) == NULL)
        goto failListenerLock;
    ZelRefCountedConstruct(&p->refCount, DestroyPublication);
    p->interface = &kPublicationInterface;
    // The publisher takes no commands: its dialog has no handler.
    if (ZelScxpDialogConstruct(&p->dialog, localId, &p->refCount, remote, stack, NULL) == NULL)
        goto failDialog;
    ZelStringConstructDefault(&p->etag, a);
    p->expires = 0;
    p->state = PUBLICATION_NEW;
    p->reason = ZEL_SCXP_PUBLICATION_NOT_SENT;
    p->listener = listener;
    return p;

failDialog:
    ZelMutexDestruct(&p->listenerLock);
failListenerLock:
    ZelMutexDestruct(&p->lock);
failLock:
    ZelAllocatorDeallocate(a, p, sizeof *p);
    return NULL;
}

void ZelScxpPublicationRelease(ZelScxpPublicationHandle h)
{
    ZelScxpDialogRelease(&PublicationOf(h)->dialog);
}

// Receiver ----------------------------------------------------------------------------

#define RECEIVER_NEW 0u
#define RECEIVER_ACTIVE 1u
#define RECEIVER_TERMINATED 2u

// Internal results and their reply codes.
static const ZelInt32 kReceiverCodes[] = {200, 403, 500, 400, 402, 408};

static void ReceiverEnd(ZelScxpPublicationReceiver *r)
{
    ZelMutexLock(&r->lock);
    ZelBool was = r->state == RECEIVER_TERMINATED;
    r->state = RECEIVER_TERMINATED;
    ZelMutexUnlock(&r->lock);
    if (!was)
        ZelScxpSignalingStackRemoveDialog(r->stack, r->dialog.localId);
}

// The granted expiry, or 0 when the asked one is too brief.
static ZelUint32 Grant(const ZelUint32 *expire)
{
    if (expire == NULL)
        return ZEL_SCXP_PUBLICATION_DEFAULT_EXPIRE;
    if (*expire < ZEL_SCXP_PUBLICATION_MIN_EXPIRE)
        return 0;
    return *expire > ZEL_SCXP_PUBLICATION_MAX_EXPIRE ? ZEL_SCXP_PUBLICATION_MAX_EXPIRE : *expire;
}

static void NewEtag(ZelScxpPublicationReceiver *r)
{
    ZelInt32 n = __atomic_add_fetch(&gEtagCounter, 1, __ATOMIC_ACQ_REL);
    char text[24];
    snprintf(text, sizeof text, "zel-%d", (int)n);
    ZelStringAssignCStr(&r->etag, text);
}

// Adds a publishAck to the reply; false when it cannot be built.
static ZelBool AddPublishAck(ZelScxpPublicationReceiver *r, ZelScxpReply *reply, ZelBool withTag, ZelBool minExpire)
{
    ZelAllocator *a = AllocatorOf(r->stack);
    ZelScxpPublishAck ack;
    ZelScxpPublishAckConstruct(&ack, a);
    ZelBool ok = ZEL_TRUE;
    if (withTag)
        ok = ZelScxpPublishAckSetEtag(&ack, &r->etag) != NULL && ZelScxpPublishAckSetExpire(&ack, r->expires) != NULL;
    if (ok && minExpire)
        ok = ZelScxpPublishAckSetMinExpire(&ack, ZEL_SCXP_PUBLICATION_MIN_EXPIRE) != NULL;
    ZelScxpReplyBody body;
    ok = ok && ZelScxpReplyBodyConstructPublishAck(&body, &ack, a) != NULL;
    if (ok)
    {
        ok = ZelScxpReplySetBody(reply, &body) != NULL;
        ZelScxpReplyBodyDestruct(&body);
    }
    ZelScxpPublishAckDestruct(&ack);
    return ok;
}

static void ZelScxpPublicationReceiverProcessPublish(ZelScxpPublicationReceiver *r, const char *from,
                                                     const ZelScxpPublish *publish, ZelScxpReply *reply)
{
    ZelMutexLock(&r->lock);
    if (r->state == RECEIVER_NEW)
    {
        ZelUri parsed;
        if (ZelUriConstructCStr(&parsed, from, AllocatorOf(r->stack)) == NULL)
        {
            ZelMutexUnlock(&r->lock);
            ZelScxpReplySetResult(reply, 400);
            return;
        }
        ZelUriAssign(&r->publisherUri, &parsed);
        ZelUriDestruct(&parsed);
        r->state = RECEIVER_ACTIVE;
    }
    ZelMutexUnlock(&r->lock);

    const ZelString *etag = ZelScxpPublishGetIfMatch(publish);
    const ZelPresencePackagePresence *presence = ZelScxpPublishGetPresence(publish);
    const ZelUint32 *expire = ZelScxpPublishGetExpire(publish);
    ZelBool zero = expire != NULL && *expire == 0;
    enum
    {
        OP_NONE,
        OP_INITIAL,
        OP_MODIFY,
        OP_REFRESH,
        OP_REMOVE
    } op = OP_NONE;
    if (presence != NULL)
        op = zero ? OP_NONE : etag != NULL ? OP_MODIFY : OP_INITIAL;
    else if (etag != NULL)
        op = zero ? OP_REMOVE : OP_REFRESH;
    if (op == OP_NONE)
    {
        ZelScxpReplySetResult(reply, 402);
        return;
    }

    ZelInt32 result = 0;
    ZelBool ends = ZEL_FALSE, ack = ZEL_FALSE, minExpire = ZEL_FALSE;
    ZelScxpPublicationListener *listener = r->listener;
    ZelMutexLock(&r->lock);
    ZelBool tagMatches = etag != NULL && ZelStringEqual(etag, &r->etag);
    ZelMutexUnlock(&r->lock);
    if (op != OP_INITIAL && !tagMatches)
        result = 4;
    else if (op == OP_REMOVE)
    {
        ZelString entity;
        ZelMutexLock(&r->lock);
        ZelStringConstructCopy(&entity, &r->entity);
        ZelStringAssignCStr(&r->entity, "");
        r->expires = 0;
        ZelMutexUnlock(&r->lock);
        ZelScxpSignalingStackOfferPublicationRemoval(r->stack, &listener, ZelStringCStr(&entity));
        ZelStringDestruct(&entity);
        ends = ZEL_TRUE;
    }
    else
    {
        ZelUint32 granted = Grant(expire);
        if (granted == 0)
        {
            result = 5;
            minExpire = ZEL_TRUE;
            // A refused first publish leaves nothing to refresh.
            ends = op == OP_INITIAL;
        }
        else
        {
            ZelMutexLock(&r->lock);
            r->expires = granted;
            if (op == OP_INITIAL)
                ZelStringAssignCStr(&r->entity, ZelPresencePackagePresenceGetEntityCStr(presence));
            NewEtag(r);
            ZelMutexUnlock(&r->lock);
            if (op == OP_INITIAL)
                ZelScxpSignalingStackOfferPublication(r->stack, &listener, presence, &result);
            else if (op == OP_MODIFY)
                ZelScxpSignalingStackOfferPublicationUpdate(r->stack, &listener, presence, &result);
            ack = result == 0;
            if (op == OP_INITIAL && result != 0)
                ends = ZEL_TRUE;
        }
    }
    r->listener = listener;
    if ((ack || minExpire) && !AddPublishAck(r, reply, ack, minExpire))
        result = 2;
    if (listener == NULL)
        ZelScxpReplySetResult(reply, 501);
    else if (result >= 0 && result < (ZelInt32)ZEL_ARRAY_SIZE(kReceiverCodes))
        ZelScxpReplySetResult(reply, kReceiverCodes[result]);
    if (ends)
        ReceiverEnd(r);
}

static void ZelScxpPublicationReceiverProcessCommand(ZelScxpDialog *d, const char *from, const ZelScxpCommand *command,
                                                     ZelScxpReply *reply)
{
    const ZelScxpCommandBody *body = ZelScxpCommandGetBody(command);
    if (ZelScxpCommandBodyGetType(body) == ZELSCXPCOMMANDBODY_publish)
        ZelScxpPublicationReceiverProcessPublish(DIALOG_OWNER(ZelScxpPublicationReceiver, d), from,
                                                 ZelScxpCommandBodyGetPublish(body), reply);
    else
        ZelScxpReplySetResult(reply, 402);
}

static const ZelScxpDialogHandler kReceiverHandler = {ZelScxpPublicationReceiverProcessCommand};

static void DestroyReceiver(ZelRefCounted *header)
{
    ZelScxpPublicationReceiver *r = OWNER_OF(ZelScxpPublicationReceiver, header);
    ZelAllocator *a = AllocatorOf(r->stack);
    ZelScxpDialogDestruct(&r->dialog);
    ZelStringDestruct(&r->etag);
    ZelStringDestruct(&r->entity);
    ZelUriDestruct(&r->publisherUri);
    ZelMutexDestruct(&r->lock);
    ZelAllocatorDeallocate(a, r, sizeof *r);
}

ZelScxpPublicationReceiver *ZelScxpPublicationReceiverCreate(ZelUint32 localId, ZelRemoteEntity *remote,
                                                             ZelScxpSignalingStack *stack)
{
    ZelAllocator *a = AllocatorOf(stack);
    ZelScxpPublicationReceiver *r = (ZelScxpPublicationReceiver *)ZelAllocatorAllocate(a, sizeof *r);
    if (r == NULL)
        return NULL;
    r->stack = stack;
    if (ZelMutexConstruct(&r->lock) == NULL)
    {
        ZelAllocatorDeallocate(a, r, sizeof *r);
        return NULL;
    }
    ZelRefCountedConstruct(&r->refCount, DestroyReceiver);
    if (ZelScxpDialogConstruct(&r->dialog, localId, &r->refCount, remote, stack, &kReceiverHandler) == NULL)
    {
        ZelMutexDestruct(&r->lock);
        ZelAllocatorDeallocate(a, r, sizeof *r);
        return NULL;
    }
    ZelUriConstruct(&r->publisherUri, "", "", "", 0, a);
    ZelStringConstructDefault(&r->entity, a);
    ZelStringConstructDefault(&r->etag, a);
    r->expires = 0;
    r->state = RECEIVER_NEW;
    r->listener = NULL;
    return r;
}
