#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZelAudio.h"
#include "ZelAudioOldAgc.h"
#include "ZelAudioTestSupport.h"
#include "ZelAudioTestSpeech.h"
#include "ZelAudioVoiceDetector.h"
#include "ZelCoreTestSupport.h"
#include "TestFiles.h"

namespace {

class AudioOldAgc : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
};

std::vector<ZelInt16> Sine(double amplitude, double hz, ZelUint32 rate, ZelUint32 count, ZelUint32 offset)
{
    std::vector<ZelInt16> v(count);
    for (ZelUint32 i = 0; i < count; i++)
        v[i] = (ZelInt16)std::lround(amplitude * std::sin(2.0 * M_PI * hz * (offset + i) / rate));
    return v;
}

TEST_F(AudioOldAgc, GeneratedTablesMatchTheirQuotedValues)
{
    EXPECT_EQ(g_zelAudioAgcTargetLevels[77], 463959349);
    EXPECT_EQ(g_zelAudioAgcTargetLevels[10], 207243);
    EXPECT_EQ(g_zelAudioAgcTargetLevels[50], 20724303);
    EXPECT_EQ(g_zelAudioAgcTargetLevels[0], 65536);
    for (int k = 0; k <= 16; k++)
        EXPECT_NEAR((double)g_zelAudioAgcRatioThresholds[k], 8388608.0 * std::pow(10.0, k / 40.0),
                    1e-6 * g_zelAudioAgcRatioThresholds[k]) << k;
    const double rates[8] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};
    const int lookAheads[8] = {240, 220, 160, 120, 110, 80, 55, 40};
    int offset = 0;
    for (int r = 0; r < 8; r++)
    {
        SCOPED_TRACE(rates[r]);
        EXPECT_EQ(g_zelAudioAgcSlewTables[17 * r], 1073741824);
        EXPECT_EQ(g_zelAudioAgcSlewTables[17 * r + 16], g_zelAudioAgcFullRateFactors[r]);
        // 40 dB over one second of per-sample steps.
        double perSecond = 20.0 * rates[r] * std::log10(g_zelAudioAgcFullRateFactors[r] / 1073741824.0);
        EXPECT_NEAR(perSecond, 40.0, 0.05);
        EXPECT_NEAR(20.0 * rates[r] * std::log10(g_zelAudioAgcMinimumRiseFactors[r] / 1073741824.0), 5.0, 0.05);
        EXPECT_NEAR(20.0 * rates[r] * std::log10(g_zelAudioAgcSlewTables[17 * r + 8] / 1073741824.0), 5.0, 0.05);
        EXPECT_EQ(g_zelAudioAgcRampWindows[offset], 0);
        EXPECT_EQ(g_zelAudioAgcRampWindows[offset + lookAheads[r] - 1], 8388608);
        offset += lookAheads[r];
    }
    EXPECT_EQ(offset, 1025);
    EXPECT_EQ(ZelAudioOldAgcSqrt(1), 65536u);
    EXPECT_EQ(ZelAudioOldAgcSqrt(10000), 100u * 65536u);
}

// The mute flag as its setters leave it; no gain control reads unmuted.
TEST_F(AudioOldAgc, MuteFlagReadsBackWhatItsSettersWrote)
{
    ZelAudioOldAgc agc;
    ASSERT_NE(ZelAudioOldAgcConstruct(&agc, 16000, 1, 320, 77), nullptr);
    EXPECT_FALSE(ZelAudioOldAgcIsMuted(&agc));
    ZelAudioOldAgcMute(&agc);
    EXPECT_TRUE(ZelAudioOldAgcIsMuted(&agc));
    ZelAudioOldAgcUnmute(&agc);
    EXPECT_FALSE(ZelAudioOldAgcIsMuted(&agc));
    EXPECT_FALSE(ZelAudioOldAgcIsMuted(nullptr));
    ZelAudioOldAgcDestruct(&agc);
}

TEST_F(AudioOldAgc, RefusesUnsupportedFormatsAndClampsTheTarget)
{
    zeltest::CapturingListener log;
    struct
    {
        ZelUint32 rate, channels, frameSamples;
        bool ok;
    } formats[] = {
        {12000, 1, 120, false}, {16000, 3, 960, false}, {16000, 0, 320, false}, {16000, 1, 2720, false},
        {16000, 1, 2560, true}, {16000, 1, 40, false},  {16000, 1, 100, true},  {48000, 2, 1920, true},
        {16000, 1, 310, true},  {48000, 1, 961, false}, {48000, 1, 960, true},
    };
    for (const auto &f : formats)
    {
        ZelAudioOldAgc agc;
        ZelAudioOldAgc *made = ZelAudioOldAgcConstruct(&agc, f.rate, f.channels, f.frameSamples, 77);
        EXPECT_EQ(made != nullptr, f.ok) << f.rate << " " << f.channels << " " << f.frameSamples;
        if (made != nullptr)
            ZelAudioOldAgcDestruct(&agc);
    }
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_DEBUG, "Sampling Frequency Was Not Supported").empty());

    for (auto c : {std::make_pair(30, 40), std::make_pair(95, 90), std::make_pair(77, 77)})
    {
        ZelAudioOldAgc agc;
        ASSERT_NE(ZelAudioOldAgcConstruct(&agc, 16000, 1, 320, c.first), nullptr);
        EXPECT_EQ(agc.targetIndex, c.second);
        EXPECT_EQ(agc.targetLevel, g_zelAudioAgcTargetLevels[c.second]);
        EXPECT_FALSE(ZelAudioOldAgcIsEnabled(&agc));
        ZelAudioOldAgcDestruct(&agc);
    }

    // Voice flags: at most one per block.
    ZelAudioOldAgc agc;
    ASSERT_NE(ZelAudioOldAgcConstruct(&agc, 16000, 1, 320, 77), nullptr);
    ZelInt32 flags[ZEL_AUDIO_AGC_MAX_BLOCKS];
    for (ZelInt32 &f : flags)
        f = 7;
    ZelAudioOldAgcSetVoiceFlags(&agc, flags);
    EXPECT_EQ(agc.voiceFlags[0], 7);
    EXPECT_EQ(agc.voiceFlags[1], 7);
    EXPECT_EQ(agc.voiceFlags[2], 1);
    ZelAudioOldAgcDestruct(&agc);
    EXPECT_FALSE(ZelAudioOldAgcIsEnabled(nullptr));
    ZelAudioOldAgcProcess(nullptr, nullptr);
    ZelAudioOldAgcSetVoiceFlags(nullptr, flags);
}

TEST_F(AudioOldAgc, ZerosPassAndUnitGainOnlyDelays)
{
    ZelAudioOldAgc agc;
    ASSERT_NE(ZelAudioOldAgcConstruct(&agc, 16000, 1, 320, 77), nullptr);
    ZelAudioOldAgcEnable(&agc);
    std::vector<ZelInt16> zeros(320, 0);
    ZelAudioOldAgcProcess(&agc, zeros.data());
    EXPECT_EQ(zeros, std::vector<ZelInt16>(320, 0));
    EXPECT_EQ(agc.warmUpCount, 0);

    // Far-end flags hold the gain at 1.0: the input comes back 80 samples late.
    const ZelInt32 far[2] = {-1, -1};
    ZelAudioOldAgcSetVoiceFlags(&agc, far);
    std::mt19937 random(ZelAudioTestSeed("AudioOldAgc.ZerosPassAndUnitGainOnlyDelays"));
    std::uniform_int_distribution<int> sample(-20000, 20000);
    std::vector<ZelInt16> stream(320 * 4), out;
    for (ZelInt16 &v : stream)
        v = (ZelInt16)sample(random);
    for (int f = 0; f < 4; f++)
    {
        std::vector<ZelInt16> frame(stream.begin() + 320 * f, stream.begin() + 320 * (f + 1));
        ZelAudioOldAgcProcess(&agc, frame.data());
        out.insert(out.end(), frame.begin(), frame.end());
    }
    for (ZelUint32 i = 0; i < out.size(); i++)
        ASSERT_EQ(out[i], i < 80 ? 0 : stream[i - 80]) << i;
    ZelAudioOldAgcDestruct(&agc);
}

TEST_F(AudioOldAgc, GainRisesAtMostFortyDecibelsPerSecondAndNotWithoutSpeech)
{
    for (ZelInt32 flag : {1, 0})
    {
        SCOPED_TRACE(flag);
        ZelAudioOldAgc agc;
        ASSERT_NE(ZelAudioOldAgcConstruct(&agc, 16000, 1, 320, 77), nullptr);
        ZelAudioOldAgcEnable(&agc);
        const ZelInt32 flags[2] = {flag, flag};
        double previous = 0.0, highest = 0.0;
        for (int f = 0; f < 500; f++)  // 10 s
        {
            ZelAudioOldAgcSetVoiceFlags(&agc, flags);
            // Syllable-like bursts: 160 ms of tone, 100 ms of faint tone.
            std::vector<ZelInt16> frame = Sine((f % 13) < 8 ? 1000.0 : 20.0, 440.0, 16000, 320, 320 * f);
            ZelAudioOldAgcProcess(&agc, frame.data());
            double db = 20.0 * std::log10(agc.gain / 8388608.0);
            // 20 ms at 40 dB/s is 0.8 dB.
            ASSERT_LE(db - previous, 0.8 + 1e-6) << f;
            if (flag == 0)
            {
                ASSERT_LE(db, 1e-9) << f;
            }
            previous = db;
            highest = std::max(highest, db);
        }
        EXPECT_LE(highest, 40.0 + 1e-6);
        if (flag == 1)
        {
            EXPECT_GT(highest, 10.0);
        }
        ZelAudioOldAgcDestruct(&agc);
    }
}

// Within 4 dB of the target the gain slews at the minimum rate, 5 dB per
// second, whatever the slew table gives for so small a deviation: a tone
// 2 dB below the target is brought up without steps of the full rate.
TEST_F(AudioOldAgc, GainRisesFiveDecibelsPerSecondNearTheTarget)
{
    ZelAudioOldAgc agc;
    ASSERT_NE(ZelAudioOldAgcConstruct(&agc, 16000, 1, 320, 77), nullptr);
    ZelAudioOldAgcEnable(&agc);
    const ZelInt32 flags[2] = {1, 1};
    // -13.3 dBFS is 7060 RMS; 2 dB below it as a sine's amplitude.
    const double amplitude = 7060.0 * std::pow(10.0, -2.0 / 20.0) * std::sqrt(2.0);
    double previous = 0.0, risen = 0.0;
    for (int f = 0; f < 500; f++)  // 10 s
    {
        ZelAudioOldAgcSetVoiceFlags(&agc, flags);
        // Syllable-like bursts over a faint floor (a steady tone would be
        // taken for noise and turned down).
        std::vector<ZelInt16> frame = Sine((f % 13) < 8 ? amplitude : 20.0, 440.0, 16000, 320, 320 * f);
        ZelAudioOldAgcProcess(&agc, frame.data());
        double db = 20.0 * std::log10(agc.gain / 8388608.0);
        // Once the trackers have the level (1 s, the gain still 2.6 dB
        // short): 20 ms at 5 dB/s is 0.1 dB.
        if (f >= 50)
        {
            ASSERT_LE(db - previous, 0.1 + 1e-6) << f;
            risen += std::max(0.0, db - previous);
        }
        previous = db;
    }
    EXPECT_GE(risen, 1.5);
    EXPECT_NEAR(previous, 2.0, 0.5);
    ZelAudioOldAgcDestruct(&agc);
}

TEST_F(AudioOldAgc, LoudBlocksNeverWrap)
{
    for (ZelUint32 channels : {1u, 2u})
    {
        SCOPED_TRACE(channels);
        ZelAudioOldAgc agc;
        ZelUint32 frame = 320 * channels;
        ASSERT_NE(ZelAudioOldAgcConstruct(&agc, 16000, channels, frame, 77), nullptr);
        ZelAudioOldAgcEnable(&agc);
        agc.gain = 8 * 8388608ll;
        const ZelInt32 far[2] = {-1, -1};
        ZelAudioOldAgcSetVoiceFlags(&agc, far);
        std::vector<ZelInt16> in, out;
        for (int f = 0; f < 6; f++)
        {
            // Quiet, then a loud burst in the middle of a frame.
            double amplitude = f == 3 ? 30000.0 : 2000.0;
            std::vector<ZelInt16> mono = Sine(amplitude, 300.0, 16000, 320, 320 * f), samples(frame);
            for (ZelUint32 i = 0; i < frame; i++)
                samples[i] = mono[i / channels];
            in.insert(in.end(), samples.begin(), samples.end());
            ZelAudioOldAgcProcess(&agc, samples.data());
            out.insert(out.end(), samples.begin(), samples.end());
        }
        ZelUint32 delay = 80 * channels;
        for (ZelUint32 i = delay; i < out.size(); i++)
        {
            ZelInt16 source = in[i - delay];
            ASSERT_TRUE(out[i] == 0 || (out[i] > 0) == (source > 0)) << i << ": " << out[i] << " from " << source;
        }
        // The samples just before the loud frame were faded down while they
        // waited in the delay line.
        ZelUint32 lastQuiet = 3 * frame - 1;
        EXPECT_LT(std::abs(out[lastQuiet + delay]), std::abs(in[lastQuiet]) * 8) << lastQuiet;
        ZelAudioOldAgcDestruct(&agc);
    }
}

// A sentence of espeak-ng speech at 16 kHz, through sox.
std::vector<ZelInt16> Speech16k(const char *text)
{
    return ZelAudioTestSpeech("", text, 16000);
}

double Dbfs(double rms)
{
    return 20.0 * std::log10(std::max(rms, 1e-9) / 32768.0);
}

// The gain control's own speech level estimate, written again in floating
// point to measure a signal from outside: per 10 ms block the RMS, its four
// envelopes, speech activity from the onset test and the voice flag, and the
// speech level following the third envelope while speech is active, its
// coefficients chosen by the level's ratio to the target.
struct SpeechLevelEstimate
{
    double target;
    double e1 = 200.0, e2 = 200.0, e3 = 200.0, e4 = 200.0, level = 200.0;
    int blocks = 0;

    // True when the block was speech (the level moved).
    bool Block(const ZelInt16 *x, int n, int voice)
    {
        double sum = 0.0;
        for (int i = 0; i < n; i++)
            sum += (double)x[i] * x[i];
        if (sum == 0.0)
            return false;
        double r = std::sqrt(sum / n);
        bool warm = blocks < 20;
        auto follow = [r](double &e, double rise, double fall) {
            double a = e < r ? rise : fall;
            e = (1.0 - a) * r + a * e;
        };
        follow(e1, warm ? 0.5 : 0.980, warm ? 0.5 : 0.983);
        follow(e2, warm ? 0.5 : 0.955, warm ? 0.5 : 0.975);
        follow(e3, 0.5, warm ? 0.5 : 0.9);
        follow(e4, warm ? 0.983 : 0.99995, warm ? 0.980 : 0.995);
        e4 = std::max(e4, 10.0);
        blocks++;
        bool active = e2 > 1.0902 * std::max(e1, e4) && voice == 1 && r > 250.0;
        if (!active)
            return false;
        double q = level / target;
        bool down = e3 <= level;
        double a = q < 0.708    ? (down ? (warm ? 0.9 : 0.999) : 0.85)
                   : q <= 1.412 ? (down ? (warm ? 0.95 : 0.993) : (warm ? 0.95 : 0.925))
                                : (down ? 0.85 : (warm ? 0.9 : 0.999));
        level = std::max((1.0 - a) * e3 + a * level, 3.1623);
        return true;
    }
};

// The target (index 77: 7079.5 RMS, -13.3 dBFS) names the level that the
// gain control's own estimate reads: the speech level above, an envelope of
// 10 ms block RMS over active speech that rises fast and falls slowly. Speech
// brought in quiet (active level -40 dBFS) or loud (peaks at -3 dBFS), driven
// as the capturer drives it (10 ms frames, the voice detector's flags), comes
// out with that estimate of the output within 3 dB of the target once the
// gain has settled. The active level and the loudest block are printed
// beside it: they read lower, being other measures.
TEST_F(AudioOldAgc, SettlesSpeechAtTheTargetByItsOwnLevelEstimate)
{
    const std::vector<ZelInt16> sentence = Speech16k(
        "The quick brown fox jumps over the lazy dog. Then there is a pause, and the speech returns, clear and "
        "steady.");
    ASSERT_GT(sentence.size(), 32000u) << "espeak-ng or sox made no speech";
    const double target = 463959349.0 / 65536.0;
    const int block = 160;

    // Active level: the RMS over the blocks louder than -50 dBFS.
    auto activeLevel = [block](const std::vector<ZelInt16> &x, size_t from, double floorRms) {
        double energy = 0.0;
        size_t samples = 0;
        for (size_t at = from; at + block <= x.size(); at += block)
        {
            double e = 0.0;
            for (int i = 0; i < block; i++)
                e += (double)x[at + i] * x[at + i];
            if (e / block > floorRms * floorRms)
            {
                energy += e;
                samples += block;
            }
        }
        return samples != 0 ? std::sqrt(energy / (double)samples) : 0.0;
    };
    const double sentenceActive = activeLevel(sentence, 0, 32768.0 * std::pow(10.0, -50.0 / 20.0));
    int sentencePeak = 1;
    for (ZelInt16 x : sentence)
        sentencePeak = std::max(sentencePeak, std::abs((int)x));

    const unsigned seed = ZelAudioTestSeed("AudioOldAgc.SettlesSpeechAtTheTargetByItsOwnLevelEstimate");
    struct Start
    {
        const char *name;
        double scale;
    } starts[] = {
        {"active level -40 dBFS", 32768.0 * std::pow(10.0, -40.0 / 20.0) / sentenceActive},
        {"peaks at -3 dBFS", 32768.0 * std::pow(10.0, -3.0 / 20.0) / sentencePeak},
    };
    for (const Start &start : starts)
    {
        SCOPED_TRACE(start.name);
        // Four times the sentence, each after half a second of pause, over
        // a faint white noise 40 dB under the speech's active level.
        std::mt19937 random(seed);
        std::normal_distribution<double> noise(0.0, sentenceActive * start.scale / 100.0);
        std::vector<ZelInt16> in;
        for (int k = 0; k < 4; k++)
        {
            in.insert(in.end(), 8000, 0);
            for (ZelInt16 x : sentence)
                in.push_back((ZelInt16)std::lround(x * start.scale));
        }
        for (ZelInt16 &x : in)
            x = (ZelInt16)std::clamp(std::lround(x + noise(random)), -32768L, 32767L);

        ZelAudioOldAgc agc;
        ASSERT_NE(ZelAudioOldAgcConstruct(&agc, 16000, 1, block, 77), nullptr);
        ZelAudioOldAgcEnable(&agc);
        ZelAudioVoiceDetector vad;
        ASSERT_NE(ZelAudioVoiceDetectorConstruct(&vad, 16000, 1, block, ZelAllocatorGetDefault()), nullptr);
        SpeechLevelEstimate estimate{target};
        std::vector<ZelInt16> out = in;
        const size_t settled = 10 * 16000;  // the gain has 27 dB to make up at most
        double lowest = 0.0, highest = -200.0;
        int measured = 0;
        for (size_t at = 0; at + block <= in.size(); at += block)
        {
            std::vector<ZelInt16> copy(in.begin() + (long)at, in.begin() + (long)at + block);
            ZelInt32 level = 0;
            ZelUint8 voice = 0, voiced = 0;
            ZelAudioVoiceDetectorProcess(&vad, copy.data(), (ZelUint32)block, &level, &voice, &voiced);
            ZelInt32 flag = voice;
            ZelAudioOldAgcSetVoiceFlags(&agc, &flag);
            ZelAudioOldAgcProcess(&agc, out.data() + at);
            // The output is 5 ms late; the estimate reads it on the input's
            // blocks, with their voice flags.
            if (at >= 80 && estimate.Block(out.data() + at - 80, block, flag) && at >= settled)
            {
                double db = Dbfs(estimate.level);
                lowest = std::min(lowest, db);
                highest = std::max(highest, db);
                measured++;
            }
        }
        ZelAudioVoiceDetectorDestruct(&vad);
        ZelAudioOldAgcDestruct(&agc);

        int loudestBlock = 0;
        double loudest = 0.0;
        for (size_t at = settled; at + block <= out.size(); at += block)
        {
            double e = 0.0;
            for (int i = 0; i < block; i++)
                e += (double)out[at + i] * out[at + i];
            loudest = std::max(loudest, std::sqrt(e / block));
            loudestBlock++;
        }
        std::printf("%s: speech level estimate after 10 s %.1f to %.1f dBFS over %d speech blocks (target %.1f); "
                    "active level %.1f dBFS, loudest 10 ms block %.1f dBFS\n",
                    start.name, lowest, highest, measured, Dbfs(target),
                    Dbfs(activeLevel(out, settled, 32768.0 * std::pow(10.0, -50.0 / 20.0))), Dbfs(loudest));
        EXPECT_GT(measured, 300);
        EXPECT_GE(lowest, Dbfs(target) - 3.0);
        EXPECT_LE(highest, Dbfs(target) + 3.0);
    }
}


// A quiet speaker: twenty seconds of espeak-ng speech entering at an active
// level of -40 dBFS, driven as the capturer drives it (10 ms frames, the
// detector's voiced flags). Over a faint room noise the gain makes up the
// 27 dB (20 dB by its own estimate, which reads the speech's louder
// blocks) and the estimate comes within 3 dB of the target; the last dB
// come slowly, the slew rate falling with the cube of the distance. With
// the synthesiser's pauses left as digital silence the noise floor never
// sees a pause: it settles on the speech's own quietest blocks
// (about -53 dBFS), and the rule that the gain must not lift the noise floor
// to the noise ceiling (316.23, -40.3 dBFS) holds the gain about 13 dB
// short. The figures are printed; the noisy case must reach the target, and
// the clean one must stop exactly where that rule says.
TEST_F(AudioOldAgc, QuietSpeakerReachesTheTargetUnlessItsNoiseFloorForbids)
{
    const std::vector<ZelInt16> sentence = Speech16k(
        "The quick brown fox jumps over the lazy dog. Then there is a pause, and the speech returns, clear and "
        "steady.");
    ASSERT_GT(sentence.size(), 32000u) << "espeak-ng or sox made no speech";
    const int rate = 16000, block = 160;
    const double target = 463959349.0 / 65536.0, ceiling = 20724303.0 / 65536.0;
    // Active level: the RMS over the blocks above -70 dBFS.
    auto active = [block](const std::vector<ZelInt16> &x, size_t from, size_t to) {
        double energy = 0.0;
        size_t n = 0;
        const double floorRms = 32768.0 * std::pow(10.0, -70.0 / 20.0);
        for (size_t at = from; at + block <= to; at += block)
        {
            double e = 0.0;
            for (int i = 0; i < block; i++)
                e += (double)x[at + i] * x[at + i];
            if (e / block > floorRms * floorRms)
                energy += e, n += block;
        }
        return n ? Dbfs(std::sqrt(energy / (double)n)) : -200.0;
    };
    std::vector<ZelInt16> clean;
    while (clean.size() < (size_t)(20 * rate))
    {
        clean.insert(clean.end(), 8000, 0);
        clean.insert(clean.end(), sentence.begin(), sentence.end());
    }
    clean.resize(20 * rate);
    const double scale = std::pow(10.0, (-40.0 - active(clean, 0, clean.size())) / 20.0);
    const unsigned seed = ZelAudioTestSeed("AudioOldAgc.QuietSpeakerReachesTheTargetUnlessItsNoiseFloorForbids");
    const struct
    {
        const char *name;
        double noiseDbfs;  // below -150: none
        bool reachesTarget;
    } cases[] = {
        {"room noise at -80 dBFS", -80.0, true},
        {"digital silence in the pauses", -200.0, false},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::mt19937 random(seed);
        std::normal_distribution<double> noise(0.0, c.noiseDbfs < -150 ? 0.0 : 32768.0 * std::pow(10.0, c.noiseDbfs / 20.0));
        std::vector<ZelInt16> in(clean.size());
        for (size_t i = 0; i < in.size(); i++)
            in[i] = (ZelInt16)std::clamp(std::lround(clean[i] * scale + (c.noiseDbfs < -150 ? 0.0 : noise(random))),
                                         -32768L, 32767L);
        ZelAudioOldAgc agc;
        ASSERT_NE(ZelAudioOldAgcConstruct(&agc, rate, 1, block, 77), nullptr);
        ZelAudioOldAgcEnable(&agc);
        ZelAudioVoiceDetector vad;
        ASSERT_NE(ZelAudioVoiceDetectorConstruct(&vad, rate, 1, block, ZelAllocatorGetDefault()), nullptr);
        SpeechLevelEstimate estimate{target};
        std::vector<ZelInt16> out = in;
        double reached = -1.0;
        for (size_t at = 0; at + block <= in.size(); at += block)
        {
            std::vector<ZelInt16> copy(in.begin() + (long)at, in.begin() + (long)at + block);
            ZelInt32 level = 0;
            ZelUint8 voice = 0, voiced = 0;
            ZelAudioVoiceDetectorProcess(&vad, copy.data(), (ZelUint32)block, &level, &voice, &voiced);
            ZelInt32 flag = voiced;
            ZelAudioOldAgcSetVoiceFlags(&agc, &flag);
            ZelAudioOldAgcProcess(&agc, out.data() + at);
            if (at >= 80 && estimate.Block(out.data() + at - 80, block, flag) && reached < 0 &&
                Dbfs(estimate.level) >= Dbfs(target) - 3.0)
                reached = (double)at / rate;
        }
        const double gainDb = 20.0 * std::log10((double)agc.gain / 8388608.0);
        const double floorDb = Dbfs(agc.noiseFloor / 65536.0);
        std::printf("%s: in %.1f dBFS active; last 5 s out %.1f dBFS active, level estimate %.1f dBFS (target "
                    "%.1f), reached within 3 dB at %.2f s; gain %.1f dB, noise floor %.1f dBFS, lifted to %.1f "
                    "dBFS (ceiling %.1f)\n",
                    c.name, active(in, 0, in.size()), active(out, 15 * rate, out.size()), Dbfs(estimate.level),
                    Dbfs(target), reached, gainDb, floorDb, floorDb + gainDb, Dbfs(ceiling));
        ZelAudioVoiceDetectorDestruct(&vad);
        ZelAudioOldAgcDestruct(&agc);
        if (c.reachesTarget)
        {
            EXPECT_GE(reached, 0.0);
            EXPECT_NEAR(Dbfs(estimate.level), Dbfs(target), 3.0);
        }
        else
            EXPECT_NEAR(floorDb + gainDb, Dbfs(ceiling), 0.5);
    }
}

}  // namespace

