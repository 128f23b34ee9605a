// The transmit rate shaper on the virtual clock with a hand-driven timer
// slot: queues and their bookkeeping, admission and drops, thresholds, the
// pacing timer's budget, watch mode and idle, the drop level's moves, and
// the lifecycle (stop, stop-and-flush, destruction from a callback).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelRateShaperInternal.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelTime.h"

namespace {

constexpr ZelTime kMs = ZEL_TIME_NS_PER_MS;
// The clock starts well above zero because a shaper's refTime of 0 marks it as idle.
constexpr ZelTime kStart = 10 * ZEL_TIME_NS_PER_SEC;

// H and Id turn small integers into opaque packet handles and back. The handles are never
// dereferenced.
void *H(std::uintptr_t id) { return (void *)id; }
std::uintptr_t Id(void *p) { return (std::uintptr_t)p; }

// Base configuration for these tests. A maxPackets of 0 yields a placeholder shaper; dropping is
// off unless asked for, and the thresholds run from category 0 to 7 in milliseconds, ending at 60.
ZelRateShaperConfig Config(ZelUint32 maxPackets, ZelUint8 dropEnabled = 0)
{
    ZelRateShaperConfig c{};
    c.maxPackets = maxPackets;
    ZelUint32 thr[8] = {0xFFFFFFFFu, 0xFFFFFFFFu, 200, 150, 120, 100, 80, 60};
    std::copy(thr, thr + 8, c.dropThreshold);
    c.dropEnabled = dropEnabled;
    c.minFrames = 2;
    c.maxPDelay = 2000;
    c.statsEnabled = 1;
    return c;
}

struct Sent
{
    std::uintptr_t id;
    ZelUint32 prio;
    ZelTime at;
};

// Fixture holding one shaper by value on a frozen clock. Feed queues packets, Run executes the
// timer slot once, and the callbacks log what was sent or dropped. Setting sendTakes,
// destructInSend or destructInDrop makes a callback slow or lets it destroy the shaper while the
// shaper is still inside its own run.
class RateShaperTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelRateShaperInitialize()); }
    static void TearDownTestSuite() { ZelRateShaperUninitialize(); }
    void SetUp() override
    {
        ZelTimeVirtualClockInstall(kStart);
        ASSERT_NE(ZelTimerManagerConstruct(&manager, 4, 1, alloc.Get()), nullptr);
    }
    void TearDown() override
    {
        // False after a failed Build, or once a test or a callback has destructed the shaper;
        // tests that do so by hand clear the flag themselves. The shaper must go before the
        // manager whose slot it uses.
        if (built)
            ZelRateShaperDestruct(&shaper);
        ZelTimerManagerDestruct(&manager);
        ZelTimeVirtualClockUninstall();
        ZelRateShaperConfigureLogFilter("", 5, -1, 3, 500);
        EXPECT_EQ(alloc.Outstanding(), 0) << "blocks left behind";
    }
    ZelRateShaper *Build(const ZelRateShaperConfig &config, bool withDrop = true)
    {
        ZelRateShaper *s = ZelRateShaperConstruct(&shaper, &config, &manager, this, &OnSend,
                                                  withDrop ? &OnDrop : nullptr, alloc.Get());
        built = s != nullptr;
        return s;
    }
    static ZelBool OnSend(void *user, void *packet, ZelUint32 prio, ZelUint32)
    {
        RateShaperTest *self = (RateShaperTest *)user;
        // Recorded before the clock moves, so the time is when the callback began, not when it
        // ended.
        self->sent.push_back({Id(packet), prio, ZelTimeGetCurrentMonotonicTime()});
        if (self->sendTakes)
            ZelTimeVirtualClockAdvance(self->sendTakes);
        if (self->destructInSend)
        {
            // Destruction flushes the packets still queued through OnDrop while this callback is
            // on the stack.
            ZelRateShaperDestruct(&self->shaper);
            self->built = false;
        }
        return ZEL_TRUE;
    }
    static void OnDrop(void *user, void *packet)
    {
        RateShaperTest *self = (RateShaperTest *)user;
        self->dropped.push_back(Id(packet));
        if (self->destructInDrop)
        {
            // Cleared before destructing: the destructor's flush calls OnDrop again for the
            // remaining packets, and with the flag still set it would destruct recursively.
            self->destructInDrop = false;
            ZelRateShaperDestruct(&self->shaper);
            self->built = false;
        }
    }
    // The sequence number is the low 16 bits of the id, so feeding one id twice creates a
    // duplicate.
    ZelBool Feed(std::uintptr_t id, ZelUint32 bytes, ZelUint32 rtpTs, ZelUint32 prio = 1, ZelUint32 cat = 0,
                 ZelUint32 srcId = 1)
    {
        return ZelRateShaperFeedPacket(&shaper, H(id), bytes, rtpTs, (ZelUint16)id, prio, cat, srcId);
    }
    // One execution of slot 0 at the present instant; the clock does not move unless a send
    // callback advances it.
    void Run() { ZelTimerManagerExecute(&manager, 0); }
    // Advances in steps of step, running the slot after each.
    void RunFor(ZelTime span, ZelTime step = 1 * kMs)
    {
        // The clock moves first, so the starting instant itself is not run; tests that need it
        // call Run beforehand. A span that is not a multiple of step overshoots: 11 ms in steps of
        // 10 ends at 20.
        for (ZelTime t = 0; t < span; t += step)
        {
            ZelTimeVirtualClockAdvance(step);
            Run();
        }
    }
    ZelTime Now() { return ZelTimeGetCurrentMonotonicTime(); }
    size_t Logged(ZelLogLevel level, const std::string &text) { return log.Find(level, text).size(); }
    // The lines holding text, for failure messages.
    std::string Lines(const std::string &text)
    {
        std::string out;
        for (auto &r : log.Records())
            if (r.message.find(text) != std::string::npos)
                out += "[" + r.message + "]\n";
        return out;
    }

    ZelRuntimeTestAllocator alloc;
    zeltest::CapturingListener log;
    ZelTimerManager manager;
    ZelRateShaper shaper;
    bool built = false;
    bool destructInSend = false;
    ZelTime sendTakes = 0;
    bool destructInDrop = false;
    std::vector<Sent> sent;
    std::vector<std::uintptr_t> dropped;
};

// Construction and lifecycle ---------------------------------------------------

TEST_F(RateShaperTest, PlaceholderRefusesEverything)
{
    ZelRateShaperConfig c = Config(0);
    // Constructed directly, not through Build, so the flag stays false and the test destructs the
    // shaper itself.
    ASSERT_EQ(ZelRateShaperConstruct(&shaper, &c, &manager, this, &OnSend, &OnDrop, alloc.Get()), &shaper);
    EXPECT_FALSE(Feed(1, 100, 1));
    EXPECT_EQ(ZelRateShaperGetBitRate(&shaper), 0u);
    EXPECT_EQ(ZelRateShaperGetQueuePackets(&shaper, 1), 0u);
    EXPECT_EQ(ZelRateShaperGetDropThreshold(&shaper, 7), 0u);
    EXPECT_EQ(ZelRateShaperGetQueueFill(&shaper, 1, nullptr, nullptr, nullptr), 0u);
    EXPECT_FALSE(ZelRateShaperRegisterThreshold(&shaper, 0, 1, nullptr, nullptr));
    // Starting does not turn a placeholder into a working shaper; the feed is refused as before.
    ZelRateShaperStart(&shaper);
    EXPECT_FALSE(Feed(1, 100, 1));
    ZelRateShaperDestruct(&shaper);
}

TEST_F(RateShaperTest, RefusesCategorySevenThresholdZero)
{
    ZelRateShaperConfig c = Config(10);
    c.dropThreshold[7] = 0;
    EXPECT_EQ(Build(c), nullptr);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Rate Shaper construction failed"), 1u);
}

TEST_F(RateShaperTest, ConstructionFailureAtEachAllocationLeavesNothing)
{
    ZelRateShaperConfig c = Config(10);
    for (long n = 1; n <= 3; n++)
    {
        // Makes the nth allocation of the construction fail. The outstanding count is compared
        // with a baseline, not with zero, because the timer manager already holds blocks.
        alloc.FailAt(n);
        long before = alloc.Outstanding();
        EXPECT_EQ(Build(c), nullptr) << n;
        EXPECT_EQ(alloc.Outstanding(), before) << n;
    }
    // Zero switches the injected failure off, and the same storage must then construct normally
    // after three failed attempts.
    alloc.FailAt(0);
    ASSERT_NE(Build(c), nullptr);
}

TEST_F(RateShaperTest, ScalesThresholdsByRoundedPercentages)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    // Percentages of the 60-ms reference: 333, 250, 200, 167, 133, 100.
    ZelRateShaperScaleDropThresholds(&shaper, 120);
    // The percentage is rounded but the product is truncated: 200 of 60 is 333 %, and 333 % of 120
    // is 399.6, which becomes 399. Likewise 80 gives 133 % and 159. The all-ones entries are not
    // scaled.
    ZelUint32 expected[8] = {0xFFFFFFFFu, 0xFFFFFFFFu, 399, 300, 240, 200, 159, 120};
    for (ZelUint32 k = 0; k < 8; k++)
        EXPECT_EQ(ZelRateShaperGetDropThreshold(&shaper, k), expected[k]) << k;
    // Category 8 is out of range and reads as 0.
    EXPECT_EQ(ZelRateShaperGetDropThreshold(&shaper, 8), 0u);
}

TEST_F(RateShaperTest, StoppedShaperRefusesFeedsUntilStarted)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperLabel(&shaper, "Camera", 0);
    ZelRateShaperStop(&shaper);
    // The refusal comes at once, without a timer run, and the packet stays with the caller.
    EXPECT_FALSE(Feed(5, 100, 1));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG,
                     "[Video] Camera :  Failed to feed packet: seq#    5, srcId   1 (Rate Shaper is stopped)"),
              1u);
    ZelRateShaperStart(&shaper);
    EXPECT_TRUE(Feed(6, 100, 1));
}

TEST_F(RateShaperTest, RefusesCategoryEightWithErrorLine)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperLabel(&shaper, "", 2);
    // Categories end at 7. The packet is refused with an error and must not occupy a slot, as the
    // count below confirms.
    EXPECT_FALSE(Feed(1, 100, 1, 1, 8));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "[Data ] Invalid drop category 8"), 1u);
    EXPECT_EQ(ZelRateShaperGetQueuePackets(&shaper, 1), 0u);
}

TEST_F(RateShaperTest, FullQueueRefusals)
{
    // A full queue refuses the third packet at each priority, but the overflow line is missing for
    // priority 0, whether or not dropping is enabled.
    struct { ZelUint32 prio; ZelUint8 dropEnabled; size_t overflowLines; } cases[] = {
        {0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {2, 0, 1}};
    for (auto &c : cases)
    {
        SCOPED_TRACE("prio " + std::to_string(c.prio) + " drop " + std::to_string(c.dropEnabled));
        log.Clear();
        ASSERT_NE(Build(Config(2, c.dropEnabled)), nullptr);
        ZelRateShaperAssignBitRate(&shaper, 0);  // nothing leaves
        EXPECT_TRUE(Feed(1, 100, 1, c.prio, 0));
        EXPECT_TRUE(Feed(2, 100, 1, c.prio, 0));
        EXPECT_FALSE(Feed(3, 100, 1, c.prio, 0));
        EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Drop (overflow)"), c.overflowLines);
        EXPECT_EQ(ZelRateShaperGetQueuePackets(&shaper, c.prio), 2u);
        ZelRateShaperDestruct(&shaper);
        built = false;
        // The destructor hands back the two queued packets. The refused third was never taken
        // over, so it does not appear.
        EXPECT_EQ(dropped.size(), 2u);
        dropped.clear();
    }
}

TEST_F(RateShaperTest, FeedAndSendLinesAreExact)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperLabel(&shaper, "Video", 0);
    ZelRateShaperAssignBitRate(&shaper, 800000);
    ASSERT_TRUE(Feed(1, 1000, 90, 1, 2, 3));
    // The p-delay of 10 ms is the queued 1000 bytes, 8000 bits, at 800 kbit/s.
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG,
                     "[Video] Video :  Feed: len 1000, seq#    1, srcId   3, category 2, prio 1, packets    1, p-delay   "
                     "10, a-delay    0  BR: av  800, rx    4, tx    0, txInst    0"),
              1u) << Lines("Feed:");
    // These two milliseconds become the a-delay in the Send line. Its packet count and p-delay are
    // 0 because they describe the queue after the packet has left.
    ZelTimeVirtualClockAdvance(2 * kMs);
    Run();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG,
                     "[Video] Video :  Send: len 1000, seq#    1, srcId   3, category 2, prio 1, packets 0, p-delay 0, "
                     "a-delay 2  BR: av  800, rx    4, tx    8, txInst  133"),
              1u) << Lines("Send:");
    // The srcId filter keeps other sources' packet lines out.
    ZelRateShaperConfigureLogFilter("", 5, 9, 3, 0);
    log.Clear();
    // The packet comes from source 3 while the filter names 9: the line is suppressed, but the
    // feed itself succeeds.
    ASSERT_TRUE(Feed(2, 1000, 91, 1, 2, 3));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Feed:"), 0u);
}

TEST_F(RateShaperTest, FeedAndReleaseDropLinesAreExact)
{
    // Dropping is enabled with a minimum of two frames. The four queued packets have distinct
    // timestamps, so they count as four frames; at 800 kbit/s their 4000 bytes give the 40 ms
    // p-delay in the refusal line.
    ASSERT_NE(Build(Config(10, 1)), nullptr);
    ZelRateShaperLabel(&shaper, "Video", 0);
    ZelRateShaperAssignBitRate(&shaper, 800000);
    ASSERT_TRUE(Feed(1, 1000, 90, 1, 0));
    ASSERT_TRUE(Feed(2, 1000, 91, 1, 7));
    ASSERT_TRUE(Feed(3, 1000, 92, 1, 7));
    ASSERT_TRUE(Feed(5, 1000, 94, 1, 0));
    ZelTimeVirtualClockAdvance(70 * kMs);
    // a-delay 70 ms is over category 7's 60 ms: a LOW packet of it is refused
    // at the door and stays with the caller.
    EXPECT_FALSE(Feed(4, 500, 93, 0, 7));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG,
                     "[Video] Video :  Drop (feed): len  500, seq# 4, srcId 1, category 7, prio 0, dropLevel 8, "
                     "p-delay   40, a-delay   70, thresh 60, avBw  800, rxBr 18, txBr    0"),
              1u)
        << Lines("Drop (feed)");
    // This run sends packet 1 and then drops packet 2, with frames 3 and 5 still behind it. Packet
    // 3 is just as old and also category 7, but dropping it would leave a single frame, so it is
    // kept. The logged 30 ms covers packets 2, 3 and 5.
    Run();
    // Two frames are still queued behind it (the minimum), and the
    // category-7 packet is older than its threshold.
    EXPECT_EQ(dropped, (std::vector<std::uintptr_t>{2}));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG,
                     "[Video] Video :  Drop (release): len 1000, seq# 2, srcId 1, category 7, prio 1, dropLevel 8, "
                     "p-delay   30, a-delay   70  BR: av  800, rx   18, tx    8, txInst  133"),
              1u)
        << Lines("Drop (release)");
}

TEST_F(RateShaperTest, TimingTroubleIsReportedAndBounded)
{
    ASSERT_NE(Build(Config(20)), nullptr);
    ZelRateShaperConfigureTimerDelayWarning(100);
    // Lateness of 40 ms goes unreported, 60 ms gives a debug line, and 150 ms exceeds the
    // configured 100 and becomes a warning.
    struct { ZelTime late; ZelLogLevel level; size_t lines; } cases[] = {
        {40 * kMs, ZEL_LOG_LEVEL_DEBUG, 0}, {60 * kMs, ZEL_LOG_LEVEL_DEBUG, 1}, {150 * kMs, ZEL_LOG_LEVEL_WARNING, 1}};
    for (auto &c : cases)
    {
        log.Clear();
        ASSERT_TRUE(Feed(1, 100, 1));
        ZelTimeVirtualClockAdvance(c.late);
        Run();
        EXPECT_EQ(Logged(c.level, "Timer delay: scheduled "), c.lines) << c.late;
        // Lets the shaper fall idle, so the next feed arms a fresh timer and the lateness of one
        // case does not carry into the next.
        RunFor(20 * kMs);
    }
    ZelRateShaperConfigureTimerDelayWarning(1000);
    log.Clear();
    // Each send now costs 30 ms of virtual time. After eight, 240 ms, the run still continues;
    // after the ninth, 270 ms, it breaks out and leaves three of the twelve packets queued.
    sendTakes = 30 * kMs;
    for (int i = 1; i <= 12; i++)
        ASSERT_TRUE(Feed(i, 100, i));
    Run();
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Sending a packet took 30 msec"), 9u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Callback has been executing for 270 msec, breaking out"), 1u);
    // The three cases above sent one packet each.
    EXPECT_EQ(sent.size() - 3, 9u);
    // After breaking out, the timer is armed for a later run, 10 ms less the 50-us lead from now,
    // so other users of the slot get a turn.
    EXPECT_EQ(shaper.scheduledTime, Now() + 10 * kMs - 50 * ZEL_TIME_NS_PER_US);
}

// Queues ---------------------------------------------------------------------------

TEST_F(RateShaperTest, FrameCountFollowsTimestamps)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperAssignBitRate(&shaper, 160000);  // 5 ms per packet
    // Packets that share a timestamp form one frame, so six packets make three. Once both packets
    // stamped 100 have left, two frames remain.
    ZelUint32 ts[] = {100, 100, 200, 200, 200, 300};
    for (ZelUint32 i = 0; i < 6; i++)
        ASSERT_TRUE(Feed(i + 1, 100, ts[i]));
    EXPECT_EQ(ZelRateShaperGetQueueFrames(&shaper, 1), 3u);
    Run();  // one packet per run: virtual time stands still inside a run
    ZelTimeVirtualClockAdvance(5 * kMs);
    Run();
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(ZelRateShaperGetQueueFrames(&shaper, 1), 2u);
}

TEST_F(RateShaperTest, ErasureKeepsSlotsUntilTheTimerReachesThem)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperAssignBitRate(&shaper, 0);
    ASSERT_TRUE(Feed(1, 100, 1, 1, 0));
    ASSERT_TRUE(Feed(2, 200, 1, 1, 2));
    ASSERT_TRUE(Feed(3, 300, 1, 1, 5));
    ZelUint32 bytes = 0;
    // The value is a lower bound: categories 2 and 5 both match, for 200 + 300 = 500 bytes.
    EXPECT_EQ(QueueEraseAttribute(&shaper, &shaper.queue[1], 2, 2, &bytes), 2u);
    EXPECT_EQ(bytes, 500u);
    ZelUint32 packets = 0, len = 0;
    // Erased entries still count as packets but no longer as bytes: three slots, 100 bytes.
    ZelRateShaperGetQueueFill(&shaper, 1, nullptr, &packets, &len);
    EXPECT_EQ(packets, 3u);
    EXPECT_EQ(len, 100u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Packet erased from queue 1. Reason dropCategory, srcId 1, seq# 3, category 5"), 1u);
    // A non-zero rate lets the timer reach the erased slots. Only then does the drop callback
    // return packets 2 and 3, and the drop count goes up.
    ZelRateShaperAssignBitRate(&shaper, 100000000);
    RunFor(20 * kMs);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 1u);
    EXPECT_EQ(dropped, (std::vector<std::uintptr_t>{2, 3}));
    ZelUint32 droppedCount = 0;
    ZelRateShaperGetQueueStats(&shaper, 1, 0, 0, nullptr, nullptr, &droppedCount, nullptr);
    EXPECT_EQ(droppedCount, 2u);
}

TEST_F(RateShaperTest, RemoveSourceErasesAboveProtectedCategory)
{
    // With a timestamp and sequence number the removal spares the named frame and whatever does
    // not precede that number. In the second case packets 3 and 5 belong to frame 20, which leaves
    // packet 2 alone.
    struct { ZelUint32 rtpTs; ZelUint16 seqNum; std::vector<std::uintptr_t> dropped; } cases[] = {
        {0, 0, {5, 2, 3}},       // every packet of source 1 above category 0, HIGH first
        {20, 4, {2}},             // only those of another frame before seq# 4
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.rtpTs);
        dropped.clear();
        sent.clear();
        ASSERT_NE(Build(Config(10)), nullptr);
        ZelRateShaperAssignBitRate(&shaper, 0);
        // Packet 1 is in the protected category 0 and packet 4 belongs to source 2, so these two
        // survive in both cases.
        ASSERT_TRUE(Feed(1, 100, 10, 1, 0, 1));
        ASSERT_TRUE(Feed(2, 100, 10, 1, 3, 1));
        ASSERT_TRUE(Feed(3, 100, 20, 1, 3, 1));
        ASSERT_TRUE(Feed(4, 100, 20, 1, 3, 2));
        ASSERT_TRUE(Feed(5, 100, 20, 2, 4, 1));
        EXPECT_EQ(ZelRateShaperRemoveSource(&shaper, 3, 1, c.rtpTs, c.seqNum, 0), c.dropped.size());
        // Erased packets reach the drop callback only when the timer gets to their slots, so the
        // queue has to drain before the lists are compared.
        ZelRateShaperAssignBitRate(&shaper, 100000000);
        RunFor(40 * kMs);
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(sent.size(), 5 - c.dropped.size());
        ZelRateShaperDestruct(&shaper);
        built = false;
    }
}

// A run that starts with a dropped packet spends no budget; on a clock that
// has not ticked since R it must still go on to the packets behind it
// rather than go idle and leave them for the next feed.
TEST_F(RateShaperTest, DroppedHeadPacketDoesNotStallTheQueue)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperAssignBitRate(&shaper, 1000000);
    ASSERT_TRUE(Feed(1, 100, 10, 1, 3, 2));
    ASSERT_TRUE(Feed(2, 100, 10, 1, 1, 1));
    ASSERT_TRUE(Feed(3, 100, 10, 1, 1, 1));
    // Packet 1 is the only one with sequence number 1; the call merely marks it erased, so it
    // still stands at the head when the run starts.
    EXPECT_EQ(ZelRateShaperRemoveDuplicate(&shaper, 1, 1), 1u);
    Run();
    EXPECT_EQ(dropped, std::vector<std::uintptr_t>{1});
    ASSERT_EQ(sent.size(), 1u) << "the packet behind the drop leaves in the same run";
    EXPECT_EQ(sent[0].id, 2u);
    EXPECT_EQ(sent[0].at, kStart);
    // At 1 Mbit/s a 100-byte packet takes 0.8 ms, so packet 3 cannot leave on the frozen clock and
    // depends on the timer being armed again.
    RunFor(40 * kMs);
    ASSERT_EQ(sent.size(), 2u) << "and the run re-armed the timer for the last one";
    EXPECT_EQ(sent[1].id, 3u);
    EXPECT_EQ(ZelRateShaperGetQueuePackets(&shaper, 1), 0u);
}

TEST_F(RateShaperTest, RemoveDuplicateLogsAndErases)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperAssignBitRate(&shaper, 0);
    ASSERT_TRUE(Feed(7, 100, 1, 0));
    ASSERT_TRUE(Feed(7, 100, 1, 0));
    EXPECT_EQ(ZelRateShaperRemoveDuplicate(&shaper, 0, 7), 2u);
    // At rate 0 a queue that holds bytes reports the largest 32-bit value, 4294967295, as its
    // p-delay; once the 200 bytes are gone it reports 0.
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, ": 2 duplicated seq# 7 removed from queue 0. Removed size: 200. Size: 200 "
                                          "--> 0, p-delay: 4294967295 --> 0"),
              1u);
}

TEST_F(RateShaperTest, DelaysWithZeroRateAndFillPerMille)
{
    ASSERT_NE(Build(Config(2000)), nullptr);
    ZelRateShaperAssignBitRate(&shaper, 0);
    for (int i = 1; i <= 3; i++)
        ASSERT_TRUE(Feed(i, 100, i));
    // Bytes that can never drain give the all-ones delay, while the empty queue 2 gives 0 at the
    // same rate.
    EXPECT_EQ(ZelRateShaperGetPDelay(&shaper, 1), 0xFFFFFFFFu);
    EXPECT_EQ(ZelRateShaperGetPDelay(&shaper, 2), 0u);
    // Preset to 9 so that a result of 0 shows the call wrote it.
    ZelUint32 delay = 9, packets = 9, droppedCount = 9, level = 9;
    ZelRateShaperGetQueueStats(&shaper, 1, 0, 0, &delay, &packets, &droppedCount, &level);
    EXPECT_EQ(delay, 0u);
    EXPECT_EQ(packets, 0u);
    ZelUint32 perMille = 0;
    EXPECT_EQ(ZelRateShaperGetQueueFill(&shaper, 1, &perMille, &packets, nullptr), 0u);
    // 3 packets of 2000 are 1.5 per mille, truncated to 1.
    EXPECT_EQ(perMille, 1u);
    EXPECT_EQ(packets, 3u);
    ZelTimeVirtualClockAdvance(40 * kMs);
    ZelRateShaperGetQueueStats(&shaper, 1, 1, 0, &delay, &packets, &droppedCount, &level);
    EXPECT_EQ(delay, 40u);
    EXPECT_EQ(packets, 3u);
    EXPECT_EQ(level, 8u);
    EXPECT_EQ(ZelRateShaperGetQueueDelay(&shaper, 1, 1, 2, Now()), 40u);
    // A stopped shaper reports no queue delay, although the flush has not yet run.
    ZelRateShaperStop(&shaper);
    EXPECT_EQ(ZelRateShaperGetQueueDelay(&shaper, 1, 1, 0, Now()), 0u);
}

// Thresholds ---------------------------------------------------------------------

struct ThresholdCall
{
    ZelUint32 type;
    bool crossed;
};

// The user pointer is the test's own vector, so callbacks are kept in the order they arrive.
static void OnThreshold(void *user, ZelUint32 type, ZelBool crossed)
{
    ((std::vector<ThresholdCall> *)user)->push_back({type, crossed != 0});
}

TEST_F(RateShaperTest, ThresholdsFireOnCrossingAndReleaseWhenNormEmpties)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    std::vector<ThresholdCall> calls;
    ASSERT_TRUE(ZelRateShaperRegisterThreshold(&shaper, 0, 1000, &OnThreshold, &calls));
    ASSERT_TRUE(ZelRateShaperRegisterThreshold(&shaper, 1, 50, &OnThreshold, &calls));
    // Only types 0 and 1 are accepted here; 3 is refused without disturbing the two registrations
    // above.
    EXPECT_FALSE(ZelRateShaperRegisterThreshold(&shaper, 3, 1, &OnThreshold, &calls));
    ZelRateShaperAssignBitRate(&shaper, 8000000);
    ASSERT_TRUE(Feed(1, 600, 1));
    EXPECT_TRUE(calls.empty());
    // The queue grows from 600 to 1200 bytes and passes 1000, so type 0 fires once. Type 1 stays
    // below 50 and is silent.
    ASSERT_TRUE(Feed(2, 600, 2));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].type, 0u);
    EXPECT_TRUE(calls[0].crossed);
    EXPECT_TRUE(ZelRateShaperIsThresholdCrossed(&shaper, 0, 1200));
    EXPECT_FALSE(ZelRateShaperIsThresholdCrossed(&shaper, 1, 3));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Threshold notified: type 0, value 1000, crossed 0 -> 1, changeOnly 1"), 1u);
    calls.clear();
    RunFor(20 * kMs);
    ASSERT_EQ(sent.size(), 2u);
    // Popping below the value un-crosses type 0; emptying releases both.
    ASSERT_EQ(calls.size(), 3u);
    // calls[0] comes from the first packet leaving, 1200 down to 600 bytes. The other two are sent
    // when the queue empties, whether or not the state changed, which is why type 1 is logged as 0
    // -> 0.
    EXPECT_FALSE(calls[0].crossed);
    EXPECT_EQ(calls[1].type, 0u);
    EXPECT_EQ(calls[2].type, 1u);
    EXPECT_FALSE(calls[2].crossed);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Threshold notified: type 1, value 50, crossed 0 -> 0, changeOnly 0"), 1u);
    // The same 3 that registration refused is valid here, and the reset reaches type 1.
    ZelRateShaperResetThreshold(&shaper, 3);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Threshold reset: type 1, value 50, crossed 0"), 1u);
}

// Pacing timer ---------------------------------------------------------------------

TEST_F(RateShaperTest, TwoPacketsAtEightyKilobitsPaceOneHundredMsApart)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    // 1000 bytes are 8000 bits, so one packet uses up 100 ms at this rate.
    ZelRateShaperAssignBitRate(&shaper, 80000);
    ZelTime t = Now();
    ASSERT_TRUE(Feed(1, 1000, 1));
    ASSERT_TRUE(Feed(2, 1000, 2));
    Run();
    ASSERT_EQ(sent.size(), 1u);
    // The next release is due 100 ms after this one, less a lead of 50 us.
    EXPECT_EQ(shaper.refTime, t + 100 * kMs - 50 * ZEL_TIME_NS_PER_US);
    EXPECT_EQ(shaper.scheduledTime, shaper.refTime);
    // Stops one microsecond short of the due time, where the run must send nothing; the single
    // microsecond added next releases packet 2.
    ZelTimeVirtualClockAdvance(100 * kMs - 51 * ZEL_TIME_NS_PER_US);
    Run();
    EXPECT_EQ(sent.size(), 1u);
    ZelTimeVirtualClockAdvance(1 * ZEL_TIME_NS_PER_US);
    Run();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].at, t + 100 * kMs - 50 * ZEL_TIME_NS_PER_US);
    // The new due time is counted from the previous one, so the leads add up: 200 ms less 100 us.
    EXPECT_EQ(shaper.refTime, t + 200 * kMs - 100 * ZEL_TIME_NS_PER_US);
    ZelTimeVirtualClockAdvance(100 * kMs);
    Run();
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Timer not reset: no more packets to send"), 1u);
    // Idle state: refTime is back to 0 and the slot holds no timer, so the next feed has to arm
    // one.
    EXPECT_EQ(shaper.refTime, 0);
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&manager, 0), 0u);
}

TEST_F(RateShaperTest, ZeroRateSendsNothingAndPollsEveryTenMs)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperAssignBitRate(&shaper, 0);
    ASSERT_TRUE(Feed(1, 100, 1));
    for (int i = 0; i < 5; i++)
    {
        ZelTime now = Now();
        Run();
        EXPECT_EQ(shaper.scheduledTime - now, 10 * kMs - 50 * ZEL_TIME_NS_PER_US);
        // Jumps exactly to the armed time, so the following run is on time and the interval can be
        // measured again.
        ZelTimeVirtualClockAdvance(shaper.scheduledTime - now);
    }
    EXPECT_TRUE(sent.empty());
}

TEST_F(RateShaperTest, LargePacketEntersWatchModeAndRateRiseResumes)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperAssignBitRate(&shaper, 1000000);
    ASSERT_TRUE(Feed(1, 150000, 1));
    ASSERT_TRUE(Feed(2, 150000, 2));
    Run();
    ASSERT_EQ(sent.size(), 1u);
    // 150,000 bytes at 1 Mbit/s take 1200 ms. Rather than sleep that long, the shaper enters watch
    // mode and polls, so it can notice a change of rate.
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "WATCH ON  : sleep 1200.00, avBw 1000"), 1u);
    EXPECT_TRUE(shaper.watch);
    RunFor(50 * kMs);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_GE(Logged(ZEL_LOG_LEVEL_DEBUG, "WATCH CONT"), 4u);
    ZelTime raised = Now();
    // At the new rate the first packet would have drained in 12 ms, which is already past, so the
    // next poll may send packet 2 at once.
    ZelRateShaperAssignBitRate(&shaper, 100000000);
    RunFor(11 * kMs);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_LE(sent[1].at - raised, 10 * kMs);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "WATCH OFF"), 1u);
}

// The 10 ms polls of watch mode land exactly on the drain time when the
// clock does not move on its own (here, and in the link simulator): that
// poll ends watch mode and sends, instead of re-arming for the same instant
// forever.
TEST_F(RateShaperTest, WatchModeEndsOnThePollThatMeetsTheDrainTime)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperAssignBitRate(&shaper, 1000000);
    ASSERT_TRUE(Feed(1, 150000, 1));
    ASSERT_TRUE(Feed(2, 100, 2));
    Run();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(shaper.watch);
    // The 10 ms steps make the slot run at multiples of 10 ms after the first send, so one run
    // falls exactly on 1200 ms. The span goes beyond it to show that watch mode does end.
    RunFor(1300 * kMs, 10 * kMs);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].at - sent[0].at, 1200 * kMs) << "sent when the 150,000 bytes have drained at 1 Mbit/s";
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "WATCH OFF"), 1u);
}

TEST_F(RateShaperTest, HighQueueLeavesFirst)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    // Holding the queues at rate 0 until the three packets are in shows that the sending order
    // comes from priority: they are fed as 0, 1, 2 and leave as 2, 1, 0.
    ZelRateShaperAssignBitRate(&shaper, 0);
    ASSERT_TRUE(Feed(1, 100, 1, 0));
    ASSERT_TRUE(Feed(2, 100, 1, 1));
    ASSERT_TRUE(Feed(3, 100, 1, 2));
    ZelRateShaperAssignBitRate(&shaper, 100000000);
    RunFor(30 * kMs);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].prio, 2u);
    EXPECT_EQ(sent[1].prio, 1u);
    EXPECT_EQ(sent[2].prio, 0u);
}

// Bytes released in any window W of at least 50 ms stay within C·W plus one
// packet, the 50-us lead of every run in the window and the budget a run
// held back by the 5-ms minimum step carries in; with the queues never empty
// the long-run throughput is C within the lead.
TEST_F(RateShaperTest, PacingStaysWithinTheByteBudget)
{
    struct Pattern { const char *name; ZelUint32 rate; int bytesPerFrame; int iFrameEvery; int iFactor; };
    // 4000 bytes every 33 ms are about 970 kbit/s: just under the rate in the first pattern and
    // nearly double it in the third. The second sends bursts of 24,000 bytes at every thirtieth
    // frame.
    Pattern patterns[] = {{"constant", 1000000, 4000, 0, 1}, {"iframe", 1000000, 3000, 30, 8},
                          {"overload", 500000, 4000, 0, 1}};
    for (auto &p : patterns)
    {
        SCOPED_TRACE(p.name);
        sent.clear();
        dropped.clear();
        ASSERT_NE(Build(Config(4000)), nullptr);
        ZelRateShaperAssignBitRate(&shaper, p.rate);
        std::vector<std::pair<ZelTime, ZelUint32>> releases;
        std::vector<ZelUint32> sizes;
        std::uintptr_t id = 1;
        ZelTime begin = Now();
        for (int ms = 0; ms < 3000; ms++)
        {
            // A new frame arrives every 33 ms, split into packets of at most 1200 bytes: 4000
            // becomes 1200, 1200, 1200 and 400.
            if (ms % 33 == 0)
            {
                int frame = ms / 33;
                int bytes = p.bytesPerFrame * ((p.iFrameEvery && frame % p.iFrameEvery == 0) ? p.iFactor : 1);
                for (; bytes > 0; bytes -= 1200)
                {
                    ZelUint32 n = (ZelUint32)std::min(bytes, 1200);
                    // Sizes are indexed by packet id, which starts at 1, because the send callback
                    // records the id but not the length.
                    if (sizes.size() <= id)
                        sizes.resize(id + 1);
                    sizes[id] = n;
                    Feed(id, n, (ZelUint32)frame, 1, 0);
                    id++;
                }
            }
            // Marks where this run's sends begin, so only new entries are added to releases.
            size_t before = sent.size();
            Run();
            for (size_t i = before; i < sent.size(); i++)
                releases.push_back({sent[i].at, sizes[sent[i].id]});
            ZelTimeVirtualClockAdvance(1 * kMs);
        }
        ASSERT_FALSE(releases.empty());
        const double c = p.rate / 8.0;  // bytes per second
        for (size_t i = 0; i < releases.size(); i++)
        {
            // Windows open at each release and exclude their end. At 1 Mbit/s the 50 ms window
            // allows 6250 bytes for the rate, 1200 for one packet, 625 for the minimum step and
            // 6.25 for each run.
            for (ZelTime w : {50 * kMs, 200 * kMs, 1000 * kMs})
            {
                double bytes = 0;
                size_t runs = 0;
                ZelTime last = -1;
                for (size_t j = i; j < releases.size() && releases[j].first < releases[i].first + w; j++)
                {
                    bytes += releases[j].second;
                    // Packets released in one run share a timestamp, so a change of time counts a
                    // new run, and each run is granted one 50-us lead.
                    if (releases[j].first != last)
                        runs++;
                    last = releases[j].first;
                }
                // A run held back by the minimum step carries at most that
                // step's budget into the window.
                double budget = c * (double)w / 1e9 + 1200 + c * 50e-6 * (double)runs + c * 5e-3;
                ASSERT_LE(bytes, budget) << "window at " << releases[i].first - begin << " of " << w;
            }
        }
        // Only this pattern keeps the queue from running empty, so only here must the average
        // equal the rate: 62,500 bytes per second, give or take 2 %.
        if (std::string(p.name) == "overload")
        {
            double total = 0;
            for (auto &r : releases)
                total += r.second;
            double span = (double)(releases.back().first - releases.front().first) / 1e9;
            EXPECT_NEAR(total / span, c, c * 0.02);
        }
        ZelRateShaperDestruct(&shaper);
        built = false;
    }
}

// Drop level -----------------------------------------------------------------------

TEST_F(RateShaperTest, DropLevelStepsDownUnderOverloadAndBackUp)
{
    ZelRateShaperConfig config = Config(2000, 1);
    ASSERT_NE(Build(config), nullptr);
    // The two streams bring 2000 bytes every 33 ms, about 485 kbit/s, more than twice this rate.
    ZelRateShaperAssignBitRate(&shaper, 200000);
    std::vector<std::pair<ZelTime, ZelUint32>> levels{{Now(), 8}};
    // Starts with one unused entry so that ids, which begin at 1, index it directly.
    std::vector<ZelUint32> categoryOf(1);
    std::uintptr_t id = 1;
    auto step = [&](int ms) {
        for (int i = 0; i < ms; i++)
        {
            // Both packets of a round carry the same timestamp and so form one frame, with one
            // half in category 0 and the other in category 2.
            if ((Now() / kMs) % 33 == 0)
                for (ZelUint32 cat : {0u, 2u})
                {
                    categoryOf.push_back(cat);
                    Feed(id, 1000, (ZelUint32)(Now() / kMs), 1, cat);
                    id++;
                }
            Run();
            ZelUint32 level = ZelRateShaperGetDropLevel(&shaper);
            if (level != levels.back().second)
                levels.push_back({Now(), level});
            ZelTimeVirtualClockAdvance(1 * kMs);
        }
    };
    step(5000);
    // The level comes down from 8 and settles at 2, the category of the less protected stream.
    EXPECT_EQ(levels.back().second, 2u);
    // The list holds only packets dropped during release: those refused at feed stay with the
    // caller, and the final flush happens later, in TearDown.
    for (std::uintptr_t d : dropped)
        EXPECT_NE(categoryOf[d], 0u) << "category 0 dropped at release";
    ZelRateShaperAssignBitRate(&shaper, 10000000);
    step(5000);
    EXPECT_EQ(levels.back().second, 8u);
    for (size_t i = 1; i < levels.size(); i++)
    {
        // The level moves one step at a time with more than 250 ms between moves, so the six steps
        // from 8 to 2 fit easily into each 5 s phase.
        EXPECT_EQ(std::abs((int)levels[i].second - (int)levels[i - 1].second), 1);
        EXPECT_GT(levels[i].first - levels[i - 1].first, 250 * kMs);
    }
    EXPECT_GE(Logged(ZEL_LOG_LEVEL_DEBUG, "Drop level set to 2, "), 1u);
    EXPECT_GE(Logged(ZEL_LOG_LEVEL_DEBUG, "Drop level set to 8"), 1u);
    EXPECT_GE(Logged(ZEL_LOG_LEVEL_DEBUG, "Drop (release): "), 1u);
}

// Lifecycle --------------------------------------------------------------------------

TEST_F(RateShaperTest, StopFlushesAtTheNextRun)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperAssignBitRate(&shaper, 0);
    ASSERT_TRUE(Feed(1, 100, 1));
    ASSERT_TRUE(Feed(2, 100, 1, 2));
    ZelRateShaperStop(&shaper);
    RunFor(20 * kMs);
    // Stop leaves the packets to the timer's next run. That flush goes from the lower queue to the
    // higher one, the reverse of the sending order.
    EXPECT_EQ(dropped, (std::vector<std::uintptr_t>{1, 2}));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Queue 1 has been flushed, 1 packets removed"), 1u);
}

TEST_F(RateShaperTest, FlushWithoutDropCallbackLogsEachEntry)
{
    ASSERT_NE(Build(Config(10), false), nullptr);
    ZelRateShaperAssignBitRate(&shaper, 0);
    ASSERT_TRUE(Feed(1, 100, 1));
    ASSERT_TRUE(Feed(2, 100, 1));
    // This variant flushes within the call, so no Run is needed. Without a drop callback the
    // entries are still removed, with one error line for each.
    ZelRateShaperStopAndFlush(&shaper);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Drop callback not defined"), 2u);
}

TEST_F(RateShaperTest, RequestedFlushRunsAtTheNextRun)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperAssignBitRate(&shaper, 0);
    ASSERT_TRUE(Feed(1, 100, 1, 0));
    ASSERT_TRUE(Feed(2, 100, 1, 1));
    // Only marks queue 0; the packets go at the next run. Queue 1 is untouched, and rate 0 keeps
    // its packet from being sent.
    ZelRateShaperRequestFlush(&shaper, 0);
    Run();
    EXPECT_EQ(dropped, (std::vector<std::uintptr_t>{1}));
    EXPECT_EQ(ZelRateShaperGetQueuePackets(&shaper, 1), 1u);
}

TEST_F(RateShaperTest, StopAndFlushThenStartSendsAgain)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperAssignBitRate(&shaper, 80000);
    ASSERT_TRUE(Feed(1, 1000, 1));
    ASSERT_TRUE(Feed(2, 1000, 2));
    Run();
    ASSERT_EQ(sent.size(), 1u);
    ZelRateShaperStopAndFlush(&shaper);
    // Packet 1 has already left, so only packet 2 is handed back, and that happens before the call
    // returns.
    EXPECT_EQ(dropped, (std::vector<std::uintptr_t>{2}));
    EXPECT_FALSE(Feed(3, 1000, 3));
    ZelRateShaperStart(&shaper);
    ASSERT_TRUE(Feed(4, 1000, 4));
    // Packet 1 would have blocked the line for 100 ms at 80 kbit/s. Packet 4 leaves within 5 ms,
    // so stopping also clears the pacing time still owed.
    RunFor(5 * kMs);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].id, 4u);
}

TEST_F(RateShaperTest, SendCallbackMayDestructTheShaper)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperAssignBitRate(&shaper, 100000000);
    for (int i = 1; i <= 3; i++)
        ASSERT_TRUE(Feed(i, 100, i));
    destructInSend = true;
    Run();
    EXPECT_FALSE(built);
    ASSERT_EQ(sent.size(), 1u);
    // The destructor returned the two waiting packets, and the run that was sending had to end
    // without touching them.
    EXPECT_EQ(dropped, (std::vector<std::uintptr_t>{2, 3}));
    // A timer left behind in the slot would fire here and send again.
    RunFor(20 * kMs);
    EXPECT_EQ(sent.size(), 1u);
    ZelRateShaperDestruct(&shaper);  // a second call is harmless
}

// The shaper's memory is freed inside its own send callback, so a run that
// touched it afterwards would be a use after free.
struct HeapOwner
{
    ZelRateShaper *shaper = nullptr;
    int sends = 0;
    int drops = 0;
};

// Destruct comes before delete because it still flushes the queue through CountDrop, which needs
// the owner. Clearing the pointer lets the test see that this path ran.
static ZelBool SendAndFree(void *user, void *, ZelUint32, ZelUint32)
{
    HeapOwner *owner = (HeapOwner *)user;
    owner->sends++;
    ZelRateShaperDestruct(owner->shaper);
    delete owner->shaper;
    owner->shaper = nullptr;
    return ZEL_TRUE;
}

static void CountDrop(void *user, void *) { ((HeapOwner *)user)->drops++; }

TEST_F(RateShaperTest, SendCallbackMayFreeTheShaper)
{
    HeapOwner owner;
    owner.shaper = new ZelRateShaper;
    ZelRateShaperConfig c = Config(10);
    ASSERT_NE(ZelRateShaperConstruct(owner.shaper, &c, &manager, &owner, &SendAndFree, &CountDrop, alloc.Get()),
              nullptr);
    for (int i = 1; i <= 3; i++)
        ASSERT_TRUE(ZelRateShaperFeedPacket(owner.shaper, H(i), 100, i, (ZelUint16)i, 1, 0, 1));
    Run();
    EXPECT_EQ(owner.shaper, nullptr);
    EXPECT_EQ(owner.sends, 1);
    // Of three packets one was sent and two flushed, so each is reported exactly once.
    EXPECT_EQ(owner.drops, 2);
    RunFor(20 * kMs);
    EXPECT_EQ(owner.sends, 1);
}

TEST_F(RateShaperTest, DropCallbackMayDestructTheShaperDuringAFlush)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperAssignBitRate(&shaper, 0);
    for (int i = 1; i <= 3; i++)
        ASSERT_TRUE(Feed(i, 100, i));
    // The stop turns the next run into a flush, and the drop callback then destructs the shaper in
    // the middle of it. No packet may be lost or handed back twice.
    ZelRateShaperStop(&shaper);
    destructInDrop = true;
    Run();
    EXPECT_FALSE(built);
    // The first drop destructs; the destructor's own flush hands back the rest.
    EXPECT_EQ(dropped, (std::vector<std::uintptr_t>{1, 2, 3}));
}

TEST_F(RateShaperTest, DelayStatisticsRecordQueueDelayAndSkew)
{
    ASSERT_NE(Build(Config(10)), nullptr);
    ZelRateShaperEnableDelayStats(1);
    // Interval 0 keeps the run from printing the table, which would empty the histograms before
    // they are read.
    ZelRateShaperConfigureDelayStatsInterval(0);
    ZelRateShaperResetDelayStats();
    ZelRateShaperAssignBitRate(&shaper, 0);
    ASSERT_TRUE(Feed(1, 100, 1));
    ZelTimeVirtualClockAdvance(9 * kMs);
    ZelRateShaperAssignBitRate(&shaper, 100000000);
    Run();
    ZelRateShaperDelayHistograms h;
    ASSERT_TRUE(ZelRateShaperGetDelayStats(&h));
    // A wait of 9 ms falls into bucket 2, which covers 8 to 15 ms. The send callback takes no
    // virtual time and so lands in bucket 0.
    EXPECT_EQ(h.txQueue.bucket[2], 1u);
    EXPECT_EQ(h.sendCb.bucket[0], 1u);
    EXPECT_EQ(ZelRateShaperGetMaxQueueDelay(), 9u);
    // Statistics and interval are shared by the process and this fixture's TearDown does not reset
    // them.
    ZelRateShaperEnableDelayStats(0);
    ZelRateShaperConfigureDelayStatsInterval(10);
}

TEST_F(RateShaperTest, StatusLinesAndCongestion)
{
    ASSERT_NE(Build(Config(100)), nullptr);
    ZelRateShaperLabel(&shaper, "Video", 0);
    ZelRateShaperAssignBitRate(&shaper, 8000);  // one 100-byte packet per 100 ms
    for (int i = 1; i <= 20; i++)
        ASSERT_TRUE(Feed(i, 100, i));
    RunFor(600 * kMs);
    // Twenty packets at 100 ms each give the p-delay of 2000. The a-delay of 1 shows the line was
    // written at the first 1 ms step, before a packet had left.
    EXPECT_GE(Logged(ZEL_LOG_LEVEL_DEBUG, "[Video] Video :   NORM packets  20, p-delay 2000, a-delay    1\t BR: av    8, rx "), 1u) << Lines("packets");
    // One warning is expected for the whole 600 ms, although the queue stays backed up throughout.
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "[Video] Video :   Congestion: delay "), 1u);
}

}  // namespace
