// The stroke tools' operations (pen, straight line, arrow, eraser) and the
// outlined shapes built on the line (rectangle, ellipse).
//
// While attached an operation holds the mouse, collects points and draws
// itself into the layer's live image; button-up commits it through the
// layer, the right button cancels it. A kept operation is drawn again with
// Draw whenever its layer rebuilds. Width and colour come from the page's
// paint parameters each time the operation is attached.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Operation.h"
#include "PaintParam.h"
#include "gdi/Gdiplus.h"

namespace Operations {

// Messages a stroke sends its layer.
inline constexpr uint32_t kMsgGetTickCount = 1838;  // answer: the layer's tick count
inline constexpr uint32_t kMsgPublish = 1832;       // wParam: the record's XmlElement*

// Bounds on a received record, checked before anything is drawn.
inline constexpr int32_t kMaxLineWidth = 512;
inline constexpr size_t kMaxRecordPoints = 1u << 20;

// Draws the dot of a one-point stroke: a filled circle of diameter `width`
// whose top-left corner is (x - width / 2, y - width / 2) in integers.
Gdiplus::Status DrawDot(Gdiplus::Graphics* graphics, POINT point, int32_t width, uint32_t argb);

// Writes the operation's record and hands it to its layer (message 1832).
void PublishRecord(IOperation& op);

class OPLine : public IOperation {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  OPLine() { type = kLine; }

  // Attaching takes colour and width; detaching releases the cache.
  uint32_t SetLayer(deskpane::CInteractLayer* target, bool active) override;
  uint32_t DoOperate(deskpane::CInteractLayer* target, bool active) { return SetLayer(target, active); }
  deskpane::CInteractOperate* Clone() override;
  int Draw(deskpane::CGraphicsCanvas* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
           bool final) override;
  virtual void ReleaseCache() {}
  // Empty without points; otherwise the points' box (the first and last
  // point for two-point kinds) inflated by the width.
  virtual RECT GetBoundRect() const;
  void GetBounds(RECT& out) const override { out = GetBoundRect(); }
  void ToRecordData(OperationRecordData& data) const override;
  void FromRecordData(const OperationRecordData& data) override;
  bool AcceptRecordData(const OperationRecordData& data) const override;
  // Width from the pen's (integer part), colour from a solid pen.
  void SetPen(const Gdiplus::Pen* pen);
  // Writes the record and hands it to the layer (message 1832).
  void Publish();

  int32_t lineWidth = 1;
  uint32_t color = 0xFF006400;
  POINT lastPoint{0, 0};

  // The map's handlers.
  void OnStart(uintptr_t keys, int32_t x, int32_t y);
  void OnLineMove(uintptr_t keys, int32_t x, int32_t y);
  void OnLineFinish(uintptr_t keys, int32_t x, int32_t y);
  void OnCancel(uintptr_t keys, int32_t x, int32_t y);

 protected:
  // The margin around a line move's dirty rectangle.
  virtual int32_t MoveMargin() const { return lineWidth + 2; }
  // Which paint parameter gives the width.
  virtual int32_t WidthFromParams(const deskpane::CPaintParam& params) const { return params.shapeWidth; }
  // Takes the point as the pointer's next position: false when it adds
  // nothing (back on the last point once a stroke has begun).
  bool TakePoint(POINT& point, bool* appended);
  void Commit();
  template <class T>
  T* CloneAs() const {
    auto* copy = new T;
    copy->lineWidth = lineWidth;
    copy->color = color;
    copy->lastPoint = lastPoint;
    CopyTo(copy);
    return copy;
  }
  bool allPointBounds = false;
};

class OPPen : public OPLine {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  OPPen() {
    type = kPen;
    allPointBounds = true;
  }
  deskpane::CInteractOperate* Clone() override { return CloneAs<OPPen>(); }
  int Draw(deskpane::CGraphicsCanvas* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
           bool final) override;

  void OnPenMove(uintptr_t keys, int32_t x, int32_t y);
  void OnPenFinish(uintptr_t keys, int32_t x, int32_t y);
  void OnCaptureChanged();

 protected:
  int32_t WidthFromParams(const deskpane::CPaintParam& params) const override { return params.penWidth; }
  // True while Draw strokes the segments and nothing else: a live move may
  // then add the new segment to what the last one left.
  virtual bool InkIsSegments() const { return true; }
  // The figure per consecutive pair the pen and eraser draw (of the first
  // `pairs` pairs); with a clip box, only the pairs whose ink (reach to
  // either side) can fall inside it. A figure is stroked on its own, so one
  // that cannot touch the clip changes no pixel: leaving it out draws the
  // same picture.
  Gdiplus::GraphicsPath SegmentPath(const Gdiplus::Rect* clip = nullptr, int32_t reach = 0,
                                    size_t pairs = SIZE_MAX) const;

 private:
  // A live move's redraw of the area around the new segment.
  void RedrawLive(const RECT& dirty);
  void DrawNewSegment(deskpane::CGraphicsCanvas* canvas, const RECT& area);

  // Where the last live move left the stroke: at that change count of the
  // canvas, its area held the stroke of the first `points` points as a
  // redraw of the area gives it.
  struct LiveInk {
    const deskpane::CGraphicsCanvas* canvas = nullptr;
    uint64_t changes = 0;
    RECT area{0, 0, 0, 0};
    size_t points = 0;
    int32_t width = 0;
    uint32_t color = 0;
  } ink_;
};

// Clears to transparency what it passes over; its colour plays no part.
class OPErase : public OPPen {
 public:
  OPErase() {
    type = kEraser;
    color = 0x00FFFFFF;
  }
  deskpane::CInteractOperate* Clone() override { return CloneAs<OPErase>(); }
  int Draw(deskpane::CGraphicsCanvas* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
           bool final) override;

 protected:
  int32_t WidthFromParams(const deskpane::CPaintParam& params) const override { return params.eraserWidth; }
  bool InkIsSegments() const override { return false; }
};

class OPLineArrow : public OPLine {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  OPLineArrow() { type = kArrow; }
  deskpane::CInteractOperate* Clone() override { return CloneAs<OPLineArrow>(); }
  int Draw(deskpane::CGraphicsCanvas* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
           bool final) override;

 protected:
  int32_t MoveMargin() const override { return 4 * lineWidth; }
};

// The box a rectangle or ellipse is drawn in: spanned by the first and the
// last point, or with `square` the square anchored at the first point.
RECT ShapeBox(POINT first, POINT last, bool square);

class OPRectangle : public OPLine {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  OPRectangle() { type = kRectangle; }
  deskpane::CInteractOperate* Clone() override { return CloneAs<OPRectangle>(); }
  int Draw(deskpane::CGraphicsCanvas* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
           bool final) override;

  // Set by the paint layer while Shift is down with the rectangle tool.
  static bool constrain;
};

class OPEllipse : public OPLine {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  OPEllipse() { type = kEllipse; }
  deskpane::CInteractOperate* Clone() override { return CloneAs<OPEllipse>(); }
  int Draw(deskpane::CGraphicsCanvas* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
           bool final) override;

  // Set by the paint layer while Shift is down with the ellipse tool.
  static bool constrain;
};

// Registers the creators of the kinds above with a factory under their
// kind codes.
void RegisterStrokeOperations(deskpane::CInteractLayerFactory& factory);

// The rectangle grown by `by` on every side.
RECT Inflate(const RECT& r, int32_t by);
// The smallest rectangle holding both; an empty one adds nothing.
RECT Union(const RECT& a, const RECT& b);

}  // namespace Operations
