// The SCXP event-package dialogs: the subscriber (ZelScxpSubscription) and
// the notifier (ZelScxpNotifier) of a subscription, the publisher
// (ZelScxpPublication) and the receiver (ZelScxpPublicationReceiver) of a
// presence publication. Each embeds a ZelScxpDialog and is created and
// registered by the SCXP stack; none runs the dialog refresher.
//
// States and the functions behind the transitions:
//   subscriber: idle --Subscribe--> subscribing --ack--> active --Unsubscribe--> unsubscribing
//               --ack--> terminated; subscribing --Unsubscribe--> unsubscribe pending --ack-->
//               unsubscribing; any --failure or Stop--> terminated
//   notifier:   new --subscribe accepted--> active --unsubscribe or Terminate--> terminated
//   publisher:  new --Publish--> published --failure--> failed (final)
//   receiver:   new --publish--> active --remove, or initial publish refused--> terminated
// Each leaves the stack's dialog table when it terminates.
//
// Ownership: reference-counted like every dialog; the application holds its
// interface with one reference.
//
// Threads: commands and replies on the loop and timer threads, interface
// calls on application threads. The subscriber's and publisher's listener
// calls run under their listenerLock, so that Stop waits for one in
// progress; the notifier's and receiver's listeners are the stack's, called
// under its listenerLock.
#ifndef ZEL_SCXP_SUBSCRIPTION_H
#define ZEL_SCXP_SUBSCRIPTION_H

#include "ZelPresencePackage.h"
#include "ZelPresenceRecord.h"
#include "ZelScxpDialog.h"
#include "ZelScxpSignalingStack.h"

#define ZEL_SCXP_PUBLICATION_MIN_EXPIRE 900u
#define ZEL_SCXP_PUBLICATION_MAX_EXPIRE 7200u
#define ZEL_SCXP_PUBLICATION_DEFAULT_EXPIRE 1800u
#define ZEL_SCXP_SUBSCRIPTION_DURATION 3600u

typedef enum ZelScxpSubscriptionFailure
{
    ZEL_SCXP_SUBSCRIPTION_NO_RESPONSE = 1,
    ZEL_SCXP_SUBSCRIPTION_PROTOCOL_VIOLATION = 2,
    ZEL_SCXP_SUBSCRIPTION_FORBIDDEN = 3,
    ZEL_SCXP_SUBSCRIPTION_UNKNOWN_PACKAGE = 4,
    ZEL_SCXP_SUBSCRIPTION_UNKNOWN_RESOURCE = 5,
    ZEL_SCXP_SUBSCRIPTION_CLIENT_ERROR = 7,
    ZEL_SCXP_SUBSCRIPTION_OTHER = 8,
} ZelScxpSubscriptionFailure;

typedef enum ZelScxpPublicationFailure
{
    ZEL_SCXP_PUBLICATION_NOT_SENT = 0,
    ZEL_SCXP_PUBLICATION_NO_RESPONSE = 1,
    ZEL_SCXP_PUBLICATION_PROTOCOL_VIOLATION = 2,
    ZEL_SCXP_PUBLICATION_FORBIDDEN = 3,
    ZEL_SCXP_PUBLICATION_CLIENT_ERROR = 4,
    ZEL_SCXP_PUBLICATION_OTHER = 5,
} ZelScxpPublicationFailure;

typedef enum ZelScxpSubscriptionState
{
    ZEL_SCXP_SUBSCRIPTION_IDLE = 0,
    ZEL_SCXP_SUBSCRIPTION_SUBSCRIBING = 1,
    ZEL_SCXP_SUBSCRIPTION_ACTIVE = 2,
    ZEL_SCXP_SUBSCRIPTION_UNSUBSCRIBE_PENDING = 3,
    ZEL_SCXP_SUBSCRIPTION_UNSUBSCRIBING = 4,
    ZEL_SCXP_SUBSCRIPTION_TERMINATED = 5,
} ZelScxpSubscriptionState;

// Subscriber -----------------------------------------------------------------------

typedef struct ZelScxpSubscriptionInterface ZelScxpSubscriptionInterface;
typedef const ZelScxpSubscriptionInterface **ZelScxpSubscriptionHandle;

struct ZelScxpSubscriptionInterface
{
    ZelBool (*Subscribe)(ZelScxpSubscriptionHandle subscription);
    ZelBool (*Unsubscribe)(ZelScxpSubscriptionHandle subscription);
    void (*Stop)(ZelScxpSubscriptionHandle subscription);
};

typedef struct ZelScxpSubscriptionListenerOps
{
    // 0 accepted; 1 unknown package (470); 2 syntax error (471); 3 failure (500).
    ZelInt32 (*NotifyReceived)(ZelScxpSubscriptionListener *listener, ZelScxpSubscriptionHandle subscription,
                               const char *resource, const char *event);
    void (*Unsubscribed)(ZelScxpSubscriptionListener *listener, ZelScxpSubscriptionHandle subscription,
                         ZelBool success);
    void (*SubscriptionFailed)(ZelScxpSubscriptionListener *listener, ZelScxpSubscriptionHandle subscription,
                               ZelScxpSubscriptionFailure reason);
} ZelScxpSubscriptionListenerOps;

struct ZelScxpSubscriptionListener
{
    const ZelScxpSubscriptionListenerOps *ops;
};

typedef struct ZelScxpSubscription
{
    ZelMutex lock;
    ZelMutex listenerLock;
    ZelRefCounted refCount;
    const ZelScxpSubscriptionInterface *interface;
    ZelScxpDialog dialog;
    ZelString package;
    ZelVector_ZelString resources;
    ZelString lastEtag;
    ZelScxpSubscriptionState state;
    ZelUint32 notifyCount;
    ZelUint8 failureDeferred;
    ZelScxpSubscriptionFailure deferredReason;
    ZelScxpSubscriptionListener *listener;
    ZelScxpSignalingStack *stack;
} ZelScxpSubscription;

// Notifier -------------------------------------------------------------------------

typedef struct ZelScxpNotifierInterface ZelScxpNotifierInterface;
typedef const ZelScxpNotifierInterface **ZelScxpNotifierHandle;

struct ZelScxpNotifierInterface
{
    ZelBool (*Notify)(ZelScxpNotifierHandle notifier, const char *resource, const char *event);
    void (*Terminate)(ZelScxpNotifierHandle notifier);
};

typedef struct ZelScxpNotifierListenerOps
{
    // 0 accept; 1 403; 2 470; 3 472; 4 500; 5 400; other values end the
    // notifier with a 200 reply.
    ZelInt32 (*SubscribeReceived)(ZelScxpNotifierListener *listener, ZelScxpNotifierHandle notifier,
                                  const ZelUri *subscriberUri, const char *package,
                                  const ZelVector_ZelString *resources);
    void (*UnsubscribeReceived)(ZelScxpNotifierListener *listener, ZelScxpNotifierHandle notifier,
                                const ZelUri *subscriberUri, const char *package,
                                const ZelVector_ZelString *resources);
} ZelScxpNotifierListenerOps;

struct ZelScxpNotifierListener
{
    const ZelScxpNotifierListenerOps *ops;
};

typedef struct ZelScxpNotifier
{
    ZelMutex lock;
    ZelRefCounted refCount;
    const ZelScxpNotifierInterface *interface;
    ZelScxpDialog dialog;
    ZelUri subscriberUri;
    ZelString package;
    ZelVector_ZelString resources;
    ZelUint32 state;  // 0 new, 1 active, 2 terminated
    ZelScxpNotifierListener *listener;
    ZelScxpSignalingStack *stack;
} ZelScxpNotifier;

// Publisher ------------------------------------------------------------------------

typedef struct ZelScxpPublicationInterface ZelScxpPublicationInterface;
typedef const ZelScxpPublicationInterface **ZelScxpPublicationHandle;

struct ZelScxpPublicationInterface
{
    // Publishes the record; null withdraws the publication.
    ZelBool (*Publish)(ZelScxpPublicationHandle publication, ZelPresenceRecord *record);
};

typedef struct ZelScxpPublicationOwnerListenerOps
{
    void (*PublicationFailed)(ZelScxpPublicationOwnerListener *listener, ZelScxpPublicationHandle publication,
                              ZelScxpPublicationFailure reason);
} ZelScxpPublicationOwnerListenerOps;

struct ZelScxpPublicationOwnerListener
{
    const ZelScxpPublicationOwnerListenerOps *ops;
};

typedef struct ZelScxpPublication
{
    ZelMutex lock;
    ZelMutex listenerLock;
    ZelRefCounted refCount;
    const ZelScxpPublicationInterface *interface;
    ZelString etag;
    ZelUint32 expires;
    ZelScxpDialog dialog;
    ZelUint32 state;  // 0 new, 1 published, 3 failed
    ZelScxpPublicationFailure reason;
    ZelScxpPublicationOwnerListener *listener;
    ZelScxpSignalingStack *stack;
} ZelScxpPublication;

// Receiver -------------------------------------------------------------------------

typedef struct ZelScxpPublicationListenerOps
{
    // 0 accepted; 1 403; 2 500; 3 400; 4 402; 5 408; others 200.
    ZelInt32 (*PublishReceived)(ZelScxpPublicationListener *listener, const ZelPresenceRecord *record);
    ZelInt32 (*PublicationModified)(ZelScxpPublicationListener *listener, const ZelPresenceRecord *record);
    void (*PublicationRemoved)(ZelScxpPublicationListener *listener, const char *entity);
} ZelScxpPublicationListenerOps;

struct ZelScxpPublicationListener
{
    const ZelScxpPublicationListenerOps *ops;
};

typedef struct ZelScxpPublicationReceiver
{
    ZelMutex lock;
    ZelRefCounted refCount;
    ZelScxpDialog dialog;
    ZelUri publisherUri;
    ZelString entity;
    ZelString etag;
    ZelUint32 expires;
    ZelUint32 state;  // 0 new, 1 active, 2 terminated
    ZelScxpPublicationListener *listener;
    ZelScxpSignalingStack *stack;
} ZelScxpPublicationReceiver;

// Creation by the stack: each with one reference, or null.
ZelScxpSubscription *ZelScxpSubscriptionCreate(ZelUint32 localId, ZelRemoteEntity *remote, const char *package,
                                               const ZelVector_ZelString *resources,
                                               ZelScxpSubscriptionListener *listener, ZelScxpSignalingStack *stack);
ZelScxpNotifier *ZelScxpNotifierCreate(ZelUint32 localId, ZelRemoteEntity *remote, ZelScxpSignalingStack *stack);
ZelScxpPublication *ZelScxpPublicationCreate(ZelUint32 localId, ZelRemoteEntity *remote,
                                             ZelScxpPublicationOwnerListener *listener, ZelScxpSignalingStack *stack);
ZelScxpPublicationReceiver *ZelScxpPublicationReceiverCreate(ZelUint32 localId, ZelRemoteEntity *remote,
                                                             ZelScxpSignalingStack *stack);

static inline ZelScxpSubscriptionHandle ZelScxpSubscriptionGetInterface(ZelScxpSubscription *s)
{
    return &s->interface;
}
static inline ZelScxpPublicationHandle ZelScxpPublicationGetInterface(ZelScxpPublication *p)
{
    return &p->interface;
}
static inline ZelScxpNotifierHandle ZelScxpNotifierGetInterface(ZelScxpNotifier *n)
{
    return &n->interface;
}
// References held through the handles.
void ZelScxpSubscriptionRelease(ZelScxpSubscriptionHandle subscription);
void ZelScxpPublicationRelease(ZelScxpPublicationHandle publication);
void ZelScxpNotifierAddReference(ZelScxpNotifierHandle notifier);
void ZelScxpNotifierRelease(ZelScxpNotifierHandle notifier);

#endif  // ZEL_SCXP_SUBSCRIPTION_H
