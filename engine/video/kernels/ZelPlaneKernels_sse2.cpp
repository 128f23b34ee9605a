// SSE2 forms of the plane kernels. Each gives the bytes of its plain form;
// edges that do not fill a vector step are finished by the plain code.
#include <emmintrin.h>
#include <string.h>

#include "ZelPlaneKernels.h"

// Copies, averages, splits and rotates planes 16 source bytes at a time, then finishes what is
// left with scalar loops or the plain region functions. Copy and deinterleave first try to merge
// gapless rows into one, which leaves a single tail instead of one per row. Copy then picks a
// CopyRows variant by alignment, while quarter turns cut the plane into blocks of 8 rows,
// transpose them in registers and store each column as 8 bytes of a destination row. Blocks and
// leftovers must together cover each sample once, with the same position formulas as the plain
// code.
#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

namespace
{

// ORing pointer and pitch tests both at once: the low four bits are clear only if each is a
// multiple of 16, and then every row starts aligned. A negative pitch works through its two's
// complement bits: -32 passes, -24 does not.
inline bool IsAligned16(const void *p, ZelInt32 pitch)
{
    return (((ZelUintPtr)p | (ZelUintPtr)(ZelIntPtr)pitch) & 15u) == 0;
}

// The flags are promises about every row start. An aligned load or store faults on an address that
// is not a multiple of 16, so a flag may be true only when IsAligned16 holds for that side.
template <bool kSrcAligned, bool kDstAligned>
void CopyRows(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
              ZelUint32 height)
{
    for (ZelUint32 y = 0; y < height; y++)
    {
        const ZelUint8 *s = ZEL_ROW(src, srcPitch, y);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, y);
        ZelUint32 x = 0;
        // Width 100 takes one step of 64, two steps of 16 and then 4 single bytes. The limit of
        // 0x7FFFFFFF on merged rows keeps x + 64 from wrapping for them.
        for (; x + 64 <= width; x += 64)
        {
            for (int i = 0; i < 4; i++)
            {
                // x is a multiple of 64 here, so each of the four addresses keeps the alignment of
                // the row start.
                __m128i v = kSrcAligned ? _mm_load_si128((const __m128i *)(s + x + 16 * i))
                                        : _mm_loadu_si128((const __m128i *)(s + x + 16 * i));
                if (kDstAligned)
                    _mm_store_si128((__m128i *)(d + x + 16 * i), v);
                else
                    _mm_storeu_si128((__m128i *)(d + x + 16 * i), v);
            }
        }
        // Unaligned instructions are valid for either alignment, so this short remainder needs no
        // variants.
        for (; x + 16 <= width; x += 16)
            _mm_storeu_si128((__m128i *)(d + x), _mm_loadu_si128((const __m128i *)(s + x)));
        for (; x < width; x++)
            d[x] = s[x];
    }
}

// The 16 bytes of v in reverse order.
inline __m128i Reverse16(__m128i v)
{
    // The reversal narrows step by step: 0x1B reverses the four 32-bit lanes, 0xB1 swaps the two
    // words in each lane, and the shifts swap the bytes in each word. Bytes 0 to 15 start as 12 13
    // 14 15 after the first step, 14 15 12 13 after the word swaps and 15 14 13 12 at the end.
    v = _mm_shuffle_epi32(v, 0x1B);
    v = _mm_shufflelo_epi16(v, 0xB1);
    v = _mm_shufflehi_epi16(v, 0xB1);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Eight byte pairs split into [A0..A7 | B0..B7].
inline __m128i SplitPairs(__m128i v)
{
    // The first byte of a pair is the low byte of its little-endian word, so the mask keeps A and
    // the shift brings down B. Both leave words of at most 255, so the saturation in the pack
    // never changes a value.
    const __m128i low = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
}

// Transposes 8 rows of 16 bytes: out[k] holds source column 2k in its low
// half and column 2k + 1 in its high half, rows 0 to 7 in order.
inline void Transpose8x16(const __m128i r[8], __m128i out[8])
{
    // Each round doubles the number of rows gathered per column. After this one, a 16-bit lane
    // holds one column of two neighbouring rows; a0 covers columns 0-7 of rows 0 and 1, a1 columns
    // 8-15.
    __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]);
    __m128i a1 = _mm_unpackhi_epi8(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi8(r[2], r[3]);
    __m128i a3 = _mm_unpackhi_epi8(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi8(r[4], r[5]);
    __m128i a5 = _mm_unpackhi_epi8(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi8(r[6], r[7]);
    __m128i a7 = _mm_unpackhi_epi8(r[6], r[7]);

    __m128i b0 = _mm_unpacklo_epi16(a0, a2);  // columns 0-3, rows 0-3
    __m128i b1 = _mm_unpackhi_epi16(a0, a2);  // columns 4-7
    __m128i b2 = _mm_unpacklo_epi16(a1, a3);  // columns 8-11
    __m128i b3 = _mm_unpackhi_epi16(a1, a3);  // columns 12-15
    __m128i b4 = _mm_unpacklo_epi16(a4, a6);  // rows 4-7 ...
    __m128i b5 = _mm_unpackhi_epi16(a4, a6);
    __m128i b6 = _mm_unpacklo_epi16(a5, a7);
    __m128i b7 = _mm_unpackhi_epi16(a5, a7);

    // b0 and b4 each hold four bytes per column, so joining their 32-bit lanes gives rows 0-7 of
    // column 0, then of column 1. The order of operands sets the row order, which the rotations
    // rely on.
    out[0] = _mm_unpacklo_epi32(b0, b4);
    out[1] = _mm_unpackhi_epi32(b0, b4);
    out[2] = _mm_unpacklo_epi32(b1, b5);
    out[3] = _mm_unpackhi_epi32(b1, b5);
    out[4] = _mm_unpacklo_epi32(b2, b6);
    out[5] = _mm_unpackhi_epi32(b2, b6);
    out[6] = _mm_unpacklo_epi32(b3, b7);
    out[7] = _mm_unpackhi_epi32(b3, b7);
}

// Writes exactly 8 bytes and needs no alignment, so a block never touches destination samples
// outside its own columns.
inline void StoreLow(ZelUint8 *d, __m128i v)
{
    _mm_storel_epi64((__m128i *)d, v);
}

// The store instruction writes only the low half, so the high half is moved down first.
inline void StoreHigh(ZelUint8 *d, __m128i v)
{
    _mm_storel_epi64((__m128i *)d, _mm_unpackhi_epi64(v, v));
}

// Quarter turn of 8-row by 16-column blocks. For 90 the rows are loaded
// bottom first, so each transposed column is already in destination order.
void RotateQuarterBlocks(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                         ZelUint32 height, ZelInt32 angle, ZelUint32 blockRows, ZelUint32 blockCols)
{
    // blockRows must be a multiple of 8 no larger than height, and blockCols a multiple of 16 no
    // larger than width; otherwise the loads would run past the source and the subtractions below
    // could wrap.
    for (ZelUint32 y0 = 0; y0 < blockRows; y0 += 8)
    {
        // For 90 the walk starts at the block's last row and steps backwards, since the lowest
        // source row lands in the leftmost destination column.
        const ZelUint8 *base = angle == 90 ? ZEL_ROW(src, srcPitch, y0 + 7) : ZEL_ROW(src, srcPitch, y0);
        ptrdiff_t step = angle == 90 ? -(ptrdiff_t)srcPitch : (ptrdiff_t)srcPitch;
        for (ZelUint32 x0 = 0; x0 < blockCols; x0 += 16)
        {
            __m128i r[8], t[8];
            for (int i = 0; i < 8; i++)
                r[i] = _mm_loadu_si128((const __m128i *)(base + step * i + x0));
            Transpose8x16(r, t);
            for (ZelUint32 k = 0; k < 8; k++)
            {
                ZelUint32 c = x0 + 2 * k;
                if (angle == 90)
                {
                    // With height 20 and y0 = 8, the block fills destination columns 4 to 11.
                    // Source row 15 was loaded first and lands in column 4, which equals height -
                    // 1 - 15.
                    StoreLow(ZEL_ROW(dst, dstPitch, c) + (height - 8 - y0), t[k]);
                    StoreHigh(ZEL_ROW(dst, dstPitch, c + 1) + (height - 8 - y0), t[k]);
                }
                else
                {
                    // For 270 the columns become rows counted from the bottom: at width 32,
                    // columns 6 and 7 go to rows 25 and 24. Source rows keep their order, so the
                    // block starts at column y0.
                    StoreLow(ZEL_ROW(dst, dstPitch, width - 1 - c) + y0, t[k]);
                    StoreHigh(ZEL_ROW(dst, dstPitch, width - 2 - c) + y0, t[k]);
                }
            }
        }
    }
}

// The same for byte pairs: 8 rows by 8 pairs, split before the transpose so
// that columns 0-7 of the block are A and 8-15 are B.
void DeinterleaveRotateQuarterBlocks(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                                     ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height,
                                     ZelInt32 angle, ZelUint32 blockRows, ZelUint32 blockCols)
{
    for (ZelUint32 y0 = 0; y0 < blockRows; y0 += 8)
    {
        const ZelUint8 *base = angle == 90 ? ZEL_ROW(src, srcPitch, y0 + 7) : ZEL_ROW(src, srcPitch, y0);
        ptrdiff_t step = angle == 90 ? -(ptrdiff_t)srcPitch : (ptrdiff_t)srcPitch;
        // The step is 8, not 16, because a 16-byte load holds only 8 pairs; blockCols must
        // therefore be a multiple of 8 pairs.
        for (ZelUint32 x0 = 0; x0 < blockCols; x0 += 8)
        {
            __m128i r[8], t[8];
            // x0 counts pairs, so its byte offset is doubled.
            for (int i = 0; i < 8; i++)
                r[i] = SplitPairs(_mm_loadu_si128((const __m128i *)(base + step * i + 2 * x0)));
            Transpose8x16(r, t);
            // Four results cover the eight A columns, two per register; the matching B columns sit
            // four registers later.
            for (ZelUint32 k = 0; k < 4; k++)
            {
                ZelUint32 c = x0 + 2 * k;
                if (angle == 90)
                {
                    // The leftmost destination column of the block, shared by A and B because both
                    // planes have the same size.
                    ZelUint32 column = height - 8 - y0;
                    StoreLow(ZEL_ROW(dstA, dstAPitch, c) + column, t[k]);
                    StoreHigh(ZEL_ROW(dstA, dstAPitch, c + 1) + column, t[k]);
                    StoreLow(ZEL_ROW(dstB, dstBPitch, c) + column, t[k + 4]);
                    StoreHigh(ZEL_ROW(dstB, dstBPitch, c + 1) + column, t[k + 4]);
                }
                else
                {
                    StoreLow(ZEL_ROW(dstA, dstAPitch, width - 1 - c) + y0, t[k]);
                    StoreHigh(ZEL_ROW(dstA, dstAPitch, width - 2 - c) + y0, t[k]);
                    StoreLow(ZEL_ROW(dstB, dstBPitch, width - 1 - c) + y0, t[k + 4]);
                    StoreHigh(ZEL_ROW(dstB, dstBPitch, width - 2 - c) + y0, t[k + 4]);
                }
            }
        }
    }
}

}  // namespace

void ZelPlaneCopy_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                       ZelUint32 height)
{
    // The result can be ignored: width and height are rewritten in place, and a single row no
    // longer uses the pitch. A 64 x 10 plane with both pitches 64 becomes one row of 640. The only
    // destination pitch is passed twice to fill both checks.
    ZelPlaneCoalesceRows(srcPitch, 1, dstPitch, dstPitch, &width, &height);
    bool srcAligned = IsAligned16(src, srcPitch);
    bool dstAligned = IsAligned16(dst, dstPitch);
    if (srcAligned && dstAligned)
        CopyRows<true, true>(src, srcPitch, dst, dstPitch, width, height);
    else if (srcAligned)
        CopyRows<true, false>(src, srcPitch, dst, dstPitch, width, height);
    else if (dstAligned)
        CopyRows<false, true>(src, srcPitch, dst, dstPitch, width, height);
    else
        CopyRows<false, false>(src, srcPitch, dst, dstPitch, width, height);
}

void ZelPlaneAverageRowPairs_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                  ZelUint32 width, ZelUint32 height)
{
    for (ZelUint32 y = 0; y < height; y++)
    {
        const ZelUint8 *a = ZEL_ROW(src, srcPitch, 2 * (ptrdiff_t)y);
        const ZelUint8 *b = ZEL_ROW(src, srcPitch, 2 * (ptrdiff_t)y + 1);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, y);
        ZelUint32 x = 0;
        // Rows are not merged here, because each output row needs two separate source rows.
        for (; x + 16 <= width; x += 16)
        {
            __m128i va = _mm_loadu_si128((const __m128i *)(a + x));
            __m128i vb = _mm_loadu_si128((const __m128i *)(b + x));
            // _mm_avg_epu8 computes (a + b + 1) >> 1 without losing the carry, so its rounding
            // matches the scalar tail exactly.
            _mm_storeu_si128((__m128i *)(d + x), _mm_avg_epu8(va, vb));
        }
        for (; x < width; x++)
            d[x] = (ZelUint8)((a[x] + b[x] + 1) >> 1);
    }
}

void ZelPlaneDeinterleave_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                               ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    // Merging needs a source pitch of exactly 2 * width and both destination pitches equal to
    // width. A negative pitch turns into a huge value in that comparison and never merges.
    ZelPlaneCoalesceRows(srcPitch, 2, dstAPitch, dstBPitch, &width, &height);
    for (ZelUint32 y = 0; y < height; y++)
    {
        const ZelUint8 *s = ZEL_ROW(src, srcPitch, y);
        ZelUint8 *a = ZEL_ROW(dstA, dstAPitch, y);
        ZelUint8 *b = ZEL_ROW(dstB, dstBPitch, y);
        ZelUint32 x = 0;
        for (; x + 16 <= width; x += 16)
        {
            __m128i v0 = _mm_loadu_si128((const __m128i *)(s + 2 * x));
            __m128i v1 = _mm_loadu_si128((const __m128i *)(s + 2 * x + 16));
            // Two loads give 16 pairs; packing v0 before v1 keeps the samples in source order.
            __m128i va = _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low));
            __m128i vb = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
            _mm_storeu_si128((__m128i *)(a + x), va);
            _mm_storeu_si128((__m128i *)(b + x), vb);
        }
        for (; x < width; x++)
        {
            a[x] = s[2 * x];
            b[x] = s[2 * x + 1];
        }
    }
}

void ZelPlaneRotate_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                         ZelUint32 height, ZelInt32 angle)
{
    if (width == 0 || height == 0)
        return;
    switch (angle)
    {
    case 0:
        if (src != dst)
            ZelPlaneCopy_sse2(src, srcPitch, dst, dstPitch, width, height);
        return;
    case 180:
        for (ZelUint32 y = 0; y < height; y++)
        {
            const ZelUint8 *s = ZEL_ROW(src, srcPitch, y);
            ZelUint8 *d = ZEL_ROW(dst, dstPitch, height - 1 - y);
            ZelUint32 x = 0;
            // Vectors fill the destination row from its right end. At width 40, x = 0 writes
            // columns 24-39 and x = 16 writes 8-23, leaving 7 down to 0 for the tail.
            for (; x + 16 <= width; x += 16)
                _mm_storeu_si128((__m128i *)(d + width - x - 16), Reverse16(_mm_loadu_si128((const __m128i *)(s + x))));
            for (; x < width; x++)
                d[width - 1 - x] = s[x];
        }
        return;
    case 90:
    case 270:
    {
        // Rounding down gives the part made of whole blocks. A plane with fewer than 8 rows or 16
        // columns has no block, and the two region calls do all the work.
        ZelUint32 blockRows = height & ~7u;
        ZelUint32 blockCols = width & ~15u;
        RotateQuarterBlocks(src, srcPitch, dst, dstPitch, width, height, angle, blockRows, blockCols);
        // First the columns right of the blocks, then the rows below them at full width. For 37 x
        // 21 the blocks cover 32 x 16, this call takes columns 32-36 of rows 0-15, and the next
        // takes rows 16-20, so no sample is missed or written twice.
        ZelPlaneRotateRegion_c(src, srcPitch, dst, dstPitch, width, height, angle, 0, blockRows, blockCols, width);
        ZelPlaneRotateRegion_c(src, srcPitch, dst, dstPitch, width, height, angle, blockRows, height, 0, width);
        return;
    }
    // Other angles write nothing, as in ZelPlaneRotate_c.
    default:
        return;
    }
}

void ZelPlaneDeinterleaveRotate_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                                     ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height,
                                     ZelInt32 angle)
{
    if (width == 0 || height == 0)
        return;
    if (angle == 0)
    {
        ZelPlaneDeinterleave_sse2(src, srcPitch, dstA, dstAPitch, dstB, dstBPitch, width, height);
        return;
    }
    if (angle == 180)
    {
        for (ZelUint32 y = 0; y < height; y++)
        {
            const ZelUint8 *s = ZEL_ROW(src, srcPitch, y);
            ZelUint8 *a = ZEL_ROW(dstA, dstAPitch, height - 1 - y);
            ZelUint8 *b = ZEL_ROW(dstB, dstBPitch, height - 1 - y);
            ZelUint32 x = 0;
            for (; x + 8 <= width; x += 8)
            {
                // Reversing all 16 bytes turns [A0..A7 | B0..B7] into
                // [B7..B0 | A7..A0].
                __m128i v = Reverse16(SplitPairs(_mm_loadu_si128((const __m128i *)(s + 2 * x))));
                // After the reversal A sits in the high half, hence the swapped stores. At width
                // 20, x = 0 writes columns 12-19 and x = 8 writes 4-11, and the tail fills 3 down
                // to 0.
                StoreHigh(a + width - x - 8, v);
                StoreLow(b + width - x - 8, v);
            }
            for (; x < width; x++)
            {
                a[width - 1 - x] = s[2 * x];
                b[width - 1 - x] = s[2 * x + 1];
            }
        }
        return;
    }
    // This must come before the block call: the block code tests only for 90, but the region
    // function would read a leftover 180 differently.
    if (angle != 90)
        angle = 270;
    ZelUint32 blockRows = height & ~7u;
    // Columns are pairs here, so whole blocks are multiples of 8 rather than 16.
    ZelUint32 blockCols = width & ~7u;
    DeinterleaveRotateQuarterBlocks(src, srcPitch, dstA, dstAPitch, dstB, dstBPitch, width, height, angle, blockRows,
                                    blockCols);
    ZelPlaneDeinterleaveRotateRegion_c(src, srcPitch, dstA, dstAPitch, dstB, dstBPitch, width, height, angle, 0,
                                       blockRows, blockCols, width);
    ZelPlaneDeinterleaveRotateRegion_c(src, srcPitch, dstA, dstAPitch, dstB, dstBPitch, width, height, angle,
                                       blockRows, height, 0, width);
}
