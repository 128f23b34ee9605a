// Network interfaces from the platform's adapter list.
#include "ZelNetworkInterface.h"

#include <string.h>

#include "ZelContainerOps.h"
#include "ZelLog.h"
#include "ZelTransport.h"
#include "ZelVectorImpl.h"
#include "win/NetworkAdapters.h"

namespace {

struct ZelNetworkInterfaceOps
{
    static constexpr bool kPlain = false;
    static ZelNetworkInterface *CopyConstruct(ZelNetworkInterface *d, const ZelNetworkInterface *s)
    {
        return ZelNetworkInterfaceConstructCopy(d, s);
    }
    static ZelNetworkInterface *Assign(ZelNetworkInterface *d, const ZelNetworkInterface *s)
    {
        return ZelNetworkInterfaceAssign(d, s);
    }
    static void Destruct(ZelNetworkInterface *r) { ZelNetworkInterfaceDestruct(r); }
    static ZelBool Equal(const ZelNetworkInterface *a, const ZelNetworkInterface *b)
    {
        return ZelNetworkInterfaceEqual(a, b);
    }
};

// The Linux link types (ARPHRD_*) of tunnels: IPIP, IPv6-in-IPv6, SIT, GRE,
// IPv6 GRE, and the "none" type of tun devices.
const int kTunnelLinkTypes[] = {768, 769, 776, 778, 823, 65534};

ZelInt32 ClassifyAdapter(const win::NetworkAdapter &adapter)
{
    if (adapter.wireless)
        return ZEL_NETWORK_INTERFACE_TYPE_WIFI;
    if (adapter.mobileBroadband)
        return ZEL_NETWORK_INTERFACE_TYPE_MOBILE_BROADBAND;
    if (adapter.linkType == 1)
        return ZEL_NETWORK_INTERFACE_TYPE_ETHERNET;
    if (adapter.linkType == 772)
        return ZEL_NETWORK_INTERFACE_TYPE_LOOPBACK;
    for (int tunnel : kTunnelLinkTypes)
        if (adapter.linkType == tunnel)
            return ZEL_NETWORK_INTERFACE_TYPE_TUNNEL;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, ZelTransportGetLogCategory(),
                   "Unhandled Windows Network interface type %d for interface %s", adapter.linkType,
                   adapter.name.c_str());
    return ZEL_NETWORK_INTERFACE_TYPE_OTHER;
}

}  // namespace

ZEL_VECTOR_DEFINE(ZelNetworkInterface, ZelNetworkInterfaceOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelNetworkInterface)

ZelNetworkInterface *ZelNetworkInterfaceConstructNoAddress(ZelNetworkInterface *record, const char *name,
                                                           ZelInt32 type, const ZelUint8 *physicalAddress,
                                                           ZelInt32 physicalAddressLength, ZelAllocator *allocator)
{
    memset((void *)record, 0, sizeof(*record));
    if (ZelStringConstructCStr(&record->name, name != NULL ? name : "", allocator) == NULL)
        return NULL;
    record->up = ZEL_FALSE;
    record->type = type;
    record->address.family = ZEL_IPADDRESSFAMILY_IPV4;
    if (physicalAddressLength > ZEL_NETWORK_INTERFACE_PHYSICAL_ADDRESS_MAX)
        physicalAddressLength = ZEL_NETWORK_INTERFACE_PHYSICAL_ADDRESS_MAX;
    if (physicalAddressLength < 0 || physicalAddress == NULL)
        physicalAddressLength = 0;
    if (physicalAddressLength > 0)
        memcpy(record->physicalAddress, physicalAddress, (size_t)physicalAddressLength);
    record->physicalAddressLength = physicalAddressLength;
    return record;
}

ZelNetworkInterface *ZelNetworkInterfaceConstruct(ZelNetworkInterface *record, const char *name, ZelBool up,
                                                  ZelInt32 type, const ZelSocketAddress *address,
                                                  const ZelUint8 *physicalAddress, ZelInt32 physicalAddressLength,
                                                  ZelAllocator *allocator)
{
    if (address->port != 0)
        return NULL;
    if (ZelNetworkInterfaceConstructNoAddress(record, name, type, physicalAddress, physicalAddressLength,
                                              allocator) == NULL)
        return NULL;
    ZelIpAddress ip;
    ZelSocketAddressGetIpAddress(address, &ip);
    if (!ZelIpAddressIsAny(&ip))
    {
        ZelSocketAddressConstructCopy(&record->address, address);
        record->up = up;
    }
    return record;
}

ZelNetworkInterface *ZelNetworkInterfaceConstructCopy(ZelNetworkInterface *record, const ZelNetworkInterface *source)
{
    memcpy((void *)record, (const void *)source, sizeof(*record));
    if (ZelStringConstructCopy(&record->name, &source->name) == NULL)
        return NULL;
    return record;
}

ZelNetworkInterface *ZelNetworkInterfaceAssign(ZelNetworkInterface *record, const ZelNetworkInterface *source)
{
    if (record == source)
        return record;
    if (ZelStringAssign(&record->name, &source->name) == NULL)
        return NULL;
    record->up = source->up;
    record->type = source->type;
    record->address = source->address;
    memcpy(record->physicalAddress, source->physicalAddress, sizeof(record->physicalAddress));
    record->physicalAddressLength = source->physicalAddressLength;
    return record;
}

void ZelNetworkInterfaceDestruct(ZelNetworkInterface *record)
{
    ZelStringDestruct(&record->name);
}

ZelBool ZelNetworkInterfaceEqual(const ZelNetworkInterface *a, const ZelNetworkInterface *b)
{
    return ZelStringEqual(&a->name, &b->name) && !a->up == !b->up && a->type == b->type &&
           ZelSocketAddressEqual(&a->address, &b->address) &&
           a->physicalAddressLength == b->physicalAddressLength &&
           memcmp(a->physicalAddress, b->physicalAddress, (size_t)a->physicalAddressLength) == 0;
}

ZelBool ZelNetworkInterfaceLess(const ZelNetworkInterface *, const ZelNetworkInterface *)
{
    return ZEL_FALSE;
}

ZelBool ZelNetworkInterfaceGetInterfaces(ZelVector_ZelNetworkInterface *interfaces, ZelAllocator *allocator)
{
    ZelVectorClear(ZelNetworkInterface)(interfaces);
    std::vector<win::NetworkAdapter> adapters;
    if (!win::ListNetworkAdapters(&adapters))
        return ZEL_FALSE;
    for (const win::NetworkAdapter &adapter : adapters)
    {
        ZelInt32 type = ClassifyAdapter(adapter);
        const ZelUint8 *hardware = adapter.hardwareAddress.data();
        ZelInt32 hardwareLength = (ZelInt32)adapter.hardwareAddress.size();
        ZelNetworkInterface record;
        bool addressed = adapter.up && adapter.running && !adapter.addresses.empty();
        if (addressed)
        {
            for (const win::NetworkAdapterAddress &a : adapter.addresses)
            {
                if (!a.preferred)
                    continue;
                ZelSocketAddress sa;
                memset(&sa, 0, sizeof(sa));
                sa.family = a.ipVersion == 4 ? ZEL_IPADDRESSFAMILY_IPV4 : ZEL_IPADDRESSFAMILY_IPV6;
                memcpy(sa.bytes, a.bytes, a.ipVersion == 4 ? 4 : 16);
                sa.scope = a.ipVersion == 4 ? 0 : a.scope;
                if (ZelNetworkInterfaceConstruct(&record, adapter.name.c_str(), ZEL_TRUE, type, &sa, hardware,
                                                 hardwareLength, allocator) == NULL)
                {
                    ZelVectorClear(ZelNetworkInterface)(interfaces);
                    return ZEL_FALSE;
                }
                ZelBool added = ZelVectorPushBack(ZelNetworkInterface)(interfaces, &record);
                ZelNetworkInterfaceDestruct(&record);
                if (!added)
                {
                    ZelVectorClear(ZelNetworkInterface)(interfaces);
                    return ZEL_FALSE;
                }
            }
            continue;
        }
        if (ZelNetworkInterfaceConstructNoAddress(&record, adapter.name.c_str(), type, hardware, hardwareLength,
                                                  allocator) == NULL)
        {
            ZelVectorClear(ZelNetworkInterface)(interfaces);
            return ZEL_FALSE;
        }
        ZelBool added = ZelVectorPushBack(ZelNetworkInterface)(interfaces, &record);
        ZelNetworkInterfaceDestruct(&record);
        if (!added)
        {
            ZelVectorClear(ZelNetworkInterface)(interfaces);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

ZelBool ZelTransportAddressBuildVectorFromNetworkInterfaces(ZelVector_ZelTransportAddress *addresses,
                                                            const ZelVector_ZelNetworkInterface *interfaces,
                                                            ZelTransport *transport)
{
    ZelUint32 count = ZelVectorSize(ZelNetworkInterface)(interfaces);
    if (!ZelVectorReserve(ZelTransportAddress)(addresses, ZelVectorSize(ZelTransportAddress)(addresses) + count))
    {
        ZelVectorClear(ZelTransportAddress)(addresses);
        return ZEL_FALSE;
    }
    for (ZelUint32 i = 0; i < count; i++)
    {
        const ZelNetworkInterface *record = ZelVectorAt(ZelNetworkInterface)(interfaces, i);
        if (!record->up || record->type == ZEL_NETWORK_INTERFACE_TYPE_LOOPBACK)
            continue;
        ZelTransportAddress address;
        if (ZelTransportAddressConstructFromSocketAddress(&address, transport, &record->address) == NULL)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelTransportGetLogCategory(),
                           "Could not construct transport address for interface %lu (%s)", (unsigned long)i,
                           ZelStringCStr(&record->name));
            ZelVectorClear(ZelTransportAddress)(addresses);
            return ZEL_FALSE;
        }
        ZelBool added = ZelVectorPushBack(ZelTransportAddress)(addresses, &address);
        ZelTransportAddressDestruct(&address);
        if (!added)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelTransportGetLogCategory(),
                           "Could not add transport address for interface %lu (%s) to vector", (unsigned long)i,
                           ZelStringCStr(&record->name));
            ZelVectorClear(ZelTransportAddress)(addresses);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

// The adapter list needs no library lookup on this platform: the start step
// has nothing to load and never fails.
ZelBool ZelNetworkInterfaceInitialize(void)
{
    return ZEL_TRUE;
}

void ZelNetworkInterfaceUninitialize(void) {}
