// The fish-eye operation (see FishEyeOperation.h).
#include "FishEyeOperation.h"

#include <algorithm>
#include <cmath>

#include "GraphicsCanvas.h"
#include "StrokeOperations.h"
#include "VoravadiFactory.h"

namespace Operations {

namespace {

using deskpane::InteractOn;

const deskpane::InteractMapEntry kFishEyeEntries[] = {
    InteractOn<100, &OPFishEye::OnStart>(deskpane::kMsgLButtonDown),
    InteractOn<100, &OPFishEye::OnMove>(deskpane::kMsgMouseMove),
    InteractOn<100, &OPFishEye::OnFinish>(deskpane::kMsgLButtonUp),
    InteractOn<100, &OPFishEye::OnCancel>(deskpane::kMsgRButtonDown),
    InteractOn<20, &OPFishEye::ReleaseSnapshot>(kMsgReleaseSnapshot),
};

RECT Square(POINT centre, int32_t half) {
  return RECT{centre.x - half, centre.y - half, centre.x + half, centre.y + half};
}

}  // namespace

DESKPANE_MESSAGE_MAP(OPFishEye, IOperation, kFishEyeEntries);

namespace {

// Where each pixel of a crop comes from (-1: left zero), as an offset into
// pixel rows `stride` apart. It depends only on the crop's size, margins,
// strength and that stride, which stay the same while a lens moves inside
// the canvas, so the last map is kept per thread.
struct LensMap {
  int32_t w = -1, h = -1, a = 0, b = 0, c = 0, d = 0;
  float k = 0;
  int64_t stride = 0;
  std::vector<int32_t> source;
};

const LensMap& MapFor(int32_t w, int32_t h, int32_t a, int32_t b, int32_t c, int32_t d, float k, int64_t stride) {
  thread_local LensMap map;
  if (map.w == w && map.h == h && map.a == a && map.b == b && map.c == c && map.d == d && map.k == k &&
      map.stride == stride)
    return map;
  map = LensMap{w, h, a, b, c, d, k, stride, std::vector<int32_t>(size_t(w) * size_t(h), -1)};
  const int64_t f = int64_t(w) + a + c, g = int64_t(h) + b + d;
  const int64_t cx = f / 2, cy = g / 2, r = std::min(f, g) / 2;
  const double s = double(r) / std::log(double(k) * double(r) + 1);
  for (int64_t y = b - cy; y < g - cy - d; y++)
    for (int64_t x = a - cx; x < f - cx - c; x++) {
      const int64_t dx = x + cx - a, dy = y + cy - b;
      const double dist = std::sqrt(double(x * x + y * y));
      int64_t sx = dx, sy = dy;
      if (r > 0 && dist <= double(r)) {
        const double angle = std::atan2(double(y), double(x));
        const double rho = (std::exp(dist / s) - 1) / double(k);
        sx = int64_t(std::cos(angle) * rho) + cx - a;
        sy = int64_t(std::sin(angle) * rho) + cy - b;
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
      }
      map.source[size_t(dy) * size_t(w) + size_t(dx)] = int32_t(sy * stride + sx);
    }
  return map;
}

// to[i] = in[from[i]], or 0 where from[i] is negative. Without a branch per
// pixel, which the circle's edge would mispredict on every row: a negative
// offset reads in[0] and is masked off.
void Gather(const uint32_t* __restrict in, const int32_t* __restrict from, uint32_t* __restrict to, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const int32_t at = from[i];
    const uint32_t keep = uint32_t(at >> 31) ^ 0xFFFFFFFFu;
    to[i] = in[at & int32_t(keep)] & keep;
  }
}

// The lens of the w x h crop whose first pixel is `in`, its rows `stride`
// pixels apart, into `out` (resized to fit).
void Lens(const uint32_t* in, int64_t stride, int32_t w, int32_t h, int32_t a, int32_t b, int32_t c, int32_t d,
          float k, std::vector<uint32_t>& out) {
  const LensMap& map = MapFor(w, h, a, b, c, d, k, stride);
  out.resize(map.source.size());
  Gather(in, map.source.data(), out.data(), map.source.size());
}

// True when the world transform is at most a translation: the image is then
// drawn pixel for pixel.
bool OnlyMoves(const Gdiplus::Graphics& graphics) {
  Gdiplus::Matrix transform;
  float m[6];
  return graphics.GetTransform(&transform) == Gdiplus::Ok && transform.GetElements(m) == Gdiplus::Ok && m[0] == 1 &&
         m[1] == 0 && m[2] == 0 && m[3] == 1;
}

}  // namespace

std::unique_ptr<Gdiplus::Bitmap> FishEyeTransform(const Gdiplus::Bitmap& crop, int32_t a, int32_t b, int32_t c,
                                                  int32_t d, float k) {
  const Gdiplus::PixelFormat format = crop.GetPixelFormat();
  if (format != Gdiplus::PixelFormat32bppARGB && format != Gdiplus::PixelFormat32bppPARGB &&
      format != Gdiplus::PixelFormat32bppRGB && format != Gdiplus::PixelFormat24bppRGB)
    return nullptr;  // indexed formats have no pixels to move
  const int32_t w = int32_t(crop.GetWidth()), h = int32_t(crop.GetHeight());
  std::vector<uint32_t> out;
  Lens(crop.Pixels().pixels.data(), w, w, h, a, b, c, d, k, out);
  return std::make_unique<Gdiplus::Bitmap>(gdi::Bitmap{w, h, std::move(out)}, format);
}

uint32_t OPFishEye::SetLayer(deskpane::CInteractLayer* target, bool active) {
  layer = target;
  if (!active) {
    ReleaseCache();
    return 0;
  }
  if (target != nullptr)
    if (auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(target->factory))
      radius = std::clamp(page->GetPaintParam().fishEyeSize, 1, kMaxFishEyeRadius);
  return deskpane::kOperateWantsMouse;
}

deskpane::CInteractOperate* OPFishEye::Clone() {
  auto* copy = new OPFishEye;
  copy->radius = radius;
  copy->strength = strength;
  copy->lastCentre = lastCentre;
  CopyTo(copy);
  return copy;
}

RECT OPFishEye::GetBoundRect() const {
  if (points.empty()) return RECT{0, 0, 0, 0};
  return Square(points.front(), radius + 1);
}

void OPFishEye::OnMove(uintptr_t, int32_t x, int32_t y) {
  const POINT point{x, y};
  RECT old{0, 0, 0, 0};
  if (!points.empty()) {
    if (point.x == lastCentre.x && point.y == lastCentre.y) return;
    old = Square(lastCentre, radius);
  }
  points.assign(1, point);
  lastCentre = point;
  DrawIncrement(Union(old, Square(point, radius)));
}

void OPFishEye::OnStart(uintptr_t keys, int32_t x, int32_t y) {
  OnMove(keys, x, y);
  if (layer != nullptr) {
    deskpane::InteractMsg msg;
    msg.message = kMsgGetTickCount;
    layer->ProcessEvent(msg);
    timestamp = uint32_t(msg.result);
  }
}

void OPFishEye::OnFinish(uintptr_t keys, int32_t x, int32_t y) {
  OnMove(keys, x, y);
  snapshot.reset();
  if (layer != nullptr) layer->ReleaseOperate(this, 0);
  ResetChangedArea();
  AddChangedPoint(POINT{x, y}, radius + 2);
  if (ShouldPublish(0)) Publish();
}

void OPFishEye::OnCancel(uintptr_t, int32_t x, int32_t y) {
  snapshot.reset();
  points.clear();
  RECT area = Square(POINT{x, y}, radius + 20);
  ReleaseCancelled(area);
}

int OPFishEye::Draw(deskpane::CGraphicsCanvas* canvas, int32_t, int32_t, int32_t, int32_t, bool final) {
  if (canvas == nullptr || points.empty()) return 1;
  if (snapshot == nullptr) {
    // The committed image: the canvas's snapshot when it keeps one.
    snapshot = canvas->HasCache()
                   ? std::make_shared<Gdiplus::Bitmap>(canvas->cache->Pixels(), Gdiplus::PixelFormat32bppARGB)
                   : std::make_shared<Gdiplus::Bitmap>(canvas->GetBitmap()->Pixels(), Gdiplus::PixelFormat32bppARGB);
    if (snapshot->GetLastStatus() != Gdiplus::Ok) {
      snapshot.reset();
      return 0;
    }
  }
  const POINT centre = points.front();
  const int64_t r = radius;
  int64_t left = centre.x - r, top = centre.y - r, width = 2 * r, height = 2 * r;
  int64_t a = 0, b = 0, c = 0, d = 0;
  if (left < 0) {
    a = -left;
    left = 0;
    width = r + centre.x;
  }
  if (top < 0) {
    b = -top;
    top = 0;
    height = r + centre.y;
  }
  const int64_t snapW = snapshot->GetWidth(), snapH = snapshot->GetHeight();
  if (left + width > snapW) {
    c = left + width - snapW;
    width -= c;
  }
  if (top + height > snapH) {
    d = top + height - snapH;
    height -= d;
  }
  int result = 0;
  if (width > 0 && height > 0) {
    // The lens reads the snapshot in place (the snapshot is already the
    // 32-bit copy a crop would be), into a buffer kept per thread: a move
    // neither copies the crop out nor maps fresh pages for the lens.
    result = 1;
    thread_local std::vector<uint32_t> buffer;
    Lens(&snapshot->Pixels().pixels[size_t(top) * size_t(snapW) + size_t(left)], snapW, int32_t(width),
         int32_t(height), int32_t(a), int32_t(b), int32_t(c), int32_t(d), strength, buffer);
    Gdiplus::Bitmap lens(gdi::Bitmap{int32_t(width), int32_t(height), std::move(buffer)},
                         Gdiplus::PixelFormat32bppARGB);
    Gdiplus::Graphics* graphics = canvas->GetGraphics();
    const Gdiplus::GraphicsContainer saved = graphics->BeginContainer();
    // Within the caller's clip: the lens square is always inside the area
    // a move redraws.
    graphics->IntersectClip(Gdiplus::Rect(int32_t(left), int32_t(top), int32_t(width), int32_t(height)));
    if (canvas->GetBitmap()->HasAlpha() && graphics->GetCompositingMode() == Gdiplus::CompositingModeSourceOver &&
        OnlyMoves(*graphics)) {
      // The square cleared to transparency and the lens drawn over it is
      // the lens copied in: over a transparent pixel the source comes
      // through as it is.
      graphics->SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    } else {
      graphics->Clear(Gdiplus::Color(0x00FFFFFF));
    }
    graphics->DrawImage(&lens, int32_t(left), int32_t(top));
    graphics->EndContainer(saved);
    buffer = std::move(lens.Pixels().pixels);
  }
  if (final) snapshot.reset();
  return result;
}

void OPFishEye::Publish() { PublishRecord(*this); }

void OPFishEye::ToRecordData(OperationRecordData& data) const {
  IOperation::ToRecordData(data);
  data.radius = radius;
}

void OPFishEye::FromRecordData(const OperationRecordData& data) {
  IOperation::FromRecordData(data);
  radius = data.radius;
  if (!points.empty()) lastCentre = points.front();
  snapshot.reset();
}

bool OPFishEye::AcceptRecordData(const OperationRecordData& data) const {
  return data.radius >= 1 && data.radius <= kMaxFishEyeRadius && data.points.size() <= 1;
}

void RegisterFishEyeOperation(deskpane::CInteractLayerFactory& factory) {
  factory.RegisterOperationCreator(kFishEye,
                                   [](intptr_t, intptr_t) -> deskpane::CInteractOperate* { return new OPFishEye; });
}

}  // namespace Operations
