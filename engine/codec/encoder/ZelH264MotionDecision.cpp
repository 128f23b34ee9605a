#include "ZelH264MotionDecision.h"

#include <emmintrin.h>
#include <string.h>

namespace {

typedef ZelH264MbPartition Partition;

ZelInt32 Index(const Partition &p)
{
    return 4 * p.by + p.bx;
}

// n (1, 2 or 4) copies of a vector from at: a partition's run of blocks in
// a row, or a quadrant's four blocks in z-scan order, set by stores of a
// fixed size rather than a loop of as many turns.
inline void FillVectors(ZelH264Mv *at, ZelInt32 n, ZelH264Mv v)
{
    static_assert(sizeof v == 4, "a vector is two 16-bit components");
    ZelUint32 word;
    memcpy(&word, &v, sizeof word);
    const ZelUint64 pair = (ZelUint64)word << 32 | word;
    if (n == 4)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at), _mm_set1_epi32((int)word));
    else if (n == 2)
        memcpy(at, &pair, sizeof pair);
    else
        memcpy(at, &word, sizeof word);
}

// A partition's rows of a grid of vectors (pitch entries a row): the row
// width chosen once for all rows, each row one store of its size.
template <ZelInt32 Pitch>
inline void FillPartition(ZelH264Mv *at, const Partition &p, ZelH264Mv v)
{
    ZelH264Mv *const end = at + Pitch * p.h4;
    switch (p.w4)
    {
        case 4:
            for (; at != end; at += Pitch)
                FillVectors(at, 4, v);
            break;
        case 2:
            for (; at != end; at += Pitch)
                FillVectors(at, 2, v);
            break;
        default:
            for (; at != end; at += Pitch)
                FillVectors(at, 1, v);
            break;
    }
}

__attribute__((always_inline)) inline void StoreVector(ZelH264MeContext *me, const Partition &p, ZelH264Mv v)
{
    FillPartition<4>(&me->vectors[p.shape][4 * p.by + p.bx], p, v);
}

constexpr Partition kWhole = {0, 0, 4, 4, ZEL_H264_SHAPE_16X16, 3, 0, 0};

// Sixteen copies of a vector: the 16x16 partition's blocks, or a record's.
__attribute__((always_inline)) inline void FillSixteen(ZelH264Mv *at, ZelH264Mv v)
{
    FillPartition<4>(at, kWhole, v);
}

// The partition's vector in the neighbour window (reference index 0), so
// that the next partitions are predicted from it.
__attribute__((always_inline)) inline void WriteWindow(ZelH264MbContext *work, const Partition &p, ZelH264Mv v)
{
    FillPartition<6>(&work->vectorWindow[0][6 * (p.by + 1) + p.bx + 1], p, v);
    // One reference index per quadrant the partition covers: its first and
    // last quadrant columns and rows, the same one where it covers one.
    const ZelUint32 qx0 = (ZelUint32)p.bx >> 1, qx1 = (ZelUint32)(p.bx + p.w4 - 1) >> 1;
    ZelInt16 *top = &work->referenceWindow[0][4 * (((ZelUint32)p.by >> 1) + 1) + 1];
    ZelInt16 *bottom = &work->referenceWindow[0][4 * (((ZelUint32)(p.by + p.h4 - 1) >> 1) + 1) + 1];
    // (Where the partition is a constant, the entries it covers once each.)
    top[qx0] = 0;
    if (qx1 != qx0)
        top[qx1] = 0;
    if (bottom != top)
    {
        bottom[qx0] = 0;
        if (qx1 != qx0)
            bottom[qx1] = 0;
    }
}

// The record's vector and difference at every block of the partition
// (z-scan order: a partition of whole quadrants is four blocks a quadrant).
__attribute__((always_inline)) inline void StoreRecordVectors(ZelH264MbRecord *macroblock, const Partition &p, ZelH264Mv v, ZelH264Mv mvd)
{
    if (p.w4 >= 2 && p.h4 >= 2)
    {
        for (ZelInt32 qy = p.by / 2; qy < (p.by + p.h4) / 2; qy++)
            for (ZelInt32 qx = p.bx / 2; qx < (p.bx + p.w4) / 2; qx++)
            {
                FillVectors(&macroblock->mvL0[4 * (2 * qy + qx)], 4, v);
                FillVectors(&macroblock->mvdL0[4 * (2 * qy + qx)], 4, mvd);
            }
        return;
    }
    for (ZelInt32 y = p.by; y < p.by + p.h4; y++)
        for (ZelInt32 x = p.bx; x < p.bx + p.w4; x++)
        {
            macroblock->mvL0[ZelH264ZScanOfRaster[4 * y + x]] = v;
            macroblock->mvdL0[ZelH264ZScanOfRaster[4 * y + x]] = mvd;
        }
}

ZelH264Mv Predict(const ZelH264MbContext *work, const Partition &p)
{
    ZelH264Mv out;
    ZelH264PredictMotionVector(work->vectorWindow[0], work->referenceWindow[0], p.predictShape, 0, p.quadrant,
                               p.subBlock, (ZelUint32)p.w4 - 1, &out);
    return out;
}

// The same inline, for the searches: where the partition is a constant its
// neighbours' places in the windows are too.
__attribute__((always_inline)) inline ZelH264Mv PredictInline(const ZelH264MbContext *work, const Partition &p)
{
    return ZelH264PredictMotionVectorInline(work->vectorWindow[0], work->referenceWindow[0], p.predictShape, 0,
                                            p.quadrant, p.subBlock, (ZelUint32)p.w4 - 1);
}

ZelUint32 Bits(ZelH264Mv v, ZelH264Mv p)
{
    return ZelH264MvBits(v.x - p.x) + ZelH264MvBits(v.y - p.y);
}

ZelUint32 LessOrZero(ZelInt64 value)
{
    return value < 0 ? 0 : (ZelUint32)value;
}

// Every partition is searched in reference 0 of the macroblock the decision
// set up.
__attribute__((always_inline)) inline void Aim(ZelH264PDecision *d, const Partition &p)
{
    ZelH264MeMoveBlock(d->me, 4 * p.bx, 4 * p.by);
}

// The full search's window, relative to the latest best predictor, for a
// block offset (ox, oy) samples into the macroblock and size samples wide.
__attribute__((always_inline)) inline void SetWindow(ZelH264PDecision *d, ZelInt32 ox, ZelInt32 oy, ZelInt32 width, ZelInt32 height)
{
    if (!d->fullSearch)
        return;
    const ZelH264EncLayer *layer = d->layer;
    const ZelH264Range &cx = layer->searchColumnRange[d->me->mbColumn];
    const ZelH264Range &cy = layer->searchRowRange[d->me->mbRow];
    const ZelInt32 rx = d->me->rangeX, ry = d->me->rangeY, bx = d->lastPredictor.x, by = d->lastPredictor.y;
    d->window[0] = rx * -1 > cx.minimum - bx ? -rx : cx.minimum - bx;
    d->window[1] = rx < cx.maximum - ox - bx - width ? rx : cx.maximum - ox - bx - width;
    d->window[2] = ry * -1 > cy.minimum - by ? -ry : cy.minimum - by;
    d->window[3] = ry < cy.maximum - oy - by - height ? ry : cy.maximum - oy - by - height;
}

// A partition of whole quadrants: its SAD at the zero vector from the
// quadrants' sums formed for the macroblock (its first quadrant's, with the
// one right of it where it is 16 wide, the one below where 16 tall).
__attribute__((always_inline)) inline bool ZeroSad(const ZelH264PDecision *d, const Partition &p, ZelUint32 *sad)
{
    if (!d->haveZeroSums || p.w4 < 2 || p.h4 < 2)
        return false;
    const ZelUint32 *sums = &d->zeroSums[(p.by & 2) + (p.bx >> 1)];
    ZelUint32 total = sums[0];
    if (p.w4 == 4)
        total += sums[1];
    if (p.h4 == 4)
        total += sums[2] + (p.w4 == 4 ? sums[3] : 0u);
    *sad = total;
    return true;
}

// Predictor evaluation (unless a start is given) and integer search of one
// block; the vector goes into the context with its prediction and cost.
__attribute__((always_inline)) inline ZelUint32 SearchBlock(ZelH264PDecision *d, const Partition &p, ZelH264Mv predicted, const ZelH264Mv *start,
                      ZelUint32 startCost)
{
    ZelH264MeContext *me = d->me;
    Aim(d, p);
    ZelH264Mv from;
    ZelUint32 zeroSad;
    if (start != nullptr)
        from = *start;
    else if (ZeroSad(d, p, &zeroSad))
        startCost = ZelH264MeEvalPredictorsFromZero(me, predicted, &from, p.shape, d->lambda, zeroSad);
    else
        startCost = ZelH264MeEvalPredictors(me, predicted, &from, p.shape, d->lambda);
    d->lastPredictor = from;
    ZelH264Mv found;
    ZelUint32 cost;
    // The pattern search of the whole macroblock or a quadrant is called
    // straight, its shape known (the shape is a constant here: SearchBlock
    // is inline).
    const bool pattern = me->ops.integerSearch == ZelH264MePatternSearch;
    if (pattern && p.shape == ZEL_H264_SHAPE_16X16)
        cost = ZelH264MePatternSearchOf<ZEL_H264_SHAPE_16X16>(me, predicted, &found, d->lambda, from, startCost);
    else if (pattern && p.shape == ZEL_H264_SHAPE_8X8)
        cost = ZelH264MePatternSearchOf<ZEL_H264_SHAPE_8X8>(me, predicted, &found, d->lambda, from, startCost);
    else
        cost = me->ops.integerSearch(me, predicted, &found, p.shape, d->lambda, from, startCost, d->window[0],
                                     d->window[1], d->window[2], d->window[3]);
    ZelH264Mv v = {(ZelInt16)(4 * found.x), (ZelInt16)(4 * found.y)};
    StoreVector(me, p, v);
    me->predicted[p.shape][Index(p)] = predicted;
    me->costs[p.shape][Index(p)] = cost;
    // Its reference index stays the 0 the decision started from.
    return cost;
}

__attribute__((always_inline)) constexpr Partition Quadrant(ZelUint32 q)
{
    return {2 * (ZelInt32)(q & 1), 2 * (ZelInt32)(q >> 1), 2, 2, ZEL_H264_SHAPE_8X8, 3, q, 0};
}

// A partition searched from its own prediction, its vector then written into
// the neighbour window for the partitions after it.
__attribute__((always_inline)) inline ZelUint32 SearchPredicted(ZelH264PDecision *d, const Partition &p)
{
    ZelUint32 cost = SearchBlock(d, p, PredictInline(d->work, p), nullptr, 0);
    WriteWindow(d->work, p, d->me->vectors[p.shape][Index(p)]);
    return cost;
}

// The whole macroblock from the best predictor start.
ZelUint32 ZelH264EncSearch16x16(ZelH264PDecision *d, ZelH264Mv predicted, ZelH264Mv start, ZelUint32 startCost)
{
    SetWindow(d, 0, 0, 16, 16);
    return SearchBlock(d, kWhole, predicted, &start, startCost);
}

// Quadrant Q (raster order) in its window: its integer-search cost. The
// quadrant a constant, so are its places in the windows, its zero-vector
// sum and its stores.
template <ZelUint32 Q>
__attribute__((always_inline)) inline ZelUint32 ZelH264EncSearch8x8(ZelH264PDecision *d)
{
    SetWindow(d, 8 * (ZelInt32)(Q & 1), 8 * (ZelInt32)(Q >> 1), 8, 8);
    return SearchPredicted(d, Quadrant(Q));
}

// Quadrant Q's cost with the type bits, added to the quadrants' total.
template <ZelUint32 Q>
__attribute__((always_inline)) inline void SearchQuadrant(ZelH264PDecision *d)
{
    d->cost8[Q] = d->lambda + ZelH264EncSearch8x8<Q>(d);
    d->total8 += d->cost8[Q];
}

ZelUint32 ZelH264EncSearch4x4Quadrant(ZelH264PDecision *d, ZelUint32 q)
{
    ZelUint32 sum = 0;
    for (ZelUint32 b = 0; b < 4; b++)
    {
        const Partition p = {2 * (ZelInt32)(q & 1) + (ZelInt32)(b & 1), 2 * (ZelInt32)(q >> 1) + (ZelInt32)(b >> 1),
                             1, 1, ZEL_H264_SHAPE_4X4, 3, q, b};
        sum += SearchPredicted(d, p);
    }
    return sum;
}

ZelH264Mv QuadrantPrediction(const ZelH264PDecision *d, ZelUint32 q)
{
    return d->me->predicted[ZEL_H264_SHAPE_8X8][Index(Quadrant(q))];
}

ZelUint32 ZelH264EncSearch4x4Block(ZelH264PDecision *d, ZelUint32 q, ZelUint32 b)
{
    const Partition p = {2 * (ZelInt32)(q & 1) + (ZelInt32)(b & 1), 2 * (ZelInt32)(q >> 1) + (ZelInt32)(b >> 1), 1,
                         1, ZEL_H264_SHAPE_4X4, 3, q, b};
    return SearchBlock(d, p, QuadrantPrediction(d, q), nullptr, 0);
}

ZelUint32 ZelH264EncSearchSubBlock(ZelH264PDecision *d, ZelUint32 q, ZelUint32 shape, ZelUint32 k)
{
    const ZelInt32 qx = 2 * (ZelInt32)(q & 1), qy = 2 * (ZelInt32)(q >> 1);
    const Partition p = shape == ZEL_H264_SHAPE_8X4
                            ? Partition{qx, qy + (ZelInt32)k, 2, 1, shape, 3, q, 2 * k}
                            : Partition{qx + (ZelInt32)k, qy, 1, 2, shape, 3, q, k};
    return SearchBlock(d, p, QuadrantPrediction(d, q), nullptr, 0);
}

// Half k of 16x8 (the upper one first) or of 8x16 (the left one first); the
// second half is predicted after the first one's vector is in the window.
ZelUint32 ZelH264EncSearch16x8(ZelH264PDecision *d, ZelUint32 k)
{
    Partition parts[2];
    ZelH264MbPartitions(ZEL_H264_P16X8, nullptr, parts);
    return SearchPredicted(d, parts[k]);
}

ZelUint32 ZelH264EncSearch8x16(ZelH264PDecision *d, ZelUint32 k)
{
    Partition parts[2];
    ZelH264MbPartitions(ZEL_H264_P8X16, nullptr, parts);
    return SearchPredicted(d, parts[k]);
}

void Max3Min3(ZelUint32 a, ZelUint32 b, ZelUint32 c, ZelUint32 *max, ZelUint32 *min)
{
    *max = a > b ? (a > c ? a : c) : (b > c ? b : c);
    *min = a < b ? (a < c ? a : c) : (b < c ? b : c);
}

// The refined vector of one partition. Not written to the window: nothing
// after the refinement predicts from it before ZelH264EncWriteMotion writes
// the final vectors there.
__attribute__((always_inline)) inline ZelUint32 RefineOne(ZelH264PDecision *d, const Partition &p, ZelH264Mv predicted)
{
    ZelH264MeContext *me = d->me;
    Aim(d, p);
    ZelH264Mv out;
    ZelUint32 cost = me->ops.subpelSearch(me, me->vectors[p.shape][Index(p)], &out, me->costs[p.shape][Index(p)],
                                          predicted.x, predicted.y, p.shape, d->lambda);
    StoreVector(me, p, out);
    me->costs[p.shape][Index(p)] = cost;
    return cost;
}

}  // namespace

ZelBool ZelH264EncCheckBackground(ZelH264PDecision *d, ZelUint32 *cost)
{
    ZelH264MeContext *me = d->me;
    *cost = d->info->zeroCost;
    const ZelH264Mv zero = {0, 0};
    if ((d->info->background & ZEL_H264_BACKGROUND_BITS) != ZEL_H264_BACKGROUND_BITS)
    {
        d->type = ZEL_H264_P16X16;
        return ZEL_FALSE;
    }
    ZelH264MeSetPlanes(me, d->refList, d->macroblock, 0, 0, 0);
    const ZelUint32 index = (ZelUint32)(d->macroblock - d->layer->macroblocks);
    if (d->info->zeroCost < ZelH264EncSkipThresholdTable[d->qp] && d->layer->boundaryFlags[index] == 0 &&
        ZelH264MvEqual(me->skipVector[0], zero))
    {
        d->type = ZEL_H264_PSKIP;
        me->skipClamped = zero;
        return ZEL_TRUE;
    }
    const ZelH264Mv p = me->predicted[ZEL_H264_SHAPE_16X16][0];
    *cost += d->lambda * Bits(zero, p);
    FillSixteen(me->vectors[ZEL_H264_SHAPE_16X16], zero);
    d->type = ZEL_H264_P16X16;
    return d->layer->me.optB ? ZEL_FALSE : ZEL_TRUE;
}

ZelUint32 ZelH264EncMergeQuadrants(ZelH264PDecision *d)
{
    ZelH264MeContext *me = d->me;
    // Each quadrant's vector at its first block; the predictions are read
    // only where a merge is costed (most macroblocks here keep one vector).
    const ZelH264Mv *v8 = me->vectors[ZEL_H264_SHAPE_8X8];
    const ZelInt8 *r8 = me->refIdx[ZEL_H264_SHAPE_8X8];
    const ZelH264Mv mv[4] = {v8[Index(Quadrant(0))], v8[Index(Quadrant(1))], v8[Index(Quadrant(2))],
                             v8[Index(Quadrant(3))]};
    const ZelInt8 r[4] = {r8[0], r8[1], r8[2], r8[3]};
    const bool horizontal = r[0] == r[1] && r[2] == r[3] && ZelH264MvEqual(mv[0], mv[1]) && ZelH264MvEqual(mv[2], mv[3]);
    const bool vertical = r[0] == r[2] && r[1] == r[3] && ZelH264MvEqual(mv[0], mv[2]) && ZelH264MvEqual(mv[1], mv[3]);
    const ZelInt64 lambda = d->lambda;
    if (horizontal && vertical)
    {
        for (ZelUint32 q = 0; q < 4; q++)
            me->refIdx[ZEL_H264_SHAPE_8X8][q] = me->refIdx[ZEL_H264_SHAPE_16X16][0];
        if (ZelH264MvEqual(me->vectors[ZEL_H264_SHAPE_16X16][0], mv[0]))
            return 0;
        ZelUint32 saved = Bits(mv[1], QuadrantPrediction(d, 1)) + Bits(mv[2], QuadrantPrediction(d, 2)) +
                          Bits(mv[3], QuadrantPrediction(d, 3)) + 8;
        ZelUint32 cost = LessOrZero((ZelInt64)d->total8 - lambda * saved);
        if (cost >= d->best)
            return 0;
        d->type = ZEL_H264_P16X16;
        d->best = cost;
        FillSixteen(me->vectors[ZEL_H264_SHAPE_16X16], mv[0]);
        me->costs[ZEL_H264_SHAPE_16X16][0] = cost;
        return 1;
    }
    if (horizontal == vertical)
        return 0;
    // One pair of partitions: quadrants (0, 1) and (2, 3) side by side make
    // 16x8, (0, 2) and (1, 3) make 8x16.
    const ZelUint32 second = horizontal ? 2 : 1;
    const ZelUint32 saved = Bits(mv[0], QuadrantPrediction(d, 0)) + Bits(mv[second], QuadrantPrediction(d, second)) + 6;
    const ZelUint32 cost = LessOrZero((ZelInt64)d->total8 - lambda * saved);
    if (cost >= d->best)
        return 0;
    d->type = horizontal ? ZEL_H264_P16X8 : ZEL_H264_P8X16;
    d->best = cost;
    Partition parts[2];
    ZelH264MbPartitions(d->type, nullptr, parts);
    const ZelUint32 pairs[2][2] = {{0, horizontal ? 1u : 2u}, {second, 3}};
    for (ZelUint32 k = 0; k < 2; k++)
    {
        const Partition &p = parts[k];
        const ZelUint32 first = pairs[k][0];
        StoreVector(me, p, mv[first]);
        me->refIdx[p.shape][p.quadrant] = r[first];
        me->predicted[p.shape][Index(p)] = Predict(d->work, p);
        me->costs[p.shape][Index(p)] = LessOrZero((ZelInt64)d->cost8[first] + d->cost8[pairs[k][1]] -
                                                  lambda * Bits(mv[first], QuadrantPrediction(d, first)) - 2 * lambda);
        WriteWindow(d->work, p, mv[first]);
    }
    return 1;
}

ZelUint32 ZelH264EncRefinePartitions(ZelH264PDecision *d)
{
    ZelH264MeContext *me = d->me;
    Partition parts[16];
    if (d->type == ZEL_H264_P16X16)
    {
        const Partition &p = kWhole;
        ZelH264Mv keep = me->vectors[ZEL_H264_SHAPE_16X16][0];
        ZelUint32 cost = RefineOne(d, p, me->predicted[ZEL_H264_SHAPE_16X16][0]);
        if (cost < d->best)
            d->best = cost;
        else
            StoreVector(me, p, keep);
    }
    else if (d->type == ZEL_H264_P16X8 || d->type == ZEL_H264_P8X16)
    {
        ZelH264MbPartitions(d->type, nullptr, parts);
        ZelUint32 sum = 0;
        for (ZelUint32 k = 0; k < 2; k++)
            sum += RefineOne(d, parts[k], me->predicted[parts[k].shape][Index(parts[k])]);
        if (sum < d->best)
            d->best = sum;
    }
    else if (d->type == ZEL_H264_P8X8)
    {
        ZelUint32 sum = 0;
        for (ZelUint32 q = 0; q < 4; q++)
        {
            ZelUint8 one[4] = {d->subType[q], d->subType[q], d->subType[q], d->subType[q]};
            ZelUint32 n = ZelH264MbPartitions(ZEL_H264_P8X8, one, parts);
            ZelUint32 quadrantCost = 0;
            for (ZelUint32 k = 0; k < n; k++)
                if (parts[k].quadrant == q)
                    quadrantCost += RefineOne(d, parts[k],
                                              d->subType[q] == ZEL_H264_SUB8X8 ? me->predicted[ZEL_H264_SHAPE_8X8][Index(parts[k])]
                                                                               : QuadrantPrediction(d, q));
            if (d->subType[q] == ZEL_H264_SUB4X4)
            {
                // Blocks 0..3 of the quadrant in raster order.
                const ZelH264Mv *v4 = me->vectors[ZEL_H264_SHAPE_4X4];
                const Partition q0 = Quadrant(q);
                const ZelInt32 at = Index(q0);
                const ZelH264Mv b[4] = {v4[at], v4[at + 1], v4[at + 4], v4[at + 5]};
                const ZelH264Mv pq = QuadrantPrediction(d, q);
                const bool rows = ZelH264MvEqual(b[0], b[1]) && ZelH264MvEqual(b[2], b[3]);
                const bool columns = ZelH264MvEqual(b[0], b[2]) && ZelH264MvEqual(b[1], b[3]);
                if (rows && columns)
                {
                    d->subType[q] = ZEL_H264_SUB8X8;
                    StoreVector(me, q0, b[0]);
                    me->costs[ZEL_H264_SHAPE_8X8][at] = quadrantCost;
                    me->predicted[ZEL_H264_SHAPE_8X8][at] = pq;
                }
                else if (rows != columns)
                {
                    const ZelUint32 shape = rows ? ZEL_H264_SHAPE_8X4 : ZEL_H264_SHAPE_4X8;
                    const ZelH264Mv second = rows ? b[2] : b[1];
                    quadrantCost = LessOrZero((ZelInt64)quadrantCost -
                                              (ZelInt64)d->lambda * (Bits(b[0], pq) + Bits(second, pq)));
                    d->subType[q] = rows ? ZEL_H264_SUB8X4 : ZEL_H264_SUB4X8;
                    const ZelInt32 secondAt = rows ? at + 4 : at + 1;
                    for (ZelInt32 y = 0; y < 2; y++)
                        for (ZelInt32 x = 0; x < 2; x++)
                            me->vectors[shape][at + 4 * y + x] = (rows ? y : x) ? second : b[0];
                    me->costs[shape][at] = quadrantCost / 2;
                    me->costs[shape][secondAt] = quadrantCost - quadrantCost / 2;
                }
            }
            sum += quadrantCost;
        }
        if (sum < d->best)
            d->best = sum;
    }
    if (d->skipLuma < d->best)
    {
        d->best = d->skipLuma;
        d->type = ZEL_H264_P16X16;
        FillSixteen(me->vectors[ZEL_H264_SHAPE_16X16], me->skipVector[0]);
    }
    return d->best;
}

void ZelH264EncFinishMotion(ZelH264PDecision *d)
{
    ZelH264MbRecord *mb = d->macroblock;
    ZelH264MeContext *me = d->me;
    ZelUint32 type = d->type;
    if (type == ZEL_H264_P8X8)
    {
        bool allZero = true;
        for (ZelUint32 q = 0; q < 4; q++)
        {
            static const ZelUint32 kShapeOf[4] = {ZEL_H264_SHAPE_8X8, ZEL_H264_SHAPE_8X4, ZEL_H264_SHAPE_4X8,
                                                  ZEL_H264_SHAPE_4X4};
            mb->refIdxL0[q] = me->refIdx[kShapeOf[d->subType[q] & 3]][q];
            allZero = allZero && mb->refIdxL0[q] == 0;
        }
        if (allZero)
            type = ZEL_H264_P8X8REF0;
    }
    else if (type == ZEL_H264_PSKIP)
        memset(mb->refIdxL0, 0, sizeof mb->refIdxL0);
    else
    {
        const ZelUint32 shape = type == ZEL_H264_P16X8 ? ZEL_H264_SHAPE_16X8
                                : type == ZEL_H264_P8X16 ? ZEL_H264_SHAPE_8X16
                                                         : ZEL_H264_SHAPE_16X16;
        for (ZelUint32 q = 0; q < 4; q++)
            mb->refIdxL0[q] = type == ZEL_H264_P16X16 ? me->refIdx[shape][0]
                              : type == ZEL_H264_P16X8 ? me->refIdx[shape][q < 2 ? 0 : 2]
                                                       : me->refIdx[shape][q & 1];
    }
    d->type = type;
    mb->partitionMode = (ZelUint8)type;
    for (ZelUint32 q = 0; q < 4; q++)
        mb->subPartitionMode[q] = type == ZEL_H264_P8X8 || type == ZEL_H264_P8X8REF0 ? d->subType[q] : 0;
}

ZelUint32 ZelH264EncDecidePMacroblock(ZelH264MeContext *context, ZelH264EncLayer *layer, ZelH264MbContext *work,
                                      ZelH264MbRecord *macroblock, ZelH264EncMbInfo *info, ZelUint32 lambda,
                                      ZelUint32 availability, ZelUint32 *cost)
{
    // What is read before the steps below set it: the rest (the quadrant
    // costs and sums) is written first where it is used.
    ZelH264PDecision decision;
    ZelH264PDecision *d = &decision;
    d->skipChroma = 0;
    d->best = d->cost16 = d->total8 = 0;
    d->type = ZEL_H264_PSKIP;
    d->lastPredictor = ZelH264Mv{0, 0};
    d->haveZeroSums = ZEL_FALSE;
    memset(d->window, 0, sizeof d->window);
    memset(d->subType, 0, sizeof d->subType);
    d->me = context;
    d->layer = layer;
    d->work = work;
    d->macroblock = macroblock;
    d->info = info;
    d->lambda = lambda;
    d->qp = macroblock->qpY > 51 ? 51 : macroblock->qpY;
    // Only the full search reads a window (methods 1 and 2 install the
    // pattern search, ZelH264MeInstall).
    d->fullSearch = layer->me.method != 1 && layer->me.method != 2;
    d->skipLuma = 0xFFFFFFFFu;
    ZelH264MeContext *me = context;

    // 1. A quality layer above codes from this layer's references.
    const ZelH264EncLayer *upper = layer->upperLayer;
    const ZelH264Dpb *dpb = upper != nullptr && upper->width == layer->width ? upper->dpb : layer->dpb;
    d->refList = dpb->refList0;
    ZelH264MeSetSourceBlock(me, layer, macroblock, 0, 0);
    ZelH264MeSetPlanes(me, d->refList, macroblock, 0, 0, 0);
    memset(me->refIdx, 0, sizeof me->refIdx);

    // 2. Predictions.
    // The P_Skip vector is the 16x16 prediction unless A or B is missing
    // or still: the median is formed once for both.
    const ZelH264Mv predicted = ZelH264PredictMotionVectorMedianInline(work->vectorWindow[0], work->referenceWindow[0], 0);
    const ZelH264Mv skip = ZelH264SkipMotionVectorFromMedian(work->vectorWindow[0], work->referenceWindow[0],
                                                             availability, predicted);
    ZelH264MvFill4(me->skipVector, skip);
    me->predicted[ZEL_H264_SHAPE_16X16][0] = predicted;

    // 3. Background.
    if (ZelH264EncCheckBackground(d, &d->best))
    {
        ZelH264EncFinishMotion(d);
        *cost = d->best;
        return 0;
    }
    // 4. and 5. P_Skip and the early skip (the background test left the
    // source and planes at the macroblock in reference 0). A zero skip
    // vector's luma sum is that of the four quadrants' zero-vector sums,
    // which step 6 takes too: they are formed here then.
    const bool zeroSkip = skip.x == 0 && skip.y == 0;
    if (zeroSkip)
        d->haveZeroSums = ZelH264MeZeroQuadrantSums(me, d->zeroSums);
    d->skipLuma = ZelH264MeSkipCost(me, layer, macroblock, d->refList, skip, ZEL_FALSE, &d->skipChroma,
                                    d->haveZeroSums ? d->zeroSums : nullptr);
    FillSixteen(me->vectors[ZEL_H264_SHAPE_16X16], skip);
    d->type = ZEL_H264_PSKIP;
    const ZelUint32 index = (ZelUint32)(macroblock - layer->macroblocks);
    const ZelUint32 threshold = ZelH264EncSkipThresholdTable[d->qp];
    // Chroma only where luma and the boundary leave the early skip open.
    if (layer->me.optA && d->skipLuma < threshold && layer->boundaryFlags[index] == 0 &&
        (d->skipChroma = ZelH264MeSkipChromaCost(me, layer, macroblock, d->refList)) < threshold / 4 + 1)
    {
        d->best = d->skipLuma;
        ZelH264EncFinishMotion(d);
        *cost = d->best;
        return 0;
    }

    // 6. Predictors of the 16x16 partition. Every partition of whole
    // quadrants starts from the zero vector: its sums are formed once.
    if (!zeroSkip)
        d->haveZeroSums = ZelH264MeZeroQuadrantSums(me, d->zeroSums);
    me->candidateCount = 0;
    ZelH264Mv start;
    ZelUint32 startCost;
    if (layer->me.method == 2 && (layer->rateControlMethod == 2 || layer->rateControlMethod == 3))
        startCost = ZelH264MeEvalPredictorsHme(me, info, predicted, &start, lambda);
    else
    {
        if (layer->me.method == 2)
        {
            // The hierarchical search's quadrant vectors. One equal to an
            // earlier quadrant's adds nothing (the list holds each vector
            // once, and what kept the earlier one out keeps it out), so it is
            // not offered again: most macroblocks carry one vector.
            const ZelH264Mv *v = macroblock->mvL0;
            const ZelH264Mv q0 = v[0], q1 = v[4], q2 = v[8], q3 = v[12];
            ZelH264MeAddCandidate(me, layer, predicted, q0, me->mbColumn, me->mbRow);
            if (!ZelH264MvEqual(q1, q0))
                ZelH264MeAddCandidate(me, layer, predicted, q1, me->mbColumn, me->mbRow);
            if (!ZelH264MvEqual(q2, q0) && !ZelH264MvEqual(q2, q1))
                ZelH264MeAddCandidate(me, layer, predicted, q2, me->mbColumn, me->mbRow);
            if (!ZelH264MvEqual(q3, q0) && !ZelH264MvEqual(q3, q1) && !ZelH264MvEqual(q3, q2))
                ZelH264MeAddCandidate(me, layer, predicted, q3, me->mbColumn, me->mbRow);
        }
        ZelUint32 zeroSad;
        startCost = ZeroSad(d, kWhole, &zeroSad)
                        ? ZelH264MeEvalPredictorsFromZero(me, predicted, &start, ZEL_H264_SHAPE_16X16, lambda, zeroSad)
                        : ZelH264MeEvalPredictors(me, predicted, &start, ZEL_H264_SHAPE_16X16, lambda);
    }
    d->lastPredictor = start;

    // 7. and 8. The 16x16 search.
    d->cost16 = ZelH264EncSearch16x16(d, predicted, start, startCost) + lambda;
    d->type = ZEL_H264_P16X16;
    d->best = d->cost16;
    ZelH264MeAddCandidate(me, layer, predicted, me->vectors[ZEL_H264_SHAPE_16X16][0], me->mbColumn, me->mbRow);

    // 9. The four quadrants.
    d->total8 = 5 * lambda;
    SearchQuadrant<0>(d);
    SearchQuadrant<1>(d);
    SearchQuadrant<2>(d);
    SearchQuadrant<3>(d);

    bool merge = false;
    if (d->cost16 < d->total8)
        merge = true;  // 10.
    else
    {
        // 11.
        memset(d->subType, ZEL_H264_SUB8X8, sizeof d->subType);
        if (d->total8 < d->best)
        {
            d->type = ZEL_H264_P8X8;
            d->best = d->total8;
        }
        bool toStep13 = true;
        if (layer->me.me4x4)
        {
            // 12. Sub-8x8 blocks, in the window of quadrant 3.
            ZelUint32 t4 = 5 * lambda, max, min;
            bool total8Extreme;
            if (layer->me.nonSquareMode <= 1)
            {
                for (ZelUint32 q = 0; q < 4; q++)
                {
                    ZelUint32 dq = ZelH264EncSearch4x4Quadrant(d, q) + 5 * lambda;
                    if (dq < d->cost8[q])
                    {
                        d->subType[q] = ZEL_H264_SUB4X4;
                        d->total8 = d->total8 - d->cost8[q] + dq;
                        d->cost8[q] = dq;
                    }
                    t4 += dq;
                }
                Max3Min3(d->cost16, t4, d->total8, &max, &min);
                total8Extreme = d->total8 == max || d->total8 == min;
            }
            else
            {
                ZelUint32 d4[4];
                for (ZelUint32 q = 0; q < 4; q++)
                {
                    d4[q] = 5 * lambda;
                    for (ZelUint32 b = 0; b < 4; b++)
                        d4[q] += ZelH264EncSearch4x4Block(d, q, b);
                    t4 += d4[q];
                }
                Max3Min3(d->cost16, t4, d->total8, &max, &min);
                total8Extreme = d->total8 == max || d->total8 == min;
                for (ZelUint32 q = 0; q < 4; q++)
                    if (d4[q] < d->cost8[q])
                    {
                        d->subType[q] = ZEL_H264_SUB4X4;
                        d->total8 = d->total8 - d->cost8[q] + d4[q];
                        d->cost8[q] = d4[q];
                    }
                if (!total8Extreme)
                    for (ZelUint32 q = 0; q < 4; q++)
                    {
                        const ZelUint32 shapes[2] = {ZEL_H264_SHAPE_8X4, ZEL_H264_SHAPE_4X8};
                        const ZelUint8 types[2] = {ZEL_H264_SUB8X4, ZEL_H264_SUB4X8};
                        for (ZelUint32 k = 0; k < 2; k++)
                        {
                            ZelUint32 c = 3 * lambda + ZelH264EncSearchSubBlock(d, q, shapes[k], 0) +
                                          ZelH264EncSearchSubBlock(d, q, shapes[k], 1);
                            if (c < d->cost8[q])
                            {
                                d->subType[q] = types[k];
                                d->total8 = d->total8 - d->cost8[q] + c;
                                d->cost8[q] = c;
                            }
                        }
                    }
            }
            if (d->total8 < d->best)
            {
                d->type = ZEL_H264_P8X8;
                d->best = d->total8;
            }
            toStep13 = total8Extreme || t4 == max;
            merge = !toStep13;
        }
        if (toStep13)
        {
            if (layer->me.nonSquareMode == 0)
                merge = true;  // 13.
            else
            {
                // 14. 16x8 then 8x16, in the window of quadrant 3.
                for (int vertical = 0; vertical < 2; vertical++)
                {
                    const ZelUint32 first = vertical ? ZelH264EncSearch8x16(d, 0) : ZelH264EncSearch16x8(d, 0);
                    const ZelUint32 second = vertical ? ZelH264EncSearch8x16(d, 1) : ZelH264EncSearch16x8(d, 1);
                    ZelUint32 c = 3 * lambda + first + second;
                    if (c < d->best)
                    {
                        d->type = vertical ? ZEL_H264_P8X16 : ZEL_H264_P16X8;
                        d->best = c;
                    }
                }
            }
        }
    }
    if (merge)
        ZelH264EncMergeQuadrants(d);
    ZelH264EncRefinePartitions(d);  // 15.
    ZelH264EncFinishMotion(d);      // 16.
    *cost = d->best;
    return 0;
}

namespace {

// One partition's final vector and difference into the record and the
// window.
__attribute__((always_inline)) inline void WritePartition(const ZelH264Range &rx, const ZelH264Range &ry,
                                                          ZelH264MbContext *work, ZelH264MbRecord *macroblock,
                                                          const ZelH264MeContext *context, ZelBool enhancement,
                                                          ZelUint32 type, const Partition &p, ZelUint32 k)
{
    // The enhancement decisions leave their final vectors in the record
    // (the inherited ones where nothing changed them).
    ZelH264Mv v = enhancement ? macroblock->mvL0[ZelH264ZScanOfRaster[4 * p.by + p.bx]]
                              : context->vectors[p.shape][Index(p)];
    if (!enhancement)
    {
        // 16 quarter samples lower per 4 samples of offset: the same
        // bound on the samples the partition reads.
        v.x = (ZelInt16)ZelH264Clamp(v.x, rx.minimum - 16 * p.bx, rx.maximum - 16 * p.bx);
        v.y = (ZelInt16)ZelH264Clamp(v.y, ry.minimum - 16 * p.by, ry.maximum - 16 * p.by);
    }
    ZelH264Mv pred;
    // An enhancement partition whose motion is predicted from the layer
    // below (motion_prediction_flag) codes its difference to the vector
    // derived at its first block; the others to their neighbours'.
    const ZelUint32 flag = type == ZEL_H264_P8X8 || type == ZEL_H264_P8X8REF0 ? p.quadrant : k;
    if (enhancement && flag < 4 && macroblock->motionPredictionFlag[flag])
        pred = context->derived[ZelH264ZScanOfRaster[4 * p.by + p.bx]];
    else if (type == ZEL_H264_P16X16 && !enhancement)
        pred = context->predicted[ZEL_H264_SHAPE_16X16][0];
    else if (type == ZEL_H264_P16X16)
        ZelH264PredictMotionVectorMedian(work->vectorWindow[0], work->referenceWindow[0], 0, &pred);
    else
        pred = Predict(work, p);
    const ZelH264Mv mvd = {(ZelInt16)(v.x - pred.x), (ZelInt16)(v.y - pred.y)};
    StoreRecordVectors(macroblock, p, v, mvd);
    WriteWindow(work, p, v);
}

// Every partition but the whole macroblock's, apart: its partition list
// would otherwise burden the common case's frame.
__attribute__((noinline)) void WritePartitions(const ZelH264Range &rx, const ZelH264Range &ry, ZelH264MbContext *work,
                                               ZelH264MbRecord *macroblock, const ZelH264MeContext *context,
                                               ZelBool enhancement, ZelUint32 type)
{
    Partition parts[16];
    const ZelUint32 n = ZelH264MbPartitions(type, macroblock->subPartitionMode, parts);
    for (ZelUint32 k = 0; k < n; k++)
        WritePartition(rx, ry, work, macroblock, context, enhancement, type, parts[k], k);
}

}  // namespace

void ZelH264EncWriteMotion(const ZelH264Range *columnRanges, const ZelH264Range *rowRanges, ZelH264MbContext *work,
                           ZelH264MbRecord *macroblock, const ZelH264MeContext *context, ZelUint32 widthInMbs,
                           ZelBool enhancement)
{
    const ZelUint32 type = macroblock->partitionMode;
    if (type == ZEL_H264_PSKIP)
    {
        const ZelH264Mv zero = {0, 0};
        FillSixteen(macroblock->mvL0, context->skipVector[0]);
        FillSixteen(macroblock->mvdL0, zero);
        WriteWindow(work, kWhole, context->skipVector[0]);
        return;
    }
    const ZelUint32 column = work->mbX < widthInMbs ? work->mbX : 0;
    const ZelH264Range &rx = columnRanges[column], &ry = rowRanges[work->mbY];
    // The whole macroblock, the most common partition, with its shape known
    // to the stores.
    if (type == ZEL_H264_P16X16)
        WritePartition(rx, ry, work, macroblock, context, enhancement, type, kWhole, 0);
    else
        WritePartitions(rx, ry, work, macroblock, context, enhancement, type);
}
