/*
 * Draws with the pen, line, eraser, arrow, rectangle and ellipse operations on a real canvas and
 * checks single pixels whose values follow from the geometry. Strokes run from a press through
 * moves to a release, which keeps the points, or to a right click, which discards them and
 * restores the canvas. Kept operations are then redrawn from their points and must give the same
 * pixels. The pen's quick live redraw is compared, move by move, with a reference pen on a twin
 * board that strokes its whole path. The remaining tests cover bounds, XML records and the
 * factory's table of kinds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <memory>
#include <tuple>

#include "OperationsSupport.h"
#include "DrawingOperations.h"

namespace deskpane::test {
const InteractMapEntry kTestLayerEntries[] = {
    InteractOn<20, &OperationTestLayer::OnTick>(Operations::kMsgGetTickCount),
};
DESKPANE_MESSAGE_MAP(OperationTestLayer, CInteractLayer, kTestLayerEntries);
}  // namespace deskpane::test

namespace {

using namespace Operations;
using deskpane::test::OperationFixture;

constexpr uint32_t kInk = 0xFF0000C0;

// The distance from pixel (x, y)'s centre to the segment a-b.
double DistanceToSegment(int x, int y, double ax, double ay, double bx, double by) {
  const double px = x + 0.5, py = y + 0.5, dx = bx - ax, dy = by - ay;
  // t is the foot of the perpendicular as a share of the segment, held to 0..1 so that pixels past
  // an end are measured to that end. For pixel (10, 50) and the segment (20, 50)-(50, 52) it is
  // -284 / 904, held to 0, and the distance runs to (20, 50). The two ends must differ, since
  // their squared distance is the divisor.
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

struct Operations : OperationFixture {
  // Attaches, then sets the width and colour the paint parameters would.
  template <class Op>
  std::unique_ptr<Op> Attach(int32_t width, uint32_t argb = kInk) {
    auto op = std::make_unique<Op>();
    EXPECT_EQ(op->SetLayer(layer, true), deskpane::kOperateWantsMouse);
    op->lineWidth = width;
    op->color = argb;
    return op;
  }
};

// Points of a received record may lie as far apart as 32 bits allow: the
// box still runs from one to the other.
TEST(ShapeBoxTest, PointsAtTheEndsOfTheRange) {
  const int32_t lo = INT32_MIN, hi = INT32_MAX;
  struct Case {
    POINT from, to;
    bool square;
    RECT box;
  };
  // The extents reach 2^32 - 1, more than an int32_t holds, so the box cannot be worked out with
  // 32-bit differences. A square takes the shorter extent as its side and grows from the first
  // point towards the second: from hi to lo with a height of 10 it covers hi - 10 to hi.
  const Case cases[] = {
      {{lo, lo}, {hi, hi}, false, {lo, lo, hi, hi}},
      {{hi, lo}, {lo, hi}, false, {lo, lo, hi, hi}},
      {{lo, lo}, {hi, hi}, true, {lo, lo, hi, hi}},
      {{hi, hi}, {lo, lo}, true, {lo, lo, hi, hi}},
      {{lo, 0}, {hi, 10}, true, {lo, 0, lo + 10, 10}},
      {{hi, 0}, {lo, 10}, true, {hi - 10, 0, hi, 10}},
  };
  for (const Case& c : cases) {
    const RECT box = ShapeBox(c.from, c.to, c.square);
    EXPECT_EQ(std::make_tuple(box.left, box.top, box.right, box.bottom),
              std::make_tuple(c.box.left, c.box.top, c.box.right, c.box.bottom))
        << c.from.x << "," << c.from.y << " to " << c.to.x << "," << c.to.y << (c.square ? " square" : "");
  }
}

TEST_F(Operations, ShapesFillTheirBoxWithAndWithoutTheConstraint) {
  struct Case {
    const char* name;
    bool ellipse, constrain;
    POINT from, to;
    RECT box;  // expected
  };
  // For "square" the extents are 60 and 30, so the side is 30 and the box runs left from x = 100
  // to 70. For "square_up" they are 30 and 80, and the box runs up from y = 100 to 70.
  const Case cases[] = {
      {"square", false, true, {100, 100}, {40, 130}, {70, 100, 100, 130}},
      {"rectangle", false, false, {100, 100}, {40, 130}, {40, 100, 100, 130}},
      {"square_up", false, true, {100, 100}, {130, 20}, {100, 70, 130, 100}},
      {"circle", true, true, {50, 50}, {90, 10}, {50, 10, 90, 50}},
      {"ellipse", true, false, {150, 20}, {110, 80}, {110, 20, 150, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShapeBox(c.from, c.to, c.constrain).left, c.box.left);
    Fill(0);
    // The constraint is a static member shared by all operations of the class, so it must be set
    // before the stroke and put back after the loop.
    OPRectangle::constrain = OPEllipse::constrain = c.constrain;
    std::unique_ptr<OPLine> op;
    if (c.ellipse)
      op = Attach<OPEllipse>(1);
    else
      op = Attach<OPRectangle>(1);
    // The halfway point gives the live preview another shape first, which the final one has to
    // replace without leftovers.
    Stroke(*op, {c.from, {(c.from.x + c.to.x) / 2, c.from.y}, c.to});
    SavePng(std::string("shape_") + c.name);
    EXPECT_EQ(layer->released.back(), 0);
    // An ellipse touches its box in the middle of each side, so the same probes serve both kinds
    // of shape.
    const int midY = (c.box.top + c.box.bottom) / 2, midX = (c.box.left + c.box.right) / 2;
    // A 1-pixel outline covers the columns and rows of its edges exactly.
    EXPECT_EQ(Pixel(c.box.left, midY), kInk);
    // The outline's right and bottom edges lie on the box's own right and bottom: a box from 70 to
    // 100 inks columns 70 and 100.
    EXPECT_EQ(Pixel(c.box.right, midY), kInk);
    EXPECT_EQ(Pixel(midX, c.box.top), kInk);
    EXPECT_EQ(Pixel(midX, c.box.bottom), kInk);
    EXPECT_EQ(Pixel(c.box.left - 1, midY), 0u);
    EXPECT_EQ(Pixel(c.box.right + 1, midY), 0u);
    // Two pixels in from the edge is clear, so the shape is an outline and not filled.
    EXPECT_EQ(Pixel(c.box.left + 2, midY), 0u);
    EXPECT_EQ(Pixel(midX, c.box.top - 1), 0u);
    // Redrawn from its points, a kept shape gives the same pixels.
    const gdi::Bitmap live = Canvas().GetBitmap()->Pixels();
    Fill(0);
    op->Draw(&Canvas(), 0, 0, kWidth, kHeight, true);
    EXPECT_TRUE(Canvas().GetBitmap()->Pixels().pixels == live.pixels);
  }
  OPRectangle::constrain = OPEllipse::constrain = false;
}

TEST_F(Operations, OnePointDrawsADotOfTheWidth) {
  Fill(0);
  std::unique_ptr<OPLine> ops[] = {Attach<OPLine>(6), Attach<OPPen>(6), Attach<OPLineArrow>(6),
                                   Attach<OPRectangle>(6), Attach<OPEllipse>(6)};
  for (auto& op : ops) {
    SCOPED_TRACE(op->type);
    Fill(0);
    Stroke(*op, {{50, 50}});
    ASSERT_EQ(op->points.size(), 1u);
    // The circle (47, 47)-(53, 53): pixel centres inside it are painted.
    for (int x = 40; x < 60; x++)
      EXPECT_EQ(Pixel(x, 50), x >= 47 && x <= 52 ? kInk : 0u) << x;
    // The centre of pixel (50, 46) is about 3.5 from (50, 50), outside the radius of 3; that of
    // (50, 47) is about 2.5 away and inside.
    EXPECT_EQ(Pixel(50, 46), 0u);
    EXPECT_EQ(Pixel(50, 47), kInk);
  }
}

// A pen that strokes every segment of its path on every redraw, whatever
// the clip: the picture a live move must give.
struct WholePathPen : OPPen {
  bool InkIsSegments() const override { return false; }
  int Draw(deskpane::CGraphicsCanvas* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
           bool final) override {
    // Without a canvas or a first segment there is no path to stroke, so the base class deals with
    // these calls.
    if (canvas == nullptr || points.size() < 2) return OPPen::Draw(canvas, left, top, right, bottom, final);
    Gdiplus::Pen pen{Gdiplus::Color(color), Gdiplus::REAL(lineWidth)};
    // The caps have to match those of OPPen, because the two boards are compared pixel by pixel.
    pen.SetStartCap(Gdiplus::LineCapRound);
    pen.SetEndCap(Gdiplus::LineCapRound);
    const Gdiplus::GraphicsPath path = SegmentPath();
    return canvas->GetGraphics()->DrawPath(&pen, &path) == Gdiplus::Ok ? 1 : 0;
  }
};

// Live moves redraw a small area; what they leave must be what stroking the
// whole path into that area leaves, segment ends, crossings and the
// translucent overlaps of neighbouring segments included.
TEST(PenMoves, LiveMovesLeaveTheWholePathsPixels) {
  struct Case {
    int32_t width;
    uint32_t argb;
  };
  // The top byte is alpha. With the translucent colours a pixel painted once too often, or once
  // too few, changes its value; opaque ink would hide that.
  const Case cases[] = {{1, kInk}, {3, 0x80C03070}, {8, 0xB0208040}, {8, kInk}, {25, 0x60FF0000}};
  // Back and forth across itself, with steps of a few pixels and of many.
  std::vector<POINT> path;
  // x moves on by 37 and wraps within 20..179: 20, 57, 94, 131, 168, then back to 45. The long
  // jumps back make later segments cross earlier ones.
  for (int i = 0; i < 48; i++)
    path.push_back(POINT{20 + (i * 37) % 160, 15 + (i * 23 + (i % 3) * 5) % 130});
  // Steps of 2 across and 3 up or down are shorter than the wider pens, so neighbouring segments
  // overlap heavily.
  for (int i = 0; i < 12; i++) path.push_back(POINT{100 + i * 2, 80 + (i % 2) * 3});
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width));
    deskpane::test::OperationBoard live, whole;
    // Alpha, red and blue vary with the position, so an area restored from the wrong place shows
    // up as a difference.
    for (deskpane::test::OperationBoard* board : {&live, &whole})
      board->Commit([](int x, int y) { return uint32_t((x * 5 + y) & 0xFF) << 24 | uint32_t(x) << 16 | uint32_t(y); });
    OPPen pen;
    WholePathPen reference;
    const std::pair<deskpane::test::OperationBoard*, OPPen*> pairs[] = {{&live, &pen}, {&whole, &reference}};
    for (const auto& [board, op] : pairs) {
      ASSERT_EQ(op->SetLayer(board->layer, true), deskpane::kOperateWantsMouse);
      op->lineWidth = c.width;
      op->color = c.argb;
      op->OnStart(0, path.front().x, path.front().y);
    }
    for (size_t i = 1; i < path.size(); i++) {
      pen.OnPenMove(0, path[i].x, path[i].y);
      reference.OnPenMove(0, path[i].x, path[i].y);
      // Compared after each move and not just at the end, since a later redraw could cover up an
      // earlier mistake.
      ASSERT_TRUE(live.SamePixels(whole)) << "after move " << i;
    }
    // The pens are declared after the boards and so destroyed before them; each is released from
    // its layer while both still exist.
    for (const auto& [board, op] : pairs) board->layer->ReleaseOperate(op, 0);
  }
}

// A live move adds its segment to what the last move left only while
// nothing else changed the canvas; after any other change it restores and
// redraws its whole area as before.
TEST(PenMoves, LiveMovesAfterOtherDrawingRedrawTheWholeArea) {
  using Board = deskpane::test::OperationBoard;
  struct Case {
    const char* name;
    void (*change)(Board& board, POINT at);  // every fifth move
    int32_t widthFrom20 = 0;                 // a pen attached again with another width
  };
  const Case cases[] = {
      {"snapshot taken mid-stroke", [](Board& board, POINT) { board.Canvas().RefreshCache(); }},
      {"painted over through the graphics",
       [](Board& board, POINT at) {
         const Gdiplus::SolidBrush brush(Gdiplus::Color(0xFF30A0F0));
         board.Canvas().GetGraphics()->FillRectangle(&brush, int32_t(at.x - 6), int32_t(at.y - 6), 12, 12);
         board.Canvas().ResetDraw();
       }},
      {"area restored by another preview",
       [](Board& board, POINT at) {
         const RECT area{at.x - 5, at.y - 5, at.x + 5, at.y + 5};
         board.Canvas().RestoreFromCache(&area);
       }},
      {"width changed mid-stroke", nullptr, 9},
  };
  // Painted where the move after next reaches but the next does not: the
  // next move redraws only its own area, the one after must still restore
  // what lies beyond it.
  const auto ahead = [](Board& board, POINT at) {
    // A 6 x 6 square centred on the point, in an opaque colour unlike the pen's.
    const Gdiplus::SolidBrush brush(Gdiplus::Color(0xFF30A0F0));
    board.Canvas().GetGraphics()->FillRectangle(&brush, int32_t(at.x - 3), int32_t(at.y - 3), 6, 6);
    board.Canvas().ResetDraw();
  };
  std::vector<POINT> path;
  // Steps of 29 and 17 that wrap: points 0 to 4 run from x = 30 to 146, and point 5 is back at 35.
  for (int i = 0; i < 40; i++) path.push_back(POINT{30 + (i * 29) % 140, 20 + (i * 17) % 120});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board live, whole;
    for (Board* board : {&live, &whole})
      board->Commit([](int x, int y) { return uint32_t((x + y * 3) & 0xFF) << 24 | uint32_t(y) << 8 | uint32_t(x); });
    OPPen pen;
    WholePathPen reference;
    const std::pair<Board*, OPPen*> pairs[] = {{&live, &pen}, {&whole, &reference}};
    for (const auto& [board, op] : pairs) {
      ASSERT_EQ(op->SetLayer(board->layer, true), deskpane::kOperateWantsMouse);
      op->lineWidth = 5;
      op->color = 0x90A02060;
      op->OnStart(0, path.front().x, path.front().y);
    }
    for (size_t i = 1; i < path.size(); i++) {
      // The change falls on point i - 1, where the previous move ended, and so on fresh ink. Both
      // boards get it, so they must still agree afterwards.
      if (i % 5 == 0 && c.change != nullptr)
        for (Board* board : {&live, &whole}) c.change(*board, path[i - 1]);
      // From here the ink already laid at width 5 has to be replaced by the whole path at 9, which
      // adding one more segment would not do.
      if (i == 20 && c.widthFrom20 != 0) pen.lineWidth = reference.lineWidth = c.widthFrom20;
      // Before move 7, for example, the square goes to point 8: move 7 ends short of it and move 8
      // runs into it. The bound keeps i + 1 inside the path.
      if (i % 5 == 2 && i + 1 < path.size())
        for (Board* board : {&live, &whole}) ahead(*board, path[i + 1]);
      pen.OnPenMove(0, path[i].x, path[i].y);
      reference.OnPenMove(0, path[i].x, path[i].y);
      if (!live.SamePixels(whole)) {
        // Breaks out instead of asserting, so that the pens are still released below and the
        // remaining cases run.
        ADD_FAILURE() << "after move " << i;
        break;
      }
    }
    for (const auto& [board, op] : pairs) board->layer->ReleaseOperate(op, 0);
  }
}

TEST_F(Operations, EraserLeavesTransparencyAlongItsPathOnly) {
  Fill(0xFFFF0000);
  auto op = Attach<OPErase>(10);
  Stroke(*op, {{20, 50}, {50, 52}, {80, 50}});
  SavePng("eraser");
  // The path is widened by width - 1: 4.5 on either side (odd strokes sit
  // half a pixel down and right).
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      // The path has two segments, and the nearer one decides.
      const double d = std::min(DistanceToSegment(x, y, 20, 50, 50, 52), DistanceToSegment(x, y, 50, 52, 80, 50));
      // Up to 3.5 a pixel lies well inside the 4.5 and must be fully transparent; beyond 7 it must
      // be untouched red. The band between belongs to the stroke's edge and is not judged.
      if (d < 3.5) {
        ASSERT_EQ(Pixel(x, y) >> 24, 0u) << x << "," << y;
      } else if (d > 5 + 2) {
        ASSERT_EQ(Pixel(x, y), 0xFFFF0000u) << x << "," << y;
      }
    }
  // Replayed on the committed image it does the same.
  const gdi::Bitmap live = Canvas().GetBitmap()->Pixels();
  // The canvas is painted red again first, so the holes can come only from the replayed points.
  Fill(0xFFFF0000);
  EXPECT_EQ(op->Draw(&Canvas(), 0, 0, kWidth, kHeight, true), 1);
  EXPECT_TRUE(Canvas().GetBitmap()->Pixels().pixels == live.pixels);
}

TEST_F(Operations, RightButtonLeavesNoTraceAndNoOperation) {
  Fill(0xFFFFFFFF);
  const gdi::Bitmap before = Canvas().GetBitmap()->Pixels();
  std::unique_ptr<OPLine> ops[] = {Attach<OPPen>(8), Attach<OPLine>(8)};
  for (auto& op : ops) {
    Send(*op, deskpane::kMsgLButtonDown, 10, 10);
    Send(*op, deskpane::kMsgMouseMove, 60, 40);
    Send(*op, deskpane::kMsgMouseMove, 120, 30);
    // Proves that the moves did paint; without this, the comparison after the right click would
    // also hold for an operation that draws nothing.
    EXPECT_NE(Canvas().GetBitmap()->Pixels().pixels, before.pixels);
    Send(*op, deskpane::kMsgRButtonDown, 150, 100);
    EXPECT_EQ(layer->released.back(), -1);
    EXPECT_TRUE(op->points.empty());
    // The second operation starts on this same canvas, so it too depends on the first leaving it
    // exactly as it was.
    EXPECT_TRUE(Canvas().GetBitmap()->Pixels().pixels == before.pixels);
  }
}

TEST_F(Operations, MovingBackToTheLastPointAddsNothing) {
  std::unique_ptr<OPLine> ops[] = {Attach<OPPen>(3), Attach<OPLine>(3)};
  for (auto& op : ops) {
    Send(*op, deskpane::kMsgLButtonDown, 10, 10);
    EXPECT_EQ(op->timestamp, 4321u);
    Send(*op, deskpane::kMsgMouseMove, 10, 10);  // one point: repaints only
    EXPECT_EQ(op->points.size(), 1u);
    Send(*op, deskpane::kMsgMouseMove, 20, 20);
    Send(*op, deskpane::kMsgMouseMove, 20, 20);
    // The press and one move to a new place; the repeated position is not stored.
    EXPECT_EQ(op->points.size(), 2u);
    // Points are held to the layer's area.
    Send(*op, deskpane::kMsgMouseMove, -40, 5000);
    // -40 is held to the first column, and 5000 to the last row, kHeight - 1, not to kHeight.
    EXPECT_EQ(op->points.back().x, 0);
    EXPECT_EQ(op->points.back().y, kHeight - 1);
  }
}

TEST_F(Operations, ArrowEndsInAFilledHead) {
  Fill(0);
  auto op = Attach<OPLineArrow>(2);
  Stroke(*op, {{10, 50}, {60, 50}});
  SavePng("arrow");
  // Tip at x = 60, base 3 x 2 = 6 back at x = 54, 4 x 2 = 8 across.
  EXPECT_EQ(Pixel(30, 49), kInk);
  // A line of width 2 on y = 50 covers rows 49 and 50, so row 47 is clear.
  EXPECT_EQ(Pixel(30, 47), 0u);
  // 8 across centred on y = 50 gives the rows 46 to 53.
  for (int y = 40; y < 60; y++) EXPECT_EQ(Pixel(54, y), y >= 46 && y <= 53 ? kInk : 0u) << y;
  EXPECT_EQ(Pixel(53, 47), 0u);  // before the base only the line
  // The pixel's centre is 1.5 before the tip, where the head reaches 4 x 1.5 / 6 = 1 to either
  // side of y = 50.
  EXPECT_EQ(Pixel(58, 50), kInk);
  // The tip lies on the left edge of column 60, so the ink ends before that column.
  EXPECT_EQ(Pixel(60, 50), 0u);
  EXPECT_EQ(Pixel(61, 50), 0u);
}

TEST_F(Operations, BoundRectanglesGrowByTheWidth) {
  OPLine line;
  EXPECT_TRUE(deskpane::IsRectEmpty(line.GetBoundRect()));
  // The box grows by the full width on every side, not by half: 10 - 5 = 5 to 10 + 5 = 15.
  line.lineWidth = 5;
  line.points = {{10, 20}};
  RECT r = line.GetBoundRect();
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.top, 15);
  EXPECT_EQ(r.right, 15);
  EXPECT_EQ(r.bottom, 25);
  line.points = {{10, 20}, {100, 100}, {30, 5}};  // two-point bounds: first and last
  r = line.GetBoundRect();
  // 30 + 5 and, for the bottom, 20 + 5: the middle point at (100, 100) does not count for a line.
  EXPECT_EQ(r.right, 35);
  EXPECT_EQ(r.bottom, 25);
  OPPen pen;
  pen.lineWidth = 5;
  pen.points = line.points;
  // A pen runs through all its points, so here the middle one does count: 100 + 5.
  EXPECT_EQ(pen.GetBoundRect().bottom, 105);
}

TEST_F(Operations, RecordsRoundTripAndOversizedOnesAreRefused) {
  std::unique_ptr<OPLine> ops[] = {std::make_unique<OPLine>(), std::make_unique<OPPen>(),
                                   std::make_unique<OPErase>(), std::make_unique<OPLineArrow>(),
                                   std::make_unique<OPRectangle>(), std::make_unique<OPEllipse>()};
  for (auto& op : ops) {
    SCOPED_TRACE(op->type);
    op->lineWidth = 7;
    op->color = 0x80123456;
    // The negative coordinate checks that the sign survives the record.
    op->points = {{1, 2}, {-3, 4}, {500, 600}};
    op->id = u"op-7";
    XmlDocument doc;
    XmlElement record = op->WriteRecord(doc);
    ASSERT_FALSE(record.IsNull());
    char path[] = "/tmp/deskpane_ops_XXXXXX";
    const int fd = mkstemp(path);
    const std::string text = win::Utf16ToUtf8(record.GetXml());
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    // An outside parser judges the text, because XmlDocument might accept a mistake of its own
    // making. xmllint exits with 0 for well-formed input.
    EXPECT_EQ(system((std::string("xmllint --noout ") + path).c_str()), 0) << text;
    unlink(path);

    XmlDocument received;
    // Parsed again from the text, so the loaded values have been through the written form and not
    // just through the first document's elements.
    ASSERT_TRUE(received.LoadXml(record.GetXml()));
    XmlElement data = received.GetDocumentElement().FindChild(u"data");
    // The clone supplies an object of the same class; its points and width are then wiped, so that
    // the values checked below must come from the record.
    std::unique_ptr<OPLine> back(static_cast<OPLine*>(op->Clone()));
    back->points.clear();
    back->lineWidth = 0;
    deskpane::InteractMsg load;
    load.message = kMsgLoadData;
    load.wParam = reinterpret_cast<uintptr_t>(&data);
    ASSERT_TRUE(back->ProcessEvent(load));
    EXPECT_EQ(load.result, 0);
    EXPECT_EQ(back->lineWidth, 7);
    EXPECT_EQ(back->color, 0x80123456u);
    ASSERT_EQ(back->points.size(), 3u);
    EXPECT_EQ(back->points.back().y, 600);
    // Loading also sets lastPoint, here to the x of the record's final point.
    EXPECT_EQ(back->lastPoint.x, 500);
    EXPECT_EQ(back->type, op->type);

    // A width beyond any the board offers is refused before drawing.
    op->lineWidth = 100000;
    XmlDocument big;
    XmlElement huge = op->WriteRecord(big);
    XmlElement hugeData = huge.FindChild(u"data");
    load.wParam = reinterpret_cast<uintptr_t>(&hugeData);
    back->ProcessEvent(load);
    // load still held 0 from the first record, so -1 must have been written by this call.
    EXPECT_EQ(load.result, -1);
    // A refused record must not change the width the operation already has.
    EXPECT_EQ(back->lineWidth, 7);
  }
}

TEST_F(Operations, SetPenAndTheFactoryTable) {
  OPLine line;
  Gdiplus::Pen pen(Gdiplus::Color(0xFF112233), 4.7f);
  line.SetPen(&pen);
  // The pen's width is cut to a whole number, not rounded: 4.7 gives 4.
  EXPECT_EQ(line.lineWidth, 4);
  EXPECT_EQ(line.color, 0xFF112233u);

  RegisterDrawingOperations(factory);
  const uint32_t kinds[] = {kPen,  kLine,      kEraser,   kVectorShape, kFishEye,  kText,
                            kSpray, kRectangle, kEllipse, kArrow,       kBackground};
  for (uint32_t kind : kinds) {
    // The caller owns what the factory returns, hence the unique_ptr.
    std::unique_ptr<deskpane::CInteractOperate> op(factory.CreateOperation(kind, 1, 0));
    ASSERT_NE(op, nullptr) << kind;
    // Two entries swapped in the table would still create operations; comparing the type catches
    // that.
    EXPECT_EQ(op->type, kind);
  }
  std::unique_ptr<deskpane::CInteractOperate> picture(factory.CreateOperation(kBackground, 1, 0));
  // The second argument reaches the background operation as its mode. The cast relies on the loop
  // above having shown that kBackground gives an operation of that type.
  EXPECT_EQ(static_cast<OPBackground*>(picture.get())->mode, 1);
}

}  // namespace
