// The driver's conference operations: joining a room and following the
// engine's answers, the participant tables, watching sources, devices,
// volume and mute, the self view, window sharing and enumeration, the
// queries, the statistics sampler and the report at a conference's end.
#include <iomanip>
#include <memory>
#include <sstream>

#include "Base64.h"
#include "ConfCallback.h"
#include "Deflate.h"
#include "EngineIds.h"
#include "Records.h"
#include "SarvoClientConfiguration.h"
#include "SarvoSupportImpl.h"
#include "StringHelpers.h"
#include "libcps/EasyJson.h"
#include "libcps/LocalTime.h"
#include "win/Desktop.h"
#include "win/Process.h"

namespace quorvel::videoaddon {
namespace {

using ParticipantsRecord = EngineRecord<kParticipantsSize>;
using StatisticsListRecord = EngineRecord<kStatisticsListSize>;
using StatisticsAtRecord = EngineRecord<kStatisticsAtSize>;
using DetailsRecord = EngineRecord<kDetailsSize>;
using CurrentUserRecord = EngineRecord<kCurrentUserSize>;
using WindowsRecord = EngineRecord<kWindowsSize>;
using BandwidthRecord = EngineRecord<kBandwidthSize>;
using FrameRateRecord = EngineRecord<kFrameRateSize>;
using MediaInfoRecord = EngineRecord<kMediaInfoSize>;
using RoomLinkRecord = EngineRecord<kRoomLinkSize>;
using RoomLinkExRecord = EngineRecord<kRoomLinkExSize>;

// Offsets are byte positions inside the engine's fixed-size record; the record's own size N goes
// along with each read.
template <size_t N>
int32_t Int(const EngineRecord<N>& r, size_t offset) {
  return RecordInt32(r.bytes, N, offset);
}
template <size_t N>
std::string Text(const EngineRecord<N>& r, size_t offset, size_t field) {
  return RecordText(r.bytes, N, offset, field);
}

// The zero position and size are ignored because of the NOMOVE and NOSIZE flags, so only the
// stacking order changes. A minimised window is restored as well.
void BringWindowToFront(win::HWND window) {
  win::SetWindowPos(window, win::HWND_TOP, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE);
  if (win::IsIconic(window)) win::ShowWindow(window, win::SW_RESTORE);
}

// "桌面 " and "主桌面 ".
constexpr const char* kDesktopName = "\xE6\xA1\x8C\xE9\x9D\xA2 ";
constexpr const char* kMainDesktopName = "\xE4\xB8\xBB\xE6\xA1\x8C\xE9\x9D\xA2 ";
// "视频": the helper's own video windows.
constexpr const char* kVideoWord = "\xE8\xA7\x86\xE9\xA2\x91";

// Base64 turns the deflated bytes back into plain text, so that the result can be put into a JSON
// string.
std::string Compressed(const std::string& text) {
  return renderer::EncodeBase64(renderer::DeflateBuffer(text, 6));
}

}  // namespace

// Returns a copy, since a reference could be read after the lock is gone, while SetDisplayName is
// writing.
std::string SarvoSupportImpl::DisplayName() {
  std::lock_guard<std::mutex> lock(nameLock_);
  return mDisplayName;
}

void SarvoSupportImpl::SetDisplayName(const std::string& name) {
  std::lock_guard<std::mutex> lock(nameLock_);
  mDisplayName = name;
}

// After this EnableWindowShare refuses window handles until EnumWindows has filled the table
// again. The desktop ids stay known.
void SarvoSupportImpl::ClearWindowHandles() {
  std::lock_guard<std::mutex> lock(windowLock_);
  mWindowHandles.clear();
}

// Joining ------------------------------------------------------------------

bool SarvoSupportImpl::Join(const std::string& portal, const std::string& displayName, const std::string& roomKey,
                            const std::string& pin, int32_t mediaFlags, const std::string& guestData) {
  // Read once, so that the checks below all judge the same value. A join moves from kStatusStarted
  // to kStatusJoining here, to kStatusGuestSignedIn in OnGuestLogin and to kStatusInConference in
  // OnJoinedIn; OnLoginFail and OnConferenceEnd lead back to kStatusStarted.
  const int32_t status = mStatus.load();
  CPS_LOG(2, "Join called, mStatus = " << status);
  // A join on top of a running session asks the engine to leave and fails. The caller has to join
  // again once the session has ended.
  if (status == kStatusGuestSignedIn || status == kStatusInConference) {
    CPS_LOG(4, "SarvoSupportImpl::Join with invalid status, mStatus: " << status << ", mDestroyCalled: "
                                                                        << mDestroyCalled.load());
    EngineSendEvent(kInLeave, nullptr, 0);
    return false;
  }
  // A repeated call is refused without disturbing the join already under way.
  if (status == kStatusJoining) {
    CPS_LOG(4, "Error: joining room recalled!!!");
    return false;
  }
  if (status == kStatusIdle) {
    // No engine runs to answer: the join would stay under way for good.
    CPS_LOG(4, "SarvoSupportImpl::Join before the engine started, mStatus: " << status);
    return false;
  }
  RoomLinkExRecord record{};
  uint8_t* b = record.bytes;
  // Bit 1 mutes the camera, bit 2 the microphone and bit 4 the speaker: 6 leaves the camera on and
  // mutes the other two. With 0 the three bytes stay zero and mCameraOn keeps its earlier value.
  if (mediaFlags != 0) {
    mCameraOn = (mediaFlags & 1) == 0;
    b[kRoomLinkMutePrivacy] = (mediaFlags & 1) ? 1 : 0;
    b[kRoomLinkMuteMicrophone] = (mediaFlags & 2) ? 1 : 0;
    b[kRoomLinkMuteSpeaker] = (mediaFlags & 4) ? 1 : 0;
  }
  PutRecordText(b, kRoomLinkPortal, kRoomLinkPortalSize, portal);
  PutRecordText(b, kRoomLinkDisplayName, kRoomLinkDisplayNameSize, displayName);
  PutRecordText(b, kRoomLinkRoomKey, kRoomLinkRoomKeySize, roomKey);
  PutRecordText(b, kRoomLinkPin, kRoomLinkPinSize, pin);
  PutRecordInt32(b, kRoomLinkKind, 2);
  // Joining before the send: the engine's answer may come back on its own
  // thread before the send returns.
  SetDisplayName(displayName);
  mStatus = kStatusJoining;
  CPS_LOG(2, "Send SARVO_CLIENT_IN_EVENT_ROOM_LINK.");
  bool sent;
  if (guestData.empty()) {
    RoomLinkRecord shortRecord;
    // The short record has the same layout as the start of the extended one, so the fields filled
    // above are copied in one go.
    std::memcpy(shortRecord.bytes, record.bytes, kRoomLinkSize);
    shortRecord.bytes[kRoomLinkGuestData] = 0;
    sent = SarvoInEvent(kInRoomLink, &shortRecord, "room link");
  } else {
    PutRecordText(b, kRoomLinkGuestData, kRoomLinkGuestDataSize, guestData);
    sent = SarvoInEvent(kInRoomLinkEx, &record, "room link");
  }
  if (!sent) CPS_LOG(4, "Room link failed.");
  return true;
}

// The exchange checks and changes mStatus in one step, so a late or repeated answer cannot
// overwrite a newer status; it is only logged.
void SarvoSupportImpl::OnGuestLogin() {
  int32_t expected = kStatusJoining;
  if (!mDestroyCalled.load() && mStatus.compare_exchange_strong(expected, kStatusGuestSignedIn)) return;
  CPS_LOG(4, "SarvoSupportImpl::OnGuestLogin with invalid mStatus: " << mStatus.load());
}

// Goes back to kStatusStarted before telling the page, so that the page can call Join again from
// its handler's side. A failure that comes outside a join is not reported to the page.
void SarvoSupportImpl::OnLoginFail(int32_t error) {
  int32_t expected = kStatusJoining;
  if (!mDestroyCalled.load() && mStatus.compare_exchange_strong(expected, kStatusStarted)) {
    WithCallback([&](ConfCallback& c) { c.onSarvoJoinFail(error); });
    return;
  }
  CPS_LOG(4, "SarvoSupportImpl::OnJoinFail with invalid mStatus: " << mStatus.load());
}

// Accepted only after OnGuestLogin. It looks up the user's own id, tells the page, and then queues
// the statistics sampler, the volume set-up and the check for local video.
void SarvoSupportImpl::OnJoinedIn() {
  int32_t expected = kStatusGuestSignedIn;
  if (mDestroyCalled.load() || !mStatus.compare_exchange_strong(expected, kStatusInConference)) {
    CPS_LOG(4, "SarvoSupportImpl::OnJoinedIn with invalid mStatus: " << mStatus.load());
    return;
  }
  auto participants = std::make_unique<ParticipantsRecord>();
  if (SarvoRequest(kRequestGetParticipants, participants.get(), true, "")) {
    auto list = std::make_unique<StatisticsListRecord>();
    if (SarvoRequest(kRequestGetParticipantStatisticsList, list.get(), true, "get participant statistics list")) {
      const uint32_t count = static_cast<uint32_t>(Int(*participants, kParticipantsCount));
      const std::string self = DisplayName();
      // The two lists come from separate requests, and somebody may join or leave in between, so
      // names are compared only when both counts agree. Once mSelfURI is set, the lookup is not
      // repeated here.
      if (StatisticsListCount(list->bytes, kStatisticsListSize) == count && count != 0 && mSelfURI.load() == 0) {
        for (const StatisticsEntry& entry : ReadStatisticsList(list->bytes, kStatisticsListSize)) {
          // The user is recognised by display name; if two participants share it, the first entry
          // in the list is taken.
          if (entry.name != self) continue;
          // Holds the hash of the URI, not its text. Zero stands for not yet known.
          mSelfURI = renderer::HashString(entry.uri.c_str());
          CPS_LOG(2, "SarvoSupportImpl::OnJoinedIn mSelfURI :" << mSelfURI.load());
          break;
        }
      }
    }
  }
  // Sent whether or not the lookup above succeeded, since the conference has been joined either
  // way.
  WithCallback([](ConfCallback& c) { c.onSarvoJoinedIn(); });
  // A new conference gets its own report, also when the last one ended
  // after a leave; a sampler still queued from it stops.
  mConfLogDone = false;
  // Each conference raises the run number. If a sampler with run 3 is still queued when this makes
  // it 4, it sees the difference and ends without queueing itself again. mConfLogDone has to be
  // false by now, as the sampler also stops on a finished report.
  pushCommand(BindCommand(&SarvoSupportImpl::SampleStatistics, ++mSamplerRun), nullptr, 5000);
  pushCommand(BindCommand(&SarvoSupportImpl::InitVolumes), "init mic/speaker volume", 0);
  pushCommand(BindCommand(&SarvoSupportImpl::CheckLocalFrameTimeout), "Check Local Frame Timeout", 5000);
}

// Switches the video preference to 1 when no local frame time has been recorded by the time this
// runs. MuteCamera(true) and EnablePreview(false) store 1 in mLocalFrameTime, so a camera that was
// turned off on purpose does not count as a timeout.
void SarvoSupportImpl::CheckLocalFrameTimeout() {
  if (mDestroyCalled.load() || mStatus.load() != kStatusInConference || mLocalFrameTime.load() != 0) return;
  auto config = std::make_unique<ConfigurationRecord>();
  // The set request takes the whole record, so the current one is fetched first and one field
  // changed; the other settings go back as they were.
  if (!SarvoRequest(kRequestGetConfiguration, config.get(), true, "get configuration")) return;
  mVideoPreference = 1;
  PutRecordInt32(config->bytes, SARVO_CLIENT_CONFIGURATION_VIDEO_PREFERENCE, 1);
  SarvoRequest(kRequestSetConfiguration, config.get(), false, "set configuration");
}

// Compares the engine's list with the tables kept here and reports the differences as users
// entering and leaving. Without a callback it returns before touching the tables, so the same
// differences are still there for a later call.
void SarvoSupportImpl::OnParticipantChanged() {
  if (mDestroyCalled.load()) return;
  EngineSendRequest(kRequestStatisticsEnable, nullptr, 0);
  {
    std::lock_guard<std::recursive_mutex> lock(callbackLock_);
    if (!mCallback) return;
  }
  auto record = std::make_unique<ParticipantsRecord>();
  if (!SarvoRequest(kRequestGetParticipants, record.get(), true, "")) return;
  const std::vector<Participant> list = ReadParticipants(record->bytes, kParticipantsSize);
  std::map<uint32_t, std::string> known;
  {
    CpS::MutexLock lock(&mSourceLock);
    // The comparison works on a copy, so mSourceLock is not held while the callbacks run.
    known = mParticipantNames;
  }
  for (const Participant& p : list) {
    CPS_LOG(2, "OnParticipantChanged - Name:" << p.name << " UIR: " << p.uri << ", uri: " << p.id);
  }
  const ParticipantDiff diff = DiffParticipants(known, list);
  for (const Participant& p : diff.entered) {
    // The callback comes before the table entry: the queue has then tried to assign a frame slot
    // before the watch methods can find the id and ask the engine for video.
    WithCallback([&](ConfCallback& c) { c.onSarvoUserEnter(p.id, p.name); });
    CpS::MutexLock lock(&mSourceLock);
    // Names and URIs are added and removed together under the lock, so an id found in one table is
    // also in the other.
    mParticipantNames[p.id] = p.name;
    mParticipantUris[p.id] = p.uri;
  }
  for (const auto& entry : diff.left) {
    const uint32_t id = entry.first;
    const std::string& name = entry.second;
    // The leave is reported first, which releases the frame slot; after the erase below the watch
    // methods no longer know the id.
    WithCallback([&](ConfCallback& c) { c.onSarvoUserLeave(id, name); });
    CpS::MutexLock lock(&mSourceLock);
    mParticipantNames.erase(id);
    mParticipantUris.erase(id);
  }
}

// Watching sources -----------------------------------------------------------

void SarvoSupportImpl::DoScaleVideoFrame(uint32_t eventId, uint32_t sourceId, int32_t width, int32_t height) {
  std::string uri;
  {
    CpS::MutexLock lock(&mSourceLock);
    // Callers name a source by its numeric id, while the engine's record wants the URI text, so
    // the id is translated through the participant table.
    auto it = mParticipantUris.find(sourceId);
    if (it != mParticipantUris.end()) uri = it->second;
  }
  // An unknown id, such as that of a participant who has just left, is logged and nothing is sent.
  if (uri.empty()) {
    CPS_LOG(4, "failed to ScaleVideoFrame for (not exsited) uri: " << sourceId);
    return;
  }
  CPS_LOG(2, "ScaleVideoFrame uri: " << uri << ", height: " << height << ", with: " << width);
  uint8_t watch[kWatchSize] = {};
  PutRecordText(watch, kFrameUri, kUriSize, uri);
  PutRecordInt32(watch, kWatchWidth, width);
  PutRecordInt32(watch, kWatchHeight, height);
  PutRecordInt32(watch, kWatchFrameRate, 15);
  PutRecordInt32(watch, kWatchOption1, 5);
  EngineSendEvent(eventId, watch, kWatchSize);
}

// Start and restart send the same record and differ only in the event id.
void SarvoSupportImpl::ScaleVideoFrame(uint32_t sourceId, int32_t width, int32_t height) {
  DoScaleVideoFrame(kInStartWatchVideoSource, sourceId, width, height);
}

void SarvoSupportImpl::RestartVideoFrame(uint32_t sourceId, int32_t width, int32_t height) {
  DoScaleVideoFrame(kInRestartWatchVideoSource, sourceId, width, height);
}

// Works only while the participant is still in the table; once OnParticipantChanged has removed
// it, the call logs and sends nothing.
void SarvoSupportImpl::StopVideoFrame(uint32_t sourceId) {
  std::string uri;
  {
    CpS::MutexLock lock(&mSourceLock);
    auto it = mParticipantUris.find(sourceId);
    if (it != mParticipantUris.end()) uri = it->second;
  }
  if (uri.empty()) {
    CPS_LOG(4, "failed to StopVideoFrame for (not exsited) uri: " << sourceId);
    return;
  }
  uint8_t stop[kStopWatchSize] = {};
  PutRecordText(stop, kFrameUri, kUriSize, uri);
  EngineSendEvent(kInStopWatchVideoSource, stop, kStopWatchSize);
}

// Devices, volume and mute ---------------------------------------------------

std::string SarvoSupportImpl::GetConfig() {
  auto config = std::make_unique<ConfigurationRecord>();
  // A failed request gives an empty string, not an empty JSON object, so the caller can tell it
  // from a machine without devices.
  if (!SarvoRequest(kRequestGetConfiguration, config.get(), true, "get configuration")) return std::string();
  CpS::EasyJson json;
  // One row per kind of device, so that a single loop reads all three. The last three members are
  // byte offsets into the configuration record.
  struct Kind {
    const char* list;
    const char* current;
    uint32_t names, count, selected;
  };
  const Kind kinds[] = {
      {"camera", "currentCamera", SARVO_CLIENT_CONFIGURATION_CAMERA_NAMES, SARVO_CLIENT_CONFIGURATION_CAMERA_COUNT,
       SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED},
      {"microphone", "currentMicrophone", SARVO_CLIENT_CONFIGURATION_MIC_NAMES, SARVO_CLIENT_CONFIGURATION_MIC_COUNT,
       SARVO_CLIENT_CONFIGURATION_MIC_SELECTED},
      {"speaker", "currentSpeaker", SARVO_CLIENT_CONFIGURATION_SPEAKER_NAMES,
       SARVO_CLIENT_CONFIGURATION_SPEAKER_COUNT, SARVO_CLIENT_CONFIGURATION_SPEAKER_SELECTED},
  };
  for (const Kind& k : kinds) {
    // Read as unsigned, a count of -1 becomes 4294967295 and is then held to the limit below, so
    // the loop cannot run past the name fields.
    const uint32_t count = static_cast<uint32_t>(Int(*config, k.count));
    // The record holds at most this many names.
    const uint32_t listed = std::min(count, SARVO_CLIENT_CONFIGURATION_MAX_DEVICES);
    CpS::EasyJson array("[]");
    for (uint32_t i = 0; i < listed; ++i) {
      CpS::EasyJson device;
      device.SetInt("id", static_cast<int32_t>(i));
      // The names lie in fixed-width fields one after another: device 2 starts two field sizes
      // after the first name. The id given to the page is this same position, which SetDevice
      // takes back as an index.
      device.SetString("name", Text(*config, k.names + SARVO_CLIENT_CONFIGURATION_NAME_SIZE * i,
                                    SARVO_CLIENT_CONFIGURATION_NAME_SIZE - 1));
      array.Append(device);
    }
    json.SetArray(k.list, array);
    // Left out for an empty list, so that the page does not take 0 for a selected device.
    if (count != 0) json.SetInt(k.current, Int(*config, k.selected));
  }
  return json.ToString();
}

// Only queues the change, so true means accepted, not done. The outcome goes to the page through
// OnSetLocalSpeaker, OnSetLocalMic and OnSetLocalCamera. A negative index leaves that kind of
// device alone, which is how the three methods below change just one.
bool SarvoSupportImpl::SetDevice(int32_t camera, int32_t mic, int32_t speaker) {
  if (mDestroyCalled.load()) return false;
  pushCommand(BindCommand(&SarvoSupportImpl::DoSetDeviceConfig, camera, mic, speaker), nullptr, 0);
  return true;
}

bool SarvoSupportImpl::SetSpeaker(int32_t index) { return SetDevice(-1, -1, index); }
bool SarvoSupportImpl::SetMic(int32_t index) { return SetDevice(-1, index, -1); }
bool SarvoSupportImpl::SetCamera(int32_t index) { return SetDevice(index, -1, -1); }

// Reads the configuration, replaces the chosen indices, writes it back and reports for each kind
// that was asked for. If the configuration cannot be read, the page hears nothing.
void SarvoSupportImpl::DoSetDeviceConfig(int32_t camera, int32_t mic, int32_t speaker) {
  auto config = std::make_unique<ConfigurationRecord>();
  if (!SarvoRequest(kRequestGetConfiguration, config.get(), true, "get configuration")) return;
  // An index past the list goes to the engine as it is, so that the page
  // hears the engine's refusal instead of a success.
  if (camera >= 0) PutRecordInt32(config->bytes, SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED, camera);
  if (mic >= 0) PutRecordInt32(config->bytes, SARVO_CLIENT_CONFIGURATION_MIC_SELECTED, mic);
  if (speaker >= 0) PutRecordInt32(config->bytes, SARVO_CLIENT_CONFIGURATION_SPEAKER_SELECTED, speaker);
  // One request may change three devices, so the code is a set of bits that can name several
  // failures at once.
  uint32_t code = 0;
  SarvoRequest(kRequestSetConfiguration, config.get(), false, "set configuration", &code);
  if (code == 0) CPS_LOG(2, "Set configuration successfully for SARVO_CLIENT_REQUEST_SET_CONFIGURATION");
  {
    std::lock_guard<std::recursive_mutex> lock(callbackLock_);
    if (!mCallback) return;
  }
  // Ties one kind of device to its two error bits, their log lines and the page's notification.
  struct Report {
    int32_t index;
    uint32_t wrongBit;
    const char* wrongLine;
    uint32_t failBit;
    const char* failLine;
    void (ConfCallback::*notify)(int32_t);
  };
  const Report reports[] = {
      {speaker, SARVO_CLIENT_ERROR_WRONG_SPEAKER_NUM, "Set configuration ERROR: SARVO_CLIENT_ERROR_WRONG_SPEAKER_NUM",
       SARVO_CLIENT_ERROR_SET_SPEAKER, "Set configuration ERROR: SARVO_CLIENT_ERROR_SET_SPEAKER",
       &ConfCallback::OnSetLocalSpeaker},
      {mic, SARVO_CLIENT_ERROR_WRONG_MIC_NUM, "Set configuration ERROR: SARVO_CLIENT_ERROR_WRONG_MIC_NUM",
       SARVO_CLIENT_ERROR_SET_MIC, "Set configuration ERROR: SARVO_CLIENT_ERROR_SET_MIC",
       &ConfCallback::OnSetLocalMic},
      {camera, SARVO_CLIENT_ERROR_WRONG_CAMERA_NUM, "Set configuration ERROR: SARVO_CLIENT_ERROR_WRONG_CAMERA_NUM",
       SARVO_CLIENT_ERROR_SET_CAMERA, "Set configuration ERROR: SARVO_CLIENT_ERROR_SET_CAMERA",
       &ConfCallback::OnSetLocalCamera},
  };
  for (const Report& r : reports) {
    if (r.index < 0) continue;
    bool reported = false;
    if (code & r.wrongBit) {
      CPS_LOG(4, r.wrongLine);
      reported = true;
    }
    if (code & r.failBit) {
      CPS_LOG(4, r.failLine);
      reported = true;
    }
    // A kind reports the full code only if one of its own bits is set, and 0 otherwise. If both
    // microphone and speaker were changed and only the wrong-microphone bit comes back, the
    // speaker reports 0 and the microphone the code.
    const int32_t value = reported ? static_cast<int32_t>(code) : 0;
    WithCallback([&](ConfCallback& c) { (c.*r.notify)(value); });
  }
}

// Sets four starting values in one round trip and fails if either request does.
// CheckLocalFrameTimeout may later change the video preference from 0 to 1.
bool SarvoSupportImpl::ApplyInitialConfiguration() {
  auto config = std::make_unique<ConfigurationRecord>();
  if (!SarvoRequest(kRequestGetConfiguration, config.get(), true, "get configuration")) return false;
  PutRecordInt32(config->bytes, SARVO_CLIENT_CONFIGURATION_VIDEO_PREFERENCE, 0);
  PutRecordInt32(config->bytes, SARVO_CLIENT_CONFIGURATION_ECHO_CANCELLATION, 1);
  PutRecordInt32(config->bytes, SARVO_CLIENT_CONFIGURATION_GAIN_CONTROL, 1);
  PutRecordInt32(config->bytes, SARVO_CLIENT_CONFIGURATION_SELF_VIEW_POLICY, 1);
  return SarvoRequest(kRequestSetConfiguration, config.get(), false, "set configuration");
}

// Every name other than "in" means the output side. The record starts at zero and the request's
// result is not passed on, so 0 may also stand for a failed request.
int32_t SarvoSupportImpl::GetVolume(const std::string& which) {
  IntRecord value{};
  SarvoRequest(which == "in" ? kRequestGetVolumeAudioIn : kRequestGetVolumeAudioOut, &value, false, "");
  return RecordInt32(value.bytes, sizeof(value.bytes), 0);
}

void SarvoSupportImpl::SetVolume(const std::string& which, int32_t volume) {
  IntRecord value;
  PutRecordInt32(value.bytes, 0, volume);
  SarvoRequest(which == "in" ? kRequestSetVolumeAudioIn : kRequestSetVolumeAudioOut, &value, false, "");
}

bool SarvoSupportImpl::MuteMic(bool mute) {
  FlagRecord flag{{static_cast<uint8_t>(mute ? 1 : 0)}};
  return SarvoInEvent(kInMuteAudioIn, &flag, "mute audio in");
}

bool SarvoSupportImpl::MuteSpeaker(bool mute) {
  FlagRecord flag{{static_cast<uint8_t>(mute ? 1 : 0)}};
  return SarvoInEvent(kInMuteAudioOut, &flag, "mute audio out");
}

bool SarvoSupportImpl::MuteCamera(bool mute) {
  FlagRecord flag{{static_cast<uint8_t>(mute ? 1 : 0)}};
  SarvoInEvent(kInMuteVideo, &flag, "mute video out");
  // The stored 1 keeps CheckLocalFrameTimeout from treating a muted camera as a missing one, and 0
  // lets it look again. mCameraOn is not touched, as EnableWindowShare needs it to know whether to
  // unmute later.
  mLocalFrameTime = mute ? 1 : 0;
  // Gives back the requested state, unlike the other two mute methods, which return the result of
  // the send.
  return mute;
}

// Preview, sharing and windows -------------------------------------------------

bool SarvoSupportImpl::EnablePreview(bool enable) {
  // With no engine running there is nothing to switch, so the call counts as done and none of the
  // flags below change.
  if (mStatus.load() == kStatusIdle) return true;
  mCameraNotify = true;
  // Remembers the user's choice for EnableWindowShare, which mutes and unmutes only a camera that
  // is on by this flag.
  mCameraOn = enable;
  mLocalFrameTime = enable ? 0 : 1;
  uint8_t preview[kPreviewSize] = {};
  PutRecordInt32(preview, kPreviewMode, enable ? 1 : 0);
  preview[kPreviewFlag] = enable ? 1 : 0;
  EngineSendEvent(kInPreview, preview, kPreviewSize);
  // Two events are sent: the preview record above and the start or stop of the self view. The
  // return value speaks for this second one only.
  const bool taken = EngineSendEvent(enable ? kInStartWatchSelfView : kInStopWatchSelfView, nullptr, 0);
  if (enable) {
    if (taken) {
      CPS_LOG(2, "succeed to send SARVO_CLIENT_IN_EVENT_START_WATCH_SELF_VIEW.");
    } else {
      CPS_LOG(2, "failed to send SARVO_CLIENT_IN_EVENT_START_WATCH_SELF_VIEW.");
    }
  } else if (taken) {
    CPS_LOG(2, "succeed to send SARVO_CLIENT_IN_EVENT_STOP_WATCH_SELF_VIEW.");
  } else {
    CPS_LOG(2, "failed to send SARVO_CLIENT_IN_EVENT_STOP_WATCH_SELF_VIEW.");
  }
  return taken;
}

bool SarvoSupportImpl::EnableWindowShare(bool enable, const std::string& window) {
  CPS_LOG(2, "Access: EnableWindowShare, winhandle = " << window << ", enabled = " << (enable ? 1 : 0)
                                                        << ", mShared = " << (mShared.load() ? 1 : 0));
  if (!enable) {
    // Without a running share there is nothing to end; nothing is sent and the camera is left
    // alone.
    if (!mShared.load()) return false;
    // Undoes the mute made when the share began. A camera the user had turned off stays off.
    if (mCameraOn.load()) MuteCamera(false);
    const bool taken = EngineSendEvent(kInUnshare, nullptr, 0);
    mShared = false;
    CPS_LOG(2, "Access: SARVO_CLIENT_IN_EVENT_UNSHARE");
    return taken;
  }
  // A running share is ended before the new one is announced, so switching from one window to
  // another needs no separate stop.
  if (mShared.load()) {
    if (!EngineSendEvent(kInUnshare, nullptr, 0)) CPS_LOG(4, "SARVO_CLIENT_IN_EVENT_UNSHARE failed.");
    CPS_LOG(2, "Access: SARVO_CLIENT_IN_EVENT_UNSHARE");
  }
  uint8_t share[kShareSize] = {};
  int32_t type = 2;
  // Empty text, a single character or an id from the last EnumWindows means a desktop; other text
  // must be a window handle from that same listing. So "1" is a desktop at once, while a longer
  // text found in neither table is refused.
  bool desktop = window.empty() || window.size() == 1;
  win::HWND handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(windowLock_);
    if (!desktop && mDesktopIds.count(window)) desktop = true;
    if (!desktop) {
      auto it = mWindowHandles.find(window);
      if (it != mWindowHandles.end()) handle = it->second;
    }
  }
  if (desktop) {
    PutRecordInt32(share, kShareType, 2);
    PutRecordInt32(share, kShareHandle, 1);
    PutRecordText(share, kShareDesktopId, kShareDesktopIdSize, window);
  } else {
    // The window may have been closed since EnumWindows listed it, so the stored handle is checked
    // once more.
    if (!handle || !win::IsWindow(handle)) {
      CPS_LOG(2, "EnableWindowShare invalid window handle.");
      return false;
    }
    type = 1;
    PutRecordInt32(share, kShareType, 1);
    // Windows keeps window handles within 32 significant bits, also in 64-bit processes, so the
    // narrowing loses nothing.
    PutRecordInt32(share, kShareHandle, static_cast<int32_t>(reinterpret_cast<uintptr_t>(handle)));
    CPS_LOG(2, "EnableWindowShare window handle: " << ToString(handle));
    BringWindowToFront(handle);
  }
  const bool taken = EngineSendEvent(kInShare, share, kShareSize);
  CPS_LOG(2, "Access: SARVO_CLIENT_IN_EVENT_SHARE, share type = " << type);
  mShared = taken;
  // The camera is muted while a share runs. mCameraOn stays true, so that ending the share unmutes
  // it.
  if (mCameraOn.load()) MuteCamera(true);
  return taken;
}

// Lists the desktops first and then the windows in stacking order, each with a name and a handle
// text that EnableWindowShare accepts. If the desktop request fails, the windows are still listed.
std::string SarvoSupportImpl::EnumWindows() {
  CpS::EasyJson array("[]");
  std::map<std::string, win::HWND> handles;
  std::set<std::string> desktops;
  auto record = std::make_unique<WindowsRecord>();
  if (SarvoRequest(kRequestGetWindowsAndDesktops, record.get(), true, "")) {
    const uint32_t count = static_cast<uint32_t>(Int(*record, kDisplayCount));
    const std::vector<Desktop> list = ReadDesktops(record->bytes, kWindowsSize);
    for (size_t i = 0; i < list.size(); ++i) {
      std::string name;
      // A single desktop gets the plain name. With three, the primary at position 0, the entries
      // are the main desktop name and the plain name followed by 1 and 2.
      if (count == 1) {
        name = kDesktopName;
      } else if (list[i].primary) {
        name = kMainDesktopName;
      } else {
        name = std::string(kDesktopName) + std::to_string(i);
      }
      desktops.insert(list[i].id);
      CpS::EasyJson entry;
      entry.SetString("name", name);
      entry.SetString("handle", list[i].id);
      array.Append(entry);
    }
  }
  const uint32_t self = win::GetCurrentProcessId();
  for (win::HWND window : win::ListTopLevelWindowsInZOrder()) {
    // Skips what a user would hardly choose: tool windows and hidden ones here, and below the
    // windows of this process, those without a title and the helper's video windows.
    if ((win::GetWindowLongPtrA(window, win::GWL_EXSTYLE) & win::WS_EX_TOOLWINDOW) != 0) continue;
    if (!win::IsWindowVisible(window)) continue;
    char title[4096] = {};
    // A longer title is cut to fit with its terminator. The buffer starts zeroed, so a window
    // whose title cannot be read counts as untitled and is skipped.
    win::GetWindowTextA(window, title, sizeof(title));
    uint32_t process = 0;
    win::GetWindowThreadProcessId(window, &process);
    const std::string text(title);
    if (process == self || text.empty() || text.find(kVideoWord) != std::string::npos) continue;
    const std::string handle = ToString(window);
    handles[handle] = window;
    CpS::EasyJson entry;
    entry.SetString("name", text);
    entry.SetString("handle", handle);
    array.Append(entry);
  }
  {
    // Both tables are built without the lock and swapped in together, so EnableWindowShare does
    // not see a mix of two listings. Handles from the earlier listing are forgotten unless they
    // came up again.
    std::lock_guard<std::mutex> lock(windowLock_);
    mWindowHandles.swap(handles);
    mDesktopIds.swap(desktops);
  }
  return array.ToString();
}

// Queries and the report -------------------------------------------------------

std::string SarvoSupportImpl::GetCurrentUser() {
  // An idle driver and a failed request both give an empty string.
  if (mStatus.load() == kStatusIdle) return std::string();
  auto record = std::make_unique<CurrentUserRecord>();
  if (!SarvoRequest(kRequestGetCurrentUser, record.get(), true, "")) return std::string();
  const CurrentUserRecord& r = *record;
  // The PINs go to the page only; nothing here logs them.
  CpS::EasyJson json;
  json.SetString("currentUserDisplay", Text(r, kUserDisplay, kUserDisplaySize));
  json.SetString("currentUserID", Text(r, kUserId, kUserIdSize));
  json.SetString("emailAddress", Text(r, kUserEmail, kUserEmailSize));
  json.SetString("entityId", Text(r, kUserEntity, kUserEntitySize));
  json.SetString("extension", Text(r, kUserExtension, kUserExtensionSize));
  json.SetBool("hasModeratorPin", r.bytes[kUserHasModeratorPin] != 0);
  json.SetBool("hasPin", r.bytes[kUserHasPin] != 0);
  json.SetString("moderatorPin", Text(r, kUserModeratorPin, kUserModeratorPinSize));
  json.SetString("roomPin", Text(r, kUserRoomPin, kUserRoomPinSize));
  json.SetString("roomUrl", Text(r, kUserRoomUrl, kUserRoomUrlSize));
  return json.ToString();
}

// Joins two answers of the engine: the details, asked for one index at a time, and the statistics
// list, matched by the hash of the URI. A participant without statistics is still listed, only
// without figures.
std::string SarvoSupportImpl::GetParticipants() {
  EngineSendRequest(kRequestStatisticsEnable, nullptr, 0);
  auto participants = std::make_unique<ParticipantsRecord>();
  if (!SarvoRequest(kRequestGetParticipants, participants.get(), true, "")) return std::string();
  const uint32_t count = static_cast<uint32_t>(Int(*participants, kParticipantsCount));
  auto list = std::make_unique<StatisticsListRecord>();
  std::map<uint32_t, StatisticsEntry> statistics;
  // As in OnJoinedIn, lists of different length are not combined; the map then stays empty.
  if (SarvoRequest(kRequestGetParticipantStatisticsList, list.get(), true, "get participant statistics list") &&
      StatisticsListCount(list->bytes, kStatisticsListSize) == count && count != 0) {
    for (StatisticsEntry& e : ReadStatisticsList(list->bytes, kStatisticsListSize)) {
      // std::move only makes a reference, so e.uri is still intact when it is hashed; the entry is
      // moved when the map builds its element. If two entries share a hash, the first is kept.
      statistics.emplace(renderer::HashString(e.uri.c_str()), std::move(e));
    }
  }
  CpS::EasyJson array("[]");
  // The record holds at most 24 participants, whatever its count says.
  for (uint32_t i = 0; i < count && i < kParticipantsMax; ++i) {
    auto details = std::make_unique<DetailsRecord>();
    // The record works in both directions: it carries the index to the engine and brings the
    // details back.
    PutRecordInt32(details->bytes, kDetailsIndex, static_cast<int32_t>(i));
    // An index the engine gives no details for is skipped, so the array may be shorter than count.
    if (!SarvoRequest(kRequestGetParticipantDetailsAt, details.get(), false, "get participant details AT")) continue;
    const DetailsRecord& d = *details;
    const uint32_t id = renderer::HashString(Text(d, kDetailsUri, kDetailsUriSize).c_str());
    const bool videoBlocked = d.bytes[kDetailsVideoBlocked] != 0;
    const bool shareBlocked = d.bytes[kDetailsShareBlocked] != 0;
    CpS::EasyJson entry;
    entry.SetString("uri", ToString(id));
    entry.SetString("name", Text(d, kDetailsName, kDetailsNameSize));
    entry.SetString("entityID", Text(d, kDetailsEntityId, kDetailsEntityIdSize));
    entry.SetString("participantID", Text(d, kDetailsParticipantId, kDetailsParticipantIdSize));
    entry.SetBool("isAudioBlocked", d.bytes[kDetailsAudioBlocked] != 0);
    entry.SetBool("isVideoBlocked", videoBlocked);
    entry.SetBool("isShareBlocked", shareBlocked);
    auto it = statistics.find(id);
    if (it != statistics.end()) {
      const StatisticsEntry& s = it->second;
      entry.SetInt("audioKBitsPerSecRecv", s.audioKbps);
      entry.SetInt("firs", s.firs);
      entry.SetInt("nacks", s.nacks);
      // Camera and share can each bring video, so the video figures are left out only when both
      // are blocked.
      if (!(videoBlocked && shareBlocked)) {
        entry.SetInt("videoDecodedFrameRate", s.decodedFrameRate);
        entry.SetInt("videoDisplayedFrameRate", s.displayedFrameRate);
        entry.SetInt("videoFrameRate", s.frameRate);
        entry.SetInt("videoKBitsPerSecRecv", s.videoKbps);
        entry.SetInt("videoResolution_xPos", s.xPos);
        entry.SetInt("videoResolution_yPos", s.yPos);
        entry.SetInt("videoResolution_width", s.width);
        entry.SetInt("videoResolution_height", s.height);
      }
    }
    array.Append(entry);
  }
  return array.ToString();
}

// Makes a new Join possible at once. The report is queued as a command, like the samples that fill
// the statistics logs, which are used without a lock; the page may therefore hear of the end
// before it gets the report.
void SarvoSupportImpl::OnConferenceEnd() {
  mStatus = kStatusStarted;
  pushCommand(BindCommand(&SarvoSupportImpl::DoUpdateLog), nullptr, 0);
  WithCallback([](ConfCallback& c) { c.onConferenceEnd(); });
}

void SarvoSupportImpl::DoUpdateLog() {
  // The exchange lets only the first call through, so one conference gives one report. The flag
  // also stops the sampler, and OnJoinedIn clears it.
  if (mConfLogDone.exchange(true)) return;
  // Empty logs are not compressed: a conference that ended before the first sample reports
  // "videorcvstat=&videosndstat=".
  if (!mSendStatLog.empty()) mSendStatLog = Compressed(mSendStatLog);
  if (!mRecvStatLog.empty()) mRecvStatLog = Compressed(mRecvStatLog);
  const std::string report = "videorcvstat=" + mRecvStatLog + "&videosndstat=" + mSendStatLog;
  bool registered;
  {
    std::lock_guard<std::recursive_mutex> lock(callbackLock_);
    registered = mCallback != nullptr;
  }
  if (registered) {
    CPS_LOG(2, "OnSarvoConfLog bytes: " << report.size() << ", SarvoSendLog bytes: " << mSendStatLog.size()
                                        << ", SarvoRecvLog bytes: " << mRecvStatLog.size());
    WithCallback([&](ConfCallback& c) { c.OnSarvoConfLog(report); });
  }
  // Cleared also when nobody received the report: the strings now hold compressed text, to which
  // the next conference's lines must not be added.
  mSendStatLog.clear();
  mRecvStatLog.clear();
}

// Takes one sample and queues itself for the next. When one of these checks fails it returns
// without queueing, which is how the chain ends.
void SarvoSupportImpl::SampleStatistics(uint32_t run) {
  if (!mSarvoInited.load() || mDestroyCalled.load() || mConfLogDone.load() || run != mSamplerRun.load()) return;
  std::map<uint32_t, std::string> names;
  {
    CpS::MutexLock lock(&mSourceLock);
    names = mParticipantNames;
  }
  // Keeps the low 32 bits only: 1700000000000 becomes -807049216. Readers can rely on the
  // difference between two samples, not on the value itself.
  const int32_t now = static_cast<int32_t>(static_cast<uint32_t>(CpS::NowMillis()));
  // Each entry names its participant by URI: its figures go under that
  // participant's callee id.
  for (size_t i = 0; i < names.size(); ++i) {
    StatisticsAtRecord at{};
    // The size of names only tells how many indices to ask for; an index has no relation to the
    // order of the map.
    PutRecordInt32(at.bytes, kStatisticsAtIndex, static_cast<int32_t>(i));
    SarvoRequest(kRequestGetParticipantStatisticsAt, &at, false, "");
    // The record starts zeroed, so a request that fails without writing leaves this byte at 0 and
    // the index is skipped.
    if (at.bytes[kStatisticsAtValid] != 1) continue;
    const StatisticsEntry e = ReadStatisticsEntry(at.bytes, kStatisticsAtSize, kStatisticsAtEntry);
    auto named = names.find(renderer::HashString(e.uri.c_str()));
    if (named == names.end()) continue;
    const std::string callee = CalleeId(named->second);
    if (callee.empty()) continue;
    CpS::EasyJson line;
    line.SetString("calleeid", callee);
    line.SetInt("curTime", now);
    line.SetInt("width", e.width);
    line.SetInt("height", e.height);
    line.SetInt("vKbpsRcv", e.videoKbps);
    line.SetInt("aKbpsRcv", e.audioKbps);
    line.SetInt("fr", e.frameRate);
    line.SetInt("dFr", e.decodedFrameRate);
    line.SetInt("disFr", e.displayedFrameRate);
    line.SetInt("nack", e.nacks);
    AppendStatisticsLine(mRecvStatLog, line.ToString(), kStatisticsLogLimit);
  }
  // These records are zeroed as well, so a request that brings nothing shows as zeros and the line
  // keeps all its keys.
  BandwidthRecord bandwidth{};
  FrameRateRecord rates{};
  MediaInfoRecord media{};
  SarvoRequest(kRequestGetBandwidthInfo, &bandwidth, false, "");
  SarvoRequest(kRequestGetVideoFrameRateInfo, &rates, false, "");
  SarvoRequest(kRequestGetMediaInfo, &media, false, "");
  CpS::EasyJson line;
  line.SetInt("curTime", now);
  line.SetInt("availRcvVBw", Int(bandwidth, kBandwidthAvailRecv));
  line.SetInt("actRcvVBw", Int(bandwidth, kBandwidthActRecv));
  line.SetInt("availSdVBw", Int(bandwidth, kBandwidthAvailSend));
  line.SetInt("actSdVBw", Int(bandwidth, kBandwidthActSend));
  line.SetInt("RTT", Int(media, kMediaInfoRtt));
  line.SetInt("NackNum", Int(media, kMediaInfoNack));
  // The three rates are 32-bit numbers one after another, hence the offsets 0, 4 and 8.
  line.SetInt("capFr", Int(rates, 0));
  line.SetInt("encodeFr", Int(rates, 4));
  line.SetInt("sendFr", Int(rates, 8));
  AppendStatisticsLine(mSendStatLog, line.ToString(), kStatisticsLogLimit);
  // Queued at the end, so two samples of one run are not pending together. The run number is
  // passed on unchanged, so a newer conference can outdate the chain.
  pushCommand(BindCommand(&SarvoSupportImpl::SampleStatistics, run), nullptr, 5000);
}

}  // namespace quorvel::videoaddon
