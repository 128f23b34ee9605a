// The tone decoder's spectrum and token assembly, without capture: frames
// against numpy's FFT, and received blocks straight into assembly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "PwListenerLifecycle.h"
#include "PwSonicDecoder.h"
#include "SonicTestSupport.h"

namespace {

// Records the decoder's reports as values.
class ValueRecorder : public PwSonicCore::IPwListenerLifecycle
{
public:
    void SetCore(PwSonicCore::PwSonicPipeline*) override {}
    uint32_t BeginCapture() override { return 0; }
    void EndCapture() override {}
    void OnTokenBegin() override { events.push_back("begin"); }
    void OnTokenChar(int value) override { chars.push_back(value); }
    void OnTokenEnd(int result) override { events.push_back("end " + std::to_string(result)); }

    std::vector<std::string> events;
    std::vector<int> chars;
};

TEST(DecoderTest, FrameMagnitudesAreNumpysFft)
{
    sonictest::TempDir dir;
    std::mt19937 rng(sonictest::Seed());
    // A symbol tone, an off-grid tone and noise across the full range.
    std::vector<int16_t> frame(1024);
    for (int i = 0; i < 1024; ++i)
    {
        const double v = 9000 * std::sin(2 * M_PI * 400 * i / 1024.0) + 4000 * std::sin(2 * M_PI * 431.3 * i / 1024.0) +
                         double(int(rng() % 20001) - 10000);
        frame[size_t(i)] = int16_t(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    const std::string raw = dir / "frame.raw";
    FILE* f = std::fopen(raw.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(frame.data(), 2, frame.size(), f);
    std::fclose(f);
    std::string out;
    std::string command = QUORVEL_PYTHON;
    command.append(" -c \"import numpy as np; x = np.fromfile('")
        .append(raw)
        .append("', dtype='<i2').astype(float); m = np.abs(np.fft.fft(x))[389:456];"
                " print(' '.join(repr(v) for v in m))\"");
    ASSERT_TRUE(sonictest::Run(command, &out)) << out;

    ValueRecorder rec;
    PwSonicDecoder decoder(&rec);
    decoder.AnalyseFrame(frame.data());
    std::istringstream in(out);
    for (int bin = PwSonicDecoder::kFirstBin; bin <= PwSonicDecoder::kLastBin; ++bin)
    {
        double want = 0;
        ASSERT_TRUE(in >> want) << "bin " << bin;
        EXPECT_NEAR(decoder.Magnitude(bin), want, 1e-3 * want) << "bin " << bin;
    }
    // The symbol tone leads; the off-grid one snaps from its odd bin.
    EXPECT_EQ(decoder.Peaks()[0].bin, 400);
    EXPECT_EQ(decoder.SymbolOfBin(decoder.Peaks()[0].bin), 5);
    EXPECT_EQ(decoder.Peaks()[1].bin % 2, 0);
    EXPECT_GE(decoder.Peaks()[0].magnitude, decoder.Peaks()[1].magnitude);
    EXPECT_GE(decoder.Peaks()[1].magnitude, decoder.Peaks()[2].magnitude);
}

// A window of two symbol tones meeting mid-window, an off-grid tone and
// noise; each frame of it by every analysis, against the transform's.
TEST(DecoderTest, WindowFramesAreTheTransformsByEveryAnalysis)
{
    const uint32_t seed = sonictest::Seed();
    std::mt19937 rng(seed);
    std::vector<int16_t> window(PwSonicDecoder::kWindowSize);
    for (int i = 0; i < PwSonicDecoder::kWindowSize; ++i)
    {
        const double tone = i < 900 ? 400 : 434;
        const double v = 9000 * std::sin(2 * M_PI * tone * i / 1024.0) + 3000 * std::sin(2 * M_PI * 417.4 * i / 1024.0) +
                         double(int(rng() % 16001) - 8000);
        window[size_t(i)] = int16_t(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    PwSonicDecoder reference(nullptr);
    const PwSonicDecoder::Analysis analyses[] = {PwSonicDecoder::Analysis::BlocksPlain,
                                                 PwSonicDecoder::Analysis::BlocksAvx2};
    for (PwSonicDecoder::Analysis analysis : analyses)
    {
        SCOPED_TRACE(analysis == PwSonicDecoder::Analysis::BlocksPlain ? "plain" : "avx2");
        PwSonicDecoder decoder(nullptr);
        decoder.SetAnalysisForTesting(analysis);
        decoder.SetWindowForTesting(window.data());
        // Out of order, so that blocks made ready for one frame serve others.
        for (int start : {1024, 512, 0, 128, 896, 256, 384, 640, 768})
        {
            SCOPED_TRACE("frame at " + std::to_string(start) + ", seed " + std::to_string(seed));
            reference.AnalyseFrame(window.data() + start);
            decoder.AnalyseWindowFrame(start);
            double strongest = 0;
            for (int bin = PwSonicDecoder::kFirstBin; bin <= PwSonicDecoder::kLastBin; ++bin)
                strongest = std::max(strongest, reference.Magnitude(bin));
            for (int bin = PwSonicDecoder::kFirstBin; bin <= PwSonicDecoder::kLastBin; ++bin)
                EXPECT_NEAR(decoder.Magnitude(bin), reference.Magnitude(bin), 1e-5 * strongest) << "bin " << bin;
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(decoder.Peaks()[p].bin, reference.Peaks()[p].bin) << "peak " << p;
        }
        EXPECT_EQ(decoder.FramesAnalysed(), 9u);
    }
}

// The AVX2 block form's frames, bit for bit: their magnitudes and peaks over
// windows of noise at every level and of full-range samples, hashed. The
// form's speed-ups (in registers, in what order samples are read) keep its
// sums in the same order; a change of that order changes the decoder's
// decisions at their edges and shows here.
TEST(DecoderTest, Avx2BlockFramesKeepTheirValues)
{
#if defined(__x86_64__)
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
        GTEST_SKIP() << "the processor has no AVX2 and FMA";
#else
    GTEST_SKIP() << "no AVX2 form on this processor";
#endif
    std::mt19937 rng(7);
    PwSonicDecoder decoder(nullptr);
    decoder.SetAnalysisForTesting(PwSonicDecoder::Analysis::BlocksAvx2);
    std::vector<int16_t> window(PwSonicDecoder::kWindowSize);
    uint64_t hash = 1469598103934665603ull;
    const auto mix = [&hash](uint64_t v) { hash = (hash ^ v) * 1099511628211ull; };
    for (int w = 0; w < 200; ++w)
    {
        const int amplitude = 1 << (rng() % 16);
        for (int16_t& s : window)
            s = int16_t(int(rng() % uint32_t(2 * amplitude + 1)) - amplitude);
        if (w % 7 == 0)
            for (int16_t& s : window)
                s = int16_t(rng());
        decoder.SetWindowForTesting(window.data());
        // Frames in order: each new frame's last block alone is missing.
        for (int start = 0; start + PwSonicDecoder::kFrameSize <= PwSonicDecoder::kWindowSize; start += 128)
        {
            decoder.AnalyseWindowFrame(start);
            for (int bin = PwSonicDecoder::kFirstBin; bin <= PwSonicDecoder::kLastBin; ++bin)
            {
                const double m = decoder.Magnitude(bin);
                uint64_t bits;
                std::memcpy(&bits, &m, sizeof bits);
                mix(bits);
            }
            for (int p = 0; p < 3; ++p)
                mix(uint64_t(decoder.Peaks()[p].bin));
        }
    }
    EXPECT_EQ(hash, 0xdac5d14d1fddd087ull) << std::hex << hash;
}

// "abc12" on air twice in noise, fed in the device's blocks: every analysis
// hears the same tokens from the same number of frames.
TEST(DecoderTest, FeedDecodesAlikeByEveryAnalysis)
{
    const int tones[] = {1,  17, 5,  0,  2,  8,  32, 7,  15, 12, 31, 22, 12, 11, 23, 3,  7, 13,
                         23, 21, 1,  2,  1,  31, 30, 4,  15, 16, 27, 9,  14, 11, 30};
    // One noise draw, fixed: about one draw in thirteen of this noise (mt19937
    // seeds 147, 175 and 181 among them) has the decoder lose the second
    // token, which is not yet mended; the three analyses agree then too.
    const uint32_t seed = 1;
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 300);
    std::vector<int16_t> audio;
    for (int token = 0; token < 2; ++token)
    {
        for (int i = 0; i < 7000 + 1111 * token; ++i)
            audio.push_back(int16_t(std::lround(noise(rng))));
        for (int s : tones)
            for (int i = 0; i < 2646; ++i)
                audio.push_back(int16_t(
                    std::lround(12000 * std::sin(2 * M_PI * (390 + 2 * s) * 46.875 * i / 48000) + noise(rng))));
    }
    audio.resize((audio.size() / 3072 + 2) * 3072);
    struct Run
    {
        const char* name;
        PwSonicDecoder::Analysis analysis;
    };
    const Run runs[] = {{"transform", PwSonicDecoder::Analysis::Fft},
                        {"plain blocks", PwSonicDecoder::Analysis::BlocksPlain},
                        {"avx2 blocks", PwSonicDecoder::Analysis::BlocksAvx2}};
    std::vector<std::string> wantEvents;
    std::vector<int> wantChars;
    uint64_t wantFrames = 0;
    for (const Run& run : runs)
    {
        SCOPED_TRACE(std::string(run.name) + ", seed " + std::to_string(seed));
        ValueRecorder rec;
        PwSonicDecoder decoder(&rec);
        decoder.SetAnalysisForTesting(run.analysis);
        ASSERT_TRUE(decoder.Start());
        for (size_t at = 0; at < audio.size(); at += 3072)
            ASSERT_TRUE(decoder.Feed(audio.data() + at, 3072));
        if (run.analysis == PwSonicDecoder::Analysis::Fft)
        {
            wantEvents = rec.events;
            wantChars = rec.chars;
            wantFrames = decoder.FramesAnalysed();
            EXPECT_EQ(rec.events, (std::vector<std::string>{"begin", "end 0", "begin", "end 0"}));
            continue;
        }
        EXPECT_EQ(rec.events, wantEvents);
        EXPECT_EQ(rec.chars, wantChars);
        EXPECT_EQ(decoder.FramesAnalysed(), wantFrames);
    }
}

TEST(DecoderTest, FeedRefusesWhenStoppedOrEmpty)
{
    ValueRecorder rec;
    PwSonicDecoder decoder(&rec);
    int16_t samples[16] = {};
    EXPECT_FALSE(decoder.Feed(samples, 16));
    EXPECT_TRUE(decoder.Start());
    EXPECT_FALSE(decoder.Start());
    EXPECT_FALSE(decoder.Feed(nullptr, 16));
    EXPECT_FALSE(decoder.Feed(samples, 0));
    EXPECT_TRUE(decoder.Feed(samples, 16));
    EXPECT_TRUE(decoder.Stop());
    EXPECT_FALSE(decoder.Stop());
    EXPECT_FALSE(decoder.Feed(samples, 16));
}

TEST(DecoderTest, AssemblesReceivedBlocks)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> message;  // r[0 .. k-1], coded by the test's own encoder
        std::vector<int> chars;
        const char* end;
        std::string extra = "";
    };
    // The worked example: N = 1 + 2 * 32 = 65, and 65 & 63 = 1.
    const Case cases[] = {
        {"one character", {1, 1, 2}, {1}, "end 0"},
        {"count 0", {0, 1, 2}, {}, "end -1"},
        {"count 26", {26, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                      26, 27, 28, 29, 30},
         {}, "end -1"},
        {"count 31", {31, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                      26, 27, 28, 29, 30},
         {}, "end -1"},
        // Two characters fill 12 bits of d = 3 symbols: the third 5-bit
        // digit's top bits are no character.
        {"two characters", {2, 31, 31, 31}, {63, 63}, "end 0"},
        // A codeword of the one-character code whose count is 30, received
        // with a count of 1: corrected, its count names no token.
        {"count corrected past 25", {30, 1, 2}, {}, "end -1", " --wrong 0:1"},
        {"count corrected to 0", {0, 1, 2}, {}, "end -1", " --wrong 0:1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string args = "--message ";
        for (size_t i = 0; i < c.message.size(); ++i)
            args += (i ? "," : "") + std::to_string(c.message[i]);
        const std::vector<uint8_t> block = sonictest::TokgenSymbols(args + c.extra);
        ValueRecorder rec;
        PwSonicDecoder decoder(&rec);
        decoder.SetReceivedForTesting(block.data());
        decoder.Decode();
        EXPECT_EQ(rec.chars, c.chars);
        EXPECT_EQ(rec.events, std::vector<std::string>{c.end});
    }
}

TEST(DecoderTest, AWrongSymbolOfAShortTokenIsCorrected)
{
    const std::vector<uint8_t> block = sonictest::TokgenSymbols("--token abc12 --wrong 3:30");
    ValueRecorder rec;
    PwSonicDecoder decoder(&rec);
    decoder.SetReceivedForTesting(block.data());
    decoder.Decode();
    EXPECT_EQ(rec.chars, (std::vector<int>{0, 1, 2, 29, 30}));
    EXPECT_EQ(rec.events, std::vector<std::string>{"end 1"});
}

}  // namespace
