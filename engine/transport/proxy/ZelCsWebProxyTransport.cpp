// The web-proxy transport.
//
// Connection states and the functions behind each move:
//   connecting (to the proxy)
//     -> requesting   ZelCsWebProxyReceiverConnectComplete (proxy connection up,
//                     CONNECT sent), or at once in ..ConnectionConnect
//   requesting -> open           ZelCsWebProxyReceiverProcessData (a 200)
//   requesting -> requesting     ..ProcessData (a 407 with the NTLM or
//                                Negotiate challenge, answered on the same
//                                proxy connection)
//   requesting -> connecting     ..ProcessData (a 407 naming another scheme:
//                                a new proxy connection)
//   incoming connections start open
//   any -> closed                a failure, the proxy connection's close, or
//                                destruction
// The owner hears ConnectComplete once (true when the tunnel stands, false
// when it fails before) and ConnectionClosed only after it stood.
#include "ZelCsWebProxyTransport.h"
#include "ZelLayeredConnection.h"

#include <string.h>

#include "ZelBase64.h"
#include "ZelCsUtils.h"
#include "ZelCsWebProxyNtlm.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelStr.h"
#include "ZelTransport.h"
#include "ZelUtils.h"

#include <atomic>

#define ZEL_WEB_PROXY_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsWebProxyGetLogCategory(), __VA_ARGS__)

static const char kDefaultRegisterName[] = "WebProxy";
static const char kCipherList[] = "HIGH+AES:eNULL:!aNULL";
static const char kMasked[] = "***";
static const char *const kSchemeWords[] = {"", "", "Basic", "NTLM", "Negotiate"};

typedef struct ZelCsWebProxySocket ZelCsWebProxySocket;
typedef struct ZelCsWebProxyConnection ZelCsWebProxyConnection;

// The receiver the underlying socket reports to.
typedef struct ZelCsWebProxySocketReceiver
{
    ZelTransportReceiver base;
    ZelCsWebProxyTransport *transport;
    ZelTransportReceiver *owner;  // set by Start, cleared by Stop
} ZelCsWebProxySocketReceiver;

struct ZelCsWebProxySocket
{
    ZelTransportSocket base;
    ZelTransportSocket *underlying;
    ZelCsWebProxySocketReceiver receiver;
};

struct ZelCsWebProxyConnection
{
    ZelTransportConnection base;
    ZelCsWebProxyTransport *transport;
    ZelCsWebProxySocket *socket;
    ZelTransportAddress destination;
    ZelTransportAddress *destinationPointer;  // null for incoming connections
    void *userData;
    ZelAllocator *allocator;
    ZelMutex lock;
    ZelInt32 state;
    ZelInt32 authScheme;
    ZelTransportConnection *underlying;
    ZelCsWebProxyNegotiateSession negotiate;
    ZelUint8 negotiateActive;
    ZelCsWebProxyResponseProcessor response;
    ZelLayeredQueue queue;  // data sent before the tunnel stands
    // The proxy connection opened at once; the ConnectComplete the
    // underlying transport still reports for it is not news.
    ZelUint8 connectedAtOnce;
    ZelUint8 destroyed;
    ZelUint8 *inCallback;  // set while an owner callback runs from a receiver operation
};

static ZelBool ZelCsWebProxyWrapUnderlyingAddress_(ZelCsWebProxyTransport *t, ZelTransportAddress *address, bool ok,
                                                   ZelTransportAddress *underlying);

// The proxied connection as a layer over its connection to the proxy.
static constexpr char kWebProxyName[] = "Web Proxy";
static constexpr char kWebProxySocketName[] = "Web Proxy socket";
typedef ZelLayeredConnection<ZelLayerTraits<ZelCsWebProxyConnection, ZelCsWebProxySocket, ZelCsWebProxyTransport,
                                            ZEL_CS_WEB_PROXY_STATE_OPEN, ZEL_CS_WEB_PROXY_STATE_CLOSED,
                                            ZelCsWebProxyGetLogCategory, kWebProxyName, kWebProxySocketName,
                                            &ZelCsWebProxyTransport::proxyTransport,
                                            ZelCsWebProxyWrapUnderlyingAddress_>>
    ZelCsWebProxyLayered;

static inline ZelCsWebProxyTransport *ZelCsWebProxyTransportOf(ZelTransport *t)
{
    return ZelCsWebProxyLayered::TransportOf(t);
}
static inline ZelCsWebProxySocket *ZelCsWebProxySocketOf(ZelTransportSocket *s)
{
    return ZelCsWebProxyLayered::SocketOf(s);
}
static inline ZelCsWebProxyConnection *ZelCsWebProxyConnectionOf(ZelTransportConnection *c)
{
    return ZelCsWebProxyLayered::Of(c);
}
static inline ZelTransportReceiver *ZelCsWebProxyOwnerOf(ZelCsWebProxySocket *s)
{
    return ZelCsWebProxyLayered::OwnerOf(s);
}

static ZelTransportSocket *ZelCsWebProxyTransportCreateSocket(ZelTransport *transport,
                                                              const ZelTransportAddress *local);
static ZelBool ZelCsWebProxyTransportConnectionSend(ZelTransportConnection *connection, const void *data,
                                                    ZelUint32 length);
static void ZelCsWebProxyTransportConnectionDestroy(ZelCsWebProxyConnection *c);

// Module ---------------------------------------------------------------------------

static ZelInt32 s_moduleRefCount = 0;

ZelInt32 ZelCsWebProxyGetLogCategory(void)
{
    // Registered again when the log has restarted since the slot was filled.
    static ZelLogLazyCategory category = ZEL_LOG_LAZY_CATEGORY_INIT;
    return ZelLogLazyCategoryGet(&category, "ZelCsWebProxy", "Web Proxy Client");
}

static ZelBool ZelCsWebProxyRegisterCategory_(void)
{
    return ZelCsWebProxyGetLogCategory() != ZEL_LOG_CATEGORY_INVALID;
}

static const ZelInitTablePair s_webProxyTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
    {ZelCsTlsInitialize, ZelCsTlsUninitialize},
    {ZelCsWebProxyRegisterCategory_, nullptr},
};

ZelBool ZelCsWebProxyInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_webProxyTable, ZEL_ARRAY_SIZE(s_webProxyTable), &s_moduleRefCount);
}

void ZelCsWebProxyUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_webProxyTable, ZEL_ARRAY_SIZE(s_webProxyTable), &s_moduleRefCount);
}

static ZelInt32 ZelCsWebProxyLastGoodScheme_(ZelCsWebProxyTransport *t)
{
    return __atomic_load_n(&t->lastGoodScheme, __ATOMIC_ACQUIRE);
}

// Addresses ---------------------------------------------------------------------------

static void ZelCsWebProxyAddressDataDestroy_(ZelCsWebProxyAddressData *data)
{
    ZelStringDestruct(&data->destination);
    ZelTransportAddressDestruct(&data->baseAddress);
    ZelTransportAddressDestruct(&data->proxyAddress);
    ZelAllocatorDeallocate(data->allocator, data, sizeof(*data));
}

// The TLS settings of a base address: always verified, against the CA list
// or else the system's trusted certificates, with the proxy's host checked.
static bool ZelCsWebProxySetTlsSettings_(ZelCsWebProxyTransport *t, ZelTransportAddress *base)
{
    if (t->hasCaList)
        return ZelCsTlsTransportAddressSetTlsInfo(base, NULL, NULL, NULL, &t->caList, 0, 1) &&
               ZelCsTlsTransportAddressSetVerifyHost(base) != NULL;
    return ZelCsTlsTransportAddressSetTlsInfo(base, NULL, NULL, NULL, NULL, 0, 1) &&
           ZelCsTlsTransportAddressSetVerifyHost(base) != NULL &&
           ZelCsTlsTransportAddressSetTlsCipherList(base, &t->cipherList);
}

// Builds web-proxy data (a copy of proxyAddress, a copy of base or a default
// address of the proxy-connection transport, the destination text or the
// base's text) and attaches it to address. The address, or null.
static ZelTransportAddress *ZelCsWebProxyTransportAddressCreate(const ZelTransportAddress *proxyAddress,
                                                                ZelTransportAddress *address,
                                                                ZelCsWebProxyTransport *t,
                                                                const ZelTransportAddress *base,
                                                                const char *destination,
                                                                ZelUint32 destinationLength, ZelAllocator *allocator)
{
    ZelCsWebProxyAddressData *data =
        (ZelCsWebProxyAddressData *)ZelAllocatorAllocate(allocator, sizeof(ZelCsWebProxyAddressData));
    if (data == NULL)
        return NULL;
    memset((void *)data, 0, sizeof(*data));
    data->allocator = allocator;
    if (ZelTransportAddressConstructCopy(&data->proxyAddress, proxyAddress) == NULL)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyTransportAddressCreate: TransportAddressConstructCopy failed.");
        ZelAllocatorDeallocate(allocator, data, sizeof(*data));
        return NULL;
    }
    if (base != NULL ? ZelTransportAddressConstructCopy(&data->baseAddress, base) == NULL
                     : ZelTransportAddressConstructDefault(&data->baseAddress, proxyAddress->transport) == NULL)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyTransportAddressCreate: TransportAddressConstruct failed.");
        ZelTransportAddressDestruct(&data->proxyAddress);
        ZelAllocatorDeallocate(allocator, data, sizeof(*data));
        return NULL;
    }
    if (t->useTls && !ZelCsWebProxySetTlsSettings_(t, &data->baseAddress))
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyTransportAddressCreate: TlsTransportAddressSetTlsInfo or "
                                               "TlsTransportAddressSetTlsCipherList failed.");
        ZelTransportAddressDestruct(&data->baseAddress);
        ZelTransportAddressDestruct(&data->proxyAddress);
        ZelAllocatorDeallocate(allocator, data, sizeof(*data));
        return NULL;
    }
    bool made;
    if (destination != NULL)
    {
        made = ZelStringConstructCStrLen(&data->destination, destination, destinationLength, allocator) != NULL;
    }
    else
    {
        char text[256];
        ZelUint32 length = ZelTransportAddressGetAddressAsStr(&data->baseAddress, text, sizeof(text));
        if (length < sizeof(text))
        {
            made = ZelStringConstructCStrLen(&data->destination, text, length, allocator) != NULL;
        }
        else
        {
            made = ZelStringConstructDefault(&data->destination, allocator) != NULL;
            if (made && (!ZelStringResize(&data->destination, length, "") ||
                         ZelTransportAddressGetAddressAsStr(&data->baseAddress, data->destination.data,
                                                            length + 1) != length))
            {
                ZelStringDestruct(&data->destination);
                made = false;
            }
        }
    }
    if (!made)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyTransportAddressCreate: Could not construct the address string.");
        ZelTransportAddressDestruct(&data->baseAddress);
        ZelTransportAddressDestruct(&data->proxyAddress);
        ZelAllocatorDeallocate(allocator, data, sizeof(*data));
        return NULL;
    }
    const ZelSocketAddress *socketAddress = ZelTransportAddressGetSocketAddress(&data->baseAddress);
    if (socketAddress != NULL)
        ZelTransportAddressSetSocketAddress(address, socketAddress);
    if (!ZelTransportAddressSetPlugInData(address, data))
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyTransportAddressCreate: TransportAddressSetPlugInData failed.");
        ZelCsWebProxyAddressDataDestroy_(data);
        return NULL;
    }
    return address;
}

static ZelTransportAddress *ZelCsWebProxyConstructDefaultAddress(ZelTransport *transport, ZelTransportAddress *address)
{
    ZelCsWebProxyTransport *t = ZelCsWebProxyTransportOf(transport);
    return ZelCsWebProxyTransportAddressCreate(&t->proxyAddress, address, t, NULL, NULL, 0, t->allocator);
}

static ZelTransportAddress *ZelCsWebProxyConstructAddressFromSocketAddress(ZelTransport *transport,
                                                                           ZelTransportAddress *address,
                                                                           const ZelSocketAddress *socketAddress)
{
    ZelCsWebProxyTransport *t = ZelCsWebProxyTransportOf(transport);
    ZelTransportAddress base;
    if (ZelTransportAddressConstructFromSocketAddress(&base, t->proxyTransport, socketAddress) == NULL)
        return NULL;
    ZelTransportAddress *result =
        ZelCsWebProxyTransportAddressCreate(&t->proxyAddress, address, t, &base, NULL, 0, t->allocator);
    ZelTransportAddressDestruct(&base);
    return result;
}

static ZelTransportAddress *ZelCsWebProxyConstructAddressFromString(ZelTransport *transport,
                                                                    ZelTransportAddress *address, const char *text,
                                                                    ZelUint32 length)
{
    ZelCsWebProxyTransport *t = ZelCsWebProxyTransportOf(transport);
    ZelTransportAddress base;
    if (ZelTransportAddressConstructFromString(&base, t->proxyTransport, text, length) == NULL)
        return NULL;
    ZelTransportAddress *result =
        ZelCsWebProxyTransportAddressCreate(&t->proxyAddress, address, t, &base, text, length, t->allocator);
    ZelTransportAddressDestruct(&base);
    return result;
}

static ZelBool ZelCsWebProxyCopyAddressPlugInData(ZelTransport *transport, ZelTransportAddress *destination,
                                                  const ZelTransportAddress *, void *sourceData)
{
    ZelCsWebProxyTransport *t = ZelCsWebProxyTransportOf(transport);
    const ZelCsWebProxyAddressData *from = (const ZelCsWebProxyAddressData *)sourceData;
    return ZelCsWebProxyTransportAddressCreate(&from->proxyAddress, destination, t, &from->baseAddress,
                                               ZelStringCStr(&from->destination), ZelStringLength(&from->destination),
                                               t->allocator) != NULL;
}

static void ZelCsWebProxyDestructAddressPlugInData(ZelTransport *, ZelTransportAddress *, void *data)
{
    if (data != NULL)
        ZelCsWebProxyAddressDataDestroy_((ZelCsWebProxyAddressData *)data);
}

static ZelUint32 ZelCsWebProxyGetAddressAsStr(ZelTransport *, const ZelTransportAddress *address, char *buffer,
                                              ZelUint32 size)
{
    const ZelCsWebProxyAddressData *data = (const ZelCsWebProxyAddressData *)ZelTransportAddressGetPlugInData(address);
    if (data == NULL)
    {
        if (size > 0)
            buffer[0] = '\0';
        return 0;
    }
    if (size > 0)
        ZelStrLCpy(buffer, ZelStringCStr(&data->destination), size);
    return ZelStringLength(&data->destination);
}

const ZelCsWebProxyAddressData *ZelCsWebProxyTransportAddressGetData(const ZelTransportAddress *address)
{
    if (address == NULL || address->transport == NULL ||
        address->transport->plugIn->CreateSocket != ZelCsWebProxyTransportCreateSocket)
        return NULL;
    return (const ZelCsWebProxyAddressData *)ZelTransportAddressGetPlugInData(address);
}

// An empty address of the web-proxy transport around a copy of the
// underlying one; false when the underlying answer failed.
static ZelBool ZelCsWebProxyWrapUnderlyingAddress_(ZelCsWebProxyTransport *t, ZelTransportAddress *address, bool ok,
                                                   ZelTransportAddress *underlying)
{
    return ZelLayeredWrapAddress(&t->base, address, ok, underlying,
                                 [t](ZelTransportAddress *wrapped, ZelTransportAddress *base) {
                                     return ZelCsWebProxyTransportAddressCreate(&t->proxyAddress, wrapped, t, base,
                                                                                NULL, 0, t->allocator) != NULL;
                                 });
}

// Queue (under the connection's lock) ------------------------------------------------------


// Sends the queue in order. A failed item fails the rest: sending later
// items after a lost one would hand the destination a corrupted stream.
static bool ZelCsWebProxySendQueued_(ZelCsWebProxyConnection *c)
{
    bool ok = true;
    while (c->queue.head != NULL)
    {
        if (ok && !ZelTransportConnectionSend(c->underlying, c->queue.head->bytes, c->queue.head->length))
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_WARNING,
                              "WebProxyReceiverProcessData: Could not send buffered data, data will be lost.");
            ok = false;
        }
        ZelLayeredQueueFreeHead(&c->queue, c->allocator);
    }
    return ok;
}

// Owner callbacks ---------------------------------------------------------------------------

// Entered locked, leaves unlocked: tells the owner the outcome of the
// connect. False when the owner destroyed the connection meanwhile (it must
// not be touched then).
static bool ZelCsWebProxyNotifyComplete_(ZelCsWebProxyConnection *c, bool success)
{
    ZelTransportReceiver *owner = ZelCsWebProxyOwnerOf(c->socket);
    void *userData = c->userData;
    ZelUint8 destroyed = 0;
    bool guarded = c->inCallback == NULL;
    if (guarded)
        c->inCallback = &destroyed;
    ZelMutexUnlock(&c->lock);
    if (owner != NULL)
        ZelTransportReceiverConnectComplete(owner, &c->base, userData, success ? ZEL_TRUE : ZEL_FALSE);
    if (!guarded)
        return true;
    return ZelCsWebProxyLayered::LeaveCallback(c, destroyed);
}

// Entered locked: closes the connection and tells the owner the connect
// failed.
static void ZelCsWebProxyFail_(ZelCsWebProxyConnection *c)
{
    c->state = ZEL_CS_WEB_PROXY_STATE_CLOSED;
    ZelCsWebProxyNotifyComplete_(c, false);
}

static void ZelCsWebProxyReleaseNegotiate_(ZelCsWebProxyConnection *c)
{
    if (!c->negotiateActive)
        return;
    ZelCsWebProxyNegotiateSessionDestruct(&c->negotiate);
    c->negotiateActive = 0;
}

// The CONNECT request (under the connection's lock) ------------------------------------------

// The token of the request for the connection's scheme; *have tells
// whether there is one. False (logged) when no request may be sent.
static bool ZelCsWebProxyMakeToken_(ZelCsWebProxyConnection *c, const ZelString *challenge, ZelString *token,
                                    bool *have)
{
    ZelCsWebProxyTransport *t = c->transport;
    *have = false;
    switch (c->authScheme)
    {
    case ZEL_CS_WEB_PROXY_AUTH_NONE:
        return true;
    case ZEL_CS_WEB_PROXY_AUTH_BASIC:
        if (t->credentialsPointer == NULL)
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyTransportSendConnectRequest: Authorization info required "
                                                   "for basic authorization, ignoring.");
            return false;
        }
        if (ZelStringConstructCopy(token, &t->credentials) == NULL)
            return false;
        *have = true;
        return true;
    case ZEL_CS_WEB_PROXY_AUTH_NTLM:
    {
        bool made;
        const char *which;
        if (challenge == NULL)
        {
            which = "Negotiate";
            made = ZelCsWebProxyNtlmConstructNegotiate(token, c->allocator);
        }
        else
        {
            if (t->credentialsPointer == NULL)
            {
                ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyTransportSendConnectRequest: Authorization info "
                                                       "required for NTML authorization, ignoring.");
                return false;
            }
            which = "Authenticate";
            made = ZelCsWebProxyNtlmConstructAuthenticate(token, challenge, &t->user, &t->password, &t->domain,
                                                          c->allocator);
        }
        if (!made)
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyTransportSendConnectRequest: ProxyNtlmConstruct%s failed.",
                              which);
            return false;
        }
        *have = true;
        return true;
    }
    case ZEL_CS_WEB_PROXY_AUTH_NEGOTIATE:
    {
        if (!c->negotiateActive)
        {
            if (ZelCsWebProxyNegotiateSessionConstruct(&c->negotiate, &t->proxyAddressText, c->allocator) == NULL)
            {
                ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                                  "WebProxyTransportSendConnectRequest: ProxyNegotiateSessionConstruct failed.");
                return false;
            }
            c->negotiateActive = 1;
        }
        ZelBool complete = ZEL_FALSE;
        if (!ZelCsWebProxyNegotiateSessionConstructToken(&c->negotiate, token, challenge, &complete))
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                              "WebProxyTransportSendConnectRequest: ProxyNegotiateSessionConstructToken failed.");
            ZelCsWebProxyReleaseNegotiate_(c);
            return false;
        }
        if (complete)
            ZelCsWebProxyReleaseNegotiate_(c);
        *have = true;
        return true;
    }
    default:
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                          "WebProxyTransportSendConnectRequest: Invalid authorization type, ignoring.");
        return false;
    }
}

static bool ZelCsWebProxyTransportSendConnectRequest(const ZelString *challenge, ZelCsWebProxyConnection *c)
{
    const ZelCsWebProxyAddressData *data =
        (const ZelCsWebProxyAddressData *)ZelTransportAddressGetPlugInData(c->destinationPointer);
    ZelString request;
    if (data == NULL || ZelStringConstructFormatted(&request, c->allocator,
                                                    "CONNECT %s HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n",
                                                    ZelStringCStr(&data->destination)) == NULL)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                          "WebProxyTransportSendConnectRequest: Can not construct basic connect command.");
        return false;
    }
    ZelString token;
    bool have = false;
    if (!ZelCsWebProxyMakeToken_(c, challenge, &token, &have))
    {
        ZelStringDestruct(&request);
        return false;
    }
    // The request as logged: the credentials or tokens never reach a log.
    ZelUint32 plainLength = ZelStringLength(&request) - 2;
    bool ok = true;
    if (have)
    {
        ZelUint32 tokenLength = ZelStringLength(&token);
        ZelUint64 encodedSize = ZEL_BASE64_ENCODED_SIZE(tokenLength);
        ZelString encoded;
        if (ZelStringConstructDefault(&encoded, c->allocator) == NULL)
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyTransportSendConnectRequest: StringConstructDefault failed.");
            ok = false;
        }
        else
        {
            if (encodedSize > 0xFFFFFFF0u || !ZelStringResize(&encoded, (ZelUint32)encodedSize - 1, ""))
            {
                ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                                  "WebProxyTransportSendConnectRequest: StringReserve of encoded buffer failed.");
                ok = false;
            }
            else
            {
                ZelBase64Encode(ZelStringCStr(&token), tokenLength, encoded.data);
                if (ZelStringErase(&request, plainLength, 2) == NULL ||
                    ZelStringAppendFormatted(&request, "Proxy-Authorization: %s %s\r\n\r\n",
                                             kSchemeWords[c->authScheme], ZelStringCStr(&encoded)) == NULL)
                {
                    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                                      "WebProxyTransportSendConnectRequest: Could not append authorization info.");
                    ok = false;
                }
            }
            ZelStringDestruct(&encoded);
        }
        ZelStringDestruct(&token);
    }
    if (ok)
    {
        if (have)
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO,
                              "Sending connect request to proxy server: %.*sProxy-Authorization: %s\r\n\r\n",
                              (int)plainLength, ZelStringCStr(&request), kMasked);
        else
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO, "Sending connect request to proxy server: %s",
                              ZelStringCStr(&request));
        if (c->underlying == NULL ||
            !ZelTransportConnectionSend(c->underlying, ZelStringCStr(&request), ZelStringLength(&request)))
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyTransportSendConnectRequest: ConnectionSend failed.");
            ok = false;
        }
    }
    ZelStringDestruct(&request);
    return ok;
}

// Connections -------------------------------------------------------------------------------

static ZelCsWebProxyConnection *ZelCsWebProxyTransportConnectionCreate(ZelCsWebProxyTransport *t,
                                                                       ZelCsWebProxySocket *s,
                                                                       const ZelTransportAddress *destination,
                                                                       ZelTransportConnection *underlying,
                                                                       void *userData)
{
    ZelCsWebProxyConnection *c = ZelCsWebProxyLayered::ConnectionAllocate(
        s, userData, "WebProxyTransportConnectionCreate: MutexConstruct failed.");
    if (c == NULL)
        return NULL;
    if (destination != NULL)
    {
        if (ZelTransportAddressConstructCopy(&c->destination, destination) == NULL)
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                              "WebProxyTransportConnectionCreate: TransportAddressConstructCopy failed.");
            ZelMutexDestruct(&c->lock);
            ZelAllocatorDeallocate(t->allocator, c, sizeof(*c));
            return NULL;
        }
        c->destinationPointer = &c->destination;
    }
    ZelCsWebProxyResponseProcessorConstruct(&c->response, t->allocator);
    c->underlying = underlying;
    c->state = underlying != NULL ? ZEL_CS_WEB_PROXY_STATE_OPEN : ZEL_CS_WEB_PROXY_STATE_CONNECTING;
    ZelInt32 scheme = ZelCsWebProxyLastGoodScheme_(t);
    c->authScheme = scheme == ZEL_CS_WEB_PROXY_AUTH_UNKNOWN ? ZEL_CS_WEB_PROXY_AUTH_NONE : scheme;
    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO, "Web Proxy connection %p (base %p) created", (void *)c, (void *)underlying);
    return c;
}

static void ZelCsWebProxyConnectionFree_(ZelCsWebProxyConnection *c)
{
    ZelCsWebProxyResponseProcessorDestruct(&c->response);
    ZelLayeredQueueClear(&c->queue, c->allocator);
    if (c->destinationPointer != NULL)
        ZelTransportAddressDestruct(&c->destination);
    ZelMutexDestruct(&c->lock);
    ZelAllocatorDeallocate(c->allocator, c, sizeof(*c));
}

static void ZelCsWebProxyTransportConnectionDestroy(ZelCsWebProxyConnection *c)
{
    if (!ZelCsWebProxyLayered::BeginDestroy(c))
        return;
    ZelTransportConnection *underlying = c->underlying;
    c->underlying = NULL;
    ZelCsWebProxyReleaseNegotiate_(c);
    ZelMutexUnlock(&c->lock);
    ZelCsWebProxyLayered::DestroyUnderlying(c, underlying);
    ZelCsWebProxyConnectionFree_(c);
}

// Opens a connection to the proxy (under the lock). False (logged) when it
// cannot; *connectState then 0.
static bool ZelCsWebProxyTransportConnectionConnect(ZelCsWebProxyConnection *c, ZelInt32 *connectState)
{
    const ZelCsWebProxyAddressData *data =
        (const ZelCsWebProxyAddressData *)ZelTransportAddressGetPlugInData(c->destinationPointer);
    c->state = ZEL_CS_WEB_PROXY_STATE_CONNECTING;
    ZelCsWebProxyResponseProcessorReset(&c->response);
    c->response.skip = 0;
    c->connectedAtOnce = 0;
    ZelInt32 state = ZEL_TRANSPORT_CONNECT_FAILED;
    c->underlying = ZelTransportSocketCreateConnection(c->socket->underlying, &data->proxyAddress, c, &state);
    if (c->underlying == NULL || state == ZEL_TRANSPORT_CONNECT_FAILED)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                          "ProxyTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        c->underlying = NULL;
        *connectState = ZEL_TRANSPORT_CONNECT_FAILED;
        return false;
    }
    *connectState = ZEL_TRANSPORT_CONNECT_PENDING;
    if (state == ZEL_TRANSPORT_CONNECT_PENDING)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO, "Web Proxy connection %p to proxy server in progress", (void *)c);
        return true;
    }
    c->state = ZEL_CS_WEB_PROXY_STATE_REQUESTING;
    c->connectedAtOnce = 1;
    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO,
                      "Web Proxy connection %p to proxy server completed immediately, sending connect request",
                      (void *)c);
    if (!ZelCsWebProxyTransportSendConnectRequest(NULL, c))
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyTransportConnectionConnect: SendConnectRequest failed.");
        c->state = ZEL_CS_WEB_PROXY_STATE_CLOSED;
        *connectState = ZEL_TRANSPORT_CONNECT_FAILED;
        return false;
    }
    return true;
}

// Receiver operations (from the underlying transport) ------------------------------------------

static void ZelCsWebProxyReceiverConnectComplete(ZelTransportReceiver *, ZelTransportConnection *connection,
                                                 void *userData, ZelBool success)
{
    ZelCsWebProxyConnection *c = (ZelCsWebProxyConnection *)userData;
    ZelMutexLock(&c->lock);
    if (connection != c->underlying)
    {
        ZelMutexUnlock(&c->lock);
        return;
    }
    if (c->connectedAtOnce && success)
    {
        c->connectedAtOnce = 0;
        ZelMutexUnlock(&c->lock);
        return;
    }
    if (c->state != ZEL_CS_WEB_PROXY_STATE_CONNECTING)
    {
        c->state = ZEL_CS_WEB_PROXY_STATE_CLOSED;
        ZelMutexUnlock(&c->lock);
        return;
    }
    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO, "Web Proxy connection %p (base %p) complete (success = %d)", (void *)c,
                      (void *)c->underlying, (int)success);
    if (success)
    {
        c->state = ZEL_CS_WEB_PROXY_STATE_REQUESTING;
        if (ZelCsWebProxyTransportSendConnectRequest(NULL, c))
        {
            ZelMutexUnlock(&c->lock);
            return;
        }
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyReceiverConnectComplete: SendConnectRequest failed.");
    }
    ZelCsWebProxyFail_(c);
}

static void ZelCsWebProxyReceiverConnectionClosed(ZelTransportReceiver *, ZelTransportConnection *connection,
                                                  void *userData)
{
    ZelCsWebProxyConnection *c = (ZelCsWebProxyConnection *)userData;
    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO, "Web Proxy connection %p (base %p) closed", (void *)c, (void *)connection);
    ZelMutexLock(&c->lock);
    if (connection != c->underlying)
    {
        ZelMutexUnlock(&c->lock);
        return;
    }
    ZelInt32 previous = c->state;
    c->state = ZEL_CS_WEB_PROXY_STATE_CLOSED;
    switch (previous)
    {
    case ZEL_CS_WEB_PROXY_STATE_CONNECTING:
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                          "ProxyReceiverConnectionClosed: Received close on connection which has not yet completed.");
        ZelCsWebProxyNotifyComplete_(c, false);
        return;
    case ZEL_CS_WEB_PROXY_STATE_REQUESTING:
        ZelCsWebProxyNotifyComplete_(c, false);
        return;
    case ZEL_CS_WEB_PROXY_STATE_OPEN:
    {
        ZelTransportReceiver *owner = ZelCsWebProxyOwnerOf(c->socket);
        void *user = c->userData;
        ZelMutexUnlock(&c->lock);
        if (owner != NULL)
            ZelTransportReceiverConnectionClosed(owner, &c->base, user);
        return;
    }
    default:
        ZelMutexUnlock(&c->lock);
        return;
    }
}

// A 407 naming another scheme (entered locked, leaves unlocked): a new
// proxy connection carries the request with that scheme; the old one is
// destroyed once the lock is released. When no new connection can be made
// the old one stays attached until the connection is destroyed: a
// concurrent destruction then waits for this callback of it to end.
static void ZelCsWebProxySwitchScheme_(ZelCsWebProxyConnection *c, ZelInt32 scheme)
{
    ZelTransportSocket *underlyingSocket = c->socket->underlying;
    c->authScheme = scheme;
    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO, "Web Proxy connection %p (base %p) trying authentication scheme %d",
                      (void *)c, (void *)c->underlying, (int)scheme);
    ZelTransportConnection *old = c->underlying;
    c->underlying = NULL;
    ZelCsWebProxyReleaseNegotiate_(c);
    ZelInt32 state = 0;
    if (ZelCsWebProxyTransportConnectionConnect(c, &state))
    {
        ZelMutexUnlock(&c->lock);
        ZelTransportSocketDestroyConnection(underlyingSocket, old);
        return;
    }
    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                      "ProxyReceiverProcessData: WebProxyTransportConnectionConnect retry attempt failed, aborting.");
    // A new connection made at once whose request failed goes now; the old
    // one is attached again first, so that a concurrent destruction waits
    // for this callback.
    ZelTransportConnection *fresh = c->underlying;
    c->underlying = old;
    c->state = ZEL_CS_WEB_PROXY_STATE_CLOSED;
    if (fresh != NULL)
    {
        ZelMutexUnlock(&c->lock);
        ZelTransportSocketDestroyConnection(underlyingSocket, fresh);
        ZelMutexLock(&c->lock);
    }
    ZelCsWebProxyFail_(c);
}

// The tunnel stands (entered locked, leaves unlocked); rest are the bytes
// of the chunk after the proxy's header.
static void ZelCsWebProxyOpen_(ZelCsWebProxyConnection *c, const ZelUint8 *rest, ZelUint32 restLength,
                               ZelUint32 passOn)
{
    c->state = ZEL_CS_WEB_PROXY_STATE_OPEN;
    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO, "Web Proxy connection %p (base %p) complete through proxy server",
                      (void *)c, (void *)c->underlying);
    __atomic_store_n(&c->transport->lastGoodScheme, c->authScheme, __ATOMIC_RELEASE);
    ZelCsWebProxyReleaseNegotiate_(c);
    if (!ZelCsWebProxySendQueued_(c))
    {
        ZelCsWebProxyFail_(c);
        return;
    }
    if (!ZelCsWebProxyNotifyComplete_(c, true))
        return;
    if (restLength == 0)
        return;
    ZelMutexLock(&c->lock);
    bool open = c->state == ZEL_CS_WEB_PROXY_STATE_OPEN;
    ZelTransportReceiver *owner = ZelCsWebProxyOwnerOf(c->socket);
    void *user = c->userData;
    ZelMutexUnlock(&c->lock);
    if (open && owner != NULL)
        ZelTransportReceiverProcessData(owner, &c->base, user, rest, restLength, 0, passOn);
}

static void ZelCsWebProxyReceiverProcessData(ZelTransportReceiver *, ZelTransportConnection *connection,
                                             void *userData, const ZelUint8 *data, ZelUint32 length, ZelUint32,
                                             ZelUint32 passOn)
{
    ZelCsWebProxyConnection *c = (ZelCsWebProxyConnection *)userData;
    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_DEBUG, "Web Proxy connection %p (base %p) received data", (void *)c,
                      (void *)connection);
    ZelMutexLock(&c->lock);
    if (connection != c->underlying)
    {
        ZelMutexUnlock(&c->lock);
        return;
    }
    if (c->state == ZEL_CS_WEB_PROXY_STATE_OPEN)
    {
        ZelTransportReceiver *owner = ZelCsWebProxyOwnerOf(c->socket);
        void *user = c->userData;
        ZelMutexUnlock(&c->lock);
        if (owner != NULL)
            ZelTransportReceiverProcessData(owner, &c->base, user, data, length, 0, passOn);
        return;
    }
    if (c->state != ZEL_CS_WEB_PROXY_STATE_REQUESTING)
    {
        ZelMutexUnlock(&c->lock);
        return;
    }
    ZelUint32 offset = 0;
    while (offset < length)
    {
        ZelBool complete = ZEL_FALSE;
        ZelUint32 consumed = 0;
        ZelString response;
        if (!ZelCsWebProxyTransportRecvConnectResponse(&c->response, data + offset, length - offset, &complete,
                                                       &consumed, &response))
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyReceiverProcessData: RecvConnectResponse failed.");
            ZelCsWebProxyFail_(c);
            return;
        }
        offset += consumed;
        if (!complete)
            break;
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO, "Web Proxy connection %p (base %p) received proxy response", (void *)c,
                          (void *)c->underlying);
        ZelString challenge;
        if (ZelStringConstructDefault(&challenge, c->allocator) == NULL)
        {
            ZelStringDestruct(&response);
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                              "ProxyReceiverProcessData: StringConstructDefault failed for challengeInfo.");
            ZelCsWebProxyFail_(c);
            return;
        }
        ZelCsWebProxyTransport *t = c->transport;
        ZelCsWebProxySchemes schemes = {t->basicAllowed, t->ntlmAllowed, t->negotiateAvailable};
        ZelBool success = ZEL_FALSE;
        ZelInt32 scheme = 0;
        ZelInt64 bodyLength = -1;
        bool parsed = ZelCsWebProxyTransportParseConnectResponse(&response, &schemes, &success, &scheme, &challenge,
                                                                 &bodyLength) != ZEL_FALSE;
        ZelStringDestruct(&response);
        if (!parsed)
        {
            ZelStringDestruct(&challenge);
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyReceiverProcessData: ParseConnectResponse failed.");
            ZelCsWebProxyFail_(c);
            return;
        }
        if (success)
        {
            ZelStringDestruct(&challenge);
            ZelCsWebProxyOpen_(c, data + offset, length - offset, passOn);
            return;
        }
        if (scheme != c->authScheme)
        {
            ZelStringDestruct(&challenge);
            ZelCsWebProxySwitchScheme_(c, scheme);
            return;
        }
        if (scheme == ZEL_CS_WEB_PROXY_AUTH_BASIC || ZelStringLength(&challenge) == 0)
        {
            ZelStringDestruct(&challenge);
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyReceiverProcessData: Authentication attempted caused "
                                                   "unexpected authentication request for same scheme, aborting.");
            ZelCsWebProxyFail_(c);
            return;
        }
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO,
                          "Web Proxy connection %p (base %p) responding to NTLM or Negotiate challenge response",
                          (void *)c, (void *)c->underlying);
        ZelCsWebProxyResponseProcessorReset(&c->response);
        // The 407's body, however the proxy cuts it, is not the next response.
        c->response.skip = bodyLength > 0 ? (ZelUint32)(bodyLength > 0xFFFFFFFF ? 0xFFFFFFFF : bodyLength) : 0;
        bool sent = ZelCsWebProxyTransportSendConnectRequest(&challenge, c);
        ZelStringDestruct(&challenge);
        if (!sent)
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyReceiverProcessData: WebProxyTransportSendConnectRequest failed "
                                                   "sending NTLM or Negotiate challenge response, aborting.");
            ZelCsWebProxyFail_(c);
            return;
        }
    }
    ZelMutexUnlock(&c->lock);
}

static void *ZelCsWebProxyReceiverNewConnection(ZelTransportReceiver *receiver, ZelTransportSocket *,
                                                ZelTransportConnection *connection, ZelTransport *)
{
    ZelCsWebProxySocket *s = ZelCsWebProxyLayered::SocketOfReceiver(receiver);
    ZelCsWebProxyConnection *c =
        ZelCsWebProxyTransportConnectionCreate(s->receiver.transport, s, NULL, connection, NULL);
    if (c == NULL)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyReceiverNewConnection: WebProxyTransportConnectionCreate failed.");
        return NULL;
    }
    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO, "Web Proxy new incoming connection %p (base %p) created from socket %p",
                      (void *)c, (void *)connection, (void *)s);
    ZelTransportReceiver *owner = ZelCsWebProxyOwnerOf(s);
    ZelTransport *layer = &s->receiver.transport->base;
    void *user = owner != NULL ? ZelTransportReceiverNewConnection(owner, &s->base, &c->base, layer) : NULL;
    if (user == NULL)
    {
        // The underlying transport destroys its own connection on a null answer.
        c->underlying = NULL;
        ZelCsWebProxyTransportConnectionDestroy(c);
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyReceiverNewConnection: TransportReceiverNewConnection failed.");
        return NULL;
    }
    ZelMutexLock(&c->lock);
    c->userData = user;
    ZelMutexUnlock(&c->lock);
    return c;
}

static void ZelCsWebProxyReceiverProcessPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *,
                                               ZelUint32, ZelTransport *, const ZelTransportAddress *,
                                               const ZelTransportPacketInfo *)
{
}

// Sockets ---------------------------------------------------------------------------------

// The proxy must be reachable from the underlying socket.
static bool ZelCsWebProxySocketCheck_(ZelCsWebProxySocket *s, const ZelCsWebProxyAddressData *data)
{
    if (ZelTransportSocketIsAddressCompatible(s->underlying, &data->proxyAddress))
        return true;
    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                      "ProxyTransportCreateSocket: Socket address not compatible with web proxy address.");
    return false;
}

static ZelTransportSocket *ZelCsWebProxyTransportCreateSocket(ZelTransport *transport, const ZelTransportAddress *local)
{
    return ZelCsWebProxyLayered::CreateSocket<ZelCsWebProxyAddressData>(
        transport, local, NULL, NULL, ZelCsWebProxySocketCheck_,
        "ProxyTransportCreateSocket: TransportCreateSocket failed.");
}

static void ZelCsWebProxyTransportDestroySocket(ZelTransport *transport, ZelTransportSocket *socket)
{
    ZelCsWebProxyLayered::DestroySocket(transport, socket, NULL);
}

static ZelTransportConnection *ZelCsWebProxyTransportSocketCreateConnection(ZelTransportSocket *socket,
                                                                            const ZelTransportAddress *remote,
                                                                            void *userData, ZelInt32 *connectState)
{
    ZelCsWebProxySocket *s = ZelCsWebProxySocketOf(socket);
    ZelCsWebProxyTransport *t = s->receiver.transport;
    *connectState = ZEL_TRANSPORT_CONNECT_FAILED;
    if (ZelCsWebProxyTransportAddressGetData(remote) == NULL || remote->transport != &t->base)
        return NULL;
    ZelCsWebProxyConnection *c = ZelCsWebProxyTransportConnectionCreate(t, s, remote, NULL, userData);
    if (c == NULL)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                          "ProxyTransportSocketCreateConnection: ProxyTransportConnectionCreate failed.");
        return NULL;
    }
    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO, "Web Proxy socket %p (base %p) creating outgoing connection %p", (void *)s,
                      (void *)s->underlying, (void *)c);
    ZelMutexLock(&c->lock);
    bool ok = ZelCsWebProxyTransportConnectionConnect(c, connectState);
    ZelMutexUnlock(&c->lock);
    if (!ok)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                          "ProxyTransportSocketCreateConnection: ProxyTransportConnectionConnect failed.");
        ZelCsWebProxyTransportConnectionDestroy(c);
        *connectState = ZEL_TRANSPORT_CONNECT_FAILED;
        return NULL;
    }
    return &c->base;
}

static void ZelCsWebProxyTransportSocketDestroyConnection(ZelTransportSocket *socket,
                                                          ZelTransportConnection *connection)
{
    ZelCsWebProxySocket *s = ZelCsWebProxySocketOf(socket);
    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO, "Web Proxy socket %p (base %p) destroying connection %p", (void *)s,
                      (void *)s->underlying, (void *)ZelCsWebProxyConnectionOf(connection));
    ZelCsWebProxyTransportConnectionDestroy(ZelCsWebProxyConnectionOf(connection));
}

static ZelBool ZelCsWebProxySocketIsAddressCompatible(ZelTransportSocket *, const ZelTransportAddress *)
{
    return ZEL_TRUE;
}

// Connection table ------------------------------------------------------------------------

ZelInt32 ZelCsWebProxyTransportConnectionGetState(ZelTransportConnection *connection)
{
    return ZelCsWebProxyLayered::GetState(connection, ZelCsWebProxyTransportConnectionSend);
}

// One send: straight to the proxy connection once the tunnel stands, else
// queued, each buffer as its own item. list tells the log which call it was.
static ZelBool ZelCsWebProxySend_(ZelTransportConnection *connection, const ZelGatherBuffer *buffers,
                                  ZelUint32 count, bool list)
{
    ZelCsWebProxyConnection *c = ZelCsWebProxyConnectionOf(connection);
    ZelMutexLock(&c->lock);
    bool ok;
    if (c->state == ZEL_CS_WEB_PROXY_STATE_CLOSED)
    {
        ok = false;
    }
    else if (c->state == ZEL_CS_WEB_PROXY_STATE_OPEN)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_DEBUG, "Web Proxy connection %p (base %p) sending message%s", (void *)c,
                          (void *)c->underlying, list ? " list" : "");
        ok = c->underlying != NULL &&
             (list ? ZelTransportConnectionSendMsg(c->underlying, buffers, count)
                   : ZelTransportConnectionSend(c->underlying, buffers[0].data, buffers[0].length));
    }
    else
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_DEBUG, "Web Proxy connection %p (base %p) queuing message%s", (void *)c,
                          (void *)c->underlying, list ? " list" : "");
        ok = true;
        for (ZelUint32 i = 0; ok && i < count; i++)
            ok = ZelLayeredQueueAppend(&c->queue, c->allocator, buffers[i].data, buffers[i].length);
    }
    ZelMutexUnlock(&c->lock);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

static ZelBool ZelCsWebProxyTransportConnectionSend(ZelTransportConnection *connection, const void *data,
                                                    ZelUint32 length)
{
    ZelGatherBuffer one = {data, length};
    return ZelCsWebProxySend_(connection, &one, 1, false);
}

static ZelBool ZelCsWebProxyTransportConnectionSendMsg(ZelTransportConnection *connection,
                                                       const ZelGatherBuffer *buffers, ZelUint32 count)
{
    return ZelCsWebProxySend_(connection, buffers, count, true);
}

// Transport -------------------------------------------------------------------------------

// Splits "[domain\]user:password" into the transport's user, password and
// domain. The credentials never reach the log: the failure texts show
// them masked.
static bool ZelCsWebProxySplitCredentials_(ZelCsWebProxyTransport *t, const ZelString *authInfo)
{
    const char *text = ZelStringCStr(authInfo);
    ZelUint32 length = ZelStringLength(authInfo);
    const char *colon = (const char *)memchr(text, ':', length);
    if (colon == NULL)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyTransportConstruct: Bad authInfo format %s.", kMasked);
        return false;
    }
    const char *backslash = (const char *)memchr(text, '\\', length);
    const char *user = text;
    if (backslash == NULL || backslash > colon)
    {
        if (ZelStringConstructDefault(&t->domain, t->allocator) == NULL)
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyTransportConstruct: StringConstructDefault failed.");
            return false;
        }
    }
    else
    {
        if (ZelStringConstructCStrLen(&t->domain, text, (ZelUint32)(backslash - text), t->allocator) == NULL)
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                              "ProxyTransportConstruct: StringConstructCStrLen of authDomain from %s failed.", kMasked);
            return false;
        }
        user = backslash + 1;
    }
    if (ZelStringConstructCStrLen(&t->user, user, (ZelUint32)(colon - user), t->allocator) == NULL)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                          "ProxyTransportConstruct: StringConstructCStrLen of authUser from %s failed.", kMasked);
        ZelStringDestruct(&t->domain);
        return false;
    }
    if (ZelStringConstructCStrLen(&t->password, colon + 1, (ZelUint32)(text + length - colon - 1), t->allocator) ==
        NULL)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyTransportConstruct: StringConstructCStr of authPass from %s failed.",
                          kMasked);
        ZelStringDestruct(&t->user);
        ZelStringDestruct(&t->domain);
        return false;
    }
    if (ZelStringConstructCopy(&t->credentials, authInfo) == NULL)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyTransportConstruct: StringConstructCopy of authInfo failed.");
        ZelStringDestruct(&t->password);
        ZelStringDestruct(&t->user);
        ZelStringDestruct(&t->domain);
        return false;
    }
    t->credentialsPointer = &t->credentials;
    return true;
}

static void ZelCsWebProxyReleaseCredentials_(ZelCsWebProxyTransport *t)
{
    if (t->credentialsPointer == NULL)
        return;
    ZelStringDestruct(&t->credentials);
    ZelStringDestruct(&t->user);
    ZelStringDestruct(&t->password);
    ZelStringDestruct(&t->domain);
    t->credentialsPointer = NULL;
}

ZelCsWebProxyTransport *ZelCsWebProxyTransportConstruct(ZelCsWebProxyTransport *transport, const char *registerName,
                                                        ZelTransport *tcpTransport, ZelBool useTls,
                                                        const ZelString *caList, const ZelString *proxyAddress,
                                                        const ZelString *authInfo, ZelAllocator *allocator)
{
    if (transport == NULL || tcpTransport == NULL || proxyAddress == NULL || allocator == NULL)
        return NULL;
    memset((void *)transport, 0, sizeof(*transport));
    ZelCsWebProxyTransport *t = transport;
    t->allocator = allocator;
    t->tcpTransport = tcpTransport;
    t->useTls = useTls ? 1 : 0;
    t->hasCaList = caList != NULL ? 1 : 0;
    // What is built so far, undone in reverse on a failure.
    int built = 0;
    const char *failure = NULL;
    if (t->useTls)
    {
        if (ZelCsTlsTransportConstruct(&t->tls, NULL, tcpTransport, NULL, allocator) == NULL)
            failure = "ProxyTransportConstruct: TlsTransportConstruct failed.";
        else
            t->proxyTransport = ZelCsTlsTransportGetTransport(&t->tls);
    }
    else
    {
        t->proxyTransport = tcpTransport;
    }
    if (failure == NULL)
    {
        built = 1;
        if ((caList != NULL ? ZelStringConstructCopy(&t->caList, caList)
                            : ZelStringConstructDefault(&t->caList, allocator)) == NULL)
            failure = "ProxyTransportConstruct: String construct of caList failed.";
    }
    if (failure == NULL)
    {
        built = 2;
        if (ZelStringConstructCStr(&t->cipherList, kCipherList, allocator) == NULL)
            failure = "ProxyTransportConstruct: String construct of ciphers failed.";
    }
    if (failure == NULL)
    {
        built = 3;
        if (ZelStringConstructCopy(&t->proxyAddressText, proxyAddress) == NULL)
            failure = "ProxyTransportConstruct: StringConstructCopy of proxyAddress failed.";
    }
    if (failure == NULL)
    {
        built = 4;
        if (ZelTransportAddressConstructFromString(&t->proxyAddress, t->proxyTransport, ZelStringCStr(proxyAddress),
                                                   ZelStringLength(proxyAddress)) == NULL)
            failure = "ProxyTransportConstruct: TransportAddressConstructFromString failed.";
    }
    if (failure == NULL)
    {
        built = 5;
        t->negotiateAvailable = ZelCsWebProxyNegotiateInit() ? 1 : 0;
        if (authInfo != NULL && ZelStringLength(authInfo) > 0)
        {
            t->basicAllowed = 1;
            t->ntlmAllowed = ZelCsUtilsIsFipsMode() ? 0 : 1;
            t->negotiateAvailable = 0;
            if (!ZelCsWebProxySplitCredentials_(t, authInfo))
                failure = "";
        }
    }
    if (failure == NULL)
    {
        built = 6;
        if (ZelStringConstructCStr(&t->registerName, registerName != NULL ? registerName : kDefaultRegisterName,
                                   allocator) == NULL)
            failure = "ProxyTransportConstruct: StringConstructCStr of registerName failed.";
    }
    if (failure != NULL)
    {
        if (failure[0] != '\0')
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "%s", failure);
        if (built >= 6)
            ZelCsWebProxyReleaseCredentials_(t);
        if (built >= 5)
            ZelTransportAddressDestruct(&t->proxyAddress);
        if (built >= 4)
            ZelStringDestruct(&t->proxyAddressText);
        if (built >= 3)
            ZelStringDestruct(&t->cipherList);
        if (built >= 2)
            ZelStringDestruct(&t->caList);
        if (built >= 1 && t->useTls)
            ZelCsTlsTransportDestruct(&t->tls);
        return NULL;
    }
    t->base.plugIn = &t->tables.plugIn;
    ZelTransportPlugInConstruct(&t->tables.plugIn, ZelCsWebProxyTransportCreateSocket, NULL,
                                ZelCsWebProxyTransportDestroySocket, ZelCsWebProxyConstructDefaultAddress,
                                ZelCsWebProxyConstructAddressFromSocketAddress, ZelCsWebProxyConstructAddressFromString,
                                ZelCsWebProxyCopyAddressPlugInData, ZelCsWebProxyDestructAddressPlugInData,
                                ZelCsWebProxyGetAddressAsStr, ZelStringCStr(&t->registerName), 1, 0, 0);
    ZelCsWebProxyLayered::SocketPlugInConstruct(&t->tables.socketPlugIn, ZelCsWebProxyLayered::SocketStart,
                                                ZelCsWebProxyLayered::SocketStop,
                                                ZelCsWebProxyTransportSocketCreateConnection,
                                                ZelCsWebProxyTransportSocketDestroyConnection,
                                                ZelCsWebProxySocketIsAddressCompatible);
    ZelCsWebProxyLayered::ConnectionPlugInConstruct(&t->tables.connectionPlugIn, ZelCsWebProxyLayered::ShutDown,
                                                    ZelCsWebProxyTransportConnectionSend,
                                                    ZelCsWebProxyTransportConnectionSendMsg);
    ZelTransportReceiverPlugInConstruct(&t->tables.receiverPlugIn, ZelCsWebProxyReceiverNewConnection,
                                        ZelCsWebProxyReceiverConnectComplete, ZelCsWebProxyReceiverConnectionClosed,
                                        ZelCsWebProxyReceiverProcessData, ZelCsWebProxyReceiverProcessPacket);
    t->lastGoodScheme = t->credentialsPointer != NULL ? ZEL_CS_WEB_PROXY_AUTH_UNKNOWN : ZEL_CS_WEB_PROXY_AUTH_NONE;
    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO,
                      "Web Proxy transport %p constructed (registerName:%s, proxyaddress:%s, useTls:%d, caList=%s)",
                      (void *)t, ZelStringCStr(&t->registerName), ZelStringCStr(&t->proxyAddressText), (int)t->useTls,
                      t->hasCaList ? ZelStringCStr(&t->caList) : "NULL");
    return t;
}

void ZelCsWebProxyTransportDestruct(ZelCsWebProxyTransport *transport)
{
    ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO, "Destructing Web Proxy transport %p", (void *)transport);
    ZelStringDestruct(&transport->registerName);
    ZelCsWebProxyReleaseCredentials_(transport);
    ZelTransportAddressDestruct(&transport->proxyAddress);
    ZelStringDestruct(&transport->proxyAddressText);
    ZelStringDestruct(&transport->caList);
    ZelStringDestruct(&transport->cipherList);
    if (transport->useTls)
        ZelCsTlsTransportDestruct(&transport->tls);
}
