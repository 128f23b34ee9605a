// The exported calls' test processes: settings that keep everything on the
// machine and the timer quiet, the private store of StoreTestSupport.h, and
// the helpers that run the loops dry and read the stored records back.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KqPersistentManager.h"
#include "KqRecord.h"
#include "KqThreadLoops.h"
#include "PageStateStore.h"

namespace {

// Before the settings are first read: nothing leaves the machine, and the
// upload timer does not fire while a case runs.
const bool kQuiet = [] {
  setenv("KQFORPC_UPLOAD_URL", "http://127.0.0.1:9/upload", 1);
  setenv("KQFORPC_REPORT_URL", "http://127.0.0.1:9/report", 1);
  setenv("KQFORPC_TIME_SERVICE_URL", "http://127.0.0.1:9/time", 1);
  setenv("KQFORPC_UPLOAD_FIRST_DELAY_MS", "600000", 1);
  setenv("KQFORPC_UPLOAD_INTERVAL_MS", "600000", 1);
  setenv("KQFORPC_REAL_TIME_INTERVAL_MS", "500000", 1);
  return true;
}();

}  // namespace

#include "StoreTestSupport.h"

namespace {

using Record = std::map<std::string, std::string>;

void RunDry(Kq::Thread::KqThreadLoop* loop) {
  auto done = std::make_shared<std::promise<void>>();
  auto ran = done->get_future();
  if (PostTask(loop, [done] { done->set_value(); }) == 0) ran.wait();
}

// Every task queued so far, and every task those queued, has run.
void Settle() {
  RunDry(PageLoopHolder::Instance()->Page());
  RunDry(WorkLoopHolder::Instance()->Event());
  RunDry(WorkLoopHolder::Instance()->Store());
}

// The stored records, decoded into their 33 named fields and the further
// properties of ARGS, then removed from the store.
std::vector<Record> TakeRecords() {
  Settle();
  std::vector<Record> records;
  // A read gives at most 350 rows; read until the store is empty.
  for (std::vector<LogItem> items; !(items = KqPersistentManager::queryLogsByLimits()).empty();) {
    std::sort(items.begin(), items.end(), [](const LogItem& a, const LogItem& b) { return a.rowId < b.rowId; });
    std::vector<std::string> ids;
    for (LogItem item : items) {
      ids.push_back(std::to_string(item.rowId));
      DecodeLogContent(item);
      Record record;
      size_t at = 0;
      for (int i = 0; i < KqPC::kRecordFieldCount - 1; ++i) {
        const size_t end = item.content.find("||", at);
        if (end == std::string::npos) break;
        record[KqPC::kRecordKeys[i]] = item.content.substr(at, end - at);
        at = end + 2;
      }
      record["ARGS"] = item.content.substr(std::min(at, item.content.size()));
      records.push_back(record);
    }
    if (!KqPersistentManager::deleteLogsByIds(ids)) break;
  }
  return records;
}


}  // namespace
