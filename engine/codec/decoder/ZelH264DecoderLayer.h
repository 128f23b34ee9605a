// One AVC layer's decode process: parameter sets, slice headers, the
// layer's decoded picture buffer in the standard's reference mode (sliding
// window and memory management commands, list 0 initialisation and
// modification), the reconstruction of every slice's macroblocks and the
// finishing (deblocking, border extension) and output of each picture.
//
// A picture ends when a slice with first_mb_in_slice 0 starts the next, when
// its last macroblock is decoded, or at ZelH264SqLyrDataFlush; one with
// macroblocks missing or a failed slice stays a reference but is not output
// (there is no concealment here). Pictures are
// output in decoding order, which is display order for the I and P streams
// the layer decodes.
//
// Threads: by default one thread at a time calls the layer. Given its
// caller's lock (ZelH264SqLyrDataSetThreading), the layer is called with
// that lock held and lets it go while a slice's macroblocks are decoded, so
// several threads decode slices of one picture at once, each in a slice
// context of its own (header, reference list, weights, RBSP buffer and
// macroblock scratch state). The picture's records, maps and samples are
// shared: each macroblock belongs to the slice that claims it, and a slice
// reads only its own macroblocks' state (ZelH264MbParseStateClaim). All
// else (parameter sets, reference lists and marking, the start and finish
// of pictures) happens under the lock; what would change state a slice in
// flight uses (a parameter set, a new picture) does not wait for it and is
// refused with ZEL_H264_ERR_DECODER_BUSY instead, to be sent again. A
// slice's thread then takes over the reconstruction of CABAC slices still
// being read on their threads, the topmost first (ZelH264DecoderHandoff.h),
// and deblocks the rows its slice finished, and rows of other slices held
// back for it, before its call returns; the slice counts as in flight until
// then.
#ifndef ZEL_H264_DECODER_LAYER_H
#define ZEL_H264_DECODER_LAYER_H

#include "ZelAllocator.h"
#include "ZelH264CodecCommon.h"
#include "ZelH264DecoderMb.h"
#include "ZelH264DecoderSyntax.h"
#include "ZelH264DecoderConfig.h"
#include "ZelH264DecoderDeblockRows.h"
#include "ZelH264DecoderHandoff.h"
#include "ZelH264Dpb.h"
#include "ZelMutex.h"
#include "ZelThreadPool.h"
#include "ZelTypes.h"

// A finished picture's cropped planes, valid during the call.
typedef struct ZelH264DecodedPicture
{
    const ZelUint8 *planes[3];
    ZelInt32 pitches[3];
    ZelUint32 width;  // luma samples after cropping
    ZelUint32 height;
    ZelUint32 frameNum;
    ZelUint8 qp;  // of the first macroblock
} ZelH264DecodedPicture;

typedef void (*ZelH264PictureOutputFunc)(void *opaque, const ZelH264DecodedPicture *picture);

// What one slice in flight holds of its own.
typedef struct ZelH264SliceContext
{
    ZelBool inUse;
    ZelH264SliceHeader header;
    ZelH264MbContext context;
    ZelH264PredWeightTable weights;
    ZelH264Picture *refList[ZEL_H264_DPB_LIST_SIZE];
    ZelUint8 refPicIds[ZEL_H264_DPB_LIST_SIZE];
    ZelUint8 *rbsp;
    ZelUint32 rbspCapacity;
    // The pool's half of a skipped slice decodes with these buffers; made
    // on the first such slice.
    ZelH264MbContext *halfContext;
    // With slice threads, the slice's reconstruction may be taken over by
    // a thread whose own slice has ended.
    ZelH264SliceHandoff handoff;
} ZelH264SliceContext;

// What each list of a layer record has of its own (the normal list and
// every delayed-reference row, ZelH264Decoder.h): the picture under
// decoding with its macroblock state and the pictures kept for the layer
// above. Its buffers are of widthInMbs x heightInMbs macroblocks. The
// decoded picture buffer, parameter sets and slice contexts are the
// record's, shared by all its lists.
#define ZEL_H264_DEC_MAX_LISTS (1u + ZEL_H264_DEC_MAX_DR_FRAMES)
typedef struct ZelH264DecListState
{
    ZelH264Picture *current;
    ZelBool currentIdr;
    ZelUint8 currentNalRefIdc;
    ZelH264SliceHeader currentHeader;
    ZelInt32 sliceNumber;
    ZelInt32 firstSliceNumber;
    ZelUint32 mbsDecoded;
    ZelBool broken;
    ZelUint32 picturesOut;
    ZelUint32 picturesStarted;
    ZelUint32 widthInMbs, heightInMbs;
    ZelH264MbRecord *records;
    ZelUint8 *availability;
    ZelH264MbParseState *mbs;
    ZelH264Picture *texture;
    ZelH264Picture *residual;
    ZelH264Picture *levels;
    ZelBool textureFiltered;
    ZelH264MbRecord *inherited;
    ZelBool inheritedReady;
    ZelBool interLayerPicture;
    ZelBool twoStage;
} ZelH264DecListState;

typedef struct ZelH264SqLyrData
{
    ZelAllocator *allocator;
    ZelH264DecParamSets *sets;
    ZelH264DecLayerSyntax syntax;
    ZelH264SliceHeader header;  // the last slice header read

    // Built when an SPS is activated.
    ZelH264FrameList dpb;
    ZelBool dpbBuilt;
    ZelInt32 activeSps;  // -1 before the first slice
    ZelUint32 widthInMbs, heightInMbs;
    ZelH264MbRecord *records;
    ZelUint8 *availability;
    ZelH264MbParseState *mbs;

    // The picture being decoded.
    ZelH264Picture *current;
    ZelBool currentIdr;
    ZelUint8 currentNalRefIdc;
    ZelH264SliceHeader currentHeader;  // its first slice's header (marking)
    // The next slice's number, and the picture's first slice's: numbers
    // count on from picture to picture, and a parse state with a lower one
    // belongs to no slice of the picture (ZelH264MbParseStateClaim).
    ZelInt32 sliceNumber;
    ZelInt32 firstSliceNumber;
    ZelUint32 mbsDecoded;
    ZelBool broken;  // a slice failed: the picture is not output
    // A slice of the picture has a two-stage filter mode (3 or 6).
    ZelBool twoStage;

    ZelUint8 *rbsp;
    ZelUint32 rbspCapacity;
    ZelH264PictureOutputFunc output;
    void *opaque;
    ZelUint32 picturesOut;
    ZelUint32 picturesStarted;  // counts the pictures begun (access units)

    ZelMutex *lock;  // the caller's, or null
    ZelUint32 maxSlices;
    ZelH264SliceContext *slices[ZEL_H264_DEC_MAX_THREADS];  // made on demand
    ZelUint32 slicesInFlight;
    ZelThreadPool *skipPool;        // takes the second half of skipped slices, or null
    ZelUint32 skippedHalvesPooled;  // halves the pool decoded, ever
    // The slice threads filter the picture's rows as its slices end
    // (ZelH264DecoderDeblockRows.h), for a picture whose unfiltered samples
    // are not kept for the layer above.
    ZelH264DeblockRows deblockRows;
    ZelUint32 mbsDeblockedInRows;  // macroblocks the slice threads filtered, ever
    // Slices whose reconstruction a thread whose own slice had ended took
    // over (ZelH264DecoderHandoff.h), ever.
    ZelUint32 slicesTakenOver;
    // With recordsLazy, the picture's records are cleared by the slices
    // that decode them (recordsCleared, per macroblock) and the rest when
    // the picture ends or its list is parked, not all as it begins.
    ZelBool recordsLazy;
    ZelUint8 *recordsCleared;
    ZelUint32 recordsCount;

    // A dependency layer above the base decodes slices in scalable
    // extension (type 20) of its own, without inter-layer prediction, with
    // the parameter set tables of the base layer's record.
    ZelBool borrowedSets;             // sets belong to another record
    ZelH264DecSvcSliceFields svc;     // the last type-20 slice's SVC fields

    // Inter-layer prediction. A layer the layer above predicts from keeps
    // (ZelH264SqLyrDataKeepForUpper) each picture's residual, its scaled
    // levels and its samples before deblocking; a layer above of twice the
    // size filters their intra macroblocks once per picture with its own
    // inter-layer mode (textureFiltered), one of the same size (a quality
    // layer) reads them unfiltered.
    ZelBool keepForUpper;
    ZelH264Picture *texture;
    ZelH264Picture *residual;  // 16-bit planes
    ZelH264Picture *levels;    // 16-bit planes: scaled levels (ZelH264DecoderMgs.h)
    ZelBool textureFiltered;
    // A layer decoded with inter-layer prediction: the layer below (set
    // before each of its slices), the records inherited from it for the
    // picture under decoding (made with its first slice), and whether that
    // picture predicts from the layer below (deblocked then with the
    // scalable strength rules).
    struct ZelH264SqLyrData *refLayer;
    // The codec version the stream announced (0 to 3; 2 when it did not).
    ZelUint32 codecVersion;
    ZelH264MbRecord *inherited;
    ZelBool inheritedReady;
    ZelBool interLayerPicture;

    // Set by the caller for each unit: a temporal-base unit decoded
    // outside the delayed-reference rows, whose P slices (of a quality-0
    // layer) put the held delayed picture of the decoded picture buffer
    // first in list 0 (ZelH264FrameListUseHeldPicture); one that is no
    // longer a reference fails the slice with 2.
    ZelBool heldRule;
    // Called as each new picture begins, before its buffer is taken (null:
    // nothing).
    void (*pictureStarting)(void *opaque);
    void *startingOpaque;

    // The list whose state is in the fields above (0: the normal list),
    // and the state of every other list, parked.
    ZelUint32 list;
    ZelH264DecListState parked[ZEL_H264_DEC_MAX_LISTS];
} ZelH264SqLyrData;

// Null (nothing held) when an allocation fails.
ZelH264SqLyrData *ZelH264SqLyrDataConstruct(ZelH264SqLyrData *layer, ZelAllocator *allocator,
                                            ZelH264PictureOutputFunc output, void *opaque);
void ZelH264SqLyrDataRelease(ZelH264SqLyrData *layer);
// Makes the record read its parameter sets from `sets` (owned by another
// record, which outlives it) instead of its own tables.
void ZelH264SqLyrDataBorrowSets(ZelH264SqLyrData *layer, ZelH264DecParamSets *sets);

// One NAL unit without its start code. SPS, PPS and slices of types 1 and 5
// are decoded, and slices of type 20 (an EI slice as I, an EP slice as P,
// the SVC header's idr_flag for IDR), over the whole scan range or, in CAVLC
// slices, a restricted one: those with inter-layer prediction or of a
// quality layer only given refLayer (else
// ZEL_H264_ERR_UNSUPPORTED_NAL_TYPE); every other type is passed over
// (ZEL_H264_OK). A failing
// slice returns its code and keeps its picture from output. *completed
// (when given) tells whether this unit's slice finished a picture.
ZelUint32 ZelH264SqLyrDataDecodeNal(ZelH264SqLyrData *layer, const ZelUint8 *nal, ZelUint32 size,
                                    ZelBool *completed = nullptr);
// With lock (held by every caller of the layer's functions) up to maxSlices
// (1 to ZEL_H264_DEC_MAX_THREADS) slices are decoded at once; a slice that
// finds every context taken gets ZEL_H264_ERR_DECODER_BUSY. Null lock: one
// slice at a time. ZEL_H264_ERR_GENERAL for a count out of range.
ZelUint32 ZelH264SqLyrDataSetThreading(ZelH264SqLyrData *layer, ZelMutex *lock, ZelUint32 maxSlices);
// A skipped slice (slice_skip_flag: every macroblock inferred from the
// layer below) of two macroblocks or more is decoded in two halves, the
// first on the caller's thread and the second at the same time on pool
// (null: both on the caller's). The pool must outlive the record.
void ZelH264SqLyrDataSetSkippedSlicePool(ZelH264SqLyrData *layer, ZelThreadPool *pool);
// True while a slice's macroblocks are being decoded.
ZelBool ZelH264SqLyrDataBusy(const ZelH264SqLyrData *layer);
// The RBSP of a NAL unit without its start code, in the layer's buffer
// (valid until the next call): the reader stands after the header byte.
ZelUint32 ZelH264SqLyrDataExtractRbsp(ZelH264SqLyrData *layer, const ZelUint8 *nal, ZelUint32 size,
                                      ZelH264BitReader *rbsp, ZelUint8 *nalRefIdc, ZelUint8 *nalUnitType);
// From the next picture on, keeps what the layer above predicts from
// (above). ZEL_H264_ERR_MEMORY when the pictures cannot be made.
ZelUint32 ZelH264SqLyrDataKeepForUpper(ZelH264SqLyrData *layer);

// Conceals a picture of this layer that never arrived, or the macroblocks
// of it that no slice covered, from the layer below (refLayer), whose
// picture of the access unit is complete: every such macroblock in base
// mode without levels, a new picture with the frame number and reference
// marking of the layer below's picture; finished and output. An unfinished
// picture of an earlier frame number is finished first. 43 when the layer
// has no picture yet, no layer below with its texture kept, one of less
// than a quarter of its macroblocks, or a partly received picture that
// failed or has no inter-layer prediction; 51 while a slice is in flight;
// 15 without a reference; the decoding's codes. With held (the last layer
// concealed in a delayed-reference row) the marking keeps the first entry
// of the picture's list 0 as the held delayed picture, and the second stage
// of the two-stage deblocking modes is left out.
ZelUint32 ZelConcealSlice(ZelH264SqLyrData *layer, ZelBool held = ZEL_FALSE);

// Makes list `list` (below ZEL_H264_DEC_MAX_LISTS) the one the record
// decodes into, parking the state of the list in place: 0; 51 while a
// slice is in flight (nothing changes); 3 when the list's buffers cannot
// be made (the list is in place, and the layer starts again with its next
// IDR picture).
ZelUint32 ZelH264SqLyrDataUseList(ZelH264SqLyrData *layer, ZelUint32 list);
// Abandons the picture under decoding of list `list`, in place or parked,
// as ZelH264SqLyrDataAbandonPicture does.
void ZelH264SqLyrDataAbandonListPicture(ZelH264SqLyrData *layer, ZelUint32 list);

// Finishes and outputs the picture under decoding, if any.
ZelUint32 ZelH264SqLyrDataFlush(ZelH264SqLyrData *layer);
// Abandons the picture under decoding, if any: it is neither output nor
// kept as a reference (its marking comes only when it is finished), and the
// next slice begins a new picture.
void ZelH264SqLyrDataAbandonPicture(ZelH264SqLyrData *layer);

#endif  // ZEL_H264_DECODER_LAYER_H
