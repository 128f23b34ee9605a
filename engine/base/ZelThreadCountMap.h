// ZelUnordered_ZelUint__ZelUint: thread identifier to entry count, the map
// the recursive and callback guards keep per-thread entry counts in, with the
// instances it is built from (its pair, list and bucket vector).
//
// Hashed by the identifier's value (ZelThreadCountMapHash). Ownership and
// threading as for every map: the guard's lock guards it.
#ifndef ZEL_THREAD_COUNT_MAP_H
#define ZEL_THREAD_COUNT_MAP_H

#include "ZelList.h"
#include "ZelPair.h"
#include "ZelUnordered.h"

ZEL_PAIR_DECLARE(ZelUint, ZelUint)
ZEL_PAIR_DECLARE_CONSTRUCT(ZelUint, ZelUint)
ZEL_LIST_DECLARE(ZelPair_ZelUint__ZelUint)
ZEL_UNORDERED_DECLARE(ZelUint, ZelUint)

// The identifier itself.
ZelUint32 ZelThreadCountMapHash(const ZelUint *threadId);

#endif  // ZEL_THREAD_COUNT_MAP_H
