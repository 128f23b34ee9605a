// The tiles scene drawn headless on Mesa's software renderer in a 1280 x 720
// window, stepped on test time in render-now mode: where the tiles land,
// their colours before and after frames, borders and the loudest
// participant's blinking border; requests recorded by a fake owner on
// "TilesUpdate"; frames from three threads with the owner's calls and the
// render loop; nothing left in the counting allocator afterwards.
#include <gtest/gtest.h>
#include "ZelTilesSceneTestSupport.h"

namespace {

// Window points (y down) at the centres of the two-over-three cells: the
// self view (pinned) first, then the remote tiles by the order p0..p3.
const int kCentres[5][2] = {{426, 188}, {853, 188}, {213, 531}, {639, 531}, {1066, 531}};

TEST_F(ZelTilesSceneTest, TilesLandInTheirCellsAndShowTheirFrames)
{
    MakeCall();
    ZelConferenceSceneSetParticipantOrder(&scene_, participants_, 4);
    Run(1100);
    gdi::Bitmap before = Png("tiles_before_frames");
    const Rgb background{0x20, 0x20, 0x20}, waiting{0x88, 0xA5, 0xE1};
    EXPECT_TRUE(Near(At(before, 100, 100), background, 0)) << At(before, 100, 100);
    EXPECT_TRUE(Near(At(before, 1200, 100), background, 0)) << At(before, 1200, 100);
    for (const auto &c : kCentres)
        EXPECT_TRUE(Near(At(before, c[0], c[1]), waiting, 1)) << c[0] << "," << c[1] << " " << At(before, c[0], c[1]);

    Solid colours[5] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}, {170, 166, 16}};
    ZelTilesStream *order[5] = {selfTile_, tiles_[0], tiles_[1], tiles_[2], tiles_[3]};
    for (int i = 0; i < 5; ++i)
        ZelTilesStreamAddFrame(order[i], &colours[i].frame);
    Run(1100);
    gdi::Bitmap after = Png("tiles_with_frames");
    for (int i = 0; i < 5; ++i)
    {
        Rgb got = At(after, kCentres[i][0], kCentres[i][1]);
        EXPECT_TRUE(Near(got, colours[i].rgb, 4)) << i << " " << got << " want " << colours[i].rgb;
    }
    // Borders: grey, and the loudest participant's red.
    Rgb selfBorder = At(after, 426, 19), loudBorder = At(after, 853, 19);
    EXPECT_TRUE(Near(selfBorder, {0x80, 0x80, 0x80}, 1)) << selfBorder;
    EXPECT_TRUE(Near(loudBorder, {0xA0, 0x00, 0x00}, 1)) << loudBorder;
    // Every tile was asked for at its size, from "TilesUpdate".
    {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        EXPECT_FALSE(owner_.threads.empty());
        for (const std::string &t : owner_.threads)
            EXPECT_EQ(t, "TilesUpdate");
    }
    EndCall();
}

TEST_F(ZelTilesSceneTest, TheLoudestParticipantsBorderBlinks)
{
    MakeCall();
    ZelConferenceSceneSetParticipantOrder(&scene_, participants_, 4);
    Run(1100);
    // p1 (in the lower left cell) becomes the loudest; the layout that
    // follows waits for the settling, and the tiles keep their cells.
    ZelTilesSceneSetSpeakerHighlight(&scene_, ZEL_TRUE);
    ZelTilesParticipant *order[4] = {participants_[1], participants_[0], participants_[2], participants_[3]};
    ZelConferenceSceneSetParticipantOrder(&scene_, order, 4);
    const struct
    {
        int atMs;
        Rgb colour;
    } probes[] = {{100, {0xFF, 0xFF, 0xFF}}, {300, {0xA0, 0x00, 0x00}}, {1000, {0xA0, 0x00, 0x00}}};
    int now = 0;
    for (const auto &p : probes)
    {
        ZelTimeVirtualClockAdvance((ZelTime)(p.atMs - now) * 1000000);
        now = p.atMs;
        ZelConferenceSceneRenderNow(&scene_);
        gdi::Bitmap image = Png("tiles_blink_" + std::to_string(p.atMs));
        Rgb got = At(image, 213, 361);
        EXPECT_TRUE(Near(got, p.colour, 1)) << p.atMs << " ms: " << got;
        Rgb other = At(image, 853, 19);  // p0, no longer the loudest
        EXPECT_TRUE(Near(other, {0x80, 0x80, 0x80}, 1)) << p.atMs << " ms: " << other;
    }
    // A new loudest blinks white; switching the highlight off then leaves
    // its border steady red.
    ZelConferenceSceneSetParticipantOrder(&scene_, participants_, 4);
    ZelTimeVirtualClockAdvance(100 * 1000000);
    ZelConferenceSceneRenderNow(&scene_);
    EXPECT_TRUE(Near(At(Png("tiles_blink_again"), 853, 19), {0xFF, 0xFF, 0xFF}, 1));
    ZelTilesSceneSetSpeakerHighlight(&scene_, ZEL_FALSE);
    ZelTimeVirtualClockAdvance(50 * 1000000);
    ZelConferenceSceneRenderNow(&scene_);
    gdi::Bitmap off = Png("tiles_highlight_off");
    EXPECT_TRUE(Near(At(off, 853, 19), {0xA0, 0x00, 0x00}, 1)) << At(off, 853, 19);
    EXPECT_TRUE(Near(At(off, 213, 361), {0x80, 0x80, 0x80}, 1)) << At(off, 213, 361);
    EndCall();
}

TEST_F(ZelTilesSceneTest, SecondRemoteTileHandOutsAndRemoval)
{
    ZelTilesParticipant *p = ZelConferenceSceneCreateParticipant(&scene_, "p", 0);
    ZelTilesStream *a = ZelTilesParticipantCreateStream(p, "v", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
    ZelTilesStream *b = ZelTilesParticipantCreateStream(p, "v", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
    EXPECT_EQ(a, b);  // no participant URI known: the same tile again
    EXPECT_EQ(p->tileCount, 2u);
    EXPECT_EQ(a->refs, 3);
    // A known URI that differs from ours gets a tile of its own.
    snprintf(a->uri, sizeof(a->uri), "sip:other@example.org");
    ZelTilesStream *c = ZelTilesParticipantCreateStream(p, "v", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
    EXPECT_NE(c, a);
    Run(1100);
    ZelTilesStreamRemove(a);
    ZelTilesStreamRemove(b);
    Run(1100);  // the removal's layout waits for the settling
    Run(3000);
    EXPECT_EQ(p->tileCount, 1u);  // every entry of the deleted tile is gone
    ZelTilesStreamRemove(c);
    Run(5000);
    EXPECT_EQ(p->tileCount, 0u);
    EXPECT_EQ(scene_.tileCount, 0u);
    ZelTilesParticipantRelease(p);
}

TEST_F(ZelTilesSceneTest, StripReportAndSlotsReleasedAfterRemovals)
{
    // Five dynamic tiles through five slots, one more than the grid takes.
    ZelTilesParticipant *p[5];
    ZelTilesStream *t[5];
    for (int i = 0; i < 5; ++i)
    {
        p[i] = ZelConferenceSceneCreateParticipant(&scene_, ("p" + std::to_string(i)).c_str(), 0);
        t[i] = ZelTilesParticipantCreateStream(p[i], "v", 0, ZEL_TRUE, ZEL_TRUE, nullptr);
    }
    ZelConferenceSceneSetDynamicSlotCount(&scene_, 5);
    ZelConferenceSceneSetParticipantOrder(&scene_, p, 5);
    ZelTilesSceneSetMaxTiles(&scene_, 4);
    Run(1100);
    EXPECT_EQ(ZelTilesSceneGetVideoStripCount(&scene_), 1u);
    ASSERT_EQ(owner_.strips.size(), 1u);
    EXPECT_EQ(owner_.strips[0], (std::vector<ZelUint32>{0, 0, 1, 0}));
    owner_.WaitUntil([&] { return owner_.slots.size() >= 4; });
    // Back to five in the grid: every slot in use, the strip empty again.
    ZelTilesSceneSetMaxTiles(&scene_, 32);
    Run(4000);
    EXPECT_EQ(owner_.strips.size(), 2u);
    owner_.WaitUntil([&] { return owner_.slots.size() >= 9; });
    {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        owner_.slots.clear();
    }
    // Two tiles leave: the three left keep slots 0 to 2, slots 3 and 4 go.
    ZelTilesStreamRemove(t[3]);
    ZelTilesStreamRemove(t[4]);
    Run(4100);
    owner_.WaitUntil([&] {
        int released = 0;
        for (const ZelTilesSlotRequest &s : owner_.slots)
            released += !s.enabled;
        return released >= 2;
    });
    {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        std::vector<ZelUint32> released;
        for (const ZelTilesSlotRequest &s : owner_.slots)
            if (!s.enabled)
                released.push_back(s.slot);
        EXPECT_EQ(released, (std::vector<ZelUint32>{3, 4}));
        EXPECT_EQ(owner_.strips.size(), 2u);  // nothing changed in the strips
        owner_.streams.clear();
        owner_.slots.clear();
    }
    // Two slots for three dynamic tiles: the third asks for its own size,
    // and slot 2 is let go.
    ZelConferenceSceneSetDynamicSlotCount(&scene_, 2);
    Run(1100);
    owner_.WaitUntil([&] {
        for (const auto &r : owner_.streams)
            if (r.first == t[2])
                return true;
        return false;
    });
    {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        EXPECT_EQ(owner_.streams.size(), 1u);
        const ZelTilesStreamRequest &own = owner_.streams.back().second;
        EXPECT_EQ(own.mode, ZEL_TILES_REQUEST_SIZE);
        EXPECT_EQ(own.hasSize, 1);
        EXPECT_EQ(own.width, (ZelUint32)(t[2]->placed.target.x1 - t[2]->placed.target.x0));
        std::vector<ZelUint32> released;
        for (const ZelTilesSlotRequest &s : owner_.slots)
        {
            EXPECT_LT(s.slot, s.enabled ? 2u : 3u);
            if (!s.enabled)
                released.push_back(s.slot);
        }
        EXPECT_EQ(released, (std::vector<ZelUint32>{2}));
    }
    for (int i = 0; i < 3; ++i)
        ZelTilesStreamRemove(t[i]);
    for (int i = 0; i < 5; ++i)
        ZelTilesParticipantRelease(p[i]);
}

TEST_F(ZelTilesSceneTest, AnOpenStripAsksForOneStillPictureAndFallsBackAtTheEighthFrame)
{
    MakeCall();
    ZelConferenceSceneSetParticipantOrder(&scene_, participants_, 4);
    ZelTilesSceneSetMaxTiles(&scene_, 4);  // p3, the quietest, goes to the video strip
    Run(1100);
    ZelTilesSceneToggleVideoStrip(&scene_);
    Run(4100);
    auto requestsOf = [&](ZelTilesStream *tile) {
        std::vector<ZelTilesStreamRequest> out;
        std::lock_guard<std::mutex> lock(owner_.mutex);
        for (const auto &r : owner_.streams)
            if (r.first == tile)
                out.push_back(r.second);
        return out;
    };
    owner_.WaitUntil([&] {
        for (const auto &r : owner_.streams)
            if (r.first == tiles_[3] && r.second.width == 1)
                return true;
        return false;
    });
    std::vector<ZelTilesStreamRequest> still = requestsOf(tiles_[3]);
    ASSERT_FALSE(still.empty());
    EXPECT_EQ(still.back().mode, ZEL_TILES_REQUEST_SIZE);
    EXPECT_EQ(still.back().height, 1u);
    EXPECT_EQ(still.back().frameRate, 1u);
    Solid solid(120, 90, 160);
    for (int i = 0; i < 7; ++i)
        ZelTilesStreamAddFrame(tiles_[3], &solid.frame);
    ZelTilesStreamAddFrame(tiles_[3], &solid.frame);  // the 8th
    owner_.WaitUntil([&] {
        for (const auto &r : owner_.streams)
            if (r.first == tiles_[3] && r.second.mode == ZEL_TILES_REQUEST_STOP)
                return true;
        return false;
    });
    std::vector<ZelTilesStreamRequest> after = requestsOf(tiles_[3]);
    ASSERT_EQ(after.size(), still.size() + 1);  // one fall-back, at the 8th frame only
    EXPECT_EQ(after.back().hasSize, 0);
    EndCall();
}

TEST_F(ZelTilesSceneTest, SettersAndStoppingWhenSettled)
{
    ZelTilesSceneSetMaxTiles(&scene_, 40);
    EXPECT_EQ(scene_.maxGrid, 32u);
    ZelConferenceSceneSetSize(&scene_, 0, 500, ZEL_TRUE);
    EXPECT_EQ(scene_.width, 1280u);
    EXPECT_EQ(scene_.height, 720u);
    EXPECT_FALSE(ZelTilesSceneIsShareStripShown(&scene_));
    ZelTilesSceneToggleShareStrip(&scene_);
    EXPECT_TRUE(ZelTilesSceneIsShareStripShown(&scene_));
    EXPECT_FALSE(ZelTilesSceneIsVideoStripShown(&scene_));
    EXPECT_EQ(ZelTilesSceneGetShareStripCount(&scene_), 0u);
    ZelTilesStreamSetScaleMode(nullptr, ZEL_SCENE_IMAGE_FIT);  // ignored
    // Idle with nothing asked for: stops at once.
    scene_.cycle.requested = 0;
    ZelConferenceSceneStopWhenSettled(&scene_);
    // With the render thread running, the wait ends once the layouts asked
    // for have run their transitions.
    ZelTimeVirtualClockUninstall();
    ZelTilesParticipant *p = ZelConferenceSceneCreateParticipant(&scene_, "p", 0);
    ZelTilesStream *t = ZelTilesParticipantCreateStream(p, "v", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
    ZelTilesStreamSetMirror(t, ZEL_TRUE);
    ZelTilesStreamSetScaleMode(t, ZEL_SCENE_IMAGE_FIT);
    EXPECT_EQ(t->image.mirror, 1);
    EXPECT_EQ(t->image.scaleMode, ZEL_SCENE_IMAGE_FIT);
    ZelTilesSceneSetRenderMode(&scene_, ZEL_FALSE);
    ASSERT_TRUE(ZelConferenceSceneStart(&scene_));
    ZelConferenceSceneStopWhenSettled(&scene_);
    EXPECT_EQ(scene_.cycle.settleWaiters, 0u);
    EXPECT_NE(scene_.cycle.state, (ZelUint32)ZEL_TILES_TRANSITION_ANIMATING);
    EXPECT_EQ(t->placed.placement, ZEL_TILES_PLACEMENT_GRID);
    ZelTimeVirtualClockInstall(1000000000);
    ZelTilesStreamRemove(t);
    ZelTilesParticipantRelease(p);
}

TEST_F(ZelTilesSceneTest, LongOrdersReachEveryParticipant)
{
    std::vector<ZelTilesParticipant *> many;
    for (int i = 0; i < 70; ++i)
        many.push_back(ZelConferenceSceneCreateParticipant(&scene_, "p", 0));
    ZelConferenceSceneSetParticipantOrder(&scene_, many.data(), (ZelUint32)many.size());
    ZelConferenceSceneSetParticipantOrder(&scene_, many.data(), (ZelUint32)many.size());
    EXPECT_EQ(many[69]->order.index, 69u);
    EXPECT_EQ(many[69]->order.generation, 2u);
    EXPECT_EQ(many[0]->order.firstSince, 1000000000);  // first twice: kept
    for (ZelTilesParticipant *p : many)
        ZelTilesParticipantRelease(p);
}

TEST_F(ZelTilesSceneTest, FramesFromThreeThreadsWithOwnerCallsAndTheRenderLoop)
{
    MakeCall();
    ZelTilesSceneSetRenderMode(&scene_, ZEL_FALSE);
    ZelTimeVirtualClockUninstall();
    ASSERT_TRUE(ZelConferenceSceneStart(&scene_));
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t)
        producers.emplace_back([this, t, &stop] {
            Solid solid((ZelUint8)(60 + 40 * t), 100, 150);
            for (int i = 0; i < 200 && !stop; ++i)
                ZelTilesStreamAddFrame(tiles_[t], &solid.frame);
        });
    for (int i = 0; i < 50; ++i)
    {
        ZelTilesParticipant *order[4] = {participants_[i % 4], participants_[(i + 1) % 4], participants_[(i + 2) % 4],
                                         participants_[(i + 3) % 4]};
        ZelConferenceSceneSetParticipantOrder(&scene_, order, 4);
        ZelTilesSceneSetMaxTiles(&scene_, 2 + i % 4);
    }
    for (std::thread &t : producers)
        t.join();
    ZelConferenceSceneStop(&scene_);
    ZelTimeVirtualClockInstall(1000000000);
    EndCall();
}

}  // namespace

// Mesa's software driver (swrast_dri.so) keeps about 1 MB per multisampled
// depth-and-stencil surface after the surface and its context are
// destroyed; only leaks allocated inside that driver are suppressed, in this
// test binary only.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:swrast_dri.so\n";
}

// llvmpipe draws on the calling thread (its own threads synchronise in ways
// the thread sanitizer cannot see), and builds its shaders afresh rather
// than from a disk cache whose thread ends while the process exits.
static const int s_driverThreads = setenv("LP_NUM_THREADS", "0", 0);
static const int s_noShaderCache = setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);

namespace {

// A strip longer than twice its reach parks its far tiles clipped; when the
// transition that placed them ends they drop their pictures (and will ask
// for a new one when they come near), the tiles in reach keep theirs.
TEST_F(ZelTilesSceneTest, ClippedStripTilesDropTheirPicturesAtTheTransitionsEnd)
{
    constexpr int kCount = 24;
    ZelTilesParticipant *p[kCount] = {};
    ZelTilesStream *t[kCount] = {};
    for (int i = 0; i < kCount; ++i)
    {
        p[i] = ZelConferenceSceneCreateParticipant(&scene_, ("p" + std::to_string(i)).c_str(), 0);
        ASSERT_NE(p[i], nullptr);
        t[i] = ZelTilesParticipantCreateStream(p[i], "video", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
        ASSERT_NE(t[i], nullptr);
    }
    Solid solid(120, 90, 160);
    for (int i = 0; i < kCount; ++i)
        ZelTilesStreamAddFrame(t[i], &solid.frame);
    ZelTilesSceneSetMaxTiles(&scene_, 1);
    ZelConferenceSceneSetParticipantOrder(&scene_, p, kCount);
    Run(100);
    // The transition runs: the clipped tiles are marked and still hold a
    // picture.
    int clipped = 0;
    for (int i = 0; i < kCount; ++i)
        if (t[i]->stripClipped)
        {
            ++clipped;
            EXPECT_EQ(t[i]->refreshAtEnd, 1) << i;
            EXPECT_EQ(t[i]->hasFrame, 1) << i;
        }
    EXPECT_GT(clipped, 0);
    Run(1100);
    for (int i = 0; i < kCount; ++i)
    {
        EXPECT_EQ(t[i]->refreshAtEnd, 0) << i;
        EXPECT_EQ(t[i]->hasFrame, t[i]->stripClipped ? 0 : 1) << i;
    }
    for (int i = 0; i < kCount; ++i)
    {
        ZelTilesStreamRemove(t[i]);
        ZelTilesParticipantRelease(p[i]);
    }
}

}  // namespace
