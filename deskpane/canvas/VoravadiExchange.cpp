// The canvas window's exchange with files and the clipboard: saving the
// page as BMP, JPEG, PNG or an animated GIF, and copying a selection.
#include <algorithm>

#include "CanvasLayers.h"
#include "ClipLayer.h"
#include "CaptureAdjustLayer.h"
#include "GifEncoder.h"
#include "TipLayers.h"
#include "VoravadiClipboard.h"
#include "VoravadiWnd.h"

namespace deskpane {

namespace {

// GDI+'s quality for a JPEG of the capture board.
constexpr uint32_t kCaptureJpegQuality = 90;

Layers::CPaintLayer* PaintOf(CVoravadiFactory* page) {
  return page != nullptr ? dynamic_cast<Layers::CPaintLayer*>(page->GetPaintLayer()) : nullptr;
}

// The area limited to the bitmap; with `wholeWhenEmpty` an empty result is
// the whole bitmap.
RECT LimitToBitmap(RECT area, const Gdiplus::Bitmap& bitmap, bool wholeWhenEmpty) {
  area.left = std::max(area.left, 0L);
  area.top = std::max(area.top, 0L);
  area.right = std::min(area.right, long(bitmap.GetWidth()));
  area.bottom = std::min(area.bottom, long(bitmap.GetHeight()));
  if (wholeWhenEmpty && IsRectEmpty(area)) area = RECT{0, 0, long(bitmap.GetWidth()), long(bitmap.GetHeight())};
  return area;
}

std::unique_ptr<Gdiplus::Bitmap> CloneArea(const Gdiplus::Bitmap& bitmap, const RECT& area) {
  if (IsRectEmpty(area)) return nullptr;
  return std::unique_ptr<Gdiplus::Bitmap>(bitmap.Clone(int32_t(area.left), int32_t(area.top),
                                                       int32_t(area.right - area.left),
                                                       int32_t(area.bottom - area.top), Gdiplus::PixelFormat32bppARGB));
}

// The page drawn whole onto its root canvas.
void RenderPage(CVoravadiFactory* page) {
  if (Layers::CPaintLayer* paint = PaintOf(page)) paint->RedrawAll();
  if (CInteractLayer* root = page->GetRootLayer()) root->InvalidateAll();
  RECT shown;
  page->FlushRegion(0, 0, page->pageWidth, page->pageHeight, &shown);
}

// The clip layer's handles and tip, hidden while the page is saved.
class ClipFrameHidden {
 public:
  explicit ClipFrameHidden(CVoravadiFactory* page)
      : clip_(page != nullptr ? dynamic_cast<Layers::CClipLayer*>(page->GetClipLayer()) : nullptr) {
    if (clip_ == nullptr) return;
    if (clip_->adjustLayer != nullptr) {
      handlesShown_ = clip_->adjustLayer->IsVisible();
      clip_->adjustLayer->SetVisible(false);
    }
    if (clip_->captureTips != nullptr) {
      tipShown_ = clip_->captureTips->IsVisible();
      clip_->captureTips->SetVisible(false);
    }
  }
  ~ClipFrameHidden() {
    if (clip_ == nullptr || clip_->factory == nullptr || !clip_->factory->IsLayer(clip_)) return;
    if (clip_->adjustLayer != nullptr && handlesShown_) clip_->adjustLayer->SetVisible(true);
    if (clip_->captureTips != nullptr && tipShown_) clip_->captureTips->SetVisible(true);
  }
  ClipFrameHidden(const ClipFrameHidden&) = delete;
  ClipFrameHidden& operator=(const ClipFrameHidden&) = delete;

 private:
  Layers::CClipLayer* clip_;
  bool handlesShown_ = false;
  bool tipShown_ = false;
};

const gdi::ImageEncoder* FindEncoder(const char16_t* mimeType) {
  for (const gdi::ImageEncoder& encoder : gdi::ImageEncoders())
    if (encoder.mimeType == mimeType) return &encoder;
  return nullptr;
}

}  // namespace

bool CVoravadiWnd::SaveImage(int32_t format, const std::u16string& path) {
  const char16_t* mimeType = nullptr;
  switch (format) {
    case 0: mimeType = u"image/bmp"; break;
    case 1: mimeType = u"image/jpeg"; break;
    case 2: mimeType = u"image/png"; break;
    case 16: break;
    default: return false;
  }
  if (currentPage == nullptr) return false;
  // A disabled board is enabled for the save and disabled again on every
  // way out.
  const bool wasDisabled = !boardEnabled;
  struct Restore {
    CVoravadiWnd& window;
    bool disable;
    ~Restore() {
      if (!disable) return;
      window.boardEnabled = false;
      if (window.currentPage != nullptr)
        if (CInteractLayer* grayed = window.currentPage->GetGrayedLayer()) grayed->SetVisible(true);
    }
  } restore{*this, wasDisabled};
  if (wasDisabled) {
    boardEnabled = true;
    if (CInteractLayer* grayed = currentPage->GetGrayedLayer()) grayed->SetVisible(false);
  }
  if (options.boardMode == 2) {
    if (auto* animate = dynamic_cast<Layers::CAnimateLayer*>(currentPage->GetAnimateLayer())) {
      animate->Stop();
      animate->SetVisible(false);
      currentPage->RemoveCentredLayer(animate);
    }
  }

  if (format == 16) {
    std::optional<ClipFrameHidden> hidden;
    if (options.boardMode == 3) hidden.emplace(currentPage);
    return SaveGif(options.boardMode == 1, path);
  }

  const gdi::ImageEncoder* encoder = FindEncoder(mimeType);
  if (encoder == nullptr) return false;
  std::unique_ptr<Gdiplus::Bitmap> area;
  gdi::EncoderParameters parameters;
  if (options.boardMode == 2) {
    RenderPage(currentPage);
    UpdateNow();
    Gdiplus::Bitmap* root = currentPage->GetRootBitmap();
    if (root == nullptr) return false;
    area = CloneArea(*root, RECT{0, 0, long(root->GetWidth()), long(root->GetHeight())});
  } else if (options.boardMode == 3) {
    Gdiplus::Bitmap* root = currentPage->GetRootBitmap();
    if (root == nullptr) return false;
    const RECT limited = LimitToBitmap(currentPage->GetWorkRect(), *root, true);
    ClipFrameHidden hidden(currentPage);
    currentPage->CloseFloatLayer(true);
    RenderPage(currentPage);
    area = CloneArea(*root, limited);
    if (format == 1) parameters.quality = kCaptureJpegQuality;
  } else {
    currentPage->CloseFloatLayer(true);
    RenderPage(currentPage);
    UpdateNow();
    Gdiplus::Bitmap* root = currentPage->GetRootBitmap();
    if (root == nullptr) return false;
    area = CloneArea(*root, LimitToBitmap(currentPage->GetContentBounds(), *root, false));
  }
  if (area == nullptr) return false;
  return area->Save(path.c_str(), encoder->clsid, parameters.quality ? &parameters : nullptr) == Gdiplus::Ok;
}

bool CVoravadiWnd::SaveGif(bool allPages, const std::u16string& path) {
  if (currentPage == nullptr || pages.empty()) return false;
  GifEncoder::AnimatedGifEncoder encoder;
  GifEncoder::IGifEncoder& gif = encoder;
  bool written = gif.Start(path);
  gif.SetDelay(currentPage->GetPaintParam().frameDelay);
  gif.SetRepeat(0);
  Gdiplus::Bitmap* root = currentPage->GetRootBitmap();
  if (root == nullptr) return false;
  const RECT crop = LimitToBitmap(pages.front()->GetWorkRect(), *root, true);

  const int32_t startIndex = currentIndex;
  auto addFrame = [&](CVoravadiFactory* page) {
    RenderPage(page);
    Gdiplus::Bitmap* bitmap = page->GetRootBitmap();
    std::unique_ptr<Gdiplus::Bitmap> frame = bitmap != nullptr ? CloneArea(*bitmap, crop) : nullptr;
    if (frame == nullptr || !gif.AddFrame(frame.get())) written = false;
  };
  if (allPages) {
    for (int32_t i = 0; i < int32_t(pages.size()); ++i) {
      SelectPage(i, true, false, false);
      addFrame(currentPage);
    }
  } else {
    addFrame(currentPage);
  }
  written = gif.Finish() && written;
  if (allPages && startIndex >= 0 && startIndex < int32_t(pages.size())) {
    SelectPage(startIndex, true, false, false);
    currentPage->RefreshThumbnail();
    currentIndex = startIndex;
  }
  if (hwnd() != nullptr) win::SetFocus(hwnd());
  return written;
}

bool CVoravadiWnd::CopySelection() {
  if (currentPage == nullptr) return false;
  auto* select = dynamic_cast<Layers::CSelectLayer*>(currentPage->GetSelectLayer());
  Layers::CPaintLayer* paint = PaintOf(currentPage);
  if (select == nullptr || paint == nullptr || paint->OwnCanvas() == nullptr) return false;
  Gdiplus::Bitmap* bitmap = paint->OwnCanvas()->GetBitmap();
  if (bitmap == nullptr) return false;
  const RECT area = IntersectRect(select->selection, RECT{0, 0, long(bitmap->GetWidth()), long(bitmap->GetHeight())});
  if (IsRectEmpty(area)) return false;
  return CopyRegionToClipboard(hwnd(), bitmap->Pixels(), int32_t(area.left), int32_t(area.top),
                               int32_t(area.right - area.left), int32_t(area.bottom - area.top));
}

}  // namespace deskpane
