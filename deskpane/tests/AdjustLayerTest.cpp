#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AdjustLayer.h"
#include "CanvasSupport.h"

namespace deskpane::test {
namespace {

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Show(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

// Keeps what the frame tells its target; for a final turn it may write a
// rectangle back.
class RecordingTargetLayer : public CInteractLayer {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  intptr_t OnRecord(InteractMsg& msg) {
    auto* record = reinterpret_cast<Layers::AdjustRecord*>(msg.wParam);
    records.push_back(*record);
    if (record->action == 2 && writeBack) record->start = *writeBack;
    return 0;
  }
  intptr_t OnMoved(InteractMsg& msg) {
    moves.push_back(POINT{msg.x, msg.y});
    return 0;
  }
  std::vector<Layers::AdjustRecord> records;
  std::vector<POINT> moves;
  const RECT* writeBack = nullptr;
};
inline const InteractMapEntry kRecordingEntries[] = {
    InteractOn<20, &RecordingTargetLayer::OnRecord>(Layers::kMsgAdjustRecord),
    InteractOn<20, &RecordingTargetLayer::OnMoved>(Layers::kMsgAdjustMoved)};
inline const InteractMessageMap RecordingTargetLayer::kMessageMap{&CInteractLayer::kMessageMap, kRecordingEntries, 2};

struct AdjustLayerTest : CanvasFixture {
  // The frame talks only to a target its page knows.
  AdjustLayerTest() {
    Page()->RegisterLayerCreator(60001, [](uint32_t, intptr_t) -> CInteractLayer* { return new RecordingTargetLayer; });
    recorder = dynamic_cast<RecordingTargetLayer*>(Page()->CreateLayer(60001, Page()->GetRootLayer(), 0, 0));
  }
  Layers::CObjectAdjustLayer* Make(const RECT& object) {
    auto* frame = dynamic_cast<Layers::CObjectAdjustLayer*>(
        Page()->CreateLayer(kLayerObjectAdjust, Page()->GetRootLayer(), 256, 0));
    EXPECT_NE(frame, nullptr);
    frame->PlaceAround(object);
    frame->SetTarget(recorder);
    return frame;
  }
  static intptr_t Send(CInteractLayer* layer, uint32_t message, int32_t x = 0, int32_t y = 0, uintptr_t wParam = 0) {
    InteractMsg msg;
    msg.message = message;
    msg.wParam = wParam;
    msg.x = x;
    msg.y = y;
    layer->ProcessEvent(msg);
    return msg.result;
  }
  // A tracking report as the mouse tracker sends it, which lets go of the
  // layer when it answers -1.
  static intptr_t Track(CInteractLayer* layer, uint32_t kind, POINT q) {
    const intptr_t result = Send(layer, kMsgMouseTrack, int32_t(q.x), int32_t(q.y), kind);
    if (result < 0 && layer->operate != nullptr) layer->ReleaseOperate(layer->operate, 0);
    return result;
  }
  RecordingTargetLayer* recorder = nullptr;
};

TEST_F(AdjustLayerTest, ResizeHandlesClampAndReportOnRelease) {
  const RECT object{100, 50, 300, 150};  // 200 x 100: a frame of 220 x 130, ratio 2
  struct Case {
    const char* name;
    int mode;
    int32_t minW, minH, maxW, maxH;
    POINT press;  // in the frame
    POINT to;     // where the tracked anchor goes
    RECT result;
    int32_t direction, dx, dy;
  } cases[] = {
      {"left edge past the right with minimum width 1", 1, 1, 1, -1, -1, {7, 60}, {350, 0}, {299, 50, 300, 150}, 3, 199, 0},
      {"ratio 2: bottom-right 40 right 5 down moves the bottom 20", 3, 1, 1, -1, -1, {212, 122}, {340, 155},
       {100, 50, 340, 170}, 8, 40, 20},
      {"ratio 2: top-left with the vertical movement driving", 3, 1, 1, -1, -1, {7, 17}, {98, 20},
       {40, 20, 300, 150}, 0, -60, -30},
      {"ratio 2: top-right grows upwards", 3, 1, 1, -1, -1, {212, 17}, {340, 50}, {100, 30, 340, 150}, 2, 40, -20},
      {"right edge held by the maximum width", 1, 1, 1, 250, -1, {212, 60}, {500, 0}, {100, 50, 350, 150}, 5, 50, 0},
      {"top edge", 1, 1, 1, -1, -1, {100, 17}, {0, 10}, {100, 10, 300, 150}, 1, 0, -40},
      {"bottom edge held by the minimum height", 1, 1, 30, -1, -1, {100, 122}, {0, 60}, {100, 50, 300, 80}, 7, 0, -70},
      {"a maximum below its minimum is none", 1, 1, 1, 1, -1, {212, 60}, {500, 0}, {100, 50, 500, 150}, 5, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->records.clear();
    Layers::CObjectAdjustLayer* frame = Make(object);
    frame->SetResizeMode(c.mode);
    frame->SetSizeLimits(c.minW, c.minH, c.maxW, c.maxH);
    Send(frame, kMsgLButtonDown, int32_t(c.press.x), int32_t(c.press.y));
    EXPECT_EQ(Track(frame, kMsgMouseMove, c.to), 0);
    EXPECT_TRUE(SameRect(frame->ObjectRect(), c.result)) << Show(frame->ObjectRect());
    EXPECT_TRUE(recorder->records.empty()) << "a resize reaches the target only on release";
    EXPECT_EQ(Track(frame, kMsgLButtonUp, c.to), -1);
    ASSERT_EQ(recorder->records.size(), 1u);
    const Layers::AdjustRecord& r = recorder->records[0];
    EXPECT_EQ(r.action, 0);
    EXPECT_EQ(r.direction, c.direction);
    EXPECT_EQ(r.dx, c.dx);
    EXPECT_EQ(r.dy, c.dy);
    EXPECT_TRUE(SameRect(r.start, object)) << Show(r.start);
    EXPECT_TRUE(SameRect(frame->ObjectRect(), c.result)) << Show(frame->ObjectRect());
    delete frame;
  }
}

TEST_F(AdjustLayerTest, MovesStayWithinTheirLimits) {
  // A 120 x 90 frame around a 100 x 60 object.
  struct Case {
    const char* name;
    bool limited;
    POINT to;
    POINT reported;
  } cases[] = {
      {"left of the limits", true, {-50, 100}, {0, 100}},
      {"right of the limits", true, {900, 100}, {680, 100}},
      {"below the limits", true, {300, 700}, {300, 510}},
      {"never limited", false, {-50, 700}, {-50, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->records.clear();
    recorder->moves.clear();
    Layers::CObjectAdjustLayer* frame = Make(RECT{200, 100, 300, 160});
    if (c.limited) frame->SetMoveLimits(RECT{0, 0, 800, 600});
    Send(frame, kMsgLButtonDown, 50, 40);
    ASSERT_EQ(frame->currentHandle, Layers::CObjectAdjustLayer::kBody);
    Track(frame, kMsgMouseMove, c.to);
    ASSERT_EQ(recorder->moves.size(), 1u);
    EXPECT_EQ(recorder->moves[0].x, c.reported.x);
    EXPECT_EQ(recorder->moves[0].y, c.reported.y);
    EXPECT_EQ(frame->x, int32_t(c.reported.x) - 10);
    EXPECT_EQ(frame->y, int32_t(c.reported.y) - 20);
    ASSERT_EQ(recorder->records.size(), 1u);
    EXPECT_EQ(recorder->records[0].action, 3);
    EXPECT_EQ(recorder->records[0].dx, int32_t(c.reported.x) - 200);
    EXPECT_EQ(recorder->records[0].dy, int32_t(c.reported.y) - 100);
    Track(frame, kMsgLButtonUp, c.to);
    ASSERT_EQ(recorder->records.size(), 2u) << "the final pass moves again";
    EXPECT_EQ(recorder->records[1].dx, 0) << "movement since the last point";
    delete frame;
  }
}

TEST_F(AdjustLayerTest, DoubleClicksAndClicksOnTheBody) {
  Layers::CObjectAdjustLayer* frame = Make(RECT{40, 40, 100, 80});
  frame->SetFinishOnDoubleClick(true);
  Send(frame, kMsgLButtonDblClk, 30, 30);
  ASSERT_EQ(recorder->records.size(), 1u);
  EXPECT_EQ(recorder->records[0].action, 5);
  EXPECT_EQ(frame->operate, nullptr) << "no drag started";
  frame->SetFinishOnDoubleClick(false);
  Send(frame, kMsgLButtonDblClk, 30, 30);
  EXPECT_NE(frame->operate, nullptr) << "a drag started";
  Track(frame, kMsgLButtonUp, POINT{50, 60});
  EXPECT_EQ(recorder->records.size(), 1u);

  // Rotate mode 1: a click without dragging on the body switches between
  // the resize squares and the corner zones.
  frame->SetResizeMode(1);
  frame->SetRotateMode(1);
  const int32_t w = frame->width;
  struct Probe {
    POINT at;
    int32_t squares, zones;  // the handle hit in each state
  } probes[] = {{{7, 17}, 0, 14}, {{4, 4}, -1, 8}, {{w - 6, 4}, -1, 9}, {{w - 8, 17}, 1, 14}, {{30, 30}, 13, 13}};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const bool squares = round % 2 == 0;
    EXPECT_EQ(frame->handlesShown, squares);
    for (const Probe& p : probes) {
      EXPECT_EQ(frame->HitTestHandles(frame->handles, p.at, Layers::CObjectAdjustLayer::kHandleCount),
                squares ? p.squares : p.zones)
          << p.at.x << ", " << p.at.y;
    }
    EXPECT_EQ(Send(frame, kMsgHitTest, 2, 30), kHitTransparent) << "the margin passes the mouse on";
    Send(frame, kMsgLButtonDown, 30, 30);
    EXPECT_EQ(Track(frame, kMsgLButtonUp, POINT{50, 60}), -1);
  }
  frame->SetRotateMode(0);
  Send(frame, kMsgLButtonDown, 30, 30);
  Track(frame, kMsgLButtonUp, POINT{50, 60});
  EXPECT_TRUE(frame->handlesShown) << "without a rotate mode the click changes nothing";
  delete frame;
}

TEST_F(AdjustLayerTest, EachHandleSetsItsCursor) {
  Layers::CObjectAdjustLayer* frame = Make(RECT{100, 50, 300, 150});  // 220 x 130
  frame->SetRotateMode(2);
  struct Case {
    POINT at;
    const char* cursor;
    intptr_t hit;
  } cases[] = {
      {{7, 17}, win::IDC_SIZENWSE, kHitClient},   {{212, 17}, win::IDC_SIZENESW, kHitClient},
      {{7, 122}, win::IDC_SIZENESW, kHitClient},  {{212, 122}, win::IDC_SIZENWSE, kHitClient},
      {{100, 17}, win::IDC_SIZENS, kHitClient},   {{100, 122}, win::IDC_SIZENS, kHitClient},
      {{7, 60}, win::IDC_SIZEWE, kHitClient},     {{212, 60}, win::IDC_SIZEWE, kHitClient},
      {{110, 5}, win::IDC_HAND, kHitClient},      {{100, 60}, win::IDC_SIZEALL, kHitClient},
      {{2, 60}, win::IDC_ARROW, kHitTransparent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at.x << ", " << c.at.y);
    EXPECT_EQ(Send(frame, kMsgHitTest, int32_t(c.at.x), int32_t(c.at.y)), c.hit);
    Send(frame, kMsgMouseMove, int32_t(c.at.x), int32_t(c.at.y));
    Send(frame, kMsgSetCursor, int32_t(c.at.x), int32_t(c.at.y));
    EXPECT_EQ(win::GetCursor(), win::LoadCursorA(nullptr, c.cursor));
  }
  // Mid-side squares instead of full-length edges.
  frame->SetBodyOptions(false, true);
  EXPECT_EQ(frame->HitTestHandles(frame->handles, POINT{100, 17}, 15), 14) << "off the top square: the frame";
  EXPECT_EQ(frame->HitTestHandles(frame->handles, POINT{109, 17}, 15), 4);
  EXPECT_EQ(Send(frame, kMsgHitTest, 100, 60), kHitTransparent) << "an inactive body";
  delete frame;
}

TEST_F(AdjustLayerTest, TheKnobPreviewsThenTurns) {
  Layers::CObjectAdjustLayer* frame = Make(RECT{100, 50, 300, 150});
  frame->SetResizeMode(3);
  frame->SetRotateMode(2);
  Send(frame, kMsgLButtonDown, 110, 5);
  ASSERT_EQ(frame->currentHandle, Layers::CObjectAdjustLayer::kKnob);
  EXPECT_EQ(frame->startPoint.x, 200);
  EXPECT_EQ(frame->startPoint.y, 35);
  // From above the centre (200, 100) to its right: a quarter turn clockwise.
  Track(frame, kMsgMouseMove, POINT{265, 100});
  ASSERT_EQ(recorder->records.size(), 1u);
  const Layers::AdjustRecord preview = recorder->records[0];
  EXPECT_EQ(preview.action, 4);
  EXPECT_EQ(preview.direction, 9);
  EXPECT_NEAR(preview.angle, 90.0, 1e-3);
  const POINT expected[4] = {{250, 0}, {250, 200}, {150, 200}, {150, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(preview.points[i].x, expected[i].x) << i;
    EXPECT_EQ(preview.points[i].y, expected[i].y) << i;
  }
  EXPECT_TRUE(frame->turning);
  EXPECT_TRUE(SameRect(frame->ObjectRect(), RECT{150, 0, 250, 200})) << Show(frame->ObjectRect());
  Page()->GetRootLayer()->InvalidateAll();
  RECT shown;
  Page()->FlushRegion(0, 0, kWidth, kHeight, &shown);
  Page()->GetRootBitmap()->Save(u"/tmp/deskpane-adjust-turning.png", gdi::ImageEncoders()[1].clsid);

  const RECT written{140, 10, 260, 190};
  recorder->writeBack = &written;
  Track(frame, kMsgLButtonUp, POINT{265, 100});
  ASSERT_EQ(recorder->records.size(), 2u);
  EXPECT_EQ(recorder->records[1].action, 2);
  EXPECT_TRUE(SameRect(frame->ObjectRect(), written)) << "the target's box on the final turn";
  EXPECT_FALSE(frame->turning);
  delete frame;
}

TEST_F(AdjustLayerTest, DrawsACrawlingFrameWithHandles) {
  if (CInteractLayer* mask = Page()->GetMaskLayer()) mask->SetVisible(false);
  Layers::CObjectAdjustLayer* frame = Make(RECT{40, 40, 100, 80});  // frame (30, 20) 80 x 70
  frame->SetRotateMode(2);
  frame->SetResizeMode(1);
  const float before = frame->dashOffset;
  const uint32_t yellowSquare = RootPixel(30 + 4 + 2, 20 + 14 + 2);
  EXPECT_EQ(yellowSquare, 0xFFFFFF00u);
  EXPECT_EQ(RootPixel(30 + 40, 20 + 5), 0xFFFFFF00u) << "the knob";
  // The outline at (7, 17) in the frame, outset 2: dark under white dashes
  // (white as the page), so about half of it shows dark.
  int dark = 0;
  for (int x = 40; x < 100; ++x) dark += RootPixel(x, 37) == 0xFF000078u;
  EXPECT_GT(dark, 20);
  EXPECT_LT(dark, 45);
  EXPECT_NE(frame->dashOffset, before) << "the dashes crawl";
  Page()->GetRootBitmap()->Save(u"/tmp/deskpane-adjust-frame.png", gdi::ImageEncoders()[1].clsid);
  delete frame;
}

}  // namespace
}  // namespace deskpane::test
