// The timer manager against its standard peer, a std::multimap schedule
// under a std::mutex with per-timer iterators (what a hand-rolled timer list
// would use). Both start 1,000 timers, restart each one twice (the common
// retransmission pattern) and fire them all on virtual time. The ratio is
// printed after the table.
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include <stdio.h>

#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelOs.h"
#include "ZelTime.h"
#include "ZelTimer.h"

namespace {

const int kTimers = 1000;
ZelTime g_now = ZEL_TIME_NS_PER_SEC;

ZelTime ReadClock(void *)
{
    return g_now;
}

std::vector<ZelTime> Durations()
{
    std::mt19937 random(7);
    std::vector<ZelTime> d(3 * kTimers);
    for (ZelTime &t : d)
        t = (ZelTime)(1 + random() % 1000) * ZEL_TIME_NS_PER_MS;
    return d;
}

void CountFired(ZelTimer *, void *data)
{
    (*static_cast<long *>(data))++;
}

void BM_ZelTimerManager(benchmark::State &state)
{
    std::vector<ZelTime> d = Durations();
    ZelTimerManager manager;
    ZelTimerManagerConstruct(&manager, kTimers, 1, ZelAllocatorGetDefault());
    std::vector<ZelTimer> timers(kTimers);
    long fired = 0;
    for (ZelTimer &t : timers)
        ZelTimerConstruct(&t, CountFired, &fired, &manager);
    for (auto _ : state)
    {
        for (int round = 0; round < 3; round++)
            for (int i = 0; i < kTimers; i++)
                ZelTimerStart(&timers[i], d[round * kTimers + i]);
        g_now += 2000 * ZEL_TIME_NS_PER_MS;
        ZelTimerManagerExecute(&manager, 0);
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * kTimers);
    for (ZelTimer &t : timers)
        ZelTimerDestruct(&t);
    ZelTimerManagerDestruct(&manager);
}

// The peer: one ordered map per schedule, a lock around it, and each timer
// remembering its entry so that a restart is an erase and an insert.
struct StdTimer;
using StdSchedule = std::multimap<ZelTime, StdTimer *>;
struct StdTimer
{
    StdSchedule::iterator entry;
    bool pending = false;
    long *fired = nullptr;
};

void BM_StdMultimapSchedule(benchmark::State &state)
{
    std::vector<ZelTime> d = Durations();
    std::mutex lock;
    StdSchedule schedule;
    std::vector<StdTimer> timers(kTimers);
    long fired = 0;
    for (StdTimer &t : timers)
        t.fired = &fired;
    for (auto _ : state)
    {
        for (int round = 0; round < 3; round++)
            for (int i = 0; i < kTimers; i++)
            {
                std::lock_guard<std::mutex> guard(lock);
                StdTimer &t = timers[i];
                if (t.pending)
                    schedule.erase(t.entry);
                t.entry = schedule.emplace(g_now + d[round * kTimers + i], &t);
                t.pending = true;
            }
        g_now += 2000 * ZEL_TIME_NS_PER_MS;
        std::unique_lock<std::mutex> guard(lock);
        while (!schedule.empty() && schedule.begin()->first <= g_now)
        {
            StdTimer *t = schedule.begin()->second;
            schedule.erase(schedule.begin());
            t->pending = false;
            guard.unlock();
            (*t->fired)++;
            guard.lock();
        }
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * kTimers);
}



}  // namespace

BENCHMARK(BM_ZelTimerManager);
BENCHMARK(BM_StdMultimapSchedule);

int main(int argc, char **argv)
{
    if (!ZelOsInitialize())
        return 1;
    ZelTimeSetMonotonicHook(ReadClock, nullptr);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_ZelTimerManager", "BM_StdMultimapSchedule", "timer manager vs multimap schedule (goal <= 1.0)");
    benchmark::Shutdown();
    ZelTimeSetMonotonicHook(nullptr, nullptr);
    ZelOsUninitialize();
    return 0;
}
