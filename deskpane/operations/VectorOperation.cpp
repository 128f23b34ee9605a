// The vector-shape operation (see VectorOperation.h).
#include "VectorOperation.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <memory>

#include "GraphicsCanvas.h"
#include "StrokeOperations.h"
#include "VoravadiFactory.h"
#include "win/Text.h"

namespace Operations {

namespace {

using deskpane::InteractOn;

const deskpane::InteractMapEntry kVectorEntries[] = {
    InteractOn<100, &OPVectorgraph::OnStart>(deskpane::kMsgLButtonDown),
    InteractOn<100, &OPVectorgraph::OnMove>(deskpane::kMsgMouseMove),
    InteractOn<100, &OPVectorgraph::OnFinish>(deskpane::kMsgLButtonUp),
    InteractOn<100, &OPVectorgraph::OnCancel>(deskpane::kMsgRButtonDown),
};

uint32_t Straight(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 0) return 0;
  if (a == 255) return p;
  auto channel = [&](int shift) { return std::min<uint32_t>(255, (((p >> shift) & 0xFF) * 255 + a / 2) / a); };
  return a << 24 | channel(16) << 16 | channel(8) << 8 | channel(0);
}

struct HandleDeleter {
  void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};

}  // namespace

DESKPANE_MESSAGE_MAP(OPVectorgraph, IOperation, kVectorEntries);

bool IsBareShapeName(const std::u16string& name) {
  if (name.empty() || name.front() == u'.') return false;
  // A drive form ("c:x") is refused with the separators.
  return name.find_first_of(u"/\\:") == std::u16string::npos && name.find(u'\0') == std::u16string::npos;
}

uint32_t OPVectorgraph::SetLayer(deskpane::CInteractLayer* target, bool active) {
  layer = target;
  if (!active) {
    ReleaseCache();
    return 0;
  }
  if (target != nullptr)
    if (auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(target->factory)) {
      const deskpane::CPaintParam& params = page->GetPaintParam();
      color = params.color;
      shapeName = params.vectorName;
      resourceFolder = params.resourceFolder;
    }
  return deskpane::kOperateWantsMouse;
}

deskpane::CInteractOperate* OPVectorgraph::Clone() {
  auto* copy = new OPVectorgraph;
  copy->shapeName = shapeName;
  copy->color = color;
  copy->lastPoint = lastPoint;
  copy->resourceFolder = resourceFolder;
  CopyTo(copy);
  return copy;
}

RECT OPVectorgraph::GetBoundRect() const {
  if (points.empty()) return RECT{0, 0, 0, 0};
  const POINT a = points.front(), b = points.back();
  return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

Gdiplus::Status OPVectorgraph::SetPen(const Gdiplus::Pen* pen) {
  if (pen == nullptr) return Gdiplus::InvalidParameter;
  color = pen->GetColor().GetValue();  // pens here are always solid
  return Gdiplus::Ok;
}

void OPVectorgraph::OnStart(uintptr_t, int32_t x, int32_t y) {
  points.push_back(POINT{x, y});
  lastPoint = POINT{x, y};
}

void OPVectorgraph::OnMove(uintptr_t, int32_t x, int32_t y) {
  if (points.empty() || (x == lastPoint.x && y == lastPoint.y)) return;
  const RECT before = GetBoundRect();
  points.push_back(POINT{x, y});
  DrawIncrement(Union(before, Inflate(GetBoundRect(), 20)));
  lastPoint = POINT{x, y};
}

void OPVectorgraph::OnFinish(uintptr_t keys, int32_t x, int32_t y) {
  OnMove(keys, x, y);
  if (points.empty()) return;
  ResetChangedArea();
  AddChangedRect(GetBoundRect(), 2);
  if (layer != nullptr) layer->ReleaseOperate(this, 0);
  if (ShouldPublish(0)) Publish();
}

void OPVectorgraph::OnCancel(uintptr_t, int32_t x, int32_t y) {
  points.push_back(POINT{x, y});
  RECT area = Inflate(GetBoundRect(), 20);
  points.clear();
  ReleaseCancelled(area);
}

int OPVectorgraph::Draw(deskpane::CGraphicsCanvas* canvas, int32_t, int32_t, int32_t, int32_t, bool) {
  // A received record names the shape: anything but a bare file name would
  // reach outside the shapes folder.
  if (canvas == nullptr || !IsBareShapeName(shapeName)) return 0;
  std::u16string folder = resourceFolder;
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  const std::string path = win::Utf16ToUtf8(folder + u"Vector/" + shapeName);
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, HandleDeleter> handle(rsvg_handle_new_from_file(path.c_str(), &error));
  if (handle == nullptr) {
    if (error != nullptr) g_error_free(error);
    return 0;
  }
  double svgWidth = 0, svgHeight = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &svgWidth, &svgHeight) || !(svgWidth > 0) ||
      !(svgHeight > 0))
    return 0;
  if (points.empty()) return 0;
  const RECT box = GetBoundRect();
  // Only the part of the box on the canvas is rendered.
  int32_t canvasWidth = 0, canvasHeight = 0;
  canvas->GetSize(&canvasWidth, &canvasHeight);
  const RECT visible = deskpane::IntersectRect(box, RECT{0, 0, canvasWidth, canvasHeight});
  if (deskpane::IsRectEmpty(visible)) return 1;
  const int32_t w = int32_t(visible.right - visible.left), h = int32_t(visible.bottom - visible.top);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return 0;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, double(box.left - visible.left), double(box.top - visible.top));
  cairo_scale(cr, double(box.right - box.left) / svgWidth, double(box.bottom - box.top) / svgHeight);
  const RsvgRectangle viewport{0, 0, svgWidth, svgHeight};
  const bool rendered = rsvg_handle_render_document(handle.get(), cr, &viewport, &error);
  if (error != nullptr) g_error_free(error);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  int result = 0;
  if (rendered) {
    gdi::Bitmap pixels{w, h, std::vector<uint32_t>(size_t(w) * size_t(h))};
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int32_t y = 0; y < h; y++) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
      for (int32_t x = 0; x < w; x++) {
        const uint32_t p = Straight(row[x]);
        pixels.pixels[size_t(y) * size_t(w) + size_t(x)] = p == 0xFF000000u ? color : p;
      }
    }
    const Gdiplus::Bitmap stamp(std::move(pixels));
    Gdiplus::Graphics* graphics = canvas->GetGraphics();
    const Gdiplus::GraphicsContainer saved = graphics->BeginContainer();
    graphics->DrawImage(&stamp, int32_t(visible.left), int32_t(visible.top));
    graphics->EndContainer(saved);
    result = 1;
  }
  cairo_surface_destroy(surface);
  return result;
}

void OPVectorgraph::Publish() { PublishRecord(*this); }

void OPVectorgraph::ToRecordData(OperationRecordData& data) const {
  IOperation::ToRecordData(data);
  data.path = shapeName;
  data.color = color;
}

void OPVectorgraph::FromRecordData(const OperationRecordData& data) {
  IOperation::FromRecordData(data);
  shapeName = data.path;
  color = data.color;
  if (!points.empty()) lastPoint = points.back();
}

bool OPVectorgraph::AcceptRecordData(const OperationRecordData& data) const {
  return data.points.size() <= kMaxRecordPoints;
}

void RegisterVectorOperation(deskpane::CInteractLayerFactory& factory) {
  factory.RegisterOperationCreator(kVectorShape,
                                   [](intptr_t, intptr_t) -> deskpane::CInteractOperate* { return new OPVectorgraph; });
}

}  // namespace Operations
