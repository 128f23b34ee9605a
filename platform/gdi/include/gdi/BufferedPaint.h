// Buffered painting of the theme library: drawing goes to an off-screen
// 32-bit buffer (zeroed on request), whose pixels the caller may read and
// change, and ending the paint lays the buffer over the target context's
// bitmap with the given blend.
//
// Code written for systems that may lack the theme library reaches it the
// old way: it loads the library by file name and finds the three functions
// by name; LoadThemeLibrary and GetThemeProcAddress stand for that, and
// tests can make the library or one function missing.
//
// Any thread; a paint buffer is used by one thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "gdi/Desktop.h"

namespace gdi {

struct PaintBuffer_;
using HPAINTBUFFER = PaintBuffer_*;

enum BP_BUFFERFORMAT : int32_t {
  BPBF_COMPATIBLEBITMAP = 0,
  BPBF_DIB = 1,
  BPBF_TOPDOWNDIB = 2,
  BPBF_TOPDOWNMONODIB = 3,
};
inline constexpr uint32_t BPPF_ERASE = 0x0001;

inline constexpr uint8_t AC_SRC_OVER = 0x00;
inline constexpr uint8_t AC_SRC_ALPHA = 0x01;
struct BLENDFUNCTION {
  uint8_t BlendOp;
  uint8_t BlendFlags;
  uint8_t SourceConstantAlpha;
  uint8_t AlphaFormat;
};

struct BP_PAINTPARAMS {
  uint32_t cbSize;
  uint32_t dwFlags;
  const win::RECT* prcExclude;
  const BLENDFUNCTION* pBlendFunction;
};

// A buffer of the rectangle's size over a memory context with a bitmap;
// *paintDc receives the context to draw into, addressed from the
// rectangle's top-left corner. Null for an empty rectangle, a target
// without a bitmap or a size the layer refuses.
HPAINTBUFFER BeginBufferedPaint(HDC target, const win::RECT* rect, BP_BUFFERFORMAT format,
                                const BP_PAINTPARAMS* params, HDC* paintDc);
// The buffer's 0xAARRGGBB words and the row width in pixels: bottom row
// first for BPBF_DIB and BPBF_COMPATIBLEBITMAP, top row first for the
// top-down formats. 0 (S_OK) or a failure code for no buffer.
int32_t GetBufferedPaintBits(HPAINTBUFFER buffer, uint32_t** bits, int* rowWidth);
// With updateTarget, lays the buffer over the target's pixels: a copy, or
// with AC_SRC_ALPHA premultiplied source-over scaled by the constant alpha.
// Frees the buffer and its context.
int32_t EndBufferedPaint(HPAINTBUFFER buffer, bool updateTarget);

using GetBufferedPaintBitsProc = int32_t (*)(HPAINTBUFFER, uint32_t**, int*);
using BeginBufferedPaintProc = HPAINTBUFFER (*)(HDC, const win::RECT*, BP_BUFFERFORMAT, const BP_PAINTPARAMS*,
                                                HDC*);
using EndBufferedPaintProc = int32_t (*)(HPAINTBUFFER, bool);

// The theme library by file name ("UxTheme.dll", any ASCII case); null for
// any other name or when tests made it missing.
void* LoadThemeLibrary(std::u16string_view fileName);
// One of the three functions above by its name; null for others.
void* GetThemeProcAddress(void* library, const char* name);
void FreeThemeLibrary(void* library);

// Test hooks: the library missing, or one function of it (empty: none).
void SetThemeLibraryMissingForTesting(bool missing);
void SetThemeFunctionMissingForTesting(std::string_view name);

}  // namespace gdi
