// The one generic definition of the hash-map family, for the units that
// define instances (see ZelUnordered.h for the contract).
#ifndef ZEL_UNORDERED_IMPL_H
#define ZEL_UNORDERED_IMPL_H

#include "ZelListImpl.h"
#include "ZelPairImpl.h"
#include "ZelUnordered.h"
#include "ZelVectorImpl.h"

namespace zel_container {

// hash modulo a bucket count of the prime table. Every map has one of these
// counts, so each gets its own constant divisor (a multiply and shifts)
// instead of a hardware division on every lookup, insert and rehash step.
inline ZelUint32 UnorderedBucketIndex(ZelUint32 hash, ZelUint32 count)
{
    // The switch gives the same result as a plain modulo in every case, so it affects only speed.
    // A count of 0 would reach the default and divide by zero, so a caller must know that the map
    // has buckets before it asks for an index.
    switch (count)
    {
// Pasting u onto the prime makes both the case label and the divisor unsigned constants. For
// example, (7) expands to "case 7u: return hash % 7u;", which sends hash 24 to bucket 3.
#define ZEL_UNORDERED_PRIME_(p) \
    case p##u:                  \
        return hash % p##u;
        ZEL_UNORDERED_PRIME_(2) ZEL_UNORDERED_PRIME_(3) ZEL_UNORDERED_PRIME_(7) ZEL_UNORDERED_PRIME_(17)
        ZEL_UNORDERED_PRIME_(31) ZEL_UNORDERED_PRIME_(61) ZEL_UNORDERED_PRIME_(127) ZEL_UNORDERED_PRIME_(257)
        ZEL_UNORDERED_PRIME_(509) ZEL_UNORDERED_PRIME_(1021) ZEL_UNORDERED_PRIME_(2053) ZEL_UNORDERED_PRIME_(4093)
        ZEL_UNORDERED_PRIME_(8191) ZEL_UNORDERED_PRIME_(16381) ZEL_UNORDERED_PRIME_(32771) ZEL_UNORDERED_PRIME_(65537)
#undef ZEL_UNORDERED_PRIME_
    default:
        // Any count without a case of its own still gets a correct index here, through an ordinary
        // division. A prime added to the bucket table therefore works without a new case above.
        return hash % count;
    }
}

// M: the map; L, N: its list and node; P: the pair; B, BV: the bucket and its
// vector; POps: the pair's element operations; KOps: the key's (Equal).
template <class M, class L, class N, class P, class B, class BV, class POps, class KOps>
struct UnorderedImpl
{
    // The list and vector templates do all allocation and linking. This struct only keeps size,
    // the bucket runs and the list order consistent with each other.
    typedef ListImpl<L, N, P, POps> List;
    typedef ZelUint32 (*ZelUnorderedHash)(const decltype(P::first) *key);
    typedef VectorImpl<BV, B, ZelPlainOps<B>> Buckets;

    static N *End(const M *m) { return List::End(&m->list); }
    // The step goes through the node's link, so the node after the last entry is the list's
    // sentinel, which holds no pair. Callers compare with End before they read a value.
    static N *Next(const N *node) { return List::Node(List::Link(node)->next); }
    static ZelUint32 BucketCount(const M *m) { return Buckets::Size(&m->buckets); }

    // The key's hash: with the key type's own hash function, the one most
    // maps are built with, inline rather than through the map's pointer.
    static ZelUint32 HashOf(const M *m, const decltype(P::first) *key)
    {
        // The requires test is settled at compile time: a key type lacking kHash or Hash gets only
        // the indirect call below. The pointer comparison is made at run time, because maps of the
        // same type may be constructed with different hash functions.
        if constexpr (requires { KOps::kHash; KOps::Hash(key); })
            if (m->hash == KOps::kHash)
                return KOps::Hash(key);
        return m->hash(key);
    }

    // Needs at least one bucket. Find and InsertNode check for that first; the other callers pass
    // the key of an entry already in the list, which implies buckets. The result points into the
    // current bucket vector, so it must be fetched again after a rehash.
    static B *BucketOf(const M *m, const decltype(P::first) *key)
    {
        return m->buckets.begin + UnorderedBucketIndex(HashOf(m, key), BucketCount(m));
    }

    // Keys that compare equal must also hash equally. Lookups search a single bucket, and Regrow
    // takes differing hashes as proof that two keys differ, so an Equal looser than the hash would
    // lose entries and split runs of equal keys.
    static bool SameKey(const N *node, const decltype(P::first) *key)
    {
        return KOps::Equal(&node->value.first, key) != 0;
    }

    // Points every empty bucket at the map's own end.
    static void RepointEmptyBuckets(M *m)
    {
        // The end is a sentinel inside the map's own list, so a bucket copied or swapped in from
        // another map still names the other map's end. InsertNode uses the first of an empty
        // bucket as its insert position, and a stale one would link the new node into the wrong
        // list.
        for (B *b = m->buckets.begin; b != m->buckets.end; ++b)
            if (b->count == 0)
                b->first = End(m);
    }

    // After the list and the bucket counts were copied: makes each bucket's
    // first the first node of its run in this map's list.
    static void RebuildFirsts(M *m)
    {
        // Works because the copied list has the same order as the source, with each bucket's
        // entries still contiguous. With counts 2, 0, 1 and the list a, b, c, where a and b belong
        // to bucket 0, a becomes the first of bucket 0, two steps lead to c, and c becomes the
        // first of bucket 2. Only one key per bucket is hashed.
        N *end = End(m);
        N *node = List::Begin(&m->list);
        while (node != end)
        {
            // The hash function and the bucket count must already be those of the source, or the
            // copied counts would not fit the buckets found here. The bucket of a listed node has
            // a count of at least 1, which is what moves the walk forward.
            B *b = BucketOf(m, &node->value.first);
            b->first = node;
            for (ZelUint32 i = 0; i < b->count && node != end; ++i)
                node = Next(node);
        }
        RepointEmptyBuckets(m);
    }

    static M *Construct(M *m, ZelUnorderedHash hash, ZelUint32 hint, ZelAllocator *bucketAllocator,
                        ZelAllocator *nodeAllocator);

    // Fills a vector supplied by the caller rather than the map's own, so Regrow can build the new
    // buckets while the old ones are still in use. The map's list must be constructed already,
    // since every bucket starts out pointing at its end.
    static bool MakeBuckets(M *m, BV *buckets, ZelUint32 count, ZelAllocator *allocator)
    {
        B empty = {};  // padding too, so each bucket is one whole store
        empty.first = End(m);
        empty.count = 0;
        return Buckets::ConstructN(buckets, count, &empty, allocator) != NULL;
    }

    static void Destruct(M *m)
    {
        // The nodes go back to the node allocator and the bucket block to the bucket allocator.
        // The buckets only refer to nodes and own none, so dropping them frees no entry.
        List::Clear(&m->list);
        Buckets::Destruct(&m->buckets);
        m->size = 0;
    }

    static M *ConstructCopy(M *m, const M *source)
    {
        // The size stays 0 until both copies have succeeded, so a failed copy is left as an empty
        // map with no entries to account for.
        m->size = 0;
        m->hash = source->hash;
        if (List::ConstructCopy(&m->list, &source->list) == NULL)
        {
            // The bucket vector has not been touched yet at this point. Giving it an empty state
            // with the source's allocator leaves the members defined although the copy failed.
            Buckets::ConstructDefault(&m->buckets, source->buckets.allocator);
            return NULL;
        }
        if (Buckets::ConstructCopy(&m->buckets, &source->buckets) == NULL)
        {
            // The list copy succeeded but the buckets did not, so the copied nodes are released
            // here; the caller gets null and no entries to free.
            List::Clear(&m->list);
            Buckets::ConstructDefault(&m->buckets, source->buckets.allocator);
            return NULL;
        }
        m->size = source->size;
        // The copied buckets still point at nodes of the source's list. Until this call, following
        // any first would walk the source's entries instead of this map's.
        RebuildFirsts(m);
        return m;
    }

    static M *Assign(M *m, const M *source)
    {
        if (m == source)
            return m;
        // Everything is copied aside first, so a failure leaves m untouched.
        L list;
        // The temporary list uses m's node allocator and the bucket copy below uses m's bucket
        // allocator, because both end up inside m and are later freed through those allocators.
        List::Construct(&list, m->list.allocator);
        if (!List::InsertRange(&list, List::End(&list), List::Begin(&source->list), List::End(&source->list)))
        {
            List::Clear(&list);
            return NULL;
        }
        BV buckets;
        // The copy takes the source's bucket count along with its entry counts. A map with 61
        // buckets assigned from one with 17 has 17 afterwards.
        if (Buckets::ConstructRange(&buckets, source->buckets.begin, source->buckets.end, m->buckets.allocator) ==
            NULL)
        {
            List::Clear(&list);
            return NULL;
        }
        // Nothing from here on allocates, so the old contents can be given up. Clearing before the
        // swap leaves the local list empty when it goes out of scope, with no nodes left behind in
        // it.
        List::Clear(&m->list);
        List::Swap(&m->list, &list);
        // The old block is released before the struct assignment overwrites the only pointer to
        // it. The assignment then hands the new block to m, so the local vector must not be
        // destructed as well.
        Buckets::Destruct(&m->buckets);
        m->buckets = buckets;
        m->size = source->size;
        // The hash has to be replaced before RebuildFirsts, which hashes keys through the map to
        // find their buckets in the source's layout.
        m->hash = source->hash;
        RebuildFirsts(m);
        return m;
    }

    static ZelBool Swap(M *a, M *b)
    {
        // Swapping a map with itself succeeds without doing anything, which also avoids passing
        // the same list twice to List::Swap.
        if (a == b)
            return ZEL_TRUE;
        // Nodes and bucket blocks change owners without being copied, and each owner frees them
        // through its own allocators. With differing allocators a block would be returned to one
        // that never issued it.
        if (a->buckets.allocator != b->buckets.allocator || a->list.allocator != b->list.allocator)
            return ZEL_FALSE;
        ZelUint32 size = a->size;
        a->size = b->size;
        b->size = size;
        auto hash = a->hash;
        a->hash = b->hash;
        b->hash = hash;
        // The nodes keep their addresses while changing lists, so the first of every non-empty
        // bucket stays valid once the bucket vectors are exchanged too. Only the empty buckets,
        // which name the other map's sentinel, need repair below.
        List::Swap(&a->list, &b->list);
        BV buckets = a->buckets;
        a->buckets = b->buckets;
        b->buckets = buckets;
        RepointEmptyBuckets(a);
        RepointEmptyBuckets(b);
        return ZEL_TRUE;
    }

    // The run's first node with an equal key, or null; *after (when not null)
    // gets the node that follows the run when there is none.
    static N *FindInRun(const M *m, const B *b, const decltype(P::first) *key, N **after = NULL)
    {
        // The walk is bounded by the count because nothing in the list marks where a run stops:
        // the next node may already belong to another bucket. After a full pass over a run of 3,
        // node is the fourth node, or the end. For an empty bucket it is the map's end straight
        // away.
        N *node = b->first;
        for (ZelUint32 i = 0; i < b->count; ++i, node = Next(node))
            if (SameKey(node, key))
                return node;
        (void)m;
        // Set only when no equal key was found. InsertNode uses it as the position that appends a
        // new key to the bucket's run.
        if (after != NULL)
            *after = node;
        return NULL;
    }

    static N *Find(const M *m, const decltype(P::first) *key)
    {
        // Guards the modulo in BucketOf. A map whose buckets could not be allocated holds no
        // entries, so the end is the right answer.
        if (BucketCount(m) == 0)
            return End(m);
        N *found = FindInRun(m, BucketOf(m, key), key);
        return found != NULL ? found : End(m);
    }

    static void EqualRange(const M *m, const decltype(P::first) *key, N **first, N **last)
    {
        N *end = End(m);
        N *found = Find(m, key);
        *first = found;
        // A missing key yields an empty range, with both ends at the map's end, so a loop from
        // first to last does nothing.
        if (found == end)
        {
            *last = end;
            return;
        }
        // No bucket count is needed here. Equal keys are adjacent, and the first node of the next
        // bucket's run has a different key, so the walk stops there by itself. For a run A1, A2, B
        // the range is from A1 up to but not including B.
        N *node = found;
        while (node != end && SameKey(node, key))
            node = Next(node);
        *last = node;
    }

    // Finds the range and then walks it again to count, so the cost grows with the number of equal
    // entries. In a map filled only through Insert the result is 0 or 1.
    static ZelUint32 Count(const M *m, const decltype(P::first) *key)
    {
        N *first;
        N *last;
        EqualRange(m, key, &first, &last);
        ZelUint32 n = 0;
        for (; first != last; first = Next(first))
            ++n;
        return n;
    }

    // Buckets are only ever added: a request the map already meets returns true without touching
    // it. With 7 buckets, asking for 5 changes nothing, while asking for 8 moves to 17.
    static bool Rehash(M *m, ZelUint32 n)
    {
        if (BucketCount(m) >= n)
            return true;
        return Regrow(m, n);
    }

    // The rehash itself, out of line: an insert only pays the count check.
    __attribute__((noinline)) static bool Regrow(M *m, ZelUint32 n)
    {
        // The new buckets are allocated before the list or the old buckets are touched, which is
        // what lets a failure return with the map intact.
        BV buckets;
        if (!MakeBuckets(m, &buckets, ZelUnorderedBucketCountFor(n), m->buckets.allocator))
            return false;

        // Park the whole chain in a temporary list, then relink it run by run
        // (a run being adjacent equal keys) in front of its new bucket's run.
        L parked;
        List::Construct(&parked, m->list.allocator);
        // All nodes move to the parked list, leaving m's own list empty. Its end does not move, so
        // the new buckets, which already point at it, remain correct.
        List::Splice(&parked, List::End(&parked), &m->list, List::Begin(&m->list), List::End(&m->list),
                     "ZelUnorderedMapRehash");
        m->size = 0;
        // From here the old buckets are only a block to be freed. Their firsts and counts no
        // longer describe the list, and the new counts and the size are built up from zero as runs
        // come back.
        BV old = m->buckets;
        m->buckets = buckets;

        // Each key is hashed once: its hash both ends the run before it (keys
        // with different hashes cannot be equal, so most neighbours are told
        // apart without comparing keys) and picks its own new bucket.
        N *parkedEnd = List::End(&parked);
        ZelUint32 count = BucketCount(m);
        N *first = List::Begin(&parked);
        // An empty map has no first key to hash. The 0 is then never used, since the loop below
        // does not run.
        ZelUint32 firstHash = first != parkedEnd ? HashOf(m, &first->value.first) : 0;
        while (first != parkedEnd)
        {
            N *last = Next(first);
            ZelUint32 lastHash = 0;
            ZelUint32 length = 1;
            while (last != parkedEnd)
            {
                // The chain is walked node by node; asking for the next key
                // early overlaps its fetch with this key's hash.
                N *ahead = Next(last);
                if constexpr (requires(const decltype(P::first) *k) { KOps::Prefetch(k); })
                    if (ahead != parkedEnd)
                        KOps::Prefetch(&ahead->value.first);
                lastHash = HashOf(m, &last->value.first);
                // The hash comparison comes first because it is cheap and decides most cases;
                // Equal runs only on matching hashes, where two different keys may still collide.
                if (lastHash != firstHash || !KOps::Equal(&last->value.first, &first->value.first))
                    break;
                last = Next(last);
                ++length;
            }
            B *b = m->buckets.begin + UnorderedBucketIndex(firstHash, count);
            // Splicing in front of b->first keeps the bucket's nodes contiguous, and an empty
            // bucket has the map's end there, so its run goes to the back of the list. With 17
            // buckets, hashes 1 and 18 share bucket 1: the run for 1 is placed first, then the one
            // for 18 goes before it. The order of entries inside a run is kept.
            List::Splice(&m->list, b->first, &parked, first, last, "ZelUnorderedMapRehash");
            b->first = first;
            b->count += length;
            m->size += length;
            first = last;
            // Hands on the hash that ended the run, so the next run's first key is not hashed
            // again. When the run ended at the parked end instead, first equals it too and the
            // value is not used.
            firstHash = lastHash;
        }
        Buckets::Destruct(&old);
        return true;
    }

    // Serves both Insert and InsertMulti; multi decides what an equal key means. Room is made
    // before the key is looked up, so even an Insert that finds its key present can rehash and
    // change the iteration order: with 7 entries in 7 buckets it first asks for 8 and gets 17.
    static N *InsertNode(M *m, const P *pair, bool multi, ZelBool *inserted)
    {
        if (inserted != NULL)
            *inserted = ZEL_FALSE;
        // A failed rehash keeps the old buckets; the entry still goes in.
        Rehash(m, m->size + 1);
        // Reached when the map has no buckets and the rehash could not allocate them either.
        // Without a bucket there is nowhere to record the entry.
        if (BucketCount(m) == 0)
            return NULL;
        // Looked up only after the rehash, which may have replaced the bucket vector and changed
        // the key's index.
        B *b = BucketOf(m, &pair->first);
        N *afterRun = NULL;
        N *equal = FindInRun(m, b, &pair->first, &afterRun);
        if (equal != NULL && !multi)
            return equal;
        // Beside equal keys the new entry goes in front of them, which keeps them adjacent and
        // makes Find return the most recently inserted one. Otherwise it goes right behind the
        // bucket's run, before whatever node follows.
        N *position = equal != NULL ? equal : afterRun;
        // Nothing has been counted yet, so when the list cannot make the node the entries are as
        // they were, though the map may already have more buckets.
        N *node = List::Insert(&m->list, position, pair);
        if (node == NULL)
            return NULL;
        // The new node heads the run if the bucket was empty or if it was inserted before the old
        // first. In the remaining cases it lies inside the run or just behind it, and raising the
        // count is enough to take it in. A following bucket's first is unaffected.
        if (b->count == 0 || position == b->first)
            b->first = node;
        ++b->count;
        ++m->size;
        if (inserted != NULL)
            *inserted = ZEL_TRUE;
        return node;
    }

    static N *Erase(M *m, N *node)
    {
        // The node must be an entry of this map, not the end, because its key is hashed to find
        // the bucket. That has to happen before List::Erase destroys the key.
        B *b = BucketOf(m, &node->value.first);
        // Read while the node still exists; it serves both as the bucket's possible new first and
        // as the return value.
        N *next = Next(node);
        // Lowering the count first tells whether the run is now empty. If entries remain and the
        // first was removed, next is certain to belong to the same run: erasing A from a run A, B
        // leaves count 1 and first B. With count 0, next would belong to another bucket, hence the
        // reset to the end.
        --b->count;
        if (b->count == 0)
            b->first = End(m);
        else if (b->first == node)
            b->first = next;
        List::Erase(&m->list, node);
        --m->size;
        return next;
    }

    static N *EraseRange(M *m, N *first, N *last)
    {
        // Each step continues from the node Erase returns, as the erased one can no longer be
        // followed. The range may cross several buckets, since each Erase finds its own. last must
        // be reachable from first; equal arguments erase nothing.
        while (first != last)
            first = Erase(m, first);
        return last;
    }

    static ZelUint32 EraseKey(M *m, const decltype(P::first) *key)
    {
        N *end = End(m);
        N *node = Find(m, key);
        ZelUint32 n = 0;
        // Find gives the first equal entry and adjacency puts the others right behind it, so one
        // forward pass removes them all. An absent key starts at the end and returns 0.
        while (node != end && SameKey(node, key))
        {
            node = Erase(m, node);
            ++n;
        }
        return n;
    }

    static void Clear(M *m)
    {
        List::Clear(&m->list);
        m->size = 0;
        // The bucket block is kept, so refilling the map to its former size needs no rehash. Every
        // bucket must be reset, because its first would otherwise still name a node that the list
        // has just released.
        for (B *b = m->buckets.begin; b != m->buckets.end; ++b)
        {
            b->first = End(m);
            b->count = 0;
        }
    }

    static void BucketCountRange(const M *m, ZelUint32 *smallest, ZelUint32 *largest)
    {
        *smallest = 0xFFFFFFFFu;
        *largest = 0;
        // Empty buckets count too, so counts of 2, 0 and 1 give a smallest of 0 and a largest of
        // 2. The starting values are chosen so that the first bucket replaces the smallest, and
        // they remain as the result when there are no buckets.
        for (const B *b = m->buckets.begin; b != m->buckets.end; ++b)
        {
            if (b->count < *smallest)
                *smallest = b->count;
            if (b->count > *largest)
                *largest = b->count;
        }
    }

};

// The list is set up before the buckets because MakeBuckets points each bucket at the list's end.
// A hint of 0 still gives 2 buckets.
template <class M, class L, class N, class P, class B, class BV, class POps, class KOps>
M *UnorderedImpl<M, L, N, P, B, BV, POps, KOps>::Construct(M *m, ZelUnorderedHash hash, ZelUint32 hint,
                                                           ZelAllocator *bucketAllocator, ZelAllocator *nodeAllocator)
{
    m->size = 0;
    m->hash = hash;
    List::Construct(&m->list, nodeAllocator);
    if (!MakeBuckets(m, &m->buckets, ZelUnorderedBucketCountFor(hint), bucketAllocator))
    {
        // The map is left empty and without buckets, a state the other methods handle: Find
        // returns the end, and InsertNode tries to allocate buckets again through Rehash.
        Buckets::ConstructDefault(&m->buckets, bucketAllocator);
        return NULL;
    }
    return m;
}

}  // namespace zel_container

// Pastes the generated C type names into the template's arguments, in the order M, L, N, P, B, BV,
// POps, KOps. The key operations are named through a typedef that ZEL_UNORDERED_DEFINE makes
// first, so this macro works only after it. The functions defined there are thin wrappers: Insert
// and InsertMulti differ only in the multi flag they pass to InsertNode, and Rehash turns the
// template's bool into a ZelBool.
#define ZEL_UNORDERED_IMPL_(K, V)                                                                             \
    ::zel_container::UnorderedImpl<ZelUnordered_##K##__##V, ZelList_ZelPair_##K##__##V,                       \
                                   ZelListNode_ZelPair_##K##__##V, ZelPair_##K##__##V,                        \
                                   ZelUnorderedBucket_##K##__##V, ZelVector_ZelUnorderedBucket_##K##__##V,    \
                                   ZelPairOps_##K##__##V, ZelUnorderedKeyOps_##K##__##V>

// KOPS: the key's element operations (its Equal compares keys). Needs the
// pair's ZEL_PAIR_DEFINE in the same unit.
#define ZEL_UNORDERED_DEFINE(K, V, KOPS)                                                                       \
    typedef KOPS ZelUnorderedKeyOps_##K##__##V;                                                                \
    typedef ZEL_UNORDERED_IMPL_(K, V) ZelUnorderedImpl_##K##__##V;                                             \
    ZEL_VECTOR_DEFINE_PLAIN(ZelUnorderedBucket_##K##__##V, ZelPlainOps<ZelUnorderedBucket_##K##__##V>)         \
    ZelUnordered_##K##__##V *ZelUnordered_##K##__##V##Construct(                                               \
        ZelUnordered_##K##__##V *m, ZelUnorderedHash_##K##__##V hash, ZelUint32 bucketCountHint,               \
        ZelAllocator *bucketAllocator, ZelAllocator *nodeAllocator)                                            \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::Construct(m, hash, bucketCountHint, bucketAllocator, nodeAllocator); \
    }                                                                                                          \
    void ZelUnordered_##K##__##V##Destruct(ZelUnordered_##K##__##V *m) { ZelUnorderedImpl_##K##__##V::Destruct(m); } \
    ZelUnordered_##K##__##V *ZelUnordered_##K##__##V##ConstructCopy(ZelUnordered_##K##__##V *m,                \
                                                                    const ZelUnordered_##K##__##V *source)     \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::ConstructCopy(m, source);                                          \
    }                                                                                                          \
    ZelUnordered_##K##__##V *ZelUnordered_##K##__##V##Assign(ZelUnordered_##K##__##V *m,                       \
                                                             const ZelUnordered_##K##__##V *source)            \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::Assign(m, source);                                                 \
    }                                                                                                          \
    ZelBool ZelUnordered_##K##__##V##Swap(ZelUnordered_##K##__##V *a, ZelUnordered_##K##__##V *b)              \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::Swap(a, b);                                                        \
    }                                                                                                          \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##Begin(const ZelUnordered_##K##__##V *m)           \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::List::Begin(&m->list);                                             \
    }                                                                                                          \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##End(const ZelUnordered_##K##__##V *m)             \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::End(m);                                                            \
    }                                                                                                          \
    ZelUint32 ZelUnordered_##K##__##V##Size(const ZelUnordered_##K##__##V *m) { return m->size; }              \
    ZelBool ZelUnordered_##K##__##V##Empty(const ZelUnordered_##K##__##V *m)                                   \
    {                                                                                                          \
        return m->size == 0 ? ZEL_TRUE : ZEL_FALSE;                                                            \
    }                                                                                                          \
    ZelUint32 ZelUnordered_##K##__##V##MaxSize(const ZelUnordered_##K##__##V *) { return ZEL_UNORDERED_MAX_SIZE; } \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##Find(const ZelUnordered_##K##__##V *m, const K *key) \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::Find(m, key);                                                      \
    }                                                                                                          \
    ZelUint32 ZelUnordered_##K##__##V##Count(const ZelUnordered_##K##__##V *m, const K *key)                   \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::Count(m, key);                                                     \
    }                                                                                                          \
    void ZelUnordered_##K##__##V##EqualRange(const ZelUnordered_##K##__##V *m, const K *key,                   \
                                             ZelListNode_ZelPair_##K##__##V **first,                           \
                                             ZelListNode_ZelPair_##K##__##V **last)                            \
    {                                                                                                          \
        ZelUnorderedImpl_##K##__##V::EqualRange(m, key, first, last);                                          \
    }                                                                                                          \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##Insert(                                           \
        ZelUnordered_##K##__##V *m, const ZelPair_##K##__##V *pair, ZelBool *inserted)                         \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::InsertNode(m, pair, false, inserted);                              \
    }                                                                                                          \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##InsertMulti(ZelUnordered_##K##__##V *m,           \
                                                                          const ZelPair_##K##__##V *pair)      \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::InsertNode(m, pair, true, NULL);                                   \
    }                                                                                                          \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##Erase(ZelUnordered_##K##__##V *m,                 \
                                                                    ZelListNode_ZelPair_##K##__##V *node)      \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::Erase(m, node);                                                    \
    }                                                                                                          \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##EraseRange(                                       \
        ZelUnordered_##K##__##V *m, ZelListNode_ZelPair_##K##__##V *first, ZelListNode_ZelPair_##K##__##V *last) \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::EraseRange(m, first, last);                                        \
    }                                                                                                          \
    ZelUint32 ZelUnordered_##K##__##V##EraseKey(ZelUnordered_##K##__##V *m, const K *key)                      \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::EraseKey(m, key);                                                  \
    }                                                                                                          \
    void ZelUnordered_##K##__##V##Clear(ZelUnordered_##K##__##V *m) { ZelUnorderedImpl_##K##__##V::Clear(m); } \
    ZelBool ZelUnordered_##K##__##V##Rehash(ZelUnordered_##K##__##V *m, ZelUint32 n)                           \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::Rehash(m, n) ? ZEL_TRUE : ZEL_FALSE;                               \
    }                                                                                                          \
    ZelUint32 ZelUnordered_##K##__##V##BucketCount(const ZelUnordered_##K##__##V *m)                           \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::BucketCount(m);                                                    \
    }                                                                                                          \
    void ZelUnordered_##K##__##V##BucketCountRange(const ZelUnordered_##K##__##V *m, ZelUint32 *smallest,      \
                                                   ZelUint32 *largest)                                         \
    {                                                                                                          \
        ZelUnorderedImpl_##K##__##V::BucketCountRange(m, smallest, largest);                                   \
    }                                                                                                          \
    ZelPair_##K##__##V *ZelUnordered_##K##__##V##IteratorDeref(ZelListNode_ZelPair_##K##__##V *node)           \
    {                                                                                                          \
        return &node->value;                                                                                   \
    }                                                                                                          \
    ZelListNode_ZelPair_##K##__##V *ZelUnordered_##K##__##V##IteratorNext(ZelListNode_ZelPair_##K##__##V *node) \
    {                                                                                                          \
        return ZelUnorderedImpl_##K##__##V::Next(node);                                                        \
    }                                                                                                          \
    ZelBool ZelUnordered_##K##__##V##IteratorEqual(const ZelListNode_ZelPair_##K##__##V *a,                    \
                                                   const ZelListNode_ZelPair_##K##__##V *b)                    \
    {                                                                                                          \
        return a == b ? ZEL_TRUE : ZEL_FALSE;                                                                  \
    }

#endif  // ZEL_UNORDERED_IMPL_H
