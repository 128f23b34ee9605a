// Intra prediction of H.264 (clause 8.3): Intra4x4, Intra8x8, Intra16x16 and
// the 4:2:0 chroma prediction.
//
// Each operation reads the already reconstructed neighbours straight from
// the picture plane at negative offsets from the block's first sample and
// writes the prediction into a separate buffer; the caller adds the
// residual. The availability mask uses the neighbour bits of the macroblock
// records: 8 left, 4 above, 2 above right, 1 above left. The caller clears
// the bits of neighbours outside the picture, in another slice or excluded
// by constrained intra prediction. No state; any thread may call.
#ifndef ZEL_H264_INTRA_PREDICTION_H
#define ZEL_H264_INTRA_PREDICTION_H

#include "ZelH264Error.h"
#include "ZelTypes.h"

#define ZEL_H264_AVAIL_LEFT 8u
#define ZEL_H264_AVAIL_ABOVE 4u
#define ZEL_H264_AVAIL_ABOVE_RIGHT 2u
#define ZEL_H264_AVAIL_ABOVE_LEFT 1u

// Modes 0..8 of clause 8.3.1.2 for one 4x4 block. Without the above-right
// bit the fourth sample above stands in for the four above right. ZEL_H264_OK or
// ZEL_H264_ERR_UNSUPPORTED_PREDICTION (nothing written).
ZelH264Result ZelH264PredictIntra4x4(const ZelUint8 *block, ZelInt32 pitch, ZelUint8 *out, ZelInt32 outPitch,
                                     ZelUint32 availability, ZelUint32 mode);

// The reference samples of one 4x4 block with their two- and three-tap
// filtered forms, gathered once for the encoder's trial of every mode:
// each mode's samples are then read from them, with the same values as
// ZelH264PredictIntra4x4 gives for the mode under the same availability.
typedef struct ZelH264Intra4x4Edges
{
    ZelUint8 samples[45];  // the edge, its three-tap and two-tap forms
    ZelUint8 dc;
} ZelH264Intra4x4Edges;

void ZelH264GatherIntra4x4Edges(const ZelUint8 *block, ZelInt32 pitch, ZelUint32 availability,
                                ZelH264Intra4x4Edges *edges);
// Mode 0..8 into a 4x4 block of pitch 4; the mode must be one the
// availability allows.
void ZelH264PredictIntra4x4FromEdges(const ZelH264Intra4x4Edges *edges, ZelUint32 mode, ZelUint8 out[16]);
// The same for count modes at once: modes[i] into out[i].
void ZelH264PredictIntra4x4ModesFromEdges(const ZelH264Intra4x4Edges *edges, const ZelUint32 *modes, ZelUint32 count,
                                          ZelUint8 (*out)[16]);

// Modes 0..8 of clause 8.3.2.2 for one 8x8 block on the reference samples
// filtered as clause 8.3.2.2.1 prescribes. ZEL_H264_OK or
// ZEL_H264_ERR_UNSUPPORTED_PREDICTION (nothing written).
ZelH264Result ZelH264PredictIntra8x8(const ZelUint8 *block, ZelInt32 pitch, ZelUint8 *out, ZelInt32 outPitch,
                                     ZelUint32 availability, ZelUint32 mode);

// The reference sample filters of Intra8x8. Top: out[0..15] from the eight
// samples above and the eight above right. Left: out[0..7]. Corner: the
// filtered above-left sample.
void ZelH264FilterIntra8x8Top(const ZelUint8 *block, ZelInt32 pitch, ZelUint32 availability, ZelUint8 out[16]);
void ZelH264FilterIntra8x8Left(const ZelUint8 *block, ZelInt32 pitch, ZelUint32 availability, ZelUint8 out[8]);
ZelUint8 ZelH264FilterIntra8x8Corner(const ZelUint8 *block, ZelInt32 pitch, ZelUint32 availability);

// Modes 0 vertical, 1 horizontal, 2 DC, 3 plane of clause 8.3.3. Only DC
// looks at the mask. ZEL_H264_OK or
// ZEL_H264_ERR_UNSUPPORTED_PREDICTION (nothing written).
ZelH264Result ZelH264PredictIntra16x16(const ZelUint8 *block, ZelInt32 pitch, ZelUint8 *out, ZelInt32 outPitch,
                                       ZelUint32 availability, ZelUint32 mode);

// intra_chroma_pred_mode 0 DC, 1 horizontal, 2 vertical, 3 plane of clause
// 8.3.4 for one 8x8 component. ZEL_H264_OK or
// ZEL_H264_ERR_UNSUPPORTED_PREDICTION (nothing written).
ZelH264Result ZelH264PredictIntraChroma(const ZelUint8 *block, ZelInt32 pitch, ZelUint8 *out, ZelInt32 outPitch,
                                        ZelUint32 availability, ZelUint32 mode);

#endif
