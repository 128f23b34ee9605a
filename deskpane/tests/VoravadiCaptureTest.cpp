// The screen-capture class hands its request to the real screenshot
// library: the prompt shows, and its Esc ends the capture on the bus and at
// the caller's window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "ComClasses.h"
#include "ScreenCapture.h"
#include "hearth/MessageBus.h"
#include "win/Dialog.h"
#include "win/Display.h"
#include "win/Environment.h"
#include "win/RichEdit.h"

namespace deskpane {
namespace {

namespace fs = std::filesystem;

win::LRESULT Proc(win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
  return win::DefWindowProcA(w, m, wp, lp);
}

// Waits on the condition while answering what other threads send to this
// thread's windows.
template <typename Condition>
void WaitFor(Condition condition) {
  while (!condition()) {
    win::MSG msg;
    win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_NOREMOVE);
    std::this_thread::yield();
  }
}

TEST(VoravadiCapture, StartCaptureStartsThePromptAndItsEscReportsNothingTaken) {
  const fs::path dir = fs::temp_directory_path() / ("voravadi-capture-" + std::to_string(getpid()));
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
  win::SetEnvironmentVariable("XDG_RUNTIME_DIR", (dir / "run").string());
  win::SetEnvironmentVariable("FENLOG_FILE", (dir / "fenlog.log").string());
  win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, win::RECT{0, 0, 1920, 1080}, true)}, 0);
  win::InitCommonControlsForTesting();
  win::RegisterRichEditClass();
  win::WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "VoravadiCaptureTestWindow";
  win::RegisterClassA(&wc);
  const win::HWND notify = win::CreateWindowExA(0, "VoravadiCaptureTestWindow", "notify", win::WS_POPUP, 0, 0, 10, 10,
                                                nullptr, nullptr, nullptr, nullptr);
  hearth::TakeBusPostsForTesting();

  void* object = nullptr;
  ASSERT_EQ(com::ComCreateInstance<CVoravadiProxy>(ChatFrameModule(), nullptr, IID_IVoravadi, &object), com::S_OK);
  auto* proxy = static_cast<IVoravadi*>(object);
  EXPECT_EQ(proxy->StartCapture(2, 0, -1, notify, nullptr), com::S_OK);
  win::HWND prompt = nullptr;
  WaitFor([&] { return (prompt = win::FindWindowA("Screen capture window", nullptr)) != nullptr; });
  WaitFor([&] { return win::IsWindowVisible(prompt); });
  win::KeyForTesting(prompt, 0x1B, true, 1);
  win::MSG msg{};
  while (win::GetMessageA(&msg, nullptr, 0, 0) > 0 && msg.message != voravadi::kCaptureDoneMessage) {
  }
  EXPECT_EQ(msg.hwnd, notify);
  EXPECT_EQ(msg.lParam, 0);
  hearth::WaitForBusPostsForTesting(1);
  const auto posts = hearth::TakeBusPostsForTesting();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].name, u"voravadi.startcapture.callback");
  EXPECT_FALSE(*static_cast<voravadi::UnknownPacker<bool>*>(posts[0].parameter.get())->value());
  WaitFor([] { return !voravadi::ScreenCapture::Instance().Running(); });
  proxy->Release();
  win::DestroyWindow(notify);
  win::RemoveEnvironmentVariable("FENLOG_FILE");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace deskpane
