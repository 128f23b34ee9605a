// The capture's windows: the overlay over the whole virtual screen with its
// selection, the annotation toolbar and its buttons, and the prompt that
// may come first. All of them live on the capture thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScreenLog.h"
#include "gdi/Bitmap.h"
#include "gdi/Font.h"
#include "gdi/Gdiplus.h"
#include "win/Window.h"

namespace voravadi {

class ScreenCapture;

// An image of the library's own set (ids 2051 to 2087), or null for an
// unknown id. `module` and `type` are kept for the callers' form; a name
// that is a string names an image file instead.
VORAVADI_API std::unique_ptr<Gdiplus::Bitmap> LoadGdiplusBitmap(void* module, const char16_t* name, const char16_t* type);
inline const char16_t* MakeIntResource(int id) { return reinterpret_cast<const char16_t*>(uintptr_t(id)); }

// Blends the source rectangle of `image` over the destination rectangle of
// `target` (same size) with per-pixel alpha, source over.
void AlphaBlendBitmap(const gdi::Bitmap& image, gdi::Bitmap& target, const win::RECT& destination,
                      const win::RECT& source);

// An image of the set, drawn at its rectangle.
class PngImage {
 public:
  bool Load(int id);
  void Draw(gdi::Bitmap& target) const;
  void Offset(int dx, int dy) { rect.left += dx, rect.right += dx, rect.top += dy, rect.bottom += dy; }
  bool loaded() const { return bitmap_.width > 0; }
  const gdi::Bitmap& bitmap() const { return bitmap_; }
  win::RECT rect{0, 0, 0, 0};
  win::RECT original{0, 0, 0, 0};

 private:
  gdi::Bitmap bitmap_;
};

// The command sink the toolbar reports through.
class VORAVADI_API LButtonDown {
 public:
  virtual ~LButtonDown() = default;
  // By default the parent sink hears it.
  virtual void OnCommand(int command) {
    if (parent_ && parent_ != this) parent_->OnCommand(command);
  }
  void SetParentSink(LButtonDown* parent) { parent_ = parent; }

 private:
  LButtonDown* parent_ = nullptr;
};

// One toolbar button: a child window as large as its selected image,
// visible only while hovered or selected.
class CBtnWnd {
 public:
  CBtnWnd(int command, int selectedImage, int normalImage, int x, int y);
  bool Create(win::HWND parent, LButtonDown* sink);
  // Hover by the pointer's toolbar client position (none: it left).
  void TrackHover(const std::optional<win::POINT>& point);
  void SetSelected(bool selected) { selected_ = selected; }
  bool selected() const { return selected_; }
  int command() const { return command_; }
  win::HWND hwnd() const { return hwnd_; }
  win::RECT rect() const { return {x_, y_, x_ + selected_image_.rect.right, y_ + selected_image_.rect.bottom}; }
  const PngImage& normalImage() const { return normal_image_; }
  const PngImage& selectedImage() const { return selected_image_; }

 private:
  static win::LRESULT Proc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
  int command_;
  int x_, y_;
  PngImage selected_image_, normal_image_;
  bool selected_ = false, hover_ = false;
  LButtonDown* sink_ = nullptr;
  win::HWND hwnd_ = nullptr;
};

// The toolbar: one row of tools and actions, a second row of widths and
// colours once expanded.
class CBtnToolWindow : public LButtonDown {
 public:
  CBtnToolWindow();
  bool Create(win::HWND parent, const win::RECT& rect, LButtonDown* sink);
  void SelectButton(int command);
  void TrackHover(const std::optional<win::POINT>& point);
  // Paints the toolbar and its visible buttons into `target` at `origin`.
  void PaintInto(gdi::Bitmap& target, win::POINT origin) const;
  void SetExpanded(bool expanded) { expanded_ = expanded; }
  bool expanded() const { return expanded_; }
  const PngImage& background() const { return expanded_ ? two_rows_ : one_row_; }
  win::HWND hwnd() const { return hwnd_; }
  CBtnWnd* Button(int command);

 private:
  static win::LRESULT Proc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
  PngImage one_row_, two_rows_;
  bool expanded_ = false;
  std::vector<std::unique_ptr<CBtnWnd>> buttons_;
  win::HWND hwnd_ = nullptr;
};

// The cursors of the overlay's zones and the zone of the last hit test.
class VORAVADI_API ScreenCursors {
 public:
  ScreenCursors();
  // Stores and returns the zone of the point for the normalised selection.
  int HitTest(const win::RECT& selection, win::POINT point);
  int m_HitCode = 0;
  win::HCURSOR cursors[7]{};  // cross, arrow, size-all, NE-SW, NW-SE, N-S, W-E
};

// What the save dialog answers: the chosen path, or nothing when cancelled.
using SaveDialogProvider = std::function<std::optional<std::u16string>(win::HWND owner)>;
VORAVADI_API void SetSaveDialogProvider(SaveDialogProvider provider);

class VORAVADI_API ScreenForm : public LButtonDown {
 public:
  ScreenForm(ScreenCapture* capture, bool copyToClipboard, bool showWnd, std::u16string picFilePath);
  ~ScreenForm() override;

  win::RECT GrabScreen();
  bool Create(const win::RECT& rect);
  win::RECT GetToolBarRect();
  void ShowToolBar();
  void OnCommand(int command) override { OnToolCommand(command); }
  void OnToolCommand(int command);
  void OnSaveClicked();
  void OnFinishClicked();
  void OnCancelClicked();
  void DestoryWnd();

  win::HWND hwnd() const { return hwnd_; }
  CBtnToolWindow& toolbar() { return m_ToolBar; }
  bool finished() const { return m_IsFinished; }
  int currentTool() const { return m_CurTool; }
  float penWidth() const { return m_Pen.GetWidth(); }
  uint32_t penColour() const { return m_Pen.GetColor().GetValue(); }
  win::RECT Selection() const;

 private:
  static win::LRESULT Proc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
  void Invalidate();
  void Repaint();
  void OnPaint();
  void OnSetCursor(win::POINT point);
  void OnMouseMove(win::POINT point);
  void OnLButtonDown(win::POINT point);
  void OnLButtonUp(win::POINT point);
  void OnLButtonDBClick(win::POINT point);
  void OnRButtonDown();
  void OnKeyDown(unsigned key);
  void OnTimer(uintptr_t id);
  void OnDestroy();
  void DrawShape(Gdiplus::Graphics& graphics);
  void AddCurvePoint(win::POINT point);
  void SaveTo(const std::u16string& path, const gdi::Bitmap& image);
  bool EditorVisible() const;
  void PlaceEditor(win::POINT point);
  void CommitText();
  void DrawEditor(Gdiplus::Graphics& graphics);

  ScreenCapture* capture_;
  bool m_bShowWnd;
  bool m_CopyToClipboard;
  win::POINT m_SelStart{0, 0}, m_SelEnd{0, 0};
  win::POINT m_DrawStart{0, 0}, m_DrawPos{0, 0}, m_DragPos{0, 0};
  bool m_IsLButtonDown = false, m_IsAdjusting = false, m_IsPicPicked = false, m_IsFinished = false;
  bool m_IsDrawing = false, m_IsFinishing = false;
  int m_CurTool = 0;
  std::optional<gdi::Bitmap> m_hScreenBmp, m_hCleanBmp;
  win::RECT screen_{0, 0, 0, 0};
  ScreenCursors m_Cursors;
  CBtnToolWindow m_ToolBar;
  std::vector<win::POINT> m_CurvePoints;
  Gdiplus::Pen m_Pen;
  PngImage m_HandleImage;
  win::HWND m_TextEdit = nullptr;
  std::u16string m_SaveAsPath, m_PicFilePath;
  win::HWND hwnd_ = nullptr;
  bool paint_posted_ = false;
};

// The prompt that asks the user to bring the window to capture to the front.
class MainForm {
 public:
  MainForm(ScreenCapture* capture, ScreenForm* form);
  ~MainForm();
  bool Create(const win::RECT& rect);
  void ShowCaptureForm();
  void Destroy();
  win::HWND hwnd() const { return hwnd_; }
  win::HWND startButton() const { return button_; }
  win::HWND label() const { return label_; }

 private:
  static win::LRESULT Proc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
  static win::LRESULT LabelProc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
  void CreateControls();
  void Paint();
  ScreenCapture* capture_;
  ScreenForm* form_;
  win::HWND hwnd_ = nullptr, button_ = nullptr, label_ = nullptr;
  gdi::HFONT font_ = nullptr;
  bool started_ = false;
  bool destroying_ = false;
};

}  // namespace voravadi
