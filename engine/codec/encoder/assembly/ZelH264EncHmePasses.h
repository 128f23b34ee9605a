// The hierarchical motion search of the lowest layer, run once per picture
// before its slices are coded: the current picture's pyramid is decimated
// from the layer's source picture, the first reference's copies from its
// reconstruction (once per reference picture), and the search and finish
// passes walk the levels from the coarsest down. The finest level's vectors
// are left in the macroblock records as each macroblock's initial P8x8
// motion, which the P macroblock decision starts from.
//
// The passes are cut into chunks of rows that the codec threads claim one
// at a time, and a pass waits only for the last chunk of the one before,
// never for a thread that has yet to start: a thread held up or preempted
// leaves the rest of a pass to the others. Each level's search pass runs
// as a wave of unit rows, because a block's predictor reads grid
// neighbours the same pass writes: each unit waits for the ones it reads,
// so the vectors are the raster-order pass's whatever the thread count or
// timing. A picture's passes are one phase of the codec threads' crew, its
// runners taking chunks through every pass.
#ifndef ZEL_H264_ENC_HME_PASSES_H
#define ZEL_H264_ENC_HME_PASSES_H

#include "ZelH264EncLayer.h"
#include "ZelH264MotionSearch.h"
#include "ZelH264Picture.h"
#include "ZelH264EncBarrier.h"
#include "ZelTypes.h"

#define ZEL_H264_HME_MAX_BANDS 32u

typedef struct ZelH264EncHmeBands
{
    ZelUint32 count;       // threads to share the passes, 1 .. ZEL_H264_HME_MAX_BANDS
    ZelH264EncCrew *crew;  // null: every pass on the calling thread; at most count runners
    // Set (one motion-search context per thread, each set): after the
    // passes the threads find the macroblocks' temporal candidates, each
    // with its context, leaving their costs in the analysis records for the
    // rate control's activity and the P decision. Null: the candidates are
    // left as they were.
    ZelH264MeContext *contexts[ZEL_H264_HME_MAX_BANDS];
} ZelH264EncHmeBands;

// The level count a layer of widthInMbs x heightInMbs can search with:
// requested, at least 1, and no more than leave the coarsest level a block.
ZelUint32 ZelH264EncHmeLevelCount(ZelUint32 requested, ZelUint32 widthInMbs, ZelUint32 heightInMbs);

// A picture about to be coded over: its decimated copies no longer match.
void ZelH264EncHmeForgetCopies(ZelH264Picture *picture);

// The search of one P picture of the lowest layer (its hierarchical state
// and pyramid built, reference list 0 set): rebuilds the levels, sets the
// search QP from referenceQp by the picture's structure position, builds
// the pyramids and runs the passes. 0, or 3 when the levels cannot be
// built (the macroblock records are then left as they were); a layer
// without a reference or a pyramid searches nothing and leaves zero motion.
ZelUint32 ZelH264EncHmeSearchPicture(ZelH264EncLayer *layer, const ZelUint32 referenceQp[4], ZelUint32 position,
                                     const ZelH264EncHmeBands *bands);

#endif  // ZEL_H264_ENC_HME_PASSES_H
