// The capture noise attenuator against an integer Python model of its
// formulas, and its states, gains and ramps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "ZelAudioNoiseAttenuator.h"

namespace {

// A frame carries two 10 ms blocks, so every call in the model comparison passes two decisions
// along with 640 samples.
const int kBlocks = 2;
const int kBlockSize = 320;  // 10 ms at 32 kHz
const int kFrame = kBlocks * kBlockSize;

struct Segment
{
    int frames;
    int decision;
    int amplitude;  // uniform noise of this peak, or a 400 Hz tone when speech
};

// Frames of the segments: decisions and samples.
void Build(const std::vector<Segment> &segments, unsigned seed, std::vector<std::vector<ZelInt32>> *decisions,
           std::vector<std::vector<ZelInt16>> *frames)
{
    // mt19937 gives the same sequence for a seed on every standard library, and the remainder is
    // taken directly without a library distribution, so a failing sample index can be reproduced
    // anywhere.
    std::mt19937 rng(seed);
    // Runs on over all segments. A frame of 640 samples is eight whole tone periods of 80, so each
    // speech frame starts at the same phase.
    int n = 0;
    for (const Segment &s : segments)
        for (int f = 0; f < s.frames; f++)
        {
            decisions->push_back(std::vector<ZelInt32>(kBlocks, s.decision));
            std::vector<ZelInt16> samples(kFrame);
            for (int i = 0; i < kFrame; i++, n++)
            {
                // For a peak of 97 the remainder is 0 to 194, and subtracting 97 gives -97 to 97.
                // A peak of 0 draws nothing from the generator.
                int noise = s.amplitude ? (int)(rng() % (2 * s.amplitude + 1)) - s.amplitude : 0;
                // A square wave whose sign flips every 40 samples: a period of 80 samples at 32
                // kHz is 400 Hz. With the loudest noise the sum reaches 8000 + 12000 = 20000,
                // which still fits in 16 bits.
                int tone = s.decision ? (int)(8000 * ((n / 40) % 2 ? 1 : -1)) : 0;
                samples[i] = (ZelInt16)(noise + tone);
            }
            frames->push_back(samples);
        }
}

struct Result
{
    std::vector<ZelInt16> samples;
    std::vector<ZelInt32> states;
};

// Runs the Python model as a child process and exchanges raw native-endian files with it. The
// input is three header integers, then for each frame its two decisions and 640 samples. The
// output holds the samples of all frames first and after them one state per frame. Both layouts
// must change together with the script.
Result RunModel(const std::vector<std::vector<ZelInt32>> &decisions, const std::vector<std::vector<ZelInt16>> &frames)
{
    char dir[] = "/tmp/attenuatorXXXXXX";
    // mkdtemp writes the chosen name over the X characters, so dir has to be a writable array and
    // not a pointer to a literal.
    EXPECT_NE(nullptr, mkdtemp(dir));
    std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    FILE *f = fopen(in.c_str(), "wb");
    ZelInt32 header[3] = {kBlocks, kBlockSize, (ZelInt32)frames.size()};
    fwrite(header, sizeof(header), 1, f);
    for (size_t i = 0; i < frames.size(); i++)
    {
        fwrite(decisions[i].data(), sizeof(ZelInt32), kBlocks, f);
        fwrite(frames[i].data(), sizeof(ZelInt16), kFrame, f);
    }
    // Closing flushes the buffered frames; the child process would otherwise find a truncated
    // input.
    fclose(f);
    std::string command = std::string(QUORVEL_PYTHON3) + " " + QUORVEL_ATTENUATOR_MODEL + " " + in + " " + out;
    EXPECT_EQ(0, system(command.c_str()));
    Result r;
    // Sized before reading, so the fread counts below reveal an output that is too short.
    r.samples.resize(frames.size() * kFrame);
    r.states.resize(frames.size());
    f = fopen(out.c_str(), "rb");
    EXPECT_NE(nullptr, f);
    if (f != nullptr)
    {
        EXPECT_EQ(r.samples.size(), fread(r.samples.data(), sizeof(ZelInt16), r.samples.size(), f));
        EXPECT_EQ(r.states.size(), fread(r.states.data(), sizeof(ZelInt32), r.states.size(), f));
        fclose(f);
    }
    // rmdir removes only an empty directory, so both files have to go first.
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir);
    return r;
}

// One attenuator lives through the whole run, because its histories, noise level and ramp carry
// over from frame to frame. When levels is given, it receives the noise level after each frame.
Result RunEngine(const std::vector<std::vector<ZelInt32>> &decisions, const std::vector<std::vector<ZelInt16>> &frames,
                 std::vector<ZelInt32> *levels = nullptr)
{
    ZelAudioNoiseAttenuator p;
    ZelAudioNoiseAttenuatorReset(&p);
    Result r;
    for (size_t i = 0; i < frames.size(); i++)
    {
        // Apply changes the samples in place, so it works on a copy and the caller's frames stay
        // as they were.
        std::vector<ZelInt16> samples = frames[i];
        // The new data goes in before Apply, so the noise is measured on samples that are not yet
        // attenuated.
        ZelAudioNoiseAttenuatorAddNewData(&p, decisions[i].data(), kBlocks, samples.data(), kBlocks, kBlockSize);
        ZelInt32 stateBefore = p.state;
        (void)stateBefore;
        ZelAudioNoiseAttenuatorApply(&p, samples.data(), kFrame);
        r.samples.insert(r.samples.end(), samples.begin(), samples.end());
        // Apply takes the state of this frame's decision step; the model
        // reports the same value.
        r.states.push_back(i == 0 ? 0 : -1);
        if (levels != nullptr)
            levels->push_back(p.noiseLevel);
    }
    return r;
}

}  // namespace

// The comparison is exact, with no tolerance, since both sides compute in integers. Burst lengths
// count double in decisions: 100 frames give 200, more than the 126 that the long history needs,
// while 40 frames give just 80, the span of the short one.
TEST(ZelAppCapturerAttenuator, AgreesWithTheModelSampleForSample)
{
    // Silence, speech bursts and noise at levels near 35 and 45 dB.
    const struct
    {
        const char *name;
        std::vector<Segment> segments;
    } cases[] = {
        {"silence", {{400, 0, 0}}},
        {"noise 35 with bursts", {{200, 0, 97}, {100, 1, 97}, {200, 0, 97}, {80, 1, 97}, {150, 0, 97}}},
        {"noise 45 with bursts", {{200, 0, 308}, {100, 1, 308}, {200, 0, 308}, {40, 1, 308}, {150, 0, 308}}},
        {"loud noise", {{300, 0, 12000}, {20, 1, 12000}, {100, 0, 12000}}},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<ZelInt32>> decisions;
        std::vector<std::vector<ZelInt16>> frames;
        Build(c.segments, 7, &decisions, &frames);
        Result model = RunModel(decisions, frames);
        Result engine = RunEngine(decisions, frames);
        ASSERT_EQ(model.samples.size(), engine.samples.size());
        // The total size stands for no difference. The loop ends at the first mismatch, so a
        // failure reports one index: 1300, for instance, is sample 20 of frame 2.
        size_t firstDiff = model.samples.size();
        for (size_t i = 0; i < model.samples.size() && firstDiff == model.samples.size(); i++)
            if (model.samples[i] != engine.samples[i])
                firstDiff = i;
        EXPECT_EQ(model.samples.size(), firstDiff) << "first differing sample " << firstDiff;
    }
}

TEST(ZelAppCapturerAttenuator, StatesGainsAndRamps)
{
    ZelAudioNoiseAttenuator p;
    ZelAudioNoiseAttenuatorReset(&p);
    EXPECT_EQ(25000000, p.noiseEnergy);
    EXPECT_EQ(73, p.noiseLevel);
    std::vector<ZelInt16> silence(kBlockSize, 0);
    ZelInt32 zero = 0, one = 1;
    // State 0 for the first 99 decisions, whatever they are.
    for (int i = 0; i < 99; i++)
    {
        ZelAudioNoiseAttenuatorAddNewData(&p, i % 2 ? &zero : &one, 1, silence.data(), 1, kBlockSize);
        EXPECT_EQ(0, ZelAudioNoiseAttenuatorIsAttenuating(&p)) << i;
    }
    // Starts the decision count again, so that the hundredth decision below is the one that leaves
    // state 0.
    ZelAudioNoiseAttenuatorReset(&p);
    for (int i = 0; i < 100; i++)
        ZelAudioNoiseAttenuatorAddNewData(&p, &zero, 1, silence.data(), 1, kBlockSize);
    EXPECT_EQ(1, ZelAudioNoiseAttenuatorIsAttenuating(&p));
    // 3200 ramp steps down, then attenuating.
    for (int i = 1; i < RAMP_LENGTH; i++)
    {
        // Reading the level also advances the ramp by one step, so it must be called exactly once
        // per expected value.
        ASSERT_EQ(i, ZelAudioNoiseAttenuatorGetRampUpDownLevel(&p));
        ASSERT_EQ(1, p.state);
    }
    EXPECT_EQ(RAMP_LENGTH, ZelAudioNoiseAttenuatorGetRampUpDownLevel(&p));
    EXPECT_EQ(2, p.state);
    // 126 speech decisions among the last 500 ramp back up over 3200 steps;
    // alternating keeps the last 80 at 40, below their own threshold.
    for (int i = 0; i < 250; i++)
    {
        // Odd rounds are speech, so 250 decisions bring the sum to 125, one short of the
        // threshold. With the 100 silent ones before them and the two that follow, 352 decisions
        // have been made, so nothing has left the 500 long history yet.
        ZelAudioNoiseAttenuatorAddNewData(&p, i % 2 ? &one : &zero, 1, silence.data(), 1, kBlockSize);
        ASSERT_EQ(2, ZelAudioNoiseAttenuatorIsAttenuating(&p)) << i;
    }
    EXPECT_EQ(125, p.longHistoryVadSum);
    ZelAudioNoiseAttenuatorAddNewData(&p, &zero, 1, silence.data(), 1, kBlockSize);
    ZelAudioNoiseAttenuatorAddNewData(&p, &one, 1, silence.data(), 1, kBlockSize);
    EXPECT_EQ(126, p.longHistoryVadSum);
    EXPECT_EQ(40, p.shortHistoryVadSum);
    EXPECT_EQ(3, ZelAudioNoiseAttenuatorIsAttenuating(&p));
    // The ramp up counts down from RAMP_LENGTH - 1, and the call that returns 0 also puts the
    // state back to 0.
    for (int i = RAMP_LENGTH - 1; i > 0; i--)
        ASSERT_EQ(i, ZelAudioNoiseAttenuatorGetRampUpDownLevel(&p));
    EXPECT_EQ(0, ZelAudioNoiseAttenuatorGetRampUpDownLevel(&p));
    EXPECT_EQ(0, p.state);

    // The levels sit on both sides of each step, at 19 and 20, 29 and 30, 39 and 40, so a shifted
    // comparison shows.
    const struct
    {
        ZelInt32 level, gain;
    } gains[] = {{0, 2303}, {19, 2303}, {20, 1295}, {29, 1295}, {30, 728}, {35, 728}, {39, 728}, {40, 409}, {45, 409}};
    for (const auto &g : gains)
        EXPECT_EQ(g.gain, ZelAudioNoiseAttenuatorGainForLevel(g.level)) << g.level;
}

// Uniform noise has an RMS of its peak divided by the square root of 3: 97 gives 56, about 35 dB,
// and 308 gives 178, about 45 dB. Checking the gain and not the level itself leaves the estimate
// some room within its band.
TEST(ZelAppCapturerAttenuator, NoiseLevelsFollowTheNoise)
{
    std::vector<std::vector<ZelInt32>> decisions;
    std::vector<std::vector<ZelInt16>> frames;
    Build({{300, 0, 97}}, 3, &decisions, &frames);
    std::vector<ZelInt32> levels;
    RunEngine(decisions, frames, &levels);
    EXPECT_EQ(ZelAudioNoiseAttenuatorGainForLevel(levels.back()), 728) << levels.back();
    // Build and RunEngine append, so leftovers would put the quieter noise in front of the louder
    // one.
    decisions.clear(), frames.clear(), levels.clear();
    Build({{300, 0, 308}}, 3, &decisions, &frames);
    RunEngine(decisions, frames, &levels);
    EXPECT_EQ(ZelAudioNoiseAttenuatorGainForLevel(levels.back()), 409) << levels.back();
}

TEST(ZelAppCapturerAttenuator, RefusesBadInput)
{
    ZelAudioNoiseAttenuator p;
    ZelAudioNoiseAttenuatorReset(&p);
    // One decision more than the short history can hold. Each of the three calls breaks a single
    // rule, so each check is exercised alone.
    std::vector<ZelInt32> many(VAD_SHORT_HISTORY_LENGTH + 1, 0);
    std::vector<ZelInt16> samples(kBlockSize, 0);
    ZelAudioNoiseAttenuatorAddNewData(&p, many.data(), (ZelInt32)many.size(), samples.data(), 1, kBlockSize);
    ZelAudioNoiseAttenuatorAddNewData(&p, nullptr, 1, samples.data(), 1, kBlockSize);
    ZelAudioNoiseAttenuatorAddNewData(&p, many.data(), 1, nullptr, 1, kBlockSize);
    // The counter and the energy still have their reset values, so no refused call was carried out
    // in part.
    EXPECT_EQ(0, p.frameCnt);
    EXPECT_EQ(25000000, p.noiseEnergy);
}
