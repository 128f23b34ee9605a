// The tiles scene's controls and strokes: bars, buttons, title and timer,
// the tile buttons' rules, labels, the self view, and mouse and touch input
// injected as the window and a touch source would deliver it.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "ZelCoreTestSupport.h"
#include "ZelTilesSceneTestSupport.h"

namespace {

// Drives the tiles scene's controls on a virtual clock and checks the state, text and rendered
// pixels they leave behind. The helpers build mouse and touch records and pass them to the scene's
// operation table, so each test takes the input path through to strokes, buttons and tiles. Time
// moves only when a test calls Run or advances the clock, except in the threaded test, which takes
// the virtual clock out. A tile has to come to rest before its centre is read, because the helpers
// aim at its current rectangle. Tests that create tiles or a call also take them down before they
// end.
class ZelTilesControlsTest : public ZelTilesSceneTest
{
protected:
    // Window coordinates (y down) of a scene point (y up).
    static int WindowY(double sceneY) { return 720 - (int)std::lround(sceneY); }

    // Actions are 0 press, 1 release, 2 move and 3 wheel. The button is filled in for presses and
    // releases and the click count for presses alone, so a move or wheel record carries zeros
    // there.
    void Mouse(ZelInt32 action, ZelInt32 x, ZelInt32 y, ZelInt32 wheel = 0)
    {
        ZelWindowMouseEvent event = {};
        event.action = action;
        event.button = action <= 1 ? 1 : 0;
        event.clicks = action == 0 ? 1 : 0;
        event.x = x;
        event.y = y;
        event.wheelSteps = wheel;
        scene_.conference.operations->mouseEvent(&scene_.conference, &event);
    }
    // Types are 0 down, 1 move and 2 up. The identifier ties the three together: a move or an up
    // acts on the stroke that the same identifier opened.
    void Touch(ZelInt32 type, ZelUint32 id, ZelInt32 x, ZelInt32 y)
    {
        const ZelTilesTouchEvent event = {type, id, x, y};
        scene_.conference.operations->touchEvent(&scene_.conference, &event);
    }
    // Centre of a tile's current rectangle in window coordinates.
    static std::pair<int, int> Centre(const ZelTilesStream *tile)
    {
        // Reads the rectangle as it is drawn now, so a call in the middle of a glide aims at a
        // passing position. A tile spanning 20 to 1260 and 20 to 700 gives (640, 360).
        return {(int)((tile->current[0] + tile->current[2]) / 2), WindowY((tile->current[1] + tile->current[3]) / 2)};
    }
    // Centre of a tile button in window coordinates.
    static std::pair<int, int> ButtonCentre(ZelTilesStream *tile, ZelUint32 which)
    {
        // The rectangle means something only once the button has been laid out, so the tests
        // select the tile and let it settle before they click here.
        const ZelSceneImage &b = tile->controls.buttons[which];
        return {(int)((b.x0 + b.x1) / 2), WindowY((b.y0 + b.y1) / 2)};
    }
    void Click(std::pair<int, int> at)
    {
        // No virtual time passes between press and release. Two Clicks in a row therefore fall at
        // the same instant and count as a double tap.
        Mouse(0, at.first, at.second);
        Mouse(1, at.first, at.second);
    }
    // One remote tile with owner data, laid out and at rest.
    ZelTilesStream *OneTile()
    {
        // The member arrays keep the participant and the tile for DropOneTile, which has to follow
        // in the same test.
        participants_[0] = ZelConferenceSceneCreateParticipant(&scene_, "Ada", 0);
        tiles_[0] = ZelTilesParticipantCreateStream(participants_[0], "video", 0, ZEL_TRUE, ZEL_FALSE, &ownerData_);
        // 1.5 seconds lets the opening layout finish, so that centres computed from the returned
        // tile stay put.
        Run(1500);
        return tiles_[0];
    }
    void DropOneTile()
    {
        // The tile goes first, while the participant it was created from is still held.
        ZelTilesStreamRemove(tiles_[0]);
        ZelTilesParticipantRelease(participants_[0]);
    }
    // count remote tiles with a grid of 4, the video strip open and the
    // layout at rest: the tiles past the grid's four are in the strip.
    void StripOfTiles(int count, std::vector<ZelTilesParticipant *> *people, std::vector<ZelTilesStream *> *tiles)
    {
        // The limit is set before the tiles exist, so 40 tiles leave 36 for the strip and 12 leave
        // 8.
        ZelTilesSceneSetMaxTiles(&scene_, 4);
        for (int i = 0; i < count; ++i)
        {
            // The caller owns what lands in both vectors and has to remove each tile and release
            // each participant, matched by index.
            people->push_back(ZelConferenceSceneCreateParticipant(&scene_, "", 0));
            tiles->push_back(ZelTilesParticipantCreateStream(people->back(), "v", 0, ZEL_TRUE, ZEL_FALSE, nullptr));
        }
        ZelTilesSceneToggleVideoStrip(&scene_);
        Run(5000);
    }
    // Counts the owner's recorded control events of one kind, for places where other kinds may
    // have been recorded beside it.
    static int ControlCount(const Owner &o, ZelInt32 event)
    {
        int n = 0;
        for (const Owner::Control &c : o.controls)
            n += c.event == event;
        return n;
    }

    // Only its address matters: it is handed over as the tile's owner data and is expected back
    // unchanged in the static-source note.
    int ownerData_ = 0;
};

struct ClickRecord
{
    ZelTilesScene *scene;
    int calls = 0;
    // Stays -1 until a click arrives, so a test can tell "never called" from 0 (lock free) and 1
    // (lock held).
    int lockedDuringCall = -1;
};

void OnClick(void *user)
{
    ClickRecord *r = static_cast<ClickRecord *>(user);
    r->calls++;
    // Another thread tries the scene lock: it must be free by now.
    int busy = 0;
    // The try comes from a second thread because a recursive mutex lets its own holder lock it
    // again, which would make a held lock look free. A successful try is undone at once, or the
    // scene would stay locked.
    std::thread probe([&] {
        busy = pthread_mutex_trylock(&r->scene->lock.cs.mutex) != 0;
        if (!busy)
            pthread_mutex_unlock(&r->scene->lock.cs.mutex);
    });
    // The join has to come before busy is read, since the probe writes it through a reference.
    probe.join();
    r->lockedDuringCall = busy;
}

TEST_F(ZelTilesControlsTest, AttachingAButtonSlidesTheBarsInAndTheyHideFiveSecondsAfterTheLastRenewal)
{
    ClickRecord record{&scene_};
    ZelTilesButton *button = ZelConferenceSceneCreateButton(&scene_, &OnClick, &record);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(ZelTilesBarsShown(&scene_));
    // Creating the button does not bring the bars in; making it visible attaches it to the bar,
    // and that does.
    ZelTilesButtonSetVisible(button, ZEL_TRUE);
    EXPECT_TRUE(ZelTilesBarsShown(&scene_));
    // Exact equality works because the virtual clock stands still between the two calls. The
    // deadline is 5,000,000,000 ns, or five seconds, ahead.
    EXPECT_EQ(scene_.controls.hideDeadline, ZelTimeGetCurrentMonotonicTime() + 5000000000);
    Run(600);
    // The bottom bar rests at offset 0 and the top bar at 720, the upper edge of the scene.
    EXPECT_EQ(scene_.controls.bottom.slide[0], 0.0);
    EXPECT_EQ(scene_.controls.top.slide[0], 720.0);
    // A move on the button renews the deadline.
    Run(3000);
    // This is 3.6 s after the bars appeared. The press and move push the deadline from 5.0 s to
    // 8.6 s, so the bars are still up at 8.5 s, where the first deadline would have hidden them.
    Mouse(0, 640, 700);
    Mouse(2, 641, 700);
    Run(4900);
    EXPECT_TRUE(ZelTilesBarsShown(&scene_));
    // The release at 8.5 s renews once more, to 13.5 s. The check at 13.45 s finds the bars shown
    // and the one at 13.55 s finds them gone.
    Mouse(1, 641, 700);
    Run(4950);
    EXPECT_TRUE(ZelTilesBarsShown(&scene_));
    Run(100);
    EXPECT_FALSE(ZelTilesBarsShown(&scene_));
    Run(600);
    // Out of view means the bar's height plus 4: the bottom bar is 40 high and goes to -44, the
    // top bar is 28 high and goes to 720 + 32 = 752.
    EXPECT_EQ(scene_.controls.bottom.slide[0], -44.0);
    EXPECT_EQ(scene_.controls.top.slide[0], 752.0);
    EXPECT_FALSE(scene_.controls.bottom.group.header.visible);
    // The one-pixel move stayed on the button, so the release still counted as a click.
    EXPECT_EQ(record.calls, 1);
    ZelTilesButtonDestroy(button);
}

TEST_F(ZelTilesControlsTest, TitleModeOneHoldsTheBarsAndModeTwoReleasesThemWithTheTimer)
{
    ZelConferenceSceneSetTitle(&scene_, "Weekly");
    ZelConferenceSceneSetTitleMode(&scene_, 1);
    EXPECT_TRUE(ZelTilesBarsShown(&scene_));
    EXPECT_TRUE(scene_.controls.title.header.visible);
    // Twenty seconds is four times the usual hiding delay, so the bars can still be up only
    // because the title mode holds them.
    Run(20000, 500);
    EXPECT_TRUE(ZelTilesBarsShown(&scene_));
    ZelConferenceSceneSetTitleMode(&scene_, 2);
    // Mode 2 starts the call timer at zero in the same call, before another frame is drawn.
    EXPECT_STREQ(ZelSceneTextLineGetText(&scene_.controls.timer.runs[0]), "00:00");
    EXPECT_TRUE(scene_.controls.timer.header.visible);
    Run(4950);
    EXPECT_TRUE(ZelTilesBarsShown(&scene_));
    // The timer drops fractions: 4.95 seconds reads as four.
    EXPECT_STREQ(ZelSceneTextLineGetText(&scene_.controls.timer.runs[0]), "00:04");
    Run(100);
    EXPECT_FALSE(ZelTilesBarsShown(&scene_));
    EXPECT_STREQ(ZelSceneTextLineGetText(&scene_.controls.title.runs[0]), "Weekly");
    // Shown again an hour later, the timer reads the whole time.
    ZelTimeVirtualClockAdvance(3720000000000LL);
    // The toggle is called with the scene lock held, unlike the setters in this test, which are
    // called without it.
    ZelMutexLock(&scene_.lock);
    ZelTilesBarsToggle(&scene_);
    ZelMutexUnlock(&scene_.lock);
    EXPECT_STREQ(ZelSceneTextLineGetText(&scene_.controls.timer.runs[0]), "1:02:05");
    // Mode 0 takes away both the title and the timer, although the title text was never cleared.
    ZelConferenceSceneSetTitleMode(&scene_, 0);
    EXPECT_FALSE(scene_.controls.title.header.visible);
    EXPECT_FALSE(scene_.controls.timer.header.visible);
}

TEST_F(ZelTilesControlsTest, CallTimerTextsAndTopBarPlaces)
{
    const struct
    {
        ZelUint64 seconds;
        // Below an hour the text has minutes and seconds, two digits each. From 3600 on an hour
        // field without padding is put in front, so 3599 and 3600 test the two sides of the
        // change.
        const char *text;
    } cases[] = {{0, "00:00"}, {59, "00:59"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
                 {36000 + 61, "10:01:01"}};
    for (const auto &c : cases)
    {
        char text[32];
        ZelTilesFormatCallTimer(text, sizeof(text), c.seconds);
        EXPECT_STREQ(text, c.text) << c.seconds;
    }
    // Widths: the timer from c + 4 to b - 4, c = b - b/4 up to 240, else b - 60.
    const struct
    {
        ZelUint32 width;
        // The title ends at half the width minus 4: 100 - 4 = 96, 120 - 4 = 116 and 640 - 4 = 636.
        // At 240 both rules for c give 180, so that row sits on the joint between them.
        double timerX0, timerX1, titleX1;
    } widths[] = {{200, 154, 196, 96}, {240, 184, 236, 116}, {1280, 1224, 1276, 636}};
    // A button without a callback is placed in the top bar, left of the timer, instead of in the
    // bottom row. The widths end with 1280 because the indicator is checked after the loop at that
    // size.
    ZelTilesButton *indicator = ZelConferenceSceneCreateButton(&scene_, nullptr, nullptr);
    ZelTilesButtonSetVisible(indicator, ZEL_TRUE);
    for (const auto &w : widths)
    {
        ZelConferenceSceneSetSize(&scene_, w.width, 720, ZEL_FALSE);
        Run(1100);
        EXPECT_EQ(scene_.controls.timer.x0, w.timerX0) << w.width;
        EXPECT_EQ(scene_.controls.timer.x1, w.timerX1) << w.width;
        EXPECT_EQ(scene_.controls.title.x0, 4.0);
        EXPECT_EQ(scene_.controls.title.x1, w.titleX1) << w.width;
        EXPECT_EQ(scene_.controls.timer.y0, -24.0);
        EXPECT_EQ(scene_.controls.timer.depth, 9.8);
    }
    // One indicator at 1280: d = c - 24 = 1196.
    EXPECT_EQ(indicator->image.x0, 1196.0);
    // The indicator is 20 wide and stops 4 short of c = 1220.
    EXPECT_EQ(indicator->image.x1, 1216.0);
    ZelTilesButtonDestroy(indicator);
}

TEST_F(ZelTilesControlsTest, BottomBarButtonsAreCentredAndClampedInSize)
{
    std::vector<ZelTilesButton *> buttons;
    ClickRecord record{&scene_};
    for (int i = 0; i < 3; ++i)
    {
        buttons.push_back(ZelConferenceSceneCreateButton(&scene_, &OnClick, &record));
        ZelTilesButtonSetVisible(buttons.back(), ZEL_TRUE);
    }
    Run(600);
    // 1280 wide, three buttons: 64 each, first at (1280 - 204) / 2.
    EXPECT_EQ(buttons[0]->image.x0, 540.0);
    EXPECT_EQ(buttons[1]->image.x0, 608.0);
    EXPECT_EQ(buttons[2]->image.x1, 740.0);
    EXPECT_EQ(buttons[2]->image.y0, 4.0);
    EXPECT_EQ(buttons[2]->image.y1, 36.0);
    // 100 wide: (100 - 16) / 3 = 28, clamped to 32, starting at (100 - 108 + 4) / 2.
    ZelConferenceSceneSetSize(&scene_, 100, 720, ZEL_FALSE);
    Run(1100);
    // At the minimum size the row is 3 x 32 + 2 x 4 = 104 wide in a window of 100, so it overhangs
    // by 2 on each side instead of shrinking further.
    EXPECT_EQ(buttons[0]->image.x0, -2.0);
    EXPECT_EQ(buttons[0]->image.x1, 30.0);
    // Hiding detaches the button and lowers the count from 3 to 2. Destroying all three then has
    // to end at 0, so the hidden one must not be subtracted a second time.
    ZelTilesButtonSetVisible(buttons[1], ZEL_FALSE);
    EXPECT_EQ(scene_.controls.bottom.attached, 2u);
    for (ZelTilesButton *b : buttons)
        ZelTilesButtonDestroy(b);
    EXPECT_EQ(scene_.controls.bottom.attached, 0u);
}

TEST_F(ZelTilesControlsTest, APressAndReleaseClicksAfterTheLockAndKeepsTheHighlight)
{
    ClickRecord record{&scene_};
    ZelTilesButton *button = ZelConferenceSceneCreateButton(&scene_, &OnClick, &record);
    ZelTilesButtonSetVisible(button, ZEL_TRUE);
    Run(600);
    // A single button is 64 wide and centred, so it spans 608 to 672. Window row 700 is scene
    // height 20, the middle of its 4 to 36.
    Mouse(0, 640, 700);
    // The highlight is set inside the press event itself, before a frame is drawn.
    EXPECT_EQ(button->image.alpha, 255);
    Run(50);
    gdi::Bitmap pressed = Png("tiles_button_pressed");
    EXPECT_TRUE(Near(At(pressed, 640, 700), {0x00, 0x41, 0x75}, 2)) << At(pressed, 640, 700);
    Mouse(1, 640, 700);
    // The callback runs within the release event, so the count can be checked without running the
    // scene.
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.lockedDuringCall, 0);
    // After a click the highlight outlives the release: it is still full 250 ms later and gone at
    // 350 ms. A quick tap would otherwise hardly show.
    Run(250);
    EXPECT_EQ(button->image.alpha, 255);
    Run(100);
    EXPECT_EQ(button->image.alpha, 0);
    // Both counters have to return to zero, or a later press would start from a button that still
    // counts as held.
    EXPECT_EQ(button->pressCount, 0u);
    EXPECT_EQ(button->pendingReleases, 0u);

    // Press, move off, release: nothing, and the highlight goes at once.
    Mouse(0, 640, 700);
    EXPECT_EQ(button->image.alpha, 255);
    Mouse(2, 300, 700);
    // Leaving the button clears the highlight with no delay, unlike the end of a click, and also
    // gives up the click for the release that follows.
    EXPECT_EQ(button->image.alpha, 0);
    Mouse(1, 300, 700);
    EXPECT_EQ(record.calls, 1);

    // Destroyed while pressed: the stroke lets go and no click follows.
    Mouse(0, 640, 700);
    ZelTilesButtonDestroy(button);
    // Destroying the button has to reset the mouse stroke that refers to it. The next release
    // would otherwise look up a button that no longer exists.
    EXPECT_EQ(scene_.controls.mouse.state, ZEL_TILESSTROKESTATE_IDLE);
    Mouse(1, 640, 700);
    EXPECT_EQ(record.calls, 1);
}

TEST_F(ZelTilesControlsTest, TwoTapsEnlargeATileTwoMoreShrinkItAndOneTapTogglesTheBars)
{
    // A tile alone in the grid fills it already; one of five is enlarged.
    MakeCall();
    Run(1500);
    ZelTilesStream *tile = tiles_[1];
    // Saved so that shrinking can be compared with the exact rectangle the tile had before it was
    // enlarged.
    const double before[4] = {tile->current[0], tile->current[1], tile->current[2], tile->current[3]};
    const auto at = Centre(tile);
    Click(at);
    // 100 ms between the taps is well inside the 300 ms in which a second tap joins the first.
    Run(100);
    Click(at);
    EXPECT_EQ(scene_.controls.selected, tile);
    Run(1500);
    // 1280 x 720: inset by min(72, 20).
    EXPECT_EQ(tile->current[0], 20.0);
    EXPECT_EQ(tile->current[1], 20.0);
    EXPECT_EQ(tile->current[2], 1260.0);
    EXPECT_EQ(tile->current[3], 700.0);
    EXPECT_EQ(tile->imageDepth, 9.3);
    // A double tap uses up both taps, so the first one must not toggle the bars later on.
    EXPECT_FALSE(ZelTilesBarsShown(&scene_));
    // Selected: the pin and hide buttons show.
    EXPECT_TRUE(tile->controls.attached[ZEL_TILES_TILE_BUTTON_PIN]);
    EXPECT_TRUE(tile->controls.attached[ZEL_TILES_TILE_BUTTON_HIDE]);
    // This tile was not declared able to control a far camera, so being selected does not bring it
    // that button.
    EXPECT_FALSE(tile->controls.attached[ZEL_TILES_TILE_BUTTON_CAMERA]);
    // The centre is read again because the tile has moved and grown since the first pair of taps.
    Click(Centre(tile));
    Run(100);
    Click(Centre(tile));
    EXPECT_EQ(scene_.controls.selected, nullptr);
    Run(1500);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tile->current[i], before[i]);
    EXPECT_FALSE(tile->controls.attached[ZEL_TILES_TILE_BUTTON_PIN]);
    EXPECT_FALSE(ZelTilesBarsShown(&scene_));
    // One tap: the bars toggle once the double-tap window has passed.
    Click(Centre(tile));
    // At 250 ms a second tap could still come, so nothing happens yet. At 350 ms the wait is over
    // and the tap counts as a single one.
    Run(250);
    EXPECT_FALSE(ZelTilesBarsShown(&scene_));
    Run(100);
    EXPECT_TRUE(ZelTilesBarsShown(&scene_));
    // Taps spaced wider than 300 ms are two single taps.
    Click(Centre(tile));
    // 350 ms lets the first tap expire as a single before the second lands, so the pair must not
    // select the tile.
    Run(350);
    Click(Centre(tile));
    Run(350);
    EXPECT_EQ(scene_.controls.selected, nullptr);
    EndCall();
}

// The owner hears of every pointer event once the scene lock is free: a pin
// click's static-source note comes first, under the lock, then inputDone.
struct InputDoneRecord
{
    ZelTilesScene *scene = nullptr;
    // The number of static-source notes at the moment of the call, taken to prove that the note
    // came before inputDone.
    size_t staticChangesSeen = 0;
    Owner *owner = nullptr;
    int calls = 0;
    int lockedDuringCall = -1;
};
// The handler captures nothing and ignores its argument, so it reaches its state through this
// global. The test fills it anew before installing the handler.
InputDoneRecord g_inputDone;

TEST_F(ZelTilesControlsTest, TheOwnerActsOnAPinClickAfterTheLockIsReleased)
{
    ZelTilesStream *tile = OneTile();
    g_inputDone = InputDoneRecord{&scene_, 0, &owner_};
    scene_.owner.inputDone = [](void *) {
        g_inputDone.calls++;
        g_inputDone.staticChangesSeen = g_inputDone.owner->staticChanges.size();
        int busy = 0;
        // Asked from a second thread for the same reason as in OnClick: the thread delivering the
        // input could hold the lock and still get it again.
        std::thread probe([&] {
            busy = pthread_mutex_trylock(&g_inputDone.scene->lock.cs.mutex) != 0;
            if (!busy)
                pthread_mutex_unlock(&g_inputDone.scene->lock.cs.mutex);
        });
        probe.join();
        g_inputDone.lockedDuringCall = busy;
    };
    Click(Centre(tile));
    Click(Centre(tile));
    Run(1500);
    ASSERT_TRUE(tile->controls.attached[ZEL_TILES_TILE_BUTTON_PIN]);
    EXPECT_EQ(g_inputDone.calls, 4);  // a press and a release each
    Click(ButtonCentre(tile, ZEL_TILES_TILE_BUTTON_PIN));
    // The pin click adds its own press and release to the four earlier events.
    EXPECT_EQ(g_inputDone.calls, 6);
    ASSERT_EQ(owner_.staticChanges.size(), 1u);
    EXPECT_EQ(g_inputDone.staticChangesSeen, 1u);  // noted before
    EXPECT_EQ(g_inputDone.lockedDuringCall, 0);
    // A touch is a pointer event too.
    Touch(0, 7, 5, 5);
    Touch(2, 7, 5, 5);
    EXPECT_EQ(g_inputDone.calls, 8);
    // Taken out before clean-up, because the handler writes to a global whose pointers refer to
    // this test's scene and owner.
    scene_.owner.inputDone = nullptr;
    DropOneTile();
}

TEST_F(ZelTilesControlsTest, PinHideAndCameraButtonsFollowTheirRules)
{
    ZelTilesStream *tile = OneTile();
    // The camera button needs a tile marked capable. The address given here is the one the camera
    // event has to carry later.
    ASSERT_TRUE(ZelTilesSetFeccCapable(&scene_, tile, ZEL_TRUE, "sip:ada@example.org"));
    zeltest::CapturingListener log;
    Click(Centre(tile));
    Click(Centre(tile));
    Run(1500);
    ASSERT_TRUE(tile->controls.attached[ZEL_TILES_TILE_BUTTON_CAMERA]);

    // Pin: the owner first, then two events 0 with the pinned byte.
    Click(ButtonCentre(tile, ZEL_TILES_TILE_BUTTON_PIN));
    EXPECT_TRUE(tile->pinned);
    EXPECT_EQ(tile->pinMode, ZEL_TILES_PIN_PIN);
    ASSERT_EQ(owner_.staticChanges.size(), 1u);
    EXPECT_TRUE(owner_.staticChanges[0].first);
    EXPECT_EQ(owner_.staticChanges[0].second, &ownerData_);
    // A single click yields two equal pin events, and both carry the new state, 1, rather than one
    // of them the old.
    ASSERT_EQ(owner_.controls.size(), 2u);
    for (const Owner::Control &c : owner_.controls)
    {
        EXPECT_EQ(c.event, ZEL_TILES_EVENT_PIN);
        EXPECT_EQ(c.value, 1u);
    }
    EXPECT_EQ(scene_.controls.selected, nullptr);  // pinning deselects
    EXPECT_EQ(tile->controls.icons[ZEL_TILES_TILE_BUTTON_PIN], 1);

    // Pinning a pinned tile: logged, no event.
    owner_.controls.clear();
    // Called directly rather than by a click, since a click on the button would unpin the tile.
    ZelTilesConferenceSceneStreamSetPinMode(tile, ZEL_TILES_PIN_PIN);
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_DEBUG, "Mode already set to 1!").empty());
    EXPECT_TRUE(owner_.controls.empty());

    // Select again and switch camera control on: both strips close.
    ZelTilesSceneToggleVideoStrip(&scene_);
    Run(1500);
    Click(Centre(tile));
    Click(Centre(tile));
    Run(1500);
    ASSERT_EQ(scene_.controls.selected, tile);
    Click(ButtonCentre(tile, ZEL_TILES_TILE_BUTTON_CAMERA));
    ASSERT_EQ(owner_.controls.size(), 1u);
    EXPECT_EQ(owner_.controls[0].event, ZEL_TILES_EVENT_CAMERA);
    EXPECT_EQ(owner_.controls[0].uri, "sip:ada@example.org");
    // Value 1 says camera control went on; the matching event at the end carries 0.
    EXPECT_EQ(owner_.controls[0].value, 1u);
    EXPECT_FALSE(ZelTilesSceneIsVideoStripShown(&scene_));
    EXPECT_EQ(scene_.controls.stripIcons[0], 4);
    EXPECT_EQ(tile->controls.icons[ZEL_TILES_TILE_BUTTON_CAMERA], 11);
    Run(1500);

    // While camera control is on: pin changes nothing but sends one event 0,
    // hide changes nothing but sends event 2, and a double tap keeps the tile.
    owner_.controls.clear();
    Click(ButtonCentre(tile, ZEL_TILES_TILE_BUTTON_PIN));
    EXPECT_TRUE(tile->pinned);
    ASSERT_EQ(owner_.controls.size(), 1u);
    EXPECT_EQ(owner_.controls[0].event, ZEL_TILES_EVENT_PIN);
    // The pin event reports the tile's actual state, still pinned, and not the state the click
    // asked for.
    EXPECT_EQ(owner_.controls[0].value, 1u);
    Click(ButtonCentre(tile, ZEL_TILES_TILE_BUTTON_HIDE));
    EXPECT_EQ(tile->pinMode, ZEL_TILES_PIN_PIN);
    EXPECT_EQ(ControlCount(owner_, ZEL_TILES_EVENT_HIDE), 1);
    // Still the one note from the first pin: neither click under camera control told the owner to
    // change its static source.
    EXPECT_EQ(owner_.staticChanges.size(), 1u);
    Click(Centre(tile));
    Click(Centre(tile));
    EXPECT_EQ(scene_.controls.selected, tile);

    // Off again: the strip that was open opens again.
    owner_.controls.clear();
    Click(ButtonCentre(tile, ZEL_TILES_TILE_BUTTON_CAMERA));
    ASSERT_EQ(owner_.controls.size(), 1u);
    EXPECT_EQ(owner_.controls[0].value, 0u);
    EXPECT_TRUE(ZelTilesSceneIsVideoStripShown(&scene_));
    EXPECT_EQ(scene_.controls.stripIcons[0], 5);
    // Only what was open before comes back. The share strip was closed when camera control began,
    // so it stays closed.
    EXPECT_FALSE(ZelTilesSceneIsShareStripShown(&scene_));

    // Unpinning tells the owner to drop the static source.
    Run(1500);
    Click(ButtonCentre(tile, ZEL_TILES_TILE_BUTTON_PIN));
    EXPECT_FALSE(tile->pinned);
    ASSERT_EQ(owner_.staticChanges.size(), 2u);
    // The first member of a note is true for taking the tile as static source and false for
    // dropping it.
    EXPECT_FALSE(owner_.staticChanges[1].first);
    DropOneTile();
}

TEST_F(ZelTilesControlsTest, TheHideButtonDocksASelectedVideoTileIntoTheVideoStrip)
{
    MakeCall();
    Run(1500);
    ZelTilesStream *tile = tiles_[2];
    Click(Centre(tile));
    Click(Centre(tile));
    Run(1500);
    ASSERT_EQ(scene_.controls.selected, tile);
    Click(ButtonCentre(tile, ZEL_TILES_TILE_BUTTON_HIDE));
    // The pin mode changes and the selection ends within the click. The placement follows only
    // when the next layout has run.
    EXPECT_EQ(tile->pinMode, ZEL_TILES_PIN_DOCKED);
    EXPECT_EQ(scene_.controls.selected, nullptr);
    ASSERT_EQ(owner_.controls.size(), 1u);
    EXPECT_EQ(owner_.controls[0].event, ZEL_TILES_EVENT_HIDE);
    EXPECT_EQ(owner_.controls[0].value, 1u);
    Run(1500);
    EXPECT_EQ(tile->placed.placement, ZEL_TILES_PLACEMENT_STRIP);
    EXPECT_EQ(ZelTilesSceneGetVideoStripCount(&scene_), 1u);
    // A docked tile keeps its hide button without being selected, now with icon 3, so that it can
    // be brought back.
    EXPECT_TRUE(tile->controls.attached[ZEL_TILES_TILE_BUTTON_HIDE]);
    EXPECT_EQ(tile->controls.icons[ZEL_TILES_TILE_BUTTON_HIDE], 3);
    // The strip's button and count came with its first tile, and the bars.
    ZelTilesButton *toggle = scene_.controls.stripButtons[0];
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->attached);
    // The share strip has no tile, so its button exists but stays out of the bar.
    EXPECT_FALSE(scene_.controls.stripButtons[1]->attached);
    EXPECT_STREQ(ZelSceneTextLineGetText(&scene_.controls.stripCounts[0].runs[0]), "1");
    EXPECT_TRUE(scene_.controls.stripCounts[0].header.visible);
    EXPECT_TRUE(ZelTilesBarsShown(&scene_));
    // The count sits in a small square left of the button's centre.
    const double cx = (toggle->image.x0 + toggle->image.x1) / 2;
    // The left edge lies 14.5 left of the centre, which is 625.5 for a button centred on 640.
    EXPECT_EQ(scene_.controls.stripCounts[0].x0, cx - 9 - 5.5);
    EXPECT_EQ(scene_.controls.stripCounts[0].y1, 34.5);
    // Docking a tile does not open the strip by itself; that takes the click on its button.
    EXPECT_FALSE(ZelTilesSceneIsVideoStripShown(&scene_));
    Click({(int)cx, 700});
    EXPECT_TRUE(ZelTilesSceneIsVideoStripShown(&scene_));
    EndCall();
}

TEST_F(ZelTilesControlsTest, WheelAndPinchZoomAPanFollowsAndAThirdTouchStaysIdle)
{
    ZelTilesStream *tile = OneTile();
    const auto [cx, cy] = Centre(tile);
    const double start = tile->image.zoom;
    Mouse(3, cx, cy, -1);
    // One step is a factor of 17/16 = 1.0625, and a step down divides by it.
    EXPECT_DOUBLE_EQ(tile->image.zoom, start * 16 / 17);
    Mouse(3, cx, cy, 2);
    // Two steps in one record multiply twice. After the step down before it, the net result is one
    // step up from the start.
    EXPECT_DOUBLE_EQ(tile->image.zoom, start * 16 / 17 * 1.0625 * 1.0625);

    const double z0 = tile->image.zoom;
    // The fingers start 100 apart, and the second one turns both strokes into a pinch. That
    // distance is what the zoom is measured against.
    Touch(0, 7, cx - 50, cy);
    Touch(0, 9, cx + 50, cy);
    ASSERT_EQ(scene_.controls.touchCount, 2u);
    EXPECT_EQ(scene_.controls.touches[0]->state, ZEL_TILESSTROKESTATE_PINCH);
    EXPECT_EQ(scene_.controls.touches[1]->state, ZEL_TILESSTROKESTATE_PINCH);
    // A pinch takes two fingers, so a third on the same tile gets a record but no part in the
    // gesture.
    Touch(0, 11, cx, cy + 40);
    ASSERT_EQ(scene_.controls.touchCount, 3u);
    EXPECT_EQ(scene_.controls.touches[2]->state, ZEL_TILESSTROKESTATE_IDLE);
    Touch(1, 9, cx + 150, cy);  // distance 100 -> 200
    EXPECT_NEAR(tile->image.zoom, z0 * 2, 1e-9);
    Touch(1, 11, cx, cy);  // the idle third touch moves nothing
    EXPECT_NEAR(tile->image.zoom, z0 * 2, 1e-9);

    // Lift one finger: the other pans the zoomed picture.
    Run(50);
    Touch(2, 7, cx - 50, cy);
    EXPECT_EQ(scene_.controls.touches[1]->state, ZEL_TILESSTROKESTATE_DRAG);
    // The tile's active stroke has to pass to the remaining finger, or its moves would not reach
    // the picture.
    EXPECT_EQ(tile->controls.activeStroke, scene_.controls.touches[1]);
    const double panX = tile->image.panX;
    Touch(1, 9, cx + 100, cy);
    EXPECT_NE(tile->image.panX, panX);
    Touch(2, 9, cx + 100, cy);
    EXPECT_EQ(tile->controls.activeStroke, nullptr);
    // An unknown identifier is ignored; an idle record is reused.
    Touch(1, 42, 0, 0);
    Touch(2, 42, 0, 0);
    Touch(0, 12, cx, cy);
    // All three records are idle by now, so the new finger takes one of them over and the count
    // stays at three.
    EXPECT_EQ(scene_.controls.touchCount, 3u);
    Touch(2, 12, cx, cy);
    DropOneTile();
}

TEST_F(ZelTilesControlsTest, AStripDragScrollsItAndTheReleaseCoastsAtMost4000PixelsASecond)
{
    std::vector<ZelTilesParticipant *> people;
    std::vector<ZelTilesStream *> tiles;
    StripOfTiles(40, &people, &tiles);
    ZelTilesStream *inStrip = nullptr;
    for (ZelTilesStream *t : tiles)
        if (t->placed.placement == ZEL_TILES_PLACEMENT_STRIP && t->stripVisible && t->stripIndex == 1)
            inStrip = t;
    ASSERT_NE(inStrip, nullptr);
    const ZelInt32 position = scene_.videoScroll.position;
    // Each arrow shows while the open strip can scroll its way; 4 in from the ends.
    const ZelSceneImage &left = scene_.controls.arrows[0][0], &right = scene_.controls.arrows[0][1];
    EXPECT_EQ(left.header.visible, scene_.videoScroll.canScrollLeft);
    EXPECT_EQ(right.header.visible, scene_.videoScroll.canScrollRight);
    // With 36 tiles in the strip at least one direction must be open, or the drag below would have
    // nothing to scroll.
    EXPECT_TRUE(left.header.visible || right.header.visible);
    EXPECT_EQ(left.x0, scene_.videoRect.x0 + 4.0);
    EXPECT_EQ(right.x1, scene_.videoRect.x1 - 4.0);
    EXPECT_EQ(right.y1 - right.y0, 32.0);
    EXPECT_EQ(right.depth, 9.2);
    const auto [x, y] = Centre(inStrip);
    Mouse(0, x, y);
    // Ten milliseconds in nanoseconds. The clock has to move between the events, because the
    // drag's speed is distance over time.
    ZelTimeVirtualClockAdvance(10000000);
    Mouse(2, x - 30, y);
    EXPECT_EQ(scene_.videoScroll.state, (ZelUint32)ZEL_TILES_SCROLL_DRAGGING);
    // The strip follows the pointer one to one: 30 pixels to the left take 30 off the position.
    EXPECT_EQ(scene_.videoScroll.position, position - 30);
    ZelTimeVirtualClockAdvance(1000000);
    Mouse(2, x - 130, y);  // 100 pixels in 1 ms
    // 100 pixels in 1 ms would be 100,000 a second. The limit cuts that to 4000, and the sign
    // keeps the direction.
    EXPECT_EQ(scene_.videoScroll.velocity, -4000.0);
    Mouse(1, x - 130, y);
    EXPECT_EQ(scene_.videoScroll.state, (ZelUint32)ZEL_TILES_SCROLL_COASTING);
    // Coasting needs no stroke: the tile is let go at the release while the strip moves on.
    EXPECT_EQ(inStrip->controls.activeStroke, nullptr);
    Run(10000);
    EXPECT_EQ(scene_.videoScroll.state, (ZelUint32)ZEL_TILES_SCROLL_REST);
    // The drag alone accounts for 130 pixels, so a position below that shows that the coasting
    // moved the strip too.
    EXPECT_LT(scene_.videoScroll.position, position - 130);
    EXPECT_TRUE(left.header.visible);
    EXPECT_EQ(right.header.visible, scene_.videoScroll.canScrollRight);
    ZelTilesSceneToggleVideoStrip(&scene_);
    // Closing the strip hides both arrows at once, whatever scrolling is still possible.
    EXPECT_FALSE(left.header.visible);
    EXPECT_FALSE(right.header.visible);
    for (size_t i = 0; i < tiles.size(); ++i)
    {
        ZelTilesStreamRemove(tiles[i]);
        ZelTilesParticipantRelease(people[i]);
    }
}

// A strip drag ends with its stroke wherever the dragged tile has gone
// meanwhile: removed during the drag, the tile leaves the strip with the
// next layout. A drag left going would keep the strip from resting, and
// the scene's layouts (which wait for the strips to rest) from running.
TEST_F(ZelTilesControlsTest, AStripDragEndsWithItsStrokeWhenTheTileLeftTheStrip)
{
    std::vector<ZelTilesParticipant *> people;
    std::vector<ZelTilesStream *> tiles;
    StripOfTiles(12, &people, &tiles);
    // The size stands for "none found" and is caught by the check after the loop, which keeps the
    // last visible strip tile.
    size_t dragged = tiles.size();
    for (size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i]->placed.placement == ZEL_TILES_PLACEMENT_STRIP && tiles[i]->stripVisible)
            dragged = i;
    ASSERT_LT(dragged, tiles.size());
    // Tile 0 is removed on its own further down, so it must not be the dragged one.
    ASSERT_NE(dragged, 0u);
    const auto [x, y] = Centre(tiles[dragged]);
    Mouse(0, x, y);
    ZelTimeVirtualClockAdvance(10000000);
    Mouse(2, x - 30, y);
    ASSERT_EQ(scene_.videoScroll.state, (ZelUint32)ZEL_TILES_SCROLL_DRAGGING);
    ZelTilesStreamRemove(tiles[dragged]);
    // A short run is enough for a layout to mark the tile as leaving, while its record is still
    // there to be read.
    Run(50);
    ASSERT_EQ(tiles[dragged]->placed.placement, (ZelUint32)ZEL_TILES_PLACEMENT_LEAVING);
    Mouse(1, x - 30, y);
    // Whether the strip coasts or rests after the release is left open here; it only must not go
    // on dragging.
    EXPECT_NE(scene_.videoScroll.state, (ZelUint32)ZEL_TILES_SCROLL_DRAGGING);
    Run(10000);
    EXPECT_EQ(scene_.videoScroll.state, (ZelUint32)ZEL_TILES_SCROLL_REST);
    EXPECT_EQ(scene_.tileCount, tiles.size() - 1);
    // Layouts run again: a tile removed now leaves too.
    ZelTilesStreamRemove(tiles[0]);
    Run(5000);
    EXPECT_EQ(scene_.tileCount, tiles.size() - 2);
    for (size_t i = 0; i < tiles.size(); ++i)
    {
        // The dragged tile and tile 0 have been removed already and must not be removed twice.
        // Their participants are still held, so the release below covers every index.
        if (i != dragged && i != 0)
            ZelTilesStreamRemove(tiles[i]);
        ZelTilesParticipantRelease(people[i]);
    }
}

TEST_F(ZelTilesControlsTest, ABackgroundTapTogglesTheBarsAndAMoveCancelsIt)
{
    Mouse(0, 600, 300);
    Mouse(1, 600, 300);
    // A tap on the background acts at the release. It does not wait for a second tap, as one on a
    // tile does.
    EXPECT_TRUE(ZelTilesBarsShown(&scene_));
    Run(600);
    Mouse(0, 600, 300);
    // One pixel is enough to cancel a background tap, while the same move on a button keeps its
    // click.
    Mouse(2, 601, 300);
    Mouse(1, 601, 300);
    EXPECT_TRUE(ZelTilesBarsShown(&scene_));
    Mouse(0, 600, 300);
    Mouse(1, 600, 300);
    EXPECT_FALSE(ZelTilesBarsShown(&scene_));
}

TEST_F(ZelTilesControlsTest, BarsOverAnEmptySceneReadPaletteElevenBlendedAt192)
{
    ZelMutexLock(&scene_.lock);
    ZelTilesBarsToggle(&scene_);
    ZelMutexUnlock(&scene_.lock);
    Run(700);
    gdi::Bitmap image = Png("tiles_bars");
    // 0x28 is 40 and 0x20 is 32: (7680 + 2016 + 127) / 255 gives 38. Adding 127 before the
    // division rounds to the nearest value.
    const int expected = (0x28 * 192 + 0x20 * 63 + 127) / 255;
    for (int y : {0, 13, 27, 680, 700, 719})
        for (int x : {0, 640, 1279})
            EXPECT_TRUE(Near(At(image, x, y), {expected, expected, expected}, 2))
                << x << "," << y << " " << At(image, x, y);
    // Rows 28 and 679 are the first ones outside the bars, so together with 27 and 680 they fix
    // the heights at 28 and 40.
    for (int y : {28, 360, 679})
        EXPECT_TRUE(Near(At(image, 640, y), {0x20, 0x20, 0x20}, 1)) << y << " " << At(image, 640, y);
}

TEST_F(ZelTilesControlsTest, ANameLabelLiesInsideItsRectangle)
{
    ZelTilesStream *tile = OneTile();
    Run(500);
    gdi::Bitmap image = Png("tiles_name_label");
    const double x0 = tile->current[0], y0 = tile->current[1], x1 = tile->current[2], y1 = tile->current[3];
    const double W = x1 - x0, H = y1 - y0;
    // Participant names only: 5 units.
    const double g = H > 320 ? 32.0 / 3.0 : H * (0.06666666666666667 - H / 9600);
    const double f = std::min(H / 5, g);
    // The label takes the units from 1 to 4 above the tile's lower edge and leaves 1/32 of the
    // width free on each side. With a unit of 10.67 it is 32 high.
    const double lx0 = x0 + W / 32, lx1 = x0 + 0.96875 * W, ly0 = y0 + f, ly1 = y0 + 4 * f;
    // The fill of a tile that has had no frame yet. Any pixel that differs from it by more than
    // the tolerance counts as part of the label.
    const Rgb waiting = {0x88, 0xA5, 0xE1};
    int inside = 0;
    // A border of a few pixels is skipped on every side, so that the tile's edges are not taken
    // for label pixels.
    for (int y = WindowY(y1) + 6; y < WindowY(y0) - 5; ++y)
        for (int x = (int)x0 + 5; x < (int)x1 - 5; ++x)
        {
            if (Near(At(image, x, y), waiting, 3))
                continue;
            // Pixel centres in scene coordinates: window row y covers the heights 720 - y - 1 to
            // 720 - y.
            const double sy = 720 - y - 0.5, sx = x + 0.5;
            EXPECT_TRUE(sx >= lx0 - 1 && sx <= lx1 + 1 && sy >= ly0 - 1 && sy <= ly1 + 1)
                << x << "," << y << " " << At(image, x, y);
            inside++;
            // Ends the row after a failure, so a misplaced label reports at most one pixel per row
            // instead of thousands.
            if (::testing::Test::HasFailure())
                break;
        }
    // Without this a label that was never drawn would pass, since no pixel would have been
    // checked.
    EXPECT_GT(inside, 50);
    // Switched off, the label goes.
    ZelTilesSceneShowParticipantNames(&scene_, ZEL_FALSE);
    EXPECT_FALSE(tile->controls.labels[ZEL_TILES_LABEL_PARTICIPANT].header.visible);
    DropOneTile();
}

TEST_F(ZelTilesControlsTest, TheSelfViewSitsInTheLowerRightCornerAndAWideOneIsCentred)
{
    // Uses the same Y, U and V values as the images below, so its rgb is the colour their pixels
    // should have on screen.
    Solid green(150, 60, 60);
    ZelYuv420Image small;
    ZelYuv420ImageConstruct(&small, 320, 180, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
    // Filled row by row, because the pitch can be larger than the width. The chroma planes have
    // half the size each way, 160 x 90.
    for (ZelUint32 row = 0; row < 180; ++row)
        memset(ZelYuv420ImageGetY(&small) + row * ZelYuv420ImageGetYPitch(&small), 150, 320);
    for (ZelUint32 row = 0; row < 90; ++row)
    {
        memset(ZelYuv420ImageGetU(&small) + row * ZelYuv420ImageGetUPitch(&small), 60, 160);
        memset(ZelYuv420ImageGetV(&small) + row * ZelYuv420ImageGetVPitch(&small), 60, 160);
    }
    ZelVideoFrame frame;
    ZelVideoFrameConstruct(&frame, &small, 1, 1, ZelTimeGetCurrentMonotonicTime(), ZEL_TIME_MAX,
                           ZelAllocatorGetDefault());
    // The image is placed 4 from the right and lower edges: 1280 - 4 - 320 = 956 on the left, and
    // 4 + 180 = 184 at the top.
    ZelTilesSceneSetSelfView(&scene_, &frame);
    Run(100);
    gdi::Bitmap image = Png("tiles_self_view");
    // (956, 4) - (1276, 184) in the scene: rows 536 to 715 of the window.
    EXPECT_TRUE(Near(At(image, 957, 714), green.rgb, 4)) << At(image, 957, 714);
    EXPECT_TRUE(Near(At(image, 1275, 537), green.rgb, 4)) << At(image, 1275, 537);
    EXPECT_TRUE(Near(At(image, 954, 600), {0x20, 0x20, 0x20}, 1)) << At(image, 954, 600);
    EXPECT_TRUE(Near(At(image, 1277, 600), {0x20, 0x20, 0x20}, 1)) << At(image, 1277, 600);
    EXPECT_TRUE(Near(At(image, 1000, 717), {0x20, 0x20, 0x20}, 1)) << At(image, 1000, 717);
    // The frame goes before the image it was constructed from, the reverse of the order in which
    // they were made.
    ZelVideoFrameDestruct(&frame);
    ZelYuv420ImageDestruct(&small);

    // Wider than the area minus 8: centred, the glide over a second.
    ZelYuv420Image wide;
    // 1400 exceeds 1280 - 8 = 1272, so the corner placement no longer applies.
    ZelYuv420ImageConstruct(&wide, 1400, 100, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
    for (ZelUint32 row = 0; row < 100; ++row)
        memset(ZelYuv420ImageGetY(&wide) + row * ZelYuv420ImageGetYPitch(&wide), 150, 1400);
    for (ZelUint32 row = 0; row < 50; ++row)
    {
        memset(ZelYuv420ImageGetU(&wide) + row * ZelYuv420ImageGetUPitch(&wide), 60, 700);
        memset(ZelYuv420ImageGetV(&wide) + row * ZelYuv420ImageGetVPitch(&wide), 60, 700);
    }
    ZelVideoFrameConstruct(&frame, &wide, 1, 1, ZelTimeGetCurrentMonotonicTime(), ZEL_TIME_MAX,
                           ZelAllocatorGetDefault());
    ZelTilesSceneSetSelfView(&scene_, &frame);
    Run(1200);
    // The value is the right edge. Centring puts the left edge at (1280 - 1400) / 2 = -60, and -60
    // + 1400 = 1340.
    EXPECT_EQ(scene_.controls.selfValues[0], 1340.0);
    EXPECT_EQ(scene_.controls.selfValues[1], 4.0);
    image = Png("tiles_self_view_wide");
    // The image overhangs the window by 60 on both sides, so even the outermost columns show its
    // colour.
    EXPECT_TRUE(Near(At(image, 0, 700), green.rgb, 4)) << At(image, 0, 700);
    EXPECT_TRUE(Near(At(image, 1279, 700), green.rgb, 4)) << At(image, 1279, 700);
    ZelVideoFrameDestruct(&frame);
    ZelYuv420ImageDestruct(&wide);
    // Passing null takes the self view away at once.
    ZelTilesSceneSetSelfView(&scene_, nullptr);
    EXPECT_FALSE(scene_.controls.selfImage.header.visible);
}

TEST_F(ZelTilesControlsTest, ATileRemovedUnderAStrokeIsLetGo)
{
    ZelTilesStream *tile = OneTile();
    const auto [cx, cy] = Centre(tile);
    // Two fingers 40 apart hold the tile in a pinch, and neither is lifted before the tile is
    // removed.
    Touch(0, 1, cx - 20, cy);
    Touch(0, 2, cx + 20, cy);
    Mouse(0, cx, cy + 30);  // a third stroke on the pinched tile: idle
    Click(Centre(tile));
    DropOneTile();
    // Long enough for the removed tile to finish leaving the scene, which the empty list below
    // confirms.
    Run(6000);
    // The tile is gone from the scene; the strokes hold nothing.
    EXPECT_EQ(scene_.first, nullptr);
    for (ZelUint32 i = 0; i < scene_.controls.touchCount; ++i)
    {
        // The touch records outlive the tile. What has to go is their pointer to it, together with
        // their state.
        EXPECT_EQ(scene_.controls.touches[i]->state, ZEL_TILESSTROKESTATE_IDLE);
        EXPECT_EQ(scene_.controls.touches[i]->tile, nullptr);
    }
    EXPECT_EQ(scene_.controls.tapCandidate, nullptr);
    // Later events of those touches find idle records (ASan: no freed tile).
    Touch(1, 2, cx, cy);
    Touch(2, 2, cx, cy);
    Mouse(2, cx, cy);
    Mouse(1, cx, cy);
}

TEST_F(ZelTilesControlsTest, StatisticsLabelsShowSizeRateDelayAndOrderInTheirPlaces)
{
    ZelTilesStream *tile = OneTile();
    ZelTilesSceneShowStatistics(&scene_, ZEL_TRUE);
    ZelTilesSceneShowDelayStatistics(&scene_, ZEL_TRUE);
    ZelTilesSceneShowOrderLabels(&scene_, ZEL_TRUE);
    // The order is counted from zero, so the only participant in the list is labelled #0.
    ZelTilesParticipant *order[1] = {participants_[0]};
    ZelConferenceSceneSetParticipantOrder(&scene_, order, 1);
    Solid grey(120, 128, 128);
    Run(1000);
    // Twelve frames, each 50 ms after the last, cover 600 ms at a steady 20 a second. Each is
    // stamped with the current virtual time, so its age is known when it is added.
    for (int i = 0; i < 12; ++i)
    {
        ZelTimeVirtualClockAdvance(50000000);
        grey.frame.elapsedTime = ZelTimeGetCurrentMonotonicTime();
        tile->operations->addFrame(tile, &grey.frame);
        ZelConferenceSceneRenderNow(&scene_);
    }
    Run(500);
    const ZelTilesTileControls &t = tile->controls;
    auto text = [&](ZelUint32 which) {
        // The cast is needed because the getter is handed a non-const line while the controls are
        // held by a const reference; nothing is changed.
        return std::string(ZelSceneTextLineGetText(&const_cast<ZelSceneText &>(t.labels[which]).runs[0]));
    };
    EXPECT_EQ(text(ZEL_TILES_LABEL_RESOLUTION), "64 x 36");
    EXPECT_EQ(text(ZEL_TILES_LABEL_ORDER), "#0");
    EXPECT_EQ(text(ZEL_TILES_LABEL_PARTICIPANT), "Ada");
    const int rate = std::stoi(text(ZEL_TILES_LABEL_FRAME_RATE));
    // The bounds are wide because the counted rate depends on how much of its period the frames
    // filled. They arrive at 20 a second, so more than that would be wrong.
    EXPECT_GE(rate, 5);
    EXPECT_LE(rate, 20);
    // Only the form of the delay text is checked, not the measured values.
    EXPECT_NE(text(ZEL_TILES_LABEL_DELAY).find(" ms / "), std::string::npos);
    // The scene's own rate, lower left: 20 frames a second in these steps.
    EXPECT_TRUE(scene_.controls.frameRate.header.visible);
    EXPECT_STREQ(ZelSceneTextLineGetText(&scene_.controls.frameRate.runs[0]), "20");
    EXPECT_EQ(scene_.controls.frameRate.x0, 4.0);
    EXPECT_EQ(scene_.controls.frameRate.y1, 24.0);
    for (ZelUint32 which : {ZEL_TILES_LABEL_RESOLUTION, ZEL_TILES_LABEL_FRAME_RATE, ZEL_TILES_LABEL_DELAY,
                            ZEL_TILES_LABEL_ORDER, ZEL_TILES_LABEL_PARTICIPANT})
        EXPECT_TRUE(t.labels[which].header.visible) << which;
    // The stream label has a switch of its own, which this test leaves alone.
    EXPECT_FALSE(t.labels[ZEL_TILES_LABEL_STREAM].header.visible);
    // 1 + 4 + 3 + 3 + 6 units; the statistics stack down from the top.
    const double y1 = tile->current[3], H = tile->current[3] - tile->current[1];
    // The same unit rule as for a name label, but with 17 units to fit, so the limit from the
    // tile's height is H / 17.
    const double f = std::min(H / 17, H > 320 ? 32.0 / 3.0 : H * (0.06666666666666667 - H / 9600));
    const struct
    {
        ZelUint32 label;
        // Each label is 2 units high with 1 unit below it, so the tops are 3 units apart: 1, 4, 7
        // and 10 below the tile's upper edge.
        double top;
    } tops[] = {{ZEL_TILES_LABEL_RESOLUTION, y1 - f},
                {ZEL_TILES_LABEL_FRAME_RATE, y1 - 4 * f},
                {ZEL_TILES_LABEL_DELAY, y1 - 7 * f},
                {ZEL_TILES_LABEL_ORDER, y1 - 10 * f}};
    for (const auto &c : tops)
    {
        EXPECT_NEAR(t.labels[c.label].y1, c.top, 1e-9) << c.label;
        EXPECT_NEAR(t.labels[c.label].y1 - t.labels[c.label].y0, 2 * f, 1e-9) << c.label;
    }
    // Half the scale: the tile buttons shrink to 22 unless already smaller.
    const double before = t.buttons[0].x1 - t.buttons[0].x0;
    ZelTilesSceneSetScale(&scene_, 0.5);
    // At half scale 22 is an upper limit and not a factor, so a button that was already smaller
    // keeps its size.
    EXPECT_NEAR(t.buttons[0].x1 - t.buttons[0].x0, std::min(before, 22.0), 1e-9);
    // A scale of -1 brings back the size from before the scale was set.
    ZelTilesSceneSetScale(&scene_, -1);
    EXPECT_NEAR(t.buttons[0].x1 - t.buttons[0].x0, before, 1e-9);
    DropOneTile();
}

TEST_F(ZelTilesControlsTest, TheParticipantAndTileTablesReachTheirFunctions)
{
    ZelTilesParticipant *p = ZelConferenceSceneCreateParticipant(&scene_, "Bo", 0);
    ASSERT_NE(p, nullptr);
    // Tile and participant are used through their operation tables here, so an entry bound to the
    // wrong function shows in the state checked afterwards.
    ZelTilesStream *tile = p->operations->createStream(p, "cam", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(p->operations->setName(p, "Bob"));
    // The tile existed before the renaming, so the new name has to reach the participant's
    // existing tiles too.
    EXPECT_STREQ(tile->placed.participantName, "Bob");
    tile->operations->setMirror(tile, ZEL_TRUE);
    EXPECT_TRUE(tile->image.mirror);
    // Two 64-bit limits in 32-bit halves: 2^32 + 7 ns and 5 s.
    tile->operations->setDelayLimits(tile, 7u, 1u, 705032704u, 1u);
    EXPECT_EQ(tile->image.buffer.minDelay, 4294967303LL);
    EXPECT_EQ(tile->image.buffer.maxDelay, 5000000000LL);
    tile->operations->reserved4(tile);
    tile->operations->remove(tile);
    p->operations->release(p);
    Run(5000);
    EXPECT_EQ(scene_.first, nullptr);
}

TEST_F(ZelTilesControlsTest, PointerInputFromTwoThreadsWithButtonsAndTheRenderLoop)
{
    MakeCall();
    ZelTilesSceneSetRenderMode(&scene_, ZEL_FALSE);
    // The scene's own loop runs in real time here, so the stepped clock has to be out before the
    // loop starts.
    ZelTimeVirtualClockUninstall();
    ASSERT_TRUE(ZelConferenceSceneStart(&scene_));
    // Atomic because callbacks can come from a thread other than this one. No count is asserted:
    // how many clicks land depends on timing.
    std::atomic<int> clicks{0};
    auto onClick = [](void *user) { static_cast<std::atomic<int> *>(user)->fetch_add(1); };
    std::thread mouse([this] {
        // The actions cycle through press, release, move and wheel, and the multipliers scatter
        // the positions over the window, so strokes keep starting and ending in different places.
        for (int i = 0; i < 300; ++i)
            Mouse(i % 4, (i * 97) % 1280, (i * 61) % 720, i % 3 - 1);
    });
    std::thread touch([this] {
        // Three types against five identifiers repeat after 15 rounds, so each identifier gets
        // each type, including moves and ups with no down before them.
        for (int i = 0; i < 300; ++i)
            Touch(i % 3, (ZelUint32)(i % 5), (i * 89) % 1280, (i * 53) % 720);
    });
    for (int i = 0; i < 40; ++i)
    {
        ZelTilesButton *button = ZelConferenceSceneCreateButton(&scene_, onClick, &clicks);
        ZelTilesButtonSetVisible(button, ZEL_TRUE);
        if (i % 4 == 0)
            ZelTilesSceneToggleVideoStrip(&scene_);
        ZelConferenceSceneSetTitleMode(&scene_, (ZelUint32)(i % 3));
        // The button may be destroyed while the mouse thread is pressing it, which is the overlap
        // this loop is after.
        ZelTilesButtonDestroy(button);
    }
    // Both input threads have to finish before the scene is stopped and the call taken down, as
    // they use the same scene.
    mouse.join();
    touch.join();
    ZelConferenceSceneStop(&scene_);
    // The stepped clock returns only after the loop has stopped, and before the call is ended.
    ZelTimeVirtualClockInstall(1000000000);
    EndCall();
}

// Touch sources lose "up" records (a window losing the capture, a driver
// reset): a down for an identifier already down, or downs of fresh
// identifiers that never lift, must neither give one identifier two
// strokes nor grow the records without end.
TEST_F(ZelTilesControlsTest, TouchesWhoseUpsWereLostKeepOneStrokePerIdentifierAndBoundedRecords)
{
    // Symbolic places keep the table apart from coordinates, which are known only after the tiles
    // have been laid out.
    enum Place { kTile, kLeft, kRight, kBackground };
    struct Step
    {
        ZelInt32 type;
        ZelUint32 id;
        Place place;
    };
    using Open = std::vector<std::pair<ZelUint32, ZelUint32>>;  // identifier, state
    const ZelUint32 max = ZEL_TILES_TOUCH_STROKES_MAX;
    const auto downs = [](ZelUint32 first, ZelUint32 count, Place place) {
        std::vector<Step> steps;
        for (ZelUint32 id = first; id < first + count; ++id)
            steps.push_back({0, id, place});
        return steps;
    };
    // What should stay open after a flood of downs. With identifiers 1 to 100 and room for max
    // records, the last max survive, and the first of those is 101 - max.
    const auto background = [](ZelUint32 first, ZelUint32 count) {
        Open open;
        for (ZelUint32 id = first; id < first + count; ++id)
            open.push_back({id, ZEL_TILESSTROKESTATE_BACKGROUND});
        return open;
    };
    const auto join = [](std::vector<Step> a, const std::vector<Step> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto with = [](Open a, const Open &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Each case plays its steps on an empty record list. In the last one, 7 and 9 plus max - 1
    // fresh touches make max + 1, one too many: the oldest, 7, loses its record, and 9 goes on
    // alone as a drag.
    const struct
    {
        const char *name;
        std::vector<Step> steps;
        // The records expected at the end, idle ones included, so it can be larger than the number
        // of open strokes.
        ZelUint32 records;
        Open open;
    } cases[] = {
        {"a down, up and down again reuses the record",
         {{0, 1, kTile}, {2, 1, kTile}, {0, 2, kBackground}, {2, 2, kBackground}},
         1,
         {}},
        {"a second down on a tile restarts its stroke",
         {{0, 1, kTile}, {0, 1, kTile}, {0, 1, kTile}},
         1,
         {{1, ZEL_TILESSTROKESTATE_TILE}}},
        {"a second down on the background restarts its stroke",
         {{0, 5, kBackground}, {0, 5, kBackground}, {0, 5, kBackground}, {0, 5, kBackground}},
         1,
         {{5, ZEL_TILESSTROKESTATE_BACKGROUND}}},
        {"a down again after a pan starts a fresh tap",
         {{0, 7, kTile}, {1, 7, kLeft}, {0, 7, kTile}},
         1,
         {{7, ZEL_TILESSTROKESTATE_TILE}}},
        {"a down again mid-pinch keeps the one pinch",
         {{0, 7, kLeft}, {0, 9, kRight}, {0, 7, kLeft}},
         2,
         {{7, ZEL_TILESSTROKESTATE_PINCH}, {9, ZEL_TILESSTROKESTATE_PINCH}}},
        {"other identifiers keep their strokes",
         {{0, 1, kTile}, {0, 2, kBackground}, {0, 1, kTile}, {0, 2, kBackground}},
         2,
         {{1, ZEL_TILESSTROKESTATE_TILE}, {2, ZEL_TILESSTROKESTATE_BACKGROUND}}},
        {"fresh identifiers that never lift take over the oldest records",
         downs(1, 100, kBackground),
         max,
         background(101 - max, max)},
        {"after lost ups the newest touch ends and a taken-over one is ignored",
         join(downs(1, 100, kBackground), {{2, 100, kBackground}, {2, 1, kBackground}, {1, 2, kLeft}}),
         max,
         background(101 - max, max - 1)},
        {"a pinch taken over leaves its partner panning",
         join({{0, 7, kLeft}, {0, 9, kRight}}, downs(100, max - 1, kBackground)),
         max,
         with({{9, ZEL_TILESSTROKESTATE_DRAG}}, background(100, max - 1))},
    };
    // A second tile beside the first: a tile alone fills the window, two
    // leave background above and below them.
    participants_[1] = ZelConferenceSceneCreateParticipant(&scene_, "Bo", 0);
    // The second tile is created before OneTile runs the scene, so that a single layout places
    // both.
    tiles_[1] = ZelTilesParticipantCreateStream(participants_[1], "video", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
    ZelTilesStream *tile = OneTile();
    const std::pair<int, int> centre = Centre(tile);
    const int cx = centre.first, cy = centre.second;
    // Halfway between the window's top and the tile's upper edge: an edge at window row 180 gives
    // 90.
    const int above = WindowY(std::max(tile->current[1], tile->current[3])) / 2;
    ZelTilesControls &c = scene_.controls;
    const auto at = [&](Place place) -> std::pair<int, int> {
        switch (place)
        {
        case kLeft: return {cx - 50, cy};
        case kRight: return {cx + 50, cy};
        case kBackground: return {cx, above};
        default: return {cx, cy};
        }
    };
    // Proves that the chosen point really is background before the cases rely on it. The touch is
    // lifted again so that no stroke stays open.
    Touch(0, 1, at(kBackground).first, at(kBackground).second);
    ASSERT_EQ(c.touchCount, 1u);
    ASSERT_EQ(c.touches[0]->state, ZEL_TILESSTROKESTATE_BACKGROUND);
    Touch(2, 1, at(kBackground).first, at(kBackground).second);
    const auto open = [&] {
        Open now;
        for (ZelUint32 i = 0; i < c.touchCount; ++i)
            if (c.touches[i]->state != ZEL_TILESSTROKESTATE_IDLE)
                now.push_back({c.touches[i]->touchId, c.touches[i]->state});
        // Sorting puts equal identifiers next to each other for the duplicate check, and makes the
        // comparison independent of which record holds which touch.
        std::sort(now.begin(), now.end());
        return now;
    };
    for (const auto &k : cases)
    {
        SCOPED_TRACE(k.name);
        // After every record: at most one open stroke per identifier, and
        // no more records than the bound (the first breach is told).
        bool sound = true;
        // Checked after each step and not just at the end, since a later step could cover up a
        // duplicate. The loop stops at the first breach.
        for (size_t n = 0; n < k.steps.size() && sound; ++n)
        {
            const Step &step = k.steps[n];
            const auto [x, y] = at(step.place);
            Touch(step.type, step.id, x, y);
            const Open now = open();
            for (size_t i = 1; i < now.size() && sound; ++i)
                if (now[i - 1].first == now[i].first)
                {
                    ADD_FAILURE() << "two strokes for touch " << now[i].first << " after step " << n;
                    sound = false;
                }
            if (sound && c.touchCount > max)
            {
                ADD_FAILURE() << c.touchCount << " records after step " << n;
                sound = false;
            }
        }
        EXPECT_EQ(c.touchCount, k.records);
        Open expected = k.open;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(open(), expected);
        // Every touch still down lifts; nothing is left holding the tile.
        for (const auto &[id, state] : open())
            Touch(2, id, at(kBackground).first, at(kBackground).second);
        // The ups are sent from a list taken beforehand, so strokes closing on the way do not
        // disturb the loop.
        EXPECT_EQ(open(), Open{});
        EXPECT_EQ(tile->controls.activeStroke, nullptr);
        // The next case starts from no records, as a fresh scene would, and
        // once a tap left waiting for its second has expired.
        ZelMutexLock(&scene_.lock);
        // Freed under the scene lock, because the stroke records are shared with the scene's input
        // handling.
        ZelTilesStrokesFree(&scene_);
        ZelMutexUnlock(&scene_.lock);
        // One second is well over the 300 ms double-tap wait, so a tap from this case cannot pair
        // with the first one of the next.
        Run(1000);
    }
    DropOneTile();
    ZelTilesStreamRemove(tiles_[1]);
    ZelTilesParticipantRelease(participants_[1]);
}

}  // namespace
