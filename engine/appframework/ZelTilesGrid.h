// The tiles scene's layout pass over its tiles: the split of the ranked
// tiles between the grid and the two strips, the grid's placement (the
// two-tile arrangements first, then the template catalogue's choice), and
// the strip report the owner hears about.
//
// Works on the scene's tile records under the scene lock; no memory.
#ifndef ZEL_TILES_GRID_H
#define ZEL_TILES_GRID_H

#include "ZelRect.h"
#include "ZelTilesArrangement.h"
#include "ZelTilesLayout.h"
#include "ZelTilesRank.h"
#include "ZelTypes.h"

// Tile placements.
#define ZEL_TILES_PLACEMENT_NONE 0u
#define ZEL_TILES_PLACEMENT_GRID 1u
#define ZEL_TILES_PLACEMENT_STRIP 2u
#define ZEL_TILES_PLACEMENT_LEAVING 3u

// Largest number of grid tiles.
#define ZEL_TILES_MAX_GRID 32u

// What the layout pass reads and writes of a tile.
typedef struct ZelTilesPlacedTile
{
    ZelTilesRankKey rank;
    const char *participantName;  // for the strips' order; null reads as ""
    const char *streamName;
    ZelUint32 placement;  // ZEL_TILES_PLACEMENT_*
    ZelRect target;
} ZelTilesPlacedTile;

ZelBool ZelTilesPlacedHigherRank(const void *a, const void *b, void *context);

// Splits tiles (ranked) between the grid, the video strip and the share
// strip, keeping at most maxGrid in the grid (pinned tiles first) and
// docked tiles always in their strip; the strips come out sorted by
// participant name, then stream name, ignoring ASCII case. Each out array
// has room for count tiles.
void ZelTilesSplitTiles(ZelTilesPlacedTile *const *tiles, ZelUint32 count, ZelUint32 maxGrid,
                        ZelTilesPlacedTile **grid, ZelUint32 *gridCount, ZelTilesPlacedTile **video,
                        ZelUint32 *videoCount, ZelTilesPlacedTile **share, ZelUint32 *shareCount);

// Places the grid tiles (ranked) in area: two tiles of a call with its self
// view get their own arrangement, every other grid the engine's template.
// emphasized < 0 counts the pinned grid tiles. Returns the index of the
// small picture drawn in front, or -1. Tiles keep their rectangles when no
// template qualifies.
ZelInt32 ZelTilesPlaceGrid(const ZelTilesLayoutEngine *engine, ZelTilesPlacedTile *const *grid, ZelUint32 count,
                           ZelInt32 emphasized, const ZelRect *area);

// The last strip counts and open states reported to the owner, one record
// per scene; all 0 (no strip tiles, both closed) before the first report.
typedef struct ZelTilesStripReport
{
    ZelUint32 values[4];  // share count, share open, video count, video open
} ZelTilesStripReport;

// ZEL_TRUE (and the values kept) when they differ from the last report.
ZelBool ZelTilesStripReportUpdate(ZelTilesStripReport *report, ZelUint32 shareCount, ZelBool shareOpen,
                                  ZelUint32 videoCount, ZelBool videoOpen);

#endif  // ZEL_TILES_GRID_H
