// ZelH264EncLayer: what the encoder keeps for one spatial or quality layer
// that it codes (up to six, lowest first): the layer's pictures, its decoded
// picture buffer, the per-macroblock records and maps, the vector range
// tables, the neighbour availability map and the macroblock offsets.
//
// The encoder object creates and destroys the layer records; the frame
// set-up refreshes the per-frame parts. A layer is worked on by the codec
// threads of one frame at a time, each on its own band of macroblocks; the
// tables built here are read-only while a frame is coded.
#ifndef ZEL_H264_ENC_LAYER_H
#define ZEL_H264_ENC_LAYER_H

#include "ZelAllocator.h"
#include "ZelH264Dpb.h"
#include "ZelH264EncCfg.h"
#include "ZelH264MbRecord.h"
#include "ZelH264Picture.h"
#include "ZelH264SvcNalHeader.h"
#include "ZelTypes.h"

typedef struct ZelH264HmeLevel ZelH264HmeLevel;

// Source ownership of a layer.
#define ZEL_H264_SOURCE_INPUT 0u   // the encoder's input picture
#define ZEL_H264_SOURCE_OWNED 2u   // a scaled copy the layer owns
// Any other value: the lower layer's source picture is shared.

// Background byte of an analysis record: bits 0..2 the three tests passed,
// bit 3 kept across updates.
#define ZEL_H264_BACKGROUND_BITS 0x07u
#define ZEL_H264_BACKGROUND_KEEP 0x08u

// The analysis results one macroblock carries from the preprocessing and the
// band tasks to the motion decision and the rate control.
typedef struct ZelH264EncMbInfo
{
    ZelUint32 zeroCost;              // SAD of the zero vector against reference 0
    ZelUint32 temporalCost;          // best cost of a temporal candidate
    const ZelH264Mv *temporalVector; // that candidate's vector, null when none
    ZelUint32 inheritedTotal;        // costs of the motion inherited from below
    ZelUint32 inheritedCosts[16];    // per partition or sub-block: quadrant * 4 + block
    ZelUint8 background;             // bits 0..2 background, bit 3 kept
    ZelUint8 boundary;               // motion-boundary bits of the enhancement path
    ZelInt32 backgroundRun;          // frames the macroblock has stayed background
} ZelH264EncMbInfo;

// A (minimum, maximum) pair of a range table.
typedef struct ZelH264Range
{
    ZelInt16 minimum;
    ZelInt16 maximum;
} ZelH264Range;

typedef struct ZelH264EncLayer ZelH264EncLayer;

struct ZelH264EncLayer
{
    ZelAllocator *allocator;
    ZelH264EncLayer *lowerLayer;  // null for the lowest layer
    ZelH264EncLayer *upperLayer;  // null for the highest layer
    ZelUint32 width;              // luma samples, multiples of 16
    ZelUint32 height;
    ZelUint16 widthInMbs;
    ZelUint16 heightInMbs;
    ZelUint32 mbCount;
    ZelUint32 temporalMode;  // 3 and 4: three and four temporal layers
    ZelUint32 numRefFrames;  // reference frames of the decoded picture buffer

    // Construction state of the layer set-up; only their initial values
    // are fixed here.
    ZelUint8 state[11];
    ZelUint8 lowest;  // set for a layer without a lower layer
    ZelUint32 counters[2];
    ZelUint8 flag;

    ZelH264Picture source;
    ZelUint32 sourceOwnership;
    ZelH264Picture *sourcePicture;  // the picture being coded (own, input or lower layer's)
    ZelH264Picture *reconstruction; // taken from the decoded picture buffer per frame
    ZelH264Picture *workA;
    ZelH264Picture *workB;
    ZelH264Picture *residual;  // wide, for the upper layer's residual prediction
    ZelH264Picture *texture;   // padded, for the upper layer's intra texture prediction
    ZelH264Picture *levels;    // wide, for a same-size upper layer's refinement: the scaled levels
    ZelH264Dpb *dpb;

    ZelH264MbRecord *macroblocks;
    ZelH264EncMbInfo *analysis;
    ZelUint8 *availability;
    ZelUint8 *mbMap1;
    ZelUint8 *mbMap2;
    ZelUint8 *boundaryFlags;
    ZelUint8 *refreshMap;  // lowest layer only
    ZelUint32 refreshPeriod;
    ZelUint32 refreshPosition;
    ZelUint32 refreshCount;
    ZelUint32 refreshPhase;

    // Quarter-sample vector limits per macroblock column and row, and the
    // whole-sample limits of a block's top-left corner in the search.
    ZelH264Range *mvColumnRange;
    ZelH264Range *mvRowRange;
    ZelH264Range *searchColumnRange;
    ZelH264Range *searchRowRange;

    ZelH264EncMeCfg me;            // settings of the current temporal layer
    ZelUint32 rateControlMethod;   // 0 fixed QP, 1 normal, 2 hierarchical-motion, 3
    ZelH264SvcNalHeader nalHeader; // temporalId is the layer's temporal slot

    ZelH264Picture *pyramid;     // lowest layer: the source at half size and further halvings
    ZelH264HmeLevel *hmeLevels;  // lowest layer, motion method 2
    ZelUint32 maxFrameNum;
};

// Builds what the layer owns. The caller has filled the sizes, the layer
// links, the temporal mode, the reference frame count and the motion
// settings. Null, after releasing what was built, when an allocation fails.
ZelH264EncLayer *ZelH264EncLayerConstruct(ZelH264EncLayer *layer, ZelUint32 maxFrameNum, ZelAllocator *allocator);
// Puts an already built layer below another built one for inter-layer
// prediction: the links, and the lower layer's residual and texture
// pictures the upper layer predicts from (and its levels picture when the
// two are of the same size). False when they cannot be
// allocated (the links are then left as they were).
ZelBool ZelH264EncLayerLink(ZelH264EncLayer *lower, ZelH264EncLayer *upper);
// Frees everything the layer owns; returns the layer, null for null.
ZelH264EncLayer *ZelH264EncLayerDestruct(ZelH264EncLayer *layer);
// Forgets every owned pointer.
void ZelH264EncLayerClear(ZelH264EncLayer *layer);
// The layer's own source picture (unpadded); false when it cannot be built.
ZelBool ZelH264EncLayerCreateSource(ZelH264EncLayer *layer);
void ZelH264EncLayerDestroySource(ZelH264EncLayer *layer);
// The hierarchical pyramid of the source: the configured level count at
// half size and below. False when it cannot be built.
ZelBool ZelH264EncLayerCreatePyramid(ZelH264EncLayer *layer);
void ZelH264EncLayerDestroyPyramid(ZelH264EncLayer *layer);
// The hierarchical search levels over 2x2 blocks per macroblock; false when
// the builder fails.
ZelBool ZelH264EncLayerCreateHmeState(ZelH264EncLayer *layer);
void ZelH264EncLayerDestroyHmeState(ZelH264EncLayer *layer);

// Range tables for a picture of width x height samples; one entry per
// macroblock column and per macroblock row.
void ZelH264EncInitMvRanges(ZelUint32 width, ZelUint32 height, ZelH264Range *columns, ZelH264Range *rows);
void ZelH264EncInitSearchRanges(ZelUint32 width, ZelUint32 height, ZelH264Range *columns, ZelH264Range *rows);
// Neighbour availability bytes in raster order: bit 0 upper-left, 1
// upper-right, 2 upper, 3 left, 4 right, 5 lower.
void ZelH264EncInitAvailability(ZelUint32 widthInMbs, ZelUint32 heightInMbs, ZelUint8 *map);
// The macroblocks' first-sample offsets for planes of the given pitches:
// the padded pictures' (at construction) and the source picture's (per frame).
void ZelH264EncInitPaddedOffsets(ZelUint32 width, ZelUint32 height, ZelH264MbRecord *macroblocks,
                                 ZelInt32 lumaPitch, ZelInt32 chromaPitch);
void ZelH264EncInitSourceOffsets(ZelUint32 width, ZelUint32 height, ZelH264MbRecord *macroblocks,
                                 ZelInt32 lumaPitch, ZelInt32 chromaPitch);
// The smallest period from the requested one on that steps through all
// mbCount macroblocks once per cycle (617 at most); 0 for period 0.
ZelUint32 ZelH264RefreshPeriodCoprime(ZelUint32 mbCount, ZelUint32 period);
// The temporal slot of the current reconstruction picture's structure code.
ZelUint8 ZelH264TemporalSlotFromStructure(ZelUint32 temporalMode, ZelInt32 structureCode);
void ZelH264EncLayerSetTemporalSlot(ZelH264EncLayer *layer);

#endif  // ZEL_H264_ENC_LAYER_H
