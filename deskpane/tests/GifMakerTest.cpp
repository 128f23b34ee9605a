// The GIF maker: the frame strip and the tool strip over the component
// framework's stand-in with engine commands to a recorder, the drawing
// board's GIF mode, and one run over the real canvas that writes a GIF.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GifWnd.h"
#include "MaskLayers.h"
#include "ResourceFolders.h"
#include "VoravadiEntry.h"
#include "VoravadiWindow.h"
#include "VoravadiWnd.h"
#include "gdi/Desktop.h"
#include "gdi/FrameImage.h"
#include "win/Desktop.h"
#include "hearth/Services.h"
#include "win/Display.h"
#include "win/Text.h"

namespace deskpane {
namespace {

namespace fs = std::filesystem;
using lattice::CComPtr;
using lattice::CUIComponent;

struct Sent {
  uint32_t code;
  intptr_t value;
  bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Sent& s) { return out << "{" << s.code << ", " << s.value << "}"; }

std::vector<Sent> g_sent;
Gdiplus::Bitmap* g_thumbnail = nullptr;  // what 2067 answers

// Records what reaches the engine: 2065 as mode * 10 + flag, 2067 as the
// frame asked; the history queries answer no.
bool RecordSent(void*, uint32_t code, intptr_t value) {
  if (code == 2065) {
    const auto* mode = reinterpret_cast<const VoravadiParam*>(value);
    g_sent.push_back({code, mode->value * 10 + mode->flag});
    return true;
  }
  if (code == 2067) {
    auto* record = reinterpret_cast<VoravadiParam*>(value);
    g_sent.push_back({code, record->value});
    record->bitmap = g_thumbnail;
    return true;
  }
  g_sent.push_back({code, value});
  return code < 1537 || code > 1539;
}

// The commands but the tool strip's delay and whole-operate switch.
std::vector<Sent> Main(const std::vector<Sent>& sent) {
  std::vector<Sent> kept;
  for (const Sent& s : sent)
    if (s.code != 2050 && s.code != 1408) kept.push_back(s);
  return kept;
}

CComPtr<CUIComponent> Node(const char16_t* id, win::RECT rect = {0, 0, 0, 0}) { return CUIComponent::Make(id, rect); }
void SetShortValue(IUIComponent* c, const char16_t* name, int16_t value) { SetShortProperty(c, name, value); }
int16_t Enable(IUIComponent* c) { return GetShortProperty(c, u"Enable", 99); }
std::u16string TextOf(IUIComponent* c, const char16_t* name) { return GetStringProperty(c, name, u"(none)"); }
IUIComponent* Find(IUIComponent* root, const char16_t* id) {
  CComPtr<IUIComponent> found;
  root->FindChild(id, found.Out());
  return found.Get();  // the tree keeps it
}

win::LRESULT ComponentWindowProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  win::LRESULT result = 0;
  if (lattice::DispatchComponentWindowMessage(window, message, wParam, lParam, &result)) return result;
  return win::DefWindowProcA(window, message, wParam, lParam);
}

void Pump() {
  win::MSG msg;
  while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageA(&msg);
}

// A window for the component trees, and the skins of the GIF maker.
struct GifFixture : ::testing::Test {
  GifFixture() {
    win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, win::RECT{0, 0, 400, 400}, true)}, 0);
    static const bool registered = [] {
      win::WNDCLASSA c{};
      c.lpfnWndProc = &ComponentWindowProc;
      c.lpszClassName = "GIF maker test window";
      return win::RegisterClassA(&c) != 0;
    }();
    EXPECT_TRUE(registered);
    window = win::CreateWindowExA(0, "GIF maker test window", "", win::WS_POPUP | win::WS_VISIBLE, 0, 0, 400, 400,
                                  nullptr, nullptr, nullptr, nullptr);
    char pattern[] = "/tmp/deskpane-gif-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root + "/bin");
    SetProgramPathForTesting(win::Utf8ToUtf16(root + "/bin/Quorvel"));
    g_sent.clear();
    g_thumbnail = nullptr;
    SetVoravadiCommandForTesting(&RecordSent);
    hearth::ClearTextsForTesting();
    lattice::SetMessageBoxAnswerForTesting([this](const std::u16string& text, const std::u16string& caption,
                                                  uint32_t style) {
      boxes.push_back({text, caption, style});
      return answer;
    });
    RegisterGifSkins();
  }
  ~GifFixture() override {
    SetVoravadiCommandForTesting(nullptr);
    lattice::SetMessageBoxAnswerForTesting(nullptr);
    lattice::ClearSkinsForTesting();
    hearth::ClearTextsForTesting();
    SetProgramPathForTesting(u"");
    fs::remove_all(root);
    win::DestroyWindow(window);
    Pump();
    win::ResetMonitorsForTesting();
  }

  void SetFrameLimit(int limit) {
    fs::create_directories(root + "/bin/images/Voravadi");
    std::ofstream(root + "/bin/images/Voravadi/guiconfiguration.ini")
        << "[GIF_WND]\nMAX_FRAME_COUNT=" << limit << "\n";
  }

  // The GIF window: 80 high at the board's bottom, its strip at x 20 and
  // `stripWidth` wide; the tool strip below the strip, with or without a
  // speed slider.
  void RegisterGifSkins() {
    lattice::RegisterSkin(u"Voravadi/GifWnd.xml", [this](const std::u16string& id) {
      auto gif = Node(id.c_str(), {0, 300, 420, 380});
      gif->Add(Node(u"ID_THUMBNAIL_POS", {20, 305, 20 + long(stripWidth), 365}));
      gif->Add(Node(u"ID_GIF_LEFT", {0, 305, 18, 365}));
      gif->Add(Node(u"ID_GIF_RIGHT", {402, 305, 420, 365}));
      return gif;
    });
    lattice::RegisterSkin(u"Voravadi/GifToolWnd.xml", [this](const std::u16string& id) {
      auto tools = Node(id.c_str(), {0, 365, 100, 380});
      for (const char16_t* button : {u"ID_GIF_ADD", u"ID_GIF_DELETE", u"ID_GIF_PREVIEW", u"ID_GIF_WHOLE_OPERATE"})
        SetShortValue(tools->Add(Node(button)), u"Enable", -1);
      if (withSlider) SetIntProperty(tools->Add(Node(u"ID_GIF_SPEED_ADJUST")), u"Value", 1);
      return tools;
    });
  }

  struct Box {
    std::u16string text, caption;
    uint32_t style;
  };
  win::HWND window = nullptr;
  std::string root;
  int32_t stripWidth = 300;
  bool withSlider = true;
  int answer = 7;  // No
  std::vector<Box> boxes;
};

// What reaches the GIF window's parent.
struct ParentSink : lattice::CUIEventBase {
  ParentSink() : lattice::CUIEventBase(u"", u"") {}
  com::HRESULT DispatchEvent(IUIComponent*, uint32_t event, win::HWND, intptr_t wParam, intptr_t lParam,
                             intptr_t* result, int* handled) override {
    events.push_back({event, wParam, lParam});
    *result = 0;
    *handled = 1;
    return com::S_OK;
  }
  struct Event {
    uint32_t code;
    intptr_t wParam, lParam;
    bool operator==(const Event&) const = default;
  };
  std::vector<Event> events;
};

// The GIF window alone, under a parent that records its events.
struct GifWindowTest : GifFixture {
  void Make() {
    parent = Node(u"ID_PARENT", {0, 0, 420, 400});
    parent->SetWindow(window);
    parent->SetEventSink(&sink);
    gif = std::make_unique<CGifWnd>();
    ASSERT_EQ(gif->LoadUIComponent(parent.Get()), com::S_OK);
    ASSERT_NE(gif->GetToolStrip(), nullptr);
    g_sent.clear();
  }
  ~GifWindowTest() override {
    gif.reset();
    if (parent) parent->SetEventSink(nullptr);
  }
  intptr_t Event(uint32_t event, intptr_t wParam = 0, intptr_t lParam = 0, int* handledOut = nullptr) {
    intptr_t result = 0;
    int handled = 0;
    EXPECT_EQ(gif->DispatchEvent(gif->GetComponent(), event, window, wParam, lParam, &result, &handled), com::S_OK);
    if (handledOut != nullptr) *handledOut = handled;
    return result;
  }
  void Press(const char16_t* id) {
    ControlEventRecord record{0, 0, id};
    Event(273, reinterpret_cast<intptr_t>(&record));
  }
  void PressTool(const char16_t* id) {
    ControlEventRecord record{0, 0, id};
    intptr_t result = 0;
    int handled = 0;
    CGifToolWnd* tools = gif->GetToolStrip();
    tools->DispatchEvent(tools->GetComponent(), 273, window, reinterpret_cast<intptr_t>(&record), 0, &result,
                         &handled);
    EXPECT_EQ(handled, 1);
  }
  IUIComponent* Tool(const char16_t* id) { return Find(gif->GetToolStrip()->GetComponent(), id); }
  static intptr_t At(int x, int y) { return intptr_t(y) << 16 | (x & 0xFFFF); }
  size_t Announcements() const {
    size_t n = 0;
    for (const auto& e : sink.events) n += e.code == 7327;
    return n;
  }

  ParentSink sink;
  CComPtr<CUIComponent> parent;
  std::unique_ptr<CGifWnd> gif;
};

TEST_F(GifWindowTest, SetUpReadsTheLimitAndPreparesTheToolStrip) {
  SetFrameLimit(12);
  Make();
  EXPECT_EQ(gif->GetFrameLimit(), 12);
  EXPECT_EQ(gif->GetView(), (CGifWnd::View{1, -1, 0, 0, 0, 0, 0}));
  // The tool strip spans the GIF window, delete and preview start disabled.
  win::RECT tools{0, 0, 0, 0};
  gif->GetToolStrip()->GetComponent()->GetRect(&tools);
  EXPECT_EQ(tools.right - tools.left, 420);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_DELETE")), 0);
  EXPECT_EQ(TextOf(Tool(u"ID_GIF_DELETE"), u"ButtonImage"), u"Voravadi/delete_frame_disable.png");
  EXPECT_EQ(Enable(Tool(u"ID_GIF_PREVIEW")), 0);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_ADD")), -1);
  EXPECT_EQ(dynamic_cast<CUIComponent*>(gif->GetComponent())->Commands().back().code, 261u);

  // Editing allowed follows the frame count; the frame count shows frame 0.
  gif->SetFrameCount(3);
  EXPECT_EQ(g_sent, (std::vector<Sent>{{2049, 0}}));
  EXPECT_EQ(Enable(Tool(u"ID_GIF_PREVIEW")), -1);
  gif->EnableFrameEditing(false);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_ADD")), 0);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_DELETE")), 0);
  gif->EnableFrameEditing(true);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_ADD")), -1);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_DELETE")), -1);
  // Resetting from frame 1 of 3 deletes frame 0, then the old frame 2.
  gif->SetViewForTesting({3, -1, 1, 0, 2, 0, 0});
  g_sent.clear();
  gif->ResetFrames();
  EXPECT_EQ(g_sent, (std::vector<Sent>{{2052, 0}, {2052, 1}}));
  EXPECT_EQ(gif->GetView(), (CGifWnd::View{1, -1, 0, 0, 0, 0, 0}));
}

// Paging, clicks and deletes over frame counts and strip widths: the view
// after the step and after the next paint's scroll, what the engine got
// and whether the board heard of it.
TEST_F(GifWindowTest, TheStripPagesRevealsAndDeletes) {
  Make();
  const intptr_t left = 20;
  struct Case {
    const char* name;
    int32_t width;
    CGifWnd::View before;
    std::function<void(GifWindowTest&)> step;
    CGifWnd::View after;        // right after the step
    CGifWnd::View scrolled;     // after the paint's scroll
    std::vector<Sent> sent;
    size_t announced;
  };
  auto press = [](const char16_t* id) { return [id](GifWindowTest& t) { t.Press(id); }; };
  auto click = [](intptr_t x) { return [x](GifWindowTest& t) { t.Event(513, 0, At(int(x), 320)); }; };
  const Case cases[] = {
      {"left from frame 0 shows the last", 300, {3, -1, 0, 0, 2, 0, 0}, press(u"ID_GIF_LEFT"),
       {3, -1, 2, 0, 2, 0, 0}, {3, -1, 2, 0, 2, 0, 0}, {{2049, 2}}, 1},
      {"right from the last shows frame 0", 300, {3, -1, 2, 0, 2, 0, 0}, press(u"id_gif_right"),
       {3, -1, 0, 0, 2, 0, 0}, {3, -1, 0, 0, 2, 0, 0}, {{2049, 0}}, 1},
      {"left from 0 of 20 scrolls to the end", 300, {20, -1, 0, 0, 5, 0, 35}, press(u"ID_GIF_LEFT"),
       {20, -1, 19, 0, 19, 0, 0}, {20, -1, 19, 14, 19, 30, 0}, {{2049, 19}}, 1},
      {"right from the last of 20 scrolls to the start", 300, {20, -1, 19, 14, 19, 30, 0}, press(u"ID_GIF_RIGHT"),
       {20, -1, 0, 0, 19, 0, 0}, {20, -1, 0, 0, 5, 0, 35}, {{2049, 0}}, 1},
      {"right onto the cut last cell reveals it", 300, {10, -1, 4, 0, 5, 0, 35}, press(u"ID_GIF_RIGHT"),
       {10, -1, 5, 0, 5, 30, 0}, {10, -1, 5, 0, 5, 30, 0}, {{2049, 5}}, 1},
      {"a click on the cut last cell reveals it", 300, {10, -1, 0, 0, 5, 0, 35}, click(left + 270),
       {10, -1, 5, 0, 5, 30, 0}, {10, -1, 5, 0, 5, 30, 0}, {{2049, 5}}, 1},
      {"a click on the cut first cell reveals it", 300, {10, -1, 6, 1, 6, 30, 0}, click(left + 10),
       {10, -1, 1, 1, 6, 0, 30}, {10, -1, 1, 1, 6, 0, 35}, {{2049, 1}}, 1},
      {"a click on a whole cell", 300, {10, -1, 0, 0, 5, 0, 35}, click(left + 53 * 2 + 20),
       {10, -1, 2, 0, 5, 0, 35}, {10, -1, 2, 0, 5, 0, 35}, {{2049, 2}}, 1},
      {"a click on the current cell sends nothing", 300, {10, -1, 2, 0, 5, 0, 35}, click(left + 53 * 2 + 20),
       {10, -1, 2, 0, 5, 0, 35}, {10, -1, 2, 0, 5, 0, 35}, {}, 0},
      {"a click in a gap shows the current frame again", 300, {10, -1, 2, 0, 5, 0, 35}, click(left + 50),
       {10, -1, 2, 0, 5, 0, 35}, {10, -1, 2, 0, 5, 0, 35}, {{2049, 2}}, 1},
      {"deleting the last frame makes the new last current", 300, {3, -1, 2, 0, 2, 0, 0},
       [](GifWindowTest& t) { EXPECT_EQ(t.Event(7326), 0); }, {2, -1, 1, 0, 1, 0, 0}, {2, -1, 1, 0, 1, 0, 0},
       {{2052, 2}, {2049, 1}}, 1},
      {"deleting a middle frame keeps its place", 300, {3, -1, 1, 0, 2, 0, 0},
       [](GifWindowTest& t) { EXPECT_EQ(t.Event(7326), 0); }, {2, -1, 1, 0, 2, 0, 0}, {2, -1, 1, 0, 1, 0, 0},
       {{2052, 1}, {2049, 1}}, 0},
      {"deleting the only visible frame 0 keeps frame 0", 100, {2, -1, 0, 0, 0, 0, 0},
       [](GifWindowTest& t) { EXPECT_EQ(t.Event(7326), -1); }, {1, -1, 0, 0, 0, 0, 0}, {1, -1, 0, 0, 0, 0, 0},
       {{2052, 0}, {2049, 0}}, 0},
      {"the only frame is never deleted", 300, {1, -1, 0, 0, 0, 0, 0},
       [](GifWindowTest& t) { EXPECT_EQ(t.Event(7326), -1); }, {1, -1, 0, 0, 0, 0, 0}, {1, -1, 0, 0, 0, 0, 0}, {},
       0},
      {"an add inserts after the current frame and shows it", 300, {2, -1, 0, 0, 1, 0, 0},
       [](GifWindowTest& t) { EXPECT_EQ(t.Event(7325), 0); }, {3, -1, 1, 0, 2, 0, 0}, {3, -1, 1, 0, 2, 0, 0},
       {{2051, 1}, {2049, 1}}, 1},
      {"an add beyond the strip cuts the new cell, then reveals it", 300, {5, -1, 4, 0, 4, 0, 0},
       [](GifWindowTest& t) { EXPECT_EQ(t.Event(7325), 0); }, {6, -1, 5, 0, 5, 30, 0}, {6, -1, 5, 0, 5, 30, 0},
       {{2051, 5}, {2049, 5}}, 1},
      {"an add after a cut cell scrolls on", 300, {6, -1, 5, 0, 5, 0, 35},
       [](GifWindowTest& t) { EXPECT_EQ(t.Event(7325), 0); }, {7, -1, 6, 1, 6, 0, 35}, {7, -1, 6, 1, 6, 30, 0},
       {{2051, 6}, {2049, 6}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stripWidth = c.width;
    CComPtr<IUIComponent> strip;
    gif->GetComponent()->FindChild(u"ID_THUMBNAIL_POS", strip.Out());
    strip->SetRect({20, 305, 20 + long(c.width), 365}, 1);
    gif->SetViewForTesting(c.before);
    g_sent.clear();
    sink.events.clear();
    c.step(*this);
    EXPECT_EQ(gif->GetView(), c.after);
    EXPECT_EQ(g_sent, c.sent);
    EXPECT_EQ(Announcements(), c.announced);
    gif->KeepCurrentVisible();
    EXPECT_EQ(gif->GetView(), c.scrolled);
  }
}

TEST_F(GifWindowTest, HitsAndHoverFollowTheCells) {
  Make();
  gif->SetViewForTesting({10, -1, 6, 1, 6, 30, 0});
  struct Case {
    int x, y, hit;
  };
  // Cell 1 is cut to 30 pixels at the left; the rest start 35 pixels in.
  const Case cases[] = {{19, 320, -1}, {20, 320, 1}, {50, 320, 1}, {51, 320, -1}, {55, 320, 2}, {103, 320, 2},
                        {104, 320, -1}, {108, 320, 3}, {320, 304, -1}, {320, 365, -1}, {319, 320, -1}};
  for (const Case& c : cases) EXPECT_EQ(gif->HitTest(c.x, c.y), c.hit) << c.x << ", " << c.y;
  auto& commands = dynamic_cast<CUIComponent*>(gif->GetComponent())->Commands();
  const size_t before = commands.size();
  Event(512, 0, At(60, 320));
  Event(512, 0, At(70, 320));  // the same cell: no repaint
  EXPECT_EQ(gif->GetView().hover, 2);
  Event(512, 0, At(5, 320));
  EXPECT_EQ(gif->GetView().hover, -1);
  ASSERT_EQ(commands.size(), before + 2);
  EXPECT_EQ(commands.back().code, 262u);
  EXPECT_EQ(commands.back().integers.at(u"Left"), 20);
  EXPECT_EQ(commands.back().integers.at(u"Width"), 300);
  EXPECT_EQ(commands.back().integers.at(u"Erase"), -1);
}

// The frame limit as the tool strip meets it: the add reaching 30 answers
// -1 and disables the add button, the next is refused; a delete enables it.
TEST_F(GifWindowTest, TheFrameLimitDisablesAddUntilADelete) {
  SetFrameLimit(30);
  Make();
  EXPECT_EQ(gif->GetFrameLimit(), 30);
  gif->SetViewForTesting({28, -1, 27, 23, 27, 30, 0});
  PressTool(u"ID_GIF_ADD");
  EXPECT_EQ(gif->GetView().frames, 29);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_ADD")), -1);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_DELETE")), -1);
  g_sent.clear();
  EXPECT_EQ(Event(7325), -1);  // the 30th
  EXPECT_EQ(gif->GetView().frames, 30);
  EXPECT_EQ(g_sent.front(), (Sent{2051, 29}));
  g_sent.clear();
  const CGifWnd::View full = gif->GetView();
  EXPECT_EQ(Event(7325), -1);
  EXPECT_EQ(gif->GetView(), full);
  EXPECT_TRUE(g_sent.empty());
  PressTool(u"ID_GIF_ADD");
  EXPECT_EQ(Enable(Tool(u"ID_GIF_ADD")), 0);
  EXPECT_EQ(TextOf(Tool(u"ID_GIF_ADD"), u"ButtonImage"), u"Voravadi/add_frame_disable.png");
  EXPECT_TRUE(g_sent.empty());
  PressTool(u"ID_GIF_DELETE");
  EXPECT_EQ(gif->GetView().frames, 29);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_ADD")), -1);
  // Deleting down to one frame disables delete and preview.
  gif->SetViewForTesting({2, -1, 1, 0, 1, 0, 0});
  PressTool(u"ID_GIF_DELETE");
  EXPECT_EQ(Enable(Tool(u"ID_GIF_DELETE")), 0);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_PREVIEW")), 0);
  PressTool(u"ID_GIF_ADD");
  EXPECT_EQ(Enable(Tool(u"ID_GIF_DELETE")), -1);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_PREVIEW")), -1);
  // A button already in the state asked is not written again.
  SetStringProperty(Tool(u"ID_GIF_DELETE"), u"ButtonImage", u"kept");
  PressTool(u"ID_GIF_ADD");
  EXPECT_EQ(TextOf(Tool(u"ID_GIF_DELETE"), u"ButtonImage"), u"kept");
}

TEST_F(GifWindowTest, WithoutAStripNothingIsAddedDeletedOrDrawn) {
  lattice::RegisterSkin(u"Voravadi/GifWnd.xml", [](const std::u16string& id) { return Node(id.c_str()); });
  Make();
  EXPECT_EQ(Event(7325), -1);
  EXPECT_EQ(Event(7326), -1);
  EXPECT_EQ(gif->HitTest(30, 320), -1);
  gdi::HDC screen = gdi::GetDC(win::GetDesktopWindow());
  gdi::HDC dc = gdi::CreateCompatibleDC(screen);
  EXPECT_EQ(Event(15, reinterpret_cast<intptr_t>(dc)), 0);
  EXPECT_EQ(gif->GetStripPicture(), nullptr);
  gdi::DeleteDC(dc);
  gdi::ReleaseDC(win::GetDesktopWindow(), screen);
  EXPECT_TRUE(g_sent.empty());
}

// Paints the GIF window into a bitmap of the size; the pixels, top row first.
struct Painted {
  std::vector<uint32_t> pixels;
  int width;
  uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};
Painted PaintInto(CGifWnd& gif, int width, int height) {
  gdi::HDC screen = gdi::GetDC(win::GetDesktopWindow());
  gdi::HDC dc = gdi::CreateCompatibleDC(screen);
  gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(screen, width, height);
  gdi::HBITMAP old = gdi::SelectObject(dc, bitmap);
  Gdiplus::Graphics(dc).Clear(Gdiplus::Color(0xFFFFFFFFu));
  intptr_t result = 5;
  int handled = 0;
  gif.DispatchEvent(gif.GetComponent(), 15, nullptr, reinterpret_cast<intptr_t>(dc), 0, &result, &handled);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(handled, 1);
  gdi::BITMAPINFO info{};
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  Painted painted{std::vector<uint32_t>(size_t(width) * size_t(height)), width};
  EXPECT_EQ(gdi::GetDIBits(dc, bitmap, 0, height, painted.pixels.data(), &info, gdi::DIB_RGB_COLORS), height);
  gdi::SelectObject(dc, old);
  gdi::DeleteObject(bitmap);
  gdi::DeleteDC(dc);
  gdi::ReleaseDC(win::GetDesktopWindow(), screen);
  return painted;
}

bool Dark(uint32_t pixel) { return (pixel & 0xFF) < 0xF0; }

// The strip picture: borders, bands, thumbnails and labels, the label box
// wider from "10" on; saved as a PNG beside the test's files.
TEST_F(GifWindowTest, LabelsFromTenGetTheWiderBox) {
  stripWidth = 700;
  Make();
  Gdiplus::Bitmap thumbnail(38, 29);
  Gdiplus::Graphics(&thumbnail).Clear(Gdiplus::Color(0xFF2040C0u));
  g_thumbnail = &thumbnail;
  gif->SetFrameCount(12);
  gif->SetViewForTesting({12, 3, 0, 0, 11, 0, 0});
  g_sent.clear();
  PaintInto(*gif, 760, 380);
  // Each visible frame's thumbnail was asked for, in order.
  std::vector<Sent> asked;
  for (const Sent& s : g_sent)
    if (s.code == 2067) asked.push_back(s);
  ASSERT_EQ(asked.size(), 12u);
  EXPECT_EQ(asked[11], (Sent{2067, 11}));
  const Gdiplus::Bitmap* picture = gif->GetStripPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->Save(win::Utf8ToUtf16(root + "/strip.png").c_str(), gdi::ImageEncoders()[1].clsid),
            Gdiplus::Ok);
  ASSERT_EQ(picture->Save(u"/tmp/deskpane-gif-strip.png", gdi::ImageEncoders()[1].clsid), Gdiplus::Ok);
  gdi::FrameImage png;
  ASSERT_TRUE(png.Load(win::Utf8ToUtf16(root + "/strip.png").c_str()));
  const gdi::Bitmap& pixels = png.GetImage()->Pixels();
  auto alpha = [&](int x, int y) { return pixels.pixels[size_t(y) * size_t(pixels.width) + size_t(x)] >> 24; };
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const int x = 8 + 53 * i;
    EXPECT_GT(alpha(x + 3 + 5, 19), 0u) << "the label box";
    // Columns 14 to 16 of the box belong to the wider boxes only.
    EXPECT_EQ(pixels.pixels[size_t(30) * size_t(pixels.width) + size_t(x + 26)], 0xFF2040C0u) << "the thumbnail";
    EXPECT_GT(alpha(x + 2, 30), 0u) << "the border";
    EXPECT_GT(alpha(x + 20, 48), 0u) << "the lower band";
    EXPECT_EQ(alpha(x + 51, 30) > 0, i == 0 || i == 3) << "the highlight: current and hovered";
  }
  // The label box of "9" ends 11 pixels in, that of "10" and on 16 pixels
  // in: its 15th column is the label's grey over the thumbnail's blue.
  auto blue = [&](int x, int y) { return pixels.pixels[size_t(y) * size_t(pixels.width) + size_t(x)] & 0xFF; };
  EXPECT_EQ(blue(8 + 53 * 8 + 3 + 14, 19), 0xC0u);
  EXPECT_NE(blue(8 + 53 * 9 + 3 + 14, 19), 0xC0u);
  EXPECT_NE(blue(8 + 53 * 11 + 3 + 14, 19), 0xC0u);
}

// A strip wider than the picture the window was once given is drawn to its
// end.
TEST_F(GifWindowTest, AWideStripIsDrawnToItsEnd) {
  stripWidth = 3200;
  Make();
  gif->SetFrameCount(70);
  const Painted painted = PaintInto(*gif, 3300, 380);
  EXPECT_EQ(gif->GetView(), (CGifWnd::View{70, -1, 0, 0, 60, 0, 20}));
  // The border of cell 59 near the strip's right end, and the cut cell 60.
  const int cell59 = 20 + 53 * 59;
  EXPECT_TRUE(Dark(painted.At(cell59 + 2, 320))) << std::hex << painted.At(cell59 + 2, 320);
  EXPECT_TRUE(Dark(painted.At(cell59 + 53 + 2, 320)));
  EXPECT_FALSE(Dark(painted.At(20 + 3200 + 5, 320))) << "nothing beyond the strip";
  EXPECT_TRUE(Dark(painted.At(22, 320)));
}

// The timed preview without a speed slider: every 50 ms of test time the
// next frame is shown quietly; the canvas takes no input meanwhile.
TEST_F(GifWindowTest, APreviewWithoutASliderTicksEveryFiftyMilliseconds) {
  withSlider = false;
  Make();
  gif->SetFrameCount(3);
  gif->EnableFrameEditing(true);
  EXPECT_EQ(gif->GetToolStrip()->GetPreviewDelay(), 0);
  g_sent.clear();
  PressTool(u"ID_GIF_PREVIEW");
  EXPECT_TRUE(gif->IsPreviewing());
  EXPECT_EQ(g_sent, (std::vector<Sent>{{2303, 0}}));
  EXPECT_EQ(sink.events.back(), (ParentSink::Event{7330, 0, 1}));
  EXPECT_EQ(TextOf(Tool(u"ID_GIF_PREVIEW"), u"ButtonImage"), u"Voravadi/gif_preview_stop.png");
  EXPECT_EQ(Enable(Tool(u"ID_GIF_ADD")), 0);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_DELETE")), 0);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_WHOLE_OPERATE")), 0);
  sink.events.clear();
  g_sent.clear();
  win::AdvanceTimersForTesting(49);
  Pump();
  EXPECT_TRUE(g_sent.empty());
  for (int tick = 0; tick < 4; ++tick) {
    win::AdvanceTimersForTesting(tick == 0 ? 1 : 50);
    Pump();
  }
  EXPECT_EQ(g_sent, (std::vector<Sent>{{2054, 1}, {2054, 2}, {2054, 0}, {2054, 1}}));
  EXPECT_EQ(Announcements(), 0u);

  g_sent.clear();
  PressTool(u"ID_GIF_PREVIEW");
  EXPECT_FALSE(gif->IsPreviewing());
  EXPECT_EQ(g_sent, (std::vector<Sent>{{2303, 1}, {2049, 0}}));
  EXPECT_EQ(gif->GetView().current, 0);
  EXPECT_EQ(sink.events.back(), (ParentSink::Event{7330, 0, 0}));
  EXPECT_EQ(TextOf(Tool(u"ID_GIF_PREVIEW"), u"ButtonImage"), u"Voravadi/gif_preview.png");
  EXPECT_EQ(Enable(Tool(u"ID_GIF_ADD")), -1);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_DELETE")), -1);
  g_sent.clear();
  win::AdvanceTimersForTesting(200);
  Pump();
  EXPECT_TRUE(g_sent.empty());
}

// The tool strip: the speed slider's tip and the delay sent, and the
// whole-operate box passed through the GIF window to its parent.
TEST_F(GifWindowTest, TheToolStripSendsSpeedAndWholeOperate) {
  hearth::SetTextForTesting(u"", u"second", u" s");
  Make();
  // Set-up moved the slider (its skin had 1) to 5 and sent 500.
  CComPtr<IUIComponent> slider;
  gif->GetToolStrip()->GetComponent()->FindChild(u"ID_GIF_SPEED_ADJUST", slider.Out());
  const auto& commands = dynamic_cast<CUIComponent*>(slider.Get())->Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].code, 509u);
  EXPECT_EQ(commands[0].integers.at(u"lValue"), 5);
  EXPECT_EQ(commands[0].integers.at(u"lMask"), 8);
  EXPECT_EQ(commands[0].integers.at(u"bNotify"), 1);
  EXPECT_EQ(TextOf(slider.Get(), u"ToolTip"), u"0.5 s");
  EXPECT_EQ(gif->GetToolStrip()->GetPreviewDelay(), 500);
  struct Case {
    int32_t value;
    const char16_t* tip;
    intptr_t delay;
  };
  for (const Case& c : {Case{1, u"0.1 s", 100}, Case{8, u"0.8 s", 800}}) {
    g_sent.clear();
    SliderEventRecord change{slider.Get(), 0, c.value};
    intptr_t result = 0;
    int handled = 0;
    CGifToolWnd* tools = gif->GetToolStrip();
    tools->DispatchEvent(tools->GetComponent(), 2040, window, reinterpret_cast<intptr_t>(&change), 0, &result,
                         &handled);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(TextOf(slider.Get(), u"ToolTip"), c.tip);
    EXPECT_EQ(g_sent, (std::vector<Sent>{{2050, c.delay}}));
  }
  // The whole-operate box was disabled at set-up (not the text tool).
  EXPECT_EQ(Enable(Tool(u"ID_GIF_WHOLE_OPERATE")), 0);
  gif->EnableWholeOperate(true);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_WHOLE_OPERATE")), -1);
  SetIntProperty(Tool(u"ID_GIF_WHOLE_OPERATE"), u"Check", 1);
  g_sent.clear();
  sink.events.clear();
  PressTool(u"ID_GIF_WHOLE_OPERATE");
  EXPECT_EQ(g_sent, (std::vector<Sent>{{1408, 1}}));
  EXPECT_EQ(sink.events, (std::vector<ParentSink::Event>{{7329, 1, 0}}));
  g_sent.clear();
  sink.events.clear();
  gif->EnableWholeOperate(false);
  EXPECT_EQ(GetIntProperty(Tool(u"ID_GIF_WHOLE_OPERATE"), u"Check", 9), 0);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_WHOLE_OPERATE")), 0);
  EXPECT_EQ(g_sent, (std::vector<Sent>{{1408, 0}}));
  EXPECT_EQ(sink.events, (std::vector<ParentSink::Event>{{7329, 0, 0}}));
}

TEST_F(GifWindowTest, WithoutASliderTheDelayIsZeroAndTheMissingWordIsOurs) {
  withSlider = false;
  Make();
  // Set-up sent no delay: the engine keeps none.
  gif.reset();
  g_sent.clear();
  gif = std::make_unique<CGifWnd>();
  ASSERT_EQ(gif->LoadUIComponent(parent.Get()), com::S_OK);
  EXPECT_NE(std::find(g_sent.begin(), g_sent.end(), Sent{2050, 0}), g_sent.end());
  EXPECT_EQ(FrameLimitMessage(u"", 3), u"A GIF can have at most 3 frames.");
}

TEST(FrameLimitMessageTest, TheClientsTextIsAFormatOnlyWithOneIntegerConversion) {
  struct Case {
    const char16_t* format;
    const char16_t* shown;
  };
  const Case cases[] = {
      {u"At most %d frames", u"At most 30 frames"},
      {u"%i frames, 100%% sure", u"30 frames, 100% sure"},
      {u"[%5d]", u"[   30]"},
      {u"%s frames", u"A GIF can have at most 30 frames."},
      {u"%d of %d frames", u"A GIF can have at most 30 frames."},
      {u"%n%d", u"A GIF can have at most 30 frames."},
      {u"%ld frames", u"A GIF can have at most 30 frames."},
      {u"%*d frames", u"A GIF can have at most 30 frames."},
      {u"%#d frames", u"A GIF can have at most 30 frames."},
      {u"no number", u"A GIF can have at most 30 frames."},
      {u"ends with %", u"A GIF can have at most 30 frames."},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameLimitMessage(c.format, 30), c.shown) << win::Utf16ToUtf8(c.format);
}

// The drawing board's GIF mode over the recorder.
struct GifModeTest : GifFixture {
  GifModeTest() {
    lattice::RegisterSkin(u"Voravadi/VoravadiWindow.xml", [this](const std::u16string& id) {
      auto top = Node(id.c_str(), {0, 0, 420, 300});
      top->SetWindow(window);
      top->Add(Node(u"ID_CLIENT_AREA_POS", {0, 40, 300, 260}));
      top->Add(Node(u"ID_TACKLE_WND", {300, 40, 420, 300}));
      CUIComponent* bar = top->Add(Node(u"ID_TOPRIGHT_FRAME"))->Add(Node(u"ID_TOPRIGHT_TOOLBAR"));
      for (const char16_t* button : {u"ID_PENPANNEL_BTN", u"ID_FONTPANNEL_BTN", u"ID_MAKEGIF_BTN"})
        SetShortValue(bar->Add(Node(button)), u"Enable", -1);
      CUIComponent* history = top->Add(Node(u"ID_TOPLEFT_TOOLBAR"));
      for (const char16_t* button : {u"ID_TL_UNDO", u"ID_TL_REDO", u"ID_TL_CLEAR"})
        SetShortValue(history->Add(Node(button)), u"Enable", -1);
      for (const char16_t* button : {u"ID_INSERT2CHAT", u"ID_DIRECT_SEND", u"ID_INPUT_IMAGE"})
        SetShortValue(top->Add(Node(button)), u"Enable", -1);
      return top;
    });
    lattice::RegisterSkin(u"Voravadi/ClientAreaWindow.xml", [](const std::u16string& id) { return Node(id.c_str()); });
    lattice::RegisterSkin(u"Voravadi/PenPannel.xml", [](const std::u16string& id) {
      auto panel = Node(id.c_str());
      SetIntProperty(panel->Add(Node(u"ID_THICKNESS_ADJUST")), u"Value", 4);
      return panel;
    });
    lattice::RegisterSkin(u"Voravadi/FontPannel.xml", [](const std::u16string& id) {
      auto panel = Node(id.c_str());
      panel->Add(Node(u"ID_FontNameList"));
      return panel;
    });
    SetSavedBoardRectForTesting({0, 0, 0, 0});
  }
  ~GifModeTest() override {
    dispatch.reset();
    SetVoravadiCommandForTesting(nullptr);
  }

  void Open() {
    void* object = nullptr;
    ASSERT_EQ(com::ComCreateInstance<CVoravadiWindow>(module, nullptr, lattice::IID_IUIAdapter, &object), com::S_OK);
    dispatch.reset(static_cast<lattice::IUIAdapter*>(object));
    board = static_cast<CVoravadiWindow*>(static_cast<lattice::IUIAdapter*>(object));
    ASSERT_EQ(dispatch->Initialize(), com::S_OK);
    ASSERT_NE(board->GetCanvas(), nullptr);
  }
  IUIComponent* Own() const { return board->GetComponent(); }
  int Press(const char16_t* id) {
    ControlEventRecord record{0, 0, id};
    intptr_t result = 0;
    int handled = 0;
    board->DispatchEvent(Own(), 273, window, reinterpret_cast<intptr_t>(&record), 0, &result, &handled);
    return handled;
  }
  IUIComponent* Tool(const char16_t* id) { return Find(board->GetGifWindow()->GetToolStrip()->GetComponent(), id); }
  void PressTool(const char16_t* id) {
    ControlEventRecord record{0, 0, id};
    intptr_t result = 0;
    int handled = 0;
    CGifToolWnd* tools = board->GetGifWindow()->GetToolStrip();
    tools->DispatchEvent(tools->GetComponent(), 273, window, reinterpret_cast<intptr_t>(&record), 0, &result,
                         &handled);
  }
  // The engine's report that the user confirmed the drawing area.
  void Confirm() { FindVoravadiWnd(board->GetCanvas())->Notify(Layers::kNotifyMaskFinished, 0); }
  int32_t Height(IUIComponent* c) const {
    win::RECT r{0, 0, 0, 0};
    c->GetRect(&r);
    return int32_t(r.bottom - r.top);
  }
  void ExpectLocked(bool locked) {
    for (const char16_t* id : {u"ID_TL_UNDO", u"ID_TL_REDO", u"ID_TL_CLEAR"}) EXPECT_EQ(Enable(Find(Own(), id)), 0);
    for (const char16_t* id : {u"ID_INSERT2CHAT", u"ID_DIRECT_SEND", u"ID_INPUT_IMAGE", u"ID_MAKEGIF_BTN"})
      EXPECT_EQ(Enable(Find(Own(), id)), locked ? 0 : -1) << win::Utf16ToUtf8(id);
    EXPECT_EQ(board->IsLocked(), locked);
  }

  struct Release {
    void operator()(lattice::IUIAdapter* a) const {
      if (a != nullptr) a->Release();
    }
  };
  com::ComModule module;
  std::unique_ptr<lattice::IUIAdapter, Release> dispatch;
  CVoravadiWindow* board = nullptr;
};

TEST_F(GifModeTest, TheMakerLocksTheBoardUntilTheAreaIsConfirmed) {
  Open();
  IUIComponent* tools = Find(Own(), u"ID_TACKLE_WND");
  const int32_t toolsHeight = Height(tools);
  g_sent.clear();
  EXPECT_EQ(Press(u"ID_MAKEGIF_BTN"), 1);
  CGifWnd* gif = board->GetGifWindow();
  ASSERT_NE(gif, nullptr);
  ASSERT_NE(gif->GetComponent(), nullptr);
  EXPECT_TRUE(gif->GetComponent()->IsVisible());
  // GIF mode with its mask, then the lock: no tool.
  EXPECT_EQ(Main(g_sent), (std::vector<Sent>{{2065, 11}, {0, 0}}));
  ExpectLocked(true);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_ADD")), 0) << "frame editing is off";
  EXPECT_EQ(board->GetFrameCount(), 1);
  // Room made for the GIF window's 80 pixels; the canvas follows its area.
  EXPECT_EQ(Height(tools), toolsHeight - 80);
  EXPECT_EQ(Height(board->GetClientArea()->GetComponent()), 220 - 80);
  win::RECT canvasRect{0, 0, 0, 0};
  win::GetClientRect(board->GetCanvas(), &canvasRect);
  EXPECT_EQ(canvasRect.bottom, 140);
  // Locked, a second press does nothing.
  g_sent.clear();
  EXPECT_EQ(Press(u"ID_MAKEGIF_BTN"), 1);
  EXPECT_TRUE(g_sent.empty());
  EXPECT_TRUE(boxes.empty());

  Confirm();
  EXPECT_EQ(Main(g_sent), (std::vector<Sent>{{2049, 0}, {1537, 0}, {1538, 0}, {1539, 0}, {257, 0}}));
  ExpectLocked(false);
  EXPECT_EQ(Enable(Tool(u"ID_GIF_ADD")), -1);
  EXPECT_TRUE(boxes.empty());

  // Two frames more, then the close question: No keeps everything.
  PressTool(u"ID_GIF_ADD");
  PressTool(u"ID_GIF_ADD");
  EXPECT_EQ(gif->GetView().frames, 3);
  g_sent.clear();
  hearth::SetTextForTesting(u"", u"close_gif_warning", u"Close?");
  answer = 7;
  EXPECT_EQ(Press(u"ID_MAKEGIF_BTN"), 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Close?");
  EXPECT_EQ(boxes[0].caption, u"Warning") << "no client text: ours";
  EXPECT_EQ(boxes[0].style, 0x24u);
  EXPECT_TRUE(g_sent.empty());
  EXPECT_TRUE(gif->GetComponent()->IsVisible());
  EXPECT_EQ(gif->GetView().frames, 3);
  // Yes: back to one frame (the others deleted), GIF mode off, the history
  // asked again, the window hidden and its room given back.
  answer = 6;
  EXPECT_EQ(Press(u"ID_MAKEGIF_BTN"), 1);
  EXPECT_EQ(g_sent,
            (std::vector<Sent>{{2052, 0}, {2052, 0}, {2065, 0}, {1537, 0}, {1538, 0}, {1539, 0}}));
  EXPECT_FALSE(gif->GetComponent()->IsVisible());
  EXPECT_EQ(gif->GetView().frames, 1);
  EXPECT_EQ(Height(tools), toolsHeight);
  EXPECT_EQ(Height(board->GetClientArea()->GetComponent()), 220);
  ExpectLocked(false);

  // Shown again: the same window, GIF mode and the lock again.
  g_sent.clear();
  EXPECT_EQ(Press(u"id_makegif_btn"), 1);
  EXPECT_EQ(board->GetGifWindow(), gif);
  EXPECT_TRUE(gif->GetComponent()->IsVisible());
  EXPECT_EQ(Main(g_sent), (std::vector<Sent>{{2065, 11}, {0, 0}}));
  ExpectLocked(true);
}

// The board locks for a preview and tells the GIF window whether the text
// tool is current.
TEST_F(GifModeTest, ThePreviewLocksTheBoardAndTheTextToolEnablesWholeOperate) {
  Open();
  Press(u"ID_MAKEGIF_BTN");
  Confirm();
  EXPECT_EQ(Enable(Tool(u"ID_GIF_WHOLE_OPERATE")), 0);
  Press(u"ID_FONTPANNEL_BTN");
  EXPECT_EQ(Enable(Tool(u"ID_GIF_WHOLE_OPERATE")), -1);
  Press(u"ID_PENPANNEL_BTN");
  EXPECT_EQ(Enable(Tool(u"ID_GIF_WHOLE_OPERATE")), 0);
  PressTool(u"ID_GIF_ADD");
  PressTool(u"ID_GIF_PREVIEW");
  ExpectLocked(true);
  PressTool(u"ID_GIF_PREVIEW");
  ExpectLocked(false);
}

// With a limit of 0 the confirmation says so once and leaves no frames;
// a client text that is not a one-number format is not used as one.
TEST_F(GifModeTest, ALimitOfZeroIsReportedOnConfirmation) {
  SetFrameLimit(0);
  hearth::SetTextForTesting(u"", u"gif_frame_exceed_limit", u"%s frames");
  hearth::SetTextForTesting(u"", u"voravadi_title", u"Board");
  Open();
  EXPECT_EQ(board->GetMaxFrames(), 0);
  Press(u"ID_MAKEGIF_BTN");
  Confirm();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"A GIF can have at most 0 frames.");
  EXPECT_EQ(boxes[0].caption, u"Board");
  EXPECT_EQ(boxes[0].style, 0u);
  EXPECT_EQ(board->GetFrameCount(), 0);
  EXPECT_EQ(board->GetGifWindow()->GetView().frames, 1);
  ExpectLocked(false);
  hearth::SetTextForTesting(u"", u"gif_frame_exceed_limit", u"Only %d frames");
  Confirm();
  EXPECT_EQ(boxes.size(), 1u) << "the frame count is at the limit now";
}

// A board closed with its GIF window open is stored without the window's
// height.
TEST_F(GifModeTest, TheBoardsEndLeavesTheGifWindowsHeightOut) {
  Open();
  Press(u"ID_MAKEGIF_BTN");
  Own()->SetRect({20, 30, 420, 330}, 1);
  intptr_t result = 0;
  int handled = 1;
  board->DispatchEvent(Own(), 2, window, 0, 0, &result, &handled);
  EXPECT_EQ(handled, 0);
  const win::RECT saved = SavedBoardRect();
  EXPECT_EQ(std::vector<long>({saved.left, saved.top, saved.right, saved.bottom}),
            std::vector<long>({20, 30, 420, 250}));
}

// The adapter's component calls on the board's component.
TEST_F(GifModeTest, TheAdapterRestacksShadowsAnimatesAndColours) {
  Open();
  CUIComponent* own = board->GetComponent();
  auto parent = Node(u"ID_HOST");
  parent->Add(Node(u"ID_OTHER"));
  parent->Add(CComPtr<CUIComponent>(own));
  parent->Add(Node(u"ID_LAST"));
  EXPECT_EQ(own->StackIndex(), 1);
  EXPECT_EQ(dispatch->BringToTop(), com::S_OK);
  EXPECT_EQ(own->StackIndex(), 2);
  EXPECT_EQ(dispatch->SendToBack(), com::S_OK);
  EXPECT_EQ(own->StackIndex(), 0);
  EXPECT_EQ(dispatch->SetShadow(6), com::S_OK);
  EXPECT_EQ(own->GetShadow(), 6);
  EXPECT_EQ(dispatch->Animate(0, 200), com::S_OK);
  EXPECT_EQ(own->LastAnimation(), (std::pair<int32_t, int32_t>{0, 200}));
  com::VARIANT_BOOL visible = 5;
  EXPECT_EQ(dispatch->IsVisible(&visible), com::S_OK);
  EXPECT_EQ(visible, com::VARIANT_FALSE);
  EXPECT_EQ(dispatch->Animate(1, 150), com::S_OK);
  EXPECT_EQ(dispatch->IsVisible(&visible), com::S_OK);
  EXPECT_EQ(visible, com::VARIANT_TRUE);
  EXPECT_EQ(dispatch->Show(0), com::S_OK);
  EXPECT_FALSE(own->IsVisible());
  dispatch->Show(1);

  // The skin colour adapts the framework's colours and repaints.
  EXPECT_EQ(lattice::UIColorize(0xE5DDAA), 0xE5DDAAu);
  EXPECT_EQ(dispatch->SetSkinColour(0x000000FF), com::S_OK);
  EXPECT_EQ(own->Commands().back().code, 261u);
  EXPECT_EQ(lattice::UIColorize(0xE5DDAA), uint32_t((0xE5 * 3 / 4) << 16 | (0xDD * 3 / 4) << 8 | (0xAA * 3 + 0xFF) / 4));
  lattice::SetSkinColour(0xFFFFFFFF);
  parent.Reset();
}

// The top-level board's window goes to the top of the stacking.
TEST_F(GifModeTest, ATopLevelBoardTakesItsWindowToTheTop) {
  Open();
  win::HWND other = win::CreateWindowExA(0, "GIF maker test window", "", win::WS_POPUP | win::WS_VISIBLE, 0, 0, 50,
                                         50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(win::ListTopLevelWindowsInZOrder().front(), other);
  EXPECT_EQ(dispatch->BringToTop(), com::S_OK);
  EXPECT_EQ(win::ListTopLevelWindowsInZOrder().front(), window);
  win::DestroyWindow(other);
}

// What a command prints, and its exit status.
std::pair<std::string, int> RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  return {out, pclose(pipe)};
}

// With the real engine: three frames drawn with the mouse after the area is
// confirmed, speed 3, then the engine's GIF save; closing the maker leaves
// the canvas one frame.
TEST_F(GifModeTest, ThreeDrawnFramesBecomeAGifOfThreeTenthsASecond) {
  SetVoravadiCommandForTesting(nullptr);
  Open();
  const win::HWND canvas = board->GetCanvas();
  CVoravadiWnd* engine = FindVoravadiWnd(canvas);
  ASSERT_NE(engine, nullptr);
  Press(u"ID_MAKEGIF_BTN");
  ASSERT_TRUE(board->IsLocked());
  EXPECT_EQ(engine->GetOptions().boardMode, 1);
  // The user confirms the drawing area: a double click on the mask's frame.
  win::ButtonForTesting(canvas, win::WM_LBUTTONDOWN, 150, 110, win::MK_LBUTTON);
  win::ButtonForTesting(canvas, win::WM_LBUTTONUP, 150, 110, 0);
  win::ButtonForTesting(canvas, win::WM_LBUTTONDBLCLK, 150, 110, win::MK_LBUTTON);
  win::ButtonForTesting(canvas, win::WM_LBUTTONUP, 150, 110, 0);
  Pump();
  ASSERT_FALSE(board->IsLocked()) << "the engine reported the confirmed area";
  EXPECT_EQ(Enable(Tool(u"ID_GIF_ADD")), -1);

  auto stroke = [&](int y) {
    win::ButtonForTesting(canvas, win::WM_LBUTTONDOWN, 40, y, win::MK_LBUTTON);
    for (int x = 45; x <= 200; x += 5) win::MouseMoveForTesting(canvas, x, y + (x - 40) / 8, win::MK_LBUTTON);
    win::ButtonForTesting(canvas, win::WM_LBUTTONUP, 200, y + 20, 0);
  };
  stroke(40);
  PressTool(u"ID_GIF_ADD");
  stroke(90);
  PressTool(u"ID_GIF_ADD");
  stroke(140);
  EXPECT_EQ(engine->GetPageCount(), 3);
  EXPECT_EQ(board->GetGifWindow()->GetView().frames, 3);
  CComPtr<IUIComponent> slider;
  board->GetGifWindow()->GetToolStrip()->GetComponent()->FindChild(u"ID_GIF_SPEED_ADJUST", slider.Out());
  SliderEventRecord speed{slider.Get(), 0, 3};
  intptr_t result = 0;
  int handled = 0;
  CGifToolWnd* tools = board->GetGifWindow()->GetToolStrip();
  tools->DispatchEvent(tools->GetComponent(), 2040, window, reinterpret_cast<intptr_t>(&speed), 0, &result, &handled);

  const std::string path = root + "/made.gif";
  const std::u16string widePath = win::Utf8ToUtf16(path);
  VoravadiParam save{};
  save.value = 16;
  save.text = widePath.c_str();
  ASSERT_TRUE(VoravadiCommand(canvas, 2066, reinterpret_cast<intptr_t>(&save)));
  const auto [delays, identified] = RunCommand("identify -format '%T\\n' '" + path + "' 2>&1");
  EXPECT_EQ(identified, 0) << delays;
  EXPECT_EQ(delays, "30\n30\n30\n");
  const auto [text, checked] = RunCommand("giftext '" + path + "' 2>&1");
  EXPECT_EQ(checked, 0) << text;
  // Each frame starts as a copy of the one before and holds one stroke more.
  const auto [inks, counted] = RunCommand("convert '" + path +
                                          "' -coalesce -threshold 50% -format '%[fx:int(w*h*(1-mean)+0.5)] ' info:");
  ASSERT_EQ(counted, 0) << inks;
  int first = 0, second = 0, third = 0;
  ASSERT_EQ(std::sscanf(inks.c_str(), "%d %d %d", &first, &second, &third), 3) << inks;
  EXPECT_GT(first, 100);
  EXPECT_GT(second, first + 100);
  EXPECT_GT(third, second + 100);

  // The strip shows the engine's thumbnails: ink in each of the three cells.
  const Painted strip = PaintInto(*board->GetGifWindow(), 420, 380);
  for (int i = 0; i < 3; ++i) {
    int ink = 0;
    for (int y = 305 + 15; y < 305 + 38; ++y)  // below the label
      for (int x = 20 + 53 * i + 7; x < 20 + 53 * i + 44; ++x) ink += (strip.At(x, y) & 0xFF) < 0xC0;
    EXPECT_GT(ink, 3) << "cell " << i;
  }

  answer = 6;
  Press(u"ID_MAKEGIF_BTN");
  EXPECT_EQ(engine->GetPageCount(), 1);
  EXPECT_EQ(engine->GetOptions().boardMode, 0);
  EXPECT_FALSE(board->GetGifWindow()->GetComponent()->IsVisible());
}

TEST(CreateComponentTest, TheHolderTakesTheNewObjectAndDropsTheOld) {
  std::unique_ptr<CGifWnd> holder;
  ASSERT_TRUE(CreateComponent(holder));
  CGifWnd* first = holder.get();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(CreateComponent(holder));
  EXPECT_NE(holder.get(), nullptr);
  std::unique_ptr<CPenPannel> pen;
  EXPECT_TRUE(CreateComponent(pen));
  EXPECT_EQ(pen->SkinFile(), u"Voravadi/PenPannel.xml");
}

}  // namespace
}  // namespace deskpane
