// ZelCsContactMgrContact: one peer as the EPMP client sees it, named by an
// id text. A contact owns at most one connection at a time (one it dialled
// or an incoming one its owner adopted), reconnects after a loss under the
// policy fixed by connect-to, queues messages while a reconnect is
// scheduled, and tracks every request sent on it as a transaction with a
// time-out until the owner reports the answer.
//
// Ownership: reference-counted; the contact manager's table keeps the
// creator's reference; the current connection, a running reconnect timer,
// each open transaction and each call-out hold one more. The last release
// destroys it.
//
// Threads: the owner's thread, the socket-engine threads (connection events
// through the contact manager) and the timer driver (reconnect and
// transaction expiry). Lock order: contact, connection manager, connection.
// Every owner callback runs without the lock, with a reference held and
// inside the guard (failing transactions at delete runs outside the guard),
// so a callback may delete its own contact.
#ifndef ZEL_CS_CONTACT_MGR_CONTACT_H
#define ZEL_CS_CONTACT_MGR_CONTACT_H

#include "ZelCsConnMgr.h"
#include "ZelDataBuffer.h"
#include "ZelMutex.h"
#include "ZelRecursiveGuard.h"
#include "ZelString.h"
#include "ZelTimer.h"
#include "ZelUintPointerMap.h"

typedef struct ZelCsContactMgrContact ZelCsContactMgrContact;

// The owner's two callbacks, both required. Message bytes are valid only
// during the call.
typedef struct ZelCsContactMgrCallbacks
{
    void (*messageReceived)(ZelCsContactMgrContact *contact, void *userData, ZelCsConnMgrConn *connection,
                            const ZelUint8 *message, ZelUint32 length);
    void (*requestTimedOut)(ZelCsContactMgrContact *contact, void *userData, ZelUint32 requestNumber,
                            ZelInt32 requestType, void *requestData);
} ZelCsContactMgrCallbacks;

typedef struct ZelCsContactMgrTransaction
{
    ZelUint32 requestNumber;
    ZelInt32 requestType;
    void *requestData;
    ZelTimer timer;
    ZelCsContactMgrContact *contact;
    ZelBool completed;
    ZelAllocator *allocator;
} ZelCsContactMgrTransaction;

// One message kept for a scheduled reconnect.
typedef struct ZelCsContactMgrQueuedMsg
{
    ZelDataBuffer message;
    struct ZelCsContactMgrQueuedMsg *next;
} ZelCsContactMgrQueuedMsg;

// The most messages a contact queues behind a scheduled reconnect unless
// told otherwise.
#define ZEL_CS_CONTACT_MGR_DEFAULT_MAX_QUEUED_MESSAGES 64u

struct ZelCsContactMgrContact
{
    ZelString id;
    void *owner;  // the contact manager
    ZelTimerManager *timerManager;
    ZelAllocator *allocator;
    ZelCsContactMgrCallbacks callbacks;
    ZelMutex lock;
    ZelRecursiveGuard guard;
    void *tableEntry;  // its entry in the contact manager's table
    ZelInt32 referenceCount;
    ZelBool deleted;
    ZelBool outgoing;
    ZelBool limitedReconnects;
    ZelBool everConnected;
    void *userData;
    ZelString address;
    ZelBool hasAddress;
    ZelTime connectTimeout;
    ZelTime lastAttemptTime;  // monotonic
    ZelTime reconnectInterval;
    ZelTimer *reconnectTimer;
    ZelUint32 maxReconnectAttempts;
    ZelUint32 reconnectAttempts;
    ZelCsContactMgrQueuedMsg *queueHead;
    ZelCsContactMgrQueuedMsg *queueTail;
    ZelUint32 queuedCount;
    ZelUint32 maxQueuedMessages;
    ZelCsConnMgrConn *connection;
    ZelCsConnMgr *connectionManager;
    ZelBool secure;
    // TLS settings: authority list, certificate, private key, key password.
    ZelString tls[4];
    ZelBool hasTls[4];
    ZelUnordered_ZelUint__ZelVoidPtr transactions;
};

// Null (logged) when a part cannot be built; null (nothing logged) without
// the id, timer manager, a callback or the allocator.
ZelCsContactMgrContact *ZelCsContactMgrContactCreate(const ZelString *id, ZelBool secure,
                                                     ZelTimerManager *timerManager,
                                                     const ZelCsContactMgrCallbacks *callbacks, void *owner,
                                                     void *userData, ZelAllocator *allocator);
ZelCsContactMgrContact *ZelCsContactMgrContactAddReference(ZelCsContactMgrContact *contact);
// True when this call destroyed the contact.
ZelBool ZelCsContactMgrContactRemoveReference(ZelCsContactMgrContact *contact);
void ZelCsContactMgrContactSetUserData(ZelCsContactMgrContact *contact, void *userData);
void *ZelCsContactMgrContactGetUserData(ZelCsContactMgrContact *contact);

// Makes the contact outgoing and dials it. False when deleted, connected or
// reconnecting, without an address, or when the dial fails.
ZelBool ZelCsContactMgrContactConnectTo(ZelCsContactMgrContact *contact, ZelCsConnMgr *connectionManager,
                                        const ZelString *address, ZelTime connectTimeout, ZelTime reconnectInterval,
                                        ZelBool limitedReconnects, ZelUint32 maxAttempts, ZelBool useGivenTls,
                                        const ZelString *authorityList, const ZelString *certificate,
                                        const ZelString *privateKey, const ZelString *keyPassword);
// Adopts an incoming connection; refused for a deleted or outgoing contact
// and for a plain connection on a secure contact.
ZelBool ZelCsContactMgrContactUseConn(ZelCsContactMgrContact *contact, ZelCsConnMgr *connectionManager,
                                      ZelCsConnMgrConn *connection);
void ZelCsContactMgrContactDeleteConn(ZelCsContactMgrContact *contact);
// Sends message as request requestNumber; requestTimedOut follows unless
// the owner completes it within timeout. False when nothing was sent (the
// transaction is then gone).
ZelBool ZelCsContactMgrContactSendRequest(ZelCsContactMgrContact *contact, ZelUint32 requestNumber,
                                          ZelInt32 requestType, void *requestData, ZelTime timeout,
                                          const ZelUint8 *message, ZelUint32 length);
// Completes an open request; false when there is none by that number.
ZelBool ZelCsContactMgrContactRequestComplete(ZelCsContactMgrContact *contact, ZelUint32 requestNumber,
                                              ZelInt32 *requestType, void **requestData);
// False when already deleted; open transactions report timed out first.
ZelBool ZelCsContactMgrContactDelete(ZelCsContactMgrContact *contact);

// Connection events from the contact manager.
ZelBool ZelCsContactMgrContactConnConnected(ZelCsContactMgrContact *contact, ZelCsConnMgrConn *connection);
ZelBool ZelCsContactMgrContactRecvMsg(ZelCsContactMgrContact *contact, ZelCsConnMgrConn *connection,
                                      const ZelUint8 *message, ZelUint32 length);
ZelBool ZelCsContactMgrContactConnClosed(ZelCsContactMgrContact *contact, ZelCsConnMgrConn *connection);

// The most messages new contacts queue behind a scheduled reconnect (a
// setting; 64 by default). A request beyond it fails at once.
void ZelCsContactMgrSetMaxQueuedMessages(ZelUint32 count);
ZelUint32 ZelCsContactMgrGetMaxQueuedMessages(void);

// The log category of the contact manager and its contacts.
ZelInt32 ZelCsContactMgrGetLogCategory(void);

#endif  // ZEL_CS_CONTACT_MGR_CONTACT_H
