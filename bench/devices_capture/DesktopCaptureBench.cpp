// One pass of the desktop capturer over a 1920 x 1080 screen of the virtual
// desktop (with a few windows on it): the grab from the desktop's context,
// the read into the capturer's buffer and the frame's own copy, against a
// plain memcpy of the same 8,294,400 bytes. The goal is 4. The grab shares
// the composed screen until something draws into it, so a pass without a
// cursor on the screen copies the picture twice (read and frame copy).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "RatioReporter.h"
#include "ZelDesktopCapturer.h"
#include "ZelDesktopCapturerPlatform.h"
#include "ZelDevices.h"
#include "ZelVideoMediaFormat.h"
#include "gdi/Desktop.h"
#include "win/Desktop.h"

namespace
{

constexpr ZelUint32 kWidth = 1920, kHeight = 1080, kBytes = kWidth * kHeight * 4;

void BM_Memcpy(benchmark::State &state)
{
    std::vector<ZelUint8> from(kBytes, 0x5A), to(kBytes);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_DesktopCapturePass(benchmark::State &state)
{
    ZelDesktopCapturer capturer;
    if (ZelDesktopCapturerConstruct(&capturer, ZelAllocatorGetDefault()) == nullptr)
    {
        state.SkipWithError("capturer");
        return;
    }
    ZelRect rect{0, 0, (ZelInt32)kWidth, (ZelInt32)kHeight};
    ZelScreen screen;
    ZelScreenConstruct(&screen, "bench", "Bench screen", "Bench screen", &rect, &rect, 96, 96, 1, 0,
                       ZelAllocatorGetDefault());
    capturer.screen = &screen;
    capturer.flags = ZEL_DESKTOP_CAPTURER_FLAG_CURSOR;
    std::vector<ZelUint8> buffer(kBytes);
    ZelMediaFormat format;
    ZelMediaFormatConstruct(&format, ZEL_MEDIA_FORMAT_BGRA);
    for (auto _ : state)
    {
        if (!ZelDesktopCapturerCaptureDesktop_(&capturer, 0, 0, kWidth, kHeight, buffer.data()))
        {
            state.SkipWithError("capture");
            break;
        }
        ZelVideoFrame frame;
        if (ZelVideoFrameConstructCopyOfBuffer(&frame, buffer.data(), kBytes, &format, kWidth, kHeight, 1, 1, 0, 0,
                                               ZelAllocatorGetDefault()) == nullptr)
        {
            state.SkipWithError("frame");
            break;
        }
        benchmark::DoNotOptimize(ZelVideoFrameGetImage(&frame));
        ZelVideoFrameDestruct(&frame);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
    capturer.screen = nullptr;
    ZelScreenDestruct(&screen);
    ZelDesktopCapturerDestruct(&capturer);
}

win::LRESULT Procedure(win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp)
{
    return win::DefWindowProcA(w, m, wp, lp);
}

// A desktop with three overlapping windows and the cursor away from them.
void MakeDesktop()
{
    win::WNDCLASSA c{};
    c.lpfnWndProc = &Procedure;
    c.lpszClassName = "Capture bench window";
    win::RegisterClassA(&c);
    const win::RECT rects[] = {{100, 100, 900, 700}, {600, 300, 1500, 1000}, {0, 1040, 1920, 1080}};
    uint32_t colour = 0xFF3366CCu;
    for (const win::RECT &r : rects)
    {
        win::HWND w = win::CreateWindowExA(0, "Capture bench window", "bench", win::WS_POPUP | win::WS_VISIBLE,
                                           int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top),
                                           nullptr, nullptr, nullptr, nullptr);
        gdi::PaintWindowForTesting(w, [&](gdi::Bitmap &b) {
            for (size_t i = 0; i < b.pixels.size(); i++)
                b.pixels[i] = colour ^ uint32_t(i & 0xFF);
        });
        colour = colour * 2654435761u | 0xFF000000u;
    }
    win::SetCursorPos(1700, 200);
}

}  // namespace

int main(int argc, char **argv)
{
    if (!ZelDeviceManagerInitialize())
        return 1;
    MakeDesktop();
    benchmark::RegisterBenchmark("memcpy/1080p", BM_Memcpy)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("desktop_capture_pass/1080p", BM_DesktopCapturePass)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("desktop_capture_pass/1080p", "memcpy/1080p", "desktop capture pass / memcpy (goal <= 4)");
    ZelDeviceManagerUninitialize();
    return 0;
}
