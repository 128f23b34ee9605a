// TCP echo of 64 KiB messages and UDP bursts of 200-byte datagrams between
// two engine transports on loopback, and the same exchanges over Boost.Asio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio.hpp>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AsioUdpBurst.h"
#include "RatioReporter.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTcpTransport.h"
#include "ZelTransport.h"
#include "ZelUdpTransport.h"

namespace {

const ZelUint32 kMessage = 64 * 1024;
const int kDatagrams = 256;
const ZelUint32 kDatagram = 200;

// Engine side ------------------------------------------------------------------------

struct EchoReceiver
{
    ZelTransportReceiver base;
    bool echo = false;
    std::atomic<size_t> bytes{0};
};

void *OnNew(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *, ZelTransport *)
{
    return r;
}
void OnComplete(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelBool) {}
void OnClosed(ZelTransportReceiver *, ZelTransportConnection *, void *) {}
void OnData(ZelTransportReceiver *r, ZelTransportConnection *c, void *, const ZelUint8 *data, ZelUint32 length,
            ZelUint32, ZelUint32)
{
    EchoReceiver *self = reinterpret_cast<EchoReceiver *>(r);
    if (self->echo)
        ZelTransportConnectionSend(c, data, length);
    self->bytes.fetch_add(length, std::memory_order_release);
}
void OnPacket(ZelTransportReceiver *r, ZelTransportSocket *, const ZelUint8 *, ZelUint32 length, ZelTransport *,
              const ZelTransportAddress *, const ZelTransportPacketInfo *)
{
    reinterpret_cast<EchoReceiver *>(r)->bytes.fetch_add(length, std::memory_order_release);
}

const ZelTransportReceiverPlugIn *Table()
{
    static ZelTransportReceiverPlugIn table;
    ZelTransportReceiverPlugInConstruct(&table, OnNew, OnComplete, OnClosed, OnData, OnPacket);
    return &table;
}

struct EngineSetup
{
    ZelSocketTimerLoop loops[2];
    EngineSetup()
    {
        ZelTransportInitialize();
        ZelSocketTimerLoopConstruct(&loops[0], "Socket/Timer loop", 0, ZelAllocatorGetDefault());
        ZelSocketTimerLoopConstruct(&loops[1], "Sig Socket/Timer loop", 0, ZelAllocatorGetDefault());
    }
    ~EngineSetup()
    {
        ZelSocketTimerLoopDestruct(&loops[0]);
        ZelSocketTimerLoopDestruct(&loops[1]);
        ZelTransportUninitialize();
    }
};

ZelTransportAddress AddressOf(ZelTransport *t, const char *text)
{
    ZelTransportAddress a;
    ZelTransportAddressConstructFromString(&a, t, text, (ZelUint32)strlen(text));
    return a;
}

void BM_EngineTcpEcho(benchmark::State &state)
{
    EngineSetup setup;
    ZelTcpTransport server, client;
    ZelTcpTransportConstruct(&server, ZelSocketTimerLoopGetSocketEngine(&setup.loops[0]), ZelAllocatorGetDefault());
    ZelTcpTransportConstruct(&client, ZelSocketTimerLoopGetSocketEngine(&setup.loops[1]), ZelAllocatorGetDefault());
    EchoReceiver echo, sink;
    echo.base.plugIn = sink.base.plugIn = Table();
    echo.echo = true;
    ZelTransportAddress local = AddressOf(&server.base, "127.0.0.1:0");
    ZelTransportSocket *listener = ZelTransportCreateSocket(&server.base, &local);
    ZelTransportSocketStart(listener, &echo.base);
    ZelTransportAddress bound;
    ZelTransportSocketGetLocalAddress(listener, &bound);
    ZelTransportAddress none = AddressOf(&client.base, "");
    ZelTransportSocket *active = ZelTransportCreateSocket(&client.base, &none);
    ZelTransportSocketStart(active, &sink.base);
    ZelInt32 connectState;
    ZelTransportConnection *c = ZelTransportSocketCreateConnection(active, &bound, &sink, &connectState);
    while (ZelTransportConnectionGetConnectState(c) != ZEL_TRANSPORT_CONNECT_CONNECTED)
        std::this_thread::yield();
    std::string message(kMessage, 'm');
    size_t expected = 0;
    for (auto _ : state)
    {
        while (!ZelTransportConnectionSend(c, message.data(), kMessage))
            std::this_thread::yield();
        expected += kMessage;
        BenchSpinUntil(sink.bytes, expected);
    }
    state.SetBytesProcessed((int64_t)expected);
    ZelTransportSocketDestroyConnection(active, c);
    ZelTransportSocketStop(active);
    ZelTransportDestroySocket(&client.base, active);
    ZelTransportSocketStop(listener);
    ZelTransportDestroySocket(&server.base, listener);
    for (ZelTransportAddress *a : {&local, &bound, &none})
        ZelTransportAddressDestruct(a);
    ZelSocketTimerLoopStop(&setup.loops[0]);
    ZelSocketTimerLoopStop(&setup.loops[1]);
    ZelTcpTransportDestruct(&server);
    ZelTcpTransportDestruct(&client);
}

void BM_EngineUdpBurst(benchmark::State &state)
{
    EngineSetup setup;
    ZelUdpTransport udp[2];
    ZelUdpTransportConstruct(&udp[0], ZelSocketTimerLoopGetSocketEngine(&setup.loops[0]), ZelAllocatorGetDefault());
    ZelUdpTransportConstruct(&udp[1], ZelSocketTimerLoopGetSocketEngine(&setup.loops[1]), ZelAllocatorGetDefault());
    EchoReceiver sink;
    sink.base.plugIn = Table();
    ZelTransportAddress any = AddressOf(&udp[0].base, "127.0.0.1:0");
    ZelTransportSocket *from = ZelTransportCreateSocket(&udp[0].base, &any);
    ZelTransportSocket *to = ZelTransportCreateSocket(&udp[1].base, &any);
    ZelTransportSocketSetReceiveBufferSize(to, 4 << 20);
    ZelTransportSocketStart(to, &sink.base);
    ZelTransportAddress target;
    ZelTransportSocketGetLocalAddress(to, &target);
    ZelInt32 connectState;
    ZelTransportConnection *c = ZelTransportSocketCreateConnection(from, &target, nullptr, &connectState);
    char datagram[kDatagram] = {0};
    size_t expected = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kDatagrams; i++)
            ZelTransportConnectionSend(c, datagram, kDatagram);
        expected += kDatagrams * kDatagram;
        BenchSpinUntil(sink.bytes, expected);
    }
    state.SetItemsProcessed((int64_t)(expected / kDatagram));
    ZelTransportSocketDestroyConnection(from, c);
    ZelTransportSocketStop(to);
    ZelTransportDestroySocket(&udp[0].base, from);
    ZelTransportDestroySocket(&udp[1].base, to);
    ZelTransportAddressDestruct(&any);
    ZelTransportAddressDestruct(&target);
    ZelSocketTimerLoopStop(&setup.loops[0]);
    ZelSocketTimerLoopStop(&setup.loops[1]);
    ZelUdpTransportDestruct(&udp[0]);
    ZelUdpTransportDestruct(&udp[1]);
}

// Boost.Asio side ----------------------------------------------------------------------

using boost::asio::ip::tcp;
using boost::asio::ip::udp;

struct AsioEcho
{
    tcp::socket socket;
    std::vector<char> buffer = std::vector<char>(65536);
    explicit AsioEcho(tcp::socket s) : socket(std::move(s)) {}
    void Read()
    {
        socket.async_read_some(boost::asio::buffer(buffer), [this](boost::system::error_code error, size_t n) {
            if (error)
                return;
            boost::asio::async_write(socket, boost::asio::buffer(buffer.data(), n),
                                     [this](boost::system::error_code e, size_t) {
                                         if (!e)
                                             Read();
                                     });
        });
    }
};

// copied = false: the write goes straight out of the caller's buffer, which
// the caller keeps untouched until the echo is back. copied = true: the
// caller's contract of the engine's send, whose call copies the bytes and
// returns, leaving the caller free to reuse or free its buffer at once; an
// Asio caller with that freedom copies each message into a send buffer of
// its own (kept across messages, as the engine keeps its sender's buffer)
// before handing it to the write.
void AsioTcpEcho(benchmark::State &state, bool copied)
{
    boost::asio::io_context serverContext, clientContext;
    tcp::acceptor acceptor(serverContext, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    std::unique_ptr<AsioEcho> echo;
    acceptor.async_accept([&](boost::system::error_code, tcp::socket s) {
        s.set_option(tcp::no_delay(true));
        echo = std::make_unique<AsioEcho>(std::move(s));
        echo->Read();
    });
    std::thread serverThread([&] { serverContext.run(); });
    tcp::socket client(clientContext);
    client.connect(acceptor.local_endpoint());
    client.set_option(tcp::no_delay(true));
    std::vector<char> buffer(65536);
    std::atomic<size_t> received{0};
    std::function<void()> read = [&] {
        client.async_read_some(boost::asio::buffer(buffer), [&](boost::system::error_code error, size_t n) {
            if (error)
                return;
            received.fetch_add(n, std::memory_order_release);
            read();
        });
    };
    read();
    std::thread clientThread([&] { clientContext.run(); });
    std::string message(kMessage, 'm');
    std::vector<char> sendBuffer(kMessage);
    size_t expected = 0;
    for (auto _ : state)
    {
        const char *out = message.data();
        if (copied)
        {
            memcpy(sendBuffer.data(), message.data(), kMessage);
            out = sendBuffer.data();
        }
        boost::asio::post(clientContext, [&client, out] {
            boost::asio::async_write(client, boost::asio::buffer(out, kMessage),
                                     [](boost::system::error_code, size_t) {});
        });
        expected += kMessage;
        BenchSpinUntil(received, expected);
    }
    state.SetBytesProcessed((int64_t)expected);
    boost::asio::post(clientContext, [&] { client.close(); });
    boost::asio::post(serverContext, [&] {
        acceptor.close();
        if (echo)
            echo->socket.close();
    });
    clientThread.join();
    serverThread.join();
}

void BM_AsioTcpEcho(benchmark::State &state)
{
    AsioTcpEcho(state, false);
}

void BM_AsioTcpEchoCopied(benchmark::State &state)
{
    AsioTcpEcho(state, true);
}

void BM_AsioUdpBurst(benchmark::State &state)
{
    AsioUdpBurst(state, kDatagrams, kDatagram, false);
}

}  // namespace

// Three threads share the machine in each TCP run; on two cores where the
// scheduler puts them can swing one run by a third, so each side is timed
// three times and its median taken.
BENCHMARK(BM_EngineTcpEcho)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_AsioTcpEcho)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_AsioTcpEchoCopied)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_EngineUdpBurst)->UseRealTime();
BENCHMARK(BM_AsioUdpBurst)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_EngineTcpEcho", "BM_AsioTcpEcho",
                        "TCP echo, 64 KiB messages, Asio writing from the caller's buffer");
    reporter.PrintRatio("BM_EngineTcpEcho", "BM_AsioTcpEchoCopied",
                        "TCP echo, 64 KiB messages, Asio copying as the engine's send does (goal <= 1.3)");
    reporter.PrintRatio("BM_EngineUdpBurst", "BM_AsioUdpBurst", "UDP, 200-byte datagrams (goal <= 1.3)");
    benchmark::Shutdown();
    return 0;
}
