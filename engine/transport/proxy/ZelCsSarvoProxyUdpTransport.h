// ZelCsSarvoProxyUdpTransport: a datagram transport whose UDP sockets live on
// the media proxy. Creating a socket opens a control connection to the proxy
// (TLS, or plain TCP), asks it with Create UDP for a socket and waits up to
// 15 s for the answer; the proxy's public address of that socket is then the
// socket's local address. Datagrams travel as UDP-data commands on the
// control connection. Once a second the socket pings the proxy; a slow or
// lost control connection is replaced by a new one that takes over the
// proxy's socket (Replace UDP), so peers notice nothing.
//
// Socket states:
//   CONNECTING --control connection up, Create UDP sent--> CREATING
//   CREATING --20040 with a readable address--> CREATED
//   CONNECTING, CREATING --failure, 20041, other command, loss, 15 s--> CLOSED
//   CREATED --20044, unexpected command, bad stream, failed Start, Stop,
//             framer rebuild failure--> CLOSED (final)
// Ping states (while CREATED, on the ping timer):
//   IDLE --expiry: ping, round trip assumed 500 ms--> OUTSTANDING
//   OUTSTANDING --answer in time--> ANSWERED --expiry: ping--> OUTSTANDING
//   OUTSTANDING --answer too slow, or expiry without one--> REPLACE
//   any --expiry without control connection--> REPLACE
//   REPLACE --expiry: start, wait for or abandon a replacement;
//             successful switch--> IDLE
//
// Threads: CreateSocket blocks its caller; lower callbacks come on the lower
// transport's engine threads, timers on the timer manager's driver. One
// mutex per socket guards everything and is released only around the
// owner's ProcessPacket, the destruction of control connections and lower
// sockets, and while a timer is stopped or waited for.
#ifndef ZEL_CS_SARVO_PROXY_UDP_TRANSPORT_H
#define ZEL_CS_SARVO_PROXY_UDP_TRANSPORT_H

#include "ZelCsSarvoProxyInternal.h"
#include "ZelMutex.h"
#include "ZelSemaphore.h"
#include "ZelThread.h"
#include "ZelTimer.h"

#define PROXY_UDP_CONNECTING 0
#define PROXY_UDP_CREATING 1
#define PROXY_UDP_CREATED 2
#define PROXY_UDP_CLOSED 3

#define PROXY_PING_IDLE 0
#define PROXY_PING_OUTSTANDING 1
#define PROXY_PING_ANSWERED 2
#define PROXY_PING_REPLACE 3

#define ZEL_SARVO_PROXY_CREATE_WAIT (15 * ZEL_TIME_NS_PER_SEC)
#define ZEL_SARVO_PROXY_PING_PERIOD ZEL_TIME_NS_PER_SEC
#define ZEL_SARVO_PROXY_ROUND_TRIP_LIMIT (500 * ZEL_TIME_NS_PER_MS)
#define ZEL_SARVO_PROXY_ROUND_TRIP_GROWTH (100 * ZEL_TIME_NS_PER_MS)
#define ZEL_SARVO_PROXY_REPLACEMENT_WAIT (15 * ZEL_TIME_NS_PER_SEC)

typedef struct ZelCsSarvoProxyUdpTransport
{
    ZelTransport base;  // points at transportPlugIn
    ZelTransportPlugIn transportPlugIn;
    ZelTransportSocketPlugIn socketPlugIn;
    ZelTransportConnectionPlugIn connectionPlugIn;
    ZelTransportReceiverPlugIn receiverPlugIn;
    ZelCsSarvoProxyLower lower;
    ZelTimerManager *timerManager;
} ZelCsSarvoProxyUdpTransport;

typedef struct ZelCsSarvoProxyUdpAddressData
{
    ZelString text;
    ZelAllocator *allocator;
} ZelCsSarvoProxyUdpAddressData;

typedef struct ZelCsSarvoProxyUdpSocket
{
    ZelTransportSocket base;
    ZelCsSarvoProxyUdpTransport *transport;
    ZelTransportAddress localAddress;
    ZelTransport *lowerTransport;
    ZelTransportReceiver receiver;
    ZelTimerManager *timerManager;
    ZelAllocator *allocator;
    ZelMutex mutex;
    ZelSemaphore createDone;
    ZelUint32 state;
    ZelUint32 pingState;
    ZelTransportReceiver *ownerReceiver;
    ZelTransportSocket *controlSocket;
    ZelTransportConnection *controlConnection;
    ZelTransportSocket *replacementSocket;
    ZelTransportConnection *replacementConnection;
    ZelTime replacementStart;
    ZelTransportSocket *replacedSocket;
    ZelTransportConnection *replacedConnection;
    ZelUint32 pingSequence;
    ZelTime pingSentTime;
    ZelTime lastRoundTrip;
    ZelTimer *pingTimer;
    ZelString proxyUdpAddress;
    ZelUint8 proxyUdpAddressValid;
    ZelPacketStreamFramer framer;
    ZelUint8 framerValid;
    ZelUint8 inFramer;
    ZelUint8 switchPending;
    ZelThreadId framerThread;
    ZelUint8 destroyPending;
} ZelCsSarvoProxyUdpSocket;

// The transport, or null. registerName null: "SarvoProxyUDP"; caList null:
// none (the system's trusted certificates); proxyAddress "host:port";
// timerManager runs the creation and ping timers. Null without a transport,
// TCP transport, proxy address, timer manager or allocator.
ZelCsSarvoProxyUdpTransport *ZelCsSarvoProxyUdpTransportConstruct(ZelCsSarvoProxyUdpTransport *transport,
                                                                  const char *registerName, ZelTransport *tcpTransport,
                                                                  ZelUint8 useTls, const ZelString *caList,
                                                                  const ZelString *proxyAddress,
                                                                  ZelTimerManager *timerManager,
                                                                  ZelAllocator *allocator);
void ZelCsSarvoProxyUdpTransportDestruct(ZelCsSarvoProxyUdpTransport *transport);
static inline ZelTransport *ZelCsSarvoProxyUdpTransportGetTransport(ZelCsSarvoProxyUdpTransport *transport)
{
    return &transport->base;
}
// A socket of this transport, else null.
ZelCsSarvoProxyUdpSocket *ZelCsSarvoProxyUdpTransportSocketGet(ZelTransportSocket *socket);

#endif  // ZEL_CS_SARVO_PROXY_UDP_TRANSPORT_H
