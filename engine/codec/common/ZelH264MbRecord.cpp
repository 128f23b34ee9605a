#include "ZelH264MbRecord.h"

#include "ZelH264CodecCommon.h"

#include <emmintrin.h>
#include <stddef.h>
#include <string.h>

#include <initializer_list>

// The motion windows are laid out as ZelH264MbRecord.h describes, with the
// inline predictions.

namespace {

namespace Mvp = ZelH264MvPrediction;
using Mvp::kZScan;
using Mvp::ReferenceIndex;
using Mvp::VectorIndex;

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

namespace {

// The 24 masks of each combination of the four neighbour bits, worked out
// once: every macroblock takes its table from them.
struct NeighbourTables
{
    ZelUint8 at[16][24];
};

constexpr void BuildNeighbourTable(ZelUint8 table[24], ZelUint32 availability)
{
    const ZelUint8 A = ZEL_H264_NEIGHBOUR_A, B = ZEL_H264_NEIGHBOUR_B, C = ZEL_H264_NEIGHBOUR_C,
                   D = ZEL_H264_NEIGHBOUR_D;
    for (int i = 0; i < 24; i++)
        table[i] = 15;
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

constexpr NeighbourTables MakeNeighbourTables()
{
    NeighbourTables t{};
    for (ZelUint32 bits = 0; bits < 16; bits++)
        BuildNeighbourTable(t.at[bits], bits);
    return t;
}

constexpr NeighbourTables kNeighbourTables = MakeNeighbourTables();
static_assert((ZEL_H264_NEIGHBOUR_A | ZEL_H264_NEIGHBOUR_B | ZEL_H264_NEIGHBOUR_C | ZEL_H264_NEIGHBOUR_D) == 15,
              "the four neighbour bits index the tables");

}  // namespace

void ZelH264NeighbourTableBuild(ZelUint8 table[24], ZelUint32 availability)
{
    memcpy(table, kNeighbourTables.at[availability & 15], 24);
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

// The available neighbours that are inter coded, null for the others: each
// neighbour's type looked at once, not at each of its blocks and lists.
inline NeighbourRecords InterNeighbours(const NeighbourRecords &n)
{
    return {InterOrNull(n.a), InterOrNull(n.b), InterOrNull(n.c), InterOrNull(n.d)};
}

// One list's vector window: the blocks of the inter neighbours that border
// the current macroblock, zero everywhere else, stored as whole 16-byte
// rows of entries (zero stores and single entries of this size become a
// string store, slow to start): entries 0-3 D and B's first three blocks,
// 4-7 B's last, C and A's first, then A's others at 12, 18 and 24.
inline void FillVectorWindow(const NeighbourRecords &inter, const ZelH264Mv (ZelH264MbRecord::*list)[16],
                             ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW])
{
    static_assert(sizeof(ZelH264Mv) * ZEL_H264_VECTOR_WINDOW == 7 * 16 + 8, "seven vector stores and a half");
    static_assert(VectorIndex(-1, -1) == 0 && VectorIndex(0, -1) == 1 && VectorIndex(3, -1) == 4 &&
                      VectorIndex(4, -1) == 5 && VectorIndex(-1, 0) == 6 && VectorIndex(-1, 1) == 12 &&
                      VectorIndex(-1, 2) == 18 && VectorIndex(-1, 3) == 24,
                  "the rows below");
    // A missing or intra neighbour reads zero vectors.
    static const ZelH264Mv kNone[16] = {};
    auto of = [list](const ZelH264MbRecord *r) { return r != nullptr ? (r->*list) : kNone; };
    const ZelH264Mv *a = of(inter.a), *b = of(inter.b), *c = of(inter.c), *d = of(inter.d);
    auto word = [](const ZelH264Mv &v) {
        ZelInt32 w;
        memcpy(&w, &v, sizeof w);
        return w;
    };
    const __m128i zero = _mm_setzero_si128();
    __m128i *rows = reinterpret_cast<__m128i *>(vectors);
    _mm_storeu_si128(rows, _mm_setr_epi32(word(d[15]), word(b[kZScan[3][0]]), word(b[kZScan[3][1]]),
                                          word(b[kZScan[3][2]])));
    _mm_storeu_si128(rows + 1, _mm_setr_epi32(word(b[kZScan[3][3]]), word(c[kZScan[3][0]]), word(a[kZScan[0][3]]), 0));
    _mm_storeu_si128(rows + 2, zero);
    _mm_storeu_si128(rows + 3, _mm_cvtsi32_si128(word(a[kZScan[1][3]])));
    _mm_storeu_si128(rows + 4, _mm_setr_epi32(0, 0, word(a[kZScan[2][3]]), 0));
    _mm_storeu_si128(rows + 5, zero);
    _mm_storeu_si128(rows + 6, _mm_cvtsi32_si128(word(a[kZScan[3][3]])));
    _mm_storel_epi64(rows + 7, zero);
}

// The reference window: per neighbour 8x8 block bordering the current
// macroblock its list-0 index, -1 for an intra neighbour, -2 for a missing
// one; the current macroblock's own entries 0 (the caller fills them as its
// partitions are decoded). Formed apart from the window, then stored whole.
inline void FillReferenceWindow(const NeighbourRecords &n, const NeighbourRecords &inter,
                                ZelInt16 references[ZEL_H264_REFERENCE_WINDOW])
{
    constexpr ZelInt16 X = ZEL_H264_REF_UNAVAILABLE;
    ZelInt16 r[ZEL_H264_REFERENCE_WINDOW] = {X, X, X, X, X, 0, 0, X, X, 0, 0, X};
    // The 8x8 block of z-scan 4x4 block `block`, or -1 for an intra one.
    auto index = [](const ZelH264MbRecord *record, const ZelH264MbRecord *inter, int block) -> ZelInt16 {
        return inter != nullptr ? (ZelInt16)record->refIdxL0[block >> 2] : (ZelInt16)-1;
    };
    if (n.d != nullptr)
        r[ReferenceIndex(-1, -1)] = index(n.d, inter.d, 15);
    if (n.b != nullptr)
    {
        r[ReferenceIndex(0, -1)] = index(n.b, inter.b, kZScan[3][0]);
        r[ReferenceIndex(2, -1)] = index(n.b, inter.b, kZScan[3][2]);
    }
    if (n.c != nullptr)
        r[ReferenceIndex(4, -1)] = index(n.c, inter.c, kZScan[3][0]);
    if (n.a != nullptr)
    {
        r[ReferenceIndex(-1, 0)] = index(n.a, inter.a, kZScan[0][3]);
        r[ReferenceIndex(-1, 2)] = index(n.a, inter.a, kZScan[2][3]);
    }
    memcpy(references, r, sizeof r);
}

}  // namespace

void ZelH264GatherNeighbourMotion(const ZelH264MbRecord *current, ZelUint32 availability, ZelUint32 widthInMbs,
                                  ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW],
                                  ZelInt16 references[ZEL_H264_REFERENCE_WINDOW])
{
    const NeighbourRecords n = FindNeighbours(current, availability, widthInMbs);
    const NeighbourRecords inter = InterNeighbours(n);
    FillVectorWindow(inter, &ZelH264MbRecord::mvL0, vectors);
    FillReferenceWindow(n, inter, references);
}

void ZelH264PredictMotionVector(const ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW],
                                const ZelInt16 references[ZEL_H264_REFERENCE_WINDOW], ZelUint32 shape,
                                ZelInt32 refIdx, ZelUint32 partition, ZelUint32 subBlock, ZelUint32 widthClass,
                                ZelH264Mv *out)
{
    *out = ZelH264PredictMotionVectorInline(vectors, references, shape, refIdx, partition, subBlock, widthClass);
}

void ZelH264PredictMotionVectorMedian(const ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW],
                                      const ZelInt16 references[ZEL_H264_REFERENCE_WINDOW], ZelInt32 refIdx,
                                      ZelH264Mv *out)
{
    *out = ZelH264PredictMotionVectorMedianInline(vectors, references, refIdx);
}

void ZelH264PredictSkipMotionVector(const ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW],
                                    const ZelInt16 references[ZEL_H264_REFERENCE_WINDOW], ZelUint32 availability,
                                    ZelH264Mv *out)
{
    *out = ZelH264SkipMotionVectorFromMedian(vectors, references, availability,
                                             ZelH264PredictMotionVectorMedianInline(vectors, references, 0));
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

namespace {

// Where each of a record's CABAC neighbour bytes goes in the gathered
// conditions, which keep the same byte order: A's value (the right-hand
// entries), B's (the bottom ones), A's in bit 0 with B's in bit 1 (the DC
// flags and the macroblock flags), per lane of two overlapping 16-byte
// vectors, bytes 0-15 and 11-26.
constexpr int kHighLanes = ZEL_H264_CABAC_NEIGHBOUR_BYTES - 16;

struct LaneMasks
{
    ZelUint8 fromA[32], fromB[32], bothCoded[32], bothFlags[32];
};

constexpr LaneMasks MakeLaneMasks()
{
    LaneMasks m{};
    auto in = [](int byte, int first, int count) { return byte >= first && byte < first + count; };
    for (int byte = 0; byte < ZEL_H264_CABAC_NEIGHBOUR_BYTES; byte++)
    {
        const bool right = in(byte, ZEL_H264_CABAC_NB_LUMA_RIGHT, 4) || in(byte, ZEL_H264_CABAC_NB_CB_RIGHT, 2) ||
                           in(byte, ZEL_H264_CABAC_NB_CR_RIGHT, 2) || in(byte, ZEL_H264_CABAC_NB_LUMA8X8_RIGHT, 2);
        const bool bottom = in(byte, ZEL_H264_CABAC_NB_LUMA_BOTTOM, 4) || in(byte, ZEL_H264_CABAC_NB_CB_BOTTOM, 2) ||
                            in(byte, ZEL_H264_CABAC_NB_CR_BOTTOM, 2) || in(byte, ZEL_H264_CABAC_NB_LUMA8X8_BOTTOM, 2);
        const bool dc = in(byte, ZEL_H264_CABAC_NB_DC, 3);
        const bool flag = byte >= ZEL_H264_CABAC_NB_TRANSFORM8X8;
        m.fromA[byte] = right || dc ? 0xFF : 0;
        m.fromB[byte] = bottom ? 0xFF : 0;
        m.bothCoded[byte] = dc ? 0xFF : 0;
        m.bothFlags[byte] = flag ? 0xFF : 0;
    }
    return m;
}

constexpr LaneMasks kLaneMasks = MakeLaneMasks();

static_assert(offsetof(ZelH264CabacNeighbours, cbfLumaLeft) == ZEL_H264_CABAC_NB_LUMA_RIGHT &&
                  offsetof(ZelH264CabacNeighbours, cbfLumaTop) == ZEL_H264_CABAC_NB_LUMA_BOTTOM &&
                  offsetof(ZelH264CabacNeighbours, cbfCbLeft) == ZEL_H264_CABAC_NB_CB_RIGHT &&
                  offsetof(ZelH264CabacNeighbours, cbfCbTop) == ZEL_H264_CABAC_NB_CB_BOTTOM &&
                  offsetof(ZelH264CabacNeighbours, cbfCrLeft) == ZEL_H264_CABAC_NB_CR_RIGHT &&
                  offsetof(ZelH264CabacNeighbours, cbfCrTop) == ZEL_H264_CABAC_NB_CR_BOTTOM &&
                  offsetof(ZelH264CabacNeighbours, cbfDc) == ZEL_H264_CABAC_NB_DC &&
                  offsetof(ZelH264CabacNeighbours, cbf8x8Left) == ZEL_H264_CABAC_NB_LUMA8X8_RIGHT &&
                  offsetof(ZelH264CabacNeighbours, cbf8x8Top) == ZEL_H264_CABAC_NB_LUMA8X8_BOTTOM &&
                  offsetof(ZelH264CabacNeighbours, transform8x8) == ZEL_H264_CABAC_NB_TRANSFORM8X8 &&
                  offsetof(ZelH264CabacNeighbours, baseMode) == ZEL_H264_CABAC_NB_BASE_MODE &&
                  offsetof(ZelH264CabacNeighbours, motionPrediction) == ZEL_H264_CABAC_NB_MOTION_PREDICTION &&
                  offsetof(ZelH264CabacNeighbours, residualPrediction) == ZEL_H264_CABAC_NB_RESIDUAL_PREDICTION &&
                  offsetof(ZelH264CabacNeighbours, available) == ZEL_H264_CABAC_NEIGHBOUR_BYTES,
              "the gathered conditions keep the record's byte order");

// A neighbour's CABAC bytes in one lane vector (first byte at `at`): each
// made 0 or 1 (`flags`), and with every coded-block flag set for I_PCM
// (`coded`); zero for a missing neighbour.
struct NeighbourBytes
{
    __m128i flags, coded;
};

inline NeighbourBytes BytesOf(const ZelH264MbRecord *n, int at)
{
    if (n == nullptr)
        return {_mm_setzero_si128(), _mm_setzero_si128()};
    const __m128i one = _mm_set1_epi8(1);
    const __m128i flags =
        _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(n->cabacNeighbour + at)), one);
    // I_PCM is rare: a branch, not a broadcast of its test.
    return {flags, n->type == ZEL_H264_MB_IPCM ? one : flags};
}

// The gathered bytes at..at + 15 from both neighbours' bytes there.
inline __m128i CombineLanes(const ZelH264MbRecord *a, const ZelH264MbRecord *b, int at)
{
    auto mask = [at](const ZelUint8 *m) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(m + at)); };
    const NeighbourBytes x = BytesOf(a, at), y = BytesOf(b, at);
    const __m128i coded = _mm_or_si128(_mm_and_si128(x.coded, mask(kLaneMasks.fromA)),
                                       _mm_or_si128(_mm_and_si128(y.coded, mask(kLaneMasks.fromB)),
                                                    _mm_and_si128(_mm_add_epi8(y.coded, y.coded),
                                                                  mask(kLaneMasks.bothCoded))));
    const __m128i flags = _mm_and_si128(_mm_or_si128(x.flags, _mm_add_epi8(y.flags, y.flags)), mask(kLaneMasks.bothFlags));
    return _mm_or_si128(coded, flags);
}

// One neighbour's conditions outside the CABAC bytes.
struct SideConditions
{
    bool available, notSkipped, typeAboveOne, chromaNonZero, chromaTwo, intraChroma;
    ZelUint8 cbp;
    ZelInt8 refIdx[2];
};

// firstBlock and blockStep name the neighbour's two 8x8 blocks that border
// the current macroblock.
inline SideConditions SideOf(const ZelH264MbRecord *n, int firstBlock, int blockStep)
{
    SideConditions s = {};
    s.refIdx[0] = s.refIdx[1] = -1;
    if (n == nullptr)
        return s;
    const ZelUint16 type = n->type;
    const bool pcm = type == ZEL_H264_MB_IPCM, skipped = type == ZEL_H264_MB_SKIP;
    s.cbp = pcm ? 0x2F : n->codedBlockPattern;  // I_PCM: every luma bit, chroma 2
    s.available = true;
    s.notSkipped = !skipped;
    s.typeAboveOne = type > 1;
    s.chromaNonZero = (s.cbp >> 4) != 0;
    s.chromaTwo = (s.cbp >> 4) == 2;
    s.intraChroma = type < ZEL_H264_MB_INTER && !pcm && n->intraChromaPredMode != 0;
    // Skipped and direct partitions count as index 0.
    if (type >= ZEL_H264_MB_INTER)
        for (int k = 0; k < 2; k++)
            s.refIdx[k] = (skipped || n->directSkip) ? 0 : n->refIdxL0[firstBlock + blockStep * k];
    return s;
}

}  // namespace

void ZelH264GatherNeighbourContext(const ZelH264MbRecord *current, ZelUint32 availability, ZelUint32 widthInMbs,
                                   ZelH264MbContext *context)
{
    const NeighbourRecords around = FindNeighbours(current, availability, widthInMbs);
    const NeighbourRecords inter = InterNeighbours(around);
    FillVectorWindow(inter, &ZelH264MbRecord::mvL0, context->vectorWindow[0]);
    FillReferenceWindow(around, inter, context->referenceWindow[0]);
    // List 1: the same neighbours with their list-1 vectors.
    memcpy(context->referenceWindow[1], context->referenceWindow[0], sizeof context->referenceWindow[1]);
    FillVectorWindow(inter, &ZelH264MbRecord::mvL1, context->vectorWindow[1]);

    // The CABAC bytes a vector at a time into the same byte order (the two
    // stores overlap where both give the same bytes), the rest per side:
    // A's right 8x8 blocks (1, 3) and B's bottom ones (2, 3).
    const __m128i low = CombineLanes(around.a, around.b, 0), high = CombineLanes(around.a, around.b, kHighLanes);
    const SideConditions a = SideOf(around.a, 1, 2), b = SideOf(around.b, 2, 1);
    ZelH264CabacNeighbours *c = &context->cabacNeighbours;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(c);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes), low);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + kHighLanes), high);
    auto both = [](bool fromA, bool fromB) { return (ZelUint8)(fromA | fromB << 1); };
    c->available = both(a.available, b.available);
    c->notSkippedCount = (ZelUint8)(a.notSkipped + b.notSkipped);
    c->typeAboveOneCount = (ZelUint8)(a.typeAboveOne + b.typeAboveOne);
    c->cbpLumaA = (ZelUint8)(((a.cbp >> 1) & 1) | (((a.cbp >> 3) & 1) << 1));
    c->cbpLumaB = (ZelUint8)(((b.cbp >> 2) & 1) | (((b.cbp >> 3) & 1) << 1));
    c->cbpChroma0 = both(a.chromaNonZero, b.chromaNonZero);
    c->cbpChroma1 = both(a.chromaTwo, b.chromaTwo);
    c->intraChroma = both(a.intraChroma, b.intraChroma);
    memcpy(c->refIdxLeft, a.refIdx, 2);
    memcpy(c->refIdxTop, b.refIdx, 2);
}
