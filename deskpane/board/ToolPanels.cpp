// The pen, spray and transform panels (see ToolPanels.h).
#include "ToolPanels.h"

#include <algorithm>
#include <string>

#include <fontconfig/fontconfig.h>

#include "DeskpaneLog.h"
#include "win/Text.h"

namespace deskpane {

namespace {

// Turns the events of the tool panels into commands for the drawing engine. Event 2026 for a
// panel's own component looks up its child controls, writes the slider tips and sends the starting
// size. From then on slider event 2040 sends new sizes, and in the colour and font panels a click
// (513) picks a colour from the palette. A picked colour is stored, reported to the notify target
// as event 7332 and then sent to the engine. A skin may lack a control, so the stored pointers are
// tested before use.
constexpr uint32_t kSetColour = 1282, kSetLineWidth = 1281, kSetSprayRadius = 1289, kSetFishEyeRadius = 1287;

// Stays empty when the parent is null or has no such child. The result of FindChild is not looked
// at, so callers must test the pointer.
lattice::CComPtr<IUIComponent> Child(IUIComponent* parent, const char16_t* id) {
  lattice::CComPtr<IUIComponent> child;
  if (parent != nullptr) parent->FindChild(id, child.Out());
  return child;
}

// Event 2026 names the component it concerns in wParam. That pointer is compared but never
// followed, and GetComponent is converted to the interface first so that both sides are addresses
// of the same type.
bool IsOwn(const lattice::CUIEventBase& object, intptr_t wParam) {
  return object.GetComponent() != nullptr &&
         reinterpret_cast<IUIComponent*>(wParam) == static_cast<IUIComponent*>(object.GetComponent());
}

}  // namespace

void SetSliderTip(IUIComponent* slider, int32_t value) {
  if (slider != nullptr) SetStringProperty(slider, u"ToolTip", win::Utf8ToUtf16(std::to_string(value)));
}

void CColourPannel::SetUp() {
  IUIComponent* own = GetComponent();
  palette_ = Child(own, u"ID_COLOR_PALETTE");
  swatch_ = Child(own, u"ID_DRAW_COLOR");
  transparency_ = Child(own, u"ID_TRANSPARENCE_ADJUST");
  size_ = Child(own, u"ID_THICKNESS_ADJUST");
  // The path comes from the palette control's own background picture, so the colour looked up for
  // a click belongs to the picture on screen.
  if (palette_) SetPaletteImagePath(lattice::MakeAbsoluteResPath(GetStringProperty(palette_.Get(), u"BackgroundImage", u"")));
  const int32_t fallback = pen_ ? 5 : 1;
  if (size_) {
    const int32_t shown = GetIntProperty(size_.Get(), u"Value", fallback);
    // The pen's tip is the slider value itself; the spray's is ten times it, so a value of 3 shows
    // as 30.
    SetSliderTip(size_.Get(), pen_ ? shown : shown * 10);
  }
  SendSize(size_ ? GetIntProperty(size_.Get(), u"Value", pen_ ? 0 : 1) : fallback);
}

// The pen sends the slider value as the line width. The spray sends a radius, which is half the
// number in its tip: value 3 shows 30 and sends 15.
void CColourPannel::SendSize(int32_t value) {
  if (pen_)
    SendVoravadiCommand(kSetLineWidth, value);
  else
    SendVoravadiCommand(kSetSprayRadius, value * 10 / 2);
}

void CColourPannel::SetDrawColor(uint32_t colour) {
  colour_ = colour;
  SendVoravadiCommand(kSetColour, intptr_t(colour));
  if (!transparency_) return;
  const int32_t most = GetIntProperty(transparency_.Get(), u"Max", 0);
  // The slider runs against alpha: opaque is position 0 and fully transparent is Max. With Max
  // 100, alpha 128 gives (255 - 128) * 100 / 255 = 49. The 64-bit operand keeps the product from
  // overflowing for a large Max.
  const int32_t position = int32_t((255 - int64_t(colour >> 24)) * most / 255);
  // The colour is already stored and sent by now, so a slider that throws costs no more than its
  // position and tip.
  try {
    CXParam param;
    param.SetLMask(8);
    param.SetBNotify(1);
    param.SetLValue(position);
    transparency_->SendCommand(509, param.Get());
    SetSliderTip(transparency_.Get(), position);
  } catch (const com::ComError&) {
  }
}

void CColourPannel::ReportColour() {
  IUIComponent* target = GetNotifyTarget();
  if (target == nullptr) return;
  CXParam param;
  param.SetUiMsg(7332);
  // A 1 tells the board that the alpha in lParam counts too; the font panel sends 0 for the same
  // event.
  param.SetWParam(1);
  param.SetLParam(int64_t(colour_));
  target->FireEvent(7332, param.Get());
}

intptr_t CColourPannel::PickColour(int32_t x, int32_t y) {
  win::RECT area{0, 0, 0, 0};
  if (!palette_ || com::Failed(palette_->GetRect(&area))) return -1;
  // A click beside the palette is no error and changes nothing. The right and bottom edges lie
  // outside, so the offsets passed on stay below the palette's width and height.
  if (x < area.left || x >= area.right || y < area.top || y >= area.bottom) return 0;
  uint32_t picked = 0;
  if (!PickPaletteColor(x - int32_t(area.left), y - int32_t(area.top), &picked)) return -1;
  // The palette supplies red, green and blue while the alpha set by the slider stays: picking
  // 0xFF3366CC while the colour is 0x80000000 gives 0x803366CC.
  colour_ = (picked & 0x00FFFFFFu) | (colour_ & 0xFF000000u);
  ReportColour();
  SendVoravadiCommand(kSetColour, intptr_t(colour_));
  return 0;
}

namespace {
// The swatch's rectangle, or false without a swatch or device context.
bool SwatchArea(const lattice::CComPtr<IUIComponent>& swatch, void* dc, win::RECT* area) {
  return swatch && dc != nullptr && com::Succeeded(swatch->GetRect(area));
}
}  // namespace

void CColourPannel::PaintSwatch(void* dc) {
  win::RECT area{0, 0, 0, 0};
  if (!SwatchArea(swatch_, dc, &area)) return;
  const int32_t x = int32_t(area.left), y = int32_t(area.top);
  const int32_t w = int32_t(area.right - area.left), h = int32_t(area.bottom - area.top);
  Gdiplus::Graphics graphics(static_cast<gdi::HDC>(dc));
  const Gdiplus::SolidBrush white(Gdiplus::Color(0xFFFFFFFFu)), grey(Gdiplus::Color(0xFFE0E0E0u));
  graphics.FillRectangle(&white, x, y, w, h);
  // The corners and the centre of a three-by-three grid.
  const int32_t cw = w / 3, ch = h / 3, x2 = w * 2 / 3, y2 = h * 2 / 3;
  // Offsets of the grey cells from the swatch's corner. For a swatch 30 wide, cells are 10 wide
  // and start at 0, 10 and 20; other widths round down, so a remainder stays white at the right or
  // bottom.
  const int32_t cells[5][2] = {{0, 0}, {x2, 0}, {cw, ch}, {0, y2}, {x2, y2}};
  for (const auto& cell : cells) graphics.FillRectangle(&grey, x + cell[0], y + cell[1], cw, ch);
  const Gdiplus::SolidBrush colour{Gdiplus::Color(colour_)};
  // Painted last over the whole swatch, so that a colour with low alpha blends with the pattern
  // below it.
  graphics.FillRectangle(&colour, x, y, w, h);
}

void CColourPannel::SliderChanged(IUIComponent* slider, int32_t value) {
  if (slider == nullptr) return;
  if (transparency_ && slider == transparency_.Get()) {
    const int32_t most = GetIntProperty(slider, u"Max", 0);
    // A slider without a positive range leaves the alpha as it is.
    if (most <= 0) return;
    // The reverse of the position worked out in SetDrawColor. With Max 100, position 49 gives 51 *
    // 255 / 100 = 130, so rounding can move alpha a little on a round trip. The clamp keeps a
    // value outside 0 to Max from spilling into the colour bytes.
    const int64_t alpha = std::clamp<int64_t>((int64_t(most) - value) * 255 / most, 0, 255);
    SetSliderTip(slider, value);
    colour_ = uint32_t(alpha) << 24 | (colour_ & 0x00FFFFFFu);
    ReportColour();
    SendVoravadiCommand(kSetColour, intptr_t(colour_));
  } else if (size_ && slider == size_.Get()) {
    SetSliderTip(slider, pen_ ? value : value * 10);
    SendSize(value);
  }
}

bool CColourPannel::HandleEvent(IUIComponent*, uint32_t event, win::HWND, intptr_t wParam, intptr_t lParam,
                                intptr_t* result) {
  try {
    switch (event) {
      case 2: ReleaseNotifyTarget(); return true;
      case 15:
        // The window model paints no window of its own: only a given device
        // context is painted.
        PaintSwatch(reinterpret_cast<void*>(wParam));
        return true;
      // lParam packs x in its low and y in its high 16 bits. The casts to int16_t keep the sign,
      // so a point left of or above the origin stays negative and fails the palette test.
      case 513:
        *result = PickColour(int16_t(lParam & 0xFFFF), int16_t((lParam >> 16) & 0xFFFF));
        return true;
      case 2026:
        // Other components' 2026 events are taken as handled without running the setup again.
        if (IsOwn(*this, wParam)) SetUp();
        return true;
      case 2040:
        if (const auto* change = reinterpret_cast<const SliderEventRecord*>(wParam))
          SliderChanged(change->slider, change->value);
        return true;
      default: return false;
    }
  } catch (const com::ComError&) {
    // A control that throws ends the event as handled. After a failed click, *result keeps the
    // value it came in with.
    return true;
  }
}

bool CTransformPannel::HandleEvent(IUIComponent*, uint32_t event, win::HWND, intptr_t wParam, intptr_t,
                                   intptr_t*) {
  try {
    switch (event) {
      case 2: ReleaseNotifyTarget(); return true;
      case 2026:
        if (IsOwn(*this, wParam)) {
          size_ = Child(GetComponent(), u"ID_THICKNESS_ADJUST");
          if (size_) SetSliderTip(size_.Get(), GetIntProperty(size_.Get(), u"Value", 10) * 10);
          // The radius is ten times the slider value, as in the tip. Without a slider it is 3 * 10
          // = 30.
          SendVoravadiCommand(kSetFishEyeRadius, (size_ ? GetIntProperty(size_.Get(), u"Value", 0) : 3) * 10);
        }
        return true;
      case 2040:
        // The record may be null and may concern another slider; both cases are consumed without
        // sending anything.
        if (const auto* change = reinterpret_cast<const SliderEventRecord*>(wParam);
            change != nullptr && size_ && change->slider == size_.Get()) {
          SetSliderTip(size_.Get(), change->value * 10);
          SendVoravadiCommand(kSetFishEyeRadius, change->value * 10);
        }
        return true;
      default: return false;
    }
  } catch (const com::ComError&) {
    return true;
  }
}

}  // namespace deskpane

namespace deskpane {

namespace {
constexpr uint32_t kSetEraserSize = 1286, kSetFontSize = 1283, kSetFontName = 1284;
constexpr uint32_t kFontListChanged = 2258;
}  // namespace

std::vector<std::u16string> OutlineFontFamilies() {
  std::vector<std::u16string> families;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  // The fields listed here are the ones read back in the loop; the null ends the argument list.
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, FC_OUTLINE, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, fields);
  if (fonts != nullptr) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcChar8* family = nullptr;
      FcBool outline = FcFalse;
      // The outline flag is checked again on each font, and a font without a readable flag or
      // family name is skipped.
      if (FcPatternGetBool(fonts->fonts[i], FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) continue;
      if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch || family == nullptr) continue;
      const std::u16string name = win::Utf8ToUtf16(reinterpret_cast<const char*>(family));
      // Styles such as regular and bold come as separate fonts with one family name, so a name is
      // kept at its first appearance. The linear search preserves the order.
      if (std::find(families.begin(), families.end(), name) == families.end()) families.push_back(name);
    }
    // The family pointers belong to this set. The names were copied into strings above, so it can
    // go now.
    FcFontSetDestroy(fonts);
  }
  FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  return families;
}

bool CEraserPannel::HandleEvent(IUIComponent*, uint32_t event, win::HWND, intptr_t wParam, intptr_t, intptr_t*) {
  try {
    switch (event) {
      case 2: ReleaseNotifyTarget(); return true;
      case 2026:
        if (IsOwn(*this, wParam)) {
          size_ = Child(GetComponent(), u"ID_THICKNESS_ADJUST");
          if (size_) SetSliderTip(size_.Get(), GetIntProperty(size_.Get(), u"Value", 20));
          // The eraser's size is the slider value unscaled, and 20 stands in for a missing slider
          // or value.
          SendVoravadiCommand(kSetEraserSize, size_ ? GetIntProperty(size_.Get(), u"Value", 20) : 20);
        }
        return true;
      case 2040:
        if (const auto* change = reinterpret_cast<const SliderEventRecord*>(wParam);
            change != nullptr && size_ && change->slider == size_.Get()) {
          SetSliderTip(size_.Get(), change->value);
          SendVoravadiCommand(kSetEraserSize, change->value);
        }
        return true;
      default: return false;
    }
  } catch (const com::ComError&) {
    return true;
  }
}

void CFontPannel::SetDrawColor(uint32_t colour) {
  // Text is drawn without transparency here: 0x40112233 is stored and sent as 0xFF112233.
  colour_ = colour | 0xFF000000u;
  SendVoravadiCommand(kSetColour, intptr_t(colour_));
}

// Needs a list control; SetUp checks for one before calling.
void CFontPannel::FillFontList() {
  for (const std::u16string& face : OutlineFontFamilies()) {
    if (face.find(u'@') != std::u16string::npos) continue;  // vertical-writing faces
    CXParam query;
    query.SetStartAfter(-1);
    query.SetSzString(face);
    // Searches the whole list, starting after index -1. A result of -1 means the face is absent; a
    // face already there is not added a second time.
    list_->SendCommand(843, query.Get());
    if (query.GetResult() != -1) continue;
    CXParam add;
    add.SetSzString(face);
    list_->SendCommand(838, add.Get());
  }
}

// Reads the selected index (836), fetches that item's text (842) and sends it as the font name.
// The callers make sure that list_ is set.
void CFontPannel::FontChosen() {
  CXParam selected;
  list_->SendCommand(836, selected.Get());
  CXParam item;
  item.SetIndex(selected.GetResult());
  list_->SendCommand(842, item.Get());
  fontName_ = item.GetSzText();
  // The engine is given a pointer into the member, not into a local string, so the text outlives
  // this call and stays valid until fontName_ is next changed.
  SendVoravadiCommand(kSetFontName, reinterpret_cast<intptr_t>(fontName_.c_str()));
}

// The order matters: the list is filled before the preferred face is looked up in it, and the face
// is selected before FontChosen reads the selection back.
void CFontPannel::SetUp() {
  IUIComponent* own = GetComponent();
  list_ = Child(own, u"ID_FontNameList");
  palette_ = Child(own, u"ID_COLOR_PALETTE");
  swatch_ = Child(own, u"ID_DRAW_COLOR");
  size_ = Child(own, u"ID_THICKNESS_ADJUST");
  if (palette_)
    SetPaletteImagePath(lattice::MakeAbsoluteResPath(GetStringProperty(palette_.Get(), u"BackgroundImage", u"")));
  if (list_) FillFontList();
  // Without the client's text the face stays "System".
  try {
    fontName_ = LoadLocalizedText(u"ini_font_name");
  } catch (const com::ComError& error) {
    DESKPANE_LOG(1, u"CFontPannel: no text for ini_font_name (0x%08X); the font stays System", unsigned(error.Error()));
  }
  if (list_) {
    CXParam find;
    find.SetStartAfter(-1);
    find.SetSzString(fontName_);
    list_->SendCommand(843, find.Get());
    const int32_t found = find.GetResult();
    CXParam select;
    // A face that is not in the list falls back to the first entry, and FontChosen then replaces
    // fontName_ with that entry's text.
    select.SetSelect(found == -1 ? 0 : found);
    list_->SendCommand(837, select.Get());
  }
  if (size_) SetSliderTip(size_.Get(), GetIntProperty(size_.Get(), u"Value", 12));
  if (list_) {
    FontChosen();
    SendVoravadiCommand(kSetFontSize, size_ ? GetIntProperty(size_.Get(), u"Value", 12) : 12);
  }
}

void CFontPannel::PaintSwatch(void* dc) {
  win::RECT area{0, 0, 0, 0};
  if (!SwatchArea(swatch_, dc, &area)) return;
  Gdiplus::Graphics graphics(static_cast<gdi::HDC>(dc));
  const Gdiplus::SolidBrush colour{Gdiplus::Color(colour_)};
  graphics.FillRectangle(&colour, int32_t(area.left), int32_t(area.top), int32_t(area.right - area.left),
                         int32_t(area.bottom - area.top));
}

intptr_t CFontPannel::PickColour(int32_t x, int32_t y) {
  win::RECT area{0, 0, 0, 0};
  if (!palette_ || com::Failed(palette_->GetRect(&area))) return -1;
  if (x < area.left || x >= area.right || y < area.top || y >= area.bottom) return 0;
  uint32_t picked = 0;
  if (!PickPaletteColor(x - int32_t(area.left), y - int32_t(area.top), &picked)) return -1;
  // The palette's own alpha is overwritten, since this panel's colour is opaque.
  colour_ = picked | 0xFF000000u;
  if (IUIComponent* target = GetNotifyTarget()) {
    CXParam param;
    param.SetUiMsg(7332);
    // With 0 the board takes over the colour but keeps the alpha it had for the pen and spray.
    param.SetWParam(0);
    param.SetLParam(int64_t(colour_));
    target->FireEvent(7332, param.Get());
  }
  SendVoravadiCommand(kSetColour, intptr_t(colour_));
  return 0;
}

bool CFontPannel::HandleEvent(IUIComponent*, uint32_t event, win::HWND, intptr_t wParam, intptr_t lParam,
                              intptr_t* result) {
  try {
    switch (event) {
      case 2: ReleaseNotifyTarget(); return true;
      case 2026:
        if (IsOwn(*this, wParam)) SetUp();
        return true;
      case 273: {
        // The list's own notification: its first 16-bit word is the code.
        const auto* record = reinterpret_cast<const uint16_t*>(wParam);
        // Other notifications are left unhandled so that the caller can deal with them.
        if (record == nullptr || *record != kFontListChanged) return false;
        auto* list = dynamic_cast<lattice::CUIComponent*>(list_.Get());
        // lParam is the window that sent the notification. One from another window is consumed but
        // chooses no font; a missing list leaves the cast null and ends the same way.
        if (list != nullptr && reinterpret_cast<win::HWND>(lParam) == list->GetWindow()) FontChosen();
        return true;
      }
      case 15: PaintSwatch(reinterpret_cast<void*>(wParam)); return true;
      case 513:
        *result = PickColour(int16_t(lParam & 0xFFFF), int16_t((lParam >> 16) & 0xFFFF));
        return true;
      case 2040:
        if (const auto* change = reinterpret_cast<const SliderEventRecord*>(wParam);
            change != nullptr && size_ && change->slider == size_.Get()) {
          SetSliderTip(size_.Get(), change->value);
          SendVoravadiCommand(kSetFontSize, change->value);
        }
        return true;
      default: return false;
    }
  } catch (const com::ComError&) {
    return true;
  }
}

}  // namespace deskpane
