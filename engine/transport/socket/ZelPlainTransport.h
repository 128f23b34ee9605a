// What the TCP and UDP transports do alike: the address slots of a
// transport whose addresses are plain socket addresses, and the socket
// engines they spread their sockets over: one entry per engine, allocated at
// construction, whose received packets and bytes halve every 5 seconds
// (shifts, so that choosing an engine needs no timer), and the choice of
// the least loaded entry for every new socket.
//
// An entry has the fields engine, sockets, packets, bytes and lastDecay; a
// transport has base, entries, entryCount and allocator. The counters are
// touched by the engine threads and by the threads that create sockets and
// connections: relaxed atomics keep them well-defined (the load figures are
// estimates; no other state depends on them).
#ifndef ZEL_PLAIN_TRANSPORT_H
#define ZEL_PLAIN_TRANSPORT_H

#include <string.h>

#include <type_traits>

#include "ZelAllocator.h"
#include "ZelLog.h"
#include "ZelSocketEngine.h"
#include "ZelTime.h"
#include "ZelTransport.h"
#include "ZelTransportAddress.h"
#include "ZelTransportPlugIn.h"

#define ZEL_ENGINE_DECAY_STEP (5 * ZEL_TIME_NS_PER_SEC)

// The address slots: a default address is empty; one from a socket
// address carries it; one from text carries the first address the text
// resolves to (an empty text gives an empty address; one that resolves to
// nothing is logged and refused).
ZelTransportAddress *ZelPlainTransportConstructDefaultAddress(ZelTransport *transport, ZelTransportAddress *address);
ZelTransportAddress *ZelPlainTransportConstructAddressFromSocketAddress(ZelTransport *transport,
                                                                       ZelTransportAddress *address,
                                                                       const ZelSocketAddress *socketAddress);
ZelTransportAddress *ZelPlainTransportConstructAddressFromString(ZelTransport *transport, ZelTransportAddress *address,
                                                                const char *text, ZelUint32 length);

// The transport table of a transport with plain socket addresses: its
// own socket slots, the shared address slots, no address data.
inline ZelTransportPlugIn ZelPlainTransportTable(ZelTransportCreateSocketFunc createSocket,
                                                 ZelTransportCreateSocketPairFunc createSocketPair,
                                                 ZelTransportDestroySocketFunc destroySocket, const char *name,
                                                 ZelUint8 reliable, ZelUint8 datagram, ZelUint8 messageOriented)
{
    return ZelTransportPlugIn{createSocket,
                              createSocketPair,
                              destroySocket,
                              ZelPlainTransportConstructDefaultAddress,
                              ZelPlainTransportConstructAddressFromSocketAddress,
                              ZelPlainTransportConstructAddressFromString,
                              NULL,
                              NULL,
                              NULL,
                              name,
                              reliable,
                              datagram,
                              messageOriented};
}

// A zeroed socket of transport t with its table, or null without memory.
template <typename Socket, typename Transport>
inline Socket *ZelPlainSocketAllocate(Transport *t, const ZelTransportSocketPlugIn *table)
{
    Socket *s = (Socket *)ZelAllocatorAllocate(t->allocator, sizeof(Socket));
    if (s == NULL)
        return NULL;
    memset((void *)s, 0, sizeof(*s));
    s->base.plugIn = table;
    s->transport = t;
    return s;
}

// The local port range an address asks for (0 to 65535 unless it says).
inline void ZelPlainTransportPortRange(const ZelTransportAddress *address, ZelUint16 *low, ZelUint16 *high)
{
    *low = 0;
    *high = 65535;
    ZelTransportAddressGetMinPort(address, low);
    ZelTransportAddressGetMaxPort(address, high);
}

template <typename Entry>
inline void ZelEngineEntryAge(Entry *entry, ZelTime now)
{
    ZelTime last = __atomic_load_n(&entry->lastDecay, __ATOMIC_RELAXED);
    if (now <= last)
        return;
    ZelTime steps = (now - last) / ZEL_ENGINE_DECAY_STEP;
    if (steps <= 0 || !__atomic_compare_exchange_n(&entry->lastDecay, &last, last + steps * ZEL_ENGINE_DECAY_STEP,
                                                   false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        return;
    ZelUint32 packets = __atomic_load_n(&entry->packets, __ATOMIC_RELAXED);
    ZelUint32 bytes = __atomic_load_n(&entry->bytes, __ATOMIC_RELAXED);
    __atomic_store_n(&entry->packets, steps >= 32 ? 0 : packets >> steps, __ATOMIC_RELAXED);
    __atomic_store_n(&entry->bytes, steps >= 32 ? 0 : bytes >> steps, __ATOMIC_RELAXED);
}

// The entry a new socket goes to: with one engine the only one; else every
// entry is aged and logged, and the one with the fewest bytes wins; on
// equal bytes the fewer connections (for a transport that counts them),
// then the fewer sockets; on a full tie the earlier entry. name is the
// transport's in the records.
template <typename Transport>
inline ZelUint32 ZelEngineEntriesPick(Transport *transport, const char *name)
{
    if (transport->entryCount == 1)
        return 0;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelUint32 best = 0, bestBytes = 0, bestConnections = 0, bestSockets = 0;
    for (ZelUint32 i = 0; i < transport->entryCount; i++)
    {
        auto *e = &transport->entries[i];
        ZelEngineEntryAge(e, now);
        ZelUint32 sockets = __atomic_load_n(&e->sockets, __ATOMIC_RELAXED);
        ZelUint32 connections = 0;
        ZelUint32 packets = __atomic_load_n(&e->packets, __ATOMIC_RELAXED);
        ZelUint32 bytes = __atomic_load_n(&e->bytes, __ATOMIC_RELAXED);
        if constexpr (requires { e->connections; })
        {
            connections = __atomic_load_n(&e->connections, __ATOMIC_RELAXED);
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, ZelTransportGetLogCategory(),
                           "%s Engine %u: Listeners: %2d. Connections: %3d. Packets: %5u. Bytes: %7u.", name,
                           (unsigned)i, (int)sockets, (int)connections, (unsigned)packets, (unsigned)bytes);
        }
        else
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, ZelTransportGetLogCategory(),
                           "%s Engine %u: Sockets: %3d. Packets: %5u. Bytes: %7u.", name, (unsigned)i, (int)sockets,
                           (unsigned)packets, (unsigned)bytes);
        if (i == 0 || bytes < bestBytes ||
            (bytes == bestBytes &&
             (connections < bestConnections || (connections == bestConnections && sockets < bestSockets))))
        {
            best = i;
            bestBytes = bytes;
            bestConnections = connections;
            bestSockets = sockets;
        }
    }
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, ZelTransportGetLogCategory(), "Selected %s engine %d", name, (int)best);
    return best;
}

// Builds the transport's entries, one per engine, each filled by
// fill(entry, engine, now), which may fail (the entries it filled before
// are then given to undo(entry)); the transport is zeroed first and gets
// its table and allocator. False for a count of 0 or on a failure.
template <typename Transport, typename Fill, typename Undo>
inline bool ZelEngineEntriesConstruct(Transport *transport, const ZelTransportPlugIn *table,
                                      ZelSocketEngine **engines, ZelUint32 count, ZelAllocator *allocator, Fill fill,
                                      Undo undo)
{
    typedef typename std::remove_pointer<decltype(transport->entries)>::type Entry;
    if (count == 0)
        return false;
    memset((void *)transport, 0, sizeof(*transport));
    transport->base.plugIn = table;
    transport->allocator = allocator;
    transport->entries = (Entry *)ZelAllocatorAllocate(allocator, count * (ZelUint32)sizeof(Entry));
    if (transport->entries == NULL)
        return false;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (ZelUint32 i = 0; i < count; i++)
    {
        if (fill(&transport->entries[i], engines[i], now))
            continue;
        while (i-- > 0)
            undo(&transport->entries[i]);
        ZelAllocatorDeallocate(allocator, transport->entries, count * (ZelUint32)sizeof(Entry));
        return false;
    }
    transport->entryCount = count;
    return true;
}

// Gives every entry to undo(entry) and frees them.
template <typename Transport, typename Undo>
inline void ZelEngineEntriesDestruct(Transport *transport, Undo undo)
{
    for (ZelUint32 i = 0; i < transport->entryCount; i++)
        undo(&transport->entries[i]);
    ZelAllocatorDeallocate(transport->allocator, transport->entries,
                           transport->entryCount * (ZelUint32)sizeof(*transport->entries));
}

#endif  // ZEL_PLAIN_TRANSPORT_H
