// The region screenshot driven as a user would: injected mouse and keys on a
// virtual screen of two monitors over a synthetic desktop. Each step writes
// a PNG of the composed screen for review, to screenshot_review/ in the
// test program's build folder (SCREENSHOT_REVIEW_DIR), wherever it runs from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ScreenCapture.h"
#include "ScreenLog.h"
#include "ScreenWnd.h"
#include "TestFiles.h"
#include "gdi/Desktop.h"
#include "hearth/MessageBus.h"
#include "win/Clipboard.h"
#include "win/Desktop.h"
#include "win/Dialog.h"
#include "win/Display.h"
#include "win/Environment.h"
#include "win/RichEdit.h"

namespace {

namespace fs = std::filesystem;
using voravadi::kCaptureDoneMessage;

// Spans both monitors set in SetUp, 3200 by 1080. Window rectangles are in screen coordinates,
// while pixels and mouse positions in the tests are relative to this origin: screen x -1180 is
// client x 100.
constexpr win::RECT kVirtual{-1280, 0, 1920, 1080};
constexpr uint32_t kFrame = 0xFF2C98E5;
// Same colour as the COLORREF 0x005161FC that the text test expects; that format keeps blue in the
// high byte and red in the low one.
constexpr uint32_t kRed = 0xFFFC6151;

// The synthetic desktop's pixel at client (virtual-screen) coordinates.
uint32_t DesktopPixel(int x, int y) {
  // Neighbouring pixels differ, so an exact comparison catches a picture shifted by a single
  // pixel: one step in x moves green by 5, one step in y moves blue by 11. For (101, 101) red is
  // 1010 & 255 = 242, green 545 & 255 = 33, blue 1212 & 255 = 188, giving 0xFFF221BC.
  return 0xFF000000u | uint32_t((x * 7 + y * 3) & 0xFF) << 16 | uint32_t((x * 5 + 40) & 0xFF) << 8 |
         uint32_t((y * 11 + x) & 0xFF);
}

int Channel(uint32_t p, int shift) { return int((p >> shift) & 0xFF); }

// Compares blue, green and red one by one; alpha is left out, so two pixels that differ in alpha
// alone count as near.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(Channel(a, shift) - Channel(b, shift)) > tolerance) return false;
  return true;
}

// Expected look of the desktop outside the selection: each channel keeps 70/255 of its distance
// from the middle grey 127. Channel 0 becomes 127 - 34 = 93 and 255 becomes 127 + 35 = 162, so
// dimmed channels stay within 93 to 162. The division truncates toward zero, which is why callers
// compare with a tolerance of 1.
uint32_t Dimmed(uint32_t s) {
  uint32_t out = 0xFF000000u;
  for (int shift : {0, 8, 16}) out |= uint32_t(127 + (Channel(s, shift) - 127) * 70 / 255) << shift;
  return out;
}

std::string ReadFile(const fs::path& path) {
  return quorveltest::ReadFileText(path.string());
}

// Returns what the command wrote to standard output; its exit status is dropped. A tool that is
// not installed therefore shows up as an empty or unexpected string in the comparison, not as a
// separate error.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  pclose(pipe);
  return out;
}

win::LRESULT NotifyProc(win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
  return win::DefWindowProcA(w, m, wp, lp);
}

// Waits on the condition while answering what other threads send to this
// thread's windows (as the client's UI thread would).
template <typename Condition>
void WaitFor(Condition condition) {
  // Has no time limit: a condition that stays false hangs the test. PM_NOREMOVE leaves posted
  // messages queued, so a completion message that arrives during a wait is still there for
  // Completion.
  while (!condition()) {
    win::MSG msg;
    win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_NOREMOVE);
    std::this_thread::yield();
  }
}

class ScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the folders of parallel runs apart; a leftover folder with the
    // same name is cleared before use.
    dir_ = fs::temp_directory_path() / ("shot-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    win::SetEnvironmentVariable("XDG_RUNTIME_DIR", (dir_ / "run").string());
    // Log() reads this same path, so each test sees the lines of its own captures and no others.
    win::SetEnvironmentVariable("FENLOG_FILE", (dir_ / "fenlog.log").string());
    // The tops are level but the left monitor is 56 rows shorter, so client rows 1024 to 1079 left
    // of x 1280 belong to no monitor. The toolbar test also relies on that lower bottom edge.
    win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, win::RECT{-1280, 0, 0, 1024}, false),
                                win::MakeMonitorForTesting(2, win::RECT{0, 0, 1920, 1080}, true)},
                               0);
    win::InitCommonControlsForTesting();
    win::RegisterRichEditClass();
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = NotifyProc;
    wc.lpszClassName = "ShotTestWindow";
    win::RegisterClassA(&wc);
    // Covers the virtual screen exactly, so bitmap coordinates in the painter below equal the
    // overlay's client coordinates and DesktopPixel serves both.
    desktop_ = win::CreateWindowExA(0, "ShotTestWindow", "desktop", win::WS_POPUP | win::WS_VISIBLE, kVirtual.left,
                                    kVirtual.top, 3200, 1080, nullptr, nullptr, nullptr, nullptr);
    gdi::PaintWindowForTesting(desktop_, [](gdi::Bitmap& b) {
      for (int y = 0; y < b.height; y++)
        for (int x = 0; x < b.width; x++) b.at(x, y) = DesktopPixel(x, y);
    });
    // Created without WS_VISIBLE: this window and the next only receive messages and must not
    // appear in the grabbed picture.
    notify_ = win::CreateWindowExA(0, "ShotTestWindow", "notify", win::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                   nullptr, nullptr);
    other_ = win::CreateWindowExA(0, "ShotTestWindow", "other", win::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    // Empties what earlier tests left on the bus, since the tests count posts from zero.
    hearth::TakeBusPostsForTesting();
    // Drops the provider of an earlier test, whose lambda may refer to locals that are gone by
    // now.
    voravadi::SetSaveDialogProvider(nullptr);
  }

  void TearDown() override {
    win::DestroyWindow(desktop_);
    win::DestroyWindow(notify_);
    win::DestroyWindow(other_);
    // Clears a failure count that a test may have left, so the next test's posts go through.
    hearth::FailBusPostsForTesting(0);
    win::RemoveEnvironmentVariable("FENLOG_FILE");
    fs::remove_all(dir_);
  }

  // The capture runs on its own thread, so its window appears some time after InternalStartCapture
  // returns and has to be polled for. Call this before Drag, Toolbar or Press, which work on the
  // handle stored here.
  win::HWND Overlay() {
    win::HWND overlay = nullptr;
    WaitFor([&] { return (overlay = win::FindWindowA("Screen Capture Wnd", nullptr)) != nullptr; });
    overlay_ = overlay;
    return overlay;
  }

  // Paints the overlay on its thread, then composes the screen (virtual
  // coordinates from 0) and keeps a PNG of it.
  gdi::Bitmap Screen(const std::string& step) {
    // SendMessage returns after the capture thread has handled the paint, so the composition below
    // shows the current state. The checks let this run before an overlay exists, as in the prompt
    // test, or after it is gone.
    if (overlay_ && win::IsWindow(overlay_)) win::SendMessageA(overlay_, win::WM_PAINT, 0, 0);
    gdi::Bitmap screen = *gdi::ComposeScreenForTesting(kVirtual);
    const fs::path review = fs::path(SCREENSHOT_REVIEW_DIR);
    fs::create_directories(review);
    std::ofstream(review / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                            step + ".png"),
                  std::ios::binary)
        << *gdi::EncodeImage(screen, gdi::ImageEncoders()[1].clsid);
    return screen;
  }

  // Coordinates are client ones. The first move has no button down, so the overlay sees the
  // pointer at the start before the press. The same gesture makes the selection at first and draws
  // a shape once a tool is chosen.
  void Drag(int x1, int y1, int x2, int y2) {
    win::MouseMoveForTesting(overlay_, x1, y1, 0);
    win::ButtonForTesting(overlay_, win::WM_LBUTTONDOWN, x1, y1, win::MK_LBUTTON);
    win::MouseMoveForTesting(overlay_, (x1 + x2) / 2, (y1 + y2) / 2, win::MK_LBUTTON);
    win::MouseMoveForTesting(overlay_, x2, y2, win::MK_LBUTTON);
    win::ButtonForTesting(overlay_, win::WM_LBUTTONUP, x2, y2, 0);
  }

  // The lambda captures nothing because it is passed as a plain callback; the result travels
  // through the LPARAM instead. Returns null when the overlay has no such child.
  win::HWND Toolbar() {
    win::HWND bar = nullptr;
    win::EnumChildWindows(
        overlay_,
        [](win::HWND child, win::LPARAM data) {
          if (win::GetClassKeyA(child) == "screen toolbar") *reinterpret_cast<win::HWND*>(data) = child;
          return true;
        },
        reinterpret_cast<win::LPARAM>(&bar));
    return bar;
  }

  // Buttons carry their command as the control id, which is what is matched here. Hidden buttons
  // are found too, so a test can press one without hovering over it first.
  win::HWND Button(int command) {
    struct Find {
      int command;
      win::HWND found;
    } find{command, nullptr};
    win::EnumChildWindows(
        Toolbar(),
        [](win::HWND child, win::LPARAM data) {
          auto* f = reinterpret_cast<Find*>(data);
          if (win::GetDlgCtrlID(child) == f->command) f->found = child;
          return true;
        },
        reinterpret_cast<win::LPARAM>(&find));
    return find.found;
  }

  // The press alone triggers the command, no release is needed. The point (3, 3) lies inside the
  // smallest button image, 18 by 18. Tests check results such as the saved file directly after
  // this call.
  void Press(int command) { win::ButtonForTesting(Button(command), win::WM_LBUTTONDOWN, 3, 3, win::MK_LBUTTON); }

  // Client rectangle of a child of the overlay.
  win::RECT ClientRectOf(win::HWND child) {
    // Example: a toolbar whose screen left is -1175 gives -1175 + 1280 = 105.
    win::RECT r{};
    win::GetWindowRect(child, &r);
    return win::RECT{r.left - kVirtual.left, r.top - kVirtual.top, r.right - kVirtual.left, r.bottom - kVirtual.top};
  }

  // Lets the end command come due and takes the completion message.
  win::MSG Completion() {
    // The end of a capture hangs on a timer, and test time moves only when told to; without this
    // step the loop below could wait forever.
    win::AdvanceTimersForTesting(1000);
    win::MSG msg{};
    // Other messages taken here are discarded without being dispatched.
    while (win::GetMessageA(&msg, nullptr, 0, 0) > 0)
      if (msg.message == kCaptureDoneMessage) break;
    // The message can arrive while the capture is still winding down, and a new start during that
    // time is refused. Waiting here lets a test begin its next capture at once.
    WaitFor([] { return !voravadi::ScreenCapture::Instance().Running(); });
    return msg;
  }

  bool BusPayload(const hearth::BusPost& post) {
    // The cast is unchecked, so this fits only posts whose parameter packs a bool, as the
    // capture's callback post does.
    auto* packer = static_cast<voravadi::UnknownPacker<bool>*>(post.parameter.get());
    return *packer->value();
  }

  std::string Log() { return ReadFile(dir_ / "fenlog.log"); }

  win::WNDCLASSA wcMain_{};
  fs::path dir_;
  win::HWND desktop_ = nullptr, notify_ = nullptr, other_ = nullptr, overlay_ = nullptr;
};

TEST_F(ScreenshotTest, FinishCopiesTheSelectionToFileClipboardAndReportsOnce) {
  // SetUp creates neither "a" nor "b", so the save has to make the missing folders itself.
  const fs::path shot = dir_ / "a" / "b" / "shot.png";
  const std::u16string path = fs::path(shot).u16string();
  // The flags in order: show the prompt first, copy to the clipboard, hide the main window during
  // the grab. Then come the window that gets the completion message and the save path; both may be
  // null.
  InternalStartCapture(false, true, false, notify_, path.c_str());
  Overlay();
  gdi::Bitmap screen = Screen("dimmed");
  for (int y = 0; y < 1080; y += 3)
    for (int x = 0; x < 3200; x += 3) {
      // These positions show no desktop, so there is nothing to compare with.
      if (x < 1280 && y >= 1024) continue;  // on no monitor
      ASSERT_TRUE(Near(screen.at(x, y), Dimmed(DesktopPixel(x, y)), 1)) << x << "," << y;
    }

  Drag(100, 100, 300, 200);
  screen = Screen("selected");
  // Frame, handles (9 x 9, left ones l - 8 to l), the label and the toolbar.
  EXPECT_EQ(screen.at(99, 150), kFrame);
  EXPECT_EQ(screen.at(100, 150), kFrame);
  // One point for each of the eight handles, mostly at their outer corners. The left ones cover x
  // 92 to 100, the middle ones 196 to 204 around the centre 200, and the right ones 299 to 307.
  for (auto [x, y] : {std::pair{92, 92}, {196, 92}, {299, 92}, {92, 146}, {307, 154}, {92, 207}, {204, 201}, {307, 201}})
    EXPECT_EQ(screen.at(x, y), kFrame) << x << "," << y;
  // Row 250 is the first one under the toolbar, which covers rows 205 to 249.
  EXPECT_TRUE(Near(screen.at(250, 250), Dimmed(DesktopPixel(250, 250)), 1));
  // Counts strongly blue pixels above the selection, blue over 200 and red under 100. The dimmed
  // desktop cannot match, as its channels end at 162. Counting avoids depending on the exact shape
  // of the glyphs.
  int labelInk = 0;
  for (int y = 70; y < 100; y++)
    for (int x = 102; x < 160; x++) labelInk += Channel(screen.at(x, y), 0) > 200 && Channel(screen.at(x, y), 16) < 100;
  EXPECT_GT(labelInk, 20);
  // The toolbar normally ends 5 pixels inside the selection's right edge, so its left is right -
  // 316. Here that gives 300 - 316 = -16, off the screen, and it starts 5 pixels inside the left
  // edge instead, at 105. The top is 200 + 5.
  const win::RECT bar = ClientRectOf(Toolbar());
  EXPECT_EQ(bar.left, 105);
  EXPECT_EQ(bar.top, 205);
  EXPECT_EQ(bar.right - bar.left, 311);
  EXPECT_EQ(bar.bottom - bar.top, 45);
  EXPECT_EQ(screen.at(105, 205), 0xFFC9CDD2u);

  Press(1061);
  ASSERT_TRUE(fs::exists(shot));
  // The saved picture leaves out the frame: 300 - 100 - 2 = 198 wide and 200 - 100 - 2 = 98 high.
  EXPECT_EQ(Shell("identify -format '%w %h' '" + shot.string() + "'"), "198 98");
  const std::string png = ReadFile(shot);
  std::optional<gdi::Bitmap> saved = gdi::DecodeImage(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(saved);
  // Saved pixel (0, 0) is desktop pixel (101, 101) and the last, (197, 97), is (298, 198). The
  // comparison is exact, so the dimming and the frame must not leak into the result.
  for (int y = 0; y < 98; y++)
    for (int x = 0; x < 198; x++) ASSERT_EQ(saved->at(x, y), DesktopPixel(101 + x, 101 + y)) << x << "," << y;
  ASSERT_TRUE(win::OpenClipboard());
  std::optional<std::string> dib = win::GetClipboardData(win::CF_BITMAP);
  win::CloseClipboard();
  ASSERT_TRUE(dib);
  std::optional<gdi::Bitmap> clip = gdi::ParseDib(std::span(reinterpret_cast<const uint8_t*>(dib->data()), dib->size()));
  ASSERT_TRUE(clip);
  // File and clipboard must hold the same picture, pixel for pixel.
  EXPECT_EQ(clip->pixels, saved->pixels);

  // A second call while the capture ends is refused; its window hears nothing.
  InternalStartCapture(false, false, false, other_, nullptr);
  // rfind with position 0 can match only at the start, so the check below tests that the log
  // begins with this process's id.
  const std::string expectedPrefix = "[" + std::to_string(getpid()) + ":";
  EXPECT_EQ(Log().rfind(expectedPrefix, 0), 0u) << Log();
  EXPECT_NE(Log().find(":ERROR 20"), std::string::npos);
  EXPECT_NE(Log().find("] ScreenCapture(585) ScreenCapture::DoCapture failed, the thread already run\n"),
            std::string::npos)
      << Log();
  win::MSG early{};
  // The timer has not been advanced yet, so even the accepted capture has reported nothing. The
  // null window covers both notify_ and other_.
  EXPECT_FALSE(win::PeekMessageA(&early, nullptr, kCaptureDoneMessage, kCaptureDoneMessage, win::PM_NOREMOVE));

  const win::MSG done = Completion();
  EXPECT_EQ(done.hwnd, notify_);
  // lParam carries the outcome: 1 when the user finished, 0 when the capture was cancelled.
  EXPECT_EQ(done.lParam, 1);
  EXPECT_EQ(done.wParam, 0u);
  win::MSG more{};
  EXPECT_FALSE(win::PeekMessageA(&more, nullptr, kCaptureDoneMessage, kCaptureDoneMessage, win::PM_REMOVE));
  // The bus post is waited for separately from the window message; once it is in, the count below
  // shows that it came once.
  hearth::WaitForBusPostsForTesting(1);
  std::vector<hearth::BusPost> posts = hearth::TakeBusPostsForTesting();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].name, u"voravadi.startcapture.callback");
  EXPECT_EQ(posts[0].sender, u"ScreenCapture::thread@libquorvel_voravadi.so");
  EXPECT_TRUE(BusPayload(posts[0]));
  EXPECT_EQ(posts[0].value, 0);
  EXPECT_TRUE(posts[0].flag);
  EXPECT_NE(Log().find("] ScreenWnd(246) ScreenForm::OnFinishClicked, rect=100,100,300,200  m_CopyToClipboard=1\n"),
            std::string::npos);
}

TEST_F(ScreenshotTest, ToolbarGoesAboveNearAMonitorBottomAndMovesStopAtTheEdge) {
  InternalStartCapture(false, false, false, notify_, nullptr);
  Overlay();
  Drag(100, 950, 300, 1010);
  // Client x 100 to 300 lies on the left monitor, whose bottom is 1024. Below the selection the
  // toolbar would span 1015 to 1060 and not fit, so it goes above: 950 - 5 - 45 = 900.
  EXPECT_EQ(ClientRectOf(Toolbar()).top, 900);
  Screen("above");

  // Moved far past the right edge: it stops there, its size kept.
  win::MouseMoveForTesting(overlay_, 200, 980, 0);
  win::ButtonForTesting(overlay_, win::WM_LBUTTONDOWN, 200, 980, win::MK_LBUTTON);
  // The pointer moves by 3100, which would put the right edge at 3400. The selection stops at 3200
  // and keeps its width of 200, so it now spans 3000 to 3200.
  win::MouseMoveForTesting(overlay_, 3300, 980, win::MK_LBUTTON);
  win::ButtonForTesting(overlay_, win::WM_LBUTTONUP, 3300, 980, 0);
  const gdi::Bitmap screen = Screen("moved");
  // The moved selection uncovers the desktop at its new place; the picture itself does not travel
  // along. The left middle handle covers 2992 to 3000, so 2990 is dimmed again.
  EXPECT_EQ(screen.at(3100, 980), DesktopPixel(3100, 980));
  EXPECT_EQ(screen.at(3001, 980), DesktopPixel(3001, 980));
  EXPECT_EQ(screen.at(3000, 980), kFrame);
  EXPECT_TRUE(Near(screen.at(2990, 980), Dimmed(DesktopPixel(2990, 980)), 1));
  EXPECT_EQ(ClientRectOf(Toolbar()).left, 3200 - 316);

  win::KeyForTesting(overlay_, 27, true, 1);
  const win::MSG done = Completion();
  EXPECT_EQ(done.lParam, 0);
  hearth::WaitForBusPostsForTesting(1);
  EXPECT_FALSE(BusPayload(hearth::TakeBusPostsForTesting().at(0)));
  EXPECT_NE(Log().find("] ScreenWnd(380) ScreenForm::OnKeyDown key=27\n"), std::string::npos);
}

TEST_F(ScreenshotTest, AnnotationsAreBurnedIntoTheSavedImage) {
  const fs::path shot = dir_ / "annotated.png";
  const std::u16string path = shot.u16string();
  InternalStartCapture(false, false, false, notify_, path.c_str());
  Overlay();
  Drag(100, 100, 400, 300);
  Press(1054);
  // Choosing a drawing tool opens the second row, so the height grows from 45 to 81.
  EXPECT_EQ(ClientRectOf(Toolbar()).bottom - ClientRectOf(Toolbar()).top, 81);
  win::AdvanceTimersForTesting(10);
  WaitFor([&] {
    // Selected buttons stay visible without a hover. Two of these were not pressed in this test,
    // so they are selected by default.
    return win::IsWindowVisible(Button(1068)) && win::IsWindowVisible(Button(1062)) && win::IsWindowVisible(Button(1054));
  });
  Screen("tools");

  Drag(150, 150, 250, 220);  // a rectangle
  Drag(300, 250, 600, 500);  // one dragged outside ends 2 pixels inside
  // Changes the pen before the arrow is drawn. The rectangles already drawn keep their thinner
  // line, which the check at x 394 below confirms.
  Press(1070);
  Press(1056);
  Drag(120, 280, 280, 280);  // an arrow with width 8
  const gdi::Bitmap screen = Screen("drawn");
  int arrow = 0;
  // Counts the red rows where the arrow crosses column 200. The first rectangle ends at row 220
  // and the second starts at column 300, so the red counted here belongs to the arrow. The
  // tolerance of 8 admits slightly blended edges.
  for (int y = 260; y < 300; y++) arrow += Near(screen.at(200, y), kRed, 8);
  EXPECT_EQ(arrow, 10);

  // Text: the editor takes the pen's colour and a size from its width.
  Press(1058);
  win::ClickForTesting(overlay_, 1, 150, 228, 0, false);
  win::HWND edit = nullptr;
  win::EnumChildWindows(
      overlay_,
      [](win::HWND child, win::LPARAM data) {
        if (win::GetClassKeyA(child) == "richedit20w") *reinterpret_cast<win::HWND*>(data) = child;
        return true;
      },
      reinterpret_cast<win::LPARAM>(&edit));
  ASSERT_NE(edit, nullptr);
  win::CHARFORMATW format{};
  // The structure's size has to be set before the call; the control uses it to tell which version
  // of the format it was given.
  format.cbSize = sizeof(format);
  win::SendMessageA(edit, win::EM_GETCHARFORMAT, win::SCF_DEFAULT, reinterpret_cast<win::LPARAM>(&format));
  // The height is in twips, twentieths of a point: 324 is 16.2 points.
  EXPECT_EQ(format.yHeight, 324);
  EXPECT_EQ(format.crTextColor, 0x005161FCu);
  EXPECT_EQ(std::u16string(format.szFaceName), u"宋体");
  win::SendMessageA(edit, win::WM_CHAR, 'H', 0);
  win::SendMessageA(edit, win::WM_CHAR, 'i', 0);
  Screen("text");

  // The editor is still open here, so finishing must take over the typed text by itself; the ink
  // count below would stay at zero otherwise.
  Press(1061);
  ASSERT_TRUE(fs::exists(shot));
  const std::string png = ReadFile(shot);
  std::optional<gdi::Bitmap> saved = gdi::DecodeImage(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->width, 298);
  // Turns client coordinates into those of the saved picture, which starts one pixel inside the
  // selection at (101, 101).
  auto at = [&](int x, int y) { return saved->at(x - 101, y - 101); };
  EXPECT_EQ(at(150, 185), kRed);
  EXPECT_EQ(at(250, 185), kRed);
  EXPECT_EQ(at(200, 150), kRed);
  // The rectangle is an outline, so its middle still shows the desktop.
  EXPECT_EQ(at(200, 185), DesktopPixel(200, 185));
  // The drag went to (600, 500) but the shape was held at 400 - 2 = 398, the last column that is
  // saved (101 + 297).
  EXPECT_EQ(at(398, 270), kRed);
  EXPECT_NE(at(397 - 3, 270), kRed);
  int ink = 0;
  // The area starts at the click point's column, just under its row, and is clear of the
  // rectangles and the arrow, so changed pixels here come from the text.
  for (int y = 230; y < 256; y++)
    for (int x = 150; x < 190; x++) ink += at(x, y) != DesktopPixel(x, y);
  EXPECT_GT(ink, 30);
  EXPECT_EQ(Completion().lParam, 1);
}

TEST_F(ScreenshotTest, PromptStartsTheOverlayAndItsCloseBoxEndsWithoutResult) {
  InternalStartCapture(true, false, false, notify_, nullptr);
  win::HWND prompt = nullptr;
  WaitFor([&] { return (prompt = win::FindWindowA("Screen capture window", nullptr)) != nullptr; });
  WaitFor([&] { return win::IsWindowVisible(prompt); });
  win::RECT r{};
  win::GetWindowRect(prompt, &r);
  // Centred on the whole virtual screen, not on one monitor: -1280 + 2918 / 2 = 179, and the top
  // is 918 / 2 = 459.
  EXPECT_EQ(r.left, -1280 + (3200 - 282) / 2);
  EXPECT_EQ(r.top, (1080 - 162) / 2);
  EXPECT_EQ(r.right - r.left, 282);
  EXPECT_EQ(r.bottom - r.top, 162);
  Screen("prompt");
  win::HWND start = nullptr;
  // The prompt's controls may be created after the window can already be found, so the start
  // button is waited for as well.
  WaitFor([&] { return (start = win::FindWindowA("Screen capture window", nullptr)) && win::GetDlgItem(prompt, 10001); });
  // A control answers 0 while it uses the system font, so this shows that a font was set.
  EXPECT_NE(win::SendMessageA(win::GetDlgItem(prompt, 10001), win::WM_GETFONT, 0, 0), 0);
  win::ClickForTesting(win::GetDlgItem(prompt, 10001), 1, 5, 5, 0, false);
  Overlay();
  EXPECT_FALSE(win::IsWindowVisible(prompt));
  const gdi::Bitmap screen = Screen("started");
  // The prompt is not in the grab: the dimmed desktop is.
  EXPECT_TRUE(Near(screen.at(1280 + 300, 540), Dimmed(DesktopPixel(1280 + 300, 540)), 1));
  // A right click outside a drag cancels the capture.
  win::ClickForTesting(overlay_, 2, 50, 50, 0, false);
  EXPECT_EQ(Completion().lParam, 0);
  // The old prompt must be gone before the second capture starts, or FindWindowA could return it
  // in place of the new one.
  WaitFor([] { return !win::FindWindowA("Screen capture window", nullptr); });

  overlay_ = nullptr;
  InternalStartCapture(true, false, false, notify_, nullptr);
  WaitFor([&] { return (prompt = win::FindWindowA("Screen capture window", nullptr)) != nullptr; });
  win::CloseForTesting(prompt);
  win::MSG msg{};
  // Timers are not advanced here: closing the prompt reports without the delay that ends an
  // overlay.
  while (win::GetMessageA(&msg, nullptr, 0, 0) > 0 && msg.message != kCaptureDoneMessage) {
  }
  EXPECT_EQ(msg.lParam, 0);
  // Two captures have run, so the post at index 1 belongs to the one ended by the close box.
  hearth::WaitForBusPostsForTesting(2);
  const auto posts = hearth::TakeBusPostsForTesting();
  EXPECT_FALSE(BusPayload(posts.at(1)));
  WaitFor([] { return !voravadi::ScreenCapture::Instance().Running(); });
}

TEST_F(ScreenshotTest, SaveDialogPathAndCallerPathGiveTwoFormatsAndAFailedPostStillReports) {
  const fs::path jpg = dir_ / "x.jpg", png = dir_ / "y.png";
  // Captures the path by reference, which holds because the capture ends before this test returns.
  voravadi::SetSaveDialogProvider([&](win::HWND) { return std::optional<std::u16string>(jpg.u16string()); });
  hearth::FailBusPostsForTesting(1);
  const std::u16string path = png.u16string();
  InternalStartCapture(false, false, false, notify_, path.c_str());
  Overlay();
  Drag(500, 300, 700, 400);
  Press(1059);
  // Saving through the dialog closes the overlay after a delay, so time is advanced before waiting
  // for the window to go.
  win::AdvanceTimersForTesting(400);
  WaitFor([&] { return !win::IsWindow(overlay_); });
  // Looks at the file's content, not its name: the extension of each path has to select the
  // encoder.
  EXPECT_NE(Shell("file -b '" + jpg.string() + "'").find("JPEG image data"), std::string::npos);
  EXPECT_NE(Shell("file -b '" + png.string() + "'").find("PNG image data, 198 x 98"), std::string::npos);
  // A failed bus post must not hold back the window message; the failed post is not recorded and
  // leaves a log line instead.
  EXPECT_EQ(Completion().lParam, 1);
  EXPECT_TRUE(hearth::TakeBusPostsForTesting().empty());
  EXPECT_NE(Log().find("ScreenCapture::thread bus post failed"), std::string::npos);
}

TEST_F(ScreenshotTest, SelectionsTooThinAndUnwritablePathsSaveNothing) {
  // A regular file where a folder is needed makes the save fail whatever rights the test runs
  // with.
  const fs::path blocked = dir_ / "file";
  std::ofstream(blocked) << "x";
  const fs::path shot = blocked / "shot.png";  // its folder is a file
  const std::u16string path = shot.u16string();
  InternalStartCapture(false, true, false, notify_, path.c_str());
  Overlay();
  Drag(100, 100, 300, 200);
  Press(1061);
  EXPECT_NE(Log().find("] ScreenWnd(318) ScreenForm::OnFinishClicked save failed, path=" + shot.string() + "\n"),
            std::string::npos)
      << Log();
  // The outcome says that the user finished, not that a file was written, so it is 1 even after
  // the failed save.
  EXPECT_EQ(Completion().lParam, 1);

  const fs::path thin = dir_ / "thin.png";
  const std::u16string thinPath = thin.u16string();
  InternalStartCapture(false, false, false, notify_, thinPath.c_str());
  Overlay();
  // The selection is 2 pixels wide; without the frame that leaves 102 - 100 - 2 = 0 columns to
  // save.
  Drag(100, 100, 102, 300);
  win::ButtonForTesting(overlay_, win::WM_LBUTTONDBLCLK, 101, 200, win::MK_LBUTTON);
  EXPECT_EQ(Completion().lParam, 1);
  EXPECT_FALSE(fs::exists(thin));
}

TEST_F(ScreenshotTest, MainWindowIsHiddenWhileTheScreenIsGrabbed) {
  wcMain_.lpfnWndProc = NotifyProc;
  // The capture must find the main window by this class, since no handle for it is passed in.
  wcMain_.lpszClassName = "StandardFrame_Quorvel";
  win::RegisterClassA(&wcMain_);
  win::HWND main = win::CreateWindowExA(0, "StandardFrame_Quorvel", "client", win::WS_POPUP | win::WS_VISIBLE, 200,
                                        100, 400, 300, nullptr, nullptr, nullptr, nullptr);
  gdi::PaintWindowForTesting(main, [](gdi::Bitmap& b) { std::fill(b.pixels.begin(), b.pixels.end(), 0xFFFFFFFFu); });
  InternalStartCapture(false, false, true, notify_, nullptr);
  Overlay();
  const gdi::Bitmap screen = Screen("grabbed");
  // Not in the grab, and shown again under the overlay.
  EXPECT_TRUE(Near(screen.at(1280 + 300, 200), Dimmed(DesktopPixel(1280 + 300, 200)), 1));
  EXPECT_TRUE(win::IsWindowVisible(main));
  // This key cancels the capture, as Esc does in the other tests.
  win::KeyForTesting(overlay_, 91, true, 1);
  EXPECT_EQ(Completion().lParam, 0);
  win::DestroyWindow(main);
}

TEST_F(ScreenshotTest, RightClickDragBackwardsCancelledSaveAndDoubleClickFinish) {
  const fs::path shot = dir_ / "backwards.bmp";
  const std::u16string path = shot.u16string();
  InternalStartCapture(false, false, false, notify_, path.c_str());
  Overlay();
  // A right click during the drag leaves the overlay up.
  win::MouseMoveForTesting(overlay_, 400, 300, 0);
  win::ButtonForTesting(overlay_, win::WM_LBUTTONDOWN, 400, 300, win::MK_LBUTTON);
  win::MouseMoveForTesting(overlay_, 250, 200, win::MK_LBUTTON);
  win::ClickForTesting(overlay_, 2, 250, 200, win::MK_LBUTTON, false);
  EXPECT_TRUE(win::IsWindow(overlay_));
  win::MouseMoveForTesting(overlay_, 200, 100, win::MK_LBUTTON);
  win::ButtonForTesting(overlay_, win::WM_LBUTTONUP, 200, 100, 0);
  // Right-aligned to the larger x, 400 - 316 = 84, which is on the screen, so the fallback to the
  // left edge is not needed.
  EXPECT_EQ(ClientRectOf(Toolbar()).left, 400 - 316);  // normalised: (200, 100)-(400, 300)
  EXPECT_EQ(ClientRectOf(Toolbar()).top, 305);

  // A cancelled save without a tool leaves the selection look; with a
  // tool the rectangle tool comes back.
  voravadi::SetSaveDialogProvider([](win::HWND) { return std::optional<std::u16string>(); });
  Press(1059);
  EXPECT_TRUE(win::IsTopmostForTesting(overlay_));
  EXPECT_EQ(ClientRectOf(Toolbar()).bottom - ClientRectOf(Toolbar()).top, 45);
  Press(1055);
  win::AdvanceTimersForTesting(10);
  WaitFor([&] { return win::IsWindowVisible(Button(1055)); });
  Press(1059);
  // After the cancelled save tool 1055 is replaced by the rectangle tool 1054; as buttons show
  // when selected, visibility tells which one is active.
  EXPECT_TRUE(win::IsWindowVisible(Button(1054)));
  EXPECT_FALSE(win::IsWindowVisible(Button(1055)));

  // Hovering over a selected button and leaving it keeps it shown; another
  // button shows only while hovered.
  win::MouseMoveForTesting(Toolbar(), 20, 20, 0);
  // A place in the second row away from both tool buttons, still within the toolbar's 81 rows, so
  // the hover ends without the pointer leaving the toolbar.
  win::MouseMoveForTesting(Toolbar(), 300, 70, 0);
  EXPECT_TRUE(win::IsWindowVisible(Button(1054)));
  win::MouseMoveForTesting(Toolbar(), 50, 20, 0);
  EXPECT_TRUE(win::IsWindowVisible(Button(1055)));
  // Moving onto the overlay counts as leaving the toolbar, which ends the hover there.
  win::MouseMoveForTesting(overlay_, 10, 10, 0);
  EXPECT_FALSE(win::IsWindowVisible(Button(1055)));

  win::ButtonForTesting(overlay_, win::WM_LBUTTONDBLCLK, 10, 10, win::MK_LBUTTON);
  EXPECT_TRUE(win::IsWindow(overlay_));  // outside the selection
  win::ButtonForTesting(overlay_, win::WM_LBUTTONDBLCLK, 300, 200, win::MK_LBUTTON);
  // A double click inside the selection removes the overlay at once, without the delay seen after
  // the save dialog.
  EXPECT_FALSE(win::IsWindow(overlay_));
  EXPECT_EQ(Shell("identify -format '%m %w %h' '" + shot.string() + "'"), "BMP3 198 198") << shot;
  EXPECT_EQ(Completion().lParam, 1);
}

TEST_F(ScreenshotTest, PromptWithoutWindowKeepsTheMainWindowAndStillPostsOnEsc) {
  wcMain_.lpfnWndProc = NotifyProc;
  wcMain_.lpszClassName = "StandardFrame_Quorvel";
  win::RegisterClassA(&wcMain_);
  win::HWND main = win::CreateWindowExA(0, "StandardFrame_Quorvel", "client", win::WS_POPUP | win::WS_VISIBLE, 200,
                                        100, 400, 300, nullptr, nullptr, nullptr, nullptr);
  // Without a window to notify, the bus post is the one report of the outcome.
  InternalStartCapture(true, false, true, nullptr, nullptr);
  win::HWND prompt = nullptr;
  WaitFor([&] { return (prompt = win::FindWindowA("Screen capture window", nullptr)) != nullptr; });
  win::KeyForTesting(prompt, 27, true, 1);
  hearth::WaitForBusPostsForTesting(1);
  EXPECT_FALSE(BusPayload(hearth::TakeBusPostsForTesting().at(0)));
  WaitFor([] { return !voravadi::ScreenCapture::Instance().Running(); });
  // The main window was to be hidden for the grab, but Esc on the prompt ends the capture before
  // one; it must be visible afterwards.
  EXPECT_TRUE(win::IsWindowVisible(main));
  win::MSG msg{};
  EXPECT_FALSE(win::PeekMessageA(&msg, nullptr, kCaptureDoneMessage, kCaptureDoneMessage, win::PM_REMOVE));
  win::DestroyWindow(main);
}

TEST(ScreenshotTrace, MaskWordsAndLineLayout) {
  struct Case {
    const char* words;
    uint32_t mask;
  } cases[] = {{"", 0x180}, {"info;toomuch", 0xFFFFF}, {"Info", 0x180}, {"net;debug", 0x30}, {"warn;;error", 0x180}};
  // Words are separated by semicolons and matched by case: "Info" gives the same 0x180 as an empty
  // list. That default is not added to words that match, as "net;debug" gives 0x30 alone.
  for (const Case& c : cases) EXPECT_EQ(voravadi::TraceMaskFromWords(c.words), c.mask) << c.words;

  voravadi::TraceLog log("");
  FILE* stream = tmpfile();
  log.SetStreamForTesting(stream);
  // The empty word list gives the mask 0x180, which drops info and passes warnings; kTraceAlways
  // gets through whatever the mask is.
  log.Write("info\n", voravadi::kTraceInfo);
  log.Write("warned\n", voravadi::kTraceWarn);
  log.Write("always\n", voravadi::kTraceAlways);
  // A null text has to be survived, even with a level that the mask lets through.
  log.Write(nullptr, voravadi::kTraceError);
  // C requires a repositioning call between writing to a stream and reading from it; this one also
  // goes back to the start.
  rewind(stream);
  char text[256] = {};
  const size_t read = fread(text, 1, sizeof(text) - 1, stream);
  const std::string lines(text, read);
  EXPECT_EQ(lines.find("info"), std::string::npos);
  EXPECT_NE(lines.find(" - Thread:" + std::to_string(win::GetCurrentThreadId()) + " - warned\n"), std::string::npos);
  EXPECT_NE(lines.find(" - always\n"), std::string::npos);
  // Each line opens with a clock time such as hh:mm:ss.fraction, with the first colon at index 2
  // and the point at index 8.
  EXPECT_EQ(lines[2], ':');
  EXPECT_EQ(lines[8], '.');

  // A trace goes to the debug output; the library's own trace log has no
  // stream and takes only warnings and errors.
  EXPECT_EQ(voravadi::InitTraceLog().mask(), 0x180u);
  testing::internal::CaptureStderr();
  voravadi::Trace("ScreenForm::OnKeyDown", "OnKeyDown is called.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "INFO: ScreenForm::OnKeyDown - OnKeyDown is called.\n");
}

}  // namespace

namespace {

TEST(ScreenshotCursors, ZonesOfTheSelection) {
  const win::RECT selection{100, 100, 300, 200};
  struct Case {
    long x, y;
    int zone;
    const char* cursor;
  } cases[] = {{100, 100, 3, win::IDC_SIZENWSE}, {299, 100, 5, win::IDC_SIZENESW}, {299, 199, 7, win::IDC_SIZENWSE},
               {100, 199, 9, win::IDC_SIZENESW}, {200, 96, 4, win::IDC_SIZENS},     {200, 204, 8, win::IDC_SIZENS},
               {86, 150, 10, win::IDC_SIZEWE},   {90, 95, 10, win::IDC_SIZEWE},     {304, 150, 6, win::IDC_SIZEWE},
               {200, 150, 2, win::IDC_SIZEALL},  {50, 50, 1, win::IDC_CROSS},       {305, 150, 1, win::IDC_CROSS}};
  voravadi::ScreenCursors cursors;
  // Before the first hit test the code is 0, which is none of the zones 1 to 10.
  EXPECT_EQ(cursors.m_HitCode, 0);
  for (const Case& c : cases) {
    EXPECT_EQ(cursors.HitTest(selection, win::POINT{c.x, c.y}), c.zone) << c.x << "," << c.y;
    EXPECT_EQ(cursors.m_HitCode, c.zone);
    // HitTest also sets the cursor. System cursors are shared, so loading one again gives the same
    // handle and the handles can be compared.
    EXPECT_EQ(win::GetCursor(), win::LoadCursorA(nullptr, c.cursor)) << c.x << "," << c.y;
  }
}

}  // namespace

namespace {

TEST(ScreenshotImages, EveryIdInItsSizeAndFormat) {
  struct Range {
    int first, last, width, height;
    bool alpha;
  } ranges[] = {{2051, 2051, 9, 9, false},   {2052, 2052, 311, 45, false}, {2053, 2053, 311, 81, false},
                {2054, 2069, 32, 32, true},  {2070, 2081, 18, 18, false},  {2082, 2087, 18, 18, true}};
  for (const Range& r : ranges)
    for (int id = r.first; id <= r.last; id++) {
      // The id travels in the pointer value itself, so the loader must recognise it as a number
      // and not read it as a string.
      std::unique_ptr<Gdiplus::Bitmap> image = voravadi::LoadGdiplusBitmap(nullptr, voravadi::MakeIntResource(id), u"PNG");
      ASSERT_TRUE(image) << id;
      EXPECT_EQ(image->GetWidth(), unsigned(r.width)) << id;
      EXPECT_EQ(image->GetHeight(), unsigned(r.height)) << id;
      EXPECT_EQ(image->GetPixelFormat(), r.alpha ? Gdiplus::PixelFormat32bppARGB : Gdiplus::PixelFormat24bppRGB) << id;
    }
  // The ids just below and just above the set must give null, as must a file name that does not
  // exist.
  EXPECT_FALSE(voravadi::LoadGdiplusBitmap(nullptr, voravadi::MakeIntResource(2050), u"PNG"));
  EXPECT_FALSE(voravadi::LoadGdiplusBitmap(nullptr, voravadi::MakeIntResource(2088), u"PNG"));
  EXPECT_FALSE(voravadi::LoadGdiplusBitmap(nullptr, u"/nonexistent/image.png", nullptr));
}

}  // namespace
