// The id-keyed map of pointers and the instances it is built from.
#include "ZelUintPointerMap.h"

#include "ZelContainerOps.h"
#include "ZelUnorderedImpl.h"

ZEL_PAIR_DEFINE(ZelUint, ZelVoidPtr, ZelScalarOps<ZelUint>, ZelScalarOps<ZelVoidPtr>)
ZEL_PAIR_DEFINE_CONSTRUCT(ZelUint, ZelVoidPtr, ZelScalarOps<ZelUint>, ZelScalarOps<ZelVoidPtr>)
ZEL_LIST_DEFINE(ZelPair_ZelUint__ZelVoidPtr, ZelPairOps_ZelUint__ZelVoidPtr)
ZEL_UNORDERED_DEFINE(ZelUint, ZelVoidPtr, ZelScalarOps<ZelUint>)

ZelUint32 ZelUintPointerMapHash(const ZelUint *key)
{
    return *key;
}
