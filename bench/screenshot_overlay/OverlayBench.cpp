// The capture overlay's repaint during a selection drag on a two-monitor
// virtual screen of 3200 x 1080: the dimmed screen, the bright selection
// with frame, handles and size label, shown in the overlay window. The peer
// is what cairo does for the least of that: a grey fill, the screen blended
// over it at 70 of 255 and the selection copied back at full brightness.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstring>

#include "../RatioReporter.h"
#include "ScreenWnd.h"
#include "gdi/Desktop.h"
#include "win/Desktop.h"
#include "win/Display.h"

namespace {

constexpr int kWidth = 3200, kHeight = 1080;

win::LRESULT DesktopProc(win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
  return win::DefWindowProcA(w, m, wp, lp);
}

void BM_OverlayRepaint(benchmark::State& state) {
  win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, win::RECT{-1280, 0, 0, 1024}, false),
                              win::MakeMonitorForTesting(2, win::RECT{0, 0, 1920, 1080}, true)},
                             0);
  win::WNDCLASSA wc{};
  wc.lpfnWndProc = DesktopProc;
  wc.lpszClassName = "OverlayBenchDesktop";
  win::RegisterClassA(&wc);
  win::HWND desktop = win::CreateWindowExA(0, "OverlayBenchDesktop", "", win::WS_POPUP | win::WS_VISIBLE, -1280, 0,
                                           kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
  gdi::PaintWindowForTesting(desktop, [](gdi::Bitmap& b) {
    for (int y = 0; y < b.height; y++)
      for (int x = 0; x < b.width; x++) b.at(x, y) = 0xFF000000u | uint32_t(x * 7 + y) << 8 | uint32_t(y * 3);
  });
  {
    voravadi::ScreenForm form(nullptr, false, false, u"");
    const win::RECT rect = form.GrabScreen();
    form.Create(rect);
    win::ShowWindow(form.hwnd(), win::SW_SHOW);
    win::SendMessageA(form.hwnd(), win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MakeLParam(400, 300));
    int step = 0;
    for (auto _ : state) {
      const int x = 1200 + (step++ % 200);
      win::SendMessageA(form.hwnd(), win::WM_MOUSEMOVE, win::MK_LBUTTON, win::MakeLParam(x, 800));
      win::SendMessageA(form.hwnd(), win::WM_PAINT, 0, 0);
    }
    win::DestroyWindow(form.hwnd());
  }
  win::DestroyWindow(desktop);
}
BENCHMARK(BM_OverlayRepaint)->Unit(benchmark::kMillisecond);

void BM_CairoBlitAndBlend(benchmark::State& state) {
  cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  std::memset(cairo_image_surface_get_data(screen), 0x5A, size_t(cairo_image_surface_get_stride(screen)) * kHeight);
  cairo_surface_mark_dirty(screen);
  int step = 0;
  for (auto _ : state) {
    const int x = 1200 + (step++ % 200);
    cairo_t* cr = cairo_create(target);
    cairo_set_source_rgb(cr, 127 / 255.0, 127 / 255.0, 127 / 255.0);
    cairo_paint(cr);
    cairo_set_source_surface(cr, screen, 0, 0);
    cairo_paint_with_alpha(cr, 70 / 255.0);
    cairo_rectangle(cr, 400, 300, x - 400, 500);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, screen, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
  }
  cairo_surface_destroy(target);
  cairo_surface_destroy(screen);
}
BENCHMARK(BM_CairoBlitAndBlend)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_OverlayRepaint", "BM_CairoBlitAndBlend", "overlay repaint / cairo blit+blend");
  benchmark::Shutdown();
  return 0;
}
