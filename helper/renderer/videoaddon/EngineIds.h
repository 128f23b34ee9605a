// Numbers of the engine's IN events, requests and OUT events that the
// conference add-on sends or handles, and the byte layouts of the OUT blocks
// it reads. Blocks are read by offset, never through a host structure, so the
// layouts hold on every word size.
#pragma once

#include <cstdint>

namespace quorvel::videoaddon {

// IN events.
constexpr uint32_t kInCancel = 200;
constexpr uint32_t kInLeave = 201;
constexpr uint32_t kInMuteAudioIn = 500;
constexpr uint32_t kInMuteAudioOut = 501;
constexpr uint32_t kInMuteVideo = 502;
constexpr uint32_t kInMuteDefaultRendering = 503;
constexpr uint32_t kInPreview = 400;
constexpr uint32_t kInShare = 600;
constexpr uint32_t kInUnshare = 601;
constexpr uint32_t kInRoomLink = 1604;
constexpr uint32_t kInRoomLinkEx = 1606;
constexpr uint32_t kInStartWatchVideoSource = 3210;
constexpr uint32_t kInStopWatchVideoSource = 3211;
constexpr uint32_t kInStartWatchSelfView = 3213;
constexpr uint32_t kInStopWatchSelfView = 3214;
constexpr uint32_t kInRestartWatchVideoSource = 3216;
constexpr uint32_t kInSetRendererVisible = 3215;

// Requests.
constexpr uint32_t kRequestGetConfiguration = 100100;
constexpr uint32_t kRequestSetConfiguration = 100101;
constexpr uint32_t kRequestGetVolumeAudioIn = 100300;
constexpr uint32_t kRequestSetVolumeAudioIn = 100301;
constexpr uint32_t kRequestGetVolumeAudioOut = 100302;
constexpr uint32_t kRequestSetVolumeAudioOut = 100303;
constexpr uint32_t kRequestEnableAppShare = 100502;
constexpr uint32_t kRequestGetCurrentUser = 101500;
constexpr uint32_t kRequestGetParticipants = 101503;
constexpr uint32_t kRequestStatisticsEnable = 101600;
constexpr uint32_t kRequestGetBandwidthInfo = 101602;
constexpr uint32_t kRequestGetVideoFrameRateInfo = 101604;
constexpr uint32_t kRequestGetMediaInfo = 101605;
constexpr uint32_t kRequestGetParticipantStatisticsAt = 101611;
constexpr uint32_t kRequestGetParticipantStatisticsList = 101613;
constexpr uint32_t kRequestGetParticipantDetailsAt = 101614;
constexpr uint32_t kRequestGetWindowsAndDesktops = 102200;
constexpr uint32_t kRequestSetWatchVideoFrameFormat = 102521;

// OUT events.
enum OutEvent : uint32_t {
  kOutLogicStarted = 200,
  kOutSignIn = 300,
  kOutSubscribing = 400,
  kOutDeviceSelect = 600,
  kOutDeviceSelectionChanged = 601,
  kOutSelectedDeviceOnOsChanged = 603,
  kOutJoining = 900,
  kOutJoinProgress = 901,
  kOutConferenceActive = 1200,
  kOutConferenceEnded = 1201,
  kOutParticipantsChanged = 1202,
  kOutRemoteSourceAdded = 1210,
  kOutRemoteSourceRemoved = 1211,
  kOutIncomingCall = 1300,
  kOutMutedAudioIn = 1500,
  kOutMutedAudioOut = 1501,
  kOutMutedVideo = 1502,
  kOutMutedServerAudioIn = 1503,
  kOutMutedServerVideo = 1504,
  kOutAddShare = 1600,
  kOutRemoveShare = 1601,
  kOutParticipantsLimit = 1800,
  kOutQuietTick = 2004,  // sent often, carries nothing the add-on uses
  kOutMediaControl = 2200,
  kOutLogin = 2300,
  kOutLinked = 2302,
  kOutRoomLink = 2305,
  kOutSelectedParticipantsChanged = 2450,
  kOutCallState = 2500,
  kOutLectureModeStage = 2800,
  kOutLectureModePresenterChanged = 2802,
  kOutWatchedSourceFrame = 2811,
  kOutSelfViewFrame = 2812,
};

constexpr uint32_t kUriSize = 257;

// Remote source added or removed: 520 bytes.
constexpr uint32_t kSourceChangedType = 0;
constexpr uint32_t kSourceChangedUri = 4;
constexpr uint32_t kSourceChangedDisplayName = 261;
constexpr uint32_t kSourceChangedSourceName = 389;
constexpr uint32_t kSourceChangedNameSize = 128;

// Room link result: 268 bytes.
constexpr uint32_t kRoomLinkError = 0;
constexpr uint32_t kRoomLinkStage = 4;

// Frame block: 296 bytes of header, then the pixels.
constexpr uint32_t kFrameUri = 0;
constexpr uint32_t kFrameKind = 260;
constexpr uint32_t kFrameSourceValue = 268;
constexpr uint32_t kFrameWidth = 276;
constexpr uint32_t kFrameHeight = 280;
constexpr uint32_t kFrameFormat = 284;
constexpr uint32_t kFrameByteCount = 288;
constexpr uint32_t kFramePixels = 292;
constexpr uint32_t kFrameHeaderSize = 296;

// Watch request of a video source: 288 bytes (the stop request is its first
// 268).
constexpr uint32_t kWatchSize = 288;
constexpr uint32_t kStopWatchSize = 268;
constexpr uint32_t kWatchKind = 260;
constexpr uint32_t kWatchReserved = 264;
constexpr uint32_t kWatchWidth = 268;
constexpr uint32_t kWatchHeight = 272;
constexpr uint32_t kWatchFrameRate = 276;
constexpr uint32_t kWatchOption1 = 280;
constexpr uint32_t kWatchOption2 = 284;

}  // namespace quorvel::videoaddon
