// One pen move (the live preview of a new segment on a 1920 x 1080 canvas:
// the dirty area restored from the snapshot and the stroke drawn into it)
// against cairo stroking the same segment, and beside it the fuller peer:
// cairo restoring the area and stroking the two segments that reach it, the
// redraw a move falls back on (the pen itself, while nothing else drew on
// the canvas, restores only what the last move did not draw and strokes the
// new segment alone). One fish-eye move of radius 100 against cairo copying the
// lens square from a snapshot (the restore alone), and beside it the fair
// peer: that copy followed by the same warp of the square through a source
// table made once, as the lens keeps its map. Goals: at most 1.5 for the
// pen against cairo's stroke, at most 2 for the lens against the fair peer;
// each within a 16 ms frame.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "CairoCopyPeer.h"
#include "FishEyeOperation.h"
#include "GraphicsCanvas.h"
#include "RatioReporter.h"
#include "StrokeOperations.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kPenWidth = 3, kLens = 100;

uint32_t Scene(int x, int y) {
  return 0xFF000000u | uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 3) & 0xFF) << 8 | uint32_t((x + y) & 0xFF);
}

// The next pointer position of a scribble.
deskpane::POINT Scribble(int step) {
  return deskpane::POINT{200 + (step * 13) % 1500, 200 + (step * 7) % 600};
}

struct Page {
  Page() {
    layer = factory.CreateLayer(1, nullptr, 0, 0);
    layer->canvas = new deskpane::CGraphicsCanvas;
    layer->SetBounds(0, 0, kWidth, kHeight, false);
    canvas = static_cast<deskpane::CGraphicsCanvas*>(layer->canvas);
    gdi::Bitmap& pixels = canvas->GetBitmap()->Pixels();
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) pixels.at(x, y) = Scene(x, y);
    canvas->RefreshCache();
  }
  deskpane::CInteractLayerFactory factory;
  deskpane::CInteractLayer* layer = nullptr;
  deskpane::CGraphicsCanvas* canvas = nullptr;
};

cairo_surface_t* SceneSurface() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
  const int stride = cairo_image_surface_get_stride(surface) / 4;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) data[y * stride + x] = Scene(x, y);
  cairo_surface_mark_dirty(surface);
  return surface;
}

void BM_PenMove(benchmark::State& state) {
  Page page;
  int step = 0;
  std::unique_ptr<Operations::OPPen> pen;
  for (auto _ : state) {
    // A stroke of 32 segments, then a new one.
    if (step % 32 == 0) {
      state.PauseTiming();
      if (pen) page.layer->ReleaseOperate(pen.get(), 0);
      pen = std::make_unique<Operations::OPPen>();
      pen->SetLayer(page.layer, true);
      pen->lineWidth = kPenWidth;
      const deskpane::POINT start = Scribble(step);
      pen->OnStart(0, start.x, start.y);
      state.ResumeTiming();
    }
    ++step;
    const deskpane::POINT next = Scribble(step);
    pen->OnPenMove(0, next.x, next.y);
    benchmark::DoNotOptimize(page.canvas->GetBitmap()->Pixels().pixels.data());
  }
}

void BM_CairoSegment(benchmark::State& state) {
  cairo_surface_t* target = SceneSurface();
  cairo_t* cr = cairo_create(target);
  cairo_set_line_width(cr, kPenWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgba(cr, 0, 0.4, 0, 1);
  int step = 0;
  for (auto _ : state) {
    const deskpane::POINT from = Scribble(step), to = Scribble(step + 1);
    ++step;
    cairo_move_to(cr, from.x + 0.5, from.y + 0.5);
    cairo_line_to(cr, to.x + 0.5, to.y + 0.5);
    cairo_stroke(cr);
    cairo_surface_flush(target);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(target);
}

// The pen's own work in cairo: the area around the new segment restored
// from the snapshot, then the segments that reach it (the new one and the
// one before it, each a figure of its own) stroked within it.
void BM_CairoRestoreAndSegments(benchmark::State& state) {
  cairo_surface_t* target = SceneSurface();
  cairo_surface_t* snapshot = SceneSurface();
  cairo_t* cr = cairo_create(target);
  cairo_set_line_width(cr, kPenWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  int step = 1;
  for (auto _ : state) {
    const deskpane::POINT before = Scribble(step - 1), from = Scribble(step), to = Scribble(step + 1);
    ++step;
    const int margin = kPenWidth + 2;
    const int left = std::min(from.x, to.x) - margin, top = std::min(from.y, to.y) - margin;
    const int width = std::abs(to.x - from.x) + 2 * margin, height = std::abs(to.y - from.y) + 2 * margin;
    CairoCopyClipped(cr, snapshot, left, top, width, height);
    cairo_save(cr);
    cairo_rectangle(cr, left, top, width, height);
    cairo_clip(cr);
    cairo_set_source_rgba(cr, 0, 0.4, 0, 1);
    for (const auto& [a, b] : {std::pair{before, from}, std::pair{from, to}}) {
      cairo_move_to(cr, a.x + 0.5, a.y + 0.5);
      cairo_line_to(cr, b.x + 0.5, b.y + 0.5);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
    cairo_surface_flush(target);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(snapshot);
  cairo_surface_destroy(target);
}

void BM_FishEyeMove(benchmark::State& state) {
  Page page;
  Operations::OPFishEye lens;
  lens.SetLayer(page.layer, true);
  lens.radius = kLens;
  lens.OnStart(0, 500, 400);
  int step = 0;
  for (auto _ : state) {
    ++step;
    lens.OnMove(0, 500 + (step % 2), 400);
    benchmark::DoNotOptimize(page.canvas->GetBitmap()->Pixels().pixels.data());
  }
}

void BM_CairoLensCopy(benchmark::State& state) {
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_surface_t* snapshot = SceneSurface();
  cairo_t* cr = cairo_create(target);
  int step = 0;
  for (auto _ : state) {
    ++step;
    const int left = 500 + (step % 2) - kLens, top = 400 - kLens;
    CairoCopyClipped(cr, snapshot, left, top, 2 * kLens, 2 * kLens);
    cairo_surface_flush(target);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(snapshot);
  cairo_surface_destroy(target);
}

// Where each pixel of the 2r x 2r square comes from, as an offset into the
// snapshot from the square's corner (-1: cleared), by the lens's formula:
// within the circle, the point on the pixel's ray at (e^(dist / s) - 1) / k,
// s = r / ln(k r + 1).
std::vector<int32_t> WarpTable(int r, float k, int stride) {
  std::vector<int32_t> table(size_t(4) * size_t(r) * size_t(r), -1);
  const double s = double(r) / std::log(double(k) * r + 1);
  for (int y = -r; y < r; y++)
    for (int x = -r; x < r; x++) {
      int sx = x + r, sy = y + r;
      const double dist = std::sqrt(double(x * x + y * y));
      if (dist <= r) {
        const double angle = std::atan2(double(y), double(x));
        const double rho = (std::exp(dist / s) - 1) / double(k);
        sx = int(std::cos(angle) * rho) + r;
        sy = int(std::sin(angle) * rho) + r;
        if (sx < 0 || sy < 0 || sx >= 2 * r || sy >= 2 * r) continue;
      }
      table[size_t(y + r) * size_t(2 * r) + size_t(x + r)] = sy * stride + sx;
    }
  return table;
}

void BM_CairoLensWarp(benchmark::State& state) {
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_surface_t* snapshot = SceneSurface();
  cairo_t* cr = cairo_create(target);
  const int stride = cairo_image_surface_get_stride(target) / 4;
  const std::vector<int32_t> table = WarpTable(kLens, 0.1f, stride);
  const auto* from = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(snapshot));
  int step = 0;
  for (auto _ : state) {
    ++step;
    const int left = 500 + (step % 2) - kLens, top = 400 - kLens;
    // The area a move restores: the old square and the new, a pixel apart.
    CairoCopyClipped(cr, snapshot, left - 1, top, 2 * kLens + 1, 2 * kLens);
    cairo_surface_flush(target);
    auto* to = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(target));
    const uint32_t* corner = from + size_t(top) * size_t(stride) + size_t(left);
    for (int y = 0; y < 2 * kLens; y++) {
      uint32_t* row = to + size_t(top + y) * size_t(stride) + size_t(left);
      const int32_t* offsets = &table[size_t(y) * size_t(2 * kLens)];
      // The plain walk: here it runs faster than a branch-free one.
      for (int x = 0; x < 2 * kLens; x++) row[x] = offsets[x] >= 0 ? corner[offsets[x]] : 0;
    }
    cairo_surface_mark_dirty(target);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(snapshot);
  cairo_surface_destroy(target);
}

BENCHMARK(BM_PenMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CairoSegment)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CairoRestoreAndSegments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FishEyeMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CairoLensCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CairoLensWarp)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(RatioReporter::Clock::Cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_PenMove", "BM_CairoSegment", "pen move on 1920x1080 vs cairo stroke (goal <= 1.5)");
  reporter.PrintRatio("BM_PenMove", "BM_CairoRestoreAndSegments", "pen move vs cairo restore and its strokes (no goal)");
  reporter.PrintRatio("BM_FishEyeMove", "BM_CairoLensCopy", "fish-eye move radius 100 vs cairo copy (no goal)");
  reporter.PrintRatio("BM_FishEyeMove", "BM_CairoLensWarp", "fish-eye move vs cairo copy and warp (goal <= 2)");
  benchmark::Shutdown();
  return 0;
}
