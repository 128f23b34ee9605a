// The membership stack's tunnel through SCXP sessions.
#include "ZelCmcpSignalingStack.h"

#include "ZelInitTable.h"
#include "ZelScxpSession.h"
#include "ZelUtils.h"

static ZelInt32 gInitCount = 0;

static const ZelInitTablePair kInitTable[] = {
    {ZelProtocolStackInitialize, ZelProtocolStackUninitialize},
};

ZelBool ZelCmcpInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}

void ZelCmcpUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}

// The tunnel of one remote entity: it sends through the session it was
// made for and holds one reference on it.
typedef struct CmcpTunnel
{
    ZelRemoteEntityTunnel base;
    ZelScxpSessionHandle owner;
    ZelRemoteEntity *remote;  // no reference: the entity owns the tunnel
    ZelAllocator *allocator;
} CmcpTunnel;

typedef struct SendRecord
{
    CmcpTunnel *tunnel;
    ZelRemoteEntity *remote;
    ZelVector_ZelVoidPtr *transactions;
} SendRecord;

static void SendCompleted(ZelScxpSessionHandle, void *userData, ZelBool success)
{
    SendRecord *record = (SendRecord *)userData;
    ZelRemoteEntity *remote = record->remote;
    ZelAllocator *allocator = record->tunnel->allocator;
    ZelRemoteEntityTunnelSendComplete(remote, success, record->transactions);
    ZelAllocatorDeallocate(allocator, record, sizeof *record);
    ZelRemoteEntityRelease(remote);
}

static ZelBool TunnelSend(ZelRemoteEntityTunnel *base, const char *text, ZelUint32 length,
                          ZelVector_ZelVoidPtr *transactions)
{
    CmcpTunnel *t = (CmcpTunnel *)base;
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
    CmcpTunnel *t = (CmcpTunnel *)base;
    ZelScxpSessionRelease(t->owner);
    ZelAllocatorDeallocate(t->allocator, t, sizeof *t);
}

static const ZelRemoteEntityTunnelOps kTunnelOps = {TunnelSend, TunnelDestroy};

static ZelRemoteEntityTunnel *MakeTunnel(ZelRemoteEntity *remote, void *tunnelContext, ZelAllocator *allocator)
{
    if (tunnelContext == NULL)
        return NULL;
    CmcpTunnel *t = (CmcpTunnel *)ZelAllocatorAllocate(allocator, sizeof *t);
    if (t == NULL)
        return NULL;
    t->base.ops = &kTunnelOps;
    t->owner = (ZelScxpSessionHandle)tunnelContext;
    t->remote = remote;
    t->allocator = allocator;
    ZelScxpSessionAddReference(t->owner);
    return &t->base;
}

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
    // Tunnelled packets ride on the session's own transactions: they leave
    // at once and are never retransmitted by this stack.
    ZelStackConfigConstructReliable(&s->tunnelConfig);
    s->tunnelConfig.sendDelay = 0;
    s->memberListener = NULL;
    s->memberListenerArgument = NULL;
    s->subscriptionListener = NULL;
    s->subscriptionListenerArgument = NULL;
    s->allocator = allocator;
    return s;
}

void ZelCmcpSignalingStackDestruct(ZelCmcpSignalingStack *s)
{
    ZelProtocolStackStop(&s->protocolStack);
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

void ZelCmcpSignalingStackProcessPacketFromTunnel(ZelCmcpSignalingStack *s, void *tunnelOwner, const char *text,
                                                  ZelUint32)
{
    ZelProtocolStackProcessPacketFromTunnel(&s->protocolStack, text, tunnelOwner);
}

void *ZelCmcpSignalingStackCreateMembership(ZelCmcpSignalingStack *, void *)
{
    return NULL;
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
