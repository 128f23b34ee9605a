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
// behind the row above. A macroblock is filtered only once its slice is
// decoded to its end: the slice's intra prediction reads its samples
// unfiltered, and no other slice reads them. Each row has at most one thread
// at a time; what is left when the picture ends (macroblocks that never came,
// rows no thread could take) the whole-picture pass filters in address
// order, passing over the macroblocks marked deblocked here.
//
// Threads: every call but ZelH264DeblockRowsRun's filtering is made under
// the lock the layer's callers hold; the rows' progress is read without it.
#ifndef ZEL_H264_DECODER_DEBLOCK_ROWS_H
#define ZEL_H264_DECODER_DEBLOCK_ROWS_H

#include "ZelAllocator.h"
#include "ZelH264MbRecord.h"
#include "ZelH264Picture.h"
#include "ZelMutex.h"
#include "ZelSemaphore.h"
#include "ZelTypes.h"

typedef struct ZelH264DeblockRows
{
    ZelAllocator *allocator;
    // The picture the rows' state is of; null: none (filtering here is off
    // until the next picture starts).
    const ZelH264Picture *picture;
    ZelUint32 widthInMbs, heightInMbs;
    ZelUint8 *finished;  // per macroblock: decoded, with its whole slice
    ZelUint32 *done;     // per row: macroblocks filtered, from the left (atomic)
    ZelUint32 *owned;    // per row: a thread filters it (atomic)
    ZelUint32 *limit;    // per owned row: where its thread stops
    // Slices decoding now, and the threads waiting for one of them to end
    // (woken through wake).
    ZelUint32 decoding;
    ZelUint32 waiters;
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
// A new picture: nothing filtered or finished yet.
void ZelH264DeblockRowsStart(ZelH264DeblockRows *rows, const ZelH264Picture *picture);
// Filtering here stops for the picture under decoding.
static inline void ZelH264DeblockRowsStop(ZelH264DeblockRows *rows)
{
    rows->picture = nullptr;
}
// A slice of the picture begins decoding, and one ends (successful or not);
// its thread calls ZelH264DeblockRowsFinish, when it succeeded, and
// ZelH264DeblockRowsRun after the end.
void ZelH264DeblockRowsDecodingBegins(ZelH264DeblockRows *rows);
void ZelH264DeblockRowsDecodingEnds(ZelH264DeblockRows *rows);
// True when every row of picture is filtered (under the lock, no thread
// filtering).
ZelBool ZelH264DeblockRowsComplete(const ZelH264DeblockRows *rows, const ZelH264Picture *picture);
// count macroblocks from first were decoded by a slice that has ended.
void ZelH264DeblockRowsFinish(ZelH264DeblockRows *rows, ZelUint32 first, ZelUint32 count);
// Called with lock held (null lock: one thread); filters the rows' finished
// macroblocks of picture that may be filtered, taking rows while there are
// any and letting the lock go while filtering; returns with it held. While
// other slices are still decoding, a thread with no row to take waits for
// the next to end rather than leave the rows it frees to its thread alone:
// its call lasts at most as long as the slices decoding when it began.
// Returns the macroblocks it filtered.
ZelUint32 ZelH264DeblockRowsRun(ZelH264DeblockRows *rows, ZelMutex *lock, ZelH264Picture *picture,
                           ZelH264MbRecord *records, const ZelUint8 *availability, ZelBool residualRule);

#endif
