// ZelCsSarvoProxyTcpTransport: a reliable stream transport whose outgoing
// connections are tunnelled through the media proxy. Each connection opens
// its own control connection to the proxy (TLS, or plain TCP), asks it with
// Open TCP to connect to the real destination and then carries the stream
// as TCP-data commands. Connections a listening lower socket accepts pass
// through unchanged.
//
// Connection states and what moves them:
//   CONNECTING --lower connect ok, Open TCP sent--> OPENING
//   CONNECTING --lower connect failed / lower closed--> CLOSED
//   OPENING --20010--> OPEN (queued data sent, then ConnectComplete(true))
//   OPENING --20011, other command, lower closed, bad stream--> CLOSED
//                                           (ConnectComplete(false))
//   OPEN --20032, empty 20020, other command, lower closed, bad stream-->
//                                           CLOSED (ConnectionClosed)
//   any --destruction--> CLOSED
//
// Ownership: sockets belong to the transport, connections to their socket;
// the owner destroys both before the transport. Threads: lower callbacks on
// the lower transport's engine threads, owner calls from any thread. Each
// connection's mutex guards its state, lower connection, framer and queue
// and is released around every owner callback; a destruction asked for from
// inside such a callback is finished when the framer returns.
#ifndef ZEL_CS_SARVO_PROXY_TCP_TRANSPORT_H
#define ZEL_CS_SARVO_PROXY_TCP_TRANSPORT_H

#include "ZelCsSarvoProxyInternal.h"
#include "ZelMutex.h"
#include "ZelThread.h"
#include "ZelTimer.h"

#define PROXY_TCP_CONNECTING 0
#define PROXY_TCP_OPENING 1
#define PROXY_TCP_OPEN 2
#define PROXY_TCP_CLOSED 3

// How long an outgoing connection may stay CONNECTING or OPENING before it
// fails: the connect time-out the connection manager dials the proxy with.
#define ZEL_SARVO_PROXY_TCP_OPEN_TIMEOUT (20 * ZEL_TIME_NS_PER_SEC)

typedef struct ZelCsSarvoProxyTcpTransport
{
    ZelTransport base;  // points at transportPlugIn
    ZelTransportPlugIn transportPlugIn;
    ZelTransportSocketPlugIn socketPlugIn;
    ZelTransportConnectionPlugIn connectionPlugIn;
    ZelTransportReceiverPlugIn receiverPlugIn;
    ZelCsSarvoProxyLower lower;
    ZelTimerManager *timerManager;  // runs the open timers; null: opens are not bounded
    ZelTime openTimeout;
} ZelCsSarvoProxyTcpTransport;

// The address data every address of the transport carries.
typedef struct ZelCsSarvoProxyTcpAddressData
{
    ZelTransportAddress proxyAddress;
    ZelTransportAddress lowerAddress;  // the lower transport's address this one wraps
    ZelString text;
    ZelAllocator *allocator;
} ZelCsSarvoProxyTcpAddressData;

typedef struct ZelCsSarvoProxyTcpSocket ZelCsSarvoProxyTcpSocket;
typedef struct ZelCsSarvoProxyTcpConnection ZelCsSarvoProxyTcpConnection;

// The transport, or null. registerName null: "SarvoProxyTCP"; caList null:
// none (the system's trusted certificates); proxyAddress "host:port". Null
// without a transport, TCP transport, proxy address or allocator.
ZelCsSarvoProxyTcpTransport *ZelCsSarvoProxyTcpTransportConstruct(ZelCsSarvoProxyTcpTransport *transport,
                                                                  const char *registerName, ZelTransport *tcpTransport,
                                                                  ZelUint8 useTls, const ZelString *caList,
                                                                  const ZelString *proxyAddress,
                                                                  ZelAllocator *allocator);
void ZelCsSarvoProxyTcpTransportDestruct(ZelCsSarvoProxyTcpTransport *transport);
static inline ZelTransport *ZelCsSarvoProxyTcpTransportGetTransport(ZelCsSarvoProxyTcpTransport *transport)
{
    return &transport->base;
}
// Bounds the open of every outgoing connection created from now on: one
// that has not heard the proxy's answer to Open TCP within timeout (0: the
// default above) closes and tells its owner ConnectComplete(false).
// timerManager runs the timers and must outlive the connections.
void ZelCsSarvoProxyTcpTransportSetOpenTimeout(ZelCsSarvoProxyTcpTransport *transport, ZelTimerManager *timerManager,
                                               ZelTime timeout);
// The state of one of its connections (PROXY_TCP_...), -1 for another's.
ZelInt32 ZelCsSarvoProxyTcpTransportConnectionGetState(ZelTransportConnection *connection);

#endif  // ZEL_CS_SARVO_PROXY_TCP_TRANSPORT_H
