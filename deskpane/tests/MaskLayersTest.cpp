#include <gtest/gtest.h>

#include "CanvasSupport.h"
#include "MaskLayers.h"

namespace deskpane::test {
namespace {

struct MaskLayersTest : CanvasFixture {
  Layers::CMaskLayer* Mask() {
    if (Page()->GetMaskLayer() == nullptr) Page()->CreateMaskLayer();
    auto* mask = dynamic_cast<Layers::CMaskLayer*>(Page()->GetMaskLayer());
    EXPECT_NE(mask, nullptr);
    return mask;
  }
  static intptr_t Send(CInteractLayer* layer, uint32_t message, uintptr_t wParam = 0) {
    InteractMsg msg;
    msg.message = message;
    msg.wParam = wParam;
    layer->ProcessEvent(msg);
    return msg.result;
  }
  static intptr_t Hit(CInteractLayer* layer) { return Send(layer, kMsgHitTest); }
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(MaskLayersTest, FrameRecordsResizeAndMoveTheHole) {
  const RECT start{50, 40, 150, 100};
  struct Case {
    const char* name;
    Layers::AdjustRecord record;
    intptr_t answer;
    RECT hole;
  } cases[] = {
      {"resize from the middle changes nothing", {0, 4, 5, 5, start}, 0, start},
      {"bottom-right corner", {0, 8, 10, 5, start}, 0, {50, 40, 160, 105}},
      {"top-left corner", {0, 0, -10, -5, start}, 0, {40, 35, 150, 100}},
      {"top edge only", {0, 1, 10, -5, start}, 0, {50, 35, 150, 100}},
      {"left edge only", {0, 3, -10, 5, start}, 0, {40, 40, 150, 100}},
      {"a drag that began with no width", {0, 8, 10, 5, RECT{3, 3, 3, 9}}, -1, start},
      {"move", {3, 0, 7, -3, start}, 0, {57, 37, 157, 97}},
      {"an action of no meaning", {9, 0, 7, -3, start}, -1, start},
  };
  Layers::CMaskLayer* mask = Mask();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mask->SetHole(start);
    window->GetOptions().drawRect = RECT{0, 0, 0, 0};
    EXPECT_EQ(Send(mask, Layers::kMsgAdjustRecord, reinterpret_cast<uintptr_t>(&c.record)), c.answer);
    EXPECT_TRUE(SameRect(mask->GetHole(), c.hole));
    EXPECT_TRUE(SameRect(window->GetOptions().drawRect, c.answer == 0 ? c.hole : RECT{0, 0, 0, 0}))
        << "the window keeps the hole after a resize or move";
  }
  mask->SetHoleCoords(10, 10, 5, 20);  // right < left: refused
  mask->SetHoleCoords(10, 20, 30, 10);  // bottom < top: refused
  EXPECT_TRUE(SameRect(mask->GetHole(), start));
}

TEST_F(MaskLayersTest, FinishingLetsTheMouseThroughWhileTheDarkeningStays) {
  Layers::CMaskLayer* mask = Mask();
  // The board's mask state: bit 1 shows the layer, bit 0 lets it take the mouse.
  EXPECT_TRUE(mask->IsVisible()) << "a new board's state 2";
  EXPECT_EQ(Hit(mask), kHitTransparent);
  EXPECT_TRUE(SameRect(mask->GetHole(), RECT{10, 10, kWidth - 10, kHeight - 10})) << "the board's rectangle";
  Page()->SetMaskOptions(1, nullptr, false, false);
  EXPECT_FALSE(mask->IsVisible());
  Page()->SetMaskOptions(3, nullptr, false, false);
  mask->SetHole(RECT{20, 20, 60, 60});
  EXPECT_EQ(Hit(mask), kHitClient);
  const uint32_t inside = RootPixel(40, 40), outside = RootPixel(100, 100);
  EXPECT_EQ(inside, 0xFFFFFFFFu);
  EXPECT_NEAR(int(outside & 0xFF), 0xFF * (255 - 0x96) / 255, 2) << "black at alpha 150 over white";

  const Layers::AdjustRecord finish{5, 0, 0, 0, RECT{0, 0, 1, 1}};
  EXPECT_EQ(Send(mask, Layers::kMsgAdjustRecord, reinterpret_cast<uintptr_t>(&finish)), -1);
  EXPECT_EQ(target.Count(Layers::kNotifyMaskFinished), 1u);
  EXPECT_EQ(mask->active, 0);
  EXPECT_EQ(window->GetOptions().maskFlags, 2u);
  EXPECT_EQ(Hit(mask), kHitTransparent);
  EXPECT_EQ(RootPixel(100, 100), outside);
  Page()->GetRootBitmap()->Save(u"/tmp/deskpane-mask-layer.png", gdi::ImageEncoders()[1].clsid);
  Send(mask, Layers::kMsgAdjustFinish);
  EXPECT_EQ(target.Count(Layers::kNotifyMaskFinished), 2u);
}

TEST_F(MaskLayersTest, ItsFrameMovesAndResizesTheHoleAndFinishesOnDoubleClick) {
  Layers::CMaskLayer* mask = Mask();
  mask->CreateFrame();
  auto* frame = dynamic_cast<Layers::CObjectAdjustLayer*>(mask->frame);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->target, mask);
  mask->SetHole(RECT{40, 40, 100, 80});
  EXPECT_TRUE(SameRect(frame->ObjectRect(), RECT{40, 40, 100, 80}));
  auto track = [&](uint32_t kind, int32_t x, int32_t y) {
    InteractMsg msg;
    msg.message = kMsgMouseTrack;
    msg.wParam = kind;
    msg.x = x;
    msg.y = y;
    frame->ProcessEvent(msg);
    if (msg.result < 0 && frame->operate != nullptr) frame->ReleaseOperate(frame->operate, 0);
  };
  auto press = [&](uint32_t message, int32_t x, int32_t y) {
    InteractMsg msg;
    msg.message = message;
    msg.x = x;
    msg.y = y;
    frame->ProcessEvent(msg);
  };
  press(kMsgLButtonDown, 30, 30);  // the body
  track(kMsgMouseMove, 50, 45);
  track(kMsgLButtonUp, 50, 45);
  EXPECT_TRUE(SameRect(mask->GetHole(), RECT{50, 45, 110, 85})) << "moved by (10, 5)";
  const int32_t w = frame->width, h = frame->height;
  press(kMsgLButtonDown, w - 8, h - 8);  // the bottom-right corner
  track(kMsgMouseMove, 120, 95);
  track(kMsgLButtonUp, 120, 95);
  EXPECT_TRUE(SameRect(mask->GetHole(), RECT{50, 45, 120, 95}));
  EXPECT_TRUE(SameRect(window->GetOptions().drawRect, RECT{50, 45, 120, 95}));
  press(kMsgLButtonDblClk, 30, 30);
  EXPECT_EQ(target.Count(Layers::kNotifyMaskFinished), 1u);
  EXPECT_FALSE(frame->IsVisible());
}

TEST_F(MaskLayersTest, TheVeilShowsOnlyInModeTwoWithTheBoardDisabled) {
  auto* grayed = dynamic_cast<Layers::CGrayedLayer*>(Page()->GetGrayedLayer());
  ASSERT_NE(grayed, nullptr);
  EXPECT_EQ(Hit(grayed), kHitTransparent);
  if (CInteractLayer* mask = Page()->GetMaskLayer()) mask->SetVisible(false);
  struct Case {
    uint16_t mode;
    bool enabled;
    bool veiled;
  } cases[] = {{2, false, true}, {2, true, false}, {1, false, false}, {3, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.enabled ? " enabled" : " disabled"));
    window->GetOptions().boardMode = c.mode;
    window->EnableBoard(c.enabled);
    grayed->SetVisible(true);  // drawn or not by the window's state alone
    const uint32_t pixel = RootPixel(80, 60);
    if (c.veiled) {
      EXPECT_NEAR(int(pixel & 0xFF), 0xFF - (0xFF - 0x80) * 0x80 / 255, 2);
      Page()->GetRootBitmap()->Save(u"/tmp/deskpane-grayed-layer.png", gdi::ImageEncoders()[1].clsid);
    } else {
      EXPECT_EQ(pixel, 0xFFFFFFFFu);
    }
  }
  window->EnableBoard(true);
}

}  // namespace
}  // namespace deskpane::test
