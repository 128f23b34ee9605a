// The Rich Edit 2.0 text box ("RichEdit20W") of the headless controls: one
// line of typed text with a caret and one default character format (size,
// colour, face), as a window whose owner draws it (nothing is drawn here;
// its text and format are read back with WM_GETTEXT-like calls below).
// The host registers the class, as loading the control's library would.
#pragma once

#include <cstdint>
#include <string>

#include "win/Window.h"

namespace win {

inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT EM_GETCHARFORMAT = WM_USER + 58;
inline constexpr UINT EM_SETCHARFORMAT = WM_USER + 68;
// EM_*CHARFORMAT's wParam: the default format (the only one the box has).
inline constexpr WPARAM SCF_DEFAULT = 0x0000;
inline constexpr uint32_t CFM_SIZE = 0x80000000;
inline constexpr uint32_t CFM_COLOR = 0x40000000;
inline constexpr uint32_t CFM_FACE = 0x20000000;
inline constexpr uint32_t CFE_AUTOCOLOR = 0x40000000;
inline constexpr size_t LF_FACESIZE = 32;

struct CHARFORMATW {
  UINT cbSize;
  uint32_t dwMask;
  uint32_t dwEffects;
  int32_t yHeight;  // twips
  int32_t yOffset;
  uint32_t crTextColor;  // 0x00BBGGRR
  uint8_t bCharSet;
  uint8_t bPitchAndFamily;
  char16_t szFaceName[LF_FACESIZE];
};

// Registers "RichEdit20W" (once; later calls do nothing). The box answers
// WM_CHAR (a character inserted at the end; backspace removes the last),
// EM_GETCHARFORMAT and EM_SETCHARFORMAT with SCF_DEFAULT (the fields the
// mask names; 0 for a short record), and creates and shows the caret when
// it is created (the model's SetFocus sends no WM_SETFOCUS) and when told
// it has the focus. Its text is the window text.
void RegisterRichEditClass();

// What the box holds, for the code that draws it.
struct RichEditContent {
  std::u16string text;
  CHARFORMATW format;
};
// False for a window that is not a rich edit box.
bool GetRichEditContent(HWND window, RichEditContent* content);

}  // namespace win
