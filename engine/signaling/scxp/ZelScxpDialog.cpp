// The dialog base: sending commands, matching replies, the refresher and the
// watchdog.
#include "ZelScxpDialog.h"

#include <string.h>

#include "ZelAssert.h"
#include "ZelScxpSignalingStack.h"

#define BODY_TYPE_PREFIX 19u
#define SECOND ((ZelTime)1000000000LL)

#define LOG(level, ...) ZEL_LOG_PRINTF((level), ZelScxpSignalingStackGetLogCategory(), __VA_ARGS__)

// What a sent command waits for; holds one dialog reference until its reply
// or timeout has been handled.
typedef struct Pending
{
    ZelScxpDialog *dialog;
    ZelUint32 bodyType;
    ZelScxpDialogReplyHandler handler;
    void *userData;
} Pending;

static const char *BodyName(ZelUint32 type)
{
    const char *name = ZelScxpCommandBodyTypeToCStr(type);
    return strlen(name) > BODY_TYPE_PREFIX ? name + BODY_TYPE_PREFIX : name;
}

static void ZelScxpDialogRefresherTimerExpired(ZelTimer *, void *data);
static void WatchdogExpired(ZelTimer *, void *data);

#ifndef NDEBUG
// A running refresher has an interval; a stopped one has none.
static void CheckRefresher(const ZelScxpDialogRefresher *r)
{
    ZEL_ASSERT(r->running ? r->interval != 0 : r->interval == 0);
}
#define CHECK_REFRESHER(r) CheckRefresher(r)
#else
#define CHECK_REFRESHER(r) ((void)0)
#endif

ZelScxpDialog *ZelScxpDialogConstruct(ZelScxpDialog *d, ZelUint32 localId, ZelRefCounted *owner,
                                      ZelRemoteEntity *remote, ZelScxpSignalingStack *stack,
                                      const ZelScxpDialogHandler *handler)
{
    ZelScxpDialogRefresher *r = &d->refresher;
    d->localId = localId;
    d->remoteId = 0;
    d->owner = owner;
    d->remote = remote;
    d->stack = stack;
    d->handler = handler;
    if (ZelMutexConstruct(&r->lock) == NULL)
        return NULL;
    if (ZelTimerConstruct(&r->refreshTimer, ZelScxpDialogRefresherTimerExpired, r, stack->timerManager) == NULL)
    {
        ZelMutexDestruct(&r->lock);
        return NULL;
    }
    if (ZelTimerConstruct(&r->watchdogTimer, WatchdogExpired, r, stack->timerManager) == NULL)
    {
        ZelTimerDestruct(&r->refreshTimer);
        ZelMutexDestruct(&r->lock);
        return NULL;
    }
    r->interval = 0;
    r->running = 0;
    r->alive = 0;
    r->skipSend = 0;
    r->dialog = d;
    r->failureCallback = NULL;
    r->refreshCommand = NULL;
    r->allocator = stack->allocator;
    ZelStringConstructDefault(&d->localUri, stack->allocator);
    ZelRemoteEntityAddReference(remote);
    return d;
}

void ZelScxpDialogDestruct(ZelScxpDialog *d)
{
    ZelScxpDialogRefresher *r = &d->refresher;
    ZelStringDestruct(&d->localUri);
    ZelTimerStop(&r->refreshTimer);
    ZelTimerStop(&r->watchdogTimer);
    ZelTimerDestruct(&r->refreshTimer);
    ZelTimerDestruct(&r->watchdogTimer);
    ZelMutexDestruct(&r->lock);
    if (r->refreshCommand != NULL)
    {
        ZelScxpCommandBodyDestruct(r->refreshCommand);
        ZelAllocatorDeallocate(r->allocator, r->refreshCommand, sizeof(ZelScxpCommandBody));
        r->refreshCommand = NULL;
    }
    ZelRemoteEntityRelease(d->remote);
}

void ZelScxpDialogAddReference(ZelScxpDialog *d)
{
    __atomic_add_fetch(&d->owner->refCount, 1, __ATOMIC_ACQ_REL);
}

void ZelScxpDialogRelease(ZelScxpDialog *d)
{
    ZelRefCounted *owner = d->owner;
    if (__atomic_sub_fetch(&owner->refCount, 1, __ATOMIC_ACQ_REL) == 0)
        owner->release(owner);
}

ZelBool ZelScxpDialogSetLocalUri(ZelScxpDialog *d, const ZelUri *uri)
{
    ZelString text;
    ZelStringConstructDefault(&text, d->refresher.allocator);
    ZelBool ok = ZelUriToString(uri, &text);
    if (ok)
    {
        ZelMutexLock(&d->refresher.lock);
        ok = ZelStringAssign(&d->localUri, &text) != NULL;
        ZelMutexUnlock(&d->refresher.lock);
    }
    ZelStringDestruct(&text);
    return ok;
}

ZelUint32 ZelScxpDialogGetRemoteId(ZelScxpDialog *d)
{
    ZelMutexLock(&d->refresher.lock);
    ZelUint32 id = d->remoteId;
    ZelMutexUnlock(&d->refresher.lock);
    return id;
}

void ZelScxpDialogSetRemoteId(ZelScxpDialog *d, ZelUint32 remoteId)
{
    ZelMutexLock(&d->refresher.lock);
    d->remoteId = remoteId;
    ZelMutexUnlock(&d->refresher.lock);
}

// Sending ----------------------------------------------------------------------------

ZelTransaction *ZelScxpDialogSendCommand(ZelScxpDialog *d, const ZelScxpCommandBody *body,
                                         ZelScxpDialogReplyHandler replyHandler, void *userData)
{
    ZelAllocator *allocator = d->refresher.allocator;
    ZelUint32 type = ZelScxpCommandBodyGetType(body);
    ZelString from;
    ZelStringConstructDefault(&from, allocator);
    ZelMutexLock(&d->refresher.lock);
    ZelUint32 remoteId = d->remoteId;
    ZelBool ok = ZelStringAssign(&from, &d->localUri) != NULL;
    ZelMutexUnlock(&d->refresher.lock);
    if (ok && ZelStringLength(&from) == 0)
    {
        ZelMutexLock(&d->remote->lock);
        ok = ZelStringAssign(&from, &d->remote->localUri) != NULL;
        ZelMutexUnlock(&d->remote->lock);
    }
    if (!ok)
    {
        ZelStringDestruct(&from);
        return NULL;
    }
    // Only the commands that open a dialog may go out before the peer's id
    // is known.
    if (remoteId == 0 && type != ZELSCXPCOMMANDBODY_sessionInitiate && type != ZELSCXPCOMMANDBODY_subscribe &&
        type != ZELSCXPCOMMANDBODY_publish)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "%s missing remote dialog ID", BodyName(type));
        ZelStringDestruct(&from);
        return NULL;
    }
    ZelProtocolDialogId id;
    ZelProtocolDialogIdConstruct(&id, d->localId, allocator);
    if (remoteId != 0)
        ZelProtocolDialogIdSetRemote(&id, remoteId);
    ZelScxpCommand command;
    ZelTransaction *t = NULL;
    if (ZelScxpCommandConstruct(&command, &id, body, allocator) != NULL)
    {
        Pending *p = (Pending *)ZelAllocatorAllocate(allocator, sizeof(Pending));
        if (p != NULL)
        {
            p->dialog = d;
            p->bodyType = type;
            p->handler = replyHandler;
            p->userData = userData;
            ZelScxpDialogAddReference(d);
            t = ZelScxpSignalingStackSendCommands_(d->stack, ZelStringCStr(&from), d->remote, &command, 1,
                                                   ZelScxpDialogProcessResponse, p);
            if (t == NULL)
            {
                ZelAllocatorDeallocate(allocator, p, sizeof(Pending));
                ZelScxpDialogRelease(d);
            }
        }
        ZelScxpCommandDestruct(&command);
    }
    ZelProtocolDialogIdDestruct(&id);
    ZelStringDestruct(&from);
    return t;
}

void ZelScxpDialogProcessResponse(ZelTransaction *transaction, const ZelResponse *response, void *userData)
{
    Pending *p = (Pending *)userData;
    ZelScxpDialog *d = p->dialog;
    ZelInt32 category = ZelScxpSignalingStackGetLogCategory();
    ZelBool logging = ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, category) || ZelLogIsEnabled(ZEL_LOG_LEVEL_ERROR, category);
    if (p->handler != NULL || logging)
    {
        const char *word = "No";
        if (response != NULL)
        {
            word = "Bogus";
            const ZelString *body = ZelResponseGetUnparsed(response);
            ZelScxpReplies *replies =
                body != NULL ? ZelScxpRepliesParse(ZelStringCStr(body), ZelStringLength(body), d->refresher.allocator)
                             : NULL;
            if (body != NULL)
                ZelScxpSignalingStackLogBody_(category, ZEL_LOG_LEVEL_RECEIVED, ZelStringCStr(body));
            const ZelVector_ZelScxpReply *list =
                replies != NULL && ZelScxpRepliesContentGetType(ZelScxpRepliesGetContent(replies)) ==
                                       ZELSCXPREPLIESCONTENT_reply
                    ? ZelScxpRepliesContentGetReply(ZelScxpRepliesGetContent(replies))
                    : NULL;
            if (list != NULL && ZelVector_ZelScxpReplySize(list) > 0)
            {
                ZelScxpDialogMarkAlive(d);
                ZelScxpSignalingStackLogReplies_(replies, ZEL_FALSE, ZelTransactionGetId(transaction), p->bodyType);
                if (p->handler != NULL)
                    p->handler(d, ZelVector_ZelScxpReplyAt(list, 0), transaction, ZEL_FALSE, p->userData);
                word = NULL;
            }
            if (replies != NULL)
                ZelScxpRepliesDelete(replies);
        }
        if (word != NULL)
        {
            LOG(ZEL_LOG_LEVEL_ERROR, "%s response received for %s. (Request %u)", word, BodyName(p->bodyType),
                ZelTransactionGetId(transaction));
            if (p->handler != NULL)
                p->handler(d, NULL, transaction, response == NULL ? ZEL_TRUE : ZEL_FALSE, p->userData);
        }
    }
    ZelAllocator *allocator = d->refresher.allocator;
    ZelAllocatorDeallocate(allocator, p, sizeof(Pending));
    ZelScxpDialogRelease(d);
}

// Refresher -------------------------------------------------------------------------

ZelBool ZelScxpDialogSetRefreshCommand(ZelScxpDialog *d, const ZelScxpCommandBody *body,
                                       ZelScxpDialogFailureCallback failureCallback)
{
    ZelScxpDialogRefresher *r = &d->refresher;
    ZelBool ok = ZEL_TRUE;
    ZelMutexLock(&r->lock);
    r->failureCallback = failureCallback;
    if (r->refreshCommand == NULL)
    {
        r->refreshCommand = (ZelScxpCommandBody *)ZelAllocatorAllocate(r->allocator, sizeof(ZelScxpCommandBody));
        if (r->refreshCommand != NULL && ZelScxpCommandBodyConstructCopy(r->refreshCommand, body) == NULL)
        {
            ZelAllocatorDeallocate(r->allocator, r->refreshCommand, sizeof(ZelScxpCommandBody));
            r->refreshCommand = NULL;
        }
        ok = r->refreshCommand != NULL;
    }
    else
        ok = ZelScxpCommandBodyAssign(r->refreshCommand, body) != NULL;
    if (ok && ZelScxpCommandBodyGetType(r->refreshCommand) == ZELSCXPCOMMANDBODY_sessionInitiate)
        ZelScxpSessionInitiateSetExpires(ZelScxpCommandBodyGetSessionInitiate(r->refreshCommand), r->interval);
    ZelMutexUnlock(&r->lock);
    return ok;
}

void ZelScxpDialogStartRefresher(ZelScxpDialog *d, ZelUint32 interval)
{
    ZelScxpDialogRefresher *r = &d->refresher;
    ZelMutexLock(&r->lock);
    ZelBool start = !r->running && interval != 0;
    if (start)
    {
        r->running = 1;
        r->interval = interval;
    }
    CHECK_REFRESHER(r);
    ZelMutexUnlock(&r->lock);
    if (!start)
        return;
    ZelScxpDialogRefresherRefresh_(r, ZEL_FALSE);
    ZelTimerStart(&r->watchdogTimer, ZEL_SCXP_DIALOG_WATCHDOG_PERIOD);
}

// Clears the running state; true when it was running.
static ZelBool MarkStopped(ZelScxpDialogRefresher *r)
{
    ZelMutexLock(&r->lock);
    ZelBool was = r->running;
    r->interval = 0;
    r->running = 0;
    CHECK_REFRESHER(r);
    ZelMutexUnlock(&r->lock);
    return was;
}

void ZelScxpDialogStopRefresher(ZelScxpDialog *d)
{
    ZelScxpDialogRefresher *r = &d->refresher;
    if (!MarkStopped(r))
        return;
    ZelTimerStop(&r->refreshTimer);
    ZelTimerStop(&r->watchdogTimer);
}

void ZelScxpDialogMarkAlive(ZelScxpDialog *d)
{
    ZelMutexLock(&d->refresher.lock);
    d->refresher.alive = 1;
    d->refresher.skipSend = 1;
    ZelMutexUnlock(&d->refresher.lock);
}

// Stops the refresher and tells the owner that the peer is lost.
static void GiveUp(ZelScxpDialogRefresher *r)
{
    ZelBool was = MarkStopped(r);
    ZelTimerStop(&r->refreshTimer);
    ZelTimerStop(&r->watchdogTimer);
    ZelMutexLock(&r->lock);
    ZelScxpDialogFailureCallback failure = r->failureCallback;
    ZelMutexUnlock(&r->lock);
    if (was && failure != NULL)
        failure(r->dialog, r->dialog->remote);
}

static void RefresherProcessResponse_(ZelScxpDialog *d, const ZelScxpReply *reply, ZelTransaction *, ZelBool,
                                      void *)
{
    // Without a reply the watchdog decides.
    if (reply == NULL)
        return;
    ZelInt32 result = *ZelScxpReplyGetResult(reply);
    if (result == 200)
    {
        ZelMutexLock(&d->refresher.lock);
        d->refresher.alive = 1;
        ZelMutexUnlock(&d->refresher.lock);
        return;
    }
    LOG(ZEL_LOG_LEVEL_ERROR, "Terminating session on Refresh NACK (%s)", ZelScxpResultCodeToCStr((ZelUint32)result));
    GiveUp(&d->refresher);
}

ZelBool ZelScxpDialogRefresherRefresh_(ZelScxpDialogRefresher *r, ZelBool send)
{
    ZelMutexLock(&r->lock);
    ZelTime period = (ZelTime)r->interval * SECOND / 2;
    if (!r->running || r->refreshCommand == NULL)
    {
        ZelMutexUnlock(&r->lock);
        return ZEL_FALSE;
    }
    ZelScxpCommandBody command;
    ZelBool copied = send ? ZelScxpCommandBodyConstructCopy(&command, r->refreshCommand) != NULL : ZEL_FALSE;
    ZelMutexUnlock(&r->lock);
    if (send)
    {
        ZelTransaction *t =
            copied ? ZelScxpDialogSendCommand(r->dialog, &command, RefresherProcessResponse_, NULL) : NULL;
        if (copied)
            ZelScxpCommandBodyDestruct(&command);
        if (t == NULL)
        {
            LOG(ZEL_LOG_LEVEL_ERROR, "Terminating session on Refresh send failure");
            GiveUp(r);
            return ZEL_TRUE;
        }
    }
    ZEL_ASSERT(period != 0 && "timeOut");
    ZelTimerStop(&r->refreshTimer);
    ZelTimerStart(&r->refreshTimer, period);
    return ZEL_TRUE;
}

static void ZelScxpDialogRefresherTimerExpired(ZelTimer *, void *data)
{
    ZelScxpDialogRefresher *r = (ZelScxpDialogRefresher *)data;
    ZelMutexLock(&r->lock);
    ZelBool running = r->running;
    ZelBool send = !r->skipSend;
    ZelMutexUnlock(&r->lock);
    if (running)
        ZelScxpDialogRefresherRefresh_(r, send);
}

static void WatchdogExpired(ZelTimer *, void *data)
{
    ZelScxpDialogRefresher *r = (ZelScxpDialogRefresher *)data;
    ZelMutexLock(&r->lock);
    ZelBool alive = r->alive;
    ZelBool running = r->running;
    if (alive)
    {
        r->alive = 0;
        r->skipSend = 0;
    }
    ZelMutexUnlock(&r->lock);
    if (!running)
        return;
    if (alive)
    {
        ZelTimerStart(&r->watchdogTimer, ZEL_SCXP_DIALOG_WATCHDOG_PERIOD);
        return;
    }
    LOG(ZEL_LOG_LEVEL_ERROR, "Terminating session on watchdog expiry");
    GiveUp(r);
}
