#include "ZelAudioFixedPoint.h"

#include <math.h>

// A Q15 product rounded to nearest, as the 16-bit DSP code it stands for.
static inline ZelInt32 ZelAudioQ15Mul(ZelInt32 a, ZelInt32 b)
{
    return (a * b + 0x4000) >> 15;
}

ZelInt16 ZelAudioFixedAbsSat(ZelInt16 x)
{
    return x == -32768 ? (ZelInt16)32767 : (ZelInt16)(x < 0 ? -x : x);
}

ZelInt32 ZelAudioFixedMulQ31Q15(ZelInt32 x, ZelInt16 y)
{
    ZelInt32 hi = x >> 16;
    ZelInt32 lo = (ZelInt32)(x & 0xFFFF);
    return (ZelInt32)(((ZelInt64)hi * y + (((ZelInt64)lo * y) >> 16)) >> 15);
}

ZelInt32 ZelAudioFixedHighestBit(ZelUint16 x)
{
    if (x == 0)
        return -1;
    return (x >> 8) ? 15 - g_zelAudioLeadingZeros[x >> 8] : 7 - g_zelAudioLeadingZeros[x];
}

ZelInt32 ZelAudioFixedNormShift(ZelInt16 x)
{
    ZelUint16 pattern = (ZelUint16)(x < 0 ? ~x : x);
    return 14 - ZelAudioFixedHighestBit(pattern);
}

ZelInt32 ZelAudioFixedNormShiftNegated(ZelInt16 x)
{
    return -ZelAudioFixedNormShift(x);
}

ZelInt32 ZelAudioFixedLog2(ZelUint32 x)
{
    x &= 0xFFFF;
    if (x == 0)
        return -16 * 32768;
    ZelInt32 zeros = 15 - ZelAudioFixedHighestBit((ZelUint16)x);
    ZelUint32 m = (x << zeros) & 0x7FFF;  // fraction below the leading one, 15 bits
    ZelUint32 i = m >> 7;
    ZelInt32 f = (ZelInt32)((m >> 1) & 0x3F);
    ZelInt32 lo = g_zelAudioLog2Table[i];
    ZelInt32 v = lo + (((g_zelAudioLog2Table[i + 1] - lo) * f + 32) >> 6);
    return v - zeros * 32768;
}

ZelInt32 ZelAudioFixedExp2(ZelInt32 x)
{
    if (x >= 0)
        return 32767;
    ZelInt32 y = -x;
    ZelInt32 shift = y >> 15;
    if (shift >= 16)
        return 0;
    ZelInt32 frac = y & 0x7FFF;
    ZelInt32 i = frac >> 7;
    ZelInt32 f = frac & 0x7F;
    ZelInt32 v = g_zelAudioExp2Table[i] + (((g_zelAudioExp2Table[i + 1] - g_zelAudioExp2Table[i]) * f + 64) >> 7);
    return v >> shift;
}

ZelInt32 ZelAudioFixedLog2Linear(ZelUint32 x)
{
    x &= 0xFFFF;
    if (x == 0)
        return -16 * 32768;
    ZelInt32 zeros = 15 - ZelAudioFixedHighestBit((ZelUint16)x);
    return (ZelInt32)((x << zeros) & 0x7FFF) - zeros * 32768;
}

ZelInt32 ZelAudioFixedExp2Linear(ZelInt32 x)
{
    if (x >= 0)
        return 32767;
    // x / 32768 = f - n with 0 <= f < 1; 2^f taken as 1 + f.
    ZelInt32 n = ((-x) + 32767) >> 15;
    ZelInt32 f = x + n * 32768;
    if (n >= 17)
        return 0;
    ZelInt32 v = (32768 + f) >> n;
    return v > 32767 ? 32767 : v;
}

ZelInt32 ZelAudioFixedWrapLess(ZelUint16 a, ZelUint16 b)
{
    return (ZelInt16)(ZelUint16)(a - b) < 0 ? 1 : 0;
}

ZelInt32 ZelAudioFixedCeilLog2(ZelUint32 x)
{
    return x > 1 ? 32 - __builtin_clz(x - 1) : 0;
}

// The sine of the DTMF generator: a fifth-order polynomial in b = 2a - 1
// (a the phase folded into one half-cycle) gives y, and 4y(1 - y) bends it
// into the half-wave. Every intermediate is a 16-bit value, as in the 16-bit
// DSP code it stands for; at a = 0, b would be -32768, whose square does not
// fit, so it takes -32767 instead.
ZelInt16 ZelAudioSinQ15(ZelUint16 phase)
{
    ZelInt32 p = (ZelInt16)phase;
    ZelInt32 a = (p < 0 ? -p : p) & 0x7FFF;
    ZelInt32 b = a == 0 ? -32767 : 2 * a - 32768;
    ZelInt32 c = (ZelInt16)ZelAudioQ15Mul(b, b);
    ZelInt32 d = (ZelInt16)ZelAudioQ15Mul(b, c);
    ZelInt32 cd = (ZelInt16)ZelAudioQ15Mul(c, d);
    ZelInt32 y = (ZelInt16)(((18198 * b + 56 * cd - 1870 * d + 0x4000) >> 15) + 0x4000);
    ZelInt32 e = (ZelInt16)(((32768 - y) * y + 4096) >> 13);
    if (e < 0)
        e = 32767;
    return (ZelInt16)((phase & 0x8000) ? -e : e);
}

ZelInt16 ZelAudioSinTableQ15(ZelUint16 phase)
{
    ZelInt32 i = phase >> 7;
    ZelInt32 f = phase & 0x7F;
    return (ZelInt16)(g_zelAudioSineTable[i] + (((g_zelAudioSineTable[i + 1] - g_zelAudioSineTable[i]) * f + 64) >> 7));
}

// cos(2 pi k (t + 1/2)) for t in Q15 window lengths, from the Q15 sine.
static ZelInt32 ZelAudioWindowCos(ZelInt32 k, ZelInt32 t)
{
    ZelUint32 phase = (ZelUint32)(k * (t + 16384) * 2 + 16384);
    return ZelAudioSinQ15((ZelUint16)phase);
}

ZelInt16 ZelAudioWindowBlackmanHarrisQ15(ZelInt32 t)
{
    ZelInt32 v = 11756 - ZelAudioQ15Mul(16000, ZelAudioWindowCos(1, t)) + ZelAudioQ15Mul(4629, ZelAudioWindowCos(2, t)) -
                 ZelAudioQ15Mul(383, ZelAudioWindowCos(3, t));
    return (ZelInt16)(v < 0 ? 0 : v > 32767 ? 32767 : v);
}

ZelInt16 ZelAudioWindowHannQ15(ZelInt32 t)
{
    ZelInt32 v = 16384 - ZelAudioQ15Mul(16384, ZelAudioWindowCos(1, t));
    return (ZelInt16)(v < 0 ? 0 : v > 32767 ? 32767 : v);
}

float ZelAudioWindowBlackmanHarris(float t)
{
    const float w = 2.0f * (float)M_PI * (t + 0.5f);
    return 0.35875f - 0.48829f * cosf(w) + 0.14128f * cosf(2.0f * w) - 0.01168f * cosf(3.0f * w);
}

float ZelAudioWindowHann(float t)
{
    return 0.5f - 0.5f * cosf(2.0f * (float)M_PI * (t + 0.5f));
}
