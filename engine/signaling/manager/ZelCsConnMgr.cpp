// The connection manager: transports, socket-engine threads, listeners and
// the list of live connections.
//
// The transport stack is built bottom up, each proxy over the current plain
// transport: web proxy, then reverse proxy (only without a media proxy),
// then media proxy; so with a web proxy and a media proxy the media proxy's
// control connection runs through the web proxy. TLS goes on top of the
// stack but does not replace the plain transport: plain listeners and
// connections keep using the stack without it.
#include "ZelCsConnMgr.h"

#include <cstring>

#include "ZelCsUtils.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelSocket.h"
#include "ZelTransport.h"
#include "ZelUtils.h"

#define MGR_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsConnMgrGetLogCategory(), __VA_ARGS__)

// The receiver callbacks the manager gives the transports (below).
void *ZelCsConnMgrReceiverNewConnection(ZelTransportReceiver *receiver, ZelTransportSocket *listeningSocket,
                                        ZelTransportConnection *transportConnection, ZelTransport *transport);
void ZelCsConnMgrReceiverConnectComplete(ZelTransportReceiver *receiver, ZelTransportConnection *transportConnection,
                                         void *userData, ZelBool success);
void ZelCsConnMgrReceiverConnectionClosed(ZelTransportReceiver *receiver, ZelTransportConnection *transportConnection,
                                          void *userData);
ZelBool ZelCsConnMgrReceiverProcessData(ZelTransportReceiver *receiver, ZelTransportConnection *transportConnection,
                                        void *userData, const ZelUint8 *data, ZelUint32 length);
void ZelCsConnMgrReceiverProcessPacket(ZelTransportReceiver *receiver);

namespace
{

// The plug-in's data operation has no result: a malformed stream is
// handled by the connection itself.
void ProcessDataEntry(ZelTransportReceiver *r, ZelTransportConnection *c, void *userData, const ZelUint8 *data,
                      ZelUint32 length, ZelUint32, ZelUint32)
{
    ZelCsConnMgrReceiverProcessData(r, c, userData, data, length);
}

void ProcessPacketEntry(ZelTransportReceiver *r, ZelTransportSocket *, const ZelUint8 *, ZelUint32, ZelTransport *,
                        const ZelTransportAddress *, const ZelTransportPacketInfo *)
{
    ZelCsConnMgrReceiverProcessPacket(r);
}

ZelBool RegisterCategory(void) { return ZelCsConnMgrGetLogCategory() != ZEL_LOG_CATEGORY_INVALID; }

const ZelInitTablePair kModuleTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
    {ZelCsWebProxyInitialize, ZelCsWebProxyUninitialize},
    {ZelCsSarvoProxyInitialize, ZelCsSarvoProxyUninitialize},
    {ZelCsTlsInitialize, ZelCsTlsUninitialize},
    {RegisterCategory, NULL},
};
ZelInt32 g_moduleCount = 0;

ZelCsConnMgr *ManagerOf(ZelTransportReceiver *receiver) { return ((ZelCsConnMgrReceiver *)receiver)->manager; }

// List operations, under the manager's lock.
void ListAppend(ZelCsConnMgr *m, ZelCsConnMgrConn *c)
{
    c->listPrevious = m->connectionsTail;
    c->listNext = NULL;
    if (m->connectionsTail != NULL)
        m->connectionsTail->listNext = c;
    else
        m->connections = c;
    m->connectionsTail = c;
    c->listed = ZEL_TRUE;
    m->connectionCount++;
}

bool ListRemove(ZelCsConnMgr *m, ZelCsConnMgrConn *c)
{
    if (!c->listed)
        return false;
    if (c->listPrevious != NULL)
        c->listPrevious->listNext = c->listNext;
    else
        m->connections = c->listNext;
    if (c->listNext != NULL)
        c->listNext->listPrevious = c->listPrevious;
    else
        m->connectionsTail = c->listPrevious;
    c->listPrevious = c->listNext = NULL;
    c->listed = ZEL_FALSE;
    m->connectionCount--;
    return true;
}

ZelInt32 SocketEngineLoop(ZelThread *, void *argument)
{
    ZelCsConnMgrSocketEngine *slot = (ZelCsConnMgrSocketEngine *)argument;
    while (!__atomic_load_n(&slot->stop, __ATOMIC_ACQUIRE))
        ZelSocketEngineExecute(&slot->engine, ZEL_TIME_MAX);
    return 0;
}

void StopSlot(ZelCsConnMgrSocketEngine *slot)
{
    if (!slot->running)
        return;
    __atomic_store_n(&slot->stop, ZEL_TRUE, __ATOMIC_RELEASE);
    ZelSocketEngineUserWakeup(&slot->engine);
    ZelThreadJoin(&slot->thread);
    ZelThreadDestruct(&slot->thread);
    slot->running = ZEL_FALSE;
}

// Socket engines, their threads and the TCP transport over them.
bool ZelCsConnMgrTransportConstruct(ZelCsConnMgr *m, ZelInt32 priority)
{
    MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p TransportConstruct (numSocketEngines=%lu)", (void *)m,
            (unsigned long)m->socketEngineCount);
    if (ZelTransportReceiverPlugInConstruct(&m->receiverPlugIn, ZelCsConnMgrReceiverNewConnection,
                                            ZelCsConnMgrReceiverConnectComplete, ZelCsConnMgrReceiverConnectionClosed,
                                            ProcessDataEntry, ProcessPacketEntry) == NULL)
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p TransportConstruct failed - ReceiverPlugInConstruct failed", (void *)m);
        return false;
    }
    m->receiver.base.plugIn = &m->receiverPlugIn;
    m->receiver.manager = m;
    const ZelUint32 n = m->socketEngineCount;
    m->socketEngines =
        (ZelCsConnMgrSocketEngine *)ZelAllocatorAllocate(m->allocator, n * sizeof(ZelCsConnMgrSocketEngine));
    if (m->socketEngines == NULL)
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p TransportConstruct failed - could not allocate socket engines", (void *)m);
        return false;
    }
    memset((void *)m->socketEngines, 0, n * sizeof(ZelCsConnMgrSocketEngine));
    m->socketEnginePointers = (ZelSocketEngine **)ZelAllocatorAllocate(m->allocator, n * sizeof(ZelSocketEngine *));
    if (m->socketEnginePointers == NULL)
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p TransportConstruct failed - could not allocate socket engine pointers",
                (void *)m);
        ZelAllocatorDeallocate(m->allocator, m->socketEngines, n * sizeof(ZelCsConnMgrSocketEngine));
        m->socketEngines = NULL;
        return false;
    }
    ZelUint32 built = 0;
    for (; built < n; built++)
    {
        ZelCsConnMgrSocketEngine *slot = &m->socketEngines[built];
        if (ZelSocketEngineConstruct(&slot->engine, m->allocator) == NULL)
            break;
        if (ZelThreadConstruct(&slot->thread, "Socket Engine", priority, 0, SocketEngineLoop, slot) == NULL)
        {
            ZelSocketEngineDestruct(&slot->engine);
            break;
        }
        if (!ZelThreadStart(&slot->thread))
        {
            ZelThreadDestruct(&slot->thread);
            ZelSocketEngineDestruct(&slot->engine);
            break;
        }
        slot->running = ZEL_TRUE;
        m->socketEnginePointers[built] = &slot->engine;
    }
    bool ok = built == n;
    if (!ok)
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p TransportConstruct failed - construct socket engines", (void *)m);
    else if (ZelTcpTransportConstructMulti(&m->tcpTransport, m->socketEnginePointers, n, m->allocator) == NULL)
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p TransportConstruct failed - could not construct TCP transport",
                (void *)m);
        ok = false;
    }
    if (!ok)
    {
        while (built-- > 0)
        {
            StopSlot(&m->socketEngines[built]);
            ZelSocketEngineDestruct(&m->socketEngines[built].engine);
        }
        ZelAllocatorDeallocate(m->allocator, m->socketEnginePointers, n * sizeof(ZelSocketEngine *));
        ZelAllocatorDeallocate(m->allocator, m->socketEngines, n * sizeof(ZelCsConnMgrSocketEngine));
        m->socketEnginePointers = NULL;
        m->socketEngines = NULL;
        return false;
    }
    m->plainTransport = ZelTcpTransportGetTransport(&m->tcpTransport);
    return true;
}

void ZelCsConnMgrTransportStop(ZelCsConnMgr *m)
{
    MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p TransportStop", (void *)m);
    for (ZelUint32 i = 0; i < m->socketEngineCount; i++)
        StopSlot(&m->socketEngines[i]);
}

void ZelCsConnMgrTransportDestruct(ZelCsConnMgr *m)
{
    MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p TransportDestruct", (void *)m);
    ZelTcpTransportDestruct(&m->tcpTransport);
    for (ZelUint32 i = 0; i < m->socketEngineCount; i++)
    {
        StopSlot(&m->socketEngines[i]);
        ZelSocketEngineDestruct(&m->socketEngines[i].engine);
    }
    ZelAllocatorDeallocate(m->allocator, m->socketEnginePointers, m->socketEngineCount * sizeof(ZelSocketEngine *));
    ZelAllocatorDeallocate(m->allocator, m->socketEngines, m->socketEngineCount * sizeof(ZelCsConnMgrSocketEngine));
    m->socketEnginePointers = NULL;
    m->socketEngines = NULL;
}

const ZelString *NonEmpty(const ZelString *s) { return s != NULL && ZelStringLength(s) > 0 ? s : NULL; }

bool HasText(const ZelString *s) { return s != NULL && ZelStringLength(s) > 0; }

// "%s:%u" from a proxy's address and port.
bool ProxyText(ZelCsConnMgr *m, ZelString *text, const ZelString *address, ZelUint16 port)
{
    return ZelStringConstructFormatted(text, m->allocator, "%s:%u", ZelStringCStr(address), (unsigned)port) != NULL;
}

bool ZelCsConnMgrWebProxyConstruct(ZelCsConnMgr *m, const ZelCsProxyInfo *p)
{
    ZelString text;
    if (!ProxyText(m, &text, &p->webProxyAddress, p->webProxyPort))
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p WebProxyConstruct failed - StringConstructFormatted", (void *)m);
        return false;
    }
    bool ok = ZelCsWebProxyTransportConstruct(&m->webProxyTransport, NULL, m->plainTransport, p->webProxyUseTls, NULL,
                                              &text, NonEmpty(&p->webProxyCredentials), m->allocator) != NULL;
    ZelStringDestruct(&text);
    if (!ok)
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p WebProxyConstruct failed - could not construct Proxy transport",
                (void *)m);
        return false;
    }
    m->webProxyBuilt = ZEL_TRUE;
    m->plainTransport = ZelCsWebProxyTransportGetTransport(&m->webProxyTransport);
    return true;
}

bool ZelCsConnMgrReverseProxyConstruct(ZelCsConnMgr *m, const ZelCsProxyInfo *p)
{
    ZelString text;
    if (!ProxyText(m, &text, &p->reverseProxyAddress, p->reverseProxyPort))
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p ReverseProxyConstruct failed - StringConstructFormatted", (void *)m);
        return false;
    }
    bool ok = ZelCsWebProxyTransportConstruct(&m->reverseProxyTransport, NULL, m->plainTransport,
                                              p->reverseProxyUseTls, NonEmpty(&p->reverseProxyAuthorityList), &text,
                                              NonEmpty(&p->reverseProxyCredentials), m->allocator) != NULL;
    ZelStringDestruct(&text);
    if (!ok)
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p ReverseProxyConstruct failed - could not construct Proxy transport",
                (void *)m);
        return false;
    }
    m->reverseProxyBuilt = ZEL_TRUE;
    m->plainTransport = ZelCsWebProxyTransportGetTransport(&m->reverseProxyTransport);
    return true;
}

bool ZelCsConnMgrSarvoProxyConstruct(ZelCsConnMgr *m, const ZelCsProxyInfo *p, ZelTimerManager *timerManager)
{
    ZelString text;
    if (!ProxyText(m, &text, &p->mediaProxyAddress, p->mediaProxyPort))
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p SarvoProxyTcpConstruct failed - StringConstructFormatted", (void *)m);
        return false;
    }
    bool ok = ZelCsSarvoProxyTcpTransportConstruct(&m->mediaProxyTransport, NULL, m->plainTransport,
                                                   p->mediaProxyUseTls ? 1 : 0, NonEmpty(&p->mediaProxyAuthorityList),
                                                   &text, m->allocator) != NULL;
    ZelStringDestruct(&text);
    if (!ok)
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR,
                "ConnMgr %p SarvoProxyTcpConstruct failed - could not construct SarvoProxy transport", (void *)m);
        return false;
    }
    m->mediaProxyBuilt = ZEL_TRUE;
    // A proxy that answers part of its reply and then goes quiet must not
    // leave a connection opening for ever: bound each open.
    ZelCsSarvoProxyTcpTransportSetOpenTimeout(&m->mediaProxyTransport, timerManager, 0);
    m->plainTransport = ZelCsSarvoProxyTcpTransportGetTransport(&m->mediaProxyTransport);
    return true;
}

// The TLS transport sits over the plain one without replacing it: a
// connection asks for either.
bool ZelCsConnMgrTlsConstruct(ZelCsConnMgr *m, ZelTimerManager *timerManager)
{
    if (ZelCsTlsTransportConstruct(&m->tlsTransport, NULL, m->plainTransport, timerManager, m->allocator) == NULL)
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p TlsConstruct failed - could not construct TLS transport", (void *)m);
        return false;
    }
    m->tlsEnabled = ZEL_TRUE;
    return true;
}

// Destructs the TLS and proxy transports that were built, top down.
void UpperTransportsDestruct(ZelCsConnMgr *m)
{
    if (m->tlsEnabled)
    {
        MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p TlsDestruct", (void *)m);
        ZelCsTlsTransportDestruct(&m->tlsTransport);
        m->tlsEnabled = ZEL_FALSE;
    }
    if (m->mediaProxyBuilt)
    {
        MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p SarvoProxyDestruct", (void *)m);
        ZelCsSarvoProxyTcpTransportDestruct(&m->mediaProxyTransport);
        m->mediaProxyBuilt = ZEL_FALSE;
    }
    if (m->reverseProxyBuilt)
    {
        MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p ReverseProxyDestruct", (void *)m);
        ZelCsWebProxyTransportDestruct(&m->reverseProxyTransport);
        m->reverseProxyBuilt = ZEL_FALSE;
    }
    if (m->webProxyBuilt)
    {
        MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p WebProxyDestruct", (void *)m);
        ZelCsWebProxyTransportDestruct(&m->webProxyTransport);
        m->webProxyBuilt = ZEL_FALSE;
    }
}

void ListenerDestroy(ZelCsConnMgrListener *l)
{
    ZelTransportAddressDestruct(&l->localAddress);
    ZelAllocatorDeallocate(l->allocator, l, sizeof(*l));
}

bool ListenerStart(ZelCsConnMgrListener *l)
{
    l->socket = ZelTransportCreateSocket(l->transport, &l->localAddress);
    if (l->socket == NULL)
        return false;
    // Precedence is the whole type-of-service byte, never a DSCP.
    if (l->precedence != -1 &&
        !ZelTransportSocketSetPrecedence(l->socket, ZelSocketPrecedenceFromTos((ZelUint8)l->precedence)))
        MGR_LOG(ZEL_LOG_LEVEL_WARNING,
                "ZelCsConnMgrListenerStart: could not set transport socket's precedence for listener %p", (void *)l);
    if (!ZelTransportSocketStart(l->socket, l->receiver))
    {
        ZelTransportDestroySocket(l->transport, l->socket);
        l->socket = NULL;
        return false;
    }
    return true;
}

void ListenerStop(ZelCsConnMgrListener *l)
{
    if (l->socket == NULL)
        return;
    ZelTransportSocketStop(l->socket);
    ZelTransportDestroySocket(l->transport, l->socket);
    l->socket = NULL;
}

// Unlinks l from the list (under the lock).
void ListenerUnlink(ZelCsConnMgr *m, ZelCsConnMgrListener *l)
{
    for (ZelCsConnMgrListener **p = &m->listeners; *p != NULL; p = &(*p)->next)
        if (*p == l)
        {
            *p = l->next;
            return;
        }
}

ZelBool AddListener(ZelCsConnMgr *m, const ZelSocketAddress *address, bool secure, const ZelString *certificate,
                    const ZelString *privateKey, const ZelString *keyPassword, const ZelString *authorityList)
{
    ZelTransport *transport = secure ? ZelCsTlsTransportGetTransport(&m->tlsTransport) : m->plainTransport;
    ZelMutexLock(&m->lock);
    ZelCsConnMgrListener *l = (ZelCsConnMgrListener *)ZelAllocatorAllocate(m->allocator, sizeof(*l));
    if (l == NULL)
    {
        ZelMutexUnlock(&m->lock);
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgrAddListenAddr failed - could not create listener");
        return ZEL_FALSE;
    }
    memset((void *)l, 0, sizeof(*l));
    l->allocator = m->allocator;
    l->transport = transport;
    l->receiver = &m->receiver.base;
    l->secure = secure ? ZEL_TRUE : ZEL_FALSE;
    l->precedence = m->precedence;
    bool verifyPeer = HasText(authorityList);
    if (ZelTransportAddressConstructFromSocketAddress(&l->localAddress, transport, address) == NULL)
    {
        ZelAllocatorDeallocate(m->allocator, l, sizeof(*l));
        ZelMutexUnlock(&m->lock);
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgrAddListenAddr failed - could not create listener");
        return ZEL_FALSE;
    }
    if (secure && !ZelCsTlsTransportAddressSetTlsInfo(&l->localAddress, certificate, privateKey, keyPassword,
                                                      NonEmpty(authorityList), verifyPeer, verifyPeer))
    {
        ListenerDestroy(l);
        ZelMutexUnlock(&m->lock);
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgrAddListenAddr failed - could not create listener");
        return ZEL_FALSE;
    }
    ZelCsConnMgrListener **tail = &m->listeners;
    while (*tail != NULL)
        tail = &(*tail)->next;
    *tail = l;
    if (m->started && !ListenerStart(l))
    {
        ListenerUnlink(m, l);
        ListenerDestroy(l);
        ZelMutexUnlock(&m->lock);
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgrAddListenAddr failed - could not start listener");
        return ZEL_FALSE;
    }
    ZelMutexUnlock(&m->lock);
    return ZEL_TRUE;
}

}  // namespace

ZelBool ZelCsConnMgrInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kModuleTable, sizeof(kModuleTable) / sizeof(kModuleTable[0]),
                                            &g_moduleCount);
}

void ZelCsConnMgrUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kModuleTable, sizeof(kModuleTable) / sizeof(kModuleTable[0]), &g_moduleCount);
}

ZelCsConnMgr *ZelCsConnMgrConstruct(ZelCsConnMgr *manager, ZelTimerManager *timerManager, ZelUint32 socketEngineCount,
                                    ZelInt32 socketEnginePriority, const ZelCsProxyInfo *proxyInfo,
                                    ZelInt32 precedence, ZelBool enableTls, ZelBool useFramer,
                                    ZelTime acceptedAutoCloseTime, const ZelCsConnMgrConnCallbacks *callbacks,
                                    ZelCsConnMgrNewConnCallback newConnCallback, void *callbackData)
{
    ZelCsConnMgr *m = manager;
    if (m == NULL || timerManager == NULL || socketEngineCount == 0 || acceptedAutoCloseTime < 0 ||
        callbacks == NULL || callbacks->established == NULL || callbacks->closed == NULL ||
        callbacks->messageReceived == NULL || newConnCallback == NULL)
        return NULL;
    memset((void *)m, 0, sizeof(*m));
    if (precedence < 0 || precedence > 255)
        precedence = -1;
    // Everything the manager builds comes from its timer manager's
    // allocator, so an owner that counts one counts both.
    m->allocator = ZelTimerManagerGetAllocator(timerManager);
    m->socketEngineCount = socketEngineCount;
    if (ZelMutexConstruct(&m->lock) == NULL)
        return NULL;
    if (!ZelCsConnMgrTransportConstruct(m, socketEnginePriority))
    {
        ZelMutexDestruct(&m->lock);
        return NULL;
    }
    bool ok = true;
    if (proxyInfo != NULL && HasText(&proxyInfo->webProxyAddress) && !ZelCsConnMgrWebProxyConstruct(m, proxyInfo))
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgrConstruct failed - could not construct web proxy transport");
        ok = false;
    }
    if (ok && proxyInfo != NULL && HasText(&proxyInfo->reverseProxyAddress) &&
        !HasText(&proxyInfo->mediaProxyAddress) && !ZelCsConnMgrReverseProxyConstruct(m, proxyInfo))
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgrConstruct failed - could not construct reverse web proxy transport");
        ok = false;
    }
    if (ok && proxyInfo != NULL && HasText(&proxyInfo->mediaProxyAddress) &&
        !ZelCsConnMgrSarvoProxyConstruct(m, proxyInfo, timerManager))
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgrConstruct failed - could not construct sarvo proxy transport");
        ok = false;
    }
    if (ok && enableTls && !ZelCsConnMgrTlsConstruct(m, timerManager))
    {
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgrConstruct failed - could not construct TLS transport");
        ok = false;
    }
    if (!ok)
    {
        UpperTransportsDestruct(m);
        ZelCsConnMgrTransportDestruct(m);
        ZelMutexDestruct(&m->lock);
        return NULL;
    }
    m->callbacks = *callbacks;
    m->newConnCallback = newConnCallback;
    m->callbackData = callbackData;
    m->acceptedAutoCloseTime = acceptedAutoCloseTime;
    m->timerManager = timerManager;
    m->useFramer = useFramer ? ZEL_TRUE : ZEL_FALSE;
    m->verifyHostName = ZEL_TRUE;
    m->verifyServer = ZEL_TRUE;
    m->precedence = precedence;
    m->nextConnectionId = 0;
    m->started = ZEL_FALSE;
    MGR_LOG(ZEL_LOG_LEVEL_INFO,
            "ConnMgr %p constructed (timerMgr=%p, numSocketEngines=%lu, proxyInfo=%s, enableTls=%d, useFramer=%d, "
            "precedence=%d)",
            (void *)m, (void *)timerManager, (unsigned long)socketEngineCount, proxyInfo != NULL ? "yes" : "no",
            (int)m->tlsEnabled, (int)m->useFramer, (int)precedence);
    return m;
}

void ZelCsConnMgrDestruct(ZelCsConnMgr *manager)
{
    ZelCsConnMgr *m = manager;
    if (m == NULL)
        return;
    MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p destruct", (void *)m);
    ZelCsConnMgrStop(m);
    while (m->listeners != NULL)
    {
        ZelCsConnMgrListener *l = m->listeners;
        m->listeners = l->next;
        ListenerStop(l);
        ListenerDestroy(l);
    }
    UpperTransportsDestruct(m);
    ZelCsConnMgrTransportDestruct(m);
    // Connections the owner never deleted lose the list's reference here.
    while (m->connections != NULL)
    {
        ZelCsConnMgrConn *c = m->connections;
        ListRemove(m, c);
        ZelCsConnMgrConnRemoveReference(c);
    }
    ZelMutexDestruct(&m->lock);
}

void ZelCsConnMgrStart(ZelCsConnMgr *manager)
{
    ZelCsConnMgr *m = manager;
    MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p start", (void *)m);
    ZelMutexLock(&m->lock);
    if (m->started || m->stopped)
    {
        ZelMutexUnlock(&m->lock);
        MGR_LOG(ZEL_LOG_LEVEL_WARNING, "ConnMgrStart %p failed - already started", (void *)m);
        return;
    }
    m->started = ZEL_TRUE;
    ZelCsConnMgrListener **p = &m->listeners;
    while (*p != NULL)
    {
        ZelCsConnMgrListener *l = *p;
        if (ListenerStart(l))
        {
            p = &l->next;
            continue;
        }
        char text[128];
        ZelTransportAddressGetAddressAsStr(&l->localAddress, text, sizeof text);
        MGR_LOG(ZEL_LOG_LEVEL_WARNING, "ConnMgrStart %p - Could not start listener at %s", (void *)m, text);
        *p = l->next;
        ListenerDestroy(l);
    }
    ZelMutexUnlock(&m->lock);
}

void ZelCsConnMgrStop(ZelCsConnMgr *manager)
{
    ZelCsConnMgr *m = manager;
    ZelMutexLock(&m->lock);
    if (!m->started)
    {
        ZelMutexUnlock(&m->lock);
        MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p already stopped or never started", (void *)m);
        return;
    }
    MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p stop", (void *)m);
    m->started = ZEL_FALSE;
    m->stopped = ZEL_TRUE;
    ZelUint32 count = m->connectionCount;
    ZelCsConnMgrConn **copy = NULL;
    if (count > 0)
    {
        copy = (ZelCsConnMgrConn **)ZelAllocatorAllocate(m->allocator, count * sizeof(ZelCsConnMgrConn *));
        if (copy == NULL)
            MGR_LOG(ZEL_LOG_LEVEL_ERROR,
                    "ConnMgrStop %p - PointerListConstructCopy failed, connections not cleaned up", (void *)m);
        else
        {
            ZelUint32 i = 0;
            for (ZelCsConnMgrConn *c = m->connections; c != NULL; c = c->listNext)
                copy[i++] = ZelCsConnMgrConnAddReference(c);
        }
    }
    ZelMutexUnlock(&m->lock);
    if (copy != NULL)
    {
        for (ZelUint32 i = 0; i < count; i++)
            ZelCsConnMgrDeleteConn(m, copy[i]);
        for (ZelUint32 i = 0; i < count; i++)
            ZelCsConnMgrConnRemoveReference(copy[i]);
        ZelAllocatorDeallocate(m->allocator, copy, count * sizeof(ZelCsConnMgrConn *));
    }
    ZelCsConnMgrTransportStop(m);
    // No listener is added or removed once stopped, so the list can be
    // walked outside the lock.
    ZelMutexLock(&m->lock);
    ZelCsConnMgrListener *listeners = m->listeners;
    ZelMutexUnlock(&m->lock);
    for (ZelCsConnMgrListener *l = listeners; l != NULL; l = l->next)
        ListenerStop(l);
}

ZelBool ZelCsConnMgrAddListenAddr(ZelCsConnMgr *manager, const ZelSocketAddress *address)
{
    if (manager == NULL || address == NULL || manager->stopped)
        return ZEL_FALSE;
    return AddListener(manager, address, false, NULL, NULL, NULL, NULL);
}

ZelBool ZelCsConnMgrAddListenAddrSecure(ZelCsConnMgr *manager, const ZelSocketAddress *address,
                                        const ZelString *certificate, const ZelString *privateKey,
                                        const ZelString *keyPassword, const ZelString *authorityList)
{
    if (manager == NULL || address == NULL || !manager->tlsEnabled || certificate == NULL || manager->stopped)
        return ZEL_FALSE;
    return AddListener(manager, address, true, certificate, privateKey, keyPassword, authorityList);
}

void ZelCsConnMgrSetVerifyHostName(ZelCsConnMgr *manager, ZelBool verify)
{
    ZelMutexLock(&manager->lock);
    manager->verifyHostName = verify ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&manager->lock);
}

void ZelCsConnMgrSetVerifyServer(ZelCsConnMgr *manager, ZelBool verify)
{
    ZelMutexLock(&manager->lock);
    manager->verifyServer = verify ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&manager->lock);
}

ZelCsConnMgrConn *ZelCsConnMgrNewConn(ZelCsConnMgr *manager, ZelBool secure, void *userData)
{
    ZelCsConnMgr *m = manager;
    MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p NewConn (isSecure=%d)", (void *)m, (int)secure);
    ZelMutexLock(&m->lock);
    if (!m->started)
    {
        ZelMutexUnlock(&m->lock);
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p NewConn failed - ConnMgr not started", (void *)m);
        return NULL;
    }
    ZelCsConnMgrConn *c = ZelCsConnMgrConnCreate(m->nextConnectionId, m->timerManager, secure, m->useFramer, m,
                                                 userData, &m->callbacks, m->allocator);
    if (c == NULL)
    {
        ZelMutexUnlock(&m->lock);
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p NewConn failed - could not create connection", (void *)m);
        return NULL;
    }
    c->verifyHostName = m->verifyHostName;
    c->verifyServer = m->verifyServer;
    m->nextConnectionId++;
    ListAppend(m, c);
    ZelCsConnMgrConnAddReference(c);
    ZelMutexUnlock(&m->lock);
    return c;
}

ZelBool ZelCsConnMgrDeleteConn(ZelCsConnMgr *manager, ZelCsConnMgrConn *connection)
{
    ZelCsConnMgr *m = manager;
    if (m == NULL || connection == NULL)
        return ZEL_FALSE;
    MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p DeleteConn %p", (void *)m, (void *)connection);
    if (!ZelCsConnMgrConnDelete(connection))
    {
        MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p DeleteConn %p - already deleted", (void *)m, (void *)connection);
        return ZEL_FALSE;
    }
    ZelMutexLock(&m->lock);
    bool listed = ListRemove(m, connection);
    ZelMutexUnlock(&m->lock);
    if (listed)
        ZelCsConnMgrConnRemoveReference(connection);
    return ZEL_TRUE;
}

ZelBool ZelCsConnMgrEstablishConn(ZelCsConnMgr *manager, ZelCsConnMgrConn *connection, const ZelString *address,
                                  ZelTime connectTimeout, ZelTime autoCloseTime, ZelBool *connectedAtOnce)
{
    if (manager == NULL)
        return ZEL_FALSE;
    return ZelCsConnMgrConnEstablish(connection, manager->plainTransport, &manager->receiver.base, address,
                                     connectTimeout, autoCloseTime, NULL, NULL, NULL, NULL, manager->precedence,
                                     connectedAtOnce);
}

ZelBool ZelCsConnMgrEstablishConnSecure(ZelCsConnMgr *manager, ZelCsConnMgrConn *connection, const ZelString *address,
                                        ZelTime connectTimeout, ZelTime autoCloseTime, const ZelString *authorityList,
                                        const ZelString *certificate, const ZelString *privateKey,
                                        const ZelString *keyPassword, ZelBool *connectedAtOnce)
{
    if (manager == NULL || connection == NULL || !manager->tlsEnabled || !connection->secure)
        return ZEL_FALSE;
    return ZelCsConnMgrConnEstablish(connection, ZelCsTlsTransportGetTransport(&manager->tlsTransport),
                                     &manager->receiver.base, address, connectTimeout, autoCloseTime,
                                     NonEmpty(authorityList), NonEmpty(certificate), NonEmpty(privateKey),
                                     keyPassword, manager->precedence, connectedAtOnce);
}

// Receiver callbacks, on the socket-engine threads ------------------------------------

void *ZelCsConnMgrReceiverNewConnection(ZelTransportReceiver *receiver, ZelTransportSocket *listeningSocket,
                                        ZelTransportConnection *transportConnection, ZelTransport *transport)
{
    ZelCsConnMgr *m = ManagerOf(receiver);
    ZelMutexLock(&m->lock);
    if (!m->started)
    {
        ZelMutexUnlock(&m->lock);
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p ReceiverNewConnection error - connMgr not started", (void *)m);
        return NULL;
    }
    ZelBool secure = m->tlsEnabled && transport == ZelCsTlsTransportGetTransport(&m->tlsTransport);
    ZelCsConnMgrConn *c = ZelCsConnMgrConnCreate(m->nextConnectionId, m->timerManager, secure, m->useFramer, m, NULL,
                                                 &m->callbacks, m->allocator);
    if (c == NULL)
    {
        ZelMutexUnlock(&m->lock);
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p ReceiverNewConnection error - could not create connection",
                (void *)m);
        return NULL;
    }
    m->nextConnectionId++;
    ListAppend(m, c);
    if (!ZelCsConnMgrConnAccepted(c, transportConnection, listeningSocket, m->acceptedAutoCloseTime))
    {
        ListRemove(m, c);
        ZelMutexUnlock(&m->lock);
        MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p ReceiverNewConnection error - ConnAccepted failed", (void *)m);
        ZelCsConnMgrConnDelete(c);
        ZelCsConnMgrConnRemoveReference(c);
        return NULL;
    }
    ZelCsConnMgrConnAddReference(c);
    ZelMutexUnlock(&m->lock);
    MGR_LOG(ZEL_LOG_LEVEL_INFO, "ConnMgr %p ReceiverNewConnection %p (isSecure=%d, transConn=%p)", (void *)m,
            (void *)c, (int)secure, (void *)transportConnection);
    m->newConnCallback(m, m->callbackData, c);
    ZelCsConnMgrConnRemoveReference(c);
    return c;
}

void ZelCsConnMgrReceiverConnectComplete(ZelTransportReceiver *, ZelTransportConnection *, void *userData,
                                         ZelBool success)
{
    ZelCsConnMgrConn *c = (ZelCsConnMgrConn *)userData;
    MGR_LOG(ZEL_LOG_LEVEL_INFO, "ReceiverConnectComplete %p (success=%d)", (void *)c, (int)success);
    if (c == NULL)
        return;
    if (success)
        ZelCsConnMgrConnEstablished(c);
    else
        ZelCsConnMgrConnClosed(c);
}

void ZelCsConnMgrReceiverConnectionClosed(ZelTransportReceiver *, ZelTransportConnection *, void *userData)
{
    ZelCsConnMgrConn *c = (ZelCsConnMgrConn *)userData;
    MGR_LOG(ZEL_LOG_LEVEL_INFO, "ReceiverConnectionClosed %p", (void *)c);
    if (c != NULL)
        ZelCsConnMgrConnClosed(c);
}

void ZelCsConnMgrReceiverProcessPacket(ZelTransportReceiver *receiver)
{
    MGR_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr %p ReceiverProcessPacket error - should never happen",
            (void *)ManagerOf(receiver));
}

ZelBool ZelCsConnMgrReceiverProcessData(ZelTransportReceiver *, ZelTransportConnection *, void *userData,
                                        const ZelUint8 *data, ZelUint32 length)
{
    ZelCsConnMgrConn *c = (ZelCsConnMgrConn *)userData;
    MGR_LOG(ZEL_LOG_LEVEL_INFO, "ReceiverProcessData %p", (void *)c);
    return c != NULL && ZelCsConnMgrConnRecvMsg(c, data, length);
}
