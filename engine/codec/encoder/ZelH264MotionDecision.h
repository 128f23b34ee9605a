// The inter decision of a base-path P macroblock: background and early-skip
// tests, the 16x16 search, the four 8x8 quadrants, optionally sub-8x8 blocks
// and the 16x8 / 8x16 pair, the merge test, and the sub-sample refinement of
// the chosen partitions only. Only reference index 0 of list 0 is searched,
// so every P8x8 decision ends as type 4 (all references 0).
//
// Runs on the coding thread that owns the macroblock working context and
// the motion-search context; the layer's tables and the references are
// read-only during the slice.
#ifndef ZEL_H264_MOTION_DECISION_H
#define ZEL_H264_MOTION_DECISION_H

#include "ZelH264CodecCommon.h"
#include "ZelH264EncLayer.h"
#include "ZelH264MotionSearch.h"
#include "ZelTypes.h"

// The decision's running state beside the motion-search context: the P_Skip
// SADs, the quadrant costs and what the merge test reads.
typedef struct ZelH264PDecision
{
    ZelH264MeContext *me;
    ZelH264EncLayer *layer;
    ZelH264MbContext *work;
    ZelH264MbRecord *macroblock;
    ZelH264EncMbInfo *info;
    ZelH264Picture *const *refList;
    ZelUint32 lambda;
    ZelUint32 qp;
    ZelUint32 skipLuma;  // P_Skip luma SAD, 0xFFFFFFFF when not measured
    ZelUint32 skipChroma;
    ZelUint32 type;
    ZelUint8 subType[4];
    ZelUint32 best;
    ZelUint32 cost16;
    ZelUint32 total8;
    ZelUint32 cost8[4];
    ZelH264Mv lastPredictor;  // best predictor of the latest evaluation, whole samples
    ZelBool haveZeroSums;     // zeroSums formed for this macroblock
    ZelUint32 zeroSums[4];    // the quadrants' SADs at the zero vector
    ZelInt32 window[4];       // full-search window: low x, high x, low y, high y
    ZelBool fullSearch;       // the integer search is the full search, which reads the window
} ZelH264PDecision;

// The whole decision; leaves the type, sub-types and reference indexes in
// the record, the vectors in the context, and the best cost in *cost. 0.
ZelUint32 ZelH264EncDecidePMacroblock(ZelH264MeContext *context, ZelH264EncLayer *layer, ZelH264MbContext *work,
                                      ZelH264MbRecord *macroblock, ZelH264EncMbInfo *info, ZelUint32 lambda,
                                      ZelUint32 availability, ZelUint32 *cost);
// True when the background test already settles the macroblock.
ZelBool ZelH264EncCheckBackground(ZelH264PDecision *decision, ZelUint32 *cost);
// Merge of four 8x8 quadrants with equal motion; 1 when the decision changed.
ZelUint32 ZelH264EncMergeQuadrants(ZelH264PDecision *decision);
// Sub-sample refinement of the chosen partitions; returns the best cost.
ZelUint32 ZelH264EncRefinePartitions(ZelH264PDecision *decision);
// Settles the reference indexes and the P8x8 variant in the record.
void ZelH264EncFinishMotion(ZelH264PDecision *decision);
// Stores the final vectors and their differences in the record and the
// working context's vector window; the base path takes the vectors from
// context->vectors and first holds each inside the macroblock's range moved
// by the partition's offset, the enhancement path takes them from the
// record (where the enhancement decisions leave them). In the
// enhancement path a partition with its motion_prediction_flag set (the
// quadrant's flag for 8x8 partitions) differs from context->derived at its
// first 4x4 block, the others from their neighbours' prediction.
void ZelH264EncWriteMotion(const ZelH264Range *columnRanges, const ZelH264Range *rowRanges, ZelH264MbContext *work,
                           ZelH264MbRecord *macroblock, const ZelH264MeContext *context, ZelUint32 widthInMbs,
                           ZelBool enhancement);

#endif  // ZEL_H264_MOTION_DECISION_H
