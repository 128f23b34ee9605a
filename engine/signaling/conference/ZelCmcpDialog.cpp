// The dialog record of the membership protocol: sending a command and
// handing its reply to the sender's completion.
#include "ZelCmcpDialog.h"

#include "ZelCmcpSignalingStack.h"

#define LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCmcpSignalingStackGetLogCategory(), __VA_ARGS__)

// A command in flight.
typedef struct SendRecord
{
    ZelCmcpDialog *dialog;
    ZelUint32 kind;
    ZelCmcpDialogCompletion completion;
} SendRecord;

ZelCmcpDialog *ZelCmcpDialogConstruct(ZelCmcpDialog *d, ZelUint32 localId, ZelRefCounted *owner,
                                      ZelRemoteEntity *remote, ZelCmcpSignalingStack *stack,
                                      const ZelCmcpDialogOps *ops)
{
    d->localId = localId;
    d->remoteId = 0;
    d->owner = owner;
    d->remote = remote;
    d->stack = stack;
    d->ops = ops;
    ZelRemoteEntityAddReference(remote);
    return d;
}

void ZelCmcpDialogDestruct(ZelCmcpDialog *d)
{
    if (d->remote != NULL)
        ZelRemoteEntityRelease(d->remote);
    d->remote = NULL;
}

void ZelCmcpDialogAddReference(ZelCmcpDialog *d)
{
    __atomic_add_fetch(&d->owner->refCount, 1, __ATOMIC_ACQ_REL);
}

void ZelCmcpDialogRelease(ZelCmcpDialog *d)
{
    ZelRefCounted *owner = d->owner;
    if (__atomic_sub_fetch(&owner->refCount, 1, __ATOMIC_ACQ_REL) == 0)
        owner->release(owner);
}

ZelUint32 ZelCmcpDialogGetRemoteId(const ZelCmcpDialog *d)
{
    return __atomic_load_n(&d->remoteId, __ATOMIC_ACQUIRE);
}

void ZelCmcpDialogSetRemoteId(ZelCmcpDialog *d, ZelUint32 remoteId)
{
    __atomic_store_n(&d->remoteId, remoteId, __ATOMIC_RELEASE);
}

ZelBool ZelCmcpDialogBindRemoteId(ZelCmcpDialog *d, ZelUint32 remoteId)
{
    ZelUint32 expected = 0;
    if (__atomic_compare_exchange_n(&d->remoteId, &expected, remoteId, ZEL_FALSE, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return ZEL_TRUE;
    return expected == remoteId ? ZEL_TRUE : ZEL_FALSE;
}

ZelTransaction *ZelCmcpDialogSendCommand(ZelCmcpDialog *d, const ZelCmcpCommandBody *body,
                                         ZelCmcpDialogCompletion completion)
{
    ZelAllocator *allocator = d->stack->allocator;
    ZelUint32 kind = ZelCmcpCommandBodyGetType(body);
    ZelUint32 remoteId = ZelCmcpDialogGetRemoteId(d);
    // Only join and subscribe open a dialog; everything else needs the
    // peer's id.
    if (remoteId == 0 && kind != ZELCMCPCOMMANDBODY_conferenceJoin && kind != ZELCMCPCOMMANDBODY_subscribe)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "%s missing remote dialog ID", ZelCmcpSignalingStackKindName(kind));
        return NULL;
    }
    ZelProtocolDialogId id;
    ZelProtocolDialogIdConstruct(&id, d->localId, allocator);
    if (remoteId != 0)
        ZelProtocolDialogIdSetRemote(&id, remoteId);
    ZelCmcpCommand command;
    ZelTransaction *t = NULL;
    if (ZelCmcpCommandConstruct(&command, &id, body, allocator) != NULL)
    {
        SendRecord *record = (SendRecord *)ZelAllocatorAllocate(allocator, sizeof *record);
        if (record != NULL)
        {
            record->dialog = d;
            record->kind = kind;
            record->completion = completion;
            ZelCmcpDialogAddReference(d);
            t = ZelCmcpSignalingStackSendCommands_(d->stack, d->remote, &command, 1, ZelCmcpDialogProcessResponse,
                                                   record);
            if (t == NULL)
            {
                ZelAllocatorDeallocate(allocator, record, sizeof *record);
                ZelCmcpDialogRelease(d);
            }
        }
        ZelCmcpCommandDestruct(&command);
    }
    ZelProtocolDialogIdDestruct(&id);
    return t;
}

void ZelCmcpDialogProcessResponse(ZelTransaction *transaction, const ZelResponse *response, void *userData)
{
    SendRecord *record = (SendRecord *)userData;
    ZelCmcpDialog *d = record->dialog;
    ZelInt32 category = ZelCmcpSignalingStackGetLogCategory();
    ZelBool logging = ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, category) || ZelLogIsEnabled(ZEL_LOG_LEVEL_ERROR, category);
    if (record->completion != NULL || logging)
    {
        ZelBool handled = ZEL_FALSE;
        if (response != NULL)
        {
            const ZelString *body = ZelResponseGetUnparsed(response);
            ZelCmcpReplies *replies = NULL;
            if (body != NULL)
            {
                ZelCmcpSignalingStackLogBody_(ZEL_LOG_LEVEL_RECEIVED, __func__, ZelStringCStr(body));
                replies = ZelCmcpRepliesDecode(ZelStringCStr(body), ZelStringLength(body), d->stack->allocator);
            }
            const ZelVector_ZelCmcpReply *list =
                replies != NULL &&
                        ZelCmcpRepliesContentGetType(ZelCmcpRepliesGetContent(replies)) == ZELCMCPREPLIESCONTENT_reply
                    ? ZelCmcpRepliesContentGetReply(ZelCmcpRepliesGetContent(replies))
                    : NULL;
            if (list != NULL && ZelVector_ZelCmcpReplySize(list) > 0)
            {
                ZelCmcpSignalingStackLogReplies_(replies, ZelTransactionGetId(transaction), record->kind, ZEL_FALSE);
                if (record->completion != NULL)
                    record->completion(d, ZelVector_ZelCmcpReplyAt(list, 0), transaction, ZEL_FALSE);
                handled = ZEL_TRUE;
            }
            if (replies != NULL)
                ZelCmcpRepliesDelete(replies);
        }
        if (!handled)
        {
            LOG(ZEL_LOG_LEVEL_ERROR, "%s response received for %s. (Request %u)", response != NULL ? "Bogus" : "No",
                ZelCmcpSignalingStackKindName(record->kind), ZelTransactionGetId(transaction));
            if (record->completion != NULL)
                record->completion(d, NULL, transaction, response == NULL ? ZEL_TRUE : ZEL_FALSE);
        }
    }
    ZelAllocatorDeallocate(d->stack->allocator, record, sizeof *record);
    ZelCmcpDialogRelease(d);
}
