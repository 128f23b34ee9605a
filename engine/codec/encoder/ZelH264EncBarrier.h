// Where the codec threads sharing one picture's passes meet. A picture's
// passes are handed to the pool as one task per thread; the tasks claim
// each pass's chunks as they come and wait only for the last chunk of the
// pass before theirs. A wait of a pass's last few microseconds spins, so
// the next pass starts without waking every thread again through the
// pool's queue, and a longer wait (a thread preempted) sleeps rather than
// spend processor time.
#ifndef ZEL_H264_ENC_BARRIER_H
#define ZEL_H264_ENC_BARRIER_H

#include <atomic>

#include "ZelTypes.h"

// How long a thread spins on what another has yet to do before it sleeps:
// 2048 pauses, some 20 to 50 microseconds by the processor, longer than
// the usual lag between rows or passes, shorter than a time slice.
#define ZEL_H264_ENC_SPINS_BEFORE_SLEEP 2048u

static inline void ZelH264EncSpinPause()
{
#if defined(__SSE2__)
    __builtin_ia32_pause();
#endif
}

// A pass cut into chunks that the threads running it claim one at a time:
// a thread held up or preempted leaves the rest of its share to the others,
// and a thread that starts late finds the pass done and goes on. Whoever
// needs the whole pass waits for its last chunk only, never for a thread
// that has claimed nothing. The chunks' count is fixed for the pass.
typedef struct ZelH264EncChunks
{
    alignas(64) std::atomic<ZelUint32> next;  // the next chunk to claim
    std::atomic<ZelUint32> done;
    // Set for good by the first thread that sleeps: the last chunk's end
    // then wakes the sleepers.
    std::atomic<ZelUint32> sleeping;
} ZelH264EncChunks;

// Before any thread runs the pass.
static inline void ZelH264EncChunksReset(ZelH264EncChunks *p)
{
    p->next.store(0, std::memory_order_relaxed);
    p->done.store(0, std::memory_order_relaxed);
    p->sleeping.store(0, std::memory_order_relaxed);
}

// The next unclaimed chunk in *chunk; false once all count are claimed.
static inline bool ZelH264EncChunksClaim(ZelH264EncChunks *p, ZelUint32 count, ZelUint32 *chunk)
{
    *chunk = p->next.fetch_add(1, std::memory_order_relaxed);
    return *chunk < count;
}

// After a claimed chunk is done: what it wrote is then visible to whoever
// ZelH264EncChunksAwait lets through. The last chunk wakes any sleepers; a
// sleeper says so before it looks a last time, and the chunk is counted
// before its end looks for sleepers, so one of the two sees the other.
static inline void ZelH264EncChunksDone(ZelH264EncChunks *p, ZelUint32 count)
{
    if (p->done.fetch_add(1, std::memory_order_seq_cst) + 1 == count &&
        p->sleeping.load(std::memory_order_seq_cst) != 0)
        p->done.notify_all();
}

// Returns once all count chunks are done.
static inline void ZelH264EncChunksAwait(ZelH264EncChunks *p, ZelUint32 count)
{
    ZelUint32 spins = 0, seen;
    while ((seen = p->done.load(std::memory_order_acquire)) != count)
    {
        if (++spins <= ZEL_H264_ENC_SPINS_BEFORE_SLEEP)
        {
            ZelH264EncSpinPause();
            continue;
        }
        p->sleeping.store(1, std::memory_order_seq_cst);
        if (p->done.load(std::memory_order_seq_cst) != seen)
            continue;
        p->done.wait(seen, std::memory_order_acquire);
    }
}

// The end of the pool tasks running a picture's passes: each task counts
// itself down as its very last touch of the shared state (the wakeup after
// it only names the address to the kernel), so the caller may drop that
// state as soon as it reads zero, which a semaphore still signalling
// inside its release would not allow.
static inline void ZelH264EncTaskDone(std::atomic<ZelUint32> *running)
{
    if (running->fetch_sub(1, std::memory_order_acq_rel) == 1)
        running->notify_all();
}

static inline void ZelH264EncWaitTasks(std::atomic<ZelUint32> *running)
{
    ZelUint32 spins = 0, left;
    while ((left = running->load(std::memory_order_acquire)) != 0)
    {
        if (++spins <= ZEL_H264_ENC_SPINS_BEFORE_SLEEP)
            ZelH264EncSpinPause();
        else
            running->wait(left, std::memory_order_acquire);
    }
}

#endif  // ZEL_H264_ENC_BARRIER_H
