// The renderer's remote sources: their records, arrival and departure, the
// router's selection, the scene's requests, the static and dynamic watches
// and the received video frames.
#include <cstring>
#include <vector>

#include "ZelAppRendererInternal.h"
#include "ZelClientUtils.h"
#include "ZelMediaFrame.h"
#include "ZelTime.h"

// Keeps one reference-counted record per video or share source, hung on the source as its app
// data, and turns events into calls on callOps and the tile scene. Arrival builds the record;
// selection changes, scene requests and watches then alter its tiles, mode and request state;
// frames pass through it to the tiles and the watch callback; departure detaches it. listLock
// guards the lists, the app data pointers and the reference counts, while a record's own lock
// guards its fields. Where both are held, listLock is taken first. Mutators generally finish with
// ZelAppRendererUpdate, so layout and allocation follow the new state.
static const char *KindText(const ZelRemoteSource *source)
{
    return ZelRemoteSourceIsApplication(source) ? "application share" : "video";
}

// Takes source out of staticShares (share) or staticSources.
static void RemoveStatic(ZelAppRenderer *r, const ZelRemoteSource *source, bool share)
{
    ZelMutexLock(&r->listLock);
    ZelVector_ZelRemoteSource *list = share ? &r->sourceLists->staticShares : &r->sourceLists->staticSources;
    bool removed = false;
    // Sources are matched by impl, since the caller may hold a different handle to the same
    // source. The loop ends right after the erase because the elements behind it have moved;
    // AddStaticSource admits no duplicate, so one match is enough.
    for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(list); ++i)
        if (ZelVector_ZelRemoteSourceAt(list, i)->impl == source->impl)
        {
            ZelVector_ZelRemoteSourceErase(list, ZelVector_ZelRemoteSourceAt(list, i));
            removed = true;
            break;
        }
    ZelMutexUnlock(&r->listLock);
    if (removed)
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Removed static view of %s source", KindText(source));
}

// Takes a source out of its static list once the scene no longer shows it
// at a size: a share is hidden, a video goes back to the router when it has
// a selection tile asked through the slots, else it is hidden.
static void ReleaseStaticSource(ZelAppRenderer *r, ZelAppVideoSourceData *data)
{
    if (data == nullptr)
        return;
    ZelMutexLock(&data->lock);
    // A watch keeps the source listed whatever the scene asks, and a scene size keeps it while the
    // mode is nonzero. Callers therefore clear staticWatch, isStatic or mode before calling;
    // otherwise the function returns here with nothing changed.
    const bool keep = data->staticWatch || (data->isStatic && data->mode != 0);
    // requestState is 0 after a stop, 1 when the scene gave a size and 2 when the slots decide.
    // Only 2 together with a live selection tile sends a video back to automatic selection.
    const bool dynamic = data->dynamicStream != nullptr && data->requestState == 2;
    // The record's lock is dropped before RemoveStatic takes listLock. The frame path takes the
    // two in the opposite order, so nesting them here could deadlock.
    ZelMutexUnlock(&data->lock);
    if (keep)
        return;
    const ZelRemoteSource *source = &data->source;
    const bool share = ZelRemoteSourceIsApplication(source) != ZEL_FALSE;
    RemoveStatic(r, source, share);
    if (!share && dynamic)
        r->callOps->setSourceAuto(r->callContext, source);
    else
        r->callOps->hideSource(r->callContext, source);
}

// The source's record with a reference taken (null when it has none):
// the source may go on the participant's thread while the record is used.
// Given back with ZelAppRendererReleaseSourceData.
static ZelAppVideoSourceData *HoldSourceData(ZelAppRenderer *r, const ZelRemoteSource *source)
{
    if (r == nullptr || source == nullptr || source->impl == nullptr)
        return nullptr;
    // The pointer is read and counted in one hold of listLock. ZelAppRendererOnSourceRemoved
    // clears the pointer under the same lock before it drops the source's own reference, so a
    // pointer found here still has a live record behind it.
    ZelMutexLock(&r->listLock);
    auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(source));
    if (data != nullptr)
        data->references += 1;
    ZelMutexUnlock(&r->listLock);
    return data;
}

void ZelAppRendererReleaseStaticSource(ZelAppRenderer *r, const ZelRemoteSource *source)
{
    // The reference covers the whole release, including the callOps call, in case the source
    // leaves meanwhile. A source without a record is ignored.
    ZelAppVideoSourceData *data = HoldSourceData(r, source);
    if (data == nullptr)
        return;
    ReleaseStaticSource(r, data);
    ZelAppRendererReleaseSourceData(r, data);
}

static void AddStaticSource(ZelAppRenderer *r, ZelAppVideoSourceData *data)
{
    const ZelRemoteSource *source = &data->source;
    const bool share = ZelRemoteSourceIsApplication(source) != ZEL_FALSE;
    // Both the scene and a static watch can ask for the same source, so the list is searched first
    // and a second request changes nothing. The search and the append share one hold of the lock,
    // or two threads could both find the source absent and add it twice.
    ZelMutexLock(&r->listLock);
    ZelVector_ZelRemoteSource *list = share ? &r->sourceLists->staticShares : &r->sourceLists->staticSources;
    bool present = false;
    for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(list) && !present; ++i)
        present = ZelVector_ZelRemoteSourceAt(list, i)->impl == source->impl;
    bool added = false;
    if (!present)
    {
        // A failed append is logged and goes no further: the record keeps its static flags
        // although the source is not in the list.
        added = ZelVector_ZelRemoteSourcePushBack(list, source) != ZEL_FALSE;
        if (!added)
            RLOG(ZEL_LOG_LEVEL_ERROR, "ZelVectorPushBack() returned error!");
    }
    ZelMutexUnlock(&r->listLock);
    if (added)
        RLOG(ZEL_LOG_LEVEL_INFO, "Added static view of %s source", KindText(source));
}

// One tile's request: stop, show at a size, or leave it to the slots.
static void TakeStreamRequest(ZelAppRenderer *r, const ZelTilesStreamRequest *q)
{
    auto *tile = static_cast<ZelTilesStream *>(q->tile);
    if (tile == nullptr || !tile->remote || tile->ownerData == nullptr)
        return;
    // ownerData is the record that was handed to ZelTilesParticipantCreateStream when the tile was
    // made, which is how a request on a tile finds its source.
    auto *data = static_cast<ZelAppVideoSourceData *>(tile->ownerData);
    ZelMutexLock(&data->lock);
    const char *name = data->dynamicStream != nullptr && data->source.impl != nullptr
                           ? ZelRemoteParticipantGetName(ZelRemoteSourceGetParticipant(&data->source))
                           : "<unknown>";
    if (q->mode == ZEL_TILES_REQUEST_STOP)
    {
        // The flags are cleared before ReleaseStaticSource runs, since it decides by them. With
        // requestState 0 a video is hidden rather than returned to automatic selection, unless a
        // static watch still holds it.
        data->sceneWidth = data->sceneHeight = data->sceneFrameRate = 0;
        data->isStatic = 0;
        data->requestState = 0;
        ZelMutexUnlock(&data->lock);
        ReleaseStaticSource(r, data);
        return;
    }
    if (q->mode != ZEL_TILES_REQUEST_SIZE)
    {
        // State 2 lets ReleaseStaticSource give a video with a selection tile back through
        // setSourceAuto; without that tile, or for a share, the source is hidden.
        data->requestState = 2;
        data->isStatic = 0;
        ZelMutexUnlock(&data->lock);
        ReleaseStaticSource(r, data);
        return;
    }
    if (!q->hasSize)
    {
        ZelMutexUnlock(&data->lock);
        RLOG(ZEL_LOG_LEVEL_WARNING, "Show %s with no parameters!", name);
        return;
    }
    // The size is stored for token requests too, but those leave isStatic and requestState as they
    // were.
    data->sceneWidth = q->width;
    data->sceneHeight = q->height;
    data->sceneFrameRate = q->frameRate;
    // All three values must be below 2: 1x1 at 1 frame per second goes straight to showSource,
    // while 1x1 at 5 continues below and becomes a static view.
    if (q->width < 2 && q->height < 2 && q->frameRate < 2)
    {
        // A token size: the source is asked directly and stays dynamic.
        ZelMutexUnlock(&data->lock);
        ZelShowParameters p = {};
        p.flags = ZEL_SHOW_PARAMETERS_WINDOW_SIZE | ZEL_SHOW_PARAMETERS_FRAMES_PER_SEC;
        p.width = q->width;
        p.height = q->height;
        p.framesPerSec = q->frameRate;
        r->callOps->showSource(r->callContext, &data->source, &p);
        return;
    }
    data->requestState = 1;
    data->isStatic = 1;
    // Unlocked first because AddStaticSource takes listLock, which must not be acquired inside the
    // record's lock.
    ZelMutexUnlock(&data->lock);
    AddStaticSource(r, data);
}

// The log form of a source's participant name.
static const char *LogName(const ZelRemoteSource *source, char *buffer, ZelUint32 size, ZelAllocator *allocator)
{
    const char *name = ZelRemoteParticipantGetName(ZelRemoteSourceGetParticipant(source));
    ZelClientUtilsGetUnreadableCharInCharOut(name != nullptr ? name : "", buffer, size, allocator);
    return buffer;
}

ZelBool ZelAppRendererStartSourceWatch_(ZelAppRenderer *r, const ZelRemoteSource *source, ZelUint32 width,
                                        ZelUint32 height, ZelUint32 frameRate, ZelUint32 minIntervalMs,
                                        ZelUint32 cookie)
{
    if (r == nullptr || source == nullptr || source->impl == nullptr)
        return ZEL_FALSE;
    // Unlike ZelAppRendererReleaseStaticSource, this takes no reference, so the source has to stay
    // attached until the call returns.
    auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(source));
    if (data == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&data->lock);
    data->watchWidth = width;
    data->watchHeight = height;
    data->watchFrameRate = frameRate;
    data->watchMinInterval = minIntervalMs;
    data->watchCookie = cookie;
    // Zero means that no frame has been delivered yet, so the next frame passes without waiting
    // for the minimum interval, also when a running watch is started again with new values.
    data->lastWatchedFrame = 0;
    // This flag makes ReleaseStaticSource leave the source in its list when the scene stops
    // showing it, and makes ZelAppRendererOnMediaReceived consider its frames for the watch
    // callback.
    data->staticWatch = 1;
    ZelMutexUnlock(&data->lock);
    char name[129];
    RLOG(ZEL_LOG_LEVEL_INFO, "Start source watch using static watch for %s: %ux%ux%u",
         LogName(source, name, sizeof(name), r->allocator), width, height, frameRate);
    AddStaticSource(r, data);
    // A video's size is asked for at once. A share is only listed here and takes part in the
    // update below.
    if (!ZelRemoteSourceIsApplication(source))
    {
        ZelShowParameters p = {};
        p.flags = ZEL_SHOW_PARAMETERS_WINDOW_SIZE | ZEL_SHOW_PARAMETERS_FRAMES_PER_SEC;
        p.width = width;
        p.height = height;
        p.framesPerSec = frameRate;
        r->callOps->showSource(r->callContext, source, &p);
    }
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_LAYOUT | ZEL_APP_RENDERER_UPDATE_RESOURCES);
    return ZEL_TRUE;
}

ZelBool ZelAppRendererStopSourceWatch_(ZelAppRenderer *r, const ZelRemoteSource *source)
{
    if (r == nullptr || source == nullptr || source->impl == nullptr)
        return ZEL_FALSE;
    auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(source));
    if (data == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&data->lock);
    data->watchWidth = data->watchHeight = data->watchFrameRate = 0;
    data->watchMinInterval = data->watchCookie = 0;
    data->lastWatchedFrame = 0;
    // Cleared before ReleaseStaticSource, which would otherwise see the watch and keep the source.
    // If the scene still shows it at a size, isStatic keeps it in the list even now.
    data->staticWatch = 0;
    ZelMutexUnlock(&data->lock);
    char name[129];
    RLOG(ZEL_LOG_LEVEL_INFO, "End source watch using static watch for %s:",
         LogName(source, name, sizeof(name), r->allocator));
    ReleaseStaticSource(r, data);
    if (!ZelRemoteSourceIsApplication(source))
        r->callOps->setSourceAuto(r->callContext, source);
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_LAYOUT | ZEL_APP_RENDERER_UPDATE_RESOURCES);
    return ZEL_TRUE;
}

void ZelAppRendererSetDynamicWatch_(ZelAppRenderer *r, const ZelShowParameters *parameters, ZelUint32 count)
{
    // dynamicWatch has room for ZEL_APP_RENDERER_SCENE_SLOTS entries, so a larger count is cut to
    // that. A null array counts as zero entries, which turns the dynamic watch off.
    if (count > ZEL_APP_RENDERER_SCENE_SLOTS)
        count = ZEL_APP_RENDERER_SCENE_SLOTS;
    if (parameters == nullptr)
        count = 0;
    ZelMutexLock(&r->sceneLock);
    for (ZelUint32 i = 0; i < count; ++i)
        r->dynamicWatch[i] = parameters[i];
    // The count is stored after the entries it covers, with release ordering, so a reader that
    // loads it with acquire ordering also sees those entries.
    __atomic_store_n(&r->numShowParamsWatch, count, __ATOMIC_RELEASE);
    ZelMutexUnlock(&r->sceneLock);
    RLOG(ZEL_LOG_LEVEL_INFO, "Setting Dynamic watch for = %u participants", count);
    // The watch count also becomes the participant maximum, so turning the watch off with a count
    // of 0 asks for a maximum of 0 when the present one differs.
    if (count != r->userMaxParticipants)
        ZelAppRendererSetMaxParticipants(r, count);
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_LAYOUT | ZEL_APP_RENDERER_UPDATE_RESOURCES);
    // Participants already selected are marked again here, because
    // ZelAppRendererOnSelectionChanged sets the mark only for those whose position it is told
    // about.
    ZelMutexLock(&r->listLock);
    for (ZelUint32 i = 0; i < r->selectedParticipantCount && i < ZEL_APP_RENDERER_MAX_PARTICIPANTS; ++i)
    {
        ZelAppParticipantData *data = ZelAppRendererGetParticipantData(r, &r->selectedParticipants[i]);
        if (data == nullptr)
            continue;
        if (data->hasVideo)
            if (auto *v = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(&data->videoSource)))
            {
                ZelMutexLock(&v->lock);
                // Positions below the count are watched: with a count of 4, positions 0 to 3 are
                // in and 4 is out. The sign is tested before the cast, since -1 as unsigned would
                // be a huge value.
                v->inDynamicWatch = data->position >= 0 && (ZelUint32)data->position < count ? 1 : 0;
                ZelMutexUnlock(&v->lock);
            }
        ZelAppRendererReleaseParticipantData(r, data);
    }
    ZelMutexUnlock(&r->listLock);
}

void ZelAppRendererControlSelfViewWatch_(ZelAppRenderer *r, ZelBool on)
{
    // A bare atomic flag without a lock. The store asks for no layout update and takes effect when
    // the flag is next read.
    __atomic_store_n(&r->selfViewWatch, static_cast<ZelUint8>(on ? 1 : 0), __ATOMIC_RELEASE);
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Self view watch is %s", on ? "enabled" : "disabled");
}

// The scene's requests, on its "TilesUpdate" thread: single tiles' sizes
// and the dynamic slots' sizes; then the layout and the allocation follow.
void ZelAppRendererSetStreamParameters_(void *, const ZelTilesStreamRequest *streams, ZelUint32 streamCount,
                                const ZelTilesSlotRequest *slots, ZelUint32 slotCount, void *owner)
{
    ZelAppRenderer *r = static_cast<ZelAppRenderer *>(owner);
    // Tile requests are handled before sceneLock is taken, since they use listLock, the record's
    // lock and callOps. Requests are applied in array order, so a later one for the same tile
    // wins.
    for (ZelUint32 i = 0; i < streamCount; ++i)
        TakeStreamRequest(r, &streams[i]);
    ZelMutexLock(&r->sceneLock);
    for (ZelUint32 i = 0; i < slotCount; ++i)
    {
        const ZelTilesSlotRequest *q = &slots[i];
        // The scene may number more slots than the router's dynamic
        // positions the renderer fills.
        if (q->slot >= ZEL_APP_RENDERER_SCENE_SLOTS)
            continue;
        r->sceneSlotEnabled[q->slot] = q->enabled ? 1 : 0;
        // An enabled slot without a size keeps the parameters it had before, and does not raise
        // sceneSlotCount.
        if (q->enabled && q->hasSize)
        {
            ZelShowParameters *p = &r->sceneSlotParams[q->slot];
            p->width = q->width;
            p->height = q->height;
            p->framesPerSec = q->frameRate;
            p->flags |= ZEL_SHOW_PARAMETERS_WINDOW_SIZE | ZEL_SHOW_PARAMETERS_FRAMES_PER_SEC;
            // sceneSlotCount is one more than the highest slot that was given a size: a size for
            // slot 5 raises a count of 3 to 6, and one for slot 1 leaves it alone.
            if (r->sceneSlotCount < q->slot + 1)
                r->sceneSlotCount = q->slot + 1;
        }
        else if (!q->enabled && q->slot + 1 == r->sceneSlotCount)
        {
            // The top slot was switched off, so the count falls past disabled slots below it too.
            // With slots 0, 1 and 4 enabled and a count of 5, disabling 4 starts at 4, skips 3 and
            // 2, and ends at 2. Disabling a lower slot leaves a gap and the count stays.
            ZelUint32 count = q->slot;
            while (count > 0 && !r->sceneSlotEnabled[count - 1])
                count--;
            r->sceneSlotCount = count;
        }
    }
    ZelMutexUnlock(&r->sceneLock);
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_LAYOUT | ZEL_APP_RENDERER_UPDATE_RESOURCES);
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Calling Renderer update");
}

// Sources ------------------------------------------------------------------------------

void ZelAppRendererReleaseSourceData(ZelAppRenderer *r, ZelAppVideoSourceData *data)
{
    if (r == nullptr || data == nullptr)
        return;
    // The count is a plain integer, so it is changed under listLock, the same lock HoldSourceData
    // uses to raise it. Callers must not hold the record's lock here, because this call may
    // destroy it.
    ZelMutexLock(&r->listLock);
    const bool last = --data->references == 0;
    ZelMutexUnlock(&r->listLock);
    if (!last)
        return;
    // Teardown runs outside listLock. The source's own reference is given up after its app data
    // pointer is cleared, so once the count is 0 no new holder can reach the record through the
    // source.
    if (data->source.impl != nullptr)
        ZelRemoteSourceDestruct(&data->source);
    ZelMutexDestruct(&data->lock);
    ZelAllocatorDeallocate(r->allocator, data, sizeof(*data));
}

void ZelAppRendererGetSourceFrameSize(ZelAppRenderer *r, const ZelRemoteSource *source, ZelUint32 *width,
                                      ZelUint32 *height)
{
    // Both outputs are optional and start at 0, so a source without a record reads as 0x0. A
    // record also reports 0x0 until a frame arrives while it has a tile.
    if (width != nullptr)
        *width = 0;
    if (height != nullptr)
        *height = 0;
    ZelAppVideoSourceData *data = HoldSourceData(r, source);
    if (data == nullptr)
        return;
    ZelMutexLock(&data->lock);
    if (width != nullptr)
        *width = data->frameWidth;
    if (height != nullptr)
        *height = data->frameHeight;
    ZelMutexUnlock(&data->lock);
    ZelAppRendererReleaseSourceData(r, data);
}

static ZelAppVideoSourceData *MakeSourceData(ZelAppRenderer *r, ZelRemoteSource *source, ZelUint32 mode)
{
    auto *data = static_cast<ZelAppVideoSourceData *>(ZelAllocatorAllocate(r->allocator, sizeof(ZelAppVideoSourceData)));
    if (data == nullptr)
    {
        RLOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() returned error!");
        return nullptr;
    }
    // Zeroing gives the starting state: no tiles, no watch, requestState 0 and no frame size.
    memset(data, 0, sizeof(*data));
    if (ZelMutexConstruct(&data->lock) == nullptr)
    {
        // The source copy is not constructed yet at this point, so freeing the memory is the whole
        // cleanup.
        ZelAllocatorDeallocate(r->allocator, data, sizeof(*data));
        return nullptr;
    }
    data->mode = mode;
    // This first reference belongs to the source's app data pointer, and
    // ZelAppRendererOnSourceRemoved gives it back. The function's caller receives no extra
    // reference.
    data->references = 1;
    ZelRemoteSourceConstructCopy(&data->source, source);
    // The pointer is published last, so another thread that finds the record under listLock sees
    // it complete.
    ZelMutexLock(&r->listLock);
    ZelRemoteSourceSetAppData(source, data);
    ZelMutexUnlock(&r->listLock);
    return data;
}

// A video source arriving while the bandwidth decides and the call shows
// one participant more than the selection asks: the average is raised a
// stream's worth so that the router may send it.
static void ProbeBandwidth(ZelAppRenderer *r)
{
    ZelAppRendererLockResources_(r);
    const ZelUint32 audio = 10u * r->audioReceiveBandwidth;
    // Whole streams that fit the smaller of the user and CPU pixel rates: rates of 6000000 and
    // 4000000 give 4000000 / 1310000 = 3, so probing needs fewer than 3 viewable streams.
    const ZelUint32 ceiling = (r->userPixelRate < r->cpuPixelRate ? r->userPixelRate : r->cpuPixelRate) / 1310000u;
    // Probing is useful only while bandwidth is the binding limit, so decodeLimit must equal the
    // pixel rate left after audio. The first test also keeps that unsigned subtraction from
    // wrapping.
    if (audio < r->bandwidthPixelRate && (ZelUint32)r->decodeLimit == r->bandwidthPixelRate - audio &&
        (ZelUint32)r->viewableStreams < ceiling && (ZelUint32)r->viewableStreams < r->userMaxParticipants)
    {
        const ZelUint32 count = r->callOps->remoteParticipantCount(r->callContext, r->localParticipant);
        // One is taken off the participant count before comparing: 6 counted and 4 requested gives
        // 5 == 5 and the probe goes on. The test for at least 1 prevents a wrap at 0.
        if (count >= 1 && count - 1 == r->selectedRequested + 1)
        {
            // Streams covered now, at least 1, plus one more. With audioReceiveBandwidth 64000 and
            // bandwidthPixelRate 3260000, the rest is 2620000, so k goes from 2 to 3 and the
            // target is 64000 + 393000 + 32750 = 489750.
            ZelUint32 k = (r->bandwidthPixelRate - audio) / 1310000u;
            k = (k < 1 ? 1 : k) + 1;
            const ZelUint32 target = r->audioReceiveBandwidth + k * 131000u + 32750u;
            // A target above the user's receive limit is dropped, not clipped, and the average
            // stays. Otherwise the average is overwritten, and the decode limits are recomputed
            // while the resource lock is still held.
            if (target <= r->userReceiveBandwidth)
            {
                r->averageReceiveBandwidth = target;
                RLOG(ZEL_LOG_LEVEL_DEBUG, "Bumping bandwidth average to %u BPS for probing", target);
                ZelAppRendererUpdateDecodeLimits(r, ZEL_FALSE);
            }
        }
    }
    ZelAppRendererUnlockResources_(r);
}

// The selected-list size again after the layout's windows changed: the
// tiles alone when the size stays, else the new size asked from the router.
static void Rederive(ZelAppRenderer *r, ZelUint32 n, const char *text)
{
    ZelAppRendererLockResources_(r);
    // The wanted size is capped at 16 before comparing, so n = 20 counts as unchanged when 16 are
    // selected already. A docked thumbnail also takes this branch, whatever n is.
    if (r->dockedThumbnail || (n < 16 ? n : 16) == r->selectedCount)
        ZelAppRendererRecalculateMaxTiles(r);
    else
    {
        ZelAppRendererSetSelectedCount(r, n);
        ZelAppRendererSetSelectedParticipantListSize(r);
        // text is used as the format string, so it must contain exactly one %u for the new
        // selected count.
        RLOG(ZEL_LOG_LEVEL_INFO, text, r->selectedCount);
    }
    ZelAppRendererUnlockResources_(r);
}

// The docked share is gone: the selection may take its window back.
static void UndockShare(ZelAppRenderer *r)
{
    // Returning when no share is docked makes a repeated call harmless. The flag and the URI are
    // cleared before the size is worked out again.
    if (!ZelAppRendererShareDocked_(r))
        return;
    ZelAppRendererSetShareDocked_(r, false);
    r->dockedShareUri[0] = 0;
    ZelUint32 n = (ZelUint32)r->participantLimit;
    // The preview takes a place only from a limit above 15: a limit of 16 becomes 15, while a
    // limit of 9 stays 9.
    if (r->previewEnabled && n > 15)
        n -= 1;
    Rederive(r, n, "Modified selection size to %u when contents share view is stopped");
}

void ZelAppRendererSetVideoMode(ZelAppRenderer *r, const ZelRemoteSource *source, ZelUint32 mode)
{
    if (r == nullptr || source == nullptr || source->impl == nullptr)
        return;
    auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(source));
    if (data == nullptr)
        return;
    const bool share = ZelRemoteSourceIsApplication(source) != ZEL_FALSE;
    ZelMutexLock(&data->lock);
    const ZelUint32 old = data->mode;
    // The new mode is stored before the steps below because ReleaseStaticSource reads it. Setting
    // the same mode again returns early, so tiles and docking are not repeated.
    data->mode = mode;
    ZelMutexUnlock(&data->lock);
    if (old == mode)
        return;
    if (old == 1 && share)
    {
        UndockShare(r);
        ReleaseStaticSource(r, data);
    }
    if (mode == 0)
    {
        // The tile pointers are detached under the record's lock but removed after it. A removal
        // waits for the scene's update thread, and that thread may want this lock in
        // TakeStreamRequest.
        ZelMutexLock(&data->lock);
        ZelTilesStream *tiles[2] = {data->staticStream, data->dynamicStream};
        data->staticStream = data->dynamicStream = nullptr;
        ZelMutexUnlock(&data->lock);
        for (ZelTilesStream *tile : tiles)
            if (tile != nullptr)
                ZelTilesStreamRemove(tile);
        // With the mode at 0 a scene size no longer keeps the source, only a static watch does.
        // The selection tile is gone as well, so a video is hidden here and not handed to the
        // router.
        ReleaseStaticSource(r, data);
    }
    else if (mode == 1 && share)
    {
        const ZelRemoteParticipant *owner = ZelRemoteSourceGetParticipant(source);
        ZelAppParticipantData *pd = ZelAppRendererGetParticipantData(r, owner);
        ZelMutexLock(&data->lock);
        // The share's tile is skipped when selected tiles are off, when one exists already or when
        // the participant has no node. The share is still listed and docked in those cases.
        if (r->renderingMode != ZEL_APP_RENDERER_MODE_NO_SELECTED_TILES && data->staticStream == nullptr && pd != nullptr &&
            pd->node != nullptr)
            data->staticStream = ZelTilesParticipantCreateStream(pd->node, ZelRemoteSourceGetName(source),
                                                                 ZEL_TILES_KIND_SHARE, ZEL_TRUE, ZEL_FALSE, data);
        ZelMutexUnlock(&data->lock);
        ZelAppRendererReleaseParticipantData(r, pd);
        AddStaticSource(r, data);
        // The owner's URI is remembered so that ZelAppRendererOnSourceRemoved can tell whether a
        // departing share is the docked one.
        ZelUriToCStr(ZelRemoteParticipantGetUri(owner), r->dockedShareUri, sizeof(r->dockedShareUri));
        ZelAppRendererSetShareDocked_(r, true);
        // Share and preview each take a place only while n is above 15. A limit of 16 gives 15 for
        // the share and the preview then takes nothing more; a limit of 9 stays 9.
        ZelUint32 n = (ZelUint32)r->participantLimit;
        if (n > 15)
            n -= 1;
        if (r->previewEnabled && n > 15)
            n -= 1;
        Rederive(r, n, "Modified selection size to %u when contents share view is started");
    }
    else if (mode == 1)
    {
        // A video entering mode 1 starts under automatic selection. State 2 records that, so a
        // later release returns it to the router if it has a selection tile.
        r->callOps->setSourceAuto(r->callContext, source);
        ZelMutexLock(&data->lock);
        data->requestState = 2;
        ZelMutexUnlock(&data->lock);
    }
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_ALL);
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Calling Renderer update");
}

void ZelAppRendererOnSourceAdded(ZelLocalParticipant *lp, ZelRemoteParticipant *participant, ZelRemoteSource *source,
                                 void *)
{
    ZelAppRenderer *r = lp != nullptr ? static_cast<ZelAppRenderer *>(lp->renderer) : nullptr;
    if (r == nullptr || participant == nullptr || source == nullptr)
        return;
    char name[129];
    const char *sourceName = ZelRemoteSourceGetName(source);
    RLOG(ZEL_LOG_LEVEL_INFO, "Adding remote source: %s (%s)", LogName(source, name, sizeof(name), r->allocator),
         sourceName != nullptr && sourceName[0] != 0 ? sourceName : "?");
    ZelSource description;
    ZelSourceConstruct(&description, 0, 0, r->allocator);
    // If the description cannot be read, kind is 0 and the source is treated as a video.
    const ZelInt32 kind = ZelRemoteSourceGetDescription(source, &description) ? (ZelInt32)description.type : 0;
    ZelSourceDestruct(&description);
    // The application is asked before a record exists, so this callback cannot look up the
    // source's data. Its result is used only for a video, as the participant's feccCapable value.
    const ZelUint8 fecc = r->sourceArriving != nullptr ? r->sourceArriving(r, kind, source, r->userData) : 0;
    if (kind == 2)
    {
        // A share's record starts in mode 0, so that the call to ZelAppRendererSetVideoMode sees a
        // change and does the docking. Starting it at 1 would make that call return early.
        if (MakeSourceData(r, source, 0) != nullptr)
        {
            // Without a shareAdded callback, a remote participant's share is docked and the local
            // participant's own is left at mode 0.
            const ZelInt32 mode = r->shareAdded != nullptr ? r->shareAdded(r, source, r->userData)
                                                           : (ZelRemoteParticipantIsLocal(participant) ? 0 : 1);
            if (mode != 0)
                ZelAppRendererSetVideoMode(r, source, (ZelUint32)mode);
        }
    }
    else if (kind == 0)
    {
        ZelAppVideoSourceData *data = MakeSourceData(r, source, 1);
        if (data != nullptr && r->localParticipant != nullptr)
            ProbeBandwidth(r);
        ZelAppParticipantData *pd = ZelAppRendererGetParticipantData(r, participant);
        if (pd != nullptr)
        {
            bool first = false;
            ZelMutexLock(&r->listLock);
            // The first video source that gets a record becomes the participant's video. Later
            // ones have records of their own but do not replace it or cause an update here.
            if (!pd->hasVideo && data != nullptr)
            {
                ZelRemoteSourceConstructCopy(&pd->videoSource, source);
                pd->hasVideo = 1;
                first = true;
            }
            pd->feccCapable = fecc;
            ZelMutexUnlock(&r->listLock);
            ZelAppRendererReleaseParticipantData(r, pd);
            if (first)
            {
                ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_ALL);
                RLOG(ZEL_LOG_LEVEL_DEBUG, "Calling Renderer update");
            }
        }
    }
    else if (kind == 1 && !ZelRemoteParticipantIsLocal(participant))
    {
        ZelAppRendererAddAudioPlayer_(r, lp, source);
        if (!r->audioOnRequest)
        {
            // Audio has no size to ask for, so the request carries zeroed parameters with no
            // flags. With audioOnRequest set, the player is added but no stream is requested here.
            ZelShowParameters none = {};
            r->callOps->showSource(r->callContext, source, &none);
        }
    }
    // Called last, so a video or share whose record could be made already has it when the
    // application hears of the source.
    if (r->sourceAdded != nullptr)
        r->sourceAdded(r, kind, source, r->userData);
}

void ZelAppRendererOnSourceRemoved(ZelLocalParticipant *lp, ZelRemoteParticipant *participant,
                                   ZelRemoteSource *source, void *)
{
    ZelAppRenderer *r = lp != nullptr ? static_cast<ZelAppRenderer *>(lp->renderer) : nullptr;
    if (r == nullptr || participant == nullptr || source == nullptr)
        return;
    char name[129];
    const char *sourceName = ZelRemoteSourceGetName(source);
    RLOG(ZEL_LOG_LEVEL_INFO, "Removing remote source: %s (%s)", LogName(source, name, sizeof(name), r->allocator),
         sourceName != nullptr && sourceName[0] != 0 ? sourceName : "?");
    ZelSource description;
    ZelSourceConstruct(&description, 0, 0, r->allocator);
    const ZelInt32 kind = ZelRemoteSourceGetDescription(source, &description) ? (ZelInt32)description.type : 0;
    ZelSourceDestruct(&description);
    // The application is told before anything is taken down, so the source's record can still be
    // found from this callback.
    if (r->sourceRemoved != nullptr)
        r->sourceRemoved(r, kind, source, r->userData);
    // Audio sources get no record when they arrive, so removing the player completes their
    // departure.
    if (kind == 1)
    {
        ZelAppRendererRemoveAudioPlayer_(r, source);
        return;
    }
    const bool share = kind == 2;
    if (share && r->shareRemoved != nullptr)
        r->shareRemoved(r, source, r->userData);
    // The participant's video moves to its next video source, if any.
    if (ZelAppParticipantData *pd = share ? nullptr : ZelAppRendererGetParticipantData(r, participant))
    {
        ZelVector_ZelRemoteSource others;
        ZelVector_ZelRemoteSourceConstructDefault(&others, r->allocator);
        // The participant's sources are collected before listLock is taken, which keeps this call
        // out of the locked section.
        ZelRemoteParticipantGetRemoteSources(participant->impl, &others);
        ZelMutexLock(&r->listLock);
        if (pd->hasVideo && pd->videoSource.impl == source->impl)
        {
            ZelRemoteSourceDestruct(&pd->videoSource);
            pd->hasVideo = 0;
            for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(&others) && !pd->hasVideo; ++i)
            {
                const ZelRemoteSource *s = ZelVector_ZelRemoteSourceAt(&others, i);
                ZelSource d;
                ZelSourceConstruct(&d, 0, 0, r->allocator);
                // The departing source may still be in the list, so it is skipped by impl. The
                // loop stops at the first other source whose description can be read and says
                // video.
                if (s->impl != source->impl && ZelRemoteSourceGetDescription(s, &d) && d.type == 0)
                {
                    ZelRemoteSourceConstructCopy(&pd->videoSource, s);
                    pd->hasVideo = 1;
                }
                ZelSourceDestruct(&d);
            }
        }
        ZelMutexUnlock(&r->listLock);
        ZelVector_ZelRemoteSourceDestruct(&others);
        ZelAppRendererReleaseParticipantData(r, pd);
    }
    ZelMutexLock(&r->listLock);
    // Reading and clearing the pointer in one hold of listLock means HoldSourceData finds nothing
    // from here on. The reference the pointer stood for now belongs to this function, which
    // releases it near the end.
    auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(source));
    ZelRemoteSourceSetAppData(source, nullptr);
    ZelMutexUnlock(&r->listLock);
    if (data == nullptr)
        return;
    ZelMutexLock(&data->lock);
    // The old state is copied out before it is reset, because the list removal, undocking and
    // layout update below depend on it.
    const bool wasStatic = data->isStatic, watched = data->staticWatch;
    const bool docked = share && data->mode == 1;
    const bool hadTile = data->staticStream != nullptr || data->dynamicStream != nullptr;
    ZelTilesStream *tiles[2] = {data->staticStream, data->dynamicStream};
    data->staticStream = data->dynamicStream = nullptr;
    data->mode = 0;
    data->staticWatch = data->inDynamicWatch = 0;
    data->watchWidth = data->watchHeight = data->watchFrameRate = data->watchMinInterval = 0;
    data->lastWatchedFrame = 0;
    data->frameWidth = data->frameHeight = 0;
    ZelMutexUnlock(&data->lock);
    for (ZelTilesStream *tile : tiles)
        if (tile != nullptr)
            ZelTilesStreamRemove(tile);
    bool undock = false;
    // The list entry is removed directly instead of through ReleaseStaticSource, so no show, hide
    // or automatic request is sent for a source that is leaving.
    if (watched || wasStatic || docked)
        RemoveStatic(r, source, share);
    if (docked && !watched)
    {
        char uri[128];
        ZelUriToCStr(ZelRemoteParticipantGetUri(participant), uri, sizeof(uri));
        // Several shares may exist, so the owner's URI must match the remembered one before the
        // dock is given up.
        undock = ZelAppRendererShareDocked_(r) && strcmp(uri, r->dockedShareUri) == 0;
    }
    if (hadTile)
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG, "%s removed from layout", sourceName != nullptr ? sourceName : "?");
        if (share)
        {
            ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_ALL);
            RLOG(ZEL_LOG_LEVEL_DEBUG, "Calling Renderer update");
        }
    }
    ZelAppRendererReleaseSourceData(r, data);
    // Undocking comes after the record's release, with neither listLock nor the record's lock
    // held, since it takes the resource lock and may ask the router for a new size.
    if (undock)
        UndockShare(r);
}

// Selection ----------------------------------------------------------------------------

#define NO_POSITION 24

void ZelAppRendererOnSelectionChanged(ZelLocalParticipant *lp, ZelRemoteParticipant *participants,
                                      const ZelInt32 *oldPositions, const ZelInt32 *newPositions, ZelUint32 count,
                                      ZelUint32 total, void *)
{
    ZelAppRenderer *r = lp != nullptr ? static_cast<ZelAppRenderer *>(lp->renderer) : nullptr;
    if (r == nullptr || (count > 0 && (participants == nullptr || oldPositions == nullptr || newPositions == nullptr)))
        return;
    // The lists' lock first, as everywhere: the selected count and the
    // layout's count (which the layout step rewrites) are read with it.
    // Tiles that leave the selection are taken out after it: a removal waits
    // for the scene's update thread, which takes the lists' lock while it
    // hands the renderer a batch of requests.
    std::vector<ZelTilesStream *> leaving;
    ZelMutexLock(&r->listLock);
    // prev leaves out the docked share: a layout count of 5 with a share docked gives 4,
    // comparable with the router's total. The test for a count above 0 avoids an unsigned wrap.
    const ZelUint32 prev = r->layoutSourceCount - (ZelAppRendererShareDocked_(r) && r->layoutSourceCount > 0 ? 1 : 0);
    if (count == 0 && total != prev)
        RLOG(ZEL_LOG_LEVEL_INFO,
             "Total remote participants changed to = %u from = %u. Max allowed = %u. Docked App = %u", total, prev,
             (ZelUint32)r->participantLimit, (ZelUint32)ZelAppRendererShareDocked_(r));
    // The nesting from here is listLock, then selectedLock, then a record's lock.
    ZelMutexLock(&r->selectedLock);
    for (ZelUint32 i = 0; i < count; ++i)
    {
        const ZelInt32 position = newPositions[i];
        // Positions come from the router and index the 16 selected entries.
        if ((position < 0 || position >= (ZelInt32)ZEL_APP_RENDERER_MAX_PARTICIPANTS) && position != NO_POSITION)
        {
            RLOG(ZEL_LOG_LEVEL_WARNING, "Selection position %d out of range ignored", position);
            continue;
        }
        ZelRemoteParticipant *participant = &participants[i];
        ZelAppParticipantData *pd = ZelAppRendererGetParticipantData(r, participant);
        if (pd == nullptr)
            continue;
        // The position is stored even when the participant has no video.
        // ZelAppRendererSetDynamicWatch_ reads it later to decide who is watched.
        pd->position = position;
        if (position == 0)
        {
            pd->firstSince = ZelTimeGetCurrentMonotonicTime();
            char name[129];
            const char *own = ZelRemoteParticipantGetName(participant);
            ZelClientUtilsGetUnreadableCharInCharOut(own != nullptr ? own : "", name, sizeof(name), r->allocator);
            RLOG(ZEL_LOG_LEVEL_INFO,
                 total == prev ? "Total remote participants remain at = %u previous = %u. Max allowed = %u. Docked App "
                                 "= %u. Loudest Speaker is %s"
                               : "Total remote participants changed to = %u from = %u. Max allowed = %u. Docked App = "
                                 "%u. Loudest Speaker is %s",
                 total, prev, (ZelUint32)r->participantLimit, (ZelUint32)ZelAppRendererShareDocked_(r), name);
        }
        auto *v = pd->hasVideo ? static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(&pd->videoSource))
                               : nullptr;
        if (v != nullptr)
        {
            ZelMutexLock(&v->lock);
            // Only a participant entering from outside the selection needs a tile. A move from
            // position 3 to 1 keeps the tile it has and goes on to the entry update below.
            if (oldPositions[i] == NO_POSITION && position != NO_POSITION)
            {
                if (v->mode != 0 && r->renderingMode != ZEL_APP_RENDERER_MODE_NO_SELECTED_TILES &&
                    v->dynamicStream == nullptr && pd->node != nullptr)
                {
                    v->dynamicStream = ZelTilesParticipantCreateStream(pd->node, ZelRemoteSourceGetName(&v->source), 0,
                                                                       ZEL_TRUE, ZEL_TRUE, v);
                    if (v->dynamicStream != nullptr && pd->feccCapable && r->scene != nullptr)
                    {
                        RLOG(ZEL_LOG_LEVEL_DEBUG, "OnSelectionChange: Calling ZelTilesSetFeccCapable (dynamic)");
                        char uri[128];
                        ZelUriToCStr(ZelRemoteParticipantGetUri(participant), uri, sizeof(uri));
                        ZelTilesSetFeccCapable(&r->tilesScene, v->dynamicStream, ZEL_TRUE, uri);
                    }
                }
                v->dynamicShown = 1;
            }
            if (position == NO_POSITION)
            {
                if (v->mode != 0 && v->dynamicStream != nullptr)
                {
                    // The tile is unhooked under the locks and set aside for removal later. The
                    // frame size returns to 0, so a size query does not report a picture no longer
                    // shown by this tile.
                    leaving.push_back(v->dynamicStream);
                    v->dynamicStream = nullptr;
                    v->frameWidth = v->frameHeight = 0;
                }
                v->dynamicShown = 0;
                v->inDynamicWatch = 0;
            }
            else
            {
                r->selectedNodes[position] = pd->node;
                // A non-null impl marks an entry that holds a constructed handle, which must be
                // assigned over. An empty entry needs construction, as there is no old value to
                // let go.
                if (r->selectedParticipants[position].impl != nullptr)
                    ZelRemoteParticipantAssign(&r->selectedParticipants[position], participant);
                else
                    ZelRemoteParticipantConstructCopy(&r->selectedParticipants[position], participant);
                v->inDynamicWatch = (ZelUint32)position < ZelAppRendererWatchCount(r) ? 1 : 0;
            }
            ZelMutexUnlock(&v->lock);
        }
        ZelAppRendererReleaseParticipantData(r, pd);
    }
    // Entries past the new total are emptied: a total of 5 clears positions 5 to 15, while a total
    // of 20 is capped at 16 and clears none.
    const ZelUint32 kept = total < ZEL_APP_RENDERER_MAX_PARTICIPANTS ? total : ZEL_APP_RENDERER_MAX_PARTICIPANTS;
    for (ZelUint32 i = kept; i < ZEL_APP_RENDERER_MAX_PARTICIPANTS; ++i)
    {
        if (r->selectedParticipants[i].impl != nullptr)
            ZelRemoteParticipantDestruct(&r->selectedParticipants[i]);
        // Nulling impl marks the entry as empty, so the next use constructs it instead of
        // assigning to a destroyed handle.
        r->selectedParticipants[i].impl = nullptr;
        r->selectedNodes[i] = nullptr;
    }
    r->selectedParticipantCount = kept;
    // The docked share is counted in again, which is why prev takes it off at the next change.
    r->layoutSourceCount = kept + (ZelAppRendererShareDocked_(r) ? 1 : 0);
    ZelMutexUnlock(&r->selectedLock);
    ZelMutexUnlock(&r->listLock);
    for (ZelTilesStream *tile : leaving)
        ZelTilesStreamRemove(tile);
    RLOG(ZEL_LOG_LEVEL_INFO, "Setting preference for %u selected participants", kept);
    if (r->scene != nullptr)
    {
        ZelConferenceSceneSetParticipantOrder(r->scene, r->selectedNodes, kept);
        RLOG(ZEL_LOG_LEVEL_INFO, "preferences were set");
    }
    if (r->selectionChangeCb != nullptr)
    {
        if (ZelAppRendererWatchCount(r) != 0)
            RLOG(ZEL_LOG_LEVEL_INFO, "calling selectionChangeCb, numShowParamsWatch is  %u", ZelAppRendererWatchCount(r));
        else
            RLOG(ZEL_LOG_LEVEL_DEBUG, "calling selectionChangeCb for all selection changes");
        // Called with listLock and selectedLock released, so the callback may use renderer
        // functions that take them.
        r->selectionChangeCb(r, total, r->userData);
    }
    const ZelUint32 limit = (ZelUint32)r->participantLimit;
    // 0x1B is used when the layout was at its limit and the total has not dropped below it, such
    // as limit 9, previous 9, total 12, or when a layout under its limit keeps its total, such as
    // 9, 5, 5. Going from 5 to 6 under a limit of 9 asks for the full update.
    const ZelUint32 flags = (limit == prev && total >= prev) || (limit > prev && total == prev)
                                ? 0x1Bu
                                : ZEL_APP_RENDERER_UPDATE_ALL;
    ZelAppRendererUpdate(r, flags);
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Calling Renderer update with %u", flags);
}

// Received frames ------------------------------------------------------------------

// Gives a tile the frame: letter-boxing follows the frame's shape when the
// owner allows it, and the picture is drawn when the renderer draws.
static void FrameToTile(ZelAppRenderer *r, ZelTilesStream *tile, const ZelVideoFrame *frame, bool boxOn, bool boxOff,
                        bool selection, const ZelRemoteSource *source)
{
    if (tile == nullptr)
        return;
    // boxOn and boxOff are set only for the frame where the shape changes, so the scale mode is
    // not set again for each frame. Going back to mode 0 is done for the selection tile alone.
    if (r->letterBoxAllowed && boxOn)
    {
        ZelTilesStreamSetScaleMode(tile, 1);
        char name[129];
        RLOG(ZEL_LOG_LEVEL_INFO, "Letter Box scaling selected for %s (%s)",
             LogName(source, name, sizeof(name), r->allocator), ZelRemoteSourceGetName(source));
    }
    else if (selection && r->letterBoxAllowed && boxOff)
        ZelTilesStreamSetScaleMode(tile, 0);
    // With default rendering off or an empty client area, the tile gets no picture, though its
    // scale mode has been updated already.
    if (r->defaultRendering && r->clientWidth > 0 && r->clientHeight > 0)
        ZelTilesStreamAddFrame(tile, frame);
}

void ZelAppRendererOnMediaReceived(ZelLocalParticipant *lp, ZelRemoteSource *source, ZelMediaSample *sample, void *)
{
    ZelAppRenderer *r = lp != nullptr ? static_cast<ZelAppRenderer *>(lp->renderer) : nullptr;
    if (r == nullptr || source == nullptr || source->impl == nullptr || sample == nullptr)
        return;
    if (sample->mediaType == ZEL_MEDIA_TYPE_AUDIO)
    {
        ZelAppRendererCheckResources(r);
        const ZelMediaFrame *audio = reinterpret_cast<const ZelMediaFrame *>(sample);
        // Audio in formats other than PCM is not passed on, but the resource check above has still
        // run for it.
        if (audio->sample.format.value == ZEL_MEDIA_FORMAT_PCM)
            ZelAppRendererOnAudioReceived_(r, source, audio);
        return;
    }
    // A picture on an audio source is none of the tiles' business.
    if (sample->mediaType != ZEL_MEDIA_TYPE_VIDEO || ZelAppRendererIsAudioSource_(source))
        return;
    const ZelVideoFrame *frame = reinterpret_cast<const ZelVideoFrame *>(sample);
    ZelAppRendererCheckResources(r);
    if (!ZelAppRendererIsActive(r))
        return;
    // listLock is held until both tiles have the frame. ZelAppRendererOnSelectionChanged and
    // ZelAppRendererOnSourceRemoved need it before they detach tiles, so they cannot remove these
    // two in between, and the record's last reference cannot be dropped either.
    ZelMutexLock(&r->listLock);
    auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(source));
    if (data == nullptr)
    {
        ZelMutexUnlock(&r->listLock);
        return;
    }
    ZelMutexLock(&data->lock);
    ZelTilesStream *staticTile = data->staticStream, *selectionTile = data->dynamicStream;
    bool boxOn = false, boxOff = false;
    // Size and shape are tracked only while the source has a tile. A source that is watched but
    // not shown keeps its old values.
    if (staticTile != nullptr || selectionTile != nullptr)
    {
        data->frameWidth = (ZelUint32)frame->width;
        // A height may be negative, so its magnitude is stored: -720 is kept as 720.
        data->frameHeight = (ZelUint32)(frame->height < 0 ? -frame->height : frame->height);
        // A square picture counts as tall. After 1280x720 frames, the first 720x1280 frame sets
        // boxOn and the next one sets neither flag, since letterBoxed already holds the shape.
        const bool tall = data->frameHeight >= data->frameWidth;
        boxOff = !tall && data->letterBoxed;
        boxOn = tall && !data->letterBoxed;
        data->letterBoxed = tall ? 1 : 0;
        if (ZelRemoteSourceIsApplication(source))
        {
            r->shareFrameWidth = data->frameWidth;
            r->shareFrameHeight = data->frameHeight;
        }
    }
    bool deliver = false;
    // Copied under the lock, since the callback runs after it is released and the watch could be
    // restarted with another cookie by then.
    const ZelUint32 cookie = data->watchCookie;
    if (r->watchedFrame != nullptr && (data->staticWatch || data->inDynamicWatch))
    {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        // The interval is in milliseconds and is scaled by 1000000 to match the clock: 100 becomes
        // 100000000. An interval of 0 lets every frame through, and so does a lastWatchedFrame of
        // 0.
        if (data->lastWatchedFrame != 0 && now - data->lastWatchedFrame < (ZelTime)data->watchMinInterval * 1000000)
        {
            char name[129];
            RLOG(ZEL_LOG_LEVEL_DEBUG, "Not sending frame for %s (%s) because min watch interval (%d) is not reached",
                 LogName(source, name, sizeof(name), r->allocator), ZelRemoteSourceGetName(source),
                 (ZelInt32)data->watchMinInterval);
        }
        else
        {
            // Only a delivered frame moves the mark. Skipped frames do not extend the wait, so a
            // steady stream still gets through once per interval.
            data->lastWatchedFrame = now;
            deliver = true;
        }
    }
    ZelMutexUnlock(&data->lock);
    FrameToTile(r, staticTile, frame, boxOn, boxOff, false, source);
    FrameToTile(r, selectionTile, frame, boxOn, boxOff, true, source);
    ZelMutexUnlock(&r->listLock);
    // The watcher is called after both locks are released, so slow work there does not hold up the
    // lists, and it may call functions here that take listLock.
    if (deliver)
        r->watchedFrame(r, 0, source, frame, cookie, r->userData);
}

