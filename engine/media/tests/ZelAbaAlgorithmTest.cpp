#include "ZelAbaAlgorithm.h"
#include "ZelRateControlTestSupport.h"

using namespace zelratetest;

namespace {

class AbaAlgorithmTest : public RateControlTest
{
};

TEST_F(AbaAlgorithmTest, EdgeValues)
{
    struct Case
    {
        const char *what;
        ZelUint32 level;
        ZelInt64 longTerm;  // before the call; the first call halves it with the measured rate
        ZelTime sinceChange;
        ZelUint8 increase;
        ZelUint32 old, measured;
        ZelInt64 dd, arrival;
        bool result;
        ZelUint32 rate;
    } cases[] = {
        {"probing", 0, 1000000, kSec, 0, 1000000, 1000000, 0, kSec, true, 1100000},
        {"measured half keeps the rate", 0, 1000000, kSec, 0, 1000000, 500000, 0, kSec, true, 1000000},
        {"recovery", 0, 3100000, kSec, 0, 1000000, 900000, 0, kSec, true, 1250000},
        {"congestion cut 5 %", 0, 0, kSec, 0, 1000000, 1000000, 30 * kMs, kSec, true, 950000},
        {"congestion over 100 ms", 0, 0, kSec, 0, 1000000, 1000000, 30 * kMs, 100 * kMs, true, 750000},
        {"decrease right after an increase", 0, 0, 100 * kMs, 1, 1000000, 1000000, 30 * kMs, kSec, true, 950000},
        {"decrease within 0.5 s of a decrease", 0, 0, 200 * kMs, 0, 1000000, 1000000, 30 * kMs, kSec, false, 950000},
        {"floor", 0, 0, kSec, 0, 60000, 60000, 300 * kMs, 100 * kMs, true, 50000},
        {"initial 100 Mbit/s", 0, 0, kSec, 0, 100000000, 40000000, 0, kSec, true, 100000000},
        {"probing step cap", 0, 50000000, kSec, 0, 50000000, 50000000, 0, kSec, true, 50200000},
        {"increase within 0.5 s", 0, 0, 500 * kMs, 0, 1000000, 1000000, 0, kSec, false, 0},
        {"hold band", 0, 0, kSec, 0, 1000000, 1000000, 10 * kMs, kSec, false, 0},
        {"hold below minus low", 0, 0, kSec, 0, 1000000, 1000000, -10 * kMs, kSec, false, 0},
        {"just above minus low", 0, 1000000, kSec, 0, 1000000, 1000000, -10 * kMs + 1, kSec, true, 1100000},
        {"level 1 holds 30 ms", 1, 0, kSec, 0, 1000000, 1000000, 30 * kMs, kSec, false, 0},
        {"level 2 cuts above 80 ms", 2, 0, kSec, 0, 1000000, 1000000, 81 * kMs, kSec, true, 920000},
        {"negative span cuts 25 %", 0, 0, kSec, 0, 1000000, 1000000, 30 * kMs, -kSec, true, 750000},
    };
    const ZelTime now = 100 * kSec;
    for (const Case &c : cases)
    {
        ZelAbaAlgorithm a;
        ZelAbaAlgorithmConstruct(&a, alloc.Get());
        ZelAbaAlgorithmSetThresholds(&a, c.level);
        a.avgLongTermBandwidth = c.longTerm;
        a.lastChangeTime = now - c.sinceChange;
        a.lastChangeWasIncrease = c.increase;
        ZelUint32 out = 0;
        bool result = ZelAbaAlgorithmCalculateBandwidth(&a, c.measured, c.old, "x", &out, nullptr, now, 0, c.dd,
                                                        c.arrival, 0) != 0;
        EXPECT_EQ(result, c.result) << c.what;
        if (c.rate)
        {
            EXPECT_EQ(out, c.rate) << c.what;
        }
        ZelAbaAlgorithmDestruct(&a);
    }
}

TEST_F(AbaAlgorithmTest, LogLinesCarryTheTagAndLoss)
{
    ZelAbaAlgorithm a;
    ZelAbaAlgorithmConstruct(&a, alloc.Get());
    ZelUint32 out;
    ZelAbaAlgorithmCalculateBandwidth(&a, 1000000, 1000000, "call", &out, "sender", 10 * kSec, 0, 30 * kMs, kSec,
                                      0x80000000u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO,
                     "[call  sender]: Congestion : sample 1, avgDD 30 ms, measured BW 1000000 bps, old BW 1000000 bps, "
                     "loss rate 0.500000: new BW 950000 bps, bw lowered by 5 percent"),
              1u);
    ZelAbaAlgorithmCalculateBandwidth(&a, 1000000, 950000, "call", &out, nullptr, 11 * kSec, 0, 0, kSec, 0);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG,
                     "[call ]: No congestion : sample 2, avgDD 0 ms, measured BW 1000000 bps, old BW 950000 bps, loss "
                     "rate 0.000000: new BW 1010000 bps, avgLongTermBandwidth 1000000 bps, recovery "),
              1u);
    ZelAbaAlgorithmCalculateBandwidth(&a, 1000000, 950000, "call", &out, nullptr, 12 * kSec, 0, 30 * kMs, 0, 0);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "average_arrival_difference is zero!!! Error in the ABA feedback message."),
              1u);
}

TEST_F(AbaAlgorithmTest, LongTermAverageTurnsExponentialAtTheTenthCall)
{
    ZelAbaAlgorithm a;
    ZelAbaAlgorithmConstruct(&a, alloc.Get());
    ZelUint32 out;
    // Hold band: only the average moves.
    for (int i = 1; i <= 9; ++i)
        ZelAbaAlgorithmCalculateBandwidth(&a, 2000000, 1000000, "", &out, nullptr, i * kSec, 0, 15 * kMs, kSec, 0);
    EXPECT_EQ(a.avgLongTermBandwidth, 1996093);  // halving toward 2,000,000 nine times, truncated
    // Tenth call 2 s later: N = 10, sample the measured rate.
    ZelAbaAlgorithmCalculateBandwidth(&a, 1000000, 1000000, "", &out, nullptr, 11 * kSec, 0, 15 * kMs, kSec, 0);
    EXPECT_EQ(a.avgLongTermBandwidth, (9 * 1996093LL + 5 + 1000000) / 10);
    ZelAbaAlgorithmReset(&a);
    EXPECT_EQ(a.avgLongTermBandwidth, 0);
    EXPECT_EQ(a.sampleCount, 0u);
    ZelAbaAlgorithmCalculateBandwidth(&a, 100000, 100000, "", &out, nullptr, 12 * kSec, 0, 15 * kMs, kSec, 0);
    EXPECT_EQ(a.avgLongTermBandwidth, 250000) << "floor";
}

}  // namespace
