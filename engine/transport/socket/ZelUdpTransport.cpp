// The UDP transport.
#include "ZelUdpTransport.h"

#include <stddef.h>
#include <string.h>

#include "ZelPlainTransport.h"
#include "ZelHost.h"
#include "ZelLog.h"
#include "ZelRandom.h"
#include "ZelTime.h"
#include "ZelTransport.h"

#define ZEL_UDP_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelTransportGetLogCategory(), __VA_ARGS__)
#define ZEL_UDP_CONTAINER_OF(pointer, type, member) ((type *)((char *)(pointer) - offsetof(type, member)))

namespace {

const ZelUint32 kBatchBytes = ZEL_UDP_RECEIVE_BATCH * ZEL_UDP_RECEIVE_BUFFER;

enum Parity
{
    kAnyParity,
    kEven,
    kOdd
};

struct ZelUdpSocket
{
    ZelTransportSocket base;
    ZelSocket socket;
    ZelSocketListener listener;
    ZelTransportReceiver *receiver;
    ZelUdpEngineEntry *entry;
    ZelUdpTransport *transport;
    // Set by the engine thread while it hands over a batch of this socket;
    // whoever destroys or stops the socket meanwhile (from ProcessPacket,
    // since a call from another thread first waits for the callback to
    // return) clears it and marks the entry's batch ended.
    ZelUint8 inBatch;
};

struct ZelUdpConnection
{
    ZelTransportConnection base;
    ZelSocketAddress remote;
    ZelUdpSocket *socket;
};

inline ZelUdpTransport *TransportOf(ZelTransport *t) { return ZEL_UDP_CONTAINER_OF(t, ZelUdpTransport, base); }
inline ZelUdpSocket *SocketOf(ZelTransportSocket *s) { return ZEL_UDP_CONTAINER_OF(s, ZelUdpSocket, base); }
inline ZelUdpConnection *ConnectionOf(ZelTransportConnection *c)
{
    return ZEL_UDP_CONTAINER_OF(c, ZelUdpConnection, base);
}

const ZelTransportPlugIn *UdpTable();
const ZelTransportSocketPlugIn *UdpSocketTable();
const ZelTransportConnectionPlugIn *UdpConnectionTable();

void LogReceiveError(ZelTransportStatus status)
{
    if (status == ZEL_TRANSPORT_STATUS_CONNECTION_RESET || status == ZEL_TRANSPORT_STATUS_CONNECTION_REFUSED)
        ZEL_UDP_LOG(ZEL_LOG_LEVEL_DEBUG, "Normal error receiving packet: %s", ZelTransportStatusGetName(status));
    else if (status != ZEL_TRANSPORT_STATUS_WOULD_BLOCK)
        ZEL_UDP_LOG(ZEL_LOG_LEVEL_ERROR, "Error receiving packet: %s", ZelTransportStatusGetName(status));
}

// Ends the batch being handed over, if any: the socket is going away or its
// receiver is being forgotten.
void EndBatch(ZelUdpSocket *s)
{
    if (s->inBatch)
    {
        s->inBatch = 0;
        s->entry->batchEnded = 1;
    }
}

void ZelUdpSocketReceive(ZelSocketListener *, const ZelTransportPacketInfo *info, void *userData)
{
    ZelUdpSocket *s = (ZelUdpSocket *)userData;
    ZelUdpEngineEntry *entry = s->entry;
    ZelTransport *transport = &s->transport->base;
    ZelSocketDatagram datagrams[ZEL_UDP_RECEIVE_BATCH];
    for (ZelUint32 i = 0; i < ZEL_UDP_RECEIVE_BATCH; i++)
    {
        datagrams[i].buffer = entry->buffer + (size_t)i * ZEL_UDP_RECEIVE_BUFFER;
        datagrams[i].size = ZEL_UDP_RECEIVE_BUFFER - 1;
    }
    ZelUint32 count = 0;
    ZelTransportStatus status = ZelSocketReceiveBatch(&s->socket, datagrams, ZEL_UDP_RECEIVE_BATCH, &count);
    if (status != ZEL_TRANSPORT_STATUS_OK)
    {
        LogReceiveError(status);
        return;
    }
    // Only the entry, the transport and this stack frame may be used once
    // the batch ended: the socket may have been freed.
    entry->batchEnded = 0;
    s->inBatch = 1;
    ZelUint32 packets = 0, bytes = 0;
    for (ZelUint32 i = 0; i < count && !entry->batchEnded; i++)
    {
        ZelSocketDatagram *d = &datagrams[i];
        if (d->status != ZEL_TRANSPORT_STATUS_OK)
        {
            LogReceiveError(d->status);
            continue;
        }
        ZelUint8 *data = (ZelUint8 *)d->buffer;
        data[d->length] = 0;
        ZelTransportAddress from;
        if (ZelTransportAddressConstructFromSocketAddress(&from, transport, &d->source) == NULL)
        {
            ZEL_UDP_LOG(ZEL_LOG_LEVEL_ERROR, "Error constructing transport address");
            continue;
        }
        if (s->receiver != NULL)
            ZelTransportReceiverProcessPacket(s->receiver, &s->base, data, d->length, transport, &from, info);
        packets++;
        bytes += d->length;
        ZelTransportAddressDestruct(&from);
    }
    if (!entry->batchEnded)
        s->inBatch = 0;
    if (packets == 0)
        return;
    ZelEngineEntryAge(entry, info->callbackTime);
    __atomic_fetch_add(&entry->packets, packets, __ATOMIC_RELAXED);
    __atomic_fetch_add(&entry->bytes, bytes, __ATOMIC_RELAXED);
}

// One bind attempt. fixed tells whether the port was given (no retries then).
bool OpenOnce(ZelSocket *socket, const ZelSocketAddress *address, ZelUint16 low, ZelUint16 high, Parity parity,
              bool *fixed, ZelUint16 *port)
{
    ZelSocketAddress at = *address;
    *fixed = true;
    if (at.port == 0)
    {
        if (low == high)
            at.port = low;
        else if (low == 0 && high == 65535)
            *fixed = false;
        else
        {
            *fixed = false;
            if (low == 0)
                low = 1;
            ZelUint8 random[2];
            if (!ZelRandomGetBytes(random, 2))
            {
                ZEL_UDP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get random local port");
                return false;
            }
            ZelUint32 width = (ZelUint32)high - low + 1;
            ZelUint32 chosen = low + ((ZelUint32)random[0] << 8 | random[1]) % width;
            if (parity == kEven)
                chosen &= ~1u;
            else if (parity == kOdd)
                chosen |= 1u;
            at.port = (ZelUint16)chosen;
        }
    }
    if (ZelSocketConstructUdp(socket, &at, NULL) == NULL)
        return false;
    ZelSocketAddress bound;
    if (ZelSocketGetLocalAddress(socket, &bound) != ZEL_TRANSPORT_STATUS_OK)
    {
        ZEL_UDP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to obtain socket local address");
        ZelSocketDestruct(socket);
        return false;
    }
    if (parity != kAnyParity && (bound.port % 2 == 1) != (parity == kOdd))
    {
        ZelSocketDestruct(socket);
        return false;
    }
    *port = bound.port;
    return true;
}

// Opens with retries on the following ports; the full range falls back to
// 49152-65535 once.
bool OpenWithRetries(ZelSocket *socket, const ZelSocketAddress *address, ZelUint16 low, ZelUint16 high)
{
    for (int round = 0; round < 2; round++)
    {
        bool fixed = true;
        ZelUint16 port = 0;
        if (OpenOnce(socket, address, low, high, kAnyParity, &fixed, &port))
            return true;
        if (fixed)
            return false;
        ZelUint32 lowest = low == 0 ? 1 : low;
        ZelUint32 candidates = (ZelUint32)high - lowest + 1;
        ZelUint32 tries = candidates < 64 ? candidates : 64;
        ZelUint32 next = lowest + (ZelUint32)(port % (candidates ? candidates : 1));
        for (ZelUint32 i = 0; i < tries; i++)
        {
            next = next >= high ? lowest : next + 1;
            ZelSocketAddress at = *address;
            at.port = (ZelUint16)next;
            if (ZelSocketConstructUdp(socket, &at, NULL) != NULL)
                return true;
        }
        if (!(low == 0 && high == 65535))
            return false;
        low = 49152;
    }
    return false;
}

ZelUdpSocket *NewSocket(ZelUdpTransport *t, ZelUdpEngineEntry *entry)
{
    ZelUdpSocket *s = ZelPlainSocketAllocate<ZelUdpSocket>(t, UdpSocketTable());
    if (s == NULL)
        return NULL;
    s->entry = entry;
    s->socket.handle = -1;
    return s;
}

void FinishSocket(ZelUdpSocket *s)
{
    ZelSocketSetNonBlocking(&s->socket, ZEL_TRUE);
    ZelSocketListenerConstruct(&s->listener, &s->socket);
    ZelSocketListenerSetCallbackWithPacketInfo(&s->listener, ZelUdpSocketReceive, ZEL_SOCKET_CONDITION_READABLE, s);
    __atomic_fetch_add(&s->entry->sockets, 1, __ATOMIC_RELAXED);
}

ZelTransportSocket *CreateSocket(ZelTransport *transport, const ZelTransportAddress *local)
{
    ZelUdpTransport *t = TransportOf(transport);
    const ZelSocketAddress *sa = ZelTransportAddressGetSocketAddress(local);
    if (sa == NULL)
        return NULL;
    ZelUint16 low, high;
    ZelPlainTransportPortRange(local, &low, &high);
    ZelUdpSocket *s = NewSocket(t, &t->entries[ZelUdpTransportPickEngine(t)]);
    if (s == NULL)
        return NULL;
    if (!OpenWithRetries(&s->socket, sa, low, high))
    {
        ZelAllocatorDeallocate(t->allocator, s, sizeof(*s));
        return NULL;
    }
    FinishSocket(s);
    return &s->base;
}

// Searches an even port for the first socket and the next odd one for the
// second.
bool SearchPair(ZelSocket *first, ZelSocket *second, const ZelSocketAddress *a, const ZelSocketAddress *b,
                ZelUint16 low, ZelUint16 high, ZelUint16 *ports)
{
    ZelUint32 lowest = (low + 1u) & ~1u, highest = high % 2 == 1 ? high : (ZelUint32)high - 1;
    if (lowest == 0 && !(low == 0 && high == 65535))
        lowest = 2;
    if (highest <= lowest)
        return false;
    ZelUint32 pairs = (highest - lowest + 1) / 2;
    ZelUint32 tries = pairs < 64 ? pairs : 64;
    ZelUint32 candidate = 0;
    bool searching = true;
    for (ZelUint32 i = 0; i < tries; i++)
    {
        ZelSocketAddress at1 = *a;
        if (i == 0)
        {
            ZelUint32 port;
            if (low == 0 && high == 65535)
            {
                at1.port = 0;
                ZelSocketAddress bound;
                if (ZelSocketConstructUdp(first, &at1, NULL) == NULL)
                    return false;
                if (ZelSocketGetLocalAddress(first, &bound) != ZEL_TRANSPORT_STATUS_OK)
                {
                    ZelSocketDestruct(first);
                    return false;
                }
                port = bound.port;
                if (port % 2 == 1)
                {
                    ZEL_UDP_LOG(ZEL_LOG_LEVEL_DEBUG, "Rejecting odd port %d for receive socket 1.", (int)port);
                    ZelSocketDestruct(first);
                    candidate = port + 1 > highest ? lowest : port + 1;
                    continue;
                }
            }
            else
            {
                ZelUint8 random[2];
                if (!ZelRandomGetBytes(random, 2))
                {
                    ZEL_UDP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get random local port");
                    return false;
                }
                port = (lowest + ((ZelUint32)random[0] << 8 | random[1]) % (highest - lowest + 1)) & ~1u;
                at1.port = (ZelUint16)port;
                if (ZelSocketConstructUdp(first, &at1, NULL) == NULL)
                {
                    ZEL_UDP_LOG(ZEL_LOG_LEVEL_DEBUG, "Unable to open receive socket 1 on port %d.", (int)port);
                    candidate = port + 2 > highest ? lowest : port + 2;
                    continue;
                }
            }
            candidate = port;
        }
        else
        {
            at1.port = (ZelUint16)candidate;
            if (ZelSocketConstructUdp(first, &at1, NULL) == NULL)
            {
                ZEL_UDP_LOG(ZEL_LOG_LEVEL_DEBUG, "Unable to open receive socket 1 on port %d.", (int)candidate);
                candidate = candidate + 2 > highest ? lowest : candidate + 2;
                continue;
            }
        }
        ZelSocketAddress at2 = *b;
        at2.port = (ZelUint16)(candidate + 1);
        if (ZelSocketConstructUdp(second, &at2, NULL) == NULL)
        {
            ZEL_UDP_LOG(ZEL_LOG_LEVEL_DEBUG, "Unable to open receive socket 2 on port %d.", (int)(candidate + 1));
            ZelSocketDestruct(first);
            candidate = candidate + 2 > highest ? lowest : candidate + 2;
            continue;
        }
        ports[0] = (ZelUint16)candidate;
        ports[1] = (ZelUint16)(candidate + 1);
        searching = false;
        break;
    }
    return !searching;
}

ZelBool CreateSocketPair(ZelTransport *transport, const ZelTransportAddress *firstAddress,
                         const ZelTransportAddress *secondAddress, ZelTransportSocket **firstOut,
                         ZelTransportSocket **secondOut)
{
    ZelUdpTransport *t = TransportOf(transport);
    const ZelSocketAddress *a = ZelTransportAddressGetSocketAddress(firstAddress);
    const ZelSocketAddress *given = secondAddress != NULL ? ZelTransportAddressGetSocketAddress(secondAddress) : NULL;
    if (a == NULL)
        return ZEL_FALSE;
    ZelSocketAddress b;
    if (given == NULL || (a->port != 0 && given->port == 0))
    {
        b = *a;
        b.port = a->port != 0 ? (ZelUint16)(a->port + 1) : 0;
    }
    else
        b = *given;
    ZelUint16 low, high;
    ZelPlainTransportPortRange(firstAddress, &low, &high);
    ZelUdpEngineEntry *entry = &t->entries[ZelUdpTransportPickEngine(t)];
    ZelUdpSocket *s1 = NewSocket(t, entry), *s2 = NewSocket(t, entry);
    if (s1 == NULL || s2 == NULL)
    {
        if (s1)
            ZelAllocatorDeallocate(t->allocator, s1, sizeof(*s1));
        if (s2)
            ZelAllocatorDeallocate(t->allocator, s2, sizeof(*s2));
        return ZEL_FALSE;
    }
    bool ok;
    ZelUint16 ports[2] = {0, 0};
    if (a->port != 0 || b.port != 0)
    {
        ok = OpenWithRetries(&s1->socket, a, low, high);
        if (!ok)
            ZEL_UDP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to open receive socket 1.");
        else if (!(ok = OpenWithRetries(&s2->socket, &b, low, high)))
        {
            ZEL_UDP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to open receive socket 2.");
            ZelSocketDestruct(&s1->socket);
        }
    }
    else
    {
        ok = SearchPair(&s1->socket, &s2->socket, a, &b, low, high, ports);
        if (!ok && low == 0 && high == 65535)
        {
            ZelSocketAddress second = given != NULL ? *given : b;
            ok = SearchPair(&s1->socket, &s2->socket, a, &second, 49152, 65535, ports);
        }
        if (ok)
            ZEL_UDP_LOG(ZEL_LOG_LEVEL_DEBUG, "Selected port pair: {%u, %u}", (unsigned)ports[0], (unsigned)ports[1]);
        else
            ZEL_UDP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to assign local port pair.");
    }
    if (!ok)
    {
        ZelAllocatorDeallocate(t->allocator, s1, sizeof(*s1));
        ZelAllocatorDeallocate(t->allocator, s2, sizeof(*s2));
        return ZEL_FALSE;
    }
    FinishSocket(s1);
    FinishSocket(s2);
    *firstOut = &s1->base;
    *secondOut = &s2->base;
    return ZEL_TRUE;
}

void DestroySocket(ZelTransport *, ZelTransportSocket *socket)
{
    ZelUdpSocket *s = SocketOf(socket);
    __atomic_fetch_sub(&s->entry->sockets, 1, __ATOMIC_RELAXED);
    if (s->listener.engine != NULL)
        ZelSocketEngineRemoveListener(s->entry->engine, &s->listener);
    EndBatch(s);
    ZelSocketDestruct(&s->socket);
    ZelAllocatorDeallocate(s->transport->allocator, s, sizeof(*s));
}

ZelBool SocketStart(ZelTransportSocket *socket, ZelTransportReceiver *receiver)
{
    ZelUdpSocket *s = SocketOf(socket);
    s->receiver = receiver;
    return ZelSocketEngineAddListener(s->entry->engine, &s->listener);
}

void SocketStop(ZelTransportSocket *socket)
{
    ZelUdpSocket *s = SocketOf(socket);
    ZelSocketEngineRemoveListener(s->entry->engine, &s->listener);
    EndBatch(s);
    s->receiver = NULL;
}

ZelTransportConnection *CreateConnection(ZelTransportSocket *socket, const ZelTransportAddress *remote, void *,
                                         ZelInt32 *connectState)
{
    ZelUdpSocket *s = SocketOf(socket);
    *connectState = ZEL_TRANSPORT_CONNECT_FAILED;
    const ZelSocketAddress *to = ZelTransportAddressGetSocketAddress(remote);
    if (to == NULL)
        return NULL;
    ZelUdpConnection *c = (ZelUdpConnection *)ZelAllocatorAllocate(s->transport->allocator, sizeof(ZelUdpConnection));
    if (c == NULL)
        return NULL;
    c->base.plugIn = UdpConnectionTable();
    c->remote = *to;
    c->socket = s;
    *connectState = ZEL_TRANSPORT_CONNECT_CONNECTED;
    return &c->base;
}

void DestroyConnection(ZelTransportSocket *socket, ZelTransportConnection *connection)
{
    ZelAllocatorDeallocate(SocketOf(socket)->transport->allocator, ConnectionOf(connection), sizeof(ZelUdpConnection));
}

ZelBool SocketGetLocalAddress(ZelTransportSocket *socket, ZelTransportAddress *address)
{
    ZelUdpSocket *s = SocketOf(socket);
    ZelSocketAddress bound;
    if (ZelSocketGetLocalAddress(&s->socket, &bound) != ZEL_TRANSPORT_STATUS_OK)
        return ZEL_FALSE;
    return ZelTransportAddressConstructFromSocketAddress(address, &s->transport->base, &bound) != NULL;
}

#define ZEL_UDP_SOCKET_OPTION(Name, Socket, Type)                                                  \
    ZelBool Socket##Name(ZelTransportSocket *socket, Type value)                                  \
    {                                                                                             \
        return ZelSocket##Name(&SocketOf(socket)->socket, value) == ZEL_TRANSPORT_STATUS_OK;      \
    }

ZEL_UDP_SOCKET_OPTION(GetSendBufferSize, Socket, ZelInt32 *)
ZEL_UDP_SOCKET_OPTION(SetSendBufferSize, Socket, ZelInt32)
ZEL_UDP_SOCKET_OPTION(GetReceiveBufferSize, Socket, ZelInt32 *)
ZEL_UDP_SOCKET_OPTION(SetReceiveBufferSize, Socket, ZelInt32)
ZEL_UDP_SOCKET_OPTION(GetTos, Socket, ZelInt32 *)
ZEL_UDP_SOCKET_OPTION(SetPrecedence, Socket, ZelInt32)

ZelBool ConnectionSendMsg(ZelTransportConnection *connection, const ZelGatherBuffer *buffers, ZelUint32 count)
{
    ZelUdpConnection *c = ConnectionOf(connection);
    ZelUint32 sent = 0;
    ZelTransportStatus status = ZelSocketSendMsgTo(&c->socket->socket, buffers, count, &sent, &c->remote);
    if (status != ZEL_TRANSPORT_STATUS_OK)
    {
        ZEL_UDP_LOG(ZEL_LOG_LEVEL_ERROR, "Error writing to UDP socket %d: %s (%d)", c->socket->socket.handle,
                    ZelTransportStatusGetName(status), (int)status);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ConnectionSend(ZelTransportConnection *connection, const void *data, ZelUint32 length)
{
    ZelGatherBuffer one = {data, length};
    return ConnectionSendMsg(connection, &one, 1);
}

ZelBool ConnectionGetLocalAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    return SocketGetLocalAddress(&ConnectionOf(connection)->socket->base, address);
}

ZelBool ConnectionGetRemoteAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    ZelUdpConnection *c = ConnectionOf(connection);
    return ZelTransportAddressConstructFromSocketAddress(address, &c->socket->transport->base, &c->remote) != NULL;
}

ZelUint32 ConnectionGetRemoteAddressAsStr(ZelTransportConnection *connection, char *buffer, ZelUint32 size)
{
    return ZelSocketAddressFormat(&ConnectionOf(connection)->remote, buffer, size);
}

const ZelTransportPlugIn *UdpTable()
{
    static const ZelTransportPlugIn table =
        ZelPlainTransportTable(CreateSocket, CreateSocketPair, DestroySocket, "UDP", 0, 1, 1);
    return &table;
}

const ZelTransportSocketPlugIn *UdpSocketTable()
{
    static const ZelTransportSocketPlugIn table = {SocketStart,
                                                   SocketStop,
                                                   CreateConnection,
                                                   DestroyConnection,
                                                   SocketGetLocalAddress,
                                                   SocketGetSendBufferSize,
                                                   SocketSetSendBufferSize,
                                                   SocketGetReceiveBufferSize,
                                                   SocketSetReceiveBufferSize,
                                                   SocketGetTos,
                                                   SocketSetPrecedence,
                                                   NULL};
    return &table;
}

const ZelTransportConnectionPlugIn *UdpConnectionTable()
{
    static const ZelTransportConnectionPlugIn table = {NULL,
                                                       NULL,
                                                       ConnectionSend,
                                                       ConnectionSendMsg,
                                                       ConnectionGetLocalAddress,
                                                       ConnectionGetRemoteAddress,
                                                       ConnectionGetRemoteAddressAsStr,
                                                       NULL,
                                                       NULL,
                                                       NULL,
                                                       NULL,
                                                       NULL,
                                                       NULL,
                                                       NULL,
                                                       NULL};
    return &table;
}

}  // namespace

ZelUint32 ZelUdpTransportPickEngine(ZelUdpTransport *transport)
{
    return ZelEngineEntriesPick(transport, "UDP");
}

ZelUdpTransport *ZelUdpTransportConstructMulti(ZelUdpTransport *transport, ZelSocketEngine **engines, ZelUint32 count,
                                               ZelAllocator *allocator)
{
    // Each engine's entry has its receive batch buffer.
    auto fill = [allocator](ZelUdpEngineEntry *entry, ZelSocketEngine *engine, ZelTime now) {
        ZelUint8 *buffer = (ZelUint8 *)ZelAllocatorAllocate(allocator, kBatchBytes);
        *entry = ZelUdpEngineEntry{engine, 0, 0, 0, now, buffer, 0};
        return buffer != NULL;
    };
    auto undo = [allocator](ZelUdpEngineEntry *entry) {
        ZelAllocatorDeallocate(allocator, entry->buffer, kBatchBytes);
    };
    return ZelEngineEntriesConstruct(transport, UdpTable(), engines, count, allocator, fill, undo) ? transport : NULL;
}

ZelUdpTransport *ZelUdpTransportConstruct(ZelUdpTransport *transport, ZelSocketEngine *engine, ZelAllocator *allocator)
{
    return ZelUdpTransportConstructMulti(transport, &engine, 1, allocator);
}

void ZelUdpTransportDestruct(ZelUdpTransport *transport)
{
    ZelAllocator *allocator = transport->allocator;
    ZelEngineEntriesDestruct(transport, [allocator](ZelUdpEngineEntry *entry) {
        ZelAllocatorDeallocate(allocator, entry->buffer, kBatchBytes);
    });
}

ZelBool ZelTransportIsUdp(const ZelTransport *transport)
{
    return transport != NULL && transport->plugIn != NULL && transport->plugIn->CreateSocket == UdpTable()->CreateSocket;
}
