// Spoken sentences through the capturer's processing chain as a call runs
// it: the voice detector, the echo suppressor when the participant's is on
// (or else the noise suppressor), the gain control and the noise attenuator.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "ZelAllocator.h"
#include "ZelAppCapturerAudio.h"
#include "ZelAudioAES.h"
#include "ZelAudioNoiseAttenuator.h"
#include "ZelAudioOldAgc.h"
#include "ZelAudioTestSpeech.h"
#include "ZelAudioVoiceDetector.h"

namespace capturer_speech {

const ZelUint32 kRate = 32000;
const ZelUint32 kFrame = 640;  // 20 ms

std::vector<ZelInt16> Speak(const char *voice, const char *text)
{
    return ZelAudioTestSpeech(voice, text, kRate);
}

// RMS in dBFS over the 10 ms blocks of x whose RMS is above floorRms.
double ActiveDb(const std::vector<ZelInt16> &x, double floorRms)
{
    const size_t block = kRate / 100;
    double energy = 0.0;
    size_t n = 0;
    for (size_t at = 0; at + block <= x.size(); at += block)
    {
        double e = 0.0;
        for (size_t i = 0; i < block; i++)
            e += (double)x[at + i] * x[at + i];
        if (e / block > floorRms * floorRms)
            energy += e, n += block;
    }
    return n ? 10.0 * std::log10(std::max(energy / (double)n, 1e-9) / (32768.0 * 32768.0)) : -200.0;
}

double Correlation(const std::vector<ZelInt16> &a, const std::vector<ZelInt16> &b, long lag)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); i++)
    {
        long j = (long)i + lag;
        double y = j >= 0 && j < (long)b.size() ? b[(size_t)j] : 0.0;
        ab += a[i] * y, aa += (double)a[i] * a[i], bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// The lag of b behind a, 0 ... maxLag samples: coarse over the whole
// signal, then refined.
long BestLag(const std::vector<ZelInt16> &a, const std::vector<ZelInt16> &b, long maxLag)
{
    long best = 0;
    double score = -2.0;
    for (long lag = 0; lag <= maxLag; lag += 16)
    {
        double c = Correlation(a, b, lag);
        if (c > score)
            score = c, best = lag;
    }
    long coarse = best;
    for (long lag = std::max(0L, coarse - 16); lag <= coarse + 16; lag++)
    {
        double c = Correlation(a, b, lag);
        if (c > score)
            score = c, best = lag;
    }
    return best;
}

std::vector<ZelInt16> Scaled(const std::vector<ZelInt16> &x, double db)
{
    std::vector<ZelInt16> y(x.size());
    double g = std::pow(10.0, db / 20.0);
    for (size_t i = 0; i < x.size(); i++)
        y[i] = (ZelInt16)std::clamp(std::lround(x[i] * g), -32768L, 32767L);
    return y;
}

std::vector<ZelInt16> Tone(size_t n, double hz, double peak)
{
    std::vector<ZelInt16> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (ZelInt16)std::lround(peak * std::sin(2 * M_PI * hz * (double)i / kRate));
    return v;
}

// Level (dBFS) and normalised correlation of out (lag samples late) against
// ref over the 10 ms blocks that pick() chooses.
struct Measure
{
    double levelIn, levelOut, correlation;
    int blocks;
};

template <typename Pick>
Measure Over(const std::vector<ZelInt16> &ref, const std::vector<ZelInt16> &out, long lag, Pick pick)
{
    const size_t block = kRate / 100;
    double ee = 0, oo = 0, eo = 0;
    int blocks = 0;
    for (size_t b = 0; (b + 1) * block <= ref.size(); b++)
    {
        if (!pick(b))
            continue;
        blocks++;
        for (size_t i = b * block; i < (b + 1) * block; i++)
        {
            long j = (long)i + lag;
            double y = j < (long)out.size() ? out[(size_t)j] : 0.0;
            ee += (double)ref[i] * ref[i], oo += y * y, eo += ref[i] * y;
        }
    }
    double n = (double)blocks * block;
    auto db = [n](double e) { return n > 0 ? 10.0 * std::log10(std::max(e / n, 1e-9) / (32768.0 * 32768.0)) : -200.0; };
    return {db(ee), db(oo), ee > 0 && oo > 0 ? eo / std::sqrt(ee * oo) : 0.0, blocks};
}

double BlockDb(const std::vector<ZelInt16> &x, size_t b)
{
    const size_t block = kRate / 100;
    double e = 0;
    for (size_t i = b * block; i < (b + 1) * block && i < x.size(); i++)
        e += (double)x[i] * x[i];
    return 10.0 * std::log10(std::max(e / block, 1e-9) / (32768.0 * 32768.0));
}

// What the capture chain makes of a microphone signal: near (the person at
// the microphone) plus, when echoDb is above -100, the far end's signal fed
// to the echo suppressor as the speaker's and heard back 50 ms later
// through a path of echoDb.
struct ChainRun
{
    std::vector<ZelInt16> out;
    long lag;
    double levelRatio;  // the gain control's speech level times its gain, over its target
    int echoRises;      // frames of the far end's voice alone in which the gain rose
};

ChainRun RunChain(const std::vector<ZelInt16> &near, const std::vector<ZelInt16> &far, double echoDb, bool aesOn)
{
    ZelAppCapturerAudioPipeline p;
    EXPECT_NE(nullptr, ZelAppCapturerAudioPipelineConstruct(&p, kRate, 20, nullptr));
    ZelAudioAES aes;
    EXPECT_NE(nullptr, ZelAudioAESConstruct(&aes, 1280, 32000, 1600, ZelAllocatorGetDefault()));
    ZelAudioAesSetAesOn(&aes);
    const bool farOn = echoDb > -100;
    const double path = std::pow(10.0, echoDb / 20.0);
    std::vector<ZelInt16> out(near.size() / kFrame * kFrame), silence(kFrame);
    auto speakerVad = std::make_unique<ZelAudioVoiceDetector>();
    EXPECT_NE(nullptr, ZelAudioVoiceDetectorConstruct(speakerVad.get(), kRate, 1, kRate / 100, ZelAllocatorGetDefault()));
    int echoRises = 0;
    for (size_t at = 0; at < out.size(); at += kFrame)
    {
        std::vector<ZelInt16> frame(kFrame);
        for (size_t i = 0; i < kFrame; i++)
        {
            long j = (long)(at + i) - 1600;
            double echo = farOn && j >= 0 ? far[(size_t)j] * path : 0.0;
            frame[i] = (ZelInt16)std::clamp(std::lround(near[at + i] + echo), -32768L, 32767L);
        }
        if (aesOn)
        {
            // The speaker's blocks with its own detector's flags, as the
            // renderer feeds them.
            std::vector<ZelInt16> spk(farOn ? far.begin() + (long)at : silence.begin(),
                                      farOn ? far.begin() + (long)(at + kFrame) : silence.end());
            ZelInt32 level = 0;
            ZelUint8 anyVoice = 0, anyVoiced = 0;
            ZelUint32 n = ZelAudioVoiceDetectorProcess(speakerVad.get(), spk.data(), kFrame, &level, &anyVoice, &anyVoiced);
            ZelInt32 voice[ZEL_AUDIO_VAD_SLOTS] = {}, voiced[ZEL_AUDIO_VAD_SLOTS] = {}, active[ZEL_AUDIO_VAD_SLOTS] = {};
            for (ZelUint32 b = 0; b < n && b < ZEL_AUDIO_VAD_SLOTS; b++)
                voice[b] = speakerVad->voice[b], voiced[b] = speakerVad->voiced[b], active[b] = speakerVad->active[b];
            ZelAudioAESUpdateReferenceInformation(&aes, spk.data(), kFrame, voice, voiced, active, n, kRate, 1);
        }
        const ZelInt64 gainBefore = p.agc->gain;
        ZelAppCapturerAudioPipelineProcess(&p, frame.data(), kFrame, kRate, 1, nullptr, aesOn ? &aes : nullptr);
        std::copy(frame.begin(), frame.end(), out.begin() + (long)at);
        if (farOn && p.agc->gain > gainBefore && BlockDb(near, at / (kRate / 100)) < -60.0 &&
            BlockDb(near, at / (kRate / 100) + 1) < -60.0 && BlockDb(far, (at - 1600) / (kRate / 100)) > -50.0)
            echoRises++;
    }
    const double ratio = (double)p.agc->levelRatio / 8388608.0;
    ZelAudioVoiceDetectorDestruct(speakerVad.get());
    ZelAudioAESDestruct(&aes);
    ZelAppCapturerAudioPipelineDestruct(&p);
    return {out, BestLag(near, out, 1600), ratio, echoRises};
}

// Spoken sentences (espeak-ng) at an active level of -20 dBFS, near the
// level the gain control holds speech at, three times over with pauses. The
// far end's speech (another voice) plays on the speaker and comes back at
// -10 dB. The voice must reach the far end within 6 dB of its level and
// correlated (0.8 or more) whenever the far end is silent, with the echo
// suppressor on (as the conference add-on switches it) or off (the noise
// suppressor in its place), and the gain must never rise on the far end's
// echo alone. While both talk, the suppressor lets a near block
// through whole only when it stands far enough above the echo it expects
// (100 times its energy once the echo's delay is found); those figures are
// printed, as are the microphone tones of a call check (a tone never pauses,
// so it is held for noise or, at the far end's frequency, for echo).
TEST(ZelAppCapturerSpeech, VoiceReachesTheFarEnd)
{
    std::vector<ZelInt16> sentence = Speak("en", "The quick brown fox jumps over the lazy dog. Then there is a pause, "
                                                 "and the speech returns, clear and steady. We meet again at noon.");
    std::vector<ZelInt16> farSentence = Speak("en+f3", "Can you hear me now? I am speaking from the far end of the "
                                                       "line, and my voice comes out of your speaker.");
    ASSERT_GT(sentence.size(), kRate * 3) << "espeak-ng or sox made no speech";
    ASSERT_GT(farSentence.size(), kRate * 3) << "espeak-ng or sox made no speech";
    std::vector<ZelInt16> near;
    for (int k = 0; k < 3; k++)
    {
        near.insert(near.end(), kRate / 2, 0);
        near.insert(near.end(), sentence.begin(), sentence.end());
    }
    const double floorRms = 32768.0 * std::pow(10.0, -50.0 / 20.0);
    near = Scaled(near, -20.0 - ActiveDb(near, floorRms));
    std::vector<ZelInt16> far;
    while (far.size() < near.size())
    {
        far.insert(far.end(), kRate, 0);
        far.insert(far.end(), farSentence.begin(), farSentence.end());
    }
    far.resize(near.size());
    far = Scaled(far, -20.0 - ActiveDb(far, floorRms));

    // Blocks of near speech with the far end silent (no far speech within
    // 100 ms either side of the echo's arrival), and blocks where both talk.
    const size_t blocks = near.size() / (kRate / 100);
    std::vector<int> nearOn(blocks), farOn(blocks);
    for (size_t b = 0; b < blocks; b++)
    {
        nearOn[b] = BlockDb(near, b) > -50.0;
        farOn[b] = 0;
        for (long d = -15; d <= 5; d++)
            if ((long)b + d >= 0 && (long)b + d < (long)blocks)
                farOn[b] = farOn[b] || BlockDb(far, (size_t)((long)b + d)) > -50.0;
    }
    const struct
    {
        const char *name;
        double echoDb;
        bool aes;
    } cases[] = {
        {"echo suppressor on, far end silent", -200.0, true},
        {"echo suppressor off, far end silent", -200.0, false},
        {"echo suppressor on, far speech at -10 dB", -10.0, true},
        {"echo suppressor on, far speech at -20 dB", -20.0, true},
        {"echo suppressor on, far speech at -30 dB", -30.0, true},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        ChainRun run = RunChain(near, far, c.echoDb, c.aes);
        Measure alone = Over(near, run.out, run.lag, [&](size_t b) { return nearOn[b] && (c.echoDb < -100 || !farOn[b]); });
        Measure both = Over(near, run.out, run.lag, [&](size_t b) { return nearOn[b] && c.echoDb > -100 && farOn[b]; });
        std::printf("%s: near speech alone %.1f dBFS in, %.1f out, correlation %.3f (%d blocks); both talking %.1f "
                    "in, %.1f out, correlation %.3f (%d blocks); lag %ld; frames of echo alone where the gain rose %d\n",
                    c.name, alone.levelIn, alone.levelOut, alone.correlation, alone.blocks, both.levelIn,
                    both.levelOut, both.correlation, both.blocks, run.lag, run.echoRises);
        EXPECT_EQ(0, run.echoRises);
        EXPECT_GT(alone.blocks, 200);
        EXPECT_NEAR(alone.levelOut, alone.levelIn, 6.0);
        EXPECT_GE(alone.correlation, 0.8);
    }

    // A quiet speaker (-40 dBFS) while the far end listens: the gain control
    // brings the voice to its target, its own speech level estimate within
    // the band it counts as on target (0.708 ... 1.412 of it), whether the
    // echo suppressor is on or off.
    std::vector<ZelInt16> quiet = Scaled(near, -20.0);
    for (bool aesOn : {true, false})
    {
        SCOPED_TRACE(aesOn ? "quiet speaker, echo suppressor on" : "quiet speaker, echo suppressor off");
        ChainRun run = RunChain(quiet, far, -200.0, aesOn);
        Measure m = Over(quiet, run.out, run.lag, [&](size_t b) { return nearOn[b] && b >= blocks / 2; });
        std::printf("quiet speaker, echo suppressor %s: %.1f dBFS in, %.1f out over the second half, correlation "
                    "%.3f; level over target %.2f\n",
                    aesOn ? "on" : "off", m.levelIn, m.levelOut, m.correlation, run.levelRatio);
        EXPECT_GE(run.levelRatio, 0.708);
        EXPECT_LE(run.levelRatio, 1.412);
        EXPECT_GE(m.correlation, 0.8);
    }

    const struct
    {
        const char *name;
        double farHz;
        bool aes;
    } tones[] = {{"tone, echo suppressor on, far end silent", 0, true},
                 {"tone, echo suppressor on, far end's 1 kHz on the speaker", 1000, true},
                 {"tone, echo suppressor off", 0, false}};
    for (const auto &t : tones)
    {
        std::vector<ZelInt16> tone = Tone(kRate * 10, 1000.0, 8192.0);
        std::vector<ZelInt16> farTone = t.farHz > 0 ? Tone(kRate * 10, t.farHz, 8192.0) : std::vector<ZelInt16>(kRate * 10);
        ChainRun run = RunChain(tone, farTone, t.farHz > 0 ? -10.0 : -200.0, t.aes);
        Measure m = Over(tone, run.out, 0, [](size_t b) { return b >= 500; });
        std::printf("%s: %.1f dBFS in, %.1f out after 5 s\n", t.name, m.levelIn, m.levelOut);
    }
}

}  // namespace capturer_speech
