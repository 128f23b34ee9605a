// ZelCsWebProxyTransport: a stream transport plug-in that reaches its
// destinations through an HTTP proxy. Every outgoing connection opens a
// connection to the proxy (plain TCP, or TLS to the proxy), sends an
// HTTP/1.0 CONNECT request for the destination, answers the proxy's 407
// demands with Basic, NTLM (ZelCsWebProxyNtlm.h) or Negotiate
// (ZelCsWebProxyNegotiate.h), and from the proxy's 200 on passes bytes
// through unchanged. To its owner it looks like TCP: data sent before the
// tunnel stands is queued and goes out, in order, when it opens. The scheme
// of the last tunnel that opened starts every later connection.
//
// Trust: TLS to the proxy is always verified (TLS 1.2 at least, never a
// suite without encryption): against the CA list when one is given, else the
// system's trusted certificates, with the proxy's host name checked against
// its certificate. The CONNECT request is logged with its credentials
// masked.
//
// Ownership: sockets belong to the transport, connections to their socket;
// the owner destroys its connections and sockets before the transport.
//
// Threads: the underlying transport calls the receiver operations from its
// engine threads, owners call the rest from theirs. A connection's lock
// guards its state, scheme, response reader, Negotiate session and queue,
// and is never held during an owner callback or while an old proxy
// connection is destroyed.
#ifndef ZEL_CS_WEB_PROXY_TRANSPORT_H
#define ZEL_CS_WEB_PROXY_TRANSPORT_H

#include "ZelAllocator.h"
#include "ZelCsTlsTransport.h"
#include "ZelCsWebProxyNegotiate.h"
#include "ZelDataBuffer.h"
#include "ZelString.h"
#include "ZelTransportAddress.h"
#include "ZelLayeredTables.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"

// Authentication schemes (authScheme, lastGoodScheme).
#define ZEL_CS_WEB_PROXY_AUTH_UNKNOWN 0
#define ZEL_CS_WEB_PROXY_AUTH_NONE 1
#define ZEL_CS_WEB_PROXY_AUTH_BASIC 2
#define ZEL_CS_WEB_PROXY_AUTH_NTLM 3
#define ZEL_CS_WEB_PROXY_AUTH_NEGOTIATE 4

// Connection states.
#define ZEL_CS_WEB_PROXY_STATE_CONNECTING 0
#define ZEL_CS_WEB_PROXY_STATE_REQUESTING 1
#define ZEL_CS_WEB_PROXY_STATE_OPEN 2
#define ZEL_CS_WEB_PROXY_STATE_CLOSED 3

// The largest proxy response header the reader examines.
#define ZEL_CS_WEB_PROXY_RESPONSE_LIMIT 65536u

typedef struct ZelCsWebProxyTransport
{
    ZelTransport base;  // points at tables.plugIn: the object is a ZelTransport
    ZelLayeredTables tables;
    ZelString registerName;
    ZelTransport *proxyTransport;  // &tls.base with TLS, else the TCP transport
    ZelTransport *tcpTransport;
    ZelCsTlsTransport tls;  // constructed only with TLS
    ZelUint8 useTls;
    ZelUint8 hasCaList;
    ZelString caList;
    ZelString cipherList;
    ZelString proxyAddressText;  // host, a colon and the port
    ZelTransportAddress proxyAddress;
    ZelUint8 basicAllowed;
    ZelUint8 ntlmAllowed;
    ZelUint8 negotiateAvailable;
    ZelInt32 lastGoodScheme;  // read and written atomically
    ZelString credentials;
    ZelString *credentialsPointer;  // null without credentials
    ZelString user;
    ZelString password;
    ZelString domain;
    ZelAllocator *allocator;
} ZelCsWebProxyTransport;

// Plug-in data of every web-proxy address.
typedef struct ZelCsWebProxyAddressData
{
    ZelTransportAddress proxyAddress;  // an address of the proxy-connection transport
    ZelTransportAddress baseAddress;   // the address proper, of the proxy-connection transport
    ZelString destination;             // the host and port of the CONNECT line
    ZelAllocator *allocator;
} ZelCsWebProxyAddressData;

// The response reader of one connection: the byte scanner that finds a
// response header ("HTTP" through the empty line) in chunks split anywhere.
typedef struct ZelCsWebProxyResponseProcessor
{
    ZelDataBuffer saved;   // header bytes after "HTTP" from earlier chunks
    ZelUint8 hasSaved;
    ZelUint32 httpMatched;  // characters of "HTTP" matched so far
    ZelUint32 endMatched;   // characters of "\r\n\r\n" matched so far
    ZelUint32 examined;     // header bytes examined
    ZelUint32 skip;         // body bytes of a 407 still to skip
    ZelAllocator *allocator;
} ZelCsWebProxyResponseProcessor;

// The schemes a parse may choose.
typedef struct ZelCsWebProxySchemes
{
    ZelUint8 basicAllowed;
    ZelUint8 ntlmAllowed;
    ZelUint8 negotiateAvailable;
} ZelCsWebProxySchemes;

// Module start and stop (base runtime, OS layer, transport module,
// utilities, the "ZelCsWebProxy" log category); reference-counted.
ZelBool ZelCsWebProxyInitialize(void);
void ZelCsWebProxyUninitialize(void);
ZelInt32 ZelCsWebProxyGetLogCategory(void);

// The transport, or null (logged). A null register name means "WebProxy".
// authInfo is "[domain\]user:password"; null or empty means no credentials.
ZelCsWebProxyTransport *ZelCsWebProxyTransportConstruct(ZelCsWebProxyTransport *transport, const char *registerName,
                                                        ZelTransport *tcpTransport, ZelBool useTls,
                                                        const ZelString *caList, const ZelString *proxyAddress,
                                                        const ZelString *authInfo, ZelAllocator *allocator);
void ZelCsWebProxyTransportDestruct(ZelCsWebProxyTransport *transport);
static inline ZelTransport *ZelCsWebProxyTransportGetTransport(ZelCsWebProxyTransport *transport)
{
    return &transport->base;
}
// The web-proxy data of an address of this transport, else null.
const ZelCsWebProxyAddressData *ZelCsWebProxyTransportAddressGetData(const ZelTransportAddress *address);
// The state of a web-proxy connection (ZEL_CS_WEB_PROXY_STATE_...), -1 for
// another transport's connection.
ZelInt32 ZelCsWebProxyTransportConnectionGetState(ZelTransportConnection *connection);

// The response reader --------------------------------------------------------

void ZelCsWebProxyResponseProcessorConstruct(ZelCsWebProxyResponseProcessor *processor, ZelAllocator *allocator);
// Forgets a partial response (the counters go back to 0); a body still to
// skip stays.
void ZelCsWebProxyResponseProcessorReset(ZelCsWebProxyResponseProcessor *processor);
void ZelCsWebProxyResponseProcessorDestruct(ZelCsWebProxyResponseProcessor *processor);

// Feeds one chunk. *consumed gets the bytes of the chunk taken (all of it
// unless the header ended inside it). When the header ended, *complete is
// true and response is constructed as "HTTP" and the header through its
// final LF. False (logged) past the limit or when memory fails.
ZelBool ZelCsWebProxyTransportRecvConnectResponse(ZelCsWebProxyResponseProcessor *processor, const ZelUint8 *data,
                                                  ZelUint32 length, ZelBool *complete, ZelUint32 *consumed,
                                                  ZelString *response);

// Parses a response header. True with *success for a 200; true with the
// chosen *scheme (and *challenge assigned, empty without one) for a 407 that
// names an allowed scheme; *bodyLength gets its Content-Length, or -1. False
// (logged) for anything else. challenge must be constructed.
ZelBool ZelCsWebProxyTransportParseConnectResponse(const ZelString *response, const ZelCsWebProxySchemes *schemes,
                                                   ZelBool *success, ZelInt32 *scheme, ZelString *challenge,
                                                   ZelInt64 *bodyLength);

#endif  // ZEL_CS_WEB_PROXY_TRANSPORT_H
