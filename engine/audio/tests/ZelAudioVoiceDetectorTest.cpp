/*
 * Tests the voice detector through its construct, process and destruct calls, and partly through
 * its fields. Process takes interleaved 16-bit samples, replaces them in place with the same audio
 * 10 ms late, and returns how many 10 ms slots it completed, along with a level and two flags. The
 * tests go from the integer logarithm over delay, silence and refused input to synthetic speech,
 * and end with a digest of outputs and state. Tests on random input print their seed for replay.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ZelAudio.h"
#include "ZelAudioKernels.h"
#include "ZelAudioTestSupport.h"
#include "ZelAudioVoiceDetector.h"
#include "ZelCoreTestSupport.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

using AudioVoiceDetector = AudioModuleTest;

TEST_F(AudioVoiceDetector, LogarithmAndLevel)
{
    // Results are log10 scaled by 2^32, so a tolerance of 64 is about 1.5e-8 in the logarithm.
    // Input is capped at 2^31: 0x80000001 and 2^40 both give the value for 0x80000000, about 9.33
    // times 2^32.
    const double q32 = 4294967296.0;
    for (ZelUint64 v : {1ull, 2ull, 10ull, 1000ull, 40000ull, 123456789ull, 0x7FFFFFFFull})
        EXPECT_NEAR((double)ZelAudioVoiceDetectorLog10(v), std::log10((double)v) * q32, 64.0) << v;
    EXPECT_NEAR((double)ZelAudioVoiceDetectorLog10(0x80000000ull), 40080333579.0, 4.0);
    EXPECT_EQ(ZelAudioVoiceDetectorLog10(0x80000001ull), 40080333579ll);
    EXPECT_EQ(ZelAudioVoiceDetectorLog10(1ull << 40), 40080333579ll);
    // The level is ten times the logarithm, truncated, minus 96. For 40000 that is 46.02, cut to
    // 46, giving -50; at the cap, 93.3 gives -3. For 9, in the loop below, 9.54 gives -87, where
    // rounding would give -86.
    EXPECT_EQ(ZelAudioVoiceDetectorLevel(1), -96);
    EXPECT_EQ(ZelAudioVoiceDetectorLevel(40000), -50);
    EXPECT_EQ(ZelAudioVoiceDetectorLevel(0x80000000ull), -3);
    // At and beside the powers of ten the tenths are whole or nearly: the
    // level stays the truncated tenths of the Q32 logarithm.
    for (ZelUint64 p = 10; p <= 1000000000ull; p *= 10)
        for (ZelUint64 v : {p - 1, p, p + 1})
            EXPECT_EQ(ZelAudioVoiceDetectorLevel(v),
                      (ZelInt32)(10 * ZelAudioVoiceDetectorLog10(v) / (1ll << 32)) - 96)
                << v;
}

TEST_F(AudioVoiceDetector, DelaysByTenMillisecondsAndCountsSlots)
{
    // The stream is cut into calls of 960, 100 and 220 samples. At the default format's 320
    // samples a slot, that makes three slots, then none, then one once 100 + 220 fill it.
    ZelAudioVoiceDetector vad;
    ASSERT_EQ(ZelAudioVoiceDetectorConstructDefault(&vad, allocator.Get()), &vad);
    std::mt19937 random(ZelAudioTestSeed("AudioVoiceDetector.DelaysByTenMillisecondsAndCountsSlots"));
    std::uniform_int_distribution<int> sample(-8000, 8000);
    std::vector<ZelInt16> stream(960 + 100 + 220);
    for (ZelInt16 &v : stream)
        v = (ZelInt16)sample(random);

    std::vector<ZelInt16> call(stream.begin(), stream.begin() + 960);
    // Starting values outside the valid results, so the checks below show that the call wrote its
    // outputs.
    ZelInt32 level = 1234;
    ZelUint8 voice = 9, voiced = 9;
    EXPECT_EQ(ZelAudioVoiceDetectorProcess(&vad, call.data(), 960, &level, &voice, &voiced), 3u);
    // Output i is input i - 320: the delay starts out as silence, and this call's last 320
    // samples, from stream[640] on, are held back for later calls.
    for (ZelUint32 i = 0; i < 960; i++)
        ASSERT_EQ(call[i], i < 320 ? 0 : stream[i - 320]) << i;
    EXPECT_GT(level, -96);
    EXPECT_LE(voice, 1);
    EXPECT_EQ(vad.frameCounter, 3u);

    // Under 10 ms: no slot, the level untouched, the audio still delayed.
    std::vector<ZelInt16> shortCall(stream.begin() + 960, stream.begin() + 1060);
    level = 1234;
    EXPECT_EQ(ZelAudioVoiceDetectorProcess(&vad, shortCall.data(), 100, &level, &voice, &voiced), 0u);
    EXPECT_EQ(level, 1234);
    EXPECT_EQ(voice, 0);
    for (ZelUint32 i = 0; i < 100; i++)
        ASSERT_EQ(shortCall[i], stream[640 + i]) << i;
    // Its samples are analysed with the next call's.
    std::vector<ZelInt16> rest(stream.begin() + 1060, stream.end());
    // The delay counts samples, not calls, so the output resumes at stream[740], right after the
    // 100 samples the short call handed back.
    EXPECT_EQ(ZelAudioVoiceDetectorProcess(&vad, rest.data(), 220, &level, &voice, &voiced), 1u);
    for (ZelUint32 i = 0; i < 220; i++)
        ASSERT_EQ(rest[i], stream[740 + i]) << i;
    ZelAudioVoiceDetectorDestruct(&vad);
}

TEST_F(AudioVoiceDetector, NearSilenceIsNotAnalysed)
{
    ZelAudioVoiceDetector vad;
    ASSERT_NE(ZelAudioVoiceDetectorConstruct(&vad, 16000, 2, 320, allocator.Get()), nullptr);
    // Two slots of 16 kHz stereo with samples from -29 to 29. The return value still counts both
    // slots, but frameCounter stays 0: the level is reported as -96 and the flags as 0 without an
    // analysis.
    std::vector<ZelInt16> call(640);
    for (ZelUint32 i = 0; i < call.size(); i++)
        call[i] = (ZelInt16)((i % 59) - 29);
    ZelInt32 level = 0;
    ZelUint8 voice = 1, voiced = 1;
    EXPECT_EQ(ZelAudioVoiceDetectorProcess(&vad, call.data(), 640, &level, &voice, &voiced), 2u);
    EXPECT_EQ(level, -96);
    EXPECT_EQ(voice, 0);
    EXPECT_EQ(voiced, 0);
    EXPECT_EQ(vad.frameCounter, 0u);
    for (ZelUint32 i = 0; i < ZEL_AUDIO_VAD_SLOTS; i++)
        EXPECT_EQ(vad.voice[i] | vad.voiced[i] | vad.active[i], 0);
    ZelAudioVoiceDetectorDestruct(&vad);
}

TEST_F(AudioVoiceDetector, RefusesOversizedFormatsAndCalls)
{
    // Has to exist before the calls that are meant to fail, as their error messages are looked up
    // in it afterwards.
    zeltest::CapturingListener log;
    // The bound is on samples per 10 ms: 96000 Hz stereo makes 1920 and is refused, while 96000 Hz
    // mono and 48000 Hz stereo both make 960 and pass. Nine channels at 8000 Hz make only 720 and
    // are refused all the same, so the channel count has a limit of its own. 11025 Hz doesn't
    // divide evenly and uses a block of 110.
    struct
    {
        ZelUint32 rate, channels;
        bool ok;
    } formats[] = {{96000, 2, false}, {96000, 1, true}, {48000, 2, true}, {8000, 9, false}, {0, 1, false},
                   {44100, 2, true},  {11025, 1, true}, {8000, 1, true}};
    for (const auto &f : formats)
    {
        ZelAudioVoiceDetector vad;
        ZelAudioVoiceDetector *made =
            ZelAudioVoiceDetectorConstruct(&vad, f.rate, f.channels, f.rate * f.channels / 100, allocator.Get());
        EXPECT_EQ(made != nullptr, f.ok) << f.rate << " Hz, " << f.channels;
        if (made != nullptr)
            ZelAudioVoiceDetectorDestruct(&vad);
    }
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_ERROR, "ZelAudioVoiceDetectorConstruct failed").empty());

    ZelAudioVoiceDetector vad;
    ASSERT_NE(ZelAudioVoiceDetectorConstructDefault(&vad, allocator.Get()), nullptr);
    // Nine slots of 320 are one too many. The call is refused as a whole: no slots, the samples
    // not even delayed, the level still 77.
    std::vector<ZelInt16> call(9 * 320, 1000), original = call;
    ZelInt32 level = 77;
    ZelUint8 voice = 0, voiced = 0;
    EXPECT_EQ(ZelAudioVoiceDetectorProcess(&vad, call.data(), (ZelUint32)call.size(), &level, &voice, &voiced), 0u);
    EXPECT_EQ(call, original);
    EXPECT_EQ(level, 77);
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_ERROR, "ZelAudioVoiceDetectorProcess failed").empty());
    // Eight slots still pass.
    EXPECT_EQ(ZelAudioVoiceDetectorProcess(&vad, call.data(), 8 * 320, &level, &voice, &voiced), 8u);
    ZelAudioVoiceDetectorDestruct(&vad);

    // Every allocation failure unwinds completely: the rings' and the
    // resampler's (whose priming, when an earlier one primed alike, is a
    // copy of one cache).
    for (long failAt = 1;; failAt++)
    {
        // Counts up until construction succeeds, which means the failure lay beyond its last
        // allocation; ending above 3 shows that at least three were failed on the way. A failed
        // attempt gets no destruct call, so the outstanding count must already be back at 0.
        allocator.FailAt(failAt);
        if (ZelAudioVoiceDetectorConstructDefault(&vad, allocator.Get()) != nullptr)
        {
            ZelAudioVoiceDetectorDestruct(&vad);
            EXPECT_GT(failAt, 3);
            break;
        }
        EXPECT_EQ(allocator.Outstanding(), 0) << failAt;
    }
    allocator.FailAt(0);
    EXPECT_EQ(ZelAudioVoiceDetectorProcess(nullptr, call.data(), 320, &level, &voice, &voiced), 0u);
    ZelAudioVoiceDetectorDestruct(nullptr);
}

// A voiced, speech-like signal (a 125 Hz harmonic series with a moving
// formant) in bursts over faint noise: speech is flagged in the bursts and
// not in the pauses; the noise estimates stay within their bounds.
TEST_F(AudioVoiceDetector, FlagsVoicedBurstsAndKeepsNoiseWithinBounds)
{
    ZelAudioVoiceDetector vad;
    ASSERT_NE(ZelAudioVoiceDetectorConstruct(&vad, 16000, 1, 160, allocator.Get()), nullptr);
    std::mt19937 random(ZelAudioTestSeed("AudioVoiceDetector.FlagsVoicedBurstsAndKeepsNoiseWithinBounds"));
    std::normal_distribution<double> noise(0.0, 60.0);
    const int slots = 600;  // 6 s: 600 ms on, 600 ms off
    int speechSlots = 0, speechHits = 0, pauseSlots = 0, pauseHits = 0;
    double phase = 0.0;
    for (int s = 0; s < slots; s++)
    {
        // Segments of 60 slots alternate, starting with a pause, so the detector hears plain noise
        // before the first burst.
        bool on = (s / 60) % 2 == 1;
        std::vector<ZelInt16> call(160);
        for (int i = 0; i < 160; i++)
        {
            double t = (s * 160 + i) / 16000.0;
            double v = noise(random);
            if (on)
            {
                // The phase is summed sample by sample because the pitch swings between 115 and
                // 135 Hz; each harmonic uses h times this phase and so stays locked to it.
                phase += 2.0 * M_PI * (125.0 + 10.0 * std::sin(2.0 * M_PI * 3.0 * t)) / 16000.0;
                double formant = 700.0 + 300.0 * std::sin(2.0 * M_PI * 2.0 * t);
                for (int h = 1; h <= 30; h++)
                {
                    double f = 125.0 * h;
                    // The weight is 1 at the formant and one half 300 Hz away, so the strongest
                    // harmonics wander with it between 400 and 1000 Hz.
                    double weight = 1.0 / (1.0 + std::pow((f - formant) / 300.0, 2.0));
                    v += 3000.0 * weight * std::sin(h * phase) / std::sqrt((double)h);
                }
            }
            call[i] = (ZelInt16)std::max(-32768.0, std::min(32767.0, v));
        }
        ZelInt32 level = 0;
        ZelUint8 voice = 0, voiced = 0;
        ASSERT_EQ(ZelAudioVoiceDetectorProcess(&vad, call.data(), 160, &level, &voice, &voiced), 1u);
        // Checked in each slot, including those left out of the scoring below. The floors differ
        // by band, 160 and 80; the ceiling is the same.
        for (int b = 0; b < 2; b++)
        {
            ASSERT_GE(vad.noise[b], b == 0 ? 160 : 80) << s;
            ASSERT_LE(vad.noise[b], 82000000) << s;
        }
        int inBurst = s % 60;
        // The first pause and burst are settling time. Later bursts are scored from slot 10 and
        // pauses from slot 20, which allows for onset and for speech that lingers. That leaves 4
        // bursts of 50 slots and 4 pauses of 40, so passing takes at least 180 hits of 200 and at
        // most 32 false alarms of 160.
        if (s < 120)
            continue;
        if (on && inBurst >= 10)
        {
            speechSlots++;
            speechHits += voice;
        }
        else if (!on && inBurst >= 20)
        {
            pauseSlots++;
            pauseHits += voice;
        }
    }
    double recall = (double)speechHits / speechSlots, falseAlarms = (double)pauseHits / pauseSlots;
    std::printf("voiced bursts: recall %.2f, false alarms %.2f\n", recall, falseAlarms);
    EXPECT_GE(recall, 0.9);
    EXPECT_LE(falseAlarms, 0.2);
    ZelAudioVoiceDetectorDestruct(&vad);
}

// The band detector's hangover depends on band 0's SNR class: after a burst
// it keeps reporting speech for 5 computed frames at classes 0 ... 2, 3 at
// class 3 and none from class 4 up. The class is held where the test puts it
// for the frames after the burst (it is the value carried from one computed
// frame to the next), so the count shows the table alone.
TEST_F(AudioVoiceDetector, HangoverFramesFollowTheSnrClass)
{
    const struct
    {
        ZelInt32 snrClass, frames;
    } cases[] = {{0, 5}, {1, 5}, {2, 5}, {3, 3}, {4, 0}, {5, 0}, {6, 0}, {7, 0}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.snrClass);
        ZelAudioVoiceDetector vad;
        ASSERT_NE(ZelAudioVoiceDetectorConstruct(&vad, 8000, 1, 80, allocator.Get()), nullptr);
        std::mt19937 random(ZelAudioTestSeed("AudioVoiceDetector.HangoverFramesFollowTheSnrClass"));
        std::normal_distribution<double> noise(0.0, 100.0);
        double phase = 0.0;
        // Phase and generator are captured by reference, so successive calls continue one signal.
        // ASSERT_EQ needs a function returning void, and on failure it leaves the lambda, not the
        // test.
        auto call = [&](bool burst) {
            std::vector<ZelInt16> samples(80);
            for (ZelInt16 &v : samples)
            {
                double x = noise(random);
                if (burst)
                {
                    phase += 2.0 * M_PI * 150.0 / 8000.0;
                    for (int h = 1; h <= 12; h++)
                        x += 2500.0 * std::sin(h * phase) / h;
                }
                v = (ZelInt16)std::clamp(x, -32768.0, 32767.0);
            }
            ZelInt32 level = 0;
            ZelUint8 voice = 0, voiced = 0;
            ASSERT_EQ(ZelAudioVoiceDetectorProcess(&vad, samples.data(), 80, &level, &voice, &voiced), 1u);
        };
        // Long enough for the noise estimates to reach the noise (they rise
        // by 3 % a computed frame).
        for (int f = 0; f < 500; f++)
            call(false);
        for (int f = 0; f < 20; f++)
            call(true);
        // Without a burst voted as speech there would be no hangover to measure, and the classes
        // that expect 0 would pass for nothing.
        ASSERT_GT(vad.bandRun, 0) << "the burst itself is not voted speech";
        // After the burst: computed frames whose own vote is not speech
        // (band run back at 0) but whose result still is.
        int hangover = -1;
        // hangover stays -1 while frames still vote speech, becomes 0 at the first computed frame
        // that doesn't, and then counts frames whose result is still 1. At class 3 that is three
        // frames, the fourth ending the loop; at class 4 the first one already ends it at 0.
        for (int f = 0; f < 40; f++)
        {
            vad.bandClasses[0] = vad.bandClasses[1] = c.snrClass;
            // Read before the call, as it tells whether the coming call computes. The other calls
            // are left out, because the hangover is measured in computed frames.
            bool computes = vad.computeToggle == 1;
            call(false);
            if (!computes)
                continue;
            if (vad.bandRun > 0)
            {
                EXPECT_LT(hangover, 0) << "a noise frame voted speech during the hangover, frame " << f;
                if (hangover >= 0)
                    break;
                continue;
            }
            if (hangover < 0)
                hangover = 0;
            if (vad.bandResult != 1)
                break;
            hangover++;
        }
        EXPECT_EQ(hangover, c.frames);
        // Tells a hangover that ended from a loop that merely used up its 40 calls.
        EXPECT_NE(vad.bandResult, 1) << "the hangover did not end";
        ZelAudioVoiceDetectorDestruct(&vad);
    }
}

// Signals for the digest below from a fixed generator, so that they are the
// same on every library: a voiced harmonic series in bursts over noise, full-
// scale clipped noise and square waves (the overload paths), faint noise near
// the quiet threshold, and rising steps.
std::vector<ZelInt16> DigestSignal(int kind, ZelUint32 rate, ZelUint32 channels, ZelUint32 frames)
{
    std::vector<ZelInt16> out((size_t)frames * channels);
    // Each kind has its own seed, and unsigned arithmetic wraps the same way on every platform,
    // whereas the distributions of <random> may differ between libraries. The upper 24 bits give
    // values from -0.5 up to just below 0.5.
    ZelUint32 state = 12345u + (ZelUint32)kind;
    auto uniform = [&state]() {
        state = state * 1664525u + 1013904223u;
        return (double)(state >> 8) / 16777216.0 - 0.5;
    };
    double phase = 0.0;
    for (ZelUint32 i = 0; i < frames; i++)
    {
        double t = (double)i / rate, v = 0.0;
        switch (kind)
        {
        case 0:
            v = 200.0 * uniform();
            if ((i / (rate / 2)) % 2 == 1)
            {
                phase += 2.0 * M_PI * (130.0 + 20.0 * std::sin(2.0 * M_PI * 2.0 * t)) / rate;
                for (int h = 1; h <= 20; h++)
                    v += 4000.0 / h * std::sin(h * phase);
            }
            break;
        case 1:
            // Spans -100000 to 100000, so about two thirds of the samples are clipped below.
            v = 200000.0 * uniform();
            break;
        case 2:
            // The sign flips 220 times a second, a 110 Hz square wave, and every third
            // quarter-second drops to 1 %, about 327 either way.
            v = ((i * 220u / rate) % 2 == 0 ? 32767.0 : -32768.0) * ((i / (rate / 4)) % 3 == 2 ? 0.01 : 1.0);
            break;
        case 3:
            // At most 35 either way, a little above the 29 that NearSilenceIsNotAnalysed uses.
            v = 70.0 * uniform();
            break;
        default:
            // Steps of 200 ms climb from -12000 to 12000 by 4000 and then start over, with noise
            // of up to 15 either way.
            v = (double)((i / (rate / 5)) % 7) * 4000.0 - 12000.0 + 30.0 * uniform();
            break;
        }
        ZelInt16 x = (ZelInt16)std::clamp(v, -32768.0, 32767.0);
        for (ZelUint32 c = 0; c < channels; c++)
            out[(size_t)i * channels + c] = c == 0 ? x : (ZelInt16)(x / 2);
    }
    return out;
}

// Xors in each byte and then multiplies, so the digest depends on the order of the Add calls as
// well as on the values. The template hashes an object's raw bytes, whole arrays included, so
// changing a field's width alters the digest even when its values stay equal.
struct DetectorDigest
{
    ZelUint64 value = 14695981039346656037ull;
    void Add(const void *data, size_t size)
    {
        const ZelUint8 *p = (const ZelUint8 *)data;
        for (size_t i = 0; i < size; i++)
            value = (value ^ p[i]) * 1099511628211ull;
    }
    template <class T>
    void Add(const T &v)
    {
        Add(&v, sizeof(v));
    }
};

// Every slot's flags and level and the whole analysis state after it, over
// each signal and format, digested: the values this detector has always
// given, on the plain kernels and on the processor's own.
TEST_F(AudioVoiceDetector, DecisionsAndStateKeepTheirDigest)
{
    // For signal 0 the 16 kHz stereo row has the same digest as the mono one: the second channel,
    // at half amplitude, must not affect flags, level or state.
    const struct
    {
        ZelUint32 rate, channels;
        int kind;
        ZelUint64 digest;
    } cases[] = {
        {8000, 1, 0, 0xf058f7e50bdec34cull},  {16000, 1, 0, 0xdafb050608aa71d8ull},
        {32000, 1, 0, 0x82d5a19451839f2dull}, {48000, 1, 0, 0xb51c0906d1818768ull},
        {16000, 2, 0, 0xdafb050608aa71d8ull}, {16000, 1, 1, 0xfcf5e29b6bbf621cull},
        {8000, 1, 1, 0x02aea02db0a27b46ull},  {16000, 1, 2, 0x9d830ef2e9f17a7eull},
        {48000, 1, 2, 0x780d1aeec10d1605ull}, {16000, 1, 3, 0xebac2a075ac9890dull},
        {16000, 1, 4, 0x5295aaa5c6b174c0ull}, {32000, 1, 4, 0x1dc28c1eddb57206ull},
    };
    // Both masks are held to one table, so the processor's kernels have to match the plain ones
    // bit for bit.
    for (ZelUint32 mask : {0u, ZEL_AUDIO_SIMD_ALL})
        for (const auto &c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.rate << " Hz x" << c.channels << ", signal " << c.kind
                                              << ", mask " << mask);
            ZelAudioSetKernelMask(mask);
            const ZelUint32 block = c.rate / 100 * c.channels;
            ZelAudioVoiceDetector vad;
            ASSERT_NE(ZelAudioVoiceDetectorConstruct(&vad, c.rate, c.channels, block, allocator.Get()), nullptr);
            std::vector<ZelInt16> signal = DigestSignal(c.kind, c.rate, c.channels, c.rate * 4);
            DetectorDigest digest;
            // Process overwrites its block with delayed audio, but the position moves on by a
            // whole block each time, so no rewritten sample is fed in again. Four seconds make 400
            // calls of one slot each.
            for (size_t at = 0; at + block <= signal.size(); at += block)
            {
                ZelInt32 level = 0;
                ZelUint8 voice = 0, voiced = 0;
                ASSERT_EQ(ZelAudioVoiceDetectorProcess(&vad, signal.data() + at, block, &level, &voice, &voiced),
                          1u);
                // Adding, dropping or reordering any of these values changes the digests in the
                // table.
                digest.Add(level);
                digest.Add(voice);
                digest.Add(voiced);
                digest.Add(vad.active[0]);
                digest.Add(vad.pitchLag);
                digest.Add(vad.trackedLag);
                digest.Add(vad.pitchGain);
                digest.Add(vad.trackedPitchGain);
                digest.Add(vad.spectralDistance);
                digest.Add(vad.threshold);
                digest.Add(vad.decision);
                digest.Add(vad.bandClasses);
                digest.Add(vad.highPassIn);
                digest.Add(vad.highPassOut);
                digest.Add(vad.history);
                digest.Add(vad.decimated);
                digest.Add(vad.decimator);
                digest.Add(vad.correlation);
                digest.Add(vad.residual);
                digest.Add(vad.averaged);
                digest.Add(vad.reference);
                digest.Add(vad.noise);
                digest.Add(vad.speechLevel);
                digest.Add(vad.smoothedEnergy);
                digest.Add(vad.snr);
            }
            EXPECT_EQ(digest.value, c.digest) << std::hex << digest.value;
            ZelAudioVoiceDetectorDestruct(&vad);
        }
    // The mask is set by a call that names no detector, so the test ends with it at its full
    // setting for whatever runs next.
    ZelAudioSetKernelMask(ZEL_AUDIO_SIMD_ALL);
}

}  // namespace
