// Which tiles of the tiles scene compete first for the grid, the order of
// the participants by loudness, the loudest participant's blinking border,
// and what each tile asks its owner to receive.
//
// Plain values and functions; the scene calls them under its own lock.
#ifndef ZEL_TILES_RANK_H
#define ZEL_TILES_RANK_H

#include "ZelTypes.h"

// Tile pin modes.
#define ZEL_TILES_PIN_AUTO 0u
#define ZEL_TILES_PIN_PIN 1u
#define ZEL_TILES_PIN_DOCKED 2u

// Tile kind of an application share; every other kind is video.
#define ZEL_TILES_KIND_SHARE 2u

// What decides a tile's rank; the order fields are its participant's.
typedef struct ZelTilesRankKey
{
    ZelUint8 pinned;
    ZelUint32 pinMode;
    ZelUint8 remote;
    ZelUint32 kind;
    ZelUint32 orderGeneration;
    ZelUint32 orderIndex;
} ZelTilesRankKey;

// ZEL_TRUE when a comes before b: pinned first, then pin mode PIN, remote
// before the self view, shares before video, the more recent participant
// order, the lower place in it.
ZelBool ZelTilesHigherRank(const ZelTilesRankKey *a, const ZelTilesRankKey *b);

// Sorts items in place so that no item comes before one ahead of it
// (middle element as pivot; not stable).
typedef ZelBool (*ZelTilesBeforeFunction)(const void *a, const void *b, void *context);
void ZelTilesQuickSort(void **items, ZelUint32 count, ZelTilesBeforeFunction before, void *context);

// A participant's place in the loudness order.
typedef struct ZelTilesOrderPlace
{
    ZelUint32 generation;  // the scene's order generation when last ordered
    ZelUint32 index;       // place in that order, 0 = loudest
    ZelInt64 firstSince;   // ns, when it last became the loudest
} ZelTilesOrderPlace;

// Applies a new order (loudest first) and returns its generation. The
// loudest keeps its first-since time when it was the loudest of the
// previous order too.
ZelUint32 ZelTilesApplyOrder(ZelUint32 *generation, ZelTilesOrderPlace *const *places, ZelUint32 count,
                             ZelInt64 nowNs);

// Palette indices of a tile border.
#define ZEL_TILES_PALETTE_BORDER 8u
#define ZEL_TILES_PALETTE_LOUDEST 9u
#define ZEL_TILES_PALETTE_BLINK 10u

// The blinking border of the loudest participant, ms after it became the
// loudest: three flashes, then steady.
ZelUint32 ZelTilesLoudestBorderColour(ZelInt64 msSinceFirst);

// The render rate measured in thousandths of a frame per second, after a
// pass that rendered framesPerSecond: falls at once by half the step, rises
// slowly.
ZelUint32 ZelTilesMeasureRenderRate(ZelUint32 measured, ZelUint32 framesPerSecond);

// Request modes of a tile.
#define ZEL_TILES_REQUEST_STOP 0u
#define ZEL_TILES_REQUEST_SIZE 1u
#define ZEL_TILES_REQUEST_SLOT 2u

typedef struct ZelTilesRequest
{
    ZelUint32 mode;
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 frameRate;
} ZelTilesRequest;

// ZEL_TRUE when wanted must be sent after last: a new mode, or a sized
// request whose frame rate changed or whose size moved by more than 1 pixel.
ZelBool ZelTilesRequestChanged(const ZelTilesRequest *last, const ZelTilesRequest *wanted);

// The mode a tile falls back to when it stops asking for pictures: its
// dynamic slot when it has one to go back to, else stop.
ZelUint32 ZelTilesFallbackMode(ZelBool dynamic, ZelUint32 pinMode, ZelInt32 dynamicSlotCount);

// Frames a still-picture request waits for at most.
#define ZEL_TILES_STILL_PICTURE_FRAMES 8u

// Counts a frame that arrived while a still picture was asked for; ZEL_TRUE
// when the request falls back now (the 8th frame, or a frame its producer
// did not mark with 1).
ZelBool ZelTilesStillPictureFrame(ZelUint32 *framesSinceRequest, ZelUint32 producerMark);

#define ZEL_TILES_MAX_SLOTS 32u

typedef struct ZelTilesSlotRequest
{
    ZelUint32 slot;
    ZelUint8 enabled;
    ZelUint8 hasSize;
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 frameRate;
} ZelTilesSlotRequest;

// The last size sent for each dynamic slot.
typedef struct ZelTilesSlotTable
{
    ZelUint32 width[ZEL_TILES_MAX_SLOTS];
    ZelUint32 height[ZEL_TILES_MAX_SLOTS];
    ZelUint32 frameRate[ZEL_TILES_MAX_SLOTS];
    ZelUint8 inUse[ZEL_TILES_MAX_SLOTS];
} ZelTilesSlotTable;

// Slot slot shows width x height at frameRate. ZEL_TRUE, with the request in
// *out and the table updated, when that is a change worth sending.
ZelBool ZelTilesSlotTableUse(ZelTilesSlotTable *table, ZelUint32 slot, ZelUint32 width, ZelUint32 height,
                             ZelUint32 frameRate, ZelTilesSlotRequest *out);
// Releases the slots in use from first upwards, up to the first one not in
// use; writes their requests to out (room for ZEL_TILES_MAX_SLOTS) and
// returns how many.
ZelUint32 ZelTilesSlotTableRelease(ZelTilesSlotTable *table, ZelUint32 first, ZelTilesSlotRequest *out);

#endif  // ZEL_TILES_RANK_H
