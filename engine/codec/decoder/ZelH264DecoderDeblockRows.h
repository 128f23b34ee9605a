// Deblocking of a picture's macroblock rows by the threads that decode its
// slices, while the picture is still being decoded, instead of by the last
// slice's thread over the whole picture.
//
// The filter of a macroblock reads and changes samples of its left and upper
// neighbours, and the vertical edges of the macroblock above-right change
// samples its top edge filters. So the picture's result is the one of
// filtering in address order as long as a macroblock is filtered after its
// left neighbour and after the one above-right (the last of the row above
// for the last column): rows run as a wavefront, each two macroblocks
// behind the row above. Intra prediction reads the samples of the
// macroblocks to the left, above-left, above and above-right unfiltered, and
// only within its own slice; so a macroblock may be filtered once the
// macroblocks whose samples the filter changes (itself, its left and upper
// neighbours) are each read by no macroblock of its slice any more: its
// slice has ended, or the neighbours that read it (right, below-left, below,
// below-right) are reconstructed. The filtering thus follows a slice a row
// behind while it decodes. Each row has at most one thread at a time; what
// is left when the picture ends (macroblocks that never came, rows no thread
// could take) the whole-picture pass filters in address order, passing over
// the macroblocks marked deblocked here.
//
// As a row's samples become final (the row below filtered, or the row the
// last) the thread that finished filtering pads the picture's border beside
// them, and above the first row and below the last: the picture needs no
// border pass of its own when every row went through here.
//
// Threads: every call but ZelH264DeblockRowsRun's filtering and
// ZelH264DeblockRowsMbDecoded is made under the lock the layer's callers
// hold; the rows' progress and the decoded marks are read without it.
#ifndef ZEL_H264_DECODER_DEBLOCK_ROWS_H
#define ZEL_H264_DECODER_DEBLOCK_ROWS_H

#include "ZelAllocator.h"
#include "ZelH264MbRecord.h"
#include "ZelH264Picture.h"
#include "ZelMutex.h"
#include "ZelSemaphore.h"
#include "ZelTypes.h"

// One row's progress, a cache line of its own: the threads filtering
// neighbouring rows store and poll these at every macroblock.
typedef struct ZelH264DeblockRow
{
    ZelUint32 done;   // macroblocks filtered, from the left (atomic)
    ZelUint32 owned;  // a thread filters it (atomic)
    ZelUint32 limit;  // while owned: where its thread stops
    ZelUint8 spare[64 - 3 * sizeof(ZelUint32)];
} ZelH264DeblockRow;

typedef struct ZelH264DeblockRows
{
    ZelAllocator *allocator;
    // The picture the rows' state is of; null: none (filtering here is off
    // until the next picture starts).
    const ZelH264Picture *picture;
    ZelUint32 widthInMbs, heightInMbs;
    ZelUint8 *finished;  // per macroblock: decoded, with its whole slice
    ZelUint8 *decoded;   // per macroblock: reconstructed (atomic, set by its slice's thread)
    ZelH264DeblockRow *rows;  // per row, cache-line aligned inside rowStorage
    ZelUint32 top;            // rows above it are all filtered (under the lock)
    void *rowStorage;
    ZelUint32 rowStorageSize;
    // Rows whose border is padded, counted from the top (under the lock
    // once the picture's slices are done).
    ZelUint32 padded;
    // Slices decoding now (atomic), the threads waiting for one of them to
    // progress or end (atomic; woken through wake), and the rows the
    // slices have reconstructed (atomic, for waiters that spin).
    ZelUint32 decoding;
    ZelUint32 waiters;
    ZelUint32 progress;
    // Runs of macroblocks taken and being filtered now (under the lock),
    // and runs given back, ever (atomic, for waiters that spin): once no
    // slice decodes, only these free further rows.
    ZelUint32 filtering;
    ZelUint32 released;
    ZelSemaphore wake;
    ZelBool wakeMade;
} ZelH264DeblockRows;

void ZelH264DeblockRowsConstruct(ZelH264DeblockRows *rows, ZelAllocator *allocator);
void ZelH264DeblockRowsDestruct(ZelH264DeblockRows *rows);
// Gives back the buffers (filtering here is off until sized again).
void ZelH264DeblockRowsRelease(ZelH264DeblockRows *rows);
// Buffers for pictures of this size; ZEL_FALSE when they cannot be made
// (filtering here stays off).
ZelBool ZelH264DeblockRowsSize(ZelH264DeblockRows *rows, ZelUint32 widthInMbs, ZelUint32 heightInMbs);
// A new picture: nothing filtered, finished or decoded yet.
void ZelH264DeblockRowsStart(ZelH264DeblockRows *rows, const ZelH264Picture *picture);
// Filtering here stops for the picture under decoding.
static inline void ZelH264DeblockRowsStop(ZelH264DeblockRows *rows)
{
    rows->picture = nullptr;
}
// Whether the rows follow picture's decoding (the decoded marks are kept).
static inline ZelBool ZelH264DeblockRowsActive(const ZelH264DeblockRows *rows, const ZelH264Picture *picture)
{
    return rows->picture != nullptr && rows->picture == picture ? ZEL_TRUE : ZEL_FALSE;
}
// A slice of the picture begins decoding, and one ends (successful or not);
// its thread calls ZelH264DeblockRowsFinish, when it succeeded, and
// ZelH264DeblockRowsRun after the end.
void ZelH264DeblockRowsDecodingBegins(ZelH264DeblockRows *rows);
void ZelH264DeblockRowsDecodingEnds(ZelH264DeblockRows *rows);
// From a slice's thread, without the lock, once macroblock mb is
// reconstructed (its samples and record written); rowEnds: it is the last
// of its row.
void ZelH264DeblockRowsMbDecoded(ZelH264DeblockRows *rows, ZelUint32 mb, ZelBool rowEnds);
// Whether macroblock mb of the active picture was reconstructed.
ZelBool ZelH264DeblockRowsIsDecoded(const ZelH264DeblockRows *rows, ZelUint32 mb);
// True when every row of picture is filtered (under the lock, no thread
// filtering); with padded also whether every row's border was padded.
ZelBool ZelH264DeblockRowsComplete(const ZelH264DeblockRows *rows, const ZelH264Picture *picture,
                                   ZelBool *padded = nullptr);
// count macroblocks from first were decoded by a slice that has ended.
void ZelH264DeblockRowsFinish(ZelH264DeblockRows *rows, ZelUint32 first, ZelUint32 count);
// Called with lock held (null lock: one thread); filters the rows' ready
// macroblocks of picture, taking rows while there are any and letting the
// lock go while filtering; returns with it held. While other slices are
// still decoding, a thread with no row to take waits for one of them to
// reconstruct a row or end rather than leave the rows it frees to its
// thread alone; once none decodes, it waits while other threads filter,
// for the rows below theirs. Its call lasts at most as long as the slices
// decoding when it began and the filtering after them. Returns the
// macroblocks it filtered.
ZelUint32 ZelH264DeblockRowsRun(ZelH264DeblockRows *rows, ZelMutex *lock, ZelH264Picture *picture,
                           ZelH264MbRecord *records, const ZelUint8 *availability, ZelBool residualRule);

// Without the lock (taken here, not null): filters one run of ready
// macroblocks of picture if there is one, and adds them to *count under the
// lock; returns them (0: nothing ready now).
ZelUint32 ZelH264DeblockRowsRunOnce(ZelH264DeblockRows *rows, ZelMutex *lock, ZelH264Picture *picture,
                                    ZelH264MbRecord *records, const ZelUint8 *availability, ZelBool residualRule,
                                    ZelUint32 *count);

#endif
