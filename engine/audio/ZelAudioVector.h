// Four floats in one register for the spectral loops of the real FFT and the
// noise and echo suppressors: the compiler's generic vectors, which become SSE on
// x86-64 and NEON on ARM without a separate form per instruction set, and do
// the same float operations in the same order as a scalar loop would.
// Loads and stores go through memcpy, so no alignment is assumed.
#ifndef ZEL_AUDIO_VECTOR_H
#define ZEL_AUDIO_VECTOR_H

#include <cmath>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

typedef float ZelV4 __attribute__((vector_size(16)));
// The lanes of a comparison: all ones where it holds, zero elsewhere.
typedef int ZelV4Mask __attribute__((vector_size(16)));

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

// Lane by lane, mask ? a : b.
static inline ZelV4 ZelV4Select(ZelV4Mask mask, ZelV4 a, ZelV4 b)
{
    return (ZelV4)((mask & (ZelV4Mask)a) | (~mask & (ZelV4Mask)b));
}

// std::min and std::max lane by lane, NaN included: min(a, b) is b < a ? b
// : a, max(a, b) is a < b ? b : a.
static inline ZelV4 ZelV4Min(ZelV4 a, ZelV4 b)
{
    return ZelV4Select(b < a, b, a);
}

static inline ZelV4 ZelV4Max(ZelV4 a, ZelV4 b)
{
    return ZelV4Select(a < b, b, a);
}

// The correctly rounded square root of each lane, as std::sqrt gives it.
static inline ZelV4 ZelV4Sqrt(ZelV4 v)
{
#if defined(__SSE__)
    return (ZelV4)_mm_sqrt_ps((__m128)v);
#else
    return ZelV4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

static inline bool ZelV4Any(ZelV4Mask mask)
{
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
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
