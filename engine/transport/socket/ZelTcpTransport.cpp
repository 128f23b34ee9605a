// The TCP transport.
//
// Connection life states: 0 open -> (owner destroys) 1 being destroyed ->
// 2 lingering (until the done bits are complete, or expiry: 4), or 3 when
// destroyed inside its own callback (the gate decides on leaving). Done bits:
// 1 sending side closed, 2 receiving side finished, 4 destroyed by the
// owner, 8 connect phase finished; all four free the connection.
#include "ZelTcpTransport.h"

#include <stddef.h>
#include <string.h>

#include "ZelPlainTransport.h"
#include "ZelHost.h"
#include "ZelLog.h"
#include "ZelRandom.h"
#include "ZelThread.h"
#include "ZelTime.h"
#include "ZelTransport.h"

#define ZEL_TCP_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelTransportGetLogCategory(), __VA_ARGS__)
// Steps back from a pointer to an embedded member to the struct that holds it. The member may sit
// at any offset: in ZelTcpConnection `base` is the third field, so a plain cast of the base
// pointer would give a wrong address.
#define ZEL_CONTAINER_OF(pointer, type, member) ((type *)((char *)(pointer) - offsetof(type, member)))

// Every connection starts with one bit already set, because that part cannot happen yet or is
// already over. An accepted one goes 8, then for example 9 (sender closed), 11 (peer finished), 15
// (owner destroyed it). An outgoing one starts at 2; a successful connect clears that bit, while a
// failed one keeps it.
enum
{
    kDoneSending = 1,
    kDoneReceiving = 2,
    kDoneDestroyed = 4,
    kDoneConnectPhase = 8,
    kDoneAll = 15
};

// Callbacks are let through in kLifeOpen only. In kLifeLingering the connection sits on the
// transport's linger list, and only there may ZelTcpAddDone_ free it.
enum
{
    kLifeOpen = 0,
    kLifeBeingDestroyed = 1,
    kLifeLingering = 2,
    kLifeDestroyInCallback = 3,
    kLifeExpired = 4
};

// In nanoseconds, like ZelTime. The test is strictly greater, so a connection that has lingered
// for exactly 10 seconds stays for now.
const ZelTime kLingerLimit = 10 * ZEL_TIME_NS_PER_SEC;

// A local endpoint. It either listens and accepts, or is active only: then `listenSocket` and
// `listener` are not set up, and it serves just to create outgoing connections.
typedef struct ZelTcpSocket
{
    ZelTransportSocket base;
    // The address outgoing connections bind to, with the port zeroed. It is meaningful only when
    // `bound` is set.
    ZelSocketAddress local;
    ZelSocket listenSocket;
    ZelSocketListener listener;
    // Read and written atomically, since starting or stopping the socket can run against an accept
    // or a connect. Each connection takes its own copy when it is built, so a later stop does not
    // change existing connections.
    ZelTransportReceiver *receiver;
    ZelTcpEngineEntry *entry;
    ZelTcpTransport *transport;
    // Negative means no value was set; then new connections keep the system's default marking.
    ZelInt32 dscp;
    ZelUint8 activeOnly;
    ZelUint8 bound;
} ZelTcpSocket;

// One TCP stream, accepted or outgoing. `mutex` guards the state fields once the connection is in
// use, and the transport's lingerLock guards the list links. Where both are needed, `mutex` is
// taken first and lingerLock inside it.
struct ZelTcpConnection
{
    ZelSocketAddress remote;
    ZelSocket socket;
    ZelTransportConnection base;
    ZelMutex mutex;
    // Held by an accept while it hands the connection to its receiver, which
    // runs without the connection's own lock (the receiver takes locks of
    // its own that it also holds while calling into the connection).
    ZelMutex handOver;
    ZelSocketListener listener;
    ZelAsyncSender sender;
    // A semaphore with one unit, taken by the outermost callback level and given back when that
    // level ends. A destroyer on another thread waits on it until the running callback is over.
    ZelSemaphore gate;
    // Depth of callback levels now running. Only the change from 0 to 1 takes the gate, and only
    // the change back to 0 gives it up.
    ZelInt32 nesting;
    // Keeps its old value after a callback ends, so it says something about the present only while
    // `nesting` is above 0.
    ZelThreadId callbackThread;
    ZelUint8 callbackThreadKnown;
    // Also set to ZEL_TRANSPORT_CONNECT_FAILED after an ordinary shutdown, a closed sender or a
    // destroy, so that value means "not usable for sending" and not just a failed connect.
    ZelInt32 connectState;
    ZelInt32 lifeState;
    ZelUint32 doneBits;
    ZelTime lingerStart;
    ZelTcpConnection *lingerPrev;
    ZelTcpConnection *lingerNext;
    // Set while the connection is linked into the list; written under lingerLock together with the
    // links.
    ZelUint8 lingering;
    // Set under lingerLock when expiry has taken the connection off the list. From then on expiry
    // alone frees it, even if the last done bit arrives meanwhile.
    ZelUint8 expired;
    // Set before teardown, so a close report from the sender during its own destruction returns
    // before it touches the mutex or the done bits.
    ZelUint8 freeing;
    ZelUint8 listenerAdded;
    void *userData;
    ZelTransportReceiver *receiver;
    ZelTcpEngineEntry *entry;
    ZelTcpTransport *transport;
    ZelTcpSocket *owner;
};

static const ZelTransportPlugIn *ZelTcpTable_(void);
static const ZelTransportSocketPlugIn *ZelTcpSocketTable_(void);
static const ZelTransportConnectionPlugIn *ZelTcpConnectionTable_(void);

// These casts are valid only for base pointers that lie inside this transport's own structs.
// Nothing checks that at run time.
static inline ZelTcpTransport *TransportOf(ZelTransport *t) { return ZEL_CONTAINER_OF(t, ZelTcpTransport, base); }
static inline ZelTcpSocket *SocketOf(ZelTransportSocket *s) { return ZEL_CONTAINER_OF(s, ZelTcpSocket, base); }
static inline ZelTcpConnection *ConnectionOf(ZelTransportConnection *c)
{
    return ZEL_CONTAINER_OF(c, ZelTcpConnection, base);
}

// Engine load ---------------------------------------------------------------------

ZelUint32 ZelTcpTransportPickEngine(ZelTcpTransport *transport)
{
    return ZelEngineEntriesPick(transport, "TCP");
}

// Transport ---------------------------------------------------------------------------

ZelTcpTransport *ZelTcpTransportConstructMulti(ZelTcpTransport *transport, ZelSocketEngine **engines, ZelUint32 count,
                                               ZelAllocator *allocator)
{
    // The linger lock first: the entries are the last part built.
    ZelMutex lingerLock;
    // The count is tested first, so an empty engine list returns before the lock exists and there
    // is nothing to undo.
    if (count == 0 || ZelMutexConstruct(&lingerLock) == NULL)
        return NULL;
    // Starts an entry with all its counters at zero and `now` as the time its load figures are
    // aged from.
    auto fill = [](ZelTcpEngineEntry *entry, ZelSocketEngine *engine, ZelTime now) {
        *entry = ZelTcpEngineEntry{engine, 0, 0, 0, 0, now};
        return true;
    };
    if (!ZelEngineEntriesConstruct(transport, ZelTcpTable_(), engines, count, allocator, fill,
                                   [](ZelTcpEngineEntry *) {}))
    {
        ZelMutexDestruct(&lingerLock);
        return NULL;
    }
    transport->lingerLock = lingerLock;
    return transport;
}

ZelTcpTransport *ZelTcpTransportConstruct(ZelTcpTransport *transport, ZelSocketEngine *engine, ZelAllocator *allocator)
{
    return ZelTcpTransportConstructMulti(transport, &engine, 1, allocator);
}

// Frees the lingering connections whatever their age, while the lock and the engine entries they
// use still exist. Connections not on the linger list are left alone, so their owners must have
// destroyed them first, and sockets as well, since both point into this transport.
void ZelTcpTransportDestruct(ZelTcpTransport *transport)
{
    ZelTcpTransportExpireConnections(transport, ZEL_TRUE);
    ZelMutexDestruct(&transport->lingerLock);
    ZelEngineEntriesDestruct(transport, [](ZelTcpEngineEntry *) {});
}

// Connections: freeing, done bits, the gate -------------------------------------------------

static void ZelTcpConnectionFree_(ZelTcpConnection *c)
{
    c->freeing = 1;
    // The engine has to let go of the listener before the sender and the socket go, or an event
    // could reach a half torn down connection.
    if (c->listenerAdded)
        ZelSocketEngineRemoveListener(c->entry->engine, &c->listener);
    ZelAsyncSenderDestruct(&c->sender);
    ZelSemaphoreDestruct(&c->gate);
    ZelSocketDestruct(&c->socket);
    ZelMutexDestruct(&c->handOver);
    ZelMutexDestruct(&c->mutex);
    // The entry and the allocator are reached through the connection, so both are used before or
    // in the call that gives the memory back.
    __atomic_fetch_sub(&c->entry->connections, 1, __ATOMIC_RELAXED);
    ZelAllocatorDeallocate(c->transport->allocator, c, sizeof(*c));
}

// The life state is written under the connection's mutex, always with an
// atomic store, so the thread running a connection's callbacks may look at
// it between the pieces of one event without taking the mutex.
static inline void ZelTcpSetLife_(ZelTcpConnection *c, ZelInt32 state)
{
    __atomic_store_n(&c->lifeState, state, __ATOMIC_RELEASE);
}

static inline bool ZelTcpIsOpen_(ZelTcpConnection *c)
{
    return __atomic_load_n(&c->lifeState, __ATOMIC_ACQUIRE) == kLifeOpen;
}

// Needs lingerLock held and the connection on the list. A missing neighbour means this is the head
// or the tail, and the transport's own pointer is moved instead.
static void ZelTcpLingerUnlink_(ZelTcpTransport *t, ZelTcpConnection *c)
{
    if (c->lingerPrev)
        c->lingerPrev->lingerNext = c->lingerNext;
    else
        t->lingerHead = c->lingerNext;
    if (c->lingerNext)
        c->lingerNext->lingerPrev = c->lingerPrev;
    else
        t->lingerTail = c->lingerPrev;
    c->lingerPrev = c->lingerNext = NULL;
    c->lingering = 0;
}

// Marks one part as finished and frees the connection if that was the last part and the owner has
// already let it go. The caller must treat the connection as gone afterwards.
static void ZelTcpAddDone_(ZelTcpConnection *c, ZelUint32 bit)
{
    ZelMutexLock(&c->mutex);
    // A bit can be reported twice: the connect phase, for instance, by a destroyer and by
    // ZelTcpOnConnected_. The second report changes nothing, so it cannot lead to a second free.
    if ((c->doneBits & bit) || c->freeing)
    {
        ZelMutexUnlock(&c->mutex);
        return;
    }
    c->doneBits |= bit;
    bool free = false;
    // All four bits alone are not enough. While a destroyer is still at work the state is not yet
    // kLifeLingering, and that destroyer looks at the bits itself when it finishes.
    if (c->doneBits == kDoneAll && c->lifeState == kLifeLingering)
    {
        ZelMutexLock(&c->transport->lingerLock);
        // Expiry may have claimed the connection an instant earlier. Testing and unlinking under
        // lingerLock lets exactly one side win and do the free.
        if (c->lingering && !c->expired)
        {
            ZelTcpLingerUnlink_(c->transport, c);
            free = true;
        }
        ZelMutexUnlock(&c->transport->lingerLock);
    }
    ZelMutexUnlock(&c->mutex);
    // Done after both locks are released, because freeing destructs the connection's mutex.
    if (free)
        ZelTcpConnectionFree_(c);
}

// The gate is taken before the life state is checked again, so a destroyer
// that holds it (briefly, to see no callback running) is waited out.
static bool ZelTcpGateEnter_(ZelTcpConnection *c, ZelThreadId self)
{
    ZelMutexLock(&c->mutex);
    bool open = c->lifeState == kLifeOpen;
    bool first = c->nesting == 0;
    // A nested level is only counted. Waiting for the gate here would block forever, since the
    // outer level already holds it.
    if (open && !first)
        c->nesting++;
    ZelMutexUnlock(&c->mutex);
    if (!open)
        return false;
    if (!first)
        return true;
    ZelSemaphoreWait(&c->gate);
    ZelMutexLock(&c->mutex);
    // The state may have changed while this thread waited. The gate is given back so that a
    // destroyer waiting for it can go on.
    if (c->lifeState != kLifeOpen)
    {
        ZelMutexUnlock(&c->mutex);
        ZelSemaphoreRelease(&c->gate);
        return false;
    }
    c->nesting++;
    c->callbackThread = self;
    c->callbackThreadKnown = 1;
    ZelMutexUnlock(&c->mutex);
    return true;
}

static bool ZelTcpGateEnter_(ZelTcpConnection *c)
{
    return ZelTcpGateEnter_(c, ZelThreadGetCurrentId());
}

// Returns false when the connection is gone.
static bool ZelTcpGateLeave_(ZelTcpConnection *c)
{
    ZelMutexLock(&c->mutex);
    bool last = --c->nesting == 0;
    if (!last)
    {
        ZelMutexUnlock(&c->mutex);
        return true;
    }
    // The usual end of a callback: the owner did not destroy the connection inside it, so the gate
    // opens for the next callback or for a waiting destroyer.
    if (c->lifeState != kLifeDestroyInCallback)
    {
        ZelMutexUnlock(&c->mutex);
        ZelSemaphoreRelease(&c->gate);
        return true;
    }
    bool free = c->doneBits == kDoneAll;
    if (!free)
    {
        ZelTcpSetLife_(c, kLifeLingering);
        // The time is set before the connection joins the list, as expiry reads it there under
        // lingerLock alone. New entries go to the tail, which keeps the longest waiting ones at
        // the head.
        c->lingerStart = ZelTimeGetCurrentMonotonicTime();
        ZelMutexLock(&c->transport->lingerLock);
        c->lingerPrev = c->transport->lingerTail;
        c->lingerNext = NULL;
        if (c->transport->lingerTail)
            c->transport->lingerTail->lingerNext = c;
        else
            c->transport->lingerHead = c;
        c->transport->lingerTail = c;
        c->lingering = 1;
        ZelMutexUnlock(&c->transport->lingerLock);
    }
    ZelMutexUnlock(&c->mutex);
    if (free)
    {
        ZelTcpConnectionFree_(c);
        return false;
    }
    return true;
}

// Works in two passes. Under lingerLock it moves the connections that are due to a private list;
// then, with that lock released, it locks and frees them one by one. Taking a connection's mutex
// while holding lingerLock would reverse the order used elsewhere and could deadlock.
void ZelTcpTransportExpireConnections(ZelTcpTransport *transport, ZelBool all)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelTcpConnection *expired = NULL;
    ZelMutexLock(&transport->lingerLock);
    // Stops at the first connection that is still within the limit, since those behind it joined
    // later. With `all` set, the age is ignored and the list is emptied.
    while (transport->lingerHead != NULL && (all || now - transport->lingerHead->lingerStart > kLingerLimit))
    {
        ZelTcpConnection *c = transport->lingerHead;
        ZelTcpLingerUnlink_(transport, c);
        c->expired = 1;
        // The unlink has cleared the links, so `lingerNext` is free to chain the private list.
        c->lingerNext = expired;
        expired = c;
    }
    ZelMutexUnlock(&transport->lingerLock);
    while (expired != NULL)
    {
        ZelTcpConnection *c = expired;
        expired = c->lingerNext;
        ZelMutexLock(&c->mutex);
        // With `all` set, the transport is going away and the connections had no full chance to
        // finish, so no warning is logged.
        if (!all)
        {
            char text[ZEL_SOCKET_ADDRESS_MAX_TEXT + 1];
            ZelSocketAddressFormat(&c->remote, text, sizeof(text));
            ZEL_TCP_LOG(ZEL_LOG_LEVEL_WARNING, "Graceful shutdown with %s failed. %s. Closing connection %p.", text,
                        (c->doneBits & kDoneSending) ? "Remote end left open" : "Send blocked", (void *)c);
        }
        ZelTcpSetLife_(c, kLifeExpired);
        ZelMutexUnlock(&c->mutex);
        ZelTcpConnectionFree_(c);
    }
}

// Connection callbacks --------------------------------------------------------------------

static void ZelTcpOnReadable_(ZelSocketListener *listener, void *userData);

// Called by the async sender when it has closed, after a shutdown or an error. It closes just the
// sending half of the socket, so the peer sees the end of our data while its own data can still be
// received.
static void ZelTcpOnSenderClosed_(ZelAsyncSender *sender, ZelTransportStatus status)
{
    ZelTcpConnection *c = (ZelTcpConnection *)ZelAsyncSenderGetOwner(sender);
    if (c->freeing)
        return;
    ZEL_TCP_LOG(ZEL_LOG_LEVEL_INFO, "TCP connection %p: Async sender closed: %s", (void *)c,
                ZelTransportStatusGetName(status));
    ZelSocketShutdown(&c->socket, ZEL_SOCKET_SHUTDOWN_SEND);
    ZelMutexLock(&c->mutex);
    c->connectState = ZEL_TRANSPORT_CONNECT_FAILED;
    ZelMutexUnlock(&c->mutex);
    ZelTcpAddDone_(c, kDoneSending);
}

// Runs once the connect attempt has ended, well or badly. It turns reading and sending on, tells
// the receiver the result, and then reports the connect phase as done, which may free the
// connection.
static void ZelTcpOnConnected_(ZelSocketListener *listener, void *userData)
{
    ZelTcpConnection *c = (ZelTcpConnection *)userData;
    ZelTransportStatus pending = ZEL_TRANSPORT_STATUS_OK;
    ZelSocketGetPendingError(&c->socket, &pending);
    ZEL_TCP_LOG(ZEL_LOG_LEVEL_INFO, "TCP connection %p: Connect completed: %s", (void *)c,
                ZelTransportStatusGetName(pending));
    // The result comes once, so the condition is cleared before the readable callback is put on
    // the same listener.
    ZelSocketListenerSetCallback(listener, NULL, ZEL_SOCKET_CONDITION_CONNECTED, NULL);
    bool success = pending == ZEL_TRANSPORT_STATUS_OK;
    if (!success)
    {
        ZelMutexLock(&c->mutex);
        c->connectState = ZEL_TRANSPORT_CONNECT_FAILED;
        ZelMutexUnlock(&c->mutex);
        ZelAsyncSenderCloseNow(&c->sender);
    }
    else
    {
        ZelMutexLock(&c->mutex);
        // Only a pending state moves on. A shutdown or destroy that has already written
        // ZEL_TRANSPORT_CONNECT_FAILED is not overwritten by a late success.
        if (c->connectState == ZEL_TRANSPORT_CONNECT_PENDING)
            c->connectState = ZEL_TRANSPORT_CONNECT_CONNECTED;
        // From here on there is a receiving side to wait for; the end of the stream in
        // ZelTcpOnReadable_ sets the bit again.
        c->doneBits &= ~(ZelUint32)kDoneReceiving;
        ZelMutexUnlock(&c->mutex);
        if (!ZelSocketListenerSetCallback(listener, ZelTcpOnReadable_, ZEL_SOCKET_CONDITION_READABLE, c) ||
            !ZelAsyncSenderSetSocketListener(&c->sender, listener))
        {
            success = false;
            ZelMutexLock(&c->mutex);
            c->connectState = ZEL_TRANSPORT_CONNECT_FAILED;
            // Set directly, because with no readable callback the end of the stream would never be
            // seen and this bit would stay missing until expiry.
            c->doneBits |= kDoneReceiving;
            ZelMutexUnlock(&c->mutex);
            ZelAsyncSenderCloseNow(&c->sender);
        }
    }
    if (ZelTcpGateEnter_(c))
    {
        if (c->receiver != NULL)
            ZelTransportReceiverConnectComplete(c->receiver, &c->base, c->userData, success);
        // False means the receiver destroyed the connection in its callback and it has been freed,
        // so not even the done bit may be written.
        if (!ZelTcpGateLeave_(c))
            return;
    }
    ZelTcpAddDone_(c, kDoneConnectPhase);
}

// Bytes are delivered in pieces of at most 1024. One readable event takes
// up to 64 of them with a single receive, so a busy stream pays neither an
// engine cycle nor a system call per piece.
static void ZelTcpOnReadable_(ZelSocketListener *listener, void *userData)
{
    const ZelUint32 kPiece = 1024, kPiecesPerEvent = 64;
    ZelTcpConnection *c = (ZelTcpConnection *)userData;
    ZelTcpEngineEntry *entry = c->entry;
    // 1024 times 64 gives 65536 bytes, all on the stack, so the thread that runs the engine needs
    // room for that beside the receiver's own calls.
    ZelUint8 data[kPiece * kPiecesPerEvent];
    ZelUint32 received = 0;
    ZelTransportStatus status = ZelSocketReceive(&c->socket, data, sizeof(data), &received);
    // No data after all; the callback stays registered and the next event tries again.
    if (status == ZEL_TRANSPORT_STATUS_WOULD_BLOCK)
        return;
    // An OK status with 0 bytes is how TCP reports that the peer has ended its stream. It is
    // handled like an error: reading stops, the receiver is told, and the receiving part counts as
    // done.
    if (status != ZEL_TRANSPORT_STATUS_OK || received == 0)
    {
        ZEL_TCP_LOG(ZEL_LOG_LEVEL_INFO, "TCP connection %p: Connection closed: %s", (void *)c,
                    ZelTransportStatusGetName(status));
        ZelSocketListenerSetCallback(listener, NULL, ZEL_SOCKET_CONDITION_READABLE, NULL);
        if (ZelTcpGateEnter_(c))
        {
            if (c->receiver != NULL)
                ZelTransportReceiverConnectionClosed(c->receiver, &c->base, c->userData);
            if (!ZelTcpGateLeave_(c))
                return;
        }
        ZelTcpAddDone_(c, kDoneReceiving);
        return;
    }
    // Every callback of this connection runs on this thread, and the gate
    // level taken for the whole event keeps the gate and the nesting count
    // for all the pieces: a piece only checks that the connection is still
    // open, so a destroyer on another thread (who marks it under the mutex,
    // then waits for the gate) still gets in between pieces, and one inside
    // a piece's callback is freed when the event's level is left.
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    bool open = ZelTcpGateEnter_(c, ZelThreadGetCurrentId());
    ZelUint32 pieces = 0, counted = 0;
    // With 2500 bytes received, the pieces are 1024, 1024 and 452 bytes long, and `pieces` ends at
    // 3 and `counted` at 2500. If the connection was not open to begin with, the loop still counts
    // the first piece and then stops.
    for (ZelUint32 offset = 0; offset < received; offset += kPiece)
    {
        ZelUint32 length = received - offset < kPiece ? received - offset : kPiece;
        bool entered = open && ZelTcpIsOpen_(c);
        if (entered && c->receiver != NULL)
            ZelTransportReceiverProcessData(c->receiver, &c->base, c->userData, data + offset, length, 0, 0);
        pieces++;
        counted += length;
        // The owner is destroying the connection: nobody takes the rest, as
        // nobody would take it from later events.
        if (!entered)
            break;
    }
    // The load figures as one update per piece would leave them: all the
    // pieces age the entry to the same time, so only the first could decay.
    ZelEngineEntryAge(entry, now);
    __atomic_fetch_add(&entry->packets, pieces, __ATOMIC_RELAXED);
    __atomic_fetch_add(&entry->bytes, counted, __ATOMIC_RELAXED);
    // Leaving the event's level frees a connection its owner destroyed
    // inside one of the pieces.
    if (open)
        ZelTcpGateLeave_(c);
}

// Builds a connection around an open socket (already in c->socket).
static bool ZelTcpConnectionBuild_(ZelTcpConnection *c, ZelTcpSocket *s, bool outgoing)
{
    ZelTcpTransport *t = s->transport;
    c->entry = &t->entries[ZelTcpTransportPickEngine(t)];
    c->transport = t;
    c->owner = s;
    c->base.plugIn = ZelTcpConnectionTable_();
    if (ZelSocketSetNoDelay(&c->socket, ZEL_TRUE) != ZEL_TRANSPORT_STATUS_OK ||
        ZelSocketSetNonBlocking(&c->socket, ZEL_TRUE) != ZEL_TRANSPORT_STATUS_OK)
        return false;
    if (ZelMutexConstruct(&c->mutex) == NULL)
        return false;
    if (ZelMutexConstruct(&c->handOver) == NULL)
    {
        ZelMutexDestruct(&c->mutex);
        return false;
    }
    ZelSocketListenerConstruct(&c->listener, &c->socket);
    // An outgoing connection gets no listener for its sender yet, because the socket is not
    // connected. ZelTcpOnConnected_ hands it over later.
    if (ZelAsyncSenderConstruct(&c->sender, outgoing ? NULL : &c->listener, ZelTcpOnSenderClosed_, c, t->allocator) ==
        NULL)
    {
        ZelMutexDestruct(&c->handOver);
        ZelMutexDestruct(&c->mutex);
        return false;
    }
    if (ZelSemaphoreConstruct(&c->gate, 1) == NULL)
    {
        // Makes ZelTcpOnSenderClosed_ return at once should the sender report its end while being
        // destructed.
        c->freeing = 1;
        ZelAsyncSenderDestruct(&c->sender);
        ZelMutexDestruct(&c->handOver);
        ZelMutexDestruct(&c->mutex);
        return false;
    }
    if (!outgoing)
    {
        c->connectState = ZEL_TRANSPORT_CONNECT_CONNECTED;
        ZelSocketListenerSetCallback(&c->listener, ZelTcpOnReadable_, ZEL_SOCKET_CONDITION_READABLE, c);
    }
    else
    {
        c->connectState = ZEL_TRANSPORT_CONNECT_PENDING;
    }
    if (s->dscp >= 0)
    {
        ZelTransportStatus status = ZelSocketSetPrecedence(&c->socket, s->dscp);
        // A failed marking is only logged; the connection works without it.
        if (status != ZEL_TRANSPORT_STATUS_OK)
            ZEL_TCP_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to set precedence %d on new %s socket: %s", (int)s->dscp,
                        outgoing ? "outbound" : "inbound", ZelTransportStatusGetName(status));
    }
    // Counted after the last point of failure, so the callers' error paths need not take it back,
    // while ZelTcpConnectionFree_ always does.
    __atomic_fetch_add(&c->entry->connections, 1, __ATOMIC_RELAXED);
    ZelTcpSetLife_(c, kLifeOpen);
    c->doneBits = outgoing ? kDoneReceiving : kDoneConnectPhase;
    // The socket's receiver is read here on the engine's or a caller's
    // thread while another may stop the socket.
    c->receiver = __atomic_load_n(&s->receiver, __ATOMIC_ACQUIRE);
    return true;
}

// Takes one waiting connection, builds it and offers it to the socket's receiver. Expired
// connections are cleared first, so new traffic also cleans up old connections.
static void ZelTcpOnAccept_(ZelSocketListener *, void *userData)
{
    ZelTcpSocket *s = (ZelTcpSocket *)userData;
    ZelTcpTransport *t = s->transport;
    ZelTcpTransportExpireConnections(t, ZEL_FALSE);
    ZelTcpConnection *c = (ZelTcpConnection *)ZelAllocatorAllocate(t->allocator, sizeof(ZelTcpConnection));
    if (c == NULL)
        return;
    // The zeroes matter: a null receiver, no links, nesting 0 and `listenerAdded` 0 are all relied
    // on if the connection is freed early.
    memset((void *)c, 0, sizeof(*c));
    ZelTransportStatus status = ZEL_TRANSPORT_STATUS_OK;
    if (ZelSocketConstructAcceptInternal_(&s->listenSocket, &c->socket, &c->remote, &status, ZEL_TRUE) == NULL)
    {
        ZEL_TCP_LOG(ZEL_LOG_LEVEL_ERROR, "Accept failed. %s", ZelTransportStatusGetName(status));
        ZelAllocatorDeallocate(t->allocator, c, sizeof(*c));
        return;
    }
    if (!ZelTcpConnectionBuild_(c, s, false))
    {
        ZelSocketDestruct(&c->socket);
        ZelAllocatorDeallocate(t->allocator, c, sizeof(*c));
        return;
    }
    // The receiver may hand the connection to another thread that destroys
    // it at once; holding the hand-over lock until its listener is on the
    // engine makes that destroyer wait for the hand-over to finish.
    ZelMutexLock(&c->handOver);
    ZelTransportReceiver *receiver = c->receiver;
    void *user = receiver != NULL ? ZelTransportReceiverNewConnection(receiver, &s->base, &c->base, &t->base)
                                     : NULL;
    // Null means the receiver refused the connection, or the socket has been stopped and has no
    // receiver. The connection was never open to the engine's events, so it can be freed directly.
    if (user == NULL)
    {
        // Released first, since the free destructs this very lock.
        ZelMutexUnlock(&c->handOver);
        ZelTcpConnectionFree_(c);
        return;
    }
    ZelMutexLock(&c->mutex);
    // Stored before the listener goes on the engine, because from then on ZelTcpOnReadable_ can
    // run on another thread and passes this value to the receiver.
    c->userData = user;
    c->listenerAdded = ZelSocketEngineAddListener(c->entry->engine, &c->listener) ? 1 : 0;
    ZelMutexUnlock(&c->mutex);
    // Once this lock is released a waiting destroyer may free the connection, so nothing may use
    // `c` below this line.
    ZelMutexUnlock(&c->handOver);
}

// Transport table --------------------------------------------------------------------------

static bool ZelTcpOpenListener_(ZelTcpSocket *s, const ZelTransportAddress *address)
{
    ZelSocketAddress at = address->socketAddress;
    if (at.port != 0)
        return ZelSocketConstructTcpListener(&s->listenSocket, &at, NULL) != NULL;
    ZelUint16 low, high;
    ZelPlainTransportPortRange(address, &low, &high);
    // A range of one port is used as it is. The full range 0 to 65535 or a reversed one becomes
    // port 0, which lets the system choose.
    if (low == high || (low == 0 && high == 65535) || low > high)
    {
        at.port = low == high ? low : 0;
        return ZelSocketConstructTcpListener(&s->listenSocket, &at, NULL) != NULL;
    }
    // Port 0 would ask the system for any port, perhaps one outside the range, so the search
    // starts at 1.
    if (low == 0)
        low = 1;
    ZelUint32 width = (ZelUint32)high - low + 1;
    ZelUint8 random[2];
    if (!ZelRandomGetBytes(random, 2))
    {
        ZEL_TCP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get random local port");
        return false;
    }
    // Starts at a random place and goes upward, wrapping at `high`. For 5000 to 5009 the width is
    // 10; random bytes 1 and 7 give 263, 263 % 10 is 3, so it tries 5003 to 5009 and then 5000 to
    // 5002.
    ZelUint32 port = low + ((ZelUint32)random[0] << 8 | random[1]) % width;
    // A small range is tried completely; a larger one gives up after 65 ports, even if others are
    // free.
    ZelUint32 tries = width < 65 ? width : 65;
    for (ZelUint32 i = 0; i < tries; i++)
    {
        at.port = (ZelUint16)port;
        if (ZelSocketConstructTcpListener(&s->listenSocket, &at, NULL) != NULL)
            return true;
        port = port >= high ? low : port + 1;
    }
    return false;
}

static void ZelTcpDestroySocket_(ZelTransport *, ZelTransportSocket *socket);

// Without a local address, or with one in active mode, the socket never listens. Otherwise the
// listener is opened here, but accepts begin only when ZelTcpSocketStart_ puts it on an engine.
static ZelTransportSocket *ZelTcpCreateSocket_(ZelTransport *transport, const ZelTransportAddress *local)
{
    ZelTcpTransport *t = TransportOf(transport);
    ZelTcpSocket *s = ZelPlainSocketAllocate<ZelTcpSocket>(t, ZelTcpSocketTable_());
    if (s == NULL)
        return NULL;
    s->dscp = -1;
    s->listenSocket.handle = -1;
    const ZelSocketAddress *sa = ZelTransportAddressGetSocketAddress(local);
    ZelUint32 mode = 0;
    if (sa == NULL)
    {
        s->activeOnly = 1;
    }
    else
    {
        s->bound = 1;
        s->local = *sa;
        // Outgoing connections bind to this address, each needing its own port, so the port is
        // left to the system. The listener takes its port from `local` instead.
        s->local.port = 0;
        if (ZelTransportAddressGetConnectionMode(local, &mode) && mode == ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE)
            s->activeOnly = 1;
    }
    if (!s->activeOnly)
    {
        if (!ZelTcpOpenListener_(s, local))
        {
            ZelAllocatorDeallocate(t->allocator, s, sizeof(*s));
            return NULL;
        }
        ZelSocketListenerConstruct(&s->listener, &s->listenSocket);
        ZelSocketListenerSetCallback(&s->listener, ZelTcpOnAccept_, ZEL_SOCKET_CONDITION_ACCEPTING, s);
    }
    // Picked after all the failure exits, so the socket count never has to be taken back on an
    // error.
    s->entry = &t->entries[ZelTcpTransportPickEngine(t)];
    __atomic_fetch_add(&s->entry->sockets, 1, __ATOMIC_RELAXED);
    return &s->base;
}

// The listener leaves the engine before its socket is closed, and the memory goes last.
// Connections are not touched here.
static void ZelTcpDestroySocket_(ZelTransport *, ZelTransportSocket *socket)
{
    ZelTcpSocket *s = SocketOf(socket);
    __atomic_fetch_sub(&s->entry->sockets, 1, __ATOMIC_RELAXED);
    if (!s->activeOnly)
    {
        ZelSocketEngineRemoveListener(s->entry->engine, &s->listener);
        ZelSocketDestruct(&s->listenSocket);
    }
    ZelAllocatorDeallocate(s->transport->allocator, s, sizeof(*s));
}

// Socket table ----------------------------------------------------------------------------

static ZelBool ZelTcpSocketStart_(ZelTransportSocket *socket, ZelTransportReceiver *receiver)
{
    ZelTcpSocket *s = SocketOf(socket);
    // Set before the listener is on the engine, or the first accept could find no receiver and
    // drop the connection.
    __atomic_store_n(&s->receiver, receiver, __ATOMIC_RELEASE);
    if (!s->activeOnly)
        return ZelSocketEngineAddListener(s->entry->engine, &s->listener);
    return ZEL_TRUE;
}

static void ZelTcpSocketStop_(ZelTransportSocket *socket)
{
    ZelTcpSocket *s = SocketOf(socket);
    // The reverse of the start: accepts end first, then the receiver is cleared. Connections made
    // before keep their copy and go on reporting to it.
    if (!s->activeOnly)
        ZelSocketEngineRemoveListener(s->entry->engine, &s->listener);
    __atomic_store_n(&s->receiver, (ZelTransportReceiver *)NULL, __ATOMIC_RELEASE);
}

// Starts an outgoing connect and returns while it may still be pending; the result reaches the
// receiver through ZelTcpOnConnected_. On null, `connectState` says failed and the receiver is not
// called.
static ZelTransportConnection *ZelTcpCreateConnection_(ZelTransportSocket *socket, const ZelTransportAddress *remote,
                                                       void *userData, ZelInt32 *connectState)
{
    ZelTcpSocket *s = SocketOf(socket);
    ZelTcpTransport *t = s->transport;
    *connectState = ZEL_TRANSPORT_CONNECT_FAILED;
    const ZelSocketAddress *to = ZelTransportAddressGetSocketAddress(remote);
    if (to == NULL)
        return NULL;
    ZelTcpTransportExpireConnections(t, ZEL_FALSE);
    ZelTcpConnection *c = (ZelTcpConnection *)ZelAllocatorAllocate(t->allocator, sizeof(ZelTcpConnection));
    if (c == NULL)
        return NULL;
    memset((void *)c, 0, sizeof(*c));
    c->remote = *to;
    // A bound socket decides the address family; otherwise the remote address does.
    if (ZelSocketConstructTcp(&c->socket, s->bound ? s->local.family : to->family, ZEL_TRUE,
                              s->bound ? &s->local : NULL, NULL) == NULL)
    {
        ZelAllocatorDeallocate(t->allocator, c, sizeof(*c));
        return NULL;
    }
    if (!ZelTcpConnectionBuild_(c, s, true))
    {
        ZelSocketDestruct(&c->socket);
        ZelAllocatorDeallocate(t->allocator, c, sizeof(*c));
        return NULL;
    }
    c->userData = userData;
    c->listenerAdded = ZelSocketEngineAddListener(c->entry->engine, &c->listener) ? 1 : 0;
    ZelTransportStatus status = ZelSocketConnect(&c->socket, to);
    ZEL_TCP_LOG(ZEL_LOG_LEVEL_INFO, "TCP connection %p: Connect initiated: %s", (void *)c,
                ZelTransportStatusGetName(status));
    ZelInt32 state;
    if (status == ZEL_TRANSPORT_STATUS_OK)
        state = ZEL_TRANSPORT_CONNECT_CONNECTED;
    else if (status == ZEL_TRANSPORT_STATUS_WOULD_BLOCK || status == ZEL_TRANSPORT_STATUS_IN_PROGRESS)
        state = ZEL_TRANSPORT_CONNECT_PENDING;
    else
    {
        // By now the connection is fully built and counted, so it needs the full free rather than
        // the short cleanup above.
        ZelTcpConnectionFree_(c);
        return NULL;
    }
    ZelMutexLock(&c->mutex);
    c->connectState = state;
    ZelMutexUnlock(&c->mutex);
    // Registered after the state is written. The other way round, a quick ZelTcpOnConnected_ could
    // set "connected" and then have it overwritten with "pending". An immediate success also goes
    // through this callback.
    ZelSocketListenerSetCallback(&c->listener, ZelTcpOnConnected_, ZEL_SOCKET_CONDITION_CONNECTED, c);
    *connectState = state;
    return &c->base;
}

// Ends the owner's use of the connection. Data already queued may still go out while it lingers.
// It may be called inside one of the connection's own callbacks, in which case the last steps are
// left to ZelTcpGateLeave_.
static void ZelTcpDestroyConnection_(ZelTransportSocket *, ZelTransportConnection *connection)
{
    ZelTcpConnection *c = ConnectionOf(connection);
    ZEL_TCP_LOG(ZEL_LOG_LEVEL_INFO, "TCP connection %p: destroying", (void *)c);
    // Waits for an accept still handing this connection over (it holds the
    // hand-over lock until the listener is on the engine).
    ZelMutexLock(&c->handOver);
    ZelMutexUnlock(&c->handOver);
    ZelSocketListenerSetCallback(&c->listener, NULL, ZEL_SOCKET_CONDITION_CONNECTED, NULL);
    ZelMutexLock(&c->mutex);
    // Read before the next lines overwrite it, as it decides between an orderly shutdown and an
    // immediate close of the sender.
    bool connected = c->connectState == ZEL_TRANSPORT_CONNECT_CONNECTED;
    // True only if this very thread is inside a callback of this connection. Waiting for the gate
    // would then mean waiting for itself.
    bool inside = c->nesting > 0 && c->callbackThreadKnown &&
                  ZelThreadIdEqual(c->callbackThread, ZelThreadGetCurrentId());
    c->connectState = ZEL_TRANSPORT_CONNECT_FAILED;
    ZelTcpSetLife_(c, kLifeBeingDestroyed);
    ZelMutexUnlock(&c->mutex);
    // The connected callback has just been removed and may never come, so its bit is set here.
    // Inside a callback this is left out, because ZelTcpOnConnected_ may be the one running and
    // reports the bit itself.
    if (!inside)
        ZelTcpAddDone_(c, kDoneConnectPhase);
    if (connected)
        ZelAsyncSenderShutDown(&c->sender);
    else
        ZelAsyncSenderCloseNow(&c->sender);
    // Once the gate was free, no callback runs any more (the life state
    // turns every later one away).
    if (!inside)
    {
        ZelSemaphoreWait(&c->gate);
        ZelSemaphoreRelease(&c->gate);
    }
    ZelMutexLock(&c->mutex);
    // Set directly and not through ZelTcpAddDone_, since the new life state has to be decided
    // under the same hold of the mutex.
    c->doneBits |= kDoneDestroyed;
    if (inside)
    {
        ZelTcpSetLife_(c, kLifeDestroyInCallback);
        ZelMutexUnlock(&c->mutex);
        return;
    }
    bool free = c->doneBits == kDoneAll;
    // Something is still open, such as unsent data or the peer's end. The connection joins the
    // list, and the last done bit or expiry will free it.
    if (!free)
    {
        ZelTcpSetLife_(c, kLifeLingering);
        c->lingerStart = ZelTimeGetCurrentMonotonicTime();
        ZelMutexLock(&c->transport->lingerLock);
        c->lingerPrev = c->transport->lingerTail;
        c->lingerNext = NULL;
        if (c->transport->lingerTail)
            c->transport->lingerTail->lingerNext = c;
        else
            c->transport->lingerHead = c;
        c->transport->lingerTail = c;
        c->lingering = 1;
        ZelMutexUnlock(&c->transport->lingerLock);
    }
    ZelMutexUnlock(&c->mutex);
    if (free)
        ZelTcpConnectionFree_(c);
}

// A listening socket asks the system, because its port may have been picked there. A bound one
// that does not listen gives its address with port 0, and an unbound one the default address. On
// success the mode is set to active in all three cases.
static ZelBool ZelTcpSocketGetLocalAddress_(ZelTransportSocket *socket, ZelTransportAddress *address)
{
    ZelTcpSocket *s = SocketOf(socket);
    ZelTransport *transport = &s->transport->base;
    if (!s->activeOnly)
    {
        ZelSocketAddress bound;
        if (ZelSocketGetLocalAddress(&s->listenSocket, &bound) != ZEL_TRANSPORT_STATUS_OK)
            return ZEL_FALSE;
        if (ZelTransportAddressConstructFromSocketAddress(address, transport, &bound) == NULL)
            return ZEL_FALSE;
    }
    else if (s->bound)
    {
        if (ZelTransportAddressConstructFromSocketAddress(address, transport, &s->local) == NULL)
            return ZEL_FALSE;
    }
    else if (ZelTransportAddressConstructDefault(address, transport) == NULL)
    {
        return ZEL_FALSE;
    }
    ZelTransportAddressSetConnectionMode(address, ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE);
    return ZEL_TRUE;
}

// Prefers the value that was set. Failing that, it asks the listening socket; an active-only
// socket has none, so the answer is false.
static ZelBool ZelTcpSocketGetPrecedence_(ZelTransportSocket *socket, ZelInt32 *dscp)
{
    ZelTcpSocket *s = SocketOf(socket);
    if (s->dscp >= 0)
    {
        *dscp = s->dscp;
        return ZEL_TRUE;
    }
    if (s->activeOnly)
        return ZEL_FALSE;
    ZelInt32 tos = 0;
    if (ZelSocketGetTos(&s->listenSocket, &tos) != ZEL_TRANSPORT_STATUS_OK)
        return ZEL_FALSE;
    *dscp = tos;
    return ZEL_TRUE;
}

static ZelBool ZelTcpSocketSetPrecedence_(ZelTransportSocket *socket, ZelInt32 dscp)
{
    ZelTcpSocket *s = SocketOf(socket);
    // The listening socket is changed first, so on failure the stored value stays as it was.
    // Connections built later take the stored value; existing ones keep theirs.
    if (!s->activeOnly && ZelSocketSetPrecedence(&s->listenSocket, dscp) != ZEL_TRANSPORT_STATUS_OK)
        return ZEL_FALSE;
    s->dscp = dscp;
    return ZEL_TRUE;
}

// False only when the socket is bound and the address belongs to another family. An unbound socket
// takes either family, and an address without a socket address passes.
static ZelBool ZelTcpSocketIsAddressCompatible_(ZelTransportSocket *socket, const ZelTransportAddress *address)
{
    ZelTcpSocket *s = SocketOf(socket);
    const ZelSocketAddress *sa = ZelTransportAddressGetSocketAddress(address);
    return !(s->bound && sa != NULL && sa->family != s->local.family);
}

// Connection table ------------------------------------------------------------------------

static ZelInt32 ZelTcpGetConnectState_(ZelTransportConnection *connection)
{
    ZelTcpConnection *c = ConnectionOf(connection);
    ZelMutexLock(&c->mutex);
    ZelInt32 state = c->connectState;
    ZelMutexUnlock(&c->mutex);
    return state;
}

// Ends sending but keeps the connection: the receiver still gets the peer's data, and the owner
// still has to destroy it.
static void ZelTcpShutDown_(ZelTransportConnection *connection)
{
    ZelTcpConnection *c = ConnectionOf(connection);
    ZEL_TCP_LOG(ZEL_LOG_LEVEL_INFO, "TCP connection %p: Shutting down.", (void *)c);
    ZelMutexLock(&c->mutex);
    c->connectState = ZEL_TRANSPORT_CONNECT_FAILED;
    ZelMutexUnlock(&c->mutex);
    ZelAsyncSenderShutDown(&c->sender);
}

// Goes straight to the async sender without the connection's mutex or a look at its state, so the
// sender alone decides whether the data is accepted.
static ZelBool ZelTcpSend_(ZelTransportConnection *connection, const void *data, ZelUint32 length)
{
    return ZelAsyncSenderSend(&ConnectionOf(connection)->sender, data, length);
}

static ZelBool ZelTcpSendMsg_(ZelTransportConnection *connection, const ZelGatherBuffer *buffers, ZelUint32 count)
{
    return ZelAsyncSenderSendMsg(&ConnectionOf(connection)->sender, buffers, count);
}

static ZelBool ZelTcpConnectionGetLocalAddress_(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    ZelTcpConnection *c = ConnectionOf(connection);
    ZelSocketAddress local;
    if (ZelSocketGetLocalAddress(&c->socket, &local) != ZEL_TRANSPORT_STATUS_OK)
        return ZEL_FALSE;
    return ZelTransportAddressConstructFromSocketAddress(address, &c->transport->base, &local) != NULL;
}

static ZelBool ZelTcpConnectionGetRemoteAddress_(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    ZelTcpConnection *c = ConnectionOf(connection);
    return ZelTransportAddressConstructFromSocketAddress(address, &c->transport->base, &c->remote) != NULL;
}

static ZelUint32 ZelTcpGetRemoteAddressAsStr_(ZelTransportConnection *connection, char *buffer, ZelUint32 size)
{
    return ZelSocketAddressFormat(&ConnectionOf(connection)->remote, buffer, size);
}

// Writes one table function per socket option. With GetTos it makes ZelTcpConnectionGetTos_, which
// calls ZelSocketGetTos on the connection's socket and turns the status into a boolean.
#define ZEL_TCP_CONNECTION_OPTION(Name, Type)                                                          \
    static ZelBool ZelTcpConnection##Name##_(ZelTransportConnection *connection, Type value)        \
    {                                                                                                 \
        return ZelSocket##Name(&ConnectionOf(connection)->socket, value) == ZEL_TRANSPORT_STATUS_OK;  \
    }

ZEL_TCP_CONNECTION_OPTION(GetSendBufferSize, ZelInt32 *)
ZEL_TCP_CONNECTION_OPTION(SetSendBufferSize, ZelInt32)
ZEL_TCP_CONNECTION_OPTION(GetReceiveBufferSize, ZelInt32 *)
ZEL_TCP_CONNECTION_OPTION(SetReceiveBufferSize, ZelInt32)
ZEL_TCP_CONNECTION_OPTION(GetTos, ZelInt32 *)
ZEL_TCP_CONNECTION_OPTION(SetPrecedence, ZelInt32)
ZEL_TCP_CONNECTION_OPTION(GetExtraOption, ZelBool *)
ZEL_TCP_CONNECTION_OPTION(SetExtraOption, ZelBool)

// Tables ------------------------------------------------------------------------------------

static const ZelTransportPlugIn *ZelTcpTable_(void)
{
    // Filled on the first call and shared by every TCP transport after that; being static, it
    // outlives them all.
    static const ZelTransportPlugIn table =
        ZelPlainTransportTable(ZelTcpCreateSocket_, NULL, ZelTcpDestroySocket_, "TCP", 1, 0, 0);
    return &table;
}

static const ZelTransportSocketPlugIn *ZelTcpSocketTable_(void)
{
    // The entries are matched by position, so their order must follow the struct's fields. The
    // null entries are operations this transport does not provide.
    static const ZelTransportSocketPlugIn table = {ZelTcpSocketStart_,
                                                   ZelTcpSocketStop_,
                                                   ZelTcpCreateConnection_,
                                                   ZelTcpDestroyConnection_,
                                                   ZelTcpSocketGetLocalAddress_,
                                                   NULL,
                                                   NULL,
                                                   NULL,
                                                   NULL,
                                                   ZelTcpSocketGetPrecedence_,
                                                   ZelTcpSocketSetPrecedence_,
                                                   ZelTcpSocketIsAddressCompatible_};
    return &table;
}

static const ZelTransportConnectionPlugIn *ZelTcpConnectionTable_(void)
{
    // Also matched by position. Several neighbours have the same signature, such as the send and
    // receive buffer functions, so the compiler would not notice if two were swapped.
    static const ZelTransportConnectionPlugIn table = {ZelTcpGetConnectState_,
                                                       ZelTcpShutDown_,
                                                       ZelTcpSend_,
                                                       ZelTcpSendMsg_,
                                                       ZelTcpConnectionGetLocalAddress_,
                                                       ZelTcpConnectionGetRemoteAddress_,
                                                       ZelTcpGetRemoteAddressAsStr_,
                                                       ZelTcpConnectionGetSendBufferSize_,
                                                       ZelTcpConnectionSetSendBufferSize_,
                                                       ZelTcpConnectionGetReceiveBufferSize_,
                                                       ZelTcpConnectionSetReceiveBufferSize_,
                                                       ZelTcpConnectionGetTos_,
                                                       ZelTcpConnectionSetPrecedence_,
                                                       ZelTcpConnectionGetExtraOption_,
                                                       ZelTcpConnectionSetExtraOption_};
    return &table;
}
