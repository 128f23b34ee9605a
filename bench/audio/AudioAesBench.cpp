// The echo suppressor against SpeexDSP's canceller (with its residual echo
// suppression) and WebRTC's canceller, CPU time per 10 ms of mono audio at
// 16 and 32 kHz: the reference feed of one 10-ms playback chunk each
// iteration and, every fourth, one 40-ms capture frame, as the engine drives
// it. The signal is a speech-like far end through a 60-ms echo path.
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "AudioEchoPeers.h"
#include "RatioReporter.h"
#include "ZelAllocator.h"
#include "ZelAudio.h"
#include "ZelAudioAES.h"

namespace {

const int kRates[] = {16000, 32000};

struct Signals
{
    std::vector<ZelInt16> far, mic;
};

// Four seconds of a modulated harmonic series, and its echo 60 ms later at
// -12 dB with quiet noise.
Signals MakeSignals(int rate)
{
    Signals s;
    size_t n = (size_t)rate * 4, delay = (size_t)rate * 60 / 1000;
    s.far.resize(n);
    s.mic.resize(n);
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 20.0);
    for (size_t i = 0; i < n; i++)
    {
        double t = (double)i / rate, v = 0.0;
        double envelope = std::max(0.0, std::sin(2.0 * M_PI * 1.5 * t));
        for (int h = 1; h <= 12; h++)
            v += envelope * 2500.0 / h * std::sin(2.0 * M_PI * 140.0 * h * t);
        s.far[i] = (ZelInt16)v;
    }
    for (size_t i = 0; i < n; i++)
        s.mic[i] = (ZelInt16)((i >= delay ? s.far[i - delay] / 4 : 0) + noise(random));
    return s;
}

void BM_EngineAes(benchmark::State &state)
{
    int rate = kRates[state.range(0)], block = rate / 100, frame = 4 * block;
    Signals s = MakeSignals(rate);
    auto aes = std::make_unique<ZelAudioAES>();
    ZelAudioAESConstruct(aes.get(), (ZelUint32)frame, (ZelUint32)rate, (ZelUint32)rate * 50 / 1000,
                         ZelAllocatorGetDefault());
    ZelAudioAesSetAesOn(aes.get());
    std::vector<ZelInt16> out((size_t)frame);
    const ZelInt32 flags[4] = {1, 1, 1, 1}, nearFlags[4] = {0, 0, 0, 0};
    size_t at = 0;
    int chunk = 0;
    for (auto _ : state)
    {
        ZelAudioAESUpdateReferenceInformation(aes.get(), s.far.data() + at, (ZelUint32)block, flags, flags, flags, 1,
                                              (ZelUint32)rate, 1);
        if (++chunk == 4)
        {
            ZelAudioAESRunEchoSuppressor(aes.get(), s.mic.data() + at + block - frame, nearFlags, nearFlags, nearFlags,
                                         out.data());
            benchmark::DoNotOptimize(out.data());
            chunk = 0;
        }
        at += (size_t)block;
        if (at + (size_t)block > s.far.size())
            at = (size_t)frame;  // whole frames stay inside the signal
    }
    ZelAudioAESDestruct(aes.get());
}

template <class Peer>
void BM_Peer(benchmark::State &state)
{
    int rate = kRates[state.range(0)], block = rate / 100;
    Signals s = MakeSignals(rate);
    Peer peer(rate);
    std::vector<ZelInt16> mic((size_t)block);
    size_t at = 0;
    for (auto _ : state)
    {
        std::copy(s.mic.begin() + (long)at, s.mic.begin() + (long)at + block, mic.begin());
        peer.Process(s.far.data() + at, mic.data());
        benchmark::DoNotOptimize(mic.data());
        at = (at + (size_t)block) % (s.far.size() - (size_t)block);
    }
}

void BM_SpeexAec(benchmark::State &state) { BM_Peer<SpeexEchoPeer>(state); }
void BM_WebRtcAec(benchmark::State &state) { BM_Peer<WebRtcEchoPeer>(state); }

}  // namespace

BENCHMARK(BM_EngineAes)->DenseRange(0, 1);
BENCHMARK(BM_SpeexAec)->DenseRange(0, 1);
BENCHMARK(BM_WebRtcAec)->DenseRange(0, 1);

int main(int argc, char **argv)
{
    ZelAudioInitialize();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    char ours[64], peer[64], label[128];
    for (int i = 0; i < 2; i++)
    {
        std::snprintf(ours, sizeof ours, "BM_EngineAes/%d", i);
        std::snprintf(peer, sizeof peer, "BM_SpeexAec/%d", i);
        std::snprintf(label, sizeof label, "echo vs SpeexDSP, %d Hz, per 10 ms", kRates[i]);
        reporter.PrintRatio(ours, peer, label);
        std::snprintf(peer, sizeof peer, "BM_WebRtcAec/%d", i);
        std::snprintf(label, sizeof label, "echo vs WebRTC, %d Hz, per 10 ms", kRates[i]);
        reporter.PrintRatio(ours, peer, label);
    }
    benchmark::Shutdown();
    ZelAudioUninitialize();
    return 0;
}
