// ZelCmcpSubscription: the subscriber's side of one subscription to an
// event package over the membership protocol. It subscribes (3600 s, never
// refreshed), passes each notification's event text to its listener and
// turns the listener's verdict into the notify's reply code, and
// unsubscribes. It does not read the event documents.
//
// States (ZelCmcpSubscriptionState) and the functions behind them:
//   idle --ZelCmcpSubscriptionSubscribe--> subscribing
//   subscribing --200 with the notifier's id (OnSubscribeResponse)--> subscribed
//   subscribing --failed reply--> terminated (failure reported, perhaps after
//                                 the notifies in progress)
//   subscribing --Unsubscribe--> unsubscribe pending --200--> unsubscribing
//                                                    --failure--> terminated
//   subscribed --Unsubscribe--> unsubscribing --any response--> terminated
//   any --Terminate--> terminated
// Every move into terminated removes the dialog from the stack's table once.
//
// Ownership: reference-counted; the creator holds the creation reference,
// the stack's table one more until the dialog is removed, and every command
// in flight one.
//
// Threads: replies and notifies on the protocol stack's threads, operations
// on the owner's threads. lock guards the state, the notify count and the
// deferred failure; listenerLock is held across every listener call and
// while the listener is cleared. Neither is held across a send.
#ifndef ZEL_CMCP_SUBSCRIPTION_H
#define ZEL_CMCP_SUBSCRIPTION_H

#include "ZelCmcpDialog.h"
#include "ZelMutex.h"
#include "ZelStringVector.h"

typedef enum ZelCmcpSubscriptionState
{
    ZEL_CMCPSUBSCRIPTIONSTATE_IDLE = 0,
    ZEL_CMCPSUBSCRIPTIONSTATE_SUBSCRIBING = 1,
    ZEL_CMCPSUBSCRIPTIONSTATE_SUBSCRIBED = 2,
    ZEL_CMCPSUBSCRIPTIONSTATE_UNSUBSCRIBEPENDING = 3,
    ZEL_CMCPSUBSCRIPTIONSTATE_UNSUBSCRIBING = 4,
    ZEL_CMCPSUBSCRIPTIONSTATE_TERMINATED = 5,
} ZelCmcpSubscriptionState;

// The subscription requests this duration, in seconds, and never refreshes.
#define ZEL_CMCP_SUBSCRIPTION_DURATION 3600u

typedef struct ZelCmcpSubscriptionInterface ZelCmcpSubscriptionInterface;
// What callers hold: the address of the two-word interface.
typedef ZelCmcpSubscriptionInterface *ZelCmcpSubscriptionHandle;

typedef struct ZelCmcpSubscriptionOps
{
    // True when the subscribe was sent.
    ZelBool (*Subscribe)(ZelCmcpSubscriptionHandle subscription);
    // True when unsubscribing is under way.
    ZelBool (*Unsubscribe)(ZelCmcpSubscriptionHandle subscription);
    void (*Terminate)(ZelCmcpSubscriptionHandle subscription);
} ZelCmcpSubscriptionOps;

struct ZelCmcpSubscriptionInterface
{
    ZelRefCounted *refCount;
    const ZelCmcpSubscriptionOps *ops;
};

// The listener: a pointer to its table; every slot gets that pointer's
// address and the subscription.
typedef struct ZelCmcpSubscriptionEvents ZelCmcpSubscriptionEvents;
struct ZelCmcpSubscriptionEvents
{
    // A notification: 0 taken (200), 1 not for this listener (470), 2 the
    // document did not decode (471), 3 failure (500).
    ZelInt32 (*Notify)(const ZelCmcpSubscriptionEvents **listener, ZelCmcpSubscriptionHandle subscription,
                       const char *resource, const char *event);
    // The unsubscription ended; cleanly when a reply came.
    void (*Ended)(const ZelCmcpSubscriptionEvents **listener, ZelCmcpSubscriptionHandle subscription,
                  ZelBool cleanly);
    // The subscribe failed with one of the codes below.
    void (*SubscribeFailed)(const ZelCmcpSubscriptionEvents **listener, ZelCmcpSubscriptionHandle subscription,
                            ZelInt32 code);
};

// Subscribe failure codes.
#define ZEL_CMCP_SUBSCRIBE_NO_RESPONSE 1
#define ZEL_CMCP_SUBSCRIBE_UNUSABLE 2
#define ZEL_CMCP_SUBSCRIBE_FORBIDDEN 3
#define ZEL_CMCP_SUBSCRIBE_UNKNOWN_PACKAGE 4
#define ZEL_CMCP_SUBSCRIBE_UNKNOWN_RESOURCE 5
#define ZEL_CMCP_SUBSCRIBE_OTHER_4XX 7
#define ZEL_CMCP_SUBSCRIBE_OTHER 8

typedef struct ZelCmcpSubscription
{
    ZelMutex lock;
    ZelMutex listenerLock;
    ZelRefCounted refCount;
    ZelCmcpSubscriptionInterface handle;
    ZelCmcpDialog dialog;
    ZelString package;
    ZelVector_ZelString resources;
    ZelCmcpSubscriptionState state;
    ZelUint32 notifyCount;
    ZelBool failurePending;
    ZelInt32 failureCode;
    const ZelCmcpSubscriptionEvents **listener;
    ZelCmcpSignalingStack *stack;
} ZelCmcpSubscription;

// A new subscription over remote, its dialog in the stack's table; the
// handle with the creation reference, or null (nothing left behind).
ZelCmcpSubscriptionHandle ZelCmcpSignalingStackCreateSubscription(ZelCmcpSignalingStack *stack,
                                                                  ZelRemoteEntity *remote, const char *package,
                                                                  const ZelVector_ZelString *resources,
                                                                  const ZelCmcpSubscriptionEvents **listener);
// Reference counting through the handle.
void ZelCmcpSubscriptionAddReference(ZelCmcpSubscriptionHandle subscription);
void ZelCmcpSubscriptionRelease(ZelCmcpSubscriptionHandle subscription);
// The current state (under the lock), for observers.
ZelCmcpSubscriptionState ZelCmcpSubscriptionGetState(ZelCmcpSubscriptionHandle subscription);
static inline ZelCmcpSubscription *ZelCmcpSubscriptionFromHandle(ZelCmcpSubscriptionHandle handle)
{
    return (ZelCmcpSubscription *)((char *)handle - offsetof(ZelCmcpSubscription, handle));
}

#endif  // ZEL_CMCP_SUBSCRIPTION_H
