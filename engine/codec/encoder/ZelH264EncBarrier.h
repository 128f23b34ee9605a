// Where the codec threads sharing one picture's passes meet. The encoder's
// pool threads join a crew once, when the encoder's threads are built, and
// stay in it until they are destroyed: each phase of a picture (the
// preprocessing, the hierarchical search, the slices) is handed to them
// through the crew's counters, without queueing a pool task. Inside a phase
// the threads claim the phase's chunks as they come and wait only for the
// last chunk of the pass before theirs. A wait of a pass's last few
// microseconds spins, so the next pass starts without waking every thread
// again, and a longer wait (a thread preempted, or the time between
// pictures) sleeps rather than spend processor time.
#ifndef ZEL_H264_ENC_BARRIER_H
#define ZEL_H264_ENC_BARRIER_H

#include <atomic>

#include "ZelThreadPool.h"
#include "ZelTypes.h"

// How long a thread spins on what another has yet to do before it sleeps:
// 2048 pauses, some 20 to 80 microseconds by the processor, longer than
// the usual lag between rows or passes, shorter than a time slice.
#define ZEL_H264_ENC_SPINS_BEFORE_SLEEP 2048u
// Where the last two waits after a phase outlasted such a spin (one alone
// may be a preempted caller), the members sleep at once after it.
#define ZEL_H264_ENC_LONG_GAPS_TO_REST 2u

static inline void ZelH264EncSpinPause()
{
#if defined(__SSE2__)
    __builtin_ia32_pause();
#endif
}

// Waits until ready(value) holds for what counter reads, and returns that
// value: spins while mayspin() allows it (up to the spins above), then
// sleeps. A sleeper raises its flag before it looks a last time, and whoever
// moves the counter stores it before it looks at the flag: one of the two
// sees the other, so no wakeup is lost. order is the order of the loop's
// reads of the counter.
template <typename Ready, typename MaySpin>
static inline ZelUint32 ZelH264EncAwait(std::atomic<ZelUint32> &counter, std::atomic<ZelUint32> &flag, Ready ready,
                                        MaySpin mayspin, std::memory_order order = std::memory_order_acquire)
{
    ZelUint32 spins = 0, seen;
    while (!ready(seen = counter.load(order)))
    {
        if (++spins <= ZEL_H264_ENC_SPINS_BEFORE_SLEEP && mayspin())
        {
            ZelH264EncSpinPause();
            continue;
        }
        // The flag counts the threads asleep or about to sleep on the
        // counter; whoever moves the counter and then finds it non-zero
        // wakes them. A count, not a mark that the waker clears: a thread
        // that marked itself just before the waker read the mark, and then
        // saw the counter already moved to the value it waits past, sleeps
        // on that value, and a cleared mark would let the next move go
        // without a wakeup.
        flag.fetch_add(1, std::memory_order_seq_cst);
        if (counter.load(std::memory_order_seq_cst) == seen)
            counter.wait(seen, std::memory_order_acquire);
        flag.fetch_sub(1, std::memory_order_relaxed);
    }
    return seen;
}

static inline bool ZelH264EncAlwaysSpin()
{
    return true;
}

// A pass cut into chunks that the threads running it claim one at a time:
// a thread held up or preempted leaves the rest of its share to the others,
// and a thread that starts late finds the pass done and goes on. Whoever
// needs the whole pass waits for its last chunk only, never for a thread
// that has claimed nothing. The chunks' count is fixed for the pass.
//
// A pass whose chunks may run in any order can instead be claimed by band
// (ZelH264EncChunksClaimNear): each of the pass's runners takes the chunks
// of its own band first, in order, and then what is left of the others'.
// Without a late thread every runner then works on the same rows in every
// pass (and its rows of the picture stay in its own cache); a runner held
// up has its band taken by the others.
#define ZEL_H264_ENC_CHUNK_BANDS 32u

typedef struct ZelH264EncChunks
{
    alignas(64) std::atomic<ZelUint32> next;  // the next chunk to claim
    std::atomic<ZelUint32> done;
    // The threads asleep or about to sleep on done: the last chunk's end
    // then wakes them.
    std::atomic<ZelUint32> sleeping;
    std::atomic<ZelUint32> taken[ZEL_H264_ENC_CHUNK_BANDS];  // chunks claimed of each band
} ZelH264EncChunks;

// Before any thread runs the pass.
static inline void ZelH264EncChunksReset(ZelH264EncChunks *p)
{
    p->next.store(0, std::memory_order_relaxed);
    p->done.store(0, std::memory_order_relaxed);
    p->sleeping.store(0, std::memory_order_relaxed);
    for (std::atomic<ZelUint32> &t : p->taken)
        t.store(0, std::memory_order_relaxed);
}

// The next unclaimed chunk in *chunk; false once all count are claimed.
static inline bool ZelH264EncChunksClaim(ZelH264EncChunks *p, ZelUint32 count, ZelUint32 *chunk)
{
    *chunk = p->next.fetch_add(1, std::memory_order_relaxed);
    return *chunk < count;
}

// How many bands the runners of a pass claim by: one a runner, at most
// ZEL_H264_ENC_CHUNK_BANDS.
static inline ZelUint32 ZelH264EncChunkBands(ZelUint32 runners)
{
    return runners < 1 ? 1 : runners < ZEL_H264_ENC_CHUNK_BANDS ? runners : ZEL_H264_ENC_CHUNK_BANDS;
}

// The next unclaimed chunk of band b of n (chunks b x count / n to
// (b + 1) x count / n); false once the band is used up.
static inline bool ZelH264EncChunksClaimInBand(ZelH264EncChunks *p, ZelUint32 count, ZelUint32 b, ZelUint32 n,
                                               ZelUint32 *chunk)
{
    const ZelUint32 first = (ZelUint32)((ZelUint64)b * count / n);
    const ZelUint32 size = (ZelUint32)((ZelUint64)(b + 1) * count / n) - first;
    // A band seen used up costs no write to the shared line.
    if (p->taken[b].load(std::memory_order_relaxed) >= size)
        return false;
    const ZelUint32 t = p->taken[b].fetch_add(1, std::memory_order_relaxed);
    if (t >= size)
        return false;
    *chunk = first + t;
    return true;
}

// The same by band, for runner `runner` of `runners` (every runner of the
// pass claiming so): runner r's own band r mod n of ZelH264EncChunkBands
// first, then the bands after it in turn.
static inline bool ZelH264EncChunksClaimNear(ZelH264EncChunks *p, ZelUint32 count, ZelUint32 runner, ZelUint32 runners,
                                             ZelUint32 *chunk)
{
    const ZelUint32 n = ZelH264EncChunkBands(runners);
    for (ZelUint32 k = 0, b = runner % n; k < n; k++, b = b + 1 == n ? 0 : b + 1)
        if (ZelH264EncChunksClaimInBand(p, count, b, n, chunk))
            return true;
    return false;
}

// The same from the runner's own band alone; false once it is used up.
static inline bool ZelH264EncChunksClaimOwn(ZelH264EncChunks *p, ZelUint32 count, ZelUint32 runner, ZelUint32 runners,
                                            ZelUint32 *chunk)
{
    const ZelUint32 n = ZelH264EncChunkBands(runners);
    return ZelH264EncChunksClaimInBand(p, count, runner % n, n, chunk);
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
    ZelH264EncAwait(
        p->done, p->sleeping, [count](ZelUint32 done) { return done == count; }, ZelH264EncAlwaysSpin);
}

// A count of work still out (the crew's members, a picture's ranges): each
// counts itself down as its very last touch of the shared state (the
// wakeup after it only names the address to the kernel), so the waiter may
// drop that state as soon as it reads zero, which a semaphore still
// signalling inside its release would not allow.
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

#define ZEL_H264_ENC_CREW_MAX_MEMBERS 31u

// A phase's work, run by every runner of the crew that joins the phase:
// runner is 0 .. runners - 1, the calling thread the last. Whatever the
// phase leaves to do must not depend on which runners joined: a member that
// comes late finds the phase over and skips it.
typedef void (*ZelH264EncCrewWork)(void *argument, ZelUint32 runner, ZelUint32 runners);

typedef struct ZelH264EncCrew ZelH264EncCrew;

typedef struct ZelH264EncCrewMember
{
    ZelH264EncCrew *crew;
    ZelUint32 index;
    std::atomic<ZelUint32> spins;  // pauses spent waiting for phases, for tests
} ZelH264EncCrewMember;

// The phases of a picture whose gaps the crew tells apart; later ones share
// the last entry.
#define ZEL_H264_ENC_CREW_PHASES 16u

// Pool tasks that run phase after phase with the thread that hands them
// out. A phase is open from its hand-out until the caller has done its own
// share; a member that has not joined it by then skips it, so no phase
// waits for a member that has yet to run, only for those inside it. The
// counters written by different sides keep to cache lines of their own
// (padded: the encoder's allocator does not align its blocks to a line).
//
// The members spin after a phase only where the next one came soon of late:
// the caller times the gap from each phase's close to the next open, by the
// phase's place in the picture (counted from the last rest), and opens a
// phase with the members told to sleep at once after it when the last gaps
// after it outlasted a spin (the serial tail of a picture and the wait for
// the next one, on a live call): a member would have spun in vain and
// slept all the same. The spin's length is timed when the crew starts.
struct ZelH264EncCrew
{
    ZelUint32 members;  // pool tasks that joined the crew: runners 0 .. members - 1
    ZelH264EncCrewWork work;  // the open phase's; null once the crew is ending
    void *argument;
    // The caller's own: the next phase's place, the place of the phase
    // closed last (ZEL_H264_ENC_CREW_PHASES before the first), when it
    // closed (nanoseconds, monotonic), and by place how many of the last
    // gaps after the phase there were long in a row: longer than longGap,
    // a member's whole spin.
    ZelUint32 phase;
    ZelUint32 closedPhase;
    ZelInt64 closedAt;
    ZelInt64 longGap;
    ZelUint8 longGapsAfter[ZEL_H264_ENC_CREW_PHASES];
    ZelUint8 padding0[64];
    // Odd while a phase is open, even once it is closed; one up per change.
    std::atomic<ZelUint32> ticket;
    std::atomic<ZelUint32> sleeping;  // members asleep or about to sleep on the ticket
    // No phase is due soon after the one this ticket opened: members that
    // have seen it (or a later one) sleep without spinning, while those
    // still waiting for it spin as usual (ZelH264EncCrewRestsAfter).
    std::atomic<ZelUint32> restFrom;
    ZelUint8 padding1[64];
    std::atomic<ZelUint32> inside;   // members running the open phase, or about to look
    std::atomic<ZelUint32> waiting;  // the caller sleeps on inside
    std::atomic<ZelUint32> alive;    // members that have not left
    ZelUint8 padding2[64];
    ZelH264EncCrewMember roster[ZEL_H264_ENC_CREW_MAX_MEMBERS];
};

// Whether a member that last saw ticket `seen` sleeps at once rather than
// spin first, where the crew rests from ticket restFrom on. The caller
// names the phase after which no other is due soon as it opens it (or once
// the picture is done), so the members still waiting for that phase's own
// ticket are not sent to sleep just as it opens. Tickets wrap: the
// difference is read as signed.
static inline bool ZelH264EncCrewRestsAfter(ZelUint32 restFrom, ZelUint32 seen)
{
    return (ZelInt32)(seen - restFrom) >= 0;
}

// Queues up to runners - 1 members on pool (none without a pool); returns
// the runners a phase may have: the members that could be queued, and the
// caller. A member that cannot be queued leaves its share to the others.
ZelUint32 ZelH264EncCrewStart(ZelH264EncCrew *crew, ZelThreadPool *pool, ZelUint32 runners);
// Members plus the caller; 1 for a null crew.
ZelUint32 ZelH264EncCrewRunners(const ZelH264EncCrew *crew);
// The pauses the members spent waiting for phases since the crew started.
ZelUint64 ZelH264EncCrewSpins(const ZelH264EncCrew *crew);
// Hands out a phase: work runs on every member that joins it and on the
// calling thread (the last runner); returns once the caller's share is
// done and no member is still inside the phase. A null crew, or one without
// members, runs the work on the caller alone.
void ZelH264EncCrewRun(ZelH264EncCrew *crew, ZelH264EncCrewWork work, void *argument);
// No phase is due soon (the picture is done): members waiting for the next
// one sleep at once rather than spin first. The next phase ends the rest
// and is the first of the next picture.
void ZelH264EncCrewRest(ZelH264EncCrew *crew);
// The members leave; returns once none touches the crew any more (a member
// queued behind others on a small pool starts, finds the crew ending and
// leaves). Nothing is run on the crew after it.
void ZelH264EncCrewEnd(ZelH264EncCrew *crew);

#endif  // ZEL_H264_ENC_BARRIER_H
