/*
 * Answers the small decisions the scene makes about its tiles, as plain functions over values the
 * caller owns. A layout sorts its tiles with the rank comparison, and loudness orders feed that
 * comparison through a generation and an index. The request helpers compare what a tile or slot
 * would like with what was last sent, so that tiny size changes stay quiet. No state is kept
 * between calls beyond the structures passed in.
 */
#include "ZelTilesRank.h"

#include "ZelAppFramework.h"
#include "ZelLog.h"

#define TILES_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

// Compares one criterion at a time, and the first difference decides. Two equal keys give
// ZEL_FALSE both ways round, as the sort expects of its comparison.
ZelBool ZelTilesHigherRank(const ZelTilesRankKey *a, const ZelTilesRankKey *b)
{
    if (a->pinned != b->pinned)
        return a->pinned ? ZEL_TRUE : ZEL_FALSE;
    ZelBool aPin = a->pinMode == ZEL_TILES_PIN_PIN, bPin = b->pinMode == ZEL_TILES_PIN_PIN;
    if (aPin != bPin)
        return aPin;
    if (aPin)
        TILES_LOG(ZEL_LOG_LEVEL_WARNING, "Both streams are pinned, same rank");
    if ((a->remote != 0) != (b->remote != 0))
        return a->remote ? ZEL_TRUE : ZEL_FALSE;
    ZelBool aShare = a->kind == ZEL_TILES_KIND_SHARE, bShare = b->kind == ZEL_TILES_KIND_SHARE;
    if (aShare != bShare)
        return aShare;
    if (a->orderGeneration != b->orderGeneration)
        return a->orderGeneration > b->orderGeneration ? ZEL_TRUE : ZEL_FALSE;
    return a->orderIndex < b->orderIndex ? ZEL_TRUE : ZEL_FALSE;
}

// Recurses into the part before the pivot and loops over the part after it. The middle element as
// pivot splits sorted input evenly: with 5 sorted items, item 2 is moved to the end and comes back
// to index 2.
void ZelTilesQuickSort(void **items, ZelUint32 count, ZelTilesBeforeFunction before, void *context)
{
    while (count >= 2)
    {
        ZelUint32 last = count - 1;
        if (count > 2)
        {
            void *middle = items[count / 2];
            items[count / 2] = items[last];
            items[last] = middle;
        }
        void *pivot = items[last];
        ZelUint32 store = 0;
        for (ZelUint32 i = 0; i < last; i++)
        {
            if (before(items[i], pivot, context))
            {
                void *swap = items[i];
                items[i] = items[store];
                items[store] = swap;
                store++;
            }
        }
        items[last] = items[store];
        items[store] = pivot;
        ZelTilesQuickSort(items, store, before, context);
        items += store + 1;
        count -= store + 1;
    }
}

ZelUint32 ZelTilesApplyOrder(ZelUint32 *generation, ZelTilesOrderPlace *const *places, ZelUint32 count,
                             ZelInt64 nowNs)
{
    ZelUint32 g = ++*generation;
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelTilesOrderPlace *place = places[i];
        if (place == nullptr)
            continue;
        // A zeroed place looks like index 0 of generation 0, so g - 1 != 0 keeps the first order
        // from taking it for the previous loudest.
        if (i == 0 && !(place->generation == g - 1 && place->index == 0 && g - 1 != 0))
            place->firstSince = nowNs;
        place->generation = g;
        place->index = i;
    }
    return g;
}

ZelUint32 ZelTilesLoudestBorderColour(ZelInt64 msSinceFirst)
{
    ZelInt64 t = msSinceFirst;
    // Blink colour at 0 to 199, 400 to 599 and 800 to 999 ms; the loudest colour in between and
    // from 1000 on.
    if (t >= 1000 || (t >= 600 && t < 800) || (t >= 200 && t < 400))
        return ZEL_TILES_PALETTE_LOUDEST;
    return ZEL_TILES_PALETTE_BLINK;
}

ZelUint32 ZelTilesMeasureRenderRate(ZelUint32 measured, ZelUint32 framesPerSecond)
{
    ZelUint64 sample = (ZelUint64)framesPerSecond * 1000u;
    ZelUint64 r = measured;
    // From 60000, a pass at 30 gives 45000; from 30000, a pass at 60 gives 33750.
    if (r > sample)
        r = (r + sample) / 2;
    else
        r = (7 * r + sample) / 8;
    return r > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZelUint32)r;
}

static ZelBool ZelTilesWithinOne(ZelUint32 a, ZelUint32 b)
{
    return (a > b ? a - b : b - a) <= 1 ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelTilesRequestChanged(const ZelTilesRequest *last, const ZelTilesRequest *wanted)
{
    if (wanted->mode != last->mode)
        return ZEL_TRUE;
    if (wanted->mode != ZEL_TILES_REQUEST_SIZE)
        return ZEL_FALSE;
    // last is what was sent, so one-pixel steps add up: after a width of 100, 101 stays unsent and
    // 102 goes out.
    return wanted->frameRate == last->frameRate && ZelTilesWithinOne(wanted->width, last->width) &&
                   ZelTilesWithinOne(wanted->height, last->height)
               ? ZEL_FALSE
               : ZEL_TRUE;
}

ZelBool ZelTilesSlotTableUse(ZelTilesSlotTable *table, ZelUint32 slot, ZelUint32 width, ZelUint32 height,
                             ZelUint32 frameRate, ZelTilesSlotRequest *out)
{
    if (slot >= ZEL_TILES_MAX_SLOTS)
        return ZEL_FALSE;
    if (table->inUse[slot] && table->frameRate[slot] == frameRate && ZelTilesWithinOne(table->width[slot], width) &&
        ZelTilesWithinOne(table->height[slot], height))
        return ZEL_FALSE;
    *out = {slot, 1, 1, width, height, frameRate};
    table->width[slot] = width;
    table->height[slot] = height;
    table->frameRate[slot] = frameRate;
    table->inUse[slot] = 1;
    return ZEL_TRUE;
}

ZelUint32 ZelTilesSlotTableRelease(ZelTilesSlotTable *table, ZelUint32 first, ZelTilesSlotRequest *out)
{
    ZelUint32 n = 0;
    // The scene fills slots from 0 without gaps, so the first unused one ends the run.
    for (ZelUint32 slot = first; slot < ZEL_TILES_MAX_SLOTS && table->inUse[slot]; slot++)
    {
        out[n++] = {slot, 0, 0, 0, 0, 0};
        table->inUse[slot] = 0;
        table->width[slot] = table->height[slot] = table->frameRate[slot] = 0;
    }
    return n;
}

ZelUint32 ZelTilesFallbackMode(ZelBool dynamic, ZelUint32 pinMode, ZelInt32 dynamicSlotCount)
{
    return dynamic && pinMode == ZEL_TILES_PIN_AUTO && dynamicSlotCount > 0 ? ZEL_TILES_REQUEST_SLOT
                                                                             : ZEL_TILES_REQUEST_STOP;
}

ZelBool ZelTilesStillPictureFrame(ZelUint32 *framesSinceRequest, ZelUint32 producerMark)
{
    ++*framesSinceRequest;
    return *framesSinceRequest >= ZEL_TILES_STILL_PICTURE_FRAMES || producerMark != 1 ? ZEL_TRUE : ZEL_FALSE;
}
