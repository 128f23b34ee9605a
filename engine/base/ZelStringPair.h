// Pairs of strings and their vector: ZelPair_ZelString__ZelString (a name
// and a value, e.g. a URI parameter) and ZelVector_ZelPair_ZelString__ZelString
// (the URI parameter list). Both strings are owned by the pair. Ownership and
// threading as for every pair and vector (ZelPair.h, ZelVector.h).
#ifndef ZEL_STRING_PAIR_H
#define ZEL_STRING_PAIR_H

#include "ZelPair.h"
#include "ZelString.h"
#include "ZelVector.h"

ZEL_PAIR_DECLARE(ZelString, ZelString)
ZEL_PAIR_DECLARE_EQUAL(ZelString, ZelString)
ZEL_PAIR_DECLARE_LESS(ZelString, ZelString)

// Both strings from terminated texts, with allocator; null when either
// cannot be made (nothing is left to destruct).
ZelPair_ZelString__ZelString *ZelPair_ZelString__ZelStringConstruct(ZelPair_ZelString__ZelString *pair,
                                                                    const char *first, const char *second,
                                                                    ZelAllocator *allocator);

ZEL_VECTOR_DECLARE(ZelPair_ZelString__ZelString)
ZEL_VECTOR_DECLARE_EQUAL(ZelPair_ZelString__ZelString)
ZEL_VECTOR_DECLARE_LESS(ZelPair_ZelString__ZelString)

#endif  // ZEL_STRING_PAIR_H
