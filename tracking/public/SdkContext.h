// Who is tracking: the application, the device, the signed-in user, the
// per-record sequence and the offset of the server's clock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "KqPool.h"
#include "KqRecord.h"

namespace KqPC::NetWork {
class NetApplication;
}

namespace KqPC {

// The SDK's one HTTP client, made by the start-up; none before it.
std::shared_ptr<NetWork::NetApplication> ProcessHttpClient();
void SetProcessHttpClient(std::shared_ptr<NetWork::NetApplication> client);

// The time service and the wait before asking it (deployment settings
// TimeServiceUrl / KQFORPC_TIME_SERVICE_URL and TimeSyncWaitMs /
// KQFORPC_TIME_SYNC_WAIT_MS).
std::string TimeServiceUrl();
long TimeSyncWaitMs();

int64_t LocalTimeMs();
// Milliseconds on a clock that never goes back (page durations).
int64_t MonotonicMs();
// Replaces the two clocks (null restores the system's): tests move time
// without waiting.
using ClockHook = int64_t (*)();
void SetClockHooks(ClockHook wall, ClockHook monotonic);

}  // namespace KqPC

struct DeviceInfo {
  std::string appVersion;
  std::string os;
  std::string deviceId;
  std::string imei;
  std::string imsi;
  std::string brand;
  std::string deviceModel;
  std::string resolution;
  std::string carrier;
  std::string access;
  std::string accessSubtype;
  std::string language;
  std::string osVersion;
  std::string unused;
};

// The fields are read and written from several loops; every access goes
// through the context's lock (Lock(), or the operations below that take it).
class SdkContext {
 public:
  static SdkContext* Instance();
  static std::shared_ptr<Kq::Thread::KqThreadLoop> TimeSyncLoop();

  void SetLongNick(const std::string& nick);
  void SetLongUserID(const std::string& id);
  void SetLongUserId(const std::string& id) { SetLongUserID(id); }
  std::string NextSequence(const std::string& eventId);
  KqPC::PropertyMap DeviceProperties();
  // DeviceProperties' fields, each as visit (name, value), for a caller
  // that holds the lock; empty values too.
  template <typename Visit>
  void VisitDeviceProperties(Visit&& visit) const {
    static constexpr std::pair<const char*, std::string DeviceInfo::*> kFields[] = {
        {"APPVERSION", &DeviceInfo::appVersion},     {"OS", &DeviceInfo::os},
        {"KqDID", &DeviceInfo::deviceId},            {"IMEI", &DeviceInfo::imei},
        {"IMSI", &DeviceInfo::imsi},                 {"BRAND", &DeviceInfo::brand},
        {"DEVICE_MODEL", &DeviceInfo::deviceModel},  {"RESOLUTION", &DeviceInfo::resolution},
        {"CARRIER", &DeviceInfo::carrier},           {"ACCESS", &DeviceInfo::access},
        {"ACCESS_SUBTYPE", &DeviceInfo::accessSubtype}, {"LANGUAGE", &DeviceInfo::language},
        {"OSVERSION", &DeviceInfo::osVersion}};
    for (const auto& [name, field] : kFields) visit(name, device.*field);
  }

  // Asks the time service once and moves the offset by its answer.
  void SyncServerTime(const std::string& url);
  // The offset from an answer body read at localNowMs; false leaves it.
  bool ApplyTimeAnswer(const std::string& body, int64_t localNowMs);
  // Waits, then synchronises: the task of the time-sync loop.
  void RunTimeSync(long waitMs, const std::string& url);

  int64_t ServerTimeOffsetMs();
  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(lock_); }

  std::string appVersion;
  std::string appSysVersion;
  std::string sdkVersion = "1.0.0";
  std::string appKey;
  std::string channel;
  DeviceInfo device;
  int32_t recordSequence = 0;
  int32_t recordSequence2202 = 0;
  int64_t startSessionTimestamp = 0;
  int64_t serverTimeOffsetMs = 0;
  std::string userNick;
  std::string longNick;
  std::string userId;
  std::string longUserID;
  std::string debugKey;

  // The device identifier: KqDID's answer, else the upper-case MD5 of the MAC.
  static std::string DeviceIdentifier(const std::string& libraryPath, const std::string& mac);

 private:
  SdkContext();
  std::recursive_mutex lock_;
};

// The time answer's "t" as a positive number of milliseconds; false when
// the body is not JSON, has no "data"."t", or "t" is not positive.
bool ReadTimeAnswer(const std::string& body, int64_t* serverMs);
