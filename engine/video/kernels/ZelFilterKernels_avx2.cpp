// AVX2 forms of the temporal measure and blend and of the plane smoothing,
// for processors that have it (the dispatch installs them with
// ZEL_VIDEO_CPU_AVX2). The temporal forms give the plain forms' results by
// the SSE2 forms' arithmetic on two rows per register:
// luma rows r and r + 1 in the low and high lanes, and for chroma U and V
// of row r in the low lane, of row r + 1 in the high. Each function carries
// its instruction set itself, so the unit builds with the project's flags
// and no AVX2 code reaches a caller on another processor.
#if defined(__SSE2__)

#include <immintrin.h>
#include <string.h>

#include "ZelFilterKernels.h"
#include "ZelFilterKernelsInternal.h"

#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

// A named namespace: inside a unity batch the other forms' file-local
// helpers of the same names are visible too.
namespace ZelFilterKernelsAvx2
{

#define ZEL_AVX2 __attribute__((target("avx2")))

// Sixteen bytes of row r in the low lane, of row r + 1 in the high.
ZEL_AVX2 inline __m256i LoadRows16(const ZelUint8 *p, ZelInt32 pitch, int r)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)ZEL_ROW(p, pitch, r))),
                                   _mm_loadu_si128((const __m128i *)ZEL_ROW(p, pitch, r + 1)), 1);
}

ZEL_AVX2 inline void StoreRows16(ZelUint8 *p, ZelInt32 pitch, int r, __m256i v)
{
    _mm_storeu_si128((__m128i *)ZEL_ROW(p, pitch, r), _mm256_castsi256_si128(v));
    _mm_storeu_si128((__m128i *)ZEL_ROW(p, pitch, r + 1), _mm256_extracti128_si256(v, 1));
}

// U then V of row r, U then V of row r + 1.
ZEL_AVX2 inline __m256i LoadChromaRows(const ZelUint8 *u, const ZelUint8 *v, ZelInt32 pitch, int r)
{
    const __m128i low = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)ZEL_ROW(u, pitch, r)),
                                           _mm_loadl_epi64((const __m128i *)ZEL_ROW(v, pitch, r)));
    const __m128i high = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)ZEL_ROW(u, pitch, r + 1)),
                                            _mm_loadl_epi64((const __m128i *)ZEL_ROW(v, pitch, r + 1)));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

ZEL_AVX2 inline void StoreChromaRows(ZelUint8 *u, ZelUint8 *v, ZelInt32 pitch, int r, __m256i m)
{
    const __m128i low = _mm256_castsi256_si128(m), high = _mm256_extracti128_si256(m, 1);
    // The V halves by way of a 64-bit integer: the rows need not be aligned.
    const ZelInt64 vLow = _mm_extract_epi64(low, 1), vHigh = _mm_extract_epi64(high, 1);
    _mm_storel_epi64((__m128i *)ZEL_ROW(u, pitch, r), low);
    memcpy(ZEL_ROW(v, pitch, r), &vLow, 8);
    _mm_storel_epi64((__m128i *)ZEL_ROW(u, pitch, r + 1), high);
    memcpy(ZEL_ROW(v, pitch, r + 1), &vHigh, 8);
}

ZEL_AVX2 inline __m256i AbsDiff8(__m256i a, __m256i b)
{
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

// The four 64-bit lanes of a sum of absolute differences, summed.
ZEL_AVX2 inline ZelUint32 SumLanes(__m256i sad)
{
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sad), _mm256_extracti128_si256(sad, 1));
    return (ZelUint32)(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

// The two 128-bit lanes added: U's sums in the low 64 bits, V's in the
// high.
ZEL_AVX2 inline __m128i FoldLanes(__m256i v)
{
    return _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// The low 32 bits of 64-bit lane c.
ZEL_AVX2 inline ZelUint32 Pick(__m128i v, int c)
{
    return (ZelUint32)_mm_cvtsi128_si32(c == 0 ? v : _mm_srli_si128(v, 8));
}

ZEL_AVX2 inline ZelUint32 AbsDifference(ZelUint32 a, ZelUint32 b)
{
    return a > b ? a - b : b - a;
}

// Bytes at or below the threshold give 0, those above it 1.
ZEL_AVX2 inline __m256i Moved(__m256i d, __m256i threshold, __m256i one)
{
    return _mm256_min_epu8(_mm256_subs_epu8(d, threshold), one);
}

// (7 s + 9 p + 8) >> 4 of each byte: the interleaved pairs weighed in one
// multiply-add each (at most 16 x 255 + 8, well inside a signed lane).
ZEL_AVX2 inline __m256i Mix79(__m256i s, __m256i p)
{
    const __m256i weights = _mm256_set1_epi16(0x0907), eight = _mm256_set1_epi16(8);
    const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(s, p), weights);
    const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(s, p), weights);
    return _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(lo, eight), 4),
                               _mm256_srli_epi16(_mm256_add_epi16(hi, eight), 4));
}

// The source where a byte moved by more than the threshold (d = |s - p|),
// else the mix.
ZEL_AVX2 inline __m256i BlendRows(__m256i s, __m256i p, __m256i d, __m256i threshold)
{
    const __m256i moved = _mm256_subs_epu8(d, threshold);
    const __m256i keepMix = _mm256_cmpeq_epi8(moved, _mm256_setzero_si256());
    return _mm256_blendv_epi8(s, Mix79(s, p), keepMix);
}

// |s[x - 1] - s[x]| at each odd x of each row of 16, one per 16-bit lane:
// the pair weighed 1 and -1 in one multiply-add. Eight steps add at most
// 8 x 255 to a lane.
ZEL_AVX2 inline __m256i TextureRows(__m256i v)
{
    return _mm256_abs_epi16(_mm256_maddubs_epi16(v, _mm256_set1_epi16((short)0xFF01)));
}

// The sum of the sixteen 16-bit lanes.
ZEL_AVX2 inline ZelUint32 SumWords(__m256i v)
{
    const __m256i pairs = _mm256_madd_epi16(v, _mm256_set1_epi16(1));
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    s = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
    return (ZelUint32)(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_epi64(s, 32)));
}

// kRows rows of a plane a step, the next step's address formed from this
// one's as the step comes: hidden from the optimiser, it is not worked out
// for every row ahead of time and kept on the stack for the pass after.
template <typename T, int kRows = 2>
struct RowPair
{
    T *p;
    ptrdiff_t step;
    RowPair(T *base, ZelInt32 pitch) : p(base), step(kRows * (ptrdiff_t)pitch) {}
    void Next()
    {
        p += step;
        __asm__ volatile("" : "+r"(p));
    }
};
template <typename T>
using RowOne = RowPair<T, 1>;

// A plane's threshold by whether it is steady, U's in the low 64 bits of
// each lane, V's in the high.
ZEL_AVX2 inline __m256i PerPlane(const bool steady[2], ZelUint8 steadyValue, ZelUint8 changedValue)
{
    return _mm256_unpacklo_epi64(_mm256_set1_epi8((char)(steady[0] ? steadyValue : changedValue)),
                                 _mm256_set1_epi8((char)(steady[1] ? steadyValue : changedValue)));
}

// The SSE2 form's two passes, two rows a step, built apart for the measure
// and the blend. The first pass sums the rows and keeps their absolute
// differences; the second counts the changed samples against the threshold
// the level chose and blends where the kept difference allows, so no
// difference is formed twice and neither threshold's count is made for
// nothing. The previous picture or the current one may be the output (a
// history written over in place): each row is read before the same row is
// written.
template <bool blend>
ZEL_AVX2 __attribute__((always_inline)) inline ZelUint32 TemporalNoise(const ZelTemporalNoiseParameters *prm, const ZelUint8 *curY,
                                 const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch, ZelInt32 curCPitch,
                                 const ZelUint8 *prevY, const ZelUint8 *prevU, const ZelUint8 *prevV,
                                 ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY, ZelUint8 *outU,
                                 ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                                 ZelUint32 *lumaLevelDifference, ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset,
                                 ZelInt32 gain, ZelUint8 *scratch)
{
    const ZelUint8 *lumaSource = curY;
    ZelInt32 lumaPitch = curYPitch;
    if ((gain & 0xFF) != 0)
    {
        ZelBrightnessContrast16x16_sse2(curY, curYPitch, scratch, 16, minimum, maximum, offset, gain);
        lumaSource = scratch;
        lumaPitch = 16;
    }
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);

    __m256i lumaDifference[8];
    __m256i sa = zero, sb = zero, sums = zero;
    {
        RowPair a(lumaSource, lumaPitch), b(prevY, prevYPitch);
#pragma GCC unroll 8
        for (int k = 0; k < 8; k++, a.Next(), b.Next())
        {
            const __m256i va = LoadRows16(a.p, lumaPitch, 0), vb = LoadRows16(b.p, prevYPitch, 0);
            sa = _mm256_add_epi64(sa, _mm256_sad_epu8(va, zero));
            sb = _mm256_add_epi64(sb, _mm256_sad_epu8(vb, zero));
            const __m256i d = lumaDifference[k] = AbsDiff8(va, vb);
            sums = _mm256_add_epi64(sums, _mm256_sad_epu8(d, zero));
        }
    }
    const ZelUint32 level = AbsDifference(SumLanes(sa), SumLanes(sb));
    *lumaLevelDifference = level;
    const bool steady = level <= prm->lumaLevelThreshold;
    ZelTemporalChange luma;
    luma.sum = SumLanes(sums);

    // Eight steps: each byte counter stays below 256.
    __m256i texture = zero, counts = zero;
    const __m256i lumaChange =
        _mm256_set1_epi8((char)(steady ? prm->changeThresholdSteady : prm->changeThresholdChanged));
    const __m256i lumaBlend =
        _mm256_set1_epi8((char)(steady ? prm->lumaBlendThresholdSteady : prm->lumaBlendThresholdChanged));
    {
        RowPair a(lumaSource, lumaPitch), b(prevY, prevYPitch);
        RowPair<ZelUint8> o(outY, outYPitch);
#pragma GCC unroll 8
        for (int k = 0; k < 8; k++, a.Next(), b.Next(), o.Next())
        {
            const __m256i d = lumaDifference[k];
            counts = _mm256_add_epi8(counts, Moved(d, lumaChange, one));
            __m256i v = LoadRows16(a.p, lumaPitch, 0);
            if constexpr (blend)
                v = BlendRows(v, LoadRows16(b.p, prevYPitch, 0), d, lumaBlend);
            StoreRows16(o.p, outYPitch, 0, v);
            texture = _mm256_add_epi16(texture, TextureRows(v));
        }
    }
    luma.count = SumLanes(_mm256_sad_epu8(counts, zero));

    // Chroma's rows are gathered from two planes once, and kept for the
    // second pass: every row is read before any is written.
    __m256i chromaCur[4], chromaPrev[4], chromaDifference[4];
    sa = sb = zero;
    {
        RowPair cu(curU, curCPitch), cv(curV, curCPitch), pu(prevU, prevCPitch), pv(prevV, prevCPitch);
#pragma GCC unroll 4
        for (int k = 0; k < 4; k++, cu.Next(), cv.Next(), pu.Next(), pv.Next())
        {
            const __m256i a = chromaCur[k] = LoadChromaRows(cu.p, cv.p, curCPitch, 0);
            const __m256i b = chromaPrev[k] = LoadChromaRows(pu.p, pv.p, prevCPitch, 0);
            sa = _mm256_add_epi64(sa, _mm256_sad_epu8(a, zero));
            sb = _mm256_add_epi64(sb, _mm256_sad_epu8(b, zero));
            chromaDifference[k] = AbsDiff8(a, b);
        }
    }
    const __m128i sumA = FoldLanes(sa), sumB = FoldLanes(sb);
    bool chromaSteady[2];
    for (int c = 0; c < 2; c++)
        chromaSteady[c] = AbsDifference(Pick(sumA, c), Pick(sumB, c)) <= prm->chromaLevelThreshold;
    const __m256i chromaChange = PerPlane(chromaSteady, prm->changeThresholdSteady, prm->changeThresholdChanged);
    __m256i chromaCounts = zero;
    for (int k = 0; k < 4; k++)
        chromaCounts = _mm256_add_epi8(chromaCounts, Moved(chromaDifference[k], chromaChange, one));
    const __m128i chromaCount128 = FoldLanes(_mm256_sad_epu8(chromaCounts, zero));
    const ZelUint32 chromaCount[2] = {Pick(chromaCount128, 0), Pick(chromaCount128, 1)};
    const __m256i chromaBlend =
        PerPlane(chromaSteady, prm->chromaBlendThresholdSteady, prm->chromaBlendThresholdChanged);
    RowPair<ZelUint8> ou(outU, outCPitch), ov(outV, outCPitch);
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++, ou.Next(), ov.Next())
    {
        __m256i m = chromaCur[k];
        if constexpr (blend)
            m = BlendRows(m, chromaPrev[k], chromaDifference[k], chromaBlend);
        StoreChromaRows(ou.p, ov.p, outCPitch, 0, m);
    }
    return ZelTemporalNoiseBits(prm, luma, chromaCount, SumWords(texture));
}

// A running sum kept in one register as it goes: the compiler would
// otherwise hold every row's term apart (spilling them) to add them as a
// tree at the end.
ZEL_AVX2 inline void InOrder(__m256i &sum)
{
    __asm__("" : "+x"(sum));
}

// The pair forms: a luma row of both macroblocks is one register, the
// first's samples in the low lane; a chroma row is U of both in the low
// lane and V of both in the high, so the 64-bit lanes run U first, U
// second, V first, V second. Each macroblock's sums, thresholds and counts
// keep to its own lanes; the steps are the single form's.

// Lanes 0 + 1 and 2 + 3 of 64-bit sums: the low lane's and the high lane's.
ZEL_AVX2 inline void SumHalves(__m256i v, ZelUint32 out[2])
{
    const __m128i low = _mm256_castsi256_si128(v), high = _mm256_extracti128_si256(v, 1);
    const __m128i s = _mm_add_epi64(_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high));
    out[0] = (ZelUint32)_mm_cvtsi128_si32(s);
    out[1] = (ZelUint32)_mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}

// The sums of each 128-bit lane's eight 16-bit values.
ZEL_AVX2 inline void SumWordHalves(__m256i v, ZelUint32 out[2])
{
    __m256i s = _mm256_madd_epi16(v, _mm256_set1_epi16(1));
    s = _mm256_add_epi32(s, _mm256_shuffle_epi32(s, 0x4E));
    s = _mm256_add_epi32(s, _mm256_shuffle_epi32(s, 0xB1));
    out[0] = (ZelUint32)_mm256_cvtsi256_si32(s);
    out[1] = (ZelUint32)_mm_cvtsi128_si32(_mm256_extracti128_si256(s, 1));
}

// A threshold in every byte of each 128-bit lane by whether that lane's
// macroblock is steady.
ZEL_AVX2 inline __m256i PerHalf(const bool steady[2], ZelUint8 steadyValue, ZelUint8 changedValue)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_set1_epi8((char)(steady[0] ? steadyValue : changedValue))),
        _mm_set1_epi8((char)(steady[1] ? steadyValue : changedValue)), 1);
}

// The same for each 64-bit lane's plane of a macroblock.
ZEL_AVX2 inline __m256i PerQuarter(const bool steady[4], ZelUint8 steadyValue, ZelUint8 changedValue)
{
    const ZelUint64 bytes = 0x0101010101010101ull;
    return _mm256_setr_epi64x((long long)(bytes * (steady[0] ? steadyValue : changedValue)),
                              (long long)(bytes * (steady[1] ? steadyValue : changedValue)),
                              (long long)(bytes * (steady[2] ? steadyValue : changedValue)),
                              (long long)(bytes * (steady[3] ? steadyValue : changedValue)));
}

ZEL_AVX2 inline __m256i LoadPlanes16(const ZelUint8 *u, const ZelUint8 *v)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)u)),
                                   _mm_loadu_si128((const __m128i *)v), 1);
}

ZEL_AVX2 inline void StorePlanes16(ZelUint8 *u, ZelUint8 *v, __m256i m)
{
    _mm_storeu_si128((__m128i *)u, _mm256_castsi256_si128(m));
    _mm_storeu_si128((__m128i *)v, _mm256_extracti128_si256(m, 1));
}

template <bool blend>
ZEL_AVX2 __attribute__((always_inline)) inline ZelUint32 TemporalNoisePair(
    const ZelTemporalNoiseParameters *prm, const ZelUint8 *curY, const ZelUint8 *curU, const ZelUint8 *curV,
    ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU, const ZelUint8 *prevV,
    ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch,
    ZelInt32 outCPitch, ZelUint32 lumaLevelDifference[2], ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset,
    ZelInt32 gain, ZelUint8 *scratch)
{
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);

    __m256i lumaDifference[16];
    __m256i sa = zero, sb = zero, sums = zero;
    {
        RowOne<const ZelUint8> a(curY, curYPitch), b(prevY, prevYPitch);
#pragma GCC unroll 16
        for (int k = 0; k < 16; k++, a.Next(), b.Next())
        {
            const __m256i va = _mm256_loadu_si256((const __m256i *)a.p),
                          vb = _mm256_loadu_si256((const __m256i *)b.p);
            sa = _mm256_add_epi64(sa, _mm256_sad_epu8(va, zero));
            sb = _mm256_add_epi64(sb, _mm256_sad_epu8(vb, zero));
            const __m256i d = lumaDifference[k] = AbsDiff8(va, vb);
            sums = _mm256_add_epi64(sums, _mm256_sad_epu8(d, zero));
            InOrder(sa), InOrder(sb), InOrder(sums);
        }
    }
    ZelUint32 levelA[2], levelB[2], sum[2];
    SumHalves(sa, levelA);
    SumHalves(sb, levelB);
    SumHalves(sums, sum);
    bool steady[2];
    for (int m = 0; m < 2; m++)
    {
        lumaLevelDifference[m] = AbsDifference(levelA[m], levelB[m]);
        steady[m] = lumaLevelDifference[m] <= prm->lumaLevelThreshold;
    }

    // Sixteen steps: each byte counter stays below 256.
    __m256i texture = zero, counts = zero;
    const __m256i lumaChange = PerHalf(steady, prm->changeThresholdSteady, prm->changeThresholdChanged);
    const __m256i lumaBlend = PerHalf(steady, prm->lumaBlendThresholdSteady, prm->lumaBlendThresholdChanged);
    {
        RowOne<const ZelUint8> a(curY, curYPitch), b(prevY, prevYPitch);
        RowOne<ZelUint8> o(outY, outYPitch);
#pragma GCC unroll 16
        for (int k = 0; k < 16; k++, a.Next(), b.Next(), o.Next())
        {
            const __m256i d = lumaDifference[k];
            counts = _mm256_add_epi8(counts, Moved(d, lumaChange, one));
            __m256i v = _mm256_loadu_si256((const __m256i *)a.p);
            if constexpr (blend)
                v = BlendRows(v, _mm256_loadu_si256((const __m256i *)b.p), d, lumaBlend);
            _mm256_storeu_si256((__m256i *)o.p, v);
            texture = _mm256_add_epi16(texture, TextureRows(v));
            InOrder(counts), InOrder(texture);
        }
    }
    ZelTemporalChange luma[2];
    ZelUint32 count[2], textures[2];
    SumHalves(_mm256_sad_epu8(counts, zero), count);
    SumWordHalves(texture, textures);
    for (int m = 0; m < 2; m++)
    {
        luma[m].count = count[m];
        luma[m].sum = sum[m];
    }

    // Every chroma row is read before any is written.
    __m256i chromaCur[8], chromaPrev[8], chromaDifference[8];
    sa = sb = zero;
    {
        RowOne<const ZelUint8> cu(curU, curCPitch), cv(curV, curCPitch), pu(prevU, prevCPitch),
            pv(prevV, prevCPitch);
#pragma GCC unroll 8
        for (int k = 0; k < 8; k++, cu.Next(), cv.Next(), pu.Next(), pv.Next())
        {
            const __m256i a = chromaCur[k] = LoadPlanes16(cu.p, cv.p);
            const __m256i b = chromaPrev[k] = LoadPlanes16(pu.p, pv.p);
            sa = _mm256_add_epi64(sa, _mm256_sad_epu8(a, zero));
            sb = _mm256_add_epi64(sb, _mm256_sad_epu8(b, zero));
            chromaDifference[k] = AbsDiff8(a, b);
            InOrder(sa), InOrder(sb);
        }
    }
    // Lane l is plane l / 2 of macroblock l % 2.
    alignas(32) ZelUint64 levelsA[4], levelsB[4];
    _mm256_store_si256((__m256i *)levelsA, sa);
    _mm256_store_si256((__m256i *)levelsB, sb);
    bool chromaSteady[4];
    for (int l = 0; l < 4; l++)
        chromaSteady[l] = AbsDifference((ZelUint32)levelsA[l], (ZelUint32)levelsB[l]) <= prm->chromaLevelThreshold;
    const __m256i chromaChange = PerQuarter(chromaSteady, prm->changeThresholdSteady, prm->changeThresholdChanged);
    __m256i chromaCounts = zero;
    for (int k = 0; k < 8; k++)
        chromaCounts = _mm256_add_epi8(chromaCounts, Moved(chromaDifference[k], chromaChange, one));
    alignas(32) ZelUint64 chromaCount[4];
    _mm256_store_si256((__m256i *)chromaCount, _mm256_sad_epu8(chromaCounts, zero));
    const __m256i chromaBlend =
        PerQuarter(chromaSteady, prm->chromaBlendThresholdSteady, prm->chromaBlendThresholdChanged);
    RowOne<ZelUint8> ou(outU, outCPitch), ov(outV, outCPitch);
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++, ou.Next(), ov.Next())
    {
        __m256i m = chromaCur[k];
        if constexpr (blend)
            m = BlendRows(m, chromaPrev[k], chromaDifference[k], chromaBlend);
        StorePlanes16(ou.p, ov.p, m);
    }
    (void)minimum, (void)maximum, (void)offset, (void)gain, (void)scratch;
    ZelUint32 bits = 0;
    for (int m = 0; m < 2; m++)
    {
        const ZelUint32 counts2[2] = {(ZelUint32)chromaCount[m], (ZelUint32)chromaCount[2 + m]};
        bits |= ZelTemporalNoiseBits(prm, luma[m], counts2, textures[m]) << (8 * m);
    }
    return bits;
}

// The plane smoothing. With V the sums of each column's three samples, a
// row with both neighbours has 8 x centre + the eight around it = 7 x
// centre + V[x - 1] + V[x] + V[x + 1] (at most 4080 + 8: 16-bit lanes
// hold it); a row with one neighbour row weighs 4 x centre, its left and
// right and 2 x the other row's (at most 2040 + 4). Columns 0 and
// width - 1 are the plain form's. Steps of 16 or 32 columns end with one
// moved back to end at the row's last column, writing again what the one
// before wrote.

// The widest row whose column sums stay on the stack.
constexpr ZelUint32 kSmoothMaxWidth = 4096;

ZEL_AVX2 inline __m256i Widen16(const ZelUint8 *p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)p));
}

// Two vectors of sixteen 16-bit results as 32 bytes in order.
ZEL_AVX2 inline void StoreBytes32(ZelUint8 *p, __m256i low, __m256i high)
{
    _mm256_storeu_si256((__m256i *)p, _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8));
}

// Sixteen outputs at column x of a row with both neighbours.
ZEL_AVX2 inline __m256i SmoothSixteen(const ZelUint8 *row, const ZelInt16 *sums, ZelUint32 x)
{
    const __m256i v = _mm256_add_epi16(_mm256_add_epi16(_mm256_loadu_si256((const __m256i *)(sums + x - 1)),
                                                        _mm256_loadu_si256((const __m256i *)(sums + x))),
                                       _mm256_loadu_si256((const __m256i *)(sums + x + 1)));
    const __m256i centre = _mm256_mullo_epi16(Widen16(row + x), _mm256_set1_epi16(7));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(v, centre), _mm256_set1_epi16(8)), 4);
}

// Sixteen outputs at column x of a row with one neighbour row.
ZEL_AVX2 inline __m256i SmoothEdgeSixteen(const ZelUint8 *row, const ZelUint8 *other, ZelUint32 x)
{
    const __m256i sides = _mm256_add_epi16(Widen16(row + x - 1), Widen16(row + x + 1));
    const __m256i centre = _mm256_add_epi16(_mm256_slli_epi16(Widen16(row + x), 2),
                                            _mm256_slli_epi16(Widen16(other + x), 1));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(sides, centre), _mm256_set1_epi16(4)), 3);
}

// The column sums of sixteen columns from x.
ZEL_AVX2 inline void ColumnSums16(const ZelUint8 *up, const ZelUint8 *row, const ZelUint8 *down, ZelUint32 x,
                                  ZelInt16 *sums)
{
    _mm256_storeu_si256((__m256i *)(sums + x),
                        _mm256_add_epi16(_mm256_add_epi16(Widen16(up + x), Widen16(row + x)), Widen16(down + x)));
}

ZEL_AVX2 inline void SmoothInnerRow(const ZelUint8 *up, const ZelUint8 *row, const ZelUint8 *down, ZelUint32 width,
                                    ZelUint8 *d, ZelInt16 *sums)
{
    ZelUint32 x = 0;
    for (; x + 32 <= width; x += 32)
    {
        ColumnSums16(up, row, down, x, sums);
        ColumnSums16(up, row, down, x + 16, sums);
    }
    if (x < width)
    {
        ColumnSums16(up, row, down, width - 32, sums);
        ColumnSums16(up, row, down, width - 16, sums);
    }
    const ZelUint32 lastStep = width - 33;
    for (x = 1; x < lastStep; x += 32)
        StoreBytes32(d + x, SmoothSixteen(row, sums, x), SmoothSixteen(row, sums, x + 16));
    StoreBytes32(d + lastStep, SmoothSixteen(row, sums, lastStep), SmoothSixteen(row, sums, lastStep + 16));
    const ZelUint32 last = width - 1;
    d[0] = (ZelUint8)((3 * row[0] + up[0] + down[0] + row[1] + up[1] + down[1] + 4) >> 3);
    d[last] =
        (ZelUint8)((3 * row[last] + up[last] + down[last] + row[last - 1] + up[last - 1] + down[last - 1] + 4) >> 3);
}

ZEL_AVX2 inline void SmoothEdgeRow(const ZelUint8 *row, const ZelUint8 *other, ZelUint32 width, ZelUint8 *d)
{
    const ZelUint32 lastStep = width - 33;
    for (ZelUint32 x = 1; x < lastStep; x += 32)
        StoreBytes32(d + x, SmoothEdgeSixteen(row, other, x), SmoothEdgeSixteen(row, other, x + 16));
    StoreBytes32(d + lastStep, SmoothEdgeSixteen(row, other, lastStep), SmoothEdgeSixteen(row, other, lastStep + 16));
    const ZelUint32 last = width - 1;
    d[0] = (ZelUint8)((2 * row[0] + row[1] + other[0] + 2) >> 2);
    d[last] = (ZelUint8)((2 * row[last] + row[last - 1] + other[last] + 2) >> 2);
}

}  // namespace ZelFilterKernelsAvx2

// Rows narrower than two steps, planes of a single row and rows too wide
// for the sums go to the plain form.
ZEL_AVX2 void ZelSmoothPlane_avx2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,
                                  ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow)
{
    using namespace ZelFilterKernelsAvx2;
    if (height < 2 || width < 34 || width > kSmoothMaxWidth)
    {
        ZelSmoothPlane_c(src, srcPitch, width, height, dst, dstPitch, hasRowAbove, hasRowBelow);
        return;
    }
    alignas(32) ZelInt16 sums[kSmoothMaxWidth];
    const bool above = (hasRowAbove & 0xFF) != 0, below = (hasRowBelow & 0xFF) != 0;
    for (ZelUint32 r = 0; r < height; r++)
    {
        const ZelUint8 *row = ZEL_ROW(src, srcPitch, r);
        const ZelUint8 *up = row - srcPitch, *down = row + srcPitch;
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, r);
        const bool noUp = r == 0 && !above, noDown = r + 1 == height && !below;
        if (noUp || noDown)
            SmoothEdgeRow(row, noUp ? down : up, width, d);
        else
            SmoothInnerRow(up, row, down, width, d, sums);
    }
}

// The entries carry the instruction set too, so that the passes are built
// into them.
ZEL_AVX2 ZelUint32 ZelTemporalNoiseMeasure_avx2(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY,
                                       const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch,
                                       ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                       const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch,
                                       ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch,
                                       ZelInt32 outCPitch, ZelUint32 *lumaLevelDifference, ZelInt32 minimum,
                                       ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch)
{
    return ZelFilterKernelsAvx2::TemporalNoise<false>(parameters, curY, curU, curV, curYPitch, curCPitch, prevY,
                                               prevU, prevV, prevYPitch, prevCPitch, outY, outU, outV, outYPitch,
                                               outCPitch, lumaLevelDifference, minimum, maximum, offset, gain,
                                               scratch);
}

ZEL_AVX2 ZelUint32 ZelTemporalNoiseBlend_avx2(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY,
                                     const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch,
                                     ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                     const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY,
                                     ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                                     ZelUint32 *lumaLevelDifference, ZelInt32 minimum, ZelInt32 maximum,
                                     ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch)
{
    return ZelFilterKernelsAvx2::TemporalNoise<true>(parameters, curY, curU, curV, curYPitch, curCPitch, prevY, prevU,
                                               prevV, prevYPitch, prevCPitch, outY, outU, outV, outYPitch, outCPitch,
                                               lumaLevelDifference, minimum, maximum, offset, gain, scratch);
}

// A brightness remap goes through the scratch block a macroblock at a
// time: the single form twice.
ZEL_TEMPORAL_PAIR_FUNCTION(ZEL_AVX2, ZelTemporalNoiseMeasurePair_avx2,
                           (gain & 0xFF) != 0
                               ? ZelTemporalNoisePairOf<ZelTemporalNoiseMeasure_avx2>(ZEL_TEMPORAL_PAIR_ARGUMENTS)
                               : ZelFilterKernelsAvx2::TemporalNoisePair<false>(ZEL_TEMPORAL_PAIR_ARGUMENTS))
ZEL_TEMPORAL_PAIR_FUNCTION(ZEL_AVX2, ZelTemporalNoiseBlendPair_avx2,
                           (gain & 0xFF) != 0
                               ? ZelTemporalNoisePairOf<ZelTemporalNoiseBlend_avx2>(ZEL_TEMPORAL_PAIR_ARGUMENTS)
                               : ZelFilterKernelsAvx2::TemporalNoisePair<true>(ZEL_TEMPORAL_PAIR_ARGUMENTS))

#undef ZEL_AVX2

#endif  // __SSE2__
