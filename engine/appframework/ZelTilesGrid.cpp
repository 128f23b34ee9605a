/*
 * Takes tiles already in rank order, divides them among the grid and the strips, then gives the
 * grid members their rectangles. Both steps depend on that order: the split hands out grid places
 * first come, first served, and the placement pairs the i-th tile with the i-th cell. Strip tiles
 * are only sorted here, not given rectangles. The strip report stands apart and just remembers the
 * last values it was given.
 */
#include "ZelTilesGrid.h"

#include "ZelStr.h"

ZelBool ZelTilesPlacedHigherRank(const void *a, const void *b, void *)
{
    return ZelTilesHigherRank(&static_cast<const ZelTilesPlacedTile *>(a)->rank,
                              &static_cast<const ZelTilesPlacedTile *>(b)->rank);
}

static ZelBool ZelTilesByName(const void *a, const void *b, void *)
{
    const ZelTilesPlacedTile *x = static_cast<const ZelTilesPlacedTile *>(a);
    const ZelTilesPlacedTile *y = static_cast<const ZelTilesPlacedTile *>(b);
    int c = ZelStrCaseCmp(x->participantName ? x->participantName : "", y->participantName ? y->participantName : "");
    if (c == 0)
        c = ZelStrCaseCmp(x->streamName ? x->streamName : "", y->streamName ? y->streamName : "");
    return c < 0 ? ZEL_TRUE : ZEL_FALSE;
}

void ZelTilesSplitTiles(ZelTilesPlacedTile *const *tiles, ZelUint32 count, ZelUint32 maxGrid,
                        ZelTilesPlacedTile **grid, ZelUint32 *gridCount, ZelTilesPlacedTile **video,
                        ZelUint32 *videoCount, ZelTilesPlacedTile **share, ZelUint32 *shareCount)
{
    ZelUint32 pins = 0, autos = 0, docked = 0;
    for (ZelUint32 i = 0; i < count; i++)
    {
        if (tiles[i]->rank.pinMode == ZEL_TILES_PIN_PIN)
            pins++;
        else if (tiles[i]->rank.pinMode == ZEL_TILES_PIN_DOCKED)
            docked++;
        else
            autos++;
    }
    *gridCount = *videoCount = *shareCount = 0;
    // Pins take places first and autos share what is left: with maxGrid 4, 2 pins leave 2 places
    // for autos, while 6 pins fill all 4 and leave none.
    ZelUint32 pinQuota = pins >= maxGrid ? maxGrid : pins;
    ZelUint32 autoQuota = pins >= maxGrid ? 0 : maxGrid - pins;
    // A single docked tile turns this off, so the quotas decide even when everything would fit.
    ZelBool all = docked == 0 && pins + autos <= maxGrid;
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelTilesPlacedTile *tile = tiles[i];
        ZelBool toGrid = all;
        if (!all)
        {
            if (tile->rank.pinMode == ZEL_TILES_PIN_PIN && pinQuota > 0)
            {
                pinQuota--;
                toGrid = ZEL_TRUE;
            }
            else if (tile->rank.pinMode == ZEL_TILES_PIN_AUTO && autoQuota > 0)
            {
                autoQuota--;
                toGrid = ZEL_TRUE;
            }
        }
        if (toGrid)
            grid[(*gridCount)++] = tile;
        else if (tile->rank.kind == ZEL_TILES_KIND_SHARE)
            share[(*shareCount)++] = tile;
        else
            video[(*videoCount)++] = tile;
    }
    ZelTilesQuickSort((void **)video, *videoCount, &ZelTilesByName, nullptr);
    ZelTilesQuickSort((void **)share, *shareCount, &ZelTilesByName, nullptr);
}

ZelInt32 ZelTilesPlaceGrid(const ZelTilesLayoutEngine *engine, ZelTilesPlacedTile *const *grid, ZelUint32 count,
                           ZelInt32 emphasized, const ZelRect *area)
{
    // cells below has room for ZEL_TILES_MAX_GRID entries, so a larger count is refused before any
    // tile is written.
    if (count == 0 || count > ZEL_TILES_MAX_GRID)
        return -1;
    // Ranking must have put the remote tile first; in the other order the pair falls through to
    // the template.
    if (count == 2 && grid[0]->rank.remote && !grid[1]->rank.remote)
    {
        ZelRect remote, self;
        ZelTilesTwoTileKind kind =
            ZelTilesTwoTileArrange(engine->aspectWidth, engine->aspectHeight, area, &remote, &self);
        if (kind != ZEL_TILES_TWO_TILE_NONE)
        {
            grid[0]->target = remote;
            grid[1]->target = self;
            grid[0]->placement = grid[1]->placement = ZEL_TILES_PLACEMENT_GRID;
            return kind == ZEL_TILES_TWO_TILE_PIP_WIDE || kind == ZEL_TILES_TWO_TILE_PIP_TALL ? 1 : -1;
        }
    }
    ZelUint32 featured = 0;
    // Taken as the number of featured tiles, not as the index of one.
    if (emphasized >= 0)
        featured = (ZelUint32)emphasized;
    else
        for (ZelUint32 i = 0; i < count; i++)
            featured += grid[i]->rank.pinned ? 1u : 0u;
    // The sizes are cast to unsigned below, where a width of -10 would turn into a huge one.
    if (area->x1 <= area->x0 || area->y1 <= area->y0)
        return -1;
    ZelRect cells[ZEL_TILES_MAX_GRID];
    if (!ZelTilesLayoutEngineChoose(engine, count, featured, (ZelUint32)(area->x1 - area->x0),
                                    (ZelUint32)(area->y1 - area->y0), cells, nullptr))
        return -1;
    for (ZelUint32 i = 0; i < count; i++)
    {
        // The template's row 0 is at the top of the area.
        const ZelRect &c = cells[i];
        // y grows upward, so cells are measured down from y1: with y1 at 1000, a cell from 0 to
        // 300 lands at 700 to 1000.
        grid[i]->target = {area->x0 + c.x0, area->y1 - c.y1, area->x0 + c.x1, area->y1 - c.y0};
        grid[i]->placement = ZEL_TILES_PLACEMENT_GRID;
    }
    return -1;
}

ZelBool ZelTilesStripReportUpdate(ZelTilesStripReport *report, ZelUint32 shareCount, ZelBool shareOpen,
                                  ZelUint32 videoCount, ZelBool videoOpen)
{
    // Open states are reduced to 0 or 1 so that two different nonzero values don't count as a
    // change.
    const ZelUint32 values[4] = {shareCount, shareOpen ? 1u : 0u, videoCount, videoOpen ? 1u : 0u};
    if (values[0] == report->values[0] && values[1] == report->values[1] &&
        values[2] == report->values[2] && values[3] == report->values[3])
        return ZEL_FALSE;
    for (int i = 0; i < 4; i++)
        report->values[i] = values[i];
    return ZEL_TRUE;
}
