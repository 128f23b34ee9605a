// Four floats in one register for the spectral loops of the real FFT and the
// noise suppressor: the compiler's generic vectors, which become SSE on
// x86-64 and NEON on ARM without a separate form per instruction set, and do
// the same float operations in the same order as a scalar loop would.
// Loads and stores go through memcpy, so no alignment is assumed.
#ifndef ZEL_AUDIO_VECTOR_H
#define ZEL_AUDIO_VECTOR_H

#include <cstring>

typedef float ZelV4 __attribute__((vector_size(16)));

static inline ZelV4 ZelV4Load(const float *p)
{
    ZelV4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

static inline void ZelV4Store(float *p, ZelV4 v)
{
    std::memcpy(p, &v, sizeof(v));
}

static inline ZelV4 ZelV4Splat(float f)
{
    return ZelV4{f, f, f, f};
}

static inline ZelV4 ZelV4Reverse(ZelV4 v)
{
    return __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

// Even and odd elements of eight consecutive floats.
static inline void ZelV4Deinterleave(const float *p, ZelV4 *even, ZelV4 *odd)
{
    ZelV4 a = ZelV4Load(p), b = ZelV4Load(p + 4);
    *even = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    *odd = __builtin_shufflevector(a, b, 1, 3, 5, 7);
}

static inline void ZelV4Interleave(float *p, ZelV4 even, ZelV4 odd)
{
    ZelV4Store(p, __builtin_shufflevector(even, odd, 0, 4, 1, 5));
    ZelV4Store(p + 4, __builtin_shufflevector(even, odd, 2, 6, 3, 7));
}

#endif  // ZEL_AUDIO_VECTOR_H
