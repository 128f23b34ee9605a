// Media through ICE: bursts of 200-byte datagrams from one engine stream to
// another over their selected UDP pair on loopback (the sender's pair lookup
// under the session lock, the receiver's STUN demultiplexing and source
// filtering included), against the same bursts between two Boost.Asio UDP
// sockets. Checking runs for real before the measurement, with the timer
// manager driven by a thread of the benchmark.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "AsioUdpBurst.h"
#include "RatioReporter.h"
#include "ZelIceMediaStream.h"
#include "ZelIceMultimediaSession.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTimer.h"
#include "ZelTransport.h"
#include "ZelUdpTransport.h"

namespace {

const int kDatagrams = 256;
const ZelUint32 kDatagram = 200;

struct Agent
{
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelVector_ZelTransportAddress addresses;
    ZelIceMultimediaSession session;
    ZelIceMediaStream stream;
    std::atomic<size_t> bytes{0};
    std::atomic<int> checked{0};
};

void OnPacket(ZelIceMediaStream *stream, ZelUint32, const ZelUint8 *, ZelUint32 length, ZelUintPtr)
{
    static_cast<Agent *>(stream->userData)->bytes.fetch_add(length, std::memory_order_release);
}
void OnGathering(ZelIceMediaStream *, ZelBool, ZelBool, void *) {}
void OnChecking(ZelIceMediaStream *stream, ZelBool success, void *)
{
    static_cast<Agent *>(stream->userData)->checked = success ? 1 : 2;
}

bool MakeAgent(Agent *agent, ZelTimerManager *timers, bool controlling, const char *loopName)
{
    ZelSocketTimerLoopConstruct(&agent->loop, loopName, 0, ZelAllocatorGetDefault());
    ZelUdpTransportConstruct(&agent->udp, ZelSocketTimerLoopGetSocketEngine(&agent->loop), ZelAllocatorGetDefault());
    ZelVectorConstructDefault(ZelTransportAddress)(&agent->addresses, ZelAllocatorGetDefault());
    ZelTransportAddress a;
    ZelTransportAddressConstructFromString(&a, ZelUdpTransportGetTransport(&agent->udp), "127.0.0.1:0", 11);
    ZelTransportAddressSetDefault(&a, ZEL_TRUE);
    ZelVectorPushBack(ZelTransportAddress)(&agent->addresses, &a);
    ZelTransportAddressDestruct(&a);
    return ZelIceMultimediaSessionConstruct(&agent->session, timers, ZelAllocatorGetDefault()) != nullptr &&
           ZelIceMultimediaSessionSetControlling(&agent->session, controlling) &&
           ZelIceMediaStreamConstruct(&agent->stream, 1, &agent->session, &agent->addresses, OnPacket, nullptr, agent,
                                      ZelAllocatorGetDefault()) != nullptr &&
           ZelIceMediaStreamStartAddressGathering(&agent->stream, OnGathering, nullptr);
}

void DestroyAgent(Agent *agent)
{
    ZelIceMediaStreamDestruct(&agent->stream);
    ZelIceMultimediaSessionDestruct(&agent->session);
    ZelVectorDestruct(ZelTransportAddress)(&agent->addresses);
    ZelSocketTimerLoopStop(&agent->loop);
    ZelUdpTransportDestruct(&agent->udp);
    ZelSocketTimerLoopDestruct(&agent->loop);
}

bool Signal(Agent *from, Agent *to)
{
    const char *ufrag, *password;
    ZelBool lite;
    ZelVector_ZelTransportAddress out;
    ZelVectorConstructDefault(ZelTransportAddress)(&out, ZelAllocatorGetDefault());
    bool ok = ZelIceMediaStreamGetLocalIceState(&from->stream, &ufrag, &password, &lite) &&
              ZelIceMediaStreamSetRemoteIceState(&to->stream, ufrag, password, ZEL_FALSE) &&
              ZelIceMediaStreamGetLocalCandidateAddresses(&from->stream, 1, &out, ZEL_TRUE) &&
              ZelIceMediaStreamSetRemoteAddresses(&to->stream, 1, &out);
    ZelVectorDestruct(ZelTransportAddress)(&out);
    return ok;
}

void BM_EngineIceBurst(benchmark::State &state)
{
    ZelIceInitialize();
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 32, 1, ZelAllocatorGetDefault());
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        while (!stop.load())
        {
            ZelTimerManagerExecute(&timers, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Agent a, b;
    bool ok = MakeAgent(&a, &timers, true, "ICE A Socket/Timer loop") &&
              MakeAgent(&b, &timers, false, "ICE B Socket/Timer loop") && Signal(&a, &b) && Signal(&b, &a) &&
              ZelIceMediaStreamStartConnectivityChecking(&b.stream, OnChecking, nullptr) &&
              ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ok && (a.checked.load() == 0 || b.checked.load() == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ok = ok && a.checked.load() == 1 && b.checked.load() == 1;
    if (ok)
        ZelTransportSocketSetReceiveBufferSize(ZelIceMediaStreamGetSelectedSocket(&b.stream, 1), 4 << 20);
    char datagram[kDatagram] = {0};
    size_t expected = 0;
    for (auto _ : state)
    {
        if (!ok)
        {
            state.SkipWithError("ICE checking did not complete");
            break;
        }
        for (int i = 0; i < kDatagrams; i++)
            ZelIceMediaStreamSend(&a.stream, 1, datagram, kDatagram);
        expected += kDatagrams * kDatagram;
        BenchSpinUntil(b.bytes, expected);
    }
    state.SetItemsProcessed((int64_t)(expected / kDatagram));
    DestroyAgent(&a);
    DestroyAgent(&b);
    stop = true;
    driver.join();
    ZelTimerManagerDestruct(&timers);
    ZelIceUninitialize();
}

void BM_AsioUdpBurst(benchmark::State &state)
{
    AsioUdpBurst(state, kDatagrams, kDatagram, true);
}

}  // namespace

BENCHMARK(BM_EngineIceBurst)->UseRealTime();
BENCHMARK(BM_AsioUdpBurst)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_EngineIceBurst", "BM_AsioUdpBurst", "ICE pair, 200-byte datagrams (goal <= 1.5)");
    benchmark::Shutdown();
    return 0;
}
