// The SDK's start-up, shutdown and real-time switch.
#include <cstdio>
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

void KqCore::Fini(void (*callback)()) {
  // Nothing the host handed over before this call is lost: each loop runs
  // what it holds before it stops, the event loop first because its
  // commits feed the store loop.
  boost::thread shutdown([callback] {
    // The app monitor's last flush runs on the event loop itself, after
    // every commit queued there, so it never overlaps one.
    WorkLoopHolder::Instance()->Stop(Kq::Pool::kStopDrain, [] { AppMonitorAggregator::Instance()->FlushAll(); });
    if (callback) callback();
  });
  shutdown.detach();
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
