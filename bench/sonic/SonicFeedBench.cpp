// One minute of microphone audio through the tone decoder's Feed, in the
// device's 3072-sample blocks: tokens back to back with short gaps and some
// noise, so that most of the minute is decoded symbol by symbol (nine
// transforms per symbol), the costliest state. The peer is FFTW computing
// the same number of 1024-point complex forward transforms over the same
// audio, with the 67 magnitudes the decoder takes of each.
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "PwListenerLifecycle.h"
#include "PwSonicDecoder.h"
#include "RatioReporter.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 60;
constexpr int kBlock = 3072;

class Quiet : public PwSonicCore::IPwListenerLifecycle
{
public:
    void SetCore(PwSonicCore::PwSonicPipeline*) override {}
    uint32_t BeginCapture() override { return 0; }
    void EndCapture() override {}
    void OnTokenBegin() override { ++tokens; }
    void OnTokenChar(int) override {}
    void OnTokenEnd(int) override {}
    int tokens = 0;
};

const std::vector<int16_t>& Minute()
{
    static const std::vector<int16_t> audio = [] {
        // "abc12" as coded on air: preamble, then its 31 symbols.
        const int tones[] = {1,  17, 5,  0,  2,  8,  32, 7,  15, 12, 31, 22, 12, 11, 23, 3,  7, 13,
                             23, 21, 1,  2,  1,  31, 30, 4,  15, 16, 27, 9,  14, 11, 30};
        std::vector<int16_t> out;
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0, 300);
        while (out.size() < size_t(kRate) * kSeconds)
        {
            for (int s : tones)
                for (int i = 0; i < 2646; ++i)
                    out.push_back(int16_t(std::lround(12000 * std::sin(2 * M_PI * (390 + 2 * s) * 46.875 * i / kRate) +
                                                      noise(rng))));
            for (int i = 0; i < kRate / 5; ++i)
                out.push_back(int16_t(std::lround(noise(rng))));
        }
        out.resize(size_t(kRate) * kSeconds);
        return out;
    }();
    return audio;
}

uint64_t gFrames = 0;

void BM_DecoderFeedMinute(benchmark::State& state)
{
    const std::vector<int16_t>& audio = Minute();
    for (auto _ : state)
    {
        Quiet quiet;
        PwSonicDecoder decoder(&quiet);
        decoder.Start();
        for (size_t at = 0; at < audio.size(); at += kBlock)
            decoder.Feed(audio.data() + at, kBlock);
        gFrames = decoder.FramesAnalysed();
        state.counters["tokens"] = quiet.tokens;
        state.counters["transforms"] = double(gFrames);
    }
}

void BM_FftwSameTransforms(benchmark::State& state)
{
    const std::vector<int16_t>& audio = Minute();
    fftwf_complex* in = fftwf_alloc_complex(1024);
    fftwf_complex* out = fftwf_alloc_complex(1024);
    fftwf_plan plan = fftwf_plan_dft_1d(1024, in, out, FFTW_FORWARD, FFTW_MEASURE);
    // The decoder's frames overlap by 896 samples while it decodes; the
    // peer steps the same way through the audio.
    const uint64_t frames = gFrames;
    double sink = 0;
    for (auto _ : state)
    {
        size_t at = 0;
        for (uint64_t f = 0; f < frames; ++f)
        {
            if (at + 1024 > audio.size())
                at = 0;
            for (int i = 0; i < 1024; ++i)
            {
                in[i][0] = float(audio[at + size_t(i)]);
                in[i][1] = 0.0f;
            }
            fftwf_execute(plan);
            for (int b = 389; b <= 455; ++b)
                sink += std::sqrt(double(out[b][0] * out[b][0]) + double(out[b][1] * out[b][1]));
            at += 128;
        }
        benchmark::DoNotOptimize(sink);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

}  // namespace

// The decoder first: the peer repeats the transform count it measured.
BENCHMARK(BM_DecoderFeedMinute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FftwSameTransforms)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_DecoderFeedMinute", "BM_FftwSameTransforms",
                        "decoder Feed vs FFTW's same transforms (goal <= 1.5)");
    auto it = reporter.Times().find("BM_DecoderFeedMinute");
    if (it != reporter.Times().end() && it->second > 0)
    {
        // Times are in the benchmark's unit, milliseconds here.
        std::printf("real-time factor of Feed on one core: %.1f (goal: at least 20)\n", kSeconds * 1e3 / it->second);
    }
    benchmark::Shutdown();
    return 0;
}
