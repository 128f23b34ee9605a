// The crew's hand-over. A member joins the open phase by counting itself
// inside and then seeing the ticket unchanged; the caller closes the phase
// by moving the ticket on and then waits for the members inside to leave.
// Both sides write their counter before they read the other's (sequentially
// consistent), so a member either sees the phase closed and skips it, or is
// counted before the caller looks and is waited for.
#include "ZelH264EncBarrier.h"

#include <chrono>

namespace {

ZelInt64 NowNs()
{
    return (ZelInt64)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long a member's spin before it sleeps lasts on this processor: the
// shortest of a few timed eighths of its pauses, and an eighth more for
// the loop's own reads.
ZelInt64 SpinLength()
{
    ZelInt64 shortest = 0;
    for (int attempt = 0; attempt < 3; attempt++)
    {
        const ZelInt64 start = NowNs();
        for (ZelUint32 k = 0; k < ZEL_H264_ENC_SPINS_BEFORE_SLEEP / 8; k++)
            ZelH264EncSpinPause();
        const ZelInt64 took = NowNs() - start;
        if (attempt == 0 || took < shortest)
            shortest = took;
    }
    return shortest * 9;
}

// Until the ticket differs from seen; the member's pauses are counted once
// the wait is over.
ZelUint32 AwaitTicket(ZelH264EncCrew *crew, ZelH264EncCrewMember *member, ZelUint32 seen)
{
    ZelUint32 spun = 0;
    const ZelUint32 ticket = ZelH264EncAwait(
        crew->ticket, crew->sleeping, [seen](ZelUint32 t) { return t != seen; },
        [crew, seen, &spun] {
            if (ZelH264EncCrewRestsAfter(crew->restFrom.load(std::memory_order_relaxed), seen))
                return false;
            spun++;
            return true;
        });
    if (spun != 0)
        member->spins.store(member->spins.load(std::memory_order_relaxed) + spun, std::memory_order_relaxed);
    return ticket;
}

// After the member's last look at the phase.
void Leave(ZelH264EncCrew *crew)
{
    if (crew->inside.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        crew->waiting.load(std::memory_order_seq_cst) != 0)
        crew->inside.notify_all();
}

void MemberTask(void *argument)
{
    ZelH264EncCrewMember *member = static_cast<ZelH264EncCrewMember *>(argument);
    ZelH264EncCrew *crew = member->crew;
    const ZelUint32 index = member->index;
    ZelUint32 seen = 0;
    for (;;)
    {
        const ZelUint32 ticket = AwaitTicket(crew, member, seen);
        seen = ticket;
        if ((ticket & 1u) == 0)
            continue;  // closed before this member looked: wait for the next
        crew->inside.fetch_add(1, std::memory_order_seq_cst);
        if (crew->ticket.load(std::memory_order_seq_cst) != ticket)
        {
            Leave(crew);
            continue;
        }
        const ZelH264EncCrewWork work = crew->work;
        if (work == nullptr)
        {
            Leave(crew);
            break;
        }
        // The count is read in the phase, which the caller opened after
        // fixing it.
        work(crew->argument, index, crew->members + 1);
        Leave(crew);
    }
    ZelH264EncTaskDone(&crew->alive);
}

// The next ticket, and a wakeup for the members asleep on the last one.
void MoveTicket(ZelH264EncCrew *crew)
{
    crew->ticket.fetch_add(1, std::memory_order_seq_cst);
    if (crew->sleeping.load(std::memory_order_seq_cst) != 0)
        crew->ticket.notify_all();
}

}  // namespace

ZelUint32 ZelH264EncCrewStart(ZelH264EncCrew *crew, ZelThreadPool *pool, ZelUint32 runners)
{
    crew->members = 0;
    crew->work = nullptr;
    crew->argument = nullptr;
    crew->phase = 0;
    crew->closedPhase = ZEL_H264_ENC_CREW_PHASES;
    crew->closedAt = 0;
    crew->longGap = 0;
    for (ZelUint8 &gaps : crew->longGapsAfter)
        gaps = 0;
    crew->ticket.store(0, std::memory_order_relaxed);
    crew->sleeping.store(0, std::memory_order_relaxed);
    // Spinning for the first phases (no member has seen ticket 2 yet).
    crew->restFrom.store(2, std::memory_order_relaxed);
    crew->inside.store(0, std::memory_order_relaxed);
    crew->waiting.store(0, std::memory_order_relaxed);
    crew->alive.store(0, std::memory_order_relaxed);
    if (pool == nullptr || runners < 2)
        return 1;
    const ZelUint32 wanted = runners - 1 < ZEL_H264_ENC_CREW_MAX_MEMBERS ? runners - 1 : ZEL_H264_ENC_CREW_MAX_MEMBERS;
    ZelUint32 queued = 0;
    for (; queued < wanted; queued++)
    {
        crew->roster[queued].crew = crew;
        crew->roster[queued].index = queued;
        crew->roster[queued].spins.store(0, std::memory_order_relaxed);
        crew->alive.fetch_add(1, std::memory_order_relaxed);
        if (!ZelThreadPoolExecuteWait(pool, MemberTask, &crew->roster[queued]))
        {
            crew->alive.fetch_sub(1, std::memory_order_relaxed);
            break;
        }
    }
    crew->members = queued;
    if (queued > 0)
        crew->longGap = SpinLength();
    return queued + 1;
}

ZelUint32 ZelH264EncCrewRunners(const ZelH264EncCrew *crew)
{
    return crew != nullptr ? crew->members + 1 : 1;
}

ZelUint64 ZelH264EncCrewSpins(const ZelH264EncCrew *crew)
{
    ZelUint64 spins = 0;
    for (ZelUint32 m = 0; crew != nullptr && m < crew->members; m++)
        spins += crew->roster[m].spins.load(std::memory_order_relaxed);
    return spins;
}

void ZelH264EncCrewRun(ZelH264EncCrew *crew, ZelH264EncCrewWork work, void *argument)
{
    if (crew == nullptr || crew->members == 0)
    {
        work(argument, 0, 1);
        return;
    }
    // What the gap after the phase closed last came to, and whether the one
    // after this phase is likely to outlast the members' spin.
    const ZelInt64 opened = NowNs();
    if (crew->closedPhase < ZEL_H264_ENC_CREW_PHASES)
    {
        ZelUint8 &gaps = crew->longGapsAfter[crew->closedPhase];
        if (opened - crew->closedAt <= crew->longGap)
            gaps = 0;
        else if (gaps < ZEL_H264_ENC_LONG_GAPS_TO_REST)
            gaps++;
    }
    const ZelUint32 place = crew->phase < ZEL_H264_ENC_CREW_PHASES ? crew->phase : ZEL_H264_ENC_CREW_PHASES - 1;
    crew->phase++;
    crew->work = work;
    crew->argument = argument;
    // The phase opens with the next ticket: its members rest after it, or
    // not before the phase after it (whose opening decides again).
    const ZelUint32 opening = crew->ticket.load(std::memory_order_relaxed) + 1;
    crew->restFrom.store(
        crew->longGapsAfter[place] >= ZEL_H264_ENC_LONG_GAPS_TO_REST ? opening : opening + 2,
        std::memory_order_relaxed);
    MoveTicket(crew);  // open
    work(argument, crew->members, crew->members + 1);
    crew->ticket.fetch_add(1, std::memory_order_seq_cst);  // closed
    ZelH264EncAwait(
        crew->inside, crew->waiting, [](ZelUint32 inside) { return inside == 0; }, ZelH264EncAlwaysSpin,
        std::memory_order_seq_cst);
    crew->waiting.store(0, std::memory_order_relaxed);
    crew->closedPhase = place;
    crew->closedAt = NowNs();
}

void ZelH264EncCrewRest(ZelH264EncCrew *crew)
{
    if (crew == nullptr)
        return;
    // From the phase opened last, which the members have seen.
    crew->restFrom.store(crew->ticket.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    crew->phase = 0;
}

void ZelH264EncCrewEnd(ZelH264EncCrew *crew)
{
    if (crew->members == 0)
        return;
    crew->work = nullptr;
    crew->argument = nullptr;
    // Opens a phase without work (from a closed ticket, or from the start).
    MoveTicket(crew);
    ZelH264EncWaitTasks(&crew->alive);
    crew->members = 0;
}
