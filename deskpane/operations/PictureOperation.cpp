// The picture operation (see PictureOperation.h).
#include "PictureOperation.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "DeskpaneLog.h"
#include "GraphicsCanvas.h"
#include "InteractWnd.h"
#include "PictureResources.h"
#include "gdi/FrameImage.h"
#include "tackle/Md5Hash.h"

namespace Operations {

namespace {
const deskpane::InteractMapEntry kPictureEntries[] = {
    deskpane::InteractOn<50, &OPPicture::OnLoadMessage>(kMsgLoadData),
    deskpane::InteractOn<50, &OPPicture::OnPictureFile>(kMsgPictureFile),
};

std::unique_ptr<Gdiplus::Bitmap> LoadPicture(const std::u16string& file) {
  if (file.empty()) return nullptr;
  std::unique_ptr<Gdiplus::Bitmap> loaded(Gdiplus::Bitmap::FromFile(file.c_str()));
  if (loaded == nullptr || loaded->GetLastStatus() != Gdiplus::Ok) return nullptr;
  return loaded;
}

std::unique_ptr<Gdiplus::Matrix> CopyOf(const Gdiplus::Matrix* matrix) {
  return matrix != nullptr ? std::unique_ptr<Gdiplus::Matrix>(matrix->Clone()) : nullptr;
}

RECT Grow(const RECT& r, long by) { return RECT{r.left - by, r.top - by, r.right + by, r.bottom + by}; }

}  // namespace

DESKPANE_MESSAGE_MAP(OPPicture, IOperation, kPictureEntries);

bool AcceptRecordMatrix(const MatrixElements& matrix) {
  for (int i = 0; i < 6; ++i) {
    if (!std::isfinite(matrix.m[i])) return false;
    const float limit = i < 4 ? OPPicture::kMaxRecordScale : OPPicture::kMaxRecordOffset;
    if (std::fabs(matrix.m[i]) > limit) return false;
  }
  return true;
}

long TruncateEdge(double v) {
  if (std::isnan(v)) return 0;
  return long(std::trunc(std::clamp(v, double(INT32_MIN), double(INT32_MAX))));
}

Gdiplus::Matrix PicturePlacement(int32_t width, int32_t height, int32_t x, int32_t y,
                                 const Gdiplus::Matrix* transform) {
  // Integer halves, so an odd size turns about the pixel left of centre.
  const float halfW = float(width / 2), halfH = float(height / 2);
  Gdiplus::Matrix p;
  p.Translate(-halfW, -halfH);
  if (transform != nullptr) p.Multiply(transform, Gdiplus::MatrixOrderAppend);
  p.Translate(halfW, halfH, Gdiplus::MatrixOrderAppend);
  p.Translate(float(x), float(y), Gdiplus::MatrixOrderAppend);
  return p;
}

Gdiplus::RectF PictureBox(const Gdiplus::Matrix& placement, int32_t width, int32_t height) {
  Gdiplus::PointF corners[4] = {{0, 0}, {float(width), 0}, {0, float(height)}, {float(width), float(height)}};
  placement.TransformPoints(corners, 4);
  float x0 = corners[0].X, y0 = corners[0].Y, x1 = x0, y1 = y0;
  for (const Gdiplus::PointF& p : corners) {
    x0 = std::min(x0, p.X);
    y0 = std::min(y0, p.Y);
    x1 = std::max(x1, p.X);
    y1 = std::max(y1, p.Y);
  }
  return Gdiplus::RectF(x0, y0, x1 - x0, y1 - y0);
}

std::unique_ptr<Gdiplus::CachedBitmap> RenderPictureCache(const std::shared_ptr<const Gdiplus::Bitmap>& image,
                                                          int32_t width, int32_t height,
                                                          const Gdiplus::Matrix* transform, bool useTransform,
                                                          const Gdiplus::RectF& box, Gdiplus::Graphics* target) {
  if (image == nullptr || image->GetLastStatus() != Gdiplus::Ok) return nullptr;
  // The box comes from the transform, which a record may carry: it must fit
  // a bitmap before anything is allocated.
  const double scratchW = double(box.Width) + OPPicture::kScratchMargin;
  const double scratchH = double(box.Height) + OPPicture::kScratchMargin;
  if (!std::isfinite(scratchW) || !std::isfinite(scratchH) || box.Width < 0 || box.Height < 0 ||
      scratchW * scratchH > double(gdi::kMaxBitmapPixels))
    return nullptr;
  const int32_t cutWidth = int32_t(box.Width), cutHeight = int32_t(box.Height);
  if (cutWidth <= 0 || cutHeight <= 0) return nullptr;
  // The margin above is a margin only: none of it reaches the cache, and no
  // pixel's value depends on how far the bitmap reaches past it (drawing is
  // clipped to the bitmap, not shaped by it). So the scratch is the cut
  // itself and the cache takes its pixels whole, with no rows to move up
  // and no margin to clear: a picture may be as large as the layer allows.
  Gdiplus::Matrix centred;
  centred.Translate(-float(width / 2), -float(height / 2));
  if (transform != nullptr) centred.Multiply(transform, Gdiplus::MatrixOrderAppend);
  centred.Translate(box.Width * 0.5f, box.Height * 0.5f, Gdiplus::MatrixOrderAppend);
  // The scratch starts transparent, and source-over onto a transparent
  // pixel leaves the source pixel as it is: a draw that neither scales nor
  // turns the picture is then a plain copy of its pixels, made as one
  // (a blend a pixel was most of a large picture's time here). A scaled
  // or turned picture is blended as before. A copy that lands at the
  // scratch's origin (its offset rounds to none) and fills it exactly
  // leaves the picture's own pixels: the cache for a target then shares
  // them (the picture never changes once made), and without one the
  // scratch starts as them.
  float elements[6] = {1, 0, 0, 1, 0, 0};
  if (useTransform && centred.GetElements(elements) != Gdiplus::Ok) elements[0] = 0;
  const bool copied = elements[0] == 1 && elements[1] == 0 && elements[2] == 0 && elements[3] == 1 &&
                      width == int32_t(image->GetWidth()) && height == int32_t(image->GetHeight());
  const bool whole = copied && cutWidth == width && cutHeight == height && std::fabs(elements[4]) < 0.5f &&
                     std::fabs(elements[5]) < 0.5f;
  if (whole && target != nullptr) return std::make_unique<Gdiplus::CachedBitmap>(image, target);
  std::optional<Gdiplus::Bitmap> made;
  if (whole)
    made.emplace(image->Pixels(), Gdiplus::PixelFormat32bppARGB);
  else
    made.emplace(cutWidth, cutHeight, Gdiplus::PixelFormat32bppARGB);
  Gdiplus::Bitmap& scratch = *made;
  if (scratch.GetLastStatus() != Gdiplus::Ok) return nullptr;
  if (!whole) {
    Gdiplus::Graphics graphics(&scratch);
    if (target != nullptr) {
      graphics.SetPixelOffsetMode(target->GetPixelOffsetMode());
      graphics.SetSmoothingMode(target->GetSmoothingMode());
    }
    if (useTransform) graphics.SetTransform(&centred);
    if (copied) graphics.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    graphics.DrawImage(image.get(), 0, 0, width, height);
  }
  Gdiplus::Graphics own(&scratch);
  return std::make_unique<Gdiplus::CachedBitmap>(std::move(scratch), target != nullptr ? target : &own);
}

void DrawPicture(Gdiplus::Graphics& graphics, const Gdiplus::CachedBitmap* cache, const Gdiplus::Bitmap* image,
                 int32_t width, int32_t height, const Gdiplus::Matrix& placement, const Gdiplus::RectF& box) {
  if (cache != nullptr && cache->GetLastStatus() == Gdiplus::Ok) {
    graphics.DrawCachedBitmap(cache, int32_t(TruncateEdge(box.X)), int32_t(TruncateEdge(box.Y)));
    return;
  }
  if (image == nullptr || image->GetLastStatus() != Gdiplus::Ok) return;
  // A container keeps the outer modes; P composes with the canvas's own
  // translation rather than replacing it.
  const Gdiplus::GraphicsContainer saved = graphics.BeginContainer();
  graphics.MultiplyTransform(&placement);
  graphics.DrawImage(image, 0, 0, width, height);
  graphics.EndContainer(saved);
}

Gdiplus::Matrix OPPicture::Placement() const { return PicturePlacement(width, height, x, y, transform.get()); }

Gdiplus::RectF OPPicture::CacheRect() const { return PictureBox(Placement(), width, height); }

RECT OPPicture::GetBoundRect() const {
  const Gdiplus::RectF box = CacheRect();
  return RECT{TruncateEdge(box.X), TruncateEdge(box.Y), TruncateEdge(double(box.X) + box.Width),
              TruncateEdge(double(box.Y) + box.Height)};
}

Gdiplus::Graphics* OPPicture::LayerGraphics() const {
  if (layer == nullptr) return nullptr;
  RECT area{0, 0, 0, 0};
  deskpane::CInteractLayer* owner = nullptr;
  auto* canvas = dynamic_cast<deskpane::CGraphicsCanvas*>(layer->FindCanvasOwner(&area, nullptr, &owner, false));
  return canvas != nullptr ? canvas->GetGraphics() : nullptr;
}

void OPPicture::BuildCache() {
  if (image == nullptr) return;
  cache = RenderPictureCache(image, width, height, transform.get(), hasTransform != 0, CacheRect(),
                             LayerGraphics());
}

void OPPicture::Init(const Gdiplus::Bitmap* bitmap, std::unique_ptr<Gdiplus::CachedBitmap> given, int32_t atX,
                     int32_t atY, const Gdiplus::Matrix* matrix, bool build) {
  if (bitmap == nullptr) return;
  Adopt(std::shared_ptr<const Gdiplus::Bitmap>(bitmap->Clone(0, 0, int32_t(bitmap->GetWidth()),
                                                       int32_t(bitmap->GetHeight()), Gdiplus::PixelFormat32bppARGB)),
        std::move(given), atX, atY, matrix, build);
}

void OPPicture::Init(std::shared_ptr<const Gdiplus::Bitmap> bitmap, std::unique_ptr<Gdiplus::CachedBitmap> given,
                     int32_t atX, int32_t atY, const Gdiplus::Matrix* matrix, bool build) {
  if (bitmap == nullptr) return;
  // What the copy would be: the same pixels, one frame, 32-bit ARGB.
  const bool asCopied = bitmap->GetLastStatus() == Gdiplus::Ok && bitmap->GetWidth() > 0 &&
                        bitmap->GetHeight() > 0 && bitmap->Frames() == nullptr &&
                        bitmap->GetPixelFormat() == Gdiplus::PixelFormat32bppARGB;
  if (!asCopied) {
    Init(bitmap.get(), std::move(given), atX, atY, matrix, build);
    return;
  }
  Adopt(std::move(bitmap), std::move(given), atX, atY, matrix, build);
}

void OPPicture::Adopt(std::shared_ptr<const Gdiplus::Bitmap> kept, std::unique_ptr<Gdiplus::CachedBitmap> given,
                      int32_t atX, int32_t atY, const Gdiplus::Matrix* matrix, bool build) {
  image = std::move(kept);
  width = image != nullptr ? int32_t(image->GetWidth()) : 0;
  height = image != nullptr ? int32_t(image->GetHeight()) : 0;
  transform = matrix != nullptr ? CopyOf(matrix) : std::make_unique<Gdiplus::Matrix>();
  hasTransform = matrix != nullptr ? 1 : 0;
  x = atX;
  y = atY;
  cache.reset();
  if (given != nullptr && given->GetLastStatus() == Gdiplus::Ok)
    cache = std::move(given);
  else if (build)
    BuildCache();
}

bool OPPicture::LoadFile(const std::u16string& file) {
  std::unique_ptr<Gdiplus::Bitmap> loaded = LoadPicture(file);
  if (loaded == nullptr) return false;
  Gdiplus::Graphics* target = LayerGraphics();
  Gdiplus::Graphics own(loaded.get());
  cache = std::make_unique<Gdiplus::CachedBitmap>(loaded.get(), target != nullptr ? target : &own);
  transform = std::make_unique<Gdiplus::Matrix>();
  // The size goes with the image: a stale size would misplace the cache and
  // cut the direct draw.
  width = int32_t(loaded->GetWidth());
  height = int32_t(loaded->GetHeight());
  image = std::move(loaded);
  return true;
}

void OPPicture::CreateFromFile(int mode, const std::u16string& file, int32_t atX, int32_t atY,
                               const Gdiplus::Matrix* matrix, bool build) {
  if (mode == 1) {
    LoadFile(file);
    return;
  }
  if (mode != 0) return;
  std::unique_ptr<Gdiplus::Bitmap> loaded = LoadPicture(file);
  if (loaded == nullptr) return;
  path = file;
  Init(std::move(loaded), nullptr, atX, atY, matrix, build);
}

void OPPicture::ReleaseCache() {
  // The file only has to be known to load again; no picture of it is made.
  if (path.empty() || !gdi::FileLoads(path.c_str())) return;
  image.reset();
  cache.reset();
}

void OPPicture::MakeReady() {
  if (ImageUsable()) return;
  std::unique_ptr<Gdiplus::Bitmap> loaded = LoadPicture(path);
  if (loaded == nullptr) return;
  image = std::move(loaded);
  BuildCache();
}

int OPPicture::Draw(deskpane::CGraphicsCanvas* canvas, int32_t, int32_t, int32_t, int32_t, bool) {
  MakeReady();
  if (canvas == nullptr || canvas->GetGraphics() == nullptr) return 1;
  DrawPicture(*canvas->GetGraphics(), cache.get(), image.get(), width, height, Placement(), CacheRect());
  return 1;
}

uint32_t OPPicture::SetLayer(deskpane::CInteractLayer* target, bool active) {
  layer = target;
  const RECT area = Grow(GetBoundRect(), 1);
  if (active) {
    DrawIncrement(area);
    if (target != nullptr) target->Redraw(area);
    if (ShouldPublish(0)) Publish();
    return deskpane::kOperateWantsMouse;
  }
  ResetChangedArea();
  AddChangedRect(area, 2);
  ReleaseCache();
  return 0;
}

deskpane::CInteractOperate* OPPicture::Clone() {
  auto* copy = new OPPicture;
  copy->transform = CopyOf(transform.get());
  copy->path = path;
  copy->x = x;
  copy->y = y;
  copy->width = width;
  copy->height = height;
  copy->hasTransform = hasTransform;
  if (image != nullptr)
    copy->image.reset(
        image->Clone(0, 0, int32_t(image->GetWidth()), int32_t(image->GetHeight()), image->GetPixelFormat()));
  copy->BuildCache();
  CopyTo(copy);
  return copy;
}

void OPPicture::ToRecordData(OperationRecordData& data) const {
  data.path = path;
  data.uniqueId = Md5Hash::GetMD5(path);
  data.points = {POINT{x, y}};
  if (transform != nullptr) transform->GetElements(data.matrix.m);
  data.hasTransform = hasTransform;
}

void OPPicture::Publish() {
  if (layer == nullptr) return;
  XmlDocument doc;
  OperationRecordHeader header = RecordHeader();
  header.boundRect = GetBoundRect();
  OperationRecordData data;
  ToRecordData(data);
  XmlElement record = WriteOperationRecord(doc, header, data);
  if (record.IsNull()) return;
  deskpane::InteractMsg msg;
  msg.message = kMsgPublishRecord;
  msg.wParam = reinterpret_cast<uintptr_t>(&doc);
  msg.lParam = reinterpret_cast<intptr_t>(&record);
  layer->ProcessEvent(msg);
}

intptr_t OPPicture::LoadData(const XmlElement* element) {
  if (element == nullptr || element->IsNull()) return -1;
  OperationRecordData data;
  if (LoadRecordData(kPicture, *element, data) != 0 || data.points.empty()) return -1;
  if (!AcceptRecordMatrix(data.matrix)) {
    DESKPANE_LOG(1, u"picture: record matrix refused");
    return -1;
  }
  const Gdiplus::Matrix matrix(data.matrix.m[0], data.matrix.m[1], data.matrix.m[2], data.matrix.m[3],
                               data.matrix.m[4], data.matrix.m[5]);
  const int32_t atX = int32_t(data.points.front().x), atY = int32_t(data.points.front().y);
  const Gdiplus::Matrix* given = data.hasTransform != 0 ? &matrix : nullptr;
  const std::u16string local = deskpane::FindLocalPicture(data.uniqueId);
  if (!local.empty()) {
    CreateFromFile(0, local, atX, atY, given, true);
    return 0;
  }
  // The picture waits for its file: position and transform now, the image
  // with message 1934.
  x = atX;
  y = atY;
  transform = CopyOf(given);
  hasTransform = given != nullptr ? 1 : 0;
  deskpane::IPictureRequests* window = nullptr;
  if (layer != nullptr && layer->factory != nullptr)
    window = dynamic_cast<deskpane::IPictureRequests*>(layer->factory->window);
  if (window == nullptr) return 0;
  window->RequestPictureFile(this, 1, data.uniqueId, data.path);
  return kLoadKeptAlive;
}

intptr_t OPPicture::OnPictureFile(uintptr_t file, intptr_t) {
  const auto* text = reinterpret_cast<const char16_t*>(file);
  if (text == nullptr) return 0;
  std::unique_ptr<Gdiplus::Bitmap> loaded = LoadPicture(text);
  if (loaded == nullptr) return 0;
  const std::unique_ptr<Gdiplus::Matrix> kept = CopyOf(transform.get());
  Init(std::move(loaded), nullptr, x, y, kept.get(), false);
  return 1;
}

void RegisterPictureOperation(deskpane::CInteractLayerFactory& factory) {
  factory.RegisterOperationCreator(kPicture, [](intptr_t, intptr_t) -> deskpane::CInteractOperate* {
    return new OPPicture;
  });
}

}  // namespace Operations
