// The bucket counts of the hash-map family.
#include "ZelUnordered.h"

namespace {

// Primes near powers of two (one per doubling) keep the simple string hash
// spread when it is reduced modulo the bucket count.
const ZelUint32 kBucketCounts[32] = {
    2u,         3u,         7u,         17u,        31u,         61u,        127u,       257u,
    509u,       1021u,      2053u,      4093u,      8191u,      16381u,      32771u,     65537u,
    131071u,    262147u,    524287u,    1048573u,   2097143u,   4194301u,    8388617u,   16777213u,
    33554467u,  67108859u,  134217757u, 268435459u, 536870909u, 1073741827u, 2147483647u, 4294967291u,
};

}  // namespace

ZelUint32 ZelUnorderedBucketCountFor(ZelUint32 n)
{
    for (ZelUint32 i = 0; i < ZEL_ARRAY_SIZE(kBucketCounts); ++i)
        if (kBucketCounts[i] >= n)
            return kBucketCounts[i];
    return kBucketCounts[ZEL_ARRAY_SIZE(kBucketCounts) - 1];
}
