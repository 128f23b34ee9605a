// The membership stack: its tunnel through SCXP sessions, the dialog table,
// the dispatch of received commands documents and the sending and logging
// of commands and replies.
#include "ZelCmcpSignalingStack.h"

#include <stddef.h>
#include <string.h>

#include "ZelCmcpMembership.h"
#include "ZelCmcpServerMember.h"
#include "ZelInitTable.h"
#include "ZelScxpSession.h"
#include "ZelUtils.h"

#define DIALOG_BUCKETS 16u
#define PARTICIPANT_BUCKETS 16u
// The text after the generated enumeration prefix "ZELCMCPCOMMANDBODY_" is
// the command's element name.
#define BODY_KIND_PREFIX 19u
// ";tag=" and 16 hexadecimal digits.
#define TAG_BYTES 8u

static ZelInt32 gCategory = ZEL_LOG_CATEGORY_INVALID;
static ZelInt32 gServerSubscriberCategory = ZEL_LOG_CATEGORY_INVALID;
static ZelInt32 gServerMemberCategory = ZEL_LOG_CATEGORY_INVALID;
static ZelInt32 gInitCount = 0;

#define LOG(level, ...) ZEL_LOG_PRINTF((level), gCategory, __VA_ARGS__)

// The session a tunnelled packet is being processed for, on this thread:
// the request handler runs inside ZelProtocolStackProcessParsedPacketFromTunnel,
// which has no way to hand it over.
static thread_local void *tCurrentTunnelOwner = NULL;

namespace {

// Sets the session for the packet processed in its scope.
struct CurrentTunnelOwner
{
    void *previous;
    explicit CurrentTunnelOwner(void *owner) : previous(tCurrentTunnelOwner) { tCurrentTunnelOwner = owner; }
    ~CurrentTunnelOwner() { tCurrentTunnelOwner = previous; }
    CurrentTunnelOwner(const CurrentTunnelOwner &) = delete;
    CurrentTunnelOwner &operator=(const CurrentTunnelOwner &) = delete;
};

}  // namespace

static ZelBool RegisterCategories(void)
{
    // Registered at every start: a restarted log numbers its categories anew.
    gCategory = ZelLogRegisterCategory("ZelCmcpSignaling", "CMCP Signaling Stack");
    gServerSubscriberCategory = ZelLogRegisterCategory("ZelCmcpServerSubscriber", "CMCP Server Subscriber");
    gServerMemberCategory = ZelLogRegisterCategory("ZelCmcpServerMember", "Cmcp Server Member");
    return gCategory != ZEL_LOG_CATEGORY_INVALID && gServerSubscriberCategory != ZEL_LOG_CATEGORY_INVALID &&
           gServerMemberCategory != ZEL_LOG_CATEGORY_INVALID;
}

static const ZelInitTablePair kInitTable[] = {
    {ZelProtocolStackInitialize, ZelProtocolStackUninitialize},
    {RegisterCategories, NULL},
};

ZelBool ZelCmcpInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}

void ZelCmcpUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}

ZelInt32 ZelCmcpSignalingStackGetLogCategory(void)
{
    return gCategory;
}

ZelInt32 ZelCmcpServerSubscriberGetLogCategory(void)
{
    return gServerSubscriberCategory;
}

ZelInt32 ZelCmcpServerMemberGetLogCategory(void)
{
    return gServerMemberCategory;
}

const char *ZelCmcpSignalingStackKindName(ZelUint32 kind)
{
    const char *name = ZelCmcpCommandBodyTypeToString(kind);
    return name != NULL && strlen(name) > BODY_KIND_PREFIX ? name + BODY_KIND_PREFIX : (name != NULL ? name : "");
}

// Tunnel ---------------------------------------------------------------------------

// The tunnel of one remote entity: it sends through the session it was
// made for and holds one reference on it.
typedef struct ZelCmcpTunnel
{
    ZelRemoteEntityTunnel base;
    ZelScxpSessionHandle owner;
    ZelRemoteEntity *remote;  // no reference: the entity owns the tunnel
    ZelAllocator *allocator;
} ZelCmcpTunnel;

typedef struct SendRecord
{
    ZelCmcpTunnel *tunnel;
    ZelRemoteEntity *remote;
    ZelVector_ZelVoidPtr *transactions;
} SendRecord;

static void SendCompleted(ZelScxpSessionHandle, void *userData, ZelBool success)
{
    SendRecord *record = (SendRecord *)userData;
    ZelRemoteEntity *remote = record->remote;
    ZelAllocator *allocator = record->tunnel->allocator;
    ZelRemoteEntityTunnelSendCompleted(remote, success, record->transactions);
    ZelAllocatorDeallocate(allocator, record, sizeof *record);
    ZelRemoteEntityRelease(remote);
}

static ZelBool TunnelSend(ZelRemoteEntityTunnel *base, const char *text, ZelUint32 length,
                          ZelVector_ZelVoidPtr *transactions)
{
    ZelCmcpTunnel *t = (ZelCmcpTunnel *)base;
    SendRecord *record = (SendRecord *)ZelAllocatorAllocate(t->allocator, sizeof *record);
    if (record == NULL)
        return ZEL_FALSE;
    record->tunnel = t;
    record->remote = t->remote;
    record->transactions = transactions;
    ZelRemoteEntityAddReference(t->remote);
    if ((*t->owner)->SendGenericCommandWithCallback(t->owner, "CMCP", text, length, SendCompleted, record))
        return ZEL_TRUE;
    ZelRemoteEntityRelease(t->remote);
    ZelAllocatorDeallocate(t->allocator, record, sizeof *record);
    return ZEL_FALSE;
}

static void TunnelDestroy(ZelRemoteEntityTunnel *base)
{
    ZelCmcpTunnel *t = (ZelCmcpTunnel *)base;
    ZelScxpSessionRelease(t->owner);
    ZelAllocatorDeallocate(t->allocator, t, sizeof *t);
}

static const ZelRemoteEntityTunnelOps ZelCmcpTunnelOps = {TunnelSend, TunnelDestroy};

static ZelRemoteEntityTunnel *MakeTunnel(ZelRemoteEntity *remote, void *tunnelContext, ZelAllocator *allocator)
{
    if (tunnelContext == NULL)
        return NULL;
    ZelCmcpTunnel *t = (ZelCmcpTunnel *)ZelAllocatorAllocate(allocator, sizeof *t);
    if (t == NULL)
        return NULL;
    t->base.ops = &ZelCmcpTunnelOps;
    t->owner = (ZelScxpSessionHandle)tunnelContext;
    t->remote = remote;
    t->allocator = allocator;
    ZelScxpSessionAddReference(t->owner);
    return &t->base;
}

// The session whose tunnel carries remote's packets, or null.
static void *TunnelOwnerOf(const ZelRemoteEntity *remote)
{
    if (remote == NULL || remote->tunnel == NULL || remote->tunnel->ops != &ZelCmcpTunnelOps)
        return NULL;
    return (void *)((const ZelCmcpTunnel *)remote->tunnel)->owner;
}

// Life -----------------------------------------------------------------------------

ZelCmcpSignalingStack *ZelCmcpSignalingStackConstruct(ZelCmcpSignalingStack *s, ZelTimerManager *timerManager,
                                                      ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&s->lock) == NULL)
        return NULL;
    if (ZelProtocolStackConstruct(&s->protocolStack, timerManager, s, allocator) == NULL)
    {
        ZelMutexDestruct(&s->lock);
        return NULL;
    }
    if (ZelUnordered_ZelUint__ZelVoidPtrConstruct(&s->dialogs, ZelUintPointerMapHash, DIALOG_BUCKETS, allocator,
                                                  allocator) == NULL)
    {
        ZelProtocolStackDestruct(&s->protocolStack);
        ZelMutexDestruct(&s->lock);
        return NULL;
    }
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&s->participants, ZelStringHash, PARTICIPANT_BUCKETS, allocator,
                                                    allocator) == NULL)
    {
        ZelUnordered_ZelUint__ZelVoidPtrDestruct(&s->dialogs);
        ZelProtocolStackDestruct(&s->protocolStack);
        ZelMutexDestruct(&s->lock);
        return NULL;
    }
    // Tunnelled packets ride on the session's own transactions: they leave
    // at once and are never retransmitted by this stack.
    ZelStackConfigConstructReliable(&s->tunnelConfig);
    s->tunnelConfig.sendDelay = 0;
    s->nextDialogId = 1;
    s->memberListener = NULL;
    s->memberListenerArgument = NULL;
    s->subscriptionListener = NULL;
    s->subscriptionListenerArgument = NULL;
    ZelRandomSourceGetDefault(&s->defaultRandom);
    s->random = &s->defaultRandom;
    s->allocator = allocator;
    ZelProtocolStackSetRequestHandler(&s->protocolStack, ZelCmcpSignalingStackProcessRequest);
    return s;
}

void ZelCmcpSignalingStackDestruct(ZelCmcpSignalingStack *s)
{
    ZelProtocolStackStop(&s->protocolStack);
    // Members still listed go first: their ends remove their subscribers'
    // dialogs from the table, which must still be there.
    for (;;)
    {
        ZelCmcpServerMember *member = NULL;
        ZelMutexLock(&s->lock);
        ZelListNode_ZelPair_ZelString__ZelVoidPtr *first = ZelUnordered_ZelString__ZelVoidPtrBegin(&s->participants);
        if (first != ZelUnordered_ZelString__ZelVoidPtrEnd(&s->participants))
        {
            member = (ZelCmcpServerMember *)ZelUnordered_ZelString__ZelVoidPtrIteratorDeref(first)->second;
            ZelUnordered_ZelString__ZelVoidPtrErase(&s->participants, first);
        }
        ZelMutexUnlock(&s->lock);
        if (member == NULL)
            break;
        ZelCmcpServerMemberRelease(ZelCmcpServerMemberGetHandle(member));
    }
    // Dialogs still listed belong to owners that never ended them; the
    // table's references go now so that nothing leaks with the stack.
    for (;;)
    {
        ZelCmcpDialog *dialog = NULL;
        ZelMutexLock(&s->lock);
        ZelListNode_ZelPair_ZelUint__ZelVoidPtr *first = ZelUnordered_ZelUint__ZelVoidPtrBegin(&s->dialogs);
        if (first != ZelUnordered_ZelUint__ZelVoidPtrEnd(&s->dialogs))
        {
            dialog = (ZelCmcpDialog *)ZelUnordered_ZelUint__ZelVoidPtrIteratorDeref(first)->second;
            ZelUnordered_ZelUint__ZelVoidPtrErase(&s->dialogs, first);
        }
        ZelMutexUnlock(&s->lock);
        if (dialog == NULL)
            break;
        ZelCmcpDialogRelease(dialog);
    }
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&s->dialogs);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&s->participants);
    ZelProtocolStackDestruct(&s->protocolStack);
    ZelMutexDestruct(&s->lock);
}

ZelBool ZelCmcpSignalingStackStart(ZelCmcpSignalingStack *s)
{
    return ZelProtocolStackStart(&s->protocolStack);
}

void ZelCmcpSignalingStackStop(ZelCmcpSignalingStack *s)
{
    ZelProtocolStackStop(&s->protocolStack);
}

ZelBool ZelCmcpSignalingStackAddListener(ZelCmcpSignalingStack *s, const ZelUri *listenerUri)
{
    ZelString text;
    ZelStringConstructDefault(&text, s->allocator);
    ZelBool ok = ZelUriToString(listenerUri, &text) &&
                 ZelProtocolStackAddTunnel(&s->protocolStack, ZelStringCStr(&text), &s->tunnelConfig, MakeTunnel);
    ZelStringDestruct(&text);
    return ok;
}

void ZelCmcpSignalingStackSetMemberListener(ZelCmcpSignalingStack *s, void *listener, void *argument)
{
    ZelMutexLock(&s->lock);
    s->memberListener = listener;
    s->memberListenerArgument = argument;
    ZelMutexUnlock(&s->lock);
}

void ZelCmcpSignalingStackSetSubscriptionListener(ZelCmcpSignalingStack *s, void *listener, void *argument)
{
    ZelMutexLock(&s->lock);
    s->subscriptionListener = listener;
    s->subscriptionListenerArgument = argument;
    ZelMutexUnlock(&s->lock);
}

ZelCmcpMemberListener *ZelCmcpSignalingStackGetMemberListener(ZelCmcpSignalingStack *s)
{
    ZelMutexLock(&s->lock);
    ZelCmcpMemberListener *l = (ZelCmcpMemberListener *)s->memberListener;
    ZelMutexUnlock(&s->lock);
    return l;
}

ZelCmcpSubscriptionListener *ZelCmcpSignalingStackGetSubscriptionListener(ZelCmcpSignalingStack *s)
{
    ZelMutexLock(&s->lock);
    ZelCmcpSubscriptionListener *l = (ZelCmcpSubscriptionListener *)s->subscriptionListener;
    ZelMutexUnlock(&s->lock);
    return l;
}

void ZelCmcpSignalingStackSetRandomSource(ZelCmcpSignalingStack *s, ZelRandomSource *source)
{
    ZelMutexLock(&s->lock);
    s->random = source != NULL ? source : &s->defaultRandom;
    ZelMutexUnlock(&s->lock);
}

// Dialog table ---------------------------------------------------------------------

ZelUint32 ZelCmcpSignalingStackNextDialogId(ZelCmcpSignalingStack *s)
{
    ZelMutexLock(&s->lock);
    ZelUint32 id = s->nextDialogId++;
    ZelMutexUnlock(&s->lock);
    return id;
}

ZelBool ZelCmcpSignalingStackAddDialog(ZelCmcpSignalingStack *s, ZelCmcpDialog *dialog)
{
    ZelPair_ZelUint__ZelVoidPtr pair;
    pair.first = dialog->localId;
    pair.second = dialog;
    ZelBool inserted = ZEL_FALSE;
    ZelMutexLock(&s->lock);
    ZelListNode_ZelPair_ZelUint__ZelVoidPtr *node = ZelUnordered_ZelUint__ZelVoidPtrInsert(&s->dialogs, &pair, &inserted);
    if (node != NULL && inserted)
        ZelCmcpDialogAddReference(dialog);
    ZelMutexUnlock(&s->lock);
    return node != NULL && inserted ? ZEL_TRUE : ZEL_FALSE;
}

ZelCmcpDialog *ZelCmcpSignalingStackGetDialog(ZelCmcpSignalingStack *s, ZelUint32 localId)
{
    ZelCmcpDialog *dialog = NULL;
    ZelMutexLock(&s->lock);
    ZelListNode_ZelPair_ZelUint__ZelVoidPtr *node = ZelUnordered_ZelUint__ZelVoidPtrFind(&s->dialogs, &localId);
    if (node != ZelUnordered_ZelUint__ZelVoidPtrEnd(&s->dialogs))
    {
        dialog = (ZelCmcpDialog *)ZelUnordered_ZelUint__ZelVoidPtrIteratorDeref(node)->second;
        ZelCmcpDialogAddReference(dialog);
    }
    ZelMutexUnlock(&s->lock);
    return dialog;
}

void ZelCmcpSignalingStackRemoveDialog(ZelCmcpSignalingStack *s, ZelUint32 localId)
{
    ZelCmcpDialog *dialog = NULL;
    ZelMutexLock(&s->lock);
    ZelListNode_ZelPair_ZelUint__ZelVoidPtr *node = ZelUnordered_ZelUint__ZelVoidPtrFind(&s->dialogs, &localId);
    if (node != ZelUnordered_ZelUint__ZelVoidPtrEnd(&s->dialogs))
    {
        dialog = (ZelCmcpDialog *)ZelUnordered_ZelUint__ZelVoidPtrIteratorDeref(node)->second;
        ZelUnordered_ZelUint__ZelVoidPtrErase(&s->dialogs, node);
    }
    ZelMutexUnlock(&s->lock);
    // The last reference may destroy the dialog's object, which must not
    // happen under the table's lock.
    if (dialog != NULL)
        ZelCmcpDialogRelease(dialog);
}

ZelUint32 ZelCmcpSignalingStackDialogCount(ZelCmcpSignalingStack *s)
{
    ZelMutexLock(&s->lock);
    ZelUint32 n = ZelUnordered_ZelUint__ZelVoidPtrSize(&s->dialogs);
    ZelMutexUnlock(&s->lock);
    return n;
}

// Server members by SCXP peer ------------------------------------------------------

void *ZelCmcpSignalingStackGetTunnelOwner(const ZelRemoteEntity *remote)
{
    return TunnelOwnerOf(remote);
}

ZelBool ZelCmcpSignalingStackGetPeerUri(const ZelRemoteEntity *remote, ZelString *out)
{
    ZelScxpSessionHandle session = (ZelScxpSessionHandle)TunnelOwnerOf(remote);
    return session != NULL && (*session)->GetRemoteUri(session, out) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelCmcpSignalingStackAddParticipant(ZelCmcpServerMember *member, ZelCmcpSignalingStack *s)
{
    ZelCmcpServerMemberAddReference(ZelCmcpServerMemberGetHandle(member));
    ZelString key;
    ZelStringConstructDefault(&key, s->allocator);
    ZelBool inserted = ZEL_FALSE;
    if (ZelCmcpSignalingStackGetPeerUri(member->dialog.remote, &key))
    {
        ZelVoidPtr value = member;
        ZelPair_ZelString__ZelVoidPtr pair;
        if (ZelPair_ZelString__ZelVoidPtrConstruct(&pair, &key, &value) != NULL)
        {
            ZelMutexLock(&s->lock);
            inserted = ZelUnordered_ZelString__ZelVoidPtrInsertMulti(&s->participants, &pair) != NULL;
            ZelMutexUnlock(&s->lock);
            ZelPair_ZelString__ZelVoidPtrDestruct(&pair);
        }
    }
    if (!inserted)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Multimap Insert failed when adding %s", ZelStringCStr(&key));
        ZelCmcpServerMemberRelease(ZelCmcpServerMemberGetHandle(member));
    }
    ZelStringDestruct(&key);
    return inserted;
}

void ZelCmcpSignalingStackRemoveParticipant(ZelCmcpSignalingStack *s, ZelCmcpServerMember *member)
{
    ZelString key;
    ZelStringConstructDefault(&key, s->allocator);
    ZelBool found = ZEL_FALSE;
    if (ZelCmcpSignalingStackGetPeerUri(member->dialog.remote, &key))
    {
        ZelListNode_ZelPair_ZelString__ZelVoidPtr *first, *last;
        ZelMutexLock(&s->lock);
        ZelUnordered_ZelString__ZelVoidPtrEqualRange(&s->participants, &key, &first, &last);
        // The entry of this very member: two memberships of one peer may
        // name the same conference, and erasing the other's entry would
        // strand this one's reference.
        for (; first != last; first = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(first))
            if (ZelUnordered_ZelString__ZelVoidPtrIteratorDeref(first)->second == member)
            {
                ZelUnordered_ZelString__ZelVoidPtrErase(&s->participants, first);
                found = ZEL_TRUE;
                break;
            }
        ZelMutexUnlock(&s->lock);
    }
    ZelStringDestruct(&key);
    if (found)
        ZelCmcpServerMemberRelease(ZelCmcpServerMemberGetHandle(member));
}

ZelCmcpServerMember *ZelCmcpSignalingStackFindParticipant(ZelCmcpSignalingStack *s, const char *peerUri,
                                                          const char *conference)
{
    ZelString key;
    ZelStringConstructDefault(&key, s->allocator);
    ZelCmcpServerMember *member = NULL;
    if (ZelStringAssignCStr(&key, peerUri) != NULL)
    {
        ZelListNode_ZelPair_ZelString__ZelVoidPtr *first, *last;
        ZelMutexLock(&s->lock);
        ZelUnordered_ZelString__ZelVoidPtrEqualRange(&s->participants, &key, &first, &last);
        for (; first != last && member == NULL; first = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(first))
        {
            ZelCmcpServerMember *m = (ZelCmcpServerMember *)ZelUnordered_ZelString__ZelVoidPtrIteratorDeref(first)->second;
            if (ZelCmcpServerMemberIsForConference(m, conference))
            {
                member = m;
                ZelCmcpServerMemberAddReference(ZelCmcpServerMemberGetHandle(m));
            }
        }
        ZelMutexUnlock(&s->lock);
    }
    ZelStringDestruct(&key);
    return member;
}

ZelUint32 ZelCmcpSignalingStackParticipantCount(ZelCmcpSignalingStack *s)
{
    ZelMutexLock(&s->lock);
    ZelUint32 n = ZelUnordered_ZelString__ZelVoidPtrSize(&s->participants);
    ZelMutexUnlock(&s->lock);
    return n;
}

// Client membership ----------------------------------------------------------------

// Appends ";tag=" and 16 upper-case hexadecimal digits from the stack's
// random source.
static ZelBool AppendTag(ZelCmcpSignalingStack *s, ZelString *out)
{
    ZelUint8 bytes[TAG_BYTES];
    ZelMutexLock(&s->lock);
    ZelBool drawn = ZelRandomSourceGetBytes(s->random, bytes, TAG_BYTES);
    ZelMutexUnlock(&s->lock);
    if (!drawn || ZelStringAppendCStr(out, ";tag=") == NULL)
        return ZEL_FALSE;
    for (ZelUint32 i = 0; i < TAG_BYTES; i++)
        if (ZelStringAppendFormatted(out, "%02X", bytes[i]) == NULL)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelCmcpMembershipHandle ZelCmcpSignalingStackCreateMembership(ZelCmcpSignalingStack *s, const char *conference,
                                                              void *tunnelOwner, ZelCmcpMembershipListener *listener,
                                                              const char *meshId)
{
    if (tunnelOwner == NULL || conference == NULL || listener == NULL)
        return NULL;
    ZelScxpSessionHandle session = (ZelScxpSessionHandle)tunnelOwner;
    ZelString uri;
    ZelStringConstructDefault(&uri, s->allocator);
    // Each membership gets a remote entity of its own: the tag is new
    // every time.
    if (!(*session)->GetRemoteUri(session, &uri) || !AppendTag(s, &uri))
    {
        ZelStringDestruct(&uri);
        return NULL;
    }
    ZelRemoteEntity *remote = ZelProtocolStackGetRemoteByTunnel(&s->protocolStack, ZelStringCStr(&uri), tunnelOwner);
    ZelStringDestruct(&uri);
    if (remote == NULL)
        return NULL;
    ZelUint32 id = ZelCmcpSignalingStackNextDialogId(s);
    ZelCmcpMembership *membership = ZelCmcpMembershipCreate(s, id, remote, conference, listener, meshId);
    ZelString tag;
    ZelStringConstructDefault(&tag, s->allocator);
    if (AppendTag(s, &tag))
        ZelRemoteEntityAppendLocalTag(remote, ZelStringCStr(&tag));
    ZelStringDestruct(&tag);
    ZelCmcpMembershipHandle handle = NULL;
    if (membership != NULL)
    {
        handle = ZelCmcpMembershipGetHandle(membership);
        if (!ZelCmcpSignalingStackAddDialog(s, &membership->dialog))
        {
            ZelCmcpMembershipRelease(handle);
            handle = NULL;
        }
    }
    ZelRemoteEntityRelease(remote);
    return handle;
}

// Logging --------------------------------------------------------------------------

void ZelCmcpSignalingStackLogBody_(ZelLogLevel level, const char *function, const char *text)
{
    if (!ZelLogIsEnabled(level, gCategory))
        return;
    // Authentication texts are secrets: they show as "***".
    ZelString masked;
    ZelStringConstructDefault(&masked, ZelAllocatorGetDefault());
    if (ZelProtocolStackMaskSecrets(text, (ZelUint32)strlen(text), &masked, NULL))
        ZelLogPrintf(level, gCategory, __FILE__, __LINE__, function, "%s", ZelStringCStr(&masked));
    ZelStringDestruct(&masked);
}

void ZelCmcpSignalingStackLogCommands_(const ZelCmcpCommands *commands, ZelUint32 requestNumber, ZelBool outgoing)
{
    if (!ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, gCategory))
        return;
    const ZelVector_ZelCmcpCommand *list = ZelCmcpCommandsGetCommand(commands);
    ZelUint32 n = ZelVector_ZelCmcpCommandSize(list);
    for (ZelUint32 i = 0; i < n; i++)
    {
        const ZelCmcpCommand *c = ZelVector_ZelCmcpCommandAt(list, i);
        LOG(ZEL_LOG_LEVEL_INFO, "%s Request %u <%s>", outgoing ? "--->" : "<---", requestNumber,
            ZelCmcpSignalingStackKindName(ZelCmcpCommandBodyGetType(ZelCmcpCommandGetBody(c))));
    }
}

void ZelCmcpSignalingStackLogReplies_(const ZelCmcpReplies *replies, ZelUint32 requestNumber, ZelUint32 commandKind,
                                      ZelBool outgoing)
{
    const ZelCmcpRepliesContent *content = ZelCmcpRepliesGetContent(replies);
    if (ZelCmcpRepliesContentGetType(content) != ZELCMCPREPLIESCONTENT_reply)
        return;
    const ZelVector_ZelCmcpReply *list = ZelCmcpRepliesContentGetReply(content);
    ZelUint32 n = ZelVector_ZelCmcpReplySize(list);
    for (ZelUint32 i = 0; i < n; i++)
    {
        ZelInt32 result = *ZelCmcpReplyGetResult(ZelVector_ZelCmcpReplyAt(list, i));
        LOG(result >= 200 && result < 300 ? ZEL_LOG_LEVEL_INFO : ZEL_LOG_LEVEL_ERROR, "%s Response %u <%s>: %s",
            outgoing ? "--->" : "<---", requestNumber, ZelCmcpSignalingStackKindName(commandKind),
            ZelCmcpResultCodeToString(result));
    }
}

// Sending --------------------------------------------------------------------------

ZelTransaction *ZelCmcpSignalingStackSendCommands_(ZelCmcpSignalingStack *s, ZelRemoteEntity *remote,
                                                   const ZelCmcpCommand *commands, ZelUint32 count,
                                                   ZelTransactionCallback callback, void *userData)
{
    ZelCmcpCommands doc;
    // The sender is the listener's URI as registered, without the tag that
    // tells this membership's packets apart.
    if (ZelCmcpCommandsConstructCStr(&doc, ZelStringCStr(&remote->localUriText), commands, count, ZelCmcpGetVersion(),
                                     s->allocator) == NULL)
        return NULL;
    ZelString text;
    ZelStringConstructDefault(&text, s->allocator);
    ZelStringReserve(&text, ZEL_CMCP_DOCUMENT_RESERVE);
    ZelTransaction *t = NULL;
    ZelRequest request;
    // The request takes the written text over.
    if (ZelCmcpCommandsEncode(&doc, ZEL_FALSE, ZEL_TRUE, &text) &&
        ZelRequestConstructCStr(&request, "", 0, s->allocator) != NULL)
    {
        ZelStringSwap(&request.unparsed, &text);
        t = ZelRemoteEntitySendRequest(remote, &request, callback, userData);
        // The transaction may already be complete and gone; its number
        // stays in the request.
        if (t != NULL)
        {
            ZelCmcpSignalingStackLogBody_(ZEL_LOG_LEVEL_SENT, "ZelCmcpSignalingStackSendCommands_",
                                          ZelStringCStr(&request.unparsed));
            ZelCmcpSignalingStackLogCommands_(&doc, *ZelRequestGetTransactionId(&request), ZEL_TRUE);
        }
        ZelRequestDestruct(&request);
    }
    ZelStringDestruct(&text);
    ZelCmcpCommandsDestruct(&doc);
    return t;
}

// Receiving ------------------------------------------------------------------------

ZelPacket *ZelCmcpSignalingStackParsePacketFromTunnel(ZelCmcpSignalingStack *s, const char *text, ZelUint32 length)
{
    if (text == NULL)
        return NULL;
    // Peer data need not end where it says: parse a terminated copy of
    // exactly the bytes given.
    ZelString copy;
    ZelStringConstructDefault(&copy, s->allocator);
    ZelPacket *packet = NULL;
    if (ZelStringAssignCStrLen(&copy, text, length) != NULL)
        packet = ZelProtocolStackParsePacket(&s->protocolStack, ZelStringCStr(&copy),
                                             (ZelUint32)strlen(ZelStringCStr(&copy)));
    ZelStringDestruct(&copy);
    return packet;
}

void ZelCmcpSignalingStackProcessPacketFromTunnel(ZelCmcpSignalingStack *s, void *tunnelOwner, const char *text,
                                                  ZelUint32 length)
{
    ZelPacket *packet = ZelCmcpSignalingStackParsePacketFromTunnel(s, text, length);
    if (packet == NULL)
        return;
    ZelCmcpSignalingStackProcessParsedPacketFromTunnel(s, tunnelOwner, packet);
    ZelPacketFree(packet);
}

void ZelCmcpSignalingStackProcessParsedPacketFromTunnel(ZelCmcpSignalingStack *s, void *tunnelOwner,
                                                        const ZelPacket *packet)
{
    if (packet == NULL)
        return;
    CurrentTunnelOwner current(tunnelOwner);
    ZelProtocolStackProcessParsedPacketFromTunnel(&s->protocolStack, packet, tunnelOwner);
}

// Appends a reply with code that echoes the command's own dialog id.
static ZelBool AppendErrorReply(ZelVector_ZelCmcpReply *replies, const ZelCmcpCommand *command, ZelInt32 code,
                                ZelAllocator *allocator)
{
    ZelCmcpReply reply;
    if (ZelCmcpReplyConstruct(&reply, ZelProtocolHeaderInfoGetDialogId(ZelCmcpCommandGetHeader(command)), code,
                              allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelVector_ZelCmcpReplyPushBack(replies, &reply) ? ZEL_TRUE : ZEL_FALSE;
    ZelCmcpReplyDestruct(&reply);
    return ok;
}

// The server side of a join or subscribe that opens a dialog, in the table
// (a member also among the participants) with one reference for the
// caller; null with *code 501 while no listener serves it, 404 when it
// could not be made.
static ZelCmcpDialog *CreateServerDialog(ZelCmcpSignalingStack *s, ZelRemoteEntity *remote, ZelUint32 kind,
                                         ZelUint32 senderId, ZelInt32 *code)
{
    ZelBool join = kind == ZELCMCPCOMMANDBODY_conferenceJoin;
    ZelMutexLock(&s->lock);
    ZelBool served = (join ? s->memberListener : s->subscriptionListener) != NULL;
    ZelMutexUnlock(&s->lock);
    if (!served)
    {
        *code = 501;
        return NULL;
    }
    *code = 404;
    ZelUint32 id = ZelCmcpSignalingStackNextDialogId(s);
    ZelCmcpDialog *dialog = NULL;
    if (join)
    {
        ZelCmcpServerMember *member = ZelCmcpServerMemberCreate(s, id, remote);
        if (member == NULL)
            return NULL;
        dialog = &member->dialog;
    }
    else
    {
        ZelCmcpServerSubscriber *subscriber = ZelCmcpServerSubscriberCreate(s, id, remote);
        if (subscriber == NULL)
            return NULL;
        dialog = &subscriber->dialog;
    }
    ZelCmcpDialogSetRemoteId(dialog, senderId);
    // The creation reference becomes the caller's.
    if (!ZelCmcpSignalingStackAddDialog(s, dialog))
    {
        ZelCmcpDialogRelease(dialog);
        return NULL;
    }
    if (join && !ZelCmcpSignalingStackAddParticipant((ZelCmcpServerMember *)((char *)dialog - offsetof(ZelCmcpServerMember, dialog)), s))
    {
        ZelCmcpSignalingStackRemoveDialog(s, id);
        ZelCmcpDialogRelease(dialog);
        return NULL;
    }
    return dialog;
}

// Runs one command and appends its reply; true when the reply is 200.
// *appended tells whether the reply could be stored.
static ZelBool ZelCmcpSignalingStackProcessCommand(ZelCmcpSignalingStack *s, const char *from, ZelRemoteEntity *remote,
                                                   const ZelCmcpCommand *command, ZelVector_ZelCmcpReply *replies,
                                                   ZelBool *appended)
{
    const ZelProtocolDialogId *id = ZelProtocolHeaderInfoGetDialogId(ZelCmcpCommandGetHeader(command));
    ZelUint32 senderId = *ZelProtocolDialogIdGetLocal(id);
    const ZelUint32 *remoteId = ZelProtocolDialogIdGetRemote(id);
    ZelInt32 code = 404;
    ZelCmcpDialog *dialog = NULL;
    if (remoteId != NULL)
    {
        dialog = ZelCmcpSignalingStackGetDialog(s, *remoteId);
        // Ids are handed out in sequence: only the session that carries the
        // dialog may act on it, or any peer could reach another's dialog.
        if (dialog != NULL && TunnelOwnerOf(dialog->remote) != tCurrentTunnelOwner)
        {
            ZelCmcpDialogRelease(dialog);
            dialog = NULL;
        }
        if (dialog != NULL && !ZelCmcpDialogBindRemoteId(dialog, senderId))
        {
            ZelCmcpDialogRelease(dialog);
            dialog = NULL;
        }
    }
    else
    {
        ZelUint32 kind = ZelCmcpCommandBodyGetType(ZelCmcpCommandGetBody(command));
        if (kind == ZELCMCPCOMMANDBODY_conferenceJoin || kind == ZELCMCPCOMMANDBODY_subscribe)
            dialog = CreateServerDialog(s, remote, kind, senderId, &code);
    }
    if (dialog == NULL)
    {
        *appended = AppendErrorReply(replies, command, code, s->allocator);
        return ZEL_FALSE;
    }

    ZelProtocolDialogId replyId;
    ZelProtocolDialogIdConstruct(&replyId, senderId, s->allocator);
    ZelProtocolDialogIdSetRemote(&replyId, dialog->localId);
    ZelCmcpReply reply;
    ZelBool ok = ZEL_FALSE;
    *appended = ZEL_FALSE;
    if (ZelCmcpReplyConstruct(&reply, &replyId, 200, s->allocator) != NULL)
    {
        dialog->ops->ProcessCommand(dialog, from, command, &reply);
        ok = *ZelCmcpReplyGetResult(&reply) == 200 ? ZEL_TRUE : ZEL_FALSE;
        *appended = ZelVector_ZelCmcpReplyPushBack(replies, &reply) ? ZEL_TRUE : ZEL_FALSE;
        ZelCmcpReplyDestruct(&reply);
    }
    ZelProtocolDialogIdDestruct(&replyId);
    ZelCmcpDialogRelease(dialog);
    return ok;
}

static void ZelCmcpSignalingStackProcessCommands(ZelCmcpSignalingStack *s, const ZelCmcpCommands *doc,
                                                 ZelRemoteEntity *remote, ZelTransaction *transaction)
{
    if (!ZelCmcpCommandsIsVersionSupported(doc))
    {
        // No versionMismatch reply: the peer's transaction times out.
        LOG(ZEL_LOG_LEVEL_ERROR, "Invalid CMCP version used by %s", ZelRemoteEntityGetUri(remote));
        ZelRemoteEntitySendResponse(remote, NULL, transaction);
        return;
    }
    const char *from = ZelCmcpCommandsGetFromCStr(doc);
    const ZelUint32 *atomic = ZelCmcpCommandsGetAtomic(doc);
    ZelBool stopOnFailure = atomic != NULL && (*atomic == 2 || *atomic == 3);
    const ZelVector_ZelCmcpCommand *list = ZelCmcpCommandsGetCommand(doc);
    ZelUint32 n = ZelVector_ZelCmcpCommandSize(list);
    ZelVector_ZelCmcpReply replies;
    ZelVector_ZelCmcpReplyConstructDefault(&replies, s->allocator);
    ZelBool built = ZEL_TRUE;
    for (ZelUint32 i = 0; i < n; i++)
    {
        ZelBool appended = ZEL_FALSE;
        ZelBool ok = ZelCmcpSignalingStackProcessCommand(s, from != NULL ? from : "", remote,
                                                         ZelVector_ZelCmcpCommandAt(list, i), &replies, &appended);
        if (!appended)
            built = ZEL_FALSE;
        if (!ok && stopOnFailure)
            break;
    }

    ZelString text;
    ZelStringConstructDefault(&text, s->allocator);
    ZelStringReserve(&text, ZEL_CMCP_DOCUMENT_RESERVE);
    ZelCmcpRepliesContent content;
    ZelCmcpReplies answer;
    ZelResponse response;
    ZelBool haveContent = ZEL_FALSE, haveAnswer = ZEL_FALSE, haveResponse = ZEL_FALSE;
    if (built)
        haveContent = ZelCmcpRepliesContentConstructReply(&content, &replies, s->allocator) != NULL;
    if (haveContent)
        haveAnswer = ZelCmcpRepliesConstructCStr(&answer, ZelStringCStr(&remote->localUriText), &content,
                                                 ZelCmcpGetVersion(), s->allocator) != NULL;
    // The response takes the written text over.
    if (haveAnswer && ZelCmcpRepliesEncode(&answer, ZEL_FALSE, ZEL_TRUE, &text))
        haveResponse = ZelResponseConstructCStr(&response, "", 0, s->allocator) != NULL;
    if (haveResponse)
    {
        ZelStringSwap(&response.unparsed, &text);
        ZelTransactionId id = ZelTransactionGetId(transaction);
        ZelRemoteEntitySendResponse(remote, &response, transaction);
        ZelCmcpSignalingStackLogBody_(ZEL_LOG_LEVEL_SENT, __func__, ZelStringCStr(&response.unparsed));
        ZelUint32 firstKind = ZelCmcpCommandBodyGetType(ZelCmcpCommandGetBody(ZelVector_ZelCmcpCommandAt(list, 0)));
        ZelCmcpSignalingStackLogReplies_(&answer, id, firstKind, ZEL_TRUE);
        ZelResponseDestruct(&response);
    }
    else
        ZelRemoteEntitySendResponse(remote, NULL, transaction);
    if (haveAnswer)
        ZelCmcpRepliesDestruct(&answer);
    if (haveContent)
        ZelCmcpRepliesContentDestruct(&content);
    ZelStringDestruct(&text);
    ZelVector_ZelCmcpReplyDestruct(&replies);
}

void ZelCmcpSignalingStackProcessRequest(ZelProtocolStack *, ZelRemoteEntity *remote, ZelTransaction *transaction,
                                         const ZelRequest *request, void *userData)
{
    ZelCmcpSignalingStack *s = (ZelCmcpSignalingStack *)userData;
    const ZelString *body = ZelRequestGetUnparsed(request);
    ZelTransactionId id = ZelTransactionGetId(transaction);
    ZelCmcpCommands *doc =
        body != NULL ? ZelCmcpCommandsDecode(ZelStringCStr(body), ZelStringLength(body), s->allocator) : NULL;
    if (doc == NULL || ZelVector_ZelCmcpCommandSize(ZelCmcpCommandsGetCommand(doc)) == 0)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Could not parse request %u", id);
        if (doc != NULL)
            ZelCmcpCommandsDelete(doc);
        ZelRemoteEntitySendResponse(remote, NULL, transaction);
        return;
    }
    ZelCmcpSignalingStackLogBody_(ZEL_LOG_LEVEL_RECEIVED, __func__, ZelStringCStr(body));
    ZelCmcpSignalingStackLogCommands_(doc, id, ZEL_FALSE);
    ZelCmcpSignalingStackProcessCommands(s, doc, remote, transaction);
    ZelCmcpCommandsDelete(doc);
}
