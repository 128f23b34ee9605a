#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ZelH264RcTestDriver.h"

namespace {

// Band threads ask for macroblock QPs of one layer at once. Every call at a
// cycle start advances the shared refresh counter exactly once, so after a
// whole picture it has moved by the macroblock count (modulo its 38 values),
// and each macroblock's QP is what a single thread would have given it.
// Over budget a background macroblock's static count decays except where
// the cycle is at its period, so there the counter's value at each
// macroblock decides its QP.
TEST(ZelH264RateControlThreadedTest, BandThreadsShareTheRefreshCounter)
{
    constexpr ZelUint32 kThreads = 8;
    constexpr ZelUint32 kMbs = zeltest::RcDriver::kMbs;
    struct Case
    {
        const char *name;
        ZelInt64 buffer;
        ZelUint32 frameQp;  // 0: as the warm-up left it
        ZelInt32 runStep;   // macroblock i's static count: i * runStep, or 1 + i % 8 when 0
    };
    const Case cases[] = {
        {"under budget", -100000, 0, 3},  // no decay, so no order dependence
        {"over budget", 5000, 38, 0},     // short counts: each decay changes the QP
    };
    for (const Case &c : cases)
    {
        auto prepare = [&c](zeltest::RcDriver &d) {
            d.Warm(34, 400);
            d.rc.maxQp = 40;
            d.rc.refreshStep = 2;
            d.rc.refreshMinQp = 20;
            d.rc.buffer = c.buffer;
            if (c.frameQp != 0)
                d.rc.frameQp = c.frameQp;
            d.rc.currentTarget = 20000;
            d.rc.framePosition = 0;
            d.rc.subjectiveOn = 1;
            d.rc.subjectiveDelta = 4;
            for (ZelUint32 i = 0; i < kMbs; i++)
            {
                d.analysis[i].backgroundRun = c.runStep != 0 ? (ZelInt32)i * c.runStep : 1 + (ZelInt32)(i % 8);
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
            ASSERT_EQ(ZelRcRefreshCounter(&d.rc), kMbs % 38) << c.name << " " << round;
            ASSERT_EQ(qps, expected) << c.name << " " << round;
            for (ZelUint32 i = 0; i < kMbs; i++)
                ASSERT_EQ(d.analysis[i].backgroundRun, reference.analysis[i].backgroundRun) << c.name << " " << i;
        }
    }
}

}  // namespace
