/*
 * Draws and drives the windows of a capture: a small prompt, a full-screen overlay for choosing
 * and marking an area, and the overlay's toolbar. The prompt grabs the screen before it creates
 * the overlay, which then composes every frame in memory, toolbar and text included. Marks become
 * permanent by grabbing the screen again while the overlay shows them, so a paint must come before
 * each such grab. Finishing crops the working image for the clipboard and files. Destroying the
 * overlay posts the commands that end the capture. The windows belong to the capture thread.
 */
#include "ScreenWnd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "ScreenCapture.h"
#include "ScreenLog.h"
#include "gdi/Blend.h"
#include "gdi/Desktop.h"
#include "gdi/Icon.h"
#include "lattice/Lattice.h"
#include "win/Clipboard.h"
#include "win/Desktop.h"
#include "win/Dialog.h"
#include "win/RichEdit.h"
#include "win/Text.h"

namespace voravadi {
namespace {

using Gdiplus::Color;

constexpr win::UINT kEraseBackground = 0x0014;
constexpr win::UINT kSetCursor = 0x0020;
constexpr win::UINT kCommand = 0x0111;
// Colours in this file are 0xAARRGGBB words, except where a COLORREF is built for the text editor.
constexpr uint32_t kFrameColour = 0xFF2C98E5;
constexpr uint32_t kRed = 0xFFFC6151;
constexpr int kDim = 70;
constexpr int kToolbarGap = 5;
// How far the toolbar's left edge lies to the left of the selection's right edge; see
// GetToolBarRect.
constexpr int kToolbarOffset = 316;
// OnTimer kills each of these timers when it fires, so they act as one-shot delays.
constexpr uintptr_t kTimerDefaults = 100, kTimerHideEditor = 101, kTimerFinish = 102;
// Tools are the range 1054 to 1058, and OnToolCommand tests it as a range. Colours follow at 1062
// to 1067 and pen widths at 1068 to 1070.
constexpr int kFirstTool = 1054, kLastTool = 1058, kSave = 1059, kCancel = 1060, kFinish = 1061;

// A button's command, the ids of its two pictures and its place in the toolbar. Buttons at y 54
// form the second row, which lies below the 45-pixel height of the collapsed toolbar.
struct ButtonLayout {
  int command, selected, normal, x, y;
};
// In the order the toolbar lays them out.
constexpr ButtonLayout kButtons[17] = {
    {1054, 2062, 2054, 4, 5},    {1055, 2063, 2055, 42, 5},   {1056, 2064, 2056, 80, 5},
    {1057, 2065, 2057, 118, 5},  {1058, 2066, 2058, 156, 5},  {1059, 2067, 2059, 194, 5},
    {1060, 2068, 2060, 232, 5},  {1061, 2069, 2061, 270, 5},  {1062, 2076, 2070, 132, 54},
    {1063, 2077, 2071, 162, 54}, {1064, 2078, 2072, 192, 54}, {1065, 2079, 2073, 222, 54},
    {1066, 2080, 2074, 252, 54}, {1067, 2081, 2075, 282, 54}, {1068, 2085, 2082, 15, 54},
    {1069, 2086, 2083, 50, 54},  {1070, 2087, 2084, 85, 54}};
// Indexed by command - 1062, so the order must match the colour buttons 1062 to 1067. The first
// entry equals kRed, the pen's starting colour.
constexpr uint32_t kColours[6] = {0xFFFC6151, 0xFFE8B04F, 0xFF2D8AE6, 0xFF29CC29, 0xFF000000, 0xFF666666};

SaveDialogProvider& TheSaveDialog() {
  static SaveDialogProvider provider;
  return provider;
}
// Guards the provider: SetSaveDialogProvider may replace it while the capture thread copies it in
// OnSaveClicked.
std::mutex g_save_dialog_lock;

// Ties a window to its C++ object. WM_NCCREATE carries the pointer given to CreateWindowExW, which
// is stored in the window's user data and read back for later messages. A message that arrives
// earlier gets null, and the window procedures pass it on to the default handling.
template <typename T>
T* ThisOf(win::HWND window, win::UINT message, win::LPARAM lParam) {
  if (message == win::WM_NCCREATE) {
    auto* create = reinterpret_cast<win::CREATESTRUCTA*>(lParam);
    win::SetWindowLongPtrA(window, win::GWL_USERDATA, reinterpret_cast<intptr_t>(create->lpCreateParams));
  }
  return reinterpret_cast<T*>(win::GetWindowLongPtrA(window, win::GWL_USERDATA));
}

void Register(const char16_t* name, win::WNDPROC proc, win::UINT style) {
  win::WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.hCursor = win::LoadCursorA(nullptr, win::IDC_ARROW);
  // Win32 accepts a system colour index plus one in place of a brush handle.
  wc.hbrBackground = reinterpret_cast<win::HBRUSH>(uintptr_t(win::COLOR_WINDOW + 1));
  wc.lpszClassName = name;
  win::RegisterClassExW(&wc);  // already there after the first capture
}

// The right and bottom edges do not belong to the rectangle: 0 to 10 contains 9 but not 10.
bool Inside(const win::RECT& r, win::POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The opaque pixel of a 0xAARRGGBB word.
inline uint32_t Opaque(uint32_t p) { return p | 0xFF000000u; }

// Copies the part of r that lies in both bitmaps, moved by dx and dy. When a 98-wide target is
// filled with dx = -101, the source columns are limited to 101 up to but not including 199, which
// land on 0 to 97.
void CopyRect(const gdi::Bitmap& from, gdi::Bitmap& to, win::RECT r, int dx = 0, int dy = 0) {
  r.left = std::max<long>({r.left, 0, long(-dx)});
  r.top = std::max<long>({r.top, 0, long(-dy)});
  r.right = std::min<long>({r.right, from.width, long(to.width - dx)});
  r.bottom = std::min<long>({r.bottom, from.height, long(to.height - dy)});
  // A negative height just skips the loop, but a negative width would become a huge byte count in
  // memcpy.
  if (r.right <= r.left) return;
  // Rows go by memcpy: the two bitmaps are never the same one, and the
  // address sanitizer's memmove (what std::copy becomes) goes byte by byte.
  for (long y = r.top; y < r.bottom; y++)
    std::memcpy(&to.pixels[size_t(y + dy) * size_t(to.width) + size_t(r.left + dx)],
                &from.pixels[size_t(y) * size_t(from.width) + size_t(r.left)],
                size_t(r.right - r.left) * sizeof(uint32_t));
}

// Each channel becomes (127 * 185 + c * 70) / 255, rounded: the screen
// blended at 70 of 255 over grey 127. Two channels at a time, in a loop the
// compiler turns into vector code.
__attribute__((optimize("tree-vectorize"))) void DimPixels(const uint32_t* __restrict in,
                                                           uint32_t* __restrict out, size_t count) {
  // The factor 70 and the grey constants below are worked out for this value, so a changed kDim
  // has to stop the build until they are changed too.
  static_assert(kDim == 70);
  for (size_t i = 0; i < count; i++) {
    const uint32_t s = in[i];
    // Red and blue each have 16 bits to themselves. The largest sum is 255 * 70 + 23495 + 128 =
    // 41473, which fits, so nothing carries from blue into red.
    uint32_t rb = (s & 0x00FF00FFu) * 70u + 0x5BC75BC7u + 0x00800080u;
    // Green is kept eight bits up, so its constants are shifted as well and the result ends in its
    // own byte.
    uint32_t g = (s & 0x0000FF00u) * 70u + 0x005BC700u + 0x00008000u;
    // Adding the high byte and shifting by eight divides by 255. Black gives 23623 + 92, shifted
    // to 92; white gives 41473 + 162, shifted to 162.
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    g = ((g + ((g >> 8) & 0x0000FF00u)) >> 8) & 0x0000FF00u;
    out[i] = 0xFF000000u | rb | g;
  }
}

std::string Utf8(const std::u16string& text) { return win::Utf16ToUtf8(text); }

}  // namespace

void SetSaveDialogProvider(SaveDialogProvider provider) {
  std::lock_guard<std::mutex> guard(g_save_dialog_lock);
  TheSaveDialog() = std::move(provider);
}

namespace {

// A memory context holding a top-down 32-bit DIB section of the size.
struct DibContext {
  DibContext(int width, int height) {
    dc = gdi::CreateCompatibleDC(nullptr);
    gdi::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes row 0 the top row, which the y * w + x indexing in AlphaBlendBitmap
    // relies on.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* pixels = nullptr;
    bitmap = gdi::CreateDIBSection(dc, &info, gdi::DIB_RGB_COLORS, &pixels, nullptr, 0);
    bits = static_cast<uint32_t*>(pixels);
    if (bitmap != nullptr) old = gdi::SelectObject(dc, bitmap);
  }
  ~DibContext() {
    // GDI does not delete a bitmap that is still selected into a context, so the old one goes back
    // in first.
    if (dc != nullptr) gdi::SelectObject(dc, old);
    gdi::DeleteDC(dc);
    if (bitmap != nullptr) gdi::DeleteObject(bitmap);
  }
  // A copy would release the same handles twice.
  DibContext(const DibContext&) = delete;
  DibContext& operator=(const DibContext&) = delete;
  gdi::HDC dc = nullptr;
  gdi::HBITMAP bitmap = nullptr;
  gdi::HBITMAP old = nullptr;
  uint32_t* bits = nullptr;
};

// Scales each colour channel by alpha, rounded, and keeps alpha itself: 0x80FF0000 becomes
// 0x80800000. AlphaBlend expects its source in this form when AC_SRC_ALPHA is set.
uint32_t Premultiplied(uint32_t p) {
  const uint32_t a = p >> 24;
  uint32_t out = a << 24;
  for (int shift = 0; shift < 24; shift += 8) out |= ((((p >> shift) & 0xFF) * a + 127) / 255) << shift;
  return out;
}

}  // namespace

// Draws without scaling: if the two rectangles differ in size, the smaller width and height count.
// Parts outside either image are cut off, and nothing is drawn if no part is left.
void AlphaBlendBitmap(const gdi::Bitmap& image, gdi::Bitmap& target, const win::RECT& destination,
                      const win::RECT& source) {
  // The part of the rectangles that lies in both images.
  const long width = std::min(destination.right - destination.left, source.right - source.left);
  const long height = std::min(destination.bottom - destination.top, source.bottom - source.top);
  // These bounds are offsets from the corners of both rectangles at once. A destination left of
  // -10 gives x0 = 10, so the first ten columns of the picture are skipped and drawing starts at
  // target column 0.
  const long x0 = std::max({0L, -destination.left, -source.left});
  const long y0 = std::max({0L, -destination.top, -source.top});
  const long x1 = std::min({width, long(target.width) - destination.left, long(image.width) - source.left});
  const long y1 = std::min({height, long(target.height) - destination.top, long(image.height) - source.top});
  if (x1 <= x0 || y1 <= y0) return;
  const int w = int(x1 - x0), h = int(y1 - y0);
  // The picture premultiplied, blended per pixel with AlphaBlend over the
  // target's pixels there.
  DibContext picture(w, h), under(w, h);
  // If either bitmap could not be made, the target stays as it was.
  if (picture.bits == nullptr || under.bits == nullptr) return;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      picture.bits[size_t(y) * size_t(w) + size_t(x)] =
          Premultiplied(image.at(int32_t(source.left + x0 + x), int32_t(source.top + y0 + y)));
      under.bits[size_t(y) * size_t(w) + size_t(x)] =
          target.at(int32_t(destination.left + x0 + x), int32_t(destination.top + y0 + y));
    }
  // The constant alpha of 255 changes nothing, so the picture's own alpha alone decides the blend.
  gdi::AlphaBlend(under.dc, 0, 0, w, h, picture.dc, 0, 0, w, h,
                  gdi::BLENDFUNCTION{gdi::AC_SRC_OVER, 0, 255, gdi::AC_SRC_ALPHA});
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      target.at(int32_t(destination.left + x0 + x), int32_t(destination.top + y0 + y)) =
          under.bits[size_t(y) * size_t(w) + size_t(x)];
}

// PngImage ---------------------------------------------------------------------

bool PngImage::Load(int id) {
  // Emptied first, so a failed load does not leave the previous picture behind. The rectangles are
  // set only on success.
  bitmap_ = gdi::Bitmap{};
  std::unique_ptr<Gdiplus::Bitmap> image = LoadGdiplusBitmap(nullptr, MakeIntResource(id), u"PNG");
  if (!image) return false;
  bitmap_ = image->Pixels();
  // The blend reads the alpha byte even for pictures stored without transparency, so it is set to
  // 255 for those.
  if (!image->HasAlpha())
    for (uint32_t& p : bitmap_.pixels) p = Opaque(p);
  rect = original = win::RECT{0, 0, bitmap_.width, bitmap_.height};
  return true;
}

void PngImage::Draw(gdi::Bitmap& target) const {
  AlphaBlendBitmap(bitmap_, target, rect, win::RECT{0, 0, bitmap_.width, bitmap_.height});
}

// Buttons and the toolbar --------------------------------------------------------

CBtnWnd::CBtnWnd(int command, int selectedImage, int normalImage, int x, int y) : command_(command), x_(x), y_(y) {
  selected_image_.Load(selectedImage);
  normal_image_.Load(normalImage);
}

bool CBtnWnd::Create(win::HWND parent, LButtonDown* sink) {
  static std::once_flag once;
  std::call_once(once, [] { Register(u"Capture Btn", &CBtnWnd::Proc, 0); });
  sink_ = sink;
  // For a child window the menu argument carries the control id, here the command. The last
  // argument is the object that ThisOf stores in the window.
  hwnd_ = win::CreateWindowExW(0, u"Capture Btn", u"",
                               win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN, x_, y_,
                               selected_image_.rect.right, selected_image_.rect.bottom, parent,
                               reinterpret_cast<win::HMENU>(uintptr_t(command_)), nullptr, this);
  return hwnd_ != nullptr;
}

win::LRESULT CBtnWnd::Proc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  CBtnWnd* self = ThisOf<CBtnWnd>(window, message, lParam);
  if (!self) return win::DefWindowProcA(window, message, wParam, lParam);
  switch (message) {
    case win::WM_CREATE: return 0;
    case win::WM_PAINT: return 0;  // the overlay shows its children's looks
    case win::WM_MOUSEMOVE:
      win::ShowWindow(window, win::SW_SHOW);
      return 0;
    case win::WM_LBUTTONDOWN:
      // Set before the command runs, so TrackHover leaves this button shown. SelectButton later
      // settles which button of the group keeps the mark.
      self->selected_ = true;
      if (self->sink_) self->sink_->OnCommand(self->command_);
      return 0;
    // The handle is dropped with the window, so later tests of hwnd_ do not act on a dead one.
    case win::WM_NCDESTROY: self->hwnd_ = nullptr; break;
    default: break;
  }
  return win::DefWindowProcA(window, message, wParam, lParam);
}

// A button's window is visible only while the button is hovered or selected, and PaintInto takes
// that visibility as the sign to draw the selected picture. No point means the pointer is off the
// toolbar. ShowWindow is called only when the state changes.
void CBtnWnd::TrackHover(const std::optional<win::POINT>& point) {
  if (selected_ || !hwnd_) return;
  const bool hover = point && Inside(rect(), *point);
  if (hover == hover_) return;
  hover_ = hover;
  win::ShowWindow(hwnd_, hover ? win::SW_SHOW : win::SW_HIDE);
}

CBtnToolWindow::CBtnToolWindow() {
  one_row_.Load(2052);
  two_rows_.Load(2053);
  // buttons_ keeps the order of kButtons, because PaintInto uses one index for both.
  for (const ButtonLayout& b : kButtons)
    buttons_.push_back(std::make_unique<CBtnWnd>(b.command, b.selected, b.normal, b.x, b.y));
}

CBtnWnd* CBtnToolWindow::Button(int command) {
  for (auto& b : buttons_)
    if (b->command() == command) return b.get();
  return nullptr;
}

bool CBtnToolWindow::Create(win::HWND parent, const win::RECT& rect, LButtonDown* sink) {
  static std::once_flag once;
  std::call_once(once, [] { Register(u"Screen Toolbar", &CBtnToolWindow::Proc, 0); });
  SetParentSink(sink);
  hwnd_ = win::CreateWindowExW(0, u"Screen Toolbar", u"",
                               win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN,
                               rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                               nullptr, this);
  return hwnd_ != nullptr;
}

win::LRESULT CBtnToolWindow::Proc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  CBtnToolWindow* self = ThisOf<CBtnToolWindow>(window, message, lParam);
  if (!self) return win::DefWindowProcA(window, message, wParam, lParam);
  switch (message) {
    case win::WM_CREATE:
      // WM_CREATE arrives inside CreateWindowExW, before hwnd_ is assigned, so the buttons take
      // the window argument as their parent. They start hidden, which means not highlighted.
      for (auto& b : self->buttons_) {
        b->Create(window, self);
        win::ShowWindow(b->hwnd(), win::SW_HIDE);
      }
      return 0;
    case win::WM_PAINT: return 0;  // painted into the overlay (PaintInto)
    case win::WM_MOUSEMOVE:
      // Hidden buttons get no mouse messages of their own, so the toolbar has to find the one
      // under the pointer for them.
      self->TrackHover(win::POINT{win::GetXLParam(lParam), win::GetYLParam(lParam)});
      return 0;
    case win::WM_LBUTTONDOWN: return 0;
    case win::WM_NCDESTROY: self->hwnd_ = nullptr; break;
    default: break;
  }
  return win::DefWindowProcA(window, message, wParam, lParam);
}

void CBtnToolWindow::TrackHover(const std::optional<win::POINT>& point) {
  for (auto& b : buttons_) b->TrackHover(point);
}

// Works like radio buttons within three groups: tools and actions up to 1061, colours up to 1067,
// then widths. Choosing 1064 clears the other colours but leaves the chosen tool and width marked.
void CBtnToolWindow::SelectButton(int command) {
  auto group = [](int c) { return c <= 1061 ? 0 : c <= 1067 ? 1 : 2; };
  // kButtons has an entry for each number in this range, so the lookup below always finds a
  // button.
  if (command < 1054 || command > 1070) return;
  for (auto& b : buttons_) {
    if (group(b->command()) != group(command)) continue;
    b->SetSelected(false);
    if (b->hwnd()) win::ShowWindow(b->hwnd(), win::SW_HIDE);
  }
  CBtnWnd* chosen = Button(command);
  chosen->SetSelected(true);
  if (chosen->hwnd()) win::ShowWindow(chosen->hwnd(), win::SW_SHOW);
}

// Paints the toolbar into the overlay's frame, since the toolbar windows draw nothing for
// WM_PAINT. Pictures are clipped to the background. If that is 45 high, a button at y 54 has its
// bottom cut to 45, above its own top, and is skipped.
void CBtnToolWindow::PaintInto(gdi::Bitmap& target, win::POINT origin) const {
  const PngImage& back = background();
  const win::RECT clip{origin.x, origin.y, origin.x + back.rect.right, origin.y + back.rect.bottom};
  auto draw = [&](const PngImage& image, int x, int y) {
    win::RECT dest{origin.x + x, origin.y + y, origin.x + x + image.rect.right, origin.y + y + image.rect.bottom};
    win::RECT src{0, 0, image.rect.right, image.rect.bottom};
    if (dest.bottom > clip.bottom) src.bottom -= dest.bottom - clip.bottom, dest.bottom = clip.bottom;
    if (dest.right > clip.right) src.right -= dest.right - clip.right, dest.right = clip.right;
    if (dest.bottom > dest.top && dest.right > dest.left) AlphaBlendBitmap(image.bitmap(), target, dest, src);
  };
  draw(back, 0, 0);
  // The first row, the widths, then the colours.
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 14, 15, 16, 8, 9, 10, 11, 12, 13})
    draw(buttons_[size_t(i)]->normalImage(), kButtons[i].x, kButtons[i].y);
  // Drawn after the normal pictures, so the highlighted look covers them.
  for (auto& b : buttons_)
    if (b->hwnd() && win::IsWindowVisible(b->hwnd())) draw(b->selectedImage(), b->rect().left, b->rect().top);
}

// Cursors ----------------------------------------------------------------------------

ScreenCursors::ScreenCursors() {
  const char* names[7] = {win::IDC_CROSS,    win::IDC_ARROW,  win::IDC_SIZEALL, win::IDC_SIZENESW,
                          win::IDC_SIZENWSE, win::IDC_SIZENS, win::IDC_SIZEWE};
  for (int i = 0; i < 7; i++) cursors[i] = win::LoadCursorA(nullptr, names[i]);
}

// Finds the zone of the selection under the point, stores it in m_HitCode and sets the matching
// cursor. Zone 1 is outside, 2 inside, and 3 to 10 run clockwise from the top left corner to the
// left edge. OnMouseMove switches on the same numbers.
int ScreenCursors::HitTest(const win::RECT& s, win::POINT p) {
  auto in = [&](long l, long t, long r, long b) { return p.x >= l && p.x < r && p.y >= t && p.y < b; };
  const bool top = in(s.left, s.top - 5, s.right, s.top + 5);
  const bool bottom = in(s.left, s.bottom - 5, s.right, s.bottom + 5);
  const bool right = in(s.right - 5, s.top, s.right + 5, s.bottom);
  const bool left = in(s.left - 15, s.top - 10, s.left + 15, s.bottom + 10);
  const bool inside = in(s.left, s.top, s.right, s.bottom);
  // Corners are tested before edges because the edge bands overlap there. For a selection from
  // 100,100 to 300,200, the point 298,102 is in both the top and the right band and gives 5.
  int code = top && left ? 3 : top && right ? 5 : bottom && right ? 7 : bottom && left ? 9 : top ? 4 : bottom ? 8
           : left ? 10 : right ? 6 : inside ? 2 : 1;
  // cross, arrow, size-all, NE-SW, NW-SE, N-S, W-E by zone
  static constexpr int kCursorOfZone[11] = {0, 0, 2, 4, 5, 3, 6, 4, 5, 3, 6};
  m_HitCode = code;
  win::SetCursor(cursors[kCursorOfZone[code]]);
  return code;
}

// The overlay ---------------------------------------------------------------------------

ScreenForm::ScreenForm(ScreenCapture* capture, bool copyToClipboard, bool showWnd, std::u16string picFilePath)
    : capture_(capture),
      m_bShowWnd(showWnd),
      m_CopyToClipboard(copyToClipboard),
      m_Pen(Color(kFrameColour), 2),
      m_PicFilePath(std::move(picFilePath)) {}

ScreenForm::~ScreenForm() {
  if (hwnd_ && win::IsWindow(hwnd_)) {
    capture_ = nullptr;  // the capture is ending: no end commands
    win::DestroyWindow(hwnd_);
  }
}

// The drag may run in either direction, so the corners are sorted here: a start of 300,200 and an
// end of 100,50 give 100,50,300,200.
win::RECT ScreenForm::Selection() const {
  return win::RECT{std::min(m_SelStart.x, m_SelEnd.x), std::min(m_SelStart.y, m_SelEnd.y),
                   std::max(m_SelStart.x, m_SelEnd.x), std::max(m_SelStart.y, m_SelEnd.y)};
}

// Copies the whole virtual screen, with whatever the overlay shows at that moment, into the
// working image. If the grab fails, the previous image stays. The returned rectangle is in screen
// coordinates and serves as the overlay's position.
win::RECT ScreenForm::GrabScreen() {
  win::RECT r{};
  MultiMonitor_GetVirtualScreenRect(&r);
  screen_ = r;
  const int width = int(r.right - r.left), height = int(r.bottom - r.top);
  gdi::HDC screenDc = gdi::GetDC(win::GetDesktopWindow());
  gdi::HDC memory = gdi::CreateCompatibleDC(screenDc);
  gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(screenDc, width, height);
  gdi::HBITMAP old = gdi::SelectObject(memory, bitmap);
  gdi::SetStretchBltMode(memory, gdi::HALFTONE);
  gdi::StretchBlt(memory, 0, 0, width, height, screenDc, int(r.left), int(r.top), width, height, gdi::SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a context when it is read.
  gdi::SelectObject(memory, old);
  std::optional<gdi::Bitmap> grabbed = gdi::Bitmap::Create(width, height);
  if (grabbed) {
    gdi::BITMAPINFO info{};
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    if (gdi::GetDIBits(memory, bitmap, 0, uint32_t(height), grabbed->pixels.data(), &info, gdi::DIB_RGB_COLORS) ==
        height) {
      // The alpha byte of screen pixels carries no meaning, so it is set to opaque before the
      // image is used in blending.
      for (uint32_t& p : grabbed->pixels) p = Opaque(p);
      m_hScreenBmp = std::move(grabbed);
      // The first successful grab is kept apart. ShowCaptureForm makes one before the overlay
      // exists, and OnPaint uses this copy to cover the toolbar in the finished picture.
      if (!m_hCleanBmp) m_hCleanBmp = m_hScreenBmp;
    }
  }
  gdi::DeleteObject(bitmap);
  gdi::DeleteDC(memory);
  gdi::ReleaseDC(win::GetDesktopWindow(), screenDc);
  return r;
}

bool ScreenForm::Create(const win::RECT& rect) {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without CS_DBLCLKS the window would get no WM_LBUTTONDBLCLK, and a double click could not
    // finish the capture.
    Register(u"Screen Capture Wnd", &ScreenForm::Proc, win::CS_HREDRAW | win::CS_VREDRAW | win::CS_DBLCLKS);
  });
  hwnd_ = win::CreateWindowExW(0, u"Screen Capture Wnd", u"voravadi",
                               win::WS_POPUP | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN, int(rect.left),
                               int(rect.top), int(rect.right - rect.left), int(rect.bottom - rect.top), nullptr,
                               nullptr, nullptr, this);
  return hwnd_ != nullptr;
}

win::LRESULT ScreenForm::Proc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  ScreenForm* self = ThisOf<ScreenForm>(window, message, lParam);
  if (!self) return win::DefWindowProcA(window, message, wParam, lParam);
  const win::POINT point{win::GetXLParam(lParam), win::GetYLParam(lParam)};
  switch (message) {
    case win::WM_CREATE: win::SetCursor(self->m_Cursors.cursors[0]); return 0;
    case win::WM_DESTROY: self->OnDestroy(); return 0;
    case win::WM_NCDESTROY: self->hwnd_ = nullptr; break;
    case win::WM_SETFOCUS: return 0;
    case win::WM_PAINT: self->OnPaint(); return 0;
    // Reports the background as erased, since OnPaint replaces the whole frame anyway.
    case kEraseBackground: return 1;
    case kSetCursor: {
      // WM_SETCURSOR carries no pointer position in lParam, so it is asked for and converted to
      // client coordinates.
      win::POINT cursor{};
      win::GetCursorPos(&cursor);
      win::ScreenToClient(window, &cursor);
      self->OnSetCursor(cursor);
      return 1;
    }
    case win::WM_KEYDOWN: self->OnKeyDown(unsigned(wParam)); return 0;
    case win::WM_TIMER: self->OnTimer(wParam); return 0;
    case win::WM_MOUSEMOVE:
      // The cursor is set as the pointer moves.
      self->OnSetCursor(point);
      self->OnMouseMove(point);
      return 0;
    case win::WM_LBUTTONDOWN: self->OnLButtonDown(point); return 0;
    case win::WM_LBUTTONUP: self->OnLButtonUp(point); return 0;
    case win::WM_LBUTTONDBLCLK: self->OnLButtonDBClick(point); return 0;
    case win::WM_RBUTTONDOWN: self->OnRButtonDown(); return 0;
    default: break;
  }
  return win::DefWindowProcA(window, message, wParam, lParam);
}

// Posts at most one paint until OnPaint clears the flag, so a fast drag does not fill the queue. A
// failed post leaves the flag clear and the next call tries again.
void ScreenForm::Invalidate() {
  if (!paint_posted_ && hwnd_) paint_posted_ = win::PostMessageA(hwnd_, win::WM_PAINT, 0, 0);
}

// Paints at once instead of posting, for callers that grab the screen straight afterwards.
void ScreenForm::Repaint() {
  if (!hwnd_) return;
  gdi::RedrawWindow(hwnd_, nullptr, nullptr, gdi::RDW_UPDATENOW | gdi::RDW_ERASE | gdi::RDW_INVALIDATE);
  OnPaint();
}

// Builds a full frame in memory: the background first, then the selection or the marks, the size
// label, and the toolbar on top. Tool 0 is the selection stage; any other value is the drawing
// stage.
void ScreenForm::OnPaint() {
  // Cleared before the work, so a change made from here on can post another paint.
  paint_posted_ = false;
  if (!m_hScreenBmp || !hwnd_) return;
  win::RECT client{};
  win::GetClientRect(hwnd_, &client);
  const int32_t width = int32_t(client.right), height = int32_t(client.bottom);
  if (width <= 0 || height <= 0) return;
  const gdi::Bitmap& screen = *m_hScreenBmp;
  gdi::Bitmap frame;
  frame.width = width;
  frame.height = height;
  const bool sameSize = screen.width == width && screen.height == height;
  if (m_CurTool == 0 && sameSize) {
    // The grey fill with the screen blended over it, in one pass.
    frame.pixels.resize(screen.pixels.size());
    DimPixels(screen.pixels.data(), frame.pixels.data(), frame.pixels.size());
  } else if (sameSize) {
    // In the drawing stage the working image already contains the dimming and the frame, so
    // dimming it again would darken the picture further.
    frame.pixels = screen.pixels;  // the frozen look
  } else {
    frame.pixels.assign(size_t(width) * size_t(height), 0xFF7F7F7Fu);
    CopyRect(screen, frame, win::RECT{0, 0, screen.width, screen.height});
  }
  Gdiplus::Bitmap canvas(std::move(frame));
  // The same pixels that graphics draws on, so direct writes and drawing calls add up in one
  // frame.
  gdi::Bitmap& px = canvas.Pixels();
  const win::RECT sel = Selection();
  Gdiplus::Graphics graphics(&canvas);
  if (m_CurTool == 0) {
    if (m_IsLButtonDown || m_IsPicPicked) {
      // Puts the undimmed screen back inside the selection.
      CopyRect(screen, px, sel);
      // The frame: a 2-wide pen centred on the selection's edges, no
      // smoothing, so each edge covers the pixel before it and its own.
      auto fill = [&](long l, long t, long r, long b) {
        for (long y = std::max(t, 0L); y < std::min(b, long(px.height)); y++)
          std::fill(&px.pixels[size_t(y) * size_t(px.width) + size_t(std::clamp(l, 0L, long(px.width)))],
                    &px.pixels[size_t(y) * size_t(px.width) + size_t(std::clamp(r, 0L, long(px.width)))],
                    kFrameColour);
      };
      fill(sel.left - 1, sel.top - 1, sel.right + 1, sel.top + 1);
      fill(sel.left - 1, sel.bottom - 1, sel.right + 1, sel.bottom + 1);
      fill(sel.left - 1, sel.top - 1, sel.left + 1, sel.bottom + 1);
      fill(sel.right - 1, sel.top - 1, sel.right + 1, sel.bottom + 1);
      if (!m_HandleImage.loaded()) m_HandleImage.Load(2051);
      const int iw = int(m_HandleImage.rect.right), ih = int(m_HandleImage.rect.bottom);
      const int W = int(sel.right - sel.left), H = int(sel.bottom - sel.top);
      // The handles sit at the corners and the middles of the edges. With a handle 6 wide and a
      // selection 200 wide, they start at -6, 97 and 199 from the selection's left edge.
      const int xs[3] = {-iw / 2, W / 2, W - 1 + iw / 2}, ys[3] = {-ih / 2, H / 2, H - 1 + ih / 2};
      for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) {
          if (row == 1 && col == 1) continue;
          const long x = sel.left + xs[col] - iw / 2, y = sel.top + ys[row] - ih / 2;
          AlphaBlendBitmap(m_HandleImage.bitmap(), px, win::RECT{x, y, x + iw, y + ih}, win::RECT{0, 0, iw, ih});
        }
    }
  } else {
    if (m_IsFinishing && m_hCleanBmp) {
      const win::RECT bar = GetToolBarRect();
      // A toolbar that starts above the selection's bottom edge may lie over it, and the working
      // image contains it, so the clean grab is laid over that area. One placed below the
      // selection cannot reach the crop.
      if (bar.top < sel.bottom) CopyRect(*m_hCleanBmp, px, bar);
    }
    // Needed only during the drag; after the button is released the shape is part of the working
    // image.
    if (m_IsDrawing) DrawShape(graphics);
    DrawEditor(graphics);
  }
  // The size the finish would produce.
  char label[32];
  snprintf(label, sizeof(label), "%dx%d", int(std::max<long>(std::labs(m_SelStart.x - m_SelEnd.x) - 2, 0)),
           int(std::max<long>(std::labs(m_SelStart.y - m_SelEnd.y) - 2, 0)));
  const std::u16string text = win::Utf8ToUtf16(label);
  Gdiplus::Font font(u"Arial", 10, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
  Gdiplus::SolidBrush brush{Color(kFrameColour)};
  Gdiplus::RectF box;
  // The measured height is used to place the label 5 pixels above the point where the selection
  // starts.
  graphics.MeasureString(text.c_str(), -1, &font, Gdiplus::RectF(0, 0, 0, 0), nullptr, &box);
  graphics.DrawString(text.c_str(), -1, &font,
                      Gdiplus::PointF{float(m_SelStart.x + 2), float(m_SelStart.y) - box.Height - 5}, nullptr, &brush);
  // The children show over the overlay.
  if (m_ToolBar.hwnd() && win::IsWindowVisible(m_ToolBar.hwnd())) {
    win::RECT bar{};
    win::GetWindowRect(m_ToolBar.hwnd(), &bar);
    win::POINT origin{bar.left, bar.top};
    win::ScreenToClient(hwnd_, &origin);
    m_ToolBar.PaintInto(px, origin);
  }
  // Takes the pixels out of the canvas, so nothing may draw on it after this.
  gdi::SetWindowImage(hwnd_, std::move(px));
}

// Draws the shape being dragged from m_DrawStart to m_DrawPos. The rectangle and the ellipse sort
// their corners, so any drag direction works, while the arrow keeps its direction and points to
// the current position.
void ScreenForm::DrawShape(Gdiplus::Graphics& graphics) {
  const float x1 = float(m_DrawStart.x), y1 = float(m_DrawStart.y);
  const float x2 = float(m_DrawPos.x), y2 = float(m_DrawPos.y);
  switch (m_CurTool) {
    case 1054: {
      Gdiplus::Pen pen(m_Pen.GetColor(), m_Pen.GetWidth());
      graphics.SetSmoothingMode(Gdiplus::SmoothingModeNone);
      graphics.DrawRectangle(&pen, int(std::min(x1, x2)), int(std::min(y1, y2)), int(std::fabs(x2 - x1)),
                             int(std::fabs(y2 - y1)));
      break;
    }
    case 1055: {
      Gdiplus::Pen pen(m_Pen.GetColor(), m_Pen.GetWidth());
      graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
      graphics.DrawEllipse(&pen, int(std::min(x1, x2)), int(std::min(y1, y2)), int(std::fabs(x2 - x1)),
                           int(std::fabs(y2 - y1)));
      break;
    }
    case 1056: {
      // The arrow is drawn thicker than the other shapes: pen widths 2, 4 and 8 give 4, 5 and 10.
      Gdiplus::Pen pen(m_Pen.GetColor(), std::max(4.0f, 1.25f * m_Pen.GetWidth()));
      pen.SetStartCap(Gdiplus::LineCapFlat);
      Gdiplus::AdjustableArrowCap cap(5, 5, true);
      pen.SetCustomEndCap(&cap);
      graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
      graphics.DrawLine(&pen, x1, y1, x2, y2);
      break;
    }
    case 1057: {
      // A curve needs two points, so a press without movement draws nothing.
      if (m_CurvePoints.size() < 2) break;
      // A cardinal curve (tension 0.5) through the points.
      std::vector<Gdiplus::PointF> points;
      for (const win::POINT& p : m_CurvePoints) points.push_back(Gdiplus::PointF{float(p.x), float(p.y)});
      Gdiplus::GraphicsPath path;
      path.AddCurve(points.data(), Gdiplus::INT(points.size()), 0.5f);
      Gdiplus::Pen pen(m_Pen.GetColor(), m_Pen.GetWidth());
      graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
      graphics.DrawPath(&pen, &path);
      break;
    }
    default: break;  // the text tool shows its editor
  }
}

// Works out the toolbar's place in the overlay's client coordinates: below the selection if there
// is room, otherwise above it.
win::RECT ScreenForm::GetToolBarRect() {
  const PngImage& back = m_ToolBar.background();
  const long w = back.rect.right, h = m_ToolBar.expanded() ? 81 : 45;
  win::RECT client{0, 0, screen_.right - screen_.left, screen_.bottom - screen_.top};
  // Before the window exists, the size of the grabbed screen stands in for the client area.
  if (hwnd_) win::GetClientRect(hwnd_, &client);
  const win::RECT s = Selection();
  // A selection that ends at 900 puts the toolbar at 584. One from 100 to 300 would give -16, so
  // it starts at 100 + 5 = 105 instead.
  long left = s.right - kToolbarOffset;
  if (left <= 0) left = s.left + kToolbarGap;
  // With a client bottom of 1080 and a height of 45, a selection ending at 1000 leaves 35 pixels
  // and the toolbar goes to 1005. One ending at 1050 leaves -15, so the toolbar goes above.
  long top = client.bottom - s.bottom - h > 0 ? s.bottom + kToolbarGap : s.top - h - kToolbarGap;
  top = std::max(top, client.top);
  const int count = MultiMonitor_GetScreenCnt();
  for (int i = 0; i < count; i++) {
    win::RECT m{};
    MultiMonitor_GetScreenRect(i, &m);
    // Monitor rectangles are in screen coordinates; subtracting the virtual screen's corner brings
    // them into the overlay's.
    m = win::RECT{m.left - screen_.left, m.top - screen_.top, m.right - screen_.left, m.bottom - screen_.top};
    // With monitors of different heights, a place inside the overlay can still be off the monitor.
    // If either bottom corner of the toolbar misses the monitor in its column, the toolbar moves
    // above the selection, but not above that monitor's top.
    const bool chosen = (left >= m.left && left <= m.right && !Inside(m, win::POINT{left, top + h})) ||
                        (left + w >= m.left && left + w <= m.right && !Inside(m, win::POINT{left + w, top + h}));
    if (chosen) {
      top = std::max(s.top - h - kToolbarGap, m.top);
      break;
    }
  }
  return win::RECT{left, top, left + w, top + h};
}

void ScreenForm::ShowToolBar() {
  const win::RECT r = GetToolBarRect();
  // Created on first use, then only moved and shown again.
  if (!m_ToolBar.hwnd()) {
    m_ToolBar.Create(hwnd_, r, this);
  } else {
    win::MoveWindow(m_ToolBar.hwnd(), int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top), true);
    win::ShowWindow(m_ToolBar.hwnd(), win::SW_SHOW);
  }
  if (m_ToolBar.hwnd())
    gdi::RedrawWindow(m_ToolBar.hwnd(), nullptr, nullptr, gdi::RDW_UPDATENOW | gdi::RDW_ERASE | gdi::RDW_INVALIDATE);
  // The toolbar is visible only as part of the overlay's frame, so moving its window needs a new
  // frame.
  Invalidate();
}

void ScreenForm::OnSetCursor(win::POINT point) {
  win::RECT bar{0, 0, 0, 0};
  const bool barShown = m_ToolBar.hwnd() && win::IsWindowVisible(m_ToolBar.hwnd());
  if (m_ToolBar.hwnd()) {
    win::GetWindowRect(m_ToolBar.hwnd(), &bar);
    win::POINT corner{bar.left, bar.top};
    win::ScreenToClient(hwnd_, &corner);
    // Only the corner was converted, so the size still comes from the screen coordinates in bar.
    bar = win::RECT{corner.x, corner.y, corner.x + bar.right - bar.left, corner.y + bar.bottom - bar.top};
    // The toolbar hears nothing when the pointer leaves it, so the overlay clears the highlight.
    if (!Inside(bar, point)) m_ToolBar.TrackHover(std::nullopt);
  }
  if (m_CurTool != 0) {
    // While a tool is active the cross marks the area where drawing can start, and the arrow the
    // rest.
    win::SetCursor(m_Cursors.cursors[Inside(Selection(), point) ? 0 : 1]);
    return;
  }
  if (!m_IsAdjusting && barShown && Inside(bar, point)) {
    win::SetCursor(m_Cursors.cursors[1]);
    // Zone 1 keeps a press here from starting a move or a resize with a zone left from earlier.
    m_Cursors.m_HitCode = 1;
    return;
  }
  // The zone is held during a drag. A new test could switch it from an edge to the inside as the
  // pointer runs ahead of the frame.
  if (m_IsPicPicked && (!m_IsAdjusting || m_Cursors.m_HitCode == 0 || m_Cursors.m_HitCode == 1))
    m_Cursors.HitTest(Selection(), point);
}

// A press has three meanings: with a tool active it starts a mark, on a picked selection it starts
// a move or resize, and otherwise it begins a new selection.
void ScreenForm::OnLButtonDown(win::POINT point) {
  if (m_CurTool != 0) {
    if (!Inside(Selection(), point)) return;
    m_DrawStart = point;
    m_DrawPos = point;
    m_IsDrawing = true;
    m_CurvePoints.clear();
    // A press while the text editor is open only commits its text; another press is needed to
    // start a new one.
    if (EditorVisible()) {
      CommitText();
      return;
    }
    if (m_CurTool == 1057) AddCurvePoint(point);
    if (m_CurTool == kLastTool) PlaceEditor(point);
    return;
  }
  if (m_IsPicPicked) {
    // Uses the zone that the last cursor update stored. A press outside a picked selection has no
    // effect, so the selection is kept.
    if (m_Cursors.m_HitCode != 0 && m_Cursors.m_HitCode != 1) {
      m_DragPos = point;
      m_IsAdjusting = true;
    }
    return;
  }
  m_IsAdjusting = false;
  m_IsPicPicked = false;
  m_IsLButtonDown = true;
  m_SelStart = m_SelEnd = point;
  if (m_ToolBar.hwnd()) win::ShowWindow(m_ToolBar.hwnd(), win::SW_HIDE);
  Invalidate();
}

void ScreenForm::OnMouseMove(win::POINT point) {
  if (m_CurTool != 0) {
    if (!m_IsDrawing) return;
    const win::RECT s = Selection();
    // Marks stay two pixels inside the selection, clear of its frame: for a selection from 100 to
    // 300, x runs from 102 to 298.
    point.x = std::min(std::max(point.x, s.left + 2), s.right - 2);
    point.y = std::min(std::max(point.y, s.top + 2), s.bottom - 2);
    m_DrawPos = point;
    if (m_CurTool == 1057) AddCurvePoint(point);
    if (m_CurTool != 1058) Invalidate();
    return;
  }
  if (m_IsLButtonDown && !m_IsPicPicked) {
    m_SelEnd = point;
    Invalidate();
    return;
  }
  if (!m_IsAdjusting) return;
  const long dx = point.x - m_DragPos.x, dy = point.y - m_DragPos.y;
  m_DragPos = point;
  // OnLButtonUp leaves m_SelStart at the top left, so x1 and y1 begin a drag as the left and top
  // edges. They may cross the other corner on the way; Selection sorts them.
  long &x1 = m_SelStart.x, &y1 = m_SelStart.y, &x2 = m_SelEnd.x, &y2 = m_SelEnd.y;
  switch (m_Cursors.m_HitCode) {
    case 2: x1 += dx, y1 += dy, x2 += dx, y2 += dy; break;
    case 3: x1 += dx, y1 += dy; break;
    case 4: y1 += dy; break;
    case 5: y1 += dy, x2 += dx; break;
    case 6: x2 += dx; break;
    case 7: x2 += dx, y2 += dy; break;
    case 8: y2 += dy; break;
    case 9: x1 += dx, y2 += dy; break;
    case 10: x1 += dx; break;
    default: break;
  }
  win::RECT client{};
  win::GetClientRect(hwnd_, &client);
  long cx = 0, cy = 0;
  // A corner beyond the client area gives a correction that shifts both corners, so a moved
  // selection keeps its size. With a right edge of 1920, a selection from 1800 to 1950 is moved
  // back to 1770 to 1920.
  for (const win::POINT* p : {&m_SelStart, &m_SelEnd}) {
    if (p->x > client.right) cx = client.right - p->x;
    else if (p->x < client.left) cx = client.left - p->x;
    if (p->y > client.bottom) cy = client.bottom - p->y;
    else if (p->y < client.top) cy = client.top - p->y;
  }
  if (cx != 0 || cy != 0) x1 += cx, x2 += cx, y1 += cy, y2 += cy;
  Invalidate();
  // The toolbar follows the selection as it moves.
  ShowToolBar();
}

void ScreenForm::OnLButtonUp(win::POINT point) {
  if (m_CurTool != 0) {
    if (!m_IsDrawing) return;
    // If a paint is still queued, the last part of the stroke is not on the screen yet and the
    // grab below would miss it.
    if (paint_posted_) OnPaint();  // the shape as it shows now
    m_IsDrawing = false;
    // The screen with the finished shape becomes the new working image, so later marks are drawn
    // over it.
    GrabScreen();
    return;
  }
  const win::RECT s = Selection();
  if (m_IsAdjusting) {
    // Sorts the corners again in case the drag turned the selection over, because the next drag
    // takes m_SelStart as its top left.
    m_SelStart = win::POINT{s.left, s.top};
    m_SelEnd = win::POINT{s.right, s.bottom};
    m_IsAdjusting = false;
    Invalidate();
    return;
  }
  if (!m_IsLButtonDown) return;
  m_IsLButtonDown = false;
  // Compared before m_SelStart is rewritten below. A click without movement picks nothing, and the
  // next press starts a new selection.
  m_IsPicPicked = point.x != m_SelStart.x || point.y != m_SelStart.y;
  m_SelStart = win::POINT{s.left, s.top};
  m_SelEnd = win::POINT{s.right, s.bottom};
  ShowToolBar();
}

void ScreenForm::OnLButtonDBClick(win::POINT point) {
  LogMessage(0, u"ScreenWnd", 461, "ScreenForm::OnLButtonDBClick, m_IsPicPicked=%d", int(m_IsPicPicked));
  if (m_IsPicPicked && Inside(Selection(), point)) OnFinishClicked();
}

void ScreenForm::OnRButtonDown() {
  LogMessage(0, u"ScreenWnd", 389, "ScreenForm::OnRButtonDown, m_IsLButtonDown=%d", int(m_IsLButtonDown));
  // Ignored while the left button is dragging out a selection.
  if (!m_IsLButtonDown) DestoryWnd();
}

void ScreenForm::OnKeyDown(unsigned key) {
  // Virtual-key codes: 27 is Esc, 91 and 92 are the Windows keys.
  if (key == 27 || key == 91 || key == 92) {
    LogMessage(0, u"ScreenWnd", 380, "ScreenForm::OnKeyDown key=%u", key);
    DestoryWnd();
  }
  Trace("ScreenForm::OnKeyDown", "OnKeyDown is called.");
}

void ScreenForm::OnTimer(uintptr_t id) {
  if (!hwnd_) return;
  // Timers repeat until killed, so this comes before the work it triggers.
  win::KillTimer(hwnd_, id);
  if (id == kTimerDefaults) {
    // Marks the buttons that match the pen set up in OnToolCommand, width 2 and the first colour,
    // and then the tool itself, which OnToolCommand does not mark on the first press.
    m_ToolBar.SelectButton(1068);
    m_ToolBar.SelectButton(1062);
    m_ToolBar.SelectButton(m_CurTool);
    Invalidate();
  } else if (id == kTimerHideEditor) {
    if (m_TextEdit) win::ShowWindow(m_TextEdit, win::SW_HIDE);
    // The press that committed the text had set this flag; left on, the next movement would count
    // as drawing.
    m_IsDrawing = false;
    Invalidate();
  } else if (id == kTimerFinish) {
    OnFinishClicked();
  }
}

// Skips points within one pixel of the last one in both directions: after 10,10 the point 11,11 is
// dropped and 12,10 is kept.
void ScreenForm::AddCurvePoint(win::POINT point) {
  if (!m_CurvePoints.empty() && std::labs(point.x - m_CurvePoints.back().x) <= 1 &&
      std::labs(point.y - m_CurvePoints.back().y) <= 1)
    return;
  m_CurvePoints.push_back(point);
}

bool ScreenForm::EditorVisible() const { return m_TextEdit && win::IsWindowVisible(m_TextEdit); }

// The text as it shows, caret hidden, becomes part of the working image;
// the editor goes shortly after.
void ScreenForm::CommitText() {
  win::HideCaret(m_TextEdit);
  // Painted directly, because the grab on the next line reads the text from the screen.
  OnPaint();
  GrabScreen();
  win::SetTimer(hwnd_, kTimerHideEditor, 10, nullptr);
}

// Opens the text editor at the point, up to the selection's right edge, with the pen's colour. The
// one editor window is made on first use and afterwards moved, shown and emptied.
void ScreenForm::PlaceEditor(win::POINT point) {
  const uint32_t argb = m_Pen.GetColor().GetValue();
  // Text size follows the pen: widths 2, 4 and 8 give 7, 8 and 9 here. Squared and multiplied by 4
  // that is 196, 256 and 324 twips, or 9.8, 12.8 and 16.2 points.
  const int h = int(m_Pen.GetWidth()) / 4 + 7;
  const win::RECT s = Selection();
  const win::RECT r{point.x, point.y, s.right, point.y + 50};
  if (!m_TextEdit) {
    // Without the rich edit class in the process there is no text tool.
    m_TextEdit = win::CreateWindowExW(0, u"RichEdit20W", u"", win::WS_CHILD | win::WS_VISIBLE, int(r.left),
                                      int(r.top), int(r.right - r.left), int(r.bottom - r.top), hwnd_,
                                      reinterpret_cast<win::HMENU>(uintptr_t(800)), nullptr, nullptr);
    if (!m_TextEdit) return;
    win::SetWindowLongPtrA(m_TextEdit, win::GWL_EXSTYLE,
                           win::GetWindowLongPtrA(m_TextEdit, win::GWL_EXSTYLE) | intptr_t(win::WS_EX_TRANSPARENT));
  } else {
    win::MoveWindow(m_TextEdit, int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top), true);
    win::ShowWindow(m_TextEdit, win::SW_SHOW);
    win::ShowCaret(m_TextEdit);
  }
  win::SetFocus(m_TextEdit);
  win::SetWindowTextW(m_TextEdit, u"");
  win::CHARFORMATW format{};
  format.cbSize = sizeof(format);
  win::SendMessageA(m_TextEdit, win::EM_GETCHARFORMAT, win::SCF_DEFAULT, reinterpret_cast<win::LPARAM>(&format));
  // The control applies only the fields named in the mask. The automatic colour flag must be off
  // as well, or the control would ignore crTextColor.
  format.dwMask = win::CFM_SIZE | win::CFM_COLOR | win::CFM_FACE;
  format.dwEffects &= ~win::CFE_AUTOCOLOR;
  // A COLORREF keeps red in the low byte, so red and blue change places: 0xFFFC6151 becomes
  // 0x005161FC.
  format.crTextColor = (argb >> 16 & 0xFF) | (argb & 0xFF00) | (argb & 0xFF) << 16;
  format.yHeight = h * h * 4;
  const char16_t face[] = u"宋体";
  std::fill(std::begin(format.szFaceName), std::end(format.szFaceName), u'\0');
  std::copy(std::begin(face), std::end(face), format.szFaceName);
  win::SendMessageA(m_TextEdit, win::EM_SETCHARFORMAT, win::SCF_DEFAULT, reinterpret_cast<win::LPARAM>(&format));
}

// The editor is transparent: its text over the frozen image.
void ScreenForm::DrawEditor(Gdiplus::Graphics& graphics) {
  win::RichEditContent content;
  if (!EditorVisible() || !win::GetRichEditContent(m_TextEdit, &content) || content.text.empty()) return;
  win::RECT r{};
  win::GetWindowRect(m_TextEdit, &r);
  win::POINT at{r.left, r.top};
  win::ScreenToClient(hwnd_, &at);
  const uint32_t c = content.format.crTextColor;
  // Swaps red and blue back and adds full alpha.
  Gdiplus::SolidBrush brush{Color(0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF))};
  // yHeight is in twips, 20 to a point.
  Gdiplus::Font font(content.format.szFaceName, float(content.format.yHeight) / 20.0f, Gdiplus::FontStyleRegular,
                     Gdiplus::UnitPoint);
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  graphics.DrawString(content.text.c_str(), -1, &font, Gdiplus::PointF{float(at.x), float(at.y)}, nullptr, &brush);
}

void ScreenForm::OnToolCommand(int command) {
  if (m_CurTool != 0) {
    m_ToolBar.SelectButton(command);
    // Any command but the text tool's, even a colour or width change, first turns open text into
    // part of the image.
    if (command != kLastTool && EditorVisible()) CommitText();
  }
  if (command >= kFirstTool && command <= kLastTool) {
    // The first tool ends the selection stage. The toolbar is expanded and moved before the
    // repaint, so the grabbed image shows it in its final place.
    if (m_CurTool == 0) {
      win::SetTimer(hwnd_, kTimerDefaults, 10, nullptr);
      m_ToolBar.SetExpanded(true);
      const win::RECT r = GetToolBarRect();
      win::MoveWindow(m_ToolBar.hwnd(), int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top), true);
      m_Pen.SetColor(Color(kRed));
      m_Pen.SetWidth(2);
      // The selection look, toolbar and all, becomes the working image.
      Repaint();
      GrabScreen();
    }
    // Set only after the grab above: Repaint still needs tool 0 to draw the dimmed look with its
    // frame and handles.
    m_CurTool = command;
    Invalidate();
  } else if (command == kSave) {
    OnSaveClicked();
  } else if (command == kCancel) {
    OnCancelClicked();
  } else if (command == kFinish) {
    OnFinishClicked();
  } else if (command >= 1062 && command <= 1067) {
    m_Pen.SetColor(Color(kColours[command - 1062]));
    Invalidate();
  } else if (command >= 1068 && command <= 1070) {
    m_Pen.SetWidth(command == 1068 ? 2.0f : command == 1069 ? 4.0f : 8.0f);
    Invalidate();
  }
}

void ScreenForm::OnSaveClicked() {
  // The overlay gives up its topmost place so that it does not cover the dialog.
  win::SetWindowPos(hwnd_, win::HWND_NOTOPMOST, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
  SaveDialogProvider provider;
  {
    std::lock_guard<std::mutex> guard(g_save_dialog_lock);
    // Copied under the lock and called outside it, so an open dialog does not block
    // SetSaveDialogProvider.
    provider = TheSaveDialog();
  }
  // Without a dialog to show, the save is cancelled.
  std::optional<std::u16string> chosen = provider ? provider(hwnd_) : std::nullopt;
  if (chosen && !chosen->empty()) {
    m_SaveAsPath = *chosen;
    // OnFinishClicked grabs the screen again, so the closed dialog gets 400 ms to leave it.
    win::SetTimer(hwnd_, kTimerFinish, 400, nullptr);
    return;
  }
  win::SetWindowPos(hwnd_, win::HWND_TOPMOST, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_SHOWWINDOW);
  win::ShowWindow(hwnd_, win::SW_SHOW);
  // After a cancelled save in the drawing stage, the rectangle tool becomes the active one.
  if (m_CurTool != 0) OnToolCommand(kFirstTool);
}

// Encodes the picture in the format named by the file's extension and writes it, creating missing
// folders first. For "/home/a/x.png" that is "/home/a". A path with no matching encoder ends the
// call without a log line.
void ScreenForm::SaveTo(const std::u16string& path, const gdi::Bitmap& image) {
  const std::string file = Utf8(path);
  const size_t slash = file.find_last_of('/');
  // The encoder whose extensions name the file's; none, nothing is saved.
  const gdi::ImageEncoder* encoder = gdi::ImageEncoderForFile(path);
  if (encoder == nullptr) return;
  std::error_code error;
  // Errors go into the error code instead of being thrown. A folder that could not be made shows
  // up as a failed write below.
  if (slash != std::string::npos && slash > 0 && !std::filesystem::exists(file.substr(0, slash), error))
    std::filesystem::create_directories(file.substr(0, slash), error);
  std::optional<std::string> bytes = gdi::EncodeImage(image, encoder->clsid);
  bool written = false;
  if (bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), std::streamsize(bytes->size()));
    // False if the file could not be opened or the write failed.
    written = bool(out);
  }
  if (!written) LogMessage(2, u"ScreenWnd", 318, "ScreenForm::OnFinishClicked save failed, path=%s", file.c_str());
}

// Takes the final picture from the screen, so the order matters: hide the toolbar, set the
// finishing flag that makes OnPaint cover its baked-in copy, repaint, and only then grab.
void ScreenForm::OnFinishClicked() {
  LogMessage(0, u"ScreenWnd", 246, "ScreenForm::OnFinishClicked, rect=%d,%d,%d,%d  m_CopyToClipboard=%d",
             int(m_SelStart.x), int(m_SelStart.y), int(m_SelEnd.x), int(m_SelEnd.y), int(m_CopyToClipboard));
  if (m_ToolBar.hwnd()) win::ShowWindow(m_ToolBar.hwnd(), win::SW_HIDE);
  m_IsFinishing = true;
  Repaint();
  GrabScreen();
  const long w = std::labs(m_SelEnd.x - m_SelStart.x), h = std::labs(m_SelEnd.y - m_SelStart.y);
  // One or two pixels across leave nothing inside the frame.
  if (w > 2 && h > 2 && m_hScreenBmp) {
    const win::RECT s = Selection();
    std::optional<gdi::Bitmap> crop = gdi::Bitmap::Create(int32_t(w - 2), int32_t(h - 2));
    if (crop) {
      // The two-pixel frame covers the outermost pixel on each side of the selection, so the crop
      // starts one pixel in. A selection from 100 to 300 gives columns 101 to 298, 198 wide.
      CopyRect(*m_hScreenBmp, *crop, win::RECT{s.left + 1, s.top + 1, s.left + 1 + crop->width, s.top + 1 + crop->height},
               int(-(s.left + 1)), int(-(s.top + 1)));
      if (m_CopyToClipboard) {
        if (win::OpenClipboard()) {
          // Emptying comes first, because it also makes this process the owner of what is set
          // next.
          if (!win::EmptyClipboard())
            LogMessage(2, u"ScreenWnd", 272, "ScreenForm::OnFinishClicked EmptyClipboard failed, err=%u", unsigned(errno));
          if (!win::SetClipboardData(win::CF_BITMAP, gdi::MakeDib(*crop)))
            LogMessage(2, u"ScreenWnd", 276, "ScreenForm::OnFinishClicked SetClipboardData failed, err=%u",
                       unsigned(errno));
          if (!win::CloseClipboard())
            LogMessage(2, u"ScreenWnd", 280, "ScreenForm::OnFinishClicked CloseClipboard failed, err=%u", unsigned(errno));
        } else {
          LogMessage(2, u"ScreenWnd", 286, "ScreenForm::OnFinishClicked OpenClipboard failed, err=%u", unsigned(errno));
        }
      }
      // Both files are written if both paths are set: the one chosen in the dialog, then the one
      // passed by the caller.
      for (const std::u16string* path : {&m_SaveAsPath, &m_PicFilePath})
        if (!path->empty()) SaveTo(*path, *crop);
    }
  }
  // Records that the user completed the capture, even if the area was too small to crop or a write
  // failed. Run reads it for the completion report.
  m_IsFinished = true;
  m_IsLButtonDown = false;
  DestoryWnd();
}

void ScreenForm::OnCancelClicked() {
  LogMessage(0, u"ScreenWnd", 349, "ScreenForm::OnCancelClicked");
  DestoryWnd();
}

// Posts no quit message itself. Destroying the window leads to OnDestroy, whose queued commands
// end the capture.
void ScreenForm::DestoryWnd() {
  LogMessage(0, u"ScreenWnd", 398, "ScreenForm::DestoryWnd");
  Trace("ScreenForm::DestoryWnd", "PostQuitMessage");
  if (hwnd_) win::DestroyWindow(hwnd_);
  if (!m_bShowWnd) Trace("ScreenForm::DestoryWnd", "PostQuitMessage");
}

void ScreenForm::OnDestroy() {
  // Null when the destructor destroys the window or the end has been announced already.
  if (!capture_) return;
  capture_->post([](ScreenCapture* c) { c->RequestClosePrompt(); }, "", 0);
  // The stop comes a second after the close request, and the capture thread keeps handling
  // messages until then. The commands use only the capture passed to them, so they do not depend
  // on this form.
  capture_->post(
      [](ScreenCapture* c) {
        if (!c->IsStopping()) c->Stop();
      },
      "", 1000);
  capture_ = nullptr;
}

// The prompt ----------------------------------------------------------------------------

MainForm::MainForm(ScreenCapture* capture, ScreenForm* form) : capture_(capture), form_(form) {
  Trace("MainForm::MainForm", "mainform  OnCreate");
}

MainForm::~MainForm() {
  Destroy();
  if (font_) gdi::DeleteObject(font_);
}

void MainForm::Destroy() {
  // Tells Proc that the program closes the window, so WM_DESTROY does not count as the user
  // cancelling.
  destroying_ = true;
  if (hwnd_ && win::IsWindow(hwnd_)) win::DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

bool MainForm::Create(const win::RECT& rect) {
  static std::once_flag once;
  std::call_once(once, [] {
    Register(u"Screen capture window", &MainForm::Proc, 0);
    Register(u"Screen capture desc", &MainForm::LabelProc, 0);
  });
  hwnd_ = win::CreateWindowExW(win::WS_EX_APPWINDOW | win::WS_EX_WINDOWEDGE, u"Screen capture window", u"",
                               win::WS_OVERLAPPEDWINDOW | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN,
                               int(rect.left), int(rect.top), int(rect.right - rect.left),
                               int(rect.bottom - rect.top), nullptr, nullptr, nullptr, this);
  if (!hwnd_) return false;
  win::SetWindowTextW(hwnd_, u"准备截屏");
  // Called after CreateWindowExW has returned, since the controls take hwnd_ as their parent and
  // it is not set during WM_CREATE.
  CreateControls();
  win::ShowWindow(hwnd_, win::SW_SHOW);
  win::SetWindowPos(hwnd_, win::HWND_TOPMOST, 0, 0, 0, 0, win::SWP_NOSIZE | win::SWP_NOMOVE | win::SWP_SHOWWINDOW);
  Paint();
  return true;
}

// The font height is -(90 * 96 + 360) / 720 = -12 pixels, with the size in tenths of a point and
// 360 added for rounding. A negative height asks for the character height rather than the cell
// height.
void MainForm::CreateControls() {
  // 9 points at the screen's 96 pixels per inch.
  font_ = gdi::CreateFontW(-(90 * 96 + 360) / 720, 0, 0, 0, gdi::FW_NORMAL, 0, 0, 0, gdi::DEFAULT_CHARSET,
                           gdi::OUT_DEFAULT_PRECIS, gdi::CLIP_DEFAULT_PRECIS, gdi::DEFAULT_QUALITY,
                           gdi::DEFAULT_PITCH, u"宋体");
  button_ = win::CreateWindowExW(0, u"BUTTON", u"开始截屏", win::WS_CHILD | win::WS_VISIBLE, 90, 80, 88, 25, hwnd_,
                                 reinterpret_cast<win::HMENU>(uintptr_t(10001)), nullptr, nullptr);
  label_ = win::CreateWindowExW(0, u"Screen capture desc", u"请将需要截取的窗口调整到最前面",
                                win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPSIBLINGS | 0x00010000u, 30, 40, 225, 25,
                                hwnd_, reinterpret_cast<win::HMENU>(uintptr_t(10002)), nullptr, nullptr);
  for (win::HWND control : {button_, label_})
    if (control) win::SendMessageA(control, win::WM_SETFONT, reinterpret_cast<win::WPARAM>(font_), 1);
  // Fires once after half a second; Proc then repaints the prompt, raises it, gives it the focus
  // and kills the timer.
  win::SetTimer(hwnd_, 1, 500, nullptr);
}

// White, with the label's text and the start button.
void MainForm::Paint() {
  if (!hwnd_) return;
  win::RECT r{};
  win::GetWindowRect(hwnd_, &r);
  Gdiplus::Bitmap canvas(int(r.right - r.left), int(r.bottom - r.top));
  std::fill(canvas.Pixels().pixels.begin(), canvas.Pixels().pixels.end(), 0xFFFFFFFFu);
  Gdiplus::Graphics g(&canvas);
  win::RECT client{};
  win::GetClientRect(hwnd_, &client);
  win::POINT origin{0, 0};
  win::ClientToScreen(hwnd_, &origin);
  // The canvas covers the whole window including its border, so these offsets move client
  // positions to their place in it.
  const float ox = float(origin.x - r.left), oy = float(origin.y - r.top);
  Gdiplus::Font font(u"宋体", 9, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
  Gdiplus::SolidBrush black{Color(0xFF000000)};
  if (label_) {
    win::RECT lr{};
    win::GetWindowRect(label_, &lr);
    win::POINT at{lr.left, lr.top};
    win::ScreenToClient(hwnd_, &at);
    g.DrawString(u"请将需要截取的窗口调整到最前面", -1, &font, Gdiplus::PointF{ox + at.x, oy + at.y}, nullptr, &black);
  }
  Gdiplus::Pen edge(Color(0xFF8A8A8A), 1);
  // Outlines the 88 by 25 button; a one-pixel pen covers both ends, so the sides are one less.
  g.DrawRectangle(&edge, int(ox) + 90, int(oy) + 80, 87, 24);
  g.DrawString(u"开始截屏", -1, &font, Gdiplus::PointF{ox + 110, oy + 85}, nullptr, &black);
  gdi::SetWindowImage(hwnd_, canvas.Pixels());
}

void MainForm::ShowCaptureForm() {
  // Grabbed before the overlay is created, so the image shows the plain screen.
  const win::RECT rect = form_->GrabScreen();
  if (!form_->Create(rect)) return;
  win::ShowWindow(form_->hwnd(), win::SW_SHOW);
  gdi::RedrawWindow(form_->hwnd(), nullptr, nullptr, gdi::RDW_UPDATENOW | gdi::RDW_ERASE | gdi::RDW_INVALIDATE);
  // Sent rather than posted, so the first frame is composed before the overlay takes the focus.
  win::SendMessageA(form_->hwnd(), win::WM_PAINT, 0, 0);
  win::SetWindowPos(form_->hwnd(), win::HWND_TOPMOST, 0, 0, 0, 0,
                    win::SWP_SHOWWINDOW | win::SWP_NOMOVE | win::SWP_NOSIZE);
  win::SetFocus(form_->hwnd());
}

win::LRESULT MainForm::Proc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  MainForm* self = ThisOf<MainForm>(window, message, lParam);
  if (!self) return win::DefWindowProcA(window, message, wParam, lParam);
  switch (message) {
    case win::WM_CREATE: Trace("MainForm::OnCreate", "mainform  OnCreate"); return 0;
    case win::WM_DESTROY:
      Trace("MainForm::OnDestroy", "mainform  OnDestroy");
      // Closed by the user before the start: the capture ends as with Esc.
      if (!self->started_ && !self->destroying_) win::PostQuitMessage(0);
      return 0;
    case win::WM_NCDESTROY: self->hwnd_ = nullptr; break;
    case win::WM_CLOSE: win::DestroyWindow(window); return 0;
    case kEraseBackground: self->Paint(); return 1;
    case win::WM_KEYDOWN:
      if (wParam == 27 || wParam == 91 || wParam == 92) win::PostQuitMessage(0);
      return 0;
    case kCommand:
      // The low word is the control id and the high word the notification, where 0 means a click.
      if ((wParam & 0xFFFF) == 10001 && (wParam >> 16) == 0) {
        win::SetWindowLongPtrA(window, win::GWL_EXSTYLE,
                               win::GetWindowLongPtrA(window, win::GWL_EXSTYLE) | intptr_t(win::WS_EX_LAYERED));
        // Hidden before ShowCaptureForm grabs the screen, so the prompt does not appear in the
        // picture.
        win::ShowWindow(window, win::SW_HIDE);
        // From here on the overlay decides when the capture ends, and destroying the prompt no
        // longer posts a quit.
        self->started_ = true;
        self->ShowCaptureForm();
      }
      return 0;
    case win::WM_TIMER:
      if (wParam == 1) {
        if (self->label_)
          gdi::RedrawWindow(self->label_, nullptr, nullptr, gdi::RDW_UPDATENOW | gdi::RDW_ERASE | gdi::RDW_INVALIDATE);
        gdi::RedrawWindow(window, nullptr, nullptr, gdi::RDW_UPDATENOW | gdi::RDW_ERASE | gdi::RDW_INVALIDATE);
        self->Paint();
        win::SetWindowPos(window, win::HWND_TOP, 0, 0, 0, 0, win::SWP_NOSIZE | win::SWP_NOMOVE);
        win::SetFocus(window);
        win::KillTimer(window, 1);
      }
      return 0;
    default: break;
  }
  return win::DefWindowProcA(window, message, wParam, lParam);
}

// Places the label when it is created: centred across, and at two thirds of the centred height. In
// a client area of 280 by 140, a label of 225 by 25 goes to x 28 and y 2 * 58 / 3 = 38.
win::LRESULT MainForm::LabelProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  if (message == win::WM_CREATE) {
    const auto* create = reinterpret_cast<const win::CREATESTRUCTA*>(lParam);
    win::RECT parent{};
    win::GetClientRect(win::GetParent(window), &parent);
    const long w = create->cx, h = create->cy;
    long x = (parent.right - parent.left) / 2 - w / 2;
    if (x + w > parent.right) x = parent.right - w;
    // The lower limit is applied last, so a label wider than its parent shows its beginning.
    x = std::max(x, parent.left);
    long y = (parent.bottom - parent.top) / 2 - h / 2;
    if (y + h > parent.bottom) y = parent.bottom - h;
    y = std::max(y, parent.top);
    win::SetWindowPos(window, nullptr, int(x), int(2 * y / 3), 0, 0,
                      win::SWP_NOSIZE | win::SWP_NOACTIVATE | win::SWP_NOZORDER);
    return 0;
  }
  return win::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace voravadi
