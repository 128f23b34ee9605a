// Per-macroblock records of a layer, the neighbour availability masks and
// the motion-vector predictors (clauses 8.4.1.1 and 8.4.1.3).
//
// Every layer keeps one ZelH264MbRecord per macroblock of its picture, in
// raster order. The slice decoders and the macroblock coder write them; the
// codec-common operations read them to find neighbours, predict vectors,
// deblock and predict a higher layer. The operations keep no state and write
// only what they are given, so each thread works on its own records range
// and working context.
#ifndef ZEL_H264_MB_RECORD_H
#define ZEL_H264_MB_RECORD_H

#include <emmintrin.h>
#include <string.h>

#include "ZelH264CodecKernels.h"
#include "ZelTypes.h"

// Macroblock type codes.
#define ZEL_H264_MB_INTRA4X4 0u
#define ZEL_H264_MB_INTRA8X8 1u
#define ZEL_H264_MB_INTRA16X16 2u
#define ZEL_H264_MB_IPCM 3u
#define ZEL_H264_MB_INTRA_BASE 10u     // intra predicted from the base layer
#define ZEL_H264_MB_INTER 100u         // this and above: inter
#define ZEL_H264_MB_SKIP 101u          // skipped, no residual
#define ZEL_H264_MB_INTER_INHERITED 110u

// Neighbour availability bits: A left, B above, C above right, D above left.
#define ZEL_H264_NEIGHBOUR_A 8u
#define ZEL_H264_NEIGHBOUR_B 4u
#define ZEL_H264_NEIGHBOUR_C 2u
#define ZEL_H264_NEIGHBOUR_D 1u

// Reference index of a window entry whose neighbour is not available.
#define ZEL_H264_REF_UNAVAILABLE (-2)

// Layout of a record's CABAC neighbour bytes, written by the CABAC coder or
// parser once the macroblock is done: coded_block_flag of the blocks that
// border the macroblocks to the right and below, and the flags whose
// contexts depend on neighbours.
#define ZEL_H264_CABAC_NEIGHBOUR_BYTES 27
#define ZEL_H264_CABAC_NB_LUMA_RIGHT 0       // 4: luma 4x4 blocks 5, 7, 13, 15
#define ZEL_H264_CABAC_NB_LUMA_BOTTOM 4      // 4: luma 4x4 blocks 10, 11, 14, 15
#define ZEL_H264_CABAC_NB_CB_RIGHT 8         // 2: Cb 4x4 blocks 1, 3 (raster)
#define ZEL_H264_CABAC_NB_CB_BOTTOM 10       // 2: Cb 4x4 blocks 2, 3
#define ZEL_H264_CABAC_NB_CR_RIGHT 12        // 2
#define ZEL_H264_CABAC_NB_CR_BOTTOM 14       // 2
#define ZEL_H264_CABAC_NB_DC 16              // 3: luma (Intra16x16), Cb and Cr DC
#define ZEL_H264_CABAC_NB_LUMA8X8_RIGHT 19   // 2: luma 8x8 blocks 1, 3
#define ZEL_H264_CABAC_NB_LUMA8X8_BOTTOM 21  // 2: luma 8x8 blocks 2, 3
#define ZEL_H264_CABAC_NB_TRANSFORM8X8 23    // transform_size_8x8_flag
#define ZEL_H264_CABAC_NB_BASE_MODE 24       // base_mode_flag
#define ZEL_H264_CABAC_NB_MOTION_PREDICTION 25
#define ZEL_H264_CABAC_NB_RESIDUAL_PREDICTION 26

// The neighbour conditions of the current macroblock's CABAC contexts, as
// ZelH264GatherNeighbourContext leaves them in the working context. Where a
// value combines both neighbours A contributes bit 0 and B bit 1; a
// neighbour that is not available contributes nothing (the coders apply
// the standard's rule for missing neighbours through `available`). An
// I_PCM neighbour has every coded-block flag and pattern bit set. The first
// 27 bytes follow the record's CABAC neighbour bytes (A's right-hand
// entries in the left-hand fields, B's bottom ones in the top fields), so
// that they are gathered a vector at a time.
typedef struct ZelH264CabacNeighbours
{
    ZelUint8 cbfLumaLeft[4];     // A's right column, top to bottom
    ZelUint8 cbfLumaTop[4];      // B's bottom row, left to right
    ZelUint8 cbfCbLeft[2];
    ZelUint8 cbfCbTop[2];
    ZelUint8 cbfCrLeft[2];
    ZelUint8 cbfCrTop[2];
    ZelUint8 cbfDc[3];           // luma, Cb, Cr: A bit 0, B bit 1
    ZelUint8 cbf8x8Left[2];
    ZelUint8 cbf8x8Top[2];
    ZelUint8 transform8x8;
    ZelUint8 baseMode;
    ZelUint8 motionPrediction;
    ZelUint8 residualPrediction;
    ZelUint8 available;          // bit 0 A, bit 1 B
    ZelUint8 notSkippedCount;    // available and not skipped (mb_skip_flag)
    ZelUint8 typeAboveOneCount;  // available, type above 1 (mb_type of I slices)
    ZelUint8 cbpLumaA;           // bit 0: A's 8x8 bit 1, bit 1: A's 8x8 bit 3
    ZelUint8 cbpLumaB;           // bit 0: B's 8x8 bit 2, bit 1: B's 8x8 bit 3
    ZelUint8 cbpChroma0;         // chroma pattern not 0
    ZelUint8 cbpChroma1;         // chroma pattern 2, plus 4 (bin 1's offset)
    ZelUint8 intraChroma;        // intra_chroma_pred_mode not 0
    ZelInt8 refIdxLeft[2];       // A's right 8x8 blocks; 0 when skipped
    ZelInt8 refIdxTop[2];        // B's bottom 8x8 blocks; -1 intra or missing
} ZelH264CabacNeighbours;

struct ZelH264MbRecord
{
    ZelUint16 type;
    ZelUint8 qpY;
    ZelUint8 qpC;  // Cb's, and Cr's unless qpCrDiffers
    ZelH264Mv mvL0[16];    // one per 4x4 block, z-scan order
    ZelUint8 nonZero[16];            // coded coefficients per 4x4 block, z-scan
    ZelUint8 predictedResidual[16];  // per 4x4 block, with residual prediction
    ZelUint8 intraModes[16];         // per 4x4 block; [0] holds the Intra16x16 mode
    ZelInt32 lumaOffset;             // bytes from the plane's first sample
    ZelInt32 chromaOffset;
    ZelUint8 decoded;
    ZelUint8 deblocked;
    ZelUint8 disableDeblockingFilterIdc;  // 0..6
    ZelInt8 filterOffsetA;
    ZelInt8 filterOffsetB;
    // Inter: the P macroblock type (0 16x16, 1 16x8, 2 8x16, 3 8x8, 4 8x8
    // with every reference index 0; 0 and 9 have no motion edges inside).
    // Type 10: the base macroblock's intra kind.
    ZelUint8 partitionMode;
    ZelUint8 transform8x8;
    ZelUint8 intraChromaPredMode;
    ZelUint8 subPartitionMode[4];  // per 8x8 block
    ZelInt8 refIdxL0[4];           // per 8x8 block
    ZelH264Mv mvL1[16];
    ZelUint8 codedBlockPattern;
    ZelUint8 cabacNeighbour[ZEL_H264_CABAC_NEIGHBOUR_BYTES];
    // 16 bits: with 8, slice 4 and slice 260 would alias and a neighbour in
    // another slice would count as available; a large intra picture cut into
    // 1200-byte slices passes 256 slices.
    ZelUint16 sliceId;
    ZelUint8 directSkip;          // direct/skip mark for the ref_idx context
    ZelUint8 residualPrediction;  // residual predicted from the base layer
    // Per 8x8 block, which picture refIdxL0 names (its position in the
    // layer's decoded picture buffer), written with refIdxL0. Deblocking
    // compares pictures, not indices (clause 8.7.2.1): two indices of one
    // list may name the same picture.
    ZelUint8 refPicL0[4];
    // Cr's QP where second_chroma_qp_index_offset differs from the first.
    ZelUint8 qpCr;
    ZelUint8 qpCrDiffers;
    // Encoder: the first samples in the layer's source picture (lumaOffset
    // and chromaOffset above are those of the padded pictures).
    ZelInt32 sourceLumaOffset;
    ZelInt32 sourceChromaOffset;
    // Encoder: the coded vector differences per 4x4 block, z-scan order;
    // whether the final motion equals the motion derived from the layer
    // below, and per partition whether it is predicted from that motion.
    ZelH264Mv mvdL0[16];
    ZelUint8 motionUnchanged;
    ZelUint8 motionPredictionFlag[4];
};

// Each record: type 2, QPs 0, partition mode 1, everything else 0; the
// offsets and the slice identifier stay.
void ZelH264MbRecordsInit(ZelH264MbRecord *records, ZelUint32 count);
// One record as ZelH264MbRecordsInit leaves it.
void ZelH264MbRecordClear(ZelH264MbRecord *record);
// Clears both lists' vectors, reference indices, sub-partition modes, flags,
// intra modes, coded_block_pattern, CABAC values and the two marks.
void ZelH264MbRecordClearMotion(ZelH264MbRecord *record);

// The 24 per-block masks of one macroblock (16 luma in z-scan order, then
// Cb and Cr in raster order) from its neighbour bits.
void ZelH264NeighbourTableBuild(ZelUint8 table[24], ZelUint32 availability);

// Marks a slice start at firstMb in the per-macroblock availability bytes:
// the first macroblock loses every neighbour, the rest of its first row
// loses B, C and D; see the source for the row below.
void ZelH264MarkSliceStart(ZelUint8 *availability, ZelUint8 *sliceStart, ZelUint32 firstMb, ZelUint32 widthInMbs,
                           ZelUint32 mbCount);
// The decoder's name for it.
static inline void ZelH264MarkSliceMbs(ZelUint8 *availability, ZelUint8 *sliceStart, ZelUint32 firstMb,
                                       ZelUint32 widthInMbs, ZelUint32 mbCount)
{
    ZelH264MarkSliceStart(availability, sliceStart, firstMb, widthInMbs, mbCount);
}

// Makes mbAddr the context's current macroblock: its column and row, its
// neighbour table from availability; clears its coded-block bytes and sets
// the context's macroblock-started flag.
void ZelH264SetCurrentMb(ZelH264MbContext *context, ZelUint32 mbAddr, ZelUint32 availability, ZelUint32 widthInMbs);

// Fills both lists' motion windows of the context (list 1 takes list 0's
// reference indices: the codec predicts list 1 only in SVC motion
// prediction) and the CABAC neighbour conditions from the records of A and B.
void ZelH264GatherNeighbourContext(const ZelH264MbRecord *current, ZelUint32 availability, ZelUint32 widthInMbs,
                                   ZelH264MbContext *context);

// One list's motion windows: vectors 5 rows x 6 columns, reference indices
// 3 rows x 4 columns (laid out with the inline predictions below).
#define ZEL_H264_VECTOR_WINDOW 30
#define ZEL_H264_REFERENCE_WINDOW 12

// Fills list 0's windows from the records of A (current - 1), B (current -
// width), C (current - width + 1) and D (current - width - 1).
void ZelH264GatherNeighbourMotion(const ZelH264MbRecord *current, ZelUint32 availability, ZelUint32 widthInMbs,
                                  ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW],
                                  ZelInt16 references[ZEL_H264_REFERENCE_WINDOW]);

// Clause 8.4.1.3 for one partition. shape 1 = 16x8, 2 = 8x16, 3 = any other;
// partition = the 8x8 block (z-scan) of the partition's top-left corner,
// subBlock = its 4x4 block inside that 8x8 block, widthClass = width in
// 4-sample units minus 1.
void ZelH264PredictMotionVector(const ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW],
                                const ZelInt16 references[ZEL_H264_REFERENCE_WINDOW], ZelUint32 shape,
                                ZelInt32 refIdx, ZelUint32 partition, ZelUint32 subBlock, ZelUint32 widthClass,
                                ZelH264Mv *out);
// The same for a 16x16 partition.
void ZelH264PredictMotionVectorMedian(const ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW],
                                      const ZelInt16 references[ZEL_H264_REFERENCE_WINDOW], ZelInt32 refIdx,
                                      ZelH264Mv *out);
// Clause 8.4.1.1: the P_Skip vector.
void ZelH264PredictSkipMotionVector(const ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW],
                                    const ZelInt16 references[ZEL_H264_REFERENCE_WINDOW], ZelUint32 availability,
                                    ZelH264Mv *out);

// The predictions above, inline: a caller whose partition is a constant
// has its neighbours' slots and the shape's tests folded away. The
// functions above are these.
//
// Motion windows. The vector window has 5 rows of 6 entries: row 0 holds D,
// the four bottom blocks of B and C; rows 1 to 4 hold the right-hand block
// of A in that row, the current macroblock's four blocks of the row and a
// spare entry. 4x4 position (x, y), x in -1..4 and y in -1..3 relative to
// the current macroblock, sits at 6 (y + 1) + x + 1. The reference window
// has 3 rows of 4 entries at 8x8 granularity: row 0 holds D, B's two bottom
// 8x8 blocks and C; rows 1 and 2 A's right 8x8 block of the row, the current
// macroblock's two 8x8 blocks and -2 (the macroblock to the right is never
// decoded yet).
namespace ZelH264MvPrediction
{

// z-scan index of the 4x4 block at raster position (x, y).
inline constexpr ZelUint8 kZScan[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
// Raster position of z-scan block i.
inline constexpr ZelUint8 kBlockX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
inline constexpr ZelUint8 kBlockY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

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

inline Neighbour At(const ZelH264Mv *vectors, const ZelInt16 *references, int x, int y)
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

inline constexpr SlotTable kSlots = MakeSlotTable();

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
__attribute__((always_inline)) inline void Predict(const ZelH264Mv *vectors, const ZelInt16 *references, const NeighbourSlots &slots,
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


}  // namespace ZelH264MvPrediction

__attribute__((always_inline)) inline ZelH264Mv ZelH264PredictMotionVectorInline(
    const ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW], const ZelInt16 references[ZEL_H264_REFERENCE_WINDOW],
    ZelUint32 shape, ZelInt32 refIdx, ZelUint32 partition, ZelUint32 subBlock, ZelUint32 widthClass)
{
    namespace P = ZelH264MvPrediction;
    const int block = (int)(4 * (partition & 3) + (subBlock & 3));
    ZelH264Mv out;
    P::Predict(vectors, references, P::kSlots.at[block][widthClass & 3], shape, partition != 0, refIdx, &out);
    return out;
}

__attribute__((always_inline)) inline ZelH264Mv ZelH264PredictMotionVectorMedianInline(
    const ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW], const ZelInt16 references[ZEL_H264_REFERENCE_WINDOW],
    ZelInt32 refIdx)
{
    namespace P = ZelH264MvPrediction;
    ZelH264Mv out;
    P::Predict(vectors, references, P::kSlots.at[0][3], 3, false, refIdx, &out);
    return out;
}

// The P_Skip vector from the 16x16 prediction for reference index 0
// (median): zero when A or B is missing or stands still in reference 0, the
// prediction otherwise.
__attribute__((always_inline)) inline ZelH264Mv ZelH264SkipMotionVectorFromMedian(
    const ZelH264Mv vectors[ZEL_H264_VECTOR_WINDOW], const ZelInt16 references[ZEL_H264_REFERENCE_WINDOW],
    ZelUint32 availability, ZelH264Mv median)
{
    namespace P = ZelH264MvPrediction;
    const P::Neighbour a = P::At(vectors, references, -1, 0), b = P::At(vectors, references, 0, -1);
    const bool aStill = a.ref == 0 && a.mv.x == 0 && a.mv.y == 0;
    const bool bStill = b.ref == 0 && b.mv.x == 0 && b.mv.y == 0;
    if (!(availability & ZEL_H264_NEIGHBOUR_A) || !(availability & ZEL_H264_NEIGHBOUR_B) || aStill || bStill)
        return ZelH264Mv{0, 0};
    return median;
}

// out = the coefficients at (0, 0), (4, 0), (0, 4), (4, 4) of an 8x8 block.
void ZelH264GatherChromaDc(ZelInt16 out[4], const ZelInt16 *coefficients, ZelInt32 pitch);
// With reorder set, out[k] = in[order[k]] (raster to z-scan and back);
// with it clear nothing is written.
void ZelH264Reorder4x4BlockFlags(ZelUint8 out[16], const ZelUint8 in[16], ZelBool reorder);
// Per 8x8 quadrant the OR of its four flags (raster input) for all four
// blocks, in z-scan order with zScanOut, else at raster positions.
void ZelH264Merge8x8BlockFlags(ZelUint8 out[16], const ZelUint8 in[16], ZelBool zScanOut);

#endif
