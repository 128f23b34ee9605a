// ZelUnordered_ZelUint__ZelVoidPtr: a map from 32-bit ids to pointers, with
// the instances it is built from (its pair ZelPair_ZelUint__ZelVoidPtr, the
// entry list ZelList_ZelPair_ZelUint__ZelVoidPtr and the bucket vector
// ZelVector_ZelUnorderedBucket_ZelUint__ZelVoidPtr). The signalling stacks
// keep their dialogs in it by local dialog id.
//
// Construct it with ZelUintPointerMapHash (the id itself). The pointers are
// stored as given, never followed or freed. Ownership and threading as for
// every map (ZelUnordered.h).
#ifndef ZEL_UINT_POINTER_MAP_H
#define ZEL_UINT_POINTER_MAP_H

#include "ZelList.h"
#include "ZelPair.h"
#include "ZelUnordered.h"

ZEL_PAIR_DECLARE(ZelUint, ZelVoidPtr)
ZEL_PAIR_DECLARE_CONSTRUCT(ZelUint, ZelVoidPtr)
ZEL_LIST_DECLARE(ZelPair_ZelUint__ZelVoidPtr)
ZEL_UNORDERED_DECLARE(ZelUint, ZelVoidPtr)

// The key itself.
ZelUint32 ZelUintPointerMapHash(const ZelUint *key);

#endif  // ZEL_UINT_POINTER_MAP_H
