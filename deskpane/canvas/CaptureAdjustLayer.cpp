// The capture region adjust frame (see CaptureAdjustLayer.h).
#include "CaptureAdjustLayer.h"

#include <algorithm>

#include "GraphicsCanvas.h"
#include "InteractWnd.h"
#include "VoravadiFactory.h"
#include "win/Desktop.h"
#include "win/Window.h"

namespace Layers {

using deskpane::HitZone;
using deskpane::InteractOn;

namespace {

// Runs the frame that lets the user resize or move a selected region with the mouse. A press goes
// to BeginDrag, which finds the grabbed handle, confines the cursor and starts a mouse track.
// OnTrack then turns the tracked points into a new region or a move and reports it to the target
// layer. currentHandle, dragStart and last carry the drag from one message to the next, so
// BeginDrag has to run before OnTrack. In new-selection mode the first tracked move hands the drag
// over to the target instead.
const deskpane::InteractMapEntry kCaptureAdjustEntries[] = {
    InteractOn<102, &CCaptureAdjustLayer::OnHitTest>(deskpane::kMsgHitTest),
    InteractOn<100, &CCaptureAdjustLayer::OnMouseMove>(deskpane::kMsgMouseMove),
    InteractOn<100, &CCaptureAdjustLayer::OnLButtonDown>(deskpane::kMsgLButtonDown),
    InteractOn<100, &CCaptureAdjustLayer::OnLButtonDblClk>(deskpane::kMsgLButtonDblClk),
    InteractOn<100, &CCaptureAdjustLayer::OnRButtonDown>(deskpane::kMsgRButtonDown),
    InteractOn<100, &CCaptureAdjustLayer::OnRButtonUp>(deskpane::kMsgRButtonUp),
    InteractOn<20, &CCaptureAdjustLayer::OnTrack>(deskpane::kMsgMouseTrack),
    InteractOn<100, &CCaptureAdjustLayer::OnSetCursor>(deskpane::kMsgSetCursor),
};

// These travel in wParam of a forwarded mouse message. CClipLayer::OnForwardedMouse switches on
// the same values in decimal, 0x200 being 512 and 0x205 being 517, so both sides must change
// together.
constexpr uint32_t kWmMouseMove = 0x200, kWmLButtonDown = 0x201, kWmLButtonUp = 0x202, kWmLButtonDblClk = 0x203,
                   kWmRButtonDown = 0x204, kWmRButtonUp = 0x205;

}  // namespace

DESKPANE_MESSAGE_MAP(CCaptureAdjustLayer, deskpane::CInteractLayer, kCaptureAdjustEntries);

// The index of a zone is the number that BeginDrag, OnTrack and OnSetCursor switch on: 0 to 3 are
// the corners (top-left, top-right, bottom-left, bottom-right), 4 top, 5 left, 6 right, 7 bottom
// and 8 the inside. The 4 pixel squares start 8 pixels in, so they span 8 to 12 and straddle the
// region's edge at kMargin, 10. Draw paints its squares at the same places and has to be kept in
// step.
CCaptureAdjustLayer::CCaptureAdjustLayer() {
  name = u"CaptureAdjustLayer";
  handles[0] = HitZone(0, 0, 0, 8, 8, 4, 4, false, false);
  handles[1] = HitZone(1, 1, 0, 12, 8, 4, 4, false, false);
  handles[2] = HitZone(2, 0, 1, 8, 12, 4, 4, false, false);
  handles[3] = HitZone(3, 1, 1, 12, 12, 4, 4, false, false);
  handles[4] = HitZone(4, 0, 0, 10, 8, 4, 4, true, false);
  handles[5] = HitZone(5, 0, 0, 8, 10, 4, 4, false, true);
  handles[6] = HitZone(6, 1, 0, 12, 10, 4, 4, false, true);
  handles[7] = HitZone(7, 0, 1, 10, 12, 4, 4, true, false);
  handles[8] = HitZone(8, 0, 0, 10, 10, 10, 10, true, true);
}

CCaptureAdjustLayer::~CCaptureAdjustLayer() { FreeCursor(); }

// The cursor's confinement is shared by the whole desktop, so it is lifted only when this frame
// set it. The flag also makes repeated calls harmless, as when a drag has ended and the destructor
// runs later.
void CCaptureAdjustLayer::FreeCursor() {
  if (!confined) return;
  win::ClipCursor(nullptr);
  confined = false;
}

void CCaptureAdjustLayer::PlaceAround(const RECT& r) {
  SetBoundsRect(RECT{r.left - kMargin, r.top - kMargin, r.right + kMargin, r.bottom + kMargin}, true);
}

void CCaptureAdjustLayer::MoveTo(int32_t regionX, int32_t regionY) {
  CInteractLayer::MoveTo(regionX - kMargin, regionY - kMargin);
}

// The margins take 10 pixels on each side, so a layer of 20 would leave a region of 0; 21 leaves
// 1.
void CCaptureAdjustLayer::SetSize(int32_t w, int32_t h) {
  CInteractLayer::SetSize(w == 20 ? 21 : w, h == 20 ? 21 : h);
}

RECT CCaptureAdjustLayer::Region() const {
  return RECT{x + kMargin, y + kMargin, x + width - kMargin, y + height - kMargin};
}

// The target may be destroyed while the frame still points at it. The factory is asked whether it
// still knows the layer before the pointer is used, and a stale pointer is cleared, so later calls
// find null and send nothing.
deskpane::CInteractLayer* CCaptureAdjustLayer::LiveTarget() {
  if (target != nullptr && factory != nullptr && !factory->IsLayer(target)) target = nullptr;
  return target;
}

// Callers add the layer's position to the local point first, because the target works in page
// coordinates and not in the frame's. EndNewSelection is the exception and passes a screen
// position.
void CCaptureAdjustLayer::Forward(uint32_t windowMessage, uint32_t cause, int32_t pageX, int32_t pageY) {
  deskpane::CInteractLayer* to = LiveTarget();
  if (to == nullptr) return;
  InteractMsg msg;
  msg.message = kMsgForwardedMouse;
  msg.wParam = windowMessage;
  msg.lParam = intptr_t(cause);
  msg.x = pageX;
  msg.y = pageY;
  to->ProcessEvent(msg);
}

// The record lives on the caller's stack and is passed by address, so the target has to read or
// copy it before ProcessEvent returns. The action is repeated in lParam, which lets the target
// choose a case without touching the record.
void CCaptureAdjustLayer::Report(AdjustRecord& record) {
  deskpane::CInteractLayer* to = LiveTarget();
  if (to == nullptr) return;
  InteractMsg msg;
  msg.message = kMsgAdjustRecord;
  msg.wParam = reinterpret_cast<uintptr_t>(&record);
  msg.lParam = record.action;
  to->ProcessEvent(msg);
}

intptr_t CCaptureAdjustLayer::OnHitTest(int32_t px, int32_t py) {
  if (!enabled) return deskpane::kHitTransparent;
  // A point on no handle, such as the margin between two squares, is transparent like a disabled
  // frame.
  return HitTestHandles(handles, POINT{px, py}, kHandleCount) >= 0 ? deskpane::kHitClient : deskpane::kHitTransparent;
}

// Keeps currentHandle up to date for OnSetCursor and BeginDrag; a negative value means no handle
// is under the point.
void CCaptureAdjustLayer::OnMouseMove(uintptr_t, int32_t px, int32_t py) {
  currentHandle = HitTestHandles(handles, POINT{px, py}, kHandleCount);
  Forward(kWmMouseMove, deskpane::kMsgMouseMove, x + px, y + py);
}

void CCaptureAdjustLayer::OnLButtonDown(uintptr_t, int32_t px, int32_t py) { BeginDrag(px, py); }

void CCaptureAdjustLayer::OnLButtonDblClk(uintptr_t, int32_t px, int32_t py) {
  if (forwardDoubleClick)
    Forward(kWmLButtonDblClk, deskpane::kMsgLButtonDblClk, x + px, y + py);
  else
    BeginDrag(px, py);
}

void CCaptureAdjustLayer::OnRButtonDown(uintptr_t, int32_t px, int32_t py) {
  Forward(kWmRButtonDown, deskpane::kMsgRButtonDown, x + px, y + py);
}

void CCaptureAdjustLayer::OnRButtonUp(uintptr_t, int32_t px, int32_t py) {
  Forward(kWmRButtonUp, deskpane::kMsgRButtonUp, x + px, y + py);
}

void CCaptureAdjustLayer::OnSetCursor(uintptr_t keys, int32_t px, int32_t py) {
  // New-selection mode shows the cross whatever the handle, since a drag then draws a new region
  // and does not resize this one. Opposite corners and opposite edges share a shape.
  const char* shape = nullptr;
  if (newSelection) {
    shape = win::IDC_CROSS;
  } else {
    switch (currentHandle) {
      case 0:
      case 3: shape = win::IDC_SIZENWSE; break;
      case 1:
      case 2: shape = win::IDC_SIZENESW; break;
      case 4:
      case 7: shape = win::IDC_SIZENS; break;
      case 5:
      case 6: shape = win::IDC_SIZEWE; break;
      case kInside: shape = win::IDC_SIZEALL; break;
      default: CInteractLayer::OnSetCursor(keys, px, py); return;
    }
  }
  win::SetCursor(win::LoadCursorA(nullptr, shape));
}

// Takes the press point in layer coordinates. The clip rectangles let the grabbed corner, edge or
// whole region travel as far as the page's borders, allowing for where inside the handle the press
// fell.
void CCaptureAdjustLayer::BeginDrag(int32_t a, int32_t b) {
  dragged = false;
  // Set before the move below is forwarded: CClipLayer::AdjustDragged reads it, and a true value
  // stops that move from snapping to a window and shifting the frame just as the drag begins.
  tracking = true;
  // Refreshes currentHandle for the press point, which the switch below depends on.
  OnMouseMove(0, a, b);
  dragStart = Region();
  const long L = dragStart.left, T = dragStart.top, R = dragStart.right, B = dragStart.bottom;
  // ox and oy are the press point measured from the region's top-left corner. They carry the small
  // distance between the cursor and the handle's exact position into the limits below.
  const long ox = a - kMargin, oy = b - kMargin, w = R - L, h = B - T;
  long pw = 0, ph = 0;
  if (auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(factory)) {
    pw = page->pageWidth;
    ph = page->pageHeight;
  }
  RECT clip{0, 0, 0, 0};
  POINT at{0, 0};
  switch (currentHandle) {
    case 0: clip = RECT{ox, oy, pw, ph}, at = POINT{L, T}; break;
    // With a region from 100 to 300 on a page 800 wide, a press one pixel right of the right edge
    // gives ox 201 and w 200. The cursor may then go to 201 + 800 - 200 = 801, which puts the edge
    // itself at 800.
    case 1: clip = RECT{0, oy, ox + pw - w, ph}, at = POINT{R, T}; break;
    case 2: clip = RECT{ox, 0, pw, oy + ph - h}, at = POINT{L, B}; break;
    case 3: clip = RECT{0, 0, ox + pw - w, oy + ph - h}, at = POINT{R, B}; break;
    // An edge handle changes one coordinate, so the other axis is left free over the whole page
    // and its start value of 0 is not used by OnTrack.
    case 4: clip = RECT{0, oy, pw, ph}, at = POINT{0, T}; break;
    case 5: clip = RECT{ox, 0, pw, ph}, at = POINT{L, 0}; break;
    case 6: clip = RECT{0, 0, ox + pw - w, ph}, at = POINT{R, 0}; break;
    case 7: clip = RECT{0, 0, pw, oy + ph - h}, at = POINT{0, B}; break;
    // The tracked point is the region's top-left, which may run from 0 to the page size less the
    // region's size.
    case kInside: clip = RECT{ox, oy, ox + pw - w, oy + ph - h}, at = POINT{L, T}; break;
    default: return;
  }
  // The rectangle is in the window's client coordinates; the cursor is
  // confined in the screen's.
  win::HWND window = factory != nullptr && factory->window != nullptr ? factory->window->hwnd() : nullptr;
  POINT topLeft{clip.left, clip.top}, bottomRight{clip.right, clip.bottom};
  if (window != nullptr) {
    win::ClientToScreen(window, &topLeft);
    win::ClientToScreen(window, &bottomRight);
  }
  const RECT screen{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  win::ClipCursor(&screen);
  confined = true;
  // Tracking starts from the handle's exact position and not from the cursor, so OnTrack can use
  // the point as the new corner or edge. last starts there too, which makes the first inside delta
  // correct.
  anchor = last = at;
  BeginMouseTrack(at);
}

void CCaptureAdjustLayer::EndNewSelection() {
  newSelection = false;
  POINT cursor{0, 0};
  win::GetCursorPos(&cursor);
  // The target starts its own drag from this point. tracking is still true during the call and is
  // cleared afterwards, so moves the target handles meanwhile count as part of the frame's drag.
  Forward(kWmLButtonDown, deskpane::kMsgMouseTrack, int32_t(cursor.x), int32_t(cursor.y));
  if (operate != nullptr) ReleaseOperate(operate, 0);
  tracking = false;
  FreeCursor();
}

intptr_t CCaptureAdjustLayer::OnTrack(InteractMsg& msg) {
  const POINT q{msg.x, msg.y};
  if (msg.wParam == deskpane::kMsgMouseMove) {
    // The first real movement ends the mode; a press without movement falls through to the release
    // below and becomes a click.
    if (newSelection) {
      EndNewSelection();
      return 0;
    }
    dragged = true;
    // Each step is computed from the region as it was when the drag began, so the sides that are
    // not grabbed stay fixed even after the region has been turned over.
    const long L = dragStart.left, T = dragStart.top, R = dragStart.right, B = dragStart.bottom;
    RECT region{L, T, R, B};
    switch (currentHandle) {
      case 0: region = RECT{q.x, q.y, R, B}; break;
      case 1: region = RECT{L, q.y, q.x, B}; break;
      case 2: region = RECT{q.x, T, R, q.y}; break;
      case 3: region = RECT{L, T, q.x, q.y}; break;
      case 4: region = RECT{L, q.y, R, B}; break;
      case 5: region = RECT{q.x, T, R, B}; break;
      case 6: region = RECT{L, T, q.x, B}; break;
      case 7: region = RECT{L, T, R, q.y}; break;
      case kInside: {
        AdjustRecord record;
        record.action = 3;
        // The delta counts from the previous step, because the target adds it to a selection that
        // already holds the earlier ones: a left edge going 100, 105, 112 reports 5 and then 7.
        // last is moved on before the report for the same reason.
        record.dx = int32_t(q.x - last.x);
        record.dy = int32_t(q.y - last.y);
        record.start = dragStart;
        last = q;
        MoveTo(int32_t(q.x), int32_t(q.y));
        Report(record);
        return 0;
      }
      default: return 0;
    }
    // Dragging a handle past the opposite side turns the rectangle over. With a right edge at 300,
    // a left handle pulled to 350 gives 350 to 300, which becomes 300 to 350.
    if (region.left > region.right) std::swap(region.left, region.right);
    if (region.top > region.bottom) std::swap(region.top, region.bottom);
    AdjustRecord record;
    record.action = 0;
    record.start = region;
    Report(record);
    PlaceAround(region);
    return 0;
  }
  if (msg.wParam != deskpane::kMsgLButtonUp) return 0;
  // A press and release with no move between is a click. The target gets the button up, and while
  // it hovers it takes the highlighted window as the selection.
  if (!dragged) {
    Forward(kWmLButtonUp, deskpane::kMsgLButtonUp, int32_t(q.x), int32_t(q.y));
  } else {
    // The release point is run through the move branch once more, so the final region matches
    // where the button came up even if no move was delivered for that point.
    InteractMsg replay = msg;
    replay.wParam = deskpane::kMsgMouseMove;
    OnTrack(replay);
  }
  tracking = false;
  FreeCursor();
  return -1;
}

void CCaptureAdjustLayer::Draw(deskpane::CBaseCanvas* canvasTarget, const RECT&, const RECT&) {
  auto* graphicsCanvas = dynamic_cast<deskpane::CGraphicsCanvas*>(canvasTarget);
  if (graphicsCanvas == nullptr) return;
  Gdiplus::Graphics* g = graphicsCanvas->GetGraphics();
  const Gdiplus::Color colour(0xFF3399FF);
  // The thicker outline marks the new-selection mode, in which the frame highlights a window under
  // the cursor.
  const Gdiplus::Pen outline(colour, newSelection ? 5.0f : 1.0f);
  const int32_t w = width, h = height;
  g->DrawRectangle(&outline, 10, 10, w - 20, h - 20);
  if (!showHandles) return;
  const Gdiplus::SolidBrush fill(colour);
  // Edge middles come first, then the corners. For a layer 220 wide the middle square starts at
  // 108 and is centred on 110, the middle of a region that runs from 10 to 210.
  const int32_t squares[8][2] = {{(w - 4) / 2, 8}, {8, (h - 4) / 2}, {(w - 4) / 2, h - 12}, {w - 12, (h - 4) / 2},
                                 {8, 8},           {w - 12, h - 12}, {8, h - 12},           {w - 12, 8}};
  for (const auto& at : squares) g->FillRectangle(&fill, at[0], at[1], 4, 4);
}

}  // namespace Layers
