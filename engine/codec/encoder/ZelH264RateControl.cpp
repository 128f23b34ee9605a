/*
 * Computes rounded products, truncated quotients, square roots and base-2 logarithms with integer
 * shifts, divisions and one small table; the functions stand alone, and inputs without a defined
 * result get a fixed value.
 */
#include "ZelH264RateControl.h"

namespace {

// log2(1 + 2^-k) for k = 1..19, held to 2^-32 and shifted right by 12.
const ZelInt64 kLog2Steps[19] = {613377, 337566, 178179, 91711, 46550, 23454, 11772, 5897, 2951, 1476,
                                 738,    369,    184,    92,    46,    23,    11,    5,    2};

}  // namespace

ZelInt64 ZelRcMulQ20(ZelInt64 a, ZelInt64 b)
{
    return (a * b + ((ZelInt64)1 << 19)) >> 20;
}

ZelInt64 ZelRcDivQ20(ZelInt64 a, ZelInt64 b)
{
    if (b == 0)
        return a < 0 ? -(ZelInt64)0x7FFFFFFF - 1 : 0x7FFFFFFF;
    return (a * ZEL_RC_Q20_ONE) / b;
}

ZelInt64 ZelRcSqrtQ20(ZelInt64 x)
{
    if (x <= 0)
        return 0;
    // A start of 0 (x = 1) would divide by zero; 1 converges the same way.
    ZelInt64 s = x >> 1 == 0 ? 1 : x >> 1;
    for (int i = 0; i < 32; i++)
    {
        s = (s + (x << 20) / s) >> 1;
        if (s == 0)
            s = 1;
    }
    return s;
}

ZelInt64 ZelRcLog2Q20(ZelInt64 v)
{
    if (v <= 0)
        return 0;
    ZelInt64 e = 0;
    while (v >= ((ZelInt64)1 << 21))
    {
        v >>= 1;
        e++;
    }
    while (v < ZEL_RC_Q20_ONE)
    {
        v <<= 1;
        e--;
    }
    ZelInt64 sum = 0;
    for (int k = 1; k <= 19; k++)
    {
        const ZelInt64 step = ZEL_RC_Q20_ONE + (ZEL_RC_Q20_ONE >> k);
        // Each factor 1 + 2^-k is divided out at most once and its logarithm added. For v = 8 the
        // shift up by 17 gives exactly 1.0, no factor applies, and the result is (20 - 17) << 20.
        if (v > step)
        {
            v = (v << 20) / step;
            sum += kLog2Steps[k - 1];
        }
    }
    return ((20 + e) << 20) + sum;
}
