// The receive policy on test time: the processor-load ladder under a
// scripted load, the decode limits and the receive-bandwidth average, and
// the allocation of pixel rate and bandwidth to the windows with the show
// requests the call fake records.
#include <cstddef>

#include "ZelAppRendererTestSupport.h"

namespace {

// The class adds nothing of its own. It gives these tests their own suite name, while the
// renderer, the call fake call_, the recorder_ and the scripted load_ come from the base fixture,
// so a change to the base reaches every test here.
class ZelAppRendererPolicyTest : public ZelAppRendererTest
{
};

using Windows = std::vector<std::array<ZelUint32, 3>>;

// Builds n identical windows, each as width, height and frames per second, the order in which
// SetWindows gets them throughout these tests.
Windows Same(ZelUint32 n, ZelUint32 w, ZelUint32 h, ZelUint32 fps)
{
    return Windows(n, {w, h, fps});
}

// Processor ladder ------------------------------------------------------------------

TEST_F(ZelAppRendererPolicyTest, LadderClimbsByMachineAndLoad)
{
    // One row is a machine, its windows and a constant load repeated for a number of evaluations,
    // followed by the ladder state expected afterwards. The two cuts count windows, not frames per
    // second.
    struct Case
    {
        const char *name;
        ZelUint32 cores, score;
        Windows windows;
        ZelUint32 load;
        int evaluations;
        ZelUint32 state, step, fps30Cut, fps15Cut;
    };
    // The second and third rows differ only in the evaluation count. One evaluation at 88 leaves
    // the state normal and step 1, the second makes it high and takes step 2 with all 3 windows
    // cut. Windows already at 30 give step 2 nothing to do, so the ladder goes on to step 3. With
    // 12 such windows the cut is 8 after two evaluations and min(8 + 8, 12) = 12 after three.
    const Case cases[] = {
        {"quad core at 88 is optimal", 4, 12000, Same(3, 640, 360, 60), 88, 3, ZEL_APP_RENDERER_CPU_OPTIMAL, 1, 0, 0},
        {"low score at 88, one evaluation", 4, 9000, Same(3, 640, 360, 60), 88, 1, ZEL_APP_RENDERER_CPU_NORMAL, 1, 0,
         0},
        {"low score at 88, two evaluations", 4, 9000, Same(3, 640, 360, 60), 88, 2, ZEL_APP_RENDERER_CPU_HIGH, 2, 3, 0},
        {"all at 30 takes rung 3 at once", 2, 12000, Same(3, 640, 360, 30), 96, 2, ZEL_APP_RENDERER_CPU_HIGH, 3, 0, 3},
        {"96 grows the 15 cut by 8", 2, 12000, Same(12, 320, 180, 30), 96, 2, ZEL_APP_RENDERER_CPU_HIGH, 3, 0, 8},
        {"capped at the window count", 2, 12000, Same(12, 320, 180, 30), 96, 3, ZEL_APP_RENDERER_CPU_HIGH, 3, 0, 12},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelAppRenderer *r = MakeAttached();
        ASSERT_NE(r, nullptr);
        Machine(c.cores, c.score);
        SetWindows(c.windows);
        ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);
        // The update before any load is applied sends exactly one selected show. This is the
        // baseline that the later cut is seen against.
        ASSERT_EQ(call_.Selected().size(), 1u);
        for (int i = 0; i < c.evaluations; ++i)
            Evaluate(c.load);
        EXPECT_EQ(r->cpu.cpuState, c.state);
        EXPECT_EQ(r->cpu.step, c.step);
        EXPECT_EQ(r->cpu.fps30Cut, c.fps30Cut);
        EXPECT_EQ(r->cpu.fps15Cut, c.fps15Cut);
        // This holds only for the row with two evaluations at 88, where fps30Cut is 3 of 3
        // windows. The other rows expect a fps30Cut of 0, so they skip the check on what was sent.
        if (c.fps30Cut == c.windows.size())
        {
            // The cut reaches the router with the next periodic allocation.
            const auto shown = call_.Selected().back();
            for (const ZelShowParameters &p : shown.parameters)
                EXPECT_EQ(p.framesPerSec, 30u);
        }
        ZelAppRendererDestruct(r);
        made_ = false;
        // The recorded shows and the scripted load have to go with the renderer. A show left over
        // from this row would make the next row's check for exactly one selected show fail.
        call_.Clear();
        load_ = ScriptedLoad();
    }
}

TEST_F(ZelAppRendererPolicyTest, RungsLogUnderTheirOwnFunctionNames)
{
    struct Case
    {
        ZelUint32 cores, score;
        Windows windows;
        ZelUint32 load;
        int lowEvaluations;  // at 5 %, after the two at load
        const char *text, *function;
    };
    // The third row first climbs with two evaluations at 88, then needs four at 5 % before the
    // first window is given back. Three low evaluations would leave the cut at 3 and log nothing,
    // as the undo test further down traces.
    const Case cases[] = {
        {4, 9000, Same(3, 640, 360, 60), 88, 0, "High CPU - Reducing the decode FPS to 30",
         "ZelAppRendererReduceDecodeFpsToThirty"},
        {2, 12000, Same(3, 640, 360, 30), 96, 0, "High CPU - Reducing the decode FPS to 15",
         "ZelAppRendererReduceDecodeFpsToFifteen"},
        {4, 9000, Same(3, 640, 360, 60), 88, 4, "Low CPU - Increasing the decode FPS to 60",
         "ZelAppRendererIncreaseDecodeFpsToSixty"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.function);
        ZelAppRenderer *r = MakeAttached();
        ASSERT_NE(r, nullptr);
        Machine(c.cores, c.score);
        SetWindows(c.windows);
        ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);
        // Listening starts after the first allocation, so only what the evaluations log is
        // searched.
        zeltest::CapturingListener log;
        Evaluate(c.load);
        Evaluate(c.load);
        for (int i = 0; i < c.lowEvaluations; ++i)
            Evaluate(5);
        const auto found = log.Find(ZEL_LOG_LEVEL_INFO, c.text);
        // Exactly one match also shows that the first of the two high evaluations takes no rung.
        // The check must be fatal because the next line reads the first element.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].function, c.function);
        ZelAppRendererDestruct(r);
        made_ = false;
        call_.Clear();
        load_ = ScriptedLoad();
    }
}

TEST_F(ZelAppRendererPolicyTest, StreamRungStopsAtTheUserMaximumAndTheRecordCarriesItsWords)
{
    ZelAppRenderer *r = MakeAttached();
    ASSERT_NE(r, nullptr);
    Machine(2, 12000);
    ZelAppRendererSetMaxParticipants(r, 6);
    // Nothing above 7 frames/s or 240 x 135: rungs 2 to 6 cannot act.
    SetWindows(Same(6, 240, 135, 7));
    // With six windows and a user maximum of 6, the first evaluation at 96 only counts towards the
    // high state. The second cuts one stream and the third another, which leaves 6 - 2 = 4. The
    // fourth leaves the cut at 2 and moves on to step 8, the first encoding rung.
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);
    Evaluate(96);
    Evaluate(96);
    EXPECT_EQ(r->cpu.step, 7u);
    EXPECT_EQ(r->cpu.streams4Cut, 1u);
    Evaluate(96);
    EXPECT_EQ(r->cpu.step, 7u);
    EXPECT_EQ(r->cpu.streams4Cut, 2u);
    Evaluate(96);
    EXPECT_EQ(r->cpu.streams4Cut, 2u);
    EXPECT_EQ(r->cpu.step, 8u);
    EXPECT_EQ(r->cpu.encodeFpsHalved, 1u);

    // The size check guards the index and back() below. The stream cuts are reported as they
    // happen, and the request to halve the encoding frame rate comes last.
    ASSERT_GE(recorder_.actions.size(), 3u);
    EXPECT_EQ(recorder_.actions[0].action, ZEL_APP_RENDERER_CPU_STREAMS_CHANGED);
    EXPECT_EQ(recorder_.actions[0].streams4Cut, 1u);
    const ZelAppRendererCpuActionRecord &ask = recorder_.actions.back();
    // The words follow the record's memory order: the state first, then step 8, the stream cut of
    // 2 as the eighth word, and the requested action last. Adding or moving a field in the record
    // means changing this array as well.
    const ZelUint32 words[13] = {ZEL_APP_RENDERER_CPU_HIGH, 8, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0,
                                 ZEL_APP_RENDERER_CPU_HALVE_ENCODE_FPS};
    static_assert(sizeof(ZelAppRendererCpuActionRecord) == 13 * 4, "thirteen 32-bit words");
    // Comparing raw memory works only because the assertion above fixes the size at 52 bytes,
    // which leaves no room for padding between thirteen 32-bit words.
    EXPECT_EQ(memcmp(&ask, words, sizeof(words)), 0);
    EXPECT_EQ(offsetof(ZelAppRendererCpuActionRecord, streams4Cut), 7 * 4u);
}

TEST_F(ZelAppRendererPolicyTest, WithoutACallbackTheEncodingRungsArePassedBothWays)
{
    ZelAppRenderer *r = MakeAttached();
    ASSERT_NE(r, nullptr);
    // With nobody to carry out an encoding request, those rungs must not count as taken. Otherwise
    // the ladder would later spend low evaluations undoing steps that never happened.
    ZelAppRendererSetCpuActionCallback(r, nullptr);
    Machine(2, 12000);
    SetWindows(Same(2, 240, 135, 7));
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);
    zeltest::CapturingListener log;
    // The windows are already at 7 frames per second and 240 x 135, so only stream cuts can act.
    // Six evaluations are enough to use them up, pass the encoding rungs and reach step 12, and
    // the warning about having nothing left is logged once rather than at each further evaluation.
    for (int i = 0; i < 6; ++i)
        Evaluate(96);
    EXPECT_EQ(r->cpu.streams1Cut, 3u);
    EXPECT_EQ(r->cpu.step, 12u);
    // The three values are unsigned, so a sum of 0 proves that each one is 0.
    EXPECT_EQ(r->cpu.encodeFpsHalved + r->cpu.encodeRes34 + r->cpu.encodeRes12, 0u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "High CPU usage all possible defined actions are completed").size(), 1u);
    // Down: 4 low evaluations to the first undo (from step 12 straight to
    // the stream rung), then one undo every 2.
    std::vector<ZelUint32> cuts;
    for (int i = 0; i < 8; ++i)
    {
        Evaluate(5);
        cuts.push_back(r->cpu.streams1Cut);
    }
    EXPECT_EQ(cuts, (std::vector<ZelUint32>{3, 3, 3, 2, 2, 1, 1, 0}));
    EXPECT_EQ(r->cpu.cpuState, ZEL_APP_RENDERER_CPU_LOW);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Low CPU - Increasing the decode stream to 4. Current = 2 cut = 2").size(),
              1u);
}

TEST_F(ZelAppRendererPolicyTest, UndoingTheLastFrameRateCutReturnsToNormal)
{
    ZelAppRenderer *r = MakeAttached();
    ASSERT_NE(r, nullptr);
    Machine(4, 9000);
    SetWindows(Same(3, 640, 360, 60));
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);
    // The first evaluation only counts and the second cuts all three windows to 30, which gives
    // the undo below three single steps to take.
    Evaluate(88);
    Evaluate(88);
    ASSERT_EQ(r->cpu.fps30Cut, 3u);
    std::vector<ZelUint32> cuts;
    for (int i = 0; i < 10; ++i)
    {
        Evaluate(5);
        cuts.push_back(r->cpu.fps30Cut);
    }
    // The first window comes back at the fourth low evaluation and the others at the sixth and
    // eighth. The last two evaluations find nothing to undo, and the unsigned cut must stay at 0
    // instead of wrapping round.
    EXPECT_EQ(cuts, (std::vector<ZelUint32>{3, 3, 3, 2, 2, 1, 1, 0, 0, 0}));
    EXPECT_EQ(r->cpu.cpuState, ZEL_APP_RENDERER_CPU_NORMAL);
    EXPECT_EQ(r->cpu.step, 1u);
}

TEST_F(ZelAppRendererPolicyTest, HalfResolutionNeverGoesBelowTheSmallestWindow)
{
    ZelAppRenderer *r = MakeAttached();
    ASSERT_NE(r, nullptr);
    SetWindows({{1280, 720, 30}, {320, 180, 30}});
    // Only the step is written, with no load evaluated and no cut counts set. The allocation must
    // derive the smaller size and the 7 frames per second from the step alone.
    r->cpu.step = 7;
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);
    // 1280 x 720 halves to 640 x 360. The small window would halve to 160 x 90, which is below the
    // smallest size, so it gets 240 x 135 instead.
    EXPECT_EQ(r->showParams[0].width, 640u);
    EXPECT_EQ(r->showParams[0].height, 360u);
    EXPECT_EQ(r->showParams[1].width, 240u);
    EXPECT_EQ(r->showParams[1].height, 135u);
    EXPECT_EQ(r->showParams[0].framesPerSec, 7u);
    EXPECT_EQ(call_.Selected().back().parameters[1].width, 240u);
}

// Decode limits and receive bandwidth ----------------------------------------------

TEST_F(ZelAppRendererPolicyTest, DecodeLimitFollowsTheLowestCeiling)
{
    struct Case
    {
        ZelUint32 cpuPixelRate, bandwidthPixelRate;
        ZelInt32 viewable;
        ZelUint32 reason;
    };
    // The reason tells which ceiling decided: 1 for the processor, 2 for the receive bandwidth, 0
    // when neither is low. The first two rows fit the per-stream rate of 3456000 set below:
    // 55296000 is exactly 16 times that, and 5000000 is about 1.4 times, which counts as 2
    // streams.
    const Case cases[] = {
        {55296000, 1000000000, 16, 1},
        {5000000, 1000000000, 2, 1},
        // The bandwidth ceiling decides although the processor's is not below
        // the user's.
        {1000000000, 20000000, 16, 2},
        {1000000000, 1000000000, 764, 0},
    };
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.cpuPixelRate);
        ZelAppRendererReset(r);
        // The ceilings are written after the reset, so that every row starts from the reset state
        // and its first update has a change to report.
        r->cpuPixelRate = c.cpuPixelRate;
        r->bandwidthPixelRate = c.bandwidthPixelRate;
        r->cpuPixelRatePerStream = 3456000;
        recorder_.limits.clear();
        EXPECT_TRUE(ZelAppRendererUpdateDecodeLimits(r, ZEL_FALSE));
        EXPECT_EQ(r->viewableStreams, c.viewable);
        // Reports of kind 1 carry the decode limit. Those of kind 0, used in the test of the user
        // maximum, carry the maximum the user set.
        auto reports = recorder_.Kind(1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].limit, (ZelUint32)c.viewable);
        EXPECT_EQ(reports[0].reason, c.reason);
        // Asked again, nothing moves and nothing is reported.
        EXPECT_FALSE(ZelAppRendererUpdateDecodeLimits(r, ZEL_FALSE));
        EXPECT_EQ(recorder_.Kind(1).size(), 1u);
    }
}

TEST_F(ZelAppRendererPolicyTest, ReceiveBandwidthIsSeededThenAveraged)
{
    struct Case
    {
        std::vector<ZelUint32> measured;
        ZelUint32 average;
    };
    // The first measurement is taken as it is. After that a new value counts for a quarter: (3 *
    // 2000000 + 4000000) / 4 = 2500000. An unknown bandwidth enters as 100000000, so the last row
    // gives (3 * 2000000 + 100000000) / 4 = 26500000. The second row, whose new value is a
    // twentieth of the average, does not follow the quarter rule and lands on 50000000.
    const Case cases[] = {
        {{3000000}, 3000000},
        {{ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN, 5000000}, 50000000},
        {{ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN, 50000000}, 87500000},
        {{2000000, 4000000}, 2500000},
        {{2000000, ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN}, 26500000},
    };
    ZelAppRenderer *r = MakeAttached();
    ASSERT_NE(r, nullptr);
    for (const Case &c : cases)
    {
        ZelAppRendererReset(r);
        ZelAppRendererOnCallStarted(r, 0);
        for (ZelUint32 m : c.measured)
        {
            call_.availableReceive = m;
            // The clock moves 1.001 seconds, just past the one-second measuring interval, so every
            // pass of the loop takes exactly one new value into the average.
            ZelTimeVirtualClockAdvance(1001000000);
            ZelAppRendererCheckResources(r);
        }
        EXPECT_EQ(r->averageReceiveBandwidth, c.average) << c.measured.back();
    }
    // Within the second nothing is measured again.
    const int reads = call_.bandwidthReads;
    ZelAppRendererCheckResources(r);
    EXPECT_EQ(call_.bandwidthReads, reads);
}

TEST_F(ZelAppRendererPolicyTest, SelectedListFollowsTheUserMaximumAndTheSelfView)
{
    ZelAppRenderer *r = MakeAttached();
    ASSERT_NE(r, nullptr);
    r->previewEnabled = 1;  // a self view in preview mode 2
    call_.Clear();
    recorder_.limits.clear();
    ZelAppRendererSetMaxParticipants(r, 2);
    ASSERT_FALSE(call_.Requested().empty());
    // The self view takes one of the two places, so the router is asked for 2 - 1 = 1 participant.
    // The report to the owner still carries the 2 that was set.
    EXPECT_EQ(call_.Requested().back(), 1u);
    EXPECT_EQ(r->selectedCount, 1u);
    auto reports = recorder_.Kind(0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].limit, 2u);

    call_.Clear();
    recorder_.limits.clear();
    zeltest::CapturingListener log;
    // Setting the same maximum again must have no effect at all: no request, no report and not a
    // single log record at any level.
    ZelAppRendererSetMaxParticipants(r, 2);
    EXPECT_TRUE(call_.Requested().empty());
    EXPECT_TRUE(recorder_.limits.empty());
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(ZelAppRendererPolicyTest, SettersLogTheirTextsAsTheyStand)
{
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    zeltest::CapturingListener log;
    ZelAppRendererSetDockedThumbNail(r, ZEL_TRUE);
    ZelAppRendererAllowLetterBoxScaling_(r, ZEL_FALSE);
    ZelAppRendererSetTemporalSpatialPreference(r, 1);
    ZelAppRendererSetMinimumRemoteSourceBw(r, 64000);
    // Both the level and the wording are matched, including the spelling, and the letter box text
    // is a debug record while the others are informational. A change to these messages in the
    // renderer has to be made here too.
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Docked thump nail is set to 1").size(), 1u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Letter box scalling is not allowed").size(), 1u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Configured for temporal preferred scalling").size(), 1u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Minimum Show BW set to 64000 bps").size(), 1u);
    EXPECT_EQ(r->minSourceBandwidth, 64000u);
}

// Window allocation and show requests ----------------------------------------------

TEST_F(ZelAppRendererPolicyTest, PixelRateIsSharedByWindowClass)
{
    ZelAppRenderer *r = MakeAttached(55296000);
    ASSERT_NE(r, nullptr);
    SetWindows({{320, 180, 30}, {640, 360, 30}, {1280, 720, 30}});
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);
    // The small window takes one share and the two larger ones four each, nine in all, with no
    // extra for the largest. A share is 55296000 / 9 = 6144000 plus 1, so it comes to 6144001, and
    // four shares are 24576004.
    EXPECT_EQ(r->showParams[0].pixelRate, 6144001u);
    EXPECT_EQ(r->showParams[1].pixelRate, 24576004u);
    EXPECT_EQ(r->showParams[2].pixelRate, 24576004u);
    const auto shown = call_.Selected();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].count, 3u);
    EXPECT_EQ(shown[0].parameters[2].pixelRate, 24576004u);
    // The preference falls by one per window from 31, so the third window has 29.
    EXPECT_EQ(shown[0].parameters[2].preference, 29u);
    EXPECT_EQ(shown[0].parameters[2].flags, 0x1Fu);
}

TEST_F(ZelAppRendererPolicyTest, BandwidthIsSharedByPixelRateAboveTheFloor)
{
    struct Case
    {
        ZelUint32 audio, each;
    };
    // Audio is taken off the total before the windows share it. (2000000 - 64000) / 2 leaves
    // 968000 for each. In the second case (2000000 - 1990000) / 2 would be only 5000, so both
    // windows are raised to the floor of 50000, even though together they then exceed what is
    // left.
    for (const Case &c : {Case{64000, 968000}, Case{1990000, 50000}})
    {
        ZelAppRenderer *r = MakeAttached();
        ASSERT_NE(r, nullptr);
        ZelAppRendererSetMaxDecodeRate(r, 20000000);  // 2,000,000 bit/s
        r->audioReceiveBandwidth = c.audio;
        SetWindows(Same(2, 640, 360, 30));
        ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);
        EXPECT_EQ(r->showParams[0].bandwidth, c.each) << c.audio;
        EXPECT_EQ(r->showParams[1].bandwidth, c.each);
        ZelAppRendererDestruct(r);
        made_ = false;
    }
}

TEST_F(ZelAppRendererPolicyTest, PeriodicShowsAreSentOnlyForRealChanges)
{
    ZelAppRenderer *r = MakeAttached();
    ASSERT_NE(r, nullptr);
    SetWindows(Same(2, 640, 360, 30));
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);
    ASSERT_EQ(call_.Selected().size(), 1u);

    struct Step
    {
        ZelUint32 fps;
        ZelUint32 averageDrop;  // bit/s below the average at the last show
        size_t shows;
        ZelUint32 sentFps;
    };
    // The steps build on each other and their order matters. The third sends nothing, so the
    // fourth still measures its 60000 from the show sent in the second step and not from the third
    // step's average.
    const Step steps[] = {
        {28, 0, 1, 30},      // 6 %: kept
        {25, 0, 2, 25},      // 18 %: sent
        {25, 40000, 2, 25},  // the average moved less than 50,000
        {25, 60000, 3, 25},  // moved by 60,000: every window again
    };
    for (const Step &s : steps)
    {
        SetWindows(Same(2, 640, 360, s.fps));
        // The average is derived anew from the value stored at the last show, which makes the
        // difference exact whatever the renderer measured before.
        r->averageReceiveBandwidth = r->bandwidthAtLastShow - s.averageDrop;
        ZelAppRendererAllocate(r, ZEL_TRUE);
        const auto shown = call_.Selected();
        ASSERT_EQ(shown.size(), s.shows) << s.fps << " " << s.averageDrop;
        // When nothing was sent, back() is still the earlier show. That is why the first step
        // expects 30 although the windows now ask for 28.
        EXPECT_EQ(shown.back().parameters[1].framesPerSec, s.sentFps);
        EXPECT_EQ(shown.back().count, 2u);
    }
}

TEST_F(ZelAppRendererPolicyTest, SafeModeHalvesTheWindowsAsked)
{
    ZelAppRenderer *r = MakeAttached();
    ASSERT_NE(r, nullptr);
    SetWindows({{640, 360, 30}});
    // No update is called here. Switching safe mode on has to reallocate and send the new request
    // by itself.
    ZelAppRendererEnableSafeMode_(r, ZEL_TRUE);
    EXPECT_EQ(r->showParams[0].width, 320u);
    EXPECT_EQ(r->showParams[0].height, 180u);
    EXPECT_EQ(call_.Selected().back().parameters[0].width, 320u);
}

// Window sizes and the invalid-parameter rule.
TEST_F(ZelAppRendererPolicyTest, ZeroSizesAreReplacedAndZeroValuesBlockTheRequest)
{
    ZelAppRenderer *r = MakeAttached();
    ASSERT_NE(r, nullptr);
    zeltest::CapturingListener log;
    SetWindows({{0, 0, 30}});
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "Invalid window size at index = 0, H = 0, W = 0").size(), 1u);
    // A missing size is repaired with the smallest window, logged, and still requested. A zero
    // frame rate below gets no such repair and holds back the whole request, so the count of shows
    // stays at 1.
    EXPECT_EQ(r->showParams[0].width, 240u);
    EXPECT_EQ(call_.Selected().size(), 1u);
    // A zero frame rate makes the parameters invalid: nothing is sent.
    SetWindows({{640, 360, 0}});
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);
    EXPECT_EQ(call_.Selected().size(), 1u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "Invalid show param found. Show will not be sent to router.").size(), 1u);
}

// Owns one participant handle for the length of a test. Build it in place and do not copy it,
// because a copy would pass the same handle to two destructors.
struct Person
{
    ZelRemoteParticipant handle{};
    explicit Person(const char *uri)
    {
        ZelString n;
        ZelUri u;
        ZelStringConstructCStr(&n, "P", ZelAllocatorGetDefault());
        ZelUriConstructCStr(&u, uri, ZelAllocatorGetDefault());
        // The name and URI are needed for the creation call only and are released right after it,
        // leaving the handle as the one thing the destructor has to give back.
        ZelRemoteParticipantCreate(&handle, &n, &u, nullptr, nullptr, nullptr, ZelAllocatorGetDefault());
        ZelUriDestruct(&u);
        ZelStringDestruct(&n);
    }
    ~Person() { ZelRemoteParticipantDestruct(&handle); }
};

TEST_F(ZelAppRendererPolicyTest, HiddenRendererAsksForItsDynamicWatchOnly)
{
    ZelAppRenderer *r = MakeAttached();
    ASSERT_NE(r, nullptr);
    // The numbers differ on purpose: nine slots, five selected participants and four watched
    // windows. A result of 4 can therefore only come from the watch.
    SetWindows(Same(9, 320, 180, 30));  // the scene's nine slots
    r->visible = 0;
    Person people[5] = {Person("scxp:a@x"), Person("scxp:b@x"), Person("scxp:c@x"), Person("scxp:d@x"),
                        Person("scxp:e@x")};
    // The participants belong to the list lock and the watch to the scene lock. The two are taken
    // one after the other and are not nested.
    ZelMutexLock(&r->listLock);
    for (int i = 0; i < 5; ++i)
        ZelRemoteParticipantConstructCopy(&r->selectedParticipants[i], &people[i].handle);
    r->selectedParticipantCount = 5;
    ZelMutexUnlock(&r->listLock);
    ZelMutexLock(&r->sceneLock);
    for (int j = 0; j < 4; ++j)
    {
        r->dynamicWatch[j].width = 1280;
        r->dynamicWatch[j].height = 720;
        r->dynamicWatch[j].framesPerSec = 15;
    }
    r->numShowParamsWatch = 4;
    ZelMutexUnlock(&r->sceneLock);
    ZelUint32 a = 0, d = 0, total = 0;
    ZelAppRendererCountWindows(r, &a, &d, &total);
    EXPECT_EQ(d, 4u);
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);
    const auto shown = call_.Selected();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].count, 4u);
    // The size and rate are those of the watch, 1280 x 720 at 15, and not the 320 x 180 at 30 of
    // the scene's slots.
    EXPECT_EQ(shown[0].parameters[3].width, 1280u);
    EXPECT_EQ(shown[0].parameters[3].framesPerSec, 15u);
}

TEST_F(ZelAppRendererPolicyTest, SelectedShowCarriesTheDynamicWindowsBehindAStaticOne)
{
    ZelAppRenderer *r = MakeAttached();
    ASSERT_NE(r, nullptr);
    Person owner("scxp:s@x");
    ZelSource d;
    ZelSourceConstruct(&d, 0, 7, ZelAllocatorGetDefault());
    ZelRemoteSource source{};
    ASSERT_NE(ZelRemoteSourceCreate(&source, &d, &owner.handle, ZelAllocatorGetDefault()), nullptr);
    ZelSourceDestruct(&d);
    ZelAppVideoSourceData data = {};
    ASSERT_NE(ZelMutexConstruct(&data.lock), nullptr);
    // A static source is sized from its own record and not from the list given to SetWindows,
    // which describes the dynamic windows only.
    data.sceneWidth = 1280;
    data.sceneHeight = 720;
    ZelRemoteSourceSetAppData(&source, &data);
    ZelMutexLock(&r->listLock);
    ZelVector_ZelRemoteSourcePushBack(&r->sourceLists->layoutSources, &source);
    // The count is set by hand to match the one entry pushed, since this test runs only the
    // resource update and not the layout update that would fill both.
    r->sourceLists->staticVideoCount = 1;
    ZelMutexUnlock(&r->listLock);
    SetWindows({{640, 360, 30}, {320, 180, 30}});
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);

    ASSERT_EQ(call_.sourceShows.size(), 1u);
    EXPECT_EQ(call_.sourceShows[0].source, source.impl);
    EXPECT_EQ(call_.sourceShows[0].parameters.width, 1280u);
    const auto shown = call_.Selected();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].count, 2u);
    EXPECT_EQ(shown[0].parameters[0].width, 640u);
    // The static source comes first with the top preference of 31, so the first dynamic window
    // starts at 30.
    EXPECT_EQ(shown[0].parameters[0].preference, 30u);
    EXPECT_EQ(shown[0].parameters[1].width, 320u);

    // The renderer has to let go of the source first, because the record and its lock live on this
    // stack frame. The record is then detached before the source goes, and the lock is destroyed
    // last.
    ZelAppRendererReset(r);
    ZelRemoteSourceSetAppData(&source, nullptr);
    ZelRemoteSourceDestruct(&source);
    ZelMutexDestruct(&data.lock);
}

}  // namespace

namespace {

TEST_F(ZelAppRendererPolicyTest, SceneSlotRequestsSizeTheDynamicWindows)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(call_.Attach(r));
    ASSERT_TRUE(r->visible);
    ZelTilesRequestQueue *q = &r->tilesScene.requests;
    // Each request names a slot, whether it is on, and the size and rate wanted. Slot 20 lies
    // beyond the scene's nine slots and is not counted, so two of the three requests remain.
    const ZelTilesSlotRequest first[] = {{0, 1, 1, 640, 360, 30}, {1, 1, 1, 320, 180, 15}, {20, 1, 1, 64, 36, 5}};
    q->callback(q->scene, nullptr, 0, first, 3, q->owner);
    EXPECT_EQ(r->sceneSlotCount, 2u);
    auto shown = call_.Selected();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].count, 2u);
    EXPECT_EQ(shown[0].parameters[1].width, 320u);
    EXPECT_EQ(shown[0].parameters[1].framesPerSec, 15u);

    const ZelTilesSlotRequest off[] = {{1, 0, 0, 0, 0, 0}};
    // Switching slot 1 off leaves only slot 0, and the change alone is enough to send a new show
    // with one window.
    q->callback(q->scene, nullptr, 0, off, 1, q->owner);
    EXPECT_EQ(r->sceneSlotCount, 1u);
    shown = call_.Selected();
    EXPECT_EQ(shown.back().count, 1u);
}

TEST_F(ZelAppRendererPolicyTest, LayoutTakesStaticVideoThenSharesAndOnlyWatchedOnesWhileHidden)
{
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    Person owner("scxp:o@x");
    ZelAppVideoSourceData watched = {}, plain = {}, share = {};
    ZelRemoteSource sources[3] = {};
    // The order here decides which source is which: sources[0] is the plain video, sources[1] the
    // watched one and sources[2], of kind 2, the share.
    ZelAppVideoSourceData *data[3] = {&plain, &watched, &share};
    for (ZelUint32 i = 0; i < 3; ++i)
    {
        ZelSource d;
        ZelSourceConstruct(&d, i == 2 ? 2 : 0, 10 + i, ZelAllocatorGetDefault());
        ASSERT_NE(ZelRemoteSourceCreate(&sources[i], &d, &owner.handle, ZelAllocatorGetDefault()), nullptr);
        ZelSourceDestruct(&d);
        ZelRemoteSourceSetAppData(&sources[i], data[i]);
    }
    watched.staticWatch = 1;
    ZelMutexLock(&r->listLock);
    ZelVector_ZelRemoteSourcePushBack(&r->sourceLists->staticSources, &sources[0]);
    ZelVector_ZelRemoteSourcePushBack(&r->sourceLists->staticSources, &sources[1]);
    ZelVector_ZelRemoteSourcePushBack(&r->sourceLists->staticShares, &sources[2]);
    ZelMutexUnlock(&r->listLock);

    zeltest::CapturingListener log;
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_LAYOUT);
    EXPECT_EQ(r->sourceLists->staticVideoCount, 1);
    // While the renderer is hidden, only the source with staticWatch set stays in the layout. The
    // plain video and the share remain in their own lists and return once the renderer is visible.
    ASSERT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->layoutSources), 1u);
    EXPECT_EQ(ZelVector_ZelRemoteSourceAt(&r->sourceLists->layoutSources, 0)->impl, sources[1].impl);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Layout to contain 1 static videos and 0 shares").size(), 1u);

    r->visible = 1;
    r->previewEnabled = 1;
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_LAYOUT);
    EXPECT_EQ(r->sourceLists->staticVideoCount, 2);
    ASSERT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->layoutSources), 3u);
    EXPECT_EQ(ZelVector_ZelRemoteSourceAt(&r->sourceLists->layoutSources, 2)->impl, sources[2].impl);
    EXPECT_EQ(r->layoutSourceCount, 3u);
    // The three laid-out sources and the self view make four windows. The self view counts here
    // without being one of the layout sources.
    EXPECT_EQ(r->windowCount, 4u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Layout to contain 2 static videos and 1 shares").size(), 1u);

    ZelAppRendererReset(r);
    for (ZelRemoteSource &s : sources)
    {
        ZelRemoteSourceSetAppData(&s, nullptr);
        ZelRemoteSourceDestruct(&s);
    }
}

}  // namespace

namespace {

// A tile of a video source as the scene hands it over with its requests.
struct SourceTile
{
    Person owner{"scxp:t@x"};
    ZelAppVideoSourceData data = {};
    ZelTilesStream tile = {};
    // Ties the pieces into a loop: the tile points to the record, the record holds the source, and
    // the source's app data points back to the record. The object must therefore stay at one
    // address. Failures use EXPECT because the fatal ASSERT forms cannot be used in a constructor.
    SourceTile(ZelUint32 type)
    {
        ZelSource d;
        ZelSourceConstruct(&d, type, 5, ZelAllocatorGetDefault());
        EXPECT_NE(ZelRemoteSourceCreate(&data.source, &d, &owner.handle, ZelAllocatorGetDefault()), nullptr);
        ZelSourceDestruct(&d);
        EXPECT_NE(ZelMutexConstruct(&data.lock), nullptr);
        ZelRemoteSourceSetAppData(&data.source, &data);
        data.mode = 1;
        tile.remote = 1;
        tile.ownerData = &data;
    }
    ~SourceTile()
    {
        // The source is detached from the record before either goes, so nothing can reach the
        // record through the source while it is being destroyed. The owner, declared first,
        // outlives both.
        ZelRemoteSourceSetAppData(&data.source, nullptr);
        ZelRemoteSourceDestruct(&data.source);
        ZelMutexDestruct(&data.lock);
    }
};

TEST_F(ZelAppRendererPolicyTest, SceneStreamRequestsMakeSourcesStaticOrPassThem)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(call_.Attach(r));
    ZelTilesRequestQueue *q = &r->tilesScene.requests;
    SourceTile video(0);
    zeltest::CapturingListener log;

    // A token request goes straight to the source and leaves it dynamic.
    const ZelTilesStreamRequest token = {&video.tile, ZEL_TILES_REQUEST_SIZE, 1, 1, 1, 1};
    // A request for 1 x 1 at 1 frame per second counts as a token and is passed on with flags 0x6,
    // without touching the static list.
    q->callback(q->scene, &token, 1, nullptr, 0, q->owner);
    ASSERT_EQ(call_.sourceShows.size(), 1u);
    EXPECT_EQ(call_.sourceShows[0].parameters.flags, 0x6u);
    EXPECT_EQ(call_.sourceShows[0].parameters.width, 1u);
    EXPECT_FALSE(video.data.isStatic);
    EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticSources), 0u);

    // A sized request makes it static; the layout and the allocation show it.
    const ZelTilesStreamRequest sized = {&video.tile, ZEL_TILES_REQUEST_SIZE, 1, 640, 360, 30};
    q->callback(q->scene, &sized, 1, nullptr, 0, q->owner);
    EXPECT_TRUE(video.data.isStatic);
    EXPECT_EQ(video.data.requestState, 1u);
    EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticSources), 1u);
    EXPECT_EQ(r->sourceLists->staticVideoCount, 1);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Added static view of video source").size(), 1u);
    ASSERT_EQ(call_.sourceShows.size(), 2u);
    EXPECT_EQ(call_.sourceShows[1].parameters.width, 640u);
    // The only static source gets the top preference, 31.
    EXPECT_EQ(call_.sourceShows[1].parameters.preference, 31u);

    // Left to the slots with a selection tile: back to the router.
    video.data.dynamicStream = &video.tile;
    const ZelTilesStreamRequest slot = {&video.tile, ZEL_TILES_REQUEST_SLOT, 0, 0, 0, 0};
    q->callback(q->scene, &slot, 1, nullptr, 0, q->owner);
    EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticSources), 0u);
    EXPECT_EQ(call_.sourceAutos.size(), 1u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Removed static view of video source").size(), 1u);

    // Stopped without a size: hidden; a sized request without a size: warned.
    const ZelTilesStreamRequest stop = {&video.tile, ZEL_TILES_REQUEST_STOP, 0, 0, 0, 0};
    q->callback(q->scene, &stop, 1, nullptr, 0, q->owner);
    EXPECT_EQ(video.data.sceneWidth, 0u);
    EXPECT_EQ(call_.sourceHides.size(), 1u);
    const ZelTilesStreamRequest empty = {&video.tile, ZEL_TILES_REQUEST_SIZE, 0, 0, 0, 0};
    q->callback(q->scene, &empty, 1, nullptr, 0, q->owner);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "Show P with no parameters!").size(), 1u);

    // The self view's tile is not remote: ignored.
    video.tile.remote = 0;
    // This is the same request that made the source static earlier, so the empty list shows that
    // the remote flag alone decides.
    q->callback(q->scene, &sized, 1, nullptr, 0, q->owner);
    EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticSources), 0u);
    // The renderer must drop what it holds of the source while the record is still alive, since
    // the tile is destroyed when the test body ends.
    ZelAppRendererReset(r);
}

}  // namespace

namespace {

TEST_F(ZelAppRendererPolicyTest, StaticWatchKeepsASourceInTheLayoutUntilItEnds)
{
    ZelAppRenderer *r = MakeAttached();
    ASSERT_NE(r, nullptr);
    SourceTile video(0);
    zeltest::CapturingListener log;
    // The arguments after the source are the size, the frame rate, the minimum interval between
    // delivered frames in milliseconds, and the cookie handed back with each frame.
    ASSERT_TRUE(ZelAppRendererStartSourceWatch_(r, &video.data.source, 320, 180, 15, 500, 77));
    EXPECT_TRUE(video.data.staticWatch);
    EXPECT_EQ(video.data.watchCookie, 77u);
    // Hidden, the watched source still makes the layout and is shown static.
    EXPECT_FALSE(r->visible);
    EXPECT_EQ(r->sourceLists->staticVideoCount, 1);
    // Starting the watch first sends a token request with flags 0x6. The request with the watched
    // size and rate follows from the allocation once the source is in the layout.
    ASSERT_GE(call_.sourceShows.size(), 2u);
    EXPECT_EQ(call_.sourceShows[0].parameters.flags, 0x6u);
    EXPECT_EQ(call_.sourceShows[1].parameters.width, 320u);
    EXPECT_EQ(call_.sourceShows[1].parameters.framesPerSec, 15u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Start source watch using static watch for ").size(), 1u);

    // Stopping undoes every part of the start: the watch flag, the place in the layout and the
    // static list. The source then goes back to the router, which is the single entry in
    // sourceAutos.
    ASSERT_TRUE(ZelAppRendererStopSourceWatch_(r, &video.data.source));
    EXPECT_FALSE(video.data.staticWatch);
    EXPECT_EQ(r->sourceLists->staticVideoCount, 0);
    EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticSources), 0u);
    EXPECT_EQ(call_.sourceAutos.size(), 1u);

    // A source without the renderer's record cannot be watched.
    ZelRemoteSourceSetAppData(&video.data.source, nullptr);
    EXPECT_FALSE(ZelAppRendererStartSourceWatch_(r, &video.data.source, 320, 180, 15, 500, 77));
    ZelRemoteSourceSetAppData(&video.data.source, &video.data);
}

TEST_F(ZelAppRendererPolicyTest, DynamicWatchBecomesTheUserMaximum)
{
    ZelAppRenderer *r = MakeAttached();
    ASSERT_NE(r, nullptr);
    ZelShowParameters watch[3] = {};
    for (ZelShowParameters &p : watch)
    {
        p.width = 640;
        p.height = 360;
        p.framesPerSec = 30;
    }
    ZelAppRendererSetDynamicWatch_(r, watch, 3);
    EXPECT_EQ(r->numShowParamsWatch, 3u);
    // The number of watched windows replaces the user maximum, and the router is asked for as many
    // participants. Clearing the watch resets its own count; the maximum after that is not checked
    // here.
    EXPECT_EQ(r->userMaxParticipants, 3u);
    EXPECT_EQ(call_.Requested().back(), 3u);
    ZelAppRendererSetDynamicWatch_(r, nullptr, 0);
    EXPECT_EQ(r->numShowParamsWatch, 0u);
}

}  // namespace

namespace {

TEST_F(ZelAppRendererPolicyTest, WatchedFramesAreDeliveredAtTheMinimumInterval)
{
    ZelAppRenderer *r = MakeAttached();
    ASSERT_NE(r, nullptr);
    SourceTile video(0);
    // The callback is a lambda without captures so that it can serve as a plain function pointer,
    // so the list it fills has to be static. It is cleared because a static keeps its contents
    // when the test is repeated.
    static std::vector<ZelUint32> cookies;
    cookies.clear();
    ZelAppRendererSetWatchedFrameCallback(
        r, [](ZelAppRenderer *, ZelInt32 kind, const ZelRemoteSource *, const ZelVideoFrame *, ZelUint32 cookie,
              void *) {
            EXPECT_EQ(kind, 0);
            cookies.push_back(cookie);
        });
    ASSERT_TRUE(ZelAppRendererStartSourceWatch_(r, &video.data.source, 320, 180, 30, 500, 77));
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault()), nullptr);
    frame.sample.mediaType = ZEL_MEDIA_TYPE_VIDEO;
    frame.width = 320;
    frame.height = 180;
    // Attaching the renderer fills this slot. The test feeds frames through it just as the call
    // would.
    ASSERT_NE(call_.participant.callbacks.frameReady, nullptr);
    // One second of 30 frames/s.
    for (int i = 0; i < 30; ++i)
    {
        call_.participant.callbacks.frameReady(&call_.participant, &video.data.source, &frame.sample, nullptr);
        ZelTimeVirtualClockAdvance(33333333);
    }
    // The first frame is delivered at once and the next about half a second later. A third would
    // be due at about one second, but the last frame comes at 29 * 33.3 = 967 ms. The interval of
    // 500 ms decides here, not the 30 frames per second that were asked for.
    EXPECT_EQ(cookies, (std::vector<ZelUint32>{77, 77}));
    // Stopped, nothing more is delivered.
    ZelAppRendererSetStopped(r);
    // A full second passes, so the minimum interval cannot be what holds this frame back. Only the
    // stop can.
    ZelTimeVirtualClockAdvance(1000000000);
    call_.participant.callbacks.frameReady(&call_.participant, &video.data.source, &frame.sample, nullptr);
    EXPECT_EQ(cookies.size(), 2u);
    ZelVideoFrameDestruct(&frame);
}

}  // namespace
