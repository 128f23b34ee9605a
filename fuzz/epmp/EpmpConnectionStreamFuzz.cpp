// Fuzz target: arbitrary byte chunks into an open framed manager connection.
//
// The connection is an accepted one over a small in-process transport that
// takes whatever is sent and never calls back, so every delivery comes from
// the input. The input is a run of chunks, each a length byte followed by
// that many bytes (the last chunk takes what is left); each chunk is one
// ZelCsConnMgrConnRecvMsg. Every delivered message is answered on the same
// connection, and the third one deletes the connection from inside its own
// callback, so the send path and a delete during a parse are exercised too.
#include <cstddef>
#include <cstdint>

#include "ZelCsConnMgrConn.h"
#include "ZelTimer.h"

namespace
{

ZelBool Send(ZelTransportConnection *, const void *, ZelUint32) { return ZEL_TRUE; }
ZelBool SendMsg(ZelTransportConnection *, const ZelGatherBuffer *, ZelUint32) { return ZEL_TRUE; }
void DestroyConnection(ZelTransportSocket *, ZelTransportConnection *) {}

struct Harness
{
    ZelTransportConnectionPlugIn connectionTable{};
    ZelTransportSocketPlugIn socketTable{};
    ZelTransportConnection connection{};
    ZelTransportSocket socket{};
    ZelTimerManager timers{};
    Harness()
    {
        connectionTable.Send = Send;
        connectionTable.SendMsg = SendMsg;
        socketTable.DestroyConnection = DestroyConnection;
        connection.plugIn = &connectionTable;
        socket.plugIn = &socketTable;
        ZelTimerManagerConstruct(&timers, 4, 1, ZelAllocatorGetMalloc());
    }
};

struct Run
{
    unsigned messages = 0;
    bool closed = false;
};

void Established(ZelCsConnMgrConn *, void *) {}
void Closed(ZelCsConnMgrConn *, void *userData) { ((Run *)userData)->closed = true; }
void Message(ZelCsConnMgrConn *c, void *userData, const ZelUint8 *message, ZelUint32 length)
{
    Run *run = (Run *)userData;
    if (++run->messages == 3)
    {
        ZelCsConnMgrConnDelete(c);
        return;
    }
    ZelCsConnMgrConnSendMsg(c, message, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness *harness = new Harness();
    Run run;
    ZelCsConnMgrConnCallbacks callbacks = {Established, Closed, Message};
    ZelCsConnMgrConn *c =
        ZelCsConnMgrConnCreate(0, &harness->timers, ZEL_FALSE, ZEL_TRUE, nullptr, &run, &callbacks, ZelAllocatorGetMalloc());
    if (c == nullptr)
        return 0;
    ZelCsConnMgrConnAccepted(c, &harness->connection, &harness->socket, 0);
    size_t at = 0;
    while (at < size)
    {
        size_t length = data[at++];
        if (length > size - at)
            length = size - at;
        ZelBool parsed = ZelCsConnMgrConnRecvMsg(c, data + at, (ZelUint32)length);
        ZelInt32 state = ZelCsConnMgrConnGetState(c);
        // A refused chunk leaves the connection closed (or deleted by a callback).
        if (!parsed && state == ZEL_CS_CONN_MGR_CONN_OPEN)
            __builtin_trap();
        at += length;
    }
    ZelCsConnMgrConnDelete(c);
    ZelCsConnMgrConnRemoveReference(c);
    return 0;
}
