// The encoder's preprocessing stage: before any layer is coded, the input
// picture is padded to whole macroblocks, its luma levels remapped, every
// top-layer macroblock compared with the earlier pictures and classed as
// background or not, background samples frozen (or the picture smoothed at
// a filter level), and the result scaled down into the lower layers.
//
// The stage keeps two history pictures of the top layer's coded size: the
// reference A the input is compared with and the destination B the top
// layer codes from, chosen by the picture's place in the temporal
// structure. It runs on the encoder's codec threads, which share each
// phase's macroblock rows out among themselves as they come; a phase that
// reads another row's results starts once every row of the one before is
// done (the downscale alone keeps a fixed band of rows to a chunk, as many
// bands as threads). When the frame names a layer, that layer's
// zero-vector costs come last, a macroblock row at a time. The half-sample
// planes of the reference pictures the frame lists, which read nothing the
// stage writes, are built a macroblock row at a time by threads that would
// otherwise wait for the rows of a phase, and by all of them at the end. Called with the encoder's lock held; the
// caller's planes are only read.
#ifndef ZEL_H264_ENC_PREPROCESS_H
#define ZEL_H264_ENC_PREPROCESS_H

#include "ZelAllocator.h"
#include "ZelFilterKernels.h"
#include "ZelH264EncBackground.h"
#include "ZelH264EncBarrier.h"
#include "ZelH264EncCfg.h"
#include "ZelH264EncLayer.h"
#include "ZelH264Picture.h"
#include "ZelMutex.h"
#include "ZelSemaphore.h"
#include "ZelTypes.h"

#define ZEL_H264_PREPROC_MAX_THREADS 32u
// Phases of the stage whose work the threads share out chunk by chunk.
#define ZEL_H264_PREPROC_PHASES 7u
// Reference pictures whose half-sample planes one frame may rebuild: up to
// three per spatial layer.
#define ZEL_H264_PREPROC_MAX_HALF_PLANES 9u

// Background record bits.
#define ZEL_H264_BKG_BACKGROUND 0x01u
#define ZEL_H264_BKG_CONFIRMED_BITS 0x07u  // set together when background is confirmed
#define ZEL_H264_BKG_SEEN_AT_ZERO 0x08u    // seen in a structure-position-0 picture

// One per top-layer macroblock, zero at construction.
typedef struct ZelH264BkgRecord
{
    ZelUint8 flags;
    ZelUint8 confirmed;
    ZelUint16 stillCount;       // consecutive still pictures
    ZelUint32 difference;       // the analysis kernel's measure against the reference
    ZelUint32 sinceBackground;  // pictures since the macroblock was last background
} ZelH264BkgRecord;

// The difference given to a macroblock not measured (detection off for the
// reference): never below any threshold.
#define ZEL_H264_BKG_NOT_MEASURED 0xFFFFFFFFu

// What one frame's preprocessing needs from the encoder.
typedef struct ZelH264EncPreprocFrame
{
    const ZelUint8 *planes[3];  // the input, at least the coded width x height
    ZelInt32 pitches[3];
    ZelUint32 visibleWidth;  // the configured size; the rest is padding
    ZelUint32 visibleHeight;
    ZelUint32 position;          // structure position of the base layer's picture
    ZelUint32 pictureCount;      // top layer's pictures since its last IDR picture
    ZelUint32 filterLevel;       // F: 0 none, 1 or 2 smoothing of the top layer
    ZelBool measureOnly;         // analyse without blending (graceful degradation's
                                 // top-layer mode, slot 3)
    ZelUint32 profileFlag;       // of spatial layer 0
    ZelH264EncCfg *cfg;          // preprocessing block and luma map; the threshold is written back
    ZelH264EncMbInfo *analysis;  // top layer's analysis records
    ZelH264Picture *source;      // top layer's own source picture (the smoothing target)
    // Spatial layers, lowest first; the top layer's entry is not read. Each
    // lower layer's source picture receives the layer above scaled to half.
    ZelUint32 numLayers;
    ZelH264Picture *layerSources[3];
    ZelUint32 baseHeight;  // base layer's coded height (whole macroblocks)
    ZelH264EncCrew *crew;  // the codec threads' (at most threads runners); null with one thread
    ZelUint32 threads;
    // Padded reference pictures (with half-sample planes) whose planes are
    // built, border included, a macroblock row at a time.
    ZelH264Picture *halfPlanes[ZEL_H264_PREPROC_MAX_HALF_PLANES];
    ZelUint32 numHalfPlanes;
    // The layer whose zero-vector costs the last phase measures, once every
    // band has written its source rows (null: none).
    ZelH264EncLayer *zeroCostLayer;
} ZelH264EncPreprocFrame;

typedef struct ZelH264EncPreproc ZelH264EncPreproc;

// A thread's scratch, one per runner of the codec threads' crew.
typedef struct ZelH264EncPreprocTask
{
    alignas(16) ZelUint8 scratch[1096];
} ZelH264EncPreprocTask;

struct ZelH264EncPreproc
{
    ZelAllocator *allocator;
    ZelUint32 width;  // the top layer's coded size, whole macroblocks
    ZelUint32 height;
    ZelUint32 widthInMbs;
    ZelUint32 heightInMbs;
    ZelUint32 mbCount;
    ZelH264Picture history[2];
    ZelH264Picture input;       // the padded input, when the configured size is not
                                // whole macroblocks
    ZelBool edgesPadded;        // input holds only the last macroblock row and column
    ZelH264Picture working;     // W: a view of B, with the smoothed luma at a filter level
    ZelH264Picture scratch[2];  // pre-filtered layer L (1 and 2) before its halving
    ZelUint32 built;            // pictures constructed (bit per picture)
    ZelH264BkgRecord *records;
    ZelInt16 *refreshCountdown;
    ZelUint32 *differences;
    ZelH264EncBkgHistogram histogram;
    ZelUint8 detectionActive[2];
    // Each phase's work cut into chunks (macroblock rows, mostly) that the
    // threads claim as they come, and the threads sharing them.
    ZelH264EncChunks chunks[ZEL_H264_PREPROC_PHASES];
    ZelUint32 runners;
    // The frame being preprocessed.
    const ZelH264EncPreprocFrame *frame;
    ZelUint32 reference;    // index of A
    ZelUint32 destination;  // index of B
    ZelTemporalNoiseParameters noise;
    ZelUint32 threshold;
    // The half-sample kernel's scratch: halfScratchSize values per thread.
    ZelInt16 *halfScratch;
    ZelUint32 halfScratchSize;
    ZelH264EncPreprocTask tasks[ZEL_H264_PREPROC_MAX_THREADS];
};

// Builds the state for a top layer of width x height (whole macroblocks)
// and its lower layers (numLayers, each half the one above). Null, after
// releasing what was built, on failure.
ZelH264EncPreproc *ZelH264EncPreprocCreate(ZelAllocator *allocator, ZelUint32 width, ZelUint32 height,
                                           ZelUint32 numLayers);
void ZelH264EncPreprocDestroy(ZelH264EncPreproc *state);

// Runs the stage for one frame; returns when every chunk is done (0, or
// ZEL_H264_ERR_MEMORY when the half-sample scratch cannot be had). A task
// that cannot be queued leaves its chunks to the others. frame->source's
// luma is written only at a filter level. The working picture the top
// layer codes from is state->working.
ZelUint32 ZelImagePreprocess_(ZelH264EncPreproc *state, const ZelH264EncPreprocFrame *frame);

// Rows [first, end) of band t of T of a padded picture's half-sample
// planes, counted from the top of the planes' border (0 to height + 2 x
// ZEL_H264_HALF_PLANE_BORDER): band t takes macroblock rows
// t x rows / T to (t + 1) x rows / T, the first and the last band the
// border above and below as well.
void ZelH264EncHalfPlaneBand(ZelUint32 height, ZelUint32 t, ZelUint32 T, ZelUint32 *first, ZelUint32 *end);
// Builds those rows of the three half-sample planes from the padded luma
// plane (codec kernel slot 1); scratch holds 4 x pitch + 256 values.
void ZelH264EncHalfPlaneRows(ZelH264Picture *picture, ZelUint32 first, ZelUint32 end, ZelInt16 *scratch);

// A band of rows pre-filtered (the smoothing kernel, the rows just outside
// the band read where above or below says they exist) and halved 2:1 (the
// band's own edge rows standing in past its ends) into rows / 2 rows of dst,
// as filtering the whole band into scratch and halving it would give. It is
// done a few output rows at a time, so that the filtered rows are halved
// while still in cache rather than written out and read back; scratch holds
// the band's rows, of which only the first few are used.
void ZelH264EncFilterAndHalve(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 rows,
                              ZelUint8 *scratch, ZelInt32 scratchPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                              ZelInt32 above, ZelInt32 below);

// The per-macroblock rules, exposed for their tests.
//
// History indexes (A reference, B destination) for a structure position.
void ZelH264EncPreprocHistories(ZelUint32 position, ZelUint32 *reference, ZelUint32 *destination);
// Border score of macroblock (column, row): 2 when the row above or below
// is missing, plus 2 when the column left or right is missing.
ZelUint32 ZelH264EncBorderScore(ZelUint32 column, ZelUint32 row, ZelUint32 widthInMbs, ZelUint32 heightInMbs);
// How many of the up to eight macroblocks around (column, row) in the
// preprocessor's records are still: background ones with background, else
// those whose difference is below the threshold.
ZelUint32 ZelH264EncStillNeighbours(const ZelH264EncPreproc *s, ZelUint32 column, ZelUint32 row, ZelUint32 threshold,
                                    ZelBool background);
// Updates a background record for structure position p with the
// neighbourhood's still score and the threshold t; limit is the number of
// still pictures at position 0 that must precede a confirmation.
void ZelH264EncBkgRecordUpdate(ZelH264BkgRecord *record, ZelUint32 position, ZelUint32 still, ZelUint32 threshold,
                               ZelUint32 limit);
// The refresh countdown after a picture: one lower (not below -240) while
// the macroblock is background, else 600.
ZelInt16 ZelH264EncRefreshCountdown(ZelInt16 countdown, ZelUint32 sinceBackground);
// Smoothing strength at filter level 1 or 2 for a refresh countdown and n
// (border score plus background neighbours).
ZelUint32 ZelH264EncSmoothingStrength(ZelUint32 filterLevel, ZelInt32 countdown, ZelUint32 n);
// Pads planes of w x h into cw x ch: fewer than 8 missing columns (rows)
// repeat the last one, more take 128.
void ZelH264EncCopyPlaneExtended(ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 cw, ZelUint32 ch, const ZelUint8 *src,
                                 ZelInt32 srcPitch, ZelUint32 w, ZelUint32 h, bool replicateColumns,
                                 bool replicateRows);

#endif  // ZEL_H264_ENC_PREPROCESS_H
