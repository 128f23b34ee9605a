// The canvas window (see VoravadiWnd.h).
#include "VoravadiWnd.h"

#include <algorithm>
#include <span>
#include <vector>

#include "CanvasLayers.h"
#include "ClipLayer.h"
#include "MessageText.h"
#include "Operation.h"
#include "PictureOperation.h"
#include "SurfaceRows.h"
#include "gdi/ClientImage.h"
#include "gdi/FrameImage.h"
#include "gdi/Gdiplus.h"
#include "gdi/Region.h"
#include "win/Display.h"

namespace deskpane {

namespace {

// The compose surface's ground (red 255, green 255, blue 200) and the grey
// outside the page.
constexpr gdi::COLORREF kComposeGround = gdi::RGB(255, 255, 200);
constexpr uint32_t kOutsideGrey = 0xFF808080;

// The paint worker's stack: it waits on a condition and nothing more.
constexpr size_t kWorkerStack = 128 * 1024;

// Null for a missing page or a paint layer of another type; the callers below treat both as
// "nothing to draw on".
Layers::CPaintLayer* PaintLayerOf(const CVoravadiFactory* page) {
  return page != nullptr ? dynamic_cast<Layers::CPaintLayer*>(page->GetPaintLayer()) : nullptr;
}

// The brush is made for one fill and freed right after it, so repeated paints leave no GDI objects
// behind.
void FillWithColour(gdi::HDC dc, const RECT& rect, gdi::COLORREF colour) {
  gdi::HBRUSH brush = gdi::CreateSolidBrush(colour);
  gdi::FillRect(dc, &rect, brush);
  gdi::DeleteObject(brush);
}

// This and the rectangle below are shared by all canvas windows of the process and have no lock.
// The module is only stored and handed out here, never freed.
void* g_cursorModule = nullptr;
RECT g_tipsKeepOut{0, 0, 0, 0};

}  // namespace

void* CursorModule() { return g_cursorModule; }
void SetCursorModule(void* module) { g_cursorModule = module; }
RECT TipsKeepOut() { return g_tipsKeepOut; }
void SetTipsKeepOut(const RECT& rect) { g_tipsKeepOut = rect; }

// The page size is fixed here, before any page exists; pages, compose surface and client limits
// all build on it.
CVoravadiWnd::CVoravadiWnd(bool primaryScreenOnly) {
  pageWidth = win::GetSystemMetrics(primaryScreenOnly ? win::SM_CXSCREEN : win::SM_CXVIRTUALSCREEN);
  pageHeight = win::GetSystemMetrics(primaryScreenOnly ? win::SM_CYSCREEN : win::SM_CYVIRTUALSCREEN);
  pthread_attr_t attributes;
  // The worker is optional. If the attributes or the thread cannot be made, workerRunning stays
  // false and DropWorker has nothing to join.
  if (pthread_attr_init(&attributes) == 0) {
    pthread_attr_setstacksize(&attributes, kWorkerStack);
    workerRunning = pthread_create(&worker, &attributes, &CVoravadiWnd::RunWorker, this) == 0;
    pthread_attr_destroy(&attributes);
  }
  // Built-in wording for the keys that GetText is asked for; without an entry the prompt on the
  // mask would be empty.
  texts[u"confirm_drawing_area"] = u"double click to confirm the drawing area";
  texts[u"confirm_picture_adjusting"] =
      u"double click to confirm the position and the size of the picture adjusting";
}

// Order matters: the worker is joined while its mutex and flags still exist, the window is
// destroyed while the pages that OnDestroy walks through are still there, and only then are the
// pages and the GDI objects freed.
CVoravadiWnd::~CVoravadiWnd() {
  autoDelete = false;  // the window's last message must not delete us again
  DropWorker();
  if (hwnd() != nullptr && win::IsWindow(hwnd())) win::DestroyWindow(hwnd());
  TakeFactory();
  currentPage = nullptr;
  // A bitmap cannot be deleted while it is selected into a device context, so the original one is
  // put back before the DeleteObject below.
  if (memoryDC != nullptr) gdi::SelectObject(memoryDC, oldBitmap);
  pages.clear();
  if (memoryBitmap != nullptr) gdi::DeleteObject(memoryBitmap);
  if (memoryDC != nullptr) gdi::DeleteDC(memoryDC);
}

// The plain function pthread_create needs; it passes on to the member through the pointer given in
// the constructor.
void* CVoravadiWnd::RunWorker(void* window) {
  static_cast<CVoravadiWnd*>(window)->WorkerLoop();
  return nullptr;
}

// Holds the mutex except while waiting. The predicate covers flags that were set before the wait
// began, and a stop is tested first, so it wins over a render requested at the same time.
void CVoravadiWnd::WorkerLoop() {
  std::unique_lock<std::mutex> guard(workerMutex);
  for (;;) {
    workerWake.wait(guard, [this] { return stopRequested || renderRequested; });
    if (stopRequested) return;
    // Nothing in the system asks for a render; a request would only say
    // that the next paint has a frame to show.
    renderRequested = false;
    frameReady = true;
  }
}

// Can be called again: after the join workerRunning is false and the next call returns at once.
void CVoravadiWnd::DropWorker() {
  if (!workerRunning) return;
  {
    std::lock_guard<std::mutex> guard(workerMutex);
    // Set under the mutex, so the change cannot fall between the worker's test of the predicate
    // and its going to sleep, where the wake-up would be lost and the join would wait for good.
    stopRequested = true;
  }
  workerWake.notify_all();
  pthread_join(worker, nullptr);
  workerRunning = false;
}

void CVoravadiWnd::OnFinalMessage(win::HWND) {
  // The object is gone after this, so nothing may touch a member once it returns. The destructor
  // clears autoDelete first, because destroying the window there leads back here.
  if (autoDelete) delete this;
}

// Takes any index and answers null outside the list; the page stays owned by the window.
CVoravadiFactory* CVoravadiWnd::GetPage(int32_t index) const {
  return index >= 0 && index < int32_t(pages.size()) ? pages[size_t(index)].get() : nullptr;
}

void CVoravadiWnd::Notify(int32_t code, intptr_t parameter) const {
  if (notifyTarget != nullptr) notifyTarget->OnNotify(code, parameter);
}

// An unknown key gives an empty string, which for the picture size limit means that every file is
// refused.
std::u16string CVoravadiWnd::GetText(const std::u16string& key) const {
  auto found = texts.find(key);
  return found == texts.end() ? std::u16string() : found->second;
}

std::u16string CVoravadiWnd::FindLocalPicture(const std::u16string& uniqueId) {
  // The namespace is written out because the plain name would find this member first and call
  // itself without end.
  return deskpane::FindLocalPicture(uniqueId);
}

void CVoravadiWnd::RegisterLocalPicture(const std::u16string& uniqueId, const std::u16string& path) {
  deskpane::RegisterLocalPicture(uniqueId, path);
}

void CVoravadiWnd::ClearLocalPicturesForTesting() { ClearLocalPictures(); }

// Spreads the frames of a picture over pages, starting with a page that is already there: with one
// page and three frames two pages are added and the first frame goes onto the existing page. With
// two pages or more it does nothing.
void CVoravadiWnd::InsertPicturePages(Gdiplus::PointF position, const Gdiplus::Matrix* transform,
                                      const Gdiplus::Bitmap* bitmap) {
  if (bitmap == nullptr || pages.size() >= 2) return;
  // One page per frame of the picture; the bitmap stays the caller's.
  gdi::FrameImage frames;
  if (!frames.LoadBitmap(*bitmap)) return;
  const int32_t count = int32_t(frames.GetFrameCount());
  while (int32_t(pages.size()) < count) InsertPage(int32_t(pages.size()), false, true);
  for (int32_t index = 0; index < int32_t(pages.size()); ++index) {
    CVoravadiFactory* page = pages[size_t(index)].get();
    // From at most one page there are as many pages as frames: each page
    // takes its frame rather than a copy.
    if (std::unique_ptr<Gdiplus::Bitmap> frame = frames.TakeFrame(index))
      page->AddPicture(position, transform, std::move(frame));
    page->RefreshThumbnail();
    if (CInteractLayer* root = page->GetRootLayer()) root->InvalidateAll();
  }
  // Adding pages made the last one current, so the first is selected again.
  SelectPage(0, false, false, false);
  currentIndex = 0;
}

// The focus goes to the canvas even without a page, so keys pressed after a click on a tool button
// reach this window.
void CVoravadiWnd::SetTool(uint32_t code) {
  if (currentPage != nullptr) currentPage->SetTool(code);
  if (hwnd() != nullptr) win::SetFocus(hwnd());
}

// The pointer leads into the current page's own parameters: changes take effect there directly,
// and it must not be kept past a page switch or deletion. Asking for it also moves the focus to
// the canvas.
CPaintParam* CVoravadiWnd::GetCurrentParam() {
  if (hwnd() != nullptr) win::SetFocus(hwnd());
  return currentPage != nullptr ? &currentPage->GetPaintParam() : nullptr;
}

// This and the two queries below answer false when there is no page or no paint layer.
bool CVoravadiWnd::CanUndo() const {
  const Layers::CPaintLayer* paint = PaintLayerOf(currentPage);
  return paint != nullptr && paint->CanUndo();
}

bool CVoravadiWnd::CanRedo() const {
  const Layers::CPaintLayer* paint = PaintLayerOf(currentPage);
  return paint != nullptr && paint->CanRedo();
}

bool CVoravadiWnd::CanClear() const {
  const Layers::CPaintLayer* paint = PaintLayerOf(currentPage);
  return paint != nullptr && paint->CanClear();
}

// The index must be valid; it is not checked here. Sets the page, the base window's factory and
// the page's link back, but not currentIndex, which the callers set themselves once they have
// finished.
void CVoravadiWnd::MakeCurrent(int32_t index) {
  currentPage = pages[size_t(index)].get();
  factory = currentPage;
  currentPage->window = this;
}

// Makes the page, puts it in the list, builds its layers, then gives it the copied drawing, the
// mask and clip options and, when activated, the settings of the page before. Whatever comes from
// the old page is read before the new one becomes current.
void CVoravadiWnd::InsertPage(int32_t position, bool copyCurrent, bool activate) {
  // A position past the end appends, which OnCreate relies on when it passes the page count plus
  // one.
  const int32_t index = std::clamp<int32_t>(position, 0, int32_t(pages.size()));
  auto page = std::make_unique<CVoravadiFactory>(this, pageWidth, pageHeight, int(options.boardMode));
  Layers::RegisterCanvasLayers(*page);
  if (hwnd() != nullptr && win::GetFocus() == hwnd()) win::SetFocus(nullptr);
  CPaintParam remembered;
  uint32_t tool = 0;
  std::unique_ptr<Gdiplus::Bitmap> copied;
  RECT copiedRect{0, 0, 0, 0};
  if (currentPage != nullptr) {
    // The old page's thumbnail is brought up to date before the window may leave it.
    currentPage->RefreshThumbnail();
    remembered = currentPage->GetPaintParam();
    tool = currentPage->GetTool();
    if (copyCurrent) copied = currentPage->CopyCanvasRegion(options.drawRect, &copiedRect);
  }
  // A plain pointer for the rest of the method, as the next line moves the ownership into the
  // list.
  CVoravadiFactory* made = page.get();
  pages.insert(pages.begin() + index, std::move(page));
  // The current page keeps its index pointing at it.
  if (currentPage != nullptr && index <= currentIndex) ++currentIndex;
  // The layers must exist before the copy, the mask and the clip options below can be applied to
  // them.
  made->BuildLayers();
  if (copied != nullptr) {
    // The copy becomes the new page's first drawing through the picture
    // operation, when one is registered.
    auto* picture = dynamic_cast<Operations::IOperation*>(made->CreateOperation(37137, 0, 0));
    // The operation takes its own copy of the picture, at the copied area.
    if (auto* placed = dynamic_cast<Operations::OPPicture*>(picture))
      placed->Init(copied.get(), nullptr, int32_t(copiedRect.left), int32_t(copiedRect.top), nullptr, true);
    // ReleaseOperate ends the operation on the paint layer, which has it from then on. Without an
    // operation or a layer nobody took it over, so it is deleted here.
    if (Layers::CPaintLayer* paint = PaintLayerOf(made); picture != nullptr && paint != nullptr) {
      picture->AssignLayer(paint);
      paint->SetOperate(picture);
      paint->ReleaseOperate(picture, 0);
    } else {
      delete picture;
    }
  }
  made->SetMaskOptions(int32_t(options.maskFlags), &options.drawRect, false, false);
  // A new page's clip layer takes the window's clip options too: left as
  // made it would shade the whole page and take every click. In board mode
  // 1 a page has none until its area is set; a page added after the
  // current one got its area gets one too, as the paint layer draws only
  // inside the clip layer's selection.
  if (made->GetClipLayer() != nullptr || (currentPage != nullptr && currentPage->GetClipLayer() != nullptr))
    made->SetClipOptions(int32_t(options.clipFlags), options.boardMode == 3 ? nullptr : &options.drawRect, false,
                         false);
  if (activate) {
    // Needed before UpdateNow, which paints the current page. The settings read earlier are then
    // written over the new page's defaults.
    MakeCurrent(index);
    made->GetPaintParam() = remembered;
    made->SetTool(tool);
    // Replaces the shift made above: inserted at 1 while page 2 was current, the old page moved to
    // 3 and the new one is current at 1.
    currentIndex = index;
    if (CInteractLayer* paint = made->GetPaintLayer()) paint->RedrawAll();
    UpdateNow();
  }
  if (hwnd() != nullptr) win::SetFocus(hwnd());
  const RECT whole{0, 0, pageWidth, pageHeight};
  // For a page that is not activated, board mode 1 with a draw rect gives a thumbnail of that rect
  // alone; otherwise it covers the whole page.
  const bool framed = options.boardMode == 1 && !IsRectEmpty(options.drawRect);
  made->SetThumbnail(framed ? options.drawRect : whole, thumbnailWidth, thumbnailHeight);
  if (activate) currentPage->SetThumbnail(whole, thumbnailWidth, thumbnailHeight);
}

// Switches pages and takes the tool and paint parameters along, so they seem to belong to the
// window though each page stores its own. The quiet form, used while a GIF is written, leaves
// focus, mask and undo checkpoint alone. An index outside the list does nothing.
void CVoravadiWnd::SelectPage(int32_t index, bool quiet, bool refreshOld, bool refreshNew) {
  if (index < 0 || index >= int32_t(pages.size())) return;
  CPaintParam remembered;
  uint32_t tool = 0;
  if (currentPage != nullptr) {
    remembered = currentPage->GetPaintParam();
    tool = currentPage->GetTool();
  }
  if (!quiet && hwnd() != nullptr && win::GetFocus() == hwnd()) win::SetFocus(nullptr);
  // Has to come before MakeCurrent, after which currentPage is the new page.
  if (refreshOld && currentPage != nullptr) currentPage->RefreshThumbnail();
  MakeCurrent(index);
  currentPage->GetPaintParam() = remembered;
  currentPage->SetTool(tool);
  Layers::CPaintLayer* paint = PaintLayerOf(currentPage);
  if (quiet) {
    // The quiet switch redraws only the draw rect, while the full one below repeats the whole page
    // with its mask.
    if (paint != nullptr) paint->Redraw(options.drawRect);
  } else {
    currentPage->SetMaskOptions(int32_t(options.maskFlags), &options.drawRect, false, false);
    if (paint != nullptr) {
      paint->EnsureCheckpoint();
      paint->RedrawAll();
    }
  }
  // Paints at once instead of waiting for a paint message, so the thumbnail taken next shows the
  // new state.
  UpdateNow();
  if (refreshNew) currentPage->RefreshThumbnail();
  currentIndex = index;
  if (!quiet && hwnd() != nullptr) win::SetFocus(hwnd());
}

// The last remaining page is never deleted, so a window that has pages keeps a current one.
bool CVoravadiWnd::DeletePage(int32_t index) {
  const int32_t count = int32_t(pages.size());
  if (index < 0 || index >= count || count == 1) return false;
  // A neighbour is selected first, so currentPage does not point at the page about to be erased:
  // the one before for the last page, otherwise the one after.
  if (index == currentIndex) {
    if (index == count - 1) {
      SelectPage(index - 1, false, false, false);
    } else {
      SelectPage(index + 1, false, false, false);
      // SelectPage set the index to the next page, which moves down by one in the erase. Deleting
      // page 1 of 4 selects page 2, which then stands at 1.
      currentIndex = index;
    }
  }
  // Pages behind the erased one move down: with page 2 current, deleting page 0 makes the index 1.
  // After the branch above the test is false, so nothing is subtracted twice.
  if (index < currentIndex) --currentIndex;
  pages.erase(pages.begin() + index);
  return false;
}

Gdiplus::Bitmap* CVoravadiWnd::GetPageThumbnail(int32_t index) const {
  const CVoravadiFactory* page = GetPage(index);
  return page != nullptr ? page->GetThumbnail() : nullptr;
}

// Repeats an operation on all pages but the one it was made on. Each page gets its own clone,
// handed over through SetOperate and ReleaseOperate, and the original stays with the caller. Pages
// without a paint layer are passed over; an index outside the list applies nothing at all.
void CVoravadiWnd::ApplyToOtherPages(Operations::IOperation* operation, int flag, int32_t exceptIndex) {
  if (operation == nullptr || exceptIndex < 0 || exceptIndex >= int32_t(pages.size())) return;
  for (int32_t i = 0; i < int32_t(pages.size()); ++i) {
    if (i == exceptIndex) continue;
    Layers::CPaintLayer* paint = PaintLayerOf(pages[size_t(i)].get());
    if (paint == nullptr) continue;
    CInteractOperate* copy = operation->Clone();
    if (copy == nullptr) continue;
    copy->AssignLayer(paint);
    paint->SetOperate(copy);
    paint->ReleaseOperate(copy, flag);
  }
}

void CVoravadiWnd::SetBoardMode(uint16_t mode, bool frameContent) {
  options.boardMode = mode;
  // All pages learn the mode, but the mask and clip options below are set on the current page
  // alone.
  for (const auto& page : pages) page->boardMode = int(mode);
  if (currentPage == nullptr || currentPage->GetMaskLayer() == nullptr) return;
  // Board mode 1 can ask the user to confirm a drawing area: mask and clip get the same bounds,
  // around what is already drawn, together with the prompt text.
  if (mode == 1 && frameContent) {
    RECT bounds = currentPage->GetContentBounds();
    bounds = IntersectRect(bounds, RECT{0, 0, pageWidth, pageHeight});
    // A blank page offers the client area less 10 pixels on each side: for 800 by 600 that is
    // 10,10,790,590.
    if (IsRectEmpty(bounds)) {
      RECT client{0, 0, 0, 0};
      if (hwnd() != nullptr) win::GetClientRect(hwnd(), &client);
      bounds = RECT{client.left + 10, client.top + 10, client.right - 10, client.bottom - 10};
    }
    currentPage->SetClipOptions(0, &bounds, false, true);
    currentPage->SetMaskOptions(3, &bounds, false, true);
    currentPage->SetMaskText(true, GetText(u"confirm_drawing_area").c_str());
    return;
  }
  const RECT drawRect = options.drawRect;
  currentPage->SetMaskOptions(0, &drawRect, false, true);
  // Board mode 3 starts without a selection, hence the null rectangle; the other modes clip to the
  // draw rect.
  if (mode == 3)
    currentPage->SetClipOptions(3, nullptr, false, true);
  else
    currentPage->SetClipOptions(0, &drawRect, false, true);
}

// The grey layer is visible exactly while the board is disabled. The flag is stored even without a
// page, since the message handler tests it to hold back input.
void CVoravadiWnd::EnableBoard(bool enable) {
  boardEnabled = enable;
  if (currentPage == nullptr) return;
  if (CInteractLayer* grayed = currentPage->GetGrayedLayer()) grayed->SetVisible(!enable);
  // An enabled board in mode 2 has no more use for the connecting animation, so it is stopped and
  // taken off the centred layers.
  if (enable && options.boardMode == 2) {
    if (auto* animate = dynamic_cast<Layers::CAnimateLayer*>(currentPage->GetAnimateLayer())) {
      animate->Stop();
      animate->SetVisible(false);
      currentPage->RemoveCentredLayer(animate);
    }
  }
}

void CVoravadiWnd::ShowConnecting(bool show) {
  if (currentPage == nullptr) return;
  auto* animate = dynamic_cast<Layers::CAnimateLayer*>(currentPage->GetAnimateLayer());
  if (!show) {
    // The frames are given back but the layer stays with the page, so showing it again only has to
    // load the file.
    if (animate != nullptr && animate->IsVisible()) {
      animate->Stop();
      animate->SetVisible(false);
      animate->ReleaseFrames();
    }
    return;
  }
  const std::u16string& folder = currentPage->GetPaintParam().resourceFolder;
  // The layer is made at the first showing and only when a resource folder is known, as the
  // animation file is looked for there.
  if (animate == nullptr && !folder.empty()) {
    animate = dynamic_cast<Layers::CAnimateLayer*>(
        currentPage->CreateLayer(kLayerAnimate, currentPage->GetRootLayer(), kLayerTopBand, 0));
    currentPage->animateLayer = animate;
  }
  if (animate == nullptr) return;
  const std::u16string path = folder + u"/connecting.gif";
  animate->LoadAnimation(path.c_str());
  // The size comes from the file, so loading must come before this and centring after it.
  animate->SetSize(animate->GetAnimationWidth(), animate->GetAnimationHeight());
  // Listed as centred, so CenterLayers can move it again when the window changes size.
  currentPage->AddCentredLayer(animate);
  RECT client{0, 0, 0, 0};
  if (hwnd() != nullptr) win::GetClientRect(hwnd(), &client);
  // The window may be larger than the page; centring in the full client area could put the
  // animation off the page.
  client.right = std::min<long>(client.right, pageWidth);
  client.bottom = std::min<long>(client.bottom, pageHeight);
  currentPage->CenterLayer(client, animate);
  animate->SetVisible(true);
  animate->Start();
}

// Paints directly, without going through the message queue, and only when something is invalid.
void CVoravadiWnd::UpdateNow() {
  if (hwnd() != nullptr && !IsRectEmpty(InvalidArea())) OnPaint();
}

// Brings the compose surface up to date and copies it to the window only if needed. The surface is
// made at the first paint and kept until the destructor.
void CVoravadiWnd::OnPaint() {
  if (memoryDC == nullptr) {
    gdi::HDC screen = gdi::GetDC(nullptr);
    memoryDC = gdi::CreateCompatibleDC(screen);
    gdi::ReleaseDC(nullptr, screen);
    if (memoryDC != nullptr) memoryBitmap = gdi::CreateCompatibleBitmap(memoryDC, pageWidth, pageHeight);
    if (memoryBitmap != nullptr) {
      // The bitmap that came with the context is kept, as the destructor has to select it back.
      oldBitmap = gdi::SelectObject(memoryDC, memoryBitmap);
      FillWithColour(memoryDC, RECT{0, 0, pageWidth, pageHeight}, kComposeGround);
    }
  }
  // Read before composing, so the test below goes by the state in which the paint began.
  const bool asked = !IsRectEmpty(InvalidArea());
  // An empty shownClient means that the window no longer matches the surface, which makes the test
  // below copy it.
  if (Compose()) shownClient = RECT{0, 0, 0, 0};
  // A paint that finds nothing invalid and nothing new to compose, with
  // the client image already showing the surface at this client size (the
  // posted paint after one made at once), leaves the image as it is.
  RECT client{0, 0, 0, 0};
  if (hwnd() != nullptr) win::GetClientRect(hwnd(), &client);
  // A client rectangle starts at 0,0, so comparing right and bottom is enough to notice a new
  // size.
  if (asked || IsRectEmpty(shownClient) || client.right != shownClient.right || client.bottom != shownClient.bottom)
    ShowOnWindow();
  CInteractWnd::OnPaint();
}

void CVoravadiWnd::ShowOnWindow() {
  if (hwnd() == nullptr || memoryBitmap == nullptr) return;
  RECT client{0, 0, 0, 0};
  win::GetClientRect(hwnd(), &client);
  // A client area 1200 high over a page of 1080 takes 1080 rows, and a minimised window takes
  // none.
  const int32_t rows = std::clamp<int32_t>(int32_t(client.bottom), 0, pageHeight);
  // The client area shows the compose surface; what lies right of or
  // below the page is grey. A client image as wide as the page takes the
  // surface's rows in place; another reads them into a scratch first. A
  // failed read leaves the image as it was.
  gdi::DrawWindowClientImage(hwnd(), [&](gdi::Bitmap& image) {
    const int32_t shown = std::min(rows, image.height);
    std::unique_ptr<uint32_t[]> scratch;
    uint32_t* surface = image.pixels.data();
    // Rows are read at page width, so they fit straight into the image only when both widths
    // agree; otherwise they would run into each other.
    if (image.width != pageWidth && shown > 0) {
      scratch.reset(new uint32_t[size_t(pageWidth) * size_t(shown)]);
      surface = scratch.get();
    }
    if (shown > 0) {
      gdi::BITMAPINFO info{};
      info.bmiHeader.biWidth = pageWidth;
      // A negative height asks for rows from the top down, so row 0 is the top of the page, as in
      // the client image.
      info.bmiHeader.biHeight = -pageHeight;
      // Fewer rows than asked for count as a failure. Leaving here also skips the note of
      // shownClient below, so a surface marked as not shown is tried again at the next paint.
      if (gdi::GetDIBits(memoryDC, memoryBitmap, 0, uint32_t(shown), surface, &info, gdi::DIB_RGB_COLORS) != shown)
        return;
    }
    ShowSurfaceRows(image, surface, pageWidth, shown, kOutsideGrey);
    shownClient = client;
  });
}

// Draws only what changed: the flush brings the root canvas up to date within the client area and
// reports the part it touched. True tells OnPaint that the surface is newer than the window.
bool CVoravadiWnd::Compose() {
  if (currentPage == nullptr || currentPage->GetBottomLayer() == nullptr || memoryBitmap == nullptr) return false;
  RECT client{0, 0, 0, 0};
  if (hwnd() != nullptr) win::GetClientRect(hwnd(), &client);
  RECT shown{0, 0, 0, 0};
  currentPage->FlushRegion(client.left, client.top, client.right, client.bottom, &shown);
  if (IsRectEmpty(shown)) return false;
  // The ground is laid again under the changed part first, so nothing of the earlier picture shows
  // where the canvas is transparent.
  FillWithColour(memoryDC, shown, kComposeGround);
  // Held while the root canvas is read and copied to the surface.
  std::lock_guard<std::mutex> guard(lock);
  if (CGraphicsCanvas* root = currentPage->GetRootCanvas())
    root->PaintToDC(memoryDC, int32_t(shown.left), int32_t(shown.top), int32_t(shown.left), int32_t(shown.top),
                    int32_t(shown.right - shown.left), int32_t(shown.bottom - shown.top));
  return true;
}

// The draw rect and mask flags must be set before InsertPage, which hands them to the first page's
// mask layer.
void CVoravadiWnd::OnCreate() {
  EnableDrop(true);
  options.drawRect = RECT{10, 10, pageWidth - 10, pageHeight - 10};
  options.maskFlags = 2;
  InsertPage(int32_t(pages.size()) + 1, false, true);
}

// The drop registration goes while the handle is still valid. The pages themselves live on until
// the destructor, so they are only cut off from the window here.
void CVoravadiWnd::OnDestroy() {
  EnableDrop(false);
  for (const auto& page : pages) {
    page->SetFocusLayer(nullptr);
    page->SetCaptureLayer(nullptr);
    page->window = nullptr;  // its layers reach the window no more
  }
}

// Handles the Ctrl shortcuts. GetKeyState is negative while a key is held, so zero or more means
// that Ctrl is up. False hands the key on to the base window, which also happens for shortcuts the
// board mode does not allow.
bool CVoravadiWnd::OnKeyDown(win::WPARAM key) {
  if (currentPage == nullptr || currentPage->focusLayer == nullptr || win::GetKeyState(win::VK_CONTROL) >= 0)
    return false;
  switch (key) {
    case 'C':
    case 'c':
      if (options.boardMode == 3) return false;
      // The result is ignored: Ctrl+C with nothing selected still counts as handled.
      CopySelection();
      break;
    case 'V':
    case 'v':
      if (options.boardMode == 2 || options.boardMode == 3) return false;
      Paste(POINT{0, 0});
      break;
    case 'Y':
    case 'y': currentPage->SetTool(kToolRedo); break;
    case 'Z':
    case 'z': currentPage->SetTool(kToolUndo); break;
    default: return false;
  }
  if (hwnd() != nullptr) win::SetFocus(hwnd());
  return true;
}

void CVoravadiWnd::OnNotificationData(const void* data, win::LPARAM length) {
  // The length is signed and must be tested before the cast below, where a negative value would
  // become a huge size.
  if (currentPage == nullptr || data == nullptr || length <= 0) return;
  // The bytes are only read; unlike the resource records, they are not freed here.
  const std::u16string text =
      DecodeMessageText(std::span<const uint8_t>(static_cast<const uint8_t*>(data), size_t(length)));
  currentPage->ApplyNotification(text);
}

// True means that the message is finished and result is the answer; whatever breaks out of the
// switch goes to the base window.
bool CVoravadiWnd::ProcessWindowMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                                        win::LPARAM lParam, win::LRESULT& result) {
  result = 0;
  switch (message) {
    case win::WM_CREATE: OnCreate(); return true;
    case win::WM_DESTROY: OnDestroy(); return true;
    case win::WM_SIZE: {
      if (currentPage != nullptr) {
        RECT client{0, 0, 0, 0};
        win::GetClientRect(window, &client);
        // The centred layers keep to the middle of the visible page, not of a window that is
        // larger than it.
        client.right = std::min<long>(client.right, pageWidth);
        client.bottom = std::min<long>(client.bottom, pageHeight);
        currentPage->CenterLayers(client);
        if (CInteractLayer* root = currentPage->GetRootLayer()) root->InvalidateAll();
      }
      return true;
    }
    // Claims that the background is erased, which avoids flicker, as OnPaint covers the whole
    // client area.
    case kWmEraseBkgnd: result = 1; return true;
    case win::WM_KEYDOWN:
      // Swallowed here because key presses do not reach the test for a disabled board under
      // default.
      if (!boardEnabled) return true;
      if (OnKeyDown(wParam)) return true;
      break;
    case kWmResourceArrived: {
      // The sender gives the record away with the message: this case deletes it after use, and the
      // dropped one below deletes it unread. Skipping either would leak it.
      auto* record = reinterpret_cast<ResourceRecord*>(lParam);
      if (record != nullptr) RegisterLocalPicture(record->uniqueId, record->path);
      delete record;
      return true;
    }
    case kWmResourceDropped: delete reinterpret_cast<ResourceRecord*>(lParam); return true;
    // Here wParam carries the data pointer and lParam its length, the reverse of the usual habit.
    case kWmNotification: OnNotificationData(reinterpret_cast<const void*>(wParam), lParam); return true;
    case kWmCaptureTips:  // the clip layer's tips; pages without one show none
      if (auto* clip = currentPage != nullptr ? dynamic_cast<Layers::CClipLayer*>(currentPage->GetClipLayer()) : nullptr)
        clip->ShowCaptureTips(wParam != 0);
      return true;
    default:
      // A disabled board takes no input.
      if (!boardEnabled && ((message >= win::WM_MOUSEMOVE && message <= win::WM_MOUSEWHEEL) ||
                            message == win::WM_KEYUP || message == kWmChar))
        return true;
      break;
  }
  return CInteractWnd::ProcessWindowMessage(window, message, wParam, lParam, result);
}

}  // namespace deskpane
