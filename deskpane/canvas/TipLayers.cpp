// The tip layers (see TipLayers.h).
#include "TipLayers.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>

#include "GraphicsCanvas.h"
#include "InteractWnd.h"
#include "win/Text.h"
#include "win/Window.h"

namespace Layers {

using deskpane::InteractOn;

namespace {

// The font exists only after the create message has reached OnCreated. Until then MeasureText
// gives an empty box and DrawText draws nothing.
const deskpane::InteractMapEntry kTooltipsEntries[] = {
    InteractOn<102, &CTooltipsLayer::OnHitTest>(deskpane::kMsgHitTest),
    InteractOn<1, &CTooltipsLayer::OnCreated>(deskpane::kMsgCreate),
};
const deskpane::InteractMapEntry kCaptureTipsEntries[] = {
    InteractOn<102, &CCaptureTipsLayer::OnHitTest>(deskpane::kMsgHitTest),
    InteractOn<1, &CCaptureTipsLayer::OnCreated>(deskpane::kMsgCreate),
};

// GDI+ measures through a Graphics, and a Graphics needs a surface. The one-pixel bitmap supplies
// it and does not limit the result; the layout box does that, so text wider than the client area
// wraps.
class GdiplusMeasurer final : public ITextMeasurer {
 public:
  Gdiplus::RectF Measure(const std::u16string& text, const Gdiplus::Font& font,
                         const Gdiplus::RectF& layout) const override {
    Gdiplus::Bitmap scratch(1, 1);
    Gdiplus::Graphics g(&scratch);
    Gdiplus::RectF box;
    g.MeasureString(text.c_str(), -1, &font, layout, nullptr, &box);
    return box;
  }
};

using PatternPtr = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;

// The family fontconfig matches for the pattern, or empty.
std::u16string MatchedFamily(FcPattern* pattern, std::u16string_view mustEqual) {
  if (pattern == nullptr) return {};
  // FcFontMatch expects a pattern that has been through both substitutions, so they come first.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  PatternPtr match(FcFontMatch(nullptr, pattern, &result), FcPatternDestroy);
  if (!match) return {};
  FcChar8* family = nullptr;
  // A font can carry several family names, for example one per language, so each is compared. Case
  // is ignored and the font's own spelling is returned: asking for "arial" can give "Arial".
  for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    const std::u16string name = win::Utf8ToUtf16(reinterpret_cast<const char*>(family));
    if (mustEqual.empty() || FcStrCmpIgnoreCase(family, reinterpret_cast<const FcChar8*>(
                                                            win::Utf16ToUtf8(mustEqual).c_str())) == 0)
      return name;
  }
  return {};
}

// A face that holds the character, by fontconfig's choice; empty when the
// best match lacks it.
std::u16string FamilyCovering(FcChar32 character) {
  PatternPtr pattern(FcPatternCreate(), FcPatternDestroy);
  // The pattern keeps its own hold on the set, so the set can be released before the match.
  FcCharSet* set = FcCharSetCreate();
  FcCharSetAddChar(set, character);
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, set);
  // Many fonts hold the same ideograph; the language steers the choice towards a Simplified
  // Chinese one.
  FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
  FcCharSetDestroy(set);
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result), FcPatternDestroy);
  FcCharSet* has = nullptr;
  FcChar8* family = nullptr;
  // The best match is merely the closest font, so its own character set is checked. Both has and
  // family point into match, and the name is converted before match is released.
  if (!match || FcPatternGetCharSet(match.get(), FC_CHARSET, 0, &has) != FcResultMatch ||
      !FcCharSetHasChar(has, character) || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch)
    return {};
  return win::Utf8ToUtf16(reinterpret_cast<const char*>(family));
}

// Raised inside the initialiser of a function static, so it goes from 0 to 1 and stays there.
int g_chineseLookups = 0;

}  // namespace

// Both maps name CInteractLayer as the parent, since CTipLayerBase declares no map of its own.
DESKPANE_MESSAGE_MAP(CTooltipsLayer, deskpane::CInteractLayer, kTooltipsEntries);
DESKPANE_MESSAGE_MAP(CCaptureTipsLayer, deskpane::CInteractLayer, kCaptureTipsEntries);

const ITextMeasurer& DefaultTextMeasurer() {
  // Built on the first call, so a layer can take its address in a member initialiser whatever the
  // order of static construction.
  static const GdiplusMeasurer measurer;
  return measurer;
}

std::u16string ResolveTipFamily(const char16_t* family) {
  // Null and the empty name are treated alike and end as sans-serif.
  const std::u16string_view name = family != nullptr ? family : u"";
  if (name == u"宋体" || name == u"新宋体" || name == u"微软雅黑") {
    // Every page's clip and picture layers make tips in these faces, and
    // fontconfig's answer for the character is the same for the life of the
    // process: asked once, not for every layer.
    static const std::u16string chinese = [] {
      ++g_chineseLookups;
      // One character stands for the whole script here. A failed lookup is kept too: sans-serif
      // then remains the answer until the process ends.
      std::u16string covering = FamilyCovering(0x5B8B);  // 宋
      return covering.empty() ? std::u16string(u"sans-serif") : covering;
    }();
    return chinese;
  }
  if (name.empty()) return u"sans-serif";
  PatternPtr pattern(FcPatternCreate(), FcPatternDestroy);
  // The temporary UTF-8 string lives until the end of this statement, which is enough because
  // fontconfig copies it.
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(win::Utf16ToUtf8(name).c_str()));
  std::u16string found = MatchedFamily(pattern.get(), name);
  return found.empty() ? u"sans-serif" : found;
}

int ChineseFaceLookupsForTesting() { return g_chineseLookups; }

Gdiplus::Font* CreateTipFont(const char16_t* family, Gdiplus::REAL size, Gdiplus::INT style, Gdiplus::Unit unit) {
  const std::u16string resolved = ResolveTipFamily(family);
  auto font = std::make_unique<Gdiplus::Font>(resolved.c_str(), size, style, unit);
  // The Font constructor reports failure through its status and not by throwing, so each attempt
  // has to be asked.
  if (font->GetLastStatus() != Gdiplus::Ok) font = std::make_unique<Gdiplus::Font>(u"sans-serif", size, style, unit);
  // Ownership passes to the caller; MakeFont puts the pointer straight into its unique_ptr.
  return font->GetLastStatus() == Gdiplus::Ok ? font.release() : nullptr;
}

void CTipLayerBase::SetTipText(const char16_t* value) {
  // Nothing is measured here. The box follows the new text at the next ShowAt for a tooltip, or at
  // the next Draw for a capture tip.
  if (value != nullptr) text = value;
}

void CTipLayerBase::MakeFont(const char16_t* family) {
  font.reset(CreateTipFont(family, 10, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint));
  if (!font) font.reset(CreateTipFont(u"System", 10, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint));
}

RECT CTipLayerBase::ClientArea() const {
  RECT client{0, 0, 0, 0};
  // A layer not yet on a page has no factory. The zero area that results makes Keep answer 0 for a
  // box with any extent.
  if (factory != nullptr && factory->window != nullptr) win::GetClientRect(factory->window->hwnd(), &client);
  return client;
}

Gdiplus::RectF CTipLayerBase::MeasureText() const {
  if (!font) return {};
  const RECT client = ClientArea();
  const Gdiplus::RectF layout(0, 0, Gdiplus::REAL(client.right - client.left), Gdiplus::REAL(client.bottom - client.top));
  return measurer->Measure(text, *font, layout);
}

int32_t CTipLayerBase::Keep(int32_t at, Gdiplus::REAL boxExtent, int32_t clientExtent) {
  // The negative case comes first, so the 10 it gives is still checked against the far side.
  if (at < 0) at = 10;
  const int32_t extent = int32_t(std::ceil(boxExtent));
  // With a client of 800 and a box of 100.2, the extent is 101; a start of 750 would end at 851,
  // so it becomes 800 - 101 - 1 = 698. A box larger than the client starts at 0. The 64-bit sum
  // keeps a start near the top of the int32_t range from wrapping.
  if (int64_t{at} + extent > clientExtent) at = std::max<int32_t>(0, clientExtent - extent - 1);
  return at;
}

void CTipLayerBase::DrawText(Gdiplus::Graphics* g, Gdiplus::ARGB colour) const {
  if (!font || text.empty()) return;
  const Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
  g->DrawString(text.c_str(), -1, font.get(), Gdiplus::PointF(box.X + 3, box.Y + 3), nullptr, &brush);
}

void CTooltipsLayer::ShowAt(int32_t atX, int32_t atY) {
  // The box must be set before Keep and SetBounds use it. Text measured at 60.4 by 14.2 gives a
  // box of 63.4 by 17.2 and bounds of 69 by 23; the extra 5 leaves room for the frame line, which
  // falls just outside the fill.
  const Gdiplus::RectF measured = MeasureText();
  box = Gdiplus::RectF(0, 0, measured.Width + 3, measured.Height + 3);
  const RECT client = ClientArea();
  atX = Keep(atX, box.Width, client.right - client.left);
  atY = Keep(atY, box.Height, client.bottom - client.top);
  SetBounds(atX, atY, int32_t(std::ceil(box.Width)) + 5, int32_t(std::ceil(box.Height)) + 5, true);
}

void CTooltipsLayer::Draw(deskpane::CBaseCanvas* target, const RECT& destination, const RECT& source) {
  (void)destination;
  // Only a repaint that reaches the box's corner draws it.
  if (source.right < -1 || source.left > 1 || source.bottom < -1 || source.top > 1) return;
  // Another kind of canvas has no Graphics to offer, and the tip is then left out.
  auto* graphicsCanvas = dynamic_cast<deskpane::CGraphicsCanvas*>(target);
  if (graphicsCanvas == nullptr) return;
  Gdiplus::Graphics* g = graphicsCanvas->GetGraphics();
  const Gdiplus::SolidBrush fill{Gdiplus::Color(0xFFFFF5BC)};
  const int32_t w = int32_t(std::ceil(box.Width)), h = int32_t(std::ceil(box.Height));
  g->FillRectangle(&fill, int32_t(box.X), int32_t(box.Y), w, h);
  DrawText(g, 0xFF000000);
  // Drawn last, so that neither the fill nor the text covers the line.
  const Gdiplus::Pen frame(Gdiplus::Color(0xFFECC280), 1.0f);
  g->DrawRectangle(&frame, int32_t(box.X), int32_t(box.Y), w, h);
}

void CCaptureTipsLayer::ShowAbove(int32_t atX, int32_t atY) {
  const RECT client = ClientArea();
  atX = Keep(atX, box.Width, client.right - client.left);
  // The height comes off before Keep: with a box 17.2 high, y = 100 gives 82, while y = 10 gives
  // -8, which Keep turns into 10, so near the top edge the tip no longer sits above the point.
  atY -= int32_t(std::ceil(box.Height));
  atY = Keep(atY, box.Height, client.bottom - client.top);
  SetBounds(atX, atY, int32_t(std::ceil(box.Width)) + 5, int32_t(std::ceil(box.Height)) + 5, true);
}

void CCaptureTipsLayer::Draw(deskpane::CBaseCanvas* target, const RECT&, const RECT&) {
  auto* graphicsCanvas = dynamic_cast<deskpane::CGraphicsCanvas*>(target);
  if (graphicsCanvas == nullptr) return;
  // Measured at each draw, so changed text is picked up here and ShowAbove uses the new size from
  // its next call. The layer's bounds are not touched.
  const Gdiplus::RectF measured = MeasureText();
  box = Gdiplus::RectF(0, 0, measured.Width + 3, measured.Height + 3);
  Gdiplus::Graphics* g = graphicsCanvas->GetGraphics();
  // Alpha 0x7F lets about half of the page show through the black.
  const Gdiplus::SolidBrush fill{Gdiplus::Color(0x7F000000)};
  g->FillRectangle(&fill, 0, 0, int32_t(std::ceil(box.Width)), int32_t(std::ceil(box.Height)));
  DrawText(g, 0xFFCCFFFF);
}

}  // namespace Layers
