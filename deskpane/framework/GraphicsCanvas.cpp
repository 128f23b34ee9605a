// The graphics canvas (see GraphicsCanvas.h).
#include "GraphicsCanvas.h"

#include <algorithm>

namespace deskpane {

namespace {
std::atomic<uint64_t> canvasesMade{0};
}  // namespace

CGraphicsCanvas::CGraphicsCanvas()
    : bitmap(std::make_unique<Gdiplus::Bitmap>(1, 1)),
      graphics(std::make_unique<Gdiplus::Graphics>(bitmap.get())),
      changes_((canvasesMade.fetch_add(1, std::memory_order_relaxed) + 1) << 32) {
  width = height = 1;
}

CGraphicsCanvas::~CGraphicsCanvas() {
  // The graphics refers to the bitmap: it goes first.
  cache.reset();
  graphics.reset();
  bitmap.reset();
}

void CGraphicsCanvas::ClipToVisible() {
  graphics->SetClip(Gdiplus::Rect(0, 0, visibleWidth, visibleHeight));
}

bool CGraphicsCanvas::Resize(int32_t w, int32_t h, bool keepLarger) {
  if (w == width && h == height) return true;
  MarkChanged();
  ResetDraw();
  if (!keepLarger || (w >= width && h >= height)) {
    if (ResizeBitmap(w, h) != 0) return false;
  } else if (!(w < width && h < height)) {
    if (ResizeBitmap(std::max(w, width), std::max(h, height)) != 0) return false;
  }
  visibleWidth = w;
  visibleHeight = h;
  ClipToVisible();
  cairo_region_destroy(invalidRegion);
  const cairo_rectangle_int_t all{0, 0, std::max(w, 0), std::max(h, 0)};
  invalidRegion = cairo_region_create_rectangle(&all);
  return true;
}

int CGraphicsCanvas::ResizeBitmap(int32_t w, int32_t h) {
  MarkChanged();
  auto grown = std::make_unique<Gdiplus::Bitmap>(w, h, Gdiplus::PixelFormat32bppARGB);
  if (grown->GetLastStatus() != Gdiplus::Ok) return -1;
  {
    Gdiplus::Graphics copy(grown.get());
    copy.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    if (copy.DrawImage(bitmap.get(), 0, 0) != Gdiplus::Ok) return -1;
  }
  graphics.reset();
  bitmap = std::move(grown);
  graphics = std::make_unique<Gdiplus::Graphics>(bitmap.get());
  width = w;
  height = h;
  return 0;
}

void CGraphicsCanvas::BeginLayerDraw(const RECT& rect, POINT origin) {
  MarkChanged();
  graphics->ResetTransform();
  graphics->SetClip(Gdiplus::Rect(int32_t(rect.left), int32_t(rect.top), int32_t(rect.right - rect.left),
                                  int32_t(rect.bottom - rect.top)));
  graphics->TranslateTransform(Gdiplus::REAL(origin.x), Gdiplus::REAL(origin.y));
}

void CGraphicsCanvas::ResetDraw() {
  graphics->ResetTransform();
  ClipToVisible();
}

void CGraphicsCanvas::Blit(int32_t x, int32_t y, int32_t w, int32_t h, CBaseCanvas* source, int32_t sourceX,
                           int32_t sourceY, uint32_t) {
  auto* from = dynamic_cast<CGraphicsCanvas*>(source);
  if (from == nullptr) return;
  MarkChanged();
  w = int32_t(std::min<int64_t>(w, int64_t(visibleWidth) - x));
  h = int32_t(std::min<int64_t>(h, int64_t(visibleHeight) - y));
  if (w <= 0 || h <= 0) return;
  graphics->DrawImage(from->bitmap.get(), Gdiplus::Rect(x, y, w, h), sourceX, sourceY, w, h, Gdiplus::UnitPixel);
}

void CGraphicsCanvas::GetSize(int32_t* w, int32_t* h) const {
  if (w != nullptr) *w = width;
  if (h != nullptr) *h = height;
}

void CGraphicsCanvas::GetVisibleSize(int32_t* w, int32_t* h) const {
  if (w != nullptr) *w = visibleWidth;
  if (h != nullptr) *h = visibleHeight;
}

void CGraphicsCanvas::RefreshCache() {
  MarkChanged();
  cache = std::make_unique<Gdiplus::CachedBitmap>(bitmap.get(), graphics.get());
}

void CGraphicsCanvas::DropCache() {
  MarkChanged();
  cache.reset();
}

void CGraphicsCanvas::RestoreFromCache(const RECT* rect) {
  MarkChanged();
  if (cache == nullptr) {
    Gdiplus::Bitmap empty(width, height, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::Graphics clear(&empty);
    clear.Clear(Gdiplus::Color(0x00FFFFFF));
    cache = std::make_unique<Gdiplus::CachedBitmap>(&empty, graphics.get());
  }
  const gdi::Bitmap& snapshot = cache->Pixels();
  if (rect != nullptr) {
    // A live move restores a small area many times a second: the rows are
    // copied here, the same pixels the graphics' clipped copy would give,
    // without building its clip regions.
    gdi::Bitmap& live = bitmap->Pixels();
    const RECT cut = IntersectRect(*rect, RECT{0, 0, live.width, live.height});
    const uint32_t force = bitmap->HasAlpha() ? 0 : 0xFF000000u;
    for (int32_t y = cut.top; cut.left < cut.right && y < cut.bottom; ++y) {
      uint32_t* out = &live.pixels[size_t(y) * size_t(live.width)];
      int32_t x = cut.left;
      if (y < snapshot.height) {
        const uint32_t* in = &snapshot.pixels[size_t(y) * size_t(snapshot.width)];
        const int32_t end = std::max(x, std::min<int32_t>(cut.right, snapshot.width));
        if (force == 0)
          std::copy(in + x, in + end, out + x);
        else
          for (; x < end; ++x) out[x] = in[x] | force;
        x = end;
      }
      std::fill(out + x, out + cut.right, force);
    }
    return;
  }
  const RECT area{0, 0, width, height};
  const Gdiplus::GraphicsContainer saved = graphics->BeginContainer();
  // Drawing the snapshot over a cleared area is a plain copy of it; only
  // what the snapshot does not cover (the canvas grew since) is cleared.
  if (area.right > snapshot.width || area.bottom > snapshot.height) graphics->Clear(Gdiplus::Color(0));
  graphics->SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
  graphics->DrawCachedBitmap(cache.get(), 0, 0);
  graphics->EndContainer(saved);
}

void CGraphicsCanvas::ClearLiveRect(const RECT* rect) {
  if (rect != nullptr) {
    RestoreFromCache(rect);
    return;
  }
  if (cache == nullptr) {
    const RECT none{0, 0, 0, 0};
    RestoreFromCache(&none);
  }
}

void CGraphicsCanvas::PaintToDC(gdi::HDC dc, int32_t x, int32_t y, int32_t sourceX, int32_t sourceY, int32_t w,
                                int32_t h) {
  const int64_t maxW = int64_t(visibleWidth) - x, maxH = int64_t(visibleHeight) - y;
  w = int32_t(w == -1 ? maxW : std::min<int64_t>(w, maxW));
  h = int32_t(h == -1 ? maxH : std::min<int64_t>(h, maxH));
  if (w <= 0 || h <= 0 || dc == nullptr) return;
  Gdiplus::Graphics target(dc);
  const Gdiplus::GraphicsContainer saved = target.BeginContainer();
  target.DrawImage(bitmap.get(), Gdiplus::Rect(x, y, w, h), sourceX, sourceY, w, h, Gdiplus::UnitPixel);
  target.EndContainer(saved);
}

}  // namespace deskpane
