// The RTCP session: its schedule on virtual time, the members and the
// report packets, the feedback requests and the bounds on what peers can
// make it keep.
#include <gst/rtp/gstrtcpbuffer.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "ZelH264SvcPacketTracker.h"
#include "ZelPcapWriter.h"
#include "ZelRtcpSessionTestSupport.h"

using namespace zelmediatest;
using namespace zelcapture;

namespace {

class ZelRtcpSessionTest : public RtcpSessionTest
{
protected:
    // Every datagram sent so far, judged by GStreamer's validator and by
    // tshark: within the size limit, no malformed packet, no expert warning.
    void JudgeDatagrams()
    {
        std::string path = TemporaryPcapPath("zel-rtcp-session");
        ASSERT_FALSE(path.empty());
        {
            PcapWriter writer(path);
            ASSERT_TRUE(writer.ok());
            for (const Datagram &d : sent)
            {
                EXPECT_LE(d.bytes.size() + ZEL_RTCP_DEFAULT_OVERHEAD, ZEL_RTCP_MAX_NETWORK_PACKET);
                EXPECT_TRUE(gst_rtcp_buffer_validate_data((guint8 *)d.bytes.data(), (guint)d.bytes.size()))
                    << Describe(d.bytes);
                ASSERT_TRUE(writer.AddUdp(5005, 5005, d.bytes));
            }
            ASSERT_TRUE(writer.Close());
        }
        int status = -1;
        std::string flagged = Tshark(path,
                                     {"-d", "udp.port==5005,rtcp", "-T", "fields", "-e", "frame.number", "-e",
                                      "_ws.expert.message", "-Y", "_ws.malformed || _ws.expert.severity >= warning"},
                                     &status);
        EXPECT_EQ(status, 0);
        // This tshark reads every PSFB FMT 15 FCI as a Microsoft AFB (16-bit
        // type, 16-bit length) and calls the engine's identifier an unknown
        // type; that warning is no fault of the packet.
        std::istringstream lines(flagged);
        std::string line;
        while (std::getline(lines, line))
            EXPECT_NE(line.find("\tUnknown Application Layer Feedback Type"), std::string::npos) << line;
        std::string frames = Tshark(path, {"-d", "udp.port==5005,rtcp", "-T", "fields", "-e", "frame.number", "-Y", "rtcp"}, &status);
        EXPECT_EQ(std::count(frames.begin(), frames.end(), '\n'), (long)sent.size());
        lastCapture = path;
    }
    void TearDown() override
    {
        if (!lastCapture.empty())
            unlink(lastCapture.c_str());
        RtcpSessionTest::TearDown();
    }
    std::string lastCapture;
};

// Schedule -------------------------------------------------------------------------------

TEST_F(ZelRtcpSessionTest, MinimumSpacingFromAverageSizeAndBandwidth)
{
    Make(ZEL_RTCP_PROFILE_REGULAR);
    const struct
    {
        ZelUint32 averageSize;
        ZelUint64 bandwidth;
        ZelTime spacing;
    } cases[] = {
        {1600, 25000, 32 * kMs},         // 100 bytes at 25 kbit/s
        {1607, 25000, 32 * kMs},         // rounds to 100 bytes
        {1608, 25000, 32320 * 1000},     // rounds to 101
        {0, 25000, 0},                   // nothing sent yet
        {1600, 0, 0},                    // stopped
        {16 * 1000, 8000, 1 * kSec},     // 1000 bytes at 8 kbit/s
    };
    for (const auto &c : cases)
    {
        session.averageSize = c.averageSize;
        session.bandwidth = c.bandwidth;
        EXPECT_EQ(ZelRtcpSessionGetRtcpInterval(&session), c.spacing) << c.averageSize << " " << c.bandwidth;
    }
    // A spacing above the regular interval is warned about and used.
    session.averageSize = 16 * 100000;
    session.bandwidth = 100000;
    EXPECT_EQ(ZelRtcpSessionGetRtcpInterval(&session), 8 * kSec);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "RTCP feedback interval 8.000000000 is greater than regular interval "
                                            "5.000000000, avgRtcpBits=800000, bw=100000"),
              1u);
}

TEST_F(ZelRtcpSessionTest, RandomizeStaysWithinHalfAndThreeHalves)
{
    Make(ZEL_RTCP_PROFILE_REGULAR);
    ZelUint32 seed = TestSeed();
    SCOPED_TRACE("ZEL_TEST_SEED=" + std::to_string(seed));
    ZelRand48Construct(&session.random, seed, seed >> 16);
    for (ZelTime x : {(ZelTime)5 * kSec, 32 * kMs, (ZelTime)3})
    {
        ZelTime lowest = ZEL_TIME_MAX, highest = 0;
        for (int i = 0; i < 10000; i++)
        {
            ZelTime r = ZelRtcpSessionRandomize(&session, x);
            ASSERT_GE(r, x / 2) << x;
            ASSERT_LT(r, x / 2 + x) << x;
            lowest = std::min(lowest, r);
            highest = std::max(highest, r);
        }
        if (x > 1000)
        {
            EXPECT_LT(lowest, x / 2 + x / 100) << "the draws cover the range";
            EXPECT_GT(highest, x + x / 2 - x / 100);
        }
    }
    // Each draw is the top 16 bits of the 48-bit state before the drand48
    // step (multiplier 0x5DEECE66D, addend 11): from 0x1234 << 32 the states
    // open with 0x1234, 0x7824, 0x7F94.
    ZelRand48Construct(&session.random, 0, 0x1234);
    EXPECT_EQ(ZelRtcpSessionRandomize(&session, 65536), 0x1234 + 32768);
    EXPECT_EQ(ZelRtcpSessionRandomize(&session, 65536), 0x7824 + 32768);
    EXPECT_EQ(ZelRtcpSessionRandomize(&session, 65536), 0x7F94 + 32768);
}

TEST_F(ZelRtcpSessionTest, FirstRegularPacketAtOnceThenNoSoonerThanHalfTheInterval)
{
    Make(ZEL_RTCP_PROFILE_REGULAR);
    Local(1, "me@example.com");
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "RTCP started, next regular RTCP=1000.000000000"), 1u);
    Run();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].time, kStart);
    EXPECT_EQ(Describe(sent[0].bytes), "RR0 SDES1");

    RunUntil(kStart + 200 * kSec);
    ASSERT_GT(sent.size(), 25u);
    ASSERT_LT(sent.size(), 80u);
    ZelTime spacing = ZelRtcpSessionGetRtcpInterval(&session);
    for (size_t i = 1; i < sent.size(); i++)
    {
        ZelTime gap = sent[i].time - sent[i - 1].time;
        EXPECT_GE(gap, 5 * kSec / 2) << i;
        EXPECT_LT(gap, 15 * kSec / 2 + 2 * spacing) << i;
        EXPECT_EQ(Describe(sent[i].bytes), "RR0 SDES1");
    }
}

TEST_F(ZelRtcpSessionTest, LongAfterThePreviousPacketTheNextIsNotInThePast)
{
    Make(ZEL_RTCP_PROFILE_REGULAR);
    session.averageSize = 1600;
    session.previousRegularTime = kStart - 60 * kSec;
    ZelRtcpSessionCalcNextRegularRtcpTime(&session);
    EXPECT_GE(session.nextRegularTime, kStart);
    EXPECT_LT(session.nextRegularTime, kStart + 48 * kMs);
    EXPECT_LT(session.chainTime, kStart);

    // Without a spacing the chain has no points: the cutoff is the time.
    session.averageSize = 0;
    ZelRtcpSessionCalcNextRegularRtcpTime(&session);
    EXPECT_EQ(session.nextRegularTime, kStart);
}

TEST_F(ZelRtcpSessionTest, BandwidthChangesStopAndStartRtcp)
{
    Make(ZEL_RTCP_PROFILE_REGULAR);
    Local(1, "me@example.com");
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    Run();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(ReceiveRtp(7, 1));

    EXPECT_TRUE(ZelRtcpSessionSetSessionBandwidth(&session, 25000));
    EXPECT_TRUE(session.started) << "the same bandwidth changes nothing";

    EXPECT_TRUE(ZelRtcpSessionSetSessionBandwidth(&session, 0));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "due to bandwidth change, old bw=25000, new bw=0"), 1u);
    EXPECT_FALSE(session.started);
    EXPECT_FALSE(ZelTimerPending(&session.regularTimer));
    EXPECT_FALSE(ZelTimerPending(&session.feedbackTimer));
    EXPECT_EQ(RemoteCount(), 0u) << "remote members are forgotten";
    EXPECT_EQ(ZelRtcpSessionGetLocalMemberCount(&session), 1u);
    EXPECT_FALSE(ZelRtcpSessionStartRtcp(&session));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "session bandwidth == 0, RTCP not started"), 1u);

    VirtualNow() += 30 * kSec;
    Run();
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(ZelRtcpSessionSetSessionBandwidth(&session, 32000));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Starting RTCP session"), 1u);
    Run();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].time, kStart + 30 * kSec);
    EXPECT_TRUE(ZelRtcpSessionStopRtcp(&session));
    EXPECT_TRUE(ZelRtcpSessionStopRtcp(&session));
}

TEST_F(ZelRtcpSessionTest, QueuedFeedbackLeavesFiveMillisecondsLater)
{
    Make(ZEL_RTCP_PROFILE_FEEDBACK);
    Local(1, "me@example.com");
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    Run();
    ASSERT_EQ(sent.size(), 1u);

    // A second later the feedback time lies in the past: the message gets a
    // feedback packet of its own 5 ms on.
    VirtualNow() += kSec;
    ASSERT_TRUE(ZelRtcpSessionSendAvailableLinkBitrate(&session, 64000));
    EXPECT_TRUE(ZelTimerPending(&session.feedbackTimer));
    EXPECT_EQ(session.nextFeedbackTime, kStart + kSec + 5 * kMs);
    RunUntil(kStart + kSec + 5 * kMs - 1);
    EXPECT_EQ(sent.size(), 1u);
    RunUntil(kStart + kSec + 5 * kMs);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Describe(sent[1].bytes), "RR0 SDES1 PSFB15.2");
    EXPECT_EQ(PendingCount(), 0u);

    // Feedback whose time is at or after the regular packet's rides on it.
    session.nextFeedbackTime = session.nextRegularTime;
    ZelTime regular = session.nextRegularTime;
    ASSERT_TRUE(ZelRtcpSessionSendAvailableLinkBitrate(&session, 32000));
    EXPECT_FALSE(ZelTimerPending(&session.feedbackTimer));
    RunUntil(regular);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Describe(sent[2].bytes), "RR0 SDES1 PSFB15.2");
    JudgeDatagrams();
}

// Members and reports -----------------------------------------------------------------------

TEST_F(ZelRtcpSessionTest, TwentySendersGiveFifteenBlocksThenFive)
{
    Make(ZEL_RTCP_PROFILE_FEEDBACK);
    Local(1, "me@example.com");
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, 1, ZEL_RTCP_SDES_TOOL, "quorvel"));
    SendRtp(1);
    for (ZelUint32 i = 0; i < 20; i++)
        ASSERT_TRUE(ReceiveRtp(100 + i, 10));
    // A source that never sent (or stopped) but has a FIR pending.
    ASSERT_TRUE(ZelRtcpSessionSendFir(&session, 500));
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    Run();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Describe(sent[0].bytes), "SR15 RR5 SDES1");
    EXPECT_FALSE(ZelRtcpSessionIsFirPending(&session, 500));
    EXPECT_EQ(session.outstandingFirCount, 0u);
    // The routine hears of the dropped FIR after the packet went out.
    EXPECT_EQ(events, (std::vector<std::string>{"transmit", "abandoned 500"}));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Built regular RTCP packet, 3 subpackets: 1 local members (0 extra local "
                                          "senders), 21 remote members (20 remote senders), 0 outstanding FIR"),
              1u);

    // Every block names one sender once.
    ZelRtcpPacket packet;
    Parse(sent[0].bytes, &packet);
    std::vector<ZelUint32> named;
    for (const ZelRtcpReportBlock *b = packet.subpackets.begin[0].sr.reportBlocks.begin;
         b != packet.subpackets.begin[0].sr.reportBlocks.end; ++b)
        named.push_back(b->ssrc);
    for (const ZelRtcpReportBlock *b = packet.subpackets.begin[1].rr.reportBlocks.begin;
         b != packet.subpackets.begin[1].rr.reportBlocks.end; ++b)
        named.push_back(b->ssrc);
    std::sort(named.begin(), named.end());
    for (ZelUint32 i = 0; i < 20; i++)
        EXPECT_EQ(named[i], 100 + i);
    EXPECT_EQ(packet.subpackets.begin[1].rr.ssrc, 1u);
    ZelRtcpPacketDestruct(&packet);
    JudgeDatagrams();
}

TEST_F(ZelRtcpSessionTest, ExactlyFifteenSendersGiveOneReport)
{
    Make(ZEL_RTCP_PROFILE_REGULAR);
    Local(1, "me@example.com");
    for (ZelUint32 i = 0; i < 15; i++)
        ASSERT_TRUE(ReceiveRtp(100 + i, 10));
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    Run();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Describe(sent[0].bytes), "RR15 SDES1");

    // Nothing received since: the next report has no blocks.
    RunUntil(kStart + 8 * kSec);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Describe(sent[1].bytes), "RR0 SDES1");
    JudgeDatagrams();
}

TEST_F(ZelRtcpSessionTest, FollowOnDatagramsOpenWithAnEmptyRrAndTheCname)
{
    Make(ZEL_RTCP_PROFILE_FEEDBACK);
    Local(1, "me@example.com");
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, 1, ZEL_RTCP_SDES_NAME, "Me"));
    for (int i = 0; i < 90; i++)
        ASSERT_TRUE(ZelRtcpSessionSendOldAbaFeedback(&session, i, 10, 1000, 0, 900));
    ASSERT_TRUE(ZelRtcpSessionSendFir(&session, 77));
    ASSERT_TRUE(ReceiveRtp(77, 1));
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    Run();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(Describe(sent[0].bytes).substr(0, 19), "RR1 SDES1 RTPFB30 R");
    size_t oldAbafbs = 0, firs = 0;
    for (size_t i = 0; i < sent.size(); i++)
    {
        std::string d = Describe(sent[i].bytes);
        for (size_t at = d.find("RTPFB30"); at != std::string::npos; at = d.find("RTPFB30", at + 1))
            oldAbafbs++;
        firs += d.find("PSFB4") != std::string::npos;
        EXPECT_EQ(d.substr(0, 10), i == 0 ? "RR1 SDES1 " : "RR0 SDES1 ") << i;
        ZelRtcpPacket packet;
        Parse(sent[i].bytes, &packet);
        const ZelRtcpSdesChunk *chunk = packet.subpackets.begin[1].sdes.chunks.begin;
        EXPECT_EQ(chunk->ssrc, 1u);
        // The regular packet names the sender fully, a follow-on only by CNAME.
        EXPECT_EQ(chunk->items.end - chunk->items.begin, i == 0 ? 2 : 1) << i;
        ZelRtcpPacketDestruct(&packet);
    }
    EXPECT_EQ(oldAbafbs, 90u);
    EXPECT_EQ(firs, 1u);
    EXPECT_EQ(Describe(sent.back().bytes).substr(Describe(sent.back().bytes).size() - 5), "PSFB4");
    // The average counts every datagram with its overhead.
    ZelUint32 total = 0;
    for (const Datagram &d : sent)
        total += (ZelUint32)d.bytes.size() + ZEL_RTCP_DEFAULT_OVERHEAD;
    EXPECT_EQ(session.averageSize, 16 * total);
    JudgeDatagrams();
}

// The arrival trace and the expected blocks are those of rfc3550_stats.py
// beside this file (RFC 3550 appendices A.1 without probation, A.3, A.8).
TEST_F(ZelRtcpSessionTest, ReportBlocksFollowTheRfc3550Appendices)
{
    Make(ZEL_RTCP_PROFILE_REGULAR);
    Local(1, "me@example.com");
    struct Arrival
    {
        int ms;  // -1: a regular report here
        int sequence;
        ZelUint32 timestamp;
    };
    const Arrival trace[] = {
        {0, 65530, 1000},   {20, 65531, 2800},   {40, 65533, 4600},  {60, 65532, 6400},  {80, 65534, 8200},
        {100, 65535, 10000}, {120, 0, 11800},    {140, 1, 13600},    {-1, 0, 0},         {160, 3, 15400},
        {180, 4, 17200},    {200, 3004, 19000},  {220, 3005, 20800}, {240, 3006, 22600}, {-1, 0, 0},
        {260, 3010, 24400}, {280, 3008, 26200},  {-1, 0, 0},
    };
    struct Expected
    {
        int fraction, cumulative;
        ZelUint32 extendedMax, jitter;
    };
    const Expected expected[] = {{0, 0, 65537, 0}, {0, 0, 3006, 0}, {128, 2, 3010, 0}};
    size_t report = 0;
    for (const Arrival &a : trace)
    {
        if (a.ms >= 0)
        {
            VirtualNow() = kStart + a.ms * kMs;
            ASSERT_TRUE(ReceiveRtp(42, a.sequence, a.timestamp));
            continue;
        }
        ZelVector_ZelUint32 abandoned;
        ZelVector_ZelUint32ConstructDefault(&abandoned, alloc.Get());
        ZelMutexLock(&lock);
        ASSERT_TRUE(ZelRtcpSessionBuildRegularRtcpPacket(&session, &abandoned));
        ZelMutexUnlock(&lock);
        ZelVector_ZelUint32Destruct(&abandoned);
        const ZelRtcpRr *rr = &ZelRtcpPacketGetSubpacket(&session.outgoing, 0)->rr;
        ASSERT_EQ(rr->packetType, ZEL_RTCP_PT_RR);
        ASSERT_EQ(rr->reportBlocks.end - rr->reportBlocks.begin, 1);
        const ZelRtcpReportBlock &block = rr->reportBlocks.begin[0];
        const Expected &e = expected[report++];
        EXPECT_EQ(block.ssrc, 42u);
        EXPECT_EQ(block.fractionLost, e.fraction) << report;
        EXPECT_EQ((ZelInt32)(block.cumulativeLost << 8) >> 8, e.cumulative) << report;
        EXPECT_EQ(block.extendedHighestSequence, e.extendedMax) << report;
        EXPECT_EQ(block.jitter, e.jitter) << report;
    }
    EXPECT_EQ(report, 3u);
}

TEST_F(ZelRtcpSessionTest, SenderReportOneSecondAfterTheAssociation)
{
    Make(ZEL_RTCP_PROFILE_REGULAR);
    Local(1, "me@example.com");
    const ZelUint64 ntp = 0xE1234567ull << 32 | 0x89ABCDEFu;
    ASSERT_TRUE(ZelRtcpSessionAssociateTimestamps(&session, 1, 5000, ntp));
    SendRtp(1, 5000);
    VirtualNow() += kSec;
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    Run();
    ASSERT_EQ(sent.size(), 1u);
    ZelRtcpPacket packet;
    Parse(sent[0].bytes, &packet);
    const ZelRtcpSr *sr = &packet.subpackets.begin[0].sr;
    ASSERT_EQ(sr->packetType, ZEL_RTCP_PT_SR);
    EXPECT_EQ(sr->ntpTimestamp, ntp + (1ull << 32));
    EXPECT_EQ(sr->rtpTimestamp, 5000u + 90000u);
    EXPECT_EQ(sr->packetCount, 1u);
    EXPECT_EQ(sr->octetCount, 100u);
    ZelRtcpPacketDestruct(&packet);
}

TEST_F(ZelRtcpSessionTest, ReceivedReportsSdesAndBye)
{
    Make(ZEL_RTCP_PROFILE_REGULAR);
    Local(1, "me@example.com");
    // An RR without blocks from an unknown source adds nobody.
    ReceiveRtcp(Hex("80C90001 00000009"));
    EXPECT_EQ(RemoteCount(), 0u);
    // An SR does, and its SDES names it.
    ReceiveRtcp(Hex("80C80006 00000009 E1234567 89ABCDEF 00001000 00000001 00000064"
                    "81CA0004 00000009 0108612D 62636465 66670000"));
    EXPECT_EQ(RemoteCount(), 1u);
    ZelString cname;
    ZelStringConstructDefault(&cname, alloc.Get());
    ASSERT_TRUE(ZelRtcpSessionGetRemoteMemberCname(&session, 9, &cname));
    EXPECT_STREQ(ZelStringCStr(&cname), "a-bcdefg");
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "changed CNAMEs"), 0u) << "the first CNAME is no change";
    ReceiveRtcp(Hex("80C90001 00000009 81CA0003 00000009 01036F74 68000000"));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING,
                     "Remote member 9 changed CNAMEs (was a-bcdefg, now oth) -- SSRC collision?"),
              1u);
    // The owner hears every subpacket, after the session's own processing.
    EXPECT_EQ(receivedTypes, (std::vector<ZelInt32>{201, 200, 202, 201, 202}));

    // A BYE for a known and an unknown source.
    ReceiveRtcp(Hex("80C90001 00000009 82CB0002 00000009 00000044"));
    EXPECT_EQ(RemoteCount(), 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"remote removed 9"}));
    // Garbage is dropped before it reaches the owner.
    receivedTypes.clear();
    ReceiveRtcp(Hex("80C90009 00000009"));
    EXPECT_TRUE(receivedTypes.empty());
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "RTCP packet failed to parse."), 1u);
    ZelStringDestruct(&cname);
}

TEST_F(ZelRtcpSessionTest, LocalMembersCnameChangesAndRemoval)
{
    Make(ZEL_RTCP_PROFILE_REGULAR);
    Local(1, "me@example.com");
    Local(2, "other@example.com");
    ASSERT_TRUE(ZelRtcpSessionSetLocalReceiver(&session, 1));
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, 2, ZEL_RTCP_SDES_CNAME, "moved@example.com"));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING,
                     "local source 2 changed CNAME (was other@example.com, now moved@example.com)"),
              1u);
    ZelString text;
    ZelStringConstructDefault(&text, alloc.Get());
    ASSERT_TRUE(ZelRtcpSessionGetLocalMemberSdesItem(&session, 2, ZEL_RTCP_SDES_CNAME, &text));
    EXPECT_STREQ(ZelStringCStr(&text), "moved@example.com");
    EXPECT_FALSE(ZelRtcpSessionGetLocalMemberSdesItem(&session, 2, ZEL_RTCP_SDES_NAME, &text));
    ZelStringDestruct(&text);
    EXPECT_FALSE(ZelRtcpSessionSetLocalMemberProfileExtensionBytes(&session, 3, "abcd", 4, ZEL_FALSE));
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberProfileExtensionBytes(&session, 2, "\x00\x05\x00\x04", 4, ZEL_FALSE));
    EXPECT_FALSE(ZelRtcpSessionSetSampleRate(&session, 0));
    EXPECT_TRUE(ZelRtcpSessionSetLocalMemberSampleRate(&session, 2, 48000));
    EXPECT_EQ(ZelRtcpSessionGetLocalMemberSampleRate(&session, 2), 48000u);
    EXPECT_EQ(ZelRtcpSessionGetRemoteMemberSampleRate(&session, 2), 0u);

    SendRtp(1);
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    Run();
    // The receiver's SR, the other member's RR for its extension, both SDES.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Describe(sent[0].bytes), "SR0 RR0 SDES2");

    ASSERT_TRUE(ZelRtcpSessionRemoveLocalMember(&session, 1, "done"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Describe(sent[1].bytes), "RR0 SDES1 BYE1");
    ZelUint32 receiver = 0;
    ASSERT_TRUE(ZelRtcpSessionGetLocalReceiver(&session, &receiver));
    EXPECT_EQ(receiver, 2u) << "the next member reports now";
    EXPECT_TRUE(session.started);

    // The last one's BYE stops RTCP.
    ASSERT_TRUE(ZelRtcpSessionRemoveLocalMember(&session, 2, nullptr));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Describe(sent[2].bytes), "RR0 SDES1 BYE1");
    EXPECT_FALSE(session.started);
    EXPECT_FALSE(ZelRtcpSessionRemoveLocalMember(&session, 2, nullptr));
    EXPECT_FALSE(ZelRtcpSessionSendByeAndStop(&session, "x"));
    EXPECT_EQ(events, (std::vector<std::string>{"transmit", "transmit", "local removed 1", "transmit",
                                                 "local removed 2"}));
    JudgeDatagrams();
}

TEST_F(ZelRtcpSessionTest, ByeForEveryLocalMemberPacksFifteenSourcesABye)
{
    Make(ZEL_RTCP_PROFILE_REGULAR);
    for (ZelUint32 i = 1; i <= 20; i++)
        Local(i, ("member" + std::to_string(i) + "@example.com").c_str());
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    Run();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Describe(sent[0].bytes), "RR0 SDES15 SDES5");
    ASSERT_TRUE(ZelRtcpSessionSendByeAndStop(&session, "leaving"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Describe(sent[1].bytes), "RR0 SDES15 SDES5 BYE15 BYE5");
    ZelRtcpPacket packet;
    Parse(sent[1].bytes, &packet);
    EXPECT_STREQ(ZelStringCStr(&packet.subpackets.begin[3].bye.reason), "leaving");
    ZelRtcpPacketDestruct(&packet);
    EXPECT_EQ(ZelRtcpSessionGetLocalMemberCount(&session), 0u);
    EXPECT_FALSE(session.started);
    JudgeDatagrams();
}

// Feedback requests ---------------------------------------------------------------------------

TEST_F(ZelRtcpSessionTest, FeedbackQueueRules)
{
    Make(ZEL_RTCP_PROFILE_FEEDBACK);
    Local(1, "me@example.com");
    // Two ABAFBs: one, the latest. Two old ABAFBs: both.
    ASSERT_TRUE(ZelRtcpSessionSendAbaFeedback(&session, 1, 10, 100, 1, 90, -3, 7));
    ASSERT_TRUE(ZelRtcpSessionSendAbaFeedback(&session, 2, 20, 200, 2, 180, -6, 14));
    ASSERT_TRUE(ZelRtcpSessionSendOldAbaFeedback(&session, 1, 10, 100, 1, 90));
    ASSERT_TRUE(ZelRtcpSessionSendOldAbaFeedback(&session, 2, 20, 200, 2, 180));
    ASSERT_TRUE(ZelRtcpSessionSendAvailableLinkBitrate(&session, 1000));
    ASSERT_TRUE(ZelRtcpSessionSendAvailableLinkBitrate(&session, 2000));
    ASSERT_EQ(PendingCount(), 4u);
    const ZelRtcpPsfbAfbAbafb *abafb = &Pending(0)->abafb;
    EXPECT_EQ(abafb->timestamp, 2u);
    EXPECT_EQ(abafb->rate, 200u);
    EXPECT_EQ(abafb->averageDelayDifference, -6);
    EXPECT_EQ(abafb->senderSsrc, 1u);
    EXPECT_EQ(Pending(3)->albr.bitrate, 2000u);

    // Three FIRs before a packet: one entry with command number 2; after a
    // clear the next request carries 3. A FIR for an unknown source adds it.
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(ZelRtcpSessionSendFir(&session, 55));
    EXPECT_EQ(RemoteCount(), 1u);
    EXPECT_EQ(session.outstandingFirCount, 1u);
    ASSERT_TRUE(ReceiveRtp(55, 1));
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    Run();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Describe(sent[0].bytes), "RR1 SDES1 PSFB15.1 RTPFB30 RTPFB30 PSFB15.2 PSFB4");
    ZelRtcpPacket packet;
    Parse(sent[0].bytes, &packet);
    const ZelRtcpPsfbFir *fir = &packet.subpackets.begin[6].fir;
    ASSERT_EQ(fir->entries.end - fir->entries.begin, 1);
    EXPECT_EQ(fir->entries.begin[0].ssrc, 55u);
    EXPECT_EQ(fir->entries.begin[0].sequenceNumber, 2);
    EXPECT_EQ(fir->mediaSsrc, 0u);
    EXPECT_EQ(fir->senderSsrc, 1u);
    ZelRtcpPacketDestruct(&packet);
    EXPECT_TRUE(ZelRtcpSessionIsFirPending(&session, 55)) << "repeated until cleared";
    EXPECT_TRUE(ZelRtcpSessionClearFir(&session, 55));
    EXPECT_EQ(session.outstandingFirCount, 0u);
    EXPECT_TRUE(ZelRtcpSessionClearFir(&session, 55));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Got Intra, no FIR pending for source 55"), 1u);
    EXPECT_TRUE(ZelRtcpSessionClearFir(&session, 56));
    ASSERT_TRUE(ZelRtcpSessionSendFir(&session, 55));
    EXPECT_EQ(ZelRtcpRemoteMemberGetFirSeq(Remote(55)), 3);

    // The warning comes when 101 are already pending, not at the 101st.
    ZelRtcpPacketTruncate(&session.pendingFeedback, 0);
    for (int i = 0; i < 101; i++)
        ASSERT_TRUE(ZelRtcpSessionSendOldAbaFeedback(&session, i, 1, 1, 1, 1));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "RTCP feedback stuck?"), 0u);
    ASSERT_TRUE(ZelRtcpSessionSendOldAbaFeedback(&session, 101, 1, 1, 1, 1));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "101 pending RTCP feedback packets.  RTCP feedback stuck?"), 1u);
}

TEST_F(ZelRtcpSessionTest, AbafbWithoutDelayCarriesItsWaitingTime)
{
    Make(ZEL_RTCP_PROFILE_FEEDBACK);
    Local(1, "me@example.com");
    ASSERT_TRUE(ZelRtcpSessionSendAbaFeedback(&session, 1, 0, 100, 1, 90, 0, 0));
    VirtualNow() += 250 * kMs;
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    Run();
    ASSERT_EQ(sent.size(), 1u);
    ZelRtcpPacket packet;
    Parse(sent[0].bytes, &packet);
    EXPECT_EQ(packet.subpackets.begin[2].abafb.delay, 250000u) << "microseconds";
    ZelRtcpPacketDestruct(&packet);
}

TEST_F(ZelRtcpSessionTest, RegularProfileRefusesFeedbackRequests)
{
    Make(ZEL_RTCP_PROFILE_REGULAR);
    ZelRtcpSubpacket pli;
    ZelRtcpPsfbPliConstruct(&pli.pli, 1, 2);
    EXPECT_FALSE(ZelRtcpSessionQueueFeedback(&session, &pli));
    EXPECT_FALSE(ZelRtcpSessionSendAbaFeedback(&session, 1, 1, 1, 1, 1, 1, 1));
    EXPECT_FALSE(ZelRtcpSessionSendOldAbaFeedback(&session, 1, 1, 1, 1, 1));
    EXPECT_FALSE(ZelRtcpSessionSendAvailableLinkBitrate(&session, 1));
    EXPECT_FALSE(ZelRtcpSessionSendFir(&session, 5));
    ASSERT_TRUE(ReceiveRtp(5, 1));
    EXPECT_FALSE(ZelRtcpSessionSetNackWindow(&session, 5, 1024));
    EXPECT_EQ(PendingCount(), 0u);
    EXPECT_EQ(RemoteCount(), 1u);
    ZelRtcpSubpacketDestruct(&pli);
}

TEST_F(ZelRtcpSessionTest, NacksBecomePidAndBlp)
{
    Make(ZEL_RTCP_PROFILE_FEEDBACK);
    Local(1, "me@example.com");
    ASSERT_TRUE(ReceiveRtp(9, 10));
    EXPECT_FALSE(ZelRtcpSessionSendNack(&session, 9, 11)) << "no NACK window";
    EXPECT_EQ(session.nackMemberCount, 0u);
    EXPECT_FALSE(ZelRtcpSessionSendNack(&session, 10, 11)) << "unknown source";
    EXPECT_FALSE(ZelRtcpSessionSetNackWindow(&session, 10, 1024));
    ASSERT_TRUE(ZelRtcpSessionSetNackWindow(&session, 9, 1024));
    EXPECT_TRUE(ZelRtcpSessionClearNack(&session, 9, 11));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "No active NACKs for source 9"), 1u);
    EXPECT_FALSE(ZelRtcpSessionClearNack(&session, 10, 11));

    for (int s : {10, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 29})
        ASSERT_TRUE(ReceiveRtp(9, s));
    for (int s : {11, 13, 28})
        ASSERT_TRUE(ZelRtcpSessionSendNack(&session, 9, (ZelUint16)s));
    EXPECT_EQ(session.nackMemberCount, 1u);
    EXPECT_TRUE(ZelRtcpSessionIsNackPending(&session, 9, 13));
    EXPECT_FALSE(ZelRtcpSessionIsNackPending(&session, 9, 12));
    // A request starts no timer; the next RTP received with NACKs
    // outstanding does.
    EXPECT_FALSE(ZelTimerPending(&session.feedbackTimer));
    ASSERT_TRUE(ReceiveRtp(9, 30));
    EXPECT_TRUE(ZelTimerPending(&session.feedbackTimer));
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    Run();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Describe(sent[0].bytes), "RR1 SDES1 RTPFB1 RTPFB1");
    ZelRtcpPacket packet;
    Parse(sent[0].bytes, &packet);
    EXPECT_EQ(packet.subpackets.begin[2].nack.pid, 11);
    EXPECT_EQ(packet.subpackets.begin[2].nack.blp, 0x0002);
    EXPECT_EQ(packet.subpackets.begin[2].nack.mediaSsrc, 9u);
    EXPECT_EQ(packet.subpackets.begin[2].nack.senderSsrc, 1u);
    EXPECT_EQ(packet.subpackets.begin[3].nack.pid, 28);
    EXPECT_EQ(packet.subpackets.begin[3].nack.blp, 0x0000);
    ZelRtcpPacketDestruct(&packet);
    EXPECT_EQ(ZelRtcpSessionGetNacksSent(&session, 9), 3u);

    // Unanswered NACKs repeat in feedback packets.
    RunUntil(kStart + 500 * kMs);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[1].time, kStart + 5 * kMs);
    for (size_t i = 1; i < sent.size(); i++)
        EXPECT_EQ(Describe(sent[i].bytes), "RR0 SDES1 RTPFB1 RTPFB1") << i;
    JudgeDatagrams();
    int status = -1;
    std::string listed = Tshark(lastCapture,
                                {"-d", "udp.port==5005,rtcp", "-T", "fields", "-e", "rtcp.rtpfb.nack_pid", "-e",
                                 "rtcp.rtpfb.nack_blp", "-E", "aggregator=,"},
                                &status);
    EXPECT_EQ(status, 0);
    std::istringstream lines(listed);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_EQ(line, "11,13,28\t0x0002,0x0000");

    // Answered or cleared, they stop.
    ASSERT_TRUE(ReceiveRtp(9, 11));
    ASSERT_TRUE(ZelRtcpSessionClearNacks(&session, 9, 12, 20));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Clearing NACKs for source 9 packets [12-20)"), 1u);
    EXPECT_EQ(session.nackMemberCount, 1u);
    ASSERT_TRUE(ZelRtcpSessionClearNacksBefore(&session, 9, 29));
    EXPECT_EQ(session.nackMemberCount, 0u);
    size_t before = sent.size();
    RunUntil(kStart + 20 * kSec);
    for (size_t i = before; i < sent.size(); i++)
        EXPECT_EQ(Describe(sent[i].bytes).find("RTPFB"), std::string::npos) << i;
    EXPECT_GT(ZelRtcpSessionGetRemoteMemberLossFraction(&session, 9), 0u);
    EXPECT_EQ(ZelRtcpSessionGetRemoteMemberLossFraction(&session, 99), 0u);
}

// The window cases of the NACK tracker, through the session.
TEST_F(ZelRtcpSessionTest, NackWindowCases)
{
    Make(ZEL_RTCP_PROFILE_FEEDBACK);
    Local(1, "me@example.com");
    const struct
    {
        const char *name;
        std::vector<int> received;
        std::vector<int> nacked;
        std::vector<int> clear;  // first, end, or empty
        std::vector<int> pending;
        std::vector<int> notPending;
    } cases[] = {
        {"wrap slides", {65534, 65535, 1}, {0}, {}, {0}, {65533}},
        {"+1024 resets", {10}, {9}, {}, {}, {9}},
        {"clear is half-open", {100}, {101, 102, 103}, {101, 103}, {103}, {101, 102}},
    };
    ZelUint32 ssrc = 300;
    for (const auto &c : cases)
    {
        ssrc++;
        ASSERT_TRUE(ReceiveRtp(ssrc, c.received[0]));
        ASSERT_TRUE(ZelRtcpSessionSetNackWindow(&session, ssrc, 1024));
        for (int s : c.received)
            ASSERT_TRUE(ReceiveRtp(ssrc, s));
        for (int s : c.nacked)
            ZelRtcpSessionSendNack(&session, ssrc, (ZelUint16)s);
        if (std::string(c.name) == "+1024 resets")
        {
            ASSERT_TRUE(ReceiveRtp(ssrc, 10 + 1024));
        }
        if (!c.clear.empty())
        {
            ASSERT_TRUE(ZelRtcpSessionClearNacks(&session, ssrc, (ZelUint16)c.clear[0], (ZelUint16)c.clear[1]));
        }
        for (int s : c.pending)
            EXPECT_TRUE(ZelRtcpSessionIsNackPending(&session, ssrc, (ZelUint16)s)) << c.name << " " << s;
        for (int s : c.notPending)
            EXPECT_FALSE(ZelRtcpSessionIsNackPending(&session, ssrc, (ZelUint16)s)) << c.name << " " << s;
        ZelUint32 members = 0;
        for (ZelUint32 m = 301; m <= ssrc; m++)
            members += ZelRtcpRemoteMemberHasPendingNacks(Remote(m));
        EXPECT_EQ(session.nackMemberCount, members) << c.name;
    }
    // A window of 0 removes the tracker and its outstanding NACKs.
    ASSERT_TRUE(ZelRtcpSessionSetNackWindow(&session, 303, 0));
    EXPECT_FALSE(ZelRtcpSessionIsNackPending(&session, 303, 103));
    EXPECT_EQ(session.nackMemberCount, 1u);
    ASSERT_TRUE(ZelRtcpSessionRemoveRemoteMember(&session, 301));
    EXPECT_EQ(session.nackMemberCount, 0u);
    EXPECT_TRUE(ZelRtcpSessionRemoveRemoteMember(&session, 301));
}

// The decoder's SVC tracker asks for and withdraws NACKs through the session.
struct SvcWiring
{
    ZelRtcpSession *session;
    ZelUint32 ssrc;
};

ZelBool SvcNeeded(ZelH264SvcPacketTracker *t, ZelUint16 sequence)
{
    SvcWiring *w = (SvcWiring *)ZelH264SvcPacketTrackerGetUserData(t);
    return ZelRtcpSessionSendNack(w->session, w->ssrc, sequence);
}

void SvcNotNeeded(ZelH264SvcPacketTracker *t, ZelUint16 sequence, ZelH264SvcPacketState reason)
{
    SvcWiring *w = (SvcWiring *)ZelH264SvcPacketTrackerGetUserData(t);
    if (reason != ZEL_SVC_PACKET_RECEIVED)
        ZelRtcpSessionClearNack(w->session, w->ssrc, sequence);
}

TEST_F(ZelRtcpSessionTest, SvcTrackerVerdictsReachTheNextFeedbackCompound)
{
    Make(ZEL_RTCP_PROFILE_FEEDBACK);
    Local(1, "me@example.com");
    SvcWiring wiring{&session, 9};
    ZelH264SvcPacketTracker tracker;
    ASSERT_NE(ZelH264SvcPacketTrackerConstruct(&tracker, 1024, SvcNeeded, SvcNotNeeded, &wiring, alloc.Get()),
              nullptr);
    ZelH264ScalabilityInfo ssei;
    ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(&ssei, 3, alloc.Get()));
    ZelH264Pacsi pacsi;
    ZelH264PacsiConstruct(&pacsi, alloc.Get());
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    Run();
    ASSERT_EQ(sent.size(), 1u);

    struct Packet
    {
        int sequence, temporalId, tl0;
        bool idr, s, e, ssei;
    };
    auto arrive = [&](const Packet &p) {
        ASSERT_TRUE(ReceiveRtp(9, p.sequence));
        if (p.sequence == 100)
        {
            ASSERT_TRUE(ZelRtcpSessionSetNackWindow(&session, 9, 1024));
        }
        pacsi.header.temporalId = (ZelUint8)p.temporalId;
        pacsi.header.idrFlag = p.idr;
        pacsi.y = 1;
        pacsi.s = p.s;
        pacsi.e = p.e;
        pacsi.tl0PicIdx = (ZelUint8)p.tl0;
        pacsi.idrPicId = 1;
        ZelBool duplicate = ZEL_FALSE;
        EXPECT_TRUE(ZelH264SvcPacketTrackerPacketReceived(&tracker, (ZelUint16)p.sequence, &pacsi,
                                                          p.ssei ? &ssei : nullptr, nullptr, &duplicate));
    };
    VirtualNow() += kSec;
    arrive({100, 0, 0, true, true, true, true});
    arrive({103, 2, 1, false, true, true, false});  // 101 and 102 lost
    arrive({106, 0, 2, false, true, true, false});  // 104 and 105 lost too
    EXPECT_EQ(session.nackMemberCount, 1u);
    RunUntil(VirtualNow() + 5 * kMs);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Describe(sent[1].bytes), "RR0 SDES1 RTPFB1");
    ZelRtcpPacket packet;
    Parse(sent[1].bytes, &packet);
    EXPECT_EQ(packet.subpackets.begin[2].nack.pid, 101);
    EXPECT_EQ(packet.subpackets.begin[2].nack.blp, 0x000D);  // 102, 104, 105
    ZelRtcpPacketDestruct(&packet);

    // The TL0 packet 102 arrives: nothing is needed any more.
    arrive({102, 0, 1, false, true, true, false});
    EXPECT_EQ(session.nackMemberCount, 0u);
    ZelH264PacsiDestruct(&pacsi);
    ZelH264ScalabilityInfoClear(&ssei);
    ZelH264SvcPacketTrackerDestruct(&tracker);
}

// Bounds on what peers and stuck feedback can make the session keep --------------------------

TEST_F(ZelRtcpSessionTest, RemoteMemberTableStopsAtItsBound)
{
    Make(ZEL_RTCP_PROFILE_FEEDBACK);
    Local(1, "me@example.com");
    size_t refused = 0;
    for (ZelUint32 i = 0; i < 100000; i++)
        refused += !ReceiveRtp(0x10000 + i, 1);
    EXPECT_EQ(RemoteCount(), ZEL_RTCP_MAX_REMOTE_MEMBERS);
    EXPECT_EQ(refused, 100000u - ZEL_RTCP_MAX_REMOTE_MEMBERS);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "remote members, not adding source"), 1u) << "once per run";
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Couldn't get/add remote member"), 0u);
    // Known members still count; SDES and FIRs for new ones are refused too.
    EXPECT_TRUE(ReceiveRtp(0x10000, 2));
    EXPECT_FALSE(ZelRtcpSessionSendFir(&session, 7));
    ReceiveRtcp(Hex("80C90001 00000007 81CA0002 00000007 01000000"));
    EXPECT_EQ(RemoteCount(), ZEL_RTCP_MAX_REMOTE_MEMBERS);
    // Room again, then a new run of refusals is logged again.
    ASSERT_TRUE(ZelRtcpSessionRemoveRemoteMember(&session, 0x10001));
    EXPECT_TRUE(ReceiveRtp(7, 1));
    EXPECT_FALSE(ReceiveRtp(8, 1));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "remote members, not adding source"), 2u);
}

TEST_F(ZelRtcpSessionTest, PendingFeedbackStopsAtItsBound)
{
    Make(ZEL_RTCP_PROFILE_FEEDBACK);
    Local(1, "me@example.com");
    for (int i = 0; i < 10000; i++)
        ASSERT_TRUE(ZelRtcpSessionSendOldAbaFeedback(&session, (ZelUint32)i, 1, 1, 1, 1));
    EXPECT_EQ(PendingCount(), ZEL_RTCP_MAX_PENDING_FEEDBACK);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "dropping the oldest"), 1u);
    // The newest are kept.
    EXPECT_EQ(Pending(0)->oldAbafb.timestamp,
              10000u - ZEL_RTCP_MAX_PENDING_FEEDBACK);
    EXPECT_EQ(Pending(ZEL_RTCP_MAX_PENDING_FEEDBACK - 1)->oldAbafb.timestamp,
              9999u);
    // Started, the queue goes out in datagrams within the limit.
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));
    Run();
    EXPECT_EQ(PendingCount(), 0u);
    EXPECT_GT(sent.size(), 20u);
    for (const Datagram &d : sent)
        EXPECT_LE(d.bytes.size(), ZEL_RTCP_MAX_NETWORK_PACKET - ZEL_RTCP_DEFAULT_OVERHEAD);
}

TEST_F(ZelRtcpSessionTest, NegativeRoundTripLeavesTheEstimate)
{
    Make(ZEL_RTCP_PROFILE_REGULAR);
    Local(1, "me@example.com");
    // Our association: NTP 0xE0000000.00000000 now.
    ASSERT_TRUE(ZelRtcpSessionAssociateTimestamps(&session, 1, 0, 0xE0000000ull << 32));
    VirtualNow() += kSec;
    // A report whose LSR is 0.5 s before now and DLSR 0.25 s: RTT 0.25 s.
    ReceiveRtcp(Hex("81C90007 00000009 00000001 00000000 00000000 00000000 00008000 00004000"));
    ZelTime rtt = ZelRtcpRemoteMemberGetRoundTripTime(Remote(9));
    EXPECT_NEAR((double)rtt, 0.25e9, 1e3);
    // A DLSR longer than the time since the SR: negative, not folded in.
    ReceiveRtcp(Hex("81C90007 00000009 00000001 00000000 00000000 00000000 00008000 00010000"));
    EXPECT_EQ(ZelRtcpRemoteMemberGetRoundTripTime(Remote(9)), rtt);
}

}  // namespace
