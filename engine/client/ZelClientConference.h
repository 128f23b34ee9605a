// ZelClientConference: the call's side of a conference held by the router.
// The local participant makes one when its peer is a conference focus. It
// owns the router membership, turns the membership's notifications into a
// model of the remote participants and their sources, and hands every change
// to the local participant as update records delivered one at a time, in the
// order they were made. It keeps the user-selected list: up to 24 remote
// participants in slots 0 to 23, each knowing its slot (24 = none).
//
// States and the functions behind them:
//   0 constructed --Start--> 1 membership being created
//   1 --membership made (Start)--> 2 joining; 1 --failure (Start)--> 5
//   2 --join result 0 (OnJoinResult)--> 3 joined; other result --> 5
//   2, 3 --Leave--> 4 leaving --leave completed (OnLeft) or failed Leave--> 5
//   3 --ended by the router (OnLeftByFocus)--> 5
//   any but 5 --Stop--> 5 (final)
//
// Threads: notifications come on the membership's protocol threads,
// operations on the local participant's and the application's. `lock`
// guards the model; records are delivered outside it under `deliveryLock`,
// and calls into the membership are made outside it with a reference.
#ifndef ZEL_CLIENT_CONFERENCE_H
#define ZEL_CLIENT_CONFERENCE_H

#include "ZelCmcpMembership.h"
#include "ZelMutex.h"
#include "ZelRemoteParticipant.h"
#include "ZelString.h"
#include "ZelTypes.h"

#define ZEL_CLIENT_CONFERENCE_SLOTS 24

typedef struct ZelLocalParticipant ZelLocalParticipant;
typedef struct ZelClientConferenceUpdate ZelClientConferenceUpdate;

typedef enum ZelClientConferenceState
{
    ZEL_CONF_CONSTRUCTED = 0,
    ZEL_CONF_CREATING = 1,
    ZEL_CONF_JOINING = 2,
    ZEL_CONF_JOINED = 3,
    ZEL_CONF_LEAVING = 4,
    ZEL_CONF_ENDED = 5,
} ZelClientConferenceState;

// One participant's part of an update record.
typedef struct ZelClientConferenceRosterChange
{
    ZelRemoteParticipant participant;
    ZelUint32 kind;  // 0 added, 1 left, 2 updated
    ZelVector_ZelRemoteSource addedSources;
    ZelVector_ZelRemoteSource removedSources;
    ZelVector_ZelRemoteSource updatedSources;
} ZelClientConferenceRosterChange;

typedef struct ZelClientConferenceCallbacks
{
    void (*joinResult)(ZelClientConference *c, ZelInt32 result, void *user);
    void (*leaveCompleted)(ZelClientConference *c, ZelUint8 value, void *user);
    void (*ended)(ZelClientConference *c, ZelInt32 reason, void *user);
    void (*participantAdded)(ZelClientConference *c, const ZelClientConferenceRosterChange *change, void *user);
    void (*participantLeft)(ZelClientConference *c, const ZelClientConferenceRosterChange *change, void *user);
    void (*participantUpdated)(ZelClientConference *c, const ZelClientConferenceRosterChange *change, void *user);
    void (*sourceAdded)(ZelClientConference *c, const ZelClientConferenceRosterChange *change,
                        ZelRemoteSource *source, void *user);
    void (*sourceRemoved)(ZelClientConference *c, const ZelClientConferenceRosterChange *change,
                          ZelRemoteSource *source, void *user);
    void (*sourceUpdated)(ZelClientConference *c, const ZelClientConferenceRosterChange *change,
                          ZelRemoteSource *source, void *user);
    // Three arrays of count entries, in event order.
    void (*selectedChanged)(ZelClientConference *c, ZelRemoteParticipant *participants, const ZelInt32 *oldSlots,
                            const ZelInt32 *newSlots, ZelUint32 count, ZelUint32 selectedCount, void *user);
} ZelClientConferenceCallbacks;

typedef void (*ZelClientConferenceGenericDataCallback)(ZelClientConference *c, const char *source,
                                                       const char *destination, const char *protocol,
                                                       const char *content, void *user);

struct ZelClientConference
{
    ZelMutex lock;
    ZelString uri;  // the focus URI
    ZelCmcpMembershipListener membershipListener;
    ZelUnordered_ZelUri__ZelRemoteParticipant participants;
    ZelVector_ZelRemoteParticipant candidates;  // the router's order, at most 24
    ZelVector_ZelRemoteParticipant selected;    // slot order
    // Records waiting for delivery, oldest first, linked through the
    // records themselves so that queueing never allocates.
    ZelClientConferenceUpdate *updateHead;
    ZelClientConferenceUpdate *updateTail;
    ZelMutex deliveryLock;
    ZelInt32 state;
    ZelUint8 delivering;
    ZelUint8 stopped;
    ZelInt32 selfViewPolicy;
    ZelUint32 maxSelected;
    ZelClientConferenceCallbacks callbacks;
    ZelClientConferenceGenericDataCallback genericDataCallback;
    void *userData;
    ZelLocalParticipant *localParticipant;
    ZelAllocator *allocator;
    ZelCmcpMembershipHandle membership;  // one reference, or null
};

// An empty conference in state 0; null on failure.
ZelClientConference *ZelClientConferenceConstruct(ZelClientConference *c, const char *focusUri, void *userData,
                                                  ZelLocalParticipant *localParticipant, ZelAllocator *allocator);
// Stops, then frees what the conference holds.
void ZelClientConferenceDestruct(ZelClientConference *c);
// State 0 only; true when the membership was made and asked to join (or the
// conference was stopped meanwhile).
ZelBool ZelClientConferenceStart(ZelClientConference *c);
// States 2 and 3 only; the membership's leave result.
ZelBool ZelClientConferenceLeave(ZelClientConference *c);
void ZelClientConferenceStop(ZelClientConference *c);
ZelBool ZelClientConferenceGetParticipants(ZelClientConference *c, ZelVector_ZelRemoteParticipant *out);
ZelRemoteParticipant *ZelClientConferenceFindParticipant(ZelClientConference *c, const ZelUri *uri,
                                                         ZelRemoteParticipant *out);
void ZelClientConferenceSetMaxSelected(ZelClientConference *c, ZelUint32 count);
void ZelClientConferenceSetSelfViewPolicy(ZelClientConference *c, ZelInt32 policy);
ZelBool ZelClientConferenceShowSource(ZelClientConference *c, const ZelRemoteSource *source,
                                      const ZelShowParameters *parameters);
ZelBool ZelClientConferenceSetSourceAuto(ZelClientConference *c, const ZelRemoteSource *source);
ZelBool ZelClientConferenceHideSource(ZelClientConference *c, const ZelRemoteSource *source);
ZelBool ZelClientConferenceSetDynamicAudio(ZelClientConference *c, ZelUint32 count);
ZelBool ZelClientConferenceShowSelected(ZelClientConference *c, const ZelInt32 *positions, const ZelUint8 *shownFlags,
                                        ZelBool defaultShown, const ZelShowParameters *parameters, ZelUint32 count,
                                        ZelBool hideOthers);
ZelBool ZelClientConferenceSetDynamicViewPolicy(ZelClientConference *c, ZelInt32 policy);
// The membership's generic-data send; false without a membership.
ZelBool ZelClientConferenceSendGenericData(ZelClientConference *c, const char *source, const char *destination,
                                           const char *name, const char *text);
ZelInt32 ZelClientConferenceGetState(ZelClientConference *c);

extern const ZelCmcpMembershipListenerOps g_zelClientConferenceListenerOps;

#endif  // ZEL_CLIENT_CONFERENCE_H
