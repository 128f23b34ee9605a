// PACE on the virtual clock: operating points from the largest input, the
// 20-second hysteresis windows, the 5-second decisions, the recommended
// bit-rate range, graceful-degradation bounds, and a listener that changes
// the operating mode while the plug-in encodes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ZelCodecPlugIn.h"
#include "ZelCoreTestSupport.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelMedia.h"
#include "ZelMediaPayload.h"
#include "ZelSource.h"
#include "ZelTime.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

namespace
{
const ZelTime kSecond = 1000000000;

// One PACE object on the virtual clock, with a listener that keeps what it
// was told.
class PaceHarness
{
public:
    PaceHarness()
    {
        ZelH264SvcPlugInInitialize();
        ZelTimeVirtualClockInstall(kSecond);
        EXPECT_NE(nullptr, ZelPaceConstruct(&pace, ZelAllocatorGetDefault()));
        ZelPaceSetListener(&pace, &PaceHarness::Listen);
        ZelPaceSetListenerData(&pace, this);
    }
    ~PaceHarness()
    {
        ZelPaceDestruct(&pace);
        ZelTimeVirtualClockUninstall();
        ZelH264SvcPlugInUninitialize();
    }
    // 1280x720 at 30 frame/s, used at that size with two layers.
    void Start720p(ZelUint32 level = 0)
    {
        ZelPaceSetEnabled(&pace, ZEL_TRUE);
        ZelPaceSetMaxInputParams(&pace, 1280, 720, 30);
        ZelPaceSetThreshLevel(&pace, level);
        const ZelH264OperatingMode mode = {2, 2, 1};
        ZelPaceSetEncoderParams(&pace, 1280, 720, 30, 2, &mode, ZEL_FALSE);
    }
    void Limits(ZelUint32 prMin, ZelUint32 bwMin)
    {
        ZelPaceSetServerParams(&pace, 0, 0, 1280, 720, 0, 30, prMin, 0, bwMin, 0);
    }
    static void Listen(void *owner, const ZelPaceInfo *info)
    {
        ((PaceHarness *)owner)->told.push_back(*info);
    }
    const ZelPaceFrameRatePoint &Point(ZelUint32 op, ZelUint32 k) { return pace.operatingPoints[op].points[k]; }

    ZelPace pace;
    std::vector<ZelPaceInfo> told;
};

TEST(ZelH264SvcEncoderPaceTest, OperatingPointsFromTheLargestInput)
{
    struct Case
    {
        ZelUint32 width, height, fps;
        ZelUint32 sizes[3][2];
        ZelUint32 rates[2];
        ZelUint32 maxLayers[3];
    };
    const Case cases[] = {
        {1280, 720, 30, {{1280, 720}, {960, 540}, {640, 360}}, {30, 15}, {3, 3, 3}},
        {1280, 720, 25, {{1280, 720}, {960, 540}, {640, 360}}, {25, 13}, {3, 3, 3}},
        {640, 360, 30, {{640, 360}, {480, 270}, {320, 180}}, {30, 15}, {3, 2, 2}},
        {320, 240, 15, {{320, 240}, {240, 180}, {160, 120}}, {15, 8}, {2, 1, 1}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.fps);
        PaceHarness h;
        ZelPaceSetMaxInputParams(&h.pace, c.width, c.height, c.fps);
        for (ZelUint32 i = 0; i < 3; i++)
        {
            EXPECT_EQ(c.sizes[i][0], h.pace.operatingPoints[i].width);
            EXPECT_EQ(c.sizes[i][1], h.pace.operatingPoints[i].height);
            for (ZelUint32 k = 0; k < 2; k++)
            {
                const ZelPaceFrameRatePoint &p = h.Point(i, k);
                EXPECT_EQ(c.rates[k], p.frameRate);
                EXPECT_EQ(c.maxLayers[i], p.maxLayers);
                const ZelUint32 pixels = c.sizes[i][0] * c.sizes[i][1] * c.rates[k];
                EXPECT_EQ(pixels / 2, p.thresholds[0]);
                EXPECT_EQ(pixels >> 4, p.thresholds[1]);
                for (ZelUint32 index : {2u, 5u, 6u, 7u})
                    EXPECT_LE(50000u, p.thresholds[index]) << ZelPaceThresholdName(index);
                EXPECT_EQ((p.thresholds[7] * 120 + 50) / 100, p.thresholds[8]);
                EXPECT_EQ(p.thresholds[3], p.thresholds[4]);
            }
        }
    }
    PaceHarness h;
    ZelPaceSetMaxNumberOfFrameRatePoints(&h.pace, 5);
    EXPECT_EQ(2u, h.pace.numFrameRatePoints);
    ZelPaceSetMaxNumberOfFrameRatePoints(&h.pace, 1);
    EXPECT_EQ(1u, h.pace.numFrameRatePoints);
    ZelPaceSetMaxNumberOfFrameRatePoints(&h.pace, 0);
    EXPECT_EQ(1u, h.pace.numFrameRatePoints) << "a decision needs one frame-rate point";
    EXPECT_STREQ("error", ZelPaceThresholdName(9));
}

// The pixel rate above a threshold for part of each 20-second window: more
// than 18 s sets the flag, at most 10 s clears it, between keeps it.
TEST(ZelH264SvcEncoderPaceTest, HysteresisDecidesOncePerWindow)
{
    PaceHarness h;
    h.Start720p();
    const ZelUint32 threshold = h.Point(0, 0).thresholds[ZEL_PACE_PR_MIN_TO_FORCE_3SL];
    ASSERT_EQ(1728000u, threshold);
    const ZelUint32 high = threshold + 1, low = threshold - 1;
    ASSERT_EQ(0, h.Point(0, 0).flags[ZEL_PACE_PR_MIN_TO_FORCE_3SL]);
    struct Window
    {
        int secondsAbove;
        ZelUint8 flag;
    };
    const Window windows[] = {{19, 1}, {15, 1}, {9, 0}, {15, 0}, {19, 1}};
    h.Limits(high, 0);  // opens the first window
    for (const Window &w : windows)
    {
        SCOPED_TRACE(w.secondsAbove);
        const ZelUint8 before = h.Point(0, 0).flags[ZEL_PACE_PR_MIN_TO_FORCE_3SL];
        ZelTimeVirtualClockAdvance(w.secondsAbove * kSecond);
        h.Limits(low, 0);
        EXPECT_EQ(before, h.Point(0, 0).flags[ZEL_PACE_PR_MIN_TO_FORCE_3SL]) << "decided before the window ended";
        ZelTimeVirtualClockAdvance((20 - w.secondsAbove) * kSecond);
        h.Limits(high, 0);  // closes the window, opens the next
        EXPECT_EQ(w.flag, h.Point(0, 0).flags[ZEL_PACE_PR_MIN_TO_FORCE_3SL]);
    }
    // The same limits again change nothing, however late.
    ZelTimeVirtualClockAdvance(19 * kSecond);
    h.Limits(high, 0);
    ZelTimeVirtualClockAdvance(2 * kSecond);
    h.Limits(high, 0);
    EXPECT_EQ(1, h.Point(0, 0).flags[ZEL_PACE_PR_MIN_TO_FORCE_3SL]);
}

TEST(ZelH264SvcEncoderPaceTest, MinimumBitRateFollowsTheLevel)
{
    struct Case
    {
        ZelUint32 level, bwMin, minimum;
    };
    const Case cases[] = {
        {0, 1000000, 1250000}, {1, 1000000, 1111111}, {2, 1000000, 1000000}, {2, 30000, 50000}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", BWmin " << c.bwMin);
        PaceHarness h;
        h.Start720p(c.level);
        const ZelUint32 pixels = 1280 * 720 * 30;
        EXPECT_EQ(c.level == 1 ? pixels >> 3 : c.level == 2 ? pixels >> 2 : pixels >> 4,
                  h.Point(0, 0).thresholds[ZEL_PACE_PR_MIN_TO_FORCE_3SL]);
        h.Limits(0, c.bwMin);
        ZelPaceUpdate(&h.pace, nullptr, 0);  // the first update decides at once
        ASSERT_EQ(1u, h.told.size());
        EXPECT_TRUE(ZelPaceInfoIsBitRateRangeChanged(&h.told[0]));
        EXPECT_EQ(c.minimum, ZelPaceInfoGetMinBitRate(&h.told[0]));
        EXPECT_EQ(0u, ZelPaceInfoGetMaxBitRate(&h.told[0]));
    }
}

// Decisions come at most every 5 s; the listener hears each change once,
// and without a listener the change waits.
TEST(ZelH264SvcEncoderPaceTest, ListenerRunsOncePerChange)
{
    PaceHarness h;
    h.Start720p();
    h.Limits(0, 1000000);
    ZelPaceUpdate(&h.pace, nullptr, 0);
    ASSERT_EQ(1u, h.told.size());
    EXPECT_EQ(1280u, ZelPaceInfoGetWidth(&h.told[0]));
    EXPECT_EQ(720u, ZelPaceInfoGetHeight(&h.told[0]));
    EXPECT_EQ(30u, ZelPaceInfoGetFrameRate(&h.told[0]));
    EXPECT_FALSE(ZelPaceInfoIsResolutionChange(&h.told[0]));
    EXPECT_FALSE(ZelPaceInfoIsOperatingModeChange(&h.told[0]));

    ZelTimeVirtualClockAdvance(kSecond);
    ZelPaceUpdate(&h.pace, nullptr, 0);
    ZelTimeVirtualClockAdvance(5 * kSecond);
    ZelPaceUpdate(&h.pace, nullptr, 0);  // decides: nothing new
    EXPECT_EQ(1u, h.told.size());

    // Without a listener the new limits' change waits.
    ZelPaceSetListener(&h.pace, nullptr);
    h.Limits(0, 2000000);
    ZelPaceUpdate(&h.pace, nullptr, 0);
    ZelTimeVirtualClockAdvance(6 * kSecond);
    ZelPaceUpdate(&h.pace, nullptr, 0);
    EXPECT_EQ(1u, h.told.size());
    ZelPaceSetListener(&h.pace, &PaceHarness::Listen);
    ZelPaceUpdate(&h.pace, nullptr, 0);
    ASSERT_EQ(2u, h.told.size());
    EXPECT_EQ(2500000u, ZelPaceInfoGetMinBitRate(&h.told[1]));
    ZelPaceUpdate(&h.pace, nullptr, 0);
    EXPECT_EQ(2u, h.told.size());
}

TEST(ZelH264SvcEncoderPaceTest, NothingIsDecidedWithoutLimitsOrParameters)
{
    PaceHarness h;
    ZelPaceSetMaxInputParams(&h.pace, 1280, 720, 30);
    ZelPaceSetEnabled(&h.pace, ZEL_TRUE);
    ZelPaceUpdate(&h.pace, nullptr, 0);
    h.Limits(0, 1000000);
    ZelPaceUpdate(&h.pace, nullptr, 0);
    // The listener hears of the new limits, but nothing was decided.
    ASSERT_EQ(1u, h.told.size());
    EXPECT_TRUE(ZelPaceInfoIsBitRateRangeChanged(&h.told[0]));
    EXPECT_EQ(0u, ZelPaceInfoGetWidth(&h.told[0]));
    EXPECT_EQ(0u, ZelPaceInfoGetMinBitRate(&h.told[0]));
    h.told.clear();
    ZelPaceSetEnabled(&h.pace, ZEL_FALSE);
    h.Limits(0, 3000000);
    const ZelH264OperatingMode mode = {2, 2, 1};
    EXPECT_EQ(0u, ZelPaceSetEncoderParams(&h.pace, 1280, 720, 30, 2, &mode, ZEL_FALSE));
    ZelTimeVirtualClockAdvance(6 * kSecond);
    ZelPaceUpdate(&h.pace, nullptr, 0);
    EXPECT_TRUE(h.told.empty()) << "disabled";
}

// A downsample event skips operating point 0; a second one before the
// point changes keeps the bound at 1; an upsample event restores point 0.
TEST(ZelH264SvcEncoderPaceTest, GracefulDegradationBoundsTheOperatingPoints)
{
    PaceHarness h;
    h.Start720p();
    h.Limits(0, 1000000);
    ZelPaceUpdate(&h.pace, nullptr, 0);
    ASSERT_EQ(1u, h.told.size());
    ASSERT_EQ(1280u, ZelPaceInfoGetWidth(&h.told[0]));

    ZelPaceSetGdParams(&h.pace, 1, nullptr, nullptr);
    ZelPaceSetGdParams(&h.pace, 1, nullptr, nullptr);
    EXPECT_EQ(1u, h.pace.gdMinOperatingPoint);
    ZelTimeVirtualClockAdvance(6 * kSecond);
    ZelPaceUpdate(&h.pace, nullptr, 0);
    ASSERT_EQ(2u, h.told.size());
    EXPECT_TRUE(ZelPaceInfoIsResolutionChange(&h.told[1]));
    EXPECT_EQ(960u, ZelPaceInfoGetWidth(&h.told[1]));
    EXPECT_EQ(540u, ZelPaceInfoGetHeight(&h.told[1]));
    EXPECT_EQ(1280u, ZelPaceInfoGetPreviousWidth(&h.told[1]));
    EXPECT_EQ(720u, ZelPaceInfoGetPreviousHeight(&h.told[1]));
    EXPECT_EQ(0u, h.Point(0, 0).allowedLayers) << "not tried";

    ZelPaceSetGdParams(&h.pace, 3, nullptr, nullptr);  // neither
    EXPECT_EQ(1u, h.pace.gdMinOperatingPoint);
    ZelPaceSetGdParams(&h.pace, 2, nullptr, nullptr);
    EXPECT_EQ(0u, h.pace.gdMinOperatingPoint);
    ZelTimeVirtualClockAdvance(6 * kSecond);
    ZelPaceUpdate(&h.pace, nullptr, 0);
    ZelPaceInfo info;
    ZelPaceCopyInfo(&h.pace, &info);
    EXPECT_EQ(1280u, info.width);
    EXPECT_EQ(720u, info.height);
}

// With the low-bit-rate mode the derived mode's rate differs even where
// the layer count does not: the operating mode is still recommended.
TEST(ZelH264SvcEncoderPaceTest, LowBitRateModeChangesTheOperatingMode)
{
    PaceHarness h;
    h.Start720p();
    ZelPaceSetLowRateHdMode(&h.pace, ZEL_TRUE);
    h.Limits(0, 1000000);
    // Below the low-bit-rate bound for a full window.
    ZelPaceEncoderParamsUpdateTargetBitrate(&h.pace, 100000);
    ZelTimeVirtualClockAdvance(20 * kSecond);
    ZelPaceEncoderParamsUpdateTargetBitrate(&h.pace, 100001);
    ASSERT_EQ(0, h.Point(0, 0).flags[ZEL_PACE_TARGET_MAX_FOR_LOW_BITRATE_MODE]);
    ZelPaceUpdate(&h.pace, nullptr, 0);
    ASSERT_EQ(1u, h.told.size());
    EXPECT_TRUE(ZelPaceInfoIsOperatingModeChange(&h.told[0]));
    const ZelH264OperatingMode *mode = ZelPaceInfoGetOperatingMode(&h.told[0]);
    EXPECT_EQ(2u, mode->complexity);
    EXPECT_EQ(0u, mode->rate);
    EXPECT_EQ(2u, mode->scalability);
}

// The plug-in with its encoder thread: a PACE listener that sets the
// operating mode from inside the encoder thread while the test thread sends
// frames, show limits, target rates and operating modes.
class RecordingOwner
{
public:
    static ZelUint32 Record(ZelCodecInstanceHead *head, const ZelMediaPayload *payload,
                            const ZelClientFramePacketInfo *info, void *, ZelBool)
    {
        RecordingOwner *self = (RecordingOwner *)head->owner;
        const ZelMediaPayloadDescription *d = ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (info->marker)
            self->markers++;
        self->changed.notify_all();
        return d->data.length;
    }
    // After every frame the encoder took, coded or dropped by graceful
    // degradation (on by default), on the encoder thread.
    static void FrameDone(ZelH264SvcEncoderPlugIn *plugIn, const ZelH264EncodedFrameInfo *, void *userData)
    {
        RecordingOwner *self = (RecordingOwner *)userData;
        const bool dropped = ZelH264EncoderIsFrameDropped(&plugIn->encoder) != 0;
        std::lock_guard<std::mutex> lock(self->mutex);
        self->processed++;
        self->dropped += dropped;
        self->changed.notify_all();
    }
    bool WaitProcessed(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(120), [&] { return processed >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    size_t markers = 0;
    size_t processed = 0;
    size_t dropped = 0;
};

struct ModeSetter
{
    ZelH264SvcEncoderPlugIn *plugIn;
    std::atomic<int> calls{0};
    std::atomic<int> refused{0};
    static void Listen(void *owner, const ZelPaceInfo *info)
    {
        ModeSetter *self = (ModeSetter *)owner;
        self->calls++;
        const ZelH264OperatingMode mode = {2, ZelPaceInfoGetFrameRate(info) > 0 ? 1u : 0u, 0};
        if (!ZelH264SvcEncoderPlugInSetOperatingMode(self->plugIn, &mode))
            self->refused++;
        // Takes the plug-in lock, then the PACE lock, as slot 24 does on
        // the test thread: called under the PACE lock, this would invert
        // the order.
        ZelH264SvcEncoderPlugInSetPaceThreshLevel(self->plugIn, 1);
    }
};

TEST(ZelH264SvcEncoderPaceTest, ListenerSetsTheOperatingModeWhileFramesFlow)
{
    ZelH264SvcPlugInInitialize();
    ZelTimeVirtualClockInstall(kSecond);
    zeltest::CountingAllocator allocator;
    ZelSource source;
    ZelMedia media;
    ZelSourceConstruct(&source, 0, 5, ZelAllocatorGetDefault());
    ZelMediaConstruct(&media, 96, "H264", ZelAllocatorGetDefault());
    media.clockRate = 90000;
    const ZelEncoderPlugInOps *ops = ZelH264SvcEncoderPlugInGetOps();
    ZelCodecInstanceHead *head = ops->create(&source, &media, nullptr, 7, allocator.get());
    ASSERT_NE(nullptr, head);
    RecordingOwner owner;
    ZelCodecOwnerOps ownerOps = {};
    ownerOps.sendEncodedFrame = &RecordingOwner::Record;
    head->owner = &owner;
    head->ownerOps = &ownerOps;
    ZelH264SvcEncoderPlugIn *p = (ZelH264SvcEncoderPlugIn *)head;
    ZelH264SvcEncoderPlugInSetAgeThreshold(p, 0xFFFFFFFFu);  // the clock jumps while frames wait
    // Sized before the frames come: a resize drops what waits in the queue.
    ASSERT_TRUE(ZelH264SvcEncoderPlugInSetFrameDimensions(p, 128, 96, 1, 1));

    ModeSetter setter;
    setter.plugIn = p;
    ZelH264SvcEncoderPlugInSetMaxInputParams(p, 128, 96, 30);
    ZelH264SvcEncoderPlugInSetPaceThreshLevel(p, 1);
    ZelH264SvcEncoderPlugInSetPaceListenerData(p, &setter);
    ZelH264SvcEncoderPlugInSetPaceListener(p, &ModeSetter::Listen);
    ZelH264SvcEncoderPlugInSetEncodedFrameListener(p, &RecordingOwner::FrameDone, &owner);
    ZelH264SvcEncoderPlugInEnablePace(p);

    const int frames = 24;
    for (int n = 0; n < frames; n++)
    {
        ZelYuv420Image image;
        ZelYuv420ImageConstruct(&image, 128, 96, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
        for (ZelUint32 y = 0; y < 96; y++)
            for (ZelUint32 x = 0; x < 128; x++)
                ZelYuv420ImageGetY(&image)[y * ZelYuv420ImageGetYPitch(&image) + x] = (ZelUint8)(x * 2 + y + n * 3);
        ZelVideoFrame frame;
        const ZelTime sampleTime = kSecond + n * 40000000ll;
        ZelVideoFrameConstruct(&frame, &image, 1, 1, sampleTime, sampleTime, ZelAllocatorGetDefault());
        ASSERT_TRUE(ops->sendFrame(head, &frame.sample));
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
        // New limits every frame, the clock past a decision every few.
        const ZelCodecSize minimum = {64, 48}, maximum = {128, 96};
        ops->setServerParams(head, minimum, maximum, 5, 30, 0, 0, 200000 + 50000 * (ZelUint32)(n % 3), 0);
        ops->setTargetBitRate(head, 300000 + 1000 * (ZelUint32)n);
        const ZelH264OperatingMode mode = {2, (ZelUint32)(n % 2), 0};
        EXPECT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(p, &mode));
        if (n % 4 == 3)
            ZelTimeVirtualClockAdvance(6 * kSecond);
    }
    // Every frame is coded (one marker each) unless graceful degradation
    // dropped it.
    EXPECT_TRUE(owner.WaitProcessed(frames));
    {
        std::lock_guard<std::mutex> lock(owner.mutex);
        EXPECT_EQ(owner.markers + owner.dropped, (size_t)frames);
        // The ladder keeps at least one picture in four.
        EXPECT_GE(owner.markers, (size_t)frames / 4);
    }
    ops->stop(head);
    EXPECT_LE(2, setter.calls.load());
    EXPECT_EQ(0, setter.refused.load());
    ops->destroy(head);
    EXPECT_EQ(0, allocator.outstandingBlocks());
    ZelMediaDestruct(&media);
    ZelSourceDestruct(&source);
    ZelTimeVirtualClockUninstall();
    ZelH264SvcPlugInUninitialize();
}
// Slot 24 hands PACE the show limits, slot 7 the target rate in whole kbps;
// graceful-degradation signals reach PACE only while a listener is set.
TEST(ZelH264SvcEncoderPaceTest, PlugInFeedsPace)
{
    ZelH264SvcPlugInInitialize();
    ZelTimeVirtualClockInstall(kSecond);
    zeltest::CountingAllocator allocator;
    ZelMedia media;
    ZelMediaConstruct(&media, 96, "H264-SVC", ZelAllocatorGetDefault());
    const ZelEncoderPlugInOps *ops = ZelH264SvcEncoderPlugInGetOps();
    ZelCodecInstanceHead *head = ops->create(nullptr, &media, nullptr, 7, allocator.get());
    ASSERT_NE(nullptr, head);
    ZelH264SvcEncoderPlugIn *p = (ZelH264SvcEncoderPlugIn *)head;
    EXPECT_FALSE(p->pace.enabled);
    ZelH264SvcEncoderPlugInSetMaxInputParams(p, 1280, 720, 30);
    ZelH264SvcEncoderPlugInEnablePace(p);
    EXPECT_TRUE(p->pace.enabled);

    const ZelCodecSize minimum = {320, 180}, maximum = {1280, 720};
    ops->setServerParams(head, minimum, maximum, 7, 30, 1000000, 0xFFFFFFFFu, 800000, 2000000);
    EXPECT_TRUE(p->pace.serverParamsReceived);
    EXPECT_EQ(1000000u, p->pace.prMin);
    EXPECT_EQ(800000u, p->pace.bwMin);
    EXPECT_EQ(800000u, p->pace.lastBwMin);
    EXPECT_TRUE(p->pace.resMinValid);
    EXPECT_FALSE(p->pace.prMaxValid);
    EXPECT_EQ(1u, p->pace.info.bitRateRangeChanged);

    EXPECT_TRUE(ops->setTargetBitRate(head, 1234567));
    EXPECT_EQ(1234000u, p->pace.targetBitRate);

    ZelH264GdResolutionSignal down = {ZEL_GD_SIGNAL_DOWNSAMPLE, 1280, 720};
    ZelH264SvcEncoderPlugInOnGdEvent(&down, p);
    EXPECT_EQ(0u, p->pace.gdMinOperatingPoint) << "no listener";
    ZelH264SvcEncoderPlugInSetPaceListener(p, [](void *, const ZelPaceInfo *) {});
    ZelH264SvcEncoderPlugInOnGdEvent(&down, p);
    EXPECT_EQ(1u, p->pace.gdMinOperatingPoint);
    ZelH264GdResolutionSignal up = {ZEL_GD_SIGNAL_UPSAMPLE, 1280, 720};
    ZelH264SvcEncoderPlugInOnGdEvent(&up, p);
    EXPECT_EQ(0u, p->pace.gdMinOperatingPoint);

    ZelH264SvcEncoderPlugInSetSingleResolutionMode(p, ZEL_TRUE);
    ZelH264SvcEncoderPlugInSetMaxInputParams(p, 640, 360, 30);
    EXPECT_EQ(1u, p->pace.numOperatingPoints);
    ZelH264SvcEncoderPlugInSetMaxNumberOfFrameRatePoints(p, 0);
    EXPECT_EQ(2u, p->pace.numFrameRatePoints);
    ZelH264SvcEncoderPlugInDisablePace(p);
    EXPECT_FALSE(p->pace.enabled);
    ops->stop(head);
    ops->destroy(head);
    EXPECT_EQ(0, allocator.outstandingBlocks());
    ZelMediaDestruct(&media);
    ZelTimeVirtualClockUninstall();
    ZelH264SvcPlugInUninitialize();
}
}  // namespace
