// ZelCmcpServerMember: the focus's side of one endpoint's membership, the
// mirror of the client membership. The stack creates it for a join that
// opens a dialog while a member listener is set; the member asks that
// listener (its handler) whether to admit the joiner, sends the accept,
// reject and leave the application asks for, passes the joiner's view
// requests and generic data on, and sends the roster, selected-participant
// and mesh notifications through the server subscribers that the joiner's
// subscriptions attach to it.
//
// States (ZelCmcpServerMemberState) and the functions behind them:
//   idle --join (ProcessJoin)--> authorizing
//   authorizing --handler yes--> wait accept; --Accept--> accept pending
//   accept pending --handler yes--> joined (the accept goes out at once)
//   wait accept --Accept--> joined
//   authorizing | accept pending --handler no--> terminated (403)
//   authorizing | wait accept --Reject--> terminated
//   joined --Leave--> leaving
//   any but terminated --Terminate, a failed accept, the joiner's leave--> terminated
// Every move into terminated removes the dialog from the stack's table and
// the member from the stack's participants.
//
// Ownership: reference-counted; the stack's table and its participants each
// hold one reference until the member terminates, every command in flight
// one. The member holds one reference on each attached subscriber.
//
// Threads: commands arrive on the protocol stack's threads; the
// application's operations come from any thread, slot 0 of the handler
// included. lock guards the state and the subscriber handles and is never
// held across a handler call, a send or a call into the stack.
#ifndef ZEL_CMCP_SERVER_MEMBER_H
#define ZEL_CMCP_SERVER_MEMBER_H

#include "ZelCmcpServerSubscriber.h"
#include "ZelCmcpSignalingStack.h"
#include "ZelGenerationRequest.h"
#include "ZelMesh.h"
#include "ZelRosterParticipant.h"
#include "ZelUriVector.h"

typedef enum ZelCmcpServerMemberState
{
    ZEL_CMCPSERVERMEMBERSTATE_IDLE = 0,
    ZEL_CMCPSERVERMEMBERSTATE_AUTHORIZING = 1,
    ZEL_CMCPSERVERMEMBERSTATE_ACCEPTPENDING = 2,
    ZEL_CMCPSERVERMEMBERSTATE_WAITACCEPT = 3,
    ZEL_CMCPSERVERMEMBERSTATE_JOINED = 4,
    ZEL_CMCPSERVERMEMBERSTATE_LEAVING = 5,
    ZEL_CMCPSERVERMEMBERSTATE_TERMINATED = 6,
} ZelCmcpServerMemberState;

// Reasons the handler's Terminated slot hears.
#define ZEL_CMCP_MEMBER_END_SEND_FAILED 0
#define ZEL_CMCP_MEMBER_END_NO_RESPONSE 1
#define ZEL_CMCP_MEMBER_END_UNUSABLE 2
#define ZEL_CMCP_MEMBER_END_LEFT 3
#define ZEL_CMCP_MEMBER_END_APPLICATION 5
#define ZEL_CMCP_MEMBER_END_OTHER_4XX 6
#define ZEL_CMCP_MEMBER_END_OTHER 7

// The built-in packages a subscriber can be attached for.
typedef enum ZelCmcpServerPackage
{
    ZEL_CMCP_SERVER_PACKAGE_PARTICIPANT = 0,
    ZEL_CMCP_SERVER_PACKAGE_SELECTED = 1,
    ZEL_CMCP_SERVER_PACKAGE_MESH = 2,
} ZelCmcpServerPackage;

typedef struct ZelCmcpServerMemberInterface ZelCmcpServerMemberInterface;
typedef ZelCmcpServerMemberInterface *ZelCmcpServerMemberHandle;

// The application's member listener: an object whose first word points to
// its table. Any slot may be null: it is skipped, and a skipped slot that
// gives a verdict counts as "no". Payloads are valid only during the call.
typedef struct ZelCmcpMemberListener ZelCmcpMemberListener;
typedef struct ZelCmcpMemberListenerOps
{
    // Admit the joiner? tunnelOwner is its SCXP session; meshId may be null.
    ZelBool (*Join)(ZelCmcpMemberListener *listener, ZelCmcpServerMemberHandle member, void *tunnelOwner,
                    const char *conference, const char *meshId);
    void (*Terminated)(ZelCmcpMemberListener *listener, ZelCmcpServerMemberHandle member, ZelInt32 reason);
    ZelBool (*ShowOn)(ZelCmcpMemberListener *listener, ZelCmcpServerMemberHandle member, ZelUint32 sourceId,
                      const ZelShowParameters *parameters);
    ZelBool (*ShowSelected)(ZelCmcpMemberListener *listener, ZelCmcpServerMemberHandle member,
                            const ZelVector_ZelGenerationRequest *generations);
    void (*DynamicAudio)(ZelCmcpMemberListener *listener, ZelCmcpServerMemberHandle member, ZelUint32 count);
    ZelBool (*ShowAuto)(ZelCmcpMemberListener *listener, ZelCmcpServerMemberHandle member, ZelUint32 sourceId);
    ZelBool (*ShowOff)(ZelCmcpMemberListener *listener, ZelCmcpServerMemberHandle member, ZelUint32 sourceId);
    // 0 show self, 1 hide self, 2 show self when no other.
    void (*SelfViewPolicy)(ZelCmcpMemberListener *listener, ZelCmcpServerMemberHandle member, ZelInt32 policy);
    // True: show even when statically viewed.
    void (*DynamicViewPolicy)(ZelCmcpMemberListener *listener, ZelCmcpServerMemberHandle member, ZelBool policy);
    // Fill the full state for a new subscriber; false: nothing to send.
    ZelBool (*Roster)(ZelCmcpMemberListener *listener, ZelCmcpServerMemberHandle member,
                      ZelVector_ZelRosterParticipant *roster);
    ZelBool (*Selected)(ZelCmcpMemberListener *listener, ZelCmcpServerMemberHandle member, ZelVector_ZelUri *uris);
    ZelBool (*Meshes)(ZelCmcpMemberListener *listener, ZelCmcpServerMemberHandle member, ZelVector_ZelMesh *meshes);
    // source and destination are null when absent; they are the sender's
    // claim.
    void (*GenericData)(ZelCmcpMemberListener *listener, ZelCmcpServerMemberHandle member, const char *source,
                        const char *destination, const char *protocol, const char *content);
} ZelCmcpMemberListenerOps;

struct ZelCmcpMemberListener
{
    const ZelCmcpMemberListenerOps *ops;
};

// The operations, in slot order; each takes the handle first.
typedef struct ZelCmcpServerMemberOps
{
    // True when the accept was taken in this state.
    ZelBool (*Accept)(ZelCmcpServerMemberHandle member);
    // True when the reject was taken in this state.
    ZelBool (*Reject)(ZelCmcpServerMemberHandle member);
    // True when the leave was sent.
    ZelBool (*Leave)(ZelCmcpServerMemberHandle member);
    ZelBool (*Terminate)(ZelCmcpServerMemberHandle member);
    // The notifications: true when the document went out (or there was
    // nothing to send), false when the member is not joined, has no
    // subscriber for the package, or the document could not be built or sent.
    ZelBool (*NotifyRoster)(ZelCmcpServerMemberHandle member, const ZelVector_ZelRosterParticipant *roster);
    ZelBool (*NotifyRosterChange)(ZelCmcpServerMemberHandle member, const ZelVector_ZelRosterParticipant *joined,
                                  const ZelVector_ZelRosterParticipant *updated, const ZelVector_ZelUri *left);
    ZelBool (*NotifySelectedParticipants)(ZelCmcpServerMemberHandle member, const ZelVector_ZelUri *uris);
    ZelBool (*NotifyConferenceFoci)(ZelCmcpServerMemberHandle member, const ZelVector_ZelMesh *added,
                                    const ZelVector_ZelMesh *updated, const ZelVector_ZelString *removedIds);
    // The join's meshId, "" when absent; valid while the member lives.
    const char *(*GetMeshId)(ZelCmcpServerMemberHandle member);
    ZelBool (*SendGenericData)(ZelCmcpServerMemberHandle member, const char *source, const char *destination,
                               const char *protocol, const char *content);
} ZelCmcpServerMemberOps;

struct ZelCmcpServerMemberInterface
{
    ZelRefCounted *refCount;
    const ZelCmcpServerMemberOps *ops;
};

typedef struct ZelCmcpServerMember
{
    ZelMutex lock;
    ZelRefCounted refCount;
    ZelCmcpServerMemberInterface handle;
    ZelCmcpDialog dialog;
    ZelString conference;
    ZelString meshId;
    ZelCmcpServerMemberState state;
    ZelCmcpMemberListener *handler;
    ZelCmcpServerSubscriberHandle rosterSubscriber;
    ZelCmcpServerSubscriberHandle selectedSubscriber;
    ZelCmcpServerSubscriberHandle meshSubscriber;
    ZelCmcpSignalingStack *stack;
} ZelCmcpServerMember;

ZelInt32 ZelCmcpServerMemberGetLogCategory(void);

// A new member over remote (the creation reference goes to the caller; the
// dialog is not yet in the table), or null.
ZelCmcpServerMember *ZelCmcpServerMemberCreate(ZelCmcpSignalingStack *stack, ZelUint32 localId,
                                               ZelRemoteEntity *remote);
static inline ZelCmcpServerMemberHandle ZelCmcpServerMemberGetHandle(ZelCmcpServerMember *member)
{
    return &member->handle;
}
static inline ZelCmcpServerMember *ZelCmcpServerMemberFromHandle(ZelCmcpServerMemberHandle handle)
{
    return (ZelCmcpServerMember *)((char *)handle - offsetof(ZelCmcpServerMember, handle));
}
void ZelCmcpServerMemberAddReference(ZelCmcpServerMemberHandle member);
void ZelCmcpServerMemberRelease(ZelCmcpServerMemberHandle member);
// The current state (under the lock), for observers.
ZelCmcpServerMemberState ZelCmcpServerMemberGetState(ZelCmcpServerMemberHandle member);
// True when the member's conference is conference (byte equality).
ZelBool ZelCmcpServerMemberIsForConference(ZelCmcpServerMember *member, const char *conference);
// Attaches subscriber for package (one reference kept), asks the handler for
// the full state and sends it as the first notification.
void ZelCmcpServerMemberAttachSubscriber(ZelCmcpServerMember *member, ZelCmcpServerPackage package,
                                         ZelCmcpServerSubscriberHandle subscriber);

#endif  // ZEL_CMCP_SERVER_MEMBER_H
