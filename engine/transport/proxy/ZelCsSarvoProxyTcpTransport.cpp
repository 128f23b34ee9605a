// The tunnelled TCP transport: addresses, sockets, connections and the
// receiver its lower sockets call.
#include "ZelCsSarvoProxyTcpTransport.h"

#include <stddef.h>
#include <string.h>

#include "ZelAsyncSender.h"

#define ZEL_SARVO_TCP_DEFAULT_NAME "SarvoProxyTCP"

struct ZelCsSarvoProxyTcpSocket
{
    ZelTransportSocket base;
    ZelTransportSocket *lowerSocket;
    ZelTransportReceiver receiver;  // the lower socket's receiver
    ZelCsSarvoProxyTcpTransport *transport;
    ZelTransportReceiver *ownerReceiver;
    ZelUint32 delayedConnections;  // under the transport's connections' locks
    ZelUint8 destroyPending;
};

// One TCP-data command built before the tunnel opened.
typedef struct ZelCsSarvoProxyPending
{
    struct ZelCsSarvoProxyPending *next;
    ZelDataBuffer buffer;
} ZelCsSarvoProxyPending;

struct ZelCsSarvoProxyTcpConnection
{
    ZelTransportConnection base;
    ZelCsSarvoProxyTcpTransport *transport;
    ZelCsSarvoProxyTcpSocket *socket;
    ZelTransportAddress remoteAddressCopy;
    ZelTransportAddress *remoteAddress;  // null for a passed-through incoming connection
    void *userData;
    ZelAllocator *allocator;
    ZelMutex mutex;
    ZelUint32 state;
    ZelTransportConnection *lowerConnection;
    ZelPacketStreamFramer framer;
    ZelUint8 inFramer;
    ZelThreadId framerThread;
    ZelUint8 destroyDelayed;
    ZelCsSarvoProxyPending *pending;  // oldest first
    ZelCsSarvoProxyPending *pendingTail;
    ZelUint64 pendingBytes;
    ZelTimer openTimer;  // constructed for an outgoing connection when opens are bounded
};

static inline ZelCsSarvoProxyTcpTransport *TransportOf(ZelTransport *t)
{
    return (ZelCsSarvoProxyTcpTransport *)((char *)t - offsetof(ZelCsSarvoProxyTcpTransport, base));
}
static inline ZelCsSarvoProxyTcpSocket *SocketOf(ZelTransportSocket *s)
{
    return (ZelCsSarvoProxyTcpSocket *)((char *)s - offsetof(ZelCsSarvoProxyTcpSocket, base));
}
static inline ZelCsSarvoProxyTcpSocket *SocketOfReceiver(ZelTransportReceiver *r)
{
    return (ZelCsSarvoProxyTcpSocket *)((char *)r - offsetof(ZelCsSarvoProxyTcpSocket, receiver));
}
static inline ZelCsSarvoProxyTcpConnection *ConnectionOf(ZelTransportConnection *c)
{
    return (ZelCsSarvoProxyTcpConnection *)((char *)c - offsetof(ZelCsSarvoProxyTcpConnection, base));
}
static inline ZelTransportReceiver *OwnerOf(ZelCsSarvoProxyTcpSocket *s)
{
    return __atomic_load_n(&s->ownerReceiver, __ATOMIC_ACQUIRE);
}

static void ConnectionDestroy(ZelCsSarvoProxyTcpConnection *c);
static void SocketFree(ZelCsSarvoProxyTcpSocket *s);
static void NotifyOwner(ZelCsSarvoProxyTcpConnection *c, ZelUint32 oldState);

// Addresses --------------------------------------------------------------------------

static void AddressDataFree(ZelCsSarvoProxyTcpAddressData *data)
{
    ZelStringDestruct(&data->text);
    ZelTransportAddressDestruct(&data->lowerAddress);
    ZelTransportAddressDestruct(&data->proxyAddress);
    ZelAllocatorDeallocate(data->allocator, data, sizeof(*data));
}

// Attaches data wrapping lowerAddress (a default lower address when null)
// to address; text null: the lower address's text. The address, or null.
static ZelTransportAddress *ZelCsSarvoProxyTcpTransportAddressCreate(ZelCsSarvoProxyTcpTransport *t,
                                                                      const ZelTransportAddress *proxyAddress,
                                                                      const ZelTransportAddress *lowerAddress,
                                                                      const char *text, ZelUint32 textLength,
                                                                      ZelTransportAddress *address)
{
    ZelAllocator *allocator = t->lower.allocator;
    ZelCsSarvoProxyTcpAddressData *data =
        (ZelCsSarvoProxyTcpAddressData *)ZelAllocatorAllocate(allocator, sizeof(ZelCsSarvoProxyTcpAddressData));
    if (data == NULL)
        return NULL;
    memset((void *)data, 0, sizeof(*data));
    data->allocator = allocator;
    if (ZelTransportAddressConstructCopy(&data->proxyAddress, proxyAddress) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyTcpTransportAddressCreate: TransportAddressConstructCopy failed.");
        ZelAllocatorDeallocate(allocator, data, sizeof(*data));
        return NULL;
    }
    if ((lowerAddress != NULL ? ZelTransportAddressConstructCopy(&data->lowerAddress, lowerAddress)
                              : ZelTransportAddressConstructDefault(&data->lowerAddress, proxyAddress->transport)) ==
        NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyTcpTransportAddressCreate: TransportAddressConstruct failed.");
        ZelTransportAddressDestruct(&data->proxyAddress);
        ZelAllocatorDeallocate(allocator, data, sizeof(*data));
        return NULL;
    }
    bool ok = true;
    if (!ZelCsSarvoProxyLowerSetTls(&t->lower, &data->lowerAddress))
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyTcpTransportAddressCreate: TlsTransportAddressSetTlsInfo or "
                                           "TlsTransportAddressSetTlsCipherList failed.");
        ok = false;
    }
    bool textMade = false;
    if (ok)
    {
        char lowerText[300];
        if (text == NULL)
        {
            ZelUint32 n = ZelTransportAddressGetAddressAsStr(&data->lowerAddress, lowerText, sizeof(lowerText));
            text = lowerText;
            textLength = n < sizeof(lowerText) ? n : (ZelUint32)sizeof(lowerText) - 1;
        }
        textMade = ZelStringConstructCStrLen(&data->text, text, textLength, allocator) != NULL;
        if (!textMade)
        {
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyTcpTransportAddressCreate: Could not construct the address string.");
            ok = false;
        }
    }
    if (ok && !ZelTransportAddressSetPlugInData(address, data))
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyTcpTransportAddressCreate: TransportAddressSetPlugInData failed.");
        ok = false;
    }
    if (!ok)
    {
        if (textMade)
            ZelStringDestruct(&data->text);
        ZelTransportAddressDestruct(&data->lowerAddress);
        ZelTransportAddressDestruct(&data->proxyAddress);
        ZelAllocatorDeallocate(allocator, data, sizeof(*data));
        return NULL;
    }
    ZelSocketAddress socketAddress;
    if (ZelStringLength(&data->text) > 0 &&
        ZelSocketAddressParseCStrLen(ZelStringCStr(&data->text), ZelStringLength(&data->text), &socketAddress))
        ZelTransportAddressSetSocketAddress(address, &socketAddress);
    return address;
}

static ZelCsSarvoProxyTcpAddressData *AddressDataOf(const ZelTransportAddress *address,
                                                    ZelCsSarvoProxyTcpTransport *t)
{
    if (address == NULL || address->transport != &t->base)
        return NULL;
    return (ZelCsSarvoProxyTcpAddressData *)ZelTransportAddressGetPlugInData(address);
}

static ZelTransportAddress *TcpConstructDefaultAddress(ZelTransport *transport, ZelTransportAddress *address)
{
    ZelCsSarvoProxyTcpTransport *t = TransportOf(transport);
    return ZelCsSarvoProxyTcpTransportAddressCreate(t, &t->lower.proxyAddress, NULL, NULL, 0, address);
}

static ZelTransportAddress *TcpConstructAddressFromSocketAddress(ZelTransport *transport, ZelTransportAddress *address,
                                                                 const ZelSocketAddress *socketAddress)
{
    ZelCsSarvoProxyTcpTransport *t = TransportOf(transport);
    ZelTransportAddress lowerAddress;
    if (ZelTransportAddressConstructFromSocketAddress(&lowerAddress, t->lower.lowerTransport, socketAddress) == NULL)
        return NULL;
    ZelTransportAddress *result =
        ZelCsSarvoProxyTcpTransportAddressCreate(t, &t->lower.proxyAddress, &lowerAddress, NULL, 0, address);
    ZelTransportAddressDestruct(&lowerAddress);
    return result;
}

static ZelTransportAddress *TcpConstructAddressFromString(ZelTransport *transport, ZelTransportAddress *address,
                                                          const char *text, ZelUint32 length)
{
    ZelCsSarvoProxyTcpTransport *t = TransportOf(transport);
    ZelTransportAddress lowerAddress;
    if (ZelTransportAddressConstructFromString(&lowerAddress, t->lower.lowerTransport, text, length) == NULL)
        return NULL;
    ZelTransportAddress *result =
        ZelCsSarvoProxyTcpTransportAddressCreate(t, &t->lower.proxyAddress, &lowerAddress, text, length, address);
    ZelTransportAddressDestruct(&lowerAddress);
    return result;
}

static ZelBool TcpCopyAddressPlugInData(ZelTransport *transport, ZelTransportAddress *destination,
                                        const ZelTransportAddress *, void *sourceData)
{
    ZelCsSarvoProxyTcpTransport *t = TransportOf(transport);
    const ZelCsSarvoProxyTcpAddressData *from = (const ZelCsSarvoProxyTcpAddressData *)sourceData;
    return ZelCsSarvoProxyTcpTransportAddressCreate(t, &from->proxyAddress, &from->lowerAddress,
                                                    ZelStringCStr(&from->text), ZelStringLength(&from->text),
                                                    destination) != NULL;
}

static void TcpDestructAddressPlugInData(ZelTransport *, ZelTransportAddress *, void *data)
{
    AddressDataFree((ZelCsSarvoProxyTcpAddressData *)data);
}

static ZelUint32 BoundedCopy(const ZelString *text, char *buffer, ZelUint32 size)
{
    ZelUint32 length = ZelStringLength(text);
    if (size > 0)
    {
        ZelUint32 n = length < size - 1 ? length : size - 1;
        memcpy(buffer, ZelStringCStr(text), n);
        buffer[n] = '\0';
    }
    return length;
}

static ZelUint32 TcpGetAddressAsStr(ZelTransport *, const ZelTransportAddress *address, char *buffer, ZelUint32 size)
{
    const ZelCsSarvoProxyTcpAddressData *data =
        (const ZelCsSarvoProxyTcpAddressData *)ZelTransportAddressGetPlugInData(address);
    if (data == NULL)
    {
        if (size > 0)
            buffer[0] = '\0';
        return 0;
    }
    return BoundedCopy(&data->text, buffer, size);
}

// Wraps a lower address (destroyed here) into out, an address of this
// transport; false when ok is false or the data cannot be attached.
static ZelBool WrapLowerAddress(ZelCsSarvoProxyTcpTransport *t, ZelTransportAddress *out, bool ok,
                                ZelTransportAddress *lowerAddress)
{
    if (!ok)
        return ZEL_FALSE;
    ZelTransportAddress *result =
        ZelCsSarvoProxyTcpTransportAddressCreate(t, &t->lower.proxyAddress, lowerAddress, NULL, 0, out);
    ZelTransportAddressDestruct(lowerAddress);
    return result != NULL;
}

// Sockets ----------------------------------------------------------------------------

static ZelTransportSocket *TcpCreateSocket(ZelTransport *transport, const ZelTransportAddress *local)
{
    ZelCsSarvoProxyTcpTransport *t = TransportOf(transport);
    ZelCsSarvoProxyTcpAddressData *data = AddressDataOf(local, t);
    if (data == NULL)
        return NULL;
    ZelCsSarvoProxyTcpSocket *s =
        (ZelCsSarvoProxyTcpSocket *)ZelAllocatorAllocate(t->lower.allocator, sizeof(ZelCsSarvoProxyTcpSocket));
    if (s == NULL)
        return NULL;
    memset((void *)s, 0, sizeof(*s));
    s->lowerSocket = ZelTransportCreateSocket(t->lower.lowerTransport, &data->lowerAddress);
    if (s->lowerSocket == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyTcpTransportCreateSocket: TransportCreateSocket failed.");
        ZelAllocatorDeallocate(t->lower.allocator, s, sizeof(*s));
        return NULL;
    }
    if (!ZelTransportSocketIsAddressCompatible(s->lowerSocket, &data->proxyAddress))
    {
        ZelTransportDestroySocket(t->lower.lowerTransport, s->lowerSocket);
        ZelAllocatorDeallocate(t->lower.allocator, s, sizeof(*s));
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyTcpTransportCreateSocket: Socket address not compatible with Sarvo proxy address.");
        return NULL;
    }
    s->base.plugIn = &t->socketPlugIn;
    s->receiver.plugIn = &t->receiverPlugIn;
    s->transport = t;
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy TCP Client socket %p (base %p) created", (void *)s,
                  (void *)s->lowerSocket);
    return &s->base;
}

static void SocketFree(ZelCsSarvoProxyTcpSocket *s)
{
    ZelTransportDestroySocket(s->transport->lower.lowerTransport, s->lowerSocket);
    ZelAllocatorDeallocate(s->transport->lower.allocator, s, sizeof(*s));
}

static void TcpDestroySocket(ZelTransport *transport, ZelTransportSocket *socket)
{
    ZelCsSarvoProxyTcpTransport *t = TransportOf(transport);
    if (socket == NULL || socket->plugIn != &t->socketPlugIn)
        return;
    ZelCsSarvoProxyTcpSocket *s = SocketOf(socket);
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Destroying Sarvo Proxy TCP Client socket %p (base %p)", (void *)s,
                  (void *)s->lowerSocket);
    if (__atomic_load_n(&s->delayedConnections, __ATOMIC_ACQUIRE) != 0)
    {
        __atomic_store_n(&s->destroyPending, 1, __ATOMIC_RELEASE);
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO,
                      "Destroy of Sarvo Proxy TCP Client socket %p (base %p) delayed waiting for connection in framer",
                      (void *)s, (void *)s->lowerSocket);
        return;
    }
    SocketFree(s);
}

static ZelBool TcpSocketStart(ZelTransportSocket *socket, ZelTransportReceiver *receiver)
{
    ZelCsSarvoProxyTcpSocket *s = SocketOf(socket);
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy TCP socket %p (base %p) starting", (void *)s, (void *)s->lowerSocket);
    __atomic_store_n(&s->ownerReceiver, receiver, __ATOMIC_RELEASE);
    return ZelTransportSocketStart(s->lowerSocket, &s->receiver);
}

static void TcpSocketStop(ZelTransportSocket *socket)
{
    ZelCsSarvoProxyTcpSocket *s = SocketOf(socket);
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy TCP socket %p (base %p) stopping", (void *)s, (void *)s->lowerSocket);
    ZelTransportSocketStop(s->lowerSocket);
    __atomic_store_n(&s->ownerReceiver, (ZelTransportReceiver *)NULL, __ATOMIC_RELEASE);
}

static ZelBool TcpSocketGetLocalAddress(ZelTransportSocket *socket, ZelTransportAddress *address)
{
    ZelCsSarvoProxyTcpSocket *s = SocketOf(socket);
    ZelCsSarvoProxyAddressInit(address, &s->transport->base);
    ZelTransportAddress lowerAddress;
    bool ok = ZelTransportSocketGetLocalAddress(s->lowerSocket, &lowerAddress) != 0;
    return WrapLowerAddress(s->transport, address, ok, &lowerAddress);
}

static ZelBool TcpSocketGetPrecedence(ZelTransportSocket *socket, ZelInt32 *dscp)
{
    return ZelTransportSocketGetPrecedence(SocketOf(socket)->lowerSocket, dscp) ? ZEL_TRUE : ZEL_FALSE;
}

static ZelBool TcpSocketSetPrecedence(ZelTransportSocket *socket, ZelInt32 dscp)
{
    return ZelTransportSocketSetPrecedence(SocketOf(socket)->lowerSocket, dscp) ? ZEL_TRUE : ZEL_FALSE;
}

static ZelBool TcpSocketIsAddressCompatible(ZelTransportSocket *, const ZelTransportAddress *) { return ZEL_TRUE; }

// Connections --------------------------------------------------------------------------

static void PendingClear(ZelCsSarvoProxyTcpConnection *c)
{
    while (c->pending != NULL)
    {
        ZelCsSarvoProxyPending *p = c->pending;
        c->pending = p->next;
        ZelDataBufferDestruct(&p->buffer);
        ZelAllocatorDeallocate(c->allocator, p, sizeof(*p));
    }
    c->pendingTail = NULL;
    c->pendingBytes = 0;
}

// Queues bytes as one 2002 command. The queue is bounded like the async
// sender's buffer: a destination that never opens must not let an owner
// grow it without end.
static bool PendingAppend(ZelCsSarvoProxyTcpConnection *c, const void *data, ZelUint32 length)
{
    if (c->pendingBytes + length > ZEL_ASYNC_SENDER_MAX_BUFFER)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "Sarvo Proxy connection %p (base %p) queue full, message refused", (void *)c,
                      (void *)c->lowerConnection);
        return false;
    }
    ZelCsSarvoProxyPending *p =
        (ZelCsSarvoProxyPending *)ZelAllocatorAllocate(c->allocator, sizeof(ZelCsSarvoProxyPending));
    if (p == NULL)
        return false;
    if (SarvoProxyTcpDataConstruct(&p->buffer, data, length, 1) == NULL)
    {
        ZelAllocatorDeallocate(c->allocator, p, sizeof(*p));
        return false;
    }
    p->next = NULL;
    if (c->pendingTail != NULL)
        c->pendingTail->next = p;
    else
        c->pending = p;
    c->pendingTail = p;
    c->pendingBytes += length;
    return true;
}

static ZelCsSarvoProxyTcpConnection *ZelCsSarvoProxyTcpTransportConnectionCreate(ZelCsSarvoProxyTcpSocket *s,
                                                                                  const ZelTransportAddress *remote,
                                                                                  void *userData,
                                                                                  ZelTransportConnection *lower)
{
    ZelCsSarvoProxyTcpTransport *t = s->transport;
    ZelAllocator *allocator = t->lower.allocator;
    ZelCsSarvoProxyTcpConnection *c =
        (ZelCsSarvoProxyTcpConnection *)ZelAllocatorAllocate(allocator, sizeof(ZelCsSarvoProxyTcpConnection));
    if (c == NULL)
        return NULL;
    memset((void *)c, 0, sizeof(*c));
    if (ZelMutexConstruct(&c->mutex) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyTcpTransportConnectionCreate: MutexConstruct failed.");
        ZelAllocatorDeallocate(allocator, c, sizeof(*c));
        return NULL;
    }
    if (ZelPacketStreamFramerConstruct(&c->framer, ZEL_TRUE, allocator) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyTcpTransportConnectionCreate: PacketStreamFramerConstruct failed.");
        ZelMutexDestruct(&c->mutex);
        ZelAllocatorDeallocate(allocator, c, sizeof(*c));
        return NULL;
    }
    if (remote != NULL)
    {
        if (ZelTransportAddressConstructCopy(&c->remoteAddressCopy, remote) == NULL)
        {
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyTcpTransportConnectionCreate: TransportAddressConstructCopy failed.");
            ZelPacketStreamFramerDestruct(&c->framer);
            ZelMutexDestruct(&c->mutex);
            ZelAllocatorDeallocate(allocator, c, sizeof(*c));
            return NULL;
        }
        c->remoteAddress = &c->remoteAddressCopy;
    }
    c->base.plugIn = &t->connectionPlugIn;
    c->transport = t;
    c->socket = s;
    c->userData = userData;
    c->allocator = allocator;
    c->lowerConnection = lower;
    c->state = lower != NULL ? PROXY_TCP_OPEN : PROXY_TCP_CONNECTING;
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy connection %p (base %p) created", (void *)c, (void *)lower);
    return c;
}

static void ConnectionFree(ZelCsSarvoProxyTcpConnection *c)
{
    // Waits for a running expiry on another thread; harmless when the timer
    // was never constructed or this is its own callback.
    ZelTimerDestruct(&c->openTimer);
    PendingClear(c);
    if (c->remoteAddress != NULL)
        ZelTransportAddressDestruct(c->remoteAddress);
    ZelPacketStreamFramerDestruct(&c->framer);
    ZelMutexDestruct(&c->mutex);
    ZelAllocatorDeallocate(c->allocator, c, sizeof(*c));
}

// Builds and sends Open TCP; called with mutex held.
static bool ZelCsSarvoProxyTcpTransportSendConnectRequest(ZelCsSarvoProxyTcpConnection *c)
{
    const ZelCsSarvoProxyTcpAddressData *data =
        (const ZelCsSarvoProxyTcpAddressData *)ZelTransportAddressGetPlugInData(c->remoteAddress);
    ZelDataBuffer command;
    if (data == NULL || SarvoProxyOpenTcpConstruct(&command, &data->text) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyTcpTransportSendConnectRequest: Can not construct Open TCP command.");
        return false;
    }
    return ZelCsSarvoProxySendCommand(&c->framer, c->lowerConnection, &command) != 0;
}

// The open's time-out: a proxy that never answers Open TCP, or stops in
// the middle of its answer, must not leave the connection opening for ever.
static void ZelCsSarvoProxyTcpTransportOpenTimerExpired(ZelTimer *, void *data)
{
    ZelCsSarvoProxyTcpConnection *c = (ZelCsSarvoProxyTcpConnection *)data;
    ZelMutexLock(&c->mutex);
    ZelUint32 old = c->state;
    bool expired = old == PROXY_TCP_CONNECTING || old == PROXY_TCP_OPENING;
    if (expired)
    {
        c->state = PROXY_TCP_CLOSED;
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR,
                      "Sarvo Proxy connection %p (base %p) open timed out after %llu ms: %s", (void *)c,
                      (void *)c->lowerConnection, (unsigned long long)(c->transport->openTimeout / ZEL_TIME_NS_PER_MS),
                      old == PROXY_TCP_CONNECTING ? "no connection to the proxy server"
                                                  : "no complete answer to Open TCP from the proxy server");
    }
    ZelMutexUnlock(&c->mutex);
    // Nothing touches the connection after this: the owner may destroy it
    // from inside its callback.
    if (expired)
        NotifyOwner(c, old);
}

// Starts the open's timer of a new outgoing connection when the transport
// bounds opens; false when it could not be started.
static bool OpenTimerStart(ZelCsSarvoProxyTcpConnection *c)
{
    ZelCsSarvoProxyTcpTransport *t = c->transport;
    if (t->timerManager == NULL)
        return true;
    if (ZelTimerConstruct(&c->openTimer, ZelCsSarvoProxyTcpTransportOpenTimerExpired, c, t->timerManager) != NULL &&
        ZelTimerStart(&c->openTimer, t->openTimeout))
        return true;
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "Sarvo Proxy connection %p open timer could not be started", (void *)c);
    return false;
}

static ZelTransportConnection *TcpSocketCreateConnection(ZelTransportSocket *socket, const ZelTransportAddress *remote,
                                                         void *userData, ZelInt32 *connectState)
{
    ZelCsSarvoProxyTcpSocket *s = SocketOf(socket);
    *connectState = ZEL_TRANSPORT_CONNECT_FAILED;
    const ZelCsSarvoProxyTcpAddressData *data = AddressDataOf(remote, s->transport);
    ZelCsSarvoProxyTcpConnection *c =
        data != NULL ? ZelCsSarvoProxyTcpTransportConnectionCreate(s, remote, userData, NULL) : NULL;
    if (c == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionCreate failed.");
        return NULL;
    }
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy TCP socket %p (base %p) creating outgoing connection %p", (void *)s,
                  (void *)s->lowerSocket, (void *)c);
    if (!OpenTimerStart(c))
    {
        ConnectionFree(c);
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR,
                      "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionCreate failed.");
        return NULL;
    }
    // ZelCsSarvoProxyTcpTransportConnectionConnect
    ZelMutexLock(&c->mutex);
    c->state = PROXY_TCP_CONNECTING;
    ZelInt32 lowerState = ZEL_TRANSPORT_CONNECT_FAILED;
    c->lowerConnection = ZelTransportSocketCreateConnection(s->lowerSocket, &data->proxyAddress, c, &lowerState);
    bool failed = false;
    if (c->lowerConnection == NULL || lowerState == ZEL_TRANSPORT_CONNECT_FAILED)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyTcpTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        failed = true;
    }
    else if (lowerState == ZEL_TRANSPORT_CONNECT_PENDING)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy connection %p to proxy server in progress", (void *)c);
    }
    else
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO,
                      "Sarvo Proxy connection %p to proxy server completed immediately, sending connect request",
                      (void *)c);
        c->state = PROXY_TCP_OPENING;
        if (!ZelCsSarvoProxyTcpTransportSendConnectRequest(c))
        {
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyTcpTransportConnectionConnect: SendConnectRequest failed.");
            c->state = PROXY_TCP_CLOSED;
            failed = true;
        }
    }
    ZelMutexUnlock(&c->mutex);
    if (failed)
    {
        ConnectionDestroy(c);
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionConnect failed.");
        return NULL;
    }
    *connectState = ZEL_TRANSPORT_CONNECT_PENDING;
    return &c->base;
}

// ZelCsSarvoProxyTcpTransportConnectionDestroy
static void ConnectionDestroy(ZelCsSarvoProxyTcpConnection *c)
{
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Destroying Sarvo Proxy connection %p (base %p)", (void *)c,
                  (void *)c->lowerConnection);
    ZelMutexLock(&c->mutex);
    c->state = PROXY_TCP_CLOSED;
    if (c->inFramer && ZelThreadIdEqual(c->framerThread, ZelThreadGetCurrentId()))
    {
        c->destroyDelayed = 1;
        __atomic_add_fetch(&c->socket->delayedConnections, 1, __ATOMIC_ACQ_REL);
        ZelMutexUnlock(&c->mutex);
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Destroy of Sarvo Proxy connection %p (base %p) delayed until end of framer callback",
                      (void *)c, (void *)c->lowerConnection);
        return;
    }
    ZelTransportConnection *lower = c->lowerConnection;
    c->lowerConnection = NULL;
    ZelMutexUnlock(&c->mutex);
    if (lower != NULL)
        ZelTransportSocketDestroyConnection(c->socket->lowerSocket, lower);
    ConnectionFree(c);
}

static void TcpSocketDestroyConnection(ZelTransportSocket *socket, ZelTransportConnection *connection)
{
    ZelCsSarvoProxyTcpSocket *s = SocketOf(socket);
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy TCP socket %p (base %p) destroying connection %p", (void *)s,
                  (void *)s->lowerSocket, (void *)connection);
    if (connection != NULL)
        ConnectionDestroy(ConnectionOf(connection));
}

static ZelInt32 TcpGetConnectState(ZelTransportConnection *connection)
{
    ZelCsSarvoProxyTcpConnection *c = ConnectionOf(connection);
    ZelMutexLock(&c->mutex);
    ZelInt32 result;
    if (c->state == PROXY_TCP_CLOSED)
        result = ZEL_TRANSPORT_CONNECT_FAILED;
    else if (c->state == PROXY_TCP_OPEN)
        result = c->lowerConnection != NULL ? ZelTransportConnectionGetConnectState(c->lowerConnection)
                                            : ZEL_TRANSPORT_CONNECT_CONNECTED;
    else
        result = ZEL_TRANSPORT_CONNECT_PENDING;
    ZelMutexUnlock(&c->mutex);
    return result;
}

static void TcpShutDown(ZelTransportConnection *connection)
{
    ZelCsSarvoProxyTcpConnection *c = ConnectionOf(connection);
    ZelMutexLock(&c->mutex);
    if (c->state == PROXY_TCP_OPEN && c->lowerConnection != NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy connection %p (base %p) shutting down", (void *)c,
                      (void *)c->lowerConnection);
        ZelTransportConnectionShutDown(c->lowerConnection);
    }
    ZelMutexUnlock(&c->mutex);
}

// Sends or queues the buffers, one 2002 command each; list tells the
// record texts of SendMsg from those of Send.
static ZelBool SendBuffers(ZelCsSarvoProxyTcpConnection *c, const ZelGatherBuffer *buffers, ZelUint32 count, bool list)
{
    ZelMutexLock(&c->mutex);
    ZelBool result = ZEL_FALSE;
    if (c->state == PROXY_TCP_OPEN)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_DEBUG,
                      list ? "Sarvo Proxy connection %p (base %p) sending message list"
                           : "Sarvo Proxy connection %p (base %p) sending message",
                      (void *)c, (void *)c->lowerConnection);
        if (c->remoteAddress == NULL)
        {
            result = c->lowerConnection == NULL ? ZEL_FALSE
                     : list ? ZelTransportConnectionSendMsg(c->lowerConnection, buffers, count)
                            : ZelTransportConnectionSend(c->lowerConnection, buffers[0].data, buffers[0].length);
        }
        else
        {
            for (ZelUint32 i = 0; i < count; i++)
            {
                ZelDataBuffer command;
                if (SarvoProxyTcpDataConstruct(&command, buffers[i].data, buffers[i].length, 1) == NULL)
                {
                    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR,
                                  list ? "Sarvo Proxy connection %p (base %p) send message list failed - TcpDataConstruct failed"
                                       : "Sarvo Proxy connection %p (base %p) send message failed - TcpDataConstruct failed",
                                  (void *)c, (void *)c->lowerConnection);
                    result = ZEL_FALSE;
                    break;
                }
                result = ZelCsSarvoProxySendCommand(&c->framer, c->lowerConnection, &command);
                if (!result)
                    break;
            }
        }
    }
    else if (c->state != PROXY_TCP_CLOSED)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_DEBUG,
                      list ? "Sarvo Proxy connection %p (base %p) queuing message list"
                           : "Sarvo Proxy connection %p (base %p) queuing message",
                      (void *)c, (void *)c->lowerConnection);
        result = count > 0 ? ZEL_TRUE : ZEL_FALSE;
        for (ZelUint32 i = 0; i < count && result; i++)
            result = PendingAppend(c, buffers[i].data, buffers[i].length) ? ZEL_TRUE : ZEL_FALSE;
    }
    ZelMutexUnlock(&c->mutex);
    return result;
}

static ZelBool TcpSend(ZelTransportConnection *connection, const void *data, ZelUint32 length)
{
    ZelGatherBuffer one = {data, length};
    return SendBuffers(ConnectionOf(connection), &one, 1, false);
}

static ZelBool TcpSendMsg(ZelTransportConnection *connection, const ZelGatherBuffer *buffers, ZelUint32 count)
{
    return SendBuffers(ConnectionOf(connection), buffers, count, true);
}

static ZelBool TcpGetEndAddress(ZelTransportConnection *connection, ZelTransportAddress *address, bool local)
{
    ZelCsSarvoProxyTcpConnection *c = ConnectionOf(connection);
    ZelCsSarvoProxyAddressInit(address, &c->transport->base);
    ZelMutexLock(&c->mutex);
    if (c->state != PROXY_TCP_OPEN || c->lowerConnection == NULL)
    {
        ZelMutexUnlock(&c->mutex);
        return ZEL_FALSE;
    }
    ZelTransportAddress lowerAddress;
    bool ok = (local ? ZelTransportConnectionGetLocalAddress(c->lowerConnection, &lowerAddress)
                     : ZelTransportConnectionGetRemoteAddress(c->lowerConnection, &lowerAddress)) != 0;
    ZelMutexUnlock(&c->mutex);
    return WrapLowerAddress(c->transport, address, ok, &lowerAddress);
}

static ZelBool TcpGetLocalAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    return TcpGetEndAddress(connection, address, true);
}

static ZelBool TcpGetRemoteAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    return TcpGetEndAddress(connection, address, false);
}

static ZelUint32 TcpGetRemoteAddressAsStr(ZelTransportConnection *connection, char *buffer, ZelUint32 size)
{
    ZelCsSarvoProxyTcpConnection *c = ConnectionOf(connection);
    ZelMutexLock(&c->mutex);
    ZelUint32 result = 0;
    if (c->state == PROXY_TCP_OPEN && c->lowerConnection != NULL)
        result = ZelTransportConnectionGetRemoteAddressAsStr(c->lowerConnection, buffer, size);
    else if (size > 0)
        buffer[0] = '\0';
    ZelMutexUnlock(&c->mutex);
    return result;
}

// The lower connection's option while the connection is not closed.
#define ZEL_SARVO_TCP_LOWER_OPTION(name, type)                                              \
    static ZelBool Tcp##name(ZelTransportConnection *connection, type value)                \
    {                                                                                       \
        ZelCsSarvoProxyTcpConnection *c = ConnectionOf(connection);                         \
        ZelMutexLock(&c->mutex);                                                            \
        ZelBool ok = c->state != PROXY_TCP_CLOSED && c->lowerConnection != NULL &&         \
                     ZelTransportConnection##name(c->lowerConnection, value);               \
        ZelMutexUnlock(&c->mutex);                                                          \
        return ok ? ZEL_TRUE : ZEL_FALSE;                                                   \
    }
ZEL_SARVO_TCP_LOWER_OPTION(GetSendBufferSize, ZelInt32 *)
ZEL_SARVO_TCP_LOWER_OPTION(SetSendBufferSize, ZelInt32)
ZEL_SARVO_TCP_LOWER_OPTION(GetReceiveBufferSize, ZelInt32 *)
ZEL_SARVO_TCP_LOWER_OPTION(SetReceiveBufferSize, ZelInt32)
ZEL_SARVO_TCP_LOWER_OPTION(GetPrecedence, ZelInt32 *)
ZEL_SARVO_TCP_LOWER_OPTION(SetPrecedence, ZelInt32)
ZEL_SARVO_TCP_LOWER_OPTION(GetExtraOption, ZelBool *)
ZEL_SARVO_TCP_LOWER_OPTION(SetExtraOption, ZelBool)

ZelInt32 ZelCsSarvoProxyTcpTransportConnectionGetState(ZelTransportConnection *connection)
{
    if (connection == NULL || connection->plugIn == NULL || connection->plugIn->Send != TcpSend)
        return -1;
    ZelCsSarvoProxyTcpConnection *c = ConnectionOf(connection);
    ZelMutexLock(&c->mutex);
    ZelInt32 state = (ZelInt32)c->state;
    ZelMutexUnlock(&c->mutex);
    return state;
}

// Receiver of the lower sockets -----------------------------------------------------------

static void *ReceiverNewConnection(ZelTransportReceiver *receiver, ZelTransportSocket *, ZelTransportConnection *lower,
                                   ZelTransport *)
{
    ZelCsSarvoProxyTcpSocket *s = SocketOfReceiver(receiver);
    ZelCsSarvoProxyTcpConnection *c = ZelCsSarvoProxyTcpTransportConnectionCreate(s, NULL, NULL, lower);
    if (c == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyReceiverNewConnection: SarvoProxyTcpTransportConnectionCreate failed.");
        return NULL;
    }
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy new incoming connection %p (base %p) created from socket %p",
                  (void *)c, (void *)lower, (void *)s);
    ZelTransportReceiver *owner = OwnerOf(s);
    void *userData = owner != NULL ? ZelTransportReceiverNewConnection(owner, &s->base, &c->base, &s->transport->base)
                                   : NULL;
    if (userData == NULL)
    {
        // The lower transport destroys its connection when this returns null.
        c->lowerConnection = NULL;
        ConnectionFree(c);
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyReceiverNewConnection: TransportReceiverNewConnection failed.");
        return NULL;
    }
    c->userData = userData;
    return c;
}

// Tells the owner how the connection ended: a connection it never saw
// complete fails its connect, an open one closes.
static void NotifyOwner(ZelCsSarvoProxyTcpConnection *c, ZelUint32 oldState)
{
    ZelTransportReceiver *owner = OwnerOf(c->socket);
    if (owner == NULL)
        return;
    if (oldState == PROXY_TCP_CONNECTING || oldState == PROXY_TCP_OPENING)
        ZelTransportReceiverConnectComplete(owner, &c->base, c->userData, ZEL_FALSE);
    else if (oldState == PROXY_TCP_OPEN)
        ZelTransportReceiverConnectionClosed(owner, &c->base, c->userData);
}

static void ReceiverConnectComplete(ZelTransportReceiver *, ZelTransportConnection *, void *userData, ZelBool success)
{
    ZelCsSarvoProxyTcpConnection *c = (ZelCsSarvoProxyTcpConnection *)userData;
    ZelMutexLock(&c->mutex);
    if (c->state != PROXY_TCP_CONNECTING)
    {
        c->state = PROXY_TCP_CLOSED;
        ZelMutexUnlock(&c->mutex);
        return;
    }
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy connection %p (base %p) complete (success = %d)", (void *)c,
                  (void *)c->lowerConnection, success ? 1 : 0);
    if (success)
    {
        c->state = PROXY_TCP_OPENING;
        if (ZelCsSarvoProxyTcpTransportSendConnectRequest(c))
        {
            ZelMutexUnlock(&c->mutex);
            return;
        }
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyReceiverConnectComplete: SendConnectRequest failed.");
    }
    c->state = PROXY_TCP_CLOSED;
    ZelMutexUnlock(&c->mutex);
    ZelTransportReceiver *owner = OwnerOf(c->socket);
    if (owner != NULL)
        ZelTransportReceiverConnectComplete(owner, &c->base, c->userData, ZEL_FALSE);
}

static void ReceiverConnectionClosed(ZelTransportReceiver *, ZelTransportConnection *, void *userData)
{
    ZelCsSarvoProxyTcpConnection *c = (ZelCsSarvoProxyTcpConnection *)userData;
    ZelMutexLock(&c->mutex);
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy connection %p (base %p) closed", (void *)c,
                  (void *)c->lowerConnection);
    ZelUint32 old = c->state;
    c->state = PROXY_TCP_CLOSED;
    ZelMutexUnlock(&c->mutex);
    if (old == PROXY_TCP_CONNECTING)
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyReceiverConnectionClosed: Received close on connection which has not yet completed.");
    NotifyOwner(c, old);
}

// Runs an owner callback with the connection's mutex released.
#define ZEL_SARVO_TCP_UNLOCKED(c, call) \
    do                                  \
    {                                   \
        ZelMutexUnlock(&(c)->mutex);    \
        call;                           \
        ZelMutexLock(&(c)->mutex);      \
    } while (0)

// Sends the commands queued before the tunnel opened; false when one could
// not be sent (the rest are dropped: skipping one would corrupt the stream).
static bool SendPending(ZelCsSarvoProxyTcpConnection *c)
{
    while (c->pending != NULL)
    {
        ZelCsSarvoProxyPending *p = c->pending;
        c->pending = p->next;
        if (c->pending == NULL)
            c->pendingTail = NULL;
        bool sent = ZelCsSarvoProxySendCommand(&c->framer, c->lowerConnection, &p->buffer) != 0;
        ZelAllocatorDeallocate(c->allocator, p, sizeof(*p));
        if (!sent)
        {
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING, "FramerRecv: Could not send buffered data, data will be lost.");
            PendingClear(c);
            return false;
        }
    }
    c->pendingBytes = 0;
    return true;
}

// One complete command, mutex held.
static void ZelCsSarvoProxyTcpTransportFramerRecv(ZelStreamFramer *, const ZelUint8 *data, ZelUint32 length, ZelBool,
                                                  ZelUint32, void *userData)
{
    ZelCsSarvoProxyTcpConnection *c = (ZelCsSarvoProxyTcpConnection *)userData;
    if (length == 0)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING, "FramerRecv %p provided zero length message.", (void *)c);
        return;
    }
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "FramerRecv %p complete message received (len=%lu).", (void *)c,
                  (unsigned long)length);
    ZelUint32 type = SarvoProxyGetMessageType(data, length);
    ZelTransportReceiver *owner = OwnerOf(c->socket);
    switch (c->state)
    {
    case PROXY_TCP_CONNECTING:
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING, "FramerRecv: Unexpected message received from SarvoProxy while opening TCP connection.");
        return;
    case PROXY_TCP_OPENING:
        if (type == SARVO_PROXY_OPEN_TCP_OK)
        {
            c->state = PROXY_TCP_OPEN;
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "FramerRecv: Sarvo Proxy connection %p (base %p) complete through proxy server",
                          (void *)c, (void *)c->lowerConnection);
            bool ok = SendPending(c);
            if (!ok)
                c->state = PROXY_TCP_CLOSED;
            if (owner != NULL)
            {
                if (ok)
                    ZEL_SARVO_TCP_UNLOCKED(c, ZelTransportReceiverConnectComplete(owner, &c->base, c->userData, ZEL_TRUE));
                else
                    ZEL_SARVO_TCP_UNLOCKED(c, ZelTransportReceiverConnectionClosed(owner, &c->base, c->userData));
            }
            return;
        }
        c->state = PROXY_TCP_CLOSED;
        if (type == SARVO_PROXY_OPEN_TCP_FAILED)
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy connection %p (base %p) failed through proxy server", (void *)c,
                          (void *)c->lowerConnection);
        else
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING, "SarvoProxyReceiverProcessData: Unexpected message received from Sarvo Proxy while waiting for connect result.");
        if (owner != NULL)
            ZEL_SARVO_TCP_UNLOCKED(c, ZelTransportReceiverConnectComplete(owner, &c->base, c->userData, ZEL_FALSE));
        return;
    case PROXY_TCP_OPEN:
    {
        const ZelUint8 *body = NULL;
        ZelUint32 bodyLength = 0;
        if (type == SARVO_PROXY_TCP_DATA_IN && SarvoProxyGetTcpData(data, length, &body, &bodyLength))
        {
            if (owner != NULL)
                ZEL_SARVO_TCP_UNLOCKED(c, ZelTransportReceiverProcessData(owner, &c->base, c->userData, body,
                                                                          bodyLength, 0, 0));
            return;
        }
        if (type == SARVO_PROXY_TCP_DATA_IN)
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING, "FramerRecv: Empty or bad TcpData Message received from SarvoProxy, closing connection %p",
                          (void *)c);
        else if (type == SARVO_PROXY_TCP_CLOSED)
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "FramerRecv:Received from SarvoProxy on connection %p", (void *)c);
        else
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING, "FramerRecv: Unexpected Message Type (%u) received from SarvoProxy, closing connection %p",
                          type, (void *)c);
        c->state = PROXY_TCP_CLOSED;
        if (owner != NULL)
            ZEL_SARVO_TCP_UNLOCKED(c, ZelTransportReceiverConnectionClosed(owner, &c->base, c->userData));
        return;
    }
    default:
        return;
    }
}

static void ReceiverProcessData(ZelTransportReceiver *receiver, ZelTransportConnection *, void *userData,
                                const ZelUint8 *data, ZelUint32 length, ZelUint32, ZelUint32 passOn)
{
    ZelCsSarvoProxyTcpConnection *c = (ZelCsSarvoProxyTcpConnection *)userData;
    ZelCsSarvoProxyTcpSocket *s = SocketOfReceiver(receiver);
    // The lower connection is read under the lock: a stop on another thread
    // clears it there.
    ZelMutexLock(&c->mutex);
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_DEBUG, "Sarvo Proxy connection %p (base %p) received data", (void *)c,
                  (void *)c->lowerConnection);
    if (c->state == PROXY_TCP_CONNECTING || c->state == PROXY_TCP_CLOSED)
    {
        ZelMutexUnlock(&c->mutex);
        return;
    }
    if (c->remoteAddress == NULL)
    {
        ZelMutexUnlock(&c->mutex);
        ZelTransportReceiver *owner = OwnerOf(s);
        if (owner != NULL)
            ZelTransportReceiverProcessData(owner, &c->base, c->userData, data, length, 0, passOn);
        return;
    }
    if (c->inFramer)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyReceiverProcessData connection %p (base %p) failed, framer already in use.",
                      (void *)c, (void *)c->lowerConnection);
        ZelMutexUnlock(&c->mutex);
        return;
    }
    c->inFramer = 1;
    c->framerThread = ZelThreadGetCurrentId();
    if (!ZelStreamFramerProcessData(&c->framer.framer, data, length, ZelCsSarvoProxyTcpTransportFramerRecv, c))
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                      "SarvoProxyReceiverProcessData connection %p (base %p) StreamFramer error, data probably invalid or corrupted.",
                      (void *)c, (void *)c->lowerConnection);
        // A stream that lost its framing cannot be trusted for anything that
        // follows: the tunnel ends here.
        ZelUint32 old = c->state;
        c->state = PROXY_TCP_CLOSED;
        if (!c->destroyDelayed && old != PROXY_TCP_CLOSED)
            ZEL_SARVO_TCP_UNLOCKED(c, NotifyOwner(c, old));
    }
    c->inFramer = 0;
    bool delayed = c->destroyDelayed != 0;
    bool destroySocket = false;
    if (delayed && __atomic_sub_fetch(&s->delayedConnections, 1, __ATOMIC_ACQ_REL) == 0)
        destroySocket = __atomic_load_n(&s->destroyPending, __ATOMIC_ACQUIRE) != 0;
    ZelMutexUnlock(&c->mutex);
    if (delayed)
    {
        c->destroyDelayed = 0;
        ConnectionDestroy(c);
    }
    if (destroySocket)
        SocketFree(s);
}

static void ReceiverProcessPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint32,
                                  ZelTransport *, const ZelTransportAddress *, const ZelTransportPacketInfo *)
{
}

// The transport ----------------------------------------------------------------------

ZelCsSarvoProxyTcpTransport *ZelCsSarvoProxyTcpTransportConstruct(ZelCsSarvoProxyTcpTransport *transport,
                                                                  const char *registerName, ZelTransport *tcpTransport,
                                                                  ZelUint8 useTls, const ZelString *caList,
                                                                  const ZelString *proxyAddress,
                                                                  ZelAllocator *allocator)
{
    if (transport == NULL || tcpTransport == NULL || proxyAddress == NULL || allocator == NULL)
        return NULL;
    memset((void *)transport, 0, sizeof(*transport));
    if (!ZelCsSarvoProxyLowerConstruct(&transport->lower, "ProxyTcpTransportConstruct", registerName,
                                       ZEL_SARVO_TCP_DEFAULT_NAME, tcpTransport, useTls, caList, proxyAddress,
                                       allocator))
        return NULL;
    ZelTransportPlugInConstruct(&transport->transportPlugIn, TcpCreateSocket, NULL, TcpDestroySocket,
                                TcpConstructDefaultAddress, TcpConstructAddressFromSocketAddress,
                                TcpConstructAddressFromString, TcpCopyAddressPlugInData, TcpDestructAddressPlugInData,
                                TcpGetAddressAsStr, ZelStringCStr(&transport->lower.registerName), 1, 0, 0);
    ZelTransportSocketPlugInConstruct(&transport->socketPlugIn, TcpSocketStart, TcpSocketStop,
                                      TcpSocketCreateConnection, TcpSocketDestroyConnection, TcpSocketGetLocalAddress,
                                      NULL, NULL, NULL, NULL, TcpSocketGetPrecedence, TcpSocketSetPrecedence,
                                      TcpSocketIsAddressCompatible);
    ZelTransportConnectionPlugInConstruct(&transport->connectionPlugIn, TcpGetConnectState, TcpShutDown, TcpSend,
                                          TcpSendMsg, TcpGetLocalAddress, TcpGetRemoteAddress,
                                          TcpGetRemoteAddressAsStr, TcpGetSendBufferSize, TcpSetSendBufferSize,
                                          TcpGetReceiveBufferSize, TcpSetReceiveBufferSize, TcpGetPrecedence,
                                          TcpSetPrecedence, TcpGetExtraOption, TcpSetExtraOption);
    ZelTransportReceiverPlugInConstruct(&transport->receiverPlugIn, ReceiverNewConnection, ReceiverConnectComplete,
                                        ReceiverConnectionClosed, ReceiverProcessData, ReceiverProcessPacket);
    transport->base.plugIn = &transport->transportPlugIn;
    transport->openTimeout = ZEL_SARVO_PROXY_TCP_OPEN_TIMEOUT;
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO,
                  "Sarvo Proxy TCP Client transport %p constructed (registerName:%s, proxyAddress:%s, useTls:%d, caList=%s)",
                  (void *)transport, ZelStringCStr(&transport->lower.registerName), ZelStringCStr(proxyAddress),
                  transport->lower.useTls, caList != NULL ? ZelStringCStr(caList) : "NULL");
    return transport;
}

void ZelCsSarvoProxyTcpTransportSetOpenTimeout(ZelCsSarvoProxyTcpTransport *transport, ZelTimerManager *timerManager,
                                               ZelTime timeout)
{
    if (transport == NULL)
        return;
    transport->timerManager = timerManager;
    transport->openTimeout = timeout != 0 ? timeout : ZEL_SARVO_PROXY_TCP_OPEN_TIMEOUT;
}

void ZelCsSarvoProxyTcpTransportDestruct(ZelCsSarvoProxyTcpTransport *transport)
{
    if (transport == NULL)
        return;
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Destructing Sarvo Proxy TCP Client transport %p", (void *)transport);
    ZelCsSarvoProxyLowerDestruct(&transport->lower);
}
