/*
 * Checks the tracker that groups lost packets into loss events and derives a loss event rate from
 * the intervals between them. Small tests pin single rules and a table compares final rates with
 * known results. The wide-gap and random tests feed the same trace to the engine and to a slow
 * reference written here, comparing their state after each packet. Sequence numbers are 24 bits
 * wide and wrap, arrival times are in nanoseconds and RTTs in microseconds.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZelLossEventTracker.h"
#include "ZelRateControlTestSupport.h"

using namespace zelratetest;

namespace {

struct TracePacket
{
    ZelUint32 seq;
    ZelTime arrival;
    ZelUint32 rtt;
};
using Trace = std::vector<TracePacket>;
using Numbers = std::vector<ZelUint32>;

// The trace builders of rfc5348_loss.py: seqs() spaces arrivals by position
// in the list, bySeq() by sequence number (reordering shows in the order only).
Trace Seqs(const Numbers &numbers, ZelUint32 rttMs = 100, ZelTime spacingMs = 10, ZelUint32 base = 0)
{
    Trace t;
    for (size_t i = 0; i < numbers.size(); ++i)
        t.push_back({(base + numbers[i]) & 0xFFFFFFu, (ZelTime)(i + 1) * spacingMs * kMs, rttMs * 1000});
    return t;
}

Trace BySeq(const Numbers &numbers, ZelUint32 rttMs = 100, ZelTime spacingMs = 10, ZelUint32 base = 0)
{
    Trace t;
    // The time uses the number before base is added and wrapped, so it keeps rising across the
    // wrap.
    for (ZelUint32 n : numbers)
        t.push_back({(base + n) & 0xFFFFFFu, (ZelTime)(n + 1) * spacingMs * kMs, rttMs * 1000});
    return t;
}

// Excludes last: Range(1, 51) is 1 to 50.
Numbers Range(ZelUint32 first, ZelUint32 last, ZelUint32 step = 1)
{
    Numbers n;
    for (ZelUint32 x = first; x < last; x += step)
        n.push_back(x);
    return n;
}

// The numbers 1 to count, both included, less those in gone.
Numbers Without(ZelUint32 count, const Numbers &gone)
{
    Numbers n;
    for (ZelUint32 x = 1; x <= count; ++x)
        if (std::find(gone.begin(), gone.end(), x) == gone.end())
            n.push_back(x);
    return n;
}

Numbers Cat(std::initializer_list<Numbers> parts)
{
    Numbers n;
    for (const Numbers &p : parts)
        n.insert(n.end(), p.begin(), p.end());
    return n;
}

// The tracker as the loss rules read, one sequence number at a time: the
// reference the engine's tracker, which takes a run of lost numbers at once,
// must match field by field. Logging is left out.
namespace reference {

constexpr ZelUint32 kMask = 0xFFFFFFu;

// Distance from b forward to a, modulo 2^24: Diff(1, 0xFFFFFF) is 2.
ZelUint32 Diff(ZelUint32 a, ZelUint32 b)
{
    return (a - b) & kMask;
}

bool After(ZelUint32 a, ZelUint32 b)
{
    ZelUint32 d = Diff(a, b);
    // Numbers less than half the space ahead count as later. At exactly half, neither number is
    // after the other.
    return d != 0 && d < 0x800000u;
}

ZelLossInterval *Current(ZelLossEventTracker *t)
{
    return &t->intervals[t->currentInterval];
}

ZelUint32 Index(const ZelLossEventTracker *t, ZelUint32 k)
{
    // The slot k places before the newest in the ring of three; adding 3 keeps the unsigned sum
    // from going below zero. With the newest in slot 0, k = 1 gives slot 2.
    return (t->latestRecent + 3 - k % 3) % 3;
}

// Records one lost number, either in the current loss event or as the start of a new one. Losses
// must be passed in sequence order, because each is judged against the event left by the one
// before.
void Loss(ZelLossEventTracker *t, ZelUint32 seq, const ZelLossEventPacket *next, ZelBool *flag)
{
    const ZelLossEventPacket *before = &t->beforeRecent;
    ZelUint32 span = Diff(next->seq, before->seq);
    __int128 offset = 0;
    if (span != 0)
        offset = (__int128)Diff(seq, before->seq) * ((__int128)next->arrivalTime - before->arrivalTime) / span;
    // The loss time is interpolated by number between the packets around it: with 2 at 20 ms and 4
    // at 40 ms, 3 was lost at 30 ms. The 128-bit steps hold a 24-bit distance times a 64-bit time
    // difference, and the division truncates towards zero. The casts wrap the result to 64 bits.
    ZelTime lossTime = (ZelTime)(ZelUint64)(unsigned __int128)((__int128)before->arrivalTime + offset);
    ZelLossInterval *current = Current(t);
    // A loss no later than one RTT after the event's start belongs to that event; the factor 1000
    // turns microseconds into nanoseconds. With a single interval there is no event yet, since
    // that interval was opened by the first packet and not by a loss.
    if (t->numIntervals > 1 &&
        (__int128)lossTime <= (__int128)current->startTime + (__int128)t->lossEventRtt * 1000)
    {
        current->end = seq;
        return;
    }
    // Nine intervals form a ring, so once it is full the oldest is overwritten.
    t->currentInterval = (t->currentInterval + 1) % 9;
    if (t->numIntervals < 9)
        t->numIntervals++;
    current = Current(t);
    current->start = seq;
    current->end = seq;
    current->startTime = lossTime;
    // This RTT sets the length of the event just opened. It stays in force until the next event
    // begins, whatever later packets report.
    t->lossEventRtt = next->rtt;
    *flag = ZEL_TRUE;
}

// Decides the fate of the oldest ring entry as it leaves. A received one becomes the new left end
// for interpolation and extends the current interval, and a missing one is now lost. The caller
// must lower numRecent first, so that the search below covers just the entries that remain.
void Settle(ZelLossEventTracker *t, ZelUint32 idx, const ZelLossEventPacket *p, ZelBool *flag)
{
    ZelLossEventPacket *e = &t->recent[idx];
    if (e->received)
    {
        t->beforeRecent = *e;
        Current(t)->end = e->seq;
        return;
    }
    const ZelLossEventPacket *next = p;
    // Runs from the oldest remaining entry to the newest, so the nearest received packet after the
    // loss is chosen. If the ring has none, the arriving packet p serves.
    for (ZelUint32 k = t->numRecent; k-- > 0;)
    {
        const ZelLossEventPacket *r = &t->recent[Index(t, k)];
        if (After(r->seq, e->seq) && r->received)
        {
            next = r;
            break;
        }
    }
    Loss(t, e->seq, next, flag);
}

void Update(ZelLossEventTracker *t, ZelUint32 sequence, ZelUint32 rtt, ZelTime arrival, ZelBool *flag)
{
    *flag = ZEL_FALSE;
    ZelUint32 s = sequence & kMask;
    ZelLossEventPacket p = {s, arrival, rtt, 1};
    // The first packet opens the interval that precedes any loss.
    if (!t->beforeRecentValid)
    {
        t->numIntervals = 1;
        t->beforeRecent = p;
        t->beforeRecentValid = 1;
        *Current(t) = {s, s, arrival};
        t->lossEventRtt = rtt;
        return;
    }
    ZelUint32 newest = t->numRecent ? t->recent[t->latestRecent].seq : 0;
    // Numbers at or before the last settled one are too old, as are those three or more behind the
    // newest. Both leave the state unchanged.
    if (!After(s, t->beforeRecent.seq) || (t->numRecent && After(newest, s) && Diff(newest, s) >= 3))
        return;
    if (t->numRecent == 0)
    {
        ZelUint32 gap = Diff(s, t->beforeRecent.seq);
        // The next number in order, with nothing pending, bypasses the ring.
        if (gap == 1)
        {
            t->beforeRecent = p;
            Current(t)->end = s;
            return;
        }
        // Numbers at least three behind the arrival are lost at once, while the two just before it
        // may still come late. With 2 settled and 10 arriving, 3 to 7 are lost and 8 and 9 wait as
        // missing entries. A gap of three or less loses nothing here.
        for (ZelUint32 x = (t->beforeRecent.seq + 1) & kMask; Diff(s, x) >= 3; x = (x + 1) & kMask)
            Loss(t, x, &p, flag);
        t->numRecent = gap < 3 ? gap : 3;
        t->latestRecent = 0;
        t->recent[0] = p;
        for (ZelUint32 k = 1; k < t->numRecent; ++k)
            t->recent[Index(t, k)] = {(s - k) & kMask, 0, 0, 0};
        return;
    }
    if (!After(s, newest))
    {
        ZelUint32 k = Diff(newest, s);
        // A late packet fills its empty place; a duplicate finds the place taken and is dropped.
        if (k < t->numRecent && !t->recent[Index(t, k)].received)
            t->recent[Index(t, k)] = p;
    }
    else
    {
        // Steps through each number up to s, adding a missing entry for those skipped. When the
        // ring is full, the slot to be reused holds the oldest entry, which must be settled before
        // it is overwritten.
        for (ZelUint32 x = (newest + 1) & kMask;; x = (x + 1) & kMask)
        {
            ZelUint32 idx = (t->latestRecent + 1) % 3;
            if (t->numRecent == 3)
            {
                t->numRecent--;
                Settle(t, idx, &p, flag);
            }
            t->latestRecent = idx;
            t->numRecent++;
            if (x == s)
            {
                t->recent[idx] = p;
                break;
            }
            t->recent[idx] = {x, 0, 0, 0};
        }
    }
    // Received entries leave from the old end until a missing one blocks them. After an update the
    // ring is therefore either empty or has a missing entry as its oldest. With 2, 4, 5 and 6
    // arriving, 3 blocks until 6 pushes it out as lost; then 4, 5 and 6 drain.
    while (t->numRecent > 0)
    {
        ZelUint32 idx = Index(t, t->numRecent - 1);
        if (!t->recent[idx].received)
            break;
        t->numRecent--;
        Settle(t, idx, &p, flag);
    }
}

}  // namespace reference

// Every field of two trackers, named where they differ; padding is left out.
std::string Differences(const ZelLossEventTracker &a, const ZelLossEventTracker &b)
{
    std::string out;
    auto field = [&](const std::string &name, long long x, long long y) {
        if (x != y)
            out += name + " " + std::to_string(x) + " != " + std::to_string(y) + "; ";
    };
    auto packet = [&](const std::string &name, const ZelLossEventPacket &x, const ZelLossEventPacket &y) {
        field(name + ".seq", x.seq, y.seq);
        field(name + ".arrivalTime", x.arrivalTime, y.arrivalTime);
        field(name + ".rtt", x.rtt, y.rtt);
        field(name + ".received", x.received, y.received);
    };
    for (int i = 0; i < 3; ++i)
        packet("recent[" + std::to_string(i) + "]", a.recent[i], b.recent[i]);
    field("numRecent", a.numRecent, b.numRecent);
    field("latestRecent", a.latestRecent, b.latestRecent);
    packet("beforeRecent", a.beforeRecent, b.beforeRecent);
    field("beforeRecentValid", a.beforeRecentValid, b.beforeRecentValid);
    for (int i = 0; i < 9; ++i)
    {
        std::string n = "intervals[" + std::to_string(i) + "]";
        field(n + ".start", a.intervals[i].start, b.intervals[i].start);
        field(n + ".end", a.intervals[i].end, b.intervals[i].end);
        field(n + ".startTime", a.intervals[i].startTime, b.intervals[i].startTime);
    }
    field("numIntervals", a.numIntervals, b.numIntervals);
    field("currentInterval", a.currentInterval, b.currentInterval);
    field("lossEventRtt", a.lossEventRtt, b.lossEventRtt);
    // The rate is computed by the engine's function for both, so this compares states, not two
    // rate formulas.
    field("rate", ZelLossEventTrackerGetLossEventRate(&a), ZelLossEventTrackerGetLossEventRate(&b));
    return out;
}

// Feeds a trace to the engine's tracker and the reference side by side and
// reports the first packet after which anything differs.
std::string CompareWithReference(const Trace &trace)
{
    ZelLossEventTracker engine, ref;
    ZelLossEventTrackerConstruct(&engine);
    ZelLossEventTrackerConstruct(&ref);
    for (size_t i = 0; i < trace.size(); ++i)
    {
        const TracePacket &p = trace[i];
        // Both start true, so an update that failed to clear its flag would show up.
        ZelBool engineFlag = ZEL_TRUE, refFlag = ZEL_TRUE;
        ZelLossEventTrackerUpdate(&engine, p.seq, p.rtt, p.arrival, &engineFlag);
        reference::Update(&ref, p.seq, p.rtt, p.arrival, &refFlag);
        std::string diff = Differences(engine, ref);
        if (engineFlag != refFlag)
            diff += "flag " + std::to_string(engineFlag) + " != " + std::to_string(refFlag) + "; ";
        if (!diff.empty())
            return "packet " + std::to_string(i) + " (seq " + std::to_string(p.seq) + ", arrival " +
                   std::to_string(p.arrival) + ", rtt " + std::to_string(p.rtt) + "): " + diff;
    }
    ZelLossEventTrackerDestruct(&engine);
    return "";
}

class LossEventTrackerTest : public RateControlTest
{
protected:
    void SetUp() override { ZelLossEventTrackerConstruct(&t); }
    void TearDown() override
    {
        ZelLossEventTrackerDestruct(&t);
        RateControlTest::TearDown();
    }
    bool Feed(ZelUint32 seq, ZelTime arrival, ZelUint32 rtt = 100000)
    {
        // Starts true so that a false result proves the update wrote it.
        ZelBool flag = ZEL_TRUE;
        ZelLossEventTrackerUpdate(&t, seq, rtt, arrival, &flag);
        return flag != 0;
    }
    ZelLossEventTracker t;
};

TEST_F(LossEventTrackerTest, InOrderPacketsKeepOneIntervalAndNoLoss)
{
    for (ZelUint32 s = 1; s <= 3; ++s)
        EXPECT_FALSE(Feed(s, s * 10 * kMs));
    EXPECT_EQ(t.numIntervals, 1u);
    EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&t), 0u);
}

TEST_F(LossEventTrackerTest, MissingPacketIsLostWhenThreeLaterArrives)
{
    struct Step
    {
        ZelUint32 seq;
        bool event;
        ZelUint32 intervals;
    } steps[] = {{1, false, 1}, {2, false, 1}, {4, false, 1}, {5, false, 1}, {6, true, 2}, {7, false, 2}};
    // Packet 3 is given up when 6 arrives, three numbers later; 4 and 5 are not enough.
    for (const Step &s : steps)
    {
        EXPECT_EQ(Feed(s.seq, s.seq * 10 * kMs), s.event) << s.seq;
        EXPECT_EQ(t.numIntervals, s.intervals) << s.seq;
    }
    EXPECT_EQ(t.intervals[t.currentInterval].start, 3u);
    EXPECT_EQ(t.intervals[t.currentInterval].startTime, 30 * kMs) << "interpolated between 2 and 4";
}

TEST_F(LossEventTrackerTest, LateArrivalFillsItsGap)
{
    // 3 comes after 4 but fills its place, so both settle, and 5 to 8 then bypass the ring.
    for (ZelUint32 s : {1u, 2u, 4u, 3u, 5u, 6u, 7u, 8u})
        EXPECT_FALSE(Feed(s, s * 10 * kMs)) << s;
    EXPECT_EQ(t.numIntervals, 1u);
    EXPECT_EQ(t.numRecent, 0u);
    EXPECT_EQ(t.beforeRecent.seq, 8u);
}

TEST_F(LossEventTrackerTest, WideGapLosesOlderNumbersAtOnce)
{
    Feed(1, 10 * kMs);
    Feed(2, 20 * kMs);
    // 3..7 are lost with 10; with an RTT of 30 ms the interpolated times
    // 30..70 ms put 3..6 in one event and 7 in a second.
    EXPECT_TRUE(Feed(10, 100 * kMs, 30000));
    EXPECT_EQ(t.numIntervals, 3u);
    EXPECT_EQ(t.intervals[t.currentInterval].start, 7u);
    // The interval before the current one; adding 8 modulo 9 steps back by one.
    EXPECT_EQ(t.intervals[(t.currentInterval + 8) % 9].end, 6u);
    EXPECT_EQ(t.numRecent, 3u) << "8 and 9 wait in the ring";
    EXPECT_FALSE(Feed(8, 80 * kMs));
    EXPECT_FALSE(Feed(9, 90 * kMs));
    EXPECT_EQ(t.numRecent, 0u);
    EXPECT_EQ(t.intervals[t.currentInterval].end, 10u);
}

TEST_F(LossEventTrackerTest, DuplicatesAndOldPacketsChangeNothing)
{
    for (ZelUint32 s : {1u, 2u, 3u, 4u})
        Feed(s, s * 10 * kMs);
    ZelLossEventTracker before = t;
    // 4 is the last settled number, and the later arrival time must not be taken over.
    EXPECT_FALSE(Feed(4, 50 * kMs));
    EXPECT_FALSE(Feed(2, 60 * kMs));
    EXPECT_EQ(memcmp(&before, &t, sizeof(t)), 0);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "ignoring out-of-order or duplicate packet 4:"), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "ignoring out-of-order or duplicate packet 2:"), 1u);
}

TEST_F(LossEventTrackerTest, RateOfTwoIntervalsOfOneHundred)
{
    t.numIntervals = 2;
    t.currentInterval = 1;
    t.intervals[0] = {1, 100, 0};
    t.intervals[1] = {101, 200, 0};
    // The rate is a fraction of 2^32: one event per 100 packets is 2^32 / 100. Intervals of a
    // single number would give 2^32 itself, which does not fit in 32 bits, so the result stops at
    // the largest value.
    EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&t), (ZelUint32)((1ull << 32) / 100));
    t.intervals[0] = {1, 1, 0};
    t.intervals[1] = {2, 2, 0};
    EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&t), 0xFFFFFFFFu);
}

TEST_F(LossEventTrackerTest, SuccessorOfTheLargestNumberIsZero)
{
    for (ZelUint32 s : {0xFFFFFDu, 0xFFFFFEu, 0xFFFFFFu, 0u, 1u, 2u})
        EXPECT_FALSE(Feed(s, 0));
    EXPECT_EQ(t.numIntervals, 1u);
    EXPECT_EQ(t.beforeRecent.seq, 2u);
}

TEST_F(LossEventTrackerTest, FarJumpIsLoggedAndProcessed)
{
    Feed(1, 10 * kMs);
    Feed(2, 20 * kMs);
    Feed(3, 30 * kMs);
    EXPECT_TRUE(Feed(70003, 40 * kMs));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Session sequence number gap of 70000 (> 65535) seen in loss event tracker"),
              1u);
    EXPECT_GE(t.numIntervals, 2u);
}

// Expected rates: the output of rfc5348_loss.py for the same traces.
TEST_F(LossEventTrackerTest, RatesFollowRfc5348)
{
    // Places the wrap inside the trace: number 20 of the list becomes sequence number 0.
    const ZelUint32 wrapBase = 0x1000000u - 20;
    Numbers lateFills = Without(30, {10, 20});
    // Keeps 1 to 9 and 11. Then 10 arrives late and fills its gap, so 20 is the one real loss.
    lateFills.resize(10);
    lateFills.push_back(10);
    for (ZelUint32 x = 12; x <= 30; ++x)
        if (x != 20)
            lateFills.push_back(x);
    // Shuffled packets come at most two behind the newest, so none of them is lost; 40 is the
    // single loss.
    Numbers reorder = Cat({{1, 2, 3, 5, 4, 6, 9, 7, 8, 10, 11, 13, 12, 14}, Range(15, 40), Range(41, 61)});
    Numbers fill;
    for (ZelUint32 x = 1; x < 160; ++x)
        if (x % 13 != 0)
            fill.push_back(x);
    struct Case
    {
        const char *name;
        Trace trace;
        // In the two traces that lose 20 and 25, the losses are 50 ms apart. With an RTT of 100 ms
        // they are one event, and the interval from 20 to 80 has 61 numbers, giving 2^32 / 61 =
        // 70409299. With 40 ms they are two events of 5 and 56 numbers, whose mean of 30.5 gives
        // 140818599.
        ZelUint32 rate;
    } cases[] = {
        {"InOrder", Seqs(Range(1, 51)), 0u},
        {"GapsOfOne", Seqs(Without(100, {20, 60})), 106048575u},
        {"GapOfEight", BySeq(Without(100, Range(11, 19)), 50), 95443717u},
        {"LateFills", Seqs(lateFills), 226050910u},
        {"ReorderWithinThree", BySeq(reorder), 110127366u},
        {"EventsWithinOneRtt", BySeq(Without(80, {20, 25}), 100), 70409299u},
        {"EventsMoreThanOneRttApart", BySeq(Without(80, {20, 25}), 40), 140818599u},
        {"TenEventsFillTheHistory", Seqs(fill, 20), 330382099u},
        {"WrapAt24Bits", BySeq(Without(40, {14, 22}), 100, 10, wrapBase), 159072862u},
        {"EveryOtherLost", BySeq(Cat({Range(1, 40, 2), {40, 41, 42}}), 1), 1717986918u},
    };
    for (const Case &c : cases)
    {
        ZelLossEventTracker tracker;
        ZelLossEventTrackerConstruct(&tracker);
        for (const TracePacket &p : c.trace)
        {
            ZelBool flag;
            ZelLossEventTrackerUpdate(&tracker, p.seq, p.rtt, p.arrival, &flag);
        }
        EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&tracker), c.rate) << c.name;
        ZelLossEventTrackerDestruct(&tracker);
    }
}

}  // namespace

namespace {

// A gap of count numbers after seq, arriving delta ns after at, with rtt.
struct Jump
{
    ZelUint32 count;
    ZelTime delta;
    ZelUint32 rtt;
};

// Jumps over wide gaps, one per loss-event pattern: events whose starts
// follow the loss-time grid (less than 1 ns per number), starts at a fixed
// step (whole ns per number), every number its own event, steps that vary
// (an RTT window close to a multiple of the spacing), loss times running
// backwards, and the same with the ring holding entries and across the wrap.
TEST_F(LossEventTrackerTest, WideGapsMatchTheOneNumberAtATimeRules)
{
    struct Case
    {
        const char *name;
        Numbers prefix;  // arrivals 10 ms apart, RTT 100 ms
        ZelUint32 base;
        // The spacing per lost number against the RTT picks the pattern: 1500 ns per number with
        // an RTT of 1 us makes each loss an event, while 667 ns makes about every second one start
        // an event.
        std::vector<Jump> jumps;
    } cases[] = {
        {"FinerThanOneNsRtt0", {1, 2}, 0, {{100000, 50000, 0}, {50000, 49999, 0}}},
        {"FinerThanOneNsRtt1us", {1, 2}, 0, {{1000000, 400000, 1}, {70000, 70000, 1}}},
        {"WholeNsPerNumber", {1, 2}, 0, {{1000, 3000, 0}, {1000, 3000000, 1}, {999, 999 * 2002, 1}}},
        {"EveryNumberItsOwnEvent", {1, 2}, 0, {{20000, 20000 * 1500, 1}, {5000, 5000 * 7, 0}}},
        {"VaryingSteps", {1, 2}, 0, {{30000, 30000 * 667, 1}, {30000, 30027001, 1}, {30000, 20000 * 1001 + 7, 1}, {3001, 2000 * 2001, 2}}},
        {"BackwardsInTime", {1, 2}, 0, {{40000, -5 * kMs, 0}, {40000, -kSec, 100}, {100, 7 * kMs, 0}}},
        {"SameArrival", {1, 2}, 0, {{40000, 0, 0}, {40000, 0, 0}}},
        {"RingInUse", {1, 2, 4}, 0, {{40000, 20000, 0}}},
        {"RingFullOfReceived", {1, 2, 5, 6}, 0, {{40000, 40000 * 3, 1}}},
        {"RingWithTwoMissing", {1, 2, 6}, 0, {{700, 700 * 1001, 1}, {12, 12, 0}}},
        {"AcrossTheWrap", {1, 2, 3}, 0xFFFF00u, {{60000, 60000 / 3, 0}, {60000, 60000 * 2, 0}}},
        {"SmallGapsBetween", {1, 2}, 0, {{4, 4, 0}, {5, 1, 0}, {3, 2, 0}, {2, 9, 0}, {11, 11 * 1001 * 2, 1}}},
        {"RealisticRtt", {1, 2}, 0, {{500000, 2 * kSec, 50000}, {60000, 100 * kMs, 20000}}},
    };
    for (const Case &c : cases)
    {
        Trace trace = Seqs(c.prefix, 100, 10, c.base);
        for (const Jump &j : c.jumps)
        {
            const TracePacket &last = trace.back();
            // The jump skips count numbers, so the arrival is count + 1 after the last. The
            // reference last points into the vector and is not used once the push may have moved
            // it.
            trace.push_back({(last.seq + j.count + 1) & 0xFFFFFFu, last.arrival + j.delta, j.rtt});
            // A few in order after each jump let the ring settle.
            for (int k = 1; k <= 3; ++k)
                trace.push_back({(trace.back().seq + 1) & 0xFFFFFFu, trace.back().arrival + 10, j.rtt});
        }
        EXPECT_EQ(CompareWithReference(trace), "") << c.name;
    }
}

// Random traces: in-order runs, small and large gaps, late fills within and
// beyond the ring, duplicates, arrivals that go backwards, RTTs from 0 to
// the largest. ZEL_LOSS_EVENT_SEED replays a run.
TEST_F(LossEventTrackerTest, RandomTracesMatchTheOneNumberAtATimeRules)
{
    const char *env = std::getenv("ZEL_LOSS_EVENT_SEED");
    std::uint32_t seed = env ? (std::uint32_t)std::strtoul(env, nullptr, 10) : std::random_device{}();
    std::printf("ZEL_LOSS_EVENT_SEED=%u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    // Returns 0 to n - 1, and 0 for an empty range without drawing a number.
    auto below = [&](std::uint64_t n) { return n ? rng() % n : 0; };
    const ZelUint32 rtts[] = {0, 1, 2, 3, 50, 1000, 20000, 100000, 500000, 0xFFFFFFFFu};
    const double spacings[] = {0, 0.001, 0.3, 0.999, 1, 1.5, 2, 2.5, 3, 667.33, 1000, 1001, 1002, 2002.5, 1e6};
    // Numbers the reference steps through: a few jumps of up to half the
    // number space, many smaller ones.
    std::uint64_t budget = 60000000, hugeBudget = 3 * 0x800000u;
    for (int traceNo = 0; traceNo < 400 && budget > 0; ++traceNo)
    {
        Trace trace;
        // A third of the traces start within 300 numbers of the wrap.
        ZelUint32 seq = below(3) == 0 ? 0xFFFFFFu - (ZelUint32)below(300) : (ZelUint32)below(0x1000000);
        // A quarter start at an arbitrary 64-bit time, which exercises interpolation at the
        // extremes.
        ZelTime at = below(4) == 0 ? (ZelTime)rng() : (ZelTime)below(1000) * kMs;
        ZelUint32 rtt = rtts[below(std::size(rtts))];
        for (int n = 0; n < 150; ++n)
        {
            ZelUint32 step = 1;
            ZelTime delta = 1 + (ZelTime)below(20 * kMs);
            switch (below(20))
            {
            case 0:
            case 1:
            case 2:
                step = 2 + (ZelUint32)below(4);  // gaps the ring waits on
                break;
            case 3:
            case 4:
                step = 2 + (ZelUint32)below(400);
                break;
            case 5:
            {
                // A wide gap; a per-number spacing that makes events regular,
                // varying or all one.
                ZelUint32 limit = 20000u;
                if (below(8) == 0 && hugeBudget >= 0x800000u)
                {
                    limit = 0x800000u;
                    hugeBudget -= limit;
                }
                // At most limit - 1, so even the largest jump stays below half the number space
                // and still counts as forward.
                step = 2 + (ZelUint32)below(limit - 2);
                double spacing = spacings[below(std::size(spacings))];
                delta = (ZelTime)(spacing * step) + (ZelTime)below(3);
                if (below(6) == 0)
                    delta = -delta;
                break;
            }
            case 6:
                // Modulo 2^24 this repeats the current number or goes back by one to three.
                step = 0x1000000u - (ZelUint32)below(4);  // late, duplicate or too old
                break;
            case 7:
                step = 0;
                break;
            case 8:
                delta = below(2) ? -(ZelTime)below(kSec) : (ZelTime)rng();
                break;
            case 9:
                rtt = rtts[below(std::size(rtts))];
                break;
            default:
                break;
            }
            // Backward steps cost the reference nothing. The minimum keeps the unsigned budget
            // from wrapping below zero.
            if (step < 0x800000u)
                budget -= std::min<std::uint64_t>(budget, step);
            seq = (seq + step) & 0xFFFFFFu;
            // Added as unsigned because arbitrary times may overflow, which is undefined for
            // signed values.
            at = (ZelTime)((ZelUint64)at + (ZelUint64)delta);
            trace.push_back({seq, at, rtt});
        }
        std::string diff = CompareWithReference(trace);
        ASSERT_EQ(diff, "") << "trace " << traceNo;
    }
}

// A peer may jump by millions of numbers with every packet; each jump must
// cost about as much as one packet. The one-number-at-a-time rules would
// need billions of steps here.
TEST_F(LossEventTrackerTest, JumpsOfMillionsAreTakenInBulk)
{
    ZelTime at = 0;
    ZelUint32 seq = 0;
    Feed(seq, at, 0);
    for (int i = 0; i < 2000; ++i)
    {
        if (i > 0)
            for (int k = 0; k < 3; ++k)
                Feed(seq = (seq + 1) & 0xFFFFFFu, at += 10, 0);
        // Nearly half the number space: beforeRecent stays just behind.
        seq = (seq + 0x7FFFF0u) & 0xFFFFFFu;
        // Odd rounds give 3 ns per number, and even ones 1 ms spread over some 8.4 million
        // numbers.
        at += i % 2 ? 0x7FFFF0 * 3 : kMs;  // 3 ns and a fraction of a ns per number
        EXPECT_TRUE(Feed(seq, at, 0)) << i;
    }
    EXPECT_EQ(t.numIntervals, 9u);
    // seq - 1 and seq - 2 still wait in the ring, so seq - 3 is the newest loss. The last round is
    // an odd one, so with an RTT of 0 its neighbour seq - 4 is an event of its own.
    EXPECT_EQ(t.intervals[t.currentInterval].start, (seq - 3) & 0xFFFFFFu);
    EXPECT_EQ(t.intervals[(t.currentInterval + 8) % 9].start, (seq - 4) & 0xFFFFFFu);
    EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&t), 0xFFFFFFFFu) << "with an RTT of 0 every loss is an event";
}

}  // namespace
