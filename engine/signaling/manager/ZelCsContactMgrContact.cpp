// Contacts.
//
// States and transitions (the function behind each):
//
//   created (not outgoing)  --connect-to-->            connected/connecting (ContactConnectTo)
//   created (not outgoing)  --adopt a connection-->    has a connection     (ContactUseConn)
//   has a connection        --loss, policy allows,
//                             interval not yet over--> waiting to reconnect (ContactConnClosed)
//   has a connection        --loss, policy allows-->   has a connection     (ContactConnClosed, redial at once)
//   has a connection        --loss, policy refuses-->  given up             (ContactConnClosed)
//   waiting to reconnect    --timer, dial succeeds-->  has a connection     (ContactReconExpired; queue sent)
//   waiting to reconnect    --timer, dial fails-->     waiting / given up   (ContactReconExpired; queue dropped)
//   given up (limited)      --request-->               has a connection     (ContactSendRequest, on demand)
//   any                     --delete-->                deleted              (ContactDelete)
//
// Invariants, checked after each transition: never both a connection and
// a reconnect timer; messages are queued only while a reconnect timer runs;
// a deleted contact holds neither a connection, a timer nor a queue.
//
// The reconnect policy keeps a fixed interval between attempt starts with
// no back-off; attempts count from connect-to (or an on-demand reconnect)
// and a successful reconnect does not reset them, so a limited contact
// stops after its maximum until the next request dials on demand.
#include "ZelCsContactMgrContact.h"

#include <cstring>

#include "ZelAssert.h"
#include "ZelLog.h"
#include "ZelTime.h"

static ZelLogLazyCategory g_contactLogCategory = ZEL_LOG_LAZY_CATEGORY_INIT;
static ZelUint32 g_maxQueuedMessages = ZEL_CS_CONTACT_MGR_DEFAULT_MAX_QUEUED_MESSAGES;

ZelInt32 ZelCsContactMgrGetLogCategory(void)
{
    return ZelLogLazyCategoryGet(&g_contactLogCategory, "ZelCsContactMgr", "Conference Server Contact Manager");
}

void ZelCsContactMgrSetMaxQueuedMessages(ZelUint32 count)
{
    __atomic_store_n(&g_maxQueuedMessages, count, __ATOMIC_RELAXED);
}

ZelUint32 ZelCsContactMgrGetMaxQueuedMessages(void) { return __atomic_load_n(&g_maxQueuedMessages, __ATOMIC_RELAXED); }

#define CONTACT_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsContactMgrGetLogCategory(), __VA_ARGS__)

namespace
{

enum
{
    kTlsAuthorityList,
    kTlsCertificate,
    kTlsPrivateKey,
    kTlsKeyPassword
};

typedef ZelCsContactMgrContact Contact;
typedef ZelCsContactMgrTransaction Transaction;

void CheckInvariants(const Contact *k)
{
#ifndef NDEBUG
    ZEL_ASSERT(k->connection == NULL || k->reconnectTimer == NULL || ZelTimerIsFiringOnCurrentThread(k->reconnectTimer));
    ZEL_ASSERT(k->queueHead == NULL || k->reconnectTimer != NULL);
    ZEL_ASSERT((k->queueHead == NULL) == (k->queuedCount == 0));
    ZEL_ASSERT(!k->deleted || (k->connection == NULL && k->queueHead == NULL));
#else
    (void)k;
#endif
}

void DropQueue(Contact *k)
{
    while (k->queueHead != NULL)
    {
        ZelCsContactMgrQueuedMsg *q = k->queueHead;
        k->queueHead = q->next;
        ZelDataBufferDestruct(&q->message);
        ZelAllocatorDeallocate(k->allocator, q, sizeof(*q));
    }
    k->queueTail = NULL;
    k->queuedCount = 0;
}

bool Enqueue(Contact *k, const ZelUint8 *message, ZelUint32 length)
{
    if (k->queuedCount >= k->maxQueuedMessages)
        return false;
    ZelCsContactMgrQueuedMsg *q =
        (ZelCsContactMgrQueuedMsg *)ZelAllocatorAllocate(k->allocator, sizeof(ZelCsContactMgrQueuedMsg));
    if (q == NULL)
        return false;
    if (ZelDataBufferConstructWithBytes(&q->message, message, length, k->allocator) == NULL)
    {
        ZelAllocatorDeallocate(k->allocator, q, sizeof(*q));
        return false;
    }
    q->next = NULL;
    if (k->queueTail != NULL)
        k->queueTail->next = q;
    else
        k->queueHead = q;
    k->queueTail = q;
    k->queuedCount++;
    return true;
}

void Destroy(Contact *k)
{
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "Contact %p destroyed", (void *)k);
    if (!k->deleted)
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactMgr Contact that has not been deleted is being destroyed.");
    DropQueue(k);
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&k->transactions);
    ZelRecursiveGuardDestruct(&k->guard);
    ZelMutexDestruct(&k->lock);
    ZelStringDestruct(&k->address);
    for (ZelString &s : k->tls)
        ZelStringDestruct(&s);
    ZelStringDestruct(&k->id);
    ZelAllocatorDeallocate(k->allocator, k, sizeof(*k));
}

// Connection references ----------------------------------------------------------

// Detaches the current connection (under the lock); the caller deletes it
// outside the lock with DeleteDetached.
ZelCsConnMgrConn *Detach(Contact *k)
{
    ZelCsConnMgrConn *c = k->connection;
    k->connection = NULL;
    return c;
}

// Deletes a detached connection and drops both references between it and
// the contact.
void DeleteDetached(Contact *k, ZelCsConnMgr *manager, ZelCsConnMgrConn *c)
{
    if (c == NULL)
        return;
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactConnCancel %p on %p.", (void *)k, (void *)c);
    ZelCsConnMgrDeleteConn(manager, c);
    ZelCsConnMgrConnRemoveReference(c);
    ZelCsContactMgrContactRemoveReference(k);
}

// Reconnect timer -----------------------------------------------------------------

void ZelCsContactMgrContactReconExpired(ZelTimer *timer, void *data);

// Under the lock.
bool ReconTimerStart(Contact *k, ZelTime duration)
{
    if (duration <= 0)
        return true;
    if (k->reconnectTimer != NULL)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ReconTimerStart %p failed, timer already running.", (void *)k);
        return false;
    }
    ZelTimer *timer = ZelTimerCreate(ZelCsContactMgrContactReconExpired, k, k->timerManager, k->allocator);
    if (timer == NULL)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ReconTimerStart %p failed, Timer create failed.", (void *)k);
        return false;
    }
    ZelCsContactMgrContactAddReference(k);
    if (!ZelTimerStart(timer, duration))
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ReconTimerStart %p failed, Timer create failed.", (void *)k);
        ZelTimerDestroy(timer);
        ZelCsContactMgrContactRemoveReference(k);
        return false;
    }
    k->reconnectTimer = timer;
    return true;
}

// Under the lock: takes the timer out unless it is firing on this thread.
ZelTimer *ReconTimerStop(Contact *k)
{
    ZelTimer *timer = k->reconnectTimer;
    if (timer == NULL)
        return NULL;
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ReconTimerStop %p.", (void *)k);
    if (ZelTimerIsFiringOnCurrentThread(timer))
        return NULL;
    k->reconnectTimer = NULL;
    return timer;
}

// Outside the lock.
void ReconTimerCancel(Contact *k, ZelTimer *timer)
{
    if (timer == NULL)
        return;
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "CancelTimer %p on %p.", (void *)timer, (void *)k);
    ZelTimerStop(timer);
    ZelTimerDestroy(timer);
    ZelCsContactMgrContactRemoveReference(k);
}

// Establishing ----------------------------------------------------------------------

const ZelString *Tls(const Contact *k, int which) { return k->hasTls[which] ? &k->tls[which] : NULL; }

// Under the lock: dials address with the given TLS settings (secure
// contacts only). On failure the new connection is deleted at once.
bool ZelCsContactMgrContactConnEstablish(Contact *k, ZelCsConnMgr *manager, const ZelString *address,
                                         ZelTime connectTimeout, const ZelString *const tls[4])
{
    ZelCsConnMgrConn *c = ZelCsConnMgrNewConn(manager, k->secure, k);
    if (c == NULL)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactConnEstablish %p failed, ConnMgrNewConn failed.", (void *)k);
        return false;
    }
    k->connection = c;  // NewConn's reference becomes the contact's
    ZelCsContactMgrContactAddReference(k);  // the connection's, through its user data
    k->connectionManager = manager;
    k->connectTimeout = connectTimeout;
    k->lastAttemptTime = ZelTimeGetCurrentMonotonicTime();
    ZelBool atOnce = ZEL_FALSE;
    // Contacts' connections never auto-close.
    ZelBool ok = k->secure ? ZelCsConnMgrEstablishConnSecure(manager, c, address, connectTimeout, 0,
                                                             tls[kTlsAuthorityList], tls[kTlsCertificate],
                                                             tls[kTlsPrivateKey], tls[kTlsKeyPassword], &atOnce)
                           : ZelCsConnMgrEstablishConn(manager, c, address, connectTimeout, 0, &atOnce);
    if (!ok)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactConnEstablish %p failed, %s failed.", (void *)k,
                    k->secure ? "EstablishConnSecure" : "EstablishConn");
        k->connection = NULL;
        ZelCsConnMgrDeleteConn(manager, c);
        ZelCsConnMgrConnRemoveReference(c);
        ZelCsContactMgrContactRemoveReference(k);
        return false;
    }
    if (atOnce)
        k->everConnected = ZEL_TRUE;
    return true;
}

bool EstablishStored(Contact *k)
{
    const ZelString *tls[4] = {Tls(k, 0), Tls(k, 1), Tls(k, 2), Tls(k, 3)};
    return ZelCsContactMgrContactConnEstablish(k, k->connectionManager, &k->address, k->connectTimeout, tls);
}

void ZelCsContactMgrContactReconExpired(ZelTimer *timer, void *data)
{
    Contact *k = (Contact *)data;
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactReconExpired %p.", (void *)k);
    ZelMutexLock(&k->lock);
    if (k->reconnectTimer != timer)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactReconExpired %p timeout ignored.", (void *)k);
        ZelMutexUnlock(&k->lock);
        return;
    }
    k->reconnectTimer = NULL;
    if (EstablishStored(k))
    {
        for (ZelCsContactMgrQueuedMsg *q = k->queueHead; q != NULL; q = q->next)
            ZelCsConnMgrConnSendMsg(k->connection, ZelDataBufferGetDataConst(&q->message),
                                    ZelDataBufferGetLength(&q->message));
        DropQueue(k);
    }
    else
    {
        DropQueue(k);
        if (!(k->limitedReconnects && k->reconnectAttempts >= k->maxReconnectAttempts))
        {
            k->reconnectAttempts++;
            CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ReconTimerExpired %p ContactConnEstablish failed, will try again.",
                        (void *)k);
            if (!ReconTimerStart(k, k->reconnectInterval))
                CONTACT_LOG(ZEL_LOG_LEVEL_ERROR,
                            "ReconTimerExpired %p reconnect timer failed, no further reconnects will be attemped.",
                            (void *)k);
        }
    }
    CheckInvariants(k);
    ZelMutexUnlock(&k->lock);
    ZelTimerDestroy(timer);
    ZelCsContactMgrContactRemoveReference(k);
}

// Transactions ----------------------------------------------------------------------

void ZelCsContactMgrContactTransactionTimedOut(ZelTimer *timer, void *data);

// Frees the record only: its timer is already destructed.
void ZelCsContactMgrTransactionDestroy(Transaction *t)
{
    ZelAllocatorDeallocate(t->allocator, t, sizeof(*t));
}

Transaction *ZelCsContactMgrTransactionCreate(Contact *k, ZelUint32 number, ZelInt32 type, void *requestData,
                                              ZelTime timeout)
{
    if (timeout <= 0)
        return NULL;
    Transaction *t = (Transaction *)ZelAllocatorAllocate(k->allocator, sizeof(Transaction));
    if (t == NULL)
        return NULL;
    memset((void *)t, 0, sizeof(*t));
    t->requestNumber = number;
    t->requestType = type;
    t->requestData = requestData;
    t->contact = k;
    t->allocator = k->allocator;
    if (ZelTimerConstruct(&t->timer, ZelCsContactMgrContactTransactionTimedOut, t, k->timerManager) == NULL)
    {
        ZelCsContactMgrTransactionDestroy(t);
        return NULL;
    }
    if (!ZelTimerStart(&t->timer, timeout))
    {
        ZelTimerDestruct(&t->timer);
        ZelCsContactMgrTransactionDestroy(t);
        return NULL;
    }
    return t;
}

// Under the lock. False (logged) when the record cannot be made or its
// number is open; *made then tells whether a record exists for the caller
// to cancel (it is marked completed).
bool ZelCsContactMgrContactTransactionStart(Contact *k, ZelUint32 number, ZelInt32 type, void *requestData,
                                            ZelTime timeout, Transaction **made)
{
    *made = ZelCsContactMgrTransactionCreate(k, number, type, requestData, timeout);
    if (*made == NULL)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactTransactionStart %p failed, TransactionCreate failed.", (void *)k);
        return false;
    }
    ZelCsContactMgrContactAddReference(k);
    ZelPair_ZelUint__ZelVoidPtr pair;
    pair.first = number;
    pair.second = *made;
    ZelBool inserted = ZEL_FALSE;
    if (ZelUnordered_ZelUint__ZelVoidPtrInsert(&k->transactions, &pair, &inserted) == NULL || !inserted)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactTransactionStart %p failed, TransactionTableAdd failed.", (void *)k);
        (*made)->completed = ZEL_TRUE;
        return false;
    }
    return true;
}

// Under the lock: marks it completed and takes it out of the table; false
// for one already completed.
bool TransactionComplete(Contact *k, Transaction *t)
{
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactTransactionComplete %p (requestNum=%u).", (void *)k,
                (unsigned)t->requestNumber);
    if (t->completed)
        return false;
    t->completed = ZEL_TRUE;
    ZelUint number = t->requestNumber;
    ZelListNode_ZelPair_ZelUint__ZelVoidPtr *node = ZelUnordered_ZelUint__ZelVoidPtrFind(&k->transactions, &number);
    if (node != ZelUnordered_ZelUint__ZelVoidPtrEnd(&k->transactions) &&
        ZelUnordered_ZelUint__ZelVoidPtrIteratorDeref(node)->second == t)
        ZelUnordered_ZelUint__ZelVoidPtrErase(&k->transactions, node);
    return true;
}

// Outside the lock (its timer's expiry takes the lock).
void TransactionCancel(Transaction *t)
{
    Contact *k = t->contact;
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactTransactionCancel %u on %p.", (unsigned)t->requestNumber, (void *)k);
    ZelTimerStop(&t->timer);
    ZelTimerDestruct(&t->timer);
    ZelCsContactMgrTransactionDestroy(t);
    ZelCsContactMgrContactRemoveReference(k);
}

void ZelCsContactMgrContactTransactionTimedOut(ZelTimer *, void *data)
{
    Transaction *t = (Transaction *)data;
    Contact *k = t->contact;
    CONTACT_LOG(ZEL_LOG_LEVEL_DEBUG, "Contact %p transaction %u expired.", (void *)k, (unsigned)t->requestNumber);
    ZelMutexLock(&k->lock);
    if (k->deleted)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "Contact %p being deleted, transaction %u expiration ignored.", (void *)k,
                    (unsigned)t->requestNumber);
        ZelMutexUnlock(&k->lock);
        return;
    }
    if (t->completed)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "Contact %p transaction %u expiration ignored.", (void *)k,
                    (unsigned)t->requestNumber);
        ZelMutexUnlock(&k->lock);
        return;
    }
    TransactionComplete(k, t);
    if (!ZelRecursiveGuardEnter(&k->guard))
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "Contact %p transaction %u expired guard failed, skipping callback.",
                    (void *)k, (unsigned)t->requestNumber);
        ZelMutexUnlock(&k->lock);
        TransactionCancel(t);
        return;
    }
    ZelCsContactMgrContactAddReference(k);
    void *userData = k->userData;
    ZelMutexUnlock(&k->lock);
    k->callbacks.requestTimedOut(k, userData, t->requestNumber, t->requestType, t->requestData);
    ZelRecursiveGuardLeave(&k->guard);
    TransactionCancel(t);
    ZelCsContactMgrContactRemoveReference(k);
}

void CopyOptional(ZelString *dst, ZelBool *has, const ZelString *src)
{
    *has = src != NULL && ZelStringAssign(dst, src) != NULL;
    if (!*has)
        ZelStringAssignCStr(dst, "");
}

}  // namespace

ZelCsContactMgrContact *ZelCsContactMgrContactCreate(const ZelString *id, ZelBool secure,
                                                     ZelTimerManager *timerManager,
                                                     const ZelCsContactMgrCallbacks *callbacks, void *owner,
                                                     void *userData, ZelAllocator *allocator)
{
    if (id == NULL || timerManager == NULL || callbacks == NULL || callbacks->messageReceived == NULL ||
        callbacks->requestTimedOut == NULL || allocator == NULL)
        return NULL;
    Contact *k = (Contact *)ZelAllocatorAllocate(allocator, sizeof(Contact));
    if (k == NULL)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactMgrContactCreate failed: could not allocate contact.");
        return NULL;
    }
    memset((void *)k, 0, sizeof(*k));
    if (ZelStringConstructCopy(&k->id, id) == NULL)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactMgrContactCreate failed: could not copy id string.");
        ZelAllocatorDeallocate(allocator, k, sizeof(*k));
        return NULL;
    }
    if (ZelMutexConstruct(&k->lock) == NULL)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactMgrContactCreate failed: could not construct mutex.");
        ZelStringDestruct(&k->id);
        ZelAllocatorDeallocate(allocator, k, sizeof(*k));
        return NULL;
    }
    if (ZelRecursiveGuardConstruct(&k->guard, ZEL_TRUE, allocator) == NULL)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactMgrContactCreate failed: could not construct callback guard.");
        ZelMutexDestruct(&k->lock);
        ZelStringDestruct(&k->id);
        ZelAllocatorDeallocate(allocator, k, sizeof(*k));
        return NULL;
    }
    if (ZelUnordered_ZelUint__ZelVoidPtrConstruct(&k->transactions, ZelUintPointerMapHash, 10, allocator,
                                                  allocator) == NULL)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactMgrContactCreate failed: could not construct transaction table.");
        ZelRecursiveGuardDestruct(&k->guard);
        ZelMutexDestruct(&k->lock);
        ZelStringDestruct(&k->id);
        ZelAllocatorDeallocate(allocator, k, sizeof(*k));
        return NULL;
    }
    ZelStringConstructDefault(&k->address, allocator);
    for (ZelString &s : k->tls)
        ZelStringConstructDefault(&s, allocator);
    k->owner = owner;
    k->timerManager = timerManager;
    k->allocator = allocator;
    k->callbacks = *callbacks;
    k->referenceCount = 1;
    k->userData = userData;
    k->secure = secure ? ZEL_TRUE : ZEL_FALSE;
    k->maxQueuedMessages = ZelCsContactMgrGetMaxQueuedMessages();
    CheckInvariants(k);
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "Contact %p created (id=%s, isSecure=%d, timerMgr=%p, owner=%p)", (void *)k,
                ZelStringCStr(&k->id), (int)k->secure, (void *)timerManager, owner);
    return k;
}

ZelCsContactMgrContact *ZelCsContactMgrContactAddReference(ZelCsContactMgrContact *contact)
{
    __atomic_add_fetch(&contact->referenceCount, 1, __ATOMIC_RELAXED);
    return contact;
}

ZelBool ZelCsContactMgrContactRemoveReference(ZelCsContactMgrContact *contact)
{
    ZelInt32 left = __atomic_sub_fetch(&contact->referenceCount, 1, __ATOMIC_ACQ_REL);
    ZEL_ASSERT(left >= 0);
    if (left != 0)
        return ZEL_FALSE;
    Destroy(contact);
    return ZEL_TRUE;
}

void ZelCsContactMgrContactSetUserData(ZelCsContactMgrContact *contact, void *userData)
{
    ZelMutexLock(&contact->lock);
    contact->userData = userData;
    ZelMutexUnlock(&contact->lock);
}

void *ZelCsContactMgrContactGetUserData(ZelCsContactMgrContact *contact)
{
    ZelMutexLock(&contact->lock);
    void *userData = contact->userData;
    ZelMutexUnlock(&contact->lock);
    return userData;
}

ZelBool ZelCsContactMgrContactConnectTo(ZelCsContactMgrContact *contact, ZelCsConnMgr *connectionManager,
                                        const ZelString *address, ZelTime connectTimeout, ZelTime reconnectInterval,
                                        ZelBool limitedReconnects, ZelUint32 maxAttempts, ZelBool useGivenTls,
                                        const ZelString *authorityList, const ZelString *certificate,
                                        const ZelString *privateKey, const ZelString *keyPassword)
{
    Contact *k = contact;
    if (k == NULL || connectionManager == NULL)
        return ZEL_FALSE;
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactConnectTo %p (address=%s).", (void *)k,
                address != NULL ? ZelStringCStr(address) : "NULL");
    ZelMutexLock(&k->lock);
    if (k->deleted || k->connection != NULL || k->reconnectTimer != NULL)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactConnectTo %p not currently allowed.", (void *)k);
        ZelMutexUnlock(&k->lock);
        return ZEL_FALSE;
    }
    k->limitedReconnects = limitedReconnects ? ZEL_TRUE : ZEL_FALSE;
    k->outgoing = ZEL_TRUE;
    k->everConnected = ZEL_FALSE;
    k->reconnectInterval = reconnectInterval;
    k->maxReconnectAttempts = maxAttempts;
    k->reconnectAttempts = 0;
    const ZelString *target = address != NULL ? address : (k->hasAddress ? &k->address : NULL);
    if (target == NULL)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactConnectTo %p failed, no address.", (void *)k);
        ZelMutexUnlock(&k->lock);
        return ZEL_FALSE;
    }
    const ZelString *given[4] = {authorityList, certificate, privateKey, keyPassword};
    const ZelString *tls[4] = {NULL, NULL, NULL, NULL};
    if (k->secure)
        for (int i = 0; i < 4; i++)
            tls[i] = useGivenTls ? given[i] : Tls(k, i);
    if (!ZelCsContactMgrContactConnEstablish(k, connectionManager, target, connectTimeout, tls))
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactConnectTo %p failed, ContactConnEstablish failed.", (void *)k);
        ZelMutexUnlock(&k->lock);
        return ZEL_FALSE;
    }
    if (address != NULL)
        CopyOptional(&k->address, &k->hasAddress, address);
    if (k->secure && useGivenTls)
        for (int i = 0; i < 4; i++)
            CopyOptional(&k->tls[i], &k->hasTls[i], given[i]);
    CheckInvariants(k);
    ZelMutexUnlock(&k->lock);
    return ZEL_TRUE;
}

ZelBool ZelCsContactMgrContactUseConn(ZelCsContactMgrContact *contact, ZelCsConnMgr *connectionManager,
                                      ZelCsConnMgrConn *connection)
{
    Contact *k = contact;
    if (k == NULL || connectionManager == NULL || connection == NULL)
        return ZEL_FALSE;
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactUseConn %p (connection=%p).", (void *)k, (void *)connection);
    ZelMutexLock(&k->lock);
    if (k->deleted || k->outgoing || (k->secure && !connection->secure))
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactUseConn %p failed, not allowed.", (void *)k);
        ZelMutexUnlock(&k->lock);
        return ZEL_FALSE;
    }
    ZelCsConnMgr *previousManager = k->connectionManager;
    ZelCsConnMgrConn *previous = Detach(k);
    k->connection = ZelCsConnMgrConnAddReference(connection);
    ZelCsConnMgrConnSetUserData(connection, k);
    ZelCsContactMgrContactAddReference(k);
    k->connectionManager = connectionManager;
    k->everConnected = ZEL_TRUE;
    CheckInvariants(k);
    ZelMutexUnlock(&k->lock);
    ZelCsConnMgrConnStopAutoClose(connection);
    DeleteDetached(k, previousManager, previous);
    return ZEL_TRUE;
}

void ZelCsContactMgrContactDeleteConn(ZelCsContactMgrContact *contact)
{
    Contact *k = contact;
    if (k == NULL)
        return;
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactDeleteConn %p.", (void *)k);
    ZelMutexLock(&k->lock);
    ZelTimer *timer = ReconTimerStop(k);
    ZelCsConnMgrConn *c = Detach(k);
    DropQueue(k);
    CheckInvariants(k);
    ZelMutexUnlock(&k->lock);
    ReconTimerCancel(k, timer);
    DeleteDetached(k, k->connectionManager, c);
}

ZelBool ZelCsContactMgrContactSendRequest(ZelCsContactMgrContact *contact, ZelUint32 requestNumber,
                                          ZelInt32 requestType, void *requestData, ZelTime timeout,
                                          const ZelUint8 *message, ZelUint32 length)
{
    Contact *k = contact;
    if (k == NULL || timeout <= 0 || message == NULL || length == 0)
        return ZEL_FALSE;
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO,
                "ContactSendRequest %p (requestNum=%u, requestType=%d, requestData=%p, timeout=%lld, msgBufLen=%lu).",
                (void *)k, (unsigned)requestNumber, (int)requestType, requestData, (long long)timeout,
                (unsigned long)length);
    ZelMutexLock(&k->lock);
    if (k->deleted)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactSendRequest %p failed, contacted deleted.", (void *)k);
        ZelMutexUnlock(&k->lock);
        return ZEL_FALSE;
    }
    if (k->connection == NULL && k->reconnectTimer == NULL)
    {
        if (!k->outgoing)
        {
            CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactSendRequest %p failed, no connection.", (void *)k);
            ZelMutexUnlock(&k->lock);
            return ZEL_FALSE;
        }
        if (!k->limitedReconnects)
        {
            CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactSendRequest %p failed, retry mechanism failed.", (void *)k);
            ZelMutexUnlock(&k->lock);
            return ZEL_FALSE;
        }
        CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactSendRequest %p reconnecting.", (void *)k);
        k->everConnected = ZEL_FALSE;
        k->reconnectAttempts = 0;
        if (!EstablishStored(k))
        {
            CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactSendRequest %p failed, connection attempt failed.", (void *)k);
            ZelMutexUnlock(&k->lock);
            return ZEL_FALSE;
        }
    }
    Transaction *t = NULL;
    if (!ZelCsContactMgrContactTransactionStart(k, requestNumber, requestType, requestData, timeout, &t))
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactSendRequest %p failed, ContactTransactionStart failed.", (void *)k);
        ZelMutexUnlock(&k->lock);
        if (t != NULL)
            TransactionCancel(t);
        return ZEL_FALSE;
    }
    bool sent = k->reconnectTimer != NULL ? Enqueue(k, message, length)
                                          : ZelCsConnMgrConnSendMsg(k->connection, message, length);
    if (!sent)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactSendRequest %p failed, Send or QueueMsg failed.", (void *)k);
        TransactionComplete(k, t);
        ZelMutexUnlock(&k->lock);
        TransactionCancel(t);
        return ZEL_FALSE;
    }
    CheckInvariants(k);
    ZelMutexUnlock(&k->lock);
    return ZEL_TRUE;
}

ZelBool ZelCsContactMgrContactRequestComplete(ZelCsContactMgrContact *contact, ZelUint32 requestNumber,
                                              ZelInt32 *requestType, void **requestData)
{
    Contact *k = contact;
    if (k == NULL || requestType == NULL || requestData == NULL)
        return ZEL_FALSE;
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactRequestComplete %p (requestNum=%u).", (void *)k, (unsigned)requestNumber);
    ZelMutexLock(&k->lock);
    if (k->deleted)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactRequestComplete %p (requestNum=%u) ignored, contact deleted.",
                    (void *)k, (unsigned)requestNumber);
        ZelMutexUnlock(&k->lock);
        return ZEL_FALSE;
    }
    ZelUint number = requestNumber;
    ZelListNode_ZelPair_ZelUint__ZelVoidPtr *node = ZelUnordered_ZelUint__ZelVoidPtrFind(&k->transactions, &number);
    if (node == ZelUnordered_ZelUint__ZelVoidPtrEnd(&k->transactions))
    {
        ZelMutexUnlock(&k->lock);
        return ZEL_FALSE;
    }
    Transaction *t = (Transaction *)ZelUnordered_ZelUint__ZelVoidPtrIteratorDeref(node)->second;
    if (!TransactionComplete(k, t))
    {
        ZelMutexUnlock(&k->lock);
        return ZEL_FALSE;
    }
    *requestType = t->requestType;
    *requestData = t->requestData;
    ZelMutexUnlock(&k->lock);
    TransactionCancel(t);
    return ZEL_TRUE;
}

ZelBool ZelCsContactMgrContactDelete(ZelCsContactMgrContact *contact)
{
    Contact *k = contact;
    if (k == NULL)
        return ZEL_FALSE;
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactDelete %p.", (void *)k);
    ZelMutexLock(&k->lock);
    if (k->deleted)
    {
        ZelMutexUnlock(&k->lock);
        return ZEL_FALSE;
    }
    k->deleted = ZEL_TRUE;
    ZelTimer *timer = ReconTimerStop(k);
    ZelCsConnMgrConn *c = Detach(k);
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactConnStop %p (connection=%p).", (void *)k, (void *)c);
    DropQueue(k);
    CheckInvariants(k);
    ZelMutexUnlock(&k->lock);
    ReconTimerCancel(k, timer);
    DeleteDetached(k, k->connectionManager, c);
    ZelMutexLock(&k->lock);
    for (;;)
    {
        ZelListNode_ZelPair_ZelUint__ZelVoidPtr *node = ZelUnordered_ZelUint__ZelVoidPtrBegin(&k->transactions);
        if (node == ZelUnordered_ZelUint__ZelVoidPtrEnd(&k->transactions))
            break;
        Transaction *t = (Transaction *)ZelUnordered_ZelUint__ZelVoidPtrIteratorDeref(node)->second;
        TransactionComplete(k, t);
        ZelUint32 number = t->requestNumber;
        ZelInt32 type = t->requestType;
        void *requestData = t->requestData;
        void *userData = k->userData;
        ZelMutexUnlock(&k->lock);
        TransactionCancel(t);
        k->callbacks.requestTimedOut(k, userData, number, type, requestData);
        ZelMutexLock(&k->lock);
    }
    ZelMutexUnlock(&k->lock);
    ZelRecursiveGuardStopAndWait(&k->guard);
    return ZEL_TRUE;
}

ZelBool ZelCsContactMgrContactConnConnected(ZelCsContactMgrContact *contact, ZelCsConnMgrConn *connection)
{
    Contact *k = contact;
    ZelMutexLock(&k->lock);
    bool current = !k->deleted && connection == k->connection;
    if (current)
        k->everConnected = ZEL_TRUE;
    else
        CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactConnConnected %p (connection=%p) connected event ignored.", (void *)k,
                    (void *)connection);
    ZelMutexUnlock(&k->lock);
    return current;
}

ZelBool ZelCsContactMgrContactRecvMsg(ZelCsContactMgrContact *contact, ZelCsConnMgrConn *connection,
                                      const ZelUint8 *message, ZelUint32 length)
{
    Contact *k = contact;
    ZelMutexLock(&k->lock);
    if (k->deleted || connection != k->connection)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactRecvMsg %p (connection=%p) RecvMsg event ignored.", (void *)k,
                    (void *)connection);
        ZelMutexUnlock(&k->lock);
        return ZEL_FALSE;
    }
    ZelCsContactMgrContactAddReference(k);
    void *userData = k->userData;
    ZelMutexUnlock(&k->lock);
    if (ZelRecursiveGuardEnter(&k->guard))
    {
        k->callbacks.messageReceived(k, userData, connection, message, length);
        ZelRecursiveGuardLeave(&k->guard);
    }
    ZelCsContactMgrContactRemoveReference(k);
    return ZEL_TRUE;
}

ZelBool ZelCsContactMgrContactConnClosed(ZelCsContactMgrContact *contact, ZelCsConnMgrConn *connection)
{
    Contact *k = contact;
    CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactConnClosed %p (connection=%p).", (void *)k, (void *)connection);
    ZelMutexLock(&k->lock);
    if (k->deleted || connection != k->connection)
    {
        CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactConnClosed %p (connection=%p) close event ignored.", (void *)k,
                    (void *)connection);
        ZelMutexUnlock(&k->lock);
        return ZEL_FALSE;
    }
    ZelCsConnMgr *manager = k->connectionManager;
    ZelCsConnMgrConn *old = Detach(k);
    if (k->outgoing &&
        (!k->limitedReconnects || (k->everConnected && k->reconnectAttempts < k->maxReconnectAttempts)))
    {
        k->reconnectAttempts++;
        ZelTime since = ZelTimeGetCurrentMonotonicTime() - k->lastAttemptTime;
        bool timerStarted = true;
        if (since < k->reconnectInterval)
        {
            CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactConnClosed %p reconnect delayed.", (void *)k);
            timerStarted = ReconTimerStart(k, k->reconnectInterval - since);
        }
        else
        {
            CONTACT_LOG(ZEL_LOG_LEVEL_INFO, "ContactConnClosed %p reconnecting.", (void *)k);
            if (!EstablishStored(k))
            {
                CONTACT_LOG(ZEL_LOG_LEVEL_ERROR, "ContactConnClosed %p reconnect failed, will try again.", (void *)k);
                timerStarted = ReconTimerStart(k, k->reconnectInterval);
            }
        }
        if (!timerStarted)
            CONTACT_LOG(ZEL_LOG_LEVEL_ERROR,
                        "ContactConnClosed %p reconnect timer failed, no further reconnects will be attemped.",
                        (void *)k);
    }
    CheckInvariants(k);
    ZelMutexUnlock(&k->lock);
    DeleteDetached(k, manager, old);
    return ZEL_TRUE;
}
