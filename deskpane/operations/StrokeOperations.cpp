// The stroke and shape operations (see StrokeOperations.h).
#include "StrokeOperations.h"

#include <algorithm>
#include <cstdlib>

#include "GraphicsCanvas.h"
#include "VoravadiFactory.h"

namespace Operations {

RECT Inflate(const RECT& r, int32_t by) { return RECT{r.left - by, r.top - by, r.right + by, r.bottom + by}; }

// An empty rectangle adds nothing. OnCancel relies on this: the box of a stroke without points is
// {0,0,0,0}, and merging it plainly would stretch the area to the origin.
RECT Union(const RECT& a, const RECT& b) {
  if (deskpane::IsRectEmpty(a)) return b;
  if (deskpane::IsRectEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

namespace {

using deskpane::InteractOn;

// Needs at least one point. The edges are the outermost coordinates themselves, so points on one
// horizontal line give a box of zero height until Inflate widens it.
RECT Span(std::initializer_list<POINT> points) {
  RECT box{points.begin()->x, points.begin()->y, points.begin()->x, points.begin()->y};
  for (const POINT& p : points) {
    box.left = std::min(box.left, p.x);
    box.top = std::min(box.top, p.y);
    box.right = std::max(box.right, p.x);
    box.bottom = std::max(box.bottom, p.y);
  }
  return box;
}

bool Same(POINT a, POINT b) { return a.x == b.x && a.y == b.y; }

Gdiplus::Pen RoundPen(uint32_t argb, int32_t width) {
  Gdiplus::Pen pen{Gdiplus::Color(argb), Gdiplus::REAL(width)};
  pen.SetStartCap(Gdiplus::LineCapRound);
  pen.SetEndCap(Gdiplus::LineCapRound);
  return pen;
}

// A press starts the stroke, moves add points and repaint the live image, and the release takes
// the final position and commits. The classes with an empty map below use these handlers through
// their base and differ in how Draw turns the points into a picture.
const deskpane::InteractMapEntry kLineEntries[] = {
    InteractOn<100, &OPLine::OnStart>(deskpane::kMsgLButtonDown),
    InteractOn<100, &OPLine::OnLineMove>(deskpane::kMsgMouseMove),
    InteractOn<100, &OPLine::OnLineFinish>(deskpane::kMsgLButtonUp),
    InteractOn<100, &OPLine::OnCancel>(deskpane::kMsgRButtonDown),
};
// Presses and right presses are not listed, so they fall to the OPLine table named as the base
// below. Losing the capture ends a freehand stroke without waiting for a release.
const deskpane::InteractMapEntry kPenEntries[] = {
    InteractOn<100, &OPPen::OnPenMove>(deskpane::kMsgMouseMove),
    InteractOn<100, &OPPen::OnPenFinish>(deskpane::kMsgLButtonUp),
    InteractOn<1, &OPPen::OnCaptureChanged>(deskpane::kMsgCaptureLost),
};

}  // namespace

DESKPANE_MESSAGE_MAP(OPLine, IOperation, kLineEntries);
DESKPANE_MESSAGE_MAP(OPPen, OPLine, kPenEntries);
DESKPANE_EMPTY_MESSAGE_MAP(OPLineArrow, OPLine);
DESKPANE_EMPTY_MESSAGE_MAP(OPRectangle, OPLine);
DESKPANE_EMPTY_MESSAGE_MAP(OPEllipse, OPLine);

bool OPRectangle::constrain = false;
bool OPEllipse::constrain = false;

Gdiplus::Status DrawDot(Gdiplus::Graphics* graphics, POINT point, int32_t width, uint32_t argb) {
  Gdiplus::SolidBrush brush{Gdiplus::Color(argb)};
  // The offset is an integer half: at x 10 a width of 5 spans 8 to 13, and a width of 4 spans 8 to
  // 12.
  return graphics->FillEllipse(&brush, int32_t(point.x - width / 2), int32_t(point.y - width / 2), width, width);
}

// ---- OPLine ----

uint32_t OPLine::SetLayer(deskpane::CInteractLayer* target, bool active) {
  layer = target;
  if (!active) {
    ReleaseCache();
    return 0;
  }
  if (target != nullptr) {
    if (auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(target->factory)) {
      const deskpane::CPaintParam& params = page->GetPaintParam();
      color = params.color;
      lineWidth = WidthFromParams(params);
    }
    // Points are held to the drawing area the layer has when the stroke
    // begins.
    clampRect = RECT{0, 0, std::max(target->width - 1, 0), std::max(target->height - 1, 0)};
  }
  return deskpane::kOperateWantsMouse;
}

deskpane::CInteractOperate* OPLine::Clone() { return CloneAs<OPLine>(); }

RECT OPLine::GetBoundRect() const {
  if (points.empty()) return RECT{0, 0, 0, 0};
  // The two ends suffice for shapes drawn between them; with allPointBounds set, the loop grows
  // the box by each point in turn. The margin is the full line width, twice what a centred stroke
  // reaches to either side.
  RECT box = Span({points.front(), points.back()});
  if (allPointBounds)
    for (const POINT& p : points) box = Span({p, POINT{box.left, box.top}, POINT{box.right, box.bottom}});
  return Inflate(box, lineWidth);
}

void OPLine::ToRecordData(OperationRecordData& data) const {
  IOperation::ToRecordData(data);
  data.lineWidth = lineWidth;
  data.color = color;
}

void OPLine::FromRecordData(const OperationRecordData& data) {
  IOperation::FromRecordData(data);
  lineWidth = data.lineWidth;
  color = data.color;
  if (!points.empty()) lastPoint = points.back();
}

bool OPLine::AcceptRecordData(const OperationRecordData& data) const {
  return data.lineWidth >= 0 && data.lineWidth <= kMaxLineWidth && data.points.size() <= kMaxRecordPoints;
}

void OPLine::SetPen(const Gdiplus::Pen* pen) {
  if (pen == nullptr) return;
  // Pens here are always solid.
  lineWidth = int32_t(std::clamp<Gdiplus::REAL>(pen->GetWidth(), 0, Gdiplus::REAL(kMaxLineWidth)));
  color = pen->GetColor().GetValue();
}

void OPLine::Publish() { PublishRecord(*this); }

void PublishRecord(IOperation& op) {
  deskpane::CInteractLayer* layer = op.layer;
  if (layer == nullptr) return;
  XmlDocument doc;
  XmlElement record = op.WriteRecord(doc);
  if (record.IsNull()) return;
  deskpane::InteractMsg msg;
  msg.message = kMsgPublish;
  // The document and the record live on this stack frame, so the pointer holds only until this
  // function returns; a receiver that needs the record later has to copy it.
  msg.wParam = reinterpret_cast<uintptr_t>(&record);
  layer->ProcessEvent(msg);
}

void OPLine::OnStart(uintptr_t, int32_t x, int32_t y) {
  const POINT point{x, y};
  SetChangedArea(point, 2);
  points.push_back(point);
  lastPoint = point;
  if (layer != nullptr) {
    deskpane::InteractMsg msg;
    msg.message = kMsgGetTickCount;
    layer->ProcessEvent(msg);
    timestamp = uint32_t(msg.result);
  }
}

// Refuses a repeat of the last point once the stroke has two. A repeat of a lone first point is
// accepted but not appended, so a click that never moves still gets painted. A new point is
// clamped in place, and the callers store the clamped value in lastPoint.
bool OPLine::TakePoint(POINT& point, bool* appended) {
  *appended = false;
  if (Same(point, lastPoint) && points.size() > 1) return false;
  if (!Same(point, lastPoint)) {
    ClampPoint(&point);
    points.push_back(point);
    *appended = true;
  }
  return true;
}

void OPLine::OnLineMove(uintptr_t, int32_t x, int32_t y) {
  POINT point{x, y};
  const POINT previous = lastPoint;
  bool appended;
  if (points.empty() || !TakePoint(point, &appended)) return;
  // The area covers the old line as well as the new one, so that the old one is wiped. From
  // (10,10), moving the end from (50,20) to (30,60) gives 10 to 50 across and 10 to 60 down,
  // before the margin.
  DrawIncrement(Inflate(Span({points.front(), previous, point}), MoveMargin()));
  lastPoint = point;
}

void OPLine::Commit() {
  if (layer != nullptr) layer->ReleaseOperate(this, 0);
  if (ShouldPublish(0)) Publish();
}

void OPLine::OnLineFinish(uintptr_t keys, int32_t x, int32_t y) {
  OnLineMove(keys, x, y);
  // The committed line covers just the span between its ends, so the changed area is built anew
  // from those two points.
  ResetChangedArea();
  if (!points.empty()) {
    AddChangedPoint(points.front(), lineWidth + 2);
    AddChangedPoint(points.back(), lineWidth + 2);
  }
  Commit();
}

void OPLine::OnCancel(uintptr_t, int32_t x, int32_t y) {
  // The box before the cancelling position is added covers the line as last drawn, and the second
  // box covers that position. Both are taken before the points are cleared, since a stroke without
  // points has an empty box.
  const RECT before = GetBoundRect();
  points.push_back(POINT{x, y});
  RECT area = Union(before, GetBoundRect());
  points.clear();
  ReleaseCancelled(area);
}

int OPLine::Draw(deskpane::CGraphicsCanvas* canvas, int32_t, int32_t, int32_t, int32_t, bool) {
  if (canvas == nullptr || points.empty()) return 1;
  Gdiplus::Graphics* graphics = canvas->GetGraphics();
  if (points.size() == 1) {
    DrawDot(graphics, points.front(), lineWidth, color);
    return 1;
  }
  const Gdiplus::Pen pen = RoundPen(color, lineWidth);
  graphics->DrawLine(&pen, int32_t(points.front().x), int32_t(points.front().y), int32_t(points.back().x),
                     int32_t(points.back().y));
  return 1;
}

// ---- OPPen ----

Gdiplus::GraphicsPath OPPen::SegmentPath(const Gdiplus::Rect* clip, int32_t reach, size_t pairs) const {
  Gdiplus::GraphicsPath path;
  if (points.empty()) return path;
  // The pairs argument limits how many segments from the start are looked at, and one skipped by
  // the clip test uses up a pair too. A single point has no segment and gives an empty path.
  for (auto it = points.begin(), next = std::next(it); next != points.end() && pairs > 0; ++it, ++next, --pairs) {
    if (clip != nullptr) {
      const int64_t left = int64_t(std::min(it->x, next->x)) - reach, right = int64_t(std::max(it->x, next->x)) + reach;
      const int64_t top = int64_t(std::min(it->y, next->y)) - reach, bottom = int64_t(std::max(it->y, next->y)) + reach;
      if (right < clip->X || left > int64_t(clip->X) + clip->Width || bottom < clip->Y ||
          top > int64_t(clip->Y) + clip->Height)
        continue;
    }
    // Each segment is its own figure: within one figure AddLine joins a new line to the end of the
    // last, which would draw a false stroke across skipped segments. Stroked as one path,
    // overlapping joints are still painted just once.
    path.StartFigure();
    path.AddLine(int32_t(it->x), int32_t(it->y), int32_t(next->x), int32_t(next->y));
  }
  return path;
}

void OPPen::OnPenMove(uintptr_t, int32_t x, int32_t y) {
  POINT point{x, y};
  const POINT previous = lastPoint;
  bool appended;
  if (points.empty() || !TakePoint(point, &appended)) return;
  // Freehand ink stays where it was drawn, so the changed area grows with each point, while the
  // repaint covers only the stretch from the previous point to the new one.
  AddChangedPoint(point, lineWidth + 2);
  RedrawLive(Inflate(Span({previous, point}), lineWidth + 2));
  lastPoint = point;
}

void OPPen::RedrawLive(const RECT& dirty) {
  if (layer == nullptr) return;
  RECT area = dirty;
  deskpane::CInteractLayer* owner = nullptr;
  auto* canvas = dynamic_cast<deskpane::CGraphicsCanvas*>(layer->FindCanvasOwner(&area, nullptr, &owner, true));
  if (canvas == nullptr || owner != layer) {
    // A drawing made by this route is not recorded, so the next move cannot build on it and
    // redraws its area in full.
    ink_ = LiveInk{};
    DrawIncrement(dirty);
    return;
  }
  canvas->Lock();
  // Restoring the area and stroking every segment that reaches it leaves,
  // where the last move drew, what that move left there with the new
  // segment stroked over it: the composition runs in the same order on the
  // same premultiplied values (converting them to straight form and back
  // loses nothing), and nothing but this stroke drew since. Only the rest
  // of the area is restored and redrawn in full.
  if (InkIsSegments() && points.size() >= 3 && ink_.canvas == canvas && ink_.points + 1 == points.size() &&
      ink_.changes == canvas->Changes() && ink_.width == lineWidth && ink_.color == color)
    DrawNewSegment(canvas, area);
  else
    DrawIncrement(dirty);
  // Noted after drawing, so the change count includes this move's own. The next move takes the
  // short way only if that count still holds, exactly one point was added, and canvas, width and
  // colour are the same. A lone point clears the note, as it leaves no segment to build on.
  ink_ = points.size() >= 2 ? LiveInk{canvas, canvas->Changes(), area, points.size(), lineWidth, color} : LiveInk{};
  canvas->Unlock();
}

void OPPen::DrawNewSegment(deskpane::CGraphicsCanvas* canvas, const RECT& area) {
  auto toGdi = [](const RECT& r) {
    return Gdiplus::Rect(int32_t(r.left), int32_t(r.top), int32_t(r.right - r.left), int32_t(r.bottom - r.top));
  };
  // The area less what the last move drew, as up to four bands.
  const RECT drawn = deskpane::IntersectRect(area, ink_.area);
  RECT bands[4];
  int count = 0;
  if (deskpane::IsRectEmpty(drawn)) {
    bands[count++] = area;
  } else {
    // The upper and lower bands take the full width and the side bands only the height between
    // them, so no pixel lies in two bands. For an area of 0 to 20 both ways with 5 to 20 already
    // drawn, the bands are a top strip 5 high and a left strip 5 wide running from 5 to 20.
    if (area.top < drawn.top) bands[count++] = RECT{area.left, area.top, area.right, drawn.top};
    if (drawn.bottom < area.bottom) bands[count++] = RECT{area.left, drawn.bottom, area.right, area.bottom};
    if (area.left < drawn.left) bands[count++] = RECT{area.left, drawn.top, drawn.left, drawn.bottom};
    if (drawn.right < area.right) bands[count++] = RECT{drawn.right, drawn.top, area.right, drawn.bottom};
  }
  Gdiplus::Graphics* graphics = canvas->GetGraphics();
  const Gdiplus::Pen pen = RoundPen(color, lineWidth);
  for (int i = 0; i < count; i++) {
    canvas->RestoreFromCache(&bands[i]);
    // The segment before the new one lies wholly in the last move's area
    // (its ink reaches less than the margin of width + 2); older ones may
    // come back across a band.
    const Gdiplus::Rect clip = toGdi(bands[i]);
    // Of the n - 1 segments of n points, the newest and the one before it are left out, hence n -
    // 3: with 6 points the first three are tested. RedrawLive comes here with at least 3 points,
    // so the unsigned difference cannot wrap.
    const Gdiplus::GraphicsPath older = SegmentPath(&clip, lineWidth + 4, points.size() - 3);
    if (older.GetPointCount() == 0) continue;
    // Without the clip, older segments would be stroked again over pixels kept from the last move,
    // thickening translucent ink and smoothed edges.
    graphics->SetClip(clip);
    graphics->DrawPath(&pen, &older);
  }
  const POINT& from = *std::prev(points.end(), 2);
  const POINT& to = points.back();
  Gdiplus::GraphicsPath newest;
  newest.StartFigure();
  newest.AddLine(int32_t(from.x), int32_t(from.y), int32_t(to.x), int32_t(to.y));
  graphics->SetClip(toGdi(area));
  graphics->DrawPath(&pen, &newest);
  canvas->ResetDraw();
  canvas->MarkPresent(area);
}

void OPPen::OnPenFinish(uintptr_t keys, int32_t x, int32_t y) {
  OnPenMove(keys, x, y);
  // The changed area gathered by the moves is kept, unlike in OnLineFinish, as the ink lies along
  // the whole path and not just between its ends.
  Commit();
}

void OPPen::OnCaptureChanged() { Commit(); }

int OPPen::Draw(deskpane::CGraphicsCanvas* canvas, int32_t, int32_t, int32_t, int32_t, bool) {
  if (canvas == nullptr || points.empty()) return 1;
  Gdiplus::Graphics* graphics = canvas->GetGraphics();
  if (points.size() == 1) {
    DrawDot(graphics, points.front(), lineWidth, color);
    return 1;
  }
  const Gdiplus::Pen pen = RoundPen(color, lineWidth);
  // A live move redraws a small area around the new segment; the rest of
  // the stroke only costs there. The reach covers half the width, the
  // pixel-centre shift and the edge smoothing with room to spare.
  Gdiplus::Rect clip;
  const bool clipped = graphics->GetClipBounds(&clip) == Gdiplus::Ok;
  const Gdiplus::GraphicsPath path = SegmentPath(clipped ? &clip : nullptr, lineWidth + 4);
  return graphics->DrawPath(&pen, &path) == Gdiplus::Ok ? 1 : 0;
}

// ---- OPErase ----

// The clip of the widened path, cleared to transparency, is the same set of
// pixels as the path stroked with the widening pen copied in transparent:
// that is how it is drawn here.
int OPErase::Draw(deskpane::CGraphicsCanvas* canvas, int32_t, int32_t, int32_t, int32_t, bool) {
  if (canvas == nullptr || points.empty()) return 1;
  Gdiplus::Graphics* graphics = canvas->GetGraphics();
  const Gdiplus::GraphicsContainer saved = graphics->BeginContainer();
  // Blended in the usual way a transparent colour would change nothing; copying replaces the
  // pixels. The container keeps this mode from reaching what is drawn next.
  graphics->SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
  // Width 10 widens by 9: a single point clears a circle 19 across, and a path is stroked 9 wide.
  const int32_t widen = std::max(lineWidth - 1, 0);
  const Gdiplus::Color clear(0x00FFFFFF);
  if (points.size() == 1) {
    // The circle of diameter width, widened by the pen on both sides.
    const Gdiplus::SolidBrush brush(clear);
    const Gdiplus::REAL diameter = Gdiplus::REAL(lineWidth + widen);
    graphics->FillEllipse(&brush, Gdiplus::REAL(points.front().x) - diameter / 2,
                          Gdiplus::REAL(points.front().y) - diameter / 2, diameter, diameter);
  } else {
    const Gdiplus::Pen pen = RoundPen(clear.GetValue(), widen);
    const Gdiplus::GraphicsPath path = SegmentPath();
    graphics->DrawPath(&pen, &path);
  }
  graphics->EndContainer(saved);
  return 1;
}

// ---- OPLineArrow ----

int OPLineArrow::Draw(deskpane::CGraphicsCanvas* canvas, int32_t, int32_t, int32_t, int32_t, bool) {
  if (canvas == nullptr || points.empty()) return 1;
  Gdiplus::Graphics* graphics = canvas->GetGraphics();
  if (points.size() == 1) {
    DrawDot(graphics, points.front(), lineWidth, color);
    return 1;
  }
  Gdiplus::Pen pen{Gdiplus::Color(color), Gdiplus::REAL(lineWidth)};
  pen.SetStartCap(Gdiplus::LineCapRound);
  // The cap's height 3 and width 4 count in pen widths, so a line of width 5 gets a head 15 long
  // and 20 across.
  const Gdiplus::AdjustableArrowCap head(3, 4, true);
  pen.SetCustomEndCap(&head);
  graphics->DrawLine(&pen, int32_t(points.front().x), int32_t(points.front().y), int32_t(points.back().x),
                     int32_t(points.back().y));
  return 1;
}

// ---- Shapes ----

RECT ShapeBox(POINT first, POINT last, bool square) {
  // The distances in 64 bits: a record's points may lie more than 2^31
  // apart. Every corner lies between the two points, so it fits again.
  const int64_t dx = std::abs(int64_t(first.x) - last.x), dy = std::abs(int64_t(first.y) - last.y);
  if (!square) return RECT{std::min(first.x, last.x), std::min(first.y, last.y), std::max(first.x, last.x),
                           std::max(first.y, last.y)};
  // The shorter distance becomes the side, and the first point stays a corner while the square
  // extends toward the last. From (10,10) to (40,30) the side is 20 and the box runs from 10 to 30
  // both ways; with the last point at (-20,30) the left edge is 10 - 20 = -10.
  const int64_t side = dx < dy ? dx : dy;
  const int64_t left = first.x < last.x ? first.x : first.x - side;
  const int64_t top = first.y >= last.y ? first.y - side : first.y;
  return RECT{int32_t(left), int32_t(top), int32_t(left + side), int32_t(top + side)};
}

namespace {

// Forms the box from the first and last points and hands it to paint as a corner and a size. A
// squared box lies within the plain one, so the bounds OPLine takes from the same two points cover
// both.
template <class Paint>
int DrawShape(deskpane::CGraphicsCanvas* canvas, const std::list<POINT>& points, int32_t width, uint32_t argb,
              bool square, Paint&& paint) {
  if (canvas == nullptr || points.empty()) return 1;
  Gdiplus::Graphics* graphics = canvas->GetGraphics();
  if (points.size() == 1) {
    DrawDot(graphics, points.front(), width, argb);
    return 1;
  }
  const RECT box = ShapeBox(points.front(), points.back(), square);
  const Gdiplus::Pen pen = RoundPen(argb, width);
  paint(graphics, &pen, int32_t(box.left), int32_t(box.top), int32_t(box.right - box.left),
        int32_t(box.bottom - box.top));
  return 1;
}

}  // namespace

int OPRectangle::Draw(deskpane::CGraphicsCanvas* canvas, int32_t, int32_t, int32_t, int32_t, bool) {
  return DrawShape(canvas, points, lineWidth, color, constrain,
                   [](Gdiplus::Graphics* g, const Gdiplus::Pen* pen, int32_t x, int32_t y, int32_t w, int32_t h) {
                     g->DrawRectangle(pen, x, y, w, h);
                   });
}

int OPEllipse::Draw(deskpane::CGraphicsCanvas* canvas, int32_t, int32_t, int32_t, int32_t, bool) {
  return DrawShape(canvas, points, lineWidth, color, constrain,
                   [](Gdiplus::Graphics* g, const Gdiplus::Pen* pen, int32_t x, int32_t y, int32_t w, int32_t h) {
                     g->DrawEllipse(pen, x, y, w, h);
                   });
}

// The creators ignore both arguments. Colour and width come afterwards, from SetLayer for a live
// stroke or from FromRecordData for a received one.
void RegisterStrokeOperations(deskpane::CInteractLayerFactory& factory) {
  factory.RegisterOperationCreator(kPen, [](intptr_t, intptr_t) -> deskpane::CInteractOperate* { return new OPPen; });
  factory.RegisterOperationCreator(kLine,
                                   [](intptr_t, intptr_t) -> deskpane::CInteractOperate* { return new OPLine; });
  factory.RegisterOperationCreator(kEraser,
                                   [](intptr_t, intptr_t) -> deskpane::CInteractOperate* { return new OPErase; });
  factory.RegisterOperationCreator(
      kRectangle, [](intptr_t, intptr_t) -> deskpane::CInteractOperate* { return new OPRectangle; });
  factory.RegisterOperationCreator(kEllipse,
                                   [](intptr_t, intptr_t) -> deskpane::CInteractOperate* { return new OPEllipse; });
  factory.RegisterOperationCreator(
      kArrow, [](intptr_t, intptr_t) -> deskpane::CInteractOperate* { return new OPLineArrow; });
}

}  // namespace Operations
