// The drawing board's client area with the real canvas window.
#include <gtest/gtest.h>

#include "ClientAreaWindow.h"
#include "VoravadiEntry.h"
#include "VoravadiWnd.h"
#include "win/Display.h"

namespace deskpane {
namespace {

struct ClientAreaTest : ::testing::Test {
  ClientAreaTest() {
    win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, win::RECT{0, 0, 320, 240}, true)}, 0);
    static const bool registered = [] {
      win::WNDCLASSA c{};
      c.lpfnWndProc = win::DefWindowProcA;
      c.lpszClassName = "Client area test board";
      return win::RegisterClassA(&c) != 0;
    }();
    EXPECT_TRUE(registered);
    boardWindow = win::CreateWindowExA(0, "Client area test board", "", win::WS_POPUP | win::WS_VISIBLE, 0, 0, 300,
                                       200, nullptr, nullptr, nullptr, nullptr);
    board = lattice::CUIComponent::Make(u"ID_VORAVADI_WINDOW", {0, 0, 300, 200});
    board->SetWindow(boardWindow);
    lattice::RegisterSkin(u"Voravadi/ClientAreaWindow.xml",
                          [](const std::u16string& id) { return lattice::CUIComponent::Make(id, {10, 40, 210, 160}); });
  }
  ~ClientAreaTest() override {
    if (area.GetCanvas() != nullptr) {
      VoravadiUnregisterCanvas(area.GetCanvas());
      win::DestroyWindow(area.GetCanvas());
    }
    win::DestroyWindow(boardWindow);
    lattice::ClearSkinsForTesting();
    win::ResetMonitorsForTesting();
  }
  win::RECT CanvasRect() const {
    win::RECT r{0, 0, 0, 0};
    win::GetWindowRect(area.GetCanvas(), &r);
    return r;
  }
  static std::vector<long> Sides(const win::RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

  win::HWND boardWindow = nullptr;
  lattice::CComPtr<lattice::CUIComponent> board;
  CClientAreaWindow area;
};

TEST_F(ClientAreaTest, TheCanvasIsMadeOnceLoadedAndFollowsTheComponentsSize) {
  // Not loaded yet: nothing is made.
  EXPECT_EQ(area.CreateCanvas({10, 40, 210, 160}), nullptr);
  // Loaded without a parent: still nothing.
  CClientAreaWindow orphan;
  ASSERT_EQ(orphan.LoadUIComponent(nullptr), com::S_OK);
  EXPECT_EQ(orphan.CreateCanvas({10, 40, 210, 160}), nullptr);

  ASSERT_EQ(area.LoadUIComponent(board.Get()), com::S_OK);
  const win::HWND canvas = area.CreateCanvas({10, 40, 210, 160});
  ASSERT_NE(canvas, nullptr);
  EXPECT_TRUE(win::IsWindow(canvas));
  EXPECT_NE(FindVoravadiWnd(canvas), nullptr);
  EXPECT_EQ(win::GetParent(canvas), boardWindow);
  EXPECT_EQ(Sides(CanvasRect()), Sides({0, 0, 200, 120}));  // at (0, 0), the component's size
  EXPECT_TRUE(VoravadiCommand(canvas, 257, 0));

  // Resizes, down to nothing; the event is left to the framework.
  for (const win::RECT& size : {win::RECT{5, 5, 105, 55}, win::RECT{0, 0, 0, 0}}) {
    area.GetComponent()->SetRect(size, 1);
    intptr_t result = 0;
    int handled = 1;
    EXPECT_EQ(area.DispatchEvent(area.GetComponent(), 5, boardWindow, 0, 0, &result, &handled), com::S_OK);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(Sides(CanvasRect()), Sides({0, 0, size.right - size.left, size.bottom - size.top}));
  }
  intptr_t result = 5;
  int handled = 0;
  EXPECT_EQ(area.DispatchEvent(area.GetComponent(), 2026, boardWindow, 0, 0, &result, &handled), com::S_OK);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(result, 0);

  // A canvas destroyed elsewhere is left alone.
  VoravadiUnregisterCanvas(canvas);
  win::DestroyWindow(canvas);
  area.GetComponent()->SetRect({0, 0, 50, 50}, 1);
  EXPECT_EQ(area.DispatchEvent(area.GetComponent(), 5, boardWindow, 0, 0, &result, &handled), com::S_OK);
  EXPECT_FALSE(win::IsWindow(canvas));
}

}  // namespace
}  // namespace deskpane
