// What the renderer holds, as the client logic asks for it: the call's
// remote participants, their application shares, the selected
// participants, a source's video mode and its receive figures.
#include "ZelAppRendererInternal.h"
#include <cstring>

#include "ZelClientStatistics.h"

// Answers questions about the call by copying the renderer's state out under the lock that guards
// it, or by asking the call through callOps. List queries empty the caller's list before filling
// it, and the application share query builds on the remote participant query. Null arguments give
// false or 0 rather than an error code. The helper here reads the local participant pointer under
// resourceLock and releases the lock before the pointer is used.
static ZelLocalParticipant *Attached(ZelAppRenderer *r)
{
    ZelMutexLock(&r->resourceLock);
    ZelLocalParticipant *lp = r->localParticipant;
    ZelMutexUnlock(&r->resourceLock);
    return lp;
}

ZelBool ZelAppRendererGetRemoteParticipants(ZelAppRenderer *r, ZelRemoteParticipantList *list)
{
    if (r == nullptr || list == nullptr || list->vector == nullptr)
        return ZEL_FALSE;
    // Clearing comes before the checks below, so a call without a local participant returns false
    // with an empty list, not with stale entries.
    ZelVector_ZelRemoteParticipantClear(list->vector);
    ZelLocalParticipant *lp = Attached(r);
    if (lp == nullptr || r->callOps->remoteParticipants == nullptr)
        return ZEL_FALSE;
    return r->callOps->remoteParticipants(r->callContext, lp, list->vector);
}

ZelBool ZelAppRendererGetApplicationSources(ZelAppRenderer *r, ZelRemoteSourceList *list)
{
    if (r == nullptr || list == nullptr || list->vector == nullptr)
        return ZEL_FALSE;
    ZelVector_ZelRemoteSourceClear(list->vector);
    ZelRemoteParticipantList participants;
    if (ZelRemoteParticipantListConstruct(&participants, r->allocator) == nullptr)
        return ZEL_FALSE;
    // A failure here does not return at once: ok keeps the loop from running, and both temporary
    // containers are still destructed.
    ZelBool ok = ZelAppRendererGetRemoteParticipants(r, &participants);
    ZelVector_ZelRemoteSource sources;
    ZelVector_ZelRemoteSourceConstructDefault(&sources, r->allocator);
    for (ZelUint32 i = 0; ok && i < ZelRemoteParticipantListGetSize(&participants); ++i)
    {
        ZelVector_ZelRemoteSourceClear(&sources);
        const ZelRemoteParticipant *p = ZelRemoteParticipantListAt(&participants, i);
        // A participant whose sources can't be read is skipped and does not fail the query.
        if (p->impl == nullptr || !ZelRemoteParticipantGetRemoteSources(p->impl, &sources))
            continue;
        for (ZelUint32 j = 0; ok && j < ZelVector_ZelRemoteSourceSize(&sources); ++j)
        {
            const ZelRemoteSource *s = ZelVector_ZelRemoteSourceAt(&sources, j);
            // A failed append clears ok, which ends both loops. The caller then gets false, with
            // the shares found so far still in the list.
            if (ZelRemoteSourceIsApplication(s))
                ok = ZelVector_ZelRemoteSourcePushBack(list->vector, s);
        }
    }
    ZelVector_ZelRemoteSourceDestruct(&sources);
    ZelRemoteParticipantListDestruct(&participants);
    return ok;
}

ZelBool ZelAppRendererGetSelectedParticipants(ZelAppRenderer *r, ZelRemoteParticipantList *list)
{
    if (r == nullptr || list == nullptr || list->vector == nullptr)
        return ZEL_FALSE;
    ZelVector_ZelRemoteParticipantClear(list->vector);
    ZelBool ok = ZEL_TRUE;
    ZelMutexLock(&r->selectedLock);
    const ZelUint32 count = r->selectedParticipantCount < ZEL_APP_RENDERER_MAX_PARTICIPANTS
                                ? r->selectedParticipantCount
                                : ZEL_APP_RENDERER_MAX_PARTICIPANTS;
    // Slots with a null impl are passed over, so the list can be shorter than count. With nobody
    // selected the result is true and the list empty.
    for (ZelUint32 i = 0; ok && i < count; ++i)
        if (r->selectedParticipants[i].impl != nullptr)
            ok = ZelVector_ZelRemoteParticipantPushBack(list->vector, &r->selectedParticipants[i]);
    ZelMutexUnlock(&r->selectedLock);
    return ok;
}

ZelUint32 ZelAppRendererGetVideoMode(ZelAppRenderer *r, const ZelRemoteSource *source)
{
    if (r == nullptr || source == nullptr || source->impl == nullptr)
        return 0;
    ZelUint32 mode = 0;
    // The list lock is taken before the source's own lock, the same order as in the window
    // allocation code; reversing it in one place could deadlock. A source without app data reports
    // 0.
    ZelMutexLock(&r->listLock);
    auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(source));
    if (data != nullptr)
    {
        ZelMutexLock(&data->lock);
        mode = data->mode;
        ZelMutexUnlock(&data->lock);
    }
    ZelMutexUnlock(&r->listLock);
    return mode;
}

ZelBool ZelAppRendererGetSourceStatistics(ZelAppRenderer *r, const ZelRemoteSource *source,
                                          ZelUint32 *bytesReceived, ZelUint32 *packetsReceived)
{
    if (r == nullptr || source == nullptr || source->impl == nullptr)
        return ZEL_FALSE;
    ZelClientReceiverStatistics statistics;
    memset(&statistics, 0, sizeof(statistics));
    if (!ZelRemoteSourceGetReceiverStatistics(source, &statistics))
        return ZEL_FALSE;
    // Either output may be null when the caller wants just the other figure. On failure neither is
    // written.
    if (bytesReceived != nullptr)
        *bytesReceived = statistics.bytesReceived;
    if (packetsReceived != nullptr)
        *packetsReceived = statistics.packetsReceived;
    return ZEL_TRUE;
}
