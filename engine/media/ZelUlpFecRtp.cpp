#include "ZelUlpFecRtp.h"

#include <stdint.h>

#include <atomic>

#include "ZelProcessor.h"

#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define ZEL_MEM_XOR_HAVE_SSE2 1
#endif

void ZelMemXorPlain(void *destination, const void *source, ZelUint32 length)
{
    ZelUint8 *d = (ZelUint8 *)destination;
    const ZelUint8 *s = (const ZelUint8 *)source;
    for (ZelUint32 i = 0; i < length; ++i)
        d[i] ^= s[i];
}

#if ZEL_MEM_XOR_HAVE_SSE2
__attribute__((target("sse2"))) void ZelMemXorSse2(void *destination, const void *source, ZelUint32 length)
{
    ZelUint8 *d = (ZelUint8 *)destination;
    const ZelUint8 *s = (const ZelUint8 *)source;
    // Aligned stores on the destination (the FEC packet being built); the
    // source is a received or queued packet at any offset, so it is loaded
    // unaligned.
    while (length != 0 && ((uintptr_t)d & 15u) != 0)
    {
        *d++ ^= *s++;
        --length;
    }
    while (length >= 64)
    {
        __m128i a0 = _mm_load_si128((const __m128i *)d);
        __m128i a1 = _mm_load_si128((const __m128i *)(d + 16));
        __m128i a2 = _mm_load_si128((const __m128i *)(d + 32));
        __m128i a3 = _mm_load_si128((const __m128i *)(d + 48));
        a0 = _mm_xor_si128(a0, _mm_loadu_si128((const __m128i *)s));
        a1 = _mm_xor_si128(a1, _mm_loadu_si128((const __m128i *)(s + 16)));
        a2 = _mm_xor_si128(a2, _mm_loadu_si128((const __m128i *)(s + 32)));
        a3 = _mm_xor_si128(a3, _mm_loadu_si128((const __m128i *)(s + 48)));
        _mm_store_si128((__m128i *)d, a0);
        _mm_store_si128((__m128i *)(d + 16), a1);
        _mm_store_si128((__m128i *)(d + 32), a2);
        _mm_store_si128((__m128i *)(d + 48), a3);
        d += 64;
        s += 64;
        length -= 64;
    }
    while (length >= 16)
    {
        __m128i a = _mm_load_si128((const __m128i *)d);
        _mm_store_si128((__m128i *)d, _mm_xor_si128(a, _mm_loadu_si128((const __m128i *)s)));
        d += 16;
        s += 16;
        length -= 16;
    }
    while (length-- != 0)
        *d++ ^= *s++;
}
#else
void ZelMemXorSse2(void *destination, const void *source, ZelUint32 length)
{
    ZelMemXorPlain(destination, source, length);
}
#endif

static std::atomic<ZelMemXorFunc> s_memXor{ZelMemXorPlain};

void ZelMemXorInitialize(ZelUint32 featureMask)
{
    ZelMemXorFunc f = ZelMemXorPlain;
#if ZEL_MEM_XOR_HAVE_SSE2
    if ((featureMask & ZEL_MEM_XOR_FEATURE_SSE2) != 0 && ZelProcessorHasSse2())
        f = ZelMemXorSse2;
#endif
    s_memXor.store(f, std::memory_order_release);
}

ZelMemXorFunc ZelMemXorGetFunction(void)
{
    return s_memXor.load(std::memory_order_acquire);
}

void ZelMemXor(void *destination, const void *source, ZelUint32 length)
{
    s_memXor.load(std::memory_order_acquire)(destination, source, length);
}
