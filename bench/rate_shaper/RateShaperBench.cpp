// The cost of shaping: video packets fed to the rate shaper set and
// released by its pacing timer through the media connection's send path
// (ZelQueuedRtpPacketCreate, ZelRateShaperSetFeedPacket, the timer run, the
// session's send callback with ZelMediaConnectionSendRtp), against the bare
// send path (ZelMediaConnectionSendRtp of the same packets), over UDP to a
// sink on loopback in one run. The process is pinned to one core and the
// timer manager is executed on the benchmark's own thread, so feeding,
// pacing and sending share that core. The shaper runs with the media
// session's video configuration at the largest rate it takes, so what it adds
// is its own work, not waiting; the timer-skew table of the shaped runs is
// printed after the ratio.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "MediaBenchSupport.h"
#include "RatioReporter.h"
#include "ZelDelayTablePrinter.h"
#include "ZelMediaConnection.h"
#include "ZelProtocolConstants.h"
#include "ZelRateShaperSet.h"
#include "ZelRtpMedia.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTransport.h"
#include "ZelUdpTransport.h"

namespace {

using mediabench::Describe;
using mediabench::Sink;

const int kPayload = 1200;
const int kPacketsPerFrame = 8;

// One media connection to the sink, with its bandwidth adjustment.
struct SendPath
{
    Sink sink;
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelConnection local, remote;
    ZelMediaConnection mc;
    ZelAba aba;
    ZelRtpHeader header;
    ZelDataBuffer payload;
    bool ok = false;

    SendPath()
    {
        ZelAllocator *alloc = ZelAllocatorGetDefault();
        ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, alloc);
        ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), alloc);
        ZelTransport *t = ZelUdpTransportGetTransport(&udp);
        ZelRtpSessionParams params = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                      ZelSocketTimerLoopGetTimerManager(&loop), ZEL_RTCP_DEFAULT_REGULAR_INTERVAL,
                                      90000, nullptr, alloc};
        Describe(&local, t, "127.0.0.1:0", "127.0.0.1:0", ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVPF, true);
        Describe(&remote, t, "127.0.0.1:" + std::to_string(sink.port), "127.0.0.1:" + std::to_string(sink.port + 1), ZEL_SOURCE_TYPE_VIDEO,
                 ZEL_PROFILE_AVPF, true);
        ZelString name;
        ZelStringConstructCStr(&name, "bench", alloc);
        ZelAbaConstruct(&aba, nullptr, &name, nullptr, alloc);
        ZelStringDestruct(&name);
        ok = ZelMediaConnectionConstruct(&mc, &params, &local, "bench@example.com", "bench", 1, nullptr, nullptr,
                                         nullptr, alloc) != nullptr;
        if (ok && !ZelMediaConnectionSetRemoteConnection(&mc, &remote, ZEL_FALSE))
        {
            ZelMediaConnectionDestruct(&mc);
            ok = false;
        }
        if (ok)
            ZelMediaConnectionEnable(&mc);
        ZelRtpHeaderConstruct(&header, alloc);
        header.payloadType = 96;
        header.ssrc = 0x1234;
        std::string body(kPayload, (char)0x5A);
        ZelDataBufferConstructWithBytes(&payload, body.data(), kPayload, alloc);
    }
    ~SendPath()
    {
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
        if (ok)
            ZelMediaConnectionDestruct(&mc);
        ZelAbaDestruct(&aba);
        ZelConnectionDestruct(&local);
        ZelConnectionDestruct(&remote);
        ZelSocketTimerLoopStop(&loop);
        ZelUdpTransportDestruct(&udp);
        ZelSocketTimerLoopDestruct(&loop);
    }
};

void BM_BareSendPath(benchmark::State &state)
{
    SendPath path;
    if (!path.ok)
    {
        state.SkipWithError("no media connection");
        return;
    }
    for (auto _ : state)
        for (int i = 0; i < kPacketsPerFrame; ++i)
        {
            path.header.sequenceNumber++;
            benchmark::DoNotOptimize(ZelMediaConnectionSendRtp(&path.mc, &path.header, nullptr, &path.payload,
                                                               ZelTimeGetCurrentMonotonicTime(), -1, &path.aba,
                                                               nullptr));
        }
    state.SetItemsProcessed(state.iterations() * kPacketsPerFrame);
}
BENCHMARK(BM_BareSendPath);

struct Shaped
{
    SendPath *path;
    uint64_t released = 0;
    uint64_t unsent = 0;
};

// The session's send and drop callbacks: send through the connection while
// it is enabled, and release the queued packet in every case.
ZelBool SendShaped(void *user, void *packet, ZelUint32, ZelUint32)
{
    Shaped *s = static_cast<Shaped *>(user);
    ZelQueuedRtpPacket *q = static_cast<ZelQueuedRtpPacket *>(packet);
    ZelUint32 sent = ZelMediaConnectionIsEnabled(q->connection)
                         ? ZelMediaConnectionSendRtp(q->connection, &q->header, nullptr, &q->payload, q->sampleTime,
                                                     q->precedence, &s->path->aba, nullptr)
                         : 0;
    ZelQueuedRtpPacketDestroy(q);
    s->released++;
    s->unsent += sent == 0;
    return sent ? ZEL_TRUE : ZEL_FALSE;
}

void DropShaped(void *user, void *packet)
{
    Shaped *s = static_cast<Shaped *>(user);
    ZelQueuedRtpPacketDestroy(static_cast<ZelQueuedRtpPacket *>(packet));
    s->released++;
    s->unsent++;
}

void BM_ShapedSendPath(benchmark::State &state)
{
    SendPath path;
    if (!path.ok)
    {
        state.SkipWithError("no media connection");
        return;
    }
    ZelAllocator *alloc = ZelAllocatorGetDefault();
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 8, 1, alloc);
    Shaped shaped{&path};
    ZelRateShaperConfig configs[ZEL_RATE_SHAPER_SET_NUM_MEDIA];
    memset(configs, 0, sizeof(configs));
    configs[0] = {2000, {0xFFFFFFFF, 0xFFFFFFFF, 200, 150, 120, 100, 80, 60}, 0, 2, 2000, 1};
    ZelRateShaperSet set;
    if (!ZelRateShaperSetConstruct(&set, alloc, &timers, &shaped, SendShaped, DropShaped, configs))
    {
        ZelTimerManagerDestruct(&timers);
        state.SkipWithError("no shaper set");
        return;
    }
    ZelRateShaperSetAssignBitRate(&set, 0, 0xFFFFFFFFu);
    ZelRateShaperSetStart(&set, 0);
    ZelRateShaperResetDelayStats();
    uint64_t fed = 0;
    uint32_t rtpTs = 0;
    for (auto _ : state)
    {
        rtpTs += 3000;
        for (int i = 0; i < kPacketsPerFrame; ++i)
        {
            path.header.sequenceNumber++;
            path.header.marker = i + 1 == kPacketsPerFrame;
            ZelQueuedRtpPacket *q =
                ZelQueuedRtpPacketCreate(&path.mc, ZEL_SOURCE_TYPE_VIDEO, &path.header, nullptr, &path.payload,
                                         path.header.ssrc, ZelTimeGetCurrentMonotonicTime(), -1, ZEL_FALSE, nullptr,
                                         path.header.sequenceNumber, alloc);
            if (ZelRateShaperSetFeedPacket(&set, 0, q, kPayload + 12, rtpTs, path.header.sequenceNumber,
                                           ZEL_RATE_SHAPER_QUEUE_NORM, i < 2 ? 1 : 2 + i % 6, 1))
                fed++;
            else
                ZelQueuedRtpPacketDestroy(q);
        }
        while (shaped.released < fed)
            ZelTimerManagerExecute(&timers, 0);
    }
    state.SetItemsProcessed(state.iterations() * kPacketsPerFrame);
    state.counters["unsent"] = (double)shaped.unsent;
    state.counters["max_skew_ms"] = ZelRateShaperGetMaxTimerSkew();
    ZelRateShaperSetStopAndFlush(&set, ZEL_RATE_SHAPER_SET_ALL);
    ZelRateShaperSetDestruct(&set);
    ZelTimerManagerDestruct(&timers);
}
BENCHMARK(BM_ShapedSendPath);

// Everything on the core the program started on: the timer manager runs on
// the benchmark's thread, and the socket loop's thread shares the core.
void PinToOneCore()
{
    int cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

}  // namespace

int main(int argc, char **argv)
{
    PinToOneCore();
    if (!ZelTransportInitialize() || !ZelRtpMediaInitialize() || !ZelRateShaperInitialize())
        return 1;
    ZelRateShaperEnableDelayStats(1);
    ZelRateShaperConfigureDelayStatsInterval(0);
    zellinksim::DelayTablePrinter table;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_ShapedSendPath", "BM_BareSendPath", "shaper + send path vs bare send path:");
    table.PrintNow("rate shaper delay table of the shaped runs (goal for the ratio: at most 1.5)\n");
    benchmark::Shutdown();
    ZelRateShaperUninitialize();
    ZelRtpMediaUninitialize();
    ZelTransportUninitialize();
    return 0;
}
