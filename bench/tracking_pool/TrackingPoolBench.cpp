// Posting a task to a KqThreadLoop and waiting until its thread has run it,
// against the same hand-off through a std::mutex + std::condition_variable
// queue served by one thread; and a debug-log call whose level is masked
// against a call to an empty function. Goal: the loop at most 2x the plain
// queue (its wake-up is the cost).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "KqLog.h"
#include "KqPool.h"
#include "RatioReporter.h"
#include "TrackingPlainQueue.h"

namespace {

// The caller waits for each task on a condition variable in both cases, so
// both measure one post, one wake-up of the worker and one wake-up back.
struct Done {
  std::mutex lock;
  std::condition_variable changed;
  bool ran = false;

  void Set() {
    std::lock_guard<std::mutex> guard(lock);
    ran = true;
    changed.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return ran; });
    ran = false;
  }
};

void BM_KqThreadLoopPost(benchmark::State& state) {
  Kq::Thread::KqThreadLoop wrapper;
  wrapper.Start();
  Done done;
  for (auto _ : state) {
    PostTask(&wrapper, [&] { done.Set(); });
    done.Wait();
  }
}

void BM_MutexQueuePost(benchmark::State& state) {
  PlainQueue queue;
  Done done;
  for (auto _ : state) {
    queue.Post([&] { done.Set(); });
    done.Wait();
  }
}

void BM_MaskedLog(benchmark::State& state) {
  Util::Log::Log_Manager log;  // the masks initKqPC leaves: everything dropped
  for (auto _ : state) benchmark::DoNotOptimize(log.Log(1, "upload %s %d\n", "done", 3));
}

__attribute__((noinline)) int EmptyCall(int level, const char* format, ...) {
  benchmark::DoNotOptimize(format);
  return level;
}

void BM_EmptyCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(EmptyCall(1, "upload %s %d\n", "done", 3));
}

BENCHMARK(BM_KqThreadLoopPost)->UseRealTime();
BENCHMARK(BM_MutexQueuePost)->UseRealTime();
BENCHMARK(BM_MaskedLog);
BENCHMARK(BM_EmptyCall);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_KqThreadLoopPost", "BM_MutexQueuePost",
                      "thread loop post vs mutex+condition queue:");
  reporter.PrintRatio("BM_MaskedLog", "BM_EmptyCall", "masked log call vs empty call:");
  benchmark::Shutdown();
  return 0;
}
