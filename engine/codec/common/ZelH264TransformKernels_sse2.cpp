// SSE2 forms of the transform, quantisation and coefficient-test kernels.
// The transforms run in 32-bit lanes, four values per vector, so every sum
// and truncating shift is the plain form's; results go back to 16 bits by
// keeping the low half of each lane, as the plain forms' conversions do (the
// 4x4 inverse, whose first pass is kept in 16 bits, runs that pass in 16-bit
// lanes).
// The quantisers form |c| * MF from the high and low halves of unsigned
// 16x16-bit products.
#if defined(__SSE2__)

#include <emmintrin.h>
#include <string.h>

#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264EncKernels.h"
#include "ZelH264Tables.h"

#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

namespace ZelH264TransformSse2
{

// Four 16-bit values sign-extended to 32-bit lanes.
inline __m128i Load4(const ZelInt16 *p)
{
    __m128i v = _mm_loadl_epi64((const __m128i *)p);
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

// The low 16 bits of each 32-bit lane of lo (lanes 0..3) and hi (4..7).
inline __m128i Narrow(__m128i lo, __m128i hi)
{
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    return _mm_packs_epi32(lo, hi);
}

inline void Store4(ZelInt16 *p, __m128i v)
{
    _mm_storel_epi64((__m128i *)p, Narrow(v, v));
}

inline void Transpose4(__m128i &a, __m128i &b, __m128i &c, __m128i &d)
{
    __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab0, cd0);
    b = _mm_unpackhi_epi64(ab0, cd0);
    c = _mm_unpacklo_epi64(ab1, cd1);
    d = _mm_unpackhi_epi64(ab1, cd1);
}

// An 8x8 block of 32-bit values: m[r][h] holds row r, columns 4h..4h+3.
typedef __m128i Block8[8][2];

inline void Transpose8(Block8 m)
{
    // Each 4x4 quarter transposed in place, then the off-diagonal ones swap.
    for (int q = 0; q < 4; q++)
    {
        int r = 4 * (q / 2), h = q % 2;
        Transpose4(m[r][h], m[r + 1][h], m[r + 2][h], m[r + 3][h]);
    }
    for (int r = 0; r < 4; r++)
    {
        __m128i t = m[r][1];
        m[r][1] = m[4 + r][0];
        m[4 + r][0] = t;
    }
}

inline __m128i Add(__m128i a, __m128i b)
{
    return _mm_add_epi32(a, b);
}
inline __m128i Sub(__m128i a, __m128i b)
{
    return _mm_sub_epi32(a, b);
}
inline __m128i Half(__m128i a)
{
    return _mm_srai_epi32(a, 1);
}
inline __m128i Quarter(__m128i a)
{
    return _mm_srai_epi32(a, 2);
}

// The one-dimensional transforms of the plain forms, across eight vectors.
inline void Forward8(const __m128i x[8], __m128i y[8])
{
    __m128i a0 = Add(x[0], x[7]), a1 = Add(x[1], x[6]), a2 = Add(x[2], x[5]), a3 = Add(x[3], x[4]);
    __m128i a4 = Sub(x[0], x[7]), a5 = Sub(x[1], x[6]), a6 = Sub(x[2], x[5]), a7 = Sub(x[3], x[4]);
    __m128i b0 = Add(a0, a3), b1 = Add(a1, a2), b2 = Sub(a0, a3), b3 = Sub(a1, a2);
    __m128i b4 = Add(Add(a5, a6), Add(Half(a4), a4));
    __m128i b5 = Sub(Sub(a4, a7), Add(Half(a6), a6));
    __m128i b6 = Sub(Add(a4, a7), Add(Half(a5), a5));
    __m128i b7 = Add(Sub(a5, a6), Add(Half(a7), a7));
    y[0] = Add(b0, b1);
    y[1] = Add(b4, Quarter(b7));
    y[2] = Add(b2, Half(b3));
    y[3] = Add(b5, Quarter(b6));
    y[4] = Sub(b0, b1);
    y[5] = Sub(b6, Quarter(b5));
    y[6] = Sub(Half(b2), b3);
    y[7] = Sub(Quarter(b4), b7);
}

inline void Inverse8(const __m128i d[8], __m128i out[8])
{
    __m128i a0 = Add(d[0], d[4]), a4 = Sub(d[0], d[4]);
    __m128i a2 = Sub(Half(d[2]), d[6]), a6 = Add(d[2], Half(d[6]));
    __m128i b0 = Add(a0, a6), b2 = Add(a4, a2), b4 = Sub(a4, a2), b6 = Sub(a0, a6);
    __m128i a1 = Sub(Sub(d[5], d[3]), Add(d[7], Half(d[7])));
    __m128i a3 = Sub(Add(d[1], d[7]), Add(d[3], Half(d[3])));
    __m128i a5 = Add(Sub(d[7], d[1]), Add(d[5], Half(d[5])));
    __m128i a7 = Add(Add(d[3], d[5]), Add(d[1], Half(d[1])));
    __m128i b1 = Add(a1, Quarter(a7)), b7 = Sub(a7, Quarter(a1)), b3 = Add(a3, Quarter(a5)),
            b5 = Sub(Quarter(a3), a5);
    out[0] = Add(b0, b7);
    out[1] = Add(b2, b5);
    out[2] = Add(b4, b3);
    out[3] = Add(b6, b1);
    out[4] = Sub(b6, b1);
    out[5] = Sub(b4, b3);
    out[6] = Sub(b2, b5);
    out[7] = Sub(b0, b7);
}

// The 4x4 inverse in both orders. The first pass runs in 16-bit lanes: its
// sums wrap exactly as the plain forms' 16-bit intermediates keep them, and
// its halvings act on 16-bit inputs. The second pass forms its sums in 32
// bits (pairs of 16-bit values through the multiply-add), so every value
// and the final rounding are the plain form's; the results, within 12
// bits, pack back to 16 without saturating.
//
// A block is two vectors of two 4-lane halves. Pass1 takes [x0|x1] and
// [x2|x3] (lane i of x_k: input k of transform i) and gives [y0|y1] and
// [y2|y3].
inline void Inverse4x4Pass1(__m128i &lo, __m128i &hi)
{
    const __m128i loHalf = _mm_srai_epi16(lo, 1), hiHalf = _mm_srai_epi16(hi, 1);
    // [x2 | x3 >> 1] and [x0 | x1 >> 1].
    const __m128i a = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(hiHalf), _mm_castsi128_pd(hi)));
    const __m128i b = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(loHalf), _mm_castsi128_pd(lo)));
    const __m128i eh = _mm_add_epi16(lo, a);  // [e | h]
    const __m128i fg = _mm_sub_epi16(b, hi);  // [f | g]
    const __m128i ef = _mm_unpacklo_epi64(eh, fg), hg = _mm_unpackhi_epi64(eh, fg);
    lo = _mm_add_epi16(ef, hg);                                                 // [y0 | y1]
    hi = _mm_shuffle_epi32(_mm_sub_epi16(ef, hg), _MM_SHUFFLE(1, 0, 3, 2));  // [y2 | y3]
}

// [v0|v1], [v2|v3] from four 4-lane rows: lane i of v_k is lane k of row i.
inline void Transpose4x4Halves(__m128i r0, __m128i r1, __m128i r2, __m128i r3, __m128i &lo, __m128i &hi)
{
    const __m128i a = _mm_unpacklo_epi16(r0, r1), b = _mm_unpacklo_epi16(r2, r3);
    lo = _mm_unpacklo_epi32(a, b);
    hi = _mm_unpackhi_epi32(a, b);
}

// The same transpose of a block held as [r0|r1], [r2|r3].
inline void TransposeHalves(__m128i &lo, __m128i &hi)
{
    const __m128i a = _mm_unpacklo_epi16(lo, hi), b = _mm_unpackhi_epi16(lo, hi);
    lo = _mm_unpacklo_epi16(a, b);
    hi = _mm_unpackhi_epi16(a, b);
}

// The second pass over [x0|x1], [x2|x3] (16-bit), rounded: [y0|y1], [y2|y3].
inline void Inverse4x4Pass2(__m128i &lo, __m128i &hi)
{
    const __m128i plus = _mm_set1_epi16(1), plusMinus = _mm_set_epi16(-1, 1, -1, 1, -1, 1, -1, 1);
    const __m128i loHalf = _mm_srai_epi16(lo, 1), hiHalf = _mm_srai_epi16(hi, 1);
    const __m128i x02 = _mm_unpacklo_epi16(lo, hi);               // x0, x2 pairs
    const __m128i x1x3h = _mm_unpackhi_epi16(lo, hiHalf);         // x1, x3 >> 1
    const __m128i x1hx3 = _mm_unpackhi_epi16(loHalf, hi);         // x1 >> 1, x3
    const __m128i round = _mm_set1_epi32(32);
    const __m128i e = _mm_add_epi32(_mm_madd_epi16(x02, plus), round);
    const __m128i f = _mm_add_epi32(_mm_madd_epi16(x02, plusMinus), round);
    const __m128i h = _mm_madd_epi16(x1x3h, plus);
    const __m128i g = _mm_madd_epi16(x1hx3, plusMinus);
    const __m128i y0 = _mm_srai_epi32(_mm_add_epi32(e, h), 6), y1 = _mm_srai_epi32(_mm_add_epi32(f, g), 6);
    const __m128i y2 = _mm_srai_epi32(_mm_sub_epi32(f, g), 6), y3 = _mm_srai_epi32(_mm_sub_epi32(e, h), 6);
    lo = _mm_packs_epi32(y0, y1);
    hi = _mm_packs_epi32(y2, y3);
}

inline void Inverse4x4(const ZelInt16 *c, ZelInt32 cp, ZelInt16 *r, ZelInt32 rp, bool rowsFirst)
{
    const __m128i r0 = _mm_loadl_epi64((const __m128i *)ZEL_ROW(c, cp, 0));
    const __m128i r1 = _mm_loadl_epi64((const __m128i *)ZEL_ROW(c, cp, 1));
    const __m128i r2 = _mm_loadl_epi64((const __m128i *)ZEL_ROW(c, cp, 2));
    const __m128i r3 = _mm_loadl_epi64((const __m128i *)ZEL_ROW(c, cp, 3));
    __m128i lo, hi;
    // Rows first transforms each row: lane i of x_k is row i's value k, the
    // transpose of the rows. Columns first transforms down the columns: the
    // rows are x_0..x_3 already.
    if (rowsFirst)
        Transpose4x4Halves(r0, r1, r2, r3, lo, hi);
    else
    {
        lo = _mm_unpacklo_epi64(r0, r1);
        hi = _mm_unpacklo_epi64(r2, r3);
    }
    Inverse4x4Pass1(lo, hi);
    TransposeHalves(lo, hi);
    Inverse4x4Pass2(lo, hi);
    // Rows first ends with the output's rows; columns first with its
    // columns, transposed back.
    if (!rowsFirst)
        TransposeHalves(lo, hi);
    _mm_storel_epi64((__m128i *)ZEL_ROW(r, rp, 0), lo);
    _mm_storel_epi64((__m128i *)ZEL_ROW(r, rp, 1), _mm_unpackhi_epi64(lo, lo));
    _mm_storel_epi64((__m128i *)ZEL_ROW(r, rp, 2), hi);
    _mm_storel_epi64((__m128i *)ZEL_ROW(r, rp, 3), _mm_unpackhi_epi64(hi, hi));
}

inline void LoadBlock8(const ZelInt16 *in, ZelInt32 pitch, Block8 m)
{
    for (int r = 0; r < 8; r++)
    {
        __m128i v = _mm_loadu_si128((const __m128i *)ZEL_ROW(in, pitch, r));
        m[r][0] = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        m[r][1] = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
    }
}

// Row pass then column pass of a one-dimensional transform: after the
// transpose each vector holds one column, so the pass across vectors
// transforms every row at once; the second transpose brings rows back.
template <void (*Pass)(const __m128i *, __m128i *)>
inline void Transform8(Block8 m)
{
    __m128i x[8], y[8];
    for (int pass = 0; pass < 2; pass++)
    {
        Transpose8(m);
        for (int h = 0; h < 2; h++)
        {
            for (int k = 0; k < 8; k++)
                x[k] = m[k][h];
            Pass(x, y);
            for (int k = 0; k < 8; k++)
                m[k][h] = y[k];
        }
    }
}

inline void StoreBlock8(ZelInt16 *out, ZelInt32 pitch, Block8 m)
{
    for (int r = 0; r < 8; r++)
        _mm_storeu_si128((__m128i *)ZEL_ROW(out, pitch, r), Narrow(m[r][0], m[r][1]));
}

// Per-position multipliers for each qp % 6, laid out row by row.
struct MfTables
{
    alignas(16) ZelUint16 mf4x4[6][16];
    alignas(16) ZelUint16 mf8x8[6][64];
    MfTables()
    {
        for (int q = 0; q < 6; q++)
        {
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    mf4x4[q][y * 4 + x] = (ZelUint16)g_ZelH264ForwardMf4x4[q][ZelH264QuantClass4x4(x, y)];
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    mf8x8[q][y * 8 + x] = (ZelUint16)g_ZelH264ForwardMf8x8[q][ZelH264QuantClass8x8(x, y)];
        }
    }
};

const MfTables &Mf()
{
    static const MfTables tables;
    return tables;
}

// Eight levels sign(c) * ((|c| * mf + f) >> s); |c| * mf stays below 2^31
// for every 16-bit c and the multipliers, and the levels inside 16 bits.
inline __m128i Quant8(__m128i c, __m128i mf, __m128i f, __m128i s)
{
    __m128i sign = _mm_srai_epi16(c, 15);
    __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);  // 0..32768 as unsigned
    __m128i low = _mm_mullo_epi16(magnitude, mf), high = _mm_mulhi_epu16(magnitude, mf);
    __m128i lo = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(low, high), f), s);
    __m128i hi = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(low, high), f), s);
    __m128i level = _mm_packs_epi32(lo, hi);
    return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
}

// Non-zero levels among eight lanes, as a count of zero lanes to subtract.
inline __m128i ZeroLanes(__m128i level)
{
    return _mm_cmpeq_epi16(level, _mm_setzero_si128());
}

// (2^k) / 3 for intra blocks, (2^k) / 6 otherwise, without dividing by a
// variable: the sixth is the third halved, rounded down as the quotient is.
inline ZelInt32 QuantRounding(int k, ZelInt32 intra)
{
    const ZelInt32 third = (ZelInt32)((1u << k) / 3u);
    return intra ? third : third >> 1;
}

inline ZelUint32 HorizontalZeros(__m128i zeros)
{
    // Each zero lane holds -1: negate and sum the eight 16-bit counters.
    __m128i sum = _mm_madd_epi16(zeros, _mm_set1_epi16(-1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return (ZelUint32)_mm_cvtsi128_si32(sum);
}

// A 4x4 block (or DC block) with one multiplier row; two rows per vector.
// mf[0] holds the multipliers of rows 0 and 1, mf[1] those of rows 2 and 3.
void Quant4x4Block(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, const __m128i mf[2],
                   ZelInt32 f, int s, ZelUint32 *count)
{
    const __m128i rounding = _mm_set1_epi32(f), shift = _mm_cvtsi32_si128(s);
    __m128i zeros = _mm_setzero_si128();
    for (int pair = 0; pair < 2; pair++)
    {
        const ZelInt16 *r0 = ZEL_ROW(in, inPitch, 2 * pair), *r1 = ZEL_ROW(in, inPitch, 2 * pair + 1);
        __m128i c = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)r0), _mm_loadl_epi64((const __m128i *)r1));
        __m128i level = Quant8(c, mf[pair], rounding, shift);
        zeros = _mm_add_epi16(zeros, ZeroLanes(level));
        _mm_storel_epi64((__m128i *)ZEL_ROW(out, outPitch, 2 * pair), level);
        _mm_storel_epi64((__m128i *)ZEL_ROW(out, outPitch, 2 * pair + 1), _mm_unpackhi_epi64(level, level));
    }
    ZelUint32 n = 16 - HorizontalZeros(zeros);
    *count = n + (out[0] != 0 ? 0x80u : 0u);
}

}  // namespace ZelH264TransformSse2

namespace Sse2Xform = ZelH264TransformSse2;

// The 4x4 forward core transform only adds, subtracts and doubles, so the
// low 16 bits the plain form keeps of its 32-bit sums are what 16-bit lanes
// compute with wrapping; each pass works on two registers, (row 0 | row 1)
// and (row 2 | row 3), in 64-bit-wide halves.
namespace
{

inline void Forward4Pass(__m128i &first, __m128i &second)
{
    // Transposed: (x0 | x1) of every line, then (x3 | x2).
    const __m128i t0 = _mm_unpacklo_epi16(first, _mm_srli_si128(first, 8));
    const __m128i t1 = _mm_unpacklo_epi16(second, _mm_srli_si128(second, 8));
    const __m128i a = _mm_unpacklo_epi32(t0, t1);
    const __m128i b = _mm_shuffle_epi32(_mm_unpackhi_epi32(t0, t1), _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i s = _mm_add_epi16(a, b), d = _mm_sub_epi16(a, b);  // (s03 | s12), (d03 | d12)
    const __m128i p = _mm_unpacklo_epi64(s, d), q = _mm_unpackhi_epi64(s, d);  // (s03 | d03), (s12 | d12)
    const __m128i high = _mm_set_epi32(-1, -1, 0, 0);
    first = _mm_add_epi16(_mm_add_epi16(p, _mm_and_si128(p, high)), q);     // (s03 + s12 | 2 d03 + d12)
    second = _mm_sub_epi16(p, _mm_add_epi16(q, _mm_and_si128(q, high)));    // (s03 - s12 | d03 - 2 d12)
}

// A 4x4 block of 16-bit values as (row 0 | row 1) and (row 2 | row 3).
inline void Load4x4(const ZelInt16 *in, ZelInt32 pitch, __m128i &first, __m128i &second)
{
    first = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)ZEL_ROW(in, pitch, 0)),
                               _mm_loadl_epi64((const __m128i *)ZEL_ROW(in, pitch, 1)));
    second = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)ZEL_ROW(in, pitch, 2)),
                                _mm_loadl_epi64((const __m128i *)ZEL_ROW(in, pitch, 3)));
}

inline void Store4x4(ZelInt16 *out, ZelInt32 pitch, __m128i first, __m128i second)
{
    _mm_storel_epi64((__m128i *)ZEL_ROW(out, pitch, 0), first);
    _mm_storel_epi64((__m128i *)ZEL_ROW(out, pitch, 1), _mm_srli_si128(first, 8));
    _mm_storel_epi64((__m128i *)ZEL_ROW(out, pitch, 2), second);
    _mm_storel_epi64((__m128i *)ZEL_ROW(out, pitch, 3), _mm_srli_si128(second, 8));
}

}  // namespace

void ZelH264Forward4x4_sse(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    __m128i first, second;
    Load4x4(in, inPitch, first, second);
    Forward4Pass(first, second);
    Forward4Pass(first, second);
    Store4x4(out, outPitch, first, second);
}

void ZelH264Forward8x8_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    Sse2Xform::Block8 m;
    Sse2Xform::LoadBlock8(in, inPitch, m);
    Sse2Xform::Transform8<Sse2Xform::Forward8>(m);
    Sse2Xform::StoreBlock8(out, outPitch, m);
}

void ZelH264Inverse8x8_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    Sse2Xform::Block8 m;
    Sse2Xform::LoadBlock8(in, inPitch, m);
    Sse2Xform::Transform8<Sse2Xform::Inverse8>(m);
    const __m128i round = _mm_set1_epi32(32);
    for (int r = 0; r < 8; r++)
        for (int h = 0; h < 2; h++)
            m[r][h] = _mm_srai_epi32(_mm_add_epi32(m[r][h], round), 6);
    Sse2Xform::StoreBlock8(out, outPitch, m);
}

void ZelH264Quant4x4_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                          ZelInt32 intra, ZelUint32 *count)
{
    int s = 15 + qp / 6;
    const ZelUint16 *row = Sse2Xform::Mf().mf4x4[qp % 6];
    const __m128i mf[2] = {_mm_load_si128((const __m128i *)row), _mm_load_si128((const __m128i *)(row + 8))};
    Sse2Xform::Quant4x4Block(in, inPitch, out, outPitch, mf, Sse2Xform::QuantRounding(s, intra), s, count);
}

void ZelH264QuantLumaDc_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                             ZelUint32 *count)
{
    // One multiplier for all sixteen: position 0's.
    const __m128i one = _mm_set1_epi16((short)Sse2Xform::Mf().mf4x4[qp % 6][0]);
    const __m128i mf[2] = {one, one};
    Sse2Xform::Quant4x4Block(in, inPitch, out, outPitch, mf, 2 * ((1 << (15 + qp / 6)) / 3), 16 + qp / 6, count);
}

namespace
{

// Chroma DC sums in every lane quantised with the one multiplier of qp.
inline __m128i QuantChromaDcLanes(__m128i dc, ZelInt32 qp, ZelInt32 intra)
{
    const int s = 16 + qp / 6;
    return Sse2Xform::Quant8(dc, _mm_set1_epi16((short)g_ZelH264ForwardMf4x4[qp % 6][0]),
                             _mm_set1_epi32(2 * Sse2Xform::QuantRounding(15 + qp / 6, intra)), _mm_cvtsi32_si128(s));
}

}  // namespace

void ZelH264QuantChromaDc_sse2(const ZelInt16 in[4], ZelInt16 out[4], ZelInt32 qp, ZelInt32 intra, ZelUint32 *count)
{
    __m128i level = QuantChromaDcLanes(_mm_loadl_epi64((const __m128i *)in), qp, intra);
    _mm_storel_epi64((__m128i *)out, level);
    // Lanes 4..7 were zero on input and stay zero; one mask bit of each
    // lane's two is counted.
    const unsigned coded = ~(unsigned)_mm_movemask_epi8(Sse2Xform::ZeroLanes(level)) & 0x55u;
    *count = (coded & 1u) + ((coded >> 2) & 1u) + ((coded >> 4) & 1u) + (coded >> 6) + ((coded & 1u) << 7);
}

void ZelH264QuantChromaDcPair_sse2(ZelInt16 dc[8], ZelInt32 qp, ZelInt32 intra, ZelUint32 *coded)
{
    const __m128i level = QuantChromaDcLanes(_mm_loadu_si128((const __m128i *)dc), qp, intra);
    _mm_storeu_si128((__m128i *)dc, level);
    // One byte per lane: a zero lane's -1 packs to 0xFF.
    const __m128i zero = Sse2Xform::ZeroLanes(level);
    *coded = ~(unsigned)_mm_movemask_epi8(_mm_packs_epi16(zero, zero)) & 0xFFu;
}

void ZelH264Quant8x8_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                          ZelInt32 intra, ZelUint32 *count)
{
    int s = 16 + qp / 6;
    const __m128i rounding = _mm_set1_epi32((ZelInt32)((1 << s) / (intra ? 3 : 6))), shift = _mm_cvtsi32_si128(s);
    const ZelUint16 *mf = Sse2Xform::Mf().mf8x8[qp % 6];
    __m128i zeros = _mm_setzero_si128();
    for (int r = 0; r < 8; r++)
    {
        __m128i level = Sse2Xform::Quant8(_mm_loadu_si128((const __m128i *)ZEL_ROW(in, inPitch, r)),
                                          _mm_load_si128((const __m128i *)(mf + 8 * r)), rounding, shift);
        zeros = _mm_add_epi16(zeros, Sse2Xform::ZeroLanes(level));
        _mm_storeu_si128((__m128i *)ZEL_ROW(out, outPitch, r), level);
    }
    *count = 64 - Sse2Xform::HorizontalZeros(zeros) + (out[0] != 0 ? 0x80u : 0u);
}

// Low 16 bits of level * factor, shifted by qp / 6: the plain form's value
// after its conversion to 16 bits, for every input.
void ZelH264Dequant4x4_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp)
{
    const ZelUint8 *normAdjust = &g_ZelH264DequantNormAdjust4x4Full[qp % 6][ZEL_H264_DEQUANT_NORM_ADJUST4X4_FULL_P0];
    const __m128i factors = _mm_loadu_si128((const __m128i *)normAdjust), zero = _mm_setzero_si128();
    const __m128i shift = _mm_cvtsi32_si128(qp / 6);
    const __m128i c01 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)ZEL_ROW(in, inPitch, 0)),
                                           _mm_loadl_epi64((const __m128i *)ZEL_ROW(in, inPitch, 1)));
    const __m128i c23 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)ZEL_ROW(in, inPitch, 2)),
                                           _mm_loadl_epi64((const __m128i *)ZEL_ROW(in, inPitch, 3)));
    const __m128i v01 = _mm_sll_epi16(_mm_mullo_epi16(c01, _mm_unpacklo_epi8(factors, zero)), shift);
    const __m128i v23 = _mm_sll_epi16(_mm_mullo_epi16(c23, _mm_unpackhi_epi8(factors, zero)), shift);
    _mm_storel_epi64((__m128i *)ZEL_ROW(out, outPitch, 0), v01);
    _mm_storel_epi64((__m128i *)ZEL_ROW(out, outPitch, 1), _mm_srli_si128(v01, 8));
    _mm_storel_epi64((__m128i *)ZEL_ROW(out, outPitch, 2), v23);
    _mm_storel_epi64((__m128i *)ZEL_ROW(out, outPitch, 3), _mm_srli_si128(v23, 8));
}

void ZelH264Dequant8x8_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp)
{
    const ZelUint8 *normAdjust = &g_ZelH264DequantNormAdjust8x8Full[qp % 6][ZEL_H264_DEQUANT_NORM_ADJUST8X8_FULL_P0];
    if (qp >= 12)
    {
        // The shift by qp / 6 >= 2 leaves the two rounded-off bits 0, so the
        // value is level * factor shifted by qp / 6 - 2, whose low 16 bits
        // come from the product's low 16 bits alone.
        const __m128i down = _mm_cvtsi32_si128(qp / 6 - 2);
        for (int r = 0; r < 8; r++)
        {
            __m128i f = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(normAdjust + 8 * r)), _mm_setzero_si128());
            __m128i c = _mm_loadu_si128((const __m128i *)ZEL_ROW(in, inPitch, r));
            _mm_storeu_si128((__m128i *)ZEL_ROW(out, outPitch, r), _mm_sll_epi16(_mm_mullo_epi16(c, f), down));
        }
        return;
    }
    const __m128i shift = _mm_cvtsi32_si128(qp / 6), two = _mm_set1_epi32(2);
    for (int r = 0; r < 8; r++)
    {
        __m128i f = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(normAdjust + 8 * r)), _mm_setzero_si128());
        __m128i c = _mm_loadu_si128((const __m128i *)ZEL_ROW(in, inPitch, r));
        __m128i low = _mm_mullo_epi16(c, f), high = _mm_mulhi_epi16(c, f);
        __m128i lo = _mm_sll_epi32(_mm_unpacklo_epi16(low, high), shift);
        __m128i hi = _mm_sll_epi32(_mm_unpackhi_epi16(low, high), shift);
        lo = _mm_srai_epi32(_mm_add_epi32(lo, two), 2);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, two), 2);
        _mm_storeu_si128((__m128i *)ZEL_ROW(out, outPitch, r), Sse2Xform::Narrow(lo, hi));
    }
}

namespace {

// The forward 4x4 and the quantiser of one block in place, the values of
// ZelH264Forward4x4_sse then ZelH264Quant4x4_sse2 with the macroblock's
// multipliers, rounding and shift formed once for all its blocks; the
// levels as (row 0 | row 1) and (row 2 | row 3).
struct BlockQuantiser
{
    __m128i mf[2], rounding, shift;

    BlockQuantiser(ZelInt32 qp, ZelInt32 intra)
    {
        const int s = 15 + qp / 6;
        const ZelUint16 *row = Sse2Xform::Mf().mf4x4[qp % 6];
        mf[0] = _mm_load_si128((const __m128i *)row);
        mf[1] = _mm_load_si128((const __m128i *)(row + 8));
        rounding = _mm_set1_epi32(Sse2Xform::QuantRounding(s, intra));
        shift = _mm_cvtsi32_si128(s);
    }

    void Code(ZelInt16 *block, ZelInt32 pitch, __m128i *first, __m128i *second) const
    {
        __m128i a, b;
        Load4x4(block, pitch, a, b);
        Forward4Pass(a, b);
        Forward4Pass(a, b);
        a = Sse2Xform::Quant8(a, mf[0], rounding, shift);
        b = Sse2Xform::Quant8(b, mf[1], rounding, shift);
        Store4x4(block, pitch, a, b);
        *first = a;
        *second = b;
    }
};

inline bool AnyLevel(__m128i levels)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi16(levels, _mm_setzero_si128())) != 0xFFFF;
}

}  // namespace

// The sixteen blocks with the quantiser's constants formed once: the same
// levels and flags as the per-block slots through
// ZelH264TransformQuantLumaWith.
void ZelH264TransformQuantLuma_sse2(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra, ZelUint32 *codedBits)
{
    const BlockQuantiser quantiser(qp, intra);
    ZelUint32 coded = 0;
    for (int i = 0; i < 16; i++)
    {
        ZelInt16 *block = coefficients + 64 * (i / 4) + 32 * ((i / 2) % 2) + 4 * (i % 2);
        __m128i first, second;
        quantiser.Code(block, 8, &first, &second);
        if (AnyLevel(_mm_or_si128(first, second)))
            coded |= 1u << (i / 4);
    }
    *codedBits = coded;
}

// A row of sixteen differences a step: its left eight go to the left
// quadrant of its half, its right eight to the right one.
void ZelH264LumaDifferences_sse2(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                                 ZelInt32 predictionPitch, ZelInt16 quadrants[256])
{
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 16; y++)
    {
        const __m128i s = _mm_loadu_si128((const __m128i *)ZEL_ROW(source, sourcePitch, y));
        const __m128i p = _mm_loadu_si128((const __m128i *)ZEL_ROW(prediction, predictionPitch, y));
        ZelInt16 *left = quadrants + 128 * (y >> 3) + 8 * (y & 7);
        _mm_storeu_si128((__m128i *)left, _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero)));
        _mm_storeu_si128((__m128i *)(left + 64),
                         _mm_sub_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(p, zero)));
    }
}

// As ZelH264TransformQuantChromaWith: a component's flag becomes 2 when one
// of its blocks keeps an AC level (any but the first position's).
void ZelH264TransformQuantChroma_sse2(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra, ZelUint32 *cbFlag,
                                      ZelUint32 *crFlag)
{
    const BlockQuantiser quantiser(qp, intra);
    const __m128i notFirst = _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0);
    for (int component = 0; component < 2; component++)
        for (int b = 0; b < 4; b++)
        {
            __m128i first, second;
            quantiser.Code(coefficients + 64 * component + 16 * b, 4, &first, &second);
            if (AnyLevel(_mm_or_si128(_mm_and_si128(first, notFirst), second)))
                *(component == 0 ? cbFlag : crFlag) = 2;
        }
}

// Absolute values in 16-bit lanes with saturation (-32768 gives 32767), and
// saturating sums per component: a sum below 2 is exact, any other stays
// at 2 or more, as the plain form's full sum does.
void ZelH264DropWeakChromaDc_sse2(ZelInt16 dcLevels[8], ZelUint32 *chromaFlag)
{
    const __m128i v = _mm_loadu_si128((const __m128i *)dcLevels);
    __m128i a = _mm_max_epi16(v, _mm_subs_epi16(_mm_setzero_si128(), v));
    const int swapPairs = _MM_SHUFFLE(1, 0, 3, 2), swapLanes = _MM_SHUFFLE(2, 3, 0, 1);
    a = _mm_adds_epi16(a, _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, swapPairs), swapPairs));
    a = _mm_adds_epi16(a, _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, swapLanes), swapLanes));
    // Every lane of a component holds its sum.
    const __m128i weak = _mm_cmplt_epi16(a, _mm_set1_epi16(2));
    _mm_storeu_si128((__m128i *)dcLevels, _mm_andnot_si128(weak, v));
    if (_mm_movemask_epi8(weak) == 0xFFFF)
        *chromaFlag = 0;
}

// One flag per 4x4 block: the OR of its rows, packed to bytes with signed
// saturation (a non-zero value stays non-zero), tested for zero.
void ZelH264NonZero4x4Flags_sse2(const ZelInt16 *values, ZelInt32 pitch, ZelUint8 flags[16])
{
    for (int blockRow = 0; blockRow < 4; blockRow++)
    {
        __m128i left = _mm_setzero_si128(), right = _mm_setzero_si128();
        for (int r = 0; r < 4; r++)
        {
            const ZelInt16 *row = ZEL_ROW(values, pitch, 4 * blockRow + r);
            left = _mm_or_si128(left, _mm_loadu_si128((const __m128i *)row));
            right = _mm_or_si128(right, _mm_loadu_si128((const __m128i *)(row + 8)));
        }
        int zero = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(left, right), _mm_setzero_si128()));
        for (int b = 0; b < 4; b++)
            flags[4 * blockRow + b] = ((zero >> (4 * b)) & 0xF) != 0xF;
    }
}

void ZelH264Inverse4x4RowFirstMmx(const ZelInt16 *coefficients, ZelInt32 coefficientPitch, ZelInt16 *residual,
                                  ZelInt32 residualPitch)
{
    Sse2Xform::Inverse4x4(coefficients, coefficientPitch, residual, residualPitch, true);
}

void ZelH264Inverse4x4ColumnFirstMmx(const ZelInt16 *coefficients, ZelInt32 coefficientPitch, ZelInt16 *residual,
                                     ZelInt32 residualPitch)
{
    Sse2Xform::Inverse4x4(coefficients, coefficientPitch, residual, residualPitch, false);
}

// The same code in the three-operand AVX encoding, which spares the copies
// the two-operand forms need.
__attribute__((target("avx2"))) void ZelH264Inverse4x4RowFirst_avx2(const ZelInt16 *coefficients,
                                                                    ZelInt32 coefficientPitch, ZelInt16 *residual,
                                                                    ZelInt32 residualPitch)
{
    Sse2Xform::Inverse4x4(coefficients, coefficientPitch, residual, residualPitch, true);
}

__attribute__((target("avx2"))) void ZelH264Inverse4x4ColumnFirst_avx2(const ZelInt16 *coefficients,
                                                                       ZelInt32 coefficientPitch, ZelInt16 *residual,
                                                                       ZelInt32 residualPitch)
{
    Sse2Xform::Inverse4x4(coefficients, coefficientPitch, residual, residualPitch, false);
}

// One rounded byte average per row: 16, 8 or 4 bytes; other widths take the
// plain loop.
void ZelH264AverageBlockSse2(const ZelUint8 *a, const ZelUint8 *b, ZelInt32 sourcePitch, ZelUint8 *destination,
                             ZelInt32 destinationPitch, ZelInt32 width, ZelInt32 height)
{
    if (width != 16 && width != 8 && width != 4)
    {
        ZelH264AverageBlock(a, b, sourcePitch, destination, destinationPitch, width, height);
        return;
    }
    for (ZelInt32 y = 0; y < height; y++)
    {
        const ZelUint8 *ra = ZEL_ROW(a, sourcePitch, y), *rb = ZEL_ROW(b, sourcePitch, y);
        ZelUint8 *out = ZEL_ROW(destination, destinationPitch, y);
        if (width == 16)
            _mm_storeu_si128((__m128i *)out, _mm_avg_epu8(_mm_loadu_si128((const __m128i *)ra),
                                                          _mm_loadu_si128((const __m128i *)rb)));
        else if (width == 8)
            _mm_storel_epi64((__m128i *)out, _mm_avg_epu8(_mm_loadl_epi64((const __m128i *)ra),
                                                          _mm_loadl_epi64((const __m128i *)rb)));
        else
        {
            int x, z;
            memcpy(&x, ra, 4);
            memcpy(&z, rb, 4);
            int v = _mm_cvtsi128_si32(_mm_avg_epu8(_mm_cvtsi32_si128(x), _mm_cvtsi32_si128(z)));
            memcpy(out, &v, 4);
        }
    }
}

#endif  // __SSE2__
