// Transactions, the transaction manager and the round-trip estimate.
#include "ZelTransaction.h"

#include <atomic>

#include "ZelContainerOps.h"
#include "ZelLog.h"
#include "ZelProtocolStack.h"
#include "ZelRandom.h"
#include "ZelRemoteEntity.h"
#include "ZelTime.h"
#include "ZelUnorderedImpl.h"
#include "ZelVectorImpl.h"

ZEL_PAIR_DEFINE(ZelTransactionId, ZelTransactionPtr, ZelScalarOps<ZelTransactionId>, ZelScalarOps<ZelTransactionPtr>)
ZEL_PAIR_DEFINE_CONSTRUCT(ZelTransactionId, ZelTransactionPtr, ZelScalarOps<ZelTransactionId>,
                          ZelScalarOps<ZelTransactionPtr>)
ZEL_LIST_DEFINE(ZelPair_ZelTransactionId__ZelTransactionPtr, ZelPairOps_ZelTransactionId__ZelTransactionPtr)
ZEL_UNORDERED_DEFINE(ZelTransactionId, ZelTransactionPtr, ZelScalarOps<ZelTransactionId>)
ZEL_VECTOR_DEFINE_PLAIN(ZelAckedResponse, ZelScalarOps<ZelAckedResponse>)

#define NS_PER_MS 1000000LL
// The doubled estimate never grows past a minute.
#define MAX_SRTT (60LL * 1000 * NS_PER_MS)
#define INITIAL_BUCKETS 50u
#define MESSAGE_RESERVE 255u

#define LOG(level, ...) ZEL_LOG_PRINTF((level), ZelProtocolStackGetLogCategory(), __VA_ARGS__)

static ZelUint32 HashId(const ZelTransactionId *id)
{
    return *id;
}

static int Ms(ZelTime t)
{
    return (int)(t / NS_PER_MS);
}

// Table ------------------------------------------------------------------------

static ZelBool TableConstruct(ZelTransactionTable *t, ZelAllocator *allocator, ZelAllocator *nodePool)
{
    if (ZelMutexConstruct(&t->lock) == NULL)
        return ZEL_FALSE;
    if (ZelSemaphoreConstruct(&t->idle, 1) == NULL)
    {
        ZelMutexDestruct(&t->lock);
        return ZEL_FALSE;
    }
    if (ZelUnordered_ZelTransactionId__ZelTransactionPtrConstruct(&t->table, HashId, INITIAL_BUCKETS, allocator,
                                                                   nodePool) == NULL)
    {
        ZelSemaphoreDestruct(&t->idle);
        ZelMutexDestruct(&t->lock);
        return ZEL_FALSE;
    }
    t->count = 0;
    t->shutdown = ZEL_FALSE;
    return ZEL_TRUE;
}

static void TableDestruct(ZelTransactionTable *t)
{
    ZelUnordered_ZelTransactionId__ZelTransactionPtrDestruct(&t->table);
    ZelSemaphoreDestruct(&t->idle);
    ZelMutexDestruct(&t->lock);
}

// Manager ----------------------------------------------------------------------

ZelTransactionManager *ZelTransactionManagerConstruct(ZelTransactionManager *m, const ZelStackConfig *config,
                                                      ZelTimerManager *timerManager, ZelAllocator *allocator,
                                                      ZelAllocator *transactionPool, ZelAllocator *nodePool,
                                                      ZelAllocator *timerPool, ZelTransactionSendCallback sendCallback,
                                                      void *remoteEntity)
{
    if (!TableConstruct(&m->clientTable, allocator, nodePool))
        return NULL;
    if (!TableConstruct(&m->serverTable, allocator, nodePool))
    {
        TableDestruct(&m->clientTable);
        return NULL;
    }
    if (ZelMutexConstruct(&m->statsLock) == NULL)
    {
        TableDestruct(&m->serverTable);
        TableDestruct(&m->clientTable);
        return NULL;
    }
    ZelVector_ZelAckedResponseConstructDefault(&m->acked, allocator);
    memset(&m->statistics, 0, sizeof m->statistics);
    m->config = config;
    m->timerManager = timerManager;
    m->allocator = allocator;
    m->transactionPool = transactionPool;
    m->timerPool = timerPool;
    m->sendCallback = sendCallback;
    m->sendUserData = remoteEntity;
    return m;
}

void ZelTransactionManagerDestruct(ZelTransactionManager *m)
{
    ZelVector_ZelAckedResponseDestruct(&m->acked);
    ZelMutexDestruct(&m->statsLock);
    TableDestruct(&m->serverTable);
    TableDestruct(&m->clientTable);
}

static ZelTransaction *TransactionCreate(ZelTransactionManager *m, ZelTransactionId id, ZelBool isClient)
{
    ZelTransaction *t = (ZelTransaction *)ZelAllocatorAllocate(m->transactionPool, sizeof(ZelTransaction));
    if (t == NULL)
        return NULL;
    if (ZelMutexConstruct(&t->lock) == NULL)
    {
        ZelAllocatorDeallocate(m->transactionPool, t, sizeof(ZelTransaction));
        return NULL;
    }
    ZelStringConstructDefault(&t->message, m->allocator);
    if (!ZelStringReserve(&t->message, MESSAGE_RESERVE))
    {
        ZelStringDestruct(&t->message);
        ZelMutexDestruct(&t->lock);
        ZelAllocatorDeallocate(m->transactionPool, t, sizeof(ZelTransaction));
        return NULL;
    }
    t->id = id;
    t->isClient = isClient;
    t->state = isClient ? ZEL_TRANSACTION_CLIENT_INITIAL : ZEL_TRANSACTION_SERVER_INITIAL;
    t->refs = 1;
    t->timer = NULL;
    t->manager = m;
    t->createdAt = ZelTimeGetCurrentMonotonicTime();
    t->sendCount = 0;
    t->callback = NULL;
    t->userData = NULL;
    t->firstSentAt = 0;
    t->pool = m->transactionPool;
    return t;
}

static const char *SideName(ZelBool isClient)
{
    return isClient ? "request" : "response";
}

// Lowers the live count of a table (lock held); true when it reached 0, the
// idle semaphore then being given back. The table's reference on the remote
// entity is then the caller's to drop, with ReleaseRemoteOf once the lock is
// let go: a shutdown waiting for the idle table goes on to destroy the stack,
// so the release is announced to the stack before the semaphore is posted.
static ZelBool TableLowerCountLocked(ZelTransactionManager *m, ZelTransactionTable *table)
{
    table->count--;
    if (table->count != 0)
        return ZEL_FALSE;
    ZelProtocolStackAnnounceRelease(((ZelRemoteEntity *)m->sendUserData)->stack);
    ZelSemaphoreRelease(&table->idle);
    return ZEL_TRUE;
}

static void ReleaseRemoteOf(ZelTransactionManager *m)
{
    ZelRemoteEntity *remote = (ZelRemoteEntity *)m->sendUserData;
    ZelProtocolStackReleaseAnnounced(remote->stack, remote);
}

ZelTransaction *ZelTransactionManagerGetTransaction(ZelTransactionManager *m, ZelTransactionId id, ZelBool isClient,
                                                    ZelBool create)
{
    if (!isClient)
        ZelTransactionManagerRemoveExpiredResponses(m);
    ZelTransactionTable *table = isClient ? &m->clientTable : &m->serverTable;
    ZelMutexLock(&table->lock);
    if (table->shutdown)
    {
        ZelMutexUnlock(&table->lock);
        return NULL;
    }
    ZelListNode_ZelPair_ZelTransactionId__ZelTransactionPtr *node =
        ZelUnordered_ZelTransactionId__ZelTransactionPtrFind(&table->table, &id);
    ZelTransaction *result = NULL;
    if (node != ZelUnordered_ZelTransactionId__ZelTransactionPtrEnd(&table->table))
    {
        result = node->value.second;
    }
    else if (create)
    {
        ZelTransaction *t = TransactionCreate(m, id, isClient);
        if (t == NULL)
        {
            ZelMutexUnlock(&table->lock);
            return NULL;
        }
        ZelPair_ZelTransactionId__ZelTransactionPtr pair = {id, t};
        ZelBool inserted = ZEL_FALSE;
        if (ZelUnordered_ZelTransactionId__ZelTransactionPtrInsert(&table->table, &pair, &inserted) == NULL)
        {
            ZelMutexUnlock(&table->lock);
            ZelTransactionRemoveReference(t);
            return NULL;
        }
        if (table->count++ == 0)
        {
            ZelSemaphoreWait(&table->idle);
            ZelRemoteEntityAddReference((ZelRemoteEntity *)m->sendUserData);
        }
        LOG(ZEL_LOG_LEVEL_DEBUG, "Trans mgr added %s %u. (count = %u)", SideName(isClient), id,
            ZelUnordered_ZelTransactionId__ZelTransactionPtrSize(&table->table));
        result = t;
    }
    if (result != NULL)
        ZelTransactionAddReference(result);
    ZelMutexUnlock(&table->lock);
    return result;
}

void ZelTransactionManagerRemoveTransaction(ZelTransactionManager *m, ZelTransaction *t)
{
    ZelTransactionTable *table = t->isClient ? &m->clientTable : &m->serverTable;
    ZelTransactionId id = t->id;
    ZelBool isClient = t->isClient;
    ZelMutexLock(&table->lock);
    ZelListNode_ZelPair_ZelTransactionId__ZelTransactionPtr *node =
        ZelUnordered_ZelTransactionId__ZelTransactionPtrFind(&table->table, &id);
    if (node == ZelUnordered_ZelTransactionId__ZelTransactionPtrEnd(&table->table) || node->value.second != t)
    {
        // Only a bug elsewhere removes a transaction twice.
        ZelMutexUnlock(&table->lock);
        LOG(ZEL_LOG_LEVEL_WARNING, "Trans mgr cannot remove %s %u. Mgr=%p", SideName(isClient), id, (void *)m);
        return;
    }
    ZelUnordered_ZelTransactionId__ZelTransactionPtrErase(&table->table, node);
    ZelTransactionRemoveReference(t);
    LOG(ZEL_LOG_LEVEL_DEBUG, "Trans mgr removed %s %u. (count = %u)", SideName(isClient), id,
        ZelUnordered_ZelTransactionId__ZelTransactionPtrSize(&table->table));
    ZelBool empty = TableLowerCountLocked(m, table);
    ZelMutexUnlock(&table->lock);
    if (empty)
        ReleaseRemoteOf(m);
}

static void HeapPush(ZelVector_ZelAckedResponse *heap, const ZelAckedResponse *item)
{
    if (!ZelVector_ZelAckedResponsePushBack(heap, item))
        return;
    ZelAckedResponse *a = ZelVector_ZelAckedResponseBegin(heap);
    ZelUint32 i = ZelVector_ZelAckedResponseSize(heap) - 1;
    while (i > 0)
    {
        ZelUint32 parent = (i - 1) / 2;
        if (a[parent].expiry <= a[i].expiry)
            break;
        ZelAckedResponse tmp = a[parent];
        a[parent] = a[i];
        a[i] = tmp;
        i = parent;
    }
}

static void HeapPop(ZelVector_ZelAckedResponse *heap)
{
    ZelUint32 n = ZelVector_ZelAckedResponseSize(heap);
    ZelAckedResponse *a = ZelVector_ZelAckedResponseBegin(heap);
    a[0] = a[n - 1];
    ZelVector_ZelAckedResponseErase(heap, a + n - 1);
    n--;
    a = ZelVector_ZelAckedResponseBegin(heap);
    ZelUint32 i = 0;
    for (;;)
    {
        ZelUint32 l = 2 * i + 1, r = l + 1, s = i;
        if (l < n && a[l].expiry < a[s].expiry)
            s = l;
        if (r < n && a[r].expiry < a[s].expiry)
            s = r;
        if (s == i)
            break;
        ZelAckedResponse tmp = a[s];
        a[s] = a[i];
        a[i] = tmp;
        i = s;
    }
}

void ZelTransactionManagerClearResponse(ZelTransactionManager *m, ZelTransaction *t, ZelTime expiry)
{
    ZelTransactionTable *table = &m->serverTable;
    ZelMutexLock(&table->lock);
    ZelListNode_ZelPair_ZelTransactionId__ZelTransactionPtr *node =
        ZelUnordered_ZelTransactionId__ZelTransactionPtrFind(&table->table, &t->id);
    if (node != ZelUnordered_ZelTransactionId__ZelTransactionPtrEnd(&table->table) && node->value.second == t)
    {
        node->value.second = NULL;
        ZelAckedResponse item = {t->id, expiry};
        HeapPush(&m->acked, &item);
        ZelTransactionRemoveReference(t);
        LOG(ZEL_LOG_LEVEL_DEBUG, "Trans mgr cleared response %u. (count = %u, acked = %u)", item.id,
            ZelUnordered_ZelTransactionId__ZelTransactionPtrSize(&table->table),
            ZelVector_ZelAckedResponseSize(&m->acked));
    }
    ZelMutexUnlock(&table->lock);
}

void ZelTransactionManagerRemoveExpiredResponses(ZelTransactionManager *m)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelTransactionTable *table = &m->serverTable;
    ZelBool release = ZEL_FALSE;
    ZelMutexLock(&table->lock);
    while (ZelVector_ZelAckedResponseSize(&m->acked) > 0)
    {
        ZelAckedResponse top = *ZelVector_ZelAckedResponseBegin(&m->acked);
        if (top.expiry > now)
            break;
        ZelListNode_ZelPair_ZelTransactionId__ZelTransactionPtr *node =
            ZelUnordered_ZelTransactionId__ZelTransactionPtrFind(&table->table, &top.id);
        // A shutdown already dropped the placeholders it found.
        if (node != ZelUnordered_ZelTransactionId__ZelTransactionPtrEnd(&table->table) && node->value.second == NULL)
        {
            ZelUnordered_ZelTransactionId__ZelTransactionPtrErase(&table->table, node);
            LOG(ZEL_LOG_LEVEL_DEBUG, "Trans mgr removed dead response %u. (count = %u, acked = %u)", top.id,
                ZelUnordered_ZelTransactionId__ZelTransactionPtrSize(&table->table),
                ZelVector_ZelAckedResponseSize(&m->acked) - 1);
            if (TableLowerCountLocked(m, table))
                release = ZEL_TRUE;
        }
        HeapPop(&m->acked);
    }
    ZelMutexUnlock(&table->lock);
    if (release)
        ReleaseRemoteOf(m);
}

static void ShutdownTable(ZelTransactionManager *m, ZelTransactionTable *table)
{
    ZelVector_ZelVoidPtr live;
    ZelVector_ZelVoidPtrConstructDefault(&live, m->allocator);
    ZelBool emptied = ZEL_FALSE;
    ZelMutexLock(&table->lock);
    table->shutdown = ZEL_TRUE;
    ZelListNode_ZelPair_ZelTransactionId__ZelTransactionPtr *node =
        ZelUnordered_ZelTransactionId__ZelTransactionPtrBegin(&table->table);
    while (node != ZelUnordered_ZelTransactionId__ZelTransactionPtrEnd(&table->table))
    {
        ZelTransaction *t = node->value.second;
        if (t != NULL)
        {
            void *p = t;
            if (ZelVector_ZelVoidPtrPushBack(&live, &p))
                ZelTransactionAddReference(t);
            node = ZelUnordered_ZelTransactionId__ZelTransactionPtrIteratorNext(node);
        }
        else
        {
            node = ZelUnordered_ZelTransactionId__ZelTransactionPtrErase(&table->table, node);
            if (TableLowerCountLocked(m, table))
                emptied = ZEL_TRUE;
        }
    }
    ZelMutexUnlock(&table->lock);
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&live); i++)
    {
        ZelTransaction *t = (ZelTransaction *)*ZelVector_ZelVoidPtrAt(&live, i);
        ZelTransactionOnManagerShutdown(t);
        ZelTransactionRemoveReference(t);
    }
    ZelVector_ZelVoidPtrDestruct(&live);
    if (emptied)
        ReleaseRemoteOf(m);
}

void ZelTransactionManagerShutdown(ZelTransactionManager *m)
{
    ShutdownTable(m, &m->clientTable);
    ShutdownTable(m, &m->serverTable);
    // Transactions that other threads are finishing leave the tables later;
    // the idle semaphores come back when each table is empty.
    ZelSemaphoreWait(&m->clientTable.idle);
    ZelSemaphoreWait(&m->serverTable.idle);
    ZelSemaphoreRelease(&m->clientTable.idle);
    ZelSemaphoreRelease(&m->serverTable.idle);
}

void ZelTransactionManagerGetStatistics(ZelTransactionManager *m, ZelTransactionStatistics *out)
{
    ZelMutexLock(&m->statsLock);
    *out = m->statistics;
    ZelMutexUnlock(&m->statsLock);
}

void ZelTransactionManagerConnectionSucceeded(ZelTransactionManager *m)
{
    ZelMutexLock(&m->statsLock);
    m->statistics.connections++;
    ZelMutexUnlock(&m->statsLock);
}

void ZelTransactionManagerConnectionFailed(ZelTransactionManager *m)
{
    ZelMutexLock(&m->statsLock);
    m->statistics.connectionFailures++;
    ZelMutexUnlock(&m->statsLock);
}

// Statistics -------------------------------------------------------------------

void ZelTransactionStatisticsResponseReceived(ZelTransactionStatistics *s, ZelBool sentOnce, ZelTime r)
{
    s->responsesReceived++;
    // A response to a retransmitted request cannot tell which send it
    // answers (Karn's rule), so it gives no sample.
    if (!sentOnce)
        return;
    if (!s->rttInitialized)
    {
        s->srtt = r;
        s->rttvar = r / 2;
        s->rttInitialized = 1;
    }
    else
    {
        s->srtt = (7 * s->srtt + r) / 8;
        ZelTime d = s->srtt - r;
        if (d < 0)
            d = -d;
        s->rttvar = (7 * s->rttvar + d) / 8;
    }
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, ZelProtocolStackGetRttLogCategory(), "Round-trip time %d ms. avg=%d, dev=%d",
                   Ms(r), Ms(s->srtt), Ms(s->rttvar));
}

ZelTime ZelTransactionStatisticsGetRetransTimeout(ZelTransactionStatistics *s, const ZelStackConfig *config,
                                                  ZelBool firstSend)
{
    ZelInt32 rtt = ZelProtocolStackGetRttLogCategory();
    if (s->srtt == 0)
    {
        s->srtt = config->initialRtt;
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, rtt, "RTT estimate initialized to %d ms", Ms(s->srtt));
    }
    ZelTime base = s->srtt;
    if (!firstSend)
    {
        ZelTime old = s->srtt;
        ZelTime doubled = old * 2;
        if (doubled > MAX_SRTT)
            doubled = MAX_SRTT;
        s->srtt = doubled;
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, rtt, "Retrans timeout expired. Bumping RTT estimate to %d ms",
                       Ms(s->srtt));
        ZelUint8 r = 0;
        ZelRandomGetBytes(&r, 1);
        base = old + (doubled - old) * r / 255;
    }
    ZelTime rto = base + 4 * s->rttvar;
    if (rto > config->maxRetransmitTimeout)
        rto = config->maxRetransmitTimeout;
    else if (rto < config->minRetransmitTimeout)
        rto = config->minRetransmitTimeout;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, rtt, "Retrans timeout = %d ms", Ms(rto));
    return rto;
}

// Counts send number n of a request or a response (statistics lock taken).
static void CountSend(ZelTransactionManager *m, ZelBool isClient, ZelUint32 n)
{
    ZelMutexLock(&m->statsLock);
    ZelTransactionStatistics *s = &m->statistics;
    if (n == 1)
        (isClient ? s->requestsSent : s->responsesSent)++;
    else if (n > 1)
    {
        (isClient ? s->requestResends : s->responseResends)++;
        if (n == 2)
            (isClient ? s->requestsResent : s->responsesResent)++;
    }
    ZelMutexUnlock(&m->statsLock);
}

#define COUNT(m, field)                  \
    do                                   \
    {                                    \
        ZelMutexLock(&(m)->statsLock);   \
        (m)->statistics.field++;         \
        ZelMutexUnlock(&(m)->statsLock); \
    } while (0)

// Transaction ------------------------------------------------------------------

void ZelTransactionAddReference(ZelTransaction *t)
{
    ZelMutexLock(&t->lock);
    ZelInt32 refs = ++t->refs;
    ZelMutexUnlock(&t->lock);
    LOG(ZEL_LOG_LEVEL_DEBUG, "Transaction %u: refs = %d", t->id, refs);
}

void ZelTransactionRemoveReference(ZelTransaction *t)
{
    ZelMutexLock(&t->lock);
    ZelInt32 refs = --t->refs;
    ZelTimer *timer = refs == 0 ? t->timer : NULL;
    if (refs == 0)
        t->timer = NULL;
    ZelMutexUnlock(&t->lock);
    LOG(ZEL_LOG_LEVEL_DEBUG, "Transaction %u: refs = %d", t->id, refs);
    if (refs != 0)
        return;
    ZelTimerDestroy(timer);
    ZelStringDestruct(&t->message);
    ZelMutexDestruct(&t->lock);
    ZelAllocatorDeallocate(t->pool, t, sizeof(ZelTransaction));
}

void ZelTransactionSetCallback(ZelTransaction *t, ZelTransactionCallback callback, void *userData)
{
    ZelMutexLock(&t->lock);
    t->callback = callback;
    t->userData = userData;
    ZelMutexUnlock(&t->lock);
}

ZelTransactionState ZelTransactionGetState(ZelTransaction *t)
{
    ZelMutexLock(&t->lock);
    ZelTransactionState s = t->state;
    ZelMutexUnlock(&t->lock);
    return s;
}

// What an event does after the transaction's lock is released.
typedef struct Followup
{
    ZelTimer *oldTimer;  // to stop and dispose of
    ZelBool callCallback;
    const ZelResponse *response;
    ZelBool resend;
    ZelBool remove;
    ZelTransactionCallback callback;
    void *userData;
    // The timer's resend holds the transaction and its remote entity: no
    // caller does, and a response on another thread may end both meanwhile.
    ZelBool held;
} Followup;

static std::atomic<ZelTransactionResendHook> gResendHook{nullptr};

void ZelTransactionSetResendHookForTest(ZelTransactionResendHook hook)
{
    gResendHook.store(hook);
}

// The timer found the transaction live under its lock, so it is in its table
// and the table's reference keeps the remote entity alive: both can be held
// here. The remote's release is announced like the table's, so a stack
// destruction waits for it.
static void HoldForResendLocked(ZelTransaction *t, Followup *f)
{
    t->refs++;
    ZelRemoteEntity *remote = (ZelRemoteEntity *)t->manager->sendUserData;
    ZelProtocolStackAnnounceRelease(remote->stack);
    ZelRemoteEntityAddReference(remote);
    f->held = ZEL_TRUE;
}

static void DetachTimerLocked(ZelTransaction *t, Followup *f)
{
    if (t->timer != NULL)
    {
        f->oldTimer = t->timer;
        t->timer = NULL;
    }
}

// Replaces the pending timer by one at the absolute time expiry.
static void StartTimerLocked(ZelTransaction *t, ZelTime expiry, Followup *f)
{
    DetachTimerLocked(t, f);
    ZelTransactionManager *m = t->manager;
    ZelTimer *timer = ZelTimerCreate(ZelTransactionProcessTimer, t, m->timerManager, m->timerPool);
    if (timer == NULL)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Transaction %u: no timer", t->id);
        return;
    }
    if (expiry <= 0)
        expiry = 1;
    if (!ZelTimerStartAbsolute(timer, expiry))
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Transaction %u: timer not started", t->id);
        ZelTimerDestroy(timer);
        return;
    }
    t->timer = timer;
}

static void TerminateLocked(ZelTransaction *t, Followup *f)
{
    DetachTimerLocked(t, f);
    t->state = ZEL_TRANSACTION_TERMINATED;
    f->remove = ZEL_TRUE;
}

static void CallbackLocked(ZelTransaction *t, Followup *f, const ZelResponse *response)
{
    f->callCallback = ZEL_TRUE;
    f->response = response;
    f->callback = t->callback;
    f->userData = t->userData;
}

static void Unexpected(ZelTransaction *t, const char *operation)
{
    LOG(ZEL_LOG_LEVEL_WARNING, "Unexpected state %d in %s. ID=%u. Mgr=%p", (int)t->state, operation, t->id,
        (void *)t->manager);
}

static void Finish(ZelTransaction *t, Followup *f)
{
    ZelTimerDestroy(f->oldTimer);
    if (f->callCallback && f->callback != NULL)
        f->callback(t, f->response, f->userData);
    if (f->resend)
    {
        ZelTransactionResendHook hook = gResendHook.load();
        if (hook != NULL)
            hook(t);
        // A response that came in since the timer fired ended it: nothing
        // is sent again.
        if (f->held && ZelTransactionGetState(t) == ZEL_TRANSACTION_TERMINATED)
            LOG(ZEL_LOG_LEVEL_DEBUG, "Request %u ended before its resend", t->id);
        else
            t->manager->sendCallback(t, t->manager->sendUserData);
    }
    if (f->remove)
        ZelTransactionManagerRemoveTransaction(t->manager, t);
    if (f->held)
    {
        ZelTransactionManager *m = t->manager;
        ZelTransactionRemoveReference(t);
        ReleaseRemoteOf(m);
    }
}

#define BEGIN_EVENT(t) \
    Followup f_ = {};  \
    ZelMutexLock(&(t)->lock)
#define END_EVENT(t)             \
    ZelMutexUnlock(&(t)->lock); \
    Finish((t), &f_)

static ZelTime RetentionEnd(const ZelTransaction *t)
{
    return t->createdAt + t->manager->config->responseRetention;
}

void ZelTransactionSent(ZelTransaction *t)
{
    ZelTransactionManager *m = t->manager;
    const ZelStackConfig *c = m->config;
    BEGIN_EVENT(t);
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    switch (t->state)
    {
    case ZEL_TRANSACTION_CLIENT_INITIAL:
    case ZEL_TRANSACTION_CLIENT_QUEUED:
    case ZEL_TRANSACTION_CLIENT_RESEND:
    {
        t->sendCount++;
        ZelTime deadline = t->createdAt + c->requestTimeout;
        if (t->sendCount == 1)
            t->firstSentAt = now;
        CountSend(m, ZEL_TRUE, t->sendCount);
        ZelTime next = deadline;
        if (t->sendCount < (ZelUint32)c->maxRetransmissions + 1 && c->maxRetransmissions > 0)
        {
            ZelMutexLock(&m->statsLock);
            ZelTime rto = ZelTransactionStatisticsGetRetransTimeout(&m->statistics, c, t->sendCount == 1);
            ZelMutexUnlock(&m->statsLock);
            next = now + rto;
            if (next > t->firstSentAt + c->retransmitWindow || next > deadline)
                next = deadline;
        }
        LOG(ZEL_LOG_LEVEL_DEBUG, "Send %u of request %u. Next timeout at %d ms", t->sendCount, t->id,
            Ms(next - t->createdAt));
        StartTimerLocked(t, next, &f_);
        t->state = ZEL_TRANSACTION_CLIENT_SENT;
        break;
    }
    case ZEL_TRANSACTION_SERVER_APPLICATION:
    case ZEL_TRANSACTION_SERVER_QUEUED:
    case ZEL_TRANSACTION_SERVER_RESEND:
        t->sendCount++;
        CountSend(m, ZEL_FALSE, t->sendCount);
        if (c->responseRetention > 0 && RetentionEnd(t) > now)
        {
            if (t->state == ZEL_TRANSACTION_SERVER_APPLICATION || t->timer == NULL)
                StartTimerLocked(t, RetentionEnd(t), &f_);
            t->state = ZEL_TRANSACTION_SERVER_SENT;
        }
        else
            TerminateLocked(t, &f_);
        break;
    default:
        Unexpected(t, "ZelTransactionSent");
        break;
    }
    END_EVENT(t);
}

// Queued and WaitConnected share their server side.
static void ServerResponsePending(ZelTransaction *t, ZelTransactionState target, Followup *f)
{
    if (t->state == ZEL_TRANSACTION_SERVER_APPLICATION)
    {
        DetachTimerLocked(t, f);
        if (t->manager->config->responseRetention > 0)
            StartTimerLocked(t, RetentionEnd(t), f);
    }
    t->state = target;
}

void ZelTransactionQueued(ZelTransaction *t)
{
    BEGIN_EVENT(t);
    switch (t->state)
    {
    case ZEL_TRANSACTION_CLIENT_INITIAL:
    case ZEL_TRANSACTION_CLIENT_RESEND:
        t->state = ZEL_TRANSACTION_CLIENT_QUEUED;
        break;
    case ZEL_TRANSACTION_SERVER_APPLICATION:
    case ZEL_TRANSACTION_SERVER_RESEND:
        ServerResponsePending(t, ZEL_TRANSACTION_SERVER_QUEUED, &f_);
        break;
    default:
        Unexpected(t, "ZelTransactionQueued");
        break;
    }
    END_EVENT(t);
}

void ZelTransactionWaitConnected(ZelTransaction *t)
{
    BEGIN_EVENT(t);
    switch (t->state)
    {
    case ZEL_TRANSACTION_CLIENT_INITIAL:
    case ZEL_TRANSACTION_CLIENT_RESEND:
        StartTimerLocked(t, t->createdAt + t->manager->config->requestTimeout, &f_);
        t->state = ZEL_TRANSACTION_CLIENT_WAIT_CONNECTED;
        break;
    case ZEL_TRANSACTION_SERVER_APPLICATION:
    case ZEL_TRANSACTION_SERVER_RESEND:
        ServerResponsePending(t, ZEL_TRANSACTION_SERVER_WAIT_CONNECTED, &f_);
        break;
    default:
        Unexpected(t, "ZelTransactionWaitConnected");
        break;
    }
    END_EVENT(t);
}

void ZelTransactionSendFailed(ZelTransaction *t)
{
    ZelTransactionManager *m = t->manager;
    BEGIN_EVENT(t);
    switch (t->state)
    {
    case ZEL_TRANSACTION_CLIENT_INITIAL:
        // The sender learns this one from its failed send call.
        COUNT(m, requestSendFailures);
        TerminateLocked(t, &f_);
        break;
    case ZEL_TRANSACTION_CLIENT_QUEUED:
    case ZEL_TRANSACTION_CLIENT_RESEND:
        COUNT(m, requestSendFailures);
        CallbackLocked(t, &f_, NULL);
        TerminateLocked(t, &f_);
        break;
    case ZEL_TRANSACTION_SERVER_APPLICATION:
    case ZEL_TRANSACTION_SERVER_QUEUED:
    case ZEL_TRANSACTION_SERVER_RESEND:
        COUNT(m, responseSendFailures);
        TerminateLocked(t, &f_);
        break;
    default:
        Unexpected(t, "ZelTransactionSendFailed");
        break;
    }
    END_EVENT(t);
}

// An acknowledged response: the transaction becomes a placeholder.
static void AckedLocked(ZelTransaction *t, Followup *f, ZelBool *clear)
{
    COUNT(t->manager, responsesAcked);
    DetachTimerLocked(t, f);
    t->state = ZEL_TRANSACTION_SERVER_ACKED;
    *clear = ZEL_TRUE;
}

void ZelTransactionSendAcked(ZelTransaction *t, ZelBool delivered)
{
    ZelBool clear = ZEL_FALSE;
    BEGIN_EVENT(t);
    switch (t->state)
    {
    case ZEL_TRANSACTION_CLIENT_QUEUED:
    case ZEL_TRANSACTION_CLIENT_SENT:
    case ZEL_TRANSACTION_CLIENT_RESEND:
        if (!delivered)
        {
            COUNT(t->manager, requestSendFailures);
            CallbackLocked(t, &f_, NULL);
            TerminateLocked(t, &f_);
        }
        break;
    case ZEL_TRANSACTION_SERVER_QUEUED:
    case ZEL_TRANSACTION_SERVER_SENT:
    case ZEL_TRANSACTION_SERVER_RESEND:
        AckedLocked(t, &f_, &clear);
        break;
    case ZEL_TRANSACTION_TERMINATED:
        break;
    default:
        Unexpected(t, "ZelTransactionSendAcked");
        break;
    }
    END_EVENT(t);
    if (clear)
        ZelTransactionManagerClearResponse(t->manager, t, RetentionEnd(t));
}

void ZelTransactionOnConnectComplete(ZelTransaction *t, ZelBool success)
{
    BEGIN_EVENT(t);
    switch (t->state)
    {
    case ZEL_TRANSACTION_CLIENT_INITIAL:
    case ZEL_TRANSACTION_CLIENT_WAIT_CONNECTED:
        DetachTimerLocked(t, &f_);
        if (success)
        {
            t->state = ZEL_TRANSACTION_CLIENT_RESEND;
            f_.resend = ZEL_TRUE;
        }
        else
        {
            CallbackLocked(t, &f_, NULL);
            TerminateLocked(t, &f_);
        }
        break;
    case ZEL_TRANSACTION_SERVER_WAIT_CONNECTED:
        if (success)
        {
            t->state = ZEL_TRANSACTION_SERVER_RESEND;
            f_.resend = ZEL_TRUE;
        }
        else if (t->manager->config->responseRetention == 0)
            TerminateLocked(t, &f_);
        break;
    default:
        Unexpected(t, "ZelTransactionOnConnectComplete");
        break;
    }
    END_EVENT(t);
}

ZelBool ZelTransactionOnRcvdRequest(ZelTransaction *t)
{
    ZelBool deliver = ZEL_FALSE;
    BEGIN_EVENT(t);
    switch (t->state)
    {
    case ZEL_TRANSACTION_SERVER_INITIAL:
    {
        Followup scratch = {};
        ZelTransactionManager *m = t->manager;
        StartTimerLocked(t, ZelTimeGetCurrentMonotonicTime() + m->config->applicationTimeout, &scratch);
        f_.oldTimer = scratch.oldTimer;
        COUNT(m, requestsReceived);
        t->state = ZEL_TRANSACTION_SERVER_APPLICATION;
        deliver = ZEL_TRUE;
        break;
    }
    case ZEL_TRANSACTION_SERVER_SENT:
        t->state = ZEL_TRANSACTION_SERVER_RESEND;
        f_.resend = ZEL_TRUE;
        break;
    default:
        Unexpected(t, "ZelTransactionOnRcvdRequest");
        break;
    }
    END_EVENT(t);
    return deliver;
}

ZelBool ZelTransactionOnRcvdResponse(ZelTransaction *t, const ZelResponse *response)
{
    ZelTransactionManager *m = t->manager;
    const ZelStackConfig *c = m->config;
    ZelBool ack = ZEL_FALSE;
    BEGIN_EVENT(t);
    switch (t->state)
    {
    case ZEL_TRANSACTION_CLIENT_WAIT_CONNECTED:
    case ZEL_TRANSACTION_CLIENT_QUEUED:
    case ZEL_TRANSACTION_CLIENT_SENT:
    case ZEL_TRANSACTION_CLIENT_RESEND:
    {
        ZelTime roundTrip = ZelTimeGetCurrentMonotonicTime() - t->firstSentAt;
        ZelMutexLock(&m->statsLock);
        ZelTransactionStatisticsResponseReceived(&m->statistics, t->sendCount == 1, roundTrip);
        ZelTransactionStatistics s = m->statistics;
        ZelMutexUnlock(&m->statsLock);
        if (roundTrip > c->slowResponseThreshold)
            LOG(ZEL_LOG_LEVEL_WARNING,
                "Request %u: Response took %d ms. Requests sent/ok/failed = %u/%u/%u. Avg response time = %d ms. "
                "Deviation = %d ms.",
                t->id, Ms(roundTrip), s.requestsSent, s.responsesReceived, s.requestSendFailures, Ms(s.srtt),
                Ms(s.rttvar));
        CallbackLocked(t, &f_, response);
        TerminateLocked(t, &f_);
        ack = c->maxRetransmissions > 0;
        break;
    }
    case ZEL_TRANSACTION_CLIENT_INITIAL:
        // The response overtook the report of the send.
        CountSend(m, ZEL_TRUE, 1);
        ZelMutexLock(&m->statsLock);
        ZelTransactionStatisticsResponseReceived(&m->statistics, ZEL_TRUE, 0);
        ZelMutexUnlock(&m->statsLock);
        CallbackLocked(t, &f_, response);
        TerminateLocked(t, &f_);
        ack = c->maxRetransmissions > 0;
        break;
    default:
        Unexpected(t, "ZelTransactionOnRcvdResponse");
        break;
    }
    END_EVENT(t);
    return ack;
}

void ZelTransactionOnRcvdResponseAck(ZelTransaction *t)
{
    ZelBool clear = ZEL_FALSE;
    BEGIN_EVENT(t);
    switch (t->state)
    {
    case ZEL_TRANSACTION_SERVER_WAIT_CONNECTED:
    case ZEL_TRANSACTION_SERVER_QUEUED:
    case ZEL_TRANSACTION_SERVER_SENT:
    case ZEL_TRANSACTION_SERVER_RESEND:
        AckedLocked(t, &f_, &clear);
        break;
    default:
        Unexpected(t, "ZelTransactionOnRcvdResponseAck");
        break;
    }
    END_EVENT(t);
    if (clear)
        ZelTransactionManagerClearResponse(t->manager, t, RetentionEnd(t));
}

void ZelTransactionDecline(ZelTransaction *t)
{
    BEGIN_EVENT(t);
    if (t->state == ZEL_TRANSACTION_SERVER_APPLICATION)
    {
        COUNT(t->manager, requestsIgnored);
        TerminateLocked(t, &f_);
    }
    END_EVENT(t);
}

void ZelTransactionOnManagerShutdown(ZelTransaction *t)
{
    BEGIN_EVENT(t);
    switch (t->state)
    {
    case ZEL_TRANSACTION_CLIENT_WAIT_CONNECTED:
    case ZEL_TRANSACTION_CLIENT_QUEUED:
    case ZEL_TRANSACTION_CLIENT_SENT:
    case ZEL_TRANSACTION_CLIENT_RESEND:
        CallbackLocked(t, &f_, NULL);
        break;
    default:
        Unexpected(t, "ZelTransactionOnManagerShutdown");
        break;
    }
    DetachTimerLocked(t, &f_);
    if (t->state != ZEL_TRANSACTION_TERMINATED)
        TerminateLocked(t, &f_);
    END_EVENT(t);
}

void ZelTransactionProcessTimer(ZelTimer *timer, void *data)
{
    ZelTransaction *t = (ZelTransaction *)data;
    ZelMutexLock(&t->lock);
    if (t->timer != timer)
    {
        // Whoever replaced or stopped it disposes of it, once this returns.
        ZelMutexUnlock(&t->lock);
        return;
    }
    Followup f_ = {};
    DetachTimerLocked(t, &f_);
    ZelTransactionManager *m = t->manager;
    const ZelStackConfig *c = m->config;
    switch (t->state)
    {
    case ZEL_TRANSACTION_CLIENT_SENT:
        if (ZelTimeGetCurrentMonotonicTime() >= t->createdAt + c->requestTimeout)
        {
            LOG(ZEL_LOG_LEVEL_INFO, "No response received for request %u", t->id);
            COUNT(m, requestsTimedOut);
            CallbackLocked(t, &f_, NULL);
            TerminateLocked(t, &f_);
        }
        else
        {
            t->state = ZEL_TRANSACTION_CLIENT_RESEND;
            f_.resend = ZEL_TRUE;
            HoldForResendLocked(t, &f_);
        }
        break;
    case ZEL_TRANSACTION_CLIENT_WAIT_CONNECTED:
        LOG(ZEL_LOG_LEVEL_INFO, "Connect failed for request %u", t->id);
        CallbackLocked(t, &f_, NULL);
        TerminateLocked(t, &f_);
        break;
    case ZEL_TRANSACTION_SERVER_APPLICATION:
        COUNT(m, noAppResponse);
        LOG(ZEL_LOG_LEVEL_ERROR, "Application did not respond to request %u", t->id);
        TerminateLocked(t, &f_);
        break;
    case ZEL_TRANSACTION_SERVER_WAIT_CONNECTED:
    case ZEL_TRANSACTION_SERVER_QUEUED:
    case ZEL_TRANSACTION_SERVER_SENT:
    case ZEL_TRANSACTION_SERVER_RESEND:
        if (t->sendCount > 0)
            COUNT(m, responsesTimedOut);
        TerminateLocked(t, &f_);
        break;
    default:
        Unexpected(t, "ZelTransactionProcessTimer");
        break;
    }
    ZelMutexUnlock(&t->lock);
    Finish(t, &f_);
}
