// Plain reference forms of the plane kernels and their table entry points.
#include "ZelPlaneKernels.h"

#include <string.h>

#include "ZelVideoKernels.h"

// Moves and rearranges 8-bit planes one sample at a time, behind public functions that fetch a
// pointer from the kernel table and call it with their arguments unchanged. The plain forms walk
// rows through ZEL_ROW; the rotations pass full-plane bounds to region functions, which ask
// ZelRotateTarget where each sample lands. Nothing is kept between calls. ZEL_ROW widens both
// factors to ptrdiff_t because a negative pitch times an unsigned row would otherwise become a
// large positive offset: pitch -64 and row 2 must give -128.
#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

// Entry points ------------------------------------------------------------------

void ZelPlaneCopy(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                  ZelUint32 height)
{
    // The macro yields a function pointer that is called at once, so the type named must match the
    // signature of the kernel held in that slot.
    ZEL_VIDEO_KERNEL_GET(ZelPlaneCopyFunc, ZEL_VIDEO_KERNEL_PLANE_COPY)(src, srcPitch, dst, dstPitch, width, height);
}

void ZelPlaneAverageRowPairs(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                             ZelUint32 width, ZelUint32 height)
{
    // The argument list on the next line is the call on the fetched pointer; height goes through
    // as output rows, not source rows.
    ZEL_VIDEO_KERNEL_GET(ZelPlaneAverageRowPairsFunc, ZEL_VIDEO_KERNEL_PLANE_AVERAGE_ROW_PAIRS)
    (src, srcPitch, dst, dstPitch, width, height);
}

void ZelPlaneDeinterleave(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch, ZelUint8 *dstB,
                          ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height)
{
    ZEL_VIDEO_KERNEL_GET(ZelPlaneDeinterleaveFunc, ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE)
    (src, srcPitch, dstA, dstAPitch, dstB, dstBPitch, width, height);
}

void ZelPlaneMirror(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                    ZelUint32 height)
{
    ZEL_VIDEO_KERNEL_GET(ZelPlaneMirrorFunc, ZEL_VIDEO_KERNEL_PLANE_MIRROR)(src, srcPitch, dst, dstPitch, width, height);
}

void ZelPlaneDeinterleaveMirror(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                                ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height)
{
    ZEL_VIDEO_KERNEL_GET(ZelPlaneDeinterleaveMirrorFunc, ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_MIRROR)
    (src, srcPitch, dstA, dstAPitch, dstB, dstBPitch, width, height);
}

void ZelPlaneRotate(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                    ZelUint32 height, ZelInt32 angle)
{
    // The angle is forwarded unchecked; the kernel in the slot decides what a value other than a
    // quarter turn does.
    ZEL_VIDEO_KERNEL_GET(ZelPlaneRotateFunc, ZEL_VIDEO_KERNEL_PLANE_ROTATE)
    (src, srcPitch, dst, dstPitch, width, height, angle);
}

void ZelPlaneDeinterleaveRotate(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                                ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height, ZelInt32 angle)
{
    ZEL_VIDEO_KERNEL_GET(ZelPlaneDeinterleaveRotateFunc, ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_ROTATE)
    (src, srcPitch, dstA, dstAPitch, dstB, dstBPitch, width, height, angle);
}

// Plain forms -------------------------------------------------------------------

void ZelPlaneCopy_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                    ZelUint32 height)
{
    // memcpy needs valid pointers even for a zero count, so an empty width must not reach it. A
    // zero height simply skips the loop.
    if (width == 0)
        return;
    for (ZelUint32 y = 0; y < height; y++)
        memcpy(ZEL_ROW(dst, dstPitch, y), ZEL_ROW(src, srcPitch, y), width);
}

void ZelPlaneAverageRowPairs_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                               ZelUint32 width, ZelUint32 height)
{
    for (ZelUint32 y = 0; y < height; y++)
    {
        // y is widened before it is doubled, so the row number cannot wrap in 32 bits. Output row
        // 3 reads source rows 6 and 7, and the source must hold 2 * height rows.
        const ZelUint8 *a = ZEL_ROW(src, srcPitch, 2 * (ptrdiff_t)y);
        const ZelUint8 *b = ZEL_ROW(src, srcPitch, 2 * (ptrdiff_t)y + 1);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, y);
        // The sum is formed in int, so 255 + 255 + 1 does not overflow, and the added 1 rounds
        // halves up: 10 and 13 give 24 >> 1 = 12.
        for (ZelUint32 x = 0; x < width; x++)
            d[x] = (ZelUint8)((a[x] + b[x] + 1) >> 1);
    }
}

void ZelPlaneDeinterleave_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                            ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height)
{
    for (ZelUint32 y = 0; y < height; y++)
    {
        const ZelUint8 *s = ZEL_ROW(src, srcPitch, y);
        ZelUint8 *a = ZEL_ROW(dstA, dstAPitch, y);
        ZelUint8 *b = ZEL_ROW(dstB, dstBPitch, y);
        // x counts pairs, so a row reads 2 * width source bytes and writes width bytes to each
        // destination.
        for (ZelUint32 x = 0; x < width; x++)
        {
            a[x] = s[2 * x];
            b[x] = s[2 * x + 1];
        }
    }
}

void ZelPlaneMirror_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                      ZelUint32 height)
{
    for (ZelUint32 y = 0; y < height; y++)
    {
        const ZelUint8 *s = ZEL_ROW(src, srcPitch, y);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, y);
        // Source and destination must not be the same row: at width 4, writing d[3] and d[2] first
        // would destroy s[2] and s[3] before they are read. width - 1 cannot wrap, since the body
        // runs only when width is at least 1.
        for (ZelUint32 x = 0; x < width; x++)
            d[width - 1 - x] = s[x];
    }
}

void ZelPlaneDeinterleaveMirror_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                                  ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height)
{
    for (ZelUint32 y = 0; y < height; y++)
    {
        const ZelUint8 *s = ZEL_ROW(src, srcPitch, y);
        ZelUint8 *a = ZEL_ROW(dstA, dstAPitch, y);
        ZelUint8 *b = ZEL_ROW(dstB, dstBPitch, y);
        for (ZelUint32 x = 0; x < width; x++)
        {
            a[width - 1 - x] = s[2 * x];
            b[width - 1 - x] = s[2 * x + 1];
        }
    }
}

// The destination position of source sample (y, x) for a quarter turn of a
// W x H source; angle is 90, 180 or 270.
static inline ZelUint8 *ZelRotateTarget(ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 W, ZelUint32 H, ZelInt32 angle,
                                        ZelUint32 y, ZelUint32 x)
{
    // A quarter turn swaps the dimensions, so for 90 and 270 the destination has W rows of H
    // samples. With W = 4 and H = 3, source sample (0, 0) goes to row 0, column 2 for 90; row 2,
    // column 3 for 180; and row 3, column 0 for 270. Any other angle falls into the 270 case, so
    // callers must sort angles out beforehand.
    switch (angle)
    {
    case 90:
        return ZEL_ROW(dst, dstPitch, x) + (H - 1 - y);
    case 180:
        return ZEL_ROW(dst, dstPitch, H - 1 - y) + (W - 1 - x);
    default:
        return ZEL_ROW(dst, dstPitch, W - 1 - x) + y;
    }
}

void ZelPlaneRotateRegion_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                            ZelUint32 width, ZelUint32 height, ZelInt32 angle, ZelUint32 y0, ZelUint32 y1,
                            ZelUint32 x0, ZelUint32 x1)
{
    // The bounds are absolute source coordinates and width and height stay those of the whole
    // plane, because the target position is measured from the plane's far edges. An empty range
    // writes nothing.
    for (ZelUint32 y = y0; y < y1; y++)
    {
        const ZelUint8 *s = ZEL_ROW(src, srcPitch, y);
        for (ZelUint32 x = x0; x < x1; x++)
            *ZelRotateTarget(dst, dstPitch, width, height, angle, y, x) = s[x];
    }
}

void ZelPlaneDeinterleaveRotateRegion_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                                        ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height,
                                        ZelInt32 angle, ZelUint32 y0, ZelUint32 y1, ZelUint32 x0, ZelUint32 x1)
{
    for (ZelUint32 y = y0; y < y1; y++)
    {
        const ZelUint8 *s = ZEL_ROW(src, srcPitch, y);
        for (ZelUint32 x = x0; x < x1; x++)
        {
            *ZelRotateTarget(dstA, dstAPitch, width, height, angle, y, x) = s[2 * x];
            *ZelRotateTarget(dstB, dstBPitch, width, height, angle, y, x) = s[2 * x + 1];
        }
    }
}

void ZelPlaneRotate_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                      ZelUint32 height, ZelInt32 angle)
{
    if (width == 0 || height == 0)
        return;
    if (angle == 0)
    {
        // At angle 0 a plane given as its own destination is left alone, as memcpy must not get
        // overlapping regions.
        if (src != dst)
            ZelPlaneCopy_c(src, srcPitch, dst, dstPitch, width, height);
        return;
    }
    // Without this check ZelRotateTarget would treat an unknown angle as 270; here such an angle
    // leaves the destination untouched.
    if (angle != 90 && angle != 180 && angle != 270)
        return;
    ZelPlaneRotateRegion_c(src, srcPitch, dst, dstPitch, width, height, angle, 0, height, 0, width);
}

void ZelPlaneDeinterleaveRotate_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                                  ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height,
                                  ZelInt32 angle)
{
    if (width == 0 || height == 0)
        return;
    if (angle == 0)
    {
        ZelPlaneDeinterleave_c(src, srcPitch, dstA, dstAPitch, dstB, dstBPitch, width, height);
        return;
    }
    // Unlike ZelPlaneRotate_c, this form does not reject other angles but runs them as 270.
    // ZelPlaneDeinterleaveRotate_sse2 keeps the same rule, so both give equal bytes.
    if (angle != 90 && angle != 180)
        angle = 270;
    ZelPlaneDeinterleaveRotateRegion_c(src, srcPitch, dstA, dstAPitch, dstB, dstBPitch, width, height, angle, 0,
                                       height, 0, width);
}
