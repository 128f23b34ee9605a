// The renderer's self view: the preview record over the window set, the
// self-view tile and the captured frames it shows or hands to a watch.
#include <cstring>

#include "ZelAppRendererInternal.h"

// Switches the self view's preview record, turns its tile on and off, and passes captured frames
// to the tile, the watch callback or both. The record and the tile pointer are swapped under
// previewLock, and the frame handler samples both under that lock, then works outside it on its
// own tile reference. A record tied to the window set holds one of the set's references and gives
// it back under windowSetLock when the record is freed.
static void ReleasePreview(ZelAppRenderer *r, ZelAppRendererPreview *preview)
{
    if (preview == nullptr)
        return;
    if (preview->windowSet != nullptr)
    {
        ZelMutexLock(&r->windowSetLock);
        preview->windowSet->references -= 1;
        ZelMutexUnlock(&r->windowSetLock);
    }
    ZelAllocatorDeallocate(r->allocator, preview, sizeof(*preview));
}

void ZelAppRendererSetPreviewMode(ZelAppRenderer *r, ZelInt32 mode)
{
    if (r == nullptr || mode == r->previewMode)
        return;
    ZelAppRendererPreview *made = nullptr;
    // Mode 2 leaves made null, so the swap below removes the record. Allocating before the swap
    // means that a failure keeps the old record and mode.
    if (mode != 2)
    {
        made = static_cast<ZelAppRendererPreview *>(ZelAllocatorAllocate(r->allocator, sizeof(ZelAppRendererPreview)));
        if (made == nullptr)
        {
            RLOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() returned error!");
            return;
        }
        memset(made, 0, sizeof(*made));
        made->mode = mode;
        if (mode != 3 && r->windowSet != nullptr)
        {
            ZelMutexLock(&r->windowSetLock);
            r->windowSet->references += 1;
            made->windowSet = r->windowSet;
            // With three windows this picks index 2, or index 0 when previewOnFirstWindow is set.
            made->window = r->windowSet->windows[r->previewOnFirstWindow ? 0 : r->windowSet->windowCount - 1];
            ZelMutexUnlock(&r->windowSetLock);
        }
    }
    const ZelInt32 old = r->previewMode;
    ZelMutexLock(&r->previewLock);
    auto *replaced = static_cast<ZelAppRendererPreview *>(r->preview);
    r->preview = made;
    r->previewMode = mode;
    ZelMutexUnlock(&r->previewLock);
    // Going from mode 2 to 0 asks for a full update, while going from 0 to 1 just swaps one record
    // for another.
    if (old == 2 || mode == 2)
    {
        ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_ALL);
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Calling Renderer update");
    }
    ReleasePreview(r, replaced);
}

// The text is a printf format taking the selected count. The clamp to 16 serves the comparison
// alone: with n at 20 and 16 already selected, only the tiles are recalculated.
static void Rederive(ZelAppRenderer *r, ZelUint32 n, const char *text)
{
    ZelAppRendererLockResources_(r);
    if (r->dockedThumbnail || (n < 16 ? n : 16) == r->selectedCount)
        ZelAppRendererRecalculateMaxTiles(r);
    else
    {
        ZelAppRendererSetSelectedCount(r, n);
        ZelAppRendererSetSelectedParticipantListSize(r);
        RLOG(ZEL_LOG_LEVEL_INFO, text, r->selectedCount);
    }
    ZelAppRendererUnlockResources_(r);
}

void ZelAppRendererEnablePreview(ZelAppRenderer *r, ZelBool on, const char *name)
{
    if (r == nullptr || r->selfNode == nullptr || (on ? 1 : 0) == r->previewEnabled)
        return;
    r->previewEnabled = on ? 1 : 0;
    ZelUint32 n = (ZelUint32)r->participantLimit;
    if (on)
    {
        ZelTilesStream *tile =
            ZelTilesParticipantCreateStream(r->selfNode, name != nullptr ? name : "", 0, ZEL_FALSE, ZEL_FALSE, nullptr);
        if (tile != nullptr)
        {
            ZelTilesStreamSetDelayLimits(tile, 0, 0);
            ZelTilesStreamSetMirror(tile, ZEL_TRUE);
        }
        ZelMutexLock(&r->previewLock);
        r->previewStream = tile;
        ZelMutexUnlock(&r->previewLock);
        // A limit above 15 gives up one place to the self view, then another to a docked share if
        // it is still above 15: 17 becomes 16, then 15, while 16 stops at 15.
        if (n > 15)
            n -= 1;
        if (ZelAppRendererShareDocked_(r) && n > 15)
            n -= 1;
        Rederive(r, n, "Modified selection size to %u when preview is enabled");
    }
    else
    {
        if (ZelAppRendererShareDocked_(r) && n > 15)
            n -= 1;
        Rederive(r, n, "Modified selection size to %u when preview is disabled");
        ZelMutexLock(&r->previewLock);
        // Detaching the pointer under the lock before removal keeps later frames from picking the
        // tile up; a frame already being handled has its own reference.
        ZelTilesStream *tile = r->previewStream;
        r->previewStream = nullptr;
        ZelMutexUnlock(&r->previewLock);
        if (tile != nullptr)
            ZelTilesStreamRemove(tile);
    }
    if (r->preview == nullptr)
        ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_ALL);
}

void ZelAppRendererOnSelfViewFrame(ZelAppRenderer *r, const ZelVideoFrame *frame)
{
    if (r == nullptr || frame == nullptr)
        return;
    ZelMutexLock(&r->previewLock);
    ZelTilesStream *tile = r->previewEnabled ? r->previewStream : nullptr;
    if (tile != nullptr)
        ZelTilesStreamAddRef(tile);
    const bool record = r->preview != nullptr;
    ZelMutexUnlock(&r->previewLock);
    // The host switches the watch on its own thread while frames arrive.
    const bool watch = __atomic_load_n(&r->selfViewWatch, __ATOMIC_ACQUIRE) != 0;
    // Without a tile the watch alone can get the frame, and there is no reference to release on
    // this path.
    if (watch && tile == nullptr)
    {
        if (r->watchedFrame != nullptr)
            r->watchedFrame(r, 1, nullptr, frame, 0, r->userData);
        return;
    }
    if (tile != nullptr && record)
    {
        if (r->letterBoxAllowed)
        {
            // A negative height counts by its magnitude. A 720 x 1280 or square frame gives scale
            // mode 1, a 1280 x 720 frame gives 0.
            const ZelInt32 height = frame->height < 0 ? -frame->height : frame->height;
            ZelTilesStreamSetScaleMode(tile, height >= frame->width ? 1 : 0);
        }
        if (r->defaultRendering && r->clientWidth > 0 && r->clientHeight > 0)
            ZelTilesStreamAddFrame(tile, frame);
        if (watch && r->watchedFrame != nullptr)
            r->watchedFrame(r, 1, nullptr, frame, 0, r->userData);
    }
    if (tile != nullptr)
        ZelTilesStreamRelease(tile);
}
