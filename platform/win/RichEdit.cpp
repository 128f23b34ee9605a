/*
 * Implements a small edit control as a window procedure. The text lives in the window itself,
 * while the default character format lives in a heap State attached as a window property from
 * WM_NCCREATE until WM_NCDESTROY. Typing rewrites the window text, format messages read or change
 * the State, and GetRichEditContent returns both together. The class must be registered before
 * such a window can be created.
 */
#include "win/RichEdit.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "win/Desktop.h"
#include "win/Text.h"

namespace win {
namespace {

constexpr const char* kStateProp = "quorvel.richedit";
constexpr const char* kClass = "RichEdit20W";

struct State {
  CHARFORMATW format{};
};

State* StateOf(HWND window) { return static_cast<State*>(GetPropA(window, kStateProp)); }

std::u16string TextOf(HWND window) {
  // Bounds the text read to 65535 bytes plus the terminator.
  std::vector<char> buffer(65536);
  const int length = GetWindowTextA(window, buffer.data(), int(buffer.size()));
  return Utf8ToUtf16(std::string_view(buffer.data(), size_t(std::max(length, 0))));
}

LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* state = new State;
      state->format.cbSize = sizeof(CHARFORMATW);
      state->format.yHeight = 200;  // 10 points
      state->format.dwEffects = CFE_AUTOCOLOR;
      const char16_t face[] = u"Arial";
      std::memcpy(state->format.szFaceName, face, sizeof(face));
      SetPropA(window, kStateProp, state);
      // A nonzero result lets window creation continue.
      return 1;
    }
    case WM_NCDESTROY:
      delete static_cast<State*>(RemovePropA(window, kStateProp));
      return 0;
    case WM_CREATE:
    case WM_SETFOCUS:
      CreateCaret(window, nullptr, 1, 16);
      ShowCaret(window);
      return 0;
    case WM_KILLFOCUS:
      DestroyCaret();
      return 0;
    case WM_CHAR: {
      std::u16string text = TextOf(window);
      // Code 8 is backspace. Other codes below 0x20 leave the text as it was.
      if (wParam == 8) {
        if (!text.empty()) text.pop_back();
      } else if (wParam >= 0x20) {
        text.push_back(char16_t(wParam));
      }
      SetWindowTextW(window, text.c_str());
      return 0;
    }
    case EM_GETCHARFORMAT:
    case EM_SETCHARFORMAT: {
      State* state = StateOf(window);
      auto* format = reinterpret_cast<CHARFORMATW*>(lParam);
      // Both messages handle only the default format and need a full-size structure; otherwise
      // they return 0 and change nothing.
      if (!state || !format || format->cbSize < sizeof(CHARFORMATW) || wParam != SCF_DEFAULT) return 0;
      if (message == EM_GETCHARFORMAT) {
        *format = state->format;
        // Set after the structure copy, which would otherwise overwrite it.
        format->dwMask = CFM_SIZE | CFM_COLOR | CFM_FACE;
        return LRESULT(format->dwMask);
      }
      if (format->dwMask & CFM_SIZE) state->format.yHeight = format->yHeight;
      if (format->dwMask & CFM_COLOR) {
        state->format.crTextColor = format->crTextColor;
        // Automatic colour is governed by the colour mask bit, so only that effect is taken from
        // the caller; the other stored effects stay.
        state->format.dwEffects = (state->format.dwEffects & ~CFE_AUTOCOLOR) | (format->dwEffects & CFE_AUTOCOLOR);
      }
      if (format->dwMask & CFM_FACE) {
        std::memcpy(state->format.szFaceName, format->szFaceName, sizeof(format->szFaceName));
        // The caller's array may be filled to the end, so termination is forced.
        state->format.szFaceName[LF_FACESIZE - 1] = 0;
      }
      return 1;
    }
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace

void RegisterRichEditClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Procedure;
    wc.lpszClassName = kClass;
    RegisterClassA(&wc);
  });
}

bool GetRichEditContent(HWND window, RichEditContent* content) {
  State* state = StateOf(window);
  // On failure the caller's content is left untouched.
  if (!state || !content || GetClassKeyA(window) != "richedit20w") return false;
  content->text = TextOf(window);
  content->format = state->format;
  return true;
}

}  // namespace win
