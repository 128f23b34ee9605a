// Shared between the TLS transport's source files; not for its users.
#ifndef ZEL_CS_TLS_TRANSPORT_INTERNAL_H
#define ZEL_CS_TLS_TRANSPORT_INTERNAL_H

#include <stddef.h>

#include "ZelCsTlsTransport.h"

static inline ZelCsTlsTransport *ZelCsTlsTransportOf(ZelTransport *transport)
{
    return (ZelCsTlsTransport *)((char *)transport - offsetof(ZelCsTlsTransport, base));
}

// Whether the transport is a TLS transport (by its socket hook).
ZelBool ZelCsTlsTransportIsTls(const ZelTransport *transport);

void ZelCsTlsAddressDataDestroy(ZelCsTlsAddressData *data);
ZelBool ZelCsTlsWrapUnderlyingAddress(ZelCsTlsTransport *transport, ZelTransportAddress *address, bool ok,
                                      ZelTransportAddress *underlying);

// The address hooks of the transport table.
ZelTransportAddress *ZelCsTlsConstructDefaultAddress(ZelTransport *transport, ZelTransportAddress *address);
ZelTransportAddress *ZelCsTlsConstructAddressFromSocketAddress(ZelTransport *transport, ZelTransportAddress *address,
                                                               const ZelSocketAddress *socketAddress);
ZelTransportAddress *ZelCsTlsConstructAddressFromString(ZelTransport *transport, ZelTransportAddress *address,
                                                        const char *text, ZelUint32 length);
ZelBool ZelCsTlsCopyAddressPlugInData(ZelTransport *transport, ZelTransportAddress *destination,
                                      const ZelTransportAddress *source, void *sourceData);
void ZelCsTlsDestructAddressPlugInData(ZelTransport *transport, ZelTransportAddress *address, void *data);
ZelUint32 ZelCsTlsGetAddressAsStr(ZelTransport *transport, const ZelTransportAddress *address, char *buffer,
                                  ZelUint32 size);

#endif  // ZEL_CS_TLS_TRANSPORT_INTERNAL_H
