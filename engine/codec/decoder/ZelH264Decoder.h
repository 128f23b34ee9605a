// ZelH264Decoder: the engine's H.264 decoder object for one received video
// source. It takes NAL units one buffer at a time (Annex B or one bare unit
// per call), decodes AVC pictures into DQ layer 0 through the layer's decode
// process, and hands the last completed picture out as an image with its
// information.
//
// Prefix NAL units (type 14), subset SPSs (type 15) and slices in scalable
// extension (type 20) go to the SVC intake (ZelH264DecoderSvc.h), which maps
// them to DQ layer indexes and reads their headers; enhancement-layer
// macroblocks are not reconstructed, so a type-20 slice ends in 22. SEI
// units go to ZelDecodeSei (the codec version, the scalability
// information). The decoder lock guards every call; it is let go while a
// slice's macroblocks are decoded, so up to MaxThreads callers decode
// slices of a picture at once (ZelH264DecoderLayer.h). A unit that would
// need a slice context when all are taken, or would change what a slice in
// flight uses (a parameter set, a new picture), returns 51 and is to be
// sent again.
//
// An access unit begins with the first slice of a new picture and is
// complete when its last macroblock is decoded; its image is handed out
// once. With frame interpolation on, an image halfway in time between the
// previous frame and this one may come first (ZelH264FrameInterpolation.h).
#ifndef ZEL_H264_DECODER_H
#define ZEL_H264_DECODER_H

#include "ZelAllocator.h"
#include "ZelH264DecoderConfig.h"
#include "ZelH264DecoderLayer.h"
#include "ZelH264DecoderSei.h"
#include "ZelH264DecoderSvc.h"
#include "ZelH264FrameInterpolation.h"
#include "ZelMutex.h"
#include "ZelSemaphore.h"
#include "ZelTypes.h"
#include "ZelYuv420Image.h"

// Delayed-reference rows. Temporal-base (T0) access units are decoded into
// rows of their own, every other access unit into the normal list; each
// row and the normal list is a list of the layer records
// (ZelH264SqLyrDataUseList), all lists of a layer sharing its decoded
// picture buffer, so a late T0 access unit decodes beside the one in
// progress without disturbing it. Rows are keyed by the RTP timestamp: an
// IDR picture restarts them with one row; a T0 unit of a timestamp no row
// has opens one on the first free row buffer (at most MaxDRFrames), or,
// with all taken, is dropped when older than the newest open row and
// takes that row over otherwise (its pictures under decoding end when its
// layers' next pictures begin).
// A T0 unit that completes the top layer closes its row. MaxDRFrames 0
// decodes every access unit into the normal list.
//
// The held delayed picture: a layer concealed last for output in a row
// keeps the first entry of its list 0 back from the sliding window
// (ZelH264DpbMarkReferences' pending picture); a T0 unit's new base-layer
// picture lets every layer's held picture go, and a T0 P slice outside the
// rows puts the held picture, when there is one, first in its list 0.

typedef struct ZelH264Decoder
{
    ZelH264DecCfg cfg;
    ZelUint32 loopMode;  // the configured one with several layers, else 2
    ZelUint32 numSLyrsToDecode;
    ZelUint32 codecVersion;
    ZelAllocator *allocator;
    ZelMutex lock;
    ZelH264SqLyrData layer;
    ZelH264DecodedImageInfo di;
    ZelH264DecSeiState sei;
    // The output of the list in place.
    ZelH264DecListOutput out;
    ZelBool held;     // an interpolated image went out; the frame follows
    ZelH264FrameInterpolation *fi;
    ZelH264DecSvcState svc;  // the scalable units' layers and prefix
    // The list in place (0: the normal list, 1 + b: row buffer b), whose
    // output is `out`; the output of every other list.
    ZelUint32 list;
    ZelH264DecListOutput parked[ZEL_H264_DEC_MAX_LISTS];
    // The open rows in the order they opened: timestamp and list; the row
    // buffers in use; the row list last decoded into.
    ZelUint32 rowCount;
    ZelUint32 rowTimestamps[ZEL_H264_DEC_MAX_DR_FRAMES];
    ZelUint32 rowLists[ZEL_H264_DEC_MAX_DR_FRAMES];
    ZelBool rowBufferInUse[ZEL_H264_DEC_MAX_DR_FRAMES];
    ZelUint32 lastRowList;
    // The unit being decoded: its T0 flag, and whether it is a T0 unit
    // outside the rows (MaxDRFrames 0), whose P slices predict first from
    // the held delayed picture (ZelH264SqLyrData.heldRule).
    ZelBool unitT0;
    ZelBool heldRule;
    // Two threads for the second halves of skipped slices, with more than
    // one layer to decode, and the decoder's semaphore beside them. Each
    // split slice waits on a count of its own: with several callers
    // decoding at once, one shared count could wake a caller for another
    // caller's half.
    // A reset keeps these three and the lock; new fields go above them.
    ZelThreadPool skipPool;
    ZelSemaphore semThread;
    ZelBool skipPoolBuilt;
} ZelH264Decoder;

// Null (logged) for a null decoder, MaxThreads 0 or above 32, MaxSLyrs 0 or
// above 6, or a failed allocation.
ZelH264Decoder *ZelH264DecoderConstruct(ZelH264Decoder *decoder, const ZelH264DecCfg *cfg, ZelAllocator *allocator);
void ZelH264DecoderDestruct(ZelH264Decoder *decoder);
// The decoder as ZelH264DecoderConstruct with cfg and the decoder's
// allocator would leave it, for a stream that starts anew: what earlier
// streams left is freed, the lock and the skipped-slice threads are kept
// (built when cfg has several layers and the decoder had none, ended when
// it has one). No call may be in progress. Null (logged), the decoder
// untouched, for a configuration construction would refuse; null, the
// decoder destructed, for a failed allocation.
ZelH264Decoder *ZelH264DecoderReset(ZelH264Decoder *decoder, const ZelH264DecCfg *cfg);
ZelUint32 ZelH264DecoderGetMaxSLyrs(ZelH264Decoder *decoder);
ZelBool ZelH264DecoderIsBusy(ZelH264Decoder *decoder);
ZelUint32 ZelH264DecoderGetCodecVersion(ZelH264Decoder *decoder);
// False for a version above 3.
ZelBool ZelH264DecoderSetCodecVersion(ZelH264Decoder *decoder, ZelUint32 version);

// One buffer of NAL units: the result of the last unit (the first error
// ends the call). 34 for more than 100000 bytes; 22 for types 0, 2, 3, 4 and
// a type-20 slice (after its header was read and checked; the SVC intake's
// codes come first, ZelH264DecoderSvcDecodeUnit); 50 for a prefix unit with
// further extension data; 29 / 30 for a refused SPS or subset SPS / PPS;
// the SEI codes of ZelDecodeSei; 0 for a dropped unit of a temporal-base
// access unit older than the newest row with every row taken (above); 51
// also for a unit of another list than the one in place while a slice is
// in flight. outLayer is 0, 1 when a picture of layer 0
// was completed, or the DQ layer index of the last prefix or type-20 unit
// (also when that unit failed).
ZelUint32 ZelH264DecoderDecode(ZelH264Decoder *decoder, const ZelUint8 *data, ZelUint32 size, ZelBool t0,
                               ZelUint32 timestamp, ZelUint32 *outLayer);

// The image of DQ layer `layer` of the current access unit (an image the
// caller destructs, sharing the decoder's kept planes: a writer makes it
// exclusive first, and later pictures never change it) and its
// information, once per access unit: 56 when no picture of it completed or it was handed out
// already, 51 while a slice is being decoded, 6 for a layer not below the
// number of layers to decode, 45 for a lower layer under single-loop
// decoding (loop mode 0, or 1 outside a temporal-base access unit), 3 when
// the image cannot be made. With interpolation on, the first call may give
// the interpolated image (Interpolated set, more set) and the next one the
// frame itself. more may be null.
ZelUint32 ZelH264DecoderGetYuv420Image(ZelH264Decoder *decoder, ZelUint32 layer, ZelYuv420Image *image,
                                       ZelH264DecodedImageInfo *info, ZelBool *more);
// The delayed-reference image of DQ layer `layer`: the last completed
// picture of that layer in the newest open row (by timestamp), or, with no
// row open, in the row last decoded into (the normal list with MaxDRFrames
// 0), whatever has been handed out: 0, 6 for a bad layer, 56 before any
// picture, 3 when the image cannot be made.
ZelUint32 ZelH264DecoderGetRYuv420Image(ZelH264Decoder *decoder, ZelUint32 layer, ZelYuv420Image *image);

// Abandons the access unit in progress: the picture under decoding is
// neither output nor kept as a reference, and nothing is handed out until a
// new picture completes. 0, or 51 while a slice is being decoded.
ZelUint32 ZelH264DecoderResetFrame(ZelH264Decoder *decoder);
// The number of DQ layers to decode (1..MaxSLyrs) and the loop mode: 0, or
// 6 (logged, nothing changed) for a number out of range.
ZelUint32 ZelH264DecoderSetNumSLyrsToDecode(ZelH264Decoder *decoder, ZelUint32 count, ZelUint32 loopMode);
ZelUint32 ZelH264DecoderSetInterpolationType(ZelH264Decoder *decoder, ZelUint32 type);
ZelUint32 ZelH264DecoderGetInterpolationType(ZelH264Decoder *decoder);

// Sizes of DQ layer `layer` from its SPS in use. Width and height in luma
// samples (macroblocks times 16), 0 for a layer without an SPS or not
// below the number of layers to decode (logged). Crop offsets in luma
// samples and the VUI sample aspect ratio (0:0 when not given or of an
// unknown kind): 0, 6 for a bad layer, 10 for a layer without an SPS.
ZelUint32 ZelH264DecoderGetSLyrWidth(ZelH264Decoder *decoder, ZelUint32 layer);
ZelUint32 ZelH264DecoderGetSLyrHeight(ZelH264Decoder *decoder, ZelUint32 layer);
ZelUint32 ZelH264DecoderGetSLyrCropOffsets(ZelH264Decoder *decoder, ZelUint32 layer, ZelUint16 *left,
                                           ZelUint16 *right, ZelUint16 *top, ZelUint16 *bottom);
ZelUint32 ZelH264DecoderVuiGetSampleAspectRatio(ZelH264Decoder *decoder, ZelUint32 layer, ZelUint16 *width,
                                                ZelUint16 *height);

#endif  // ZEL_H264_DECODER_H
