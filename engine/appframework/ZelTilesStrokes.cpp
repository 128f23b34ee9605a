// Strokes: one pointer from press to release, turned into a bar-button
// press, a tap or double tap on a tile, a pan or pinch of a tile's picture,
// a strip drag, or a tap on the background. All under the scene lock.
#include <assert.h>
#include <math.h>
#include <string.h>

#include "ZelTilesControls.h"
#include "ZelTilesScene.h"
#include "ZelTime.h"

static const ZelTime kHighlight = 300000000;  // ns a release keeps its highlight
static const ZelTime kTapWindow = 300000000;  // ns for the second tap of a double tap

static ZelTilesStripScroll *StripOf(ZelTilesStream *tile)
{
    ZelTilesScene *scene = tile->scene;
    if (tile->placed.placement != ZEL_TILES_PLACEMENT_STRIP)
        return nullptr;
    return tile->strip != 0 ? &scene->shareScroll : &scene->videoScroll;
}

// Ends the strip drag the stroke holds: the one it began, wherever its tile
// is now, or else (orTilesStrip) that of the strip its tile is in. A drag
// left going would keep the strip from ever coming to rest, and the scene's
// layouts, which wait for the strips to rest, from ever running again.
static void StrokeEndDrag(ZelTilesStroke *stroke, ZelBool orTilesStrip, ZelInt64 nowNs)
{
    ZelTilesStripScroll *scroll = stroke->scroll;
    if (scroll == nullptr && orTilesStrip && stroke->tile != nullptr)
        scroll = StripOf(stroke->tile);
    stroke->scroll = nullptr;
    if (scroll != nullptr && scroll->state == ZEL_TILES_SCROLL_DRAGGING)
        ZelTilesStripDragEnd(scroll, nowNs);
}

// A pinch that ends leaves its partner dragging, with the strip drag it held.
static void PinchPartnerDrags(ZelTilesStroke *stroke, ZelTilesStroke *other)
{
    other->state = ZEL_TILESSTROKESTATE_DRAG;
    other->other = nullptr;
    if (other->scroll == nullptr)
        other->scroll = stroke->scroll;
    stroke->scroll = nullptr;
}

// Any stroke back to idle, letting go of what it holds.
void ZelTilesStrokeReset(ZelTilesStroke *stroke)
{
    switch (stroke->state)
    {
    case ZEL_TILESSTROKESTATE_BUTTON:
        if (stroke->button != nullptr)
            ZelTilesButtonUnpress(stroke->button);
        break;
    case ZEL_TILESSTROKESTATE_TILE:
    case ZEL_TILESSTROKESTATE_DRAG:
        if (stroke->tile != nullptr)
        {
            if (stroke->tile->controls.activeStroke == stroke)
                stroke->tile->controls.activeStroke = nullptr;
            if (stroke->state == ZEL_TILESSTROKESTATE_DRAG)
                StrokeEndDrag(stroke, ZEL_TRUE, (ZelInt64)ZelTimeGetCurrentMonotonicTime());
        }
        break;
    case ZEL_TILESSTROKESTATE_PINCH:
        if (stroke->other != nullptr)
        {
            ZelTilesStroke *other = stroke->other;
            PinchPartnerDrags(stroke, other);
            if (stroke->tile != nullptr && stroke->tile->controls.activeStroke == stroke)
                stroke->tile->controls.activeStroke = other;
        }
        else if (stroke->tile != nullptr && stroke->tile->controls.activeStroke == stroke)
            stroke->tile->controls.activeStroke = nullptr;
        break;
    default:
        break;
    }
    // A drag that has not ended by now (its stroke was no longer a drag)
    // ends here.
    StrokeEndDrag(stroke, ZEL_FALSE, (ZelInt64)ZelTimeGetCurrentMonotonicTime());
    stroke->state = ZEL_TILESSTROKESTATE_IDLE;
    stroke->tile = nullptr;
    stroke->other = nullptr;
    stroke->button = nullptr;
}

static ZelTilesPick Pick(ZelTilesScene *scene, ZelInt32 x, ZelInt32 y, ZelBool act)
{
    ZelTilesPick pick = {};
    pick.act = act ? 1 : 0;
    // The render scene's lock keeps its projection still while the point
    // is mapped (each draw sets it again); the scene lock comes first, as
    // when the window's size is set.
    ZelMutexLock(&scene->render.lock);
    ZelScenePick(&scene->render, x, y, &pick);
    ZelMutexUnlock(&scene->render.lock);
    return pick;
}

void StrokeStarted(ZelTilesStroke *stroke, ZelTilesScene *scene, ZelInt32 x, ZelInt32 y)
{
    assert(stroke->state == ZEL_TILESSTROKESTATE_IDLE);
    if (stroke->state != ZEL_TILESSTROKESTATE_IDLE)
        ZelTilesStrokeReset(stroke);
    const ZelTilesPick pick = Pick(scene, x, y, ZEL_TRUE);
    if (pick.kind == ZEL_TILES_PICK_NOTHING)
    {
        stroke->x = x;
        stroke->y = y;
        stroke->state = ZEL_TILESSTROKESTATE_BACKGROUND;
    }
    else if (pick.kind == ZEL_TILES_PICK_BAR_BUTTON && pick.button != nullptr)
    {
        ZelTilesButton *button = pick.button;
        stroke->state = ZEL_TILESSTROKESTATE_BUTTON;
        stroke->button = button;
        if (button->pressCount++ == 0)
            ZelSceneNodeSetAlpha(&button->image, 255);
        ZelTilesBarsRenew(scene);
    }
    else if (pick.kind == ZEL_TILES_PICK_TILE && pick.tile != nullptr)
    {
        ZelTilesStream *tile = pick.tile;
        ZelTilesStroke *active = tile->controls.activeStroke;
        stroke->x = x;
        stroke->y = y;
        stroke->tile = tile;
        if (active == nullptr)
        {
            tile->controls.activeStroke = stroke;
            stroke->state = ZEL_TILESSTROKESTATE_TILE;
        }
        else if (active->state != ZEL_TILESSTROKESTATE_PINCH)
        {
            active->state = ZEL_TILESSTROKESTATE_PINCH;
            active->other = stroke;
            stroke->state = ZEL_TILESSTROKESTATE_PINCH;
            stroke->other = active;
        }
        else
            stroke->tile = nullptr;  // a third finger on a pinched tile stays idle
    }
}

static void StrokeMove(ZelTilesStroke *stroke, ZelTilesScene *scene, ZelInt32 x, ZelInt32 y)
{
    switch (stroke->state)
    {
    case ZEL_TILESSTROKESTATE_BUTTON:
    {
        const ZelTilesPick pick = Pick(scene, x, y, ZEL_FALSE);
        if (pick.kind != ZEL_TILES_PICK_BAR_BUTTON || pick.button != stroke->button)
        {
            ZelTilesButtonUnpress(stroke->button);
            stroke->button = nullptr;
            stroke->state = ZEL_TILESSTROKESTATE_IDLE;
        }
        ZelTilesBarsRenew(scene);
        return;
    }
    case ZEL_TILESSTROKESTATE_TILE:
    {
        if (x == stroke->x && y == stroke->y)
            return;
        ZelTilesStream *tile = stroke->tile;
        ZelTilesStripScroll *scroll = StripOf(tile);
        if (scroll != nullptr && scene->controls.selected != tile && scroll->state == ZEL_TILES_SCROLL_REST &&
            ZelTilesStripDragStart(scroll))
        {
            scroll->lastStep = (ZelInt64)ZelTimeGetCurrentMonotonicTime();
            stroke->scroll = scroll;
        }
        stroke->state = ZEL_TILESSTROKESTATE_DRAG;
    }
        [[fallthrough]];
    case ZEL_TILESSTROKESTATE_DRAG:
    {
        const ZelInt64 dx = (ZelInt64)x - stroke->x, dy = (ZelInt64)y - stroke->y;
        ZelInt64 u = dx, v = -dy;
        switch (scene->orientation)
        {
        case 1:
            u = -dx;
            v = dy;
            break;
        case 2:
            u = -dy;
            v = -dx;
            break;
        case 3:
            u = dy;
            v = dx;
            break;
        default:
            break;
        }
        stroke->x = x;
        stroke->y = y;
        ZelTilesStream *tile = stroke->tile;
        ZelTilesStripScroll *scroll = StripOf(tile);
        if (scroll != nullptr && scroll->state == ZEL_TILES_SCROLL_DRAGGING)
        {
            const ZelInt64 now = (ZelInt64)ZelTimeGetCurrentMonotonicTime();
            const ZelInt64 clamped = u > 1000000 ? 1000000 : (u < -1000000 ? -1000000 : u);
            ZelTilesStripDragMove(scroll, (ZelInt32)clamped, now - scroll->lastStep);
            scroll->lastStep = now;
        }
        else
            ZelSceneImagePan(&tile->image, (double)u, (double)v);
        return;
    }
    case ZEL_TILESSTROKESTATE_PINCH:
    {
        ZelTilesStroke *other = stroke->other;
        if (other == nullptr)
            return;
        const double ox = other->x, oy = other->y;
        const double before = (ox - stroke->x) * (ox - stroke->x) + (oy - stroke->y) * (oy - stroke->y);
        const double after = (ox - x) * (ox - x) + (oy - y) * (oy - y);
        // Fingers that met give no ratio; the zoom waits for them to part.
        if (before > 0 && after > 0)
            ZelSceneImageZoom(&stroke->tile->image, sqrt(after / before));
        stroke->x = x;
        stroke->y = y;
        return;
    }
    case ZEL_TILESSTROKESTATE_BACKGROUND:
        if (x != stroke->x || y != stroke->y)
            stroke->state = ZEL_TILESSTROKESTATE_IDLE;
        return;
    default:
        return;
    }
}

// The end of a stroke; a bar button whose press ended in a click goes to
// *clicked with a reference for the caller.
static void StrokeEnd(ZelTilesStroke *stroke, ZelTilesScene *scene, ZelTilesButton **clicked)
{
    ZelTilesControls *c = &scene->controls;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    switch (stroke->state)
    {
    case ZEL_TILESSTROKESTATE_BUTTON:
    {
        ZelTilesButton *button = stroke->button;
        button->pendingReleases++;
        button->releaseTime = now + kHighlight;
        __atomic_add_fetch(&button->refs, 1, __ATOMIC_RELAXED);
        void *entry = button;
        if (!ZelRingBuffer_ZelVoidPtrPush(&c->releases, &entry))
        {
            // No room to wait in: the highlight ends now.
            button->pendingReleases--;
            ZelTilesButtonUnpress(button);
            ZelTilesButtonRelease(button);
        }
        if (*clicked == nullptr)
        {
            __atomic_add_fetch(&button->refs, 1, __ATOMIC_RELAXED);
            *clicked = button;
        }
        ZelTilesBarsRenew(scene);
        break;
    }
    case ZEL_TILESSTROKESTATE_TILE:
    {
        ZelTilesStream *tile = stroke->tile;
        if (c->tapCandidate == tile)
        {
            c->tapCandidate = nullptr;
            ZelTilesStreamSelect(tile);
        }
        else
        {
            c->tapCandidate = tile;
            c->tapDeadline = now + kTapWindow;
        }
        if (tile->controls.activeStroke == stroke)
            tile->controls.activeStroke = nullptr;
        break;
    }
    case ZEL_TILESSTROKESTATE_DRAG:
    {
        ZelTilesStream *tile = stroke->tile;
        StrokeEndDrag(stroke, ZEL_TRUE, (ZelInt64)now);
        if (tile->controls.activeStroke == stroke)
            tile->controls.activeStroke = nullptr;
        break;
    }
    case ZEL_TILESSTROKESTATE_PINCH:
    {
        ZelTilesStroke *other = stroke->other;
        if (other != nullptr)
        {
            if (stroke->tile->controls.activeStroke == stroke)
                stroke->tile->controls.activeStroke = other;
            PinchPartnerDrags(stroke, other);
        }
        else if (stroke->tile->controls.activeStroke == stroke)
            stroke->tile->controls.activeStroke = nullptr;
        break;
    }
    case ZEL_TILESSTROKESTATE_BACKGROUND:
        ZelTilesBarsToggle(scene);
        break;
    default:
        break;
    }
    StrokeEndDrag(stroke, ZEL_FALSE, (ZelInt64)now);
    stroke->state = ZEL_TILESSTROKESTATE_IDLE;
    stroke->tile = nullptr;
    stroke->other = nullptr;
    stroke->button = nullptr;
}

static ZelBool InteractionOff(ZelTilesScene *scene)
{
    return scene->owner.interactionOff != nullptr && scene->owner.interactionOff(scene->owner.context);
}

// After the lock: the click of a bar button, then the stroke's reference.
static void DeliverClick(ZelTilesScene *scene, ZelTilesButton *clicked)
{
    if (clicked != nullptr)
    {
        if (clicked->click != nullptr && !InteractionOff(scene))
            clicked->click(clicked->userValue);
        ZelTilesButtonRelease(clicked);
    }
    // What the owner noted under the lock (a pin button's source) it does now.
    if (scene->owner.inputDone != nullptr &&
        (scene->owner.tileInputOff == nullptr || !scene->owner.tileInputOff(scene->owner.context)))
        scene->owner.inputDone(scene->owner.context);
}

void ZelConferenceSceneMouseEvent(ZelTilesScene *scene, const ZelWindowMouseEvent *event)
{
    if (scene == nullptr || event == nullptr)
        return;
    ZelTilesButton *clicked = nullptr;
    ZelMutexLock(&scene->lock);
    ZelTilesStroke *stroke = &scene->controls.mouse;
    switch (event->action)
    {
    case 0:
        ZelTilesStrokeReset(stroke);
        StrokeStarted(stroke, scene, event->x, event->y);
        break;
    case 1:
        StrokeEnd(stroke, scene, &clicked);
        break;
    case 2:
        StrokeMove(stroke, scene, event->x, event->y);
        break;
    case 3:
    {
        const ZelTilesPick pick = Pick(scene, event->x, event->y, ZEL_TRUE);
        if (pick.kind == ZEL_TILES_PICK_TILE && pick.tile != nullptr)
        {
            const ZelInt64 notches = event->wheelSteps;
            const double factor = notches > 0 ? 1.0625 : 0.9411764705882353;
            const ZelInt64 count = notches < 0 ? -notches : notches;
            // The zoom is limited at the next draw; more than a few dozen
            // notches cannot change it further.
            for (ZelInt64 i = 0; i < count && i < 64; i++)
                ZelSceneImageZoom(&pick.tile->image, factor);
        }
        break;
    }
    default:
        break;
    }
    ZelMutexUnlock(&scene->lock);
    DeliverClick(scene, clicked);
}

void ZelConferenceSceneTouchEvent(ZelTilesScene *scene, const ZelTilesTouchEvent *event)
{
    if (scene == nullptr || event == nullptr)
        return;
    ZelTilesButton *clicked = nullptr;
    ZelMutexLock(&scene->lock);
    ZelTilesControls *c = &scene->controls;
    if (event->type == 0)
    {
        // One open stroke per identifier: a down for one already down means
        // its up was lost, and that stroke is let go (as a mouse press lets
        // go of the last) for the new one in the same record.
        ZelTilesStroke *stroke = nullptr;
        for (ZelUint32 i = 0; i < c->touchCount && stroke == nullptr; i++)
            if (c->touches[i]->state != ZEL_TILESSTROKESTATE_IDLE && c->touches[i]->touchId == event->id)
                stroke = c->touches[i];
        for (ZelUint32 i = 0; i < c->touchCount && stroke == nullptr; i++)
            if (c->touches[i]->state == ZEL_TILESSTROKESTATE_IDLE)
                stroke = c->touches[i];
        if (stroke == nullptr && c->touchCount >= ZEL_TILES_TOUCH_STROKES_MAX)
        {
            // More touches down than a screen reports: the ups of the oldest
            // were lost, and its record serves this touch.
            stroke = c->touches[0];
            for (ZelUint32 i = 1; i < c->touchCount; i++)
                if (c->touches[i]->started < stroke->started)
                    stroke = c->touches[i];
        }
        if (stroke == nullptr)
        {
            // A touch whose record cannot be kept does not start: nothing
            // could end it.
            if (c->touchCount == c->touchCapacity)
            {
                ZelUint32 capacity = c->touchCapacity == 0 ? 4 : c->touchCapacity * 2;
                if (capacity > ZEL_TILES_TOUCH_STROKES_MAX)
                    capacity = ZEL_TILES_TOUCH_STROKES_MAX;
                ZelTilesStroke **grown = (ZelTilesStroke **)ZelAllocatorAllocate(
                    scene->allocator, capacity * (ZelUint32)sizeof(ZelTilesStroke *));
                if (grown != nullptr)
                {
                    if (c->touches != nullptr)
                    {
                        memcpy(grown, c->touches, c->touchCount * sizeof(ZelTilesStroke *));
                        ZelAllocatorDeallocate(scene->allocator, c->touches,
                                               c->touchCapacity * (ZelUint32)sizeof(ZelTilesStroke *));
                    }
                    c->touches = grown;
                    c->touchCapacity = capacity;
                }
            }
            if (c->touchCount < c->touchCapacity)
            {
                stroke = (ZelTilesStroke *)ZelAllocatorAllocate(scene->allocator, (ZelUint32)sizeof(ZelTilesStroke));
                if (stroke != nullptr)
                {
                    memset(stroke, 0, sizeof(*stroke));
                    c->touches[c->touchCount++] = stroke;
                }
            }
        }
        if (stroke != nullptr)
        {
            ZelTilesStrokeReset(stroke);
            stroke->touchId = event->id;
            stroke->started = ++c->touchDowns;
            StrokeStarted(stroke, scene, event->x, event->y);
        }
    }
    else if (event->type == 1 || event->type == 2)
    {
        for (ZelUint32 i = 0; i < c->touchCount; i++)
        {
            ZelTilesStroke *stroke = c->touches[i];
            if (stroke->state == ZEL_TILESSTROKESTATE_IDLE || stroke->touchId != event->id)
                continue;
            if (event->type == 1)
                StrokeMove(stroke, scene, event->x, event->y);
            else
                StrokeEnd(stroke, scene, &clicked);
            break;
        }
    }
    ZelMutexUnlock(&scene->lock);
    DeliverClick(scene, clicked);
}

void ZelTilesStrokesForgetButton(ZelTilesScene *scene, ZelTilesButton *button)
{
    ZelTilesControls *c = &scene->controls;
    if (c->mouse.state == ZEL_TILESSTROKESTATE_BUTTON && c->mouse.button == button)
        ZelTilesStrokeReset(&c->mouse);
    for (ZelUint32 i = 0; i < c->touchCount; i++)
        if (c->touches[i]->state == ZEL_TILESSTROKESTATE_BUTTON && c->touches[i]->button == button)
            ZelTilesStrokeReset(c->touches[i]);
}

void ZelTilesStrokesFree(ZelTilesScene *scene)
{
    ZelTilesControls *c = &scene->controls;
    ZelTilesStrokeReset(&c->mouse);
    for (ZelUint32 i = 0; i < c->touchCount; i++)
    {
        ZelTilesStrokeReset(c->touches[i]);
        ZelAllocatorDeallocate(scene->allocator, c->touches[i], (ZelUint32)sizeof(ZelTilesStroke));
    }
    if (c->touches != nullptr)
        ZelAllocatorDeallocate(scene->allocator, c->touches, c->touchCapacity * (ZelUint32)sizeof(ZelTilesStroke *));
    c->touches = nullptr;
    c->touchCount = c->touchCapacity = 0;
}

void ZelTilesReleasesStep(ZelTilesScene *scene, ZelTime now)
{
    ZelRingBuffer_ZelVoidPtr *ring = &scene->controls.releases;
    while (!ZelRingBuffer_ZelVoidPtrEmpty(ring))
    {
        ZelTilesButton *button = (ZelTilesButton *)*ZelRingBuffer_ZelVoidPtrAt(ring, 0);
        if (button->pendingReleases == 1 && now < button->releaseTime)
            break;
        ZelRingBuffer_ZelVoidPtrPop(ring, nullptr);
        if (button->pendingReleases != 0)
            button->pendingReleases--;
        ZelTilesButtonUnpress(button);
        ZelTilesButtonRelease(button);
    }
}

void ZelTilesReleasesDrain(ZelTilesScene *scene)
{
    void *entry = nullptr;
    while (ZelRingBuffer_ZelVoidPtrPop(&scene->controls.releases, &entry))
    {
        ZelTilesButton *button = (ZelTilesButton *)entry;
        if (button->pendingReleases != 0)
            button->pendingReleases--;
        ZelTilesButtonUnpress(button);
        ZelTilesButtonRelease(button);
    }
}
