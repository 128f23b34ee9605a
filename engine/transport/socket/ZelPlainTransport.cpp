// The address slots the TCP and UDP transports share.
#include "ZelPlainTransport.h"

#include "ZelHost.h"
#include "ZelString.h"

#define ZEL_PLAIN_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelTransportGetLogCategory(), __VA_ARGS__)

ZelTransportAddress *ZelPlainTransportConstructDefaultAddress(ZelTransport *, ZelTransportAddress *address)
{
    return address;
}

ZelTransportAddress *ZelPlainTransportConstructAddressFromSocketAddress(ZelTransport *, ZelTransportAddress *address,
                                                                       const ZelSocketAddress *socketAddress)
{
    ZelTransportAddressSetSocketAddress(address, socketAddress);
    return address;
}

ZelTransportAddress *ZelPlainTransportConstructAddressFromString(ZelTransport *, ZelTransportAddress *address,
                                                                const char *text, ZelUint32 length)
{
    // An empty text names no endpoint: an address without socket address.
    if (length == 0)
        return address;
    ZelString copy;
    if (ZelStringConstructCStrLen(&copy, text, length, ZelAllocatorGetDefault()) == NULL)
        return NULL;
    ZelHost host;
    ZelInt32 status = ZEL_HOST_STATUS_OTHER_FAILURE;
    ZelTransportAddress *result = NULL;
    if (ZelHostConstructCStr(&host, ZelStringCStr(&copy), ZelAllocatorGetDefault(), &status) == NULL ||
        ZelVectorSize(ZelSocketAddress)(&host) == 0)
    {
        if (status == ZEL_HOST_STATUS_OK)
        {
            ZelHostDestruct(&host);
            status = ZEL_HOST_STATUS_NO_ADDRESSES;
        }
        ZEL_PLAIN_LOG(ZEL_LOG_LEVEL_ERROR, "Error resolving address %s: %s", ZelStringCStr(&copy),
                      ZelHostStatusGetName(status));
    }
    else
    {
        ZelTransportAddressSetSocketAddress(address, host.begin);
        ZelHostDestruct(&host);
        result = address;
    }
    ZelStringDestruct(&copy);
    return result;
}
