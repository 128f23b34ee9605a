// The engine's OUT events as the add-on handles them: log lines, immediate
// answers to the engine, the driver's reactions and forwarders, and the
// conversion of video frames into their render slots. Runs on the engine's
// threads; the block is read only during the call.
#include <atomic>
#include <cstring>
#include <string>

#include "EngineIds.h"
#include "RenderFrame.h"
#include "SarvoSupportImpl.h"
#include "StringHelpers.h"

namespace quorvel::videoaddon {
namespace {

int32_t ReadInt32(const uint8_t* block, uint32_t offset) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(block[offset + i]) << (8 * i);
  return static_cast<int32_t>(u);
}

void WriteInt32(uint8_t* block, uint32_t offset, int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

// A text field of the block, up to its NUL or the end of its slot.
std::string Text(const uint8_t* block, uint32_t offset, uint32_t size) {
  const char* start = reinterpret_cast<const char*>(block + offset);
  return std::string(start, strnlen(start, size));
}

uint32_t SourceId(const std::string& uri) { return quorvel::renderer::HashString(uri.c_str()); }

void ConferenceActive(SarvoSupportImpl* driver) {
  // A join the page left (or one already entered) gets no self view.
  if (driver && driver->JoinUnderWay() && driver->cameraOn()) driver->EnablePreview(true);
  IntRecord format;
  std::memcpy(format.bytes, "I420", 4);
  SarvoRequest(kRequestSetWatchVideoFrameFormat, &format, false, "GetWatchVideoFormat");
  FlagRecord enable{{1}};
  SarvoRequest(kRequestEnableAppShare, &enable, false, "SarvoClientRequestEnableAppShare");
  if (driver) driver->OnJoinedIn();
}

void ShareAdded(SarvoSupportImpl* driver, const uint8_t* block) {
  const std::string uri = Text(block, 0, kUriSize);
  uint8_t watch[kWatchSize] = {};
  std::memcpy(watch, uri.data(), uri.size());
  WriteInt32(watch, kWatchKind, 1);
  WriteInt32(watch, kWatchWidth, 640);
  WriteInt32(watch, kWatchHeight, 480);
  WriteInt32(watch, kWatchFrameRate, 30);
  WriteInt32(watch, kWatchOption1, 30);
  WriteInt32(watch, kWatchOption2, 0);
  if (driver->shared()) {
    driver->SetDeferredShare(uri);
  } else if (!EngineSendEvent(kInStartWatchVideoSource, watch, kWatchSize)) {
    CPS_LOG(2, "Failed to start watch view");
  }
  driver->ReportShareAdd(SourceId(uri));
}

void ShareRemoved(SarvoSupportImpl* driver, const uint8_t* block) {
  const std::string uri = Text(block, 0, kUriSize);
  uint8_t stop[kStopWatchSize] = {};
  std::memcpy(stop, uri.data(), uri.size());
  WriteInt32(stop, kWatchKind, 1);
  if (uri != driver->GetDeferredShare() && !EngineSendEvent(kInStopWatchVideoSource, stop, kStopWatchSize)) {
    CPS_LOG(2, "Failed to start watch view");
  }
  driver->ReportShareLeave(SourceId(uri));
}

// Why a frame was dropped, logged when it differs from the last drop's.
std::atomic<uint64_t> g_lastDrop{0};

void DropFrame(uint32_t format, int32_t width, int32_t height, uint32_t count) {
  const uint64_t key =
      (static_cast<uint64_t>(format) << 32) ^ (static_cast<uint32_t>(width) * 65599u + static_cast<uint32_t>(height));
  if (g_lastDrop.exchange(key) == key) return;
  char code[5] = {};
  std::memcpy(code, &format, 4);
  for (char& c : code) {
    if (c != 0 && (c < 0x20 || c > 0x7E)) c = '?';
  }
  CPS_LOG(3, "Video frame dropped: format \"" << code << "\", " << width << "x" << height << ", " << count
                                             << " bytes");
}

void Frame(SarvoSupportImpl* driver, uint32_t eventId, uint8_t* block, uint32_t size) {
  block[256] = 0;
  const std::string uri(reinterpret_cast<const char*>(block));
  const uint32_t id = eventId == kOutSelfViewFrame ? driver->SelfSourceId(uri) : SourceId(uri);
  const uint32_t count = static_cast<uint32_t>(ReadInt32(block, kFrameByteCount));
  if (count == 0) return;
  const int32_t width = ReadInt32(block, kFrameWidth);
  const int32_t height = ReadInt32(block, kFrameHeight);
  uint32_t format = 0;
  std::memcpy(&format, block + kFrameFormat, 4);
  uint32_t i420 = 0;
  std::memcpy(&i420, "I420", 4);
  // Only I420 planes that the block really holds are converted.
  const uint64_t area = static_cast<uint64_t>(width > 0 ? width : 0) * static_cast<uint64_t>(height > 0 ? height : 0);
  const uint64_t planes = width > 0 && height > 0 ? I420Bytes(width, height) : 0;
  const bool sane = format == i420 && width > 0 && height > 0 && area * 4 <= UINT32_MAX &&
                    static_cast<uint64_t>(count) >= planes && static_cast<uint64_t>(size) >= kFramePixels + planes;
  if (!sane) {
    DropFrame(format, width, height, count);
    return;
  }
  driver->ReportRenderFrame(ReadInt32(block, kFrameSourceValue), id, block + kFramePixels,
                            ReadInt32(block, kFrameKind), width, height);
}

}  // namespace

void OnSarvoClientEvent(ZelUint32 eventId, void* param, ZelUint32 size, void* data) {
  if (eventId != kOutQuietTick && eventId != kOutWatchedSourceFrame && eventId != kOutSelfViewFrame) {
    CPS_LOG(2, "OnSarvoClientEvent called: " << eventId);
  }
  if (eventId < 99 || eventId > 99999) return;
  auto* driver = static_cast<SarvoSupportImpl*>(data);
  auto* block = static_cast<uint8_t*>(param);
  // The smallest block each event needs; shorter ones are treated as absent.
  auto needs = [&](uint32_t bytes) { return block != nullptr && size >= bytes; };

  switch (eventId) {
    case kOutLogicStarted: {
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_LOGIC_STARTED received.");
      FlagRecord mute{{1}};
      SarvoInEvent(kInMuteDefaultRendering, &mute, "mute default render.");
      if (driver) driver->ApplyInitialConfiguration();
      break;
    }
    case kOutSignIn:
      if (!block) break;
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_SIGN_IN received");
      break;
    case kOutSubscribing: {
      if (!needs(4)) break;
      const int32_t status = ReadInt32(block, 0);
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_SUBSCRIBING received." << status);
      if (status == 0) {
        FlagRecord visible{{0}};
        SarvoInEvent(kInSetRendererVisible, &visible, "set render visible");
      }
      break;
    }
    case kOutDeviceSelect:
      CPS_LOG(2, "\t SarvoClientOutEventDeviceSelect received");
      break;
    case kOutDeviceSelectionChanged:
      if (!needs(4)) break;
      CPS_LOG(2, "\t SarvoClientOutEventDeviceSelectionChanged received");
      if (driver) driver->ReportDeviceChanged(ReadInt32(block, 0));
      break;
    case kOutSelectedDeviceOnOsChanged:
      if (!needs(4)) break;
      CPS_LOG(2, "\t SarvoClientOutEventSelectedDeviceOnOsChanged received");
      if (driver) driver->ReportOsDeviceChanged(ReadInt32(block, 0));
      break;
    case kOutJoining:
      if (!block) break;
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_JOINING SarvoClientOutEventStartProgress received.");
      break;
    case kOutJoinProgress:
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_JOIN_PROGRESS received.");
      break;
    case kOutConferenceActive:
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE received.");
      ConferenceActive(driver);
      break;
    case kOutConferenceEnded:
      if (driver) driver->OnConferenceEnd();
      break;
    case kOutParticipantsChanged:
      if (!needs(4)) break;
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED received, participantCount: "
                     << static_cast<uint32_t>(ReadInt32(block, 0)));
      if (driver) driver->OnParticipantChanged();
      break;
    case kOutRemoteSourceAdded:
    case kOutRemoteSourceRemoved: {
      if (!needs(kSourceChangedSourceName + kSourceChangedNameSize)) break;
      const bool added = eventId == kOutRemoteSourceAdded;
      const std::string uri = Text(block, kSourceChangedUri, kUriSize);
      if (added) {
        CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED SarvoClientOutEventRemoteSourceChanged "
                   "received, uri: "
                       << uri);
      } else {
        CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED SarvoClientOutEventRemoteSourceChanged "
                   "received, uri: "
                       << uri);
      }
      if (!driver) break;
      const std::string display = Text(block, kSourceChangedDisplayName, kSourceChangedNameSize);
      const std::string name = Text(block, kSourceChangedSourceName, kSourceChangedNameSize);
      const int32_t type = ReadInt32(block, kSourceChangedType);
      if (added) {
        driver->ReportRemoteSourceAdded(SourceId(uri), display, type, name);
      } else if (uri != driver->GetDeferredShare()) {
        driver->ReportRemoteSourceRemoved(SourceId(uri), display, type, name);
      }
      break;
    }
    case kOutIncomingCall:
      if (!needs(1)) break;
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_INCOMING_CALL received, invitingUser: " << Text(block, 0, size));
      break;
    case kOutMutedAudioIn:
      if (needs(1) && driver) driver->ReportMicMute(block[0] != 0);
      break;
    case kOutMutedAudioOut:
      if (needs(1) && driver) driver->ReportSpeakerMute(block[0] != 0);
      break;
    case kOutMutedVideo:
      if (needs(1) && driver) driver->ReportCameraMute(block[0] != 0);
      break;
    case kOutMutedServerAudioIn:
    case kOutMutedServerVideo:
      break;
    case kOutAddShare:
      if (!needs(kUriSize)) break;
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_ADD_SHARE received, URI: " << Text(block, 0, kUriSize));
      if (driver) ShareAdded(driver, block);
      break;
    case kOutRemoveShare:
      if (!needs(kUriSize)) break;
      CPS_LOG(2, "\t SarvoClientOutEventRemoveShare received, URI: " << Text(block, 0, kUriSize));
      if (driver) ShareRemoved(driver, block);
      break;
    case kOutParticipantsLimit:
      if (!needs(12)) break;
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT SarvoClientOutEventParticipantsLimit received, "
                 "bandWidth: "
                     << static_cast<uint32_t>(ReadInt32(block, 0)));
      if (driver) driver->ReportParticipantsLimit(ReadInt32(block, 0), ReadInt32(block, 4), ReadInt32(block, 8));
      break;
    case kOutQuietTick:
      break;
    case kOutMediaControl:
      if (!block) break;
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_MEDIA_CONTROL SarvoClientOutEventMediaControl received.");
      break;
    case kOutLogin:
      if (!block) break;
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_LOGIN received");
      break;
    case kOutLinked:
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_LINKED received.");
      break;
    case kOutRoomLink: {
      if (!needs(8)) break;
      const int32_t error = ReadInt32(block, kRoomLinkError);
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_ROOM_LINK received, error: " << error);
      if (!driver) break;
      // A sign-in stage that carries an error is a failed join: the page
      // hears of it and the driver returns to its started status.
      if (ReadInt32(block, kRoomLinkStage) == 3 && error == 0) driver->OnGuestLogin();
      if (error != 0) driver->OnLoginFail(error);
      break;
    }
    case kOutSelectedParticipantsChanged:
      if (!block) break;
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_SELECTED_PARTICIPANTS_CHANGED SarvoClientRequestParticipants "
                 "received.");
      break;
    case kOutCallState:
      if (!needs(4)) break;
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_CALL_STATE received, callState : " << ReadInt32(block, 0));
      break;
    case kOutLectureModeStage:
      if (!block) break;
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE SarvoClientOutEventLectureModeStage received.");
      break;
    case kOutLectureModePresenterChanged:
      if (!block) break;
      CPS_LOG(2, "\t SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED "
                 "SarvoClientOutEventLectureModePresenter received.");
      break;
    case kOutWatchedSourceFrame:
    case kOutSelfViewFrame:
      if (needs(kFrameHeaderSize - 4) && driver) Frame(driver, eventId, block, size);
      break;
    default:
      break;
  }
}

}  // namespace quorvel::videoaddon
