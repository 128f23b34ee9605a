// The region selector (see ClipLayer.h).
#include "ClipLayer.h"

#include <algorithm>
#include <cstdio>

#include "AdjustLayer.h"
#include "CaptureAdjustLayer.h"
#include "GraphicsCanvas.h"
#include "TipLayers.h"
#include "VoravadiWnd.h"
#include "win/Desktop.h"
#include "win/Module.h"

namespace Layers {

using deskpane::InteractOn;

namespace {

// Keeps the selected rectangle of a page and lets the mouse, the keys and the adjust frame change
// it. While snapping is set, mouse moves select the window under the cursor; a drag or a click
// ends that. Input arrives directly through this table or, where the frame covers the page, as
// messages forwarded by it, which the forwarded flag marks for the button handlers. OnPage clamps
// new rectangles before they are stored, and the frame, the size tip and the notify target are
// then told of them. A drag runs from OnLButtonDown through OnMouseMove to OnTrack.
const deskpane::InteractMapEntry kClipEntries[] = {
    InteractOn<1, &CClipLayer::OnCreated>(deskpane::kMsgCreate),
    InteractOn<102, &CClipLayer::OnHitTest>(deskpane::kMsgHitTest),
    InteractOn<20, &CClipLayer::OnAdjust>(deskpane::kMsgClipAdjust),
    InteractOn<20, &CClipLayer::OnStopAdjust>(kMsgClipStopAdjust),
    InteractOn<20, &CClipLayer::OnForwardedMouse>(kMsgForwardedMouse),
    InteractOn<150, &CClipLayer::OnKeyDown>(deskpane::kMsgKeyDown),
    InteractOn<150, &CClipLayer::OnKeyUp>(deskpane::kMsgKeyUp),
    InteractOn<100, &CClipLayer::OnLButtonDown>(deskpane::kMsgLButtonDown),
    InteractOn<100, &CClipLayer::OnLButtonUp>(deskpane::kMsgLButtonUp),
    InteractOn<100, &CClipLayer::OnRButtonDown>(deskpane::kMsgRButtonDown),
    InteractOn<100, &CClipLayer::OnRButtonUp>(deskpane::kMsgRButtonUp),
    InteractOn<100, &CClipLayer::OnLButtonDblClk>(deskpane::kMsgLButtonDblClk),
    InteractOn<20, &CClipLayer::OnTrack>(deskpane::kMsgMouseTrack),
    InteractOn<100, &CClipLayer::OnSetCursor>(deskpane::kMsgSetCursor),
    InteractOn<100, &CClipLayer::OnMouseMove>(deskpane::kMsgMouseMove),
};

constexpr uintptr_t kVkControl = 0x11, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28;
constexpr uint32_t kWsDisabled = 0x08000000;

// Lets a drag run in any direction: from (300, 200) to (100, 250) gives left 100, top 200, right
// 300, bottom 250.
RECT Normalised(POINT a, POINT b) {
  return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// The right and bottom edges are outside, so two windows side by side do not both claim the border
// pixel, and an empty rectangle contains nothing.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The window's rectangle when it is enabled, visible and holds the point.
bool TakesPoint(win::HWND window, POINT screen, RECT* rect) {
  win::WINDOWINFO info{};
  // GetWindowInfo requires the structure's size to be filled in before the call.
  info.cbSize = sizeof info;
  if (!win::GetWindowInfo(window, &info)) return false;
  if ((info.dwStyle & win::WS_VISIBLE) == 0 || (info.dwStyle & kWsDisabled) != 0) return false;
  // The output is written only after the last test has passed, so a caller's rectangle keeps its
  // old value when the window is refused.
  if (!Contains(info.rcWindow, screen)) return false;
  *rect = info.rcWindow;
  return true;
}

// Returning true keeps the enumeration going. The vector's address comes in through the data
// parameter and needs to live only as long as the EnumChildWindows call.
bool CollectChild(win::HWND window, win::LPARAM data) {
  reinterpret_cast<std::vector<win::HWND>*>(data)->push_back(window);
  return true;
}

// The high bit of GetKeyState tells whether the key is down; the low bit is the toggle state and
// has to be masked out.
bool ControlDown() { return (win::GetKeyState(win::VK_CONTROL) & 0x8000) != 0; }

}  // namespace

DESKPANE_MESSAGE_MAP(CClipLayer, deskpane::CInteractLayer, kClipEntries);

CClipLayer::CClipLayer() {
  name = u"CClipLayer";
  // The virtual screen spans all monitors, and its origin is negative when one stands left of or
  // above the primary: a 1920 wide monitor on the left gives left -1920. Conversions between page
  // and screen points must therefore use this origin and not assume 0.
  const long left = win::GetSystemMetrics(win::SM_XVIRTUALSCREEN);
  const long top = win::GetSystemMetrics(win::SM_YVIRTUALSCREEN);
  virtualScreen = RECT{left, top, left + win::GetSystemMetrics(win::SM_CXVIRTUALSCREEN),
                       top + win::GetSystemMetrics(win::SM_CYVIRTUALSCREEN)};
}

void CClipLayer::Notify(int32_t code, intptr_t parameter) const {
  auto* window = factory != nullptr ? dynamic_cast<deskpane::CVoravadiWnd*>(factory->window) : nullptr;
  if (window != nullptr) window->Notify(code, parameter);
}

// Packs x into the low and y into the high 16 bits: (300, 200) becomes 200 * 65536 + 300 =
// 13107500. The uint16_t casts keep a negative x from spilling into y's half.
void CClipLayer::NotifyPoint(int32_t code, int32_t px, int32_t py) const {
  Notify(code, intptr_t((uint32_t(uint16_t(py)) << 16) | uint16_t(px)));
}

// The receiver gets the address of a local copy, so it must copy the rectangle before returning.
// The copy also stays unchanged if the receiver alters the selection during the call.
void CClipLayer::NotifySelection() {
  const RECT reported = selection;
  Notify(kNotifyClipChanged, reinterpret_cast<intptr_t>(&reported));
}

// Runs on creation and again at each button press, so a helper that the page no longer knows is
// made anew. IsLayer is asked before an old pointer is reused. Both helpers start hidden until
// there is something to show.
void CClipLayer::CreateHelpers() {
  auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(factory);
  if (page == nullptr) return;
  if (adjustLayer == nullptr || !page->IsLayer(adjustLayer)) {
    adjustLayer = dynamic_cast<CCaptureAdjustLayer*>(page->CreateLayer(deskpane::kLayerCaptureAdjust, this,
                                                                       deskpane::kLayerTopBand, 0));
    if (adjustLayer != nullptr) {
      adjustLayer->SetTarget(this);
      adjustLayer->SetEnabled(true);
      // A frame made in the middle of hovering has to start in the matching mode, or its first
      // drag would resize and not draw.
      adjustLayer->SetNewSelectionMode(snapping);
      adjustLayer->SetVisible(false);
    }
  }
  if (captureTips == nullptr || !page->IsLayer(captureTips)) {
    captureTips = dynamic_cast<CCaptureTipsLayer*>(page->CreateCaptureTipsLayer(this));
    if (captureTips != nullptr) captureTips->SetVisible(false);
  }
  // Once built, the format holds at least the number part and is not empty, so the text lookups
  // happen once.
  if (sizeFormat.empty()) {
    auto* window = dynamic_cast<deskpane::CVoravadiWnd*>(page->window);
    sizeHead = window != nullptr ? window->GetText(u"ScreenCapture.TIP_ShowCaptureSize") : u"";
    sizeTail = window != nullptr ? window->GetText(u"ScreenCapture.TIP_ShowCaptureSize2") : u"";
    sizeFormat = sizeHead + u" %d*%d\n" + sizeTail;
  }
}

RECT CClipLayer::OnPage(const RECT& rect) const {
  // A host's rectangle may hold any coordinates at all; on the page they
  // stay small enough for the handles' margins and the layers' positions.
  auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(factory);
  // Negative sizes are raised to 0 because std::clamp needs a lower bound no greater than the
  // upper one.
  const long right = std::max(0L, long(page != nullptr ? page->pageWidth : width));
  const long bottom = std::max(0L, long(page != nullptr ? page->pageHeight : height));
  RECT held{std::clamp(rect.left, 0L, right), std::clamp(rect.top, 0L, bottom), std::clamp(rect.right, 0L, right),
            std::clamp(rect.bottom, 0L, bottom)};
  // A reversed rectangle is not swapped here but collapses to one pixel: 300 to 200 becomes 300 to
  // 301. Callers that may have reversed corners use Normalised first.
  if (held.right - held.left <= 0) held.right = held.left + 1;
  if (held.bottom - held.top <= 0) held.bottom = held.top + 1;
  return held;
}

void CClipLayer::SetSelection(const RECT& rect) {
  selection = OnPage(rect);
  // The frame is placed around the clamped rectangle, not the one passed in. The tip and the
  // notification are left to the callers, which differ in whether they want them.
  if (adjustLayer != nullptr) adjustLayer->PlaceAround(selection);
  char line[160];
  // The logged numbers are the frame layer's bounds, the selection grown by 10 on each side.
  std::snprintf(line, sizeof line, "OnMouseTrack: rcTemp.left:%ld, rcTemp.right:%ld, rcTemp.top:%ld, rcTemp.bottom:%ld\n",
                long(selection.left - 10), long(selection.right + 10), long(selection.top - 10),
                long(selection.bottom + 10));
  win::OutputDebugString(line);
  InvalidateAll();
}

void CClipLayer::ShowSizeTip(const RECT& rect) {
  if (captureTips == nullptr) return;
  auto number = [](long value) {
    // The digits and the minus sign are ASCII, so widening each char gives the right UTF-16 text.
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
  };
  const std::u16string text =
      sizeHead + u" " + number(rect.right - rect.left) + u"*" + number(rect.bottom - rect.top) + u"\n" + sizeTail;
  captureTips->SetTipText(text.c_str());
  captureTips->MoveTo(int32_t(rect.left), int32_t(rect.top));
  captureTips->SetVisible(true);
}

// SetSelection comes first, so that the tip and the notification use the clamped rectangle.
void CClipLayer::Select(const RECT& rect) {
  SetSelection(rect);
  ShowSizeTip(selection);
  NotifySelection();
}

void CClipLayer::StoreSelection() {
  if (auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(factory)) page->SetClipOptions(-1, &selection, true, true);
}

// snapping is cleared first so that a later mouse move does not replace the rectangle with a
// window. The notification carries no rectangle, and no change notification is sent.
void CClipLayer::SelectAndFinish(const RECT& rect) {
  snapping = false;
  SetSelection(rect);
  Notify(deskpane::kNotifyDoubleClick, 0);
}

// The flag also drives OnHitTest through adjusting: 0 lets the mouse through both layers, while a
// value other than 0 and 1 turns off the frame but keeps this layer hit.
void CClipLayer::EnableAdjust(int32_t flag) {
  if (adjustLayer != nullptr) adjustLayer->SetEnabled(flag == 1);
  adjusting = flag;
}

void CClipLayer::ShowAll(bool show) {
  if (adjustLayer != nullptr) adjustLayer->SetVisible(show);
  if (captureTips != nullptr) captureTips->SetVisible(show);
  SetVisible(show);
}

void CClipLayer::ShowCaptureTips(bool show) {
  if (captureTips != nullptr) captureTips->SetVisible(show);
}

// Leaving the hover state keeps the frame visible, now with its ordinary outline and handles.
void CClipLayer::SetHover(bool on) {
  if (adjustLayer == nullptr) return;
  adjustLayer->SetNewSelectionMode(on);
  adjustLayer->SetVisible(true);
}

// True from the frame's BeginDrag until its track ends; moves and keys are held back meanwhile so
// that they do not change the region under the drag.
bool CClipLayer::AdjustDragged() const { return adjustLayer != nullptr && adjustLayer->tracking; }

bool CClipLayer::FindTopWindows() {
  // Windows report screen coordinates, so the page point is shifted by the virtual screen's origin
  // before it is compared.
  cursorScreen = POINT{cursorPos.x + virtualScreen.left, cursorPos.y + virtualScreen.top};
  // The Z-order list is taken once per hover; each move only checks where
  // the windows are now (one that went since fails GetWindowInfo).
  if (topWindows.empty()) topWindows = win::ListTopLevelWindowsInZOrder();
  int found = 0;
  topWindow = nullptr;
  for (win::HWND window : topWindows) {
    RECT rect;
    if (!TakesPoint(window, cursorScreen, &rect)) continue;
    // The frontmost window under the point is passed over, as the capture window itself covers the
    // screen. The second is the candidate, and it counts only when a third lies behind it, since
    // the last one is the desktop.
    if (++found == 2) topWindow = window;
    if (found == 3) return true;
  }
  topWindow = nullptr;
  return false;
}

void CClipLayer::SnapToWindow() {
  if (!FindTopWindows()) {
    if (adjustLayer != nullptr) adjustLayer->SetVisible(false);
    if (captureTips != nullptr) captureTips->SetVisible(false);
    // With an empty selection the whole page is shaded. snapping stays set, so the next move tries
    // again.
    selection = RECT{0, 0, 0, 0};
    InvalidateAll();
    return;
  }
  snapWindow = topWindow;
  RECT rect{0, 0, 0, 0};
  TakesPoint(snapWindow, cursorScreen, &rect);
  // Goes down one step per round, taking the first child that holds the point, until no child
  // does. EnumChildWindows also lists deeper descendants, so a round may skip levels; each choice
  // lies below the previous one, which ends the loop.
  for (;;) {
    childWindows.clear();
    win::EnumChildWindows(snapWindow, &CollectChild, reinterpret_cast<win::LPARAM>(&childWindows));
    win::HWND next = nullptr;
    RECT nextRect;
    for (win::HWND child : childWindows) {
      if (TakesPoint(child, cursorScreen, &nextRect)) {
        next = child;
        break;
      }
    }
    if (next == nullptr) break;
    snapWindow = next;
    // nextRect was filled by the same TakesPoint call that set next, so the two belong together.
    rect = nextRect;
  }
  // Windows can reach past the screen. With a virtual left of 0, a window starting at -8 is cut to
  // 0; with a virtual left of -1920, a window at -100 lands at page x 1820.
  const long width = virtualScreen.right - virtualScreen.left, height = virtualScreen.bottom - virtualScreen.top;
  windowRect = RECT{std::clamp(rect.left - virtualScreen.left, 0L, width),
                    std::clamp(rect.top - virtualScreen.top, 0L, height),
                    std::clamp(rect.right - virtualScreen.left, 0L, width),
                    std::clamp(rect.bottom - virtualScreen.top, 0L, height)};
  SetHover(true);
  // Hovering changes the selection without a change notification. That is sent when a click
  // settles on windowRect in OnLButtonUp.
  SetSelection(windowRect);
  ShowSizeTip(windowRect);
}

intptr_t CClipLayer::OnAdjust(deskpane::InteractMsg& msg) {
  const intptr_t kind = msg.lParam;
  // These two kinds carry no record, so they are handled before wParam is read as a pointer.
  if (kind == 6 || kind == 7) {
    EnableAdjust(kind == 6 ? 1 : 0);
    return -1;
  }
  const auto* record = reinterpret_cast<const AdjustRecord*>(msg.wParam);
  intptr_t result = -1;
  if (record != nullptr && (kind == 0 || kind == 3)) {
    if (kind == 0) {
      // The handles moved themselves; only the selection follows.
      selection = OnPage(record->start);
      InvalidateAll();
    } else {
      // The record holds a step and not a position. A selection from 100 to 300 with dx 5 becomes
      // 105 to 305, and SetSelection puts the frame around the clamped result.
      SetSelection(deskpane::OffsetRect(selection, record->dx, record->dy));
    }
    ShowSizeTip(selection);
    NotifySelection();
    result = 0;
  }
  StoreSelection();
  return result;
}

// Both the frame and this layer stop taking the mouse, since EnableAdjust(0) clears adjusting as
// well.
intptr_t CClipLayer::OnStopAdjust(deskpane::InteractMsg&) {
  EnableAdjust(0);
  if (auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(factory)) page->SetClipOptions(3, nullptr, true, true);
  return 0;
}

// The cases are the window messages from mouse move (512) to right button up (517). Right button
// down, 516, falls to the default and is dropped, as OnRButtonDown does nothing either. The flag
// is set just before each handler that behaves differently for the frame's messages.
intptr_t CClipLayer::OnForwardedMouse(deskpane::InteractMsg& msg) {
  switch (msg.wParam) {
    case 512: OnMouseMove(0, msg.x, msg.y); break;
    case 513:
      forwarded = true;
      OnLButtonDown(0, msg.x, msg.y);
      break;
    case 514:
      forwarded = true;
      OnLButtonUp(0, msg.x, msg.y);
      break;
    case 515: OnLButtonDblClk(0, msg.x, msg.y); break;
    case 517:
      forwarded = true;
      OnRButtonUp(0, msg.x, msg.y);
      break;
    default: break;
  }
  return -1;
}

void CClipLayer::OnLButtonDown(uintptr_t, int32_t px, int32_t py) {
  CreateHelpers();
  if (dragging) return;
  POINT at{px, py};
  // A forwarded press comes from the frame's EndNewSelection, the hover having turned into a drag.
  // The highlighted window is dropped so that the inside test below cannot refuse the press.
  if (forwarded) {
    snapping = false;
    forwarded = false;
    SetHover(false);
    selection = RECT{0, 0, 0, 0};
    InvalidateAll();
    // This press carries the cursor's screen position, unlike the other forwarded messages, and is
    // turned into a page point here.
    at = POINT{px - virtualScreen.left, py - virtualScreen.top};
    OnMouseMove(0, int32_t(at.x), int32_t(at.y));
  }
  // A press inside an existing selection does not begin a new one; the region is moved through the
  // frame.
  if (!deskpane::IsRectEmpty(selection) && Contains(selection, at)) return;
  // The press is only noted. The drag begins in OnMouseMove once the pointer leaves this point, so
  // a plain click keeps the selection.
  dragStart = at;
  buttonDown = 1;
}

void CClipLayer::OnMouseMove(uintptr_t, int32_t px, int32_t py) {
  const POINT at{px, py};
  if (buttonDown && (at.x != dragStart.x || at.y != dragStart.y) && !dragging) {
    selection = RECT{dragStart.x, dragStart.y, dragStart.x, dragStart.y};
    dragging = 1;
    // Stays set after the drag ends; OnKeyDown needs it before the arrow keys take effect.
    dragStarted = 1;
    if (adjustLayer != nullptr) adjustLayer->SetVisible(false);
    BeginMouseTrack(dragStart);
  }
  // The frame forwards a move as its own drag starts. Stopping here keeps cursorPos and the
  // selection as they are until that drag is over.
  if (AdjustDragged()) return;
  cursorPos = at;
  if (snapping) SnapToWindow();
}

intptr_t CClipLayer::OnTrack(deskpane::InteractMsg& msg) {
  cursorPos = POINT{msg.x, msg.y};
  if (msg.wParam == deskpane::kMsgMouseMove) {
    // Hovering ends with the first tracked move, or the next mouse move would snap to a window
    // again. SetHover also brings back the frame that OnMouseMove hid.
    snapping = false;
    SetHover(false);
    const RECT spanned = Normalised(dragStart, cursorPos);
    SetSelection(spanned);
    ShowSizeTip(selection);
    // Steps of a drag send the tracking code without a rectangle; the change notification follows
    // once, on release.
    Notify(kNotifyClipTracking, 0);
    return 0;
  }
  if (msg.wParam != deskpane::kMsgLButtonUp) return 0;
  buttonDown = 0;
  // A release without a drag leaves the selection untouched.
  if (!dragging) return -1;
  dragging = 0;
  if (adjustLayer != nullptr) adjustLayer->SetVisible(true);
  const RECT spanned = Normalised(dragStart, cursorPos);
  ShowSizeTip(spanned);
  SetSelection(spanned);
  NotifySelection();
  // Tells OnRButtonUp that the user has drawn a region, which decides the code sent when no window
  // is found.
  draggedSelection = true;
  return -1;
}

void CClipLayer::OnLButtonUp(uintptr_t, int32_t, int32_t) {
  buttonDown = 0;
  // The frame forwards a button up only for a click without movement. While hovering, that click
  // accepts the highlighted window; otherwise it changes nothing.
  if (forwarded && snapping) {
    snapping = false;
    SetHover(false);
    Select(windowRect);
  }
  forwarded = false;
}

void CClipLayer::OnLButtonDblClk(uintptr_t, int32_t, int32_t) { Notify(deskpane::kNotifyDoubleClick, 0); }

void CClipLayer::OnRButtonUp(uintptr_t, int32_t px, int32_t py) {
  // A forwarded click fell on the frame, so it asks for a menu: the hover menu while snapping,
  // else the ordinary right click with its point.
  if (forwarded) {
    forwarded = false;
    if (snapping)
      Notify(kNotifyClipHoverMenu, 0);
    else
      NotifyPoint(deskpane::kNotifyRightButtonUp, px, py);
    return;
  }
  cursorPos = POINT{px, py};
  // A direct click can restart hovering, so the cached Z-order is dropped and taken afresh.
  // cursorPos is set before, because FindTopWindows works from it.
  topWindows.clear();
  if (!FindTopWindows()) {
    NotifyPoint(draggedSelection ? int32_t(deskpane::kNotifyRightButtonUp) : int32_t(kNotifyClipRightEmpty), px, py);
    return;
  }
  snapping = true;
  SnapToWindow();
  Notify(kNotifyClipTracking, 0);
}

void CClipLayer::OnKeyDown(uintptr_t key, int32_t repeat, intptr_t) {
  const bool control = ControlDown();
  // Tested before the dragStarted check below, so copying also works for a window that was picked
  // by clicking and never dragged.
  if ((key == 'C' || key == 'c') && control && !dragging) {
    Notify(kNotifyClipCopy, 0);
    return;
  }
  if (!dragStarted || dragging || AdjustDragged()) return;
  // The key's repeat count is the step in pixels, so repeats gathered in one message are not lost.
  const long step = repeat;
  auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(factory);
  const long lastX = (page != nullptr ? page->pageWidth : width) - 1;
  const long lastY = (page != nullptr ? page->pageHeight : height) - 1;
  RECT r = selection;
  // Moves keep the size; a move that would pass the page's edge stops there.
  auto shift = [&r](long dx, long dy) { r = deskpane::OffsetRect(r, dx, dy); };
  // Ctrl shrinks from the far edge until it would cross the near one, then
  // grows the near edge outwards (and the reverse with the opposite key).
  auto shrinkThenGrow = [step](long& nearEdge, long& farEdge, bool& swapped, long floor) {
    // With edges 100 and 102 and step 1, the first press gives 100 to 101. The next would meet the
    // near edge, so swapped is set and the near edge goes to 99, then 98, down to the floor.
    if (!swapped) {
      if (farEdge - step <= nearEdge)
        swapped = true;
      else
        farEdge -= step;
    }
    if (swapped) nearEdge = std::max(floor, nearEdge - step);
  };
  auto growOrGiveBack = [step](long& nearEdge, long& farEdge, bool& swapped, long ceiling) {
    // Undoes the above in reverse. From 99 to 101 with step 1 the near edge returns to 100; the
    // next press would make the edges meet, so swapped is cleared and the far edge grows to 102.
    if (swapped) {
      if (nearEdge + step >= farEdge)
        swapped = false;
      else
        nearEdge += step;
    }
    if (!swapped) farEdge = std::min(ceiling, farEdge + step);
  };
  switch (key) {
    case kVkLeft:
      if (control)
        shrinkThenGrow(r.left, r.right, swapHorizontal, 0);
      else
        shift(-std::min(step, long(r.left)), 0);
      break;
    case kVkRight:
      if (control)
        growOrGiveBack(r.left, r.right, swapHorizontal, lastX);
      else
        shift(std::max(0L, std::min(step, lastX - r.right)), 0);
      break;
    case kVkUp:
      if (control)
        shrinkThenGrow(r.top, r.bottom, swapVertical, 0);
      else
        shift(0, -std::min(step, long(r.top)));
      break;
    case kVkDown:
      if (control)
        growOrGiveBack(r.top, r.bottom, swapVertical, lastY);
      else
        shift(0, std::max(0L, std::min(step, lastY - r.bottom)));
      break;
    // Other keys leave before Select, so they send no notification.
    default: return;
  }
  Select(r);
}

void CClipLayer::OnKeyUp(uintptr_t key, int32_t, intptr_t) {
  // The swapped state lasts as long as Ctrl is held; the next Ctrl+arrow begins again with the far
  // edge.
  if (key == kVkControl) swapVertical = swapHorizontal = false;
}

void CClipLayer::OnSetCursor(uintptr_t, int32_t, int32_t) {
  win::SetCursor(win::LoadCursorA(nullptr, win::IDC_CROSS));
}

void CClipLayer::Draw(deskpane::CBaseCanvas* target, const RECT&, const RECT&) {
  auto* graphicsCanvas = dynamic_cast<deskpane::CGraphicsCanvas*>(target);
  if (graphicsCanvas == nullptr) return;
  Gdiplus::Graphics* g = graphicsCanvas->GetGraphics();
  // The container saves the graphics state, so the clip changes below do not reach whatever is
  // drawn afterwards. It has to be closed with the matching EndContainer.
  const Gdiplus::GraphicsContainer state = g->BeginContainer();
  g->SetClip(Gdiplus::Rect(0, 0, width, height), Gdiplus::CombineModeIntersect);
  // Combining the layer's rectangle with the selection by exclusive or leaves the area outside the
  // selection. An empty selection removes nothing, so everything is shaded.
  g->SetClip(Gdiplus::Rect(int32_t(selection.left), int32_t(selection.top), int32_t(selection.right - selection.left),
                           int32_t(selection.bottom - selection.top)),
             Gdiplus::CombineModeXor);
  const Gdiplus::SolidBrush fill{Gdiplus::Color(shadeColour)};
  g->FillRectangle(&fill, 0, 0, width, height);
  g->EndContainer(state);
}

}  // namespace Layers
