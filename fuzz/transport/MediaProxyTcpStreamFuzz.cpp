// Arbitrary command streams from the proxy into a tunnelled TCP connection
// in each of its states (connecting, opening, open, passed-through incoming),
// cut into chunks the input chooses. The owner echoes what it receives and
// destroys the connection from inside the callback that ends it, so the
// delayed destruction runs too. Nothing may be left behind.
#include <stdint.h>
#include <stdlib.h>

#include "MediaProxyFuzzLower.h"
#include "ZelCsSarvoProxyTcpTransport.h"

using namespace mediaproxyfuzz;

namespace {

struct Owner
{
    ZelTransportReceiver base;
    ZelTransportSocket *socket = nullptr;
    ZelTransportConnection *connection = nullptr;
};

Owner *OwnerOf(ZelTransportReceiver *r) { return reinterpret_cast<Owner *>(r); }

void EndConnection(ZelTransportReceiver *r)
{
    Owner *o = OwnerOf(r);
    if (o->connection != nullptr)
        ZelTransportSocketDestroyConnection(o->socket, o->connection);
    o->connection = nullptr;
}
void *OnNew(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
{
    OwnerOf(r)->connection = c;
    return r;
}
void OnComplete(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelBool success)
{
    if (!success)
        EndConnection(r);
}
void OnClosed(ZelTransportReceiver *r, ZelTransportConnection *, void *) { EndConnection(r); }
void OnData(ZelTransportReceiver *, ZelTransportConnection *c, void *, const ZelUint8 *data, ZelUint32 length,
            ZelUint32, ZelUint32)
{
    ZelTransportConnectionSend(c, data, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelCsSarvoProxyInitialize() != 0;
    if (!started || size < 2 || size > 65536)
        return 0;
    static ZelTransportReceiverPlugIn ownerTable;
    ZelTransportReceiverPlugInConstruct(&ownerTable, OnNew, OnComplete, OnClosed, OnData, nullptr);
    Lower lower;
    Construct(&lower);
    unsigned mode = data[0] % 4;
    lower.connectState = mode == 2 ? ZEL_TRANSPORT_CONNECT_PENDING : ZEL_TRANSPORT_CONNECT_CONNECTED;
    ZelString proxyText;
    ZelStringConstructCStr(&proxyText, "127.0.0.1:1", ZelAllocatorGetMalloc());
    ZelCsSarvoProxyTcpTransport proxy;
    if (ZelCsSarvoProxyTcpTransportConstruct(&proxy, nullptr, &lower.base, 0, nullptr, &proxyText,
                                             ZelAllocatorGetMalloc()) == nullptr)
        abort();
    ZelTransport *transport = ZelCsSarvoProxyTcpTransportGetTransport(&proxy);
    ZelTransportAddress local, remote;
    ZelTransportAddressConstructDefault(&local, transport);
    ZelTransportAddressConstructFromString(&remote, transport, "10.0.0.1:80", 11);
    Owner owner;
    owner.base.plugIn = &ownerTable;
    owner.socket = ZelTransportCreateSocket(transport, &local);
    ZelTransportSocketStart(owner.socket, &owner.base);
    LowerSocket *lowerSocket = lower.lastSocket;
    ZelTransportReceiver *receiver = lowerSocket->receiver;
    ZelTransportConnection *lowerConnection = nullptr;
    void *userData = nullptr;
    if (mode == 3)
    {
        ZelInt32 state;
        lowerConnection = ZelTransportSocketCreateConnection(&lowerSocket->base, nullptr, nullptr, &state);
        userData = receiver->plugIn->NewConnection(receiver, &lowerSocket->base, lowerConnection, &lower.base);
    }
    else
    {
        ZelInt32 state;
        owner.connection = ZelTransportSocketCreateConnection(owner.socket, &remote, &owner, &state);
        lowerConnection = &lower.lastConnection->base;
        userData = lower.lastConnection->userData;
        if (mode == 1)
        {
            std::string ok = Frame(SARVO_PROXY_OPEN_TCP_OK, 0, "0.0.0.0:0");
            receiver->plugIn->ProcessData(receiver, lowerConnection, userData, (const ZelUint8 *)ok.data(),
                                          (ZelUint32)ok.size(), 0, 0);
        }
    }
    bool completed = mode != 2;
    Chunks(data + 2, size - 2, data[1], [&](const uint8_t *chunk, ZelUint32 n) {
        // The lower connection goes with the tunnel: nothing arrives after.
        if (owner.connection == nullptr || lower.liveConnections == 0)
            return;
        receiver->plugIn->ProcessData(receiver, lowerConnection, userData, chunk, n, 0, 0);
        if (!completed && owner.connection != nullptr)
        {
            completed = true;
            receiver->plugIn->ConnectComplete(receiver, lowerConnection, userData, (chunk[0] & 1) ? ZEL_TRUE : ZEL_FALSE);
        }
    });
    if (owner.connection != nullptr)
        ZelTransportSocketDestroyConnection(owner.socket, owner.connection);
    else if (mode == 3 && userData == nullptr)
        ZelTransportSocketDestroyConnection(&lowerSocket->base, lowerConnection);
    ZelTransportDestroySocket(transport, owner.socket);
    ZelTransportAddressDestruct(&local);
    ZelTransportAddressDestruct(&remote);
    ZelCsSarvoProxyTcpTransportDestruct(&proxy);
    ZelStringDestruct(&proxyText);
    if (lower.liveSockets != 0 || lower.liveConnections != 0)
        abort();
    return 0;
}
