// The GIF encoder's LZW coder against giflib's EGifPutLine over the same
// palette indexes: 30 frames of 640 x 480, quantised once before timing from
// a moving synthetic scene. Both write a whole image (descriptor aside) into
// memory. Goal: ratio at most 1.5.
#include <gif_lib.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "GifEncoder.h"
#include "RatioReporter.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 30;

std::vector<uint8_t> SceneRgb(int frame) {
  std::vector<uint8_t> rgb(kWidth * kHeight * 3);
  size_t k = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double fx = double(x) / kWidth, fy = double(y) / kHeight, t = frame / 30.0;
      const double blob = std::exp(-((fx - 0.3 - t * 0.4) * (fx - 0.3 - t * 0.4) + (fy - 0.5) * (fy - 0.5)) * 20);
      const double stripes = ((x / 40 + y / 40 + frame) % 2) * 30;
      auto clamp = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
      rgb[k++] = clamp(60 + 150 * fy + 80 * blob + stripes);
      rgb[k++] = clamp(170 - 90 * fy + 60 * blob + 20 * std::sin(fx * 13 + t));
      rgb[k++] = clamp(220 - 160 * fx + stripes);
    }
  return rgb;
}

const std::vector<std::vector<uint8_t>>& Indexes() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> out;
    for (int f = 0; f < kFrames; ++f) {
      std::vector<uint8_t> rgb = SceneRgb(f);
      GifEncoder::ColorQuantizer quantizer(rgb.data(), rgb.size(), 10);
      quantizer.Process();
      std::vector<uint8_t> indexes(kWidth * kHeight);
      for (size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = uint8_t(quantizer.Map(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]));
      out.push_back(std::move(indexes));
    }
    return out;
  }();
  return frames;
}

void BM_OurLzw(benchmark::State& state) {
  const auto& frames = Indexes();
  std::vector<uint8_t> out;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& indexes : frames) {
      out.clear();
      GifEncoder::LzwCompressor().Encode(indexes.data(), indexes.size(), 8, out);
      bytes += out.size();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes/frame"] = double(bytes) / (double(state.iterations()) * kFrames);
}

int AppendOut(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + count);
  return count;
}

void BM_GiflibPutLine(benchmark::State& state) {
  const auto& frames = Indexes();
  std::vector<GifColorType> colours(256);
  for (int i = 0; i < 256; ++i) colours[i] = GifColorType{uint8_t(i), uint8_t(i), uint8_t(i)};
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  std::vector<uint8_t> out;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& indexes : frames) {
      out.clear();
      int error = 0;
      GifFileType* gif = EGifOpen(&out, AppendOut, &error);
      EGifSetGifVersion(gif, true);
      EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
      const size_t header = out.size();
      EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr);
      EGifPutLine(gif, const_cast<GifPixelType*>(indexes.data()), kWidth * kHeight);
      EGifCloseFile(gif, &error);
      bytes += out.size() - header;
    }
    benchmark::DoNotOptimize(out.data());
  }
  GifFreeMapObject(map);
  state.counters["bytes/frame"] = double(bytes) / (double(state.iterations()) * kFrames);
}

BENCHMARK(BM_OurLzw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibPutLine)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Indexes();
  // CPU time: both sides are single-threaded, and the machine may be shared.
  RatioReporter reporter(RatioReporter::Clock::Cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_OurLzw", "BM_GiflibPutLine", "LZW 30 x 640x480 vs giflib");
  benchmark::Shutdown();
  return 0;
}
