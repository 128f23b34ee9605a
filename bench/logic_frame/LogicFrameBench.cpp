// A watched 720p frame of a remote camera through the logic's frame delivery
// (ReceivedWatchedSourceFrame: the block allocated, the pixels copied or
// converted into it, the header filled, OUT 2811 to an empty host callback,
// the block freed), in I420 and in ARGB. The peers are libyuv's I420 copy
// and its I420-to-ARGB conversion into a buffer allocated once.
#include <benchmark/benchmark.h>

#include <libyuv.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "AppLogic.h"
#include "AppLogicWatch.h"
#include "RatioReporter.h"
#include "ZelRemoteParticipant.h"
#include "ZelPlaneKernels.h"
#include "ZelVideo.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

namespace {

// The luma plane takes 1280 * 720 = 921600 octets, and the plane offsets below derive from it: U
// starts at kArea, V at kArea * 5 / 4 = 1152000, and the I420 frame ends at kArea * 3 / 2 =
// 1382400. Both dimensions must stay even, or the halved chroma sizes would no longer add up.
constexpr int kWidth = 1280, kHeight = 720, kArea = kWidth * kHeight;

// Runs on across the benchmarks without a reset, so a reader has to compare two samples, as
// Deliver does.
std::atomic<uint64_t> s_delivered{0};

// Relaxed order is enough: just the count is read, and no other data is handed over through it.
void EmptyHostCallback(ZelUint32, void *, ZelUint32, void *) { s_delivered.fetch_add(1, std::memory_order_relaxed); }

std::vector<uint8_t> Planes()
{
    std::vector<uint8_t> planes(kArea * 3 / 2);
    // The fixed seed gives the same pixels on each call, so the engine and libyuv work on equal
    // input.
    std::mt19937 random(7);
    for (uint8_t &b : planes) b = static_cast<uint8_t>(random());
    return planes;
}

// The logic as far as frame delivery reads it (its allocator, the host's
// callback, the watch state and the command lock), a remote participant's
// camera source and one decoded frame.
struct Scene
{
    std::unique_ptr<AppLogic> logic = std::make_unique<AppLogic>();
    // Members are freed after the destructor's body has run, so these pixels outlive the image and
    // the frame built over them.
    std::vector<uint8_t> planes = Planes();
    ZelYuv420Image image;
    ZelVideoFrame frame;
    ZelRemoteParticipant participant{};
    ZelRemoteSource source{};

    // Order matters: the lock and the callback are in place before the watch state is constructed,
    // the image before the frame and the participant before the source, since each later one is
    // given a pointer to the earlier.
    Scene()
    {
        ZelAllocator *allocator = ZelAllocatorGetDefault();
        logic->allocator = allocator;
        logic->eventCallback = &EmptyHostCallback;
        ZelMutexConstruct(&logic->commandLock);
        AppLogicWatchConstruct(logic.get());
        ZelYuv420ImageConstructFromI420Buffer(&image, planes.data(), kWidth, kHeight, allocator, allocator);
        ZelVideoFrameConstruct(&frame, &image, 16, 9, 0, 0, allocator);
        ZelString name;
        ZelUri uri;
        ZelStringConstructCStr(&name, "Bob", allocator);
        ZelUriConstructCStr(&uri, "scxp:bob@example.com", allocator);
        ZelRemoteParticipantCreate(&participant, &name, &uri, nullptr, nullptr, nullptr, allocator);
        ZelUriDestruct(&uri);
        ZelStringDestruct(&name);
        ZelSource description;
        ZelSourceConstruct(&description, 0, 5, allocator);
        ZelRemoteSourceCreate(&source, &description, &participant, allocator);
        ZelSourceDestruct(&description);
    }
    // Takes things down in reverse: source before participant, frame before image, watch state
    // before command lock. The AppLogic memory goes after all of these, with its unique_ptr, once
    // the body is done.
    ~Scene()
    {
        ZelRemoteSourceDestruct(&source);
        ZelRemoteParticipantDestruct(&participant);
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
        AppLogicWatchDestruct(logic.get());
        ZelMutexDestruct(&logic->commandLock);
    }
};

void Deliver(benchmark::State &state, ZelUint32 fourcc)
{
    Scene scene;
    SetCurrentVideoWatchFormat(scene.logic.get(), fourcc);
    const uint64_t before = s_delivered.load();
    for (auto _ : state)
        ReceivedWatchedSourceFrame(nullptr, 0, &scene.source, &scene.frame, 77, scene.logic.get());
    // Exactly one callback per iteration must have arrived by now: 500 iterations have to raise
    // the counter by 500. Without this check a delivery that gave up early would pass for a fast
    // one.
    if (s_delivered.load() - before != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("a frame did not reach the host");
}

void BM_DeliverI420(benchmark::State &state) { Deliver(state, APP_LOGIC_FOURCC_I420); }
BENCHMARK(BM_DeliverI420)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DeliverArgb(benchmark::State &state) { Deliver(state, APP_LOGIC_FOURCC_ARGB); }
BENCHMARK(BM_DeliverArgb)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The engine's own conversion into a buffer allocated once: what of the
// delivery's time the kernels take.
void BM_KernelOnly(benchmark::State &state, bool argb)
{
    Scene scene;
    // Four octets a pixel, 3686400 in all, hold the ARGB image; the I420 copy fills the first
    // 1382400 of them. The vector zero-fills itself here, so its memory is touched before timing
    // starts.
    std::vector<uint8_t> out(kArea * 4);
    for (auto _ : state) {
        if (argb) {
            ZelYuv420ImageToARGB(&scene.image, out.data(), kWidth * 4, 0);
        } else {
            // The source pitches are asked of the image instead of being taken as 1280 and 640,
            // the packed row lengths of the destination.
            ZelI420Copy(ZelYuv420ImageGetY(&scene.image), ZelYuv420ImageGetYPitch(&scene.image),
                        ZelYuv420ImageGetU(&scene.image), ZelYuv420ImageGetUPitch(&scene.image),
                        ZelYuv420ImageGetV(&scene.image), ZelYuv420ImageGetVPitch(&scene.image), out.data(), kWidth,
                        out.data() + kArea, kWidth / 2, out.data() + kArea * 5 / 4, kWidth / 2, kWidth, kHeight);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
void BM_KernelCopy(benchmark::State &state) { BM_KernelOnly(state, false); }
BENCHMARK(BM_KernelCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_KernelToArgb(benchmark::State &state) { BM_KernelOnly(state, true); }
BENCHMARK(BM_KernelToArgb)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LibyuvCopy(benchmark::State &state)
{
    const std::vector<uint8_t> planes = Planes();
    std::vector<uint8_t> out(planes.size());
    const uint8_t *y = planes.data(), *u = y + kArea, *v = u + kArea / 4;
    for (auto _ : state) {
        libyuv::I420Copy(y, kWidth, u, kWidth / 2, v, kWidth / 2, out.data(), kWidth, out.data() + kArea, kWidth / 2,
                         out.data() + kArea * 5 / 4, kWidth / 2, kWidth, kHeight);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LibyuvCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LibyuvToArgb(benchmark::State &state)
{
    const std::vector<uint8_t> planes = Planes();
    std::vector<uint8_t> out(kArea * 4);
    const uint8_t *y = planes.data(), *u = y + kArea, *v = u + kArea / 4;
    for (auto _ : state) {
        libyuv::I420ToARGB(y, kWidth, u, kWidth / 2, v, kWidth / 2, out.data(), kWidth * 4, kWidth, kHeight);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LibyuvToArgb)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    // Engine setup precedes the benchmarks and teardown follows them. The ratios come after the
    // run, which is what supplies their times; they refer to benchmarks by plain strings, so
    // renaming a function means changing its string here.
    if (!ZelVideoInitialize()) return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_DeliverI420", "BM_LibyuvCopy", "720p I420 frame to the host (goal <= 1.3)");
    reporter.PrintRatio("BM_DeliverArgb", "BM_LibyuvToArgb", "720p ARGB frame to the host (goal <= 1.3)");
    reporter.PrintRatio("BM_KernelCopy", "BM_LibyuvCopy", "720p I420 copy kernel alone");
    reporter.PrintRatio("BM_KernelToArgb", "BM_LibyuvToArgb", "720p ARGB kernel alone");
    benchmark::Shutdown();
    ZelVideoUninitialize();
    return 0;
}
