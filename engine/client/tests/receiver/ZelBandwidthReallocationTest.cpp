// The reallocation of the send bandwidth among the source types on virtual
// time: where it stops, audio first, the video and application split by the
// application shaper's drain time, the application target by the age of its
// oldest queued packet, and the summary every 500 ms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelClientSender.h"
#include "ZelClientSessionTestFixture.h"
#include "ZelMediaConnection.h"

namespace {

const ZelUint32 kVideo = ZEL_CLIENT_MEDIA_TYPE_VIDEO;
const ZelUint32 kAudio = ZEL_CLIENT_MEDIA_TYPE_AUDIO;
const ZelUint32 kData = ZEL_CLIENT_MEDIA_TYPE_APPLICATION;
const ZelTime kMs = 1000000;

class BandwidthReallocationTest : public zeltest::ClientSessionFixture
{
protected:
    BandwidthReallocationTest()
    {
        ZelClientMediaSessionRegisterEncoderPlugIn(&session, "TEST", &zeltest::g_testEncoderOps, 0);
        if (made)
            made = zeltest::SetPeerFormats(&session, kVideo, zeltest::StandardTestFormats());
    }
    ~BandwidthReallocationTest() override
    {
        for (ZelClientSender *s : senders)
            ZelClientSenderRemoveReference(s);
    }

    // A started source of the type whose encoder has the range given.
    ZelClientSender *Source(ZelUint32 type, ZelUint32 id, ZelUint32 min, ZelUint32 max)
    {
        if (ZelClientMediaSessionGetMediaConnection(&session, type) == nullptr)
        {
            EXPECT_NE(zeltest::AddTestConnection(&session, &transport, type, {{96, "TEST"}}), nullptr);
            EXPECT_TRUE(zeltest::SetPeerFormats(&session, type, {{96, "TEST"}}));
        }
        zeltest::TestCodec().ranges[id] = {min, max};
        ZelSource source;
        ZelSourceConstruct(&source, type, id, alloc.get());
        ZelUint32 status = 99;
        ZelClientSender *s = ZelClientMediaSessionRegisterLocalSource(&session, &source, nullptr, &status);
        ZelSourceDestruct(&source);
        EXPECT_NE(s, nullptr);
        if (s == nullptr)
            return nullptr;
        senders.push_back(s);
        ZelMedia format;
        ZelMediaConstruct(&format, 96, "TEST", alloc.get());
        format.clockRate = 90000;
        EXPECT_TRUE(ZelClientSenderSelectCodec(s, &format));
        ZelMediaDestruct(&format);
        EXPECT_TRUE(ZelClientMediaSessionStartSource(&session, id));
        return s;
    }

    void Limits(ZelUint32 maximum, ZelUint32 remote)
    {
        ZelMutexLock(&session.state->localLock);
        session.state->maxSendBandwidth = maximum;
        session.state->peerBandwidth = remote;
        ZelMutexUnlock(&session.state->localLock);
    }

    ZelUint32 Allocation(ZelUint32 type) { return ZelRateShaperSetGetBitRate(&session.state->shaperSet, type); }
    ZelUint32 Target(ZelUint32 type) { return session.state->targetEncodeBitRate[type]; }
    void SetStoredDelay(ZelUint32 ms) { session.state->lastApplicationDelay = ms; }

    std::vector<ZelClientSender *> senders;
};

TEST_F(BandwidthReallocationTest, AnyLimitOfZeroStopsIt)
{
    ASSERT_TRUE(made);
    Source(kVideo, 10, 0, 2000000);
    ZelBandwidthReallocationCalculate(&session);
    const ZelUint32 before = Allocation(kVideo);
    struct Row
    {
        ZelUint32 maximum, remote, available;
        const char *text;
    } rows[] = {
        {0, 500000, ZEL_ABA_RATE_NONE, "No bandwidth is available for reallocation: max 0, remote 500000, avail 4294967295"},
        {500000, 0, ZEL_ABA_RATE_NONE, "No bandwidth is available for reallocation: max 500000, remote 0, avail 4294967295"},
        {500000, 600000, 0, "No bandwidth is available for reallocation: max 500000, remote 600000, avail 0"},
    };
    for (const Row &r : rows)
    {
        Limits(r.maximum, r.remote);
        ZelAbaSetSendRate(&session.state->aba, r.available);
        ZelBandwidthReallocationCalculate(&session);
        EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, r.text), 1u) << r.text;
        EXPECT_EQ(Allocation(kVideo), before);
    }
}

// Without an estimate the total is min(maximum, remote); audio takes its
// range's maximum, or its minimum when the total is below that; types with
// a connection but no source get 0.
TEST_F(BandwidthReallocationTest, AudioIsServedFirstFromItsRange)
{
    ASSERT_TRUE(made);
    Source(kAudio, 20, 8000, 64000);
    // Audio has no shaper: its allocation shows in the summary (kbit/s).
    auto calculate = [&](const char *allocation) {
        ZelTimeVirtualClockAdvance(1000 * kMs);
        log.Clear();
        ZelBandwidthReallocationCalculate(&session);
        EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, allocation), 1u) << allocation;
    };
    Limits(300000, 200000);
    calculate("\nAudio: tx-br     0, alloc    64,");
    EXPECT_EQ(Target(kAudio), 64000u);
    EXPECT_EQ(Allocation(kVideo), 0u);
    EXPECT_EQ(Target(kVideo), 0u);
    Limits(300000, 50000);
    calculate("\nAudio: tx-br     0, alloc     8,");
    // A maximum set for the source caps it.
    ASSERT_TRUE(ZelClientMediaSessionSetMaxEncodeBitRateSource(&session, 20, 6000));
    calculate("\nAudio: tx-br     0, alloc     6,");
    EXPECT_EQ(Target(kAudio), 6000u);
}

// Video and application: below the video minimum 4:1; otherwise by the
// application queue's drain time (a stored delay halves on each run with an
// empty queue): 500 ms gives 80/20, 1000 ms or more 60/40, and at 0 video
// takes everything while the application keeps 1000 bit/s.
TEST_F(BandwidthReallocationTest, VideoAndApplicationSplitByTheApplicationQueue)
{
    ASSERT_TRUE(made);
    ASSERT_NE(zeltest::AddTestConnection(&session, &transport, kData, {{96, "TEST"}}), nullptr);
    zeltest::TestCodec().qualityLevel = 3;
    Source(kVideo, 30, 1000000, 0xFFFFFFFFu);
    Source(kData, 31, 0, 0xFFFFFFFFu);
    Limits(500000, 500000);
    ZelBandwidthReallocationCalculate(&session);
    EXPECT_EQ(Allocation(kVideo), 400000u);
    EXPECT_EQ(Allocation(kData), 100000u);

    zeltest::TestCodec().ranges[30] = {0, 0xFFFFFFFFu};
    Limits(1000000, 1000000);
    struct Row
    {
        ZelUint32 stored, video, data, storedAfter;
    } rows[] = {
        {1000, 800000, 200000, 500},  // drain time 500 ms
        {4000, 600000, 400000, 2000},
        {2, 980000, 20000, 1},        // 1 ms: the table's floor of 5 %
        {1, 1000000, 1000, 0},
    };
    for (const Row &r : rows)
    {
        SetStoredDelay(r.stored);
        ZelBandwidthReallocationCalculate(&session);
        EXPECT_EQ(Allocation(kVideo), r.video) << r.stored;
        EXPECT_EQ(Allocation(kData), r.data) << r.stored;
        EXPECT_EQ(session.state->lastApplicationDelay, r.storedAfter) << r.stored;
    }
    // At the default limits of 100,000,000 bit/s the percentages need 64 bits.
    Limits(100000000, 100000000);
    SetStoredDelay(1000);
    ZelBandwidthReallocationCalculate(&session);
    EXPECT_EQ(Allocation(kVideo), 80000000u);
    EXPECT_EQ(Allocation(kData), 20000000u);
    Limits(1000000, 1000000);
    // Below quality level 3 the application's share is the largest.
    zeltest::TestCodec().qualityLevel = 2;
    SetStoredDelay(1000);
    ZelBandwidthReallocationCalculate(&session);
    EXPECT_EQ(Allocation(kVideo), 600000u);
}

// An application packet waiting more than a second sets the application
// target to 0.
TEST_F(BandwidthReallocationTest, AStaleApplicationQueueStopsItsEncoders)
{
    ASSERT_TRUE(made);
    ASSERT_NE(zeltest::AddTestConnection(&session, &transport, kData, {{96, "TEST"}}), nullptr);
    ZelClientSender *data = Source(kData, 40, 0, 0xFFFFFFFFu);
    ASSERT_NE(data, nullptr);
    Limits(1000000, 1000000);
    ZelBandwidthReallocationCalculate(&session);
    EXPECT_EQ(Target(kData), 1000000u);

    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, alloc.get());
    header.ssrc = 40;
    header.payloadType = 96;
    ZelDataBuffer payload;
    ZelDataBufferConstructWithBytes(&payload, "abcd", 4, alloc.get());
    ASSERT_GT(ZelClientMediaSessionSend(&session, kData, &header, nullptr, &payload, nullptr,
                                        ZelTimeGetCurrentMonotonicTime(), ZEL_FALSE, 0, 0, -1, 0, data),
              0u);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
    ZelTimeVirtualClockAdvance(1001 * kMs);  // the shaper's timer does not run meanwhile
    ZelBandwidthReallocationCalculate(&session);
    EXPECT_EQ(Target(kData), 0u);
}

TEST_F(BandwidthReallocationTest, TheSummaryComesEvery500Ms)
{
    ASSERT_TRUE(made);
    Source(kVideo, 50, 0, 2000000);
    ZelTimeVirtualClockAdvance(1000 * kMs);
    log.Clear();
    for (int run = 0; run < 10; run++)
    {
        ZelBandwidthReallocationCalculate(&session);
        ZelTimeVirtualClockAdvance(100 * kMs);
    }
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "\nVideo: tx-br"), 2u);
}

// Starting the first video or application source puts the estimator back
// into its start-up phase; a second one does not. A new maximum reallocates,
// the same one does nothing.
TEST_F(BandwidthReallocationTest, StartingAndLimitsDriveTheEstimatorAndTheAllocation)
{
    ASSERT_TRUE(made);
    ZelAba *aba = &session.state->aba;
    auto dirty = [&] {
        ZelMutexLock(&aba->lock);
        aba->inStartup = 0;
        aba->firstPacketTime = 5;
        aba->hasEstimate = 1;
        ZelMutexUnlock(&aba->lock);
    };
    dirty();
    Source(kVideo, 60, 0, 2000000);
    EXPECT_EQ(aba->inStartup, 1);
    EXPECT_EQ(aba->firstPacketTime, 0);
    EXPECT_EQ(aba->hasEstimate, 0);
    dirty();
    Source(kVideo, 61, 0, 2000000);
    EXPECT_EQ(aba->inStartup, 0);
    EXPECT_EQ(aba->hasEstimate, 1);

    ZelClientMediaSessionSetMaxSendBandwidth(&session, 700000);
    EXPECT_EQ(Allocation(kVideo), 700000u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "max TX bandwidth 700000 set"), 1u);
    ZelClientMediaSessionSetMaxSendBandwidth(&session, 700000);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "max TX bandwidth 700000 set"), 1u);

    ZelClientMediaSessionSetAbaThreshold(&session, 3);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Invalid ABA algorithm DDT leve 3"), 1u);
}

TEST_F(BandwidthReallocationTest, AdviceNamesTheAvailableOrALargerMaximum)
{
    ASSERT_TRUE(made);
    ZelString advice;
    ZelStringConstructCStr(&advice, "", alloc.get());
    Limits(1000000, 1000000);
    ASSERT_TRUE(ZelClientMediaSessionGetBandwidthAdvice(&session, &advice));
    EXPECT_STREQ(ZelStringCStr(&advice), " Good uplink channel: Increase your Tx Bandwidth to 1100.");
    ZelAbaSetSendRate(&session.state->aba, 300000);
    ASSERT_TRUE(ZelClientMediaSessionGetBandwidthAdvice(&session, &advice));
    EXPECT_STREQ(ZelStringCStr(&advice), " Your available bandwidth is 300.");
    ZelStringDestruct(&advice);
}

}  // namespace
