/*
 * Checks the fixed-point arithmetic behind the rate control, where a real value r is held as r *
 * 2^20. One test compares chosen inputs with exact integers, among them rounding, division by zero
 * and the ends of the range. The other draws random inputs and compares the logarithm and the root
 * with the double functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "ZelH264RateControl.h"

namespace {

TEST(ZelH264RateControlTest, FixedPointOperationsGiveTheirExactIntegers)
{
    // The logarithm takes a plain integer and returns Q20, while the root takes and returns Q20.
    // So the root of 1, which stands for 2^-20, is 2^-10, or 1024.
    const ZelInt64 one = ZEL_RC_Q20_ONE;
    struct Case
    {
        const char *name;
        ZelInt64 got, expected;
    } cases[] = {
        {"mul by one", ZelRcMulQ20(0x99999, one), 0x99999},
        {"mul rounds half up", ZelRcMulQ20(3, one / 2), 2},
        {"mul of a group by 0.6", ZelRcMulQ20(4 * 300000 / 15, 0x99999), 48000},
        {"mul negative", ZelRcMulQ20(-3 * one, one / 2), -3 * one / 2},
        {"div truncates", ZelRcDivQ20(one, 3 * one), 349525},
        {"div of integers", ZelRcDivQ20(1, 4), one / 4},
        {"div by zero saturates", ZelRcDivQ20(5, 0), 0x7FFFFFFF},
        {"negative div by zero", ZelRcDivQ20(-5, 0), -(ZelInt64)0x7FFFFFFF - 1},
        {"sqrt of 4", ZelRcSqrtQ20(4 * one), 2 * one},
        {"sqrt of 2", ZelRcSqrtQ20(2 * one), 1482910},
        {"sqrt of the smallest value", ZelRcSqrtQ20(1), 1024},
        {"sqrt of 0", ZelRcSqrtQ20(0), 0},
        {"log2 of 1", ZelRcLog2Q20(1), 0},
        {"log2 of 2", ZelRcLog2Q20(2), one},
        {"log2 of 1024", ZelRcLog2Q20(1024), 10 * one},
        {"log2 of 2^40", ZelRcLog2Q20((ZelInt64)1 << 40), 40 * one},
        {"log2 of 0", ZelRcLog2Q20(0), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
}

// Against the real functions on seeded random inputs: the fixed-point forms
// stay within a few units of 2^-20.
TEST(ZelH264RateControlTest, LogarithmAndRootFollowTheRealFunctions)
{
    unsigned seed = (unsigned)std::random_device{}();
    if (const char *s = std::getenv("ZEL_TEST_SEED"))
        seed = (unsigned)std::strtoul(s, nullptr, 10);
    SCOPED_TRACE("ZEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);
    for (int i = 0; i < 2000; i++)
    {
        // Shifting by 1 to 62 bits spreads the values over many magnitudes and clears the sign
        // bit; adding 1 keeps out zero, which has no real logarithm.
        const ZelInt64 v = (ZelInt64)(random() >> (1 + random() % 62)) + 1;
        const double exact = std::log2((double)v) * 1048576.0;
        ASSERT_NEAR((double)ZelRcLog2Q20(v), exact, 40.0) << v;
        const ZelInt64 x = (ZelInt64)(random() % ((ZelInt64)1 << 40)) + 1;
        const double root = std::sqrt((double)x / 1048576.0) * 1048576.0;
        ASSERT_NEAR((double)ZelRcSqrtQ20(x), root, 1.0) << x;
    }
}

}  // namespace
