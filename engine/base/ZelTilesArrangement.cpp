// Every template of the tile count is tried upright and then transposed. In
// the transposed orientation the window, the tile aspect and the two factors
// swap axes, and the result is swapped back at the end, so that the
// template's columns run down the window.
//
// A candidate's area starts as the whole window. When the template's natural
// aspect (columns x tile width : rows x tile height) is further from the
// window's than the factors allow, the area shrinks, centred, to the nearest
// allowed aspect; otherwise the template fills the window and, if it has no
// gaps, counts as exact. Exact candidates beat inexact ones; among equals the
// larger featured tiles win (with a tenth of the weight for the smallest
// tiles), then the larger area; ties keep the earlier template. All
// arithmetic is 32-bit unsigned with truncating division, which is what the
// layouts were tuned with.
#include "ZelTilesArrangement.h"

#include <string.h>

static ZelUint32 ZelTilesFactor(ZelUint32 squeezePercent)
{
    return squeezePercent >= 100 ? 0 : 100 - squeezePercent;
}

ZelTilesArrangement *ZelTilesArrangementConstruct(ZelTilesArrangement *arrangement, ZelUint32 aspectWidth,
                                                  ZelUint32 aspectHeight, ZelUint32 horizontalSqueezePercent,
                                                  ZelUint32 verticalSqueezePercent, ZelUint8 featuredMatching,
                                                  ZelUint8 orientationRestriction, ZelUint8 preferExact,
                                                  ZelAllocator *allocator)
{
    arrangement->aspectWidth = aspectWidth;
    arrangement->aspectHeight = aspectHeight;
    arrangement->horizontalFactor = ZelTilesFactor(horizontalSqueezePercent);
    arrangement->verticalFactor = ZelTilesFactor(verticalSqueezePercent);
    arrangement->featuredMatching = featuredMatching;
    arrangement->orientationRestriction = orientationRestriction;
    arrangement->preferExact = preferExact;
    arrangement->allocator = allocator;
    return arrangement;
}

void ZelTilesArrangementDestruct(ZelTilesArrangement *arrangement)
{
    memset(arrangement, 0, sizeof(*arrangement));
}

// True when the template's sizes split at the last featured cell e: cells 0..e
// one size, cells e+1..n-1 one size, and the two sizes differ.
static ZelBool ZelTilesMatchesFeatured(const ZelTilesCell *cells, ZelUint32 n, ZelUint32 e)
{
    if (e > 0 && cells[0].size != cells[e].size)
        return ZEL_FALSE;
    if (e + 1 < n - 1 && cells[e + 1].size != cells[n - 1].size)
        return ZEL_FALSE;
    if (n != 2 && e + 1 < n && cells[e].size == cells[e + 1].size)
        return ZEL_FALSE;
    return ZEL_TRUE;
}

typedef struct ZelTilesCandidate
{
    const ZelTilesTemplate *tilesTemplate;
    ZelBool transposed;
    ZelBool exact;
    ZelUint32 score;
    ZelUint32 extent;
    ZelRect area;
} ZelTilesCandidate;

ZelBool ZelTilesArrangementChoose(const ZelTilesArrangement *arrangement, ZelUint32 tileCount,
                                  ZelUint32 featuredCount, ZelUint32 width, ZelUint32 height, ZelRect *rects,
                                  ZelUint32 *groups)
{
    ZelUint32 n = tileCount;
    ZelUint32 templateCount = ZelTilesCatalogueGetTemplateCount(n);
    if (templateCount == 0)
        return ZEL_FALSE;
    ZelUint32 e = (featuredCount >= 1 && featuredCount <= n) ? featuredCount - 1 : n - 1;

    ZelTilesCandidate best;
    ZelBool haveBest = ZEL_FALSE;
    memset(&best, 0, sizeof(best));

    for (ZelUint32 index = 0; index < templateCount; index++)
    {
        const ZelTilesTemplate *t = ZelTilesCatalogueGetTemplate(n, index);
        const ZelTilesCell *cells = ZelTilesTemplateGetCells(t);
        if (arrangement->featuredMatching && !ZelTilesMatchesFeatured(cells, n, e))
            continue;
        for (int orientation = 0; orientation < 2; orientation++)
        {
            ZelBool transposed = orientation == 1;
            if (arrangement->orientationRestriction && !(transposed ? t->transposed : t->upright))
                continue;
            ZelUint32 w = transposed ? height : width;
            ZelUint32 h = transposed ? width : height;
            ZelUint32 aspectW = transposed ? arrangement->aspectHeight : arrangement->aspectWidth;
            ZelUint32 aspectH = transposed ? arrangement->aspectWidth : arrangement->aspectHeight;
            ZelUint32 hFactor = transposed ? arrangement->verticalFactor : arrangement->horizontalFactor;
            ZelUint32 vFactor = transposed ? arrangement->horizontalFactor : arrangement->verticalFactor;
            ZelUint32 aw = t->columns * aspectW;
            ZelUint32 ah = t->rows * aspectH;

            ZelRect area = {0, 0, (ZelInt32)w, (ZelInt32)h};
            ZelBool exact = ZEL_FALSE;
            if (ah * 100 * w < aw * hFactor * h)
                ZelRectFitAspect(&area, aw * hFactor, ah * 100, ZEL_TRUE);
            else if (ah * vFactor * w > aw * 100 * h)
                ZelRectFitAspect(&area, aw * 100, ah * vFactor, ZEL_TRUE);
            else
                exact = arrangement->preferExact && t->exact;

            ZelUint32 aWidth = (ZelUint32)(area.x1 - area.x0);
            ZelUint32 aHeight = (ZelUint32)(area.y1 - area.y0);
            ZelUint32 s = cells[e].size;
            ZelUint32 score = (aWidth * s / t->columns) * (s * aHeight / t->rows);
            if (e < n - 1)
            {
                ZelUint32 small = cells[n - 1].size;
                score += (aWidth * small / t->columns) * (small * aHeight / t->rows) / 10;
            }
            ZelUint32 extent = aWidth * aHeight;

            ZelBool better;
            if (!haveBest)
                better = ZEL_TRUE;
            else if (exact != best.exact)
                better = exact;
            else
                better = score > best.score || (score == best.score && extent > best.extent);
            if (better)
            {
                best.tilesTemplate = t;
                best.transposed = transposed;
                best.exact = exact;
                best.score = score;
                best.extent = extent;
                best.area = area;
                haveBest = ZEL_TRUE;
            }
        }
    }
    if (!haveBest)
        return ZEL_FALSE;

    const ZelTilesTemplate *t = best.tilesTemplate;
    const ZelTilesCell *cells = ZelTilesTemplateGetCells(t);
    ZelUint32 w = (ZelUint32)(best.area.x1 - best.area.x0);
    ZelUint32 h = (ZelUint32)(best.area.y1 - best.area.y0);
    for (ZelUint32 j = 0; j < n; j++)
    {
        const ZelTilesCell *c = &cells[j];
        ZelInt32 left = (ZelInt32)(c->x * w / t->columns) + best.area.x0;
        ZelInt32 right = (ZelInt32)((c->x + c->size) * w / t->columns) + best.area.x0;
        ZelInt32 top = (ZelInt32)(c->y * h / t->rows) + best.area.y0;
        ZelInt32 bottom = (ZelInt32)((c->y + c->size) * h / t->rows) + best.area.y0;
        if (best.transposed)
            rects[j] = ZelRect{top, left, bottom, right};
        else
            rects[j] = ZelRect{left, top, right, bottom};
    }
    if (groups != nullptr)
    {
        groups[0] = 0;
        for (ZelUint32 j = 1; j < n; j++)
            groups[j] = groups[j - 1] + (cells[j].size != cells[j - 1].size ? 1 : 0);
    }
    return ZEL_TRUE;
}
