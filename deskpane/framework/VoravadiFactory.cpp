// The page factory (see VoravadiFactory.h).
#include "VoravadiFactory.h"

#include <algorithm>
#include <cmath>

#include "DeskpaneLog.h"
#include "InteractWnd.h"
#include "PictureResources.h"

namespace Layers {

CAppearanceLayer::CAppearanceLayer() {
  canvas = new deskpane::CGraphicsCanvas;
  name = u"AppearanceLayer";
}

CFloatLayer::CFloatLayer(bool ownCanvas) {
  if (ownCanvas) canvas = new deskpane::CGraphicsCanvas;
}

}  // namespace Layers

namespace deskpane {

namespace {

CInteractLayer* NewAppearanceLayer(uint32_t, intptr_t) { return new Layers::CAppearanceLayer; }
CInteractLayer* NewFloatLayer(uint32_t flags, intptr_t) { return new Layers::CFloatLayer((flags & 1) != 0); }

void DeleteIfLive(CInteractLayerFactory& factory, CInteractLayer* layer) {
  if (factory.IsLayer(layer)) delete layer;
}

}  // namespace

CVoravadiFactory::CVoravadiFactory(CInteractWnd* owner, int32_t width, int32_t height, int mode)
    : CInteractLayerFactory(owner), pageWidth(width), pageHeight(height), boardMode(mode) {
  RegisterLayerCreator(kLayerAppearance, &NewAppearanceLayer);
  RegisterLayerCreator(kLayerFloat, &NewFloatLayer);
}

CVoravadiFactory::~CVoravadiFactory() {
  thumbnail.reset();
  if (IsLayer(floatLayer)) {
    floatLayer->visible = false;
    delete floatLayer;
  }
  // Each deletion clears its role (OnLayerDestroyed), and a role already
  // gone with an earlier layer's subtree is null by the time it is read.
  for (CInteractLayer** role :
       {&animateLayer, &grayedLayer, &maskLayer, &clipLayer, &paintLayer, &backgroundLayer, &rootLayer})
    DeleteIfLive(*this, *role);
  layersById.clear();
  centredLayers.clear();
}

void CVoravadiFactory::OnLayerDestroyed(CInteractLayer* layer) {
  std::u16string id;
  InteractMsg ask;
  ask.message = kMsgGetLayerId;
  ask.wParam = reinterpret_cast<uintptr_t>(&id);
  if (layer->ProcessEvent(ask) && ask.result != 0) layersById.erase(id);
  // A layer that does not tell its identifier must not stay reachable by
  // it either: a later notification would reach freed memory.
  std::erase_if(layersById, [layer](const auto& entry) { return entry.second == layer; });
  centredLayers.erase(layer);
  for (CInteractLayer** role : {&rootLayer, &backgroundLayer, &paintLayer, &tooltipsLayer, &floatLayer, &maskLayer,
                                &grayedLayer, &animateLayer, &clipLayer})
    if (*role == layer) *role = nullptr;
  CInteractLayerFactory::OnLayerDestroyed(layer);
}

void CVoravadiFactory::BuildLayers() {
  rootLayer = CreateLayer(kLayerAppearance, nullptr, 0, 0);
  if (rootLayer == nullptr) {
    DESKPANE_LOG(2, u"page without a root layer");
    return;
  }
  rootLayer->SetBounds(0, 0, pageWidth, pageHeight, false);
  int32_t size[2] = {pageWidth, pageHeight};
  backgroundLayer = CreateLayer(kLayerBackground, rootLayer, 0, reinterpret_cast<intptr_t>(size));
  if (backgroundLayer != nullptr) backgroundLayer->SetBounds(0, 0, pageWidth, pageHeight, false);
  CreateMaskLayer();
  if (boardMode != 1) CreateClipLayer();
  grayedLayer = CreateLayer(kLayerGrayed, rootLayer, kLayerTopBand, 0);
  if (grayedLayer != nullptr) grayedLayer->SetBounds(0, 0, pageWidth, pageHeight, false);
  paintLayer = CreateLayer(kLayerPaint, rootLayer, 1, 0);
  if (paintLayer != nullptr) {
    if (Layers::IPaintLayerActions* actions = PaintActions()) actions->SetAntialias(true);
    paintLayer->SetBounds(0, 0, pageWidth, pageHeight, false);
    RegisterLayerId(paintLayer, kPaintLayerId);
  }
  if (backgroundLayer != nullptr) RegisterLayerId(backgroundLayer, kBackgroundLayerId);
}

Layers::IPaintLayerActions* CVoravadiFactory::PaintActions() const {
  return dynamic_cast<Layers::IPaintLayerActions*>(paintLayer);
}

void CVoravadiFactory::SetTool(uint32_t code) {
  CloseFloatLayer(code != kToolClear);
  if (code == kToolUndo || code == kToolRedo || code == kToolClear) {
    if (Layers::IPaintLayerActions* actions = PaintActions()) {
      if (code == kToolUndo)
        actions->Undo();
      else if (code == kToolRedo)
        actions->Redo();
      else
        actions->ClearAll();
    }
    if (code == kToolClear)
      if (auto* requests = dynamic_cast<IPictureRequests*>(window)) requests->ClearWaitingPictures();
    if (currentTool == kToolText) CreateTextEditLayer();
    return;
  }
  if (code == kToolText) CreateTextEditLayer();
  if (boardMode == 3 && clipLayer != nullptr) {
    InteractMsg adjust;
    adjust.message = kMsgClipAdjust;
    if (currentTool == 0 && (code & 0x1000)) {
      adjust.wParam = 7;
      adjust.lParam = 7;
      clipLayer->ProcessEvent(adjust);
      if (paintLayer != nullptr) paintLayer->SetFocus();
    } else if (code == 0) {
      adjust.wParam = 6;
      adjust.lParam = 6;
      clipLayer->ProcessEvent(adjust);
      if (clipLayer != nullptr) clipLayer->SetFocus();
    }
  }
  currentTool = code;
}

void CVoravadiFactory::CloseFloatLayer(bool commit) {
  if (floatLayer == nullptr) return;
  CInteractLayer* closing = floatLayer;
  void (*complete)(intptr_t) = nullptr;
  intptr_t argument = 0;
  if (commit) {
    InteractMsg ask;
    ask.message = kMsgFloatComplete;
    if (closing->ProcessEvent(ask) && ask.result != 0) {
      complete = reinterpret_cast<void (*)(intptr_t)>(ask.result);
      argument = ask.extra;
    }
  }
  floatLayer = nullptr;
  if (IsLayer(closing)) {
    closing->SetVisible(false);
    delete closing;
  }
  if (complete != nullptr) complete(argument);
}

CInteractLayer* CVoravadiFactory::CreatePictureLayer(Gdiplus::Bitmap* bitmap, int32_t x, int32_t y, int32_t flag) {
  if (bitmap == nullptr || bitmap->GetWidth() == 0 || bitmap->GetHeight() == 0) return nullptr;
  CloseFloatLayer(true);
  // Flag bit 1: the layer takes the bitmap.
  CInteractLayer* layer = CreateLayer(kLayerPicture, rootLayer, 2, reinterpret_cast<intptr_t>(bitmap));
  if (layer == nullptr) return nullptr;
  layer->SetBounds(0, 0, pageWidth, pageHeight, false);
  auto* picture = dynamic_cast<Layers::IPicturePlacement*>(layer);
  if (picture != nullptr) picture->MovePicture(x, y);
  layer->Invalidate(RECT{x, y, long(x) + long(bitmap->GetWidth()), long(y) + long(bitmap->GetHeight())});
  floatLayer = layer;
  if (picture != nullptr) {
    picture->StoreFlag(flag);
    picture->ShowAdjustFrame();
  }
  return layer;
}

void CVoravadiFactory::AddPicture(Gdiplus::PointF position, const Gdiplus::Matrix* transform,
                                  std::unique_ptr<Gdiplus::Bitmap> bitmap) {
  if (Layers::IPaintLayerActions* actions = PaintActions())
    actions->AddPicture(position, transform, std::move(bitmap));
}

CInteractLayer* CVoravadiFactory::CreateTextEditLayer() {
  CloseFloatLayer(true);
  CInteractLayer* layer = CreateLayer(kLayerTextEdit, rootLayer, 0, 0);
  if (layer == nullptr) return nullptr;
  layer->SetBounds(0, 0, pageWidth, pageHeight, false);
  // Text goes anywhere on the page, or within the clip selection when the
  // page has a clip layer.
  RECT bounds{0, 0, pageWidth, pageHeight};
  if (auto* clip = dynamic_cast<Layers::IClipSelection*>(clipLayer)) bounds = IntersectRect(bounds, clip->GetSelection());
  if (auto* edit = dynamic_cast<Layers::ITextEditBounds*>(layer)) edit->SetEditBounds(bounds);
  floatLayer = layer;
  return layer;
}

CInteractLayer* CVoravadiFactory::CreateMaskLayer() {
  CloseFloatLayer(true);
  CInteractLayer* layer = CreateLayer(kLayerMask, rootLayer, kLayerTopBand, 0);
  if (layer == nullptr) return nullptr;
  layer->SetBounds(0, 0, pageWidth, pageHeight, false);
  layer->InvalidateAll();
  maskLayer = layer;
  if (auto* mask = dynamic_cast<Layers::IMaskActions*>(layer)) {
    mask->SetHole(RECT{0, 0, 200, 200});
    mask->CreateFrame();
  }
  return layer;
}

CInteractLayer* CVoravadiFactory::CreateClipLayer() {
  CloseFloatLayer(true);
  CInteractLayer* layer = CreateLayer(kLayerClip, rootLayer, kLayerTopBand, 0);
  if (layer == nullptr) return nullptr;
  layer->SetBounds(0, 0, pageWidth, pageHeight, false);
  layer->InvalidateAll();
  clipLayer = layer;
  return layer;
}

CInteractLayer* CVoravadiFactory::CreateOverlay(uint32_t code, CInteractLayer* parent) {
  CInteractLayer* layer = CreateLayer(code, parent != nullptr ? parent : rootLayer, kLayerTopBand, 0);
  if (layer == nullptr) return nullptr;
  layer->visible = true;
  layer->BringToTop(false);
  layer->SetBounds(0, 0, 300, 300, false);
  return layer;
}

CInteractLayer* CVoravadiFactory::CreateTooltipsLayer(CInteractLayer* parent) {
  CInteractLayer* layer = CreateOverlay(kLayerTooltips, parent);
  if (layer != nullptr && tooltipsLayer == nullptr) tooltipsLayer = layer;
  return layer;
}

CInteractLayer* CVoravadiFactory::CreateCaptureTipsLayer(CInteractLayer* parent) {
  return CreateOverlay(kLayerCaptureTips, parent);
}

namespace {

void StoreOptions(CInteractWnd* window, int32_t flags, const RECT* rect, uint32_t VoravadiOptions::*field) {
  auto* host = dynamic_cast<IBoardOptions*>(window);
  if (host == nullptr) return;
  if (flags >= 0) host->GetOptions().*field = uint32_t(flags);
  if (rect != nullptr) host->GetOptions().drawRect = *rect;
}

}  // namespace

RECT CVoravadiFactory::GetWorkRect() const {
  if (boardMode == 3) {
    auto* clip = dynamic_cast<Layers::IClipSelection*>(clipLayer);
    return clip != nullptr ? clip->GetSelection() : RECT{0, 0, 0, 0};
  }
  if (auto* mask = dynamic_cast<Layers::IMaskActions*>(maskLayer)) return mask->GetHole();
  if (paintLayer != nullptr) return RECT{0, 0, paintLayer->width, paintLayer->height};
  return RECT{0, 0, 0, 0};
}

void CVoravadiFactory::SetClipOptions(int32_t flags, const RECT* rect, bool noApply, bool store) {
  if (clipLayer == nullptr) CreateClipLayer();
  if (store) StoreOptions(window, flags, rect, &VoravadiOptions::clipFlags);
  if (clipLayer == nullptr || noApply) return;
  if (flags >= 0) clipLayer->SetVisible((flags & 2) != 0);
  if (auto* clip = dynamic_cast<Layers::IClipSelection*>(clipLayer); clip != nullptr && rect != nullptr)
    clip->SetSelection(*rect);
}

void CVoravadiFactory::SetMaskOptions(int32_t flags, const RECT* rect, bool noApply, bool store) {
  if (maskLayer == nullptr) CreateMaskLayer();
  if (store) StoreOptions(window, flags, rect, &VoravadiOptions::maskFlags);
  if (maskLayer == nullptr || noApply) return;
  auto* mask = dynamic_cast<Layers::IMaskActions*>(maskLayer);
  if (flags >= 0) {
    maskLayer->SetVisible((flags & 2) != 0);
    if (mask != nullptr) mask->SetActive(flags & 1);
  }
  if (mask != nullptr && rect != nullptr) mask->SetHole(*rect);
}

void CVoravadiFactory::SetMaskText(bool flag, const char16_t* text) {
  if (auto* mask = dynamic_cast<Layers::IMaskActions*>(maskLayer)) mask->ShowFrameTip(flag, text);
}

void CVoravadiFactory::SetMaskState(int32_t state, const RECT* rect) {
  StoreOptions(window, state, rect, &VoravadiOptions::maskFlags);
}

void CVoravadiFactory::SetBackgroundKind(int kind) {
  if (auto* background = dynamic_cast<Layers::IBackgroundActions*>(backgroundLayer)) background->SetBackgroundKind(kind);
}

void CVoravadiFactory::RegisterLayerId(CInteractLayer* layer, const std::u16string& id) {
  if (layer == nullptr) return;
  InteractMsg tell;
  tell.message = kMsgSetLayerId;
  tell.wParam = reinterpret_cast<uintptr_t>(&id);
  layer->ProcessEvent(tell);
  layersById[id] = layer;
}

CInteractLayer* CVoravadiFactory::FindLayerById(const std::u16string& id) const {
  auto found = layersById.find(id);
  return found == layersById.end() ? nullptr : found->second;
}

void CVoravadiFactory::ApplyNotification(const std::u16string& text) {
  XmlDocument document;
  if (!document.LoadXml(text)) return;
  const XmlElement root = document.GetDocumentElement();
  if (root.IsNull() || root.GetNodeName() != u"notify" || root.GetAttribute(u"type") != u"voravadi") return;
  const XmlElement factoryElement = root.FindChild(u"factory");
  if (factoryElement.IsNull()) return;
  const XmlElement layerElement = factoryElement.FindChild(u"layer");
  if (layerElement.IsNull()) return;
  const std::u16string action = layerElement.GetAttribute(u"action");
  const std::u16string id = layerElement.GetAttribute(u"id");
  CInteractLayer* layer = id.empty() ? nullptr : FindLayerById(id);
  if (layer == nullptr) return;
  struct Route {
    const char16_t* action;
    const char16_t* child;
    uint32_t message;
  };
  static const Route kRoutes[] = {
      {u"paint", u"operation", kMsgOperationLoad},
      {u"background", u"operation", kMsgBackgroundLoad},
      {u"update", u"layer_data", kMsgLayerUpdate},
      {u"command", u"command_data", kMsgLayerCommand},
  };
  for (const Route& route : kRoutes) {
    if (action != route.action) continue;
    const XmlElement child = layerElement.FindChild(route.child);
    if (child.IsNull()) return;
    InteractMsg msg;
    msg.message = route.message;
    msg.wParam = reinterpret_cast<uintptr_t>(&child);
    layer->ProcessEvent(msg);
    return;
  }
}

int CVoravadiFactory::WrapNotification(XmlDocument& document, const XmlElement& layerElement) {
  XmlElement notify = document.CreateElement(u"notify");
  notify.SetAttribute(u"type", u"voravadi");
  notify.SetAttribute(u"version", u"1.0");
  XmlElement factoryElement = document.CreateElement(u"factory");
  factoryElement.SetAttribute(u"id", u"");
  notify.AppendChild(factoryElement);
  factoryElement.AppendChild(layerElement);
  document.SetDocumentElement(notify);
  return 0;
}

CGraphicsCanvas* CVoravadiFactory::GetRootCanvas() const {
  return rootLayer != nullptr ? dynamic_cast<CGraphicsCanvas*>(rootLayer->canvas) : nullptr;
}

Gdiplus::Bitmap* CVoravadiFactory::GetRootBitmap() const {
  CGraphicsCanvas* canvas = GetRootCanvas();
  return canvas != nullptr ? canvas->GetBitmap() : nullptr;
}

void CVoravadiFactory::FlushRegion(long left, long top, long right, long bottom, RECT* out) {
  CGraphicsCanvas* canvas = GetRootCanvas();
  RECT found{0, 0, 0, 0};
  if (canvas != nullptr) {
    found = IntersectRect(RECT{left, top, right, bottom}, canvas->PresentBox());
    if (!IsRectEmpty(found)) rootLayer->Render(nullptr, nullptr);
  }
  if (out != nullptr) *out = found;
}

std::unique_ptr<Gdiplus::Bitmap> CVoravadiFactory::CopyCanvasRegion(const RECT& rect, RECT* out) {
  CGraphicsCanvas* canvas = GetRootCanvas();
  if (canvas == nullptr) return nullptr;
  int32_t w, h;
  canvas->GetVisibleSize(&w, &h);
  const RECT cut = IntersectRect(rect, RECT{0, 0, w, h});
  if (out != nullptr) *out = cut;
  if (IsRectEmpty(cut)) return nullptr;
  FlushRegion(cut.left, cut.top, cut.right, cut.bottom, nullptr);
  return std::unique_ptr<Gdiplus::Bitmap>(canvas->GetBitmap()->Clone(
      int32_t(cut.left), int32_t(cut.top), int32_t(cut.right - cut.left), int32_t(cut.bottom - cut.top),
      Gdiplus::PixelFormat32bppARGB));
}

std::unique_ptr<Gdiplus::Bitmap> CVoravadiFactory::MakeThumbnail(const RECT& rect, int32_t width, int32_t height) {
  if (paintLayer != nullptr) paintLayer->Redraw(rect);
  FlushRegion(rect.left, rect.top, rect.right, rect.bottom, nullptr);
  CGraphicsCanvas* canvas = GetRootCanvas();
  if (canvas == nullptr || width <= 0 || height <= 0 || IsRectEmpty(rect)) return nullptr;
  const double rw = double(rect.right - rect.left), rh = double(rect.bottom - rect.top);
  int32_t drawnW, drawnH;
  if (width / rw > height / rh) {
    drawnH = height;
    drawnW = int32_t(rw * (height / rh));
  } else {
    drawnW = width;
    drawnH = int32_t((width / rw) * rh);
  }
  drawnW = std::max(drawnW, 1);
  drawnH = std::max(drawnH, 1);
  auto result = std::make_unique<Gdiplus::Bitmap>(width, height, Gdiplus::PixelFormat32bppARGB);
  if (result->GetLastStatus() != Gdiplus::Ok) return nullptr;
  Gdiplus::Graphics g(result.get());
  g.Clear(Gdiplus::Color(0xFFFFFFFF));
  // The area must lie on the canvas to be copied out of it.
  const RECT cut = IntersectRect(rect, RECT{0, 0, canvas->width, canvas->height});
  if (IsRectEmpty(cut)) return nullptr;
  std::unique_ptr<Gdiplus::Bitmap> copy(canvas->GetBitmap()->Clone(
      int32_t(cut.left), int32_t(cut.top), int32_t(cut.right - cut.left), int32_t(cut.bottom - cut.top),
      Gdiplus::PixelFormat32bppARGB));
  if (copy == nullptr) return nullptr;
  g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBilinear);
  const int32_t x = std::max((width - drawnW) / 2, 0), y = std::max((height - drawnH) / 2, 0);
  if (g.DrawImage(copy.get(), Gdiplus::Rect(x, y, drawnW, drawnH), 0, 0, int32_t(copy->GetWidth()),
                  int32_t(copy->GetHeight()), Gdiplus::UnitPixel) != Gdiplus::Ok)
    return nullptr;
  return result;
}

void CVoravadiFactory::SetThumbnail(const RECT& rect, int32_t width, int32_t height) {
  if (width == thumbnailWidth && height == thumbnailHeight && rect.left == thumbnailRect.left &&
      rect.top == thumbnailRect.top && rect.right == thumbnailRect.right && rect.bottom == thumbnailRect.bottom)
    return;
  thumbnail.reset();
  thumbnailWidth = width;
  thumbnailHeight = height;
  thumbnailRect = rect;
  if (width > 0 && height > 0) RefreshThumbnail();
}

void CVoravadiFactory::RefreshThumbnail() {
  if (boardMode != 1) return;
  const RECT page{0, 0, pageWidth, pageHeight};
  const RECT area = IsRectEmpty(thumbnailRect) ? page : IntersectRect(thumbnailRect, page);
  thumbnail = MakeThumbnail(area, thumbnailWidth, thumbnailHeight);
}

RECT CVoravadiFactory::GetContentBounds() const {
  Layers::IPaintLayerActions* actions = PaintActions();
  return actions != nullptr ? actions->GetContentBounds() : RECT{0, 0, 0, 0};
}

void CVoravadiFactory::CenterLayer(const RECT& rect, CInteractLayer* layer) {
  if (layer == nullptr) return;
  const long w = rect.right - rect.left, h = rect.bottom - rect.top;
  InteractMsg move;
  move.message = kMsgMove;
  move.x = int32_t((w - layer->width) / 2);
  move.y = int32_t((h - layer->height) / 2);
  layer->ProcessEvent(move);
}

void CVoravadiFactory::CenterLayers(const RECT& rect) {
  for (CInteractLayer* layer : centredLayers) CenterLayer(rect, layer);
}

CInteractLayer* CVoravadiFactory::GetSelectLayer() const {
  return floatLayer != nullptr && floatLayer->GetName() == u"SelectLayer" ? floatLayer : nullptr;
}

}  // namespace deskpane
