#include <vector>

#include "ZelAba.h"
#include "ZelRateControlTestSupport.h"

using namespace zelratetest;

namespace {

struct Feedback
{
    ZelUint32 echoed, delay, receiveRate, loss, abaRate;
    ZelInt32 dd;
    ZelUint32 arrival;
    ZelAbaFeedbackType type;
};

constexpr ZelTime T0 = 1000 * kSec;

class AbaTest : public RateControlTest
{
protected:
    void SetUp() override
    {
        ZelTimeVirtualClockInstall(T0);
        ZelString name;
        ZelStringConstructCStr(&name, "call", alloc.Get());
        ASSERT_NE(ZelAbaConstruct(&aba, &AbaTest::OnFeedback, &name, this, alloc.Get()), nullptr);
        ZelStringDestruct(&name);
    }
    void TearDown() override
    {
        ZelAbaDestruct(&aba);
        ZelTimeVirtualClockUninstall();
        RateControlTest::TearDown();
    }
    static ZelBool OnFeedback(void *user, ZelUint32 echoed, ZelUint32 delay, ZelUint32 receiveRate, ZelUint32 loss,
                              ZelUint32 abaRate, ZelInt32 dd, ZelUint32 arrival, ZelAbaFeedbackType type)
    {
        static_cast<AbaTest *>(user)->feedback.push_back({echoed, delay, receiveRate, loss, abaRate, dd, arrival, type});
        return ZEL_TRUE;
    }
    ZelTime Now() { return ZelTimeGetCurrentMonotonicTime(); }
    // One packet now, sent at the clock's microseconds with the given RTT.
    void Packet(ZelUint32 rttUs, const ZelUint32 *seq = nullptr, ZelUint32 receiveRate = 1000000)
    {
        ZelUint32 tfrc[2] = {rttUs, (ZelUint32)(Now() / 1000)};
        ZelAbaRtpPacketReceived(&aba, tfrc, seq, Now(), receiveRate, nullptr);
    }
    void Advance(ZelTime by) { ZelTimeVirtualClockAdvance(by); }
    // Packets every 20 ms through the start-up second; the first after it feeds back.
    void PastStartup(ZelUint32 rttUs)
    {
        for (int i = 0; i < 50; ++i)
        {
            Packet(rttUs);
            Advance(20 * kMs);
        }
        ASSERT_TRUE(feedback.empty());
        Packet(rttUs);
        ASSERT_EQ(feedback.size(), 1u);
    }

    ZelAba aba;
    std::vector<Feedback> feedback;
};

TEST_F(AbaTest, StartsSilentForOneSecond)
{
    PastStartup(300000);
    const Feedback &f = feedback[0];
    EXPECT_EQ(f.echoed, (ZelUint32)(Now() / 1000));
    EXPECT_EQ(f.delay, 0u);
    EXPECT_EQ(f.receiveRate, 1000000u);
    EXPECT_EQ(f.loss, 0u);
    EXPECT_EQ(f.type, ZEL_ABA_FEEDBACK_ABAFB);
    // Steady 20 ms spacing, no queue: the estimator probes from 100 Mbit/s
    // with the largest candidate the old rate itself.
    EXPECT_EQ(f.abaRate, 100000000u);
    EXPECT_EQ(f.dd, 0);
    EXPECT_GT(f.arrival, 20000u);
    EXPECT_EQ(ZelAbaGetReceiveRate(&aba), 100000000u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "[call]: ABA Feedback sent with delayDifference 0 us, arrivalDifference "), 1u);
}

TEST_F(AbaTest, FeedbackAtMostOncePerRtt)
{
    PastStartup(300000);
    Advance(200 * kMs);
    Packet(300000);
    Advance(100 * kMs);
    Packet(300000);
    EXPECT_EQ(feedback.size(), 1u) << "0.2 s and 0.3 s after the feedback";
    Advance(10 * kMs);
    Packet(300000);
    EXPECT_EQ(feedback.size(), 2u) << "0.31 s after";
}

TEST_F(AbaTest, LongRttIsCappedAtHalfASecond)
{
    PastStartup(2000000);
    Advance(500 * kMs);
    Packet(2000000);
    EXPECT_EQ(feedback.size(), 1u);
    Advance(1);
    Packet(2000000);
    EXPECT_EQ(feedback.size(), 2u);
}

TEST_F(AbaTest, NewLossEventFeedsBackAtOnce)
{
    ZelUint32 seq = 1;
    for (int i = 0; i < 51; ++i, ++seq)
    {
        Packet(300000, &seq);
        Advance(20 * kMs);
    }
    ASSERT_EQ(feedback.size(), 1u);
    seq += 1;  // one lost
    for (int i = 0; i < 2; ++i, ++seq)
    {
        Packet(300000, &seq);
        Advance(kMs);
    }
    EXPECT_EQ(feedback.size(), 1u);
    Packet(300000, &seq);
    ASSERT_EQ(feedback.size(), 2u) << "the third after the gap declares the loss";
    EXPECT_GT(feedback[1].loss, 0u);
}

TEST_F(AbaTest, SenderMeasuresRttAndAdoptsTheEstimate)
{
    EXPECT_EQ(ZelAbaGetSendRate(&aba), ZEL_ABA_RATE_NONE);
    ZelRtcpPsfbAfbAbafb fb;
    ZelUint32 nowUs = (ZelUint32)(Now() / 1000);
    ZelRtcpPsfbAfbAbafbConstruct(&fb, 1, nowUs - 80000, 5000, 1000000, 0, 1200000, 30000, 1000000, alloc.Get());
    EXPECT_TRUE(ZelAbaFeedbackReceived(&aba, &fb));
    EXPECT_EQ(ZelAbaGetRtt(&aba), 75000u);
    // Congestion at 30 ms over 1 s, measured 1 Mbit/s: 5 % below it.
    EXPECT_EQ(ZelAbaGetSendRate(&aba), 950000u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO,
                     "[call]: ABA Feedback received with delayDifference 30000 us, arrivalDifference 1000000 us, recv "
                     "data rate 1000000 bps, recv ABA data rate 1200000 bps, prev local ABA data rate 100000000 bps, "
                     "new local ABA data rate 950000 bps"),
              1u);
    // Echoed time in the future: RTT unknown.
    Advance(100 * kMs);
    nowUs = (ZelUint32)(Now() / 1000);
    ZelRtcpPsfbAfbAbafbConstruct(&fb, 1, nowUs + 1000, 0, 1000000, 0, 1200000, 30000, 1000000, alloc.Get());
    ZelAbaFeedbackReceived(&aba, &fb);
    EXPECT_EQ(ZelAbaGetRtt(&aba), 0u);
    EXPECT_EQ(ZelAbaGetSendRate(&aba), 950000u) << "a second decrease within 0.5 s is refused";
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "local ABA data rate 950000 bps (unchanged)"), 1u);
}

TEST_F(AbaTest, ZeroArrivalDifferenceIsRefusedButTheRttKept)
{
    ZelRtcpPsfbAfbAbafb fb;
    ZelUint32 nowUs = (ZelUint32)(Now() / 1000);
    ZelRtcpPsfbAfbAbafbConstruct(&fb, 1, nowUs - 40000, 0, 1000000, 0, 1200000, 30000, 0, alloc.Get());
    EXPECT_TRUE(ZelAbaFeedbackReceived(&aba, &fb));
    EXPECT_EQ(ZelAbaGetRtt(&aba), 40000u);
    EXPECT_EQ(ZelAbaGetSendRate(&aba), 100000000u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "average_arrival_difference is zero; not using the ABA feedback"), 1u);
}

TEST_F(AbaTest, OldFormatFeedbackIsAlwaysAdopted)
{
    ZelAbaSetSendRate(&aba, 2000000);
    ZelRtcpRtpfbOldAbafb fb;
    ZelUint32 nowUs = (ZelUint32)(Now() / 1000);
    ZelRtcpRtpfbOldAbafbConstruct(&fb, 1, nowUs - 20000, 0, 900000, 0, 300000, alloc.Get());
    EXPECT_TRUE(ZelAbaOldFeedbackReceived(&aba, &fb));
    EXPECT_EQ(ZelAbaGetSendRate(&aba), 300000u);
    EXPECT_EQ(ZelAbaGetRtt(&aba), 20000u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "[call]: Old ABA Feedback received with bandwidth 300000"), 1u);
}

TEST_F(AbaTest, SessionSequenceStartsAtOneAndWraps)
{
    EXPECT_EQ(ZelAbaGetNextSessionSequenceNumber(&aba), 1u);
    aba.sessionSequence = 0xFFFFFE;
    EXPECT_EQ(ZelAbaGetNextSessionSequenceNumber(&aba), 0xFFFFFFu);
    EXPECT_EQ(ZelAbaGetNextSessionSequenceNumber(&aba), 0u);
}

TEST_F(AbaTest, ResetReturnsToStartup)
{
    PastStartup(300000);
    ZelAbaSetThresholds(&aba, 2);
    ZelAbaSetFeedbackType(&aba, ZEL_ABA_FEEDBACK_ALBR);
    EXPECT_TRUE(ZelAbaReset(&aba));
    EXPECT_EQ(ZelAbaGetReceiveRate(&aba), ZEL_ABA_RATE_NONE);
    EXPECT_EQ(aba.receiverEstimator.congestionThreshold, 80 * kMs) << "thresholds stay";
    EXPECT_EQ(aba.delayDiffTracker.upperBound, kSec);
    feedback.clear();
    PastStartup(300000);
    EXPECT_EQ(feedback[0].type, ZEL_ABA_FEEDBACK_ALBR);
}

TEST_F(AbaTest, ZeroRttFeedsBackEveryPacket)
{
    PastStartup(0);
    for (int i = 0; i < 3; ++i)
    {
        Advance(1);
        Packet(0);
    }
    EXPECT_EQ(feedback.size(), 4u);
}

}  // namespace
