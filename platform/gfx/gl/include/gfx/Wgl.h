// WGL over EGL: the calls the OpenGL context code makes to choose a pixel
// format, create and bind a GL context to a window, swap its frame and
// build outline fonts, given headless by Mesa through EGL's surfaceless
// platform (llvmpipe, compatibility profile).
//
// Pixel formats are the EGL configs with 8-bit red, green, blue and alpha
// that can back a pbuffer, numbered from 1 in EGL's order; each reports
// itself double-buffered, drawable to a window and fully accelerated.
// Each window's device context owns a pbuffer of the window's client size
// (at least 1 x 1) that its GL context draws into; ResizeWindowSurface
// makes a new one when the client size changed, and wglSwapLayerBuffers
// copies the frame into the window's client image (gdi/ClientImage.h).
//
// Any thread may call any function; a GL context is current on one thread
// at a time. GetLastError reports the calling thread's last WGL failure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "win/Display.h"
#include "win/Window.h"

namespace gfx {

struct GlDeviceContext_;
using HDC = GlDeviceContext_*;
struct GlContext_;
using HGLRC = GlContext_*;
using PROC = void (*)();

inline constexpr uint32_t ERROR_INVALID_PIXEL_FORMAT = 2000;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;

uint32_t GetLastError();
void SetLastError(uint32_t error);

// Loads the GL driver now rather than at the first pixel-format call; false
// when there is none. The driver's libraries free their state at exit, in
// handlers registered as they load: a process that stops its drawing
// threads at exit loads the driver before it registers that stop, so that
// the stop runs first.
bool LoadDriver();

// The window's device context for OpenGL; one per window, counted: each
// GetDC needs a ReleaseDC. Null for a window that does not exist.
HDC GetDC(win::HWND window);
int ReleaseDC(win::HWND window, HDC dc);
// Selects a GDI object (a font) into the window's display context.
win::HGDIOBJ SelectObject(HDC dc, win::HGDIOBJ object);

inline constexpr uint32_t PFD_DOUBLEBUFFER = 0x00000001;
inline constexpr uint32_t PFD_DRAW_TO_WINDOW = 0x00000004;
inline constexpr uint32_t PFD_SUPPORT_OPENGL = 0x00000020;
inline constexpr uint8_t PFD_TYPE_RGBA = 0;
inline constexpr uint8_t PFD_MAIN_PLANE = 0;

struct PIXELFORMATDESCRIPTOR
{
    uint16_t nSize;
    uint16_t nVersion;
    uint32_t dwFlags;
    uint8_t iPixelType;
    uint8_t cColorBits;
    uint8_t cRedBits;
    uint8_t cRedShift;
    uint8_t cGreenBits;
    uint8_t cGreenShift;
    uint8_t cBlueBits;
    uint8_t cBlueShift;
    uint8_t cAlphaBits;
    uint8_t cAlphaShift;
    uint8_t cAccumBits;
    uint8_t cAccumRedBits;
    uint8_t cAccumGreenBits;
    uint8_t cAccumBlueBits;
    uint8_t cAccumAlphaBits;
    uint8_t cDepthBits;
    uint8_t cStencilBits;
    uint8_t cAuxBuffers;
    uint8_t iLayerType;
    uint8_t bReserved;
    uint32_t dwLayerMask;
    uint32_t dwVisibleMask;
    uint32_t dwDamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40);

// The plain choice: among formats with at least the depth and stencil bits
// asked, a single-sampled one before any multisampled one, then the one
// with the fewest extra bits. 0 when none has enough.
int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor);
// The number of formats; fills the descriptor of format `index` (from 1)
// when it is given. 0 for an index out of range.
int DescribePixelFormat(HDC dc, int index, uint32_t size, PIXELFORMATDESCRIPTOR* descriptor);
// Once per window, as on Windows: a second call with another format fails.
bool SetPixelFormat(HDC dc, int index, const PIXELFORMATDESCRIPTOR* descriptor);
int GetPixelFormat(HDC dc);

HGLRC wglCreateContext(HDC dc);
bool wglDeleteContext(HGLRC context);
// Binds the context and the device context's surface to the calling
// thread; null context releases the current one.
bool wglMakeCurrent(HDC dc, HGLRC context);
HGLRC wglGetCurrentContext();
HDC wglGetCurrentDC();
// The WGL extension functions by name, and every GL function Mesa has.
PROC wglGetProcAddress(const char* name);

inline constexpr uint32_t WGL_SWAP_MAIN_PLANE = 0x00000001;
// Copies the frame of the current context's surface into the window's
// client image. The device context's context must be current here.
bool wglSwapLayerBuffers(HDC dc, uint32_t planes);

// Makes the device context's surface the window's client size again when
// it changed; the context current on it is rebound to the new surface.
bool ResizeWindowSurface(HDC dc);

// WGL_ARB_pixel_format, WGL_ARB_multisample, WGL_EXT_swap_control.
inline constexpr int WGL_NUMBER_PIXEL_FORMATS_ARB = 0x2000;
inline constexpr int WGL_DRAW_TO_WINDOW_ARB = 0x2001;
inline constexpr int WGL_ACCELERATION_ARB = 0x2003;
inline constexpr int WGL_SUPPORT_OPENGL_ARB = 0x2010;
inline constexpr int WGL_DOUBLE_BUFFER_ARB = 0x2011;
inline constexpr int WGL_PIXEL_TYPE_ARB = 0x2013;
inline constexpr int WGL_COLOR_BITS_ARB = 0x2014;
inline constexpr int WGL_RED_BITS_ARB = 0x2015;
inline constexpr int WGL_GREEN_BITS_ARB = 0x2017;
inline constexpr int WGL_BLUE_BITS_ARB = 0x2019;
inline constexpr int WGL_ALPHA_BITS_ARB = 0x201B;
inline constexpr int WGL_DEPTH_BITS_ARB = 0x2022;
inline constexpr int WGL_STENCIL_BITS_ARB = 0x2023;
inline constexpr int WGL_FULL_ACCELERATION_ARB = 0x2027;
inline constexpr int WGL_TYPE_RGBA_ARB = 0x202B;
inline constexpr int WGL_SAMPLE_BUFFERS_ARB = 0x2041;
inline constexpr int WGL_SAMPLES_ARB = 0x2042;

using PFNWGLGETEXTENSIONSSTRINGARBPROC = const char* (*)(HDC dc);
using PFNWGLCHOOSEPIXELFORMATARBPROC = bool (*)(HDC dc, const int* intAttributes, const float* floatAttributes,
                                                uint32_t maxFormats, int* formats, uint32_t* formatCount);
using PFNWGLGETPIXELFORMATATTRIBIVARBPROC = bool (*)(HDC dc, int format, int layer, uint32_t count,
                                                     const int* attributes, int* values);
using PFNWGLSWAPINTERVALEXTPROC = bool (*)(int interval);
using PFNWGLGETSWAPINTERVALEXTPROC = int (*)();

// wglUseFontOutlinesW: each character of the font selected into the device
// context becomes a display list of its outline, polygons (tessellated) or
// lines, in units of the font's cell height, ending with a move of the pen
// by the advance.
inline constexpr int WGL_FONT_LINES = 0;
inline constexpr int WGL_FONT_POLYGONS = 1;
struct POINTFLOAT
{
    float x;
    float y;
};
struct GLYPHMETRICSFLOAT
{
    float gmfBlackBoxX;
    float gmfBlackBoxY;
    POINTFLOAT gmfptGlyphOrigin;
    float gmfCellIncX;
    float gmfCellIncY;
};
bool wglUseFontOutlinesW(HDC dc, uint32_t first, uint32_t count, uint32_t listBase, float deviation,
                         float extrusion, int format, GLYPHMETRICSFLOAT* metrics);

// Test hooks ----------------------------------------------------------------

// One scripted pixel format; a scripted list stands in for the configs in
// every query and choice, and a format chosen from it is backed by the
// real config closest to it.
struct PixelFormatSpec
{
    int depthBits = 24;
    int stencilBits = 8;
    int samples = 0;
};
// Replaces the format list; nullopt restores the real one.
void SetPixelFormatsForTesting(std::optional<std::vector<PixelFormatSpec>> formats);
// Replaces the WGL extension string; nullopt restores the real one.
void SetExtensionsStringForTesting(std::optional<std::string> extensions);
// Called for each attribute of each wglGetPixelFormatAttribivARB call:
// return nullopt to answer as usual, a value to answer it, or
// kFailAttributeQuery to fail the call. Null removes the hook.
inline constexpr int kFailAttributeQuery = INT32_MIN;
void SetAttributeQueryHookForTesting(std::function<std::optional<int>(int format, int attribute)> hook);
// The swap interval last set on the device context.
int GetSwapIntervalForTesting(HDC dc);
// The surface the device context draws into (null before its pixel format).
const void* GetSurfaceForTesting(HDC dc);

}  // namespace gfx
