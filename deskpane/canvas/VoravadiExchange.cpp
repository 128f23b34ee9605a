// The canvas window's exchange with files and the clipboard: saving the
// page as BMP, JPEG, PNG or an animated GIF, and copying a selection.
#include <algorithm>
#include <charconv>
#include <fstream>

#include "CanvasLayers.h"
#include "ClipLayer.h"
#include "CaptureAdjustLayer.h"
#include "GifEncoder.h"
#include "PictureLayer.h"
#include "TipLayers.h"
#include "gdi/FrameImage.h"
#include "win/Text.h"
#include "VoravadiClipboard.h"
#include "VoravadiWnd.h"

namespace deskpane {

namespace {

// GDI+'s quality for a JPEG of the capture board.
constexpr uint32_t kCaptureJpegQuality = 90;

// Gives null for a null page as well as for a paint layer of another type, so callers test only
// the returned pointer.
Layers::CPaintLayer* PaintOf(CVoravadiFactory* page) {
  return page != nullptr ? dynamic_cast<Layers::CPaintLayer*>(page->GetPaintLayer()) : nullptr;
}

// The area limited to the bitmap; with `wholeWhenEmpty` an empty result is
// the whole bitmap.
RECT LimitToBitmap(RECT area, const Gdiplus::Bitmap& bitmap, bool wholeWhenEmpty) {
  // Each edge is limited by itself. On a 200 by 100 bitmap the area -20,5,300,90 becomes
  // 0,5,200,90, while one from x 250 to 300 keeps its left at 250 and gets its right at 200. Such
  // crossed edges count as empty.
  area.left = std::max(area.left, 0L);
  area.top = std::max(area.top, 0L);
  area.right = std::min(area.right, long(bitmap.GetWidth()));
  area.bottom = std::min(area.bottom, long(bitmap.GetHeight()));
  // The choice matters to the callers: a work rect that was never set means the whole picture,
  // whereas empty content bounds must stay empty so that a blank page is not saved.
  if (wholeWhenEmpty && IsRectEmpty(area)) area = RECT{0, 0, long(bitmap.GetWidth()), long(bitmap.GetHeight())};
  return area;
}

// Yields a separate 32-bit ARGB bitmap that the caller owns, or null for an empty area. The save
// paths take that null as failure, so an empty area never reaches the encoder.
std::unique_ptr<Gdiplus::Bitmap> CloneArea(const Gdiplus::Bitmap& bitmap, const RECT& area) {
  if (IsRectEmpty(area)) return nullptr;
  return std::unique_ptr<Gdiplus::Bitmap>(bitmap.Clone(int32_t(area.left), int32_t(area.top),
                                                       int32_t(area.right - area.left),
                                                       int32_t(area.bottom - area.top), Gdiplus::PixelFormat32bppARGB));
}

// The page drawn whole onto its root canvas.
void RenderPage(CVoravadiFactory* page) {
  // The order counts: the paint layer redraws its content, the root is marked invalid as a whole,
  // and only then does the flush draw the layers into the root bitmap. Callers read GetRootBitmap
  // after this; without the flush they would get the picture of the last paint.
  if (Layers::CPaintLayer* paint = PaintOf(page)) paint->RedrawAll();
  if (CInteractLayer* root = page->GetRootLayer()) root->InvalidateAll();
  RECT shown;
  page->FlushRegion(0, 0, page->pageWidth, page->pageHeight, &shown);
}

// The clip layer's handles and tip, hidden while the page is saved.
class ClipFrameHidden {
 public:
  // Remembers what was visible before hiding it, so that the destructor brings back only that. A
  // null page, or one whose clip layer is missing or of another type, leaves clip_ null and makes
  // the guard do nothing.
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
    // Handles or a tip that were already hidden before the save stay hidden.
    if (clip_->adjustLayer != nullptr && handlesShown_) clip_->adjustLayer->SetVisible(true);
    if (clip_->captureTips != nullptr && tipShown_) clip_->captureTips->SetVisible(true);
  }
  // A copy would run the restoring destructor a second time, perhaps while the save is still
  // drawing.
  ClipFrameHidden(const ClipFrameHidden&) = delete;
  ClipFrameHidden& operator=(const ClipFrameHidden&) = delete;

 private:
  Layers::CClipLayer* clip_;
  bool handlesShown_ = false;
  bool tipShown_ = false;
};

// Null when no encoder has this MIME type; SaveImage then fails before it draws anything.
const gdi::ImageEncoder* FindEncoder(const char16_t* mimeType) {
  for (const gdi::ImageEncoder& encoder : gdi::ImageEncoders())
    if (encoder.mimeType == mimeType) return &encoder;
  return nullptr;
}

}  // namespace

// Works in three steps: it makes the page fit to be shown (enabled look, no animation), picks the
// area by board mode, and encodes it. Format 16 leaves after the first step for SaveGif. Returns
// true only when the encoder or the GIF writer reports success; an unknown format is refused
// before anything is touched.
bool CVoravadiWnd::SaveImage(int32_t format, const std::u16string& path) {
  const char16_t* mimeType = nullptr;
  switch (format) {
    case 0: mimeType = u"image/bmp"; break;
    case 1: mimeType = u"image/jpeg"; break;
    case 2: mimeType = u"image/png"; break;
    // GIF has no MIME type here because it goes through SaveGif; mimeType stays null and is never
    // looked up.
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
      // currentPage is read afresh here rather than remembered, as the GIF path selects other
      // pages on its way and the grey layer belongs to whichever page is current at the end.
      if (window.currentPage != nullptr)
        if (CInteractLayer* grayed = window.currentPage->GetGrayedLayer()) grayed->SetVisible(true);
    }
  } restore{*this, wasDisabled};
  if (wasDisabled) {
    boardEnabled = true;
    if (CInteractLayer* grayed = currentPage->GetGrayedLayer()) grayed->SetVisible(false);
  }
  // The connecting animation would otherwise be part of the saved picture. Unlike the grey layer
  // it is not brought back after the save.
  if (options.boardMode == 2) {
    if (auto* animate = dynamic_cast<Layers::CAnimateLayer*>(currentPage->GetAnimateLayer())) {
      animate->Stop();
      animate->SetVisible(false);
      currentPage->RemoveCentredLayer(animate);
    }
  }

  if (format == 16) {
    // Optional, because the guard is wanted in board mode 3 only and yet has to outlive the
    // SaveGif call in the return statement below.
    std::optional<ClipFrameHidden> hidden;
    if (options.boardMode == 3) hidden.emplace(currentPage);
    // Only board mode 1 writes a frame for each page; the other modes give a GIF with the current
    // page alone.
    return SaveGif(options.boardMode == 1, path);
  }

  const gdi::ImageEncoder* encoder = FindEncoder(mimeType);
  if (encoder == nullptr) return false;
  std::unique_ptr<Gdiplus::Bitmap> area;
  gdi::EncoderParameters parameters;
  if (options.boardMode == 2) {
    // Board mode 2 saves the whole root bitmap and, unlike the two branches below, leaves a
    // floating layer as it is.
    RenderPage(currentPage);
    UpdateNow();
    Gdiplus::Bitmap* root = currentPage->GetRootBitmap();
    if (root == nullptr) return false;
    area = CloneArea(*root, RECT{0, 0, long(root->GetWidth()), long(root->GetHeight())});
  } else if (options.boardMode == 3) {
    Gdiplus::Bitmap* root = currentPage->GetRootBitmap();
    if (root == nullptr) return false;
    // The captured part is the work rect; when nothing of it lies on the bitmap, the whole bitmap
    // is saved instead.
    const RECT limited = LimitToBitmap(currentPage->GetWorkRect(), *root, true);
    // Declared before the rendering, so handles and tip are out of the picture, and destroyed at
    // the end of this branch, when the area has already been cloned.
    ClipFrameHidden hidden(currentPage);
    currentPage->CloseFloatLayer(true);
    RenderPage(currentPage);
    area = CloneArea(*root, limited);
    // The quality is set for this one case; everywhere else it stays unset and Save gets a null
    // parameter pointer, which leaves the encoder at its defaults.
    if (format == 1) parameters.quality = kCaptureJpegQuality;
  } else {
    currentPage->CloseFloatLayer(true);
    RenderPage(currentPage);
    UpdateNow();
    Gdiplus::Bitmap* root = currentPage->GetRootBitmap();
    if (root == nullptr) return false;
    // With false as the last argument an empty page gives an empty area, CloneArea gives null, and
    // the save fails without writing a file.
    area = CloneArea(*root, LimitToBitmap(currentPage->GetContentBounds(), *root, false));
  }
  if (area == nullptr) return false;
  return area->Save(path.c_str(), encoder->clsid, parameters.quality ? &parameters : nullptr) == Gdiplus::Ok;
}

// Writes one frame per page, or just the current page, all with the same crop. A frame that fails
// marks the result as failed but does not stop the loop, so the selection made before the save is
// still restored.
bool CVoravadiWnd::SaveGif(bool allPages, const std::u16string& path) {
  if (currentPage == nullptr || pages.empty()) return false;
  GifEncoder::AnimatedGifEncoder encoder;
  GifEncoder::IGifEncoder& gif = encoder;
  bool written = gif.Start(path);
  gif.SetDelay(currentPage->GetPaintParam().frameDelay);
  gif.SetRepeat(0);
  Gdiplus::Bitmap* root = currentPage->GetRootBitmap();
  if (root == nullptr) return false;
  // The first page's work rect is the crop for every frame, which keeps the frames equal in size
  // whatever area the other pages use.
  const RECT crop = LimitToBitmap(pages.front()->GetWorkRect(), *root, true);

  // Selecting pages below overwrites currentIndex, so the page to return to is noted first.
  const int32_t startIndex = currentIndex;
  // Expects the page to be the selected one already. A missing bitmap, an empty crop and a refusal
  // by the encoder all end in written being false.
  auto addFrame = [&](CVoravadiFactory* page) {
    RenderPage(page);
    Gdiplus::Bitmap* bitmap = page->GetRootBitmap();
    std::unique_ptr<Gdiplus::Bitmap> frame = bitmap != nullptr ? CloneArea(*bitmap, crop) : nullptr;
    if (frame == nullptr || !gif.AddFrame(frame.get())) written = false;
  };
  if (allPages) {
    for (int32_t i = 0; i < int32_t(pages.size()); ++i) {
      // The quiet form changes neither focus nor mask. It also carries the current tool and paint
      // parameters from page to page, so the page selected at the end has them again.
      SelectPage(i, true, false, false);
      addFrame(currentPage);
    }
  } else {
    addFrame(currentPage);
  }
  // Finish stands on the left of the && so that it runs even after a failed frame; the other way
  // round it would be skipped.
  written = gif.Finish() && written;
  if (allPages && startIndex >= 0 && startIndex < int32_t(pages.size())) {
    SelectPage(startIndex, true, false, false);
    currentPage->RefreshThumbnail();
    currentIndex = startIndex;
  }
  if (hwnd() != nullptr) win::SetFocus(hwnd());
  return written;
}

// Copies from the paint layer's own canvas rather than the root bitmap, so the selection frame and
// other layers do not get into the copy. False means that there was nothing to copy or that the
// clipboard refused it.
bool CVoravadiWnd::CopySelection() {
  if (currentPage == nullptr) return false;
  auto* select = dynamic_cast<Layers::CSelectLayer*>(currentPage->GetSelectLayer());
  Layers::CPaintLayer* paint = PaintOf(currentPage);
  if (select == nullptr || paint == nullptr || paint->OwnCanvas() == nullptr) return false;
  Gdiplus::Bitmap* bitmap = paint->OwnCanvas()->GetBitmap();
  if (bitmap == nullptr) return false;
  // A selection may reach past the canvas; only the part over real pixels is copied, and none at
  // all gives false.
  const RECT area = IntersectRect(select->selection, RECT{0, 0, long(bitmap->GetWidth()), long(bitmap->GetHeight())});
  if (IsRectEmpty(area)) return false;
  return CopyRegionToClipboard(hwnd(), bitmap->Pixels(), int32_t(area.left), int32_t(area.top),
                               int32_t(area.right - area.left), int32_t(area.bottom - area.top));
}

namespace {

// "confirm_picture_size_limit": decimal kilobytes; anything else (missing,
// not a number, too large) gives 0, which refuses every file.
uint64_t ParseSizeLimit(const std::u16string& text) {
  // from_chars reads plain char text, hence the conversion from UTF-16.
  const std::string narrow = win::Utf16ToUtf8(text);
  uint64_t kilobytes = 0;
  // Reading stops at the first character that is no digit: "512 KB" counts as 512 and gives 524288
  // bytes, while a leading blank or minus sign gives 0.
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), kilobytes);
  // The division tests for overflow before the multiplication below could wrap round to a small
  // limit.
  if (error != std::errc() || end == narrow.data() || kilobytes > UINT64_MAX / 1024) return 0;
  return kilobytes * 1024;
}

}  // namespace

// Takes ownership of the picture. Until a layer exists the unique_ptr still owns it, so a failed
// creation frees it; release() must therefore come after the null test, or the bitmap would leak.
bool CVoravadiWnd::PlacePicture(std::unique_ptr<Gdiplus::Bitmap> picture, int32_t x, int32_t y,
                                const std::u16string& path) {
  if (currentPage == nullptr || picture == nullptr) return false;
  CInteractLayer* layer = currentPage->CreatePictureLayer(picture.get(), x, y, 0);
  if (layer == nullptr) return false;
  picture.release();  // the layer's now
  // The path is empty for pasted pictures, which have no file.
  if (auto* placed = dynamic_cast<Layers::CPictureLayer*>(layer)) placed->path = path;
  return true;
}

// Only board mode 2 limits the file size. A true result means that the request was dealt with,
// which includes a picture refused as too large: the host hears of that through the notification
// and not through the result.
bool CVoravadiWnd::InsertPicture(const std::u16string& path) {
  if (options.boardMode == 2) {
    // The size is that of the file as opened; one that cannot be opened is
    // refused below rather than loaded unchecked.
    std::ifstream file(win::Utf16ToUtf8(path), std::ios::binary | std::ios::ate);
    if (!file) return false;
    const std::streamoff size = file.tellg();
    if (size < 0) return false;
    // Zero stands for "not read yet". A usable limit is parsed once and kept; a text that parses
    // to 0 is read again at each insert and refuses every file, as any size is at least 0.
    if (pictureSizeLimit == 0) pictureSizeLimit = ParseSizeLimit(GetText(u"confirm_picture_size_limit"));
    // The limit itself is already too large: with a text of "500" a file of 512000 bytes is
    // refused and one of 511999 bytes passes.
    if (uint64_t(size) >= pictureSizeLimit) {
      Notify(kNotifyPictureTooLarge, 0);
      return true;
    }
  }
  std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromFile(path.c_str()));
  // GDI+ can hand back an object whose loading failed, so the status is tested along with the
  // pointer.
  if (picture == nullptr || picture->GetLastStatus() != Gdiplus::Ok) return false;
  return PlacePicture(std::move(picture), 20, 20, path);
}

void CVoravadiWnd::Paste(POINT at) {
  // The private block is checked against its own length before its pixels
  // are read; a refused block falls back to the bitmap.
  std::optional<PastedPicture> pasted = ReadPastePicture(hwnd(), &at);
  // Nothing usable on the clipboard is no error; the page stays unchanged.
  if (!pasted) return;
  PlacePicture(std::move(pasted->picture), pasted->x, pasted->y, u"");
}

// Repeated calls with the same value do nothing, which keeps lock and unlock, register and revoke
// in pairs. dropEnabled is set only after the registration succeeded.
void CVoravadiWnd::EnableDrop(bool enable) {
  if (enable == dropEnabled) return;
  if (enable) {
    if (hwnd() == nullptr) return;
    // The external lock keeps COM's hold on the target, which is a member of the window, and is
    // taken before the registration. If registering fails it has to be given back, or the count
    // would stay one too high.
    com::CoLockObjectExternal(&dropTarget, true, false);
    if (com::Failed(com::RegisterDragDrop(hwnd(), &dropTarget))) {
      com::CoLockObjectExternal(&dropTarget, false, false);
      return;
    }
    dropEnabled = true;
  } else {
    // Revoked before the lock goes, so OLE no longer knows the target when it is unlocked. With
    // the window handle already gone only the unlock is left to do.
    if (hwnd() != nullptr) com::RevokeDragDrop(hwnd());
    com::CoLockObjectExternal(&dropTarget, false, true);
    dropEnabled = false;
  }
}

// The shell's helper draws the drag picture and is optional: when it cannot be made, helper_ stays
// null, each handler skips it, and drops still work.
CVoravadiWnd::DropTarget::DropTarget(CVoravadiWnd& owner) : owner_(owner) {
  void* helper = nullptr;
  if (com::Failed(com::CoCreateInstance(com::CLSID_DragDropHelper, nullptr, com::CLSCTX_INPROC_SERVER,
                                        com::IID_IDropTargetHelper, &helper)) ||
      helper == nullptr)
    return;
  helper_ = static_cast<com::IDropTargetHelper*>(helper);
  // A helper that was made but will not run is released at once, so a non-null helper_ means a
  // usable one.
  if (com::Failed(com::OleRun(helper_))) {
    helper_->Release();
    helper_ = nullptr;
  }
}

CVoravadiWnd::DropTarget::~DropTarget() {
  Hold(nullptr);
  if (helper_ != nullptr) helper_->Release();
}

com::HRESULT CVoravadiWnd::DropTarget::QueryInterface(com::REFIID iid, void** object) {
  if (object == nullptr) return com::E_POINTER;
  if (win::IsEqualGUID(iid, com::IID_IUnknown) || win::IsEqualGUID(iid, com::IID_IDropTarget)) {
    *object = static_cast<com::IDropTarget*>(this);
    return com::S_OK;
  }
  *object = nullptr;
  return com::E_NOINTERFACE;
}

// AddRef comes before Release because both pointers may be the same object, as when Drop follows
// DragEnter; the other order could free it in between. Null just lets go of the held object.
void CVoravadiWnd::DropTarget::Hold(com::IDataObject* data) {
  if (data != nullptr) data->AddRef();
  if (held_ != nullptr) held_->Release();
  held_ = data;
}

// Offers a copy for whatever is dragged, without looking at the data. Whether there is a picture
// in it is found out in Drop.
com::HRESULT CVoravadiWnd::DropTarget::DragEnter(com::IDataObject* data, com::DWORD, com::POINTL point,
                                                 com::DWORD* effect) {
  if (data == nullptr) return com::E_FAIL;
  if (effect == nullptr) return com::E_POINTER;
  if (helper_ != nullptr) {
    win::POINT at{point.x, point.y};
    helper_->DragEnter(owner_.hwnd(), data, &at, *effect);
  }
  Hold(data);
  // Kept so that DragOver, which gets no data object, can answer the same effect for the rest of
  // the drag.
  enterEffect_ = com::DROPEFFECT_COPY;
  *effect = enterEffect_;
  return com::S_OK;
}

// Runs for every mouse move of the drag, so it only moves the drag picture and repeats the effect
// from DragEnter.
com::HRESULT CVoravadiWnd::DropTarget::DragOver(com::DWORD, com::POINTL point, com::DWORD* effect) {
  if (effect == nullptr) return com::E_POINTER;
  if (helper_ != nullptr) {
    win::POINT at{point.x, point.y};
    helper_->DragOver(&at, *effect);
  }
  *effect = enterEffect_;
  return com::S_OK;
}

// The drag left without a drop: the data object is let go and the remembered effect goes back to
// none.
com::HRESULT CVoravadiWnd::DropTarget::DragLeave() {
  if (helper_ != nullptr) helper_->DragLeave();
  Hold(nullptr);
  enterEffect_ = com::DROPEFFECT_NONE;
  return com::S_OK;
}

// Places the first dropped file as a picture centred under the pointer. The effect is set to none
// early and to copy only after the placing, so every return in between tells the drag source that
// nothing was taken, though the call itself succeeded.
com::HRESULT CVoravadiWnd::DropTarget::Drop(com::IDataObject* data, com::DWORD, com::POINTL point, com::DWORD* effect) {
  if (data == nullptr) return com::E_FAIL;
  if (effect == nullptr) return com::E_POINTER;
  // The drag ends here: the data object is not kept past the drop.
  struct Release {
    DropTarget& target;
    ~Release() { target.Hold(nullptr); }
  } release{*this};
  // A C++ exception must not pass through a COM call, so decoding or allocation errors become
  // E_FAIL.
  try {
    if (helper_ != nullptr) {
      win::POINT at{point.x, point.y};
      helper_->Drop(data, &at, *effect);
    }
    Hold(data);
    *effect = com::DROPEFFECT_NONE;
    std::u16string path;
    if (!GetDropFirstFile(data, path)) return com::S_OK;
    // Only the first frame is placed; the others are not decoded.
    gdi::FrameImage image;
    if (!image.Load(path.c_str(), 1) || image.GetWidth() < 1 || image.GetHeight() < 1) return com::S_OK;
    // The size is read before DetachImage takes the picture out of the frame holder.
    const int32_t width = int32_t(image.GetWidth()), height = int32_t(image.GetHeight());
    std::unique_ptr<Gdiplus::Bitmap> picture = image.DetachImage();
    POINT origin{0, 0};
    // The drop point is in screen coordinates while layers are placed in client ones, so the
    // client origin on the screen is subtracted. A 200 by 100 picture dropped at 500,400 with the
    // origin at 100,50 goes to 300,300.
    if (owner_.hwnd() != nullptr) win::ClientToScreen(owner_.hwnd(), &origin);
    const int32_t x = int32_t(point.x) - width / 2 - int32_t(origin.x);
    const int32_t y = int32_t(point.y) - height / 2 - int32_t(origin.y);
    if (!owner_.PlacePicture(std::move(picture), x, y, path)) return com::S_OK;
    if (owner_.hwnd() != nullptr) win::SetFocus(owner_.hwnd());
    *effect = com::DROPEFFECT_COPY;
    return com::S_OK;
  } catch (...) {
    return com::E_FAIL;
  }
}

}  // namespace deskpane

namespace deskpane {

// Replaces all pages by one page per decoded frame. Decoding comes first and the old pages go only
// when there is at least one frame; the tool and paint parameters are saved beforehand because
// they live in the page that is deleted.
bool CVoravadiWnd::OpenImage(const std::u16string& path, int32_t maxPages, bool centred) {
  CPaintParam remembered;
  uint32_t tool = 0;
  if (currentPage != nullptr) {
    remembered = currentPage->GetPaintParam();
    tool = currentPage->GetTool();
  }
  // A file that does not load leaves the pages as they are rather than
  // deleting them all for no replacement. Frames past the pages asked for
  // are not decoded.
  gdi::DecodedFrames decoded = gdi::DecodeFileFrames(path.c_str(), maxPages > 0 ? uint32_t(maxPages) : 0);
  if (decoded.frames.empty()) return false;
  // The first frame's size decides the position and the mask for the whole picture.
  const int32_t width = decoded.frames.front().width, height = decoded.frames.front().height;
  if (centred) {
    RECT client{0, 0, 0, 0};
    if (hwnd() != nullptr) win::GetClientRect(hwnd(), &client);
    // The visible part is the smaller of client area and page, since a window can be larger than
    // its page.
    const int32_t shownWidth = std::min(int32_t(client.right - client.left), pageWidth);
    const int32_t shownHeight = std::min(int32_t(client.bottom - client.top), pageHeight);
    // Centres only a picture smaller in both directions. With 1000 by 700 visible, one of 400 by
    // 300 goes to 300,200; one of 1000 by 300 starts at 0,0.
    if (width < shownWidth && height < shownHeight) {
      options.imageX = int32_t(uint32_t(shownWidth - width) >> 1);
      options.imageY = int32_t(uint32_t(shownHeight - height) >> 1);
    } else {
      options.imageX = 0;
      options.imageY = 0;
    }
  }
  int32_t count = int32_t(decoded.frames.size());
  if (maxPages > 0) count = std::min(count, maxPages);

  // Focus and capture are dropped while the layers that may hold them still exist.
  for (const auto& page : pages) {
    page->SetFocusLayer(nullptr);
    page->SetCaptureLayer(nullptr);
  }
  // The pages own the factories, so the window's own references go before pages.clear() frees the
  // objects behind them.
  TakeFactory();
  currentPage = nullptr;
  currentIndex = -1;
  pages.clear();

  const Gdiplus::PointF at{float(options.imageX), float(options.imageY)};
  const Gdiplus::Matrix identity;
  for (int32_t frame = 0; frame < count; ++frame) {
    InsertPage(int32_t(pages.size()), false, true);
    // The first InsertPage finds no current page to copy settings from, so they are put back by
    // hand. Later pages inherit them inside InsertPage from the page before.
    if (frame == 0) {
      currentPage->GetPaintParam() = remembered;
      currentPage->SetTool(tool);
    }
    // Each frame makes one page: it is handed over rather than copied.
    currentPage->AddPicture(at, &identity, std::make_unique<Gdiplus::Bitmap>(std::move(decoded.frames[size_t(frame)])));
    currentPage->RefreshThumbnail();
    if (CInteractLayer* root = currentPage->GetRootLayer()) root->InvalidateAll();
  }
  if (!pages.empty()) {
    // Each inserted page became the current one, which leaves the last frame showing; this goes
    // back to the first.
    SelectPage(0, false, false, false);
    currentIndex = 0;
  }
  if (centred && currentPage != nullptr) {
    // The mask opens exactly over the picture: in the example above, 300,200,700,500.
    const RECT shown{options.imageX, options.imageY, long(options.imageX) + width, long(options.imageY) + height};
    currentPage->SetMaskOptions(3, &shown, false, true);
    currentPage->SetMaskText(true, GetText(u"confirm_drawing_area").c_str());
  }
  return false;
}

}  // namespace deskpane
