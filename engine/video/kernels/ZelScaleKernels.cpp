// Plain reference forms of the scaling kernels, their entry points, and the
// two 4:2:0 scalers.
#include "ZelScaleKernels.h"

#include <string.h>

#include "ZelFilterKernels.h"
#include "ZelPlaneKernels.h"
#include "ZelScaleKernelsInternal.h"
#include "ZelVideoKernels.h"

// Resizes 8-bit planes and whole 4:2:0 pictures, at the exact ratios 2:1, 4:1 and 4:3 or at other
// ratios through 2-tap and 4-tap filters. The entry points call whatever function the kernel table
// holds, and the _c functions are plain forms with matching signatures. Both picture scalers put
// their planes in a PlaneSet, try the exact ratios first and then fall back, one to bilinear tap
// tables, the other to separate row and column passes. Pitches count elements of the pointer's
// type, so for 16-bit rows they are not byte counts.
#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

// One row per phase, in sixteenths of a source step. Each row sums to 32, so flat areas keep their
// value, and row 16 - k is row k reversed, so the filter treats both directions alike. The
// positive weights of a row sum to at most 38 and the negative ones to at least -6, which bounds a
// sum over bytes to -1530 .. 9690.
const ZelInt32 g_ZelCubicWeights[16][4] = {
    {0, 32, 0, 0},    {-1, 32, 2, -1},  {-2, 31, 4, -1},  {-3, 30, 6, -1},  {-3, 28, 8, -1},  {-4, 26, 11, -1},
    {-4, 24, 14, -2}, {-3, 22, 16, -3}, {-3, 19, 19, -3}, {-3, 16, 22, -3}, {-2, 14, 24, -4}, {-1, 11, 26, -4},
    {-1, 8, 28, -3},  {-1, 6, 30, -3},  {-1, 4, 31, -2},  {-1, 2, 32, -1},
};

namespace
{

inline ZelUint8 ClipByte(ZelInt32 v)
{
    return (ZelUint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

using Positions = ZelResamplePositions;

inline ZelInt32 ClampIndex(ZelInt32 i, ZelUint32 count)
{
    return ZelResampleClampIndex(i, count);
}

// Sum over the taps of one output sample; at(k) reads the clamped source
// sample k.
template <int kTaps, typename At>
inline ZelInt32 TapSum(ZelInt32 j, ZelUint32 phase, ZelUint32 count, const At &at)
{
    // The two weights sum to 32, the same scale as the cubic table, so Finish can round both kinds
    // alike. Phase 4 gives 24 and 8: samples 100 and 200 sum to 4000, which becomes 125.
    if (kTaps == 2)
        return (ZelInt32)(32 - 2 * phase) * at(ClampIndex(j, count)) + (ZelInt32)(2 * phase) * at(ClampIndex(j + 1, count));
    // The phase indexes a table of 16 rows and has to stay in 0 .. 15. At phase 0 only the tap at
    // j has weight, so a sample that falls exactly on a source position comes through unchanged.
    const ZelInt32 *w = g_ZelCubicWeights[phase];
    return w[0] * at(ClampIndex(j - 1, count)) + w[1] * at(ClampIndex(j, count)) + w[2] * at(ClampIndex(j + 1, count)) +
           w[3] * at(ClampIndex(j + 2, count));
}

// How a sum becomes an output value.
enum class Output
{
    // Needs no clipping: the weights are not negative and sum to 32, so the largest result is
    // (8160 + 16) >> 5 = 255.
    Linear8,   // (sum + 16) >> 5
    // Negative weights can overshoot. At phase 8, samples 0, 255, 255, 0 sum to 9690, which rounds
    // to 303 and has to be clipped to 255.
    Cubic8,    // (sum + 16) >> 5, clipped
    // Kept at 32 times the sample value, without rounding, so that a two-pass resample rounds just
    // once, at its end. The range -1530 .. 9690 fits 16 bits.
    Cubic16,   // the sum
    // Two passes multiply the scale to 32 * 32 = 1024, hence the shift by 10 with 512 as one half.
    From16,    // (sum + 512) >> 10, clipped
};

// kOut is a template constant, so the choice is settled at compile time and costs nothing per
// sample. Adding half the divisor before the shift rounds to nearest.
template <Output kOut, typename T>
inline T Finish(ZelInt32 sum)
{
    switch (kOut)
    {
    case Output::Linear8:
        return (T)((sum + 16) >> 5);
    case Output::Cubic8:
        return (T)ClipByte((sum + 16) >> 5);
    case Output::Cubic16:
        return (T)sum;
    default:
        return (T)ClipByte((sum + 512) >> 10);
    }
}

// Computes each output sample straight from its row, clamping every tap index to the row, so
// nothing outside srcWidth is read. This holds for 16-bit input too: the edge copies that
// ResampleColumns leaves beside its rows are not needed here.
template <int kTaps, Output kOut, typename In, typename Out>
void ResampleRows(const In *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows, Out *dst, ZelInt32 dstPitch,
                  ZelUint32 dstWidth)
{
    // An empty source has no edge sample to clamp to, so the destination is left untouched.
    if (srcWidth == 0 || dstWidth == 0)
        return;
    for (ZelUint32 y = 0; y < rows; y++)
    {
        const In *s = ZEL_ROW(src, srcPitch, y);
        Out *d = ZEL_ROW(dst, dstPitch, y);
        // Made anew for each row because Next steps it along; every row then gets the same run of
        // positions and phases.
        Positions p(srcWidth, dstWidth);
        for (ZelUint32 x = 0; x < dstWidth; x++)
        {
            ZelInt32 j;
            ZelUint32 phase;
            p.Next(&j, &phase);
            d[x] = Finish<kOut, Out>(TapSum<kTaps>(j, phase, srcWidth, [s](ZelInt32 k) { return (ZelInt32)s[k]; }));
        }
    }
}

// The counterpart of ResampleRows for the vertical direction. Positions advance once per output
// row, so all columns of a row share one j and phase, and the taps walk down the source by
// srcPitch.
template <int kTaps, Output kOut, typename In, typename Out>
void ResampleColumns(const In *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows, Out *dst,
                     ZelInt32 dstPitch, ZelUint32 dstRows)
{
    if (srcRows == 0 || dstRows == 0)
        return;
    Positions p(srcRows, dstRows);
    for (ZelUint32 y = 0; y < dstRows; y++)
    {
        ZelInt32 j;
        ZelUint32 phase;
        p.Next(&j, &phase);
        Out *d = ZEL_ROW(dst, dstPitch, y);
        for (ZelUint32 x = 0; x < width; x++)
            d[x] = Finish<kOut, Out>(TapSum<kTaps>(j, phase, srcRows, [src, srcPitch, x](ZelInt32 k) {
                return (ZelInt32)ZEL_ROW(src, srcPitch, k)[x];
            }));
        // The 16-bit rows carry copies of their edge values on either side,
        // so that the horizontal pass may read past the row.
        if constexpr (kOut == Output::Cubic16)
        {
            // An empty row has no d[0] or d[width - 1] to copy from.
            if (width > 0)
            {
                // Writes two samples before the row and, on the next line, three after it. The
                // destination needs that room around every row, the first one included, and a
                // pitch of at least width + 5 so that copies do not land in a neighbouring row.
                d[-2] = d[-1] = d[0];
                d[width] = d[width + 1] = d[width + 2] = d[width - 1];
            }
        }
    }
}

// The weights of the 4 x 4 2:1 kernel; rows and columns 2y - 1 .. 2y + 2.
const int kHalfWeights[4][4] = {{1, 2, 2, 1}, {2, 11, 11, 2}, {2, 11, 11, 2}, {1, 2, 2, 1}};

}  // namespace

// Entry points ------------------------------------------------------------------

void ZelScalePlaneHalf(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth,
                       ZelUint32 dstHeight, ZelUint8 hasRowAbove, ZelUint8 hasRowBelow)
{
    // The macro yields a function pointer of the named type and the next line calls it, so type
    // and slot must belong together. The other entry points work the same way.
    ZEL_VIDEO_KERNEL_GET(ZelScalePlaneHalfFunc, ZEL_VIDEO_KERNEL_SCALE_PLANE_HALF)
    (src, srcPitch, dst, dstPitch, dstWidth, dstHeight, hasRowAbove, hasRowBelow);
}

void ZelScalePlaneHalfBox(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                          ZelUint32 dstWidth, ZelUint32 dstHeight)
{
    ZEL_VIDEO_KERNEL_GET(ZelScalePlaneBoxFunc, ZEL_VIDEO_KERNEL_SCALE_PLANE_HALF_BOX)
    (src, srcPitch, dst, dstPitch, dstWidth, dstHeight);
}

void ZelScalePlaneQuarter(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                          ZelUint8 *scratch, ZelUint32 dstWidth, ZelUint32 dstHeight)
{
    ZEL_VIDEO_KERNEL_GET(ZelScalePlaneQuarterFunc, ZEL_VIDEO_KERNEL_SCALE_PLANE_QUARTER)
    (src, srcPitch, dst, dstPitch, scratch, dstWidth, dstHeight);
}

void ZelScalePlaneThreeQuarters(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                ZelUint32 dstWidth, ZelUint32 dstHeight)
{
    ZEL_VIDEO_KERNEL_GET(ZelScalePlaneBoxFunc, ZEL_VIDEO_KERNEL_SCALE_PLANE_THREE_QUARTERS)
    (src, srcPitch, dst, dstPitch, dstWidth, dstHeight);
}

// Defines an entry point that forwards its arguments unchanged. The scratch pointer is passed
// along for kernels that want working memory, though the plain row forms ignore it; in and out set
// the sample types and must agree with the function type.
#define ZEL_RESAMPLE_ROWS_ENTRY(name, type, slot, in, out)                                                       \
    void name(const in *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows, out *dst, ZelInt32 dstPitch, \
              ZelUint32 dstWidth, ZelUint8 *scratch)                                                             \
    {                                                                                                            \
        ZEL_VIDEO_KERNEL_GET(type, slot)(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth, scratch);       \
    }
// The column version takes no scratch, and its sizes come in a different order: width is shared by
// source and destination, while the row counts differ.
#define ZEL_RESAMPLE_COLUMNS_ENTRY(name, type, slot, in, out)                                                    \
    void name(const in *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows, out *dst, ZelInt32 dstPitch, \
              ZelUint32 dstRows)                                                                                 \
    {                                                                                                            \
        ZEL_VIDEO_KERNEL_GET(type, slot)(src, srcPitch, width, srcRows, dst, dstPitch, dstRows);                 \
    }

ZEL_RESAMPLE_ROWS_ENTRY(ZelResampleRowsLinear, ZelResampleRowsFunc, ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_LINEAR, ZelUint8,
                        ZelUint8)
ZEL_RESAMPLE_ROWS_ENTRY(ZelResampleRowsCubic, ZelResampleRowsFunc, ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC, ZelUint8,
                        ZelUint8)
ZEL_RESAMPLE_ROWS_ENTRY(ZelResampleRowsCubicTo16, ZelResampleRowsTo16Func, ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC_TO16,
                        ZelUint8, ZelInt16)
ZEL_RESAMPLE_ROWS_ENTRY(ZelResampleRowsCubicFrom16, ZelResampleRowsFrom16Func,
                        ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC_FROM16, ZelInt16, ZelUint8)
ZEL_RESAMPLE_COLUMNS_ENTRY(ZelResampleColumnsLinear, ZelResampleColumnsFunc, ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_LINEAR,
                           ZelUint8, ZelUint8)
ZEL_RESAMPLE_COLUMNS_ENTRY(ZelResampleColumnsCubic, ZelResampleColumnsFunc, ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_CUBIC,
                           ZelUint8, ZelUint8)
ZEL_RESAMPLE_COLUMNS_ENTRY(ZelResampleColumnsCubicTo16, ZelResampleColumnsTo16Func,
                           ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_CUBIC_TO16, ZelUint8, ZelInt16)
ZEL_RESAMPLE_COLUMNS_ENTRY(ZelResampleColumnsCubicFrom16, ZelResampleColumnsFrom16Func,
                           ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_CUBIC_FROM16, ZelInt16, ZelUint8)

// Plain forms -------------------------------------------------------------------

// Rows outside the picture take its edge row unless the caller says the
// neighbouring row exists in memory; columns always take the edge column. A
// single output row with both flags 0 applies both edge rules to itself.
void ZelScalePlaneHalf_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                         ZelUint32 dstWidth, ZelUint32 dstHeight, ZelUint8 hasRowAbove, ZelUint8 hasRowBelow)
{
    // The edges are derived from the output size, not from a source size: 4 output rows make row 7
    // the last one. 64-bit arithmetic keeps the doubling from overflowing and lets the row above
    // be -1.
    ZelInt64 lastRow = 2 * (ZelInt64)dstHeight - 1;
    ZelInt64 lastColumn = 2 * (ZelInt64)dstWidth - 1;
    for (ZelUint32 y = 0; y < dstHeight; y++)
    {
        const ZelUint8 *rows[4];
        for (int k = 0; k < 4; k++)
        {
            ZelInt64 r = 2 * (ZelInt64)y - 1 + k;
            // Without a row above, output row 0 reads source rows 0, 0, 1, 2. With the flag set it
            // reads row -1, which then has to be valid memory just before src.
            if (r < 0 && !hasRowAbove)
                r = 0;
            // With 4 output rows, the last one wants source rows 5 to 8; row 8 is replaced by row
            // 7 unless hasRowBelow says that it can be read.
            if (r > lastRow && !hasRowBelow)
                r = lastRow;
            rows[k] = ZEL_ROW(src, srcPitch, r);
        }
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, y);
        for (ZelUint32 x = 0; x < dstWidth; x++)
        {
            ZelInt64 columns[4];
            for (int k = 0; k < 4; k++)
            {
                ZelInt64 c = 2 * (ZelInt64)x - 1 + k;
                // Output column 0 reads source columns 0, 0, 1, 2, so no sample beside the picture
                // is touched, whatever the row flags say.
                columns[k] = c < 0 ? 0 : c > lastColumn ? lastColumn : c;
            }
            int sum = 0;
            for (int r = 0; r < 4; r++)
                for (int c = 0; c < 4; c++)
                    sum += kHalfWeights[r][c] * rows[r][columns[c]];
            // The 16 weights sum to 64, so adding 32 and shifting by 6 rounds to nearest and the
            // result stays within a byte without clipping.
            d[x] = (ZelUint8)((sum + 32) >> 6);
        }
    }
}

void ZelScalePlaneHalfBox_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                            ZelUint32 dstWidth, ZelUint32 dstHeight)
{
    // Each output is the rounded mean of its own 2 x 2 block: 10, 11, 12 and 14 sum to 47 and give
    // 12. Blocks do not overlap, so no edge rule is needed, but the source must hold twice the
    // output size in both directions.
    for (ZelUint32 y = 0; y < dstHeight; y++)
    {
        const ZelUint8 *a = ZEL_ROW(src, srcPitch, 2 * (ZelInt64)y), *b = ZEL_ROW(src, srcPitch, 2 * (ZelInt64)y + 1);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, y);
        for (ZelUint32 x = 0; x < dstWidth; x++)
            d[x] = (ZelUint8)((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
}

// Works in two passes with weights 1, 3, 3, 1, first down the columns into scratch, then along the
// rows out of it. The vertical pass keeps full width, so scratch must hold 4 * dstWidth *
// dstHeight bytes.
void ZelScalePlaneQuarter_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                            ZelUint8 *scratch, ZelUint32 dstWidth, ZelUint32 dstHeight)
{
    size_t columns = 4 * (size_t)dstWidth;
    for (ZelUint32 y = 0; y < dstHeight; y++)
    {
        const ZelUint8 *r[4];
        for (int k = 0; k < 4; k++)
            r[k] = ZEL_ROW(src, srcPitch, 4 * (ZelInt64)y + k);
        ZelUint8 *t = scratch + y * columns;
        // The weights sum to 8 and 4 is one half: 10, 20, 30, 40 give (200 + 4) >> 3 = 25. Values
        // are rounded to bytes here and once more in the second pass.
        for (size_t c = 0; c < columns; c++)
            t[c] = (ZelUint8)((r[0][c] + 3 * r[1][c] + 3 * r[2][c] + r[3][c] + 4) >> 3);
    }
    // Reads only scratch, using the same row stride of 4 * dstWidth with which the first loop
    // filled it.
    for (ZelUint32 y = 0; y < dstHeight; y++)
    {
        const ZelUint8 *t = scratch + y * columns;
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, y);
        for (ZelUint32 x = 0; x < dstWidth; x++)
            d[x] = (ZelUint8)((t[4 * x] + 3 * t[4 * x + 1] + 3 * t[4 * x + 2] + t[4 * x + 3] + 4) >> 3);
    }
}

// Each 4 x 4 block gives 3 x 3 outputs; corners and edge middles weigh
// their own samples and the next ones inwards, the centre is the mean of
// the middle 2 x 2.
void ZelScalePlaneThreeQuarters_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                  ZelUint32 dstWidth, ZelUint32 dstHeight)
{
    // Counts are rounded up to whole blocks: a dstWidth of 4 makes 2 blocks, which read 8 source
    // columns and write 6. Callers need output sizes divisible by 3, or room for the excess on
    // both sides.
    ZelUint32 bands = (dstHeight + 2) / 3, blocks = (dstWidth + 2) / 3;
    for (ZelUint32 band = 0; band < bands; band++)
    {
        const ZelUint8 *r[4];
        for (int k = 0; k < 4; k++)
            r[k] = ZEL_ROW(src, srcPitch, 4 * (ZelInt64)band + k);
        ZelUint8 *d[3];
        for (int k = 0; k < 3; k++)
            d[k] = ZEL_ROW(dst, dstPitch, 3 * (ZelInt64)band + k);
        for (ZelUint32 b = 0; b < blocks; b++)
        {
            size_t c = 4 * (size_t)b, o = 3 * (size_t)b;
            auto s = [&](int row, int column) -> int { return r[row][c + column]; };
            auto corner = [&](int r0, int c0, int r1, int c1) {
                // Row r0 and column c0 name the block's corner sample, r1 and c1 the next ones
                // inwards. The weights sum to 256: a corner of 100 with three neighbours of 200
                // gives 33628 >> 8 = 131.
                return (ZelUint8)((177 * s(r0, c0) + 36 * s(r0, c1) + 36 * s(r1, c0) + 7 * s(r1, c1) + 128) >> 8);
            };
            auto edge = [&](int ra, int ca, int rb, int cb, int rc, int cc, int rd, int cd) {
                // The first two samples lie on the block's border and weigh 107 each, the two
                // behind them 21 each, again 256 in total. Passing them in another order would
                // blur the edge inwards.
                return (ZelUint8)((107 * s(ra, ca) + 107 * s(rb, cb) + 21 * s(rc, cc) + 21 * s(rd, cd) + 128) >> 8);
            };
            d[0][o] = corner(0, 0, 1, 1);
            d[0][o + 1] = edge(0, 1, 0, 2, 1, 1, 1, 2);
            d[0][o + 2] = corner(0, 3, 1, 2);
            d[1][o] = edge(1, 0, 2, 0, 1, 1, 2, 1);
            d[1][o + 1] = (ZelUint8)((s(1, 1) + s(1, 2) + s(2, 1) + s(2, 2) + 2) >> 2);
            d[1][o + 2] = edge(1, 3, 2, 3, 1, 2, 2, 2);
            d[2][o] = corner(3, 0, 2, 1);
            d[2][o + 1] = edge(3, 1, 3, 2, 2, 1, 2, 2);
            d[2][o + 2] = corner(3, 3, 2, 2);
        }
    }
}

// The unnamed last parameter is unused, and is there so that the signature fits the function type
// shared by the row kernels.
void ZelResampleRowsLinear_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                             ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *)
{
    ResampleRows<2, Output::Linear8>(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth);
}

void ZelResampleRowsCubic_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                            ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *)
{
    ResampleRows<4, Output::Cubic8>(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth);
}

// Output samples are 32 times the input scale, so a flat 255 becomes 8160. Unlike the 16-bit
// column form, this one writes exactly dstWidth samples and no edge copies.
void ZelResampleRowsCubicTo16_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                ZelInt16 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *)
{
    ResampleRows<4, Output::Cubic16>(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth);
}

// Expects input at 32 times the sample scale, as the To16 forms produce it; plain sample values
// would come out about 32 times too dark.
void ZelResampleRowsCubicFrom16_c(const ZelInt16 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                  ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *)
{
    ResampleRows<4, Output::From16>(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth);
}

void ZelResampleColumnsLinear_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows)
{
    ResampleColumns<2, Output::Linear8>(src, srcPitch, width, srcRows, dst, dstPitch, dstRows);
}

void ZelResampleColumnsCubic_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                               ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows)
{
    ResampleColumns<4, Output::Cubic8>(src, srcPitch, width, srcRows, dst, dstPitch, dstRows);
}

// Each destination row must have two writable samples before it and three after its width for the
// edge copies.
void ZelResampleColumnsCubicTo16_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                   ZelInt16 *dst, ZelInt32 dstPitch, ZelUint32 dstRows)
{
    ResampleColumns<4, Output::Cubic16>(src, srcPitch, width, srcRows, dst, dstPitch, dstRows);
}

// Reads only columns 0 to width - 1 of each row, so it can follow the 16-bit row form, which
// leaves no edge copies.
void ZelResampleColumnsCubicFrom16_c(const ZelInt16 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                     ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows)
{
    ResampleColumns<4, Output::From16>(src, srcPitch, width, srcRows, dst, dstPitch, dstRows);
}

// Scalers ---------------------------------------------------------------------

namespace
{

// Per-plane view of one scaling job, with luma at index 0 and the two chroma planes at 1 and 2. It
// borrows the caller's pointers and owns no memory.
struct PlaneSet
{
    const ZelUint8 *src[3];
    ZelInt32 srcPitch[3];
    ZelUint8 *dst[3];
    ZelInt32 dstPitch[3];
    ZelUint32 srcWidth[3], srcHeight[3], dstWidth[3], dstHeight[3];
};

PlaneSet MakePlanes(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                    const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelInt32 srcWidth, ZelInt32 srcHeight, ZelUint8 *dstY,
                    ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV, ZelInt32 dstVPitch,
                    ZelInt32 dstWidth, ZelInt32 dstHeight)
{
    PlaneSet p = {{srcY, srcU, srcV}, {srcYPitch, srcUPitch, srcVPitch}, {dstY, dstU, dstV},
                  {dstYPitch, dstUPitch, dstVPitch}, {}, {}, {}, {}};
    for (int i = 0; i < 3; i++)
    {
        // Chroma sizes are halved and rounded down, so a width of 5 gives 2 and a width of 1 gives
        // 0. The casts rely on the scalers having rejected sizes below 1 beforehand.
        int shift = i == 0 ? 0 : 1;
        p.srcWidth[i] = (ZelUint32)srcWidth >> shift;
        p.srcHeight[i] = (ZelUint32)srcHeight >> shift;
        p.dstWidth[i] = (ZelUint32)dstWidth >> shift;
        p.dstHeight[i] = (ZelUint32)dstHeight >> shift;
    }
    return p;
}

// The two source positions and weights for one output column or row. w0 + w1 is 256, so a weighted
// sum shifted by 8 stays within a byte.
struct BilinearTap
{
    ZelUint32 i0, i1;  // i1 is i0 + 1, limited per plane
    ZelUint32 w0, w1;
};

void FillBilinear(BilinearTap *taps, ZelUint32 count, ZelUint32 step)
{
    for (ZelUint32 j = 0; j < count; j++)
    {
        // Position in 1/256ths of a source sample. With a step of 384, output 3 is at 1152, which
        // gives i0 = 4 and equal weights of 128.
        ZelUint32 p = j * step;
        taps[j].i0 = p >> 8;
        // May point past the last sample: the table does not know the plane's size, so Bilinear
        // limits the index.
        taps[j].i1 = taps[j].i0 + 1;
        taps[j].w1 = p - (taps[j].i0 << 8);
        taps[j].w0 = 256 - taps[j].w1;
    }
}

void Bilinear(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 srcHeight, ZelUint8 *dst,
              ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint32 dstHeight, const BilinearTap *columns,
              const BilinearTap *rows)
{
    // A picture one sample wide or high has empty chroma planes. Going on would make srcWidth - 1
    // or srcHeight - 1 wrap around.
    if (srcWidth == 0 || srcHeight == 0)
        return;
    for (ZelUint32 y = 0; y < dstHeight; y++)
    {
        const BilinearTap &ry = rows[y];
        ZelUint32 y1 = ry.i1 < srcHeight ? ry.i1 : srcHeight - 1;
        // Even i0 can run past a chroma plane, since the taps follow the luma sizes. Scaling
        // height 3 to 100 gives step 7; chroma row 49 is then at 343, so i0 is 1 although the
        // chroma source has only row 0.
        ZelUint32 y0 = ry.i0 < srcHeight ? ry.i0 : srcHeight - 1;
        const ZelUint8 *r0 = ZEL_ROW(src, srcPitch, y0), *r1 = ZEL_ROW(src, srcPitch, y1);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, y);
        for (ZelUint32 x = 0; x < dstWidth; x++)
        {
            const BilinearTap &cx = columns[x];
            ZelUint32 x0 = cx.i0 < srcWidth ? cx.i0 : srcWidth - 1;
            ZelUint32 x1 = cx.i1 < srcWidth ? cx.i1 : srcWidth - 1;
            // Blends along both source rows first and rounds each result to a byte; the vertical
            // blend below then works on a and b and rounds again.
            ZelUint32 a = (cx.w0 * r0[x0] + cx.w1 * r0[x1] + 128) >> 8;
            ZelUint32 b = (cx.w0 * r1[x0] + cx.w1 * r1[x1] + 128) >> 8;
            d[x] = (ZelUint8)((ry.w0 * a + ry.w1 * b + 128) >> 8);
        }
    }
}

// Chroma has to pass as well as luma: an output width of 6 has chroma width 3 and is accepted,
// while 9 has chroma width 4 and is refused.
bool AllowsThreeQuarters(const PlaneSet &p)
{
    // The 4:3 kernel reads and writes whole 3 x 3 output blocks.
    for (int i = 0; i < 3; i++)
        if (p.dstWidth[i] % 3 != 0 || p.dstHeight[i] % 3 != 0)
            return false;
    return true;
}

}  // namespace

// Reports no result: bad sizes, an oversized buffer or a failed allocation all return before any
// output is written, leaving the destination as it was.
void ZelI420Scale(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                  const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelInt32 srcWidth, ZelInt32 srcHeight, ZelUint8 *dstY,
                  ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV, ZelInt32 dstVPitch,
                  ZelInt32 dstWidth, ZelInt32 dstHeight, ZelAllocator *allocator)
{
    // The upper limit on the source keeps the 1/256 positions within 32 bits, as 0x7FFFFF << 8 is
    // 0x7FFFFF00.
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || srcWidth > 0x7FFFFF ||
        srcHeight > 0x7FFFFF)
        return;
    PlaneSet p = MakePlanes(srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, srcWidth, srcHeight, dstY, dstYPitch,
                            dstU, dstUPitch, dstV, dstVPitch, dstWidth, dstHeight);
    // Widened so that the ratio tests and size products below cannot overflow.
    ZelInt64 sw = srcWidth, sh = srcHeight, dw = dstWidth, dh = dstHeight;
    if (sw == 2 * dw && sh == 2 * dh)
    {
        for (int i = 0; i < 3; i++)
            ZelScalePlaneHalf(p.src[i], p.srcPitch[i], p.dst[i], p.dstPitch[i], p.dstWidth[i], p.dstHeight[i], 0, 0);
        return;
    }
    if (sw == 4 * dw && sh == 4 * dh)
    {
        // Since sw is 4 * dw, this is exactly the luma need of the quarter kernel: 640 x 480 to
        // 160 x 120 takes 640 * 120 = 76800 bytes. The smaller chroma planes reuse the same
        // buffer.
        ZelUint64 size = (ZelUint64)sw * dh;
        // The size is narrowed to 32 bits for the allocator, so a larger one has to be refused
        // rather than cut off. The same test guards the tap tables further down.
        if (size > 0xFFFFFFFFull)
            return;
        ZelUint8 *scratch = (ZelUint8 *)ZelAllocatorAllocate(allocator, (ZelUint32)size);
        if (scratch == nullptr)
            return;
        for (int i = 0; i < 3; i++)
            ZelScalePlaneQuarter(p.src[i], p.srcPitch[i], p.dst[i], p.dstPitch[i], scratch, p.dstWidth[i],
                                 p.dstHeight[i]);
        ZelAllocatorDeallocate(allocator, scratch, (ZelUint32)size);
        return;
    }
    if (3 * sw == 4 * dw && 3 * sh == 4 * dh && AllowsThreeQuarters(p))
    {
        for (int i = 0; i < 3; i++)
            ZelScalePlaneThreeQuarters(p.src[i], p.srcPitch[i], p.dst[i], p.dstPitch[i], p.dstWidth[i],
                                       p.dstHeight[i]);
        return;
    }
    // One block serves both tables, dw column taps followed by dh row taps, so a single
    // deallocation releases them.
    ZelUint64 size = ((ZelUint64)dw + (ZelUint64)dh) * sizeof(BilinearTap);
    if (size > 0xFFFFFFFFull)
        return;
    BilinearTap *columns = (BilinearTap *)ZelAllocatorAllocate(allocator, (ZelUint32)size);
    if (columns == nullptr)
        return;
    BilinearTap *rows = columns + dw;
    // The division rounds down, which keeps j * step below sw << 8. For 640 to 400 the step is 409
    // and the last luma column is at 399 * 409 = 163191, sample 637.
    FillBilinear(columns, (ZelUint32)dw, (ZelUint32)((sw << 8) / dw));
    FillBilinear(rows, (ZelUint32)dh, (ZelUint32)((sh << 8) / dh));
    // All planes share the tables because halving both sizes keeps the ratio; a chroma plane
    // simply uses the first half of the entries.
    for (int i = 0; i < 3; i++)
        Bilinear(p.src[i], p.srcPitch[i], p.srcWidth[i], p.srcHeight[i], p.dst[i], p.dstPitch[i], p.dstWidth[i],
                 p.dstHeight[i], columns, rows);
    ZelAllocatorDeallocate(allocator, columns, (ZelUint32)size);
}

// Returns ZEL_FALSE only before anything has been written, for sizes it does not accept or when
// the working memory cannot be had. Callers can then fall back to another method with the
// destination intact.
ZelBool ZelI420ScaleFiltered(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                             const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelInt32 srcWidth, ZelInt32 srcHeight,
                             ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch,
                             ZelUint8 *dstV, ZelInt32 dstVPitch, ZelInt32 dstWidth, ZelInt32 dstHeight,
                             ZelAllocator *allocator)
{
    ZelInt32 sizes[4] = {srcWidth, srcHeight, dstWidth, dstHeight};
    for (ZelInt32 s : sizes)
        if (s <= 0 || (s & 1) || s >= 8192)
            return ZEL_FALSE;
    PlaneSet p = MakePlanes(srcY, srcYPitch, srcU, srcUPitch, srcV, srcVPitch, srcWidth, srcHeight, dstY, dstYPitch,
                            dstU, dstUPitch, dstV, dstVPitch, dstWidth, dstHeight);
    ZelInt64 sw = srcWidth, sh = srcHeight, dw = dstWidth, dh = dstHeight;
    if (sw == 2 * dw && sh == 2 * dh)
    {
        // Sized for luma and reused by the chroma planes. At the largest accepted size, 3 * 8190 *
        // 8190 is about 201 million bytes.
        ZelUint64 size = 3 * (ZelUint64)sw * sh;
        ZelUint8 *scratch = size <= 0xFFFFFFFFull ? (ZelUint8 *)ZelAllocatorAllocate(allocator, (ZelUint32)size) : nullptr;
        if (scratch == nullptr)
            return ZEL_FALSE;
        ZelInt32 pitch = 3 * srcWidth;
        for (int i = 0; i < 3; i++)
        {
            // Smoothing has to come first, as the box step reads its result from scratch. Each
            // plane overwrites the one before, so both steps must finish before the next plane
            // starts.
            ZelSmoothPlaneInterior(p.src[i], p.srcPitch[i], p.srcWidth[i], p.srcHeight[i], scratch, pitch, 0, 0);
            ZelScalePlaneHalfBox(scratch, pitch, p.dst[i], p.dstPitch[i], p.dstWidth[i], p.dstHeight[i]);
        }
        ZelAllocatorDeallocate(allocator, scratch, (ZelUint32)size);
        return ZEL_TRUE;
    }
    if (sw == 4 * dw && sh == 4 * dh)
    {
        // Fits 32 bits without a test, because the size limits above keep sw below 8192 and dh
        // below 2048.
        ZelUint32 size = (ZelUint32)(sw * dh);
        ZelUint8 *scratch = (ZelUint8 *)ZelAllocatorAllocate(allocator, size);
        if (scratch == nullptr)
            return ZEL_FALSE;
        for (int i = 0; i < 3; i++)
            ZelScalePlaneQuarter(p.src[i], p.srcPitch[i], p.dst[i], p.dstPitch[i], scratch, p.dstWidth[i],
                                 p.dstHeight[i]);
        ZelAllocatorDeallocate(allocator, scratch, size);
        return ZEL_TRUE;
    }
    if (3 * sw == 4 * dw && 3 * sh == 4 * dh && AllowsThreeQuarters(p))
    {
        for (int i = 0; i < 3; i++)
            ZelScalePlaneThreeQuarters(p.src[i], p.srcPitch[i], p.dst[i], p.dstPitch[i], p.dstWidth[i],
                                       p.dstHeight[i]);
        return ZEL_TRUE;
    }
    // Row length of the middle picture: the larger width plus 16 to 31, rounded to a multiple of
    // 16. Width 100 gives 128. The spare samples take the five edge copies that the 16-bit column
    // pass writes around each row.
    ZelUint64 e = ((sw > dw ? sw : dw) + 31) & ~15ll;
    ZelUint64 maxRows = sh > dh ? sh : dh;
    // The factor 2 allows for 16-bit samples. The eight extra rows and the final 48 bytes leave
    // room for the index area of 8 * e bytes and for aligning both parts.
    ZelUint64 size = 2 * ((e + 32) * (maxRows + 8)) + 48;
    if (size > 0xFFFFFFFFull)
        return ZEL_FALSE;
    ZelUint8 *block = (ZelUint8 *)ZelAllocatorAllocate(allocator, (ZelUint32)size);
    if (block == nullptr)
        return ZEL_FALSE;
    ZelUint8 *indices = (ZelUint8 *)(((ZelUintPtr)block + 3) & ~(ZelUintPtr)3);
    // Placed after the 8 * e index bytes on a 16-byte boundary. Adding 31 rather than 15 leaves at
    // least 16 bytes in front, which the two edge copies before the first row need.
    ZelUint8 *middle = (ZelUint8 *)(((ZelUintPtr)indices + 8 * e + 31) & ~(ZelUintPtr)15);
    // The same memory seen as 16-bit samples for luma; chroma uses it as bytes through middle.
    // Only one view is in use per plane.
    ZelInt16 *middle16 = (ZelInt16 *)middle;
    ZelInt32 pitch = (ZelInt32)e;
    for (int i = 0; i < 3; i++)
    {
        // Luma gets the 4-tap filter and chroma the cheaper 2-tap one. A direction whose size does
        // not change is not filtered at all, so the middle picture is needed only when both sizes
        // change.
        bool luma = i == 0;
        ZelUint32 sW = p.srcWidth[i], sH = p.srcHeight[i], dW = p.dstWidth[i], dH = p.dstHeight[i];
        if (sW == dW && sH == dH)
            ZelPlaneCopy(p.src[i], p.srcPitch[i], p.dst[i], p.dstPitch[i], sW, sH);
        else if (sH == dH)
            (luma ? ZelResampleRowsCubic : ZelResampleRowsLinear)(p.src[i], p.srcPitch[i], sW, sH, p.dst[i],
                                                                  p.dstPitch[i], dW, indices);
        else if (sW == dW)
            (luma ? ZelResampleColumnsCubic : ZelResampleColumnsLinear)(p.src[i], p.srcPitch[i], sW, sH, p.dst[i],
                                                                        p.dstPitch[i], dH);
        else if (!luma)
        {
            // The middle picture holds bytes here, so chroma is rounded after each pass.
            ZelResampleColumnsLinear(p.src[i], p.srcPitch[i], sW, sH, middle, pitch, dH);
            ZelResampleRowsLinear(middle, pitch, sW, dH, p.dst[i], p.dstPitch[i], dW, indices);
        }
        else if (dH < sH)
        {
            // When the height shrinks, the vertical pass goes first so that the horizontal one has
            // fewer rows to do: 1280 x 720 to 640 x 400 passes through 1280 x 400. This order also
            // supplies the edge copies beside the rows.
            ZelResampleColumnsCubicTo16(p.src[i], p.srcPitch[i], sW, sH, middle16, pitch, dH);
            ZelResampleRowsCubicFrom16(middle16, pitch, sW, dH, p.dst[i], p.dstPitch[i], dW, indices);
        }
        else
        {
            // When the height grows, the horizontal pass goes first for the same reason: 640 x 400
            // to 1280 x 720 filters 400 rows instead of 720. The middle picture then has dW
            // columns and sH rows, which e and maxRows cover.
            ZelResampleRowsCubicTo16(p.src[i], p.srcPitch[i], sW, sH, middle16, pitch, dW, indices);
            ZelResampleColumnsCubicFrom16(middle16, pitch, dW, sH, p.dst[i], p.dstPitch[i], dH);
        }
    }
    // The allocator must get back the pointer it handed out, not the aligned indices or middle,
    // along with the size that was asked for.
    ZelAllocatorDeallocate(allocator, block, (ZelUint32)size);
    return ZEL_TRUE;
}
