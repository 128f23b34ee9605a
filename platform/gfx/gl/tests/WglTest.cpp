// WGL over Mesa EGL: the pixel formats as descriptors and attributes, the
// once-only pixel format of a window, contexts drawing into a surface of the
// window's client size, swaps into the client image, resizing, the
// extension functions and the test hooks.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "gdi/ClientImage.h"
#include "gfx/Wgl.h"
#include "win/Window.h"

namespace {

win::HWND MakeWindow(int width, int height)
{
    static bool registered = [] {
        win::WNDCLASSA c{};
        c.lpfnWndProc = win::DefWindowProcA;
        c.lpszClassName = "Wgl test class";
        return win::RegisterClassA(&c) != 0;
    }();
    EXPECT_TRUE(registered);
    return win::CreateWindowExA(0, "Wgl test class", "", win::WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                nullptr, nullptr);
}

// The first single-sampled format with depth and stencil, by the plain
// choice.
int PlainFormat(gfx::HDC dc)
{
    gfx::PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = gfx::PFD_DRAW_TO_WINDOW | gfx::PFD_SUPPORT_OPENGL | gfx::PFD_DOUBLEBUFFER;
    pfd.cColorBits = 32;
    pfd.cDepthBits = 24;
    pfd.cStencilBits = 8;
    return gfx::ChoosePixelFormat(dc, &pfd);
}

TEST(Wgl, FormatsAreRgba8WithTheirDepthStencilAndSamples)
{
    win::HWND w = MakeWindow(32, 32);
    gfx::HDC dc = gfx::GetDC(w);
    ASSERT_NE(dc, nullptr);
    const int count = gfx::DescribePixelFormat(dc, 1, 0, nullptr);
    ASSERT_GT(count, 1);
    auto query = reinterpret_cast<gfx::PFNWGLGETPIXELFORMATATTRIBIVARBPROC>(
        gfx::wglGetProcAddress("wglGetPixelFormatAttribivARB"));
    ASSERT_NE(query, nullptr);
    bool multisampled = false;
    for (int i = 1; i <= count; ++i) {
        gfx::PIXELFORMATDESCRIPTOR pfd{};
        ASSERT_EQ(gfx::DescribePixelFormat(dc, i, sizeof pfd, &pfd), count);
        EXPECT_EQ(pfd.cColorBits, 32);
        EXPECT_EQ(pfd.cRedBits + pfd.cGreenBits + pfd.cBlueBits + pfd.cAlphaBits, 32);
        const int attributes[] = {gfx::WGL_DEPTH_BITS_ARB, gfx::WGL_STENCIL_BITS_ARB, gfx::WGL_SAMPLES_ARB,
                                  gfx::WGL_DOUBLE_BUFFER_ARB, gfx::WGL_PIXEL_TYPE_ARB};
        int values[5] = {};
        ASSERT_TRUE(query(dc, i, 0, 5, attributes, values));
        EXPECT_EQ(values[0], pfd.cDepthBits);
        EXPECT_EQ(values[1], pfd.cStencilBits);
        EXPECT_EQ(values[3], 1);
        EXPECT_EQ(values[4], gfx::WGL_TYPE_RGBA_ARB);
        multisampled |= values[2] > 1;
    }
    EXPECT_TRUE(multisampled);
    EXPECT_EQ(gfx::DescribePixelFormat(dc, count + 1, 0, nullptr), 0);
    EXPECT_EQ(gfx::GetLastError(), gfx::ERROR_INVALID_PIXEL_FORMAT);
    const int unknown = 0x7777;
    int value = 0;
    EXPECT_FALSE(query(dc, 1, 0, 1, &unknown, &value));
    EXPECT_EQ(gfx::ReleaseDC(w, dc), 1);
    win::DestroyWindow(w);
}

TEST(Wgl, DrawsSwapsAndFollowsTheClientSize)
{
    win::HWND w = MakeWindow(40, 30);
    gfx::HDC dc = gfx::GetDC(w);
    EXPECT_EQ(gfx::wglCreateContext(dc), nullptr);  // no pixel format yet
    EXPECT_EQ(gfx::GetLastError(), gfx::ERROR_INVALID_PIXEL_FORMAT);
    const int format = PlainFormat(dc);
    ASSERT_NE(format, 0);
    ASSERT_TRUE(gfx::SetPixelFormat(dc, format, nullptr));
    EXPECT_TRUE(gfx::SetPixelFormat(dc, format, nullptr));
    EXPECT_FALSE(gfx::SetPixelFormat(dc, format == 1 ? 2 : 1, nullptr));  // once per window
    EXPECT_EQ(gfx::GetPixelFormat(dc), format);
    gfx::HGLRC rc = gfx::wglCreateContext(dc);
    ASSERT_NE(rc, nullptr);
    EXPECT_FALSE(gfx::wglSwapLayerBuffers(dc, gfx::WGL_SWAP_MAIN_PLANE));  // not current here
    ASSERT_TRUE(gfx::wglMakeCurrent(dc, rc));
    EXPECT_EQ(gfx::wglGetCurrentContext(), rc);
    EXPECT_EQ(gfx::wglGetCurrentDC(), dc);

    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // A green pixel at the bottom left of GL's frame is the image's last row.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ASSERT_TRUE(gfx::wglSwapLayerBuffers(dc, gfx::WGL_SWAP_MAIN_PLANE));
    std::optional<gdi::Bitmap> image = gdi::GetWindowClientImage(w);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 40);
    ASSERT_EQ(image->height, 30);
    EXPECT_EQ(image->at(0, 0), 0xFFFF0000u);
    EXPECT_EQ(image->at(0, 29), 0xFF00FF00u);
    EXPECT_EQ(image->at(39, 29), 0xFFFF0000u);

    // A new client size: the surface follows at the resize step.
    ASSERT_TRUE(win::SetWindowPos(w, nullptr, 0, 0, 64, 50, win::SWP_NOMOVE | win::SWP_NOZORDER));
    ASSERT_TRUE(gfx::ResizeWindowSurface(dc));
    GLint viewport[4];
    glViewport(0, 0, 64, 50);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(gfx::wglSwapLayerBuffers(dc, gfx::WGL_SWAP_MAIN_PLANE));
    image = gdi::GetWindowClientImage(w);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 64);
    ASSERT_EQ(image->height, 50);
    EXPECT_EQ(image->at(63, 49), 0xFF0000FFu);

    // Smaller again, after the larger frame: every pixel is the new frame's,
    // and a transparent clear still lands opaque in the client image.
    ASSERT_TRUE(win::SetWindowPos(w, nullptr, 0, 0, 20, 10, win::SWP_NOMOVE | win::SWP_NOZORDER));
    ASSERT_TRUE(gfx::ResizeWindowSurface(dc));
    glViewport(0, 0, 20, 10);
    glClearColor(0.0f, 1.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(19, 9, 1, 1);  // GL's top right: the image's first row
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ASSERT_TRUE(gfx::wglSwapLayerBuffers(dc, gfx::WGL_SWAP_MAIN_PLANE));
    image = gdi::GetWindowClientImage(w);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 20);
    ASSERT_EQ(image->height, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(image->at(x, y), x == 19 && y == 0 ? 0xFFFFFFFFu : 0xFF00FF00u) << x << "," << y;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    ASSERT_TRUE(gfx::wglMakeCurrent(nullptr, nullptr));
    EXPECT_EQ(gfx::wglGetCurrentContext(), nullptr);
    EXPECT_TRUE(gfx::wglDeleteContext(rc));
    EXPECT_EQ(gfx::ReleaseDC(w, dc), 1);
    win::DestroyWindow(w);
}

// A client image larger than the GL frame (the window grew, the surface has
// not followed yet): the frame's rows land top-down in the image's first
// rows and columns, the middle row of an odd count included, and the rest
// of the image is left as it was.
TEST(Wgl, SwapIntoALargerClientImageTurnsTheRowsOver)
{
    win::HWND w = MakeWindow(20, 11);
    gfx::HDC dc = gfx::GetDC(w);
    const int format = PlainFormat(dc);
    ASSERT_NE(format, 0);
    ASSERT_TRUE(gfx::SetPixelFormat(dc, format, nullptr));
    gfx::HGLRC rc = gfx::wglCreateContext(dc);
    ASSERT_NE(rc, nullptr);
    ASSERT_TRUE(gfx::wglMakeCurrent(dc, rc));
    ASSERT_TRUE(win::SetWindowPos(w, nullptr, 0, 0, 30, 16, win::SWP_NOMOVE | win::SWP_NOZORDER));
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // One marked pixel per GL row y, at column y: the image shows it at
    // column y of row 10 - y.
    glEnable(GL_SCISSOR_TEST);
    for (int y = 0; y < 11; ++y)
    {
        glScissor(y, y, 1, 1);
        glClearColor(float(20 * y) / 255.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    ASSERT_TRUE(gfx::wglSwapLayerBuffers(dc, gfx::WGL_SWAP_MAIN_PLANE));
    std::optional<gdi::Bitmap> image = gdi::GetWindowClientImage(w);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 30);
    ASSERT_EQ(image->height, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 30; ++x)
        {
            uint32_t expected = 0;  // beyond the frame: never written
            if (x < 20 && y < 11)
                expected = x == 10 - y ? 0xFF00FF00u | uint32_t(20 * x) << 16 : 0xFF0000FFu;
            ASSERT_EQ(image->at(x, y), expected) << x << "," << y;
        }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_TRUE(gfx::wglMakeCurrent(nullptr, nullptr));
    EXPECT_TRUE(gfx::wglDeleteContext(rc));
    EXPECT_EQ(gfx::ReleaseDC(w, dc), 1);
    win::DestroyWindow(w);
}

// A released window leaves its surface to the next window of its format
// and size (never to one of another size, nor while a window draws into
// it), and a new context draws into it there.
TEST(Wgl, AReleasedWindowsSurfaceServesTheNextWindowOfItsFormatAndSize)
{
    win::HWND first = MakeWindow(40, 30);
    gfx::HDC firstDc = gfx::GetDC(first);
    const int format = PlainFormat(firstDc);
    ASSERT_NE(format, 0);
    ASSERT_TRUE(gfx::SetPixelFormat(firstDc, format, nullptr));
    const void* surface = gfx::GetSurfaceForTesting(firstDc);
    ASSERT_NE(surface, nullptr);
    gfx::HGLRC rc = gfx::wglCreateContext(firstDc);
    ASSERT_NE(rc, nullptr);
    ASSERT_TRUE(gfx::wglMakeCurrent(firstDc, rc));
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(gfx::wglMakeCurrent(nullptr, nullptr));
    EXPECT_TRUE(gfx::wglDeleteContext(rc));
    EXPECT_EQ(gfx::ReleaseDC(first, firstDc), 1);
    win::DestroyWindow(first);

    struct Row
    {
        int width, height;
        bool takesIt;
    };
    const Row rows[] = {
        {41, 30, false},  // another size
        {40, 31, false},
        {40, 30, true},
        {40, 30, false},  // the last window still draws into it
    };
    std::vector<std::pair<win::HWND, gfx::HDC>> windows;
    for (const Row& row : rows) {
        win::HWND w = MakeWindow(row.width, row.height);
        gfx::HDC dc = gfx::GetDC(w);
        ASSERT_TRUE(gfx::SetPixelFormat(dc, format, nullptr));
        EXPECT_EQ(gfx::GetSurfaceForTesting(dc) == surface, row.takesIt) << row.width << "x" << row.height;
        windows.emplace_back(w, dc);
    }

    // The window that took it: a new context draws and swaps there.
    auto [w, dc] = windows[2];
    rc = gfx::wglCreateContext(dc);
    ASSERT_NE(rc, nullptr);
    ASSERT_TRUE(gfx::wglMakeCurrent(dc, rc));
    glViewport(0, 0, 40, 30);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(gfx::wglSwapLayerBuffers(dc, gfx::WGL_SWAP_MAIN_PLANE));
    std::optional<gdi::Bitmap> image = gdi::GetWindowClientImage(w);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->at(0, 0), 0xFF0000FFu);
    EXPECT_EQ(image->at(39, 29), 0xFF0000FFu);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_TRUE(gfx::wglMakeCurrent(nullptr, nullptr));
    EXPECT_TRUE(gfx::wglDeleteContext(rc));
    for (auto [window, windowDc] : windows) {
        EXPECT_EQ(gfx::ReleaseDC(window, windowDc), 1);
        win::DestroyWindow(window);
    }
}

TEST(Wgl, ExtensionFunctionsAndHooks)
{
    win::HWND w = MakeWindow(16, 16);
    gfx::HDC dc = gfx::GetDC(w);
    ASSERT_TRUE(gfx::SetPixelFormat(dc, PlainFormat(dc), nullptr));
    gfx::HGLRC rc = gfx::wglCreateContext(dc);
    ASSERT_TRUE(gfx::wglMakeCurrent(dc, rc));
    auto extensions = reinterpret_cast<gfx::PFNWGLGETEXTENSIONSSTRINGARBPROC>(
        gfx::wglGetProcAddress("wglGetExtensionsStringARB"));
    ASSERT_NE(extensions, nullptr);
    const std::string list = extensions(dc);
    for (const char *name : {"WGL_ARB_pixel_format", "WGL_ARB_multisample", "WGL_EXT_swap_control"})
        EXPECT_NE((" " + list + " ").find(std::string(" ") + name + " "), std::string::npos) << name;
    gfx::SetExtensionsStringForTesting("WGL_ARB_pixel_formatX");
    EXPECT_STREQ(extensions(dc), "WGL_ARB_pixel_formatX");
    gfx::SetExtensionsStringForTesting(std::nullopt);

    auto setInterval = reinterpret_cast<gfx::PFNWGLSWAPINTERVALEXTPROC>(gfx::wglGetProcAddress("wglSwapIntervalEXT"));
    auto getInterval =
        reinterpret_cast<gfx::PFNWGLGETSWAPINTERVALEXTPROC>(gfx::wglGetProcAddress("wglGetSwapIntervalEXT"));
    ASSERT_NE(setInterval, nullptr);
    ASSERT_NE(getInterval, nullptr);
    EXPECT_EQ(getInterval(), 0);
    EXPECT_TRUE(setInterval(1));
    EXPECT_EQ(getInterval(), 1);
    EXPECT_EQ(gfx::GetSwapIntervalForTesting(dc), 1);
    EXPECT_EQ(gfx::wglGetProcAddress("wglNoSuchFunction"), nullptr);
    EXPECT_NE(gfx::wglGetProcAddress("glCreateShader"), nullptr);

    // Scripted formats replace the real ones in every query; a hook answers
    // or fails single attributes.
    gfx::SetPixelFormatsForTesting(std::vector<gfx::PixelFormatSpec>{{16, 0, 0}, {24, 8, 4}});
    EXPECT_EQ(gfx::DescribePixelFormat(dc, 1, 0, nullptr), 2);
    auto query = reinterpret_cast<gfx::PFNWGLGETPIXELFORMATATTRIBIVARBPROC>(
        gfx::wglGetProcAddress("wglGetPixelFormatAttribivARB"));
    const int samples = gfx::WGL_SAMPLES_ARB;
    int value = 0;
    ASSERT_TRUE(query(dc, 2, 0, 1, &samples, &value));
    EXPECT_EQ(value, 4);
    gfx::SetAttributeQueryHookForTesting([](int format, int attribute) -> std::optional<int> {
        if (attribute != gfx::WGL_SAMPLES_ARB)
            return std::nullopt;
        return format == 1 ? std::optional<int>(7) : std::optional<int>(gfx::kFailAttributeQuery);
    });
    ASSERT_TRUE(query(dc, 1, 0, 1, &samples, &value));
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(query(dc, 2, 0, 1, &samples, &value));
    gfx::SetAttributeQueryHookForTesting(nullptr);
    gfx::SetPixelFormatsForTesting(std::nullopt);

    gfx::wglMakeCurrent(nullptr, nullptr);
    gfx::wglDeleteContext(rc);
    gfx::ReleaseDC(w, dc);
    win::DestroyWindow(w);
}

}  // namespace

// llvmpipe rasterises on threads of its own that synchronise in ways the
// thread sanitizer cannot see; with no such threads it draws on the calling
// thread, the same pictures. Set before the first display is opened.
static const int s_driverThreads = setenv("LP_NUM_THREADS", "0", 0);
// Mesa's shader disk cache writes under the home folder and ends its own
// thread while the process exits, which races the leak checker's final scan
// (its tracer then crashes); tests build their few shaders afresh.
static const int s_noShaderCache = setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
