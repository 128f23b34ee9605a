/*
 * Gives a real popup window an image and checks what the composed screen shows in the window's
 * rectangle. The desktop pixels and monitors are reset first, since both are global state. The
 * same window is then given a smaller image, made layered and finally destroyed.
 */
#include <gtest/gtest.h>

#include "gdi/Desktop.h"
#include "win/Desktop.h"

namespace {

win::LRESULT Proc(win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) { return win::DefWindowProcA(w, m, wp, lp); }

TEST(WindowImage, SetImageAndLayeredWindowsWithoutAttributes) {
  gdi::ResetDesktopPixelsForTesting();
  win::ResetMonitorsForTesting();
  win::WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "WindowImageTest";
  win::RegisterClassA(&wc);
  // At (10, 10) with size 4 by 2, the window covers exactly the rectangle composed below.
  win::HWND window = win::CreateWindowExA(0, "WindowImageTest", "", win::WS_POPUP | win::WS_VISIBLE, 10, 10, 4, 2,
                                          nullptr, nullptr, nullptr, nullptr);
  gdi::Bitmap image = *gdi::Bitmap::Create(4, 2);
  std::fill(image.pixels.begin(), image.pixels.end(), 0xFF112233u);
  EXPECT_TRUE(gdi::SetWindowImage(window, image));
  EXPECT_EQ(gdi::ComposeScreenForTesting(win::RECT{10, 10, 14, 12})->pixels, image.pixels);

  // A smaller image fills the top-left corner over white.
  gdi::Bitmap corner = *gdi::Bitmap::Create(1, 1);
  corner.pixels[0] = 0xFF445566u;
  EXPECT_TRUE(gdi::SetWindowImage(window, corner));
  gdi::Bitmap screen = *gdi::ComposeScreenForTesting(win::RECT{10, 10, 14, 12});
  EXPECT_EQ(screen.at(0, 0), 0xFF445566u);
  EXPECT_EQ(screen.at(3, 1), 0xFFFFFFFFu);

  // Layered without attributes: not on the screen.
  win::SetWindowLongPtrA(window, win::GWL_EXSTYLE, win::WS_EX_LAYERED);
  // The desktop's own colour shows through where the window was.
  EXPECT_EQ(gdi::ComposeScreenForTesting(win::RECT{10, 10, 11, 11})->at(0, 0), 0xFF3A6EA5u);
  win::DestroyWindow(window);
  // A destroyed window no longer accepts an image.
  EXPECT_FALSE(gdi::SetWindowImage(window, corner));
}

}  // namespace
