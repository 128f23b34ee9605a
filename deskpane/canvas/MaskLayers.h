// The mask layer, which darkens the page but for a hole the user moves and
// resizes through an adjust frame, and the grey veil laid over a page while
// its board is disabled in mode 2.
//
// Everything runs on the canvas window's thread.
#pragma once

#include "AdjustLayer.h"
#include "Interact.h"
#include "VoravadiFactory.h"

namespace Layers {

using deskpane::InteractMsg;
using deskpane::RECT;

inline constexpr uint32_t kMsgAdjustFinish = 1856;
inline constexpr int32_t kNotifyMaskFinished = 8199;

class CMaskLayer : public deskpane::CInteractLayer, public IMaskActions {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  // Deletes the frame with the mask.
  ~CMaskLayer() override;
  // Refused when right < left; the hole is set only when bottom >= top too.
  void SetHoleCoords(long left, long top, long right, long bottom);
  void SetHole(const RECT& rect) override;
  RECT GetHole() const override { return hole; }
  // Makes the frame around the hole, once; nothing when the page has no
  // adjust frame layer.
  void CreateFrame() override;
  void ShowFrameTip(bool show, const char16_t* text) override;
  void SetActive(int value) override;
  void Draw(deskpane::CBaseCanvas* canvas, const RECT& destination, const RECT& source) override;
  void Finish();

  deskpane::CInteractLayer* frame = nullptr;
  RECT hole{0, 0, 200, 150};
  uint32_t maskColour = 0x96000000;
  int active = 1;

  intptr_t OnHitTest(int32_t, int32_t) { return active != 0 ? deskpane::kHitClient : deskpane::kHitTransparent; }
  void OnDoubleClick(uintptr_t keys, int32_t x, int32_t y);
  intptr_t OnAdjust(InteractMsg& msg);
  intptr_t OnFinish(InteractMsg& msg);

 private:
  deskpane::CInteractLayer* LiveFrame() const;
  void InvalidateHole(long margin = 0);
  static RECT FrameAround(const RECT& hole);
};

class CGrayedLayer : public deskpane::CInteractLayer {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  CGrayedLayer() { name = u"GrayedLayer"; }
  void Draw(deskpane::CBaseCanvas* canvas, const RECT& destination, const RECT& source) override;
  intptr_t OnHitTest(int32_t, int32_t) { return deskpane::kHitTransparent; }
};

}  // namespace Layers
