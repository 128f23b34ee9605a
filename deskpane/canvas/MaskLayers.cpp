// The mask and grayed layers (see MaskLayers.h).
#include "MaskLayers.h"

#include "GraphicsCanvas.h"
#include "VoravadiFactory.h"
#include "VoravadiWnd.h"

namespace Layers {

using deskpane::InteractOn;

namespace {

// Darkens a page except for one rectangular hole and lets a separate adjust frame move and resize
// that hole. CreateFrame puts the frame around the hole and names the mask as its target; the
// frame's records then come back through OnAdjust, which changes the hole, repaints it and passes
// the new rectangle to the page. Finish ends the adjustment, whether a record, a message or a
// direct call leads to it, and tells both page and window. The second layer paints its veil
// without any state of its own.
const deskpane::InteractMapEntry kMaskEntries[] = {
    InteractOn<102, &CMaskLayer::OnHitTest>(deskpane::kMsgHitTest),
    InteractOn<100, &CMaskLayer::OnDoubleClick>(deskpane::kMsgLButtonDblClk),
    InteractOn<20, &CMaskLayer::OnAdjust>(kMsgAdjustRecord),
    InteractOn<20, &CMaskLayer::OnFinish>(kMsgAdjustFinish),
};
const deskpane::InteractMapEntry kGrayedEntries[] = {
    InteractOn<102, &CGrayedLayer::OnHitTest>(deskpane::kMsgHitTest),
};

// Yields null for a layer outside a page or a window of another type, so both callers test the
// result.
deskpane::CVoravadiWnd* WindowOf(const deskpane::CInteractLayer& layer) {
  return layer.factory != nullptr ? dynamic_cast<deskpane::CVoravadiWnd*>(layer.factory->window) : nullptr;
}

}  // namespace

DESKPANE_MESSAGE_MAP(CMaskLayer, deskpane::CInteractLayer, kMaskEntries);
DESKPANE_MESSAGE_MAP(CGrayedLayer, deskpane::CInteractLayer, kGrayedEntries);

// The margin is wider at the top: the default hole {0, 0, 200, 150} gives a frame of {-10, -20,
// 210, 160}.
RECT CMaskLayer::FrameAround(const RECT& h) { return RECT{h.left - 10, h.top - 20, h.right + 10, h.bottom + 10}; }

CMaskLayer::~CMaskLayer() {
  // The frame is a sibling, not a child, so it goes explicitly.
  if (CInteractLayer* live = LiveFrame()) delete live;
}

// The frame can be deleted without the mask being told, so the pointer counts only while the
// factory still lists it, and it must not be dereferenced before that check.
deskpane::CInteractLayer* CMaskLayer::LiveFrame() const {
  return frame != nullptr && factory != nullptr && factory->IsLayer(frame) ? frame : nullptr;
}

// An empty hole passes, while an inverted one leaves the old hole in place. Only the field changes
// here; SetHole moves the frame as well.
void CMaskLayer::SetHoleCoords(long left, long top, long right, long bottom) {
  if (right < left || bottom < top) return;
  hole = RECT{left, top, right, bottom};
}

void CMaskLayer::SetHole(const RECT& rect) {
  hole = rect;
  if (CInteractLayer* live = LiveFrame()) live->SetBoundsRect(FrameAround(hole), true);
}

void CMaskLayer::CreateFrame() {
  if (LiveFrame() != nullptr || factory == nullptr) return;
  frame = factory->CreateLayer(deskpane::kLayerObjectAdjust, parent, 256, 0);
  if (frame == nullptr) return;
  if (auto* adjust = dynamic_cast<CObjectAdjustLayer*>(frame)) {
    adjust->SetTarget(this);
    adjust->SetBodyOptions(true, false);
    adjust->SetResizeMode(1);
    adjust->SetRotateMode(0);
    adjust->SetFinishOnDoubleClick(true);
    adjust->SetSizeLimits(1, 1, -1, -1);
  }
  frame->SetBoundsRect(FrameAround(hole), true);
}

void CMaskLayer::ShowFrameTip(bool show, const char16_t* text) {
  if (auto* adjust = dynamic_cast<CObjectAdjustLayer*>(LiveFrame())) adjust->ShowTip(show, text);
}

void CMaskLayer::SetActive(int value) {
  if (CInteractLayer* live = LiveFrame()) live->SetVisible(value == 1);
  active = value;
}

void CMaskLayer::InvalidateHole(long margin) {
  Invalidate(RECT{hole.left - margin, hole.top - margin, hole.right + margin, hole.bottom + margin});
}

void CMaskLayer::OnDoubleClick(uintptr_t, int32_t, int32_t) { InvalidateHole(20); }

intptr_t CMaskLayer::OnAdjust(InteractMsg& msg) {
  const auto* record = reinterpret_cast<const AdjustRecord*>(msg.wParam);
  if (record == nullptr) return -1;
  switch (record->action) {
    case 0: {
      if (record->start.right == record->start.left || record->start.bottom == record->start.top) return -1;
      // Invalidated before and after the change, because both the area the hole leaves and the
      // area it takes need painting.
      InvalidateHole();
      // The direction numbers a 3 by 3 grid row by row: 2 is column 2, row 0 and moves the right
      // and top edges, 3 is column 0, row 1 and moves the left edge alone, and 4, the centre,
      // moves none.
      const int column = record->direction % 3, row = record->direction / 3;
      if (record->direction >= 0 && record->direction <= 8) {
        if (column == 0) hole.left += record->dx;
        if (column == 2) hole.right += record->dx;
        if (row == 0) hole.top += record->dy;
        if (row == 2) hole.bottom += record->dy;
      }
      InvalidateHole();
      break;
    }
    case 3:
      InvalidateHole();
      hole = RECT{hole.left + record->dx, hole.top + record->dy, hole.right + record->dx, hole.bottom + record->dy};
      InvalidateHole();
      break;
    case 5:
      Finish();
      return -1;
    default:
      return -1;
  }
  if (auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(factory)) page->SetMaskState(-1, &hole);
  return 0;
}

intptr_t CMaskLayer::OnFinish(InteractMsg&) {
  Finish();
  return 0;
}

void CMaskLayer::Finish() {
  // The frame is hidden, not deleted, so SetActive(1) can show the same one again.
  if (CInteractLayer* live = LiveFrame()) live->SetVisible(false);
  active = 0;
  if (auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(factory)) page->SetMaskState(2, nullptr);
  if (deskpane::CVoravadiWnd* window = WindowOf(*this)) window->Notify(kNotifyMaskFinished, 0);
}

void CMaskLayer::Draw(deskpane::CBaseCanvas* target, const RECT&, const RECT&) {
  auto* graphicsCanvas = dynamic_cast<deskpane::CGraphicsCanvas*>(target);
  if (graphicsCanvas == nullptr) return;
  Gdiplus::Graphics* g = graphicsCanvas->GetGraphics();
  const Gdiplus::GraphicsContainer state = g->BeginContainer();
  g->SetClip(Gdiplus::Rect(0, 0, width, height), Gdiplus::CombineModeIntersect);
  // With the hole cut out of the clip, the fill leaves its pixels as they were; EndContainer then
  // gives the caller its own clip back.
  g->ExcludeClip(Gdiplus::Rect(int32_t(hole.left), int32_t(hole.top), int32_t(hole.right - hole.left),
                               int32_t(hole.bottom - hole.top)));
  const Gdiplus::SolidBrush fill{Gdiplus::Color(maskColour)};
  g->FillRectangle(&fill, 0, 0, width, height);
  g->EndContainer(state);
}

void CGrayedLayer::Draw(deskpane::CBaseCanvas* target, const RECT&, const RECT&) {
  deskpane::CVoravadiWnd* window = WindowOf(*this);
  if (window == nullptr || window->GetOptions().boardMode != 2 || window->IsBoardEnabled()) return;
  auto* graphicsCanvas = dynamic_cast<deskpane::CGraphicsCanvas*>(target);
  if (graphicsCanvas == nullptr) return;
  // Alpha 0x80 lets about half of the page show through.
  const Gdiplus::SolidBrush fill{Gdiplus::Color(0x80808080)};
  graphicsCanvas->GetGraphics()->FillRectangle(&fill, 0, 0, width, height);
}

}  // namespace Layers
