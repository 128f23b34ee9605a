// The crew's hand-over. A member joins the open phase by counting itself
// inside and then seeing the ticket unchanged; the caller closes the phase
// by moving the ticket on and then waits for the members inside to leave.
// Both sides write their counter before they read the other's (sequentially
// consistent), so a member either sees the phase closed and skips it, or is
// counted before the caller looks and is waited for.
#include "ZelH264EncBarrier.h"

namespace {

// Until the ticket differs from seen.
ZelUint32 AwaitTicket(ZelH264EncCrew *crew, ZelUint32 seen)
{
    return ZelH264EncAwait(
        crew->ticket, crew->sleeping, [seen](ZelUint32 ticket) { return ticket != seen; },
        [crew] { return crew->resting.load(std::memory_order_relaxed) == 0; });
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
    const ZelH264EncCrewMember *member = static_cast<const ZelH264EncCrewMember *>(argument);
    ZelH264EncCrew *crew = member->crew;
    const ZelUint32 index = member->index;
    ZelUint32 seen = 0;
    for (;;)
    {
        const ZelUint32 ticket = AwaitTicket(crew, seen);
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
    if (crew->sleeping.exchange(0, std::memory_order_seq_cst) != 0)
        crew->ticket.notify_all();
}

}  // namespace

ZelUint32 ZelH264EncCrewStart(ZelH264EncCrew *crew, ZelThreadPool *pool, ZelUint32 runners)
{
    crew->members = 0;
    crew->work = nullptr;
    crew->argument = nullptr;
    crew->ticket.store(0, std::memory_order_relaxed);
    crew->sleeping.store(0, std::memory_order_relaxed);
    crew->resting.store(0, std::memory_order_relaxed);
    crew->inside.store(0, std::memory_order_relaxed);
    crew->waiting.store(0, std::memory_order_relaxed);
    crew->alive.store(0, std::memory_order_relaxed);
    if (pool == nullptr || runners < 2)
        return 1;
    const ZelUint32 wanted = runners - 1 < ZEL_H264_ENC_CREW_MAX_MEMBERS ? runners - 1 : ZEL_H264_ENC_CREW_MAX_MEMBERS;
    ZelUint32 queued = 0;
    for (; queued < wanted; queued++)
    {
        crew->roster[queued] = {crew, queued};
        crew->alive.fetch_add(1, std::memory_order_relaxed);
        if (!ZelThreadPoolExecuteWait(pool, MemberTask, &crew->roster[queued]))
        {
            crew->alive.fetch_sub(1, std::memory_order_relaxed);
            break;
        }
    }
    crew->members = queued;
    return queued + 1;
}

ZelUint32 ZelH264EncCrewRunners(const ZelH264EncCrew *crew)
{
    return crew != nullptr ? crew->members + 1 : 1;
}

void ZelH264EncCrewRun(ZelH264EncCrew *crew, ZelH264EncCrewWork work, void *argument)
{
    if (crew == nullptr || crew->members == 0)
    {
        work(argument, 0, 1);
        return;
    }
    crew->work = work;
    crew->argument = argument;
    crew->resting.store(0, std::memory_order_relaxed);
    MoveTicket(crew);  // open
    work(argument, crew->members, crew->members + 1);
    crew->ticket.fetch_add(1, std::memory_order_seq_cst);  // closed
    ZelH264EncAwait(
        crew->inside, crew->waiting, [](ZelUint32 inside) { return inside == 0; }, ZelH264EncAlwaysSpin,
        std::memory_order_seq_cst);
    crew->waiting.store(0, std::memory_order_relaxed);
}

void ZelH264EncCrewRest(ZelH264EncCrew *crew)
{
    if (crew != nullptr)
        crew->resting.store(1, std::memory_order_relaxed);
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
