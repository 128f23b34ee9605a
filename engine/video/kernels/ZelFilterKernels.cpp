// Plain reference forms of the plane and temporal filters and their entry
// points.
#include "ZelFilterKernels.h"
#include "ZelFilterKernelsInternal.h"

#include <string.h>

#include "ZelVideoKernels.h"

// Smooths, blurs, sharpens and rescales 8-bit planes in scalar code, and measures, mixes or
// selects between blocks of a current and a previous picture. Callers come in through the entry
// points, which look up a function by slot and pass their arguments on unchanged; the forms ending
// in _c do the work sample by sample. Sharpening first runs the interior smoother into a scratch
// plane, then takes its detail signal from there. The temporal measure and blend forms both run
// one step template, fed with the block operations of PlainTemporalOps and told apart by a single
// flag. Rows are addressed by signed pitch, so a plane may be walked upwards in memory.
#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

namespace
{

// The argument has to be signed and still unclipped: -5 gives 0 and 300 gives 255, where a plain
// cast would wrap them to 251 and 44.
inline ZelUint8 ClipByte(ZelInt32 v)
{
    return (ZelUint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Takes int so that byte samples are widened before the subtraction: 3 and 250 give 247 with no
// wrap.
inline int AbsDiff(int a, int b)
{
    return a > b ? a - b : b - a;
}

// Rows too few to filter are copied as one contiguous run, as the filters
// have always done for them.
inline void CopyRun(const ZelUint8 *src, ZelUint8 *dst, ZelUint32 width, ZelUint32 height)
{
    // The product is formed in 64 bits so that large sizes cannot wrap to zero and skip the copy.
    // No pitch is needed because the callers come here only with fewer than two rows, and memmove
    // lets source and destination overlap.
    if ((ZelUint64)width * height > 0)
        memmove(dst, src, (size_t)width * height);
}

// (8c + N8 + 8) >> 4 around column x of row r (rows r - 1 and r + 1 read
// from memory).
inline ZelUint8 Smooth3x3(const ZelUint8 *above, const ZelUint8 *row, const ZelUint8 *below, ZelUint32 x)
{
    // Reads columns x - 1 and x + 1, so callers keep x between 1 and width - 2.
    int n8 = above[x - 1] + above[x] + above[x + 1] + row[x - 1] + row[x + 1] + below[x - 1] + below[x] +
             below[x + 1];
    // The weights add up to 16, so a flat area keeps its value and the largest result, (16 * 255 +
    // 8) >> 4, is 255; no clipping is needed.
    return (ZelUint8)((8 * row[x] + n8 + 8) >> 4);
}

}  // namespace

// Entry points ------------------------------------------------------------------

void ZelSmoothPlane(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                    ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow)
{
    // The macro expression yields the function for this slot, typed by its first argument; the
    // bracketed list on the next line is the call itself.
    ZEL_VIDEO_KERNEL_GET(ZelSmoothPlaneFunc, ZEL_VIDEO_KERNEL_SMOOTH_PLANE)
    (src, srcPitch, width, height, dst, dstPitch, hasRowAbove, hasRowBelow);
}

// Takes the same arguments as ZelSmoothPlane but treats borders differently: the outer columns,
// and an outer row with no neighbour beyond it, are copied rather than filtered with a reduced
// kernel.
void ZelSmoothPlaneInterior(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                            ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow)
{
    ZEL_VIDEO_KERNEL_GET(ZelSmoothPlaneFunc, ZEL_VIDEO_KERNEL_SMOOTH_PLANE_INTERIOR)
    (src, srcPitch, width, height, dst, dstPitch, hasRowAbove, hasRowBelow);
}

// The unused argument only keeps its place in the signature; the plain form leaves it unnamed.
// Each edge flag that is set promises two readable rows or columns beyond that edge.
void ZelBlurPlane5x5(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                     ZelInt32 dstPitch, ZelInt32 unused, ZelInt32 hasLeft, ZelInt32 hasRight, ZelInt32 hasAbove,
                     ZelInt32 hasBelow, ZelInt32 strength)
{
    ZEL_VIDEO_KERNEL_GET(ZelBlurPlaneFunc, ZEL_VIDEO_KERNEL_BLUR_PLANE_5X5)
    (src, srcPitch, width, height, dst, dstPitch, unused, hasLeft, hasRight, hasAbove, hasBelow, strength);
}

// The scratch plane needs room for height rows of width samples at scratchPitch, because the whole
// smoothed picture is written there before sharpening starts.
void ZelSharpenPlane(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *scratch,
                     ZelInt32 scratchPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 shift)
{
    ZEL_VIDEO_KERNEL_GET(ZelSharpenPlaneFunc, ZEL_VIDEO_KERNEL_SHARPEN_PLANE)
    (src, srcPitch, width, height, scratch, scratchPitch, dst, dstPitch, shift);
}

// Works on exactly one 16 by 16 block, so there is no size to pass. In the plain form only the low
// byte of each of the last four arguments counts.
void ZelBrightnessContrast16x16(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain)
{
    ZEL_VIDEO_KERNEL_GET(ZelBrightnessContrastFunc, ZEL_VIDEO_KERNEL_BRIGHTNESS_CONTRAST_16X16)
    (src, srcPitch, dst, dstPitch, minimum, maximum, offset, gain);
}

// Stamps out an entry point with the full temporal argument list. Measure and blend share one
// function type, so generating both from one list keeps their argument order identical.
#define ZEL_TEMPORAL_ENTRY(name, slot)                                                                            \
    ZelUint32 name(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY, const ZelUint8 *curU,      \
                   const ZelUint8 *curV, ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY,           \
                   const ZelUint8 *prevU, const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch,        \
                   ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,        \
                   ZelUint32 *lumaLevelDifference, ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset,           \
                   ZelInt32 gain, ZelUint8 *scratch)                                                              \
    {                                                                                                             \
        return ZEL_VIDEO_KERNEL_GET(ZelTemporalNoiseFunc, slot)(                                                  \
            parameters, curY, curU, curV, curYPitch, curCPitch, prevY, prevU, prevV, prevYPitch, prevCPitch, outY, \
            outU, outV, outYPitch, outCPitch, lumaLevelDifference, minimum, maximum, offset, gain, scratch);      \
    }

ZEL_TEMPORAL_ENTRY(ZelTemporalNoiseMeasure, ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_MEASURE)
ZEL_TEMPORAL_ENTRY(ZelTemporalNoiseBlend, ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_BLEND)

ZEL_TEMPORAL_PAIR_FUNCTION(, ZelTemporalNoiseMeasurePair,
                           ZEL_VIDEO_KERNEL_GET(ZelTemporalNoisePairFunc, ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_MEASURE_PAIR)(
                               ZEL_TEMPORAL_PAIR_ARGUMENTS))
ZEL_TEMPORAL_PAIR_FUNCTION(, ZelTemporalNoiseBlendPair,
                           ZEL_VIDEO_KERNEL_GET(ZelTemporalNoisePairFunc, ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_BLEND_PAIR)(
                               ZEL_TEMPORAL_PAIR_ARGUMENTS))

void ZelTemporalNoiseSelect(ZelInt32 threshold, const ZelUint8 *curY, const ZelUint8 *curU, const ZelUint8 *curV,
                            ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                            const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY,
                            ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                            ZelInt32 blockFlags)
{
    // Unlike the measure and blend entries, this one takes its threshold directly instead of a
    // parameter block, and returns nothing.
    ZEL_VIDEO_KERNEL_GET(ZelTemporalNoiseSelectFunc, ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_SELECT)
    (threshold, curY, curU, curV, curYPitch, curCPitch, prevY, prevU, prevV, prevYPitch, prevCPitch, outY, outU, outV,
     outYPitch, outCPitch, blockFlags);
}

// Plain forms -------------------------------------------------------------------

void ZelSmoothPlane_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                      ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow)
{
    // A single row is copied even when the flags say that neighbours exist. From here on height is
    // at least 2, which the choice of the one existing neighbour below depends on.
    if (height < 2)
    {
        CopyRun(src, dst, width, height);
        return;
    }
    // Only the low byte of a flag counts: 1 and 255 are true, 256 is false.
    bool above = (hasRowAbove & 0xFF) != 0, below = (hasRowBelow & 0xFF) != 0;
    // The edge formulas read row[1] and row[last - 1], so the width must be at least 2.
    ZelUint32 last = width - 1;
    for (ZelUint32 r = 0; r < height; r++)
    {
        const ZelUint8 *row = ZEL_ROW(src, srcPitch, r);
        // The cast makes row 0 look at row -1; in unsigned arithmetic r - 1 would become
        // 4294967295. The pointer is formed for every row but read only when that neighbour
        // exists. Later rows read this one's source samples again, so dst must not be the source
        // plane.
        const ZelUint8 *up = ZEL_ROW(src, srcPitch, (ZelInt64)r - 1);
        const ZelUint8 *down = ZEL_ROW(src, srcPitch, (ZelInt64)r + 1);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, r);
        // With two or more rows, noUp and noDown cannot both hold, so a row always has at least
        // one vertical neighbour to use.
        bool noUp = r == 0 && !above, noDown = r == height - 1 && !below;
        if (!noUp && !noDown)
        {
            // With no column to the left, the centre gets weight 3 and the five existing
            // neighbours 1 each, 8 in all. A lone sample of 80 among zeros gives (240 + 4) >> 3 =
            // 30.
            d[0] = (ZelUint8)((3 * row[0] + up[0] + down[0] + row[1] + up[1] + down[1] + 4) >> 3);
            for (ZelUint32 x = 1; x < last; x++)
                d[x] = Smooth3x3(up, row, down, x);
            d[last] = (ZelUint8)((3 * row[last] + up[last] + down[last] + row[last - 1] + up[last - 1] +
                                  down[last - 1] + 4) >>
                                 3);
            continue;
        }
        // One vertical neighbour only (the other lies outside and may not be
        // read): the kernels lean on the row that exists.
        const ZelUint8 *other = noUp ? down : up;
        // At a corner the weights are 2, 1 and 1; the diagonal neighbour is left out.
        d[0] = (ZelUint8)((2 * row[0] + row[1] + other[0] + 2) >> 2);
        // The weights 4, 1, 1 and 2 add up to 8; the existing row's sample counts double to stand
        // for both vertical neighbours.
        for (ZelUint32 x = 1; x < last; x++)
            d[x] = (ZelUint8)((4 * row[x] + row[x - 1] + row[x + 1] + 2 * other[x] + 4) >> 3);
        d[last] = (ZelUint8)((2 * row[last] + row[last - 1] + other[last] + 2) >> 2);
    }
}

void ZelSmoothPlaneInterior_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,
                              ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow)
{
    bool above = (hasRowAbove & 0xFF) != 0, below = (hasRowBelow & 0xFF) != 0;
    for (ZelUint32 r = 0; r < height; r++)
    {
        const ZelUint8 *row = ZEL_ROW(src, srcPitch, r);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, r);
        // A width below 2 has no interior column, and a zero width must not reach the store at
        // width - 1. Such rows are copied whole, as are outer rows without a neighbour.
        if ((r == 0 && !above) || (r == height - 1 && !below) || width < 2)
        {
            memmove(d, row, width);
            continue;
        }
        const ZelUint8 *up = ZEL_ROW(src, srcPitch, (ZelInt64)r - 1);
        const ZelUint8 *down = ZEL_ROW(src, srcPitch, (ZelInt64)r + 1);
        d[0] = row[0];
        for (ZelUint32 x = 1; x + 1 < width; x++)
            d[x] = Smooth3x3(up, row, down, x);
        d[width - 1] = row[width - 1];
    }
}

void ZelBlurPlane5x5_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                       ZelInt32 dstPitch, ZelInt32, ZelInt32 hasLeft, ZelInt32 hasRight, ZelInt32 hasAbove,
                       ZelInt32 hasBelow, ZelInt32 strength)
{
    // One row is copied whatever the flags say, even if rows above and below could be read.
    if (height < 2)
    {
        CopyRun(src, dst, width, height);
        return;
    }
    bool left = (hasLeft & 0xFF) != 0, right = (hasRight & 0xFF) != 0;
    bool above = (hasAbove & 0xFF) != 0, below = (hasBelow & 0xFF) != 0;
    // The 24 neighbours weigh strength each and the centre takes the rest of 256, so flat areas
    // keep their level. At strength 4 the centre weighs 160, and a flat 100 gives (9600 + 16000 +
    // 128) >> 8 = 100.
    ZelInt32 centre = 256 - 24 * strength;
    for (ZelUint32 r = 0; r < height; r++)
    {
        const ZelUint8 *row = ZEL_ROW(src, srcPitch, r);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, r);
        // The window reaches two rows each way, so two rows are copied at an edge with nothing
        // beyond it. Writing r + 2 >= height, and likewise for columns, avoids an unsigned
        // subtraction that would wrap for a width of 1.
        bool copyRow = (!above && r < 2) || (!below && r + 2 >= height);
        for (ZelUint32 x = 0; x < width; x++)
        {
            if (copyRow || (!left && x < 2) || (!right && x + 2 >= width))
            {
                d[x] = row[x];
                continue;
            }
            ZelInt32 n24 = 0;
            for (int dy = -2; dy <= 2; dy++)
            {
                // Row and column offsets are added in signed 64 bits, so that row -1 or column -2
                // is reached when the flags allow it instead of wrapping.
                const ZelUint8 *s = ZEL_ROW(src, srcPitch, (ZelInt64)r + dy);
                for (int dx = -2; dx <= 2; dx++)
                    n24 += s[(ZelInt64)x + dx];
            }
            // The loops summed all 25 samples; taking the centre out again leaves the 24
            // neighbours.
            n24 -= row[x];
            // Clipping matters once strength exceeds 10, where the centre weight turns negative.
            // At 11, neighbours of 255 around a 0 give 263, stored as 255.
            d[x] = ClipByte((strength * n24 + centre * row[x] + 128) >> 8);
        }
    }
}

void ZelSharpenPlane_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,
                       ZelUint8 *scratch, ZelInt32 scratchPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 shift)
{
    // Both flags are 0, so the first and last scratch rows are plain copies and no row outside the
    // source is read. All scratch rows are filled, which the loop needs since it reads one row
    // above and below.
    ZelSmoothPlaneInterior_c(src, srcPitch, width, height, scratch, scratchPitch, 0, 0);
    // Must come before the last-row copy, where height - 1 would wrap for an empty plane.
    if (height == 0)
        return;
    // Sharpening in place is allowed: the neighbourhood comes from scratch and each source sample
    // is read before its own position is overwritten. The outer rows are then already correct, and
    // memcpy may not be given overlapping ranges.
    if (dst != src)
    {
        memcpy(dst, src, width);
        memcpy(ZEL_ROW(dst, dstPitch, height - 1), ZEL_ROW(src, srcPitch, height - 1), width);
    }
    for (ZelUint32 r = 1; r + 1 < height; r++)
    {
        const ZelUint8 *s = ZEL_ROW(src, srcPitch, r);
        const ZelUint8 *t0 = ZEL_ROW(scratch, scratchPitch, r - 1), *t1 = ZEL_ROW(scratch, scratchPitch, r),
                       *t2 = ZEL_ROW(scratch, scratchPitch, r + 1);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, r);
        d[0] = s[0];
        for (ZelUint32 x = 1; x + 1 < width; x++)
        {
            ZelInt32 nt8 = t0[x - 1] + t0[x] + t0[x + 1] + t1[x - 1] + t1[x + 1] + t2[x - 1] + t2[x] + t2[x + 1];
            // Adds back how far the smoothed sample stands out from its eight smoothed neighbours.
            // With s = 100, t1 = 110, neighbours of 100 and shift 3, that is (880 - 800) >> 3 =
            // 10, giving 110. A larger shift sharpens less.
            d[x] = ClipByte(s[x] + ((8 * t1[x] - nt8) >> shift));
        }
        if (width > 1)
            d[width - 1] = s[width - 1];
    }
}

void ZelBrightnessContrast16x16_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                  ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain)
{
    // Offset is taken as 0 to 255, so it can only brighten; -1 acts as 255. Gain is in units of
    // 1/128, so 128 keeps the contrast and 255 nearly doubles it.
    int lo = minimum & 0xFF, hi = maximum & 0xFF, add = offset & 0xFF, g = gain & 0xFF;
    for (int r = 0; r < 16; r++)
    {
        const ZelUint8 *s = ZEL_ROW(src, srcPitch, r);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, r);
        for (int x = 0; x < 16; x++)
        {
            // A gain of 0 means copy the block unchanged, not turn it flat: offset and limits are
            // skipped as well.
            if (g == 0)
            {
                d[x] = s[x];
                continue;
            }
            // Sample 100 with gain 160 and offset 10 gives 10 + (16000 >> 7) = 135.
            int v = add + ((s[x] * g) >> 7);
            // The lower limit is applied last, so it wins if the two limits cross. Both are bytes,
            // so the result fits a byte.
            if (v > hi)
                v = hi;
            if (v < lo)
                v = lo;
            d[x] = (ZelUint8)v;
        }
    }
}

// Compares the total brightness of two blocks, not their samples one by one, so opposite changes
// cancel: 10, 20 against 20, 10 gives 0. MeasureChange is the one that sees such movement.
ZelUint32 ZelBlockLevelDifference(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch,
                                  ZelUint32 width, ZelUint32 height)
{
    ZelInt64 sa = 0, sb = 0;
    for (ZelUint32 r = 0; r < height; r++)
    {
        const ZelUint8 *ra = ZEL_ROW(a, aPitch, r), *rb = ZEL_ROW(b, bPitch, r);
        for (ZelUint32 x = 0; x < width; x++)
            sa += ra[x], sb += rb[x];
    }
    return (ZelUint32)(sa > sb ? sa - sb : sb - sa);
}

namespace
{

// Gathers two figures in one pass: the sum of all absolute differences, small ones included, and
// the number of samples that differ by more than the threshold. A difference equal to the
// threshold is not counted.
ZelTemporalChange MeasureChange(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, int size,
                                int threshold)
{
    ZelTemporalChange c;
    for (int r = 0; r < size; r++)
    {
        const ZelUint8 *ra = ZEL_ROW(a, aPitch, r), *rb = ZEL_ROW(b, bPitch, r);
        for (int x = 0; x < size; x++)
        {
            int d = AbsDiff(ra[x], rb[x]);
            c.sum += (ZelUint32)d;
            if (d > threshold)
                c.count++;
        }
    }
    return c;
}

// Each output sample: the source where it moved by more than the threshold,
// else the rounded 7:9 mix with the previous sample.
void BlendBlock(const ZelUint8 *s, ZelInt32 sPitch, const ZelUint8 *p, ZelInt32 pPitch, ZelUint8 *o, ZelInt32 oPitch,
                int size, int threshold)
{
    // With source 100, previous 110 and threshold 10 the difference is not above the threshold, so
    // the result is (700 + 990 + 8) >> 4 = 106; with threshold 9 the source value 100 is kept.
    // Each result depends on one position only, so the output may be the source or previous block
    // itself.
    for (int r = 0; r < size; r++)
    {
        const ZelUint8 *rs = ZEL_ROW(s, sPitch, r), *rp = ZEL_ROW(p, pPitch, r);
        ZelUint8 *ro = ZEL_ROW(o, oPitch, r);
        for (int x = 0; x < size; x++)
            ro[x] = AbsDiff(rs[x], rp[x]) > threshold ? rs[x] : (ZelUint8)((7 * rs[x] + 9 * rp[x] + 8) >> 4);
    }
}

// The set of block operations handed to ZelTemporalNoiseSteps as a template argument. It holds no
// state and the members are static, so the template binds to them by name and signature at compile
// time; changing either here affects both temporal forms.
struct PlainTemporalOps
{
    static void Brightness(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 minimum,
                           ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain)
    {
        ZelBrightnessContrast16x16_c(src, srcPitch, dst, dstPitch, minimum, maximum, offset, gain);
    }
    // Block sizes are template arguments and the blocks are square, so kSize serves as both width
    // and height.
    template <int kSize>
    static ZelUint32 Level(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
    {
        return ZelBlockLevelDifference(a, aPitch, b, bPitch, kSize, kSize);
    }
    template <int kSize>
    static ZelTemporalChange Measure(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch,
                                     int threshold)
    {
        return MeasureChange(a, aPitch, b, bPitch, kSize, threshold);
    }
    template <int kSize>
    static void Blend(const ZelUint8 *s, ZelInt32 sPitch, const ZelUint8 *p, ZelInt32 pPitch, ZelUint8 *o,
                      ZelInt32 oPitch, int threshold)
    {
        BlendBlock(s, sPitch, p, pPitch, o, oPitch, kSize, threshold);
    }
    // Sums the differences inside eight separate pairs per row, (0, 1) to (14, 15); steps between
    // pairs are not seen. A row alternating 10 and 20 adds 80, while 10, 10, 20, 20 and so on adds
    // 0. The total is at most 128 * 255 = 32,640.
    static ZelUint32 Texture16(const ZelUint8 *s, ZelInt32 pitch)
    {
        ZelUint32 sum = 0;
        for (int r = 0; r < 16; r++)
        {
            const ZelUint8 *row = ZEL_ROW(s, pitch, r);
            for (int x = 1; x < 16; x += 2)
                sum += (ZelUint32)AbsDiff(row[x - 1], row[x]);
        }
        return sum;
    }
};

}  // namespace

// Passes false as the first argument of the shared steps; that flag is the only difference from
// ZelTemporalNoiseBlend_c.
ZelUint32 ZelTemporalNoiseMeasure_c(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY,
                                    const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch,
                                    ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                    const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY,
                                    ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                                    ZelUint32 *lumaLevelDifference, ZelInt32 minimum, ZelInt32 maximum,
                                    ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch)
{
    return ZelTemporalNoiseSteps<PlainTemporalOps>(false, parameters, curY, curU, curV, curYPitch, curCPitch, prevY, prevU, prevV, prevYPitch,
                         prevCPitch, outY, outU, outV, outYPitch, outCPitch, lumaLevelDifference, minimum, maximum,
                         offset, gain, scratch);
}

// The blending counterpart: the same steps and operations with the flag set to true.
ZelUint32 ZelTemporalNoiseBlend_c(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY,
                                  const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch, ZelInt32 curCPitch,
                                  const ZelUint8 *prevY, const ZelUint8 *prevU, const ZelUint8 *prevV,
                                  ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY, ZelUint8 *outU,
                                  ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                                  ZelUint32 *lumaLevelDifference, ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset,
                                  ZelInt32 gain, ZelUint8 *scratch)
{
    return ZelTemporalNoiseSteps<PlainTemporalOps>(true, parameters, curY, curU, curV, curYPitch, curCPitch, prevY, prevU, prevV, prevYPitch,
                         prevCPitch, outY, outU, outV, outYPitch, outCPitch, lumaLevelDifference, minimum, maximum,
                         offset, gain, scratch);
}

// The two-block forms are defined in terms of the single forms above, so a change to those carries
// over to the pairs.
ZEL_TEMPORAL_PAIR_OF(ZelTemporalNoiseMeasurePair_c, ZelTemporalNoiseMeasure_c)
ZEL_TEMPORAL_PAIR_OF(ZelTemporalNoiseBlendPair_c, ZelTemporalNoiseBlend_c)

void ZelTemporalNoiseSelect_c(ZelInt32 threshold, const ZelUint8 *curY, const ZelUint8 *curU, const ZelUint8 *curV,
                              ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                              const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY,
                              ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                              ZelInt32 blockFlags)
{
    // One entry per plane lets a single loop serve all three. The flags are separate bits, so 5
    // selects luma and V; the two chroma blocks are 8 by 8 and share one pitch on each side.
    struct Block
    {
        ZelUint32 flag;
        const ZelUint8 *cur, *prev;
        ZelUint8 *out;
        ZelInt32 curPitch, prevPitch, outPitch;
        int size;
    } blocks[3] = {{1, curY, prevY, outY, curYPitch, prevYPitch, outYPitch, 16},
                   {2, curU, prevU, outU, curCPitch, prevCPitch, outCPitch, 8},
                   {4, curV, prevV, outV, curCPitch, prevCPitch, outCPitch, 8}};
    for (const Block &b : blocks)
    {
        // A block whose bit is clear is skipped, not copied: its output keeps whatever it held
        // before.
        if (((ZelUint32)blockFlags & b.flag) == 0)
            continue;
        for (int r = 0; r < b.size; r++)
        {
            const ZelUint8 *c = ZEL_ROW(b.cur, b.curPitch, r), *p = ZEL_ROW(b.prev, b.prevPitch, r);
            ZelUint8 *o = ZEL_ROW(b.out, b.outPitch, r);
            // Takes one of the two samples unmixed, unlike BlendBlock. Current 100 and previous
            // 104 give 104 at threshold 4, since equality counts as unmoved, and 100 at threshold
            // 3.
            for (int x = 0; x < b.size; x++)
                o[x] = AbsDiff(c[x], p[x]) > threshold ? c[x] : p[x];
        }
    }
}
