/*
 * Public calls check the driver status and push a bound step onto the command queue; Run takes the
 * steps off on the add-on thread, so engine start, leave and teardown do not block the caller.
 * DoInit brings the engine from idle to started, DoDestroy waits out a join or conference and then
 * asks the thread to stop, and the end of Run stops the engine and makes the driver idle again.
 * Results and engine events go the other way, through the Report functions and WithCallback, which
 * holds one lock for the whole callback. The atomics mStatus and mDestroyCalled tie both
 * directions together.
 */
#include "SarvoSupportImpl.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <system_error>

#include "ConfCallback.h"
#include "EngineIds.h"
#include "SarvoClientConfiguration.h"
#include "libcps/LocalTime.h"
#include "win/Module.h"

namespace quorvel::videoaddon {
namespace {

constexpr const char* kLogFilter =
    "fatal error warning debug@App debug@AppGui debug@AppEvents info@AppEpmpClient info@ZelApp "
    "info@AppWebProxy info@App info@AppEvents";
constexpr uintptr_t kLogMaxSize = 0x500000;
constexpr const char* kDefaultLogFolder = ".\\video\\";
// A log folder path of 520 bytes or more is not used; DoInit then falls back to the default
// folder.
constexpr size_t kLogFolderBuffer = 520;
constexpr size_t kCurrentDirLimit = 260;

// Stores the value low byte first whatever the host's byte order: 1 becomes 01 00 00 00. The
// offset is not checked, so offset + 3 must lie inside the record.
void PutInt32(ConfigurationRecord& record, uint32_t offset, int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) record.bytes[offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt32(const ConfigurationRecord& record, uint32_t offset) {
  uint32_t u = 0;
  // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(record.bytes[offset + i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// Set once the engine is initialised; the uninitialise runs once, from the
// exit handler or from the helper's own end, whichever comes first.
std::atomic<bool> g_engineInitialised{false};

void DestroySarvo() {
  // The exchange lets one caller through, so the exit handler and EndOfProcess can both call this
  // and the engine is still uninitialised once.
  if (!g_engineInitialised.exchange(false)) return;
  CPS_LOG_IN(2, "DestroySarvo", "DestroySarvo called.");
  EngineUninitialize();
}

// Checks that each lead byte is followed by the right number of continuation bytes. For E2 82 AC
// the lead gives extra = 2, both followers match 10xxxxxx, and i moves on by 3. Empty text passes.
bool ValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    // The value 4 marks a byte that cannot start a character, such as a stray 0x80. The
    // subtraction cannot wrap because i is below the size here; it catches a sequence cut off by
    // the end of the text.
    if (extra == 4 || text.size() - i - 1 < extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string ToString(uint32_t value) { return std::to_string(value); }

// Just the low 32 bits are written, padded to eight digits: 0x1A2B gives "00001A2B", and a null
// pointer gives "00000000".
std::string ToString(const void* pointer) {
  std::ostringstream out;
  out << std::uppercase << std::hex << std::setw(8) << std::setfill('0')
      << static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
  return out.str();
}

void AddonLogHook(const char* text, size_t length, const char*, const char*, int, int) {
  const std::string line(text, length);
  SarvoSupportImpl::GetInstance().ForwardLog(line);
  win::OutputDebugString(line);
}

namespace {
// Lets EndOfProcess find out whether a driver exists; asking GetInstance would create one.
std::atomic<SarvoSupportImpl*> g_made{nullptr};
}  // namespace

SarvoSupportImpl& SarvoSupportImpl::GetInstance() {
  static SarvoSupportImpl instance;
  return instance;
}

SarvoSupportImpl::SarvoSupportImpl() {
  CpS::LogHook = AddonLogHook;
  g_made = this;
}

SarvoSupportImpl::~SarvoSupportImpl() {
  // The thread body uses the fields: stop and wait for it before they go.
  Stop();
  {
    std::lock_guard<std::mutex> lock(threadLock_);
    // The log hook stays installed until the join is done, so the thread's closing log lines still
    // pass through it.
    CpS::Thread::Join();
  }
  g_made = nullptr;
  CpS::LogHook = nullptr;
}

void SarvoSupportImpl::EndOfProcess() {
  SarvoSupportImpl* driver = g_made.load();
  if (driver == nullptr) return;
  driver->Stop();
  {
    std::lock_guard<std::mutex> lock(driver->threadLock_);
    driver->CpS::Thread::Join();
  }
  // No exit handler runs after _exit: the engine, stopped by the thread's
  // end above, is uninitialised here.
  DestroySarvo();
}

// Queues DoInit when the driver is idle. From a signed-in or running conference it leaves, queues
// a destroy, reports 1 and returns false: that call clears the old session but does not start a
// new one.
bool SarvoSupportImpl::Init(const std::string& logFolder) {
  const int32_t status = mStatus.load();
  if (status != kStatusIdle) {
    if (mDestroyCalled.load()) {
      CPS_LOG(4, "Sarvo SDK Destroy is undergoing currently.");
    } else if (status == kStatusGuestSignedIn || status == kStatusInConference) {
      CPS_LOG(4, "SarvoSupportImpl::Join with invalid status, mStatus: " << status
                                                                          << ", isShutdown: " << IsStopping());
      // The leave runs directly, ahead of the queued destroy. Once DoDestroy has set
      // mDestroyCalled, DoLeave would no longer send the engine its leave event.
      DoLeave();
      Destroy(1000);
      WithCallback([](ConfCallback& c) { c.onSarvoInitComplete(1); });
    }
    CPS_LOG(4, "Sarvo SDK has already inited.");
    return false;
  }
  {
    // A thread of an earlier run that failed to start the engine keeps
    // running; it is reused rather than doubled.
    std::lock_guard<std::mutex> lock(threadLock_);
    // A stopping thread has to be joined before Start, so that the old Run has finished its engine
    // stop and status reset before a new one begins.
    if (IsStopping()) {
      CpS::Thread::Join();
      Start();
    }
  }
  pushCommand(BindCommand(&SarvoSupportImpl::DoInit, logFolder), nullptr, 0);
  return true;
}

void SarvoSupportImpl::DoInit(std::string logFolder) {
  // The status is checked again because two quick Init calls can both see idle and queue. The
  // second DoInit then finds kStatusStarted and returns without a callback.
  if (mStatus.load() != kStatusIdle) {
    CPS_LOG(4, "DoInit failed.");
    return;
  }
  mConfLogDone = false;
  mRecvStatLog.clear();
  mSendStatLog.clear();
  SetDisplayName(std::string());
  mDestroyCalled = false;
  mShared = false;

  std::string folder = kDefaultLogFolder;
  std::error_code ec;
  // The overload with an error code keeps a file system error from throwing on the add-on thread;
  // the path then just counts as missing.
  if (!logFolder.empty() && logFolder.size() < kLogFolderBuffer && ValidUtf8(logFolder) &&
      std::filesystem::exists(logFolder, ec)) {
    folder = logFolder;
  } else {
    // One byte more than the limit, for the terminating null. A longer working directory makes
    // getcwd fail, which is logged but does not stop the initialisation.
    char cwd[kCurrentDirLimit + 1];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) {
      CPS_LOG(4, "create video folder failed.");
    } else {
      const std::filesystem::path video = std::filesystem::path(cwd) / "video";
      if (!std::filesystem::exists(video, ec) && !std::filesystem::create_directories(video, ec)) {
        CPS_LOG(4, "create video folder failed.");
      }
    }
  }
  SarvoClientLogParams log{};
  log.levelsAndCategories = kLogFilter;
  log.maxSize = kLogMaxSize;
  // Points into the local string, which must stay unchanged and alive until both EngineInitialize
  // and EngineStart have been called.
  log.folder = folder.c_str();
  log.filePrefix = "video_log";
  log.unused = nullptr;

  CPS_LOG(2, "SarvoSupportImpl::DoInit::mSarvoInited = " << mSarvoInited.load());
  bool ok = true;
  // Initialising and starting are separate: Run stops the engine but leaves mSarvoInited set, so a
  // later Init skips this block and goes straight to EngineStart.
  if (!mSarvoInited.load()) {
    if (!EngineInitialize(OnSarvoClientEvent, this, &log)) {
      CPS_LOG(4, "SarvoClient - Client Initialization failed");
      ok = false;
    } else {
      CPS_LOG(2, "call AtExit(DestroySarvo)");
      g_engineInitialised = true;
      std::atexit(DestroySarvo);
      mSarvoInited = true;
    }
  }
  if (ok) {
    SarvoClientProfile profile{};
    profile.appDataSubPath = "";
    profile.registryKey = "";
    profile.productName = "Quorvel";
    profile.buildTag = nullptr;
    profile.productFolder = "";
    profile.makerFolder = "";
    profile.certificateFolder1 = ".\\";
    profile.certificateFolder2 = ".\\";
    profile.helperPort = 0;
    profile.options = nullptr;
    if (!EngineStart(OnSarvoClientEvent, this, &log, &profile)) {
      CPS_LOG(4, "SarvoClient - Client Start failed");
      ok = false;
    }
  }
  // The status is still idle here and the thread keeps running, so another Init can queue a fresh
  // attempt.
  if (!ok) {
    WithCallback([](ConfCallback& c) { c.onSarvoInitComplete(1); });
    return;
  }
  CPS_LOG(2, "SarvoClient - Started");
  auto config = std::make_unique<ConfigurationRecord>();
  std::memset(config.get(), 0, sizeof(ConfigurationRecord));
  // The whole record is read first, so that writing it back changes four fields and keeps the
  // engine's other settings. A refused request is logged, yet the driver still counts as started
  // and reports 0.
  if (SarvoRequest(kRequestGetConfiguration, config.get(), false, "get configuration")) {
    PutInt32(*config, SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED, 0);
    PutInt32(*config, SARVO_CLIENT_CONFIGURATION_VIDEO_PREFERENCE, mVideoPreference.load());
    PutInt32(*config, SARVO_CLIENT_CONFIGURATION_SELF_VIEW_POLICY, 1);
    PutInt32(*config, SARVO_CLIENT_CONFIGURATION_AUTO_SIGN_IN, 0);
    if (SarvoRequest(kRequestSetConfiguration, config.get(), false, "set configuration")) {
      CPS_LOG(2, "Set configuration successfully for SARVO_CLIENT_REQUEST_SET_CONFIGURATION");
      // Read back so that the log shows the camera the engine now holds, not the value just
      // written into the record.
      if (SarvoRequest(kRequestGetConfiguration, config.get(), false, "get configuration")) {
        CPS_LOG(2, "Got configuration again after SARVO_CLIENT_OUT_EVENT_LOGIC_STARTED");
        CPS_LOG(2, "conf.currentCamera = " << GetInt32(*config, SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED));
      }
    }
  }
  // Set before the callback, so that a receiver asking for the status inside it already sees
  // kStatusStarted.
  mStatus = kStatusStarted;
  WithCallback([](ConfCallback& c) { c.onSarvoInitComplete(0); });
}

void SarvoSupportImpl::Run() {
  CPS_LOG(2, "New thread launched.");
  while (!IsStopping()) {
    execCmdQue(this, false);
    CpS::SleepMs(50);
  }
  // Steps still waiting are dropped, so they cannot run against a stopped engine or in the next
  // run of the thread.
  clearCommands();
  CPS_LOG(2, "Begin call SarvoClientStop");
  EngineStop();
  CPS_LOG(2, "End call SarvoClientStop, thread stop.");
  // Idle is what lets Init accept a new start, so it is set after EngineStop has returned.
  mStatus = kStatusIdle;
  mDestroyCalled = false;
}

void SarvoSupportImpl::Destroy(int32_t timeoutMs) {
  CPS_LOG(2, "Destroy called, mDestroyCalled = " << mDestroyCalled.load());
  // Two calls in quick succession can both pass this test and queue; the exchange in DoDestroy
  // drops the second.
  if (IsStopping() || mDestroyCalled.load()) return;
  pushCommand(BindCommand(&SarvoSupportImpl::DoDestroy, timeoutMs), nullptr, 0);
}

// Runs on the add-on thread, so no other queued step runs during its waits; the status has to
// change from elsewhere for them to end early.
void SarvoSupportImpl::DoDestroy(int32_t timeoutMs) {
  if (mDestroyCalled.exchange(true)) return;
  if (mStatus.load() == kStatusJoining) {
    int round = 0;
    // At most 200 rounds of 50 ms, about 10 seconds. This wait comes on top of timeoutMs, which
    // covers the conference wait below.
    for (; round < 200 && mStatus.load() == kStatusJoining; ++round) {
      CpS::SleepMs(50);
      CPS_LOG(2, "Wait for Joining End Event.");
    }
    if (mStatus.load() == kStatusJoining) CPS_LOG(2, "Wait for Joining End Event timeout!!!");
  }
  // Whole rounds only: 1000 gives 20, while anything under 50, negative values included, gives no
  // wait.
  int rounds = timeoutMs / 50;
  while (mStatus.load() == kStatusInConference && rounds > 0) {
    CpS::SleepMs(50);
    CPS_LOG(2, "Wait for Conference End Event.");
    --rounds;
  }
  if (mStatus.load() == kStatusInConference) CPS_LOG(2, "Wait for Conference End Event timeout!!!");
  {
    CpS::MutexLock lock(&mSourceLock);
    mParticipantNames.clear();
    mParticipantUris.clear();
  }
  ClearWindowHandles();
  mSelfURI = 0;
  mCameraOn = true;
  // Only asks the thread to stop. Joining here would make the thread wait for itself; Run leaves
  // its loop once this step returns.
  if (!IsStopping()) Stop();
  CPS_LOG(2, "End to Destroy sarvo");
}

void SarvoSupportImpl::DoLeave() {
  const int32_t status = mStatus.load();
  if (!mDestroyCalled.load() && status != kStatusIdle) {
    // A signed-in or running conference is left; in the other states, such as joining, the attempt
    // is cancelled.
    const uint32_t id = (status == kStatusGuestSignedIn || status == kStatusInConference) ? kInLeave : kInCancel;
    EngineSendEvent(id, nullptr, 0);
  }
  mStatus = kStatusStarted;
  ClearConferenceState();
}

// Puts the per-conference fields back to their starting values. The statistics texts are kept, as
// DoInit is what clears those.
void SarvoSupportImpl::ClearConferenceState() {
  {
    CpS::MutexLock lock(&mSourceLock);
    mParticipantNames.clear();
    mParticipantUris.clear();
  }
  ClearWindowHandles();
  mSelfURI = 0;
  mCameraNotify = false;
  mCameraOn = true;
  mConfLogDone = false;
  SetDisplayName(std::string());
  mShared = false;
}

void SarvoSupportImpl::InitVolumes() {
  SetVolume("out", 60000);
  SetVolume("in", 60000);
}

void SarvoSupportImpl::LeaveConf() {
  if (IsStopping() || mDestroyCalled.load()) return;
  pushCommand(BindCommand(&SarvoSupportImpl::DoLeave), nullptr, 0);
}

void SarvoSupportImpl::SetCallback(ConfCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(callbackLock_);
  mCallback = callback;
}

void SarvoSupportImpl::RemoveCallback(ConfCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(callbackLock_);
  // The comparison keeps a late removal by an earlier owner from unregistering a newer callback.
  // Because WithCallback holds the same lock, a call running on another thread has ended before
  // the pointer is cleared.
  if (mCallback == callback) mCallback = nullptr;
}

void SarvoSupportImpl::ForwardLog(const std::string& line) {
  // The callback may itself cause a log line and come back here on the same thread, which is why
  // callbackLock_ is recursive.
  WithCallback([&](ConfCallback& c) { c.onSarvoLog(line); });
}

int32_t SarvoSupportImpl::GetInternalStatus() { return mStatus.load(); }

// Returns the id of the participant whose URI contains the given text, or 0 when none does. With 7
// mapped to "guest-ann", "ann" gives 7. The id is kept in mSelfURI, so later calls skip the search
// until a leave or destroy resets it.
uint32_t SarvoSupportImpl::SelfSourceId(const std::string& uri) {
  // Stamped on each call, even when the id is already known, so the time follows the latest call
  // and not the first match.
  mLocalFrameTime = static_cast<int64_t>(CpS::NowMillis());
  const uint32_t self = mSelfURI.load();
  if (self != 0) return self;
  CpS::MutexLock lock(&mSourceLock);
  for (const auto& [id, participantUri] : mParticipantUris) {
    if (participantUri.find(uri) != std::string::npos) {
      mSelfURI = id;
      break;
    }
  }
  return mSelfURI.load();
}

void SarvoSupportImpl::AddParticipantForTest(uint32_t id, const std::string& uri, const std::string& name) {
  CpS::MutexLock lock(&mSourceLock);
  mParticipantUris[id] = uri;
  mParticipantNames[id] = name;
}

void SarvoSupportImpl::SetDeferredShare(const std::string& uri) {
  std::lock_guard<std::mutex> lock(deferredLock_);
  mDeferredShare = uri;
}

std::string SarvoSupportImpl::GetDeferredShare() {
  std::lock_guard<std::mutex> lock(deferredLock_);
  // The copy is made while the lock is held, so a later SetDeferredShare does not alter the
  // returned text.
  return mDeferredShare;
}

void SarvoSupportImpl::ReportDeviceChanged(int32_t t) {
  WithCallback([&](ConfCallback& c) { c.onDeviceChanged(t); });
}
void SarvoSupportImpl::ReportOsDeviceChanged(int32_t t) {
  WithCallback([&](ConfCallback& c) { c.onOSDeviceChanged(t); });
}
void SarvoSupportImpl::ReportRemoteSourceAdded(uint32_t id, const std::string& displayName, int32_t type,
                                               const std::string& name) {
  // Once a destroy has begun, source, limit and frame reports are dropped; device, mute and share
  // reports have no such gate.
  if (mDestroyCalled.load()) return;
  WithCallback([&](ConfCallback& c) { c.OnRemoteSourceAdded(id, displayName, type, name); });
}
void SarvoSupportImpl::ReportRemoteSourceRemoved(uint32_t id, const std::string& displayName, int32_t type,
                                                 const std::string& name) {
  if (mDestroyCalled.load()) return;
  WithCallback([&](ConfCallback& c) { c.OnRemoteSourceRemoved(id, displayName, type, name); });
}
void SarvoSupportImpl::ReportMicMute(bool muted) {
  WithCallback([&](ConfCallback& c) { c.onMicMute(muted); });
}
void SarvoSupportImpl::ReportSpeakerMute(bool muted) {
  WithCallback([&](ConfCallback& c) { c.onSpeakerMute(muted); });
}
void SarvoSupportImpl::ReportCameraMute(bool muted) {
  // Once after each preview change, and only to a registered queue.
  WithCallback([&](ConfCallback& c) {
    if (mCameraNotify.exchange(false)) c.onCameraMute(muted);
  });
}
void SarvoSupportImpl::ReportShareAdd(uint32_t id) {
  WithCallback([&](ConfCallback& c) { c.onShareAdd(id); });
}
void SarvoSupportImpl::ReportShareLeave(uint32_t id) {
  WithCallback([&](ConfCallback& c) { c.onShareLeave(id); });
}
void SarvoSupportImpl::ReportParticipantsLimit(int32_t bandwidth, int32_t cpu, int32_t users) {
  if (mDestroyCalled.load()) return;
  WithCallback([&](ConfCallback& c) { c.OnParticipantsLimit(bandwidth, cpu, users); });
}
void SarvoSupportImpl::ReportRenderFrame(int32_t frameValue, uint32_t id, const uint8_t* i420, int32_t kind,
                                         int32_t width, int32_t height) {
  if (mDestroyCalled.load()) return;
  // The frame pointer is handed on without a copy, and callbackLock_ is held until OnRenderFrame
  // returns, so a slow receiver delays other reports and SetCallback.
  WithCallback([&](ConfCallback& c) { c.OnRenderFrame(frameValue, id, i420, kind, width, height); });
}

}  // namespace quorvel::videoaddon
