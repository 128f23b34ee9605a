// Arbitrary command streams from the proxy into a proxied UDP socket while
// it is being created, once it is created and started, and while its ping
// timer runs (which, with pings unanswered, replaces the control connection
// under the stream). Creation and ping timers run on the virtual clock and a
// hand-driven timer manager; CreateSocket blocks, so it runs on a thread of
// its own. Nothing may be left behind.
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "MediaProxyFuzzLower.h"
#include "ZelCsSarvoProxyUdpTransport.h"
#include "ZelTime.h"

using namespace mediaproxyfuzz;

namespace {

void OnPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint32, ZelTransport *,
              const ZelTransportAddress *source, const ZelTransportPacketInfo *)
{
    char text[64];
    ZelTransportAddressGetAddressAsStr(source, text, sizeof(text));
}

// The connection the socket parses from now, or null.
ZelTransportConnection *Control(ZelCsSarvoProxyUdpSocket *s)
{
    ZelMutexLock(&s->mutex);
    ZelTransportConnection *c = s->controlConnection;
    ZelMutexUnlock(&s->mutex);
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelCsSarvoProxyInitialize() != 0;
    static ZelTimerManager timers;
    static bool timersMade = [] {
        ZelTimeVirtualClockInstall(ZEL_TIME_NS_PER_SEC);
        return ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetMalloc()) != nullptr;
    }();
    if (!started || !timersMade || size < 2 || size > 65536)
        return 0;
    static ZelTransportReceiverPlugIn ownerTable;
    ZelTransportReceiverPlugInConstruct(&ownerTable, nullptr, nullptr, nullptr, nullptr, OnPacket);
    ZelTransportReceiver owner = {&ownerTable};
    Lower lower;
    Construct(&lower);
    unsigned mode = data[0] % 3;
    ZelString proxyText;
    ZelStringConstructCStr(&proxyText, "127.0.0.1:1", ZelAllocatorGetMalloc());
    ZelCsSarvoProxyUdpTransport proxy;
    if (ZelCsSarvoProxyUdpTransportConstruct(&proxy, nullptr, &lower.base, 0, nullptr, &proxyText, &timers,
                                             ZelAllocatorGetMalloc()) == nullptr)
        abort();
    ZelTransport *transport = ZelCsSarvoProxyUdpTransportGetTransport(&proxy);
    ZelTransportAddress local;
    ZelTransportAddressConstructFromString(&local, transport, "0.0.0.0:0", 9);
    ZelTransportSocket *socket = nullptr;
    std::thread creator([&] { socket = ZelTransportCreateSocket(transport, &local); });
    // The creator waits once its 15-second timer is pending.
    while (ZelTimerManagerGetTimerCount(&timers, 0) == 0)
        std::this_thread::yield();
    LowerSocket *lowerSocket = lower.lastSocket;
    ZelTransportReceiver *receiver = lowerSocket->receiver;
    ZelTransportConnection *first = &lower.lastConnection->base;
    auto feed = [&](ZelTransportConnection *c, const uint8_t *chunk, ZelUint32 n) {
        if (c != nullptr)
            receiver->plugIn->ProcessData(receiver, c, nullptr, chunk, n, 0, 0);
    };
    // While creating, the stream goes in one piece: an answer inside it
    // ends the creation, and a failed creation takes the socket away.
    if (mode == 0)
        feed(first, data + 2, (ZelUint32)(size - 2));
    else
    {
        std::string ok = Frame(SARVO_PROXY_CREATE_UDP_OK, 0, "127.0.0.1:5000");
        feed(first, (const ZelUint8 *)ok.data(), (ZelUint32)ok.size());
    }
    // Ends a wait the stream did not end.
    ZelTimeVirtualClockAdvance(15 * ZEL_TIME_NS_PER_SEC);
    ZelTimerManagerExecute(&timers, 0);
    creator.join();
    if (socket != nullptr)
    {
        ZelCsSarvoProxyUdpSocket *s = ZelCsSarvoProxyUdpTransportSocketGet(socket);
        ZelTransportSocketStart(socket, &owner);
        unsigned count = 0;
        Chunks(data + 2, size - 2, data[1], [&](const uint8_t *chunk, ZelUint32 n) {
            feed(Control(s), chunk, n);
            if (mode == 2 && ++count % 4 == 0)
            {
                ZelTimeVirtualClockAdvance(ZEL_TIME_NS_PER_SEC);
                ZelTimerManagerExecute(&timers, 0);
            }
        });
        ZelTransportDestroySocket(transport, socket);
    }
    ZelTransportAddressDestruct(&local);
    ZelCsSarvoProxyUdpTransportDestruct(&proxy);
    ZelStringDestruct(&proxyText);
    if (lower.liveSockets != 0 || lower.liveConnections != 0 || ZelTimerManagerGetTimerCount(&timers, 0) != 0)
        abort();
    return 0;
}
