// The string-to-string hash map, ZelUnordered_ZelString__ZelString, with the
// instances it is built from: the entry list
// ZelList_ZelPair_ZelString__ZelString and the bucket vector
// ZelVector_ZelUnorderedBucket_ZelString__ZelString (the entry is the string
// pair of ZelStringPair.h).
//
// Keys and values are copied into the map. Construct it with ZelStringHash
// as the hash function; keys compare with ZelStringEqual. Ownership and
// threading as for every map (ZelUnordered.h).
#ifndef ZEL_STRING_STRING_MAP_H
#define ZEL_STRING_STRING_MAP_H

#include "ZelList.h"
#include "ZelPair.h"
#include "ZelString.h"
#include "ZelStringPair.h"
#include "ZelUnordered.h"

ZEL_LIST_DECLARE(ZelPair_ZelString__ZelString)
ZEL_UNORDERED_DECLARE(ZelString, ZelString)

#endif  // ZEL_STRING_STRING_MAP_H
