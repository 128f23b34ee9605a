// The hierarchical motion search of the lowest layer: a pyramid of halved
// pictures, one search level per pyramid picture (blocks of 4x4 samples), a
// coarse exhaustive search on the coarsest level refined level by level, and
// the hand-over of the finest level's vectors as the layer's initial P8x8
// motion field.
//
// The level chain lives with the lowest layer. Rows of units are searched
// in parallel by the codec threads: a row writes only its own blocks, reads
// its grid neighbours through the level arrays, and the finish pass starts
// once the search pass's last row is done.
#ifndef ZEL_H264_HIERARCHICAL_SEARCH_H
#define ZEL_H264_HIERARCHICAL_SEARCH_H

#include <atomic>

#include "ZelAllocator.h"
#include "ZelH264CodecKernels.h"
#include "ZelH264EncBarrier.h"
#include "ZelH264EncLayer.h"
#include "ZelH264Error.h"
#include "ZelH264Picture.h"
#include "ZelTypes.h"

struct ZelH264HmeLevel
{
    ZelUint32 width;  // blocks of 4x4 samples of the level's picture
    ZelUint32 height;
    ZelUint32 sparseX;  // searched blocks lie at multiples of the steps
    ZelUint32 sparseY;
    ZelUint32 rangeX;  // half-width of the exhaustive window
    ZelUint32 rangeY;
    ZelH264Mv *vectors;   // per block, samples of the level
    ZelUint8 *staticMap;  // 1: background, keeps the zero vector
    ZelUint8 *gridMap;    // 1: on the sparse grid
    ZelUint32 count;
    ZelUint32 allocated;  // blocks the arrays were made for
    ZelAllocator *allocator;
    ZelUint32 qp;
    ZelUint32 slot;
    ZelUint32 lambda;
    ZelUint32 levelIndex;  // 0 for the finest
    ZelUint32 levelCount;
    ZelUint32 scale;  // 2 for level 0, doubled per level
    ZelInt32 *minX;   // vector bounds per block, samples of the level
    ZelInt32 *maxX;
    ZelInt32 *minY;
    ZelInt32 *maxY;
    ZelH264HmeLevel *finer;
    ZelH264HmeLevel *coarser;
};

// levels pictures, the first width x height (padded, no half-sample
// planes), each further one half the one before, linked smaller/larger.
// Null (nothing left allocated) when any fails.
ZelH264Picture *ZelH264PyramidBuild(ZelUint32 levels, ZelUint32 width, ZelUint32 height, ZelAllocator *allocator);
void ZelH264PyramidFree(ZelH264Picture *first, ZelAllocator *allocator);

// Builds or rebuilds the chain from first (whose allocator is set): level i
// of half the blocks of level i - 1; the coarsest gets the sparse steps and
// the search range. ZEL_H264_ERR_MEMORY, with no level arrays left, when an
// allocation fails.
ZelH264Result ZelH264HmeBuildLevels(ZelH264HmeLevel *first, ZelUint32 width, ZelUint32 height, ZelUint32 sparseX,
                                    ZelUint32 sparseY, ZelUint32 rangeX, ZelUint32 rangeY, ZelUint32 levels);
ZelBool ZelH264HmeAllocLevel(ZelH264HmeLevel *level);
void ZelH264HmeSetBounds(ZelH264HmeLevel *level);
// Frees every level's arrays, then the level records after the first.
void ZelH264HmeFreeLevels(ZelH264HmeLevel *first);
// QP, slot and lambda of the frame for every level: slot = position mod 4
// with 1 read as 3, QP = referenceQp[slot].
void ZelH264HmeSetFrameQp(ZelH264HmeLevel *first, const ZelUint8 referenceQp[4], ZelUint32 position);

// The level the search of a frame starts on.
ZelH264HmeLevel *ZelH264HmeCoarsest(ZelH264HmeLevel *first);
// The search pass of one band: on the finest level macroblocks first..last
// (2x2 blocks each), on a coarser one its blocks first..last.
void ZelH264HmeSearchRange(ZelH264HmeLevel *level, ZelH264EncLayer *layer, ZelUint32 first, ZelUint32 last);
// The search pass's units: macroblocks on the finest level, blocks on a
// coarser one, columns x rows of them.
void ZelH264HmeSearchGrid(const ZelH264HmeLevel *level, const ZelH264EncLayer *layer, ZelUint32 *columns,
                          ZelUint32 *rows);
// One unit row of a level's search pass run by several threads: the units
// searched so far, and whether a thread waiting on them went to sleep (the
// row's thread then wakes it at each unit). Both zero before the pass.
// Each row fills a cache line of its own: the rows beside it are written by
// other threads at every unit.
typedef struct ZelH264HmeRowProgress
{
    std::atomic<ZelUint32> searched;
    std::atomic<ZelUint32> sleeping;
    char padding[64 - 2 * sizeof(std::atomic<ZelUint32>)];
} ZelH264HmeRowProgress;

// A share of a level's search pass, run by any number of threads at once:
// each claims the next unit row from rowChunks (reset before the pass, one
// chunk a unit row), walks it left to right and counts it done, so that
// whoever needs the whole pass awaits its last row. A unit's predictor
// reads only its left, upper and upper-left neighbours, so each unit waits
// until the row holding its upper neighbours has searched its column
// (rows[row].searched): the row above, or on a sparse level of blocks the
// grid row sparseY above (rows between grid rows read nothing and wait on
// none); the vectors are those of the raster-order pass whatever the thread
// count or timing, and since rows are claimed in order a thread only ever
// waits on a row another running thread holds.
void ZelH264HmeSearchRowsWave(ZelH264HmeLevel *level, ZelH264EncLayer *layer, ZelH264EncChunks *rowChunks,
                              ZelH264HmeRowProgress *rows);
// The finish pass: off-grid blocks from their grid neighbours, projection
// to the finer level, and on the finest level the macroblocks' motion.
void ZelH264HmeFinishRange(ZelH264HmeLevel *level, ZelH264EncLayer *layer, ZelUint32 first, ZelUint32 last);
// Searches one block; stores and returns its best cost.
ZelUint32 ZelH264HmeSearchBlock(ZelH264HmeLevel *level, ZelH264EncLayer *layer, ZelUint32 column, ZelUint32 row);
// The same with the window searched one position at a time on any
// processor: the form the vector one must equal.
ZelUint32 ZelH264HmeSearchBlockPlain(ZelH264HmeLevel *level, ZelH264EncLayer *layer, ZelUint32 column, ZelUint32 row);

#endif  // ZEL_H264_HIERARCHICAL_SEARCH_H
