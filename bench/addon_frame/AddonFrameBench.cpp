// One 1080p I420 frame through the add-on: the engine's frame event converts
// it into its slot, and the page's poll hands the slot to "onSarvoRender" as
// a string. The peer is libyuv's I420ToARGB into a buffer plus one memcpy of
// the result, the least any hand-over of the converted pixels costs. That peer
// never builds the script string, which is most of the hand-over's time with
// this script engine; the fairer peer beside it converts with libyuv and hands
// the buffer to the same page function as its string argument.
#include <libyuv/convert_argb.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConfCallback.h"
#include "RatioReporter.h"
#include "SarvoSupportImpl.h"
#include "StringHelpers.h"
#include "VideoHandler.h"
#include "cef/Harness.h"

namespace {

using namespace quorvel::videoaddon;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kArea = static_cast<size_t>(kWidth) * kHeight;

// The page counts the calls and reads the first frame's length; with
// everyLength it reads every frame's. The script engine counts a string's
// characters on the first length asked, a scan of each frame that is the
// page's own work, measured apart from the hand-over. No frame is kept, so
// each one is a new string, as different frames would be.
std::string PageScript(bool everyLength) {
  return std::string("var n = 0, length = 0; var h = { onSarvoRender: function (p) { ") +
         (everyLength ? "n++; length = p.length;" : "if (n++ === 0) length = p.length;") + " } }; 0";
}

void CheckPage(cefstandin::RendererHarness& harness, CefRefPtr<CefFrame> frame, benchmark::State& state) {
  if (harness.EvalJson(frame, "n") != std::to_string(state.iterations()))
    state.SkipWithError("a frame did not reach the page");
  else if (harness.EvalJson(frame, "length") != std::to_string(kArea * 2))
    state.SkipWithError("the page's string is not the frame's length");
}

std::vector<uint8_t> Planes() {
  std::vector<uint8_t> planes(kArea * 3 / 2);
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  return planes;
}

std::vector<uint8_t> FrameBlock(const std::string& uri) {
  std::vector<uint8_t> planes = Planes();
  std::vector<uint8_t> block(292 + planes.size(), 0);
  std::memcpy(block.data(), uri.data(), uri.size());
  auto put = [&](size_t at, uint32_t v) { std::memcpy(block.data() + at, &v, 4); };
  put(260, 1);
  put(276, kWidth);
  put(280, kHeight);
  std::memcpy(block.data() + 284, "I420", 4);
  put(288, static_cast<uint32_t>(planes.size()));
  std::memcpy(block.data() + 292, planes.data(), planes.size());
  return block;
}

void BM_AddonFrameToPage(benchmark::State& state) {
  cefstandin::RendererHarness harness(nullptr);
  CefRefPtr<CefBrowser> browser = harness.CreateBrowser("app://bench/index.html");
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  CefRefPtr<CefV8Context> context = frame->GetV8Context();
  context->Enter();
  context->GetGlobal()->SetValue("v", CreateVideoObject(), V8_PROPERTY_ATTRIBUTE_NONE);
  context->Exit();
  harness.EvalJson(frame, PageScript(state.range(0) != 0));

  ConfCallback& queue = ConfCallback::Instance();
  queue.resetStatus(true);
  const std::string uri = "bench@host";
  queue.onShareAdd(quorvel::renderer::HashString(uri.c_str()));
  std::vector<uint8_t> block = FrameBlock(uri);
  for (auto _ : state) {
    OnSarvoClientEvent(2811, block.data(), static_cast<uint32_t>(block.size()), &SarvoSupportImpl::GetInstance());
    harness.EvalJson(frame, "v.sarvoLoop(h)");
  }
  CheckPage(harness, frame, state);
  queue.resetStatus(false);
  queue.DeliverFrames(nullptr, nullptr);
}
BENCHMARK(BM_AddonFrameToPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The add-on's own share: the frame event's conversion into the slot and the
// copy of the slot into the string value handed to the script layer.
void BM_AddonFrameToString(benchmark::State& state) {
  ConfCallback& queue = ConfCallback::Instance();
  queue.resetStatus(true);
  const std::string uri = "bench@host";
  const uint32_t id = quorvel::renderer::HashString(uri.c_str());
  queue.onShareAdd(id);
  std::vector<uint8_t> block = FrameBlock(uri);
  RenderFrame& slot = queue.SlotForTest(queue.FindFrameSlot(id, 1));
  for (auto _ : state) {
    OnSarvoClientEvent(2811, block.data(), static_cast<uint32_t>(block.size()), &SarvoSupportImpl::GetInstance());
    CefString units(reinterpret_cast<const char16_t*>(slot.pixels), slot.byteCount / 2);
    slot.hasFrame = false;
    benchmark::DoNotOptimize(units.c_str());
  }
  queue.resetStatus(false);
  queue.DeliverFrames(nullptr, nullptr);
}
BENCHMARK(BM_AddonFrameToString)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibyuvAndCopy(benchmark::State& state) {
  std::vector<uint8_t> planes = Planes();
  std::vector<uint8_t> argb(kArea * 4), copy(kArea * 4);
  for (auto _ : state) {
    libyuv::I420ToARGB(planes.data(), kWidth, planes.data() + kArea, kWidth / 2, planes.data() + kArea * 5 / 4,
                       kWidth / 2, argb.data(), kWidth * 4, kWidth, kHeight);
    std::memcpy(copy.data(), argb.data(), argb.size());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_LibyuvAndCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibyuvAndScriptCall(benchmark::State& state) {
  cefstandin::RendererHarness harness(nullptr);
  CefRefPtr<CefBrowser> browser = harness.CreateBrowser("app://bench/index.html");
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  CefRefPtr<CefV8Context> context = frame->GetV8Context();
  harness.EvalJson(frame, PageScript(state.range(0) != 0));
  std::vector<uint8_t> planes = Planes();
  std::vector<uint8_t> argb(kArea * 4);
  for (auto _ : state) {
    libyuv::I420ToARGB(planes.data(), kWidth, planes.data() + kArea, kWidth / 2, planes.data() + kArea * 5 / 4,
                       kWidth / 2, argb.data(), kWidth * 4, kWidth, kHeight);
    context->Enter();
    CefRefPtr<CefV8Value> render = context->GetGlobal()->GetValue("h")->GetValue("onSarvoRender");
    CefV8ValueList arguments{
        CefV8Value::CreateString(CefString(reinterpret_cast<const char16_t*>(argb.data()), argb.size() / 2)),
        CefV8Value::CreateString("1"),
        CefV8Value::CreateInt(1),
        CefV8Value::CreateInt(kWidth),
        CefV8Value::CreateInt(kHeight),
        CefV8Value::CreateInt(0)};
    render->ExecuteFunctionWithContext(context, nullptr, arguments);
    context->Exit();
  }
  CheckPage(harness, frame, state);
}
BENCHMARK(BM_LibyuvAndScriptCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_AddonFrameToString", "BM_LibyuvAndCopy", "1080p frame to its string (goal <= 1.3)");
  reporter.PrintRatio("BM_AddonFrameToPage/0/real_time", "BM_LibyuvAndCopy",
                      "1080p frame to the page's function (goal <= 1.3)");
  reporter.PrintRatio("BM_AddonFrameToPage/0/real_time", "BM_LibyuvAndScriptCall/0/real_time",
                      "the same against libyuv + the script call");
  reporter.PrintRatio("BM_AddonFrameToPage/1/real_time", "BM_LibyuvAndCopy",
                      "the page reading every frame's length (goal <= 1.3)");
  reporter.PrintRatio("BM_AddonFrameToPage/1/real_time", "BM_LibyuvAndScriptCall/1/real_time",
                      "the same against libyuv + the script call");
  std::printf("goal <= 1.3 against libyuv + one copy: %s\n", [&] {
    auto o = reporter.Times().find("BM_AddonFrameToPage/0/real_time");
    auto p = reporter.Times().find("BM_LibyuvAndCopy");
    if (o == reporter.Times().end() || p == reporter.Times().end()) return "not measured";
    return o->second <= 1.3 * p->second ? "met" : "unmet";
  }());
  benchmark::Shutdown();
  return 0;
}
