#include <gtest/gtest.h>

#include "CanvasSupport.h"
#include "TipLayers.h"

namespace deskpane::test {
namespace {

// Every character 7 pixels wide, every line `lineHeight` high.
class FixedAdvance final : public Layers::ITextMeasurer {
 public:
  explicit FixedAdvance(Gdiplus::REAL lineHeight) : lineHeight(lineHeight) {}
  Gdiplus::RectF Measure(const std::u16string& text, const Gdiplus::Font&, const Gdiplus::RectF& layout) const override {
    return Gdiplus::RectF(layout.X, layout.Y, Gdiplus::REAL(7 * text.size()), lineHeight);
  }
  Gdiplus::REAL lineHeight;
};

// Counts the presses that reach it anywhere in its area.
class PressCounter : public CInteractLayer {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  intptr_t OnHit(int32_t, int32_t) { return kHitClient; }
  void OnPress(uintptr_t, int32_t, int32_t) { ++presses; }
  int presses = 0;
};
inline const InteractMapEntry kPressCounterEntries[] = {InteractOn<102, &PressCounter::OnHit>(kMsgHitTest),
                                                        InteractOn<100, &PressCounter::OnPress>(kMsgLButtonDown)};
inline const InteractMessageMap PressCounter::kMessageMap{&CInteractLayer::kMessageMap, kPressCounterEntries, 2};

struct TipLayersTest : CanvasFixture {
  template <class Tip>
  Tip* Make(uint32_t code, const char16_t* text, Gdiplus::REAL lineHeight) {
    auto* tip = dynamic_cast<Tip*>(code == kLayerTooltips ? Page()->CreateTooltipsLayer() : Page()->CreateCaptureTipsLayer());
    EXPECT_NE(tip, nullptr);
    measurers.push_back(std::make_unique<FixedAdvance>(lineHeight));
    tip->measurer = measurers.back().get();
    tip->SetTipText(text);
    tip->SetTipText(nullptr);  // keeps the text
    return tip;
  }
  std::vector<std::unique_ptr<FixedAdvance>> measurers;
};

TEST_F(TipLayersTest, TipsAreKeptInsideTheClientArea) {
  // The client area is 160 x 120; "abcd" measures 28 x 17, a box of 31 x 20.
  struct Case {
    const char* name;
    bool capture;
    int x, y;
    RECT placed;  // the layer's rectangle: box + 5 each way
  } cases[] = {
      {"tooltip left of the area", false, -5, 30, {10, 30, 46, 55}},
      {"tooltip across the right edge ends at 159", false, 150, 30, {128, 30, 164, 55}},
      {"tooltip across the bottom", false, 20, 110, {20, 99, 56, 124}},
      {"capture tip above the point", true, 30, 100, {30, 80, 66, 105}},
      {"capture tip at y 5 with a 20-pixel box goes to 10", true, 30, 5, {30, 10, 66, 35}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layers::CTipLayerBase* tip = nullptr;
    if (c.capture) {
      auto* capture = Make<Layers::CCaptureTipsLayer>(kLayerCaptureTips, u"abcd", 17);
      RootPixel(0, 0);  // the capture tip measures its box when drawn
      capture->ShowAbove(c.x, c.y);
      tip = capture;
    } else {
      auto* tooltip = Make<Layers::CTooltipsLayer>(kLayerTooltips, u"abcd", 17);
      tooltip->ShowAt(c.x, c.y);
      tip = tooltip;
    }
    EXPECT_EQ(tip->x, c.placed.left);
    EXPECT_EQ(tip->y, c.placed.top);
    EXPECT_EQ(tip->x + tip->width, c.placed.right);
    EXPECT_EQ(tip->y + tip->height, c.placed.bottom);
    delete tip;
  }
}

TEST_F(TipLayersTest, TipsDrawTheirBoxesAndLetTheMouseThrough) {
  CInteractLayer* root = Page()->GetRootLayer();
  Page()->RegisterLayerCreator(60, [](uint32_t, intptr_t) -> CInteractLayer* { return new PressCounter; });
  auto* below = dynamic_cast<PressCounter*>(Page()->CreateLayer(60, root, 0, 0));
  ASSERT_NE(below, nullptr);
  below->SetBounds(0, 0, kWidth, kHeight, true);

  auto* tooltip = Make<Layers::CTooltipsLayer>(kLayerTooltips, u"Pen", 20);
  tooltip->ShowAt(40, 50);  // box 24 x 23 at (40, 50)
  auto* capture = Make<Layers::CCaptureTipsLayer>(kLayerCaptureTips, u"120 x 80", 20);
  RootPixel(0, 0);
  capture->ShowAbove(100, 110);  // box 59 x 23 ending at 110

  EXPECT_EQ(RootPixel(40 + 2, 50 + 20), 0xFFFFF5BCu) << "the tooltip's fill, left of its text";
  const uint32_t veiled = RootPixel(100 + 1, 87 + 21);
  EXPECT_EQ(veiled >> 24, 0xFFu);
  EXPECT_NEAR(int(veiled & 0xFF), 0x80, 2) << "half-dark over the white page";
  Page()->GetRootBitmap()->Save(u"/tmp/deskpane-tip-layers.png", gdi::ImageEncoders()[1].clsid);

  for (POINT at : {POINT{45, 55}, POINT{105, 95}}) {
    win::ButtonForTesting(handle, win::WM_LBUTTONDOWN, int(at.x), int(at.y), win::MK_LBUTTON);
    win::ButtonForTesting(handle, win::WM_LBUTTONUP, int(at.x), int(at.y), 0);
  }
  EXPECT_EQ(below->presses, 2);
}

TEST_F(TipLayersTest, EveryTipLayerHasTheChineseFaceFontconfigWasAskedForOnce) {
  // Each page makes tip layers in the board's Chinese faces; the face is
  // the same each time and fontconfig is not asked again for it.
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<Layers::CTooltipsLayer> tooltip(Make<Layers::CTooltipsLayer>(kLayerTooltips, u"a", 17));
    std::unique_ptr<Layers::CCaptureTipsLayer> capture(
        Make<Layers::CCaptureTipsLayer>(kLayerCaptureTips, u"a", 17));
    ASSERT_NE(tooltip->font, nullptr);
    ASSERT_NE(capture->font, nullptr);
    EXPECT_EQ(tooltip->font->FamilyName(), u"WenQuanYi Zen Hei");
    EXPECT_EQ(capture->font->FamilyName(), u"WenQuanYi Zen Hei");
  }
  EXPECT_EQ(Layers::ChineseFaceLookupsForTesting(), 1);
}

TEST(TipFonts, ChineseFaceNamesResolveToAnInstalledChineseFace) {
  EXPECT_EQ(Layers::ResolveTipFamily(u"宋体"), u"WenQuanYi Zen Hei");
  EXPECT_EQ(Layers::ResolveTipFamily(u"微软雅黑"), u"WenQuanYi Zen Hei");
  EXPECT_EQ(Layers::ResolveTipFamily(u"DejaVu Sans"), u"DejaVu Sans");
  EXPECT_EQ(Layers::ResolveTipFamily(u"No Such Face Anywhere"), u"sans-serif");
  std::unique_ptr<Gdiplus::Font> font(Layers::CreateTipFont(u"新宋体", 10, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->FamilyName(), u"WenQuanYi Zen Hei");
  // The product measurer: one line, wider for more text, as high as the face's line.
  const Gdiplus::RectF one = Layers::DefaultTextMeasurer().Measure(u"a", *font, Gdiplus::RectF(0, 0, 300, 100));
  const Gdiplus::RectF four = Layers::DefaultTextMeasurer().Measure(u"aaaa", *font, Gdiplus::RectF(0, 0, 300, 100));
  EXPECT_GT(one.Width, 0);
  EXPECT_NEAR(four.Width, 4 * one.Width, 1);
  EXPECT_EQ(one.Height, four.Height);
}

}  // namespace
}  // namespace deskpane::test
