// Every reader of the media-proxy command format on arbitrary packets: the
// values read must lie inside the packet, and a UDP-data split must account
// for every byte.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelCsSarvoProxy.h"
#include "ZelOs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelOsInitialize() != 0;
    if (!started || size > 1 << 20)
        return 0;
    ZelUint32 length = (ZelUint32)size;
    SarvoProxyGetMessageType(data, length);
    ZelUint32 parameter = 0;
    SarvoProxyGetParameter(data, length, &parameter);
    ZelUint16 port = 0, number = 0;
    SarvoProxyGetPort(data, length, &port);
    SarvoProxyGetNumber(data, length, &number);
    const ZelUint8 *body = nullptr;
    ZelUint32 bodyLength = 0;
    if (SarvoProxyGetTcpData(data, length, &body, &bodyLength) &&
        (body < data || body + bodyLength != data + length || bodyLength == 0))
        abort();
    ZelString text;
    if (SarvoProxyGetUdpCreateSuccess(data, length, &text))
    {
        if (ZelStringLength(&text) != length - SARVO_PROXY_HEADER_SIZE)
            abort();
        ZelStringDestruct(&text);
    }
    if (SarvoProxyGetText(data, length, &text))
        ZelStringDestruct(&text);
    ZelString address;
    if (SarvoProxyGetUdpData(data, length, &address, &body, &bodyLength))
    {
        if (bodyLength == 0 || body + bodyLength != data + length ||
            memchr(ZelStringCStr(&address), ' ', ZelStringLength(&address)) != nullptr ||
            SARVO_PROXY_HEADER_SIZE + ZelStringLength(&address) > (ZelUint32)(body - data))
            abort();
        ZelStringDestruct(&address);
    }
    return 0;
}
