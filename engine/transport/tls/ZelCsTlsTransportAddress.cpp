// Addresses of the TLS transport: the TLS data around an address of the
// underlying transport, the transport's address hooks and the setters.
#include <stdlib.h>
#include <string.h>

#include "ZelCsTlsCert.h"
#include "ZelCsTlsTransport.h"
#include "ZelCsTlsTransportInternal.h"
#include "ZelLayeredConnection.h"
#include "ZelLog.h"

#define ZEL_TLS_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsTlsGetLogCategory(), __VA_ARGS__)

static void ZelCsTlsAddressDataFree_(ZelCsTlsAddressData *data, int strings)
{
    ZelString *members[] = {&data->certificate, &data->privateKey, &data->privateKeyPassword,
                            &data->authorityList, &data->cipherList, &data->hostName};
    for (int i = 0; i < strings; i++)
        ZelStringDestruct(members[i]);
    ZelTransportAddressDestruct(&data->baseAddress);
    ZelAllocatorDeallocate(data->allocator, data, sizeof(*data));
}

void ZelCsTlsAddressDataDestroy(ZelCsTlsAddressData *data)
{
    if (data != NULL)
        ZelCsTlsAddressDataFree_(data, 6);
}

ZelTransportAddress *ZelCsTlsTransportAddressCreate(const ZelTransportAddress *source, ZelAllocator *allocator,
                                                    ZelTransportAddress *address, ZelCsTlsTransport *transport)
{
    ZelCsTlsAddressData *data = (ZelCsTlsAddressData *)ZelAllocatorAllocate(allocator, sizeof(ZelCsTlsAddressData));
    if (data == NULL)
        return NULL;
    memset((void *)data, 0, sizeof(*data));
    data->allocator = allocator;
    if (source != NULL ? ZelTransportAddressConstructCopy(&data->baseAddress, source) == NULL
                       : ZelTransportAddressConstructDefault(&data->baseAddress, transport->underlying) == NULL)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsTransportAddressCreate: TransportAddressConstruct failed.");
        ZelAllocatorDeallocate(allocator, data, sizeof(*data));
        return NULL;
    }
    struct
    {
        ZelString *member;
        const char *failure;
    } strings[] = {
        {&data->certificate, "TlsTransportAddressCreate: Could not construct the cert string."},
        {&data->privateKey, "TlsTransportAddressCreate: Could not construct the private key string."},
        {&data->privateKeyPassword, "TlsTransportAddressCreate: Could not construct the password string."},
        {&data->authorityList, "TlsTransportAddressCreate: Could not construct the authority list string."},
        {&data->cipherList, "TlsTransportAddressCreate: Could not construct the cipher list string."},
        {&data->hostName, "TlsTransportAddressCreate: Could not construct the host name string."},
    };
    for (int i = 0; i < 6; i++)
    {
        if (ZelStringConstructDefault(strings[i].member, allocator) == NULL)
        {
            ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "%s", strings[i].failure);
            ZelCsTlsAddressDataFree_(data, i);
            return NULL;
        }
    }
    data->verifyServerCertificate = 1;
    const ZelSocketAddress *socketAddress = ZelTransportAddressGetSocketAddress(&data->baseAddress);
    if (socketAddress != NULL)
        ZelTransportAddressSetSocketAddress(address, socketAddress);
    if (!ZelTransportAddressSetPlugInData(address, data))
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsTransportAddressCreate: TransportAddressSetPlugInData failed.");
        ZelCsTlsAddressDataFree_(data, 6);
        return NULL;
    }
    return address;
}

ZelCsTlsAddressData *ZelCsTlsTransportAddressGetData(const ZelTransportAddress *address)
{
    if (address == NULL || address->transport == NULL || !ZelCsTlsTransportIsTls(address->transport) ||
        strcmp(ZelTransportGetName(address->transport), "TLS") != 0)
        return NULL;
    return (ZelCsTlsAddressData *)ZelTransportAddressGetPlugInData(address);
}

static bool ZelCsTlsAssign_(ZelString *member, const ZelString *value, const char *failure)
{
    if ((value != NULL ? ZelStringAssign(member, value) : ZelStringAssignCStr(member, "")) == NULL)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "%s", failure);
        return false;
    }
    return true;
}

// An empty authority list with verification on means the system's trusted
// certificates, so no list is required here.
ZelBool ZelCsTlsTransportAddressSetTlsInfo(ZelTransportAddress *address, const ZelString *certificate,
                                           const ZelString *privateKey, const ZelString *privateKeyPassword,
                                           const ZelString *authorityList, ZelUint8 requireClientCertificate,
                                           ZelUint8 verifyServerCertificate)
{
    ZelCsTlsAddressData *data = ZelCsTlsTransportAddressGetData(address);
    if (data == NULL)
        return ZEL_FALSE;
    if (certificate != NULL)
    {
        if (!ZelCsTlsAssign_(&data->certificate, certificate,
                             "TlsTransportAddressSetTlsInfo: StringAssign failed for certificate."))
            return ZEL_FALSE;
        if (privateKey == NULL)
        {
            ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsTransportAddressSetTlsInfo: Failed - private key required with certificate.");
            return ZEL_FALSE;
        }
        if (!ZelCsTlsAssign_(&data->privateKey, privateKey,
                             "TlsTransportAddressSetTlsInfo: StringAssign failed for private key.") ||
            !ZelCsTlsAssign_(&data->privateKeyPassword, privateKeyPassword,
                             "TlsTransportAddressSetTlsInfo: StringAssign failed for private key password."))
            return ZEL_FALSE;
    }
    else if (!ZelCsTlsAssign_(&data->certificate, NULL, "TlsTransportAddressSetTlsInfo: StringAssign failed for certificate.") ||
             !ZelCsTlsAssign_(&data->privateKey, NULL, "TlsTransportAddressSetTlsInfo: StringAssign failed for private key.") ||
             !ZelCsTlsAssign_(&data->privateKeyPassword, NULL,
                              "TlsTransportAddressSetTlsInfo: StringAssign failed for private key password."))
    {
        return ZEL_FALSE;
    }
    if (!ZelCsTlsAssign_(&data->authorityList, authorityList,
                         "TlsTransportAddressSetTlsInfo: StringAssign failed for authority list."))
        return ZEL_FALSE;
    data->requireClientCertificate = requireClientCertificate ? 1 : 0;
    data->verifyServerCertificate = verifyServerCertificate ? 1 : 0;
    return ZEL_TRUE;
}

ZelBool ZelCsTlsTransportAddressSetTlsCipherList(ZelTransportAddress *address, const ZelString *cipherList)
{
    ZelCsTlsAddressData *data = ZelCsTlsTransportAddressGetData(address);
    if (data == NULL)
        return ZEL_FALSE;
    return ZelCsTlsAssign_(&data->cipherList, cipherList,
                           "TlsTransportAddressSetTlsCipherList: StringAssign failed for cipher list.");
}

ZelCsTlsAddressData *ZelCsTlsTransportAddressSetVerifyHost(ZelTransportAddress *address)
{
    ZelCsTlsAddressData *data = ZelCsTlsTransportAddressGetData(address);
    if (data != NULL)
        data->verifyHostName = 1;
    return data;
}

ZelBool ZelCsTlsTransportAddressSetHostName(ZelTransportAddress *address, const ZelString *hostName)
{
    ZelCsTlsAddressData *data = ZelCsTlsTransportAddressGetData(address);
    if (data == NULL || hostName == NULL || ZelStringAssign(&data->hostName, hostName) == NULL)
        return ZEL_FALSE;
    data->verifyHostName = 1;
    return ZEL_TRUE;
}

// Transport hooks -------------------------------------------------------------------

ZelTransportAddress *ZelCsTlsConstructDefaultAddress(ZelTransport *transport, ZelTransportAddress *address)
{
    ZelCsTlsTransport *t = ZelCsTlsTransportOf(transport);
    return ZelCsTlsTransportAddressCreate(NULL, t->allocator, address, t);
}

ZelTransportAddress *ZelCsTlsConstructAddressFromSocketAddress(ZelTransport *transport, ZelTransportAddress *address,
                                                               const ZelSocketAddress *socketAddress)
{
    ZelCsTlsTransport *t = ZelCsTlsTransportOf(transport);
    ZelTransportAddress base;
    if (ZelTransportAddressConstructFromSocketAddress(&base, t->underlying, socketAddress) == NULL)
        return NULL;
    ZelTransportAddress *result = ZelCsTlsTransportAddressCreate(&base, t->allocator, address, t);
    ZelTransportAddressDestruct(&base);
    return result;
}

// The host name is the text up to the port's colon: the first ':' after the
// first ']' when there is one, else the first ':'; the whole text without.
ZelTransportAddress *ZelCsTlsConstructAddressFromString(ZelTransport *transport, ZelTransportAddress *address,
                                                        const char *text, ZelUint32 length)
{
    ZelCsTlsTransport *t = ZelCsTlsTransportOf(transport);
    ZelTransportAddress base;
    if (ZelTransportAddressConstructFromString(&base, t->underlying, text, length) == NULL)
        return NULL;
    ZelTransportAddress *result = ZelCsTlsTransportAddressCreate(&base, t->allocator, address, t);
    ZelTransportAddressDestruct(&base);
    if (result == NULL)
        return NULL;
    ZelCsTlsAddressData *data = (ZelCsTlsAddressData *)ZelTransportAddressGetPlugInData(address);
    const char *end = text + length;
    const char *from = (const char *)memchr(text, ']', length);
    from = from != NULL ? from : text;
    const char *colon = (const char *)memchr(from, ':', (size_t)(end - from));
    ZelUint32 hostLength = colon != NULL ? (ZelUint32)(colon - text) : length;
    if (ZelStringAssignCStrLen(&data->hostName, text, hostLength) == NULL)
        return NULL;
    data->verifyHostName = hostLength > 0 ? 1 : 0;
    return address;
}

ZelBool ZelCsTlsCopyAddressPlugInData(ZelTransport *transport, ZelTransportAddress *destination,
                                      const ZelTransportAddress *, void *sourceData)
{
    ZelCsTlsTransport *t = ZelCsTlsTransportOf(transport);
    const ZelCsTlsAddressData *from = (const ZelCsTlsAddressData *)sourceData;
    if (ZelCsTlsTransportAddressCreate(&from->baseAddress, t->allocator, destination, t) == NULL)
        return ZEL_FALSE;
    // The setters refuse a transport not registered as "TLS"; the data just
    // attached is then released by the caller with the address.
    if (!ZelCsTlsTransportAddressSetTlsInfo(destination,
                                            ZelStringLength(&from->certificate) ? &from->certificate : NULL,
                                            &from->privateKey, &from->privateKeyPassword, &from->authorityList,
                                            from->requireClientCertificate, from->verifyServerCertificate) ||
        !ZelCsTlsTransportAddressSetTlsCipherList(destination, &from->cipherList) ||
        !ZelCsTlsTransportAddressSetHostName(destination, &from->hostName))
        return ZEL_FALSE;
    ZelCsTlsTransportAddressGetData(destination)->verifyHostName = from->verifyHostName;
    return ZEL_TRUE;
}

void ZelCsTlsDestructAddressPlugInData(ZelTransport *, ZelTransportAddress *, void *data)
{
    ZelCsTlsAddressDataDestroy((ZelCsTlsAddressData *)data);
}

ZelUint32 ZelCsTlsGetAddressAsStr(ZelTransport *, const ZelTransportAddress *address, char *buffer, ZelUint32 size)
{
    const ZelCsTlsAddressData *data = (const ZelCsTlsAddressData *)ZelTransportAddressGetPlugInData(address);
    if (data == NULL)
    {
        if (size > 0)
            buffer[0] = '\0';
        return 0;
    }
    return ZelTransportAddressGetAddressAsStr(&data->baseAddress, buffer, size);
}

// An empty address of the TLS transport carrying a copy of the underlying
// one; false when the underlying answer failed.
ZelBool ZelCsTlsWrapUnderlyingAddress(ZelCsTlsTransport *transport, ZelTransportAddress *address, bool ok,
                                      ZelTransportAddress *underlying)
{
    return ZelLayeredWrapAddress(&transport->base, address, ok, underlying,
                                 [transport](ZelTransportAddress *wrapped, ZelTransportAddress *base) {
                                     return ZelCsTlsTransportAddressCreate(base, transport->allocator, wrapped,
                                                                           transport) != NULL;
                                 });
}
