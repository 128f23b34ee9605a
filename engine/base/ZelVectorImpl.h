// The one generic definition of the vector family, for the units that
// define instances (see ZelVector.h for the contract).
//
// Moving elements. Elements of a plain type are moved with memmove. Other
// element types may own memory, so their copies can fail; an operation that
// has to move such elements (growing, inserting or erasing before the end)
// copies the result into a fresh block first and gives the old block back
// only once every copy succeeded. A failed copy therefore never leaves an
// emptied element or a half-shifted vector behind; the cost is one block per
// such insert or erase, for element types that are never plain anyway.
//
// Relocating elements. An element type whose ops declare kRelocatable (no
// element points into itself, so its bytes may simply move to another
// address) grows without copying: only the new elements are copy-constructed
// into the fresh block, the old ones are moved there byte for byte, and the
// old block is freed without destructing what moved out of it.
#ifndef ZEL_VECTOR_IMPL_H
#define ZEL_VECTOR_IMPL_H

#include <string.h>

#include "ZelAssert.h"
#include "ZelContainerOps.h"
#include "ZelVector.h"

#include <type_traits>

namespace zel_container {

// Whether the ops declare their elements relocatable (kRelocatable, optional).
template <class Ops, class = void>
struct IsRelocatable
{
    static constexpr bool value = false;
};
template <class Ops>
struct IsRelocatable<Ops, std::void_t<decltype(Ops::kRelocatable)>>
{
    static constexpr bool value = Ops::kRelocatable;
};

template <class V, class T, class Ops>
struct VectorImpl
{
    static ZelUint32 Size(const V *v) { return (ZelUint32)(v->end - v->begin); }
    static ZelUint32 Capacity(const V *v) { return (ZelUint32)(v->capacityEnd - v->begin); }

    static T *Allocate(ZelAllocator *allocator, ZelUint32 n)
    {
        ZelUint64 bytes = (ZelUint64)n * sizeof(T);
        if (n == 0 || bytes > (ZelUint64)ZelAllocatorGetMaxSize(allocator))
            return NULL;
        return (T *)ZelAllocatorAllocate(allocator, (ZelUint32)bytes);
    }

    static void Free(ZelAllocator *allocator, T *block, ZelUint32 n)
    {
        if (block != NULL)
            ZelAllocatorDeallocate(allocator, block, (ZelUint32)(n * sizeof(T)));
    }

    static void DestructBackwards(T *first, T *last)
    {
        if (Ops::kPlain)
            return;
        while (last != first)
            Ops::Destruct(--last);
    }

    // Copy-constructs count elements into raw slots at out (from source, or
    // count copies of *source when repeat is set). On failure the copies made
    // are destructed again. Returns the end of the copies, or null.
    static T *CopyInto(T *out, const T *source, ZelUint32 count, bool repeat)
    {
        if (count == 0)
            return out;
        if (Ops::kPlain)
        {
            if (repeat)
            {
                for (ZelUint32 i = 0; i < count; ++i)
                    out[i] = *source;
            }
            else
            {
                memmove((void *)out, (const void *)source, count * sizeof(T));
            }
            return out + count;
        }
        T *at = out;
        for (ZelUint32 i = 0; i < count; ++i, ++at)
        {
            if (Ops::CopyConstruct(at, repeat ? source : source + i) == NULL)
            {
                DestructBackwards(out, at);
                return NULL;
            }
        }
        return at;
    }

    static void Install(V *v, T *block, T *end, ZelUint32 capacity)
    {
        DestructBackwards(v->begin, v->end);
        Free(v->allocator, v->begin, Capacity(v));
        v->begin = block;
        v->end = end;
        v->capacityEnd = block + capacity;
    }

    // Builds the vector's next state in a new block of capacity slots: the
    // elements before index, count new elements from source, then the
    // elements from index + erase on. The old block stays untouched (and is
    // still readable by source) until every copy has succeeded.
    static bool Rebuild(V *v, ZelUint32 capacity, ZelUint32 index, ZelUint32 erase, const T *source,
                        ZelUint32 count, bool repeat)
    {
        T *block = Allocate(v->allocator, capacity);
        if (block == NULL)
            return false;
        ZelUint32 size = Size(v);
        if (!Ops::kPlain && IsRelocatable<Ops>::value && erase == 0)
        {
            // The new elements first, while source may still point into the
            // old block; the old elements then move without copies.
            T *end = CopyInto(block + index, source, count, repeat);
            if (end == NULL)
            {
                Free(v->allocator, block, capacity);
                return false;
            }
            if (index > 0)
                memcpy((void *)block, (const void *)v->begin, index * sizeof(T));
            if (size > index)
                memcpy((void *)end, (const void *)(v->begin + index), (size - index) * sizeof(T));
            Free(v->allocator, v->begin, Capacity(v));
            v->begin = block;
            v->end = end + (size - index);
            v->capacityEnd = block + capacity;
            return true;
        }
        T *out = CopyInto(block, v->begin, index, false);
        T *middle = NULL;
        T *end = NULL;
        if (out != NULL)
            middle = CopyInto(out, source, count, repeat);
        if (middle != NULL)
            end = CopyInto(middle, v->begin + index + erase, size - index - erase, false);
        if (end == NULL)
        {
            if (middle != NULL)
                DestructBackwards(block, middle);
            else if (out != NULL)
                DestructBackwards(block, out);
            Free(v->allocator, block, capacity);
            return false;
        }
        Install(v, block, end, capacity);
        return true;
    }

    static bool Overlaps(const V *v, const T *first, const T *last)
    {
        ZelUintPtr a = (ZelUintPtr)first;
        ZelUintPtr b = (ZelUintPtr)last;
        return a < (ZelUintPtr)v->capacityEnd && b > (ZelUintPtr)v->begin;
    }

    // Opens a gap of count slots at index inside the existing storage (plain
    // elements only) and fills it.
    static void InsertPlainInPlace(V *v, ZelUint32 index, const T *source, ZelUint32 count, bool repeat)
    {
        T value = *source;  // source may lie in the part that moves
        T *at = v->begin + index;
        ZelUint32 tail = Size(v) - index;
        if (tail > 0)
            memmove((void *)(at + count), (const void *)at, tail * sizeof(T));
        if (repeat)
        {
            for (ZelUint32 i = 0; i < count; ++i)
                at[i] = value;
        }
        else
        {
            memcpy((void *)at, (const void *)source, count * sizeof(T));
        }
        v->end += count;
    }

    // Inserts count elements at index, growing as the caller chose.
    static bool InsertAt(V *v, ZelUint32 index, const T *source, ZelUint32 count, bool repeat,
                         ZelUint32 grownCapacity)
    {
        ZelUint32 size = Size(v);
        if ((ZelUint64)size + count > Capacity(v))
            return Rebuild(v, grownCapacity, index, 0, source, count, repeat);
        if (index == size)
        {
            T *end = CopyInto(v->end, source, count, repeat);
            if (end == NULL)
                return false;
            v->end = end;
            return true;
        }
        if (Ops::kPlain && (repeat || !Overlaps(v, source, source + count)))
        {
            InsertPlainInPlace(v, index, source, count, repeat);
            return true;
        }
        return Rebuild(v, Capacity(v), index, 0, source, count, repeat);
    }

    static ZelUint32 GrowthForN(const V *v, ZelUint32 n)
    {
        if (v->begin == NULL)
            return 2 * n;
        ZelUint64 doubled = 2 * (ZelUint64)Capacity(v);
        ZelUint64 needed = (ZelUint64)Size(v) + n;
        ZelUint64 capacity = doubled > needed ? doubled : needed;
        return capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZelUint32)capacity;
    }

    static ZelUint32 GrowthForOne(const V *v)
    {
        return v->begin == NULL ? 2 : 2 * Size(v);
    }

    static void EraseAt(V *v, ZelUint32 index, ZelUint32 count, T **result)
    {
        ZelUint32 size = Size(v);
        if (index + count == size)
        {
            DestructBackwards(v->begin + index, v->end);
            v->end = v->begin + index;
            *result = v->begin + index;
            return;
        }
        if (Ops::kPlain)
        {
            T *at = v->begin + index;
            memmove((void *)at, (const void *)(at + count), (size - index - count) * sizeof(T));
            v->end -= count;
            *result = at;
            return;
        }
        if (!Rebuild(v, Capacity(v), index, count, NULL, 0, false))
        {
            *result = NULL;
            return;
        }
        *result = v->begin + index;
    }

    // Public operations ------------------------------------------------------

    static V *ConstructDefault(V *v, ZelAllocator *allocator)
    {
        v->allocator = allocator;
        v->begin = NULL;
        v->end = NULL;
        v->capacityEnd = NULL;
        return v;
    }

    static V *ConstructFrom(V *v, const T *source, ZelUint32 n, bool repeat, ZelAllocator *allocator)
    {
        ConstructDefault(v, allocator);
        if (n == 0)
            return v;
        T *block = Allocate(allocator, n);
        if (block == NULL)
            return NULL;
        T *end = CopyInto(block, source, n, repeat);
        if (end == NULL)
        {
            Free(allocator, block, n);
            return NULL;
        }
        v->begin = block;
        v->end = end;
        v->capacityEnd = block + n;
        return v;
    }

    static V *ConstructN(V *v, ZelUint32 n, const T *value, ZelAllocator *allocator)
    {
        return ConstructFrom(v, value, n, true, allocator);
    }

    static V *ConstructRange(V *v, const T *first, const T *last, ZelAllocator *allocator)
    {
        return ConstructFrom(v, first, (ZelUint32)(last - first), false, allocator);
    }

    static V *ConstructCopy(V *v, const V *source)
    {
        return ConstructFrom(v, source->begin, Size(source), false, source->allocator);
    }

    static void Destruct(V *v)
    {
        DestructBackwards(v->begin, v->end);
        Free(v->allocator, v->begin, Capacity(v));
        v->begin = NULL;
        v->end = NULL;
        v->capacityEnd = NULL;
    }

    static V *Assign(V *v, const V *source)
    {
        if (v == source)
            return v;
        ZelUint32 size = Size(v);
        ZelUint32 sourceSize = Size(source);
        if (Capacity(v) >= sourceSize && v->begin != NULL)
        {
            ZelUint32 common = size < sourceSize ? size : sourceSize;
            for (ZelUint32 i = 0; i < common; ++i)
                if (Ops::Assign(v->begin + i, source->begin + i) == NULL)
                    return NULL;
            if (size > sourceSize)
            {
                DestructBackwards(v->begin + sourceSize, v->end);
                v->end = v->begin + sourceSize;
                return v;
            }
            T *end = CopyInto(v->end, source->begin + common, sourceSize - common, false);
            if (end == NULL)
                return NULL;
            v->end = end;
            return v;
        }
        if (sourceSize == 0)
        {
            Clear(v);
            return v;
        }
        T *block = Allocate(v->allocator, sourceSize);
        if (block == NULL)
            return NULL;
        T *end = CopyInto(block, source->begin, sourceSize, false);
        if (end == NULL)
        {
            Free(v->allocator, block, sourceSize);
            return NULL;
        }
        Install(v, block, end, sourceSize);
        return v;
    }

    // Copies the elements of from into a new exact block of allocator; true
    // with *block null when from is empty.
    static bool CopyAll(const V *from, ZelAllocator *allocator, T **block, T **end)
    {
        ZelUint32 n = Size(from);
        *block = NULL;
        *end = NULL;
        if (n == 0)
            return true;
        *block = Allocate(allocator, n);
        if (*block == NULL)
            return false;
        *end = CopyInto(*block, from->begin, n, false);
        if (*end == NULL)
        {
            Free(allocator, *block, n);
            *block = NULL;
            return false;
        }
        return true;
    }

    static ZelBool Swap(V *a, V *b)
    {
        if (a->begin == a->end && b->begin == b->end)
            return ZEL_TRUE;
        if (a->allocator == b->allocator)
        {
            V held = *a;
            *a = *b;
            *b = held;
            return ZEL_TRUE;
        }
        // Each side keeps its allocator, so both contents are copied across;
        // every copy is made before anything is destroyed, so a failure
        // leaves both vectors as they were.
        T *forA = NULL, *forAEnd = NULL, *forB = NULL, *forBEnd = NULL;
        if (!CopyAll(b, a->allocator, &forA, &forAEnd))
            return ZEL_FALSE;
        if (!CopyAll(a, b->allocator, &forB, &forBEnd))
        {
            if (forA != NULL)
            {
                DestructBackwards(forA, forAEnd);
                Free(a->allocator, forA, Size(b));
            }
            return ZEL_FALSE;
        }
        ZelUint32 sizeA = Size(a);
        ZelUint32 sizeB = Size(b);
        Install(a, forA, forAEnd, sizeB);
        Install(b, forB, forBEnd, sizeA);
        if (forA == NULL)
            a->begin = a->end = a->capacityEnd = NULL;
        if (forB == NULL)
            b->begin = b->end = b->capacityEnd = NULL;
        return ZEL_TRUE;
    }

    static ZelBool Equal(const V *a, const V *b)
    {
        ZelUint32 n = Size(a);
        if (n != Size(b))
            return ZEL_FALSE;
        for (ZelUint32 i = 0; i < n; ++i)
            if (!Ops::Equal(a->begin + i, b->begin + i))
                return ZEL_FALSE;
        return ZEL_TRUE;
    }

    static ZelBool LessThan(const V *a, const V *b)
    {
        ZelUint32 na = Size(a);
        ZelUint32 nb = Size(b);
        ZelUint32 n = na < nb ? na : nb;
        for (ZelUint32 i = 0; i < n; ++i)
        {
            if (Ops::LessThan(a->begin + i, b->begin + i))
                return ZEL_TRUE;
            if (Ops::LessThan(b->begin + i, a->begin + i))
                return ZEL_FALSE;
        }
        return na < nb ? ZEL_TRUE : ZEL_FALSE;
    }

    static T *AtChecked(const V *v, ZelUint32 index) { return index < Size(v) ? v->begin + index : NULL; }

    static void Clear(V *v)
    {
        DestructBackwards(v->begin, v->end);
        v->end = v->begin;
    }

    static ZelBool Reserve(V *v, ZelUint32 n)
    {
        if (Capacity(v) >= n)
            return ZEL_TRUE;
        return Rebuild(v, n, Size(v), 0, NULL, 0, false) ? ZEL_TRUE : ZEL_FALSE;
    }

    static ZelBool Resize(V *v, ZelUint32 n, const T *value)
    {
        ZelUint32 size = Size(v);
        if (n <= size)
        {
            DestructBackwards(v->begin + n, v->end);
            v->end = v->begin + n;
            return ZEL_TRUE;
        }
        // value may be an element of v, which Reserve could move: keep a copy
        // for plain types, and for others copy from the new storage.
        ZelUint32 valueIndex = 0;
        bool inside = v->begin != NULL && value >= v->begin && value < v->end;
        if (inside)
            valueIndex = (ZelUint32)(value - v->begin);
        ZelUint64 wanted = (ZelUint64)n + size;
        if (!Reserve(v, wanted > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZelUint32)wanted))
            return ZEL_FALSE;
        if (inside)
            value = v->begin + valueIndex;
        T *end = CopyInto(v->end, value, n - size, true);
        if (end == NULL)
            return ZEL_FALSE;
        v->end = end;
        return ZEL_TRUE;
    }

    static ZelBool PushBack(V *v, const T *value)
    {
        if (v->end != v->capacityEnd)
        {
            if (Ops::kPlain)
                *v->end = *value;
            else if (Ops::CopyConstruct(v->end, value) == NULL)
                return ZEL_FALSE;
            ++v->end;
            return ZEL_TRUE;
        }
        return InsertAt(v, Size(v), value, 1, true, GrowthForOne(v)) ? ZEL_TRUE : ZEL_FALSE;
    }

    static T *Insert(V *v, T *position, const T *value)
    {
        ZelUint32 index = (ZelUint32)(position - v->begin);
        if (!InsertAt(v, index, value, 1, true, GrowthForOne(v)))
            return NULL;
        return v->begin + index;
    }

    static ZelBool InsertN(V *v, T *position, ZelUint32 n, const T *value)
    {
        if (n == 0)
            return ZEL_TRUE;
        ZelUint32 index = (ZelUint32)(position - v->begin);
        return InsertAt(v, index, value, n, true, GrowthForN(v, n)) ? ZEL_TRUE : ZEL_FALSE;
    }

    static ZelBool InsertRange(V *v, T *position, const T *first, const T *last)
    {
        ZelUint32 n = (ZelUint32)(last - first);
        if (n == 0)
            return ZEL_TRUE;
        ZelUint32 index = (ZelUint32)(position - v->begin);
        return InsertAt(v, index, first, n, false, GrowthForN(v, n)) ? ZEL_TRUE : ZEL_FALSE;
    }

    static T *Erase(V *v, T *position)
    {
        T *result;
        EraseAt(v, (ZelUint32)(position - v->begin), 1, &result);
        return result;
    }

    static T *EraseRange(V *v, T *first, T *last)
    {
        if (first == last)
            return first;
        T *result;
        EraseAt(v, (ZelUint32)(first - v->begin), (ZelUint32)(last - first), &result);
        return result;
    }

    static T *Find(const V *v, const T *value)
    {
        for (T *at = v->begin; at != v->end; ++at)
            if (Ops::Equal(at, value))
                return at;
        return NULL;
    }
};

}  // namespace zel_container

// Definitions -------------------------------------------------------------------

// Position checks. A checked instance reports a position or range outside
// its vector through ZelAssertFailed, naming the instance function and the
// source file it was given; such a call is a caller's bug and would otherwise
// read or write outside the storage. Unchecked instances compile the checks
// away.
#define ZEL_VECTOR_NO_CHECK_(condition, text, file) ((void)0)
#define ZEL_VECTOR_CHECK_(condition, text, file) \
    ((condition) ? (void)0 : ZelAssertFailed(text, __func__, file, __LINE__))


#define ZEL_VECTOR_DEFINE_COMMON_(T, OPS, CHECK, FILE)                                                         \
    typedef ::zel_container::VectorImpl<ZelVector_##T, T, OPS> ZelVectorImpl_##T;                              \
    ZelBool ZelVector_##T##PushBackGrow_(ZelVector_##T *v, const T *value)                                     \
    {                                                                                                          \
        return ZelVectorImpl_##T::PushBack(v, value);                                                          \
    }                                                                                                          \
    ZelVector_##T *ZelVector_##T##ConstructDefault(ZelVector_##T *v, ZelAllocator *allocator)                  \
    {                                                                                                          \
        return ZelVectorImpl_##T::ConstructDefault(v, allocator);                                              \
    }                                                                                                          \
    ZelVector_##T *ZelVector_##T##ConstructN(ZelVector_##T *v, ZelUint32 n, const T *value,                   \
                                             ZelAllocator *allocator)                                          \
    {                                                                                                          \
        return ZelVectorImpl_##T::ConstructN(v, n, value, allocator);                                          \
    }                                                                                                          \
    ZelVector_##T *ZelVector_##T##ConstructRange(ZelVector_##T *v, const T *first, const T *last,              \
                                                 ZelAllocator *allocator)                                      \
    {                                                                                                          \
        CHECK(first <= last, "first <= last", FILE);                                                           \
        return ZelVectorImpl_##T::ConstructRange(v, first, last, allocator);                                   \
    }                                                                                                          \
    ZelVector_##T *ZelVector_##T##ConstructCopy(ZelVector_##T *v, const ZelVector_##T *source)                 \
    {                                                                                                          \
        return ZelVectorImpl_##T::ConstructCopy(v, source);                                                    \
    }                                                                                                          \
    void ZelVector_##T##Destruct(ZelVector_##T *v) { ZelVectorImpl_##T::Destruct(v); }                         \
    ZelVector_##T *ZelVector_##T##Assign(ZelVector_##T *v, const ZelVector_##T *source)                        \
    {                                                                                                          \
        return ZelVectorImpl_##T::Assign(v, source);                                                           \
    }                                                                                                          \
    ZelBool ZelVector_##T##Swap(ZelVector_##T *a, ZelVector_##T *b) { return ZelVectorImpl_##T::Swap(a, b); } \
    ZelUint32 ZelVector_##T##Size(const ZelVector_##T *v) { return ZelVectorImpl_##T::Size(v); }               \
    T *ZelVector_##T##Begin(const ZelVector_##T *v) { return v->begin; }                                       \
    T *ZelVector_##T##End(const ZelVector_##T *v) { return v->end; }                                           \
    T *ZelVector_##T##At(const ZelVector_##T *v, ZelUint32 index) { return v->begin + index; }                 \
    T *ZelVector_##T##AtChecked(const ZelVector_##T *v, ZelUint32 index)                                       \
    {                                                                                                          \
        return ZelVectorImpl_##T::AtChecked(v, index);                                                         \
    }                                                                                                          \
    void ZelVector_##T##Clear(ZelVector_##T *v) { ZelVectorImpl_##T::Clear(v); }                               \
    ZelBool ZelVector_##T##Reserve(ZelVector_##T *v, ZelUint32 n) { return ZelVectorImpl_##T::Reserve(v, n); } \
    ZelBool ZelVector_##T##Resize(ZelVector_##T *v, ZelUint32 n, const T *value)                               \
    {                                                                                                          \
        return ZelVectorImpl_##T::Resize(v, n, value);                                                         \
    }                                                                                                          \
    T *ZelVector_##T##Insert(ZelVector_##T *v, T *position, const T *value)                                    \
    {                                                                                                          \
        CHECK(position >= v->begin && position <= v->end, "(pos >= x->begin) && (pos <= x->end)", FILE);      \
        return ZelVectorImpl_##T::Insert(v, position, value);                                                  \
    }                                                                                                          \
    ZelBool ZelVector_##T##InsertN(ZelVector_##T *v, T *position, ZelUint32 n, const T *value)                 \
    {                                                                                                          \
        CHECK(position >= v->begin && position <= v->end, "(pos >= x->begin) && (pos <= x->end)", FILE);      \
        return ZelVectorImpl_##T::InsertN(v, position, n, value);                                              \
    }                                                                                                          \
    ZelBool ZelVector_##T##InsertRange(ZelVector_##T *v, T *position, const T *first, const T *last)           \
    {                                                                                                          \
        CHECK(first <= last, "first <= last", FILE);                                                           \
        CHECK(position >= v->begin && position <= v->end, "(pos >= x->begin) && (pos <= x->end)", FILE);      \
        return ZelVectorImpl_##T::InsertRange(v, position, first, last);                                       \
    }                                                                                                          \
    T *ZelVector_##T##Erase(ZelVector_##T *v, T *position)                                                     \
    {                                                                                                          \
        CHECK(position >= v->begin && position < v->end, "(pos >= x->begin) && (pos < x->end)", FILE);        \
        return ZelVectorImpl_##T::Erase(v, position);                                                          \
    }                                                                                                          \
    T *ZelVector_##T##EraseRange(ZelVector_##T *v, T *first, T *last)                                          \
    {                                                                                                          \
        CHECK(first <= last, "first <= last", FILE);                                                           \
        CHECK(first >= v->begin && first <= v->end && last >= v->begin && last <= v->end,                      \
              "(first >= x->begin) && (first <= x->end) && (last >= x->begin) && (last <= x->end)", FILE);     \
        return ZelVectorImpl_##T::EraseRange(v, first, last);                                                  \
    }                                                                                                          \
    T *ZelVector_##T##IteratorDeref(T *iterator) { return iterator; }                                          \
    T *ZelVector_##T##IteratorNext(T *iterator) { return iterator + 1; }                                       \
    ZelBool ZelVector_##T##IteratorEqual(const T *a, const T *b) { return a == b ? ZEL_TRUE : ZEL_FALSE; }

// An instance declared with ZEL_VECTOR_DECLARE_PLAIN: its PushBack is inline
// in the header, and OPS must make plain copies.
#define ZEL_VECTOR_DEFINE_PLAIN(T, OPS)                                                                        \
    static_assert(OPS::kPlain, "ZEL_VECTOR_DEFINE_PLAIN needs plain element copies");                         \
    ZEL_VECTOR_DEFINE_COMMON_(T, OPS, ZEL_VECTOR_NO_CHECK_, "")

#define ZEL_VECTOR_DEFINE_PUSH_BACK_(T)                                                                        \
    ZelBool ZelVector_##T##PushBack(ZelVector_##T *v, const T *value)                                          \
    {                                                                                                          \
        return ZelVectorImpl_##T::PushBack(v, value);                                                          \
    }

#define ZEL_VECTOR_DEFINE(T, OPS)                                                                              \
    ZEL_VECTOR_DEFINE_COMMON_(T, OPS, ZEL_VECTOR_NO_CHECK_, "")                                                \
    ZEL_VECTOR_DEFINE_PUSH_BACK_(T)

// As ZEL_VECTOR_DEFINE_PLAIN and ZEL_VECTOR_DEFINE, with the position checks;
// FILE is the source file the failed checks name.
#define ZEL_VECTOR_DEFINE_PLAIN_CHECKED(T, OPS, FILE)                                                          \
    static_assert(OPS::kPlain, "ZEL_VECTOR_DEFINE_PLAIN needs plain element copies");                         \
    ZEL_VECTOR_DEFINE_COMMON_(T, OPS, ZEL_VECTOR_CHECK_, FILE)

#define ZEL_VECTOR_DEFINE_CHECKED(T, OPS, FILE)                                                                \
    ZEL_VECTOR_DEFINE_COMMON_(T, OPS, ZEL_VECTOR_CHECK_, FILE)                                                 \
    ZEL_VECTOR_DEFINE_PUSH_BACK_(T)

#define ZEL_VECTOR_DEFINE_EQUAL(T)                                                                             \
    ZelBool ZelVector_##T##Equal(const ZelVector_##T *a, const ZelVector_##T *b)                               \
    {                                                                                                          \
        return ZelVectorImpl_##T::Equal(a, b);                                                                 \
    }

#define ZEL_VECTOR_DEFINE_LESS(T)                                                                              \
    ZelBool ZelVector_##T##LessThan(const ZelVector_##T *a, const ZelVector_##T *b)                            \
    {                                                                                                          \
        return ZelVectorImpl_##T::LessThan(a, b);                                                              \
    }

#define ZEL_VECTOR_DEFINE_SEARCH(T)                                                                            \
    ZelBool ZelVector_##T##Contains(const ZelVector_##T *v, const T *value)                                    \
    {                                                                                                          \
        return ZelVectorImpl_##T::Find(v, value) != NULL ? ZEL_TRUE : ZEL_FALSE;                               \
    }                                                                                                          \
    ZelBool ZelVector_##T##Remove(ZelVector_##T *v, const T *value)                                            \
    {                                                                                                          \
        T *found = ZelVectorImpl_##T::Find(v, value);                                                          \
        if (found == NULL)                                                                                     \
            return ZEL_FALSE;                                                                                  \
        return ZelVectorImpl_##T::Erase(v, found) != NULL ? ZEL_TRUE : ZEL_FALSE;                              \
    }                                                                                                          \
    ZelBool ZelVector_##T##PushBackUnique(ZelVector_##T *v, const T *value, ZelBool unique)                    \
    {                                                                                                          \
        if (unique && ZelVectorImpl_##T::Find(v, value) != NULL)                                               \
            return ZEL_TRUE;                                                                                   \
        return ZelVectorImpl_##T::PushBack(v, value);                                                          \
    }

#endif  // ZEL_VECTOR_IMPL_H
