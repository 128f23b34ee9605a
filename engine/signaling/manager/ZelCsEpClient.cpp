// The endpoint client's protocol state machine.
//
// States and transitions (function behind each):
//   NotStarted  --start, address known-->      Joining          (Start, ZelCsEpClientJoinStart)
//   NotStarted  --start, no address-->         WaitConnect      (Start)
//   WaitConnect --matching Connect-->          Joining          (ZelCsEpClientReceivedConnect, ZelCsEpClientJoinStart)
//   WaitConnect --other endpoint's Connect-->  Idle             (ZelCsEpClientReceivedConnect)
//   Joining     --JoinAck OK/WaitAuth-->       WaitStartUpdating
//                                              (ZelCsEpClientReceivedJoinAck, ZelCsEpClientJoinAccepted)
//   Joining     --JoinAck refused-->           Idle             (ZelCsEpClientReceivedJoinAck)
//   Joining     --120 s NoComms, allowed tick--> restart        (ZelCsEpClientHeartbeatTimer, ZelCsEpClientRestart)
//   WaitStartUpdating --StartUpdates-->        Running          (ZelCsEpClientReceivedStartUpdates)
//   WaitStartUpdating, Running --NoComms at an allowed tick--> restart (ZelCsEpClientHeartbeatTimer)
//   WaitStartUpdating, Running --HeartbeatAck Rejoin--> Joining (ZelCsEpClientReceivedHeartbeatAck)
//   WaitStartUpdating, Running --HeartbeatAck bad, Reset--> Idle
//   WaitStartUpdating, Running --Exit-->       WaitExitAck / Idle (Exit)
//   WaitExitAck --ExitAck or time-out-->       Idle             (ZelCsEpClientReceivedExitAck)
//   any but NotStarted, Stopped --restart-->   Disconnected, then Joining or WaitConnect (ZelCsEpClientRestart)
//   any         --stop-->                      Stopped          (Stop)
// Idle ends the protocol until the address changes; Stopped is final.
// CheckInvariants runs after each transition.
#include "ZelCsEpClient.h"

#include <openssl/crypto.h>
#include <string.h>

#include "ZelCsUtils.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelUtils.h"

#define EP_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsEpClientGetLogCategory(), __VA_ARGS__)

namespace
{

ZelInt32 s_category = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 s_refCount = 0;

const ZelInitTablePair kModuleTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
    {ZelCsEpmpInitialize, ZelCsEpmpUninitialize},
    {ZelCsContactMgrInitialize, ZelCsContactMgrUninitialize},
};
const ZelUint32 kModuleTableSize = sizeof kModuleTable / sizeof kModuleTable[0];

const ZelUint32 kResultOk = 0;
const ZelUint32 kResultReject = 1;

ZelCsEpClient *Owner(void *userData) { return (ZelCsEpClient *)userData; }
const char *Id(ZelCsEpClient *client) { return ZelStringCStr(ZelCsEpmpClientGetEpId(&client->epmpClient)); }
const char *OrNull(const ZelString *s) { return s != NULL ? ZelStringCStr(s) : "NULL"; }
ZelBool Joined(ZelCsEpClient *client)
{
    return client->state == ZELCSEPCLIENT_State_WaitStartUpdating || client->state == ZELCSEPCLIENT_State_Running;
}

void CheckInvariants(const ZelCsEpClient *client)
{
#ifndef NDEBUG
    ZEL_ASSERT(client->state <= ZELCSEPCLIENT_State_Stopped);
    ZEL_ASSERT(client->status <= ZELCSEPCLIENT_Status_InternalError);
    ZEL_ASSERT(client->heartbeatTimeoutNs >= 20 * ZEL_TIME_NS_PER_SEC);
    // Waiting for the manager's Connect only makes sense without an address.
    ZEL_ASSERT(client->state != ZELCSEPCLIENT_State_WaitConnect || !client->joinByEndpoint);
    // Nothing is outstanding before the first start.
    ZEL_ASSERT(client->state != ZELCSEPCLIENT_State_NotStarted ||
               (!client->joinPending && !client->heartbeatPending));
#else
    (void)client;
#endif
}

void SetState(ZelCsEpClient *client, ZelUint32 state)
{
    client->state = state;
    CheckInvariants(client);
}

// Mutex held.
void ZelCsEpClientChangeStatus(ZelCsEpClient *client, ZelUint32 status)
{
    if (status == client->status)
        return;
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s status changed to %s.", Id(client), ZelCsEpClientStatusName(status));
    client->status = status;
    CheckInvariants(client);
    client->callbacks.statusChanged(client, client->userData, status, client->state);
}

ZelBool SendJoin(ZelCsEpClient *client, const ZelString *localAddress)
{
    if (ZelCsEpmpGetCompatibilityMode() == 204)
        return ZelCsEpmpClientSendJoin(&client->epmpClient, NULL, NULL, client->sessionIdPtr,
                                       client->endpointNamePtr, NULL, NULL, 0);
    return ZelCsEpmpClientSendJoin(&client->epmpClient, NULL, localAddress, client->sessionIdPtr,
                                   client->endpointNamePtr, client->locationTagPtr, client->externalAddressPtr,
                                   client->heartbeatTimeout);
}

// Mutex held.
void ZelCsEpClientJoinStart(ZelCsEpClient *client, ZelBool resetStatus)
{
    SetState(client, ZELCSEPCLIENT_State_Joining);
    client->joinStartTime = ZelTimeGetCurrentMonotonicTime();
    client->joinTimeoutStatus = ZELCSEPCLIENT_Status_NoComms;
    if (resetStatus)
        ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_OK);
    client->joinPending = 0;
    if (ZelCsEpmpGetCompatibilityMode() == 204)
    {
        if (SendJoin(client, NULL))
            client->joinPending = 1;
        else
            EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s: Join send failed.", Id(client));
        return;
    }
    if (ZelCsEpmpClientSendConnCheck(&client->epmpClient, NULL))
        client->joinPending = 1;
    else
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s: ConnCheck send failed.", Id(client));
}

// Mutex held on entry and exit; released around the manager's disconnect.
ZelBool ZelCsEpClientRestart(ZelCsEpClient *client, ZelBool resetBackoff)
{
    if (client->state == ZELCSEPCLIENT_State_NotStarted || client->state == ZELCSEPCLIENT_State_Stopped)
        return ZEL_FALSE;
    SetState(client, ZELCSEPCLIENT_State_Disconnected);
    ZelMutexUnlock(&client->mutex);
    ZelCsEpmpClientDisconnectSm(&client->epmpClient);
    ZelMutexLock(&client->mutex);
    if (client->state != ZELCSEPCLIENT_State_Disconnected)
        return ZEL_TRUE;
    if (resetBackoff)
        client->backoffCount = 0;
    client->heartbeatPending = 0;
    if (client->joinByEndpoint)
    {
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s Sending Join (after disconnect) to SarvoManager.", Id(client));
        ZelCsEpClientJoinStart(client, resetBackoff);
    }
    else
    {
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s waiting for SarvoManager to connect.", Id(client));
        SetState(client, ZELCSEPCLIENT_State_WaitConnect);
        if (resetBackoff)
            ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_OK);
    }
    return ZEL_TRUE;
}

// Mutex held; receivedAt is when the acknowledgement arrived.
void ZelCsEpClientJoinAccepted(ZelCsEpClient *client, ZelUint8 authorized, ZelTime receivedAt)
{
    SetState(client, ZELCSEPCLIENT_State_WaitStartUpdating);
    client->authorized = authorized;
    client->joinTime = client->lastHeartbeatAckTime = receivedAt;
    ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_OK);
}

// Keeps a copy of value (or marks it absent); mutex held.
void StoreOptional(ZelString *storage, ZelString **pointer, const ZelString *value)
{
    if (value == NULL || ZelStringLength(value) == 0)
    {
        *pointer = NULL;
        return;
    }
    *pointer = ZelStringAssign(storage, value) != NULL ? storage : NULL;
}

void ZelCsEpClientHeartbeatTimer(ZelTimer *timer, void *data)
{
    ZelCsEpClient *client = (ZelCsEpClient *)data;
    EP_LOG(ZEL_LOG_LEVEL_DEBUG, "EpClient %s heartbeat timer executing.", Id(client));
    ZelMutexLock(&client->mutex);
    if (client->state == ZELCSEPCLIENT_State_Stopped)
    {
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s heartbeat timer not rescheduled.", Id(client));
        ZelMutexUnlock(&client->mutex);
        return;
    }
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (client->state == ZELCSEPCLIENT_State_Joining)
    {
        ZelTime elapsed = now - client->joinStartTime;
        if (elapsed >= ZEL_CS_EP_CLIENT_JOIN_LIMIT)
            ZelCsEpClientChangeStatus(client, client->joinTimeoutStatus);
        if (!client->joinPending && ZelCsEpClientHeartbeatAttemptRequest(client))
        {
            if (client->status == ZELCSEPCLIENT_Status_NoComms && elapsed >= ZEL_CS_EP_CLIENT_RESTART_LIMIT)
                ZelCsEpClientRestart(client, ZEL_FALSE);
            else if (ZelCsEpmpGetCompatibilityMode() == 204)
            {
                EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s resending join to SarvoManager.", Id(client));
                if (SendJoin(client, NULL))
                    client->joinPending = 1;
                else
                    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s join resend failed.", Id(client));
            }
            else
            {
                EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s resending ConnCheck to SarvoManager.", Id(client));
                if (ZelCsEpmpClientSendConnCheck(&client->epmpClient, NULL))
                    client->joinPending = 1;
                else
                    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s ConnCheck resend failed.", Id(client));
            }
        }
    }
    if (Joined(client))
    {
        if (now - client->lastHeartbeatAckTime >= client->heartbeatTimeoutNs)
            ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_NoComms);
        if (!client->heartbeatPending && ZelCsEpClientHeartbeatAttemptRequest(client))
        {
            if (client->status == ZELCSEPCLIENT_Status_NoComms)
                ZelCsEpClientRestart(client, ZEL_FALSE);
            else
            {
                EP_LOG(ZEL_LOG_LEVEL_DEBUG, "EpClient %s sending heartbeat.", Id(client));
                if (ZelCsEpmpClientSendHeartbeat(&client->epmpClient, NULL))
                    client->heartbeatPending = 1;
                else
                    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s heartbeat send failed.", Id(client));
            }
        }
    }
    if (client->state != ZELCSEPCLIENT_State_Stopped)
        ZelTimerStart(timer, ZEL_CS_EP_CLIENT_HEARTBEAT_PERIOD);
    ZelMutexUnlock(&client->mutex);
}

// Sends a result-code response under the mutex; the command's name for the
// failure record.
ZelBool Respond(ZelCsEpClient *client, ZelBool (*send)(ZelCsEpmpClient *, const ZelCsEpmpClientReplyTo *, ZelUint32),
                const ZelCsEpmpClientReplyTo *replyTo, ZelUint32 resultCode)
{
    return send(&client->epmpClient, replyTo, resultCode);
}

// A command accepted only in Running that is answered before its callback
// (LeaveConf, StopRing, StopAlert).
template <class Call>
void AnswerThenCall(ZelCsEpClient *client, const char *name,
                    ZelBool (*send)(ZelCsEpmpClient *, const ZelCsEpmpClientReplyTo *, ZelUint32),
                    const ZelCsEpmpClientReplyTo *replyTo, Call call)
{
    ZelMutexLock(&client->mutex);
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s %s received.", Id(client), name);
    if (client->state != ZELCSEPCLIENT_State_Running)
    {
        Respond(client, send, replyTo, kResultReject);
        EP_LOG(ZEL_LOG_LEVEL_WARNING, "EpClient %s received unexpected %s command, rejected.", Id(client), name);
        ZelMutexUnlock(&client->mutex);
        return;
    }
    if (!Respond(client, send, replyTo, kResultOk))
    {
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s %s response send failed.", Id(client), name);
        ZelMutexUnlock(&client->mutex);
        return;
    }
    ZelMutexUnlock(&client->mutex);
    call();
}

// A command the application answers (JoinConf, StartRing, StartAlert):
// handed over in Running, refused otherwise. The arrival record is written
// by the caller under the mutex.
template <class Call>
void HandOver(ZelCsEpClient *client, const char *name,
              ZelBool (*send)(ZelCsEpmpClient *, const ZelCsEpmpClientReplyTo *, ZelUint32),
              const ZelCsEpmpClientReplyTo *replyTo, Call call)
{
    if (client->state != ZELCSEPCLIENT_State_Running)
    {
        Respond(client, send, replyTo, kResultReject);
        EP_LOG(ZEL_LOG_LEVEL_WARNING, "EpClient %s received unexpected %s command, rejected.", Id(client), name);
        ZelMutexUnlock(&client->mutex);
        return;
    }
    ZelMutexUnlock(&client->mutex);
    call();
}

const char *YesNo(const void *p) { return p != NULL ? "yes" : "No"; }

// --- handlers given to the EPMP client --------------------------------------

void ZelCsEpClientReceivedStartUpdates(ZelCsEpmpClient *, void *userData, const ZelCsEpmpClientReplyTo *replyTo)
{
    ZelCsEpClient *client = Owner(userData);
    ZelMutexLock(&client->mutex);
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s StartUpdates received.", Id(client));
    if (client->state == ZELCSEPCLIENT_State_WaitStartUpdating)
    {
        if (!ZelCsEpmpClientSendStartUpdatesResponse(&client->epmpClient, replyTo, kResultOk))
        {
            EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s StartUpdates response send failed.", Id(client));
            ZelMutexUnlock(&client->mutex);
            return;
        }
        SetState(client, ZELCSEPCLIENT_State_Running);
        ZelMutexUnlock(&client->mutex);
        client->callbacks.startUpdates(client, client->userData);
        return;
    }
    ZelBool running = client->state == ZELCSEPCLIENT_State_Running;
    ZelCsEpmpClientSendStartUpdatesResponse(&client->epmpClient, replyTo, running ? kResultOk : kResultReject);
    EP_LOG(ZEL_LOG_LEVEL_WARNING, "EpClient %s received unexpected StartUpdates command, %s.", Id(client),
           running ? "ignoring" : "rejected");
    ZelMutexUnlock(&client->mutex);
}

void ZelCsEpClientReceivedJoinConf(ZelCsEpmpClient *, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                                   const ZelString *conferenceId, const ZelString *displayName, ZelUint8 resume,
                                   const ZelString *routerId, const ZelString *routerAddress, const ZelString *routerInfo,
                                   const ZelDataBuffer *appInfo)
{
    ZelCsEpClient *client = Owner(userData);
    ZelMutexLock(&client->mutex);
    EP_LOG(ZEL_LOG_LEVEL_INFO,
           "EpClient %s JoinConf received (conferenceId:%s, displayName=%s, resume=%s, routerId=%s, routerAddr=%s, "
           "routerInfo=%s, appInfo=%s).",
           Id(client), OrNull(conferenceId), OrNull(displayName), resume ? "Yes" : "No", OrNull(routerId),
           OrNull(routerAddress), OrNull(routerInfo), YesNo(appInfo));
    HandOver(client, "JoinConf", ZelCsEpmpClientSendJoinConfResponse, replyTo, [&] {
        client->callbacks.joinConf(client, client->userData, replyTo, conferenceId, displayName, resume, routerId,
                                   routerAddress, routerInfo, appInfo);
    });
}

void ZelCsEpClientReceivedLeaveConf(ZelCsEpmpClient *, void *userData, const ZelCsEpmpClientReplyTo *replyTo)
{
    ZelCsEpClient *client = Owner(userData);
    AnswerThenCall(client, "LeaveConf", ZelCsEpmpClientSendLeaveConfResponse, replyTo,
                   [&] { client->callbacks.leaveConf(client, client->userData); });
}

void ZelCsEpClientReceivedStartRing(ZelCsEpmpClient *, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                                    const ZelString *source, ZelUint32 duration, const ZelDataBuffer *ringInfo)
{
    ZelCsEpClient *client = Owner(userData);
    ZelMutexLock(&client->mutex);
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s StartRing received (source:%s, duration=%u, ringInfo=%s).", Id(client),
           OrNull(source), (unsigned)duration, YesNo(ringInfo));
    HandOver(client, "StartRing", ZelCsEpmpClientSendStartRingResponse, replyTo, [&] {
        client->callbacks.startRing(client, client->userData, replyTo, source, duration, ringInfo);
    });
}

void ZelCsEpClientReceivedStopRing(ZelCsEpmpClient *, void *userData, const ZelCsEpmpClientReplyTo *replyTo)
{
    ZelCsEpClient *client = Owner(userData);
    AnswerThenCall(client, "StopRing", ZelCsEpmpClientSendStopRingResponse, replyTo,
                   [&] { client->callbacks.stopRing(client, client->userData); });
}

void ZelCsEpClientReceivedStartAlert(ZelCsEpmpClient *, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                                     const ZelString *target, const ZelDataBuffer *alertInfo)
{
    ZelCsEpClient *client = Owner(userData);
    ZelMutexLock(&client->mutex);
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s StartAlert received (target:%s, alertInfo=%s).", Id(client),
           OrNull(target), YesNo(alertInfo));
    HandOver(client, "StartAlert", ZelCsEpmpClientSendStartAlertResponse, replyTo,
             [&] { client->callbacks.startAlert(client, client->userData, replyTo, target, alertInfo); });
}

void ZelCsEpClientReceivedStopAlert(ZelCsEpmpClient *, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                                    ZelUint32 reason)
{
    ZelCsEpClient *client = Owner(userData);
    AnswerThenCall(client, "StopAlert", ZelCsEpmpClientSendStopAlertResponse, replyTo,
                   [&] { client->callbacks.stopAlert(client, client->userData, reason); });
}

void ZelCsEpClientReceivedEndpointStatus(ZelCsEpmpClient *, void *userData, const ZelCsEpmpClientReplyTo *replyTo)
{
    ZelCsEpClient *client = Owner(userData);
    ZelMutexLock(&client->mutex);
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s EndpointStatus received.", Id(client));
    if (!Joined(client))
    {
        EP_LOG(ZEL_LOG_LEVEL_WARNING, "EpClient %s received unexpected EndpointStatus command, ignoring.", Id(client));
        ZelMutexUnlock(&client->mutex);
        return;
    }
    ZelString conferenceId, routerId;
    if (ZelStringConstructDefault(&conferenceId, ZelAllocatorGetDefault()) == NULL)
    {
        EP_LOG(ZEL_LOG_LEVEL_ERROR,
               "EpClient %s StringConstructDefault error creating EndpointStatus conference response, ignoring.",
               Id(client));
        ZelMutexUnlock(&client->mutex);
        return;
    }
    if (ZelStringConstructDefault(&routerId, ZelAllocatorGetDefault()) == NULL)
    {
        EP_LOG(ZEL_LOG_LEVEL_ERROR,
               "EpClient %s StringConstructDefault error creating EndpointStatus routerId response, ignoring.",
               Id(client));
        ZelStringDestruct(&conferenceId);
        ZelMutexUnlock(&client->mutex);
        return;
    }
    ZelUint8 ringing = 0, alerting = 0;
    ZelUint32 lastRing = 0, lastAlert = 0;
    ZelMutexUnlock(&client->mutex);
    client->callbacks.endpointStatus(client, client->userData, &conferenceId, &routerId, &ringing, &lastRing,
                                     &alerting, &lastAlert);
    ZelMutexLock(&client->mutex);
    if (Joined(client))
    {
        if (!ZelCsEpmpClientSendEndpointStatusResponse(&client->epmpClient, replyTo, &conferenceId, &routerId, ringing,
                                                       lastRing, alerting, lastAlert))
            EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s EndpointStatus response send failed.", Id(client));
    }
    else
        EP_LOG(ZEL_LOG_LEVEL_WARNING, "EpClient %s stopped during EndpointStatus command, ignoring.", Id(client));
    ZelMutexUnlock(&client->mutex);
    ZelStringDestruct(&routerId);
    ZelStringDestruct(&conferenceId);
}

void ZelCsEpClientReceivedAppMsg(ZelCsEpmpClient *, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                                 const ZelDataBuffer *appMsg)
{
    ZelCsEpClient *client = Owner(userData);
    ZelMutexLock(&client->mutex);
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s AppMsg received.", Id(client));
    if (!Joined(client))
    {
        ZelCsEpmpClientSendAppMsgResponse(&client->epmpClient, replyTo, kResultReject, NULL);
        EP_LOG(ZEL_LOG_LEVEL_WARNING, "EpClient %s received unexpected AppMsg command, rejected.", Id(client));
        ZelMutexUnlock(&client->mutex);
        return;
    }
    ZelMutexUnlock(&client->mutex);
    client->callbacks.appMsg(client, client->userData, replyTo, appMsg);
}

void ZelCsEpClientReceivedReset(ZelCsEpmpClient *, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                                ZelUint32 resetOption)
{
    ZelCsEpClient *client = Owner(userData);
    ZelMutexLock(&client->mutex);
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s Reset received (resetOption:%d).", Id(client), (int)resetOption);
    if (!Joined(client))
    {
        ZelCsEpmpClientSendResetResponse(&client->epmpClient, replyTo, kResultReject);
        EP_LOG(ZEL_LOG_LEVEL_WARNING, "EpClient %s received unexpected Reset command, rejected.", Id(client));
        ZelMutexUnlock(&client->mutex);
        return;
    }
    if (!ZelCsEpmpClientSendResetResponse(&client->epmpClient, replyTo, kResultOk))
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s Reset response send failed.", Id(client));
    static const ZelUint32 kStatusOf[] = {ZELCSEPCLIENT_Status_ShutdownRequested,
                                          ZELCSEPCLIENT_Status_RestartRequested,
                                          ZELCSEPCLIENT_Status_RebootRequested, ZELCSEPCLIENT_Status_ClearRequested};
    SetState(client, ZELCSEPCLIENT_State_Idle);
    if (resetOption < 4)
        ZelCsEpClientChangeStatus(client, kStatusOf[resetOption]);
    else
    {
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s received unknown reset option, dropping communications.", Id(client));
        ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_BadComms);
    }
    ZelMutexUnlock(&client->mutex);
}

void ZelCsEpClientReceivedJoinAck(ZelCsEpmpClient *, void *userData, void *, ZelUint8 received, ZelUint32 rejectCode,
                                  const ZelString *version, const ZelString *sessionId, const ZelString *participantId)
{
    ZelCsEpClient *client = Owner(userData);
    ZelTime receivedAt = ZelTimeGetCurrentMonotonicTime();
    // Logged under the lock, so a timer that runs after the record sees the
    // acknowledgement's effect.
    ZelMutexLock(&client->mutex);
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s JoinAck %s (rejectCode=%d, sysVersion=%s, sessionId=%s, participantId=%s)",
           Id(client), received ? "received" : "timeout", (int)rejectCode,
           received ? OrNull(version) : "NONE", received ? OrNull(sessionId) : "NONE",
           received ? OrNull(participantId) : "NONE");
    client->joinPending = 0;
    if (client->state != ZELCSEPCLIENT_State_Joining)
    {
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s unexpected JoinAck.", Id(client));
        ZelMutexUnlock(&client->mutex);
        return;
    }
    if (!received)
    {
        client->joinTimeoutStatus = ZELCSEPCLIENT_Status_NoComms;
        ZelMutexUnlock(&client->mutex);
        return;
    }
    StoreOptional(&client->serverSysVersion, &client->serverSysVersionPtr, version);
    switch (rejectCode)
    {
    case 0:
        EP_LOG(ZEL_LOG_LEVEL_WARNING, "EpClient %s join rejected due to bad session ID, app must clear and restart.",
               Id(client));
        SetState(client, ZELCSEPCLIENT_State_Idle);
        ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_BadSessionId);
        break;
    case 1:
    case 3:
        StoreOptional(&client->sessionId, &client->sessionIdPtr, sessionId);
        StoreOptional(&client->participantId, &client->participantIdPtr, participantId);
        if (rejectCode == 1)
            EP_LOG(ZEL_LOG_LEVEL_INFO,
                   "EpClient %s joined to session %s but not yet authorized, waiting for StartUpdates command.",
                   Id(client), OrNull(sessionId));
        else
            EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s joined to session %s, waiting for StartUpdates command.",
                   Id(client), OrNull(sessionId));
        ZelCsEpClientJoinAccepted(client, rejectCode == 3 ? 1 : 0, receivedAt);
        break;
    case 2:
        EP_LOG(ZEL_LOG_LEVEL_WARNING, "EpClient %s join rejected due to contact lost condition, retrying.",
               Id(client));
        client->joinTimeoutStatus = ZELCSEPCLIENT_Status_ContactLost;
        break;
    case 4:
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s join rejected due to SarvoManager error.", Id(client));
        client->joinTimeoutStatus = ZELCSEPCLIENT_Status_SmSysErr;
        break;
    case 5:
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s join rejected due to bad version.", Id(client));
        SetState(client, ZELCSEPCLIENT_State_Idle);
        ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_BadVersion);
        break;
    default:
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s join rejected due to unknown error.", Id(client));
        SetState(client, ZELCSEPCLIENT_State_Idle);
        ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_BadComms);
        break;
    }
    ZelMutexUnlock(&client->mutex);
}

void ZelCsEpClientReceivedExitAck(ZelCsEpmpClient *, void *userData, void *, ZelUint8 received)
{
    ZelCsEpClient *client = Owner(userData);
    ZelMutexLock(&client->mutex);
    if (client->state == ZELCSEPCLIENT_State_WaitExitAck)
    {
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s ExitAck %s, going to idle.", Id(client),
               received ? "received" : "timeout");
        SetState(client, ZELCSEPCLIENT_State_Idle);
        ZelCsEpClientChangeStatus(client, received ? ZELCSEPCLIENT_Status_ExitAcked : ZELCSEPCLIENT_Status_ExitFailed);
    }
    else
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s unexpected ExitAck, ignoring", Id(client));
    ZelMutexUnlock(&client->mutex);
}

void ZelCsEpClientReceivedHeartbeatAck(ZelCsEpmpClient *, void *userData, void *, ZelUint8 received, ZelUint32 status)
{
    ZelCsEpClient *client = Owner(userData);
    ZelMutexLock(&client->mutex);
    client->heartbeatPending = 0;
    if (!received || !Joined(client))
    {
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s %s HeartbeatAck, ignoring", Id(client),
               received ? "unexpected" : "timeout");
        ZelMutexUnlock(&client->mutex);
        return;
    }
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    client->lastHeartbeatAckTime = now;
    switch (status)
    {
    case 0:
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s HeartbeatAck received, rejoin requested.", Id(client));
        ZelCsEpClientJoinStart(client, ZEL_TRUE);
        break;
    case 1:
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s HeartbeatAck received, still not authorized.", Id(client));
        if (client->state != ZELCSEPCLIENT_State_WaitStartUpdating || client->authorized)
        {
            EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s HeartbeatAck idicates not authorized after we were authorized.",
                   Id(client));
            SetState(client, ZELCSEPCLIENT_State_Idle);
            ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_BadComms);
        }
        else if (now - client->joinTime >= ZEL_CS_EP_CLIENT_JOIN_LIMIT)
            ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_LongAuthWait);
        break;
    case 2:
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s HeartbeatAck received.", Id(client));
        if (client->state == ZELCSEPCLIENT_State_WaitStartUpdating && !client->authorized)
        {
            client->authorized = 1;
            ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_OK);
        }
        break;
    default:
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s HeartbeatAck received, unknown status.", Id(client));
        SetState(client, ZELCSEPCLIENT_State_Idle);
        ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_BadComms);
        break;
    }
    ZelMutexUnlock(&client->mutex);
}

void ZelCsEpClientReceivedEndpointChangedAck(ZelCsEpmpClient *, void *userData, void *requestData, ZelUint8 received,
                                             ZelUint32)
{
    ZelCsEpClient *client = Owner(userData);
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s EndpointChangedAck %s.", Id(client), received ? "received" : "timeout");
    client->callbacks.endpointChanged(client, client->userData, requestData, received);
}

void ZelCsEpClientReceivedAppEventAck(ZelCsEpmpClient *, void *userData, void *requestData, ZelUint8 received,
                                      ZelUint32 resultCode)
{
    ZelCsEpClient *client = Owner(userData);
    ZelUint8 accepted = received && resultCode == 0 ? 1 : 0;
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s AppEventAck %s.", Id(client),
           !received ? "timeout" : (accepted ? "received" : "rejected"));
    client->callbacks.appEvent(client, client->userData, requestData, received, accepted);
}

void ZelCsEpClientReceivedConnCheckAck(ZelCsEpmpClient *, void *userData, void *, ZelUint8 received,
                                       const ZelString *senderId, const ZelString *localAddress)
{
    ZelCsEpClient *client = Owner(userData);
    ZelMutexLock(&client->mutex);
    if (client->state != ZELCSEPCLIENT_State_Joining)
    {
        client->joinPending = 0;
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s: unexpected ConnCheckAck.", Id(client));
    }
    else if (!received)
    {
        client->joinTimeoutStatus = ZELCSEPCLIENT_Status_NoComms;
        client->joinPending = 0;
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s: ConnCheckAck timeout.", Id(client));
    }
    else
    {
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s: ConnCheckAck received from %s (localAddress:%s).", Id(client),
               OrNull(senderId), OrNull(localAddress));
        if (!SendJoin(client, client->localAddressPtr != NULL ? client->localAddressPtr : localAddress))
            EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s: Could not send Join in ConnCheckAck.", Id(client));
    }
    ZelMutexUnlock(&client->mutex);
}

void ZelCsEpClientReceivedConnect(ZelCsEpmpClient *, void *userData, const ZelString *epId, const ZelString *senderId,
                                  const ZelString *localAddress, ZelUint8 accepted)
{
    ZelCsEpClient *client = Owner(userData);
    ZelMutexLock(&client->mutex);
    ZelBool waiting = client->state == ZELCSEPCLIENT_State_WaitConnect;
    if (accepted && waiting)
    {
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s: Connect received from %s on %s, sending join.", Id(client),
               OrNull(senderId), OrNull(localAddress));
        ZelCsEpClientJoinStart(client, ZEL_TRUE);
    }
    else if (accepted)
    {
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s: Connect received during disconnect, dropping.", Id(client));
        ZelMutexUnlock(&client->mutex);
        ZelCsEpmpClientDisconnectSm(&client->epmpClient);
        return;
    }
    else
    {
        if (waiting)
            EP_LOG(ZEL_LOG_LEVEL_ERROR,
                   "EpClient %s: Connect received but SM expected a different endpoint (endpointId:%s, smId:%s, "
                   "localAddress:%s).",
                   Id(client), OrNull(epId), OrNull(senderId), OrNull(localAddress));
        else
            EP_LOG(ZEL_LOG_LEVEL_ERROR,
                   "EpClient %s: Connect received, connection went bad (endpointId:%s, smId:%s, localAddress:%s).",
                   Id(client), OrNull(epId), OrNull(senderId), OrNull(localAddress));
        ZelBool stored = epId != NULL ? ZelStringAssign(&client->expectedEndpointId, epId) != NULL
                                      : ZelStringAssignCStr(&client->expectedEndpointId, "") != NULL;
        SetState(client, ZELCSEPCLIENT_State_Idle);
        if (stored || !waiting)
            ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_BadConnect);
        else
        {
            EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s: StringAssign of expectedEndpoint failed in Connect received.",
                   Id(client));
            ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_InternalError);
        }
    }
    ZelMutexUnlock(&client->mutex);
}

const ZelCsEpmpClientCallbacks kEpmpCallbacks = {
    ZelCsEpClientReceivedStartUpdates,
    ZelCsEpClientReceivedJoinConf,
    ZelCsEpClientReceivedLeaveConf,
    ZelCsEpClientReceivedStartRing,
    ZelCsEpClientReceivedStopRing,
    ZelCsEpClientReceivedStartAlert,
    ZelCsEpClientReceivedStopAlert,
    ZelCsEpClientReceivedEndpointStatus,
    ZelCsEpClientReceivedAppMsg,
    ZelCsEpClientReceivedReset,
    ZelCsEpClientReceivedJoinAck,
    ZelCsEpClientReceivedExitAck,
    ZelCsEpClientReceivedHeartbeatAck,
    ZelCsEpClientReceivedEndpointChangedAck,
    ZelCsEpClientReceivedAppEventAck,
    ZelCsEpClientReceivedConnCheckAck,
    ZelCsEpClientReceivedConnect,
};

// A command answer from the application (mutex taken here).
ZelBool AppResponse(ZelCsEpClient *client, const char *name, const ZelCsEpmpClientReplyTo *replyTo, ZelUint8 accept,
                    ZelBool allowedInWaitStartUpdating,
                    ZelBool (*send)(ZelCsEpmpClient *, const ZelCsEpmpClientReplyTo *, ZelUint32),
                    const ZelDataBuffer *resultData)
{
    if (client == NULL || replyTo == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->mutex);
    if (send == NULL)
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s %sResponse:%d, msg:%s", Id(client), name, (int)accept,
               resultData != NULL ? "Yes" : "No");
    else
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s %sResponse:%d", Id(client), name, (int)accept);
    ZelUint32 result = kResultOk;
    ZelBool allowed = client->state == ZELCSEPCLIENT_State_Running ||
                      (allowedInWaitStartUpdating && client->state == ZELCSEPCLIENT_State_WaitStartUpdating);
    if (!accept)
    {
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s rejecting %s command because of application request.", Id(client),
               name);
        result = kResultReject;
    }
    else if (!allowed)
    {
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s rejecting %s command because client no longer running.", Id(client),
               name);
        result = kResultReject;
    }
    ZelBool sent = send != NULL ? send(&client->epmpClient, replyTo, result)
                                : ZelCsEpmpClientSendAppMsgResponse(&client->epmpClient, replyTo, result,
                                                                    result == kResultOk ? resultData : NULL);
    if (!sent)
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s %sResponse send failed.", Id(client), name);
    ZelMutexUnlock(&client->mutex);
    return sent;
}

void DestructOptional(ZelString *s, ZelString **pointer)
{
    if (*pointer != NULL)
        ZelStringDestruct(s);
    *pointer = NULL;
}

// Copies an optional construct argument; false when the copy failed.
ZelBool CopyOptional(ZelString *storage, ZelString **pointer, const ZelString *value, const char *name)
{
    *pointer = NULL;
    if (value == NULL || ZelStringLength(value) == 0)
        return ZEL_TRUE;
    if (ZelStringConstructCopy(storage, value) == NULL)
    {
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClientConstruct failed - StringConstructCopy for %s failed.", name);
        return ZEL_FALSE;
    }
    *pointer = storage;
    return ZEL_TRUE;
}

ZelBool RandomBytes(ZelRandomSource *, void *buffer, ZelUint32 count) { return ZelRandomGetBytes(buffer, count); }
const ZelRandomSourceOps kDefaultRandomOps = {RandomBytes};

}  // namespace

ZelBool ZelCsEpClientInitialize(void)
{
    if (!ZelInitTableInitializeRefCounted(kModuleTable, kModuleTableSize, &s_refCount))
        return ZEL_FALSE;
    if (s_refCount == 1)
        s_category = ZelLogRegisterCategory("ZelCsEpClient", "Endpoint Client");
    return ZEL_TRUE;
}

void ZelCsEpClientUninitialize(void) { ZelInitTableUninitializeRefCounted(kModuleTable, kModuleTableSize, &s_refCount); }

ZelInt32 ZelCsEpClientGetLogCategory(void) { return s_category; }

const ZelString *ZelCsEpClientGetEpmpVersionStr(void) { return ZelCsEpmpGetVersionStr(); }

ZelCsEpClient *ZelCsEpClientConstruct(ZelCsEpClient *client, const ZelString *sysVersion, const ZelString *epId,
                                      const ZelString *endpointName, const ZelString *locationTag,
                                      const ZelString *externalAddress, const ZelString *localAddress,
                                      ZelUint32 heartbeatTimeout, const ZelCsProxyInfo *proxyInfo,
                                      ZelInt32 precedence, ZelBool enableTls, const ZelCsEpClientCallbacks *callbacks,
                                      void *userData)
{
    if (client == NULL || epId == NULL || ZelStringLength(epId) == 0 || callbacks == NULL)
        return NULL;
    const ZelCsEpClientCallbacks *c = callbacks;
    if (c->startUpdates == NULL || c->joinConf == NULL || c->leaveConf == NULL || c->startRing == NULL ||
        c->stopRing == NULL || c->startAlert == NULL || c->stopAlert == NULL || c->endpointStatus == NULL ||
        c->appMsg == NULL || c->endpointChanged == NULL || c->appEvent == NULL || c->statusChanged == NULL)
        return NULL;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    // Undo steps run in reverse from the failed one.
    int built = 0;
    ZelBool ok = ZEL_FALSE;
    do
    {
        if (ZelMutexConstruct(&client->mutex) == NULL)
        {
            EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClientConstruct failed - MutexConstruct failed.");
            break;
        }
        built = 1;
        if (ZelStringConstructDefault(&client->sessionId, allocator) == NULL)
        {
            EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClientConstruct failed - StringConstructDefault for sessionId failed.");
            break;
        }
        built = 2;
        if (ZelStringConstructDefault(&client->participantId, allocator) == NULL)
        {
            EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClientConstruct failed - StringConstructDefault for participantId failed.");
            break;
        }
        built = 3;
        if (ZelStringConstructDefault(&client->serverSysVersion, allocator) == NULL)
        {
            EP_LOG(ZEL_LOG_LEVEL_ERROR,
                   "EpClientConstruct failed - StringConstructDefault for serverSysVersion failed.");
            break;
        }
        built = 4;
        if (ZelStringConstructDefault(&client->expectedEndpointId, allocator) == NULL)
        {
            EP_LOG(ZEL_LOG_LEVEL_ERROR,
                   "EpClientConstruct failed - StringConstructDefault for expectedEndpointId failed.");
            break;
        }
        built = 5;
        if (!CopyOptional(&client->endpointName, &client->endpointNamePtr, endpointName, "endpointName"))
            break;
        built = 6;
        if (!CopyOptional(&client->locationTag, &client->locationTagPtr, locationTag, "locationTag"))
            break;
        built = 7;
        if (!CopyOptional(&client->externalAddress, &client->externalAddressPtr, externalAddress, "externalAddress"))
            break;
        built = 8;
        if (!CopyOptional(&client->localAddress, &client->localAddressPtr, localAddress, "localAddress"))
            break;
        built = 9;
        if (ZelTimerLoopConstruct(&client->timerLoop, "EpClient Timer Manager", ZelThreadGetMaxPriority(), 1,
                                  allocator) == NULL)
        {
            EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClientConstruct failed - TimerLoopConstruct failed.");
            break;
        }
        built = 10;
        if (ZelTimerConstruct(&client->heartbeatTimer, ZelCsEpClientHeartbeatTimer, client,
                              ZelTimerLoopGetTimerManager(&client->timerLoop)) == NULL)
        {
            EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClientConstruct failed - TimerConstruct for heartbeat timer failed.");
            break;
        }
        built = 11;
        // Without a version of its own the endpoint announces the engine's
        // build.
        const ZelString *announced = sysVersion != NULL ? sysVersion : ZelCsUtilsGetBuildName();
        ZelInt32 middle = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
        if (ZelCsEpmpClientConstruct(&client->epmpClient, announced, epId,
                                     ZelTimerLoopGetTimerManager(&client->timerLoop), 1, middle, proxyInfo,
                                     precedence, enableTls, &kEpmpCallbacks, client) == NULL)
        {
            EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClientConstruct failed - EpmpClientConstruct failed.");
            break;
        }
        ok = ZEL_TRUE;
    } while (0);
    if (!ok)
    {
        if (built >= 11)
            ZelTimerDestruct(&client->heartbeatTimer);
        if (built >= 10)
            ZelTimerLoopDestruct(&client->timerLoop);
        if (built >= 9)
            DestructOptional(&client->localAddress, &client->localAddressPtr);
        if (built >= 8)
            DestructOptional(&client->externalAddress, &client->externalAddressPtr);
        if (built >= 7)
            DestructOptional(&client->locationTag, &client->locationTagPtr);
        if (built >= 6)
            DestructOptional(&client->endpointName, &client->endpointNamePtr);
        if (built >= 5)
            ZelStringDestruct(&client->expectedEndpointId);
        if (built >= 4)
            ZelStringDestruct(&client->serverSysVersion);
        if (built >= 3)
            ZelStringDestruct(&client->participantId);
        if (built >= 2)
            ZelStringDestruct(&client->sessionId);
        if (built >= 1)
            ZelMutexDestruct(&client->mutex);
        return NULL;
    }
    client->userData = userData;
    client->callbacks = *callbacks;
    client->heartbeatTimeout = heartbeatTimeout;
    client->heartbeatTimeoutNs = heartbeatTimeout == 0    ? 40 * ZEL_TIME_NS_PER_SEC
                                 : heartbeatTimeout < 20 ? 20 * ZEL_TIME_NS_PER_SEC
                                                         : (ZelTime)heartbeatTimeout * ZEL_TIME_NS_PER_SEC;
    client->sessionIdPtr = client->serverSysVersionPtr = client->participantIdPtr = NULL;
    client->state = ZELCSEPCLIENT_State_NotStarted;
    client->status = ZELCSEPCLIENT_Status_OK;
    client->joinByEndpoint = 0;
    client->authorized = 0;
    client->joinTime = 0;
    client->heartbeatPending = 0;
    client->lastHeartbeatAckTime = 0;
    client->joinPending = 0;
    client->joinStartTime = 0;
    client->joinTimeoutStatus = ZELCSEPCLIENT_Status_NoComms;
    client->backoffCount = 0;
    client->defaultRandom.ops = &kDefaultRandomOps;
    client->random = &client->defaultRandom;
    CheckInvariants(client);
    EP_LOG(ZEL_LOG_LEVEL_INFO,
           "EpClient %s Constructed (Name:%s, LocationTag:%s, ExternalAddress:%s, HeartbeatTimeout:%u, SysVersion:%s, "
           "EPMP Version:%s, OpenSSL version:%s, TLS %s, Proxy %s)",
           Id(client), OrNull(client->endpointNamePtr), OrNull(client->locationTagPtr),
           OrNull(client->externalAddressPtr), (unsigned)heartbeatTimeout,
           ZelStringCStr(&client->epmpClient.sysVersion), ZelStringCStr(ZelCsEpmpGetVersionStr()),
           OpenSSL_version(OPENSSL_VERSION), enableTls ? "ENABLED" : "DISABLED", proxyInfo != NULL ? "YES" : "NO");
    return client;
}

void ZelCsEpClientDestruct(ZelCsEpClient *client)
{
    if (client == NULL)
        return;
    ZelCsEpClientStop(client);
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s Destructed", Id(client));
    ZelCsEpmpClientDestruct(&client->epmpClient);
    ZelTimerDestruct(&client->heartbeatTimer);
    ZelTimerLoopStop(&client->timerLoop);
    ZelTimerLoopDestruct(&client->timerLoop);
    DestructOptional(&client->localAddress, &client->localAddressPtr);
    DestructOptional(&client->externalAddress, &client->externalAddressPtr);
    DestructOptional(&client->locationTag, &client->locationTagPtr);
    DestructOptional(&client->endpointName, &client->endpointNamePtr);
    ZelStringDestruct(&client->expectedEndpointId);
    ZelStringDestruct(&client->serverSysVersion);
    ZelStringDestruct(&client->participantId);
    ZelStringDestruct(&client->sessionId);
    ZelMutexDestruct(&client->mutex);
}

void ZelCsEpClientSetRandomSource(ZelCsEpClient *client, ZelRandomSource *source)
{
    if (client == NULL)
        return;
    ZelMutexLock(&client->mutex);
    client->random = source != NULL ? source : &client->defaultRandom;
    ZelMutexUnlock(&client->mutex);
}

ZelBool ZelCsEpClientStart(ZelCsEpClient *client)
{
    if (client == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->mutex);
    if (client->state == ZELCSEPCLIENT_State_NotStarted)
    {
        ZelCsEpmpClientStart(&client->epmpClient);
        ZelTimerStart(&client->heartbeatTimer, ZEL_CS_EP_CLIENT_HEARTBEAT_PERIOD);
        if (client->joinByEndpoint)
        {
            EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s started, connecting to SarvoManager and sending Join.",
                   Id(client));
            ZelCsEpClientJoinStart(client, ZEL_TRUE);
        }
        else
        {
            SetState(client, ZELCSEPCLIENT_State_WaitConnect);
            EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s started, waiting for SarvoManager to connect.", Id(client));
        }
    }
    ZelMutexUnlock(&client->mutex);
    return ZEL_TRUE;
}

void ZelCsEpClientStop(ZelCsEpClient *client)
{
    if (client == NULL)
        return;
    ZelMutexLock(&client->mutex);
    ZelUint32 was = client->state;
    SetState(client, ZELCSEPCLIENT_State_Stopped);
    ZelMutexUnlock(&client->mutex);
    if (was == ZELCSEPCLIENT_State_NotStarted || was == ZELCSEPCLIENT_State_Stopped)
        return;
    // Outside the mutex: stopping waits for a running heartbeat tick and for
    // the socket engines' callbacks, which take it.
    ZelTimerStop(&client->heartbeatTimer);
    ZelCsEpmpClientStop(&client->epmpClient);
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s stopped", Id(client));
}

ZelBool ZelCsEpClientExit(ZelCsEpClient *client)
{
    if (client == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->mutex);
    if (!Joined(client))
    {
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s SM Exit send not allowed.", Id(client));
        ZelMutexUnlock(&client->mutex);
        return ZEL_FALSE;
    }
    if (ZelCsEpmpClientSendExit(&client->epmpClient, NULL))
    {
        SetState(client, ZELCSEPCLIENT_State_WaitExitAck);
        EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s Exit sent.", Id(client));
    }
    else
    {
        EP_LOG(ZEL_LOG_LEVEL_WARNING, "EpClient %s Exit could not be sent.", Id(client));
        SetState(client, ZELCSEPCLIENT_State_Idle);
        ZelCsEpClientChangeStatus(client, ZELCSEPCLIENT_Status_ExitFailed);
    }
    ZelMutexUnlock(&client->mutex);
    return ZEL_TRUE;
}

static ZelBool ChangeAddress(ZelCsEpClient *client, const ZelString *smId, const ZelString *smAddress, ZelBool secure,
                             const ZelString *caList, const ZelString *cert, const ZelString *privateKey,
                             const ZelString *password)
{
    if (client == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->mutex);
    ZelBool ok = secure ? ZelCsEpmpClientChangeSmAddressSecure(&client->epmpClient, smId, smAddress, caList, cert,
                                                               privateKey, password)
                        : ZelCsEpmpClientChangeSmAddress(&client->epmpClient, smId, smAddress);
    const char *kind = secure ? "secure address" : "address";
    if (!ok)
    {
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s: SM %s %s change to %s failed in EPMP Client.", Id(client),
               OrNull(smId), kind, OrNull(smAddress));
        ZelMutexUnlock(&client->mutex);
        return ZEL_FALSE;
    }
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s: SM %s %s change to %s", Id(client), OrNull(smId), kind,
           OrNull(smAddress));
    client->joinByEndpoint = smAddress != NULL && ZelStringLength(smAddress) != 0 ? 1 : 0;
    ZelCsEpClientRestart(client, ZEL_TRUE);
    ZelMutexUnlock(&client->mutex);
    return ZEL_TRUE;
}

ZelBool ZelCsEpClientChangeSmAddress(ZelCsEpClient *client, const ZelString *smId, const ZelString *smAddress)
{
    return ChangeAddress(client, smId, smAddress, ZEL_FALSE, NULL, NULL, NULL, NULL);
}

ZelBool ZelCsEpClientChangeSmAddressSecure(ZelCsEpClient *client, const ZelString *smId, const ZelString *smAddress,
                                           const ZelString *caList, const ZelString *cert,
                                           const ZelString *privateKey, const ZelString *password)
{
    return ChangeAddress(client, smId, smAddress, ZEL_TRUE, caList, cert, privateKey, password);
}

ZelBool ZelCsEpClientAddListenAddr(ZelCsEpClient *client, const ZelSocketAddress *address)
{
    return client != NULL && ZelCsEpmpClientAddListenAddr(&client->epmpClient, address);
}

ZelBool ZelCsEpClientAddListenAddrSecure(ZelCsEpClient *client, const ZelSocketAddress *address,
                                         const ZelString *caList, const ZelString *cert, const ZelString *privateKey,
                                         const ZelString *password)
{
    return client != NULL &&
           ZelCsEpmpClientAddListenAddrSecure(&client->epmpClient, address, cert, privateKey, password, caList);
}

ZelBool ZelCsEpClientSendEndpointChanged(ZelCsEpClient *client, void *requestUserData, const ZelString *conferenceId,
                                         const ZelString *routerId, ZelUint8 ringing, ZelUint32 lastRing,
                                         ZelUint8 alerting, ZelUint32 lastAlert)
{
    if (client == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->mutex);
    if (client->state != ZELCSEPCLIENT_State_Running)
    {
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s SM EndpointChanged send not allowed.", Id(client));
        ZelMutexUnlock(&client->mutex);
        return ZEL_FALSE;
    }
    ZelBool sent = ZelCsEpmpClientSendEndpointChanged(&client->epmpClient, requestUserData, conferenceId, routerId,
                                                      ringing, lastRing, alerting, lastAlert);
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s EndpointChanged send %s.", Id(client), sent ? "successful" : "FAILED");
    ZelMutexUnlock(&client->mutex);
    return sent;
}

ZelBool ZelCsEpClientSendAppEvent(ZelCsEpClient *client, void *requestUserData, const ZelDataBuffer *data)
{
    if (client == NULL || data == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&client->mutex);
    if (!Joined(client))
    {
        EP_LOG(ZEL_LOG_LEVEL_ERROR, "EpClient %s SM AppEvent send not allowed.", Id(client));
        ZelMutexUnlock(&client->mutex);
        return ZEL_FALSE;
    }
    ZelBool sent = ZelCsEpmpClientSendAppEvent(&client->epmpClient, requestUserData, data);
    EP_LOG(ZEL_LOG_LEVEL_INFO, "EpClient %s AppEvent send %s.", Id(client), sent ? "successful" : "FAILED");
    ZelMutexUnlock(&client->mutex);
    return sent;
}

ZelBool ZelCsEpClientJoinConfResponse(ZelCsEpClient *client, const ZelCsEpmpClientReplyTo *replyTo, ZelUint8 accept)
{
    return AppResponse(client, "JoinConf", replyTo, accept, ZEL_FALSE, ZelCsEpmpClientSendJoinConfResponse, NULL);
}

ZelBool ZelCsEpClientStartRingResponse(ZelCsEpClient *client, const ZelCsEpmpClientReplyTo *replyTo, ZelUint8 accept)
{
    return AppResponse(client, "StartRing", replyTo, accept, ZEL_FALSE, ZelCsEpmpClientSendStartRingResponse, NULL);
}

ZelBool ZelCsEpClientStartAlertResponse(ZelCsEpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                        ZelUint8 accept)
{
    return AppResponse(client, "StartAlert", replyTo, accept, ZEL_FALSE, ZelCsEpmpClientSendStartAlertResponse,
                       NULL);
}

ZelBool ZelCsEpClientAppMsgResponse(ZelCsEpClient *client, const ZelCsEpmpClientReplyTo *replyTo, ZelUint8 accept,
                                    const ZelDataBuffer *resultData)
{
    return AppResponse(client, "AppMsg", replyTo, accept, ZEL_TRUE, NULL, resultData);
}

ZelUint32 ZelCsEpClientGetStatus(ZelCsEpClient *client, ZelUint32 *state)
{
    if (client == NULL)
        return ZELCSEPCLIENT_Status_InternalError;
    ZelMutexLock(&client->mutex);
    ZelUint32 status = client->status;
    if (state != NULL)
        *state = client->state;
    ZelMutexUnlock(&client->mutex);
    return status;
}

static ZelString *CopyOut(ZelCsEpClient *client, const ZelString *value, ZelBool available, ZelString *out)
{
    if (client == NULL || out == NULL)
        return NULL;
    ZelMutexLock(&client->mutex);
    ZelString *result = available && value != NULL ? ZelStringAssign(out, value) : NULL;
    ZelMutexUnlock(&client->mutex);
    return result;
}

ZelString *ZelCsEpClientGetParticipantId(ZelCsEpClient *client, ZelString *out)
{
    return client != NULL ? CopyOut(client, client->participantIdPtr, ZEL_TRUE, out) : NULL;
}

ZelString *ZelCsEpClientGetServerSysVersion(ZelCsEpClient *client, ZelString *out)
{
    return client != NULL ? CopyOut(client, client->serverSysVersionPtr, ZEL_TRUE, out) : NULL;
}

ZelString *ZelCsEpClientGetExpectedEndpointId(ZelCsEpClient *client, ZelString *out)
{
    if (client == NULL || out == NULL)
        return NULL;
    ZelMutexLock(&client->mutex);
    ZelString *result = client->status == ZELCSEPCLIENT_Status_BadConnect
                            ? ZelStringAssign(out, &client->expectedEndpointId)
                            : NULL;
    ZelMutexUnlock(&client->mutex);
    return result;
}

// After a failure every tick tries for a minute, then windows of 12, 24,
// 48 ... ticks try every 2nd, 4th, 8th ... tick, each window shifted by a
// random amount below its stride; windows stop doubling past 11000 ticks.
ZelBool ZelCsEpClientHeartbeatAttemptRequest(ZelCsEpClient *client)
{
    if (client->status != ZELCSEPCLIENT_Status_ContactLost && client->status != ZELCSEPCLIENT_Status_SmSysErr &&
        client->status != ZELCSEPCLIENT_Status_NoComms)
    {
        client->backoffCount = 0;
        EP_LOG(ZEL_LOG_LEVEL_DEBUG, "BackoffCount reset to 0 because of status %s.",
               ZelCsEpClientStatusName(client->status));
        return ZEL_TRUE;
    }
    ZelUint32 n = client->backoffCount;
    client->backoffCount = n + 1;
    if (n < 6)
        return ZEL_TRUE;
    ZelUint32 m = n - 6, w = 12;
    while (m >= w && w <= 11000)
    {
        m -= w;
        w *= 2;
    }
    if (m != 0)
        return m % (w / 6) == 0;
    ZelUint32 r = 0;
    if (!ZelRandomSourceGetBytes(client->random, &r, sizeof r))
    {
        EP_LOG(ZEL_LOG_LEVEL_WARNING, "ZelRandomGetBytes failed, skipping random back-off.");
        r = 0;
    }
    client->backoffCount += r % (w / 6);
    return ZEL_TRUE;
}

const char *ZelCsEpClientStateName(ZelUint32 state)
{
    static const char *const kNames[] = {
        "ZELCSEPCLIENT_State_NotStarted",   "ZELCSEPCLIENT_State_WaitConnect",
        "ZELCSEPCLIENT_State_Joining",      "ZELCSEPCLIENT_State_WaitStartUpdating",
        "ZELCSEPCLIENT_State_Running",      "ZELCSEPCLIENT_State_WaitExitAck",
        "ZELCSEPCLIENT_State_Idle",         "ZELCSEPCLIENT_State_Disconnected",
        "ZELCSEPCLIENT_State_Stopped"};
    return state < 9 ? kNames[state] : "ZELCSEPCLIENT_State_Undefined";
}

const char *ZelCsEpClientStatusName(ZelUint32 status)
{
    static const char *const kNames[] = {
        "ZELCSEPCLIENT_Status_OK",           "ZELCSEPCLIENT_Status_ContactLost",
        "ZELCSEPCLIENT_Status_SmSysErr",     "ZELCSEPCLIENT_Status_NoComms",
        "ZELCSEPCLIENT_Status_LongAuthWait", "ZELCSEPCLIENT_Status_BadConnect",
        "ZELCSEPCLIENT_Status_BadVersion",   "ZELCSEPCLIENT_Status_BadSessionId",
        "ZELCSEPCLIENT_Status_ExitAcked",    "ZELCSEPCLIENT_Status_ExitFailed",
        "ZELCSEPCLIENT_Status_BadComms",     "ZELCSEPCLIENT_Status_RebootRequested",
        "ZELCSEPCLIENT_Status_ShutdownRequested", "ZELCSEPCLIENT_Status_RestartRequested",
        "ZELCSEPCLIENT_Status_ClearRequested", "ZELCSEPCLIENT_Status_InternalError"};
    return status < 16 ? kNames[status] : "ZELCSEPCLIENT_Status_Undefined";
}

const char *ZelCsEpClientLastRingName(ZelUint32 lastRing)
{
    static const char *const kNames[] = {"ZELCSEPCLIENT_LastRing_None", "ZELCSEPCLIENT_LastRing_Busy",
                                         "ZELCSEPCLIENT_LastRing_NotAnswered", "ZELCSEPCLIENT_LastRing_Rejected",
                                         "ZELCSEPCLIENT_LastRing_Accepted"};
    return lastRing < 5 ? kNames[lastRing] : "ZELCSEPCLIENT_LastRing_Undefined";
}

const char *ZelCsEpClientLastAlertName(ZelUint32 lastAlert)
{
    static const char *const kNames[] = {"ZELCSEPCLIENT_LastAlert_None", "ZELCSEPCLIENT_LastAlert_Canceled"};
    return lastAlert < 2 ? kNames[lastAlert] : "ZELCSEPCLIENT_LastAlert_Undefined";
}
