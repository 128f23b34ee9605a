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

// The standard peer: a bounded queue on std::mutex and
// std::condition_variable, with the engine queue's hand-over: a push or pop
// that wakes a waiting thread waits until that thread's step (the rest of
// its push or pop) is over, so no third thread can step in between. The
// engine's conditions pass the lock on in the same way.
class StdQueue
{
public:
    explicit StdQueue(size_t capacity) : capacity_(capacity) {}
    void Push(void *item)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        bool owed = false;  // this step was handed the lock by a waker
        while (items_.size() >= capacity_ && !stopped_)
            Wait(lock, notFull_, notFullSide_, owed);
        if (!stopped_) {
            items_.push_back(item);
            Wake(lock, notEmpty_, notEmptySide_);
        }
        EndStep(owed);
    }
    bool Pop(void **item)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        bool owed = false;
        while (items_.empty() && !stopped_)
            Wait(lock, notEmpty_, notEmptySide_, owed);
        bool taken = !items_.empty();
        if (taken) {
            *item = items_.front();
            items_.pop_front();
            if (!stopped_)
                Wake(lock, notFull_, notFullSide_);
        }
        EndStep(owed);
        return taken;
    }
    void Stop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        notFull_.notify_all();
        notEmpty_.notify_all();
        handedBack_.notify_all();
    }

private:
    struct Side
    {
        int waiting = 0;
        int tokens = 0;  // wake-ups given and not yet taken
    };
    void EndStep(bool &owed)
    {
        if (owed) {
            owed = false;
            ++done_;
            handedBack_.notify_all();
        }
    }
    void Wait(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, Side &side, bool &owed)
    {
        EndStep(owed);  // waiting again gives the lock back too
        ++side.waiting;
        cv.wait(lock, [&] { return side.tokens > 0 || stopped_; });
        --side.waiting;
        if (side.tokens > 0) {
            --side.tokens;
            owed = true;
        }
    }
    void Wake(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, Side &side)
    {
        if (side.waiting - side.tokens <= 0)
            return;
        ++side.tokens;
        ZelUint64 ticket = ++handOvers_;
        cv.notify_one();
        handedBack_.wait(lock, [&] { return done_ >= ticket || stopped_; });
    }

    std::mutex mutex_;
    std::condition_variable notEmpty_, notFull_, handedBack_;
    std::deque<void *> items_;
    size_t capacity_;
    bool stopped_ = false;
    Side notEmptySide_, notFullSide_;
    ZelUint64 handOvers_ = 0, done_ = 0;
};

// For reference: the same queue without the hand-over, where a woken
// thread competes for the lock with everybody else.
class StdQueueNoHandOver
{
public:
    explicit StdQueueNoHandOver(size_t capacity) : capacity_(capacity) {}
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

template <class Queue>
void BM_StdQueueOf(benchmark::State &state)
{
    for (auto _ : state) {
        Queue queue(kQueueCapacity);
        std::thread consumer([&] {
            void *item = nullptr;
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

void BM_StdQueue(benchmark::State &state)
{
    BM_StdQueueOf<StdQueue>(state);
}

void BM_StdQueueNoHandOver(benchmark::State &state)
{
    BM_StdQueueOf<StdQueueNoHandOver>(state);
}

ZelInt32 g_benchCategory = -1;

void BM_DisabledLog(benchmark::State &state)
{
    for (auto _ : state)
        ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, g_benchCategory, __FILE__, __LINE__, "BM_DisabledLog", "value %d", 42);
}

// noipa: the compiler may neither inline nor specialise it on its constant
// arguments, so the peer pays a real call as the log does.
__attribute__((noipa)) void EmptyLogCall(ZelLogLevel level, ZelInt32 category, const char *file, ZelInt32 line,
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
BENCHMARK(BM_StdQueueNoHandOver)->UseRealTime()->Unit(benchmark::kMillisecond);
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
        std::string suffix = "/";
        suffix += std::to_string(live);
        std::string label = "pool allocator vs malloc/free, ";
        label += std::to_string(live);
        label += " live:";
        reporter.PrintRatio(("BM_PoolAllocator" + suffix).c_str(), ("BM_Malloc" + suffix).c_str(), label.c_str());
    }
    reporter.PrintRatio("BM_ZelQueue", "BM_StdQueue", "ZelQueue vs mutex+condvar queue, hand-over:");
    reporter.PrintRatio("BM_ZelQueue", "BM_StdQueueNoHandOver", "(reference) vs one without hand-over:");
    reporter.PrintRatio("BM_DisabledLog", "BM_EmptyCall", "disabled ZelLogPrintf vs empty call:");
    benchmark::Shutdown();
    ZelOsUninitialize();
    return 0;
}
