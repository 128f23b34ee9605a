// What a transport layered over another one (TLS over TCP, the web proxy
// over TCP or TLS) does the same way: its sockets wrap an underlying
// socket and hand it their own receiver; its connections wrap an
// underlying connection, keep a lock, a state and a queue of bytes sent
// before they opened, and guard the owner's callbacks against a
// destruction from inside them; the connection slots that only forward
// (the local and remote addresses, wrapped as addresses of the layer, and
// the buffer-size, precedence and extra-option settings) are the
// underlying connection's.
//
// A layer describes itself with a traits class (ZelLayerTraits below):
//   Connection, Socket, Transport: its types. A Connection has the fields
//     base, transport, socket, underlying, userData, allocator, lock,
//     state, inCallback; a Socket has base, underlying and receiver (whose
//     fields are base, transport and owner); a Transport has base,
//     allocator and tables (ZelLayeredTables.h).
//   kOpen, kClosed: its open and closed states.
//   Category(): its log category; kName, kSocketName: its name and its
//     sockets' name in the records.
//   Lower(transport): the transport its sockets are made on.
//   Wrap(transport, address, ok, underlying): ZelLayeredWrapAddress with
//     the layer's own address data.
// The connection operations answer under the layer's own lock; the
// forwarded call runs without it. Any thread may call them, as any
// connection operation.
#ifndef ZEL_LAYERED_CONNECTION_H
#define ZEL_LAYERED_CONNECTION_H

#include <stddef.h>
#include <string.h>

#include "ZelLog.h"
#include "ZelMutex.h"
#include "ZelTransport.h"

// Makes *address an empty address of layer (ports 0 to 65535, the default
// flags and state); when ok, builds the layer's data around a copy of
// *underlying with create(address, underlying), which returns whether it
// did. *underlying is destroyed then. Returns false when !ok or create
// failed.
template <typename Create>
inline ZelBool ZelLayeredWrapAddress(ZelTransport *layer, ZelTransportAddress *address, bool ok,
                                     ZelTransportAddress *underlying, Create create)
{
    memset((void *)address, 0, sizeof(*address));
    address->transport = layer;
    address->flags = ZEL_TRANSPORT_ADDRESS_DEFAULT_FLAGS;
    address->maxPort = 65535;
    address->state = ZEL_TRANSPORT_ADDRESS_DEFAULT_STATE;
    if (!ok)
        return ZEL_FALSE;
    bool built = create(address, underlying);
    ZelTransportAddressDestruct(underlying);
    return built ? ZEL_TRUE : ZEL_FALSE;
}

// Bytes a connection holds until its underlying connection can take them,
// first in first out; offset counts what of the head item has gone.
typedef struct ZelLayeredQueued
{
    struct ZelLayeredQueued *next;
    ZelUint32 length;
    ZelUint32 offset;
    ZelUint8 bytes[1];
} ZelLayeredQueued;

typedef struct ZelLayeredQueue
{
    ZelLayeredQueued *head;
    ZelLayeredQueued *tail;
} ZelLayeredQueue;

// A copy of the bytes at the tail; false without memory.
inline bool ZelLayeredQueueAppend(ZelLayeredQueue *queue, ZelAllocator *allocator, const void *data, ZelUint32 length)
{
    ZelLayeredQueued *item = (ZelLayeredQueued *)ZelAllocatorAllocate(
        allocator, (ZelUint32)offsetof(ZelLayeredQueued, bytes) + length + 1);
    if (item == NULL)
        return false;
    item->next = NULL;
    item->length = length;
    item->offset = 0;
    if (length > 0)
        memcpy(item->bytes, data, length);
    if (queue->tail != NULL)
        queue->tail->next = item;
    else
        queue->head = item;
    queue->tail = item;
    return true;
}

inline void ZelLayeredQueueFreeHead(ZelLayeredQueue *queue, ZelAllocator *allocator)
{
    ZelLayeredQueued *item = queue->head;
    queue->head = item->next;
    if (queue->head == NULL)
        queue->tail = NULL;
    ZelAllocatorDeallocate(allocator, item, (ZelUint32)offsetof(ZelLayeredQueued, bytes) + item->length + 1);
}

inline void ZelLayeredQueueClear(ZelLayeredQueue *queue, ZelAllocator *allocator)
{
    while (queue->head != NULL)
        ZelLayeredQueueFreeHead(queue, allocator);
}

// A layer's traits from its parts: the open and closed states, the log
// category, the names, the transport's field that holds the lower
// transport, and the address wrapper.
template <typename C, typename S, typename T, ZelInt32 Open, ZelInt32 Closed, ZelInt32 (*GetCategory)(void),
          const char *Name, const char *SocketName, ZelTransport *T::*LowerTransport,
          ZelBool (*WrapAddress)(T *, ZelTransportAddress *, bool, ZelTransportAddress *)>
struct ZelLayerTraits
{
    typedef C Connection;
    typedef S Socket;
    typedef T Transport;
    static const ZelInt32 kOpen = Open;
    static const ZelInt32 kClosed = Closed;
    static constexpr const char *kName = Name;
    static constexpr const char *kSocketName = SocketName;
    static ZelInt32 Category() { return GetCategory(); }
    static ZelTransport *Lower(T *t) { return t->*LowerTransport; }
    static ZelBool Wrap(T *t, ZelTransportAddress *address, bool ok, ZelTransportAddress *underlying)
    {
        return WrapAddress(t, address, ok, underlying);
    }
};

template <typename Traits>
struct ZelLayeredConnection
{
    typedef typename Traits::Connection Connection;
    typedef typename Traits::Socket Socket;
    typedef typename Traits::Transport Transport;

    static Connection *Of(ZelTransportConnection *c)
    {
        return (Connection *)((char *)c - offsetof(Connection, base));
    }
    static Socket *SocketOf(ZelTransportSocket *s) { return (Socket *)((char *)s - offsetof(Socket, base)); }
    static Socket *SocketOfReceiver(ZelTransportReceiver *r)
    {
        return (Socket *)((char *)r - offsetof(Socket, receiver) - offsetof(decltype(Socket::receiver), base));
    }
    static Transport *TransportOf(ZelTransport *t)
    {
        return (Transport *)((char *)t - offsetof(Transport, base));
    }
    static ZelTransportReceiver *OwnerOf(Socket *s) { return __atomic_load_n(&s->receiver.owner, __ATOMIC_ACQUIRE); }

    // Sockets -------------------------------------------------------------------------

    // A zeroed socket of t with its tables set, or null; *data gets the
    // local address's data, which must be there.
    template <typename Data>
    static Socket *SocketAllocate(ZelTransport *transport, const ZelTransportAddress *local, const Data **data)
    {
        Transport *t = TransportOf(transport);
        if (local == NULL || local->transport != transport)
            return NULL;
        *data = (const Data *)ZelTransportAddressGetPlugInData(local);
        if (*data == NULL)
            return NULL;
        Socket *s = (Socket *)ZelAllocatorAllocate(t->allocator, sizeof(Socket));
        if (s == NULL)
            return NULL;
        memset((void *)s, 0, sizeof(*s));
        s->base.plugIn = &t->tables.socketPlugIn;
        s->receiver.base.plugIn = &t->tables.receiverPlugIn;
        s->receiver.transport = t;
        return s;
    }

    // A socket of the layer on the local address's base address, or null.
    // prepare (optional) sets up what the layer needs before the
    // underlying socket exists and release undoes it; check (optional)
    // judges the underlying socket. Each logs its own failure; failure is
    // logged when the underlying socket cannot be made.
    template <typename Data>
    static ZelTransportSocket *CreateSocket(ZelTransport *transport, const ZelTransportAddress *local,
                                            bool (*prepare)(Socket *, const Data *), void (*release)(Socket *),
                                            bool (*check)(Socket *, const Data *), const char *failure)
    {
        const Data *data = NULL;
        Socket *s = SocketAllocate(transport, local, &data);
        if (s == NULL)
            return NULL;
        Transport *t = s->receiver.transport;
        bool prepared = prepare == NULL || prepare(s, data);
        if (prepared)
        {
            s->underlying = ZelTransportCreateSocket(Traits::Lower(t), &data->baseAddress);
            if (s->underlying == NULL)
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, Traits::Category(), "%s", failure);
            else if (check == NULL || check(s, data))
            {
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, Traits::Category(), "%s %p (base %p) created",
                               Traits::kSocketName, (void *)s, (void *)s->underlying);
                return &s->base;
            }
            else
                ZelTransportDestroySocket(Traits::Lower(t), s->underlying);
            if (release != NULL)
                release(s);
        }
        ZelAllocatorDeallocate(t->allocator, s, sizeof(*s));
        return NULL;
    }

    // Destroys a socket of the layer (another transport's is left alone):
    // release, when given, lets go of what the layer hung on it; then the
    // underlying socket goes and the socket is freed.
    static void DestroySocket(ZelTransport *transport, ZelTransportSocket *socket, void (*release)(Socket *))
    {
        Transport *t = TransportOf(transport);
        if (socket == NULL || socket->plugIn != &t->tables.socketPlugIn)
            return;
        Socket *s = SocketOf(socket);
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, Traits::Category(), "Destroying %s socket %p (base %p)", Traits::kName,
                       (void *)s, (void *)s->underlying);
        if (release != NULL)
            release(s);
        ZelTransportDestroySocket(Traits::Lower(t), s->underlying);
        ZelAllocatorDeallocate(t->allocator, s, sizeof(*s));
    }

    static ZelBool SocketStart(ZelTransportSocket *socket, ZelTransportReceiver *receiver)
    {
        Socket *s = SocketOf(socket);
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, Traits::Category(), "%s socket %p (base %p) starting", Traits::kName,
                       (void *)s, (void *)s->underlying);
        __atomic_store_n(&s->receiver.owner, receiver, __ATOMIC_RELEASE);
        return ZelTransportSocketStart(s->underlying, &s->receiver.base);
    }

    static void SocketStop(ZelTransportSocket *socket)
    {
        Socket *s = SocketOf(socket);
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, Traits::Category(), "%s socket %p (base %p) stopping", Traits::kName,
                       (void *)s, (void *)s->underlying);
        ZelTransportSocketStop(s->underlying);
        __atomic_store_n(&s->receiver.owner, (ZelTransportReceiver *)NULL, __ATOMIC_RELEASE);
    }

    static ZelBool SocketGetLocalAddress(ZelTransportSocket *socket, ZelTransportAddress *address)
    {
        Socket *s = SocketOf(socket);
        ZelTransportAddress underlying;
        bool ok = ZelTransportSocketGetLocalAddress(s->underlying, &underlying);
        return Traits::Wrap(s->receiver.transport, address, ok, &underlying);
    }

    static ZelBool SocketGetPrecedence(ZelTransportSocket *socket, ZelInt32 *dscp)
    {
        return ZelTransportSocketGetPrecedence(SocketOf(socket)->underlying, dscp);
    }

    static ZelBool SocketSetPrecedence(ZelTransportSocket *socket, ZelInt32 dscp)
    {
        return ZelTransportSocketSetPrecedence(SocketOf(socket)->underlying, dscp);
    }

    // The socket table: the layer's own connection making and address
    // check, its start and stop (which run SocketStart and SocketStop), and
    // the shared slots.
    static void SocketPlugInConstruct(ZelTransportSocketPlugIn *table,
                                      ZelBool (*start)(ZelTransportSocket *, ZelTransportReceiver *),
                                      void (*stop)(ZelTransportSocket *),
                                      ZelTransportConnection *(*createConnection)(ZelTransportSocket *,
                                                                                  const ZelTransportAddress *,
                                                                                  void *, ZelInt32 *),
                                      void (*destroyConnection)(ZelTransportSocket *, ZelTransportConnection *),
                                      ZelBool (*isAddressCompatible)(ZelTransportSocket *,
                                                                     const ZelTransportAddress *))
    {
        ZelTransportSocketPlugInConstruct(table, start, stop, createConnection, destroyConnection,
                                          SocketGetLocalAddress, NULL, NULL, NULL, NULL, SocketGetPrecedence,
                                          SocketSetPrecedence, isAddressCompatible);
    }

    // Connections -------------------------------------------------------------------

    // A zeroed connection of s with its owner's data and a lock, or null
    // (logged with failure when the lock cannot be made).
    static Connection *ConnectionAllocate(Socket *s, void *userData, const char *failure)
    {
        Transport *t = s->receiver.transport;
        Connection *c = (Connection *)ZelAllocatorAllocate(t->allocator, sizeof(Connection));
        if (c == NULL)
            return NULL;
        memset((void *)c, 0, sizeof(*c));
        c->base.plugIn = &t->tables.connectionPlugIn;
        c->transport = t;
        c->socket = s;
        c->userData = userData;
        c->allocator = t->allocator;
        if (ZelMutexConstruct(&c->lock) == NULL)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, Traits::Category(), "%s", failure);
            ZelAllocatorDeallocate(t->allocator, c, sizeof(*c));
            return NULL;
        }
        return c;
    }

    // The start of a destruction: false when one is already under way;
    // else the connection is marked destroyed and closed, and the lock is
    // left held for the layer's own part.
    static bool BeginDestroy(Connection *c)
    {
        ZelMutexLock(&c->lock);
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, Traits::Category(), "Destroying %s connection %p (base %p)", Traits::kName,
                       (void *)c, (void *)c->underlying);
        if (c->destroyed)
        {
            ZelMutexUnlock(&c->lock);
            return false;
        }
        c->destroyed = 1;
        c->state = Traits::kClosed;
        return true;
    }

    // The end of a destruction: the underlying connection goes (which
    // returns once no callback of it runs any more, unless called from
    // inside one: that one then learns through inCallback not to touch
    // the connection again).
    static void DestroyUnderlying(Connection *c, ZelTransportConnection *underlying)
    {
        if (underlying != NULL)
            ZelTransportSocketDestroyConnection(c->socket->underlying, underlying);
        ZelMutexLock(&c->lock);
        if (c->inCallback != NULL)
            *c->inCallback = 1;
        ZelMutexUnlock(&c->lock);
    }

    // After an owner callback guarded by destroyed: false when the owner
    // destroyed the connection meanwhile (it must not be touched then).
    static bool LeaveCallback(Connection *c, ZelUint8 destroyed)
    {
        if (destroyed)
            return false;
        ZelMutexLock(&c->lock);
        c->inCallback = NULL;
        ZelMutexUnlock(&c->lock);
        return true;
    }

    static ZelInt32 GetConnectState(ZelTransportConnection *connection)
    {
        Connection *c = Of(connection);
        ZelMutexLock(&c->lock);
        ZelInt32 state = c->state;
        ZelTransportConnection *underlying = c->underlying;
        ZelMutexUnlock(&c->lock);
        if (state == Traits::kClosed)
            return ZEL_TRANSPORT_CONNECT_FAILED;
        if (state != Traits::kOpen || underlying == NULL)
            return ZEL_TRANSPORT_CONNECT_PENDING;
        return ZelTransportConnectionGetConnectState(underlying);
    }

    // The layer's state of one of its connections (told by send, its Send
    // slot), -1 for another's.
    static ZelInt32 GetState(ZelTransportConnection *connection,
                             ZelBool (*send)(ZelTransportConnection *, const void *, ZelUint32))
    {
        if (connection == NULL || connection->plugIn->Send != send)
            return -1;
        Connection *c = Of(connection);
        ZelMutexLock(&c->lock);
        ZelInt32 state = c->state;
        ZelMutexUnlock(&c->lock);
        return state;
    }

    // The underlying connection while open (or, live, unless closed), else
    // null.
    static ZelTransportConnection *Underlying(ZelTransportConnection *connection, bool live)
    {
        Connection *c = Of(connection);
        ZelMutexLock(&c->lock);
        bool usable = live ? c->state != Traits::kClosed : c->state == Traits::kOpen;
        ZelTransportConnection *u = usable ? c->underlying : NULL;
        ZelMutexUnlock(&c->lock);
        return u;
    }

    // Only while open: the underlying connection's shut-down.
    static void ShutDown(ZelTransportConnection *connection)
    {
        ZelTransportConnection *u = Underlying(connection, false);
        if (u == NULL)
            return;
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, Traits::Category(), "%s connection %p (base %p) shutting down",
                       Traits::kName, (void *)Of(connection), (void *)u);
        ZelTransportConnectionShutDown(u);
    }

    // Only while open; false when the underlying connection fails.
    static ZelBool GetLocalAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
    {
        ZelTransportConnection *u = Underlying(connection, false);
        ZelTransportAddress underlying;
        bool ok = u != NULL && ZelTransportConnectionGetLocalAddress(u, &underlying);
        return Traits::Wrap(Of(connection)->transport, address, ok, &underlying);
    }

    static ZelBool GetRemoteAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
    {
        ZelTransportConnection *u = Underlying(connection, false);
        ZelTransportAddress underlying;
        bool ok = u != NULL && ZelTransportConnectionGetRemoteAddress(u, &underlying);
        return Traits::Wrap(Of(connection)->transport, address, ok, &underlying);
    }

    // Only while open; otherwise an empty text and 0.
    static ZelUint32 GetRemoteAddressAsStr(ZelTransportConnection *connection, char *buffer, ZelUint32 size)
    {
        ZelTransportConnection *u = Underlying(connection, false);
        if (u == NULL)
        {
            if (size > 0)
                buffer[0] = '\0';
            return 0;
        }
        return ZelTransportConnectionGetRemoteAddressAsStr(u, buffer, size);
    }

    // A setting forwarded with the call wrapper's default; false once the
    // connection is closed or before it has an underlying one.
    template <typename Value, ZelBool (*Operation)(ZelTransportConnection *, Value)>
    static ZelBool Forward(ZelTransportConnection *connection, Value value)
    {
        ZelTransportConnection *u = Underlying(connection, true);
        return u != NULL && Operation(u, value);
    }

    // The connection table: the layer's own state, shut-down and sends,
    // and the forwarded slots.
    static void ConnectionPlugInConstruct(ZelTransportConnectionPlugIn *table,
                                          void (*shutDown)(ZelTransportConnection *),
                                          ZelBool (*send)(ZelTransportConnection *, const void *, ZelUint32),
                                          ZelBool (*sendMsg)(ZelTransportConnection *, const ZelGatherBuffer *,
                                                             ZelUint32))
    {
        ZelTransportConnectionPlugInConstruct(table, GetConnectState, shutDown, send, sendMsg, GetLocalAddress,
                                              GetRemoteAddress, GetRemoteAddressAsStr,
                                              Forward<ZelInt32 *, ZelTransportConnectionGetSendBufferSize>,
                                              Forward<ZelInt32, ZelTransportConnectionSetSendBufferSize>,
                                              Forward<ZelInt32 *, ZelTransportConnectionGetReceiveBufferSize>,
                                              Forward<ZelInt32, ZelTransportConnectionSetReceiveBufferSize>,
                                              Forward<ZelInt32 *, ZelTransportConnectionGetPrecedence>,
                                              Forward<ZelInt32, ZelTransportConnectionSetPrecedence>,
                                              Forward<ZelBool *, ZelTransportConnectionGetExtraOption>,
                                              Forward<ZelBool, ZelTransportConnectionSetExtraOption>);
    }
};

#endif  // ZEL_LAYERED_CONNECTION_H
