// The playback path against its peers, real time per operation: the delay
// buffer's put and get of one 20-ms frame of 48-kHz stereo (received at 48 kHz
// or at 44.1 kHz and resampled) against SpeexDSP's jitter buffer taking and
// returning the same frames, and the look-ahead mixer on four streams per
// 10 ms at 48-kHz stereo against the plain saturating sum. Arrival times come
// from the virtual clock, exactly 20 ms apart. The jitter buffer does not
// resample, so the 44.1-kHz put+get is also timed against the jitter buffer
// followed by libsoxr HQ converting the frame it returns.
#include <cmath>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_jitter.h>

#include "RatioReporter.h"
#include "ZelAllocator.h"
#include "ZelAudio.h"
#include "ZelAudioBuffer.h"
#include "ZelAudioMixer.h"
#include "ZelMediaFrame.h"
#include "ZelTime.h"

namespace {

const ZelTime kFrameNs = 20000000;

std::vector<ZelInt16> Signal(int rate, int channels, size_t frames, double amplitude)
{
    std::vector<ZelInt16> v(frames * channels);
    for (size_t i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            v[i * channels + c] = (ZelInt16)(amplitude * std::sin(2 * M_PI * (440.0 + 250 * c) * (double)i / rate));
    return v;
}

// Range 0: frames at 48 kHz; range 1: frames at 44.1 kHz, resampled.
void BM_BufferPutGet(benchmark::State &state)
{
    const ZelUint32 rate = state.range(0) == 0 ? 48000 : 44100;
    const ZelUint32 frameSamples = rate / 50 * 2;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelAudioBuffer buffer;
    ZelAudioBufferConstruct(&buffer, 48000, 16, 2, allocator);
    auto signal = Signal((int)rate, 2, frameSamples / 2, 6000);
    ZelAudioSamples samples;
    ZelAudioSamplesConstruct(&samples, 16, rate, 2, allocator);
    ZelAudioSamplesSetData(&samples, frameSamples, signal.data());
    ZelMediaFrame frame;
    ZelMediaFrameConstructFromAudioSamples(&frame, &samples, 0, 0, allocator);
    std::vector<ZelInt16> out(1920);
    ZelTimeVirtualClockInstall(1000000000);
    // Four frames ahead of the reader, past the 70-ms charge.
    for (int i = 0; i < 4; i++)
    {
        ZelAudioBufferAddFrame(&buffer, &frame);
        frame.mediaTime += kFrameNs;
        ZelTimeVirtualClockAdvance(kFrameNs);
    }
    for (auto _ : state)
    {
        ZelAudioBufferAddFrame(&buffer, &frame);
        frame.mediaTime += kFrameNs;
        ZelTimeVirtualClockAdvance(kFrameNs);
        ZelAudioBufferGetSamples(&buffer, out.data(), 1920);
        benchmark::DoNotOptimize(out.data());
    }
    ZelTimeVirtualClockUninstall();
    ZelMediaFrameDestruct(&frame);
    ZelAudioSamplesDestruct(&samples);
    ZelAudioBufferDestruct(&buffer);
}

void BM_SpeexJitterPutGet(benchmark::State &state)
{
    const spx_uint32_t span = 960;  // timestamps count sample frames
    JitterBuffer *jitter = jitter_buffer_init((int)span);
    auto signal = Signal(48000, 2, span, 6000);
    std::vector<ZelInt16> out(1920);
    spx_uint32_t timestamp = 0;
    JitterBufferPacket packet;
    for (int i = 0; i < 4; i++, timestamp += span)
    {
        packet = {(char *)signal.data(), 3840, timestamp, span, (spx_uint16_t)i, 0};
        jitter_buffer_put(jitter, &packet);
    }
    for (auto _ : state)
    {
        packet = {(char *)signal.data(), 3840, timestamp, span, (spx_uint16_t)(timestamp / span), 0};
        jitter_buffer_put(jitter, &packet);
        timestamp += span;
        JitterBufferPacket got = {(char *)out.data(), 3840, 0, 0, 0, 0};
        spx_int32_t offset = 0;
        jitter_buffer_get(jitter, &got, (spx_int32_t)span, &offset);
        jitter_buffer_tick(jitter);
        benchmark::DoNotOptimize(out.data());
    }
    jitter_buffer_destroy(jitter);
}

// The same with 44.1-kHz frames, each one taken out converted to 48 kHz by
// libsoxr HQ.
void BM_SpeexJitterSoxrPutGet(benchmark::State &state)
{
    const spx_uint32_t span = 882;
    JitterBuffer *jitter = jitter_buffer_init((int)span);
    auto signal = Signal(44100, 2, span, 6000);
    std::vector<ZelInt16> got(span * 2), out(1920 + 64);
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(44100, 48000, 2, &error, &io, &quality, nullptr);
    spx_uint32_t timestamp = 0;
    JitterBufferPacket packet;
    for (int i = 0; i < 4; i++, timestamp += span)
    {
        packet = {(char *)signal.data(), span * 4, timestamp, span, (spx_uint16_t)i, 0};
        jitter_buffer_put(jitter, &packet);
    }
    for (auto _ : state)
    {
        packet = {(char *)signal.data(), span * 4, timestamp, span, (spx_uint16_t)(timestamp / span), 0};
        jitter_buffer_put(jitter, &packet);
        timestamp += span;
        JitterBufferPacket taken = {(char *)got.data(), span * 4, 0, 0, 0, 0};
        spx_int32_t offset = 0;
        jitter_buffer_get(jitter, &taken, (spx_int32_t)span, &offset);
        jitter_buffer_tick(jitter);
        size_t done = 0, produced = 0;
        soxr_process(soxr, got.data(), span, &done, out.data(), out.size() / 2, &produced);
        benchmark::DoNotOptimize(out.data());
    }
    soxr_delete(soxr);
    jitter_buffer_destroy(jitter);
}

// Four streams of 10 ms at 48-kHz stereo whose sum never leaves 16 bits.
struct Streams
{
    std::vector<std::vector<ZelInt16>> blocks;
    std::vector<const ZelInt16 *> pointers;
    Streams()
    {
        for (int k = 0; k < 4; k++)
        {
            blocks.push_back(Signal(48000, 2, 480, 8000));
            for (ZelInt16 &v : blocks.back())
                v = (ZelInt16)(v + k);
        }
        for (const auto &b : blocks)
            pointers.push_back(b.data());
    }
};

void BM_MixerMix(benchmark::State &state)
{
    Streams streams;
    ZelAudioMixer mixer;
    ZelAudioMixerConstruct(&mixer, 48000, 2);
    std::vector<ZelInt16> out(960);
    for (auto _ : state)
    {
        ZelAudioMixerMix(&mixer, streams.pointers.data(), out.data(), 960, 4, 48000, 2);
        benchmark::DoNotOptimize(out.data());
    }
    ZelAudioMixerDestruct(&mixer);
}

void BM_MixSaturate(benchmark::State &state)
{
    Streams streams;
    std::vector<ZelInt16> out(960);
    for (auto _ : state)
    {
        ZelAudioMixSaturate(streams.pointers.data(), out.data(), 960, 4);
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

BENCHMARK(BM_BufferPutGet)->Arg(0)->Arg(1);
BENCHMARK(BM_SpeexJitterPutGet);
BENCHMARK(BM_SpeexJitterSoxrPutGet);
BENCHMARK(BM_MixerMix);
BENCHMARK(BM_MixSaturate);

int main(int argc, char **argv)
{
    ZelAudioInitialize();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_BufferPutGet/0", "BM_SpeexJitterPutGet",
                        "20-ms 48k stereo put+get vs SpeexDSP jitter (goal <= 1.0)");
    reporter.PrintRatio("BM_BufferPutGet/1", "BM_SpeexJitterPutGet",
                        "20-ms 44.1k->48k stereo put+get vs SpeexDSP jitter (goal <= 1.0)");
    reporter.PrintRatio("BM_BufferPutGet/1", "BM_SpeexJitterSoxrPutGet",
                        "20-ms 44.1k->48k stereo put+get vs SpeexDSP jitter + libsoxr HQ (fair peer, no goal)");
    reporter.PrintRatio("BM_MixerMix", "BM_MixSaturate", "mix 4 x 10-ms 48k stereo vs saturating sum (goal <= 2.0)");
    benchmark::Shutdown();
    ZelAudioUninitialize();
    return 0;
}
