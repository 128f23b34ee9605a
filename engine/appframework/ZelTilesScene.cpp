/*
 * Keeps a conference's video and share tiles on screen. Calls from outside create tiles, feed
 * frames and record settings under scene->lock, asking scene->cycle for a layout where one is
 * needed. Before a frame is rendered, ZelTilesSceneUpdateFrame steps the cycle, which runs
 * ZelTilesDoLayout to rank the tiles, set their targets and submit a batch of requests; animations
 * then carry the tiles there. The creator, the scene's list and queued requests each hold a tile
 * reference. The scene's lock is let go before the update lock is taken, because the owner's
 * callback runs under that one and may call back.
 */
#include "ZelTilesScene.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "ZelAppFramework.h"
#include "ZelLog.h"
#include "ZelSceneShape.h"
#include "ZelTime.h"

#define TILES_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

// One colour per row, three bytes each, found by index: rows 0, 6 and 7 by the names below, rows 8
// to 10 by the border names in ZelTilesRank.h. Moving a row changes which colour those names give.
static const ZelUint8 kDefaultPalette[ZEL_TILES_PALETTE_SIZE][3] = {
    {0x20, 0x20, 0x20}, {0x80, 0x00, 0x00}, {0xEC, 0xB9, 0x80}, {0xFF, 0xFF, 0xFF}, {0x20, 0x20, 0x20},
    {0x40, 0x40, 0x40}, {0x88, 0xA5, 0xE1}, {0x10, 0x20, 0x40}, {0x80, 0x80, 0x80}, {0xA0, 0x00, 0x00},
    {0xFF, 0xFF, 0xFF}, {0x28, 0x28, 0x28}, {0x00, 0x41, 0x75}, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}};

#define PALETTE_BACKGROUND 0
#define PALETTE_TILE_WAITING 6
#define PALETTE_TILE 7

// Scene pixels of a tile's border, inside its rectangle.
#define ZEL_TILES_BORDER_WIDTH 4.0

static void TilesAddRef(void *tile) { ZelTilesStreamAddRef((ZelTilesStream *)tile); }
static void TilesRelease(void *tile) { ZelTilesStreamRelease((ZelTilesStream *)tile); }
static ZelBool TilesRemoved(void *tile) { return ((ZelTilesStream *)tile)->removed; }
// The queue knows tiles as plain pointers and reaches them through these three functions alone.
static const ZelTilesRequestTileOps kTileOps = {&TilesAddRef, &TilesRelease, &TilesRemoved};

// The cast holds only while placed is the first member of ZelTilesStream. Layout code sorts and
// places ZelTilesPlacedTile pointers and comes back to the tile through here.
static ZelTilesStream *TileOf(ZelTilesPlacedTile *placed) { return (ZelTilesStream *)placed; }

// ---------------------------------------------------------------- tiles --

static void TileTarget(void *user)
{
    // Writes the rectangle to reach as x0, y0, x1, y1. TileApply reads the same four numbers back,
    // so both must keep this order.
    ZelTilesStream *tile = (ZelTilesStream *)user;
    tile->current[0] = tile->placed.target.x0;
    tile->current[1] = tile->placed.target.y0;
    tile->current[2] = tile->placed.target.x1;
    tile->current[3] = tile->placed.target.y1;
}

static void TileApply(void *user)
{
    ZelTilesStream *tile = (ZelTilesStream *)user;
    // Only the rectangle is animated. A depth changed by a layout takes effect the next time this
    // runs, and the controls are placed after the image so that they follow it.
    ZelSceneNodeSetRect(&tile->image, tile->current[0], tile->current[1], tile->current[2], tile->current[3],
                        tile->imageDepth);
    ZelTilesTileControlsPlace(tile);
}

static void TileSetShown(ZelTilesStream *tile, ZelBool shown)
{
    // The flag remembers the last choice, so the per-frame code can skip tiles whose visibility
    // does not change.
    tile->shown = shown ? 1 : 0;
    ZelSceneNodeSetVisible(&tile->image.header, shown);
    ZelTilesTileControlsShow(tile);
}

// Below the visible area, so that a new tile slides in.
static ZelRect StartRect(const ZelTilesScene *scene)
{
    // The middle third of the width at the tile's aspect, with its top edge 100 pixels below the
    // area. An area 1200 wide with 4:3 tiles gives w = 400, h = 300 and the rectangle 400, -400,
    // 800, -100. The product is taken in 64 bits so that it cannot overflow. Leaving tiles slide
    // out to the same place.
    ZelInt32 w = (scene->area.x1 - scene->area.x0) / 3;
    ZelInt32 h = (ZelInt32)((ZelInt64)scene->engine.aspectHeight * w / (ZelInt64)scene->engine.aspectWidth);
    return {w, -h - 100, 2 * w, -100};
}

static void TileSetBorder(ZelTilesStream *tile, ZelUint32 colour)
{
    const ZelUint8 *rgb = tile->scene->palette[colour];
    // A highlighted border is set again in each frame, so an unchanged colour stops here. The tile
    // keeps its own copy of the bytes for this comparison.
    if (memcmp(tile->borderColour, rgb, 3) == 0)
        return;
    memcpy(tile->borderColour, rgb, 3);
    ZelSceneNodeSetBorderColor(&tile->image, rgb);
}

void ZelTilesStreamAddRef(ZelTilesStream *tile)
{
    // Relaxed order is enough because the caller already holds a reference, or the lock of a list
    // that does; the count cannot reach zero meanwhile.
    __atomic_add_fetch(&tile->refs, 1, __ATOMIC_RELAXED);
}

// What the last reference leaves: the participant's reference and the
// tile's nodes. The featured share's successor was chosen when the tile
// left the scene (TileDelete), under the scene's lock.
static void ZelTilesStreamDestruct(ZelTilesStream *tile)
{
    ZelTilesParticipantRelease(tile->participant);
    ZelTilesAnimationDestruct(&tile->position);
    ZelTilesTileControlsDestruct(tile);
    ZelSceneImageDestruct(&tile->image);
}

void ZelTilesStreamRelease(ZelTilesStream *tile)
{
    // Acquire and release order makes the writes of the other holders visible to the thread that
    // destroys the tile.
    if (__atomic_sub_fetch(&tile->refs, 1, __ATOMIC_ACQ_REL) != 0)
        return;
    // The allocator is reached through the scene, so the scene must outlive its tiles' last
    // references.
    ZelAllocator *allocator = tile->scene->allocator;
    ZelTilesStreamDestruct(tile);
    ZelAllocatorDeallocate(allocator, tile, (ZelUint32)sizeof(*tile));
}

// Under the lock. Takes a tile off the screen and out of the scene's lists.
static void TileDelete(ZelTilesScene *scene, ZelTilesStream *tile)
{
    // ZelTilesParticipantCreateStream may enter the same tile more than once, so the loop goes on
    // after a match. The last entry fills the gap, and i stays put to test it too.
    ZelTilesParticipant *participant = tile->participant;
    for (ZelUint32 i = 0; i < participant->tileCount;)
    {
        if (participant->tiles[i] == tile)
            participant->tiles[i] = participant->tiles[--participant->tileCount];
        else
            i++;
    }
    // The layout compares this pointer with live tiles, so it must not keep pointing at one that
    // is about to go.
    if (scene->front == tile)
        scene->front = nullptr;
    ZelTilesTileControlsForget(tile);
    if (scene->featuredShare == tile)
    {
        // The newest docked share takes the main area.
        ZelTilesStream *successor = nullptr;
        // The leaving tile is still on the list here, hence t != tile. The strip index is the one
        // the last strip placement gave, and the highest wins: of docked shares at 0, 1 and 2, the
        // one at 2 is taken.
        for (ZelTilesStream *t = scene->first; t != nullptr; t = t->next)
            if (t != tile && t->kind == 2 && t->state == ZEL_TILESSTREAMSTATE_ACTIVE &&
                t->placed.placement == ZEL_TILES_PLACEMENT_STRIP && t->strip == 1 &&
                (successor == nullptr || t->stripIndex > successor->stripIndex))
                successor = t;
        scene->featuredShare = successor;
        if (successor != nullptr)
        {
            TILES_LOG(ZEL_LOG_LEVEL_WARNING, "dock size is non empty");
            // Docked mode is what marks a share as kept out of the main area, so the successor
            // goes back to AUTO before the layout asked for below.
            successor->pinMode = ZEL_TILES_PIN_AUTO;
            ZelTilesStreamUpdateButtons(successor);
            ZelTilesCycleRequest(&scene->cycle, ZEL_TRUE, ZEL_TRUE);
        }
    }
    ZelSceneGroupRemoveNode(&scene->tilesGroup, &tile->image.header);
    ZelTilesTileControlsRemove(tile, &scene->tilesGroup);
    if (tile->previous != nullptr)
        tile->previous->next = tile->next;
    else
        scene->first = tile->next;
    if (tile->next != nullptr)
        tile->next->previous = tile->previous;
    else
        scene->last = tile->previous;
    tile->previous = tile->next = nullptr;
    scene->tileCount--;
    // Drops the reference of the scene's list, which may destroy the tile. A caller walking the
    // list must have read the next pointer before calling.
    ZelTilesStreamRelease(tile);
}

// ---------------------------------------------------- operations tables --

static void StreamOpSetMirror(ZelTilesStream *tile, ZelBool mirror) { ZelTilesStreamSetMirror(tile, mirror); }
static void StreamOpSetDelayLimits(ZelTilesStream *tile, ZelUint32 minimumLow, ZelUint32 minimumHigh,
                                   ZelUint32 maximumLow, ZelUint32 maximumHigh)
{
    // Each limit arrives as two 32-bit halves. The high half is widened before the shift, since
    // shifting a 32-bit value by 32 is undefined; high 1 and low 0 give 4294967296.
    const ZelTime minimum = (ZelTime)(((ZelUint64)minimumHigh << 32) | minimumLow);
    const ZelTime maximum = (ZelTime)(((ZelUint64)maximumHigh << 32) | maximumLow);
    ZelTilesStreamSetDelayLimits(tile, minimum, maximum);
}
static void StreamOpNothing(ZelTilesStream *) {}
// The initialisers go by position, so their order must match the fields of the table.
static const ZelTilesStreamOperations kStreamOperations = {&ZelTilesStreamRemove, &ZelTilesStreamAddFrame,
                                                           &StreamOpSetMirror, &StreamOpSetDelayLimits,
                                                           &StreamOpNothing};
static const ZelTilesParticipantOperations kParticipantOperations = {
    &ZelTilesParticipantRelease, &ZelTilesParticipantCreateStream, &ZelTilesParticipantSetName};

// -------------------------------------------------------- participants --

ZelTilesParticipant *ZelConferenceSceneCreateParticipant(ZelTilesScene *scene, const char *name,
                                                         ZelUint32 creatorValue)
{
    ZelTilesParticipant *participant =
        (ZelTilesParticipant *)ZelAllocatorAllocate(scene->allocator, (ZelUint32)sizeof(ZelTilesParticipant));
    if (participant == nullptr)
        return nullptr;
    memset(participant, 0, sizeof(*participant));
    // A null name is stored as an empty one, and a long name is cut: 70000 bytes become 65534 plus
    // the terminator, a nameSize of 65535. The size is kept because freeing the name needs it.
    size_t length = name != nullptr ? strlen(name) : 0;
    if (length >= 0xFFFFu)
        length = 0xFFFEu;
    participant->nameSize = (ZelUint32)length + 1;
    participant->name = (char *)ZelAllocatorAllocate(scene->allocator, participant->nameSize);
    if (participant->name == nullptr)
    {
        ZelAllocatorDeallocate(scene->allocator, participant, (ZelUint32)sizeof(*participant));
        return nullptr;
    }
    // With length 0 the name may be null, which memcpy must not be given.
    if (length != 0)
        memcpy(participant->name, name, length);
    participant->name[length] = 0;
    participant->operations = &kParticipantOperations;
    // This reference is the caller's; each tile built for the participant takes one more.
    participant->refs = 1;
    participant->creatorValue = creatorValue;
    participant->scene = scene;
    return participant;
}

void ZelTilesParticipantRelease(ZelTilesParticipant *participant)
{
    // Null is accepted. The tile array holds plain pointers, so freeing it touches no tile; a
    // participant cannot go before its tiles, because each tile keeps a reference to it.
    if (participant == nullptr || __atomic_sub_fetch(&participant->refs, 1, __ATOMIC_ACQ_REL) != 0)
        return;
    ZelAllocator *allocator = participant->scene->allocator;
    if (participant->tiles != nullptr)
        ZelAllocatorDeallocate(allocator, participant->tiles,
                               participant->tileCapacity * (ZelUint32)sizeof(ZelTilesStream *));
    ZelAllocatorDeallocate(allocator, participant->name, participant->nameSize);
    ZelAllocatorDeallocate(allocator, participant, (ZelUint32)sizeof(*participant));
}

// Under the lock; false when the entry cannot be had.
static ZelBool ParticipantAddEntry(ZelTilesParticipant *participant, ZelTilesStream *tile)
{
    // Capacity runs 4, 8, 16 and on. The old array is freed after the copy, so a failed allocation
    // leaves the list as it was.
    if (participant->tileCount == participant->tileCapacity)
    {
        ZelUint32 capacity = participant->tileCapacity == 0 ? 4 : participant->tileCapacity * 2;
        ZelAllocator *allocator = participant->scene->allocator;
        ZelTilesStream **grown =
            (ZelTilesStream **)ZelAllocatorAllocate(allocator, capacity * (ZelUint32)sizeof(ZelTilesStream *));
        if (grown == nullptr)
            return ZEL_FALSE;
        if (participant->tiles != nullptr)
        {
            memcpy(grown, participant->tiles, participant->tileCount * sizeof(ZelTilesStream *));
            ZelAllocatorDeallocate(allocator, participant->tiles,
                                   participant->tileCapacity * (ZelUint32)sizeof(ZelTilesStream *));
        }
        participant->tiles = grown;
        participant->tileCapacity = capacity;
    }
    // The entry takes no reference; TileDelete removes it before the tile can go.
    participant->tiles[participant->tileCount++] = tile;
    return ZEL_TRUE;
}

// Builds a tile with one reference, for the caller, and puts it on no list. A step that fails
// undoes the ones before it and returns null. The participant must stay alive during the call,
// since its reference is taken at the very end.
static ZelTilesStream *ZelTilesStreamConstruct(ZelTilesScene *scene, ZelTilesParticipant *participant, const char *name,
                                               ZelUint32 kind, ZelBool remote, ZelBool dynamic, void *ownerData)
{
    ZelTilesStream *tile = (ZelTilesStream *)ZelAllocatorAllocate(scene->allocator, (ZelUint32)sizeof(*tile));
    if (tile == nullptr)
        return nullptr;
    memset(tile, 0, sizeof(*tile));
    if (ZelSceneImageConstruct(&tile->image, scene->allocator) == nullptr)
    {
        ZelAllocatorDeallocate(scene->allocator, tile, (ZelUint32)sizeof(*tile));
        return nullptr;
    }
    tile->operations = &kStreamOperations;
    tile->scene = scene;
    tile->participant = participant;
    tile->kind = kind;
    tile->remote = remote ? 1 : 0;
    tile->dynamic = dynamic ? 1 : 0;
    tile->ownerData = ownerData;
    tile->refs = 1;
    // The self view is pinned; remote tiles and shares compete by rank.
    tile->pinMode = remote || kind != 0 ? ZEL_TILES_PIN_AUTO : ZEL_TILES_PIN_PIN;
    // A dynamic tile starts as if its slot mode had been sent, so its first slot in the grid sends
    // a slot request but no stream request. Another tile starts as stopped, so its first size is a
    // change and goes out.
    tile->last.mode = dynamic ? ZEL_TILES_REQUEST_SLOT : ZEL_TILES_REQUEST_STOP;
    // Set before TileTarget copies it into current, so the first transition starts from below the
    // area.
    tile->placed.target = StartRect(scene);
    tile->placed.participantName = participant->name;
    tile->placed.streamName = "";
    (void)name;
    // With no earlier cell, the stability swap has nothing to give a new tile back.
    tile->cell = tile->previousCell = ZEL_TILES_NO_CELL;
    tile->imageDepth = 0.0;
    TileTarget(tile);
    ZelSceneNodeSetColor(&tile->image, scene->palette[PALETTE_TILE_WAITING]);
    memcpy(tile->borderColour, scene->palette[ZEL_TILES_PALETTE_BORDER], 3);
    ZelSceneNodeSetBorderColor(&tile->image, tile->borderColour);
    ZelSceneNodeSetBorderEnabled(&tile->image, scene->borders);
    ZelSceneNodeSetBorderWidth(&tile->image, ZEL_TILES_BORDER_WIDTH);
    if (kind == ZEL_TILES_KIND_SHARE)
        ZelSceneImageSetScaleMode(&tile->image, ZEL_SCENE_IMAGE_FIT);
    TileApply(tile);
    // A missing callback counts as not switched off, so without either one the tile takes input;
    // one callback answering true is enough to stop it.
    const ZelBool interactive =
        (scene->owner.interactionOff == nullptr || !scene->owner.interactionOff(scene->owner.context)) &&
        (scene->owner.tileInputOff == nullptr || !scene->owner.tileInputOff(scene->owner.context));
    if (!ZelTilesTileControlsConstruct(tile, interactive))
    {
        ZelSceneImageDestruct(&tile->image);
        ZelAllocatorDeallocate(scene->allocator, tile, (ZelUint32)sizeof(*tile));
        return nullptr;
    }
    // Applied again now that the controls exist, so that they take the tile's rectangle as well.
    TileApply(tile);
    if (ZelTilesAnimationConstruct(&tile->position, ZelEasingGetSCurve(), 4, tile->current, &TileTarget, &TileApply,
                                   tile, scene->allocator) == nullptr)
    {
        ZelTilesTileControlsDestruct(tile);
        ZelSceneImageDestruct(&tile->image);
        ZelAllocatorDeallocate(scene->allocator, tile, (ZelUint32)sizeof(*tile));
        return nullptr;
    }
    tile->participant = participant;
    // Taken last, so that the failure paths above have no participant reference to give back.
    __atomic_add_fetch(&participant->refs, 1, __ATOMIC_RELAXED);
    return tile;
}

// Returns a tile with one reference for the caller, who gives it back through
// ZelTilesStreamRemove. A remote request may get a tile the participant already has, with a
// further reference; otherwise a new tile is built, listed and put into the scene under the lock.
ZelTilesStream *ZelTilesParticipantCreateStream(ZelTilesParticipant *participant, const char *name, ZelUint32 kind,
                                                ZelBool remote, ZelBool dynamic, void *ownerData)
{
    ZelTilesScene *scene = participant->scene;
    ZelMutexLock(&scene->lock);
    if (remote)
    {
        for (ZelUint32 i = 0; i < participant->tileCount; i++)
        {
            ZelTilesStream *tile = participant->tiles[i];
            char local[128] = "";
            if (scene->owner.localUri == nullptr ||
                !scene->owner.localUri(scene->owner.context, local, (ZelUint32)sizeof(local)))
                local[0] = 0;
            local[sizeof(local) - 1] = 0;
            if (tile->state != ZEL_TILESSTREAMSTATE_ACTIVE)
            {
                TILES_LOG(ZEL_LOG_LEVEL_INFO, "Source removing, skip.");
                break;
            }
            TILES_LOG(ZEL_LOG_LEVEL_INFO, "ParticipantUri: %s", tile->uri);
            // Only the same participant (or one whose URI is not known) gets
            // the tile again.
            if (local[0] != 0 && tile->uri[0] != 0 && strcmp(local, tile->uri) != 0)
                break;
            // A reused tile is listed once more for this creation; TileDelete takes out all of its
            // entries.
            if (!ParticipantAddEntry(participant, tile))
                break;
            TILES_LOG(ZEL_LOG_LEVEL_WARNING,
                      "ZelTilesParticipantCreateStream: stream already exists, not creating new stream");
            ZelTilesStreamAddRef(tile);
            ZelMutexUnlock(&scene->lock);
            return tile;
        }
    }
    ZelTilesStream *tile = ZelTilesStreamConstruct(scene, participant, name, kind, remote, dynamic, ownerData);
    if (tile == nullptr)
    {
        ZelMutexUnlock(&scene->lock);
        return nullptr;
    }
    if (!ParticipantAddEntry(participant, tile))
    {
        // The tile is not on the scene's list yet, so its construction reference is the only one
        // and the release destroys it.
        ZelMutexUnlock(&scene->lock);
        ZelTilesStreamRelease(tile);
        return nullptr;
    }
    ZelTilesStreamAddRef(tile);  // the scene's list
    tile->previous = scene->last;
    if (scene->last != nullptr)
        scene->last->next = tile;
    else
        scene->first = tile;
    scene->last = tile;
    scene->tileCount++;
    TILES_LOG(ZEL_LOG_LEVEL_WARNING, "ZelTilesParticipantCreateStream: Stream Count %d", (int)scene->tileCount);
    if (kind == 2)
    {
        // One share is featured in the main area; the others are docked in
        // the share strip, which opens when a second share arrives.
        ZelTilesStream *featured = scene->featuredShare;
        // Docked unless a case below lifts it. With a featured share that is not pinned, the new
        // one takes its place and the old one is docked; a pinned one stays and the new share
        // remains docked. With no featured share, the new one is featured only if the last layout
        // left the share strip empty.
        tile->pinMode = ZEL_TILES_PIN_DOCKED;
        if (featured != nullptr)
        {
            scene->shareOpen = 1;
            ZelTilesControlsStripIcons(scene);
            if (!featured->pinned)
            {
                featured->pinMode = ZEL_TILES_PIN_DOCKED;
                tile->pinMode = ZEL_TILES_PIN_AUTO;
                scene->featuredShare = tile;
            }
        }
        else if (scene->shareCount == 0)
        {
            tile->pinMode = ZEL_TILES_PIN_AUTO;
            scene->featuredShare = tile;
        }
    }
    ZelTilesCycleRequest(&scene->cycle, remote ? ZEL_FALSE : ZEL_TRUE, ZEL_FALSE);
    ZelSceneGroupAddNode(&scene->tilesGroup, &tile->image.header);
    ZelTilesTileControlsAdd(tile, &scene->tilesGroup);
    if (tile->pinMode != ZEL_TILES_PIN_AUTO)
    {
        TILES_LOG(ZEL_LOG_LEVEL_DEBUG, "Calling ZelTilesStreamUpdateButtons");
        ZelTilesStreamUpdateButtons(tile);
    }
    ZelMutexUnlock(&scene->lock);
    return tile;
}

// Takes the tile away in two steps. Its state changes first, so that the next layout sends it off
// screen and TileDelete follows when the transition ends; then the removed mark keeps it out of
// later callbacks. The caller's reference is given up, so the caller must not use the tile
// afterwards.
void ZelTilesStreamRemove(ZelTilesStream *tile)
{
    ZelTilesScene *scene = tile->scene;
    ZelMutexLock(&scene->lock);
    if (tile->controls.cameraOn)
    {
        tile->controls.cameraOn = 0;
        scene->controls.stripHidden[0] = scene->controls.stripHidden[1] = 0;
        if (scene->eventCallback != nullptr && scene->ownerData != nullptr)
            scene->eventCallback(scene->ownerData, ZEL_TILES_EVENT_CAMERA, tile->uri, 0);
        // The saved flags can open a strip again but never close one: a strip opened in the
        // meantime stays open.
        if (tile->controls.savedShareOpen)
            scene->shareOpen = 1;
        if (tile->controls.savedVideoOpen)
            scene->videoOpen = 1;
        ZelTilesControlsStripIcons(scene);
    }
    // Only an active tile starts to leave, so a second removal of a reused tile does not restart a
    // departure already under way.
    if (tile->state == ZEL_TILESSTREAMSTATE_ACTIVE)
        tile->state = ZEL_TILESSTREAMSTATE_WAITINGTOREMOVE;
    ZelTilesCycleRequest(&scene->cycle, tile->remote ? ZEL_FALSE : ZEL_TRUE, ZEL_FALSE);
    ZelMutexUnlock(&scene->lock);
    // The scene's lock is free by now. The owner's callback runs under the update lock and may
    // want the scene's lock, so holding both in the opposite order could block the two threads for
    // good. Setting the mark waits for a callback in progress.
    ZelTilesRequestQueueLockUpdate(&scene->requests);
    tile->removed = 1;
    ZelTilesRequestQueueUnlockUpdate(&scene->requests);
    ZelTilesStreamRelease(tile);
}

// ------------------------------------------------------------ requests --

// Under the lock: what every tile of list needs against what it asked for.
static void BuildRequests(ZelTilesScene *scene, ZelTilesStream *const *list, ZelUint32 count, ZelBool release)
{
    // Without a batch nothing is asked for and the last requests stay as they are, so a later
    // layout compares against them again.
    ZelTilesRequestBatch *batch = ZelTilesRequestQueueTakeBatch(&scene->requests);
    if (batch == nullptr)
        return;
    // Rounded to the nearest whole rate. A rising measurement stops up to 7 short because its
    // division rounds down, so 59993 must still count as 60.
    scene->statistics.requested = (ZelUint32)(((ZelUint64)scene->statistics.measured + 500u) / 1000u);
    const ZelUint32 rate = scene->statistics.requested;
    // Counts the tiles that get a dynamic slot and is at the same time the next slot's number, so
    // slots fill from 0 in the order of the list.
    ZelUint32 k = 0;
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelTilesStream *tile = list[i];
        if (tile->state != ZEL_TILESSTREAMSTATE_ACTIVE)
            continue;
        ZelTilesRequest wanted = tile->last;
        const ZelRect &r = tile->placed.target;
        ZelBool stripOpen = tile->kind == ZEL_TILES_KIND_SHARE ? scene->shareOpen : scene->videoOpen;
        if (tile->placed.placement == ZEL_TILES_PLACEMENT_GRID)
        {
            tile->requested = 1;
            tile->firstFramePending = 0;
            ZelUint32 w = (ZelUint32)(r.x1 - r.x0), h = (ZelUint32)(r.y1 - r.y0);
            // With two dynamic slots and three dynamic grid tiles in AUTO mode, the first two take
            // slots 0 and 1 and the third asks for its size directly. The size of a slot travels
            // in the slot request, so the stream request carries just the mode.
            if (tile->dynamic && tile->pinMode == ZEL_TILES_PIN_AUTO && (ZelInt32)k < scene->dynamicSlots)
            {
                ZelTilesSlotRequest slot;
                if (ZelTilesSlotTableUse(&scene->slots, k, w, h, rate, &slot))
                    ZelTilesRequestBatchAddSlot(batch, &slot);
                k++;
                wanted = {ZEL_TILES_REQUEST_SLOT, 0, 0, 0};
            }
            else
                wanted = {ZEL_TILES_REQUEST_SIZE, w, h, rate};
        }
        else if (tile->placed.placement == ZEL_TILES_PLACEMENT_STRIP && stripOpen && !tile->stripClipped &&
                 (!tile->hasFrame || tile->stripRefresh))
        {
            // A strip tile needs one still picture, so it asks for the smallest size and rate.
            // ZelTilesStreamAddFrame counts the frames that follow and ends the request. Tiles
            // that have a picture and were not clipped since do not ask again.
            wanted = {ZEL_TILES_REQUEST_SIZE, 1, 1, 1};
            tile->requested = 1;
            tile->firstFramePending = 1;
            tile->framesSinceFirstRequest = 0;
            tile->stripRefresh = 0;
        }
        else if (tile->requested && !tile->firstFramePending)
        {
            // Reached by a tile that asked for pictures earlier and no longer needs them, such as
            // one that left the grid. A still picture being waited for is not cut short here.
            wanted = {ZelTilesFallbackMode(tile->dynamic, tile->pinMode, scene->dynamicSlots), 0, 0, 0};
            tile->requested = 0;
        }
        else
            continue;
        ZelTilesRequestBatchOffer(&scene->requests, batch, tile, &tile->last, &wanted);
    }
    if (release)
    {
        ZelTilesSlotRequest released[ZEL_TILES_MAX_SLOTS];
        // After a full layout k is the number of slots in use, so the ones from k upwards are
        // given back: if four were used and k is 2, slots 2 and 3 go. A strip's list has no grid
        // tiles and leaves k at 0, so releasing there would give up every slot.
        ZelUint32 n = ZelTilesSlotTableRelease(&scene->slots, k, released);
        for (ZelUint32 i = 0; i < n; i++)
            ZelTilesRequestBatchAddSlot(batch, &released[i]);
    }
    ZelTilesRequestQueueSubmit(&scene->requests, batch);
}

// -------------------------------------------------------------- layout --

// immediate: a clipped tile's picture goes now (scrolling), not at the end
// of the transition.
static void PlaceStrip(ZelTilesScene *scene, ZelTilesStripScroll *scroll, const ZelRect *rect,
                       ZelTilesPlacedTile *const *tiles, ZelUint32 count, ZelBool open, ZelBool immediate)
{
    // Strip and index are set before the early return below, because RelayoutStrip rebuilds the
    // order of the row from them.
    for (ZelUint32 i = 0; i < count; i++)
    {
        TileOf(tiles[i])->strip = scroll == &scene->shareScroll ? 1 : 0;
        TileOf(tiles[i])->stripIndex = i;
    }
    ZelInt32 a = ZelTilesStripSetLimits(scroll, rect, scene->engine.aspectWidth, scene->engine.aspectHeight, count);
    ZelTilesControlsPlaceArrows(scene, scroll == &scene->shareScroll ? 1 : 0, rect, count != 0 && a != 0);
    if (a == 0)
        return;
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelTilesStream *tile = TileOf(tiles[i]);
        ZelBool visible, clipped;
        // Tiles stand side by side from the scroll position: at position 100 with a tile width of
        // 160, tile 2 belongs at 420.
        ZelInt32 x = ZelTilesStripPlace(rect, a, scroll->position + (ZelInt32)i * a, &visible, &clipped);
        tile->placed.placement = ZEL_TILES_PLACEMENT_STRIP;
        tile->placed.target = {x, rect->y0, x + a, rect->y1};
        // A tile of a closed strip may lie within the strip's rectangle, but that rectangle is
        // below the visible area, so it does not count as visible.
        tile->stripVisible = visible && open;
        tile->stripClipped = clipped;
        // A clipped tile lies far outside the strip, so its picture is dropped and the refresh
        // mark makes BuildRequests ask for a new one once it is near again. The selected tile is
        // spared because it is shown large elsewhere.
        if (clipped && tile != scene->controls.selected)
        {
            tile->stripRefresh = 1;
            if (immediate)
            {
                ZelSceneImageRefreshFrame(&tile->image);
                tile->hasFrame = 0;
            }
            else
                tile->refreshAtEnd = 1;
        }
    }
}

// The layout, once at the start of each transition, under the lock.
static void ZelTilesDoLayout(void *context)
{
    ZelTilesScene *scene = (ZelTilesScene *)context;
    ZelAllocator *allocator = scene->allocator;
    ZelUint32 n = scene->tileCount;
    if (n == 0)
        return;
    // One block serves as four arrays of n pointers. With n = 3, grid starts at 3, video at 6 and
    // share at 9. n counts leaving tiles too, so each array has room for all active ones.
    ZelUint32 bytes = 4 * n * (ZelUint32)sizeof(void *);
    ZelTilesPlacedTile **work = (ZelTilesPlacedTile **)ZelAllocatorAllocate(allocator, bytes);
    if (work == nullptr)
        return;
    ZelTilesPlacedTile **grid = work + n, **video = work + 2 * n, **share = work + 3 * n;
    ZelUint32 m = 0;
    // Leaving tiles get negative depths, behind the others, which start at 0. The first has its
    // picture at -1.0625 and its label at -1, the next at -1.1875 and -1.125, so that no two share
    // a depth.
    double leaving = -1.0;
    for (ZelTilesStream *tile = scene->first; tile != nullptr; tile = tile->next)
    {
        // Saved before the cell is overwritten; the stability swap needs both.
        tile->previousCell = tile->cell;
        if (tile->state == ZEL_TILESSTREAMSTATE_ACTIVE)
        {
            // The key is a copy, so the sort compares fixed values taken under the lock.
            tile->placed.rank = {tile->pinned, tile->pinMode, tile->remote, tile->kind,
                                 tile->participant->order.generation, tile->participant->order.index};
            tile->placed.placement = ZEL_TILES_PLACEMENT_NONE;
            work[m++] = &tile->placed;
        }
        else if (tile->state == ZEL_TILESSTREAMSTATE_WAITINGTOREMOVE)
        {
            // The state moves on here, so that a further layout leaves the tile alone and the end
            // of the transition deletes it.
            tile->state = ZEL_TILESSTREAMSTATE_REMOVING;
            tile->placed.placement = ZEL_TILES_PLACEMENT_LEAVING;
            tile->cell = ZEL_TILES_NO_CELL;
            tile->placed.target = StartRect(scene);
            if (tile != scene->front)
            {
                tile->imageDepth = leaving - 0.0625;
                tile->controls.labelDepth = leaving;
                leaving -= 0.125;
            }
        }
    }
    // The split below fills the grid from the front of this list, so the tiles must be in rank
    // order first.
    ZelTilesQuickSort((void **)work, m, &ZelTilesPlacedHigherRank, nullptr);
    ZelUint32 gridCount = 0, videoCount = 0, shareCount = 0;
    ZelTilesSplitTiles(work, m, scene->maxGrid, grid, &gridCount, video, &videoCount, share, &shareCount);
    // The list is rewritten as grid, video strip, share strip. Cells and depths below go by this
    // order, and BuildRequests meets the grid tiles first when it hands out slots.
    for (ZelUint32 i = 0; i < gridCount; i++)
        work[i] = grid[i];
    for (ZelUint32 i = 0; i < videoCount; i++)
        work[gridCount + i] = video[i];
    for (ZelUint32 i = 0; i < shareCount; i++)
        work[gridCount + videoCount + i] = share[i];
    scene->videoCount = videoCount;
    scene->shareCount = shareCount;
    ZelRect gridArea;
    ZelTilesSplitArea(&scene->area, scene->videoOpen && videoCount != 0, scene->shareOpen && shareCount != 0,
                      &gridArea, &scene->videoRect, &scene->shareRect);
    // Depths are spread below 8 whatever the count: the last label ends at 8 - c, under the 9.3 of
    // a tile in front. With m = 4, c is 1, pictures lie at 0, 2, 4, 6 and labels at 1, 3, 5, 7.
    // With no active tile the loop does not run and c is not used.
    double c = 4.0 / m, d = 0.0;
    for (ZelUint32 i = 0; i < m; i++)
    {
        ZelTilesStream *tile = TileOf(work[i]);
        tile->cell = i;
        // The tile in front keeps its depth until it has given up that role, so it does not drop
        // behind others in the middle of a move.
        if (tile != scene->front)
        {
            tile->imageDepth = d;
            tile->controls.labelDepth = d + c;
            d += 2 * c;
        }
    }
    ZelBool frontSet = ZEL_FALSE;
    if (gridCount != 0)
    {
        ZelInt32 small = ZelTilesPlaceGrid(&scene->engine, grid, gridCount, scene->emphasized, &gridArea);
        // A result of 0 or more is the index of the small picture drawn in front. A selected tile
        // claims the front for itself further down, so the small picture yields to it.
        if (small >= 0 && scene->controls.selected == nullptr)
        {
            ZelTilesStream *picture = TileOf(grid[small]);
            // One tile is in front at a time. If another one still holds the place, it is let go
            // now and a chained layout is asked for, in which the small picture can take over.
            if (scene->front == nullptr || scene->front == picture)
            {
                picture->imageDepth = 9.3;
                picture->controls.labelDepth = 9.4;
                scene->front = picture;
                frontSet = ZEL_TRUE;
            }
            else
            {
                ZelTilesCycleRequestChained(&scene->cycle);
                scene->front = nullptr;
            }
        }
    }
    ZelTilesControlsStripLaidOut(scene, 0, videoCount);
    PlaceStrip(scene, &scene->videoScroll, &scene->videoRect, video, videoCount, scene->videoOpen, ZEL_FALSE);
    ZelTilesControlsStripLaidOut(scene, 1, shareCount);
    PlaceStrip(scene, &scene->shareScroll, &scene->shareRect, share, shareCount, scene->shareOpen, ZEL_FALSE);
    // The report is updated first in the condition, so it keeps up even when nobody listens. The
    // callback runs with the scene's lock held.
    if (ZelTilesStripReportUpdate(&scene->report, shareCount, scene->shareOpen, videoCount, scene->videoOpen) &&
        scene->eventCallback != nullptr && scene->ownerData != nullptr)
        scene->eventCallback(scene->ownerData, ZEL_TILES_EVENT_STRIPS, scene->report.values, 1);
    // Tiles go back to the cells they held when the areas are close.
    ZelTilesCellSlot slots[ZEL_TILES_MAX_GRID];
    for (ZelUint32 i = 0; i < gridCount && i < ZEL_TILES_MAX_GRID; i++)
        slots[i] = {i, TileOf(grid[i])->previousCell, i, grid[i]->target};
    // Skipped when this layout put a small picture in front: its depth was chosen to go with its
    // rectangle, and a swap could hand that rectangle to another tile.
    if (!frontSet && gridCount <= ZEL_TILES_MAX_GRID)
    {
        ZelTilesStabilitySwap(slots, gridCount);
        for (ZelUint32 i = 0; i < gridCount; i++)
        {
            TileOf(grid[i])->cell = slots[i].cell;
            grid[i]->target = slots[i].target;
        }
    }
    // The selected tile covers the whole area, strips included, just inset.
    ZelTilesStream *selected = scene->controls.selected;
    // A selected tile that is alone in the grid already has the grid area, so it keeps its normal
    // place.
    if (selected != nullptr && selected->state == ZEL_TILESSTREAMSTATE_ACTIVE &&
        !(gridCount == 1 && TileOf(grid[0]) == selected && selected->cell == 0))
    {
        // The same handover as for the small picture: the old front tile is released first and a
        // chained layout brings the selected one forward.
        if (scene->front != nullptr && scene->front != selected)
        {
            ZelTilesCycleRequestChained(&scene->cycle);
            scene->front = nullptr;
        }
        else
        {
            const ZelInt32 w = (ZelInt32)scene->layoutWidth, h = (ZelInt32)scene->layoutHeight;
            // A tenth of the shorter side, at most 20: a 1280 x 720 layout gives 72 and so 20, a
            // 160 x 120 one gives 12.
            ZelInt32 v = (w < h ? w : h) / 10;
            if (v > 20)
                v = 20;
            selected->placed.target = {scene->area.x0 + v, scene->area.y0 + v, scene->area.x1 - v,
                                       scene->area.y1 - v};
            selected->imageDepth = 9.3;
            selected->controls.labelDepth = 9.4;
            scene->front = selected;
            frontSet = ZEL_TRUE;
        }
    }
    // Nobody claimed the front in this layout, so the former holder gets an ordinary depth in the
    // next one.
    if (!frontSet)
        scene->front = nullptr;
    // Comes last, because the swap and the selection may still change the targets, and the sizes
    // asked for are taken from them.
    BuildRequests(scene, (ZelTilesStream *const *)work, m, ZEL_TRUE);
    ZelAllocatorDeallocate(allocator, work, bytes);
}

// A scrolling strip laid out again: its tiles move with it and are asked for
// at their new sizes, without giving up slots.
static void RelayoutStrip(ZelTilesScene *scene, ZelUint8 strip)
{
    ZelUint32 count = strip != 0 ? scene->shareCount : scene->videoCount;
    if (count == 0)
        return;
    ZelUint32 bytes = count * (ZelUint32)sizeof(void *);
    ZelTilesPlacedTile **tiles = (ZelTilesPlacedTile **)ZelAllocatorAllocate(scene->allocator, bytes);
    if (tiles == nullptr)
        return;
    // Zeroed because a place may stay empty: a tile on its way out is no longer active and is not
    // entered.
    memset(tiles, 0, bytes);
    for (ZelTilesStream *tile = scene->first; tile != nullptr; tile = tile->next)
        if (tile->state == ZEL_TILESSTREAMSTATE_ACTIVE && tile->placed.placement == ZEL_TILES_PLACEMENT_STRIP &&
            tile->strip == strip && tile->stripIndex < count)
            tiles[tile->stripIndex] = &tile->placed;
    // Closes the gaps in place. If tiles 0 and 2 of three are left, they become 0 and 1, and
    // PlaceStrip numbers them anew.
    ZelUint32 n = 0;
    for (ZelUint32 i = 0; i < count; i++)
        if (tiles[i] != nullptr)
            tiles[n++] = tiles[i];
    if (strip != 0)
        PlaceStrip(scene, &scene->shareScroll, &scene->shareRect, tiles, n, scene->shareOpen, ZEL_TRUE);
    else
        PlaceStrip(scene, &scene->videoScroll, &scene->videoRect, tiles, n, scene->videoOpen, ZEL_TRUE);
    for (ZelUint32 i = 0; i < n; i++)
    {
        ZelTilesStream *tile = TileOf(tiles[i]);
        ZelTilesAnimationRequestJumpWhenIdle(&tile->position, 500);
        // A tile scrolled into view is shown at once. Hiding is left to ZelTilesSceneUpdateFrame,
        // which does it when the tile's animation allows.
        if (tile->stripVisible && !tile->shown)
            TileSetShown(tile, ZEL_TRUE);
    }
    BuildRequests(scene, (ZelTilesStream *const *)tiles, n, ZEL_FALSE);
    ZelAllocatorDeallocate(scene->allocator, tiles, bytes);
}

static void RelayoutVideoStrip(void *context) { RelayoutStrip((ZelTilesScene *)context, 0); }
static void RelayoutShareStrip(void *context) { RelayoutStrip((ZelTilesScene *)context, 1); }

// ------------------------------------------------------------- rotation --

static const double kQuarterTurn = 1.570796326795;

static void RotationTarget(void *user)
{
    ZelTilesScene *scene = (ZelTilesScene *)user;
    ZelTilesRotation *rotation = &scene->rotation;
    // Quarter turns of the camera's up direction for each orientation. 1 is a quarter turn from
    // the x axis, so orientation 0 has up along +y, orientation 1 along -y, 2 along +x and 3 along
    // -x.
    static const ZelInt32 kQuarters[4] = {1, 3, 0, 2};
    ZelInt32 target = kQuarters[scene->orientation & 3u];
    // Takes the shorter way round by adding or removing whole turns. From 3 quarters to
    // orientation 2 the target 0 is 3 away, so it becomes 4 and the picture turns one quarter on
    // instead of three back. The count may therefore leave the range 0 to 3.
    while (target - rotation->quarters > 2)
        target -= 4;
    while (rotation->quarters - target > 2)
        target += 4;
    rotation->values[0] = scene->layoutWidth / 2.0;
    rotation->values[1] = scene->layoutHeight / 2.0;
    if (target != rotation->quarters)
        rotation->quarters = target;
    rotation->values[2] = rotation->quarters * kQuarterTurn;
}

static void RotationApply(void *user)
{
    ZelTilesScene *scene = (ZelTilesScene *)user;
    ZelTilesRotation *rotation = &scene->rotation;
    const double x = rotation->values[0], y = rotation->values[1], angle = rotation->values[2];
    // Eye and centre share x and y, so the camera looks straight along -z and turns about the
    // middle of the layout.
    ZelSceneCameraSetEye(&scene->camera, x, y, 0);
    ZelSceneCameraSetCentre(&scene->camera, x, y, -1);
    // The up direction is set only when the angle differs from the one last applied; a mere change
    // of size moves the camera without touching it.
    if (angle != rotation->appliedAngle)
    {
        rotation->appliedAngle = angle;
        rotation->angleChanged = 1;
        ZelSceneCameraSetUp(&scene->camera, cos(angle), sin(angle), 0);
    }
}

// ------------------------------------------------------ per-frame cycle --

static void ZelTilesSceneUpdateFrame(ZelScene *, ZelUint32 frameCount, void *userData)
{
    ZelTilesScene *scene = (ZelTilesScene *)userData;
    ZelMutexLock(&scene->lock);
    const ZelTime nowNs = ZelTimeGetCurrentMonotonicTime();
    const double nowMs = (double)(nowNs / 1000000);
    // Read before the cycle and the strips move on, so the cycle is told how the strips stood at
    // the end of the previous frame.
    ZelBool stripsAtRest = scene->videoScroll.state == ZEL_TILES_SCROLL_REST &&
                           scene->shareScroll.state == ZEL_TILES_SCROLL_REST;
    ZelTilesAnimationAdvance(&scene->rotation.animation, nowMs);
    // The layout runs inside this call, under the lock taken above. The strips are stepped
    // afterwards, so they scroll with the limits and tile counts it has just set.
    ZelUint32 flags = ZelTilesCycleStep(&scene->cycle, nowMs, stripsAtRest, &ZelTilesDoLayout, scene);
    ZelTilesStripStep(&scene->videoScroll, (ZelInt64)nowNs, &RelayoutVideoStrip, scene);
    ZelTilesStripStep(&scene->shareScroll, (ZelInt64)nowNs, &RelayoutShareStrip, scene);
    // Wakes a thread blocked in ZelConferenceSceneStopWhenSettled.
    if (flags & ZEL_TILES_CYCLE_WAKE_SETTLED)
        ZelSemaphoreRelease(&scene->settle);
    ZelUint32 rendered = 0;
    ZelBool relayout = ZEL_FALSE;
    // Kept from before the step, so that the difference further down is the time since the
    // previous statistics.
    const double lastStatistics = scene->statistics.time;
    const ZelBool statisticsRan =
        ZelTilesStatisticsStep(&scene->statistics, nowMs, frameCount, scene->cycle.start, &rendered, &relayout);
    if (statisticsRan)
    {
        if (relayout)
            ZelTilesCycleRequest(&scene->cycle, ZEL_FALSE, ZEL_FALSE);
        ZelTilesControlsFrameRate(scene, rendered);
        if (scene->controls.barsShown && scene->controls.titleMode == 2)
            ZelTilesControlsRefreshTimer(scene, nowNs);
    }
    // The loudest participant: first in the latest order.
    ZelTilesStream *next = nullptr;
    for (ZelTilesStream *tile = scene->first; tile != nullptr; tile = next)
    {
        // Read first, because TileDelete unlinks the tile and may free it.
        next = tile->next;
        ZelBool inView = tile->placed.placement == ZEL_TILES_PLACEMENT_GRID || tile->stripVisible ||
                         tile == scene->controls.selected;
        // The advance stands first in the condition, so the animation moves in each frame whatever
        // the other tests say. A tile out of view is hidden only when the advance reports true, so
        // it stays visible on its way out.
        if (ZelTilesAnimationAdvance(&tile->position, nowMs) && !inView && tile->shown)
            TileSetShown(tile, ZEL_FALSE);
        if (flags & ZEL_TILES_CYCLE_STARTED)
        {
            // The cycle has just set new targets, so the tile starts to glide. One that comes into
            // view is shown at the start, so that its arrival can be seen.
            ZelTilesAnimationRequestGlide(&tile->position, scene->cycle.duration);
            if (inView && !tile->shown)
                TileSetShown(tile, ZEL_TRUE);
        }
        else if ((flags & ZEL_TILES_CYCLE_FINISHED) && tile->state == ZEL_TILESSTREAMSTATE_REMOVING)
        {
            TileDelete(scene, tile);
            continue;
        }
        else if ((flags & ZEL_TILES_CYCLE_FINISHED) && tile->refreshAtEnd)
        {
            // The picture of a tile clipped during the transition is dropped at its end. Clearing
            // hasFrame lets BuildRequests ask for a new one.
            ZelSceneImageRefreshFrame(&tile->image);
            tile->hasFrame = 0;
            tile->refreshAtEnd = 0;
        }
        if (statisticsRan)
            ZelTilesTileControlsStatistics(tile, nowMs - lastStatistics);
        ZelSceneNodeSetBorderEnabled(&tile->image, scene->borders);
        const ZelTilesOrderPlace &order = tile->participant->order;
        // Before the first order all places are zero and would match generation 0 at index 0, so
        // without the test for 0 every participant would count as the loudest.
        if (scene->speakerHighlight && scene->orderGeneration != 0 && order.generation == scene->orderGeneration &&
            order.index == 0)
            TileSetBorder(tile, ZelTilesLoudestBorderColour((ZelInt64)((nowNs - order.firstSince) / 1000000)));
    }
    ZelTilesControlsUpdateFrame(scene, nowNs);
    ZelMutexUnlock(&scene->lock);
}

// --------------------------------------------------------------- frames --

void ZelTilesStreamAddFrame(ZelTilesStream *tile, const ZelVideoFrame *frame)
{
    ZelTilesScene *scene = tile->scene;
    // The image gets the frame before the scene's lock is taken; the lock covers the bookkeeping
    // below.
    ZelSceneImageAddFrame(&tile->image, frame);
    ZelMutexLock(&scene->lock);
    tile->framesSinceStatistics++;
    // A height may be negative; its absolute value is used.
    ZelUint32 w = (ZelUint32)frame->width, h = (ZelUint32)(frame->height < 0 ? -frame->height : frame->height);
    if (w != tile->frameWidth || h != tile->frameHeight)
    {
        // Compares the two aspects by cross products in 64 bits, without division. Going from 320
        // x 240 to 640 x 480 gives 153600 on both sides and needs no layout; from 640 x 480 to
        // 1280 x 720 gives 460800 against 614400 and does.
        if (tile == scene->controls.selected &&
            (ZelUint64)tile->frameWidth * h != (ZelUint64)tile->frameHeight * w)
            ZelTilesCycleRequest(&scene->cycle, ZEL_TRUE, ZEL_FALSE);
        tile->frameWidth = w;
        tile->frameHeight = h;
        ZelTilesTileControlsSetResolution(tile, w, h);
    }
    // While a still picture is awaited, each frame is counted, and when the count or the
    // producer's mark says so the tile goes back to its slot or stops.
    if (tile->firstFramePending && ZelTilesStillPictureFrame(&tile->framesSinceFirstRequest, frame->flag))
    {
        ZelTilesRequest fallback = {ZelTilesFallbackMode(tile->dynamic, tile->pinMode, scene->dynamicSlots), 0, 0,
                                    0};
        if (fallback.mode != tile->last.mode)
        {
            ZelTilesRequestBatch *batch = ZelTilesRequestQueueTakeBatch(&scene->requests);
            if (batch != nullptr)
            {
                // A successful offer replaces the whole last request, sizes included. The old size
                // and rate are put back and only the new mode stays; a later sized request still
                // goes out, because a different mode alone counts as a change.
                ZelTilesRequest kept = tile->last;
                if (ZelTilesRequestBatchOffer(&scene->requests, batch, tile, &tile->last, &fallback))
                {
                    tile->last.width = kept.width;
                    tile->last.height = kept.height;
                    tile->last.frameRate = kept.frameRate;
                }
                ZelTilesRequestQueueSubmit(&scene->requests, batch);
            }
        }
        // The request is over, so the next BuildRequests does not send the fallback again.
        tile->requested = 0;
        tile->firstFramePending = 0;
    }
    if (!tile->hasFrame)
    {
        // The first picture ends the waiting colour given at construction.
        ZelSceneNodeSetColor(&tile->image, scene->palette[PALETTE_TILE]);
        tile->hasFrame = 1;
    }
    ZelMutexUnlock(&scene->lock);
}

// ---------------------------------------------------------------- scene --

// ----------------------------------------------------- operations table --

static ZelTilesScene *SceneOf(ZelConferenceScene *conference) { return (ZelTilesScene *)conference; }
// These adapters cast the interface pointer back to the scene, which holds only while conference
// is the first member of ZelTilesScene.
static ZelBool OpStart(ZelConferenceScene *s) { return ZelConferenceSceneStart(SceneOf(s)); }
static void OpStop(ZelConferenceScene *s) { ZelConferenceSceneStop(SceneOf(s)); }
static void OpStopWhenSettled(ZelConferenceScene *s) { ZelConferenceSceneStopWhenSettled(SceneOf(s)); }
static void OpRenderNow(ZelConferenceScene *s) { ZelConferenceSceneRenderNow(SceneOf(s)); }
static void OpSetSize(ZelConferenceScene *s, ZelUint32 width, ZelUint32 height, ZelBool relayout)
{
    ZelConferenceSceneSetSize(SceneOf(s), width, height, relayout);
}
static void OpNotifyWindow(ZelConferenceScene *s) { ZelConferenceSceneNotifyWindow(SceneOf(s)); }
static void OpResetGraphics(ZelConferenceScene *s) { ZelConferenceSceneResetGraphics(SceneOf(s)); }
static void OpSetOrientation(ZelConferenceScene *s, ZelUint32 o) { ZelConferenceSceneSetOrientation(SceneOf(s), o); }
static void OpNothing(ZelConferenceScene *) {}
static ZelTilesParticipant *OpCreateParticipant(ZelConferenceScene *s, const char *name, ZelUint32 creatorValue)
{
    return ZelConferenceSceneCreateParticipant(SceneOf(s), name, creatorValue);
}
static void OpSetParticipantOrder(ZelConferenceScene *s, ZelTilesParticipant *const *participants, ZelUint32 count)
{
    ZelConferenceSceneSetParticipantOrder(SceneOf(s), participants, count);
}
static void OpSetEmphasizedCount(ZelConferenceScene *s, ZelInt32 c) { ZelConferenceSceneSetEmphasizedCount(SceneOf(s), c); }
static void OpSetDynamicSlotCount(ZelConferenceScene *s, ZelInt32 c)
{
    ZelConferenceSceneSetDynamicSlotCount(SceneOf(s), c);
}

static void OpMouseEvent(ZelConferenceScene *s, const void *event)
{
    ZelConferenceSceneMouseEvent(SceneOf(s), (const ZelWindowMouseEvent *)event);
}
static void OpTouchEvent(ZelConferenceScene *s, const void *event)
{
    ZelConferenceSceneTouchEvent(SceneOf(s), (const ZelTilesTouchEvent *)event);
}
static void OpSetTitle(ZelConferenceScene *s, const char *text) { ZelConferenceSceneSetTitle(SceneOf(s), text); }
static void OpSetTitleMode(ZelConferenceScene *s, ZelUint32 mode) { ZelConferenceSceneSetTitleMode(SceneOf(s), mode); }
static void *OpCreateButton(ZelConferenceScene *s, void (*click)(void *userValue), void *userValue)
{
    return ZelConferenceSceneCreateButton(SceneOf(s), click, userValue);
}

// Filled by position, so the order must follow the fields of the table. Two of its entries do
// nothing for this scene.
static const ZelConferenceSceneOperations kOperations = {
    &OpStart,       &OpStop,           &OpStopWhenSettled,  &OpRenderNow,          &OpSetSize,
    &OpNotifyWindow, &OpResetGraphics, &OpSetOrientation,   &OpNothing,            &OpMouseEvent,
    &OpTouchEvent,  &OpSetTitle,       &OpSetTitleMode,     &OpCreateParticipant,  &OpSetParticipantOrder,
    &OpSetEmphasizedCount, &OpSetDynamicSlotCount, &OpCreateButton, &OpNothing};

// The layout follows the window, turned a quarter in orientations 2 and 3.
static void SceneSetLayoutSize(ZelTilesScene *scene)
{
    // Orientations 2 and 3 turn the picture sideways, so a 1280 x 720 window is laid out as 720 x
    // 1280.
    ZelBool across = scene->orientation >= 2;
    scene->layoutWidth = across ? scene->height : scene->width;
    scene->layoutHeight = across ? scene->width : scene->height;
    scene->area = {0, 0, (ZelInt32)scene->layoutWidth, (ZelInt32)scene->layoutHeight};
}

static void SceneSetView(ZelTilesScene *scene)
{
    ZelSceneSetSize(&scene->render, scene->width, scene->height);
    // The view keeps the window's size even when the layout is turned, since the camera does the
    // turning. The range from -10 to 10 has to contain the depths the layout hands out, up to 9.4.
    ZelSceneSetOrthographic(&scene->render, scene->width, scene->height, -10, 10, ZEL_TRUE);
    SceneSetLayoutSize(scene);
}

// Builds the parts in order of dependence. A step that fails jumps to the label that undoes the
// steps before it, so a new step needs its own label at the matching place. The request thread
// runs when this returns; rendering waits for ZelConferenceSceneStart.
ZelTilesScene *ZelTilesSceneConstruct(ZelTilesScene *scene, void **window, ZelUint32 width, ZelUint32 height,
                                      const ZelUint8 *palette, const ZelAppRenderer2dLayoutOptions *options,
                                      const ZelTilesOwner *owner, ZelTilesSetStreamParameters setStreamParameters,
                                      void *ownerData, ZelBool participantNames, ZelAllocator *allocator)
{
    // Several later tests rest on these zeros: order generation 0 means that no order was given
    // yet, and the empty tile list has null ends.
    memset(scene, 0, sizeof(*scene));
    if (allocator == nullptr || width == 0 || height == 0)
        return nullptr;
    scene->allocator = allocator;
    if (owner != nullptr)
        scene->owner = *owner;
    scene->ownerData = ownerData;
    // A palette passed in must hold all ZEL_TILES_PALETTE_SIZE colours, because the full size is
    // copied.
    memcpy(scene->palette, palette != nullptr ? palette : &kDefaultPalette[0][0], sizeof(scene->palette));
    if (ZelMutexConstruct(&scene->lock) == nullptr)
        return nullptr;
    if (ZelSceneConstruct(&scene->render, window, width, height, nullptr, scene, allocator) == nullptr)
        goto failRender;
    {
        // The block ends the scope of these two variables before the labels. C++ does not allow a
        // goto to jump past an initialised variable that is still in scope at its label.
        const ZelAppRenderer2dLayoutOptions defaults = {4, 3, 25, 0, 0, 0, 1};
        const ZelAppRenderer2dLayoutOptions *o = options != nullptr ? options : &defaults;
        ZelTilesLayoutEngineConstruct(&scene->engine, o->tileAspectWidth, o->tileAspectHeight, o->squeezePercent,
                                      o->stretchPercent, o->sameSizeGroups, o->orientationCheck, o->preferGapFree,
                                      allocator);
    }
    scene->conference.operations = &kOperations;
    scene->width = width;
    scene->height = height;
    scene->emphasized = -1;
    scene->maxGrid = ZEL_TILES_MAX_GRID;
    scene->borders = 1;
    // Thousandths of a frame per second, so it agrees with the rate of 60 in the next line until
    // the first measurement.
    scene->statistics.measured = 60000;
    scene->statistics.requested = 60;
    memcpy(scene->render.background, scene->palette[PALETTE_BACKGROUND], 3);
    // Tiles overlap by the depths the layout gives them, so the depth test must be on.
    scene->render.depthTest = 1;
    if (ZelSceneGroupConstruct(&scene->topGroup, allocator) == nullptr)
        goto failTopGroup;
    if (ZelSceneGroupConstruct(&scene->tilesGroup, allocator) == nullptr)
        goto failGroup;
    if (ZelSceneGroupConstruct(&scene->overlayGroup, allocator) == nullptr)
        goto failOverlay;
    if (ZelSceneCameraConstruct(&scene->camera, width / 2.0, height / 2.0, 0, width / 2.0, height / 2.0, -1, 0, 1,
                                0, allocator) == nullptr)
        goto failCamera;
    SceneSetView(scene);
    ZelSceneNodeSetTransform(&scene->topGroup.header, &scene->camera);
    // One quarter turn is upright, the same as the up vector 0, 1, 0 given to the camera. With the
    // applied angle set to match, the first frame causes no turn.
    scene->rotation.quarters = 1;
    scene->rotation.values[0] = scene->layoutWidth / 2.0;
    scene->rotation.values[1] = scene->layoutHeight / 2.0;
    scene->rotation.values[2] = kQuarterTurn;
    scene->rotation.appliedAngle = kQuarterTurn;
    if (ZelTilesAnimationConstruct(&scene->rotation.animation, ZelEasingGetSCurve(), 3, scene->rotation.values,
                                   &RotationTarget, &RotationApply, scene, allocator) == nullptr)
        goto failRotation;
    if (ZelSemaphoreConstruct(&scene->settle, 0) == nullptr)
        goto failSettle;
    if (ZelTilesRequestQueueConstruct(&scene->requests, scene, &kTileOps, setStreamParameters, ownerData,
                                      allocator) == nullptr)
        goto failQueue;
    if (!ZelSceneGroupAddNode(&scene->topGroup, &scene->tilesGroup.header))
        goto failAdd;
    if (!ZelSceneGroupAddNode(&scene->topGroup, &scene->overlayGroup.header))
        goto failAddOverlay;
    if (!ZelTilesControlsConstruct(scene, &scene->topGroup, participantNames))
        goto failControls;
    if (!ZelSceneGroupAddNode(&scene->render.root, &scene->topGroup.header))
        goto failAddTop;
    // Set once the rest is in place, since the hook uses the cycle, the controls and the request
    // queue.
    scene->render.preRender = &ZelTilesSceneUpdateFrame;
    return scene;
// The labels run in the reverse order of construction, and each falls through to the next.
failAddTop:
    ZelTilesControlsDestruct(scene, &scene->topGroup);
failControls:
    ZelSceneGroupRemoveNode(&scene->topGroup, &scene->overlayGroup.header);
failAddOverlay:
    ZelSceneGroupRemoveNode(&scene->topGroup, &scene->tilesGroup.header);
failAdd:
    ZelTilesRequestQueueDestruct(&scene->requests);
failQueue:
    ZelSemaphoreDestruct(&scene->settle);
failSettle:
    ZelTilesAnimationDestruct(&scene->rotation.animation);
failRotation:
    ZelSceneNodeSetTransform(&scene->topGroup.header, nullptr);
    ZelSceneCameraDestruct(&scene->camera);
failCamera:
    ZelSceneGroupDestruct(&scene->overlayGroup);
failOverlay:
    ZelSceneGroupDestruct(&scene->tilesGroup);
failGroup:
    ZelSceneGroupDestruct(&scene->topGroup);
failTopGroup:
    ZelTilesLayoutEngineDestruct(&scene->engine);
    ZelSceneDestruct(&scene->render);
failRender:
    ZelMutexDestruct(&scene->lock);
    return nullptr;
}

// Tiles and participants still held outside must be released before this call, because their
// release finds the allocator through the scene.
void ZelTilesSceneDestruct(ZelTilesScene *scene)
{
    // Rendering stops first, so the per-frame hook no longer runs while the parts it uses are
    // taken down.
    ZelSceneStop(&scene->render);
    scene->render.preRender = nullptr;
    ZelSceneGroupRemoveNode(&scene->render.root, &scene->topGroup.header);
    // Goes before the tiles: joining the thread ends the callbacks, and batches never delivered
    // give back their tile references while the scene is still whole.
    ZelTilesRequestQueueDestruct(&scene->requests);
    // TileDelete moves first on to the next tile, so the loop ends with an empty list. It runs
    // without the lock, since no other thread may be using the scene by now.
    while (scene->first != nullptr)
        TileDelete(scene, scene->first);
    ZelTilesControlsDestruct(scene, &scene->topGroup);
    ZelSceneGroupRemoveNode(&scene->topGroup, &scene->overlayGroup.header);
    ZelSceneGroupRemoveNode(&scene->topGroup, &scene->tilesGroup.header);
    ZelSemaphoreDestruct(&scene->settle);
    ZelTilesAnimationDestruct(&scene->rotation.animation);
    ZelSceneNodeSetTransform(&scene->topGroup.header, nullptr);
    ZelSceneCameraDestruct(&scene->camera);
    ZelSceneGroupDestruct(&scene->overlayGroup);
    ZelSceneGroupDestruct(&scene->tilesGroup);
    ZelSceneGroupDestruct(&scene->topGroup);
    ZelTilesLayoutEngineDestruct(&scene->engine);
    ZelSceneDestruct(&scene->render);
    ZelMutexDestruct(&scene->lock);
}

ZelConferenceScene *ZelTilesSceneGetInterface(ZelTilesScene *scene) { return &scene->conference; }

ZelBool ZelConferenceSceneStart(ZelTilesScene *scene)
{
    return ZelSceneStart(&scene->render);
}

void ZelConferenceSceneStop(ZelTilesScene *scene)
{
    ZelSceneStop(&scene->render);
}

// Blocks the calling thread until the scene has settled, then stops rendering. Since the frame
// hook ends the wait, this must not be called from the thread that runs it.
void ZelConferenceSceneStopWhenSettled(ZelTilesScene *scene)
{
    ZelMutexLock(&scene->lock);
    ZelBool wait = ZelTilesCycleAddSettleWaiters(&scene->cycle);
    // The lock is released before waiting, because the frame hook needs it to get to the point
    // where it raises the semaphore.
    ZelMutexUnlock(&scene->lock);
    if (wait)
        ZelSemaphoreWait(&scene->settle);
    ZelSceneStop(&scene->render);
}

void ZelConferenceSceneRenderNow(ZelTilesScene *scene)
{
    ZelSceneRenderOnce(&scene->render);
}

void ZelConferenceSceneSetSize(ZelTilesScene *scene, ZelUint32 width, ZelUint32 height, ZelBool relayout)
{
    // A size of zero on either side is ignored and the last size stays.
    if (width == 0 || height == 0)
        return;
    ZelMutexLock(&scene->lock);
    scene->width = width;
    scene->height = height;
    SceneSetView(scene);
    // The camera's centre is half the layout's size, so the rotation has to take a new target even
    // though the angle stays the same.
    ZelTilesAnimationRequestJumpWhenIdle(&scene->rotation.animation, 1000);
    ZelTilesControlsLayoutChanged(scene, 1000);
    // Without relayout the area is updated but the tiles keep their targets until some later
    // request brings a layout.
    if (relayout)
        ZelTilesCycleRequest(&scene->cycle, ZEL_TRUE, ZEL_FALSE);
    ZelMutexUnlock(&scene->lock);
}

void ZelConferenceSceneNotifyWindow(ZelTilesScene *scene) { ZelSceneNoOp(&scene->render); }

void ZelConferenceSceneResetGraphics(ZelTilesScene *scene) { ZelSceneResetResources(&scene->render); }

void ZelConferenceSceneSetOrientation(ZelTilesScene *scene, ZelUint32 orientation)
{
    if (orientation > 3)
        return;
    ZelMutexLock(&scene->lock);
    if (orientation != scene->orientation)
    {
        // Stored before the layout size is worked out, because that depends on it, as does the
        // target of the rotation.
        scene->orientation = orientation;
        SceneSetLayoutSize(scene);
        ZelTilesAnimationRequestGlide(&scene->rotation.animation, 1000);
        ZelTilesAnimationRequestGlide(&scene->controls.selfAnimation, 1000);
        ZelTilesAnimationRequestGlide(&scene->controls.top.animation, 500);
        ZelTilesAnimationRequestGlide(&scene->controls.bottom.animation, 500);
        scene->controls.top.dirty = scene->controls.bottom.dirty = 1;
        ZelTilesCycleRequest(&scene->cycle, ZEL_TRUE, ZEL_FALSE);
    }
    ZelMutexUnlock(&scene->lock);
}

void ZelConferenceSceneSetParticipantOrder(ZelTilesScene *scene, ZelTilesParticipant *const *participants,
                                           ZelUint32 count)
{
    // Orders of up to 64 participants need no allocation; a longer one takes its array from the
    // allocator before the lock is held.
    ZelTilesOrderPlace *local[64];
    ZelTilesOrderPlace **places = local;
    const ZelUint64 bytes = (ZelUint64)count * sizeof(ZelTilesOrderPlace *);
    if (count > 64)
    {
        // The limit is checked on the 64-bit size, before it is narrowed for the allocation. On
        // failure nothing has been changed and the previous order stands.
        if (bytes > ZelAllocatorGetMaxSize(scene->allocator) ||
            (places = (ZelTilesOrderPlace **)ZelAllocatorAllocate(scene->allocator, (ZelUint32)bytes)) == nullptr)
        {
            TILES_LOG(ZEL_LOG_LEVEL_ERROR, "ZelConferenceSceneSetParticipantOrder: out of memory");
            return;
        }
    }
    ZelMutexLock(&scene->lock);
    const ZelUint32 n = count;
    // A null participant stays null but keeps its place number, so the ones after it do not move
    // up.
    for (ZelUint32 i = 0; i < n; i++)
        places[i] = participants[i] != nullptr ? &participants[i]->order : nullptr;
    ZelTilesApplyOrder(&scene->orderGeneration, places, n, ZelTimeGetCurrentMonotonicTime());
    if (places != local)
        ZelAllocatorDeallocate(scene->allocator, places, (ZelUint32)bytes);
    for (ZelUint32 i = 0; i < n; i++)
    {
        ZelTilesParticipant *participant = participants[i];
        if (participant == nullptr)
            continue;
        for (ZelUint32 j = 0; j < participant->tileCount; j++)
        {
            ZelTilesStream *tile = participant->tiles[j];
            // The border is steady at first; with the speaker highlight on, the frame hook takes
            // over the colour of the loudest participant's tiles.
            ZelTilesTileControlsSetOrder(tile, i);
            TileSetBorder(tile, i == 0 ? ZEL_TILES_PALETTE_LOUDEST : ZEL_TILES_PALETTE_BORDER);
            // A loudest participant whose video is already in the grid can wait for an ordinary
            // layout; one who is not there makes the cycle urgent.
            if (i == 0 && tile->kind == 0 && tile->placed.placement != ZEL_TILES_PLACEMENT_GRID)
                scene->cycle.urgent = 1;
        }
    }
    ZelTilesCycleRequest(&scene->cycle, ZEL_FALSE, ZEL_FALSE);
    ZelMutexUnlock(&scene->lock);
}

void ZelConferenceSceneSetEmphasizedCount(ZelTilesScene *scene, ZelInt32 count)
{
    ZelMutexLock(&scene->lock);
    // Any negative count is stored as -1, the value the scene starts with.
    scene->emphasized = count < 0 ? -1 : count;
    ZelTilesCycleRequest(&scene->cycle, ZEL_TRUE, ZEL_FALSE);
    ZelMutexUnlock(&scene->lock);
}

void ZelConferenceSceneSetDynamicSlotCount(ZelTilesScene *scene, ZelInt32 count)
{
    ZelMutexLock(&scene->lock);
    // Clamped to 0 to 32, the size of the slot table, because BuildRequests gives out slot numbers
    // up to this count.
    scene->dynamicSlots = count < 0 ? 0 : (count > (ZelInt32)ZEL_TILES_MAX_SLOTS ? ZEL_TILES_MAX_SLOTS : count);
    ZelTilesCycleRequest(&scene->cycle, ZEL_TRUE, ZEL_FALSE);
    ZelMutexUnlock(&scene->lock);
}

void ZelTilesSceneSetEventCallback(ZelTilesScene *scene, ZelTilesEventCallback callback)
{
    ZelMutexLock(&scene->lock);
    // The layout calls the callback under this same lock, so a call it is making has ended before
    // the new one is stored.
    scene->eventCallback = callback;
    ZelMutexUnlock(&scene->lock);
}

void ZelTilesSceneSetMaxTiles(ZelTilesScene *scene, ZelUint32 count)
{
    ZelMutexLock(&scene->lock);
    // At least 1 and at most ZEL_TILES_MAX_GRID, which is the size of the cell array in
    // ZelTilesDoLayout; 0 becomes 1.
    scene->maxGrid = count > ZEL_TILES_MAX_GRID ? ZEL_TILES_MAX_GRID : (count == 0 ? 1 : count);
    ZelTilesCycleRequest(&scene->cycle, ZEL_TRUE, ZEL_FALSE);
    ZelMutexUnlock(&scene->lock);
}

void ZelTilesSceneSetRenderMode(ZelTilesScene *scene, ZelBool renderNow)
{
    ZelMutexLock(&scene->lock);
    scene->renderNow = renderNow ? 1 : 0;
    ZelMutexUnlock(&scene->lock);
}

void ZelTilesSceneSetSpeakerHighlight(ZelTilesScene *scene, ZelBool on)
{
    ZelMutexLock(&scene->lock);
    scene->speakerHighlight = on ? 1 : 0;
    // Off: the loudest participant's tiles keep a steady border.
    for (ZelTilesStream *tile = scene->first; tile != nullptr && !on; tile = tile->next)
    {
        const ZelTilesOrderPlace &order = tile->participant->order;
        // The same test as in the frame hook: some order exists, the participant was in the latest
        // one, and stood first.
        ZelBool loudest =
            scene->orderGeneration != 0 && order.generation == scene->orderGeneration && order.index == 0;
        TileSetBorder(tile, loudest ? ZEL_TILES_PALETTE_LOUDEST : ZEL_TILES_PALETTE_BORDER);
    }
    ZelMutexUnlock(&scene->lock);
}

void ZelTilesSceneSetScale(ZelTilesScene *scene, double scale)
{
    ZelMutexLock(&scene->lock);
    // Zero, a negative value or a NaN fails the comparison and becomes 1.0. The controls are
    // placed again at once, without a layout.
    scene->controls.scale = scale > 0 ? scale : 1.0;
    for (ZelTilesStream *tile = scene->first; tile != nullptr; tile = tile->next)
        ZelTilesTileControlsPlace(tile);
    ZelMutexUnlock(&scene->lock);
}

void ZelTilesSceneToggleVideoStrip(ZelTilesScene *scene)
{
    ZelMutexLock(&scene->lock);
    ZelTilesControlsToggleStrip(scene, 0);
    ZelMutexUnlock(&scene->lock);
}

ZelUint32 ZelTilesSceneGetVideoStripCount(ZelTilesScene *scene)
{
    ZelMutexLock(&scene->lock);
    // The count comes from the last layout, so tiles added or removed since then are not in it
    // yet.
    ZelUint32 count = scene->videoCount;
    ZelMutexUnlock(&scene->lock);
    return count;
}

void ZelTilesSceneToggleShareStrip(ZelTilesScene *scene)
{
    ZelMutexLock(&scene->lock);
    ZelTilesControlsToggleStrip(scene, 1);
    ZelMutexUnlock(&scene->lock);
}

ZelUint32 ZelTilesSceneGetShareStripCount(ZelTilesScene *scene)
{
    ZelMutexLock(&scene->lock);
    ZelUint32 count = scene->shareCount;
    ZelMutexUnlock(&scene->lock);
    return count;
}

ZelBool ZelTilesSceneIsVideoStripShown(ZelTilesScene *scene)
{
    ZelMutexLock(&scene->lock);
    // Tells whether the strip is open, not whether it holds tiles: an open strip without tiles
    // gets no row in the layout.
    ZelBool open = scene->videoOpen;
    ZelMutexUnlock(&scene->lock);
    return open;
}

ZelBool ZelTilesSceneIsShareStripShown(ZelTilesScene *scene)
{
    ZelMutexLock(&scene->lock);
    ZelBool open = scene->shareOpen;
    ZelMutexUnlock(&scene->lock);
    return open;
}

void ZelTilesStreamSetMirror(ZelTilesStream *tile, ZelBool mirror)
{
    if (tile != nullptr)
        ZelSceneImageSetMirror(&tile->image, mirror);
}

void ZelTilesStreamSetScaleMode(ZelTilesStream *tile, ZelInt32 mode)
{
    if (tile != nullptr)
        ZelSceneImageSetScaleMode(&tile->image, mode);
}

void ZelTilesStreamSetDelayLimits(ZelTilesStream *tile, ZelTime minimum, ZelTime maximum)
{
    if (tile != nullptr)
        ZelSceneImageSetBufferDelays(&tile->image, minimum, maximum);
}

// Gives the participant a copy of the name. False, for a null participant or when memory runs out,
// leaves the old name in use.
ZelBool ZelTilesParticipantSetName(ZelTilesParticipant *participant, const char *name)
{
    if (participant == nullptr)
        return ZEL_FALSE;
    ZelTilesScene *scene = participant->scene;
    size_t length = name != nullptr ? strlen(name) : 0;
    if (length >= 0xFFFFu)
        length = 0xFFFEu;
    ZelUint32 size = (ZelUint32)length + 1;
    // The copy is made before the lock is taken, so that only the exchange of pointers and the
    // update of the tiles happen under it.
    char *text = (char *)ZelAllocatorAllocate(scene->allocator, size);
    if (text == nullptr)
        return ZEL_FALSE;
    if (length != 0)
        memcpy(text, name, length);
    text[length] = 0;
    ZelMutexLock(&scene->lock);
    char *old = participant->name;
    ZelUint32 oldSize = participant->nameSize;
    participant->name = text;
    participant->nameSize = size;
    for (ZelUint32 i = 0; i < participant->tileCount; i++)
        if (participant->tiles[i] != nullptr)
        {
            // The tiles point straight at the participant's text, so each one must be moved to the
            // new copy before the old one is freed.
            participant->tiles[i]->placed.participantName = text;
            ZelTilesTileControlsNameChanged(participant->tiles[i]);
        }
    ZelMutexUnlock(&scene->lock);
    // Freed only after the exchange, when neither the participant nor its listed tiles point to it
    // any more.
    ZelAllocatorDeallocate(scene->allocator, old, oldSize);
    return ZEL_TRUE;
}
