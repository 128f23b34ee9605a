// Transport addresses and their vector.
#include "ZelTransportAddress.h"

#include <string.h>

#include <atomic>

#include "ZelLog.h"
#include "ZelVectorImpl.h"

namespace {

// Failures are logged under the transport layer's category, registered on
// first use (registration of an existing name returns its index).
ZelInt32 TransportCategory()
{
    static std::atomic<ZelInt32> category{ZEL_LOG_CATEGORY_INVALID};
    ZelInt32 index = category.load(std::memory_order_relaxed);
    if (index == ZEL_LOG_CATEGORY_INVALID)
    {
        index = ZelLogRegisterCategory("ZelTransport", "Transport plug-ins and addresses");
        category.store(index, std::memory_order_relaxed);
    }
    return index;
}

void ConstructDefaults(ZelTransportAddress *address, const ZelTransportPlugIn *plugIn)
{
    memset(address, 0, sizeof(*address));
    address->plugIn = plugIn;
    address->flags = ZEL_TRANSPORT_ADDRESS_DEFAULT_FLAGS;
    address->state = ZEL_TRANSPORT_ADDRESS_DEFAULT_STATE;
    address->stateMask = ZEL_TRANSPORT_ADDRESS_DEFAULT_STATE_MASK;
}

struct ZelTransportAddressOps
{
    static constexpr bool kPlain = false;
    static ZelTransportAddress *CopyConstruct(ZelTransportAddress *destination, const ZelTransportAddress *source)
    {
        return ZelTransportAddressConstructCopy(destination, source);
    }
    // The copy is made aside first, so a failure leaves the destination whole.
    static ZelTransportAddress *Assign(ZelTransportAddress *destination, const ZelTransportAddress *source)
    {
        if (destination == source)
            return destination;
        ZelTransportAddress copy;
        if (ZelTransportAddressConstructCopy(&copy, source) == NULL)
            return NULL;
        ZelTransportAddressDestruct(destination);
        memcpy((void *)destination, &copy, sizeof(copy));
        return destination;
    }
    static void Destruct(ZelTransportAddress *address) { ZelTransportAddressDestruct(address); }
};

}  // namespace

ZEL_VECTOR_DEFINE(ZelTransportAddress, ZelTransportAddressOps)

ZelTransportAddress *ZelTransportAddressConstructDefault(ZelTransportAddress *address,
                                                         const ZelTransportPlugIn *plugIn)
{
    ConstructDefaults(address, plugIn);
    if (plugIn != NULL && plugIn->constructDefaultAddress != NULL && !plugIn->constructDefaultAddress(address))
    {
        ZelTransportAddressDestruct(address);
        return NULL;
    }
    return address;
}

ZelTransportAddress *ZelTransportAddressConstructFromSocketAddress(ZelTransportAddress *address,
                                                                   const ZelTransportPlugIn *plugIn,
                                                                   const ZelSocketAddress *socketAddress)
{
    ConstructDefaults(address, plugIn);
    if (plugIn != NULL && plugIn->constructAddressFromSocketAddress != NULL)
    {
        if (!plugIn->constructAddressFromSocketAddress(address, socketAddress))
        {
            ZelTransportAddressDestruct(address);
            return NULL;
        }
        return address;
    }
    ZelSocketAddressConstructCopy(&address->socketAddress, socketAddress);
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS;
    return address;
}

ZelTransportAddress *ZelTransportAddressConstructCopy(ZelTransportAddress *address,
                                                      const ZelTransportAddress *source)
{
    ConstructDefaults(address, source->plugIn);
    address->state = source->state;
    address->stateMask = source->stateMask;
    ZelUint32 flags = source->flags & ~(ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA | ZEL_TRANSPORT_ADDRESS_HAS_NAME);
    if (source->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS)
        ZelSocketAddressConstructCopy(&address->socketAddress, &source->socketAddress);
    address->flags = flags;
    if (source->flags & ZEL_TRANSPORT_ADDRESS_HAS_NAME)
    {
        if (ZelStringConstructCopy(&address->name, &source->name) == NULL)
            return NULL;
        address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_NAME;
    }
    if (source->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA)
    {
        const ZelTransportPlugIn *plugIn = source->plugIn;
        // The plug-in sets the data flag on the copy when it made one.
        if (plugIn == NULL || plugIn->copyAddressPlugInData == NULL ||
            !plugIn->copyAddressPlugInData(address, source))
        {
            ZelLogPrintf(ZEL_LOG_LEVEL_ERROR, TransportCategory(), __FILE__, __LINE__, __func__,
                         "Transport plug-in %s CopyAddressPlugInData method failed",
                         plugIn != NULL && plugIn->typeName != NULL ? plugIn->typeName : "");
            ZelTransportAddressDestruct(address);
            return NULL;
        }
        address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA;
    }
    return address;
}

void ZelTransportAddressDestruct(ZelTransportAddress *address)
{
    if ((address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA) && address->plugIn != NULL &&
        address->plugIn->destructAddressPlugInData != NULL)
        address->plugIn->destructAddressPlugInData(address);
    if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_NAME)
        ZelStringDestruct(&address->name);
    address->flags &= ~(ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA | ZEL_TRANSPORT_ADDRESS_HAS_NAME);
    address->plugInData = NULL;
}
