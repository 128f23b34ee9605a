// The mask layer, which darkens the page but for a hole the user moves and
// resizes through an adjust frame, and the grey veil laid over a page while
// its board is disabled in mode 2.
//
// Everything runs on the canvas window's thread.
#pragma once

#include "Interact.h"
#include "VoravadiFactory.h"

namespace Layers {

using deskpane::InteractMsg;
using deskpane::RECT;

// What an adjust frame tells its target layer (message 1855, the record's
// address in wParam): the action (0 resize, 3 move, 5 finish), for a resize
// the direction code (0-8, edges as a 3 x 3 grid read row by row, 4 the
// middle), the movement, and the target's rectangle when the drag started.
struct AdjustRecord {
  int32_t action = 0;
  int32_t direction = 4;
  int32_t dx = 0;
  int32_t dy = 0;
  RECT start{0, 0, 0, 0};
};
inline constexpr uint32_t kMsgAdjustRecord = 1855;
inline constexpr uint32_t kMsgAdjustFinish = 1856;
inline constexpr int32_t kNotifyMaskFinished = 8199;

class CMaskLayer : public deskpane::CInteractLayer, public IMaskActions {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  // Refused when right < left; the hole is set only when bottom >= top too.
  void SetHoleCoords(long left, long top, long right, long bottom);
  void SetHole(const RECT& rect) override;
  RECT GetHole() const { return hole; }
  // Makes the frame around the hole, once; nothing when the page has no
  // adjust frame layer.
  void CreateFrame();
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
