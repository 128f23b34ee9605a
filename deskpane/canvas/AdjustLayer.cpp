// The object adjust frame (see AdjustLayer.h).
#include "AdjustLayer.h"

#include <algorithm>
#include <cmath>

#include "GraphicsCanvas.h"
#include "TipLayers.h"
#include "VoravadiFactory.h"
#include "win/Window.h"

namespace Layers {

using deskpane::HitZone;
using deskpane::InteractOn;

namespace {

const deskpane::InteractMapEntry kAdjustEntries[] = {
    InteractOn<102, &CObjectAdjustLayer::OnHitTest>(deskpane::kMsgHitTest),
    InteractOn<100, &CObjectAdjustLayer::OnMouseMove>(deskpane::kMsgMouseMove),
    InteractOn<100, &CObjectAdjustLayer::OnLButtonDown>(deskpane::kMsgLButtonDown),
    InteractOn<100, &CObjectAdjustLayer::OnIgnored>(deskpane::kMsgLButtonUp),
    InteractOn<100, &CObjectAdjustLayer::OnLButtonDblClk>(deskpane::kMsgLButtonDblClk),
    InteractOn<100, &CObjectAdjustLayer::OnIgnored>(deskpane::kMsgRButtonDown),
    InteractOn<100, &CObjectAdjustLayer::OnIgnored>(deskpane::kMsgRButtonUp),
    InteractOn<20, &CObjectAdjustLayer::OnTrack>(deskpane::kMsgMouseTrack),
    InteractOn<100, &CObjectAdjustLayer::OnSetCursor>(deskpane::kMsgSetCursor),
    InteractOn<1, &CObjectAdjustLayer::OnCreated>(deskpane::kMsgCreate),
};

constexpr double kDegreesPerRadian = 180 / 3.1415925;

// Direction codes of the resize handles (0-7) and the turning handles (8-12).
constexpr int32_t kResizeDirection[8] = {0, 2, 6, 8, 1, 3, 5, 7};
constexpr int32_t kTurnDirection[5] = {0, 2, 6, 8, 9};

RECT BoxOf(const POINT (&p)[4]) {
  RECT box{p[0].x, p[0].y, p[0].x, p[0].y};
  for (const POINT& q : p) {
    box.left = std::min(box.left, q.x);
    box.top = std::min(box.top, q.y);
    box.right = std::max(box.right, q.x);
    box.bottom = std::max(box.bottom, q.y);
  }
  return box;
}

// A moved edge kept so that the size along its axis stays within the
// limits (<= 0 none; the minimum wins over the maximum). `fixed` is the
// opposite edge; `low` tells whether the moved edge is the lower one.
long ClampEdge(long moved, long fixed, bool low, int32_t minimum, int32_t maximum) {
  if (low) {
    if (maximum > 0) moved = std::max(moved, fixed - maximum);
    if (minimum > 0) moved = std::min(moved, fixed - minimum);
  } else {
    if (maximum > 0) moved = std::min(moved, fixed + maximum);
    if (minimum > 0) moved = std::max(moved, fixed + minimum);
  }
  return moved;
}

}  // namespace

DESKPANE_MESSAGE_MAP(CObjectAdjustLayer, deskpane::CInteractLayer, kAdjustEntries);

CObjectAdjustLayer::CObjectAdjustLayer() {
  name = u"ObjectAdjustLayer";
  handles[0] = HitZone(0, 0, 0, 5, 15, 5, 5, false, false);
  handles[1] = HitZone(1, 1, 0, 10, 15, 5, 5, false, false);
  handles[2] = HitZone(2, 0, 1, 5, 10, 5, 5, false, false);
  handles[3] = HitZone(3, 1, 1, 10, 10, 5, 5, false, false);
  handles[8] = HitZone(8, 0, 0, 2, 2, 8, 8, false, false);
  handles[9] = HitZone(9, 1, 0, 10, 2, 8, 8, false, false);
  handles[10] = HitZone(10, 0, 1, 2, 10, 8, 8, false, false);
  handles[11] = HitZone(11, 1, 1, 10, 10, 8, 8, false, false);
  handles[12] = HitZone(12, 2, 0, -4, 2, 8, 8, false, false);
  handles[13] = HitZone(13, 0, 0, 10, 20, 10, 10, true, true);
  handles[14] = HitZone(14, 0, 0, 5, 15, 5, 5, true, true);
  SetEdgeStyle();
  RefreshHandles();
}

CObjectAdjustLayer::~CObjectAdjustLayer() { HideTip(); }

void CObjectAdjustLayer::SetEdgeStyle() {
  if (!frameActive) {
    handles[4] = HitZone(4, 0, 0, 10, 15, 5, 5, true, false);
    handles[7] = HitZone(7, 0, 1, 10, 10, 5, 5, true, false);
    handles[5] = HitZone(5, 0, 0, 5, 10, 5, 5, false, true);
    handles[6] = HitZone(6, 1, 0, 10, 10, 5, 5, false, true);
  } else {
    handles[4] = HitZone(4, 2, 0, -2, 15, 5, 5, false, false);
    handles[7] = HitZone(7, 2, 1, -2, 10, 5, 5, false, false);
    handles[5] = HitZone(5, 0, 2, 5, -2, 5, 5, false, false);
    handles[6] = HitZone(6, 1, 2, 10, -2, 5, 5, false, false);
  }
  RefreshHandles();
}

void CObjectAdjustLayer::RefreshHandles() {
  const bool squares = resizeMode != 0 && handlesShown;
  for (int i = 0; i < 8; ++i) handles[i].SetEnabled(squares);
  for (int i = 8; i < 12; ++i) handles[i].SetEnabled(rotateMode == 1 && !handlesShown);
  handles[kKnob].SetEnabled(rotateMode == 2 && handlesShown);
  handles[kBody].SetEnabled(true);
  handles[kWholeFrame].SetEnabled(true);
}

void CObjectAdjustLayer::SetResizeMode(int mode) {
  resizeMode = int16_t(mode == 0 || mode == 3 ? mode : 1);
  if (resizeMode == 0)
    handlesShown = false;
  else if (rotateMode != 0)
    handlesShown = true;
  RefreshHandles();
}

void CObjectAdjustLayer::SetRotateMode(int mode) {
  rotateMode = int16_t(mode == 1 || mode == 2 ? mode : 0);
  RefreshHandles();
  SetResizeMode(resizeMode);
}

void CObjectAdjustLayer::SetBodyOptions(bool body, bool frame) {
  bodyActive = body;
  frameActive = frame;
  SetEdgeStyle();
}

void CObjectAdjustLayer::SetSizeLimits(int32_t minW, int32_t minH, int32_t maxW, int32_t maxH) {
  minWidth = minW;
  minHeight = minH;
  maxWidth = maxW > minW ? maxW : -1;
  maxHeight = maxH > minH ? maxH : -1;
}

void CObjectAdjustLayer::SetShowHandles(bool on, bool repaint) {
  showHandles = on;
  if (repaint) RedrawAll();
}

void CObjectAdjustLayer::SetFrameOutset(int32_t outset, bool repaint) {
  frameOutset = outset;
  if (repaint) RedrawAll();
}

void CObjectAdjustLayer::PlaceAround(long left, long top, long right, long bottom) {
  const RECT r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  SetBoundsRect(RECT{r.left - kAdjustMarginSide, r.top - kAdjustMarginTop, r.right + kAdjustMarginSide,
                     r.bottom + kAdjustMarginSide},
                true);
}

RECT CObjectAdjustLayer::ObjectRect() const {
  return RECT{x + kAdjustMarginSide, y + kAdjustMarginTop, x + width - kAdjustMarginSide,
              y + height - kAdjustMarginSide};
}

deskpane::CInteractLayer* CObjectAdjustLayer::LiveTooltip() const {
  if (tooltip == nullptr || factory == nullptr || !factory->IsLayer(tooltip)) return nullptr;
  return tooltip;
}

void CObjectAdjustLayer::HideTip() {
  if (deskpane::CInteractLayer* tip = LiveTooltip()) tip->SetVisible(false);
}

void CObjectAdjustLayer::ShowTip(bool show, const char16_t* text) {
  tipShown = show;
  if (!show) {
    HideTip();
    return;
  }
  if (LiveTooltip() == nullptr) {
    tooltip = nullptr;
    if (auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(factory)) tooltip = page->CreateTooltipsLayer(parent);
  }
  auto* tip = dynamic_cast<CTooltipsLayer*>(LiveTooltip());
  if (tip == nullptr) return;
  tip->SetTipText(text);
  tip->ShowAt(x, y);
  tip->SetVisible(true);
}

intptr_t CObjectAdjustLayer::OnHitTest(int32_t px, int32_t py) {
  const int32_t hit = HitTestHandles(handles, POINT{px, py}, kHandleCount);
  if (hit == kBody) return bodyActive ? deskpane::kHitClient : deskpane::kHitTransparent;
  if (hit == kWholeFrame) return frameActive ? deskpane::kHitClient : deskpane::kHitTransparent;
  return hit >= 0 ? deskpane::kHitClient : deskpane::kHitTransparent;
}

void CObjectAdjustLayer::OnMouseMove(uintptr_t, int32_t px, int32_t py) {
  currentHandle = HitTestHandles(handles, POINT{px, py}, kHandleCount);
  if (!tipShown) return;
  auto* tip = dynamic_cast<CTooltipsLayer*>(LiveTooltip());
  if (tip == nullptr) return;
  if (currentHandle == kBody) {
    tip->ShowAt(px + x + 10, py + y + 10);
    tip->SetVisible(true);
  } else {
    tip->SetVisible(false);
  }
}

void CObjectAdjustLayer::OnLButtonDown(uintptr_t, int32_t px, int32_t py) { BeginDrag(POINT{px, py}); }

void CObjectAdjustLayer::OnLButtonDblClk(uintptr_t, int32_t px, int32_t py) {
  if (!finishOnDoubleClick) {
    BeginDrag(POINT{px, py});
    return;
  }
  HideTip();
  AdjustRecord record;
  record.action = 5;
  record.start = ObjectRect();
  // The target may end the placement and delete this frame with it, so
  // nothing of the frame is touched after this.
  SendRecord(record);
}

void CObjectAdjustLayer::OnSetCursor(uintptr_t keys, int32_t px, int32_t py) {
  const char* shape = nullptr;
  switch (currentHandle) {
    case 0:
    case 3: shape = win::IDC_SIZENWSE; break;
    case 1:
    case 2: shape = win::IDC_SIZENESW; break;
    case 4:
    case 7: shape = win::IDC_SIZENS; break;
    case 5:
    case 6: shape = win::IDC_SIZEWE; break;
    case 8:
    case 9:
    case 10:
    case 11:
    case 12: shape = win::IDC_HAND; break;
    case 13:
    case 14: shape = win::IDC_SIZEALL; break;
    default: CInteractLayer::OnSetCursor(keys, px, py); return;
  }
  win::SetCursor(win::LoadCursorA(nullptr, shape));
}

void CObjectAdjustLayer::BeginDrag(POINT p) {
  currentHandle = HitTestHandles(handles, p, kHandleCount);
  dragging = false;
  dragStart = ObjectRect();
  if (aspectRatio < 0 && height > 30) aspectRatio = float(width - 20) / float(height - 30);
  if (currentHandle < 0 || currentHandle > kWholeFrame) return;
  const RECT& r = dragStart;
  POINT anchor{r.left, r.top};
  switch (currentHandle) {
    case 1:
    case 9: anchor = POINT{r.right, r.top}; break;
    case 2:
    case 10: anchor = POINT{r.left, r.bottom}; break;
    case 3:
    case 11: anchor = POINT{r.right, r.bottom}; break;
    case 4: anchor = POINT{0, r.top}; break;
    case 5: anchor = POINT{r.left, 0}; break;
    case 6: anchor = POINT{r.right, 0}; break;
    case 7: anchor = POINT{0, r.bottom}; break;
    case 12: anchor = POINT{(r.left + r.right) / 2, y + p.y}; break;
    default: break;
  }
  startPoint = lastPoint = anchor;
  BeginMouseTrack(anchor);
}

intptr_t CObjectAdjustLayer::OnTrack(InteractMsg& msg) {
  const POINT q{msg.x, msg.y};
  if (msg.wParam == deskpane::kMsgMouseMove) {
    HideTip();
    dragging = true;
    if (currentHandle >= 0 && currentHandle < 8)
      Resize(q);
    else if (currentHandle == kBody || currentHandle == kWholeFrame)
      Move(q);
    else if (currentHandle >= 8 && currentHandle <= kKnob)
      Turn(q);
    return 0;
  }
  if (msg.wParam != deskpane::kMsgLButtonUp) return 0;
  finalPass = true;
  if (dragging) {
    InteractMsg replay = msg;
    replay.wParam = deskpane::kMsgMouseMove;
    OnTrack(replay);
  } else if (currentHandle == kBody) {
    bool changed = false;
    if (!handlesShown && resizeMode != 0) {
      handlesShown = changed = true;
    } else if (handlesShown && rotateMode == 1) {
      handlesShown = false;
      changed = true;
    }
    if (changed) {
      // Re-applying the modes must keep the flag just switched, so only
      // the enabled handles follow it.
      RefreshHandles();
      RedrawAll();
    }
  }
  dragging = false;
  turning = false;
  finalPass = false;
  return -1;
}

void CObjectAdjustLayer::Resize(POINT q) {
  const RECT& s = dragStart;
  RECT r = s;
  const int h = currentHandle;
  const bool movesLeft = h == 0 || h == 2 || h == 5, movesRight = h == 1 || h == 3 || h == 6;
  const bool movesTop = h == 0 || h == 1 || h == 4, movesBottom = h == 2 || h == 3 || h == 7;
  auto clampX = [&](long value) {
    return movesLeft ? ClampEdge(value, s.right, true, minWidth, maxWidth)
                     : ClampEdge(value, s.left, false, minWidth, maxWidth);
  };
  auto clampY = [&](long value) {
    return movesTop ? ClampEdge(value, s.bottom, true, minHeight, maxHeight)
                    : ClampEdge(value, s.top, false, minHeight, maxHeight);
  };
  long newX = movesLeft ? s.left : s.right, newY = movesTop ? s.top : s.bottom;
  if (movesLeft || movesRight) newX = clampX(q.x);
  if (movesTop || movesBottom) newY = clampY(q.y);
  if (resizeMode == 3 && h < 4 && aspectRatio > 0) {
    const long startX = movesLeft ? s.left : s.right, startY = movesTop ? s.top : s.bottom;
    const long moveX = newX - startX, moveY = newY - startY;
    // Top-left and bottom-right grow along the same diagonal sign; the
    // other two corners against it.
    const long sign = (h == 0 || h == 3) ? 1 : -1;
    if (std::labs(moveX) >= std::labs(moveY))
      newY = clampY(startY + long(double(moveX) / aspectRatio) * sign);
    else
      newX = clampX(startX + long(double(moveY) * aspectRatio) * sign);
  }
  if (movesLeft) r.left = newX;
  if (movesRight) r.right = newX;
  if (movesTop) r.top = newY;
  if (movesBottom) r.bottom = newY;
  PlaceAround(r);
  if (!finalPass || target == nullptr) return;
  AdjustRecord record;
  record.action = 0;
  record.direction = kResizeDirection[h];
  record.dx = int32_t((movesLeft ? r.left - s.left : 0) + (movesRight ? r.right - s.right : 0));
  record.dy = int32_t((movesTop ? r.top - s.top : 0) + (movesBottom ? r.bottom - s.bottom : 0));
  record.start = s;
  SendRecord(record);
}

void CObjectAdjustLayer::Move(POINT q) {
  if ((currentHandle == kBody && !bodyActive) || (currentHandle == kWholeFrame && !frameActive)) return;
  const RECT& l = moveLimits;
  if (l.left != 0 || l.top != 0 || l.right != 0 || l.bottom != 0) {
    q.x = std::max<long>(l.left, std::min<long>(q.x, l.right - width));
    q.y = std::max<long>(l.top, std::min<long>(q.y, l.bottom - height));
  }
  MoveTo(int32_t(q.x - kAdjustMarginSide), int32_t(q.y - kAdjustMarginTop));
  if (target != nullptr) {
    InteractMsg moved;
    moved.message = kMsgAdjustMoved;
    moved.x = int32_t(q.x);
    moved.y = int32_t(q.y);
    target->ProcessEvent(moved);
    AdjustRecord record;
    record.action = 3;
    record.dx = int32_t(q.x - lastPoint.x);
    record.dy = int32_t(q.y - lastPoint.y);
    record.start = dragStart;
    SendRecord(record);
  }
  lastPoint = q;
}

void CObjectAdjustLayer::Turn(POINT q) {
  turning = true;
  const RECT& s = dragStart;
  const double cx = double(s.left + s.right) / 2, cy = double(s.top + s.bottom) / 2;
  double angle = (std::atan2(-(double(startPoint.y) - cy), double(startPoint.x) - cx) -
                  std::atan2(-(double(q.y) - cy), double(q.x) - cx)) *
                 kDegreesPerRadian;
  if (!std::isfinite(angle)) angle = 0;
  // Positive angles turn clockwise on the screen (y grows downwards).
  const double radians = angle / kDegreesPerRadian, c = std::cos(radians), sn = std::sin(radians);
  const POINT corners[4] = {{s.left, s.top}, {s.right, s.top}, {s.right, s.bottom}, {s.left, s.bottom}};
  for (int i = 0; i < 4; ++i) {
    const double ox = double(corners[i].x) - cx, oy = double(corners[i].y) - cy;
    turned[i] = POINT{long(std::lround(cx + ox * c - oy * sn)), long(std::lround(cy + ox * sn + oy * c))};
  }
  turnedBox = BoxOf(turned);
  if (target != nullptr) {
    AdjustRecord record;
    record.action = finalPass ? 2 : 4;
    record.direction = kTurnDirection[currentHandle - 8];
    record.dx = int32_t(q.x - startPoint.x);
    record.dy = int32_t(q.y - startPoint.y);
    std::copy(std::begin(turned), std::end(turned), record.points);
    record.angle = float(angle);
    record.start = s;
    const bool handled = SendRecord(record);
    if (handled) {
      if (finalPass) {
        turnedBox = record.start;
      } else if (!std::equal(std::begin(turned), std::end(turned), record.points,
                             [](const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; })) {
        std::copy(std::begin(record.points), std::end(record.points), turned);
        turnedBox = BoxOf(turned);
      }
    }
  }
  PlaceAround(turnedBox);
  RedrawAll();
  if (finalPass) turning = false;
}

bool CObjectAdjustLayer::SendRecord(AdjustRecord& record) {
  if (target == nullptr) return false;
  if (factory != nullptr && !factory->IsLayer(target)) {
    target = nullptr;
    return false;
  }
  InteractMsg msg;
  msg.message = kMsgAdjustRecord;
  msg.wParam = reinterpret_cast<uintptr_t>(&record);
  return target->ProcessEvent(msg) && msg.result >= 0;
}

void CObjectAdjustLayer::Draw(deskpane::CBaseCanvas* canvasTarget, const RECT&, const RECT&) {
  auto* graphicsCanvas = dynamic_cast<deskpane::CGraphicsCanvas*>(canvasTarget);
  if (graphicsCanvas == nullptr) return;
  Gdiplus::Graphics* g = graphicsCanvas->GetGraphics();
  const Gdiplus::SolidBrush yellow{Gdiplus::Color(0xFFFFFF00)};
  const Gdiplus::Pen dark{Gdiplus::Color(0xFF000078), 1};
  Gdiplus::Pen dashed{Gdiplus::Color(0xFFFFFFFF), 1};
  const Gdiplus::REAL pattern[] = {4, 4};
  dashed.SetDashPattern(pattern, 2);
  dashed.SetDashOffset(dashOffset);
  dashOffset -= 1;
  if (dashOffset < 0) dashOffset = 8.0f;

  const int32_t s = frameOutset, w = width, h = height;
  if (!turning) {
    g->DrawRectangle(&dark, 9 - s, 19 - s, w + 2 * s - 19, h + 2 * s - 29);
    g->DrawRectangle(&dashed, 9 - s, 19 - s, w + 2 * s - 19, h + 2 * s - 29);
    if (handlesShown) {
      if (resizeMode != 0 && showHandles) {
        const int32_t squares[8][2] = {{(w - 5) / 2, 14},          {4, (h - 15) / 2 + 10}, {(w - 5) / 2, h - 10},
                                       {w - 10, (h - 15) / 2 + 10}, {4, 14},               {w - 10, h - 10},
                                       {4, h - 10},                 {w - 10, 14}};
        for (const auto& at : squares) {
          g->FillRectangle(&yellow, at[0], at[1], 5, 5);
          g->DrawRectangle(&dark, at[0], at[1], 5, 5);
        }
      }
      if (rotateMode == 2) {
        g->FillEllipse(&yellow, w / 2 - 4, 2, 8, 8);
        g->DrawEllipse(&dark, w / 2 - 4, 2, 8, 8);
      }
    }
  } else if (rotateMode == 1 || rotateMode == 2) {
    for (int i = 0; i < 4; ++i) {
      const POINT& a = turned[i];
      const POINT& b = turned[(i + 1) % 4];
      for (const Gdiplus::Pen* pen : {&dark, static_cast<const Gdiplus::Pen*>(&dashed)})
        g->DrawLine(pen, int32_t(a.x - x), int32_t(a.y - y), int32_t(b.x - x), int32_t(b.y - y));
    }
  }
}

}  // namespace Layers
