// Shared helpers of the window and desktop capturer tests: a virtual
// desktop with painted windows, a recorder of delivered frames, cursor
// images, and PNG files compared with ImageMagick.
#ifndef ZEL_CAPTURE_TEST_SUPPORT_H
#define ZEL_CAPTURE_TEST_SUPPORT_H

#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ZelDevicesTestSupport.h"
#include "ZelVideoFrame.h"
#include "gdi/Cursor.h"
#include "gdi/Desktop.h"
#include "win/Desktop.h"
#include "win/Display.h"

namespace captest {

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kBack = 0xFF204060u;

struct Frame
{
    int width = 0, height = 0;
    uint32_t size = 0;
    ZelTime elapsed = 0;
    std::vector<uint32_t> pixels;
};

// Keeps a copy of every frame; the count is raised last, so a test that sees
// it sees the frame.
struct Recorder
{
    std::mutex mutex;
    std::vector<Frame> frames;

    void Add(const ZelVideoFrame *frame)
    {
        Frame f;
        f.width = frame->width;
        f.height = frame->height;
        f.size = frame->sample.size;
        f.elapsed = frame->elapsedTime;
        const uint32_t *data = (const uint32_t *)ZelVideoFrameGetImage(frame);
        f.pixels.assign(data, data + frame->sample.size / 4);
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(std::move(f));
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    Frame Last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.back();
    }
};

class CaptureTest : public devtest::DevicesTest
{
protected:
    void SetUp() override
    {
        devtest::DevicesTest::SetUp();
        static bool registered = [] {
            win::WNDCLASSA c{};
            c.lpfnWndProc = win::DefWindowProcA;
            c.lpszClassName = "Capture test window";
            bool ok = win::RegisterClassA(&c) != 0;
            c.lpszClassName = "Shell_TrayWnd";
            return ok && win::RegisterClassA(&c) != 0;
        }();
        ASSERT_TRUE(registered);
        win::ResetMonitorsForTesting();
        win::ResetDesktopForTesting();
        gdi::ResetDesktopPixelsForTesting();
        gdi::SetDesktopBackgroundForTesting(kBack);
        win::SetCursorPos(5000, 5000);  // off every monitor unless a test moves it
    }
    void TearDown() override
    {
        for (win::HWND w : windows_)
            win::DestroyWindow(w);
        for (win::HCURSOR c : cursors_)
            gdi::DestroyCursorForTesting(c);
        win::SetCursor(nullptr);
        win::ResetMonitorsForTesting();
        win::ResetDesktopForTesting();
        gdi::ResetDesktopPixelsForTesting();
        devtest::DevicesTest::TearDown();
    }
    win::HWND Window(win::RECT r, uint32_t colour, uint32_t exStyle = 0, const char *title = "window",
                     const char *className = "Capture test window")
    {
        win::HWND w = win::CreateWindowExA(exStyle, className, title, win::WS_POPUP | win::WS_VISIBLE, int(r.left),
                                           int(r.top), int(r.right - r.left), int(r.bottom - r.top), nullptr,
                                           nullptr, nullptr, nullptr);
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        Paint(w, colour);
        return w;
    }
    static void Paint(win::HWND w, uint32_t colour)
    {
        EXPECT_TRUE(gdi::PaintWindowForTesting(w, [&](gdi::Bitmap &b) {
            for (int y = 0; y < b.height; y++)
                for (int x = 0; x < b.width; x++)
                    b.at(x, y) = colour ^ uint32_t((x * 7 + y * 13) & 0x0F);  // a texture, so shifts show
        }));
    }
    win::HCURSOR Cursor(int hotX, int hotY, const gdi::Bitmap &mask, const gdi::Bitmap *colour)
    {
        win::HCURSOR c = gdi::CreateCursorForTesting(hotX, hotY, mask, colour);
        EXPECT_NE(c, nullptr);
        cursors_.push_back(c);
        return c;
    }
    std::vector<win::HWND> windows_;
    std::vector<win::HCURSOR> cursors_;
};

// A monochrome arrow of size x size: the AND half clear (0) where the arrow
// lies, set elsewhere; the XOR half white on the arrow's outline column.
inline gdi::Bitmap MonochromeArrow(int size)
{
    gdi::Bitmap mask = *gdi::Bitmap::Create(size, 2 * size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
        {
            bool arrow = x <= y && y < size * 3 / 4;
            mask.at(x, y) = arrow ? 0u : 0x00FFFFFFu;
            mask.at(x, size + y) = arrow && x == 0 ? 0x00FFFFFFu : 0u;
        }
    return mask;
}

inline void WritePng(const std::string &path, int width, int height, const uint32_t *pixels)
{
    gdi::Bitmap b = *gdi::Bitmap::Create(width, height);
    for (size_t i = 0; i < b.pixels.size(); i++)
        b.pixels[i] = pixels[i] | 0xFF000000u;
    std::string clsid;
    for (const auto &encoder : gdi::ImageEncoders())
        if (encoder.mimeType == u"image/png")
            clsid = encoder.clsid;
    auto png = gdi::EncodeImage(b, clsid);
    ASSERT_TRUE(png.has_value());
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(png->data(), 1, png->size(), f);
    fclose(f);
}

// What `compare -metric AE` prints for the two files: the count of
// differing pixels.
inline std::string CompareAe(const std::string &a, const std::string &b)
{
    std::string out = a + ".ae";
    std::string command = std::string(QUORVEL_COMPARE) + " -metric AE '" + a + "' '" + b + "' null: 2>'" + out + "'";
    (void)std::system(command.c_str());
    FILE *f = fopen(out.c_str(), "rb");
    std::string text;
    if (f != nullptr)
    {
        char buffer[256];
        size_t n = fread(buffer, 1, sizeof(buffer), f);
        text.assign(buffer, n);
        fclose(f);
    }
    std::remove(out.c_str());
    return text;
}

}  // namespace captest

#endif  // ZEL_CAPTURE_TEST_SUPPORT_H
