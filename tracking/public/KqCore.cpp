// The SDK's start-up, shutdown and real-time switch.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <boost/thread/thread.hpp>

#include "KqHttp.h"
#include "KqLog.h"
#include "KqLogBuilder.h"
#include "KqPersistentManager.h"
#include "KqSingleton.h"
#include "KqThreadLoops.h"
#include "LogCache.h"
#include "MonitorAggregator.h"
#include "SdkContext.h"
#include "SdkFlags.h"
#include "UploadScheduler.h"

namespace {

using Util::Log::DebugLog;

std::mutex& VersionLock() {
  static std::mutex lock;
  return lock;
}

std::string& VersionText() {
  static std::string version = "1.0.0";
  return version;
}

}  // namespace

namespace KqPC {

std::string SdkVersion() {
  std::lock_guard<std::mutex> guard(VersionLock());
  return VersionText();
}

void SetSdkVersion(const std::string& version) {
  std::lock_guard<std::mutex> guard(VersionLock());
  VersionText() = version;
}

}  // namespace KqPC

void KqCore::Init(const std::string& appKey, const std::string& appVersion, const std::string& channel) {
  DebugLog()->Log(1, "======== kqlog:start init ======\n");
  if (!KqPC::ProcessHttpClient()) {
    auto client = std::make_shared<CKqLibcurlImpl>();
    client->GlobalInit();
    KqPC::SetProcessHttpClient(client);
  }
  if (appKey.empty()) {
    SdkFlags::initialised = false;
    return;
  }
  DebugLog()->Log(1, "======== db init && create table ======\n");
  // Opens the store under the key and, when that fails, reports it (the
  // report declines: the SDK is not yet initialised) and recreates it once.
  KqPersistentManager::InitStore(appKey);
  SdkContext* context = SdkContext::Instance();
  {
    auto guard = context->Lock();
    context->appKey = appKey;
    context->appVersion = appVersion;
    context->appSysVersion = appVersion;
    context->device.appVersion = appVersion;
    context->channel = channel;
    context->sdkVersion = KqPC::SdkVersion();
  }
  // Each upload tick flushes the app monitor's aggregates as a task behind
  // the commits already queued.
  UploadScheduler::SetPostFlushAll([] { AppMonitorAggregator::PostFlushAll(); });
  UploadScheduler::Instance()->Start();
  SdkFlags::initialised = true;
}

namespace {
// How long finiKqPC waits for the requests under way to end; libcurl calls
// back about once a second while a transfer waits.
constexpr std::chrono::milliseconds kRequestEndBound{3000};
// How long the process's exit waits for the loops' last work.
constexpr std::chrono::milliseconds kExitWaitBound{5000};

// The shutdown threads still draining the loops. Never destroyed: the exit
// handler below reads it.
struct ShutdownsUnderWay {
  std::mutex lock;
  std::condition_variable changed;
  int running = 0;
};
ShutdownsUnderWay& Shutdowns() {
  static auto* shutdowns = new ShutdownsUnderWay();
  return *shutdowns;
}
void ShutdownChange(int by) {
  ShutdownsUnderWay& s = Shutdowns();
  std::lock_guard<std::mutex> guard(s.lock);
  s.running += by;
  s.changed.notify_all();
}

// Registered by the first finiKqPC, so it runs before the destructors of
// everything the SDK made up to then: a host that ends its process right
// after finiKqPC gives the loops' drain (bounded) its time, rather than
// pull the SDK's objects from under it.
void WaitForShutdownAtExit() {
  ShutdownsUnderWay& s = Shutdowns();
  std::unique_lock<std::mutex> guard(s.lock);
  s.changed.wait_for(guard, kExitWaitBound, [&] { return s.running == 0; });
}
}  // namespace

void KqCore::Fini(void (*callback)()) {
  // The host may end its process as soon as this returns, and its exit
  // handlers free what libcurl's TLS uses: no upload cycle starts any more,
  // and the requests under way (uploads, error reports, the time request)
  // are ended before the rest of the shutdown goes to its own thread.
  UploadScheduler::Instance()->Stop();
  if (!KqPC::NetWork::EndRequests(kRequestEndBound))
    DebugLog()->Log(1, "fini: requests still under way after %d ms\n", int(kRequestEndBound.count()));
  // Their threads leave the SDK's code too: the exit's static destructors
  // find none of them inside it.
  UploadLoop::Stop();
  Kq::Pool::StopAsyncLoader();
  // Nothing the host handed over before this call is lost: each loop runs
  // what it holds before it stops, the event loop first because its
  // commits feed the store loop.
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(WaitForShutdownAtExit); });
  ShutdownChange(+1);
  try {
    boost::thread shutdown([callback] {
      // The app monitor's last flush runs on the event loop itself, after
      // every commit queued there, so it never overlaps one.
      WorkLoopHolder::Instance()->Stop(Kq::Pool::kStopDrain, [] { AppMonitorAggregator::Instance()->FlushAll(); });
      ShutdownChange(-1);
      if (callback) callback();
    });
    shutdown.detach();
  } catch (...) {
    ShutdownChange(-1);
    throw;
  }
}

void KqCore::TurnOnRealTimeDebug(const KqPC::PropertyMap& configs) {
  const auto key = configs.find("debug_key");
  if (key == configs.end()) {
    std::printf("[Kq] configs is empty\n");
    std::fflush(stdout);
    return;
  }
  if (key->second.empty()) {
    std::printf("[Kq] debug key is empty\n");
    std::fflush(stdout);
    return;
  }
  {
    SdkContext* context = SdkContext::Instance();
    auto guard = context->Lock();
    context->debugKey = key->second;
  }
  LogCache::Instance()->SetThreshold(0);
  LogCache::Instance()->Flush();
  SdkFlags::realTimeDebug = true;
  UploadScheduler::Instance()->SetRealTimeDebug(true);
}

void KqCore::TurnOffRealTimeDebug() {
  LogCache::Instance()->SetThreshold(0);
  SdkFlags::realTimeDebug = false;
  UploadScheduler::Instance()->SetRealTimeDebug(false);
}
