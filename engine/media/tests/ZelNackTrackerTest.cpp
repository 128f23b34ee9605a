#include <cstring>

#include "ZelMediaTestSupport.h"
#include "ZelNackTracker.h"
#include "ZelRtcpPacket.h"
#include "ZelRtpSendDelayHistory.h"

using namespace zelmediatest;

namespace {

class ZelNackTrackerTest : public MediaTest
{
protected:
    void SetUp() override
    {
        ASSERT_NE(ZelNackTrackerConstruct(&tracker, 1024, alloc.Get()), nullptr);
        ZelRtcpPacketConstruct(&packet, alloc.Get());
    }
    void TearDown() override
    {
        ZelRtcpPacketDestruct(&packet);
        ZelNackTrackerDestruct(&tracker);
        MediaTest::TearDown();
    }
    void Receive(ZelUint16 first, ZelUint16 last)
    {
        for (ZelUint16 s = first;; s++)
        {
            ZelNackTrackerPacketReceived(&tracker, s);
            if (s == last)
                break;
        }
    }
    // (PID, BLP) of the NACK subpackets appended to the packet.
    std::vector<std::pair<int, int>> Groups()
    {
        std::vector<std::pair<int, int>> out;
        for (ZelUint32 i = 0; i < ZelRtcpPacketGetCount(&packet); i++)
        {
            ZelRtcpSubpacket *s = ZelRtcpPacketGetSubpacket(&packet, i);
            EXPECT_EQ(s->packetType, ZEL_RTCP_PT_RTPFB);
            EXPECT_EQ(s->nack.senderSsrc, 7u);
            EXPECT_EQ(s->nack.mediaSsrc, 9u);
            out.push_back({s->nack.pid, s->nack.blp});
        }
        return out;
    }

    ZelNackTracker tracker;
    ZelRtcpPacket packet;
};

TEST_F(ZelNackTrackerTest, SingleNackIsRepeatedWithoutCountingTwice)
{
    Receive(1, 10);
    ZelNackTrackerPacketReceived(&tracker, 12);
    EXPECT_TRUE(ZelNackTrackerSendNack(&tracker, 11));
    EXPECT_TRUE(ZelNackTrackerIsNackPending(&tracker, 11));
    ASSERT_TRUE(ZelNackTrackerAppendNackPackets(&tracker, 7, 9, &packet));
    EXPECT_EQ(Groups(), (std::vector<std::pair<int, int>>{{11, 0}}));
    EXPECT_EQ(ZelNackTrackerGetNacksSent(&tracker), 1u);
    ZelRtcpPacketTruncate(&packet, 0);
    ASSERT_TRUE(ZelNackTrackerAppendNackPackets(&tracker, 7, 9, &packet));
    EXPECT_EQ(Groups(), (std::vector<std::pair<int, int>>{{11, 0}}));
    EXPECT_EQ(ZelNackTrackerGetNacksSent(&tracker), 1u);

    // The retransmission arrives: its SENT slot becomes received.
    EXPECT_TRUE(ZelNackTrackerPacketReceived(&tracker, 11));
    EXPECT_EQ(ZelNackTrackerGetNeeded(&tracker), 0u);
    EXPECT_FALSE(ZelNackTrackerIsNackPending(&tracker, 11));
    EXPECT_EQ(ZelNackTrackerGetReceived(&tracker), 12u);
}

TEST_F(ZelNackTrackerTest, GroupsWithinSixteenShareOnePid)
{
    ZelNackTracker fresh;
    ASSERT_NE(ZelNackTrackerConstruct(&fresh, 1024, alloc.Get()), nullptr);
    ZelNackTrackerPacketReceived(&fresh, 10);
    for (ZelUint16 s : {11, 13, 28})
        EXPECT_TRUE(ZelNackTrackerSendNack(&fresh, s));
    ASSERT_TRUE(ZelNackTrackerAppendNackPackets(&fresh, 7, 9, &packet));
    EXPECT_EQ(Groups(), (std::vector<std::pair<int, int>>{{11, 0x0002}, {28, 0x0000}}));
    EXPECT_EQ(ZelNackTrackerGetNacksSent(&fresh), 3u);
    ZelNackTrackerDestruct(&fresh);
}

TEST_F(ZelNackTrackerTest, WindowCases)
{
    struct Case
    {
        const char *name;
        std::vector<int> received;  // in order; -1 marks a NACK request for the next value
        int probe;
        bool probeResult;
        ZelUint32 receivedCount;
        bool latestValid;
        int latest;
    };
    const Case cases[] = {
        {"wrap 65535 to 0 slides", {65534, 65535}, 0, true, 3, true, 0},
        {"1024 behind is refused", {2000}, 976, false, 1, true, 2000},
        {"1023 behind is accepted", {2000}, 977, true, 2, true, 2000},
        {"1024 ahead resets", {10, 11, 12}, 1036, true, 1, true, 1036},
        {"1023 ahead slides", {10, 11, 12}, 1035, true, 2, true, 1035},
        {"duplicate counts once", {5, 6}, 6, true, 2, true, 6},
    };
    for (const Case &c : cases)
    {
        ZelNackTracker t;
        ASSERT_NE(ZelNackTrackerConstruct(&t, 1024, alloc.Get()), nullptr);
        for (int s : c.received)
            ZelNackTrackerPacketReceived(&t, (ZelUint16)s);
        EXPECT_EQ(ZelNackTrackerPacketReceived(&t, (ZelUint16)c.probe), c.probeResult) << c.name;
        EXPECT_EQ(ZelNackTrackerGetReceived(&t), c.receivedCount) << c.name;
        EXPECT_EQ(ZelNackTrackerGetLatestValid(&t), c.latestValid) << c.name;
        EXPECT_EQ(ZelNackTrackerGetLatest(&t), c.latest) << c.name;
        ZelNackTrackerDestruct(&t);
    }
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Not tracking packet, s="), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "seq=976: not in range (latest seen=2000)"), 1u);
}

TEST_F(ZelNackTrackerTest, ResetByJumpForgetsNacksSent)
{
    ZelNackTrackerPacketReceived(&tracker, 10);
    ZelNackTrackerSendNack(&tracker, 12);
    ASSERT_TRUE(ZelNackTrackerAppendNackPackets(&tracker, 7, 9, &packet));
    EXPECT_EQ(ZelNackTrackerGetNacksSent(&tracker), 1u);
    ZelNackTrackerPacketReceived(&tracker, 12 + 1024);
    EXPECT_EQ(ZelNackTrackerGetNacksSent(&tracker), 0u);
    EXPECT_EQ(ZelNackTrackerGetNeeded(&tracker), 0u);
}

TEST_F(ZelNackTrackerTest, ClearCases)
{
    // Latest 8 after NACKs for 3..8; clear ranges are half-open and never
    // clear latest.
    struct Case
    {
        const char *name;
        int op;  // 0 ClearNack(a), 1 ClearNacks(a, b), 2 ClearNacksBefore(a)
        int a, b;
        std::vector<int> stillPending;
    };
    const Case cases[] = {
        {"one", 0, 5, 0, {3, 4, 6, 7, 8}},
        {"range 5..10 stops before latest", 1, 5, 10, {3, 4, 8}},
        {"range before the window", 1, 60000, 60010, {3, 4, 5, 6, 7, 8}},
        {"empty range", 1, 6, 6, {3, 4, 5, 6, 7, 8}},
        {"before 6", 2, 6, 0, {6, 7, 8}},
        {"before past latest", 2, 20, 0, {8}},
    };
    for (const Case &c : cases)
    {
        ZelNackTracker t;
        ASSERT_NE(ZelNackTrackerConstruct(&t, 1024, alloc.Get()), nullptr);
        ZelNackTrackerPacketReceived(&t, 2);
        for (ZelUint16 s = 3; s <= 8; s++)
            ZelNackTrackerSendNack(&t, s);
        if (c.op == 0)
            EXPECT_TRUE(ZelNackTrackerClearNack(&t, (ZelUint16)c.a));
        else if (c.op == 1)
            EXPECT_TRUE(ZelNackTrackerClearNacks(&t, (ZelUint16)c.a, (ZelUint16)c.b));
        else
            EXPECT_TRUE(ZelNackTrackerClearNacksBefore(&t, (ZelUint16)c.a));
        std::vector<int> pending;
        for (int s = 0; s <= 10; s++)
            if (ZelNackTrackerIsNackPending(&t, (ZelUint16)s))
                pending.push_back(s);
        EXPECT_EQ(pending, c.stillPending) << c.name;
        EXPECT_EQ(ZelNackTrackerGetNeeded(&t), c.stillPending.size()) << c.name;
        ZelNackTrackerDestruct(&t);
    }
}

TEST_F(ZelNackTrackerTest, ClearOnReceivedKeepsItAndClearedSlotCanStillArrive)
{
    Receive(1, 5);
    ZelNackTrackerSendNack(&tracker, 7);
    ZelNackTrackerClearNack(&tracker, 3);
    EXPECT_EQ(ZelNackTrackerGetReceived(&tracker), 5u);
    ZelNackTrackerClearNack(&tracker, 7);
    EXPECT_EQ(ZelNackTrackerGetSlotState(&tracker, 7), ZEL_NACK_UNKNOWN);
    EXPECT_EQ(ZelNackTrackerGetReceived(&tracker), 5u);
    EXPECT_TRUE(ZelNackTrackerPacketReceived(&tracker, 7));
    EXPECT_EQ(ZelNackTrackerGetReceived(&tracker), 6u);
}

TEST_F(ZelNackTrackerTest, LossFraction)
{
    EXPECT_EQ(ZelNackTrackerGetLossFraction(&tracker), 0u);
    // Earliest 65500, latest 100, 130 received: 137 expected, 7 lost.
    // Build the exact span: receive all but 7 of 65500..100.
    ZelNackTracker t;
    ASSERT_NE(ZelNackTrackerConstruct(&t, 1024, alloc.Get()), nullptr);
    int received = 0;
    for (int k = 0; k < 137; k++)
    {
        ZelUint16 s = (ZelUint16)(65500 + k);
        if (k == 0 || k == 136 || k % 19 != 5)
        {
            ZelNackTrackerPacketReceived(&t, s);
            received++;
        }
    }
    ASSERT_EQ(received, 130);
    EXPECT_EQ(ZelNackTrackerGetEarliest(&t), 65500);
    EXPECT_EQ(ZelNackTrackerGetLatest(&t), 100);
    EXPECT_EQ(ZelNackTrackerGetLossFraction(&t), (ZelUint32)((7ull << 32) / 137));
    ZelNackTrackerDestruct(&t);

    // More counted as received than the span expects is no loss, not
    // total loss.
    ZelNackTrackerPacketReceived(&tracker, 500);
    tracker.received = 5;
    EXPECT_EQ(ZelNackTrackerGetLossFraction(&tracker), 0u);
    tracker.received = 1;
}

TEST_F(ZelNackTrackerTest, ResizeKeepsTheLatestStates)
{
    Receive(0, 999);
    ZelNackTrackerSendNack(&tracker, 1000);
    ZelNackTrackerPacketReceived(&tracker, 1001);
    ASSERT_TRUE(ZelNackTrackerResize(&tracker, 512));
    EXPECT_EQ(ZelNackTrackerGetSize(&tracker), 512u);
    EXPECT_EQ(ZelNackTrackerGetReceived(&tracker), 511u);
    EXPECT_EQ(ZelNackTrackerGetNeeded(&tracker), 1u);
    EXPECT_EQ(ZelNackTrackerGetEarliest(&tracker), 1001 - 511);
    EXPECT_TRUE(ZelNackTrackerIsNackPending(&tracker, 1000));
    EXPECT_EQ(ZelNackTrackerGetLatest(&tracker), 1001);
    ASSERT_TRUE(ZelNackTrackerResize(&tracker, 1024));
    EXPECT_EQ(ZelNackTrackerGetReceived(&tracker), 511u);
    EXPECT_FALSE(ZelNackTrackerResize(&tracker, 0));
}

TEST_F(ZelNackTrackerTest, SendNackCases)
{
    Receive(100, 110);
    EXPECT_FALSE(ZelNackTrackerSendNack(&tracker, (ZelUint16)(110 - 1024)));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Not sending NACK for packet"), 1u);
    EXPECT_TRUE(ZelNackTrackerSendNack(&tracker, 105));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Packet was already received"), 1u);
    EXPECT_TRUE(ZelNackTrackerSendNack(&tracker, 115));
    EXPECT_TRUE(ZelNackTrackerSendNack(&tracker, 115));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Packet was already being NACKed"), 1u);
    EXPECT_EQ(ZelNackTrackerGetNeeded(&tracker), 1u);
    EXPECT_EQ(ZelNackTrackerGetLatest(&tracker), 115);
}

TEST(ZelRtpSendDelayHistoryTest, MeanMaximumAndReset)
{
    ZelRuntimeTestAllocator alloc;
    ZelRtpSendDelayHistory h;
    EXPECT_EQ(ZelRtpSendDelayHistoryConstruct(&h, 0, alloc.Get()), nullptr);
    ASSERT_NE(ZelRtpSendDelayHistoryConstruct(&h, 60, alloc.Get()), nullptr);
    EXPECT_EQ(ZelRtpSendDelayHistoryGetMean(&h), 0);
    for (ZelTime ms : {10, 20, 30})
        ZelRtpSendDelayHistoryAdd(&h, ms * ZEL_TIME_NS_PER_MS);
    EXPECT_EQ(ZelRtpSendDelayHistoryGetMean(&h), 20 * ZEL_TIME_NS_PER_MS);
    EXPECT_EQ(ZelRtpSendDelayHistoryGetMax(&h), 30 * ZEL_TIME_NS_PER_MS);

    // 61 samples: the first (the largest) leaves the mean, not the maximum.
    ZelRtpSendDelayHistoryReset(&h);
    ZelRtpSendDelayHistoryAdd(&h, 1000);
    for (int i = 0; i < 60; i++)
        ZelRtpSendDelayHistoryAdd(&h, 10);
    EXPECT_EQ(ZelRtpSendDelayHistoryGetCount(&h), 60u);
    EXPECT_EQ(ZelRtpSendDelayHistoryGetMean(&h), 10);
    EXPECT_EQ(ZelRtpSendDelayHistoryGetMax(&h), 1000);

    ZelRtpSendDelayHistory copy;
    ASSERT_NE(ZelRtpSendDelayHistoryConstructCopy(&copy, &h), nullptr);
    ZelRtpSendDelayHistoryReset(&h);
    EXPECT_EQ(ZelRtpSendDelayHistoryGetMean(&h), 0);
    EXPECT_EQ(ZelRtpSendDelayHistoryGetMax(&h), 0);
    EXPECT_EQ(ZelRtpSendDelayHistoryGetMean(&copy), 10);
    ZelRtpSendDelayHistoryAdd(&h, -5);
    EXPECT_EQ(ZelRtpSendDelayHistoryGetMax(&h), 0);
    ASSERT_NE(ZelRtpSendDelayHistoryAssign(&copy, &h), nullptr);
    EXPECT_EQ(ZelRtpSendDelayHistoryGetMean(&copy), -5);
    ZelRtpSendDelayHistoryDestruct(&copy);
    ZelRtpSendDelayHistoryDestruct(&h);
    EXPECT_EQ(alloc.Outstanding(), 0);
}

}  // namespace
