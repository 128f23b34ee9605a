// ZelUdpTransport: the transport of type "UDP". Its sockets receive
// datagrams on a socket engine (with packet timing) and hand each to the
// owner's ProcessPacket; sending goes through connections that only remember
// a destination. It opens RTP/RTCP pairs on an even port and the next odd
// one, and spreads sockets over several engines by load.
//
// A wake-up takes every datagram already waiting on the socket, up to a
// batch, with one system call, and hands them over in arrival order. An
// owner may destroy or stop the socket from ProcessPacket: the datagrams of
// the batch not yet handed over are then dropped, and the socket is not
// touched again.
//
// Threads: all receive callbacks of one engine run on its thread and share
// the entry's receive buffer (valid only during ProcessPacket); any thread
// may send.
#ifndef ZEL_UDP_TRANSPORT_H
#define ZEL_UDP_TRANSPORT_H

#include "ZelSocketEngine.h"
#include "ZelTransportAddress.h"
#include "ZelTypes.h"

#define ZEL_UDP_RECEIVE_BUFFER 65536u
// Datagrams taken per wake-up. Each gets a whole receive buffer, so none is
// ever cut shorter than one read alone would cut it; the pages of a slot
// are only touched as far as its datagrams reach.
#define ZEL_UDP_RECEIVE_BATCH 32u

typedef struct ZelUdpEngineEntry
{
    ZelSocketEngine *engine;
    ZelUint32 sockets;
    ZelUint32 packets;
    ZelUint32 bytes;
    ZelTime lastDecay;
    ZelUint8 *buffer;  // ZEL_UDP_RECEIVE_BATCH slots of ZEL_UDP_RECEIVE_BUFFER bytes
    ZelUint8 batchEnded;  // engine thread only: a callback destroyed or stopped the socket being read
} ZelUdpEngineEntry;

typedef struct ZelUdpTransport
{
    ZelTransport base;  // the constant UDP table
    ZelUdpEngineEntry *entries;
    ZelUint32 entryCount;
    ZelAllocator *allocator;
} ZelUdpTransport;

// True when transport is a plain UDP transport.
ZelBool ZelTransportIsUdp(const ZelTransport *transport);
// The index of the entry a new socket goes to.
ZelUint32 ZelUdpTransportPickEngine(ZelUdpTransport *transport);
ZelUdpTransport *ZelUdpTransportConstruct(ZelUdpTransport *transport, ZelSocketEngine *engine,
                                          ZelAllocator *allocator);
ZelUdpTransport *ZelUdpTransportConstructMulti(ZelUdpTransport *transport, ZelSocketEngine **engines, ZelUint32 count,
                                               ZelAllocator *allocator);
void ZelUdpTransportDestruct(ZelUdpTransport *transport);
static inline ZelTransport *ZelUdpTransportGetTransport(ZelUdpTransport *transport) { return &transport->base; }

#endif  // ZEL_UDP_TRANSPORT_H
