// Reconstruction of the macroblocks of one AVC picture (H.264 clause 8 for
// 4:2:0 8-bit frames): intra prediction (8.3), inter prediction with list 0
// and explicit weights (8.4), scaling and the inverse transforms (8.5), and
// the per-macroblock records that the motion-vector prediction of later
// macroblocks and the deblocking filter (8.7) read. The slice walks of the
// CAVLC and CABAC readers call ZelH264DecodeMb for every macroblock they
// read, skipped ones included.
//
// Motion vectors are clamped for the sample fetch only (the stored vectors
// stay as coded) so that a block starts at most 18 samples outside the
// picture; the picture's 48-sample border then holds every sample the
// interpolation reads, which gives the same samples as the standard's
// clipping of reference positions.
#ifndef ZEL_H264_DECODER_MB_H
#define ZEL_H264_DECODER_MB_H

#include "ZelH264CodecCommon.h"
#include "ZelH264DecoderCavlc.h"
#include "ZelH264MbRecord.h"
#include "ZelH264Picture.h"
#include "ZelTypes.h"

// What a layer with inter-layer prediction predicts from: the layer
// below's picture (its intra macroblocks as inter-layer intra prediction
// reads them), its records and its 16-bit residual planes (wideLuma[0],
// wideChroma[0..1]), and the records this layer inherits from it, one per
// macroblock of this layer.
typedef struct ZelH264DecInterLayer
{
    const ZelH264Picture *basePicture;
    const ZelH264MbRecord *baseRecords;
    const ZelH264Picture *baseResidual;
    ZelUint32 baseWidthInMbs;
    ZelUint32 baseHeightInMbs;
    ZelBool dyadic;  // twice the size; else the same size
    // The levels the layer below kept per macroblock, which a macroblock
    // with residual prediction over a layer of its size refines; or null.
    const ZelH264Picture *baseLevels;
    // Intra samples of the layer below only from the same slice of it.
    ZelBool sameSliceOnly;
    const ZelH264MbRecord *inherited;
} ZelH264DecInterLayer;

// What the macroblocks of one slice are reconstructed against.
typedef struct ZelH264DecPictureState
{
    ZelH264Picture *picture;   // padded, a whole number of macroblocks
    ZelH264MbRecord *records;  // one per macroblock, raster order
    ZelUint8 *availability;    // per macroblock: neighbour bits within its slice
    const ZelH264MbParseState *mbs;  // the slice walk's states (slice numbers)
    ZelUint32 widthInMbs;
    ZelUint32 heightInMbs;
    const ZelH264Pps *pps;
    const ZelH264SliceHeader *header;
    // Reference list 0 of the slice (P slices) and, per entry, the number
    // that identifies its picture to the deblocking filter.
    ZelH264Picture *const *refList;
    ZelUint32 refListSize;
    const ZelUint8 *refPicIds;
    // Explicit weights of list 0, or null for the default prediction.
    const ZelH264PredWeightTable *weights;
    ZelH264MbContext *context;  // prediction buffers, motion windows, inverse transform
    // Null for AVC slices and layers without inter-layer prediction.
    const ZelH264DecInterLayer *interLayer;
    // When given, each macroblock's residual (luma, Cb, Cr, the residual
    // prediction it added included) is stored here for the layer above;
    // intra and skipped macroblocks store zeros.
    ZelH264Picture *residualOut;
    // When given, each macroblock's scaled levels (ZelH264DecoderMgs.h) are
    // kept here for a layer of the same size above.
    ZelH264Picture *levelsOut;
    // The stream's codec version: above 2 the per-4x4 flags of a refined
    // 8x8-transform macroblock are those of its whole 8x8 blocks; at 2 or
    // below each is that of its own 4x4 area of the summed levels.
    ZelUint32 codecVersion;
    // Null when the records were cleared as the picture began; else each
    // macroblock's record is cleared as it is decoded, on its slice's
    // thread, and marked here.
    ZelUint8 *recordsCleared;
    // When given, each macroblock reconstructed is marked there for the
    // rows filtered behind the slice (ZelH264DecoderDeblockRows.h).
    struct ZelH264DeblockRows *rows;
    ZelUint32 rowEnd;  // the last macroblock of the row being decoded (for rows)
} ZelH264DecPictureState;

// Reconstructs the macroblock at mbAddr from its syntax: prediction plus
// residual into the picture, its record and availability byte written.
// ZEL_H264_OK; ZEL_H264_ERR_UNSUPPORTED_MB_MODE for an unknown kind;
// ZEL_H264_ERR_MOTION_COMPENSATION for a reference index outside the list
// or a partition layout it does not know.
ZelUint32 ZelH264DecodeMb(ZelH264DecPictureState *state, ZelUint32 mbAddr, const ZelH264MbSyntax *mb);
// The name the kernels' side knows it by.
static inline ZelUint32 ZelH264DecoderReconstructMb(ZelH264DecPictureState *state, ZelUint32 mbAddr,
                                                    const ZelH264MbSyntax *mb)
{
    return ZelH264DecodeMb(state, mbAddr, mb);
}

// ZelH264DecodeMb, then the macroblock marked reconstructed for the rows
// filtered behind the slice (state->rows, when given).
ZelUint32 ZelH264DecodeMbInRows(ZelH264DecPictureState *state, ZelUint32 mbAddr, const ZelH264MbSyntax *mb);

// A slice's walk with every macroblock reconstructed: the results of
// ZelH264ParseSliceDataCavlc / ZelH264ParseSliceDataCabac, or the first
// failure of ZelH264DecodeMb. slice->onMb and opaque are set here.
ZelUint32 ZelH264DecodeSliceCavlc(ZelH264DecPictureState *state, ZelH264BitReader *reader, ZelH264SliceParse *slice);
ZelUint32 ZelH264DecodeSliceCabac(ZelH264DecPictureState *state, ZelH264BitReader *reader, ZelH264SliceParse *slice);

// A slice in scalable extension with slice_skip_flag: its
// num_mbs_in_slice_minus1 + 1 macroblocks from first_mb_in_slice carry no
// data and are each in base mode at the slice QP without levels, with
// residual prediction over an inter macroblock of the layer below (EP
// slices). 0, 25 for a macroblock another slice decoded, 33 for a run past
// the picture or a slice without a layer below, or ZelH264DecodeMb's
// failure. slice->svc must give the inherited records.
ZelUint32 ZelH264DecodeSkippedSlice(ZelH264DecPictureState *state, ZelH264SliceParse *slice);

// Clause 8.7 over the whole picture once every slice is in, then the
// borders filled for later pictures' motion compensation.
// residualRule: the scalable strength rules of a layer predicted from the
// layer below. sliceBoundaries false leaves out the second stage of the
// two-stage modes (3 and 6): for pictures with no slice of those modes, or
// held. filtered: every macroblock had its first stage already
// (ZelH264DecoderDeblockRows.h); padded: and the borders were filled beside
// them, so only a second stage calls for another fill.
void ZelH264DecoderFinishPicture(ZelH264DecPictureState *state, ZelBool residualRule = ZEL_FALSE,
                                 ZelBool sliceBoundaries = ZEL_TRUE, ZelBool filtered = ZEL_FALSE,
                                 ZelBool padded = ZEL_FALSE);

#endif  // ZEL_H264_DECODER_MB_H
