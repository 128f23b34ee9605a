// The EPMP client's receiving half: every text the manager sends is parsed,
// its version, sender and the manager's certificate checked, protocol
// errors answered with MessageErrors, the manager's Connect accepted or
// refused, acknowledgements and errors matched by MessageId to the open
// notification requests of the contact they arrived on, and commands handed
// to the owner's callbacks.
//
// Runs on the socket-engine thread that delivered the text. The client lock
// is taken only to compare with the manager contact and, for an incoming
// Connect, around the whole set-up including its response; every callback,
// other send and contact deletion happens without it.
#include "ZelCsEpmpClient.h"

#include "ZelLog.h"

#define EPMP_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsEpmpGetLogCategory(), __VA_ARGS__)

namespace
{

const char *Id(ZelCsEpmpClient *client) { return ZelStringCStr(&client->epId); }
const char *ContactId(ZelCsContactMgrContact *contact)
{
    return contact != NULL ? ZelStringCStr(&contact->id) : "NULL";
}

// Reads a command's fields and calls its slot; false when the fields cannot
// be read or the kind is unknown.
ZelBool DispatchCommand(ZelCsEpmpClient *client, const ZelCsEpmpMessage *message,
                        const ZelCsEpmpClientReplyTo *replyTo, const ZelString *senderId)
{
    ZelCsEpmpClientCallbacks *c = &client->callbacks;
    void *u = client->userData;
    switch (message->kind)
    {
    case 2:
        if (!ZelCsEpmpMessageGetCommandStartUpdates(message))
            return ZEL_FALSE;
        c->startUpdates(client, u, replyTo);
        return ZEL_TRUE;
    case 3:
    {
        ZelString *conferenceId = NULL, *displayName = NULL, *routerId = NULL, *routerAddress = NULL,
                  *routerInfo = NULL;
        ZelUint8 resume = 0;
        ZelDataBuffer *appInfo = NULL;
        if (!ZelCsEpmpMessageGetCommandJoinConf(message, &conferenceId, &displayName, &resume, &routerId,
                                                &routerAddress, &routerInfo, &appInfo))
            return ZEL_FALSE;
        c->joinConf(client, u, replyTo, conferenceId, displayName, resume, routerId, routerAddress, routerInfo,
                    appInfo);
        return ZEL_TRUE;
    }
    case 4:
        if (!ZelCsEpmpMessageGetCommandLeaveConf(message))
            return ZEL_FALSE;
        c->leaveConf(client, u, replyTo);
        return ZEL_TRUE;
    case 5:
    {
        ZelString *source = NULL;
        ZelUint32 duration = 0;
        ZelDataBuffer *ringInfo = NULL;
        if (!ZelCsEpmpMessageGetCommandStartRing(message, &source, &duration, &ringInfo))
            return ZEL_FALSE;
        c->startRing(client, u, replyTo, source, duration, ringInfo);
        return ZEL_TRUE;
    }
    case 6:
        if (!ZelCsEpmpMessageGetCommandStopRing(message))
            return ZEL_FALSE;
        c->stopRing(client, u, replyTo);
        return ZEL_TRUE;
    case 7:
    {
        ZelString *target = NULL;
        ZelDataBuffer *alertInfo = NULL;
        if (!ZelCsEpmpMessageGetCommandStartAlert(message, &target, &alertInfo))
            return ZEL_FALSE;
        c->startAlert(client, u, replyTo, target, alertInfo);
        return ZEL_TRUE;
    }
    case 8:
    {
        ZelCsEpmpParserStopAlertReasonType reason;
        if (!ZelCsEpmpMessageGetCommandStopAlert(message, &reason))
            return ZEL_FALSE;
        c->stopAlert(client, u, replyTo, (ZelUint32)reason);
        return ZEL_TRUE;
    }
    case 9:
        if (!ZelCsEpmpMessageGetCommandEndpointStatus(message))
            return ZEL_FALSE;
        c->endpointStatus(client, u, replyTo);
        return ZEL_TRUE;
    case 10:
    {
        ZelDataBuffer *appMsg = NULL;
        if (!ZelCsEpmpMessageGetCommandAppMsg(message, &appMsg))
            return ZEL_FALSE;
        c->appMsg(client, u, replyTo, appMsg);
        return ZEL_TRUE;
    }
    case 11:
    {
        ZelCsEpmpParserResetReasonType option;
        if (!ZelCsEpmpMessageGetCommandReset(message, &option))
            return ZEL_FALSE;
        c->reset(client, u, replyTo, (ZelUint32)option);
        return ZEL_TRUE;
    }
    default:
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: Unknown Command (%d) received from %s.", Id(client),
                 (int)message->kind, ZelStringCStr(senderId));
        return ZEL_FALSE;
    }
}

// A Connect on a connection no contact owns: the manager dialled in.
void IncomingConnect(ZelCsEpmpClient *client, const ZelCsEpmpClientReplyTo *replyTo, const ZelString *senderId,
                     const ZelString *epId, ZelBool accepted)
{
    const char *sender = ZelStringCStr(senderId);
    ZelMutexLock(&client->lock);
    if (client->addressSet)
    {
        ZelMutexUnlock(&client->lock);
        EPMP_LOG(ZEL_LOG_LEVEL_WARNING,
                 "EpmpClient %s: incoming connection from %s not allowed, responding with BadConnection.", Id(client),
                 sender);
        ZelCsEpmpClientSendError(client, ZEL_CS_EPMP_CLIENT_ERROR_BAD_CONNECTION, replyTo->messageId,
                                 replyTo->connection);
        return;
    }
    if (client->managerContact != NULL)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_WARNING,
                 "EpmpClient %s: incoming connection from %s when one already exists to %s, responding with "
                 "BadSenderId.",
                 Id(client), sender, ContactId(client->managerContact));
        ZelMutexUnlock(&client->lock);
        ZelCsEpmpClientSendError(client, ZEL_CS_EPMP_CLIENT_ERROR_BAD_SENDER_ID, replyTo->messageId,
                                 replyTo->connection);
        return;
    }
    ZelString localAddress;
    if (ZelCsConnMgrConnGetLocalAddressStr(replyTo->connection, &localAddress) == NULL)
    {
        ZelMutexUnlock(&client->lock);
        EPMP_LOG(ZEL_LOG_LEVEL_WARNING,
                 "EpmpClient %s: GetConnLocalAddressStr failed on incoming connection from %s, responding with "
                 "SysError.",
                 Id(client), sender);
        ZelCsEpmpClientSendError(client, ZEL_CS_EPMP_CLIENT_ERROR_SYS_ERROR, replyTo->messageId, replyTo->connection);
        return;
    }
    ZelCsContactMgrContact *contact = NULL;
    if (accepted)
    {
        client->secure = replyTo->connection->secure ? 1 : 0;
        contact = ZelCsContactMgrNewContact(&client->contactManager, senderId, client->secure, client);
        if (contact == NULL)
        {
            ZelMutexUnlock(&client->lock);
            ZelStringDestruct(&localAddress);
            EPMP_LOG(ZEL_LOG_LEVEL_WARNING,
                     "EpmpClient %s: ContactMgrNewContact failed on incoming connection from %s, responding with "
                     "SysError.",
                     Id(client), sender);
            ZelCsEpmpClientSendError(client, ZEL_CS_EPMP_CLIENT_ERROR_SYS_ERROR, replyTo->messageId,
                                     replyTo->connection);
            return;
        }
        client->managerContact = contact;
        if (!ZelCsContactMgrContactUseConn(contact, ZelCsContactMgrGetConnMgr(&client->contactManager),
                                           replyTo->connection))
        {
            client->managerContact = NULL;
            ZelMutexUnlock(&client->lock);
            ZelStringDestruct(&localAddress);
            ZelCsContactMgrDeleteContact(&client->contactManager, contact);
            ZelCsContactMgrContactRemoveReference(contact);
            EPMP_LOG(ZEL_LOG_LEVEL_WARNING,
                     "EpmpClient %s: UseConnection failed on incoming connection from %s, responding with SysError.",
                     Id(client), sender);
            ZelCsEpmpClientSendError(client, ZEL_CS_EPMP_CLIENT_ERROR_SYS_ERROR, replyTo->messageId,
                                     replyTo->connection);
            return;
        }
    }
    if (!ZelCsEpmpClientSendConnectResponse(client, replyTo, accepted ? 1 : 0))
    {
        if (contact != NULL)
            client->managerContact = NULL;
        ZelMutexUnlock(&client->lock);
        ZelStringDestruct(&localAddress);
        if (contact != NULL)
        {
            ZelCsContactMgrDeleteContact(&client->contactManager, contact);
            ZelCsContactMgrContactRemoveReference(contact);
        }
        EPMP_LOG(ZEL_LOG_LEVEL_WARNING,
                 "EpmpClient %s: ConnectResponse failed on incoming connection from %s, ignoring request.", Id(client),
                 sender);
        return;
    }
    ZelMutexUnlock(&client->lock);
    client->callbacks.connect(client, client->userData, epId, senderId, &localAddress, accepted ? 1 : 0);
    ZelStringDestruct(&localAddress);
}

}  // namespace

void ZelCsEpmpClientContactMsgReceived(ZelCsContactMgrContact *contact, void *clientData, ZelCsConnMgrConn *connection,
                                       const ZelUint8 *text, ZelUint32 length)
{
    ZelCsEpmpClient *client = (ZelCsEpmpClient *)clientData;
    EPMP_LOG(ZEL_LOG_LEVEL_INFO, "EpmpClient %s: message received from %s.", Id(client), ContactId(contact));
    ZelCsEpmpClientProcessMsg(client, contact, connection, text, length);
}

void ZelCsEpmpClientMsgReceived(ZelCsContactMgr *, void *clientData, ZelCsConnMgrConn *connection,
                                const ZelUint8 *text, ZelUint32 length)
{
    ZelCsEpmpClient *client = (ZelCsEpmpClient *)clientData;
    EPMP_LOG(ZEL_LOG_LEVEL_INFO, "EpmpClient %s: message received on unassociated connection %p.", Id(client),
             (void *)connection);
    ZelCsEpmpClientProcessMsg(client, NULL, connection, text, length);
}

void ZelCsEpmpClientProcessMsg(ZelCsEpmpClient *client, ZelCsContactMgrContact *contact,
                               ZelCsConnMgrConn *connection, const ZelUint8 *text, ZelUint32 length)
{
    if (client == NULL || connection == NULL || text == NULL)
        return;
    ZelCsEpmpMessage message;
    if (ZelCsEpmpMessageConstruct(&message, (const char *)text, length) == NULL)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_WARNING, "EpmpClient %s: parsing error on message from %s.", Id(client),
                 ContactId(contact));
        return;
    }
    ZelString *version = NULL, *senderId = NULL;
    ZelUint32 messageId = 0, messageType = 0;
    if (!ZelCsEpmpMessageGetInfo(&message, &version, &senderId, &messageId, &messageType))
    {
        ZelCsEpmpMessageDestruct(&message);
        EPMP_LOG(ZEL_LOG_LEVEL_WARNING, "EpmpClient %s: message info error in message from %s.", Id(client),
                 ContactId(contact));
        return;
    }
    const char *sender = ZelStringCStr(senderId);
    if (!ZelCsEpmpVersionIsCompatible(version))
    {
        EPMP_LOG(ZEL_LOG_LEVEL_WARNING, "EpmpClient %s: recived message with an incompatible version (%s) from %s.",
                 Id(client), ZelStringCStr(version), contact != NULL ? ContactId(contact) : sender);
        if (messageType == ZEL_CS_EPMP_MESSAGE_COMMAND)
            ZelCsEpmpClientSendError(client, ZEL_CS_EPMP_CLIENT_ERROR_BAD_VERSION, messageId, connection);
        ZelCsEpmpMessageDestruct(&message);
        return;
    }
    if (contact != NULL && !ZelStringEqual(senderId, &contact->id) && ZelCsEpmpGetCompatibilityMode() != 204)
        EPMP_LOG(ZEL_LOG_LEVEL_DEBUG, "EpmpClient %s: message from %s had a bad sender id (%s).", Id(client),
                 ContactId(contact), sender);
    switch (messageType)
    {
    case ZEL_CS_EPMP_MESSAGE_COMMAND:
    {
        EPMP_LOG(ZEL_LOG_LEVEL_INFO, "EpmpClient %s: %s Command received from %s.", Id(client),
                 ZelCsEpmpClientCommandName(message.kind), sender);
        if (!ZelCsEpmpClientVerifySm(client, connection))
        {
            EPMP_LOG(ZEL_LOG_LEVEL_ERROR,
                     "EpmpClient %s: Security check of SarvoManager failed on command from %s, responding with "
                     "BadConnection.",
                     Id(client), sender);
            ZelCsEpmpClientSendError(client, ZEL_CS_EPMP_CLIENT_ERROR_BAD_CONNECTION, messageId, connection);
            break;
        }
        ZelCsEpmpClientReplyTo replyTo = {connection, messageId};
        if (contact != NULL)
        {
            ZelCsEpmpClientProcessCommand(client, &message, &replyTo, senderId, contact);
            break;
        }
        ZelCsContactMgrContact *known = ZelCsContactMgrGetContactById(&client->contactManager, senderId);
        if (known == NULL)
        {
            ZelCsEpmpClientProcessCommand(client, &message, &replyTo, senderId, NULL);
            break;
        }
        EPMP_LOG(ZEL_LOG_LEVEL_INFO, "EpmpClient %s: Notification from %s on a new connection. Switching.",
                 Id(client), sender);
        if (ZelCsContactMgrContactUseConn(known, ZelCsContactMgrGetConnMgr(&client->contactManager), connection))
            ZelCsEpmpClientProcessCommand(client, &message, &replyTo, senderId, known);
        else
        {
            EPMP_LOG(ZEL_LOG_LEVEL_ERROR,
                     "EpmpClient %s: Could not switch %s to new connection, UseConnection failed, responding with "
                     "BadConnection.",
                     Id(client), sender);
            ZelCsEpmpClientSendError(client, ZEL_CS_EPMP_CLIENT_ERROR_BAD_CONNECTION, messageId, connection);
        }
        ZelCsContactMgrContactRemoveReference(known);
        break;
    }
    case ZEL_CS_EPMP_MESSAGE_RESPONSE:
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: recived a Response from %s. This is not allowed.", Id(client),
                 sender);
        break;
    case ZEL_CS_EPMP_MESSAGE_NOTIFICATION:
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: recived a Notification from %s. This is not allowed.",
                 Id(client), sender);
        ZelCsEpmpClientSendError(client, ZEL_CS_EPMP_CLIENT_ERROR_NOTIFICATION_UNEXPECTED, messageId, connection);
        break;
    case ZEL_CS_EPMP_MESSAGE_ACKNOWLEDGEMENT:
    {
        EPMP_LOG(ZEL_LOG_LEVEL_INFO, "EpmpClient %s: %s Acknowledgement received from %s.", Id(client),
                 ZelCsEpmpClientNotificationName(message.kind), sender);
        if (contact == NULL)
        {
            EPMP_LOG(ZEL_LOG_LEVEL_WARNING, "EpmpClient %s: acknowledgement received from unknown contact %s.",
                     Id(client), sender);
            break;
        }
        ZelInt32 requestType = 0;
        void *requestData = NULL;
        if (ZelCsContactMgrContactRequestComplete(contact, messageId, &requestType, &requestData))
            ZelCsEpmpClientProcessAck(client, &message, requestType, requestData, senderId, connection);
        else
            EPMP_LOG(ZEL_LOG_LEVEL_WARNING, "EpmpClient %s: spurious acknowledgement received from %s.", Id(client),
                     sender);
        break;
    }
    case ZEL_CS_EPMP_MESSAGE_ERROR:
    {
        if (contact == NULL)
            break;
        ZelInt32 requestType = 0;
        void *requestData = NULL;
        if (ZelCsContactMgrContactRequestComplete(contact, messageId, &requestType, &requestData))
        {
            EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: %s Acknowledgement from %s is an error (%d), signaling NoAck.",
                     Id(client), ZelCsEpmpClientNotificationName((ZelUint32)requestType), sender, (int)message.kind);
            ZelCsEpmpClientSignalNoAck(client, requestType, requestData);
        }
        else
            EPMP_LOG(ZEL_LOG_LEVEL_WARNING, "EpmpClient %s: spurious error (%d) received from %s.", Id(client),
                     (int)message.kind, sender);
        break;
    }
    default:
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: unknown message type received from %s.", Id(client), sender);
        break;
    }
    ZelCsEpmpMessageDestruct(&message);
}

void ZelCsEpmpClientProcessCommand(ZelCsEpmpClient *client, const ZelCsEpmpMessage *message,
                                   const ZelCsEpmpClientReplyTo *replyTo, const ZelString *senderId,
                                   ZelCsContactMgrContact *contact)
{
    const char *sender = ZelStringCStr(senderId);
    if (contact != NULL)
    {
        ZelMutexLock(&client->lock);
        ZelBool current = contact == client->managerContact;
        ZelMutexUnlock(&client->lock);
        if (!current)
        {
            EPMP_LOG(ZEL_LOG_LEVEL_INFO,
                     "EpmpClient %s: Command received on old contact (%s), responding with Disconnecting.", Id(client),
                     ContactId(contact));
            ZelCsEpmpClientSendError(client, ZEL_CS_EPMP_CLIENT_ERROR_DISCONNECTING, replyTo->messageId,
                                     replyTo->connection);
            return;
        }
    }
    else if (message->kind != ZEL_CS_EPMP_CLIENT_COMMAND_CONNECT)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_INFO,
                 "EpmpClient %s: Did not receive Connect message from new contact (%s), responding with "
                 "ConnectExpected.",
                 Id(client), sender);
        ZelCsEpmpClientSendError(client, ZEL_CS_EPMP_CLIENT_ERROR_CONNECT_EXPECTED, replyTo->messageId,
                                 replyTo->connection);
        return;
    }
    if (message->kind == ZEL_CS_EPMP_CLIENT_COMMAND_CONNECT)
    {
        ZelString *epId = NULL;
        if (ZelCsEpmpMessageGetCommandConnect(message, &epId))
        {
            ZelBool accepted = ZelStringEqual(epId, &client->epId);
            if (contact == NULL)
            {
                IncomingConnect(client, replyTo, senderId, epId, accepted);
                return;
            }
            ZelCsEpmpClientSendConnectResponse(client, replyTo, accepted ? 1 : 0);
            if (accepted)
                return;
            ZelString localAddress;
            ZelString *local = ZelCsConnMgrConnGetLocalAddressStr(replyTo->connection, &localAddress);
            client->callbacks.connect(client, client->userData, epId, senderId, local, 0);
            if (local != NULL)
                ZelStringDestruct(&localAddress);
            return;
        }
    }
    else if (DispatchCommand(client, message, replyTo, senderId))
        return;
    EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: Command from %s could not be processed, responding with BadMessage.",
             Id(client), sender);
    ZelCsEpmpClientSendError(client, ZEL_CS_EPMP_CLIENT_ERROR_BAD_MESSAGE, replyTo->messageId, replyTo->connection);
}

void ZelCsEpmpClientProcessAck(ZelCsEpmpClient *client, const ZelCsEpmpMessage *message, ZelInt32 requestType,
                               void *requestData, const ZelString *senderId, ZelCsConnMgrConn *connection)
{
    const char *sender = ZelStringCStr(senderId);
    if (message->kind != (ZelUint32)requestType)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: Ack mismatch. Expected a %s Ack, got a %s Ack, signaling NoAck.",
                 Id(client), ZelCsEpmpClientNotificationName((ZelUint32)requestType),
                 ZelCsEpmpClientNotificationName(message->kind));
        ZelCsEpmpClientSignalNoAck(client, requestType, requestData);
        return;
    }
    if (!ZelCsEpmpClientVerifySm(client, connection))
    {
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: Security check of SarvoManager failed, signaling NoAck.",
                 Id(client));
        ZelCsEpmpClientSignalNoAck(client, requestType, requestData);
        return;
    }
    ZelCsEpmpClientCallbacks *c = &client->callbacks;
    void *u = client->userData;
    ZelBool ok = ZEL_FALSE;
    switch (message->kind)
    {
    case ZEL_CS_EPMP_CLIENT_REQUEST_JOIN:
    {
        ZelCsEpmpParserRejectCodeType rejectCode;
        ZelString *version = NULL, *sessionId = NULL, *participantId = NULL;
        ok = ZelCsEpmpMessageGetAcknowledgementJoin(message, &rejectCode, &version, &sessionId, &participantId);
        if (ok)
            c->joinAck(client, u, requestData, 1, (ZelUint32)rejectCode, version, sessionId, participantId);
        break;
    }
    case ZEL_CS_EPMP_CLIENT_REQUEST_EXIT:
        ok = ZelCsEpmpMessageGetAcknowledgementExit(message);
        if (ok)
            c->exitAck(client, u, requestData, 1);
        break;
    case ZEL_CS_EPMP_CLIENT_REQUEST_HEARTBEAT:
    {
        ZelCsEpmpParserHeartbeatStatusType status;
        ok = ZelCsEpmpMessageGetAcknowledgementHeartbeat(message, &status);
        if (ok)
            c->heartbeatAck(client, u, requestData, 1, (ZelUint32)status);
        break;
    }
    case ZEL_CS_EPMP_CLIENT_REQUEST_ENDPOINT_CHANGED:
    {
        ZelCsEpmpParserResultCodeType resultCode;
        ok = ZelCsEpmpMessageGetAcknowledgementEndpointChanged(message, &resultCode);
        if (ok)
            c->endpointChangedAck(client, u, requestData, 1, (ZelUint32)resultCode);
        break;
    }
    case ZEL_CS_EPMP_CLIENT_REQUEST_APP_EVENT:
    {
        ZelCsEpmpParserResultCodeType resultCode;
        ok = ZelCsEpmpMessageGetAcknowledgementAppEvent(message, &resultCode);
        if (ok)
            c->appEventAck(client, u, requestData, 1, (ZelUint32)resultCode);
        break;
    }
    case ZEL_CS_EPMP_CLIENT_REQUEST_CONN_CHECK:
    {
        ZelString localAddress;
        ok = ZelCsEpmpMessageGetAcknowledgementConnCheck(message) &&
             ZelCsConnMgrConnGetLocalAddressStr(connection, &localAddress) != NULL;
        if (ok)
        {
            if (c->connCheckAck != NULL)
                c->connCheckAck(client, u, requestData, 1, senderId, &localAddress);
            ZelStringDestruct(&localAddress);
        }
        break;
    }
    default:
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: Unknown Acknowledgement (%d) received from %s.", Id(client),
                 (int)requestType, sender);
        break;
    }
    if (!ok)
    {
        EPMP_LOG(ZEL_LOG_LEVEL_ERROR, "EpmpClient %s: %s Acknowledgement from %s could not be processed, signaling NoAck.",
                 Id(client), ZelCsEpmpClientNotificationName((ZelUint32)requestType), sender);
        ZelCsEpmpClientSignalNoAck(client, requestType, requestData);
    }
}
