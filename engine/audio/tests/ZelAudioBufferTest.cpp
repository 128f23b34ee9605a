#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "ZelAudio.h"
#include "ZelAudioBuffer.h"
#include "ZelAudioTestSupport.h"
#include "ZelCoreTestSupport.h"
#include "ZelMediaFrame.h"
#include "ZelTime.h"

namespace {

const ZelTime kMs = 1000000;

class AudioBuffer : public AudioModuleTest
{
protected:
    void TearDown() override
    {
        for (ZelAudioBuffer *b : built_)
            ZelAudioBufferDestruct(b);
        for (ZelAudioBuffer *b : built_)
            delete b;
        if (clock_)
            ZelTimeVirtualClockUninstall();
        AudioModuleTest::TearDown();
    }

    ZelAudioBuffer *Make(ZelUint32 rate, ZelUint32 channels, bool adaptive = true, ZelAllocator *a = nullptr)
    {
        auto *b = new ZelAudioBuffer;
        if (ZelAudioBufferConstruct(b, rate, 16, channels, a != nullptr ? a : allocator.Get()) == nullptr)
        {
            delete b;
            return nullptr;
        }
        ZelAudioBufferSetName(b, "t");
        if (!adaptive)
            ZelAudioBufferSetAdaptive(b, 0);
        built_.push_back(b);
        return b;
    }

    // Arrival times come from the virtual clock, which starts away from 0
    // (0 means "no arrival yet").
    void StartClock()
    {
        ZelTimeVirtualClockInstall(1000 * kMs);
        clock_ = true;
    }

    // Adds a frame of samples with its media time; the frame's blocks come
    // from alloc (the test's allocator unless given).
    ZelBool AddFrame(ZelAudioBuffer *b, const std::vector<ZelInt16> &data, ZelUint32 rate, ZelUint32 channels,
                     ZelTime mediaTime, ZelAllocator *alloc = nullptr)
    {
        ZelAllocator *a = alloc != nullptr ? alloc : allocator.Get();
        ZelAudioSamples s;
        ZelAudioSamplesConstruct(&s, 16, rate, channels, a);
        EXPECT_TRUE(ZelAudioSamplesSetData(&s, (ZelUint32)data.size(), data.data()));
        ZelMediaFrame f;
        EXPECT_NE(ZelMediaFrameConstructFromAudioSamples(&f, &s, mediaTime, 0, a), nullptr);
        ZelBool r = ZelAudioBufferAddFrame(b, &f);
        ZelMediaFrameDestruct(&f);
        ZelAudioSamplesDestruct(&s);
        return r;
    }

    std::vector<ZelInt16> Read(ZelAudioBuffer *b, ZelUint32 count, ZelBool *ok)
    {
        std::vector<ZelInt16> out(count, 0x5A5A);
        *ok = ZelAudioBufferGetSamples(b, out.data(), count);
        return out;
    }

    std::vector<ZelAudioBuffer *> built_;
    bool clock_ = false;
};

std::vector<ZelInt16> Ramp(ZelUint32 count, int step)
{
    std::vector<ZelInt16> v(count);
    for (ZelUint32 i = 0; i < count; i++)
        v[i] = (ZelInt16)(i * step);
    return v;
}

TEST_F(AudioBuffer, SizesAndDefaultThresholdsFollowTheFormat)
{
    ZelAudioBuffer *b = Make(32000, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bytesPerMillisecond, 64u);
    EXPECT_EQ(b->storageBlock->capacity, 128000u);
    EXPECT_EQ(ZelDataBufferGetCapacity(&b->conversionScratch), 64000u);
    EXPECT_EQ(ZelDataBufferGetCapacity(&b->resamplingScratch), 64000u);
    EXPECT_EQ(b->lowest, 2560u);
    EXPECT_EQ(b->low, 3200u);
    EXPECT_EQ(b->high, 5120u);
    EXPECT_EQ(b->highest, 5760u);
    EXPECT_EQ(b->max, 6400u);
    EXPECT_EQ(ZelAudioBufferGetTargetSizeInMilliseconds(b), 65u);
    EXPECT_STREQ(ZelAudioBufferGetName(b), "t");
    EXPECT_EQ(b->adaptive, 1);
    EXPECT_EQ(b->chargingLatch, 1);
}

TEST_F(AudioBuffer, RefusesFormatsItCannotHoldAndCleansUpAfterFailedAllocations)
{
    ZelAudioBuffer b;
    EXPECT_EQ(ZelAudioBufferConstruct(&b, 48000, 8, 2, allocator.Get()), nullptr);
    EXPECT_EQ(ZelAudioBufferConstruct(&b, 0xFFFFFFFFu, 16, 0xFFFFFFFFu, allocator.Get()), nullptr);
    // Every allocation of the construction fails once in turn.
    long failAt = 1;
    for (;; failAt++)
    {
        allocator.FailAt(failAt);
        if (ZelAudioBufferConstruct(&b, 48000, 16, 2, allocator.Get()) != nullptr)
        {
            ZelAudioBufferDestruct(&b);
            break;
        }
        EXPECT_EQ(allocator.Outstanding(), 0) << failAt;
    }
    EXPECT_GE(failAt, 3);
    allocator.FailAt(0);

    // Below 1000 samples per second there are no bytes per millisecond: the
    // buffer exists, but writes, reads and the target refuse.
    ZelAudioBuffer *tiny = Make(500, 1);
    ASSERT_NE(tiny, nullptr);
    zeltest::CapturingListener log;
    EXPECT_EQ(ZelAudioBufferGetTargetSizeInMilliseconds(tiny), 0u);
    EXPECT_FALSE(AddFrame(tiny, std::vector<ZelInt16>(10, 1), 500, 1, 0));
    EXPECT_FALSE(ZelAudioBufferAddSamples(tiny, std::vector<ZelInt16>(10, 1).data(), 10, 8000, 1, 0, 0, 0));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "Bytes per ms is 0").size(), 3u);
    // No channels at all: the same.
    ZelAudioBuffer *none = Make(48000, 0);
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(ZelAudioBufferAddSamples(none, std::vector<ZelInt16>(10, 1).data(), 10, 8000, 1, 0, 0, 0));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "Bytes per ms is 0").size(), 4u);
    ZelBool ok;
    Read(tiny, 10, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING,
                       "Sample rate is 500, channel # is 1, bytes per ms is 0, samples per ms is 0, # of samples is 10")
                  .size(),
              1u);
}

// The buffer's records keep their category across a full stop and restart
// of the audio module (and with it the log).
TEST_F(AudioBuffer, LogsUnderItsCategoryAfterTheModuleRestarts)
{
    ZelAudioUninitialize();
    ASSERT_TRUE(ZelAudioInitialize());
    ZelInt32 category = ZelAudioGetLogCategory(ZEL_AUDIO_LOG_BUFFER);
    ASSERT_GE(category, 0);
    EXPECT_STREQ(ZelLogCategoryGetName(category), "ZelAudioBuffer");
    ZelAudioBuffer *b = Make(8000, 1);
    zeltest::CapturingListener log;
    ZelAudioBufferGetSamples(b, nullptr, 0);
    auto records = log.Find(ZEL_LOG_LEVEL_WARNING, "Sample rate is 8000");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, category);
}

TEST_F(AudioBuffer, RefusesReadsWhileChargingAndCountsTheRefusedTime)
{
    ZelAudioBuffer *b = Make(32000, 1);
    zeltest::CapturingListener log;
    std::vector<ZelInt16> block(320, 7);  // 10 ms
    ZelBool ok = ZEL_TRUE;
    for (ZelUint32 i = 0; i < 6; i++)
    {
        ASSERT_TRUE(ZelAudioBufferAddSamples(b, block.data(), 320, 32000, 1, i * 320, 0, 0));
        std::vector<ZelInt16> out = Read(b, 320, &ok);
        EXPECT_FALSE(ok) << i;
        EXPECT_EQ(out[0], 0x5A5A);  // untouched
        EXPECT_EQ(b->stats.under, (ZelUint64)(i + 1) * 10 * kMs);
    }
    EXPECT_EQ(ZelAudioBufferGetFill(b), 3840u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Charging t: buf: 0 ms max: 0 ms total: 60 sd: 0").size(), 1u);
    ASSERT_TRUE(ZelAudioBufferAddSamples(b, block.data(), 320, 32000, 1, 6 * 320, 0, 0));
    EXPECT_EQ(ZelAudioBufferGetFill(b), 4480u);  // 70 ms
    std::vector<ZelInt16> out = Read(b, 320, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(b->stats.total, 10 * (ZelUint64)kMs);
    EXPECT_EQ(b->stats.buffered, 60 * (ZelUint64)kMs);
    // The latch is clear now: less than 70 ms still plays.
    out = Read(b, 320, &ok);
    EXPECT_TRUE(ok);
}

TEST_F(AudioBuffer, ShortReadPadsWithSilenceAndRechargesWhenEmpty)
{
    ZelAudioBuffer *b = Make(32000, 1);
    std::vector<ZelInt16> data = Ramp(2340, 1);
    ASSERT_TRUE(ZelAudioBufferAddSamples(b, data.data(), 2340, 32000, 1, 0, 0, 0));
    ZelBool ok;
    Read(b, 2240, &ok);
    ASSERT_TRUE(ok);
    std::vector<ZelInt16> out = Read(b, 640, &ok);
    EXPECT_TRUE(ok);
    for (ZelUint32 i = 0; i < 640; i++)
        ASSERT_EQ(out[i], i < 100 ? (ZelInt16)(2240 + i) : 0) << i;
    EXPECT_EQ(ZelAudioBufferGetFill(b), 0u);
    EXPECT_EQ(b->chargingLatch, 1);
    out = Read(b, 640, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out[0], 0x5A5A);
}

TEST_F(AudioBuffer, PlainQueueHandsOutWholeRequestsOnly)
{
    ZelAudioBuffer *b = Make(16000, 1, false);
    std::vector<ZelInt16> data = Ramp(300, 3);
    ASSERT_TRUE(ZelAudioBufferAddSamples(b, data.data(), 300, 16000, 1, 0, 0, 0));
    ZelBool ok;
    std::vector<ZelInt16> out = Read(b, 320, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out[0], 0x5A5A);
    out = Read(b, 160, &ok);
    EXPECT_TRUE(ok);
    for (ZelUint32 i = 0; i < 160; i++)
        ASSERT_EQ(out[i], data[i]);
    EXPECT_EQ(ZelAudioBufferGetFillInMilliseconds(b), 8u);

    // Empty and not charging: silence and false.
    Read(b, 140, &ok);
    EXPECT_TRUE(ok);
    zeltest::CapturingListener log;
    b->adaptive = 1;
    b->chargingLatch = 0;
    out = Read(b, 10, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Reading t: not enough samples in the buffer").size(), 1u);
}

TEST_F(AudioBuffer, SteadyArrivalsGiveTheMinimumJitterThresholds)
{
    StartClock();
    ZelAudioBuffer *b = Make(32000, 1);
    zeltest::CapturingListener log;
    std::vector<ZelInt16> silence(640, 0);
    for (ZelUint32 i = 0; i < 5; i++)
    {
        EXPECT_TRUE(AddFrame(b, silence, 32000, 1, (ZelTime)i * 20 * kMs));
        if (i == 0)
        {
            EXPECT_EQ(b->jitter, 0);  // the first frame only records its arrival
        }
        ZelTimeVirtualClockAdvance(20 * kMs);
    }
    EXPECT_EQ(b->jitter, 20 * kMs);
    EXPECT_EQ(b->lowest, 20u * 64);
    EXPECT_EQ(b->low, 30u * 64);
    EXPECT_EQ(b->high, 90u * 64);
    EXPECT_EQ(b->highest, 100u * 64);
    EXPECT_EQ(b->max, 140u * 64);
    EXPECT_EQ(ZelAudioBufferGetTargetSizeInMilliseconds(b), 60u);
    EXPECT_EQ(b->stats.max, 140 * (ZelUint64)kMs);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Readjust t delay: old 0 ms new 20 ms jitter: 20 ms noise: -96dBFS sd: 0")
                  .size(),
              1u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Stats t: buf: 0 ms over: 0 ms under: 0 ms total: 0 ms").size(), 1u);
    auto records = log.Find(ZEL_LOG_LEVEL_INFO, "New thresholds");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message,
              "New thresholds t: buf: 0 ms lowest: 20 ms low: 30 ms high: 90 ms highest: 100 ms max: 140 ms");
}

TEST_F(AudioBuffer, LateArrivalsWidenTheThresholdsAndHugeOnesAreIgnored)
{
    StartClock();
    ZelAudioBuffer *b = Make(8000, 1);
    zeltest::CapturingListener log;
    std::vector<ZelInt16> silence(160, 0);
    ZelTime media = 0;
    // A steady start, then every frame 60 ms late against its predecessor
    // alternating with one that catches up: variations of 60 ms, which pass
    // the spike rule once they recur.
    for (int i = 0; i < 40; i++)
    {
        AddFrame(b, silence, 8000, 1, media);
        media += 20 * kMs;
        ZelTimeVirtualClockAdvance(i >= 10 && i % 2 == 0 ? 80 * kMs : i >= 10 ? 0 : 20 * kMs);
    }
    EXPECT_GT(b->jitter, 20 * kMs);
    EXPECT_LE(b->jitter, 60 * kMs);
    ZelTime before = b->jitter;
    // A two-second jump is not measured.
    ZelTimeVirtualClockAdvance(2000 * kMs);
    AddFrame(b, silence, 8000, 1, media);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "Unusual delay detected on input: 1980 ms, ignoring").size(), 1u);
    EXPECT_EQ(b->jitter, before);

    // The same arrivals with the jitter capped at 40 ms: peak 40, spread
    // capped at a quarter of it, 10.
    ZelAudioBuffer *capped = Make(8000, 1);
    ASSERT_TRUE(ZelAudioBufferSetJitterLimits(capped, 20 * kMs, 40 * kMs));
    media = 0;
    for (int i = 0; i < 40; i++)
    {
        AddFrame(capped, silence, 8000, 1, media);
        media += 20 * kMs;
        ZelTimeVirtualClockAdvance(i >= 10 && i % 2 == 0 ? 80 * kMs : i >= 10 ? 0 : 20 * kMs);
    }
    EXPECT_EQ(capped->jitter, 40 * kMs);
    EXPECT_EQ(capped->stats.low, 45 * (ZelUint64)kMs);
    EXPECT_EQ(capped->stats.max, 100 * (ZelUint64)kMs);
    EXPECT_EQ(capped->high, 75u * 16);
    EXPECT_EQ(ZelAudioBufferGetTargetSizeInMilliseconds(capped), 60u);
}

TEST_F(AudioBuffer, TrackerTakesRecurringSpikesAsTheirMean)
{
    // Delays: from a mean of 0 every positive value is a spike; the first
    // three of a window leave the maximum alone, later ones enter as the
    // spikes' running mean.
    ZelAudioBufferTracker delays;
    ZelAudioBufferTrackerConstruct(&delays, 60000 * kMs, allocator.Get());
    struct Step
    {
        ZelInt64 value, maximum, mean;
    } steps[] = {{0, 0, 0}, {60, 0, 3}, {60, 0, 6}, {60, 0, 9}, {60, 60, 12}, {120, 63, 18}};
    ZelTime now = 0;
    for (const Step &s : steps)
    {
        ZelAudioBufferTrackerUpdate(&delays, now += 20 * kMs, s.value);
        EXPECT_EQ(ZelAudioBufferTrackerGetMaximum(&delays), s.maximum) << s.value;
        EXPECT_EQ(ZelAudioBufferTrackerGetMean(&delays), s.mean) << s.value;
    }
    // A window later the extremes move to the previous window; two windows
    // of silence only restart the window.
    ZelAudioBufferTrackerUpdate(&delays, now += 60001 * kMs, 5);
    EXPECT_EQ(delays.previousMaximum, 63);
    EXPECT_EQ(delays.currentMaximum, 0);
    EXPECT_EQ(ZelAudioBufferTrackerGetMaximum(&delays), 63);
    ZelAudioBufferTrackerUpdate(&delays, now += 130000 * kMs, 7);
    EXPECT_EQ(delays.windowStart, now);
    EXPECT_EQ(delays.previousMaximum, 63);

    // Levels: once the mean has settled near -60 dBFS every level lies above
    // three times it, so a single quiet frame enters as the spike mean.
    ZelAudioBufferTracker levels;
    ZelAudioBufferTrackerConstruct(&levels, 10000 * kMs, allocator.Get());
    now = 0;
    for (int i = 0; i < 30; i++)
        ZelAudioBufferTrackerUpdate(&levels, now += 20 * kMs, -60);
    EXPECT_GT(levels.spikeCount, 3);
    ZelAudioBufferTrackerUpdate(&levels, now += 20 * kMs, -80);
    EXPECT_EQ(ZelAudioBufferTrackerGetMinimum(&levels), -61);
}

TEST_F(AudioBuffer, SkewsInPausesByTheFillBand)
{
    // 32 kHz mono defaults in bytes: lowest 2560, low 3200, high 5120,
    // highest 5760, max 6400. Silence keeps the speech run at 0.
    struct Case
    {
        ZelUint32 fillBytes;
        ZelInt32 storedSamples;  // -1: dropped
    } cases[] = {
        {2880, 768},  // between lowest and low: +20 %
        {2560, 704},  // at lowest: +10 %
        {1280, 704},  // below lowest: +10 %
        {3200, 768},  // at low
        {4000, 640},  // between low and high: as it is
        {5120, 576},  // at high: -10 %
        {5760, 512},  // at highest: -20 %
        {6000, 512},  // below max
        {6400, -1},   // at max: dropped
        {9000, -1},
    };
    std::vector<ZelInt16> silence(640, 0);
    for (const Case &c : cases)
    {
        StartClock();
        ZelAudioBuffer *b = Make(32000, 1);
        std::vector<ZelInt16> prefill(c.fillBytes / 2, 0);
        ASSERT_TRUE(ZelAudioBufferAddSamples(b, prefill.data(), (ZelUint32)prefill.size(), 32000, 1, 0, 0, 0));
        ASSERT_TRUE(AddFrame(b, silence, 32000, 1, 20 * kMs));
        EXPECT_EQ(b->speechRun, 0u);
        if (c.storedSamples < 0)
        {
            EXPECT_EQ(ZelAudioBufferGetFill(b), c.fillBytes) << c.fillBytes;
            EXPECT_EQ(b->stats.over, 20 * (ZelUint64)kMs) << c.fillBytes;
            EXPECT_EQ(b->discharging, 1);
        }
        else
        {
            EXPECT_EQ(ZelAudioBufferGetFill(b), c.fillBytes + 2u * c.storedSamples) << c.fillBytes;
            EXPECT_EQ(b->stats.over, 0u);
        }
        ZelTimeVirtualClockUninstall();
        clock_ = false;
    }
}

TEST_F(AudioBuffer, SpeechIsNeitherSkewedNorDroppedUntilItRunsLong)
{
    StartClock();
    ZelAudioBuffer *b = Make(32000, 1);
    std::vector<ZelInt16> silence(640, 0), speech(640);
    for (ZelUint32 i = 0; i < 640; i++)
        speech[i] = (ZelInt16)(i % 2 ? 8000 : -8000);
    ZelTime media = 0;
    ASSERT_TRUE(AddFrame(b, silence, 32000, 1, media));  // sets the noise floor at -96 dBFS
    std::vector<ZelInt16> prefill(4000, 0);              // well above max
    ASSERT_TRUE(ZelAudioBufferAddSamples(b, prefill.data(), 4000, 32000, 1, 0, 0, 0));
    for (ZelUint32 i = 1; i <= 252; i++)
    {
        media += 20 * kMs;
        ZelTimeVirtualClockAdvance(20 * kMs);
        ZelUint32 before = ZelAudioBufferGetFill(b);
        ASSERT_TRUE(AddFrame(b, speech, 32000, 1, media));
        ASSERT_EQ(b->speechRun, i);
        if (i <= 250)
            ASSERT_EQ(ZelAudioBufferGetFill(b), before + 1280u) << i;
        else
            EXPECT_EQ(ZelAudioBufferGetFill(b), before) << i;  // a run above 250 over max drops
        if (ZelAudioBufferGetFill(b) > 100000u)
        {
            // Keep the ring from filling up: take out what the run added.
            ZelBool ok;
            Read(b, 20000, &ok);
        }
    }
}

TEST_F(AudioBuffer, CrossfadeGivesExactIntegerWeights)
{
    const ZelInt16 a[6] = {300, 300, 300, 300, 300, 300};
    const ZelInt16 b[6] = {-300, 600, -300, 600, -300, 600};
    ZelInt16 out[6];
    ZelAudioBufferCrossfade(a, b, out, 6, 2);  // F = 3, k = 0, 0, 1, 1, 2, 2
    const ZelInt16 stereo[6] = {-300, 600, -100, 500, 100, 400};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(out[i], stereo[i]) << i;
    ZelInt16 inPlace[4] = {7, 7, 7, 7};
    const ZelInt16 from[4] = {-7, -7, -7, -7};
    ZelAudioBufferCrossfade(inPlace, from, inPlace, 4, 1);  // truncation toward zero
    const ZelInt16 mono[4] = {-7, -3, 0, 3};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(inPlace[i], mono[i]) << i;
}

TEST_F(AudioBuffer, SkewedRampComesOutWithTheCrossfadeSamples)
{
    // x[i] = 10 i over 640 samples, h = 128 for 20 %.
    std::vector<ZelInt16> x = Ramp(640, 10);
    ZelBool ok;

    // Shortened: the first h fade out into the next h, which therefore come
    // out as (10 i (128 - i) + 10 (i + 128) i) / 128 = 20 i.
    ZelAudioBuffer *shorter = Make(32000, 1, false);
    ASSERT_TRUE(ZelAudioBufferAddSamples(shorter, x.data(), 640, 32000, 1, 0, -20, 0));
    ASSERT_EQ(ZelAudioBufferGetFill(shorter), 1024u);
    std::vector<ZelInt16> out = Read(shorter, 512, &ok);
    ASSERT_TRUE(ok);
    for (ZelUint32 i = 0; i < 512; i++)
        ASSERT_EQ(out[i], i < 128 ? (ZelInt16)(20 * i) : (ZelInt16)(10 * (i + 128))) << i;
    EXPECT_EQ(x[0], 0);  // the caller's block is not touched
    EXPECT_EQ(x[200], 2000);

    // Stretched: the stored samples 512 ... 639 fade out into 384 ... 511,
    // which gives the constant 5120, and 512 ... 639 follow again.
    ZelAudioBuffer *longer = Make(32000, 1, false);
    ASSERT_TRUE(ZelAudioBufferAddSamples(longer, x.data(), 640, 32000, 1, 0, 20, 0));
    ASSERT_EQ(ZelAudioBufferGetFill(longer), 1536u);
    out = Read(longer, 768, &ok);
    ASSERT_TRUE(ok);
    for (ZelUint32 i = 0; i < 768; i++)
    {
        ZelInt16 expected = i < 512 ? (ZelInt16)(10 * i) : i < 640 ? 5120 : (ZelInt16)(10 * (i - 128));
        ASSERT_EQ(out[i], expected) << i;
    }

    // A blended first block into an empty buffer fades in over its tenth:
    // x[i] x k / 64.
    ZelAudioBuffer *faded = Make(32000, 1, false);
    ASSERT_TRUE(ZelAudioBufferAddSamples(faded, x.data(), 640, 32000, 1, 0, 0, 1));
    out = Read(faded, 640, &ok);
    for (ZelUint32 i = 0; i < 640; i++)
        ASSERT_EQ(out[i], i < 64 ? (ZelInt16)(10 * i * i / 64) : x[i]) << i;
}

TEST_F(AudioBuffer, OutOfOrderFrameIsDroppedAndTheGapBlended)
{
    ZelAudioBuffer *b = Make(32000, 1, false);
    zeltest::CapturingListener log;
    std::vector<ZelInt16> block(640, 1000);
    for (ZelUint32 n : {0u, 640u, 1280u})
        ASSERT_TRUE(ZelAudioBufferAddSamples(b, block.data(), 640, 32000, 1, n, 0, 0));
    ASSERT_EQ(ZelAudioBufferGetFill(b), 3840u);
    EXPECT_TRUE(ZelAudioBufferAddSamples(b, block.data(), 640, 32000, 1, 640, 0, 0));
    EXPECT_EQ(ZelAudioBufferGetFill(b), 3840u);
    EXPECT_EQ(b->lastSampleNumber, 640u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Receiving out of order frame for t sample number 640").size(), 1u);

    // 1920 - 640 - 640 samples missing: 20 ms; the first tenth of the block is
    // crossfaded into the stored end instead of being stored again.
    std::vector<ZelInt16> next(640, 3000);
    EXPECT_TRUE(ZelAudioBufferAddSamples(b, next.data(), 640, 32000, 1, 1920, 0, 0));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Missing 20 ms for t").size(), 1u);
    EXPECT_EQ(ZelAudioBufferGetFill(b), 3840u + 2u * 576u);
    ZelBool ok;
    std::vector<ZelInt16> out = Read(b, 1920 + 576, &ok);
    ASSERT_TRUE(ok);
    for (ZelUint32 k = 0; k < 64; k++)
        ASSERT_EQ(out[1920 - 64 + k], (ZelInt16)((1000 * (64 - (int)k) + 3000 * (int)k) / 64)) << k;
    EXPECT_EQ(out[1920], 3000);
}

TEST_F(AudioBuffer, ConvertsChannelsAndRates)
{
    ZelBool ok;
    ZelAudioBuffer *stereo = Make(16000, 2, false);
    std::vector<ZelInt16> mono = Ramp(160, 5);
    ASSERT_TRUE(ZelAudioBufferAddSamples(stereo, mono.data(), 160, 16000, 1, 0, 0, 0));
    std::vector<ZelInt16> out = Read(stereo, 320, &ok);
    ASSERT_TRUE(ok);
    for (ZelUint32 i = 0; i < 160; i++)
    {
        ASSERT_EQ(out[2 * i], mono[i]);
        ASSERT_EQ(out[2 * i + 1], mono[i]);
    }

    ZelAudioBuffer *single = Make(16000, 1, false);
    std::vector<ZelInt16> pairs(320);
    for (ZelUint32 i = 0; i < 160; i++)
    {
        pairs[2 * i] = (ZelInt16)i;
        pairs[2 * i + 1] = (ZelInt16)-1000;
    }
    ASSERT_TRUE(ZelAudioBufferAddSamples(single, pairs.data(), 320, 16000, 2, 0, 0, 0));
    out = Read(single, 160, &ok);
    ASSERT_TRUE(ok);
    for (ZelUint32 i = 0; i < 160; i++)
        ASSERT_EQ(out[i], (ZelInt16)i);

    // 20-ms frames at 48 kHz into a 32-kHz buffer: after the first, each
    // stores exactly two thirds of its samples.
    ZelAudioBuffer *resampled = Make(32000, 1, false);
    std::vector<ZelInt16> frame(960);
    for (ZelUint32 i = 0; i < 960; i++)
        frame[i] = (ZelInt16)(8000 * ((i / 24) % 2 ? 1 : -1));
    ASSERT_TRUE(ZelAudioBufferAddSamples(resampled, frame.data(), 960, 48000, 1, 0, 0, 0));
    for (ZelUint32 n = 1; n < 20; n++)
    {
        ZelUint32 before = ZelAudioBufferGetFill(resampled);
        ASSERT_TRUE(ZelAudioBufferAddSamples(resampled, frame.data(), 960, 48000, 1, n * 960, 0, 0));
        ASSERT_EQ(ZelAudioBufferGetFill(resampled) - before, 1280u) << n;
    }
}

TEST_F(AudioBuffer, RefusesBlocksWithoutRoomOrLongerThanTheScratch)
{
    ZelAudioBuffer *b = Make(32000, 1, false);
    zeltest::CapturingListener log;
    std::vector<ZelInt16> second(32000, 1);
    ASSERT_TRUE(ZelAudioBufferAddSamples(b, second.data(), 32000, 32000, 1, 0, 0, 0));
    ASSERT_TRUE(ZelAudioBufferAddSamples(b, second.data(), 32000, 32000, 1, 32000, 0, 0));
    ASSERT_EQ(ZelAudioBufferGetFill(b), 128000u);
    EXPECT_FALSE(ZelAudioBufferAddSamples(b, second.data(), 320, 32000, 1, 64000, 0, 0));
    EXPECT_EQ(ZelAudioBufferGetFill(b), 128000u);

    // Room again after a read, but the write may not reach the read position.
    ZelBool ok;
    Read(b, 320, &ok);
    EXPECT_FALSE(ZelAudioBufferAddSamples(b, second.data(), 320, 32000, 1, 64320, 0, 0));
    EXPECT_TRUE(ZelAudioBufferAddSamples(b, second.data(), 319, 32000, 1, 64320, 0, 0));
    EXPECT_EQ(ZelAudioBufferGetFill(b), 128000u - 2u);

    std::vector<ZelInt16> tooLong(32001, 1);
    ZelAudioBuffer *empty = Make(32000, 1, false);
    EXPECT_FALSE(ZelAudioBufferAddSamples(empty, tooLong.data(), 32001, 32000, 1, 0, 0, 0));
    EXPECT_EQ(ZelAudioBufferGetFill(empty), 0u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "Block of 32001 samples is longer than t can take at once").size(), 1u);
    // A mono block that stereo conversion would double past the scratch.
    ZelAudioBuffer *stereo = Make(16000, 2, false);
    EXPECT_TRUE(ZelAudioBufferAddSamples(stereo, tooLong.data(), 16000, 16000, 1, 0, 0, 0));
    EXPECT_FALSE(ZelAudioBufferAddSamples(stereo, tooLong.data(), 16001, 16000, 1, 16000, 0, 0));

    // Invalid blocks: the warning, false, and the last sample number kept.
    EXPECT_FALSE(ZelAudioBufferAddSamples(empty, second.data(), 320, 0, 1, 99, 0, 0));
    EXPECT_FALSE(ZelAudioBufferAddSamples(empty, second.data(), 320, 999, 1, 99, 0, 0));
    EXPECT_EQ(empty->lastSampleNumber, 0u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING,
                       "Samples per ms is 0, sampple rate is 999, channel # is 1, bits per sample is 16, sample # is "
                       "320")
                  .size(),
              1u);
}

// A blended block that then finds no room must not have crossfaded its head
// into the stored tail: the refused block leaves the stored audio as it was,
// whether the write position is below the read position or the block would
// have to wrap.
TEST_F(AudioBuffer, RefusedBlendedBlockLeavesTheStoredAudioAlone)
{
    for (bool wrapped : {false, true})
    {
        SCOPED_TRACE(wrapped ? "write below read" : "wrap needed");
        ZelAudioBuffer *b = Make(32000, 1, false);
        std::vector<ZelInt16> stored = Ramp(68000, 1);
        ZelBool ok;
        ASSERT_TRUE(ZelAudioBufferAddSamples(b, stored.data(), 32000, 32000, 1, 0, 0, 0));
        if (wrapped)
        {
            // 1.625 s written, 1 s read, then 0.5 s that wraps to the storage
            // start and ends 0.5 s below the read position.
            ASSERT_TRUE(ZelAudioBufferAddSamples(b, stored.data() + 32000, 20000, 32000, 1, 20000, 0, 0));
            Read(b, 32000, &ok);
            ASSERT_TRUE(ok);
            ASSERT_TRUE(ZelAudioBufferAddSamples(b, stored.data() + 52000, 16000, 32000, 1, 36000, 0, 0));
            ASSERT_LT(b->writePosition, b->readPosition);
            stored.erase(stored.begin(), stored.begin() + 32000);
        }
        else
        {
            // 63,000 of the 64,000 samples written: 31.25 ms left before the
            // storage end, nothing free before the read position.
            ASSERT_TRUE(ZelAudioBufferAddSamples(b, stored.data() + 32000, 31000, 32000, 1, 31000, 0, 0));
            stored.resize(63000);
        }
        const ZelUint32 fill = ZelAudioBufferGetFill(b);
        std::vector<ZelInt16> loud(20000, -20000);
        EXPECT_FALSE(ZelAudioBufferAddSamples(b, loud.data(), 20000, 32000, 1, 50000, 0, 1));
        EXPECT_EQ(ZelAudioBufferGetFill(b), fill);
        std::vector<ZelInt16> out = Read(b, fill / 2, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(out, stored);
    }
}

// At 44.1 kHz a millisecond is 88 samples in the buffer's sizes but 88.2 in
// a block: the room check counts the bytes the copy really writes, so a block
// 20 bytes too long for the space before the storage end is refused rather
// than written past it.
TEST_F(AudioBuffer, RoomCheckCountsTheBytesCopied)
{
    ZelAudioBuffer *b = Make(44100, 1, false);
    ASSERT_EQ(b->storageBlock->capacity, 176000u);
    std::vector<ZelInt16> block(40000, 3);
    ASSERT_TRUE(ZelAudioBufferAddSamples(b, block.data(), 40000, 44100, 1, 0, 0, 0));
    ASSERT_TRUE(ZelAudioBufferAddSamples(b, block.data(), 40000, 44100, 1, 40000, 0, 0));
    EXPECT_FALSE(ZelAudioBufferAddSamples(b, block.data(), 8010, 44100, 1, 40001, 0, 0));
    EXPECT_EQ(ZelAudioBufferGetFill(b), 160000u);
    EXPECT_TRUE(ZelAudioBufferAddSamples(b, block.data(), 8000, 44100, 1, 40002, 0, 0));
    EXPECT_EQ(ZelAudioBufferGetFill(b), 176000u);
}

TEST_F(AudioBuffer, StereoBlendsKeepTheChannelOrder)
{
    // 1770 samples: a tenth is 177, which is not a whole stereo frame.
    ZelAudioBuffer *b = Make(44100, 2, false);
    std::vector<ZelInt16> block(1770);
    for (ZelUint32 i = 0; i < 1770; i++)
        block[i] = (ZelInt16)(i % 2 ? -1000 : 1000);
    ASSERT_TRUE(ZelAudioBufferAddSamples(b, block.data(), 1770, 44100, 2, 0, 0, 0));
    ASSERT_TRUE(ZelAudioBufferAddSamples(b, block.data(), 1770, 44100, 2, 100000, 0, 1));
    ASSERT_TRUE(ZelAudioBufferAddSamples(b, block.data(), 1770, 44100, 2, 200000, 17, 0));
    ZelUint32 stored = ZelAudioBufferGetFill(b) / 2;
    ASSERT_EQ(stored % 2, 0u);
    ZelBool ok;
    std::vector<ZelInt16> out = Read(b, stored, &ok);
    for (ZelUint32 i = 0; i < stored; i++)
        ASSERT_EQ(out[i], i % 2 ? -1000 : 1000) << i;
}

TEST_F(AudioBuffer, StatsAddTheIdleTimeInNanoseconds)
{
    ZelAudioBuffer *b = Make(32000, 1);
    // A buffer that never moved has no idle time.
    EXPECT_EQ(ZelAudioBufferGetStats(b)->buffered, 0u);
    StartClock();
    std::vector<ZelInt16> silence(640, 0);
    ASSERT_TRUE(AddFrame(b, silence, 32000, 1, 0));
    ASSERT_TRUE(AddFrame(b, silence, 32000, 1, 20 * kMs));  // buffered: the fill before it, 22 ms
    ZelTimeVirtualClockAdvance(1500 * kMs + 700000);
    const ZelAudioBufferStats *stats = ZelAudioBufferGetStats(b);
    EXPECT_EQ(stats->buffered, 22 * (ZelUint64)kMs + 1500 * (ZelUint64)kMs);
    EXPECT_STREQ(ZelStringCStr(&stats->name), "t");

    ZelAudioBufferStats copy, other;
    ASSERT_NE(ZelAudioBufferStatsConstructCopy(&copy, stats), nullptr);
    ASSERT_NE(ZelAudioBufferStatsConstruct(&other, allocator.Get()), nullptr);
    EXPECT_TRUE(ZelAudioBufferStatsEqual(&copy, stats));
    EXPECT_FALSE(ZelAudioBufferStatsEqual(&other, stats));
    ASSERT_NE(ZelAudioBufferStatsAssign(&other, stats), nullptr);
    other.lowest += 5;  // not compared
    EXPECT_TRUE(ZelAudioBufferStatsEqual(&other, stats));
    other.over += 1;
    EXPECT_FALSE(ZelAudioBufferStatsEqual(&other, stats));
    ZelAudioBufferStatsDestruct(&copy);
    ZelAudioBufferStatsDestruct(&other);
}

TEST_F(AudioBuffer, ResetEmptiesAndRestoresTheDefaults)
{
    StartClock();
    ZelAudioBuffer *b = Make(32000, 1, false);
    std::vector<ZelInt16> block(640, 5);
    for (int i = 0; i < 3; i++)
    {
        AddFrame(b, block, 32000, 1, (ZelTime)i * 20 * kMs);
        ZelTimeVirtualClockAdvance(20 * kMs);
    }
    ZelBool ok;
    Read(b, 320, &ok);
    ASSERT_TRUE(ZelAudioBufferReset(b));
    EXPECT_EQ(ZelAudioBufferGetFill(b), 0u);
    EXPECT_EQ(b->adaptive, 1);
    EXPECT_EQ(b->lastArrivalTime, 0);
    EXPECT_EQ(b->readPosition, b->storage);
    EXPECT_EQ(ZelAudioBufferGetTargetSizeInMilliseconds(b), 65u);
    EXPECT_EQ(b->stats.total, 10 * (ZelUint64)kMs);  // counters keep their values
    EXPECT_STREQ(ZelAudioBufferGetName(b), "t");

    // Null arguments do nothing.
    EXPECT_FALSE(ZelAudioBufferReset(nullptr));
    EXPECT_FALSE(ZelAudioBufferAddFrame(nullptr, nullptr));
    EXPECT_FALSE(ZelAudioBufferGetSamples(nullptr, nullptr, 1));
    EXPECT_EQ(ZelAudioBufferGetStats(nullptr), nullptr);
    EXPECT_STREQ(ZelAudioBufferGetName(nullptr), "");
}

// The delivery thread adds 20-ms frames with jittered arrivals while the
// render thread pulls 10-ms blocks, over 60 s of 48-kHz stereo audio. The
// writer drives the virtual clock; nothing is allocated after construction.
TEST_F(AudioBuffer, WriterAndReaderThreadsShareTheBuffer)
{
    StartClock();
    ZelAudioBuffer *b = Make(48000, 2);
    ASSERT_NE(b, nullptr);
    const long callsAfterConstruction = allocator.Calls();
    unsigned seed = ZelAudioTestSeed("AudioBuffer.WriterAndReaderThreadsShareTheBuffer");
    std::atomic<bool> done{false};
    std::atomic<long> delivered{0};

    std::thread reader([&] {
        std::vector<ZelInt16> out(960);
        while (!done.load())
        {
            if (ZelAudioBufferGetSamples(b, out.data(), 960))
                delivered++;
            std::this_thread::yield();
        }
    });
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> jitter(-8, 8);
    std::uniform_int_distribution<int> sample(-3000, 3000);
    std::vector<ZelInt16> data(1920);
    ZelAllocator *frames = ZelAllocatorGetDefault();
    for (int i = 0; i < 3000; i++)
    {
        for (ZelInt16 &v : data)
            v = (ZelInt16)sample(random);
        // The writer keeps pace with the reader, as a real stream would.
        while (ZelAudioBufferGetFillInMilliseconds(b) > 150)
            std::this_thread::yield();
        ZelTimeVirtualClockAdvance((20 + jitter(random)) * kMs);
        EXPECT_TRUE(AddFrame(b, data, 48000, 2, (ZelTime)i * 20 * kMs, frames));
        ZelAudioBufferGetStats(b);
    }
    done = true;
    reader.join();
    EXPECT_EQ(allocator.Calls(), callsAfterConstruction);
    EXPECT_GT(delivered.load(), 0);
    EXPECT_LE(ZelAudioBufferGetFill(b), b->storageBlock->capacity);
}

}  // namespace
