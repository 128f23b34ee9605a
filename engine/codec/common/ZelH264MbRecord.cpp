#include "ZelH264MbRecord.h"

#include "ZelH264CodecCommon.h"

#include <emmintrin.h>
#include <string.h>

#include <initializer_list>
#include <type_traits>

// Motion windows. The vector window has 5 rows of 6 entries: row 0 holds D,
// the four bottom blocks of B and C; rows 1 to 4 hold the right-hand block
// of A in that row, the current macroblock's four blocks of the row and a
// spare entry. 4x4 position (x, y), x in -1..4 and y in -1..3 relative to
// the current macroblock, sits at 6 (y + 1) + x + 1. The reference window
// has 3 rows of 4 entries at 8x8 granularity: row 0 holds D, B's two bottom
// 8x8 blocks and C; rows 1 and 2 A's right 8x8 block of the row, the current
// macroblock's two 8x8 blocks and -2 (the macroblock to the right is never
// decoded yet).

namespace {

// z-scan index of the 4x4 block at raster position (x, y).
constexpr ZelUint8 kZScan[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
// Raster position of z-scan block i.
constexpr ZelUint8 kBlockX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr ZelUint8 kBlockY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

constexpr int VectorIndex(int x, int y)
{
    return 6 * (y + 1) + x + 1;
}

constexpr int ReferenceIndex(int x, int y)
{
    int row = y < 0 ? 0 : 1 + y / 2;
    int column = x < 0 ? 0 : (x > 3 ? 3 : 1 + x / 2);
    return 4 * row + column;
}

struct Neighbour
{
    ZelH264Mv mv;
    ZelInt32 ref;
};

Neighbour At(const ZelH264Mv *vectors, const ZelInt16 *references, int x, int y)
{
    Neighbour n = {vectors[VectorIndex(x, y)], references[ReferenceIndex(x, y)]};
    return n;
}

// Where a partition's neighbours sit in the windows: the vector and
// reference entries of A, B, C and D (the blocks left of, above, above right
// of and above left of the partition whose top-left 4x4 block is (x0, y0)
// and which is width blocks wide). C inside the current macroblock is
// usable only when decoded already (an earlier z-scan block); to the right
// of the macroblock it is usable only in the row above; where it is not,
// its slot is D's, which stands in for an unavailable C anyway. The slots
// depend on the partition alone, so they are worked out once for every
// block and width rather than at each prediction.
struct NeighbourSlots
{
    ZelUint8 vectorA, vectorB, vectorC, vectorD;
    ZelUint8 referenceA, referenceB, referenceC, referenceD;
};

constexpr NeighbourSlots MakeSlots(int x0, int y0, int width)
{
    const int cx = x0 + width, cy = y0 - 1;
    const bool cLater = (cy >= 0 && cx <= 3 && kZScan[cy][cx] > kZScan[y0][x0]) || (cy >= 0 && cx > 3);
    NeighbourSlots s{};
    s.vectorA = (ZelUint8)VectorIndex(x0 - 1, y0);
    s.referenceA = (ZelUint8)ReferenceIndex(x0 - 1, y0);
    s.vectorB = (ZelUint8)VectorIndex(x0, y0 - 1);
    s.referenceB = (ZelUint8)ReferenceIndex(x0, y0 - 1);
    s.vectorD = (ZelUint8)VectorIndex(x0 - 1, y0 - 1);
    s.referenceD = (ZelUint8)ReferenceIndex(x0 - 1, y0 - 1);
    s.vectorC = cLater ? s.vectorD : (ZelUint8)VectorIndex(cx, cy);
    s.referenceC = cLater ? s.referenceD : (ZelUint8)ReferenceIndex(cx, cy);
    return s;
}

// By z-scan block, then width less one (1, 2 or 4 blocks; 3 is never asked).
struct SlotTable
{
    NeighbourSlots at[16][4];
};

constexpr SlotTable MakeSlotTable()
{
    SlotTable t{};
    for (int block = 0; block < 16; block++)
        for (int w = 0; w < 4; w++)
            t.at[block][w] = MakeSlots(kBlockX[block], kBlockY[block], w + 1);
    return t;
}

constexpr SlotTable kSlots = MakeSlotTable();

// The component-wise median of three vectors, both components in one pass:
// max(min(a, b), min(max(a, b), c)) is c held between the lower and the
// higher of a and b.
inline ZelH264Mv Median(ZelH264Mv a, ZelH264Mv b, ZelH264Mv c)
{
    ZelInt32 packed[3];
    memcpy(&packed[0], &a, 4);
    memcpy(&packed[1], &b, 4);
    memcpy(&packed[2], &c, 4);
    const __m128i va = _mm_cvtsi32_si128(packed[0]), vb = _mm_cvtsi32_si128(packed[1]);
    const __m128i vc = _mm_cvtsi32_si128(packed[2]);
    const __m128i median =
        _mm_max_epi16(_mm_min_epi16(va, vb), _mm_min_epi16(_mm_max_epi16(va, vb), vc));
    const ZelInt32 result = _mm_cvtsi128_si32(median);
    ZelH264Mv out;
    memcpy(&out, &result, 4);
    return out;
}

// The motion vector prediction for the partition whose neighbours the
// slots give; shape and second as the public entry describes.
inline void Predict(const ZelH264Mv *vectors, const ZelInt16 *references, const NeighbourSlots &slots,
                    ZelUint32 shape, bool second, ZelInt32 refIdx, ZelH264Mv *out)
{
    const Neighbour a = {vectors[slots.vectorA], references[slots.referenceA]};
    const Neighbour b = {vectors[slots.vectorB], references[slots.referenceB]};
    Neighbour c = {vectors[slots.vectorC], references[slots.referenceC]};
    if (c.ref == ZEL_H264_REF_UNAVAILABLE)
        c = {vectors[slots.vectorD], references[slots.referenceD]};
    if (c.ref == ZEL_H264_REF_UNAVAILABLE)
        c.mv.x = c.mv.y = 0;

    if (shape == 1)
    {
        if (!second && b.ref == refIdx)
        {
            *out = b.mv;
            return;
        }
        if (second && a.ref == refIdx)
        {
            *out = a.mv;
            return;
        }
    }
    else if (shape == 2)
    {
        if (!second && a.ref == refIdx)
        {
            *out = a.mv;
            return;
        }
        if (second && c.ref == refIdx)
        {
            *out = c.mv;
            return;
        }
    }
    if (b.ref == ZEL_H264_REF_UNAVAILABLE && c.ref == ZEL_H264_REF_UNAVAILABLE && a.ref != ZEL_H264_REF_UNAVAILABLE)
    {
        *out = a.mv;
        return;
    }
    int matches = (a.ref == refIdx) + (b.ref == refIdx) + (c.ref == refIdx);
    if (matches == 1)
    {
        *out = a.ref == refIdx ? a.mv : (b.ref == refIdx ? b.mv : c.mv);
        return;
    }
    *out = Median(a.mv, b.mv, c.mv);
}

}  // namespace

void ZelH264MbRecordClear(ZelH264MbRecord *record)
{
    static_assert(sizeof(ZelH264MbRecord) >= 16, "one vector store at least");
    const ZelInt32 lumaOffset = record->lumaOffset, chromaOffset = record->chromaOffset;
    const ZelUint16 sliceId = record->sliceId;
    // Vector stores, not the string store memset makes of this size: the
    // narrow stores that decoding the macroblock makes next into the same
    // lines waited for a string store to drain.
    unsigned char *bytes = reinterpret_cast<unsigned char *>(record);
    const __m128i zero = _mm_setzero_si128();
    size_t at = 0;
    for (; at + 16 <= sizeof *record; at += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + at), zero);
    if (at < sizeof *record)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + sizeof *record - 16), zero);
    record->type = ZEL_H264_MB_INTRA16X16;
    record->partitionMode = 1;
    record->lumaOffset = lumaOffset;
    record->chromaOffset = chromaOffset;
    record->sliceId = sliceId;
}

void ZelH264MbRecordsInit(ZelH264MbRecord *records, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++)
        ZelH264MbRecordClear(&records[i]);
}

void ZelH264MbRecordClearMotion(ZelH264MbRecord *record)
{
    memset(record->mvL0, 0, sizeof record->mvL0);
    memset(record->mvL1, 0, sizeof record->mvL1);
    memset(record->refIdxL0, 0, sizeof record->refIdxL0);
    memset(record->subPartitionMode, 0, sizeof record->subPartitionMode);
    memset(record->nonZero, 0, sizeof record->nonZero);
    memset(record->predictedResidual, 0, sizeof record->predictedResidual);
    memset(record->intraModes, 0, sizeof record->intraModes);
    memset(record->cabacNeighbour, 0, sizeof record->cabacNeighbour);
    record->codedBlockPattern = 0;
    record->transform8x8 = 0;
    record->directSkip = 0;
}

void ZelH264NeighbourTableBuild(ZelUint8 table[24], ZelUint32 availability)
{
    const ZelUint8 A = ZEL_H264_NEIGHBOUR_A, B = ZEL_H264_NEIGHBOUR_B, C = ZEL_H264_NEIGHBOUR_C,
                   D = ZEL_H264_NEIGHBOUR_D;
    memset(table, 15, 24);
    if (!(availability & A))
    {
        for (int i : {0, 16, 20})
            table[i] &= (ZelUint8)~A;
        for (int i : {2, 8, 10, 18, 22})
            table[i] &= (ZelUint8)~(A | D);
    }
    if (!(availability & B))
    {
        for (int i : {1, 4})
            table[i] &= (ZelUint8)~(B | C | D);
        for (int i : {0, 16, 20})
            table[i] &= (ZelUint8)~(B | C);
        for (int i : {5, 17, 21})
            table[i] &= (ZelUint8)~(B | D);
    }
    if (!(availability & C))
        for (int i : {5, 17, 21})
            table[i] &= (ZelUint8)~C;
    if (!(availability & D))
        for (int i : {0, 16, 20})
            table[i] &= (ZelUint8)~D;
    // Their above-right block comes later in decoding order or lies in the
    // macroblock to the right.
    for (int i : {3, 7, 11, 13, 15, 19, 23})
        table[i] &= (ZelUint8)~C;
}

void ZelH264MarkSliceStart(ZelUint8 *availability, ZelUint8 *sliceStart, ZelUint32 firstMb, ZelUint32 widthInMbs,
                           ZelUint32 mbCount)
{
    if (firstMb >= mbCount || widthInMbs == 0)
        return;
    const ZelUint8 BCD = ZEL_H264_NEIGHBOUR_B | ZEL_H264_NEIGHBOUR_C | ZEL_H264_NEIGHBOUR_D;
    sliceStart[firstMb] = 1;
    availability[firstMb] &= (ZelUint8)~(BCD | ZEL_H264_NEIGHBOUR_A);
    // The first row of the slice: every macroblock's upper neighbours lie
    // in an earlier slice (or outside the picture).
    ZelUint32 passed = 0;
    for (ZelUint32 mb = firstMb + 1; mb < mbCount && passed < widthInMbs - 1 && !sliceStart[mb]; mb++, passed++)
        availability[mb] &= (ZelUint8)~BCD;
    ZelUint32 below = firstMb + widthInMbs;
    if (passed == widthInMbs - 1 && below < mbCount)
    {
        // The macroblock below left of the first one sees the first one
        // above right of it, in its own slice; the one below the first one
        // sees an earlier slice above left of it.
        if (firstMb % widthInMbs != 0)
            availability[below - 1] |= ZEL_H264_NEIGHBOUR_C;
        if (!sliceStart[below])
            availability[below] &= (ZelUint8)~ZEL_H264_NEIGHBOUR_D;
    }
}

namespace {

// The neighbours the availability bits name, null where one is missing.
struct NeighbourRecords
{
    const ZelH264MbRecord *a, *b, *c, *d;
};

inline NeighbourRecords FindNeighbours(const ZelH264MbRecord *current, ZelUint32 availability, ZelUint32 widthInMbs)
{
    NeighbourRecords n;
    n.a = (availability & ZEL_H264_NEIGHBOUR_A) ? current - 1 : nullptr;
    n.b = (availability & ZEL_H264_NEIGHBOUR_B) ? current - widthInMbs : nullptr;
    n.c = (availability & ZEL_H264_NEIGHBOUR_C) ? current - widthInMbs + 1 : nullptr;
    n.d = (availability & ZEL_H264_NEIGHBOUR_D) ? current - widthInMbs - 1 : nullptr;
    return n;
}

inline const ZelH264MbRecord *InterOrNull(const ZelH264MbRecord *n)
{
    return n != nullptr && n->type >= ZEL_H264_MB_INTER ? n : nullptr;
}

// One list's vector window: the blocks of the inter neighbours that border
// the current macroblock, zero everywhere else. Each neighbour's type is
// looked at once, not at each of its blocks.
inline void FillVectorWindow(const NeighbourRecords &n, const ZelH264Mv (ZelH264MbRecord::*list)[16],
                             ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW])
{
    memset(vectors, 0, sizeof(ZelH264Mv) * ZEL_H264_VECTOR_WINDOW);
    if (const ZelH264MbRecord *d = InterOrNull(n.d))
        vectors[VectorIndex(-1, -1)] = (d->*list)[15];
    if (const ZelH264MbRecord *b = InterOrNull(n.b))
        for (int x = 0; x < 4; x++)
            vectors[VectorIndex(x, -1)] = (b->*list)[kZScan[3][x]];
    if (const ZelH264MbRecord *c = InterOrNull(n.c))
        vectors[VectorIndex(4, -1)] = (c->*list)[kZScan[3][0]];
    if (const ZelH264MbRecord *a = InterOrNull(n.a))
        for (int y = 0; y < 4; y++)
            vectors[VectorIndex(-1, y)] = (a->*list)[kZScan[y][3]];
}

// The reference window: per neighbour 8x8 block bordering the current
// macroblock its list-0 index, -1 for an intra neighbour, -2 for a missing
// one; the current macroblock's own entries 0.
inline void FillReferenceWindow(const NeighbourRecords &n, ZelInt16 references[ZEL_H264_REFERENCE_WINDOW])
{
    for (int i = 0; i < ZEL_H264_REFERENCE_WINDOW; i++)
        references[i] = ZEL_H264_REF_UNAVAILABLE;
    // The current macroblock's own 8x8 entries start at 0 and are filled by
    // the caller as its partitions are decoded.
    references[5] = references[6] = references[9] = references[10] = 0;
    auto index = [](const ZelH264MbRecord *r, int block) -> ZelInt16 {
        return r->type < ZEL_H264_MB_INTER ? (ZelInt16)-1 : (ZelInt16)r->refIdxL0[block >> 2];
    };
    if (n.d != nullptr)
        references[ReferenceIndex(-1, -1)] = index(n.d, 15);
    if (n.b != nullptr)
    {
        references[ReferenceIndex(0, -1)] = index(n.b, kZScan[3][0]);
        references[ReferenceIndex(2, -1)] = index(n.b, kZScan[3][2]);
    }
    if (n.c != nullptr)
        references[ReferenceIndex(4, -1)] = index(n.c, kZScan[3][0]);
    if (n.a != nullptr)
    {
        references[ReferenceIndex(-1, 0)] = index(n.a, kZScan[0][3]);
        references[ReferenceIndex(-1, 2)] = index(n.a, kZScan[2][3]);
    }
}

}  // namespace

void ZelH264GatherNeighbourMotion(const ZelH264MbRecord *current, ZelUint32 availability, ZelUint32 widthInMbs,
                                  ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW],
                                  ZelInt16 references[ZEL_H264_REFERENCE_WINDOW])
{
    const NeighbourRecords n = FindNeighbours(current, availability, widthInMbs);
    FillVectorWindow(n, &ZelH264MbRecord::mvL0, vectors);
    FillReferenceWindow(n, references);
}

void ZelH264PredictMotionVector(const ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW],
                                const ZelInt16 references[ZEL_H264_REFERENCE_WINDOW], ZelUint32 shape,
                                ZelInt32 refIdx, ZelUint32 partition, ZelUint32 subBlock, ZelUint32 widthClass,
                                ZelH264Mv *out)
{
    const int block = (int)(4 * (partition & 3) + (subBlock & 3));
    Predict(vectors, references, kSlots.at[block][widthClass & 3], shape, partition != 0, refIdx, out);
}

void ZelH264PredictMotionVectorMedian(const ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW],
                                      const ZelInt16 references[ZEL_H264_REFERENCE_WINDOW], ZelInt32 refIdx,
                                      ZelH264Mv *out)
{
    Predict(vectors, references, kSlots.at[0][3], 3, false, refIdx, out);
}

void ZelH264PredictSkipMotionVector(const ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW],
                                    const ZelInt16 references[ZEL_H264_REFERENCE_WINDOW], ZelUint32 availability,
                                    ZelH264Mv *out)
{
    Neighbour a = At(vectors, references, -1, 0), b = At(vectors, references, 0, -1);
    bool aStill = a.ref == 0 && a.mv.x == 0 && a.mv.y == 0;
    bool bStill = b.ref == 0 && b.mv.x == 0 && b.mv.y == 0;
    if (!(availability & ZEL_H264_NEIGHBOUR_A) || !(availability & ZEL_H264_NEIGHBOUR_B) || aStill || bStill)
    {
        out->x = out->y = 0;
        return;
    }
    ZelH264PredictMotionVectorMedian(vectors, references, 0, out);
}

void ZelH264GatherChromaDc(ZelInt16 out[4], const ZelInt16 *coefficients, ZelInt32 pitch)
{
    out[0] = coefficients[0];
    out[1] = coefficients[4];
    out[2] = coefficients[4 * pitch];
    out[3] = coefficients[4 * pitch + 4];
}

void ZelH264Reorder4x4BlockFlags(ZelUint8 out[16], const ZelUint8 in[16], ZelBool reorder)
{
    static const ZelUint8 kOrder[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
    if (!reorder)
        return;
    for (int k = 0; k < 16; k++)
        out[k] = in[kOrder[k]];
}

void ZelH264Merge8x8BlockFlags(ZelUint8 out[16], const ZelUint8 in[16], ZelBool zScanOut)
{
    for (int q = 0; q < 4; q++)
    {
        int first = 8 * (q >> 1) + 2 * (q & 1);
        ZelUint8 any = (ZelUint8)(in[first] | in[first + 1] | in[first + 4] | in[first + 5]);
        if (zScanOut)
            memset(out + 4 * q, any, 4);
        else
            out[first] = out[first + 1] = out[first + 4] = out[first + 5] = any;
    }
}

void ZelH264SetCurrentMb(ZelH264MbContext *context, ZelUint32 mbAddr, ZelUint32 availability, ZelUint32 widthInMbs)
{
    context->mbAddress = mbAddr;
    context->mbY = mbAddr / widthInMbs;
    context->mbX = mbAddr % widthInMbs;
    ZelH264NeighbourTableBuild(context->neighbourTable, availability);
    context->codedBlockLuma = 0;
    context->codedBlockChroma = 0;
    context->mbStarted = 1;
}

void ZelH264GatherNeighbourContext(const ZelH264MbRecord *current, ZelUint32 availability, ZelUint32 widthInMbs,
                                   ZelH264MbContext *context)
{
    const NeighbourRecords around = FindNeighbours(current, availability, widthInMbs);
    FillVectorWindow(around, &ZelH264MbRecord::mvL0, context->vectorWindow[0]);
    FillReferenceWindow(around, context->referenceWindow[0]);
    // List 1: the same neighbours with their list-1 vectors.
    memcpy(context->referenceWindow[1], context->referenceWindow[0], sizeof context->referenceWindow[1]);
    FillVectorWindow(around, &ZelH264MbRecord::mvL1, context->vectorWindow[1]);

    ZelH264CabacNeighbours *c = &context->cabacNeighbours;
    memset(c, 0, sizeof *c);
    for (int i = 0; i < 2; i++)
        c->refIdxLeft[i] = c->refIdxTop[i] = -1;
    // Per side, A then B, with the side a constant to each one's stores.
    auto gather = [c](auto sideConstant, const ZelH264MbRecord *n) {
        constexpr int side = decltype(sideConstant)::value;
        if (n == nullptr)
            return;
        const ZelUint8 bit = (ZelUint8)(1u << side);
        const bool pcm = n->type == ZEL_H264_MB_IPCM;
        const bool skipped = n->type == ZEL_H264_MB_SKIP;
        const ZelUint8 *nb = n->cabacNeighbour;
        const ZelUint8 cbp = pcm ? 0x2F : n->codedBlockPattern;  // I_PCM: every luma bit, chroma 2
        c->available |= bit;
        c->notSkippedCount += skipped ? 0 : 1;
        c->typeAboveOneCount += n->type > 1 ? 1 : 0;
        const int lumaBits = side == 0 ? ((cbp >> 1) & 1) | (((cbp >> 3) & 1) << 1)
                                       : ((cbp >> 2) & 1) | (((cbp >> 3) & 1) << 1);
        (side == 0 ? c->cbpLumaA : c->cbpLumaB) = (ZelUint8)lumaBits;
        c->cbpChroma0 |= (cbp >> 4) != 0 ? bit : 0;
        c->cbpChroma1 |= (cbp >> 4) == 2 ? bit : 0;
        c->intraChroma |= (n->type < ZEL_H264_MB_INTER && !pcm && n->intraChromaPredMode != 0) ? bit : 0;
        // Every coded-block byte as 0 or 1 (1 throughout for I_PCM), all 27
        // at once: two overlapping 16-byte loads, each byte the lesser of
        // itself and 1.
        const __m128i one = _mm_set1_epi8(1), pcmAll = _mm_set1_epi8(pcm ? 1 : 0);
        constexpr int kHigh = ZEL_H264_CABAC_NEIGHBOUR_BYTES - 16;
        const __m128i low = _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(nb)), one);
        const __m128i high = _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(nb + kHigh)), one);
        ZelUint8 flags[ZEL_H264_CABAC_NEIGHBOUR_BYTES], coded[ZEL_H264_CABAC_NEIGHBOUR_BYTES];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(flags), low);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(flags + kHigh), high);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coded), _mm_max_epu8(low, pcmAll));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coded + kHigh), _mm_max_epu8(high, pcmAll));
        c->transform8x8 |= (ZelUint8)(flags[ZEL_H264_CABAC_NB_TRANSFORM8X8] << side);
        c->baseMode |= (ZelUint8)(flags[ZEL_H264_CABAC_NB_BASE_MODE] << side);
        c->motionPrediction |= (ZelUint8)(flags[ZEL_H264_CABAC_NB_MOTION_PREDICTION] << side);
        c->residualPrediction |= (ZelUint8)(flags[ZEL_H264_CABAC_NB_RESIDUAL_PREDICTION] << side);
        for (int k = 0; k < 3; k++)
            c->cbfDc[k] |= (ZelUint8)(coded[ZEL_H264_CABAC_NB_DC + k] << side);
        ZelInt8 *ref = side == 0 ? c->refIdxLeft : c->refIdxTop;
        if (side == 0)
        {
            memcpy(c->cbfLumaLeft, coded + ZEL_H264_CABAC_NB_LUMA_RIGHT, 4);
            memcpy(c->cbfCbLeft, coded + ZEL_H264_CABAC_NB_CB_RIGHT, 2);
            memcpy(c->cbfCrLeft, coded + ZEL_H264_CABAC_NB_CR_RIGHT, 2);
            memcpy(c->cbf8x8Left, coded + ZEL_H264_CABAC_NB_LUMA8X8_RIGHT, 2);
        }
        else
        {
            memcpy(c->cbfLumaTop, coded + ZEL_H264_CABAC_NB_LUMA_BOTTOM, 4);
            memcpy(c->cbfCbTop, coded + ZEL_H264_CABAC_NB_CB_BOTTOM, 2);
            memcpy(c->cbfCrTop, coded + ZEL_H264_CABAC_NB_CR_BOTTOM, 2);
            memcpy(c->cbf8x8Top, coded + ZEL_H264_CABAC_NB_LUMA8X8_BOTTOM, 2);
        }
        for (int k = 0; k < 2; k++)
        {
            // The 8x8 blocks bordering the current macroblock: A's right
            // column (1, 3), B's bottom row (2, 3). Skipped and direct
            // partitions count as index 0.
            if (n->type >= ZEL_H264_MB_INTER)
                ref[k] = (skipped || n->directSkip) ? 0 : n->refIdxL0[side == 0 ? 1 + 2 * k : 2 + k];
        }
    };
    gather(std::integral_constant<int, 0>{}, around.a);
    gather(std::integral_constant<int, 1>{}, around.b);
}
