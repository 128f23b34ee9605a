#include "ZelH264DecoderDeblockRows.h"

#include <emmintrin.h>
#include <sched.h>
#include <string.h>

#include <atomic>

#include "ZelH264Deblock.h"
#include "ZelH264DecoderAllocate.h"

namespace {

inline ZelUint32 LoadDone(const ZelUint32 *done)
{
    return std::atomic_ref<ZelUint32>(*const_cast<ZelUint32 *>(done)).load(std::memory_order_acquire);
}

// How far row y may be filtered now: to its first macroblock not finished,
// and two macroblocks behind where the row above is, or will be once its
// thread reaches its limit (the last one needs the row above whole). The
// row above is looked at first: the rows below those being filtered are
// mostly finished and held back by it.
ZelUint32 Reach(const ZelH264DeblockRows *rows, ZelUint32 y, ZelUint32 from)
{
    const ZelUint32 w = rows->widthInMbs;
    ZelUint32 bound = w;
    if (y > 0)
    {
        const ZelUint32 above = rows->owned[y - 1] ? rows->limit[y - 1] : LoadDone(&rows->done[y - 1]);
        bound = above == w ? w : (above > 0 ? above - 1 : 0);
    }
    const ZelUint8 *finished = rows->finished + (ZelIntPtr)y * w;
    ZelUint32 to = from;
    while (to < bound && finished[to])
        to++;
    return to;
}

// Under the lock: the first row that may be filtered further, taken for
// [*from, *to).
bool TakeRow(ZelH264DeblockRows *rows, ZelUint32 *row, ZelUint32 *from, ZelUint32 *to)
{
    const ZelUint32 w = rows->widthInMbs;
    for (ZelUint32 y = 0; y < rows->heightInMbs; y++)
    {
        if (rows->owned[y])
            continue;
        const ZelUint32 x = LoadDone(&rows->done[y]);
        if (x == w)
            continue;
        const ZelUint32 reach = Reach(rows, y, x);
        if (reach <= x)
            continue;
        rows->owned[y] = 1;
        rows->limit[y] = reach;
        *row = y;
        *from = x;
        *to = reach;
        return true;
    }
    return false;
}

// The row above's thread is at most a few macroblocks ahead and has
// committed to get past this one.
void WaitForRow(ZelUint32 *done, ZelUint32 needed)
{
    for (ZelUint32 spins = 0; LoadDone(done) < needed; spins++)
    {
        if (spins < 64)
            _mm_pause();
        else
            sched_yield();
    }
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
    ZelH264DecFree(rows->allocator, rows->done, rows->heightInMbs);
    ZelH264DecFree(rows->allocator, rows->owned, rows->heightInMbs);
    ZelH264DecFree(rows->allocator, rows->limit, rows->heightInMbs);
    rows->widthInMbs = rows->heightInMbs = 0;
    rows->picture = nullptr;
}

ZelBool ZelH264DeblockRowsSize(ZelH264DeblockRows *rows, ZelUint32 widthInMbs, ZelUint32 heightInMbs)
{
    ZelH264DeblockRowsRelease(rows);
    rows->finished = ZelH264DecAllocate<ZelUint8>(rows->allocator, widthInMbs * heightInMbs);
    rows->done = ZelH264DecAllocate<ZelUint32>(rows->allocator, heightInMbs);
    rows->owned = ZelH264DecAllocate<ZelUint32>(rows->allocator, heightInMbs);
    rows->limit = ZelH264DecAllocate<ZelUint32>(rows->allocator, heightInMbs);
    rows->widthInMbs = widthInMbs;
    rows->heightInMbs = heightInMbs;
    if (rows->finished == nullptr || rows->done == nullptr || rows->owned == nullptr || rows->limit == nullptr)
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
    memset(rows->finished, 0, (size_t)rows->widthInMbs * rows->heightInMbs);
    // No thread filters a row between pictures.
    for (ZelUint32 y = 0; y < rows->heightInMbs; y++)
        std::atomic_ref<ZelUint32>(rows->done[y]).store(0, std::memory_order_relaxed);
    memset(rows->owned, 0, sizeof(ZelUint32) * rows->heightInMbs);
    rows->picture = picture;
}

void ZelH264DeblockRowsDecodingBegins(ZelH264DeblockRows *rows)
{
    rows->decoding++;
}

void ZelH264DeblockRowsDecodingEnds(ZelH264DeblockRows *rows)
{
    rows->decoding--;
    for (; rows->waiters > 0; rows->waiters--)
        ZelSemaphoreRelease(&rows->wake);
}

ZelBool ZelH264DeblockRowsComplete(const ZelH264DeblockRows *rows, const ZelH264Picture *picture)
{
    if (rows->picture == nullptr || rows->picture != picture)
        return ZEL_FALSE;
    for (ZelUint32 y = 0; y < rows->heightInMbs; y++)
        if (LoadDone(&rows->done[y]) != rows->widthInMbs)
            return ZEL_FALSE;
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
    const ZelUint32 w = rows->widthInMbs;
    ZelUint32 y, from, to, filtered = 0;
    for (;;)
    {
        if (rows->picture == nullptr || rows->picture != picture)
            return filtered;
        if (!TakeRow(rows, &y, &from, &to))
        {
            if (lock == nullptr || rows->decoding == 0 || !rows->wakeMade)
                return filtered;
            rows->waiters++;
            ZelMutexUnlock(lock);
            ZelSemaphoreWait(&rows->wake);
            ZelMutexLock(lock);
            continue;
        }
        if (lock != nullptr)
            ZelMutexUnlock(lock);
        ZelUint32 *done = &rows->done[y];
        for (ZelUint32 x = from; x < to; x++)
        {
            if (y > 0)
                WaitForRow(&rows->done[y - 1], x + 2 < w ? x + 2 : w);
            const ZelUint32 mb = y * w + x;
            ZelH264DeblockMbs(picture, records, availability, w, mb, mb, residualRule);
            std::atomic_ref<ZelUint32>(*done).store(x + 1, std::memory_order_release);
        }
        if (lock != nullptr)
            ZelMutexLock(lock);
        rows->owned[y] = 0;
        filtered += to - from;
    }
}
