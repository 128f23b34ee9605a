// The encoder's motion-search primitives: the cost of a candidate vector
// (SAD plus lambda times the estimated vector bits), predictor evaluation,
// the integer-sample searches (iterated large diamond or full window), the
// sub-sample searches, the iterative quarter-sample refinement, the P_Skip
// cost and the motion compensation of blocks and macroblocks.
//
// Each coding thread owns one ZelH264MeContext inside its macroblock working
// context; the reference pictures and the layer's tables are read-only while
// a slice is coded. Vectors are 16-bit quarter samples (whole samples in the
// integer search), costs unsigned 32-bit, and every comparison keeps the
// earlier candidate on a tie.
//
// Sub-sample positions come from the reference's three half-sample planes and
// one rounded average, never from the 6-tap filter. Every evaluated position
// is first clamped to the integer search range of the current macroblock, so
// no run of moves can read past the reference pictures' borders.
#ifndef ZEL_H264_MOTION_SEARCH_H
#define ZEL_H264_MOTION_SEARCH_H

#include "ZelH264CodecKernels.h"
#include "ZelH264EncLayer.h"
#include "ZelH264Picture.h"
#include "ZelTypes.h"

// Block shapes, also the SAD slots of the operation table.
#define ZEL_H264_SHAPE_16X16 0u
#define ZEL_H264_SHAPE_16X8 1u
#define ZEL_H264_SHAPE_8X16 2u
#define ZEL_H264_SHAPE_8X8 3u
#define ZEL_H264_SHAPE_8X4 4u
#define ZEL_H264_SHAPE_4X8 5u
#define ZEL_H264_SHAPE_4X4 6u
#define ZEL_H264_SHAPE_COUNT 7u

#define ZEL_H264_ME_MAX_CANDIDATES 10u

// Partition types of the macroblock record's partition mode.
#define ZEL_H264_P16X16 0u
#define ZEL_H264_P16X8 1u
#define ZEL_H264_P8X16 2u
#define ZEL_H264_P8X8 3u
#define ZEL_H264_P8X8REF0 4u  // P8x8 with every reference index 0
#define ZEL_H264_PSKIP 9u

// Sub-macroblock types of a quadrant.
#define ZEL_H264_SUB8X8 0u
#define ZEL_H264_SUB8X4 1u
#define ZEL_H264_SUB4X8 2u
#define ZEL_H264_SUB4X4 3u

typedef struct ZelH264MeContext ZelH264MeContext;

// z-scan index of the 4x4 block at raster position 4 * row + column.
extern const ZelUint8 ZelH264ZScanOfRaster[16];

// Lambda and the P_Skip SAD threshold by QP 0..51.
extern const ZelUint8 ZelH264EncLambdaTable[52];
extern const ZelUint16 ZelH264EncSkipThresholdTable[52];

typedef ZelUint32 (*ZelH264MeSadFunc)(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *reference,
                                      ZelInt32 referencePitch);
// Whole-sample search from start (cost startCost) against the predicted
// vector (quarter samples); the window limits apply to the full search only.
typedef ZelUint32 (*ZelH264MeIntegerSearchFunc)(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out,
                                                ZelUint32 shape, ZelUint32 lambda, ZelH264Mv start,
                                                ZelUint32 startCost, ZelInt32 lowX, ZelInt32 highX, ZelInt32 lowY,
                                                ZelInt32 highY);
// Sub-sample search from a quarter-sample vector and its cost.
typedef ZelUint32 (*ZelH264MeSubpelFunc)(ZelH264MeContext *context, ZelH264Mv vector, ZelH264Mv *out,
                                         ZelUint32 cost, ZelInt32 predictedX, ZelInt32 predictedY, ZelUint32 shape,
                                         ZelUint32 lambda);
typedef ZelUint32 (*ZelH264MeRefineFunc)(ZelH264MeContext *context, ZelH264Mv *vector, ZelUint32 cost,
                                         ZelUint32 shape, ZelUint32 lambda);

// The ten operations: slots 0 to 6 the SADs by shape, 7 the integer search,
// 8 the sub-sample search, 9 the quarter-sample refinement.
typedef struct ZelH264MeOps
{
    ZelH264MeSadFunc sad[ZEL_H264_SHAPE_COUNT];
    ZelH264MeIntegerSearchFunc integerSearch;
    ZelH264MeSubpelFunc subpelSearch;
    ZelH264MeRefineFunc quarterRefine;
} ZelH264MeOps;

struct ZelH264MeContext
{
    // Integer, horizontal, vertical and centre half-sample planes of the
    // current reference at the current block, sharing one pitch.
    const ZelUint8 *planes[4];
    ZelInt32 referencePitch;
    const ZelUint8 *source;
    ZelInt32 sourcePitch;
    // The same at the current macroblock's top-left sample (the planes in
    // the reference ZelH264MeSetPlanes took last).
    const ZelUint8 *planeOrigins[4];
    const ZelUint8 *sourceOrigin;
    ZelUint32 maxIterations;
    ZelUint32 halfStep;
    ZelUint32 quarterStep;
    ZelInt32 rangeX;  // whole samples
    ZelInt32 rangeY;
    alignas(16) ZelUint8 scratch[16 * 16];  // pitch 16
    ZelH264MeOps ops;
    // The sums ZelH264MeInstall put in the table: while a slot still holds
    // its own, a quarter position's average is summed as it is formed.
    ZelH264MeSadFunc installedSad[ZEL_H264_SHAPE_COUNT];
    // Whether the sub-sample searches take their build for processors with
    // AVX2 (the same positions and results in fewer instructions).
    ZelBool wideSearches;

    // The current macroblock: its column and row, its quarter-sample vector
    // ranges and the whole-sample limits every evaluated position is held in.
    ZelUint32 mbColumn;
    ZelUint32 mbRow;
    ZelH264Range mvRangeX;
    ZelH264Range mvRangeY;
    ZelH264Range limitX;
    ZelH264Range limitY;

    // Per shape, indexed by the 4x4 block (raster order, 4 * row + column)
    // of the partition's top-left corner: vectors of every 4x4 position it
    // covers, its predicted vector and integer-search cost; reference index
    // per quadrant.
    ZelH264Mv vectors[ZEL_H264_SHAPE_COUNT][16];
    ZelH264Mv predicted[ZEL_H264_SHAPE_COUNT][16];
    ZelUint32 costs[ZEL_H264_SHAPE_COUNT][16];
    ZelInt8 refIdx[ZEL_H264_SHAPE_COUNT][4];

    ZelH264Mv skipVector[4];
    ZelH264Mv skipClamped;

    ZelUint32 candidateCount;
    ZelH264Mv candidates[ZEL_H264_ME_MAX_CANDIDATES];  // whole samples

    // Enhancement macroblocks: the motion derived from the layer below
    // (z-scan order) and whether the search changed any of it.
    ZelH264Mv derived[16];
    ZelUint32 motionChanged;
};

// Width and height of a shape.
ZelUint32 ZelH264ShapeWidth(ZelUint32 shape);
ZelUint32 ZelH264ShapeHeight(ZelUint32 shape);

// Length in bits of se(v) for a vector difference d in quarter samples;
// differences beyond +-1535 count as +-1535 (23 bits). Inline and from a
// table: the searches ask it twice for every position they try, and the
// code number and its length cost more than the position's sum of a small
// block.
typedef struct ZelH264MvBitLengths
{
    ZelUint8 bits[2 * 1535 + 1];  // by d + 1535
} ZelH264MvBitLengths;
extern const ZelH264MvBitLengths ZelH264MvBitsTable;
inline ZelUint32 ZelH264MvBits(ZelInt32 d)
{
    ZelUint32 at = (ZelUint32)d + 1535u;
    if (at > 2 * 1535)
        at = d < 0 ? 0u : 2u * 1535u;
    return ZelH264MvBitsTable.bits[at];
}

// The SADs of the source block of a shape against four reference blocks at
// once, each the block at a[k] or, with average, the rounded average of the
// blocks at a[k] and b[k] (all at one pitch). The searches form 16-wide
// blocks' sums four at a time this way, the source rows loaded once; the
// plain form is the reference the test holds it to.
void ZelH264MeSad4(ZelUint32 shape, const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *const a[4],
                   const ZelUint8 *const b[4], ZelInt32 pitch, ZelBool average, ZelUint32 out[4]);
void ZelH264MeSad4Plain(ZelUint32 shape, const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *const a[4],
                        const ZelUint8 *const b[4], ZelInt32 pitch, ZelBool average, ZelUint32 out[4]);

// Fills the operation table for motion method 0 (full), 1 (diamond) or 2
// (hierarchical) and resets the limits to the zero vector until a
// macroblock is set.
void ZelH264MeInstall(ZelH264MeContext *context, ZelUint32 method);
// Before every slice: table, ranges, sub-sample steps, iterations, pitches.
void ZelH264MeSliceSetup(const ZelH264EncLayer *layer, ZelH264MeContext *context);
// Points the planes at the macroblock plus (x, y) samples in reference
// list entry refIdx.
void ZelH264MeSetPlanes(ZelH264MeContext *context, ZelH264Picture *const *refList, const ZelH264MbRecord *macroblock,
                        ZelUint32 refIdx, ZelInt32 x, ZelInt32 y);
// Points the source at the macroblock plus (x, y) in the layer's source
// picture and makes the macroblock the current one (ranges and limits).
void ZelH264MeSetSourceBlock(ZelH264MeContext *context, const ZelH264EncLayer *layer,
                             const ZelH264MbRecord *macroblock, ZelInt32 x, ZelInt32 y);
// Points the source and the planes at the current macroblock plus (x, y),
// in the reference ZelH264MeSetPlanes took last: a partition of the same
// macroblock, without looking its ranges up again. Inline: every partition
// searched or refined takes it.
inline void ZelH264MeMoveBlock(ZelH264MeContext *context, ZelInt32 x, ZelInt32 y)
{
    context->source = context->sourceOrigin + (ZelIntPtr)y * context->sourcePitch + x;
    const ZelIntPtr offset = (ZelIntPtr)y * context->referencePitch + x;
    for (int i = 0; i < 4; i++)
        context->planes[i] = context->planeOrigins[i] + offset;
}

// 1 when the vector (x, y) (even components) beats *best, which then holds
// its cost and out its vector; else 0.
ZelUint32 ZelH264MeEvalHalf(ZelH264MeContext *context, ZelUint32 *best, ZelUint32 shape, ZelUint32 lambda,
                            ZelInt32 predictedX, ZelInt32 predictedY, ZelInt32 x, ZelInt32 y, ZelInt32 *outX,
                            ZelInt32 *outY);
// The same for any quarter-sample vector.
ZelUint32 ZelH264MeEvalQuarter(ZelH264MeContext *context, ZelUint32 *best, ZelUint32 shape, ZelUint32 lambda,
                               ZelInt32 predictedX, ZelInt32 predictedY, ZelInt32 x, ZelInt32 y, ZelInt32 *outX,
                               ZelInt32 *outY);

ZelUint32 ZelH264MePatternSearch(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out, ZelUint32 shape,
                                 ZelUint32 lambda, ZelH264Mv start, ZelUint32 startCost, ZelInt32 lowX,
                                 ZelInt32 highX, ZelInt32 lowY, ZelInt32 highY);
// The same for a 16x16 or 8x8 block (Shape) where the caller knows the
// shape: no dispatch on it.
template <ZelUint32 Shape>
ZelUint32 ZelH264MePatternSearchOf(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out, ZelUint32 lambda,
                                   ZelH264Mv start, ZelUint32 startCost);
ZelUint32 ZelH264MeFullSearch(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out, ZelUint32 shape,
                              ZelUint32 lambda, ZelH264Mv start, ZelUint32 startCost, ZelInt32 lowX, ZelInt32 highX,
                              ZelInt32 lowY, ZelInt32 highY);
ZelUint32 ZelH264MeSubpelCross(ZelH264MeContext *context, ZelH264Mv vector, ZelH264Mv *out, ZelUint32 cost,
                               ZelInt32 predictedX, ZelInt32 predictedY, ZelUint32 shape, ZelUint32 lambda);
ZelUint32 ZelH264MeSubpelSquare(ZelH264MeContext *context, ZelH264Mv vector, ZelH264Mv *out, ZelUint32 cost,
                                ZelInt32 predictedX, ZelInt32 predictedY, ZelUint32 shape, ZelUint32 lambda);
ZelUint32 ZelH264MeQuarterRefine(ZelH264MeContext *context, ZelH264Mv *vector, ZelUint32 cost, ZelUint32 shape,
                                 ZelUint32 lambda);

// Appends the whole-sample form of a vector (clamped to the macroblock's
// ranges) to the candidate list unless it is (0, 0), the predicted vector,
// already listed, or the list is full.
void ZelH264MeAddCandidate(ZelH264MeContext *context, const ZelH264EncLayer *layer, ZelH264Mv predicted,
                           ZelH264Mv vector, ZelUint32 column, ZelUint32 row);
// Best of (0, 0), the predicted vector and the candidates; out in whole
// samples.
ZelUint32 ZelH264MeEvalPredictors(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out, ZelUint32 shape,
                                  ZelUint32 lambda);
// The same with the zero vector's SAD already known.
ZelUint32 ZelH264MeEvalPredictorsFromZero(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out,
                                          ZelUint32 shape, ZelUint32 lambda, ZelUint32 zeroSad);
// The SADs of the four 8x8 quadrants (raster order) of the current block at
// the zero vector, the source and planes at a macroblock: the zero vector's
// sums of every partition of whole quadrants, formed once. False (nothing
// formed) while the 16x16 or 8x8 slot holds another sum than its installed
// kernel.
ZelBool ZelH264MeZeroQuadrantSums(ZelH264MeContext *context, ZelUint32 sums[4]);
// The variant that takes the predicted vector when its whole part is not 0
// and rounds it down.
ZelUint32 ZelH264MeEvalPredictorsFloor(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out,
                                       ZelUint32 shape, ZelUint32 lambda);
// 16x16 only: the zero vector's SAD and the temporal candidate from the
// analysis record.
ZelUint32 ZelH264MeEvalPredictorsHme(ZelH264MeContext *context, const ZelH264EncMbInfo *info,
                                     ZelH264Mv predicted, ZelH264Mv *out, ZelUint32 lambda);
// SAD of the block at vector (x, y) from the half-sample plane its half bits
// select (no quarter-sample averaging).
ZelUint32 ZelH264MeSadAt(ZelH264MeContext *context, ZelInt32 x, ZelInt32 y, ZelUint32 shape);
// Luma SAD of P_Skip at the skip vector (clamped to the macroblock's range);
// with chroma the Cb plus Cr 8x8 SADs in *chromaCost, else 0. The planes
// must point at reference 0 at the macroblock. zeroSums, when given, are
// ZelH264MeZeroQuadrantSums' for these planes: a zero vector's SAD is
// their sum.
ZelUint32 ZelH264MeSkipCost(ZelH264MeContext *context, const ZelH264EncLayer *layer,
                            const ZelH264MbRecord *macroblock, ZelH264Picture *const *refList, ZelH264Mv skip,
                            ZelBool withChroma, ZelUint32 *chromaCost, const ZelUint32 *zeroSums = nullptr);
// The Cb plus Cr 8x8 SADs of P_Skip at the vector ZelH264MeSkipCost held
// last: its chroma, asked only where the early skip needs it.
ZelUint32 ZelH264MeSkipChromaCost(ZelH264MeContext *context, const ZelH264EncLayer *layer,
                                  const ZelH264MbRecord *macroblock, ZelH264Picture *const *refList);

// Luma prediction of one block at a quarter-sample vector from the four
// planes of the block's position.
void ZelH264McLumaBlock(const ZelUint8 *const planes[4], ZelInt32 pitch, ZelH264Mv vector, ZelUint8 *destination,
                        ZelInt32 destinationPitch, ZelUint32 shape);
// Chroma prediction: the luma quarter-sample vector as an eighth-sample one.
void ZelH264McChromaBlock(const ZelUint8 *reference, ZelInt32 pitch, ZelUint8 *destination,
                          ZelInt32 destinationPitch, ZelInt32 x, ZelInt32 y, ZelInt32 width, ZelInt32 height);
// The whole macroblock from the reference list entries its indexes name.
// With clamp (and always for P_Skip) vectors are held to the macroblock's
// range; otherwise to the partition's own (a no-op for vectors the motion
// decision wrote).
void ZelH264McMacroblock(const ZelH264EncLayer *layer, const ZelH264MbRecord *macroblock,
                         ZelH264Picture *const *refList, ZelUint8 *luma, ZelInt32 lumaPitch, ZelUint8 *cb,
                         ZelUint8 *cr, ZelInt32 chromaPitch, ZelBool clamp);

// One partition of a macroblock in coding order: its top-left 4x4 block
// (raster units) and size in blocks, its shape, the shape code of the
// neighbour-based prediction (1 16x8, 2 8x16, 3 any other), its quadrant
// and its 4x4 block inside the quadrant.
typedef struct ZelH264MbPartition
{
    ZelInt32 bx, by, w4, h4;
    ZelUint32 shape;
    ZelUint32 predictShape;
    ZelUint32 quadrant;
    ZelUint32 subBlock;
} ZelH264MbPartition;

// The partitions of a P macroblock type (0 16x16, 1 16x8, 2 8x16, 3 and 4
// 8x8 by the quadrants' sub-types, any other one 16x16); returns the count.
ZelUint32 ZelH264MbPartitions(ZelUint32 type, const ZelUint8 subType[4], ZelH264MbPartition out[16]);

inline void ZelH264MvFill4(ZelH264Mv destination[4], ZelH264Mv vector)
{
    for (int i = 0; i < 4; i++)
        destination[i] = vector;
}
void ZelH264MvFillFromFirst(ZelH264Mv vectors[4]);

static inline ZelBool ZelH264MvEqual(ZelH264Mv a, ZelH264Mv b)
{
    return a.x == b.x && a.y == b.y ? ZEL_TRUE : ZEL_FALSE;
}

// A value held to [low, high].
static inline ZelInt32 ZelH264Clamp(ZelInt32 value, ZelInt32 low, ZelInt32 high)
{
    return value < low ? low : value > high ? high : value;
}

#endif  // ZEL_H264_MOTION_SEARCH_H
