// The string-keyed map of pointers, ZelUnordered_ZelString__ZelVoidPtr, with
// the instances it is built from: its entry ZelPair_ZelString__ZelVoidPtr,
// the entry list ZelList_ZelPair_ZelString__ZelVoidPtr and the bucket vector
// ZelVector_ZelUnorderedBucket_ZelString__ZelVoidPtr.
//
// Keys are copied into the map; the pointers are stored as given and never
// followed or freed by it. Construct it with ZelStringHash as the hash
// function; keys compare with ZelStringEqual. Ownership and threading as for
// every map (ZelUnordered.h).
#ifndef ZEL_STRING_MAP_H
#define ZEL_STRING_MAP_H

#include "ZelList.h"
#include "ZelPair.h"
#include "ZelString.h"
#include "ZelUnordered.h"

ZEL_PAIR_DECLARE(ZelString, ZelVoidPtr)
ZEL_PAIR_DECLARE_CONSTRUCT(ZelString, ZelVoidPtr)
ZEL_LIST_DECLARE(ZelPair_ZelString__ZelVoidPtr)
ZEL_UNORDERED_DECLARE(ZelString, ZelVoidPtr)

#endif  // ZEL_STRING_MAP_H
