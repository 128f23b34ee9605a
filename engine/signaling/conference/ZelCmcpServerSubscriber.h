// ZelCmcpServerSubscriber: the notifier's side of one subscription that a
// peer opened over the membership protocol. A subscription to one of the
// built-in packages ("participant", "selectedParticipant", "mesh", letter
// case aside) is bound to the server member that joined the conference its
// resource names from the same SCXP peer; that member then sends its
// notifications through it. A subscription to any other package is offered
// to the stack's subscription listener, which becomes its handler.
//
// States and the functions behind them:
//   new --first subscribe (ProcessSubscribe)--> subscribed
//   subscribed --refusal, unsubscribe or End--> ended
//   new --unsubscribe or End (after a 400)--> ended
// Every move into ended removes the dialog from the stack's table once.
//
// Ownership: reference-counted; the stack's table holds one reference until
// the dialog is removed, a member the subscriber is attached to one more
// until the member goes, and every notify in flight one.
//
// Threads: subscribe and unsubscribe on the protocol stack's threads;
// notifies from the member's callers on any thread. lock guards the state
// and the last notify text; no lock is held across a send or a listener
// call.
#ifndef ZEL_CMCP_SERVER_SUBSCRIBER_H
#define ZEL_CMCP_SERVER_SUBSCRIBER_H

#include "ZelCmcpDialog.h"
#include "ZelMutex.h"
#include "ZelStringVector.h"
#include "ZelUri.h"

typedef enum ZelCmcpServerSubscriberState
{
    ZEL_CMCPSERVERSUBSCRIBERSTATE_NEW = 0,
    ZEL_CMCPSERVERSUBSCRIBERSTATE_SUBSCRIBED = 1,
    ZEL_CMCPSERVERSUBSCRIBERSTATE_ENDED = 2,
} ZelCmcpServerSubscriberState;

typedef struct ZelCmcpServerSubscriberInterface ZelCmcpServerSubscriberInterface;
typedef ZelCmcpServerSubscriberInterface *ZelCmcpServerSubscriberHandle;

typedef struct ZelCmcpServerSubscriberOps
{
    // Sends the event text as a notify for resource; true when it went out
    // or when it repeats the last one sent (which is then not sent again).
    // False for an ended subscriber and when the notify could not be sent.
    ZelBool (*Notify)(ZelCmcpServerSubscriberHandle subscriber, const char *resource, const char *event);
    // Ends the subscription; a second call does nothing.
    void (*End)(ZelCmcpServerSubscriberHandle subscriber);
} ZelCmcpServerSubscriberOps;

struct ZelCmcpServerSubscriberInterface
{
    ZelRefCounted *refCount;
    const ZelCmcpServerSubscriberOps *ops;
};

// Answers of a subscription listener (and of the binding to a member).
#define ZEL_CMCP_SUBSCRIBE_ANSWER_OK 0
#define ZEL_CMCP_SUBSCRIBE_ANSWER_FORBIDDEN 1
#define ZEL_CMCP_SUBSCRIBE_ANSWER_UNKNOWN_PACKAGE 2
#define ZEL_CMCP_SUBSCRIBE_ANSWER_UNKNOWN_RESOURCE 3
#define ZEL_CMCP_SUBSCRIBE_ANSWER_SERVER_ERROR 4
#define ZEL_CMCP_SUBSCRIBE_ANSWER_CLIENT_ERROR 5

// The stack's subscription listener: an object whose first word points to
// its table. Its slots have the shape of the SCXP notifier listener's, so
// one object can serve both stacks.
typedef struct ZelCmcpSubscriptionListener ZelCmcpSubscriptionListener;
typedef struct ZelCmcpSubscriptionListenerOps
{
    // A subscription to a package other than the built-in ones; one of the
    // answers above.
    ZelInt32 (*SubscribeRequested)(ZelCmcpSubscriptionListener *listener, ZelCmcpServerSubscriberHandle subscriber,
                                   const ZelUri *subscriberUri, const char *package,
                                   const ZelVector_ZelString *resources);
    // A subscription the listener took has ended.
    void (*Unsubscribed)(ZelCmcpSubscriptionListener *listener, ZelCmcpServerSubscriberHandle subscriber,
                         const ZelUri *subscriberUri, const char *package, const ZelVector_ZelString *resources);
} ZelCmcpSubscriptionListenerOps;

struct ZelCmcpSubscriptionListener
{
    const ZelCmcpSubscriptionListenerOps *ops;
};

typedef struct ZelCmcpServerSubscriber
{
    ZelMutex lock;
    ZelRefCounted refCount;
    ZelCmcpServerSubscriberInterface handle;
    ZelCmcpDialog dialog;
    ZelUri subscriberUri;  // constructed once a subscribe was taken
    ZelString package;
    ZelVector_ZelString resources;
    ZelCmcpServerSubscriberState state;
    ZelBool haveSubscriberUri;
    ZelCmcpSubscriptionListener *handler;
    ZelCmcpSignalingStack *stack;
    ZelString lastNotify;
} ZelCmcpServerSubscriber;

ZelInt32 ZelCmcpServerSubscriberGetLogCategory(void);

// A new subscriber over remote (the creation reference goes to the caller;
// the dialog is not yet in the table), or null.
ZelCmcpServerSubscriber *ZelCmcpServerSubscriberCreate(ZelCmcpSignalingStack *stack, ZelUint32 localId,
                                                       ZelRemoteEntity *remote);
static inline ZelCmcpServerSubscriberHandle ZelCmcpServerSubscriberGetHandle(ZelCmcpServerSubscriber *subscriber)
{
    return &subscriber->handle;
}
static inline ZelCmcpServerSubscriber *ZelCmcpServerSubscriberFromHandle(ZelCmcpServerSubscriberHandle handle)
{
    return (ZelCmcpServerSubscriber *)((char *)handle - offsetof(ZelCmcpServerSubscriber, handle));
}
void ZelCmcpServerSubscriberAddReference(ZelCmcpServerSubscriberHandle subscriber);
void ZelCmcpServerSubscriberRelease(ZelCmcpServerSubscriberHandle subscriber);
// The current state (under the lock), for observers.
ZelCmcpServerSubscriberState ZelCmcpServerSubscriberGetState(ZelCmcpServerSubscriberHandle subscriber);
// What became of a notify.
typedef enum ZelCmcpNotifyOutcome
{
    ZEL_CMCP_NOTIFY_FAILED = 0,    // ended subscriber, or the send failed
    ZEL_CMCP_NOTIFY_SENT = 1,
    ZEL_CMCP_NOTIFY_REPEATED = 2,  // the same text as the last one sent: not sent again
} ZelCmcpNotifyOutcome;
// The notify operation with its outcome told apart.
ZelCmcpNotifyOutcome ZelCmcpServerSubscriberSendNotify(ZelCmcpServerSubscriberHandle subscriber, const char *resource,
                                                       const char *event);
// The reply code of a subscription answer: 200, 403, 470, 472, 500 or 400;
// 500 for an answer outside them.
ZelInt32 ZelCmcpServerSubscriberAnswerToCode(ZelInt32 answer);

#endif  // ZEL_CMCP_SERVER_SUBSCRIBER_H
