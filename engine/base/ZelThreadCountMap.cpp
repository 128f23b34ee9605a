/*
 * Instantiates the map from thread identifier to entry count, and hashes each key to its own
 * value, so equal identifiers hash alike.
 */
#include "ZelThreadCountMap.h"

#include "ZelContainerOps.h"
#include "ZelUnorderedImpl.h"

ZEL_PAIR_DEFINE(ZelUint, ZelUint, ZelScalarOps<ZelUint>, ZelScalarOps<ZelUint>)
ZEL_PAIR_DEFINE_CONSTRUCT(ZelUint, ZelUint, ZelScalarOps<ZelUint>, ZelScalarOps<ZelUint>)
ZEL_LIST_DEFINE(ZelPair_ZelUint__ZelUint, ZelPairOps_ZelUint__ZelUint)
ZEL_UNORDERED_DEFINE(ZelUint, ZelUint, ZelScalarOps<ZelUint>)

ZelUint32 ZelThreadCountMapHash(const ZelUint *threadId)
{
    return *threadId;
}
