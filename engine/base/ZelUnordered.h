// ZelUnordered_K__V: the hash-map family, generated per key and value type.
//
// A map is a list of ZelPair_K__V entries plus a vector of buckets. The
// entries of one bucket form one contiguous run of the list, starting at the
// bucket's first node and count nodes long, with equal keys adjacent; an
// empty bucket points at the list's sentinel (the map's end). The bucket of a
// key is hash(key) modulo the bucket count, which is always a prime of the
// family's table (2, 3, 7, 17, 31, 61, ...); inserting first rehashes to at
// least size + 1 buckets, so there are never more entries than buckets.
//
// Iterators are list nodes; erasing a node invalidates only that node, a
// rehash keeps every node but changes the order of the list.
//
// Ownership: entries are copies owned by the map, nodes come from the node
// allocator and the bucket block from the bucket allocator given at
// construction. A map holds pointers into itself, so it must not be moved by
// copying its bytes; use Swap.
//
// Declared with ZEL_UNORDERED_DECLARE(K, V) after ZEL_PAIR_DECLARE(K, V) and
// ZEL_LIST_DECLARE(ZelPair_K__V); defined with ZEL_UNORDERED_DEFINE of
// ZelUnorderedImpl.h. Functions log nothing; callers log failures, e.g.
// "ZelUnorderedMapInsert() returned error!".
//
// Threads: none inside; the owner's lock guards a shared map.
#ifndef ZEL_UNORDERED_H
#define ZEL_UNORDERED_H

#include "ZelList.h"
#include "ZelPair.h"
#include "ZelVector.h"

// The largest number of entries a map is meant to hold.
#define ZEL_UNORDERED_MAX_SIZE ((ZelUint32)0x1FFFFFFFu)

#define ZelUnorderedMapConstruct(K, V) ZelUnordered_##K##__##V##Construct
#define ZelUnorderedMapDestruct(K, V) ZelUnordered_##K##__##V##Destruct
#define ZelUnorderedMapConstructCopy(K, V) ZelUnordered_##K##__##V##ConstructCopy
#define ZelUnorderedMapAssign(K, V) ZelUnordered_##K##__##V##Assign
#define ZelUnorderedMapSwap(K, V) ZelUnordered_##K##__##V##Swap
#define ZelUnorderedMapBegin(K, V) ZelUnordered_##K##__##V##Begin
#define ZelUnorderedMapEnd(K, V) ZelUnordered_##K##__##V##End
#define ZelUnorderedMapSize(K, V) ZelUnordered_##K##__##V##Size
#define ZelUnorderedMapEmpty(K, V) ZelUnordered_##K##__##V##Empty
#define ZelUnorderedMapMaxSize(K, V) ZelUnordered_##K##__##V##MaxSize
#define ZelUnorderedMapFind(K, V) ZelUnordered_##K##__##V##Find
#define ZelUnorderedMapCount(K, V) ZelUnordered_##K##__##V##Count
#define ZelUnorderedMapEqualRange(K, V) ZelUnordered_##K##__##V##EqualRange
#define ZelUnorderedMapInsert(K, V) ZelUnordered_##K##__##V##Insert
#define ZelUnorderedMapInsertMulti(K, V) ZelUnordered_##K##__##V##InsertMulti
#define ZelUnorderedMapErase(K, V) ZelUnordered_##K##__##V##Erase
#define ZelUnorderedMapEraseRange(K, V) ZelUnordered_##K##__##V##EraseRange
#define ZelUnorderedMapEraseKey(K, V) ZelUnordered_##K##__##V##EraseKey
#define ZelUnorderedMapClear(K, V) ZelUnordered_##K##__##V##Clear
#define ZelUnorderedMapRehash(K, V) ZelUnordered_##K##__##V##Rehash
#define ZelUnorderedMapBucketCount(K, V) ZelUnordered_##K##__##V##BucketCount
#define ZelUnorderedMapBucketCountRange(K, V) ZelUnordered_##K##__##V##BucketCountRange
#define ZelUnorderedMapIteratorDeref(K, V) ZelUnordered_##K##__##V##IteratorDeref
#define ZelUnorderedMapIteratorNext(K, V) ZelUnordered_##K##__##V##IteratorNext
#define ZelUnorderedMapIteratorEqual(K, V) ZelUnordered_##K##__##V##IteratorEqual

// The bucket count that a request for n buckets gets: the first prime of the
// table >= n (2 for n <= 2).
ZelUint32 ZelUnorderedBucketCountFor(ZelUint32 n);

#define ZEL_UNORDERED_DECLARE(K, V)                                                                            \
    typedef struct ZelUnorderedBucket_##K##__##V                                                               \
    {                                                                                                          \
        ZelListNode_ZelPair_##K##__##V *first; /* first node of the run, or the map's end */                  \
        ZelUint32 count;                                                                                       \
    } ZelUnorderedBucket_##K##__##V;                                                                           \
    ZEL_VECTOR_DECLARE_PLAIN(ZelUnorderedBucket_##K##__##V)                                                    \
    typedef ZelUint32 (*ZelUnorderedHash_##K##__##V)(const K *key);                                            \
    typedef struct ZelUnordered_##K##__##V                                                                     \
    {                                                                                                          \
        ZelUint32 size;                                                                                        \
        ZelUnorderedHash_##K##__##V hash;                                                                      \
        ZelList_ZelPair_##K##__##V list;                                                                       \
        ZelVector_ZelUnorderedBucket_##K##__##V buckets;                                                       \
    } ZelUnordered_##K##__##V;                                                                                 \
    /* Empty map with the prime bucket count for hint; null when the buckets cannot be allocated. */          \
    ZelUnordered_##K##__##V *ZelUnordered_##K##__##V##Construct(ZelUnordered_##K##__##V *m,                    \
                                                                ZelUnorderedHash_##K##__##V hash,              \
                                                                ZelUint32 bucketCountHint,                     \
                                                                ZelAllocator *bucketAllocator,                 \
                                                                ZelAllocator *nodeAllocator);                  \
    void ZelUnordered_##K##__##V##Destruct(ZelUnordered_##K##__##V *m);                                        \
    /* Copy of source with its allocators; null on failure. */                                                \
    ZelUnordered_##K##__##V *ZelUnordered_##K##__##V##ConstructCopy(ZelUnordered_##K##__##V *m,                \
                                                                    const ZelUnordered_##K##__##V *source);    \
    /* m becomes a copy of source (keeping its allocators); null, with m unchanged, on failure. */            \
    ZelUnordered_##K##__##V *ZelUnordered_##K##__##V##Assign(ZelUnordered_##K##__##V *m,                       \
                                                             const ZelUnordered_##K##__##V *source);           \
    /* False, changing nothing, unless both maps use the same bucket and node allocators. */                  \
    ZelBool ZelUnordered_##K##__##V##Swap(ZelUnordered_##K##__##V *a, ZelUnordered_##K##__##V *b);             \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##Begin(const ZelUnordered_##K##__##V *m);          \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##End(const ZelUnordered_##K##__##V *m);            \
    ZelUint32 ZelUnordered_##K##__##V##Size(const ZelUnordered_##K##__##V *m);                                 \
    ZelBool ZelUnordered_##K##__##V##Empty(const ZelUnordered_##K##__##V *m);                                  \
    ZelUint32 ZelUnordered_##K##__##V##MaxSize(const ZelUnordered_##K##__##V *m);                              \
    /* The first entry with an equal key, or the end. */                                                     \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##Find(const ZelUnordered_##K##__##V *m,            \
                                                                   const K *key);                              \
    ZelUint32 ZelUnordered_##K##__##V##Count(const ZelUnordered_##K##__##V *m, const K *key);                  \
    /* The entries with an equal key: [*first, *last); both the end when there is none. */                   \
    void ZelUnordered_##K##__##V##EqualRange(const ZelUnordered_##K##__##V *m, const K *key,                   \
                                             ZelListNode_ZelPair_##K##__##V **first,                           \
                                             ZelListNode_ZelPair_##K##__##V **last);                           \
    /* Inserts a copy of pair unless its key is present. Returns the new or the existing entry, or null when  \
       no entry could be made; *inserted (when not null) tells which. */                                      \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##Insert(                                           \
        ZelUnordered_##K##__##V *m, const ZelPair_##K##__##V *pair, ZelBool *inserted);                        \
    /* Inserts a copy of pair beside any equal keys; the new entry or null. */                                \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##InsertMulti(ZelUnordered_##K##__##V *m,           \
                                                                          const ZelPair_##K##__##V *pair);     \
    /* Removes the entry; returns the next node. */                                                           \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##Erase(ZelUnordered_##K##__##V *m,                 \
                                                                    ZelListNode_ZelPair_##K##__##V *node);     \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##EraseRange(ZelUnordered_##K##__##V *m,            \
                                                                         ZelListNode_ZelPair_##K##__##V *first, \
                                                                         ZelListNode_ZelPair_##K##__##V *last); \
    /* Removes every entry with an equal key; returns how many. */                                            \
    ZelUint32 ZelUnordered_##K##__##V##EraseKey(ZelUnordered_##K##__##V *m, const K *key);                     \
    /* No entries; the same number of buckets, all empty. */                                                  \
    void ZelUnordered_##K##__##V##Clear(ZelUnordered_##K##__##V *m);                                           \
    /* At least n buckets; false, with the map unchanged, when the buckets cannot be allocated. */            \
    ZelBool ZelUnordered_##K##__##V##Rehash(ZelUnordered_##K##__##V *m, ZelUint32 n);                          \
    ZelUint32 ZelUnordered_##K##__##V##BucketCount(const ZelUnordered_##K##__##V *m);                          \
    /* The smallest and largest number of entries in a bucket (0xFFFFFFFF and 0 without buckets). */          \
    void ZelUnordered_##K##__##V##BucketCountRange(const ZelUnordered_##K##__##V *m, ZelUint32 *smallest,      \
                                                   ZelUint32 *largest);                                        \
    ZelPair_##K##__##V *ZelUnordered_##K##__##V##IteratorDeref(ZelListNode_ZelPair_##K##__##V *node);          \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##IteratorNext(ZelListNode_ZelPair_##K##__##V *node); \
    ZelBool ZelUnordered_##K##__##V##IteratorEqual(const ZelListNode_ZelPair_##K##__##V *a,                    \
                                                   const ZelListNode_ZelPair_##K##__##V *b);

#endif  // ZEL_UNORDERED_H
