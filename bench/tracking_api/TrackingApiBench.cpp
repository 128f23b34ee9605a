// One customEvent call on the host's thread (argument checks, three text
// copies, the task, one post onto the event loop) against a push of a task
// onto a std::mutex + std::condition_variable queue served by one thread.
// Goal: the call at most 3x the push.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "KqForPC.h"
#include "KqThreadLoops.h"
#include "RatioReporter.h"
#include "TrackingBenchSdk.h"
#include "TrackingPlainQueue.h"

namespace {

// Fixed counts: the event loop builds each record after the call returns,
// so the backlog must stay bounded; it is run dry after the timed part.
constexpr int kCalls = 100000;

void BM_CustomEvent(benchmark::State& state) {
  for (auto _ : state) customEvent("Chat", "emoji", "k*F*v");
  RunDry(WorkLoopHolder::Instance()->Event());
}

void BM_MutexQueuePush(benchmark::State& state) {
  PlainQueue queue;
  int served = 0;
  for (auto _ : state) queue.Post([&served] { ++served; });
}

BENCHMARK(BM_CustomEvent)->Iterations(kCalls)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_MutexQueuePush)->Iterations(kCalls)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  StartSdk("kqapibench");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_CustomEvent", "BM_MutexQueuePush", "customEvent call vs mutex+condition push (goal <= 3)");
  // The same on the calling thread's CPU time: the event loop builds the
  // records meanwhile, and on a loaded machine wall time counts its turns.
  reporter.PrintCpuRatio("BM_CustomEvent", "BM_MutexQueuePush", "the same, calling thread's CPU time (no goal)");
  benchmark::Shutdown();
  return 0;
}
