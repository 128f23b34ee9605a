// The capturer's video frame path for a 1280 x 720 YUY2 camera picture
// cropped to 1280 x 720 - 2 x 60 rows against libyuv's ConvertToI420 with the
// same crop on the same buffers, and the capture audio pipeline per 20 ms
// frame against SpeexDSP's preprocessor (denoise, AGC, VAD) on the same
// audio, in one run.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <speex/speex_preprocess.h>

#include <cstring>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "ZelAppCapturer.h"
#include "ZelAppCapturerAudio.h"
#include "ZelOs.h"
#include "ZelRateTracker.h"
#include "ZelVideo.h"

namespace {

constexpr int kW = 1280, kH = 720, kCropH = 600;

struct Frames
{
    std::vector<uint8_t> yuy2;
    std::vector<uint8_t> y, u, v;
    Frames() : yuy2((size_t)kW * kH * 2), y((size_t)kW * kCropH), u((size_t)kW * kCropH / 4), v(y.size() / 4)
    {
        std::mt19937 rng(1);
        for (auto &b : yuy2)
            b = (uint8_t)rng();
    }
};

bool Started()
{
    static bool ok = ZelOsInitialize() && ZelVideoInitialize() && ZelRateTrackerInitialize();
    return ok;
}

void BM_CapturerFramePath(benchmark::State &state)
{
    if (!Started())
    {
        state.SkipWithError("start failed");
        return;
    }
    Frames f;
    ZelAppCapturer capturer;
    ZelAppCapturerConstruct(&capturer, 16, 9, 82944000, nullptr, ZEL_FALSE, nullptr, nullptr, nullptr, nullptr,
                            ZelAllocatorGetDefault());
    ZelAppCapturerCamera *record = ZelAppCapturerCameraCreate(&capturer, "Bench");
    record->cropWidth = kW, record->cropHeight = kCropH, record->targetFps = record->encodeFps = 30;
    ZelAppCapturerComputeDecimations(record, 0);
    ZelMediaFormat format = {ZEL_MEDIA_FORMAT_YUY2};
    ZelVideoFrame frame;
    ZelVideoFrameConstructFromBuffer(&frame, f.yuy2.data(), (ZelUint32)f.yuy2.size(), &format, kW, kH, 1, 1, 0, 0,
                                     ZelAllocatorGetDefault());
    for (auto _ : state)
    {
        ProcessVideoSample(nullptr, &frame, record);
        benchmark::DoNotOptimize(record->picture);
    }
    ZelVideoFrameDestruct(&frame);
    ZelAppCapturerCameraFree(record);
    ZelAppCapturerDestruct(&capturer);
}

void BM_LibyuvConvertToI420(benchmark::State &state)
{
    Frames f;
    for (auto _ : state)
    {
        libyuv::ConvertToI420(f.yuy2.data(), f.yuy2.size(), f.y.data(), kW, f.u.data(), kW / 2, f.v.data(), kW / 2, 0,
                              (kH - kCropH) / 2, kW, kH, kW, kCropH, libyuv::kRotate0, libyuv::FOURCC_YUY2);
        benchmark::DoNotOptimize(f.y.data());
    }
}

constexpr int kRate = 32000, kFrame = 640;

std::vector<std::vector<int16_t>> Speech()
{
    std::mt19937 rng(3);
    std::vector<std::vector<int16_t>> frames(50, std::vector<int16_t>(kFrame));
    int n = 0;
    for (size_t f = 0; f < frames.size(); f++)
        for (int i = 0; i < kFrame; i++, n++)
        {
            int noise = (int)(rng() % 401) - 200;
            int voice = (f / 10) % 2 ? (int)(6000 * ((n / 37) % 2 ? 1 : -1)) : 0;
            frames[f][i] = (int16_t)(noise + voice);
        }
    return frames;
}

void BM_CapturerAudioPipeline(benchmark::State &state)
{
    if (!Started())
    {
        state.SkipWithError("start failed");
        return;
    }
    auto frames = Speech();
    ZelAppCapturerAudioPipeline pipeline;
    if (ZelAppCapturerAudioPipelineConstruct(&pipeline, kRate, 20, ZelAllocatorGetDefault()) == nullptr)
    {
        state.SkipWithError("pipeline failed");
        return;
    }
    std::vector<int16_t> work(kFrame);
    size_t i = 0;
    for (auto _ : state)
    {
        memcpy(work.data(), frames[i++ % frames.size()].data(), sizeof(int16_t) * kFrame);
        benchmark::DoNotOptimize(ZelAppCapturerAudioPipelineProcess(&pipeline, work.data(), kFrame, kRate, 1));
    }
    ZelAppCapturerAudioPipelineDestruct(&pipeline);
}

void BM_SpeexPreprocess(benchmark::State &state)
{
    auto frames = Speech();
    SpeexPreprocessState *st = speex_preprocess_state_init(kFrame, kRate);
    int on = 1;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &on);
    std::vector<int16_t> work(kFrame);
    size_t i = 0;
    for (auto _ : state)
    {
        memcpy(work.data(), frames[i++ % frames.size()].data(), sizeof(int16_t) * kFrame);
        benchmark::DoNotOptimize(speex_preprocess_run(st, work.data()));
    }
    speex_preprocess_state_destroy(st);
}

}  // namespace

BENCHMARK(BM_CapturerFramePath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyuvConvertToI420)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CapturerAudioPipeline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpeexPreprocess)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_CapturerFramePath", "BM_LibyuvConvertToI420", "frame path / libyuv (goal <= 1.3)");
    reporter.PrintRatio("BM_CapturerAudioPipeline", "BM_SpeexPreprocess", "audio pipeline / speexdsp (goal <= 1.0)");
    benchmark::Shutdown();
    return 0;
}
