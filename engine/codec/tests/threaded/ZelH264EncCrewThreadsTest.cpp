// The codec threads' crew: phases handed to pool tasks that stay for many
// phases. Every runner of a phase has its own index (the caller the last),
// a member never runs a phase after the caller was told it is over, a
// member that comes late skips it, and the crew's end waits for members
// queued behind others on a small pool. The chunks claimed by band reach
// every chunk once whichever runners take part. Members spin after a
// phase only where the next one came soon the picture before, and always
// while they wait for a phase to open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264EncBarrier.h"
#include "ZelThreadPool.h"

namespace {

// Single-threaded: the order in which one runner claims a pass's chunks.
TEST(ZelH264EncCrewThreadsTest, ChunksClaimedByBandStartWithTheRunnersOwn)
{
    struct Case
    {
        ZelUint32 count, runners, runner;
        std::vector<ZelUint32> order;
    } cases[] = {
        // Bands 0-1, 2-4, 5-6, 7-9: its own, then the ones after it.
        {10, 4, 1, {2, 3, 4, 5, 6, 7, 8, 9, 0, 1}},
        {10, 4, 3, {7, 8, 9, 0, 1, 2, 3, 4, 5, 6}},
        // Fewer chunks than runners: some bands are empty.
        {2, 4, 0, {0, 1}},
        {2, 4, 2, {1, 0}},
        // One runner: the chunks in order.
        {5, 1, 0, {0, 1, 2, 3, 4}},
    };
    for (const Case &c : cases)
    {
        ZelH264EncChunks chunks;
        ZelH264EncChunksReset(&chunks);
        std::vector<ZelUint32> order;
        for (ZelUint32 chunk; ZelH264EncChunksClaimNear(&chunks, c.count, c.runner, c.runners, &chunk);)
            order.push_back(chunk);
        EXPECT_EQ(order, c.order) << c.count << " chunks, runner " << c.runner << " of " << c.runners;
    }
}

// Single-threaded: a runner claiming from its own band alone takes that
// band's chunks in order and then nothing, leaving the other bands whole to
// whoever claims by band next.
TEST(ZelH264EncCrewThreadsTest, ChunksClaimedFromTheOwnBandAloneLeaveTheOthers)
{
    struct Case
    {
        ZelUint32 count, runners, runner;
        std::vector<ZelUint32> own;
        ZelUint32 next;  // the runner that claims by band after it
        std::vector<ZelUint32> rest;
    } cases[] = {
        // Bands 0-1, 2-4, 5-6, 7-9.
        {10, 4, 1, {2, 3, 4}, 3, {7, 8, 9, 0, 1, 5, 6}},
        {10, 4, 3, {7, 8, 9}, 0, {0, 1, 2, 3, 4, 5, 6}},
        // An empty band gives nothing.
        {2, 4, 0, {}, 0, {0, 1}},
        // One runner: its band is every chunk.
        {5, 1, 0, {0, 1, 2, 3, 4}, 0, {}},
        // More runners than bands: runner 33 of 40 has band 1 of 32 (two
        // chunks each); runner 1 then finds its band taken and goes on.
        {64, 40, 33, {2, 3}, 1,
         [] {
             std::vector<ZelUint32> v;
             for (ZelUint32 k = 4; k < 64 + 2; k++)
                 v.push_back(k % 64);
             return v;
         }()},
    };
    for (const Case &c : cases)
    {
        ZelH264EncChunks chunks;
        ZelH264EncChunksReset(&chunks);
        std::vector<ZelUint32> own, rest;
        for (ZelUint32 chunk; ZelH264EncChunksClaimOwn(&chunks, c.count, c.runner, c.runners, &chunk);)
            own.push_back(chunk);
        for (ZelUint32 chunk; ZelH264EncChunksClaimNear(&chunks, c.count, c.next, c.runners, &chunk);)
            rest.push_back(chunk);
        EXPECT_EQ(own, c.own) << c.count << " chunks, runner " << c.runner << " of " << c.runners;
        EXPECT_EQ(rest, c.rest) << c.count << " chunks, then runner " << c.next;
    }
}

struct Phase
{
    static constexpr ZelUint32 kChunks = 37;
    ZelH264EncChunks chunks;
    std::atomic<int> claimed[kChunks];
    std::atomic<int> runs[ZEL_H264_ENC_CREW_MAX_MEMBERS + 1];
    std::atomic<int> badRunner{0}, afterEnd{0}, callerElsewhere{0};
    std::atomic<bool> over{false};
    std::thread::id caller;
};

void Work(void *argument, ZelUint32 runner, ZelUint32 runners)
{
    Phase *p = static_cast<Phase *>(argument);
    if (runner >= runners || runner > ZEL_H264_ENC_CREW_MAX_MEMBERS)
    {
        p->badRunner++;
        return;
    }
    p->runs[runner]++;
    if ((runner + 1 == runners) != (std::this_thread::get_id() == p->caller))
        p->callerElsewhere++;
    for (ZelUint32 chunk; ZelH264EncChunksClaimNear(&p->chunks, Phase::kChunks, runner, runners, &chunk);)
    {
        p->claimed[chunk]++;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    // A member still inside once the caller is let go.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (p->over.load())
        p->afterEnd++;
}

TEST(ZelH264EncCrewThreadsTest, EveryPhaseEndsWithItsRunners)
{
    struct Case
    {
        ZelUint32 workers;  // 0: no pool
        ZelUint32 runners;
        ZelUint32 members;  // expected
        bool lateMembers;   // members queued behind the first, on one worker
    } cases[] = {
        {3, 4, 3, false},
        {1, 4, 3, true},
        {0, 4, 0, false},
        {2, 2, 1, false},
        {8, 40, ZEL_H264_ENC_CREW_MAX_MEMBERS, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.runners) + " runners");
        ZelThreadPool storage;
        ZelThreadPool *pool = nullptr;
        if (c.workers > 0)
        {
            pool = ZelThreadPoolConstruct(&storage, "Codec thread", 0, 0, c.workers, 256, ZelAllocatorGetDefault());
            ASSERT_NE(pool, nullptr);
        }
        ZelH264EncCrew crew;
        EXPECT_EQ(ZelH264EncCrewStart(&crew, pool, c.runners), c.members + 1);
        EXPECT_EQ(ZelH264EncCrewRunners(&crew), c.members + 1);
        std::vector<int> membersRan(ZEL_H264_ENC_CREW_MAX_MEMBERS + 1, 0);
        for (int n = 0; n < 6; n++)
        {
            Phase phase;
            ZelH264EncChunksReset(&phase.chunks);
            phase.caller = std::this_thread::get_id();
            ZelH264EncCrewRun(&crew, Work, &phase);
            phase.over.store(true);
            for (ZelUint32 k = 0; k < Phase::kChunks; k++)
                EXPECT_EQ(phase.claimed[k].load(), 1) << "phase " << n << " chunk " << k;
            EXPECT_EQ(phase.badRunner.load(), 0) << n;
            EXPECT_EQ(phase.callerElsewhere.load(), 0) << n;
            EXPECT_EQ(phase.runs[c.members].load(), 1) << "the caller, phase " << n;
            for (ZelUint32 r = 0; r < c.members; r++)
            {
                EXPECT_LE(phase.runs[r].load(), 1) << "runner " << r << " phase " << n;
                membersRan[r] += phase.runs[r].load();
            }
            // Later runners would show here had they run on the phase's state.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(phase.afterEnd.load(), 0) << n;
        }
        ZelH264EncCrewEnd(&crew);
        EXPECT_EQ(ZelH264EncCrewRunners(&crew), 1u);
        // On one worker only the first member ever joins a phase; the others
        // start at the end and leave.
        if (c.lateMembers)
        {
            for (ZelUint32 r = c.workers; r < c.members; r++)
                EXPECT_EQ(membersRan[r], 0) << r;
        }
        if (pool != nullptr)
            ZelThreadPoolDestruct(pool);
    }
}

void Nothing(void *, ZelUint32, ZelUint32)
{
}

// A crew of members (two unless told) on a pool of its own, ended with the
// test.
struct OwnCrew
{
    ZelThreadPool storage;
    ZelThreadPool *pool = nullptr;
    ZelH264EncCrew crew;

    bool Start(ZelUint32 members = 2)
    {
        pool = ZelThreadPoolConstruct(&storage, "Codec thread", 0, 0, members, 256, ZelAllocatorGetDefault());
        return pool != nullptr && ZelH264EncCrewStart(&crew, pool, members + 1) == members + 1;
    }
    ~OwnCrew()
    {
        if (pool == nullptr)
            return;
        ZelH264EncCrewEnd(&crew);
        ZelThreadPoolDestruct(pool);
    }
};

// Pictures of two phases, each followed by a gap far longer than any spin
// (the serial tail of a picture, the wait for the next one): once two such
// gaps followed each phase, the members sleep at once after it instead of
// spinning first. The picture's rest comes once the gap is over. On a loaded
// machine a member the scheduler holds back may still spin once where it
// came late, so the bound is a quarter of what spinning after every phase
// would cost.
TEST(ZelH264EncCrewThreadsTest, MembersSleepAtOnceWhereTheLastGapWasLong)
{
    OwnCrew two;
    ASSERT_TRUE(two.Start());
    ZelH264EncCrew &crew = two.crew;
    auto picture = [&crew] {
        for (int phase = 0; phase < 2; phase++)
        {
            ZelH264EncCrewRun(&crew, Nothing, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ZelH264EncCrewRest(&crew);
    };
    for (int n = 0; n < 3; n++)
        picture();
    const ZelUint64 learnt = ZelH264EncCrewSpins(&crew);
    const int pictures = 4, phases = 2, members = 2;
    for (int n = 0; n < pictures; n++)
        picture();
    const ZelUint64 everyPhase = (ZelUint64)pictures * phases * members * ZEL_H264_ENC_SPINS_BEFORE_SLEEP;
    EXPECT_LT(ZelH264EncCrewSpins(&crew) - learnt, everyPhase / 4);
}

// What a member that last saw a ticket does, read from the crew as each
// phase of a picture runs: one still waiting for the open phase (it saw the
// ticket before) spins, even where the members are to sleep at once after
// that phase; one that has seen the phase rests only where the gap after it
// was long, and after the picture's rest every member rests.
struct RestSeen
{
    ZelH264EncCrew *crew;
    bool waitingRests = false;  // a member that saw the ticket before the phase's
    bool insideRests = false;   // a member that saw the phase's own ticket
};

void ReadRest(void *argument, ZelUint32 runner, ZelUint32 runners)
{
    RestSeen *r = static_cast<RestSeen *>(argument);
    if (runner + 1 != runners)
        return;  // the caller's view only: the phase is open while it runs
    const ZelUint32 open = r->crew->ticket.load();
    const ZelUint32 restFrom = r->crew->restFrom.load();
    r->waitingRests = ZelH264EncCrewRestsAfter(restFrom, open - 1);
    r->insideRests = ZelH264EncCrewRestsAfter(restFrom, open);
}

TEST(ZelH264EncCrewThreadsTest, MembersWaitingForAPhaseSpinWhereTheyRestAfterIt)
{
    OwnCrew two;
    ASSERT_TRUE(two.Start());
    ZelH264EncCrew &crew = two.crew;
    // Pictures of a phase followed at once by another, then a long gap (the
    // picture's tail) and the rest.
    RestSeen first{&crew}, second{&crew};
    auto picture = [&] {
        ZelH264EncCrewRun(&crew, ReadRest, &first);
        ZelH264EncCrewRun(&crew, ReadRest, &second);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ZelH264EncCrewRest(&crew);
    };
    for (int n = 0; n < 4; n++)
        picture();
    EXPECT_FALSE(first.waitingRests);
    EXPECT_FALSE(first.insideRests);
    EXPECT_FALSE(second.waitingRests);
    EXPECT_TRUE(second.insideRests);
    const ZelUint32 closed = crew.ticket.load();
    EXPECT_TRUE(ZelH264EncCrewRestsAfter(crew.restFrom.load(), closed - 1));
    EXPECT_TRUE(ZelH264EncCrewRestsAfter(crew.restFrom.load(), closed));
}

// A phase that ends only once every runner has done its own part, as the
// slices phase does: each member counts its part down and the caller,
// after its own, waits for the count. Such a phase cannot be skipped, so a
// member left asleep on a ticket the caller moved on would hold the caller
// there for good.
struct OwnParts
{
    std::atomic<ZelUint32> left{0};
    std::atomic<int> done[ZEL_H264_ENC_CREW_MAX_MEMBERS + 1];
};

void DoOwnPart(void *argument, ZelUint32 runner, ZelUint32 runners)
{
    OwnParts *p = static_cast<OwnParts *>(argument);
    p->done[runner]++;
    ZelH264EncTaskDone(&p->left);
    if (runner + 1 == runners)
        ZelH264EncWaitTasks(&p->left);
}

// Pictures of a phase any runner may skip and one every runner must run,
// followed by no gap, a short one or one longer than a spin, and the rest
// on most pictures: members then wait for the phases spinning, asleep, or
// resting, and are woken from each.
TEST(ZelH264EncCrewThreadsTest, APhaseOfEveryRunnersOwnPartEndsAfterRestsAndGaps)
{
    const ZelUint32 members = 5;
    OwnCrew own;
    ASSERT_TRUE(own.Start(members));
    ZelH264EncCrew &crew = own.crew;
    const std::chrono::microseconds gaps[] = {std::chrono::microseconds(0), std::chrono::microseconds(30),
                                              std::chrono::microseconds(2000)};
    for (int n = 0; n < 240; n++)
    {
        ZelH264EncCrewRun(&crew, Nothing, nullptr);
        OwnParts parts;
        for (std::atomic<int> &d : parts.done)
            d.store(0);
        parts.left.store(members + 1);
        ZelH264EncCrewRun(&crew, DoOwnPart, &parts);
        for (ZelUint32 r = 0; r <= members; r++)
            EXPECT_EQ(parts.done[r].load(), 1) << "runner " << r << ", picture " << n;
        std::this_thread::sleep_for(gaps[n % 3]);
        if (n % 4 != 3)
            ZelH264EncCrewRest(&crew);
        if (n % 5 == 0)
            std::this_thread::sleep_for(gaps[(n / 5) % 3]);
    }
}

TEST(ZelH264EncCrewThreadsTest, RestRuleReadsTicketsAcrossTheirWrap)
{
    struct Case
    {
        ZelUint32 restFrom, seen;
        bool rests;
    } cases[] = {
        {5, 4, false}, {5, 5, true}, {5, 6, true}, {7, 5, false},
        {0xFFFFFFFFu, 0, true}, {0xFFFFFFFFu, 0xFFFFFFFEu, false}, {1, 0xFFFFFFFFu, false}, {0xFFFFFFFEu, 1, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZelH264EncCrewRestsAfter(c.restFrom, c.seen), c.rests) << c.restFrom << " " << c.seen;
}

}  // namespace
