// ZelTcpTransport: the transport of type "TCP". It spreads its sockets and
// connections over one or more socket engines by load; a socket either
// listens on a local address and port range or only makes outgoing
// connections. Connections are non-blocking, send through an async sender,
// deliver received bytes to the owner's receiver and close gracefully: a
// connection its owner destroyed lingers until its data is out and the peer
// closed, and is closed by force when the transport next creates a
// connection more than 10 seconds later.
//
// Threads: callbacks of a connection run on its engine's thread, through a
// gate that lets the owner destroy the connection from any thread. Lock
// order: a connection's mutex before the transport's.
#ifndef ZEL_TCP_TRANSPORT_H
#define ZEL_TCP_TRANSPORT_H

#include "ZelAsyncSender.h"
#include "ZelMutex.h"
#include "ZelSemaphore.h"
#include "ZelSocketEngine.h"
#include "ZelTransportAddress.h"
#include "ZelTypes.h"

typedef struct ZelTcpEngineEntry
{
    ZelSocketEngine *engine;
    ZelUint32 sockets;
    ZelUint32 connections;
    ZelUint32 packets;
    ZelUint32 bytes;
    ZelTime lastDecay;
} ZelTcpEngineEntry;

typedef struct ZelTcpConnection ZelTcpConnection;

typedef struct ZelTcpTransport
{
    ZelTransport base;  // the constant TCP table
    ZelTcpEngineEntry *entries;
    ZelUint32 entryCount;
    ZelMutex lingerLock;
    ZelTcpConnection *lingerHead;
    ZelTcpConnection *lingerTail;
    ZelUint8 listenOption;
    ZelAllocator *allocator;
} ZelTcpTransport;

ZelTcpTransport *ZelTcpTransportConstruct(ZelTcpTransport *transport, ZelSocketEngine *engine,
                                          ZelAllocator *allocator);
ZelTcpTransport *ZelTcpTransportConstructMulti(ZelTcpTransport *transport, ZelSocketEngine **engines, ZelUint32 count,
                                               ZelAllocator *allocator);
// Expires every lingering connection, then frees the transport's parts.
void ZelTcpTransportDestruct(ZelTcpTransport *transport);
static inline ZelTransport *ZelTcpTransportGetTransport(ZelTcpTransport *transport) { return &transport->base; }
static inline void ZelTcpTransportSetListenOption(ZelTcpTransport *transport, ZelUint8 value)
{
    transport->listenOption = value;
}
// Closes the connections that lingered more than 10 s (all of them with
// all), with a warning each unless all.
void ZelTcpTransportExpireConnections(ZelTcpTransport *transport, ZelBool all);
// The index of the engine entry a new socket or connection goes to.
ZelUint32 ZelTcpTransportPickEngine(ZelTcpTransport *transport);

#endif  // ZEL_TCP_TRANSPORT_H
