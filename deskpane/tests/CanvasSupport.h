// A canvas window on a small virtual screen, with a recording notify target
// and a stand-in clip layer whose selection limits drawing, for the canvas
// window, entry and layer tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CanvasLayers.h"
#include "VoravadiEntry.h"
#include "VoravadiWnd.h"
#include "win/Display.h"
#include "win/Window.h"

namespace deskpane::test {

class RecordingTarget : public CBaseNotifyTarget {
 public:
  bool Notify(int32_t code, intptr_t parameter) override {
    codes.push_back(code);
    parameters.push_back(parameter);
    return true;
  }
  size_t Count(int32_t code) const { return size_t(std::count(codes.begin(), codes.end(), code)); }
  std::vector<int32_t> codes;
  std::vector<intptr_t> parameters;
};

// Transparent to the mouse; its selection is what the paint layer may draw
// in.
class ClipStandIn : public CInteractLayer, public Layers::IClipSelection {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  intptr_t OnHit(int32_t, int32_t) { return kHitTransparent; }
  RECT GetSelection() const override { return selection; }
  void SetSelection(const RECT& rect) override { selection = rect; }
  RECT selection{0, 0, 0, 0};
};

inline const InteractMapEntry kClipStandInEntries[] = {InteractOn<102, &ClipStandIn::OnHit>(kMsgHitTest)};
inline const InteractMessageMap ClipStandIn::kMessageMap{&CInteractLayer::kMessageMap, kClipStandInEntries, 1};

struct CanvasFixture : ::testing::Test {
  static constexpr int kWidth = 160, kHeight = 120;

  CanvasFixture() : CanvasFixture(std::vector<RECT>{RECT{0, 0, kWidth, kHeight}}) {}
  explicit CanvasFixture(const std::vector<RECT>& monitors) {
    std::vector<win::MonitorSpec> specs;
    for (size_t i = 0; i < monitors.size(); ++i)
      specs.push_back(win::MakeMonitorForTesting(int(i + 1), monitors[i], i == 0));
    win::SetMonitorsForTesting(specs, 0);
    const RECT where{0, 0, kWidth, kHeight};
    handle = CreateVoravadiWnd(nullptr, &where, false);
    window = FindVoravadiWnd(handle);
    EXPECT_NE(window, nullptr);
    VoravadiSetCommand(handle, 4257, reinterpret_cast<intptr_t>(&target));
    AddClip(Page());
  }
  ~CanvasFixture() override {
    VoravadiSetCommand(handle, 4257, 0);
    DestroyVoravadiWnd(handle);
    win::DestroyWindow(handle);
    win::ReleaseCapture();
    CVoravadiWnd::ClearLocalPicturesForTesting();
    win::ResetMonitorsForTesting();
  }

  CVoravadiFactory* Page() const { return window->GetCurrentPage(); }
  Layers::CPaintLayer* Paint() const { return dynamic_cast<Layers::CPaintLayer*>(Page()->GetPaintLayer()); }
  Layers::CBackgroundLayer* Background() const {
    return dynamic_cast<Layers::CBackgroundLayer*>(Page()->GetBackgroundLayer());
  }
  // Gives a page the stand-in clip layer, selecting the whole page.
  // The real selector (made with the page) goes: its hover and shade are
  // not what the drawing tests look at.
  static void AddClip(CVoravadiFactory* page) {
    if (CInteractLayer* clip = page->GetClipLayer(); clip != nullptr && dynamic_cast<ClipStandIn*>(clip) == nullptr)
      delete clip;
    page->layerCreators[kLayerClip] = [](uint32_t, intptr_t) -> CInteractLayer* { return new ClipStandIn; };
    const RECT all{0, 0, page->pageWidth, page->pageHeight};
    page->SetClipOptions(2, &all, false, false);
  }
  void Pump() {
    win::MSG msg;
    while (win::PeekMessageA(&msg, nullptr, 0, 0, 1)) win::DispatchMessageA(&msg);
  }
  // A pen stroke dragged with the mouse along the points.
  void Drag(const std::vector<POINT>& path) {
    win::ButtonForTesting(handle, win::WM_LBUTTONDOWN, int(path.front().x), int(path.front().y), win::MK_LBUTTON);
    for (size_t i = 1; i < path.size(); ++i)
      win::MouseMoveForTesting(handle, int(path[i].x), int(path[i].y), win::MK_LBUTTON);
    win::ButtonForTesting(handle, win::WM_LBUTTONUP, int(path.back().x), int(path.back().y), 0);
  }
  // The paint layer's canvas pixels; a fully transparent pixel reads 0,
  // whatever colour it keeps.
  std::vector<uint32_t> PaintPixels() const {
    std::vector<uint32_t> pixels = Paint()->OwnCanvas()->GetBitmap()->Pixels().pixels;
    for (uint32_t& p : pixels)
      if ((p >> 24) == 0) p = 0;
    return pixels;
  }
  // The page composed on its root canvas.
  uint32_t RootPixel(int x, int y) {
    RECT shown;
    Page()->GetRootLayer()->InvalidateAll();
    Page()->FlushRegion(0, 0, kWidth, kHeight, &shown);
    return Page()->GetRootBitmap()->Pixels().at(x, y);
  }

  RecordingTarget target;
  win::HWND handle = nullptr;
  CVoravadiWnd* window = nullptr;
};

}  // namespace deskpane::test
