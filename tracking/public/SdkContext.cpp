#include "SdkContext.h"

#include <atomic>

#include <dlfcn.h>
#include <unistd.h>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <json/json.h>
#include <memory>
#include <sstream>

#include "KqHttp.h"
#include "KqLog.h"
#include "KqPersistentManager.h"
#include "KqSingleton.h"
#include "SdkSettings.h"
#include "SdkSystem.h"
#include "win/Module.h"
#include "win/Window.h"

namespace KqPC {

namespace {
// Never destroyed: a worker thread may still hold or take the client while
// the process ends.
std::mutex& ClientLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::shared_ptr<NetWork::NetApplication>& ProcessClient() {
  static auto* client = new std::shared_ptr<NetWork::NetApplication>();
  return *client;
}
}  // namespace

std::shared_ptr<NetWork::NetApplication> ProcessHttpClient() {
  std::lock_guard<std::mutex> guard(ClientLock());
  return ProcessClient();
}

void SetProcessHttpClient(std::shared_ptr<NetWork::NetApplication> client) {
  std::lock_guard<std::mutex> guard(ClientLock());
  ProcessClient() = std::move(client);
}

std::string TimeServiceUrl() { return SdkSettings::Get().timeServiceUrl; }
long TimeSyncWaitMs() { return SdkSettings::Get().timeSyncWaitMs; }

namespace {
std::atomic<ClockHook> wallHook{nullptr};
std::atomic<ClockHook> monotonicHook{nullptr};
}  // namespace

void SetClockHooks(ClockHook wall, ClockHook monotonic) {
  wallHook = wall;
  monotonicHook = monotonic;
}

int64_t MonotonicMs() {
  if (ClockHook hook = monotonicHook.load()) return hook();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t LocalTimeMs() {
  if (ClockHook hook = wallHook.load()) return hook();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace KqPC

namespace {

using Util::Log::DebugLog;

std::mutex instanceLock;
SdkContext* instance = nullptr;

// KqDID is looked for beside KqForPC only: a library search could pick up a
// file of that name planted anywhere on the search path.
std::string KqDidLibraryPath() {
  const std::string folder = win::FolderOf(win::ModulePath(reinterpret_cast<const void*>(&KqDidLibraryPath)));
  return folder.empty() ? std::string() : folder + "libKqDID.so";
}

}  // namespace

std::string SdkContext::DeviceIdentifier(const std::string& libraryPath, const std::string& mac) {
  std::string identifier;
  if (!libraryPath.empty() && libraryPath.front() == '/') {
    // Stays loaded for the life of the process, as the identifier's owner
    // may keep state in it.
    if (void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      using GetKqDid = const char* (*)();
      if (auto get = reinterpret_cast<GetKqDid>(dlsym(library, "getKqDID"))) {
        if (const char* text = get()) identifier = text;
      }
    }
  }
  if (identifier.empty()) identifier = Md5Hex(mac);
  return identifier;
}

SdkContext::SdkContext() {
  const std::string mac = Util::GetMacAddress();
  device.deviceId = DeviceIdentifier(KqDidLibraryPath(), mac);
  const std::string osInfo = Util::QueryOsInfo();
  const std::string bitness = Util::IsWow64();
  device.os = "win";
  device.access = Util::Reg::RegEdit::ReadCpuName();
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  device.accessSubtype = std::to_string(processors > 0 ? processors : 1);
  device.imei = mac;
  device.imsi = Util::GetMacAddress();
  device.deviceModel = "-";
  device.resolution =
      std::to_string(win::GetSystemMetrics(win::SM_CXSCREEN)) + "x" + std::to_string(win::GetSystemMetrics(win::SM_CYSCREEN));
  device.language = "-";
  device.osVersion = osInfo + "_" + bitness;
  longNick = KqPersistentManager::getUserDefault("longNick");
  longUserID = KqPersistentManager::getUserDefault("longUserID");
  recordSequence = recordSequence2202 = 0;
  startSessionTimestamp = KqPC::LocalTimeMs();
  serverTimeOffsetMs = 0;
}

SdkContext* SdkContext::Instance() {
  std::lock_guard<std::mutex> guard(instanceLock);
  if (!instance) {
    instance = new SdkContext();
    auto loop = TimeSyncLoop();
    if (loop && loop->Started()) {
      const long waitMs = KqPC::TimeSyncWaitMs();
      const std::string url = KqPC::TimeServiceUrl();
      SdkContext* context = instance;
      PostTask(loop->Pool()->NextLoop(0), [context, waitMs, url] { context->RunTimeSync(waitMs, url); });
    }
  }
  return instance;
}

std::shared_ptr<Kq::Thread::KqThreadLoop> SdkContext::TimeSyncLoop() {
  // Never destroyed: its thread may still be waiting when the process
  // ends, and a destructor would join it.
  static std::mutex lock;
  static auto* loop = new std::shared_ptr<Kq::Thread::KqThreadLoop>();
  std::lock_guard<std::mutex> guard(lock);
  if (!*loop) {
    auto made = std::make_shared<Kq::Thread::KqThreadLoop>();
    made->Start();
    *loop = made;
  }
  return *loop;
}

void SdkContext::SetLongNick(const std::string& nick) {
  if (nick.empty()) return;
  {
    auto guard = Lock();
    longNick = nick;
  }
  KqPersistentManager::setUserDefault("longNick", nick);
}

void SdkContext::SetLongUserID(const std::string& id) {
  if (id.empty()) return;
  {
    auto guard = Lock();
    longUserID = id;
  }
  KqPersistentManager::setUserDefault("longUserID", id);
}

std::string SdkContext::NextSequence(const std::string& eventId) {
  auto guard = Lock();
  char prefix[8] = "00";
  if (startSessionTimestamp > 0) std::snprintf(prefix, sizeof(prefix), "%02d", int(startSessionTimestamp % 100));
  int32_t& counter = eventId == "2202" ? recordSequence2202 : recordSequence;
  const int32_t taken = counter++;
  char text[32];
  std::snprintf(text, sizeof(text), "%s%06d", prefix, taken);
  return text;
}

KqPC::PropertyMap SdkContext::DeviceProperties() {
  auto guard = Lock();
  KqPC::PropertyMap map;
  VisitDeviceProperties([&map](const char* key, const std::string& value) {
    if (!value.empty()) map[key] = value;
  });
  return map;
}

int64_t SdkContext::ServerTimeOffsetMs() {
  auto guard = Lock();
  return serverTimeOffsetMs;
}

bool ReadTimeAnswer(const std::string& body, int64_t* serverMs) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  std::string t;
  // The reader throws as well as failing: past its nesting limit, for one.
  try {
    if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) return false;
    const std::string api = root["api"].asString();
    (void)api;
    t = root["data"]["t"].asString();
  } catch (const std::exception&) {
    DebugLog()->Log(1, "json read error");
    return false;
  }
  if (t.empty()) return false;
  // Decimal with leading blanks and a sign, up to the first other character.
  const long long value = std::strtoll(t.c_str(), nullptr, 10);
  if (value <= 0) return false;
  *serverMs = value;
  return true;
}

bool SdkContext::ApplyTimeAnswer(const std::string& body, int64_t localNowMs) {
  int64_t serverMs = 0;
  if (!ReadTimeAnswer(body, &serverMs)) return false;
  auto guard = Lock();
  serverTimeOffsetMs = serverMs - localNowMs;
  return true;
}

void SdkContext::SyncServerTime(const std::string& url) {
  auto client = KqPC::ProcessHttpClient();
  if (!client) return;
  char* response = nullptr;
  int length = 0;
  int status = 0;
  client->Get(url, &response, &length, {}, &status);
  if (status == 200 && response && length > 0) ApplyTimeAnswer(std::string(response, size_t(length)), KqPC::LocalTimeMs());
  if (response) client->FreeBuffer(response);
}

void SdkContext::RunTimeSync(long waitMs, const std::string& url) {
  boost::asio::io_service loop;
  boost::asio::deadline_timer timer(loop, boost::posix_time::milliseconds(waitMs));
  boost::system::error_code error;
  timer.wait(error);
  if (error) throw boost::system::system_error(error, "wait");
  SyncServerTime(url);
}
