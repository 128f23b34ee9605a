// The tiles scene turned, driven through its operations table, its strips
// scrolling on test time, names and delay limits: headless pictures on
// Mesa's software renderer, stepped in render-now mode.
#include <cmath>

#include "ZelTilesSceneTestSupport.h"

namespace {

// The fixture shared by the tests below. MakePair and EndPair set up and take down a remote tile
// and a self tile, Find turns a captured picture into the place of one colour, and Angle reads how
// far the scene has turned. The tests compare those readings before and after a change, with Run
// letting test time pass in between.
class ZelTilesTurnTest : public ZelTilesSceneTest
{
protected:
    // One remote participant and the self view, each showing its own colour.
    void MakePair()
    {
        // The ASSERT_ macros return from the function they stand in, which is why MakePair returns
        // void.
        participants_[0] = ZelConferenceSceneCreateParticipant(&scene_, "far", 0);
        ASSERT_NE(participants_[0], nullptr);
        tiles_[0] = ZelTilesParticipantCreateStream(participants_[0], "video", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
        self_ = ZelConferenceSceneCreateParticipant(&scene_, "me", 0);
        ASSERT_NE(self_, nullptr);
        selfTile_ = ZelTilesParticipantCreateStream(self_, "camera", 0, ZEL_FALSE, ZEL_FALSE, nullptr);
        ASSERT_NE(tiles_[0], nullptr);
        ASSERT_NE(selfTile_, nullptr);
        ZelTilesStreamAddFrame(tiles_[0], &remote_.frame);
        ZelTilesStreamAddFrame(selfTile_, &local_.frame);
    }
    void EndPair()
    {
        // Each stream is removed before the participant that owns it is released; the tests that
        // make their own tiles keep the same order.
        ZelTilesStreamRemove(tiles_[0]);
        ZelTilesParticipantRelease(participants_[0]);
        ZelTilesStreamRemove(selfTile_);
        ZelTilesParticipantRelease(self_);
    }
    // The centre of the pixels of colour want (within 4), or (-1, -1).
    static std::pair<int, int> Find(const gdi::Bitmap &image, const Rgb &want)
    {
        // Samples every fourth pixel each way, 320 by 180 points, and averages the matching ones.
        // The sampled columns run from 0 to 1276 and the rows from 0 to 716, which the mirrored
        // positions in the tests rely on.
        long sx = 0, sy = 0, n = 0;
        for (int y = 0; y < 720; y += 4)
            for (int x = 0; x < 1280; x += 4)
                if (Near(At(image, x, y), want, 4))
                {
                    sx += x;
                    sy += y;
                    n++;
                }
        // Without a match there is nothing to divide by; (-1, -1) cannot be a real place, so
        // callers test for it.
        if (n == 0)
            return {-1, -1};
        return {(int)(sx / n), (int)(sy / n)};
    }
    double Angle()
    {
        // The rotation is read under the scene's lock. values[2] is the angle in radians;
        // values[0] and values[1] are the point turned about.
        ZelMutexLock(&scene_.lock);
        double angle = scene_.rotation.values[2];
        ZelMutexUnlock(&scene_.lock);
        return angle;
    }

    // Each Solid gives both the frame fed to a tile and the rgb that Find looks for in the
    // picture, so the two cannot drift apart.
    Solid remote_{145, 54, 34};
    Solid local_{41, 240, 110};
};

// A quarter turn in radians. The rounding here is about 1e-13, so even three quarters stay well
// inside the 1e-9 allowed when a finished turn is checked.
const double kQuarter = 1.570796326795;

TEST_F(ZelTilesTurnTest, UpsideDownMovesTheFrontPictureToTheOppositeCorner)
{
    MakePair();
    Run(1100);
    gdi::Bitmap upright = Png("turn_upright");
    std::pair<int, int> remoteUp = Find(upright, remote_.rgb), selfUp = Find(upright, local_.rgb);
    // These positions are the reference for the turned picture, so a colour that was not found has
    // to stop the test here.
    ASSERT_NE(remoteUp.first, -1);
    ASSERT_NE(selfUp.first, -1);

    ZelConferenceSceneSetOrientation(&scene_, 1);
    Run(500);
    // Under way, not yet across.
    EXPECT_GT(Angle(), 1.5 * kQuarter);
    // The turn goes from 1 quarter to 3, so halfway is 2. Staying within half a quarter of that
    // shows that the angle moves over time: a turn not begun would read 1, and one that jumped
    // would read 3.
    EXPECT_LT(Angle(), 2.5 * kQuarter);
    Run(1000);
    EXPECT_NEAR(Angle(), 3 * kQuarter, 1e-9);
    gdi::Bitmap turned = Png("turn_upside_down");
    // Every picture turned half round about the window's centre.
    std::pair<int, int> remoteDown = Find(turned, remote_.rgb), selfDown = Find(turned, local_.rgb);
    // On Find's grid a half turn takes x to 1276 - x and y to 716 - y, so a picture centred at
    // 1100, 600 lands at 176, 116. The 6 pixels allow for the grid step and the truncated average.
    EXPECT_NEAR(selfDown.first, 1276 - selfUp.first, 6);
    EXPECT_NEAR(selfDown.second, 716 - selfUp.second, 6);
    EXPECT_NEAR(remoteDown.first, 1276 - remoteUp.first, 6);
    EXPECT_NEAR(remoteDown.second, 716 - remoteUp.second, 6);
    // A picture centred at 638, 358 would pass the mirror checks without moving, so the self view
    // must also have changed place.
    EXPECT_NE(selfDown, selfUp);
    // A half turn keeps the layout's width and height; only the quarter turns in the next test
    // exchange them.
    EXPECT_EQ(scene_.layoutWidth, 1280u);
    EXPECT_EQ(scene_.layoutHeight, 720u);
    EndPair();
}

TEST_F(ZelTilesTurnTest, QuarterTurnsLayOutAcrossAndAreOppositeEachOther)
{
    MakePair();
    Run(1100);
    ZelConferenceSceneSetOrientation(&scene_, 2);
    // Checked before any frame is run: the layout size changes in the call itself, while the angle
    // follows over the coming frames.
    EXPECT_EQ(scene_.layoutWidth, 720u);
    EXPECT_EQ(scene_.layoutHeight, 1280u);
    Run(2000);
    gdi::Bitmap two = Png("turn_quarter");
    // Orientation 3 rests two quarters away from orientation 2, hence the mirror checks between
    // the two pictures.
    ZelConferenceSceneSetOrientation(&scene_, 3);
    Run(2000);
    gdi::Bitmap three = Png("turn_other_quarter");

    // The remote tile no longer fills the window: the layout is 720 wide,
    // and its width now runs up the window.
    std::pair<int, int> remoteTwo = Find(two, remote_.rgb), selfTwo = Find(two, local_.rgb);
    std::pair<int, int> remoteThree = Find(three, remote_.rgb), selfThree = Find(three, local_.rgb);
    ASSERT_NE(remoteTwo.first, -1);
    ASSERT_NE(selfTwo.first, -1);
    ASSERT_NE(selfThree.first, -1);
    // Two opposite corners, each 20 pixels in, must show the bare background exactly, with no
    // tolerance.
    EXPECT_TRUE(Near(At(two, 20, 20), {0x20, 0x20, 0x20}, 0)) << At(two, 20, 20);
    EXPECT_TRUE(Near(At(two, 1260, 700), {0x20, 0x20, 0x20}, 0)) << At(two, 1260, 700);
    // Opposite quarter turns: each picture is the other turned half round.
    EXPECT_NEAR(selfThree.first, 1276 - selfTwo.first, 6);
    EXPECT_NEAR(selfThree.second, 716 - selfTwo.second, 6);
    EXPECT_NEAR(remoteThree.first, 1276 - remoteTwo.first, 6);
    EXPECT_NEAR(remoteThree.second, 716 - remoteTwo.second, 6);
    EndPair();
}

TEST_F(ZelTilesTurnTest, TurnsGoTheShortWay)
{
    struct Step
    {
        ZelUint32 orientation;
        ZelInt32 quarters;
    };
    // From 1 quarter (upright): 2 is 0, then 1 is 3 brought to -1, then 3
    // is 2 brought to -2, then 0 is 1 brought to -3; an unknown value is
    // ignored.
    const Step steps[] = {{2, 0}, {1, -1}, {3, -2}, {0, -3}, {7, -3}};
    // All steps act on one scene, so each expected count builds on the one before, and reordering
    // the table means working the counts out again. The last three accepted turns would each be +3
    // quarters the long way and are taken as -1.
    for (const Step &s : steps)
    {
        ZelConferenceSceneSetOrientation(&scene_, s.orientation);
        Run(1100);
        // The count is not brought back into 0 to 3: it runs on to -3, which looks the same as the
        // upright 1 but keeps the angle from unwinding.
        EXPECT_EQ(scene_.rotation.quarters, s.quarters) << s.orientation;
        EXPECT_NEAR(Angle(), s.quarters * kQuarter, 1e-9) << s.orientation;
    }
    // The unknown value 7 leaves the last accepted orientation in place as well as the angle.
    EXPECT_EQ(scene_.orientation, 0u);
}

TEST_F(ZelTilesTurnTest, OperationsTableDrivesTheScene)
{
    ZelConferenceScene *conference = ZelTilesSceneGetInterface(&scene_);
    // The interface has the scene's own address, so the test can call through the table and read
    // the results straight from scene_.
    ASSERT_EQ((void *)conference, (void *)&scene_);
    const ZelConferenceSceneOperations *ops = conference->operations;
    ASSERT_NE(ops, nullptr);
    ZelTilesParticipant *p = ops->createParticipant(conference, "far", 7);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "far");
    EXPECT_EQ(p->creatorValue, 7u);
    ZelTilesStream *tile = ZelTilesParticipantCreateStream(p, "video", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
    ASSERT_NE(tile, nullptr);
    ZelTilesStreamAddFrame(tile, &remote_.frame);
    ops->setParticipantOrder(conference, &p, 1);
    ops->setEmphasizedCount(conference, 1);
    ops->setDynamicSlotCount(conference, 2);
    EXPECT_EQ(scene_.emphasized, 1);
    EXPECT_EQ(scene_.dynamicSlots, 2);
    ops->reserved8(conference);
    ops->reserved18(conference);
    ops->notifyWindow(conference);
    ops->setSize(conference, 960, 720, ZEL_TRUE);
    ops->setOrientation(conference, 1);
    // Forty frames of 50 ms, with the clock in nanoseconds. The clock is moved before each frame
    // because the turn advances with test time, not with the number of frames drawn.
    for (int t = 0; t < 2000; t += 50)
    {
        ZelTimeVirtualClockAdvance(50 * 1000000);
        ops->renderNow(conference);
    }
    EXPECT_EQ(scene_.width, 960u);
    EXPECT_EQ(scene_.orientation, 1u);
    // The camera follows the new size: the turn is about its centre.
    EXPECT_DOUBLE_EQ(scene_.rotation.values[0], 480.0);
    EXPECT_DOUBLE_EQ(scene_.rotation.values[1], 360.0);
    // After the textures are handed back the next frame makes them again.
    ops->resetGraphics(conference);
    Run(50);
    gdi::Bitmap picture = Png("turn_operations");
    std::pair<int, int> at = Find(picture, remote_.rgb);
    EXPECT_NE(at.first, -1);
    ZelTilesStreamRemove(tile);
    ZelTilesParticipantRelease(p);
}

TEST_F(ZelTilesTurnTest, RenamingKeepsTheTilesOnTheNewName)
{
    ZelTilesParticipant *p = ZelConferenceSceneCreateParticipant(&scene_, "first name", 0);
    ASSERT_NE(p, nullptr);
    ZelTilesStream *a = ZelTilesParticipantCreateStream(p, "video", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
    ZelTilesStream *b = ZelTilesParticipantCreateStream(p, "video", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The names get shorter, then empty, then null, which must read back as an empty string, and
    // then longer than all before, so the stored name has to shrink and grow.
    const char *names[] = {"Zed", "", nullptr, "a much longer name than any before it"};
    for (const char *name : names)
    {
        ASSERT_TRUE(ZelTilesParticipantSetName(p, name));
        EXPECT_STREQ(p->name, name != nullptr ? name : "");
        // This compares addresses, not text: a tile points at its participant's own name string,
        // so a rename that moves the string must update every tile of that participant.
        EXPECT_EQ(a->placed.participantName, p->name);
        EXPECT_EQ(b->placed.participantName, p->name);
    }
    // The strips sort by these names: lay out with the renamed tile and
    // another in the strip.
    ZelTilesParticipant *q = ZelConferenceSceneCreateParticipant(&scene_, "other", 0);
    ASSERT_NE(q, nullptr);
    ZelTilesStream *c = ZelTilesParticipantCreateStream(q, "video", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
    ASSERT_NE(c, nullptr);
    ZelTilesSceneSetMaxTiles(&scene_, 1);
    Run(1100);
    EXPECT_EQ(ZelTilesSceneGetVideoStripCount(&scene_), 1u);
    ZelTilesStreamRemove(c);
    ZelTilesParticipantRelease(q);
    // A null participant is refused with false.
    EXPECT_FALSE(ZelTilesParticipantSetName(nullptr, "x"));
    ZelTilesStreamRemove(a);
    ZelTilesStreamRemove(b);
    ZelTilesParticipantRelease(p);
}

TEST_F(ZelTilesTurnTest, DelayLimitsReachTheTilesBuffer)
{
    MakePair();
    // Pairs of minimum and maximum in nanoseconds, such as 5 ms and 40 ms. The last pair lowers
    // the minimum again while raising the maximum, so neither limit may stick at its earlier
    // value.
    const ZelTime limits[][2] = {{0, 0}, {5000000, 40000000}, {0, 70000000}};
    for (const auto &l : limits)
    {
        ZelTilesStreamSetDelayLimits(selfTile_, l[0], l[1]);
        EXPECT_EQ(selfTile_->image.buffer.minDelay, l[0]);
        EXPECT_EQ(selfTile_->image.buffer.maxDelay, l[1]);
    }
    ZelTilesStreamSetDelayLimits(nullptr, 0, 0);
    EndPair();
}

TEST_F(ZelTilesTurnTest, DraggedStripFollowsAndFlungStripSpringsBack)
{
    // Nine remote tiles, one in the grid: eight in the video strip, more
    // than its width holds.
    ZelTilesParticipant *people[9];
    ZelTilesStream *tiles[9];
    for (int i = 0; i < 9; ++i)
    {
        people[i] = ZelConferenceSceneCreateParticipant(&scene_, ("p" + std::to_string(i)).c_str(), 0);
        ASSERT_NE(people[i], nullptr);
        tiles[i] = ZelTilesParticipantCreateStream(people[i], "video", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
        ASSERT_NE(tiles[i], nullptr);
    }
    ZelTilesSceneSetMaxTiles(&scene_, 1);
    ZelTilesSceneToggleVideoStrip(&scene_);
    Run(5000);
    ASSERT_EQ(ZelTilesSceneGetVideoStripCount(&scene_), 8u);
    // Looks up the tile at the head of strip 0 by walking the scene's list; null when no tile is
    // placed there.
    auto first = [&]() -> ZelTilesStream * {
        for (ZelTilesStream *t = scene_.first; t != nullptr; t = t->next)
            if (t->placed.placement == ZEL_TILES_PLACEMENT_STRIP && t->strip == 0 && t->stripIndex == 0)
                return t;
        return nullptr;
    };
    ZelTilesStream *lead = first();
    ASSERT_NE(lead, nullptr);
    // scroll refers to the live state and changes with every frame, while maximum, minimum and
    // start are copies taken before the drag.
    ZelTilesStripScroll &scroll = scene_.videoScroll;
    const ZelInt32 maximum = scroll.maximum, minimum = scroll.minimum;
    ASSERT_LT(minimum, maximum);
    const ZelInt32 start = scroll.position;
    EXPECT_GE(start, minimum);
    EXPECT_LE(start, maximum);
    // The lead tile's left edge equals the scroll position, so the checks below can read the
    // scrolling from the tile itself.
    EXPECT_EQ(lead->placed.target.x0, start);

    // Dragged left by 300 pixels: the strip follows at the next frame.
    ZelMutexLock(&scene_.lock);
    ASSERT_TRUE(ZelTilesStripDragStart(&scroll));
    ZelTilesStripDragMove(&scroll, -300, 100000000);
    ZelMutexUnlock(&scene_.lock);
    Run(50);
    EXPECT_EQ(lead->placed.target.x0, start - 300);
    // The drag has not ended yet, so letting more time pass must not move the strip.
    Run(600);
    EXPECT_EQ(lead->placed.target.x0, start - 300);
    gdi::Bitmap dragged = Png("strip_dragged");
    // The lead tile's picture moved with it: a waiting tile's colour at its
    // new centre.
    const ZelRect &r = lead->placed.target;
    // Tile rectangles count y up from the bottom and the bitmap counts rows down from the top: a
    // tile from 20 to 120 has its centre in row 720 - 70 = 650.
    Rgb mid = At(dragged, (r.x0 + r.x1) / 2, 720 - (r.y0 + r.y1) / 2);
    EXPECT_TRUE(Near(mid, {0x88, 0xA5, 0xE1}, 1)) << mid;

    // Flung right at full speed: past the end, then back to the limit.
    ZelMutexLock(&scene_.lock);
    // The same drag goes on, with no second start. 400 pixels with a hundredth of the earlier time
    // value make this a fling, and the release is stamped with the current monotonic time.
    ZelTilesStripDragMove(&scroll, 400, 1000000);
    ZelTilesStripDragEnd(&scroll, (ZelInt64)ZelTimeGetCurrentMonotonicTime());
    ZelMutexUnlock(&scene_.lock);
    ZelInt32 furthest = scroll.position;
    // Stepped by hand, 200 frames of 20 ms, so that the position can be noted after each one; the
    // overshoot is gone again by the time the strip rests.
    for (int t = 0; t < 4000; t += 20)
    {
        ZelTimeVirtualClockAdvance(20 * 1000000);
        ZelConferenceSceneRenderNow(&scene_);
        furthest = std::max(furthest, scroll.position);
    }
    // The position may pass the maximum only on the way: the strip has to come to rest exactly on
    // it, and the lead tile with it.
    EXPECT_GT(furthest, maximum);
    EXPECT_EQ(scroll.state, (ZelUint32)ZEL_TILES_SCROLL_REST);
    EXPECT_EQ(scroll.position, maximum);
    EXPECT_EQ(lead->placed.target.x0, maximum);
    for (int i = 0; i < 9; ++i)
    {
        ZelTilesStreamRemove(tiles[i]);
        ZelTilesParticipantRelease(people[i]);
    }
}

}  // namespace

namespace {

TEST_F(ZelTilesTurnTest, ANewShareIsFeaturedAndTheOldOneDocksUntilItReturns)
{
    ZelTilesParticipant *p = ZelConferenceSceneCreateParticipant(&scene_, "presenter", 0);
    ASSERT_NE(p, nullptr);
    ZelTilesStream *first = ZelTilesParticipantCreateStream(p, "share", 2, ZEL_TRUE, ZEL_FALSE, nullptr);
    ASSERT_NE(first, nullptr);
    // The share is featured by its creation alone, before any frame has been added or run.
    EXPECT_EQ(scene_.featuredShare, first);
    EXPECT_EQ(first->pinMode, ZEL_TILES_PIN_AUTO);
    Run(1100);
    EXPECT_EQ(ZelTilesSceneGetShareStripCount(&scene_), 0u);
    EXPECT_FALSE(ZelTilesSceneIsShareStripShown(&scene_));

    ZelTilesParticipant *q = ZelConferenceSceneCreateParticipant(&scene_, "second", 0);
    ASSERT_NE(q, nullptr);
    ZelTilesStream *second = ZelTilesParticipantCreateStream(q, "share", 2, ZEL_TRUE, ZEL_FALSE, nullptr);
    ASSERT_NE(second, nullptr);
    // The change of featured share, both pin modes and the strip being shown take effect inside
    // the creating call. The strip's count and the placements come from the layout, so they are
    // checked after the run.
    EXPECT_EQ(scene_.featuredShare, second);
    EXPECT_EQ(second->pinMode, ZEL_TILES_PIN_AUTO);
    EXPECT_EQ(first->pinMode, ZEL_TILES_PIN_DOCKED);
    EXPECT_TRUE(ZelTilesSceneIsShareStripShown(&scene_));
    Run(5000);
    EXPECT_EQ(ZelTilesSceneGetShareStripCount(&scene_), 1u);
    EXPECT_EQ(first->placed.placement, ZEL_TILES_PLACEMENT_STRIP);
    EXPECT_EQ(second->placed.placement, ZEL_TILES_PLACEMENT_GRID);

    // The featured share leaves: the docked one comes back to the main area.
    ZelTilesStreamRemove(second);
    Run(5000);
    EXPECT_EQ(scene_.featuredShare, first);
    EXPECT_EQ(first->pinMode, ZEL_TILES_PIN_AUTO);
    // Being featured again comes first; the further run gives the tile time to move from the strip
    // back to the grid.
    Run(5000);
    EXPECT_EQ(first->placed.placement, ZEL_TILES_PLACEMENT_GRID);
    EXPECT_EQ(ZelTilesSceneGetShareStripCount(&scene_), 0u);

    ZelTilesStreamRemove(first);
    Run(5000);
    // With the last share gone the scene must not keep a pointer to the removed stream.
    EXPECT_EQ(scene_.featuredShare, nullptr);
    ZelTilesParticipantRelease(p);
    ZelTilesParticipantRelease(q);
}

}  // namespace
