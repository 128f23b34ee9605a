// The audio base against its peers, CPU time per 10 ms of audio: the
// resampler against libsoxr and SpeexDSP's resampler (quality 10), G.711
// against spandsp on 160-sample frames, and the volume scaler's plain form
// against its SSE2 form. The resampler's goal is libsoxr HQ's time with at
// least its stopband, so the stopband of both is measured and printed too:
// the level of -1 dBFS sines between 1.05 x the output Nyquist and the input
// Nyquist after a 48 -> 16 kHz conversion.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>
// spandsp's headers redefine some math names: after <cmath>.
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>

#include "RatioReporter.h"
#include "ZelAllocator.h"
#include "ZelAudio.h"
#include "ZelAudioG711.h"
#include "ZelAudioKernels.h"
#include "ZelAudioResampler.h"

namespace {

struct Conversion
{
    int inRate, outRate, channels;
};

const Conversion kConversions[] = {{48000, 16000, 1}, {44100, 48000, 2}, {16000, 48000, 1}};

std::vector<ZelInt16> Signal(int rate, int channels, size_t frames)
{
    std::vector<ZelInt16> v(frames * channels);
    for (size_t i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            v[i * channels + c] = (ZelInt16)(12000 * std::sin(2 * M_PI * (440.0 + 300 * c) * (double)i / rate) +
                                             3000 * std::sin(2 * M_PI * 3100.0 * (double)i / rate));
    return v;
}

// One 10 ms block per iteration, cycling through one second of signal.
void BM_ResampleEngine(benchmark::State &state)
{
    const Conversion &c = kConversions[state.range(0)];
    const size_t frames = (size_t)c.inRate / 100;
    auto in = Signal(c.inRate, c.channels, (size_t)c.inRate);
    std::vector<ZelInt16> out(frames * c.channels * 4 + 64);
    ZelAudioResampler r;
    ZelAudioResamplerConstruct(&r, ZelAllocatorGetDefault());
    size_t at = 0;
    for (auto _ : state)
    {
        ZelUint32 size = 0;
        ZelAudioResamplerResample(&r, in.data() + at * c.channels, c.inRate, out.data(), c.outRate, &size,
                                  (ZelUint32)frames, 2, c.channels, (ZelUint32)out.size() * 2);
        benchmark::DoNotOptimize(out.data());
        at = (at + frames) % (size_t)c.inRate;
    }
    ZelAudioResamplerDestruct(&r);
}

void BM_ResampleSoxr(benchmark::State &state)
{
    const Conversion &c = kConversions[state.range(0)];
    const size_t frames = (size_t)c.inRate / 100;
    auto in = Signal(c.inRate, c.channels, (size_t)c.inRate);
    std::vector<ZelInt16> out(frames * c.channels * 4 + 64);
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(c.inRate, c.outRate, (unsigned)c.channels, &error, &io, &quality, nullptr);
    size_t at = 0;
    for (auto _ : state)
    {
        size_t done = 0, produced = 0;
        soxr_process(soxr, in.data() + at * c.channels, frames, &done, out.data(), out.size() / c.channels, &produced);
        benchmark::DoNotOptimize(out.data());
        at = (at + frames) % (size_t)c.inRate;
    }
    soxr_delete(soxr);
}

void BM_ResampleSpeex(benchmark::State &state)
{
    const Conversion &c = kConversions[state.range(0)];
    const size_t frames = (size_t)c.inRate / 100;
    auto in = Signal(c.inRate, c.channels, (size_t)c.inRate);
    std::vector<ZelInt16> out(frames * c.channels * 4 + 64);
    int error = 0;
    SpeexResamplerState *speex =
        speex_resampler_init((spx_uint32_t)c.channels, (spx_uint32_t)c.inRate, (spx_uint32_t)c.outRate, 10, &error);
    size_t at = 0;
    for (auto _ : state)
    {
        spx_uint32_t inLength = (spx_uint32_t)frames;
        spx_uint32_t outLength = (spx_uint32_t)(out.size() / c.channels);
        speex_resampler_process_interleaved_int(speex, in.data() + at * c.channels, &inLength, out.data(), &outLength);
        benchmark::DoNotOptimize(out.data());
        at = (at + frames) % (size_t)c.inRate;
    }
    speex_resampler_destroy(speex);
}

// Output level, in dB against the input sine's, of the middle half of a
// 1.2 s sine at hz resampled by convert.
template <class Convert>
double StopbandLevel(double hz, int inRate, Convert convert)
{
    const double amplitude = 29204;
    std::vector<ZelInt16> in((size_t)inRate * 6 / 5);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (ZelInt16)std::lround(amplitude * std::sin(2 * M_PI * hz * (double)i / inRate));
    std::vector<ZelInt16> out = convert(in);
    double sum = 0;
    size_t from = out.size() / 4, to = 3 * out.size() / 4;
    for (size_t i = from; i < to; i++)
        sum += (double)out[i] * out[i];
    double rms = std::sqrt(sum / (double)(to - from));
    return 20 * std::log10(std::max(rms * std::sqrt(2.0), 1e-3) / amplitude);
}

std::vector<ZelInt16> EngineConvert(const std::vector<ZelInt16> &in, int inRate, int outRate)
{
    ZelAudioResampler r;
    ZelAudioResamplerConstruct(&r, ZelAllocatorGetDefault());
    std::vector<ZelInt16> out, block((size_t)outRate / 100 * 4 + 64);
    const size_t frames = (size_t)inRate / 100;
    for (size_t at = 0; at + frames <= in.size(); at += frames)
    {
        ZelUint32 size = 0;
        ZelAudioResamplerResample(&r, in.data() + at, inRate, block.data(), outRate, &size, (ZelUint32)frames, 2, 1,
                                  (ZelUint32)block.size() * 2);
        out.insert(out.end(), block.begin(), block.begin() + size / 2);
    }
    ZelAudioResamplerDestruct(&r);
    return out;
}

std::vector<ZelInt16> SoxrConvert(const std::vector<ZelInt16> &in, int inRate, int outRate)
{
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::vector<ZelInt16> out(in.size() * (size_t)outRate / (size_t)inRate + 64);
    size_t produced = 0;
    soxr_oneshot(inRate, outRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &produced, &io, &quality,
                 nullptr);
    out.resize(produced);
    return out;
}

void PrintStopbands()
{
    const int inRate = 48000, outRate = 16000;
    const double first = 1.05 * outRate / 2, last = inRate / 2.0 - 50;
    double engineWorst = -1e9, engineBest = 1e9, soxrWorst = -1e9, soxrBest = 1e9;
    for (int k = 0; k <= 5; k++)
    {
        double hz = first + (last - first) * k / 5;
        double e = StopbandLevel(hz, inRate, [&](const auto &in) { return EngineConvert(in, inRate, outRate); });
        double s = StopbandLevel(hz, inRate, [&](const auto &in) { return SoxrConvert(in, inRate, outRate); });
        engineWorst = std::max(engineWorst, e);
        engineBest = std::min(engineBest, e);
        soxrWorst = std::max(soxrWorst, s);
        soxrBest = std::min(soxrBest, s);
    }
    std::printf("stopband 48k->16k, attenuation: engine %.1f ... %.1f dB, libsoxr HQ %.1f ... %.1f dB\n"
                "  (goal: engine's least attenuation at or above libsoxr's least: %s)\n",
                -engineWorst, -engineBest, -soxrWorst, -soxrBest, engineWorst <= soxrWorst ? "met" : "unmet");
}

const char *ConversionName(int i)
{
    static const char *names[] = {"48k->16k mono", "44.1k->48k stereo", "16k->48k mono"};
    return names[i];
}

std::vector<ZelInt16> Speech160()
{
    return Signal(8000, 1, 160);
}

void BM_G711EncodeEngine(benchmark::State &state)
{
    auto in = Speech160();
    ZelUint8 out[160];
    for (auto _ : state)
    {
        ZelAudioG711EncodeMulaw(in.data(), 160, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void BM_G711EncodeSpandsp(benchmark::State &state)
{
    auto in = Speech160();
    ZelUint8 out[160];
    g711_state_t *g711 = g711_init(nullptr, G711_ULAW);
    for (auto _ : state)
    {
        g711_encode(g711, out, in.data(), 160);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    g711_free(g711);
}

void BM_G711DecodeEngine(benchmark::State &state)
{
    auto in = Speech160();
    ZelUint8 codes[160];
    ZelAudioG711EncodeMulaw(in.data(), 160, codes);
    ZelAudioG711Decoder decoder;
    ZelAudioG711DecoderConstruct(&decoder, ZelAllocatorGetDefault());
    for (auto _ : state)
    {
        ZelDataBuffer *out = ZelAudioG711DecoderDecodeMulaw(&decoder, codes, 160);
        benchmark::DoNotOptimize(out->data);
        benchmark::ClobberMemory();
    }
    ZelAudioG711DecoderDestruct(&decoder);
}

void BM_G711DecodeSpandsp(benchmark::State &state)
{
    auto in = Speech160();
    ZelUint8 codes[160];
    ZelAudioG711EncodeMulaw(in.data(), 160, codes);
    int16_t out[160];
    g711_state_t *g711 = g711_init(nullptr, G711_ULAW);
    for (auto _ : state)
    {
        g711_decode(g711, out, codes, 160);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    g711_free(g711);
}

// 10 ms of 48 kHz stereo.
void VolumeWith(benchmark::State &state, ZelAudioApplyVolumeFunc volume)
{
    auto in = Signal(48000, 2, 480);
    std::vector<ZelInt16> out(in.size());
    for (auto _ : state)
    {
        volume(in.data(), out.data(), (ZelUint32)in.size(), 73);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_VolumeSse2(benchmark::State &state)
{
    VolumeWith(state, ZelAudioApplyVolumeSse2);
}

void BM_VolumePlain(benchmark::State &state)
{
    VolumeWith(state, ZelAudioApplyVolumePlain);
}

}  // namespace

BENCHMARK(BM_ResampleEngine)->DenseRange(0, 2);
BENCHMARK(BM_ResampleSoxr)->DenseRange(0, 2);
BENCHMARK(BM_ResampleSpeex)->DenseRange(0, 2);
BENCHMARK(BM_G711EncodeEngine);
BENCHMARK(BM_G711EncodeSpandsp);
BENCHMARK(BM_G711DecodeEngine);
BENCHMARK(BM_G711DecodeSpandsp);
BENCHMARK(BM_VolumeSse2);
BENCHMARK(BM_VolumePlain);

int main(int argc, char **argv)
{
    ZelAudioInitialize();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    char ours[64], peer[64], label[96];
    for (int i = 0; i < 3; i++)
    {
        std::snprintf(ours, sizeof ours, "BM_ResampleEngine/%d", i);
        std::snprintf(peer, sizeof peer, "BM_ResampleSpeex/%d", i);
        std::snprintf(label, sizeof label, "resample %s vs SpeexDSP q10", ConversionName(i));
        reporter.PrintRatio(ours, peer, label);
        std::snprintf(peer, sizeof peer, "BM_ResampleSoxr/%d", i);
        std::snprintf(label, sizeof label, "resample %s vs libsoxr HQ (goal <= 1.0)", ConversionName(i));
        reporter.PrintRatio(ours, peer, label);
    }
    reporter.PrintRatio("BM_G711EncodeEngine", "BM_G711EncodeSpandsp", "G.711 mu-law encode 160 vs spandsp");
    reporter.PrintRatio("BM_G711DecodeEngine", "BM_G711DecodeSpandsp", "G.711 mu-law decode 160 vs spandsp");
    reporter.PrintRatio("BM_VolumeSse2", "BM_VolumePlain", "volume SSE2 vs plain");
    PrintStopbands();
    benchmark::Shutdown();
    ZelAudioUninitialize();
    return 0;
}
