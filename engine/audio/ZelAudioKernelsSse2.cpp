// SSE2 forms of the audio kernels. Each gives exactly the plain form's
// result, so the processor never changes the audio.
#include <emmintrin.h>

#include "ZelAudioKernels.h"

// Signed division by 100 truncated toward zero for |n| < 2^31: the magnitude
// times ceil(2^37 / 100) shifted right by 37 is exact for every 31-bit
// magnitude (Granlund and Montgomery), and SSE2 only multiplies unsigned
// 32-bit lanes, so the sign is taken off first and put back after.
static inline __m128i ZelAudioDivide100(__m128i n)
{
    const __m128i magic = _mm_set1_epi32(0x51EB851F);
    __m128i sign = _mm_srai_epi32(n, 31);
    __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(n, sign), sign);
    __m128i even = _mm_srli_epi64(_mm_mul_epu32(magnitude, magic), 37);
    __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(magnitude, 32), magic), 37);
    __m128i quotient = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    return _mm_sub_epi32(_mm_xor_si128(quotient, sign), sign);
}

void ZelAudioApplyVolumeSse2(const ZelInt16 *source, ZelInt16 *destination, ZelUint32 count, ZelInt32 percent)
{
    const __m128i factor = _mm_set1_epi16((short)percent);
    ZelUint32 i = 0;
    for (; i + 8 <= count; i += 8)
    {
        __m128i x = _mm_loadu_si128((const __m128i *)(source + i));
        __m128i lo = _mm_mullo_epi16(x, factor);
        __m128i hi = _mm_mulhi_epi16(x, factor);
        __m128i p0 = _mm_unpacklo_epi16(lo, hi);
        __m128i p1 = _mm_unpackhi_epi16(lo, hi);
        __m128i q = _mm_packs_epi32(ZelAudioDivide100(p0), ZelAudioDivide100(p1));
        _mm_storeu_si128((__m128i *)(destination + i), q);
    }
    if (i < count)
        ZelAudioApplyVolumePlain(source + i, destination + i, count - i, percent);
}

ZelInt32 ZelAudioInnerProductSse2(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count)
{
    __m128i acc0 = _mm_setzero_si128();
    __m128i acc1 = _mm_setzero_si128();
    ZelUint32 j = 0;
    for (; j + 16 <= count; j += 16)
    {
        __m128i x0 = _mm_loadu_si128((const __m128i *)(a + j));
        __m128i y0 = _mm_loadu_si128((const __m128i *)(b + j));
        __m128i x1 = _mm_loadu_si128((const __m128i *)(a + j + 8));
        __m128i y1 = _mm_loadu_si128((const __m128i *)(b + j + 8));
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(x0, y0));
        acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(x1, y1));
    }
    for (; j + 8 <= count; j += 8)
    {
        __m128i x = _mm_loadu_si128((const __m128i *)(a + j));
        __m128i y = _mm_loadu_si128((const __m128i *)(b + j));
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(x, y));
    }
    acc0 = _mm_add_epi32(acc0, acc1);
    acc0 = _mm_add_epi32(acc0, _mm_shuffle_epi32(acc0, _MM_SHUFFLE(1, 0, 3, 2)));
    acc0 = _mm_add_epi32(acc0, _mm_shuffle_epi32(acc0, _MM_SHUFFLE(2, 3, 0, 1)));
    ZelUint32 sum = (ZelUint32)_mm_cvtsi128_si32(acc0);
    if (j < count)
        sum += (ZelUint32)ZelAudioInnerProductPlain(a + j, b + j, count - j);
    return (ZelInt32)sum;
}

// Four frames a vector: the samples are regrouped to L0 L1 R0 R1 L2 L3 R2 R3
// and the taps to a0 a1 a0 a1 a2 a3 a2 a3, so that each pair sum stays in
// one channel.
void ZelAudioInnerProductStereoSse2(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count, ZelInt32 *sums)
{
    __m128i acc0 = _mm_setzero_si128();
    __m128i acc1 = _mm_setzero_si128();
    ZelUint32 j = 0;
    for (; j + 8 <= count; j += 8)
    {
        __m128i c = _mm_loadu_si128((const __m128i *)(a + j));
        __m128i x0 = _mm_loadu_si128((const __m128i *)(b + 2 * j));
        __m128i x1 = _mm_loadu_si128((const __m128i *)(b + 2 * j + 8));
        x0 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x0, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
        x1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x1, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi32(c, c), x0));
        acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi32(c, c), x1));
    }
    for (; j + 4 <= count; j += 4)
    {
        __m128i c = _mm_loadl_epi64((const __m128i *)(a + j));
        __m128i x = _mm_loadu_si128((const __m128i *)(b + 2 * j));
        x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi32(c, c), x));
    }
    acc0 = _mm_add_epi32(acc0, acc1);
    acc0 = _mm_add_epi32(acc0, _mm_shuffle_epi32(acc0, _MM_SHUFFLE(1, 0, 3, 2)));
    ZelUint32 left = (ZelUint32)_mm_cvtsi128_si32(acc0);
    ZelUint32 right = (ZelUint32)_mm_cvtsi128_si32(_mm_shuffle_epi32(acc0, _MM_SHUFFLE(1, 1, 1, 1)));
    if (j < count)
    {
        ZelInt32 rest[2];
        ZelAudioInnerProductStereoPlain(a + j, b + 2 * j, count - j, rest);
        left += (ZelUint32)rest[0];
        right += (ZelUint32)rest[1];
    }
    sums[0] = (ZelInt32)left;
    sums[1] = (ZelInt32)right;
}

// Four products at a time; their sums are transposed into one vector so
// that the horizontal adds are shared.
void ZelAudioInnerProductsSse2(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 count, ZelUint32 n,
                               ZelInt32 *sums)
{
    ZelUint32 k = 0;
    for (; k + 4 <= n; k += 4)
    {
        __m128i acc[4];
        for (int i = 0; i < 4; i++)
            acc[i] = _mm_setzero_si128();
        ZelUint32 j = 0;
        for (; j + 8 <= count; j += 8)
            for (int i = 0; i < 4; i++)
            {
                __m128i x = _mm_loadu_si128((const __m128i *)(a[k + i] + j));
                __m128i y = _mm_loadu_si128((const __m128i *)(b[k + i] + j));
                acc[i] = _mm_add_epi32(acc[i], _mm_madd_epi16(x, y));
            }
        __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(acc[0], acc[1]), _mm_unpackhi_epi32(acc[0], acc[1]));
        __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(acc[2], acc[3]), _mm_unpackhi_epi32(acc[2], acc[3]));
        __m128i total = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
        _mm_storeu_si128((__m128i *)(sums + k), total);
        if (j < count)
            ZelAudioInnerProductsAddTails(a + k, b + k, j, count, 4, sums + k);
    }
    for (; k < n; k++)
        sums[k] = ZelAudioInnerProductSse2(a[k], b[k], count);
}

// Two stereo products at a time, each tap vector against both planes; the
// four sums are transposed into one vector as in the mono form.
void ZelAudioInnerProductsStereoSse2(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 count,
                                     ZelUint32 n, ZelUint32 plane, ZelInt32 *sums)
{
    ZelUint32 k = 0;
    for (; k + 2 <= n; k += 2)
    {
        __m128i acc[4];
        for (int i = 0; i < 4; i++)
            acc[i] = _mm_setzero_si128();
        ZelUint32 j = 0;
        for (; j + 8 <= count; j += 8)
            for (int i = 0; i < 2; i++)
            {
                __m128i c = _mm_loadu_si128((const __m128i *)(a[k + i] + j));
                __m128i x = _mm_loadu_si128((const __m128i *)(b[k + i] + j));
                __m128i y = _mm_loadu_si128((const __m128i *)(b[k + i] + plane + j));
                acc[2 * i] = _mm_add_epi32(acc[2 * i], _mm_madd_epi16(c, x));
                acc[2 * i + 1] = _mm_add_epi32(acc[2 * i + 1], _mm_madd_epi16(c, y));
            }
        __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(acc[0], acc[1]), _mm_unpackhi_epi32(acc[0], acc[1]));
        __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(acc[2], acc[3]), _mm_unpackhi_epi32(acc[2], acc[3]));
        __m128i total = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
        _mm_storeu_si128((__m128i *)(sums + 2 * k), total);
        if (j < count)
            ZelAudioInnerProductsStereoAddTails(a + k, b + k, j, count, 2, plane, sums + 2 * k);
    }
    if (k < n)
        ZelAudioInnerProductsStereoPlain(a + k, b + k, count, n - k, plane, sums + 2 * k);
}

// Eight frames a step: each 32-bit lane holds one frame, whose low half is
// the left sample; the halves are sign-extended apart and packed back, which
// cannot saturate.
void ZelAudioSplitStereoSse2(const ZelInt16 *frames, ZelUint32 count, ZelInt16 *left, ZelInt16 *right)
{
    ZelUint32 i = 0;
    for (; i + 8 <= count; i += 8)
    {
        __m128i x0 = _mm_loadu_si128((const __m128i *)(frames + 2 * i));
        __m128i x1 = _mm_loadu_si128((const __m128i *)(frames + 2 * i + 8));
        __m128i l = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(x0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(x1, 16), 16));
        __m128i r = _mm_packs_epi32(_mm_srai_epi32(x0, 16), _mm_srai_epi32(x1, 16));
        _mm_storeu_si128((__m128i *)(left + i), l);
        _mm_storeu_si128((__m128i *)(right + i), r);
    }
    if (i < count)
        ZelAudioSplitStereoPlain(frames + 2 * i, count - i, left + i, right + i);
}

// Four frames a step: each channel masked out in turn, so that a pair sum is
// one square (at most 2^30, never negative), widened to 64 bits as it comes.
void ZelAudioSumSquaresStereoSse2(const ZelInt16 *frames, ZelUint32 count, ZelInt64 *sums)
{
    const __m128i leftMask = _mm_set1_epi32(0xFFFF);
    const __m128i zero = _mm_setzero_si128();
    __m128i accLeft = _mm_setzero_si128();
    __m128i accRight = _mm_setzero_si128();
    ZelUint32 i = 0;
    for (; i + 4 <= count; i += 4)
    {
        __m128i x = _mm_loadu_si128((const __m128i *)(frames + 2 * i));
        __m128i l = _mm_madd_epi16(x, _mm_and_si128(x, leftMask));
        __m128i r = _mm_madd_epi16(x, _mm_andnot_si128(leftMask, x));
        accLeft = _mm_add_epi64(accLeft, _mm_add_epi64(_mm_unpacklo_epi32(l, zero), _mm_unpackhi_epi32(l, zero)));
        accRight = _mm_add_epi64(accRight, _mm_add_epi64(_mm_unpacklo_epi32(r, zero), _mm_unpackhi_epi32(r, zero)));
    }
    ZelInt64 rest[2] = {0, 0};
    if (i < count)
        ZelAudioSumSquaresStereoPlain(frames + 2 * i, count - i, rest);
    accLeft = _mm_add_epi64(accLeft, _mm_unpackhi_epi64(accLeft, accLeft));
    accRight = _mm_add_epi64(accRight, _mm_unpackhi_epi64(accRight, accRight));
    sums[0] = (ZelInt64)_mm_cvtsi128_si64(accLeft) + rest[0];
    sums[1] = (ZelInt64)_mm_cvtsi128_si64(accRight) + rest[1];
}

// Pair sums of 16-bit products fit 32 bits but for one: two products of
// -32768 x -32768 give 2^31, which reads as -2^31 (a value no pair can sum
// to otherwise). The pair sums are widened to 64 bits as they come, and each
// such lane is counted and given its 2^32 back at the end.
ZelInt64 ZelAudioInnerProduct64Sse2(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count)
{
    const __m128i wrapped = _mm_set1_epi32((int)0x80000000u);
    __m128i acc = _mm_setzero_si128();
    __m128i wraps = _mm_setzero_si128();
    ZelUint32 j = 0;
    for (; j + 8 <= count; j += 8)
    {
        __m128i x = _mm_loadu_si128((const __m128i *)(a + j));
        __m128i y = _mm_loadu_si128((const __m128i *)(b + j));
        __m128i p = _mm_madd_epi16(x, y);
        __m128i sign = _mm_srai_epi32(p, 31);
        acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(p, sign));
        acc = _mm_add_epi64(acc, _mm_unpackhi_epi32(p, sign));
        wraps = _mm_sub_epi32(wraps, _mm_cmpeq_epi32(p, wrapped));
    }
    acc = _mm_add_epi64(acc, _mm_unpackhi_epi64(acc, acc));
    wraps = _mm_add_epi32(wraps, _mm_shuffle_epi32(wraps, _MM_SHUFFLE(1, 0, 3, 2)));
    wraps = _mm_add_epi32(wraps, _mm_shuffle_epi32(wraps, _MM_SHUFFLE(2, 3, 0, 1)));
    ZelInt64 sum = (ZelInt64)_mm_cvtsi128_si64(acc) + ((ZelInt64)(ZelUint32)_mm_cvtsi128_si32(wraps) << 32);
    if (j < count)
        sum += ZelAudioInnerProduct64Plain(a + j, b + j, count - j);
    return sum;
}

// mu-law codes eight at a time. The biased magnitude (133 ... 32767)
// converts to single precision exactly, and its bits then hold the segment
// as the exponent and the four bits after the leading one as the top of the
// mantissa: (bits >> 19) - (134 << 4) is segment << 4 | mantissa.
void ZelAudioEncodeMulawSse2(const ZelInt16 *samples, ZelUint32 count, ZelUint8 *codes)
{
    const __m128i floor = _mm_set1_epi16(-32767);
    const __m128i clip = _mm_set1_epi16(32635);
    const __m128i bias = _mm_set1_epi16(132);
    const __m128i offset = _mm_set1_epi32(134 << 4);
    const __m128i signBit = _mm_set1_epi16(0x80);
    const __m128i allOnes = _mm_set1_epi16(-1);
    const __m128i zero = _mm_setzero_si128();
    ZelUint32 i = 0;
    for (; i + 16 <= count; i += 16)
    {
        __m128i packed[2];
        for (int half = 0; half < 2; half++)
        {
            __m128i x = _mm_loadu_si128((const __m128i *)(samples + i + 8 * half));
            __m128i sign = _mm_srai_epi16(x, 15);
            __m128i m = _mm_max_epi16(x, floor);
            m = _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
            m = _mm_add_epi16(_mm_min_epi16(m, clip), bias);
            __m128i lo = _mm_castps_si128(_mm_cvtepi32_ps(_mm_unpacklo_epi16(m, zero)));
            __m128i hi = _mm_castps_si128(_mm_cvtepi32_ps(_mm_unpackhi_epi16(m, zero)));
            lo = _mm_sub_epi32(_mm_srli_epi32(lo, 19), offset);
            hi = _mm_sub_epi32(_mm_srli_epi32(hi, 19), offset);
            __m128i code = _mm_or_si128(_mm_packs_epi32(lo, hi), _mm_and_si128(sign, signBit));
            packed[half] = _mm_andnot_si128(code, _mm_srli_epi16(allOnes, 8));
        }
        _mm_storeu_si128((__m128i *)(codes + i), _mm_packus_epi16(packed[0], packed[1]));
    }
    if (i < count)
        ZelAudioEncodeMulawPlain(samples + i, count - i, codes + i);
}
