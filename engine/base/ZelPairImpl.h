// The one generic definition of the pair family, for the units that define
// instances. KOPS and VOPS are the element operations of the two parts
// (ZelContainerOps.h); ZelPairOps<...> makes the pair itself an element.
#ifndef ZEL_PAIR_IMPL_H
#define ZEL_PAIR_IMPL_H

#include "ZelContainerOps.h"
#include "ZelPair.h"

// Builds the element operations of a two-part pair out of the operations of its parts, then stamps
// out named functions for concrete pairs through macros. ZelPairOps holds no state: its static
// functions work on storage the caller supplies, and NULL from a part's copy or assignment is
// passed up as NULL. Because it offers the same set of operations it consumes, a pair's ops can
// serve as KOps or VOps of another pair. ZEL_PAIR_DEFINE comes first for a given K and V, since
// the equality and ordering macros use the typedef it makes.
template <class P, class KOps, class VOps>
struct ZelPairOps
{
    // One part that is not plain makes the whole pair not plain.
    static constexpr bool kPlain = KOps::kPlain && VOps::kPlain;
    static P *CopyConstruct(P *destination, const P *source)
    {
        if (KOps::CopyConstruct(&destination->first, &source->first) == NULL)
            return NULL;
        if (VOps::CopyConstruct(&destination->second, &source->second) == NULL)
        {
            // Only first exists at this point, so it alone is undone; after NULL the destination
            // holds no live part and must not be destructed.
            KOps::Destruct(&destination->first);
            return NULL;
        }
        return destination;
    }
    static P *Assign(P *destination, const P *source)
    {
        // Self-assignment ends here, so the parts' Assign is not called with a part as its own
        // source.
        if (destination == source)
            return destination;
        if (KOps::Assign(&destination->first, &source->first) == NULL)
            return NULL;
        // There is no rollback: when this returns NULL, first has already been assigned from the
        // source.
        if (VOps::Assign(&destination->second, &source->second) == NULL)
            return NULL;
        return destination;
    }
    static void Destruct(P *pair)
    {
        // Parts go in the reverse of their construction order.
        VOps::Destruct(&pair->second);
        KOps::Destruct(&pair->first);
    }
    static ZelBool Equal(const P *a, const P *b)
    {
        return (KOps::Equal(&a->first, &b->first) && VOps::Equal(&a->second, &b->second)) ? ZEL_TRUE : ZEL_FALSE;
    }
    // Lexicographic order built from LessThan alone, so the parts need no Equal for it. (1, 9) is
    // less than (2, 0) by the first test; (1, 3) and (1, 5) tie on first in both directions, so
    // second decides.
    static ZelBool LessThan(const P *a, const P *b)
    {
        if (KOps::LessThan(&a->first, &b->first))
            return ZEL_TRUE;
        // Without this reversed test, (2, 0) against (1, 9) would fall through to second and
        // wrongly count as less.
        if (KOps::LessThan(&b->first, &a->first))
            return ZEL_FALSE;
        return VOps::LessThan(&a->second, &b->second);
    }
};

// K and V are pasted into names, so each must be a single identifier: A and B give
// ZelPair_A__BAssign.
#define ZEL_PAIR_DEFINE(K, V, KOPS, VOPS)                                                                      \
    typedef ZelPairOps<ZelPair_##K##__##V, KOPS, VOPS> ZelPairOps_##K##__##V;                                  \
    ZelPair_##K##__##V *ZelPair_##K##__##V##ConstructCopy(ZelPair_##K##__##V *pair,                            \
                                                          const ZelPair_##K##__##V *source)                    \
    {                                                                                                          \
        return ZelPairOps_##K##__##V::CopyConstruct(pair, source);                                             \
    }                                                                                                          \
    ZelPair_##K##__##V *ZelPair_##K##__##V##Assign(ZelPair_##K##__##V *pair, const ZelPair_##K##__##V *source) \
    {                                                                                                          \
        return ZelPairOps_##K##__##V::Assign(pair, source);                                                    \
    }                                                                                                          \
    void ZelPair_##K##__##V##Destruct(ZelPair_##K##__##V *pair) { ZelPairOps_##K##__##V::Destruct(pair); }

// Builds a pair from two separate values, with the same undo of first as CopyConstruct. K and V
// also serve as type names here.
#define ZEL_PAIR_DEFINE_CONSTRUCT(K, V, KOPS, VOPS)                                                            \
    ZelPair_##K##__##V *ZelPair_##K##__##V##Construct(ZelPair_##K##__##V *pair, const K *first, const V *second) \
    {                                                                                                          \
        if (KOPS::CopyConstruct(&pair->first, first) == NULL)                                                  \
            return NULL;                                                                                       \
        if (VOPS::CopyConstruct(&pair->second, second) == NULL)                                                \
        {                                                                                                      \
            KOPS::Destruct(&pair->first);                                                                      \
            return NULL;                                                                                       \
        }                                                                                                      \
        return pair;                                                                                           \
    }

// Kept apart from ZEL_PAIR_DEFINE, so a pair whose parts have no Equal can still be defined:
// template members are instantiated only when used.
#define ZEL_PAIR_DEFINE_EQUAL(K, V)                                                                            \
    ZelBool ZelPair_##K##__##V##Equal(const ZelPair_##K##__##V *a, const ZelPair_##K##__##V *b)                \
    {                                                                                                          \
        return ZelPairOps_##K##__##V::Equal(a, b);                                                             \
    }

// Expand only where both parts' operations provide LessThan.
#define ZEL_PAIR_DEFINE_LESS(K, V)                                                                             \
    ZelBool ZelPair_##K##__##V##LessThan(const ZelPair_##K##__##V *a, const ZelPair_##K##__##V *b)             \
    {                                                                                                          \
        return ZelPairOps_##K##__##V::LessThan(a, b);                                                          \
    }

#endif  // ZEL_PAIR_IMPL_H
