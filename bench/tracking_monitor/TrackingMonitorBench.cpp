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

namespace {

constexpr int kCommits = 100000;

void RunDry(Kq::Thread::KqThreadLoop* loop) {
  auto done = std::make_shared<std::promise<void>>();
  auto ran = done->get_future();
  if (PostTask(loop, [done] { done->set_value(); }) == 0) ran.wait();
}

void StartSdk() {
  std::string folder = (std::filesystem::temp_directory_path() / "kqmonitorbench.XXXXXX").string();
  if (!mkdtemp(folder.data())) return;
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  setenv("KQFORPC_UPLOAD_URL", "http://127.0.0.1:9/upload", 1);
  setenv("KQFORPC_REPORT_URL", "http://127.0.0.1:9/pclog", 1);
  setenv("KQFORPC_TIME_SERVICE_URL", "http://127.0.0.1:9/time", 1);
  setenv("KQFORPC_UPLOAD_FIRST_DELAY_MS", "600000", 1);
  setenv("KQFORPC_TIME_SYNC_WAIT_MS", "600000", 1);
  initKqPC("bench", nullptr, "1.0", "");
  // The flushed records are built but not stored: the store's writes are
  // not the commit's cost.
  Kq::Thread::KqThreadLoop* store = WorkLoopHolder::Instance()->Store();
  store->started = false;
  store->pool->Stop(Kq::Pool::kStopWait);
}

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
  StartSdk();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_CounterCommit", "BM_MutexMapUpdate", "counterCommit to the aggregate vs mutex+map update:");
  benchmark::Shutdown();
  return 0;
}
