// The 4x4 inverse transform in its two evaluation orders, and the rounded
// average of two byte blocks with which motion search and compensation make
// quarter-sample luma positions from the integer and half-sample planes
// (and its sum against a source block, which the search needs).
//
// The transforms give residuals (the caller adds the prediction and clips).
// The averaging and summing routines in use are module-wide pointers, set
// once at module start-up before any codec thread exists.
#ifndef ZEL_H264_ENC_KERNELS_H
#define ZEL_H264_ENC_KERNELS_H

#include "ZelTypes.h"

// Rows first, then columns, each final value (v + 32) >> 6: the order of the
// standard's inverse transform.
void ZelH264Inverse4x4RowFirst(const ZelInt16 *coefficients, ZelInt32 coefficientPitch, ZelInt16 *residual,
                               ZelInt32 residualPitch);
// Columns first, then rows. The truncating halvings make some results differ
// from the row-first order; encoder and decoder must agree on one.
void ZelH264Inverse4x4ColumnFirst(const ZelInt16 *coefficients, ZelInt32 coefficientPitch, ZelInt16 *residual,
                                  ZelInt32 residualPitch);

#if defined(__SSE2__)
// The same values in vector arithmetic (x86 only): the first pass in 16-bit
// lanes as the plain forms keep it, the second in 32 bits. The codec kernel
// table holds them under the SSE2 bit (or, on a processor with AVX2, the
// same code in that encoding: ZelH264CodecKernelsInternal.h).
void ZelH264Inverse4x4RowFirstMmx(const ZelInt16 *coefficients, ZelInt32 coefficientPitch, ZelInt16 *residual,
                                  ZelInt32 residualPitch);
void ZelH264Inverse4x4ColumnFirstMmx(const ZelInt16 *coefficients, ZelInt32 coefficientPitch, ZelInt16 *residual,
                                     ZelInt32 residualPitch);
#endif

// destination = (a + b + 1) >> 1 over a width x height block; a and b share
// sourcePitch.
void ZelH264AverageBlock(const ZelUint8 *a, const ZelUint8 *b, ZelInt32 sourcePitch, ZelUint8 *destination,
                         ZelInt32 destinationPitch, ZelInt32 width, ZelInt32 height);

#if defined(__SSE2__)
// One rounded vector average per row for widths 16, 8 and 4 (x86 only).
void ZelH264AverageBlockSse2(const ZelUint8 *a, const ZelUint8 *b, ZelInt32 sourcePitch, ZelUint8 *destination,
                             ZelInt32 destinationPitch, ZelInt32 width, ZelInt32 height);
#endif

typedef void (*ZelH264AverageBlockFunc)(const ZelUint8 *a, const ZelUint8 *b, ZelInt32 sourcePitch,
                                        ZelUint8 *destination, ZelInt32 destinationPitch, ZelInt32 width,
                                        ZelInt32 height);
// The averaging routine in use; the plain one until the encoder's kernels are
// installed.
extern ZelH264AverageBlockFunc ZelH264AverageBlockKernel;

// The sum of absolute differences between a source block and the rounded
// average of a and b (sharing referencePitch): ZelH264AverageBlock's block
// summed where it is formed, for the motion search's quarter positions.
ZelUint32 ZelH264SadAverage(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *a, const ZelUint8 *b,
                            ZelInt32 referencePitch, ZelInt32 width, ZelInt32 height);

#if defined(__SSE2__)
// Widths 16, 8 and 4 a row per vector (x86 only).
ZelUint32 ZelH264SadAverageSse2(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *a, const ZelUint8 *b,
                                ZelInt32 referencePitch, ZelInt32 width, ZelInt32 height);
#endif

typedef ZelUint32 (*ZelH264SadAverageFunc)(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *a,
                                           const ZelUint8 *b, ZelInt32 referencePitch, ZelInt32 width,
                                           ZelInt32 height);
// The summing routine in use, installed with the averaging one.
extern ZelH264SadAverageFunc ZelH264SadAverageKernel;

// The layer pre-filter's 3 x 3 smoothing, with the contract and the values
// of the video kernels' plane smoothing (ZelSmoothPlane_c): rows with both
// neighbours weigh the centre 8 and the eight around it 1, rows at a band
// edge without a neighbour row lean on the one they have. Rows with both
// neighbours take the sums of each column's three samples once and add
// three neighbouring ones, where summing the eight neighbours of every
// sample afresh reads each column three times over.
void ZelH264EncSmoothRows(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 rows, ZelUint8 *dst,
                          ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow);

// One chroma component's differences of an 8x8 source block and its
// prediction (pitch 8) as four 4x4 blocks of sixteen values (raster order
// of the blocks, each with pitch 4), and each block's sum.
void ZelH264EncChromaDifferences8x8(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                                    ZelInt16 levels[64], ZelInt16 sums[4]);

// Chooses the averaging and summing routines for this processor; returns
// whether the processor has SSE2.
ZelBool ZelH264EncKernelsInstall(void);

#endif  // ZEL_H264_ENC_KERNELS_H
