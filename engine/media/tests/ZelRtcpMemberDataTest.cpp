/*
 * Feeds RTP headers, sender reports and SDES items to the RTCP records of remote and local members
 * and checks the reports, round-trip times and NACK counts that come out. Remote members are
 * compared with a fixed trace and with a separate model of the RFC 3550 algorithms that receives
 * the same arrivals. Time comes from g_now through the monotonic hook, so a test moves the clock
 * first and then makes the call that reads it. The fixture's single header is rewritten before a
 * packet is fed and keeps whatever fields a test leaves alone.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "ZelMediaTestSupport.h"
#include "ZelRtcpMemberData.h"
#include "ZelTime.h"

using namespace zelmediatest;

namespace {

// In nanoseconds. It moves only when a test writes it, so elapsed times in the expectations can be
// exact.
ZelTime g_now;
ZelTime Clock(void *)
{
    return g_now;
}

class ZelRtcpMemberDataTest : public MediaTest
{
protected:
    void SetUp() override
    {
        // Each test starts again from 1000 s, whatever the one before did to the clock.
        g_now = 1000 * ZEL_TIME_NS_PER_SEC;
        // Installed before a test constructs its members, so that every time they read comes from
        // g_now.
        ZelTimeSetMonotonicHook(Clock, nullptr);
        ZelRtpHeaderConstruct(&header, alloc.Get());
    }
    void TearDown() override
    {
        ZelRtpHeaderDestruct(&header);
        // The hook is global to the process; left in place, it would keep feeding this frozen
        // clock to later suites.
        ZelTimeSetMonotonicHook(nullptr, nullptr);
        MediaTest::TearDown();
    }
    ZelRtpHeader header;
};

// The trace and the expected blocks come from rfc3550_stats.py beside this
// file (RFC 3550 appendices A.1 without probation, A.3 and A.8).
TEST_F(ZelRtcpMemberDataTest, ReportBlocksFollowTheRfc3550Appendices)
{
    struct Arrival
    {
        int ms;  // -1: build a report block here
        int sequence;
        ZelUint32 timestamp;
    };
    // 3004 is 3000 ahead of 4, so it counts as a jump and is only remembered. 3005 follows it
    // directly and restarts the count with itself as base. 3008 after 3010 is plain reordering.
    // Timestamps rise by 1800 per 20 ms in arrival order, even for reordered packets, which keeps
    // the jitter at 0.
    const Arrival trace[] = {
        {0, 65530, 1000},  {20, 65531, 2800},  {40, 65533, 4600},   {60, 65532, 6400},   {80, 65534, 8200},
        {100, 65535, 10000}, {120, 0, 11800},  {140, 1, 13600},     {-1, 0, 0},          {160, 3, 15400},
        {180, 4, 17200},   {200, 3004, 19000}, {220, 3005, 20800},  {240, 3006, 22600},  {-1, 0, 0},
        {260, 3010, 24400}, {280, 3008, 26200}, {-1, 0, 0},
    };
    struct Expected
    {
        int fraction, cumulative;
        ZelUint32 extendedMax, jitter;
    };
    // First block: 65530 to 65537 is 8 expected and 8 received. Second: after the restart, 3005
    // and 3006 are 2 of 2, so the gap before them is forgotten. Third: 3005 to 3010 is 6 expected
    // with 4 received, so 2 are lost; since the second block 4 were expected and 2 came, and 2 *
    // 256 / 4 = 128.
    const Expected expected[] = {{0, 0, 65537, 0}, {0, 0, 3006, 0}, {128, 2, 3010, 0}};

    ZelTime start = g_now;
    ZelRtcpRemoteMember m;
    ZelRtcpRemoteMemberConstruct(&m, 42, 90000, alloc.Get());
    size_t report = 0;
    for (const Arrival &a : trace)
    {
        if (a.ms < 0)
        {
            ZelRtcpReportBlock block;
            ZelRtcpReportBlockConstructDefault(&block);
            ASSERT_TRUE(ZelRtcpRemoteMemberBuildReportBlock(&m, &block));
            // report is already advanced when it is printed, so failure messages number the blocks
            // from 1.
            const Expected &e = expected[report++];
            EXPECT_EQ(block.ssrc, 42u);
            EXPECT_EQ(block.fractionLost, e.fraction) << report;
            // cumulativeLost is a signed 24-bit number in an unsigned field. Moving it to the top
            // of 32 bits and back extends the sign: 0xFFFFFF becomes -1.
            EXPECT_EQ((ZelInt32)(block.cumulativeLost << 8) >> 8, e.cumulative) << report;
            EXPECT_EQ(block.extendedHighestSequence, e.extendedMax) << report;
            EXPECT_EQ(block.jitter, e.jitter) << report;
            // This member never received a sender report, so there is nothing to refer to and both
            // fields stay 0.
            EXPECT_EQ(block.lastSr, 0u);
            EXPECT_EQ(block.delaySinceLastSr, 0u);
            // A block needs packets received since the last one, so the traces put at least one
            // arrival before each report.
            EXPECT_FALSE(ZelRtcpRemoteMemberBuildReportBlock(&m, &block)) << "nothing new, no block";
            continue;
        }
        // The clock is set before the packet goes in because the member takes the arrival time
        // from it.
        g_now = start + a.ms * ZEL_TIME_NS_PER_MS;
        header.sequenceNumber = (ZelUint16)a.sequence;
        header.timestamp = a.timestamp;
        // True even for 3004, which the sequence check leaves out of the counts.
        EXPECT_TRUE(ZelRtcpRemoteMemberRtpReceived(&m, &header));
    }
    EXPECT_EQ(report, 3u);
    ZelRtcpRemoteMemberDestruct(&m);
}

// RFC 3550 appendices A.1, A.3 and A.8 as the RFC writes them, apart from
// the engine's code. Without A.1's probation the first packet is init_seq's
// and counts; A.8's first packet has no earlier transit time and only sets it.
struct Rfc3550Source
{
    static constexpr std::uint32_t kSeqMod = 1u << 16;
    std::uint16_t max_seq = 0;
    std::uint32_t cycles = 0, base_seq = 0, bad_seq = 0, received = 0, expected_prior = 0, received_prior = 0;
    std::int32_t transit = 0;
    std::uint32_t jitter = 0;  // scaled by 16
    // Marks the first packet, since a transit of 0 is also a valid measurement.
    bool heard = false;

    // Leaves received at 0, so the caller has to count the packet itself. Jitter and transit are
    // untouched and live on across a restart.
    void init_seq(std::uint16_t seq)
    {
        base_seq = seq;
        max_seq = seq;
        // 65537 can equal no 16-bit sequence number, so no jump is pending after this.
        bad_seq = kSeqMod + 1;
        cycles = received = received_prior = expected_prior = 0;
    }
    void update_seq(std::uint16_t seq)
    {
        // The distance is taken modulo 65536: 0 after 65535 is 1 ahead, while 65532 after 65533
        // gives 65535.
        std::uint16_t udelta = (std::uint16_t)(seq - max_seq);
        if (udelta < 3000)
        {
            // A forward step to a smaller number has passed 65535, so one more cycle of 65536 is
            // added.
            if (seq < max_seq)
                cycles += kSeqMod;
            max_seq = seq;
        }
        else if (udelta <= kSeqMod - 100)
        {
            // Distances from 3000 to 65436 are jumps. One such packet may be a stray, so only a
            // second one in direct succession restarts the count.
            if (seq == bad_seq)
                init_seq(seq);
            else
            {
                // The mask lets a jump to 65535 be confirmed by 0.
                bad_seq = (seq + 1) & (kSeqMod - 1);
                // Leaves before received++, so an unconfirmed jump does not count as received.
                return;
            }
        }
        // Also reached by packets 1 to 99 behind the highest and by duplicates. They leave max_seq
        // alone but count as received, which is how the loss can turn negative.
        received++;
    }
    void Packet(std::uint32_t arrival, std::uint16_t seq, std::uint32_t ts)
    {
        // arrival and ts have unrelated origins and may wrap. Only differences between two
        // transits are used, so a constant offset cancels out.
        std::int32_t t = (std::int32_t)(arrival - ts);
        if (!heard)
        {
            init_seq(seq);
            received++;
        }
        else
        {
            // Jitter is updated below even when update_seq has dropped the packet.
            update_seq(seq);
            // Subtracted as unsigned, where wrapping is defined, and then read as signed.
            std::int32_t d = (std::int32_t)((std::uint32_t)t - (std::uint32_t)transit);
            if (d < 0)
                d = -d;
            // Adds |d| and takes off a rounded sixteenth. From 0, a d of 90 gives 90, reported as
            // 90 >> 4 = 5; a following d of 0 takes off 98 >> 4 = 6 and leaves 84.
            jitter += (std::uint32_t)d - ((jitter + 8) >> 4);
        }
        transit = t;
        heard = true;
    }
    // fraction lost, cumulative lost, extended highest sequence, jitter
    std::tuple<int, int, std::uint32_t, std::uint32_t> Report()
    {
        std::uint32_t extended_max = cycles + max_seq;
        // Signed 64-bit, because duplicates can push received past expected.
        std::int64_t expected = (std::int64_t)extended_max - base_seq + 1;
        std::int64_t lost = expected - received;
        std::int64_t expected_interval = expected - expected_prior;
        // The priors move on with each call, so Report has to be called exactly once per block
        // built by the member, or the intervals drift apart.
        expected_prior = (std::uint32_t)expected;
        std::int64_t received_interval = received - received_prior;
        received_prior = received;
        std::int64_t lost_interval = expected_interval - received_interval;
        // An interval without expected packets would divide by zero, and one with more received
        // than expected counts as no loss. With 7 expected and 5 received the result is 2 * 256 /
        // 7 = 73.
        int fraction = expected_interval == 0 || lost_interval <= 0 ? 0 : (int)((lost_interval << 8) / expected_interval);
        return {fraction, (int)lost, extended_max, jitter >> 4};
    }
};

// Streams of every start against the appendices: each first sequence number
// of a wrap's neighbourhood, random bases, both clock rates, reordering,
// duplicates and loss. A stream without loss reports none, and a steady one
// no jitter, whatever its first sequence number and timestamp.
TEST_F(ZelRtcpMemberDataTest, ReceptionStatisticsFromTheFirstPacketFollowTheAppendices)
{
    const char *fixed = std::getenv("ZEL_TEST_SEED");
    // Base 0 lets the variable hold a decimal or a 0x number. The seed is printed so that a
    // failing random run can be repeated.
    const ZelUint32 seed = fixed ? (ZelUint32)std::strtoul(fixed, nullptr, 0) : std::random_device{}();
    std::printf("ZEL_TEST_SEED=%u\n", seed);
    std::mt19937 rng(seed);

    struct Case
    {
        const char *name;
        ZelUint32 rate;
        int firstSeq;  // -1: random
        bool randomTimestamp;
        bool wobble;  // arrivals off the 20 ms grid by 0..4 ms
        std::vector<int> order;  // packet index per arrival (sequence first + index); -1: a report
        // True when at each report every index up to the highest has arrived exactly once; this
        // switches on the checks that don't need the model.
        bool lossless;
    };
    std::vector<int> steady;
    // 30 packets in order, with a report after each ten.
    for (int i = 0; i < 30; i++)
    {
        steady.push_back(i);
        if (i % 10 == 9)
            steady.push_back(-1);
    }
    // With first sequence 65530, index 7 is sequence 1 and arrives before 65535 and 0. The wrap is
    // counted there, and the two late packets must not count it again. No index is left open at
    // either report.
    const std::vector<int> reordered = {0, 1, 3, 2, 4, 7, 5, 6, 8, -1, 10, 9, 11, 13, 12, 14, -1};
    // At the first report 8 packets have arrived for 5 sequence numbers, so the cumulative loss is
    // -3 and the fraction 0. That is why the case is not marked lossless.
    const std::vector<int> duplicated = {0, 1, 1, 2, 3, 3, 3, 4, -1, 5, 4, 6, 7, -1};
    // The three reports give fractions 73 (2 of 7), 96 (3 of 8) and 0, with cumulative losses of
    // 2, 5 and 5.
    const std::vector<int> lossy = {0, 1, 2, 5, 6, -1, 7, 9, 10, 11, 14, -1, 15, 16, -1};
    const Case cases[] = {
        {"first 0", 90000, 0, false, true, steady, true},
        {"first 1", 90000, 1, false, false, steady, true},
        {"first 65535", 90000, 65535, true, false, steady, true},
        {"first 65534", 8000, 65534, true, true, steady, true},
        {"random base, 8 kHz", 8000, -1, true, false, steady, true},
        {"random base, 90 kHz", 90000, -1, true, true, steady, true},
        {"reordered over a wrap", 90000, 65530, true, true, reordered, true},
        {"duplicates over a wrap", 8000, 65533, true, false, duplicated, false},
        {"loss", 90000, -1, true, true, lossy, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelUint16 first = c.firstSeq >= 0 ? (ZelUint16)c.firstSeq : (ZelUint16)rng();
        ZelUint32 firstTs = c.randomTimestamp ? (ZelUint32)rng() : 0;
        // Timestamp units in 20 ms: 1800 at 90 kHz and 160 at 8 kHz.
        ZelUint32 step = c.rate / 50;
        // The clock runs on from case to case, so each stream counts its offsets from its own
        // start.
        ZelTime start = g_now;
        ZelRtcpRemoteMember m;
        ZelRtcpRemoteMemberConstruct(&m, 42, c.rate, alloc.Get());
        Rfc3550Source reference;
        int arrivals = 0;
        for (int index : c.order)
        {
            if (index < 0)
            {
                ZelRtcpReportBlock block;
                ZelRtcpReportBlockConstructDefault(&block);
                ASSERT_TRUE(ZelRtcpRemoteMemberBuildReportBlock(&m, &block));
                auto [fraction, cumulative, extendedMax, jitter] = reference.Report();
                EXPECT_EQ(block.fractionLost, fraction);
                EXPECT_EQ((ZelInt32)(block.cumulativeLost << 8) >> 8, cumulative);
                EXPECT_EQ(block.extendedHighestSequence, extendedMax);
                EXPECT_EQ(block.jitter, jitter);
                if (c.lossless)
                {
                    EXPECT_EQ(block.fractionLost, 0);
                    EXPECT_EQ(block.cumulativeLost, 0u);
                    // Computed in 32 bits, so a wrap shows up as a cycle: ten packets from 65535
                    // end at 65544, not at 8.
                    EXPECT_EQ(block.extendedHighestSequence, (ZelUint32)first + (ZelUint32)arrivals - 1u);
                }
                // Wobble moves arrivals off the timestamp grid, so jitter is known to be 0 only
                // without it.
                if (c.lossless && !c.wobble)
                {
                    EXPECT_EQ(block.jitter, 0u);
                }
                continue;
            }
            // Arrival time follows the order of arrival while the timestamp below follows the
            // packet index, so reordered and repeated packets produce real jitter.
            ZelTime offset = arrivals * 20 * ZEL_TIME_NS_PER_MS;
            if (c.wobble)
                offset += (ZelTime)(rng() % 5) * ZEL_TIME_NS_PER_MS;
            arrivals++;
            g_now = start + offset;
            header.sequenceNumber = (ZelUint16)(first + index);
            header.timestamp = firstTs + (ZelUint32)index * step;
            ZelRtcpRemoteMemberRtpReceived(&m, &header);
            // The model counts time from the stream's start and the member from the hook's clock.
            // The shift cancels out, and whole milliseconds are exactly 90 or 8 units, so neither
            // side rounds.
            reference.Packet((ZelUint32)(offset * (ZelInt64)c.rate / ZEL_TIME_NS_PER_SEC),
                             header.sequenceNumber, header.timestamp);
        }
        ZelRtcpRemoteMemberDestruct(&m);
    }
}

TEST_F(ZelRtcpMemberDataTest, ReportBlockCarriesLsrAndDlsrAfterAnSr)
{
    ZelRtcpRemoteMember m;
    ZelRtcpRemoteMemberConstruct(&m, 1, 8000, alloc.Get());
    ZelRtcpSr sr;
    ZelRtcpSrConstructDefault(&sr, alloc.Get());
    // LSR is the middle 32 bits of the NTP time: dropping the top 0x0001 and the bottom 0x9ABC
    // leaves 0x23455678.
    sr.ntpTimestamp = 0x0001234556789ABCull;
    ZelRtcpRemoteMemberSrReceived(&m, &sr);
    // DLSR counts 1/65536 s, so half a second is 32768. It runs from the sender report, not from
    // the packet received after it.
    g_now += ZEL_TIME_NS_PER_SEC / 2;
    header.sequenceNumber = 5;
    ZelRtcpRemoteMemberRtpReceived(&m, &header);
    ZelRtcpReportBlock block;
    ASSERT_TRUE(ZelRtcpRemoteMemberBuildReportBlock(&m, &block));
    EXPECT_EQ(block.lastSr, 0x23455678u);
    EXPECT_EQ(block.delaySinceLastSr, 32768u);
    ZelRtcpSrDestruct(&sr);
    ZelRtcpRemoteMemberDestruct(&m);
}

TEST_F(ZelRtcpMemberDataTest, SenderReportCarriesTheAssociationForward)
{
    ZelRtcpLocalMember m;
    ZelRtcpLocalMemberConstruct(&m, 7, 90000, alloc.Get());
    ZelRtcpSr sr;
    ZelRtcpSrConstructDefault(&sr, alloc.Get());
    EXPECT_FALSE(ZelRtcpLocalMemberPopulateSr(&m, &sr)) << "nothing sent";

    // No capture time yet: NTP 0 and the timestamp of the packets sent so
    // far (each one's while nothing was associated).
    header.timestamp = 1234;
    // ZEL_TIME_MAX in the last argument stands for a packet without a capture time.
    ZelRtcpLocalMemberUpdateFromRtp(&m, &header, 100, ZEL_TIME_MAX);
    header.timestamp = 5000;
    ZelRtcpLocalMemberUpdateFromRtp(&m, &header, 50, ZEL_TIME_MAX);
    ASSERT_TRUE(ZelRtcpLocalMemberPopulateSr(&m, &sr));
    EXPECT_EQ(sr.ntpTimestamp, 0u);
    EXPECT_EQ(sr.rtpTimestamp, 5000u);
    EXPECT_EQ(sr.packetCount, 2u);
    EXPECT_EQ(sr.octetCount, 150u);

    // Associated at capture time 1.5 s after 1970; 1 s later the SR adds
    // 90000 RTP units and 2^32 NTP units.
    header.timestamp = 777;
    ZelRtcpLocalMemberUpdateFromRtp(&m, &header, 10, 3 * ZEL_TIME_NS_PER_SEC / 2);
    g_now += ZEL_TIME_NS_PER_SEC;
    ASSERT_TRUE(ZelRtcpLocalMemberPopulateSr(&m, &sr));
    // 2208988800 seconds lie between 1900 and 1970, plus 1 s of capture time; the half second is
    // 0x80000000 in the 32-bit fraction.
    ZelUint64 association = ((ZelUint64)2208988801u << 32) | 0x80000000u;
    EXPECT_EQ(sr.ntpTimestamp, association + (1ull << 32));
    EXPECT_EQ(sr.rtpTimestamp, 777u + 90000u);
    // A packet went out since the previous report, so the flag is clear here because populating
    // the SR cleared it.
    EXPECT_FALSE(ZelRtcpLocalMemberGetSentSinceReport(&m));

    // The profile extension goes out once, in the next report.
    EXPECT_FALSE(ZelRtcpLocalMemberSetProfileExtensionBytes(&m, "abc", 3, ZEL_FALSE));
    ASSERT_TRUE(ZelRtcpLocalMemberSetProfileExtensionBytes(&m, "abcd", 4, ZEL_FALSE));
    // The last argument appends: the report carries both words, where ZEL_FALSE would have
    // replaced the first.
    ASSERT_TRUE(ZelRtcpLocalMemberSetProfileExtensionBytes(&m, "efgh", 4, ZEL_TRUE));
    ZelRtcpRr rr;
    ZelRtcpRrConstructDefault(&rr, alloc.Get());
    ASSERT_TRUE(ZelRtcpLocalMemberPopulateRr(&m, &rr));
    EXPECT_EQ(rr.ssrc, 7u);
    EXPECT_EQ(Of(&rr.extensions), Hex("61626364 65666768"));
    // The same rr is filled again, so its old extensions have to be emptied as well.
    ASSERT_TRUE(ZelRtcpLocalMemberPopulateRr(&m, &rr));
    EXPECT_EQ(rr.extensions.length, 0u);
    ZelRtcpRrDestruct(&rr);
    ZelRtcpSrDestruct(&sr);
    ZelRtcpLocalMemberDestruct(&m);
}

TEST_F(ZelRtcpMemberDataTest, RoundTripFromLsrAndDlsr)
{
    ZelRtcpLocalMember local;
    ZelRtcpLocalMemberConstruct(&local, 7, 90000, alloc.Get());
    // ZEL_TIME_MAX is the answer when no round trip can be computed.
    EXPECT_EQ(ZelRtcpLocalMemberCalculateRoundTripTime(&local, 1, 1), ZEL_TIME_MAX) << "never associated";
    header.timestamp = 0;
    ZelRtcpLocalMemberUpdateFromRtp(&local, &header, 1, 10 * ZEL_TIME_NS_PER_SEC);
    ZelUint64 srNtp = local.recentNtp;
    ZelUint32 lsr = (ZelUint32)(srNtp >> 16);
    // The receiver held the SR for 0.25 s; the report arrives 0.35 s after
    // the SR left: 100 ms round trip (to NTP resolution).
    g_now += 350 * ZEL_TIME_NS_PER_MS;
    // 16384 / 65536 is the 0.25 s hold, and 0.35 - 0.25 leaves 100 ms. The tolerance of 20 us
    // covers one step of 1/65536 s, about 15.3 us.
    ZelTime rtt = ZelRtcpLocalMemberCalculateRoundTripTime(&local, lsr, 16384);
    EXPECT_NEAR((double)rtt, 100e6, 20e3);
    // A zero LSR or DLSR means the peer had no sender report to refer to, so no time comes out.
    EXPECT_EQ(ZelRtcpLocalMemberCalculateRoundTripTime(&local, 0, 16384), ZEL_TIME_MAX);
    EXPECT_EQ(ZelRtcpLocalMemberCalculateRoundTripTime(&local, lsr, 0), ZEL_TIME_MAX);
    // A DLSR longer than the time since the SR gives a negative value.
    EXPECT_LT(ZelRtcpLocalMemberCalculateRoundTripTime(&local, lsr, 65536), 0);
    ZelRtcpLocalMemberDestruct(&local);

    ZelRtcpRemoteMember m;
    ZelRtcpRemoteMemberConstruct(&m, 1, 90000, alloc.Get());
    ZelRtcpRemoteMemberUpdateRoundTripTime(&m, ZEL_TIME_MAX);
    EXPECT_EQ(ZelRtcpRemoteMemberGetRoundTripTime(&m), ZEL_TIME_MAX);
    ZelRtcpRemoteMemberUpdateRoundTripTime(&m, -5 * ZEL_TIME_NS_PER_MS);
    EXPECT_EQ(ZelRtcpRemoteMemberGetRoundTripTime(&m), ZEL_TIME_MAX) << "a negative sample is not folded in";
    ZelRtcpRemoteMemberUpdateRoundTripTime(&m, 100 * ZEL_TIME_NS_PER_MS);
    // The first valid sample is taken whole. Later ones move the average by an eighth of the
    // difference: 100 + (180 - 100) / 8 = 110 ms.
    EXPECT_EQ(ZelRtcpRemoteMemberGetRoundTripTime(&m), 100 * ZEL_TIME_NS_PER_MS);
    ZelRtcpRemoteMemberUpdateRoundTripTime(&m, 180 * ZEL_TIME_NS_PER_MS);
    EXPECT_EQ(ZelRtcpRemoteMemberGetRoundTripTime(&m), 110 * ZEL_TIME_NS_PER_MS);
    ZelRtcpRemoteMemberUpdateRoundTripTime(&m, -1);
    EXPECT_EQ(ZelRtcpRemoteMemberGetRoundTripTime(&m), 110 * ZEL_TIME_NS_PER_MS);
    ZelRtcpRemoteMemberDestruct(&m);
}

// Hours into a call, and with a peer's largest DLSR, the NTP arithmetic
// stays exact and within 64 bits.
TEST_F(ZelRtcpMemberDataTest, LongCallsKeepTheirReportTimes)
{
    ZelRtcpLocalMember local;
    ZelRtcpLocalMemberConstruct(&local, 7, 90000, alloc.Get());
    header.timestamp = 0;
    ZelRtcpLocalMemberUpdateFromRtp(&local, &header, 1, 10 * ZEL_TIME_NS_PER_SEC);
    ZelUint64 associated = local.recentNtp;
    ZelRtcpSr sr;
    ZelRtcpSrConstructDefault(&sr, alloc.Get());
    // 10800.25 s. Nanoseconds times 2^32 pass 64 bits after about 4.3 s, so the conversion cannot
    // be one plain multiplication.
    g_now += 3 * 3600 * ZEL_TIME_NS_PER_SEC + ZEL_TIME_NS_PER_SEC / 4;
    ASSERT_TRUE(ZelRtcpLocalMemberPopulateSr(&local, &sr));
    EXPECT_EQ(sr.ntpTimestamp, associated + ((ZelUint64)(3 * 3600) << 32) + 0x40000000u);
    // 10800.25 * 90000 = 972022500, still below 2^32.
    EXPECT_EQ(sr.rtpTimestamp, (ZelUint32)((3 * 3600 + 0.25) * 90000));
    ZelRtcpSrDestruct(&sr);
    ZelUint32 lsr = (ZelUint32)(associated >> 16);
    ZelTime rtt = ZelRtcpLocalMemberCalculateRoundTripTime(&local, lsr, 0xFFFFFFFFu);
    // The largest DLSR is just under 65536 s, longer than the call, so the result is near -54736 s
    // and must not wrap into a positive one.
    EXPECT_NEAR((double)rtt, (3 * 3600 + 0.25 - 65536.0) * 1e9, 1e5);
    ZelRtcpLocalMemberDestruct(&local);
}

TEST_F(ZelRtcpMemberDataTest, SdesItemsAndCname)
{
    ZelRtcpLocalMember m;
    ZelRtcpLocalMemberConstruct(&m, 9, 8000, alloc.Get());
    // Starts true, so the false below proves that the call wrote it.
    ZelBool changed = ZEL_TRUE;
    EXPECT_TRUE(ZelRtcpLocalMemberSetSdesItem(&m, ZEL_RTCP_SDES_NAME, nullptr, &changed));
    EXPECT_FALSE(changed) << "removing an absent item";
    EXPECT_TRUE(ZelRtcpLocalMemberSetSdesItem(&m, ZEL_RTCP_SDES_NAME, "Ann", &changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(ZelRtcpLocalMemberSetSdesItem(&m, ZEL_RTCP_SDES_CNAME, "ann@host", &changed));
    EXPECT_TRUE(ZelRtcpLocalMemberSetSdesItem(&m, ZEL_RTCP_SDES_NAME, "Ann", &changed));
    EXPECT_FALSE(changed);
    // An SDES item's length is one octet, so 255 characters are the limit.
    EXPECT_FALSE(ZelRtcpLocalMemberSetSdesItem(&m, ZEL_RTCP_SDES_NOTE, std::string(256, 'x').c_str(), &changed));
    EXPECT_TRUE(ZelRtcpLocalMemberSetSdesItem(&m, ZEL_RTCP_SDES_NOTE, std::string(255, 'x').c_str(), &changed));

    ZelRtcpSdesChunk chunk;
    ZelRtcpSdesChunkConstruct(&chunk, 0, alloc.Get());
    ASSERT_TRUE(ZelRtcpLocalMemberBuildSdesChunk(&m, &chunk));
    EXPECT_EQ(chunk.ssrc, 9u);
    EXPECT_EQ(ZelVector_ZelRtcpSdesItemSize(&chunk.items), 3u);
    // The chunk still holds the three items from above; the minimal build replaces them instead of
    // adding a fourth.
    ASSERT_TRUE(ZelRtcpLocalMemberBuildMinimalSdesChunk(&m, &chunk));
    ASSERT_EQ(ZelVector_ZelRtcpSdesItemSize(&chunk.items), 1u);
    EXPECT_EQ(chunk.items.begin->type, ZEL_RTCP_SDES_CNAME);
    EXPECT_TRUE(ZelStringEqualCStr(&chunk.items.begin->value, "ann@host"));

    // An empty value removes the item, as nullptr does. Without a CNAME no minimal chunk can be
    // built.
    EXPECT_TRUE(ZelRtcpLocalMemberSetSdesItem(&m, ZEL_RTCP_SDES_CNAME, "", &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(ZelRtcpLocalMemberGetSdesItem(&m, ZEL_RTCP_SDES_CNAME), nullptr);
    EXPECT_FALSE(ZelRtcpLocalMemberBuildMinimalSdesChunk(&m, &chunk));
    ZelRtcpSdesChunkDestruct(&chunk);
    ZelRtcpLocalMemberDestruct(&m);

    ZelRtcpRemoteMember r;
    ZelRtcpRemoteMemberConstruct(&r, 1, 8000, alloc.Get());
    ZelString old;
    ZelStringConstructDefault(&old, alloc.Get());
    EXPECT_TRUE(ZelRtcpRemoteMemberSetCname(&r, "a@x", &changed, &old));
    EXPECT_FALSE(changed) << "the first CNAME is no change";
    EXPECT_TRUE(ZelRtcpRemoteMemberSetCname(&r, "a@x", &changed, &old));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(ZelRtcpRemoteMemberSetCname(&r, "b@y", &changed, &old));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(ZelStringEqualCStr(&old, "a@x"));
    EXPECT_TRUE(ZelStringEqualCStr(ZelRtcpRemoteMemberGetCname(&r), "b@y"));
    ZelStringDestruct(&old);

    // Copies are deep: the NACK window and the CNAME.
    ASSERT_TRUE(ZelRtcpRemoteMemberSetNackWindow(&r, 1024));
    header.sequenceNumber = 10;
    ZelRtcpRemoteMemberRtpReceived(&r, &header);
    ZelRtcpRemoteMemberSendNack(&r, 12);
    ZelRtcpRemoteMember copy;
    ASSERT_NE(ZelRtcpRemoteMemberConstructCopy(&copy, &r), nullptr);
    EXPECT_TRUE(ZelRtcpRemoteMemberHasPendingNacks(&copy));
    // The NACK is cleared in the original only; a shared window would lose it in the copy too.
    ZelRtcpRemoteMemberClearNack(&r, 12);
    EXPECT_FALSE(ZelRtcpRemoteMemberHasPendingNacks(&r));
    EXPECT_TRUE(ZelRtcpRemoteMemberIsNackPending(&copy, 12));
    // A window of 0 switches NACK tracking off, and SendNack then refuses.
    ASSERT_TRUE(ZelRtcpRemoteMemberSetNackWindow(&copy, 0));
    EXPECT_FALSE(ZelRtcpRemoteMemberSendNack(&copy, 13));
    // Returns the current number and then advances it, leaving the request pending.
    EXPECT_EQ(ZelRtcpRemoteMemberNextFirSeq(&copy), 0);
    EXPECT_EQ(ZelRtcpRemoteMemberNextFirSeq(&copy), 1);
    EXPECT_TRUE(ZelRtcpRemoteMemberGetFirPending(&copy));
    ZelRtcpRemoteMemberDestruct(&copy);
    ZelRtcpRemoteMemberDestruct(&r);
}

// What a receiver's statistics show as packets put into NACK feedback runs
// on across the tracker's resets: feedback abandoned for a member that sent
// nothing since the last report, and a jump of a whole window.
TEST_F(ZelRtcpMemberDataTest, NacksSentCountOnAcrossTheTrackersResets)
{
    ZelRtcpRemoteMember r;
    ZelRtcpRemoteMemberConstruct(&r, 1, 90000, alloc.Get());
    ASSERT_TRUE(ZelRtcpRemoteMemberSetNackWindow(&r, 1024));
    // One round of feedback: receive a packet, mark the losses, put the pending NACKs into a
    // packet that is then thrown away. A failing ASSERT in here leaves only the lambda, and the
    // test carries on with its count check.
    auto nackAndSend = [&](ZelUint16 received, std::vector<ZelUint16> lost) {
        header.sequenceNumber = received;
        ZelRtcpRemoteMemberRtpReceived(&r, &header);
        for (ZelUint16 s : lost)
            ASSERT_TRUE(ZelRtcpRemoteMemberSendNack(&r, s));
        ZelRtcpPacket packet;
        ASSERT_NE(ZelRtcpPacketConstruct(&packet, alloc.Get()), nullptr);
        ASSERT_TRUE(ZelRtcpRemoteMemberAppendNackPackets(&r, 7, &packet));
        ZelRtcpPacketDestruct(&packet);
    };
    const struct
    {
        const char *step;
        ZelUint16 received;
        std::vector<ZelUint16> lost;
        bool resetAfter;
        // The running total. 11 and 12 are still pending in the second round and go out again, yet
        // the total stays 2. 3030 lies more than the window of 1024 beyond 30, and its two losses
        // still add to the 3 before.
        ZelUint32 expected;
    } steps[] = {
        {"two lost, sent", 10, {11, 12}, false, 2},
        {"sent again: not counted twice", 20, {}, true, 2},
        {"after abandoned feedback", 30, {31}, false, 3},
        {"a whole window ahead", 30 + 3000, {30 + 3001, 30 + 3003}, false, 5},
    };
    for (const auto &step : steps)
    {
        nackAndSend(step.received, step.lost);
        // Drops what is pending but must leave the total alone.
        if (step.resetAfter)
            ASSERT_TRUE(ZelRtcpRemoteMemberResetNacks(&r));
        EXPECT_EQ(ZelRtcpRemoteMemberGetNacksSent(&r), step.expected) << step.step;
    }
    ZelRtcpRemoteMember copy;
    ASSERT_NE(ZelRtcpRemoteMemberConstructCopy(&copy, &r), nullptr);
    EXPECT_EQ(ZelRtcpRemoteMemberGetNacksSent(&copy), 5u);
    ZelRtcpRemoteMemberDestruct(&copy);
    // A window removed and set again starts from nothing.
    ASSERT_TRUE(ZelRtcpRemoteMemberSetNackWindow(&r, 0));
    // Already 0 while there is no window, not only once a new one is set.
    EXPECT_EQ(ZelRtcpRemoteMemberGetNacksSent(&r), 0u);
    ASSERT_TRUE(ZelRtcpRemoteMemberSetNackWindow(&r, 1024));
    EXPECT_EQ(ZelRtcpRemoteMemberGetNacksSent(&r), 0u);
    ZelRtcpRemoteMemberDestruct(&r);
}

}  // namespace
