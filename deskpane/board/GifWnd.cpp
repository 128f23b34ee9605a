// The GIF maker's window (see GifWnd.h).
#include "GifWnd.h"

#include <algorithm>
#include <string>

#include "ResourceFolders.h"
#include "ToolPanels.h"
#include "VoravadiEntry.h"
#include "win/Text.h"

namespace deskpane {

namespace {

// Runs a row of frame thumbnails alongside the engine's own frame list, with a timed preview.
// current_ is the frame shown, first_ and last_ bound the visible cells, and leftPart_ and
// rightPart_ are the visible pixels of a cut first or last cell, 0 when it isn't cut. Buttons,
// clicks and the timer change these, command the engine through Send and ask for a repaint. Paint
// then calls KeepCurrentVisible, which settles the layout that HitTest reads. Frame indexes sent
// to the engine start at 0, so frames_ has to follow its inserts and deletes.
constexpr uint32_t kShowFrame = 2049, kInsertFrame = 2051, kDeleteFrame = 2052, kShowQuietly = 2054,
                   kThumbnail = 2067, kEnableCanvas = 2303;
constexpr uint32_t kFrameChanged = 7327, kWholeOperateChanged = 7329, kPreview = 7330;

bool SameId(std::u16string_view a, std::u16string_view b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// An opaque ARGB colour from a COLORREF (0x00BBGGRR).
Gdiplus::Color Opaque(uint32_t colorref) {
  // Red sits in the low byte: 0x00112233 gives red 0x33, green 0x22 and blue 0x11.
  return Gdiplus::Color(0xFF, uint8_t(colorref & 0xFF), uint8_t(colorref >> 8 & 0xFF), uint8_t(colorref >> 16 & 0xFF));
}

}  // namespace

CGifWnd::~CGifWnd() {
  // A preview can still be running here, and its timer belongs to the window, not to this object.
  if (timerRunning_ && GetComponent() != nullptr && GetComponent()->GetWindow() != nullptr)
    win::KillTimer(GetComponent()->GetWindow(), kPreviewTimer);
}

void CGifWnd::SetViewForTesting(const View& view) {
  frames_ = view.frames, hover_ = view.hover, current_ = view.current, first_ = view.first, last_ = view.last;
  leftPart_ = view.leftPart, rightPart_ = view.rightPart;
}

win::RECT CGifWnd::StripRect() const {
  win::RECT rect{0, 0, 0, 0};
  // Without strip_ the rectangle stays empty, so StripWidth gives 0.
  if (strip_) strip_->GetRect(&rect);
  return rect;
}

int32_t CGifWnd::StripWidth() const {
  const win::RECT rect = StripRect();
  return int32_t(rect.right - rect.left);
}

void CGifWnd::SetUp() {
  IUIComponent* own = GetComponent();
  strip_.Reset();
  own->FindChild(u"ID_THUMBNAIL_POS", strip_.Out());
  if (CreateComponent(tools_)) {
    // The tool strip's own SetUp reads these three values, so they are handed over before it is
    // loaded.
    tools_->SetWholeOperateEnabled(wholeOperateEnabled_);
    tools_->SetCanvas(canvas_);
    tools_->SetEditingAllowed(editingAllowed_);
    tools_->LoadUIComponent(own);
  }
  hover_ = -1, current_ = 0, first_ = 0, last_ = 0, rightPart_ = 0, leftPart_ = 0;
  preview_ = false;
  limit_ = ReadGuiConfigInt(u"GIF_WND", u"MAX_FRAME_COUNT", 30);
}

void CGifWnd::SetFrameCount(int32_t count) {
  // At least 1, so that frame 0 exists for the commands below. last_ is not set here; the next
  // paint works it out.
  frames_ = std::max(count, 1);
  first_ = 0, leftPart_ = 0, current_ = 0;
  Send(kShowFrame, 0);
  if (tools_ != nullptr) tools_->SetButtonState(u"ID_GIF_PREVIEW", count >= 2, u"gif_preview");
  RepaintStrip();
}

void CGifWnd::ResetFrames() {
  // The indexes shift with each delete. Frames before the current one go as index 0 until it has
  // become frame 0 itself; those after it then go as index 1. With five frames and current_ 2, the
  // engine is sent 0, 0, 1, 1.
  for (int32_t i = 0; i < frames_; ++i)
    if (i != current_) Send(kDeleteFrame, i < current_ ? 0 : 1);
  frames_ = 1, current_ = 0, last_ = 0, first_ = 0, rightPart_ = 0, leftPart_ = 0;
  RepaintStrip();
}

void CGifWnd::EnableFrameEditing(bool allowed) {
  // Kept even without a tool strip, since SetUp passes it on when it makes one.
  editingAllowed_ = allowed;
  if (tools_ == nullptr) return;
  tools_->SetButtonState(u"ID_GIF_DELETE", allowed && frames_ > 1, u"delete_frame");
  tools_->SetButtonState(u"ID_GIF_PREVIEW", allowed && frames_ > 1, u"gif_preview");
  tools_->SetButtonState(u"ID_GIF_ADD", allowed, u"add_frame");
}

void CGifWnd::EnableWholeOperate(bool enabled) {
  if (tools_ != nullptr)
    tools_->EnableWholeOperate(enabled);
  else
    wholeOperateEnabled_ = enabled;
}

void CGifWnd::RepaintStrip() {
  if (!strip_ || GetComponent() == nullptr) return;
  const win::RECT rect = StripRect();
  CXParam param;
  param.SetErase();
  param.SetLeft(int32_t(rect.left));
  param.SetTop(int32_t(rect.top));
  param.SetWidth(int32_t(rect.right - rect.left));
  param.SetHeight(int32_t(rect.bottom - rect.top));
  GetComponent()->SendCommand(262, param.Get());
}

void CGifWnd::FireAtParent(uint32_t event, intptr_t wParam, intptr_t lParam, bool withParameters) {
  if (GetComponent() == nullptr) return;
  lattice::CComPtr<IUIComponent> parent;
  GetComponent()->GetParent(parent.Out());
  if (!parent) return;
  CXParam param;
  param.SetUiMsg(event);
  if (withParameters) {
    param.SetWParam(wParam);
    param.SetLParam(lParam);
  }
  parent->FireEvent(event, param.Get());
}

void CGifWnd::Announce() { FireAtParent(kFrameChanged, 0, 0, false); }

void CGifWnd::ShowCurrent() {
  // In a preview the parent gets no frame-changed event, so the timer's steps stay between this
  // window and the engine.
  if (preview_) {
    Send(kShowQuietly, current_);
  } else {
    Send(kShowFrame, current_);
    Announce();
  }
}

void CGifWnd::KeepCurrentVisible() {
  const int32_t w = StripWidth();
  const int32_t a = leftPart_ > 0 ? leftPart_ : kCell;
  // After the first cell's visible width a, k further cells fit at kPitch apart. A remainder r
  // above 5 leaves room for the gap and a cut cell of r - 5 pixels, which then counts in k.
  int32_t k = (w - a) / kPitch;
  const int32_t r = w - kPitch * k - a;
  if (r > 5) ++k;
  const int32_t n = w / kPitch, q = w - kPitch * n;
  if (current_ - first_ < n) {
    rightPart_ = std::max(r - 5, 0);
    last_ = first_ + k;
    if (last_ >= frames_) {
      rightPart_ = 0;
      last_ = frames_ - 1;
      // Near the end of the frames the row is pulled back to fill the strip. With room for n = 4
      // cells, q = 20 spare pixels and 6 frames, a row starting at frame 4 ends at 5; first_ goes
      // back to 2, then to 1 with 15 pixels of that frame showing.
      if (last_ - first_ + 1 < n) {
        first_ = std::max(last_ - n + 1, 0);
        leftPart_ = 0;
        if (q > 5 && first_ > 0) {
          leftPart_ = q - 5;
          --first_;
        }
      }
    }
  } else {
    // The current frame lies beyond the whole cells, so it becomes the last one. With n = 4 and
    // current_ 9, 20 spare pixels give first_ 5 with leftPart_ 15; 3 spare pixels are too few for
    // a cut cell, and first_ is 6.
    last_ = current_;
    first_ = current_ - n;
    if (q < 6) {
      ++first_;
      leftPart_ = 0;
    } else {
      leftPart_ = q - 5;
    }
    rightPart_ = 0;
  }
}

intptr_t CGifWnd::Paint(void* dc) {
  // The window model paints no window of its own: only a given device
  // context is painted.
  if (dc == nullptr || !strip_) return 0;
  // Painting changes the layout fields as well as reading them, so it must come before the cells
  // are drawn from first_ to last_.
  KeepCurrentVisible();
  const win::RECT strip = StripRect();
  const int32_t w = int32_t(strip.right - strip.left), h = int32_t(strip.bottom - strip.top);
  // The picture holds the strip's copy area (from (8, 8), W + 106 by the
  // strip's height) whatever the strip's size.
  const int32_t pictureWidth = std::max(3000, 8 + w + 106), pictureHeight = std::max(100, 8 + h);
  // The picture is kept between paints and replaced only when the strip has outgrown it.
  if (picture_ == nullptr || int32_t(picture_->GetWidth()) < pictureWidth ||
      int32_t(picture_->GetHeight()) < pictureHeight)
    picture_ = std::make_unique<Gdiplus::Bitmap>(pictureWidth, pictureHeight, Gdiplus::PixelFormat32bppARGB);

  Gdiplus::Graphics window(static_cast<gdi::HDC>(dc));
  Gdiplus::Graphics canvas(picture_.get());
  if (window.GetLastStatus() != Gdiplus::Ok || canvas.GetLastStatus() != Gdiplus::Ok) return -1;
  canvas.Clear(Gdiplus::Color(0x00FFFFFFu));
  // The copy drawn below is wider than the strip; the clip is what cuts the first and last cells
  // at its edges.
  window.SetClip(Gdiplus::Rect(int32_t(strip.left), int32_t(strip.top), w, h));

  const Gdiplus::Pen border(Gdiplus::Color(0x64646464u), 1);
  const Gdiplus::Pen hoverPen(Opaque(lattice::UIColorize(0xF6EFBF)), 2);
  const Gdiplus::Pen currentPen(Opaque(lattice::UIColorize(0xE5DDAA)), 2);
  const Gdiplus::Pen currentHoverPen(Opaque(lattice::UIColorize(0xFFE8C8)), 2);
  const Gdiplus::SolidBrush band(Gdiplus::Color(0x64C8C8C8u));
  const Gdiplus::SolidBrush labelBrush(Gdiplus::Color(0xB4646464u));
  const Gdiplus::SolidBrush textBrush(Gdiplus::Color(0xFFFFFFFFu));
  Gdiplus::Font serif(u"Times New Roman", 9, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  Gdiplus::Font generic(u"serif", 9, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  const Gdiplus::Font& font = serif.GetLastStatus() == Gdiplus::Ok ? serif : generic;

  int32_t labelWidth = 11;
  for (int32_t i = first_; i <= last_; ++i) {
    const int32_t x = 8 + kPitch * (i - first_);
    canvas.DrawRectangle(&border, x + 2, 10, 48, 42);
    // The highlight pens lie inside (x, 8, 53, 47).
    const Gdiplus::Pen* highlight = i == current_ ? (i == hover_ ? &currentHoverPen : &currentPen)
                                    : i == hover_ ? &hoverPen
                                                  : nullptr;
    if (highlight != nullptr) canvas.DrawRectangle(highlight, x + 1, 9, 51, 45);
    canvas.FillRectangle(&band, x + 3, 11, 47, 6);
    canvas.FillRectangle(&band, x + 3, 46, 47, 6);
    VoravadiParam thumbnail{};
    thumbnail.value = i;
    if (Send(kThumbnail, reinterpret_cast<intptr_t>(&thumbnail)) && thumbnail.bitmap != nullptr) {
      auto* image = static_cast<Gdiplus::Bitmap*>(thumbnail.bitmap);
      if (image->GetLastStatus() == Gdiplus::Ok) canvas.DrawImage(image, x + 7, 17, 38, 29);
    }
    // From frame 10 on the label is one and a half times as wide (16.5,
    // whole pixels here).
    if (i > 8) labelWidth = 16;
    canvas.FillRectangle(&labelBrush, x + 3, 11, labelWidth, 11);
    // Frames count from 0, labels from 1.
    const std::u16string label = win::Utf8ToUtf16(std::to_string(i + 1));
    Gdiplus::RectF box;
    canvas.MeasureString(label.c_str(), -1, &font, Gdiplus::RectF(0, 0, 100, 100), nullptr, &box);
    canvas.DrawString(label.c_str(), -1, &font,
                      Gdiplus::PointF(Gdiplus::REAL(x + 3) + (Gdiplus::REAL(labelWidth) - box.Width) / 2,
                                      11 + (11 - box.Height) / 2),
                      nullptr, &textBrush);
  }

  std::unique_ptr<Gdiplus::Bitmap> shown(
      picture_->Clone(Gdiplus::Rect(8, 8, w + 106, h), Gdiplus::PixelFormat32bppPARGB));
  // Falls back to plain ARGB when the premultiplied copy can't be made.
  if (shown == nullptr) shown.reset(picture_->Clone(Gdiplus::Rect(8, 8, w + 106, h), Gdiplus::PixelFormat32bppARGB));
  if (shown == nullptr) return -1;
  // Hides the left side of a cut first cell. With the strip at 100 and leftPart_ 15, the copy
  // starts at 100 - (kCell - 15), so that cell ends at 115.
  const int32_t shift = leftPart_ > 0 ? kCell - leftPart_ : 0;
  window.DrawImage(shown.get(), int32_t(strip.left) - shift, int32_t(strip.top));
  return 0;
}

int32_t CGifWnd::HitTest(int32_t x, int32_t y) const {
  if (!strip_) return -1;
  const win::RECT strip = StripRect();
  if (x < strip.left || x >= strip.right || y < strip.top || y >= strip.bottom) return -1;
  int32_t p = int32_t(strip.left), i = first_, e = last_;
  // A cut first cell is tested on its own, and the whole cells start 5 pixels after it. With
  // leftPart_ 15, offsets 0 to 15 hit first_, 16 to 19 fall in the gap, and first_ + 1 begins at
  // 20.
  if (leftPart_ > 0) {
    if (x - strip.left <= leftPart_) return first_;
    i = first_ + 1;
    p = int32_t(strip.left) + leftPart_ + 5;
  }
  if (rightPart_ > 0) {
    if (x >= strip.right - rightPart_) return last_;
    e = last_ - 1;
  }
  // Only whole cells are left here; a point in a gap between them matches none and gives -1.
  for (; i <= e; ++i) {
    if (p <= x && x <= p + kCell) return i;
    p += kPitch;
  }
  return -1;
}

void CGifWnd::Hover(int32_t x, int32_t y) {
  const int32_t j = HitTest(x, y);
  if (j < 0) {
    if (hover_ >= 0) {
      hover_ = -1;
      RepaintStrip();
    }
  } else if (j != hover_) {
    hover_ = j;
    RepaintStrip();
  }
}

void CGifWnd::Click(int32_t x, int32_t y) {
  const int32_t j = HitTest(x, y);
  if (j >= 0 && j == current_) return;
  if (j >= 0) {
    if (j == first_ && leftPart_ != 0) {
      // Uncovers a cut first cell: the row moves right by its hidden b pixels, which the right end
      // gives up. If kCell were 50 and kPitch 55, leftPart_ 15 would make b 35. A rightPart_ of 40
      // would shrink to 5; one of 20 would drop out, and the cell before it would show 20 - 35 +
      // 55 = 40.
      const int32_t a = rightPart_ > 0 ? rightPart_ : kCell, b = kCell - leftPart_;
      if (b < a) {
        rightPart_ = a - b;
      } else {
        --last_;
        rightPart_ = rightPart_ - b + kPitch;
      }
      leftPart_ = 0;
    } else if (j == last_ && rightPart_ != 0) {
      // The mirror case, except that b includes the 5 pixel gap left after the last cell. With the
      // same figures, rightPart_ 20 makes b 35, and a whole first cell of 50 is cut to 15.
      const int32_t a = leftPart_ > 0 ? leftPart_ : kCell, b = kPitch - rightPart_;
      if (b < a) {
        leftPart_ = a - b;
      } else {
        ++first_;
        leftPart_ = leftPart_ - b + kPitch;
      }
      rightPart_ = 0;
    }
    current_ = j;
    RepaintStrip();
  }
  // A click that hits no cell also gets here and shows the current frame again.
  ShowCurrent();
}

void CGifWnd::PreviousFrame() {
  // Wraps from the first frame to the last: with 6 frames, 0 becomes 6 and then 5.
  if (current_ == 0) current_ = frames_;
  --current_;
  if (current_ == frames_ - 1) {
    rightPart_ = 0;
    last_ = frames_ - 1;
  }
  // Stepping onto a cut first cell uncovers it as Click does; stepping just before the row slides
  // the row by one cell.
  if (first_ == current_) {
    if (leftPart_ != 0) {
      const int32_t a = rightPart_ > 0 ? rightPart_ : kCell, b = kCell - leftPart_;
      if (b < a) {
        rightPart_ = a - b;
      } else {
        --last_;
        rightPart_ = rightPart_ - b + kPitch;
      }
    }
    leftPart_ = 0;
  } else if (first_ - 1 == current_) {
    --last_;
    first_ = current_;
  }
  ShowCurrent();
  RepaintStrip();
}

void CGifWnd::NextFrame() {
  // Wraps to frame 0 after the last one, which makes the preview loop.
  if (current_ >= frames_ - 1) current_ = -1;
  ++current_;
  if (current_ == 0) {
    leftPart_ = 0;
    first_ = 0;
  }
  if (last_ == current_) {
    if (rightPart_ != 0) {
      const int32_t a = leftPart_ > 0 ? leftPart_ : kCell, b = kPitch - rightPart_;
      if (b < a) {
        leftPart_ = a - b;
      } else {
        ++first_;
        leftPart_ = leftPart_ - b + kPitch;
      }
    }
    rightPart_ = 0;
  }
  if (last_ + 1 == current_) {
    ++first_;
    last_ = current_;
  }
  ShowCurrent();
  RepaintStrip();
}

intptr_t CGifWnd::AddFrame() {
  hover_ = -1;
  if (!strip_) return -1;
  if (frames_ + 1 > limit_) return -1;
  const int32_t w = StripWidth();
  const int32_t a = leftPart_ > 0 ? leftPart_ : kCell;
  const int32_t k = (w - a) / kPitch;
  ++frames_;
  // With a cut last cell the row is already full. Otherwise the new frame gets a whole cell if the
  // cells after first_ still fit in k, or a cut one in the pixels left over.
  if (rightPart_ == 0) {
    if (frames_ - first_ - 1 <= k) {
      ++last_;
    } else {
      rightPart_ = w - kPitch * k - a - 5;
      if (rightPart_ > 0)
        ++last_;
      else
        rightPart_ = 0;
    }
  }
  // The engine must have the new frame before NextFrame makes it current and shows it.
  Send(kInsertFrame, current_ + 1);
  NextFrame();
  // -1 here means the frame was added but no further one may follow.
  return frames_ < limit_ ? 0 : -1;
}

intptr_t CGifWnd::DeleteFrame() {
  hover_ = -1;
  if (!strip_) return -1;
  if (frames_ - 1 <= 0) return -1;
  --frames_;
  Send(kDeleteFrame, current_);
  // The deleted frame was the only one visible, so the row is rebuilt to end at the frame before
  // it. With 4 whole cells, 20 spare pixels and last_ now 7, n becomes 5, first_ 3 and leftPart_
  // 15.
  if (first_ == last_ && last_ == current_) {
    current_ = last_ = current_ > 0 ? current_ - 1 : 0;
    rightPart_ = 0;
    const int32_t w = StripWidth();
    int32_t n = w / kPitch;
    const int32_t q = w - kPitch * n;
    if (q > 5) ++n;
    first_ = last_ - n + 1;
    if (first_ < 0) {
      first_ = 0;
      leftPart_ = 0;
    } else {
      leftPart_ = q > 5 ? q - 5 : 0;
    }
  } else if (current_ == frames_) {
    // The last frame was deleted, so the new last one takes over. In other cases current_ keeps
    // its number, which now belongs to the frame that followed.
    current_ = last_ = frames_ - 1;
    Announce();
  }
  if (current_ == first_ && leftPart_ > 0) leftPart_ = 0;
  Send(kShowFrame, current_);
  RepaintStrip();
  // The frame is gone either way; -1 says that the one left can't be deleted.
  return frames_ > 1 ? 0 : -1;
}

void CGifWnd::Preview(intptr_t wParam, intptr_t lParam) {
  preview_ = lParam != 0;
  const win::HWND window = GetComponent() != nullptr ? GetComponent()->GetWindow() : nullptr;
  if (preview_) {
    Send(kEnableCanvas, 0);
    const int32_t delay = tools_ != nullptr ? tools_->GetPreviewDelay() : 0;
    // The delay is read as the preview starts: a slider at 5 gives 500 ms, and without a delay the
    // timer runs at 50 ms.
    if (window != nullptr) timerRunning_ = win::SetTimer(window, kPreviewTimer, delay > 0 ? delay : 50, nullptr) != 0;
  } else {
    // Stopping goes back to frame 0 rather than to the frame where the preview began.
    current_ = 0, first_ = 0, leftPart_ = 0;
    RepaintStrip();
    if (window != nullptr) win::KillTimer(window, kPreviewTimer);
    timerRunning_ = false;
    Send(kEnableCanvas, 1);
    Send(kShowFrame, 0);
  }
  FireAtParent(kPreview, wParam, preview_ ? 1 : 0, true);
}

bool CGifWnd::HandleEvent(IUIComponent*, uint32_t event, win::HWND, intptr_t wParam, intptr_t lParam,
                          intptr_t* result) {
  *result = 0;
  switch (event) {
    case 2026:
      if (GetComponent() != nullptr && reinterpret_cast<IUIComponent*>(wParam) == GetComponent()) SetUp();
      return true;
    case 15: *result = Paint(reinterpret_cast<void*>(wParam)); return true;
    // The casts to int16_t keep the sign, so a low word of 0xFFFF is x = -1 and not 65535.
    case 512: Hover(int16_t(lParam & 0xFFFF), int16_t(lParam >> 16 & 0xFFFF)); return true;
    case 513: Click(int16_t(lParam & 0xFFFF), int16_t(lParam >> 16 & 0xFFFF)); return true;
    case 5: return false;
    case 275:
      // Other timers' ticks are accepted too but don't move the frame.
      if (uintptr_t(wParam) == kPreviewTimer) NextFrame();
      return true;
    case 273: {
      const auto* record = reinterpret_cast<const ControlEventRecord*>(wParam);
      if (record == nullptr || record->controlId == nullptr) return false;
      if (SameId(record->controlId, u"ID_GIF_LEFT")) {
        PreviousFrame();
        return true;
      }
      if (SameId(record->controlId, u"ID_GIF_RIGHT")) {
        NextFrame();
        return true;
      }
      return false;
    }
    // The tool strip reads this answer to decide whether its button stays enabled.
    case 7325: *result = AddFrame(); return true;
    case 7326: *result = DeleteFrame(); return true;
    case 7329: FireAtParent(kWholeOperateChanged, wParam, lParam, true); return true;
    case 7330: Preview(wParam, lParam); return true;
    default: return false;
  }
}

}  // namespace deskpane
