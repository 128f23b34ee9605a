#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ZelH264RcTestDriver.h"

namespace {

// Band threads ask for macroblock QPs of one layer at once. Every call at a
// cycle start advances the shared refresh counter exactly once, so after a
// whole picture it has moved by the macroblock count (modulo its 38 values),
// and each macroblock's QP is what a single thread would have given it.
TEST(ZelH264RateControlThreadedTest, BandThreadsShareTheRefreshCounter)
{
    constexpr ZelUint32 kThreads = 8;
    constexpr ZelUint32 kMbs = zeltest::RcDriver::kMbs;
    auto prepare = [](zeltest::RcDriver &d) {
        d.Warm(34, 400);
        d.rc.maxQp = 40;
        d.rc.refreshStep = 2;
        d.rc.refreshMinQp = 20;
        d.rc.buffer = -100000;  // under budget: no decay, so no order dependence
        d.rc.currentTarget = 20000;
        d.rc.framePosition = 0;
        d.rc.subjectiveOn = 1;
        d.rc.subjectiveDelta = 4;
        for (ZelUint32 i = 0; i < kMbs; i++)
        {
            d.analysis[i].backgroundRun = (ZelInt32)(i * 3);
            d.boundary[i] = i % 5 == 0;
        }
    };
    zeltest::RcDriver reference(1, 300);
    prepare(reference);
    std::vector<ZelUint32> expected(kMbs);
    for (ZelUint32 i = 0; i < kMbs; i++)
        expected[i] = ZelRcMacroblockQp(&reference.rc, &reference.layer, i, &reference.analysis[i]);

    for (int round = 0; round < 20; round++)
    {
        zeltest::RcDriver d(1, 300);
        prepare(d);
        std::vector<ZelUint32> qps(kMbs);
        std::vector<std::thread> threads;
        for (ZelUint32 k = 0; k < kThreads; k++)
            threads.emplace_back([&, k] {
                for (ZelUint32 i = k; i < kMbs; i += kThreads)
                    qps[i] = ZelRcMacroblockQp(&d.rc, &d.layer, i, &d.analysis[i]);
            });
        for (std::thread &t : threads)
            t.join();
        ASSERT_EQ(d.rc.refreshCounter.load(), kMbs % 38) << round;
        ASSERT_EQ(qps, expected) << round;
        for (ZelUint32 i = 0; i < kMbs; i++)
            ASSERT_EQ(d.analysis[i].backgroundRun, reference.analysis[i].backgroundRun) << i;
    }
}

}  // namespace
