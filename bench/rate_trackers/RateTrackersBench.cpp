// Every received packet updates the receive-rate tracker and feeds the
// bandwidth adjustment its TFRC values and session sequence number. The peer
// is the least any locked per-packet update costs: a counter and a time
// under a std::mutex. Ratios are engine time over that floor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>

#include "RatioReporter.h"
#include "ZelAba.h"
#include "ZelAllocator.h"
#include "ZelRateTracker.h"
#include "ZelRtpMedia.h"

namespace {

constexpr ZelTime kPacketSpacing = 1000000;  // 1 ms: 1000 packets a second

void BM_RateTrackerUpdate(benchmark::State &state)
{
    ZelRateTracker tracker;
    ZelRateTrackerConstruct(&tracker, ZEL_TIME_NS_PER_SEC, ZelAllocatorGetDefault());
    ZelTime t = ZEL_TIME_NS_PER_SEC;
    for (auto _ : state)
    {
        ZelRateTrackerUpdate(&tracker, 9600, t);
        t += kPacketSpacing;
    }
    benchmark::DoNotOptimize(ZelRateTrackerGetSum(&tracker));
    ZelRateTrackerDestruct(&tracker);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RateTrackerUpdate);

ZelBool Discard(void *, ZelUint32, ZelUint32, ZelUint32, ZelUint32, ZelUint32, ZelInt32, ZelUint32,
                ZelAbaFeedbackType)
{
    return ZEL_TRUE;
}

void BM_AbaRtpPacketReceived(benchmark::State &state)
{
    ZelAba aba;
    ZelAbaConstruct(&aba, &Discard, nullptr, nullptr, ZelAllocatorGetDefault());
    ZelTime arrival = ZEL_TIME_NS_PER_SEC;
    ZelUint32 sequence = 1;
    for (auto _ : state)
    {
        // 100 ms RTT; sent 40 ms before arrival; no loss.
        ZelUint32 tfrc[2] = {100000, (ZelUint32)((arrival - 40000000) / 1000)};
        ZelAbaRtpPacketReceived(&aba, tfrc, &sequence, arrival, 9600000, nullptr);
        sequence = (sequence + 1) & 0xFFFFFF;
        arrival += kPacketSpacing;
    }
    benchmark::DoNotOptimize(aba.lossEventTracker.numIntervals);
    ZelAbaDestruct(&aba);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AbaRtpPacketReceived);

void BM_MutexCounter(benchmark::State &state)
{
    std::mutex lock;
    std::uint64_t sum = 0;
    ZelTime last = 0;
    ZelTime t = ZEL_TIME_NS_PER_SEC;
    for (auto _ : state)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            sum += 9600;
            last = t;
        }
        t += kPacketSpacing;
        benchmark::DoNotOptimize(sum);
    }
    benchmark::DoNotOptimize(last);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexCounter);

}  // namespace

int main(int argc, char **argv)
{
    if (!ZelRtpMediaInitialize() || !ZelRateTrackerInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_RateTrackerUpdate", "BM_MutexCounter", "rate tracker update (goal <= 5):");
    reporter.PrintRatio("BM_AbaRtpPacketReceived", "BM_MutexCounter", "ABA packet received (goal <= 20):");
    benchmark::Shutdown();
    ZelRateTrackerUninitialize();
    ZelRtpMediaUninitialize();
    return 0;
}
