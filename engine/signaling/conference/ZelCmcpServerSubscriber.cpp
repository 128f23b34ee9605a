// The notifier's side of a membership-protocol subscription: binding to the
// member of the same peer, the subscription listener for other packages, and
// the notifies with their repeat suppression.
#include "ZelCmcpServerSubscriber.h"

#include <strings.h>

#include "ZelCmcpServerMember.h"
#include "ZelCmcpSignalingStack.h"

#define LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCmcpServerSubscriberGetLogCategory(), __VA_ARGS__)

// The notifier keeps no versions: every notify carries this tag.
static const char kETag[] = "dummyEtag";

static ZelCmcpServerSubscriber *FromDialog(ZelCmcpDialog *d)
{
    return (ZelCmcpServerSubscriber *)((char *)d - offsetof(ZelCmcpServerSubscriber, dialog));
}

static ZelAllocator *Allocator(ZelCmcpServerSubscriber *s)
{
    return s->stack->allocator;
}

ZelInt32 ZelCmcpServerSubscriberAnswerToCode(ZelInt32 answer)
{
    static const ZelInt32 kCodes[] = {200, 403, 470, 472, 500, 400};
    // An answer the table does not know is a fault of the listener; the
    // subscriber ends, so the reply must not read as success.
    return answer >= 0 && answer <= 5 ? kCodes[answer] : 500;
}

// Ends the subscriber when it is not already ended: tells the handler, then
// removes the dialog.
static void EndSubscriber(ZelCmcpServerSubscriber *s)
{
    ZelMutexLock(&s->lock);
    ZelBool was = s->state == ZEL_CMCPSERVERSUBSCRIBERSTATE_ENDED;
    s->state = ZEL_CMCPSERVERSUBSCRIBERSTATE_ENDED;
    ZelCmcpSubscriptionListener *handler = s->handler;
    ZelMutexUnlock(&s->lock);
    if (was)
        return;
    if (handler != NULL && handler->ops->Unsubscribed != NULL)
        handler->ops->Unsubscribed(handler, &s->handle, &s->subscriberUri, ZelStringCStr(&s->package), &s->resources);
    ZelCmcpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

static void ZelCmcpServerSubscriberEnd(ZelCmcpServerSubscriberHandle h)
{
    EndSubscriber(ZelCmcpServerSubscriberFromHandle(h));
}

ZelCmcpNotifyOutcome ZelCmcpServerSubscriberSendNotify(ZelCmcpServerSubscriberHandle h, const char *resource,
                                                       const char *event)
{
    ZelCmcpServerSubscriber *s = ZelCmcpServerSubscriberFromHandle(h);
    ZelAllocator *a = Allocator(s);
    if (resource == NULL || event == NULL)
        return ZEL_CMCP_NOTIFY_FAILED;
    ZelString uri;
    ZelStringConstructDefault(&uri, a);
    ZelMutexLock(&s->lock);
    ZelBool ended = s->state == ZEL_CMCPSERVERSUBSCRIBERSTATE_ENDED;
    ZelBool repeated = strcmp(ZelStringCStr(&s->lastNotify), event) == 0;
    if (s->haveSubscriberUri)
        ZelUriToString(&s->subscriberUri, &uri);
    ZelMutexUnlock(&s->lock);
    // The peer has removed its side of an ended subscription and would
    // answer every notify 404.
    if (ended)
    {
        ZelStringDestruct(&uri);
        return ZEL_CMCP_NOTIFY_FAILED;
    }
    if (repeated)
    {
        LOG(ZEL_LOG_LEVEL_WARNING, "%s/%s: repeated notify: <%s>", ZelStringCStr(&uri), ZelStringCStr(&s->package),
            event);
        ZelStringDestruct(&uri);
        return ZEL_CMCP_NOTIFY_REPEATED;
    }
    LOG(ZEL_LOG_LEVEL_DEBUG, "%s/%s: sending notify: <%s>", ZelStringCStr(&uri), ZelStringCStr(&s->package), event);
    ZelStringDestruct(&uri);
    ZelBool sent = ZEL_FALSE;
    ZelCmcpNotify notify;
    if (ZelCmcpNotifyConstructCStr(&notify, resource, ZelStringCStr(&s->package), event, kETag, a) != NULL)
    {
        ZelCmcpCommandBody body;
        if (ZelCmcpCommandBodyConstructNotify(&body, &notify, a) != NULL)
        {
            sent = ZelCmcpDialogSendCommand(&s->dialog, &body, NULL) != NULL;
            ZelCmcpCommandBodyDestruct(&body);
        }
        ZelCmcpNotifyDestruct(&notify);
    }
    // Only a notify that went out counts as the peer's state: after a
    // failure the same text must go out again.
    if (sent)
    {
        ZelMutexLock(&s->lock);
        if (ZelStringAssignCStr(&s->lastNotify, event) == NULL)
            ZelStringErase(&s->lastNotify, 0, ZelStringLength(&s->lastNotify));
        ZelMutexUnlock(&s->lock);
    }
    return sent ? ZEL_CMCP_NOTIFY_SENT : ZEL_CMCP_NOTIFY_FAILED;
}

static ZelBool ZelCmcpServerSubscriberNotify(ZelCmcpServerSubscriberHandle h, const char *resource, const char *event)
{
    return ZelCmcpServerSubscriberSendNotify(h, resource, event) != ZEL_CMCP_NOTIFY_FAILED;
}

static const ZelCmcpServerSubscriberOps kOps = {ZelCmcpServerSubscriberNotify, ZelCmcpServerSubscriberEnd};

// Binds the subscription to the member of the same peer; one of the answers.
static ZelInt32 AddCmcpSubscription(ZelCmcpServerSubscriber *s, const ZelVector_ZelString *resources,
                                    const char *package)
{
    ZelCmcpServerPackage kind;
    if (strcasecmp(package, "participant") == 0)
        kind = ZEL_CMCP_SERVER_PACKAGE_PARTICIPANT;
    else if (strcasecmp(package, "selectedParticipant") == 0)
        kind = ZEL_CMCP_SERVER_PACKAGE_SELECTED;
    else if (strcasecmp(package, "mesh") == 0)
        kind = ZEL_CMCP_SERVER_PACKAGE_MESH;
    else
        return ZEL_CMCP_SUBSCRIBE_ANSWER_UNKNOWN_PACKAGE;
    // A member is one conference: a built-in subscription names exactly one.
    if (ZelVector_ZelStringSize(resources) != 1)
        return ZEL_CMCP_SUBSCRIBE_ANSWER_UNKNOWN_RESOURCE;
    ZelString peer;
    ZelStringConstructDefault(&peer, Allocator(s));
    ZelCmcpServerMember *member = NULL;
    if (ZelCmcpSignalingStackGetPeerUri(s->dialog.remote, &peer))
        member = ZelCmcpSignalingStackFindParticipant(s->stack, ZelStringCStr(&peer),
                                                      ZelStringCStr(ZelVector_ZelStringAt(resources, 0)));
    ZelStringDestruct(&peer);
    if (member == NULL)
        return ZEL_CMCP_SUBSCRIBE_ANSWER_UNKNOWN_RESOURCE;
    ZelCmcpServerMemberAttachSubscriber(member, kind, &s->handle);
    ZelCmcpServerMemberRelease(ZelCmcpServerMemberGetHandle(member));
    return ZEL_CMCP_SUBSCRIBE_ANSWER_OK;
}

static void ProcessSubscribe(ZelCmcpServerSubscriber *s, const char *from, const ZelCmcpSubscribe *subscribe,
                             ZelCmcpReply *reply)
{
    ZelAllocator *a = Allocator(s);
    ZelMutexLock(&s->lock);
    if (s->state != ZEL_CMCPSERVERSUBSCRIBERSTATE_NEW)
    {
        // A repeated subscribe on the dialog changes nothing.
        ZelMutexUnlock(&s->lock);
        return;
    }
    if (ZelUriConstructCStr(&s->subscriberUri, from, a) == NULL)
    {
        // The dialog stays: a later subscribe on it is taken afresh.
        ZelMutexUnlock(&s->lock);
        ZelCmcpReplySetResult(reply, 400);
        return;
    }
    s->haveSubscriberUri = ZEL_TRUE;
    const ZelVector_ZelString *resources = ZelCmcpSubscribeGetResource(subscribe);
    ZelBool stored = ZelStringAssign(&s->package, ZelCmcpSubscribeGetPackage(subscribe)) != NULL &&
                     (resources == NULL || ZelVector_ZelStringAssign(&s->resources, resources) != NULL);
    s->state = ZEL_CMCPSERVERSUBSCRIBERSTATE_SUBSCRIBED;
    ZelMutexUnlock(&s->lock);

    ZelInt32 answer = stored ? AddCmcpSubscription(s, &s->resources, ZelStringCStr(&s->package))
                             : ZEL_CMCP_SUBSCRIBE_ANSWER_SERVER_ERROR;
    if (answer == ZEL_CMCP_SUBSCRIBE_ANSWER_UNKNOWN_PACKAGE)
    {
        ZelCmcpSubscriptionListener *listener = ZelCmcpSignalingStackGetSubscriptionListener(s->stack);
        if (listener != NULL && listener->ops->SubscribeRequested != NULL)
        {
            ZelMutexLock(&s->lock);
            s->handler = listener;
            ZelMutexUnlock(&s->lock);
            answer = listener->ops->SubscribeRequested(listener, &s->handle, &s->subscriberUri,
                                                       ZelStringCStr(&s->package), &s->resources);
        }
    }
    ZelCmcpReplySetResult(reply, ZelCmcpServerSubscriberAnswerToCode(answer));
    if (answer == ZEL_CMCP_SUBSCRIBE_ANSWER_OK)
        return;
    // A refused subscription ends without telling the listener that
    // refused it.
    ZelMutexLock(&s->lock);
    ZelBool was = s->state == ZEL_CMCPSERVERSUBSCRIBERSTATE_ENDED;
    s->state = ZEL_CMCPSERVERSUBSCRIBERSTATE_ENDED;
    ZelMutexUnlock(&s->lock);
    if (!was)
        ZelCmcpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

static void ProcessSubscriberCommand(ZelCmcpDialog *d, const char *from, const ZelCmcpCommand *command, ZelCmcpReply *reply)
{
    ZelCmcpServerSubscriber *s = FromDialog(d);
    const ZelCmcpCommandBody *body = ZelCmcpCommandGetBody(command);
    switch (ZelCmcpCommandBodyGetType(body))
    {
    case ZELCMCPCOMMANDBODY_subscribe:
        ProcessSubscribe(s, from, ZelCmcpCommandBodyGetSubscribe(body), reply);
        break;
    case ZELCMCPCOMMANDBODY_unsubscribe:
        EndSubscriber(s);
        break;
    default:
        ZelCmcpReplySetResult(reply, 402);
        break;
    }
}

static const ZelCmcpDialogOps kDialogOps = {ProcessSubscriberCommand};

static void DestroyServerSubscriber(ZelRefCounted *r)
{
    ZelCmcpServerSubscriber *s = (ZelCmcpServerSubscriber *)((char *)r - offsetof(ZelCmcpServerSubscriber, refCount));
    ZelAllocator *a = Allocator(s);
    ZelStringDestruct(&s->lastNotify);
    ZelVector_ZelStringDestruct(&s->resources);
    ZelStringDestruct(&s->package);
    if (s->haveSubscriberUri)
        ZelUriDestruct(&s->subscriberUri);
    ZelCmcpDialogDestruct(&s->dialog);
    ZelMutexDestruct(&s->lock);
    ZelAllocatorDeallocate(a, s, sizeof *s);
}

void ZelCmcpServerSubscriberAddReference(ZelCmcpServerSubscriberHandle h)
{
    ZelCmcpDialogAddReference(&ZelCmcpServerSubscriberFromHandle(h)->dialog);
}

void ZelCmcpServerSubscriberRelease(ZelCmcpServerSubscriberHandle h)
{
    ZelCmcpDialogRelease(&ZelCmcpServerSubscriberFromHandle(h)->dialog);
}

ZelCmcpServerSubscriberState ZelCmcpServerSubscriberGetState(ZelCmcpServerSubscriberHandle h)
{
    ZelCmcpServerSubscriber *s = ZelCmcpServerSubscriberFromHandle(h);
    ZelMutexLock(&s->lock);
    ZelCmcpServerSubscriberState state = s->state;
    ZelMutexUnlock(&s->lock);
    return state;
}

ZelCmcpServerSubscriber *ZelCmcpServerSubscriberCreate(ZelCmcpSignalingStack *stack, ZelUint32 localId,
                                                       ZelRemoteEntity *remote)
{
    ZelAllocator *a = stack->allocator;
    ZelCmcpServerSubscriber *s = (ZelCmcpServerSubscriber *)ZelAllocatorAllocate(a, sizeof *s);
    if (s == NULL)
        return NULL;
    if (ZelMutexConstruct(&s->lock) == NULL)
    {
        ZelAllocatorDeallocate(a, s, sizeof *s);
        return NULL;
    }
    ZelRefCountedConstruct(&s->refCount, DestroyServerSubscriber);
    s->handle.refCount = &s->refCount;
    s->handle.ops = &kOps;
    s->stack = stack;
    ZelCmcpDialogConstruct(&s->dialog, localId, &s->refCount, remote, stack, &kDialogOps);
    ZelStringConstructDefault(&s->package, a);
    ZelVector_ZelStringConstructDefault(&s->resources, a);
    ZelStringConstructDefault(&s->lastNotify, a);
    s->state = ZEL_CMCPSERVERSUBSCRIBERSTATE_NEW;
    s->haveSubscriberUri = ZEL_FALSE;
    s->handler = NULL;
    return s;
}
