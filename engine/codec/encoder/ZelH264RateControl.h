// The rate control's fixed-point arithmetic: ratios, square roots and
// logarithms as Q20 values (real value x 2^20), products and quotients
// formed in 64 bits, so that the model gives the same QPs on every machine
// and in every build. No floating point is used.
//
// The functions keep no state and may be called from any thread.
#ifndef ZEL_H264_RATE_CONTROL_H
#define ZEL_H264_RATE_CONTROL_H

#include "ZelTypes.h"

#define ZEL_RC_Q20_ONE ((ZelInt64)1 << 20)

// (a * b + 2^19) >> 20.
ZelInt64 ZelRcMulQ20(ZelInt64 a, ZelInt64 b);
// (a << 20) / b, truncated; a zero divisor gives the largest value of a's
// sign instead of faulting.
ZelInt64 ZelRcDivQ20(ZelInt64 a, ZelInt64 b);
// The square root of a Q20 value (below 2^43) by 32 Newton steps from
// x / 2; 0 for x <= 0.
ZelInt64 ZelRcSqrtQ20(ZelInt64 x);
// log2 v in Q20 for a positive integer v; 0 for v <= 0.
ZelInt64 ZelRcLog2Q20(ZelInt64 v);

#endif  // ZEL_H264_RATE_CONTROL_H
