// AVX2 forms of the audio kernels, for processors that have it (the table
// picks them at the module's start). Each gives exactly the plain form's
// result.
#include <immintrin.h>

#include "ZelAudioKernels.h"

// The resampler's long filters: sixteen taps a step, the sums wrapping
// modulo 2^32 like the plain form's.
__attribute__((target("avx2"))) ZelInt32 ZelAudioInnerProductAvx2(const ZelInt16 *a, const ZelInt16 *b,
                                                                  ZelUint32 count)
{
    // Two accumulators of eight 32-bit lanes let the additions of one step proceed side by side.
    // They start at zero, so a count of 0 falls through every block and returns 0.
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    ZelUint32 j = 0;
    // The blocks shrink from 32 to 16 to 8 values, and the plain form takes what is left. With
    // count 61 this loop covers 0 to 31, the next block 32 to 47, the one after 48 to 55, and the
    // plain form the last 5.
    for (; j + 32 <= count; j += 32)
    {
        __m256i x0 = _mm256_loadu_si256((const __m256i *)(a + j));
        __m256i y0 = _mm256_loadu_si256((const __m256i *)(b + j));
        __m256i x1 = _mm256_loadu_si256((const __m256i *)(a + j + 16));
        __m256i y1 = _mm256_loadu_si256((const __m256i *)(b + j + 16));
        // The multiply-add sums two neighbouring 16-bit products into a 32-bit lane. Its one
        // overflow, two products of 2^30 reading as -2^31, is still right modulo 2^32, so no
        // correction is needed here.
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(x0, y0));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(x1, y1));
    }
    // Fewer than 32 values remain, so this block can run at most once and needs no loop.
    if (j + 16 <= count)
    {
        __m256i x = _mm256_loadu_si256((const __m256i *)(a + j));
        __m256i y = _mm256_loadu_si256((const __m256i *)(b + j));
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(x, y));
        j += 16;
    }
    acc0 = _mm256_add_epi32(acc0, acc1);
    __m128i acc = _mm_add_epi32(_mm256_castsi256_si128(acc0), _mm256_extracti128_si256(acc0, 1));
    if (j + 8 <= count)
    {
        __m128i x = _mm_loadu_si128((const __m128i *)(a + j));
        __m128i y = _mm_loadu_si128((const __m128i *)(b + j));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(x, y));
        j += 8;
    }
    // The first shuffle swaps the 64-bit halves and the second swaps neighbouring lanes, so after
    // both adds lane 0 holds the sum of all four.
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    // The total is kept unsigned so that adding the tail wraps, where a signed overflow would be
    // undefined.
    ZelUint32 sum = (ZelUint32)_mm_cvtsi128_si32(acc);
    if (j < count)
        sum += (ZelUint32)ZelAudioInnerProductPlain(a + j, b + j, count - j);
    return (ZelInt32)sum;
}

// The sums of four accumulators' lanes, in their order: the adds within each
// half come first, four accumulators at once, and the halves last.
__attribute__((target("avx2"))) static inline __m128i ZelAudioHorizontalSums4(const __m256i *acc)
{
    // Within each half the inner adds give pair sums of two accumulators and the outer add
    // completes them, leaving one partial sum per accumulator in the order 0, 1, 2, 3. Adding the
    // two halves lane by lane then gives the four full sums in that same order.
    __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(acc[0], acc[1]), _mm256_hadd_epi32(acc[2], acc[3]));
    return _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
}

// Four products at a time, so that their horizontal sums share the adds.
__attribute__((target("avx2"))) void ZelAudioInnerProductsAvx2(const ZelInt16 *const *a, const ZelInt16 *const *b,
                                                               ZelUint32 count, ZelUint32 n, ZelInt32 *sums)
{
    ZelUint32 k = 0;
    // With n = 6 one group of four is done here, and products 4 and 5 go to the single form below.
    for (; k + 4 <= n; k += 4)
    {
        __m256i acc[4];
        for (int i = 0; i < 4; i++)
            acc[i] = _mm256_setzero_si256();
        // The test below compares pointers, not contents. Equal taps stored at different addresses
        // take the general loop and give the same sums.
        ZelUint32 j = 0;
        // Outputs of one phase share their taps (a whole run does at an
        // integer ratio), which are then loaded once for the four.
        if (a[k] == a[k + 1] && a[k] == a[k + 2] && a[k] == a[k + 3])
            for (; j + 16 <= count; j += 16)
            {
                __m256i x = _mm256_loadu_si256((const __m256i *)(a[k] + j));
                for (int i = 0; i < 4; i++)
                {
                    __m256i y = _mm256_loadu_si256((const __m256i *)(b[k + i] + j));
                    acc[i] = _mm256_add_epi32(acc[i], _mm256_madd_epi16(x, y));
                }
            }
        // After the shared-tap loop j is already past the last full block of sixteen, so this loop
        // does no work. When the taps differ it starts from j = 0 and does all the blocks.
        for (; j + 16 <= count; j += 16)
            for (int i = 0; i < 4; i++)
            {
                __m256i x = _mm256_loadu_si256((const __m256i *)(a[k + i] + j));
                __m256i y = _mm256_loadu_si256((const __m256i *)(b[k + i] + j));
                acc[i] = _mm256_add_epi32(acc[i], _mm256_madd_epi16(x, y));
            }
        if (j + 8 <= count)
        {
            for (int i = 0; i < 4; i++)
            {
                __m128i x = _mm_loadu_si128((const __m128i *)(a[k + i] + j));
                __m128i y = _mm_loadu_si128((const __m128i *)(b[k + i] + j));
                // The zero extension clears the upper four lanes, so this add leaves the upper
                // half of the accumulator as it was. A plain cast would leave those lanes
                // undefined.
                acc[i] = _mm256_add_epi32(acc[i], _mm256_zextsi128_si256(_mm_madd_epi16(x, y)));
            }
            j += 8;
        }
        __m128i total = ZelAudioHorizontalSums4(acc);
        // The store has to come before the tails, which add to what sums already holds.
        _mm_storeu_si128((__m128i *)(sums + k), total);
        // Up to seven values of each product remain. The offsets a + k and b + k move along the
        // arrays of pointers, while j tells the helper where in each buffer to resume.
        if (j < count)
            ZelAudioInnerProductsAddTails(a + k, b + k, j, count, 4, sums + k);
    }
    for (; k < n; k++)
        sums[k] = ZelAudioInnerProductAvx2(a[k], b[k], count);
}

// Two stereo products at a time, each tap vector against both planes; the
// four sums come out of the horizontal adds in the order they are stored.
__attribute__((target("avx2"))) void ZelAudioInnerProductsStereoAvx2(const ZelInt16 *const *a,
                                                                     const ZelInt16 *const *b, ZelUint32 count,
                                                                     ZelUint32 n, ZelUint32 plane, ZelInt32 *sums)
{
    ZelUint32 k = 0;
    for (; k + 2 <= n; k += 2)
    {
        __m256i acc[4];
        for (int i = 0; i < 4; i++)
            acc[i] = _mm256_setzero_si256();
        ZelUint32 j = 0;
        // Accumulators 0 and 1 belong to the first product's two channels, 2 and 3 to the
        // second's. This matches the layout of sums, so the horizontal sums can be stored without
        // reordering.
        for (; j + 16 <= count; j += 16)
            for (int i = 0; i < 2; i++)
            {
                __m256i c = _mm256_loadu_si256((const __m256i *)(a[k + i] + j));
                __m256i x = _mm256_loadu_si256((const __m256i *)(b[k + i] + j));
                __m256i y = _mm256_loadu_si256((const __m256i *)(b[k + i] + plane + j));
                acc[2 * i] = _mm256_add_epi32(acc[2 * i], _mm256_madd_epi16(c, x));
                acc[2 * i + 1] = _mm256_add_epi32(acc[2 * i + 1], _mm256_madd_epi16(c, y));
            }
        if (j + 8 <= count)
        {
            for (int i = 0; i < 2; i++)
            {
                __m128i c = _mm_loadu_si128((const __m128i *)(a[k + i] + j));
                __m128i x = _mm_loadu_si128((const __m128i *)(b[k + i] + j));
                __m128i y = _mm_loadu_si128((const __m128i *)(b[k + i] + plane + j));
                acc[2 * i] = _mm256_add_epi32(acc[2 * i], _mm256_zextsi128_si256(_mm_madd_epi16(c, x)));
                acc[2 * i + 1] = _mm256_add_epi32(acc[2 * i + 1], _mm256_zextsi128_si256(_mm_madd_epi16(c, y)));
            }
            j += 8;
        }
        __m128i total = ZelAudioHorizontalSums4(acc);
        // Each product owns two entries, so the step at k = 2 writes sums[4] to sums[7].
        _mm_storeu_si128((__m128i *)(sums + 2 * k), total);
        if (j < count)
            ZelAudioInnerProductsStereoAddTails(a + k, b + k, j, count, 2, plane, sums + 2 * k);
    }
    // Only an odd n gets here, with exactly one stereo product left.
    if (k < n)
        ZelAudioInnerProductsStereoPlain(a + k, b + k, count, n - k, plane, sums + 2 * k);
}

// The wrapping sum of the eight 64-bit lanes of two accumulators.
__attribute__((target("avx2"))) static inline ZelUint64 ZelAudioHorizontalSum64(__m256i acc0, __m256i acc1)
{
    // Eight lanes fold to four, then two, then one. The adds wrap modulo 2^64, so the folding
    // order cannot change the result.
    acc0 = _mm256_add_epi64(acc0, acc1);
    __m128i acc = _mm_add_epi64(_mm256_castsi256_si128(acc0), _mm256_extracti128_si256(acc0, 1));
    acc = _mm_add_epi64(acc, _mm_unpackhi_epi64(acc, acc));
    return (ZelUint64)_mm_cvtsi128_si64(acc);
}

// Four lanes a step, each product of the lanes' low 32 bits sign-extended
// (exact, as every value fits 32 bits), the sums wrapping like the plain
// form's.
__attribute__((target("avx2"))) ZelInt64 ZelAudioInnerProductNarrow64Avx2(const ZelInt64 *a, const ZelInt64 *b,
                                                                          ZelUint32 count)
{
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    ZelUint32 j = 0;
    // With count 15 this loop takes eight values, the block after it four, and the plain form the
    // last three.
    for (; j + 8 <= count; j += 8)
    {
        __m256i x0 = _mm256_loadu_si256((const __m256i *)(a + j));
        __m256i y0 = _mm256_loadu_si256((const __m256i *)(b + j));
        __m256i x1 = _mm256_loadu_si256((const __m256i *)(a + j + 4));
        __m256i y1 = _mm256_loadu_si256((const __m256i *)(b + j + 4));
        // The multiply reads only the low 32 bits of each 64-bit lane, as a signed number. A value
        // of 2^31 would be read as -2^31 and the result would part from the plain form's, hence
        // the range the caller must keep.
        acc0 = _mm256_add_epi64(acc0, _mm256_mul_epi32(x0, y0));
        acc1 = _mm256_add_epi64(acc1, _mm256_mul_epi32(x1, y1));
    }
    if (j + 4 <= count)
    {
        __m256i x = _mm256_loadu_si256((const __m256i *)(a + j));
        __m256i y = _mm256_loadu_si256((const __m256i *)(b + j));
        acc0 = _mm256_add_epi64(acc0, _mm256_mul_epi32(x, y));
        j += 4;
    }
    ZelUint64 sum = ZelAudioHorizontalSum64(acc0, acc1);
    if (j < count)
        sum += (ZelUint64)ZelAudioInnerProductNarrow64Plain(a + j, b + j, count - j);
    return (ZelInt64)sum;
}

// Four 32-bit values sign-extended to 64-bit lanes.
__attribute__((target("avx2"))) static inline __m256i ZelAudioLoadWide32(const ZelInt32 *p)
{
    // Exactly four values (16 bytes) are read, so the load never goes past the group asked for.
    return _mm256_cvtepi32_epi64(_mm_loadu_si128((const __m128i *)p));
}

// Eight values a step, each four sign-extended to 64-bit lanes, whose
// products are exact; the sums wrap like the plain form's.
__attribute__((target("avx2"))) ZelInt64 ZelAudioInnerProduct32Avx2(const ZelInt32 *a, const ZelInt32 *b,
                                                                    ZelUint32 count)
{
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    ZelUint32 j = 0;
    // There is no four-value step here, so up to seven values go to the plain form.
    for (; j + 8 <= count; j += 8)
    {
        acc0 = _mm256_add_epi64(acc0, _mm256_mul_epi32(ZelAudioLoadWide32(a + j), ZelAudioLoadWide32(b + j)));
        acc1 = _mm256_add_epi64(acc1, _mm256_mul_epi32(ZelAudioLoadWide32(a + j + 4), ZelAudioLoadWide32(b + j + 4)));
    }
    ZelUint64 sum = ZelAudioHorizontalSum64(acc0, acc1);
    if (j < count)
        sum += (ZelUint64)ZelAudioInnerProduct32Plain(a + j, b + j, count - j);
    return (ZelInt64)sum;
}

// Eight outputs a step, each tap broadcast against the values it meets; the
// products of the lanes' low 32 bits are exact as every value fits 32 bits.
__attribute__((target("avx2"))) void ZelAudioFilterNarrow64Avx2(const ZelInt64 *taps, ZelUint32 tapCount,
                                                                const ZelInt64 *x, ZelUint32 count, ZelInt64 *out)
{
    ZelUint32 k = 0;
    for (; k + 8 <= count; k += 8)
    {
        __m256i acc0 = _mm256_setzero_si256();
        __m256i acc1 = _mm256_setzero_si256();
        // Tap j meets the values j places before each output. At k = 8 and j = 3 the loads cover
        // x[5] to x[8] for out[8] to out[11], and x[9] to x[12] for out[12] to out[15]. At k = 0
        // they reach back before x, as far as x[1 - tapCount].
        const ZelInt64 *at = x + k;
        for (ZelUint32 j = 0; j < tapCount; j++)
        {
            __m256i c = _mm256_set1_epi64x(taps[j]);
            acc0 = _mm256_add_epi64(acc0, _mm256_mul_epi32(c, _mm256_loadu_si256((const __m256i *)(at - j))));
            acc1 = _mm256_add_epi64(acc1, _mm256_mul_epi32(c, _mm256_loadu_si256((const __m256i *)(at - j + 4))));
        }
        // Later steps read x values from before their own position, so with more than one tap out
        // must not overlap x: this store would overwrite history still needed.
        _mm256_storeu_si256((__m256i *)(out + k), acc0);
        _mm256_storeu_si256((__m256i *)(out + k + 4), acc1);
    }
    // Passing x + k keeps the earlier values reachable at negative offsets, so the plain form
    // continues with the same history.
    if (k < count)
        ZelAudioFilterNarrow64Plain(taps, tapCount, x + k, count - k, out + k);
}

// Four lags a step, the values of a loaded once for the four; the four
// accumulators' lanes are summed together at the end, in one transpose.
__attribute__((target("avx2"))) void ZelAudioCorrelateNarrow64Avx2(const ZelInt64 *a, const ZelInt64 *b,
                                                                   ZelUint32 count, ZelUint32 lags, ZelInt64 *out)
{
    // Count rounded down to a multiple of four: 10 gives 8, with two values left for the tail.
    // Below four it is 0, and the plain form supplies the whole sum.
    const ZelUint32 body = count & ~3u;
    ZelUint32 i = 0;
    for (; i + 4 <= lags; i += 4)
    {
        __m256i acc[4];
        for (int l = 0; l < 4; l++)
            acc[l] = _mm256_setzero_si256();
        for (ZelUint32 n = 0; n < body; n += 4)
        {
            __m256i x = _mm256_loadu_si256((const __m256i *)(a + n));
            // Each lag reads b one value further on. The furthest value loaded is b[body - 1 + i +
            // 3], which stays within the count + lags - 2 that the caller provides.
            for (int l = 0; l < 4; l++)
                acc[l] = _mm256_add_epi64(
                    acc[l], _mm256_mul_epi32(x, _mm256_loadu_si256((const __m256i *)(b + n + i + l))));
        }
        // Interleaving two accumulators and adding gives each one's pair sums side by side, one
        // pair per 128-bit half. The permutes then gather the low halves and the high halves of
        // both results, and their sum is the four totals in lag order.
        __m256i pairs01 = _mm256_add_epi64(_mm256_unpacklo_epi64(acc[0], acc[1]), _mm256_unpackhi_epi64(acc[0], acc[1]));
        __m256i pairs23 = _mm256_add_epi64(_mm256_unpacklo_epi64(acc[2], acc[3]), _mm256_unpackhi_epi64(acc[2], acc[3]));
        __m256i sums = _mm256_add_epi64(_mm256_permute2x128_si256(pairs01, pairs23, 0x20),
                                        _mm256_permute2x128_si256(pairs01, pairs23, 0x31));
        _mm256_storeu_si256((__m256i *)(out + i), sums);
        // The tail, up to three values per lag, is added to the totals just stored, in unsigned
        // arithmetic so that it wraps like the lanes.
        if (body < count)
            for (int l = 0; l < 4; l++)
                out[i + l] = (ZelInt64)((ZelUint64)out[i + l] +
                                        (ZelUint64)ZelAudioInnerProductNarrow64Plain(a + body, b + body + i + l,
                                                                                     count - body));
    }
    // Up to three lags remain, each computed over the full count.
    for (; i < lags; i++)
        out[i] = ZelAudioInnerProductNarrow64Avx2(a, b + i, count);
}

// The SSE2 form's widening, sixteen values a step: each pair sum of -32768 x
// -32768 twice reads as -2^31 and is counted to get its 2^32 back.
__attribute__((target("avx2"))) ZelInt64 ZelAudioInnerProduct64Avx2(const ZelInt16 *a, const ZelInt16 *b,
                                                                    ZelUint32 count)
{
    const __m256i wrapped = _mm256_set1_epi32((int)0x80000000u);
    __m256i acc = _mm256_setzero_si256();
    __m256i wraps = _mm256_setzero_si256();
    ZelUint32 j = 0;
    for (; j + 16 <= count; j += 16)
    {
        __m256i x = _mm256_loadu_si256((const __m256i *)(a + j));
        __m256i y = _mm256_loadu_si256((const __m256i *)(b + j));
        __m256i p = _mm256_madd_epi16(x, y);
        // The shift yields 0 or -1, the upper half of the sign-extended value; interleaving it
        // with p makes 64-bit lanes. The interleave mixes the lane order, which does not matter as
        // all lanes are summed.
        __m256i sign = _mm256_srai_epi32(p, 31);
        acc = _mm256_add_epi64(acc, _mm256_unpacklo_epi32(p, sign));
        acc = _mm256_add_epi64(acc, _mm256_unpackhi_epi32(p, sign));
        // A match compares as -1, so subtracting it counts up. If all sixteen values of both
        // inputs are -32768, the eight lanes add up to -2^34, and eight counts restore 2^35,
        // giving the true 2^34.
        wraps = _mm256_sub_epi32(wraps, _mm256_cmpeq_epi32(p, wrapped));
    }
    __m128i sums = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    sums = _mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums));
    __m128i counts = _mm_add_epi32(_mm256_castsi256_si128(wraps), _mm256_extracti128_si256(wraps, 1));
    counts = _mm_add_epi32(counts, _mm_shuffle_epi32(counts, _MM_SHUFFLE(1, 0, 3, 2)));
    counts = _mm_add_epi32(counts, _mm_shuffle_epi32(counts, _MM_SHUFFLE(2, 3, 0, 1)));
    // The count goes through unsigned before widening so that it cannot be sign-extended, and the
    // shift turns each count into 2^32.
    ZelInt64 sum = (ZelInt64)_mm_cvtsi128_si64(sums) + ((ZelInt64)(ZelUint32)_mm_cvtsi128_si32(counts) << 32);
    // Up to fifteen values remain. The SSE2 form takes eight of them at once if it can, and
    // corrects its own wrapped pairs.
    if (j < count)
        sum += ZelAudioInnerProduct64Sse2(a + j, b + j, count - j);
    return sum;
}

// The SSE2 form's masking, eight frames a step.
__attribute__((target("avx2"))) void ZelAudioSumSquaresStereoAvx2(const ZelInt16 *frames, ZelUint32 count,
                                                                  ZelInt64 *sums)
{
    const __m256i leftMask = _mm256_set1_epi32(0xFFFF);
    const __m256i zero = _mm256_setzero_si256();
    __m256i accLeft = _mm256_setzero_si256();
    __m256i accRight = _mm256_setzero_si256();
    ZelUint32 i = 0;
    for (; i + 8 <= count; i += 8)
    {
        __m256i x = _mm256_loadu_si256((const __m256i *)(frames + 2 * i));
        // The masked copy has zero in place of the other channel, so one product of each pair
        // vanishes. A frame of 3 and -4 gives 9 + 0 here and 0 + 16 on the next line.
        __m256i l = _mm256_madd_epi16(x, _mm256_and_si256(x, leftMask));
        __m256i r = _mm256_madd_epi16(x, _mm256_andnot_si256(leftMask, x));
        // Squares are never negative, so interleaving with zero is enough to widen them.
        accLeft = _mm256_add_epi64(accLeft,
                                   _mm256_add_epi64(_mm256_unpacklo_epi32(l, zero), _mm256_unpackhi_epi32(l, zero)));
        accRight = _mm256_add_epi64(accRight,
                                    _mm256_add_epi64(_mm256_unpacklo_epi32(r, zero), _mm256_unpackhi_epi32(r, zero)));
    }
    // The SSE2 form assigns its sums instead of adding to them, so the tail gets an array of its
    // own, which stays zero when no frames are left.
    ZelInt64 rest[2] = {0, 0};
    if (i < count)
        ZelAudioSumSquaresStereoSse2(frames + 2 * i, count - i, rest);
    __m128i left = _mm_add_epi64(_mm256_castsi256_si128(accLeft), _mm256_extracti128_si256(accLeft, 1));
    __m128i right = _mm_add_epi64(_mm256_castsi256_si128(accRight), _mm256_extracti128_si256(accRight, 1));
    left = _mm_add_epi64(left, _mm_unpackhi_epi64(left, left));
    right = _mm_add_epi64(right, _mm_unpackhi_epi64(right, right));
    sums[0] = (ZelInt64)_mm_cvtsi128_si64(left) + rest[0];
    sums[1] = (ZelInt64)_mm_cvtsi128_si64(right) + rest[1];
}
