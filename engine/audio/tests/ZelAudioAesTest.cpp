#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "ZelAudio.h"
#include "ZelAudioAES.h"
#include "ZelAudioAesAnalysis.h"
#include "ZelAudioTestSupport.h"
#include "ZelCoreTestSupport.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

using AudioAes = AudioModuleTest;

// The suppressor is large (it embeds its resampler); tests keep it on the
// heap.
struct Aes
{
    std::unique_ptr<ZelAudioAES> object{new ZelAudioAES};
    ZelAudioAES *get() { return object.get(); }
};

const std::vector<ZelInt32> kOnes(64, 1), kZeros(64, 0);

TEST_F(AudioAes, SizesFollowTheFormat)
{
    zeltest::CapturingListener log;
    struct
    {
        ZelUint32 rate, frame;
        bool ok;
        ZelUint32 block, window, transform, bands, blocks;
    } cases[] = {
        {8000, 320, true, 80, 160, 256, 32, 4},       {44100, 1764, true, 441, 882, 1024, 64, 4},
        {16000, 640, true, 160, 320, 512, 48, 4},     {32000, 1280, true, 320, 640, 1024, 64, 4},
        {11025, 110, true, 110, 220, 256, 32, 1},     {48000, 3840, true, 480, 960, 1024, 64, 8},
        {12000, 480, false, 0, 0, 0, 0, 0},           {32000, 3200, false, 0, 0, 0, 0, 0},
        {32000, 1000, false, 0, 0, 0, 0, 0},          {32000, 0, false, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, F " << c.frame);
        Aes aes;
        ZelAudioAES *made = ZelAudioAESConstruct(aes.get(), c.frame, c.rate, c.rate * 50 / 1000, allocator.Get());
        EXPECT_EQ(made != nullptr, c.ok);
        if (made == nullptr)
            continue;
        EXPECT_EQ(made->blockLength, c.block);
        EXPECT_EQ(made->windowLength, c.window);
        EXPECT_EQ(made->transformLength, c.transform);
        EXPECT_EQ(made->bandCount, c.bands);
        EXPECT_EQ(made->blocksPerFrame, c.blocks);
        EXPECT_EQ(made->ringLength, c.rate * 50 / 1000 + 25 * c.frame);
        EXPECT_EQ(made->delayBlocks, 5);
        EXPECT_EQ(ZelAudioAesIsAesOn(made), 0);
        ZelAudioAESDestruct(made);
        ZelAudioAESDestruct(made);  // harmless
    }
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "Frame length 3200 is not 1 to 8 blocks of 320 samples.").size(), 1u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "Frame length 1000 is not 1 to 8 blocks of 320 samples.").size(), 1u);

    // Every allocation failure unwinds completely.
    for (long failAt = 1;; failAt++)
    {
        allocator.FailAt(failAt);
        Aes aes;
        if (ZelAudioAESConstruct(aes.get(), 320, 8000, 400, allocator.Get()) != nullptr)
        {
            ZelAudioAESDestruct(aes.get());
            EXPECT_GT(failAt, 40);
            break;
        }
        EXPECT_EQ(allocator.Outstanding(), 0) << failAt;
    }
    allocator.FailAt(0);
}

TEST_F(AudioAes, SwitchesStreamsAndNullArguments)
{
    zeltest::CapturingListener log;
    Aes aes;
    ZelAudioAES *a = ZelAudioAESConstruct(aes.get(), 1280, 32000, 1600, allocator.Get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ZelAudioAesGetEchoCoupling(a), -99);
    ZelAudioAesSetAesOn(a);
    EXPECT_EQ(ZelAudioAesIsAesOn(a), 1);
    EXPECT_EQ(ZelAudioAesGetEchoCoupling(a), -80);
    ZelAudioAesRemoveStream(a);
    EXPECT_EQ(ZelAudioAesGetStreamNum(a), 0);
    ZelAudioAesAddStream(a);
    ZelAudioAesAddStream(a);
    ZelAudioAesRemoveStream(a);
    EXPECT_EQ(ZelAudioAesGetStreamNum(a), 1);
    ZelAudioAesSetStreamNum(a, 7);
    EXPECT_EQ(ZelAudioAesGetStreamNum(a), 7);
    ZelAudioAesSetAesOff(a);
    EXPECT_EQ(ZelAudioAesIsAesOn(a), 0);
    EXPECT_EQ(ZelAudioAesGetEchoCoupling(a), -99);
    for (const char *text : {"Aes is reset.", "Aes is set to on.", "Aes is set to off.", "Stream added.",
                             "Stream removed.", "Stream num set to 7."})
        EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_INFO, text).empty()) << text;

    log.Clear();
    EXPECT_EQ(ZelAudioAesGetEchoCoupling(nullptr), -99);
    auto records = log.Find(ZEL_LOG_LEVEL_ERROR, "Input AES is null.");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].function, "ZelAudioAesGetEchoCoupling");
    EXPECT_EQ(records[0].message, "Input AES is null.");
    EXPECT_EQ(ZelAudioAesIsAesOn(nullptr), 0);
    EXPECT_EQ(ZelAudioAesGetStreamNum(nullptr), 0);
    ZelAudioAESReset(nullptr, 2);
    ZelAudioAESDestruct(nullptr);
    ZelAudioAesGetFarEndVoice(nullptr, nullptr, nullptr);
    ZelAudioAesGetSpeakerVoiceHistory(nullptr, nullptr, 3);

    std::vector<ZelInt16> frame(1280, 0);
    EXPECT_EQ(ZelAudioAESRunEchoSuppressor(a, frame.data(), nullptr, kOnes.data(), kOnes.data(), frame.data()), 0);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "Some or all of the input parameters are null.").size(), 1u);
    ZelAudioAESUpdateReferenceInformation(a, nullptr, 320, kOnes.data(), kOnes.data(), kOnes.data(), 1, 32000, 1);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "some or all of the input parameters are null.").size(), 1u);
    ZelAudioAESDestruct(a);
}

TEST_F(AudioAes, FirstFrameAfterResetReturnsTheInitialDelay)
{
    Aes aes;
    ZelAudioAES *a = ZelAudioAESConstruct(aes.get(), 1280, 32000, 1600, allocator.Get());
    ASSERT_NE(a, nullptr);
    ZelAudioAesSetAesOn(a);
    std::vector<ZelInt16> frame(1280, 100), out(1280, 7);
    EXPECT_EQ(ZelAudioAESRunEchoSuppressor(a, frame.data(), kZeros.data(), kZeros.data(), kZeros.data(), out.data()),
              50);
    // The first frame only starts the speaker record.
    EXPECT_EQ(a->spkInfo->started, 1);
    EXPECT_EQ(a->micInfo->micBlocks, 0);
    ZelInt32 far[8];
    ZelUint32 count = 0;
    ZelAudioAesGetFarEndVoice(a, far, &count);
    EXPECT_EQ(count, 4u);
    ZelAudioAESDestruct(a);
}

// A reset suppressor works as a new one does: nothing it heard before the
// reset, in its reference converter or in the converters of its analysis
// histories, reaches what it does after. Each row feeds a stretch of
// reference (at the suppressor's rate or another) and microphone audio, resets
// (directly or by turning it on), then runs the same exchange through it and
// through a new suppressor; every output sample, delay and far-end flag must
// agree.
TEST_F(AudioAes, ResetSuppressorWorksAsANewOne)
{
    struct Case
    {
        ZelUint32 rate, frame, extra, beforeRate, afterRate;
        bool turnOn;
    } cases[] = {
        {8000, 320, 400, 8000, 8000, false},    {8000, 320, 400, 44100, 44100, true},
        {16000, 640, 800, 48000, 16000, false}, {32000, 1280, 1600, 22050, 11025, true},
        {48000, 480, 2400, 48000, 44100, false},
    };
    std::mt19937 random(7);
    auto noise = [&](size_t n, int amplitude) {
        std::vector<ZelInt16> v(n);
        std::uniform_int_distribution<int> d(-amplitude, amplitude);
        for (ZelInt16 &s : v)
            s = (ZelInt16)d(random);
        return v;
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, reference " << c.beforeRate << " then " << c.afterRate
                                        << (c.turnOn ? ", turned on" : ", reset"));
        const ZelUint32 blocks = c.frame / (c.rate / 100);
        // The exchange after the reset: ten frames, each with a chunk of
        // reference at afterRate (one frame's time) before it.
        std::vector<std::vector<ZelInt16>> references, frames;
        for (int i = 0; i < 10; i++)
        {
            references.push_back(noise(c.afterRate / 100 * blocks, 8000));
            frames.push_back(noise(c.frame, 3000));
        }
        auto exchange = [&](ZelAudioAES *a) {
            std::vector<ZelInt32> results;
            std::vector<ZelInt16> out(c.frame);
            for (int i = 0; i < 10; i++)
            {
                ZelAudioAESUpdateReferenceInformation(a, references[i].data(), (ZelUint32)references[i].size(),
                                                      kOnes.data(), kOnes.data(), kOnes.data(), blocks, c.afterRate,
                                                      1);
                results.push_back(ZelAudioAESRunEchoSuppressor(a, frames[i].data(), kOnes.data(), kOnes.data(),
                                                               kOnes.data(), out.data()));
                results.insert(results.end(), out.begin(), out.end());
                ZelInt32 far[ZEL_AUDIO_AES_MAX_BLOCKS] = {};
                ZelUint32 count = 0;
                ZelAudioAesGetFarEndVoice(a, far, &count);
                results.insert(results.end(), far, far + count);
            }
            // The reference as it entered the ring, and where it ends.
            results.push_back((ZelInt32)a->refWrite);
            for (ZelUint32 i = 0; i < a->ringLength; i++)
                results.push_back((ZelInt32)a->referenceRing[i]);
            // The 2-kHz histories the delay search reads.
            for (const ZelAudioAesSampleHistory *h : {&a->spkInfo->history, &a->micInfo->history})
            {
                results.push_back((ZelInt32)h->lowWrite);
                results.insert(results.end(), h->low, h->low + h->lowLength);
            }
            return results;
        };

        Aes used, fresh;
        ZelAudioAES *a = ZelAudioAESConstruct(used.get(), c.frame, c.rate, c.extra, allocator.Get());
        ASSERT_NE(a, nullptr);
        ZelAudioAesSetAesOn(a);
        std::vector<ZelInt16> out(c.frame);
        for (int i = 0; i < 20; i++)
        {
            auto reference = noise(c.beforeRate / 100 * blocks, 12000), frame = noise(c.frame, 6000);
            ZelAudioAESUpdateReferenceInformation(a, reference.data(), (ZelUint32)reference.size(), kOnes.data(),
                                                  kOnes.data(), kOnes.data(), blocks, c.beforeRate, 1);
            ZelAudioAESRunEchoSuppressor(a, frame.data(), kOnes.data(), kZeros.data(), kOnes.data(), out.data());
        }
        if (c.turnOn)
            ZelAudioAesSetAesOn(a);
        else
        {
            ZelAudioAESReset(a, 2);
            ZelAudioAesSetAesOn(a);
        }
        ZelAudioAES *b = ZelAudioAESConstruct(fresh.get(), c.frame, c.rate, c.extra, allocator.Get());
        ASSERT_NE(b, nullptr);
        ZelAudioAesSetAesOn(b);
        EXPECT_EQ(exchange(a), exchange(b));
        ZelAudioAESDestruct(a);
        ZelAudioAESDestruct(b);
    }

    // A reset whose reference converter cannot be primed again says so and
    // leaves the reference rate unknown: the next chunk at another rate
    // builds the converter anew.
    zeltest::CapturingListener log;
    Aes aes;
    ZelAudioAES *a = ZelAudioAESConstruct(aes.get(), 320, 8000, 400, allocator.Get());
    ASSERT_NE(a, nullptr);
    std::vector<ZelInt16> chunk(441, 1000);
    ZelAudioAESUpdateReferenceInformation(a, chunk.data(), 441, kOnes.data(), kOnes.data(), kOnes.data(), 1, 44100, 1);
    ASSERT_EQ(a->referenceRate, 44100u);
    allocator.FailAt(1, true);
    ZelAudioAESReset(a, 2);
    allocator.FailAt(0);
    EXPECT_EQ(a->referenceRate, 0u);
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_ERROR, "The reference resampler could not be rebuilt on reset.").empty());
    ZelUint32 write = a->refWrite;
    ZelAudioAESUpdateReferenceInformation(a, chunk.data(), 441, kOnes.data(), kOnes.data(), kOnes.data(), 1, 44100, 1);
    EXPECT_EQ(a->referenceRate, 44100u);
    EXPECT_NEAR((double)((a->refWrite + a->ringLength - write) % a->ringLength), 80.0, 1.0);
    ZelAudioAESDestruct(a);
}

TEST_F(AudioAes, ReferenceChunksEnterTheRing)
{
    Aes aes;
    ZelAudioAES *a = ZelAudioAESConstruct(aes.get(), 320, 8000, 400, allocator.Get());
    ASSERT_NE(a, nullptr);
    ZelAudioAesSetAesOn(a);

    // A stereo chunk: the first channel, 320 samples.
    std::vector<ZelInt16> stereo(640);
    for (size_t i = 0; i < stereo.size(); i++)
        stereo[i] = (ZelInt16)(i % 2 == 0 ? i / 2 + 1 : -1000);
    ZelUint32 start = a->refWrite;
    ZelAudioAESUpdateReferenceInformation(a, stereo.data(), 640, kOnes.data(), kOnes.data(), kOnes.data(), 4, 8000, 2);
    EXPECT_EQ(a->refWrite, start + 320);
    for (ZelUint32 i = 0; i < 320; i++)
        ASSERT_EQ(a->referenceRing[start + i], (float)(i + 1)) << i;
    EXPECT_EQ(a->flagWrite, (ZelUint32)(a->delayBlocks - 1 + 4));

    // 22 F samples: more than the 20 F scratch, less than the ring; they
    // arrive whole and in order.
    std::vector<ZelInt16> ramp(22 * 320);
    for (size_t i = 0; i < ramp.size(); i++)
        ramp[i] = (ZelInt16)(i - 3000);
    std::vector<ZelInt32> flags(88, 1);
    start = a->refWrite;
    ZelAudioAESUpdateReferenceInformation(a, ramp.data(), (ZelUint32)ramp.size(), flags.data(), flags.data(),
                                          flags.data(), 88, 8000, 1);
    EXPECT_EQ(a->refWrite, (start + 7040) % a->ringLength);
    for (ZelUint32 i = 0; i < 7040; i++)
        ASSERT_EQ(a->referenceRing[(start + i) % a->ringLength], (float)ramp[i]) << i;
    EXPECT_EQ(a->flagWrite, (ZelUint32)(a->delayBlocks - 1 + 4 + 88) % 96);
    EXPECT_EQ(a->talkTracker->unvotedBlocks, 92);
    ZelAudioAESDestruct(a);
}

TEST_F(AudioAes, NewPlaybackRateRebuildsTheResamplerOnce)
{
    Aes aes;
    ZelAudioAES *a = ZelAudioAESConstruct(aes.get(), 1280, 32000, 1600, allocator.Get());
    ASSERT_NE(a, nullptr);
    ZelAudioAesSetAesOn(a);
    std::vector<ZelInt16> chunk(480, 1000);
    long before = allocator.Calls();
    ZelAudioAESUpdateReferenceInformation(a, chunk.data(), 480, kOnes.data(), kOnes.data(), kOnes.data(), 1, 48000, 1);
    EXPECT_EQ(a->referenceRate, 48000u);
    long afterFirst = allocator.Calls();
    EXPECT_GT(afterFirst, before);
    ZelUint32 write = a->refWrite;
    ZelAudioAESUpdateReferenceInformation(a, chunk.data(), 480, kOnes.data(), kOnes.data(), kOnes.data(), 1, 48000, 1);
    EXPECT_EQ(allocator.Calls(), afterFirst);
    ZelUint32 added = (a->refWrite + a->ringLength - write) % a->ringLength;
    EXPECT_NEAR((double)added, 320.0, 2.0);
    ZelAudioAESDestruct(a);

    // A 48-kHz chunk that comes to more than the 20 F scratch at 32 kHz goes
    // in pieces, with every flag block counted once.
    ZelAudioAES *small = ZelAudioAESConstruct(aes.get(), 320, 32000, 1600, allocator.Get());
    ASSERT_NE(small, nullptr);
    std::vector<ZelInt16> stereo(2 * 22 * 480, 800);
    std::vector<ZelInt32> flags(22, 1);
    write = small->refWrite;
    ZelAudioAESUpdateReferenceInformation(small, stereo.data(), (ZelUint32)stereo.size(), flags.data(), flags.data(),
                                          flags.data(), 22, 48000, 2);
    added = (small->refWrite + small->ringLength - write) % small->ringLength;
    EXPECT_NEAR((double)added, 22.0 * 320.0, 4.0);
    EXPECT_EQ(small->talkTracker->unvotedBlocks, 22);
    EXPECT_EQ(small->flagWrite, (ZelUint32)(small->delayBlocks - 1 + 22) % 96);
    ZelAudioAESDestruct(small);
}

TEST_F(AudioAes, CorrelationOfScaledWindows)
{
    std::vector<ZelInt16> x = {3, -7, 12, 0, 5, -2, 9, -11, 4, 1}, same = x, scaled(x.size());
    for (size_t i = 0; i < x.size(); i++)
        scaled[i] = (ZelInt16)(-2 * x[i]);
    struct
    {
        const std::vector<ZelInt16> *y;
        float p, ratio;
    } cases[] = {{&same, 1.0f, 1.0f}, {&scaled, 1.0f, 0.25f}};
    for (const auto &c : cases)
    {
        ZelAudioAesXCorr r = ZelAppCapturerAudioInfoXCorrProb2_(x.data(), c.y->data(), (ZelUint32)x.size());
        EXPECT_NEAR(r.probability, c.p, 1e-5);
        EXPECT_NEAR(r.varianceRatio, c.ratio, 1e-6);
    }
    std::vector<ZelInt16> flat(10, 5);
    EXPECT_EQ(ZelAppCapturerAudioInfoXCorrProb2_(x.data(), flat.data(), 10).probability, 0.0f);

    // The running sums of the moving form give what the direct form gives
    // on every window.
    std::vector<ZelInt32> fixed(8), stream(40);
    std::mt19937 rng(ZelAudioTestSeed("CorrelationOfScaledWindows"));
    for (auto &v : fixed)
        v = (ZelInt32)(rng() % 2001) - 1000;
    for (auto &v : stream)
        v = (ZelInt32)(rng() % 2001) - 1000;
    double s = 0, ss = 0;
    for (ZelInt32 v : fixed)
    {
        s += v;
        ss += (double)v * v;
    }
    float mean = (float)(s / 8), meanSquare = (float)(ss / 8), variance = (float)(ss / 8 - (s / 8) * (s / 8));
    ZelInt64 sumY = 0, sumSquareY = 0;
    for (int i = 0; i < 8; i++)
    {
        sumY += stream[i];
        sumSquareY += (ZelInt64)stream[i] * stream[i];
    }
    for (int j = 0; j + 8 <= 40; j++)
    {
        ZelAudioAesXCorr moving = ZelAppCapturerAudioInfoXCorrProb_(
            fixed.data(), stream.data() + j, 8, mean, meanSquare, variance, &sumY, &sumSquareY,
            j == 0 ? 0 : stream[j + 7], j == 0 ? 0 : stream[j - 1]);
        std::vector<ZelInt16> a16(fixed.begin(), fixed.end()), b16(stream.begin() + j, stream.begin() + j + 8);
        ZelAudioAesXCorr direct = ZelAppCapturerAudioInfoXCorrProb2_(a16.data(), b16.data(), 8);
        EXPECT_NEAR(moving.probability, direct.probability, 1e-4) << j;
        EXPECT_NEAR(moving.varianceRatio, direct.varianceRatio, 1e-4 * direct.varianceRatio) << j;
    }
}

class AudioAesRecords : public AudioModuleTest
{
protected:
    void SetUp() override
    {
        AudioModuleTest::SetUp();
        mic = ZelAudioAesMicInfoConstruct(8000, 80, allocator.Get());
        spk = ZelAudioAesSpkInfoConstruct(8000, allocator.Get());
        ASSERT_NE(mic, nullptr);
        ASSERT_NE(spk, nullptr);
    }
    void TearDown() override
    {
        ZelAudioAesMicInfoDestroy(mic);
        ZelAudioAesSpkInfoDestroy(spk);
        AudioModuleTest::TearDown();
    }
    ZelAudioAesMicInfo *mic = nullptr;
    ZelAudioAesSpkInfo *spk = nullptr;
};

TEST_F(AudioAesRecords, DelayFilterTakesTheMedianOfEleven)
{
    struct
    {
        ZelInt32 delay, expected;
    } steps[] = {{80, 80},  {80, 80},   {80, 80},   {80, 80},   {80, 80},  {80, 80},  {250, 80}, {49, 80},
                 {200, 200}, {200, 200}, {200, 200}, {200, 200}, {200, 80}, {200, 200}};
    for (const auto &s : steps)
    {
        ZelAudioAesDelayFilter(mic, s.delay);
        EXPECT_EQ(mic->delayEstimate, s.expected) << mic->delaysAccepted;
    }
    EXPECT_EQ(mic->delaysAccepted, 12);
}

TEST_F(AudioAesRecords, CouplingRuleSteps)
{
    ZelAudioAesProbabilities low = {0.5f, 0.5f, 0.1f}, high = {0.9f, 0.9f, 0.9f};
    // The first five updates apply whatever the correlation says.
    ZelAudioAesCouplingRule(mic, 0.4f, 10, &low);
    EXPECT_FLOAT_EQ(mic->coupling, 0.4f);
    for (int i = 0; i < 4; i++)
        ZelAudioAesCouplingRule(mic, 0.4f, 10, &low);
    EXPECT_EQ(mic->couplingUpdates, 5);
    // The sixth needs it: no change, but the count moves on up to 9.
    ZelAudioAesCouplingRule(mic, 2.0f, 10, &low);
    EXPECT_FLOAT_EQ(mic->coupling, 0.4f);
    EXPECT_EQ(mic->couplingUpdates, 6);
    // Forced: 9 updates, c = 1, a candidate of 30 creeps up by 5 %.
    mic->couplingUpdates = 9;
    mic->coupling = 1.0f;
    ZelAudioAesCouplingRule(mic, 30.0f, 10, &high);
    EXPECT_NEAR(mic->coupling, 1.05f, 1e-6);
    EXPECT_EQ(mic->couplingUpdates, 10);
    // Lengths outside 5 ... 24 are not episodes.
    ZelAudioAesCouplingRule(mic, 30.0f, 25, &high);
    EXPECT_EQ(mic->couplingUpdates, 10);
    EXPECT_EQ(mic->bestLength, 10);
}

TEST_F(AudioAesRecords, GainFloorRules)
{
    ZelAudioAesProbabilities none = {0, 0, 0}, some = {0.15f, 0, 0}, good = {0.5f, 0, 0};
    // The worked example: c 0.1, G 1000, E 6000, N 500 give rho 55 and,
    // since 10 N < E and c G < N, the floor 1.
    float c = 0.1f, g = 1000.0f, e = 6000.0f, n = 500.0f;
    float rho = std::max(e - n, 10.0f) / (c * g + 1e-9f);
    EXPECT_NEAR(rho, 55.0f, 1e-3);
    struct
    {
        float rho, energy, noise, reference, coupling, pass;
        const ZelAudioAesProbabilities *p;
        float floor;
        bool passes;
    } cases[] = {
        {rho, e, n, g, c, 0.0f, &good, 1.0f, true},
        {6.0f, 1000.0f, 500.0f, 1e6f, 1.0f, 0.5f, &none, 1.0f, true},     // rule 1
        {6.0f, 1000.0f, 500.0f, 1e6f, 1.0f, 0.2f, &none, 0.0001f, false},  // rule 5, rho below 10
        {120.0f, 1000.0f, 500.0f, 1e6f, 1.0f, 0.0f, &good, 1.0f, true},
        {60.0f, 1000.0f, 500.0f, 1e6f, 1.0f, 0.0f, &good, 0.01f, true},
        {40.0f, 1000.0f, 500.0f, 1e6f, 1.0f, 0.0f, &good, 0.0001f, false},
        {60.0f, 1000.0f, 500.0f, 1e6f, 1.0f, 0.0f, &some, 1.0f, true},
        {35.0f, 1000.0f, 500.0f, 1e6f, 1.0f, 0.2f, &some, 0.01f, true},
        {35.0f, 1000.0f, 500.0f, 1e6f, 1.0f, 0.05f, &some, 0.0001f, false},
        {35.0f, 1000.0f, 500.0f, 1e6f, 1.0f, 0.0f, &none, 1.0f, true},
        {15.0f, 1000.0f, 500.0f, 1e6f, 1.0f, 0.0f, &none, 0.01f, true},
    };
    for (const auto &k : cases)
    {
        ZelBool passes = ZEL_FALSE;
        float floor = ZelAudioAesGainFloor(k.rho, k.energy, k.noise, k.reference, k.coupling, k.pass, k.p, &passes);
        EXPECT_FLOAT_EQ(floor, k.floor) << k.rho;
        EXPECT_EQ(passes != 0, k.passes) << k.rho;
    }
}

// G looks around the position the delay estimate points to; a delay past
// 170 ms (the search finds up to 250) takes the window further back with it.
TEST_F(AudioAesRecords, ReferenceEnergyFollowsTheDelay)
{
    // base = (100 - 0) - (100 - 4) = 4 blocks.
    spk->totalBlocks = 100;
    mic->s0 = 0;
    mic->micBlocks = 100;
    mic->f0 = 4;
    spk->write = 300;
    struct
    {
        ZelInt32 delayMs, back;
        ZelUint32 expected;
    } cases[] = {
        {60, 9, 5000},    // the expected position: base + 6 - 1 entries back
        {60, 13, 5000},   // 4 entries further back
        {60, 25, 1000},   // past 20 blocks behind base
        {240, 27, 5000},  // base + 24 - 1
        {240, 31, 5000},
        {240, 32, 1000},
    };
    for (const auto &k : cases)
    {
        for (ZelInt32 i = 0; i < spk->write; i++)
            spk->columns[ZEL_AES_COL_ENERGY][i] = 1000;
        spk->columns[ZEL_AES_COL_ENERGY][spk->write - k.back] = 5000;
        mic->delayEstimate = k.delayMs;
        EXPECT_EQ(ZelAudioAesReferenceEnergy(mic, spk), k.expected) << k.delayMs << " ms, " << k.back << " back";
    }
}

// The upper bound on the coupling compares the spread of the microphone's
// last 25 blocks with a loud speaker block whose echo should be among them:
// 21 blocks back while the delay is at most 170 ms, and as much further
// back as a longer delay (the search finds up to 250 ms) needs. A loud
// block whose echo has not arrived yet must not cut the coupling.
TEST_F(AudioAesRecords, CouplingBoundLooksBackAsFarAsTheDelay)
{
    struct
    {
        ZelInt32 delayMs, loudBack;  // loud speaker blocks at loudBack, + 4 and + 6 entries back
        float expected;
    } cases[] = {
        {100, 21, 0.02f},  // the bound cuts c to c / 5 (the spread is 0)
        {240, 21, 0.1f},   // 240 ms looks 28 back: block 21's echo is still to come
        {240, 28, 0.02f},
        {170, 21, 0.02f},  // the last delay that still looks 21 back
        {180, 21, 0.1f},
    };
    for (const auto &k : cases)
    {
        ZelAudioAesMicInfoReset(mic);
        ZelAudioAesSpkInfoReset(spk);
        for (ZelInt32 i = 0; i < ZEL_AUDIO_AES_BLOCK_HISTORY; i++)
        {
            mic->columns[ZEL_AES_COL_ENERGY][i] = 5000;
            spk->columns[ZEL_AES_COL_ENERGY][i] = 1000;
        }
        for (ZelInt32 back : {k.loudBack, k.loudBack + 4, k.loudBack + 6})
            spk->columns[ZEL_AES_COL_ENERGY][spk->write - back] = 2000000;
        mic->delayEstimate = k.delayMs;
        mic->coupling = 0.1f;
        // Voice, no echo evidence: no episode and no no-echo pull-down.
        ZelAudioAesBlockInput in = {1, 0, 1.0f, 5000, 0, 1e9f};
        ZelAudioAesProbabilities p = {0.9f, 0.9f, 0.9f};
        ZelInt32 adaptation = 0;
        ZelAppCapturerAudioInfoEchoCouplingUpdate(spk, mic, &in, &p, &adaptation);
        EXPECT_FLOAT_EQ(mic->coupling, k.expected) << k.delayMs << " ms, loud " << k.loudBack << " back";
    }
}

// The frame's alignment: the delay estimate plus the frame's own blocks
// after the first (30 ms for 4 blocks) and the speaker blocks the reference
// gained or lost against the microphone since the start, limited to 300 ms
// so that the longest delay the search accepts (249 ms) still lines up, and
// raised to at least 50 ms.
TEST_F(AudioAesRecords, FrameAlignmentFollowsTheDelayEstimate)
{
    const ZelUint32 blocks = 4, frame = 4 * 80;
    std::vector<ZelInt16> quiet(frame, 0), chunk(8 * 80, 0);
    struct
    {
        ZelInt32 delayMs, speakerBlocks, alignMs, alignBlocks;  // speaker blocks fed with the second frame's
    } cases[] = {
        {240, 4, 270, 27},  // in step: 240 + 30
        {249, 4, 279, 28},
        {120, 2, 130, 13},  // the microphone two blocks ahead
        {120, 6, 170, 17},  // the speaker two blocks ahead
        {280, 4, 300, 30},  // limited
        {10, 4, 50, 5},     // raised
    };
    for (const auto &k : cases)
    {
        ZelAudioAesMicInfoReset(mic);
        ZelAudioAesSpkInfoReset(spk);
        ZelAudioAesFrameResult result = {};
        auto run = [&]() {
            ZelAudioAesAnalyzeFrame(mic, spk, kOnes.data(), kOnes.data(), kOnes.data(), blocks, quiet.data(), frame,
                                    &result, 1, 0, 0, 1000.0f);
        };
        run();  // starts the speaker record
        ZelAudioAesSpeakerChunk(spk, kOnes.data(), kOnes.data(), kOnes.data(), 4, chunk.data(), 4 * 80, 80);
        run();  // the start of both block counts
        ZelAudioAesSpeakerChunk(spk, kOnes.data(), kOnes.data(), kOnes.data(), (ZelUint32)k.speakerBlocks,
                                chunk.data(), 80 * (ZelUint32)k.speakerBlocks, 80);
        mic->delayEstimate = k.delayMs;
        run();
        EXPECT_EQ(result.delaySamples, k.alignMs * 8) << k.delayMs << " ms, " << k.speakerBlocks << " speaker blocks";
        EXPECT_EQ(result.delayBlocks, k.alignBlocks) << k.delayMs << " ms, " << k.speakerBlocks << " speaker blocks";
    }
}

// The floor hold holds back the pass probability, not the floor a block was
// given: a near talker whom the rules let through while the far end is
// silent is heard from the first block on, and each such block wears the
// hold down by one.
TEST_F(AudioAesRecords, FloorHoldLeavesThePassingFloors)
{
    const ZelUint32 blocks = 4, frame = 4 * 80;
    std::vector<ZelInt16> talk(frame);
    for (ZelUint32 i = 0; i < frame; i++)
        talk[i] = (ZelInt16)std::lround(10000.0 * std::sin(2.0 * M_PI * 2000.0 * i / 8000.0 + 0.3));
    ZelAudioAesFrameResult result = {};
    auto run = [&]() {
        for (ZelUint32 f = 0; f < ZEL_AUDIO_AES_MAX_BLOCKS; f++)
        {
            result.gainFloor[f] = 1.0f;
            result.adaptation[f] = 0;
        }
        ZelAudioAesAnalyzeFrame(mic, spk, kOnes.data(), kOnes.data(), kOnes.data(), blocks, talk.data(), frame,
                                &result, 1, 0, 0, 1000.0f);
    };
    run();  // starts the speaker record; no speaker block follows
    ASSERT_EQ(spk->started, 1);
    mic->floorHold = 4;
    mic->passProbability = 1.0f;
    run();
    // No far end, a loud near end: rule 2 passes every block.
    for (ZelUint32 f = 0; f < blocks; f++)
        EXPECT_FLOAT_EQ(result.gainFloor[f], 1.0f) << f;
    EXPECT_EQ(mic->floorHold, 0);
    // The first three blocks still count as held back (hold 4, 3, 2, 1 on
    // entry: all four) in the pass probability.
    EXPECT_NEAR(mic->passProbability, std::pow(0.95f, 4.0f), 1e-3);
    run();
    EXPECT_NEAR(mic->passProbability, std::pow(0.95f, 8.0f) + 0.05f * (1.0f + 0.95f + 0.9025f + 0.857375f), 1e-3);
}

TEST_F(AudioAesRecords, DriftInsertsAndSkipsSpeakerBlocks)
{
    spk->started = 1;
    mic->micBlocks = 200;
    mic->f0 = 4;
    mic->s0 = 0;
    // drift = (200 + 4 - 4) - (totalBlocks - 0)
    spk->totalBlocks = 194;
    ZelAudioAesDriftCheck(mic, spk, 4);
    EXPECT_EQ(spk->totalBlocks, 196);  // drift 6: two inserted
    EXPECT_EQ(spk->skipCount, 0);
    EXPECT_EQ(mic->drift, 0);

    spk->totalBlocks = 207;
    ZelAudioAesDriftCheck(mic, spk, 4);  // drift -7: three to skip
    EXPECT_EQ(spk->skipCount, 3);
    EXPECT_EQ(spk->totalBlocks, 207);
    std::vector<ZelInt16> chunk(240, 500);
    ZelAudioAesSpeakerChunk(spk, kOnes.data(), kOnes.data(), kOnes.data(), 3, chunk.data(), 240, 80);
    EXPECT_EQ(spk->skipCount, 0);
    EXPECT_EQ(spk->totalBlocks, 207);
    ZelAudioAesSpeakerChunk(spk, kOnes.data(), kOnes.data(), kOnes.data(), 3, chunk.data(), 240, 80);
    EXPECT_EQ(spk->totalBlocks, 210);

    // A skip owed is paid before anything is inserted.
    spk->skipCount = 1;
    spk->totalBlocks = 194;
    ZelAudioAesDriftCheck(mic, spk, 4);
    EXPECT_EQ(spk->skipCount, 0);
    EXPECT_EQ(spk->totalBlocks, 195);
}

TEST_F(AudioAesRecords, SpeakerBlocksAndRises)
{
    spk->started = 1;
    // Fewer than B samples only wait.
    std::vector<ZelInt16> quiet(80, 100), loud(80);
    ZelAudioAesSpeakerChunk(spk, kZeros.data(), kZeros.data(), kZeros.data(), 1, quiet.data(), 50, 80);
    EXPECT_EQ(spk->totalBlocks, 0);
    EXPECT_EQ(spk->leftoverCount, 50u);
    ZelAudioAesSpeakerChunk(spk, kZeros.data(), kZeros.data(), kZeros.data(), 1, quiet.data(), 30, 80);
    EXPECT_EQ(spk->totalBlocks, 1);
    EXPECT_EQ(spk->leftoverCount, 0u);
    // Steady noise, then a 60-fold energy rise: marked active although the
    // detector said nothing.
    // Each block is random noise scaled to an exact RMS, so that the rise is
    // 90-fold whatever the seed (80 random samples alone vary by about 16 %
    // in energy, enough to sink a margin of 1.5 now and then).
    std::mt19937 rng(ZelAudioTestSeed("SpeakerBlocksAndRises"));
    std::normal_distribution<double> gauss(0.0, 1.0);
    auto noise = [&](double rms) {
        std::vector<double> x(loud.size());
        double energy = 0.0;
        for (double &v : x)
        {
            v = gauss(rng);
            energy += v * v;
        }
        double scale = rms / std::sqrt(energy / (double)x.size());
        for (size_t i = 0; i < x.size(); i++)
            loud[i] = (ZelInt16)std::lround(x[i] * scale);
    };
    for (int b = 0; b < 20; b++)
    {
        noise(100.0);
        ZelAudioAesSpeakerChunk(spk, kZeros.data(), kZeros.data(), kZeros.data(), 1, loud.data(), 80, 80);
    }
    // As after any drop of the energy.
    spk->riseFactor = 0.0f;
    noise(100.0 * std::sqrt(60.0 * 1.5));
    ZelAudioAesSpeakerChunk(spk, kZeros.data(), kZeros.data(), kZeros.data(), 1, loud.data(), 80, 80);
    EXPECT_EQ(spk->columns[ZEL_AES_COL_ACTIVE][spk->write - 1], 1);
    // Voice runs: silence counted, then a burst keeps the silence length.
    EXPECT_EQ(spk->columns[ZEL_AES_COL_SILENCE_RUN][spk->write - 1], 22);
    ZelAudioAesSpeakerChunk(spk, kOnes.data(), kOnes.data(), kOnes.data(), 1, loud.data(), 80, 80);
    ZelAudioAesSpeakerChunk(spk, kOnes.data(), kOnes.data(), kOnes.data(), 1, loud.data(), 80, 80);
    EXPECT_EQ(spk->columns[ZEL_AES_COL_VOICE_RUN][spk->write - 1], 2);
    EXPECT_EQ(spk->columns[ZEL_AES_COL_SILENCE_RUN][spk->write - 1], 22);
    // 300 ms of silence before a second voiced block starts a VAD rise.
    EXPECT_EQ(spk->vadRise.active, 0);
    ZelAudioAesSpkInfoReset(spk);
    spk->started = 1;
    for (int b = 0; b < 31; b++)
        ZelAudioAesSpeakerChunk(spk, kZeros.data(), kZeros.data(), kZeros.data(), 1, quiet.data(), 80 - 30 * (b == 0),
                                80);
    ZelAudioAesSpeakerChunk(spk, kOnes.data(), kOnes.data(), kOnes.data(), 1, loud.data(), 80, 80);
    ZelAudioAesSpeakerChunk(spk, kOnes.data(), kOnes.data(), kOnes.data(), 1, loud.data(), 80, 80);
    EXPECT_EQ(spk->vadRise.active, 1);
}

TEST_F(AudioAesRecords, PreFilterRemovesDirectCurrent)
{
    std::vector<ZelInt16> dc(8000, 10000), out(8000);
    ZelAudioAesPreFilter filter = {};
    ZelAudioAesPreFilterRun(&filter, dc.data(), out.data(), 8000);
    for (int i = 7000; i < 8000; i++)
        ASSERT_LE(std::abs(out[i]), 2) << i;
}

TEST_F(AudioAes, NearEndOnlyAfterThirtySilentFarEndBlocks)
{
    Aes aes;
    ZelAudioAES *a = ZelAudioAESConstruct(aes.get(), 320, 8000, 400, allocator.Get());
    ASSERT_NE(a, nullptr);
    ZelAudioAesSetAesOn(a);
    std::vector<ZelInt16> chunk(80, 0), frame(320, 0);
    for (int b = 0; b < 30; b++)
        ZelAudioAESUpdateReferenceInformation(a, chunk.data(), 80, kZeros.data(), kZeros.data(), kZeros.data(), 1, 8000,
                                              1);
    ZelAudioAESRunEchoSuppressor(a, frame.data(), kOnes.data(), kOnes.data(), kOnes.data(), frame.data());
    EXPECT_EQ(a->nearEndOnly, 1);
    // One active far-end block among the 30 newest ends it.
    ZelAudioAESUpdateReferenceInformation(a, chunk.data(), 80, kZeros.data(), kZeros.data(), kOnes.data(), 1, 8000, 1);
    ZelAudioAESRunEchoSuppressor(a, frame.data(), kOnes.data(), kOnes.data(), kOnes.data(), frame.data());
    EXPECT_EQ(a->nearEndOnly, 0);
    // No voice, no near-end only.
    for (int b = 0; b < 40; b++)
        ZelAudioAESUpdateReferenceInformation(a, chunk.data(), 80, kZeros.data(), kZeros.data(), kZeros.data(), 1, 8000,
                                              1);
    ZelAudioAESRunEchoSuppressor(a, frame.data(), kZeros.data(), kZeros.data(), kZeros.data(), frame.data());
    EXPECT_EQ(a->nearEndOnly, 0);
    ZelAudioAESDestruct(a);
}

TEST_F(AudioAes, EchoEvidenceWaitsForFiftyVotes)
{
    Aes aes;
    ZelAudioAES *a = ZelAudioAESConstruct(aes.get(), 320, 8000, 400, allocator.Get());
    ASSERT_NE(a, nullptr);
    for (auto &v : a->farVoicedRing)
        v = 1;
    ZelAudioAesTalkTracker *t = a->talkTracker;
    // The far end speaks, the microphone stays silent: every vote is silent.
    for (int frame = 1; frame <= 13; frame++)
    {
        ZelAudioAesTalkTrackerAddUnvoted(t, 4);
        ZelAudioAesTalkTrackerUpdate(t, a, kZeros.data());
        EXPECT_EQ(t->voteTotal, 4 * frame);
        EXPECT_EQ(ZelAudioAesTalkTrackerGetNoEcho(t), 1);
        EXPECT_EQ(ZelAudioAesTalkTrackerGetEchoEvidence(t), frame * 4 < 50 ? 1 : 0) << frame;
        ZelAudioAesTalkTrackerClearUnvoted(t);
    }
    EXPECT_EQ(t->silentCount, 52);
    EXPECT_EQ(t->reactingCount, 0);
    // The microphone reacts from now on: reacting votes replace silent ones.
    for (int frame = 0; frame < 13; frame++)
    {
        ZelAudioAesTalkTrackerAddUnvoted(t, 4);
        ZelAudioAesTalkTrackerUpdate(t, a, kOnes.data());
        EXPECT_EQ(ZelAudioAesTalkTrackerGetNoEcho(t), 0);
        ZelAudioAesTalkTrackerClearUnvoted(t);
    }
    // Both windows advance together: the reacting votes took slots 52 ... 3,
    // clearing the silent votes of slots 0 ... 3.
    EXPECT_EQ(t->reactingCount, 52);
    EXPECT_EQ(t->silentCount, 48);
    EXPECT_EQ(ZelAudioAesTalkTrackerGetEchoEvidence(t), 1);
    EXPECT_EQ(ZelAudioAesTalkTrackerGetEchoEvidence(nullptr), 1);
    EXPECT_EQ(ZelAudioAesTalkTrackerGetNoEcho(nullptr), 0);
    ZelAudioAESDestruct(a);
}

TEST_F(AudioAes, WindowAddsUpToUnity)
{
    for (ZelUint32 rate : {8000u, 11025u, 16000u, 44100u, 48000u})
    {
        Aes aes;
        ZelAudioAES *a = ZelAudioAESConstruct(aes.get(), rate / 100, rate, 0, allocator.Get());
        ASSERT_NE(a, nullptr);
        for (ZelUint32 i = 0; i < a->blockLength; i++)
            ASSERT_NEAR(a->window[i] * a->window[i] + a->window[i + a->blockLength] * a->window[i + a->blockLength],
                        1.0, 1e-6)
                << rate << " " << i;
        ZelAudioAESDestruct(a);
    }
}

TEST_F(AudioAes, SpectralBlockEdges)
{
    Aes aes;
    ZelAudioAES *a = ZelAudioAESConstruct(aes.get(), 320, 8000, 400, allocator.Get());
    ASSERT_NE(a, nullptr);
    ZelUint32 K = a->halfTransformLength + 1;
    std::vector<float> silent(80, 0.0f);
    std::vector<ZelInt16> out(80);
    // Digital silence on both sides leaves the trackers alone.
    std::vector<float> refNoise(a->refNoise, a->refNoise + K), micNoise(a->micNoise, a->micNoise + K);
    float gate = a->micMeanGate, floorMean = a->micFloorMean;
    std::vector<float> bandNoise(a->bandNoise, a->bandNoise + a->bandCount);
    for (int b = 0; b < 20; b++)
        ZelAudioAesProcessBlock(a, silent.data(), out.data(), 0, 1.0f, 0);
    EXPECT_EQ(std::vector<float>(a->refNoise, a->refNoise + K), refNoise);
    EXPECT_EQ(std::vector<float>(a->micNoise, a->micNoise + K), micNoise);
    EXPECT_EQ(std::vector<float>(a->bandNoise, a->bandNoise + a->bandCount), bandNoise);
    EXPECT_EQ(a->micMeanGate, gate);
    EXPECT_EQ(a->micFloorMean, floorMean);
    EXPECT_EQ(a->firstBlock, 1);

    // Near-end only: every gain from bin 2 on is 1. A reference without
    // power in the last four blocks gives gain 1 as well.
    std::mt19937 rng(ZelAudioTestSeed("SpectralBlockEdges"));
    std::normal_distribution<double> gauss(0.0, 1000.0);
    std::vector<float> speech(80);
    for (bool nearOnly : {true, false})
    {
        a->nearEndOnly = nearOnly ? 1 : 0;
        for (auto &v : speech)
            v = (float)gauss(rng);
        ZelAudioAesProcessBlock(a, speech.data(), out.data(), 0, 0.0f, 0);
        EXPECT_EQ(a->gain[0], 0.0f);
        EXPECT_EQ(a->gain[1], 0.0f);
        for (ZelUint32 k = 2; k < K - 1; k++)
            ASSERT_FLOAT_EQ(a->gain[k], 1.0f) << k;
        // Bins 0 and N/2 of the output spectrum are always 0.
        EXPECT_EQ(a->micSpectrum[0], 0.0f);
        EXPECT_EQ(a->micSpectrum[a->transformLength - 1], 0.0f);
    }
    ZelAudioAESDestruct(a);
}

}  // namespace

namespace {

// Far-end single talk through a synthetic path: bursts of noise shaped like
// speech (300 ms on, 200 ms off) delayed and attenuated, with quiet noise at
// the microphone. The reference chunk of each 10 ms goes in before the frame
// that ends at the same instant, as the playback and capture threads do.
struct EchoRun
{
    std::vector<ZelInt32> delays;
    double inEnergy = 0.0, outEnergy = 0.0;
};

EchoRun RunEchoPath(ZelAllocator *allocator, unsigned seed, int delayMs, double gainDb, double seconds)
{
    const int rate = 16000, frame = 640, block = 160;
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    size_t total = (size_t)(seconds * rate);
    std::vector<ZelInt16> far(total), mic(total);
    std::vector<ZelInt32> farFlags(total / block);
    double lp = 0.0;
    for (size_t i = 0; i < total; i++)
    {
        bool on = (i / (rate / 10)) % 5 < 3;
        lp = 0.7 * lp + 0.3 * gauss(rng);
        far[i] = on ? (ZelInt16)std::lround(lp * 4000.0) : 0;
        if (i % block == 0)
            farFlags[i / block] = on ? 1 : 0;
    }
    size_t delay = (size_t)(delayMs * rate / 1000);
    double gain = std::pow(10.0, gainDb / 20.0);
    for (size_t i = 0; i < total; i++)
    {
        double echo = i >= delay ? gain * far[i - delay] : 0.0;
        mic[i] = (ZelInt16)std::lround(echo + gauss(rng) * 10.0);
    }
    auto aes = std::make_unique<ZelAudioAES>();
    ZelAudioAES *a = ZelAudioAESConstruct(aes.get(), frame, rate, rate * 50 / 1000, allocator);
    EchoRun run;
    if (a == nullptr)
        return run;
    ZelAudioAesSetAesOn(a);
    std::vector<ZelInt16> out(frame);
    for (size_t at = 0; at + frame <= total; at += frame)
    {
        for (size_t c = at; c < at + frame; c += block)
        {
            ZelInt32 f = farFlags[c / block];
            ZelAudioAESUpdateReferenceInformation(a, far.data() + c, block, &f, &f, &f, 1, rate, 1);
        }
        std::vector<ZelInt32> nearFlags(4, 0);
        run.delays.push_back(
            ZelAudioAESRunEchoSuppressor(a, mic.data() + at, nearFlags.data(), nearFlags.data(), nearFlags.data(), out.data()));
        if ((double)at / rate >= seconds - 2.0)
            for (int i = 0; i < frame; i++)
            {
                run.inEnergy += (double)mic[at + i] * mic[at + i];
                run.outEnergy += (double)out[i] * out[i];
            }
    }
    ZelAudioAESDestruct(a);
    return run;
}

TEST_F(AudioAes, FindsTheEchoDelayAndRemovesTheEcho)
{
    unsigned seed = ZelAudioTestSeed("FindsTheEchoDelayAndRemovesTheEcho");
    for (int delayMs : {60, 120, 240})
    {
        EchoRun run = RunEchoPath(allocator.Get(), seed, delayMs, -12.0, 6.0);
        ASSERT_FALSE(run.delays.empty());
        // 3 s is 75 frames of 40 ms.
        std::printf("delay %d ms: after 3 s %d ms, at the end %d ms, echo reduced by %.1f dB\n", delayMs,
                    run.delays[75], run.delays.back(), 10.0 * std::log10(run.inEnergy / std::max(run.outEnergy, 1.0)));
        for (size_t f = 75; f < run.delays.size(); f++)
            ASSERT_NEAR(run.delays[f], delayMs, 10) << "frame " << f;
    }
}

}  // namespace

namespace {

// The playback thread feeds 30 s of reference while the capture thread runs
// 30 s of frames, in whatever interleaving the scheduler gives; nothing is
// allocated after construction.
TEST_F(AudioAes, FeedAndFramesOnTwoThreads)
{
    const int rate = 32000, frame = 1280, chunk = 320, frames = 750;
    auto aes = std::make_unique<ZelAudioAES>();
    ZelAudioAES *a = ZelAudioAESConstruct(aes.get(), frame, rate, 1600, allocator.Get());
    ASSERT_NE(a, nullptr);
    ZelAudioAesSetAesOn(a);
    unsigned seed = ZelAudioTestSeed("FeedAndFramesOnTwoThreads");
    std::vector<ZelInt16> far(frame * frames), mic(frame * frames);
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 2000.0);
    for (size_t i = 0; i < far.size(); i++)
    {
        far[i] = (ZelInt16)std::lround(gauss(rng));
        mic[i] = (ZelInt16)(i >= 3200 ? far[i - 3200] / 4 : 0);
    }
    long calls = allocator.Calls();
    std::atomic<int> fed{0};
    std::thread playback([&] {
        for (int c = 0; c < frames * 4; c++)
        {
            ZelInt32 flag = (c / 30) % 2;
            ZelAudioAESUpdateReferenceInformation(a, far.data() + c * chunk, chunk, &flag, &flag, &flag, 1, rate, 1);
            fed++;
        }
    });
    std::vector<ZelInt16> out(frame);
    ZelInt32 flags[4] = {0, 0, 0, 0};
    for (int f = 0; f < frames; f++)
    {
        ZelInt32 delay = ZelAudioAESRunEchoSuppressor(a, mic.data() + f * frame, flags, flags, flags, out.data());
        ASSERT_GE(delay, 10);
        ASSERT_LE(delay, 300);
        ZelInt32 coupling = ZelAudioAesGetEchoCoupling(a);
        ASSERT_LE(coupling, 60);
        ZelInt32 history[10];
        ZelAudioAesGetSpeakerVoiceHistory(a, history, 10);
    }
    playback.join();
    EXPECT_EQ(fed.load(), frames * 4);
    EXPECT_EQ(allocator.Calls(), calls);
    ZelAudioAESDestruct(a);
}

// A microphone of another format resizes the suppressor in place while the
// playback thread keeps feeding it: the feed waits on the lock and then
// works on the new arrays (destroying and constructing it again freed them
// under the feed).
TEST_F(AudioAes, ResizedWhileThePlaybackThreadFeedsIt)
{
    auto aes = std::make_unique<ZelAudioAES>();
    ZelAudioAES *a = ZelAudioAESConstruct(aes.get(), 1280, 32000, 1600, allocator.Get());
    ASSERT_NE(a, nullptr);
    ZelAudioAesSetAesOn(a);
    std::vector<ZelInt16> far(320);
    for (size_t i = 0; i < far.size(); i++)
        far[i] = (ZelInt16)(3000 * std::sin(0.3 * (double)i));
    std::atomic<bool> stop{false};
    std::atomic<int> fed{0};
    std::thread playback([&] {
        ZelInt32 flag = 1;
        while (!stop.load())
        {
            if (ZelAudioAesIsAesOn(a))
                ZelAudioAESUpdateReferenceInformation(a, far.data(), 320, &flag, &flag, &flag, 1, 32000, 1);
            fed++;
        }
    });
    struct
    {
        ZelUint32 rate, frame;
    } formats[] = {{16000, 320}, {8000, 160}, {48000, 960}, {32000, 1280}};
    std::vector<ZelInt16> mic(3840, 100), out(3840);
    ZelInt32 flags[8] = {};
    for (int round = 0; round < 40; round++)
    {
        const auto &f = formats[round % 4];
        ASSERT_TRUE(ZelAudioAESResize(a, f.frame, f.rate, f.rate / 20));
        EXPECT_EQ(ZelAudioAesIsAesOn(a), 0);
        EXPECT_EQ(a->frameLength, f.frame);
        EXPECT_EQ(a->sampleRate, f.rate);
        EXPECT_EQ(a->blockLength, f.rate / 100);
        ZelAudioAesSetAesOn(a);
        const int before = fed.load();
        while (fed.load() < before + 3)
            std::this_thread::yield();
        for (int i = 0; i < 3; i++)
            ZelAudioAESRunEchoSuppressor(a, mic.data(), flags, flags, flags, out.data());
    }
    stop = true;
    playback.join();
    ZelAudioAESDestruct(a);
    EXPECT_EQ(allocator.Outstanding(), 0);
}

TEST_F(AudioAes, ResizeRefusalsLeaveItUsable)
{
    Aes aes;
    ZelAudioAES *a = ZelAudioAESConstruct(aes.get(), 1280, 32000, 1600, allocator.Get());
    ASSERT_NE(a, nullptr);
    // A format the construction refuses changes nothing.
    EXPECT_FALSE(ZelAudioAESResize(a, 1000, 32000, 1600));
    EXPECT_FALSE(ZelAudioAESResize(a, 480, 12000, 600));
    EXPECT_FALSE(ZelAudioAESResize(nullptr, 320, 16000, 800));
    EXPECT_EQ(a->frameLength, 1280u);
    EXPECT_EQ(a->sampleRate, 32000u);
    // A failed allocation leaves it off, empty and destructible, and a later
    // resize builds it again.
    allocator.FailAt(3);
    EXPECT_FALSE(ZelAudioAESResize(a, 320, 16000, 800));
    allocator.FailAt(0);
    EXPECT_EQ(ZelAudioAesIsAesOn(a), 0);
    EXPECT_EQ(a->micInfo, nullptr);
    std::vector<ZelInt16> chunk(160, 0);
    ZelInt32 flag = 0;
    ZelAudioAESUpdateReferenceInformation(a, chunk.data(), 160, &flag, &flag, &flag, 1, 16000, 1);
    ASSERT_TRUE(ZelAudioAESResize(a, 320, 16000, 800));
    EXPECT_EQ(a->blocksPerFrame, 2u);
    ZelAudioAESDestruct(a);
    EXPECT_EQ(allocator.Outstanding(), 0);
    // Once destroyed it is not resized.
    EXPECT_FALSE(ZelAudioAESResize(a, 320, 16000, 800));
}

}  // namespace

namespace {

// Every output of the suppressor, its spectral state and its analysis'
// state, pinned: the per-bin loops of the block processing run as vectors,
// the searches' products in a vector kernel and the pre-filter on locals,
// and a form that reorders, contracts or drops one operation changes some
// value of these runs. Each format
// plays 4 s of a speech-like far end through a 70-ms echo path, with the
// near end talking over it in the middle second, a far end that falls
// silent for 300 ms, a reference at another rate (stereo) where the format
// says so, and a reset after 3 s. The inputs come from a fixed generator,
// so the hashes hold on every build.
struct PinnedFormat
{
    ZelUint32 rate, blocks, extraMs, referenceRate, channels;
    ZelUint64 hash;
};

ZelUint64 PinnedRunHash(ZelAllocator *allocator, const PinnedFormat &f)
{
    const ZelUint32 block = f.rate / 100, frame = f.blocks * block, refBlock = f.referenceRate / 100;
    const ZelUint32 frames = 400 / f.blocks, echo = f.referenceRate * 70 / 1000;
    ZelUint32 state = 12345u;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (ZelInt32)((state >> 16) & 0x7FFF) - 16384;
    };
    // The far end at its own rate, and the microphone at the suppressor's:
    // the echo of the far end's every (referenceRate / rate)-th sample.
    size_t farLength = (size_t)frames * f.blocks * refBlock + echo;
    std::vector<ZelInt16> far(farLength * f.channels);
    double low = 0.0;
    for (size_t i = 0; i < farLength; i++)
    {
        bool on = (i / (f.referenceRate / 10)) % 5 < 3 && !(i >= f.referenceRate * 2 && i < f.referenceRate * 23 / 10);
        low = 0.6 * low + 0.4 * next();
        for (ZelUint32 c = 0; c < f.channels; c++)
            far[i * f.channels + c] = on ? (ZelInt16)(low / 4 * (c + 1)) : 0;
    }
    auto aes = std::make_unique<ZelAudioAES>();
    ZelAudioAES *a = ZelAudioAESConstruct(aes.get(), frame, f.rate, f.rate * f.extraMs / 1000, allocator);
    if (a == nullptr)
        return 0;
    ZelAudioAesSetAesOn(a);
    ZelUint64 hash = 1469598103934665603ull;
    auto mix = [&hash](const void *p, size_t n) {
        for (size_t i = 0; i < n; i++)
        {
            hash ^= ((const unsigned char *)p)[i];
            hash *= 1099511628211ull;
        }
    };
    std::vector<ZelInt16> mic(frame), out(frame);
    std::vector<ZelInt32> farFlags(f.blocks), nearFlags(f.blocks);
    for (ZelUint32 n = 0; n < frames; n++)
    {
        for (ZelUint32 u = 0; u < f.blocks; u++)
        {
            size_t at = ((size_t)n * f.blocks + u) * refBlock;
            ZelInt32 flag = far[(at + refBlock / 2) * f.channels] != 0 ? 1 : 0;
            ZelAudioAESUpdateReferenceInformation(a, far.data() + at * f.channels, refBlock * f.channels, &flag,
                                                  &flag, &flag, 1, f.referenceRate, f.channels);
        }
        bool doubleTalk = n * f.blocks >= 100 && n * f.blocks < 200;
        for (ZelUint32 i = 0; i < frame; i++)
        {
            size_t t = ((size_t)n * frame + i) * f.referenceRate / f.rate;
            double v = (t >= echo ? far[(t - echo) * f.channels] / 3.0 : 0.0) + next() / 400.0;
            if (doubleTalk)
                v += 3000.0 * std::sin(0.05 * (double)(n * frame + i)) * (((n * frame + i) / 800) % 2);
            mic[i] = (ZelInt16)std::max(-32768.0, std::min(32767.0, v));
        }
        for (ZelUint32 u = 0; u < f.blocks; u++)
            nearFlags[u] = doubleTalk ? 1 : 0;
        ZelInt32 delay = ZelAudioAESRunEchoSuppressor(a, mic.data(), nearFlags.data(), nearFlags.data(),
                                                      nearFlags.data(), out.data());
        ZelInt32 coupling = ZelAudioAesGetEchoCoupling(a);
        ZelUint32 count = 0;
        ZelAudioAesGetFarEndVoice(a, farFlags.data(), &count);
        mix(out.data(), out.size() * sizeof(ZelInt16));
        mix(&delay, sizeof delay);
        mix(&coupling, sizeof coupling);
        mix(farFlags.data(), count * sizeof(ZelInt32));
        // The float state too: a last-bit difference seldom reaches a
        // 16-bit sample.
        ZelUint32 K = a->halfTransformLength + 1;
        for (const float *state : {a->gain, a->pathGain, a->refNoise, a->micNoise, a->residualBins, a->postGain})
            mix(state, K * sizeof(float));
        mix(a->bandNoise, a->bandCount * sizeof(float));
        mix(a->outputBuffer, a->transformLength * sizeof(float));
        mix(a->overlapTail, block * sizeof(float));
        // And the analysis': its decisions are coarse, and seldom move with
        // a last bit of its filters or searches.
        const ZelAudioAesMicInfo *micInfo = a->micInfo;
        for (float v : {micInfo->coupling, micInfo->vadCandidate, micInfo->snrCandidate, micInfo->passProbability,
                        micInfo->noiseFloor, micInfo->riseFactor})
            mix(&v, sizeof v);
        mix(&micInfo->delayEstimate, sizeof micInfo->delayEstimate);
        const ZelAudioAesSampleHistory *histories[] = {&micInfo->history, &a->spkInfo->history};
        for (const ZelAudioAesSampleHistory *h : histories)
        {
            mix(h->full + h->fullWrite - 64, 64 * sizeof(ZelInt16));
            mix(h->lowDiff + h->lowWrite - 64, 64 * sizeof(ZelInt32));
        }
        mix(&micInfo->preFilter, sizeof micInfo->preFilter);
        mix(&a->spkInfo->preFilter, sizeof a->spkInfo->preFilter);
        if (n * f.blocks < 300 && (n + 1) * f.blocks >= 300)
            ZelAudioAESReset(a, 2);
    }
    ZelAudioAESDestruct(a);
    return hash;
}

TEST_F(AudioAes, OutputsStayBitForBit)
{
    const PinnedFormat formats[] = {
        {8000, 1, 0, 8000, 1, 0x65f06b0eb30a3e7dull},      {11025, 2, 40, 11025, 1, 0x0e6c88ce96ab5663ull},
        {16000, 4, 50, 16000, 1, 0x8a96d421695194d3ull},   {16000, 4, 50, 48000, 2, 0x4231ea743bd341b2ull},
        {22050, 3, 60, 22050, 1, 0x094a8148b13a8dfeull},   {24000, 2, 30, 24000, 1, 0xadedd31fcc45cc66ull},
        {32000, 4, 50, 44100, 1, 0x99cf3b0d7f88f3adull},   {44100, 5, 20, 44100, 2, 0x6ed58d506b69742full},
        {48000, 8, 100, 48000, 1, 0xa25ffa685e08dce1ull},
    };
    for (const PinnedFormat &f : formats)
    {
        ZelUint64 hash = PinnedRunHash(allocator.Get(), f);
        std::printf("%u Hz, %u blocks, reference %u Hz x %u: %016llx\n", f.rate, f.blocks, f.referenceRate, f.channels,
                    (unsigned long long)hash);
        EXPECT_EQ(hash, f.hash) << f.rate << " Hz, " << f.blocks << " blocks, reference " << f.referenceRate;
    }
}

}  // namespace
