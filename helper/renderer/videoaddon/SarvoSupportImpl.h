// SarvoSupportImpl: the one driver of the conferencing engine in the helper
// process. It owns the add-on thread (polling its command queue every 50 ms),
// the engine's initialise, start and stop, the driver status that every
// conference step checks, and the participant tables the engine's events
// fill. The engine calls back through OnSarvoClientEvent with the driver as
// callback data.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AVCommand.h"
#include "EngineApi.h"
#include "SarvoSupport.h"
#include "libcps/Log.h"
#include "libcps/Mutex.h"
#include "libcps/Thread.h"
#include "win/Window.h"

namespace quorvel::videoaddon {

// Driver status.
enum : int32_t {
  kStatusIdle = 0,
  kStatusStarted = 1,
  kStatusJoining = 2,
  kStatusGuestSignedIn = 3,
  kStatusInConference = 4,
};

// Parameter records by size: the wrappers below take the size from the type.
template <size_t N>
struct EngineRecord {
  uint8_t bytes[N];
};
using ConfigurationRecord = EngineRecord<22816>;
using FlagRecord = EngineRecord<1>;
using IntRecord = EngineRecord<4>;

// Sends an IN event with a typed record; logs and returns false when the
// engine refuses it.
template <class Record>
bool SarvoInEvent(uint32_t eventId, const Record* record, const char* what) {
  const bool ok = EngineSendEvent(eventId, record, static_cast<uint32_t>(sizeof(Record)));
  if (ok) return true;
  CPS_LOG_IN(4, "SarvoInEvent",
             "SarvoClient failed to " << what << " in event(" << eventId << ") failed, error code : " << 0);
  return false;
}

// Sends a request with a typed record (cleared first with zeroFirst); stores
// the result code in resultOut when given; logs and returns false unless the
// code is 0.
template <class Record>
bool SarvoRequest(uint32_t requestId, Record* record, bool zeroFirst, const char* what,
                  uint32_t* resultOut = nullptr) {
  if (zeroFirst) std::memset(record, 0, sizeof(Record));
  const uint32_t code = EngineSendRequest(requestId, record, static_cast<uint32_t>(sizeof(Record)));
  if (resultOut) *resultOut = code;
  if (code == 0) return true;
  CPS_LOG_IN(4, "SarvoRequest",
             "SarvoClient failed to " << what << " request(" << requestId << ") failed,  error code:" << code);
  return false;
}

// The log hook the driver installs: each add-on log line goes to the page's
// "onSarvoLog" and to the debugger output.
void AddonLogHook(const char* text, size_t length, const char* file, const char* function, int line, int level);

// The engine's OUT-event callback.
void OnSarvoClientEvent(ZelUint32 eventId, void* param, ZelUint32 size, void* data);

// Decimal text of a source id or count.
std::string ToString(uint32_t value);
// A window handle's text: what a 32-bit program's string stream writes for
// a pointer, eight upper-case hexadecimal digits.
std::string ToString(const void* pointer);

class SarvoSupportImpl : public SarvoSupport, public CpS::Thread, public CommandBind<SarvoSupportImpl> {
 public:
  static constexpr const char* kCommandClassName = "SarvoSupportImpl";

  static SarvoSupportImpl& GetInstance();
  // The process is ending without its static destructors or exit handlers
  // (the helper leaves through _exit): stops the add-on thread, which stops
  // a started engine, waits for it, and uninitialises an initialised engine
  // (DestroySarvo's work, done once). Nothing when the driver was never made.
  static void EndOfProcess();

  bool Init(const std::string& logFolder) override;
  bool Join(const std::string& portal, const std::string& displayName, const std::string& roomKey,
            const std::string& pin, int32_t mediaFlags, const std::string& guestData) override;
  void Destroy(int32_t timeoutMs) override;
  void LeaveConf() override;
  void SetCallback(ConfCallback* callback) override;
  void RemoveCallback(ConfCallback* callback) override;
  bool MuteSpeaker(bool mute) override;
  bool MuteMic(bool mute) override;
  bool MuteCamera(bool mute) override;
  std::string GetConfig() override;
  bool SetDevice(int32_t camera, int32_t mic, int32_t speaker) override;
  bool SetSpeaker(int32_t index) override;
  bool SetMic(int32_t index) override;
  bool SetCamera(int32_t index) override;
  std::string EnumWindows() override;
  bool EnableWindowShare(bool enable, const std::string& window) override;
  bool EnablePreview(bool enable) override;
  int32_t GetVolume(const std::string& which) override;
  void SetVolume(const std::string& which, int32_t value) override;
  std::string GetCurrentUser() override;
  std::string GetParticipants() override;
  void StopVideoFrame(uint32_t sourceId) override;
  void ScaleVideoFrame(uint32_t sourceId, int32_t width, int32_t height) override;
  void RestartVideoFrame(uint32_t sourceId, int32_t width, int32_t height) override;
  void ForwardLog(const std::string& line) override;
  int32_t GetInternalStatus() override;

  // Queued steps, run on the add-on thread.
  void DoInit(std::string logFolder);
  void DoDestroy(int32_t timeoutMs);
  void DoLeave();
  void InitVolumes();

  uint32_t SelfSourceId(const std::string& uri);

  // Queued conference steps.
  void DoSetDeviceConfig(int32_t camera, int32_t mic, int32_t speaker);
  void CheckLocalFrameTimeout();
  // One run of the sampler of conference `run`; a run of an earlier
  // conference stops.
  void SampleStatistics(uint32_t run);
  void DoUpdateLog();

  // Sends a watch request (3210 or 3216) for the source's participant.
  void DoScaleVideoFrame(uint32_t eventId, uint32_t sourceId, int32_t width, int32_t height);

  // Reactions to the engine's OUT events.
  bool ApplyInitialConfiguration();
  void OnJoinedIn();
  void OnConferenceEnd();
  void OnParticipantChanged();
  void OnGuestLogin();
  void OnLoginFail(int32_t error);

  // Forwarders: each hands its values to the registered queue, if any.
  void ReportDeviceChanged(int32_t deviceType);
  void ReportOsDeviceChanged(int32_t deviceType);
  void ReportRemoteSourceAdded(uint32_t id, const std::string& displayName, int32_t type, const std::string& name);
  void ReportRemoteSourceRemoved(uint32_t id, const std::string& displayName, int32_t type,
                                 const std::string& name);
  void ReportMicMute(bool muted);
  void ReportSpeakerMute(bool muted);
  void ReportCameraMute(bool muted);
  void ReportShareAdd(uint32_t id);
  void ReportShareLeave(uint32_t id);
  void ReportParticipantsLimit(int32_t bandwidth, int32_t cpu, int32_t users);
  void ReportRenderFrame(int32_t frameValue, uint32_t id, const uint8_t* i420, int32_t kind, int32_t width,
                         int32_t height);

  void SetDeferredShare(const std::string& uri);
  std::string GetDeferredShare();

  bool destroyCalled() const { return mDestroyCalled.load(); }
  bool shared() const { return mShared.load(); }
  bool cameraOn() const { return mCameraOn.load(); }
  // Joining or guest-signed-in: the page's join has not ended nor been left.
  bool JoinUnderWay() const {
    const int32_t status = mStatus.load();
    return !mDestroyCalled.load() && (status == kStatusJoining || status == kStatusGuestSignedIn);
  }
  int64_t localFrameTime() const { return mLocalFrameTime.load(); }
  int32_t videoPreference() const { return mVideoPreference.load(); }
  uint32_t selfUri() const { return mSelfURI.load(); }

  // Each statistics text keeps at most this many bytes, newest lines first.
  static constexpr size_t kStatisticsLogLimit = 2u << 20;

  // For tests: the status as the conference reactions would set it, and
  // the participant table they fill.
  void SetStatusForTest(int32_t status) { mStatus.store(status); }
  void SetDestroyCalledForTest(bool called) { mDestroyCalled.store(called); }
  void AddParticipantForTest(uint32_t id, const std::string& uri, const std::string& name);

  SarvoSupportImpl(const SarvoSupportImpl&) = delete;
  SarvoSupportImpl& operator=(const SarvoSupportImpl&) = delete;

 protected:
  void Run() override;

 private:
  SarvoSupportImpl();
  ~SarvoSupportImpl() override;

  // The registered queue, read and changed under the command queue's lock.
  template <class F>
  void WithCallback(F&& f) {
    std::lock_guard<std::recursive_mutex> lock(callbackLock_);
    if (mCallback) f(*mCallback);
  }
  void ClearConferenceState();
  std::string DisplayName();
  void SetDisplayName(const std::string& name);
  void ClearWindowHandles();

  std::atomic<uint32_t> mSelfURI{0};
  ConfCallback* mCallback = nullptr;
  std::recursive_mutex callbackLock_;
  CpS::Mutex mSourceLock;
  std::map<uint32_t, std::string> mParticipantNames;
  std::map<uint32_t, std::string> mParticipantUris;
  std::atomic<int32_t> mStatus{kStatusIdle};
  std::atomic<bool> mSarvoInited{false};
  std::atomic<bool> mDestroyCalled{false};
  std::atomic<int64_t> mLocalFrameTime{0};
  std::atomic<bool> mCameraNotify{false};
  std::atomic<bool> mCameraOn{true};
  std::atomic<bool> mShared{false};
  std::mutex deferredLock_;
  std::string mDeferredShare;
  std::mutex windowLock_;  // the two window tables, renderer and command threads
  std::map<std::string, win::HWND> mWindowHandles;
  std::set<std::string> mDesktopIds;
  std::mutex nameLock_;
  std::string mDisplayName;
  std::atomic<bool> mConfLogDone{false};
  std::atomic<uint32_t> mSamplerRun{0};
  std::string mRecvStatLog;
  std::string mSendStatLog;
  std::atomic<int32_t> mVideoPreference{0};
  std::mutex threadLock_;  // serialises starting and joining the add-on thread
};

}  // namespace quorvel::videoaddon
