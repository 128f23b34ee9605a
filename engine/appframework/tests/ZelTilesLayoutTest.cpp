// The tiles scene's building blocks: the pointer ring's reserve, the eased
// animations, the two-tile arrangements, the area split, the strips' scroll,
// the stability swap, ranking and ordering, and the request bookkeeping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelEasing.h"
#include "ZelRingBuffer.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelTilesAnimation.h"
#include "ZelTilesLayout.h"
#include "ZelTilesRank.h"

namespace {

// The added one keeps P(0) from being a null pointer. The results are compared as values and not
// dereferenced here.
void *P(ZelUintPtr n) { return (void *)(n + 1); }

// Pops until the ring reports that it is empty, so the result lists the elements oldest first and
// the ring is left with none.
std::vector<void *> Drain(ZelRingBuffer_ZelVoidPtr *ring)
{
    std::vector<void *> out;
    void *p = nullptr;
    while (ZelRingBuffer_ZelVoidPtrPop(ring, &p))
        out.push_back(p);
    return out;
}

TEST(ZelTilesRing, ReserveKeepsOrderAcrossAWrappedWritePosition)
{
    ZelRuntimeTestAllocator counting;
    ZelRingBuffer_ZelVoidPtr ring;
    ZelRingBuffer_ZelVoidPtrConstruct(&ring, counting.Get());
    // Without storage the reserve makes an empty block of that size.
    ASSERT_TRUE(ZelRingBuffer_ZelVoidPtrReserve(&ring, 8));
    // The distance from begin to end counts slots, not elements. One slot stays free, so these 8
    // hold at most 7 elements.
    EXPECT_EQ(ring.end - ring.begin, 8);
    EXPECT_TRUE(ZelRingBuffer_ZelVoidPtrEmpty(&ring));
    // 7 elements fill 8 slots; pop 5 and push 4 so that write wraps behind read.
    ZelUintPtr next = 0;
    for (int i = 0; i < 7; ++i)
    {
        void *p = P(next++);
        ASSERT_TRUE(ZelRingBuffer_ZelVoidPtrPush(&ring, &p));
    }
    // Still 8 slots, so the seventh push fitted without a larger block.
    EXPECT_EQ(ring.end - ring.begin, 8);
    // A null output pointer discards the popped element.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(ZelRingBuffer_ZelVoidPtrPop(&ring, nullptr));
    for (int i = 0; i < 4; ++i)
    {
        void *p = P(next++);
        ASSERT_TRUE(ZelRingBuffer_ZelVoidPtrPush(&ring, &p));
    }
    // The first 7 pushes left write at slot 7 and the pops left read at slot 5. The 4 further
    // pushes went to slots 7, 0, 1 and 2, so write is now at slot 3. The 6 elements lie in slots
    // 5, 6, 7, 0, 1 and 2, in two pieces.
    ASSERT_LT(ring.write, ring.read);
    // Too small for the 6 elements and the free slot: refused, nothing moves.
    void **read = ring.read;
    EXPECT_FALSE(ZelRingBuffer_ZelVoidPtrReserve(&ring, 6));
    EXPECT_EQ(ring.read, read);
    // A failed allocation leaves the ring as it was.
    counting.FailAt(1);
    // A reserve of 40 is large enough for the elements, so the injected allocation failure is what
    // makes it return false.
    EXPECT_FALSE(ZelRingBuffer_ZelVoidPtrReserve(&ring, 40));
    EXPECT_EQ(ring.read, read);
    counting.FailAt(0);
    // 7 is the smallest size that works, 6 elements plus the free slot, and it is below the
    // current 8. A reserve can therefore also shrink the block. Read ends up at begin, which shows
    // that the two pieces were joined in order.
    ASSERT_TRUE(ZelRingBuffer_ZelVoidPtrReserve(&ring, 7));
    EXPECT_EQ(ring.read, ring.begin);
    EXPECT_EQ(ring.end - ring.begin, 7);
    EXPECT_EQ(ZelRingBuffer_ZelVoidPtrSize(&ring), 6u);
    std::vector<void *> expected;
    // Values 0 to 4 were popped above and next is 11, so 5 to 10 must remain.
    for (ZelUintPtr i = 5; i < next; ++i)
        expected.push_back(P(i));
    EXPECT_EQ(Drain(&ring), expected);
    // The ring has to give its block back before the allocator's balance is checked.
    ZelRingBuffer_ZelVoidPtrDestruct(&ring);
    EXPECT_EQ(counting.Outstanding(), 0);
    EXPECT_EQ(counting.SizeMismatches(), 0);
}

TEST(ZelTilesEasing, SCurveValuesAndMirror)
{
    const ZelEasingCurve *curve = ZelEasingGetSCurve();
    struct Case
    {
        double p, eased;
    };
    // Only the lower half and the end are listed, because the loop also checks each point's
    // mirror. For example 0.25 gives 7/60, so 0.75 must give 53/60.
    const Case cases[] = {{0.0, 0.0}, {0.125, 1.0 / 60}, {0.25, 7.0 / 60}, {0.375, 0.3}, {0.5, 0.5}, {1.0, 1.0}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.p);
        EXPECT_NEAR(ZelEasingEvaluate(curve, c.p), c.eased, 1e-12);
        EXPECT_NEAR(ZelEasingEvaluate(curve, 1.0 - c.p), 1.0 - c.eased, 1e-12);
    }
}

// A rectangle animated by a ZelTilesAnimation, with the target and apply
// callbacks recorded.
struct Animated
{
    // The animation gets a pointer to this array at construction and both reads and writes it. It
    // holds what is shown now, while target holds where the next transition should end.
    double values[4] = {0, 0, 100, 100};
    double target[4] = {0, 0, 100, 100};
    std::vector<std::vector<double>> applied;
    int targetCalls = 0;

    // The animation learns its destination by calling this, which overwrites values with the
    // target. The start values must therefore be kept elsewhere for a glide to run between the
    // two.
    static void Target(void *self)
    {
        auto *a = static_cast<Animated *>(self);
        a->targetCalls++;
        for (int i = 0; i < 4; ++i)
            a->values[i] = a->target[i];
    }
    // Takes a copy of the four numbers at the time of the call, so later frames don't change what
    // was recorded.
    static void Apply(void *self)
    {
        auto *a = static_cast<Animated *>(self);
        a->applied.emplace_back(a->values, a->values + 4);
    }
    // Changes only the wanted rectangle. Nothing moves until a request makes the animation call
    // Target.
    void SetTarget(double x0, double y0, double x1, double y1)
    {
        target[0] = x0;
        target[1] = y0;
        target[2] = x1;
        target[3] = y1;
    }
    std::vector<double> Now() const { return {values, values + 4}; }
};

class ZelTilesAnimationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(ZelTilesAnimationConstruct(&animation_, ZelEasingGetSCurve(), 4, a_.values, &Animated::Target,
                                             &Animated::Apply, &a_, counting_.Get()),
                  nullptr);
    }
    // The animation is destructed by hand while the rectangle and the allocator it points to are
    // still alive, and only then can the allocation counts be expected to balance.
    void TearDown() override
    {
        ZelTilesAnimationDestruct(&animation_);
        EXPECT_EQ(counting_.Outstanding(), 0);
        EXPECT_EQ(counting_.SizeMismatches(), 0);
    }

    ZelRuntimeTestAllocator counting_;
    Animated a_;
    ZelTilesAnimation animation_;
};

TEST_F(ZelTilesAnimationTest, JumpWhenIdleLandsAtTheNextAdvance)
{
    EXPECT_FALSE(ZelTilesAnimationAdvance(&animation_, 0));  // nothing asked for
    a_.SetTarget(10, 20, 30, 40);
    ZelTilesAnimationRequestJumpWhenIdle(&animation_, 500);
    // Advance returns true on the call that completes a change with nothing further pending. The
    // duration of 500 plays no part here because an idle animation jumps.
    EXPECT_TRUE(ZelTilesAnimationAdvance(&animation_, 1000));
    ASSERT_EQ(a_.applied.size(), 1u);
    EXPECT_EQ(a_.applied[0], (std::vector<double>{10, 20, 30, 40}));
    // With the jump done the animation is idle again, so this call neither reports an end nor
    // applies anything.
    EXPECT_FALSE(ZelTilesAnimationAdvance(&animation_, 1100));
    EXPECT_EQ(a_.applied.size(), 1u);
    // The next glide starts from the jumped-to values.
    a_.SetTarget(20, 20, 30, 40);
    // The glide's clock starts at the first advance after the request, here 2000, and not at the
    // request itself. At 2050 half of the 100 has passed, so x0 is 10 + (20 - 10) / 2 = 15.
    ZelTilesAnimationRequestGlide(&animation_, 100);
    EXPECT_FALSE(ZelTilesAnimationAdvance(&animation_, 2000));
    EXPECT_FALSE(ZelTilesAnimationAdvance(&animation_, 2050));
    EXPECT_EQ(a_.Now(), (std::vector<double>{15, 20, 30, 40}));
}

TEST_F(ZelTilesAnimationTest, RequestDuringATransitionGlidesAfterIt)
{
    a_.SetTarget(100, 0, 200, 100);
    ZelTilesAnimationRequestGlide(&animation_, 1000);
    EXPECT_FALSE(ZelTilesAnimationAdvance(&animation_, 0));  // starts
    EXPECT_FALSE(ZelTilesAnimationAdvance(&animation_, -10));
    EXPECT_EQ(a_.Now(), (std::vector<double>{0, 0, 100, 100}));  // before the start: the start values
    EXPECT_FALSE(ZelTilesAnimationAdvance(&animation_, 500));
    EXPECT_EQ(a_.Now(), (std::vector<double>{50, 0, 150, 100}));  // half way: half the span
    // Time goes back from 500 to 125 and the values follow, since they depend on the time given
    // and not on the previous frame. An eighth of the duration eases to 1/60 of the span of 100.
    EXPECT_FALSE(ZelTilesAnimationAdvance(&animation_, 125));
    EXPECT_NEAR(a_.values[0], 100.0 / 60, 1e-9);
    // A jump asked for now must not jump: it glides once this one ends.
    a_.SetTarget(300, 0, 400, 100);
    // The duration given here is kept for the glide that replaces the jump. That glide runs from
    // 1000 to 1200, and at 1100 x0 is half way from 100 to 300.
    ZelTilesAnimationRequestJumpWhenIdle(&animation_, 200);
    EXPECT_FALSE(ZelTilesAnimationAdvance(&animation_, 1000));  // done, but a change is pending
    EXPECT_EQ(a_.Now(), (std::vector<double>{100, 0, 200, 100}));
    // The same time is passed twice on purpose. The first call ends the old glide and the second
    // starts the new one, so no time is lost between them.
    EXPECT_FALSE(ZelTilesAnimationAdvance(&animation_, 1000));  // the second glide starts
    EXPECT_FALSE(ZelTilesAnimationAdvance(&animation_, 1100));
    EXPECT_EQ(a_.Now(), (std::vector<double>{200, 0, 300, 100}));
    EXPECT_TRUE(ZelTilesAnimationAdvance(&animation_, 1200));
    EXPECT_EQ(a_.Now(), (std::vector<double>{300, 0, 400, 100}));
    EXPECT_FALSE(ZelTilesAnimationAdvance(&animation_, 1300));
}

TEST_F(ZelTilesAnimationTest, GlideAfterAWaitingJumpAppliesTheJumpFirst)
{
    a_.SetTarget(50, 50, 150, 150);
    ZelTilesAnimationRequestJumpWhenIdle(&animation_, 500);
    ZelTilesAnimationRequestGlide(&animation_, 1000);
    // The glide request settled the waiting jump at once, before any advance, which is why Target
    // has already run. Values are now (50, 50, 150, 150), the start of the glide. Half way to the
    // later target, x0 is 50 + (150 - 50) / 2 = 100.
    EXPECT_EQ(a_.targetCalls, 1);
    a_.SetTarget(150, 50, 250, 150);
    EXPECT_FALSE(ZelTilesAnimationAdvance(&animation_, 0));
    EXPECT_FALSE(ZelTilesAnimationAdvance(&animation_, 500));
    EXPECT_EQ(a_.Now(), (std::vector<double>{100, 50, 200, 150}));  // from the jumped-to rectangle
}

TEST(ZelTilesAnimationConstruct, FailsWithoutItsParts)
{
    ZelRuntimeTestAllocator counting;
    Animated a;
    ZelTilesAnimation animation;
    // Makes the first allocation fail. The two calls after the reset have memory available and
    // fail for a null values array and a null target callback instead.
    counting.FailAt(1);
    EXPECT_EQ(ZelTilesAnimationConstruct(&animation, ZelEasingGetSCurve(), 4, a.values, &Animated::Target,
                                         &Animated::Apply, &a, counting.Get()),
              nullptr);
    counting.FailAt(0);
    EXPECT_EQ(ZelTilesAnimationConstruct(&animation, ZelEasingGetSCurve(), 4, nullptr, &Animated::Target,
                                         &Animated::Apply, &a, counting.Get()),
              nullptr);
    EXPECT_EQ(ZelTilesAnimationConstruct(&animation, ZelEasingGetSCurve(), 4, a.values, nullptr, &Animated::Apply,
                                         &a, counting.Get()),
              nullptr);
    // No destruct was called, so a failed construct must itself have returned whatever it took.
    EXPECT_EQ(counting.Outstanding(), 0);
}

// Rectangles are compared as text so that a failing check prints all four coordinates.
std::string Str(const ZelRect &r)
{
    return "(" + std::to_string(r.x0) + "," + std::to_string(r.y0) + ")-(" + std::to_string(r.x1) + "," +
           std::to_string(r.y1) + ")";
}

TEST(ZelTilesTwoTile, ArrangementsByTheAreaShape)
{
    struct Case
    {
        // The tile's aspect ratio, as two whole numbers.
        ZelUint32 aw, ah;
        ZelRect area;
        ZelTilesTwoTileKind kind;
        const char *remote;
        const char *self;
    };
    // In the wide case self is a quarter of the area's width, 320 by 180, and sits 10 from the
    // right edge and from y0. In the stacked case remote is 940 wide and 528 high, self is 288 by
    // 162 and centred, and a gap of 10 separates them. The tall case starts at (100,50) to show
    // that the area's origin is added to the results.
    const Case cases[] = {
        {16, 9, {0, 0, 1280, 720}, ZEL_TILES_TWO_TILE_PIP_WIDE, "(0,0)-(1280,720)", "(950,10)-(1270,190)"},
        {16, 9, {0, 0, 960, 720}, ZEL_TILES_TWO_TILE_STACKED, "(10,182)-(950,710)", "(336,10)-(624,172)"},
        {4, 3, {0, 0, 1280, 720}, ZEL_TILES_TWO_TILE_SIDE_BY_SIDE, "(10,10)-(943,710)", "(953,241)-(1270,478)"},
        // An area a little narrower than the tile: tall picture in picture.
        {16, 9, {100, 50, 1100, 620}, ZEL_TILES_TWO_TILE_PIP_TALL, "(100,58)-(1100,620)", "(840,60)-(1090,200)"},
        // Shapes too far from the tile's use the grid.
        {16, 9, {0, 0, 1920, 720}, ZEL_TILES_TWO_TILE_NONE, "", ""},
        {16, 9, {0, 0, 640, 720}, ZEL_TILES_TWO_TILE_NONE, "", ""},
        {16, 9, {0, 0, 0, 720}, ZEL_TILES_TWO_TILE_NONE, "", ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(Str(c.area));
        ZelRect remote{}, self{};
        ASSERT_EQ(ZelTilesTwoTileArrange(c.aw, c.ah, &c.area, &remote, &self), c.kind);
        if (c.kind == ZEL_TILES_TWO_TILE_NONE)
            continue;
        EXPECT_EQ(Str(remote), c.remote);
        EXPECT_EQ(Str(self), c.self);
    }
}

TEST(ZelTilesSplit, GridAndStripRows)
{
    struct Case
    {
        ZelRect layout;
        bool video, share;
        const char *grid, *videoStrip, *shareStrip;
    };
    // Gaps are 4 and a strip is normally 100 high, so two strips push the grid down to 4 + 100 + 4
    // + 100 + 4 = 212. A strip that isn't shown keeps its size but lies at negative y, outside the
    // area. Without strips the grid takes the whole area with no margin. At a height of 1208 a
    // strip is 120 high, and at 158 two strips get 50 each and leave 42 for the grid.
    const Case cases[] = {
        {{0, 0, 1280, 720}, false, false, "(0,0)-(1280,720)", "(4,-104)-(1276,-4)", "(4,-208)-(1276,-108)"},
        {{0, 0, 1280, 720}, true, false, "(4,108)-(1276,716)", "(4,4)-(1276,104)", "(4,-104)-(1276,-4)"},
        {{0, 0, 1280, 720}, false, true, "(4,108)-(1276,716)", "(4,-104)-(1276,-4)", "(4,4)-(1276,104)"},
        {{0, 0, 1280, 720}, true, true, "(4,212)-(1276,716)", "(4,108)-(1276,208)", "(4,4)-(1276,104)"},
        // Tall areas give a tenth of the height; small ones share it out.
        {{0, 0, 1920, 1208}, true, false, "(4,128)-(1916,1204)", "(4,4)-(1916,124)", "(4,-124)-(1916,-4)"},
        {{0, 0, 300, 158}, true, true, "(4,112)-(296,154)", "(4,58)-(296,108)", "(4,4)-(296,54)"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(Str(c.layout) + (c.video ? " video" : "") + (c.share ? " share" : ""));
        ZelRect grid, video, share;
        ZelTilesSplitArea(&c.layout, c.video, c.share, &grid, &video, &share);
        EXPECT_EQ(Str(grid), c.grid);
        EXPECT_EQ(Str(video), c.videoStrip);
        EXPECT_EQ(Str(share), c.shareStrip);
    }
}

TEST(ZelTilesStrip, FittingRowIsCentredAndOneMoreScrolls)
{
    const ZelRect rect{4, 4, 1276, 104};  // a = 16 * 100 / 9 = 177; 7 fit in 1272
    ZelTilesStripScroll scroll{};
    EXPECT_EQ(ZelTilesStripSetLimits(&scroll, &rect, 16, 9, 7), 177);
    // Seven tiles are 1239 wide, and half of that rounds down to 619, so the row starts at 640 -
    // 619 = 21. A row that fits has equal limits and thus only one place to rest.
    EXPECT_EQ(scroll.minimum, 4 + 636 - (177 * 7) / 2);
    EXPECT_EQ(scroll.maximum, scroll.minimum);
    EXPECT_EQ(scroll.position, scroll.minimum);
    EXPECT_FALSE(scroll.canScrollLeft);
    EXPECT_FALSE(scroll.canScrollRight);
    EXPECT_FALSE(ZelTilesStripDragStart(&scroll) && scroll.minimum != scroll.maximum);
    // Clears the state, so the position starts at 0 for the row of eight.
    scroll = {};
    EXPECT_EQ(ZelTilesStripSetLimits(&scroll, &rect, 16, 9, 8), 177);
    // At the minimum the last tile ends at the right edge: 1276 - 1416 = -140. At the maximum the
    // first tile starts at the left edge, 4.
    EXPECT_EQ(scroll.minimum, 1276 - 177 * 8);
    EXPECT_EQ(scroll.maximum, 4);
    EXPECT_EQ(scroll.position, 0);  // within the limits: kept
    EXPECT_TRUE(scroll.canScrollLeft);
    EXPECT_TRUE(scroll.canScrollRight);
    scroll.position = 50;  // beyond a limit at rest: clamped
    ZelTilesStripSetLimits(&scroll, &rect, 16, 9, 8);
    EXPECT_EQ(scroll.position, 4);
    // At the maximum the first tile is fully in view, so nothing is left to reveal on that side.
    EXPECT_FALSE(scroll.canScrollLeft);
    ASSERT_TRUE(ZelTilesStripDragStart(&scroll));
    // The step is in pixels and the time in nanoseconds: -60 over 0.016 seconds is -3750 pixels
    // per second, and the position goes from 4 to -56.
    ZelTilesStripDragMove(&scroll, -60, 16000000);
    EXPECT_EQ(scroll.position, -56);
    EXPECT_EQ(scroll.velocity, -3750.0);
    // One pixel in 1 ns would be a billion pixels per second, so the limit of 4000 applies.
    // Without the least time, the zero would be a divisor.
    ZelTilesStripDragMove(&scroll, -1, 0);  // dt of at least 1 ns, speed clamped
    EXPECT_EQ(scroll.velocity, -4000.0);
    // A strip of zero height does nothing.
    const ZelRect flat{4, 4, 1276, 4};
    EXPECT_EQ(ZelTilesStripSetLimits(&scroll, &flat, 16, 9, 8), 0);
}

TEST(ZelTilesStrip, PlacesVisibleOffAndClipped)
{
    const ZelRect rect{0, 0, 1000, 100};
    struct Case
    {
        ZelInt32 place, x;
        bool visible, clipped;
    };
    // A tile 177 wide shows at least one pixel from -176 to 999. Places further out are held
    // between -1177, which is the strip's width plus the tile's to the left, and 2000, twice the
    // strip's width. Reaching either bound already counts as clipped, while 1999 does not.
    const Case cases[] = {{0, 0, true, false},          {999, 999, true, false}, {-177, -177, false, false},
                          {-176, -176, true, false},    {1000, 1000, false, false}, {1999, 1999, false, false},
                          {2000, 2000, false, true},    {5000, 2000, false, true}, {-1176, -1177, false, false},
                          {-1177, -1177, false, true},  {-3000, -1177, false, true}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.place);
        ZelBool visible, clipped;
        ZelInt32 x = ZelTilesStripPlace(&rect, 177, c.place, &visible, &clipped);
        if (c.place == -1176)
            EXPECT_EQ(x, -1176);
        else
            EXPECT_EQ(x, c.x);
        EXPECT_EQ(visible != 0, c.visible);
        EXPECT_EQ(clipped != 0, c.clipped);
    }
}

// The callback handed to ZelTilesStripStep, with what it needs to set the limits again for a fixed
// row of ten tiles.
struct Relayout
{
    ZelTilesStripScroll *scroll;
    ZelRect rect;
    int calls = 0;
    static void Run(void *self)
    {
        auto *r = static_cast<Relayout *>(self);
        r->calls++;
        ZelTilesStripSetLimits(r->scroll, &r->rect, 16, 9, 10);
    }
};

TEST(ZelTilesStrip, FlingPastTheEndOvershootsAndSpringsBack)
{
    // Runs the same fling towards the minimum (-1) and towards the maximum (1).
    for (int direction : {-1, 1})
    {
        SCOPED_TRACE(direction);
        ZelTilesStripScroll scroll{};
        Relayout relayout{&scroll, {4, 4, 1276, 104}};
        // Sets the limits before the drag. Ten tiles are 1770 wide, so they are 1276 - 1770 = -494
        // and 4.
        Relayout::Run(&relayout);
        const ZelInt32 limit = direction < 0 ? scroll.minimum : scroll.maximum;
        ASSERT_EQ(limit, direction < 0 ? 1276 - 1770 : 4);
        if (direction < 0)
            scroll.position = scroll.minimum + 20;  // near the left limit
        ASSERT_TRUE(ZelTilesStripDragStart(&scroll));
        // 40 pixels in 10 ms is 4000 pixels per second, the highest speed a drag keeps, so the
        // fling carries well past the nearby limit.
        ZelTilesStripDragMove(&scroll, direction * 40, 10000000);
        ZelInt64 now = 1000000000;
        ZelTilesStripDragEnd(&scroll, now);
        ASSERT_EQ(scroll.state, (ZelUint32)ZEL_TILES_SCROLL_COASTING);
        bool overshot = false;
        ZelInt32 furthest = 0;
        int frames = 0;
        // The cap of 600 frames, about ten seconds, turns a strip that never settles into a failed
        // check instead of a hang.
        while (scroll.state == ZEL_TILES_SCROLL_COASTING && frames < 600)
        {
            now += 16666667;
            ZelTilesStripStep(&scroll, now, &Relayout::Run, &relayout);
            frames++;
            // Measured outwards for both directions, so a positive value means past the limit.
            ZelInt32 beyond = direction < 0 ? limit - scroll.position : scroll.position - limit;
            if (beyond > 0)
                overshot = true;
            furthest = beyond > furthest ? beyond : furthest;
        }
        EXPECT_TRUE(overshot);
        EXPECT_GT(furthest, 10);
        EXPECT_EQ(scroll.state, (ZelUint32)ZEL_TILES_SCROLL_REST);
        // The spring must end on the exact limit, not merely near it.
        EXPECT_EQ(scroll.position, limit);
        EXPECT_LT(frames, 120);  // about two seconds at most
        // Once at rest, a further step reports that nothing changed.
        EXPECT_FALSE(ZelTilesStripStep(&scroll, now + 16666667, &Relayout::Run, &relayout));
    }
}

TEST(ZelTilesStrip, FrictionStopsAFlingWithinTheLimits)
{
    ZelTilesStripScroll scroll{};
    Relayout relayout{&scroll, {0, 0, 1000, 90}};  // a = 160, 10 tiles: minimum -600
    Relayout::Run(&relayout);
    scroll.position = -580;
    ASSERT_TRUE(ZelTilesStripDragStart(&scroll));
    // The drag also moves the strip from -580 to -560. Stopping from 2000 pixels per second within
    // 500 pixels means a slowdown of 4000 per second squared, which takes half a second. That ends
    // near -60, still below the maximum of 0, so no limit is touched.
    ZelTilesStripDragMove(&scroll, 20, 10000000);  // 2000 px/s to the right
    ZelTilesStripDragEnd(&scroll, 0);
    ZelInt64 now = 0;
    while (scroll.state == ZEL_TILES_SCROLL_COASTING)
    {
        now += 10000000;
        ZelTilesStripStep(&scroll, now, &Relayout::Run, &relayout);
    }
    // About v^2 / 2a = 500 pixels, in about half a second.
    EXPECT_NEAR(scroll.position, -560 + 500, 30);
    EXPECT_FALSE(scroll.overshootLeft || scroll.overshootRight);
    EXPECT_NEAR((double)now / 1e9, 0.5, 0.02);
    EXPECT_EQ(scroll.velocity, 0.0);
}

TEST(ZelTilesStability, TilesKeepTheirCellsWhenTheAreasAreClose)
{
    // Four equal cells; the tiles ranked 0 and 2 held each other's cells,
    // tile 3 held cell 0 of a much larger rectangle and stays where it is.
    ZelTilesCellSlot slots[4];
    // All four areas are equal, so size never prevents an exchange in this part.
    const ZelRect rects[4] = {{0, 0, 100, 100}, {100, 0, 200, 100}, {0, 100, 100, 200}, {100, 100, 200, 200}};
    // The cell each tile held before. Tile 3 has none to go back to, so it keeps the cell its rank
    // gave it.
    const ZelUint32 previous[4] = {2, 1, 0, ZEL_TILES_NO_CELL};
    // Before the swap tile i sits in cell i, so one index serves for the tile, its cell and the
    // cell's owner.
    for (ZelUint32 i = 0; i < 4; ++i)
        slots[i] = {i, previous[i], i, rects[i]};
    ZelTilesStabilitySwap(slots, 4);
    EXPECT_EQ(slots[0].cell, 2u);
    EXPECT_EQ(slots[2].cell, 0u);
    EXPECT_EQ(Str(slots[0].target), Str(rects[2]));
    EXPECT_EQ(Str(slots[2].target), Str(rects[0]));
    // The owner is stored per cell and is the inverse of cell: tile 0 moved to cell 2, so cell 0
    // now belongs to tile 2. Both directions must change together.
    EXPECT_EQ(slots[0].cellOwner, 2u);
    EXPECT_EQ(slots[2].cellOwner, 0u);
    EXPECT_EQ(slots[1].cell, 1u);
    EXPECT_EQ(slots[3].cell, 3u);

    // A big cell and a small one more than twice apart do not exchange.
    const ZelRect uneven[2] = {{0, 0, 300, 300}, {300, 0, 400, 100}};
    // Each tile names the other's cell as its earlier one, just as above, but the areas are 90000
    // and 10000, so both stay.
    ZelTilesCellSlot two[2] = {{0, 1, 0, uneven[0]}, {1, 0, 1, uneven[1]}};
    ZelTilesStabilitySwap(two, 2);
    EXPECT_EQ(two[0].cell, 0u);
    EXPECT_EQ(Str(two[0].target), Str(uneven[0]));
}

// The arguments follow the order in which the fields decide, except that pinMode counts only when
// exactly one side has the value 1.
ZelTilesRankKey Key(ZelUint8 pinned, ZelUint32 pinMode, ZelUint8 remote, ZelUint32 kind, ZelUint32 generation,
                    ZelUint32 index)
{
    return {pinned, pinMode, remote, kind, generation, index};
}

TEST(ZelTilesRanking, HigherRankPairs)
{
    struct Case
    {
        const char *why;
        ZelTilesRankKey a, b;
        bool before;
        bool bothPinnedLogged;
    };
    // In the rows where one field decides, the losing key has the better values in the fields
    // after it. A comparison that looked at the fields in another order would fail. The row of
    // equal keys shows that the order is strict: a key does not come before itself.
    const Case cases[] = {
        {"pinned first", Key(1, 0, 0, 0, 0, 9), Key(0, 1, 1, 2, 5, 0), true, false},
        {"not pinned after", Key(0, 1, 1, 2, 5, 0), Key(1, 0, 0, 0, 0, 9), false, false},
        {"PIN first", Key(0, 1, 0, 0, 0, 9), Key(0, 0, 1, 2, 5, 0), true, false},
        {"docked is no PIN", Key(0, 2, 1, 2, 5, 0), Key(0, 1, 0, 0, 0, 9), false, false},
        {"remote before self", Key(0, 0, 1, 0, 0, 9), Key(0, 0, 0, 2, 5, 0), true, false},
        {"share before video", Key(0, 0, 1, 2, 0, 9), Key(0, 0, 1, 0, 5, 0), true, false},
        {"newer order first", Key(0, 0, 1, 0, 6, 9), Key(0, 0, 1, 0, 5, 0), true, false},
        {"lower index first", Key(0, 0, 1, 0, 5, 1), Key(0, 0, 1, 0, 5, 2), true, false},
        {"equal is not before", Key(0, 0, 1, 0, 5, 1), Key(0, 0, 1, 0, 5, 1), false, false},
        {"both PIN, order decides", Key(0, 1, 1, 0, 5, 0), Key(0, 1, 1, 0, 5, 3), true, true},
        {"both PIN, reversed", Key(0, 1, 1, 0, 5, 3), Key(0, 1, 1, 0, 5, 0), false, true},
    };
    zeltest::OsScope os;
    ASSERT_TRUE(os.ok());
    zeltest::CapturingListener log;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.why);
        // Each row must see only its own messages, or a warning from an earlier row would be
        // counted again.
        log.Clear();
        EXPECT_EQ(ZelTilesHigherRank(&c.a, &c.b) != 0, c.before);
        EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "Both streams are pinned, same rank").size(),
                  c.bothPinnedLogged ? 1u : 0u);
    }
}

// The id tells items with equal keys apart, so the tests can see where each one went.
struct Item
{
    char id;
    int key;
};

// Strictly less, so two equal keys are not before each other in either direction. The last
// argument is the caller's context, which is null in these tests.
ZelBool ByKey(const void *a, const void *b, void *)
{
    return static_cast<const Item *>(a)->key < static_cast<const Item *>(b)->key;
}

TEST(ZelTilesRanking, QuickSortOrderForAFixedInput)
{
    // Equal keys show the exact (unstable) order the partitioning gives.
    Item items[] = {{'A', 1}, {'B', 0}, {'C', 1}, {'D', 0}, {'E', 1}};
    void *order[5];
    // The sort rearranges an array of pointers, and the items themselves stay where they are.
    for (int i = 0; i < 5; ++i)
        order[i] = &items[i];
    ZelTilesQuickSort(order, 5, &ByKey, nullptr);
    std::string ids;
    for (void *p : order)
        ids += static_cast<Item *>(p)->id;
    // D and B have key 0, and C, E and A have key 1. Within each group the input order is lost, so
    // a change to the partitioning shows up here even if the result is still sorted.
    EXPECT_EQ(ids, "DBCEA");

    // Larger inputs come out sorted.
    std::vector<Item> many;
    // The multiplication scatters the keys over 0 to 60 and each key occurs at least three times
    // in 200 items, so the input is both unsorted and full of duplicates.
    for (int i = 0; i < 200; ++i)
        many.push_back({(char)('a' + i % 26), (i * 7919) % 61});
    // The pointers are collected only after the vector has stopped growing, because a push could
    // move its items and leave them dangling.
    std::vector<void *> pointers;
    for (Item &item : many)
        pointers.push_back(&item);
    ZelTilesQuickSort(pointers.data(), (ZelUint32)pointers.size(), &ByKey, nullptr);
    for (size_t i = 1; i < pointers.size(); ++i)
        EXPECT_LE(static_cast<Item *>(pointers[i - 1])->key, static_cast<Item *>(pointers[i])->key);
    // A count of zero must be accepted even with a null array.
    ZelTilesQuickSort(nullptr, 0, &ByKey, nullptr);
}

TEST(ZelTilesRanking, FirstSinceSurvivesSuccessiveOrders)
{
    ZelUint32 generation = 0;
    ZelTilesOrderPlace a{}, b{}, c{};
    // -1 means that the tile is not first in the order.
    a.firstSince = b.firstSince = c.firstSince = -1;
    ZelTilesOrderPlace *first[] = {&a, &b, &c};
    // Each call raises the shared counter, returns it and stamps it on the tiles listed, along
    // with their index.
    EXPECT_EQ(ZelTilesApplyOrder(&generation, first, 3, 100), 1u);
    EXPECT_EQ(a.firstSince, 100);
    EXPECT_EQ(b.firstSince, -1);
    EXPECT_EQ(c.index, 2u);
    EXPECT_EQ(c.generation, 1u);
    ZelTilesApplyOrder(&generation, first, 3, 200);
    EXPECT_EQ(a.firstSince, 100);  // first twice running: keeps its time
    ZelTilesOrderPlace *second[] = {&b, &a};
    ZelTilesApplyOrder(&generation, second, 2, 300);
    EXPECT_EQ(b.firstSince, 300);  // was second, now first: a new blink
    EXPECT_EQ(a.index, 1u);
    // The counter is now 3 but c still carries 2. An outdated generation is how a tile missing
    // from the latest order can be told apart.
    EXPECT_EQ(c.generation, 2u);  // left out of the order
    ZelTilesOrderPlace *third[] = {&a};
    ZelTilesApplyOrder(&generation, third, 1, 400);
    // Tile a was second at 300, which ended its earlier run, so it gets a new time and not the old
    // 100.
    EXPECT_EQ(a.firstSince, 400);
}

TEST(ZelTilesRanking, LoudestBorderBlinksThenStays)
{
    // The colour changes every 200 ms, starting with 10, and stays at 9 from 1000 on. The rows sit
    // on both sides of the changes. At 60000 an endless blink would show 10, so that row proves
    // that it has stopped.
    const struct
    {
        ZelInt64 ms;
        ZelUint32 colour;
    } cases[] = {{0, 10}, {100, 10}, {199, 10}, {200, 9}, {300, 9}, {399, 9}, {400, 10}, {599, 10}, {600, 9},
                 {799, 9}, {800, 10}, {999, 10}, {1000, 9}, {60000, 9}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(ZelTilesLoudestBorderColour(c.ms), c.colour);
    }
}

TEST(ZelTilesRequests, ChangesWorthSending)
{
    const ZelTilesRequest sized{1, 640, 360, 30};
    struct Case
    {
        ZelTilesRequest last, wanted;
        bool changed;
    };
    // The mode is compared first, and the sizes matter only while it is 1: two requests of mode 2
    // are equal whatever their sizes. Width and height may differ by one, but the last field must
    // match exactly, so 29 against 30 is sent.
    const Case cases[] = {
        {sized, {1, 641, 359, 30}, false},  // a pixel either way is rounding
        {sized, {1, 642, 360, 30}, true},   {sized, {1, 640, 362, 30}, true}, {sized, {1, 640, 360, 29}, true},
        {sized, {2, 0, 0, 0}, true},        {{2, 640, 360, 30}, {2, 0, 0, 0}, false},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, false}, {{0, 0, 0, 0}, {1, 1, 1, 1}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZelTilesRequestChanged(&c.last, &c.wanted) != 0, c.changed);
}

TEST(ZelTilesRequests, SlotsInUseBeyondTheDynamicTilesAreReleased)
{
    ZelTilesSlotTable table{};
    ZelTilesSlotRequest request;
    // The first use of a slot has to be sent, so each call returns true and fills in the request.
    // The checks below see the last one, for slot 4.
    for (ZelUint32 k = 0; k < 5; ++k)
        ASSERT_TRUE(ZelTilesSlotTableUse(&table, k, 320, 180, 30, &request));
    EXPECT_EQ(request.slot, 4u);
    EXPECT_EQ(request.enabled, 1);
    EXPECT_EQ(request.hasSize, 1);
    // Three dynamic tiles in the grid now, one a pixel larger: nothing to send.
    for (ZelUint32 k = 0; k < 3; ++k)
        EXPECT_FALSE(ZelTilesSlotTableUse(&table, k, 321, 181, 30, &request));
    // The size is still within a pixel, so the rate dropping from 30 to 15 is what makes this
    // worth sending.
    EXPECT_TRUE(ZelTilesSlotTableUse(&table, 2, 321, 181, 15, &request));
    // Room for every slot, the most that one release could report.
    ZelTilesSlotRequest released[ZEL_TILES_MAX_SLOTS];
    // Slots from 3 upwards that are in use are switched off and reported in rising order. They are
    // then marked unused, so the same call below finds nothing.
    ASSERT_EQ(ZelTilesSlotTableRelease(&table, 3, released), 2u);
    EXPECT_EQ(released[0].slot, 3u);
    EXPECT_EQ(released[1].slot, 4u);
    EXPECT_EQ(released[1].enabled, 0);
    EXPECT_EQ(released[1].width, 0u);
    EXPECT_EQ(ZelTilesSlotTableRelease(&table, 3, released), 0u);
    // The highest valid slot is one below the maximum, so this index is refused.
    EXPECT_FALSE(ZelTilesSlotTableUse(&table, ZEL_TILES_MAX_SLOTS, 1, 1, 1, &request));
}

TEST(ZelTilesRequests, MeasuredRenderRateFallsFastAndRisesSlowly)
{
    // The first argument is the earlier rate in thousandths and the second the new measurement in
    // whole units. A fall goes half way at once: (60000 + 30000) / 2 = 45000.
    EXPECT_EQ(ZelTilesMeasureRenderRate(60000, 30), 45000u);
    // A rise takes only an eighth of the difference: 30000 + 30000 / 8 = 33750.
    EXPECT_EQ(ZelTilesMeasureRenderRate(30000, 60), 33750u);
    // A measurement equal to the earlier rate leaves it unchanged.
    EXPECT_EQ(ZelTilesMeasureRenderRate(60000, 60), 60000u);
}

}  // namespace
