// The client conference: the router membership's notifications turned into
// the remote participants, their sources and the user-selected list.
//
// Every change is computed under `lock` into an update record that was
// allocated, with room for every roster change it can hold, before the model
// was touched: a record never goes out half made, and a failed allocation
// leaves the model as it was. Records wait in an intrusive queue (no
// allocation to enqueue) and are delivered by one thread at a time, in the
// order they were made, under `deliveryLock` and outside `lock`.
#include "ZelClientConference.h"

#include <cassert>
#include <cstring>

#include "ZelClientLog.h"
#include "ZelLocalParticipant.h"
#include "ZelLog.h"
#include "ZelUnorderedImpl.h"
#include "ZelVectorImpl.h"

#define CONF_LOG(level, ...) ZEL_LOG_PRINTF((level), g_zelClientLogCategory, __VA_ARGS__)

// One update record.
struct ZelClientConferenceUpdate
{
    ZelAllocator *allocator;
    ZelClientConferenceUpdate *next;
    ZelClientConferenceRosterChange *changes;
    ZelUint32 changeCount;
    ZelUint32 changeCapacity;
    ZelRemoteParticipant slotParticipants[2 * ZEL_CLIENT_CONFERENCE_SLOTS];
    ZelInt32 oldSlots[2 * ZEL_CLIENT_CONFERENCE_SLOTS];
    ZelInt32 newSlots[2 * ZEL_CLIENT_CONFERENCE_SLOTS];
    ZelUint32 slotEventCount;
    ZelUint32 selectedCount;
    ZelUint32 stateChange;  // 0 none, 1 join result, 2 leave completed, 3 ended
    ZelInt32 stateValue;
    ZelUint8 stopSending;  // everyone left: the local senders stop
};

namespace {

ZelClientConference *ConfFromListener(ZelCmcpMembershipListener *listener)
{
    return (ZelClientConference *)((char *)listener - offsetof(ZelClientConference, membershipListener));
}

// Membership handles are counted through the header their interface points
// to, whatever object implements them.
void ConfMembershipAddReference(ZelCmcpMembershipHandle m) { __atomic_add_fetch(&m->refCount->refCount, 1, __ATOMIC_ACQ_REL); }

void ConfMembershipRelease(ZelCmcpMembershipHandle m)
{
    ZelRefCounted *header = m->refCount;
    if (__atomic_sub_fetch(&header->refCount, 1, __ATOMIC_ACQ_REL) == 0)
        header->release(header);
}

ZelClientConferenceUpdate *ConfNewUpdate(ZelClientConference *c, ZelUint32 maxChanges)
{
    auto *u = (ZelClientConferenceUpdate *)ZelAllocatorAllocate(c->allocator, sizeof(ZelClientConferenceUpdate));
    if (u == nullptr)
        return nullptr;
    memset(u, 0, sizeof *u);
    u->allocator = c->allocator;
    if (maxChanges != 0)
    {
        u->changes = (ZelClientConferenceRosterChange *)ZelAllocatorAllocate(
            c->allocator, maxChanges * sizeof(ZelClientConferenceRosterChange));
        if (u->changes == nullptr)
        {
            ZelAllocatorDeallocate(c->allocator, u, sizeof *u);
            return nullptr;
        }
        u->changeCapacity = maxChanges;
    }
    return u;
}

void ConfFreeUpdate(ZelClientConferenceUpdate *u)
{
    for (ZelUint32 i = 0; i < u->changeCount; i++)
    {
        ZelClientConferenceRosterChange *ch = &u->changes[i];
        ZelVector_ZelRemoteSourceDestruct(&ch->addedSources);
        ZelVector_ZelRemoteSourceDestruct(&ch->removedSources);
        ZelVector_ZelRemoteSourceDestruct(&ch->updatedSources);
        ZelRemoteParticipantDestruct(&ch->participant);
    }
    for (ZelUint32 i = 0; i < u->slotEventCount; i++)
        ZelRemoteParticipantDestruct(&u->slotParticipants[i]);
    if (u->changes != nullptr)
        ZelAllocatorDeallocate(u->allocator, u->changes, u->changeCapacity * sizeof(ZelClientConferenceRosterChange));
    ZelAllocatorDeallocate(u->allocator, u, sizeof *u);
}

// A change entry of the record; the capacity was reserved with the record.
ZelClientConferenceRosterChange *ConfAddChange(ZelClientConferenceUpdate *u, const ZelRemoteParticipant *p,
                                               ZelUint32 kind)
{
    assert(u->changeCount < u->changeCapacity);
    ZelClientConferenceRosterChange *ch = &u->changes[u->changeCount++];
    ZelRemoteParticipantConstructCopy(&ch->participant, p);
    ch->kind = kind;
    ZelVector_ZelRemoteSourceConstructDefault(&ch->addedSources, u->allocator);
    ZelVector_ZelRemoteSourceConstructDefault(&ch->removedSources, u->allocator);
    ZelVector_ZelRemoteSourceConstructDefault(&ch->updatedSources, u->allocator);
    return ch;
}

void ConfAddSlotEvent(ZelClientConferenceUpdate *u, const ZelRemoteParticipant *p, ZelInt32 oldSlot, ZelInt32 newSlot)
{
    assert(u->slotEventCount < 2 * ZEL_CLIENT_CONFERENCE_SLOTS);
    ZelRemoteParticipantConstructCopy(&u->slotParticipants[u->slotEventCount], p);
    u->oldSlots[u->slotEventCount] = oldSlot;
    u->newSlots[u->slotEventCount] = newSlot;
    u->slotEventCount++;
}

// Under the lock: the new selected list from the candidates, its slot events
// into u.
void ZelClientConferenceUpdateUserSelectedList(ZelClientConference *c, ZelClientConferenceUpdate *u)
{
    ZelRemoteParticipantImpl *chosen[ZEL_CLIENT_CONFERENCE_SLOTS];
    ZelUint32 chosenCount = 0;
    ZelUint32 candidateCount = ZelVector_ZelRemoteParticipantSize(&c->candidates);
    for (ZelUint32 i = 0; i < candidateCount && chosenCount < c->maxSelected &&
                       chosenCount < ZEL_CLIENT_CONFERENCE_SLOTS;
         i++)
    {
        ZelRemoteParticipantImpl *impl = ZelVector_ZelRemoteParticipantAt(&c->candidates, i)->impl;
        if (impl->isLocal && (c->selfViewPolicy == 1 || (c->selfViewPolicy != 0 && c->selfViewPolicy != 2) ||
                              (c->selfViewPolicy == 2 && candidateCount > 1)))
            continue;
        chosen[chosenCount++] = impl;
    }
    bool kept[ZEL_CLIENT_CONFERENCE_SLOTS] = {};
    for (ZelUint32 i = 0; i < chosenCount; i++)
    {
        ZelRemoteParticipant p{chosen[i]};
        ZelInt32 s = chosen[i]->selectionPosition;
        if (s == ZEL_CLIENT_CONFERENCE_SLOTS)
            ConfAddSlotEvent(u, &p, ZEL_CLIENT_CONFERENCE_SLOTS, (ZelInt32)i);
        else
        {
            if (s != (ZelInt32)i)
                ConfAddSlotEvent(u, &p, s, (ZelInt32)i);
            if (s >= 0 && s < ZEL_CLIENT_CONFERENCE_SLOTS)
                kept[s] = true;
        }
        chosen[i]->selectionPosition = (ZelInt32)i;
        CONF_LOG(ZEL_LOG_LEVEL_INFO, "%s is selected. Generation = %d", ZelRemoteParticipantGetName(&p), (int)i);
        u->selectedCount++;
    }
    for (ZelUint32 s = 0; s < ZelVector_ZelRemoteParticipantSize(&c->selected); s++)
    {
        if (kept[s])
            continue;
        ZelRemoteParticipant *p = ZelVector_ZelRemoteParticipantAt(&c->selected, s);
        ConfAddSlotEvent(u, p, (ZelInt32)s, ZEL_CLIENT_CONFERENCE_SLOTS);
        p->impl->selectionPosition = ZEL_CLIENT_CONFERENCE_SLOTS;
        CONF_LOG(ZEL_LOG_LEVEL_INFO, "%s is no longer selected.", ZelRemoteParticipantGetName(p));
    }
    // The previous list's references go after the new list holds its own.
    ZelVector_ZelRemoteParticipant next;
    ZelVector_ZelRemoteParticipantConstructDefault(&next, c->allocator);
    ZelVector_ZelRemoteParticipantReserve(&next, chosenCount);
    for (ZelUint32 i = 0; i < chosenCount; i++)
    {
        ZelRemoteParticipant p{chosen[i]};
        ZelVector_ZelRemoteParticipantPushBack(&next, &p);
    }
    ZelVector_ZelRemoteParticipantSwap(&c->selected, &next);
    ZelVector_ZelRemoteParticipantDestruct(&next);
}

// Under the lock: the participant leaves the model (kind-1 change).
void ConfRemoveParticipant(ZelClientConference *c, ZelClientConferenceUpdate *u,
                           ZelListNode_ZelPair_ZelUri__ZelRemoteParticipant *node, bool *hadSlot)
{
    ZelRemoteParticipant *p = &node->value.second;
    ZelClientConferenceRosterChange *ch = ConfAddChange(u, p, 1);
    ZelRemoteParticipantTakeRemoteSources(p->impl, &ch->removedSources);
    if (p->impl->selectionPosition != ZEL_CLIENT_CONFERENCE_SLOTS)
        *hadSlot = true;
    for (ZelUint32 i = 0; i < ZelVector_ZelRemoteParticipantSize(&c->candidates); i++)
    {
        ZelRemoteParticipant *q = ZelVector_ZelRemoteParticipantAt(&c->candidates, i);
        if (q->impl == p->impl)
        {
            ZelVector_ZelRemoteParticipantErase(&c->candidates, q);
            break;
        }
    }
    ZelUnordered_ZelUri__ZelRemoteParticipantErase(&c->participants, node);
}

// Under the lock: a participant from a roster record (kind 0), or, when
// known, the difference of its sources (kind 2).
void ConfAddOrUpdateParticipant(ZelClientConference *c, ZelClientConferenceUpdate *u, const ZelRosterParticipant *r,
                                bool updateOnly)
{
    ZelListNode_ZelPair_ZelUri__ZelRemoteParticipant *node =
        ZelUnordered_ZelUri__ZelRemoteParticipantFind(&c->participants, &r->participantUri);
    if (node != ZelUnordered_ZelUri__ZelRemoteParticipantEnd(&c->participants))
    {
        ZelRemoteParticipant *p = &node->value.second;
        ZelClientConferenceRosterChange *ch = ConfAddChange(u, p, 2);
        ZelRemoteParticipantUpdateRemoteSources(p->impl, &r->sources, &ch->addedSources, &ch->removedSources,
                                                &ch->updatedSources);
        return;
    }
    if (updateOnly)
        return;
    ZelRemoteParticipant p;
    if (ZelRemoteParticipantCreate(&p, &r->displayText, &r->participantUri, &r->sources, c, c->localParticipant,
                                   c->allocator) == nullptr)
    {
        CONF_LOG(ZEL_LOG_LEVEL_ERROR, "Could not add participant %s", ZelStringCStr(&r->displayText));
        return;
    }
    ZelPair_ZelUri__ZelRemoteParticipant pair;
    ZelBool inserted = ZEL_FALSE;
    if (ZelPair_ZelUri__ZelRemoteParticipantConstruct(&pair, &r->participantUri, &p) != nullptr)
    {
        ZelUnordered_ZelUri__ZelRemoteParticipantInsert(&c->participants, &pair, &inserted);
        ZelPair_ZelUri__ZelRemoteParticipantDestruct(&pair);
    }
    if (inserted)
    {
        ZelClientConferenceRosterChange *ch = ConfAddChange(u, &p, 0);
        ZelRemoteParticipantGetRemoteSources(p.impl, &ch->addedSources);
    }
    else
    {
        CONF_LOG(ZEL_LOG_LEVEL_ERROR, "Could not add participant %s", ZelStringCStr(&r->displayText));
        ZelVector_ZelRemoteSource drop;
        ZelVector_ZelRemoteSourceConstructDefault(&drop, c->allocator);
        ZelRemoteParticipantTakeRemoteSources(p.impl, &drop);
        ZelVector_ZelRemoteSourceDestruct(&drop);
    }
    ZelRemoteParticipantDestruct(&p);
}

// Under the lock: everyone leaves; the selected list empties.
void ConfRemoveAll(ZelClientConference *c, ZelClientConferenceUpdate *u)
{
    bool hadSlot = false;
    while (ZelUnordered_ZelUri__ZelRemoteParticipantSize(&c->participants) != 0)
        ConfRemoveParticipant(c, u, ZelUnordered_ZelUri__ZelRemoteParticipantBegin(&c->participants), &hadSlot);
    ZelVector_ZelRemoteParticipantClear(&c->candidates);
    ZelClientConferenceUpdateUserSelectedList(c, u);
    // Nobody is left to send to; the senders stop when the update is
    // delivered, outside the conference's lock.
    u->stopSending = 1;
}

void ConfDeliver(ZelClientConference *c, ZelClientConferenceUpdate *u)
{
    ZelLocalParticipant *lp = c->localParticipant;
    const ZelClientConferenceCallbacks *cb = &c->callbacks;
    if (u->slotEventCount != 0 && cb->selectedChanged != nullptr)
        cb->selectedChanged(c, u->slotParticipants, u->oldSlots, u->newSlots, u->slotEventCount, u->selectedCount,
                            c->userData);
    for (ZelUint32 i = 0; i < u->changeCount; i++)
    {
        ZelClientConferenceRosterChange *ch = &u->changes[i];
        if (ch->kind == 0)
        {
            if (lp != nullptr)
                ZelLocalParticipantOnParticipantAdded(lp, &ch->participant);
            if (cb->participantAdded != nullptr)
                cb->participantAdded(c, ch, c->userData);
        }
        for (ZelUint32 k = 0; k < ZelVector_ZelRemoteSourceSize(&ch->addedSources); k++)
        {
            ZelRemoteSource *s = ZelVector_ZelRemoteSourceAt(&ch->addedSources, k);
            if (lp != nullptr)
                ZelLocalParticipantRegisterRemoteSource(lp, s);
            if (cb->sourceAdded != nullptr)
                cb->sourceAdded(c, ch, s, c->userData);
        }
        for (ZelUint32 k = 0; k < ZelVector_ZelRemoteSourceSize(&ch->removedSources); k++)
        {
            ZelRemoteSource *s = ZelVector_ZelRemoteSourceAt(&ch->removedSources, k);
            if (lp != nullptr)
                ZelLocalParticipantUnregisterRemoteSource(lp, s);
            if (cb->sourceRemoved != nullptr)
                cb->sourceRemoved(c, ch, s, c->userData);
        }
        if (cb->sourceUpdated != nullptr)
        {
            for (ZelUint32 k = 0; k < ZelVector_ZelRemoteSourceSize(&ch->updatedSources); k++)
            {
                ZelRemoteSource *s = ZelVector_ZelRemoteSourceAt(&ch->updatedSources, k);
                if (lp != nullptr)
                    ZelLocalParticipantOnRemoteSourceUpdated(lp, s);
                cb->sourceUpdated(c, ch, s, c->userData);
            }
        }
        if (ch->kind == 1)
        {
            if (lp != nullptr)
                ZelLocalParticipantOnParticipantRemoved(lp, &ch->participant);
            if (cb->participantLeft != nullptr)
                cb->participantLeft(c, ch, c->userData);
        }
        else if (ch->kind == 2)
        {
            if (lp != nullptr)
                ZelLocalParticipantOnParticipantChanged(lp, &ch->participant);
            if (cb->participantUpdated != nullptr)
                cb->participantUpdated(c, ch, c->userData);
        }
    }
    if (u->stopSending && lp != nullptr)
        ZelClientMediaSessionStopAllSources(&lp->mediaSession);
    if (u->stateChange == 1 && cb->joinResult != nullptr)
        cb->joinResult(c, u->stateValue, c->userData);
    else if (u->stateChange == 2 && cb->leaveCompleted != nullptr)
        cb->leaveCompleted(c, (ZelUint8)u->stateValue, c->userData);
    else if (u->stateChange == 3 && cb->ended != nullptr)
        cb->ended(c, u->stateValue, c->userData);
}

// Under the lock on entry, which it leaves: queues u and, unless another
// thread is delivering, delivers until the queue is empty.
void ConfSubmitAndUnlock(ZelClientConference *c, ZelClientConferenceUpdate *u)
{
    // An empty record carries nothing to deliver.
    if (u->changeCount == 0 && u->slotEventCount == 0 && u->stateChange == 0 && !u->stopSending)
    {
        ZelMutexUnlock(&c->lock);
        ConfFreeUpdate(u);
        return;
    }
    u->next = nullptr;
    if (c->updateTail == nullptr)
        c->updateHead = u;
    else
        c->updateTail->next = u;
    c->updateTail = u;
    if (c->delivering)
    {
        ZelMutexUnlock(&c->lock);
        return;
    }
    c->delivering = 1;
    for (;;)
    {
        ZelClientConferenceUpdate *next = c->updateHead;
        if (next == nullptr)
        {
            c->delivering = 0;
            ZelMutexUnlock(&c->lock);
            return;
        }
        c->updateHead = next->next;
        if (c->updateHead == nullptr)
            c->updateTail = nullptr;
        ZelMutexUnlock(&c->lock);
        ZelMutexLock(&c->deliveryLock);
        if (!c->stopped)
            ConfDeliver(c, next);
        ZelMutexUnlock(&c->deliveryLock);
        ConfFreeUpdate(next);
        ZelMutexLock(&c->lock);
    }
}

// A membership reference taken under the lock, or null.
ZelCmcpMembershipHandle ConfTakeMembership(ZelClientConference *c)
{
    ZelMutexLock(&c->lock);
    ZelCmcpMembershipHandle m = c->membership;
    if (m != nullptr)
        ConfMembershipAddReference(m);
    ZelMutexUnlock(&c->lock);
    return m;
}

// Membership listener ------------------------------------------------------------------

void ConfOnJoinResult(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle, ZelInt32 result)
{
    ZelClientConference *c = ConfFromListener(listener);
    ZelClientConferenceUpdate *u = ConfNewUpdate(c, 0);
    if (u == nullptr)
        return;
    ZelMutexLock(&c->lock);
    if (c->state != ZEL_CONF_JOINING)
    {
        ZelMutexUnlock(&c->lock);
        ConfFreeUpdate(u);
        return;
    }
    c->state = result == 0 ? ZEL_CONF_JOINED : ZEL_CONF_ENDED;
    u->stateChange = 1;
    u->stateValue = result;
    ConfSubmitAndUnlock(c, u);
}

void ConfOnLeft(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle, ZelBool cleanly)
{
    ZelClientConference *c = ConfFromListener(listener);
    ZelClientConferenceUpdate *u = ConfNewUpdate(c, 0);
    if (u == nullptr)
        return;
    ZelMutexLock(&c->lock);
    if (c->state != ZEL_CONF_LEAVING)
    {
        ZelMutexUnlock(&c->lock);
        ConfFreeUpdate(u);
        return;
    }
    c->state = ZEL_CONF_ENDED;
    u->stateChange = 2;
    u->stateValue = cleanly ? 1 : 0;
    ConfSubmitAndUnlock(c, u);
}

void ConfOnLeftByFocus(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle, ZelInt32 reason)
{
    ZelClientConference *c = ConfFromListener(listener);
    ZelMutexLock(&c->lock);
    ZelUint32 n = ZelUnordered_ZelUri__ZelRemoteParticipantSize(&c->participants);
    ZelMutexUnlock(&c->lock);
    ZelClientConferenceUpdate *u = ConfNewUpdate(c, n);
    if (u == nullptr)
        return;
    ZelMutexLock(&c->lock);
    if (c->state != ZEL_CONF_JOINED || ZelUnordered_ZelUri__ZelRemoteParticipantSize(&c->participants) > n)
    {
        ZelMutexUnlock(&c->lock);
        ConfFreeUpdate(u);
        return;
    }
    c->state = ZEL_CONF_ENDED;
    ConfRemoveAll(c, u);
    u->stateChange = 3;
    u->stateValue = reason;
    ConfSubmitAndUnlock(c, u);
}

void ConfOnRoster(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle,
                  const ZelVector_ZelRosterParticipant *roster)
{
    ZelClientConference *c = ConfFromListener(listener);
    ZelUint32 count = ZelVector_ZelRosterParticipantSize(roster);
    for (;;)
    {
        ZelMutexLock(&c->lock);
        ZelUint32 known = ZelUnordered_ZelUri__ZelRemoteParticipantSize(&c->participants);
        ZelMutexUnlock(&c->lock);
        ZelClientConferenceUpdate *u = ConfNewUpdate(c, known + count);
        if (u == nullptr)
            return;
        ZelMutexLock(&c->lock);
        if (c->state != ZEL_CONF_JOINED)
        {
            ZelMutexUnlock(&c->lock);
            ConfFreeUpdate(u);
            return;
        }
        if (ZelUnordered_ZelUri__ZelRemoteParticipantSize(&c->participants) > known)
        {
            // The roster grew while the record was made: size it again.
            ZelMutexUnlock(&c->lock);
            ConfFreeUpdate(u);
            continue;
        }
        // Participants named by the notification are marked by moving them
        // to the front of a list of what is left of the old roster.
        ZelVector_ZelRemoteParticipant keep;
        ZelVector_ZelRemoteParticipantConstructDefault(&keep, c->allocator);
        for (ZelUint32 i = 0; i < count; i++)
        {
            const ZelRosterParticipant *r = ZelVector_ZelRosterParticipantAt(roster, i);
            ConfAddOrUpdateParticipant(c, u, r, false);
            ZelListNode_ZelPair_ZelUri__ZelRemoteParticipant *node =
                ZelUnordered_ZelUri__ZelRemoteParticipantFind(&c->participants, &r->participantUri);
            if (node != ZelUnordered_ZelUri__ZelRemoteParticipantEnd(&c->participants))
                ZelVector_ZelRemoteParticipantPushBack(&keep, &node->value.second);
        }
        bool hadSlot = false;
        ZelListNode_ZelPair_ZelUri__ZelRemoteParticipant *node =
            ZelUnordered_ZelUri__ZelRemoteParticipantBegin(&c->participants);
        while (node != ZelUnordered_ZelUri__ZelRemoteParticipantEnd(&c->participants))
        {
            bool named = false;
            for (ZelUint32 k = 0; k < ZelVector_ZelRemoteParticipantSize(&keep) && !named; k++)
                named = ZelVector_ZelRemoteParticipantAt(&keep, k)->impl == node->value.second.impl;
            ZelListNode_ZelPair_ZelUri__ZelRemoteParticipant *next =
                ZelUnordered_ZelUri__ZelRemoteParticipantIteratorNext(node);
            if (!named)
                ConfRemoveParticipant(c, u, node, &hadSlot);
            node = next;
        }
        ZelVector_ZelRemoteParticipantDestruct(&keep);
        if (hadSlot)
            ZelClientConferenceUpdateUserSelectedList(c, u);
        ConfSubmitAndUnlock(c, u);
        return;
    }
}

void ConfOnRosterChange(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle,
                        const ZelVector_ZelRosterParticipant *joined, const ZelVector_ZelRosterParticipant *updated,
                        const ZelVector_ZelUri *left)
{
    ZelClientConference *c = ConfFromListener(listener);
    ZelUint32 n = (joined != nullptr ? ZelVector_ZelRosterParticipantSize(joined) : 0) +
                  (updated != nullptr ? ZelVector_ZelRosterParticipantSize(updated) : 0) +
                  (left != nullptr ? ZelVector_ZelUriSize(left) : 0);
    ZelClientConferenceUpdate *u = ConfNewUpdate(c, n);
    if (u == nullptr)
        return;
    ZelMutexLock(&c->lock);
    if (c->state != ZEL_CONF_JOINED)
    {
        ZelMutexUnlock(&c->lock);
        ConfFreeUpdate(u);
        return;
    }
    for (ZelUint32 i = 0; joined != nullptr && i < ZelVector_ZelRosterParticipantSize(joined); i++)
        ConfAddOrUpdateParticipant(c, u, ZelVector_ZelRosterParticipantAt(joined, i), false);
    for (ZelUint32 i = 0; updated != nullptr && i < ZelVector_ZelRosterParticipantSize(updated); i++)
        ConfAddOrUpdateParticipant(c, u, ZelVector_ZelRosterParticipantAt(updated, i), true);
    bool hadSlot = false;
    for (ZelUint32 i = 0; left != nullptr && i < ZelVector_ZelUriSize(left); i++)
    {
        ZelListNode_ZelPair_ZelUri__ZelRemoteParticipant *node =
            ZelUnordered_ZelUri__ZelRemoteParticipantFind(&c->participants, ZelVector_ZelUriAt(left, i));
        if (node != ZelUnordered_ZelUri__ZelRemoteParticipantEnd(&c->participants))
            ConfRemoveParticipant(c, u, node, &hadSlot);
    }
    if (hadSlot)
        ZelClientConferenceUpdateUserSelectedList(c, u);
    ConfSubmitAndUnlock(c, u);
}

void ConfOnSelectedParticipants(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle, const ZelUri *uris,
                                ZelUint32 count)
{
    ZelClientConference *c = ConfFromListener(listener);
    ZelClientConferenceUpdate *u = ConfNewUpdate(c, 0);
    if (u == nullptr)
        return;
    ZelMutexLock(&c->lock);
    if (c->state != ZEL_CONF_JOINED)
    {
        ZelMutexUnlock(&c->lock);
        ConfFreeUpdate(u);
        return;
    }
    ZelVector_ZelRemoteParticipant candidates;
    ZelVector_ZelRemoteParticipantConstructDefault(&candidates, c->allocator);
    ZelUint32 n = count < ZEL_CLIENT_CONFERENCE_SLOTS ? count : ZEL_CLIENT_CONFERENCE_SLOTS;
    if (!ZelVector_ZelRemoteParticipantReserve(&candidates, n))
    {
        ZelMutexUnlock(&c->lock);
        ZelVector_ZelRemoteParticipantDestruct(&candidates);
        ConfFreeUpdate(u);
        return;
    }
    for (ZelUint32 i = 0; i < n && uris != nullptr; i++)
    {
        ZelListNode_ZelPair_ZelUri__ZelRemoteParticipant *node =
            ZelUnordered_ZelUri__ZelRemoteParticipantFind(&c->participants, &uris[i]);
        if (node == ZelUnordered_ZelUri__ZelRemoteParticipantEnd(&c->participants))
            continue;
        bool listed = false;
        for (ZelUint32 k = 0; k < ZelVector_ZelRemoteParticipantSize(&candidates) && !listed; k++)
            listed = ZelVector_ZelRemoteParticipantAt(&candidates, k)->impl == node->value.second.impl;
        if (!listed)
            ZelVector_ZelRemoteParticipantPushBack(&candidates, &node->value.second);
    }
    ZelVector_ZelRemoteParticipantSwap(&c->candidates, &candidates);
    ZelVector_ZelRemoteParticipantDestruct(&candidates);
    ZelClientConferenceUpdateUserSelectedList(c, u);
    ConfSubmitAndUnlock(c, u);
}

void ConfOnMeshes(ZelCmcpMembershipListener *, ZelCmcpMembershipHandle, const ZelVector_ZelMesh *) {}

void ConfOnMeshChange(ZelCmcpMembershipListener *, ZelCmcpMembershipHandle, const ZelVector_ZelMesh *,
                      const ZelVector_ZelMesh *, const ZelVector_ZelString *)
{
}

void ConfOnGenericData(ZelCmcpMembershipListener *listener, ZelCmcpMembershipHandle, const char *source,
                       const char *destination, const char *protocol, const char *content)
{
    ZelClientConference *c = ConfFromListener(listener);
    ZelMutexLock(&c->lock);
    bool live = c->state == ZEL_CONF_JOINING || c->state == ZEL_CONF_JOINED;
    ZelMutexUnlock(&c->lock);
    if (live && c->genericDataCallback != nullptr)
        c->genericDataCallback(c, source, destination, protocol, content, c->userData);
}

}  // namespace

const ZelCmcpMembershipListenerOps g_zelClientConferenceListenerOps = {
    ConfOnJoinResult,           ConfOnLeft,   ConfOnLeftByFocus, ConfOnRoster,      ConfOnRosterChange,
    ConfOnSelectedParticipants, ConfOnMeshes, ConfOnMeshChange,  ConfOnGenericData,
};

ZelClientConference *ZelClientConferenceConstruct(ZelClientConference *c, const char *focusUri, void *userData,
                                                  ZelLocalParticipant *localParticipant, ZelAllocator *allocator)
{
    memset(c, 0, sizeof *c);
    if (ZelMutexConstruct(&c->lock) == nullptr)
        return nullptr;
    if (ZelMutexConstruct(&c->deliveryLock) == nullptr)
    {
        ZelMutexDestruct(&c->lock);
        return nullptr;
    }
    if (ZelStringConstructCStr(&c->uri, focusUri != nullptr ? focusUri : "", allocator) == nullptr)
    {
        ZelMutexDestruct(&c->deliveryLock);
        ZelMutexDestruct(&c->lock);
        return nullptr;
    }
    if (ZelUnordered_ZelUri__ZelRemoteParticipantConstruct(&c->participants, ZelUriHash, 31, allocator, allocator) ==
        nullptr)
    {
        ZelStringDestruct(&c->uri);
        ZelMutexDestruct(&c->deliveryLock);
        ZelMutexDestruct(&c->lock);
        return nullptr;
    }
    c->membershipListener.ops = &g_zelClientConferenceListenerOps;
    ZelVector_ZelRemoteParticipantConstructDefault(&c->candidates, allocator);
    ZelVector_ZelRemoteParticipantConstructDefault(&c->selected, allocator);
    c->state = ZEL_CONF_CONSTRUCTED;
    c->selfViewPolicy = 2;
    c->maxSelected = 0;
    c->userData = userData;
    c->localParticipant = localParticipant;
    c->allocator = allocator;
    c->membership = nullptr;
    return c;
}

void ZelClientConferenceDestruct(ZelClientConference *c)
{
    ZelClientConferenceStop(c);
    // Stopped records still queued hold references.
    ZelMutexLock(&c->lock);
    ZelClientConferenceUpdate *u = c->updateHead;
    c->updateHead = c->updateTail = nullptr;
    ZelMutexUnlock(&c->lock);
    while (u != nullptr)
    {
        ZelClientConferenceUpdate *next = u->next;
        ConfFreeUpdate(u);
        u = next;
    }
    ZelVector_ZelRemoteParticipantDestruct(&c->selected);
    ZelVector_ZelRemoteParticipantDestruct(&c->candidates);
    // Participants left in the roster (a conference never started) drop
    // their sources first: each source references its participant.
    for (ZelListNode_ZelPair_ZelUri__ZelRemoteParticipant *n =
             ZelUnordered_ZelUri__ZelRemoteParticipantBegin(&c->participants);
         n != ZelUnordered_ZelUri__ZelRemoteParticipantEnd(&c->participants);
         n = ZelUnordered_ZelUri__ZelRemoteParticipantIteratorNext(n))
    {
        ZelVector_ZelRemoteSource drop;
        ZelVector_ZelRemoteSourceConstructDefault(&drop, c->allocator);
        ZelRemoteParticipantTakeRemoteSources(n->value.second.impl, &drop);
        ZelVector_ZelRemoteSourceDestruct(&drop);
    }
    ZelUnordered_ZelUri__ZelRemoteParticipantDestruct(&c->participants);
    ZelStringDestruct(&c->uri);
    ZelMutexDestruct(&c->deliveryLock);
    ZelMutexDestruct(&c->lock);
}

ZelBool ZelClientConferenceStart(ZelClientConference *c)
{
    ZelMutexLock(&c->lock);
    if (c->state != ZEL_CONF_CONSTRUCTED)
    {
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    c->state = ZEL_CONF_CREATING;
    ZelMutexUnlock(&c->lock);
    ZelCmcpMembershipHandle m = nullptr;
    if (c->localParticipant != nullptr)
        m = ZelLocalParticipantCreateMembership(c->localParticipant, c, ZelStringCStr(&c->uri),
                                                &c->membershipListener);
    ZelMutexLock(&c->lock);
    if (m == nullptr)
    {
        if (c->state == ZEL_CONF_CREATING)
            c->state = ZEL_CONF_ENDED;
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    if (c->state != ZEL_CONF_CREATING)
    {
        // Stopped while the membership was made: it is not wanted.
        ZelMutexUnlock(&c->lock);
        (*m).ops->Terminate(m);
        ConfMembershipRelease(m);
        return ZEL_TRUE;
    }
    c->state = ZEL_CONF_JOINING;
    c->membership = m;
    ConfMembershipAddReference(m);
    ZelMutexUnlock(&c->lock);
    bool ok = m->ops->Join(m) != 0;
    ConfMembershipRelease(m);
    if (!ok)
    {
        ZelMutexLock(&c->lock);
        if (c->state == ZEL_CONF_JOINING)
            c->state = ZEL_CONF_ENDED;
        ZelMutexUnlock(&c->lock);
    }
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelClientConferenceLeave(ZelClientConference *c)
{
    ZelMutexLock(&c->lock);
    ZelUint32 n = ZelUnordered_ZelUri__ZelRemoteParticipantSize(&c->participants);
    ZelMutexUnlock(&c->lock);
    ZelClientConferenceUpdate *u = ConfNewUpdate(c, n);
    if (u == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&c->lock);
    if ((c->state != ZEL_CONF_JOINING && c->state != ZEL_CONF_JOINED) ||
        ZelUnordered_ZelUri__ZelRemoteParticipantSize(&c->participants) > n)
    {
        ZelMutexUnlock(&c->lock);
        ConfFreeUpdate(u);
        return ZEL_FALSE;
    }
    c->state = ZEL_CONF_LEAVING;
    ConfRemoveAll(c, u);
    ConfSubmitAndUnlock(c, u);
    ZelCmcpMembershipHandle m = ConfTakeMembership(c);
    bool ok = m != nullptr && m->ops->Leave(m);
    if (m != nullptr)
        ConfMembershipRelease(m);
    if (!ok)
    {
        ZelMutexLock(&c->lock);
        if (c->state == ZEL_CONF_LEAVING)
            c->state = ZEL_CONF_ENDED;
        ZelMutexUnlock(&c->lock);
    }
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

void ZelClientConferenceStop(ZelClientConference *c)
{
    ZelMutexLock(&c->lock);
    ZelUint32 n = ZelUnordered_ZelUri__ZelRemoteParticipantSize(&c->participants);
    bool ended = c->state == ZEL_CONF_ENDED;
    ZelMutexUnlock(&c->lock);
    if (!ended)
    {
        ZelClientConferenceUpdate *u = ConfNewUpdate(c, n);
        ZelMutexLock(&c->lock);
        c->state = ZEL_CONF_ENDED;
        if (u != nullptr && ZelUnordered_ZelUri__ZelRemoteParticipantSize(&c->participants) <= n)
        {
            ConfRemoveAll(c, u);
            ConfSubmitAndUnlock(c, u);
        }
        else
        {
            ZelMutexUnlock(&c->lock);
            if (u != nullptr)
                ConfFreeUpdate(u);
        }
    }
    ZelMutexLock(&c->lock);
    ZelCmcpMembershipHandle m = c->membership;
    c->membership = nullptr;
    ZelMutexUnlock(&c->lock);
    if (m != nullptr)
    {
        m->ops->Terminate(m);
        ConfMembershipRelease(m);
    }
    ZelMutexLock(&c->deliveryLock);
    c->stopped = 1;
    ZelMutexUnlock(&c->deliveryLock);
}

ZelBool ZelClientConferenceGetParticipants(ZelClientConference *c, ZelVector_ZelRemoteParticipant *out)
{
    bool ok = true;
    ZelMutexLock(&c->lock);
    for (ZelListNode_ZelPair_ZelUri__ZelRemoteParticipant *n =
             ZelUnordered_ZelUri__ZelRemoteParticipantBegin(&c->participants);
         n != ZelUnordered_ZelUri__ZelRemoteParticipantEnd(&c->participants) && ok;
         n = ZelUnordered_ZelUri__ZelRemoteParticipantIteratorNext(n))
        ok = ZelVector_ZelRemoteParticipantPushBack(out, &n->value.second);
    ZelMutexUnlock(&c->lock);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelRemoteParticipant *ZelClientConferenceFindParticipant(ZelClientConference *c, const ZelUri *uri,
                                                         ZelRemoteParticipant *out)
{
    ZelRemoteParticipant *r = nullptr;
    ZelMutexLock(&c->lock);
    ZelListNode_ZelPair_ZelUri__ZelRemoteParticipant *n = ZelUnordered_ZelUri__ZelRemoteParticipantFind(&c->participants, uri);
    if (n != ZelUnordered_ZelUri__ZelRemoteParticipantEnd(&c->participants))
        r = ZelRemoteParticipantConstructCopy(out, &n->value.second);
    ZelMutexUnlock(&c->lock);
    return r;
}

void ZelClientConferenceSetMaxSelected(ZelClientConference *c, ZelUint32 count)
{
    ZelClientConferenceUpdate *u = ConfNewUpdate(c, 0);
    ZelMutexLock(&c->lock);
    if (u == nullptr)
    {
        ZelMutexUnlock(&c->lock);
        return;
    }
    c->maxSelected = count;
    if (count != ZelVector_ZelRemoteParticipantSize(&c->selected))
        ZelClientConferenceUpdateUserSelectedList(c, u);
    ConfSubmitAndUnlock(c, u);
}

void ZelClientConferenceSetSelfViewPolicy(ZelClientConference *c, ZelInt32 policy)
{
    ZelClientConferenceUpdate *u = ConfNewUpdate(c, 0);
    if (u == nullptr)
        return;
    ZelMutexLock(&c->lock);
    c->selfViewPolicy = policy;
    ZelClientConferenceUpdateUserSelectedList(c, u);
    ConfSubmitAndUnlock(c, u);
    ZelCmcpMembershipHandle m = ConfTakeMembership(c);
    if (m != nullptr)
    {
        m->ops->SetSelfViewPolicy(m, policy);
        ConfMembershipRelease(m);
    }
}

ZelBool ZelClientConferenceShowSource(ZelClientConference *c, const ZelRemoteSource *source,
                                      const ZelShowParameters *parameters)
{
    ZelCmcpMembershipHandle m = ConfTakeMembership(c);
    if (m == nullptr)
        return ZEL_FALSE;
    ZelBool r = m->ops->ShowOn(m, ZelRemoteSourceGetId(source), parameters);
    ConfMembershipRelease(m);
    return r;
}

ZelBool ZelClientConferenceSetSourceAuto(ZelClientConference *c, const ZelRemoteSource *source)
{
    ZelCmcpMembershipHandle m = ConfTakeMembership(c);
    if (m == nullptr)
        return ZEL_FALSE;
    ZelBool r = m->ops->ShowAuto(m, ZelRemoteSourceGetId(source));
    ConfMembershipRelease(m);
    return r;
}

ZelBool ZelClientConferenceHideSource(ZelClientConference *c, const ZelRemoteSource *source)
{
    ZelCmcpMembershipHandle m = ConfTakeMembership(c);
    if (m == nullptr)
        return ZEL_FALSE;
    ZelBool r = m->ops->ShowOff(m, ZelRemoteSourceGetId(source));
    ConfMembershipRelease(m);
    return r;
}

ZelBool ZelClientConferenceSetDynamicAudio(ZelClientConference *c, ZelUint32 count)
{
    ZelCmcpMembershipHandle m = ConfTakeMembership(c);
    if (m == nullptr)
        return ZEL_FALSE;
    ZelBool r = m->ops->SetDynamicAudio(m, count);
    ConfMembershipRelease(m);
    return r;
}

ZelBool ZelClientConferenceShowSelected(ZelClientConference *c, const ZelInt32 *positions, const ZelUint8 *shownFlags,
                                        ZelBool defaultShown, const ZelShowParameters *parameters, ZelUint32 count,
                                        ZelBool hideOthers)
{
    ZelCmcpMembershipHandle m = ConfTakeMembership(c);
    if (m == nullptr)
        return ZEL_FALSE;
    ZelBool r = m->ops->ShowSelected(m, positions, shownFlags, defaultShown, parameters, count, hideOthers);
    ConfMembershipRelease(m);
    return r;
}

ZelBool ZelClientConferenceSetDynamicViewPolicy(ZelClientConference *c, ZelInt32 policy)
{
    ZelCmcpMembershipHandle m = ConfTakeMembership(c);
    if (m == nullptr)
        return ZEL_FALSE;
    ZelBool r = m->ops->SetDynamicViewPolicy(m, policy != 0 ? ZEL_TRUE : ZEL_FALSE);
    ConfMembershipRelease(m);
    return r;
}

ZelBool ZelClientConferenceSendGenericData(ZelClientConference *c, const char *source, const char *destination,
                                           const char *name, const char *text)
{
    ZelCmcpMembershipHandle m = ConfTakeMembership(c);
    if (m == nullptr)
        return ZEL_FALSE;
    ZelBool r = m->ops->SendGenericData != nullptr ? m->ops->SendGenericData(m, source, destination, name, text)
                                                   : ZEL_FALSE;
    ConfMembershipRelease(m);
    return r;
}

ZelInt32 ZelClientConferenceGetState(ZelClientConference *c)
{
    ZelMutexLock(&c->lock);
    ZelInt32 s = c->state;
    ZelMutexUnlock(&c->lock);
    return s;
}
