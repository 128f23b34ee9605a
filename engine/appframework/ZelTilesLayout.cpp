/*
 * Turns areas, aspect ratios and scroll input into rectangles and positions, with y growing
 * upward. A strip's scroll record goes from rest to dragging to coasting and back to rest, and the
 * frame step relies on limits set beforehand. The step calls relayout after moving the position
 * but before applying spring or friction, so limits changed by that call count in the same frame.
 * The stability swap works on cells that are already assigned.
 */
#include "ZelTilesLayout.h"

#include <string.h>

ZelTilesTwoTileKind ZelTilesTwoTileArrange(ZelUint32 aw, ZelUint32 ah, const ZelRect *area, ZelRect *remote,
                                           ZelRect *selfView)
{
    if (aw == 0 || ah == 0 || area->x1 <= area->x0 || area->y1 <= area->y0)
        return ZEL_TILES_TWO_TILE_NONE;
    ZelInt32 x0 = area->x0, y0 = area->y0;
    ZelInt32 W = area->x1 - area->x0, H = area->y1 - area->y0;
    // The shape of the area against the tile's: B / A = (ah W) / (aw H).
    ZelUint64 A = (ZelUint64)aw * (ZelUint32)H;
    ZelUint64 B = (ZelUint64)ah * (ZelUint32)W;
    // Cross products compare the shapes without division. A 16:9 tile in a 1600 by 900 area gives
    // A = B = 14400, a ratio of 1; a ratio B / A of 3/2 and above or 2/3 and below is refused.
    if (2 * B >= 3 * A || 3 * B <= 2 * A)
        return ZEL_TILES_TWO_TILE_NONE;
    ZelInt64 w = aw, h = ah;
    // For ratios from 1 to just under 5/4 the remote picture takes the full height at the left,
    // and the self view a quarter of the height at the lower right: 400 by 225 in a 1600 by 900
    // area.
    if (B >= A && 4 * B < 5 * A)
    {
        *remote = {x0, y0, (ZelInt32)(x0 + w * H / h), y0 + H};
        ZelInt32 sh = H / 4;
        ZelInt32 sw = (ZelInt32)(w * sh / h);
        *selfView = {x0 + W - 10 - sw, y0 + 10, x0 + W - 10, y0 + 10 + sh};
        return ZEL_TILES_TWO_TILE_PIP_WIDE;
    }
    if (B >= A)
    {
        // The two widths share W less three gaps of 10: 2000 by 850 with 16:9 tiles gives w1 =
        // 1475, w2 = 495 and h2 = 278.
        ZelInt32 w1 = (ZelInt32)(w * (H - 20) / h);
        *remote = {x0 + 10, y0 + 10, x0 + 10 + w1, y0 + H - 10};
        ZelInt32 w2 = W - w1 - 30;
        ZelInt32 h2 = (ZelInt32)(h * w2 / w);
        ZelInt32 top = y0 + (H - h2) / 2;
        *selfView = {x0 + w1 + 20, top, x0 + w1 + 20 + w2, top + h2};
        return ZEL_TILES_TWO_TILE_SIDE_BY_SIDE;
    }
    if (5 * B > 4 * A)
    {
        *remote = {x0, (ZelInt32)(y0 + H - h * W / w), x0 + W, y0 + H};
        ZelInt32 sw = W / 4;
        ZelInt32 sh = (ZelInt32)(h * sw / w);
        *selfView = {x0 + W - 10 - sw, y0 + 10, x0 + W - 10, y0 + 10 + sh};
        return ZEL_TILES_TWO_TILE_PIP_TALL;
    }
    // The side by side case turned upright: 1600 by 1200 with 16:9 tiles gives r = 888, h2 = 282
    // and w2 = 501.
    ZelInt32 r = (ZelInt32)(h * (W - 20) / w);
    *remote = {x0 + 10, y0 + H - 10 - r, x0 + W - 10, y0 + H - 10};
    ZelInt32 h2 = H - r - 30;
    ZelInt32 w2 = (ZelInt32)(w * h2 / h);
    ZelInt32 left = x0 + (W - w2) / 2;
    *selfView = {left, y0 + 10, left + w2, y0 + 10 + h2};
    return ZEL_TILES_TWO_TILE_STACKED;
}

void ZelTilesSplitArea(const ZelRect *layout, ZelBool videoStripShown, ZelBool shareStripShown, ZelRect *grid,
                       ZelRect *videoStrip, ZelRect *shareStrip)
{
    ZelInt32 x0 = layout->x0, y0 = layout->y0;
    ZelInt32 W = layout->x1 - layout->x0, H = layout->y1 - layout->y0;
    ZelInt32 e = (videoStripShown ? 1 : 0) + (shareStripShown ? 1 : 0);
    ZelInt32 m = W >= 40 && H >= 40 ? 4 : 0;
    ZelInt32 w = W - 2 * m, hh = H - 2 * m;
    ZelInt32 f;
    // A strip is a tenth of a tall area, else 100, else an equal share with the grid: hh = 200
    // with two strips gives 200 / 3 = 66.
    if (hh >= 1000)
        f = hh / 10;
    else if (hh >= 100 * (e + 1))
        f = 100;
    else
        f = hh / (e + 1);
    if (f < 0)
        f = 0;
    ZelInt32 h = f + m;
    auto row = [&](ZelInt32 bottom) { return ZelRect{x0 + m, bottom, x0 + m + w, bottom + f}; };
    if (e == 0)
    {
        *grid = *layout;
        *videoStrip = row(y0 - h);
        *shareStrip = row(y0 - 2 * h);
        return;
    }
    *grid = {x0 + m, y0 + m + e * h, x0 + m + w, y0 + m + hh};
    if (e == 2)
    {
        *shareStrip = row(y0 + m);
        *videoStrip = row(y0 + m + h);
    }
    else if (videoStripShown)
    {
        *videoStrip = row(y0 + m);
        *shareStrip = row(y0 - h);
    }
    else
    {
        *shareStrip = row(y0 + m);
        *videoStrip = row(y0 - h);
    }
}

ZelInt32 ZelTilesStripSetLimits(ZelTilesStripScroll *scroll, const ZelRect *rect, ZelUint32 aw, ZelUint32 ah,
                                ZelUint32 tileCount)
{
    if (aw == 0 || ah == 0)
        return 0;
    ZelInt64 h = rect->y1 - rect->y0;
    ZelInt64 a = (ZelInt64)aw * h / (ZelInt64)ah;
    if (a <= 0)
        return 0;
    ZelInt64 span = rect->x1 - rect->x0;
    ZelInt64 row = a * (ZelInt64)tileCount;
    // A row that fits has one centred position: 4 tiles of width 177 in 0 to 1000 start at 146.
    // Ten such tiles overflow, so the row's left edge may range from 1000 - 1770 = -770 to 0.
    if ((ZelInt64)tileCount <= span / a)
        scroll->minimum = scroll->maximum = (ZelInt32)(rect->x0 + span / 2 - row / 2);
    else
    {
        scroll->minimum = (ZelInt32)(rect->x1 - row);
        scroll->maximum = rect->x0;
    }
    // Clamped only at rest; a drag or coast may stand outside the limits, and the coasting step
    // pulls it back.
    if (scroll->state == ZEL_TILES_SCROLL_REST)
    {
        if (scroll->position < scroll->minimum)
            scroll->position = scroll->minimum;
        if (scroll->position > scroll->maximum)
            scroll->position = scroll->maximum;
    }
    scroll->canScrollLeft = scroll->position < scroll->maximum ? 1 : 0;
    scroll->canScrollRight = scroll->position > scroll->minimum ? 1 : 0;
    return (ZelInt32)a;
}

ZelInt32 ZelTilesStripPlace(const ZelRect *rect, ZelInt32 a, ZelInt32 place, ZelBool *visible, ZelBool *clipped)
{
    ZelInt64 x0 = rect->x0, x1 = rect->x1, g = place;
    *visible = ZEL_FALSE;
    *clipped = ZEL_FALSE;
    if (g <= x0 - a)
    {
        // Tiles out of view are held at most one strip width beyond the edge: for 0 to 1000 and a
        // = 100, a place of -2500 becomes -1100, while -300 stays.
        if (g <= 2 * x0 - x1 - a)
        {
            *clipped = ZEL_TRUE;
            return (ZelInt32)(2 * x0 - x1 - a);
        }
        return place;
    }
    if (g >= x1)
    {
        if (g >= 2 * x1 - x0)
        {
            *clipped = ZEL_TRUE;
            return (ZelInt32)(2 * x1 - x0);
        }
        return place;
    }
    *visible = ZEL_TRUE;
    return place;
}

ZelBool ZelTilesStripDragStart(ZelTilesStripScroll *scroll)
{
    if (scroll->state != ZEL_TILES_SCROLL_REST)
        return ZEL_FALSE;
    scroll->state = ZEL_TILES_SCROLL_DRAGGING;
    scroll->velocity = 0.0;
    return ZEL_TRUE;
}

void ZelTilesStripDragMove(ZelTilesStripScroll *scroll, ZelInt32 u, ZelInt64 dtNs)
{
    if (scroll->state != ZEL_TILES_SCROLL_DRAGGING)
        return;
    scroll->position += u;
    if (dtNs < 1)
        dtNs = 1;
    double v = (double)u * 1e9 / (double)dtNs;
    if (v > 4000.0)
        v = 4000.0;
    if (v < -4000.0)
        v = -4000.0;
    scroll->velocity = v;
}

void ZelTilesStripDragEnd(ZelTilesStripScroll *scroll, ZelInt64 nowNs)
{
    if (scroll->state != ZEL_TILES_SCROLL_DRAGGING)
        return;
    scroll->state = ZEL_TILES_SCROLL_COASTING;
    // The first coasting step then measures its time from the release, not from an earlier coast.
    scroll->lastStep = nowNs;
}

ZelBool ZelTilesStripStep(ZelTilesStripScroll *scroll, ZelInt64 nowNs, void (*relayout)(void *context),
                          void *context)
{
    if (scroll->state == ZEL_TILES_SCROLL_DRAGGING)
    {
        if (relayout != nullptr)
            relayout(context);
        return ZEL_TRUE;
    }
    if (scroll->state != ZEL_TILES_SCROLL_COASTING)
        return ZEL_FALSE;
    double dt = (double)(nowNs - scroll->lastStep) / 1e9;
    if (dt < 0.0)
        dt = 0.0;
    scroll->lastStep = nowNs;
    scroll->position += (ZelInt32)(dt * scroll->velocity);
    // On coming back across a limit it had passed, the strip snaps onto it and stops instead of
    // swinging on into the row.
    if (scroll->overshootLeft && scroll->position >= scroll->minimum)
    {
        scroll->overshootLeft = 0;
        scroll->state = ZEL_TILES_SCROLL_REST;
        scroll->position = scroll->minimum;
        scroll->velocity = 0.0;
    }
    else if (scroll->overshootRight && scroll->position <= scroll->maximum)
    {
        scroll->overshootRight = 0;
        scroll->state = ZEL_TILES_SCROLL_REST;
        scroll->position = scroll->maximum;
        scroll->velocity = 0.0;
    }
    // Runs even when the strip has just snapped to rest, so its final position is laid out before
    // ZEL_FALSE is returned.
    if (relayout != nullptr)
        relayout(context);
    if (scroll->state != ZEL_TILES_SCROLL_COASTING)
        return ZEL_FALSE;
    if (scroll->position < scroll->minimum)
    {
        scroll->overshootLeft = 1;
        // The pull grows with the distance: 10 past the limit with dt 0.016 adds 32 to the
        // velocity.
        scroll->velocity += (double)(scroll->minimum - scroll->position) * 200.0 * dt;
    }
    else if (scroll->position > scroll->maximum)
    {
        scroll->overshootRight = 1;
        scroll->velocity -= (double)(scroll->position - scroll->maximum) * 200.0 * dt;
    }
    else
    {
        // Speed falls by 4000 per second each second. A change of sign means the strip would
        // reverse, so it stops: 50 with dt 0.016 would become -14.
        double slowed = scroll->velocity > 0.0 ? scroll->velocity - 4000.0 * dt : scroll->velocity + 4000.0 * dt;
        if (scroll->velocity == 0.0 || (scroll->velocity > 0.0) != (slowed > 0.0) || slowed == 0.0)
        {
            scroll->velocity = 0.0;
            scroll->state = ZEL_TILES_SCROLL_REST;
        }
        else
            scroll->velocity = slowed;
    }
    return ZEL_TRUE;
}

static ZelInt64 ZelTilesRectArea(const ZelRect *r)
{
    return (ZelInt64)(r->x1 - r->x0) * (ZelInt64)(r->y1 - r->y0);
}

// Each slot plays two parts: as tile i it holds its cell, and as cell i it holds cellOwner, the
// tile in it. Both views must agree on entry, and each swap updates both. With distinct previous
// cells, a tile put back isn't displaced by a later turn.
void ZelTilesStabilitySwap(ZelTilesCellSlot *slots, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelTilesCellSlot *t = &slots[i];
        ZelUint32 p = t->previousCell;
        if (t->cell == p || p >= count)
            continue;
        ZelTilesCellSlot *r = &slots[p];
        ZelUint32 sIndex = r->cellOwner;
        if (sIndex >= count || sIndex == i)
            continue;
        ZelTilesCellSlot *s = &slots[sIndex];
        ZelInt64 at = ZelTilesRectArea(&t->target), as = ZelTilesRectArea(&s->target);
        ZelInt64 larger = at > as ? at : as, smaller = at > as ? as : at;
        // Rectangles of very different size aren't exchanged: areas of 20000 and 14400 swap, 50000
        // and 20000 don't.
        if (larger > 2 * smaller)
            continue;
        ZelUint32 oldCell = t->cell;
        s->cell = oldCell;
        t->cell = p;
        ZelRect swap = t->target;
        t->target = s->target;
        s->target = swap;
        slots[oldCell].cellOwner = sIndex;
        r->cellOwner = i;
    }
}
