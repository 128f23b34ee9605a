#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "ZelAudio.h"
#include "ZelAudioMixer.h"
#include "ZelAudioTestSupport.h"
#include "ZelAudioVolumeLimiter.h"
#include "ZelCoreTestSupport.h"
#include "TestFiles.h"

namespace {

using AudioMixer = AudioModuleTest;
using AudioVolumeLimiter = AudioModuleTest;

const ZelInt64 kUnity = 8388608;

// The limiter's envelope for a smallest gain g over a look-ahead of n frames:
// g at the overload, 1.0 n - 1 frames away, a half-cosine between.
std::vector<ZelInt64> Envelope(ZelInt64 g, int n)
{
    std::vector<ZelInt64> env(n);
    for (int i = 0; i < n; i++)
    {
        ZelInt64 ramp = (ZelInt64)std::floor(kUnity * (1 - std::cos(M_PI * i / (n - 1))) / 2 + 0.5);
        env[i] = g + ramp * (kUnity - g) / kUnity;
    }
    return env;
}

std::vector<ZelInt16> Mix(ZelAudioMixer *mixer, const std::vector<std::vector<ZelInt16>> &inputs, ZelUint32 from,
                          ZelUint32 count, ZelUint32 rate, ZelUint32 channels)
{
    std::vector<const ZelInt16 *> pointers;
    for (const auto &input : inputs)
        pointers.push_back(input.data() + from);
    std::vector<ZelInt16> out(count, 0x5A5A);
    ZelAudioMixerMix(mixer, pointers.data(), out.data(), count, (ZelUint32)pointers.size(), rate, channels);
    return out;
}

TEST_F(AudioMixer, SumsWithinRangeComeOutFiveMillisecondsLate)
{
    ZelAudioMixer mixer;
    ASSERT_EQ(ZelAudioMixerConstruct(&mixer, 32000, 1), &mixer);
    std::vector<std::vector<ZelInt16>> inputs(2, std::vector<ZelInt16>(640));
    for (ZelUint32 i = 0; i < 640; i++)
    {
        inputs[0][i] = (ZelInt16)(i * 37 % 20000 - 10000);
        inputs[1][i] = (ZelInt16)(i * 91 % 20000 - 10000);
    }
    std::vector<ZelInt16> out = Mix(&mixer, inputs, 0, 320, 32000, 1);
    std::vector<ZelInt16> next = Mix(&mixer, inputs, 320, 320, 32000, 1);
    out.insert(out.end(), next.begin(), next.end());
    for (ZelUint32 t = 0; t < 640; t++)
        ASSERT_EQ(out[t], t < 160 ? 0 : inputs[0][t - 160] + inputs[1][t - 160]) << t;
    ZelAudioMixerDestruct(&mixer);
}

// A constant 10000 with a single overload of 65534 at frame c: every frame
// within 160 frames of it takes env[distance], wherever it lies (an earlier
// block, the delay line, a later call through the carried gains).
TEST_F(AudioMixer, OverloadFallsAndRisesAlongTheHalfCosine)
{
    struct Case
    {
        std::vector<ZelUint32> calls;
        ZelUint32 overload;
    } cases[] = {
        {{320, 320, 320}, 200},           // the rise continues into the next block
        {{320, 320, 320}, 330},           // the fall reaches back into the delay line
        {{960, 320}, 650},                // ... or into the previous block of the call
        {{100, 100, 100, 100, 100}, 200}, // short calls: delay line and carried gains only
        {{640, 320}, 330},
    };
    const std::vector<ZelInt64> env = Envelope(4194304, 160);
    for (const Case &c : cases)
    {
        ZelUint32 total = 0;
        for (ZelUint32 n : c.calls)
            total += n;
        std::vector<std::vector<ZelInt16>> inputs(2, std::vector<ZelInt16>(total, 0));
        std::vector<ZelInt16> expected(total, 10000);
        for (ZelUint32 t = 0; t < total; t++)
        {
            inputs[0][t] = 10000;
            ZelUint32 distance = t > c.overload ? t - c.overload : c.overload - t;
            if (distance < 160)
                expected[t] = (ZelInt16)(10000 * env[distance] / kUnity);
        }
        inputs[0][c.overload] = 32767;
        inputs[1][c.overload] = 32767;
        expected[c.overload] = 32767;
        EXPECT_EQ(env[0], 4194304);

        ZelAudioMixer mixer;
        ZelAudioMixerConstruct(&mixer, 32000, 1);
        std::vector<ZelInt16> out;
        ZelUint32 from = 0;
        for (ZelUint32 n : c.calls)
        {
            std::vector<ZelInt16> part = Mix(&mixer, inputs, from, n, 32000, 1);
            out.insert(out.end(), part.begin(), part.end());
            from += n;
        }
        for (ZelUint32 t = 0; t < total; t++)
            ASSERT_EQ(out[t], t < 160 ? 0 : expected[t - 160]) << "overload " << c.overload << " frame " << t - 160;
        ZelAudioMixerDestruct(&mixer);
    }
}

TEST_F(AudioMixer, StereoFramesShareOneGain)
{
    ZelAudioMixer mixer;
    ZelAudioMixerConstruct(&mixer, 48000, 2);
    EXPECT_EQ(mixer.blockSize, 960u);
    EXPECT_EQ(mixer.lookAheadSamples, 480);
    std::vector<std::vector<ZelInt16>> inputs = {std::vector<ZelInt16>(2880, 10000), std::vector<ZelInt16>(2880, 0)};
    inputs[0][2 * 700] = 32000;  // left only, frame 700
    inputs[1][2 * 700] = 32000;
    std::vector<ZelInt16> out;
    for (ZelUint32 from = 0; from < 2880; from += 960)
    {
        std::vector<ZelInt16> part = Mix(&mixer, inputs, from, 960, 48000, 2);
        out.insert(out.end(), part.begin(), part.end());
    }
    bool attenuated = false;
    for (ZelUint32 j = 0; j < 1440; j++)
    {
        if (j == 700 + 240)
            continue;  // the overloaded frame itself, output 240 frames late
        ASSERT_EQ(out[2 * j], out[2 * j + 1]) << j;
        attenuated = attenuated || (j >= 240 && out[2 * j] < 10000);
    }
    EXPECT_TRUE(attenuated);
    ZelAudioMixerDestruct(&mixer);
}

TEST_F(AudioMixer, FormatsBeyondTheFixedArraysGiveSilenceAndOneWarning)
{
    ZelAudioMixer mixer;
    ZelAudioMixerConstruct(&mixer, 48000, 4);
    zeltest::CapturingListener log;
    std::vector<std::vector<ZelInt16>> inputs(1, std::vector<ZelInt16>(1920, 1234));
    for (int call = 0; call < 2; call++)
    {
        std::vector<ZelInt16> out = Mix(&mixer, inputs, 0, 1920, 48000, 4);
        for (ZelInt16 v : out)
            ASSERT_EQ(v, 0);
    }
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "Mixer cannot mix 48000 Hz with 4 channels, playing silence").size(), 1u);
    // An unknown rate takes the 48-kHz sizes; three channels at 16 kHz fit.
    std::vector<ZelInt16> out = Mix(&mixer, inputs, 0, 960, 12345, 1);
    EXPECT_EQ(mixer.blockSize, 480u);
    EXPECT_EQ(mixer.lookAheadFrames, 240);
    Mix(&mixer, inputs, 0, 960, 16000, 3);
    EXPECT_EQ(mixer.blockSize, 480u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "Mixer cannot mix").size(), 1u);
    ZelAudioMixerDestruct(&mixer);
}

TEST_F(AudioMixer, RequestShorterThanTheLookAheadComesFromTheDelayLine)
{
    ZelAudioMixer mixer;
    ZelAudioMixerConstruct(&mixer, 32000, 1);
    std::vector<std::vector<ZelInt16>> first(1, std::vector<ZelInt16>(320));
    for (ZelUint32 i = 0; i < 320; i++)
        first[0][i] = (ZelInt16)(i + 1);
    Mix(&mixer, first, 0, 320, 32000, 1);
    std::vector<std::vector<ZelInt16>> second(1, std::vector<ZelInt16>(100, -5));
    std::vector<ZelInt16> out = Mix(&mixer, second, 0, 100, 32000, 1);
    for (ZelUint32 i = 0; i < 100; i++)
        ASSERT_EQ(out[i], (ZelInt16)(161 + i));
    out = Mix(&mixer, second, 0, 100, 32000, 1);
    for (ZelUint32 i = 0; i < 100; i++)
        ASSERT_EQ(out[i], i < 60 ? (ZelInt16)(261 + i) : -5) << i;

    // Reset drops the delay line.
    ZelAudioMixerReset(&mixer);
    out = Mix(&mixer, first, 0, 320, 32000, 1);
    EXPECT_EQ(out[159], 0);
    EXPECT_EQ(out[160], 1);
    ZelAudioMixerDestruct(&mixer);
}

// The variant over sums added beforehand limits exactly as the 16-bit mix of
// the inputs those sums came from, across formats, call lengths and calls,
// including sums that no two 16-bit inputs can reach; a format beyond the
// fixed arrays gives silence in both.
TEST_F(AudioMixer, SumsAddedBeforehandLimitAsTheMixOfTheirInputs)
{
    unsigned seed = ZelAudioTestSeed("AudioMixer.SumsAddedBeforehandLimitAsTheMixOfTheirInputs");
    std::mt19937 random(seed);
    struct Format
    {
        ZelUint32 rate, channels, calls;
    } formats[] = {{8000, 1, 300}, {32000, 1, 300}, {44100, 2, 200}, {48000, 2, 200}, {48000, 4, 3}};
    for (const Format &f : formats)
    {
        ZelAudioMixer sixteen, wide;
        ZelAudioMixerConstruct(&sixteen, f.rate, f.channels);
        ZelAudioMixerConstruct(&wide, f.rate, f.channels);
        for (ZelUint32 call = 0; call < f.calls; call++)
        {
            ZelUint32 frames = std::uniform_int_distribution<ZelUint32>(1, 8192 / f.channels)(random);
            ZelUint32 count = frames * f.channels;
            ZelUint32 inputCount = std::uniform_int_distribution<ZelUint32>(1, 8)(random);
            std::vector<std::vector<ZelInt16>> inputs(inputCount, std::vector<ZelInt16>(count));
            std::vector<ZelInt32> sums(count, 0);
            for (auto &input : inputs)
            {
                int amplitude = std::uniform_int_distribution<int>(0, 3)(random) == 0 ? 32767 : 6000;
                std::uniform_int_distribution<int> value(-amplitude, amplitude);
                for (ZelUint32 i = 0; i < count; i++)
                {
                    input[i] = (ZelInt16)value(random);
                    sums[i] += input[i];
                }
            }
            std::vector<ZelInt16> expected = Mix(&sixteen, inputs, 0, count, f.rate, f.channels);
            std::vector<ZelInt32> out(count, 0x5A5A5A5A);
            ZelAudioMixerMix32(&wide, sums.data(), out.data(), count, f.rate, f.channels);
            for (ZelUint32 i = 0; i < count; i++)
                ASSERT_EQ(out[i], expected[i]) << f.rate << " Hz x" << f.channels << " call " << call << " sample "
                                               << i << " (seed " << seed << ")";
        }
        ZelAudioMixerDestruct(&sixteen);
        ZelAudioMixerDestruct(&wide);
    }
}

TEST_F(AudioMixer, SaturatingSumClampsToSixteenBits)
{
    struct Case
    {
        ZelInt16 a, b, sum;
    } cases[] = {{30000, 10000, 32767}, {-30000, -10000, -32768}, {1000, -3000, -2000}, {32767, 0, 32767}};
    for (const Case &c : cases)
    {
        const ZelInt16 a[1] = {c.a}, b[1] = {c.b};
        const ZelInt16 *inputs[2] = {a, b};
        ZelInt16 out = 77;
        ZelAudioMixSaturate(inputs, &out, 1, 2);
        EXPECT_EQ(out, c.sum) << c.a << " + " << c.b;
    }
    ZelInt16 untouched = 77;
    ZelAudioMixSaturate(nullptr, &untouched, 1, 0);
    EXPECT_EQ(untouched, 77);
}

TEST_F(AudioVolumeLimiter, ScalesBelowTheKneeAndBendsAboveIt)
{
    ZelAudioVolumeLimiter stage;
    ASSERT_EQ(ZelAudioVolumeLimiterInitialize(&stage), &stage);
    ASSERT_EQ(ZelAudioVolumeLimiterConfigure(&stage, 50, 1), &stage);
    EXPECT_EQ(stage.gain, 536870912);
    std::vector<ZelInt16> block = {20000, -20000, 12345, -7, 0, 1};
    std::vector<ZelInt16> out(block.size());
    ZelAudioVolumeLimiterApply(block.data(), out.data(), (ZelUint32)block.size(), &stage);
    const ZelInt16 halved[] = {10000, -10000, 6172, -3, 0, 0};
    for (size_t i = 0; i < block.size(); i++)
        EXPECT_EQ(out[i], halved[i]) << i;

    // 200 %: gain 1.99, knee 24000. 16384 scales to 32604, then the line
    // through (knee, knee) and (peak, knee + 8000) bends it.
    ASSERT_EQ(ZelAudioVolumeLimiterConfigure(&stage, 200, 2), &stage);
    EXPECT_EQ(stage.knee, 24000);
    EXPECT_EQ(stage.limit, 32000);
    EXPECT_EQ((ZelInt64)16384 * stage.gain / (1 << 30), 32604);
    std::vector<ZelInt16> loud = {16384, -16384, 5000, -5000};
    ZelAudioVolumeLimiterApply(loud.data(), loud.data(), 4, &stage);
    // The block peak counts as at least 32767, so the peak stays there.
    const ZelInt64 peak = 32767;
    EXPECT_EQ(stage.peak, peak);
    double bent = 24000 + (32604.0 - 24000) * 8000 / (double)(peak - 24000);
    EXPECT_NEAR(loud[0], bent, 1.0);
    EXPECT_EQ(loud[1], -loud[0]);
    EXPECT_EQ(loud[2], 9949);  // below the knee: the gain alone, truncated

    // A quieter block after a louder one releases the peak by a tenth.
    std::vector<ZelInt16> quiet = {100};
    stage.peak = 40000;
    ZelAudioVolumeLimiterApply(quiet.data(), quiet.data(), 1, &stage);
    EXPECT_EQ(stage.peak, ((ZelInt64)32767 * 107374182 + (ZelInt64)40000 * 966367642) >> 30);

    // A louder block moves the peak up at once; the bend keeps it below the
    // limit.
    std::vector<ZelInt16> peakBlock = {32767, -32768};
    ZelAudioVolumeLimiterApply(peakBlock.data(), peakBlock.data(), 2, &stage);
    EXPECT_NEAR(peakBlock[0], 32000, 2);
    EXPECT_NEAR(peakBlock[1], -32000, 2);
}

TEST_F(AudioVolumeLimiter, ConfigurationTableAndRefusals)
{
    struct Case
    {
        ZelUint64 percentage;
        ZelInt64 gain, knee;
    } cases[] = {
        {0, 0, 16000},          {100, 1073741824, 16000}, {101, 1202590842, 18000}, {112, 1202590842, 18000},
        {113, 1352914698, 20000}, {141, 1513975971, 21000}, {142, 1707249500, 22000}, {177, 1900523028, 23000},
        {178, 2136746229, 24000}, {100000, 2136746229, 24000},
    };
    ZelAudioVolumeLimiter stage;
    ZelAudioVolumeLimiterInitialize(&stage);
    for (const Case &c : cases)
    {
        ASSERT_EQ(ZelAudioVolumeLimiterConfigure(&stage, c.percentage, 1), &stage);
        EXPECT_EQ(stage.gain, c.gain) << c.percentage;
        EXPECT_EQ(stage.knee, c.knee) << c.percentage;
        EXPECT_EQ(stage.limit, c.knee + 8000) << c.percentage;
    }
    ZelAudioVolumeLimiterConfigure(&stage, 50, 2);
    EXPECT_EQ(ZelAudioVolumeLimiterConfigure(&stage, 150, 6), nullptr);
    EXPECT_EQ(stage.gain, 536870912);
    EXPECT_EQ(stage.channels, 2);
    EXPECT_EQ(ZelAudioVolumeLimiterConfigure(nullptr, 50, 1), nullptr);
    EXPECT_EQ(ZelAudioVolumeLimiterInitialize(nullptr), nullptr);

    ZelAudioVolumeLimiterDisable(&stage.enabled);
    std::vector<ZelInt16> in = {30000, -30000, 5}, out(3);
    ZelAudioVolumeLimiterApply(in.data(), out.data(), 3, &stage);
    EXPECT_EQ(out, in);
    ZelAudioVolumeLimiterEnable(&stage.enabled);
    EXPECT_EQ(stage.enabled, 1);
    ZelAudioVolumeLimiterDestruct(&stage);
}

// The mixer and the volume stage against the independent model beside this
// file, on random multi-input audio with overloads and random request sizes.
class ModelFile
{
public:
    void Word(ZelUint32 v) { bytes_.append(reinterpret_cast<const char *>(&v), 4); }
    void Samples(const ZelInt16 *s, ZelUint32 n) { bytes_.append(reinterpret_cast<const char *>(s), 2u * n); }
    bool Save(const std::string &path) const
    {
        std::ofstream f(path, std::ios::binary);
        f.write(bytes_.data(), (std::streamsize)bytes_.size());
        return f.good();
    }

private:
    std::string bytes_;
};

TEST_F(AudioMixer, AgreesWithTheIndependentModel)
{
    unsigned seed = ZelAudioTestSeed("AudioMixer.AgreesWithTheIndependentModel");
    std::mt19937 random(seed);
    ModelFile file;
    std::vector<ZelInt16> engine;
    struct Format
    {
        ZelUint32 rate, channels;
    } formats[] = {{8000, 1}, {32000, 1}, {48000, 2}};
    const ZelUint32 percentages[] = {50, 100, 150, 200};
    for (const Format &f : formats)
    {
        ZelAudioMixer mixer;
        ZelAudioMixerConstruct(&mixer, f.rate, f.channels);
        file.Word(4);
        file.Word(f.rate);
        file.Word(f.channels);
        ZelAudioVolumeLimiter stage;
        ZelAudioVolumeLimiterInitialize(&stage);
        for (ZelUint32 percentage : percentages)
        {
            ZelAudioVolumeLimiterConfigure(&stage, percentage, (ZelInt32)f.channels);
            file.Word(2);
            file.Word(percentage);
            file.Word(f.channels);
            // 5 s of audio per percentage: 20 s per rate.
            ZelUint64 left = 5ull * f.rate * f.channels;
            while (left > 0)
            {
                ZelUint32 frames = std::uniform_int_distribution<ZelUint32>(1, 8192 / f.channels)(random);
                ZelUint32 count = (ZelUint32)std::min<ZelUint64>(left, (ZelUint64)frames * f.channels);
                left -= count;
                ZelUint32 inputCount = std::uniform_int_distribution<ZelUint32>(1, 4)(random);
                std::vector<std::vector<ZelInt16>> inputs(inputCount, std::vector<ZelInt16>(count));
                for (auto &input : inputs)
                {
                    // Quiet stretches, loud stretches and single loud clicks.
                    int amplitude = std::uniform_int_distribution<int>(0, 3)(random) == 0 ? 32767 : 9000;
                    std::uniform_int_distribution<int> value(-amplitude, amplitude);
                    for (ZelInt16 &v : input)
                        v = (ZelInt16)value(random);
                    if (count > 0 && random() % 3 == 0)
                        input[random() % count] = (ZelInt16)(random() % 2 ? 32767 : -32768);
                }
                std::vector<ZelInt16> mixed = Mix(&mixer, inputs, 0, count, f.rate, f.channels);
                file.Word(1);
                file.Word(f.rate);
                file.Word(f.channels);
                file.Word(count);
                file.Word(inputCount);
                for (const auto &input : inputs)
                    file.Samples(input.data(), count);
                engine.insert(engine.end(), mixed.begin(), mixed.end());

                std::vector<ZelInt16> scaled(count);
                ZelAudioVolumeLimiterApply(mixed.data(), scaled.data(), count, &stage);
                file.Word(3);
                file.Word(count);
                file.Samples(mixed.data(), count);
                engine.insert(engine.end(), scaled.begin(), scaled.end());
            }
        }
        ZelAudioMixerDestruct(&mixer);
    }

    std::string base = ::testing::TempDir() + "playback_model_" + std::to_string(getpid());
    ASSERT_TRUE(file.Save(base + ".in"));
    std::string command = std::string("python3 ") + ZEL_AUDIO_TESTS_DIR + "/playback_model.py " + base + ".in " +
                          base + ".out";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string raw = quorveltest::ReadFileText(base + ".out");
    std::remove((base + ".in").c_str());
    std::remove((base + ".out").c_str());
    ASSERT_EQ(raw.size(), engine.size() * 2);
    const ZelInt16 *model = reinterpret_cast<const ZelInt16 *>(raw.data());
    for (size_t i = 0; i < engine.size(); i++)
        ASSERT_EQ(engine[i], model[i]) << "sample " << i << " (seed " << seed << ")";
}

}  // namespace
