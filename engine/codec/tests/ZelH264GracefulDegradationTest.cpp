/*
 * Drives the degradation ladder that lowers spatial and temporal levels under load, and checks the
 * resulting state against tables of exact values. Each case builds a fresh state, sets levels or
 * pushes frame history directly where a situation would take long to reach, then calls one step
 * and compares. The history is shared ground: pushes record coded and dropped frames, and the drop
 * decision, the drain and the coded-frame count read it back. The cases that charge buffers or
 * follow the model QP borrow rate-control states from a test driver. The last test watches the QP
 * average and collects the signals it raises through a callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelH264GracefulDegradation.h"
#include "ZelH264RcTestDriver.h"

namespace {

// Holds one ladder state, constructed on creation, and passes through to it. Levels() prints a
// digit per layer, lowest layer first, then a slash and the temporal level, so "012/0" means layer
// 1 at level 1, layer 2 at level 2 and no frames thinned.
struct Gd
{
    ZelH264GdState state{};
    explicit Gd(ZelUint32 layers) { ZelGdConstruct(&state, layers); }
    ZelH264GdState *operator->() { return &state; }
    ZelH264GdState *get() { return &state; }
    std::string Levels() const
    {
        std::string s;
        for (ZelUint32 i = 0; i < state.layerCount; i++)
            s += std::to_string(state.spatialLevel[i]);
        return s + "/" + std::to_string(state.temporalLevel);
    }
};

TEST(ZelH264GracefulDegradationTest, LadderStepsThinSlotsThenFrames)
{
    // One layer: straight to the temporal level and back.
    Gd one(1);
    std::vector<std::string> seen;
    for (int i = 0; i < 4; i++)
    {
        ZelGdStepDown(one.get());
        seen.push_back(one.Levels());
    }
    for (int i = 0; i < 4; i++)
    {
        ZelGdStepUp(one.get());
        seen.push_back(one.Levels());
    }
    // Both ends saturate: the fourth step down stays at 3 and the fourth step up stays at 0.
    EXPECT_EQ(seen, (std::vector<std::string>{"0/1", "0/2", "0/3", "0/3", "0/2", "0/1", "0/0", "0/0"}));

    // Three layers, the enhancement layers allowed down to level 2: the top
    // layer thins first, then frames go and the enhancement layers return
    // to full; a step up first lowers the enhancement layers again.
    Gd three(3);
    // The limits have to be set before stepping: they decide how far a layer may thin, and a step
    // up from the temporal level returns the layers to them.
    ZelGdSetLowestSpatialLevel(three.get(), 1, 2);
    ZelGdSetLowestSpatialLevel(three.get(), 2, 2);
    seen.clear();
    for (int i = 0; i < 3; i++)
    {
        ZelGdStepDown(three.get());
        seen.push_back(three.Levels());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"001/0", "002/0", "000/1"}));
    // Slot disabling follows the spatial level alone, so temporal level 1 with the layer back at 0
    // leaves even slot 3 enabled.
    EXPECT_FALSE(ZelGdIsSlotDisabled(three.get(), 2, 3));
    ZelGdStepUp(three.get());
    // Leaving temporal level 1 puts both enhancement layers at their limit of 2, although layer 1
    // was not thinned on the way down. Level 2 disables slots 2 and 3 and keeps slot 1.
    EXPECT_EQ(three.Levels(), "022/0");
    EXPECT_TRUE(ZelGdIsSlotDisabled(three.get(), 2, 2));
    EXPECT_TRUE(ZelGdIsSlotDisabled(three.get(), 1, 3));
    EXPECT_FALSE(ZelGdIsSlotDisabled(three.get(), 1, 1));
    ZelGdStepUp(three.get());
    // Recovery starts at the lower enhancement layer: layer 1 goes from 2 to 1, which gives back
    // slot 2 but not slot 3, while layer 2 waits.
    EXPECT_EQ(three.Levels(), "012/0");
    EXPECT_FALSE(ZelGdIsSlotDisabled(three.get(), 1, 2));
    EXPECT_TRUE(ZelGdIsSlotDisabled(three.get(), 1, 3));
    for (ZelUint32 t = 0; t < 4; t++)
        EXPECT_FALSE(ZelGdIsSlotDisabled(three.get(), 0, t));

    // Lowering the temporal limit pulls a deeper level up to it.
    Gd limited(1);
    ZelGdStepDown(limited.get());
    ZelGdStepDown(limited.get());
    ZelGdSetLowestTemporalLevel(limited.get(), 1);
    EXPECT_EQ(limited->temporalLevel, 1u);
}

TEST(ZelH264GracefulDegradationTest, CounterStepsOnlyOnSlotZero)
{
    zeltest::RcDriver layer(4, 300);
    struct Frame
    {
        ZelUint32 slot, modelQp;
        ZelInt32 counter;
        ZelUint32 temporal;
    };
    // The counter starts at 3. A high QP takes 2 off, a low one adds 1. Two high frames on slot 0
    // give 3, 1, -1, and the second one steps down and resets the counter to 3. Two low frames
    // then give 4 and 5; the third would give 6, so it steps up and resets to 3. Off slot 0 the
    // counter may run on to -3, and the step waits for the next slot-0 frame.
    const struct
    {
        const char *name;
        std::vector<Frame> frames;
    } cases[] = {
        {"high QP off slot 0 moves the counter only",
         {{3, 50, 1, 0}, {2, 50, -1, 0}, {3, 50, -3, 0}, {0, 38, 3, 1}}},
        {"a slot-0 frame between low and middle leaves everything", {{3, 50, 1, 0}, {0, 35, 1, 0}}},
        {"slot-0 high QP steps once the counter reaches 0", {{0, 45, 1, 0}, {0, 45, 3, 1}}},
        {"low QP climbs back", {{0, 45, 1, 0}, {0, 45, 3, 1}, {0, 20, 4, 1}, {0, 20, 5, 1}, {0, 20, 3, 0}}},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        Gd gd(1);
        int i = 0;
        for (const Frame &f : c.frames)
        {
            layer.rc.modelQp = f.modelQp;
            EXPECT_EQ(ZelGdCalculateNextLevel_(gd.get(), 0, f.slot, &layer.rc), 0u);
            EXPECT_EQ(gd->counter, f.counter) << i;
            EXPECT_EQ(gd->temporalLevel, f.temporal) << i;
            i++;
        }
    }

    // Enhancement layers and dropped frames do not drive the ladder.
    Gd gd(2);
    // Even at QP 51 the counter must keep its starting 3: the first call is for layer 1, and the
    // second finds a dropped frame newest in the history.
    layer.rc.modelQp = 51;
    ZelGdCalculateNextLevel_(gd.get(), 1, 0, &layer.rc);
    ZelGdFrameHistoryPush(&gd->history, 0);
    ZelGdCalculateNextLevel_(gd.get(), 0, 0, &layer.rc);
    EXPECT_EQ(gd->counter, 3);
}

// The frame path's loop: ask, push, drain.
ZelUint32 RunFrames(ZelH264GdState *gd, int frames, std::string *pattern)
{
    ZelUint32 coded = 0;
    for (int i = 0; i < frames; i++)
    {
        // The decision reads the history of earlier frames, so it must come before this frame is
        // pushed.
        const bool drop = ZelGdShouldDropFrame(gd);
        ZelGdFrameHistoryPush(&gd->history, drop ? 0 : 1);
        coded += !drop;
        if (pattern)
            *pattern += drop ? '.' : 'x';
    }
    return coded;
}

TEST(ZelH264GracefulDegradationTest, TemporalLevelsKeepOneFrameInOneToFour)
{
    // The previous level is set equal to the level so that the spacing counts as settled from the
    // first frame. 120 divides by 1, 2, 3 and 4, which gives exactly 120, 60, 40 and 30 coded
    // frames.
    for (ZelUint32 level = 0; level <= 3; level++)
    {
        Gd gd(1);
        gd->temporalLevel = gd->previousTemporalLevel = level;
        EXPECT_EQ(RunFrames(gd.get(), 120, nullptr), 120 / (level + 1)) << level;
    }

    // One step up from level 3: the next coded frame still waits for three
    // drops, then frames follow one in three.
    Gd gd(1);
    gd->temporalLevel = gd->previousTemporalLevel = 3;
    RunFrames(gd.get(), 9, nullptr);  // ...x...x. : one drop since the last coded frame
    // With the previous level still 3, the one drop already pending and two more make the three
    // that are waited for. Once the previous level is 2, two drops are enough.
    gd->previousTemporalLevel = 3;
    gd->temporalLevel = 2;
    std::string pattern;
    RunFrames(gd.get(), 3, &pattern);
    gd->previousTemporalLevel = 2;
    RunFrames(gd.get(), 6, &pattern);
    EXPECT_EQ(pattern, "..x..x..x");

    // A dropped frame drains the buckets only when the spacing is new.
    const struct
    {
        ZelUint32 level, previous;
        const char *history;  // oldest first, the dropped frame last
        bool drains;
    } drains[] = {
        {1, 0, "x.", true},    {1, 1, "x.", false},   {2, 0, "x.", true},   {2, 1, "..", true},
        {2, 1, "x.", false},   {3, 0, "x.", true},    {3, 1, "..", true},   {3, 1, "x.", false},
        {3, 2, "...", true},   {3, 2, "x..", false},  {3, 2, ".x.", false}, {0, 1, "..", false},
    };
    for (const auto &c : drains)
    {
        SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.previous) + " " + c.history);
        Gd g(1);
        g->temporalLevel = c.level;
        g->previousTemporalLevel = c.previous;
        for (const char *p = c.history; *p; p++)
            ZelGdFrameHistoryPush(&g->history, *p == 'x');
        zeltest::RcDriver layer(1, 300);  // H = 15000
        ZelH264RcState *layers[1] = {&layer.rc};
        const ZelUint32 kbps[1] = {150};
        ZelGdDrainOnDroppedFrame(g.get(), layers, 1, kbps, 15);
        // One frame's share of the bit rate leaves the buffer: 150 kbit/s over 15 frames/s is
        // 10000 bits.
        EXPECT_EQ(layer.rc.buffer, c.drains ? -10000 : 0);
    }
}

TEST(ZelH264GracefulDegradationTest, HistoryAndRates)
{
    ZelGdFrameHistory h{};
    for (ZelUint8 &e : h.entries)
        e = 1;
    // When fewer frames are held than asked for, the count asked for is returned, as if all had
    // been coded.
    EXPECT_EQ(ZelGdFrameHistoryCountEncoded(&h, 10), 10u);  // too few held
    for (int i = 0; i < 200; i++)
        ZelGdFrameHistoryPush(&h, i % 2);
    // After 200 pushes the span between start and newest stays at 94, which is also the longest
    // window that is really counted.
    EXPECT_EQ((h.newest + ZEL_GD_HISTORY_SIZE - h.start) % ZEL_GD_HISTORY_SIZE, 94u);
    EXPECT_EQ(ZelGdFrameHistoryAt(&h, 0), 1);  // frame 199
    EXPECT_EQ(ZelGdFrameHistoryAt(&h, 1), 0);
    EXPECT_EQ(ZelGdFrameHistoryCountEncoded(&h, 30), 15u);
    EXPECT_EQ(ZelGdFrameHistoryCountEncoded(&h, 94), 47u);
    EXPECT_EQ(ZelGdFrameHistoryCountEncoded(&h, 95), 95u);  // above 94 frames/s every frame counts
    // Counting these two drops would leave 28 alternating frames in the window of 30, and so 14
    // coded ones instead of 15.
    ZelGdFrameHistoryPush(&h, 0);
    ZelGdFrameHistoryPush(&h, 0);
    EXPECT_EQ(ZelGdFrameHistoryCountEncoded(&h, 30), 15u);  // the two newest are not examined

    // The scaled rate is the rate over level + 1, rounded to nearest and at least 1: 15 at level 1
    // is 7.5 and gives 8, 7 at level 2 gives 2, and 1 at level 3 still gives 1. The divisor takes
    // the smaller of the two levels plus 1, so a change from 2 to 3 divides by 3.
    const struct
    {
        ZelUint32 level, previous, rate, scaled, divisor;
    } rates[] = {{0, 0, 30, 30, 1}, {1, 0, 30, 15, 1}, {1, 1, 15, 8, 2}, {2, 2, 30, 10, 3},
                 {3, 3, 30, 8, 4},  {3, 2, 1, 1, 3},   {2, 3, 7, 2, 3}};
    for (const auto &c : rates)
    {
        Gd gd(1);
        gd->temporalLevel = c.level;
        gd->previousTemporalLevel = c.previous;
        EXPECT_EQ(ZelGdScaleFrameRate(gd.get(), c.rate), c.scaled) << c.level << "/" << c.previous;
        EXPECT_EQ(ZelGdFrameRateDivisor(gd.get()), c.divisor) << c.level << "/" << c.previous;
    }

    // All three thresholds are raised to at least 1. The middle and high ones are capped at 50,
    // the low one at 49, so an input of 99 gives 50, 50 and 49.
    const struct
    {
        ZelUint32 in, middle, low;
    } thresholds[] = {{0, 1, 1}, {1, 1, 1}, {49, 49, 49}, {50, 50, 49}, {99, 50, 49}};
    for (const auto &c : thresholds)
    {
        Gd gd(1);
        ZelGdSetMiddleQpThreshold(gd.get(), 2, c.in);
        ZelGdSetHighQpThreshold(gd.get(), 2, c.in);
        ZelGdSetLowQpThreshold(gd.get(), 2, c.in);
        EXPECT_EQ(gd->middleQp[2], c.middle);
        EXPECT_EQ(gd->highQp[2], c.middle);
        EXPECT_EQ(gd->lowQp[2], c.low);
    }
}

TEST(ZelH264GracefulDegradationTest, SkippedLayerChargesEveryBuffer)
{
    zeltest::RcDriver low(1, 300), high(4, 600);  // high: H = 30000, slot 2 target 32000
    ZelH264RcState *layers[2] = {&low.rc, &high.rc};
    Gd gd(2);
    ZelGdChargeSkippedLayer(gd.get(), layers, 2, 1, 2);
    // The layer below is charged the same amount as the skipped one: 16000, half of the slot's
    // target.
    EXPECT_EQ(low.rc.buffer, -16000);
    EXPECT_EQ(high.rc.buffer, -16000);
    ZelGdChargeSkippedLayer(gd.get(), layers, 2, 1, 2);
    // A second charge would reach -32000; the floor is -30000 - 300. The low layer stops there
    // too, well past what its own smaller H would allow.
    EXPECT_EQ(high.rc.buffer, -30300);  // floored at the skipped layer's -H - H/100
    EXPECT_EQ(low.rc.buffer, -30300);
    ZelRcSetLimitMode(&high.rc, 1);
    ZelGdChargeSkippedLayer(gd.get(), layers, 2, 1, 2);
    EXPECT_EQ(low.rc.buffer, -30300);
}

TEST(ZelH264GracefulDegradationTest, PictureTypes)
{
    // Type 3 is the IDR, and it leaves the counter alone. At a low rate in mode 4 an odd counter
    // moves on by one and the type follows the new value: 3 becomes 4, the cycle length, and gives
    // type 1; 1 becomes 2 and gives type 0. The rate case is then 2 instead of 4. In the scaled
    // row, 20 frames/s at level 1 count as 10.
    const struct
    {
        const char *name;
        ZelUint32 requested, mode, framesCoded, rate, temporalLevel, counter;
        ZelUint32 type, counterAfter, rateCase;
    } cases[] = {
        {"first picture", 0, 4, 0, 30, 0, 1, 3, 1, 4},
        {"IDR asked for", 3, 2, 9, 30, 0, 1, 3, 1, 2},
        {"other modes ignore requests", 1, 2, 9, 30, 0, 1, 0, 1, 2},
        {"mode 4 passes the request", 2, 4, 9, 30, 0, 1, 2, 1, 4},
        {"mode 4 restarts at the cycle length", 0, 4, 9, 30, 0, 4, 1, 4, 4},
        {"low rate skips an odd code", 0, 4, 9, 10, 0, 3, 1, 4, 2},
        {"scaled low rate skips an odd code", 0, 4, 9, 20, 1, 1, 0, 2, 2},
        {"low rate keeps an even code", 0, 4, 9, 10, 0, 2, 0, 2, 4},
    };
    for (const auto &c : cases)
    {
        Gd gd(2);
        gd->temporalLevel = c.temporalLevel;
        ZelUint32 counter = c.counter;
        EXPECT_EQ(ZelGdDecidePictureType(gd.get(), c.requested, c.mode, 4, c.framesCoded, c.rate, &counter), c.type)
            << c.name;
        EXPECT_EQ(counter, c.counterAfter) << c.name;
        EXPECT_EQ(gd->rateCase, c.rateCase) << c.name;
    }
}

// Collects signals in order. The callback is static because the ladder takes a plain function; the
// object arrives through the user pointer and must outlive the updates. The size checks tie every
// view used with it to 640x360.
struct Signals
{
    std::vector<ZelUint32> seen;
    static void Record(const ZelH264GdResolutionSignal *s, void *user)
    {
        auto *self = static_cast<Signals *>(user);
        self->seen.push_back(s->signal);
        EXPECT_EQ(s->width, 640u);
        EXPECT_EQ(s->height, 360u);
    }
};

TEST(ZelH264GracefulDegradationTest, ResolutionMonitorSignalsOnce)
{
    zeltest::OsScope os;
    ASSERT_TRUE(os.ok());
    // 39 frames/s makes the average's window N = 211 frames.
    ZelGdEncoderView view{30, 20, 40, 39, 640, 360};

    // The thresholds, met exactly.
    const struct
    {
        ZelUint32 average, signal;
    } bands[] = {{77273, ZEL_GD_SIGNAL_DOWNSAMPLE}, {77272, ZEL_GD_SIGNAL_MAINTAIN},
                 {22727, ZEL_GD_SIGNAL_MAINTAIN},   {22726, ZEL_GD_SIGNAL_UPSAMPLE}};
    for (const auto &c : bands)
    {
        Gd gd(1);
        Signals signals;
        ZelGdRegisterCallback(gd.get(), &Signals::Record, &signals);
        // v equal to the average keeps it where it is.
        gd->qpAverage = c.average;
        // A range of 0 to 100000 makes the frame QP its own normalized value, so the average can
        // be met exactly.
        view.layer0MinQp = 0;
        view.layer0MaxQp = 100000;
        view.layer0FrameQp = c.average;
        ZelGdResolutionChangeUpdate_(gd.get(), &view, 0);
        EXPECT_EQ(gd->qpAverage, c.average);
        EXPECT_EQ(signals.seen, std::vector<ZelUint32>{c.signal}) << c.average;
    }

    // The loop above overwrote the QP fields. QP 30 lies halfway between 20 and 40, which is
    // 50000, the average's starting value, so the updates below stay in the maintain band.
    view = ZelGdEncoderView{30, 20, 40, 39, 640, 360};
    zeltest::CapturingListener log;
    Gd gd(1);
    Signals signals;
    ZelGdRegisterCallback(gd.get(), &Signals::Record, &signals);
    for (int i = 0; i < 5; i++)
        ZelGdResolutionChangeUpdate_(gd.get(), &view, 0);
    EXPECT_EQ(signals.seen, std::vector<ZelUint32>{ZEL_GD_SIGNAL_MAINTAIN});
    ZelGdRearm(gd.get());
    ZelGdResolutionChangeUpdate_(gd.get(), &view, 0);
    ZelGdResolutionChangeUpdate_(gd.get(), &view, 1);
    EXPECT_EQ(signals.seen, (std::vector<ZelUint32>{ZEL_GD_SIGNAL_MAINTAIN, ZEL_GD_SIGNAL_MAINTAIN}));

    // Paused, the average climbs to the downsample threshold on any slot.
    gd->paused = 1;
    int frames = 0;
    // The limit of 1000 only ends the loop if no signal comes; the checks after it then fail. More
    // than 100 frames are expected because one frame moves the average by just 1/211 of the
    // distance.
    while (signals.seen.size() < 3 && frames < 1000)
    {
        ZelGdResolutionChangeUpdate_(gd.get(), &view, 3);
        frames++;
    }
    EXPECT_EQ(signals.seen.back(), ZEL_GD_SIGNAL_DOWNSAMPLE);
    EXPECT_GE(gd->qpAverage, 77273u);
    EXPECT_GT(frames, 100);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "GD - Signalling for downsample of the input image").size(), 1u);

    // Without a callback the state moves but nothing is said, and the
    // maintain signal stays owed.
    Gd silent(1);
    silent->paused = 1;
    // Close enough to 77273 for a single paused update to cross it.
    silent->qpAverage = 77200;
    ZelGdResolutionChangeUpdate_(silent.get(), &view, 0);
    EXPECT_EQ(silent->resolutionState, ZEL_GD_SIGNAL_DOWNSAMPLE);
    EXPECT_EQ(silent->firstSignalOwed, 1);

    // A zero-width range or a QP below it.
    Gd narrow(1);
    // With equal limits there is no range to divide by, and the average keeps its starting value.
    ZelGdEncoderView flat{30, 30, 30, 39, 640, 360};
    ZelGdResolutionChangeUpdate_(narrow.get(), &flat, 0);
    EXPECT_EQ(narrow->qpAverage, 50000u);
    ZelGdEncoderView under{10, 20, 40, 39, 640, 360};
    ZelGdResolutionChangeUpdate_(narrow.get(), &under, 0);
    // A QP below the minimum counts as 0 and does not go negative, so the average only decays:
    // 50000 * 210 / 211 = 49763.
    EXPECT_EQ(narrow->qpAverage, 50000u * 210 / 211);
}

}  // namespace
