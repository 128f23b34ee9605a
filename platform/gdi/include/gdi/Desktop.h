// The pixels of the virtual desktop and the GDI calls that read them: memory
// device contexts with a selected bitmap, the desktop's device context,
// BitBlt, GetDIBits, PrintWindow and RedrawWindow.
//
// Every top-level window of the window model (win/Window.h) has an image of
// its window size that tests paint (white until painted). The screen is
// composed from those images in Z order (win/Desktop.h) over a background
// colour, monitor by monitor: the desktop's device context is addressed in
// physical pixels, each monitor covering its current display mode's
// position and size (dmPosition, dmPelsWidth x dmPelsHeight), and a physical
// pixel shows the logical point it scales down to (nearest). Minimised and
// hidden windows are not drawn; pixels on no monitor are black.
//
// Colours are 0xAARRGGBB words as gdi::Bitmap holds them; a COLORREF
// (0x00BBGGRR) is drawn opaque. Device contexts and bitmaps belong to their
// creator; any thread may call any function.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "gdi/Bitmap.h"
#include "win/Desktop.h"
#include "win/Display.h"

namespace gdi {

struct Dc_;
struct Bitmap_;
using HDC = Dc_*;
using HBITMAP = Bitmap_*;
using COLORREF = uint32_t;

inline constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) { return COLORREF(r) | COLORREF(g) << 8 | COLORREF(b) << 16; }
// The bitmap word of an opaque COLORREF.
inline constexpr uint32_t PixelOf(COLORREF c)
{
    return 0xFF000000u | (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
}

// The desktop's context for the desktop window (or null); null for any
// other window.
HDC GetDC(win::HWND window);
int ReleaseDC(win::HWND window, HDC dc);
// A memory context with no bitmap selected; null for an unknown context.
HDC CreateCompatibleDC(HDC dc);
bool DeleteDC(HDC dc);
// A bitmap of the size; its pixels are undefined until drawn. Null for a
// size the layer refuses (see kMaxBitmapSide, kMaxBitmapPixels).
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
bool DeleteObject(HBITMAP bitmap);
// Selects a bitmap into a memory context; the one it replaces (null at
// first), or null for a screen context.
HBITMAP SelectObject(HDC dc, HBITMAP bitmap);
// The background colour hatches are drawn on; returns the previous one.
COLORREF SetBkColor(HDC dc, COLORREF colour);

struct BITMAP
{
    int32_t bmType;
    int32_t bmWidth;
    int32_t bmHeight;
    int32_t bmWidthBytes;
    uint16_t bmPlanes;
    uint16_t bmBitsPixel;
    void* bmBits;
};
// Fills a BITMAP; the bytes written, 0 for no bitmap or a short buffer.
int GetObjectA(HBITMAP bitmap, int size, void* out);

inline constexpr uint32_t SRCCOPY = 0x00CC0020;
inline constexpr uint32_t CAPTUREBLT = 0x40000000;
// Copies a rectangle from a source context (the desktop's composed screen or
// another memory context) into the bitmap of a memory context. Only SRCCOPY
// (CAPTUREBLT is accepted and changes nothing: there are no layered
// windows). False for a destination without a bitmap or another operation.
bool BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            uint32_t rop);

struct BITMAPINFO
{
    BitmapInfoHeader bmiHeader;
    uint32_t bmiColors[1];
};
inline constexpr uint32_t DIB_RGB_COLORS = 0;
// Reads rows of the bitmap as a 32-bit DIB: rows top-down for a negative
// biHeight, bottom-up otherwise, `lines` rows from scan line `start`
// (counted in the direction of the rows). Null bits fill the header with
// the bitmap's size. Returns the rows copied; 0 for another bit count or
// compression, no bitmap, or a read made to fail.
int GetDIBits(HDC dc, HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits, BITMAPINFO* info,
              uint32_t usage);

// Draws the window's image into the memory context's bitmap at (0, 0), at
// the scale of the window's monitor, whatever covers it on the screen.
// False for no window, no bitmap, or a call made to fail.
bool PrintWindow(win::HWND window, HDC dc, uint32_t flags);

inline constexpr uint32_t RDW_INVALIDATE = 0x0001;
inline constexpr uint32_t RDW_ERASE = 0x0004;
inline constexpr uint32_t RDW_ALLCHILDREN = 0x0080;
inline constexpr uint32_t RDW_UPDATENOW = 0x0100;
inline constexpr uint32_t RDW_ERASENOW = 0x0200;
inline constexpr uint32_t RDW_FRAME = 0x0400;
// Recorded for tests (nothing else is drawn); false for no window.
bool RedrawWindow(win::HWND window, const win::RECT* update, void* region, uint32_t flags);

// Physical pixels per logical pixel of the monitor nearest the window (1
// when the monitor has no usable display mode).
double MonitorScaleOfWindow(win::HWND window);

// What a top-level window shows from now on: the image, taken as it is when
// it has the window's size, else its top-left part (as much as fits) over
// white. False for a window that does not exist.
bool SetWindowImage(win::HWND window, Bitmap image);

// Test hooks ----------------------------------------------------------------

// Runs `paint` on the window's image, made (white) or remade at the window's
// current size first. False for a window that does not exist.
bool PaintWindowForTesting(win::HWND window, const std::function<void(Bitmap&)>& paint);
// The colour of the desktop where no window lies (0xFF3A6EA5 at first).
void SetDesktopBackgroundForTesting(uint32_t pixel);
// The screen as BitBlt from the desktop's context reads it.
std::optional<Bitmap> ComposeScreenForTesting(win::RECT physical);
// The next `count` PrintWindow (or GetDIBits) calls fail.
void FailPrintWindowForTesting(int count);
void FailGetDIBitsForTesting(int count);
struct RedrawCall
{
    win::HWND window;
    uint32_t flags;
};
std::vector<RedrawCall> TakeRedrawCallsForTesting();
// Window images dropped, background and failure counts back to their start.
void ResetDesktopPixelsForTesting();

}  // namespace gdi
