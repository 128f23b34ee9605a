// Counter commits from the export to the aggregated event: counterCommit on
// the host's thread (argument checks, text copies, the post) and the task on
// the API loop (the day key, the event found or made, the counts), timed
// until the loop has run what it was given. The peer: as many updates of a
// std::map keyed by the two texts under a std::mutex. Goal: the commit at
// most 4x the update. That peer does no clock read, makes no event and
// hands nothing to another thread, so a fair peer that does (below) is
// printed beside it; the goal stays against the first.
//
// The twentieth commit of a kind writes the kind's record (JSON, record
// text, cipher); that is not the commit's own cost, so the first figure
// takes the counter events off the loop after every nineteen commits, from
// a task of the loop itself, and never reaches the twentieth. The second
// figure lets every twentieth commit write its record.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KqForPC.h"
#include "KqThreadLoops.h"
#include "MonitorAggregator.h"
#include "RatioReporter.h"
#include "TrackingBenchSdk.h"
#include "TrackingPlainQueue.h"

namespace {

constexpr int kCommits = 100000;
constexpr int kCommitsBeforeRecord = 19;

int64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The serving thread's processor time a commit, beside the wall time: on
// two cores the wall time is that thread's, on one core it adds the
// poster's and the switches between them.
void SetServingCpu(benchmark::State& state, int64_t before, int64_t after) {
  state.counters["serving_cpu_ns"] = static_cast<double>(after - before) / kCommits;
}

// The loop thread's processor time, read on that thread once it has run
// what came before.
int64_t LoopCpuNs(Kq::Thread::KqThreadLoop* loop) {
  std::promise<int64_t> read;
  std::future<int64_t> value = read.get_future();
  if (PostTask(loop, [&read] { read.set_value(ThreadCpuNs()); }) != 0) return 0;
  return value.get();
}

void RunCommits(benchmark::State& state, bool withRecords) {
  Kq::Thread::KqThreadLoop* loop = WorkLoopHolder::Instance()->Api();
  RunDry(loop);
  AppMonitorAggregator::Instance()->TakeEvents(65502);
  const int64_t before = LoopCpuNs(loop);
  int done = 0;
  for (auto _ : state) {
    counterCommit("net", "reconnect", 1.0);
    ++done;
    if (!withRecords && done % kCommitsBeforeRecord == 0)
      PostTask(loop, [] { AppMonitorAggregator::Instance()->TakeEvents(65502); });
    // The last iteration waits inside the timed part for the loop.
    if (done == kCommits) RunDry(loop);
  }
  SetServingCpu(state, before, LoopCpuNs(loop));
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

// The fair peer: the same work done plainly. The poster copies the three
// texts and the value into a std::function and pushes it onto a std::mutex +
// std::condition_variable queue served by one thread; there each commit
// reads the wall clock, finds the day's entry of a std::map under a
// std::mutex (the day's text made once a second, as the commit's key is)
// and appends an event holding the texts, its count, value and second. The
// same nineteen-commit take runs on the serving thread, and the timed part
// ends when that thread has run what it was given.
class FairMonitor {
 public:
  void Post(std::function<void()> task) { queue_.Post(std::move(task)); }
  void Commit(std::string module, std::string point, std::string arg, double value) {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const int64_t second = ms / 1000;
    if (second != daySecond_) {
      const std::time_t seconds = static_cast<std::time_t>(second);
      std::tm local{};
      localtime_r(&seconds, &local);
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
      day_ = text;
      daySecond_ = second;
    }
    std::lock_guard<std::mutex> guard(storeLock_);
    std::vector<Event>& events = store_[day_];
    if (events.empty()) events.reserve(kCommitsBeforeRecord + 1);
    events.push_back({std::move(module), std::move(point), std::move(arg), 1, value, second, second});
  }
  void Take() {
    std::lock_guard<std::mutex> guard(storeLock_);
    store_.clear();
  }

 private:
  struct Event {
    std::string page;
    std::string monitorPoint;
    std::string arg;
    int32_t count;
    double value;
    int64_t begin;
    int64_t end;
  };
  std::mutex storeLock_;
  std::map<std::string, std::vector<Event>> store_;
  int64_t daySecond_ = -1;
  std::string day_;
  // Last: its thread is joined before the store goes.
  PlainQueue queue_;
};

// The serving thread's processor time, as LoopCpuNs reads the loop's.
int64_t ServingCpuNs(FairMonitor& monitor) {
  std::promise<int64_t> read;
  std::future<int64_t> value = read.get_future();
  monitor.Post([&read] { read.set_value(ThreadCpuNs()); });
  return value.get();
}

void BM_FairQueuedCommit(benchmark::State& state) {
  FairMonitor monitor;
  const char* module = "net";
  const char* point = "reconnect";
  const int64_t before = ServingCpuNs(monitor);
  int done = 0;
  for (auto _ : state) {
    monitor.Post([&monitor, module = std::string(module), point = std::string(point), arg = std::string()]() mutable {
      monitor.Commit(std::move(module), std::move(point), std::move(arg), 1.0);
    });
    ++done;
    if (done % kCommitsBeforeRecord == 0) monitor.Post([&monitor] { monitor.Take(); });
    if (done == kCommits) {
      std::promise<void> ran;
      monitor.Post([&ran] { ran.set_value(); });
      ran.get_future().wait();
    }
  }
  SetServingCpu(state, before, ServingCpuNs(monitor));
}

BENCHMARK(BM_CounterCommit)->Iterations(kCommits)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_CounterCommitWithRecords)->Iterations(kCommits)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_MutexMapUpdate)->Iterations(kCommits)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_FairQueuedCommit)->Iterations(kCommits)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  StartSdk("kqmonitorbench");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_CounterCommit", "BM_MutexMapUpdate", "counterCommit to the aggregate vs mutex+map update (goal <= 4)");
  reporter.PrintRatio("BM_CounterCommitWithRecords", "BM_MutexMapUpdate",
                      "counterCommit with its records vs mutex+map update (no goal)");
  reporter.PrintRatio("BM_CounterCommit", "BM_FairQueuedCommit",
                      "counterCommit to the aggregate vs the same work through a mutex+condition queue (fair peer, no goal)");
  benchmark::Shutdown();
  return 0;
}
