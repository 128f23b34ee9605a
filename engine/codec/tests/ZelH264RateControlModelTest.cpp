/*
 * Drives the H.264 rate-control model directly, with no encoder around it. A test builds an
 * RcDriver, writes the wanted state into its rc, layer and gd members and hands them to the model
 * functions, then compares the QP, buffer or targets they leave behind. Table rows build a new
 * driver, so nothing carries over from one row to the next. Fields written after Warm replace what
 * the warm-up left, which is why that order matters. The later tests follow the frame QP down to
 * the macroblocks, and the last one folds a long run into one hash.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelH264MotionSearch.h"
#include "ZelH264RateControlModel.h"
#include "ZelH264RcTestDriver.h"

namespace {

using zeltest::RcDriver;

// A warmed-up single-slot layer at QP 30: 300 kbit/s at 15 frames/s gives a
// 20000-bit target, H = 15000.
struct SteadyCase
{
    const char *name;
    ZelInt64 previousBits;  // against the 20000-bit target
    ZelInt64 activity;      // against 400
    // Compared with H: the two rows one bit beyond +H and -H show that the extra steps start
    // strictly outside the limits.
    ZelInt64 buffer;
    // Selects the cap on X, 3 when set and 5 otherwise.
    bool highestLevel;
    ZelUint32 expected;
};

// The rows fit 3 QP steps for each doubling of bits over target and 6 for each doubling of
// activity, rounded up. Buffer at +H leaves a target of 20000 - 12000 = 8000, so 20000 bits are
// 2.5 times over: 30 + 3 log2(2.5) = 33.97, hence 34. One bit more in the buffer adds the three
// extra steps and gives 37.
TEST(ZelH264RateControlModelTest, FrameQpFollowsBitsActivityAndBuffer)
{
    const ZelInt64 h = 15000;
    const SteadyCase cases[] = {
        {"on target, same activity", 20000, 400, 0, false, 30},
        {"half the target", 40000, 400, 0, false, 33},
        {"double activity", 20000, 800, 0, false, 36},
        {"a hundredth of the target, X at most 5", 2000000, 400, 0, false, 37},
        {"a hundredth at the highest level, X at most 3", 2000000, 400, 0, true, 35},
        {"three times the activity stops at +10", 40000, 1200, 0, false, 40},
        {"far under target stops at -5", 100, 400, 0, false, 25},
        // The buffer moves the target by up to 0.6 T (12000 bits here);
        // beyond +H three more, beyond -H one less.
        {"buffer at +H", 20000, 400, h, false, 34},
        {"buffer above +H", 20000, 400, h + 1, false, 37},
        {"buffer at -H", 20000, 400, -h, false, 28},
        {"buffer below -H", 20000, 400, -h - 1, false, 27},
    };
    for (const SteadyCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        RcDriver d(1, 300);
        d.Warm(30, 400);
        d.rc.previousBits[0] = c.previousBits;
        d.rc.buffer = c.buffer;
        // Level 0 lowers the cap for this slot-0 frame: 2000000 bits give 30 + 3 log2(3) = 34.75,
        // so 35, where the cap of 5 gives 36.97, so 37.
        d.gd.highestTemporalLevel = c.highestLevel ? 0 : 2;
        d.SetActivity(c.activity);
        ASSERT_EQ(ZelRCGetFrameQP(&d.rc, &d.layer, &d.gd, 0, 0), 0u);
        EXPECT_EQ(d.rc.frameQp, c.expected);
    }
}

// Traced with the reference at 30: 30.4 becomes 31 and carries 0.6; 30.4 - 0.6 = 29.8 becomes 30
// and carries 0.2; 30.2 becomes 31 and carries 0.8; 29.6 becomes 30.
TEST(ZelH264RateControlModelTest, RoundingCarriesToTheSlotsNextFrame)
{
    // Previous bits 1.0968 times the target put the model 0.4 above the
    // reference QP: rounded up, the carried excess brings every other
    // frame back down, so the mean stays near the model.
    RcDriver d(1, 300);
    d.Warm(30, 400);
    std::vector<ZelUint32> qps;
    for (int i = 0; i < 4; i++)
    {
        // Written again before each call, so the carried rounding is what makes the results differ
        // from one another.
        d.rc.previousBits[0] = 21936;
        ASSERT_EQ(ZelRCGetFrameQP(&d.rc, &d.layer, &d.gd, 0, 0), 0u);
        qps.push_back(d.rc.frameQp);
    }
    EXPECT_EQ(qps, (std::vector<ZelUint32>{31, 30, 31, 30}));
}

TEST(ZelH264RateControlModelTest, FailuresAndRefusals)
{
    zeltest::OsScope os;
    ASSERT_TRUE(os.ok());
    // Must exist before the starved call below, whose warning it has to catch.
    zeltest::CapturingListener log;

    RcDriver badMode(1, 300);
    badMode.rc.temporalMode = 5;
    // A known value, to show that a refused call leaves the last frame QP in place.
    badMode.rc.frameQp = 29;
    EXPECT_EQ(ZelRCGetFrameQP(&badMode.rc, &badMode.layer, &badMode.gd, 0, 0), ZEL_RC_ERROR_TEMPORAL_MODE);
    EXPECT_EQ(badMode.rc.frameQp, 29u);

    RcDriver badMethod(1, 300);
    badMethod.rc.method = 4;
    EXPECT_EQ(ZelRcUpdateAfterFrame(&badMethod.rc, &badMethod.layer, &badMethod.gd, 0, 0, 1000, 800, 0),
              ZEL_RC_ERROR_METHOD);

    // 0 kbit/s stands for 100 bit/s, less than one bit per frame at 200 frames/s.
    RcDriver starved(1, 0);
    starved.Warm(30, 400);
    // 100 bit/s over 200 frames/s is half a bit, which is 0 in integers. The target must still
    // come out as 1, and the warning appears once.
    starved.rc.frameRate = 200;
    ASSERT_EQ(ZelRCGetFrameQP(&starved.rc, &starved.layer, &starved.gd, 0, 0), 0u);
    EXPECT_EQ(starved.rc.currentTarget, 1);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "rc->currentTargetB == 0").size(), 1u);

    // Ratios are fractions of 0x100000, so 0xCCCCC is 0.8 and 0x99999 is 0.6. 80 percent is the
    // last value accepted; after 81 the call returns 1 and the field holds 0.6.
    const struct
    {
        ZelUint32 percent, result;
        ZelInt64 stored;
    } atba[] = {{81, 1, 0x99999}, {80, 0, 0xCCCCC}, {0, 0, 0}};
    for (const auto &c : atba)
    {
        RcDriver d(1, 300);
        EXPECT_EQ(ZelRcSetAtbaMaxRatio(&d.rc, c.percent), c.result) << c.percent;
        EXPECT_EQ(d.rc.atbaMaxSlot0Ratio, c.stored) << c.percent;
    }
}

TEST(ZelH264RateControlModelTest, NoCreditBuildsUpAtTheQpFloor)
{
    RcDriver d(1, 300);
    // The floor equals the warmed-up reference, so the QP cannot go lower to spend the unused
    // bits.
    d.rc.minQp = 30;
    d.Warm(30, 400);
    for (int frame = 0; frame < 40; frame++)
    {
        // 1000 bits against a 20000-bit target would save about 19000 bits a frame. If that were
        // kept as credit, a later busy stretch could overspend by the whole sum, so the buffer may
        // not go below 0 here.
        d.Code(frame & 3, false, 400, 1000);  // far under the target
        EXPECT_EQ(d.rc.referenceQp[0], 30u);
        EXPECT_GE(d.rc.buffer, 0) << frame;
    }
    // An IDR frame leaves the references and takes the credit.
    d.Code(0, true, 400, 1000);
    EXPECT_LT(d.rc.buffer, 0);
}

// With an initial QP of 26, the first frame takes 26 when the rate exceeds the nominal one and 26
// + 4 when it does not. An IDR frame adds 2 or 4 to the reference by the same comparison: 30 gives
// 32 or 34, 20 + 2 = 22 is raised to 26, and 50 + 4 = 54 is cut to 51.
TEST(ZelH264RateControlModelTest, FirstAndIdrFramesUseTheirOwnRules)
{
    const struct
    {
        const char *name;
        ZelUint32 nominalKbps;
        bool counted, idr;
        ZelUint32 referenceQp, expected;
    } cases[] = {
        {"first frame above the nominal rate", 200, false, false, 30, 26},
        {"first frame at the nominal rate", 300, false, false, 30, 30},
        {"IDR above the nominal rate", 200, true, true, 30, 32},
        {"IDR at the nominal rate", 300, true, true, 30, 34},
        {"IDR never below 26", 200, true, true, 20, 26},
        {"IDR capped at 51", 300, true, true, 50, 51},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        RcDriver d(1, 300);
        d.rc.initialQp = 26;
        d.rc.nominalKbps = c.nominalKbps;
        // Without the warm-up the driver has no coded frame behind it, which is what makes the
        // frame a first one.
        if (c.counted)
            d.Warm(c.referenceQp, 400);
        d.layer.nalHeader.idrFlag = c.idr;
        ASSERT_EQ(ZelRCGetFrameQP(&d.rc, &d.layer, &d.gd, 0, 0), 0u);
        EXPECT_EQ(d.rc.frameQp, c.expected);
    }
}

// Case 4 divides four frames into one of slot 0 at 0.6, one of slot 2 at 0.2 and two of slot 3 at
// 0.1, which adds up to 1. In limit mode two slot-3 frames of 144 bits come off first: 80000 - 288
// = 79712. Layer index 0 of the two layers keeps the ordinary split even then.
TEST(ZelH264RateControlModelTest, SlotTargetsSplitTheGroup)
{
    // 300 kbit/s at 15 frames/s: one frame 20000 bits, a four-frame group 80000.
    const struct
    {
        ZelUint32 rateCase;
        ZelUint8 limitMode;
        ZelUint32 index;
        ZelInt64 group, target[4];
    } cases[] = {
        {1, 0, 0, 20000, {20000, 0, 0, 0}},
        {2, 0, 0, 40000, {28000, 28000, 12000, 0}},
        {3, 0, 0, 80000, {48000, 16000, 8000, 8000}},
        {4, 0, 0, 80000, {48000, 48000, 16000, 8000}},
        // Top layer in limit mode: 144 bits for slot 3, the rest shared.
        {4, 1, 1, 79712, {57306, 47827, 22262, 144}},
        {4, 1, 0, 80000, {48000, 48000, 16000, 8000}},
    };
    for (const auto &c : cases)
    {
        // The trace number reads as digits: 411 is rate case 4, limit mode 1, layer index 1.
        SCOPED_TRACE(c.rateCase * 100 + c.limitMode * 10 + c.index);
        RcDriver d(2, 300);
        d.rc.layerCount = 2;
        d.rc.ratio[0] = d.rc.ratio[1] = 0x99999;
        d.rc.ratio[2] = 0x33333;
        d.rc.ratio[3] = 0x19999;
        d.gd.rateCase = c.rateCase;
        ZelRcSetLimitMode(&d.rc, c.limitMode);
        // Slots a rate case does not use are expected to be 0, so values left from the driver's
        // set-up must go first.
        for (ZelInt64 &t : d.rc.target)
            t = 0;
        EXPECT_EQ(ZelRcComputeSlotTargets(&d.rc, &d.gd, c.index), 0u);
        EXPECT_EQ(d.rc.groupBits, c.group);
        // The stored ratios lie slightly below the decimal fractions: 80000 times 0x99999 /
        // 0x100000 is 47999.95, which truncates to one less than the 48000 in the table.
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(d.rc.target[i], c.target[i], 1) << i;
    }
    RcDriver d(1, 300);
    d.gd.rateCase = 7;
    EXPECT_EQ(ZelRcComputeSlotTargets(&d.rc, &d.gd, 0), ZEL_RC_ERROR_TEMPORAL_MODE);
}

// A step is 0xCCCC, or 0.05, and slot 2 moves the other way by a third of what slot 0 really
// moved. When the maximum cuts the step to 0x99999 - 0x99000 = 0x999, slot 2 loses 0x333; when the
// minimum cuts it to 0x36000 - 0x33333 = 0x2CCD, slot 2 gains 0xEEF.
TEST(ZelH264RateControlModelTest, AtbaMovesSlotZeroByTheCycleQpGap)
{
    const struct
    {
        const char *name;
        ZelUint32 state;
        ZelInt64 ratio0, expected0, expected2;
    } cases[] = {
        {"raise by 0.05", ZEL_RC_ATBA_RAISE, 0x80000, 0x8CCCC, 0x33333 - 0x4444},
        {"raise stops at the maximum", ZEL_RC_ATBA_RAISE, 0x99000, 0x99999, 0x33333 - 0x333},
        {"lower by 0.05", ZEL_RC_ATBA_LOWER, 0x80000, 0x73334, 0x33333 + 0x4444},
        {"lower stops at 0.2", ZEL_RC_ATBA_LOWER, 0x36000, 0x33333, 0x33333 + 0xEEF},
        {"equal split", ZEL_RC_ATBA_EQUAL, 0x80000, 0x40000, 0x40000},
        {"start from the settings", ZEL_RC_ATBA_START, 0x80000, 0x99999, 0x33333},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        RcDriver d(4, 300);
        d.rc.atbaOn = 1;
        d.Warm(30, 400);
        d.rc.ratio[0] = c.ratio0;
        d.rc.ratio[2] = 0x33333;
        d.rc.ratio[3] = 0x19999;
        d.rc.atbaState = c.state;
        ASSERT_EQ(ZelRCGetFrameQP(&d.rc, &d.layer, &d.gd, 0, 0), 0u);
        // One call uses up the pending state. If it stayed set, the next cycle would move the
        // ratios again without a new measurement.
        EXPECT_EQ(d.rc.atbaState, ZEL_RC_ATBA_HOLD);
        EXPECT_EQ(d.rc.ratio[0], c.expected0);
        EXPECT_EQ(d.rc.ratio[2], c.expected2);
        // The target must already follow the new ratio in the same call, not one cycle later.
        EXPECT_EQ(d.rc.target[0], ZelRcMulQ20(d.rc.groupBits, c.expected0));
    }

    // The cycle's last frame sets the next state from the QP gap to slot 0.
    const struct
    {
        // Slot 3's reference is 30, so the gaps are 0, 2 and 7: no gap raises slot 0's share, 2
        // leaves it alone and 7 lowers it.
        ZelUint32 qp0;
        ZelUint32 expected;
    } gaps[] = {{30, ZEL_RC_ATBA_RAISE}, {28, ZEL_RC_ATBA_HOLD}, {23, ZEL_RC_ATBA_LOWER}};
    for (const auto &g : gaps)
    {
        RcDriver d(4, 300);
        d.Warm(30, 400);
        d.layer.nalHeader.temporalId = 3;
        d.rc.referenceQp[3] = 30;
        d.rc.referenceQp[0] = g.qp0;
        ASSERT_EQ(ZelRCGetFrameQP(&d.rc, &d.layer, &d.gd, 0, 3), 0u);
        EXPECT_EQ(d.rc.atbaState, g.expected) << g.qp0 << " frame QP " << d.rc.frameQp;
    }
}

// The background refresh of the tests below: max QP 40, refresh step 2 down
// to 20.
void UseRefresh(RcDriver &d)
{
    d.rc.maxQp = 40;
    d.rc.refreshStep = 2;
    d.rc.refreshMinQp = 20;
}

// A period of 37 has 38 values, 0 to 37. From 30, seven calls reach 37 and the eighth gives 0; the
// other 92 of the 100 calls go round twice, 76 steps, and end at 16.
TEST(ZelH264RateControlModelTest, RefreshCounterTakesUpEveryStepOnce)
{
    // Each macroblock call at a cycle start is one step of the counter,
    // from c to 0 at c >= the period, else to c + 1, whichever slot counted
    // it; a second look finds nothing more to take up.
    const struct
    {
        const char *name;
        // The stride is the distance between the macroblock addresses of successive calls, so a
        // large one spreads the calls differently over the slots that count them.
        ZelUint32 start, period, calls, stride;
    } cases[] = {
        {"no call", 5, 37, 0, 1},
        {"a few in one slot", 5, 37, 7, 1},
        {"round the period", 30, 37, 100, 1},
        {"every slot and round again", 0, 37, 9000, 1},
        {"addresses far apart share slots", 3, 37, 500, 4099},
        {"above the period the first step is 0", 50, 37, 3, 1},
        {"above the period, one step", 50, 37, 1, 1},
        {"a period of 0", 0, 0, 11, 1},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        RcDriver d(1, 300);
        UseRefresh(d);
        // Position 0 is a cycle start; a call elsewhere in the cycle would not count as a step.
        d.rc.framePosition = 0;
        d.rc.refreshPeriod = c.period;
        d.rc.refreshCounter.store(c.start);
        ZelUint32 expected = c.start;
        for (ZelUint32 k = 0; k < c.calls; k++)
        {
            ZelH264EncMbInfo info{};
            ZelInt64 qp = 0;
            ZelRcBackgroundRefreshQp(&d.rc, k * c.stride, &info, &qp);
            expected = expected >= c.period ? 0 : expected + 1;
        }
        EXPECT_EQ(ZelRcRefreshCounter(&d.rc), expected);
        EXPECT_EQ(ZelRcRefreshCounter(&d.rc), expected);
        // The total must be written back to the shared counter as well as returned, or the steps
        // would be lost or taken up twice.
        EXPECT_EQ(d.rc.refreshCounter.load(), expected);
    }
}

// The rows fit steps(c) = (c + 1) / 2 in integers. Count 9 gives 5 steps and 40 - 10 = 30. Over
// budget it first decays to 8, which gives 4 steps and 32. Count 1 would give 38, above the frame
// QP of 34, so the count jumps to 5, where 40 - 6 = 34. Count 33 would give 6, below the minimum
// of 20, so the frame QP stays.
TEST(ZelH264RateControlModelTest, MacroblockQpRefreshesBackgroundAndMarksBoundaries)
{
    // Max QP 40, refresh step 2 down to 20: a static count c takes
    // 40 - 2 steps(c), never above the frame QP.
    const struct
    {
        const char *name;
        ZelInt32 position;
        ZelInt32 count;
        ZelUint32 frameQp;
        ZelInt64 buffer;
        ZelUint32 expected;
        ZelInt32 countAfter;
    } cases[] = {
        {"not at cycle start", 1, 20, 34, 0, 34, 20},
        {"no static count", 0, 0, 34, 0, 34, 0},
        {"count 9 takes five steps", 0, 9, 34, -100000, 30, 9},
        {"never above the frame QP, the count catches up", 0, 1, 34, -100000, 34, 5},
        {"a step below the refresh minimum keeps the frame QP", 0, 33, 34, -100000, 34, 33},
        {"over budget the count decays", 0, 9, 34, 0, 32, 8},
        {"the sign is kept", 0, -9, 34, 0, 32, -8},
        {"the longest count, too, stops at the minimum", 0, 220, 38, -100000, 38, 220},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        RcDriver d(1, 300);
        UseRefresh(d);
        d.rc.frameQp = c.frameQp;
        d.rc.buffer = c.buffer;
        d.rc.currentTarget = 20000;
        // Set by hand, since no frame QP call runs here to set the position.
        d.rc.framePosition = c.position;
        ZelH264EncMbInfo info{};
        info.backgroundRun = c.count;
        EXPECT_EQ(ZelRcMacroblockQp(&d.rc, &d.layer, 0, &info), c.expected);
        EXPECT_EQ(info.backgroundRun, c.countAfter);
    }

    // Subjective improvement 1 on a boundary macroblock of the lowest layer.
    const struct
    {
        // A delta of 4 is simply subtracted, and 40 stops at 0 instead of wrapping below it. 100
        // is not subtracted: the reduction then depends on the frame QP, 4 at QP 30 and 7 at QP
        // 51.
        ZelUint32 delta, frameQp, expected;
    } si[] = {{100, 30, 26}, {100, 51, 44}, {4, 30, 26}, {40, 30, 0}};
    for (const auto &c : si)
    {
        RcDriver d(1, 300);
        d.Warm(c.frameQp, 400);
        d.rc.frameQp = c.frameQp;
        d.rc.subjectiveOn = 1;
        d.rc.subjectiveDelta = c.delta;
        // Marks one macroblock; its neighbour 2 must keep the frame QP.
        d.boundary[3] = 1;
        ZelH264EncMbInfo info{};
        EXPECT_EQ(ZelRcMacroblockQp(&d.rc, &d.layer, 3, &info), c.expected) << c.delta << "/" << c.frameQp;
        EXPECT_EQ(ZelRcMacroblockQp(&d.rc, &d.layer, 2, &info), c.frameQp);
    }
}

// A 3x3 grid of macroblocks around the centre (index 4).
struct Grid
{
    // Raster order, three to a row: 1 is above the centre, 3 to its left, 5 to its right and 7
    // below.
    ZelH264MbRecord mbs[9]{};
    // The grid starts with one common vector that is not zero: nothing differs and nothing stands
    // still, so a test changes just the blocks it is about.
    Grid()
    {
        for (ZelH264MbRecord &mb : mbs)
            Move(mb, 5, 0);
    }
    // Overwrites the type too, so a macroblock that is to be intra must get its type after this
    // call.
    static void Move(ZelH264MbRecord &mb, ZelInt16 x, ZelInt16 y)
    {
        mb.type = 100;
        for (ZelH264Mv &v : mb.mvL0)
            v = ZelH264Mv{x, y};
    }
    ZelUint8 Centre(ZelUint32 mask, ZelInt32 t, ZelUint32 mode) const
    {
        return ZelRcIsMotionBoundary(&mbs[4], 3, mask, t, mode);
    }
};

TEST(ZelH264RateControlModelTest, MotionBoundaries)
{
    // Neighbour availability bits: 8 is the left one and 16 the right one, as the masked cases
    // below show.
    const ZelUint32 all = 8 | 16 | 4 | 32;
    Grid uniform;
    EXPECT_EQ(uniform.Centre(all, 4, 0), 0);
    EXPECT_EQ(uniform.Centre(all, 4, 1), 0);

    // Mode 0 on a picture standing still: every facing pair differs by 0,
    // which reaches a threshold of 0 or below only.
    const struct
    {
        ZelInt32 threshold;
        ZelUint8 expected;
    } standing[] = {{-3, 1}, {0, 1}, {1, 0}, {4, 0}};
    for (const auto &c : standing)
    {
        Grid g;
        for (ZelH264MbRecord &mb : g.mbs)
            Grid::Move(mb, 0, 0);
        EXPECT_EQ(g.Centre(all, c.threshold, 0), c.expected) << c.threshold;
    }

    // Mode 0: a still neighbour and a difference of T or more.
    const struct
    {
        const char *name;
        ZelInt16 centreX;
        ZelUint16 leftType;
        ZelUint32 mask;
        ZelUint8 expected;
    } still[] = {
        {"still left neighbour, centre moving", 8, 100, all, 1},
        {"difference exactly T", 4, 100, all, 1},
        {"difference below T everywhere", 3, 100, all, 0},
        {"intra neighbour is not used", 8, 2, all, 0},
        {"unavailable neighbour is not used", 8, 100, all & ~8u, 0},
    };
    for (const auto &c : still)
    {
        Grid g;
        // The whole grid moves with the centre, so the left edge is the one place where a
        // difference and a still block can meet.
        for (ZelH264MbRecord &mb : g.mbs)
            Grid::Move(mb, c.centreX, 0);
        Grid::Move(g.mbs[3], 0, 0);
        g.mbs[3].type = c.leftType;
        EXPECT_EQ(g.Centre(c.mask, 4, 0), c.expected) << c.name;
    }
    // Only the blocks along a shared edge are compared: the neighbour's
    // column (or row) facing the centre, with the centre's own edge blocks.
    const struct
    {
        const char *name;
        int neighbour;          // grid index
        bool facingEdge;        // true: the edge facing the centre stands still; false: all but it
        ZelUint8 expected;
    } edges[] = {
        {"left neighbour's facing column still", 3, true, 1},
        {"left neighbour still but its facing column", 3, false, 0},
        {"right neighbour's facing column still", 5, true, 1},
        {"right neighbour still but its facing column", 5, false, 0},
        {"upper neighbour's facing row still", 1, true, 1},
        {"upper neighbour still but its facing row", 1, false, 0},
        {"lower neighbour's facing row still", 7, true, 1},
        {"lower neighbour still but its facing row", 7, false, 0},
    };
    for (const auto &c : edges)
    {
        Grid g;
        const bool vertical = c.neighbour == 3 || c.neighbour == 5;
        // The facing line is the last column or row of the left and upper neighbours, and the
        // first of the right and lower ones.
        const int edge = c.neighbour == 3 || c.neighbour == 1 ? 3 : 0;
        // Vectors are stored in z-scan order, so the raster position has to be mapped. With the
        // facing line still, the centre's (5, 0) differs by 5, which reaches the threshold of 4.
        // With the rest still instead, both sides of the edge hold (5, 0) and nothing is found.
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                if (((vertical ? x : y) == edge) == c.facingEdge)
                    g.mbs[c.neighbour].mvL0[ZelH264ZScanOfRaster[4 * y + x]] = ZelH264Mv{0, 0};
        EXPECT_EQ(g.Centre(all, 4, 0), c.expected) << c.name;
    }
    Grid moving;  // a large difference but nothing stands still
    Grid::Move(moving.mbs[5], 40, 0);
    EXPECT_EQ(moving.Centre(all, 4, 0), 0);
    // The centre's type counts as well: its left neighbour is still and differs by 5, yet an intra
    // centre gives 0.
    Grid intra;
    intra.mbs[4].type = 2;
    Grid::Move(intra.mbs[3], 0, 0);
    EXPECT_EQ(intra.Centre(all, 4, 0), 0);

    // Mode 1: compression inside, or sides moving against each other.
    Grid inside;
    // The x components are 10 and 5, so the two blocks close by 5, above the threshold of 4.
    inside.mbs[4].mvL0[1].x = 10;  // block (1, 0) runs into block (2, 0)
    EXPECT_EQ(inside.Centre(all, 4, 1), 1);
    // The centre is still while its left and right neighbours have opposite x components. Both are
    // needed: without the right one the result is 0.
    Grid squeeze;
    Grid::Move(squeeze.mbs[4], 0, 0);
    Grid::Move(squeeze.mbs[3], 10, 0);
    Grid::Move(squeeze.mbs[5], -10, 0);
    EXPECT_EQ(squeeze.Centre(all, 4, 1), 1);
    EXPECT_EQ(squeeze.Centre(all & ~16u, 4, 1), 0);
    // The same across rows, where the upper and lower neighbours are weighed against each other.
    // With 10 above and 0 below the centre is a boundary; with both at 0 it is not, although its
    // own vector still differs from the lower one.
    Grid below;
    Grid::Move(below.mbs[4], 0, 10);
    Grid::Move(below.mbs[7], 0, 0);
    Grid::Move(below.mbs[1], 0, 10);
    EXPECT_EQ(below.Centre(all, 4, 1), 1);
    Grid::Move(below.mbs[1], 0, 0);
    EXPECT_EQ(below.Centre(all, 4, 1), 0);
}

TEST(ZelH264RateControlModelTest, BoundaryMacroblocksTakeTheSubjectiveQp)
{
    // Macroblock 12 moves while its left neighbour stands still.
    std::vector<ZelH264MbRecord> records(RcDriver::kMbs);
    std::vector<ZelUint8> availability(RcDriver::kMbs);
    Grid::Move(records[11], 0, 0);
    Grid::Move(records[12], 8, 0);
    // Just the left neighbour is available, so macroblock 11 alone decides; the difference of 8
    // reaches the threshold of 4.
    availability[12] = 8;
    // The layer receives pointers into the two vectors, so they must outlive the drivers and must
    // not be resized after this.
    auto prepare = [&](RcDriver &d) {
        d.layer.widthInMbs = 11;
        d.layer.macroblocks = records.data();
        d.layer.availability = availability.data();
        d.rc.subjectiveOn = 1;
        d.rc.subjectiveDelta = 4;
        d.rc.boundaryThreshold = 4;
        d.Warm(30, 400);
    };

    // An enhancement layer marks its boundaries when its cycle starts.
    RcDriver enhancement(1, 300);
    ZelH264EncLayer lower{};
    // A lower layer pointer is what makes this driver an enhancement layer.
    enhancement.layer.lowerLayer = &lower;
    prepare(enhancement);
    const struct
    {
        // Positions 0 and 4 start a cycle, and there the marked macroblock gets 30 - 4 = 26.
        // Position 1 lies inside the cycle, so it gets the plain frame QP although the motion has
        // not changed.
        ZelInt32 position;
        ZelUint32 qp12, qp13;
    } cycle[] = {{0, 26, 30}, {1, 30, 30}, {4, 26, 30}};
    for (const auto &c : cycle)
    {
        ASSERT_EQ(ZelRCGetFrameQP(&enhancement.rc, &enhancement.layer, &enhancement.gd, 1, c.position), 0u);
        ASSERT_EQ(enhancement.rc.frameQp, 30u);
        EXPECT_EQ(ZelRcMacroblockQp(&enhancement.rc, &enhancement.layer, 12, &enhancement.analysis[12]), c.qp12)
            << c.position;
        EXPECT_EQ(ZelRcMacroblockQp(&enhancement.rc, &enhancement.layer, 13, &enhancement.analysis[13]), c.qp13);
    }

    // The lowest layer takes them from the last cycle-start frame it coded.
    RcDriver base(1, 300);
    prepare(base);
    // Here the marks are made after coding, from the frame's own motion, and serve the frames that
    // follow, so the boundary QP applies at position 1 as well.
    ZelRcUpdateAfterFrame(&base.rc, &base.layer, &base.gd, 0, 0, 20000, 10000, 0);
    EXPECT_EQ(base.boundary[12], 1);
    EXPECT_EQ(base.boundary[13], 0);
    ASSERT_EQ(ZelRCGetFrameQP(&base.rc, &base.layer, &base.gd, 0, 1), 0u);
    // Compared with the frame QP rather than a number, because the update above may have moved it.
    EXPECT_EQ(ZelRcMacroblockQp(&base.rc, &base.layer, 12, &base.analysis[12]), base.rc.frameQp - 4);
    // The motion still forms a boundary, but with a delta of 0 the next cycle-start update has to
    // clear the old mark.
    base.rc.subjectiveDelta = 0;
    ZelRcUpdateAfterFrame(&base.rc, &base.layer, &base.gd, 0, 4, 20000, 10000, 0);
    EXPECT_EQ(base.boundary[12], 0);
}

// The buffer method: H = 0.125 of the rate (37500 bits at 300 kbit/s).
TEST(ZelH264RateControlModelTest, BufferMethodSettlesAndHoldsItsQp)
{
    // A failed assertion inside the lambda leaves the lambda only, not the test, and it compiles
    // because the lambda returns nothing.
    auto make = [](RcDriver &d, ZelUint32 qp) {
        d.rc.method = 3;
        d.rc.encoderFrameRate = 15;
        d.Warm(qp, 400);
        ZelRcSetBufferThresholds(&d.rc);
        ASSERT_EQ(d.rc.bufferHigh, 37500);
    };
    const struct
    {
        // Room is 2 H less the buffer, with 2 H = 75000: a buffer of 65000 leaves 10000. IDR
        // frames start from Qr + 2 = 22, and less room raises the QP. In the last row the buffer
        // of 20000 lies above H/4 = 9375, so the QP may not fall below Qr although few bits were
        // spent.
        const char *name;
        bool idr;
        ZelUint32 qp;
        ZelInt64 buffer, previousBits;
        ZelUint32 expected;
    } cases[] = {
        {"IDR with room 75000", true, 20, 0, 0, 26},
        {"IDR with room 10000", true, 20, 65000, 0, 32},
        {"IDR with room 9000", true, 20, 66000, 0, 36},
        {"IDR with plenty of room keeps Qr + 2", true, 20, -200000, 0, 22},
        {"on target", false, 30, 0, 20000, 30},
        {"over target held at Qr under the buffer's 15/8", false, 30, 0, 40000, 30},
        {"far under target at most 3 down", false, 30, 0, 100, 27},
        {"low Qr, empty buffer", false, 20, 0, 100, 17},
        {"low Qr, buffer above H/4 holds Qr", false, 20, 20000, 100, 20},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        RcDriver d(1, 300);
        make(d, c.qp);
        d.rc.buffer = c.buffer;
        d.rc.previousBits[0] = c.previousBits;
        d.layer.nalHeader.idrFlag = c.idr;
        ASSERT_EQ(ZelRCGetFrameQP(&d.rc, &d.layer, &d.gd, 0, 0), 0u);
        EXPECT_EQ(d.rc.frameQp, c.expected);
    }

    // Frames gather their bits; the next slot-0 frame settles them against
    // the rate, never below an empty buffer.
    RcDriver d(1, 300);
    make(d, 30);
    ASSERT_EQ(ZelRcUpdateAfterFrame(&d.rc, &d.layer, &d.gd, 0, 1, 30000, 20000, 0), 0u);
    ASSERT_EQ(ZelRcUpdateAfterFrame(&d.rc, &d.layer, &d.gd, 0, 2, 20000, 10000, 0), 0u);
    // The two updates only gather 50000 bits and count two frames; the buffer itself waits for the
    // next settlement.
    EXPECT_EQ(d.rc.buffer, 0);
    EXPECT_EQ(d.rc.m3Frames, 2u);
    ASSERT_EQ(ZelRCGetFrameQP(&d.rc, &d.layer, &d.gd, 0, 4), 0u);
    // 30000 + 20000 bits less two frames of 20000 leave 10000.
    EXPECT_EQ(d.rc.buffer, 10000);
    EXPECT_EQ(d.rc.m3Frames, 0u);
    ZelRcUpdateAfterFrame(&d.rc, &d.layer, &d.gd, 0, 4, 10000, 5000, 0);
    ASSERT_EQ(ZelRCGetFrameQP(&d.rc, &d.layer, &d.gd, 0, 5), 0u);
    // 10000 left over plus 10000 coded less one frame of 20000 gives exactly 0.
    EXPECT_EQ(d.rc.buffer, 0);
}

TEST(ZelH264RateControlModelTest, FixedQpMethodUsesTheSettings)
{
    const struct
    {
        ZelUint8 slot;
        bool idr;
        ZelUint32 expected;
    } cases[] = {{0, true, 24}, {0, false, 30}, {1, false, 30}, {2, false, 32}, {3, false, 35}};
    // Slot 1 takes the same QP as slot 0; slots 2 and 3 add their deltas to it, 30 + 2 and 30 + 5.
    // An IDR frame takes the initial QP instead.
    for (const auto &c : cases)
    {
        RcDriver d(4, 300);
        d.rc.method = 0;
        d.rc.initialQp = 24;
        d.rc.tl2Delta = 2;
        d.rc.tl3Delta = 5;
        d.layer.nalHeader.temporalId = c.slot;
        d.layer.nalHeader.idrFlag = c.idr;
        ASSERT_EQ(ZelRCGetFrameQP(&d.rc, &d.layer, &d.gd, 0, c.slot), 0u);
        EXPECT_EQ(d.rc.frameQp, c.expected) << (int)c.slot;
        // With a fixed QP the macroblocks must take the frame's value unchanged.
        ZelH264EncMbInfo info{};
        EXPECT_EQ(ZelRcMacroblockQp(&d.rc, &d.layer, 0, &info), c.expected);
    }
}

TEST(ZelH264RateControlModelTest, EverySixtiethFrameLogsTheSlotAverages)
{
    zeltest::OsScope os;
    ASSERT_TRUE(os.ok());
    zeltest::CapturingListener log;
    const struct
    {
        ZelUint32 mode;
        // Slot 1 gets no frame in this pattern, so its average is printed as 0.
        const char *text;
    } cases[] = {
        {1, "SL[0] Average QP for interval of 60 frames = 24"},
        {4, "SL[0] Average QP for interval of 60 frames TL[0] = 24, TL[1] = 0, TL[2] = 26, TL[3] = 27"},
    };
    for (const auto &c : cases)
    {
        RcDriver d(c.mode, 300);
        d.rc.method = 0;
        d.rc.pFrameQp = 24;
        d.rc.tl2Delta = 2;
        d.rc.tl3Delta = 3;
        // 119 frames hold one full interval of 60 and stop one short of the second, so exactly one
        // line may appear.
        for (int frame = 0; frame < 119; frame++)
            d.Code(frame % 4, false, 400, 1000);
        EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, c.text).size(), 1u) << c.text;
    }
}

// 600 frames of four temporal slots with ATBA, a scene change and a starved
// stretch: the QP sequence must not change between machines or builds.
TEST(ZelH264RateControlModelTest, SixHundredFramesGiveOneQpSequence)
{
    RcDriver d(4, 500);
    d.rc.atbaOn = 1;
    d.rc.initialQp = 28;
    ZelUint64 hash = 14695981039346656037ull;
    ZelUint32 lcg = 12345;
    ZelUint64 sceneQp = 0, otherQp = 0;
    for (int frame = 0; frame < 600; frame++)
    {
        // A fixed seed and wrapping 32-bit arithmetic give the same activities on every machine.
        lcg = lcg * 1103515245u + 12345u;
        const ZelInt32 position = frame % 4;
        // The random part lies between 0 and 199, so activity runs from 300 to 499, and from 1800
        // to 1999 in frames 300 to 329.
        const ZelInt64 activity = 300 + (lcg >> 20) % 200 + (frame >= 300 && frame < 330 ? 1500 : 0);
        const ZelUint32 qp = d.Code(position, frame % 120 == 0, activity, -1);
        // Xor followed by a multiplication makes the hash depend on the order of the values, not
        // just on which values occur.
        hash = (hash ^ qp) * 1099511628211ull;
        ASSERT_LE(d.rc.buffer, 2 * d.rc.bufferHigh) << frame;
        ASSERT_GE(d.rc.buffer, -d.rc.bufferHigh - d.rc.bufferHigh / 100) << frame;
        (frame >= 300 && frame < 330 ? sceneQp : otherQp) += qp;
        // The buffer's low 16 bits go in as well, so a deviation shows even before it is large
        // enough to change a QP.
        hash = (hash ^ (ZelUint64)(d.rc.buffer & 0xFFFF)) * 1099511628211ull;
    }
    // The busy stretch costs QP: its mean lies well above the rest's.
    EXPECT_GT(sceneQp / 30, otherQp / 570 + 6);
    // A deliberate change to the model's arithmetic changes this value too, and it then has to be
    // taken anew; otherwise a mismatch means the sequence is no longer reproducible.
    EXPECT_EQ(hash, 11421924584207796430ull);
}

}  // namespace
