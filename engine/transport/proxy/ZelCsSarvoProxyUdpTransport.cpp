// The proxied UDP transport: addresses, sockets and their creation on the
// proxy, datagrams both ways, pings and the replacement of the control
// connection.
#include "ZelCsSarvoProxyUdpTransport.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "ZelTime.h"

#define ZEL_SARVO_UDP_DEFAULT_NAME "SarvoProxyUDP"

typedef struct ZelCsSarvoProxyUdpConnection
{
    ZelTransportConnection base;
    ZelCsSarvoProxyUdpTransport *transport;
    ZelCsSarvoProxyUdpSocket *socket;
    ZelTransportAddress remoteAddress;
    void *userData;
    ZelAllocator *allocator;
} ZelCsSarvoProxyUdpConnection;

// A control connection and the lower socket it was made on.
typedef struct ControlPair
{
    ZelTransportSocket *socket;
    ZelTransportConnection *connection;
} ControlPair;

static inline ZelCsSarvoProxyUdpTransport *TransportOf(ZelTransport *t)
{
    return (ZelCsSarvoProxyUdpTransport *)((char *)t - offsetof(ZelCsSarvoProxyUdpTransport, base));
}
static inline ZelCsSarvoProxyUdpSocket *SocketOf(ZelTransportSocket *s)
{
    return (ZelCsSarvoProxyUdpSocket *)((char *)s - offsetof(ZelCsSarvoProxyUdpSocket, base));
}
static inline ZelCsSarvoProxyUdpSocket *SocketOfReceiver(ZelTransportReceiver *r)
{
    return (ZelCsSarvoProxyUdpSocket *)((char *)r - offsetof(ZelCsSarvoProxyUdpSocket, receiver));
}
static inline ZelCsSarvoProxyUdpConnection *ConnectionOf(ZelTransportConnection *c)
{
    return (ZelCsSarvoProxyUdpConnection *)((char *)c - offsetof(ZelCsSarvoProxyUdpConnection, base));
}

static ControlPair TakePair(ZelTransportSocket **socket, ZelTransportConnection **connection)
{
    ControlPair pair = {*socket, *connection};
    *socket = NULL;
    *connection = NULL;
    return pair;
}

// Destroys a pair taken out of a socket; called without its mutex (the
// lower transport may call back).
static void DestroyPair(ZelTransport *lowerTransport, ControlPair pair)
{
    if (pair.connection != NULL)
        ZelTransportSocketDestroyConnection(pair.socket, pair.connection);
    if (pair.socket != NULL)
        ZelTransportDestroySocket(lowerTransport, pair.socket);
}

// Releases the mutex to destroy pair and takes it again.
static void DestroyPairUnlocked(ZelCsSarvoProxyUdpSocket *s, ControlPair pair)
{
    if (pair.socket == NULL && pair.connection == NULL)
        return;
    ZelMutexUnlock(&s->mutex);
    DestroyPair(s->lowerTransport, pair);
    ZelMutexLock(&s->mutex);
}

static void ZelCsSarvoProxyUdpTransportSocketSwitchToReplacement(ZelCsSarvoProxyUdpSocket *s, ControlPair *handed);

// Addresses --------------------------------------------------------------------------

// Attaches data with text (or "0.0.0.0:0" when null) to address, and the
// socket address when the text is exactly a numeric one. The address, or null.
static ZelTransportAddress *ZelCsSarvoProxyUdpTransportAddressCreate(ZelAllocator *allocator,
                                                                      ZelTransportAddress *address, const char *text,
                                                                      ZelUint32 length)
{
    ZelCsSarvoProxyUdpAddressData *data =
        (ZelCsSarvoProxyUdpAddressData *)ZelAllocatorAllocate(allocator, sizeof(ZelCsSarvoProxyUdpAddressData));
    if (data == NULL)
        return NULL;
    data->allocator = allocator;
    if (text == NULL)
    {
        text = "0.0.0.0:0";
        length = 9;
    }
    if (ZelStringConstructCStrLen(&data->text, text, length, allocator) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportAddressCreate: Could not construct the address string.");
        ZelAllocatorDeallocate(allocator, data, sizeof(*data));
        return NULL;
    }
    ZelTransportAddressSetPlugInData(address, data);
    ZelSocketAddress socketAddress;
    if (length > 0 && ZelSocketAddressParseCStrLen(ZelStringCStr(&data->text), length, &socketAddress))
        ZelTransportAddressSetSocketAddress(address, &socketAddress);
    return address;
}

static const ZelString *AddressText(const ZelTransportAddress *address)
{
    const ZelCsSarvoProxyUdpAddressData *data =
        (const ZelCsSarvoProxyUdpAddressData *)ZelTransportAddressGetPlugInData(address);
    return data != NULL ? &data->text : NULL;
}

static ZelTransportAddress *UdpConstructDefaultAddress(ZelTransport *transport, ZelTransportAddress *address)
{
    return ZelCsSarvoProxyUdpTransportAddressCreate(TransportOf(transport)->lower.allocator, address, NULL, 0);
}

static ZelTransportAddress *UdpConstructAddressFromSocketAddress(ZelTransport *transport, ZelTransportAddress *address,
                                                                 const ZelSocketAddress *socketAddress)
{
    char text[128];
    ZelUint32 n = ZelSocketAddressFormat(socketAddress, text, sizeof(text));
    if (n == 0 || n >= sizeof(text))
        return NULL;
    return ZelCsSarvoProxyUdpTransportAddressCreate(TransportOf(transport)->lower.allocator, address, text, n);
}

static ZelTransportAddress *UdpConstructAddressFromString(ZelTransport *transport, ZelTransportAddress *address,
                                                          const char *text, ZelUint32 length)
{
    return ZelCsSarvoProxyUdpTransportAddressCreate(TransportOf(transport)->lower.allocator, address, text, length);
}

static ZelBool UdpCopyAddressPlugInData(ZelTransport *, ZelTransportAddress *destination, const ZelTransportAddress *,
                                        void *sourceData)
{
    const ZelCsSarvoProxyUdpAddressData *from = (const ZelCsSarvoProxyUdpAddressData *)sourceData;
    return ZelCsSarvoProxyUdpTransportAddressCreate(from->allocator, destination, ZelStringCStr(&from->text),
                                                    ZelStringLength(&from->text)) != NULL;
}

static void UdpDestructAddressPlugInData(ZelTransport *, ZelTransportAddress *, void *data)
{
    ZelCsSarvoProxyUdpAddressData *d = (ZelCsSarvoProxyUdpAddressData *)data;
    ZelStringDestruct(&d->text);
    ZelAllocatorDeallocate(d->allocator, d, sizeof(*d));
}

static ZelUint32 CopyText(const ZelString *text, char *buffer, ZelUint32 size)
{
    ZelUint32 length = text != NULL ? ZelStringLength(text) : 0;
    if (size > 0)
    {
        ZelUint32 n = length < size - 1 ? length : size - 1;
        if (n > 0)
            memcpy(buffer, ZelStringCStr(text), n);
        buffer[n] = '\0';
    }
    return length;
}

static ZelUint32 UdpGetAddressAsStr(ZelTransport *, const ZelTransportAddress *address, char *buffer, ZelUint32 size)
{
    return CopyText(AddressText(address), buffer, size);
}

// Requests (mutex held) ----------------------------------------------------------------

static bool SendOnControl(ZelCsSarvoProxyUdpSocket *s, ZelDataBuffer *command)
{
    if (!s->framerValid || s->controlConnection == NULL)
    {
        ZelDataBufferDestruct(command);
        return false;
    }
    return ZelCsSarvoProxySendCommand(&s->framer, s->controlConnection, command) != 0;
}

static bool ZelCsSarvoProxyUdpTransportSendCreateUdpRequest(ZelCsSarvoProxyUdpSocket *s)
{
    ZelDataBuffer command;
    if (SarvoProxyCreateUdpConstruct(&command, ZelCsSarvoProxyGetPortNum(AddressText(&s->localAddress))) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSendCreateUdpRequest: Can not construct Create Udp command.");
        return false;
    }
    return SendOnControl(s, &command);
}

static bool SarvoProxyUdpTransportSendStartUdpRequest(ZelCsSarvoProxyUdpSocket *s)
{
    ZelDataBuffer command;
    if (SarvoProxyStartUdpConstruct(&command) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSendStartUdpRequest: Can not construct Start Udp command.");
        return false;
    }
    return SendOnControl(s, &command);
}

static bool ZelCsSarvoProxyUdpTransportSendPingRequest(ZelCsSarvoProxyUdpSocket *s)
{
    ZelDataBuffer command;
    if (SarvoProxyPingConstruct(&command, s->pingSequence, 1) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSendPingRequest: Can not construct Ping command.");
        return false;
    }
    return SendOnControl(s, &command);
}

static bool ZelCsSarvoProxyUdpTransportSendReplaceUdpRequest(ZelCsSarvoProxyUdpSocket *s)
{
    if (!s->proxyUdpAddressValid)
        return false;
    ZelDataBuffer command;
    if (SarvoProxyReplaceUdpConstruct(&command, ZelCsSarvoProxyGetPortNum(&s->proxyUdpAddress)) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSendReplaceUdpRequest: Can not construct Replace Udp command.");
        return false;
    }
    return SendOnControl(s, &command);
}

// Pings and replacement (mutex held) -------------------------------------------------------

static void ZelCsSarvoProxyUdpTransportSocketPingRequest(ZelCsSarvoProxyUdpSocket *s)
{
    if (s->pingState == PROXY_PING_IDLE)
        s->lastRoundTrip = ZEL_SARVO_PROXY_ROUND_TRIP_LIMIT;
    s->pingSequence++;
    s->pingState = PROXY_PING_OUTSTANDING;
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Client socket %p (base %p) sending ping request %u.", (void *)s,
                  (void *)s->controlConnection, s->pingSequence);
    s->pingSentTime = ZelTimeGetCurrentMonotonicTime();
    // A failed send needs nothing here: the unanswered ping leads to a
    // replacement one period later.
    ZelCsSarvoProxyUdpTransportSendPingRequest(s);
}

static void ZelCsSarvoProxyUdpTransportSocketPingResponse(ZelCsSarvoProxyUdpSocket *s, ZelUint32 sequence)
{
    if (s->pingState != PROXY_PING_OUTSTANDING || sequence != s->pingSequence)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Client socket %p (base %p) old ping response received.",
                      (void *)s, (void *)s->controlConnection);
        return;
    }
    ZelTime roundTrip = ZelTimeGetCurrentMonotonicTime() - s->pingSentTime;
    if (roundTrip >= ZEL_SARVO_PROXY_ROUND_TRIP_LIMIT || roundTrip >= s->lastRoundTrip + ZEL_SARVO_PROXY_ROUND_TRIP_GROWTH)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                      "Sarvo Proxy UDP Client socket %p (base %p) ping response took too long (%lld ms), will initiate a "
                      "TCP replacement.",
                      (void *)s, (void *)s->controlConnection, (long long)(roundTrip / ZEL_TIME_NS_PER_MS));
        s->pingState = PROXY_PING_REPLACE;
        return;
    }
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Client socket %p (base %p) ping response OK (%lld ms).",
                  (void *)s, (void *)s->controlConnection, (long long)(roundTrip / ZEL_TIME_NS_PER_MS));
    s->lastRoundTrip = roundTrip;
    s->pingState = PROXY_PING_ANSWERED;
}

// Starts a control connection to replace the current one; *connected when
// it completed at once.
static bool ZelCsSarvoProxyUdpTransportSocketInitiateReplacement(ZelCsSarvoProxyUdpSocket *s, bool *connected)
{
    ZelCsSarvoProxyUdpTransport *t = s->transport;
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Client socket %p (base %p) initiating replacement TCP connection.",
                  (void *)s, (void *)s->controlConnection);
    ZelTransportAddress local;
    if (ZelTransportAddressConstructDefault(&local, s->lowerTransport) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSocketInitiateReplacement: Could not construct default transport address.");
        return false;
    }
    // The replacement authenticates the proxy exactly as the first control
    // connection did: a replacement without checks would hand the socket to
    // whoever answers.
    if (!ZelCsSarvoProxyLowerSetTls(&t->lower, &local))
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSocketInitiateReplacement: TlsTransportAddressSetTlsInfo or TlsTransportAddressSetTlsCipherList failed.");
        ZelTransportAddressDestruct(&local);
        return false;
    }
    s->replacementSocket = ZelTransportCreateSocket(s->lowerTransport, &local);
    ZelTransportAddressDestruct(&local);
    if (s->replacementSocket == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSocketInitiateReplacement: Could not create transport socket.");
        return false;
    }
    ZelTransportSocketStart(s->replacementSocket, &s->receiver);
    s->replacementStart = ZelTimeGetCurrentMonotonicTime();
    ZelInt32 state = ZEL_TRANSPORT_CONNECT_FAILED;
    s->replacementConnection = ZelTransportSocketCreateConnection(s->replacementSocket, &t->lower.proxyAddress, s, &state);
    if (s->replacementConnection == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSocketInitiateReplacement: TransportCreateConnection failed.");
        ControlPair pair = TakePair(&s->replacementSocket, &s->replacementConnection);
        DestroyPairUnlocked(s, pair);
        return false;
    }
    *connected = state == ZEL_TRANSPORT_CONNECT_CONNECTED;
    return true;
}

static void ZelCsSarvoProxyUdpTransportSocketCheckReplacement(ZelCsSarvoProxyUdpSocket *s)
{
    if (s->switchPending)
        return;
    if (s->replacementConnection != NULL)
    {
        if (ZelTimeGetCurrentMonotonicTime() - s->replacementStart < ZEL_SARVO_PROXY_REPLACEMENT_WAIT)
            return;
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                      "Sarvo Proxy UDP Client socket %p (base %p) replacement TCP connect took too long, aborting.",
                      (void *)s, (void *)s->controlConnection);
        DestroyPairUnlocked(s, TakePair(&s->replacementSocket, &s->replacementConnection));
        if (s->state == PROXY_UDP_CLOSED)
            return;
    }
    bool connected = false;
    if (!ZelCsSarvoProxyUdpTransportSocketInitiateReplacement(s, &connected))
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                      "SarvoProxyUdpTransportSocketCheckReplacement: Sarvo Proxy UDP socket %p (base %p) couldn't "
                      "initiate replacement TCP connection.",
                      (void *)s, (void *)s->controlConnection);
        return;
    }
    if (connected)
    {
        ControlPair handed = {NULL, NULL};
        ZelCsSarvoProxyUdpTransportSocketSwitchToReplacement(s, &handed);
        DestroyPairUnlocked(s, handed);
    }
}

static void ZelCsSarvoProxyUdpTransportSocketSwitchToReplacement(ZelCsSarvoProxyUdpSocket *s, ControlPair *handed)
{
    if (s->inFramer)
    {
        s->switchPending = 1;
        return;
    }
    // Whatever the old connection left half received belongs to it alone.
    if (s->framerValid)
        ZelPacketStreamFramerDestruct(&s->framer);
    if (ZelPacketStreamFramerConstruct(&s->framer, ZEL_TRUE, s->allocator) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSocketSwitchToReplacement: PacketStreamFramerConstruct failed.");
        s->state = PROXY_UDP_CLOSED;
        s->framerValid = 0;
        *handed = TakePair(&s->replacementSocket, &s->replacementConnection);
        return;
    }
    s->framerValid = 1;
    ControlPair earlierReplaced = TakePair(&s->replacedSocket, &s->replacedConnection);
    ControlPair oldCurrent = TakePair(&s->controlSocket, &s->controlConnection);
    ControlPair replacement = TakePair(&s->replacementSocket, &s->replacementConnection);
    s->replacedSocket = oldCurrent.socket;
    s->replacedConnection = oldCurrent.connection;
    s->controlSocket = replacement.socket;
    s->controlConnection = replacement.connection;
    if (!ZelCsSarvoProxyUdpTransportSendReplaceUdpRequest(s))
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO,
                      "Sarvo Proxy UDP Client socket %p (base %p) SendReplaceUdpRequest failed, will have to retry the "
                      "TCP connection.",
                      (void *)s, (void *)s->controlConnection);
        s->controlSocket = oldCurrent.socket;
        s->controlConnection = oldCurrent.connection;
        s->replacedSocket = earlierReplaced.socket;
        s->replacedConnection = earlierReplaced.connection;
        *handed = replacement;
        return;
    }
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Client socket %p (base %p) switching to new TCP connection.",
                  (void *)s, (void *)s->controlConnection);
    s->pingState = PROXY_PING_IDLE;
    *handed = earlierReplaced;
}

static void ZelCsSarvoProxyUdpTransportPingTimer(ZelTimer *timer, void *data)
{
    ZelCsSarvoProxyUdpSocket *s = (ZelCsSarvoProxyUdpSocket *)data;
    ZelMutexLock(&s->mutex);
    if (s->state == PROXY_UDP_CLOSED)
    {
        ZelMutexUnlock(&s->mutex);
        return;
    }
    if (s->controlConnection == NULL || s->pingState == PROXY_PING_OUTSTANDING)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                      "Sarvo Proxy UDP Client socket %p (base %p) will initiate a TCP replacement (TCP conn = %p).",
                      (void *)s, (void *)s->controlConnection, (void *)s->controlConnection);
        s->pingState = PROXY_PING_REPLACE;
    }
    if (s->pingState == PROXY_PING_REPLACE)
        ZelCsSarvoProxyUdpTransportSocketCheckReplacement(s);
    else
        ZelCsSarvoProxyUdpTransportSocketPingRequest(s);
    // The next period: the same timer restarted from its own callback.
    if (s->state != PROXY_UDP_CLOSED)
        ZelTimerStart(timer, ZEL_SARVO_PROXY_PING_PERIOD);
    ZelMutexUnlock(&s->mutex);
}

static void ZelCsSarvoProxyUdpTransportSocketStartPingTimer(ZelCsSarvoProxyUdpSocket *s)
{
    s->pingTimer = ZelTimerCreate(ZelCsSarvoProxyUdpTransportPingTimer, s, s->timerManager, s->allocator);
    if (s->pingTimer == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                      "SarvoProxyUdpTransportSocketStartPingTimer: Sarvo Proxy UDP socket %p (base %p) pingTimer creation failed.",
                      (void *)s, (void *)s->controlConnection);
        return;
    }
    if (!ZelTimerStart(s->pingTimer, ZEL_SARVO_PROXY_PING_PERIOD))
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                      "SarvoProxyUdpTransportSocketStartPingTimer: Sarvo Proxy UDP socket %p (base %p) pingTimer start failed.",
                      (void *)s, (void *)s->controlConnection);
        ZelTimerDestroy(s->pingTimer);
        s->pingTimer = NULL;
    }
}

// Received commands (mutex held) ------------------------------------------------------------

static void DeliverDatagram(ZelCsSarvoProxyUdpSocket *s, const ZelUint8 *message, ZelUint32 length)
{
    ZelString text;
    const ZelUint8 *datagram = NULL;
    ZelUint32 datagramLength = 0;
    if (!SarvoProxyGetUdpData(message, length, &text, &datagram, &datagramLength))
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                      "SarvoProxyUdpTransportFramerRecv: Empty or bad UdpData Message received from SarvoProxy for socket %p (base %p)",
                      (void *)s, (void *)s->controlConnection);
        return;
    }
    ZelTransportAddress source;
    if (ZelTransportAddressConstructFromString(&source, &s->transport->base, ZelStringCStr(&text),
                                               ZelStringLength(&text)) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                      "SarvoProxyUdpTransportFramerRecv: TransportAddressConstructFromString failed on message from "
                      "SarvoProxy socket %p (base %p), ignoring message",
                      (void *)s, (void *)s->controlConnection);
        ZelStringDestruct(&text);
        return;
    }
    ZelTransportReceiver *owner = s->ownerReceiver;
    if (owner != NULL)
    {
        ZelMutexUnlock(&s->mutex);
        ZelTransportReceiverProcessPacket(owner, &s->base, datagram, datagramLength, &s->transport->base, &source, NULL);
        ZelMutexLock(&s->mutex);
    }
    ZelTransportAddressDestruct(&source);
    ZelStringDestruct(&text);
}

static void ZelCsSarvoProxyUdpTransportFramerRecv(ZelStreamFramer *, const ZelUint8 *message, ZelUint32 length,
                                                   ZelBool, ZelUint32, void *userData)
{
    ZelCsSarvoProxyUdpSocket *s = (ZelCsSarvoProxyUdpSocket *)userData;
    void *base = (void *)s->controlConnection;
    if (length == 0)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING, "FramerRecv on UDP socket %p (base %p) provided zero length message.",
                      (void *)s, base);
        return;
    }
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "FramerRecv on UDP socket %p (base %p) complete message received (len=%lu).",
                  (void *)s, base, (unsigned long)length);
    ZelUint32 type = SarvoProxyGetMessageType(message, length);
    switch (s->state)
    {
    case PROXY_UDP_CONNECTING:
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                      "FramerRecv: Unexpected message (type %u) received from SarvoProxy while opening TCP connection for UDP.",
                      type);
        return;
    case PROXY_UDP_CREATING:
        if (type == SARVO_PROXY_CREATE_UDP_OK)
        {
            s->state = PROXY_UDP_CREATED;
            ZelString text;
            if (SarvoProxyGetUdpCreateSuccess(message, length, &text))
            {
                ZelStringSwap(&s->proxyUdpAddress, &text);
                ZelStringDestruct(&text);
                ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO,
                              "SarvoProxyUdpTransportFramerRecv: Sarvo Proxy UDP socket %p (base %p) created through proxy server",
                              (void *)s, base);
                s->proxyUdpAddressValid = 1;
                ZelCsSarvoProxyUdpTransportSocketStartPingTimer(s);
            }
            else
            {
                ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportFramerRecv: SarvoProxyGetUdpCreateSuccess failed.");
                s->state = PROXY_UDP_CLOSED;
            }
        }
        else if (type == SARVO_PROXY_CREATE_UDP_FAILED)
        {
            s->state = PROXY_UDP_CLOSED;
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP socket %p (base %p) failed through proxy server", (void *)s,
                          base);
        }
        else
        {
            s->state = PROXY_UDP_CLOSED;
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                          "SarvoProxyUdpTransportFramerRecv: Unexpected message (type %u) received from Sarvo Proxy while "
                          "waiting for Create UDP result.",
                          type);
        }
        ZelSemaphoreRelease(&s->createDone);
        return;
    case PROXY_UDP_CREATED:
        break;
    default:
        return;
    }
    ZelUint32 parameter = 0;
    switch (type)
    {
    case SARVO_PROXY_UDP_DATA:
        DeliverDatagram(s, message, length);
        return;
    case SARVO_PROXY_START_UDP_OK:
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "SarvoProxyUdpTransportFramerRecv: Start UDP socket %p (base %p) succeeded.",
                      (void *)s, base);
        return;
    case SARVO_PROXY_START_UDP_FAILED:
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                      "SarvoProxyUdpTransportFramerRecv: Start UDP socket %p (base %p) failed, no data will be received.",
                      (void *)s, base);
        return;
    case SARVO_PROXY_UDP_SEND_FAILED:
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING, "SarvoProxyUdpTransportFramerRecv: UDP data send on socket %p (base %p) failed.",
                      (void *)s, base);
        return;
    case SARVO_PROXY_PING_RESPONSE:
        if (!SarvoProxyGetParameter(message, length, &parameter))
        {
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                          "SarvoProxyUdpTransportFramerRecv: Bad ping response on UDP socket %p (base %p), ignoring.",
                          (void *)s, base);
            return;
        }
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "SarvoProxyUdpTransportFramerRecv: Ping response %u on UDP socket %p (base %p) received.",
                      parameter, (void *)s, base);
        ZelCsSarvoProxyUdpTransportSocketPingResponse(s, parameter);
        return;
    case SARVO_PROXY_REPLACE_UDP_OK:
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "SarvoProxyUdpTransportFramerRecv: Replace UDP socket %p (base %p) succeeded.",
                      (void *)s, base);
        DestroyPairUnlocked(s, TakePair(&s->replacedSocket, &s->replacedConnection));
        return;
    case SARVO_PROXY_REPLACE_UDP_FAILED:
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                      "SarvoProxyUdpTransportFramerRecv: Replace UDP socket %p (base %p) failed, marking UDP socket as bad.",
                      (void *)s, base);
        s->state = PROXY_UDP_CLOSED;
        return;
    default:
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                      "SarvoProxyUdpTransportFramerRecv: Unexpected Message Type (%u) received from SarvoProxy, marking "
                      "UDP socket %p (base %p) as bad.",
                      type, (void *)s, base);
        s->state = PROXY_UDP_CLOSED;
        return;
    }
}

// Receiver of the control connections ------------------------------------------------------

static void *ReceiverNewConnection(ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *,
                                   ZelTransport *)
{
    return NULL;
}

static void ReceiverConnectComplete(ZelTransportReceiver *receiver, ZelTransportConnection *lower, void *,
                                    ZelBool success)
{
    ZelCsSarvoProxyUdpSocket *s = SocketOfReceiver(receiver);
    ZelTransport *lowerTransport = s->lowerTransport;
    ZelMutexLock(&s->mutex);
    if (lower != NULL && lower == s->controlConnection)
    {
        if (s->state != PROXY_UDP_CONNECTING)
        {
            s->state = PROXY_UDP_CLOSED;
        }
        else if (!success)
        {
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP socket %p (base %p) connection to SarvoProxy server failed.",
                          (void *)s, (void *)lower);
            s->state = PROXY_UDP_CLOSED;
            ZelSemaphoreRelease(&s->createDone);
        }
        else
        {
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO,
                          "Sarvo Proxy UDP socket %p (base %p) connection complete, sending Create Socket request.",
                          (void *)s, (void *)lower);
            s->state = PROXY_UDP_CREATING;
            if (!ZelCsSarvoProxyUdpTransportSendCreateUdpRequest(s))
            {
                ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyReceiverConnectComplete: SarvoProxyUdpTransportSendCreateUdpRequest failed.");
                s->state = PROXY_UDP_CLOSED;
                ZelSemaphoreRelease(&s->createDone);
            }
        }
        ZelMutexUnlock(&s->mutex);
        return;
    }
    if (lower != NULL && lower == s->replacementConnection)
    {
        ControlPair handed = {NULL, NULL};
        if (s->state == PROXY_UDP_CLOSED)
        {
        }
        else if (success)
        {
            ZelCsSarvoProxyUdpTransportSocketSwitchToReplacement(s, &handed);
        }
        else
        {
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                          "Sarvo Proxy UDP socket %p (base %p) replacement connection attempt to SarvoProxy server failed",
                          (void *)s, (void *)lower);
            handed = TakePair(&s->replacementSocket, &s->replacementConnection);
        }
        ZelMutexUnlock(&s->mutex);
        DestroyPair(lowerTransport, handed);
        return;
    }
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Socket %p (base %p) connection complete on unassociated connection",
                  (void *)s, (void *)lower);
    ZelMutexUnlock(&s->mutex);
}

static void ReceiverConnectionClosed(ZelTransportReceiver *receiver, ZelTransportConnection *lower, void *)
{
    ZelCsSarvoProxyUdpSocket *s = SocketOfReceiver(receiver);
    ZelTransport *lowerTransport = s->lowerTransport;
    ControlPair pair = {NULL, NULL};
    ZelMutexLock(&s->mutex);
    if (lower != NULL && lower == s->controlConnection)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Socket %p (base %p) lost TCP connection.", (void *)s,
                      (void *)lower);
        pair = TakePair(&s->controlSocket, &s->controlConnection);
        if (s->state == PROXY_UDP_CREATING)
        {
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Socket %p (base %p) lost TCP connection while creating the socket.",
                          (void *)s, (void *)lower);
            s->state = PROXY_UDP_CLOSED;
            ZelSemaphoreRelease(&s->createDone);
        }
    }
    else if (lower != NULL && lower == s->replacementConnection)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Socket %p (base %p) lost replacement TCP connection.",
                      (void *)s, (void *)lower);
        pair = TakePair(&s->replacementSocket, &s->replacementConnection);
    }
    else if (lower != NULL && lower == s->replacedConnection)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Socket %p (base %p) replaced TCP connection closed.",
                      (void *)s, (void *)lower);
        pair = TakePair(&s->replacedSocket, &s->replacedConnection);
    }
    else
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Socket %p (base %p) lost unassociated connection.", (void *)s,
                      (void *)lower);
    }
    ZelMutexUnlock(&s->mutex);
    DestroyPair(lowerTransport, pair);
}

static void SocketFree(ZelCsSarvoProxyUdpSocket *s);

static void ReceiverProcessData(ZelTransportReceiver *receiver, ZelTransportConnection *lower, void *,
                                const ZelUint8 *data, ZelUint32 length, ZelUint32, ZelUint32)
{
    ZelCsSarvoProxyUdpSocket *s = SocketOfReceiver(receiver);
    // Once the mutex is released the socket may be gone: nothing of it is
    // read after that but this copy.
    ZelTransport *lowerTransport = s->lowerTransport;
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_DEBUG, "Sarvo Proxy UDP socket %p (base %p) received data", (void *)s, (void *)lower);
    ZelMutexLock(&s->mutex);
    if (s->state == PROXY_UDP_CONNECTING || s->state == PROXY_UDP_CLOSED || lower != s->controlConnection)
    {
        ZelMutexUnlock(&s->mutex);
        return;
    }
    // ZelCsSarvoProxyUdpTransportSocketEnterFramer
    if (!s->framerValid || s->inFramer)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR,
                      s->inFramer ? "SarvoProxyUdpTransportSocketEnterFramer socket %p (base %p) failed, framer already in use."
                                  : "SarvoProxyUdpTransportSocketEnterFramer socket %p (base %p) failed, framer destroyed.",
                      (void *)s, (void *)lower);
        ZelMutexUnlock(&s->mutex);
        return;
    }
    s->inFramer = 1;
    s->framerThread = ZelThreadGetCurrentId();
    if (!ZelStreamFramerProcessData(&s->framer.framer, data, length, ZelCsSarvoProxyUdpTransportFramerRecv, s))
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING,
                      "SarvoProxyReceiverProcessData socket %p (base %p) StreamFramer error, data probably invalid or corrupted.",
                      (void *)s, (void *)lower);
        // Nothing after a framing error can be told apart from garbage.
        s->state = PROXY_UDP_CLOSED;
    }
    // Leave the framer, making a switch that was put off meanwhile.
    s->inFramer = 0;
    ControlPair handed = {NULL, NULL};
    if (!s->destroyPending && s->switchPending)
    {
        s->switchPending = 0;
        if (s->state != PROXY_UDP_CLOSED)
            ZelCsSarvoProxyUdpTransportSocketSwitchToReplacement(s, &handed);
    }
    bool destroy = s->destroyPending != 0;
    ZelMutexUnlock(&s->mutex);
    DestroyPair(lowerTransport, handed);
    if (destroy)
        SocketFree(s);
}

static void ReceiverProcessPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint32,
                                  ZelTransport *, const ZelTransportAddress *, const ZelTransportPacketInfo *)
{
}

// Sockets ----------------------------------------------------------------------------------

static void CreateTimerExpired(ZelTimer *, void *data)
{
    ZelSemaphoreRelease(&((ZelCsSarvoProxyUdpSocket *)data)->createDone);
}

static ZelCsSarvoProxyUdpSocket *ZelCsSarvoProxyUdpTransportSocketCreate(ZelCsSarvoProxyUdpTransport *t,
                                                                          const ZelTransportAddress *local)
{
    ZelAllocator *allocator = t->lower.allocator;
    ZelCsSarvoProxyUdpSocket *s =
        (ZelCsSarvoProxyUdpSocket *)ZelAllocatorAllocate(allocator, sizeof(ZelCsSarvoProxyUdpSocket));
    if (s == NULL)
        return NULL;
    memset((void *)s, 0, sizeof(*s));
    if (ZelTransportAddressConstructCopy(&s->localAddress, local) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportSocketCreate: TransportAddressConstructCopy failed.");
        ZelAllocatorDeallocate(allocator, s, sizeof(*s));
        return NULL;
    }
    const char *failure = NULL;
    if (ZelMutexConstruct(&s->mutex) == NULL)
        failure = "ProxyUdpTransportSocketCreate: MutexConstruct failed.";
    else if (ZelSemaphoreConstruct(&s->createDone, 0) == NULL)
    {
        ZelMutexDestruct(&s->mutex);
        failure = "ProxyUdpTransportSocketCreate: SemaphoreConstruct failed.";
    }
    else if (ZelPacketStreamFramerConstruct(&s->framer, ZEL_TRUE, allocator) == NULL)
    {
        ZelSemaphoreDestruct(&s->createDone);
        ZelMutexDestruct(&s->mutex);
        failure = "ProxyUdpTransportSocketCreate: PacketStreamFramerConstruct failed.";
    }
    if (failure != NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "%s", failure);
        ZelTransportAddressDestruct(&s->localAddress);
        ZelAllocatorDeallocate(allocator, s, sizeof(*s));
        return NULL;
    }
    ZelStringConstructDefault(&s->proxyUdpAddress, allocator);
    s->base.plugIn = &t->socketPlugIn;
    s->receiver.plugIn = &t->receiverPlugIn;
    s->transport = t;
    s->lowerTransport = t->lower.lowerTransport;
    s->timerManager = t->timerManager;
    s->allocator = allocator;
    s->framerValid = 1;
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Client socket %p (base %p) created", (void *)s, (void *)NULL);
    return s;
}

static bool ZelCsSarvoProxyUdpTransportSocketInitiateAndWait(ZelCsSarvoProxyUdpSocket *s)
{
    ZelCsSarvoProxyUdpTransport *t = s->transport;
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO,
                  "Sarvo Proxy UDP Client socket %p (base %p) initiating connection to SarvoProxy server and creating the socket",
                  (void *)s, (void *)NULL);
    ZelTransportAddress local;
    if (ZelTransportAddressConstructDefault(&local, s->lowerTransport) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSocketInitiateAndWait: Could not construct default transport address.");
        return false;
    }
    if (!ZelCsSarvoProxyLowerSetTls(&t->lower, &local))
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSocketInitiateAndWait: TlsTransportAddressSetTlsInfo or TlsTransportAddressSetTlsCipherList failed.");
        ZelTransportAddressDestruct(&local);
        return false;
    }
    ZelTransportSocket *control = ZelTransportCreateSocket(s->lowerTransport, &local);
    ZelTransportAddressDestruct(&local);
    if (control == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSocketInitiateAndWait: Could not create transport socket.");
        return false;
    }
    ZelTransportSocketStart(control, &s->receiver);
    ZelMutexLock(&s->mutex);
    s->controlSocket = control;
    ZelInt32 state = ZEL_TRANSPORT_CONNECT_FAILED;
    s->controlConnection = ZelTransportSocketCreateConnection(control, &t->lower.proxyAddress, s, &state);
    if (s->controlConnection == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSocketInitiateAndWait: TransportCreateConnection failed.");
        ControlPair pair = TakePair(&s->controlSocket, &s->controlConnection);
        ZelMutexUnlock(&s->mutex);
        DestroyPair(s->lowerTransport, pair);
        return false;
    }
    if (state == ZEL_TRANSPORT_CONNECT_CONNECTED)
    {
        s->state = PROXY_UDP_CREATING;
        if (!ZelCsSarvoProxyUdpTransportSendCreateUdpRequest(s))
        {
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSocketInitiateAndWait: SarvoProxyUdpTransportSendCreateUdpRequest failed.");
            s->state = PROXY_UDP_CLOSED;
            ZelMutexUnlock(&s->mutex);
            return false;
        }
    }
    ZelTimer *timer = ZelTimerCreate(CreateTimerExpired, s, s->timerManager, s->allocator);
    if (timer == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportSocketInitiateAndWait: Could not create timer, not waiting for CreateSocket to complete.");
    }
    else if (!ZelTimerStart(timer, ZEL_SARVO_PROXY_CREATE_WAIT))
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportSocketInitiateAndWait: Could not start timer, not waiting for CreateSocket to complete.");
        ZelTimerDestroy(timer);
    }
    else
    {
        ZelMutexUnlock(&s->mutex);
        ZelSemaphoreWait(&s->createDone);
        ZelTimerStop(timer);
        ZelMutexLock(&s->mutex);
        ZelTimerDestroy(timer);
    }
    if (s->state != PROXY_UDP_CREATED)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportSocketInitiateAndWait: Attempt to create UDP socket on ProxyServer failed or timed out.");
        s->state = PROXY_UDP_CLOSED;
        ZelMutexUnlock(&s->mutex);
        return false;
    }
    ZelMutexUnlock(&s->mutex);
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Client socket %p (base %p) created on SarvoProxy server", (void *)s,
                  (void *)NULL);
    return true;
}

// The control connection as the owner's log lines show it: a socket thread
// switching to a replacement writes it under the mutex.
static void *ControlForLog(ZelCsSarvoProxyUdpSocket *s)
{
    ZelMutexLock(&s->mutex);
    void *control = (void *)s->controlConnection;
    ZelMutexUnlock(&s->mutex);
    return control;
}

static void UdpSocketStop(ZelTransportSocket *socket)
{
    ZelCsSarvoProxyUdpSocket *s = SocketOf(socket);
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP socket %p (base %p) stopping", (void *)s, ControlForLog(s));
    ZelMutexLock(&s->mutex);
    s->state = PROXY_UDP_CLOSED;
    if (s->pingTimer != NULL)
    {
        ZelTimer *timer = s->pingTimer;
        ZelMutexUnlock(&s->mutex);
        ZelTimerStop(timer);
        ZelMutexLock(&s->mutex);
        ZelTimerDestroy(timer);
        s->pingTimer = NULL;
    }
    ControlPair pairs[3] = {TakePair(&s->controlSocket, &s->controlConnection),
                            TakePair(&s->replacementSocket, &s->replacementConnection),
                            TakePair(&s->replacedSocket, &s->replacedConnection)};
    ZelMutexUnlock(&s->mutex);
    for (ControlPair &pair : pairs)
        DestroyPair(s->lowerTransport, pair);
}

static void SocketFree(ZelCsSarvoProxyUdpSocket *s)
{
    if (s->framerValid)
        ZelPacketStreamFramerDestruct(&s->framer);
    ZelStringDestruct(&s->proxyUdpAddress);
    ZelSemaphoreDestruct(&s->createDone);
    ZelMutexDestruct(&s->mutex);
    ZelTransportAddressDestruct(&s->localAddress);
    ZelAllocatorDeallocate(s->allocator, s, sizeof(*s));
}

// ZelCsSarvoProxyUdpTransportSocketDestroy
static void SocketDestroy(ZelCsSarvoProxyUdpSocket *s)
{
    UdpSocketStop(&s->base);
    ZelMutexLock(&s->mutex);
    // A framer run on another thread (the answer that ended a creation wakes
    // the creating thread while the parse goes on) still uses the socket:
    // like a run on this thread, it frees the socket when it leaves.
    if (s->inFramer)
    {
        s->destroyPending = 1;
        ZelMutexUnlock(&s->mutex);
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Destroy of Sarvo Proxy socket %p (base %p) delayed until end of framer callback",
                      (void *)s, (void *)NULL);
        return;
    }
    ZelMutexUnlock(&s->mutex);
    SocketFree(s);
}

static ZelTransportSocket *UdpCreateSocket(ZelTransport *transport, const ZelTransportAddress *local)
{
    ZelCsSarvoProxyUdpTransport *t = TransportOf(transport);
    if (local == NULL || local->transport != transport)
        return NULL;
    ZelCsSarvoProxyUdpSocket *s = ZelCsSarvoProxyUdpTransportSocketCreate(t, local);
    if (s == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketCreate failed.");
        return NULL;
    }
    if (!ZelCsSarvoProxyUdpTransportSocketInitiateAndWait(s))
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketInitiateAndWait failed.");
        SocketDestroy(s);
        return NULL;
    }
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Client socket %p (base %p) created", (void *)s,
                  ControlForLog(s));
    return &s->base;
}

static void UdpDestroySocket(ZelTransport *transport, ZelTransportSocket *socket)
{
    ZelCsSarvoProxyUdpTransport *t = TransportOf(transport);
    if (socket == NULL || socket->plugIn != &t->socketPlugIn)
        return;
    ZelCsSarvoProxyUdpSocket *s = SocketOf(socket);
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Destroying Sarvo Proxy UDP Client socket %p (base %p)", (void *)s,
                  ControlForLog(s));
    SocketDestroy(s);
}

// Creates the second socket of a pair on the text host:port; null on failure.
static ZelTransportSocket *CreateOnText(ZelTransport *transport, const char *text)
{
    ZelTransportAddress address;
    if (ZelTransportAddressConstructFromString(&address, transport, text, (ZelUint32)strlen(text)) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportCreateSocketPair: TransportAddressConstructFromString failed with new address string.");
        return NULL;
    }
    ZelTransportSocket *socket = UdpCreateSocket(transport, &address);
    ZelTransportAddressDestruct(&address);
    if (socket == NULL)
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportCreateSocketPair: creation of second socket failed.");
    return socket;
}

static ZelBool UdpCreateSocketPair(ZelTransport *transport, const ZelTransportAddress *first,
                                   const ZelTransportAddress *second, ZelTransportSocket **firstSocket,
                                   ZelTransportSocket **secondSocket)
{
    *secondSocket = NULL;
    *firstSocket = UdpCreateSocket(transport, first);
    if (*firstSocket == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportCreateSocketPair: creation of first socket failed.");
        return ZEL_FALSE;
    }
    const ZelString *secondText = second != NULL ? AddressText(second) : NULL;
    if (secondText != NULL && ZelCsSarvoProxyGetPortNum(secondText) != 0)
    {
        *secondSocket = UdpCreateSocket(transport, second);
        if (*secondSocket == NULL)
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportCreateSocketPair: creation of second socket failed using specified address.");
    }
    else
    {
        ZelTransportAddress local;
        ZelUint16 port = 0;
        if (!ZelTransportSocketGetLocalAddress(*firstSocket, &local))
        {
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportCreateSocketPair: TransportSocketGetLocalAddress failed.");
        }
        else
        {
            port = ZelCsSarvoProxyGetPortNum(AddressText(&local));
            ZelTransportAddressDestruct(&local);
            if (port == 0)
                ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportCreateSocketPair: SarvoProxyUdpTransportGetPortNum failed on local address.");
            else if (port == 65535)
                ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportCreateSocketPair: socket1 port number at end of range, aborting.");
        }
        // SarvoProxyUdpTransportConstructNewAddress: the base address's host
        // with the port above the first socket's proxy port.
        const ZelString *baseText = secondText != NULL ? secondText : AddressText(first);
        const char *all = baseText != NULL ? ZelStringCStr(baseText) : "";
        const char *colon = strchr(all, ':');
        size_t hostLength = colon != NULL ? (size_t)(colon - all) : strlen(all);
        if (port != 0 && port != 65535)
        {
            if (hostLength == 0)
            {
                ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportCreateSocketPair: SarvoProxyUdpTransportConstructNewAddress failed with local address string.");
            }
            else
            {
                char text[300];
                snprintf(text, sizeof(text), "%.*s:%u", (int)(hostLength < 256 ? hostLength : 256), all,
                         (unsigned)port + 1);
                *secondSocket = CreateOnText(transport, text);
            }
        }
    }
    if (*secondSocket == NULL)
    {
        UdpDestroySocket(transport, *firstSocket);
        *firstSocket = NULL;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool UdpSocketStart(ZelTransportSocket *socket, ZelTransportReceiver *receiver)
{
    ZelCsSarvoProxyUdpSocket *s = SocketOf(socket);
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP socket %p (base %p) starting", (void *)s, ControlForLog(s));
    ZelMutexLock(&s->mutex);
    bool sent = false;
    if (s->ownerReceiver != NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_WARNING, "SarvoProxyUdpTransportSocketStart: SocketStart called on an already started socket, ignoring");
    }
    else
    {
        s->ownerReceiver = receiver;
        sent = SarvoProxyUdpTransportSendStartUdpRequest(s);
        if (!sent)
        {
            ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSocketStart: SarvoProxyUdpTransportSendStartUdpRequest failed, socket marked as closed");
            s->state = PROXY_UDP_CLOSED;
        }
    }
    ZelMutexUnlock(&s->mutex);
    return sent ? ZEL_TRUE : ZEL_FALSE;
}

static ZelTransportConnection *UdpSocketCreateConnection(ZelTransportSocket *socket, const ZelTransportAddress *remote,
                                                         void *userData, ZelInt32 *connectState)
{
    ZelCsSarvoProxyUdpSocket *s = SocketOf(socket);
    *connectState = ZEL_TRANSPORT_CONNECT_FAILED;
    if (remote == NULL || remote->transport != &s->transport->base)
        return NULL;
    ZelMutexLock(&s->mutex);
    bool closed = s->state == PROXY_UDP_CLOSED;
    ZelMutexUnlock(&s->mutex);
    if (closed)
        return NULL;
    ZelCsSarvoProxyUdpConnection *c =
        (ZelCsSarvoProxyUdpConnection *)ZelAllocatorAllocate(s->allocator, sizeof(ZelCsSarvoProxyUdpConnection));
    if (c == NULL)
        return NULL;
    if (ZelTransportAddressConstructCopy(&c->remoteAddress, remote) == NULL)
    {
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSocketCreateConnection: TransportAddressConstructCopy failed.");
        ZelAllocatorDeallocate(s->allocator, c, sizeof(*c));
        return NULL;
    }
    c->base.plugIn = &s->transport->connectionPlugIn;
    c->transport = s->transport;
    c->socket = s;
    c->userData = userData;
    c->allocator = s->allocator;
    *connectState = ZEL_TRANSPORT_CONNECT_CONNECTED;
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP socket %p (base %p) created connection %p (base %p)", (void *)s,
                  ControlForLog(s), (void *)c, (void *)NULL);
    return &c->base;
}

static void UdpSocketDestroyConnection(ZelTransportSocket *socket, ZelTransportConnection *connection)
{
    ZelCsSarvoProxyUdpSocket *s = SocketOf(socket);
    if (connection == NULL)
        return;
    ZelCsSarvoProxyUdpConnection *c = ConnectionOf(connection);
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP socket %p (base %p) destroying connection %p (base %p)", (void *)s,
                  (void *)NULL, (void *)c, (void *)NULL);
    ZelTransportAddressDestruct(&c->remoteAddress);
    ZelAllocatorDeallocate(c->allocator, c, sizeof(*c));
}

static ZelBool UdpSocketGetLocalAddress(ZelTransportSocket *socket, ZelTransportAddress *address)
{
    ZelCsSarvoProxyUdpSocket *s = SocketOf(socket);
    ZelCsSarvoProxyAddressInit(address, &s->transport->base);
    ZelMutexLock(&s->mutex);
    bool ok = s->state == PROXY_UDP_CREATED &&
              ZelCsSarvoProxyUdpTransportAddressCreate(s->allocator, address, ZelStringCStr(&s->proxyUdpAddress),
                                                       ZelStringLength(&s->proxyUdpAddress)) != NULL;
    ZelMutexUnlock(&s->mutex);
    if (!ok)
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoProxyUdpTransportSocketGetLocalAddress failed for UDP socket %p (base %p)",
                      (void *)s, (void *)NULL);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

static ZelBool UdpSocketIsAddressCompatible(ZelTransportSocket *, const ZelTransportAddress *) { return ZEL_TRUE; }

// Connections ------------------------------------------------------------------------------

static ZelBool SendDatagram(ZelCsSarvoProxyUdpConnection *c, const ZelGatherBuffer *buffers, ZelUint32 count, bool list)
{
    ZelCsSarvoProxyUdpSocket *s = c->socket;
    ZelMutexLock(&s->mutex);
    if (s->state != PROXY_UDP_CREATED)
    {
        ZelMutexUnlock(&s->mutex);
        return ZEL_FALSE;
    }
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_DEBUG,
                  list ? "Sarvo Proxy UDP connection %p (base %p) sending message list"
                       : "Sarvo Proxy UDP connection %p (base %p) sending message",
                  (void *)c, (void *)NULL);
    ZelDataBuffer command;
    bool ok = false;
    if (SarvoProxyUdpDataConstructFromBufs(&command, buffers, count, AddressText(&c->remoteAddress)) == NULL)
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR,
                      list ? "SarvoProxyUdpTransportSendUdpDataRequestFromBufs: Can not construct Udp Data command."
                           : "SarvoProxyUdpTransportSendUdpDataRequest: Can not construct Udp Data command.");
    else
        ok = SendOnControl(s, &command);
    if (!ok)
        ZEL_SARVO_LOG(ZEL_LOG_LEVEL_ERROR,
                      list ? "Sarvo Proxy UDP connection %p (base %p) send message bufs on socket %p (base %p) failed - "
                             "SarvoProxyUdpTransportSendUdpDataRequestFromBuf failed"
                           : "Sarvo Proxy UDP connection %p (base %p) send message on socket %p (base %p) failed - "
                             "SarvoProxyUdpTransportSendUdpDataRequest failed",
                      (void *)c, (void *)NULL, (void *)s, (void *)s->controlConnection);
    ZelMutexUnlock(&s->mutex);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

static ZelBool UdpSend(ZelTransportConnection *connection, const void *data, ZelUint32 length)
{
    if (data == NULL || length == 0)
        return ZEL_FALSE;
    ZelGatherBuffer one = {data, length};
    return SendDatagram(ConnectionOf(connection), &one, 1, false);
}

static ZelBool UdpSendMsg(ZelTransportConnection *connection, const ZelGatherBuffer *buffers, ZelUint32 count)
{
    return SendDatagram(ConnectionOf(connection), buffers, count, true);
}

static ZelBool UdpConnectionGetLocalAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    return UdpSocketGetLocalAddress(&ConnectionOf(connection)->socket->base, address);
}

static ZelBool UdpConnectionGetRemoteAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    return ZelTransportAddressConstructCopy(address, &ConnectionOf(connection)->remoteAddress) != NULL;
}

static ZelUint32 UdpGetRemoteAddressAsStr(ZelTransportConnection *connection, char *buffer, ZelUint32 size)
{
    return CopyText(AddressText(&ConnectionOf(connection)->remoteAddress), buffer, size);
}

// The transport ----------------------------------------------------------------------

ZelCsSarvoProxyUdpSocket *ZelCsSarvoProxyUdpTransportSocketGet(ZelTransportSocket *socket)
{
    if (socket == NULL || socket->plugIn == NULL || socket->plugIn->Start != UdpSocketStart)
        return NULL;
    return SocketOf(socket);
}

ZelCsSarvoProxyUdpTransport *ZelCsSarvoProxyUdpTransportConstruct(ZelCsSarvoProxyUdpTransport *transport,
                                                                  const char *registerName, ZelTransport *tcpTransport,
                                                                  ZelUint8 useTls, const ZelString *caList,
                                                                  const ZelString *proxyAddress,
                                                                  ZelTimerManager *timerManager,
                                                                  ZelAllocator *allocator)
{
    if (transport == NULL || tcpTransport == NULL || proxyAddress == NULL || timerManager == NULL || allocator == NULL)
        return NULL;
    memset((void *)transport, 0, sizeof(*transport));
    if (!ZelCsSarvoProxyLowerConstruct(&transport->lower, "ProxyUdpTransportConstruct", registerName,
                                       ZEL_SARVO_UDP_DEFAULT_NAME, tcpTransport, useTls, caList, proxyAddress,
                                       allocator))
        return NULL;
    transport->timerManager = timerManager;
    ZelTransportPlugInConstruct(&transport->transportPlugIn, UdpCreateSocket, UdpCreateSocketPair, UdpDestroySocket,
                                UdpConstructDefaultAddress, UdpConstructAddressFromSocketAddress,
                                UdpConstructAddressFromString, UdpCopyAddressPlugInData, UdpDestructAddressPlugInData,
                                UdpGetAddressAsStr, ZelStringCStr(&transport->lower.registerName), 0, 1, 1);
    ZelTransportSocketPlugInConstruct(&transport->socketPlugIn, UdpSocketStart, UdpSocketStop,
                                      UdpSocketCreateConnection, UdpSocketDestroyConnection, UdpSocketGetLocalAddress,
                                      NULL, NULL, NULL, NULL, NULL, NULL, UdpSocketIsAddressCompatible);
    ZelTransportConnectionPlugInConstruct(&transport->connectionPlugIn, NULL, NULL, UdpSend, UdpSendMsg,
                                          UdpConnectionGetLocalAddress, UdpConnectionGetRemoteAddress,
                                          UdpGetRemoteAddressAsStr, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    ZelTransportReceiverPlugInConstruct(&transport->receiverPlugIn, ReceiverNewConnection, ReceiverConnectComplete,
                                        ReceiverConnectionClosed, ReceiverProcessData, ReceiverProcessPacket);
    transport->base.plugIn = &transport->transportPlugIn;
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Proxy UDP Client transport %p constructed (proxyAddress:%s, useTls:%d, caList=%s)",
                  (void *)transport, ZelStringCStr(proxyAddress), transport->lower.useTls,
                  caList != NULL ? ZelStringCStr(caList) : "NULL");
    return transport;
}

void ZelCsSarvoProxyUdpTransportDestruct(ZelCsSarvoProxyUdpTransport *transport)
{
    if (transport == NULL)
        return;
    ZEL_SARVO_LOG(ZEL_LOG_LEVEL_INFO, "Destructing Sarvo Proxy UDP Client transport %p", (void *)transport);
    ZelCsSarvoProxyLowerDestruct(&transport->lower);
}
