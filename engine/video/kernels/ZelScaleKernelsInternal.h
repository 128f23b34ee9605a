// Pieces the plain and vector resamplers share: where each output sample
// lies in the source, and the clamp of a tap to the picture.
#ifndef ZEL_SCALE_KERNELS_INTERNAL_H
#define ZEL_SCALE_KERNELS_INTERNAL_H

#include <stddef.h>

#include "ZelTypes.h"

// Output positions of a resampler from S source to D output samples: the
// centre of each output sample in 1/2^19 source units plus 1/32 of a sample,
// reduced to a tap index and a sixteenth phase. Unsigned 32-bit arithmetic
// throughout (S stays below 8192).
struct ZelResamplePositions
{
    ZelUint32 step, pos;
    explicit ZelResamplePositions(ZelUint32 s, ZelUint32 d)
        : step(((s << 19) + d / 2) / d), pos(((s << 18) + d / 2) / d + 0x4000)
    {
    }
    void Next(ZelInt32 *j, ZelUint32 *phase)
    {
        ZelInt32 t = (ZelInt32)(pos >> 15) - 8;
        *j = t >> 4;
        *phase = (ZelUint32)t & 15;
        pos += step;
    }
};

inline ZelInt32 ZelResampleClampIndex(ZelInt32 i, ZelUint32 count)
{
    return i < 0 ? 0 : i >= (ZelInt32)count ? (ZelInt32)count - 1 : i;
}

// One output of the 4 x 4 2:1 kernel from its four rows, its columns
// clamped to the picture, as the plain form sums it.
inline ZelUint8 ZelScaleHalfSample(const ZelUint8 *const rows[4], ZelInt64 x, ZelInt64 lastColumn)
{
    static const int kOuter[4] = {1, 2, 2, 1}, kMiddle[4] = {2, 11, 11, 2};
    int sum = 0;
    for (int k = 0; k < 4; k++)
    {
        ZelInt64 c = 2 * x - 1 + k;
        c = c < 0 ? 0 : c > lastColumn ? lastColumn : c;
        sum += kOuter[k] * (rows[0][c] + rows[3][c]) + kMiddle[k] * (rows[1][c] + rows[2][c]);
    }
    return (ZelUint8)((sum + 32) >> 6);
}

// The four rows of output row y of the 4 x 4 2:1 kernel: rows 2y - 1 ..
// 2y + 2, clamped to the picture where no row exists beyond it.
inline void ZelScaleHalfRows(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 y, ZelUint32 dstHeight,
                             ZelUint8 hasRowAbove, ZelUint8 hasRowBelow, const ZelUint8 *rows[4])
{
    ZelInt64 lastRow = 2 * (ZelInt64)dstHeight - 1;
    for (int k = 0; k < 4; k++)
    {
        ZelInt64 r = 2 * (ZelInt64)y - 1 + k;
        if (r < 0 && !hasRowAbove)
            r = 0;
        if (r > lastRow && !hasRowBelow)
            r = lastRow;
        rows[k] = src + (ptrdiff_t)srcPitch * (ptrdiff_t)r;
    }
}

// The first output a vector step of eight may start at is 1, and a step
// from output x reads columns 2x - 1 .. 2x + 17, so steps run from 1 up to
// this end (exclusive).
inline ZelUint32 ZelScaleHalfVectorEnd(ZelUint32 dstWidth)
{
    return 1 + (dstWidth >= 10 ? ((dstWidth - 10) / 8 + 1) * 8 : 0);
}

#endif  // ZEL_SCALE_KERNELS_INTERNAL_H
