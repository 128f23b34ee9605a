// ZelCmcpSignalingStack: the conference-membership stack the SCXP stack
// embeds. It has no sockets of its own: its protocol stack runs in tunnel
// mode, and every packet travels inside the SCXP session to the same peer
// as a genericCommand named "CMCP". This part holds the tunnel: the
// registration under the SCXP stack's first listener URI, the tunnel whose
// Send goes through the session and whose packets come back from it, and
// the listeners the application sets. Membership dialogs come on top of it.
//
// Ownership: embedded in the SCXP stack, constructed, started, stopped and
// destructed with it.
//
// Threads: tunnelled packets arrive on the loop threads through the SCXP
// stack's dispatch; sends complete on the timer or loop threads. The lock
// guards the listener pointers and is never held while calling out.
#ifndef ZEL_CMCP_SIGNALING_STACK_H
#define ZEL_CMCP_SIGNALING_STACK_H

#include "ZelMutex.h"
#include "ZelProtocolStack.h"
#include "ZelStackConfig.h"
#include "ZelUri.h"

typedef struct ZelCmcpSignalingStack
{
    ZelMutex lock;
    ZelProtocolStack protocolStack;
    ZelStackConfig tunnelConfig;
    void *memberListener;
    void *memberListenerArgument;
    void *subscriptionListener;
    void *subscriptionListenerArgument;
    ZelAllocator *allocator;
} ZelCmcpSignalingStack;

// The module pair, reference-counted: the protocol stack module.
ZelBool ZelCmcpInitialize(void);
void ZelCmcpUninitialize(void);

// The stack, stopped; null (nothing left behind) on failure.
ZelCmcpSignalingStack *ZelCmcpSignalingStackConstruct(ZelCmcpSignalingStack *stack, ZelTimerManager *timerManager,
                                                      ZelAllocator *allocator);
void ZelCmcpSignalingStackDestruct(ZelCmcpSignalingStack *stack);
ZelBool ZelCmcpSignalingStackStart(ZelCmcpSignalingStack *stack);
void ZelCmcpSignalingStackStop(ZelCmcpSignalingStack *stack);
// Registers tunnel mode under the text of listenerUri as local URI; true
// when registered.
ZelBool ZelCmcpSignalingStackAddListener(ZelCmcpSignalingStack *stack, const ZelUri *listenerUri);
// A packet that arrived tunnelled under "CMCP"; tunnelOwner is the SCXP
// session's interface (ZelScxpSessionHandle) it came through.
void ZelCmcpSignalingStackProcessPacketFromTunnel(ZelCmcpSignalingStack *stack, void *tunnelOwner, const char *text,
                                                  ZelUint32 length);
// The client side of a conference membership; null while this stack has
// no membership dialogs.
void *ZelCmcpSignalingStackCreateMembership(ZelCmcpSignalingStack *stack, void *arguments);
// Store the listeners under the lock.
void ZelCmcpSignalingStackSetMemberListener(ZelCmcpSignalingStack *stack, void *listener, void *argument);
void ZelCmcpSignalingStackSetSubscriptionListener(ZelCmcpSignalingStack *stack, void *listener, void *argument);

// The names under which the SCXP side calls the two tunnel operations.
static inline ZelBool ZelCmcpSignalingStackAddTunnel(ZelCmcpSignalingStack *stack, const ZelUri *listenerUri)
{
    return ZelCmcpSignalingStackAddListener(stack, listenerUri);
}
static inline void ZelCmcpSignalingStackProcessTunnelPacket(ZelCmcpSignalingStack *stack, void *session,
                                                            const char *text)
{
    ZelCmcpSignalingStackProcessPacketFromTunnel(stack, session, text, 0);
}

#endif  // ZEL_CMCP_SIGNALING_STACK_H
