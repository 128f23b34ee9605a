// The tiles scene's pointer input with any values: mouse presses, releases,
// moves and wheel notches, touches down, moving and up with any
// identifiers, at any position in or outside a small headless window;
// between them tiles are added and removed, bar buttons made, shown and
// destroyed, strips toggled, camera control offered and time passes with a
// frame drawn. The input is a list of 4-byte steps: the operation, then
// three argument bytes. One scene serves every input (a GL context per
// input would cost more than the input); what an input leaves is taken
// down at its end (strokes lifted, tiles and buttons removed) and the
// scene's update is stepped until its tiles are gone, then one frame drawn.
#include <sched.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ZelOpenGlScene.h"
#include "ZelTilesScene.h"
#include "ZelTime.h"
#include "ZelUi.h"
#include "ZelVideo.h"
#include "ZelWindow.h"
#include "gfx/Gl.h"

namespace
{

// Every frame is drawn and read back pixel by pixel: a larger window costs
// each input more and reaches no more of the scene's layout.
constexpr int kWidth = 160;
constexpr int kHeight = 90;
constexpr int kParticipants = 4;
constexpr int kTiles = 8;
constexpr int kButtons = 4;

struct World
{
    ZelWindow window;
    ZelTilesScene scene;
    bool ok = false;

    World()
    {
        ZelTimeVirtualClockInstall(1000000000);
        // A 160x90 frame is too small to gain from the software rasteriser's
        // worker threads; handing each frame to them and waiting costs more
        // than drawing it here.
        setenv("LP_NUM_THREADS", "0", 0);
        // Nothing here looks at the pixels a frame makes: the scene's layout
        // and picking work from its nodes, and the swap reads the frame back
        // into the window's image whatever it holds. Filling the pixels in
        // was a third of an input's time, all of it in the driver, which is
        // built without coverage or sanitizers; the driver still takes every
        // draw, bins it and hands the frame to the read-back.
        setenv("LP_NO_RAST", "1", 0);
        if (!ZelVideoInitialize() || !ZelUiInitialize())
            return;
        if (ZelWindowConstruct(&window, "Tiles", kWidth, kHeight, nullptr, nullptr, ZelAllocatorGetMalloc()) ==
            nullptr)
            return;
        const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
        ok = ZelTilesSceneConstruct(&scene, &window.hwnd, kWidth, kHeight, nullptr, &options, nullptr, nullptr,
                                    nullptr, ZEL_TRUE, ZelAllocatorGetMalloc()) != nullptr;
        if (ok)
            ZelTilesSceneSetRenderMode(&scene, ZEL_TRUE);
    }
};

World *TheWorld()
{
    static World *world = new World();
    return world;
}

int g_clicks = 0;
void OnClick(void *) { g_clicks++; }

struct Call
{
    ZelTilesScene &scene;
    bool made = true;
    ZelTilesParticipant *people[kParticipants] = {};
    ZelTilesStream *tiles[kTiles] = {};
    ZelTilesButton *buttons[kButtons] = {};
    int ownerData = 0;
    bool drawn = false;      // a frame was drawn in this input
    bool madeTiles = false;  // a tile was added in this input

    explicit Call(World *w) : scene(w->scene)
    {
        // Names of two letters: every tile shows its participant's name in
        // each frame, and each letter is a display list of a dozen or so
        // triangle fans and strips, each a draw of its own through the
        // software rasteriser's geometry stage with a vertex buffer made
        // and freed. A seven-letter name made drawing the names two fifths
        // of an input's time; a short one takes the labels' layout and
        // drawing through the same code (and as many edges).
        for (int i = 0; i < kParticipants; ++i)
            people[i] = ZelConferenceSceneCreateParticipant(&scene, i == 0 ? "" : "Al", 0);
    }
    ~Call()
    {
        if (!made)
            return;
        // Strokes left going end here, as the pointer would lift: a press
        // held into the next input would change what that input does, and so
        // would a touch still down.
        ZelTilesControls &controls = scene.controls;
        if (controls.mouse.state != ZEL_TILESSTROKESTATE_IDLE)
            Mouse(1, 0, 0, 0);
        for (ZelUint32 i = 0; i < controls.touchCount; ++i)
            if (controls.touches[i]->state != ZEL_TILESSTROKESTATE_IDLE)
                Touch(2, controls.touches[i]->touchId, 0, 0);
        for (ZelTilesStream *&tile : tiles)
            if (tile != nullptr)
                ZelTilesStreamRemove(tile);
        for (ZelTilesButton *button : buttons)
            ZelTilesButtonDestroy(button);
        for (ZelTilesParticipant *p : people)
            ZelTilesParticipantRelease(p);
        // Back to a resting scene for the next input.
        ZelConferenceSceneSetTitleMode(&scene, 0);
        ZelConferenceSceneSetOrientation(&scene, 0);
        if (ZelTilesSceneIsVideoStripShown(&scene))
            ZelTilesSceneToggleVideoStrip(&scene);
        if (ZelTilesSceneIsShareStripShown(&scene))
            ZelTilesSceneToggleShareStrip(&scene);
        // Removed tiles leave over a few layout cycles. The scene's
        // per-frame update alone moves them on: drawing each of those
        // frames, which no input asked for, was most of an input's time.
        // One frame is drawn once they are gone, so the renderer lets go of
        // what they held before the next input. A bar button clicked in
        // this input stays pressed, held by the scene, until an update
        // after its highlight has ended: left held, it and its image would
        // go only in a later input, each input so ending with more than it
        // started with, and libFuzzer would run it again and search the
        // whole heap for a leak. The same update lets it go here.
        ZelScene &render = scene.render;
        bool stepped = false;
        for (int i = 0; i < 30 && (scene.first != nullptr || !ZelRingBuffer_ZelVoidPtrEmpty(&controls.releases));
             ++i)
        {
            ZelTimeVirtualClockAdvance(1000000000);
            render.preRender(&render, render.frameCount, render.userData);
            stepped = true;
        }
        if (stepped)
            Render(1000000000);
        if (madeTiles)
            WaitForRequests(scene.requests);
        // The rasteriser keeps the bins and state a frame filled until it
        // starts its next frame; an input ending so ends holding more than
        // it started with, and libFuzzer runs it again to search the heap
        // for a leak. A frame of nothing but a clear, begun and flushed
        // here, hands them back; every frame the scene draws clears first.
        if (drawn)
        {
            ZelOpenGlContext *context = &scene.render.renderer->context;
            if (ZelOpenGlContextMakeCurrent(context))
            {
                glClear(GL_COLOR_BUFFER_BIT);
                glFlush();
                ZelOpenGlContextRelease(context);
            }
        }
    }

    // The scene hands its tiles' stream requests to its update thread, and
    // each batch holds its tiles until that thread is done with it: a tile
    // removed here would otherwise be freed by that thread during a later
    // input, this one ending with more than it started with (and libFuzzer
    // running it again to search the heap for a leak). The thread takes
    // batches in turn, so an empty one handed to it last comes back among
    // the free ones once every batch before it has let go of its tiles.
    static void WaitForRequests(ZelTilesRequestQueue &queue)
    {
        ZelTilesRequestBatch *marker = ZelTilesRequestQueueTakeBatch(&queue);
        if (marker == nullptr || !ZelTilesRequestQueueSubmit(&queue, marker))
            return;
        for (bool back = false; !back;)
        {
            ZelMutexLock(&queue.lock);
            for (ZelUint32 i = 0, n = ZelRingBuffer_ZelVoidPtrSize(&queue.free); i < n && !back; ++i)
                back = *ZelRingBuffer_ZelVoidPtrAt(&queue.free, i) == marker;
            ZelMutexUnlock(&queue.lock);
            if (!back)
                sched_yield();
        }
    }

    void Render(ZelTime step)
    {
        ZelTimeVirtualClockAdvance(step);
        ZelConferenceSceneRenderNow(&scene);
        drawn = true;
    }

    void Mouse(ZelInt32 action, ZelInt32 x, ZelInt32 y, ZelInt32 wheel)
    {
        ZelWindowMouseEvent event = {};
        event.action = action;
        event.x = x;
        event.y = y;
        event.wheelSteps = wheel;
        scene.conference.operations->mouseEvent(&scene.conference, &event);
    }
    void Touch(ZelInt32 type, ZelUint32 id, ZelInt32 x, ZelInt32 y)
    {
        const ZelTilesTouchEvent event = {type, id, x, y};
        scene.conference.operations->touchEvent(&scene.conference, &event);
        CheckTouchStrokes(scene.controls);
    }
    // Downs whose ups never come must not pile up records, nor give one
    // identifier two strokes that its later moves and up could not tell
    // apart. The check is this target's, not the code under test: its
    // pairwise walk after every touch was a good part of an input's time
    // with its compares traced, and tracing them steers nothing.
#if defined(__clang__)
    __attribute__((no_sanitize("coverage")))
#endif
    static void CheckTouchStrokes(const ZelTilesControls &controls)
    {
        if (controls.touchCount > ZEL_TILES_TOUCH_STROKES_MAX)
            abort();
        for (ZelUint32 i = 0; i < controls.touchCount; ++i)
            for (ZelUint32 j = i + 1; j < controls.touchCount; ++j)
                if (controls.touches[i]->state != ZEL_TILESSTROKESTATE_IDLE &&
                    controls.touches[j]->state != ZEL_TILESSTROKESTATE_IDLE &&
                    controls.touches[i]->touchId == controls.touches[j]->touchId)
                    abort();
    }
    void Other(uint8_t a, uint8_t b, uint8_t c)
    {
        switch (c % 8)
        {
        case 0:
        {
            ZelTilesStream *&tile = tiles[a % kTiles];
            if (tile == nullptr && people[b % kParticipants] != nullptr)
            {
                tile = ZelTilesParticipantCreateStream(people[b % kParticipants], "v", (b >> 2) % 3, (b & 0x40) == 0,
                                                       (b & 0x80) != 0, &ownerData);
                madeTiles = madeTiles || tile != nullptr;
            }
            break;
        }
        case 1:
            if (tiles[a % kTiles] != nullptr)
            {
                ZelTilesStreamRemove(tiles[a % kTiles]);
                tiles[a % kTiles] = nullptr;
            }
            break;
        case 2:
            // At least a frame period: the render scene paces itself on the clock.
            Render(((ZelTime)b + 2) * 10000000);
            break;
        case 3:
        {
            ZelTilesButton *&button = buttons[a % kButtons];
            if (button == nullptr)
                button = ZelConferenceSceneCreateButton(&scene, (b & 1) ? &OnClick : nullptr, nullptr);
            ZelTilesButtonSetVisible(button, (b & 2) != 0);
            break;
        }
        case 4:
            ZelTilesButtonDestroy(buttons[a % kButtons]);
            buttons[a % kButtons] = nullptr;
            break;
        case 5:
            if (b & 1)
                ZelTilesSceneToggleShareStrip(&scene);
            else
                ZelTilesSceneToggleVideoStrip(&scene);
            break;
        case 6:
            if (tiles[a % kTiles] != nullptr)
                ZelTilesSetFeccCapable(&scene, tiles[a % kTiles], b & 1, "sip:far@example.org");
            break;
        default:
            ZelConferenceSceneSetTitleMode(&scene, a % 3);
            if (b & 1)
                ZelConferenceSceneSetOrientation(&scene, (b >> 1) % 4);
            break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World *w = TheWorld();
    if (!w->ok)
        return 0;
    Call call(w);
    if (!call.made)
        return 0;
    for (size_t at = 0; at + 4 <= size && at < 4 * 512; at += 4)
    {
        const uint8_t op = data[at], a = data[at + 1], b = data[at + 2], c = data[at + 3];
        // Positions reach a little beyond the window on every side.
        const ZelInt32 x = (ZelInt32)a * (kWidth + 64) / 256 - 32, y = (ZelInt32)b * (kHeight + 64) / 256 - 32;
        switch (op % 8)
        {
        case 0: call.Mouse(0, x, y, 0); break;
        case 1: call.Mouse(1, x, y, 0); break;
        case 2: call.Mouse(2, x, y, 0); break;
        case 3: call.Mouse(3, x, y, (int8_t)c); break;
        // More identifiers than open strokes may be kept, so lost ups reach
        // the bound.
        case 4: call.Touch(0, c % 64, x, y); break;
        case 5: call.Touch(1, c % 64, x, y); break;
        case 6: call.Touch(2, c % 64, x, y); break;
        default: call.Other(a, b, c); break;
        }
    }
    return 0;
}
