// The media-proxy commands: builders, readers and the module start-up.
#include "ZelCsSarvoProxy.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "ZelCsUtils.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelTransport.h"
#include "ZelUtils.h"

ZelUint32 SarvoProxyReadUint32(const ZelUint8 *bytes)
{
    return ((ZelUint32)bytes[0] << 24) | ((ZelUint32)bytes[1] << 16) | ((ZelUint32)bytes[2] << 8) | bytes[3];
}

void SarvoProxyWriteUint32(ZelUint8 *bytes, ZelUint32 value)
{
    bytes[0] = (ZelUint8)(value >> 24);
    bytes[1] = (ZelUint8)(value >> 16);
    bytes[2] = (ZelUint8)(value >> 8);
    bytes[3] = (ZelUint8)value;
}

// Builders ---------------------------------------------------------------------------

// Constructs buffer for the header plus bodyLength bytes and writes the
// header; the caller appends the body.
static ZelDataBuffer *SarvoProxyBegin_(ZelDataBuffer *buffer, ZelUint32 type, ZelUint32 parameter,
                                       ZelUint32 bodyLength)
{
    if (bodyLength > 0xFFFFFFFFu - SARVO_PROXY_HEADER_SIZE)
        return NULL;
    if (ZelDataBufferConstruct(buffer, SARVO_PROXY_HEADER_SIZE + bodyLength, ZelAllocatorGetMalloc()) == NULL)
        return NULL;
    ZelUint8 header[SARVO_PROXY_HEADER_SIZE] = {0};
    SarvoProxyWriteUint32(header, type);
    SarvoProxyWriteUint32(header + 4, parameter);
    ZelDataBufferWriteBytes(buffer, header, sizeof(header));
    return buffer;
}

static ZelDataBuffer *SarvoProxyWithBody_(ZelDataBuffer *buffer, ZelUint32 type, ZelUint32 parameter,
                                          const void *body, ZelUint32 bodyLength)
{
    if (SarvoProxyBegin_(buffer, type, parameter, bodyLength) == NULL)
        return NULL;
    if (bodyLength > 0)
        ZelDataBufferWriteBytes(buffer, body, bodyLength);
    return buffer;
}

static ZelDataBuffer *SarvoProxyWithText_(ZelDataBuffer *buffer, ZelUint32 type, const ZelString *text)
{
    if (text == NULL || ZelStringLength(text) == 0)
        return NULL;
    return SarvoProxyWithBody_(buffer, type, 0, ZelStringCStr(text), ZelStringLength(text));
}

ZelDataBuffer *SarvoProxyOpenTcpConstruct(ZelDataBuffer *buffer, const ZelString *destination)
{
    return SarvoProxyWithText_(buffer, SARVO_PROXY_OPEN_TCP, destination);
}

ZelDataBuffer *SarvoProxyTcpDataConstruct(ZelDataBuffer *buffer, const void *data, ZelUint32 length, ZelUint8 toProxy)
{
    if (data == NULL || length == 0)
        return NULL;
    return SarvoProxyWithBody_(buffer, toProxy == 1 ? SARVO_PROXY_TCP_DATA : SARVO_PROXY_TCP_DATA_IN, 0, data, length);
}

ZelDataBuffer *SarvoProxyOpenTcpResultConstruct(ZelDataBuffer *buffer, ZelUint8 success)
{
    static const char kAny[] = "0.0.0.0:0";
    if (success == 1)
        return SarvoProxyWithBody_(buffer, SARVO_PROXY_OPEN_TCP_OK, 0, kAny, sizeof(kAny) - 1);
    return SarvoProxyBegin_(buffer, SARVO_PROXY_OPEN_TCP_FAILED, 0, 0);
}

ZelDataBuffer *SarvoProxyTcpClosedConstruct(ZelDataBuffer *buffer)
{
    return SarvoProxyBegin_(buffer, SARVO_PROXY_TCP_CLOSED, 0, 0);
}

ZelDataBuffer *SarvoProxyCreateUdpConstruct(ZelDataBuffer *buffer, ZelUint16 port)
{
    char text[8];
    int n = snprintf(text, sizeof(text), "%u", (unsigned)port);
    return SarvoProxyWithBody_(buffer, SARVO_PROXY_CREATE_UDP, 0, text, (ZelUint32)n);
}

ZelDataBuffer *SarvoProxyCreateUdpResultConstruct(ZelDataBuffer *buffer, const ZelString *address, ZelUint16 port)
{
    char text[8];
    int n = snprintf(text, sizeof(text), "%u", (unsigned)port);
    if (address == NULL)
        return SarvoProxyWithBody_(buffer, SARVO_PROXY_CREATE_UDP_FAILED, 0, text, (ZelUint32)n);
    ZelUint32 hostLength = ZelStringLength(address);
    if (SarvoProxyBegin_(buffer, SARVO_PROXY_CREATE_UDP_OK, 0, hostLength + 1 + (ZelUint32)n) == NULL)
        return NULL;
    ZelDataBufferWriteBytes(buffer, ZelStringCStr(address), hostLength);
    ZelDataBufferWriteBytes(buffer, ":", 1);
    ZelDataBufferWriteBytes(buffer, text, (ZelUint32)n);
    return buffer;
}

ZelDataBuffer *SarvoProxyStartUdpConstruct(ZelDataBuffer *buffer)
{
    return SarvoProxyBegin_(buffer, SARVO_PROXY_START_UDP, 0, 0);
}

ZelDataBuffer *SarvoProxyStartUdpResultConstruct(ZelDataBuffer *buffer, ZelUint8 success)
{
    return SarvoProxyBegin_(buffer, success == 1 ? SARVO_PROXY_START_UDP_OK : SARVO_PROXY_START_UDP_FAILED, 0, 0);
}

ZelDataBuffer *SarvoProxyReplaceUdpConstruct(ZelDataBuffer *buffer, ZelUint16 port)
{
    if (port == 0)
        return NULL;
    return SarvoProxyBegin_(buffer, SARVO_PROXY_REPLACE_UDP, port, 0);
}

ZelDataBuffer *SarvoProxyReplaceUdpResultConstruct(ZelDataBuffer *buffer, ZelUint16 port, ZelUint8 success)
{
    return SarvoProxyBegin_(buffer, success == 1 ? SARVO_PROXY_REPLACE_UDP_OK : SARVO_PROXY_REPLACE_UDP_FAILED, port,
                            0);
}

ZelDataBuffer *SarvoProxyUdpDataConstruct(ZelDataBuffer *buffer, const void *data, ZelUint32 length,
                                          const ZelString *address)
{
    ZelGatherBuffer one = {data, length};
    if (data == NULL)
        return NULL;
    return SarvoProxyUdpDataConstructFromBufs(buffer, &one, 1, address);
}

ZelDataBuffer *SarvoProxyUdpDataConstructFromBufs(ZelDataBuffer *buffer, const ZelGatherBuffer *buffers,
                                                  ZelUint32 count, const ZelString *address)
{
    if (buffers == NULL || count == 0 || address == NULL || ZelStringLength(address) == 0)
        return NULL;
    ZelUint64 total = 0;
    for (ZelUint32 i = 0; i < count; i++)
        if (buffers[i].data != NULL)
            total += buffers[i].length;
    ZelUint32 addressLength = ZelStringLength(address);
    if (total == 0 || total + addressLength > 0xFFFFFFFFu - SARVO_PROXY_HEADER_SIZE)
        return NULL;
    if (SarvoProxyBegin_(buffer, SARVO_PROXY_UDP_DATA, addressLength, addressLength + (ZelUint32)total) == NULL)
        return NULL;
    ZelDataBufferWriteBytes(buffer, ZelStringCStr(address), addressLength);
    for (ZelUint32 i = 0; i < count; i++)
        if (buffers[i].data != NULL && buffers[i].length != 0)
            ZelDataBufferWriteBytes(buffer, buffers[i].data, buffers[i].length);
    return buffer;
}

ZelDataBuffer *SarvoProxyUdpSendFailedConstruct(ZelDataBuffer *buffer)
{
    return SarvoProxyBegin_(buffer, SARVO_PROXY_UDP_SEND_FAILED, 0, 0);
}

ZelDataBuffer *SarvoProxyPingConstruct(ZelDataBuffer *buffer, ZelUint32 value, ZelUint8 ping)
{
    return SarvoProxyBegin_(buffer, ping == 1 ? SARVO_PROXY_PING : SARVO_PROXY_PING_OTHER, value, 0);
}

ZelDataBuffer *SarvoProxyTextConstruct(ZelDataBuffer *buffer, const ZelString *text)
{
    return SarvoProxyWithText_(buffer, SARVO_PROXY_TEXT, text);
}

ZelDataBuffer *SarvoProxyOptionalTextConstruct(ZelDataBuffer *buffer, const ZelString *text)
{
    if (text == NULL)
        return SarvoProxyBegin_(buffer, SARVO_PROXY_NO_TEXT, 0, 0);
    return SarvoProxyWithBody_(buffer, SARVO_PROXY_OPTIONAL_TEXT, 0, ZelStringCStr(text), ZelStringLength(text));
}

// Readers ----------------------------------------------------------------------------

ZelUint32 SarvoProxyGetMessageType(const ZelUint8 *message, ZelUint32 length)
{
    if (message == NULL || length < SARVO_PROXY_HEADER_SIZE)
        return 0;
    return SarvoProxyReadUint32(message);
}

ZelBool SarvoProxyGetParameter(const ZelUint8 *message, ZelUint32 length, ZelUint32 *parameter)
{
    if (message == NULL || length < SARVO_PROXY_HEADER_SIZE)
        return ZEL_FALSE;
    *parameter = SarvoProxyReadUint32(message + 4);
    return ZEL_TRUE;
}

ZelBool SarvoProxyGetPort(const ZelUint8 *message, ZelUint32 length, ZelUint16 *port)
{
    if (message == NULL || length < SARVO_PROXY_HEADER_SIZE)
        return ZEL_FALSE;
    *port = (ZelUint16)((message[6] << 8) | message[7]);
    return ZEL_TRUE;
}

ZelBool SarvoProxyGetTcpData(const ZelUint8 *message, ZelUint32 length, const ZelUint8 **data, ZelUint32 *dataLength)
{
    if (message == NULL || length <= SARVO_PROXY_HEADER_SIZE)
        return ZEL_FALSE;
    *data = message + SARVO_PROXY_HEADER_SIZE;
    *dataLength = length - SARVO_PROXY_HEADER_SIZE;
    return ZEL_TRUE;
}

ZelBool SarvoProxyGetText(const ZelUint8 *message, ZelUint32 length, ZelString *text)
{
    if (message == NULL || length <= SARVO_PROXY_HEADER_SIZE)
        return ZEL_FALSE;
    return ZelStringConstructCStrLen(text, (const char *)message + SARVO_PROXY_HEADER_SIZE,
                                     length - SARVO_PROXY_HEADER_SIZE, ZelAllocatorGetMalloc()) != NULL;
}

ZelBool SarvoProxyGetUdpCreateSuccess(const ZelUint8 *message, ZelUint32 length, ZelString *text)
{
    return SarvoProxyGetText(message, length, text);
}

ZelBool SarvoProxyGetNumber(const ZelUint8 *message, ZelUint32 length, ZelUint16 *number)
{
    ZelString text;
    if (!SarvoProxyGetText(message, length, &text))
        return ZEL_FALSE;
    *number = (ZelUint16)strtoul(ZelStringCStr(&text), NULL, 10);
    ZelStringDestruct(&text);
    return ZEL_TRUE;
}

ZelBool SarvoProxyGetUdpData(const ZelUint8 *message, ZelUint32 length, ZelString *address, const ZelUint8 **data,
                             ZelUint32 *dataLength)
{
    if (message == NULL || length <= SARVO_PROXY_HEADER_SIZE)
        return ZEL_FALSE;
    // 64-bit sum: a parameter near 2^32 must not wrap into a small length.
    ZelUint64 textLength = SarvoProxyReadUint32(message + 4);
    if ((ZelUint64)SARVO_PROXY_HEADER_SIZE + textLength >= length)
        return ZEL_FALSE;
    const char *text = (const char *)message + SARVO_PROXY_HEADER_SIZE;
    const char *space = (const char *)memchr(text, ' ', (size_t)textLength);
    ZelUint32 kept = space != NULL ? (ZelUint32)(space - text) : (ZelUint32)textLength;
    if (ZelStringConstructCStrLen(address, text, kept, ZelAllocatorGetMalloc()) == NULL)
        return ZEL_FALSE;
    *data = message + SARVO_PROXY_HEADER_SIZE + textLength;
    *dataLength = length - SARVO_PROXY_HEADER_SIZE - (ZelUint32)textLength;
    return ZEL_TRUE;
}

// Module ----------------------------------------------------------------------------

static ZelInt32 s_sarvoProxyRefCount = 0;
static std::atomic<ZelInt32> s_sarvoProxyCategory{ZEL_LOG_CATEGORY_INVALID};

static ZelBool ZelCsSarvoProxyRegisterCategory_(void)
{
    ZelInt32 category = ZelLogRegisterCategory("ZelCsSarvoProxy", "Sarvo Proxy Client");
    s_sarvoProxyCategory.store(category, std::memory_order_relaxed);
    return category != ZEL_LOG_CATEGORY_INVALID;
}

static const ZelInitTablePair s_sarvoProxyTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
    {ZelCsSarvoProxyRegisterCategory_, nullptr},
};

ZelBool ZelCsSarvoProxyInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_sarvoProxyTable, ZEL_ARRAY_SIZE(s_sarvoProxyTable),
                                            &s_sarvoProxyRefCount);
}

void ZelCsSarvoProxyUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_sarvoProxyTable, ZEL_ARRAY_SIZE(s_sarvoProxyTable), &s_sarvoProxyRefCount);
}

ZelInt32 ZelCsSarvoProxyGetLogCategory(void)
{
    return s_sarvoProxyCategory.load(std::memory_order_relaxed);
}
