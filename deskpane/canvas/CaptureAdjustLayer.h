// The frame around a selected region of the page: corners and edges resize
// it, the inside moves it, and while the region is first drawn the frame
// stretches it from the starting point. While a handle is dragged the
// cursor is confined so the region cannot leave the page. The frame
// reports the region to its target (1855) and forwards the mouse actions it
// does not use itself (1857).
//
// The frame layer is the region grown by 10 pixels on every side.
// Everything runs on the canvas window's thread.
#pragma once

#include <cstdint>

#include "AdjustLayer.h"
#include "Interact.h"

namespace Layers {

// A forwarded mouse action: wParam the window message (0x200-0x205),
// lParam the layer message that caused it, x and y the point in the page
// (the cursor's screen position when a new selection ends).
inline constexpr uint32_t kMsgForwardedMouse = 1857;

class CCaptureAdjustLayer : public deskpane::CInteractLayer {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  static constexpr int kHandleCount = 9;
  static constexpr int32_t kInside = 8;
  static constexpr int32_t kMargin = 10;

  CCaptureAdjustLayer();
  // Frees the cursor if the frame goes while it holds it.
  ~CCaptureAdjustLayer() override;

  void SetEnabled(bool on) { enabled = on; }
  void SetNewSelectionMode(bool on) { newSelection = on; }
  void SetForwardDoubleClick(bool on) { forwardDoubleClick = on; }
  void SetTarget(deskpane::CInteractLayer* layer) { target = layer; }
  void PlaceAround(const RECT& region);
  // Puts the region's top-left at (x, y), the size kept. (The layer's own
  // position is CInteractLayer::MoveTo.)
  void MoveTo(int32_t regionX, int32_t regionY);
  // A width or height of exactly 20 is kept as 21, so the inside is never
  // empty.
  void SetSize(int32_t width, int32_t height) override;
  RECT Region() const;
  void BeginDrag(int32_t a, int32_t b);
  // Ends the new-selection mode: forwards a button down at the cursor,
  // stops tracking and frees the cursor.
  void EndNewSelection();
  void Draw(deskpane::CBaseCanvas* canvas, const RECT& destination, const RECT& source) override;

  bool forwardDoubleClick = false;
  bool showHandles = true;
  POINT anchor{0, 0};
  POINT last{0, 0};
  int32_t currentHandle = -1;
  bool dragged = false;
  bool tracking = false;
  RECT dragStart{0, 0, 0, 0};
  deskpane::HitZone handles[kHandleCount];
  deskpane::CInteractLayer* target = nullptr;
  bool enabled = true;
  bool newSelection = false;
  bool confined = false;

  // The map's handlers.
  intptr_t OnHitTest(int32_t x, int32_t y);
  void OnMouseMove(uintptr_t keys, int32_t x, int32_t y);
  void OnLButtonDown(uintptr_t keys, int32_t x, int32_t y);
  void OnLButtonDblClk(uintptr_t keys, int32_t x, int32_t y);
  void OnRButtonDown(uintptr_t keys, int32_t x, int32_t y);
  void OnRButtonUp(uintptr_t keys, int32_t x, int32_t y);
  void OnSetCursor(uintptr_t keys, int32_t x, int32_t y);
  intptr_t OnTrack(InteractMsg& msg);

 private:
  void Forward(uint32_t windowMessage, uint32_t cause, int32_t pageX, int32_t pageY);
  void Report(AdjustRecord& record);
  void FreeCursor();
  deskpane::CInteractLayer* LiveTarget();
};

}  // namespace Layers
