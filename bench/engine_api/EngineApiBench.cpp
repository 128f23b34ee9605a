// Events of the share-frame record's size, pushed from a host thread to a
// consumer thread that hands each to an empty handler and frees its copy:
// through SarvoClientSendEvent and the logic's queue of 20, and through a
// boost::lockfree::queue of capacity 20 with the same copy per event. Each
// runs five times and the ratios compare the medians, so that one run
// disturbed by other load on the machine does not decide them.
//
// Each iteration pushes a batch smaller than the capacity and waits until
// the consumer has handled it, so neither path ever meets a full queue (the
// engine's push would then wait 10 ms between its tries).
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <boost/lockfree/queue.hpp>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "AppEndpointIdentifier.h"
#include "AppLogic.h"
#include "RatioReporter.h"
#include "SarvoClient.h"

namespace {

constexpr ZelUint32 kSendFrame = 602;
// Code, width and height, then the pointer to the pixels.
constexpr size_t kFrameRecordSize = 3 * sizeof(ZelUint32) + 4 + sizeof(void *);
constexpr int kBatch = 16;

std::atomic<ZelUint64> g_handled{0};

// Counts only the pushed events: the engine's own events (device lists,
// timers) reach the hook too, and counting them would let the host run
// ahead into a full queue and its 10 ms retries.
void EmptyHandler(AppLogic *, const AppLogicEvent *event, void *) {
  if (event->source == EVENT_SOURCE_GUI && event->id == kSendFrame)
    g_handled.fetch_add(1, std::memory_order_release);
}

void WaitHandled(ZelUint64 target) {
  while (g_handled.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

void BM_EngineSendEvent(benchmark::State &state) {
  char pattern[] = "/tmp/engine-api-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string folder = pattern;
  setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  const ZelUint8 companion[16] = {};
  AppEndpointIdentifierSetForTest("0123456789ABCDEF0123456789ABCDEF", companion);
  const std::string logs = folder + "/";
  SarvoClientLogParams log = {};
  log.folder = logs.c_str();
  log.levelsAndCategories = "fatal error";
  AppLogicSetHandlerHookForTest(EmptyHandler, nullptr);
  if (!SarvoClientStart(nullptr, nullptr, &log, nullptr, nullptr, nullptr, nullptr, ZEL_FALSE)) {
    state.SkipWithError("engine did not start");
    return;
  }
  unsigned char record[kFrameRecordSize];
  memset(record, 0x5A, sizeof(record));
  g_handled.store(0);
  ZelUint64 sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      if (!SarvoClientSendEvent(kSendFrame, record, sizeof(record))) state.SkipWithError("event refused");
    }
    sent += kBatch;
    WaitHandled(sent);
  }
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  SarvoClientStop();
  SarvoClientUninitialize();
  AppLogicSetHandlerHookForTest(nullptr, nullptr);
  std::filesystem::remove_all(folder);
}

struct PeerEvent {
  ZelUint32 id;
  void *data;
  ZelUint32 size;
};

void BM_LockFreeQueue(benchmark::State &state) {
  boost::lockfree::queue<PeerEvent *, boost::lockfree::capacity<20>> queue;
  std::atomic<bool> running{true};
  g_handled.store(0);
  std::thread consumer([&] {
    PeerEvent *event = nullptr;
    while (running.load(std::memory_order_relaxed)) {
      if (!queue.pop(event)) {
        std::this_thread::yield();
        continue;
      }
      benchmark::DoNotOptimize(event->data);
      free(event->data);
      delete event;
      g_handled.fetch_add(1, std::memory_order_release);
    }
  });
  unsigned char record[kFrameRecordSize];
  memset(record, 0x5A, sizeof(record));
  ZelUint64 sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      PeerEvent *event = new PeerEvent{kSendFrame, malloc(sizeof(record)), sizeof(record)};
      memcpy(event->data, record, sizeof(record));
      while (!queue.push(event)) std::this_thread::yield();
    }
    sent += kBatch;
    WaitHandled(sent);
  }
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  running.store(false);
  consumer.join();
}

// A fairer peer for a queue whose consumer sleeps while it is empty: a
// bounded queue of 20 under one mutex, with a condition each side waits on.
void BM_BlockingQueue(benchmark::State &state) {
  std::mutex lock;
  std::condition_variable notEmpty, notFull;
  std::deque<PeerEvent *> queue;
  bool running = true;
  g_handled.store(0);
  std::thread consumer([&] {
    for (;;) {
      PeerEvent *event = nullptr;
      {
        std::unique_lock<std::mutex> hold(lock);
        notEmpty.wait(hold, [&] { return !queue.empty() || !running; });
        if (queue.empty()) return;
        event = queue.front();
        queue.pop_front();
      }
      notFull.notify_one();
      benchmark::DoNotOptimize(event->data);
      free(event->data);
      delete event;
      g_handled.fetch_add(1, std::memory_order_release);
    }
  });
  unsigned char record[kFrameRecordSize];
  memset(record, 0x5A, sizeof(record));
  ZelUint64 sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      PeerEvent *event = new PeerEvent{kSendFrame, malloc(sizeof(record)), sizeof(record)};
      memcpy(event->data, record, sizeof(record));
      {
        std::unique_lock<std::mutex> hold(lock);
        notFull.wait(hold, [&] { return queue.size() < 20; });
        queue.push_back(event);
      }
      notEmpty.notify_one();
    }
    sent += kBatch;
    WaitHandled(sent);
  }
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  {
    std::lock_guard<std::mutex> hold(lock);
    running = false;
  }
  notEmpty.notify_one();
  consumer.join();
}

BENCHMARK(BM_EngineSendEvent)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_LockFreeQueue)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BlockingQueue)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_EngineSendEvent", "BM_LockFreeQueue",
                      "engine event path vs lock-free queue (goal <= 2)");
  reporter.PrintRatio("BM_EngineSendEvent", "BM_BlockingQueue",
                      "engine event path vs mutex and condition queue (no goal)");
  benchmark::Shutdown();
  return 0;
}
