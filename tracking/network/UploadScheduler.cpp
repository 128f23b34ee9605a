#include "UploadScheduler.h"

#include <boost/asio/error.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <mutex>
#include <stdexcept>

#include <sys/stat.h>
#include <zlib.h>

#include "KqCrvexUploader.h"
#include "KqHttpsUploader.h"
#include "KqLog.h"
#include "KqPersistentManager.h"
#include "KqSingleton.h"
#include "SdkContext.h"
#include "SdkFlags.h"
#include "SdkSettings.h"
#include "SelfMonitor.h"
#include "win/InstanceLock.h"
#include "win/Module.h"

namespace {

using Util::Log::DebugLog;

// "【" and "】" in the GBK code page.
#define KQ_OPEN "\xA1\xBE"
#define KQ_CLOSE "\xA1\xBF"

// Never destroyed: the scheduler's thread may still fire while the
// process ends.
std::mutex& HookLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::function<void()>& FlushHook() {
  static auto* hook = new std::function<void()>();
  return *hook;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0;
}

}  // namespace

// The transport's library beside the SDK's own, and the zlib the SDK loaded
// (the transport depends on both).
bool UploadScheduler::TransportLibrariesPresent() {
  const std::string folder = win::FolderOf(win::ModulePath(reinterpret_cast<const void*>(&FileExists)));
  if (folder.empty() || !FileExists(folder + win::SharedLibraryFileName("Corvex"))) return false;
  return FileExists(win::ModulePath(reinterpret_cast<const void*>(&zlibVersion)));
}

namespace {
// The upload loop, made on first use and never destroyed; with make false
// it is only looked up.
Kq::Thread::KqThreadLoop* TheUploadLoop(bool make) {
  static std::mutex* lock = new std::mutex();
  static Kq::Thread::KqThreadLoop* loop = nullptr;
  std::lock_guard<std::mutex> guard(*lock);
  if (!loop && make) {
    loop = new Kq::Thread::KqThreadLoop();
    loop->Start();
  }
  return loop;
}
}  // namespace

Kq::Thread::KqThreadLoop* UploadLoop::Instance() { return TheUploadLoop(true); }

void UploadLoop::Stop() {
  Kq::Thread::KqThreadLoop* loop = TheUploadLoop(false);
  if (loop && loop->pool) loop->pool->Stop(Kq::Pool::kStopWaitBriefly);
}

UploadScheduler* UploadScheduler::Instance() {
  static std::mutex lock;
  static UploadScheduler* instance = nullptr;
  std::lock_guard<std::mutex> guard(lock);
  if (!instance) instance = new UploadScheduler();
  return instance;
}

UploadScheduler::UploadScheduler()
    : intervalMs(KqPC::SdkSettings::Get().uploadIntervalMs), readBatch_(&KqPersistentManager::queryLogsByLimits) {}

void UploadScheduler::SetPostFlushAll(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(HookLock());
  FlushHook() = std::move(hook);
}

void UploadScheduler::SetBatchReader(std::function<std::vector<LogItem>()> reader) {
  std::lock_guard<std::mutex> guard(readerLock_);
  readBatch_ = reader ? std::move(reader) : std::function<std::vector<LogItem>()>(&KqPersistentManager::queryLogsByLimits);
}

void UploadScheduler::Start() {
  if (startPosted_.exchange(true)) return;
  if (PostTask(UploadLoop::Instance(), [this] { StartTimer(); }) != 0) startPosted_ = false;
}

void UploadScheduler::Stop() { service_.stop(); }

// The wait already pending keeps its expiry; the interval is read at the
// next re-arm. (Stopping and restarting the io_service while its thread is
// in run() is not something asio allows, and is not needed for that.)
void UploadScheduler::SetRealTimeDebug(bool on) {
  if (realTimeDebug.exchange(on ? 1 : 0) == (on ? 1 : 0)) return;
  const KqPC::SdkSettings& settings = KqPC::SdkSettings::Get();
  intervalMs = on ? settings.realTimeIntervalMs : settings.uploadIntervalMs;
  Start();
}

void UploadScheduler::Arm(long milliseconds) {
  timer_->expires_from_now(boost::posix_time::milliseconds(milliseconds));
  timer_->async_wait([this](const boost::system::error_code& error) { HandleWait(error); });
}

void UploadScheduler::StartTimer() {
  if (!timer_) {
    timer_ = std::make_unique<boost::asio::deadline_timer>(service_);
    // The first cycle comes after the first delay whatever the interval.
    Arm(KqPC::SdkSettings::Get().uploadFirstDelayMs);
  }
  service_.run();
}

void UploadScheduler::HandleWait(const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted) return;
  OnTimer();
  RunPostFlushAll();
}

void UploadScheduler::RunPostFlushAll() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> guard(HookLock());
    hook = FlushHook();
  }
  if (hook) hook();
}

void UploadScheduler::OnTimer() {
  // Re-armed before the cycle: cycles start an interval apart, and a long
  // one delays the next only until it ends.
  Arm(intervalMs.load());
  std::string key;
  {
    auto guard = SdkContext::Instance()->Lock();
    key = SdkContext::Instance()->appKey;
  }
  if (SdkFlags::crossProcess.load() && !key.empty() && !KqPersistentManager::CurrentPath().empty() &&
      !processLockHeld.load()) {
    DebugLog()->Log(1, "CallProcessLock-" KQ_OPEN "begin" KQ_CLOSE ": [Local\\%s]\n", key.c_str());
    if (AcquireProcessLock("Local\\" + key) != 0) {
      DebugLog()->Log(1, "CallProcessLock-" KQ_OPEN "failed" KQ_CLOSE ": [Local\\%s]\n", key.c_str());
      return;
    }
    DebugLog()->Log(1, "CallProcessLock-" KQ_OPEN "success" KQ_CLOSE ": [Local\\%s]\n", key.c_str());
    StartUpload();
    processLockHeld = true;
    return;
  }
  StartUpload();
}

int UploadScheduler::AcquireProcessLock(const std::string& name) {
  if (name.empty()) return -1;
  std::optional<win::NamedMutex> mutex = win::NamedMutex::Open(name);
  if (!mutex) {
    DebugLog()->Log(1, "ProcessLock-" KQ_OPEN "CreateMutex NULL" KQ_CLOSE "\n");
    const bool badName = name.find('/') != std::string::npos;
    DebugLog()->Log(1, "ProcessLock-" KQ_OPEN "GetLastError %d" KQ_CLOSE "\n",
                    int(badName ? win::kErrorInvalidName : win::kErrorPathNotFound));
    return -1;
  }
  if (!mutex->Lock(std::chrono::milliseconds(0))) {
    DebugLog()->Log(1, "ProcessLock-" KQ_OPEN "check open,exist" KQ_CLOSE "\n");
    return 1;
  }
  DebugLog()->Log(1, "ProcessLock-" KQ_OPEN "not exist" KQ_CLOSE "\n");
  // Held for the life of the process.
  processMutex_ = std::move(mutex);
  return 0;
}

UploadGroups UploadScheduler::UploadBatch(std::vector<LogItem> items) { return GroupUploadRecords(std::move(items)); }

void UploadScheduler::StartUpload() {
  // Whatever a cycle throws, in the store read and the grouping as much as
  // in the uploader, is reported and the timer keeps running: an exception
  // leaving the event loop would end uploading for the life of the process.
  try {
    DebugLog()->Log(1, "======== start upload ======\n");
    std::vector<LogItem> items;
    {
      // Held through the read, so that a reader replaced is no longer running.
      std::lock_guard<std::mutex> guard(readerLock_);
      items = readBatch_();
    }
    DebugLog()->Log(1, "upload count: %d\n", int(items.size()));
    if (items.empty()) return;
    UploadGroups groups = UploadBatch(items);
    // forceHttps is set at creation and cleared by nothing but tests, so the
    // product always takes HTTPS.
    if (forceHttps.load() == 0 && TransportLibrariesPresent())
      KqCrvexUploader::Instance()->Upload(items, groups);
    else
      KqHttpsUploader::Instance()->Upload(items, groups);
  } catch (const std::exception& error) {
    OnUploadException(error);
  } catch (...) {
    OnUploadException(std::runtime_error("unknown exception"));
  }
}

void UploadScheduler::OnUploadException(const std::exception& error) {
  DebugLog()->Log(1, "upload exception: %s", error.what());
  try {
    SelfMonitor::Commit({{"exception", error.what()}}, "UploadException");
  } catch (...) {
    // Reporting must not end the loop either.
  }
}
