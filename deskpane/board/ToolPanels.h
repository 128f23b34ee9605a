// The drawing board's pen, spray and transform panels: colour, transparency
// and size settings sent to the drawing engine, a picked colour reported to
// the board (event 7332).
#pragma once

#include <string>
#include <vector>

#include "BoardSupport.h"

namespace deskpane {

// What events 273 and 2040 point to.
struct ControlEventRecord {
  uint32_t notification;
  uint32_t reserved;
  const char16_t* controlId;
};
struct SliderEventRecord {
  IUIComponent* slider;
  uint32_t reserved;
  int32_t value;
};

// The pen's and the spray's panel.
class CColourPannel : public CBasePannel {
 public:
  // Takes the colour, sends it (1282), and moves the transparency slider to
  // the colour's alpha.
  void SetDrawColor(uint32_t colour);
  uint32_t GetColour() const { return colour_; }

 protected:
  CColourPannel(const char16_t* skin, const char16_t* rootId, bool pen)
      : CBasePannel(skin, rootId), pen_(pen) {}
  bool HandleEvent(IUIComponent* component, uint32_t event, win::HWND window, intptr_t wParam, intptr_t lParam,
                   intptr_t* result) override;

 private:
  void SetUp();
  intptr_t PickColour(int32_t x, int32_t y);
  // Paints the swatch on the device context: a grey checkerboard under the
  // colour, so that its transparency shows.
  void PaintSwatch(void* dc);
  void SliderChanged(IUIComponent* slider, int32_t value);
  void SendSize(int32_t value);
  void ReportColour();
  bool pen_;
  lattice::CComPtr<IUIComponent> palette_, swatch_, transparency_, size_;
  uint32_t colour_ = 0xFF000000;
};

class CPenPannel : public CColourPannel {
 public:
  CPenPannel() : CColourPannel(u"Voravadi/PenPannel.xml", u"ID_PEN_PANNEL", true) {}
};

class CSprayPannel : public CColourPannel {
 public:
  CSprayPannel() : CColourPannel(u"Voravadi/SprayPannel.xml", u"ID_SPRAY_PANNEL", false) {}
};

class CTransformPannel : public CBasePannel {
 public:
  CTransformPannel() : CBasePannel(u"Voravadi/TransformPannel.xml", u"ID_TRANSFORM_PANNEL") {}

 protected:
  bool HandleEvent(IUIComponent* component, uint32_t event, win::HWND window, intptr_t wParam, intptr_t lParam,
                   intptr_t* result) override;

 private:
  lattice::CComPtr<IUIComponent> size_;
};

class CEraserPannel : public CBasePannel {
 public:
  CEraserPannel() : CBasePannel(u"Voravadi/EraserPannel.xml", u"ID_ERASER_PANNEL") {}

 protected:
  bool HandleEvent(IUIComponent* component, uint32_t event, win::HWND window, intptr_t wParam, intptr_t lParam,
                   intptr_t* result) override;

 private:
  lattice::CComPtr<IUIComponent> size_;
};

// The text tool's panel: font face from a list of the system's outline
// families, size, and an opaque colour.
class CFontPannel : public CBasePannel {
 public:
  CFontPannel() : CBasePannel(u"Voravadi/FontPannel.xml", u"ID_FONT_PANNEL") {}
  // Stores the colour made opaque and sends it (1282).
  void SetDrawColor(uint32_t colour);
  uint32_t GetColour() const { return colour_; }
  const std::u16string& GetFontName() const { return fontName_; }

 protected:
  bool HandleEvent(IUIComponent* component, uint32_t event, win::HWND window, intptr_t wParam, intptr_t lParam,
                   intptr_t* result) override;

 private:
  void SetUp();
  void FillFontList();
  void FontChosen();
  intptr_t PickColour(int32_t x, int32_t y);
  void PaintSwatch(void* dc);
  lattice::CComPtr<IUIComponent> list_, palette_, swatch_, size_;
  std::u16string fontName_ = u"System";
  uint32_t colour_ = 0xFF000000;
};

// The system's outline font families, each once, in fontconfig's order.
std::vector<std::u16string> OutlineFontFamilies();

// Writes the number as the slider's tip ("%d").
void SetSliderTip(IUIComponent* slider, int32_t value);

}  // namespace deskpane
