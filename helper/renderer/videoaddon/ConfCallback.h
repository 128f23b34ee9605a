// ConfCallback: the script event queue between the engine's threads and the
// page. Notifications become (script function name, JSON text) pairs queued
// under a lock; the page's poll (CallJSFunc, renderer thread) calls the
// page's functions for them and then hands over the waiting video frames.
// Frames are converted into the render-frame slots at once, on the engine's
// thread. One static instance, registered with the driver at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "RenderFrame.h"
#include "cef/V8.h"
#include "libcps/Mutex.h"

namespace quorvel::videoaddon {

class ConfCallbackBase {
 public:
  virtual ~ConfCallbackBase() = default;
  virtual void onSarvoInitComplete(int32_t code) = 0;
  virtual void onSarvoUserEnter(uint32_t id, const std::string& name) = 0;
  virtual void onSarvoUserLeave(uint32_t id, const std::string& name) = 0;
  virtual void onSarvoJoinedIn() = 0;
  virtual void onSarvoJoinFail(int32_t code) = 0;
  virtual void onShareAdd(uint32_t id) = 0;
  virtual void onShareLeave(uint32_t id) = 0;
  virtual void onSpeakerMute(bool muted) = 0;
  virtual void onMicMute(bool muted) = 0;
  virtual void onCameraMute(bool muted) = 0;
  virtual void OnSetLocalSpeaker(int32_t code) = 0;
  virtual void OnSetLocalMic(int32_t code) = 0;
  virtual void OnSetLocalCamera(int32_t code) = 0;
  virtual void onDeviceChanged(int32_t deviceType) = 0;
  virtual void onOSDeviceChanged(int32_t deviceType) = 0;
  virtual void OnRemoteSourceAdded(uint32_t id, const std::string& displayName, int32_t sourceType,
                                   const std::string& sourceName) = 0;
  virtual void OnRemoteSourceRemoved(uint32_t id, const std::string& displayName, int32_t sourceType,
                                     const std::string& sourceName) = 0;
  virtual void OnParticipantsLimit(int32_t bandwidth, int32_t cpu, int32_t users) = 0;
  virtual void OnRenderFrame(int32_t frameValue, uint32_t id, const uint8_t* i420, int32_t kind, int32_t width,
                             int32_t height) = 0;
  virtual void onSarvoLog(const std::string& text) = 0;
  virtual void OnSarvoConfLog(const std::string& text) = 0;
  virtual void onConferenceEnd() = 0;
};

class ConfCallback : public ConfCallbackBase {
 public:
  ConfCallback();
  ~ConfCallback() override;

  // The process's queue (the static object).
  static ConfCallback& Instance();

  void onSarvoInitComplete(int32_t code) override;
  void onSarvoUserEnter(uint32_t id, const std::string& name) override;
  void onSarvoUserLeave(uint32_t id, const std::string& name) override;
  void onSarvoJoinedIn() override;
  void onSarvoJoinFail(int32_t code) override;
  void onShareAdd(uint32_t id) override;
  void onShareLeave(uint32_t id) override;
  void onSpeakerMute(bool muted) override;
  void onMicMute(bool muted) override;
  void onCameraMute(bool muted) override;
  void OnSetLocalSpeaker(int32_t code) override;
  void OnSetLocalMic(int32_t code) override;
  void OnSetLocalCamera(int32_t code) override;
  void onDeviceChanged(int32_t deviceType) override;
  void onOSDeviceChanged(int32_t deviceType) override;
  void OnRemoteSourceAdded(uint32_t id, const std::string& displayName, int32_t sourceType,
                           const std::string& sourceName) override;
  void OnRemoteSourceRemoved(uint32_t id, const std::string& displayName, int32_t sourceType,
                             const std::string& sourceName) override;
  void OnParticipantsLimit(int32_t bandwidth, int32_t cpu, int32_t users) override;
  // Converts the I420 frame into the slot of (id, kind), unless the slot
  // still holds a frame the page has not taken. The caller has checked the
  // frame's size against its planes.
  void OnRenderFrame(int32_t frameValue, uint32_t id, const uint8_t* i420, int32_t kind, int32_t width,
                     int32_t height) override;
  void onSarvoLog(const std::string& text) override;
  void OnSarvoConfLog(const std::string& text) override;
  void onConferenceEnd() override;

  // The page's poll: calls the page's functions for the queued pairs, then,
  // with deliverFrames, hands the waiting frames to "onSarvoRender", and
  // moves the gathered log lines into the queue for the next poll.
  void CallJSFunc(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> callbacks, bool deliverFrames);
  void resetStatus(bool enabled);

  void AssignFrameSlot(uint32_t id, int32_t kind);
  void ReleaseFrameSlot(uint32_t id, int32_t kind);
  int FindFrameSlot(uint32_t id, int32_t kind);
  void DeliverFrames(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> callbacks);

  // For tests: the queued pairs, and the slot at an index.
  std::list<std::pair<std::string, std::string>> QueuedForTest();
  RenderFrame& SlotForTest(int index);

  // The log entry grows while no page polls; beyond this many bytes its
  // oldest lines give way to one marker line.
  static constexpr size_t kLogEntryLimit = 1 << 20;

  ConfCallback(const ConfCallback&) = delete;
  ConfCallback& operator=(const ConfCallback&) = delete;

 private:
  void Enqueue(const char* name, std::string json);
  int FindFrameSlotLocked(uint32_t id, int32_t kind);

  std::atomic<bool> enabled_{false};
  CpS::Mutex queueLock_;
  std::list<std::pair<std::string, std::string>> queue_;
  std::pair<std::string, std::string> logEntry_;
  std::atomic<bool> framesWaiting_{false};
  CpS::Mutex frameLock_;
  std::map<std::pair<uint32_t, int32_t>, int> slotMap_;
};

}  // namespace quorvel::videoaddon
