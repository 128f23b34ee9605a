#include <gtest/gtest.h>

#include <vector>

#include "CanvasSupport.h"
#include "CaptureAdjustLayer.h"
#include "win/Desktop.h"

namespace deskpane::test {
namespace {

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string RectText(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

// Keeps the regions and the forwarded mouse actions the frame sends.
class RegionTarget : public CInteractLayer {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  intptr_t OnRecord(InteractMsg& msg) {
    records.push_back(*reinterpret_cast<const Layers::AdjustRecord*>(msg.wParam));
    return 0;
  }
  intptr_t OnForward(InteractMsg& msg) {
    forwarded.push_back(uint32_t(msg.wParam));
    return 0;
  }
  std::vector<Layers::AdjustRecord> records;
  std::vector<uint32_t> forwarded;
};
inline const InteractMapEntry kRegionTargetEntries[] = {
    InteractOn<20, &RegionTarget::OnRecord>(Layers::kMsgAdjustRecord),
    InteractOn<20, &RegionTarget::OnForward>(Layers::kMsgForwardedMouse)};
inline const InteractMessageMap RegionTarget::kMessageMap{&CInteractLayer::kMessageMap, kRegionTargetEntries, 2};

struct CaptureAdjustLayerTest : CanvasFixture {
  static constexpr RECT kRegion{40, 30, 100, 70};  // a frame at (30, 20), 80 x 60

  // The frame talks only to a target its page knows.
  CaptureAdjustLayerTest() {
    Page()->RegisterLayerCreator(60002, [](uint32_t, intptr_t) -> CInteractLayer* { return new RegionTarget; });
    regionTarget = dynamic_cast<RegionTarget*>(Page()->CreateLayer(60002, Page()->GetRootLayer(), 0, 0));
  }
  Layers::CCaptureAdjustLayer* Make() {
    auto* frame = dynamic_cast<Layers::CCaptureAdjustLayer*>(
        Page()->CreateLayer(kLayerCaptureAdjust, Page()->GetRootLayer(), 256, 0));
    EXPECT_NE(frame, nullptr);
    frame->PlaceAround(kRegion);
    frame->SetTarget(regionTarget);
    return frame;
  }
  static intptr_t Send(CInteractLayer* layer, uint32_t message, int32_t x, int32_t y, uintptr_t wParam = 0) {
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
  static intptr_t Track(CInteractLayer* layer, int32_t x, int32_t y, uint32_t kind) {
    const intptr_t result = Send(layer, kMsgMouseTrack, x, y, kind);
    if (result < 0 && layer->operate != nullptr) layer->ReleaseOperate(layer->operate, 0);
    return result;
  }
  RECT ScreenOf(const RECT& client) {
    win::POINT a{client.left, client.top}, b{client.right, client.bottom};
    win::ClientToScreen(handle, &a);
    win::ClientToScreen(handle, &b);
    return RECT{a.x, a.y, b.x, b.y};
  }
  RegionTarget* regionTarget = nullptr;
};

TEST_F(CaptureAdjustLayerTest, EachHandleConfinesTheCursorUntilRelease) {
  // Page 160 x 120, region 60 x 40: (ox, oy) is the press's offset from the
  // region's top-left.
  struct Case {
    int32_t handle;
    POINT press;
    RECT clip;  // client coordinates
    POINT anchor;
    const char* cursor;
  } cases[] = {
      {0, {9, 9}, {-1, -1, 160, 120}, {40, 30}, win::IDC_SIZENWSE},
      {1, {69, 9}, {0, -1, 159, 120}, {100, 30}, win::IDC_SIZENESW},
      {2, {9, 49}, {-1, 0, 160, 119}, {40, 70}, win::IDC_SIZENESW},
      {3, {69, 49}, {0, 0, 159, 119}, {100, 70}, win::IDC_SIZENWSE},
      {4, {40, 9}, {0, -1, 160, 120}, {0, 30}, win::IDC_SIZENS},
      {5, {9, 30}, {-1, 0, 160, 120}, {40, 0}, win::IDC_SIZEWE},
      {6, {69, 30}, {0, 0, 159, 120}, {100, 0}, win::IDC_SIZEWE},
      {7, {40, 49}, {0, 0, 160, 119}, {0, 70}, win::IDC_SIZENS},
      {8, {40, 30}, {30, 20, 130, 100}, {40, 30}, win::IDC_SIZEALL},
  };
  Layers::CCaptureAdjustLayer* frame = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    regionTarget->forwarded.clear();
    EXPECT_EQ(Send(frame, kMsgHitTest, int32_t(c.press.x), int32_t(c.press.y)), kHitClient);
    Send(frame, kMsgLButtonDown, int32_t(c.press.x), int32_t(c.press.y));
    EXPECT_EQ(frame->currentHandle, c.handle);
    Send(frame, kMsgSetCursor, int32_t(c.press.x), int32_t(c.press.y));
    EXPECT_EQ(win::GetCursor(), win::LoadCursorA(nullptr, c.cursor));
    RECT clip{0, 0, 0, 0};
    ASSERT_TRUE(win::GetClipCursor(&clip));
    EXPECT_TRUE(SameRect(clip, ScreenOf(c.clip))) << RectText(clip);
    EXPECT_EQ(frame->anchor.x, c.anchor.x);
    EXPECT_EQ(frame->anchor.y, c.anchor.y);
    EXPECT_EQ(Track(frame, int32_t(c.anchor.x), int32_t(c.anchor.y), kMsgLButtonUp), -1);
    EXPECT_FALSE(win::GetClipCursor(&clip)) << "freed on release";
    EXPECT_EQ(regionTarget->forwarded, (std::vector<uint32_t>{0x200, 0x202})) << "a click without a drag";
    EXPECT_TRUE(SameRect(frame->Region(), kRegion));
  }
  EXPECT_TRUE(regionTarget->records.empty());
  EXPECT_EQ(Send(frame, kMsgHitTest, 2, 2), kHitTransparent) << "the margin outside the handles";
  frame->SetEnabled(false);
  EXPECT_EQ(Send(frame, kMsgHitTest, 40, 30), kHitTransparent) << "a disabled frame lets everything through";
  delete frame;
}

TEST_F(CaptureAdjustLayerTest, ResizesNormaliseAndMovesReportTheirSteps) {
  Layers::CCaptureAdjustLayer* frame = Make();
  // The top-left corner dragged past the bottom-right.
  Send(frame, kMsgLButtonDown, 9, 9);
  Track(frame, 130, 100, kMsgMouseMove);
  ASSERT_EQ(regionTarget->records.size(), 1u);
  EXPECT_EQ(regionTarget->records[0].action, 0);
  const RECT normalised{100, 70, 130, 100};
  EXPECT_TRUE(SameRect(regionTarget->records[0].start, normalised)) << RectText(regionTarget->records[0].start);
  EXPECT_TRUE(SameRect(frame->Region(), normalised)) << RectText(frame->Region());
  Track(frame, 130, 100, kMsgLButtonUp);
  EXPECT_EQ(regionTarget->records.size(), 2u) << "the final region once more";

  // A move by the inside reports each step's movement.
  frame->PlaceAround(kRegion);
  regionTarget->records.clear();
  Send(frame, kMsgLButtonDown, 40, 30);
  Track(frame, 50, 35, kMsgMouseMove);
  Track(frame, 47, 45, kMsgMouseMove);
  ASSERT_EQ(regionTarget->records.size(), 2u);
  EXPECT_EQ(regionTarget->records[0].action, 3);
  EXPECT_EQ(regionTarget->records[0].dx, 10);
  EXPECT_EQ(regionTarget->records[0].dy, 5);
  EXPECT_EQ(regionTarget->records[1].dx, -3);
  EXPECT_EQ(regionTarget->records[1].dy, 10);
  EXPECT_TRUE(SameRect(frame->Region(), RECT{47, 45, 107, 85})) << RectText(frame->Region());
  Track(frame, 47, 45, kMsgLButtonUp);
  EXPECT_EQ(regionTarget->records.back().dx, 0);

  frame->SetSize(20, 40);
  EXPECT_EQ(frame->width, 21) << "never an empty inside";
  EXPECT_EQ(frame->height, 40);
  frame->SetSize(40, 20);
  EXPECT_EQ(frame->height, 21);
  delete frame;
}

TEST_F(CaptureAdjustLayerTest, ANewSelectionEndsAtTheFirstMove) {
  Layers::CCaptureAdjustLayer* frame = Make();
  frame->SetNewSelectionMode(true);
  Send(frame, kMsgSetCursor, 40, 30);
  EXPECT_EQ(win::GetCursor(), win::LoadCursorA(nullptr, win::IDC_CROSS));
  Send(frame, kMsgLButtonDown, 69, 49);
  Page()->GetRootLayer()->InvalidateAll();
  RECT shown;
  Page()->FlushRegion(0, 0, kWidth, kHeight, &shown);
  EXPECT_EQ(Page()->GetRootBitmap()->Pixels().at(40, 50), 0xFF3399FFu) << "the wide outline";
  Page()->GetRootBitmap()->Save(u"/tmp/deskpane-capture-adjust.png", gdi::ImageEncoders()[1].clsid);
  regionTarget->forwarded.clear();
  Track(frame, 120, 90, kMsgMouseMove);
  EXPECT_FALSE(frame->newSelection);
  EXPECT_EQ(regionTarget->forwarded, (std::vector<uint32_t>{0x201}));
  EXPECT_EQ(frame->operate, nullptr) << "tracking stopped";
  RECT clip;
  EXPECT_FALSE(win::GetClipCursor(&clip));
  EXPECT_TRUE(regionTarget->records.empty());
  delete frame;
}

}  // namespace
}  // namespace deskpane::test
