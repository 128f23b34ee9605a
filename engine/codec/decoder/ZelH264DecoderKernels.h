// The decoder's own replaceable kernels: the rounded average of two
// pictures (frame interpolation) and the clearing of one macroblock's area
// in 16-bit residual planes. Each entry starts as its plain form, which
// defines the result; ZelH264DecoderKernelsInstall switches both to their
// SSE2 forms where the processor has SSE2, as the codec kernel table is
// installed. The decoder module's start-up step does that in the running
// engine.
#ifndef ZEL_H264_DECODER_KERNELS_H
#define ZEL_H264_DECODER_KERNELS_H

#include "ZelTypes.h"
#include "ZelYuv420Image.h"

// out = (first + second + 1) >> 1 sample by sample, over out's size (even
// width and height); every plane through its own image's pointer and pitch.
typedef void (*ZelH264AveragePicturesFunc)(const ZelYuv420Image *first, const ZelYuv420Image *second,
                                           ZelYuv420Image *out);
// Zeroes the first 16 values of 16 rows from luma and the first 8 values of
// 8 rows from cb and from cr; pitches in 16-bit values.
typedef void (*ZelH264ClearResidualBlocksFunc)(ZelInt16 *luma, ZelInt16 *cb, ZelInt16 *cr, ZelInt32 lumaPitch,
                                               ZelInt32 chromaPitch);

typedef struct ZelH264DecoderKernels
{
    ZelH264AveragePicturesFunc averagePictures;
    ZelH264ClearResidualBlocksFunc clearMbCoefficients;
} ZelH264DecoderKernels;

extern ZelH264DecoderKernels g_ZelH264DecoderKernels;

// Both entries to their plain forms, then to their SSE2 forms when mask
// (ZEL_VIDEO_CPU_* bits; 0 = plain only) has ZEL_VIDEO_CPU_SSE2; returns
// whether it took the SSE2 forms. Tests and benchmarks force a path so.
ZelBool ZelH264DecoderKernelsInstallWithFeatures(ZelUint32 mask);
// The install with the processor's features (ZelVideoCpuGetFeatures).
ZelBool ZelH264DecoderKernelsInstall(void);
// The decoder module's start-up step: its log category, then the kernels.
ZelBool ZelH264DecoderInitializeInternal(void);
// The decoder module with what it needs (the codec's common module first);
// reference counted.
ZelBool ZelH264DecoderInitialize(void);
void ZelH264DecoderUninitialize(void);

void ZelH264AveragePictures_c(const ZelYuv420Image *first, const ZelYuv420Image *second, ZelYuv420Image *out);
void ZelH264AveragePictures_sse2(const ZelYuv420Image *first, const ZelYuv420Image *second, ZelYuv420Image *out);
void ZelH264ClearResidualBlocks_c(ZelInt16 *luma, ZelInt16 *cb, ZelInt16 *cr, ZelInt32 lumaPitch,
                                  ZelInt32 chromaPitch);
// Needs luma, cb and cr 16-byte aligned and both pitches multiples of 8.
void ZelH264ClearResidualBlocks(ZelInt16 *luma, ZelInt16 *cb, ZelInt16 *cr, ZelInt32 lumaPitch,
                                     ZelInt32 chromaPitch);

#endif  // ZEL_H264_DECODER_KERNELS_H
