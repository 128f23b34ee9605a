// Fixed-point math of the audio components: 16-bit values with Q15 results,
// the tables behind them, the Q15 sine and the window evaluations from which
// the resampler's filter tables follow. Stateless; any thread may call them.
#ifndef ZEL_AUDIO_FIXED_POINT_H
#define ZEL_AUDIO_FIXED_POINT_H

#include "ZelTypes.h"

// Build-time generated tables.
extern const ZelUint8 g_zelAudioLeadingZeros[256];   // leading zeros of a byte, 8 for 0
extern const ZelUint16 g_zelAudioLog2Table[257];     // round(32768 x log2(1 + i/256))
extern const ZelInt16 g_zelAudioExp2Table[257];      // round(32768 x 2^(-i/256)), first 32767
extern const ZelInt16 g_zelAudioSineTable[513];      // round(32767 x sin(2 pi i / 512))

// |x| with -32768 giving 32767.
ZelInt16 ZelAudioFixedAbsSat(ZelInt16 x);
// Q31 x Q15 -> Q15: (x_hi16 x y + ((x_lo16 x y) >> 16)) >> 15.
ZelInt32 ZelAudioFixedMulQ31Q15(ZelInt32 x, ZelInt16 y);
// 0 ... 15, -1 for 0 (of the 16-bit pattern).
ZelInt32 ZelAudioFixedHighestBit(ZelUint16 x);
// 14 - highest set bit of x (of ~x for negative x); the shift that
// normalises x, and its negation.
ZelInt32 ZelAudioFixedNormShift(ZelInt16 x);
ZelInt32 ZelAudioFixedNormShiftNegated(ZelInt16 x);
// (log2(x) - 15) x 32768 for 1 <= x <= 65535 (table, 6-bit interpolation);
// the lowest value for 0.
ZelInt32 ZelAudioFixedLog2(ZelUint32 x);
// 2^(x / 32768) in Q15 for x <= 0 (table, 7-bit interpolation); 32767 for 0.
ZelInt32 ZelAudioFixedExp2(ZelInt32 x);
// The same two without tables: the mantissa taken as linear.
ZelInt32 ZelAudioFixedLog2Linear(ZelUint32 x);
ZelInt32 ZelAudioFixedExp2Linear(ZelInt32 x);
// 1 when a - b is negative as a 16-bit value, else 0.
ZelInt32 ZelAudioFixedWrapLess(ZelUint16 a, ZelUint16 b);
// ceil(log2(x)) for x >= 1 (0 for 0 and 1).
ZelInt32 ZelAudioFixedCeilLog2(ZelUint32 x);

// Q15 sine of a 16-bit phase (65536 = one cycle) by the polynomial of the
// DTMF generator: S(16384) = 32767, S(8192) = 23170, S(49152) = -32767.
ZelInt16 ZelAudioSinQ15(ZelUint16 phase);
// The same from the 512-entry table with 7-bit interpolation.
ZelInt16 ZelAudioSinTableQ15(ZelUint16 phase);

// Windows at position t (Q15 window lengths centred on 0, -16384 ... 16384).
ZelInt16 ZelAudioWindowBlackmanHarrisQ15(ZelInt32 t);
ZelInt16 ZelAudioWindowHannQ15(ZelInt32 t);
// The same in single precision, t in window lengths (-0.5 ... 0.5).
float ZelAudioWindowBlackmanHarris(float t);
float ZelAudioWindowHann(float t);

#endif  // ZEL_AUDIO_FIXED_POINT_H
