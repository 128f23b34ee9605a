// The canvas window: the child window the user draws on. It holds the pages
// (one CVoravadiFactory each, the frames of an animation in the GIF maker),
// the board options the layers read, display texts by key, the host's notify
// target, the process-wide map of picture resources' local files, a paint
// worker, and the compose surface into which the current page is painted.
//
// Everything but the paint worker runs on the thread that created the
// window. The worker only waits for a render request that nothing raises;
// painting happens in WM_PAINT.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include "InteractWnd.h"
#include "NotifyTarget.h"
#include "PictureResources.h"
#include "VoravadiFactory.h"
#include "com/DragDrop.h"
#include "gdi/Desktop.h"

namespace Operations {
class IOperation;
}

namespace deskpane {

// Private window messages.
inline constexpr win::UINT kWmResourceArrived = 2250;  // lParam: ResourceRecord* (the window frees it)
inline constexpr win::UINT kWmResourceDropped = 2251;  // lParam: ResourceRecord* (freed only)
inline constexpr win::UINT kWmNotification = 2255;     // wParam: bytes, lParam: their count
inline constexpr win::UINT kWmCaptureTips = 2285;      // wParam: show

// The process-wide values the host sets for the layers: the module whose
// resources hold the tool cursors, and the rectangle the clip layer keeps
// its tips out of (empty at first).
void* CursorModule();
void SetCursorModule(void* module);
RECT TipsKeepOut();
void SetTipsKeepOut(const RECT& rect);

// A picture resource's unique identifier and its local file.
struct ResourceRecord {
  std::u16string uniqueId;
  std::u16string path;
};

class CVoravadiWnd : public CInteractWnd, public IBoardOptions, public IPictureRequests {
 public:
  explicit CVoravadiWnd(bool primaryScreenOnly);
  ~CVoravadiWnd() override;

  bool ProcessWindowMessage(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                            win::LRESULT& result) override;
  void OnFinalMessage(win::HWND) override;

  VoravadiOptions& GetOptions() override { return options; }

  void SetTool(uint32_t code);
  CPaintParam* GetCurrentParam();
  int32_t GetCurrentPageIndex() const { return currentIndex; }
  int32_t GetPageCount() const { return int32_t(pages.size()); }
  CVoravadiFactory* GetPage(int32_t index) const;
  CVoravadiFactory* GetCurrentPage() const { return currentPage; }
  bool CanUndo() const;
  bool CanRedo() const;
  bool CanClear() const;

  void InsertPage(int32_t position, bool copyCurrent, bool activate);
  void SelectPage(int32_t index, bool quiet, bool refreshOld, bool refreshNew);
  // False in every case; the last page is never deleted.
  bool DeletePage(int32_t index);
  Gdiplus::Bitmap* GetPageThumbnail(int32_t index) const;
  void ApplyToOtherPages(Operations::IOperation* operation, int flag, int32_t exceptIndex);

  void SetBoardMode(uint16_t mode, bool frameContent);
  void EnableBoard(bool enable);
  bool IsBoardEnabled() const { return boardEnabled; }
  // Saves the page (or its work area) as format 0 BMP, 1 JPEG, 2 PNG, or
  // 16 an animated GIF of the pages; false when nothing was written.
  bool SaveImage(int32_t format, const std::u16string& path);
  // The GIF of every page (or the current one), cropped to the first page's
  // work area; false when the file could not be written.
  bool SaveGif(bool allPages, const std::u16string& path);
  // The select layer's area to the clipboard as the private block and a
  // bitmap; false when there is nothing to copy.
  bool CopySelection();
  // The private block, else the clipboard's bitmap, else its first file, as
  // a picture layer (the block at its own place, the others at `at`).
  void Paste(POINT at);
  // A picture file as a picture layer at (20, 20). In board mode 2 a file
  // of the size limit ("confirm_picture_size_limit", kilobytes) or larger
  // is refused with 8200 (true); a file that cannot be opened or decoded
  // gives false.
  bool InsertPicture(const std::u16string& path);
  // The frames of an image file as pages, one a frame (at most `maxPages`
  // when above 0), replacing every page; with `centred` the image stands in
  // the middle of what is shown, framed by the mask. A file that does not
  // load changes nothing. Always false.
  bool OpenImage(const std::u16string& path, int32_t maxPages, bool centred);
  // Registers the window as a drop target, locked while registered, or
  // revokes it and gives the lock back.
  void EnableDrop(bool enable);
  bool IsDropEnabled() const { return dropEnabled; }
  int DropLockCountForTesting() { return com::ExternalLockCountForTesting(&dropTarget); }
  void ShowConnecting(bool show);
  void SetText(const std::u16string& key, const std::u16string& text) { texts[key] = text; }
  std::u16string GetText(const std::u16string& key) const;
  void SetNotifyTarget(CBaseNotifyTarget* target) { notifyTarget = target; }
  CBaseNotifyTarget* GetNotifyTarget() const { return notifyTarget; }
  // Sends the code to the notify target, when there is one.
  void Notify(int32_t code, intptr_t parameter) const;

  // Nothing fetches missing pictures here: always false.
  bool RequestResource(Operations::IOperation*, int, const std::u16string&, const std::u16string&) override {
    return false;
  }
  void ClearWaitingPictures() override {}
  // Places a picture at the position with the transform (null: none) on
  // the GIF maker's pages: one page per frame, pages added as needed. Only
  // while there are fewer than two pages; the bitmap (one frame) and the
  // transform stay the caller's.
  void InsertPicturePages(Gdiplus::PointF position, const Gdiplus::Matrix* transform, const Gdiplus::Bitmap* bitmap);
  void AddImageFrames(Gdiplus::PointF position, const Gdiplus::Matrix* transform, const Gdiplus::Bitmap* bitmap) {
    InsertPicturePages(position, transform, bitmap);
  }
  void ForgetWaitingOperation(Operations::IOperation*) {}
  // The local file of a resource (the process-wide map); empty when unknown.
  static std::u16string FindLocalPicture(const std::u16string& uniqueId);
  static void RegisterLocalPicture(const std::u16string& uniqueId, const std::u16string& path);
  static void ClearLocalPicturesForTesting();

  // Paints what is invalid now (the window model's UpdateWindow).
  void UpdateNow();
  // The compose surface; null before the first paint.
  gdi::HDC GetMemoryDC() const { return memoryDC; }
  gdi::HBITMAP GetMemoryBitmap() const { return memoryBitmap; }
  int32_t GetPageWidth() const { return pageWidth; }
  int32_t GetPageHeight() const { return pageHeight; }

  bool autoDelete = false;

 protected:
  void OnPaint() override;
  // Copies the compose surface into the window's client area.
  void ShowOnWindow();

 private:
  void OnCreate();
  void OnDestroy();
  bool OnKeyDown(win::WPARAM key);
  void OnNotificationData(const void* data, win::LPARAM length);
  void MakeCurrent(int32_t index);
  // Paints what the current page invalidated on the compose surface; false
  // when nothing was.
  bool Compose();
  static void* RunWorker(void* window);
  void WorkerLoop();
  void DropWorker();
  // The picture as the page's floating picture layer at (x, y); the layer
  // takes the bitmap. False (the bitmap deleted) when no layer results.
  bool PlacePicture(std::unique_ptr<Gdiplus::Bitmap> picture, int32_t x, int32_t y, const std::u16string& path);

  // The window's drop target: answers for itself only, and COM references
  // do not govern the window's life. The shell's drag-image helper, when it
  // can be made, is told of every step so it can draw the dragged picture.
  class DropTarget final : public com::IDropTarget {
   public:
    explicit DropTarget(CVoravadiWnd& owner);
    com::HRESULT QueryInterface(com::REFIID iid, void** object) override;
    com::ULONG AddRef() override { return 1; }
    com::ULONG Release() override { return 1; }
    com::HRESULT DragEnter(com::IDataObject* data, com::DWORD keys, com::POINTL point, com::DWORD* effect) override;
    com::HRESULT DragOver(com::DWORD keys, com::POINTL point, com::DWORD* effect) override;
    com::HRESULT DragLeave() override;
    com::HRESULT Drop(com::IDataObject* data, com::DWORD keys, com::POINTL point, com::DWORD* effect) override;
    ~DropTarget();

   private:
    void Hold(com::IDataObject* data);
    CVoravadiWnd& owner_;
    com::IDropTargetHelper* helper_ = nullptr;
    com::IDataObject* held_ = nullptr;
    com::DWORD enterEffect_ = com::DROPEFFECT_NONE;
  };
  friend class DropTarget;

  CVoravadiFactory* currentPage = nullptr;
  gdi::HDC memoryDC = nullptr;
  gdi::HBITMAP memoryBitmap = nullptr;
  gdi::HBITMAP oldBitmap = nullptr;
  // The client size the client image last showed the surface at; empty
  // when it was never shown or the surface changed since.
  RECT shownClient{0, 0, 0, 0};
  // The worker only waits, so it gets a small stack of its own rather than
  // the process's default one to map, and to clear when it ends.
  pthread_t worker{};
  bool workerRunning = false;
  std::mutex workerMutex;
  std::condition_variable workerWake;
  bool stopRequested = false;
  bool renderRequested = false;
  std::mutex lock;
  bool frameReady = false;
  std::vector<std::unique_ptr<CVoravadiFactory>> pages;
  int32_t currentIndex = -1;
  VoravadiOptions options;
  int32_t thumbnailWidth = 38;
  int32_t thumbnailHeight = 29;
  CBaseNotifyTarget* notifyTarget = nullptr;
  int32_t pageWidth = 0;
  int32_t pageHeight = 0;
  std::map<std::u16string, std::u16string> texts;
  bool dropEnabled = false;
  DropTarget dropTarget{*this};
  // The picture size limit in bytes; read again while 0.
  uint64_t pictureSizeLimit = 0;
  bool boardEnabled = true;
};

}  // namespace deskpane
