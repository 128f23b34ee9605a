#include "ZelH264DecoderDeblockRows.h"

#include <emmintrin.h>
#include <sched.h>
#include <string.h>

#include <atomic>
#include <chrono>

#include "ZelH264Deblock.h"
#include "ZelH264DecoderAtomic.h"
#include "ZelH264DecoderAllocate.h"

namespace {

// About a tenth of a millisecond of polling before a thread with no row to
// take sleeps: a slice reconstructs a 720p row in well under that, and a
// sleeping thread is woken a scheduler's latency late. Past the first
// microseconds each check yields the processor, which a thread of the
// picture the scheduler has set aside may be waiting for.
const std::chrono::microseconds kSpin(100);
const std::chrono::microseconds kPause(10);
// A thread takes at most this many macroblocks of a row at a time: a
// thread the scheduler sets aside holds up the rows below only as far.
const ZelUint32 kChunk = 16;

// No macroblock of q's slice reads q's samples any more: the slice has
// ended, or q and the neighbours that read it (right, below-left, below,
// below-right) are reconstructed.
bool Ready(const ZelH264DeblockRows *rows, ZelUint32 q)
{
    if (rows->finished[q])
        return true;
    const ZelUint32 w = rows->widthInMbs;
    const ZelUint32 x = q % w, y = q / w;
    const ZelUint8 *decoded = rows->decoded;
    if (!ZelH264LoadAcquire(&decoded[q]))
        return false;
    if (x + 1 < w && !ZelH264LoadAcquire(&decoded[q + 1]))
        return false;
    if (y + 1 == rows->heightInMbs)
        return true;
    const ZelUint32 below = q + w;
    return ZelH264LoadAcquire(&decoded[below]) && (x == 0 || ZelH264LoadAcquire(&decoded[below - 1])) &&
           (x + 1 == w || ZelH264LoadAcquire(&decoded[below + 1]));
}

// How far row y may be filtered now: to its first macroblock that is not
// ready, and two macroblocks behind where the row above is, or will be once
// its thread reaches its limit (the last one needs the row above whole).
// The macroblocks the filter changes besides the current one, its left and
// upper neighbours, were ready when they were filtered. The row above is
// looked at first: the rows below those being filtered are mostly ready and
// held back by it.
ZelUint32 Reach(const ZelH264DeblockRows *rows, ZelUint32 y, ZelUint32 from)
{
    const ZelUint32 w = rows->widthInMbs;
    ZelUint32 bound = w;
    if (y > 0)
    {
        const ZelH264DeblockRow *above = &rows->rows[y - 1];
        const ZelUint32 at = above->owned ? above->limit : ZelH264LoadAcquire(&above->done);
        bound = at == w ? w : (at > 0 ? at - 1 : 0);
    }
    ZelUint32 to = from;
    while (to < bound && Ready(rows, y * w + to))
        to++;
    return to;
}

// Under the lock: the first row that may be filtered further, taken for
// [*from, *to) (at most kChunk macroblocks with chunked).
bool TakeRow(ZelH264DeblockRows *rows, bool chunked, ZelUint32 *row, ZelUint32 *from, ZelUint32 *to)
{
    const ZelUint32 w = rows->widthInMbs;
    while (rows->top < rows->heightInMbs && ZelH264LoadAcquire(&rows->rows[rows->top].done) == w)
        rows->top++;
    for (ZelUint32 y = rows->top; y < rows->heightInMbs; y++)
    {
        ZelH264DeblockRow *r = &rows->rows[y];
        if (r->owned)
            continue;
        const ZelUint32 x = ZelH264LoadAcquire(&r->done);
        if (x == w)
            continue;
        ZelUint32 reach = Reach(rows, y, x);
        if (reach <= x)
            continue;
        if (chunked && reach - x > kChunk)
            reach = x + kChunk;
        ZelH264StoreRelaxed(&r->owned, 1u);
        r->limit = reach;
        rows->filtering++;
        *row = y;
        *from = x;
        *to = reach;
        return true;
    }
    return false;
}

// The row above's thread is at most a few macroblocks ahead and has
// committed to get past this one; returns how far it is.
ZelUint32 WaitForRow(const ZelUint32 *done, ZelUint32 needed)
{
    ZelUint32 at;
    for (ZelUint32 spins = 0; (at = ZelH264LoadAcquire(done)) < needed; spins++)
    {
        if (spins < 64)
            _mm_pause();
        else
            sched_yield();
    }
    return at;
}

// The border beside macroblock row y, whose samples are final, and above
// the picture when it is the first row, below it when it is the last.
void PadRow(ZelH264Picture *picture, ZelUint32 y, ZelUint32 heightInMbs)
{
    const ZelBool top = y == 0 ? ZEL_TRUE : ZEL_FALSE, bottom = y + 1 == heightInMbs ? ZEL_TRUE : ZEL_FALSE;
    ZelH264PlanePad(picture->y + (ZelIntPtr)16 * y * picture->lumaPitch, picture->lumaPitch, picture->width, 16, top,
                    bottom, ZEL_H264_PICTURE_LUMA_BORDER);
    ZelUint8 *planes[2] = {picture->u, picture->v};
    for (ZelUint8 *plane : planes)
        ZelH264PlanePad(plane + (ZelIntPtr)8 * y * picture->chromaPitch, picture->chromaPitch, picture->width / 2, 8,
                        top, bottom, ZEL_H264_PICTURE_CHROMA_BORDER);
}

// Wakes the threads sleeping for progress.
void WakeWaiters(ZelH264DeblockRows *rows)
{
    for (ZelUint32 n = std::atomic_ref<ZelUint32>(rows->waiters).exchange(0, std::memory_order_acq_rel); n > 0; n--)
        ZelSemaphoreRelease(&rows->wake);
}

// Filters macroblocks [from, to) of row y, taken under the lock (held,
// null: one thread), letting it go meanwhile; the row is released under it.
ZelUint32 FilterTaken(ZelH264DeblockRows *rows, ZelMutex *lock, ZelH264Picture *picture, ZelH264MbRecord *records,
                      const ZelUint8 *availability, ZelBool residualRule, ZelUint32 y, ZelUint32 from, ZelUint32 to)
{
    const ZelUint32 w = rows->widthInMbs, h = rows->heightInMbs;
    if (lock != nullptr)
        ZelMutexUnlock(lock);
    ZelH264DeblockRow *row = &rows->rows[y];
    // The row above's progress is looked at again only once this row has
    // caught up with what was seen of it: its thread writes that line at
    // every macroblock, and a look costs a transfer between the cores.
    const ZelUint32 *above = y > 0 ? &rows->rows[y - 1].done : nullptr;
    ZelUint32 aboveSeen = 0;
    for (ZelUint32 x = from; x < to; x++)
    {
        const ZelUint32 needed = x + 2 < w ? x + 2 : w;
        if (above != nullptr && aboveSeen < needed)
            aboveSeen = WaitForRow(above, needed);
        const ZelUint32 mb = y * w + x;
        ZelH264DeblockMbs(picture, records, availability, w, mb, mb, residualRule);
        ZelH264StoreRelease(&row->done, x + 1);
    }
    // The row above is final once this one is filtered; the last row
    // is final itself.
    ZelUint32 pads = 0;
    if (to == w)
    {
        if (y > 0)
        {
            PadRow(picture, y - 1, h);
            pads++;
        }
        if (y + 1 == h)
        {
            PadRow(picture, y, h);
            pads++;
        }
    }
    if (lock != nullptr)
        ZelMutexLock(lock);
    rows->padded += pads;
    ZelH264StoreRelaxed(&row->owned, 0u);
    rows->filtering--;
    std::atomic_ref<ZelUint32>(rows->released).fetch_add(1, std::memory_order_release);
    // Once no slice decodes, the threads asleep wait for these runs alone.
    if (rows->decoding == 0 && ZelH264LoadRelaxed(&rows->waiters) != 0)
        WakeWaiters(rows);
    return to - from;
}

}  // namespace

void ZelH264DeblockRowsConstruct(ZelH264DeblockRows *rows, ZelAllocator *allocator)
{
    memset(rows, 0, sizeof *rows);
    rows->allocator = allocator;
    // Without it threads leave rather than wait for work.
    rows->wakeMade = ZelSemaphoreConstruct(&rows->wake, 0) != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

void ZelH264DeblockRowsDestruct(ZelH264DeblockRows *rows)
{
    ZelH264DeblockRowsRelease(rows);
    if (rows->wakeMade)
        ZelSemaphoreDestruct(&rows->wake);
    rows->wakeMade = ZEL_FALSE;
}

void ZelH264DeblockRowsRelease(ZelH264DeblockRows *rows)
{
    const ZelUint32 count = rows->widthInMbs * rows->heightInMbs;
    ZelH264DecFree(rows->allocator, rows->finished, count);
    ZelH264DecFree(rows->allocator, rows->decoded, count);
    if (rows->rowStorage != nullptr)
        ZelAllocatorDeallocate(rows->allocator, rows->rowStorage, rows->rowStorageSize);
    rows->rowStorage = nullptr;
    rows->rowStorageSize = 0;
    rows->rows = nullptr;
    rows->widthInMbs = rows->heightInMbs = 0;
    rows->picture = nullptr;
}

ZelBool ZelH264DeblockRowsSize(ZelH264DeblockRows *rows, ZelUint32 widthInMbs, ZelUint32 heightInMbs)
{
    ZelH264DeblockRowsRelease(rows);
    rows->finished = ZelH264DecAllocate<ZelUint8>(rows->allocator, widthInMbs * heightInMbs);
    rows->decoded = ZelH264DecAllocate<ZelUint8>(rows->allocator, widthInMbs * heightInMbs);
    // One line more, to align the first row on its own.
    const ZelUint64 size = ((ZelUint64)heightInMbs + 1) * sizeof(ZelH264DeblockRow);
    if (size <= 0xFFFFFFFFu)
        rows->rowStorage = ZelAllocatorAllocate(rows->allocator, (ZelUint32)size);
    if (rows->rowStorage != nullptr)
    {
        rows->rowStorageSize = (ZelUint32)size;
        const ZelUintPtr at = ((ZelUintPtr)rows->rowStorage + 63) & ~(ZelUintPtr)63;
        rows->rows = reinterpret_cast<ZelH264DeblockRow *>(at);
        memset(rows->rows, 0, sizeof(ZelH264DeblockRow) * heightInMbs);
    }
    rows->widthInMbs = widthInMbs;
    rows->heightInMbs = heightInMbs;
    if (rows->finished == nullptr || rows->decoded == nullptr || rows->rows == nullptr)
    {
        ZelH264DeblockRowsRelease(rows);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelH264DeblockRowsStart(ZelH264DeblockRows *rows, const ZelH264Picture *picture)
{
    rows->picture = nullptr;
    if (rows->finished == nullptr)
        return;
    const size_t count = (size_t)rows->widthInMbs * rows->heightInMbs;
    memset(rows->finished, 0, count);
    // No slice decodes and no thread filters between pictures.
    memset(rows->decoded, 0, count);
    for (ZelUint32 y = 0; y < rows->heightInMbs; y++)
    {
        ZelH264StoreRelaxed(&rows->rows[y].done, 0u);
        ZelH264StoreRelaxed(&rows->rows[y].owned, 0u);
    }
    rows->padded = 0;
    rows->top = 0;
    rows->filtering = 0;
    rows->picture = picture;
}

void ZelH264DeblockRowsDecodingBegins(ZelH264DeblockRows *rows)
{
    ZelH264StoreRelaxed(&rows->decoding, rows->decoding + 1);
}

void ZelH264DeblockRowsDecodingEnds(ZelH264DeblockRows *rows)
{
    ZelH264StoreRelaxed(&rows->decoding, rows->decoding - 1);
    WakeWaiters(rows);
}

void ZelH264DeblockRowsMbDecoded(ZelH264DeblockRows *rows, ZelUint32 mb, ZelBool rowEnds)
{
    ZelH264StoreRelease(&rows->decoded[mb], (ZelUint8)1);
    if (!rowEnds)
        return;
    const ZelUint32 w = rows->widthInMbs;
    // A row reconstructed: the row above it may be ready now.
    std::atomic_ref<ZelUint32>(rows->progress).fetch_add(1, std::memory_order_release);
    const ZelUint32 y = mb / w;
    if (y == 0 || ZelH264LoadRelaxed(&rows->waiters) == 0)
        return;
    // Sleeping threads are woken only where the filtering waits on this
    // row: the rows above the one it frees are filtered, and no thread has
    // that one.
    const ZelH264DeblockRow *freed = &rows->rows[y - 1];
    if ((y == 1 || ZelH264LoadRelaxed(&rows->rows[y - 2].done) == w) && !ZelH264LoadRelaxed(&freed->owned) &&
        ZelH264LoadRelaxed(&freed->done) < w)
        WakeWaiters(rows);
}

ZelBool ZelH264DeblockRowsIsDecoded(const ZelH264DeblockRows *rows, ZelUint32 mb)
{
    return rows->picture != nullptr && mb < rows->widthInMbs * rows->heightInMbs && ZelH264LoadAcquire(&rows->decoded[mb])
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelBool ZelH264DeblockRowsComplete(const ZelH264DeblockRows *rows, const ZelH264Picture *picture, ZelBool *padded)
{
    if (padded != nullptr)
        *padded = ZEL_FALSE;
    if (rows->picture == nullptr || rows->picture != picture)
        return ZEL_FALSE;
    for (ZelUint32 y = 0; y < rows->heightInMbs; y++)
        if (ZelH264LoadAcquire(&rows->rows[y].done) != rows->widthInMbs)
            return ZEL_FALSE;
    if (padded != nullptr)
        *padded = ZelH264LoadAcquire(&rows->padded) == rows->heightInMbs ? ZEL_TRUE : ZEL_FALSE;
    return ZEL_TRUE;
}

void ZelH264DeblockRowsFinish(ZelH264DeblockRows *rows, ZelUint32 first, ZelUint32 count)
{
    const ZelUint32 size = rows->widthInMbs * rows->heightInMbs;
    if (rows->picture == nullptr || first >= size)
        return;
    if (count > size - first)
        count = size - first;
    memset(rows->finished + first, 1, count);
}

ZelUint32 ZelH264DeblockRowsRun(ZelH264DeblockRows *rows, ZelMutex *lock, ZelH264Picture *picture,
                           ZelH264MbRecord *records, const ZelUint8 *availability, ZelBool residualRule)
{
    ZelUint32 y, from, to, filtered = 0;
    bool spinAgain = true;
    for (;;)
    {
        if (rows->picture == nullptr || rows->picture != picture)
            return filtered;
        if (!TakeRow(rows, lock != nullptr, &y, &from, &to))
        {
            if (lock == nullptr || !rows->wakeMade)
                return filtered;
            // Rows are freed further by the slices still decoding and by
            // the runs other threads filter now; with neither, nothing is
            // left to take.
            if (rows->decoding == 0 && rows->filtering == 0)
                return filtered;
            if (spinAgain)
            {
                // Polled without the lock: a slice reconstructing a row or
                // ending, or a run filtered, sends the thread back to look.
                const ZelUint32 progress = ZelH264LoadAcquire(&rows->progress), decoding = rows->decoding;
                const ZelUint32 released = ZelH264LoadAcquire(&rows->released);
                ZelMutexUnlock(lock);
                const bool moved = ZelH264SpinUntil(
                    [&]() {
                        return ZelH264LoadAcquire(&rows->progress) != progress ||
                               ZelH264LoadRelaxed(&rows->decoding) != decoding ||
                               ZelH264LoadAcquire(&rows->released) != released;
                    },
                    kSpin, kPause);
                ZelMutexLock(lock);
                spinAgain = moved;
                continue;
            }
            spinAgain = true;
            std::atomic_ref<ZelUint32>(rows->waiters).fetch_add(1, std::memory_order_acq_rel);
            ZelMutexUnlock(lock);
            ZelSemaphoreWait(&rows->wake);
            ZelMutexLock(lock);
            continue;
        }
        spinAgain = true;
        filtered += FilterTaken(rows, lock, picture, records, availability, residualRule, y, from, to);
    }
}

ZelUint32 ZelH264DeblockRowsRunOnce(ZelH264DeblockRows *rows, ZelMutex *lock, ZelH264Picture *picture,
                                    ZelH264MbRecord *records, const ZelUint8 *availability, ZelBool residualRule,
                                    ZelUint32 *count)
{
    ZelUint32 y, from, to, filtered = 0;
    ZelMutexLock(lock);
    if (rows->picture != nullptr && rows->picture == picture && TakeRow(rows, true, &y, &from, &to))
    {
        filtered = FilterTaken(rows, lock, picture, records, availability, residualRule, y, from, to);
        *count += filtered;
    }
    ZelMutexUnlock(lock);
    return filtered;
}
