// AVX2 forms of the encoder's whole-macroblock forward transform and
// quantiser, for processors that have it (the install picks them when the
// processor reports it). Four 4x4 blocks go through at once: each of four
// registers holds one row of every block (the 64-bit groups of its lanes),
// so the one-dimensional transform runs across the registers, and a
// transpose inside each group turns columns into rows for the second pass.
// The forward core transform only adds, subtracts and doubles, so 16-bit
// lanes with wrapping give the low 16 bits the plain form keeps; the
// quantiser forms |c| * MF from the halves of unsigned 16x16-bit products,
// as the SSE2 form does, and rounds and shifts in 16-bit lanes, so the
// levels and flags are the plain form's.
#if defined(__SSE2__)

#include <immintrin.h>

#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264Tables.h"

#define ZEL_AVX2 __attribute__((target("avx2")))

// A named namespace: inside a unity batch the other forms' file-local
// helpers of the same names are visible too.
namespace ZelH264TransformAvx2
{

// One pass of the forward core transform: register k holds sample k of
// every line transformed.
ZEL_AVX2 inline void ForwardPass(__m256i r[4])
{
    const __m256i s03 = _mm256_add_epi16(r[0], r[3]), d03 = _mm256_sub_epi16(r[0], r[3]);
    const __m256i s12 = _mm256_add_epi16(r[1], r[2]), d12 = _mm256_sub_epi16(r[1], r[2]);
    r[0] = _mm256_add_epi16(s03, s12);
    r[1] = _mm256_add_epi16(_mm256_add_epi16(d03, d03), d12);
    r[2] = _mm256_sub_epi16(s03, s12);
    r[3] = _mm256_sub_epi16(d03, _mm256_add_epi16(d12, d12));
}

// Transposes the 4x4 block held in each 64-bit group of the four registers
// (register k holding row k of every block).
ZEL_AVX2 inline void TransposeBlocks(__m256i r[4])
{
    const __m256i a = _mm256_unpacklo_epi16(r[0], r[1]), b = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i c = _mm256_unpacklo_epi16(r[2], r[3]), d = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i e = _mm256_unpacklo_epi32(a, c), f = _mm256_unpackhi_epi32(a, c);
    const __m256i g = _mm256_unpacklo_epi32(b, d), h = _mm256_unpackhi_epi32(b, d);
    r[0] = _mm256_unpacklo_epi64(e, g);
    r[1] = _mm256_unpackhi_epi64(e, g);
    r[2] = _mm256_unpacklo_epi64(f, h);
    r[3] = _mm256_unpackhi_epi64(f, h);
}

// The quantiser's constants for one macroblock. A 4x4 block's multiplier
// class depends on whether the row and the column are even, and is the same
// for a position and its transpose: rows 0 and 2 take (m0, m2, m0, m2),
// rows 1 and 3 (m2, m1, m2, m1), in the transposed order too.
//
// The levels are formed in 16-bit lanes: with |c| * mf as high * 2^16 +
// low and the rounding f as fHigh * 2^16 + fLow, (|c| * mf + f) >> s is
// (high + fHigh + carry) >> (s - 16), the carry coming from low + fLow.
// A shift of 15 (qp below 6) is the shift of 16 with mf and f doubled,
// which keeps mf within 16 bits (at most 26214).
ZEL_AVX2 inline bool AnyLevel(__m256i v)
{
    return !_mm256_testz_si256(v, v);
}

// Per qp and intra, the lanes' constants, formed once: a macroblock's
// quantiser then only loads them.
struct QuantiserConstants
{
    ZelUint32 mfEven, mfOdd;  // two 16-bit multipliers each
    ZelUint16 fHigh, carryAbove;
    ZelUint32 shift;
};

struct QuantiserTable
{
    QuantiserConstants at[52][2];

    QuantiserTable()
    {
        for (int qp = 0; qp < 52; qp++)
            for (int intra = 0; intra < 2; intra++)
            {
                const int s = 15 + qp / 6;
                // (2^s) / 3 for intra blocks, (2^s) / 6 otherwise.
                const ZelUint32 third = (1u << s) / 3u, f = intra ? third : third >> 1;
                const int doubled = s == 15 ? 1 : 0;
                const ZelUint32 m0 = (ZelUint32)g_ZelH264ForwardMf4x4[qp % 6][0] << doubled,
                                m1 = (ZelUint32)g_ZelH264ForwardMf4x4[qp % 6][1] << doubled,
                                m2 = (ZelUint32)g_ZelH264ForwardMf4x4[qp % 6][2] << doubled;
                const ZelUint32 rounding = f << doubled;
                QuantiserConstants &c = at[qp][intra];
                c.mfEven = m0 | (m2 << 16);
                c.mfOdd = m2 | (m1 << 16);
                c.fHigh = (ZelUint16)(rounding >> 16);
                // low + fLow carries when low > 0xFFFF - fLow; biased by
                // 0x8000 for the signed compare.
                c.carryAbove = (ZelUint16)((0xFFFFu - (rounding & 0xFFFFu)) ^ 0x8000u);
                c.shift = (ZelUint32)(s + doubled - 16);
            }
    }
};

// Before main: the multipliers are constant data, there from the start.
const QuantiserTable g_quantiserTable;

struct Quantiser
{
    __m256i mfEven, mfOdd, fHigh, carryAbove;
    __m128i shift;

    ZEL_AVX2 Quantiser(ZelInt32 qp, ZelInt32 intra)
    {
        const QuantiserConstants &c = g_quantiserTable.at[qp][intra ? 1 : 0];
        mfEven = _mm256_set1_epi32((ZelInt32)c.mfEven);
        mfOdd = _mm256_set1_epi32((ZelInt32)c.mfOdd);
        fHigh = _mm256_set1_epi16((short)c.fHigh);
        carryAbove = _mm256_set1_epi16((short)c.carryAbove);
        shift = _mm_cvtsi32_si128((int)c.shift);
    }

    // Sixteen levels sign(c) * ((|c| * mf + f) >> s); |c| of -32768 is
    // 32768 as an unsigned lane.
    ZEL_AVX2 inline __m256i Quant(__m256i c, __m256i mf) const
    {
        const __m256i magnitude = _mm256_abs_epi16(c);
        const __m256i low = _mm256_mullo_epi16(magnitude, mf), high = _mm256_mulhi_epu16(magnitude, mf);
        const __m256i carry =
            _mm256_cmpgt_epi16(_mm256_xor_si256(low, _mm256_set1_epi16((short)0x8000)), carryAbove);
        const __m256i level = _mm256_srl_epi16(_mm256_sub_epi16(_mm256_add_epi16(high, fHigh), carry), shift);
        return _mm256_sign_epi16(level, c);
    }

    // Four blocks in the row layout, transformed and quantised; the result
    // in the same layout, and the OR of the levels (with the DC positions
    // left out when asked) in *any. Levels that are all zero, with the DC
    // positions counted, skip the transpose back: zero in either layout.
    ZEL_AVX2 inline void Code(__m256i r[4], bool skipDc, __m256i *any) const
    {
        ForwardPass(r);
        TransposeBlocks(r);
        ForwardPass(r);
        // Transposed now: register u holds horizontal frequency u.
        r[0] = Quant(r[0], mfEven);
        r[1] = Quant(r[1], mfOdd);
        r[2] = Quant(r[2], mfEven);
        r[3] = Quant(r[3], mfOdd);
        __m256i first = r[0];
        if (skipDc)
            first = _mm256_and_si256(first, _mm256_set1_epi64x((ZelInt64)0xFFFFFFFFFFFF0000ull));
        *any = _mm256_or_si256(_mm256_or_si256(first, r[1]), _mm256_or_si256(r[2], r[3]));
        if (!skipDc && !AnyLevel(*any))
            return;  // all zero: the same in either layout
        TransposeBlocks(r);
    }
};

}  // namespace ZelH264TransformAvx2

namespace Avx2Xform = ZelH264TransformAvx2;

// A quadrant (8x8 values at pitch 8, four 4x4 blocks) at a time: register y
// holds row y of the quadrant (its upper blocks) and row y + 4 (its lower
// ones).
ZEL_AVX2 void ZelH264TransformQuantLuma_avx2(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra,
                                             ZelUint32 *codedBits)
{
    const Avx2Xform::Quantiser quantiser(qp, intra);
    ZelUint32 coded = 0;
    for (int q = 0; q < 4; q++)
    {
        ZelInt16 *quadrant = coefficients + 64 * q;
        __m256i r[4], any;
        for (int y = 0; y < 4; y++)
            r[y] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(quadrant + 8 * y))),
                                           _mm_loadu_si128((const __m128i *)(quadrant + 8 * (y + 4))), 1);
        quantiser.Code(r, false, &any);
        for (int y = 0; y < 4; y++)
        {
            _mm_storeu_si128((__m128i *)(quadrant + 8 * y), _mm256_castsi256_si128(r[y]));
            _mm_storeu_si128((__m128i *)(quadrant + 8 * (y + 4)), _mm256_extracti128_si256(r[y], 1));
        }
        if (Avx2Xform::AnyLevel(any))
            coded |= 1u << q;
    }
    *codedBits = coded;
}

// A row of sixteen differences in one register: its low half is the left
// quadrant's row, its high half the right one's.
ZEL_AVX2 void ZelH264LumaDifferences_avx2(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                                          ZelInt32 predictionPitch, ZelInt16 quadrants[256])
{
    for (int y = 0; y < 16; y++)
    {
        const ZelUint8 *s = source + (ptrdiff_t)y * sourcePitch, *p = prediction + (ptrdiff_t)y * predictionPitch;
        const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)s)),
                                           _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)p)));
        ZelInt16 *left = quadrants + 128 * (y >> 3) + 8 * (y & 7);
        _mm_storeu_si128((__m128i *)left, _mm256_castsi256_si128(d));
        _mm_storeu_si128((__m128i *)(left + 64), _mm256_extracti128_si256(d, 1));
    }
}

// A component's four blocks (sixteen values each) at a time: their rows are
// regrouped so that register y holds row y of all four, and back after.
ZEL_AVX2 void ZelH264TransformQuantChroma_avx2(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra,
                                               ZelUint32 *cbFlag, ZelUint32 *crFlag)
{
    const Avx2Xform::Quantiser quantiser(qp, intra);
    for (int component = 0; component < 2; component++)
    {
        ZelInt16 *blocks = coefficients + 64 * component;
        __m256i b[4];
        for (int k = 0; k < 4; k++)
            b[k] = _mm256_loadu_si256((const __m256i *)(blocks + 16 * k));
        // Block k's register holds its rows 0, 1 | 2, 3.
        const __m256i lo01 = _mm256_unpacklo_epi64(b[0], b[1]), hi01 = _mm256_unpackhi_epi64(b[0], b[1]);
        const __m256i lo23 = _mm256_unpacklo_epi64(b[2], b[3]), hi23 = _mm256_unpackhi_epi64(b[2], b[3]);
        __m256i r[4] = {_mm256_permute2x128_si256(lo01, lo23, 0x20), _mm256_permute2x128_si256(hi01, hi23, 0x20),
                        _mm256_permute2x128_si256(lo01, lo23, 0x31), _mm256_permute2x128_si256(hi01, hi23, 0x31)};
        __m256i any;
        quantiser.Code(r, true, &any);
        const __m256i out01 = _mm256_permute2x128_si256(r[0], r[2], 0x20),
                      out23 = _mm256_permute2x128_si256(r[0], r[2], 0x31);
        const __m256i odd01 = _mm256_permute2x128_si256(r[1], r[3], 0x20),
                      odd23 = _mm256_permute2x128_si256(r[1], r[3], 0x31);
        _mm256_storeu_si256((__m256i *)blocks, _mm256_unpacklo_epi64(out01, odd01));
        _mm256_storeu_si256((__m256i *)(blocks + 16), _mm256_unpackhi_epi64(out01, odd01));
        _mm256_storeu_si256((__m256i *)(blocks + 32), _mm256_unpacklo_epi64(out23, odd23));
        _mm256_storeu_si256((__m256i *)(blocks + 48), _mm256_unpackhi_epi64(out23, odd23));
        // A component's flag counts AC levels only.
        if (Avx2Xform::AnyLevel(any))
            *(component == 0 ? cbFlag : crFlag) = 2;
    }
}

#endif  // __SSE2__
