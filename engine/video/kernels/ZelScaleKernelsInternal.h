// Pieces the plain and vector resamplers share: where each output sample
// lies in the source, and the clamp of a tap to the picture.
#ifndef ZEL_SCALE_KERNELS_INTERNAL_H
#define ZEL_SCALE_KERNELS_INTERNAL_H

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

#endif  // ZEL_SCALE_KERNELS_INTERNAL_H
