// The drawing surface of a layer that owns one (the page root, the paint
// layer, the float layer): a GDI+ 32-bit ARGB bitmap with a Graphics bound
// to it, a snapshot cache that a live preview restores areas from, a
// logical size never above the bitmap's, and a lock that serialises drawing
// between the window thread and the paint worker.
//
// Resizing with keepLarger keeps the bitmap when a window only shrinks, so
// the logical size may be smaller than the bitmap; drawing is clipped to
// the logical size.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Interact.h"
#include "gdi/Gdiplus.h"

namespace deskpane {

class CGraphicsCanvas : public CBaseCanvas {
 public:
  // A 1 x 1 bitmap, no cache, logical size 0 x 0.
  CGraphicsCanvas();
  ~CGraphicsCanvas() override;

  bool Resize(int32_t width, int32_t height, bool keepLarger) override;
  void BeginLayerDraw(const RECT& rect, POINT origin) override;
  void ResetDraw() override;
  // Draws the source canvas's area at (x, y), cut to the logical size;
  // `rop` is not used (the copy is a source-over draw).
  void Blit(int32_t x, int32_t y, int32_t width, int32_t height, CBaseCanvas* source, int32_t sourceX,
            int32_t sourceY, uint32_t rop) override;
  virtual void GetSize(int32_t* width, int32_t* height) const;
  virtual void GetVisibleSize(int32_t* width, int32_t* height) const;
  // A bitmap of the new size holding the old one at its top left; 0, or -1
  // with nothing changed.
  virtual int ResizeBitmap(int32_t width, int32_t height);

  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  void RefreshCache();
  void DropCache();
  bool HasCache() const { return cache != nullptr; }
  // Clears the area (all of the canvas for null) to transparency and draws
  // the snapshot back; without a snapshot the area stays transparent.
  void RestoreFromCache(const RECT* rect);
  // The live drawing cleared back to the snapshot (with null only the
  // snapshot is made when missing).
  void ClearLiveRect(const RECT* rect);
  // Draws part of the bitmap onto a memory context at (x, y). A width or
  // height of -1 runs to the logical size.
  void PaintToDC(gdi::HDC dc, int32_t x, int32_t y, int32_t sourceX, int32_t sourceY, int32_t width,
                 int32_t height);

  Gdiplus::Bitmap* GetBitmap() const { return bitmap.get(); }
  // Whoever takes the graphics may draw: the change count moves on.
  Gdiplus::Graphics* GetGraphics() {
    changes_.fetch_add(1, std::memory_order_relaxed);
    return graphics.get();
  }
  // Moves on with every change of the pixels or of the snapshot made here
  // or through GetGraphics: a live preview that finds it where it left it
  // knows the canvas still holds what it drew. Pixels written through
  // GetBitmap are followed by MarkChanged (or RefreshCache).
  uint64_t Changes() const { return changes_.load(std::memory_order_relaxed); }
  void MarkChanged() { changes_.fetch_add(1, std::memory_order_relaxed); }

  std::unique_ptr<Gdiplus::Bitmap> bitmap;
  std::unique_ptr<Gdiplus::Graphics> graphics;
  std::unique_ptr<Gdiplus::CachedBitmap> cache;
  int32_t visibleWidth = 0;
  int32_t visibleHeight = 0;

 private:
  void ClipToVisible();

  std::recursive_mutex lock_;
  // Atomic: a drawer that forgets the lock must not make it tear. Each
  // canvas counts from its own base, so a canvas made where an old one lay
  // never shows the count a preview saw there.
  std::atomic<uint64_t> changes_;
};

}  // namespace deskpane
