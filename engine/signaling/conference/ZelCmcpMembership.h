// ZelCmcpMembership: the endpoint's side of its membership in one
// conference held by a focus. It joins and waits for the focus's accept or
// reject; once accepted it subscribes to the "participant",
// "selectedparticipant" and (with a mesh id) "mesh" packages and turns their
// notifications into roster and mesh records; it sends view requests and
// generic data; it leaves and reports when every reply is in.
//
// States (ZelCmcpMembershipState) and the functions behind them:
//   idle --Join--> joining --200 with the focus's id (OnJoinResponse)--> wait accept
//   joining | wait accept --conferenceAccept (ProcessCommand)--> joined
//   joining | wait accept --conferenceReject--> terminated; joining --failed reply--> terminated
//   joining --Leave--> leave pending --join reply, accept, reject or leave--> leaving
//   wait accept | joined --Leave--> leaving --last completion (CountCompletion)--> terminated
//   joined --conferenceLeave from the focus--> terminated
//   any --Terminate--> terminated
// Every move into terminated removes the dialog from the stack's table once.
//
// Events for the listener are queued and delivered one at a time and in
// order, by whichever thread produced the first of a burst (the
// dispatching flag); no lock is held during a listener call.
//
// Ownership: reference-counted; the creator holds the creation reference,
// the stack's table one more until the dialog is removed, every command in
// flight one. The membership holds the creation references of its
// subscriptions.
//
// Threads: operations on the engine's threads; replies, commands and
// notifications on the protocol stack's threads. lock guards the state, the
// counters and the queue; listenerLock is held across each listener call
// and while the listener is cleared, so no call starts after Terminate
// returns.
#ifndef ZEL_CMCP_MEMBERSHIP_H
#define ZEL_CMCP_MEMBERSHIP_H

#include "ZelCmcpSignalingStack.h"
#include "ZelCmcpSubscription.h"
#include "ZelMesh.h"
#include "ZelProtocol.h"
#include "ZelRingBuffer.h"
#include "ZelRosterParticipant.h"
#include "ZelUriVector.h"

typedef enum ZelCmcpMembershipState
{
    ZEL_CMCPMEMBERSHIPSTATE_IDLE = 0,
    ZEL_CMCPMEMBERSHIPSTATE_JOINING = 1,
    ZEL_CMCPMEMBERSHIPSTATE_WAITACCEPT = 2,
    ZEL_CMCPMEMBERSHIPSTATE_LEAVEPENDING = 3,
    ZEL_CMCPMEMBERSHIPSTATE_JOINED = 4,
    ZEL_CMCPMEMBERSHIPSTATE_LEAVING = 5,
    ZEL_CMCPMEMBERSHIPSTATE_TERMINATED = 6,
} ZelCmcpMembershipState;

// Join results (OnJoinResult).
#define ZEL_CMCP_JOIN_ACCEPTED 0
#define ZEL_CMCP_JOIN_NO_RESPONSE 1
#define ZEL_CMCP_JOIN_UNUSABLE 2
#define ZEL_CMCP_JOIN_REJECTED 3
#define ZEL_CMCP_JOIN_460 4
#define ZEL_CMCP_JOIN_FULL 5
#define ZEL_CMCP_JOIN_OTHER_4XX 6
#define ZEL_CMCP_JOIN_OTHER 7

// The reason OnLeftByFocus reports.
#define ZEL_CMCP_LEFT_BY_FOCUS 2

// How many generations a showSelected can name.
#define ZEL_CMCP_GENERATIONS 96

// The engine's listener: an object whose first word points to its table.
// Payloads are valid only during the call. Slots 5 and 8 may be null; 6 and
// 7 are needed only with a mesh id.
typedef struct ZelCmcpMembershipListenerOps
{
    void (*OnJoinResult)(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle membership, ZelInt32 result);
    void (*OnLeft)(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle membership, ZelBool cleanly);
    void (*OnLeftByFocus)(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle membership, ZelInt32 reason);
    void (*OnRoster)(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle membership,
                     const ZelVector_ZelRosterParticipant *roster);
    void (*OnRosterChange)(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle membership,
                           const ZelVector_ZelRosterParticipant *joined, const ZelVector_ZelRosterParticipant *updated,
                           const ZelVector_ZelUri *left);
    void (*OnSelectedParticipants)(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle membership,
                                   const ZelUri *uris, ZelUint32 count);
    void (*OnMeshes)(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle membership,
                     const ZelVector_ZelMesh *meshes);
    void (*OnMeshChange)(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle membership,
                         const ZelVector_ZelMesh *added, const ZelVector_ZelMesh *updated,
                         const ZelVector_ZelString *removedIds);
    // source is null only when the command had none (the focus's own data);
    // destination is null when empty.
    void (*OnGenericData)(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle membership,
                          const char *source, const char *destination, const char *protocol, const char *content);
} ZelCmcpMembershipListenerOps;

struct ZelCmcpMembershipListener
{
    const ZelCmcpMembershipListenerOps *ops;
};

// The operations, in slot order; each takes the handle first. The sends
// return true when the command went out.
typedef struct ZelCmcpMembershipOps
{
    ZelBool (*Join)(ZelCmcpMembershipHandle membership);
    ZelBool (*Leave)(ZelCmcpMembershipHandle membership);
    void (*Terminate)(ZelCmcpMembershipHandle membership);
    ZelBool (*Unused3)(ZelCmcpMembershipHandle membership);  // always false
    ZelBool (*Unused4)(ZelCmcpMembershipHandle membership);  // always false
    ZelBool (*ShowOn)(ZelCmcpMembershipHandle membership, ZelUint32 sourceId, const ZelShowParameters *parameters);
    ZelBool (*ShowAuto)(ZelCmcpMembershipHandle membership, ZelUint32 sourceId);
    ZelBool (*ShowOff)(ZelCmcpMembershipHandle membership, ZelUint32 sourceId);
    ZelBool (*SetDynamicAudio)(ZelCmcpMembershipHandle membership, ZelUint32 count);
    // indexes (entry j's generation, j itself when null), onFlags (entry
    // j's on flag, defaultOn when null) and parameters may be null.
    ZelBool (*ShowSelected)(ZelCmcpMembershipHandle membership, const ZelInt32 *indexes, const ZelUint8 *onFlags,
                            ZelBool defaultOn, const ZelShowParameters *parameters, ZelUint32 count,
                            ZelBool fillRest);
    ZelBool (*SetSelfViewPolicy)(ZelCmcpMembershipHandle membership, ZelInt32 policy);
    ZelBool (*SetDynamicViewPolicy)(ZelCmcpMembershipHandle membership, ZelBool showEvenIfStaticallyViewed);
    ZelBool (*SendGenericData)(ZelCmcpMembershipHandle membership, const char *source, const char *destination,
                               const char *protocol, const char *content);
} ZelCmcpMembershipOps;

struct ZelCmcpMembershipInterface
{
    ZelRefCounted *refCount;
    const ZelCmcpMembershipOps *ops;
};

typedef struct ZelCmcpMembership
{
    ZelMutex lock;
    ZelMutex listenerLock;
    ZelRefCounted refCount;
    ZelCmcpMembershipInterface handle;
    ZelCmcpDialog dialog;
    const ZelCmcpSubscriptionEvents *subscriptionEvents;
    ZelString conference;
    ZelString meshId;
    ZelBool hasMesh;
    ZelRingBuffer_ZelVoidPtr events;
    ZelCmcpSubscriptionHandle participantSubscription;
    ZelCmcpSubscriptionHandle selectedParticipantSubscription;
    ZelCmcpSubscriptionHandle meshSubscription;  // null without a mesh id
    ZelCmcpMembershipState state;
    ZelBool dispatching;
    ZelUint32 pendingCount;
    ZelBool leftCleanly;
    ZelCmcpMembershipListener *listener;
    ZelCmcpSignalingStack *stack;
} ZelCmcpMembership;

// A new membership over remote with its three (or two) subscriptions; the
// creation reference goes to the caller; its dialog is not yet in the
// table. Null (nothing left behind) on failure.
ZelCmcpMembership *ZelCmcpMembershipCreate(ZelCmcpSignalingStack *stack, ZelUint32 localId, ZelRemoteEntity *remote,
                                           const char *conference, ZelCmcpMembershipListener *listener,
                                           const char *meshId);
static inline ZelCmcpMembershipHandle ZelCmcpMembershipGetHandle(ZelCmcpMembership *membership)
{
    return &membership->handle;
}
static inline ZelCmcpMembership *ZelCmcpMembershipFromHandle(ZelCmcpMembershipHandle handle)
{
    return (ZelCmcpMembership *)((char *)handle - offsetof(ZelCmcpMembership, handle));
}
void ZelCmcpMembershipAddReference(ZelCmcpMembershipHandle membership);
void ZelCmcpMembershipRelease(ZelCmcpMembershipHandle membership);
// The current state (under the lock), for observers.
ZelCmcpMembershipState ZelCmcpMembershipGetState(ZelCmcpMembershipHandle membership);

#endif  // ZEL_CMCP_MEMBERSHIP_H
