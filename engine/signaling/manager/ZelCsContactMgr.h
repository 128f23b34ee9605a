// ZelCsContactMgr: sits between the EPMP client and the connection manager.
// It knows peers as contacts (ZelCsContactMgrContact.h), each named by a
// unique id text, keeps them in a table, owns the connection manager
// (embedded) and turns its connection callbacks into contact events.
//
// Its owner hears through three callbacks: a message on a contact and a
// request that timed out (both from the contacts), and a message on an
// incoming connection that no contact has adopted yet. An incoming
// connection lives at most 20 s unless a contact adopts it.
//
// Threads: the owner's thread, and the socket-engine and timer threads of
// the connection manager for connection events. The lock guards only the
// table and the stopped flag; it is released before any call into a
// contact or the owner.
#ifndef ZEL_CS_CONTACT_MGR_H
#define ZEL_CS_CONTACT_MGR_H

#include "ZelCsConnMgr.h"
#include "ZelCsContactMgrContact.h"
#include "ZelStringMap.h"

typedef struct ZelCsContactMgr ZelCsContactMgr;

typedef void (*ZelCsContactMgrUnassociatedMsgCallback)(ZelCsContactMgr *manager, void *ownerData,
                                                       ZelCsConnMgrConn *connection, const ZelUint8 *message,
                                                       ZelUint32 length);

// The time an incoming connection may stay unadopted, and the connect
// time-out of a contact's dial.
#define ZEL_CS_CONTACT_MGR_ACCEPTED_AUTO_CLOSE_TIME (20 * ZEL_TIME_NS_PER_SEC)
#define ZEL_CS_CONTACT_MGR_CONNECT_TIMEOUT (20 * ZEL_TIME_NS_PER_SEC)

struct ZelCsContactMgr
{
    ZelTimerManager *timerManager;
    void *ownerData;
    ZelCsConnMgr connectionManager;
    ZelUnordered_ZelString__ZelVoidPtr contacts;  // holds one reference on each
    ZelMutex lock;
    ZelBool stopped;
    ZelCsContactMgrUnassociatedMsgCallback unassociatedMsgCallback;
    ZelCsContactMgrCallbacks contactCallbacks;
};

// Module start and stop: utilities, OS layer, transport layer, conference
// server utilities, connection manager; reference-counted. Registers the
// "ZelCsContactMgr" log category.
ZelBool ZelCsContactMgrInitialize(void);
void ZelCsContactMgrUninitialize(void);

ZelCsContactMgr *ZelCsContactMgrConstruct(ZelCsContactMgr *manager, ZelTimerManager *timerManager,
                                          ZelUint32 socketEngineCount, ZelInt32 socketEnginePriority,
                                          const ZelCsProxyInfo *proxyInfo, ZelInt32 precedence, ZelBool enableTls,
                                          const ZelCsContactMgrCallbacks *contactCallbacks,
                                          ZelCsContactMgrUnassociatedMsgCallback unassociatedMsgCallback,
                                          void *ownerData);
void ZelCsContactMgrDestruct(ZelCsContactMgr *manager);
void ZelCsContactMgrStart(ZelCsContactMgr *manager);
// Deletes every contact, then stops the connection manager; once.
void ZelCsContactMgrStop(ZelCsContactMgr *manager);
ZelBool ZelCsContactMgrAddListenAddr(ZelCsContactMgr *manager, const ZelSocketAddress *address);
ZelBool ZelCsContactMgrAddListenAddrSecure(ZelCsContactMgr *manager, const ZelSocketAddress *address,
                                           const ZelString *certificate, const ZelString *privateKey,
                                           const ZelString *keyPassword, const ZelString *authorityList);
// A new contact with a reference for the caller; null when the id is taken.
ZelCsContactMgrContact *ZelCsContactMgrNewContact(ZelCsContactMgr *manager, const ZelString *id, ZelBool secure,
                                                  void *userData);
// With a reference for the caller, or null.
ZelCsContactMgrContact *ZelCsContactMgrGetContactById(ZelCsContactMgr *manager, const ZelString *id);
// False when already deleted.
ZelBool ZelCsContactMgrDeleteContact(ZelCsContactMgr *manager, ZelCsContactMgrContact *contact);
ZelBool ZelCsContactMgrConnectToContact(ZelCsContactMgr *manager, ZelCsContactMgrContact *contact,
                                        const ZelString *address, ZelTime reconnectInterval,
                                        ZelBool limitedReconnects, ZelUint32 maxAttempts, ZelBool useGivenTls,
                                        const ZelString *authorityList, const ZelString *certificate,
                                        const ZelString *privateKey, const ZelString *keyPassword);
static inline ZelCsConnMgr *ZelCsContactMgrGetConnMgr(ZelCsContactMgr *manager)
{
    return &manager->connectionManager;
}

#endif  // ZEL_CS_CONTACT_MGR_H
