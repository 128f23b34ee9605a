// The GIF maker's window: a strip of numbered frame thumbnails with paging,
// the frame limit, the frame being edited and the timed preview. The frames
// live in the drawing engine's canvas; this window keeps the user's view of
// them, hosts the tool strip and tells the drawing board when the current
// frame or the preview changes.
#pragma once

#include <memory>

#include "BoardSupport.h"
#include "GifToolWnd.h"
#include "gdi/Gdiplus.h"

namespace deskpane {

class CGifWnd : public CBoardComponent {
 public:
  static constexpr uintptr_t kPreviewTimer = 8704;
  // Cells are 48 pixels wide and 5 apart.
  static constexpr int32_t kCell = 48, kPitch = 53;

  CGifWnd() : CBoardComponent(u"Voravadi/GifWnd.xml", u"ID_GIF_WIN") {}
  ~CGifWnd() override;

  void SetCanvas(void* canvas) { canvas_ = canvas; }
  // The frame count of a newly confirmed drawing area (at least 1); the
  // first frame becomes current.
  void SetFrameCount(int32_t count);
  // Makes the canvas hold only the current frame, and that frame the only one.
  void ResetFrames();
  void EnableFrameEditing(bool allowed);
  void EnableWholeOperate(bool enabled);

  // The view's state, for the board and the tests.
  struct View {
    int32_t frames, hover, current, first, last, leftPart, rightPart;
    bool operator==(const View&) const = default;
  };
  View GetView() const { return {frames_, hover_, current_, first_, last_, leftPart_, rightPart_}; }
  void SetViewForTesting(const View& view);
  int32_t GetFrameLimit() const { return limit_; }
  bool IsPreviewing() const { return preview_; }
  CGifToolWnd* GetToolStrip() const { return tools_.get(); }
  // The strip picture as last painted (null before the first paint).
  const Gdiplus::Bitmap* GetStripPicture() const { return picture_.get(); }
  // The frame under the point, or -1.
  int32_t HitTest(int32_t x, int32_t y) const;
  // The first step of every paint: the strip scrolled so that the current
  // frame shows.
  void KeepCurrentVisible();

 protected:
  bool HandleEvent(IUIComponent* component, uint32_t event, win::HWND window, intptr_t wParam, intptr_t lParam,
                   intptr_t* result) override;

 private:
  void SetUp();
  intptr_t Paint(void* dc);
  void Hover(int32_t x, int32_t y);
  void Click(int32_t x, int32_t y);
  void PreviousFrame();
  void NextFrame();
  intptr_t AddFrame();
  intptr_t DeleteFrame();
  void Preview(intptr_t wParam, intptr_t lParam);
  void ShowCurrent();
  void Announce();
  void RepaintStrip();
  void FireAtParent(uint32_t event, intptr_t wParam, intptr_t lParam, bool withParameters);
  int32_t StripWidth() const;
  win::RECT StripRect() const;
  bool Send(uint32_t code, intptr_t value) { return CallVoravadiCommand(canvas_, code, value); }

  void* canvas_ = nullptr;
  std::unique_ptr<CGifToolWnd> tools_;
  lattice::CComPtr<IUIComponent> strip_;
  int32_t frames_ = 1;
  int32_t hover_ = -1;
  int32_t current_ = 0;
  int32_t first_ = 0;
  int32_t last_ = 0;
  int32_t leftPart_ = 0;
  int32_t rightPart_ = 0;
  int32_t limit_ = 30;
  bool wholeOperateEnabled_ = false;
  std::unique_ptr<Gdiplus::Bitmap> picture_;
  bool preview_ = false;
  bool editingAllowed_ = true;
  bool timerRunning_ = false;
};

}  // namespace deskpane
