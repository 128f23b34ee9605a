// Manager connections.
//
// States and transitions (the function behind each):
//
//   idle       --establish, transport in progress-->   connecting  (ConnEstablish)
//   idle       --establish, transport connected-->     open        (ConnEstablish; no callback, out flag)
//   idle       --accepted-->                           open        (ConnAccepted)
//   connecting --connect completed-->                  open        (ConnEstablished; established callback)
//   connecting --failed / peer closed / connect timer-> closed     (ConnClosed, ConnAbortExpired; closed callback)
//   open       --peer or transport closed, auto-close,
//                malformed stream-->                   closed      (ConnClosed, AutoCloseExpired, ConnRecvMsg)
//   any but deleted --delete-->                        deleted     (ConnDelete; no callback)
//
// Invariants, checked after each transition: the connect timer exists only
// while connecting (or while its own expiry runs); the auto-close timer
// only while open (or while its expiry runs); in closed and deleted no
// transport objects are kept.
//
// Closing has two halves: ZelCsConnMgrConnClose, under the lock, takes the timers and the
// transport objects out of the connection; ZelCsConnMgrConnStop, outside it, cancels and
// destroys them. That way a timer expiry never waits on the lock its own
// canceller holds, and the transport is never called under the lock while
// it may be calling us on an engine thread.
#include "ZelCsConnMgrConn.h"

#include <cinttypes>
#include <cstring>

#include "ZelAssert.h"
#include "ZelCsTlsTransport.h"
#include "ZelSocket.h"
#include "ZelLog.h"
#include "ZelTransportAddress.h"

static ZelLogLazyCategory g_connMgrLogCategory = ZEL_LOG_LAZY_CATEGORY_INIT;
static ZelUint32 g_maxMessageLength = ZEL_CS_CONN_MGR_DEFAULT_MAX_MESSAGE_LENGTH;

ZelInt32 ZelCsConnMgrGetLogCategory(void)
{
    return ZelLogLazyCategoryGet(&g_connMgrLogCategory, "ZelCsConnMgr", "Conference Server Connection Manager");
}

void ZelCsConnMgrSetMaxMessageLength(ZelUint32 length)
{
    __atomic_store_n(&g_maxMessageLength, length, __ATOMIC_RELAXED);
}

ZelUint32 ZelCsConnMgrGetMaxMessageLength(void) { return __atomic_load_n(&g_maxMessageLength, __ATOMIC_RELAXED); }

#define CONN_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsConnMgrGetLogCategory(), __VA_ARGS__)

namespace
{

// What ZelCsConnMgrConnClose hands over to ZelCsConnMgrConnStop.
struct Handover
{
    ZelTimer *connectTimer = NULL;
    ZelTimer *autoCloseTimer = NULL;
    ZelTransportSocket *socket = NULL;
    ZelTransport *transport = NULL;
    ZelTransportConnection *transportConnection = NULL;
};

void CheckInvariants(const ZelCsConnMgrConn *c)
{
#ifndef NDEBUG
    switch (c->state)
    {
    case ZEL_CS_CONN_MGR_CONN_IDLE:
        ZEL_ASSERT(c->transportConnection == NULL && c->autoCloseTimer == NULL);
        break;
    case ZEL_CS_CONN_MGR_CONN_CONNECTING:
        ZEL_ASSERT(c->autoCloseTimer == NULL);
        break;
    case ZEL_CS_CONN_MGR_CONN_OPEN:
        ZEL_ASSERT(c->transportConnection != NULL);
        break;
    case ZEL_CS_CONN_MGR_CONN_CLOSED:
    case ZEL_CS_CONN_MGR_CONN_DELETED:
        ZEL_ASSERT(c->transportConnection == NULL && c->socket == NULL && c->transport == NULL);
        break;
    default:
        ZEL_ASSERT(!"unknown connection state");
    }
#else
    (void)c;
#endif
}

void SetState(ZelCsConnMgrConn *c, ZelInt32 state)
{
    c->state = state;
    CheckInvariants(c);
}

void Destroy(ZelCsConnMgrConn *c)
{
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "Connection %p (id=%llu) destroyed", (void *)c, (unsigned long long)c->id);
    if (c->state != ZEL_CS_CONN_MGR_CONN_DELETED)
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgr Connection that has not been deleted is being destroyed.");
    if (c->useFramer)
        ZelPacketStreamFramerDestruct(&c->framer);
    ZelRecursiveGuardDestruct(&c->guard);
    ZelMutexDestruct(&c->lock);
    ZelAllocatorDeallocate(c->allocator, c, sizeof(*c));
}

// Takes a timer out of its field, unless it is firing on this thread: a
// timer is never stopped from inside its own expiry.
ZelTimer *TakeOut(ZelTimer **field)
{
    ZelTimer *timer = *field;
    if (timer == NULL || ZelTimerIsFiringOnCurrentThread(timer))
        return NULL;
    *field = NULL;
    return timer;
}

void CancelTimer(ZelCsConnMgrConn *c, ZelTimer *timer)
{
    if (timer == NULL)
        return;
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "CancelTimer %p on %p.", (void *)timer, (void *)c);
    ZelTimerStop(timer);
    ZelTimerDestroy(timer);
    ZelCsConnMgrConnRemoveReference(c);
}

// Under the lock. False in closed or deleted.
bool ZelCsConnMgrConnClose(ZelCsConnMgrConn *c, Handover *h)
{
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "ConnClose %p.", (void *)c);
    if (c->state == ZEL_CS_CONN_MGR_CONN_CLOSED || c->state == ZEL_CS_CONN_MGR_CONN_DELETED)
        return false;
    h->connectTimer = TakeOut(&c->connectTimer);
    h->autoCloseTimer = TakeOut(&c->autoCloseTimer);
    h->socket = c->socket;
    h->transport = c->transport;
    h->transportConnection = c->transportConnection;
    c->socket = NULL;
    c->transport = NULL;
    c->transportConnection = NULL;
    SetState(c, ZEL_CS_CONN_MGR_CONN_CLOSED);
    return true;
}

// Outside the lock, on what ZelCsConnMgrConnClose handed over.
void ZelCsConnMgrConnStop(ZelCsConnMgrConn *c, Handover *h)
{
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "ConnStop %p (abortTimer=%p, autoCloseTimer=%p, tansConn=%p, socket=%p, transport=%p).",
             (void *)c, (void *)h->connectTimer, (void *)h->autoCloseTimer, (void *)h->transportConnection,
             (void *)h->socket, (void *)h->transport);
    CancelTimer(c, h->connectTimer);
    CancelTimer(c, h->autoCloseTimer);
    if (h->transportConnection != NULL)
    {
        ZelTransportSocketDestroyConnection(h->socket, h->transportConnection);
        ZelCsConnMgrConnRemoveReference(c);
    }
    if (h->transport != NULL)
    {
        ZelTransportSocketStop(h->socket);
        ZelTransportDestroySocket(h->transport, h->socket);
    }
}

void CallClosed(ZelCsConnMgrConn *c)
{
    if (ZelRecursiveGuardEnter(&c->guard))
    {
        c->callbacks.closed(c, ZelCsConnMgrConnGetUserData(c));
        ZelRecursiveGuardLeave(&c->guard);
    }
}

void CallMessage(ZelCsConnMgrConn *c, const ZelUint8 *data, ZelUint32 length, void *userData)
{
    if (ZelRecursiveGuardEnter(&c->guard))
    {
        c->callbacks.messageReceived(c, userData, data, length);
        ZelRecursiveGuardLeave(&c->guard);
    }
}

void ConnAbortExpired(ZelTimer *timer, void *data);
void AutoCloseExpired(ZelTimer *timer, void *data);

// Under the lock.
bool TimerStart(ZelCsConnMgrConn *c, ZelTimer **field, ZelTime duration, bool connectTimer)
{
    const char *name = connectTimer ? "AbortTimerStart" : "AutoCloseStart";
    if (duration <= 0)
        return true;
    if (*field != NULL)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "%s %p failed, timer already running.", name, (void *)c);
        return false;
    }
    ZelTimer *timer = ZelTimerCreate(connectTimer ? ConnAbortExpired : AutoCloseExpired, c, c->timerManager,
                                     c->allocator);
    if (timer == NULL)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "%s %p failed, Timer create failed.", name, (void *)c);
        return false;
    }
    ZelCsConnMgrConnAddReference(c);
    if (!ZelTimerStart(timer, duration))
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "%s %p failed, Timer create failed.", name, (void *)c);
        ZelTimerDestroy(timer);
        ZelCsConnMgrConnRemoveReference(c);
        return false;
    }
    *field = timer;
    return true;
}

void TimerExpired(ZelTimer *timer, ZelCsConnMgrConn *c, bool connectTimer)
{
    const char *name = connectTimer ? "ConnAbortExpired" : "AutoCloseExpired";
    ZelTimer **field = connectTimer ? &c->connectTimer : &c->autoCloseTimer;
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "%s %p.", name, (void *)c);
    ZelMutexLock(&c->lock);
    if (*field != timer)
    {
        // Taken out by a transition meanwhile; its canceller destroys it.
        CONN_LOG(ZEL_LOG_LEVEL_INFO, "%s %p timeout ignored.", name, (void *)c);
        ZelMutexUnlock(&c->lock);
        return;
    }
    // The timer stays in its field until its work is done (ZelCsConnMgrConnClose skips a
    // timer firing on its own thread), so a delete on another thread takes
    // it out and waits for this expiry before the transport goes away.
    Handover h;
    bool acted = c->state == (connectTimer ? ZEL_CS_CONN_MGR_CONN_CONNECTING : ZEL_CS_CONN_MGR_CONN_OPEN) &&
                 ZelCsConnMgrConnClose(c, &h);
    CheckInvariants(c);
    ZelMutexUnlock(&c->lock);
    if (acted)
    {
        // The timer's own reference keeps the connection alive through the call-out.
        ZelCsConnMgrConnStop(c, &h);
        CallClosed(c);
    }
    ZelMutexLock(&c->lock);
    bool mine = *field == timer;
    if (mine)
        *field = NULL;
    ZelMutexUnlock(&c->lock);
    if (!mine)
        return;  // taken out meanwhile; its canceller destroys it
    ZelTimerDestroy(timer);
    ZelCsConnMgrConnRemoveReference(c);
}

void ConnAbortExpired(ZelTimer *timer, void *data) { TimerExpired(timer, (ZelCsConnMgrConn *)data, true); }
void AutoCloseExpired(ZelTimer *timer, void *data) { TimerExpired(timer, (ZelCsConnMgrConn *)data, false); }

struct FramerContext
{
    ZelCsConnMgrConn *connection;
};

// Runs under the lock for each packet; the lock is released around the call-out.
void ZelCsConnMgrConnFramerRecv(ZelStreamFramer *, const ZelUint8 *data, ZelUint32 length, ZelBool complete, ZelUint32,
                                void *arg)
{
    ZelCsConnMgrConn *c = ((FramerContext *)arg)->connection;
    if (!complete || length == 0)
    {
        CONN_LOG(ZEL_LOG_LEVEL_WARNING, "FramerRecv %p provided incomplete or zero length message.", (void *)c);
        return;
    }
    if (c->state == ZEL_CS_CONN_MGR_CONN_CLOSED || c->state == ZEL_CS_CONN_MGR_CONN_DELETED)
        return;
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "FramerRecv %p complete message received (len=%lu).", (void *)c,
             (unsigned long)length);
    void *userData = c->userData;
    ZelMutexUnlock(&c->lock);
    CallMessage(c, data, length, userData);
    ZelMutexLock(&c->lock);
}

ZelBool ZelCsConnMgrConnFramerSend(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint32 count, void *argument)
{
    return ZelTransportConnectionSendMsg((ZelTransportConnection *)argument, buffers, count);
}

ZelString *AddressStr(ZelCsConnMgrConn *c, ZelString *out, bool local)
{
    const char *name = local ? "ConnGetLocalAddressStr" : "ConnGetRemoteAddressStr";
    if (c == NULL || out == NULL)
        return NULL;
    ZelTransportAddress address;
    bool have = false;
    ZelMutexLock(&c->lock);
    if (c->state == ZEL_CS_CONN_MGR_CONN_OPEN && c->transportConnection != NULL)
        have = local ? ZelTransportConnectionGetLocalAddress(c->transportConnection, &address)
                     : ZelTransportConnectionGetRemoteAddress(c->transportConnection, &address);
    ZelMutexUnlock(&c->lock);
    if (!have)
        return NULL;
    ZelString *result = NULL;
    if (ZelStringConstructDefault(out, c->allocator) == NULL)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "%s failed - StringConstructDefault failed.", name);
        ZelTransportAddressDestruct(&address);
        return NULL;
    }
    // One pass serves every ordinary address; a longer text is formatted again in full.
    const ZelUint32 first = 128;
    if (!ZelStringReserve(out, first))
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "%s failed - StringReserve failed allocating minimum string buffer.", name);
    else
    {
        char *buffer = (char *)ZelStringCStr(out);
        ZelUint32 needed = ZelTransportAddressGetAddressAsStr(&address, buffer, first);
        if (needed < first)
        {
            ZelStringAddLength(out, needed);
            result = out;
        }
        else if (!ZelStringReserve(out, needed + 1))
            CONN_LOG(ZEL_LOG_LEVEL_ERROR, "%s failed - StringReserve failed reallocating string buffer.", name);
        else
        {
            buffer = (char *)ZelStringCStr(out);
            ZelUint32 again = ZelTransportAddressGetAddressAsStr(&address, buffer, needed + 1);
            if (again > needed)
                CONN_LOG(ZEL_LOG_LEVEL_ERROR,
                         "%s failed - TransportAddressGetAddressAsStr returned unexpected longer address string.", name);
            else
            {
                ZelStringAddLength(out, again);
                result = out;
            }
        }
    }
    if (result == NULL)
        ZelStringDestruct(out);
    ZelTransportAddressDestruct(&address);
    return result;
}

}  // namespace

ZelCsConnMgrConn *ZelCsConnMgrConnCreate(ZelUint64 id, ZelTimerManager *timerManager, ZelBool secure,
                                         ZelBool useFramer, void *owner, void *userData,
                                         const ZelCsConnMgrConnCallbacks *callbacks, ZelAllocator *allocator)
{
    if (timerManager == NULL || callbacks == NULL || callbacks->established == NULL || callbacks->closed == NULL ||
        callbacks->messageReceived == NULL || allocator == NULL)
        return NULL;
    ZelCsConnMgrConn *c = (ZelCsConnMgrConn *)ZelAllocatorAllocate(allocator, sizeof(ZelCsConnMgrConn));
    if (c == NULL)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgrConnCreate failed: could not allocate connection.");
        return NULL;
    }
    memset((void *)c, 0, sizeof(*c));
    if (ZelMutexConstruct(&c->lock) == NULL)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgrConnCreate failed: could not construct mutex.");
        ZelAllocatorDeallocate(allocator, c, sizeof(*c));
        return NULL;
    }
    if (ZelRecursiveGuardConstruct(&c->guard, ZEL_TRUE, allocator) == NULL)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgrConnCreate failed: could not construct callback guard.");
        ZelMutexDestruct(&c->lock);
        ZelAllocatorDeallocate(allocator, c, sizeof(*c));
        return NULL;
    }
    if (useFramer &&
        ZelPacketStreamFramerConstructWithLimit(&c->framer, ZEL_TRUE, ZelCsConnMgrGetMaxMessageLength(), allocator) ==
            NULL)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnMgrConnCreate failed: could not construct framer.");
        ZelRecursiveGuardDestruct(&c->guard);
        ZelMutexDestruct(&c->lock);
        ZelAllocatorDeallocate(allocator, c, sizeof(*c));
        return NULL;
    }
    c->id = id;
    c->timerManager = timerManager;
    c->owner = owner;
    c->allocator = allocator;
    c->secure = secure ? ZEL_TRUE : ZEL_FALSE;
    c->useFramer = useFramer ? ZEL_TRUE : ZEL_FALSE;
    c->verifyHostName = ZEL_TRUE;
    c->verifyServer = ZEL_TRUE;
    c->callbacks = *callbacks;
    c->referenceCount = 1;
    c->userData = userData;
    SetState(c, ZEL_CS_CONN_MGR_CONN_IDLE);
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "Connection %p created (id=%llu, timerMgr=%p, isSecure=%d, owner=%p)", (void *)c,
             (unsigned long long)id, (void *)timerManager, (int)c->secure, owner);
    return c;
}

ZelCsConnMgrConn *ZelCsConnMgrConnAddReference(ZelCsConnMgrConn *connection)
{
    __atomic_add_fetch(&connection->referenceCount, 1, __ATOMIC_RELAXED);
    return connection;
}

ZelBool ZelCsConnMgrConnRemoveReference(ZelCsConnMgrConn *connection)
{
    ZelInt32 left = __atomic_sub_fetch(&connection->referenceCount, 1, __ATOMIC_ACQ_REL);
    ZEL_ASSERT(left >= 0);
    if (left != 0)
        return ZEL_FALSE;
    Destroy(connection);
    return ZEL_TRUE;
}

ZelBool ZelCsConnMgrConnEstablish(ZelCsConnMgrConn *connection, ZelTransport *transport,
                                  ZelTransportReceiver *receiver, const ZelString *address, ZelTime connectTimeout,
                                  ZelTime autoCloseTime, const ZelString *authorityList, const ZelString *certificate,
                                  const ZelString *privateKey, const ZelString *keyPassword, ZelInt32 precedence,
                                  ZelBool *connectedAtOnce)
{
    ZelCsConnMgrConn *c = connection;
    if (c == NULL || transport == NULL || receiver == NULL || address == NULL || connectedAtOnce == NULL)
        return ZEL_FALSE;
    if (precedence < 0 || precedence > 255)
        precedence = -1;
    *connectedAtOnce = ZEL_FALSE;
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "Connection %p establishing to %s (connAbortTime=%lld, autoCloseTime=%lld)", (void *)c,
             ZelStringCStr(address), (long long)connectTimeout, (long long)autoCloseTime);
    ZelMutexLock(&c->lock);
    if (c->state != ZEL_CS_CONN_MGR_CONN_IDLE)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "Connection %p already active, can not establish a connection.", (void *)c);
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    ZelTransportAddress remote, local;
    if (ZelTransportAddressConstructFromString(&remote, transport, ZelStringCStr(address),
                                               ZelStringLength(address)) == NULL)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnEstablish %p failed, could not create transport address.", (void *)c);
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    if (ZelTransportAddressConstructDefault(&local, transport) == NULL)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnEstablish %p failed, could not construct default transport address.",
                 (void *)c);
        ZelTransportAddressDestruct(&remote);
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    // The server's chain is verified against the authority list when one is
    // given, else against the system's trusted certificates, unless the
    // owner explicitly opted out for this manager's connections.
    if (c->secure && !ZelCsTlsTransportAddressSetTlsInfo(&local, certificate, privateKey, keyPassword, authorityList,
                                                         0, c->verifyServer ? 1 : 0))
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnEstablish %p failed, could not add security information.", (void *)c);
        ZelTransportAddressDestruct(&local);
        ZelTransportAddressDestruct(&remote);
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    if (c->secure && !c->verifyHostName)
    {
        ZelCsTlsAddressData *data = ZelCsTlsTransportAddressGetData(&remote);
        if (data != NULL)
            data->verifyHostName = 0;
    }
    ZelTransportSocket *socket = ZelTransportCreateSocket(transport, &local);
    ZelTransportAddressDestruct(&local);
    if (socket == NULL)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnEstablish %p failed, could not create transport socket.", (void *)c);
        ZelTransportAddressDestruct(&remote);
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    // Precedence is the whole type-of-service byte, not a DSCP.
    if (precedence != -1 &&
        !ZelTransportSocketSetPrecedence(socket, ZelSocketPrecedenceFromTos((ZelUint8)precedence)))
        CONN_LOG(ZEL_LOG_LEVEL_WARNING, "ConnEstablish %p: could not set precedence", (void *)c);
    ZelTransportSocketStart(socket, receiver);
    c->socket = socket;
    c->transport = transport;
    if (!TimerStart(c, &c->connectTimer, connectTimeout, true))
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnEstablish %p failed, could not start abort timer.", (void *)c);
        ZelTransportAddressDestruct(&remote);
        c->socket = NULL;
        c->transport = NULL;
        ZelMutexUnlock(&c->lock);
        ZelTransportSocketStop(socket);
        ZelTransportDestroySocket(transport, socket);
        return ZEL_FALSE;
    }
    ZelInt32 status = ZEL_TRANSPORT_CONNECT_FAILED;
    ZelTransportConnection *tc = ZelTransportSocketCreateConnection(socket, &remote, c, &status);
    ZelTransportAddressDestruct(&remote);
    Handover h;
    if (tc == NULL)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnEstablish %p failed, could not create transport connection.", (void *)c);
        ZelCsConnMgrConnClose(c, &h);
        ZelMutexUnlock(&c->lock);
        ZelCsConnMgrConnStop(c, &h);
        return ZEL_FALSE;
    }
    ZelCsConnMgrConnAddReference(c);  // the transport connection's
    c->transportConnection = tc;
    if (status == ZEL_TRANSPORT_CONNECT_PENDING)
    {
        c->autoCloseTime = autoCloseTime;
        SetState(c, ZEL_CS_CONN_MGR_CONN_CONNECTING);
        ZelMutexUnlock(&c->lock);
        CONN_LOG(ZEL_LOG_LEVEL_INFO, "ConnEstablish %p in progress.", (void *)c);
        return ZEL_TRUE;
    }
    if (!TimerStart(c, &c->autoCloseTimer, autoCloseTime, false))
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnEstablish %p failed, could not start autoclose timer.", (void *)c);
        ZelCsConnMgrConnClose(c, &h);
        ZelMutexUnlock(&c->lock);
        ZelCsConnMgrConnStop(c, &h);
        return ZEL_FALSE;
    }
    ZelTimer *connectTimer = TakeOut(&c->connectTimer);
    SetState(c, ZEL_CS_CONN_MGR_CONN_OPEN);
    *connectedAtOnce = ZEL_TRUE;
    ZelMutexUnlock(&c->lock);
    CancelTimer(c, connectTimer);
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "ConnEstablish %p established complete connection.", (void *)c);
    return ZEL_TRUE;
}

ZelBool ZelCsConnMgrConnAccepted(ZelCsConnMgrConn *connection, ZelTransportConnection *transportConnection,
                                 ZelTransportSocket *listeningSocket, ZelTime autoCloseTime)
{
    ZelCsConnMgrConn *c = connection;
    if (c == NULL || transportConnection == NULL)
        return ZEL_FALSE;
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "ConnAccepted %p (socket=%p, autoCloseTime=%lld).", (void *)c,
             (void *)listeningSocket, (long long)autoCloseTime);
    ZelMutexLock(&c->lock);
    if (c->state != ZEL_CS_CONN_MGR_CONN_IDLE)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnAccepted %p already active, can not accept a connection.", (void *)c);
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    ZelCsConnMgrConnAddReference(c);
    c->socket = listeningSocket;
    c->transportConnection = transportConnection;
    SetState(c, ZEL_CS_CONN_MGR_CONN_OPEN);
    if (!TimerStart(c, &c->autoCloseTimer, autoCloseTime, false))
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnAccepted %p could not start autoclose timer.", (void *)c);
    ZelMutexUnlock(&c->lock);
    return ZEL_TRUE;
}

ZelBool ZelCsConnMgrConnEstablished(ZelCsConnMgrConn *connection)
{
    ZelCsConnMgrConn *c = connection;
    if (c == NULL)
        return ZEL_FALSE;
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "ConnEstablished %p.", (void *)c);
    ZelMutexLock(&c->lock);
    if (c->state != ZEL_CS_CONN_MGR_CONN_CONNECTING)
    {
        if (c->state == ZEL_CS_CONN_MGR_CONN_CLOSED || c->state == ZEL_CS_CONN_MGR_CONN_DELETED)
            CONN_LOG(ZEL_LOG_LEVEL_INFO, "ConnEstablished %p not accepted - connection already closed.", (void *)c);
        else
            CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnEstablished %p failed, unexpected state.", (void *)c);
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    if (!TimerStart(c, &c->autoCloseTimer, c->autoCloseTime, false))
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnEstablished %p could not start autoclose timer.", (void *)c);
    ZelTimer *connectTimer = TakeOut(&c->connectTimer);
    ZelCsConnMgrConnAddReference(c);
    SetState(c, ZEL_CS_CONN_MGR_CONN_OPEN);
    void *userData = c->userData;
    ZelMutexUnlock(&c->lock);
    CancelTimer(c, connectTimer);
    if (ZelRecursiveGuardEnter(&c->guard))
    {
        c->callbacks.established(c, userData);
        ZelRecursiveGuardLeave(&c->guard);
    }
    ZelCsConnMgrConnRemoveReference(c);
    return ZEL_TRUE;
}

ZelBool ZelCsConnMgrConnClosed(ZelCsConnMgrConn *connection)
{
    ZelCsConnMgrConn *c = connection;
    if (c == NULL)
        return ZEL_FALSE;
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "ConnClosed %p.", (void *)c);
    Handover h;
    ZelMutexLock(&c->lock);
    if (!ZelCsConnMgrConnClose(c, &h))
    {
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    ZelCsConnMgrConnAddReference(c);
    ZelMutexUnlock(&c->lock);
    ZelCsConnMgrConnStop(c, &h);
    CallClosed(c);
    ZelCsConnMgrConnRemoveReference(c);
    return ZEL_TRUE;
}

ZelBool ZelCsConnMgrConnRecvMsg(ZelCsConnMgrConn *connection, const ZelUint8 *data, ZelUint32 length)
{
    ZelCsConnMgrConn *c = connection;
    if (c == NULL)
        return ZEL_FALSE;
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "ConnRecvMsg %p (msgBufLen=%lu).", (void *)c, (unsigned long)length);
    ZelMutexLock(&c->lock);
    if (c->state != ZEL_CS_CONN_MGR_CONN_CONNECTING && c->state != ZEL_CS_CONN_MGR_CONN_OPEN)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnRecvMsg %p not open or connecting, can not receive messages.", (void *)c);
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    if (c->framerInUse)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnRecvMsg %p failed, framer already in use.", (void *)c);
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    ZelCsConnMgrConnAddReference(c);
    if (!c->useFramer)
    {
        CONN_LOG(ZEL_LOG_LEVEL_INFO, "ConnRecvMsg %p message received (len=%lu).", (void *)c, (unsigned long)length);
        void *userData = c->userData;
        ZelMutexUnlock(&c->lock);
        CallMessage(c, data, length, userData);
        ZelCsConnMgrConnRemoveReference(c);
        return ZEL_TRUE;
    }
    c->framerInUse = ZEL_TRUE;
    FramerContext context = {c};
    ZelBool parsed = ZelStreamFramerProcessData(&c->framer.framer, data, length, ZelCsConnMgrConnFramerRecv, &context);
    c->framerInUse = ZEL_FALSE;
    ZelMutexUnlock(&c->lock);
    if (!parsed)
    {
        CONN_LOG(ZEL_LOG_LEVEL_ERROR, "ConnRecvMsg %p StreamFramer error, data probably invalid or corrupted.",
                 (void *)c);
        // The stream has lost its frame boundaries and the TCP transport
        // ignores our result, so the connection is closed here.
        ZelCsConnMgrConnClosed(c);
    }
    ZelCsConnMgrConnRemoveReference(c);
    return parsed;
}

ZelBool ZelCsConnMgrConnSendMsg(ZelCsConnMgrConn *connection, const ZelUint8 *message, ZelUint32 length)
{
    ZelCsConnMgrConn *c = connection;
    if (c == NULL || message == NULL || length == 0)
        return ZEL_FALSE;
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "ConnSendMsg %p (msgBufLen=%lu).", (void *)c, (unsigned long)length);
    ZelMutexLock(&c->lock);
    ZelBool sent = ZEL_FALSE;
    if ((c->state == ZEL_CS_CONN_MGR_CONN_CONNECTING || c->state == ZEL_CS_CONN_MGR_CONN_OPEN) &&
        c->transportConnection != NULL)
    {
        if (c->useFramer)
        {
            ZelGatherBuffer body = {message, length};
            sent = ZelStreamFramerSendMsg(&c->framer.framer, &body, 1, ZEL_TRUE, ZelCsConnMgrConnFramerSend,
                                          c->transportConnection);
        }
        else
            sent = ZelTransportConnectionSend(c->transportConnection, message, length);
    }
    ZelMutexUnlock(&c->lock);
    return sent;
}

ZelBool ZelCsConnMgrConnDelete(ZelCsConnMgrConn *connection)
{
    ZelCsConnMgrConn *c = connection;
    if (c == NULL)
        return ZEL_FALSE;
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "ConnDelete %p.", (void *)c);
    ZelMutexLock(&c->lock);
    if (c->state == ZEL_CS_CONN_MGR_CONN_DELETED)
    {
        ZelMutexUnlock(&c->lock);
        return ZEL_FALSE;
    }
    Handover h;
    bool closed = ZelCsConnMgrConnClose(c, &h);
    // A timer whose expiry is still at work on another thread stays in its
    // field; cancelling it here waits for that expiry to end.
    ZelTimer *expiringConnect = TakeOut(&c->connectTimer);
    ZelTimer *expiringAutoClose = TakeOut(&c->autoCloseTimer);
    SetState(c, ZEL_CS_CONN_MGR_CONN_DELETED);
    ZelMutexUnlock(&c->lock);
    if (closed)
        ZelCsConnMgrConnStop(c, &h);
    CancelTimer(c, expiringConnect);
    CancelTimer(c, expiringAutoClose);
    ZelRecursiveGuardStopAndWait(&c->guard);
    return ZEL_TRUE;
}

void ZelCsConnMgrConnStopAutoClose(ZelCsConnMgrConn *connection)
{
    if (connection == NULL)
        return;
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "StopAutoClose %p.", (void *)connection);
    ZelMutexLock(&connection->lock);
    CONN_LOG(ZEL_LOG_LEVEL_INFO, "AutoCloseStop %p.", (void *)connection);
    ZelTimer *timer = TakeOut(&connection->autoCloseTimer);
    ZelMutexUnlock(&connection->lock);
    CancelTimer(connection, timer);
}

void ZelCsConnMgrConnSetUserData(ZelCsConnMgrConn *connection, void *userData)
{
    ZelMutexLock(&connection->lock);
    connection->userData = userData;
    ZelMutexUnlock(&connection->lock);
}

void *ZelCsConnMgrConnGetUserData(ZelCsConnMgrConn *connection)
{
    ZelMutexLock(&connection->lock);
    void *userData = connection->userData;
    ZelMutexUnlock(&connection->lock);
    return userData;
}

ZelInt32 ZelCsConnMgrConnGetState(ZelCsConnMgrConn *connection)
{
    ZelMutexLock(&connection->lock);
    ZelInt32 state = connection->state;
    ZelMutexUnlock(&connection->lock);
    return state;
}

ZelString *ZelCsConnMgrConnGetLocalAddressStr(ZelCsConnMgrConn *connection, ZelString *out)
{
    return AddressStr(connection, out, true);
}

ZelString *ZelCsConnMgrConnGetRemoteAddressStr(ZelCsConnMgrConn *connection, ZelString *out)
{
    return AddressStr(connection, out, false);
}

X509 *ZelCsConnMgrConnGetPeerCertificate(ZelCsConnMgrConn *connection, long *verifyResult)
{
    if (connection == NULL || !connection->secure)
        return NULL;
    X509 *certificate = NULL;
    ZelMutexLock(&connection->lock);
    if (connection->state == ZEL_CS_CONN_MGR_CONN_OPEN && connection->transportConnection != NULL)
        certificate = ZelCsTlsTransportConnectionGetPeerCertificate(connection->transportConnection, verifyResult);
    ZelMutexUnlock(&connection->lock);
    return certificate;
}
