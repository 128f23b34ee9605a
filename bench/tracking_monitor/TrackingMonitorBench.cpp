// Counter commits from the export to the aggregated event: counterCommit on
// the host's thread (argument checks, text copies, the post) and the task on
// the API loop (the day key, the event found or made, the counts), timed
// until the loop has run what it was given. The peer: as many updates of a
// std::map keyed by the two texts under a std::mutex. Goal: the commit at
// most 4x the update.
//
// The twentieth commit of a kind writes the kind's record (JSON, record
// text, cipher); that is not the commit's own cost, so the first figure
// takes the counter events off the loop after every nineteen commits, from
// a task of the loop itself, and never reaches the twentieth. The second
// figure lets every twentieth commit write its record.
#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "KqForPC.h"
#include "KqThreadLoops.h"
#include "MonitorAggregator.h"
#include "RatioReporter.h"
#include "TrackingBenchSdk.h"

namespace {

constexpr int kCommits = 100000;
constexpr int kCommitsBeforeRecord = 19;

void RunCommits(benchmark::State& state, bool withRecords) {
  Kq::Thread::KqThreadLoop* loop = WorkLoopHolder::Instance()->Api();
  RunDry(loop);
  AppMonitorAggregator::Instance()->TakeEvents(65502);
  int done = 0;
  for (auto _ : state) {
    counterCommit("net", "reconnect", 1.0);
    ++done;
    if (!withRecords && done % kCommitsBeforeRecord == 0)
      PostTask(loop, [] { AppMonitorAggregator::Instance()->TakeEvents(65502); });
    // The last iteration waits inside the timed part for the loop.
    if (done == kCommits) RunDry(loop);
  }
}

void BM_CounterCommit(benchmark::State& state) { RunCommits(state, false); }
void BM_CounterCommitWithRecords(benchmark::State& state) { RunCommits(state, true); }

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
BENCHMARK(BM_CounterCommitWithRecords)->Iterations(kCommits)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_MutexMapUpdate)->Iterations(kCommits)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  StartSdk("kqmonitorbench");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_CounterCommit", "BM_MutexMapUpdate", "counterCommit to the aggregate vs mutex+map update (goal <= 4)");
  reporter.PrintRatio("BM_CounterCommitWithRecords", "BM_MutexMapUpdate",
                      "counterCommit with its records vs mutex+map update (no goal)");
  benchmark::Shutdown();
  return 0;
}
