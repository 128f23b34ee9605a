// The capture: one process-wide object whose thread runs one interactive
// screen capture at a time, and the library's export that starts it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "CommandBind.h"
#include "hearth/Hearth.h"
#include "libcps/Thread.h"
#include "win/Window.h"

#include "ScreenLog.h"

// Starts a capture on the capture thread and returns at once; refused
// (with a log line) while a capture runs. Texts are UTF-16.
VORAVADI_API void InternalStartCapture(bool bShowWnd, bool bCopyToClipboard, bool bCloseQuorWnd, win::HWND hWnd,
                                       const char16_t* szPicFilePath);

namespace voravadi {

class ScreenForm;
class MainForm;

inline constexpr win::UINT kCaptureDoneMessage = win::WM_USER + 160;
inline constexpr const char16_t* kCaptureDoneBusMessage = u"voravadi.startcapture.callback";

// A reference-counted object that shows only the basic interface and
// carries a shared value.
template <typename T>
class UnknownPacker final : public hearth::IHearthUnknown {
 public:
  explicit UnknownPacker(std::shared_ptr<T> value) : value_(std::move(value)) {}
  int32_t QueryInterface(const win::GUID& iid, void** object) override {
    static constexpr win::GUID kUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    if (!object) return static_cast<int32_t>(0x80004003u);
    if (iid == kUnknown) {
      AddRef();
      *object = static_cast<hearth::IHearthUnknown*>(this);
      return 0;
    }
    *object = nullptr;
    return static_cast<int32_t>(0x80004002u);
  }
  unsigned long AddRef() override { return ++refs_; }
  unsigned long Release() override {
    const unsigned long left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  const std::shared_ptr<T>& value() const { return value_; }

 private:
  ~UnknownPacker() = default;
  std::atomic<unsigned long> refs_{1};
  std::shared_ptr<T> value_;
};

// The runtime's failure, carrying its status and the call stack where it
// arose.
class ComErrEx : public std::exception {
 public:
  explicit ComErrEx(int32_t status);
  int32_t status() const { return status_; }
  const char* what() const noexcept override { return "core runtime call failed"; }
  int frames() const { return frames_; }

 private:
  int32_t status_;
  void* stack_[256];
  int frames_ = 0;
};

class VORAVADI_API ScreenCapture : public CpS::Thread, public CommandBind<ScreenCapture, QueueMode::kSingleThread> {
 public:
  static ScreenCapture& Instance();
  ~ScreenCapture() override;

  // The export's work: false when refused.
  bool DoCapture(bool showWnd, bool copyToClipboard, bool closeQuorWnd, win::HWND notifyWnd, const char16_t* path);

  // Whether a capture runs (a call now would be refused).
  bool Running() const { return !IsStopping(); }

  // Set by the overlay's end: the prompt goes at the next idle pass.
  void RequestClosePrompt() { m_bClosePrompt = true; }

 protected:
  void Run() override;

 private:
  ScreenCapture() = default;
  void PostCompletion(bool finished, win::HWND notifyWnd);

  std::mutex start_lock_;  // serialises calls and guards the fields below
  bool m_bShowWnd = true;
  bool m_bCloseQuorWnd = false;
  bool m_bCopyToClipboard = false;
  std::u16string m_PicFilePath;
  win::HWND m_hNotifyWnd = nullptr;

  bool m_bClosePrompt = false;  // capture thread only
};

// The library's file name, as the sender of its bus posts names it.
std::string LibraryFileName();

}  // namespace voravadi
