#include <cstring>

#include "ZelMediaTestSupport.h"
#include "ZelRtcpMemberData.h"
#include "ZelTime.h"

using namespace zelmediatest;

namespace {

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
        g_now = 1000 * ZEL_TIME_NS_PER_SEC;
        ZelTimeSetMonotonicHook(Clock, nullptr);
        ZelRtpHeaderConstruct(&header, alloc.Get());
    }
    void TearDown() override
    {
        ZelRtpHeaderDestruct(&header);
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
    const Expected expected[] = {{0, 0, 65537, 39}, {0, 0, 3006, 28}, {128, 2, 3010, 25}};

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
            const Expected &e = expected[report++];
            EXPECT_EQ(block.ssrc, 42u);
            EXPECT_EQ(block.fractionLost, e.fraction) << report;
            EXPECT_EQ((ZelInt32)(block.cumulativeLost << 8) >> 8, e.cumulative) << report;
            EXPECT_EQ(block.extendedHighestSequence, e.extendedMax) << report;
            EXPECT_EQ(block.jitter, e.jitter) << report;
            EXPECT_EQ(block.lastSr, 0u);
            EXPECT_EQ(block.delaySinceLastSr, 0u);
            EXPECT_FALSE(ZelRtcpRemoteMemberBuildReportBlock(&m, &block)) << "nothing new, no block";
            continue;
        }
        g_now = start + a.ms * ZEL_TIME_NS_PER_MS;
        header.sequenceNumber = (ZelUint16)a.sequence;
        header.timestamp = a.timestamp;
        EXPECT_TRUE(ZelRtcpRemoteMemberRtpReceived(&m, &header));
    }
    EXPECT_EQ(report, 3u);
    ZelRtcpRemoteMemberDestruct(&m);
}

TEST_F(ZelRtcpMemberDataTest, ReportBlockCarriesLsrAndDlsrAfterAnSr)
{
    ZelRtcpRemoteMember m;
    ZelRtcpRemoteMemberConstruct(&m, 1, 8000, alloc.Get());
    ZelRtcpSr sr;
    ZelRtcpSrConstructDefault(&sr, alloc.Get());
    sr.ntpTimestamp = 0x0001234556789ABCull;
    ZelRtcpRemoteMemberSrReceived(&m, &sr);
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
    ZelUint64 association = ((ZelUint64)2208988801u << 32) | 0x80000000u;
    EXPECT_EQ(sr.ntpTimestamp, association + (1ull << 32));
    EXPECT_EQ(sr.rtpTimestamp, 777u + 90000u);
    EXPECT_FALSE(ZelRtcpLocalMemberGetSentSinceReport(&m));

    // The profile extension goes out once, in the next report.
    EXPECT_FALSE(ZelRtcpLocalMemberSetProfileExtensionBytes(&m, "abc", 3, ZEL_FALSE));
    ASSERT_TRUE(ZelRtcpLocalMemberSetProfileExtensionBytes(&m, "abcd", 4, ZEL_FALSE));
    ASSERT_TRUE(ZelRtcpLocalMemberSetProfileExtensionBytes(&m, "efgh", 4, ZEL_TRUE));
    ZelRtcpRr rr;
    ZelRtcpRrConstructDefault(&rr, alloc.Get());
    ASSERT_TRUE(ZelRtcpLocalMemberPopulateRr(&m, &rr));
    EXPECT_EQ(rr.ssrc, 7u);
    EXPECT_EQ(Of(&rr.extensions), Hex("61626364 65666768"));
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
    EXPECT_EQ(ZelRtcpLocalMemberCalculateRoundTripTime(&local, 1, 1), ZEL_TIME_MAX) << "never associated";
    header.timestamp = 0;
    ZelRtcpLocalMemberUpdateFromRtp(&local, &header, 1, 10 * ZEL_TIME_NS_PER_SEC);
    ZelUint64 srNtp = local.recentNtp;
    ZelUint32 lsr = (ZelUint32)(srNtp >> 16);
    // The receiver held the SR for 0.25 s; the report arrives 0.35 s after
    // the SR left: 100 ms round trip (to NTP resolution).
    g_now += 350 * ZEL_TIME_NS_PER_MS;
    ZelTime rtt = ZelRtcpLocalMemberCalculateRoundTripTime(&local, lsr, 16384);
    EXPECT_NEAR((double)rtt, 100e6, 20e3);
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
    g_now += 3 * 3600 * ZEL_TIME_NS_PER_SEC + ZEL_TIME_NS_PER_SEC / 4;
    ASSERT_TRUE(ZelRtcpLocalMemberPopulateSr(&local, &sr));
    EXPECT_EQ(sr.ntpTimestamp, associated + ((ZelUint64)(3 * 3600) << 32) + 0x40000000u);
    EXPECT_EQ(sr.rtpTimestamp, (ZelUint32)((3 * 3600 + 0.25) * 90000));
    ZelRtcpSrDestruct(&sr);
    ZelUint32 lsr = (ZelUint32)(associated >> 16);
    ZelTime rtt = ZelRtcpLocalMemberCalculateRoundTripTime(&local, lsr, 0xFFFFFFFFu);
    EXPECT_NEAR((double)rtt, (3 * 3600 + 0.25 - 65536.0) * 1e9, 1e5);
    ZelRtcpLocalMemberDestruct(&local);
}

TEST_F(ZelRtcpMemberDataTest, SdesItemsAndCname)
{
    ZelRtcpLocalMember m;
    ZelRtcpLocalMemberConstruct(&m, 9, 8000, alloc.Get());
    ZelBool changed = ZEL_TRUE;
    EXPECT_TRUE(ZelRtcpLocalMemberSetSdesItem(&m, ZEL_RTCP_SDES_NAME, nullptr, &changed));
    EXPECT_FALSE(changed) << "removing an absent item";
    EXPECT_TRUE(ZelRtcpLocalMemberSetSdesItem(&m, ZEL_RTCP_SDES_NAME, "Ann", &changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(ZelRtcpLocalMemberSetSdesItem(&m, ZEL_RTCP_SDES_CNAME, "ann@host", &changed));
    EXPECT_TRUE(ZelRtcpLocalMemberSetSdesItem(&m, ZEL_RTCP_SDES_NAME, "Ann", &changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(ZelRtcpLocalMemberSetSdesItem(&m, ZEL_RTCP_SDES_NOTE, std::string(256, 'x').c_str(), &changed));
    EXPECT_TRUE(ZelRtcpLocalMemberSetSdesItem(&m, ZEL_RTCP_SDES_NOTE, std::string(255, 'x').c_str(), &changed));

    ZelRtcpSdesChunk chunk;
    ZelRtcpSdesChunkConstruct(&chunk, 0, alloc.Get());
    ASSERT_TRUE(ZelRtcpLocalMemberBuildSdesChunk(&m, &chunk));
    EXPECT_EQ(chunk.ssrc, 9u);
    EXPECT_EQ(ZelVector_ZelRtcpSdesItemSize(&chunk.items), 3u);
    ASSERT_TRUE(ZelRtcpLocalMemberBuildMinimalSdesChunk(&m, &chunk));
    ASSERT_EQ(ZelVector_ZelRtcpSdesItemSize(&chunk.items), 1u);
    EXPECT_EQ(chunk.items.begin->type, ZEL_RTCP_SDES_CNAME);
    EXPECT_TRUE(ZelStringEqualCStr(&chunk.items.begin->value, "ann@host"));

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
    ZelRtcpRemoteMemberClearNack(&r, 12);
    EXPECT_FALSE(ZelRtcpRemoteMemberHasPendingNacks(&r));
    EXPECT_TRUE(ZelRtcpRemoteMemberIsNackPending(&copy, 12));
    ASSERT_TRUE(ZelRtcpRemoteMemberSetNackWindow(&copy, 0));
    EXPECT_FALSE(ZelRtcpRemoteMemberSendNack(&copy, 13));
    EXPECT_EQ(ZelRtcpRemoteMemberNextFirSeq(&copy), 0);
    EXPECT_EQ(ZelRtcpRemoteMemberNextFirSeq(&copy), 1);
    EXPECT_TRUE(ZelRtcpRemoteMemberGetFirPending(&copy));
    ZelRtcpRemoteMemberDestruct(&copy);
    ZelRtcpRemoteMemberDestruct(&r);
}

}  // namespace
