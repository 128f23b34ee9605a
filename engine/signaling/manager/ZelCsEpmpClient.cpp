// The EPMP client: lifecycle, the manager's address and TLS settings,
// manager verification, the send contact and every send. Reception is in
// ZelCsEpmpClientProcess.cpp.
#include "ZelCsEpmpClient.h"

#include "ZelCsTlsCert.h"
#include "ZelCsTlsTransport.h"
#include "ZelLog.h"

#define EPMP_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsEpmpGetLogCategory(), __VA_ARGS__)

namespace
{

const ZelTime kNotificationTimeout = 8 * ZEL_TIME_NS_PER_SEC;
const ZelTime kReconnectInterval = 5 * ZEL_TIME_NS_PER_SEC;
const ZelUint32 kReconnectAttempts = 10;
const char kDefaultSmId[] = "SarvoManager";

const char *Id(ZelCsEpmpClient *client) { return ZelStringCStr(&client->epId); }

const char *OrNull(const ZelString *s) { return s != NULL ? ZelStringCStr(s) : "NULL"; }

const ZelString *TlsOrNull(ZelCsEpmpClient *client, int which)
{
    return client->hasTls[which] ? &client->tls[which] : NULL;
}

void DropSmAddress(ZelCsEpmpClient *client)
{
    if (!client->addressSet)
        return;
    ZelStringDestruct(&client->smId);
    ZelStringDestruct(&client->smAddress);
    client->addressSet = ZEL_FALSE;
}

void DropSecurityInfo(ZelCsEpmpClient *client)
{
    for (int i = 0; i < 4; i++)
    {
        if (client->hasTls[i])
            ZelStringDestruct(&client->tls[i]);
        client->hasTls[i] = ZEL_FALSE;
    }
}

// Lock held.
ZelBool ZelCsEpmpClientSetSmAddress(ZelCsEpmpClient *client, const ZelString *smId, const ZelString *address)
{
    DropSmAddress(client);
    if (address == NULL || ZelStringLength(address) == 0)
        return ZEL_TRUE;
    if (smId != NULL)
    {
        if (ZelStringConstructCopy(&client->smId, smId) == NULL)
        {
            EPMP_LOG(ZEL_LOG_LEVEL_ERROR,
                     "EpmpClient %s: SetSmAddress failed - StringConstructCopy of smId failed.", Id(client));
            return ZEL_FALSE;
        }
    }
    else if (ZelStringConstructCStr(&client->smId, kDefaultSmId, ZelStringGetAllocator(address)) == NULL)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: SetSmAddress failed - StringConstructCStr of smId failed.",
                 Id(client));
        return ZEL_FALSE;
    }
    if (ZelStringConstructCopy(&client->smAddress, address) == NULL)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR,
                 "EpmpClient %s: SetSmAddress failed - StringConstructCopy of smAddress failed.", Id(client));
        ZelStringDestruct(&client->smId);
        return ZEL_FALSE;
    }
    client->addressSet = ZEL_TRUE;
    return ZEL_TRUE;
}

// Lock held. Every copy is attempted; false when any failed.
ZelBool ZelCsEpmpClientSetSecurityInfo(ZelCsEpmpClient *client, const ZelString *caList, const ZelString *certificate,
                                       const ZelString *privateKey, const ZelString *keyPassword)
{
    static const char *const kNames[4] = {"caList", "cert", "privateKey", "keyPassword"};
    const ZelString *given[4] = {caList, certificate, privateKey, keyPassword};
    DropSecurityInfo(client);
    ZelBool ok = ZEL_TRUE;
    for (int i = 0; i < 4; i++)
    {
        if (given[i] == NULL)
            continue;
        if (ZelStringConstructCopy(&client->tls[i], given[i]) == NULL)
        {
            EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: SetSecurityInfo failed - StringConstructCopy of %s failed.",
                     Id(client), kNames[i]);
            ok = ZEL_FALSE;
            continue;
        }
        client->hasTls[i] = ZEL_TRUE;
    }
    return ok;
}

// Lock held. The host part of the address: up to the port's ':' (searched
// after a bracketed IPv6 literal's ']', which stays part of the name).
ZelBool ZelCsEpmpClientSetSmHostName(ZelCsEpmpClient *client, const ZelString *address)
{
    const char *text = address != NULL ? ZelStringCStr(address) : "";
    ZelUint32 length = address != NULL ? ZelStringLength(address) : 0;
    ZelUint32 from = 0;
    for (ZelUint32 i = 0; i < length; i++)
        if (text[i] == ']')
        {
            from = i + 1;
            break;
        }
    ZelUint32 colon = length;
    for (ZelUint32 i = from; i < length; i++)
        if (text[i] == ':')
        {
            colon = i;
            break;
        }
    if (ZelStringAssignCStrLen(&client->smHostName, text, colon) == NULL)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: SetSmHostName failed - StringAssign of host name failed.",
                 Id(client));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool AddressRefused(const ZelString *smId, const ZelString *address)
{
    return address != NULL && ZelStringLength(address) != 0 && smId == NULL && ZelCsEpmpGetCompatibilityMode() != 204;
}

// Builds with the next message id and sends one notification as a contact
// request of its kind.
template <class Build>
ZelBool SendNotification(ZelCsEpmpClient *client, ZelInt32 requestType, void *requestData, Build build)
{
    if (client == NULL)
        return ZEL_FALSE;
    ZelCsContactMgrContact *contact = ZelCsEpmpClientGetSendContact(client);
    if (contact == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    ZelUint32 id = client->nextMessageId++;
    ZelMutexUnlock(&client->lock);
    ZelString text;
    if (build(&text, id) == NULL)
    {
        ZelCsContactMgrContactRemoveReference(contact);
        return ZEL_FALSE;
    }
    ZelBool sent = ZelCsContactMgrContactSendRequest(contact, id, requestType, requestData, kNotificationTimeout,
                                                     (const ZelUint8 *)ZelStringCStr(&text), ZelStringLength(&text));
    ZelCsContactMgrContactRemoveReference(contact);
    ZelStringDestruct(&text);
    return sent;
}

ZelBool SendText(ZelCsConnMgrConn *connection, ZelString *text)
{
    ZelBool sent = ZelCsConnMgrConnSendMsg(connection, (const ZelUint8 *)ZelStringCStr(text), ZelStringLength(text));
    ZelStringDestruct(text);
    return sent;
}

template <class Build>
ZelBool SendResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo, Build build)
{
    if (client == NULL || replyTo == NULL || replyTo->connection == NULL)
        return ZEL_FALSE;
    ZelString text;
    if (build(&text, replyTo->messageId) == NULL)
        return ZEL_FALSE;
    return SendText(replyTo->connection, &text);
}

void WarnUnauthenticated(ZelCsEpmpClient *client, const ZelSocketAddress *address)
{
    char text[64] = "NULL";
    if (address != NULL)
        ZelSocketAddressFormat(address, text, sizeof text);
    EPMP_LOG(ZEL_LOG_LEVEL_WARNING,
             "EpmpClient %s: listening on %s without a client certificate check; managers connecting to it are not "
             "authenticated.",
             Id(client), text);
}

}  // namespace

ZelCsEpmpClient *ZelCsEpmpClientConstruct(ZelCsEpmpClient *client, const ZelString *sysVersion,
                                          const ZelString *epId, ZelTimerManager *timerManager,
                                          ZelUint32 socketEngines, ZelInt32 threadPriority,
                                          const ZelCsProxyInfo *proxyInfo, ZelInt32 precedence, ZelBool enableTls,
                                          const ZelCsEpmpClientCallbacks *callbacks, void *userData)
{
    if (client == NULL || epId == NULL || ZelStringLength(epId) == 0 || timerManager == NULL || socketEngines < 1 ||
        callbacks == NULL)
        return NULL;
    const ZelCsEpmpClientCallbacks *c = callbacks;
    if (c->startUpdates == NULL || c->joinConf == NULL || c->leaveConf == NULL || c->startRing == NULL ||
        c->stopRing == NULL || c->startAlert == NULL || c->stopAlert == NULL || c->endpointStatus == NULL ||
        c->appMsg == NULL || c->reset == NULL || c->joinAck == NULL || c->exitAck == NULL ||
        c->heartbeatAck == NULL || c->endpointChangedAck == NULL || c->appEventAck == NULL || c->connect == NULL)
        return NULL;
    if (ZelStringConstructCopy(&client->sysVersion, sysVersion != NULL ? sysVersion : ZelCsEpmpGetVersionStr()) ==
        NULL)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient construct failed - StringConstructCopy of sysVersion failed.");
        return NULL;
    }
    if (ZelStringConstructCopy(&client->epId, epId) == NULL)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient construct failed - StringConstructCopy of epId failed.");
        ZelStringDestruct(&client->sysVersion);
        return NULL;
    }
    if (ZelMutexConstruct(&client->lock) == NULL)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient construct failed - MutexConstruct failed.");
        ZelStringDestruct(&client->epId);
        ZelStringDestruct(&client->sysVersion);
        return NULL;
    }
    if (ZelStringConstructDefault(&client->smHostName, ZelAllocatorGetDefault()) == NULL)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient construct failed - StringConstructDefault failed.");
        ZelMutexDestruct(&client->lock);
        ZelStringDestruct(&client->epId);
        ZelStringDestruct(&client->sysVersion);
        return NULL;
    }
    static const ZelCsContactMgrCallbacks kContactCallbacks = {ZelCsEpmpClientContactMsgReceived,
                                                               ZelCsEpmpClientContactRequestTimeout};
    if (ZelCsContactMgrConstruct(&client->contactManager, timerManager, socketEngines, threadPriority, proxyInfo,
                                 precedence, enableTls, &kContactCallbacks, ZelCsEpmpClientMsgReceived, client) == NULL)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient construct failed - ContactMgrConstruct failed.");
        ZelStringDestruct(&client->smHostName);
        ZelMutexDestruct(&client->lock);
        ZelStringDestruct(&client->epId);
        ZelStringDestruct(&client->sysVersion);
        return NULL;
    }
    client->callbacks = *callbacks;
    client->userData = userData;
    client->nextMessageId = 0;
    client->addressSet = ZEL_FALSE;
    client->secure = 0;
    client->verifyManager = 1;
    client->managerVerified = 0;
    client->verifiedConnection = 0;
    for (int i = 0; i < 4; i++)
        client->hasTls[i] = ZEL_FALSE;
    client->managerContact = NULL;
    EPMP_LOG(ZEL_LOG_LEVEL_INFO, "EpmpClient %s constructed (sysVersion:%s, socketEngines:%lu, enableTls:%s).",
             Id(client), ZelStringCStr(&client->sysVersion), (unsigned long)socketEngines,
             enableTls ? "TRUE" : "FALSE");
    return client;
}

void ZelCsEpmpClientDestruct(ZelCsEpmpClient *client)
{
    if (client == NULL)
        return;
    ZelCsEpmpClientDisconnectSm(client);
    ZelCsContactMgrStop(&client->contactManager);
    EPMP_LOG(ZEL_LOG_LEVEL_INFO, "EpmpClient %s destructed .", Id(client));
    ZelCsContactMgrDestruct(&client->contactManager);
    DropSmAddress(client);
    DropSecurityInfo(client);
    ZelStringDestruct(&client->smHostName);
    ZelMutexDestruct(&client->lock);
    ZelStringDestruct(&client->epId);
    ZelStringDestruct(&client->sysVersion);
}

void ZelCsEpmpClientStart(ZelCsEpmpClient *client)
{
    if (client == NULL)
        return;
    // The owner writes the verify switch before start; it is off only on an
    // explicit opt-out. Off, the TLS layer of this client's manager
    // connections accepts any certificate (chain and host name); nothing
    // else in the process is affected.
    if (!client->verifyManager)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_WARNING,
                 "EpmpClient %s: SarvoManager verification switched off; its certificate is not checked.", Id(client));
        ZelCsConnMgr *connMgr = ZelCsContactMgrGetConnMgr(&client->contactManager);
        ZelCsConnMgrSetVerifyHostName(connMgr, ZEL_FALSE);
        ZelCsConnMgrSetVerifyServer(connMgr, ZEL_FALSE);
    }
    ZelCsContactMgrStart(&client->contactManager);
}

void ZelCsEpmpClientStop(ZelCsEpmpClient *client)
{
    if (client == NULL)
        return;
    ZelCsEpmpClientDisconnectSm(client);
    ZelCsContactMgrStop(&client->contactManager);
}

ZelBool ZelCsEpmpClientAddListenAddr(ZelCsEpmpClient *client, const ZelSocketAddress *address)
{
    if (client == NULL)
        return ZEL_FALSE;
    ZelBool added = ZelCsContactMgrAddListenAddr(&client->contactManager, address);
    if (added)
        WarnUnauthenticated(client, address);
    return added;
}

ZelBool ZelCsEpmpClientAddListenAddrSecure(ZelCsEpmpClient *client, const ZelSocketAddress *address,
                                           const ZelString *certificate, const ZelString *privateKey,
                                           const ZelString *keyPassword, const ZelString *authorityList)
{
    if (client == NULL)
        return ZEL_FALSE;
    ZelBool added = ZelCsContactMgrAddListenAddrSecure(&client->contactManager, address, certificate, privateKey,
                                                       keyPassword, authorityList);
    if (added && (authorityList == NULL || ZelStringLength(authorityList) == 0))
        WarnUnauthenticated(client, address);
    return added;
}

const ZelString *ZelCsEpmpClientGetEpId(ZelCsEpmpClient *client) { return client != NULL ? &client->epId : NULL; }

ZelBool ZelCsEpmpClientChangeSmAddress(ZelCsEpmpClient *client, const ZelString *smId, const ZelString *address)
{
    if (client == NULL || AddressRefused(smId, address))
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    EPMP_LOG(ZEL_LOG_LEVEL_INFO, "EpmpClient %s: ChangeSmAddress for SM %s to %s.", Id(client), OrNull(smId),
             OrNull(address));
    ZelBool ok = ZelCsEpmpClientSetSmAddress(client, smId, address);
    DropSecurityInfo(client);
    client->secure = 0;
    ZelStringClear(&client->smHostName);
    ZelMutexUnlock(&client->lock);
    return ok;
}

ZelBool ZelCsEpmpClientChangeSmAddressSecure(ZelCsEpmpClient *client, const ZelString *smId,
                                             const ZelString *address, const ZelString *caList,
                                             const ZelString *certificate, const ZelString *privateKey,
                                             const ZelString *keyPassword)
{
    if (client == NULL || AddressRefused(smId, address))
        return ZEL_FALSE;
    ZelMutexLock(&client->lock);
    EPMP_LOG(ZEL_LOG_LEVEL_INFO, "EpmpClient %s: ChangeSmAddressSecure for SM %s to %s.", Id(client), OrNull(smId),
             OrNull(address));
    ZelBool ok = ZelCsEpmpClientSetSmAddress(client, smId, address);
    if (address != NULL && ZelStringLength(address) != 0)
    {
        if (ok)
            ok = ZelCsEpmpClientSetSecurityInfo(client, caList, certificate, privateKey, keyPassword);
        if (ok)
            ok = ZelCsEpmpClientSetSmHostName(client, address);
        client->secure = ok ? 1 : 0;
        if (!ok)
        {
            DropSmAddress(client);
            DropSecurityInfo(client);
            ZelStringClear(&client->smHostName);
        }
    }
    else
    {
        DropSecurityInfo(client);
        ZelStringClear(&client->smHostName);
        client->secure = 0;
    }
    ZelMutexUnlock(&client->lock);
    return ok;
}

void ZelCsEpmpClientDisconnectSm(ZelCsEpmpClient *client)
{
    if (client == NULL)
        return;
    ZelMutexLock(&client->lock);
    ZelCsContactMgrContact *contact = client->managerContact;
    if (contact != NULL)
        EPMP_LOG(ZEL_LOG_LEVEL_INFO, "EpmpClient %s DisconnectSm .", Id(client));
    client->managerContact = NULL;
    ZelMutexUnlock(&client->lock);
    if (contact == NULL)
        return;
    ZelCsContactMgrDeleteContact(&client->contactManager, contact);
    ZelCsContactMgrContactRemoveReference(contact);
}

ZelBool ZelCsEpmpClientVerifySm(ZelCsEpmpClient *client, ZelCsConnMgrConn *connection)
{
    if (client == NULL || connection == NULL)
        return ZEL_FALSE;
    // A plain connection carries no identity to check. A TLS connection the
    // manager opened to a listener was authenticated there, by the client
    // certificate check against the listener's authority list; only the
    // connections this endpoint dialled are checked against the manager's
    // host name here, whether a CA list is set or the system's store
    // verified the chain.
    if (!connection->secure || connection->transport == NULL)
        return ZEL_TRUE;
    ZelMutexLock(&client->lock);
    if (connection->id != client->verifiedConnection)
        client->managerVerified = 0;
    if (client->managerVerified)
    {
        ZelMutexUnlock(&client->lock);
        return ZEL_TRUE;
    }
    if (!client->verifyManager)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_WARNING,
                 "EpmpClient %s: VerifySm skipped - SarvoManager certificate is not checked (verification switched "
                 "off).",
                 Id(client));
        client->managerVerified = 1;
        client->verifiedConnection = connection->id;
        ZelMutexUnlock(&client->lock);
        return ZEL_TRUE;
    }
    long verifyResult = -1;
    X509 *certificate = ZelCsConnMgrConnGetPeerCertificate(connection, &verifyResult);
    ZelBool ok = ZEL_FALSE;
    if (certificate == NULL)
        EPMP_LOG(ZEL_LOG_LEVEL_WARNING, "EpmpClient %s: VerifySm failed - SarvoManager provided no certificate.",
                 Id(client));
    else if (verifyResult != 0)
        EPMP_LOG(ZEL_LOG_LEVEL_WARNING,
                 "EpmpClient %s: VerifySm failed - SarvoManager provided an invalid certificate (verifyResult=%ld).",
                 Id(client), verifyResult);
    else if (!ZelCsTlsCertVerifyHostName(certificate, &client->smHostName))
        EPMP_LOG(ZEL_LOG_LEVEL_WARNING,
                 "EpmpClient %s: VerifySm failed - SarvoManager host name did not verify against certificate.",
                 Id(client));
    else
    {
        client->managerVerified = 1;
        client->verifiedConnection = connection->id;
        EPMP_LOG(ZEL_LOG_LEVEL_INFO, "EpmpClient %s: VerifySm - SarvoManager certificate verified.", Id(client));
        ok = ZEL_TRUE;
    }
    ZelCsTlsCertFree(certificate);
    ZelMutexUnlock(&client->lock);
    return ok;
}

ZelCsContactMgrContact *ZelCsEpmpClientGetSendContact(ZelCsEpmpClient *client)
{
    if (client == NULL)
        return NULL;
    ZelMutexLock(&client->lock);
    if (client->managerContact != NULL)
    {
        ZelCsContactMgrContact *contact = ZelCsContactMgrContactAddReference(client->managerContact);
        ZelMutexUnlock(&client->lock);
        return contact;
    }
    if (!client->addressSet)
    {
        ZelMutexUnlock(&client->lock);
        return NULL;
    }
    ZelCsContactMgrContact *contact =
        ZelCsContactMgrNewContact(&client->contactManager, &client->smId, client->secure, client);
    if (contact == NULL)
    {
        ZelMutexUnlock(&client->lock);
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: GetSendContact failed - ContactMgrNewContact failed.",
                 Id(client));
        return NULL;
    }
    client->managerContact = contact;
    if (!ZelCsContactMgrConnectToContact(&client->contactManager, contact, &client->smAddress, kReconnectInterval,
                                         ZEL_TRUE, kReconnectAttempts, ZEL_TRUE,
                                         TlsOrNull(client, ZEL_CS_EPMP_CLIENT_TLS_CA_LIST),
                                         TlsOrNull(client, ZEL_CS_EPMP_CLIENT_TLS_CERTIFICATE),
                                         TlsOrNull(client, ZEL_CS_EPMP_CLIENT_TLS_PRIVATE_KEY),
                                         TlsOrNull(client, ZEL_CS_EPMP_CLIENT_TLS_KEY_PASSWORD)))
    {
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: GetSendContact failed - ConnectToContact failed.", Id(client));
        client->managerContact = NULL;
        ZelMutexUnlock(&client->lock);
        ZelCsContactMgrDeleteContact(&client->contactManager, contact);
        ZelCsContactMgrContactRemoveReference(contact);
        return NULL;
    }
    ZelCsContactMgrContactAddReference(contact);
    ZelMutexUnlock(&client->lock);
    return contact;
}

ZelBool ZelCsEpmpClientSendJoin(ZelCsEpmpClient *client, void *requestData, const ZelString *localAddress,
                                const ZelString *sessionId, const ZelString *endpointName,
                                const ZelString *locationTag, const ZelString *externalAddress,
                                ZelUint32 heartbeatTimeout)
{
    return SendNotification(client, ZEL_CS_EPMP_CLIENT_REQUEST_JOIN, requestData, [&](ZelString *out, ZelUint32 id) {
        return ZelCsEpmpJoinNotificationConstruct(out, id, &client->epId, &client->sysVersion, localAddress,
                                                  sessionId, endpointName, locationTag, externalAddress,
                                                  heartbeatTimeout);
    });
}

ZelBool ZelCsEpmpClientSendExit(ZelCsEpmpClient *client, void *requestData)
{
    return SendNotification(client, ZEL_CS_EPMP_CLIENT_REQUEST_EXIT, requestData, [&](ZelString *out, ZelUint32 id) {
        return ZelCsEpmpExitNotificationConstruct(out, id, &client->epId);
    });
}

ZelBool ZelCsEpmpClientSendHeartbeat(ZelCsEpmpClient *client, void *requestData)
{
    return SendNotification(client, ZEL_CS_EPMP_CLIENT_REQUEST_HEARTBEAT, requestData,
                            [&](ZelString *out, ZelUint32 id) {
                                return ZelCsEpmpHeartbeatNotificationConstruct(out, id, &client->epId);
                            });
}

ZelBool ZelCsEpmpClientSendEndpointChanged(ZelCsEpmpClient *client, void *requestData,
                                           const ZelString *conferenceId, const ZelString *routerId,
                                           ZelUint8 ringing, ZelUint32 lastRing, ZelUint8 alerting,
                                           ZelUint32 lastAlert)
{
    return SendNotification(client, ZEL_CS_EPMP_CLIENT_REQUEST_ENDPOINT_CHANGED, requestData,
                            [&](ZelString *out, ZelUint32 id) {
                                return ZelCsEpmpEndpointChangedNotificationConstruct(
                                    out, id, &client->epId, conferenceId, routerId, ringing,
                                    (ZelCsEpmpParserLastRingReasonType)lastRing, alerting,
                                    (ZelCsEpmpParserLastAlertReasonType)lastAlert);
                            });
}

ZelBool ZelCsEpmpClientSendAppEvent(ZelCsEpmpClient *client, void *requestData, const ZelDataBuffer *appEvent)
{
    return SendNotification(client, ZEL_CS_EPMP_CLIENT_REQUEST_APP_EVENT, requestData,
                            [&](ZelString *out, ZelUint32 id) {
                                return ZelCsEpmpAppEventNotificationConstruct(out, id, &client->epId, appEvent);
                            });
}

ZelBool ZelCsEpmpClientSendConnCheck(ZelCsEpmpClient *client, void *requestData)
{
    return SendNotification(client, ZEL_CS_EPMP_CLIENT_REQUEST_CONN_CHECK, requestData,
                            [&](ZelString *out, ZelUint32 id) {
                                return ZelCsEpmpConnCheckNotificationConstruct(out, id, &client->epId);
                            });
}

ZelBool ZelCsEpmpClientSendConnectResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                           ZelUint8 connectOk)
{
    return SendResponse(client, replyTo, [&](ZelString *out, ZelUint32 id) {
        return ZelCsEpmpConnectResponseConstruct(out, id, &client->epId, connectOk ? ZEL_TRUE : ZEL_FALSE);
    });
}

#define EPMP_CLIENT_RESULT_RESPONSE(Name, Builder)                                                               \
    ZelBool ZelCsEpmpClientSend##Name##Response(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo, \
                                                 ZelUint32 resultCode)                                           \
    {                                                                                                            \
        return SendResponse(client, replyTo, [&](ZelString *out, ZelUint32 id) {                                \
            return Builder(out, id, &client->epId, (ZelCsEpmpParserResultCodeType)resultCode);                   \
        });                                                                                                      \
    }

EPMP_CLIENT_RESULT_RESPONSE(StartUpdates, ZelCsEpmpStartUpdatesResponseConstruct)
EPMP_CLIENT_RESULT_RESPONSE(JoinConf, ZelCsEpmpJoinConfResponseConstruct)
EPMP_CLIENT_RESULT_RESPONSE(LeaveConf, ZelCsEpmpLeaveConfResponseConstruct)
EPMP_CLIENT_RESULT_RESPONSE(StartRing, ZelCsEpmpStartRingResponseConstruct)
EPMP_CLIENT_RESULT_RESPONSE(StopRing, ZelCsEpmpStopRingResponseConstruct)
EPMP_CLIENT_RESULT_RESPONSE(StartAlert, ZelCsEpmpStartAlertResponseConstruct)
EPMP_CLIENT_RESULT_RESPONSE(StopAlert, ZelCsEpmpStopAlertResponseConstruct)
EPMP_CLIENT_RESULT_RESPONSE(Reset, ZelCsEpmpResetResponseConstruct)

ZelBool ZelCsEpmpClientSendEndpointStatusResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                                  const ZelString *conferenceId, const ZelString *routerId,
                                                  ZelUint8 ringing, ZelUint32 lastRing, ZelUint8 alerting,
                                                  ZelUint32 lastAlert)
{
    return SendResponse(client, replyTo, [&](ZelString *out, ZelUint32 id) {
        return ZelCsEpmpEndpointStatusResponseConstruct(out, id, &client->epId, conferenceId, routerId, ringing,
                                                        (ZelCsEpmpParserLastRingReasonType)lastRing, alerting,
                                                        (ZelCsEpmpParserLastAlertReasonType)lastAlert);
    });
}

ZelBool ZelCsEpmpClientSendAppMsgResponse(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                          ZelUint32 resultCode, const ZelDataBuffer *resultData)
{
    return SendResponse(client, replyTo, [&](ZelString *out, ZelUint32 id) {
        return ZelCsEpmpAppMsgResponseConstruct(out, id, &client->epId, (ZelCsEpmpParserResultCodeType)resultCode,
                                                resultData);
    });
}

ZelBool ZelCsEpmpClientSendError(ZelCsEpmpClient *client, ZelUint32 errVal, ZelUint32 messageId,
                                 ZelCsConnMgrConn *connection)
{
    if (client == NULL || connection == NULL)
        return ZEL_FALSE;
    ZelString text;
    if (ZelCsEpmpErrorConstruct(&text, messageId, &client->epId, (ZelCsEpmpParserMessageErrorType)errVal) == NULL)
        return ZEL_FALSE;
    return SendText(connection, &text);
}

void ZelCsEpmpClientSignalNoAck(ZelCsEpmpClient *client, ZelInt32 requestType, void *requestData)
{
    ZelCsEpmpClientCallbacks *c = &client->callbacks;
    void *u = client->userData;
    switch (requestType)
    {
    case ZEL_CS_EPMP_CLIENT_REQUEST_JOIN:
        c->joinAck(client, u, requestData, 0, 3, NULL, NULL, NULL);
        break;
    case ZEL_CS_EPMP_CLIENT_REQUEST_EXIT:
        c->exitAck(client, u, requestData, 0);
        break;
    case ZEL_CS_EPMP_CLIENT_REQUEST_HEARTBEAT:
        c->heartbeatAck(client, u, requestData, 0, 2);
        break;
    case ZEL_CS_EPMP_CLIENT_REQUEST_ENDPOINT_CHANGED:
        c->endpointChangedAck(client, u, requestData, 0, 0);
        break;
    case ZEL_CS_EPMP_CLIENT_REQUEST_APP_EVENT:
        c->appEventAck(client, u, requestData, 0, 0);
        break;
    case ZEL_CS_EPMP_CLIENT_REQUEST_CONN_CHECK:
        if (c->connCheckAck != NULL)
            c->connCheckAck(client, u, requestData, 0, NULL, NULL);
        break;
    default:
        break;
    }
}

void ZelCsEpmpClientContactRequestTimeout(ZelCsContactMgrContact *contact, void *clientData, ZelUint32,
                                          ZelInt32 requestType, void *requestData)
{
    ZelCsEpmpClient *client = (ZelCsEpmpClient *)clientData;
    ZelMutexLock(&client->lock);
    ZelBool current = contact == client->managerContact;
    ZelMutexUnlock(&client->lock);
    if (!current)
        return;
    EPMP_LOG(ZEL_LOG_LEVEL_INFO, "EpmpClient %s: no %s acknowledgement received from %s.", Id(client),
             ZelCsEpmpClientNotificationName((ZelUint32)requestType), ZelStringCStr(&contact->id));
    ZelCsEpmpClientSignalNoAck(client, requestType, requestData);
}

const char *ZelCsEpmpClientCommandName(ZelUint32 kind)
{
    static const char *const kNames[] = {"Connect",    "StartUpdates",  "JoinConf",  "LeaveConf",
                                         "StartRing",  "StopRing",      "StartAlert", "StopAlert",
                                         "EndpointStatus", "AppMsg",    "Reset"};
    return kind >= 1 && kind <= 11 ? kNames[kind - 1] : "UNKNOWN";
}

const char *ZelCsEpmpClientNotificationName(ZelUint32 kind)
{
    static const char *const kNames[] = {"Join", "Exit", "Heartbeat", "EndpointChanged", "AppEvent", "ConnCheck"};
    return kind >= 1 && kind <= 6 ? kNames[kind - 1] : "UNKNOWN";
}
