// Scaling kernels of 8-bit planes (fixed-ratio downscalers and 16-phase
// one-dimensional resamplers) and the two 4:2:0 scalers built on them.
//
// Kernels validate nothing and keep no state; the scalers take their
// scratch from the caller's allocator per call and free it before they
// return, so any number of pictures may be scaled at once. Each kernel's
// public name forwards to its slot; the _c forms are the references.
#ifndef ZEL_SCALE_KERNELS_H
#define ZEL_SCALE_KERNELS_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

// Both flags speak of rows outside the region src points at. Output row y reads source rows 2y - 1
// .. 2y + 2, so with hasRowAbove set row 0 really reads src - srcPitch, and with hasRowBelow set
// the last row reads row 2 * dstHeight. With a flag clear the edge row is read twice instead.
// Columns have no such flag and are clamped at both sides.
typedef void (*ZelScalePlaneHalfFunc)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                      ZelUint32 dstWidth, ZelUint32 dstHeight, ZelUint8 hasRowAbove,
                                      ZelUint8 hasRowBelow);
// Shared by the 2:1 box and the 4:3 kernel. Sizes are those of the output, and the source extent
// follows from the ratio. The box gives (sum + 2) >> 2 of each 2 x 2: bytes 0, 1, 0, 0 give 0,
// where two rounded averages in turn would give 1.
typedef void (*ZelScalePlaneBoxFunc)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                     ZelUint32 dstWidth, ZelUint32 dstHeight);
// The SSE2 form fills scratch with 4 * dstWidth bytes for each output row before it starts the
// second pass, so a 160 x 90 output needs 640 * 90 = 57,600 bytes.
typedef void (*ZelScalePlaneQuarterFunc)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                         ZelUint8 *scratch, ZelUint32 dstWidth, ZelUint32 dstHeight);
// Resamples widths only: row y of the source gives row y of the output. Positions restart at each
// row, so rows do not depend on one another.
typedef void (*ZelResampleRowsFunc)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                    ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch);
// First half of a two-pass cubic resize. The sums are stored unrounded at 32 times the sample
// scale, so a flat 255 becomes 8,160. dstPitch counts 16-bit samples, not bytes, as it is added to
// a typed pointer.
typedef void (*ZelResampleRowsTo16Func)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                        ZelInt16 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch);
// Second half of a two-pass resize whose first pass went over the columns. srcPitch counts 16-bit
// samples. Both passes scale by 32, hence the final shift by 10.
typedef void (*ZelResampleRowsFrom16Func)(const ZelInt16 *src, ZelInt32 srcPitch, ZelUint32 srcWidth,
                                          ZelUint32 rows, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth,
                                          ZelUint8 *scratch);
// Resamples heights only. One tap position and phase serve a whole output row, with row indices
// clamped to 0 .. srcRows - 1.
typedef void (*ZelResampleColumnsFunc)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                       ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows);
typedef void (*ZelResampleColumnsTo16Func)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                           ZelUint32 srcRows, ZelInt16 *dst, ZelInt32 dstPitch, ZelUint32 dstRows);
// Completes a resize begun by the rows-to-16 pass. Source samples may be negative or above 8,160,
// since the cubic weights overshoot, and clipping to a byte waits until here.
typedef void (*ZelResampleColumnsFrom16Func)(const ZelInt16 *src, ZelInt32 srcPitch, ZelUint32 width,
                                             ZelUint32 srcRows, ZelUint8 *dst, ZelInt32 dstPitch,
                                             ZelUint32 dstRows);

// The suffix s is pasted onto each name: an empty argument declares the public names, _c the
// references. The vector forms are declared by hand below because not every kernel has one for
// each instruction set. A changed parameter list has to be changed here, in the function types
// above and in those declarations alike.
#define ZEL_SCALE_KERNEL_FORMS(s)                                                                                \
    void ZelScalePlaneHalf##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,         \
                              ZelUint32 dstWidth, ZelUint32 dstHeight, ZelUint8 hasRowAbove,                    \
                              ZelUint8 hasRowBelow);                                                            \
    void ZelScalePlaneHalfBox##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,      \
                                 ZelUint32 dstWidth, ZelUint32 dstHeight);                                      \
    void ZelScalePlaneQuarter##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,      \
                                 ZelUint8 *scratch, ZelUint32 dstWidth, ZelUint32 dstHeight);                   \
    void ZelScalePlaneThreeQuarters##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,\
                                       ZelUint32 dstWidth, ZelUint32 dstHeight);                                \
    void ZelResampleRowsLinear##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,   \
                                  ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch);     \
    void ZelResampleRowsCubic##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,    \
                                 ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch);      \
    void ZelResampleRowsCubicTo16##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth,                \
                                     ZelUint32 rows, ZelInt16 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth,      \
                                     ZelUint8 *scratch);                                                        \
    void ZelResampleRowsCubicFrom16##s(const ZelInt16 *src, ZelInt32 srcPitch, ZelUint32 srcWidth,              \
                                       ZelUint32 rows, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth,    \
                                       ZelUint8 *scratch);                                                      \
    void ZelResampleColumnsLinear##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,                   \
                                     ZelUint32 srcRows, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows);   \
    void ZelResampleColumnsCubic##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows, \
                                    ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows);                       \
    void ZelResampleColumnsCubicTo16##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,                \
                                        ZelUint32 srcRows, ZelInt16 *dst, ZelInt32 dstPitch,                    \
                                        ZelUint32 dstRows);                                                     \
    void ZelResampleColumnsCubicFrom16##s(const ZelInt16 *src, ZelInt32 srcPitch, ZelUint32 width,              \
                                          ZelUint32 srcRows, ZelUint8 *dst, ZelInt32 dstPitch,                  \
                                          ZelUint32 dstRows);

// Public entry points (forward to the slots) and plain references.
ZEL_SCALE_KERNEL_FORMS()
ZEL_SCALE_KERNEL_FORMS(_c)

// The name the encoder knows the half-scaling slot by: a plane region
// decimated 2:1, the filter repeating the edge row where a flag says the
// region has no neighbour row above or below it.
static inline void ZelVideoDecimate2to1(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                        ZelUint32 dstWidth, ZelUint32 dstHeight, ZelUint8 noRowAbove,
                                        ZelUint8 noRowBelow)
{
    // The flags here have the opposite sense to the kernel's, so each is inverted: noRowAbove = 1
    // becomes hasRowAbove = 0. Any nonzero value counts as set.
    ZelScalePlaneHalf(src, srcPitch, dst, dstPitch, dstWidth, dstHeight, noRowAbove ? 0 : 1, noRowBelow ? 0 : 1);
}

// Vector forms.
void ZelScalePlaneHalfBox_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                               ZelUint32 dstWidth, ZelUint32 dstHeight);
// Output 0 and the tail are summed singly, because column 2x - 1 or 2x + 2 may need clamping or a
// 16-byte load would pass the last column. At dstWidth 10 one step covers outputs 1 .. 8 and reads
// up to column 19, the last one; at 9 no step fits.
void ZelScalePlaneHalf_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                            ZelUint32 dstWidth, ZelUint32 dstHeight, ZelUint8 hasRowAbove, ZelUint8 hasRowBelow);
// Columns are weighed first, into scratch, then rows, and each pass rounds to a byte with (sum +
// 4) >> 3. Samples 0, 10, 20, 30 give (120 + 4) >> 3 = 15. Merging or swapping the passes would
// change the rounding and so the output bytes.
void ZelScalePlaneQuarter_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                               ZelUint8 *scratch, ZelUint32 dstWidth, ZelUint32 dstHeight);
// Each 4 x 4 block gives 3 x 3 outputs: corners weigh 177, 36, 36, 7, edges 107, 107, 21, 21, and
// the centre is the rounded mean of the inner four samples. For dstWidth 48 there are 16 blocks;
// the steps take 8 and the plain form the other 8, as a step must not end on the last block, where
// its fourth byte would land past the row.
void ZelScalePlaneThreeQuarters_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                     ZelUint32 dstWidth, ZelUint32 dstHeight);
// Positions of the next four outputs are tried on a copy, which replaces the real one only when
// all taps lie inside the row; otherwise one output is summed with clamped taps. Going from 1920
// to 1280, the first output lies at tap 0, phase 4, with weights 24 and 8: samples 100 and 140
// give (3,520 + 16) >> 5 = 110.
void ZelResampleRowsLinear_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch);
// Needs taps j - 1 .. j + 2 inside the row for a vector step, hence j >= 1 and j + 3 <= srcWidth.
// The weights come from a 16-bit copy of g_ZelCubicWeights built on first use.
void ZelResampleRowsCubic_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                               ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch);
void ZelResampleRowsCubicTo16_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                   ZelInt16 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch);
// Clamps its own taps, so it does not read the edge copies that the columns-to-16 pass leaves
// beside each row. A flat 200 arrives as 6,400 and gives (204,800 + 512) >> 10 = 200.
void ZelResampleRowsCubicFrom16_sse2(const ZelInt16 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                     ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch);
void ZelResampleColumnsLinear_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                   ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows);
// The shift is arithmetic and the pack saturates, which together do the clipping: a sum of -1,530
// becomes -48 and is stored as 0, and 9,690 becomes 303 and is stored as 255.
void ZelResampleColumnsCubic_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                  ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows);
// Writes outside the width as well: two copies of the first sample before each row and three of
// the last after it. So dst must point at least two samples into its buffer, and dstPitch must be
// at least width + 5, or one row's copies overwrite another's.
void ZelResampleColumnsCubicTo16_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                      ZelInt16 *dst, ZelInt32 dstPitch, ZelUint32 dstRows);
// Sums need 32-bit lanes: a flat 8,160 already totals 261,120. Weights are packed in pairs per
// lane, the lower one cut to 16 bits first so that a negative weight does not spill its sign bits
// into its neighbour.
void ZelResampleColumnsCubicFrom16_sse2(const ZelInt16 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                        ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows);

// The SSSE3 set has no form of ZelResampleColumnsCubicFrom16, so that slot has to take another
// form even where SSSE3 is present.
void ZelScalePlaneHalfBox_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                ZelUint32 dstWidth, ZelUint32 dstHeight);
void ZelScalePlaneHalf_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                             ZelUint32 dstWidth, ZelUint32 dstHeight, ZelUint8 hasRowAbove, ZelUint8 hasRowBelow);
// The SSSE3 form with its inner steps in AVX2 (ZEL_VIDEO_CPU_AVX2 with SSSE3).
void ZelScalePlaneHalf_avx2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                            ZelUint32 dstWidth, ZelUint32 dstHeight, ZelUint8 hasRowAbove, ZelUint8 hasRowBelow);
void ZelScalePlaneQuarter_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                ZelUint8 *scratch, ZelUint32 dstWidth, ZelUint32 dstHeight);
void ZelScalePlaneThreeQuarters_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                      ZelUint32 dstWidth, ZelUint32 dstHeight);
// The SSE2 row resamplers ignore scratch, but the parameter stays in every form because all of
// them share one function type.
void ZelResampleRowsLinear_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                 ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch);
void ZelResampleRowsCubic_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch);
void ZelResampleRowsCubicTo16_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                    ZelInt16 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch);
void ZelResampleRowsCubicFrom16_ssse3(const ZelInt16 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                      ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch);
void ZelResampleColumnsLinear_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                    ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows);
void ZelResampleColumnsCubic_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                   ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows);
void ZelResampleColumnsCubicTo16_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                       ZelInt16 *dst, ZelInt32 dstPitch, ZelUint32 dstRows);

// The 4-tap weights by phase (taps j - 1 .. j + 2, each row summing to 32).
extern const ZelInt32 g_ZelCubicWeights[16][4];

// Scales three planes; fixed ratios (2:1, 4:1, 4:3) through their kernels,
// any other size bilinearly. Does nothing for a zero size or when its scratch
// cannot be allocated.
void ZelI420Scale(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                  const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelInt32 srcWidth, ZelInt32 srcHeight, ZelUint8 *dstY,
                  ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV, ZelInt32 dstVPitch,
                  ZelInt32 dstWidth, ZelInt32 dstHeight, ZelAllocator *allocator);
// The same with smoothing before 2:1 and the cubic (luma) and linear
// (chroma) resamplers for other sizes. False, writing nothing, for a zero or
// odd size or when scratch is lacking.
ZelBool ZelI420ScaleFiltered(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                             const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelInt32 srcWidth, ZelInt32 srcHeight,
                             ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch,
                             ZelUint8 *dstV, ZelInt32 dstVPitch, ZelInt32 dstWidth, ZelInt32 dstHeight,
                             ZelAllocator *allocator);

#endif  // ZEL_SCALE_KERNELS_H
