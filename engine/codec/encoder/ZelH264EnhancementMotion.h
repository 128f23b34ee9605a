// The per-macroblock analysis records around the motion decision (the
// background map and its run counters, the zero-vector cost, the best
// temporal candidate, the costs of inherited motion) and the motion of
// enhancement-layer macroblocks: the motion derived from the layer below is
// refined partition by partition, or, where it disagrees with the
// neighbours, its four quadrants are searched again and merged.
//
// The background update and the temporal candidates run in the
// preprocessing stage before the frame's motion decisions; the inherited
// costs run on the band tasks, each writing only its own band's records.
#ifndef ZEL_H264_ENHANCEMENT_MOTION_H
#define ZEL_H264_ENHANCEMENT_MOTION_H

#include "ZelH264CodecCommon.h"
#include "ZelH264EncLayer.h"
#include "ZelH264MotionSearch.h"
#include "ZelTypes.h"

// Motion-boundary bits: the facing side of a neighbour whose vector differs.
#define ZEL_H264_BOUNDARY_LEFT_UPPER 0x01u
#define ZEL_H264_BOUNDARY_LEFT_LOWER 0x02u
#define ZEL_H264_BOUNDARY_RIGHT_UPPER 0x04u
#define ZEL_H264_BOUNDARY_RIGHT_LOWER 0x08u
#define ZEL_H264_BOUNDARY_UPPER_LEFT 0x10u
#define ZEL_H264_BOUNDARY_UPPER_RIGHT 0x20u
#define ZEL_H264_BOUNDARY_LOWER_LEFT 0x40u
#define ZEL_H264_BOUNDARY_LOWER_RIGHT 0x80u

// Filters layer n's background flags over first[n]..last[n] and carries them
// down through the lower layers' ranges (the lowest layer's zero-vector
// costs are ZelH264EncZeroVectorCosts').
void ZelH264EncUpdateBackgroundMap(ZelH264EncLayer *layer, ZelUint32 n, const ZelUint32 *first,
                                   const ZelUint32 *last);
// The best temporal candidate of each macroblock from first to last.
void ZelH264EncFindTemporalCandidates(ZelH264EncLayer *layer, ZelH264MeContext *context, ZelUint32 first,
                                      ZelUint32 last);
// The costs of one macroblock's inherited motion; the context holds the
// clamped vectors afterwards.
void ZelH264EncInheritedCost(ZelH264EncMbInfo *info, ZelH264MeContext *context, ZelH264EncLayer *layer,
                             ZelUint32 column, ZelUint32 row, ZelH264MbRecord *macroblock);
// The band first..last (macroblocks of the lower layer for a spatial
// enhancement, 2x2 of this layer each; of this layer when lowerWidthInMbs
// is 0); returns the last index processed.
ZelUint32 ZelH264EncInheritedCosts(ZelH264EncLayer *layer, ZelH264MeContext *context, ZelUint32 lowerWidthInMbs,
                                   ZelUint32 first, ZelUint32 last);
// The motion-boundary bits of a macroblock (records and analysis records
// are those of the layer's arrays, so the neighbours are beside them).
ZelUint8 ZelH264EncMotionBoundaries(const ZelH264MbRecord *macroblock, ZelUint32 threshold,
                                    const ZelH264EncMbInfo *info, ZelUint32 widthInMbs, ZelUint32 availability);
void ZelH264EncAddNeighbourCandidate(ZelH264MeContext *context, const ZelH264MbRecord *macroblock,
                                     const ZelH264EncLayer *layer, ZelH264Mv predicted, ZelUint32 bit);
void ZelH264EncAddQuadrantCandidates(ZelUint32 quadrant, ZelH264Mv predicted, ZelH264MeContext *context,
                                     const ZelH264EncLayer *layer, const ZelH264MbRecord *macroblock,
                                     ZelUint32 boundary);
// Searches quadrant q again from the neighbours' facing vectors; returns its
// cost and leaves its vector as the quadrant's 8x8 vector.
ZelUint32 ZelH264EncSearchQuadrantEnh(ZelH264MeContext *context, ZelH264EncLayer *layer,
                                      ZelH264Picture *const *refList, ZelH264MbRecord *macroblock, ZelUint32 boundary,
                                      ZelUint32 lambda, ZelUint32 quadrant, ZelBool refine);
// 1 when the quadrants merge into 16x16, 16x8 or 8x16.
ZelUint32 ZelH264EncMergeQuadrantsEnh(ZelH264MeContext *context, ZelH264MbRecord *macroblock);
void ZelH264EncRefineInherited(ZelH264MeContext *context, ZelH264EncLayer *layer, ZelH264MbContext *work,
                               ZelH264MbRecord *macroblock, ZelH264EncMbInfo *info, ZelUint32 lambda,
                               ZelUint32 *cost);
// The entry of the enhancement macroblock coder; 0.
ZelUint32 ZelH264EncDecideEnhMacroblock(ZelH264MeContext *context, ZelH264EncLayer *layer, ZelH264MbContext *work,
                                        ZelH264MbRecord *macroblock, ZelH264EncMbInfo *info, ZelUint32 lambda,
                                        ZelUint32 availability, ZelUint32 *cost);

#endif  // ZEL_H264_ENHANCEMENT_MOTION_H
