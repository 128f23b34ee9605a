// The cursor drawn into captured pictures (see ZelCaptureCursor.h).
#include "ZelCaptureCursor.h"

#include <string.h>

#include "ZelLog.h"
#include "gdi/Cursor.h"
#include "win/Desktop.h"

// Reads the system cursor into a small record and blends that cursor into a captured picture at
// its screen position. A capturer first calls ZelCaptureCursorRead, then passes the record to
// ZelCaptureCursorDraw once the picture's pixels are in place. Drawing fetches the cursor's
// bitmaps, reads each through ZelCaptureCursorReadBits_ into scratch memory, clips the cursor
// rectangle to the picture and combines the pixels. Nothing is kept between calls, and scratch
// memory and GDI objects are given back through one common exit. When the read fails, the record
// is left unwritten, so a caller must test the result before using it.
ZelBool ZelCaptureCursorRead(ZelCaptureCursorInfo *info)
{
    // GetCursorInfo refuses a structure whose cbSize is not set beforehand.
    win::CURSORINFO cursor{};
    cursor.cbSize = sizeof(cursor);
    if (!win::GetCursorInfo(&cursor))
        return ZEL_FALSE;
    info->showing = (cursor.flags & win::CURSOR_SHOWING) != 0 ? ZEL_TRUE : ZEL_FALSE;
    info->cursor = cursor.hCursor;
    info->x = (ZelInt32)cursor.ptScreenPos.x;
    info->y = (ZelInt32)cursor.ptScreenPos.y;
    return ZEL_TRUE;
}

// Reads a bitmap as bottom-up 32-bit rows into memory from the allocator;
// null on failure.
static ZelUint32 *ZelCaptureCursorReadBits_(gdi::HDC dc, gdi::HBITMAP bitmap, ZelInt32 width, ZelInt32 height,
                                            ZelAllocator *allocator)
{
    ZelUint32 size = (ZelUint32)width * (ZelUint32)height * 4u;
    ZelUint32 *bits = (ZelUint32 *)ZelAllocatorAllocate(allocator, size);
    if (bits == NULL)
        return NULL;
    // A positive height asks for bottom-up rows, the order the row arithmetic in
    // ZelCaptureCursorDraw relies on. At 32 bits a row is exactly width pixels with no padding, so
    // pixels can be indexed as row * width + column.
    gdi::BITMAPINFO info{};
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = gdi::BI_RGB;
    // GetDIBits returns the number of rows it copied. Anything but the full height counts as
    // failure, so a partly filled block is not handed out.
    if (gdi::GetDIBits(dc, bitmap, 0, (ZelUint32)height, bits, &info, gdi::DIB_RGB_COLORS) != height)
    {
        ZelAllocatorDeallocate(allocator, bits, size);
        return NULL;
    }
    return bits;
}

void ZelCaptureCursorDraw(ZelUint8 *pixels, ZelInt32 width, ZelInt32 height, ZelInt32 left, ZelInt32 top,
                          const ZelCaptureCursorInfo *info, ZelInt32 category, ZelAllocator *allocator)
{
    if (!info->showing)
        return;
    // GetIconInfo creates new bitmaps that belong to the caller, so every path after it has to
    // reach the DeleteObject calls at the end.
    gdi::ICONINFO icon{};
    if (!gdi::GetIconInfo(info->cursor, &icon))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, category, "Failed to get cursor icon info");
        return;
    }
    gdi::BITMAP mask{};
    gdi::HDC dc = gdi::GetDC(NULL);
    // These and the mask record are declared before the first goto because the cleanup tests the
    // pointers and works out the block sizes from the mask.
    ZelUint32 *maskBits = NULL, *colourBits = NULL;
    ZelInt32 cursorHeight = 0;
    // A monochrome cursor needs at least two mask rows, one for each half; with one row the halved
    // height would be 0.
    if (gdi::GetObjectA(icon.hbmMask, sizeof(mask), &mask) == 0 || mask.bmWidth <= 0 || mask.bmHeight <= 0 ||
        (icon.hbmColor == NULL && mask.bmHeight < 2))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, category, "Failed to get cursor bitmap object");
        goto done;
    }
    maskBits = ZelCaptureCursorReadBits_(dc, icon.hbmMask, mask.bmWidth, mask.bmHeight, allocator);
    if (maskBits == NULL)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, category, "Failed to get cursor bitmap");
        goto done;
    }
    if (icon.hbmColor != NULL)
    {
        gdi::BITMAP colour{};
        // The colour bitmap must match the mask's size, since one index serves both in the blend
        // and the cleanup frees both blocks with the mask's dimensions.
        if (gdi::GetObjectA(icon.hbmColor, sizeof(colour), &colour) != 0 && colour.bmWidth == mask.bmWidth &&
            colour.bmHeight == mask.bmHeight)
            colourBits = ZelCaptureCursorReadBits_(dc, icon.hbmColor, mask.bmWidth, mask.bmHeight, allocator);
        if (colourBits == NULL)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, category, "Failed to get cursor color bitmap");
            goto done;
        }
    }
    {
        // Bottom-up rows: image row r of a mask of h rows is memory row
        // h - 1 - r. A monochrome mask's AND half is the upper image half,
        // the second half in memory; its XOR half the first.
        cursorHeight = icon.hbmColor != NULL ? mask.bmHeight : mask.bmHeight / 2;
        // For a 32 x 64 monochrome mask cursorHeight is 32 and the AND half starts at pixel 1024.
        // The cursor's top row then has memoryRow 31 * 32 = 992, which is memory row 63 for AND
        // and row 31 for XOR, that is image rows 0 and 32.
        const ZelUint32 *andRows = icon.hbmColor != NULL ? maskBits : maskBits + (size_t)cursorHeight * mask.bmWidth;
        const ZelUint32 *xorRows = icon.hbmColor != NULL ? colourBits : maskBits;
        // The hotspot is the point of the cursor that sits at the reported position. 64-bit
        // arithmetic keeps the subtraction and the edge sums below from overflowing near the
        // 32-bit limits.
        ZelInt64 x0 = (ZelInt64)info->x - (ZelInt64)icon.xHotspot, y0 = (ZelInt64)info->y - (ZelInt64)icon.yHotspot;
        // Clips to the picture. With left 100, a cursor at x 102 and hotspot 5, x0 is 97 and
        // firstX 100, so the cursor's first three columns are skipped. With no overlap the last
        // bound is not above the first and the loop does not run.
        ZelInt64 firstX = x0 > left ? x0 : left, lastX = x0 + mask.bmWidth < (ZelInt64)left + width ? x0 + mask.bmWidth
                                                                                                 : (ZelInt64)left + width;
        ZelInt64 firstY = y0 > top ? y0 : top, lastY = y0 + cursorHeight < (ZelInt64)top + height ? y0 + cursorHeight
                                                                                               : (ZelInt64)top + height;
        for (ZelInt64 y = firstY; y < lastY; y++)
        {
            size_t memoryRow = (size_t)(cursorHeight - 1 - (y - y0)) * (size_t)mask.bmWidth;
            ZelUint32 *out = (ZelUint32 *)(void *)(pixels + ((size_t)(y - top) * (size_t)width) * 4u);
            for (ZelInt64 x = firstX; x < lastX; x++)
            {
                size_t i = memoryRow + (size_t)(x - x0);
                ZelUint32 *d = out + (x - left);
                *d = (*d & andRows[i]) ^ xorRows[i];
            }
        }
    }
done:
    // Deallocation takes the size that was allocated, so it repeats the calculation of
    // ZelCaptureCursorReadBits_.
    if (colourBits != NULL)
        ZelAllocatorDeallocate(allocator, colourBits, (ZelUint32)mask.bmWidth * (ZelUint32)mask.bmHeight * 4u);
    if (maskBits != NULL)
        ZelAllocatorDeallocate(allocator, maskBits, (ZelUint32)mask.bmWidth * (ZelUint32)mask.bmHeight * 4u);
    gdi::ReleaseDC(NULL, dc);
    gdi::DeleteObject(icon.hbmMask);
    if (icon.hbmColor != NULL)
        gdi::DeleteObject(icon.hbmColor);
}
