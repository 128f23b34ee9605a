// Bit sets over a vector of 64-bit words.
#include "ZelBitVector.h"

namespace {

inline ZelUint32 WordCount(const ZelBitVector *bits)
{
    return ZelVector_ZelUint64Size(bits);
}

// The word at index, or 0 past the stored words.
inline ZelUint64 WordOrZero(const ZelBitVector *bits, ZelUint32 index)
{
    return index < WordCount(bits) ? bits->begin[index] : 0;
}

inline ZelUint64 Bit(ZelUint32 bit)
{
    return (ZelUint64)1 << (bit % 64);
}

}  // namespace

ZelBitVector *ZelBitVectorConstruct(ZelBitVector *bits, ZelAllocator *allocator)
{
    return ZelVector_ZelUint64ConstructDefault(bits, allocator);
}

void ZelBitVectorDestruct(ZelBitVector *bits)
{
    ZelVector_ZelUint64Destruct(bits);
}

ZelBitVector *ZelBitVectorConstructCopy(ZelBitVector *bits, const ZelBitVector *source)
{
    return ZelVector_ZelUint64ConstructCopy(bits, source);
}

ZelBitVector *ZelBitVectorAssign(ZelBitVector *bits, const ZelBitVector *source)
{
    return ZelVector_ZelUint64Assign(bits, source);
}

ZelBool ZelBitVectorEqual(const ZelBitVector *a, const ZelBitVector *b)
{
    return ZelVector_ZelUint64Equal(a, b);
}

ZelBool ZelBitVectorSwap(ZelBitVector *a, ZelBitVector *b)
{
    return ZelVector_ZelUint64Swap(a, b);
}

void ZelBitVectorClear(ZelBitVector *bits)
{
    ZelVector_ZelUint64Clear(bits);
}

ZelBool ZelBitVectorReserve(ZelBitVector *bits, ZelUint32 count)
{
    if (count == 0)
        return ZEL_TRUE;
    return ZelVector_ZelUint64Reserve(bits, (ZelUint32)(((ZelUint64)count + 63) / 64));
}

ZelUint64 *ZelBitVectorWordAt(ZelBitVector *bits, ZelUint32 index)
{
    if (index >= WordCount(bits))
    {
        const ZelUint64 zero = 0;
        if (!ZelVector_ZelUint64Resize(bits, index + 1, &zero))
            return NULL;
    }
    return bits->begin + index;
}

ZelBool ZelBitVectorSet(ZelBitVector *bits, ZelUint32 bit)
{
    ZelUint64 *word = ZelBitVectorWordAt(bits, bit / 64);
    if (word == NULL)
        return ZEL_FALSE;
    *word |= Bit(bit);
    return ZEL_TRUE;
}

ZelBool ZelBitVectorSetRange(ZelBitVector *bits, ZelUint32 first, ZelUint32 last)
{
    if (last > 0 && !ZelBitVectorReserve(bits, last))
        return ZEL_FALSE;
    ZelUint32 at = first;
    while (at < last)
    {
        if (at % 64 == 0 && last - at >= 64)
        {
            ZelUint64 *word = ZelBitVectorWordAt(bits, at / 64);
            if (word == NULL)
                return ZEL_FALSE;
            *word = ~(ZelUint64)0;
            at += 64;
        }
        else
        {
            if (!ZelBitVectorSet(bits, at))
                return ZEL_FALSE;
            ++at;
        }
    }
    return ZEL_TRUE;
}

ZelBool ZelBitVectorClearBit(ZelBitVector *bits, ZelUint32 bit)
{
    if (bit / 64 < WordCount(bits))
        bits->begin[bit / 64] &= ~Bit(bit);
    return ZEL_TRUE;
}

ZelBool ZelBitVectorTest(const ZelBitVector *bits, ZelUint32 bit)
{
    return (WordOrZero(bits, bit / 64) & Bit(bit)) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelBitVectorUnion(ZelBitVector *bits, const ZelBitVector *other)
{
    ZelUint32 n = WordCount(other);
    for (ZelUint32 i = 0; i < n; ++i)
    {
        ZelUint64 w = other->begin[i];  // read before bits may grow (other may be bits)
        if (w == 0)
            continue;
        ZelUint64 *word = ZelBitVectorWordAt(bits, i);
        if (word == NULL)
            return ZEL_FALSE;
        *word |= w;
    }
    return ZEL_TRUE;
}

ZelBool ZelBitVectorSubtract(ZelBitVector *bits, const ZelBitVector *other)
{
    ZelUint32 n = WordCount(bits) < WordCount(other) ? WordCount(bits) : WordCount(other);
    for (ZelUint32 i = 0; i < n; ++i)
        bits->begin[i] &= ~other->begin[i];
    return ZEL_TRUE;
}

ZelBool ZelBitVectorIntersect(ZelBitVector *bits, const ZelBitVector *other)
{
    ZelUint32 n = WordCount(bits);
    for (ZelUint32 i = 0; i < n; ++i)
        bits->begin[i] &= WordOrZero(other, i);
    return ZEL_TRUE;
}

ZelBool ZelBitVectorContainsAll(const ZelBitVector *bits, const ZelBitVector *other)
{
    ZelUint32 n = WordCount(other);
    for (ZelUint32 i = 0; i < n; ++i)
        if ((other->begin[i] & ~WordOrZero(bits, i)) != 0)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelBitVectorIsEmpty(const ZelBitVector *bits)
{
    ZelUint32 n = WordCount(bits);
    for (ZelUint32 i = 0; i < n; ++i)
        if (bits->begin[i] != 0)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelBitVectorAllSameOutside(const ZelBitVector *bits, const ZelBitVector *mask, ZelUint32 count)
{
    // decided: 0 = no bit outside the mask seen yet, 1 = all must be set,
    // 2 = all must be clear.
    int decided = 0;
    ZelUint32 at = 0;
    while (count - at >= 64)
    {
        ZelUint32 w = at / 64;
        ZelUint64 outside = ~WordOrZero(mask, w);
        ZelUint64 set = WordOrZero(bits, w) & outside;
        if (outside != 0)
        {
            if (decided == 0)
            {
                ZelUint64 lowest = outside & (~outside + 1);
                decided = (set & lowest) != 0 ? 1 : 2;
            }
            if (set != (decided == 1 ? outside : 0))
                return ZEL_FALSE;
        }
        at += 64;
    }
    for (; at < count; ++at)
    {
        if (ZelBitVectorTest(mask, at))
            continue;
        int state = ZelBitVectorTest(bits, at) ? 1 : 2;
        if (decided == 0)
            decided = state;
        else if (decided != state)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}
