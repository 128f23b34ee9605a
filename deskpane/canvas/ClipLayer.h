// The page's region selector: everything outside the selection is shaded
// with translucent black; while hovering, the window or control under the
// cursor is highlighted and becomes the selection; the user drags out a
// rectangle or moves and resizes it with the arrow keys. Each change goes to
// the canvas window's notify target, and the size is shown in a tip.
//
// The page of a capture window covers the virtual screen, so page
// coordinates are screen coordinates less the virtual screen's top-left.
// The handles are a CCaptureAdjustLayer child (hover state = its
// new-selection mode) and the size tip a CCaptureTipsLayer child.
//
// Everything runs on the canvas window's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Interact.h"
#include "VoravadiFactory.h"
#include "win/Window.h"

namespace Layers {

class CCaptureAdjustLayer;
class CCaptureTipsLayer;
using deskpane::POINT;

// Codes the clip layer sends beside the window's own (NotifyTarget.h).
enum : int32_t {
  kNotifyClipChanged = 8201,     // parameter: const RECT* of the new selection
  kNotifyClipCopy = 8210,        // Ctrl+C
  kNotifyClipHoverMenu = 8213,   // a forwarded right-click while hovering
  kNotifyClipTracking = 8214,    // a drag began or moved, or hovering resumed
  kNotifyClipRightEmpty = 8215,  // parameter: the point (x low, y high 16 bits)
};

// Kinds of kMsgClipAdjust (in lParam): 0 a new rectangle (wParam: the
// AdjustRecord), 3 a move by the record's dx, dy, 6 start and 7 stop
// taking the mouse.
inline constexpr uint32_t kMsgClipStopAdjust = 1856;

class CClipLayer : public deskpane::CInteractLayer, public IClipSelection {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  static constexpr uint32_t kShadeColour = 0x5A000000;

  CClipLayer();

  RECT GetSelection() const override { return selection; }
  // An empty width or height is widened to 1; the handles follow.
  void SetSelection(const RECT& rect) override;
  void ShowSizeTip(const RECT& rect);
  // Stops hovering, selects the rectangle and reports 8208.
  void SelectAndFinish(const RECT& rect);
  void EnableAdjust(int32_t flag);
  void ShowAll(bool show);
  void ShowCaptureTips(bool show);
  // The handles and the tip, each made when missing.
  void CreateHelpers();
  // Hover snapping at cursorPos: the deepest enabled, visible window under
  // it becomes the selection, clamped to the virtual screen.
  void SnapToWindow();
  void Draw(deskpane::CBaseCanvas* canvas, const RECT& destination, const RECT& source) override;

  CCaptureTipsLayer* captureTips = nullptr;
  std::u16string sizeFormat;
  // The two looked-up texts around the numbers; they are shown as they
  // stand, never read as a format.
  std::u16string sizeHead, sizeTail;
  CCaptureAdjustLayer* adjustLayer = nullptr;
  RECT selection{0, 0, 0, 0};
  uint32_t shadeColour = kShadeColour;
  int32_t adjusting = 1;
  int32_t dragStarted = 0;
  int32_t dragging = 0;
  POINT dragStart{0, 0};
  POINT cursorPos{0, 0};
  bool swapVertical = false;
  bool swapHorizontal = false;
  int32_t buttonDown = 0;
  RECT windowRect{0, 0, 0, 0};
  bool snapping = true;
  bool forwarded = false;
  bool draggedSelection = false;
  RECT virtualScreen{0, 0, 0, 0};
  win::HWND snapWindow = nullptr;
  win::HWND topWindow = nullptr;
  POINT cursorScreen{0, 0};
  std::vector<win::HWND> topWindows;
  std::vector<win::HWND> childWindows;

  // The map's handlers.
  void OnCreated() { CreateHelpers(); }
  intptr_t OnHitTest(int32_t, int32_t) { return adjusting ? deskpane::kHitClient : deskpane::kHitTransparent; }
  intptr_t OnAdjust(deskpane::InteractMsg& msg);
  intptr_t OnStopAdjust(deskpane::InteractMsg& msg);
  intptr_t OnForwardedMouse(deskpane::InteractMsg& msg);
  void OnKeyDown(uintptr_t key, int32_t repeat, intptr_t);
  void OnKeyUp(uintptr_t key, int32_t, intptr_t);
  void OnLButtonDown(uintptr_t keys, int32_t x, int32_t y);
  void OnLButtonUp(uintptr_t keys, int32_t x, int32_t y);
  void OnLButtonDblClk(uintptr_t keys, int32_t x, int32_t y);
  void OnRButtonDown(uintptr_t, int32_t, int32_t) {}
  void OnRButtonUp(uintptr_t keys, int32_t x, int32_t y);
  void OnMouseMove(uintptr_t keys, int32_t x, int32_t y);
  intptr_t OnTrack(deskpane::InteractMsg& msg);
  void OnSetCursor(uintptr_t keys, int32_t x, int32_t y);

 private:
  void Notify(int32_t code, intptr_t parameter) const;
  void NotifyPoint(int32_t code, int32_t x, int32_t y) const;
  void NotifySelection();
  // The rectangle clamped to the page, an empty width or height widened to 1.
  RECT OnPage(const RECT& rect) const;
  // Selection, tip and 8201 after a key, a record or a click.
  void Select(const RECT& rect);
  // The top-level windows containing cursorScreen; fewer than 3 means the
  // desktop alone.
  bool FindTopWindows();
  bool AdjustDragged() const;
  void SetHover(bool on);
  void StoreSelection();
};

}  // namespace Layers
