// ZelCsEpmpClient: the endpoint's side of the EPMP exchange with the
// conference manager. It owns a contact manager with one contact for the
// manager, sends the endpoint's notifications as acknowledged contact
// requests (request number = MessageId, 8-s time-out), answers the
// manager's commands and protocol errors, checks the manager's TLS
// certificate before it trusts what arrives, and hands everything to its
// owner through seventeen callbacks.
//
// Ownership: embedded in its owner (the endpoint client) and constructed in
// place. The manager contact pointer owns one contact reference.
//
// Threads: senders run on the owner's threads; received messages, request
// time-outs and incoming connections arrive on the contact manager's
// socket-engine and timer threads. The lock guards the manager identity,
// address, host name, TLS settings, verification state, manager contact and
// message-id counter. It is never held while a callback runs, a message is
// sent or a contact is deleted, except while an incoming Connect is set up
// (its response goes out under the lock). Lock order: client, contact
// manager, contact, connection.
#ifndef ZEL_CS_EPMP_CLIENT_H
#define ZEL_CS_EPMP_CLIENT_H

#include "ZelCsContactMgr.h"
#include "ZelCsEpmpMessage.h"
#include "ZelCsProxyInfo.h"
#include "ZelDataBuffer.h"
#include "ZelMutex.h"
#include "ZelSocketAddress.h"
#include "ZelString.h"
#include "ZelTimer.h"

typedef struct ZelCsEpmpClient ZelCsEpmpClient;

// A received command's connection and MessageId; lives on the receiving
// stack for the duration of the command callback only.
typedef struct ZelCsEpmpClientReplyTo
{
    ZelCsConnMgrConn *connection;
    ZelUint32 messageId;
} ZelCsEpmpClientReplyTo;

// Notification kinds, which are also the request types of their contact
// requests.
#define ZEL_CS_EPMP_CLIENT_REQUEST_JOIN 1
#define ZEL_CS_EPMP_CLIENT_REQUEST_EXIT 2
#define ZEL_CS_EPMP_CLIENT_REQUEST_HEARTBEAT 3
#define ZEL_CS_EPMP_CLIENT_REQUEST_ENDPOINT_CHANGED 4
#define ZEL_CS_EPMP_CLIENT_REQUEST_APP_EVENT 5
#define ZEL_CS_EPMP_CLIENT_REQUEST_CONN_CHECK 6

// Command kinds.
#define ZEL_CS_EPMP_CLIENT_COMMAND_CONNECT 1u
#define ZEL_CS_EPMP_CLIENT_COMMAND_RESET 11u

// MessageError values.
#define ZEL_CS_EPMP_CLIENT_ERROR_SYS_ERROR 0u
#define ZEL_CS_EPMP_CLIENT_ERROR_BAD_SENDER_ID 2u
#define ZEL_CS_EPMP_CLIENT_ERROR_NOTIFICATION_UNEXPECTED 3u
#define ZEL_CS_EPMP_CLIENT_ERROR_DISCONNECTING 4u
#define ZEL_CS_EPMP_CLIENT_ERROR_BAD_CONNECTION 5u
#define ZEL_CS_EPMP_CLIENT_ERROR_BAD_VERSION 6u
#define ZEL_CS_EPMP_CLIENT_ERROR_BAD_MESSAGE 7u
#define ZEL_CS_EPMP_CLIENT_ERROR_CONNECT_EXPECTED 8u

// The owner's callbacks; every one gets the client and the owner's user data
// first. Strings and buffers point into the received message and are valid
// only during the call. received is 1 for a real acknowledgement, 0 when none
// came (time-out, error answer, failed check).
typedef struct ZelCsEpmpClientCallbacks
{
    void (*startUpdates)(ZelCsEpmpClient *client, void *userData, const ZelCsEpmpClientReplyTo *replyTo);
    void (*joinConf)(ZelCsEpmpClient *client, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                     const ZelString *conferenceId, const ZelString *displayName, ZelUint8 resume,
                     const ZelString *routerId, const ZelString *routerAddress, const ZelString *routerInfo,
                     const ZelDataBuffer *appInfo);
    void (*leaveConf)(ZelCsEpmpClient *client, void *userData, const ZelCsEpmpClientReplyTo *replyTo);
    void (*startRing)(ZelCsEpmpClient *client, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                      const ZelString *source, ZelUint32 duration, const ZelDataBuffer *ringInfo);
    void (*stopRing)(ZelCsEpmpClient *client, void *userData, const ZelCsEpmpClientReplyTo *replyTo);
    void (*startAlert)(ZelCsEpmpClient *client, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                       const ZelString *target, const ZelDataBuffer *alertInfo);
    void (*stopAlert)(ZelCsEpmpClient *client, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                      ZelUint32 reason);
    void (*endpointStatus)(ZelCsEpmpClient *client, void *userData, const ZelCsEpmpClientReplyTo *replyTo);
    void (*appMsg)(ZelCsEpmpClient *client, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                   const ZelDataBuffer *appMsg);
    void (*reset)(ZelCsEpmpClient *client, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                  ZelUint32 resetOption);
    void (*joinAck)(ZelCsEpmpClient *client, void *userData, void *requestData, ZelUint8 received,
                    ZelUint32 rejectCode, const ZelString *version, const ZelString *sessionId,
                    const ZelString *participantId);
    void (*exitAck)(ZelCsEpmpClient *client, void *userData, void *requestData, ZelUint8 received);
    void (*heartbeatAck)(ZelCsEpmpClient *client, void *userData, void *requestData, ZelUint8 received,
                         ZelUint32 status);
    void (*endpointChangedAck)(ZelCsEpmpClient *client, void *userData, void *requestData, ZelUint8 received,
                               ZelUint32 resultCode);
    void (*appEventAck)(ZelCsEpmpClient *client, void *userData, void *requestData, ZelUint8 received,
                        ZelUint32 resultCode);
    // Optional at construction; needed by an owner that sends ConnCheck.
    void (*connCheckAck)(ZelCsEpmpClient *client, void *userData, void *requestData, ZelUint8 received,
                         const ZelString *senderId, const ZelString *localAddress);
    void (*connect)(ZelCsEpmpClient *client, void *userData, const ZelString *epId, const ZelString *senderId,
                    const ZelString *localAddress, ZelUint8 accepted);
} ZelCsEpmpClientCallbacks;

// The TLS settings kept for the manager contact, in this order.
#define ZEL_CS_EPMP_CLIENT_TLS_CA_LIST 0
#define ZEL_CS_EPMP_CLIENT_TLS_CERTIFICATE 1
#define ZEL_CS_EPMP_CLIENT_TLS_PRIVATE_KEY 2
#define ZEL_CS_EPMP_CLIENT_TLS_KEY_PASSWORD 3

struct ZelCsEpmpClient
{
    ZelString sysVersion;
    ZelString epId;
    void *userData;
    ZelCsEpmpClientCallbacks callbacks;
    ZelMutex lock;
    ZelCsContactMgr contactManager;
    ZelUint32 nextMessageId;
    ZelString smId;
    ZelString smAddress;
    ZelBool addressSet;
    ZelString smHostName;
    ZelUint8 secure;
    ZelUint8 verifyManager;  // written by the owner before start
    ZelUint8 managerVerified;
    ZelUint64 verifiedConnection;
    ZelString tls[4];
    ZelBool hasTls[4];
    ZelCsContactMgrContact *managerContact;
};

// The client, or null: without epId (or an empty one), a timer manager, a
// socket engine or a required callback (nothing logged); when a part cannot
// be built (logged, everything undone).
ZelCsEpmpClient *ZelCsEpmpClientConstruct(ZelCsEpmpClient *client, const ZelString *sysVersion,
                                          const ZelString *epId, ZelTimerManager *timerManager,
                                          ZelUint32 socketEngines, ZelInt32 threadPriority,
                                          const ZelCsProxyInfo *proxyInfo, ZelInt32 precedence, ZelBool enableTls,
                                          const ZelCsEpmpClientCallbacks *callbacks, void *userData);
void ZelCsEpmpClientDestruct(ZelCsEpmpClient *client);
void ZelCsEpmpClientStart(ZelCsEpmpClient *client);
// Disconnects the manager, then stops the contact manager (final).
void ZelCsEpmpClientStop(ZelCsEpmpClient *client);

// Listening addresses for a manager that connects in. A plain listener, or a
// secure one without an authority list, leaves such managers
// unauthenticated and says so in a warning.
ZelBool ZelCsEpmpClientAddListenAddr(ZelCsEpmpClient *client, const ZelSocketAddress *address);
ZelBool ZelCsEpmpClientAddListenAddrSecure(ZelCsEpmpClient *client, const ZelSocketAddress *address,
                                           const ZelString *certificate, const ZelString *privateKey,
                                           const ZelString *keyPassword, const ZelString *authorityList);

const ZelString *ZelCsEpmpClientGetEpId(ZelCsEpmpClient *client);

// The manager's identity and address (null or empty: none, wait for the
// manager to connect in). Refused without smId unless in compatibility mode
// 204. Neither touches an existing manager contact.
ZelBool ZelCsEpmpClientChangeSmAddress(ZelCsEpmpClient *client, const ZelString *smId, const ZelString *address);
ZelBool ZelCsEpmpClientChangeSmAddressSecure(ZelCsEpmpClient *client, const ZelString *smId,
                                             const ZelString *address, const ZelString *caList,
                                             const ZelString *certificate, const ZelString *privateKey,
                                             const ZelString *keyPassword);
void ZelCsEpmpClientDisconnectSm(ZelCsEpmpClient *client);

// Whether what arrived on connection may be trusted as the manager's: a TLS
// connection the endpoint dialled must carry a chain that verified and a
// certificate naming the manager's host (RFC 6125 section 6). Checked once
// per connection. Verification switched off accepts it with a warning once
// per connection.
ZelBool ZelCsEpmpClientVerifySm(ZelCsEpmpClient *client, ZelCsConnMgrConn *connection);

// The manager contact with a reference for the caller (created and dialled
// when there is none yet), or null without a manager address.
ZelCsContactMgrContact *ZelCsEpmpClientGetSendContact(ZelCsEpmpClient *client);

// Notifications; true when the contact request went out.
ZelBool ZelCsEpmpClientSendJoin(ZelCsEpmpClient *client, void *requestData, const ZelString *localAddress,
                                const ZelString *sessionId, const ZelString *endpointName,
                                const ZelString *locationTag, const ZelString *externalAddress,
                                ZelUint32 heartbeatTimeout);
ZelBool ZelCsEpmpClientSendExit(ZelCsEpmpClient *client, void *requestData);
ZelBool ZelCsEpmpClientSendHeartbeat(ZelCsEpmpClient *client, void *requestData);
ZelBool ZelCsEpmpClientSendEndpointChanged(ZelCsEpmpClient *client, void *requestData,
                                           const ZelString *conferenceId, const ZelString *routerId,
                                           ZelUint8 ringing, ZelUint32 lastRing, ZelUint8 alerting,
                                           ZelUint32 lastAlert);
ZelBool ZelCsEpmpClientSendAppEvent(ZelCsEpmpClient *client, void *requestData, const ZelDataBuffer *appEvent);
ZelBool ZelCsEpmpClientSendConnCheck(ZelCsEpmpClient *client, void *requestData);

// Responses to a command; true when the text was handed to its connection.
ZelBool ZelCsEpmpClientSendConnectResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                           ZelUint8 connectOk);
ZelBool ZelCsEpmpClientSendStartUpdatesResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                                ZelUint32 resultCode);
ZelBool ZelCsEpmpClientSendJoinConfResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                            ZelUint32 resultCode);
ZelBool ZelCsEpmpClientSendLeaveConfResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                             ZelUint32 resultCode);
ZelBool ZelCsEpmpClientSendStartRingResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                             ZelUint32 resultCode);
ZelBool ZelCsEpmpClientSendStopRingResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                            ZelUint32 resultCode);
ZelBool ZelCsEpmpClientSendStartAlertResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                              ZelUint32 resultCode);
ZelBool ZelCsEpmpClientSendStopAlertResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                             ZelUint32 resultCode);
ZelBool ZelCsEpmpClientSendEndpointStatusResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                                  const ZelString *conferenceId, const ZelString *routerId,
                                                  ZelUint8 ringing, ZelUint32 lastRing, ZelUint8 alerting,
                                                  ZelUint32 lastAlert);
ZelBool ZelCsEpmpClientSendAppMsgResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                          ZelUint32 resultCode, const ZelDataBuffer *resultData);
ZelBool ZelCsEpmpClientSendResetResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                         ZelUint32 resultCode);

// A MessageError answering messageId on connection.
ZelBool ZelCsEpmpClientSendError(ZelCsEpmpClient *client, ZelUint32 errVal, ZelUint32 messageId,
                                 ZelCsConnMgrConn *connection);
// Tells the owner that the request of this type got no acknowledgement.
void ZelCsEpmpClientSignalNoAck(ZelCsEpmpClient *client, ZelInt32 requestType, void *requestData);

// The contact manager's callbacks.
void ZelCsEpmpClientContactMsgReceived(ZelCsContactMgrContact *contact, void *client, ZelCsConnMgrConn *connection,
                                       const ZelUint8 *text, ZelUint32 length);
void ZelCsEpmpClientContactRequestTimeout(ZelCsContactMgrContact *contact, void *client, ZelUint32 requestNumber,
                                          ZelInt32 requestType, void *requestData);
void ZelCsEpmpClientMsgReceived(ZelCsContactMgr *manager, void *client, ZelCsConnMgrConn *connection,
                                const ZelUint8 *text, ZelUint32 length);

// Reception (ZelCsEpmpClientProcess.cpp): a received text, with the contact
// it arrived on or null for a connection no contact owns.
void ZelCsEpmpClientProcessMsg(ZelCsEpmpClient *client, ZelCsContactMgrContact *contact,
                               ZelCsConnMgrConn *connection, const ZelUint8 *text, ZelUint32 length);
void ZelCsEpmpClientProcessCommand(ZelCsEpmpClient *client, const ZelCsEpmpMessage *message,
                                   const ZelCsEpmpClientReplyTo *replyTo, const ZelString *senderId,
                                   ZelCsContactMgrContact *contact);
void ZelCsEpmpClientProcessAck(ZelCsEpmpClient *client, const ZelCsEpmpMessage *message, ZelInt32 requestType,
                               void *requestData, const ZelString *senderId, ZelCsConnMgrConn *connection);

// Record names: command kinds 1 to 11, notification and acknowledgement
// kinds 1 to 6; "UNKNOWN" for any other.
const char *ZelCsEpmpClientCommandName(ZelUint32 kind);
const char *ZelCsEpmpClientNotificationName(ZelUint32 kind);

#endif  // ZEL_CS_EPMP_CLIENT_H
