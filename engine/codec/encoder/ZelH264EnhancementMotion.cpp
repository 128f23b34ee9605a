/*
 * Prepares per-macroblock motion data and then decides the motion of enhancement-layer
 * macroblocks. The early steps clean up the background flags from the top layer down, pick a
 * temporal candidate, and price the motion already stored in the records. The decision copies a
 * macroblock's derived vectors into the context first, then either refines them in place or, where
 * they break sharply with a neighbour, searches four 8x8 quadrants and merges equal ones. Records
 * and analysis entries are indexed in raster order and reached by pointer offsets, so both must be
 * elements of the layer's own arrays. Boundary bits written for one macroblock are read by the
 * ones to its right and below, which makes raster order of the decisions part of the contract.
 */
#include "ZelH264EnhancementMotion.h"

#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>

#include "ZelBlockKernels.h"

namespace {

// z-scan index of the 4x4 block at row r, column c.
const ZelUint8 kZScan[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};

// The whole mask has to be set; a macroblock with just part of the bits counts as moving.
bool IsBackground(const ZelH264EncMbInfo &info)
{
    return (info.background & ZEL_H264_BACKGROUND_BITS) == ZEL_H264_BACKGROUND_BITS;
}

// Lengthens the run of a background macroblock and zeroes that of a moving one. The sign is
// dropped before counting, so -3 becomes 4, as 3 does.
void MoveRun(ZelH264EncMbInfo &info)
{
    info.backgroundRun = IsBackground(info) ? abs(info.backgroundRun) + 1 : 0;
}

bool StructureStart(const ZelH264EncLayer *layer)
{
    return layer->reconstruction != nullptr && layer->reconstruction->structureCode == 0;
}

// Two-to-one scaling is recognised by width alone; layers of equal size, or with another ratio,
// count as not spatial.
bool SpatialEnhancement(const ZelH264EncLayer *layer)
{
    return layer->lowerLayer != nullptr && layer->lowerLayer->width * 2 == layer->width;
}

// Smooths the flags over first..last, both inclusive and cut off at mbCount. Isolated background
// macroblocks lose their flag and isolated moving ones gain it, so later steps see fewer
// single-block changes.
void FilterBackground(ZelH264EncLayer *layer, ZelUint32 first, ZelUint32 last)
{
    const ZelUint32 columns = layer->widthInMbs, rows = layer->heightInMbs;
    ZelH264EncMbInfo *info = layer->analysis;
    if (columns == 0)
        return;
    // In place, in raster order: the left and upper neighbours are read as
    // this pass left them. The left one's answer and this one's (the right
    // one of the macroblock before) are carried along; the column and row
    // are counted, not divided out.
    ZelUint32 r = first / columns, c = first % columns;
    bool left = false, here = false;
    for (ZelUint32 i = first; i <= last && i < layer->mbCount; i++)
    {
        // The carried answers hold only along one row. At the start of the range or of a row they
        // are read afresh, and a macroblock in column 0 gets no left neighbour.
        if (i == first || c == 0)
        {
            left = c > 0 && IsBackground(info[i - 1]);
            here = IsBackground(info[i]);
        }
        // Inside the range the upper flag is already filtered while the lower one is not, so
        // changing the scan order would change the result.
        const bool up = r > 0 && IsBackground(info[i - columns]);
        const bool down = r + 1 < rows && IsBackground(info[i + columns]);
        const bool right = c + 1 < columns && IsBackground(info[i + 1]);
        bool now = here;
        if (here)
        {
            // Between two moving neighbours a background macroblock is not one.
            if ((r > 0 && !up && r + 1 < rows && !down) || (c > 0 && !left && c + 1 < columns && !right))
            {
                info[i].background &= ZEL_H264_BACKGROUND_KEEP;
                // The flag is tested again instead of assumed clear, because the result depends on
                // which bits the keep mask leaves.
                now = IsBackground(info[i]);
            }
        }
        else if ((r == 0 || up) && (r + 1 == rows || down) && (c == 0 || left) && (c + 1 == columns || right))
        {
            // A neighbour outside the picture counts as background here, whereas in the test above
            // a missing neighbour prevents removal. A corner macroblock is therefore filled when
            // its two existing neighbours are background.
            info[i].background |= ZEL_H264_BACKGROUND_BITS;
            now = true;
        }
        left = now;
        here = right;
        if (++c == columns)
        {
            c = 0;
            r++;
        }
    }
}

// The derived vector of partition block z clamped to the macroblock's range
// moved by the block's offset.
ZelH264Mv ClampedDerived(const ZelH264EncLayer *layer, ZelUint32 column, ZelUint32 row, ZelH264Mv v, ZelInt32 bx,
                         ZelInt32 by)
{
    // Vectors are in quarter samples and bx, by count 4x4 blocks, so one block is 16 units. With a
    // column range of -100..200 and bx = 2 the limits become -132..168, which keeps the displaced
    // block within the range set for the whole macroblock.
    const ZelH264Range &rx = layer->mvColumnRange[column], &ry = layer->mvRowRange[row];
    v.x = (ZelInt16)ZelH264Clamp(v.x, rx.minimum - 16 * bx, rx.maximum - 16 * bx);
    v.y = (ZelInt16)ZelH264Clamp(v.y, ry.minimum - 16 * by, ry.maximum - 16 * by);
    return v;
}

typedef ZelH264MbPartition Part;

// Index of a partition's cost: quadrant * 4 + block inside the quadrant.
ZelUint32 CostIndex(const Part &p)
{
    // Gives the same number as the z-scan table: the block at column 3, row 2 lies in quadrant 3
    // and yields 4 * 3 + 2 * 0 + 1 = 13.
    return 4 * p.quadrant + (ZelUint32)(2 * (p.by & 1) + (p.bx & 1));
}

void SetPartPlanes(ZelH264MeContext *me, const ZelH264EncLayer *layer, ZelH264Picture *const *refList,
                   const ZelH264MbRecord *mb, const Part &p)
{
    // A negative reference index would be converted to a huge unsigned number below, so it is
    // replaced by the first reference.
    const ZelInt32 refIdx = mb->refIdxL0[p.quadrant] < 0 ? 0 : mb->refIdxL0[p.quadrant];
    ZelH264MeSetSourceBlock(me, layer, mb, 4 * p.bx, 4 * p.by);
    ZelH264MeSetPlanes(me, refList, mb, (ZelUint32)refIdx, 4 * p.bx, 4 * p.by);
}

void StoreRecordVector(ZelH264MbRecord *mb, const Part &p, ZelH264Mv v)
{
    // The vector is copied as one 32-bit word, which relies on ZelH264Mv being two 16-bit
    // components with no padding. The stores are unaligned, so the record needs no special
    // alignment.
    if (p.w4 == 4 && p.h4 == 4)
    {
        // The whole macroblock: four stores of four vectors.
        ZelInt32 word;
        memcpy(&word, &v, sizeof word);
        const __m128i four = _mm_set1_epi32(word);
        for (int q = 0; q < 4; q++)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(&mb->mvL0[4 * q]), four);
        return;
    }
    // A smaller partition need not be contiguous in z-scan order, so each 4x4 block goes through
    // the table.
    for (ZelInt32 y = p.by; y < p.by + p.h4; y++)
        for (ZelInt32 x = p.bx; x < p.bx + p.w4; x++)
            mb->mvL0[kZScan[y][x]] = v;
}

// Compares the sum of both component differences, with the threshold itself counting as different:
// at 10, differences of 6 and 4 differ, while 6 and 3 do not.
bool Differ(ZelH264Mv a, ZelH264Mv b, ZelUint32 threshold)
{
    return (ZelUint32)(abs(a.x - b.x) + abs(a.y - b.y)) >= threshold;
}

ZelH264Picture *const *RefList(const ZelH264EncLayer *layer)
{
    return layer->dpb->refList0;
}

}  // namespace

// Works from the top layer down, with first[n] and last[n] giving each layer's own range. A pair
// of layers with a 2:1 width ratio ends up agreeing on what is background, so the pass also
// rewrites flags in the upper layer. Run counters of linked layers move during the descent; the
// closing loop serves a layer that has no layer above it, where no descent took place.
void ZelH264EncUpdateBackgroundMap(ZelH264EncLayer *layer, ZelUint32 n, const ZelUint32 *first,
                                   const ZelUint32 *last)
{
    ZelH264EncLayer *current = layer;
    // Filtering comes first because the lower layers take their flags from this result.
    FilterBackground(current, first[n], last[n]);
    while (current->lowerLayer != nullptr && n > 0)
    {
        n--;
        ZelH264EncLayer *lower = current->lowerLayer;
        const bool start = StructureStart(current);
        for (ZelUint32 i = first[n]; i <= last[n] && i < lower->mbCount; i++)
        {
            ZelH264EncMbInfo &below = lower->analysis[i];
            if (current->width == 2 * lower->width)
            {
                const ZelUint32 a = i / lower->widthInMbs, k = i % lower->widthInMbs, w = current->widthInMbs;
                // The 2x2 macroblocks covering lower macroblock i. With a lower width of 10 and i
                // = 13, a is 1, k is 3 and w is 20, giving 46, 47, 66 and 67.
                const ZelUint32 upper[4] = {2 * a * w + 2 * k, 2 * a * w + 2 * k + 1, (2 * a + 1) * w + 2 * k,
                                            (2 * a + 1) * w + 2 * k + 1};
                bool all = true;
                // An index past the end makes the whole group moving, and the bounds test has to
                // stand before the array access.
                for (ZelUint32 u : upper)
                    all = all && u < current->mbCount && IsBackground(current->analysis[u]);
                if (all)
                    below.background = current->analysis[upper[0]].background;
                else
                {
                    // One moving macroblock in the group is enough to clear the flag in the lower
                    // layer and in all four above it, so that no part of the group is treated as
                    // static alone.
                    below.background &= ZEL_H264_BACKGROUND_KEEP;
                    for (ZelUint32 u : upper)
                        if (u < current->mbCount)
                            current->analysis[u].background &= ZEL_H264_BACKGROUND_KEEP;
                }
                if (start)
                {
                    // Runs advance only when the layer's reconstruction has structure code 0, so
                    // pictures inside a structure change the flags but not the counters.
                    for (ZelUint32 u : upper)
                        if (u < current->mbCount)
                            current->analysis[u].backgroundRun = all ? abs(current->analysis[u].backgroundRun) + 1 : 0;
                    below.backgroundRun = all ? abs(below.backgroundRun) + 1 : 0;
                }
            }
            else
            {
                ZelH264EncMbInfo &above = current->analysis[i];
                // For any other width ratio the entries correspond one to one. The run is copied
                // before it moves, so 4 becomes 5 in both layers; copied after the upper step it
                // would become 6 below.
                below.background = above.background;
                below.backgroundRun = above.backgroundRun;
                if (start)
                {
                    MoveRun(above);
                    MoveRun(below);
                }
            }
        }
        current = lower;
    }
    // The run counters of the layer reached; its zero-vector costs were
    // measured by the preprocessing stage's bands.
    if (StructureStart(current) && current->upperLayer == nullptr)
        for (ZelUint32 i = first[n]; i <= last[n] && i < current->mbCount; i++)
            MoveRun(current->analysis[i]);
}

// Chooses between the zero vector, whose cost must already be in zeroCost, and the vector left in
// the record. A null temporalVector means that zero won or that the macroblock is background.
// Otherwise the pointer leads into the record itself, so a later write to mvL0[0] changes the
// candidate too.
void ZelH264EncFindTemporalCandidates(ZelH264EncLayer *layer, ZelH264MeContext *context, ZelUint32 first,
                                      ZelUint32 last)
{
    for (ZelUint32 i = first; i <= last && i < layer->mbCount; i++)
    {
        ZelH264EncMbInfo &info = layer->analysis[i];
        ZelH264MbRecord *mb = &layer->macroblocks[i];
        info.temporalCost = info.zeroCost;
        info.temporalVector = nullptr;
        if (IsBackground(info))
            continue;
        mb->partitionMode = 0;
        const ZelUint32 column = i % layer->widthInMbs, row = i / layer->widthInMbs;
        // The clamped vector is written back even when it loses below, so the record's first
        // vector is in range from here on.
        mb->mvL0[0] = ClampedDerived(layer, column, row, mb->mvL0[0], 0, 0);
        const ZelInt32 x = mb->mvL0[0].x, y = mb->mvL0[0].y;
        // Vectors of 0 to 3 quarter samples round down to the zero position, which zeroCost
        // already covers. A component of -1 rounds down to -1 whole sample and is still measured.
        if ((x >> 2) == 0 && (y >> 2) == 0)
            continue;
        ZelH264MeSetSourceBlock(context, layer, mb, 0, 0);
        ZelH264MeSetPlanes(context, RefList(layer), mb, 0, 0, 0);
        // The cost is taken at the whole sample below the vector: 7 is measured at 4 and -1 at -4.
        // The stored vector keeps its fraction.
        ZelUint32 sad = ZelH264MeSadAt(context, 4 * (x >> 2), 4 * (y >> 2), ZEL_H264_SHAPE_16X16);
        if (sad < info.temporalCost)
        {
            info.temporalCost = sad;
            info.temporalVector = &mb->mvL0[0];
        }
    }
}

// Splits the macroblock by its stored mode, clamps each partition's vector and sums the SADs. The
// record's vectors are not modified, so ZelH264EncRefineInherited can clamp the same values again
// and arrive at the position these costs were measured for.
void ZelH264EncInheritedCost(ZelH264EncMbInfo *info, ZelH264MeContext *context, ZelH264EncLayer *layer,
                             ZelUint32 column, ZelUint32 row, ZelH264MbRecord *macroblock)
{
    // Modes above 4 are treated as one 16x16 partition.
    ZelUint32 type = macroblock->partitionMode > 4 ? 0 : macroblock->partitionMode;
    Part parts[16];
    const ZelUint32 n = ZelH264MbPartitions(type, macroblock->subPartitionMode, parts);
    info->inheritedTotal = 0;
    // A coarse split fills few entries, 16x16 just the first, so costs from an earlier
    // partitioning must be wiped.
    memset(info->inheritedCosts, 0, sizeof info->inheritedCosts);
    for (ZelUint32 k = 0; k < n; k++)
    {
        const Part &p = parts[k];
        SetPartPlanes(context, layer, RefList(layer), macroblock, p);
        const ZelH264Mv v =
            ClampedDerived(layer, column, row, macroblock->mvL0[kZScan[p.by][p.bx]], p.bx, p.by);
        const ZelUint32 cost = ZelH264MeSadAt(context, v.x, v.y, p.shape);
        // The context keeps vectors in raster order, 4 * row + column, unlike the z-scan order of
        // mvL0. Each covered block gets the vector, so a lookup at any position inside the
        // partition finds it.
        for (ZelInt32 y = p.by; y < p.by + p.h4; y++)
            for (ZelInt32 x = p.bx; x < p.bx + p.w4; x++)
                context->vectors[p.shape][4 * y + x] = v;
        info->inheritedCosts[CostIndex(p)] = cost;
        info->inheritedTotal += cost;
    }
}

ZelUint32 ZelH264EncInheritedCosts(ZelH264EncLayer *layer, ZelH264MeContext *context, ZelUint32 lowerWidthInMbs,
                                   ZelUint32 first, ZelUint32 last)
{
    ZelUint32 i = first;
    auto one = [&](ZelUint32 column, ZelUint32 row) {
        // The doubled positions can fall outside this layer, for instance when its width or height
        // in macroblocks is odd; those are skipped.
        if (column >= layer->widthInMbs || row >= layer->heightInMbs)
            return;
        const ZelUint32 index = row * layer->widthInMbs + column;
        ZelH264EncInheritedCost(&layer->analysis[index], context, layer, column, row, &layer->macroblocks[index]);
    };
    for (; i <= last; i++)
    {
        if (SpatialEnhancement(layer) && lowerWidthInMbs != 0)
        {
            // One lower macroblock stands for a 2x2 group here. With a lower width of 5, i = 7 is
            // row 1, column 2, and covers columns 4 and 5 of rows 2 and 3.
            const ZelUint32 row = i / lowerWidthInMbs, column = i % lowerWidthInMbs;
            one(2 * column, 2 * row);
            one(2 * column + 1, 2 * row);
            one(2 * column, 2 * row + 1);
            one(2 * column + 1, 2 * row + 1);
        }
        else
        {
            if (i >= layer->mbCount)
                break;
            one(i % layer->widthInMbs, i / layer->widthInMbs);
        }
    }
    // The loop leaves i one past the last index handled: a range of 4..9 in a layer of 8
    // macroblocks stops at 8 and returns 7. Returning first for an untouched i avoids wrapping
    // around when first is 0.
    return i == first ? first : i - 1;
}

// Compares the vectors on both sides of each available edge, first at the upper or left half and
// then at the other, so a fresh comparison sets at most one bit per side. Availability uses 0x08
// for left, 0x10 for right, 0x04 for above and 0x20 for below, and guards the reads outside this
// macroblock.
ZelUint8 ZelH264EncMotionBoundaries(const ZelH264MbRecord *mb, ZelUint32 threshold, const ZelH264EncMbInfo *info,
                                    ZelUint32 widthInMbs, ZelUint32 availability)
{
    auto at = [](const ZelH264MbRecord *record, int r, int c) { return record->mvL0[kZScan[r][c]]; };
    ZelUint8 bits = 0;
    if (availability & 0x08)
    {
        // If the left macroblock marked this edge from its side, the mark is taken over instead of
        // compared again, since its vectors may have been searched anew by now. Its right bits map
        // onto our left ones: 0x04 >> 2 is 0x01 and 0x08 >> 2 is 0x02.
        const ZelUint8 left = info[-1].boundary;
        if (left & 0x0C)
            bits |= (ZelUint8)((left & 0x0C) >> 2);
        else if (Differ(at(mb, 0, 0), at(mb - 1, 0, 3), threshold))
            bits |= 0x01;
        else if (Differ(at(mb, 2, 0), at(mb - 1, 2, 3), threshold))
            bits |= 0x02;
    }
    if (availability & 0x10)
    {
        if (Differ(at(mb, 0, 3), at(mb + 1, 0, 0), threshold))
            bits |= 0x04;
        else if (Differ(at(mb, 2, 3), at(mb + 1, 2, 0), threshold))
            bits |= 0x08;
    }
    if (availability & 0x04)
    {
        // The same takeover from the macroblock above: its lower bits 0x40 and 0x80 become the
        // upper bits 0x10 and 0x20.
        const ZelUint8 up = info[-(ZelIntPtr)widthInMbs].boundary;
        const ZelH264MbRecord *above = mb - widthInMbs;
        if (up & 0xC0)
            bits |= (ZelUint8)((up & 0xC0) >> 2);
        else if (Differ(at(mb, 0, 0), at(above, 3, 0), threshold))
            bits |= 0x10;
        else if (Differ(at(mb, 0, 2), at(above, 3, 2), threshold))
            bits |= 0x20;
    }
    if (availability & 0x20)
    {
        const ZelH264MbRecord *below = mb + widthInMbs;
        if (Differ(at(mb, 3, 0), at(below, 0, 0), threshold))
            bits |= 0x40;
        else if (Differ(at(mb, 3, 2), at(below, 0, 2), threshold))
            bits |= 0x80;
    }
    return bits;
}

// Turns one boundary bit into the neighbour's 4x4 block across that edge and offers its vector.
// Exactly one bit must be set, as a combination matches no case and adds nothing. For 0x02 the
// source is the left neighbour's block at row 2, column 3.
void ZelH264EncAddNeighbourCandidate(ZelH264MeContext *context, const ZelH264MbRecord *mb,
                                     const ZelH264EncLayer *layer, ZelH264Mv predicted, ZelUint32 bit)
{
    const ZelUint32 index = (ZelUint32)(mb - layer->macroblocks), w = layer->widthInMbs;
    const ZelUint32 column = index % w, row = index / w;
    const ZelH264MbRecord *neighbour;
    int r, c;
    switch (bit)
    {
    case 0x01: neighbour = mb - 1; r = 0; c = 3; break;
    case 0x02: neighbour = mb - 1; r = 2; c = 3; break;
    case 0x04: neighbour = mb + 1; r = 0; c = 0; break;
    case 0x08: neighbour = mb + 1; r = 2; c = 0; break;
    case 0x10: neighbour = mb - w; r = 3; c = 0; break;
    case 0x20: neighbour = mb - w; r = 3; c = 2; break;
    case 0x40: neighbour = mb + w; r = 0; c = 0; break;
    case 0x80: neighbour = mb + w; r = 0; c = 2; break;
    default: return;
    }
    // The mask 0xCC gathers the right bits 0x04 and 0x08 and the lower bits 0x40 and 0x80.
    if (bit & 0xCC)
    {
        // The right and lower neighbours still hold derived motion: usable
        // only where the layer below has inter motion to derive it from.
        const ZelH264EncLayer *lower = layer->lowerLayer;
        if (lower != nullptr)
        {
            // The position tested is that of the current macroblock, not of the neighbour, halved
            // when the layer below is half as wide.
            const ZelUint32 lc = lower->width * 2 == layer->width ? column / 2 : column;
            const ZelUint32 lr = lower->width * 2 == layer->width ? row / 2 : row;
            const ZelUint16 type = lower->macroblocks[lr * lower->widthInMbs + lc].type;
            if (type != ZEL_H264_MB_INTER && type != ZEL_H264_MB_SKIP)
                return;
        }
    }
    ZelH264MeAddCandidate(context, layer, predicted, neighbour->mvL0[kZScan[r][c]], column, row);
}

// Each quadrant touches two outer edges, so it asks for just those two bits; quadrant 2, at the
// lower left, looks at 0x02 and 0x40.
void ZelH264EncAddQuadrantCandidates(ZelUint32 quadrant, ZelH264Mv predicted, ZelH264MeContext *context,
                                     const ZelH264EncLayer *layer, const ZelH264MbRecord *mb, ZelUint32 boundary)
{
    static const ZelUint8 kBits[4][2] = {{0x01, 0x10}, {0x04, 0x20}, {0x02, 0x40}, {0x08, 0x80}};
    static const ZelUint8 kDerivedBlock[4] = {0, kZScan[0][0], kZScan[0][2], kZScan[2][0]};
    for (ZelUint32 bit : kBits[quadrant])
        if (boundary & bit)
            ZelH264EncAddNeighbourCandidate(context, mb, layer, predicted, bit);
    // Later quadrants also try the derived vector of the quadrant numbered just before: 1 takes
    // block 0, 2 takes block 4 and 3 takes block 8. It comes from the copy in the context, not
    // from what that quadrant's search found.
    if (quadrant != 0)
    {
        const ZelUint32 index = (ZelUint32)(mb - layer->macroblocks);
        ZelH264MeAddCandidate(context, layer, predicted, context->derived[kDerivedBlock[quadrant]],
                              index % layer->widthInMbs, index / layer->widthInMbs);
    }
}

// Collects candidates, takes the best as the start of a whole-sample search and optionally refines
// to fractions. The result goes to the context alone; the record keeps its derived vectors until
// ZelH264EncMergeQuadrantsEnh writes all four quadrants.
ZelUint32 ZelH264EncSearchQuadrantEnh(ZelH264MeContext *context, ZelH264EncLayer *layer,
                                      ZelH264Picture *const *refList, ZelH264MbRecord *mb, ZelUint32 boundary,
                                      ZelUint32 lambda, ZelUint32 q, ZelBool refine)
{
    const Part p = {2 * (ZelInt32)(q & 1), 2 * (ZelInt32)(q >> 1), 2, 2, ZEL_H264_SHAPE_8X8, 3, q, 0};
    ZelH264MeSetSourceBlock(context, layer, mb, 4 * p.bx, 4 * p.by);
    ZelH264MeSetPlanes(context, refList, mb, 0, 4 * p.bx, 4 * p.by);
    const ZelH264Mv predicted = context->derived[4 * q];
    // Without this reset the candidates of the previous quadrant would be tried again for this
    // one.
    context->candidateCount = 0;
    ZelH264EncAddQuadrantCandidates(q, predicted, context, layer, mb, boundary);
    ZelH264Mv start;
    ZelUint32 cost = ZelH264MeEvalPredictorsFloor(context, predicted, &start, ZEL_H264_SHAPE_8X8, lambda);
    ZelInt32 window[4] = {0, 0, 0, 0};
    // Only method 0 is given explicit limits; for other methods the four values stay zero.
    if (layer->me.method == 0)
    {
        const ZelH264Range &cx = layer->searchColumnRange[context->mbColumn];
        const ZelH264Range &cy = layer->searchRowRange[context->mbRow];
        const ZelInt32 rx = context->rangeX, ry = context->rangeY;
        // Limits are whole-sample offsets from start, taking the tighter of the search range and
        // the picture-side range. The upper ends also leave room for the 8-sample block and the
        // quadrant's offset: with rx = 16, a maximum of 40 and start.x = 10, quadrant 0 gets 16
        // but quadrant 1 gets 40 - 10 - 8 - 8 = 14.
        window[0] = -rx > cx.minimum - start.x ? -rx : cx.minimum - start.x;
        window[1] = rx < cx.maximum - start.x - 8 * (ZelInt32)(q % 2) - 8 ? rx
                                                                           : cx.maximum - start.x - 8 * (ZelInt32)(q % 2) - 8;
        window[2] = -ry > cy.minimum - start.y ? -ry : cy.minimum - start.y;
        window[3] = ry < cy.maximum - start.y - 8 * (ZelInt32)(q / 2) - 8 ? ry
                                                                           : cy.maximum - start.y - 8 * (ZelInt32)(q / 2) - 8;
    }
    ZelH264Mv found;
    cost = context->ops.integerSearch(context, predicted, &found, ZEL_H264_SHAPE_8X8, lambda, start, cost, window[0],
                                      window[1], window[2], window[3]);
    // The integer search answers in whole samples; everything after it works in quarter samples,
    // hence the factor of 4.
    ZelH264Mv v = {(ZelInt16)(4 * found.x), (ZelInt16)(4 * found.y)};
    if (refine)
        cost = context->ops.subpelSearch(context, v, &v, cost, predicted.x, predicted.y, ZEL_H264_SHAPE_8X8, lambda);
    // The flag is only raised here, so one changed quadrant marks the macroblock. The caller
    // clears it before the first quadrant.
    if (!ZelH264MvEqual(v, predicted))
        context->motionChanged = 1;
    for (ZelInt32 y = p.by; y < p.by + 2; y++)
        for (ZelInt32 x = p.bx; x < p.bx + 2; x++)
            context->vectors[ZEL_H264_SHAPE_8X8][4 * y + x] = v;
    return cost;
}

// Compares the four searched vectors together with their reference indices. Equal left and right
// halves in both rows allow 16x8, equal upper and lower halves in both columns allow 8x16, and
// both together mean one 16x16 vector. The vectors reach the record in every case, before the mode
// is chosen.
ZelUint32 ZelH264EncMergeQuadrantsEnh(ZelH264MeContext *context, ZelH264MbRecord *mb)
{
    ZelH264Mv mv[4];
    const ZelInt8 *r = mb->refIdxL0;
    // Raster position of each quadrant's first block: quadrant 3 reads 8 + 2 = 10, which is row 2,
    // column 2.
    for (ZelUint32 q = 0; q < 4; q++)
        mv[q] = context->vectors[ZEL_H264_SHAPE_8X8][8 * (q >> 1) + 2 * (q & 1)];
    const bool horizontal = r[0] == r[1] && r[2] == r[3] && ZelH264MvEqual(mv[0], mv[1]) && ZelH264MvEqual(mv[2], mv[3]);
    const bool vertical = r[0] == r[2] && r[1] == r[3] && ZelH264MvEqual(mv[0], mv[2]) && ZelH264MvEqual(mv[1], mv[3]);
    for (ZelUint32 q = 0; q < 4; q++)
        for (ZelUint32 b = 0; b < 4; b++)
            mb->mvL0[4 * q + b] = mv[q];
    if (horizontal && vertical)
    {
        mb->partitionMode = 0;
        if (mb->motionPredictionFlag[0])
            context->predicted[ZEL_H264_SHAPE_16X16][0] = context->derived[0];
        return 1;
    }
    if (horizontal || vertical)
    {
        mb->partitionMode = horizontal ? 1 : 2;
        const ZelUint32 shape = horizontal ? ZEL_H264_SHAPE_16X8 : ZEL_H264_SHAPE_8X16;
        const ZelUint32 second = horizontal ? 2 : 1;
        if (mb->motionPredictionFlag[0])
            context->predicted[shape][0] = context->derived[0];
        // The two arrays are ordered differently: the lower half is raster block 8 and z-scan
        // block 8, but the right half is raster block 2 and z-scan block 4.
        if (mb->motionPredictionFlag[second])
            context->predicted[shape][horizontal ? 8 : 2] = context->derived[4 * second];
        return 1;
    }
    mb->partitionMode = 3;
    memset(mb->subPartitionMode, 0, sizeof mb->subPartitionMode);
    return 0;
}

// Keeps the inherited partitioning and settles a vector for each partition, starting from
// context->derived, which must hold the copy made before mvL0 is overwritten. The caller sets
// motionUnchanged to 1 beforehand, and this method only clears it.
void ZelH264EncRefineInherited(ZelH264MeContext *context, ZelH264EncLayer *layer, ZelH264MbContext *work,
                               ZelH264MbRecord *mb, ZelH264EncMbInfo *info, ZelUint32 lambda, ZelUint32 *cost)
{
    const ZelUint32 index = (ZelUint32)(mb - layer->macroblocks);
    const ZelUint32 column = index % layer->widthInMbs, row = index / layer->widthInMbs;
    const ZelUint32 type = mb->partitionMode > 4 ? 0 : mb->partitionMode;
    const bool whole = type == 0;
    // With these two rate-control methods the costs are read from the analysis record, so
    // ZelH264EncInheritedCosts must have run for this macroblock with the same partitioning.
    // Otherwise they are measured here.
    const bool inheritedCosts = layer->rateControlMethod == 2 || layer->rateControlMethod == 3;
    const bool background = IsBackground(*info);
    const bool refine = SpatialEnhancement(layer) && layer->lowerLayer->me.accuracy != 0 && !background;
    ZelUint32 total = 0;
    auto one = [&](const Part &p) __attribute__((always_inline)) {
        SetPartPlanes(context, layer, RefList(layer), mb, p);
        const ZelH264Mv derived = context->derived[kZScan[p.by][p.bx]];
        ZelH264Mv v = ClampedDerived(layer, column, row, derived, p.bx, p.by);
        ZelUint32 partCost;
        if (whole && background)
        {
            // An undivided background macroblock is forced to the zero vector; if the derived one
            // was not zero, the comparison after the store marks the motion as changed.
            v.x = v.y = 0;
            partCost = inheritedCosts ? info->inheritedCosts[0] : ZelH264MeSadAt(context, 0, 0, p.shape);
        }
        else
        {
            partCost = inheritedCosts ? info->inheritedCosts[CostIndex(p)] : ZelH264MeSadAt(context, v.x, v.y, p.shape);
            if (refine)
            {
                const ZelH264Mv before = v;
                partCost = context->ops.quarterRefine(context, &v, partCost, p.shape, lambda);
                if (!ZelH264MvEqual(v, before))
                {
                    mb->motionUnchanged = 0;
                    context->motionChanged = 1;
                }
            }
        }
        StoreRecordVector(mb, p, v);
        // Base mode gives a decoder the derived vector itself: a partition
        // of any shape predicted with another (clamped to the samples kept
        // around the reference, or refined) has its motion coded.
        if (!ZelH264MvEqual(v, derived))
        {
            mb->motionUnchanged = 0;
            context->motionChanged = 1;
        }
        if (whole)
        {
            context->predicted[ZEL_H264_SHAPE_16X16][0] = derived;
            if (mb->type == ZEL_H264_MB_INTER)
            {
                mb->motionUnchanged = 0;
                context->motionChanged = 1;
                // For this type the derived prediction just stored is replaced by the median of
                // the neighbouring vectors, and the prediction flag is cleared to match. The flag
                // and the predictor must change together.
                ZelH264PredictMotionVectorMedian(work->vectorWindow[0], work->referenceWindow[0], 0,
                                                 &context->predicted[ZEL_H264_SHAPE_16X16][0]);
                mb->motionPredictionFlag[0] = 0;
            }
        }
        total += partCost;
    };
    // The whole macroblock, most inherited motion, without the partition
    // list.
    if (whole)
        one(Part{0, 0, 4, 4, ZEL_H264_SHAPE_16X16, 3, 0, 0});
    else
    {
        Part parts[16];
        const ZelUint32 n = ZelH264MbPartitions(type, mb->subPartitionMode, parts);
        for (ZelUint32 k = 0; k < n; k++)
            one(parts[k]);
    }
    *cost = total;
}

// Chooses between a new quadrant search and refinement of the inherited motion, and reports the
// cost through the pointer.
ZelUint32 ZelH264EncDecideEnhMacroblock(ZelH264MeContext *context, ZelH264EncLayer *layer, ZelH264MbContext *work,
                                        ZelH264MbRecord *mb, ZelH264EncMbInfo *info, ZelUint32 lambda,
                                        ZelUint32 availability, ZelUint32 *cost)
{
    // This has to come first: both paths overwrite mvL0, yet still need the derived vectors as
    // predictors and to tell whether the motion changed.
    memcpy(context->derived, mb->mvL0, sizeof context->derived);
    const ZelBool refine =
        SpatialEnhancement(layer) && layer->lowerLayer->me.accuracy != 0 ? ZEL_TRUE : ZEL_FALSE;
    // Neighbours handled later read these bits, so stale ones from an earlier picture must not
    // survive when the test below is skipped.
    info->boundary = 0;
    const ZelUint32 derivedType = mb->partitionMode;
    if ((derivedType == 0 || derivedType == 9) && layer->me.optD)
    {
        // A threshold of 10 quarter samples means a combined difference of 2.5 samples. The bits
        // are kept even for background macroblocks, which skip the search, because the neighbours
        // still use them.
        info->boundary = ZelH264EncMotionBoundaries(mb, 10, info, layer->widthInMbs, availability);
        if (info->boundary != 0 && !IsBackground(*info))
        {
            mb->partitionMode = 3;
            context->motionChanged = 0;
            ZelUint32 total = 0;
            for (ZelUint32 q = 0; q < 4; q++)
                total += ZelH264EncSearchQuadrantEnh(context, layer, RefList(layer), mb, info->boundary, lambda, q,
                                                     refine);
            ZelH264EncMergeQuadrantsEnh(context, mb);
            // Unchanged requires both the original mode and unmoved vectors. The merge yields
            // modes 0 to 3, so a macroblock that arrived with mode 9 always counts as changed.
            mb->motionUnchanged = mb->partitionMode == derivedType && !context->motionChanged ? 1 : 0;
            *cost = total;
            return 0;
        }
    }
    mb->motionUnchanged = 1;
    ZelH264EncRefineInherited(context, layer, work, mb, info, lambda, cost);
    return 0;
}
