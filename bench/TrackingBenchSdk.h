// The tracking SDK started for a benchmark: a private configuration folder,
// every network address unreachable and every timer far off, and the store
// loop stopped, so records are built but not stored (the store's writes are
// not the cost measured). RunDry returns once a loop has run what it holds.
#ifndef QUORVEL_TRACKING_BENCH_SDK_H
#define QUORVEL_TRACKING_BENCH_SDK_H

#include <stdlib.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "KqForPC.h"
#include "KqThreadLoops.h"

inline void RunDry(Kq::Thread::KqThreadLoop* loop) {
  auto done = std::make_shared<std::promise<void>>();
  auto ran = done->get_future();
  if (PostTask(loop, [done] { done->set_value(); }) == 0) ran.wait();
}

inline void StartSdk(const char* folderStem) {
  std::string folder = (std::filesystem::temp_directory_path() / (std::string(folderStem) + ".XXXXXX")).string();
  if (!mkdtemp(folder.data())) return;
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  setenv("KQFORPC_UPLOAD_URL", "http://127.0.0.1:9/upload", 1);
  setenv("KQFORPC_REPORT_URL", "http://127.0.0.1:9/pclog", 1);
  setenv("KQFORPC_TIME_SERVICE_URL", "http://127.0.0.1:9/time", 1);
  setenv("KQFORPC_UPLOAD_FIRST_DELAY_MS", "600000", 1);
  setenv("KQFORPC_TIME_SYNC_WAIT_MS", "600000", 1);
  initKqPC("bench", nullptr, "1.0", "");
  Kq::Thread::KqThreadLoop* store = WorkLoopHolder::Instance()->Store();
  store->started = false;
  store->pool->Stop(Kq::Pool::kStopWait);
}

#endif
