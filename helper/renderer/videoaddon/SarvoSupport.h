// SarvoSupport: the operations of the conference add-on's driver that the
// video object calls, in their table order.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::videoaddon {

// The interface keeps callers apart from the engine's headers and holds no state of its own. In
// the driver, Init, Destroy and LeaveConf only queue their work and return before it has run. The
// outcome comes back through the ConfCallback, so that has to be registered with SetCallback
// before Init, or the report of the initialisation finds no receiver and is dropped.
class ConfCallback;

class SarvoSupport {
 public:
  virtual ~SarvoSupport() = default;
  // True means the initialisation was queued, not that it worked: onSarvoInitComplete later brings
  // 0 for success or 1 for failure. False means the driver was not idle and nothing was queued.
  virtual bool Init(const std::string& logFolder) = 0;
  virtual bool Join(const std::string& portal, const std::string& displayName, const std::string& roomKey,
                    const std::string& pin, int32_t mediaFlags, const std::string& guestData) = 0;
  virtual void Destroy(int32_t timeoutMs) = 0;
  virtual void LeaveConf() = 0;
  virtual void SetCallback(ConfCallback* callback) = 0;
  virtual void RemoveCallback(ConfCallback* callback) = 0;
  virtual bool MuteSpeaker(bool mute) = 0;
  virtual bool MuteMic(bool mute) = 0;
  virtual bool MuteCamera(bool mute) = 0;
  virtual std::string GetConfig() = 0;
  virtual bool SetDevice(int32_t camera, int32_t mic, int32_t speaker) = 0;
  virtual bool SetSpeaker(int32_t index) = 0;
  virtual bool SetMic(int32_t index) = 0;
  virtual bool SetCamera(int32_t index) = 0;
  virtual std::string EnumWindows() = 0;
  virtual bool EnableWindowShare(bool enable, const std::string& window) = 0;
  virtual bool EnablePreview(bool enable) = 0;
  virtual int32_t GetVolume(const std::string& which) = 0;
  virtual void SetVolume(const std::string& which, int32_t value) = 0;
  virtual std::string GetCurrentUser() = 0;
  virtual std::string GetParticipants() = 0;
  virtual void StopVideoFrame(uint32_t sourceId) = 0;
  virtual void ScaleVideoFrame(uint32_t sourceId, int32_t width, int32_t height) = 0;
  virtual void RestartVideoFrame(uint32_t sourceId, int32_t width, int32_t height) = 0;
  virtual void ForwardLog(const std::string& line) = 0;
  virtual int32_t GetInternalStatus() = 0;
};

}  // namespace quorvel::videoaddon
