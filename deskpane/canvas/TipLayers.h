// The two tip layers that float over a page: the pale tooltip box the
// adjust frames show, and the dark capture tip placed above a selection.
// Both let the mouse through to the layer below. Text is measured through
// ITextMeasurer, so placement can be checked with a measurer of known
// advances.
//
// Everything runs on the canvas window's thread.
#pragma once

#include <memory>
#include <string>

#include "Interact.h"
#include "gdi/Gdiplus.h"

namespace Layers {

using deskpane::RECT;

class ITextMeasurer {
 public:
  virtual ~ITextMeasurer() = default;
  // The size of one line of the text in the font, laid out from the
  // layout box's corner.
  virtual Gdiplus::RectF Measure(const std::u16string& text, const Gdiplus::Font& font,
                                 const Gdiplus::RectF& layout) const = 0;
};
// GDI+'s measurement with its default string format.
const ITextMeasurer& DefaultTextMeasurer();

// A font of the family; a family the system lacks gives the generic
// sans-serif family, and so does a font that cannot be made. The Chinese
// face names the board asks for resolve, through fontconfig, to an installed
// face that covers Chinese, when there is one. Null only when not even
// the generic family can be had.
Gdiplus::Font* CreateTipFont(const char16_t* family, Gdiplus::REAL size, Gdiplus::INT style, Gdiplus::Unit unit);
// The family CreateTipFont would use for the name.
std::u16string ResolveTipFamily(const char16_t* family);
// How many times fontconfig was asked for the Chinese face: once a process.
int ChineseFaceLookupsForTesting();

class CTipLayerBase : public deskpane::CInteractLayer {
 public:
  // Null leaves the text as it is.
  void SetTipText(const char16_t* text);

  std::u16string text;
  Gdiplus::RectF box;  // the text box, from the layer's origin
  std::unique_ptr<Gdiplus::Font> font;
  const ITextMeasurer* measurer = &DefaultTextMeasurer();

  intptr_t OnHitTest(int32_t, int32_t) { return deskpane::kHitTransparent; }

 protected:
  // The canvas window's client area; empty without a window.
  RECT ClientArea() const;
  Gdiplus::RectF MeasureText() const;
  void MakeFont(const char16_t* family);
  // x (or y) kept inside the client's extent: negative gives 10, a box
  // crossing the far side is moved back to end one pixel inside it.
  static int32_t Keep(int32_t at, Gdiplus::REAL boxExtent, int32_t clientExtent);
  void DrawText(Gdiplus::Graphics* g, Gdiplus::ARGB colour) const;
};

class CTooltipsLayer : public CTipLayerBase {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  void ShowAt(int32_t x, int32_t y);
  void Draw(deskpane::CBaseCanvas* canvas, const RECT& destination, const RECT& source) override;
  void OnCreated() { MakeFont(u"宋体"); }
};

class CCaptureTipsLayer : public CTipLayerBase {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  CCaptureTipsLayer() { name = u"CaptureTipsLayer"; }
  // Above the point: the box measured at the last draw ends at y.
  void ShowAbove(int32_t x, int32_t y);
  void Draw(deskpane::CBaseCanvas* canvas, const RECT& destination, const RECT& source) override;
  void OnCreated() { MakeFont(u"微软雅黑"); }
};

}  // namespace Layers
