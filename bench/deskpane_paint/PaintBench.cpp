// A stroke's commit on a 1920 x 1080 canvas: the paint layer refreshes the
// canvas cache, stores the operation and parks a history image of the whole
// canvas in its temporary file. 100 commits are timed against writing the
// same canvas bytes 100 times with write(), and against cairo writing the
// canvas 100 times as a PNG file. Goal: at most 1.5 x the cairo PNG write.
#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "CanvasLayers.h"
#include "DrawingOperations.h"
#include "RatioReporter.h"
#include "VoravadiEntry.h"
#include "VoravadiWnd.h"
#include "win/Display.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kCommits = 100;

uint32_t Scene(int x, int y) {
  return 0xFF000000u | uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 3) & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF);
}

std::string Scratch(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(getpid()))).string();
}

void BM_StrokeCommits(benchmark::State& state) {
  win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, win::RECT{0, 0, kWidth, kHeight}, true)}, 0);
  const win::RECT where{0, 0, 640, 480};
  win::HWND handle = CreateVoravadiWnd(nullptr, &where, true);
  deskpane::CVoravadiWnd* window = deskpane::FindVoravadiWnd(handle);
  auto* paint = dynamic_cast<Layers::CPaintLayer*>(window->GetCurrentPage()->GetPaintLayer());
  gdi::Bitmap& pixels = paint->OwnCanvas()->GetBitmap()->Pixels();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) pixels.at(x, y) = Scene(x, y);
  int step = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCommits; ++i, ++step) {
      auto* pen = new Operations::OPPen;
      const int32_t x = (step * 37) % (kWidth - 40), y = (step * 23) % (kHeight - 40);
      pen->points = {deskpane::POINT{x, y}, deskpane::POINT{x + 30, y + 20}};
      pen->type = Operations::kPen;
      paint->SetOperate(pen);
      paint->ReleaseOperate(pen, 0);
    }
  }
  VoravadiSetCommand(handle, 4257, 0);
  DestroyVoravadiWnd(handle);
  win::DestroyWindow(handle);
  win::ResetMonitorsForTesting();
}

void BM_WriteBytes(benchmark::State& state) {
  std::vector<uint32_t> canvas(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) canvas[size_t(y) * kWidth + x] = Scene(x, y);
  const std::string path = Scratch("deskpane_paint_bench_raw");
  for (auto _ : state) {
    for (int i = 0; i < kCommits; ++i) {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      benchmark::DoNotOptimize(write(fd, canvas.data(), canvas.size() * 4));
      close(fd);
    }
  }
  std::filesystem::remove(path);
}

void BM_CairoWritePng(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
  const int stride = cairo_image_surface_get_stride(surface) / 4;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) data[y * stride + x] = Scene(x, y);
  cairo_surface_mark_dirty(surface);
  const std::string path = Scratch("deskpane_paint_bench_png");
  for (auto _ : state)
    for (int i = 0; i < kCommits; ++i) benchmark::DoNotOptimize(cairo_surface_write_to_png(surface, path.c_str()));
  cairo_surface_destroy(surface);
  std::filesystem::remove(path);
}

BENCHMARK(BM_StrokeCommits)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_WriteBytes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CairoWritePng)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(RatioReporter::Clock::Cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_StrokeCommits", "BM_CairoWritePng", "100 stroke commits vs cairo PNG writes");
  reporter.PrintRatio("BM_StrokeCommits", "BM_WriteBytes", "100 stroke commits vs write() of the bytes");
  benchmark::Shutdown();
  return 0;
}
