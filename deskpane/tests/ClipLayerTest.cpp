#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "CanvasSupport.h"
#include "CaptureAdjustLayer.h"
#include "ClipLayer.h"
#include "TipLayers.h"
#include "win/Desktop.h"

namespace deskpane::test {
namespace {

std::string RectText(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

// Keeps the rectangles of 8201 while they are still alive.
class SelectionTarget : public RecordingTarget {
 public:
  bool Notify(int32_t code, intptr_t parameter) override {
    if (code == Layers::kNotifyClipChanged) rects.push_back(*reinterpret_cast<const RECT*>(parameter));
    return RecordingTarget::Notify(code, parameter);
  }
  std::vector<RECT> rects;
};

struct ClipLayerTest : CanvasFixture {
  ClipLayerTest() {
    static const bool registered = [] {
      win::WNDCLASSA c{};
      c.lpfnWndProc = win::DefWindowProcA;
      c.lpszClassName = "Clip layer test class";
      return win::RegisterClassA(&c) != 0;
    }();
    EXPECT_TRUE(registered);
    // The fixture's stand-in goes; the page gets the real selector.
    delete Page()->GetClipLayer();
    Page()->layerCreators[kLayerClip] = [](uint32_t, intptr_t) -> CInteractLayer* { return new Layers::CClipLayer; };
    Page()->CreateClipLayer();
    clip = dynamic_cast<Layers::CClipLayer*>(Page()->GetClipLayer());
    EXPECT_NE(clip, nullptr);
    window->SetNotifyTarget(&selections);
    if (CInteractLayer* mask = Page()->GetMaskLayer()) mask->SetVisible(false);
  }
  ~ClipLayerTest() override {
    window->SetNotifyTarget(nullptr);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) win::DestroyWindow(*it);
    win::SetKeyStateForTesting(win::VK_CONTROL, false);
  }
  win::HWND Make(const RECT& r, win::HWND parent = nullptr) {
    const uint32_t style = (parent != nullptr ? win::WS_CHILD : win::WS_POPUP) | win::WS_VISIBLE;
    win::HWND made = win::CreateWindowExA(0, "Clip layer test class", "", style, int(r.left), int(r.top),
                                          int(r.right - r.left), int(r.bottom - r.top), parent, nullptr, nullptr,
                                          nullptr);
    EXPECT_NE(made, nullptr);
    windows.push_back(made);
    return made;
  }
  // The canvas window, first made, stands for the desktop under everything;
  // an overlay goes over it, as the capture window would be: a point in
  // these two alone is over the desktop alone.
  void MakeDesktopAndOverlay(const std::vector<RECT>& between) {
    for (const RECT& r : between) Make(r);
    Make(RECT{0, 0, kWidth, kHeight});
  }
  intptr_t Send(uint32_t message, int32_t x, int32_t y, uintptr_t wParam = 0, intptr_t lParam = 0) {
    InteractMsg msg;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.x = x;
    msg.y = y;
    clip->ProcessEvent(msg);
    return msg.result;
  }
  Layers::CCaptureAdjustLayer* Handles() const { return clip->adjustLayer; }

  Layers::CClipLayer* clip = nullptr;
  SelectionTarget selections;
  std::vector<win::HWND> windows;
};

TEST_F(ClipLayerTest, ShadesOutsideTheSelectionOnly) {
  clip->SetSelection(RECT{0, 0, kWidth, kHeight});
  ASSERT_EQ(RootPixel(60, 50), 0xFFFFFFFFu);
  clip->SetSelection(RECT{40, 30, 100, 80});
  (void)RootPixel(0, 0);  // renders the page
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t shown = Page()->GetRootBitmap()->Pixels().at(x, y);
      const bool inside = x >= 40 && x < 100 && y >= 30 && y < 80;
      if (inside) {
        ASSERT_EQ(shown, 0xFFFFFFFFu) << x << "," << y;
      } else {
        ASSERT_EQ(shown >> 24, 0xFFu) << x << "," << y;
        for (int shift : {16, 8, 0}) ASSERT_NEAR(int((shown >> shift) & 0xFF), 0xA5, 1) << x << "," << y;
      }
    }
  }
}

TEST_F(ClipLayerTest, HoverSnapsToTheDeepestWindowClampedToTheScreen) {
  win::HWND framed = Make(RECT{20, 20, 100, 80});
  Make(RECT{10, 10, 50, 40}, framed);  // at (30, 30) on the screen
  Make(RECT{120, 70, 220, 110});      // half off the right of the virtual screen
  Make(RECT{0, 0, kWidth, kHeight});  // the overlay on top

  struct Case {
    POINT at;
    RECT selection;
    bool handlesShown;
  };
  const Case cases[] = {
      {{40, 40}, {30, 30, 70, 60}, true},     // the child inside the window
      {{25, 70}, {20, 20, 100, 80}, true},    // the window beside its child
      {{150, 90}, {120, 70, 160, 110}, true}, // clamped at the screen's right
      {{5, 5}, {0, 0, 0, 0}, false},          // the desktop alone
  };
  for (const Case& c : cases) {
    Send(kMsgMouseMove, int32_t(c.at.x), int32_t(c.at.y));
    const RECT got = clip->GetSelection();
    EXPECT_EQ(RectText(got), RectText(c.selection)) << c.at.x << "," << c.at.y;
    ASSERT_NE(Handles(), nullptr);
    EXPECT_EQ(Handles()->IsVisible(), c.handlesShown) << c.at.x << "," << c.at.y;
    if (c.handlesShown) {
      EXPECT_EQ(RectText(Handles()->Region()), RectText(c.selection));
    }
  }
}

TEST_F(ClipLayerTest, AClickThroughTheHandlesSelectsTheHighlightedWindow) {
  MakeDesktopAndOverlay({RECT{20, 20, 100, 80}});
  Send(kMsgMouseMove, 50, 50);
  ASSERT_TRUE(clip->snapping);
  ASSERT_TRUE(Handles()->newSelection);
  // A press and release on the frame's inside, without a move: the frame
  // forwards the release to the clip layer.
  Layers::CCaptureAdjustLayer* frame = Handles();
  InteractMsg press;
  press.message = kMsgLButtonDown;
  press.x = 40;  // the frame's own coordinates: (60, 40) on the page
  press.y = 30;
  frame->ProcessEvent(press);
  InteractMsg release;
  release.message = kMsgMouseTrack;
  release.wParam = kMsgLButtonUp;
  release.x = 60;
  release.y = 40;
  frame->ProcessEvent(release);
  if (frame->operate != nullptr) frame->ReleaseOperate(frame->operate, 0);
  EXPECT_FALSE(clip->snapping);
  EXPECT_FALSE(Handles()->newSelection);
  ASSERT_EQ(selections.rects.size(), 1u);
  EXPECT_EQ(RectText(selections.rects[0]), RectText(RECT{20, 20, 100, 80}));
  EXPECT_EQ(RectText(clip->GetSelection()), RectText(RECT{20, 20, 100, 80}));
  // Moving on no longer follows windows.
  Send(kMsgMouseMove, 5, 5);
  EXPECT_EQ(RectText(clip->GetSelection()), RectText(RECT{20, 20, 100, 80}));
}

TEST_F(ClipLayerTest, DragsSpanTheRectangleAndAZeroSizeDragSelectsOnePixel) {
  clip->snapping = false;
  struct Case {
    POINT down, through, up;
    RECT selection;
  };
  const Case cases[] = {
      {{50, 40}, {60, 60}, {20, 10}, {20, 10, 50, 40}},
      {{50, 40}, {51, 41}, {50, 40}, {50, 40, 51, 41}},
  };
  for (const Case& c : cases) {
    selections = SelectionTarget();
    clip->SetSelection(RECT{0, 0, 0, 0});
    clip->selection = RECT{0, 0, 0, 0};
    Send(kMsgLButtonDown, int32_t(c.down.x), int32_t(c.down.y));
    Send(kMsgMouseMove, int32_t(c.through.x), int32_t(c.through.y));
    EXPECT_EQ(clip->dragging, 1);
    EXPECT_EQ(Send(kMsgMouseTrack, int32_t(c.through.x), int32_t(c.through.y), kMsgMouseMove), 0);
    EXPECT_EQ(selections.Count(Layers::kNotifyClipTracking), 1u);
    EXPECT_EQ(Send(kMsgMouseTrack, int32_t(c.up.x), int32_t(c.up.y), kMsgLButtonUp), -1);
    if (clip->operate != nullptr) clip->ReleaseOperate(clip->operate, 0);
    EXPECT_EQ(clip->dragging, 0);
    ASSERT_EQ(selections.rects.size(), 1u);
    EXPECT_EQ(RectText(selections.rects[0]), RectText(c.selection));
    EXPECT_EQ(RectText(clip->GetSelection()), RectText(c.selection));
    EXPECT_TRUE(Handles()->IsVisible());
    EXPECT_TRUE(clip->draggedSelection);
  }
}

TEST_F(ClipLayerTest, ArrowKeysMoveAndCtrlResizesAcrossTheOppositeEdge) {
  constexpr uintptr_t kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
  struct Press {
    uintptr_t key;
    bool control;
    int32_t step;
    RECT after;
  };
  struct Case {
    const char* name;
    RECT start;
    std::vector<Press> presses;
  };
  const Case cases[] = {
      {"ctrl-left shrinks, then swaps and grows the left edge",
       {20, 10, 25, 30},
       {{kLeft, true, 3, {20, 10, 22, 30}}, {kLeft, true, 3, {17, 10, 22, 30}}, {kLeft, true, 3, {14, 10, 22, 30}},
        {kRight, true, 3, {17, 10, 22, 30}}, {kRight, true, 5, {17, 10, 27, 30}}}},
      {"left stops at the page's edge", {2, 10, 12, 20}, {{kLeft, false, 5, {0, 10, 10, 20}}}},
      {"right stops one short of the page's width", {150, 10, 157, 20}, {{kRight, false, 5, {152, 10, 159, 20}}}},
      {"up and down move, down stops short of the height",
       {10, 3, 20, 110},
       {{kUp, false, 4, {10, 0, 20, 107}}, {kDown, false, 40, {10, 12, 20, 119}}}},
      {"ctrl-up then ctrl-down on the vertical edges",
       {10, 10, 20, 14},
       {{kUp, true, 2, {10, 10, 20, 12}}, {kUp, true, 2, {10, 8, 20, 12}}, {kDown, true, 1, {10, 9, 20, 12}},
        {kDown, true, 200, {10, 9, 20, 119}}}},
  };
  clip->dragStarted = 1;
  for (const Case& c : cases) {
    clip->SetSelection(c.start);
    Send(kMsgKeyUp, 0, 0, 0x11);  // Ctrl released: no swap left over
    for (const Press& p : c.presses) {
      selections = SelectionTarget();
      win::SetKeyStateForTesting(win::VK_CONTROL, p.control);
      Send(kMsgKeyDown, p.step, 0, p.key);
      EXPECT_EQ(RectText(clip->GetSelection()), RectText(p.after)) << c.name;
      ASSERT_EQ(selections.rects.size(), 1u) << c.name;
      EXPECT_EQ(RectText(selections.rects[0]), RectText(p.after)) << c.name;
    }
  }
  // Ctrl+C asks for a copy; keys do nothing while dragging.
  win::SetKeyStateForTesting(win::VK_CONTROL, true);
  selections = SelectionTarget();
  Send(kMsgKeyDown, 1, 0, 'C');
  EXPECT_EQ(selections.Count(Layers::kNotifyClipCopy), 1u);
  clip->dragging = 1;
  const RECT held = clip->GetSelection();
  Send(kMsgKeyDown, 1, 0, kLeft);
  EXPECT_EQ(RectText(clip->GetSelection()), RectText(held));
}

TEST_F(ClipLayerTest, AdjustRequestsAndRightClicks) {
  Layers::AdjustRecord record;
  record.start = RECT{30, 30, 30, 50};
  Send(kMsgClipAdjust, 0, 0, reinterpret_cast<uintptr_t>(&record), 0);
  EXPECT_EQ(RectText(clip->GetSelection()), RectText(RECT{30, 30, 31, 50}));
  EXPECT_EQ(RectText(window->GetOptions().drawRect), RectText(RECT{30, 30, 31, 50}));
  record.dx = 5;
  record.dy = -10;
  Send(kMsgClipAdjust, 0, 0, reinterpret_cast<uintptr_t>(&record), 3);
  EXPECT_EQ(RectText(clip->GetSelection()), RectText(RECT{35, 20, 36, 40}));
  EXPECT_EQ(selections.rects.size(), 2u);
  EXPECT_EQ(Send(kMsgClipAdjust, 0, 0, 7, 7), -1);
  EXPECT_EQ(Send(kMsgHitTest, 5, 5), kHitTransparent);
  EXPECT_EQ(Send(kMsgClipAdjust, 0, 0, 6, 6), -1);
  EXPECT_EQ(Send(kMsgHitTest, 5, 5), kHitClient);

  // The desktop alone under a right-click: 8215, or 8209 after a drag.
  MakeDesktopAndOverlay({RECT{20, 20, 100, 80}});
  Send(kMsgRButtonUp, 5, 6);
  ASSERT_EQ(selections.Count(Layers::kNotifyClipRightEmpty), 1u);
  EXPECT_EQ(selections.parameters.back(), intptr_t((6 << 16) | 5));
  clip->draggedSelection = true;
  Send(kMsgRButtonUp, 5, 6);
  EXPECT_EQ(selections.Count(kNotifyRightButtonUp), 1u);
  // Over a window it goes back to hovering.
  clip->snapping = false;
  Send(kMsgRButtonUp, 50, 50);
  EXPECT_TRUE(clip->snapping);
  EXPECT_EQ(selections.Count(Layers::kNotifyClipTracking), 1u);
  EXPECT_EQ(RectText(clip->GetSelection()), RectText(RECT{20, 20, 100, 80}));
}

TEST_F(ClipLayerTest, ANewPageTakesTheWindowsClipOptions) {
  struct Case {
    uint16_t mode;
    bool shown;
  };
  for (const Case& c : {Case{2, false}, Case{0, false}, Case{3, true}}) {
    window->SetBoardMode(c.mode, false);
    window->InsertPage(window->GetPageCount(), false, false);
    CVoravadiFactory* made = window->GetPage(window->GetPageCount() - 1);
    ASSERT_NE(made->GetClipLayer(), nullptr) << c.mode;
    EXPECT_EQ(made->GetClipLayer()->IsVisible(), c.shown) << c.mode;
  }
}

TEST_F(ClipLayerTest, SizeTipTakesTheFormatTexts) {
  delete Page()->GetClipLayer();
  window->SetText(u"ScreenCapture.TIP_ShowCaptureSize", u"Size%s");
  window->SetText(u"ScreenCapture.TIP_ShowCaptureSize2", u"100%d");
  Page()->CreateClipLayer();
  clip = dynamic_cast<Layers::CClipLayer*>(Page()->GetClipLayer());
  ASSERT_NE(clip, nullptr);
  clip->ShowSizeTip(RECT{10, 20, 70, 45});
  ASSERT_NE(clip->captureTips, nullptr);
  EXPECT_TRUE(clip->captureTips->IsVisible());
  EXPECT_EQ(clip->captureTips->text, u"Size%s 60*25\n100%d");
  // The window's message hides and shows them, and so does the entry's
  // command that sends it.
  win::SendMessageA(handle, kWmCaptureTips, 0, 0);
  EXPECT_FALSE(clip->captureTips->IsVisible());
  win::SendMessageA(handle, kWmCaptureTips, 1, 0);
  EXPECT_TRUE(clip->captureTips->IsVisible());
  EXPECT_TRUE(VoravadiCommand(handle, 2656, 0));
  EXPECT_FALSE(clip->captureTips->IsVisible());
  EXPECT_TRUE(VoravadiCommand(handle, 2656, 7));
  EXPECT_TRUE(clip->captureTips->IsVisible());
}

TEST_F(ClipLayerTest, TheEntrySelectsARectangleAndFinishes) {
  Make(RECT{0, 0, 90, 70});            // a window the hover snaps to
  Make(RECT{0, 0, kWidth, kHeight});  // the overlay on top
  Send(kMsgMouseMove, 40, 30);
  ASSERT_EQ(clip->GetSelection().right, 90);
  const RECT chosen{30, 20, 120, 100};
  selections.codes.clear();
  EXPECT_TRUE(VoravadiCommand(handle, 2672, reinterpret_cast<intptr_t>(&chosen)));
  EXPECT_EQ(selections.Count(kNotifyDoubleClick), 1u);
  EXPECT_EQ(clip->GetSelection().left, 30);
  EXPECT_EQ(clip->GetSelection().bottom, 100);
  // The hover no longer snaps the selection to the window beneath.
  Send(kMsgMouseMove, 40, 30);
  EXPECT_EQ(clip->GetSelection().left, 30);
  EXPECT_EQ(clip->GetSelection().right, 120);
}

// A host may hand the entry any rectangle at all: the selection stays on the
// page (160 by 120 here), an empty side still one wide, and the handles go
// round what was kept.
TEST_F(ClipLayerTest, TheEntryKeepsAnyRectangleOnThePage) {
  constexpr long kMin = std::numeric_limits<long>::min(), kMax = std::numeric_limits<long>::max();
  struct Case {
    RECT given, kept;
  };
  const Case cases[] = {
      {{30, 20, 120, 100}, {30, 20, 120, 100}},
      {{kMin, kMin, kMax, kMax}, {0, 0, kWidth, kHeight}},
      {{-5497853135693827149L, 40, 5764608626840830131L, 50}, {0, 40, kWidth, 50}},
      {{kMax, kMax, kMin, kMin}, {kWidth, kHeight, kWidth + 1, kHeight + 1}},
      {{kMax, 10, kMax, 10}, {kWidth, 10, kWidth + 1, 11}},
      {{kMin, kMin, kMin, kMin}, {0, 0, 1, 1}},
      {{-20, -5, 200, 60}, {0, 0, kWidth, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(RectText(c.given));
    selections.codes.clear();
    EXPECT_TRUE(VoravadiCommand(handle, 2672, reinterpret_cast<intptr_t>(&c.given)));
    EXPECT_EQ(selections.Count(kNotifyDoubleClick), 1u);
    EXPECT_EQ(RectText(clip->GetSelection()), RectText(c.kept));
    ASSERT_NE(Handles(), nullptr);
    EXPECT_EQ(RectText(Handles()->Region()), RectText(c.kept));
  }
}

}  // namespace
}  // namespace deskpane::test
