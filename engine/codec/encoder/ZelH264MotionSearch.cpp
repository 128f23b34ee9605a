#include "ZelH264MotionSearch.h"

#include <string.h>

#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "ZelBlockKernels.h"
#include "ZelH264EncKernels.h"
#include "ZelH264KernelEntry.h"
#include "ZelProcessor.h"
#include "ZelTsanAnnotate.h"
#include "ZelVideoKernels.h"

namespace {

// 2 floor(log2(code + 1)) + 1 for the se(v) code number of every difference.
constexpr ZelH264MvBitLengths MakeMvBitLengths()
{
    ZelH264MvBitLengths table{};
    for (ZelInt32 d = -1535; d <= 1535; d++)
    {
        ZelUint32 code = d > 0 ? 2u * (ZelUint32)d - 1u : 2u * (ZelUint32)-d, length = 0;
        for (ZelUint32 v = code + 1u; v > 1u; v >>= 1)
            length++;
        table.bits[d + 1535] = (ZelUint8)(2u * length + 1u);
    }
    return table;
}

}  // namespace

constinit const ZelH264MvBitLengths ZelH264MvBitsTable = MakeMvBitLengths();

const ZelUint8 ZelH264ZScanOfRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

const ZelUint8 ZelH264EncLambdaTable[52] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  4,  4,
    5, 5, 6, 6, 7, 8, 8, 9, 10, 12, 14, 15, 16, 17, 20, 23, 27, 30, 33, 36, 39, 43, 47, 50, 54, 58};

const ZelUint16 ZelH264EncSkipThresholdTable[52] = {
    1,   1,   1,   1,   1,   2,   3,   3,   5,   7,   9,   12,  16,  16,  19,  23,  28,   35,   43,   52,   63,   76,   86,   97,   107,  110,
    116, 125, 134, 147, 167, 189, 215, 265, 310, 362, 424, 496, 563, 639, 725, 756, 901, 1079, 1299, 1573, 1914, 2341, 2876, 5356, 6866, 8800};

namespace {

// The searches in two builds of the same code: the plain one, and one for
// processors with AVX2, whose three-operand forms take the reference rows
// straight from memory into the sums (the same arithmetic in fewer
// instructions). ZelH264MeInstall says which one a context takes.
#define ZEL_SEARCH_AVX2 __attribute__((target("avx2")))

const ZelUint8 kShapeWidth[ZEL_H264_SHAPE_COUNT] = {16, 16, 8, 8, 8, 4, 4};
const ZelUint8 kShapeHeight[ZEL_H264_SHAPE_COUNT] = {16, 8, 16, 8, 4, 8, 4};


// The two planes whose rounded average gives a quarter-sample position,
// by (x & 3, y & 3): plane P is read one row lower when fy = 3, plane Q one
// column further right when fx = 3 (clause 8.4.2.2.1 from the half planes).
const ZelUint8 kQuarterPlanes[4][4][2] = {
    {{0, 0}, {0, 2}, {2, 2}, {0, 2}},
    {{1, 0}, {1, 2}, {2, 3}, {1, 2}},
    {{1, 1}, {1, 3}, {3, 3}, {1, 3}},
    {{1, 0}, {1, 2}, {3, 2}, {1, 2}},
};

// The large diamond: offsets, direction bits and the directions after which
// each point has not been evaluated yet.
struct DiamondPoint
{
    ZelInt8 dx, dy;
    ZelUint8 bit, mask;
};
constexpr DiamondPoint kDiamond[8] = {
    {0, -2, 0x01, 0x1F}, {-1, -1, 0x02, 0x0B}, {1, -1, 0x04, 0x15}, {-2, 0, 0x08, 0xAB},
    {2, 0, 0x10, 0xD5},  {-1, 1, 0x20, 0xA8},  {1, 1, 0x40, 0xD0},  {0, 2, 0x80, 0xF8},
};

ZelUint32 Lambda(ZelUint32 lambda, ZelInt32 dx, ZelInt32 dy)
{
    return lambda * (ZelH264MvBits(dx) + ZelH264MvBits(dy));
}

// Holds a whole-sample position inside the current macroblock's limits.
void ClampWhole(const ZelH264MeContext *context, ZelInt32 *x, ZelInt32 *y)
{
    *x = ZelH264Clamp(*x, context->limitX.minimum, context->limitX.maximum);
    *y = ZelH264Clamp(*y, context->limitY.minimum, context->limitY.maximum);
}

void ClampQuarter(const ZelH264MeContext *context, ZelInt32 *x, ZelInt32 *y)
{
    *x = ZelH264Clamp(*x, 4 * context->limitX.minimum, 4 * context->limitX.maximum);
    *y = ZelH264Clamp(*y, 4 * context->limitY.minimum, 4 * context->limitY.maximum);
}

ZelUint32 SadWhole(ZelH264MeContext *context, ZelUint32 shape, ZelInt32 x, ZelInt32 y);

// Cost of a whole-sample position (already clamped).
ZelUint32 WholeCost(ZelH264MeContext *context, ZelUint32 shape, ZelUint32 lambda, ZelH264Mv predicted, ZelInt32 x,
                    ZelInt32 y)
{
    return SadWhole(context, shape, x, y) + Lambda(lambda, 4 * x - predicted.x, 4 * y - predicted.y);
}

// Evaluates (x, y) against the running best; true when it wins.
bool TryWhole(ZelH264MeContext *context, ZelUint32 shape, ZelUint32 lambda, ZelH264Mv predicted, ZelInt32 x,
              ZelInt32 y, ZelUint32 *best, ZelInt32 *bestX, ZelInt32 *bestY)
{
    ClampWhole(context, &x, &y);
    // The vector's bits alone bound the cost from below: when they already
    // exceed the best cost the position cannot win and its sum is not formed.
    const ZelUint32 bits = Lambda(lambda, 4 * x - predicted.x, 4 * y - predicted.y);
    if (bits > *best)
        return false;
    ZelUint32 cost = SadWhole(context, shape, x, y) + bits;
    if (cost >= *best)
        return false;
    *best = cost;
    *bestX = x;
    *bestY = y;
    return true;
}

const ZelUint8 *HalfPlaneAt(const ZelUint8 *const planes[4], ZelInt32 pitch, ZelInt32 x, ZelInt32 y)
{
    return planes[((x >> 1) & 1) | (y & 2)] + (ZelIntPtr)(y >> 2) * pitch + (x >> 2);
}

// The two blocks averaged for an odd vector.
void QuarterPlanes(const ZelUint8 *const planes[4], ZelInt32 pitch, ZelInt32 x, ZelInt32 y, const ZelUint8 **a,
                   const ZelUint8 **b)
{
    ZelInt32 fx = x & 3, fy = y & 3;
    const ZelUint8 *p = planes[kQuarterPlanes[fx][fy][0]], *q = planes[kQuarterPlanes[fx][fy][1]];
    *a = p + (ZelIntPtr)((y >> 2) + (fy == 3 ? 1 : 0)) * pitch + (x >> 2);
    *b = q + (ZelIntPtr)(y >> 2) * pitch + (x >> 2) + (fx == 3 ? 1 : 0);
}

// The sum of a block of a shape, formed in place rather than through the
// operation table: the searches ask it at every position they try, and a
// call through the table there makes them keep their running state on the
// stack. Any slot holding its installed kernel gives the same exact sum, so
// the searches take this form only then. With Average the block is the
// rounded average of a and b (a quarter-sample position), else a itself.
constexpr ZelUint32 kAnyShape = ZEL_H264_SHAPE_COUNT;

#if defined(__SSE2__)
template <bool Average>
__attribute__((always_inline)) inline __m128i Row16(const ZelUint8 *a, const ZelUint8 *b)
{
    const __m128i row = _mm_loadu_si128((const __m128i *)a);
    return Average ? _mm_avg_epu8(row, _mm_loadu_si128((const __m128i *)b)) : row;
}

// Two rows of eight in one register.
template <bool Average>
__attribute__((always_inline)) inline __m128i Rows8(const ZelUint8 *a, const ZelUint8 *b, ZelInt32 pitch)
{
    const __m128i rows =
        _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)a), _mm_loadl_epi64((const __m128i *)(a + pitch)));
    if (!Average)
        return rows;
    return _mm_avg_epu8(rows, _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)b),
                                                 _mm_loadl_epi64((const __m128i *)(b + pitch))));
}
#endif

template <ZelUint32 Shape, bool Average>
__attribute__((always_inline)) inline ZelUint32 ShapeSum(const ZelH264MeContext *context, const ZelUint8 *a,
                                                         const ZelUint8 *b)
{
    const ZelUint8 *source = context->source;
    const ZelInt32 sourcePitch = context->sourcePitch, pitch = context->referencePitch;
#if defined(__SSE2__)
    constexpr bool wide = Shape == ZEL_H264_SHAPE_16X16 || Shape == ZEL_H264_SHAPE_16X8;
    constexpr bool narrow = Shape == ZEL_H264_SHAPE_8X16 || Shape == ZEL_H264_SHAPE_8X8;
    if constexpr (wide || narrow)
    {
        constexpr int kRows = Shape == ZEL_H264_SHAPE_16X16 || Shape == ZEL_H264_SHAPE_8X16 ? 16 : 8;
        __m128i sum = _mm_setzero_si128(), other = _mm_setzero_si128();
        for (int row = 0; row < kRows; row += 2)
        {
            if constexpr (wide)
            {
                sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_loadu_si128((const __m128i *)source), Row16<Average>(a, b)));
                other = _mm_add_epi64(other, _mm_sad_epu8(_mm_loadu_si128((const __m128i *)(source + sourcePitch)),
                                                          Row16<Average>(a + pitch, b + pitch)));
            }
            else
                sum = _mm_add_epi64(sum, _mm_sad_epu8(Rows8<false>(source, source, sourcePitch),
                                                      Rows8<Average>(a, b, pitch)));
            source += 2 * sourcePitch;
            a += 2 * pitch;
            b += 2 * pitch;
        }
        sum = _mm_add_epi64(sum, other);
        return (ZelUint32)_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum)));
    }
    else
#endif
    if constexpr (Average)
        return ZelH264SadAverageKernel(source, sourcePitch, a, b, pitch, (ZelInt32)kShapeWidth[Shape],
                                       (ZelInt32)kShapeHeight[Shape]);
    else
        return context->ops.sad[Shape](source, sourcePitch, a, pitch);
}

// The shapes whose sums the searches form four positions at a time: the
// 16-wide ones, where a source row is one register. The 8-wide blocks'
// searches drop most positions on their vector bits alone, so forming four
// sums where one or two are used would cost more than it saves.
template <ZelUint32 Shape>
constexpr bool kFourAtOnce = Shape == ZEL_H264_SHAPE_16X16 || Shape == ZEL_H264_SHAPE_16X8;

#if defined(__SSE2__)
// Keeps a running sum in its own register from row to row: left to itself
// the compiler regroups the additions into a tree whose partial sums do not
// fit the registers.
__attribute__((always_inline)) inline void KeepInRegister(__m128i &sum)
{
    __asm__("" : "+x"(sum));
}

// The four totals of sums a to d (each two 64-bit lanes) into out.
__attribute__((always_inline)) inline void StoreFour(__m128i a, __m128i b, __m128i c, __m128i d, ZelUint32 *out)
{
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi64(c, d), _mm_unpackhi_epi64(c, d));
    _mm_storeu_si128((__m128i *)out, _mm_unpacklo_epi64(_mm_shuffle_epi32(ab, 0x08), _mm_shuffle_epi32(cd, 0x08)));
}

// The sums of a 16-wide shape's source block against the reference blocks
// Blocks gives (its Row<k>() the current row of block k, Next() the step to
// the next row), every source row loaded once for all of them; the count a
// multiple of four. Wide (the AVX2 build) takes each reference row into its
// sum straight from memory.
template <ZelUint32 Shape, bool Wide, typename Blocks, size_t... K>
__attribute__((always_inline)) inline void SumRows(const ZelUint8 *source, ZelInt32 sourcePitch, Blocks &blocks,
                                                   ZelUint32 *out, std::index_sequence<K...>)
{
    constexpr size_t kCount = sizeof...(K);
    static_assert(kCount % 4 == 0, "sums are stored four at a time");
    constexpr int kRows = Shape == ZEL_H264_SHAPE_16X16 ? 16 : 8;
    __m128i sum[kCount] = {((void)K, _mm_setzero_si128())...};
    for (int row = 0; row < kRows; row++)
    {
        // The reference row first: the sum then lands in its register and
        // the source row stays loaded for the others.
        const __m128i s = _mm_loadu_si128((const __m128i *)source);
        ((sum[K] = _mm_add_epi32(sum[K], Wide ? _mm_sad_epu8(s, blocks.template Row<K>())
                                              : _mm_sad_epu8(blocks.template Row<K>(), s)),
          KeepInRegister(sum[K])),
         ...);
        blocks.Next();
        source += sourcePitch;
    }
    ((K % 4 == 0 ? StoreFour(sum[K], sum[(K + 1) % kCount], sum[(K + 2) % kCount], sum[(K + 3) % kCount], out + K)
                 : (void)0),
     ...);
}

// Blocks at pointers of their own.
struct PointerBlocks
{
    const ZelUint8 *const *blocks;
    ZelIntPtr pitch;
    ZelIntPtr at = 0;
    template <size_t K>
    __attribute__((always_inline)) __m128i Row() const
    {
        return _mm_loadu_si128((const __m128i *)(blocks[K] + at));
    }
    __attribute__((always_inline)) void Next() { at += pitch; }
};

// The sum of a 16-sample row s against the reference row at a (with
// Average, the rounded average of the rows at a and b). Wide (the AVX2
// build) takes a plain reference row into the sum straight from memory.
template <bool Average, bool Wide>
__attribute__((always_inline)) inline __m128i Sad16(const ZelUint8 *a, const ZelUint8 *b, __m128i s)
{
    if constexpr (Wide && !Average)
        return _mm_sad_epu8(s, Row16<false>(a, b));
    else
        return _mm_sad_epu8(Row16<Average>(a, b), s);
}
#endif

template <ZelUint32 Shape, bool Average, bool Wide = false>
__attribute__((always_inline)) inline void ShapeSum4(const ZelUint8 *source, ZelInt32 sourcePitch,
                                                     const ZelUint8 *const a[4], const ZelUint8 *const b[4],
                                                     ZelInt32 pitch, ZelUint32 out[4])
{
#if defined(__SSE2__)
    if constexpr (kFourAtOnce<Shape>)
    {
        constexpr int kRows = Shape == ZEL_H264_SHAPE_16X16 ? 16 : 8;
        __m128i sum0 = _mm_setzero_si128(), sum1 = _mm_setzero_si128(), sum2 = _mm_setzero_si128(),
                sum3 = _mm_setzero_si128();
        const ZelUint8 *a0 = a[0], *a1 = a[1], *a2 = a[2], *a3 = a[3];
        const ZelUint8 *b0 = b[0], *b1 = b[1], *b2 = b[2], *b3 = b[3];
        ZelIntPtr at = 0;
        for (int row = 0; row < kRows; row++)
        {
            // The reference row first: the sum then lands in its register
            // and the source row stays loaded for the next three.
            const __m128i s = _mm_loadu_si128((const __m128i *)source);
            sum0 = _mm_add_epi32(sum0, Sad16<Average, Wide>(a0 + at, b0 + at, s));
            sum1 = _mm_add_epi32(sum1, Sad16<Average, Wide>(a1 + at, b1 + at, s));
            sum2 = _mm_add_epi32(sum2, Sad16<Average, Wide>(a2 + at, b2 + at, s));
            sum3 = _mm_add_epi32(sum3, Sad16<Average, Wide>(a3 + at, b3 + at, s));
            // Four running sums, row after row: left to itself the compiler
            // regroups the additions into a tree whose partial sums do not
            // fit the registers.
            __asm__("" : "+x"(sum0), "+x"(sum1), "+x"(sum2), "+x"(sum3));
            source += sourcePitch;
            at += pitch;
        }
        // Each sum's two halves (one a 64-bit lane) added, then the four
        // totals gathered into one register.
        const __m128i sums01 = _mm_add_epi32(_mm_unpacklo_epi64(sum0, sum1), _mm_unpackhi_epi64(sum0, sum1));
        const __m128i sums23 = _mm_add_epi32(_mm_unpacklo_epi64(sum2, sum3), _mm_unpackhi_epi64(sum2, sum3));
        _mm_storeu_si128((__m128i *)out, _mm_unpacklo_epi64(_mm_shuffle_epi32(sums01, 0x08),
                                                            _mm_shuffle_epi32(sums23, 0x08)));
        return;
    }
#endif
    ZelH264MeSad4Plain(Shape, source, sourcePitch, a, b, pitch, Average ? ZEL_TRUE : ZEL_FALSE, out);
}

// The running state of one search, held in registers: whole-sample
// positions against the integer plane, or (Quarter) quarter-sample ones
// against the half-sample planes and their averages. A position is held
// inside the macroblock's limits first; its vector bits bound its cost from
// below, so one whose bits alone exceed the best cost is not summed; a tie
// keeps the earlier position. kAnyShape sums through the shape's slot.
// The source block's rows, loaded once for a whole search where they fit
// the registers beside the search's own state: an 8x8 block's four pairs of
// rows. Other shapes read them at every position.
template <ZelUint32 Shape>
struct SourceRows
{
    static constexpr bool kHeld = false;
    void Load(const ZelH264MeContext *) {}
};

#if defined(__SSE2__)
template <>
struct SourceRows<ZEL_H264_SHAPE_8X8>
{
    static constexpr bool kHeld = true;
    __m128i rows[4];
    __attribute__((always_inline)) void Load(const ZelH264MeContext *context)
    {
        for (int pair = 0; pair < 4; pair++)
            rows[pair] = Rows8<false>(context->source + (ZelIntPtr)(2 * pair) * context->sourcePitch, nullptr,
                                      context->sourcePitch);
    }
    // The sum against the block at a (with Average, the rounded average of
    // the blocks at a and b).
    template <bool Average>
    __attribute__((always_inline)) ZelUint32 Sum(const ZelUint8 *a, const ZelUint8 *b, ZelInt32 pitch) const
    {
        __m128i sum = _mm_sad_epu8(Rows8<Average>(a, b, pitch), rows[0]);
        for (int pair = 1; pair < 4; pair++)
        {
            a += 2 * pitch;
            b += 2 * pitch;
            sum = _mm_add_epi64(sum, _mm_sad_epu8(Rows8<Average>(a, b, pitch), rows[pair]));
        }
        return (ZelUint32)_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum)));
    }
};
#endif

template <ZelUint32 Shape, bool Quarter, bool Wide = false>
struct Search
{
    const ZelH264MeContext *context;
    ZelUint32 shape;
    ZelUint32 lambda;
    ZelInt32 px, py;
    ZelUint32 best;
    ZelInt32 x, y;
    SourceRows<Shape> source;  // Load()ed before the first position

    template <bool Average>
    __attribute__((always_inline)) ZelUint32 Sum(const ZelUint8 *a, const ZelUint8 *b) const
    {
        if constexpr (SourceRows<Shape>::kHeld)
            return source.template Sum<Average>(a, b, context->referencePitch);
        else
            return ShapeSum<Shape, Average>(context, a, b);
    }

    __attribute__((always_inline)) ZelUint32 Sad(ZelInt32 atX, ZelInt32 atY) const
    {
        const ZelInt32 pitch = context->referencePitch;
        if constexpr (Quarter)
        {
            if (((atX | atY) & 1) == 0)
            {
                const ZelUint8 *block = HalfPlaneAt(context->planes, pitch, atX, atY);
                return Sum<false>(block, block);
            }
            const ZelUint8 *a, *b;
            QuarterPlanes(context->planes, pitch, atX, atY, &a, &b);
            return Sum<true>(a, b);
        }
        const ZelUint8 *block = context->planes[0] + (ZelIntPtr)atY * pitch + atX;
        if constexpr (Shape == kAnyShape)
            return context->ops.sad[shape](context->source, context->sourcePitch, block, pitch);
        else
            return Sum<false>(block, block);
    }

    __attribute__((always_inline)) bool Try(ZelInt32 atX, ZelInt32 atY)
    {
        constexpr ZelInt32 scale = Quarter ? 4 : 1;
        atX = ZelH264Clamp(atX, scale * context->limitX.minimum, scale * context->limitX.maximum);
        atY = ZelH264Clamp(atY, scale * context->limitY.minimum, scale * context->limitY.maximum);
        return TryHeld(atX, atY, Lambda(lambda, 4 / scale * atX - px, 4 / scale * atY - py));
    }

    // The blocks whose rounded average is the block at a position already
    // held in the limits (a and b the same block where no average is due).
    __attribute__((always_inline)) void Blocks(ZelInt32 atX, ZelInt32 atY, const ZelUint8 **a,
                                               const ZelUint8 **b) const
    {
        const ZelInt32 pitch = context->referencePitch;
        if constexpr (Quarter)
        {
            if (((atX | atY) & 1) == 0)
                *a = *b = HalfPlaneAt(context->planes, pitch, atX, atY);
            else
                QuarterPlanes(context->planes, pitch, atX, atY, a, b);
        }
        else
            *a = *b = context->planes[0] + (ZelIntPtr)atY * pitch + atX;
    }

    // Try at up to four positions in turn, their sums formed together:
    // each position is held in the limits and weighed against the best so
    // far exactly as Try does, so the outcome is Try's one after another.
    // Average says whether any block may be a quarter position's average.
    // Returns the won mask (bit k for position k).
    template <bool Average>
    __attribute__((always_inline)) ZelUint32 TryFour(const ZelInt32 atX[4], const ZelInt32 atY[4], int count)
    {
        constexpr ZelInt32 scale = Quarter ? 4 : 1;
        ZelInt32 cx[4], cy[4];
        ZelUint32 bits[4];
        for (int k = 0; k < count; k++)
        {
            cx[k] = ZelH264Clamp(atX[k], scale * context->limitX.minimum, scale * context->limitX.maximum);
            cy[k] = ZelH264Clamp(atY[k], scale * context->limitY.minimum, scale * context->limitY.maximum);
            bits[k] = Lambda(lambda, 4 / scale * cx[k] - px, 4 / scale * cy[k] - py);
        }
        return TryFourHeld<Average>(cx, cy, bits, count);
    }

    // The same for positions already held in the limits, with their bits'
    // cost (lambda times the bits).
    template <bool Average>
    __attribute__((always_inline)) ZelUint32 TryFourHeld(const ZelInt32 cx[4], const ZelInt32 cy[4],
                                                         const ZelUint32 bits[4], int count)
    {
        const ZelUint8 *a[4], *b[4];
        bool any = false;
        for (int k = 0; k < 4; k++)
        {
            const int from = k < count ? k : 0;  // a spare slot sums the first block again
            any = any || bits[from] <= best;
            Blocks(cx[from], cy[from], &a[k], &b[k]);
        }
        // The best only falls, so a position whose bits exceed it now is
        // dropped below too: when all are, no sum is needed.
        if (!any)
            return 0;
        ZelUint32 sums[4];
        ShapeSum4<Shape, Average, Wide>(context->source, context->sourcePitch, a, b, context->referencePitch, sums);
        ZelUint32 won = 0;
        for (int k = 0; k < count; k++)
            if (Weigh(cx[k], cy[k], bits[k], [&sums, k]() __attribute__((always_inline)) { return sums[k]; }))
                won |= 1u << k;
        return won;
    }

    // Weighs a position already held in the limits, with its bits' cost,
    // against the best so far; sum() gives its sum, asked only when the
    // bits leave it a chance. True when it wins.
    template <typename SumOf>
    __attribute__((always_inline)) bool Weigh(ZelInt32 atX, ZelInt32 atY, ZelUint32 bits, SumOf sum)
    {
        if (bits > best)
            return false;
        const ZelUint32 cost = sum() + bits;
        if (cost >= best)
            return false;
        best = cost;
        x = atX;
        y = atY;
        return true;
    }

    // Try at a position already held in the limits, with its bits' cost.
    __attribute__((always_inline)) bool TryHeld(ZelInt32 atX, ZelInt32 atY, ZelUint32 bits)
    {
        return Weigh(atX, atY, bits, [this, atX, atY]() __attribute__((always_inline)) { return Sad(atX, atY); });
    }
};

// The whole-sample columns and rows two either side of a centre and the
// lengths of their vectors' bits: every point of the diamond and of the
// final cross is one column (a, 0 to 4) and one row (b) of these, and a
// component's clamp and bits depend on that component alone. Inside (the
// centre two or more inside the limits and its differences inside the
// table) the columns and rows are the centre's own and the lengths every
// fourth byte of the table from the first; else each is held in the limits
// and looked up.
template <bool Inside>
struct Ring;

template <>
struct Ring<true>
{
    ZelInt32 cx, cy;
    const ZelUint8 *lengthX, *lengthY;

    // The length of a component's first column (or row), or nullptr when
    // the centre is not inside on it.
    static const ZelUint8 *Lengths(ZelInt32 centre, const ZelH264Range &limit, ZelInt32 predicted)
    {
        const ZelInt32 first = 4 * (centre - 2) - predicted + 1535;
        if (centre - 2 < limit.minimum || centre + 2 > limit.maximum || (ZelUint32)first > 2 * 1535 - 16)
            return nullptr;
        return &ZelH264MvBitsTable.bits[first];
    }
    __attribute__((always_inline)) bool Set(const ZelH264MeContext *context, ZelInt32 x, ZelInt32 y,
                                            ZelInt32 px, ZelInt32 py)
    {
        cx = x;
        cy = y;
        lengthX = Lengths(x, context->limitX, px);
        lengthY = Lengths(y, context->limitY, py);
        return lengthX != nullptr && lengthY != nullptr;
    }
    ZelInt32 Column(int a) const { return cx + a - 2; }
    ZelInt32 Row(int b) const { return cy + b - 2; }
    ZelUint32 Length(int a, int b) const { return (ZelUint32)lengthX[4 * a] + lengthY[4 * b]; }
};

template <>
struct Ring<false>
{
    ZelInt32 columns[5], rows[5];
    ZelUint8 lengthX[5], lengthY[5];

    void Set(const ZelH264MeContext *context, ZelInt32 x, ZelInt32 y, ZelInt32 px, ZelInt32 py)
    {
        for (int k = 0; k < 5; k++)
        {
            columns[k] = ZelH264Clamp(x + k - 2, context->limitX.minimum, context->limitX.maximum);
            rows[k] = ZelH264Clamp(y + k - 2, context->limitY.minimum, context->limitY.maximum);
            lengthX[k] = (ZelUint8)ZelH264MvBits(4 * columns[k] - px);
            lengthY[k] = (ZelUint8)ZelH264MvBits(4 * rows[k] - py);
        }
    }
    ZelInt32 Column(int a) const { return columns[a]; }
    ZelInt32 Row(int b) const { return rows[b]; }
    ZelUint32 Length(int a, int b) const { return (ZelUint32)lengthX[a] + lengthY[b]; }
};

// Runs f with the shape as a constant (std::integral_constant) when the
// searches have an in-place form of its sum and its slot holds the
// installed kernel; false when they take the table's path.
template <typename F>
bool WithInPlaceShape(const ZelH264MeContext *context, ZelUint32 shape, F &&f)
{
    if (shape >= ZEL_H264_SHAPE_COUNT || context->ops.sad[shape] != context->installedSad[shape])
        return false;
    switch (shape)
    {
        case ZEL_H264_SHAPE_16X16: f(std::integral_constant<ZelUint32, ZEL_H264_SHAPE_16X16>{}); return true;
        case ZEL_H264_SHAPE_16X8: f(std::integral_constant<ZelUint32, ZEL_H264_SHAPE_16X8>{}); return true;
        case ZEL_H264_SHAPE_8X16: f(std::integral_constant<ZelUint32, ZEL_H264_SHAPE_8X16>{}); return true;
        case ZEL_H264_SHAPE_8X8: f(std::integral_constant<ZelUint32, ZEL_H264_SHAPE_8X8>{}); return true;
        default: return false;
    }
}

// The sum at one whole-sample position (already clamped), in place where
// the searches' own sums are.
ZelUint32 SadWhole(ZelH264MeContext *context, ZelUint32 shape, ZelInt32 x, ZelInt32 y)
{
    const ZelUint8 *block = context->planes[0] + (ZelIntPtr)y * context->referencePitch + x;
    ZelUint32 sad = 0;
    if (WithInPlaceShape(context, shape, [&](auto inPlace) {
            sad = ShapeSum<decltype(inPlace)::value, false>(context, block, block);
        }))
        return sad;
    return context->ops.sad[shape](context->source, context->sourcePitch, block, context->referencePitch);
}

// The final cross's points, as ring columns and rows.
constexpr ZelInt8 kCross[4][2] = {{1, 2}, {3, 2}, {2, 1}, {2, 3}};

// The first round's points as ring columns and rows: the diamond's eight in
// order, then the cross's four.
struct RingPoint
{
    ZelInt8 a, b;
};
constexpr int kRoundPoints = 12;
constexpr RingPoint MakeRoundPoint(int k)
{
    return k < 8 ? RingPoint{(ZelInt8)(kDiamond[k].dx + 2), (ZelInt8)(kDiamond[k].dy + 2)}
                 : RingPoint{kCross[k - 8][0], kCross[k - 8][1]};
}
constexpr RingPoint kRoundPoint[kRoundPoints] = {MakeRoundPoint(0), MakeRoundPoint(1), MakeRoundPoint(2),
                                                 MakeRoundPoint(3), MakeRoundPoint(4), MakeRoundPoint(5),
                                                 MakeRoundPoint(6), MakeRoundPoint(7), MakeRoundPoint(8),
                                                 MakeRoundPoint(9), MakeRoundPoint(10), MakeRoundPoint(11)};

#if defined(__SSE2__)
// The first round's blocks about a centre inside the limits, from two
// running row pointers (two rows above the centre's and one below): every
// block a constant offset from one of them.
struct CentreBlocks
{
    const ZelUint8 *upper, *lower;
    ZelIntPtr pitch;
    template <size_t K>
    __attribute__((always_inline)) __m128i Row() const
    {
        constexpr int a = kRoundPoint[K].a, b = kRoundPoint[K].b;
        const ZelUint8 *row = b == 0   ? upper
                              : b == 1 ? upper + pitch
                              : b == 2 ? upper + 2 * pitch
                              : b == 3 ? lower
                                       : lower + pitch;
        return _mm_loadu_si128((const __m128i *)(row + (a - 2)));
    }
    __attribute__((always_inline)) void Next()
    {
        upper += pitch;
        lower += pitch;
    }
};
#endif

// The final cross about the ring's centre.
template <ZelUint32 Shape, bool Inside, bool Wide>
__attribute__((always_inline)) inline void Cross(Search<Shape, false, Wide> &search, const Ring<Inside> &ring)
{
    if constexpr (kFourAtOnce<Shape>)
    {
        ZelInt32 xs[4], ys[4];
        ZelUint32 bits[4];
        for (int k = 0; k < 4; k++)
        {
            xs[k] = ring.Column(kCross[k][0]);
            ys[k] = ring.Row(kCross[k][1]);
            bits[k] = search.lambda * ring.Length(kCross[k][0], kCross[k][1]);
        }
        search.template TryFourHeld<false>(xs, ys, bits, 4);
    }
    else
    {
#pragma GCC unroll 4
        for (const auto &point : kCross)
            search.TryHeld(ring.Column(point[0]), ring.Row(point[1]), search.lambda * ring.Length(point[0], point[1]));
    }
}

// The sums of the first round's twelve points about the ring's centre from
// one pass over the source rows.
template <ZelUint32 Shape, bool Inside, bool Wide>
__attribute__((always_inline)) inline void RoundSums(const Search<Shape, false, Wide> &search, const Ring<Inside> &ring,
                                                     ZelUint32 sums[kRoundPoints])
{
#if defined(__SSE2__)
    const ZelH264MeContext *context = search.context;
    const ZelIntPtr pitch = context->referencePitch;
    if constexpr (Inside)
    {
        const ZelUint8 *centre = context->planes[0] + (ZelIntPtr)ring.cy * pitch + ring.cx;
        CentreBlocks blocks = {centre - 2 * pitch, centre + pitch, pitch};
        SumRows<Shape, Wide>(context->source, context->sourcePitch, blocks, sums,
                             std::make_index_sequence<kRoundPoints>{});
    }
    else
    {
        const ZelUint8 *blocks[kRoundPoints];
        for (int k = 0; k < kRoundPoints; k++)
            blocks[k] = context->planes[0] + (ZelIntPtr)ring.Row(kRoundPoint[k].b) * pitch + ring.Column(kRoundPoint[k].a);
        PointerBlocks rows = {blocks, pitch};
        SumRows<Shape, Wide>(context->source, context->sourcePitch, rows, sums,
                             std::make_index_sequence<kRoundPoints>{});
    }
#else
    (void)search;
    (void)ring;
    (void)sums;
#endif
}

// One round of the large diamond about the ring's centre: its points in
// order, all eight in the first round, after that those the last move left
// unseen (directions); when none wins, the final cross about the same
// centre. Returns the winning point's direction bit, 0 when none won.
template <ZelUint32 Shape, bool Inside, bool First, bool Wide>
__attribute__((always_inline)) inline ZelUint32 Round(Search<Shape, false, Wide> &search, const Ring<Inside> &ring,
                                                      ZelUint32 directions)
{
    ZelUint32 won = 0;
    if constexpr (First && kFourAtOnce<Shape>)
    {
        // Mostly no point wins the first round: the twelve sums of its eight
        // points and of the cross about the same centre come from one pass
        // over the source rows, then are weighed in order (the cross's are
        // not needed when a point wins).
        ZelUint32 bits[kRoundPoints];
        bool any = false;
#pragma GCC unroll 12
        for (int k = 0; k < kRoundPoints; k++)
        {
            bits[k] = search.lambda * ring.Length(kRoundPoint[k].a, kRoundPoint[k].b);
            any = any || bits[k] <= search.best;
        }
        // The best only falls: a point whose bits exceed it now loses.
        if (!any)
            return 0;
        ZelUint32 sums[kRoundPoints];
        RoundSums<Shape, Inside, Wide>(search, ring, sums);
#pragma GCC unroll 8
        for (int k = 0; k < 8; k++)
            if (search.Weigh(ring.Column(kRoundPoint[k].a), ring.Row(kRoundPoint[k].b), bits[k],
                             [&] { return sums[k]; }))
                won = kDiamond[k].bit;
        if (won != 0)
            return won;
#pragma GCC unroll 4
        for (int k = 8; k < kRoundPoints; k++)
            search.Weigh(ring.Column(kRoundPoint[k].a), ring.Row(kRoundPoint[k].b), bits[k], [&] { return sums[k]; });
        return 0;
    }
    else if constexpr (kFourAtOnce<Shape>)
    {
        // The same points in the same order, their sums four at a time:
        // groups of three or four, the last one or two alone.
        ZelInt32 xs[8], ys[8];
        ZelUint32 bits[8];
        ZelUint8 directionBits[8];
        int count = 0;
        for (const DiamondPoint &point : kDiamond)
            if ((point.mask & directions) != 0)
            {
                xs[count] = ring.Column(point.dx + 2);
                ys[count] = ring.Row(point.dy + 2);
                bits[count] = search.lambda * ring.Length(point.dx + 2, point.dy + 2);
                directionBits[count++] = point.bit;
            }
        for (int at = 0; at < count;)
        {
            const int left = count - at;
            if (left >= 3)
            {
                const int n = left >= 4 ? 4 : 3;
                const ZelUint32 mask = search.template TryFourHeld<false>(xs + at, ys + at, bits + at, n);
                if (mask != 0)
                    won = directionBits[at + 31 - __builtin_clz(mask)];
                at += n;
            }
            else
            {
                if (search.TryHeld(xs[at], ys[at], bits[at]))
                    won = directionBits[at];
                at++;
            }
        }
    }
    else
    {
        // Unrolled, every point's column and row are constants.
#pragma GCC unroll 8
        for (const DiamondPoint &point : kDiamond)
            if ((First || (point.mask & directions) != 0) &&
                search.TryHeld(ring.Column(point.dx + 2), ring.Row(point.dy + 2),
                               search.lambda * ring.Length(point.dx + 2, point.dy + 2)))
                won = point.bit;
    }
    if (won == 0)
        Cross(search, ring);
    return won;
}

// A round about the search's best position, in the form its ring takes.
template <ZelUint32 Shape, bool First, bool Wide>
__attribute__((always_inline)) inline ZelUint32 RoundAbout(Search<Shape, false, Wide> &search, ZelUint32 directions)
{
    Ring<true> inside;
    if (inside.Set(search.context, search.x, search.y, search.px, search.py))
        return Round<Shape, true, First, Wide>(search, inside, directions);
    Ring<false> held;
    held.Set(search.context, search.x, search.y, search.px, search.py);
    return Round<Shape, false, First, Wide>(search, held, directions);
}

template <ZelUint32 Shape, bool Wide>
__attribute__((always_inline)) inline ZelUint32 PatternSearchBody(ZelH264MeContext *context, ZelH264Mv predicted,
                                                                  ZelH264Mv *out, ZelUint32 shape, ZelUint32 lambda,
                                                                  ZelH264Mv start, ZelUint32 startCost)
{
    Search<Shape, false, Wide> search = {context,     shape,   lambda,  predicted.x, predicted.y,
                                         startCost,   start.x, start.y, {}};
    const ZelUint32 iterations = context->maxIterations;
    if (iterations != 0)
    {
        search.source.Load(context);
        ZelUint32 won = RoundAbout<Shape, true, Wide>(search, 0xFF);
        for (ZelUint32 iteration = 1; iteration < iterations && won != 0; iteration++)
            won = RoundAbout<Shape, false, Wide>(search, won);
        // A move in the last round: the cross about where it ended.
        if (won != 0)
        {
            Ring<true> inside;
            if (inside.Set(context, search.x, search.y, search.px, search.py))
                Cross(search, inside);
            else
            {
                Ring<false> held;
                held.Set(context, search.x, search.y, search.px, search.py);
                Cross(search, held);
            }
        }
    }
    out->x = (ZelInt16)search.x;
    out->y = (ZelInt16)search.y;
    return search.best;
}

ZelUint32 SadQuarter(ZelH264MeContext *context, ZelUint32 shape, ZelInt32 x, ZelInt32 y)
{
    if (((x | y) & 1) == 0)
        return context->ops.sad[shape](context->source, context->sourcePitch,
                                       HalfPlaneAt(context->planes, context->referencePitch, x, y),
                                       context->referencePitch);
    const ZelUint8 *a, *b;
    QuarterPlanes(context->planes, context->referencePitch, x, y, &a, &b);
    if (context->ops.sad[shape] == context->installedSad[shape])
        return ZelH264SadAverageKernel(context->source, context->sourcePitch, a, b, context->referencePitch,
                                       (ZelInt32)kShapeWidth[shape], (ZelInt32)kShapeHeight[shape]);
    ZelH264AverageBlockKernel(a, b, context->referencePitch, context->scratch, 16, kShapeWidth[shape],
                              kShapeHeight[shape]);
    return context->ops.sad[shape](context->source, context->sourcePitch, context->scratch, 16);
}

// The corners a step of the cross search tries after its four points about
// (cx, cy), by the mask of those that won (bit 0 left, 1 right, 2 up,
// 3 down): below when down won, else beside the last winner.
template <ZelUint32 Shape, bool Wide>
__attribute__((always_inline)) inline void CrossCorners(Search<Shape, true, Wide> &search, ZelInt32 cx, ZelInt32 cy,
                                                        ZelInt32 s, ZelInt32 mask, ZelUint32 won)
{
    if (won & 8)
    {
        search.Try((cx - s) & mask, (cy + s) & mask);
        search.Try((cx + s) & mask, (cy + s) & mask);
    }
    else if (won & 4)
    {
        search.Try((cx - s) & mask, (cy - s) & mask);
        search.Try((cx + s) & mask, (cy - s) & mask);
    }
    else if (won & 2)
    {
        search.Try((cx + s) & mask, (cy + s) & mask);
        search.Try((cx + s) & mask, (cy - s) & mask);
    }
    else if (won & 1)
    {
        search.Try((cx - s) & mask, (cy + s) & mask);
        search.Try((cx - s) & mask, (cy - s) & mask);
    }
}

// One step of the cross search with step s around the best vector so far,
// in the order and with the ties of CrossStep below (the half step's
// positions even), for a shape whose slot holds its installed kernel.
template <ZelUint32 Shape, bool Wide>
__attribute__((always_inline)) inline void CrossStepOf(Search<Shape, true, Wide> &search, ZelInt32 s, bool half)
{
    const ZelInt32 mask = half ? ~1 : ~0;
    const ZelInt32 cx = search.x, cy = search.y;
    ZelUint32 won = 0;
    if constexpr (kFourAtOnce<Shape>)
    {
        // Left, right, up and down do not depend on one another: their sums
        // are formed together, then weighed in that order.
        const ZelInt32 xs[4] = {(cx - s) & mask, (cx + s) & mask, cx & mask, cx & mask};
        const ZelInt32 ys[4] = {cy & mask, cy & mask, (cy - s) & mask, (cy + s) & mask};
        won = half ? search.template TryFour<false>(xs, ys, 4) : search.template TryFour<true>(xs, ys, 4);
    }
    else
    {
        won |= search.Try((cx - s) & mask, cy & mask) ? 1u : 0u;
        won |= search.Try((cx + s) & mask, cy & mask) ? 2u : 0u;
        won |= search.Try(cx & mask, (cy - s) & mask) ? 4u : 0u;
        won |= search.Try(cx & mask, (cy + s) & mask) ? 8u : 0u;
    }
    CrossCorners(search, cx, cy, s, mask, won);
}

#if defined(__SSE2__)
// The half and quarter steps' first four points about a whole-sample
// position of a 16x16 block: left, right, up and down at the half step,
// then the same at the quarter step. Their bits' lengths are lengthX[k] +
// lengthY[k] for these offsets about the lengths of the position's own
// differences.
constexpr ZelInt32 kWholeCrossX[8] = {-2, 2, 0, 0, -1, 1, 0, 0};
constexpr ZelInt32 kWholeCrossY[8] = {0, 0, -2, 2, 0, 0, -1, 1};

// The block of the source (its rows at sourcePitch) and the position's
// blocks in the integer, horizontal half and vertical half planes (one
// pitch), with lambda, the best cost so far and the bits' lengths about
// the position (lengthX[-2] to lengthX[5] readable, the same for lengthY).
struct WholeCross
{
    const ZelUint8 *source;
    ZelIntPtr sourcePitch;
    const ZelUint8 *i, *h, *v;
    ZelIntPtr pitch;
    const ZelUint8 *lengthX, *lengthY;
    ZelUint32 lambda, best;
};

// The eight points' bits' costs and sums from one pass over the rows: the
// half step's left, right, up and down blocks are h one column left, h, v
// one row up and v; each quarter step's block is the rounded average of i
// and the half step's block on its side. False (no sums formed) when every
// point's bits alone exceed the best cost.
__attribute__((always_inline)) inline bool WholeCrossOf(const WholeCross &at, ZelUint32 bits[8], ZelUint32 sums[8])
{
    bool any = false;
    for (int k = 0; k < 8; k++)
    {
        bits[k] = at.lambda * ((ZelUint32)at.lengthX[kWholeCrossX[k]] + at.lengthY[kWholeCrossY[k]]);
        any = any || bits[k] <= at.best;
    }
    if (!any)
        return false;
    __m128i sum[8];
    for (__m128i &each : sum)
        each = _mm_setzero_si128();
    const ZelUint8 *source = at.source, *i = at.i, *h = at.h, *v = at.v;
    __m128i above = _mm_loadu_si128((const __m128i *)(v - at.pitch));
    for (int row = 0; row < 16; row++)
    {
        const __m128i s = _mm_loadu_si128((const __m128i *)source);
        const __m128i c = _mm_loadu_si128((const __m128i *)i);
        const __m128i below = _mm_loadu_si128((const __m128i *)v);
        const __m128i blocks[4] = {_mm_loadu_si128((const __m128i *)(h - 1)), _mm_loadu_si128((const __m128i *)h),
                                   above, below};
        for (int k = 0; k < 4; k++)
        {
            sum[k] = _mm_add_epi32(sum[k], _mm_sad_epu8(blocks[k], s));
            sum[k + 4] = _mm_add_epi32(sum[k + 4], _mm_sad_epu8(_mm_avg_epu8(blocks[k], c), s));
        }
        above = below;
        source += at.sourcePitch;
        i += at.pitch;
        h += at.pitch;
        v += at.pitch;
    }
    StoreFour(sum[0], sum[1], sum[2], sum[3], sums);
    StoreFour(sum[4], sum[5], sum[6], sum[7], sums + 4);
    return true;
}

// The same in the AVX2 build: the eight bits' costs in one register, two
// blocks' sums in another.
ZEL_SEARCH_AVX2 bool WholeCrossWide(const WholeCross &at, ZelUint32 bits[8], ZelUint32 sums[8])
{
    // The lengths from two below the position's to five above it, picked
    // out for the eight points.
    const __m256i lengthX = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(at.lengthX - 2)));
    const __m256i lengthY = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(at.lengthY - 2)));
    const __m256i cost = _mm256_mullo_epi32(
        _mm256_add_epi32(_mm256_permutevar8x32_epi32(lengthX, _mm256_setr_epi32(0, 4, 2, 2, 1, 3, 2, 2)),
                         _mm256_permutevar8x32_epi32(lengthY, _mm256_setr_epi32(2, 2, 0, 4, 2, 2, 1, 3))),
        _mm256_set1_epi32((int)at.lambda));
    _mm256_storeu_si256((__m256i *)bits, cost);
    // A point's bits are at most the best where the smaller of the two is
    // its bits.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_min_epu32(cost, _mm256_set1_epi32((int)at.best)), cost)) == 0)
        return false;
    // Left and right in the low and high lanes of one register, up and
    // down in another; the row above's vertical half row is the one below
    // of the row before.
    __m256i halfLr = _mm256_setzero_si256(), halfUd = _mm256_setzero_si256();
    __m256i quarterLr = _mm256_setzero_si256(), quarterUd = _mm256_setzero_si256();
    const ZelUint8 *source = at.source, *i = at.i, *h = at.h, *v = at.v;
    __m128i above = _mm_loadu_si128((const __m128i *)(v - at.pitch));
#pragma GCC unroll 2
    for (int row = 0; row < 16; row++)
    {
        const __m256i s = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)source));
        const __m256i c = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)i));
        const __m256i lr = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(h - 1))),
                                                   _mm_loadu_si128((const __m128i *)h), 1);
        const __m128i below = _mm_loadu_si128((const __m128i *)v);
        const __m256i ud = _mm256_inserti128_si256(_mm256_castsi128_si256(above), below, 1);
        // Each sum added in its own register: left to itself the compiler
        // adds into a fresh one and copies it back.
        const __m256i sums[4] = {_mm256_sad_epu8(lr, s), _mm256_sad_epu8(ud, s),
                                 _mm256_sad_epu8(_mm256_avg_epu8(lr, c), s),
                                 _mm256_sad_epu8(_mm256_avg_epu8(ud, c), s)};
        __asm__("vpaddd %4, %0, %0\n\tvpaddd %5, %1, %1\n\tvpaddd %6, %2, %2\n\tvpaddd %7, %3, %3"
                : "+x"(halfLr), "+x"(halfUd), "+x"(quarterLr), "+x"(quarterUd)
                : "x"(sums[0]), "x"(sums[1]), "x"(sums[2]), "x"(sums[3]));
        above = below;
        source += at.sourcePitch;
        i += at.pitch;
        h += at.pitch;
        v += at.pitch;
    }
    // Each block's two 64-bit halves added: [left, up | right, down] and
    // the same for the quarter step, then put in order.
    const __m256i half = _mm256_add_epi32(_mm256_unpacklo_epi64(halfLr, halfUd), _mm256_unpackhi_epi64(halfLr, halfUd));
    const __m256i quarter =
        _mm256_add_epi32(_mm256_unpacklo_epi64(quarterLr, quarterUd), _mm256_unpackhi_epi64(quarterLr, quarterUd));
    const __m256i packed = _mm256_unpacklo_epi64(_mm256_shuffle_epi32(half, 0x08), _mm256_shuffle_epi32(quarter, 0x08));
    _mm256_storeu_si256((__m256i *)sums,
                        _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    return true;
}
#endif

// The half and quarter steps of the cross search about a whole-sample
// vector of a 16x16 block two quarter samples or more inside the limits,
// whose differences from the predicted vector are well inside the bits
// table: then no point is held in the limits, their bits come from the
// table about one place, and the first four points of both steps are
// summed in one pass (mostly neither step moves, and the quarter step's
// points are then those about the same vector). The same points, order and
// ties as the two CrossStepOf calls. False (nothing done) for any other
// vector.
template <bool Wide>
__attribute__((always_inline)) inline bool CrossAboutWhole(Search<ZEL_H264_SHAPE_16X16, true, Wide> &search)
{
#if defined(__SSE2__)
    const ZelH264MeContext *context = search.context;
    const ZelInt32 x = search.x, y = search.y;
    const ZelInt32 dx = x - search.px + 1535, dy = y - search.py + 1535;
    // Eight lengths from two below each difference's are read.
    if (((x | y) & 3) != 0 || x - 2 < 4 * context->limitX.minimum || x + 2 > 4 * context->limitX.maximum ||
        y - 2 < 4 * context->limitY.minimum || y + 2 > 4 * context->limitY.maximum ||
        (ZelUint32)(dx - 2) > 2 * 1535 - 7 || (ZelUint32)(dy - 2) > 2 * 1535 - 7)
        return false;
    const ZelIntPtr pitch = context->referencePitch, offset = (ZelIntPtr)(y >> 2) * pitch + (x >> 2);
    const WholeCross at = {context->source,
                           context->sourcePitch,
                           context->planes[0] + offset,
                           context->planes[1] + offset,
                           context->planes[2] + offset,
                           pitch,
                           &ZelH264MvBitsTable.bits[dx],
                           &ZelH264MvBitsTable.bits[dy],
                           search.lambda,
                           search.best};
    ZelUint32 bits[8], sums[8];
    // The best only falls: when every point loses on its bits alone, nothing
    // moves in either step.
    if (!(Wide ? WholeCrossWide(at, bits, sums) : WholeCrossOf(at, bits, sums)))
        return true;
    ZelUint32 won = 0;
    for (int k = 0; k < 4; k++)
        if (search.Weigh(x + kWholeCrossX[k], y + kWholeCrossY[k], bits[k], [&] { return sums[k]; }))
            won |= 1u << k;
    if (won != 0)
    {
        // The half step moved: its corners, then the quarter step about where
        // it ended.
        CrossCorners(search, x, y, 2, ~1, won);
        CrossStepOf(search, 1, false);
        return true;
    }
    for (int k = 4; k < 8; k++)
        if (search.Weigh(x + kWholeCrossX[k], y + kWholeCrossY[k], bits[k], [&] { return sums[k]; }))
            won |= 1u << (k - 4);
    CrossCorners(search, x, y, 1, ~0, won);
    return true;
#else
    (void)search;
    return false;
#endif
}

template <ZelUint32 Shape, bool Wide>
__attribute__((always_inline)) inline ZelUint32 SubpelCrossBody(ZelH264MeContext *context, ZelH264Mv vector,
                                                                ZelH264Mv *out, ZelUint32 cost, ZelInt32 predictedX,
                                                                ZelInt32 predictedY, ZelUint32 lambda)
{
    Search<Shape, true, Wide> search = {context, Shape, lambda, predictedX, predictedY, cost, vector.x, vector.y, {}};
    search.source.Load(context);
    if constexpr (Shape == ZEL_H264_SHAPE_16X16)
        if (context->halfStep && context->quarterStep && CrossAboutWhole(search))
        {
            out->x = (ZelInt16)search.x;
            out->y = (ZelInt16)search.y;
            return search.best;
        }
    if (context->halfStep)
        CrossStepOf(search, 2, true);
    if (context->quarterStep)
        CrossStepOf(search, 1, false);
    out->x = (ZelInt16)search.x;
    out->y = (ZelInt16)search.y;
    return search.best;
}

// The iterative refinement below for a shape whose slot holds its installed
// kernel: every evaluation counts its bits against the start vector; after
// a move the point just left is not tried again.
template <ZelUint32 Shape, bool Wide>
__attribute__((always_inline)) inline ZelUint32 QuarterRefineBody(ZelH264MeContext *context, ZelH264Mv *vector,
                                                                  ZelUint32 cost, ZelUint32 lambda)
{
    Search<Shape, true, Wide> search = {context, Shape, lambda, vector->x, vector->y, cost, vector->x, vector->y, {}};
    search.source.Load(context);
    bool left = true, right = true, up = true, down = true;
    for (int iteration = 0; iteration < 8; iteration++)
    {
        const ZelInt32 x = search.x, y = search.y;
        if constexpr (kFourAtOnce<Shape>)
        {
            // The same points in the same order, their sums formed together
            // (three after a move, four at the start).
            ZelInt32 xs[4], ys[4];
            int count = 0;
            const bool directions[4] = {left, right, up, down};
            const ZelInt32 dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
            for (int k = 0; k < 4; k++)
                if (directions[k])
                {
                    xs[count] = x + dx[k];
                    ys[count++] = y + dy[k];
                }
            search.template TryFour<true>(xs, ys, count);
        }
        else
        {
            if (left)
                search.Try(x - 1, y);
            if (right)
                search.Try(x + 1, y);
            if (up)
                search.Try(x, y - 1);
            if (down)
                search.Try(x, y + 1);
        }
        if (search.x == x && search.y == y)
            break;
        left = right = up = down = true;
        if (search.x > x)
            left = false;
        else if (search.x < x)
            right = false;
        else if (search.y < y)
            down = false;
        else
            up = false;
    }
    vector->x = (ZelInt16)search.x;
    vector->y = (ZelInt16)search.y;
    return search.best;
}


template <ZelUint32 Shape>
ZelUint32 PatternSearchOf(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out, ZelUint32 shape,
                          ZelUint32 lambda, ZelH264Mv start, ZelUint32 startCost)
{
    return PatternSearchBody<Shape, false>(context, predicted, out, shape, lambda, start, startCost);
}

#if defined(__SSE2__)
template <ZelUint32 Shape>
ZEL_SEARCH_AVX2 ZelUint32 PatternSearchOfAvx2(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out,
                                              ZelUint32 shape, ZelUint32 lambda, ZelH264Mv start,
                                              ZelUint32 startCost)
{
    return PatternSearchBody<Shape, true>(context, predicted, out, shape, lambda, start, startCost);
}
#endif

// The pattern search of a shape whose slot holds its installed kernel, in
// the context's build.
template <ZelUint32 Shape>
ZelUint32 InPlacePatternSearch(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out, ZelUint32 lambda,
                               ZelH264Mv start, ZelUint32 startCost)
{
#if defined(__SSE2__)
    if (context->wideSearches)
        return PatternSearchOfAvx2<Shape>(context, predicted, out, Shape, lambda, start, startCost);
#endif
    return PatternSearchOf<Shape>(context, predicted, out, Shape, lambda, start, startCost);
}

template <ZelUint32 Shape>
ZelUint32 SubpelCrossOf(ZelH264MeContext *context, ZelH264Mv vector, ZelH264Mv *out, ZelUint32 cost,
                        ZelInt32 predictedX, ZelInt32 predictedY, ZelUint32 lambda)
{
    return SubpelCrossBody<Shape, false>(context, vector, out, cost, predictedX, predictedY, lambda);
}

template <ZelUint32 Shape>
ZelUint32 QuarterRefineOf(ZelH264MeContext *context, ZelH264Mv *vector, ZelUint32 cost, ZelUint32 lambda)
{
    return QuarterRefineBody<Shape, false>(context, vector, cost, lambda);
}

#if defined(__SSE2__)
template <ZelUint32 Shape>
ZEL_SEARCH_AVX2 ZelUint32 SubpelCrossOfAvx2(ZelH264MeContext *context, ZelH264Mv vector, ZelH264Mv *out,
                                            ZelUint32 cost, ZelInt32 predictedX, ZelInt32 predictedY,
                                            ZelUint32 lambda)
{
    return SubpelCrossBody<Shape, true>(context, vector, out, cost, predictedX, predictedY, lambda);
}

template <ZelUint32 Shape>
ZEL_SEARCH_AVX2 ZelUint32 QuarterRefineOfAvx2(ZelH264MeContext *context, ZelH264Mv *vector, ZelUint32 cost,
                                              ZelUint32 lambda)
{
    return QuarterRefineBody<Shape, true>(context, vector, cost, lambda);
}
#endif

ZelUint32 EvalAt(ZelH264MeContext *context, ZelUint32 *best, ZelUint32 shape, ZelUint32 lambda, ZelInt32 px,
                 ZelInt32 py, ZelInt32 x, ZelInt32 y, ZelInt32 *outX, ZelInt32 *outY)
{
    ClampQuarter(context, &x, &y);
    const ZelUint32 bits = Lambda(lambda, x - px, y - py);
    if (bits > *best)
        return 0;
    ZelUint32 cost = SadQuarter(context, shape, x, y) + bits;
    if (cost >= *best)
        return 0;
    *best = cost;
    *outX = x;
    *outY = y;
    return 1;
}

typedef ZelUint32 (*EvalFunc)(ZelH264MeContext *, ZelUint32 *, ZelUint32, ZelUint32, ZelInt32, ZelInt32, ZelInt32,
                              ZelInt32, ZelInt32 *, ZelInt32 *);

// One step of the cross search with step s around the best vector so far.
void CrossStep(ZelH264MeContext *context, EvalFunc eval, ZelInt32 s, ZelUint32 *best, ZelInt32 *bx, ZelInt32 *by,
               ZelInt32 px, ZelInt32 py, ZelUint32 shape, ZelUint32 lambda)
{
    const ZelInt32 x = *bx, y = *by;
    enum { kNone, kLeft, kRight, kUp } last = kNone;
    if (eval(context, best, shape, lambda, px, py, x - s, y, bx, by))
        last = kLeft;
    if (eval(context, best, shape, lambda, px, py, x + s, y, bx, by))
        last = kRight;
    if (eval(context, best, shape, lambda, px, py, x, y - s, bx, by))
        last = kUp;
    if (eval(context, best, shape, lambda, px, py, x, y + s, bx, by))
    {
        eval(context, best, shape, lambda, px, py, x - s, y + s, bx, by);
        eval(context, best, shape, lambda, px, py, x + s, y + s, bx, by);
    }
    else if (last == kLeft)
    {
        eval(context, best, shape, lambda, px, py, x - s, y + s, bx, by);
        eval(context, best, shape, lambda, px, py, x - s, y - s, bx, by);
    }
    else if (last == kRight)
    {
        eval(context, best, shape, lambda, px, py, x + s, y + s, bx, by);
        eval(context, best, shape, lambda, px, py, x + s, y - s, bx, by);
    }
    else if (last == kUp)
    {
        eval(context, best, shape, lambda, px, py, x - s, y - s, bx, by);
        eval(context, best, shape, lambda, px, py, x + s, y - s, bx, by);
    }
}

void SquareStep(ZelH264MeContext *context, EvalFunc eval, ZelInt32 s, ZelUint32 *best, ZelInt32 *bx, ZelInt32 *by,
                ZelInt32 px, ZelInt32 py, ZelUint32 shape, ZelUint32 lambda)
{
    const ZelInt32 x = *bx, y = *by;
    for (ZelInt32 i = -s; i <= s; i += s)
        for (ZelInt32 j = -s; j <= s; j += s)
            eval(context, best, shape, lambda, px, py, x + i, y + j, bx, by);
}

// Inline: every partition searched starts here, and the vectors, shape
// and flags its callers pass are constants or in registers there.
__attribute__((always_inline)) inline ZelUint32 EvalPredictorsFrom(ZelH264MeContext *context, ZelH264Mv predicted,
                                                                 ZelH264Mv *out, ZelUint32 shape, ZelUint32 lambda,
                                                                 ZelUint32 best, bool floor)
{
    const ZelInt32 px = predicted.x, py = predicted.y;
    bool usePredicted = floor ? ((px >> 2) != 0 || (py >> 2) != 0)
                              : (px >= 4 || px <= -4 || py >= 4 || py <= -4);
    if (usePredicted)
    {
        ZelInt32 cx = ZelH264Clamp(px, context->mvRangeX.minimum, context->mvRangeX.maximum);
        ZelInt32 cy = ZelH264Clamp(py, context->mvRangeY.minimum, context->mvRangeY.maximum);
        ZelInt32 x = floor ? cx >> 2 : (cx + 2) >> 2, y = floor ? cy >> 2 : (cy + 2) >> 2;
        ClampWhole(context, &x, &y);
        ZelUint32 cost = SadWhole(context, shape, x, y) + Lambda(lambda, cx & 3, cy & 3);
        if (cost < best)
        {
            best = cost;
            out->x = (ZelInt16)x;
            out->y = (ZelInt16)y;
        }
    }
    for (ZelUint32 i = 0; i < context->candidateCount; i++)
    {
        ZelInt32 x = context->candidates[i].x, y = context->candidates[i].y;
        ClampWhole(context, &x, &y);
        const ZelUint32 bits = Lambda(lambda, px - 4 * x, py - 4 * y);
        if (bits > best)
            continue;
        ZelUint32 cost = SadWhole(context, shape, x, y) + bits;
        if (cost < best)
        {
            best = cost;
            out->x = (ZelInt16)x;
            out->y = (ZelInt16)y;
        }
    }
    return best;
}

void CopyBlock(const ZelUint8 *source, ZelInt32 pitch, ZelUint8 *destination, ZelInt32 destinationPitch,
               ZelUint32 width, ZelUint32 height)
{
    if (width == 16 && height == 16)
        ZelVideoCopyBlock16x16(source, pitch, destination, destinationPitch);
    else if (width == 8 && height == 8)
        ZelVideoCopyBlock8x8(source, pitch, destination, destinationPitch);
    else if (width == 4 && height == 4)
        ZelVideoCopyBlock4x4(source, pitch, destination, destinationPitch);
    else
        for (ZelUint32 row = 0; row < height; row++)
            memcpy(destination + (ZelIntPtr)row * destinationPitch, source + (ZelIntPtr)row * pitch, width);
}

ZelUint32 MbIndex(const ZelH264EncLayer *layer, const ZelH264MbRecord *macroblock)
{
    return (ZelUint32)(macroblock - layer->macroblocks);
}

}  // namespace

void ZelH264MeSad4Plain(ZelUint32 shape, const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *const a[4],
                        const ZelUint8 *const b[4], ZelInt32 pitch, ZelBool average, ZelUint32 out[4])
{
    const ZelUint32 width = kShapeWidth[shape], height = kShapeHeight[shape];
    for (int k = 0; k < 4; k++)
    {
        ZelUint32 sum = 0;
        for (ZelUint32 row = 0; row < height; row++)
            for (ZelUint32 column = 0; column < width; column++)
            {
                const ZelIntPtr at = (ZelIntPtr)row * pitch + column;
                const ZelInt32 reference = average ? (a[k][at] + b[k][at] + 1) >> 1 : a[k][at];
                const ZelInt32 d = (ZelInt32)source[(ZelIntPtr)row * sourcePitch + column] - reference;
                sum += (ZelUint32)(d < 0 ? -d : d);
            }
        out[k] = sum;
    }
}

void ZelH264MeSad4(ZelUint32 shape, const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *const a[4],
                   const ZelUint8 *const b[4], ZelInt32 pitch, ZelBool average, ZelUint32 out[4])
{
    const auto four = [&](auto inPlace) {
        constexpr ZelUint32 kShape = decltype(inPlace)::value;
        if (average)
            ShapeSum4<kShape, true>(source, sourcePitch, a, b, pitch, out);
        else
            ShapeSum4<kShape, false>(source, sourcePitch, a, b, pitch, out);
    };
    if (shape == ZEL_H264_SHAPE_16X16)
        four(std::integral_constant<ZelUint32, ZEL_H264_SHAPE_16X16>{});
    else if (shape == ZEL_H264_SHAPE_16X8)
        four(std::integral_constant<ZelUint32, ZEL_H264_SHAPE_16X8>{});
    else
        ZelH264MeSad4Plain(shape, source, sourcePitch, a, b, pitch, average, out);
}

ZelUint32 ZelH264ShapeWidth(ZelUint32 shape)
{
    return kShapeWidth[shape];
}

ZelUint32 ZelH264ShapeHeight(ZelUint32 shape)
{
    return kShapeHeight[shape];
}

void ZelH264MeInstall(ZelH264MeContext *context, ZelUint32 method)
{
    // Slots 0 to 6 are the video kernel table's sums as it stands (the
    // processor's own forms), taken every slice rather than called through
    // the table's forwarders at every position searched.
    static const int kSadSlots[ZEL_H264_SHAPE_COUNT] = {
        ZEL_VIDEO_KERNEL_SAD_16X16, ZEL_VIDEO_KERNEL_SAD_16X8, ZEL_VIDEO_KERNEL_SAD_8X16, ZEL_VIDEO_KERNEL_SAD_8X8,
        ZEL_VIDEO_KERNEL_SAD_8X4,   ZEL_VIDEO_KERNEL_SAD_4X8,  ZEL_VIDEO_KERNEL_SAD_4X4};
    for (ZelUint32 shape = 0; shape < ZEL_H264_SHAPE_COUNT; shape++)
        context->ops.sad[shape] = context->installedSad[shape] =
            ZEL_VIDEO_KERNEL_GET(ZelH264MeSadFunc, kSadSlots[shape]);
    bool pattern = method == 1 || method == 2;
    context->ops.integerSearch = pattern ? ZelH264MePatternSearch : ZelH264MeFullSearch;
    context->ops.subpelSearch = pattern ? ZelH264MeSubpelCross : ZelH264MeSubpelSquare;
    context->ops.quarterRefine = ZelH264MeQuarterRefine;
#if defined(__SSE2__)
    context->wideSearches = ZelProcessorHasAvx2();
#else
    context->wideSearches = ZEL_FALSE;
#endif
    context->limitX.minimum = context->limitX.maximum = 0;
    context->limitY.minimum = context->limitY.maximum = 0;
    context->mvRangeX = context->limitX;
    context->mvRangeY = context->limitY;
}

void ZelH264MeSliceSetup(const ZelH264EncLayer *layer, ZelH264MeContext *context)
{
    bool hadRange = context->rangeX != 0 || context->rangeY != 0;
    ZelH264MeInstall(context, layer->me.method);
    context->rangeX = (ZelInt32)layer->me.rangeX;
    context->rangeY = (ZelInt32)layer->me.rangeY;
    context->halfStep = hadRange && layer->me.accuracy >= 1 ? 1 : 0;
    context->quarterStep = hadRange && layer->me.accuracy >= 2 ? 1 : 0;
    context->maxIterations = (layer->me.rangeX + layer->me.rangeY + 1) >> 1;
    if (layer->sourcePicture != nullptr)
        context->sourcePitch = layer->sourcePicture->lumaPitch;
    if (layer->dpb != nullptr && layer->dpb->count > 0)
        context->referencePitch = layer->dpb->pictures[0]->lumaPitch;
}

void ZelH264MeSetPlanes(ZelH264MeContext *context, ZelH264Picture *const *refList, const ZelH264MbRecord *macroblock,
                        ZelUint32 refIdx, ZelInt32 x, ZelInt32 y)
{
    const ZelH264Picture *picture = refList[refIdx];
    const ZelIntPtr origin = macroblock->lumaOffset, offset = (ZelIntPtr)y * picture->lumaPitch + x;
    context->planeOrigins[0] = picture->y + origin;
    for (int i = 0; i < 3; i++)
        context->planeOrigins[i + 1] = picture->half[i] + origin;
    for (int i = 0; i < 4; i++)
        context->planes[i] = context->planeOrigins[i] + offset;
    context->referencePitch = picture->lumaPitch;
}

void ZelH264MeSetSourceBlock(ZelH264MeContext *context, const ZelH264EncLayer *layer,
                             const ZelH264MbRecord *macroblock, ZelInt32 x, ZelInt32 y)
{
    const ZelH264Picture *source = layer->sourcePicture;
    context->sourcePitch = source->lumaPitch;
    context->sourceOrigin = source->y + macroblock->sourceLumaOffset;
    context->source = context->sourceOrigin + (ZelIntPtr)y * source->lumaPitch + x;
    ZelUint32 index = MbIndex(layer, macroblock);
    context->mbColumn = index % layer->widthInMbs;
    context->mbRow = index / layer->widthInMbs;
    context->mvRangeX = layer->mvColumnRange[context->mbColumn];
    context->mvRangeY = layer->mvRowRange[context->mbRow];
    context->limitX = layer->searchColumnRange[context->mbColumn];
    context->limitY = layer->searchRowRange[context->mbRow];
}

ZelUint32 ZelH264MeEvalHalf(ZelH264MeContext *context, ZelUint32 *best, ZelUint32 shape, ZelUint32 lambda,
                            ZelInt32 predictedX, ZelInt32 predictedY, ZelInt32 x, ZelInt32 y, ZelInt32 *outX,
                            ZelInt32 *outY)
{
    // Only even components reach here; the clamp keeps them even.
    return EvalAt(context, best, shape, lambda, predictedX, predictedY, x & ~1, y & ~1, outX, outY);
}

ZelUint32 ZelH264MeEvalQuarter(ZelH264MeContext *context, ZelUint32 *best, ZelUint32 shape, ZelUint32 lambda,
                               ZelInt32 predictedX, ZelInt32 predictedY, ZelInt32 x, ZelInt32 y, ZelInt32 *outX,
                               ZelInt32 *outY)
{
    return EvalAt(context, best, shape, lambda, predictedX, predictedY, x, y, outX, outY);
}

template <ZelUint32 Shape>
ZelUint32 ZelH264MePatternSearchOf(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out, ZelUint32 lambda,
                                   ZelH264Mv start, ZelUint32 startCost)
{
    if (context->ops.sad[Shape] == context->installedSad[Shape])
        return InPlacePatternSearch<Shape>(context, predicted, out, lambda, start, startCost);
    return PatternSearchOf<kAnyShape>(context, predicted, out, Shape, lambda, start, startCost);
}
template ZelUint32 ZelH264MePatternSearchOf<ZEL_H264_SHAPE_16X16>(ZelH264MeContext *, ZelH264Mv, ZelH264Mv *, ZelUint32,
                                                                  ZelH264Mv, ZelUint32);
template ZelUint32 ZelH264MePatternSearchOf<ZEL_H264_SHAPE_8X8>(ZelH264MeContext *, ZelH264Mv, ZelH264Mv *, ZelUint32,
                                                                ZelH264Mv, ZelUint32);

ZelUint32 ZelH264MePatternSearch(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out, ZelUint32 shape,
                                 ZelUint32 lambda, ZelH264Mv start, ZelUint32 startCost, ZelInt32, ZelInt32,
                                 ZelInt32, ZelInt32)
{
    ZelUint32 cost = 0;
    if (WithInPlaceShape(context, shape, [&](auto inPlace) {
            cost = InPlacePatternSearch<decltype(inPlace)::value>(context, predicted, out, lambda, start, startCost);
        }))
        return cost;
    return PatternSearchOf<kAnyShape>(context, predicted, out, shape, lambda, start, startCost);
}

ZelUint32 ZelH264MeFullSearch(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out, ZelUint32 shape,
                              ZelUint32 lambda, ZelH264Mv start, ZelUint32 startCost, ZelInt32 lowX, ZelInt32 highX,
                              ZelInt32 lowY, ZelInt32 highY)
{
    ZelUint32 best = startCost;
    ZelInt32 x = start.x, y = start.y;
    for (ZelInt32 i = lowX; i <= highX; i++)
        for (ZelInt32 j = lowY; j <= highY; j++)
            TryWhole(context, shape, lambda, predicted, start.x + i, start.y + j, &best, &x, &y);
    out->x = (ZelInt16)x;
    out->y = (ZelInt16)y;
    return best;
}

ZelUint32 ZelH264MeSubpelCross(ZelH264MeContext *context, ZelH264Mv vector, ZelH264Mv *out, ZelUint32 cost,
                               ZelInt32 predictedX, ZelInt32 predictedY, ZelUint32 shape, ZelUint32 lambda)
{
    if (WithInPlaceShape(context, shape, [&](auto inPlace) {
            constexpr ZelUint32 kShape = decltype(inPlace)::value;
#if defined(__SSE2__)
            if (context->wideSearches)
            {
                cost = SubpelCrossOfAvx2<kShape>(context, vector, out, cost, predictedX, predictedY, lambda);
                return;
            }
#endif
            cost = SubpelCrossOf<kShape>(context, vector, out, cost, predictedX, predictedY, lambda);
        }))
        return cost;
    ZelInt32 x = vector.x, y = vector.y;
    if (context->halfStep)
        CrossStep(context, ZelH264MeEvalHalf, 2, &cost, &x, &y, predictedX, predictedY, shape, lambda);
    if (context->quarterStep)
        CrossStep(context, ZelH264MeEvalQuarter, 1, &cost, &x, &y, predictedX, predictedY, shape, lambda);
    out->x = (ZelInt16)x;
    out->y = (ZelInt16)y;
    return cost;
}

ZelUint32 ZelH264MeSubpelSquare(ZelH264MeContext *context, ZelH264Mv vector, ZelH264Mv *out, ZelUint32 cost,
                                ZelInt32 predictedX, ZelInt32 predictedY, ZelUint32 shape, ZelUint32 lambda)
{
    ZelInt32 x = vector.x, y = vector.y;
    if (context->halfStep)
    {
        SquareStep(context, ZelH264MeEvalHalf, 2, &cost, &x, &y, predictedX, predictedY, shape, lambda);
        if (context->quarterStep)
            SquareStep(context, ZelH264MeEvalQuarter, 1, &cost, &x, &y, predictedX, predictedY, shape, lambda);
    }
    out->x = (ZelInt16)x;
    out->y = (ZelInt16)y;
    return cost;
}

ZelUint32 ZelH264MeQuarterRefine(ZelH264MeContext *context, ZelH264Mv *vector, ZelUint32 cost, ZelUint32 shape,
                                 ZelUint32 lambda)
{
    if (WithInPlaceShape(context, shape, [&](auto inPlace) {
            constexpr ZelUint32 kShape = decltype(inPlace)::value;
#if defined(__SSE2__)
            if (context->wideSearches)
            {
                cost = QuarterRefineOfAvx2<kShape>(context, vector, cost, lambda);
                return;
            }
#endif
            cost = QuarterRefineOf<kShape>(context, vector, cost, lambda);
        }))
        return cost;
    // Every evaluation counts its bits against the start vector.
    const ZelInt32 px = vector->x, py = vector->y;
    ZelInt32 x = px, y = py;
    bool left = true, right = true, up = true, down = true;
    for (int iteration = 0; iteration < 8; iteration++)
    {
        ZelInt32 bx = x, by = y;
        if (left)
            ZelH264MeEvalQuarter(context, &cost, shape, lambda, px, py, x - 1, y, &bx, &by);
        if (right)
            ZelH264MeEvalQuarter(context, &cost, shape, lambda, px, py, x + 1, y, &bx, &by);
        if (up)
            ZelH264MeEvalQuarter(context, &cost, shape, lambda, px, py, x, y - 1, &bx, &by);
        if (down)
            ZelH264MeEvalQuarter(context, &cost, shape, lambda, px, py, x, y + 1, &bx, &by);
        if (bx == x && by == y)
            break;
        left = right = up = down = true;
        if (bx > x)
            left = false;
        else if (bx < x)
            right = false;
        else if (by < y)
            down = false;
        else
            up = false;
        x = bx;
        y = by;
    }
    vector->x = (ZelInt16)x;
    vector->y = (ZelInt16)y;
    return cost;
}

void ZelH264MeAddCandidate(ZelH264MeContext *context, const ZelH264EncLayer *layer, ZelH264Mv predicted,
                           ZelH264Mv vector, ZelUint32 column, ZelUint32 row)
{
    if ((vector.x == 0 && vector.y == 0) || (vector.x == predicted.x && vector.y == predicted.y))
        return;
    ZelH264Mv whole;
    whole.x = (ZelInt16)(ZelH264Clamp(vector.x, layer->mvColumnRange[column].minimum,
                                      layer->mvColumnRange[column].maximum) >> 2);
    whole.y = (ZelInt16)(ZelH264Clamp(vector.y, layer->mvRowRange[row].minimum, layer->mvRowRange[row].maximum) >> 2);
    for (ZelUint32 i = 0; i < context->candidateCount; i++)
        if (context->candidates[i].x == whole.x && context->candidates[i].y == whole.y)
            return;
    if (context->candidateCount < ZEL_H264_ME_MAX_CANDIDATES)
        context->candidates[context->candidateCount++] = whole;
}

ZelUint32 ZelH264MeEvalPredictors(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out, ZelUint32 shape,
                                  ZelUint32 lambda)
{
    return ZelH264MeEvalPredictorsFromZero(context, predicted, out, shape, lambda, SadWhole(context, shape, 0, 0));
}

ZelUint32 ZelH264MeEvalPredictorsFromZero(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out,
                                          ZelUint32 shape, ZelUint32 lambda, ZelUint32 zeroSad)
{
    out->x = out->y = 0;
    const ZelUint32 best = zeroSad + Lambda(lambda, -predicted.x, -predicted.y);
    return EvalPredictorsFrom(context, predicted, out, shape, lambda, best, false);
}

ZelBool ZelH264MeZeroQuadrantSums(ZelH264MeContext *context, ZelUint32 sums[4])
{
#if defined(__SSE2__)
    // Only while both slots hold their installed kernels: a replaced one
    // (tests count or fake the sums there) is asked itself.
    if (context->ops.sad[ZEL_H264_SHAPE_16X16] != context->installedSad[ZEL_H264_SHAPE_16X16] ||
        context->ops.sad[ZEL_H264_SHAPE_8X8] != context->installedSad[ZEL_H264_SHAPE_8X8])
        return ZEL_FALSE;
    // Each row's psadbw gives its left and right halves in its two lanes;
    // rows 0-7 and 8-15 are summed apart.
    const ZelInt32 pitch = context->referencePitch, sourcePitch = context->sourcePitch;
    const ZelUint8 *source = context->source, *reference = context->planes[0];
    for (int half = 0; half < 2; half++)
    {
        __m128i sum = _mm_setzero_si128();
        for (int row = 0; row < 8; row++)
        {
            sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_loadu_si128((const __m128i *)reference),
                                                  _mm_loadu_si128((const __m128i *)source)));
            source += sourcePitch;
            reference += pitch;
        }
        sums[2 * half] = (ZelUint32)_mm_cvtsi128_si32(sum);
        sums[2 * half + 1] = (ZelUint32)_mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum));
    }
    return ZEL_TRUE;
#else
    (void)context;
    (void)sums;
    return ZEL_FALSE;
#endif
}

ZelUint32 ZelH264MeEvalPredictorsFloor(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out,
                                       ZelUint32 shape, ZelUint32 lambda)
{
    out->x = out->y = 0;
    ZelUint32 best = WholeCost(context, shape, lambda, predicted, 0, 0);
    return EvalPredictorsFrom(context, predicted, out, shape, lambda, best, true);
}

ZelUint32 ZelH264MeEvalPredictorsHme(ZelH264MeContext *context, const ZelH264EncMbInfo *info,
                                     ZelH264Mv predicted, ZelH264Mv *out, ZelUint32 lambda)
{
    out->x = out->y = 0;
    ZelUint32 best = info->zeroCost + Lambda(lambda, predicted.x, predicted.y);
    if (info->temporalVector != nullptr)
    {
        // The candidate's SAD is the analysis record's; its position is held
        // inside the limits like every other candidate.
        ZelInt32 tx = info->temporalVector->x, ty = info->temporalVector->y;
        ZelUint32 cost = info->temporalCost + Lambda(lambda, predicted.x - tx, predicted.y - ty);
        if (cost < best)
        {
            ZelInt32 x = tx >> 2, y = ty >> 2;
            ClampWhole(context, &x, &y);
            best = cost;
            out->x = (ZelInt16)x;
            out->y = (ZelInt16)y;
        }
    }
    return EvalPredictorsFrom(context, predicted, out, ZEL_H264_SHAPE_16X16, lambda, best, false);
}

ZelUint32 ZelH264MeSadAt(ZelH264MeContext *context, ZelInt32 x, ZelInt32 y, ZelUint32 shape)
{
    ClampQuarter(context, &x, &y);
    const ZelUint8 *reference = HalfPlaneAt(context->planes, context->referencePitch, x, y);
    // One sum at one position: both blocks as the race detector sees them,
    // which does not check the kernel (ZelTsanAnnotate.h).
    ZelTsanReadRows(context->source, context->sourcePitch, kShapeWidth[shape], kShapeHeight[shape]);
    ZelTsanReadRows(reference, context->referencePitch, kShapeWidth[shape], kShapeHeight[shape]);
    return context->ops.sad[shape](context->source, context->sourcePitch, reference, context->referencePitch);
}

ZelUint32 ZelH264MeSkipCost(ZelH264MeContext *context, const ZelH264EncLayer *layer,
                            const ZelH264MbRecord *macroblock, ZelH264Picture *const *refList, ZelH264Mv skip,
                            ZelBool withChroma, ZelUint32 *chromaCost, const ZelUint32 *zeroSums)
{
    ZelH264MvFill4(context->skipVector, skip);
    ZelUint32 index = MbIndex(layer, macroblock);
    const ZelH264Range &rx = layer->mvColumnRange[index % layer->widthInMbs];
    const ZelH264Range &ry = layer->mvRowRange[index / layer->widthInMbs];
    context->skipClamped.x = (ZelInt16)ZelH264Clamp(skip.x, rx.minimum, rx.maximum);
    context->skipClamped.y = (ZelInt16)ZelH264Clamp(skip.y, ry.minimum, ry.maximum);
    // A whole- or half-sample vector's prediction is a block of one plane:
    // summed where it lies instead of copied first.
    const ZelInt32 sx = context->skipClamped.x, sy = context->skipClamped.y;
    ZelUint32 luma;
    if ((sx | sy) == 0 && zeroSums != nullptr)
        luma = zeroSums[0] + zeroSums[1] + zeroSums[2] + zeroSums[3];
    else if (((sx | sy) & 1) == 0)
    {
        const ZelUint8 *block = HalfPlaneAt(context->planes, context->referencePitch, sx, sy);
        ZelTsanReadRows(block, context->referencePitch, 16, 16);
        luma = context->ops.sad[ZEL_H264_SHAPE_16X16](context->source, context->sourcePitch, block,
                                                       context->referencePitch);
    }
    else
    {
        // The two blocks averaged, as the race detector sees them.
        const ZelUint8 *a, *b;
        QuarterPlanes(context->planes, context->referencePitch, sx, sy, &a, &b);
        ZelTsanReadRows(a, context->referencePitch, 16, 16);
        ZelTsanReadRows(b, context->referencePitch, 16, 16);
        luma = SadQuarter(context, ZEL_H264_SHAPE_16X16, sx, sy);
    }
    *chromaCost = withChroma ? ZelH264MeSkipChromaCost(context, layer, macroblock, refList) : 0;
    return luma;
}

ZelUint32 ZelH264MeSkipChromaCost(ZelH264MeContext *context, const ZelH264EncLayer *layer,
                                  const ZelH264MbRecord *macroblock, ZelH264Picture *const *refList)
{
    const ZelInt32 sx = context->skipClamped.x, sy = context->skipClamped.y;
    ZelUint32 cost = 0;
    const ZelH264Picture *reference = refList[0], *source = layer->sourcePicture;
    alignas(16) ZelUint8 prediction[8 * 8];
    const ZelUint8 *referencePlanes[2] = {reference->u, reference->v};
    const ZelUint8 *sourcePlanes[2] = {source->u, source->v};
    const bool whole = ((sx | sy) & 7) == 0;
    for (int plane = 0; plane < 2; plane++)
    {
        const ZelUint8 *at = referencePlanes[plane] + macroblock->chromaOffset;
        const ZelUint8 *block = prediction;
        ZelInt32 pitch = 8;
        if (whole)
        {
            block = at + (ZelIntPtr)(sy >> 3) * reference->chromaPitch + (sx >> 3);
            pitch = reference->chromaPitch;
            ZelTsanReadRows(block, pitch, 8, 8);
        }
        else
            ZelH264McChromaBlock(at, reference->chromaPitch, prediction, 8, sx, sy, 8, 8);
        cost += context->ops.sad[ZEL_H264_SHAPE_8X8](sourcePlanes[plane] + macroblock->sourceChromaOffset,
                                                     source->chromaPitch, block, pitch);
    }
    return cost;
}

void ZelH264McLumaBlock(const ZelUint8 *const planes[4], ZelInt32 pitch, ZelH264Mv vector, ZelUint8 *destination,
                        ZelInt32 destinationPitch, ZelUint32 shape)
{
    const ZelInt32 x = vector.x, y = vector.y;
    const ZelUint32 width = kShapeWidth[shape], height = kShapeHeight[shape];
    // The reference blocks are read by kernels the race detector does not
    // check (ZelTsanAnnotate.h): noted here, the block of each plane read.
    if ((x | y) & 1)
    {
        const ZelUint8 *a, *b;
        QuarterPlanes(planes, pitch, x, y, &a, &b);
        ZelTsanReadRows(a, pitch, width, height);
        ZelTsanReadRows(b, pitch, width, height);
        ZelH264AverageBlockKernel(a, b, pitch, destination, destinationPitch, (ZelInt32)width, (ZelInt32)height);
        return;
    }
    const ZelUint8 *block = HalfPlaneAt(planes, pitch, x, y);
    ZelTsanReadRows(block, pitch, width, height);
    CopyBlock(block, pitch, destination, destinationPitch, width, height);
}

void ZelH264McChromaBlock(const ZelUint8 *reference, ZelInt32 pitch, ZelUint8 *destination,
                          ZelInt32 destinationPitch, ZelInt32 x, ZelInt32 y, ZelInt32 width, ZelInt32 height)
{
    const ZelUint8 *at = reference + (ZelIntPtr)(y >> 3) * pitch + (x >> 3);
    // The bilinear filter reads one column and one row past the block, at
    // any fraction; the race detector does not check the kernel.
    ZelTsanReadRows(at, pitch, width + 1, height + 1);
    // At a whole-sample position the filter gives the samples themselves
    // ((64 A + 32) >> 6): a copy, as for most still macroblocks.
    if (((x | y) & 7) == 0)
    {
        CopyBlock(at, pitch, destination, destinationPitch, (ZelUint32)width, (ZelUint32)height);
        return;
    }
    ZelH264KernelEntry::interpolateChroma(at, pitch, destination, destinationPitch, x & 7, y & 7, width, height);
}

void ZelH264McMacroblock(const ZelH264EncLayer *layer, const ZelH264MbRecord *macroblock,
                         ZelH264Picture *const *refList, ZelUint8 *luma, ZelInt32 lumaPitch, ZelUint8 *cb,
                         ZelUint8 *cr, ZelInt32 chromaPitch, ZelBool clamp)
{
    const ZelUint32 type = macroblock->partitionMode;
    const ZelUint32 index = MbIndex(layer, macroblock);
    const ZelH264Range &rx = layer->mvColumnRange[index % layer->widthInMbs];
    const ZelH264Range &ry = layer->mvRowRange[index / layer->widthInMbs];
    const bool clampToMacroblock = clamp || type == 9;
    const auto predict = [&](const ZelH264MbPartition &partition) __attribute__((always_inline)) {
        const ZelInt32 px = 4 * partition.bx, py = 4 * partition.by;
        ZelInt32 refIdx = macroblock->refIdxL0[partition.quadrant];
        const ZelH264Picture *reference = refList[refIdx < 0 ? 0 : refIdx];
        // A partition's own range is the macroblock's moved by its offset:
        // the same bound on the samples read.
        ZelInt32 shiftX = clampToMacroblock ? 0 : 4 * px, shiftY = clampToMacroblock ? 0 : 4 * py;
        ZelH264Mv vector = macroblock->mvL0[ZelH264ZScanOfRaster[4 * partition.by + partition.bx]];
        vector.x = (ZelInt16)ZelH264Clamp(vector.x, rx.minimum - shiftX, rx.maximum - shiftX);
        vector.y = (ZelInt16)ZelH264Clamp(vector.y, ry.minimum - shiftY, ry.maximum - shiftY);

        const ZelIntPtr at = macroblock->lumaOffset + (ZelIntPtr)py * reference->lumaPitch + px;
        const ZelUint8 *planes[4] = {reference->y + at, reference->half[0] + at, reference->half[1] + at,
                                     reference->half[2] + at};
        ZelH264McLumaBlock(planes, reference->lumaPitch, vector, luma + (ZelIntPtr)py * lumaPitch + px, lumaPitch,
                           partition.shape);
        const ZelIntPtr chromaAt = macroblock->chromaOffset + (ZelIntPtr)(py / 2) * reference->chromaPitch + px / 2;
        const ZelIntPtr out = (ZelIntPtr)(py / 2) * chromaPitch + px / 2;
        const ZelInt32 w = (ZelInt32)kShapeWidth[partition.shape] / 2, h = (ZelInt32)kShapeHeight[partition.shape] / 2;
        ZelH264McChromaBlock(reference->u + chromaAt, reference->chromaPitch, cb + out, chromaPitch, vector.x,
                             vector.y, w, h);
        ZelH264McChromaBlock(reference->v + chromaAt, reference->chromaPitch, cr + out, chromaPitch, vector.x,
                             vector.y, w, h);
    };
    // Most macroblocks are one 16x16 partition (ZelH264MbPartitions' last
    // case): predicted with its offsets and sizes constants.
    if (type != ZEL_H264_P16X8 && type != ZEL_H264_P8X16 && type != ZEL_H264_P8X8 && type != ZEL_H264_P8X8REF0)
    {
        predict({0, 0, 4, 4, ZEL_H264_SHAPE_16X16, 3, 0, 0});
        return;
    }
    ZelH264MbPartition parts[16];
    const ZelUint32 count = ZelH264MbPartitions(type, macroblock->subPartitionMode, parts);
    for (ZelUint32 i = 0; i < count; i++)
        predict(parts[i]);
}

ZelUint32 ZelH264MbPartitions(ZelUint32 type, const ZelUint8 subType[4], ZelH264MbPartition out[16])
{
    ZelUint32 n = 0;
    switch (type)
    {
    case ZEL_H264_P16X8:
        out[n++] = {0, 0, 4, 2, ZEL_H264_SHAPE_16X8, 1, 0, 0};
        out[n++] = {0, 2, 4, 2, ZEL_H264_SHAPE_16X8, 1, 2, 0};
        break;
    case ZEL_H264_P8X16:
        out[n++] = {0, 0, 2, 4, ZEL_H264_SHAPE_8X16, 2, 0, 0};
        out[n++] = {2, 0, 2, 4, ZEL_H264_SHAPE_8X16, 2, 1, 0};
        break;
    case ZEL_H264_P8X8:
    case ZEL_H264_P8X8REF0:
        for (ZelUint32 q = 0; q < 4; q++)
        {
            ZelInt32 qx = 2 * (ZelInt32)(q & 1), qy = 2 * (ZelInt32)(q >> 1);
            switch (subType[q])
            {
            case ZEL_H264_SUB8X4:
                out[n++] = {qx, qy, 2, 1, ZEL_H264_SHAPE_8X4, 3, q, 0};
                out[n++] = {qx, qy + 1, 2, 1, ZEL_H264_SHAPE_8X4, 3, q, 2};
                break;
            case ZEL_H264_SUB4X8:
                out[n++] = {qx, qy, 1, 2, ZEL_H264_SHAPE_4X8, 3, q, 0};
                out[n++] = {qx + 1, qy, 1, 2, ZEL_H264_SHAPE_4X8, 3, q, 1};
                break;
            case ZEL_H264_SUB4X4:
                for (ZelUint32 b = 0; b < 4; b++)
                    out[n++] = {qx + (ZelInt32)(b & 1), qy + (ZelInt32)(b >> 1), 1, 1, ZEL_H264_SHAPE_4X4, 3, q, b};
                break;
            default:
                out[n++] = {qx, qy, 2, 2, ZEL_H264_SHAPE_8X8, 3, q, 0};
                break;
            }
        }
        break;
    default:
        out[n++] = {0, 0, 4, 4, ZEL_H264_SHAPE_16X16, 3, 0, 0};
        break;
    }
    return n;
}

void ZelH264MvFillFromFirst(ZelH264Mv vectors[4])
{
    ZelH264MvFill4(vectors, vectors[0]);
}
