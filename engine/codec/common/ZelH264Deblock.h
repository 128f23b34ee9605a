// Deblocking of a reconstructed picture (clause 8.7) with the SVC filter
// modes: disable_deblocking_filter_idc 0 filters every edge, 1 none, 2 no
// slice boundaries, 3 slice boundaries in a second pass, and 4 to 6 the
// same as 0, 2, 3 for luma only. Also the second pass itself and the
// filtering of a base layer's intra macroblocks before an enhancement layer
// upsamples them.
//
// Each call filters the macroblock range it is given, reading neighbouring
// records and samples; the deblocked mark keeps a macroblock from being
// filtered twice when ranges of one picture run on several threads. The
// availability bytes hold per macroblock the neighbour bits of the records
// (8 left, 4 above, within the same slice).
#ifndef ZEL_H264_DEBLOCK_H
#define ZEL_H264_DEBLOCK_H

#include "ZelH264Error.h"
#include "ZelH264MbRecord.h"
#include "ZelH264Picture.h"
#include "ZelTypes.h"

// Filters every macroblock of firstMb..lastMb not deblocked yet whose mode
// is not 1, then marks it. residualRule switches on the SVC strength rules
// of macroblocks predicted from the base layer. Always ZEL_H264_OK.
ZelH264Result ZelH264DeblockMbs(ZelH264Picture *picture, ZelH264MbRecord *records, const ZelUint8 *availability,
                                ZelUint32 widthInMbs, ZelUint32 firstMb, ZelUint32 lastMb, ZelBool residualRule);
// The second pass of modes 3 and 6: the left and top edges of those
// macroblocks whose neighbour lies in another slice.
void ZelH264DeblockSliceBoundaries(ZelH264Picture *picture, const ZelH264MbRecord *records,
                                   const ZelUint8 *availability, ZelUint32 widthInMbs, ZelUint32 mbCount,
                                   ZelBool residualRule);
// Only intra macroblocks (type below 100), with the inter-layer filter mode
// and offsets instead of the records' own; edges towards inter macroblocks
// are left alone.
void ZelH264DeblockIntraForInterLayer(ZelH264Picture *picture, const ZelH264MbRecord *records, ZelUint32 widthInMbs,
                                      const ZelUint8 *availability, ZelUint32 firstMb, ZelUint32 lastMb,
                                      ZelUint32 filterMode, ZelInt32 offsetA, ZelInt32 offsetB, ZelBool residualRule);
// The decoder's names for the picture passes.
static inline ZelH264Result ZelH264DeblockPicture(ZelH264Picture *picture, ZelH264MbRecord *records,
                                                  const ZelUint8 *availability, ZelUint32 widthInMbs, ZelUint32 firstMb,
                                                  ZelUint32 lastMb, ZelBool residualRule)
{
    return ZelH264DeblockMbs(picture, records, availability, widthInMbs, firstMb, lastMb, residualRule);
}
static inline void ZelH264DeblockSecondPass(ZelH264Picture *picture, const ZelH264MbRecord *records,
                                            const ZelUint8 *availability, ZelUint32 widthInMbs, ZelUint32 mbCount,
                                            ZelBool residualRule)
{
    ZelH264DeblockSliceBoundaries(picture, records, availability, widthInMbs, mbCount, residualRule);
}
static inline void ZelH264DeblockInterLayer(ZelH264Picture *picture, const ZelH264MbRecord *records,
                                            ZelUint32 widthInMbs, const ZelUint8 *availability, ZelUint32 firstMb,
                                            ZelUint32 lastMb, ZelUint32 filterMode, ZelInt32 offsetA, ZelInt32 offsetB,
                                            ZelBool residualRule)
{
    ZelH264DeblockIntraForInterLayer(picture, records, widthInMbs, availability, firstMb, lastMb, filterMode, offsetA,
                                     offsetB, residualRule);
}
// The second pass of inter-layer modes 3 and 6 over a whole picture, once
// every range had its first: the edges of intra macroblocks towards intra
// macroblocks of another slice. Other modes leave the picture as it is.
void ZelH264DeblockIntraBoundariesForInterLayer(ZelH264Picture *picture, const ZelH264MbRecord *records,
                                                ZelUint32 widthInMbs, const ZelUint8 *availability,
                                                ZelUint32 mbCount, ZelUint32 filterMode, ZelInt32 offsetA,
                                                ZelInt32 offsetB, ZelBool residualRule);

// Strengths of the four segments of current's left (vertical) or top edge
// towards neighbour.
void ZelH264OuterEdgeStrengths(ZelUint8 strengths[4], const ZelH264MbRecord *current,
                               const ZelH264MbRecord *neighbour, ZelBool vertical, ZelBool residualRule);

// The plain form of kernel slot 17: strengths of the three inner edges in
// one direction, from the direction's block tables.
void ZelH264InnerEdgeStrengths_c(const ZelH264MbRecord *macroblock, const ZelUint8 *blockTableP,
                                 const ZelUint8 *blockTableQ, const ZelUint8 *vectorTable, ZelInt32 vertical,
                                 ZelInt32 residualRule, ZelUint8 strengths[12]);
// Motion across a segment: different reference pictures, or list-0
// vectors 4 or more quarter samples apart in a component.
static inline ZelBool ZelH264MotionDiffers(const ZelH264MbRecord *p, int pBlock, const ZelH264MbRecord *q, int qBlock)
{
    int dx = p->mvL0[pBlock].x - q->mvL0[qBlock].x, dy = p->mvL0[pBlock].y - q->mvL0[qBlock].y;
    return p->refPicL0[pBlock >> 2] != q->refPicL0[qBlock >> 2] || dx >= 4 || dx <= -4 || dy >= 4 || dy <= -4;
}
// The three tables of a direction: per segment of the inner edges, the
// z-scan 4x4 block on the P and Q side, and the vector entries compared
// (P and Q, interleaved).
extern const ZelUint8 g_ZelH264InnerBlocksP[2][12];
extern const ZelUint8 g_ZelH264InnerBlocksQ[2][12];
extern const ZelUint8 g_ZelH264InnerVectors[2][24];

#endif
