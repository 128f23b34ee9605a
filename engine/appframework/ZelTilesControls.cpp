/*
 * Builds and runs the controls drawn over a tiles scene: sliding bars with buttons, title and
 * timer, the self view, strip arrows, and the buttons and labels of each tile. State changes mark
 * a bar dirty or ask an animation to move; ZelTilesControlsUpdateFrame then advances the
 * animations, places dirty bars and hides bars whose time is up. Clicks arrive through pick
 * callbacks that map a scene node back to its button or tile. Some functions take the scene lock
 * themselves and others rely on the caller for it, so check which kind you call.
 */
#include "ZelTilesControls.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "ZelAppFramework.h"
#include "ZelLog.h"
#include "ZelTilesScene.h"
#include "ZelTime.h"

#define CONTROLS_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

#define PALETTE_LABEL_TEXT 1u
#define PALETTE_LABEL_DARK 4u
#define PALETTE_LABEL_LIGHT 5u
#define PALETTE_BAR 11u
#define PALETTE_BUTTON 12u
#define PALETTE_TEXT 3u

// Times are in nanoseconds: kSecond is one second and kHideDelay five, and a division by 1000000
// gives milliseconds.
static const ZelTime kSecond = 1000000000;
static const ZelTime kHideDelay = 5 * kSecond;
static const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

static ZelTime Now() { return ZelTimeGetCurrentMonotonicTime(); }

// Passes an event to the owner on the calling thread. ZelTilesConferenceSceneStreamSetPinMode gets
// here with the scene lock held, so the callback can run inside that lock.
static void SendEvent(ZelTilesScene *scene, ZelInt32 event, const void *data, ZelUint32 value)
{
    if (scene->eventCallback != nullptr && scene->ownerData != nullptr)
        scene->eventCallback(scene->ownerData, event, data, value);
}

// --------------------------------------------------------------- icons --

// The project's own 64 x 64 artwork: a light glyph on a dark square.
static ZelBool IconInside(ZelUint32 icon, double x, double y)
{
    // Pixel indexes run from 0 to 63, so 31.5 is the exact centre. Rows count downwards.
    const double cx = x - 31.5, cy = y - 31.5, r = sqrt(cx * cx + cy * cy);
    switch (icon)
    {
    case 0:  // not pinned: a ring
        return r >= 14 && r <= 20;
    case 1:  // pinned: a disc
        return r <= 20;
    case 2:  // shown: a frame with a bar below
    case 3:  // docked: a bar along the bottom edge only
        // Both icons share the bar; only icon 2 goes on to the frame, which is five pixels thick.
        if (y >= 46 && y <= 52 && x >= 12 && x <= 52)
            return ZEL_TRUE;
        return icon == 2 && x >= 12 && x <= 52 && y >= 12 && y <= 40 &&
               (x <= 16 || x >= 48 || y <= 16 || y >= 36);
    case 4:  // strip closed, open: a row of squares, filled when open
    case 5:
    case 6:
    case 7:
        for (int i = 0; i < 3; i++)
        {
            // The squares start at x 8, 25 and 42 and are 14 pixels wide. Odd icon numbers fill
            // them, even ones keep a three-pixel outline.
            const double x0 = 8 + i * 17;
            if (x >= x0 && x <= x0 + 13 && y >= 26 && y <= 39)
                return (icon & 1u) != 0 || x <= x0 + 2 || x >= x0 + 11 || y <= 28 || y >= 37;
        }
        // Icons 6 and 7 add a line beneath the squares, which tells the share strip from the video
        // strip.
        return icon >= 6 && y >= 44 && y <= 47 && x >= 8 && x <= 56;
    case 10:  // camera control off: an outlined camera
    case 11:  // on: filled
        if (x >= 10 && x <= 42 && y >= 20 && y <= 44)
            return icon == 11 || x <= 13 || x >= 39 || y <= 23 || y >= 41;
        // The lens widens to the right: half its height is 0.9 times the distance from x 42, so
        // 10.8 at x 54.
        return x > 42 && x <= 54 && fabs(cy) <= (x - 42) * 0.9;
    case 8:  // scroll left: a triangle pointing left
        return x >= 18 && x <= 46 && fabs(cy) <= (x - 18) * 0.7;
    case 9:  // scroll right
        return x >= 18 && x <= 46 && fabs(cy) <= (46 - x) * 0.7;
    default:
        return r <= 6;
    }
}

// Draws the icon pictures once and keeps them in the controls. Either all of them exist and
// iconsMade is set, or the ones built so far are destroyed again and the caller has nothing to
// undo.
static ZelBool MakeIcons(ZelTilesScene *scene)
{
    ZelTilesControls *c = &scene->controls;
    for (ZelUint32 i = 0; i < ZEL_TILES_ICON_COUNT; i++)
    {
        ZelYuv420Image *image = &c->iconImages[i];
        if (ZelYuv420ImageConstruct(image, ZEL_TILES_ICON_SIZE, ZEL_TILES_ICON_SIZE, scene->allocator,
                                    scene->allocator) == nullptr)
        {
            while (i-- > 0)
                ZelYuv420ImageDestruct(&c->iconImages[i]);
            return ZEL_FALSE;
        }
        for (ZelUint32 y = 0; y < ZEL_TILES_ICON_SIZE; y++)
        {
            // Rows lie one pitch apart, which may be more than the width of the picture.
            ZelUint8 *row = ZelYuv420ImageGetY(image) + y * ZelYuv420ImageGetYPitch(image);
            for (ZelUint32 x = 0; x < ZEL_TILES_ICON_SIZE; x++)
                row[x] = IconInside(i, x, y) ? 235 : 40;
        }
        for (ZelUint32 y = 0; y < ZEL_TILES_ICON_SIZE / 2; y++)
        {
            // 128 is the neutral chroma value, so the icons are plain grey levels. In 4:2:0 the
            // chroma planes have half the width and height.
            memset(ZelYuv420ImageGetU(image) + y * ZelYuv420ImageGetUPitch(image), 128, ZEL_TILES_ICON_SIZE / 2);
            memset(ZelYuv420ImageGetV(image) + y * ZelYuv420ImageGetVPitch(image), 128, ZEL_TILES_ICON_SIZE / 2);
        }
    }
    c->iconsMade = 1;
    return ZEL_TRUE;
}

static void ShowIcon(ZelTilesScene *scene, ZelSceneImage *image, ZelUint32 icon)
{
    // An icon number past the end would index outside iconImages. On this return and the next one
    // the image is left as it was.
    if (!scene->controls.iconsMade || icon >= ZEL_TILES_ICON_COUNT)
        return;
    ZelVideoFrame frame;
    if (ZelVideoFrameConstruct(&frame, &scene->controls.iconImages[icon], 1, 1, Now(), ZEL_TIME_MAX,
                               scene->allocator) == nullptr)
        return;
    ZelSceneImageRefreshFrame(image);
    ZelSceneImageAddFrame(image, &frame);
    ZelVideoFrameDestruct(&frame);
}

// ---------------------------------------------------------------- text --

static ZelBool TextConstruct(ZelTilesScene *scene, ZelSceneText *node, const ZelUint8 *rgb, ZelInt32 alignment)
{
    // Builds a hidden text node that picking ignores, with one empty line in the given colour.
    // Each failure destroys the node again, so a false result leaves nothing to destruct.
    if (ZelSceneTextConstruct(node, scene->allocator) == nullptr)
        return ZEL_FALSE;
    ZelSceneTextLine run;
    if (ZelSceneTextLineConstruct(&run, "", nullptr, rgb, scene->allocator) == nullptr)
    {
        ZelSceneTextDestruct(node);
        return ZEL_FALSE;
    }
    const ZelBool added = ZelSceneTextAddLine(node, &run);
    ZelSceneTextLineDestruct(&run);
    if (!added)
    {
        ZelSceneTextDestruct(node);
        return ZEL_FALSE;
    }
    ZelSceneTextSetAlignment(node, alignment);
    ZelSceneNodeSetPickable(&node->header, ZEL_FALSE);
    ZelSceneNodeSetVisible(&node->header, ZEL_FALSE);
    return ZEL_TRUE;
}

// Hours appear only from one hour on: 3725 seconds give 1:02:05 and 125 give 02:05. snprintf cuts
// the text to size, so a short buffer is not overrun.
void ZelTilesFormatCallTimer(char *out, ZelUint32 size, ZelUint64 s)
{
    if (s >= 3600)
        snprintf(out, size, "%d:%02d:%02d", (int)(s / 3600), (int)(s / 60 % 60), (int)(s % 60));
    else
        snprintf(out, size, "%02d:%02d", (int)(s / 60 % 60), (int)(s % 60));
}

void ZelTilesControlsRefreshTimer(ZelTilesScene *scene, ZelTime now)
{
    ZelTilesControls *c = &scene->controls;
    // A clock reading before the start counts as zero elapsed time.
    const ZelTime elapsed = now > c->timerStart ? now - c->timerStart : 0;
    char text[32];
    ZelTilesFormatCallTimer(text, sizeof(text), (ZelUint64)(elapsed / kSecond));
    ZelSceneTextPrintf(&c->timer, "%s", text);
}

// ---------------------------------------------------------------- bars --

static double BarTargetY(ZelTilesScene *scene, const ZelTilesBar *bar)
{
    // Heights grow upwards. A hidden top bar moves 32 above the layout's upper edge, more than its
    // height of 28, and a hidden bottom bar moves to -44, more than its height of 40, so each ends
    // 4 units outside.
    const double h = scene->layoutHeight;
    if (bar->top)
        return scene->controls.barsShown ? h : h + 32;
    return scene->controls.barsShown ? 0 : -44;
}

static void BarTarget(void *user)
{
    ZelTilesBar *bar = (ZelTilesBar *)user;
    // Writes the wanted offset and width into slide, the array that the bar's animation moves. A
    // change of width therefore glides along with the position.
    bar->slide[0] = BarTargetY(bar->scene, bar);
    bar->slide[1] = bar->scene->layoutWidth;
}

static void BarApply(void *user)
{
    ZelTilesBar *bar = (ZelTilesBar *)user;
    // The transform belongs to the whole group, so title, timer and buttons slide with the
    // background without being placed again.
    ZelSceneMatrixTransformSetTranslation(&bar->transform, 0, bar->slide[0], 0);
    const double w = bar->slide[1];
    if (bar->top)
        ZelSceneNodeSetRect(&bar->background, 0, -28, w, 0, 9.7);
    else
        ZelSceneNodeSetRect(&bar->background, 0, 0, w, 40, 9.7);
    // Titles and buttons are laid out from this animated width, so each applied step asks for
    // another placement.
    bar->layoutWidth = w;
    bar->dirty = 1;
}

// Builds one bar, hidden outside the layout. It reads barsShown through BarTarget, so the controls
// must already be zeroed. Failures fall through the labels in reverse order of construction and
// leave nothing behind.
static ZelBool BarConstruct(ZelTilesScene *scene, ZelTilesBar *bar, ZelBool top)
{
    memset(bar, 0, sizeof(*bar));
    bar->scene = scene;
    bar->top = top ? 1 : 0;
    bar->enabled = 1;
    bar->dirty = 1;
    if (ZelSceneGroupConstruct(&bar->group, scene->allocator) == nullptr)
        return ZEL_FALSE;
    // slide must hold the starting place before the transform is built from it and before the
    // animation takes it as its resting point.
    BarTarget(bar);
    if (ZelSceneMatrixTransformConstruct(&bar->transform, 0, bar->slide[0], 0, kIdentity, scene->allocator) ==
        nullptr)
        goto failTransform;
    if (ZelSceneImageConstruct(&bar->background, scene->allocator) == nullptr)
        goto failBackground;
    if (ZelTilesAnimationConstruct(&bar->animation, ZelEasingGetSCurve(), 2, bar->slide, &BarTarget, &BarApply, bar,
                                   scene->allocator) == nullptr)
        goto failAnimation;
    ZelSceneNodeSetColor(&bar->background, scene->palette[PALETTE_BAR]);
    ZelSceneNodeSetAlpha(&bar->background, 192);
    ZelSceneNodeSetBorderEnabled(&bar->background, ZEL_FALSE);
    BarApply(bar);
    ZelSceneNodeSetTransform(&bar->group.header, &bar->transform);
    ZelSceneNodeSetVisible(&bar->group.header, ZEL_FALSE);
    if (!ZelSceneGroupAddNode(&bar->group, &bar->background.header))
        goto failAdd;
    return ZEL_TRUE;
failAdd:
    ZelTilesAnimationDestruct(&bar->animation);
failAnimation:
    ZelSceneImageDestruct(&bar->background);
failBackground:
    ZelSceneMatrixTransformDestruct(&bar->transform);
failTransform:
    ZelSceneGroupDestruct(&bar->group);
    return ZEL_FALSE;
}

static void BarDestruct(ZelTilesBar *bar)
{
    // The background is unlinked and the transform taken off the group before either is destroyed,
    // so the group does not refer to a dead object.
    ZelSceneGroupRemoveNode(&bar->group, &bar->background.header);
    ZelSceneNodeSetTransform(&bar->group.header, nullptr);
    ZelTilesAnimationDestruct(&bar->animation);
    ZelSceneImageDestruct(&bar->background);
    ZelSceneMatrixTransformDestruct(&bar->transform);
    ZelSceneGroupDestruct(&bar->group);
}

static void BarsRetarget(ZelTilesScene *scene, double durationMs)
{
    ZelTilesAnimationRequestGlide(&scene->controls.top.animation, durationMs);
    ZelTilesAnimationRequestGlide(&scene->controls.bottom.animation, durationMs);
}

// Slides the bars in. The groups become visible at once so that the slide can be seen; on hiding,
// ZelTilesControlsUpdateFrame makes them invisible only after the slide has ended.
static void BarsShow(ZelTilesScene *scene, ZelBool deadline)
{
    ZelTilesControls *c = &scene->controls;
    c->barsShown = 1;
    ZelSceneNodeSetVisible(&c->top.group.header, c->top.enabled);
    ZelSceneNodeSetVisible(&c->bottom.group.header, c->bottom.enabled);
    // A held bar needs no deadline here; BarsReleaseHold sets a fresh one when the last hold goes.
    if (deadline && c->hold == 0)
        c->hideDeadline = Now() + kHideDelay;
    // The timer text is set first, so the bar does not slide in with an old time.
    if (c->titleMode == 2)
        ZelTilesControlsRefreshTimer(scene, Now());
    BarsRetarget(scene, 500);
}

// Flips the bars without taking the scene lock, so that code already inside the lock, such as
// ButtonSetVisibleLocked, can call it.
void ZelTilesBarsToggle(ZelTilesScene *scene)
{
    if (scene->controls.barsShown)
    {
        scene->controls.barsShown = 0;
        BarsRetarget(scene, 500);
    }
    else
        BarsShow(scene, ZEL_TRUE);
}

ZelBool ZelTilesBarsShown(ZelTilesScene *scene)
{
    ZelMutexLock(&scene->lock);
    const ZelBool shown = scene->controls.barsShown;
    ZelMutexUnlock(&scene->lock);
    return shown;
}

// Holds are counted, and the automatic hiding in ZelTilesControlsUpdateFrame waits until none is
// left. The bars are shown without a deadline, since the last release sets it.
static void BarsHold(ZelTilesScene *scene)
{
    if (!scene->controls.barsShown)
        BarsShow(scene, ZEL_FALSE);
    scene->controls.hold++;
}

static void BarsReleaseHold(ZelTilesScene *scene)
{
    ZelTilesControls *c = &scene->controls;
    // A surplus release is ignored, which keeps the count from going below zero.
    if (c->hold == 0)
        return;
    if (--c->hold == 0)
        c->hideDeadline = Now() + kHideDelay;
}

// Starts the five seconds again. During a hold there is nothing to extend, because the last
// release sets the deadline.
void ZelTilesBarsRenew(ZelTilesScene *scene)
{
    if (scene->controls.hold == 0)
        scene->controls.hideDeadline = Now() + kHideDelay;
}

// Puts the title in the left half, the timer at the right end and the buttons between them. Here c
// is the left limit of the timer: a bar 640 wide gives 580, with the title ending at 316. Up to a
// width of 240 the timer gets a quarter of the bar, so 240 gives 180.
static void PlaceTopBar(ZelTilesScene *scene)
{
    ZelTilesBar *bar = &scene->controls.top;
    const ZelInt32 b = (ZelInt32)bar->layoutWidth;
    ZelSceneTextSetRect(&scene->controls.title, 4, -24, b / 2 - 4, -4, 9.8);
    const ZelInt32 c = b <= 240 ? b - b / 4 : b - 60;
    ZelSceneTextSetRect(&scene->controls.timer, c + 4, -24, b - 4, -4, 9.8);
    const ZelInt32 n = (ZelInt32)bar->attached;
    // A button takes 24 units, 20 plus a gap of 4. The row ends beside the timer when it fits: at
    // width 640 three buttons need 72 of the 256 units there and start at 508. Otherwise the row
    // starts 4 units right of the middle.
    ZelInt32 d = 24 * n < c - b / 2 - 4 ? c - 24 * n : b / 2 + 4;
    for (ZelTilesButton *button = bar->first; button != nullptr; button = button->next)
        if (button->attached)
        {
            ZelSceneNodeSetRect(&button->image, d, -24, d + 20, -4, 9.8);
            d += 24;
        }
}

static void PlaceBottomBar(ZelTilesScene *scene)
{
    ZelTilesBar *bar = &scene->controls.bottom;
    const ZelInt32 n = (ZelInt32)bar->attached;
    // n is a divisor below, so a bar without attached buttons must stop here.
    if (n <= 0)
        return;
    const ZelInt32 b = (ZelInt32)bar->layoutWidth;
    // The width is shared out with gaps of 4, and a button is kept between 32 and 64 wide. At
    // width 640 two buttons could take 314 each, so they get 64; the row of 132 then runs from 254
    // to 386, which is centred.
    ZelInt32 s = (b - 4 * n - 4) / n;
    s = s < 32 ? 32 : (s > 64 ? 64 : s);
    ZelInt32 x = (b - n * (s + 4) + 4) / 2;
    for (ZelTilesButton *button = bar->first; button != nullptr; button = button->next)
        if (button->attached)
        {
            ZelSceneNodeSetRect(&button->image, x, 4, x + s, 36, 9.8);
            // The count text of a strip is placed together with its button. Until stripCountsMade
            // is set, those text nodes must not be touched.
            for (ZelUint32 strip = 0; strip < 2 && scene->controls.stripCountsMade; strip++)
                if (button == scene->controls.stripButtons[strip])
                {
                    // A small square left of the centre, in the upper part.
                    const double cx = x + s / 2.0 - 0.28125 * 32, cy = 4 + 0.78125 * 32, half = 0.171875 * 32;
                    // With x = 254 and s = 64 the centre is at 277, 29 and half a side is 5.5, so
                    // the square runs from 271.5 to 282.5.
                    ZelSceneTextSetRect(&scene->controls.stripCounts[strip], cx - half, cy - half, cx + half,
                                        cy + half, 9.9);
                }
            x += s + 4;
        }
}

// The label keeps 4 units from the lower left corner of the area and grows with the scale, from
// 100 by 20 at scale 1.
static void PlaceFrameRate(ZelTilesScene *scene)
{
    const ZelRect &a = scene->area;
    const double s = scene->controls.scale;
    ZelSceneTextSetRect(&scene->controls.frameRate, a.x0 + 4, a.y0 + 4, a.x0 + 4 + 100 * s, a.y0 + 4 + 20 * s, 9.6);
}

void ZelTilesControlsFrameRate(ZelTilesScene *scene, ZelUint32 rendered)
{
    if (scene->controls.statistics)
        ZelSceneTextPrintf(&scene->controls.frameRate, "%u", (unsigned)rendered);
}

// Reacts to a new layout. Bars and self view at rest land on their new places at the next frame;
// the durations matter only when a transition is still running, since the change then glides after
// it.
void ZelTilesControlsLayoutChanged(ZelTilesScene *scene, double durationMs)
{
    ZelTilesControls *c = &scene->controls;
    PlaceFrameRate(scene);
    ZelTilesAnimationRequestJumpWhenIdle(&c->top.animation, durationMs);
    ZelTilesAnimationRequestJumpWhenIdle(&c->bottom.animation, durationMs);
    ZelTilesAnimationRequestJumpWhenIdle(&c->selfAnimation, 1000);
    c->top.dirty = c->bottom.dirty = 1;
}

// ------------------------------------------------------------ buttons --

static const ZelTilesButtonOperations kButtonOperations = {&ZelTilesButtonDestroy, &ZelTilesButtonSetImage,
                                                           &ZelTilesButtonSetVisible};

static void BarButtonPick(ZelSceneNode *node, void *argument, void *)
{
    ZelTilesPick *pick = (ZelTilesPick *)argument;
    if (pick == nullptr)
        return;
    pick->kind = ZEL_TILES_PICK_BAR_BUTTON;
    // The node is the header at the start of the button's image, so stepping back by the image's
    // offset yields the button. This depends on header staying the first member of the scene
    // image.
    pick->button = (ZelTilesButton *)((char *)node - offsetof(ZelTilesButton, image));
}

// Makes a button and picks its bar: with a click handler it goes to the bottom bar, without one to
// the top bar as a mere indicator. It starts hidden and with one reference, which
// ZelTilesButtonDestroy gives up. The scene lock is taken here, so the caller should not hold it.
ZelTilesButton *ZelConferenceSceneCreateButton(ZelTilesScene *scene, ZelTilesButtonClick click, void *userValue)
{
    ZelTilesButton *button =
        (ZelTilesButton *)ZelAllocatorAllocate(scene->allocator, (ZelUint32)sizeof(ZelTilesButton));
    if (button == nullptr)
        return nullptr;
    memset(button, 0, sizeof(*button));
    if (ZelSceneImageConstruct(&button->image, scene->allocator) == nullptr)
    {
        ZelAllocatorDeallocate(scene->allocator, button, (ZelUint32)sizeof(*button));
        return nullptr;
    }
    button->operations = &kButtonOperations;
    button->click = click;
    button->userValue = userValue;
    button->refs = 1;
    button->scene = scene;
    ZelSceneImageSetScaleMode(&button->image, ZEL_SCENE_IMAGE_FIT);
    ZelSceneNodeSetColor(&button->image, scene->palette[PALETTE_BUTTON]);
    ZelSceneNodeSetAlpha(&button->image, 0);
    ZelSceneNodeSetBorderEnabled(&button->image, ZEL_FALSE);
    ZelSceneNodeSetVisible(&button->image.header, ZEL_FALSE);
    const ZelBool interactionOff =
        scene->owner.interactionOff != nullptr && scene->owner.interactionOff(scene->owner.context);
    if (click != nullptr)
    {
        button->bar = &scene->controls.bottom;
        // With interaction off the button still belongs to the bottom bar, but it gets no pick
        // callback and its handler is cleared.
        if (!interactionOff)
            ZelSceneNodeSetPickCallback(&button->image.header, &BarButtonPick);
        else
            button->click = nullptr;
    }
    else
        button->bar = &scene->controls.top;
    // The group and the bar's list are shared, so linking needs the lock. Up to here the button
    // was known to this call alone.
    ZelMutexLock(&scene->lock);
    if (!ZelSceneGroupAddNode(&button->bar->group, &button->image.header))
    {
        ZelMutexUnlock(&scene->lock);
        ZelSceneImageDestruct(&button->image);
        ZelAllocatorDeallocate(scene->allocator, button, (ZelUint32)sizeof(*button));
        return nullptr;
    }
    ZelTilesBar *bar = button->bar;
    button->previous = bar->last;
    if (bar->last != nullptr)
        bar->last->next = button;
    else
        bar->first = button;
    bar->last = button;
    // ZelTilesButtonSetVisible and ZelTilesButtonDestroy test listed before they touch the bar.
    button->listed = 1;
    ZelMutexUnlock(&scene->lock);
    return button;
}

// Drops one reference, and the last one frees the button. The acquire-release order lets the
// thread that frees it see what other holders wrote before letting go. The allocator is reached
// through the scene, so the scene's memory must outlive the references to its buttons.
void ZelTilesButtonRelease(ZelTilesButton *button)
{
    if (__atomic_sub_fetch(&button->refs, 1, __ATOMIC_ACQ_REL) != 0)
        return;
    ZelAllocator *allocator = button->scene->allocator;
    ZelSceneImageDestruct(&button->image);
    ZelAllocatorDeallocate(allocator, button, (ZelUint32)sizeof(*button));
}

// Keeps bar->attached equal to the number of listed buttons with attached set; the placing
// functions base their arithmetic on it. The early return for an unchanged value prevents counting
// a button twice.
static void ButtonSetVisibleLocked(ZelTilesButton *button, ZelBool visible)
{
    ZelTilesScene *scene = button->scene;
    ZelTilesBar *bar = button->bar;
    const ZelUint8 value = visible ? 1 : 0;
    if (button->attached == value)
        return;
    button->attached = value;
    ZelSceneNodeSetVisible(&button->image.header, value);
    if (value)
    {
        bar->attached++;
        // A newly shown button brings hidden bars in, so that it can be seen.
        if (!scene->controls.barsShown)
            ZelTilesBarsToggle(scene);
    }
    else
        bar->attached--;
    bar->dirty = 1;
}

void ZelTilesButtonSetVisible(ZelTilesButton *button, ZelBool visible)
{
    if (button == nullptr)
        return;
    ZelMutexLock(&button->scene->lock);
    // A button already taken off its bar has no count or group left to change.
    if (button->listed)
        ButtonSetVisibleLocked(button, visible);
    ZelMutexUnlock(&button->scene->lock);
}

void ZelTilesButtonSetImage(ZelTilesButton *button, const ZelVideoFrame *frame)
{
    if (button != nullptr && frame != nullptr)
        ZelSceneImageAddFrame(&button->image, frame);
}

// Takes the button off its bar under the lock and then gives up the owner's reference outside it.
// The memory may live on while another reference exists, but the button is then hidden and
// unlisted.
void ZelTilesButtonDestroy(ZelTilesButton *button)
{
    if (button == nullptr)
        return;
    ZelTilesScene *scene = button->scene;
    ZelMutexLock(&scene->lock);
    if (button->listed)
    {
        // Hiding comes first, because it lowers bar->attached and marks the bar for a new
        // placement.
        ButtonSetVisibleLocked(button, ZEL_FALSE);
        ZelTilesBar *bar = button->bar;
        if (button->previous != nullptr)
            button->previous->next = button->next;
        else
            bar->first = button->next;
        if (button->next != nullptr)
            button->next->previous = button->previous;
        else
            bar->last = button->previous;
        button->previous = button->next = nullptr;
        button->listed = 0;
        ZelSceneGroupRemoveNode(&bar->group, &button->image.header);
        ZelTilesStrokesForgetButton(scene, button);
    }
    ZelMutexUnlock(&scene->lock);
    ZelTilesButtonRelease(button);
}

// Presses may overlap. The highlight goes only with the last one, and a surplus call does nothing.
void ZelTilesButtonUnpress(ZelTilesButton *button)
{
    if (button->pressCount != 0 && --button->pressCount == 0)
        ZelSceneNodeSetAlpha(&button->image, 0);
}

// ----------------------------------------------------- title and timer --

void ZelConferenceSceneSetTitle(ZelTilesScene *scene, const char *text)
{
    ZelMutexLock(&scene->lock);
    // The fixed format prints percent signs in the title as they are.
    ZelSceneTextPrintf(&scene->controls.title, "%s", text != nullptr ? text : "");
    ZelMutexUnlock(&scene->lock);
}

// Mode 0 shows neither title nor timer, mode 1 shows the title and holds the bars open, and mode 2
// shows the title and a timer. The old mode is left before the new one is entered: going from 1 to
// 2 releases the hold, keeps the title and starts the timer at 00:00. Repeating the current mode
// does not restart the timer, and larger values are ignored.
void ZelConferenceSceneSetTitleMode(ZelTilesScene *scene, ZelUint32 mode)
{
    if (mode > 2)
        return;
    ZelMutexLock(&scene->lock);
    ZelTilesControls *c = &scene->controls;
    if (mode != c->titleMode)
    {
        if (c->titleMode == 0)
        {
            c->titleAttached = 1;
            ZelSceneNodeSetVisible(&c->title.header, ZEL_TRUE);
        }
        else if (c->titleMode == 1)
            BarsReleaseHold(scene);
        else
        {
            c->timerAttached = 0;
            ZelSceneNodeSetVisible(&c->timer.header, ZEL_FALSE);
        }
        c->titleMode = mode;
        if (mode == 0)
        {
            c->titleAttached = 0;
            ZelSceneNodeSetVisible(&c->title.header, ZEL_FALSE);
        }
        else if (mode == 1)
            BarsHold(scene);
        else
        {
            ZelSceneTextPrintf(&c->timer, "%02d:%02d", 0, 0);
            c->timerAttached = 1;
            ZelSceneNodeSetVisible(&c->timer.header, ZEL_TRUE);
            c->timerStart = Now();
        }
        c->top.dirty = 1;
    }
    ZelMutexUnlock(&scene->lock);
}

// ------------------------------------------------------------ self view --

static void SelfTarget(void *user)
{
    ZelTilesScene *scene = (ZelTilesScene *)user;
    ZelTilesControls *c = &scene->controls;
    const ZelRect &a = scene->area;
    const double pw = c->selfWidth, ph = c->selfHeight;
    const double aw = a.x1 - a.x0, ah = a.y1 - a.y0;
    // selfValues holds the right and the lower edge of the picture. It sits 4 units from the lower
    // right corner if it fits with a margin, otherwise it is centred. A width of 160 in an area
    // from 0 to 640 gives a right edge of 636; in one from 0 to 100 it gives 130, so 30 units hang
    // over on each side.
    c->selfValues[0] = pw + 8 < aw ? a.x1 - 4 : a.x0 + (aw + pw) / 2;
    c->selfValues[1] = ph + 8 < ah ? a.y0 + 4 : a.y0 + (ah - ph) / 2;
}

static void SelfApply(void *user)
{
    ZelTilesScene *scene = (ZelTilesScene *)user;
    ZelTilesControls *c = &scene->controls;
    const double x = c->selfValues[0], y = c->selfValues[1];
    ZelSceneNodeSetRect(&c->selfImage, x - c->selfWidth, y, x, y + c->selfHeight, 9.5);
}

void ZelTilesSceneSetSelfView(ZelTilesScene *scene, const ZelVideoFrame *frame)
{
    ZelMutexLock(&scene->lock);
    ZelTilesControls *c = &scene->controls;
    if (frame != nullptr)
    {
        ZelSceneImageAddFrame(&c->selfImage, frame);
        // A frame may carry negative sizes; the picture is placed by their magnitude.
        c->selfWidth = (ZelUint32)(frame->width < 0 ? -frame->width : frame->width);
        c->selfHeight = (ZelUint32)(frame->height < 0 ? -frame->height : frame->height);
        if (c->selfPresent)
            ZelTilesAnimationRequestGlide(&c->selfAnimation, 1000);
        else
        {
            // A picture that was not on show appears directly in its place. With the animation at
            // rest, the jump request then makes the filter rest on the same position, so a later
            // glide starts from there.
            SelfTarget(scene);
            SelfApply(scene);
            ZelTilesAnimationRequestJumpWhenIdle(&c->selfAnimation, 0);
            c->selfPresent = 1;
            ZelSceneNodeSetVisible(&c->selfImage.header, ZEL_TRUE);
        }
    }
    else
    {
        ZelSceneImageRefreshFrame(&c->selfImage);
        if (c->selfPresent)
        {
            c->selfPresent = 0;
            ZelSceneNodeSetVisible(&c->selfImage.header, ZEL_FALSE);
        }
    }
    ZelMutexUnlock(&scene->lock);
}

// ------------------------------------------------- scene construction --

static ZelBool StripControlsConstruct(ZelTilesScene *scene);

// Builds the scene's controls and links them into their groups. Later steps rely on earlier ones:
// title, timer and strip buttons need the bars, and the arrows need the icons. A failure jumps to
// the label that undoes the steps already done, so after a false result there is nothing for
// ZelTilesControlsDestruct to do.
ZelBool ZelTilesControlsConstruct(ZelTilesScene *scene, ZelSceneGroup *group, ZelBool participantNames)
{
    ZelTilesControls *c = &scene->controls;
    memset(c, 0, sizeof(*c));
    c->scale = 1.0;
    c->participantNames = participantNames ? 1 : 0;
    if (!MakeIcons(scene))
        return ZEL_FALSE;
    if (ZelRingBuffer_ZelVoidPtrConstruct(&c->releases, scene->allocator) == nullptr)
        goto failRing;
    if (!BarConstruct(scene, &c->top, ZEL_TRUE))
        goto failTop;
    if (!BarConstruct(scene, &c->bottom, ZEL_FALSE))
        goto failBottom;
    if (!TextConstruct(scene, &c->title, scene->palette[PALETTE_TEXT], ZEL_SCENE_TEXT_ALIGN_LEFT))
        goto failTitle;
    if (!TextConstruct(scene, &c->timer, scene->palette[PALETTE_TEXT], ZEL_SCENE_TEXT_ALIGN_RIGHT))
        goto failTimer;
    if (!TextConstruct(scene, &c->frameRate, scene->palette[PALETTE_LABEL_TEXT], ZEL_SCENE_TEXT_ALIGN_LEFT))
        goto failFrameRate;
    if (ZelSceneImageConstruct(&c->selfImage, scene->allocator) == nullptr)
        goto failSelf;
    if (ZelTilesAnimationConstruct(&c->selfAnimation, ZelEasingGetSCurve(), 2, c->selfValues, &SelfTarget, &SelfApply,
                                   scene, scene->allocator) == nullptr)
        goto failSelfAnimation;
    ZelSceneTextSetBackgroundColor(&c->frameRate, scene->palette[2]);
    ZelSceneTextSetBackgroundAlpha(&c->frameRate, 128);
    ZelSceneNodeSetAlpha(&c->selfImage, 0);
    ZelSceneNodeSetBorderEnabled(&c->selfImage, ZEL_FALSE);
    ZelSceneNodeSetPickable(&c->selfImage.header, ZEL_FALSE);
    ZelSceneNodeSetVisible(&c->selfImage.header, ZEL_FALSE);
    if (!ZelSceneGroupAddNode(&c->top.group, &c->title.header))
        goto failAddTitle;
    if (!ZelSceneGroupAddNode(&c->top.group, &c->timer.header))
        goto failAddTimer;
    if (!ZelSceneGroupAddNode(&scene->overlayGroup, &c->selfImage.header))
        goto failAddSelf;
    if (!ZelSceneGroupAddNode(&scene->overlayGroup, &c->frameRate.header))
        goto failAddFrameRate;
    if (!ZelSceneGroupAddNode(group, &c->top.group.header))
        goto failAddTop;
    if (!ZelSceneGroupAddNode(group, &c->bottom.group.header))
        goto failAddBottom;
    // Comes last because it adds nodes to the bottom bar and the overlay group, and it cleans up
    // after itself on failure. Creating its buttons takes the scene lock.
    if (!StripControlsConstruct(scene))
        goto failStrips;
    return ZEL_TRUE;
failStrips:
    ZelSceneGroupRemoveNode(group, &c->bottom.group.header);
failAddBottom:
    ZelSceneGroupRemoveNode(group, &c->top.group.header);
failAddTop:
    ZelSceneGroupRemoveNode(&scene->overlayGroup, &c->frameRate.header);
failAddFrameRate:
    ZelSceneGroupRemoveNode(&scene->overlayGroup, &c->selfImage.header);
failAddSelf:
    ZelSceneGroupRemoveNode(&c->top.group, &c->timer.header);
failAddTimer:
    ZelSceneGroupRemoveNode(&c->top.group, &c->title.header);
failAddTitle:
    ZelTilesAnimationDestruct(&c->selfAnimation);
failSelfAnimation:
    ZelSceneImageDestruct(&c->selfImage);
failSelf:
    ZelSceneTextDestruct(&c->frameRate);
failFrameRate:
    ZelSceneTextDestruct(&c->timer);
failTimer:
    ZelSceneTextDestruct(&c->title);
failTitle:
    BarDestruct(&c->bottom);
failBottom:
    BarDestruct(&c->top);
failTop:
    ZelRingBuffer_ZelVoidPtrDestruct(&c->releases);
failRing:
    for (ZelUint32 i = 0; i < ZEL_TILES_ICON_COUNT; i++)
        ZelYuv420ImageDestruct(&c->iconImages[i]);
    c->iconsMade = 0;
    return ZEL_FALSE;
}

static void VideoStripClicked(void *scene) { ZelTilesSceneToggleVideoStrip((ZelTilesScene *)scene); }
static void ShareStripClicked(void *scene) { ZelTilesSceneToggleShareStrip((ZelTilesScene *)scene); }

// Also serves half-built strip controls: ZelTilesButtonDestroy accepts null buttons, and the two
// made flags tell whether the texts and arrows exist. Destroying the buttons takes the scene lock.
static void StripControlsDestruct(ZelTilesScene *scene)
{
    ZelTilesControls *c = &scene->controls;
    for (ZelUint32 i = 0; i < 2; i++)
    {
        ZelTilesButtonDestroy(c->stripButtons[i]);
        c->stripButtons[i] = nullptr;
    }
    if (c->stripCountsMade)
        for (ZelUint32 i = 0; i < 2; i++)
        {
            ZelSceneGroupRemoveNode(&c->bottom.group, &c->stripCounts[i].header);
            ZelSceneTextDestruct(&c->stripCounts[i]);
        }
    c->stripCountsMade = 0;
    if (c->arrowsMade)
        for (ZelUint32 i = 0; i < 4; i++)
        {
            // The index packs strip and direction: 3 becomes arrows[1][1], the right arrow of the
            // share strip.
            ZelSceneGroupRemoveNode(&scene->overlayGroup, &c->arrows[i / 2][i % 2].header);
            ZelSceneImageDestruct(&c->arrows[i / 2][i % 2]);
        }
    c->arrowsMade = 0;
}

static ZelBool StripControlsConstruct(ZelTilesScene *scene)
{
    ZelTilesControls *c = &scene->controls;
    // One hour back, so that the first toggle of either strip passes the sixty-second test in
    // ZelTilesControlsToggleStrip.
    c->lastToggle[0] = c->lastToggle[1] = Now() - 3600 * kSecond;
    ZelUint32 made = 0;
    for (; made < 2; made++)
    {
        if (!TextConstruct(scene, &c->stripCounts[made], scene->palette[13], ZEL_SCENE_TEXT_ALIGN_CENTRE))
            break;
        if (!ZelSceneGroupAddNode(&c->bottom.group, &c->stripCounts[made].header))
        {
            // This text was constructed but not linked, so it is destroyed here; the loop below
            // undoes the ones before it.
            ZelSceneTextDestruct(&c->stripCounts[made]);
            break;
        }
    }
    if (made < 2)
    {
        while (made-- > 0)
        {
            ZelSceneGroupRemoveNode(&c->bottom.group, &c->stripCounts[made].header);
            ZelSceneTextDestruct(&c->stripCounts[made]);
        }
        return ZEL_FALSE;
    }
    c->stripCountsMade = 1;
    ZelUint32 arrows = 0;
    for (; arrows < 4; arrows++)
    {
        ZelSceneImage *arrow = &c->arrows[arrows / 2][arrows % 2];
        if (ZelSceneImageConstruct(arrow, scene->allocator) == nullptr)
            break;
        ZelSceneImageSetScaleMode(arrow, ZEL_SCENE_IMAGE_FIT);
        ZelSceneNodeSetAlpha(arrow, 0);
        ZelSceneNodeSetBorderEnabled(arrow, ZEL_FALSE);
        ZelSceneNodeSetPickable(&arrow->header, ZEL_FALSE);
        ZelSceneNodeSetVisible(&arrow->header, ZEL_FALSE);
        ShowIcon(scene, arrow, 8 + arrows % 2);
        if (!ZelSceneGroupAddNode(&scene->overlayGroup, &arrow->header))
        {
            ZelSceneImageDestruct(arrow);
            break;
        }
    }
    if (arrows < 4)
    {
        while (arrows-- > 0)
        {
            ZelSceneGroupRemoveNode(&scene->overlayGroup, &c->arrows[arrows / 2][arrows % 2].header);
            ZelSceneImageDestruct(&c->arrows[arrows / 2][arrows % 2]);
        }
        // arrowsMade is still 0 and no button exists, so this removes just the count texts. The
        // arrows were undone above.
        StripControlsDestruct(scene);
        return ZEL_FALSE;
    }
    c->arrowsMade = 1;
    c->stripButtons[0] = ZelConferenceSceneCreateButton(scene, &VideoStripClicked, scene);
    c->stripButtons[1] = ZelConferenceSceneCreateButton(scene, &ShareStripClicked, scene);
    if (c->stripButtons[0] == nullptr || c->stripButtons[1] == nullptr)
    {
        StripControlsDestruct(scene);
        return ZEL_FALSE;
    }
    ShowIcon(scene, &c->stripButtons[0]->image, 4);
    ShowIcon(scene, &c->stripButtons[1]->image, 6);
    // stripIcons records the pictures on show, which lets ZelTilesControlsStripIcons load a new
    // one only when a strip opens or closes.
    c->stripIcons[0] = 4;
    c->stripIcons[1] = 6;
    return ZEL_TRUE;
}

// Brings a strip's button and count text in line with its number of tiles. Both disappear for an
// empty strip or while stripHidden is set. Showing the button can also slide the bars in. The
// scene lock must be held, as for ButtonSetVisibleLocked.
void ZelTilesControlsStripLaidOut(ZelTilesScene *scene, ZelUint32 strip, ZelUint32 count)
{
    ZelTilesControls *c = &scene->controls;
    if (c->stripButtons[strip] == nullptr)
        return;
    const ZelBool shown = count != 0 && !c->stripHidden[strip];
    ButtonSetVisibleLocked(c->stripButtons[strip], shown);
    ZelSceneNodeSetVisible(&c->stripCounts[strip].header, shown);
    if (!c->stripHidden[strip])
        ZelSceneTextPrintf(&c->stripCounts[strip], "%u", (unsigned)count);
}

// Strip 0 is the video strip, any other number the share strip. An arrow needs tiles, an open
// strip and room to scroll its way.
static void ShowArrows(ZelTilesScene *scene, ZelUint32 strip, ZelBool hasTiles)
{
    ZelTilesControls *c = &scene->controls;
    if (!c->arrowsMade)
        return;
    const ZelTilesStripScroll &scroll = strip != 0 ? scene->shareScroll : scene->videoScroll;
    const ZelBool open = strip != 0 ? scene->shareOpen : scene->videoOpen;
    ZelSceneNodeSetVisible(&c->arrows[strip][0].header, hasTiles && open && scroll.canScrollLeft);
    ZelSceneNodeSetVisible(&c->arrows[strip][1].header, hasTiles && open && scroll.canScrollRight);
}

void ZelTilesControlsPlaceArrows(ZelTilesScene *scene, ZelUint32 strip, const ZelRect *rect, ZelBool hasTiles)
{
    ZelTilesControls *c = &scene->controls;
    if (!c->arrowsMade)
        return;
    // rect is read only when there are tiles. The arrows are 32-unit squares 4 units from the
    // ends: for x from 0 to 640 and y from 0 to 100 the left one covers 4 to 36 and the right one
    // 604 to 636, both from y 34 to 66.
    if (hasTiles)
    {
        const double ym = rect->y0 + (rect->y1 - rect->y0) / 2.0;
        ZelSceneNodeSetRect(&c->arrows[strip][0], rect->x0 + 4, ym - 16, rect->x0 + 36, ym + 16, 9.2);
        ZelSceneNodeSetRect(&c->arrows[strip][1], rect->x1 - 36, ym - 16, rect->x1 - 4, ym + 16, 9.2);
    }
    ShowArrows(scene, strip, hasTiles);
}

void ZelTilesControlsStripIcons(ZelTilesScene *scene)
{
    ZelTilesControls *c = &scene->controls;
    // The even number is the closed picture and the odd one the open picture, so an open share
    // strip gives 7.
    const ZelUint32 icons[2] = {4u + (scene->videoOpen ? 1u : 0u), 6u + (scene->shareOpen ? 1u : 0u)};
    for (ZelUint32 strip = 0; strip < 2; strip++)
        if (c->stripButtons[strip] != nullptr && c->stripIcons[strip] != icons[strip])
        {
            c->stripIcons[strip] = (ZelUint8)icons[strip];
            ShowIcon(scene, &c->stripButtons[strip]->image, icons[strip]);
        }
}

void ZelTilesControlsToggleStrip(ZelTilesScene *scene, ZelUint32 strip)
{
    ZelTilesControls *c = &scene->controls;
    ZelUint8 *open = strip != 0 ? &scene->shareOpen : &scene->videoOpen;
    *open = *open ? 0 : 1;
    const ZelTime now = Now();
    // lastToggle moves only when tiles are marked, which limits the marking to about once a minute
    // per strip. Toggles at 0, 40 and 70 seconds mark the tiles at 0 and 70.
    if (now - c->lastToggle[strip] > 60 * kSecond)
    {
        for (ZelTilesStream *tile = scene->first; tile != nullptr; tile = tile->next)
            if (tile->placed.placement == ZEL_TILES_PLACEMENT_STRIP && tile->strip == strip)
                tile->stripRefresh = 1;
        c->lastToggle[strip] = now;
    }
    ZelTilesControlsStripIcons(scene);
    // ShowArrows reads the open flag, so it has to follow the change above.
    ShowArrows(scene, strip, (strip != 0 ? scene->shareCount : scene->videoCount) != 0);
    if (*open)
        ZelTilesBarsToggle(scene);
    ZelTilesCycleRequest(&scene->cycle, ZEL_TRUE, ZEL_TRUE);
}

// Buttons the owner did not destroy leave the bars here; their memory is
// the owner's to release through ZelTilesButtonDestroy.
void ZelTilesControlsDestruct(ZelTilesScene *scene, ZelSceneGroup *group)
{
    ZelTilesControls *c = &scene->controls;
    ZelTilesReleasesDrain(scene);
    ZelTilesStrokesFree(scene);
    // The scene's own strip buttons are destroyed first, so the loop below meets only buttons that
    // others created.
    StripControlsDestruct(scene);
    for (ZelTilesBar *bar : {&c->top, &c->bottom})
        while (bar->first != nullptr)
        {
            // The button is unlinked and marked unlisted, so a later ZelTilesButtonDestroy skips
            // the bar and only drops the reference. That call still uses the scene's lock and
            // allocator, so the scene's memory has to last until then.
            ZelTilesButton *button = bar->first;
            bar->first = button->next;
            button->previous = button->next = nullptr;
            button->listed = 0;
            button->attached = 0;
            ZelSceneGroupRemoveNode(&bar->group, &button->image.header);
        }
    // From here the order mirrors construction: nodes leave their groups before nodes and groups
    // are destroyed.
    ZelSceneGroupRemoveNode(group, &c->bottom.group.header);
    ZelSceneGroupRemoveNode(group, &c->top.group.header);
    ZelSceneGroupRemoveNode(&scene->overlayGroup, &c->frameRate.header);
    ZelSceneGroupRemoveNode(&scene->overlayGroup, &c->selfImage.header);
    ZelSceneGroupRemoveNode(&c->top.group, &c->timer.header);
    ZelSceneGroupRemoveNode(&c->top.group, &c->title.header);
    ZelTilesAnimationDestruct(&c->selfAnimation);
    ZelSceneImageDestruct(&c->selfImage);
    ZelSceneTextDestruct(&c->frameRate);
    ZelSceneTextDestruct(&c->timer);
    ZelSceneTextDestruct(&c->title);
    BarDestruct(&c->bottom);
    BarDestruct(&c->top);
    ZelRingBuffer_ZelVoidPtrDestruct(&c->releases);
    for (ZelUint32 i = 0; i < ZEL_TILES_ICON_COUNT; i++)
        ZelYuv420ImageDestruct(&c->iconImages[i]);
    c->iconsMade = 0;
}

// Does the frame's work for the controls. The animations go first, because a bar step sets the
// width and the dirty flag that the placing below uses in the same frame. No lock is taken here.
void ZelTilesControlsUpdateFrame(ZelTilesScene *scene, ZelTime now)
{
    ZelTilesControls *c = &scene->controls;
    const double nowMs = (double)(now / 1000000);
    ZelTilesAnimationAdvance(&c->selfAnimation, nowMs);
    // A true result means that the slide is over and nothing else waits. Only then may a hidden
    // bar's group turn invisible; doing it earlier would cut the slide short.
    for (ZelTilesBar *bar : {&c->top, &c->bottom})
        if (ZelTilesAnimationAdvance(&bar->animation, nowMs) && !c->barsShown)
            ZelSceneNodeSetVisible(&bar->group.header, ZEL_FALSE);
    if (c->top.dirty)
    {
        c->top.dirty = 0;
        PlaceTopBar(scene);
    }
    if (c->bottom.dirty)
    {
        c->bottom.dirty = 0;
        PlaceBottomBar(scene);
    }
    ZelTilesReleasesStep(scene, now);
    if (c->barsShown && c->hold == 0 && now > c->hideDeadline)
        ZelTilesBarsToggle(scene);
    // A tap toggles the bars only after its deadline, so it can still be withdrawn by clearing
    // tapCandidate, as ZelTilesTileControlsForget does. Clearing it here makes one tap toggle
    // once.
    if (c->tapCandidate != nullptr && now > c->tapDeadline)
    {
        c->tapCandidate = nullptr;
        ZelTilesBarsToggle(scene);
    }
}

// ------------------------------------------------------- tile controls --

static ZelTilesStream *TileOfImage(ZelSceneNode *node)
{
    return (ZelTilesStream *)((char *)node - offsetof(ZelTilesStream, image));
}

static void TileImagePick(ZelSceneNode *node, void *argument, void *)
{
    ZelTilesPick *pick = (ZelTilesPick *)argument;
    if (pick == nullptr)
        return;
    pick->kind = ZEL_TILES_PICK_TILE;
    pick->tile = TileOfImage(node);
}

static ZelTilesStream *TileOfButton(ZelSceneNode *node, ZelUint32 which)
{
    // The node is one element of the buttons array inside controls, so its distance from the tile
    // is both member offsets plus the images before it. A wrong index would yield a pointer that
    // is not the start of a tile.
    const size_t offset = offsetof(ZelTilesStream, controls) + offsetof(ZelTilesTileControls, buttons) +
                          which * sizeof(ZelSceneImage);
    return (ZelTilesStream *)((char *)node - offset);
}

static void TileButtonPick(ZelSceneNode *node, void *argument, ZelUint32 which)
{
    ZelTilesPick *pick = (ZelTilesPick *)argument;
    if (pick == nullptr)
        return;
    pick->kind = ZEL_TILES_PICK_TILE_BUTTON;
    ZelTilesStream *tile = TileOfButton(node, which);
    pick->tile = tile;
    // Without act this is only a hit test: kind and tile are filled in, and nothing is clicked.
    if (!pick->act)
        return;
    if (which == ZEL_TILES_TILE_BUTTON_PIN)
        ZelTilesStreamPinButtonClicked(tile);
    else if (which == ZEL_TILES_TILE_BUTTON_HIDE)
        ZelTilesStreamHideButtonClicked(tile);
    else
        ZelTilesStreamFECCButtonClicked(tile);
}

// The callback gets no usable index, hence one small function per button. The numbers must agree
// with the ZEL_TILES_TILE_BUTTON constants and with the order in which
// ZelTilesTileControlsConstruct sets the callbacks.
static void PinPick(ZelSceneNode *node, void *argument, void *) { TileButtonPick(node, argument, 0); }
static void HidePick(ZelSceneNode *node, void *argument, void *) { TileButtonPick(node, argument, 1); }
static void CameraPick(ZelSceneNode *node, void *argument, void *) { TileButtonPick(node, argument, 2); }

static void LabelText(ZelTilesStream *tile, ZelUint32 which)
{
    // Only the two name labels are filled here. The others are written where their values arrive,
    // in the functions for resolution, order and statistics.
    ZelSceneText *label = &tile->controls.labels[which];
    if (which == ZEL_TILES_LABEL_PARTICIPANT)
        ZelSceneTextPrintf(label, "%s", tile->placed.participantName != nullptr ? tile->placed.participantName : "");
    else if (which == ZEL_TILES_LABEL_STREAM)
        ZelSceneTextPrintf(label, "%s", tile->placed.streamName != nullptr ? tile->placed.streamName : "");
}

// Whether the switches want the label shown.
static ZelBool LabelWanted(const ZelTilesStream *tile, ZelUint32 which)
{
    const ZelTilesControls *c = &tile->scene->controls;
    switch (which)
    {
    case ZEL_TILES_LABEL_STREAM:
        return c->streamNames;
    case ZEL_TILES_LABEL_PARTICIPANT:
        return c->participantNames && tile->placed.participantName != nullptr && tile->placed.participantName[0] != 0;
    case ZEL_TILES_LABEL_RESOLUTION:
    case ZEL_TILES_LABEL_FRAME_RATE:
        return c->statistics;
    case ZEL_TILES_LABEL_DELAY:
        return c->delayStatistics;
    default:
        return c->orderLabels;
    }
}

// Brings a tile's labels in line with the switches. labelAttached keeps what the switches want,
// and tile->shown tells whether the tile is on show; a label is visible only when both hold.
// ZelTilesTileControlsShow can therefore combine them again without asking the switches.
static void LabelsAttach(ZelTilesStream *tile)
{
    if (!tile->controls.labelsMade)
        return;
    for (ZelUint32 i = 0; i < ZEL_TILES_LABEL_COUNT; i++)
    {
        const ZelUint8 wanted = LabelWanted(tile, i) ? 1 : 0;
        // The name may have changed while the label was off, so the text is written again when the
        // label comes on.
        if (wanted && !tile->controls.labelAttached[i])
            LabelText(tile, i);
        tile->controls.labelAttached[i] = wanted;
        ZelSceneNodeSetVisible(&tile->controls.labels[i].header, wanted && tile->shown);
    }
    // The line height depends on which switches are on, so the labels have to be placed again.
    ZelTilesTileControlsPlace(tile);
}

// Builds the three buttons and the labels, all hidden. A failure undoes what was built, labels
// before buttons. The made flags are set only after both loops succeed, and functions such as
// ZelTilesTileControlsPlace and ZelTilesTileControlsShow do nothing without them.
ZelBool ZelTilesTileControlsConstruct(ZelTilesStream *tile, ZelBool interactive)
{
    ZelTilesScene *scene = tile->scene;
    ZelTilesTileControls *t = &tile->controls;
    memset(t, 0, sizeof(*t));
    t->labelDepth = 1.0;
    ZelUint32 made = 0;
    for (; made < 3; made++)
    {
        ZelSceneImage *image = &t->buttons[made];
        if (ZelSceneImageConstruct(image, scene->allocator) == nullptr)
            break;
        ZelSceneImageSetScaleMode(image, ZEL_SCENE_IMAGE_FIT);
        ZelSceneNodeSetColor(image, scene->palette[PALETTE_BUTTON]);
        ZelSceneNodeSetAlpha(image, 0);
        ZelSceneNodeSetBorderEnabled(image, ZEL_FALSE);
        ZelSceneNodeSetVisible(&image->header, ZEL_FALSE);
        // These are the pictures for not pinned, shown and camera off. Storing them in icons lets
        // SetTileButton skip loading the same picture again.
        static const ZelUint8 kFirstIcons[3] = {0, 2, 10};
        t->icons[made] = kFirstIcons[made];
        ShowIcon(scene, image, kFirstIcons[made]);
    }
    if (made < 3)
    {
        while (made-- > 0)
            ZelSceneImageDestruct(&t->buttons[made]);
        return ZEL_FALSE;
    }
    ZelUint32 labels = 0;
    for (; labels < ZEL_TILES_LABEL_COUNT; labels++)
    {
        const ZelBool names = labels <= ZEL_TILES_LABEL_PARTICIPANT;
        const ZelUint8 *text = scene->palette[names ? PALETTE_TEXT : PALETTE_LABEL_TEXT];
        ZelSceneText *label = &t->labels[labels];
        if (!TextConstruct(scene, label, text, names ? ZEL_SCENE_TEXT_ALIGN_LEFT : ZEL_SCENE_TEXT_ALIGN_LEFT))
            break;
        ZelSceneTextSetGradient(label, scene->palette[PALETTE_LABEL_LIGHT], 128, scene->palette[PALETTE_LABEL_LIGHT],
                                128, scene->palette[PALETTE_LABEL_DARK], 128, scene->palette[PALETTE_LABEL_DARK], 128);
    }
    if (labels < ZEL_TILES_LABEL_COUNT)
    {
        while (labels-- > 0)
            ZelSceneTextDestruct(&t->labels[labels]);
        for (ZelUint32 i = 0; i < 3; i++)
            ZelSceneImageDestruct(&t->buttons[i]);
        return ZEL_FALSE;
    }
    t->buttonsMade = t->labelsMade = 1;
    // Without these callbacks a pick that meets the tile or its buttons is not filled in by this
    // code.
    if (interactive)
    {
        ZelSceneNodeSetPickCallback(&tile->image.header, &TileImagePick);
        ZelSceneNodeSetPickCallback(&t->buttons[0].header, &PinPick);
        ZelSceneNodeSetPickCallback(&t->buttons[1].header, &HidePick);
        ZelSceneNodeSetPickCallback(&t->buttons[2].header, &CameraPick);
    }
    return ZEL_TRUE;
}

void ZelTilesTileControlsAdd(ZelTilesStream *tile, ZelSceneGroup *group)
{
    ZelTilesTileControls *t = &tile->controls;
    for (ZelUint32 i = 0; i < 3; i++)
        ZelSceneGroupAddNode(group, &t->buttons[i].header);
    for (ZelUint32 i = 0; i < ZEL_TILES_LABEL_COUNT; i++)
        ZelSceneGroupAddNode(group, &t->labels[i].header);
    LabelsAttach(tile);
}

void ZelTilesTileControlsShow(ZelTilesStream *tile)
{
    ZelTilesTileControls *t = &tile->controls;
    if (!t->buttonsMade)
        return;
    for (ZelUint32 i = 0; i < 3; i++)
        ZelSceneNodeSetVisible(&t->buttons[i].header, t->attached[i] && tile->shown);
    for (ZelUint32 i = 0; i < ZEL_TILES_LABEL_COUNT; i++)
        ZelSceneNodeSetVisible(&t->labels[i].header, t->labelAttached[i] && tile->shown);
}

void ZelTilesTileControlsNameChanged(ZelTilesStream *tile)
{
    // The first step attaches or detaches the participant label, since an empty name hides it. The
    // second writes the new text for a label that was attached before, which LabelsAttach leaves
    // alone.
    if (tile->controls.labelsMade)
        LabelsAttach(tile);
    if (tile->controls.labelsMade && tile->controls.labelAttached[ZEL_TILES_LABEL_PARTICIPANT])
        LabelText(tile, ZEL_TILES_LABEL_PARTICIPANT);
}

void ZelTilesTileControlsSetResolution(ZelTilesStream *tile, ZelUint32 width, ZelUint32 height)
{
    if (tile->controls.labelsMade)
        ZelSceneTextPrintf(&tile->controls.labels[ZEL_TILES_LABEL_RESOLUTION], "%u x %u", (unsigned)width,
                           (unsigned)height);
}

void ZelTilesTileControlsSetOrder(ZelTilesStream *tile, ZelUint32 index)
{
    if (tile->controls.labelsMade)
        ZelSceneTextPrintf(&tile->controls.labels[ZEL_TILES_LABEL_ORDER], "#%u", (unsigned)index);
}

void ZelTilesTileControlsStatistics(ZelTilesStream *tile, double elapsedMs)
{
    ZelTilesTileControls *t = &tile->controls;
    if (!t->labelsMade)
        return;
    // Frames per second, rounded to the nearest whole number: 74 frames in 2500 ms are 29.6 and
    // show as 30. A period of zero or less gives 0 without a division.
    const ZelUint32 rate =
        elapsedMs > 0 ? (ZelUint32)((double)tile->framesSinceStatistics * 1000.0 / elapsedMs + 0.5) : 0;
    // Counting starts again here, so elapsedMs has to span the time since the previous call.
    tile->framesSinceStatistics = 0;
    ZelSceneTextPrintf(&t->labels[ZEL_TILES_LABEL_FRAME_RATE], "%u", (unsigned)rate);
    const ZelVideoBufferStatistics *stats = ZelVideoBufferGetStatistics(&tile->image.buffer);
    const ZelTime delay = stats != nullptr ? stats->delay : 0;
    ZelSceneTextPrintf(&t->labels[ZEL_TILES_LABEL_DELAY], "%u ms / %u", (unsigned)(delay / 1000000),
                       (unsigned)ZelVideoBufferGetSize(&tile->image.buffer));
}

void ZelTilesTileControlsRemove(ZelTilesStream *tile, ZelSceneGroup *group)
{
    ZelTilesTileControls *t = &tile->controls;
    for (ZelUint32 i = 0; i < 3; i++)
        ZelSceneGroupRemoveNode(group, &t->buttons[i].header);
    for (ZelUint32 i = 0; i < ZEL_TILES_LABEL_COUNT; i++)
        ZelSceneGroupRemoveNode(group, &t->labels[i].header);
}

void ZelTilesTileControlsDestruct(ZelTilesStream *tile)
{
    ZelTilesTileControls *t = &tile->controls;
    if (t->labelsMade)
        for (ZelUint32 i = 0; i < ZEL_TILES_LABEL_COUNT; i++)
            ZelSceneTextDestruct(&t->labels[i]);
    if (t->buttonsMade)
        for (ZelUint32 i = 0; i < 3; i++)
            ZelSceneImageDestruct(&t->buttons[i]);
    // With the flags cleared, a second call or a late placement does nothing.
    t->labelsMade = t->buttonsMade = 0;
}

static double LabelUnitHeight(double h)
{
    // The parabola peaks at a height of 320 with the value 32/3, so it meets the constant for
    // taller tiles without a step. A height of 160 gives 8.
    return h > 320 ? 32.0 / 3.0 : h * (0.06666666666666667 - h / 9600);
}

// Places buttons and labels from the tile's current rectangle, hidden ones mostly included, so
// that they are in position when they appear. It must run again whenever the rectangle, an
// attached flag or a label switch changes.
void ZelTilesTileControlsPlace(ZelTilesStream *tile)
{
    ZelTilesTileControls *t = &tile->controls;
    if (!t->buttonsMade)
        return;
    const ZelTilesControls *c = &tile->scene->controls;
    const double x0 = tile->current[0], y0 = tile->current[1], x1 = tile->current[2], y1 = tile->current[3];
    const double W = x1 - x0, H = y1 - y0, depth = t->labelDepth;
    // Buttons in the top right corner.
    double f = W / 8;
    // The smallest of three limits wins. A tile of 320 by 180 at scale 1 allows 40 by its width,
    // 129.375 by its height and 44 by the scale, so f becomes 40.
    if (H * 0.71875 < f)
        f = H * 0.71875;
    if (44 * c->scale < f)
        f = 44 * c->scale;
    const double xr = x0 + 0.96875 * W, yt = y0 + 0.96875 * H, yb = yt - f;
    double right = xr;
    ZelSceneNodeSetRect(&t->buttons[ZEL_TILES_TILE_BUTTON_HIDE], right - f, yb, right, yt, depth);
    // Only an attached button pushes the next one left, by its width plus a quarter as gap. With f
    // = 40, x0 = 0 and W = 320, the hide button spans 270 to 310 and the pin button then 220 to
    // 260.
    if (t->attached[ZEL_TILES_TILE_BUTTON_HIDE])
        right -= f * 1.25;
    ZelSceneNodeSetRect(&t->buttons[ZEL_TILES_TILE_BUTTON_PIN], right - f, yb, right, yt, depth);
    if (t->attached[ZEL_TILES_TILE_BUTTON_PIN])
        right -= f * 1.25;
    ZelSceneNodeSetRect(&t->buttons[ZEL_TILES_TILE_BUTTON_CAMERA], right - f, yb, right, yt, depth);
    // Labels: the line height from the units the switches ask for.
    double units = c->streamNames ? 4 : 1;
    units += c->participantNames ? 4 : 0;
    units += c->orderLabels ? 3 : 0;
    units += c->delayStatistics ? 3 : 0;
    units += c->statistics ? 6 : 0;
    // One unit means that all label switches are off, so there is nothing to place. A tile without
    // height would give no usable line height.
    if (units < 2 || H <= 0)
        return;
    double g = c->scale * LabelUnitHeight(H);
    // The preferred height holds unless the lines would not fit. A tile 180 high with participant
    // names and statistics on has 11 units of about 16.4 each, so at scale 1 the preferred 8.625
    // is used.
    const double lh = H / units < g ? H / units : g;
    const double xl = x0 + W / 32, xm = x0 + W / 2;
    ZelSceneTextSetRect(&t->labels[ZEL_TILES_LABEL_STREAM], xl, y0 + lh, xr, y0 + 3 * lh, depth);
    // The participant name sits above the stream name, or takes its place at the bottom when
    // stream names are off.
    const double b = y0 + lh + (c->streamNames ? 3 * lh : 0);
    ZelSceneTextSetRect(&t->labels[ZEL_TILES_LABEL_PARTICIPANT], xl, b, xr, b + 3 * lh, depth);
    // The statistics labels stack downwards from the top edge.
    const double resolutionEnd = y1 - lh;
    ZelSceneTextSetRect(&t->labels[ZEL_TILES_LABEL_RESOLUTION], xl, y1 - 3 * lh, xm, resolutionEnd, depth);
    double end = resolutionEnd;
    // A label is two lines high with one line of space. One whose switch is off takes no room and
    // the next moves up: without statistics the delay label gets the place of the resolution
    // label, which is hidden by the same switch.
    if (c->statistics)
    {
        end -= 3 * lh;
        ZelSceneTextSetRect(&t->labels[ZEL_TILES_LABEL_FRAME_RATE], xl, end - 2 * lh, xm, end, depth);
        end -= 3 * lh;
    }
    ZelSceneTextSetRect(&t->labels[ZEL_TILES_LABEL_DELAY], xl, end - 2 * lh, xm, end, depth);
    if (c->delayStatistics)
        end -= 3 * lh;
    ZelSceneTextSetRect(&t->labels[ZEL_TILES_LABEL_ORDER], xl, end - 2 * lh, xm, end, depth);
}

// Clears the selection, the tap and the strokes that point to this tile, which would otherwise
// refer to it after it is gone.
void ZelTilesTileControlsForget(ZelTilesStream *tile)
{
    ZelTilesScene *scene = tile->scene;
    ZelTilesControls *c = &scene->controls;
    if (c->selected == tile)
        c->selected = nullptr;
    if (c->tapCandidate == tile)
        c->tapCandidate = nullptr;
    for (ZelUint32 i = 0; i < 1 + c->touchCount; i++)
    {
        // Index 0 stands for the mouse, so touch number i is found at touches[i - 1].
        ZelTilesStroke *stroke = i == 0 ? &c->mouse : c->touches[i - 1];
        // The tile pointer is compared only for strokes that are neither idle nor on a button;
        // those two kinds are left as they are.
        if (stroke->state != ZEL_TILESSTROKESTATE_IDLE && stroke->state != ZEL_TILESSTROKESTATE_BUTTON &&
            stroke->tile == tile)
            ZelTilesStrokeReset(stroke);
    }
    tile->controls.activeStroke = nullptr;
}

// ------------------------------------------------------- tile buttons --

static void SetTileButton(ZelTilesStream *tile, ZelUint32 which, ZelBool attached, ZelUint8 icon)
{
    ZelTilesTileControls *t = &tile->controls;
    // Picture and visibility are touched only when they differ from what icons and attached
    // record, so repeated updates cost little.
    if (t->icons[which] != icon)
    {
        t->icons[which] = icon;
        ShowIcon(tile->scene, &t->buttons[which], icon);
    }
    if (t->attached[which] != (attached ? 1 : 0))
    {
        t->attached[which] = attached ? 1 : 0;
        ZelSceneNodeSetVisible(&t->buttons[which].header, attached && tile->shown);
    }
}

// Derives the three buttons from the tile's state. A selected tile shows pin and hide; a pinned or
// docked one keeps the matching button without selection. The camera button needs both feccCapable
// and selection. Call this after changing pinned, pinMode, cameraOn or the selection.
void ZelTilesStreamUpdateButtons(ZelTilesStream *tile)
{
    if (!tile->controls.buttonsMade)
        return;
    const ZelBool selected = tile->scene->controls.selected == tile;
    const ZelBool docked = tile->pinMode == ZEL_TILES_PIN_DOCKED;
    SetTileButton(tile, ZEL_TILES_TILE_BUTTON_PIN, tile->pinned || selected, tile->pinned ? 1 : 0);
    SetTileButton(tile, ZEL_TILES_TILE_BUTTON_HIDE, docked || selected, docked ? 3 : 2);
    SetTileButton(tile, ZEL_TILES_TILE_BUTTON_CAMERA, tile->feccCapable && selected,
                  tile->controls.cameraOn ? 11 : 10);
    ZelTilesTileControlsPlace(tile);
}

static void UpdateButtonsLogged(ZelTilesStream *tile)
{
    CONTROLS_LOG(ZEL_LOG_LEVEL_DEBUG, "Calling ZelTilesStreamUpdateButtons");
    ZelTilesStreamUpdateButtons(tile);
}

// Under the lock.
static void SetPinLocked(ZelTilesStream *tile, ZelBool pin)
{
    ZelTilesScene *scene = tile->scene;
    CONTROLS_LOG(ZEL_LOG_LEVEL_DEBUG, "Setting pin mode to %d", pin ? 1 : 0);
    // Only PIN counts as set here. A request to unpin therefore leaves a docked tile docked and
    // returns without an event.
    const ZelBool current = tile->pinMode == ZEL_TILES_PIN_PIN;
    if ((pin ? 1 : 0) == (current ? 1 : 0))
    {
        CONTROLS_LOG(ZEL_LOG_LEVEL_DEBUG, "Mode already set to %d!", pin ? 1 : 0);
        return;
    }
    if (pin)
    {
        tile->pinMode = ZEL_TILES_PIN_PIN;
        tile->pinned = 1;
        CONTROLS_LOG(ZEL_LOG_LEVEL_DEBUG, "Tile pin mode PIN");
    }
    else
    {
        tile->pinMode = ZEL_TILES_PIN_AUTO;
        tile->pinned = 0;
        CONTROLS_LOG(ZEL_LOG_LEVEL_DEBUG, "Tile pin mode AUTO");
    }
    // Changing the pin ends the selection. This has to come before the button update, which
    // compares the tile with selected.
    if (scene->controls.selected == tile)
        scene->controls.selected = nullptr;
    ZelTilesStreamUpdateButtons(tile);
    ZelTilesCycleRequest(&scene->cycle, ZEL_TRUE, ZEL_TRUE);
    SendEvent(scene, ZEL_TILES_EVENT_PIN, nullptr, tile->pinned);
}

void ZelTilesConferenceSceneStreamSetPinMode(ZelTilesStream *tile, ZelUint32 mode)
{
    if (tile == nullptr || tile->scene == nullptr)
        return;
    ZelTilesScene *scene = tile->scene;
    ZelMutexLock(&scene->lock);
    // Any mode other than ZEL_TILES_PIN_PIN is treated as a request to unpin.
    SetPinLocked(tile, mode == ZEL_TILES_PIN_PIN);
    ZelMutexUnlock(&scene->lock);
}

void ZelTilesStreamPinButtonClicked(ZelTilesStream *tile)
{
    ZelTilesScene *scene = tile->scene;
    // While the camera control is on, a click leaves the pin alone, but the event below still
    // reports the present state.
    if (!tile->controls.cameraOn)
    {
        // The toggle is decided before the owner, who may pin the tile itself.
        const ZelBool pin = !tile->pinned;
        // The owner hears about a remote tile before the tile changes. If its callback has already
        // set the pin, SetPinLocked finds the mode in place and returns early.
        if (tile->remote && tile->ownerData != nullptr)
        {
            if (pin && scene->owner.addStaticSource != nullptr)
                scene->owner.addStaticSource(scene->owner.context, tile->ownerData);
            else if (!pin && scene->owner.removeStaticSource != nullptr)
                scene->owner.removeStaticSource(scene->owner.context, tile->ownerData);
        }
        SetPinLocked(tile, pin);
    }
    SendEvent(scene, ZEL_TILES_EVENT_PIN, nullptr, tile->pinned);
}

void ZelTilesStreamHideButtonClicked(ZelTilesStream *tile)
{
    ZelTilesScene *scene = tile->scene;
    if (!tile->controls.cameraOn)
    {
        if (tile->pinMode == ZEL_TILES_PIN_DOCKED)
        {
            // Undocking returns a local tile of kind 0 to PIN and any other tile to AUTO.
            tile->pinMode = !tile->remote && tile->kind == 0 ? ZEL_TILES_PIN_PIN : ZEL_TILES_PIN_AUTO;
            if (tile->kind == ZEL_TILES_KIND_SHARE)
            {
                // There is one featured share at a time, so a share that comes back docks the one
                // it replaces.
                ZelTilesStream *featured = scene->featuredShare;
                if (featured != nullptr && featured != tile)
                {
                    featured->pinMode = ZEL_TILES_PIN_DOCKED;
                    featured->pinned = 0;
                    UpdateButtonsLogged(featured);
                }
                scene->featuredShare = tile;
            }
        }
        else if (scene->controls.lectureListener)
        {
            // In lecture listener mode the click does not dock the tile. It goes to AUTO, and a
            // share becomes the featured one without docking its predecessor.
            tile->pinMode = ZEL_TILES_PIN_AUTO;
            if (tile->kind == ZEL_TILES_KIND_SHARE)
                scene->featuredShare = tile;
        }
        else
        {
            tile->pinMode = ZEL_TILES_PIN_DOCKED;
            tile->pinned = 0;
            // A docked share must not stay the featured one.
            if (scene->featuredShare == tile)
                scene->featuredShare = nullptr;
        }
        if (scene->controls.selected == tile)
            scene->controls.selected = nullptr;
        UpdateButtonsLogged(tile);
        ZelTilesCycleRequest(&scene->cycle, ZEL_TRUE, ZEL_TRUE);
    }
    SendEvent(scene, ZEL_TILES_EVENT_HIDE, nullptr, tile->pinMode == ZEL_TILES_PIN_DOCKED ? 1 : 0);
}

void ZelTilesStreamFECCButtonClicked(ZelTilesStream *tile)
{
    ZelTilesScene *scene = tile->scene;
    ZelTilesTileControls *t = &tile->controls;
    // Switching the control off opens the strips that were open before and does not close one
    // opened meanwhile. Strip buttons and counts return when ZelTilesControlsStripLaidOut is next
    // called with a count above zero.
    if (t->cameraOn)
    {
        t->cameraOn = 0;
        scene->controls.stripHidden[0] = scene->controls.stripHidden[1] = 0;
        if (t->savedShareOpen)
            scene->shareOpen = 1;
        if (t->savedVideoOpen)
            scene->videoOpen = 1;
    }
    else
    {
        t->cameraOn = 1;
        // Both flags are saved before the next statement clears them; the way back depends on
        // these copies.
        t->savedShareOpen = scene->shareOpen;
        t->savedVideoOpen = scene->videoOpen;
        scene->shareOpen = scene->videoOpen = 0;
        scene->controls.stripHidden[0] = scene->controls.stripHidden[1] = 1;
        // stripHidden is already set, so these calls hide the strip buttons and counts at once,
        // without waiting for a layout.
        for (ZelUint32 strip = 0; strip < 2; strip++)
            ZelTilesControlsStripLaidOut(scene, strip, 0);
    }
    ZelTilesControlsStripIcons(scene);
    SendEvent(scene, ZEL_TILES_EVENT_CAMERA, tile->uri, t->cameraOn);
    UpdateButtonsLogged(tile);
    ZelTilesCycleRequest(&scene->cycle, ZEL_TRUE, ZEL_TRUE);
}

// Selects the tile, or ends the selection when it is selected already. With its camera control on
// it stays selected, because the camera button that switches the control off is shown only on a
// selected tile.
void ZelTilesStreamSelect(ZelTilesStream *tile)
{
    ZelTilesScene *scene = tile->scene;
    ZelTilesControls *c = &scene->controls;
    if (c->selected != tile)
    {
        if (c->selected != nullptr)
        {
            ZelTilesStream *old = c->selected;
            // Cleared before the update, so that the old tile counts as unselected and loses the
            // buttons that only selection gave it.
            c->selected = nullptr;
            UpdateButtonsLogged(old);
        }
        c->selected = tile;
    }
    else if (tile->controls.cameraOn)
        return;
    else
        c->selected = nullptr;
    ZelTilesCycleRequest(&scene->cycle, ZEL_TRUE, ZEL_TRUE);
    UpdateButtonsLogged(tile);
}

// The result tells only whether the tile belongs to the scene. A null uri, or one that does not
// fit the array with its final zero, leaves both uri and feccCapable unchanged.
ZelBool ZelTilesSetFeccCapable(ZelTilesScene *scene, ZelTilesStream *tile, ZelBool capable, const char *uri)
{
    if (scene == nullptr || tile == nullptr || tile->scene != scene)
        return ZEL_FALSE;
    ZelMutexLock(&scene->lock);
    if (uri != nullptr && strlen(uri) < sizeof(tile->uri))
    {
        memcpy(tile->uri, uri, strlen(uri) + 1);
        tile->feccCapable = capable ? 1 : 0;
        ZelTilesStreamUpdateButtons(tile);
    }
    ZelTilesCycleRequest(&scene->cycle, ZEL_TRUE, ZEL_FALSE);
    ZelMutexUnlock(&scene->lock);
    return ZEL_TRUE;
}

// ---------------------------------------------------- display switches --

static void SetSwitch(ZelTilesScene *scene, ZelUint8 *value, ZelBool on)
{
    // Stores one switch under the lock and, only if it changed, brings the labels of the scene's
    // tiles in line. value must point into this scene's controls, because LabelsAttach reads the
    // switches from there.
    ZelMutexLock(&scene->lock);
    if (*value != (on ? 1 : 0))
    {
        *value = on ? 1 : 0;
        for (ZelTilesStream *tile = scene->first; tile != nullptr; tile = tile->next)
            LabelsAttach(tile);
    }
    ZelMutexUnlock(&scene->lock);
}

void ZelTilesSceneShowParticipantNames(ZelTilesScene *scene, ZelBool on)
{
    SetSwitch(scene, &scene->controls.participantNames, on);
}
void ZelTilesSceneShowStreamNames(ZelTilesScene *scene, ZelBool on)
{
    SetSwitch(scene, &scene->controls.streamNames, on);
}
void ZelTilesSceneShowStatistics(ZelTilesScene *scene, ZelBool on)
{
    SetSwitch(scene, &scene->controls.statistics, on);
    // The scene's own frame rate label belongs to no tile, so SetSwitch does not reach it. The
    // lock is taken again because SetSwitch has already let it go.
    ZelMutexLock(&scene->lock);
    PlaceFrameRate(scene);
    ZelSceneNodeSetVisible(&scene->controls.frameRate.header, scene->controls.statistics);
    ZelMutexUnlock(&scene->lock);
}
void ZelTilesSceneShowDelayStatistics(ZelTilesScene *scene, ZelBool on)
{
    SetSwitch(scene, &scene->controls.delayStatistics, on);
}
void ZelTilesSceneShowOrderLabels(ZelTilesScene *scene, ZelBool on)
{
    SetSwitch(scene, &scene->controls.orderLabels, on);
}
void ZelTilesSceneSetLectureListenerMode(ZelTilesScene *scene, ZelBool on)
{
    ZelMutexLock(&scene->lock);
    // The flag takes effect at the next click on a hide button; tiles already docked are not
    // changed here.
    scene->controls.lectureListener = on ? 1 : 0;
    ZelMutexUnlock(&scene->lock);
}
