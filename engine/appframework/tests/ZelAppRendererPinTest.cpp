// Pinning a remote video or the self view, and the tiles' camera-control
// capability.
#include <cmath>
#include <string>
#include <vector>

#include "ZelAppRendererRemotes.h"
#include "ZelAppRendererTestSupport.h"
#include "ZelTilesRank.h"
#include "ZelTilesScene.h"

namespace {


struct PinReport
{
    std::string uri;
    bool pinned;
};
std::vector<PinReport> pins;

class ZelAppRendererPinTest : public ZelAppRendererTest
{
};

TEST_F(ZelAppRendererPinTest, PinningHoldsOneVideoInItsOwnTileUntilReleased)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ZelAppRendererSetDecodeRate_(r, 55296000);
    ASSERT_TRUE(call_.Attach(r));
    pins.clear();
    ZelAppRendererSetParticipantPinChangedCallback(
        r, [](ZelAppRenderer *, const char *uri, ZelUint32 length, ZelBool pinned, void *) {
            pins.push_back({std::string(uri, length), pinned != 0});
        });
    // Bob's camera can be steered from here.
    ZelAppRendererSetSourceArrivingCallback(
        r, [](ZelAppRenderer *, ZelInt32 kind, ZelRemoteSource *, void *) -> ZelUint8 { return kind == 0 ? 1 : 0; });
    ZelLocalParticipantCallbacks &slots = call_.participant.callbacks;
    Participant bob("Bob", "scxp:bob@example.com");
    slots.participantAdded(&call_.participant, &bob.handle, nullptr);
    Source video(bob, 0, 1), voice(bob, 1, 2);
    for (Source *s : {&video, &voice})
    {
        ZelRemoteParticipantAddRemoteSource(bob.handle.impl, &s->handle);
        slots.sourceAdded(&call_.participant, &bob.handle, &s->handle, nullptr);
    }
    auto *record = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(&video.handle));
    ASSERT_NE(record, nullptr);
    zeltest::CapturingListener log;

    // Selected: the selection tile carries the camera control.
    SelectOnly(&call_.participant, bob);
    ZelTilesStream *selection = record->dynamicStream;
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->feccCapable, 1);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "OnSelectionChange: Calling ZelTilesSetFeccCapable (dynamic)").size(), 1u);

    // Pinned: the selection tile becomes the static one, pinned, and the
    // source is asked for directly.
    call_.Clear();
    ASSERT_TRUE(ZelAppRendererPinVideo(r, &video.handle, 2));
    EXPECT_EQ(record->staticStream, selection);
    EXPECT_EQ(record->dynamicStream, nullptr);
    EXPECT_EQ(selection->pinMode, ZEL_TILES_PIN_PIN);
    EXPECT_EQ(record->mode, 2u);
    EXPECT_TRUE(record->isStatic);
    ASSERT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticSources), 1u);
    EXPECT_EQ(ZelVector_ZelRemoteSourceAt(&r->sourceLists->staticSources, 0)->impl, video.handle.impl);
    // First with no parameters, then at the static window's size.
    ASSERT_GE(call_.sourceShows.size(), 1u);
    EXPECT_EQ(call_.sourceShows[0].parameters.flags, 0u);
    for (const auto &show : call_.sourceShows)
        EXPECT_EQ(show.source, video.handle.impl);
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(pins[0].uri, "scxp:bob@example.com");
    EXPECT_TRUE(pins[0].pinned);

    // The same mode again: false, nothing sent.
    call_.Clear();
    EXPECT_FALSE(ZelAppRendererPinVideo(r, &video.handle, 2));
    EXPECT_TRUE(call_.sourceShows.empty());
    EXPECT_TRUE(call_.sourceAutos.empty());
    EXPECT_TRUE(call_.Requested().empty());
    EXPECT_EQ(pins.size(), 1u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "PIN MODE HASN'T CHANGED: 2. Return false").size(), 1u);

    // Released: back to a selection tile and to the router.
    ASSERT_TRUE(ZelAppRendererPinVideo(r, &video.handle, 1));
    EXPECT_EQ(record->dynamicStream, selection);
    EXPECT_EQ(record->staticStream, nullptr);
    EXPECT_EQ(selection->pinMode, ZEL_TILES_PIN_AUTO);
    EXPECT_FALSE(record->isStatic);
    EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticSources), 0u);
    ASSERT_EQ(call_.sourceAutos.size(), 1u);
    EXPECT_EQ(call_.sourceAutos[0], video.handle.impl);
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_FALSE(pins[1].pinned);

    // Refusals.
    struct Refusal
    {
        const ZelRemoteSource *source;
        ZelUint32 mode;
        ZelLogLevel level;
        const char *text;
    } refusals[] = {
        {&voice.handle, 2, ZEL_LOG_LEVEL_WARNING, "PIN Source not video!"},
        {&video.handle, 7, ZEL_LOG_LEVEL_WARNING, "PIN MODE not valid! 7"},
        {nullptr, 5, ZEL_LOG_LEVEL_DEBUG, "Unknown self pin mode"},
        {nullptr, 2, ZEL_LOG_LEVEL_DEBUG, "previewStream is NULL!"},
    };
    for (const Refusal &c : refusals)
    {
        const size_t before = log.Find(c.level, c.text).size();
        EXPECT_FALSE(ZelAppRendererPinVideo(r, c.source, c.mode)) << c.text;
        EXPECT_EQ(log.Find(c.level, c.text).size(), before + 1) << c.text;
    }

    // The capability changes on the existing tile.
    ZelAppRendererSetFeccCapable(r, &video.handle, ZEL_FALSE, "scxp:bob@example.com");
    EXPECT_EQ(selection->feccCapable, 0);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "ZelTilesSetFeccCapable: returned TRUE").size(), 1u);

    ZelVector_ZelRemoteSource taken;
    ZelVector_ZelRemoteSourceConstructDefault(&taken, ZelAllocatorGetDefault());
    ZelRemoteParticipantTakeRemoteSources(bob.handle.impl, &taken);
    ZelVector_ZelRemoteSourceDestruct(&taken);
    for (Source *s : {&video, &voice})
        slots.sourceRemoved(&call_.participant, &bob.handle, &s->handle, nullptr);
    slots.participantRemoved(&call_.participant, &bob.handle, nullptr);
}

TEST_F(ZelAppRendererPinTest, PinningTheSelfViewSetsItsTilesPinMode)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ZelAppRendererEnablePreview(r, ZEL_TRUE, "Camera");
    ASSERT_NE(r->previewStream, nullptr);
    ASSERT_TRUE(ZelAppRendererPinVideo(r, nullptr, 1));
    EXPECT_EQ(r->previewStream->pinMode, ZEL_TILES_PIN_AUTO);
    ASSERT_TRUE(ZelAppRendererPinVideo(r, nullptr, 2));
    EXPECT_EQ(r->previewStream->pinMode, ZEL_TILES_PIN_PIN);
    ZelAppRendererEnablePreview(r, ZEL_FALSE, nullptr);
}

// A pin click on a tile of the renderer's own scene, delivered as the window
// delivers mouse input: the tile's source becomes the renderer's static
// source once the scene lock is free (the renderer's locks are never taken
// under it), and a second click gives it back to the router.
TEST_F(ZelAppRendererPinTest, APinClickOnTheScenePinsTheTilesSource)
{
    ZelAppRenderer *r = Make(1280, 720, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->scene, nullptr);
    ZelAppRendererSetDecodeRate_(r, 55296000);
    ASSERT_TRUE(call_.Attach(r));
    pins.clear();
    ZelAppRendererSetParticipantPinChangedCallback(
        r, [](ZelAppRenderer *, const char *uri, ZelUint32 length, ZelBool pinned, void *) {
            pins.push_back({std::string(uri, length), pinned != 0});
        });
    static std::vector<ZelInt32> controls;
    controls.clear();
    ZelAppRendererSetWindowEventCallback(
        r, [](ZelAppRenderer *, ZelInt32 event, const void *data, const ZelAppRendererEvent *record, void *) {
            if (event == ZEL_WINDOW_EVENT_NOTIFY && record->kind == 0)
                controls.push_back(record->code * 10 + *static_cast<const ZelInt32 *>(data));
        });
    ZelLocalParticipantCallbacks &slots = call_.participant.callbacks;
    Participant bob("Bob", "scxp:bob@example.com");
    Source video(bob, 0, 1);
    JoinCall(&call_.participant, bob, video);
    auto *record = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(&video.handle));
    ASSERT_NE(record, nullptr);
    SelectOnly(&call_.participant, bob);
    ZelTilesStream *tile = record->dynamicStream;
    ASSERT_NE(tile, nullptr);

    auto run = [&](int ms) {
        for (int t = 0; t < ms; t += 50)
        {
            ZelTimeVirtualClockAdvance(50000000);
            ZelConferenceSceneRenderNow(r->scene);
        }
    };
    auto mouse = [&](ZelInt32 action, int x, int y) {
        ZelWindowMouseEvent event = {};
        event.action = action;
        event.button = 1;
        event.clicks = action == 0 ? 1 : 0;
        event.x = x;
        event.y = y;
        r->window.eventCallback(&r->window, action == 0 ? ZEL_WINDOW_EVENT_BUTTON_DOWN : ZEL_WINDOW_EVENT_BUTTON_UP,
                                &event, r->window.eventUserData);
    };
    auto click = [&](int x, int y) {
        mouse(0, x, y);
        mouse(1, x, y);
    };
    auto windowY = [](double sceneY) { return 720 - (int)std::lround(sceneY); };
    run(1500);
    // A double click selects the tile: its pin button shows.
    const int cx = (int)((tile->current[0] + tile->current[2]) / 2);
    const int cy = windowY((tile->current[1] + tile->current[3]) / 2);
    click(cx, cy);
    click(cx, cy);
    run(1500);
    ASSERT_TRUE(tile->controls.attached[ZEL_TILES_TILE_BUTTON_PIN]);
    const ZelSceneImage &button = tile->controls.buttons[ZEL_TILES_TILE_BUTTON_PIN];
    const int bx = (int)((button.x0 + button.x1) / 2), by = windowY((button.y0 + button.y1) / 2);

    call_.Clear();
    controls.clear();
    click(bx, by);
    // The source is static, asked for directly, and reported pinned; the
    // clicked tile is its static tile, pinned; event 0 reached the owner twice.
    EXPECT_TRUE(record->isStatic);
    EXPECT_EQ(record->mode, 2u);
    EXPECT_EQ(record->staticStream, tile);
    EXPECT_EQ(tile->pinMode, ZEL_TILES_PIN_PIN);
    ASSERT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticSources), 1u);
    EXPECT_EQ(ZelVector_ZelRemoteSourceAt(&r->sourceLists->staticSources, 0)->impl, video.handle.impl);
    ASSERT_GE(call_.sourceShows.size(), 1u);
    EXPECT_EQ(call_.sourceShows[0].source, video.handle.impl);
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(pins[0].uri, "scxp:bob@example.com");
    EXPECT_TRUE(pins[0].pinned);
    EXPECT_EQ(controls, (std::vector<ZelInt32>{41, 41}));
    EXPECT_EQ(r->pendingPinCount, 0u);

    // Clicked again: back to the router.
    run(500);
    call_.Clear();
    if (!tile->controls.attached[ZEL_TILES_TILE_BUTTON_PIN])
    {
        click(cx, cy);
        click(cx, cy);
        run(1500);
    }
    ASSERT_TRUE(tile->controls.attached[ZEL_TILES_TILE_BUTTON_PIN]);
    const ZelSceneImage &again = tile->controls.buttons[ZEL_TILES_TILE_BUTTON_PIN];
    click((int)((again.x0 + again.x1) / 2), windowY((again.y0 + again.y1) / 2));
    EXPECT_FALSE(record->isStatic);
    EXPECT_EQ(record->mode, 1u);
    EXPECT_EQ(tile->pinMode, ZEL_TILES_PIN_AUTO);
    EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticSources), 0u);
    ASSERT_EQ(call_.sourceAutos.size(), 1u);
    EXPECT_EQ(call_.sourceAutos[0], video.handle.impl);
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_FALSE(pins[1].pinned);

    ZelVector_ZelRemoteSource taken;
    ZelVector_ZelRemoteSourceConstructDefault(&taken, ZelAllocatorGetDefault());
    ZelRemoteParticipantTakeRemoteSources(bob.handle.impl, &taken);
    ZelVector_ZelRemoteSourceDestruct(&taken);
    slots.sourceRemoved(&call_.participant, &bob.handle, &video.handle, nullptr);
    slots.participantRemoved(&call_.participant, &bob.handle, nullptr);
}

// A pin noted under the scene lock for a source that goes before the lock
// is released does nothing, and a renderer destroyed with pins still noted
// gives their sources back.
TEST_F(ZelAppRendererPinTest, PinsNotedForAGoneSourceDoNothing)
{
    ZelAppRenderer *r = Make(1280, 720, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(call_.Attach(r));
    ZelLocalParticipantCallbacks &slots = call_.participant.callbacks;
    Participant bob("Bob", "scxp:bob@example.com");
    Source video(bob, 0, 1);
    JoinCall(&call_.participant, bob, video);
    void *data = ZelRemoteSourceGetAppData(&video.handle);
    ASSERT_NE(data, nullptr);
    ZelAppRendererOwnerAddStaticSource_(r, data);
    ZelAppRendererOwnerAddStaticSource_(r, nullptr);  // no owner data: nothing noted
    EXPECT_EQ(r->pendingPinCount, 1u);
    slots.sourceRemoved(&call_.participant, &bob.handle, &video.handle, nullptr);
    ZelAppRendererOwnerInputDone_(r);
    EXPECT_EQ(r->pendingPinCount, 0u);
    EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticSources), 0u);
    // Nine clicks at once: eight are kept, in order, and one is dropped.
    Source other(bob, 0, 3);
    ZelRemoteParticipantAddRemoteSource(bob.handle.impl, &other.handle);
    slots.sourceAdded(&call_.participant, &bob.handle, &other.handle, nullptr);
    data = ZelRemoteSourceGetAppData(&other.handle);
    ASSERT_NE(data, nullptr);
    zeltest::CapturingListener log;
    for (int i = 0; i < 9; ++i)
        ZelAppRendererOwnerAddStaticSource_(r, data);
    EXPECT_EQ(r->pendingPinCount, (ZelUint32)ZEL_APP_RENDERER_PENDING_PINS);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "Too many pin clicks at once; one is dropped").size(), 1u);
    // Left noted while the source goes: the renderer's destruction gives
    // them back (a reference kept would show as a leak).
    ZelVector_ZelRemoteSource taken;
    ZelVector_ZelRemoteSourceConstructDefault(&taken, ZelAllocatorGetDefault());
    ZelRemoteParticipantTakeRemoteSources(bob.handle.impl, &taken);
    ZelVector_ZelRemoteSourceDestruct(&taken);
    slots.sourceRemoved(&call_.participant, &bob.handle, &other.handle, nullptr);
    slots.participantRemoved(&call_.participant, &bob.handle, nullptr);
    EXPECT_EQ(r->pendingPinCount, (ZelUint32)ZEL_APP_RENDERER_PENDING_PINS);
    ZelAppRendererDestruct(r);
    made_ = false;
}

}  // namespace
