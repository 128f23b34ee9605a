// Pool allocator vs glibc malloc/free, ZelQueue vs a std::mutex +
// std::condition_variable queue between two threads, and a disabled
// ZelLogPrintf vs an empty call. Each pair runs in the same process and the
// ratios are printed after the table.
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include <stdlib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelAllocator.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelPoolAllocator.h"
#include "ZelQueue.h"

namespace {

const int kPerPage = 200;  // items per page of the engine's commonest pool
const ZelUint32 kItemSize = 48;

// state.range(0) blocks stay live while the same number is freed and
// allocated again in a shuffled order, so both sides serve from a warm
// working set of that size rather than one page or one cache bin.
std::vector<size_t> ShuffledOrder(size_t n)
{
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    ZelUint32 x = 12345;
    for (size_t i = n; i > 1; --i) {
        x = x * 1103515245u + 12345u;
        std::swap(order[i - 1], order[(x >> 8) % i]);
    }
    return order;
}

void BM_PoolAllocator(benchmark::State &state)
{
    const size_t live = (size_t)state.range(0);
    ZelAllocator pool;
    ZelPoolAllocatorConstruct(&pool, ZelAllocatorGetDefault(), ZelAllocatorGetDefault(), kItemSize, kPerPage);
    std::vector<void *> blocks(live);
    std::vector<size_t> order = ShuffledOrder(live);
    for (void *&b : blocks)
        b = ZelAllocatorAllocate(&pool, kItemSize);
    for (auto _ : state) {
        for (size_t i : order)
            ZelAllocatorDeallocate(&pool, blocks[i], kItemSize);
        for (size_t i : order)
            blocks[i] = ZelAllocatorAllocate(&pool, kItemSize);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)live);
    for (void *b : blocks)
        ZelAllocatorDeallocate(&pool, b, kItemSize);
    ZelPoolAllocatorDestruct(&pool);
}

void BM_Malloc(benchmark::State &state)
{
    const size_t live = (size_t)state.range(0);
    std::vector<void *> blocks(live);
    std::vector<size_t> order = ShuffledOrder(live);
    for (void *&b : blocks)
        b = malloc(kItemSize);
    for (auto _ : state) {
        for (size_t i : order)
            free(blocks[i]);
        for (size_t i : order)
            blocks[i] = malloc(kItemSize);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)live);
    for (void *b : blocks)
        free(b);
}

const int kLiveCounts[] = {20, 200, 2000, 20000};

const int kQueueItems = 20000;
const ZelUint32 kQueueCapacity = 64;

void BM_ZelQueue(benchmark::State &state)
{
    for (auto _ : state) {
        ZelQueue queue;
        ZelQueueConstruct(&queue, kQueueCapacity, ZelAllocatorGetDefault());
        std::thread consumer([&] {
            void *item;
            while (ZelQueuePop(&queue, &item) != ZEL_QUEUE_STOPPED_AND_EMPTY)
                benchmark::DoNotOptimize(item);
        });
        for (intptr_t i = 1; i <= kQueueItems; i++)
            ZelQueuePush(&queue, (void *)i);
        ZelQueueStop(&queue);
        consumer.join();
        ZelQueueDestruct(&queue);
    }
    state.SetItemsProcessed(state.iterations() * kQueueItems);
}

// The standard peer: a bounded queue on std::mutex and two
// std::condition_variable.
class StdQueue
{
public:
    explicit StdQueue(size_t capacity) : capacity_(capacity) {}
    void Push(void *item)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        notFull_.wait(lock, [&] { return items_.size() < capacity_; });
        items_.push_back(item);
        notEmpty_.notify_one();
    }
    bool Pop(void **item)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        notEmpty_.wait(lock, [&] { return !items_.empty() || stopped_; });
        if (items_.empty())
            return false;
        *item = items_.front();
        items_.pop_front();
        notFull_.notify_one();
        return true;
    }
    void Stop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        notEmpty_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable notEmpty_, notFull_;
    std::deque<void *> items_;
    size_t capacity_;
    bool stopped_ = false;
};

void BM_StdQueue(benchmark::State &state)
{
    for (auto _ : state) {
        StdQueue queue(kQueueCapacity);
        std::thread consumer([&] {
            void *item;
            while (queue.Pop(&item))
                benchmark::DoNotOptimize(item);
        });
        for (intptr_t i = 1; i <= kQueueItems; i++)
            queue.Push((void *)i);
        queue.Stop();
        consumer.join();
    }
    state.SetItemsProcessed(state.iterations() * kQueueItems);
}

ZelInt32 g_benchCategory = -1;

void BM_DisabledLog(benchmark::State &state)
{
    for (auto _ : state)
        ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, g_benchCategory, __FILE__, __LINE__, "BM_DisabledLog", "value %d", 42);
}

__attribute__((noinline)) void EmptyLogCall(ZelLogLevel level, ZelInt32 category, const char *file, ZelInt32 line,
                                            const char *function, const char *format, ...)
{
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(category);
    benchmark::DoNotOptimize(file);
    benchmark::DoNotOptimize(line);
    benchmark::DoNotOptimize(function);
    benchmark::DoNotOptimize(format);
}

void BM_EmptyCall(benchmark::State &state)
{
    for (auto _ : state)
        EmptyLogCall(ZEL_LOG_LEVEL_DEBUG, g_benchCategory, __FILE__, __LINE__, "BM_EmptyCall", "value %d", 42);
}

BENCHMARK(BM_PoolAllocator)->Arg(20)->Arg(200)->Arg(2000)->Arg(20000);
BENCHMARK(BM_Malloc)->Arg(20)->Arg(200)->Arg(2000)->Arg(20000);
BENCHMARK(BM_ZelQueue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdQueue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisabledLog);
BENCHMARK(BM_EmptyCall);



}  // namespace

int main(int argc, char **argv)
{
    if (!ZelOsInitialize())
        return 1;
    // Registered but wanted by no listener: every log call is disabled.
    g_benchCategory = ZelLogRegisterCategory("ZelBench", "Benchmarks");
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int live : kLiveCounts) {
        std::string suffix = "/" + std::to_string(live);
        std::string label = "pool allocator vs malloc/free, " + std::to_string(live) + " live:";
        reporter.PrintRatio(("BM_PoolAllocator" + suffix).c_str(), ("BM_Malloc" + suffix).c_str(), label.c_str());
    }
    reporter.PrintRatio("BM_ZelQueue", "BM_StdQueue", "ZelQueue vs mutex+condvar queue:");
    reporter.PrintRatio("BM_DisabledLog", "BM_EmptyCall", "disabled ZelLogPrintf vs empty call:");
    benchmark::Shutdown();
    ZelOsUninitialize();
    return 0;
}
