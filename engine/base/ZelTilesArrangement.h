// ZelTilesArrangement: chooses, for a number of tiles, a number of featured
// (larger) tiles and a window size, the best template of the tile catalogue
// and returns one rectangle per tile.
//
// The tiles scene owns one, built from its layout settings, and calls the
// choice on every layout pass. It holds only its settings (no memory of its
// own) and the choice reads nothing else, so one object may be used from
// any thread as long as it is not destructed meanwhile.
//
// The tiles scene knows the same object as ZelTilesLayoutEngine; the names
// at the end are that view of it.
#ifndef ZEL_TILES_ARRANGEMENT_H
#define ZEL_TILES_ARRANGEMENT_H

#include "ZelAllocator.h"
#include "ZelRect.h"
#include "ZelTilesCatalogue.h"
#include "ZelTypes.h"

typedef struct ZelTilesArrangement
{
    ZelUint32 aspectWidth;
    ZelUint32 aspectHeight;
    ZelUint32 horizontalFactor;  // 100 - horizontal squeeze %, 0 from 100 % up
    ZelUint32 verticalFactor;    // 100 - vertical squeeze %, 0 from 100 % up
    ZelUint8 featuredMatching;   // only templates whose sizes match the featured count
    ZelUint8 orientationRestriction;  // honour the templates' upright and transposed flags
    ZelUint8 preferExact;        // prefer gap-free templates that fill the window
    ZelAllocator *allocator;
} ZelTilesArrangement;

// Stores the settings; returns the arrangement.
ZelTilesArrangement *ZelTilesArrangementConstruct(ZelTilesArrangement *arrangement, ZelUint32 aspectWidth,
                                                  ZelUint32 aspectHeight, ZelUint32 horizontalSqueezePercent,
                                                  ZelUint32 verticalSqueezePercent, ZelUint8 featuredMatching,
                                                  ZelUint8 orientationRestriction, ZelUint8 preferExact,
                                                  ZelAllocator *allocator);
void ZelTilesArrangementDestruct(ZelTilesArrangement *arrangement);

// Writes tileCount rectangles, relative to the window's origin, and when
// groups is not null the size group of each tile (0 for the first, +1 at each
// change of cell size). featuredCount outside 1..tileCount means every tile is
// featured. ZEL_FALSE, with nothing written, for a tile count outside 1 to 32
// or when no template qualifies.
ZelBool ZelTilesArrangementChoose(const ZelTilesArrangement *arrangement, ZelUint32 tileCount,
                                  ZelUint32 featuredCount, ZelUint32 width, ZelUint32 height, ZelRect *rects,
                                  ZelUint32 *groups);

typedef ZelTilesArrangement ZelTilesLayoutEngine;

static inline ZelTilesLayoutEngine *ZelTilesLayoutEngineConstruct(ZelTilesLayoutEngine *engine, ZelUint32 aspectWidth,
                                                                  ZelUint32 aspectHeight, ZelUint32 squeezePercent,
                                                                  ZelUint32 stretchPercent, ZelUint8 sameSizeGroups,
                                                                  ZelUint8 orientationCheck, ZelUint8 preferGapFree,
                                                                  ZelAllocator *allocator)
{
    return ZelTilesArrangementConstruct(engine, aspectWidth, aspectHeight, squeezePercent, stretchPercent,
                                        sameSizeGroups, orientationCheck, preferGapFree, allocator);
}

static inline void ZelTilesLayoutEngineDestruct(ZelTilesLayoutEngine *engine)
{
    ZelTilesArrangementDestruct(engine);
}

static inline ZelBool ZelTilesLayoutEngineChoose(const ZelTilesLayoutEngine *engine, ZelUint32 tileCount,
                                                 ZelUint32 emphasized, ZelUint32 width, ZelUint32 height,
                                                 ZelRect *cellRects, ZelUint32 *sizeGroups)
{
    return ZelTilesArrangementChoose(engine, tileCount, emphasized, width, height, cellRects, sizeGroups);
}

#endif  // ZEL_TILES_ARRANGEMENT_H
