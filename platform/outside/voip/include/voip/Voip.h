// The interface of the outside VoIP library `voip`, as its callers bind it.
//
// The library exports CreateGxConference and DestroyGxConference, looked up
// by name. The engine is an object whose table of operations is called by
// slot; the client registers an event sink (slot 1) that the library calls
// on threads of its own. Texts are NUL-terminated UTF-8 owned by the caller
// for the duration of a call; integers are signed 32-bit; booleans one byte.
// Slots the client never calls are reserved here; the declaration order is
// the slot order and must not change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace voip {

// The library's callback interface; the declaration order is the slot order.
class IVoipEventSink {
 public:
  virtual void onRegisterStatus(bool bSucceed, int32_t errCode) = 0;                                    // 0
  virtual void onErrorOcurr(int32_t errCode, const char* userId, const char* errorInfo) = 0;            // 1
  virtual void onMakeCallReady(const char* userId, const char* callId) = 0;                             // 2
  virtual void onMakeCallFailed(const char* userId, int32_t errCode, const char* errMsg,
                                const char* bizMsg) = 0;                                                // 3
  virtual void onAlerting(const char* userId, const char* callId, bool audioOnly, const char* extraMsg) = 0;  // 4
  virtual void Unnamed5(const char* a, const char* b) = 0;                                              // 5
  virtual void onReceiveRing(const char* userId, const char* callId, const char* extraMsg) = 0;         // 6
  virtual void onAnswer(const char* userId, const char* callId, bool audioOnly, bool remoteVideoEnabled) = 0;  // 7
  virtual void onConnected(const char* userId, const char* callId) = 0;                                 // 8
  virtual void Unnamed9(const char* a, const char* b) = 0;                                              // 9
  virtual void onDisconnected(const char* userId, const char* callId, int32_t errCode, const char* errorJson,
                              const char* bizMsg) = 0;                                                  // 10
  virtual void onHangup(const char* userId, const char* callId, int32_t errCode, const char* errorJson) = 0;  // 11
  virtual void onMediaStart(const char* userId, const char* callId) = 0;                                // 12
  virtual void Unnamed13(const char* a, const char* b, const char* c) = 0;                              // 13
  virtual void Unnamed14(const char*, const char*, const char*) {}                                      // 14
  virtual void onFetchLocalRender() = 0;                                                                // 15
  virtual void onFetchRemoteRender() = 0;                                                               // 16
  virtual void Unnamed17(const char*, const char*) {}                                                   // 17
  virtual void Unnamed18(const char*, const char*, const char*) {}                                      // 18
  virtual void Unnamed19(const char*, const char*) {}                                                   // 19
  virtual void Unnamed20(const char*, const char*) {}                                                   // 20
  virtual void Unnamed21(const char*, const char*, const char*) {}                                      // 21
  virtual void Unnamed22(const char*) {}                                                                // 22
  virtual void onConfLegCreated(const char*) {}                                                         // 23
  virtual void Unnamed24(const char* a, const char* b, const char* c) = 0;                              // 24
  virtual ~IVoipEventSink() = default;                                                                  // 25
  virtual void onLog(const char*) {}                                                                    // 26
  virtual void onNRPRequest(int32_t, const char*, const char*, const char*) {}                          // 27
  virtual void Unnamed28(const char*, const char*, const char*, const char*, const char*) {}            // 28
};

// The engine's table of operations; the declaration order is the slot order.
class IVoipEngine {
 public:
  virtual void Reserved0() = 0;                                                                          // 0
  virtual void RegisterEventSink(IVoipEventSink* sink) = 0;                                              // 1
  virtual void Reserved2() = 0;                                                                          // 2
  virtual void Reserved3() = 0;                                                                          // 3
  virtual void RegisterUser(const char* a, const char* b, const char* c, const char* d, void* reserved) = 0;  // 4
  virtual void Reserved5() = 0;                                                                          // 5
  virtual void MakeCall(const char* callee, int32_t mode, const char* extra, const char* e1, const char* e2,
                        const char* e3) = 0;                                                             // 6
  virtual void Reserved7() = 0;                                                                          // 7
  virtual void RejectCall(const char* callId, int32_t code) = 0;                                         // 8
  virtual void AcceptCall(const char* callId, bool audio, bool video) = 0;                               // 9
  virtual void Hangup(const char* callId, int32_t code) = 0;                                             // 10
  virtual void EnableVideo(const char* callId) = 0;                                                      // 11
  virtual void DisableVideo(const char* callId) = 0;                                                     // 12
  virtual void Reserved13() = 0;                                                                         // 13
  virtual void Reserved14() = 0;                                                                         // 14
  virtual void AddRemoteRender(const char* userId, int32_t a, int32_t b, int32_t c, int32_t d) = 0;      // 15
  virtual void AddLocalRender(int32_t a, int32_t b, int32_t c, int32_t d) = 0;                           // 16
  virtual void Reserved17() = 0;                                                                         // 17
  virtual void Reserved18() = 0;                                                                         // 18
  virtual void Reserved19() = 0;                                                                         // 19
  virtual void Reserved20() = 0;                                                                         // 20
  virtual void Reserved21() = 0;                                                                         // 21
  virtual void SetSpeakerVolume(int32_t volume) = 0;                                                     // 22
  virtual void SetMicVolume(int32_t volume) = 0;                                                         // 23
  virtual void MuteSpeaker(bool mute) = 0;                                                               // 24
  virtual void MuteMic(bool mute) = 0;                                                                   // 25
  virtual void Reserved26() = 0;                                                                         // 26
  virtual void Reserved27() = 0;                                                                         // 27
  virtual void OnReceiveSignalMsg(const char* message, int32_t reserved) = 0;                            // 28
  virtual void OnNRPResponse(const char* response, int32_t code) = 0;                                    // 29
  virtual void Reserved30() = 0;                                                                         // 30
  virtual void Reserved31() = 0;                                                                         // 31
  virtual void RefreshDevice() = 0;                                                                      // 32
  virtual const char* GetVideoInfo() = 0;                                                                // 33
  virtual const char* GetAudioInfo() = 0;                                                                // 34
  virtual const char* GetMicInfo() = 0;                                                                  // 35
  virtual void SetDefaultVideo(const char* device) = 0;                                                  // 36
  virtual void SetDefaultAudio(const char* device) = 0;                                                  // 37
  virtual void SetDefaultMic(const char* device) = 0;                                                    // 38

 protected:
  ~IVoipEngine() = default;  // destroyed through DestroyGxConference only
};

}  // namespace voip

extern "C" {
typedef voip::IVoipEngine* (*CreateGxConferenceFn)(void);
typedef void (*DestroyGxConferenceFn)(voip::IVoipEngine* engine);

// Test hooks of the project's stand-in library (absent from the real one).
//   VoipTestJournal copies the journal of engine calls, one per line
//   ("Create", "RegisterEventSink", "MakeCall(u1,5,,,,)", "Destroy", ...),
//   into buffer (zero-terminated, cut to size) and returns its full length.
//   VoipTestReset clears the journal and the scripted texts.
//   VoipTestSetText sets what slot 33, 34 or 35 returns.
//   VoipTestFire calls sink slot `position` of the newest live engine's sink
//   from the library's callback thread with argv (texts as given, integers
//   and booleans parsed from text) and returns once the call is done: 0, or
//   -1 without a live engine with a sink, or for an unknown position.
//   VoipTestLiveEngines: how many engines exist.
typedef size_t (*VoipTestJournalFn)(char* buffer, size_t size);
typedef void (*VoipTestResetFn)(void);
typedef void (*VoipTestSetTextFn)(int position, const char* text);
typedef int (*VoipTestFireFn)(int position, int argc, const char* const* argv);
typedef int (*VoipTestLiveEnginesFn)(void);
}

// The library's file name on this platform, beside the program.
#define VOIP_LIBRARY_FILE_NAME "libvoip.so"
