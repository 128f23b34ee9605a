// The string hash's definition, inline for the containers that hash string
// keys in their inner loops (ZelStringOps) and for ZelStringHash itself.
#ifndef ZEL_STRING_HASH_IMPL_H
#define ZEL_STRING_HASH_IMPL_H

#include <emmintrin.h>
#include <string.h>

#include "ZelTypes.h"

namespace zel_string {

// The unsigned bytes of w (text order, little-endian) weighted 33^7 ... 33^0,
// modulo 2^32: pairs b*33 + b' in 16-bit lanes, then quads in 32-bit lanes;
// no lane overflows (255 x 33 + 255 < 2^16, 8670 x 1089 + 8670 < 2^32).
inline ZelUint32 WeighEightBytes(ZelUint64 w)
{
    const ZelUint64 kPairLanes = 0x00FF00FF00FF00FFull;
    const ZelUint64 kQuadLanes = 0x0000FFFF0000FFFFull;
    ZelUint64 pairs = (w & kPairLanes) * 33u + ((w >> 8) & kPairLanes);
    ZelUint64 quads = (pairs & kQuadLanes) * (33u * 33u) + ((pairs >> 16) & kQuadLanes);
    const ZelUint32 k4 = 33u * 33u * 33u * 33u;
    return (ZelUint32)quads * k4 + (ZelUint32)(quads >> 32);
}

// 33^r and 128 x (33^0 + ... + 33^(r-1)), modulo 2^32, for r = 0 ... 8.
struct HashStep
{
    ZelUint32 power;
    ZelUint32 bias;
};

constexpr HashStep MakeHashStep(ZelUint32 r)
{
    HashStep step = {1u, 0u};
    for (ZelUint32 i = 0; i < r; ++i)
    {
        step.bias += 128u * step.power;
        step.power *= 33u;
    }
    return step;
}

inline constexpr HashStep kHashSteps[9] = {MakeHashStep(0), MakeHashStep(1), MakeHashStep(2),
                                           MakeHashStep(3), MakeHashStep(4), MakeHashStep(5),
                                           MakeHashStep(6), MakeHashStep(7), MakeHashStep(8)};

// A byte taken as signed is its value with the top bit flipped, less 128:
// flipping every byte's top bit makes one unsigned weighing serve, and the
// 128s come off as one constant per step.
inline constexpr ZelUint64 kTopBits = 0x8080808080808080ull;

// 33^(63 - m) modulo 2^32 for m = 0 ... 63 as l + 65536 h, the low half l
// taken within -32768 ... 32767 so that both halves are signed 16-bit lanes
// of a multiply-add (h read as signed is the same modulo 2^32).
struct HashWeights
{
    ZelInt16 low[64];
    ZelInt16 high[64];
    ZelInt16 tail[16];  // 0 eight times, then -1 eight times
};

constexpr HashWeights MakeHashWeights()
{
    HashWeights w{};
    ZelUint32 power = 1;
    for (int m = 63; m >= 0; --m)
    {
        ZelInt32 low = (ZelInt32)(power & 0xFFFFu);
        if (low >= 32768)
            low -= 65536;
        w.low[m] = (ZelInt16)low;
        w.high[m] = (ZelInt16)(ZelUint16)((power - (ZelUint32)low) >> 16);
        power *= 33u;
    }
    for (int j = 0; j < 16; ++j)
        w.tail[j] = (ZelInt16)(j < 8 ? 0 : -1);
    return w;
}

alignas(16) inline constexpr HashWeights kHashWeights = MakeHashWeights();

// The hash of 8 ... 64 bytes as one sum of each byte times its power of 33,
// eight bytes a step in 16-bit lanes; the powers come from the table at the
// text's length, so no step waits on the one before. Always inline: it is
// the hash of most keys, and a map's lookup, insert and rehash loops overlap
// it with their own loads only when it is part of them.
__attribute__((always_inline)) inline ZelUint32 HashShort(const char *text, ZelUint32 n)
{
    const ZelInt16 *low = kHashWeights.low + 64 - n;
    const ZelInt16 *high = kHashWeights.high + 64 - n;
    __m128i sumLow = _mm_setzero_si128();
    __m128i sumHigh = _mm_setzero_si128();
    ZelUint32 i = 0;
    for (; i + 8 <= n; i += 8)
    {
        __m128i bytes = _mm_loadl_epi64((const __m128i *)(text + i));
        __m128i x = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
        sumLow = _mm_add_epi32(sumLow, _mm_madd_epi16(x, _mm_loadu_si128((const __m128i *)(low + i))));
        sumHigh = _mm_add_epi32(sumHigh, _mm_madd_epi16(x, _mm_loadu_si128((const __m128i *)(high + i))));
    }
    if (i < n)
    {
        // The eight bytes that end the text, those already weighed cleared.
        __m128i bytes = _mm_loadl_epi64((const __m128i *)(text + n - 8));
        __m128i x = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
        x = _mm_and_si128(x, _mm_loadu_si128((const __m128i *)(kHashWeights.tail + (n - i))));
        sumLow = _mm_add_epi32(sumLow, _mm_madd_epi16(x, _mm_loadu_si128((const __m128i *)(kHashWeights.low + 56))));
        sumHigh =
            _mm_add_epi32(sumHigh, _mm_madd_epi16(x, _mm_loadu_si128((const __m128i *)(kHashWeights.high + 56))));
    }
    __m128i sum = _mm_add_epi32(sumLow, _mm_slli_epi32(sumHigh, 16));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return (ZelUint32)_mm_cvtsi128_si32(sum);
}

// The hash of texts outside 8 ... 64 bytes, out of line so that the short
// path inlines without it.
__attribute__((noinline)) inline ZelUint32 HashOther(const char *text, ZelUint32 n)
{
    // Sixteen bytes a step: the bytes' share does not depend on the running
    // hash, so the dependent chain is one multiply per step (same value,
    // modulo 2^32), and the two halves weigh in parallel.
    ZelUint32 hash = 0;
    ZelUint32 i = 0;
    const ZelUint32 k8 = kHashSteps[8].power;
    const ZelUint32 k16 = k8 * k8;
    const ZelUint32 bias16 = kHashSteps[8].bias * k8 + kHashSteps[8].bias;
    for (; i + 16 <= n; i += 16)
    {
        ZelUint64 a, b;
        memcpy(&a, text + i, sizeof(a));
        memcpy(&b, text + i + 8, sizeof(b));
        hash = hash * k16 + WeighEightBytes(a ^ kTopBits) * k8 + WeighEightBytes(b ^ kTopBits) - bias16;
    }
    if (i + 8 <= n)
    {
        ZelUint64 w;
        memcpy(&w, text + i, sizeof(w));
        hash = hash * k8 + WeighEightBytes(w ^ kTopBits) - kHashSteps[8].bias;
        i += 8;
    }
    ZelUint32 r = n - i;
    if (r == 0)
        return hash;
    if (n >= 8)
    {
        // The last r bytes are the top r of the eight that end the text;
        // the others, cleared, weigh nothing.
        ZelUint64 w;
        memcpy(&w, text + n - 8, sizeof(w));
        w = (w ^ kTopBits) & (~0ull << (8u * (8u - r)));
        return hash * kHashSteps[r].power + WeighEightBytes(w) - kHashSteps[r].bias;
    }
    for (; i < n; ++i)
        hash = hash * 33u + (ZelUint32)(ZelInt32)(ZelInt8)text[i];
    return hash;
}

// The hash of n bytes of text: hash x 33 + byte (taken as signed) over them,
// modulo 2^32.
__attribute__((always_inline)) inline ZelUint32 HashText(const char *text, ZelUint32 n)
{
    if (n >= 8 && n <= 64)
        return HashShort(text, n);
    return HashOther(text, n);
}

}  // namespace zel_string

#endif  // ZEL_STRING_HASH_IMPL_H
