// Energy ranker: the smoothing table, overtaking at one and a half times the
// energy, the three-rank limit, the 2-second decay on virtual time and the
// promotions on removal.
#include <gtest/gtest.h>

#include "ZelEnergyRanker.h"
#include "ZelMediaTestSupport.h"
#include "ZelRtpMedia.h"
#include "ZelTime.h"

using namespace zelmediatest;

namespace {

ZelTime g_now = 1000000000;
ZelTime VirtualNow(void *)
{
    return g_now;
}

class EnergyRankerTest : public MediaTest
{
protected:
    static void SetUpTestSuite()
    {
        MediaTest::SetUpTestSuite();
        ASSERT_TRUE(ZelRtpMediaInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelRtpMediaUninitialize();
        MediaTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        g_now = 1000000000;
        ZelTimeSetMonotonicHook(VirtualNow, nullptr);
        ASSERT_NE(ZelEnergyRankerConstruct(&ranker, alloc.Get()), nullptr);
        const char *names[] = {"A", "B", "C", "D"};
        for (int i = 0; i < 4; ++i)
        {
            ASSERT_NE(ZelEnergyRankerCandidateConstruct(&c[i], &ranker, alloc.Get()), nullptr);
            ASSERT_TRUE(ZelEnergyRankerCandidateSetName(&c[i], names[i]));
        }
    }
    void TearDown() override
    {
        for (auto &x : c)
            ZelEnergyRankerCandidateDestruct(&x);
        ZelEnergyRankerDestruct(&ranker);
        ZelTimeSetMonotonicHook(nullptr, nullptr);
        MediaTest::TearDown();
    }
    // Sets a candidate's energy as now-updated and ranks it.
    void Rank(ZelEnergyRankerCandidate *x, ZelUint64 energy)
    {
        x->energy = energy;
        x->lastUpdate = g_now;
        ZelEnergyRankerUpdateCandidate(&ranker, x);
    }

    ZelEnergyRanker ranker;
    ZelEnergyRankerCandidate c[4];
};

TEST_F(EnergyRankerTest, TableIsTenToTheTenthPower)
{
    const struct
    {
        ZelUint32 i, value;
    } expected[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {10, 10}, {50, 100000}, {95, 3162277660u}};
    for (auto e : expected)
        EXPECT_EQ(ZelEnergyRankerGetLinearEnergy(e.i), e.value) << e.i;
}

TEST_F(EnergyRankerTest, LevelsSmoothIntoEnergy)
{
    ZelBool changed = ZEL_TRUE;
    // -96 dBFS: 0/10*9 + 1/10 = 0, not ranked.
    ASSERT_TRUE(ZelEnergyRankerCandidateUpdate(&c[0], -96, &changed));
    EXPECT_EQ(c[0].energy, 0u);
    EXPECT_EQ(c[0].rank, -1);
    EXPECT_FALSE(changed);
    // +40 dBFS wraps in the 8-bit sum and counts like -96.
    ASSERT_TRUE(ZelEnergyRankerCandidateUpdate(&c[0], 40, &changed));
    EXPECT_EQ(c[0].energy, 0u);
    EXPECT_EQ(c[0].level, 40);
    // 0 dBFS: rank 1 in the empty list.
    ASSERT_TRUE(ZelEnergyRankerCandidateUpdate(&c[1], 0, &changed));
    EXPECT_EQ(c[1].energy, 316227766u);
    EXPECT_EQ(c[1].rank, 1);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Updating candidate B in ranker"), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "from rank -1 to 1 with energy 316227766(liear average) 0(dBFS) "), 1u);
    // The next update smooths: 316227766/10*9 + 316227766.
    ASSERT_TRUE(ZelEnergyRankerCandidateUpdate(&c[1], 0, &changed));
    EXPECT_EQ(c[1].energy, 31622776u * 9u + 316227766u);
    EXPECT_FALSE(changed);
}

TEST_F(EnergyRankerTest, PassingNeedsOneAndAHalfTimes)
{
    const struct
    {
        ZelUint64 b;
        int rankA, rankB;
    } cases[] = {{1500, 2, 1}, {1499, 1, 2}};
    for (auto k : cases)
    {
        SCOPED_TRACE(k.b);
        Rank(&c[0], 1000);
        ASSERT_EQ(c[0].rank, 1);
        Rank(&c[1], k.b);
        EXPECT_EQ(c[0].rank, k.rankA);
        EXPECT_EQ(c[1].rank, k.rankB);
        ZelEnergyRankerRemoveCandidate(&ranker, &c[0]);
        ZelEnergyRankerRemoveCandidate(&ranker, &c[1]);
        c[0].rank = c[1].rank = -1;
        c[0].rankChangedByRemoval = c[1].rankChangedByRemoval = ZEL_FALSE;
        EXPECT_EQ(ranker.head, nullptr);
    }
}

TEST_F(EnergyRankerTest, FourthCandidatePushesRankThreeOut)
{
    Rank(&c[0], 100000);
    Rank(&c[1], 10000);
    Rank(&c[2], 1000);
    EXPECT_EQ(c[0].rank, 1);
    EXPECT_EQ(c[1].rank, 2);
    EXPECT_EQ(c[2].rank, 3);
    // Too quiet to pass rank 3: stays out.
    Rank(&c[3], 1000);
    EXPECT_EQ(c[3].rank, -1);
    EXPECT_EQ(c[3].node, nullptr);
    Rank(&c[3], 5000);
    EXPECT_EQ(c[3].rank, 3);
    EXPECT_EQ(c[2].rank, -1);
    EXPECT_EQ(c[2].node, nullptr);
    // Climbing from inside the list: D passes B and A.
    Rank(&c[3], 1000000);
    EXPECT_EQ(c[3].rank, 1);
    EXPECT_EQ(c[0].rank, 2);
    EXPECT_EQ(c[1].rank, 3);
    EXPECT_EQ(ranker.tail->candidate, &c[3]);
    EXPECT_EQ(ranker.head->candidate, &c[1]);
}

TEST_F(EnergyRankerTest, StaleCandidateDecaysAfterTwoSeconds)
{
    Rank(&c[0], 100000);
    g_now += 2000000000;  // exactly 2 s: not yet stale
    Rank(&c[1], 1000);
    EXPECT_EQ(c[0].energy, 100000u);
    EXPECT_EQ(c[1].rank, 2);
    g_now += 1;
    Rank(&c[1], 1000);
    EXPECT_EQ(c[0].energy, 0u);
    EXPECT_EQ(c[1].rank, 1);
    EXPECT_EQ(c[0].rank, 2);
    EXPECT_GE(Logged(ZEL_LOG_LEVEL_INFO, "Degrading Energy due to timeout for candidate A in ranker"), 1u);
}

TEST_F(EnergyRankerTest, RemovalPromotesTheCandidatesBelow)
{
    Rank(&c[0], 100000);
    Rank(&c[1], 10000);
    Rank(&c[2], 1000);
    ASSERT_TRUE(ZelEnergyRankerRemoveCandidate(&ranker, &c[0]));
    EXPECT_EQ(c[1].rank, 1);
    EXPECT_EQ(c[2].rank, 2);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Removing candidate A in ranker"), 1u);
    // The next update that does not move them reports the change once. B at
    // rank 1 is not re-ranked at all; C stays behind B.
    ZelBool changed = ZEL_FALSE;
    c[2].energy = 1000;
    ASSERT_TRUE(ZelEnergyRankerCandidateUpdate(&c[2], -96, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(c[2].rank, 2);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Updating candidate C in ranker"), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "and rank 2 due to removal of a higher ranked candidate "), 1u);
    ASSERT_TRUE(ZelEnergyRankerCandidateUpdate(&c[2], -96, &changed));
    EXPECT_FALSE(changed);
    ASSERT_TRUE(ZelEnergyRankerCandidateUpdate(&c[1], -96, &changed));
    EXPECT_TRUE(changed);
}

TEST_F(EnergyRankerTest, DestroyingTheRankerDetachesCandidates)
{
    ZelEnergyRanker other;
    ASSERT_NE(ZelEnergyRankerConstruct(&other, alloc.Get()), nullptr);
    ZelEnergyRankerCandidate x;
    ASSERT_NE(ZelEnergyRankerCandidateConstruct(&x, &other, alloc.Get()), nullptr);
    ZelBool changed;
    ZelEnergyRankerCandidateUpdate(&x, 0, &changed);
    EXPECT_EQ(x.rank, 1);
    ZelEnergyRankerDestruct(&other);
    EXPECT_EQ(x.ranker, nullptr);
    EXPECT_EQ(x.rank, -1);
    EXPECT_EQ(x.node, nullptr);
    ZelEnergyRankerCandidateUpdate(&x, 0, &changed);
    EXPECT_FALSE(changed);
    ZelEnergyRankerCandidateDestruct(&x);
}

}  // namespace
