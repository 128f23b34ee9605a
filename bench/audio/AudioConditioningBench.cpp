// The capture conditioning stages against the same feature alone in
// SpeexDSP's preprocessor and in WebRTC audio processing, CPU time per 10 ms
// of mono audio at 16, 32 and 48 kHz: the gain control against their gain
// controls, the noise suppressor against their denoisers, the voice-activity
// detector against their detectors. The goal is at most 1.0x SpeexDSP's time
// for each. The real FFT the suppressor runs three times per block is also
// timed alone, a forward and an inverse transform, against KISS FFT's real
// transform at the suppressor's sizes.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <kiss_fftr.h>
#include "AudioConditioningPeers.h"
#include "RatioReporter.h"
#include "ZelAllocator.h"
#include "ZelAudio.h"
#include "ZelAudioNoiseSuppressor.h"
#include "ZelAudioOldAgc.h"
#include "ZelAudioRFFT.h"
#include "ZelAudioVoiceDetector.h"

namespace {

// Indexed by the benchmark argument, 0 to 2. main uses the same index to build run names and
// labels, so BM_EngineAgc/1 is the 32000 Hz run. Adding a rate means widening the DenseRange calls
// and main's loop too. Each rate divides evenly by 100, giving 10-ms blocks of 160, 320 and 480
// samples.
const int kRates[] = {16000, 32000, 48000};

// One second of a speech-like signal (a modulated harmonic series) in noise.
std::vector<ZelInt16> Signal(int rate)
{
    // One second is exactly 100 blocks, which lets the callers walk it in a ring without ever
    // meeting a partial block.
    std::vector<ZelInt16> v((size_t)rate);
    // The fixed seed gives every benchmark at one rate the same samples, so the stages and their
    // peers work on equal input.
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 300.0);
    for (int i = 0; i < rate; i++)
    {
        double t = (double)i / rate, s = noise(random);
        // Swings between 0 and 1 three times a second, so the harmonics fade out completely and
        // leave passages of noise alone.
        double envelope = 0.5 + 0.5 * std::sin(2.0 * M_PI * 3.0 * t);
        // The top harmonic is 12 * 140 = 1680 Hz, well under half the lowest rate. The amplitudes
        // 2500 / h add up to about 7760 at most, which leaves the noise ample room before the cast
        // to 16 bits could overflow.
        for (int h = 1; h <= 12; h++)
            s += envelope * 2500.0 / h * std::sin(2.0 * M_PI * 140.0 * h * t);
        v[(size_t)i] = (ZelInt16)s;
    }
    return v;
}

// Peer needs a constructor taking rate and feature, and a Process that works in place on one 10-ms
// block. It is built before the timed loop, so setup is not counted and its adaptive state carries
// on from block to block.
template <class Peer>
void BM_Peer(benchmark::State &state, ConditioningFeature feature)
{
    int rate = kRates[state.range(0)], block = rate / 100;
    auto signal = Signal(rate);
    Peer peer(rate, feature);
    std::vector<ZelInt16> frame((size_t)block);
    size_t at = 0;
    for (auto _ : state)
    {
        // Process may overwrite its frame, so each block is copied afresh and the signal stays
        // unchanged for the next lap. The copy is inside the timed loop.
        std::copy(signal.begin() + (long)at, signal.begin() + (long)at + block, frame.begin());
        benchmark::DoNotOptimize(peer.Process(frame.data()));
        // At 16000 Hz, at runs 0, 160, up to 15840 and then returns to 0, so at + block never
        // passes the end.
        at = (at + (size_t)block) % signal.size();
    }
}

// BENCHMARK registers a function under its own name, so each peer and feature pair gets a named
// wrapper that main can refer to.
void BM_SpeexDenoise(benchmark::State &state) { BM_Peer<SpeexConditioningPeer>(state, ConditioningFeature::kDenoise); }
void BM_SpeexAgc(benchmark::State &state) { BM_Peer<SpeexConditioningPeer>(state, ConditioningFeature::kGain); }
void BM_SpeexVad(benchmark::State &state) { BM_Peer<SpeexConditioningPeer>(state, ConditioningFeature::kVoice); }
void BM_WebRtcNs(benchmark::State &state) { BM_Peer<WebRtcConditioningPeer>(state, ConditioningFeature::kDenoise); }
void BM_WebRtcAgc(benchmark::State &state) { BM_Peer<WebRtcConditioningPeer>(state, ConditioningFeature::kGain); }
void BM_WebRtcVad(benchmark::State &state) { BM_Peer<WebRtcConditioningPeer>(state, ConditioningFeature::kVoice); }

void BM_EngineSuppressor(benchmark::State &state)
{
    int rate = kRates[state.range(0)], block = rate / 100;
    auto signal = Signal(rate);
    ZelAudioNoiseSuppressor ns;
    ZelAudioNoiseSuppressorConstruct(&ns, (ZelUint32)block, (ZelUint32)rate, ZelAllocatorGetDefault());
    std::vector<ZelInt16> frame((size_t)block);
    const ZelInt32 flag = 0;
    size_t at = 0;
    for (auto _ : state)
    {
        // Input and output are separate buffers here, so the loop has no copy of the block to
        // make.
        ZelAudioNoiseSuppressorRun(&ns, signal.data() + at, &flag, frame.data());
        benchmark::DoNotOptimize(frame.data());
        at = (at + (size_t)block) % signal.size();
    }
    ZelAudioNoiseSuppressorDestruct(&ns);
}

void BM_EngineAgc(benchmark::State &state)
{
    int rate = kRates[state.range(0)], block = rate / 100;
    auto signal = Signal(rate);
    ZelAudioOldAgc agc;
    ZelAudioOldAgcConstruct(&agc, (ZelUint32)rate, 1, (ZelUint32)block, 77);
    ZelAudioOldAgcEnable(&agc);
    std::vector<ZelInt16> frame((size_t)block);
    size_t at = 0;
    for (auto _ : state)
    {
        std::copy(signal.begin() + (long)at, signal.begin() + (long)at + block, frame.begin());
        ZelAudioOldAgcProcess(&agc, frame.data());
        benchmark::DoNotOptimize(frame.data());
        at = (at + (size_t)block) % signal.size();
    }
    ZelAudioOldAgcDestruct(&agc);
}

void BM_EngineVad(benchmark::State &state)
{
    int rate = kRates[state.range(0)], block = rate / 100;
    auto signal = Signal(rate);
    // Static storage keeps the detector off the stack. The library may call this function several
    // times while it settles the iteration count, so every call constructs and destructs the same
    // object, and two calls must not overlap.
    static ZelAudioVoiceDetector vad;
    ZelAudioVoiceDetectorConstruct(&vad, (ZelUint32)rate, 1, (ZelUint32)block, ZelAllocatorGetDefault());
    std::vector<ZelInt16> frame((size_t)block);
    size_t at = 0;
    for (auto _ : state)
    {
        std::copy(signal.begin() + (long)at, signal.begin() + (long)at + block, frame.begin());
        ZelInt32 level = 0;
        ZelUint8 voice = 0, voiced = 0;
        benchmark::DoNotOptimize(
            ZelAudioVoiceDetectorProcess(&vad, frame.data(), (ZelUint32)block, &level, &voice, &voiced));
        at = (at + (size_t)block) % signal.size();
    }
    ZelAudioVoiceDetectorDestruct(&vad);
}

// Indexed by the benchmark argument, as kRates is, and read again by main for the labels.
const ZelUint32 kFftSizes[] = {256, 512, 1024};

std::vector<float> FftInput(ZelUint32 n)
{
    std::vector<float> x(n);
    std::mt19937 random(2);
    std::uniform_real_distribution<float> sample(-1000.0f, 1000.0f);
    for (float &v : x)
        v = sample(random);
    return x;
}

void BM_EngineRFFT(benchmark::State &state)
{
    ZelUint32 n = kFftSizes[state.range(0)];
    auto x = FftInput(n);
    // The packed spectrum takes n floats, where KISS FFT's takes n / 2 + 1 complex bins: 256
    // floats against 258 at 256 points.
    std::vector<float> packed(n), back(n);
    ZelAudioRFFT fft;
    ZelAudioRFFTConstruct(&fft, n, ZelAllocatorGetDefault());
    ZelAudioRFFTSetScaling(&fft, 1);
    for (auto _ : state)
    {
        ZelAudioRFFTForwardTransform(&fft, x.data(), n, packed.data());
        ZelAudioRFFTInverseTransform(&fft, packed.data(), n, back.data());
        benchmark::DoNotOptimize(back.data());
    }
    ZelAudioRFFTDestruct(&fft);
}

void BM_KissRFFT(benchmark::State &state)
{
    ZelUint32 n = kFftSizes[state.range(0)];
    auto x = FftInput(n);
    std::vector<kiss_fft_cpx> bins(n / 2 + 1);
    std::vector<float> back(n);
    // The second argument picks the direction, 0 forward and 1 inverse. With null memory arguments
    // KISS FFT allocates each plan itself, so both must be freed below. It needs an even n.
    kiss_fftr_cfg forward = kiss_fftr_alloc((int)n, 0, nullptr, nullptr);
    kiss_fftr_cfg inverse = kiss_fftr_alloc((int)n, 1, nullptr, nullptr);
    for (auto _ : state)
    {
        kiss_fftr(forward, x.data(), bins.data());
        // KISS FFT does not normalise, so back holds n times the input.
        kiss_fftri(inverse, bins.data(), back.data());
        benchmark::DoNotOptimize(back.data());
    }
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
}

}  // namespace

// DenseRange includes both ends, so each function runs as /0, /1 and /2, the suffixes main
// appends.
BENCHMARK(BM_EngineRFFT)->DenseRange(0, 2);
BENCHMARK(BM_KissRFFT)->DenseRange(0, 2);
BENCHMARK(BM_EngineSuppressor)->DenseRange(0, 2);
BENCHMARK(BM_SpeexDenoise)->DenseRange(0, 2);
BENCHMARK(BM_WebRtcNs)->DenseRange(0, 2);
BENCHMARK(BM_EngineAgc)->DenseRange(0, 2);
BENCHMARK(BM_SpeexAgc)->DenseRange(0, 2);
BENCHMARK(BM_WebRtcAgc)->DenseRange(0, 2);
BENCHMARK(BM_EngineVad)->DenseRange(0, 2);
BENCHMARK(BM_SpeexVad)->DenseRange(0, 2);
BENCHMARK(BM_WebRtcVad)->DenseRange(0, 2);

int main(int argc, char **argv)
{
    ZelAudioInitialize();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Each row holds the engine's benchmark, the peer's benchmark and the label text. The names
    // must match the registered functions exactly.
    const char *pairs[6][3] = {{"BM_EngineSuppressor", "BM_SpeexDenoise", "noise suppressor vs SpeexDSP denoise"},
                               {"BM_EngineSuppressor", "BM_WebRtcNs", "noise suppressor vs WebRTC NS"},
                               {"BM_EngineAgc", "BM_SpeexAgc", "gain control vs SpeexDSP AGC"},
                               {"BM_EngineAgc", "BM_WebRtcAgc", "gain control vs WebRTC digital AGC"},
                               {"BM_EngineVad", "BM_SpeexVad", "voice detector vs SpeexDSP VAD"},
                               {"BM_EngineVad", "BM_WebRtcVad", "voice detector vs WebRTC VAD"}};
    // The longest label comes to about 70 characters and the longest run name to 21, so snprintf
    // cuts nothing off; a shortened name would no longer match its run.
    char ours[64], peer[64], label[128];
    for (const auto &p : pairs)
        for (int i = 0; i < 3; i++)
        {
            std::snprintf(ours, sizeof ours, "%s/%d", p[0], i);
            std::snprintf(peer, sizeof peer, "%s/%d", p[1], i);
            std::snprintf(label, sizeof label, "%s, %d Hz, per 10 ms (goal <= 1.0)", p[2], kRates[i]);
            reporter.PrintRatio(ours, peer, label);
        }
    // Here i picks a transform size, not a rate: 2 stands for 1024 points.
    for (int i = 0; i < 3; i++)
    {
        std::snprintf(ours, sizeof ours, "BM_EngineRFFT/%d", i);
        std::snprintf(peer, sizeof peer, "BM_KissRFFT/%d", i);
        std::snprintf(label, sizeof label, "real FFT vs KISS FFT, forward + inverse, %u points", kFftSizes[i]);
        reporter.PrintRatio(ours, peer, label);
    }
    benchmark::Shutdown();
    ZelAudioUninitialize();
    return 0;
}
