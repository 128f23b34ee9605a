// Buffered painting and the theme library's name lookup (see
// gdi/BufferedPaint.h).
#include "gdi/BufferedPaint.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "DcInternal.h"

namespace gdi {

// State kept from BeginBufferedPaint to EndBufferedPaint. It owns dc and bitmap but only borrows
// target, which must stay alive until the end call.
struct PaintBuffer_ {
  HDC target = nullptr;
  win::RECT rect{};
  bool hasBlend = false;
  BLENDFUNCTION blend{};
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
};

namespace {

constexpr int32_t kSOk = 0;
constexpr int32_t kEFail = int32_t(0x80004005u);
constexpr int32_t kEInvalidArg = int32_t(0x80070057u);

std::atomic<bool> gLibraryMissing{false};
// Guards gMissingFunction, which tests may change while another thread looks up a name.
std::mutex gMissingLock;
std::string gMissingFunction;

// Only the address is used, to recognise the handle; the value is never read.
int gLibraryToken;  // what a loaded theme library's handle points at

// With constant 255, a source channel of 64 at alpha 128 stays 64 and keep is 127. Over a
// destination of 200 that adds (200 * 127 + 127) / 255 = 100, giving 164.
uint32_t Over(uint32_t source, uint32_t destination, uint32_t constant) {
  // Premultiplied source scaled by the constant alpha, over the destination.
  uint32_t scaled = 0;
  for (int shift = 0; shift < 32; shift += 8)
    scaled |= (((source >> shift & 0xFF) * constant + 127) / 255) << shift;
  // Uses the alpha after scaling, so a lower constant lets more of the destination through.
  const uint32_t keep = 255 - (scaled >> 24);
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t value = (scaled >> shift & 0xFF) + ((destination >> shift & 0xFF) * keep + 127) / 255;
    result |= std::min<uint32_t>(value, 255) << shift;
  }
  return result;
}

}  // namespace

// Creates an off-screen bitmap the size of rect, selected into a new DC for the caller to paint
// on. Every failure returns null, with *paintDc cleared if it was given. A success must be matched
// by EndBufferedPaint.
HPAINTBUFFER BeginBufferedPaint(HDC target, const win::RECT* rect, BP_BUFFERFORMAT format, const BP_PAINTPARAMS* params,
                                HDC* paintDc) {
  if (paintDc) *paintDc = nullptr;
  if (!target || !target->selected || !rect || !paintDc) return nullptr;
  // Widened first, because the difference of two extreme coordinates can overflow 32 bits.
  const int64_t width = int64_t(rect->right) - rect->left, height = int64_t(rect->bottom) - rect->top;
  if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return nullptr;
  auto* buffer = new (std::nothrow) PaintBuffer_;
  if (!buffer) return nullptr;
  buffer->bitmap = NewBitmap(int32_t(width), int32_t(height));
  if (!buffer->bitmap) {
    delete buffer;
    return nullptr;
  }
  buffer->bitmap->bottomUp = format == BPBF_DIB || format == BPBF_COMPATIBLEBITMAP;
  // Without the erase flag the buffer's first contents are unspecified;
  // zero them all the same rather than hand out stale memory.
  std::memset(buffer->bitmap->pixels.get(), 0, size_t(width) * size_t(height) * sizeof(uint32_t));
  buffer->target = target;
  buffer->rect = *rect;
  // The blend settings are copied, so the caller's parameters needn't outlive this call.
  if (params && params->pBlendFunction) {
    buffer->hasBlend = true;
    buffer->blend = *params->pBlendFunction;
  }
  buffer->dc = CreateCompatibleDC(target);
  SelectObject(buffer->dc, buffer->bitmap);
  *paintDc = buffer->dc;
  return buffer;
}

// The row width is in pixels, not bytes. The pointer belongs to the buffer and dies with
// EndBufferedPaint.
int32_t GetBufferedPaintBits(HPAINTBUFFER buffer, uint32_t** bits, int* rowWidth) {
  if (!buffer || !bits || !rowWidth) return kEInvalidArg;
  buffer->bitmap->row(0);  // a copy of the screen blitted in becomes its own pixels first
  *bits = buffer->bitmap->pixels.get();
  *rowWidth = buffer->bitmap->width;
  return kSOk;
}

// Frees the buffer, its DC and its bitmap whether or not the copy succeeds, so the handle is dead
// after any call. Passing false for updateTarget discards the painting.
int32_t EndBufferedPaint(HPAINTBUFFER buffer, bool updateTarget) {
  if (!buffer) return kEInvalidArg;
  int32_t result = kSOk;
  if (updateTarget) {
    // Looked up now, not at the start: if another bitmap was selected in the meantime, that one
    // receives the result.
    Bitmap_* target = buffer->target->selected;
    if (!target) {
      result = kEFail;
    } else {
      // The constant alpha counts only together with AC_SRC_ALPHA. Without that flag the buffer's
      // pixels replace the target's outright.
      const bool alpha = buffer->hasBlend && (buffer->blend.AlphaFormat & AC_SRC_ALPHA);
      const uint32_t constant = buffer->hasBlend ? buffer->blend.SourceConstantAlpha : 255;
      const Bitmap_& source = *buffer->bitmap;
      for (int32_t y = 0; y < source.height; ++y) {
        const int64_t ty = int64_t(buffer->rect.top) + y;
        // The rectangle may hang over the target's edges. With rect.top = -2, buffer rows 0 and 1
        // are skipped and row 2 lands on target row 0.
        if (ty < 0 || ty >= target->height) continue;
        const uint32_t* in = source.readRow(y);
        uint32_t* out = target->row(int32_t(ty));
        for (int32_t x = 0; x < source.width; ++x) {
          const int64_t tx = int64_t(buffer->rect.left) + x;
          if (tx < 0 || tx >= target->width) continue;
          out[tx] = alpha ? Over(in[x], out[tx], constant) : in[x];
        }
      }
    }
  }
  DeleteDC(buffer->dc);
  DeleteObject(buffer->bitmap);
  delete buffer;
  return result;
}

// Accepts the bare file name in any mix of ASCII case. The length must match exactly, so a name
// with a path in front is refused.
void* LoadThemeLibrary(std::u16string_view fileName) {
  constexpr std::u16string_view kName = u"uxtheme.dll";
  if (gLibraryMissing.load() || fileName.size() != kName.size()) return nullptr;
  for (size_t i = 0; i < kName.size(); ++i) {
    char16_t c = fileName[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != kName[i]) return nullptr;
  }
  return &gLibraryToken;
}

// Callers must cast the result back to the exact signature of the function named. Names are
// case-sensitive, and unknown ones give null.
void* GetThemeProcAddress(void* library, const char* name) {
  if (library != &gLibraryToken || !name) return nullptr;
  {
    std::lock_guard<std::mutex> hold(gMissingLock);
    if (gMissingFunction == name) return nullptr;
  }
  const std::string_view wanted(name);
  if (wanted == "GetBufferedPaintBits") return reinterpret_cast<void*>(&GetBufferedPaintBits);
  if (wanted == "BeginBufferedPaint") return reinterpret_cast<void*>(&BeginBufferedPaint);
  if (wanted == "EndBufferedPaint") return reinterpret_cast<void*>(&EndBufferedPaint);
  return nullptr;
}

// The handle points at a static, so there is nothing to release and it stays usable afterwards.
void FreeThemeLibrary(void*) {}

// Affects later loads only; a handle already given out keeps resolving names.
void SetThemeLibraryMissingForTesting(bool missing) { gLibraryMissing.store(missing); }

// Holds one name at a time, so a second call replaces the first.
void SetThemeFunctionMissingForTesting(std::string_view name) {
  std::lock_guard<std::mutex> hold(gMissingLock);
  gMissingFunction = std::string(name);
}

}  // namespace gdi
