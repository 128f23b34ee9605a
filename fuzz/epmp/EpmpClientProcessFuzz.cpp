// Fuzz target: arbitrary texts through the EPMP client's receive path.
//
// One client, its contact manager started, lives for the whole run. Each
// input is a mode byte and a text. The text arrives on a fresh connection
// of the client's connection manager, opened over a small in-process
// transport that takes every send and never calls back. With the mode's
// low bit the connection belongs to the manager contact, which has one open
// request of every notification kind (MessageIds 0 to 5), so
// acknowledgements and errors can match; without it the text arrives on a
// connection no contact owns, where a Connect may make a manager contact.
// Every command callback answers, so the response senders run too. The
// input's leftovers (contacts, requests, connections) are removed before
// the next one.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ZelCsEpClient.h"
#include "ZelCsEpmpClient.h"

namespace
{

ZelTransport *g_plainTransport = nullptr;

ZelBool Send(ZelTransportConnection *, const void *, ZelUint32) { return ZEL_TRUE; }
ZelBool SendMsg(ZelTransportConnection *, const ZelGatherBuffer *, ZelUint32) { return ZEL_TRUE; }
void ShutDown(ZelTransportConnection *) {}
ZelBool LocalAddress(ZelTransportConnection *, ZelTransportAddress *address)
{
    ZelSocketAddress a;
    ZelSocketAddressConstructFromCStr("127.0.0.1:5000", &a);
    return ZelTransportAddressConstructFromSocketAddress(address, g_plainTransport, &a) != NULL;
}
void DestroyConnection(ZelTransportSocket *, ZelTransportConnection *) {}

void StartUpdates(ZelCsEpmpClient *c, void *, const ZelCsEpmpClientReplyTo *r)
{
    ZelCsEpmpClientSendStartUpdatesResponse(c, r, 0);
}
void JoinConf(ZelCsEpmpClient *c, void *, const ZelCsEpmpClientReplyTo *r, const ZelString *, const ZelString *,
              ZelUint8, const ZelString *, const ZelString *, const ZelString *, const ZelDataBuffer *)
{
    ZelCsEpmpClientSendJoinConfResponse(c, r, 1);
}
void LeaveConf(ZelCsEpmpClient *c, void *, const ZelCsEpmpClientReplyTo *r)
{
    ZelCsEpmpClientSendLeaveConfResponse(c, r, 0);
}
void StartRing(ZelCsEpmpClient *c, void *, const ZelCsEpmpClientReplyTo *r, const ZelString *, ZelUint32,
               const ZelDataBuffer *)
{
    ZelCsEpmpClientSendStartRingResponse(c, r, 0);
}
void StopRing(ZelCsEpmpClient *c, void *, const ZelCsEpmpClientReplyTo *r)
{
    ZelCsEpmpClientSendStopRingResponse(c, r, 0);
}
void StartAlert(ZelCsEpmpClient *c, void *, const ZelCsEpmpClientReplyTo *r, const ZelString *,
                const ZelDataBuffer *)
{
    ZelCsEpmpClientSendStartAlertResponse(c, r, 0);
}
void StopAlert(ZelCsEpmpClient *c, void *, const ZelCsEpmpClientReplyTo *r, ZelUint32)
{
    ZelCsEpmpClientSendStopAlertResponse(c, r, 0);
}
void EndpointStatus(ZelCsEpmpClient *c, void *, const ZelCsEpmpClientReplyTo *r)
{
    ZelCsEpmpClientSendEndpointStatusResponse(c, r, nullptr, nullptr, 1, 2, 0, 1);
}
void AppMsg(ZelCsEpmpClient *c, void *, const ZelCsEpmpClientReplyTo *r, const ZelDataBuffer *m)
{
    ZelCsEpmpClientSendAppMsgResponse(c, r, 0, m);
}
void Reset(ZelCsEpmpClient *c, void *, const ZelCsEpmpClientReplyTo *r, ZelUint32)
{
    ZelCsEpmpClientSendResetResponse(c, r, 0);
}
void JoinAck(ZelCsEpmpClient *, void *, void *, ZelUint8, ZelUint32, const ZelString *, const ZelString *,
             const ZelString *)
{
}
void ExitAck(ZelCsEpmpClient *, void *, void *, ZelUint8) {}
void CodeAck(ZelCsEpmpClient *, void *, void *, ZelUint8, ZelUint32) {}
void ConnCheckAck(ZelCsEpmpClient *, void *, void *, ZelUint8, const ZelString *s, const ZelString *a)
{
    // The strings are read as an owner would.
    if (s != nullptr && a != nullptr)
        (void)(ZelStringLength(s) + ZelStringLength(a));
}
void Connect(ZelCsEpmpClient *, void *, const ZelString *, const ZelString *, const ZelString *, ZelUint8) {}

struct Harness
{
    ZelTransportConnectionPlugIn connectionTable{};
    ZelTransportSocketPlugIn socketTable{};
    ZelTransportConnection connection{};
    ZelTransportSocket socket{};
    ZelTimerManager timers{};
    ZelCsEpmpClient client{};
    ZelString managerId{};
    bool ok = false;
    Harness()
    {
        connectionTable.Send = Send;
        connectionTable.SendMsg = SendMsg;
        connectionTable.ShutDown = ShutDown;
        connectionTable.GetLocalAddress = LocalAddress;
        socketTable.DestroyConnection = DestroyConnection;
        connection.plugIn = &connectionTable;
        socket.plugIn = &socketTable;
        if (!ZelCsEpClientInitialize())
            return;
        ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetMalloc());
        static const ZelCsEpmpClientCallbacks callbacks = {
            StartUpdates, JoinConf, LeaveConf, StartRing, StopRing, StartAlert, StopAlert, EndpointStatus, AppMsg,
            Reset,        JoinAck,  ExitAck,   CodeAck,   CodeAck,  CodeAck,    ConnCheckAck, Connect};
        ZelString epId;
        ZelStringConstructCStr(&epId, "ep1", ZelAllocatorGetMalloc());
        ok = ZelCsEpmpClientConstruct(&client, nullptr, &epId, &timers, 1, 0, nullptr, -1, ZEL_FALSE, &callbacks,
                                      nullptr) != nullptr;
        ZelStringDestruct(&epId);
        ZelStringConstructCStr(&managerId, "sm1", ZelAllocatorGetMalloc());
        if (ok)
        {
            ZelCsEpmpClientStart(&client);
            g_plainTransport = ZelCsConnMgrGetPlainTransport(ZelCsContactMgrGetConnMgr(&client.contactManager));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness *harness = new Harness();
    if (!harness->ok || size < 1)
        return 0;
    ZelCsEpmpClient *client = &harness->client;
    ZelCsConnMgr *manager = ZelCsContactMgrGetConnMgr(&client->contactManager);
    bool withContact = (data[0] & 1) != 0;
    ZelCsConnMgrConn *connection = ZelCsConnMgrNewConn(manager, ZEL_FALSE, nullptr);
    if (connection == nullptr)
        return 0;
    ZelCsConnMgrConnAccepted(connection, &harness->connection, &harness->socket, 0);
    ZelCsContactMgrContact *contact = nullptr;
    if (withContact)
    {
        contact = ZelCsContactMgrNewContact(&client->contactManager, &harness->managerId, ZEL_FALSE, client);
        if (contact != nullptr && ZelCsContactMgrContactUseConn(contact, manager, connection))
        {
            ZelMutexLock(&client->lock);
            client->managerContact = ZelCsContactMgrContactAddReference(contact);
            ZelMutexUnlock(&client->lock);
            static const char request[] = "request";
            for (ZelUint32 id = 0; id < 6; id++)
                ZelCsContactMgrContactSendRequest(contact, id, (ZelInt32)id + 1, nullptr, 8 * ZEL_TIME_NS_PER_SEC,
                                                  (const ZelUint8 *)request, sizeof request - 1);
        }
    }
    ZelCsEpmpClientProcessMsg(client, contact, connection, data + 1, (ZelUint32)(size - 1));
    // Back to no manager contact and no connection for the next input.
    ZelCsEpmpClientDisconnectSm(client);
    if (contact != nullptr)
    {
        ZelCsContactMgrDeleteContact(&client->contactManager, contact);
        ZelCsContactMgrContactRemoveReference(contact);
    }
    ZelCsConnMgrDeleteConn(manager, connection);
    ZelCsConnMgrConnRemoveReference(connection);
    return 0;
}
