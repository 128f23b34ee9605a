// Pairs of strings and their vector.
#include "ZelStringPair.h"

#include "ZelPairImpl.h"
#include "ZelStringOps.h"
#include "ZelVectorImpl.h"

// The vector definitions further down take the pair's operations from this instance, so it comes
// first.
ZEL_PAIR_DEFINE(ZelString, ZelString, ZelStringOps, ZelStringOps)
ZEL_PAIR_DEFINE_EQUAL(ZelString, ZelString)
ZEL_PAIR_DEFINE_LESS(ZelString, ZelString)

ZelPair_ZelString__ZelString *ZelPair_ZelString__ZelStringConstruct(ZelPair_ZelString__ZelString *pair,
                                                                    const char *first, const char *second,
                                                                    ZelAllocator *allocator)
{
    // A failure here needs no cleanup, as neither string has been made yet.
    if (ZelStringConstructCStr(&pair->first, first, allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&pair->second, second, allocator) == NULL)
    {
        // The first string is already built, so it is given back before the null return.
        ZelStringDestruct(&pair->first);
        return NULL;
    }
    return pair;
}

// Equality and order of the vectors build on the pair's own, defined above.
ZEL_VECTOR_DEFINE(ZelPair_ZelString__ZelString, ZelPairOps_ZelString__ZelString)
ZEL_VECTOR_DEFINE_EQUAL(ZelPair_ZelString__ZelString)
ZEL_VECTOR_DEFINE_LESS(ZelPair_ZelString__ZelString)
