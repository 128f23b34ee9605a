// The lower side of the media-proxy transports: the way to the proxy.
#include <stdlib.h>
#include <string.h>

#include "ZelCsSarvoProxyInternal.h"

bool ZelCsSarvoProxyLowerConstruct(ZelCsSarvoProxyLower *lower, const char *prefix, const char *registerName,
                                   const char *defaultName, ZelTransport *tcpTransport, ZelUint8 useTls,
                                   const ZelString *caList, const ZelString *proxyAddress, ZelAllocator *allocator)
{
    memset((void *)lower, 0, sizeof(*lower));
    lower->tcpTransport = tcpTransport;
    lower->useTls = useTls == 1 ? 1 : 0;
    lower->caListGiven = caList != NULL ? 1 : 0;
    lower->allocator = allocator;
    lower->lowerTransport = tcpTransport;
    if (lower->useTls)
    {
        if (ZelCsTlsTransportConstruct(&lower->tlsTransport, NULL, tcpTransport, NULL, allocator) == NULL)
        {
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "%s: TlsTransportConstruct failed.", prefix);
            return false;
        }
        lower->lowerTransport = ZelCsTlsTransportGetTransport(&lower->tlsTransport);
    }
    int step = 0;
    if ((caList != NULL ? ZelStringConstructCopy(&lower->caList, caList)
                        : ZelStringConstructDefault(&lower->caList, allocator)) == NULL)
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "%s: String construct of caList failed.", prefix);
    else if (step = 1, ZelStringConstructCStr(&lower->cipherList, ZEL_SARVO_PROXY_CIPHER_LIST, allocator) == NULL)
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "%s: String construct of ciphers failed.", prefix);
    else if (step = 2, ZelTransportAddressConstructFromString(&lower->proxyAddress, lower->lowerTransport,
                                                              ZelStringCStr(proxyAddress),
                                                              ZelStringLength(proxyAddress)) == NULL)
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "%s: TransportAddressConstructFromString failed.", prefix);
    else if (step = 3, ZelStringConstructCStr(&lower->registerName, registerName != NULL ? registerName : defaultName,
                                              allocator) == NULL)
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "%s: StringConstructCStr of registerName failed.", prefix);
    else
        return true;
    if (step > 2)
        ZelTransportAddressDestruct(&lower->proxyAddress);
    if (step > 1)
        ZelStringDestruct(&lower->cipherList);
    if (step > 0)
        ZelStringDestruct(&lower->caList);
    if (lower->useTls)
        ZelCsTlsTransportDestruct(&lower->tlsTransport);
    return false;
}

void ZelCsSarvoProxyLowerDestruct(ZelCsSarvoProxyLower *lower)
{
    ZelStringDestruct(&lower->registerName);
    ZelTransportAddressDestruct(&lower->proxyAddress);
    ZelStringDestruct(&lower->caList);
    ZelStringDestruct(&lower->cipherList);
    if (lower->useTls)
        ZelCsTlsTransportDestruct(&lower->tlsTransport);
}

// Without a CA list the proxy is checked against the system's trusted
// certificates rather than not at all: an unauthenticated proxy would see
// and could alter every tunnelled stream and datagram.
bool ZelCsSarvoProxyLowerSetTls(ZelCsSarvoProxyLower *lower, ZelTransportAddress *address)
{
    if (!lower->useTls)
        return true;
    if (!ZelCsTlsTransportAddressSetTlsInfo(address, NULL, NULL, NULL, &lower->caList, 0, 1))
        return false;
    if (!lower->caListGiven && !ZelCsTlsTransportAddressSetTlsCipherList(address, &lower->cipherList))
        return false;
    return ZelCsTlsTransportAddressSetVerifyHost(address) != NULL;
}

void ZelCsSarvoProxyAddressInit(ZelTransportAddress *address, ZelTransport *transport)
{
    memset((void *)address, 0, sizeof(*address));
    address->transport = transport;
    address->flags = ZEL_TRANSPORT_ADDRESS_DEFAULT_FLAGS;
    address->maxPort = 65535;
    address->state = ZEL_TRANSPORT_ADDRESS_DEFAULT_STATE;
}

// A small packet (the framer's header and the command) goes down as one
// buffer: over TLS each buffer would be a record of its own, and the 8-byte
// header alone would cost a record and a write per datagram.
#define ZEL_SARVO_PROXY_JOIN_LIMIT 2048u

static ZelBool ZelCsSarvoProxySendOn_(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint32 count,
                                      void *argument)
{
    ZelTransportConnection *connection = (ZelTransportConnection *)argument;
    ZelUint64 total = 0;
    for (ZelUint32 i = 0; i < count; i++)
        total += buffers[i].length;
    if (count < 2 || total > ZEL_SARVO_PROXY_JOIN_LIMIT)
        return ZelTransportConnectionSendMsg(connection, buffers, count);
    ZelUint8 joined[ZEL_SARVO_PROXY_JOIN_LIMIT];
    ZelUint32 at = 0;
    for (ZelUint32 i = 0; i < count; i++)
    {
        if (buffers[i].length > 0)
            memcpy(joined + at, buffers[i].data, buffers[i].length);
        at += buffers[i].length;
    }
    return ZelTransportConnectionSend(connection, joined, at);
}

ZelBool ZelCsSarvoProxySendCommand(ZelPacketStreamFramer *framer, ZelTransportConnection *connection,
                                   ZelDataBuffer *buffer)
{
    ZelGatherBuffer one = {ZelDataBufferGetDataConst(buffer), ZelDataBufferGetLength(buffer)};
    ZelBool sent = connection != NULL &&
                   ZelStreamFramerSendMsg(&framer->framer, &one, 1, ZEL_TRUE, ZelCsSarvoProxySendOn_, connection);
    ZelDataBufferDestruct(buffer);
    return sent;
}

ZelUint16 ZelCsSarvoProxyGetPortNum(const ZelString *text)
{
    const char *colon = strchr(ZelStringCStr(text), ':');
    if (colon == NULL)
        return 0;
    return (ZelUint16)strtoul(colon + 1, NULL, 10);
}
