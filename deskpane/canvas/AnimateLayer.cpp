// The animate layer and the registration of the canvas layers (see
// CanvasLayers.h).
#include "AdjustLayer.h"
#include "CanvasLayers.h"
#include "CaptureAdjustLayer.h"
#include "ClipLayer.h"
#include "DrawingOperations.h"
#include "MaskLayers.h"
#include "PictureLayer.h"
#include "TextEditLayer.h"
#include "TipLayers.h"

namespace Layers {

using deskpane::InteractOn;

namespace {

const deskpane::InteractMapEntry kAnimateEntries[] = {
    InteractOn<102, &CAnimateLayer::OnHitTest>(deskpane::kMsgHitTest),
    InteractOn<250, &CAnimateLayer::OnTimer>(deskpane::kMsgTimer),
};

}  // namespace

DESKPANE_MESSAGE_MAP(CAnimateLayer, deskpane::CInteractLayer, kAnimateEntries);

CAnimateLayer::CAnimateLayer() { name = u"AnimateLayer"; }

CAnimateLayer::~CAnimateLayer() { Stop(); }

bool CAnimateLayer::LoadAnimation(const char16_t* path) {
  const bool loaded = image.Load(path);
  const int32_t frameDelay = image.GetFrameDelay();
  delay = frameDelay > 0 ? frameDelay : 200;
  if (timer) {
    Stop();
    Start();
  }
  return loaded;
}

void CAnimateLayer::Start() {
  if (timer) return;
  timer = SetTimer(kTimerId, uint32_t(delay), 0);
}

void CAnimateLayer::Stop() {
  if (!timer) return;
  KillTimer(kTimerId);
  timer = false;
}

void CAnimateLayer::NextFrame() {
  const uint32_t count = image.GetFrameCount();
  if (count < 1 && timer) Stop();
  ++frame;
  if (count == 0 || frame >= count) frame = 0;
  image.SelectFrame(int32_t(frame));
  InvalidateAll();
}

void CAnimateLayer::Draw(deskpane::CBaseCanvas* target, const RECT&, const RECT&) {
  auto* graphicsCanvas = dynamic_cast<deskpane::CGraphicsCanvas*>(target);
  Gdiplus::Bitmap* shown = image.GetImage();
  if (graphicsCanvas == nullptr || shown == nullptr || shown->GetLastStatus() != Gdiplus::Ok) return;
  graphicsCanvas->GetGraphics()->DrawImage(shown, Gdiplus::Rect(0, 0, int32_t(shown->GetWidth()),
                                                                int32_t(shown->GetHeight())),
                                           0, 0, int32_t(shown->GetWidth()), int32_t(shown->GetHeight()),
                                           Gdiplus::UnitPixel);
}

void RegisterCanvasLayers(deskpane::CVoravadiFactory& page) {
  page.RegisterLayerCreator(deskpane::kLayerPaint, [](uint32_t, intptr_t) -> deskpane::CInteractLayer* {
    return new CPaintLayer;
  });
  page.RegisterLayerCreator(deskpane::kLayerBackground, [](uint32_t, intptr_t) -> deskpane::CInteractLayer* {
    return new CBackgroundLayer;
  });
  page.RegisterLayerCreator(deskpane::kLayerSelect, [](uint32_t, intptr_t) -> deskpane::CInteractLayer* {
    return new CSelectLayer;
  });
  page.RegisterLayerCreator(deskpane::kLayerAnimate, [](uint32_t, intptr_t) -> deskpane::CInteractLayer* {
    return new CAnimateLayer;
  });
  page.RegisterLayerCreator(deskpane::kLayerTooltips, [](uint32_t, intptr_t) -> deskpane::CInteractLayer* {
    return new CTooltipsLayer;
  });
  page.RegisterLayerCreator(deskpane::kLayerMask, [](uint32_t, intptr_t) -> deskpane::CInteractLayer* {
    return new CMaskLayer;
  });
  page.RegisterLayerCreator(deskpane::kLayerGrayed, [](uint32_t, intptr_t) -> deskpane::CInteractLayer* {
    return new CGrayedLayer;
  });
  page.RegisterLayerCreator(deskpane::kLayerCaptureTips, [](uint32_t, intptr_t) -> deskpane::CInteractLayer* {
    return new CCaptureTipsLayer;
  });
  page.RegisterLayerCreator(deskpane::kLayerObjectAdjust, [](uint32_t, intptr_t) -> deskpane::CInteractLayer* {
    return new CObjectAdjustLayer;
  });
  page.RegisterLayerCreator(deskpane::kLayerCaptureAdjust, [](uint32_t, intptr_t) -> deskpane::CInteractLayer* {
    return new CCaptureAdjustLayer;
  });
  page.RegisterLayerCreator(deskpane::kLayerClip, [](uint32_t, intptr_t) -> deskpane::CInteractLayer* {
    return new CClipLayer;
  });
  page.RegisterLayerCreator(deskpane::kLayerTextEdit, [](uint32_t, intptr_t) -> deskpane::CInteractLayer* {
    return new CTextEditLayer;
  });
  RegisterPictureLayer(page);
  Operations::RegisterDrawingOperations(page);
}

}  // namespace Layers
