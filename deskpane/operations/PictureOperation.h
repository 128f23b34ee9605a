// A raster picture on a paint layer: an inserted, dropped or pasted image,
// a GIF-maker frame, a duplicated page's picture, or one that arrived as an
// operation record (message 1826).
//
// The picture keeps its source path, a 32-bit ARGB copy of the image, its
// position (the untransformed top-left corner), its size and a transform
// that turns and scales it about its centre. Its placement P is: move by
// minus the integer half-size, the transform, move back by the integer
// half-size, then move to (x, y). A cached bitmap of the transformed image
// makes repainting a copy; without one the image is drawn through P.
//
// In a record the picture is named by the MD5 text of its path. One whose
// identifier has no local file answers its load with -7 when a window can
// fetch files, and completes on message 1934 with the file's path.
//
// Everything runs on the canvas window's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Operation.h"
#include "gdi/Gdiplus.h"

namespace Operations {

inline constexpr uint32_t kMsgPictureFile = 1934;   // wParam: const char16_t* local path
inline constexpr uint32_t kMsgPublishRecord = 1830;  // wParam: XmlDocument*, lParam: XmlElement*

class OPPicture : public IOperation {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  // Scale and shear elements of a received matrix beyond this are refused,
  // as are offsets beyond kMaxRecordOffset.
  static constexpr float kMaxRecordScale = 64;
  static constexpr float kMaxRecordOffset = float(1 << 24);
  // The cache's scratch bitmap keeps this margin beyond the picture's box.
  static constexpr int32_t kScratchMargin = 50;

  OPPicture() { type = kPicture; }
  ~OPPicture() override = default;

  // Active: paints the picture into the live image around its box and
  // answers kOperateWantsMouse. Inactive: the changed area becomes the box
  // grown by 2 and the image and cache are released while the file can give
  // them back; answers 0.
  uint32_t SetLayer(deskpane::CInteractLayer* target, bool active) override;
  uint32_t DoOperate(deskpane::CInteractLayer* target, bool active) { return SetLayer(target, active); }
  deskpane::CInteractOperate* Clone() override;
  // Makes the image ready, then draws the cache at its box's top-left, or
  // the image through P when there is no cache. Answers 1. (The canvas here
  // never asks for the cache to be released after drawing.)
  int Draw(deskpane::CGraphicsCanvas* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
           bool final) override;
  void ReleaseResources() override { ReleaseCache(); }
  void LoadResources() override { MakeReady(); }
  void GetBounds(RECT& out) const override { out = GetBoundRect(); }

  // The box of P's four corners, each edge truncated toward zero.
  RECT GetBoundRect() const;
  // P's four corners as (min x, min y, width, height).
  Gdiplus::RectF CacheRect() const;
  Gdiplus::Matrix Placement() const;

  // Drops image and cache when the file at the path still loads.
  void ReleaseCache();
  // Reloads a missing or broken image from the path and builds the cache.
  void MakeReady();
  // Takes a 32-bit ARGB copy of the bitmap (the caller keeps its bitmap and
  // transform), a copy of the transform (HasTransform 1) or the identity
  // (0), and the position. The cache passes to the picture and is kept when
  // its status is Ok; otherwise `build` renders one. Nothing without a
  // bitmap.
  void Init(const Gdiplus::Bitmap* bitmap, std::unique_ptr<Gdiplus::CachedBitmap> cache, int32_t x, int32_t y,
            const Gdiplus::Matrix* transform, bool build);
  // The same with the bitmap handed over or shared: a one-frame 32-bit ARGB
  // bitmap becomes the image as it is, where a copy would be one more pass
  // over a picture that may be as large as the layer allows; any other is
  // copied as above.
  void Init(std::shared_ptr<const Gdiplus::Bitmap> bitmap, std::unique_ptr<Gdiplus::CachedBitmap> cache,
            int32_t x, int32_t y, const Gdiplus::Matrix* transform, bool build);
  // Mode 0: loads the file and, when it loads, takes its path and Init's it.
  // Mode 1: LoadFile. A file that does not load changes nothing.
  void CreateFromFile(int mode, const std::u16string& file, int32_t x, int32_t y, const Gdiplus::Matrix* transform,
                      bool build);
  // The loaded image with its own size, a cache of it and the identity
  // transform; false, nothing changed, when the file does not load.
  bool LoadFile(const std::u16string& file);
  // The image turned into its box on a scratch bitmap, cut to the box. No
  // cache without an image or for a box a bitmap cannot hold.
  void BuildCache();

  // Message 1826: 0 loaded, -7 waiting for the file, -1 refused.
  intptr_t LoadData(const XmlElement* element);
  intptr_t OnLoadMessage(uintptr_t element, intptr_t) { return LoadData(reinterpret_cast<const XmlElement*>(element)); }
  // Message 1934: 1 when the file loaded and completed the picture, else 0.
  intptr_t OnPictureFile(uintptr_t file, intptr_t);
  // Writes the record and sends it to the layer (message 1830).
  void Publish();
  void ToRecordData(OperationRecordData& data) const override;

  std::u16string path;
  // Never changed once made, so a cache or another picture may share it.
  std::shared_ptr<const Gdiplus::Bitmap> image;
  std::unique_ptr<Gdiplus::CachedBitmap> cache;
  std::unique_ptr<Gdiplus::Matrix> transform;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t hasTransform = 1;

 private:
  Gdiplus::Graphics* LayerGraphics() const;
  // Init with the image it keeps already made.
  void Adopt(std::shared_ptr<const Gdiplus::Bitmap> kept, std::unique_ptr<Gdiplus::CachedBitmap> cache, int32_t x,
             int32_t y, const Gdiplus::Matrix* transform, bool build);
  bool ImageUsable() const { return image != nullptr && image->GetLastStatus() == Gdiplus::Ok; }
};

// The picture geometry the operation and the placement layer share.
// P of a width x height picture at (x, y) under the transform (null: the
// identity).
Gdiplus::Matrix PicturePlacement(int32_t width, int32_t height, int32_t x, int32_t y,
                                 const Gdiplus::Matrix* transform);
// P's four corners enclosed: (min x, min y, width, height).
Gdiplus::RectF PictureBox(const Gdiplus::Matrix& placement, int32_t width, int32_t height);
// The image turned about its integer centre into the box on a scratch bitmap
// with a margin, cut to the box (the transform applied only with
// `useTransform`), as a cached bitmap for `target` (which also lends its
// pixel-offset and smoothing modes; may be null). Null without a usable
// image, or for a box that no bitmap can hold. A cache for a target that
// would be the image's own pixels (unturned, unscaled, filling the box)
// shares them.
std::unique_ptr<Gdiplus::CachedBitmap> RenderPictureCache(const std::shared_ptr<const Gdiplus::Bitmap>& image,
                                                          int32_t width, int32_t height,
                                                          const Gdiplus::Matrix* transform, bool useTransform,
                                                          const Gdiplus::RectF& box, Gdiplus::Graphics* target);
// The cache at the box's top-left (truncated toward zero) when its status
// is Ok, else the usable image through P inside a container (P composed
// with the graphics' own transform).
void DrawPicture(Gdiplus::Graphics& graphics, const Gdiplus::CachedBitmap* cache, const Gdiplus::Bitmap* image,
                 int32_t width, int32_t height, const Gdiplus::Matrix& placement, const Gdiplus::RectF& box);
// An edge truncated toward zero, held inside int32.
long TruncateEdge(double value);

// True when a received matrix is finite and within the record bounds.
bool AcceptRecordMatrix(const MatrixElements& matrix);

void RegisterPictureOperation(deskpane::CInteractLayerFactory& factory);

}  // namespace Operations
