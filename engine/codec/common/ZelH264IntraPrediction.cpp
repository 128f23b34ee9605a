#include "ZelH264IntraPrediction.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Predictions are made a row at a time in local memory and stored a whole
// row at once: one store per row instead of one per sample, which the
// sanitizer builds check one by one.

namespace {

inline ZelUint8 Clip1(ZelInt32 v)
{
    return (ZelUint8)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The reference samples of an n x n block: t[1 + x] = p[x, -1] for x in
// -1..2n-1 and l[1 + y] = p[-1, y] for y in -1..n-1, so both arrays hold the
// corner at index 0. Clause 8.3.1.2 and clause 8.3.2.2 state their nine
// directional modes with the same formulas on these arrays; only the block
// size differs, so one routine serves both.
//
// The mode is a template argument so that each mode's loop holds only its
// own formula: the encoder's decision predicts every allowed mode of every
// 4x4 block, and a switch per sample made that one of its larger costs.
// (Kept out of line: inlined into a caller's local arrays, the compiler
// takes the branches no sample reaches for reads before the arrays.)
template <int N, int M>
__attribute__((noinline)) void PredictMode(const ZelUint8 *t, const ZelUint8 *l, ZelUint32 availability, ZelUint8 *out, ZelInt32 outPitch)
{
    auto T = [t](int x) -> ZelInt32 { return t[1 + x]; };
    auto L = [l](int y) -> ZelInt32 { return l[1 + y]; };
    if constexpr (M == 2)
    {
        // DC: one value for the block.
        ZelInt32 sumTop = 0, sumLeft = 0;
        for (int i = 0; i < N; i++)
        {
            sumTop += T(i);
            sumLeft += L(i);
        }
        const int shift = N == 4 ? 2 : 3;
        const bool above = (availability & ZEL_H264_AVAIL_ABOVE) != 0;
        const bool left = (availability & ZEL_H264_AVAIL_LEFT) != 0;
        const ZelInt32 v = above && left ? (sumTop + sumLeft + N) >> (shift + 1)
                           : left        ? (sumLeft + N / 2) >> shift
                           : above       ? (sumTop + N / 2) >> shift
                                         : 128;
        for (int y = 0; y < N; y++)
            std::memset(out + y * outPitch, v, N);
        return;
    }
    for (int y = 0; y < N; y++)
    {
        ZelUint8 row[N];
        for (int x = 0; x < N; x++)
        {
            ZelInt32 v = 0;
            switch (M)
            {
            case 0:
                v = T(x);
                break;
            case 1:
                v = L(y);
                break;
            case 3:
                if (x == N - 1 && y == N - 1)
                    v = (T(2 * N - 2) + 3 * T(2 * N - 1) + 2) >> 2;
                else
                    v = (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
                break;
            case 4:
                if (x > y)
                    v = (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
                else if (x < y)
                    v = (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
                else
                    v = (T(0) + 2 * T(-1) + L(0) + 2) >> 2;
                break;
            case 5:
            {
                int z = 2 * x - y;
                if (z >= 0 && (z & 1) == 0)
                    v = (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
                else if (z > 0)
                    v = (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
                else if (z == -1)
                    v = (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
                else
                    v = (L(y - 2 * x - 1) + 2 * L(y - 2 * x - 2) + L(y - 2 * x - 3) + 2) >> 2;
                break;
            }
            case 6:
            {
                int z = 2 * y - x;
                if (z >= 0 && (z & 1) == 0)
                    v = (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
                else if (z > 0)
                    v = (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
                else if (z == -1)
                    v = (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
                else
                    v = (T(x - 2 * y - 1) + 2 * T(x - 2 * y - 2) + T(x - 2 * y - 3) + 2) >> 2;
                break;
            }
            case 7:
                if ((y & 1) == 0)
                    v = (T(x + (y >> 1)) + T(x + (y >> 1) + 1) + 1) >> 1;
                else
                    v = (T(x + (y >> 1)) + 2 * T(x + (y >> 1) + 1) + T(x + (y >> 1) + 2) + 2) >> 2;
                break;
            default:
            {
                int z = x + 2 * y;
                const int last = 2 * N - 3;
                if (z < last && (z & 1) == 0)
                    v = (L(y + (x >> 1)) + L(y + (x >> 1) + 1) + 1) >> 1;
                else if (z < last)
                    v = (L(y + (x >> 1)) + 2 * L(y + (x >> 1) + 1) + L(y + (x >> 1) + 2) + 2) >> 2;
                else if (z == last)
                    v = (L(N - 2) + 3 * L(N - 1) + 2) >> 2;
                else
                    v = L(N - 1);
                break;
            }
            }
            row[x] = (ZelUint8)v;
        }
        std::memcpy(out + y * outPitch, row, N);
    }
}

template <int N>
void PredictDirectional(const ZelUint8 *t, const ZelUint8 *l, ZelUint32 availability, ZelUint32 mode,
                        ZelUint8 *out, ZelInt32 outPitch)
{
    switch (mode)
    {
    case 0: PredictMode<N, 0>(t, l, availability, out, outPitch); break;
    case 1: PredictMode<N, 1>(t, l, availability, out, outPitch); break;
    case 2: PredictMode<N, 2>(t, l, availability, out, outPitch); break;
    case 3: PredictMode<N, 3>(t, l, availability, out, outPitch); break;
    case 4: PredictMode<N, 4>(t, l, availability, out, outPitch); break;
    case 5: PredictMode<N, 5>(t, l, availability, out, outPitch); break;
    case 6: PredictMode<N, 6>(t, l, availability, out, outPitch); break;
    case 7: PredictMode<N, 7>(t, l, availability, out, outPitch); break;
    default: PredictMode<N, 8>(t, l, availability, out, outPitch); break;
    }
}

// Plane prediction of clauses 8.3.3.4 and 8.3.4.4 for an n x n block (16 for
// luma, 8 for 4:2:0 chroma); the weights of H and V are the clause's.
template <int N>
void PredictPlane(const ZelUint8 *block, ZelInt32 pitch, ZelUint8 *out, ZelInt32 outPitch)
{
    const ZelUint8 *above = block - pitch;
    const int half = N / 2;
    ZelInt32 h = 0, v = 0;
    for (int i = 0; i < half; i++)
    {
        h += (i + 1) * (above[half + i] - above[half - 2 - i]);
        v += (i + 1) * (block[(half + i) * pitch - 1] - block[(half - 2 - i) * pitch - 1]);
    }
    ZelInt32 a = 16 * (block[(N - 1) * pitch - 1] + above[N - 1]);
    ZelInt32 weight = N == 16 ? 5 : 34;
    ZelInt32 b = (weight * h + 32) >> 6;
    ZelInt32 c = (weight * v + 32) >> 6;
#if defined(__SSE2__)
    // Every sum fits 16 bits: |a| <= 8160 and |b|, |c| times the largest
    // distance from the centre (8 of 16, 4 of 8) at most 5736, so lanes of
    // 16 bits give the same values, and the unsigned saturation of the pack
    // is Clip1 of them.
    {
        const int d = half - 1;
        const __m128i step = _mm_set1_epi16((short)b);
        const __m128i left = _mm_mullo_epi16(step, _mm_setr_epi16((short)-d, (short)(1 - d), (short)(2 - d),
                                                                  (short)(3 - d), (short)(4 - d), (short)(5 - d),
                                                                  (short)(6 - d), (short)(7 - d)));
        const __m128i right = _mm_add_epi16(left, _mm_slli_epi16(step, 3));
        for (int y = 0; y < N; y++)
        {
            const __m128i base = _mm_set1_epi16((short)(a + c * (y - d) + 16));
            const __m128i low = _mm_srai_epi16(_mm_add_epi16(base, left), 5);
            if constexpr (N == 16)
            {
                const __m128i high = _mm_srai_epi16(_mm_add_epi16(base, right), 5);
                _mm_storeu_si128((__m128i *)(out + y * outPitch), _mm_packus_epi16(low, high));
            }
            else
                _mm_storel_epi64((__m128i *)(out + y * outPitch), _mm_packus_epi16(low, low));
        }
        return;
    }
#endif
    for (int y = 0; y < N; y++)
    {
        ZelUint8 row[N];
        for (int x = 0; x < N; x++)
            row[x] = Clip1((a + b * (x - (half - 1)) + c * (y - (half - 1)) + 16) >> 5);
        std::memcpy(out + y * outPitch, row, N);
    }
}

}  // namespace

namespace {

// The reference arrays of a 4x4 block (t and l as PredictMode reads them).
// Only neighbours that are there are read: the others may belong to a
// slice another thread is coding (the modes allowed never use them), and
// stay zero.
void GatherIntra4x4Neighbours(const ZelUint8 *block, ZelInt32 pitch, ZelUint32 availability, ZelUint8 t[9],
                              ZelUint8 l[5])
{
    std::memset(t, 0, 9);
    std::memset(l, 0, 5);
    const ZelUint8 *above = block - pitch;
    const bool hasAbove = (availability & ZEL_H264_AVAIL_ABOVE) != 0, hasLeft = (availability & ZEL_H264_AVAIL_LEFT) != 0;
    if (availability & ZEL_H264_AVAIL_ABOVE_LEFT)
        t[0] = l[0] = above[-1];
    for (int i = 0; i < 4; i++)
    {
        if (hasAbove)
        {
            t[1 + i] = above[i];
            t[5 + i] = (availability & ZEL_H264_AVAIL_ABOVE_RIGHT) ? above[4 + i] : above[3];
        }
        if (hasLeft)
            l[1 + i] = block[i * pitch - 1];
    }
}

// Layout of ZelH264Intra4x4Edges::samples: the edge E at 0..14 runs
// L3 (repeated), L3, L2, L1, L0, the corner, T0..T7, T7 (repeated), so that
// T(x) is E[6 + x], L(y) is E[4 - y] and both name the corner at -1; the
// three-tap form F3[i] = (E[i - 1] + 2E[i] + E[i + 1] + 2) >> 2 follows at 15
// and the two-tap form F2[i] = (E[i] + E[i + 1] + 1) >> 1 at 30.
constexpr int kEdge = 0, kThree = 15, kTwo = 30;

struct Intra4x4Sources
{
    ZelUint8 at[9][16];
};

// Where each mode's sample (x, y) comes from: the formulas of
// PredictMode<4, M> above, each written as one filtered edge sample.
constexpr Intra4x4Sources MakeIntra4x4Sources()
{
    Intra4x4Sources s{};
    auto T = [](int x) { return 6 + x; };
    auto L = [](int y) { return 4 - y; };
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
        {
            const int k = 4 * y + x;
            s.at[0][k] = (ZelUint8)(kEdge + T(x));
            s.at[1][k] = (ZelUint8)(kEdge + L(y));
            s.at[2][k] = 0;  // DC is one value
            s.at[3][k] = (ZelUint8)(x == 3 && y == 3 ? kThree + T(7) : kThree + T(x + y + 1));
            s.at[4][k] = (ZelUint8)(x > y ? kThree + T(x - y - 1) : x < y ? kThree + L(y - x - 1) : kThree + T(-1));
            {
                const int z = 2 * x - y;
                s.at[5][k] = (ZelUint8)(z >= 0 && (z & 1) == 0 ? kTwo + T(x - (y >> 1) - 1)
                                        : z > 0                ? kThree + T(x - (y >> 1) - 1)
                                        : z == -1              ? kThree + T(-1)
                                                               : kThree + L(y - 2 * x - 2));
            }
            {
                const int z = 2 * y - x;
                s.at[6][k] = (ZelUint8)(z >= 0 && (z & 1) == 0 ? kTwo + L(y - (x >> 1) - 1) - 1
                                        : z > 0                ? kThree + L(y - (x >> 1) - 1)
                                        : z == -1              ? kThree + T(-1)
                                                               : kThree + T(x - 2 * y - 2));
            }
            s.at[7][k] = (ZelUint8)((y & 1) == 0 ? kTwo + T(x + (y >> 1)) : kThree + T(x + (y >> 1) + 1));
            {
                const int z = x + 2 * y;
                s.at[8][k] = (ZelUint8)(z < 5 && (z & 1) == 0 ? kTwo + L(y + (x >> 1)) - 1
                                        : z < 5               ? kThree + L(y + (x >> 1) + 1)
                                        : z == 5              ? kThree + L(3)
                                                              : kEdge + L(3));
            }
        }
    return s;
}

constexpr Intra4x4Sources kIntra4x4Sources = MakeIntra4x4Sources();

// The modes whose every row reads four consecutive samples (vertical and
// the diagonal down-left, down-right and vertical-left ones), copied row by
// row; start[m][y] is where row y begins.
struct Intra4x4Rows
{
    bool consecutive[9];
    ZelUint8 start[9][4];
};

constexpr Intra4x4Rows MakeIntra4x4Rows()
{
    Intra4x4Rows r{};
    for (int m = 0; m < 9; m++)
    {
        r.consecutive[m] = m != 2;
        for (int y = 0; y < 4; y++)
        {
            r.start[m][y] = kIntra4x4Sources.at[m][4 * y];
            for (int x = 1; x < 4; x++)
                if (kIntra4x4Sources.at[m][4 * y + x] != kIntra4x4Sources.at[m][4 * y] + x)
                    r.consecutive[m] = false;
        }
    }
    return r;
}

constexpr Intra4x4Rows kIntra4x4Rows = MakeIntra4x4Rows();
static_assert(kIntra4x4Rows.consecutive[0] && kIntra4x4Rows.consecutive[3] && kIntra4x4Rows.consecutive[4] &&
                  kIntra4x4Rows.consecutive[7],
              "the diagonal modes read rows of consecutive samples");

// The samples from which the vector forms build modes 5, 6 and 8 (rows
// shifted on from the row before with one or two new samples), checked
// against the sources above.
constexpr ZelUint8 kRowsOf5[4] = {kIntra4x4Sources.at[5][0], kIntra4x4Sources.at[5][4], kIntra4x4Sources.at[5][8],
                                  kIntra4x4Sources.at[5][12]};
constexpr ZelUint8 kRowsOf6[8] = {kIntra4x4Sources.at[6][1], kIntra4x4Sources.at[6][0],
                                  kIntra4x4Sources.at[6][4], kIntra4x4Sources.at[6][5],
                                  kIntra4x4Sources.at[6][8], kIntra4x4Sources.at[6][9],
                                  kIntra4x4Sources.at[6][12], kIntra4x4Sources.at[6][13]};
constexpr ZelUint8 kRowsOf8[7] = {kIntra4x4Sources.at[8][0], kIntra4x4Sources.at[8][1], kIntra4x4Sources.at[8][2],
                                  kIntra4x4Sources.at[8][3], kIntra4x4Sources.at[8][6], kIntra4x4Sources.at[8][7],
                                  kIntra4x4Sources.at[8][10]};

constexpr bool Intra4x4StepsHold()
{
    const auto &a = kIntra4x4Sources.at;
    for (int x = 0; x < 4; x++)
    {
        // Mode 5: rows 0 and 1 consecutive, rows 2 and 3 the rows two above
        // moved one sample on.
        if (a[5][x] != a[5][0] + x || a[5][4 + x] != a[5][4] + x)
            return false;
        if (x > 0 && (a[5][8 + x] != a[5][x - 1] || a[5][12 + x] != a[5][4 + x - 1]))
            return false;
        // Mode 8: the last row one sample, row 2 ends with it.
        if (a[8][12 + x] != a[8][10])
            return false;
    }
    // Mode 6: row 0 a new sample before three consecutive ones, every other
    // row two new samples before the row above's first two.
    if (a[6][2] != a[6][1] + 1 || a[6][3] != a[6][1] + 2)
        return false;
    for (int y = 1; y < 4; y++)
        if (a[6][4 * y + 2] != a[6][4 * y - 4] || a[6][4 * y + 3] != a[6][4 * y - 3])
            return false;
    // Mode 8: rows 1 and 2 the row above's last two samples and two new ones.
    for (int y = 1; y < 3; y++)
        if (a[8][4 * y] != a[8][4 * y - 2] || a[8][4 * y + 1] != a[8][4 * y - 1])
            return false;
    return a[8][11] == a[8][10];
}
static_assert(Intra4x4StepsHold(), "the vector forms of modes 5, 6 and 8 build each row from the one before");

}  // namespace

void ZelH264GatherIntra4x4Edges(const ZelUint8 *block, ZelInt32 pitch, ZelUint32 availability,
                                ZelH264Intra4x4Edges *edges)
{
    // The same samples GatherIntra4x4Neighbours gives ZelH264PredictIntra4x4,
    // zero where absent, read straight into the edge.
    const bool hasAbove = (availability & ZEL_H264_AVAIL_ABOVE) != 0, hasLeft = (availability & ZEL_H264_AVAIL_LEFT) != 0;
    const ZelUint8 *above = block - pitch;
    ZelUint32 top = 0, topRight = 0;
    if (hasAbove)
    {
        std::memcpy(&top, above, 4);
        if (availability & ZEL_H264_AVAIL_ABOVE_RIGHT)
            std::memcpy(&topRight, above + 4, 4);
        else
            topRight = above[3] * 0x01010101u;
    }
    ZelUint8 left[4] = {0, 0, 0, 0};
    if (hasLeft)
        for (int y = 0; y < 4; y++)
            left[y] = block[y * pitch - 1];
    ZelUint8 *e = edges->samples + kEdge;
    e[0] = left[3];
    for (int y = 0; y < 4; y++)
        e[4 - y] = left[y];
    e[5] = (availability & ZEL_H264_AVAIL_ABOVE_LEFT) ? above[-1] : 0;
    std::memcpy(e + 6, &top, 4);
    std::memcpy(e + 10, &topRight, 4);
    e[14] = e[13];
    ZelUint8 *three = edges->samples + kThree, *two = edges->samples + kTwo;
#if defined(__SSE2__)
    {
        // Both forms sixteen at a time (lanes 15 are stored over by what
        // follows). (a + 2b + c + 2) >> 2 is the rounded average of b and
        // the truncated average of a and c; (a + b + 1) >> 1 the rounded
        // average itself.
        std::memset(e + 15, 0, 1);
        const __m128i edge = _mm_loadu_si128((const __m128i *)e);
        const __m128i before = _mm_slli_si128(edge, 1), after = _mm_srli_si128(edge, 1);
        const __m128i outer = _mm_sub_epi8(_mm_avg_epu8(before, after),
                                           _mm_and_si128(_mm_xor_si128(before, after), _mm_set1_epi8(1)));
        // three[0] and three[14], two[14] are 0.
        const __m128i keep = _mm_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0);
        const __m128i keepTwo = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0);
        _mm_storeu_si128((__m128i *)three, _mm_and_si128(_mm_avg_epu8(edge, outer), keep));
        ZelUint8 twoForm[16];
        _mm_storeu_si128((__m128i *)twoForm, _mm_and_si128(_mm_avg_epu8(edge, after), keepTwo));
        std::memcpy(two, twoForm, 15);
    }
#else
    three[0] = three[14] = two[14] = 0;
    for (int i = 1; i < 14; i++)
        three[i] = (ZelUint8)((e[i - 1] + 2 * e[i] + e[i + 1] + 2) >> 2);
    for (int i = 0; i < 14; i++)
        two[i] = (ZelUint8)((e[i] + e[i + 1] + 1) >> 1);
#endif
    ZelInt32 sumTop = 0, sumLeft = 0;
    for (int i = 0; i < 4; i++)
    {
        sumTop += e[6 + i];
        sumLeft += left[i];
    }
    edges->dc = (ZelUint8)(hasAbove && hasLeft ? (sumTop + sumLeft + 4) >> 3
                           : hasLeft           ? (sumLeft + 2) >> 2
                           : hasAbove          ? (sumTop + 2) >> 2
                                               : 128);
}

namespace {

#if defined(__SSE2__)
inline int Load32(const ZelUint8 *at)
{
    int v;
    std::memcpy(&v, at, 4);
    return v;
}

// Mode 0..8 of the edges as one vector, its rows of four in order.
inline __m128i Intra4x4FromEdges(const ZelH264Intra4x4Edges *edges, ZelUint32 mode)
{
    const ZelUint8 *s = edges->samples;
    switch (mode)
    {
    case 0:
        return _mm_shuffle_epi32(_mm_cvtsi32_si128(Load32(s + kEdge + 6)), 0);
    case 1:
    {
        // E[1..4] is L3, L2, L1, L0: each widened to a row, the rows reversed.
        __m128i v = _mm_cvtsi32_si128(Load32(s + kEdge + 1));
        v = _mm_unpacklo_epi8(v, v);
        v = _mm_unpacklo_epi16(v, v);
        return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    }
    case 2:
        return _mm_set1_epi8((char)edges->dc);
    // The other three each build a row from the one before (kIntra4x4Steps).
    case 5:
    {
        const ZelUint32 r0 = (ZelUint32)Load32(s + kRowsOf5[0]), r1 = (ZelUint32)Load32(s + kRowsOf5[1]);
        return _mm_setr_epi32((int)r0, (int)r1, (int)(r0 << 8 | s[kRowsOf5[2]]), (int)(r1 << 8 | s[kRowsOf5[3]]));
    }
    case 6:
    {
        const ZelUint32 r0 = ((ZelUint32)Load32(s + kRowsOf6[0] - 1) & ~0xFFu) | s[kRowsOf6[1]];
        const ZelUint32 r1 = r0 << 16 | s[kRowsOf6[2]] | (ZelUint32)s[kRowsOf6[3]] << 8;
        const ZelUint32 r2 = r1 << 16 | s[kRowsOf6[4]] | (ZelUint32)s[kRowsOf6[5]] << 8;
        const ZelUint32 r3 = r2 << 16 | s[kRowsOf6[6]] | (ZelUint32)s[kRowsOf6[7]] << 8;
        return _mm_setr_epi32((int)r0, (int)r1, (int)r2, (int)r3);
    }
    case 7:
    case 3:
    case 4:
    {
        const ZelUint8 *start = kIntra4x4Rows.start[mode];
        return _mm_setr_epi32(Load32(s + start[0]), Load32(s + start[1]), Load32(s + start[2]), Load32(s + start[3]));
    }
    default:
    {
        const ZelUint32 r0 = s[kRowsOf8[0]] | (ZelUint32)s[kRowsOf8[1]] << 8 | (ZelUint32)s[kRowsOf8[2]] << 16 |
                             (ZelUint32)s[kRowsOf8[3]] << 24;
        const ZelUint32 r1 = r0 >> 16 | ((ZelUint32)s[kRowsOf8[4]] | (ZelUint32)s[kRowsOf8[5]] << 8) << 16;
        const ZelUint32 r3 = s[kRowsOf8[6]] * 0x01010101u;
        return _mm_setr_epi32((int)r0, (int)r1, (int)(r1 >> 16 | r3 << 16), (int)r3);
    }
    }
}
#else
inline void Intra4x4FromEdges(const ZelH264Intra4x4Edges *edges, ZelUint32 mode, ZelUint8 out[16])
{
    if (mode == 2)
    {
        std::memset(out, edges->dc, 16);
        return;
    }
    if (mode == 1)
    {
        for (int y = 0; y < 4; y++)
            std::memset(out + 4 * y, edges->samples[kEdge + 4 - y], 4);
        return;
    }
    mode = mode > 8 ? 8 : mode;
    if (kIntra4x4Rows.consecutive[mode])
    {
        for (int y = 0; y < 4; y++)
            std::memcpy(out + 4 * y, edges->samples + kIntra4x4Rows.start[mode][y], 4);
        return;
    }
    const ZelUint8 *at = kIntra4x4Sources.at[mode];
    for (int k = 0; k < 16; k++)
        out[k] = edges->samples[at[k]];
}
#endif

}  // namespace

void ZelH264PredictIntra4x4ModesFromEdges(const ZelH264Intra4x4Edges *edges, const ZelUint32 *modes, ZelUint32 count,
                                          ZelUint8 (*out)[16])
{
    for (ZelUint32 i = 0; i < count; i++)
    {
#if defined(__SSE2__)
        _mm_storeu_si128((__m128i *)out[i], Intra4x4FromEdges(edges, modes[i]));
#else
        Intra4x4FromEdges(edges, modes[i], out[i]);
#endif
    }
}

void ZelH264PredictIntra4x4FromEdges(const ZelH264Intra4x4Edges *edges, ZelUint32 mode, ZelUint8 out[16])
{
    ZelH264PredictIntra4x4ModesFromEdges(edges, &mode, 1, (ZelUint8(*)[16])out);
}

ZelH264Result ZelH264PredictIntra4x4(const ZelUint8 *block, ZelInt32 pitch, ZelUint8 *out, ZelInt32 outPitch,
                                     ZelUint32 availability, ZelUint32 mode)
{
    if (mode > 8)
        return ZEL_H264_ERR_UNSUPPORTED_PREDICTION;
    ZelUint8 t[9], l[5];
    GatherIntra4x4Neighbours(block, pitch, availability, t, l);
    PredictDirectional<4>(t, l, availability, mode, out, outPitch);
    return ZEL_H264_OK;
}

void ZelH264FilterIntra8x8Top(const ZelUint8 *block, ZelInt32 pitch, ZelUint32 availability, ZelUint8 out[16])
{
    const ZelUint8 *above = block - pitch;
    ZelInt32 p[18];
    for (int i = 0; i < 8; i++)
    {
        p[1 + i] = above[i];
        p[9 + i] = (availability & ZEL_H264_AVAIL_ABOVE_RIGHT) ? above[8 + i] : above[7];
    }
    p[0] = (availability & ZEL_H264_AVAIL_ABOVE_LEFT) ? above[-1] : p[1];
    p[17] = p[16];
    for (int i = 0; i < 16; i++)
        out[i] = (ZelUint8)((p[i] + 2 * p[i + 1] + p[i + 2] + 2) >> 2);
}

void ZelH264FilterIntra8x8Left(const ZelUint8 *block, ZelInt32 pitch, ZelUint32 availability, ZelUint8 out[8])
{
    ZelInt32 p[10];
    for (int i = 0; i < 8; i++)
        p[1 + i] = block[i * pitch - 1];
    p[0] = (availability & ZEL_H264_AVAIL_ABOVE_LEFT) ? block[-pitch - 1] : p[1];
    p[9] = p[8];
    for (int i = 0; i < 8; i++)
        out[i] = (ZelUint8)((p[i] + 2 * p[i + 1] + p[i + 2] + 2) >> 2);
}

ZelUint8 ZelH264FilterIntra8x8Corner(const ZelUint8 *block, ZelInt32 pitch, ZelUint32 availability)
{
    ZelInt32 corner = (availability & ZEL_H264_AVAIL_ABOVE_LEFT) ? block[-pitch - 1] : 0;
    bool above = (availability & ZEL_H264_AVAIL_ABOVE) != 0;
    bool left = (availability & ZEL_H264_AVAIL_LEFT) != 0;
    if (above && left)
        return (ZelUint8)((block[-pitch] + 2 * corner + block[-1] + 2) >> 2);
    if (above)
        return (ZelUint8)((3 * corner + block[-pitch] + 2) >> 2);
    if (left)
        return (ZelUint8)((3 * corner + block[-1] + 2) >> 2);
    return (ZelUint8)corner;
}

ZelH264Result ZelH264PredictIntra8x8(const ZelUint8 *block, ZelInt32 pitch, ZelUint8 *out, ZelInt32 outPitch,
                                     ZelUint32 availability, ZelUint32 mode)
{
    if (mode > 8)
        return ZEL_H264_ERR_UNSUPPORTED_PREDICTION;
    // Which filtered samples each mode reads: above for 0, 2 to 7; left for
    // 1, 2, 4, 5, 6, 8; the corner for 4, 5, 6.
    static const ZelUint8 kNeedsAbove[9] = {1, 0, 1, 1, 1, 1, 1, 1, 0};
    static const ZelUint8 kNeedsLeft[9] = {0, 1, 1, 0, 1, 1, 1, 0, 1};
    static const ZelUint8 kNeedsCorner[9] = {0, 0, 0, 0, 1, 1, 1, 0, 0};
    ZelUint8 t[17] = {0}, l[9] = {0};
    if (kNeedsAbove[mode] && (mode != 2 || (availability & ZEL_H264_AVAIL_ABOVE)))
        ZelH264FilterIntra8x8Top(block, pitch, availability, t + 1);
    if (kNeedsLeft[mode] && (mode != 2 || (availability & ZEL_H264_AVAIL_LEFT)))
        ZelH264FilterIntra8x8Left(block, pitch, availability, l + 1);
    if (kNeedsCorner[mode])
        t[0] = l[0] = ZelH264FilterIntra8x8Corner(block, pitch, availability);
    PredictDirectional<8>(t, l, availability, mode, out, outPitch);
    return ZEL_H264_OK;
}

ZelH264Result ZelH264PredictIntra16x16(const ZelUint8 *block, ZelInt32 pitch, ZelUint8 *out, ZelInt32 outPitch,
                                       ZelUint32 availability, ZelUint32 mode)
{
    const ZelUint8 *above = block - pitch;
    switch (mode)
    {
    case 0:
    {
        ZelUint8 row[16];
        std::memcpy(row, above, 16);
        for (int y = 0; y < 16; y++)
            std::memcpy(out + y * outPitch, row, 16);
        return ZEL_H264_OK;
    }
    case 1:
        for (int y = 0; y < 16; y++)
            std::memset(out + y * outPitch, block[y * pitch - 1], 16);
        return ZEL_H264_OK;
    case 2:
    {
        ZelInt32 sumTop = 0, sumLeft = 0;
        bool hasAbove = (availability & ZEL_H264_AVAIL_ABOVE) != 0;
        bool hasLeft = (availability & ZEL_H264_AVAIL_LEFT) != 0;
        for (int i = 0; i < 16; i++)
        {
            sumTop += hasAbove ? above[i] : 0;
            sumLeft += hasLeft ? block[i * pitch - 1] : 0;
        }
        ZelInt32 dc = 128;
        if (hasAbove && hasLeft)
            dc = (sumTop + sumLeft + 16) >> 5;
        else if (hasAbove || hasLeft)
            dc = (sumTop + sumLeft + 8) >> 4;
        for (int y = 0; y < 16; y++)
            std::memset(out + y * outPitch, (ZelUint8)dc, 16);
        return ZEL_H264_OK;
    }
    case 3:
        PredictPlane<16>(block, pitch, out, outPitch);
        return ZEL_H264_OK;
    default:
        return ZEL_H264_ERR_UNSUPPORTED_PREDICTION;
    }
}

ZelH264Result ZelH264PredictIntraChroma(const ZelUint8 *block, ZelInt32 pitch, ZelUint8 *out, ZelInt32 outPitch,
                                        ZelUint32 availability, ZelUint32 mode)
{
    const ZelUint8 *above = block - pitch;
    switch (mode)
    {
    case 0:
    {
        bool hasAbove = (availability & ZEL_H264_AVAIL_ABOVE) != 0;
        bool hasLeft = (availability & ZEL_H264_AVAIL_LEFT) != 0;
        ZelInt32 top[2] = {0, 0}, left[2] = {0, 0};
        if (hasAbove)
            for (int i = 0; i < 8; i++)
                top[i >> 2] += above[i];
        if (hasLeft)
            for (int i = 0; i < 8; i++)
                left[i >> 2] += block[i * pitch - 1];
        // Clause 8.3.4.1 to 8.3.4.3: the diagonal quarters use both edges;
        // the top-right quarter prefers the samples above it and the
        // bottom-left quarter the samples left of it. Each half's rows are
        // one 8-byte pattern.
        ZelUint8 rows[2][8];
        for (int qy = 0; qy < 2; qy++)
            for (int qx = 0; qx < 2; qx++)
            {
                ZelInt32 dc = 128;
                if (qx == qy)
                {
                    if (hasAbove && hasLeft)
                        dc = (top[qx] + left[qy] + 4) >> 3;
                    else if (hasLeft)
                        dc = (left[qy] + 2) >> 2;
                    else if (hasAbove)
                        dc = (top[qx] + 2) >> 2;
                }
                else if (qx == 1)
                {
                    if (hasAbove)
                        dc = (top[qx] + 2) >> 2;
                    else if (hasLeft)
                        dc = (left[qy] + 2) >> 2;
                }
                else
                {
                    if (hasLeft)
                        dc = (left[qy] + 2) >> 2;
                    else if (hasAbove)
                        dc = (top[qx] + 2) >> 2;
                }
                std::memset(rows[qy] + 4 * qx, dc, 4);
            }
        for (int y = 0; y < 8; y++)
            std::memcpy(out + y * outPitch, rows[y >> 2], 8);
        return ZEL_H264_OK;
    }
    case 1:
        for (int y = 0; y < 8; y++)
            std::memset(out + y * outPitch, block[y * pitch - 1], 8);
        return ZEL_H264_OK;
    case 2:
    {
        ZelUint8 row[8];
        std::memcpy(row, above, 8);
        for (int y = 0; y < 8; y++)
            std::memcpy(out + y * outPitch, row, 8);
        return ZEL_H264_OK;
    }
    case 3:
        PredictPlane<8>(block, pitch, out, outPitch);
        return ZEL_H264_OK;
    default:
        return ZEL_H264_ERR_UNSUPPORTED_PREDICTION;
    }
}
