// The decoder's intake of the scalable NAL units: prefix NAL units (type
// 14), subset sequence parameter sets (type 15) and slices in scalable
// extension (type 20). Each unit is given its DQ layer index (from the
// layer table of the received scalability information, or the next layer
// up before any), its layer's syntax state takes the slice header, and the
// header is checked against the layer below (the dyadic size rule) and the
// picture limits.
//
// Each dependency layer (quality_id 0, the full scan range, AVC deblocking
// modes) is decoded by a layer record of its own (ZelH264SqLyrData) over
// the shared parameter sets, its pictures kept as that layer's images. A
// layer with inter-layer prediction (base mode, motion and residual
// prediction, intra texture upsampled) predicts from the record of the
// layer below, which keeps its texture and residual when more than one
// layer is to be decoded. A quality layer (quality_id above 0, the size of
// the layer below) is decoded the same way over the layer below's record,
// its macroblocks with residual prediction refining the levels that layer
// kept (ZelH264DecoderMgs.h); restricted scan ranges are read in CAVLC
// slices. Restricted scan ranges in CABAC slices, scaled reference-layer
// offsets and the scalable deblocking modes are not reconstructed: such a
// type-20 slice returns 22 ("Unsupported NAL type") after its layer's state
// took the header, so the layers below go on decoding. Called under the decoder lock only; a layer record lets the
// lock go while a slice's macroblocks decode, as the base layer's does, so
// up to MaxThreads slices of a layer decode at once. While any of them is
// in flight a parameter set,
// a base-layer slice (the next access unit) and the output calls get 51, and
// so does a slice of the layer above (it waits for this layer to complete).
#ifndef ZEL_H264_DECODER_SVC_H
#define ZEL_H264_DECODER_SVC_H

#include "ZelAllocator.h"
#include "ZelH264DecoderConfig.h"
#include "ZelH264DecoderLayer.h"
#include "ZelH264DecoderSei.h"
#include "ZelH264DecoderSyntax.h"
#include "ZelH264SliceHeader.h"
#include "ZelH264SvcNalHeader.h"
#include "ZelTypes.h"
#include "ZelYuv420Image.h"

// No DQ layer index: the unit's DQ id is not in its temporal level's row.
#define ZEL_H264_DEC_NO_DQ_INDEX 0xFFFFFFFFu

// What the decoder keeps of one DQ layer index above 0.
typedef struct ZelH264DecSvcLayer
{
    ZelH264DecLayerSyntax syntax;
    ZelH264SliceHeader header;  // the last slice header read
    ZelH264DecSvcSliceFields fields;
    ZelBool headerRead;
} ZelH264DecSvcLayer;

struct ZelH264Decoder;

// The last completed picture of one layer above the base, cropped, as I420.
typedef struct ZelH264DecSvcImage
{
    struct ZelH264Decoder *decoder;
    ZelYuv420Image image;  // shared with the images handed out
    ZelBool built;
    ZelUint32 width, height;
    ZelUint32 completedAu;  // the base layer's access unit number plus one
    ZelUint32 fetchedAu;
    ZelUint8 qp;
    ZelUint8 outputFlag;  // of the picture's slices: Display
} ZelH264DecSvcImage;

// What a list of the decoder gives out (ZelH264Decoder.h): the last
// completed base-layer picture, cropped, as I420; access units numbered
// by the base layer's pictures begun, with that number plus one for the
// unit whose picture completed and for the unit whose image was handed
// out (0: none); the T0 flag of the call that began the access unit; the
// base picture's display flag; the pictures of the layers above.
typedef struct ZelH264DecListOutput
{
    ZelYuv420Image image;  // shared with the images handed out
    ZelBool imageBuilt;
    ZelUint32 imageWidth, imageHeight;
    ZelBool imageReady;
    ZelUint32 completedAu;
    ZelUint32 fetchedAu;
    ZelBool auT0;
    ZelUint8 baseDisplay;
    ZelH264DecSvcImage images[ZEL_H264_DEC_MAX_DQ_LAYERS];
} ZelH264DecListOutput;

// Copies a finished picture into a kept image, built on first use and
// rebuilt when the size changes. An image handed out still holding the kept
// planes keeps its pixels: the kept image then takes planes of its own.
// False (nothing kept) when memory runs out.
ZelBool ZelH264DecKeepPicture(ZelYuv420Image *kept, ZelBool *built, const ZelH264DecodedPicture *picture,
                              ZelAllocator *allocator);
void ZelH264DecListOutputInit(ZelH264DecListOutput *output, struct ZelH264Decoder *decoder);
void ZelH264DecListOutputRelease(ZelH264DecListOutput *output, ZelAllocator *allocator);

typedef struct ZelH264DecSvcState
{
    // The last prefix NAL unit: its header and its base-representation
    // marking (store_ref_base_pic_flag and dec_ref_base_pic_marking).
    ZelH264SvcNalHeader prefix;
    ZelH264SliceHeader prefixMarking;
    ZelBool prefixSeen;  // cleared by the base-layer slice that follows
    // output_flag of the last base-layer slice (its prefix unit's, 1
    // without one) and of the last completed base-layer picture.
    ZelUint8 baseOutputFlag;
    // A layer took another SPS: its size is checked against the layer
    // below with its next slice that predicts from it.
    ZelBool newSps;
    ZelH264DecSvcLayer layers[ZEL_H264_DEC_MAX_DQ_LAYERS];  // entry 0 unused
    // Records of the layers decoded here, made with their first slice.
    ZelH264SqLyrData *records[ZEL_H264_DEC_MAX_DQ_LAYERS];
} ZelH264DecSvcState;

void ZelH264DecSvcStateInit(ZelH264DecSvcState *state);
void ZelH264DecSvcStateDestruct(ZelH264DecSvcState *state, ZelAllocator *allocator);
// Abandons the pictures under decoding in the layers above the base.
void ZelH264DecSvcStateAbandon(ZelH264DecSvcState *state);
// No list: the unit is dropped.
#define ZEL_H264_DEC_NO_LIST 0xFFFFFFFFu
// The list (ZelH264Decoder.h) a NAL unit decodes into: for a slice or
// prefix unit (types 1, 5, 14, 20) by the delayed-reference rows, opening,
// restarting or taking over rows as it says (an IDR unit counts as T0);
// ZEL_H264_DEC_NO_LIST for a T0 unit to drop; the list in place for any
// other unit. 0; 51 when the rows would change while a slice is in flight.
ZelUint32 ZelH264DecoderSvcRowFor(struct ZelH264Decoder *decoder, const ZelUint8 *unit, ZelUint32 size, ZelBool t0,
                                  ZelUint32 timestamp, ZelUint32 *list);
// Puts list `list` in place in every layer record and in the decoder's
// output: 0; 51 while a slice is in flight; 3 when a record's buffers
// cannot be made.
ZelUint32 ZelH264DecoderSvcUseList(struct ZelH264Decoder *decoder, ZelUint32 list);
// After a unit of list `list` that gave outLayer: a unit of a row that
// completed the top layer closes its row.
void ZelH264DecoderSvcRowUnitDone(struct ZelH264Decoder *decoder, ZelUint32 list, ZelUint32 outLayer);
// Swaps the decoder's output with *output.
void ZelH264DecoderSvcExchangeOutput(struct ZelH264Decoder *decoder, ZelH264DecListOutput *output);
// True while a slice of a layer above the base is being decoded.
ZelBool ZelH264DecoderSvcBusy(const struct ZelH264Decoder *decoder);
// The layers of the current access unit complete so far (0 while the base
// layer's picture is not).
ZelUint32 ZelH264DecoderSvcCompletedLayers(const struct ZelH264Decoder *decoder);
// The image of layer `layer` (1 and up) of the current access unit, once:
// 0; 56 before the base layer's picture completed or when it went out
// already. A layer whose picture did not complete is concealed from the
// layer below (ZelConcealSlice, each missing layer upwards; the
// information says Concealed, and Display is false when the layer below's
// last slice QP is 40 or more), except with 59 when the layers are coded
// without inter-layer prediction (simulcast), 44 in an IDR access unit, or
// the concealment's code; 3 when the image cannot be made.
ZelUint32 ZelH264DecoderSvcGetImage(struct ZelH264Decoder *decoder, ZelUint32 layer, ZelYuv420Image *image,
                                    ZelH264DecodedImageInfo *info);
// Marks the picture of layer `layer` (1 and up) of the current access unit
// handed out, with its QP in the image information.
void ZelH264DecoderSvcMarkFetched(struct ZelH264Decoder *decoder, ZelUint32 layer);
// The last completed picture of layer `layer` (1 and up), handed out or
// not: 0, 56 before any, 3 when the image cannot be made.
ZelUint32 ZelH264DecoderSvcGetRImage(struct ZelH264Decoder *decoder, ZelUint32 layer, ZelYuv420Image *image);
// The SPS in use by layer `layer` (1 and up), null before its first slice.
const ZelH264Sps *ZelH264DecoderSvcLayerSps(const struct ZelH264Decoder *decoder, ZelUint32 layer);

// The DQ layer index of a NAL unit with SVC header nal: `completed` (the
// layers of the access unit already complete) for a unit with
// dependency_id or quality_id non-zero before any scalability information;
// else the position of its DQ id in the layer table's row of its
// temporal_id, ZEL_H264_DEC_NO_DQ_INDEX when the row or the id is missing.
ZelUint32 ZelH264DecoderSvcDqIndex(const ZelH264DecSeiState *sei, const ZelH264SvcNalHeader *nal,
                                   ZelUint32 completed);

// The spatial rule between an enhancement layer of SPS sps (whose slice
// gave the scaled reference-layer offsets in fields) and a reference layer
// of refWidth x refHeight luma samples: 0 when the scaled reference layer
// is exactly twice as wide and high; 42 otherwise (same size, 1.5 times,
// any other ratio).
ZelUint32 ZelH264DecoderSvcCheckRatio(const ZelH264Sps *sps, const ZelH264DecSvcSliceFields *fields,
                                      ZelUint32 refWidth, ZelUint32 refHeight);

// One NAL unit of type 14, 15 or 20 (without start code). *index is set to
// the unit's DQ layer index for types 14 and 20 (0 for 15), plus one when
// the slice completed its layer's picture. Results: 0; 29
// for a refused subset SPS; 20, 21, 34 from the unit's extraction; 33 for
// an extension header cut short; 50 for a prefix unit with further
// extension data; 6 for an index not below the number of layers to decode
// (or none); 19 when the layers below the index are not complete; the
// header's codes (24, 26, 29, 33, 35, 42); 53 for another SPS on a non-IDR
// slice; 52 for one of more than 400000 macroblocks; 42 for a layer not
// twice its reference layer; the layer record's codes for a slice decoded
// here; and 22 for a slice this build does not reconstruct (above) that
// passed them all.
ZelUint32 ZelH264DecoderSvcDecodeUnit(struct ZelH264Decoder *decoder, const ZelUint8 *unit, ZelUint32 size,
                                      ZelUint32 *index);

#endif  // ZEL_H264_DECODER_SVC_H
