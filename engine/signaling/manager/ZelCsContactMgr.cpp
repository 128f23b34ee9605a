// The contact manager: the contact table and the routing of connection
// events to contacts.
//
// A connection's user data is its contact, or null for an incoming
// connection nobody adopted. Every event handler runs inside the
// connection's guarded callback, so the contact named by the user data is
// alive on entry (the connection's reference on it is dropped only after
// the connection's delete has waited out its callbacks); the handler holds
// a reference of its own for the duration of the call all the same, since
// the contact may drop the connection's reference while handling a close.
#include "ZelCsContactMgr.h"

#include <cstring>

#include "ZelCsUtils.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelTransport.h"
#include "ZelUtils.h"

#define CMGR_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsContactMgrGetLogCategory(), __VA_ARGS__)

namespace
{

ZelBool RegisterCategory(void) { return ZelCsContactMgrGetLogCategory() != ZEL_LOG_CATEGORY_INVALID; }

const ZelInitTablePair kModuleTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
    {ZelCsConnMgrInitialize, ZelCsConnMgrUninitialize},
    {RegisterCategory, NULL},
};
ZelInt32 g_moduleCount = 0;

ZelCsContactMgrContact *ContactOf(ZelCsConnMgrConn *connection)
{
    return (ZelCsContactMgrContact *)ZelCsConnMgrConnGetUserData(connection);
}

ZelCsContactMgr *ManagerOfConnMgr(void *callbackData) { return (ZelCsContactMgr *)callbackData; }

void ZelCsContactMgrNewConn(ZelCsConnMgr *, void *callbackData, ZelCsConnMgrConn *connection)
{
    CMGR_LOG(ZEL_LOG_LEVEL_INFO, "ContactMgr %p NewConn %p detected.", callbackData, (void *)connection);
}

void ZelCsContactMgrConnEstablished(ZelCsConnMgrConn *connection, void *)
{
    ZelCsContactMgrContact *k = ContactOf(connection);
    CMGR_LOG(ZEL_LOG_LEVEL_INFO, "Contact %p ConnEstablished %p.", (void *)k, (void *)connection);
    if (k == NULL)
        return;
    ZelCsContactMgrContactAddReference(k);
    ZelCsContactMgrContactConnConnected(k, connection);
    ZelCsContactMgrContactRemoveReference(k);
}

void ZelCsContactMgrConnClosed(ZelCsConnMgrConn *connection, void *)
{
    ZelCsContactMgrContact *k = ContactOf(connection);
    CMGR_LOG(ZEL_LOG_LEVEL_INFO, "Contact %p ConnClosed %p.", (void *)k, (void *)connection);
    if (k == NULL)
    {
        ZelCsConnMgrDeleteConn((ZelCsConnMgr *)connection->owner, connection);
        return;
    }
    ZelCsContactMgrContactAddReference(k);
    ZelCsContactMgrContactConnClosed(k, connection);
    ZelCsContactMgrContactRemoveReference(k);
}

void ZelCsContactMgrMsgReceived(ZelCsConnMgrConn *connection, void *, const ZelUint8 *message, ZelUint32 length)
{
    ZelCsContactMgrContact *k = ContactOf(connection);
    CMGR_LOG(ZEL_LOG_LEVEL_INFO, "Contact %p MsgReceived %p (msgBufLen=%lu).", (void *)k, (void *)connection,
             (unsigned long)length);
    if (k == NULL)
    {
        // The manager is the connection manager's owner; it embeds it.
        ZelCsConnMgr *connMgr = (ZelCsConnMgr *)connection->owner;
        ZelCsContactMgr *m = ManagerOfConnMgr(connMgr->callbackData);
        m->unassociatedMsgCallback(m, m->ownerData, connection, message, length);
        return;
    }
    ZelCsContactMgrContactAddReference(k);
    ZelCsContactMgrContactRecvMsg(k, connection, message, length);
    ZelCsContactMgrContactRemoveReference(k);
}

const ZelCsConnMgrConnCallbacks kConnCallbacks = {ZelCsContactMgrConnEstablished, ZelCsContactMgrConnClosed,
                                                  ZelCsContactMgrMsgReceived};

// Deletes the contact and, when this call deleted it, takes it out of the
// table and drops the table's reference.
ZelBool DeleteContact(ZelCsContactMgr *m, ZelCsContactMgrContact *k)
{
    CMGR_LOG(ZEL_LOG_LEVEL_INFO, "ContactMgr %p DeleteContact %p.", (void *)m, (void *)k);
    if (!ZelCsContactMgrContactDelete(k))
    {
        CMGR_LOG(ZEL_LOG_LEVEL_INFO, "ContactMgr %p DeleteContact %p - already deleted.", (void *)m, (void *)k);
        return ZEL_FALSE;
    }
    bool listed = false;
    ZelMutexLock(&m->lock);
    ZelListNode_ZelPair_ZelString__ZelVoidPtr *node = ZelUnordered_ZelString__ZelVoidPtrFind(&m->contacts, &k->id);
    if (node != ZelUnordered_ZelString__ZelVoidPtrEnd(&m->contacts) &&
        ZelUnordered_ZelString__ZelVoidPtrIteratorDeref(node)->second == k)
    {
        ZelUnordered_ZelString__ZelVoidPtrErase(&m->contacts, node);
        listed = true;
    }
    ZelMutexUnlock(&m->lock);
    if (listed)
        ZelCsContactMgrContactRemoveReference(k);
    return ZEL_TRUE;
}

}  // namespace

ZelBool ZelCsContactMgrInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kModuleTable, sizeof(kModuleTable) / sizeof(kModuleTable[0]),
                                            &g_moduleCount);
}

void ZelCsContactMgrUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kModuleTable, sizeof(kModuleTable) / sizeof(kModuleTable[0]), &g_moduleCount);
}

ZelCsContactMgr *ZelCsContactMgrConstruct(ZelCsContactMgr *manager, ZelTimerManager *timerManager,
                                          ZelUint32 socketEngineCount, ZelInt32 socketEnginePriority,
                                          const ZelCsProxyInfo *proxyInfo, ZelInt32 precedence, ZelBool enableTls,
                                          const ZelCsContactMgrCallbacks *contactCallbacks,
                                          ZelCsContactMgrUnassociatedMsgCallback unassociatedMsgCallback,
                                          void *ownerData)
{
    ZelCsContactMgr *m = manager;
    if (m == NULL || timerManager == NULL || socketEngineCount == 0 || contactCallbacks == NULL ||
        contactCallbacks->messageReceived == NULL || contactCallbacks->requestTimedOut == NULL ||
        unassociatedMsgCallback == NULL)
        return NULL;
    memset((void *)m, 0, sizeof(*m));
    if (ZelMutexConstruct(&m->lock) == NULL)
    {
        CMGR_LOG(ZEL_LOG_LEVEL_ERROR, "ContactMgrConstruct failed, could not create mutex.");
        return NULL;
    }
    // The table and the contacts draw on the timer manager's allocator, as
    // the connections do, so one counting allocator sees the whole family.
    ZelAllocator *allocator = ZelTimerManagerGetAllocator(timerManager);
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&m->contacts, ZelStringHash, 10, allocator, allocator) == NULL)
    {
        CMGR_LOG(ZEL_LOG_LEVEL_ERROR, "ContactMgrConstruct failed, could not create contact table.");
        ZelMutexDestruct(&m->lock);
        return NULL;
    }
    if (ZelCsConnMgrConstruct(&m->connectionManager, timerManager, socketEngineCount, socketEnginePriority, proxyInfo,
                              precedence, enableTls, ZEL_TRUE, ZEL_CS_CONTACT_MGR_ACCEPTED_AUTO_CLOSE_TIME,
                              &kConnCallbacks, ZelCsContactMgrNewConn, m) == NULL)
    {
        CMGR_LOG(ZEL_LOG_LEVEL_ERROR, "ContactMgrConstruct failed, ConnMgrConstruct failed.");
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&m->contacts);
        ZelMutexDestruct(&m->lock);
        return NULL;
    }
    m->timerManager = timerManager;
    m->ownerData = ownerData;
    m->unassociatedMsgCallback = unassociatedMsgCallback;
    m->contactCallbacks = *contactCallbacks;
    CMGR_LOG(ZEL_LOG_LEVEL_INFO, "ContactMgrConstruct (numSocketEngines=%lu, enableTls=%d, proxyInfo=%s, precedence=%d).",
             (unsigned long)socketEngineCount, (int)(enableTls ? 1 : 0), proxyInfo != NULL ? "Yes" : "No",
             (int)precedence);
    return m;
}

void ZelCsContactMgrDestruct(ZelCsContactMgr *manager)
{
    if (manager == NULL)
        return;
    CMGR_LOG(ZEL_LOG_LEVEL_INFO, "ContactMgr Destruct.");
    ZelCsContactMgrStop(manager);
    ZelCsConnMgrDestruct(&manager->connectionManager);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&manager->contacts);
    ZelMutexDestruct(&manager->lock);
}

void ZelCsContactMgrStart(ZelCsContactMgr *manager)
{
    CMGR_LOG(ZEL_LOG_LEVEL_INFO, "ContactMgr start.");
    ZelCsConnMgrStart(&manager->connectionManager);
}

void ZelCsContactMgrStop(ZelCsContactMgr *manager)
{
    ZelCsContactMgr *m = manager;
    CMGR_LOG(ZEL_LOG_LEVEL_INFO, "ContactMgr stop.");
    ZelMutexLock(&m->lock);
    if (m->stopped)
    {
        ZelMutexUnlock(&m->lock);
        return;
    }
    m->stopped = ZEL_TRUE;
    for (;;)
    {
        ZelListNode_ZelPair_ZelString__ZelVoidPtr *node = ZelUnordered_ZelString__ZelVoidPtrBegin(&m->contacts);
        if (node == ZelUnordered_ZelString__ZelVoidPtrEnd(&m->contacts))
            break;
        ZelCsContactMgrContact *k = ZelCsContactMgrContactAddReference(
            (ZelCsContactMgrContact *)ZelUnordered_ZelString__ZelVoidPtrIteratorDeref(node)->second);
        ZelMutexUnlock(&m->lock);
        if (!DeleteContact(m, k))
        {
            // Deleted meanwhile by its owner but still in the table: take it out here.
            ZelMutexLock(&m->lock);
            ZelListNode_ZelPair_ZelString__ZelVoidPtr *again =
                ZelUnordered_ZelString__ZelVoidPtrFind(&m->contacts, &k->id);
            bool listed = again != ZelUnordered_ZelString__ZelVoidPtrEnd(&m->contacts) &&
                          ZelUnordered_ZelString__ZelVoidPtrIteratorDeref(again)->second == k;
            if (listed)
                ZelUnordered_ZelString__ZelVoidPtrErase(&m->contacts, again);
            ZelMutexUnlock(&m->lock);
            if (listed)
                ZelCsContactMgrContactRemoveReference(k);
        }
        ZelCsContactMgrContactRemoveReference(k);
        ZelMutexLock(&m->lock);
    }
    ZelMutexUnlock(&m->lock);
    ZelCsConnMgrStop(&m->connectionManager);
}

ZelBool ZelCsContactMgrAddListenAddr(ZelCsContactMgr *manager, const ZelSocketAddress *address)
{
    return ZelCsConnMgrAddListenAddr(&manager->connectionManager, address);
}

ZelBool ZelCsContactMgrAddListenAddrSecure(ZelCsContactMgr *manager, const ZelSocketAddress *address,
                                           const ZelString *certificate, const ZelString *privateKey,
                                           const ZelString *keyPassword, const ZelString *authorityList)
{
    return ZelCsConnMgrAddListenAddrSecure(&manager->connectionManager, address, certificate, privateKey, keyPassword,
                                           authorityList);
}

ZelCsContactMgrContact *ZelCsContactMgrNewContact(ZelCsContactMgr *manager, const ZelString *id, ZelBool secure,
                                                  void *userData)
{
    ZelCsContactMgr *m = manager;
    ZelCsContactMgrContact *k = ZelCsContactMgrContactCreate(id, secure, m->timerManager, &m->contactCallbacks, m,
                                                             userData, ZelTimerManagerGetAllocator(m->timerManager));
    if (k == NULL)
    {
        CMGR_LOG(ZEL_LOG_LEVEL_ERROR, "ContactMgrNewContact failed, ContactCreate failed.");
        return NULL;
    }
    ZelCsContactMgrContactAddReference(k);  // the caller's
    ZelPair_ZelString__ZelVoidPtr pair;
    void *value = k;
    bool added = false;
    if (ZelPair_ZelString__ZelVoidPtrConstruct(&pair, &k->id, &value) != NULL)
    {
        ZelBool inserted = ZEL_FALSE;
        ZelMutexLock(&m->lock);
        ZelListNode_ZelPair_ZelString__ZelVoidPtr *node =
            m->stopped ? NULL : ZelUnordered_ZelString__ZelVoidPtrInsert(&m->contacts, &pair, &inserted);
        added = node != NULL && inserted;
        if (added)
            k->tableEntry = node;
        ZelMutexUnlock(&m->lock);
        ZelPair_ZelString__ZelVoidPtrDestruct(&pair);
    }
    if (!added)
    {
        CMGR_LOG(ZEL_LOG_LEVEL_ERROR, "ContactMgrNewContact failed, ContactTableAdd failed.");
        ZelCsContactMgrContactDelete(k);
        ZelCsContactMgrContactRemoveReference(k);
        ZelCsContactMgrContactRemoveReference(k);
        return NULL;
    }
    CMGR_LOG(ZEL_LOG_LEVEL_INFO, "ContactMgrNewContact %p (id=%s, isSecure=%d).", (void *)k, ZelStringCStr(id),
             (int)(secure ? 1 : 0));
    return k;
}

ZelCsContactMgrContact *ZelCsContactMgrGetContactById(ZelCsContactMgr *manager, const ZelString *id)
{
    ZelCsContactMgr *m = manager;
    CMGR_LOG(ZEL_LOG_LEVEL_INFO, "ContactMgr %p GetContactById %s.", (void *)m, ZelStringCStr(id));
    ZelCsContactMgrContact *k = NULL;
    ZelMutexLock(&m->lock);
    ZelListNode_ZelPair_ZelString__ZelVoidPtr *node = ZelUnordered_ZelString__ZelVoidPtrFind(&m->contacts, id);
    if (node != ZelUnordered_ZelString__ZelVoidPtrEnd(&m->contacts))
        k = ZelCsContactMgrContactAddReference(
            (ZelCsContactMgrContact *)ZelUnordered_ZelString__ZelVoidPtrIteratorDeref(node)->second);
    ZelMutexUnlock(&m->lock);
    return k;
}

ZelBool ZelCsContactMgrDeleteContact(ZelCsContactMgr *manager, ZelCsContactMgrContact *contact)
{
    if (manager == NULL || contact == NULL)
        return ZEL_FALSE;
    return DeleteContact(manager, contact);
}

ZelBool ZelCsContactMgrConnectToContact(ZelCsContactMgr *manager, ZelCsContactMgrContact *contact,
                                        const ZelString *address, ZelTime reconnectInterval,
                                        ZelBool limitedReconnects, ZelUint32 maxAttempts, ZelBool useGivenTls,
                                        const ZelString *authorityList, const ZelString *certificate,
                                        const ZelString *privateKey, const ZelString *keyPassword)
{
    return ZelCsContactMgrContactConnectTo(contact, &manager->connectionManager, address,
                                           ZEL_CS_CONTACT_MGR_CONNECT_TIMEOUT, reconnectInterval, limitedReconnects,
                                           maxAttempts, useGivenTls, authorityList, certificate, privateKey,
                                           keyPassword);
}
