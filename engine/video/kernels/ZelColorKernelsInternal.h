// Pieces the plain and vector colour kernels share: the dither of one
// call, and the plain walks that finish the columns a vector step leaves.
#ifndef ZEL_COLOR_KERNELS_INTERNAL_H
#define ZEL_COLOR_KERNELS_INTERNAL_H

#include "ZelColorKernels.h"

// The dither of one call: starts and per-level shifts. Level 0 (or below)
// switches it off; levels above 3 act as 3.
struct ZelYuvDither
{
    bool on = false;
    ZelUint32 lumaStart = 0, uStart = 0, vStart = 0;
    int lumaShift = 0, lumaRound = 0, chromaShift = 0, chromaRound = 0;

    explicit ZelYuvDither(ZelInt32 level)
    {
        if (level <= 0)
            return;
        if (level > 3)
            level = 3;
        on = true;
        ZelUint32 starts[3];
        ZelVideoDrawDitherStarts(starts);
        lumaStart = starts[0] & 0x3FF8u;
        uStart = starts[1] & ZEL_DITHER_MASK;
        vStart = starts[2] & ZEL_DITHER_MASK;
        chromaShift = 4 - level;
        chromaRound = 1 << (chromaShift - 1);
        lumaShift = 3 - level;
        lumaRound = chromaRound / 2;
    }
    int Luma(int sample, ZelUint32 index) const
    {
        return ZelSaturate(sample + ((g_ZelDither[(lumaStart + index) & ZEL_DITHER_MASK] + lumaRound) >> lumaShift));
    }
    int Chroma(int sample, ZelUint32 start, ZelUint32 index) const
    {
        return ZelSaturate(sample +
                           ((g_ZelDither[(start + index) & ZEL_DITHER_MASK] + chromaRound) >> chromaShift));
    }
};


typedef enum ZelRgb32Kind
{
    ZEL_RGB32_ABGR,
    ZEL_RGB32_ARGB,
    ZEL_RGB32_BGRA_BT709,
    ZEL_RGB32_BGRA,
    ZEL_RGB32_RGBA,
} ZelRgb32Kind;

// The plain conversion of column pairs firstPair.. of every row pair.
void ZelI420ToRgb32Pairs_c(ZelRgb32Kind kind, const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                           const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                           ZelUint32 height, const ZelYuvDither &dither, ZelUint32 firstPair);

#endif  // ZEL_COLOR_KERNELS_INTERNAL_H
