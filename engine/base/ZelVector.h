// ZelVector_T: the vector family, generated per element type.
//
// An instance is named by its element type (ZelVector_ZelString) and its
// functions append the operation to that name (ZelVector_ZelStringPushBack);
// callers usually reach them through the generic forms below, which take the
// element type: ZelVectorPushBack(ZelString)(&names, &name).
//
// A header declares an instance with ZEL_VECTOR_DECLARE(T), or
// ZEL_VECTOR_DECLARE_PLAIN(T) for elements copied as plain bytes (plus the
// _EQUAL, _LESS and _SEARCH variants for comparable elements); exactly one
// unit defines it with the matching ZEL_VECTOR_DEFINE macros of
// ZelVectorImpl.h.
//
// Storage is one block of capacity x sizeof(T) bytes from the vector's
// allocator, given back with the same size. Iterators are element pointers;
// any operation that allocates, and any insert or erase, may move the
// elements, so iterators are only valid until the next change.
//
// Growth: PushBack and Insert on a full vector double it (2 slots when it has
// none); InsertN and InsertRange take max(2 x capacity, size + n) (2 x n when
// it has none); Reserve allocates exactly what is asked.
//
// Failures: operations return null or ZEL_FALSE and log nothing (the caller
// logs, e.g. "ZelVectorPushBack() returned error!"). An operation that fails
// leaves the vector as it was, except Assign into existing storage, which
// keeps the elements assigned so far. Element copies are checked everywhere:
// no operation leaves an emptied element behind.
//
// Threads: none inside; the owner's lock guards a shared vector.
#ifndef ZEL_VECTOR_H
#define ZEL_VECTOR_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

// Generic forms -----------------------------------------------------------------

#define ZelVectorConstructDefault(T) ZelVector_##T##ConstructDefault
#define ZelVectorConstructN(T) ZelVector_##T##ConstructN
#define ZelVectorConstructRange(T) ZelVector_##T##ConstructRange
#define ZelVectorConstructCopy(T) ZelVector_##T##ConstructCopy
#define ZelVectorDestruct(T) ZelVector_##T##Destruct
#define ZelVectorAssign(T) ZelVector_##T##Assign
#define ZelVectorSwap(T) ZelVector_##T##Swap
#define ZelVectorEqual(T) ZelVector_##T##Equal
#define ZelVectorLessThan(T) ZelVector_##T##LessThan
#define ZelVectorSize(T) ZelVector_##T##Size
#define ZelVectorBegin(T) ZelVector_##T##Begin
#define ZelVectorEnd(T) ZelVector_##T##End
#define ZelVectorAt(T) ZelVector_##T##At
#define ZelVectorAtChecked(T) ZelVector_##T##AtChecked
#define ZelVectorClear(T) ZelVector_##T##Clear
#define ZelVectorReserve(T) ZelVector_##T##Reserve
#define ZelVectorResize(T) ZelVector_##T##Resize
#define ZelVectorPushBack(T) ZelVector_##T##PushBack
#define ZelVectorInsert(T) ZelVector_##T##Insert
#define ZelVectorInsertN(T) ZelVector_##T##InsertN
#define ZelVectorInsertRange(T) ZelVector_##T##InsertRange
#define ZelVectorErase(T) ZelVector_##T##Erase
#define ZelVectorEraseRange(T) ZelVector_##T##EraseRange
#define ZelVectorContains(T) ZelVector_##T##Contains
#define ZelVectorRemove(T) ZelVector_##T##Remove
#define ZelVectorPushBackUnique(T) ZelVector_##T##PushBackUnique
#define ZelVectorIteratorDeref(T) ZelVector_##T##IteratorDeref
#define ZelVectorIteratorNext(T) ZelVector_##T##IteratorNext
#define ZelVectorIteratorEqual(T) ZelVector_##T##IteratorEqual

// Declarations ------------------------------------------------------------------

// The instance structure and its operations but PushBack.
#define ZEL_VECTOR_DECLARE_COMMON_(T)                                                                                  \
    typedef struct ZelVector_##T                                                                               \
    {                                                                                                          \
        ZelAllocator *allocator;                                                                               \
        T *begin;       /* first element, null without storage */                                             \
        T *end;         /* one past the last element */                                                       \
        T *capacityEnd; /* one past the last slot */                                                          \
    } ZelVector_##T;                                                                                           \
    /* Empty, no storage. */                                                                                   \
    ZelVector_##T *ZelVector_##T##ConstructDefault(ZelVector_##T *v, ZelAllocator *allocator);                 \
    /* n copies of *value in storage of exactly n; null on failure. */                                        \
    ZelVector_##T *ZelVector_##T##ConstructN(ZelVector_##T *v, ZelUint32 n, const T *value,                    \
                                             ZelAllocator *allocator);                                         \
    /* Copies of [first, last) in exact storage; null on failure. */                                          \
    ZelVector_##T *ZelVector_##T##ConstructRange(ZelVector_##T *v, const T *first, const T *last,              \
                                                 ZelAllocator *allocator);                                     \
    /* Copies of source with its allocator, capacity = its size; null on failure. */                          \
    ZelVector_##T *ZelVector_##T##ConstructCopy(ZelVector_##T *v, const ZelVector_##T *source);                \
    /* Destructs the elements from the back and frees the storage. */                                         \
    void ZelVector_##T##Destruct(ZelVector_##T *v);                                                            \
    /* v becomes a copy of source; v or null. */                                                               \
    ZelVector_##T *ZelVector_##T##Assign(ZelVector_##T *v, const ZelVector_##T *source);                       \
    /* Exchanges the contents (copying them when the allocators differ). */                                   \
    ZelBool ZelVector_##T##Swap(ZelVector_##T *a, ZelVector_##T *b);                                           \
    ZelUint32 ZelVector_##T##Size(const ZelVector_##T *v);                                                     \
    T *ZelVector_##T##Begin(const ZelVector_##T *v);                                                           \
    T *ZelVector_##T##End(const ZelVector_##T *v);                                                             \
    /* The element at index; the caller keeps index below the size. */                                        \
    T *ZelVector_##T##At(const ZelVector_##T *v, ZelUint32 index);                                             \
    /* The element at index, or null when index is not below the size. */                                    \
    T *ZelVector_##T##AtChecked(const ZelVector_##T *v, ZelUint32 index);                                      \
    /* Destructs every element from the back; keeps the storage. */                                          \
    void ZelVector_##T##Clear(ZelVector_##T *v);                                                               \
    /* Storage of exactly n when the capacity is below n. */                                                  \
    ZelBool ZelVector_##T##Reserve(ZelVector_##T *v, ZelUint32 n);                                             \
    /* Cuts to n or appends copies of *value up to n. */                                                      \
    ZelBool ZelVector_##T##Resize(ZelVector_##T *v, ZelUint32 n, const T *value);                              \
    /* PushBack's whole path, growth included (the instance's definition). */                                \
    ZelBool ZelVector_##T##PushBackGrow_(ZelVector_##T *v, const T *value);                                    \
    /* Inserts before position; the inserted element, or null. */                                            \
    T *ZelVector_##T##Insert(ZelVector_##T *v, T *position, const T *value);                                   \
    ZelBool ZelVector_##T##InsertN(ZelVector_##T *v, T *position, ZelUint32 n, const T *value);                \
    ZelBool ZelVector_##T##InsertRange(ZelVector_##T *v, T *position, const T *first, const T *last);          \
    /* Removes the element; the element that now stands at its place, or null. */                            \
    T *ZelVector_##T##Erase(ZelVector_##T *v, T *position);                                                    \
    /* Removes [first, last); the element now at first, or null. */                                          \
    T *ZelVector_##T##EraseRange(ZelVector_##T *v, T *first, T *last);                                        \
    T *ZelVector_##T##IteratorDeref(T *iterator);                                                              \
    T *ZelVector_##T##IteratorNext(T *iterator);                                                               \
    ZelBool ZelVector_##T##IteratorEqual(const T *a, const T *b);

// An instance over an element type whose copies are plain byte copies
// that cannot fail (ZelScalarOps, ZelPlainOps): push-back into spare
// capacity is inlined at the call site, and only growth makes a call. Such
// an instance is defined with ZEL_VECTOR_DEFINE_PLAIN.
#define ZEL_VECTOR_DECLARE_PLAIN(T)                                                                            \
    ZEL_VECTOR_DECLARE_COMMON_(T)                                                                              \
    inline ZelBool ZelVector_##T##PushBack(ZelVector_##T *v, const T *value)                                   \
    {                                                                                                          \
        if (__builtin_expect(v->end != v->capacityEnd, 1))                                                     \
        {                                                                                                      \
            *v->end++ = *value;                                                                                \
            return ZEL_TRUE;                                                                                   \
        }                                                                                                      \
        /* Growth gets a copy, so the caller's value never has its address taken and can stay in a         \
           register across a loop of push-backs. */                                                         \
        T copy = *value;                                                                                       \
        return ZelVector_##T##PushBackGrow_(v, &copy);                                                         \
    }

// Any other instance; defined with ZEL_VECTOR_DEFINE.
#define ZEL_VECTOR_DECLARE(T)                                                                                  \
    ZEL_VECTOR_DECLARE_COMMON_(T)                                                                              \
    ZelBool ZelVector_##T##PushBack(ZelVector_##T *v, const T *value);

// Same size and equal elements in order.
#define ZEL_VECTOR_DECLARE_EQUAL(T) ZelBool ZelVector_##T##Equal(const ZelVector_##T *a, const ZelVector_##T *b);

// Lexicographic by the element's less-than; a proper prefix is less.
#define ZEL_VECTOR_DECLARE_LESS(T) \
    ZelBool ZelVector_##T##LessThan(const ZelVector_##T *a, const ZelVector_##T *b);

// Search over comparable elements.
#define ZEL_VECTOR_DECLARE_SEARCH(T)                                                                           \
    /* True when an equal element exists. */                                                                 \
    ZelBool ZelVector_##T##Contains(const ZelVector_##T *v, const T *value);                                   \
    /* Erases the first equal element; true when one was removed. */                                         \
    ZelBool ZelVector_##T##Remove(ZelVector_##T *v, const T *value);                                           \
    /* With unique set and an equal element present: adds nothing, true. Else PushBack. */                   \
    ZelBool ZelVector_##T##PushBackUnique(ZelVector_##T *v, const T *value, ZelBool unique);

#endif  // ZEL_VECTOR_H
