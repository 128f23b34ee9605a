// Counter commits from the export to the aggregated event: counterCommit on
// the host's thread (argument checks, text copies, the post), the task on
// the API loop (the day key, the event found or made, the counts; every
// twentieth commit writes the kind's record), all timed until the loop has
// run dry. The peer: as many updates of a std::map keyed by the two texts
// under a std::mutex. Goal: the commit at most 4x the update.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "KqForPC.h"
#include "KqThreadLoops.h"
#include "RatioReporter.h"
#include "TrackingBenchSdk.h"

namespace {

constexpr int kCommits = 100000;

void BM_CounterCommit(benchmark::State& state) {
  for (auto _ : state) counterCommit("net", "reconnect", 1.0);
  RunDry(WorkLoopHolder::Instance()->Api());
}

void BM_MutexMapUpdate(benchmark::State& state) {
  std::mutex lock;
  std::map<std::pair<std::string, std::string>, double> sums;
  const char* module = "net";
  const char* point = "reconnect";
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(lock);
    sums[{module, point}] += 1.0;
  }
  benchmark::DoNotOptimize(sums);
}

BENCHMARK(BM_CounterCommit)->Iterations(kCommits)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_MutexMapUpdate)->Iterations(kCommits)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  StartSdk("kqmonitorbench");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_CounterCommit", "BM_MutexMapUpdate", "counterCommit to the aggregate vs mutex+map update:");
  benchmark::Shutdown();
  return 0;
}
