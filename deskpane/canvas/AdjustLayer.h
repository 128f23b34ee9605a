// The adjust frame the page puts around an object being placed (a picture,
// a text box, the mask's hole): handles that resize, a knob or corner zones
// that turn, and a body that moves. The frame reshapes only itself and tells
// its target layer what the user did; the target changes the object.
//
// The frame is larger than the object by 10 pixels left, right and bottom
// and 20 at the top, where the knob sits. Everything runs on the canvas
// window's thread.
#pragma once

#include <cstdint>
#include <string>

#include "Interact.h"

namespace Layers {

using deskpane::InteractMsg;
using deskpane::POINT;
using deskpane::RECT;

// What an adjust frame tells its target layer (message 1855, the record's
// address in wParam): the action (0 resize, 2 final turn, 3 move, 4 turn
// preview, 5 finish), the direction code (0-8 the 3 x 3 grid of handles read
// row by row, 4 the middle; 9 the knob), the movement, the rectangle (the
// target's when the drag started; a turn's target writes its new enclosing
// box back), and for turns the four turned corners (the target may rewrite
// them) and the angle in degrees, clockwise on the screen.
struct AdjustRecord {
  int32_t action = 0;
  int32_t direction = 4;
  int32_t dx = 0;
  int32_t dy = 0;
  RECT start{0, 0, 0, 0};
  POINT points[4]{};
  float angle = 0;
};
inline constexpr uint32_t kMsgAdjustRecord = 1855;
// To the target while moving: the object's new top-left in msg.x, msg.y.
inline constexpr uint32_t kMsgAdjustMoved = 1854;

// Margins between the frame layer and the object it surrounds.
inline constexpr int32_t kAdjustMarginSide = 10;
inline constexpr int32_t kAdjustMarginTop = 20;

class CObjectAdjustLayer : public deskpane::CInteractLayer {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  static constexpr int kHandleCount = 15;
  enum Handle : int32_t { kBody = 13, kWholeFrame = 14, kKnob = 12 };

  CObjectAdjustLayer();
  // Hides the tooltip the frame showed.
  ~CObjectAdjustLayer() override;

  // 0 no resize handles, 3 corners keep the aspect ratio, anything else 1.
  void SetResizeMode(int mode);
  // 1 the four corner zones, 2 the knob, anything else 0 (off).
  void SetRotateMode(int mode);
  // Whether the body and the whole frame take the mouse; with `frame` 0
  // the edge handles run the full length of their sides.
  void SetBodyOptions(bool body, bool frame);
  // Minima as given (<= 0 none); a maximum only when above its minimum.
  void SetSizeLimits(int32_t minWidth, int32_t minHeight, int32_t maxWidth, int32_t maxHeight);
  // The area moves keep the frame in; all 0 leaves moves free.
  void SetMoveLimits(const RECT& limits) { moveLimits = limits; }
  void SetTarget(deskpane::CInteractLayer* layer) { target = layer; }
  void SetFinishOnDoubleClick(bool on) { finishOnDoubleClick = on; }
  void SetShowHandles(bool on, bool repaint);
  void SetFrameOutset(int32_t outset, bool repaint);
  // Gives the frame the object rectangle (normalised) plus its margins.
  void PlaceAround(long left, long top, long right, long bottom);
  void PlaceAround(const RECT& r) { PlaceAround(r.left, r.top, r.right, r.bottom); }
  // The object's rectangle in the parent's coordinates.
  RECT ObjectRect() const;
  void ShowTip(bool show, const char16_t* text);

  void Draw(deskpane::CBaseCanvas* canvas, const RECT& destination, const RECT& source) override;

  int16_t resizeMode = 1;
  int16_t rotateMode = 0;
  bool bodyActive = true;
  bool frameActive = false;
  bool finishOnDoubleClick = false;
  bool showHandles = true;
  bool handlesShown = true;
  bool turning = false;
  int32_t minWidth = -1, minHeight = -1, maxWidth = -1, maxHeight = -1;
  float aspectRatio = -1;
  POINT startPoint{0, 0};
  POINT lastPoint{0, 0};
  POINT turned[4]{};
  RECT turnedBox{0, 0, 0, 0};
  int32_t frameOutset = 2;
  int32_t currentHandle = -1;
  bool dragging = false;
  RECT dragStart{0, 0, 0, 0};
  float dashOffset = 8.0f;
  bool finalPass = false;
  deskpane::HitZone handles[kHandleCount];
  deskpane::CInteractLayer* target = nullptr;
  deskpane::CInteractLayer* tooltip = nullptr;
  bool tipShown = false;
  RECT moveLimits{0, 0, 0, 0};

  // The map's handlers.
  intptr_t OnHitTest(int32_t x, int32_t y);
  void OnMouseMove(uintptr_t keys, int32_t x, int32_t y);
  void OnLButtonDown(uintptr_t keys, int32_t x, int32_t y);
  void OnLButtonDblClk(uintptr_t keys, int32_t x, int32_t y);
  void OnIgnored(uintptr_t, int32_t, int32_t) {}
  void OnSetCursor(uintptr_t keys, int32_t x, int32_t y);
  void OnCreated() {}
  intptr_t OnTrack(InteractMsg& msg);

 private:
  void RefreshHandles();
  void SetEdgeStyle();
  void BeginDrag(POINT local);
  void Resize(POINT q);
  void Move(POINT q);
  void Turn(POINT q);
  // Sends the record to the target; true when the target handled it.
  bool SendRecord(AdjustRecord& record);
  // The tooltip when it is still a live layer.
  deskpane::CInteractLayer* LiveTooltip() const;
  void HideTip();
};

}  // namespace Layers
