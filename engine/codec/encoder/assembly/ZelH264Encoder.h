// ZelH264Encoder: the encoder object that turns I420 pictures into an H.264
// stream. It owns the layer being coded, its parameter sets and a pool of
// "Codec thread" workers; every picture is split into one macroblock range
// per codec thread, each range coded as one or more slices no larger than
// the size the caller's output-buffer callback asks for.
//
// Up to three dyadic spatial layers: the base layer in NAL unit types 1 and
// 5, each layer above it (half the size of the next) in NAL unit type 20
// with its subset SPS, the parameter sets of every layer and the
// scalability information in front of every IDR picture. The encoder of the
// base layer owns one layer encoder per layer above it, coded after it
// within the same call, from the input scaled down to its size; an
// enhancement layer predicts from the layer below when inter-layer
// prediction is switched on (ZelH264EncoderSetInterLayerPrediction), and
// is coded on its own otherwise.
//
// Locking: every public operation takes the encoder's lock (recursive); the
// codec threads are the members of a crew (ZelH264EncBarrier.h) that stays
// from the building of the threads to their end, each picture's phases
// handed to it without queueing: they run only inside
// ZelH264EncoderEncodeFrame, and sleep between pictures. The barrier lock
// guards the slice counter. The output callbacks run on the codec threads
// and the caller's, concurrently.
#ifndef ZEL_H264_ENCODER_H
#define ZEL_H264_ENCODER_H

#include <atomic>

#include "ZelAllocator.h"
#include "ZelH264EncBarrier.h"
#include "ZelH264EncCabac.h"
#include "ZelH264EncCavlc.h"
#include "ZelH264EncCfg.h"
#include "ZelH264EncLayer.h"
#include "ZelH264EncMbCoder.h"
#include "ZelH264GracefulDegradation.h"
#include "ZelH264MotionSearch.h"
#include "ZelH264ParameterSets.h"
#include "ZelH264RateControlModel.h"
#include "ZelH264SliceHeader.h"
#include "ZelMutex.h"
#include "ZelThreadPool.h"
#include "ZelTypes.h"
#include "ZelYuv420Image.h"

#define ZEL_H264_ENCODER_MAX_THREADS 32u

// A buffer the caller lends for one NAL unit: room bytes at data; the
// encoder sets length to the bytes written (start code included with
// annexB).
typedef struct ZelH264EncOutputBuffer
{
    ZelUint8 *data;
    ZelUint32 room;
    ZelUint32 length;
    void *owner;  // the caller's
} ZelH264EncOutputBuffer;

// Fills *buffer and the largest slice in bytes (0: no limit); false when no
// buffer can be had.
typedef ZelBool (*ZelH264EncOutputBufferCallback)(ZelUint32 thread, ZelH264EncOutputBuffer *buffer,
                                                  ZelUint32 *sizeLimit, void *userData);
// Receives a finished NAL unit; the buffer is the caller's again.
typedef void (*ZelH264EncEncodedBufferCallback)(ZelUint32 thread, ZelH264EncOutputBuffer *buffer, void *userData);

typedef struct ZelH264Encoder ZelH264Encoder;

// The packetisation overhead, in bits, of what the encoder handed out since
// the last call; called once per coded picture with the encoder's lock held.
typedef ZelUint32 (*ZelH264EncOverheadCallback)(void *userData);

// One codec thread's slice context and its macroblock range, on cache lines
// of its own (the threads write theirs with every macroblock).
typedef struct alignas(64) ZelH264EncSliceContext
{
    ZelH264Encoder *encoder;
    ZelUint32 index;
    ZelUint32 firstMb;  // inclusive range
    ZelUint32 lastMb;
    ZelUint32 mbsCoded;
    ZelUint32 bytes;
    ZelUint32 slices;
    ZelUint64 textureBits;
    ZelUint64 qpSum;
    ZelUint32 refreshSteps;  // the rate control's refresh steps the range took
    ZelUint32 result;
    std::atomic<ZelUint8> firstSlice;  // the slice being coded is the range's first
    std::atomic<ZelUint8> lastSlice;   // the slice just coded completed the range
    ZelUint32 sizeLimit;
    ZelUint64 elapsed;  // nanoseconds the range took in the last picture
    ZelH264EncMbCoder coder;
    ZelH264MbContext work;
    ZelBool workBuilt;
    ZelH264MeContext me;
    ZelH264EncCavlcSlice cavlc;
    ZelH264EncCabacSlice *cabac;  // allocated: it holds every context
    ZelH264EncCabacSlice *cabacSaved;
    ZelH264SliceHeader header;
} ZelH264EncSliceContext;

// What one coded picture gave.
typedef struct ZelH264EncFrameInfo
{
    ZelUint32 bytes;       // slice NAL units, parameter sets not counted
    ZelUint32 slices;
    ZelUint32 temporalId;
    ZelUint32 qp;           // the slice QP
    ZelUint32 averageQp;    // over the picture's macroblocks
    ZelBool idr;
    ZelBool reference;
    ZelBool allSkip;        // every macroblock P_Skip (graceful degradation paused)
    ZelUint32 overheadBits; // packetisation overhead counted with the picture
} ZelH264EncFrameInfo;

struct ZelH264Encoder
{
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg slyr;
    ZelUint32 status;
    ZelAllocator *allocator;
    ZelMutex lock;
    ZelMutex barrierLock;
    // The picture's ranges still being coded; the last one wakes the caller.
    std::atomic<ZelUint32> rangesLeft;
    ZelBool settingsChanged;  // the settings dump is due after the next picture
    ZelBool layersReady;
    ZelBool threadsReady;
    std::atomic<ZelUint32> forceIntra;
    std::atomic<ZelUint32> frameRate;
    std::atomic<ZelUint32> deblockNonReference;  // for tests: see the setter
    std::atomic<ZelUint32> upperDeblocking;      // for tests: see the setter
    std::atomic<ZelUint32> balanceRanges;        // on unless a test needs repeatable ranges

    std::atomic<ZelUint32> targetBitrate;  // kbps
    std::atomic<ZelUint32> intraRefreshCycle;  // frames, 0 off (adjusted to the layer)
    std::atomic<ZelUint32> intraRefreshOn;
    ZelUint32 assignedRate;                 // kbps of the layer for the current picture
    // Packetisation overhead: bits per packet per layer and temporal layer,
    // and the caller's measure that replaces the estimate.
    ZelUint32 nominalPacketOverhead[6][4];
    ZelH264EncOverheadCallback overheadCallback;
    void *overheadUserData;

    ZelH264EncLayer layer;
    ZelBool layerBuilt;
    // Rate control (methods 1 to 3 of the configuration; method 2 steers
    // like 1, the hierarchical pass not being run).
    ZelBool rcOn;
    ZelH264RcState rc;
    ZelRcGdView gdView;
    // Graceful degradation (under the lock; the base layer's drives every
    // layer): while its pause flag is set and the configuration enables
    // graceful degradation, every picture but an IDR picture is coded all
    // P_Skip.
    ZelH264GdState gd;
    ZelInt32 position;  // the picture's place in the four-picture cycle
    ZelUint8 *borderAvailability;  // picture-edge neighbours per macroblock
    ZelUint8 (*chromaNonZero)[8];
    ZelH264EncCabacMbState *cabacStates;
    ZelH264Sps sps;
    ZelH264Pps pps;
    ZelBool cabac;

    ZelUint32 numCodecThreads;
    ZelH264EncSliceContext *contexts;
    ZelThreadPool pool;
    ZelBool poolBuilt;
    // The crew of the pool's threads (ownCrew, started with the pool), or
    // for an upper layer the base layer's, on which every layer is coded,
    // one after another; null with one thread.
    ZelH264EncCrew ownCrew;
    ZelH264EncCrew *crew;

    // Picture state.
    ZelUint32 frames;       // pictures coded since the last IDR
    ZelUint16 frameNum;
    ZelUint16 idrPicId;
    ZelUint32 sliceCounter; // under barrierLock
    // The picture's type for the layer's buffer: 3 IDR, 2 a picture that
    // may predict from several references, 1 a restart of the temporal
    // structure, 0 the next place in it.
    ZelUint32 frameType;
    ZelBool severalRefs;            // type 2 with at least two references at hand
    ZelBool windowRestart;          // this picture restarts the structure (window sharing)
    // Reference pictures coded since the last preprocessing, whose
    // half-sample planes the next one builds.
    ZelH264Picture *halfPlanesDue[4];
    ZelUint32 numHalfPlanesDue;
    ZelH264Picture *current;
    ZelUint32 slot;                 // temporal slot of the current picture
    ZelUint32 sliceQp;
    ZelBool idr;
    ZelBool reference;
    ZelBool allSkip;                // the picture repeats its reference: every macroblock P_Skip
    ZelH264SliceHeader pictureHeader;  // the fields all slices of the picture share
    ZelUint32 activeRefs;
    ZelUint32 tl0PicIdx;
    ZelBool resetTl0IndexAtIdr;
    // The last picture's values for the accessors that take no lock.
    std::atomic<ZelUint32> shownTemporalId;
    std::atomic<ZelUint32> shownIdr;
    std::atomic<ZelUint32> shownIdrPicId;
    std::atomic<ZelUint32> shownTl0PicIdx;
    std::atomic<ZelUint32> shownSliceQp;

    ZelH264EncOutputBufferCallback getBuffer;
    ZelH264EncEncodedBufferCallback putBuffer;
    void *userData;

    // Spatial layers. This encoder codes dependency id dependencyId at
    // codedWidth x codedHeight pixels in codedWidthInMbs x codedHeightInMbs
    // macroblocks; the base layer's encoder (dependency id 0) holds the
    // stream's layer count and the encoders of the layers above it, and
    // gives each its share of the rate (layerRate, kbps) per picture.
    ZelUint32 dependencyId;
    ZelUint32 numSpatialLayers;
    ZelUint32 codedWidth;
    ZelUint32 codedHeight;
    ZelUint32 codedWidthInMbs;
    ZelUint32 codedHeightInMbs;
    ZelUint32 layerRate;
    ZelH264Encoder *upper[2];
    // The preprocessing stage (base layer's encoder only): the history
    // pictures and background records of the top layer; it scales the
    // preprocessed picture down into the lower layers' source pictures.
    struct ZelH264EncPreproc *preproc;
    // Window sharing in temporal mode 4: pictures coded in a row as slot 0
    // (the temporal structure restarted) while the top layer's QP is high.
    ZelUint32 windowRestarts;
    // The layer whose slices the codec threads are handing out (0 between
    // pictures), for the per-thread accessors.
    std::atomic<ZelUint32> codingLayer;
    // The picture size and spatial layer count as the bit-rate getters read
    // them, without the lock (the media session's timers ask while a layer
    // change may be under way): width in bits 0-23, height in 24-47, layers
    // from bit 48. Written under the lock wherever one of them changes.
    std::atomic<ZelUint64> rateGeometry;
    // Whether graceful degradation dropped the last input picture.
    std::atomic<ZelUint32> frameDropped;
    // Inter-layer prediction: the switch (the same in every encoder of a
    // stack, see the setter), the encoder of the layer above (null on top)
    // and whether the current picture predicts from the layer below.
    std::atomic<ZelUint32> interLayerPrediction;
    ZelH264Encoder *upperEncoder;
    ZelBool interLayer;
};

#define ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS 3u

// Builds the encoder from cfg (size, threads, annexB) and one spatial layer
// record. Null on failure; *status (may be null) gets the code: 1 for more
// than 32 threads, 3 for memory, 6 for anything but one spatial layer, 13
// for a size of 0, an odd width or height, or above 400,000 macroblocks.
ZelH264Encoder *ZelH264EncoderConstruct(ZelH264Encoder *encoder, ZelAllocator *allocator, const ZelH264EncCfg *cfg,
                                        const ZelH264EncSLyrCfg *layerCfg, ZelUint32 *status);
// The same for one to three spatial layers: layerCfgs is a list of up to
// three records, lowest layer first, ended by a null entry (records after
// the third are not read). Each layer is half the size of the one above it
// (rounded down to even), the top one the input's; the macroblock size of
// the top layer is rounded up to a multiple of 2 per lower layer and halved
// per layer down. Beyond the single-layer codes: 6 for no record, 7 for more
// than two quality layers, 13 for two quality layers (in any layer, a single
// one included) or a spatial ratio other than 1 below the top, 14 for
// temporal modes that differ.
ZelH264Encoder *ZelH264EncoderConstructLayers(ZelH264Encoder *encoder, ZelAllocator *allocator,
                                              const ZelH264EncCfg *cfg, const ZelH264EncSLyrCfg *const *layerCfgs,
                                              ZelUint32 *status);
void ZelH264EncoderDestruct(ZelH264Encoder *encoder);
// The number of spatial layers coded (1 to 3), and the encoder of one of
// them (0 the base layer: the encoder itself; null for a layer not coded).
ZelUint32 ZelH264EncoderGetNumSpatialLayers(const ZelH264Encoder *encoder);
ZelH264Encoder *ZelH264EncoderGetLayerEncoder(ZelH264Encoder *encoder, ZelUint32 layer);

// Takes a new configuration. When only rate-control, subjective, deblocking
// offset and temporal-layer settings differ (same threads, size, layer
// structure, entropy mode, transform, rate-control on or off, and the
// stream-level flags) the encoder is updated in place: nothing is rebuilt
// and no IDR picture is forced. Otherwise the layer and the codec threads
// are built again and the next picture is an IDR picture; a failure leaves
// the encoder without layers (pictures then fail with 2) until a later call
// succeeds. 5 for a null encoder, 58 for a codec version above 3, else the
// construction's codes.
ZelUint32 ZelH264EncoderSetEncCfgs(ZelH264Encoder *encoder, const ZelH264EncCfg *cfg,
                                   const ZelH264EncSLyrCfg *layerCfg);
// The same with a null-ended list of spatial-layer records (see
// ZelH264EncoderConstructLayers). Several layers, or a change in the number
// of layers, always rebuild the encoder and force an IDR picture.
ZelUint32 ZelH264EncoderSetEncCfgsLayers(ZelH264Encoder *encoder, const ZelH264EncCfg *cfg,
                                         const ZelH264EncSLyrCfg *const *layerCfgs);
// The same, telling in *reconfigured (may be null) whether the encoder was
// rebuilt, and so whether the next picture is an IDR picture.
ZelUint32 ZelH264EncoderSetEncCfgs(ZelH264Encoder *encoder, const ZelH264EncCfg *cfg,
                                   const ZelH264EncSLyrCfg *const *layerCfgs, ZelBool *reconfigured);
// ZelH264EncoderSetEncCfgs, then on success the CPU profile becomes the
// configuration's complexityLevel.
ZelUint32 ZelH264EncoderSetEncCfgsAndProfile(ZelH264Encoder *encoder, const ZelH264EncCfg *cfg,
                                             const ZelH264EncSLyrCfg *const *layerCfgs, ZelBool *reconfigured,
                                             ZelUint32 profile);

// Codes one picture of the configured size (planes with their pitches); a
// smaller picture returns 61, a larger one is coded in its configured
// top-left area. Every NAL unit goes through the callbacks: the
// parameter sets of an IDR picture on thread 0 before any slice, then each
// range's slices in order on its codec thread.
ZelUint32 ZelH264EncoderEncodeFrame(ZelH264Encoder *encoder, const ZelUint8 *const planes[3], const ZelInt32 pitches[3],
                                    ZelUint32 width, ZelUint32 height, ZelH264EncOutputBufferCallback getBuffer,
                                    ZelH264EncEncodedBufferCallback putBuffer, void *userData,
                                    ZelH264EncFrameInfo *info);

// Copies of the configuration, taken under the lock; GetSLyrCfgs fills at
// most count records (one per coded spatial layer) and returns how many.
ZelUint32 ZelH264EncoderGetEncCfg(ZelH264Encoder *encoder, ZelH264EncCfg *out);
ZelUint32 ZelH264EncoderGetSLyrCfgs(ZelH264Encoder *encoder, ZelH264EncSLyrCfg *out, ZelUint32 count);
// The QP range of spatial layer s, quality layer q: 6 for s above 2 (or a
// layer that does not exist), 7 for q other than 0, 1 when the configuration
// refuses the range; a range narrower than 15 is logged. Applied in place.
ZelUint32 ZelH264EncoderSetQp(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 q, ZelUint32 minQp, ZelUint32 maxQp);

// The target rate in kbps (default 600); 1 for 0. Read at the next picture.
ZelUint32 ZelH264EncoderSetTargetBitRate(ZelH264Encoder *encoder, ZelUint32 kbps);
// Frames per second (default 30); 1 for 0, values of 123 and more ignored.
ZelUint32 ZelH264EncoderSetFrameRate(ZelH264Encoder *encoder, ZelUint32 fps);

// Intra refresh: every macroblock is coded intra once per cycle of this many
// slot-0 pictures (adjusted up to a period that steps through all
// macroblocks); 0 turns it off. SetIntraRefresh uses 50 pictures for on, 0
// for off, and also refreshes inter macroblocks on a motion boundary.
void ZelH264EncoderSetIntraRefreshCycle(ZelH264Encoder *encoder, ZelUint32 frames);
void ZelH264EncoderSetIntraRefresh(ZelH264Encoder *encoder, ZelBool on);
ZelUint32 ZelH264EncoderGetIntraRefreshCycle(const ZelH264Encoder *encoder);
ZelBool ZelH264EncoderIsIntraRefreshOn(const ZelH264Encoder *encoder);
// The refresh marks after a picture: phase = (phase + macroblock count) mod
// period; inter macroblocks at the phase and every period after it (and,
// with boundaries, those on a motion boundary) are marked, others cleared.
void ZelH264EncPlaceRefreshMarks(ZelH264EncLayer *layer, ZelBool boundaries);

// What the plug-in reads while it packetises a picture (no lock; relaxed
// reads). Per layer index (0 or false for a layer not coded; with a
// quality layer per spatial layer the index is the spatial layer's):
// dependency and quality id, temporal id of the last picture, whether it was
// an IDR picture, its TL0 picture index (restarting at 0 at an IDR picture
// unless switched off, rising with every later slot-0 picture), the last
// IDR picture's idr_pic_id and the slice QP.
ZelUint32 ZelH264EncoderGetLayerDid(const ZelH264Encoder *encoder, ZelUint32 layer);
ZelUint32 ZelH264EncoderGetLayerQid(const ZelH264Encoder *encoder, ZelUint32 layer);
ZelUint32 ZelH264EncoderGetLayerTid(const ZelH264Encoder *encoder, ZelUint32 layer);
ZelBool ZelH264EncoderIsLayerIdr(const ZelH264Encoder *encoder, ZelUint32 layer);
ZelUint32 ZelH264EncoderGetLayerTl0PicIdx(const ZelH264Encoder *encoder, ZelUint32 layer);
ZelUint32 ZelH264EncoderGetLayerIdrPicId(const ZelH264Encoder *encoder, ZelUint32 layer);
ZelUint32 ZelH264EncoderGetLayerSliceQp(const ZelH264Encoder *encoder, ZelUint32 layer);
void ZelH264EncoderSetResetTl0IndexAtIdr(ZelH264Encoder *encoder, ZelBool flag);
// The picture being coded, for the output callbacks (the values above
// change only once its last slice is out): its temporal id, whether it is
// an IDR picture, and its slice QP.
void ZelH264EncoderGetCodingPicture(const ZelH264Encoder *encoder, ZelUint32 *temporalId, ZelBool *idr,
                                    ZelUint32 *sliceQp);
// Its TL0 picture index and the idr_pic_id of its IDR picture (the last
// IDR picture's for a later one), as the accessors above give them after it.
void ZelH264EncoderGetCodingIndices(const ZelH264Encoder *encoder, ZelUint32 *tl0PicIdx, ZelUint32 *idrPicId);
// Per codec thread (0 from numCodecThreads on): whether the slice being
// handed out is its range's first, whether it completed the range, and the
// layer the thread codes.
ZelBool ZelH264EncoderGetSliceTaskFlag(const ZelH264Encoder *encoder, ZelUint32 thread);
ZelBool ZelH264EncoderIsLastSlice(const ZelH264Encoder *encoder, ZelUint32 thread);
ZelUint32 ZelH264EncoderGetSliceLayer(const ZelH264Encoder *encoder, ZelUint32 thread);
// The rate model for the configured size, frame rate and layer count.
ZelUint32 ZelH264EncoderGetNominalBitRate(const ZelH264Encoder *encoder);
ZelUint32 ZelH264EncoderGetMaxBitRate(const ZelH264Encoder *encoder);
ZelUint32 ZelH264EncoderGetTemporalMode(const ZelH264Encoder *encoder);
ZelUint32 ZelH264EncoderGetCodecVersion(const ZelH264Encoder *encoder);
ZelUint32 ZelH264EncoderGetMaxSpatialLayers(const ZelH264Encoder *encoder);  // always 3

// The frame path's entry for a video image: frameTypeRequests[0] of 3 asks
// for an IDR picture; the image's planes are read, never written (the
// encoder codes from its own copy), so a shared image needs neither a
// writable nor an exclusive copy. A non-zero frameAge (nanoseconds) drives
// the compute adaptation when the configuration asks for it; reserved is
// not read. perLayerValues (one per spatial layer, or null for none) set
// each layer's double charge for this picture: a non-zero value halves the
// rate control's slot-0 target and charges a slot-0 picture's bits twice
// to its buffer.
ZelUint32 ZelH264EncoderEncodeFromYuv420Image(ZelH264Encoder *encoder, const ZelUint32 frameTypeRequests[3],
                                              const ZelYuv420Image *image, ZelH264EncOutputBufferCallback getBuffer,
                                              ZelH264EncEncodedBufferCallback putBuffer, void *userData,
                                              void *reserved, const ZelUint32 *perLayerValues, ZelUint64 frameAge);

// Frames coded among the last frameRate input pictures (graceful
// degradation's history; frameRate while fewer are known), and whether
// graceful degradation dropped the last input picture (no relaxed-read lock).
// With graceful degradation enabled, at the temporal levels of its ladder
// whole input pictures are dropped (nothing is coded or handed out,
// ZelH264EncoderEncodeFrame returns 0 with info->bytes 0 and the rate
// control's buffers drained for the missing picture); an IDR picture is
// never dropped. The ladder moves after every coded picture with the base
// layer's model QP (see ZelH264EncFrameControl.h).
ZelUint32 ZelH264EncoderGetEncodedFrameCount(ZelH264Encoder *encoder);
ZelBool ZelH264EncoderIsFrameDropped(const ZelH264Encoder *encoder);
// The rate of spatial layer s, quality layer q for the next picture (kbps):
// 6 for s above 2 or a layer not coded, 7 for q above 0 (one quality layer
// per spatial layer is coded), 1 for 0 kbps, 5 for a null encoder. The
// split of the target rate replaces it at every picture.
ZelUint32 ZelH264EncoderSetLayerBitrate(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 q, ZelUint32 kbps);

// Graceful degradation on or off in the configuration copy; the settings
// dump is due only when the value changes. 5 for a null encoder.
ZelUint32 ZelH264EncoderSetGdEnabled(ZelH264Encoder *encoder, ZelBool on);
// Graceful degradation's pause flag. While it is set (and graceful
// degradation is enabled) each picture that is not an IDR picture repeats
// its reference: every codec thread codes its range once, as one slice of
// P_Skip macroblocks starting at the range's first macroblock, whatever the
// slice size limit; the rate control is neither asked nor updated.
void ZelH264EncoderSetGdPaused(ZelH264Encoder *encoder, ZelBool paused);
ZelBool ZelH264EncoderIsGdPaused(ZelH264Encoder *encoder);

// Bits per packet assumed for layer (0..5) and temporal layer t (0..3); 416
// at construction. 6 for a layer above 5, 8 for t above 3, 5 for a null
// encoder.
ZelUint32 ZelH264EncoderSetNominalPacketOverhead(ZelH264Encoder *encoder, ZelUint32 layer, ZelUint32 t,
                                                 ZelUint32 bits);
// The caller's overhead measure (null: the encoder's estimate). The rate
// control adds the overhead of every coded picture to its bits.
void ZelH264EncoderSetOverheadCallback(ZelH264Encoder *encoder, ZelH264EncOverheadCallback callback,
                                       void *userData);
// The encoder's estimate of a picture's packet overhead: 0 without a slice
// size limit; else (slices + packets - threads) x bitsPerPacket (never
// below 0), packets being totalBytes / sizeLimit + 1 with estimate, the
// thread count without.
ZelUint32 ZelH264EncPacketOverheadBits(ZelUint32 sizeLimit, ZelUint32 totalBytes, ZelUint32 slices,
                                       ZelUint32 threads, ZelBool estimate, ZelUint32 bitsPerPacket);

// The next picture is an IDR picture.
void ZelH264EncoderForceIntra(ZelH264Encoder *encoder);
ZelUint32 ZelH264EncoderGetNumCodecThreads(const ZelH264Encoder *encoder);
// For comparing with a decoder: non-reference pictures, which nothing
// predicts from and the encoder leaves unfiltered, are deblocked as their
// slice headers say.
void ZelH264EncoderSetDeblockNonReference(ZelH264Encoder *encoder, ZelBool on);
// For comparing with a decoder: the slices of every layer above the base
// carry disable_deblocking_filter_idc sliceIdc and
// disable_inter_layer_deblocking_filter_idc interLayerIdc (0 to 6; -1 keeps
// the encoder's own choice), and the pictures and the texture kept for the
// layer above are filtered so. Set on the base layer's encoder before the
// first picture, for one codec thread: with several, filtering across
// slices would reach into other threads' ranges.
void ZelH264EncoderSetUpperLayerDeblocking(ZelH264Encoder *encoder, ZelInt32 sliceIdc, ZelInt32 interLayerIdc);
// Upper layers predict from the layer below (base mode, motion and
// residual prediction, upsampled intra texture) when on; off, each layer
// is coded on its own. Off by default; applies from the next picture to
// every layer of the encoder's stack, also after a reconfiguration.
void ZelH264EncoderSetInterLayerPrediction(ZelH264Encoder *encoder, ZelBool on);
// Load balancing between codec threads is on by default; a test that
// compares streams of several runs switches it off (the ranges then stay
// the rows' equal split).
void ZelH264EncoderSetLoadBalancing(ZelH264Encoder *encoder, ZelBool on);
// Moves half a macroblock row (widthInMbs / 2 macroblocks) from the range
// that took longest to the one that took least, shifting the ranges between
// them, when the slow one holds more than that and the fast one less than
// its share limit (100, 100, 60, 50, 40, 30, 20 % of the picture for 0 to 6
// threads, 20 % above). Of ranges 0 and 1, 0 counts as the slower on a tie.
void ZelH264EncBalanceRanges(ZelUint32 *first, ZelUint32 *last, const ZelUint64 *elapsed, ZelUint32 count,
                             ZelUint32 widthInMbs, ZelUint32 heightInMbs);
// The reconstruction of the last coded picture (coded size).
const ZelH264Picture *ZelH264EncoderGetReconstruction(const ZelH264Encoder *encoder);

// The SPS NAL unit (a subset SPS above layer 0) of layer index layer, and
// its PPS NAL units one per buffer (count gets how many: one, no
// constrained-intra pair being built), with a start code when annexB. Both
// take the encoder's lock (the frame path calls them holding it). 5 for a
// null encoder, 9 for a layer that is not coded, 11 for a buffer too small
// (its length unchanged), 12 for fewer buffers than units.
ZelUint32 ZelH264EncoderWriteSpsNal(ZelH264Encoder *encoder, ZelUint32 layer, ZelH264EncOutputBuffer *buffer);
ZelUint32 ZelH264EncoderWritePpsNals(ZelH264Encoder *encoder, ZelUint32 layer, ZelH264EncOutputBuffer *buffers,
                                     ZelUint32 bufferCount, ZelUint32 *count);

// The prefix NAL unit (type 14) of the last coded base-layer picture: its
// nal_ref_idc, IDR flag and temporal id, dependency and quality id 0, with
// a start code when annexB. 5 for a null encoder, 11 when the buffer is too
// small (its length unchanged).
ZelUint32 ZelH264EncoderWritePrefixNal(ZelH264Encoder *encoder, ZelH264EncOutputBuffer *buffer);

// One SEI NAL unit (nal_ref_idc 0, type 6) with one message into buffer,
// with a start code when annexB: 5 the codec-version user data
// ("SarvoCodecVerNum" and "<codec version>:a.b.c.d" of the library version),
// 24 the scalability information of the coded layers, any other type an
// empty payload. 11 when the buffer is too small (its length unchanged), 3
// when an allocation for the payload fails, 49 when it cannot be written.
ZelUint32 ZelH264EncoderGetSei(ZelH264Encoder *encoder, ZelUint32 payloadType, ZelH264EncOutputBuffer *buffer);
// payloadSize and payload of the codec-version message; the bits written, 0
// on failure.
ZelUint32 ZelH264EncoderPutSarvoCodecVersionNumberInSei(ZelAllocator *allocator, ZelUint32 codecVersion,
                                                        ZelH264BitReader *writer);
// "<codecVersion>:a.b.c.d" into text (size bytes with the terminator); the
// characters written.
ZelUint32 ZelH264EncoderFormatVersion(char *text, ZelUint32 size, ZelUint32 codecVersion);

// The QP of a temporal slot: the layer's initial QP plus the slot's deltaQp,
// held to 0..51 and to the configured QP range.
ZelUint32 ZelH264EncoderSlotQp(const ZelH264EncSLyrCfg *layerCfg, ZelUint32 slot);
// Temporal slot of the n-th picture after an IDR picture in a temporal
// mode: 0 always below mode 2; 0, 2 in mode 2; 0, 3, 2, 3 in modes 3 and 4.
ZelUint32 ZelH264EncoderTemporalSlot(ZelUint32 temporalMode, ZelUint32 n);
// The band of codec threads: at most the base layer's macroblock rows, then
// lowered while the bands (half the height, rounded up to even) leave the
// last one empty.
ZelUint32 ZelH264EncoderThreadCount(ZelUint32 requested, ZelUint32 heightInMbs);

#endif  // ZEL_H264_ENCODER_H
