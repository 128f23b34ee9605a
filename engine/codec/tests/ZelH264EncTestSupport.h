// Shared pieces of the encoder's entropy-coding tests.
#ifndef ZEL_H264_ENC_TEST_SUPPORT_H
#define ZEL_H264_ENC_TEST_SUPPORT_H

#include <random>

#include "ZelTypes.h"

// A random non-zero coefficient level, weighted as residuals are: mostly ±1
// and small values, some medium ones, and now and then any 16-bit magnitude
// (the escape codes of both entropy coders).
inline ZelInt16 ZelCodecRandomLevel(std::mt19937 &rng)
{
    ZelUint32 r = rng() % 100;
    ZelInt32 magnitude = r < 40   ? 1
                         : r < 70 ? 2 + (ZelInt32)(rng() % 3)
                         : r < 92 ? 5 + (ZelInt32)(rng() % 60)
                                  : 1 + (ZelInt32)(rng() % 32767);
    return (ZelInt16)(rng() & 1 ? -magnitude : magnitude);
}

#endif
