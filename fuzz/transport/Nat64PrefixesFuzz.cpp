// NAT64 prefix discovery over arbitrary address lists: each 17 bytes of input
// are one address (a family selector byte and 16 address bytes).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 17 * 64)
        return 0;
    ZelAllocator allocator;
    ZelMallocAllocatorConstruct(&allocator);
    ZelHost host;
    ZelVectorConstructDefault(ZelSocketAddress)(&host, &allocator);
    for (size_t at = 0; at + 17 <= size; at += 17)
    {
        ZelSocketAddress sa;
        memset(&sa, 0, sizeof(sa));
        sa.family = (data[at] & 1) ? ZEL_IPADDRESSFAMILY_IPV4 : ZEL_IPADDRESSFAMILY_IPV6;
        memcpy(sa.bytes, data + at + 1, 16);
        ZelVectorPushBack(ZelSocketAddress)(&host, &sa);
    }
    ZelVector_ZelIpPrefix prefixes;
    ZelVectorConstructDefault(ZelIpPrefix)(&prefixes, &allocator);
    ZelBool found = ZelHostFindNat64Prefixes(&host, &prefixes);
    ZelUint32 count = ZelVectorSize(ZelIpPrefix)(&prefixes);
    if (!found != !count || count > ZelVectorSize(ZelSocketAddress)(&host) * 6)
        abort();
    for (ZelUint32 i = 0; i < count; i++)
        for (ZelUint32 j = i + 1; j < count; j++)
            if (ZelIpPrefixEqual(&prefixes.begin[i], &prefixes.begin[j]))
                abort();
    ZelVectorDestruct(ZelIpPrefix)(&prefixes);
    ZelHostDestruct(&host);
    return 0;
}
