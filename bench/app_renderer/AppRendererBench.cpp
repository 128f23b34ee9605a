// The renderer's resource check, which every received media frame makes
// (bandwidth averaging once a second, the processor evaluation every five),
// against an uncontended std::recursive_mutex lock and unlock: the check's
// own floor is one lock of the renderer's recursive resource lock.
#include <benchmark/benchmark.h>

#include <mutex>

#include "RatioReporter.h"
#include "ZelAppRenderer.h"
#include "ZelCallFake.h"
#include "ZelUi.h"
#include "ZelVideo.h"

namespace {

struct RendererBench
{
    ZelResourceMonitor monitor;
    ZelAppRenderer renderer;
    zeltest::CallFake call;
    bool ok = false;

    RendererBench()
    {
        if (!ZelVideoInitialize() || !ZelUiInitialize())
            return;
        ZelResourceMonitorConstruct(&monitor);
        const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
        // No client area: the policy alone, without a scene.
        ok = ZelAppRendererConstruct(&renderer, 0, 0, 0, &options, 16, 0, &monitor, "Me", nullptr, nullptr, nullptr,
                                     ZEL_FALSE, ZEL_TRUE, ZelAllocatorGetDefault()) != nullptr &&
             call.Attach(&renderer);
        call.availableReceive = 3000000;
        call.audioBitRate = 64000;
        ZelAppRendererOnCallStarted(&renderer, 0);
    }
    ~RendererBench()
    {
        if (ok)
            ZelAppRendererDestruct(&renderer);
        ZelResourceMonitorDestruct(&monitor);
        ZelUiUninitialize();
        ZelVideoUninitialize();
    }
};

RendererBench *Bench()
{
    static RendererBench *bench = new RendererBench();
    return bench;
}

void BM_CheckResourcesPerFrame(benchmark::State &state)
{
    RendererBench *b = Bench();
    if (!b->ok)
    {
        state.SkipWithError("renderer not constructed");
        return;
    }
    for (auto _ : state)
        ZelAppRendererCheckResources(&b->renderer);
}

void BM_RecursiveMutexLockUnlock(benchmark::State &state)
{
    std::recursive_mutex mutex;
    for (auto _ : state)
    {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}

BENCHMARK(BM_CheckResourcesPerFrame);
BENCHMARK(BM_RecursiveMutexLockUnlock);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_CheckResourcesPerFrame", "BM_RecursiveMutexLockUnlock",
                        "renderer resource check per frame (goal <= 3)");
    delete Bench();
    benchmark::Shutdown();
    return 0;
}
