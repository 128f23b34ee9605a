// The client's conference membership: join, accept, subscriptions, the
// conversion of package notifications, view requests, generic data and the
// leave with its completion counting.
#include "ZelCmcpMembership.h"

#include <string.h>

#include "ZelCmcpDialogOwner.h"
#include "ZelCmcpPackageHandles.h"
#include "ZelMeshPackage.h"
#include "ZelParticipantPackage.h"
#include "ZelSelectedParticipantPackage.h"

#define LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCmcpSignalingStackGetLogCategory(), __VA_ARGS__)

// The kind picks the callback in DeliverOne and with it the fields that are read, so a new kind
// needs a case there; without one the event is freed and the listener hears nothing.
enum
{
    EVENT_JOIN_RESULT = 0,
    EVENT_LEFT = 1,
    EVENT_LEFT_BY_FOCUS = 2,
    EVENT_ROSTER = 3,
    EVENT_ROSTER_CHANGE = 4,
    EVENT_SELECTED = 5,
    EVENT_MESHES = 6,
    EVENT_MESH_CHANGE = 7,
    EVENT_GENERIC_DATA = 8,
};

// One queued listener event; the fields its kind does not use stay empty.
typedef struct ZelCmcpMembershipEvent
{
    ZelUint32 kind;
    // The join result for EVENT_JOIN_RESULT, 1 or 0 for a clean or unclean EVENT_LEFT, and the
    // reason for EVENT_LEFT_BY_FOCUS. The other kinds set it to 0 and do not read it.
    ZelInt32 value;
    // Holds the joiners of a roster change, and also the list handed out for a full roster.
    ZelVector_ZelRosterParticipant joined;
    ZelVector_ZelRosterParticipant updated;
    ZelVector_ZelUri uris;  // left participants, or the selected ones
    // Holds the added meshes of a change, and also the list handed out for a full mesh package.
    ZelVector_ZelMesh addedMeshes;
    ZelVector_ZelMesh updatedMeshes;
    ZelVector_ZelString removedMeshIds;
    // A generic command without a source is the focus's own data; one whose
    // source is present but empty names nobody, and must not read as the
    // focus's.
    ZelUint8 sourcePresent;
    ZelString source;
    ZelString destination;
    ZelString protocol;
    ZelString content;
} ZelCmcpMembershipEvent;

// Allocation is the one failure reported here, as NULL. Callers may pass that NULL straight to
// Deliver, which ignores it, so a lost event never stops the state change or dialog removal around
// it.
static ZelCmcpMembershipEvent *NewEvent(ZelAllocator *a, ZelUint32 kind, ZelInt32 value)
{
    ZelCmcpMembershipEvent *e = (ZelCmcpMembershipEvent *)ZelAllocatorAllocate(a, sizeof *e);
    if (e == NULL)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Out of memory for membership event %u", kind);
        return NULL;
    }
    e->kind = kind;
    e->value = value;
    e->sourcePresent = 0;
    ZelVector_ZelRosterParticipantConstructDefault(&e->joined, a);
    ZelVector_ZelRosterParticipantConstructDefault(&e->updated, a);
    ZelVector_ZelUriConstructDefault(&e->uris, a);
    ZelVector_ZelMeshConstructDefault(&e->addedMeshes, a);
    ZelVector_ZelMeshConstructDefault(&e->updatedMeshes, a);
    ZelVector_ZelStringConstructDefault(&e->removedMeshIds, a);
    ZelStringConstructDefault(&e->source, a);
    ZelStringConstructDefault(&e->destination, a);
    ZelStringConstructDefault(&e->protocol, a);
    ZelStringConstructDefault(&e->content, a);
    return e;
}

// Destructs every container whatever the kind, which is right because NewEvent constructs them
// all. A field added to the event has to be added in both places. The allocator must be the one
// the event came from.
static void FreeEvent(ZelAllocator *a, ZelCmcpMembershipEvent *e)
{
    ZelVector_ZelRosterParticipantDestruct(&e->joined);
    ZelVector_ZelRosterParticipantDestruct(&e->updated);
    ZelVector_ZelUriDestruct(&e->uris);
    ZelVector_ZelMeshDestruct(&e->addedMeshes);
    ZelVector_ZelMeshDestruct(&e->updatedMeshes);
    ZelVector_ZelStringDestruct(&e->removedMeshIds);
    ZelStringDestruct(&e->source);
    ZelStringDestruct(&e->destination);
    ZelStringDestruct(&e->protocol);
    ZelStringDestruct(&e->content);
    ZelAllocatorDeallocate(a, e, sizeof *e);
}

// Steps back from the embedded dialog to the membership around it. It is valid only for a dialog
// that is the `dialog` field of a membership, which holds for the callbacks given to this dialog.
static ZelCmcpMembership *FromDialog(ZelCmcpDialog *d)
{
    return (ZelCmcpMembership *)((char *)d - offsetof(ZelCmcpMembership, dialog));
}

// The subscriptions are given the address of the subscriptionEvents field as their listener, so
// that address less the field's offset is the membership. Passing them a copy of the pointer held
// elsewhere would break this.
static ZelCmcpMembership *FromSubscriptionListener(const ZelCmcpSubscriptionEvents **l)
{
    return (ZelCmcpMembership *)((char *)l - offsetof(ZelCmcpMembership, subscriptionEvents));
}

static ZelAllocator *Allocator(ZelCmcpMembership *m)
{
    return m->stack->allocator;
}

// Except in Destroy, whoever moves the state to TERMINATED makes this call, and the state test
// under the lock lets one thread do that, so it runs once per membership. Nothing here touches m
// after it, and new code should keep it as the last step.
static void RemoveDialog(ZelCmcpMembership *m)
{
    ZelCmcpSignalingStackRemoveDialog(m->stack, m->dialog.localId);
}

// Event delivery -------------------------------------------------------------------

static const char *NullWhenEmpty(const ZelString *s)
{
    return ZelStringLength(s) > 0 ? ZelStringCStr(s) : NULL;
}

// Takes ownership of e and frees it whether or not a listener is there. It must be called without
// m->lock, so that a callback can use operations that take that lock; an event such a callback
// causes is queued, because dispatching is already set.
static void DeliverOne(ZelCmcpMembership *m, ZelCmcpMembershipEvent *e)
{
    // Held across the callback on purpose: Terminate takes the same lock to clear the listener,
    // and so cannot return while a call on another thread is still running.
    ZelMutexLock(&m->listenerLock);
    ZelCmcpMembershipListener *l = m->listener;
    if (l != NULL)
    {
        const ZelCmcpMembershipListenerOps *ops = l->ops;
        ZelCmcpMembershipHandle h = &m->handle;
        // The join, leave and roster callbacks are called without a check, so a listener must
        // supply them. The other four may be NULL, and then their events are dropped.
        switch (e->kind)
        {
        case EVENT_JOIN_RESULT:
            ops->OnJoinResult(l, h, e->value);
            break;
        case EVENT_LEFT:
            ops->OnLeft(l, h, e->value != 0);
            break;
        case EVENT_LEFT_BY_FOCUS:
            ops->OnLeftByFocus(l, h, e->value);
            break;
        case EVENT_ROSTER:
            ops->OnRoster(l, h, &e->joined);
            break;
        case EVENT_ROSTER_CHANGE:
            ops->OnRosterChange(l, h, &e->joined, &e->updated, &e->uris);
            break;
        case EVENT_SELECTED:
            if (ops->OnSelectedParticipants != NULL)
                ops->OnSelectedParticipants(l, h, ZelVector_ZelUriBegin(&e->uris), ZelVector_ZelUriSize(&e->uris));
            break;
        case EVENT_MESHES:
            if (ops->OnMeshes != NULL)
                ops->OnMeshes(l, h, &e->addedMeshes);
            break;
        case EVENT_MESH_CHANGE:
            if (ops->OnMeshChange != NULL)
                ops->OnMeshChange(l, h, &e->addedMeshes, &e->updatedMeshes, &e->removedMeshIds);
            break;
        case EVENT_GENERIC_DATA:
            // An absent source is passed as NULL and an empty one as "", so the listener can tell
            // them apart. For the destination, absent and empty both arrive as NULL.
            if (ops->OnGenericData != NULL)
                ops->OnGenericData(l, h, e->sourcePresent ? ZelStringCStr(&e->source) : NULL,
                                   NullWhenEmpty(&e->destination),
                                   ZelStringCStr(&e->protocol), ZelStringCStr(&e->content));
            break;
        default:
            break;
        }
    }
    ZelMutexUnlock(&m->listenerLock);
    FreeEvent(Allocator(m), e);
}

// Queues e, or delivers it and whatever others queue meanwhile when no
// thread is delivering yet. With onlyJoined, e is dropped unless the
// membership is joined.
static void Deliver(ZelCmcpMembership *m, ZelCmcpMembershipEvent *e, ZelBool onlyJoined)
{
    // A NULL event comes from a failed allocation that was already logged.
    if (e == NULL)
        return;
    ZelMutexLock(&m->lock);
    // The state is tested when the event arrives, not when it is delivered. An event queued while
    // joined is therefore still handed out if a leave begins before its turn comes.
    if (onlyJoined && m->state != ZEL_CMCPMEMBERSHIPSTATE_JOINED)
    {
        ZelMutexUnlock(&m->lock);
        FreeEvent(Allocator(m), e);
        return;
    }
    // Another thread, or a caller further up this very stack, is already in the loop below and
    // will pick the event up. This keeps callbacks one at a time and stops a callback from nesting
    // into another.
    if (m->dispatching)
    {
        void *p = e;
        ZelBool queued = ZelRingBuffer_ZelVoidPtrPush(&m->events, &p);
        ZelMutexUnlock(&m->lock);
        if (!queued)
        {
            LOG(ZEL_LOG_LEVEL_ERROR, "Out of memory queueing membership event %u", e->kind);
            FreeEvent(Allocator(m), e);
        }
        return;
    }
    m->dispatching = ZEL_TRUE;
    ZelMutexUnlock(&m->lock);
    for (;;)
    {
        DeliverOne(m, e);
        void *next = NULL;
        ZelMutexLock(&m->lock);
        // The empty check and the clearing of dispatching happen under one hold of the lock. If
        // the lock were dropped between them, an event pushed in the gap would see dispatching
        // still set and stay in the ring with nobody to deliver it.
        if (!ZelRingBuffer_ZelVoidPtrPop(&m->events, &next))
        {
            m->dispatching = ZEL_FALSE;
            ZelMutexUnlock(&m->lock);
            return;
        }
        ZelMutexUnlock(&m->lock);
        e = (ZelCmcpMembershipEvent *)next;
    }
}

// Leaving --------------------------------------------------------------------------

// One awaited completion of a leave; the last one ends the membership.
static void CountCompletion(ZelCmcpMembership *m, ZelBool cleanly)
{
    ZelMutexLock(&m->lock);
    // Makes the function harmless to call in any state: a subscription that ends while the
    // membership is still joined, or after it was terminated, changes nothing and the count cannot
    // go below zero.
    if (m->state != ZEL_CMCPMEMBERSHIPSTATE_LEAVING || m->pendingCount == 0)
    {
        // The leave already ended (a failed start, or Terminate).
        ZelMutexUnlock(&m->lock);
        return;
    }
    // One unclean completion marks the whole leave, and nothing sets the flag back. With four
    // awaited and only the second unclean, the counts run 3, 2, 1, 0 and the listener gets OnLeft
    // with false.
    if (!cleanly)
        m->leftCleanly = ZEL_FALSE;
    ZelBool last = --m->pendingCount == 0;
    // Copied under the lock together with the decrement, since the event is built after the lock
    // is released.
    ZelBool left = m->leftCleanly;
    if (last)
        m->state = ZEL_CMCPMEMBERSHIPSTATE_TERMINATED;
    ZelMutexUnlock(&m->lock);
    if (!last)
        return;
    // Delivered after unlocking because Deliver takes m->lock itself, and not limited to the
    // joined state because the state is TERMINATED by now.
    Deliver(m, NewEvent(Allocator(m), EVENT_LEFT, left), ZEL_FALSE);
    RemoveDialog(m);
}

static void ZelCmcpMembershipOnLeaveResponse(ZelCmcpDialog *d, const ZelCmcpReply *reply, ZelTransaction *, ZelBool)
{
    // Any reply, whatever its code, counts as clean.
    CountCompletion(FromDialog(d), reply != NULL ? ZEL_TRUE : ZEL_FALSE);
}

// False means that no reply will come to count. The caller must then either count the completion
// itself, as the join response does, or end the membership, as Leave does.
static ZelBool SendLeave(ZelCmcpMembership *m)
{
    return ZelCmcpDialogOwnerSendLeave(m, ZelCmcpMembershipOnLeaveResponse);
}

// Joining --------------------------------------------------------------------------

static ZelInt32 ClassifyJoinReply(const ZelCmcpReply *reply, ZelBool noResponse, ZelUint32 *focusId)
{
    // Without a reply, the flag separates a join that nobody answered from one whose answer could
    // not be used.
    if (reply == NULL)
        return noResponse ? ZEL_CMCP_JOIN_NO_RESPONSE : ZEL_CMCP_JOIN_UNUSABLE;
    ZelInt32 code = *ZelCmcpReplyGetResult(reply);
    if (code == 200)
    {
        // The focus's id is what binds the dialog to it, so a 200 without a remote id cannot be
        // treated as an accepted join. focusId is written only when the result is ACCEPTED.
        const ZelUint32 *remote =
            ZelProtocolDialogIdGetRemote(ZelProtocolHeaderInfoGetDialogId(ZelCmcpReplyGetHeader(reply)));
        if (remote == NULL)
            return ZEL_CMCP_JOIN_UNUSABLE;
        *focusId = *remote;
        return ZEL_CMCP_JOIN_ACCEPTED;
    }
    // The single codes are tested before the range, as 403 and 460 would otherwise fall into it.
    // So 403 gives REJECTED, 404 gives OTHER_4XX, 560 gives FULL and 500 gives OTHER.
    if (code == 403)
        return ZEL_CMCP_JOIN_REJECTED;
    if (code == 460)
        return ZEL_CMCP_JOIN_460;
    if (code == 560)
        return ZEL_CMCP_JOIN_FULL;
    if (code >= 400 && code < 500)
        return ZEL_CMCP_JOIN_OTHER_4XX;
    return ZEL_CMCP_JOIN_OTHER;
}

// Handles the reply to the join command, which is not yet the membership itself: a 200 only leads
// to WAITACCEPT, and the listener hears of success when the focus's accept command arrives. A
// failure ends the join here, or completes a leave that was waiting for this reply.
static void ZelCmcpMembershipOnJoinResponse(ZelCmcpDialog *d, const ZelCmcpReply *reply, ZelTransaction *,
                                            ZelBool noResponse)
{
    ZelCmcpMembership *m = FromDialog(d);
    ZelUint32 focusId = 0;
    ZelInt32 result = ClassifyJoinReply(reply, noResponse, &focusId);
    if (result != ZEL_CMCP_JOIN_ACCEPTED)
    {
        // The old state is kept in a local so that the follow-up work can run outside the lock. In
        // any state but these two, such as JOINED after an early accept or TERMINATED, a failed
        // reply is ignored.
        ZelMutexLock(&m->lock);
        ZelCmcpMembershipState state = m->state;
        if (state == ZEL_CMCPMEMBERSHIPSTATE_JOINING)
            m->state = ZEL_CMCPMEMBERSHIPSTATE_TERMINATED;
        else if (state == ZEL_CMCPMEMBERSHIPSTATE_LEAVEPENDING)
            m->state = ZEL_CMCPMEMBERSHIPSTATE_LEAVING;
        ZelMutexUnlock(&m->lock);
        if (state == ZEL_CMCPMEMBERSHIPSTATE_JOINING)
        {
            // The listener gets the classified reason, for example NO_RESPONSE or FULL, and the
            // dialog is removed after that.
            Deliver(m, NewEvent(Allocator(m), EVENT_JOIN_RESULT, result), ZEL_FALSE);
            RemoveDialog(m);
        }
        else if (state == ZEL_CMCPMEMBERSHIPSTATE_LEAVEPENDING)
            CountCompletion(m, ZEL_TRUE);
        return;
    }
    // An accept that came first already recorded the same id.
    ZelCmcpDialogBindRemoteId(d, focusId);
    ZelMutexLock(&m->lock);
    // The id was bound before this change, so a Leave that sees WAITACCEPT finds the dialog
    // already bound. If the accept overtook the reply, the state is JOINED and stays so.
    ZelCmcpMembershipState state = m->state;
    if (state == ZEL_CMCPMEMBERSHIPSTATE_JOINING)
        m->state = ZEL_CMCPMEMBERSHIPSTATE_WAITACCEPT;
    else if (state == ZEL_CMCPMEMBERSHIPSTATE_LEAVEPENDING)
        m->state = ZEL_CMCPMEMBERSHIPSTATE_LEAVING;
    ZelMutexUnlock(&m->lock);
    // This sends the leave that Leave put off while the join was unanswered. Leave set
    // pendingCount to 1, so either the reply to this command or, when it cannot be sent, the
    // unclean count here ends the membership.
    if (state == ZEL_CMCPMEMBERSHIPSTATE_LEAVEPENDING && !SendLeave(m))
        CountCompletion(m, ZEL_FALSE);
}

// Operations -----------------------------------------------------------------------

// Ends the membership when an operation that failed to send left it in
// state; a reply or Terminate may have moved it on meanwhile.
static void EndIfStill(ZelCmcpMembership *m, ZelCmcpMembershipState state)
{
    // Test and change share one hold of the lock, so if a callback or Terminate got there first,
    // this does nothing and the dialog is not removed a second time.
    ZelMutexLock(&m->lock);
    ZelBool end = m->state == state;
    if (end)
        m->state = ZEL_CMCPMEMBERSHIPSTATE_TERMINATED;
    ZelMutexUnlock(&m->lock);
    if (end)
        RemoveDialog(m);
}

// Can succeed once per membership, as it starts only from IDLE and no code returns to that state.
// True means the command was sent; the outcome comes later through OnJoinResult.
static ZelBool ZelCmcpMembershipJoin(ZelCmcpMembershipHandle h)
{
    ZelCmcpMembership *m = ZelCmcpMembershipFromHandle(h);
    ZelMutexLock(&m->lock);
    if (m->state != ZEL_CMCPMEMBERSHIPSTATE_IDLE)
    {
        ZelMutexUnlock(&m->lock);
        return ZEL_FALSE;
    }
    // Set before sending, because the reply or the focus's accept may arrive on another thread
    // before the send returns, and both look for JOINING.
    m->state = ZEL_CMCPMEMBERSHIPSTATE_JOINING;
    ZelMutexUnlock(&m->lock);
    ZelCmcpConferenceJoin join;
    ZelBool sent = ZEL_FALSE;
    if (ZelCmcpConferenceJoinConstruct(&join, &m->conference, Allocator(m)) != NULL)
    {
        // The mesh id goes into the join only when the membership was created with one. From here
        // on `built` gathers every failure, so that the join is destructed on one path.
        ZelBool built = !m->hasMesh || ZelCmcpConferenceJoinSetMeshId(&join, &m->meshId) != NULL;
        ZelCmcpCommandBody body;
        built = built && ZelCmcpCommandBodyConstructConferenceJoin(&body, &join, Allocator(m)) != NULL;
        ZelCmcpConferenceJoinDestruct(&join);
        // When built is false the body was never constructed; the helper then returns false
        // without touching it.
        sent = ZelCmcpDialogOwnerSendBody(m, &body, built, ZelCmcpMembershipOnJoinResponse);
    }
    if (sent)
        return ZEL_TRUE;
    // A join that never left ends quietly: the caller has its false.
    EndIfStill(m, ZEL_CMCPMEMBERSHIPSTATE_JOINING);
    return ZEL_FALSE;
}

// True promises a later OnLeft unless Terminate comes first, and false means the leave could not
// start or did not go out whole. Calling it in IDLE, LEAVEPENDING, LEAVING or TERMINATED gives
// false and changes nothing.
static ZelBool ZelCmcpMembershipLeave(ZelCmcpMembershipHandle h)
{
    ZelCmcpMembership *m = ZelCmcpMembershipFromHandle(h);
    ZelMutexLock(&m->lock);
    ZelCmcpMembershipState state = m->state;
    switch (state)
    {
    case ZEL_CMCPMEMBERSHIPSTATE_JOINED:
        m->state = ZEL_CMCPMEMBERSHIPSTATE_LEAVING;
        // One completion for the leave's reply and one for each subscription: participants,
        // selected participants and, with a mesh, meshes. That makes 1 + 2 = 3, or 1 + 3 = 4. A
        // new package subscription has to raise these numbers, or the membership would end before
        // its completion is counted.
        m->pendingCount = m->hasMesh ? 4 : 3;
        break;
    case ZEL_CMCPMEMBERSHIPSTATE_WAITACCEPT:
        m->state = ZEL_CMCPMEMBERSHIPSTATE_LEAVING;
        // The subscriptions are started only after an accept, so here the leave's reply is the
        // only completion to wait for.
        m->pendingCount = 1;
        break;
    case ZEL_CMCPMEMBERSHIPSTATE_JOINING:
        // The leave goes out when the join's reply comes.
        m->state = ZEL_CMCPMEMBERSHIPSTATE_LEAVEPENDING;
        // A single completion is awaited, and it can come from three places: the reply to the
        // postponed leave, a failed join reply, or a command from the focus that crosses with the
        // leave.
        m->pendingCount = 1;
        ZelMutexUnlock(&m->lock);
        return ZEL_TRUE;
    default:
        ZelMutexUnlock(&m->lock);
        return ZEL_FALSE;
    }
    ZelMutexUnlock(&m->lock);
    ZelBool ok = ZEL_TRUE;
    // The state and count were set under the lock above, before anything is sent, since
    // completions can arrive on other threads while this loop still runs. The mesh handle is NULL
    // without a mesh.
    ZelCmcpSubscriptionHandle subscriptions[3] = {m->participantSubscription, m->selectedParticipantSubscription,
                                                  m->meshSubscription};
    // A failed unsubscribe does not stop the loop: the others and the leave are still sent, so
    // that the focus learns of the departure even when this call ends in false.
    for (ZelUint32 i = 0; i < 3; i++)
        if (subscriptions[i] != NULL && !subscriptions[i]->ops->Unsubscribe(subscriptions[i]))
            ok = ZEL_FALSE;
    if (!SendLeave(m))
        ok = ZEL_FALSE;
    if (ok)
        return ZEL_TRUE;
    // Completions that arrive later find the membership ended.
    EndIfStill(m, ZEL_CMCPMEMBERSHIPSTATE_LEAVING);
    return ZEL_FALSE;
}

// Ends the membership at once from any state without sending a leave, and detaches the listener.
// It may be called again: the second call finds TERMINATED and does not remove the dialog twice.
static void ZelCmcpMembershipTerminate(ZelCmcpMembershipHandle h)
{
    ZelCmcpMembership *m = ZelCmcpMembershipFromHandle(h);
    ZelMutexLock(&m->lock);
    // Changing the state first makes late replies, completions and notifications fall through
    // their state checks. The two locks are taken one after the other and never together, so a
    // listener callback that needs m->lock can finish while this waits.
    ZelCmcpMembershipState was = m->state;
    m->state = ZEL_CMCPMEMBERSHIPSTATE_TERMINATED;
    ZelMutexUnlock(&m->lock);
    // Waits for a listener call in progress; none starts afterwards.
    ZelMutexLock(&m->listenerLock);
    m->listener = NULL;
    ZelMutexUnlock(&m->listenerLock);
    if (was != ZEL_CMCPMEMBERSHIPSTATE_TERMINATED)
        RemoveDialog(m);
}

// Fills the two slots of kOps that this membership does not support; the caller just gets false.
static ZelBool Unused(ZelCmcpMembershipHandle)
{
    return ZEL_FALSE;
}

// Builds and sends one show command for a source. It passes no completion, so true means that the
// command was handed to the dialog and a refusal by the focus is not reported. The joined state is
// not checked here.
static ZelBool SendShow(ZelCmcpMembership *m, ZelUint32 sourceId, ZelCmcpStreamState state,
                        const ZelShowParameters *parameters)
{
    ZelAllocator *a = Allocator(m);
    ZelCmcpConferenceShow show;
    if (ZelCmcpConferenceShowConstruct(&show, sourceId, state, a) == NULL)
        return ZEL_FALSE;
    ZelBool built = ZEL_TRUE;
    // Parameters whose flags are all clear set nothing, so they are treated like NULL and the
    // element is left out of the command.
    if (parameters != NULL && parameters->flags != 0)
    {
        ZelProtocolShowParameters xml;
        ZelProtocolShowParametersConstructFromShowParameters(&xml, parameters, a);
        built = ZelCmcpConferenceShowSetParams(&show, &xml) != NULL;
        ZelProtocolShowParametersDestruct(&xml);
    }
    ZelCmcpCommandBody body;
    built = built && ZelCmcpCommandBodyConstructConferenceShow(&body, &show, a) != NULL;
    // Destructed whether or not the body was built, as the show itself was constructed in either
    // case.
    ZelCmcpConferenceShowDestruct(&show);
    return ZelCmcpDialogOwnerSendBody(m, &body, built, NULL);
}

static ZelBool ZelCmcpMembershipShowOn(ZelCmcpMembershipHandle h, ZelUint32 sourceId,
                                       const ZelShowParameters *parameters)
{
    return SendShow(ZelCmcpMembershipFromHandle(h), sourceId, ZELCMCPSTREAMSTATE_on, parameters);
}

static ZelBool ZelCmcpMembershipShowAuto(ZelCmcpMembershipHandle h, ZelUint32 sourceId)
{
    return SendShow(ZelCmcpMembershipFromHandle(h), sourceId, ZELCMCPSTREAMSTATE_auto, NULL);
}

static ZelBool ZelCmcpMembershipShowOff(ZelCmcpMembershipHandle h, ZelUint32 sourceId)
{
    return SendShow(ZelCmcpMembershipFromHandle(h), sourceId, ZELCMCPSTREAMSTATE_off, NULL);
}

// Sends one show-selected command with a video part, an audio part or both; a NULL part is left
// out. The callers in this code give exactly one, so a change of audio count does not restate the
// video settings.
static ZelBool SendShowSelected(ZelCmcpMembership *m, const ZelCmcpDynamicVideo *video,
                                const ZelCmcpDynamicAudio *audio)
{
    ZelAllocator *a = Allocator(m);
    ZelCmcpConferenceShowSelected selected;
    if (ZelCmcpConferenceShowSelectedConstruct(&selected, a) == NULL)
        return ZEL_FALSE;
    ZelBool built = (video == NULL || ZelCmcpConferenceShowSelectedSetVideo(&selected, video) != NULL) &&
                    (audio == NULL || ZelCmcpConferenceShowSelectedSetAudio(&selected, audio) != NULL);
    ZelCmcpCommandBody body;
    built = built && ZelCmcpCommandBodyConstructConferenceShowSelected(&body, &selected, a) != NULL;
    ZelCmcpConferenceShowSelectedDestruct(&selected);
    return ZelCmcpDialogOwnerSendBody(m, &body, built, NULL);
}

static ZelBool ZelCmcpMembershipSetDynamicAudio(ZelCmcpMembershipHandle h, ZelUint32 count)
{
    ZelCmcpMembership *m = ZelCmcpMembershipFromHandle(h);
    ZelCmcpDynamicAudio audio;
    if (ZelCmcpDynamicAudioConstruct(&audio, count, ZELCMCPDYNAMICAUDIOSTREAMSELECTIONPOLICY_loudestSpeaker,
                                     Allocator(m)) == NULL)
        return ZEL_FALSE;
    ZelBool sent = SendShowSelected(m, NULL, &audio);
    ZelCmcpDynamicAudioDestruct(&audio);
    return sent;
}

// Turns a sparse list of entries into a list of generations in rising order. With indexes {0, -1,
// 0} and onFlags {1, 1, 0}, slot[0] is first 0, the -1 is dropped, and slot[0] becomes 2, so
// generation 0 is sent as off. Generations without an entry are left out, or sent as off with
// fillRest.
static ZelBool ZelCmcpMembershipShowSelected(ZelCmcpMembershipHandle h, const ZelInt32 *indexes,
                                             const ZelUint8 *onFlags, ZelBool defaultOn,
                                             const ZelShowParameters *parameters, ZelUint32 count, ZelBool fillRest)
{
    ZelCmcpMembership *m = ZelCmcpMembershipFromHandle(h);
    ZelAllocator *a = Allocator(m);
    // Which input entry names each generation; a later entry naming the
    // same generation wins, and an index outside the range is dropped.
    ZelInt64 slot[ZEL_CMCP_GENERATIONS];
    for (ZelUint32 g = 0; g < ZEL_CMCP_GENERATIONS; g++)
        slot[g] = -1;
    for (ZelUint32 j = 0; j < count; j++)
    {
        // Without an index list, entry j stands for generation j. The wide signed type keeps the
        // comparison right for negative indexes and for large values of j, and leaves -1 free to
        // mean no entry.
        ZelInt64 index = indexes != NULL ? (ZelInt64)indexes[j] : (ZelInt64)j;
        if (index >= 0 && index < ZEL_CMCP_GENERATIONS)
            slot[index] = j;
    }
    ZelVector_ZelCmcpGeneration generations;
    ZelVector_ZelCmcpGenerationConstructDefault(&generations, a);
    ZelBool built = ZEL_TRUE;
    for (ZelUint32 g = 0; g < ZEL_CMCP_GENERATIONS && built; g++)
    {
        ZelBool on;
        const ZelShowParameters *p = NULL;
        if (slot[g] >= 0)
        {
            ZelUint32 entry = (ZelUint32)slot[g];
            // Per-entry flags win over defaultOn, which counts only when there is no flag array.
            // The arrays are read at the entry's position, not at the generation number, so each
            // must hold count elements.
            on = onFlags != NULL ? onFlags[entry] != 0 : defaultOn != 0;
            // Parameters are attached only to a generation that is on, and only when at least one
            // flag is set.
            if (on && parameters != NULL && parameters[entry].flags != 0)
                p = &parameters[entry];
        }
        else if (fillRest)
            on = ZEL_FALSE;
        else
            continue;
        ZelCmcpGeneration generation;
        if (ZelCmcpGenerationConstruct(&generation, g, on ? ZELCMCPGENERATIONSTATE_on : ZELCMCPGENERATIONSTATE_off,
                                       a) == NULL)
        {
            built = ZEL_FALSE;
            break;
        }
        if (p != NULL)
        {
            ZelProtocolShowParameters xml;
            ZelProtocolShowParametersConstructFromShowParameters(&xml, p, a);
            built = ZelCmcpGenerationSetParams(&generation, &xml) != NULL;
            ZelProtocolShowParametersDestruct(&xml);
        }
        // Short-circuits when the parameters could not be set, so a half-made generation never
        // enters the list. It is destructed either way, and the loop condition stops on the false.
        built = built && ZelVector_ZelCmcpGenerationPushBack(&generations, &generation);
        ZelCmcpGenerationDestruct(&generation);
    }
    ZelBool sent = ZEL_FALSE;
    ZelCmcpDynamicVideo video;
    if (built && ZelCmcpDynamicVideoConstruct(&video, a) != NULL)
    {
        // An empty list is not set on the video, but the command still goes out, with a dynamic
        // video that names no generation. This happens when no entry had a usable index and
        // fillRest is false.
        if (ZelVector_ZelCmcpGenerationSize(&generations) == 0 ||
            ZelCmcpDynamicVideoSetGeneration(&video, &generations) != NULL)
            sent = SendShowSelected(m, &video, NULL);
        ZelCmcpDynamicVideoDestruct(&video);
    }
    ZelVector_ZelCmcpGenerationDestruct(&generations);
    return sent;
}

static ZelBool ZelCmcpMembershipSetSelfViewPolicy(ZelCmcpMembershipHandle h, ZelInt32 policy)
{
    ZelCmcpMembership *m = ZelCmcpMembershipFromHandle(h);
    ZelCmcpDynamicVideo video;
    if (ZelCmcpDynamicVideoConstruct(&video, Allocator(m)) == NULL)
        return ZEL_FALSE;
    // 1 hides the own view and 2 shows it only when there is no other; every other value, 0 and
    // negative ones included, means show, so an unknown policy is not an error.
    ZelCmcpSelfViewPolicy value = policy == 1   ? ZELCMCPSELFVIEWPOLICY_Hide_Self
                                  : policy == 2 ? ZELCMCPSELFVIEWPOLICY_Show_Self_If_No_Other
                                                : ZELCMCPSELFVIEWPOLICY_Show_Self;
    ZelBool sent = ZelCmcpDynamicVideoSetPolicy(&video, value) != NULL && SendShowSelected(m, &video, NULL);
    ZelCmcpDynamicVideoDestruct(&video);
    return sent;
}

// Sends the policy as a dynamic video without generations, so the command carries this one setting
// and no per-generation state.
static ZelBool ZelCmcpMembershipSetDynamicViewPolicy(ZelCmcpMembershipHandle h, ZelBool showEvenIfStaticallyViewed)
{
    ZelCmcpMembership *m = ZelCmcpMembershipFromHandle(h);
    ZelCmcpDynamicVideo video;
    if (ZelCmcpDynamicVideoConstruct(&video, Allocator(m)) == NULL)
        return ZEL_FALSE;
    ZelCmcpDynamicViewPolicy value = showEvenIfStaticallyViewed
                                         ? ZELCMCPDYNAMICVIEWPOLICY_Show_Even_If_Statically_Viewed
                                         : ZELCMCPDYNAMICVIEWPOLICY_Show_If_Not_Statically_Viewed;
    ZelBool sent = ZelCmcpDynamicVideoSetDynamicViewPolicy(&video, value) != NULL && SendShowSelected(m, &video, NULL);
    ZelCmcpDynamicVideoDestruct(&video);
    return sent;
}

// The source and destination may be NULL and are then left out of the command; the protocol and
// content are required. The result covers sending only, as no completion is passed.
static ZelBool ZelCmcpMembershipSendGenericData(ZelCmcpMembershipHandle h, const char *source, const char *destination,
                                                const char *protocol, const char *content)
{
    ZelCmcpMembership *m = ZelCmcpMembershipFromHandle(h);
    ZelMutexLock(&m->lock);
    // Data may go out before the join is settled as well as after it. This is a snapshot: the lock
    // is released before the command is built, so a leave can still begin in between.
    ZelBool allowed = m->state == ZEL_CMCPMEMBERSHIPSTATE_JOINED || m->state == ZEL_CMCPMEMBERSHIPSTATE_JOINING;
    ZelMutexUnlock(&m->lock);
    if (!allowed || protocol == NULL || content == NULL)
        return ZEL_FALSE;
    ZelAllocator *a = Allocator(m);
    ZelCmcpGenericCommand command;
    if (ZelCmcpGenericCommandConstructCStr(&command, content, protocol, a) == NULL)
        return ZEL_FALSE;
    ZelBool built = (source == NULL || ZelCmcpGenericCommandSetSourceCStr(&command, source) != NULL) &&
                    (destination == NULL || ZelCmcpGenericCommandSetDestinationCStr(&command, destination) != NULL);
    ZelCmcpCommandBody body;
    built = built && ZelCmcpCommandBodyConstructGenericCommand(&body, &command, a) != NULL;
    ZelCmcpGenericCommandDestruct(&command);
    return ZelCmcpDialogOwnerSendBody(m, &body, built, NULL);
}

// The initialiser is positional, so its order must match the declaration of ZelCmcpMembershipOps,
// with the two Unused entries holding their places.
static const ZelCmcpMembershipOps kOps = {
    ZelCmcpMembershipJoin, ZelCmcpMembershipLeave, ZelCmcpMembershipTerminate, Unused, Unused, ZelCmcpMembershipShowOn,
    ZelCmcpMembershipShowAuto, ZelCmcpMembershipShowOff, ZelCmcpMembershipSetDynamicAudio,
    ZelCmcpMembershipShowSelected, ZelCmcpMembershipSetSelfViewPolicy, ZelCmcpMembershipSetDynamicViewPolicy,
    ZelCmcpMembershipSendGenericData,
};

// Commands from the focus ----------------------------------------------------------

static void StartSubscriptions(ZelCmcpMembership *m)
{
    // Starts what the constructor only created, in a fixed order, and skips the mesh handle when
    // there is none. It runs after the join result was passed to Deliver, so the result is ahead
    // of any package event.
    ZelCmcpSubscriptionHandle subscriptions[3] = {m->participantSubscription, m->selectedParticipantSubscription,
                                                  m->meshSubscription};
    for (ZelUint32 i = 0; i < 3; i++)
        if (subscriptions[i] != NULL)
            subscriptions[i]->ops->Subscribe(subscriptions[i]);
}

// Lets a set of states be passed as one mask: for states with values 1 and 2 the mask is 2 | 4 =
// 6, and testing value 3 gives 6 & 8 = 0. Each state's value must be below 32.
#define STATE_BIT(state) (1u << (state))

// The state part of an accept, reject or leave from the focus: in the
// states of taking, the membership moves to next; a leave of ours waiting
// for the join's reply counts this as its clean end (405); after leaving
// began it is 405, and in the other states 407. The previous state.
static ZelCmcpMembershipState ReceiveFocusCommand(ZelCmcpMembership *m, ZelCmcpReply *reply, ZelUint32 taking,
                                                  ZelCmcpMembershipState next)
{
    ZelMutexLock(&m->lock);
    // Callers compare this previous state with what they take, as that alone tells them whether
    // their command had effect. For example, an accept in WAITACCEPT moves to JOINED and returns
    // WAITACCEPT, while a repeated accept gets 407 and returns JOINED.
    ZelCmcpMembershipState state = m->state;
    if (taking & STATE_BIT(state))
        m->state = next;
    else if (state == ZEL_CMCPMEMBERSHIPSTATE_LEAVEPENDING)
    {
        // Here the focus's command crossed with our leave, so the leave command is never sent. The
        // state moves to LEAVING because CountCompletion acts in no other state.
        ZelCmcpReplySetResult(reply, 405);
        m->state = ZEL_CMCPMEMBERSHIPSTATE_LEAVING;
    }
    else if (state == ZEL_CMCPMEMBERSHIPSTATE_LEAVING || state == ZEL_CMCPMEMBERSHIPSTATE_TERMINATED)
        ZelCmcpReplySetResult(reply, 405);
    else
        ZelCmcpReplySetResult(reply, 407);
    ZelMutexUnlock(&m->lock);
    // Done after the unlock, as CountCompletion takes the same lock. With pendingCount at 1 this
    // ends the membership and reports a clean OnLeft; the join's reply, when it comes, finds
    // TERMINATED and does nothing.
    if (!(taking & STATE_BIT(state)) && state == ZEL_CMCPMEMBERSHIPSTATE_LEAVEPENDING)
        CountCompletion(m, ZEL_TRUE);
    return state;
}

// An accept is taken in JOINING too, because it can overtake the reply to the join. For a reject
// the state is already TERMINATED when the listener hears of it, and the dialog is removed after
// that.
static void ProcessAcceptOrReject(ZelCmcpMembership *m, ZelBool accept, ZelCmcpReply *reply)
{
    const ZelUint32 taking = STATE_BIT(ZEL_CMCPMEMBERSHIPSTATE_JOINING) | STATE_BIT(ZEL_CMCPMEMBERSHIPSTATE_WAITACCEPT);
    ZelCmcpMembershipState state = ReceiveFocusCommand(
        m, reply, taking, accept ? ZEL_CMCPMEMBERSHIPSTATE_JOINED : ZEL_CMCPMEMBERSHIPSTATE_TERMINATED);
    if (!(taking & STATE_BIT(state)))
        return;
    // The listener hears the result before the accept's 200 goes out.
    Deliver(m, NewEvent(Allocator(m), EVENT_JOIN_RESULT, accept ? ZEL_CMCP_JOIN_ACCEPTED : ZEL_CMCP_JOIN_REJECTED),
            ZEL_FALSE);
    if (accept)
        StartSubscriptions(m);
    else
        RemoveDialog(m);
}

// Only a joined membership takes this. A leave from the focus during JOINING or WAITACCEPT gets
// 407 and leaves the state as it is.
static void ProcessLeave(ZelCmcpMembership *m, ZelCmcpReply *reply)
{
    if (ReceiveFocusCommand(m, reply, STATE_BIT(ZEL_CMCPMEMBERSHIPSTATE_JOINED), ZEL_CMCPMEMBERSHIPSTATE_TERMINATED) !=
        ZEL_CMCPMEMBERSHIPSTATE_JOINED)
        return;
    // The subscriptions stay until the membership goes; terminating them
    // then sends nothing.
    Deliver(m, NewEvent(Allocator(m), EVENT_LEFT_BY_FOCUS, ZEL_CMCP_LEFT_BY_FOCUS), ZEL_FALSE);
    RemoveDialog(m);
}

static void ProcessGenericCommand(ZelCmcpMembership *m, const ZelCmcpGenericCommand *command)
{
    ZelMutexLock(&m->lock);
    // Data is taken while joining or joined, in line with what SendGenericData allows. In the
    // other states it is dropped without a word to the listener, and the reply code is not
    // changed.
    ZelBool take = m->state == ZEL_CMCPMEMBERSHIPSTATE_JOINING || m->state == ZEL_CMCPMEMBERSHIPSTATE_JOINED;
    ZelMutexUnlock(&m->lock);
    if (!take)
        return;
    ZelCmcpMembershipEvent *e = NewEvent(Allocator(m), EVENT_GENERIC_DATA, 0);
    if (e == NULL)
        return;
    const ZelString *source = ZelCmcpGenericCommandGetSource(command);
    const ZelString *destination = ZelCmcpGenericCommandGetDestination(command);
    // Any failed copy drops the whole event, so the listener never sees a command with some of its
    // strings missing. Absent fields are not copied and stay empty.
    if ((source != NULL && ZelStringAssign(&e->source, source) == NULL) ||
        (destination != NULL && ZelStringAssign(&e->destination, destination) == NULL) ||
        ZelStringAssign(&e->protocol, ZelCmcpGenericCommandGetProtocol(command)) == NULL ||
        ZelStringAssign(&e->content, ZelCmcpGenericCommandGetContent(command)) == NULL)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Out of memory copying generic data");
        FreeEvent(Allocator(m), e);
        return;
    }
    e->sourcePresent = source != NULL ? 1 : 0;
    Deliver(m, e, ZEL_FALSE);
}

// Entry point for commands the focus sends on this dialog. The handlers write a result code into
// the reply only to refuse a command; otherwise the reply is left as it came in.
static void ZelCmcpMembershipProcessCommand(ZelCmcpDialog *d, const char *, const ZelCmcpCommand *command,
                                            ZelCmcpReply *reply)
{
    ZelCmcpMembership *m = FromDialog(d);
    const ZelCmcpCommandBody *body = ZelCmcpCommandGetBody(command);
    switch (ZelCmcpCommandBodyGetType(body))
    {
    case ZELCMCPCOMMANDBODY_conferenceAccept:
        ProcessAcceptOrReject(m, ZEL_TRUE, reply);
        break;
    case ZELCMCPCOMMANDBODY_conferenceReject:
        ProcessAcceptOrReject(m, ZEL_FALSE, reply);
        break;
    case ZELCMCPCOMMANDBODY_conferenceLeave:
        ProcessLeave(m, reply);
        break;
    case ZELCMCPCOMMANDBODY_genericCommand:
        ProcessGenericCommand(m, ZelCmcpCommandBodyGetGenericCommand(body));
        break;
    default:
        // A command type that a client membership does not handle is answered with 402 and has no
        // other effect.
        ZelCmcpReplySetResult(reply, 402);
        break;
    }
}

static const ZelCmcpDialogOps kDialogOps = {ZelCmcpMembershipProcessCommand};

// Notifications --------------------------------------------------------------------

// Appends the package form of a source as a ZelSource; a source of a kind
// this endpoint does not know is skipped (true).
static ZelBool AppendSource(ZelVector_ZelSource *sources, const ZelPartPkgSource *from, ZelAllocator *a)
{
    const ZelPartPkgSourceAttributes *at = &from->attributes;
    ZelUint32 type;
    if (!ZelSourceTypeFromCStr(ZelStringCStr(&at->type), &type))
        return ZEL_TRUE;
    ZelSource source;
    // False from this function means a failure, after which the caller drops the whole
    // participant; a skipped kind returns true so that the participant keeps its other sources.
    if (ZelSourceConstruct(&source, type, at->id, a) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    // The presence bits tell which optional parts the package carried: 1 for the secondary id and
    // 2 for the name on the attributes, 1 for enabled and 2 for the properties on the source. A
    // part that is absent keeps the value ZelSourceConstruct gave it.
    if (at->presence & 0x1u)
    {
        source.secondaryId = at->secondaryId;
        source.secondaryIdPresent = 1;
    }
    if (at->presence & 0x2u)
        ok = ZelStringAssign(&source.name, &at->name) != NULL;
    if (from->presence & 0x1u)
        source.enabled = from->enabled ? 1 : 0;
    if (from->presence & 0x2u)
    {
        ZelUint32 n = ZelVector_ZelScelPropertySize(&from->properties);
        for (ZelUint32 i = 0; i < n && ok; i++)
        {
            const ZelScelProperty *p = ZelVector_ZelScelPropertyAt(&from->properties, i);
            ZelProperty property;
            if (ZelPropertyConstruct(&property, &p->name, &p->value) == NULL)
            {
                ok = ZEL_FALSE;
                break;
            }
            ok = ZelVector_ZelPropertyPushBack(&source.properties, &property);
            ZelPropertyDestruct(&property);
        }
    }
    // Appended only when complete, and destructed in either case. After a failed property the
    // vector is left as it was on entry.
    ok = ok && ZelVector_ZelSourcePushBack(sources, &source);
    ZelSourceDestruct(&source);
    return ok;
}

// Sorts the package's participants into joined, updated and left lists. The result is an event
// that the caller owns, or NULL when even the event could not be allocated. One bad or
// unaffordable entry is logged and left out, and the rest of the roster still arrives.
static ZelCmcpMembershipEvent *ConvertRoster(ZelCmcpMembership *m, const ZelPartPkgParticipantPackage *package)
{
    ZelAllocator *a = Allocator(m);
    // Any status other than full is handled as a change. The kind matters to the listener:
    // OnRoster replaces what it knows, while OnRosterChange carries the three lists.
    ZelBool full = package->attributes.status == ZELPARTPKGPARTICIPANTPACKAGESTATUS_full;
    ZelCmcpMembershipEvent *e = NewEvent(a, full ? EVENT_ROSTER : EVENT_ROSTER_CHANGE, 0);
    if (e == NULL)
        return NULL;
    ZelUint32 n = ZelVector_ZelPartPkgParticipantSize(&package->participant);
    for (ZelUint32 i = 0; i < n; i++)
    {
        const ZelPartPkgParticipant *p = ZelVector_ZelPartPkgParticipantAt(&package->participant, i);
        ZelUri uri;
        if (ZelUriConstructCStr(&uri, ZelStringCStr(&p->participantUri), a) == NULL)
        {
            LOG(ZEL_LOG_LEVEL_WARNING, "Roster entry dropped: participantUri does not parse");
            // Skips the destruct at the end of the loop, which is for a uri that was constructed.
            continue;
        }
        if (p->event == ZELPARTPKGPARTICIPANTEVENT_leave)
        {
            if (!ZelVector_ZelUriPushBack(&e->uris, &uri))
                LOG(ZEL_LOG_LEVEL_ERROR, "Out of memory for a roster entry");
        }
        else
        {
            // Every event but leave and join, an unlisted word included,
            // updates the participant.
            ZelRosterParticipant participant;
            if (ZelRosterParticipantConstruct(&participant, &uri, ZelStringCStr(&p->displayText), a) != NULL)
            {
                ZelBool ok = ZEL_TRUE;
                // Bit 2 of the presence says that sources were listed; without it the participant
                // goes out with none added. The loop stops at the first source that fails, and the
                // check below then drops the participant.
                if (p->presence & 0x2u)
                {
                    ZelUint32 count = ZelVector_ZelPartPkgSourceSize(&p->source);
                    for (ZelUint32 j = 0; j < count && ok; j++)
                        ok = AppendSource(&participant.sources, ZelVector_ZelPartPkgSourceAt(&p->source, j), a);
                }
                ZelVector_ZelRosterParticipant *list =
                    p->event == ZELPARTPKGPARTICIPANTEVENT_join ? &e->joined : &e->updated;
                if (!ok || !ZelVector_ZelRosterParticipantPushBack(list, &participant))
                    LOG(ZEL_LOG_LEVEL_ERROR, "Out of memory for a roster entry");
                ZelRosterParticipantDestruct(&participant);
            }
            else
                LOG(ZEL_LOG_LEVEL_ERROR, "Out of memory for a roster entry");
        }
        ZelUriDestruct(&uri);
    }
    return e;
}

// Collects the selected participants' URIs in package order. Entries that do not parse are
// skipped, so the list may be shorter than the package's, and an empty list is still delivered.
static ZelCmcpMembershipEvent *ConvertSelected(ZelCmcpMembership *m,
                                               const ZelSelPartPkgSelectedParticipantPackage *package)
{
    ZelAllocator *a = Allocator(m);
    ZelCmcpMembershipEvent *e = NewEvent(a, EVENT_SELECTED, 0);
    if (e == NULL)
        return NULL;
    ZelUint32 n = ZelVector_ZelSelPartPkgSelectedParticipantSize(&package->selectedParticipant);
    for (ZelUint32 i = 0; i < n; i++)
    {
        const ZelSelPartPkgSelectedParticipant *p =
            ZelVector_ZelSelPartPkgSelectedParticipantAt(&package->selectedParticipant, i);
        ZelUri uri;
        if (ZelUriConstructCStr(&uri, ZelStringCStr(&p->value), a) == NULL)
            continue;
        if (!ZelVector_ZelUriPushBack(&e->uris, &uri))
            LOG(ZEL_LOG_LEVEL_ERROR, "Out of memory for a selected participant");
        ZelUriDestruct(&uri);
    }
    return e;
}

// On true the mesh is constructed and the caller must destruct it; on false nothing is left to
// destruct. Foci that joined become members, and the others go into a list of ids that left.
static ZelBool ConvertMesh(ZelMesh *mesh, const ZelMeshPkgMesh *from, ZelAllocator *a)
{
    if (ZelMeshConstruct(mesh, &from->id, a) == NULL)
        return ZEL_FALSE;
    ZelBool ok = !(from->presence & 0x1u) || ZelMeshSetGatewayCStr(mesh, ZelStringCStr(&from->gateway));
    ZelVector_ZelMeshMember members;
    ZelVector_ZelString left;
    ZelVector_ZelMeshMemberConstructDefault(&members, a);
    ZelVector_ZelStringConstructDefault(&left, a);
    // Without a foci element the count is 0 and the loop is skipped; the mesh is then set with
    // neither members nor leavers.
    ZelUint32 n = (from->presence & 0x2u) ? ZelVector_ZelMeshPkgFocusSize(&from->foci) : 0;
    for (ZelUint32 i = 0; i < n && ok; i++)
    {
        const ZelMeshPkgFocus *f = ZelVector_ZelMeshPkgFocusAt(&from->foci, i);
        if (f->event == ZELMESHPKGFOCUSEVENT_join)
        {
            ZelMeshMember member;
            // The contact URI and display text are optional, and NULL stands for an absent one, so
            // that it is not mistaken for an empty text.
            if (ZelMeshMemberConstruct(&member, &f->id, (f->presence & 0x2u) ? &f->contactUri : NULL,
                                       (f->presence & 0x1u) ? &f->displayText : NULL, a) == NULL)
                ok = ZEL_FALSE;
            else
            {
                ok = ZelVector_ZelMeshMemberPushBack(&members, &member);
                ZelMeshMemberDestruct(&member);
            }
        }
        else
            // Leave, or a word the package does not list.
            ok = ZelVector_ZelStringPushBack(&left, &f->id);
    }
    // An empty list is passed as NULL, so a package with two joins and no leave hands over the
    // members and NULL for the ids that left.
    ok = ok && ZelMeshSetMembers(mesh, ZelVector_ZelMeshMemberSize(&members) > 0 ? &members : NULL,
                                 ZelVector_ZelStringSize(&left) > 0 ? &left : NULL);
    ZelVector_ZelMeshMemberDestruct(&members);
    ZelVector_ZelStringDestruct(&left);
    if (!ok)
        ZelMeshDestruct(mesh);
    return ok;
}

// Turns a mesh package into an event with added, updated and removed meshes, following the same
// rule as the roster: a failed entry is logged and left out while the others go through.
static ZelCmcpMembershipEvent *ConvertMeshes(ZelCmcpMembership *m, const ZelMeshPkgMeshPackage *package)
{
    ZelAllocator *a = Allocator(m);
    ZelBool full = package->attributes.status == ZELMESHPKGMESHPACKAGESTATUS_full;
    ZelCmcpMembershipEvent *e = NewEvent(a, full ? EVENT_MESHES : EVENT_MESH_CHANGE, 0);
    if (e == NULL)
        return NULL;
    ZelUint32 n = (package->presence & 0x1u) ? ZelVector_ZelMeshPkgMeshSize(&package->meshes) : 0;
    for (ZelUint32 i = 0; i < n; i++)
    {
        const ZelMeshPkgMesh *from = ZelVector_ZelMeshPkgMeshAt(&package->meshes, i);
        // Remove, or a word the package does not list, removes the mesh.
        if (from->event != ZELMESHPKGMESHEVENT_add && from->event != ZELMESHPKGMESHEVENT_update)
        {
            if (!ZelVector_ZelStringPushBack(&e->removedMeshIds, &from->id))
                LOG(ZEL_LOG_LEVEL_ERROR, "Out of memory for a mesh entry");
            continue;
        }
        ZelMesh mesh;
        if (!ConvertMesh(&mesh, from, a))
        {
            LOG(ZEL_LOG_LEVEL_ERROR, "Out of memory for a mesh entry");
            continue;
        }
        // Only add and update reach this point, as every other event word was handled as a removal
        // above.
        ZelVector_ZelMesh *list = from->event == ZELMESHPKGMESHEVENT_add ? &e->addedMeshes : &e->updatedMeshes;
        if (!ZelVector_ZelMeshPushBack(list, &mesh))
            LOG(ZEL_LOG_LEVEL_ERROR, "Out of memory for a mesh entry");
        ZelMeshDestruct(&mesh);
    }
    return e;
}

// Called for a package on one of the three subscriptions; the handle tells which decoder fits. It
// returns 0 when the package was decoded, 2 when it could not be, and 1 for a subscription that is
// not this membership's. A 0 does not promise a callback, since the event may be dropped.
static ZelInt32 ZelCmcpMembershipProcessNotify(const ZelCmcpSubscriptionEvents **l,
                                               ZelCmcpSubscriptionHandle subscription, const char *, const char *event)
{
    ZelCmcpMembership *m = FromSubscriptionListener(l);
    ZelAllocator *a = Allocator(m);
    ZelCmcpMembershipEvent *e = NULL;
    // The decoders then always get a string to parse, even when the notification had no body.
    if (event == NULL)
        event = "";
    if (subscription == m->participantSubscription)
    {
        ZelPartPkgParticipantPackage *package = ZelParticipantPackageDecodeCStr(event, a);
        if (package == NULL)
            return 2;
        e = ConvertRoster(m, package);
        ZelPartPkgParticipantPackageDelete(package);
    }
    else if (subscription == m->selectedParticipantSubscription)
    {
        ZelSelPartPkgSelectedParticipantPackage *package = ZelSelectedParticipantPackageDecodeCStr(event, a);
        if (package == NULL)
            return 2;
        e = ConvertSelected(m, package);
        ZelSelPartPkgSelectedParticipantPackageDelete(package);
    }
    else if (subscription != NULL && subscription == m->meshSubscription)
    {
        ZelMeshPkgMeshPackage *package = ZelMeshPackageDecodeCStr(event, a);
        if (package == NULL)
            return 2;
        e = ConvertMeshes(m, package);
        ZelMeshPkgMeshPackageDelete(package);
    }
    else
        return 1;
    // Package events count only while joined, so those that arrive during a leave are freed here.
    // A NULL event from a failed conversion is ignored in the same call.
    Deliver(m, e, ZEL_TRUE);
    return 0;
}

// Each subscription that ends gives one of the completions Leave counted. If it ends while no
// leave is running, CountCompletion ignores it and the membership stays joined.
static void ZelCmcpMembershipOnSubscriptionEnded(const ZelCmcpSubscriptionEvents **l, ZelCmcpSubscriptionHandle,
                                                 ZelBool cleanly)
{
    CountCompletion(FromSubscriptionListener(l), cleanly);
}

// A failed subscribe does not end the membership or change its state; the listener is told
// nothing.
static void OnSubscribeFailed(const ZelCmcpSubscriptionEvents **, ZelCmcpSubscriptionHandle, ZelInt32)
{
}

static const ZelCmcpSubscriptionEvents kSubscriptionEvents = {ZelCmcpMembershipProcessNotify,
                                                              ZelCmcpMembershipOnSubscriptionEnded, OnSubscribeFailed};

// Life -----------------------------------------------------------------------------

static void Destroy(ZelRefCounted *r)
{
    // Runs as the last release. It sends no event of its own, so an owner that wants OnLeft has to
    // keep its reference until the leave has completed.
    ZelCmcpMembership *m = ZelCmcpDialogOwnerOf<ZelCmcpMembership>(r);
    ZelAllocator *a = Allocator(m);
    // Set before the subscriptions are terminated, so that an end they report finds the state
    // TERMINATED and is neither counted nor delivered.
    ZelMutexLock(&m->lock);
    m->state = ZEL_CMCPMEMBERSHIPSTATE_TERMINATED;
    ZelMutexUnlock(&m->lock);
    // The reverse of the order in which they were created. Handles may be NULL here, without a
    // mesh or after a construction that stopped halfway.
    ZelCmcpSubscriptionHandle *const subscriptions[] = {&m->meshSubscription, &m->selectedParticipantSubscription,
                                                        &m->participantSubscription};
    ZelCmcpEndPackageHandles(
        subscriptions, 3, [](ZelCmcpSubscriptionHandle h) { h->ops->Terminate(h); }, ZelCmcpSubscriptionRelease);
    void *p = NULL;
    // Events that were queued but not delivered are owned by the ring as bare pointers, so they
    // must be freed one by one before the ring itself goes.
    while (ZelRingBuffer_ZelVoidPtrPop(&m->events, &p))
        FreeEvent(a, (ZelCmcpMembershipEvent *)p);
    ZelRingBuffer_ZelVoidPtrDestruct(&m->events);
    ZelMutexDestruct(&m->listenerLock);
    // Must be last, as it gives back the block that holds m, the ring and the listener lock.
    ZelCmcpDialogOwnerDestruct(m);
}

// The dialog counts on the membership's own header.
void ZelCmcpMembershipAddReference(ZelCmcpMembershipHandle h)
{
    ZelCmcpDialogAddReference(&ZelCmcpMembershipFromHandle(h)->dialog);
}

void ZelCmcpMembershipRelease(ZelCmcpMembershipHandle h)
{
    ZelCmcpDialogRelease(&ZelCmcpMembershipFromHandle(h)->dialog);
}

// A snapshot: the state may have moved on by the time the caller looks at it, so it should not be
// used to decide that a later operation will succeed. The operations check the state themselves.
ZelCmcpMembershipState ZelCmcpMembershipGetState(ZelCmcpMembershipHandle h)
{
    return ZelCmcpDialogOwnerGetState(ZelCmcpMembershipFromHandle(h));
}

// Creates a subscription to one package for this conference but does not start it;
// StartSubscriptions does that after the accept. NULL means that the resource list or the
// subscription could not be made.
static ZelCmcpSubscriptionHandle Subscribe(ZelCmcpMembership *m, ZelRemoteEntity *remote, const char *package)
{
    ZelVector_ZelString resources;
    ZelVector_ZelStringConstructDefault(&resources, Allocator(m));
    ZelCmcpSubscriptionHandle h = NULL;
    // The address of the field is passed, not its value, because FromSubscriptionListener works
    // back from that address to the membership.
    if (ZelVector_ZelStringPushBack(&resources, &m->conference))
        h = ZelCmcpSignalingStackCreateSubscription(m->stack, remote, package, &resources, &m->subscriptionEvents);
    ZelVector_ZelStringDestruct(&resources);
    return h;
}

// Builds the membership in memory taken from the stack's allocator. A
// failure gives that memory back as well (past the locks the last release
// does), so the caller has nothing to undo.
static ZelCmcpMembership *ZelCmcpMembershipConstruct(ZelCmcpMembership *m, ZelCmcpSignalingStack *stack,
                                                     ZelUint32 localId, ZelRemoteEntity *remote,
                                                     const char *conference, ZelCmcpMembershipListener *listener,
                                                     const char *meshId)
{
    ZelAllocator *a = stack->allocator;
    if (!ZelCmcpDialogOwnerConstruct(m, stack, localId, remote, Destroy, &kOps, &kDialogOps))
        return NULL;
    if (ZelMutexConstruct(&m->listenerLock) == NULL)
    {
        // The plain owner destructor is used here rather than a release: Destroy would also unmake
        // the listener lock and the event ring, which do not exist yet.
        ZelCmcpDialogOwnerDestruct(m);
        return NULL;
    }
    // From here on the destructor undoes whatever was built.
    m->subscriptionEvents = &kSubscriptionEvents;
    m->hasMesh = ZEL_FALSE;
    ZelRingBuffer_ZelVoidPtrConstruct(&m->events, a);
    // All three handles must be NULL before the first Subscribe, because a failure there runs
    // Destroy, which looks at each of them.
    m->participantSubscription = NULL;
    m->selectedParticipantSubscription = NULL;
    m->meshSubscription = NULL;
    m->state = ZEL_CMCPMEMBERSHIPSTATE_IDLE;
    m->dispatching = ZEL_FALSE;
    m->pendingCount = 0;
    m->leftCleanly = ZEL_TRUE;
    m->listener = listener;
    ZelBool ok = ZelStringAssignCStr(&m->conference, conference) != NULL;
    // Stops at the first failure. The conference name must be assigned before these calls, since
    // Subscribe puts it into the resource list.
    if (ok)
        ok = (m->participantSubscription = Subscribe(m, remote, "participant")) != NULL &&
             (m->selectedParticipantSubscription = Subscribe(m, remote, "selectedparticipant")) != NULL;
    if (ok && meshId != NULL)
    {
        // Set together with the mesh subscription: Leave relies on this flag to expect the fourth
        // completion, and Join relies on it to send the mesh id.
        m->hasMesh = ZEL_TRUE;
        ok = ZelStringAssignCStr(&m->meshId, meshId) != NULL &&
             (m->meshSubscription = Subscribe(m, remote, "mesh")) != NULL;
    }
    if (!ok)
    {
        // Detached before the release so that nothing in the teardown can reach the listener of a
        // membership its caller never received.
        m->listener = NULL;
        ZelCmcpMembershipRelease(&m->handle);
        return NULL;
    }
    return m;
}

// Returns a membership in IDLE with its subscriptions created but not started, or NULL with
// nothing left allocated. The caller drops it with ZelCmcpMembershipRelease. A NULL meshId means a
// conference without a mesh.
ZelCmcpMembership *ZelCmcpMembershipCreate(ZelCmcpSignalingStack *stack, ZelUint32 localId, ZelRemoteEntity *remote,
                                           const char *conference, ZelCmcpMembershipListener *listener,
                                           const char *meshId)
{
    ZelCmcpMembership *m = (ZelCmcpMembership *)ZelAllocatorAllocate(stack->allocator, sizeof *m);
    if (m == NULL)
        return NULL;
    return ZelCmcpMembershipConstruct(m, stack, localId, remote, conference, listener, meshId);
}
