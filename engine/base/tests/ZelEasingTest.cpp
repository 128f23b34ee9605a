/*
 * Checks easing curves, which map a time fraction from 0 to 1 onto a progress from 0 to 1, and the
 * transitions and smoothing filters that use such a curve to move arrays of numbers towards
 * targets. Times are passed in as plain numbers, so nothing here waits or reads a clock. A
 * transition is constructed, started with a start time, duration and targets, evaluated at chosen
 * moments and destructed.
 */
#include <gtest/gtest.h>

#include "ZelEasing.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelTransition.h"

TEST(ZelEasing, ParabolicQuarterHitsItsKnots)
{
    ZelEasingCurve curve;
    ASSERT_NE(ZelEasingParabolicConstruct(&curve, 0.25), nullptr);
    // With a = 0.25 the curve rises as t^2 / (2a(1 - a)) up to a, then runs straight as (t - a/2)
    // / (1 - a), and slows down as a mirror image. For t = 0.125 that is 0.015625 / 0.375 = 1/24.
    // The first and last rows show that times outside 0 to 1 are clamped.
    const double cases[][2] = {{-1.0, 0.0},       {0.0, 0.0}, {0.125, 1.0 / 24.0}, {0.25, 1.0 / 6.0},
                               {0.5, 0.5},        {0.75, 5.0 / 6.0}, {0.875, 23.0 / 24.0}, {1.0, 1.0},
                               {2.0, 1.0}};
    for (const auto &c : cases)
        EXPECT_NEAR(ZelEasingEvaluate(&curve, c[0]), c[1], 1e-12) << "t=" << c[0];
}

TEST(ZelEasing, SCurveIsSymmetricContinuousAndMonotonic)
{
    const ZelEasingCurve *curve = ZelEasingGetSCurve();
    EXPECT_NEAR(ZelEasingEvaluate(curve, 0.5), 0.5, 1e-12);
    EXPECT_EQ(ZelEasingEvaluate(curve, 0.0), 0.0);
    EXPECT_EQ(ZelEasingEvaluate(curve, 1.0), 1.0);
    // First phase is s^3 / (6 b (a - b) (1 - a)).
    double f = 0.125 * 0.25 * 0.625;
    // Here a is 0.375 and b is 0.125, so 0.1 still lies in the first phase and s^3 is 0.001.
    EXPECT_NEAR(ZelEasingEvaluate(curve, 0.1), 0.001 / (6 * f), 1e-12);
    // Constant speed in the middle: (s - a/2) / (1 - a).
    EXPECT_NEAR(ZelEasingEvaluate(curve, 0.4), (0.4 - 0.1875) / 0.625, 1e-12);
    double previous = 0.0;
    for (int i = 0; i <= 1000; i++)
    {
        double t = i / 1000.0;
        double v = ZelEasingEvaluate(curve, t);
        // Symmetry about the middle: the way left at time t equals the way covered at 1 - t.
        EXPECT_NEAR(v, 1.0 - ZelEasingEvaluate(curve, 1.0 - t), 1e-12) << t;
        EXPECT_GE(v, previous - 1e-15) << t;
        // The steepest slope is 1 / (1 - a) = 1.6, so a step of 0.001 in time moves the value by
        // at most 0.0016.
        EXPECT_LE(v - previous, 0.0017) << t;  // no jump at a piece boundary
        previous = v;
    }
}

TEST(ZelEasing, ConstructorsRefuseParametersOutsideTheirRange)
{
    ZelEasingCurve curve;
    // Both ends of the range are excluded: 0 and 0.5 are refused. For the S-curve, b may be
    // neither 0 nor half of a (0.15 for 0.3), and a itself may not be 0.5.
    EXPECT_EQ(ZelEasingParabolicConstruct(&curve, 0.5), nullptr);
    EXPECT_EQ(ZelEasingParabolicConstruct(&curve, 0.0), nullptr);
    EXPECT_EQ(ZelEasingSCurveConstruct(&curve, 0.3, 0.15), nullptr);
    EXPECT_EQ(ZelEasingSCurveConstruct(&curve, 0.5, 0.1), nullptr);
    EXPECT_EQ(ZelEasingSCurveConstruct(&curve, 0.3, 0.0), nullptr);
    EXPECT_NE(ZelEasingSCurveConstruct(&curve, 0.3, 0.1), nullptr);
    EXPECT_NE(ZelEasingSCurveConstructDefault(&curve), nullptr);
    EXPECT_EQ(curve.parameters[2], 0.375);
}

TEST(ZelEasing, SharedCurvesAndLinear)
{
    ASSERT_TRUE(ZelEasingInitialize());
    // Initialised twice and released twice, so the calls stay paired. The shared S-curve must
    // still evaluate after the last release.
    ASSERT_TRUE(ZelEasingInitialize());
    EXPECT_EQ(ZelEasingEvaluate(ZelEasingGetLinear(), 0.3), 0.3);
    EXPECT_EQ(ZelEasingEvaluate(ZelEasingGetLinear(), 1.7), 1.0);
    EXPECT_NEAR(ZelEasingEvaluate(ZelEasingGetParabolic(), 0.125), 1.0 / 24.0, 1e-12);
    ZelEasingUninitialize();
    ZelEasingUninitialize();
    EXPECT_NEAR(ZelEasingEvaluate(ZelEasingGetSCurve(), 0.5), 0.5, 1e-12);
}

TEST(ZelEasing, PolynomialByHorner)
{
    const double c[] = {1.0, -2.0, 0.5, 3.0};
    // The first argument is the degree, not the number of coefficients, and the coefficients start
    // with the constant term: degree 3 reads four of them.
    EXPECT_DOUBLE_EQ(ZelPolynomialEvaluate(3, c, 2.0), 1.0 - 4.0 + 2.0 + 24.0);
    EXPECT_DOUBLE_EQ(ZelPolynomialEvaluate(0, c, 7.0), 1.0);
}

// Gives the transition tests an allocator that is checked for leaks and wrong sizes after each
// test.
class ZelTransitionTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(alloc.Outstanding(), 0);
        EXPECT_EQ(alloc.SizeMismatches(), 0);
    }
    ZelRuntimeTestAllocator alloc;
};

TEST_F(ZelTransitionTest, HalfwayGivesHalfTheSpanAndEndsOnTheTargets)
{
    const double initial[] = {0.0, 100.0};
    const double targets[] = {50.0, 0.0};
    ZelTransition tr;
    ASSERT_NE(ZelTransitionConstruct(&tr, initial, 2, ZelEasingGetSCurve(), alloc.Get()), nullptr);
    double out[2];
    // True means there is nothing left to animate. That is so before the first start too, and the
    // output is then the initial values.
    EXPECT_TRUE(ZelTransitionEvaluate(&tr, 5.0, out));  // at rest
    EXPECT_EQ(out[0], 0.0);
    ZelTransitionStart(&tr, 1000.0, 400.0, targets);
    // Before the start time the values hold at their initial state, but the result is false
    // because the motion is still to come.
    EXPECT_FALSE(ZelTransitionEvaluate(&tr, 900.0, out));
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 100.0);
    EXPECT_FALSE(ZelTransitionEvaluate(&tr, 1200.0, out));
    // 1200 is halfway through 1000 to 1400, where the curve gives 0.5: 0 + 0.5 * 50 = 25 and 100 -
    // 0.5 * 100 = 50.
    EXPECT_NEAR(out[0], 25.0, 1e-9);
    EXPECT_NEAR(out[1], 50.0, 1e-9);
    EXPECT_TRUE(ZelTransitionEvaluate(&tr, 1400.0, out));
    // Compared exactly, unlike the midpoint: at the end the targets themselves must come out,
    // without rounding residue.
    EXPECT_EQ(out[0], 50.0);
    EXPECT_EQ(out[1], 0.0);
    ZelTransitionDestruct(&tr);
}

TEST_F(ZelTransitionTest, SecondStartBeginsFromTheFirstTargets)
{
    ZelTransition tr;
    // Without initial values the transition starts from 0, which is why halfway to 10 reads 5
    // below.
    ASSERT_NE(ZelTransitionConstruct(&tr, nullptr, 1, ZelEasingGetLinear(), alloc.Get()), nullptr);
    const double first[] = {10.0};
    const double second[] = {30.0};
    ZelTransitionStart(&tr, 0.0, 100.0, first);
    double out[1];
    ZelTransitionEvaluate(&tr, 50.0, out);
    EXPECT_EQ(out[0], 5.0);
    // The first run is only halfway, at 5, but the new one starts from its target of 10, so the
    // delta is 30 - 10 = 20.
    ZelTransitionStart(&tr, 50.0, 100.0, second);
    EXPECT_EQ(tr.values[0].start, 10.0);
    EXPECT_EQ(tr.values[0].delta, 20.0);
    ZelTransitionEvaluate(&tr, 50.0, out);
    EXPECT_EQ(out[0], 10.0);  // a jump back to the old target, as the layout expects
    // Set puts the values in place at once and ends the run, so evaluating reports rest at any
    // time.
    ZelTransitionSet(&tr, second);
    EXPECT_EQ(tr.running, 0);
    EXPECT_TRUE(ZelTransitionEvaluate(&tr, 60.0, out));
    EXPECT_EQ(out[0], 30.0);
    ZelTransitionDestruct(&tr);
}

TEST_F(ZelTransitionTest, ZeroDurationEndsAtOnceAndFailedAllocationReturnsNull)
{
    ZelSmoothingFilter filter;
    ASSERT_NE(ZelSmoothingFilterConstruct(&filter, nullptr, 3, ZelEasingGetParabolic(), alloc.Get()), nullptr);
    const double targets[] = {1.0, 2.0, 3.0};
    ZelSmoothingFilterStart(&filter, 10.0, 0.0, targets);
    double out[3];
    // Elapsed time and duration are both 0 here, so the end has to be recognised without a usable
    // ratio of the two.
    EXPECT_TRUE(ZelSmoothingFilterEvaluate(&filter, 10.0, out));
    EXPECT_EQ(out[2], 3.0);
    ZelSmoothingFilterDestruct(&filter);

    alloc.FailAt(1);
    ZelTransition tr;
    EXPECT_EQ(ZelTransitionConstruct(&tr, nullptr, 4, ZelEasingGetLinear(), alloc.Get()), nullptr);
    // A missing curve is refused as well.
    EXPECT_EQ(ZelTransitionConstruct(&tr, nullptr, 4, nullptr, alloc.Get()), nullptr);
}
