#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ZelAudio.h"
#include "ZelAudioNoiseSuppressor.h"
#include "ZelAudioTestSupport.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

using AudioNoiseSuppressor = AudioModuleTest;

TEST_F(AudioNoiseSuppressor, SizesFollowTheRate)
{
    struct
    {
        ZelUint32 rate, block, fftSize, bands;
    } cases[] = {
        {8000, 80, 256, 32},    {11025, 110, 256, 32},  {16000, 160, 512, 48},  {22050, 220, 512, 48},
        {24000, 240, 512, 48},  {32000, 320, 1024, 64}, {44100, 441, 1024, 64}, {48000, 480, 1024, 64},
        {12000, 0, 0, 0},       {96000, 0, 0, 0},       {0, 0, 0, 0},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.rate);
        ZelAudioNoiseSuppressor ns;
        ZelAudioNoiseSuppressor *made = ZelAudioNoiseSuppressorConstruct(&ns, c.rate * 40 / 1000, c.rate, allocator.Get());
        if (c.block == 0)
        {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_EQ(made, &ns);
        EXPECT_EQ(ns.block, c.block);
        EXPECT_EQ(ns.windowLength, 2 * c.block);
        EXPECT_EQ(ns.fftSize, c.fftSize);
        EXPECT_EQ(ns.bands, c.bands);
        EXPECT_EQ(ns.blocksPerFrame, 4u);
        EXPECT_FALSE(ZelAudioNoiseSuppressorIsOn(&ns));
        EXPECT_EQ(ZelAudioNoiseSuppressorGetLevel(&ns), 1);
        EXPECT_FLOAT_EQ(ns.gainExponent, 0.48f);
        EXPECT_FLOAT_EQ(ns.floorGain, std::pow(10.0f, -0.6f));
        ZelAudioNoiseSuppressorDestruct(&ns);
    }

    // Every allocation failure unwinds completely.
    for (long failAt = 1;; failAt++)
    {
        allocator.FailAt(failAt);
        ZelAudioNoiseSuppressor ns;
        if (ZelAudioNoiseSuppressorConstruct(&ns, 640, 16000, allocator.Get()) != nullptr)
        {
            ZelAudioNoiseSuppressorDestruct(&ns);
            EXPECT_GT(failAt, 10);
            break;
        }
        EXPECT_EQ(allocator.Outstanding(), 0) << failAt;
    }
    allocator.FailAt(0);
}

TEST_F(AudioNoiseSuppressor, SwitchesAndLevels)
{
    ZelAudioNoiseSuppressor ns;
    ASSERT_NE(ZelAudioNoiseSuppressorConstruct(&ns, 320, 8000, allocator.Get()), nullptr);
    ZelAudioNoiseSuppressorSetOn(&ns);
    EXPECT_TRUE(ZelAudioNoiseSuppressorIsOn(&ns));
    ZelAudioNoiseSuppressorSetOff(&ns);
    EXPECT_FALSE(ZelAudioNoiseSuppressorIsOn(&ns));
    struct
    {
        ZelInt32 set, expected;
    } levels[] = {{0, 0}, {3, 3}, {4, 3}, {-1, 3}, {2, 2}, {1000, 2}};
    for (const auto &l : levels)
    {
        ZelAudioNoiseSuppressorSetLevel(&ns, l.set);
        EXPECT_EQ(ZelAudioNoiseSuppressorGetLevel(&ns), l.expected) << l.set;
    }
    ZelAudioNoiseSuppressorReset(&ns);
    EXPECT_EQ(ZelAudioNoiseSuppressorGetLevel(&ns), 1);
    ZelAudioNoiseSuppressorDestruct(&ns);

    // A null object is accepted everywhere.
    ZelAudioNoiseSuppressorSetOn(nullptr);
    EXPECT_FALSE(ZelAudioNoiseSuppressorIsOn(nullptr));
    ZelAudioNoiseSuppressorSetLevel(nullptr, 2);
    EXPECT_EQ(ZelAudioNoiseSuppressorGetLevel(nullptr), 0);
    ZelAudioNoiseSuppressorReset(nullptr);
    ZelAudioNoiseSuppressorRun(nullptr, nullptr, nullptr, nullptr);
    ZelAudioNoiseSuppressorDestruct(nullptr);
}

// With every gain 1 and a comfort noise too faint to count, analysis and
// synthesis alone remain: the input one block late, without DC, bin 1 and
// Nyquist. The judge repeats the overlap-add in double precision.
TEST_F(AudioNoiseSuppressor, AnalysisAndSynthesisAloneDelayByOneBlock)
{
    const ZelUint32 rate = 8000, b = 80, w = 160, n = 256, blocks = 12;
    ZelAudioNoiseSuppressor ns;
    ASSERT_NE(ZelAudioNoiseSuppressorConstruct(&ns, b, rate, allocator.Get()), nullptr);
    std::mt19937 random(ZelAudioTestSeed("AudioNoiseSuppressor.AnalysisAndSynthesisAloneDelayByOneBlock"));
    std::uniform_int_distribution<int> sample(-12000, 12000);
    std::vector<ZelInt16> input(b * blocks), output(b * blocks);
    for (ZelInt16 &v : input)
        v = (ZelInt16)(sample(random) + 3000);  // with a DC offset to remove

    std::vector<double> window(w), expected(b * blocks + b, 0.0), tail(b, 0.0), frame(2 * b, 0.0);
    for (ZelUint32 i = 0; i < w; i++)
        window[i] = std::sin(M_PI * (i + 0.5) / w);
    for (ZelUint32 blk = 0; blk < blocks; blk++)
    {
        for (ZelUint32 i = 0; i < b; i++)
        {
            frame[i] = frame[b + i];
            frame[b + i] = input[blk * b + i];
        }
        std::vector<double> re(n / 2 + 1), im(n / 2 + 1), y(w);
        for (ZelUint32 k = 2; k < n / 2; k++)
        {
            for (ZelUint32 t = 0; t < w; t++)
            {
                double a = -2.0 * M_PI * (double)((k * t) % n) / n;
                re[k] += frame[t] * window[t] * std::cos(a);
                im[k] += frame[t] * window[t] * std::sin(a);
            }
        }
        for (ZelUint32 t = 0; t < w; t++)
        {
            double v = 0.0;
            for (ZelUint32 k = 2; k < n / 2; k++)
            {
                double a = 2.0 * M_PI * (double)((k * t) % n) / n;
                v += 2.0 * (re[k] * std::cos(a) - im[k] * std::sin(a));
            }
            y[t] = v / n * window[t];
        }
        for (ZelUint32 i = 0; i < b; i++)
        {
            expected[blk * b + i] = tail[i] + y[i];
            tail[i] = y[b + i];
        }
    }

    const ZelInt32 flag = 1;
    for (ZelUint32 blk = 0; blk < blocks; blk++)
    {
        ns.firstBlock = 0;
        ns.floorGain = 1.0f;
        for (ZelUint32 i = 0; i < ns.bands; i++)
            ns.bandNoise[i] = 1e-6f;
        for (ZelUint32 k = 0; k <= ns.halfSize; k++)
            ns.binNoise[k] = 0.0f;
        ZelAudioNoiseSuppressorRun(&ns, &input[blk * b], &flag, &output[blk * b]);
    }
    for (ZelUint32 i = 0; i < b * blocks; i++)
        ASSERT_NEAR(output[i], std::trunc(expected[i]), 1.0) << "sample " << i;
    ZelAudioNoiseSuppressorDestruct(&ns);
}

TEST_F(AudioNoiseSuppressor, SilenceAfterSilenceStaysSilentAndMovesNoEstimate)
{
    const ZelUint32 rate = 16000, frame = 640;
    ZelAudioNoiseSuppressor ns;
    ASSERT_NE(ZelAudioNoiseSuppressorConstruct(&ns, frame, rate, allocator.Get()), nullptr);
    std::mt19937 random(ZelAudioTestSeed("AudioNoiseSuppressor.SilenceAfterSilenceStaysSilentAndMovesNoEstimate"));
    std::normal_distribution<float> noise(0.0f, 800.0f);
    std::vector<ZelInt16> in(frame), out(frame);
    const ZelInt32 flags[4] = {0, 0, 0, 0};
    for (int f = 0; f < 5; f++)
    {
        for (ZelInt16 &v : in)
            v = (ZelInt16)noise(random);
        ZelAudioNoiseSuppressorRun(&ns, in.data(), flags, out.data());
    }
    std::fill(in.begin(), in.end(), 0);
    ZelAudioNoiseSuppressorRun(&ns, in.data(), flags, out.data());
    std::vector<float> bandNoise(ns.bandNoise, ns.bandNoise + ns.bands);
    std::vector<float> binNoise(ns.binNoise, ns.binNoise + ns.halfSize + 1);
    float attenuation = ns.attenuation;
    ZelUint32 signalBlocks = ns.signalBlocks;
    for (int f = 0; f < 3; f++)
    {
        ZelAudioNoiseSuppressorRun(&ns, in.data(), flags, out.data());
        for (ZelUint32 i = 0; i < frame; i++)
            ASSERT_EQ(out[i], 0) << "frame " << f << " sample " << i;
    }
    EXPECT_EQ(std::vector<float>(ns.bandNoise, ns.bandNoise + ns.bands), bandNoise);
    EXPECT_EQ(std::vector<float>(ns.binNoise, ns.binNoise + ns.halfSize + 1), binNoise);
    EXPECT_EQ(ns.attenuation, attenuation);
    EXPECT_EQ(ns.signalBlocks, signalBlocks);
    EXPECT_EQ(ns.ringCounter, 36u);
    ZelAudioNoiseSuppressorDestruct(&ns);
}

// Silent blocks skip the gain step, but the comfort-noise generator keeps
// its pace: after k blocks its window starts at the k x B-th value of the
// shift register's sequence from 3147.
TEST_F(AudioNoiseSuppressor, ComfortGeneratorAdvancesThroughSilence)
{
    const ZelUint32 rate = 8000, b = 80, frame = 320;
    ZelAudioNoiseSuppressor ns;
    ASSERT_NE(ZelAudioNoiseSuppressorConstruct(&ns, frame, rate, allocator.Get()), nullptr);
    std::vector<ZelInt16> in(frame, 0), out(frame, 1);
    const ZelInt32 flags[4] = {0, 0, 0, 0};
    for (int f = 0; f < 3; f++)
        ZelAudioNoiseSuppressorRun(&ns, in.data(), flags, out.data());
    std::vector<ZelUint32> sequence(12 * b + 2 * b);
    sequence[0] = 3147;
    for (size_t j = 1; j < sequence.size(); j++)
        sequence[j] = ZelAudioNsNextRandom(sequence[j - 1]);
    EXPECT_EQ(std::vector<ZelUint32>(ns.randomState, ns.randomState + 2 * b),
              std::vector<ZelUint32>(sequence.begin() + 12 * b, sequence.end()));
    EXPECT_EQ(out, std::vector<ZelInt16>(frame, 0));
    ZelAudioNoiseSuppressorDestruct(&ns);
}

// White noise without speech: within 25 blocks the output level falls to
// about the floor gain (plus the comfort fill that replaces it).
TEST_F(AudioNoiseSuppressor, StationaryNoiseFallsTowardsTheFloor)
{
    for (ZelUint32 rate : {8000u, 16000u, 32000u, 48000u})
    {
        SCOPED_TRACE(rate);
        ZelUint32 b = rate / 100;
        ZelAudioNoiseSuppressor ns;
        ASSERT_NE(ZelAudioNoiseSuppressorConstruct(&ns, b, rate, allocator.Get()), nullptr);
        std::mt19937 random(ZelAudioTestSeed("AudioNoiseSuppressor.StationaryNoiseFallsTowardsTheFloor"));
        std::normal_distribution<float> noise(0.0f, 1000.0f);
        std::vector<ZelInt16> in(b), out(b);
        const ZelInt32 flag = 0;
        double inEnergy = 0.0, outEnergy = 0.0;
        for (int blk = 0; blk < 40; blk++)
        {
            for (ZelInt16 &v : in)
                v = (ZelInt16)noise(random);
            ZelAudioNoiseSuppressorRun(&ns, in.data(), &flag, out.data());
            if (blk >= 25)
            {
                for (ZelUint32 i = 0; i < b; i++)
                {
                    inEnergy += (double)in[i] * in[i];
                    outEnergy += (double)out[i] * out[i];
                }
            }
        }
        double attenuationDb = 10.0 * std::log10(inEnergy / outEnergy);
        std::printf("rate %u: stationary noise attenuated by %.1f dB, floor %.1f dB\n", rate, attenuationDb,
                    20.0 * std::log10(ns.floorGain));
        EXPECT_GT(attenuationDb, 10.0);
        EXPECT_LT(ns.attenuation, -15.0f);
        ZelAudioNoiseSuppressorDestruct(&ns);
    }
}

}  // namespace
