// ZelCsConnMgr: the stream transports over which the endpoint reaches the
// conference manager and a peer may reach the endpoint. It builds and owns a
// TCP transport on socket-engine threads of its own, the optional web-proxy,
// reverse-proxy and media-proxy transports stacked on it, and an optional
// TLS transport on top; it keeps the listeners and the live connections
// (ZelCsConnMgrConn.h), numbers them, and hands each transport event to the
// connection it concerns.
//
// Ownership: embedded in the contact manager, which provides the storage;
// nothing else constructs one. The connection list holds one reference on
// each connection. The proxy record is read at construction, never kept.
//
// Threads: the owner's thread constructs, starts, stops, destructs, creates,
// deletes and establishes; receiver callbacks come on the socket-engine
// threads; connection timers on the timer manager's driver. The lock guards
// the two lists, the id counter and the started flag and is never held while
// the owner is called or a connection deleted. Stop is final.
#ifndef ZEL_CS_CONN_MGR_H
#define ZEL_CS_CONN_MGR_H

#include "ZelCsConnMgrConn.h"
#include "ZelCsProxyInfo.h"
#include "ZelCsSarvoProxyTcpTransport.h"
#include "ZelCsTlsTransport.h"
#include "ZelCsWebProxyTransport.h"
#include "ZelMutex.h"
#include "ZelSocketEngine.h"
#include "ZelTcpTransport.h"
#include "ZelThread.h"
#include "ZelTransportAddress.h"

typedef struct ZelCsConnMgr ZelCsConnMgr;

// An accepted connection; its user data is still null.
typedef void (*ZelCsConnMgrNewConnCallback)(ZelCsConnMgr *manager, void *callbackData, ZelCsConnMgrConn *connection);

typedef struct ZelCsConnMgrListener
{
    ZelTransportSocket *socket;  // null while not listening
    ZelTransportAddress localAddress;
    ZelTransport *transport;
    ZelTransportReceiver *receiver;
    ZelBool secure;
    ZelInt32 precedence;  // 0..255 or -1
    struct ZelCsConnMgrListener *next;
    ZelAllocator *allocator;
} ZelCsConnMgrListener;

typedef struct ZelCsConnMgrSocketEngine
{
    ZelSocketEngine engine;
    ZelThread thread;  // "Socket Engine"
    ZelBool stop;
    ZelBool running;
} ZelCsConnMgrSocketEngine;

// The handle given to every socket the manager starts.
typedef struct ZelCsConnMgrReceiver
{
    ZelTransportReceiver base;
    ZelCsConnMgr *manager;
} ZelCsConnMgrReceiver;

struct ZelCsConnMgr
{
    ZelMutex lock;
    ZelCsConnMgrListener *listeners;  // in the order added
    ZelCsConnMgrConn *connections;    // head; the list holds a reference on each
    ZelCsConnMgrConn *connectionsTail;
    ZelUint32 connectionCount;
    ZelUint64 nextConnectionId;
    ZelTimerManager *timerManager;
    ZelTime acceptedAutoCloseTime;
    ZelCsConnMgrNewConnCallback newConnCallback;
    void *callbackData;
    ZelBool started;
    ZelBool stopped;  // stop is final
    ZelBool useFramer;
    ZelBool verifyHostName;  // given to every new connection
    ZelBool verifyServer;    // given to every new connection
    ZelCsConnMgrConnCallbacks callbacks;
    ZelUint32 socketEngineCount;
    ZelTransport *plainTransport;  // TCP, or the last proxy built on it
    ZelTcpTransport tcpTransport;
    ZelCsSarvoProxyTcpTransport mediaProxyTransport;
    ZelBool mediaProxyBuilt;
    ZelCsWebProxyTransport webProxyTransport;
    ZelBool webProxyBuilt;
    ZelCsWebProxyTransport reverseProxyTransport;
    ZelBool reverseProxyBuilt;
    ZelCsTlsTransport tlsTransport;
    ZelBool tlsEnabled;
    ZelCsConnMgrSocketEngine *socketEngines;
    ZelSocketEngine **socketEnginePointers;
    ZelTransportReceiverPlugIn receiverPlugIn;
    ZelCsConnMgrReceiver receiver;
    ZelInt32 precedence;  // 0..255 (the whole type-of-service byte) or -1
    ZelAllocator *allocator;
};

// Module start and stop: utilities, OS layer, transport layer, conference
// server utilities, web-proxy, media-proxy and TLS transports;
// reference-counted. Registers the "ZelCsConnMgr" log category.
ZelBool ZelCsConnMgrInitialize(void);
void ZelCsConnMgrUninitialize(void);

// The manager, or null (logged, everything built undone). A precedence
// outside 0..255 means none.
ZelCsConnMgr *ZelCsConnMgrConstruct(ZelCsConnMgr *manager, ZelTimerManager *timerManager, ZelUint32 socketEngineCount,
                                    ZelInt32 socketEnginePriority, const ZelCsProxyInfo *proxyInfo,
                                    ZelInt32 precedence, ZelBool enableTls, ZelBool useFramer,
                                    ZelTime acceptedAutoCloseTime, const ZelCsConnMgrConnCallbacks *callbacks,
                                    ZelCsConnMgrNewConnCallback newConnCallback, void *callbackData);
void ZelCsConnMgrDestruct(ZelCsConnMgr *manager);
// Listeners listen from start on; a listener that cannot start is dropped
// with a warning.
void ZelCsConnMgrStart(ZelCsConnMgr *manager);
// Deletes every connection, ends the socket-engine threads and stops the
// listeners. Final.
void ZelCsConnMgrStop(ZelCsConnMgr *manager);
ZelBool ZelCsConnMgrAddListenAddr(ZelCsConnMgr *manager, const ZelSocketAddress *address);
// False, nothing logged, without TLS or a certificate. With an authority
// list the peer must present a certificate that verifies against it.
ZelBool ZelCsConnMgrAddListenAddrSecure(ZelCsConnMgr *manager, const ZelSocketAddress *address,
                                        const ZelString *certificate, const ZelString *privateKey,
                                        const ZelString *keyPassword, const ZelString *authorityList);
// Whether dialled TLS connections check the server's host name (on unless
// the owner's configuration switches it off; the chain is verified still).
void ZelCsConnMgrSetVerifyHostName(ZelCsConnMgr *manager, ZelBool verify);
// Whether dialled TLS connections verify the server's certificate at all
// (on unless the owner explicitly opts out; off, neither the chain nor the
// host name is checked on this manager's connections).
void ZelCsConnMgrSetVerifyServer(ZelCsConnMgr *manager, ZelBool verify);
// An idle connection with a reference for the caller, or null.
ZelCsConnMgrConn *ZelCsConnMgrNewConn(ZelCsConnMgr *manager, ZelBool secure, void *userData);
// False when already deleted.
ZelBool ZelCsConnMgrDeleteConn(ZelCsConnMgr *manager, ZelCsConnMgrConn *connection);
ZelBool ZelCsConnMgrEstablishConn(ZelCsConnMgr *manager, ZelCsConnMgrConn *connection, const ZelString *address,
                                  ZelTime connectTimeout, ZelTime autoCloseTime, ZelBool *connectedAtOnce);
// False, nothing logged, without TLS or for a plain connection.
ZelBool ZelCsConnMgrEstablishConnSecure(ZelCsConnMgr *manager, ZelCsConnMgrConn *connection, const ZelString *address,
                                        ZelTime connectTimeout, ZelTime autoCloseTime, const ZelString *authorityList,
                                        const ZelString *certificate, const ZelString *privateKey,
                                        const ZelString *keyPassword, ZelBool *connectedAtOnce);

// The transport plain connections and listeners use (for tests and logs).
static inline ZelTransport *ZelCsConnMgrGetPlainTransport(ZelCsConnMgr *manager) { return manager->plainTransport; }

#endif  // ZEL_CS_CONN_MGR_H
