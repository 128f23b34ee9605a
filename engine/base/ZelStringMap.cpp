// The string-keyed map of pointers and the instances it is built from.
#include "ZelStringMap.h"

#include "ZelStringOps.h"
#include "ZelUnorderedImpl.h"

ZEL_PAIR_DEFINE(ZelString, ZelVoidPtr, ZelStringOps, ZelScalarOps<ZelVoidPtr>)
ZEL_PAIR_DEFINE_CONSTRUCT(ZelString, ZelVoidPtr, ZelStringOps, ZelScalarOps<ZelVoidPtr>)
ZEL_LIST_DEFINE(ZelPair_ZelString__ZelVoidPtr, ZelPairOps_ZelString__ZelVoidPtr)
ZEL_UNORDERED_DEFINE(ZelString, ZelVoidPtr, ZelStringOps)
