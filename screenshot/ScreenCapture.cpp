/*
 * Runs one interactive screen capture at a time on this object's own thread. A start request
 * stores its settings under start_lock_ and starts the thread, which copies them, sets up the
 * overlay and the prompt, and then alternates between queued commands and window messages until it
 * is told to stop or quit. The overlay ends a capture by posting commands to the queue, which
 * takes no lock in its single-thread form, so they must be posted on the capture thread. At the
 * end the outcome goes to the message bus and to the caller's window.
 */
#include "ScreenCapture.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <chrono>
#include <thread>

#include "ScreenLog.h"
#include "ScreenWnd.h"
#include "hearth/MessageBus.h"
#include "lattice/Lattice.h"
#include "win/Desktop.h"
#include "win/Text.h"

namespace voravadi {
namespace {

constexpr const char* kMainWindowClass = "StandardFrame_Quorvel";
constexpr int kPromptWidth = 282;
constexpr int kPromptHeight = 162;
// The top bit is set, so the signed value is negative, like the statuses that PostCompletion
// treats as failures.
constexpr int32_t kNoPointer = static_cast<int32_t>(0x80004003u);

void TraceThread(std::string_view text) { Trace("ScreenCapture::thread", text); }

}  // namespace

ComErrEx::ComErrEx(int32_t status) : status_(status) { frames_ = backtrace(stack_, 256); }

// Asks the loader which module holds this function's own address, so "/opt/app/libx.so" gives
// "libx.so". A failed lookup gives an empty string.
std::string LibraryFileName() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&LibraryFileName), &info) || !info.dli_fname) return "";
  std::string path = info.dli_fname;
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

ScreenCapture& ScreenCapture::Instance() {
  static ScreenCapture capture;
  return capture;
}

ScreenCapture::~ScreenCapture() {
  clear();
  Stop();
  Join();
}

bool ScreenCapture::DoCapture(bool showWnd, bool copyToClipboard, bool closeQuorWnd, win::HWND notifyWnd,
                              const char16_t* path) {
  std::lock_guard<std::mutex> guard(start_lock_);
  if (!IsStopping()) {
    // The running capture keeps its own window for the result.
    LogMessage(2, u"ScreenCapture", 585, "ScreenCapture::DoCapture failed, the thread already run");
    return false;
  }
  // The last run raises its stop flag before it posts its completion, so it may still be busy; the
  // fields are rewritten only after it has ended.
  Join();
  m_bShowWnd = showWnd;
  m_bCopyToClipboard = copyToClipboard;
  m_bCloseQuorWnd = closeQuorWnd;
  m_PicFilePath = path ? path : u"";
  m_hNotifyWnd = notifyWnd;
  Start();
  return true;
}

void ScreenCapture::PostCompletion(bool finished, win::HWND notifyWnd) {
  auto result = std::make_shared<bool>(finished);
  // The payload starts with one reference, dropped by the Release at the end, after the bus has
  // had its chance to take its own.
  auto* payload = new UnknownPacker<bool>(result);
  try {
    hearth::IHearthCore* core = nullptr;
    GetHearth(&core);
    hearth::IMessageBus* bus = nullptr;
    if (core) {
      core->GetDefaultMessageBus(&bus);
      core->Release();
    }
    if (!bus) throw ComErrEx(kNoPointer);
    const std::u16string sender = win::Utf8ToUtf16("ScreenCapture::thread@" + LibraryFileName());
    const int32_t status = bus->PostMessage(kCaptureDoneBusMessage, sender.c_str(), payload, 0, true);
    bus->Release();
    if (status < 0) throw ComErrEx(status);
  } catch (const ComErrEx& error) {
    // The caller's window still hears of the end.
    LogMessage(2, u"ScreenCapture", 640, "ScreenCapture::thread bus post failed, hr=0x%08x", unsigned(error.status()));
  }
  if (notifyWnd && win::IsWindow(notifyWnd))
    win::PostMessageA(notifyWnd, kCaptureDoneMessage, 0, finished ? 1 : 0);
  TraceThread("Thread Quit.");
  payload->Release();
}

void ScreenCapture::Run() {
  // A delayed stop left over from an earlier capture would otherwise end this one.
  clear();
  bool showWnd, copyToClipboard, closeQuorWnd;
  std::u16string path;
  win::HWND notifyWnd;
  {
    std::lock_guard<std::mutex> guard(start_lock_);
    showWnd = m_bShowWnd;
    copyToClipboard = m_bCopyToClipboard;
    closeQuorWnd = m_bCloseQuorWnd;
    path = m_PicFilePath;
    notifyWnd = m_hNotifyWnd;
  }
  win::RECT screen{};
  MultiMonitor_GetVirtualScreenRect(&screen);
  auto form = std::make_unique<ScreenForm>(this, copyToClipboard, showWnd, path);
  m_bClosePrompt = false;
  // Centred on the virtual screen, whose corner need not be the origin.
  const long left = screen.left + (screen.right - screen.left - kPromptWidth) / 2;
  // On a screen from 0 to 1080, top is (1080 - 162) / 2 = 459.
  const long top = screen.top + (screen.bottom - screen.top - kPromptHeight) / 2;
  const win::RECT promptRect{left, top, left + kPromptWidth, top + kPromptHeight};
  auto prompt = std::make_unique<MainForm>(this, form.get());
  bool promptShown = false;

  if (showWnd) {
    TraceThread("ScreenCapture::thread ---show wnd");
    promptShown = prompt->Create(promptRect);
    TraceThread("form.Invalidate");
  } else {
    win::HWND main = win::FindWindowA(kMainWindowClass, nullptr);
    if (closeQuorWnd) {
      TraceThread("IsOSXPOrAbove close quor window.");
      if (main) win::ShowWindow(main, win::SW_HIDE);
    }
    // Lets the hidden window leave the screen before it is grabbed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    prompt->ShowCaptureForm();
    // Shown again only after ShowCaptureForm has grabbed the screen, so the main window stays out
    // of the picture.
    if (closeQuorWnd && main) {
      if (win::IsIconic(main)) win::ShowWindow(main, win::SW_RESTORE);
      win::ShowWindow(main, win::SW_SHOW);
    }
    win::SetFocus(form->hwnd());
  }

  bool quit = false;
  while (!quit) {
    execCmdQue(this);
    win::MSG msg{};
    if (!win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      // Tested only when no message is waiting, so messages already queued are handled before a
      // stop takes effect.
      if (IsStopping()) break;
      if (m_bClosePrompt) {
        if (promptShown) prompt->Destroy();
        m_bClosePrompt = false;
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    TraceThread("PeekMessage." + std::to_string(msg.message) + " hwnd:" +
                std::to_string(reinterpret_cast<uintptr_t>(msg.hwnd)));
    if (msg.message == win::WM_QUIT) {
      TraceThread("WM_QUIT.");
      quit = true;
      break;
    }
    win::TranslateMessage(&msg);
    win::DispatchMessageA(&msg);
  }

  // A cleared stop flag means "running" to DoCapture, so a run that ended by WM_QUIT must raise it
  // here or later captures would be refused.
  if (!IsStopping()) Stop();
  clear();
  const bool finished = form->finished();
  PostCompletion(finished, notifyWnd);
  prompt.reset();
  form.reset();
}

}  // namespace voravadi

void InternalStartCapture(bool bShowWnd, bool bCopyToClipboard, bool bCloseQuorWnd, win::HWND hWnd,
                          const char16_t* szPicFilePath) {
  voravadi::ScreenCapture::Instance().DoCapture(bShowWnd, bCopyToClipboard, bCloseQuorWnd, hWnd, szPicFilePath);
}
