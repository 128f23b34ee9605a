// What the tunnelled TCP and UDP transports share: the part of the
// transport that reaches the proxy (the lower transport, the embedded TLS
// transport, the TLS settings of the control connections, the proxy's
// address), the sending of one command as one complete packet, and the
// module's log call.
#ifndef ZEL_CS_SARVO_PROXY_INTERNAL_H
#define ZEL_CS_SARVO_PROXY_INTERNAL_H

#include "ZelCsSarvoProxy.h"
#include "ZelCsTlsTransport.h"
#include "ZelLog.h"
#include "ZelStreamFramer.h"
#include "ZelTransportAddress.h"

#define ZEL_SARVO_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsSarvoProxyGetLogCategory(), __VA_ARGS__)

// The cipher list the control connections ask for without a CA list.
#define ZEL_SARVO_PROXY_CIPHER_LIST "HIGH+AES:eNULL:!aNULL"

typedef struct ZelCsSarvoProxyLower
{
    ZelString registerName;
    ZelTransport *lowerTransport;  // &tlsTransport.base with TLS, else tcpTransport
    ZelTransport *tcpTransport;
    ZelCsTlsTransport tlsTransport;  // constructed only with TLS
    ZelUint8 useTls;
    ZelUint8 caListGiven;
    ZelString caList;
    ZelString cipherList;
    ZelTransportAddress proxyAddress;  // on lowerTransport
    ZelAllocator *allocator;
} ZelCsSarvoProxyLower;

// Builds everything but the tables; prefix names the caller in the failure
// records ("ProxyTcpTransportConstruct"). False (all undone, logged).
bool ZelCsSarvoProxyLowerConstruct(ZelCsSarvoProxyLower *lower, const char *prefix, const char *registerName,
                                   const char *defaultName, ZelTransport *tcpTransport, ZelUint8 useTls,
                                   const ZelString *caList, const ZelString *proxyAddress, ZelAllocator *allocator);
void ZelCsSarvoProxyLowerDestruct(ZelCsSarvoProxyLower *lower);

// Puts the control connections' TLS settings on an address of the lower
// transport: the server is always verified (against the CA list, or the
// system's trusted certificates without one) and its name checked. True
// without TLS.
bool ZelCsSarvoProxyLowerSetTls(ZelCsSarvoProxyLower *lower, ZelTransportAddress *address);

// An address of transport with the construction defaults and nothing else
// (what the plug-in getters fill).
void ZelCsSarvoProxyAddressInit(ZelTransportAddress *address, ZelTransport *transport);

// Sends the command in buffer as one complete packet on connection through
// framer and releases buffer; the send's result.
ZelBool ZelCsSarvoProxySendCommand(ZelPacketStreamFramer *framer, ZelTransportConnection *connection,
                                   ZelDataBuffer *buffer);

// The number after the first ':' of text (unsigned decimal, truncated to 16
// bits); 0 without one.
ZelUint16 ZelCsSarvoProxyGetPortNum(const ZelString *text);

#endif  // ZEL_CS_SARVO_PROXY_INTERNAL_H
