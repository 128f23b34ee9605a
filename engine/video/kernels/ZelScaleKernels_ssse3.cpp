// SSSE3 forms of the 2:1 box, the 4 x 4 2:1, 4:1 and 4:3 kernels and the
// resamplers. Unsigned-by-signed byte multiply-adds weigh two samples per
// 16-bit lane at once, and byte shuffles gather a row resampler's taps from
// one or two 16-byte loads. Each gives the bytes of its plain form: in the
// byte-input resamplers no pair sum comes near the 16-bit saturation (the
// weights' magnitudes total at most 38, so a pair sum lies within
// -1,020 .. 8,160 and two of them within -1,530 .. 9,690); the 16-bit-input
// row resampler sums in 32 bits.
#include <immintrin.h>
#include <string.h>

#include "ZelScaleKernels.h"
#include "ZelScaleKernelsInternal.h"

#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

namespace
{

inline ZelUint8 ClipByte(ZelInt32 v)
{
    return (ZelUint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Two signed byte weights repeated over the register, for multiply-adds of
// interleaved sample pairs.
inline __m128i WeightPair(ZelInt32 first, ZelInt32 second)
{
    return _mm_set1_epi16((short)(ZelUint16)(((ZelUint32)(ZelUint8)(ZelInt8)first) |
                                             ((ZelUint32)(ZelUint8)(ZelInt8)second << 8)));
}

}  // namespace

// The 2:1 box: one multiply-add by ones sums each horizontal pair of a row.
void ZelScalePlaneHalfBox_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                ZelUint32 dstWidth, ZelUint32 dstHeight)
{
    const __m128i ones = _mm_set1_epi8(1), two = _mm_set1_epi16(2);
    ZelUint32 vectorWidth = dstWidth & ~15u;
    for (ZelUint32 y = 0; y < dstHeight; y++)
    {
        const ZelUint8 *a = ZEL_ROW(src, srcPitch, 2 * (ZelInt64)y), *b = ZEL_ROW(src, srcPitch, 2 * (ZelInt64)y + 1);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, y);
        for (ZelUint32 x = 0; x < vectorWidth; x += 16)
        {
            __m128i half[2];
            for (int h = 0; h < 2; h++)
            {
                __m128i ra = _mm_loadu_si128((const __m128i *)(a + 2 * x + 16 * h));
                __m128i rb = _mm_loadu_si128((const __m128i *)(b + 2 * x + 16 * h));
                __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(ra, ones), _mm_maddubs_epi16(rb, ones));
                half[h] = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
            }
            _mm_storeu_si128((__m128i *)(d + x), _mm_packus_epi16(half[0], half[1]));
        }
    }
    if (vectorWidth < dstWidth)
        ZelScalePlaneHalfBox_sse2(src + 2 * vectorWidth, srcPitch, dst + vectorWidth, dstPitch,
                                  dstWidth - vectorWidth, dstHeight);
}

// Column resamplers ---------------------------------------------------------------
//
// Each output row weighs whole source rows with one set of weights: the
// rows are interleaved in pairs and weighed by multiply-adds, 16 columns a
// step, then 8, then one at a time.

namespace
{

enum class Out
{
    Linear8,  // (sum + 16) >> 5
    Cubic8,   // (sum + 16) >> 5, clipped
    Cubic16,  // the sum
};

template <Out kOut, typename T>
inline T FinishOne(ZelInt32 sum)
{
    if constexpr (kOut == Out::Linear8)
        return (T)((sum + 16) >> 5);
    else if constexpr (kOut == Out::Cubic8)
        return (T)ClipByte((sum + 16) >> 5);
    else
        return (T)sum;
}

// Eight 16-bit sums to their outputs.
template <Out kOut>
inline __m128i Scaled(__m128i sum)
{
    return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
}

template <int kTaps, Out kOut, typename T>
void ResampleColumnsVector(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows, T *dst,
                           ZelInt32 dstPitch, ZelUint32 dstRows)
{
    if (srcRows == 0 || dstRows == 0)
        return;
    ZelResamplePositions p(srcRows, dstRows);
    const __m128i zero = _mm_setzero_si128();
    for (ZelUint32 y = 0; y < dstRows; y++)
    {
        ZelInt32 j;
        ZelUint32 phase;
        p.Next(&j, &phase);
        const ZelUint8 *rows[4] = {};
        ZelInt32 w[4] = {};
        if (kTaps == 2)
        {
            rows[0] = ZEL_ROW(src, srcPitch, ZelResampleClampIndex(j, srcRows));
            rows[1] = ZEL_ROW(src, srcPitch, ZelResampleClampIndex(j + 1, srcRows));
            w[0] = (ZelInt32)(32 - 2 * phase);
            w[1] = (ZelInt32)(2 * phase);
        }
        else
            for (int k = 0; k < 4; k++)
            {
                rows[k] = ZEL_ROW(src, srcPitch, ZelResampleClampIndex(j - 1 + k, srcRows));
                w[k] = g_ZelCubicWeights[phase][k];
            }
        const __m128i w01 = WeightPair(w[0], w[1]), w23 = WeightPair(w[2], w[3]);
        // The 16-bit sums of the columns whose samples are interleaved in
        // lo01 (rows 0 and 1) and lo23 (rows 2 and 3).
        auto sums = [&](__m128i lo01, __m128i lo23) {
            __m128i s = _mm_maddubs_epi16(lo01, w01);
            if (kTaps == 4)
                s = _mm_add_epi16(s, _mm_maddubs_epi16(lo23, w23));
            return s;
        };
        T *d = ZEL_ROW(dst, dstPitch, y);
        ZelUint32 x = 0;
        for (; x + 16 <= width; x += 16)
        {
            __m128i r[4];
            for (int k = 0; k < kTaps; k++)
                r[k] = _mm_loadu_si128((const __m128i *)(rows[k] + x));
            if (kTaps == 2)
                r[2] = r[3] = zero;
            __m128i lo = sums(_mm_unpacklo_epi8(r[0], r[1]), _mm_unpacklo_epi8(r[2], r[3]));
            __m128i hi = sums(_mm_unpackhi_epi8(r[0], r[1]), _mm_unpackhi_epi8(r[2], r[3]));
            if constexpr (kOut == Out::Cubic16)
            {
                _mm_storeu_si128((__m128i *)(d + x), lo);
                _mm_storeu_si128((__m128i *)(d + x + 8), hi);
            }
            else
                _mm_storeu_si128((__m128i *)(d + x), _mm_packus_epi16(Scaled<kOut>(lo), Scaled<kOut>(hi)));
        }
        if (x + 8 <= width)
        {
            __m128i r[4] = {zero, zero, zero, zero};
            for (int k = 0; k < kTaps; k++)
                r[k] = _mm_loadl_epi64((const __m128i *)(rows[k] + x));
            __m128i lo = sums(_mm_unpacklo_epi8(r[0], r[1]), _mm_unpacklo_epi8(r[2], r[3]));
            if constexpr (kOut == Out::Cubic16)
                _mm_storeu_si128((__m128i *)(d + x), lo);
            else
            {
                __m128i v = Scaled<kOut>(lo);
                _mm_storel_epi64((__m128i *)(d + x), _mm_packus_epi16(v, v));
            }
            x += 8;
        }
        for (; x < width; x++)
        {
            ZelInt32 sum = 0;
            for (int k = 0; k < kTaps; k++)
                sum += w[k] * (ZelInt32)rows[k][x];
            d[x] = FinishOne<kOut, T>(sum);
        }
        // As the plain form: the 16-bit rows carry copies of their edge
        // values on either side for the horizontal pass.
        if constexpr (kOut == Out::Cubic16)
        {
            if (width > 0)
            {
                d[-2] = d[-1] = d[0];
                d[width] = d[width + 1] = d[width + 2] = d[width - 1];
            }
        }
    }
}

}  // namespace

void ZelResampleColumnsLinear_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                    ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows)
{
    ResampleColumnsVector<2, Out::Linear8>(src, srcPitch, width, srcRows, dst, dstPitch, dstRows);
}

void ZelResampleColumnsCubic_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                   ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows)
{
    ResampleColumnsVector<4, Out::Cubic8>(src, srcPitch, width, srcRows, dst, dstPitch, dstRows);
}

void ZelResampleColumnsCubicTo16_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                       ZelInt16 *dst, ZelInt32 dstPitch, ZelUint32 dstRows)
{
    ResampleColumnsVector<4, Out::Cubic16>(src, srcPitch, width, srcRows, dst, dstPitch, dstRows);
}

// Row resamplers ------------------------------------------------------------------
//
// The output positions are the same on every row, so the scratch (8 bytes
// per output column) is filled once per call with, for each group of eight
// outputs, the byte shuffles that gather their taps from 16 samples and
// their weights: 32 bytes for two taps, 64 for four. Taps that fit in 16
// samples are gathered from one load; a downscale beyond about 3:2 spreads
// a group over up to 32 samples, gathered from two loads (the group marked
// by bit 6 of shuffle byte 0), each shuffle index split into one for the
// low and one for the high 16 samples. A group whose taps would need
// clamping, do not fit in 32 samples or would load past the row is marked
// (shuffle byte 0 with its top bit set) and summed one output at a time as
// the plain form does; so is the last partial group. When most groups
// cannot be gathered (a ratio above about 4:1), or the caller gave no
// scratch, the SSE2 form, which loads each output's taps on their own,
// serves instead.

namespace
{

struct Tap
{
    ZelInt32 j;
    ZelUint32 phase;
};

// Output x's first tap index and phase: the positions advance by a fixed
// step, so the x-th one is the start plus x steps (modulo 2^32, as the
// running sum).
inline Tap TapAt(const ZelResamplePositions &start, ZelUint32 x)
{
    ZelResamplePositions p = start;
    p.pos += x * p.step;
    Tap t;
    p.Next(&t.j, &t.phase);
    return t;
}

const ZelUint8 kScalarGroup = 0x80, kWideGroup = 0x40;

// The taps of a group marked wide from the 32 samples lo:hi: each index
// (0..31) picks from lo when below 16, else from hi, and the byte from the
// other register is zeroed by the index's top bit.
inline __m128i GatherWide(__m128i lo, __m128i hi, __m128i shuffle)
{
    shuffle = _mm_and_si128(shuffle, _mm_set1_epi8(0x1F));
    __m128i fromLo = _mm_or_si128(shuffle, _mm_cmpgt_epi8(shuffle, _mm_set1_epi8(15)));
    __m128i fromHi = _mm_sub_epi8(shuffle, _mm_set1_epi8(16));
    return _mm_or_si128(_mm_shuffle_epi8(lo, fromLo), _mm_shuffle_epi8(hi, fromHi));
}

// Fills the group tables; returns how many groups can be gathered.
template <int kTaps>
ZelUint32 FillGroups(const ZelResamplePositions &start, ZelUint32 srcWidth, ZelUint32 groups, ZelUint8 *scratch)
{
    ZelUint32 gathered = 0;
    const ZelInt32 width = (ZelInt32)srcWidth;
    for (ZelUint32 g = 0; g < groups; g++)
    {
        ZelUint8 *table = scratch + 64 * (size_t)g;
        Tap taps[8];
        for (int i = 0; i < 8; i++)
            taps[i] = TapAt(start, 8 * g + i);
        ZelInt32 base = taps[0].j - (kTaps == 4 ? 1 : 0);
        ZelInt32 last = taps[7].j + (kTaps == 4 ? 2 : 1);
        bool wide = last - base >= 16;
        if (base < 0 || base + (wide ? 32 : 16) > width || last - base >= 32)
        {
            table[0] = kScalarGroup;
            continue;
        }
        gathered++;
        // table: shuffle of taps 0 and 1, [shuffle of taps 2 and 3], their
        // weights, [weights of taps 2 and 3].
        ZelUint8 *shuffle01 = table, *shuffle23 = table + 16;
        ZelInt8 *weights01 = (ZelInt8 *)table + (kTaps == 4 ? 32 : 16), *weights23 = (ZelInt8 *)table + 48;
        for (int i = 0; i < 8; i++)
        {
            ZelInt32 first = taps[i].j - (kTaps == 4 ? 1 : 0) - base;
            ZelUint32 ph = taps[i].phase;
            shuffle01[2 * i] = (ZelUint8)first;
            shuffle01[2 * i + 1] = (ZelUint8)(first + 1);
            if (kTaps == 2)
            {
                weights01[2 * i] = (ZelInt8)(32 - 2 * ph);
                weights01[2 * i + 1] = (ZelInt8)(2 * ph);
            }
            else
            {
                shuffle23[2 * i] = (ZelUint8)(first + 2);
                shuffle23[2 * i + 1] = (ZelUint8)(first + 3);
                for (int k = 0; k < 2; k++)
                {
                    weights01[2 * i + k] = (ZelInt8)g_ZelCubicWeights[ph][k];
                    weights23[2 * i + k] = (ZelInt8)g_ZelCubicWeights[ph][2 + k];
                }
            }
        }
        if (wide)
            table[0] |= kWideGroup;
    }
    return gathered;
}

template <int kTaps, Out kOut, typename T>
inline void ResampleOne(const ZelUint8 *s, ZelUint32 srcWidth, const ZelResamplePositions &start, ZelUint32 x, T *d)
{
    Tap t = TapAt(start, x);
    ZelInt32 sum = 0;
    if (kTaps == 2)
        sum = (ZelInt32)(32 - 2 * t.phase) * s[ZelResampleClampIndex(t.j, srcWidth)] +
              (ZelInt32)(2 * t.phase) * s[ZelResampleClampIndex(t.j + 1, srcWidth)];
    else
        for (int k = 0; k < 4; k++)
            sum += g_ZelCubicWeights[t.phase][k] * (ZelInt32)s[ZelResampleClampIndex(t.j - 1 + k, srcWidth)];
    d[x] = FinishOne<kOut, T>(sum);
}

template <int kTaps, Out kOut, typename T>
bool ResampleRowsVector(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows, T *dst,
                        ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch)
{
    if (srcWidth == 0 || dstWidth == 0)
        return true;
    const ZelResamplePositions start(srcWidth, dstWidth);
    ZelUint32 groups = dstWidth / 8;
    if (scratch == nullptr || 2 * FillGroups<kTaps>(start, srcWidth, groups, scratch) < groups)
        return false;
    for (ZelUint32 y = 0; y < rows; y++)
    {
        const ZelUint8 *s = ZEL_ROW(src, srcPitch, y);
        T *d = ZEL_ROW(dst, dstPitch, y);
        for (ZelUint32 g = 0; g < groups; g++)
        {
            const ZelUint8 *table = scratch + 64 * (size_t)g;
            ZelUint32 x = 8 * g;
            if (table[0] & kScalarGroup)
            {
                for (ZelUint32 i = 0; i < 8; i++)
                    ResampleOne<kTaps, kOut>(s, srcWidth, start, x + i, d);
                continue;
            }
            ZelInt32 base = TapAt(start, x).j - (kTaps == 4 ? 1 : 0);
            __m128i samples = _mm_loadu_si128((const __m128i *)(s + base));
            __m128i taps01, taps23 = samples;
            if (table[0] & kWideGroup)
            {
                __m128i high = _mm_loadu_si128((const __m128i *)(s + base + 16));
                taps01 = GatherWide(samples, high, _mm_loadu_si128((const __m128i *)table));
                if (kTaps == 4)
                    taps23 = GatherWide(samples, high, _mm_loadu_si128((const __m128i *)(table + 16)));
            }
            else
            {
                taps01 = _mm_shuffle_epi8(samples, _mm_loadu_si128((const __m128i *)table));
                if (kTaps == 4)
                    taps23 = _mm_shuffle_epi8(samples, _mm_loadu_si128((const __m128i *)(table + 16)));
            }
            __m128i sum;
            if (kTaps == 2)
                sum = _mm_maddubs_epi16(taps01, _mm_loadu_si128((const __m128i *)(table + 16)));
            else
                sum = _mm_add_epi16(_mm_maddubs_epi16(taps01, _mm_loadu_si128((const __m128i *)(table + 32))),
                                    _mm_maddubs_epi16(taps23, _mm_loadu_si128((const __m128i *)(table + 48))));
            if constexpr (kOut == Out::Cubic16)
                _mm_storeu_si128((__m128i *)(d + x), sum);
            else
            {
                __m128i v = Scaled<kOut>(sum);
                _mm_storel_epi64((__m128i *)(d + x), _mm_packus_epi16(v, v));
            }
        }
        for (ZelUint32 x = 8 * groups; x < dstWidth; x++)
            ResampleOne<kTaps, kOut>(s, srcWidth, start, x, d);
    }
    return true;
}

}  // namespace

void ZelResampleRowsLinear_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                 ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch)
{
    if (!ResampleRowsVector<2, Out::Linear8>(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth, scratch))
        ZelResampleRowsLinear_sse2(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth, scratch);
}

void ZelResampleRowsCubic_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch)
{
    if (!ResampleRowsVector<4, Out::Cubic8>(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth, scratch))
        ZelResampleRowsCubic_sse2(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth, scratch);
}

void ZelResampleRowsCubicTo16_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                    ZelInt16 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch)
{
    if (!ResampleRowsVector<4, Out::Cubic16>(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth, scratch))
        ZelResampleRowsCubicTo16_sse2(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth, scratch);
}

// The cubic row resampler from 16-bit rows ---------------------------------------
//
// Groups of four outputs. The scratch (8 bytes per output column, so 32 per
// group) holds each output's first tap as a byte offset within the group's
// 32-byte window (in byte 0 .. 3) and its four weights as signed bytes (in
// bytes 16 .. 31). The window, 16 samples from the group's first tap, is
// loaded in two halves; each output's four adjacent samples are gathered
// by a shuffle built from its offset, weighed by one multiply-add against
// its widened weights, and the pair sums added horizontally, in 32 bits as
// the plain form sums. A group whose taps would need clamping, do not fit
// the window or would load past the row is marked (byte 0's top bit) and
// summed one output at a time, as is the last partial group; when most
// groups are marked, the SSE2 form serves instead.

namespace
{

const ZelUint32 kFrom16Group = 4;

ZelUint32 FillFrom16Groups(const ZelResamplePositions &start, ZelUint32 srcWidth, ZelUint32 groups,
                           ZelUint8 *scratch)
{
    ZelUint32 gathered = 0;
    const ZelInt32 width = (ZelInt32)srcWidth;
    for (ZelUint32 g = 0; g < groups; g++)
    {
        ZelUint8 *table = scratch + 32 * (size_t)g;
        Tap taps[kFrom16Group];
        for (ZelUint32 i = 0; i < kFrom16Group; i++)
            taps[i] = TapAt(start, kFrom16Group * g + i);
        ZelInt32 base = taps[0].j - 1, last = taps[kFrom16Group - 1].j + 2;
        if (base < 0 || base + 16 > width || last - base >= 16)
        {
            table[0] = kScalarGroup;
            continue;
        }
        gathered++;
        for (ZelUint32 i = 0; i < kFrom16Group; i++)
        {
            table[i] = (ZelUint8)(2 * (taps[i].j - 1 - base));
            for (int k = 0; k < 4; k++)
                table[16 + 4 * i + k] = (ZelUint8)(ZelInt8)g_ZelCubicWeights[taps[i].phase][k];
        }
    }
    return gathered;
}

inline void ResampleOneFrom16(const ZelInt16 *s, ZelUint32 srcWidth, const ZelResamplePositions &start, ZelUint32 x,
                              ZelUint8 *d)
{
    Tap t = TapAt(start, x);
    ZelInt32 sum = 0;
    for (int k = 0; k < 4; k++)
        sum += g_ZelCubicWeights[t.phase][k] * (ZelInt32)s[ZelResampleClampIndex(t.j - 1 + k, srcWidth)];
    d[x] = ClipByte((sum + 512) >> 10);
}

// The eight samples of outputs first and first + 1 of a group, from the
// window lo:hi.
inline __m128i GatherFrom16(__m128i lo, __m128i hi, __m128i offsets, int first)
{
    const __m128i steps = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
    __m128i spread = _mm_shuffle_epi8(offsets, _mm_setr_epi8((char)first, (char)first, (char)first, (char)first,
                                                             (char)first, (char)first, (char)first, (char)first,
                                                             (char)(first + 1), (char)(first + 1), (char)(first + 1),
                                                             (char)(first + 1), (char)(first + 1), (char)(first + 1),
                                                             (char)(first + 1), (char)(first + 1)));
    return GatherWide(lo, hi, _mm_add_epi8(spread, steps));
}

bool ResampleRowsFrom16Vector(const ZelInt16 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                              ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch)
{
    if (srcWidth == 0 || dstWidth == 0)
        return true;
    const ZelResamplePositions start(srcWidth, dstWidth);
    ZelUint32 groups = dstWidth / kFrom16Group;
    if (scratch == nullptr || 2 * FillFrom16Groups(start, srcWidth, groups, scratch) < groups)
        return false;
    const __m128i round = _mm_set1_epi32(512);
    for (ZelUint32 y = 0; y < rows; y++)
    {
        const ZelInt16 *s = ZEL_ROW(src, srcPitch, y);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, y);
        for (ZelUint32 g = 0; g < groups; g++)
        {
            const ZelUint8 *table = scratch + 32 * (size_t)g;
            ZelUint32 x = kFrom16Group * g;
            if (table[0] & kScalarGroup)
            {
                for (ZelUint32 i = 0; i < kFrom16Group; i++)
                    ResampleOneFrom16(s, srcWidth, start, x + i, d);
                continue;
            }
            const ZelInt16 *window = s + (TapAt(start, x).j - 1);
            __m128i lo = _mm_loadu_si128((const __m128i *)window), hi = _mm_loadu_si128((const __m128i *)(window + 8));
            int offsetBytes;
            memcpy(&offsetBytes, table, 4);
            __m128i offsets = _mm_cvtsi32_si128(offsetBytes);
            __m128i weights = _mm_loadu_si128((const __m128i *)(table + 16));
            // Bytes to 16-bit lanes with their sign: each byte doubled, then
            // shifted down arithmetically.
            __m128i w01 = _mm_srai_epi16(_mm_unpacklo_epi8(weights, weights), 8);
            __m128i w23 = _mm_srai_epi16(_mm_unpackhi_epi8(weights, weights), 8);
            __m128i p01 = _mm_madd_epi16(GatherFrom16(lo, hi, offsets, 0), w01);
            __m128i p23 = _mm_madd_epi16(GatherFrom16(lo, hi, offsets, 2), w23);
            __m128i sum = _mm_srai_epi32(_mm_add_epi32(_mm_hadd_epi32(p01, p23), round), 10);
            __m128i words = _mm_packs_epi32(sum, sum);
            int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
            memcpy(d + x, &bytes, 4);
        }
        for (ZelUint32 x = kFrom16Group * groups; x < dstWidth; x++)
            ResampleOneFrom16(s, srcWidth, start, x, d);
    }
    return true;
}

}  // namespace

void ZelResampleRowsCubicFrom16_ssse3(const ZelInt16 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                      ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *scratch)
{
    if (!ResampleRowsFrom16Vector(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth, scratch))
        ZelResampleRowsCubicFrom16_sse2(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth, scratch);
}

// The 4 x 4 2:1 kernel ------------------------------------------------------------
//
// The kernel is the outer product of 1 2 2 1 with itself plus 7 times the
// 2 x 2 box of its centre. So with, for each source row r and output x,
// T(r) = r[2x - 1] + 2 r[2x] + 2 r[2x + 1] + r[2x + 2] and
// B(r) = 7 (r[2x] + r[2x + 1]), output row y is
//   T(2y - 1) + 2 T(2y) + B(2y) + 2 T(2y + 1) + B(2y + 1) + T(2y + 2),
// and each source row's T and B (three byte multiply-adds per eight
// outputs) serve the two output rows that read it: row y adds the terms
// of rows 2y + 1 and 2y + 2 to a carry left by row y - 1 (the terms of rows
// 2y - 1 and 2y) and leaves the carry for row y + 1. The carries live in a
// ring of 16-bit sums, one per output of a band of columns. Every partial
// sum is a non-negative part of the plain sum, at most 64 x 255, so no lane
// saturates; a rounding high multiply by 512 gives (sum + 32) >> 6 in one
// instruction, and the plain bytes.
//
// A step makes 16 outputs from the 34 columns 2x - 1 .. 2x + 32 of each
// row, read as three 16-byte loads per eight outputs, one column apart.
// The steps lie 16 outputs apart from output 0, the last one ending at the
// last output (overlapping the one before it). Only two loads of a row
// reach past an edge column: the first step's load from column -1, made
// instead from its load from column 0 shifted up a byte with column 0
// kept in the first byte, and the last step's load up to column 2 w, made
// from its load up to column 2 w - 1 shifted down with that column kept in
// the last byte; as the plain form, the missing columns repeat the edge
// one. So every read is of a column of the picture. Rows of fewer than 16
// outputs run their one step on a copy of each row's columns.

namespace
{

const ZelUint32 kHalfStep = 16;
const ZelUint32 kHalfStepColumns = 2 * kHalfStep + 2;
// Steps per band of columns, so that the ring stays small and on the stack.
const ZelUint32 kHalfBandSteps = 64;

struct HalfWeights
{
    __m128i left, right, box, scale, firstByte, lastByte;
    HalfWeights()
        : left(WeightPair(1, 2)), right(WeightPair(2, 1)), box(WeightPair(7, 7)), scale(_mm_set1_epi16(512)),
          firstByte(_mm_setr_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)),
          lastByte(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1))
    {
    }
};

// Which edge a row's eight outputs touch.
enum class HalfEdge
{
    None,
    Left,   // the first eight of a row: column -1 is column 0
    Right,  // the last eight: column 2 w is column 2 w - 1
};

struct HalfTerms
{
    __m128i t, b;
};

// T and B of eight outputs of a row from p, its column 2x.
template <HalfEdge kEdge>
inline HalfTerms HalfRowTerms(const ZelUint8 *p, const HalfWeights &w)
{
    __m128i centre = _mm_loadu_si128((const __m128i *)p), before, after;
    if (kEdge == HalfEdge::Left)
        before = _mm_or_si128(_mm_slli_si128(centre, 1), _mm_and_si128(centre, w.firstByte));
    else
        before = _mm_loadu_si128((const __m128i *)(p - 1));
    if (kEdge == HalfEdge::Right)
        after = _mm_or_si128(_mm_srli_si128(centre, 1), _mm_and_si128(centre, w.lastByte));
    else
        after = _mm_loadu_si128((const __m128i *)(p + 1));
    return {_mm_add_epi16(_mm_maddubs_epi16(before, w.left), _mm_maddubs_epi16(after, w.right)),
            _mm_maddubs_epi16(centre, w.box)};
}

// The carry a band's first output row starts from: rows 2y - 1 and 2y.
template <HalfEdge kEdge>
inline __m128i HalfFirstCarry(const ZelUint8 *a, const ZelUint8 *b, const HalfWeights &w)
{
    HalfTerms ta = HalfRowTerms<kEdge>(a, w), tb = HalfRowTerms<kEdge>(b, w);
    return _mm_add_epi16(_mm_add_epi16(ta.t, tb.t), _mm_add_epi16(tb.t, tb.b));
}

// Eight outputs of a row from rows c = 2y + 1 and d = 2y + 2 (each from
// column 2x) and the carry, which they move on to row y + 1. Row c weighs
// its T twice here and once in the carry, row d the other way round.
template <HalfEdge kEdge>
inline __m128i HalfEight(const ZelUint8 *c, const ZelUint8 *d, __m128i *carry, const HalfWeights &w)
{
    HalfTerms tc = HalfRowTerms<kEdge>(c, w), td = HalfRowTerms<kEdge>(d, w);
    __m128i both = _mm_add_epi16(tc.t, td.t);
    __m128i sum = _mm_add_epi16(_mm_add_epi16(*carry, both), _mm_add_epi16(tc.t, tc.b));
    *carry = _mm_add_epi16(both, _mm_add_epi16(td.t, td.b));
    return _mm_mulhrs_epi16(sum, w.scale);
}

// The 16 outputs of a step from rows c and d at column 2x, the first eight
// at the left edge or not, the last eight at the right edge or not.
template <HalfEdge kLow, HalfEdge kHigh>
inline __m128i HalfStep(const ZelUint8 *c, const ZelUint8 *d, __m128i *carry, const HalfWeights &w)
{
    __m128i low = HalfEight<kLow>(c, d, carry, w);
    return _mm_packus_epi16(low, HalfEight<kHigh>(c + 16, d + 16, carry + 1, w));
}

// The steps between a row's first and last, which read their rows in
// place: count steps from rows c and d at column 2x, output x and its
// carries.
inline void HalfInnerSteps(const ZelUint8 *c, const ZelUint8 *d, ZelUint8 *out, __m128i *carry, ZelUint32 count,
                           const HalfWeights &w)
{
    for (; count > 0; count--, c += 2 * kHalfStep, d += 2 * kHalfStep, out += kHalfStep, carry += 2)
        _mm_storeu_si128((__m128i *)out, HalfStep<HalfEdge::None, HalfEdge::None>(c, d, carry, w));
}

// The AVX2 form's inner steps, two at a time: the 32 columns of a 32-byte
// load are the two halves of one step, so each register holds that step's
// sixteen outputs' sums and its two carries, which lie side by side in
// the ring. The byte pack interleaves two such registers by 64-bit lanes;
// one permute puts the 32 outputs back in order. The reads are the
// SSSE3 steps' own, and an odd last step is one of them.
#define ZEL_AVX2 __attribute__((target("avx2")))

struct HalfWideWeights
{
    __m256i left, right, box, scale;
    ZEL_AVX2 HalfWideWeights()
        : left(_mm256_set1_epi16(0x0201)), right(_mm256_set1_epi16(0x0102)), box(_mm256_set1_epi16(0x0707)),
          scale(_mm256_set1_epi16(512))
    {
    }
};

ZEL_AVX2 inline __m256i HalfWideLoad(const ZelUint8 *p)
{
    return _mm256_loadu_si256((const __m256i *)p);
}

// Sixteen outputs' 16-bit sums from rows c and d at column 2x, and their
// carries moved on, as HalfEight of x and of x + 8.
ZEL_AVX2 inline __m256i HalfWideSixteen(const ZelUint8 *c, const ZelUint8 *d, __m128i *carry,
                                        const HalfWideWeights &w)
{
    const __m256i tc = _mm256_add_epi16(_mm256_maddubs_epi16(HalfWideLoad(c - 1), w.left),
                                        _mm256_maddubs_epi16(HalfWideLoad(c + 1), w.right));
    const __m256i bc = _mm256_maddubs_epi16(HalfWideLoad(c), w.box);
    const __m256i td = _mm256_add_epi16(_mm256_maddubs_epi16(HalfWideLoad(d - 1), w.left),
                                        _mm256_maddubs_epi16(HalfWideLoad(d + 1), w.right));
    const __m256i bd = _mm256_maddubs_epi16(HalfWideLoad(d), w.box);
    const __m256i both = _mm256_add_epi16(tc, td);
    const __m256i before = _mm256_loadu_si256((const __m256i *)carry);
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(before, both), _mm256_add_epi16(tc, bc));
    _mm256_storeu_si256((__m256i *)carry, _mm256_add_epi16(both, _mm256_add_epi16(td, bd)));
    return _mm256_mulhrs_epi16(sum, w.scale);
}

ZEL_AVX2 void HalfInnerStepsWide(const ZelUint8 *c, const ZelUint8 *d, ZelUint8 *out, __m128i *carry,
                                 ZelUint32 count, const HalfWeights &narrow)
{
    const HalfWideWeights w;
    for (; count >= 2; count -= 2, c += 4 * kHalfStep, d += 4 * kHalfStep, out += 2 * kHalfStep, carry += 4)
    {
        const __m256i first = HalfWideSixteen(c, d, carry, w);
        const __m256i second = HalfWideSixteen(c + 2 * kHalfStep, d + 2 * kHalfStep, carry + 2, w);
        _mm256_storeu_si256((__m256i *)out,
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8));
    }
    if (count != 0)
        HalfInnerSteps(c, d, out, carry, count, narrow);
}

#undef ZEL_AVX2

template <HalfEdge kLow, HalfEdge kHigh>
inline void HalfFirstCarries(const ZelUint8 *a, const ZelUint8 *b, __m128i *carry, const HalfWeights &w)
{
    carry[0] = HalfFirstCarry<kLow>(a, b, w);
    carry[1] = HalfFirstCarry<kHigh>(a + 16, b + 16, w);
}

// Row r's 34 columns from -1, clamped to 0 .. lastColumn, for a row of
// fewer than 16 outputs.
inline void HalfCopyColumns(const ZelUint8 *r, ZelInt64 lastColumn, ZelUint8 *copy)
{
    copy[0] = r[0];
    memcpy(copy + 1, r, (size_t)lastColumn + 1);
    memset(copy + lastColumn + 2, r[lastColumn], kHalfStepColumns - (size_t)lastColumn - 2);
}

// A plane of fewer than 16 outputs a row: its one step runs on copies of
// the rows' columns and stores only the outputs there are.
void HalfNarrow(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth,
                ZelUint32 dstHeight, ZelUint8 hasRowAbove, ZelUint8 hasRowBelow, const HalfWeights &w)
{
    const ZelInt64 lastColumn = 2 * (ZelInt64)dstWidth - 1;
    alignas(16) ZelUint8 copies[4][kHalfStepColumns];
    __m128i carry[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    for (ZelUint32 y = 0; y < dstHeight; y++)
    {
        const ZelUint8 *rows[4];
        ZelScaleHalfRows(src, srcPitch, y, dstHeight, hasRowAbove, hasRowBelow, rows);
        for (int k = y == 0 ? 0 : 2; k < 4; k++)
            HalfCopyColumns(rows[k], lastColumn, copies[k]);
        if (y == 0)
            HalfFirstCarries<HalfEdge::None, HalfEdge::None>(copies[0] + 1, copies[1] + 1, carry, w);
        alignas(16) ZelUint8 part[kHalfStep];
        _mm_store_si128((__m128i *)part,
                        HalfStep<HalfEdge::None, HalfEdge::None>(copies[2] + 1, copies[3] + 1, carry, w));
        memcpy(ZEL_ROW(dst, dstPitch, y), part, dstWidth);
    }
}

// The plane by bands of steps; kWide runs the inner steps in AVX2.
template <bool kWide>
void HalfPlane(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth,
               ZelUint32 dstHeight, ZelUint8 hasRowAbove, ZelUint8 hasRowBelow)
{
    if (dstWidth == 0 || dstHeight == 0)
        return;
    const HalfWeights w;
    if (dstWidth < kHalfStep)
    {
        HalfNarrow(src, srcPitch, dst, dstPitch, dstWidth, dstHeight, hasRowAbove, hasRowBelow, w);
        return;
    }
    // The last step starts here, and has the last outputs of the row.
    const ZelUint32 steps = (dstWidth + kHalfStep - 1) / kHalfStep, lastX = dstWidth - kHalfStep;
    __m128i ring[kHalfBandSteps][2];
    for (ZelUint32 band = 0; band < steps; band += kHalfBandSteps)
    {
        ZelUint32 bandEnd = band + kHalfBandSteps < steps ? band + kHalfBandSteps : steps;
        // The steps of the band between the row's first and last.
        ZelUint32 innerBegin = band == 0 ? 1 : band, innerEnd = bandEnd == steps ? bandEnd - 1 : bandEnd;
        __m128i *first = ring[0], *last = ring[bandEnd - 1 - band];
        for (ZelUint32 y = 0; y < dstHeight; y++)
        {
            const ZelUint8 *rows[4];
            ZelScaleHalfRows(src, srcPitch, y, dstHeight, hasRowAbove, hasRowBelow, rows);
            if (y == 0)
            {
                if (steps == 1)
                    HalfFirstCarries<HalfEdge::Left, HalfEdge::Right>(rows[0], rows[1], first, w);
                else
                {
                    if (band == 0)
                        HalfFirstCarries<HalfEdge::Left, HalfEdge::None>(rows[0], rows[1], first, w);
                    for (ZelUint32 s = innerBegin; s < innerEnd; s++)
                        HalfFirstCarries<HalfEdge::None, HalfEdge::None>(rows[0] + 2 * kHalfStep * s,
                                                                         rows[1] + 2 * kHalfStep * s,
                                                                         ring[s - band], w);
                    if (bandEnd == steps)
                        HalfFirstCarries<HalfEdge::None, HalfEdge::Right>(rows[0] + 2 * lastX, rows[1] + 2 * lastX,
                                                                          last, w);
                }
            }
            // The output row's two new source rows, 2y + 1 and 2y + 2.
            const ZelUint8 *rc = rows[2], *rd = rows[3];
            ZelUint8 *out = ZEL_ROW(dst, dstPitch, y);
            if (steps == 1)
            {
                _mm_storeu_si128((__m128i *)out, HalfStep<HalfEdge::Left, HalfEdge::Right>(rc, rd, first, w));
                continue;
            }
            if (band == 0)
                _mm_storeu_si128((__m128i *)out, HalfStep<HalfEdge::Left, HalfEdge::None>(rc, rd, first, w));
            if (kWide)
                HalfInnerStepsWide(rc + 2 * kHalfStep * innerBegin, rd + 2 * kHalfStep * innerBegin,
                                   out + kHalfStep * innerBegin, ring[innerBegin - band], innerEnd - innerBegin, w);
            else
                HalfInnerSteps(rc + 2 * kHalfStep * innerBegin, rd + 2 * kHalfStep * innerBegin,
                               out + kHalfStep * innerBegin, ring[innerBegin - band], innerEnd - innerBegin, w);
            if (bandEnd == steps)
                _mm_storeu_si128((__m128i *)(out + lastX),
                                 HalfStep<HalfEdge::None, HalfEdge::Right>(rc + 2 * lastX, rd + 2 * lastX, last, w));
        }
    }
}

}  // namespace

void ZelScalePlaneHalf_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                             ZelUint32 dstWidth, ZelUint32 dstHeight, ZelUint8 hasRowAbove, ZelUint8 hasRowBelow)
{
    HalfPlane<false>(src, srcPitch, dst, dstPitch, dstWidth, dstHeight, hasRowAbove, hasRowBelow);
}

void ZelScalePlaneHalf_avx2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                            ZelUint32 dstWidth, ZelUint32 dstHeight, ZelUint8 hasRowAbove, ZelUint8 hasRowBelow)
{
    HalfPlane<true>(src, srcPitch, dst, dstPitch, dstWidth, dstHeight, hasRowAbove, hasRowBelow);
}

// The 4:1 kernel ----------------------------------------------------------------------
//
// Both passes weigh four samples (1 3 3 1): the rows by multiply-adds of
// interleaved row pairs into the caller's scratch, and, while those 32
// columns are still in registers, the columns by a multiply-add and a
// horizontal add, eight outputs a step.
void ZelScalePlaneQuarter_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                ZelUint8 *scratch, ZelUint32 dstWidth, ZelUint32 dstHeight)
{
    size_t columns = 4 * (size_t)dstWidth;
    ZelUint32 vectorWidth = dstWidth & ~7u;
    const __m128i oneThree = WeightPair(1, 3), threeOne = WeightPair(3, 1), four = _mm_set1_epi16(4);
    for (ZelUint32 y = 0; y < dstHeight; y++)
    {
        const ZelUint8 *r[4];
        for (int k = 0; k < 4; k++)
            r[k] = ZEL_ROW(src, srcPitch, 4 * (ZelInt64)y + k);
        ZelUint8 *t = scratch + y * columns;
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, y);
        for (ZelUint32 x = 0; x < vectorWidth; x += 8)
        {
            size_t c = 4 * (size_t)x;
            __m128i rowSums[2];
            for (int h = 0; h < 2; h++)
            {
                __m128i v[4];
                for (int k = 0; k < 4; k++)
                    v[k] = _mm_loadu_si128((const __m128i *)(r[k] + c + 16 * h));
                __m128i lo = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(v[0], v[1]), oneThree),
                                           _mm_maddubs_epi16(_mm_unpacklo_epi8(v[2], v[3]), threeOne));
                __m128i hi = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(v[0], v[1]), oneThree),
                                           _mm_maddubs_epi16(_mm_unpackhi_epi8(v[2], v[3]), threeOne));
                lo = _mm_srli_epi16(_mm_add_epi16(lo, four), 3);
                hi = _mm_srli_epi16(_mm_add_epi16(hi, four), 3);
                rowSums[h] = _mm_packus_epi16(lo, hi);
                _mm_storeu_si128((__m128i *)(t + c + 16 * h), rowSums[h]);
            }
            // Pairs (1, 3) and (3, 1) of each four columns, then each
            // output's two pair sums added.
            const __m128i weights = _mm_unpacklo_epi16(oneThree, threeOne);
            __m128i sum = _mm_hadd_epi16(_mm_maddubs_epi16(rowSums[0], weights),
                                         _mm_maddubs_epi16(rowSums[1], weights));
            sum = _mm_srli_epi16(_mm_add_epi16(sum, four), 3);
            _mm_storel_epi64((__m128i *)(d + x), _mm_packus_epi16(sum, sum));
        }
        for (size_t c = 4 * (size_t)vectorWidth; c < columns; c++)
            t[c] = (ZelUint8)((r[0][c] + 3 * r[1][c] + 3 * r[2][c] + r[3][c] + 4) >> 3);
        for (ZelUint32 x = vectorWidth; x < dstWidth; x++)
            d[x] = (ZelUint8)((t[4 * x] + 3 * t[4 * x + 1] + 3 * t[4 * x + 2] + t[4 * x + 3] + 4) >> 3);
    }
}

// The 4:3 kernel ----------------------------------------------------------------------
//
// Four 4 x 4 blocks a step. An outer output row of a band weighs two
// source rows, so those rows are interleaved into sample pairs (one per
// column) and each block's pairs are shuffled into the order P0 P1 P1 P2
// P3 P2, whose multiply-adds by one weight pair each, added in
// neighbouring pairs by a horizontal add, give the block's three outputs.
// A corner's 177 does not fit a signed byte, so it weighs its own sample by
// 177 - 256 and adds that sample shifted up by 8. The middle row weighs
// each of its two rows alike, so each row's neighbouring columns are
// paired (107 with 21, the centre's 64 with 64) and the two rows' products
// added. Every weighted pair lies within -20,145 .. 32,640, and the whole
// sum, 255 x 256 + 128 at most, fits an unsigned 16-bit lane after wrapping
// additions, so the logical shift by 8 gives the plain bytes. Each step
// reads exactly its 16 bytes of every row and writes exactly its 12
// outputs per row; the blocks left over go to the plain form.

namespace
{

struct ThreeQuarterRowWeights
{
    __m128i a, b, c;
};

// Weights for pairs P0 P1 P1 P2 P3 P2 of every block, laid out as the three
// shuffled registers hold them: A = block 0 and block 1's first two pairs,
// B = block 1's last four and block 2's first four, C = block 2's last two
// and block 3.
ThreeQuarterRowWeights ThreeQuarterWeights(const ZelInt8 (&w)[6][2])
{
    alignas(16) ZelInt8 seq[24][2];
    for (int i = 0; i < 24; i++)
    {
        seq[i][0] = w[i % 6][0];
        seq[i][1] = w[i % 6][1];
    }
    return {_mm_load_si128((const __m128i *)seq[0]), _mm_load_si128((const __m128i *)seq[8]),
            _mm_load_si128((const __m128i *)seq[16])};
}

// Twelve rounded 16-bit sums (eight in first, four in second) shifted down
// to bytes and stored, exactly twelve bytes.
inline void StoreThreeQuarterRow(__m128i first, __m128i second, ZelUint8 *d)
{
    __m128i out = _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8));
    _mm_storel_epi64((__m128i *)d, out);
    int last = _mm_cvtsi128_si32(_mm_srli_si128(out, 8));
    memcpy(d + 8, &last, 4);
}

// One outer output row of four blocks from rows a (the corner's own row) and b.
inline void ThreeQuarterRow(const ZelUint8 *a, const ZelUint8 *b, const ThreeQuarterRowWeights &w, ZelUint8 *d)
{
    const __m128i shuffleA = _mm_setr_epi8(0, 1, 2, 3, 2, 3, 4, 5, 6, 7, 4, 5, 8, 9, 10, 11);
    const __m128i shuffleB = _mm_setr_epi8(2, 3, 4, 5, 6, 7, 4, 5, 8, 9, 10, 11, 10, 11, 12, 13);
    const __m128i shuffleC = _mm_setr_epi8(6, 7, 4, 5, 8, 9, 10, 11, 10, 11, 12, 13, 14, 15, 12, 13);
    const __m128i round = _mm_set1_epi16(128);
    __m128i ra = _mm_loadu_si128((const __m128i *)a), rb = _mm_loadu_si128((const __m128i *)b);
    __m128i lo = _mm_unpacklo_epi8(ra, rb), hi = _mm_unpackhi_epi8(ra, rb);
    __m128i mid = _mm_alignr_epi8(hi, lo, 8);
    __m128i pa = _mm_maddubs_epi16(_mm_shuffle_epi8(lo, shuffleA), w.a);
    __m128i pb = _mm_maddubs_epi16(_mm_shuffle_epi8(mid, shuffleB), w.b);
    __m128i pc = _mm_maddubs_epi16(_mm_shuffle_epi8(hi, shuffleC), w.c);
    __m128i first = _mm_add_epi16(_mm_hadd_epi16(pa, pb), round);
    __m128i second = _mm_add_epi16(_mm_hadd_epi16(pc, pc), round);
    // Column 0 of a block under its first output, column 3 under its third,
    // in the high byte of the lane.
    const __m128i cornerFirst = _mm_setr_epi8(-1, 0, -1, -1, -1, 3, -1, 4, -1, -1, -1, 7, -1, 8, -1, -1);
    const __m128i cornerSecond = _mm_setr_epi8(-1, 11, -1, 12, -1, -1, -1, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    first = _mm_add_epi16(first, _mm_shuffle_epi8(ra, cornerFirst));
    second = _mm_add_epi16(second, _mm_shuffle_epi8(ra, cornerSecond));
    StoreThreeQuarterRow(first, second, d);
}

// The middle output row of four blocks from rows a and b: per block the
// column pairs (0, 1), (1, 2) and (2, 3) of each row.
inline void ThreeQuarterMiddleRow(const ZelUint8 *a, const ZelUint8 *b, ZelUint8 *d)
{
    const __m128i shuffleFirst = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 4, 5, 5, 6, 6, 7, 8, 9, 9, 10);
    const __m128i shuffleSecond = _mm_setr_epi8(10, 11, 12, 13, 13, 14, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i weightsFirst =
        _mm_setr_epi8(107, 21, 64, 64, 21, 107, 107, 21, 64, 64, 21, 107, 107, 21, 64, 64);
    const __m128i weightsSecond = _mm_setr_epi8(21, 107, 107, 21, 64, 64, 21, 107, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i round = _mm_set1_epi16(128);
    __m128i ra = _mm_loadu_si128((const __m128i *)a), rb = _mm_loadu_si128((const __m128i *)b);
    __m128i first = _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(ra, shuffleFirst), weightsFirst),
                                  _mm_maddubs_epi16(_mm_shuffle_epi8(rb, shuffleFirst), weightsFirst));
    __m128i second = _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(ra, shuffleSecond), weightsSecond),
                                   _mm_maddubs_epi16(_mm_shuffle_epi8(rb, shuffleSecond), weightsSecond));
    StoreThreeQuarterRow(_mm_add_epi16(first, round), _mm_add_epi16(second, round), d);
}

// Eight blocks a step ----------------------------------------------------------
//
// Every output of the 4:3 kernel weighs two adjacent columns of each of
// two rows, and its four weights total 256. A step takes 32 columns of the
// band's four rows and makes 24 outputs per output row in three groups of
// eight, each group's column pairs shuffled out of the 16 columns from
// column 0, 8 or 16. The multiply-adds take the weights as the unsigned
// operand, so that the corner's 177 fits, and the samples less 128 as the
// signed one: each pair sum then lies within -27,392 .. 27,264, and the
// two rows' products add up to the plain sum less 128 x 256, within
// -32,768 .. 32,512. A rounding high multiply by 128 gives that plus 128,
// shifted down by 8 (the plain output less 128, a signed byte), and
// flipping the top bit of the packed bytes gives the plain bytes. A step
// reads exactly its 32 columns of every row and writes exactly its 24
// outputs per row.

struct ThreeQuarterGroups
{
    // Per group: the pair shuffle, and the weights of an outer row's own
    // row, of its inner row, and of either row of the middle output row.
    __m128i shuffle[3], own[3], inner[3], middle[3];
};

ThreeQuarterGroups MakeThreeQuarterGroups()
{
    // Weights of each block output's column pair: output k weighs columns
    // k and k + 1 of its block.
    static const ZelUint8 kOwn[3][2] = {{177, 36}, {107, 107}, {36, 177}};
    static const ZelUint8 kInner[3][2] = {{36, 7}, {21, 21}, {7, 36}};
    static const ZelUint8 kMiddle[3][2] = {{107, 21}, {64, 64}, {21, 107}};
    static const int kFirstColumn[3] = {0, 8, 16};
    ThreeQuarterGroups g;
    for (int group = 0; group < 3; group++)
    {
        alignas(16) ZelUint8 shuffle[16], own[16], inner[16], middle[16];
        for (int lane = 0; lane < 8; lane++)
        {
            int output = 8 * group + lane, block = output / 3, k = output % 3;
            int column = 4 * block + k - kFirstColumn[group];
            for (int i = 0; i < 2; i++)
            {
                shuffle[2 * lane + i] = (ZelUint8)(column + i);
                own[2 * lane + i] = kOwn[k][i];
                inner[2 * lane + i] = kInner[k][i];
                middle[2 * lane + i] = kMiddle[k][i];
            }
        }
        g.shuffle[group] = _mm_load_si128((const __m128i *)shuffle);
        g.own[group] = _mm_load_si128((const __m128i *)own);
        g.inner[group] = _mm_load_si128((const __m128i *)inner);
        g.middle[group] = _mm_load_si128((const __m128i *)middle);
    }
    return g;
}

// (a + b + 128) >> 8, for a + b within the 16-bit range.
inline __m128i ThreeQuarterFinish(__m128i a, __m128i b)
{
    return _mm_mulhrs_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(128));
}

// One group's eight outputs of the three output rows from the group's
// window of each source row (samples less 128).
inline void ThreeQuarterGroup(const ThreeQuarterGroups &g, int group, __m128i w0, __m128i w1, __m128i w2,
                              __m128i w3, __m128i *top, __m128i *middle, __m128i *bottom)
{
    __m128i p0 = _mm_shuffle_epi8(w0, g.shuffle[group]), p1 = _mm_shuffle_epi8(w1, g.shuffle[group]);
    __m128i p2 = _mm_shuffle_epi8(w2, g.shuffle[group]), p3 = _mm_shuffle_epi8(w3, g.shuffle[group]);
    *top = ThreeQuarterFinish(_mm_maddubs_epi16(g.own[group], p0), _mm_maddubs_epi16(g.inner[group], p1));
    *middle = ThreeQuarterFinish(_mm_maddubs_epi16(g.middle[group], p1), _mm_maddubs_epi16(g.middle[group], p2));
    *bottom = ThreeQuarterFinish(_mm_maddubs_epi16(g.own[group], p3), _mm_maddubs_epi16(g.inner[group], p2));
}

inline void ThreeQuarterStore(__m128i first, __m128i second, __m128i third, ZelUint8 *d)
{
    const __m128i bias = _mm_set1_epi8((char)0x80);
    _mm_storeu_si128((__m128i *)d, _mm_xor_si128(_mm_packs_epi16(first, second), bias));
    _mm_storel_epi64((__m128i *)(d + 16), _mm_xor_si128(_mm_packs_epi16(third, third), bias));
}

// 32 columns from column c of the band's rows to 24 outputs from column o
// of its output rows.
inline void ThreeQuarterStep(const ZelUint8 *const r[4], size_t c, const ThreeQuarterGroups &g,
                             ZelUint8 *const d[3], size_t o)
{
    const __m128i bias = _mm_set1_epi8((char)0x80);
    __m128i lo0 = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(r[0] + c)), bias);
    __m128i lo1 = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(r[1] + c)), bias);
    __m128i lo2 = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(r[2] + c)), bias);
    __m128i lo3 = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(r[3] + c)), bias);
    __m128i hi0 = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(r[0] + c + 16)), bias);
    __m128i hi1 = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(r[1] + c + 16)), bias);
    __m128i hi2 = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(r[2] + c + 16)), bias);
    __m128i hi3 = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(r[3] + c + 16)), bias);
    __m128i t0, t1, t2, m0, m1, m2, b0, b1, b2;
    ThreeQuarterGroup(g, 0, lo0, lo1, lo2, lo3, &t0, &m0, &b0);
    ThreeQuarterGroup(g, 1, _mm_alignr_epi8(hi0, lo0, 8), _mm_alignr_epi8(hi1, lo1, 8),
                      _mm_alignr_epi8(hi2, lo2, 8), _mm_alignr_epi8(hi3, lo3, 8), &t1, &m1, &b1);
    ThreeQuarterGroup(g, 2, hi0, hi1, hi2, hi3, &t2, &m2, &b2);
    ThreeQuarterStore(t0, t1, t2, d[0] + o);
    ThreeQuarterStore(m0, m1, m2, d[1] + o);
    ThreeQuarterStore(b0, b1, b2, d[2] + o);
}

}  // namespace

void ZelScalePlaneThreeQuarters_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                      ZelUint32 dstWidth, ZelUint32 dstHeight)
{
    // Corner: own -79 (+256) with down 36, across 36 with inner 7; edge of
    // an outer row: 107 over 21.
    static const ZelInt8 kOuter[6][2] = {{-79, 36}, {36, 7}, {107, 21}, {107, 21}, {-79, 36}, {36, 7}};
    const ThreeQuarterRowWeights outer = ThreeQuarterWeights(kOuter);
    // Built once: the tables are the same for every call.
    static const ThreeQuarterGroups groups = MakeThreeQuarterGroups();
    ZelUint32 bands = (dstHeight + 2) / 3, blocks = (dstWidth + 2) / 3;
    ZelUint32 vectorBlocks = blocks & ~3u;
    for (ZelUint32 band = 0; band < bands; band++)
    {
        const ZelUint8 *r[4];
        for (int k = 0; k < 4; k++)
            r[k] = ZEL_ROW(src, srcPitch, 4 * (ZelInt64)band + k);
        ZelUint8 *d[3];
        for (int k = 0; k < 3; k++)
            d[k] = ZEL_ROW(dst, dstPitch, 3 * (ZelInt64)band + k);
        ZelUint32 b = 0;
        for (; b + 8 <= vectorBlocks; b += 8)
            ThreeQuarterStep(r, 4 * (size_t)b, groups, d, 3 * (size_t)b);
        for (; b < vectorBlocks; b += 4)
        {
            size_t c = 4 * (size_t)b, o = 3 * (size_t)b;
            ThreeQuarterRow(r[0] + c, r[1] + c, outer, d[0] + o);
            ThreeQuarterMiddleRow(r[1] + c, r[2] + c, d[1] + o);
            ThreeQuarterRow(r[3] + c, r[2] + c, outer, d[2] + o);
        }
    }
    if (vectorBlocks < blocks)
        ZelScalePlaneThreeQuarters_c(src + 4 * (size_t)vectorBlocks, srcPitch, dst + 3 * (size_t)vectorBlocks,
                                     dstPitch, dstWidth - 3 * vectorBlocks, dstHeight);
}
