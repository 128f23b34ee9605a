// The send path of a media connection (ZelMediaConnectionSendRtp over the
// UDP transport on loopback) against a bare sendmsg of the same header and
// payload, and against libortp's rtp_session_send_with_ts, to the same
// sink in one run. The peer description is AVP, so the engine adds no
// extension elements and all three send the same 172-byte packets.
//
// The receive path likewise: batches of the same packets sent with one
// sendmmsg to the media connection's RTP socket, each iteration ending when
// its packet callback has seen the whole batch, against the same batches
// read by a bare recvmmsg loop on its own thread (as the engine's socket
// thread reads its sockets).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ortp/ortp.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "MediaBenchSupport.h"
#include "RatioReporter.h"
#include "ZelMediaConnection.h"
#include "ZelRtpMedia.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTransport.h"
#include "ZelUdpTransport.h"

namespace {

using mediabench::Describe;
using mediabench::Sink;

const int kPayload = 160;

void BM_EngineSendRtp(benchmark::State &state)
{
    Sink sink;
    ZelSocketTimerLoop loop;
    ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, ZelAllocatorGetDefault());
    ZelUdpTransport udp;
    ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault());
    ZelTransport *t = ZelUdpTransportGetTransport(&udp);
    ZelRtpSessionParams params = {nullptr, nullptr, nullptr, nullptr, nullptr, ZelSocketTimerLoopGetTimerManager(&loop),
                                  ZEL_RTCP_DEFAULT_REGULAR_INTERVAL, 8000, nullptr, ZelAllocatorGetDefault()};
    ZelConnection local, remote;
    Describe(&local, t, "127.0.0.1:0", "127.0.0.1:0", ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVP, false);
    Describe(&remote, t, "127.0.0.1:" + std::to_string(sink.port), "127.0.0.1:" + std::to_string(sink.port + 1), ZEL_SOURCE_TYPE_AUDIO,
                 ZEL_PROFILE_AVP, false);
    ZelMediaConnection mc;
    if (ZelMediaConnectionConstruct(&mc, &params, &local, "bench@example.com", "bench", 1, nullptr, nullptr, nullptr,
                                    ZelAllocatorGetDefault()) == nullptr ||
        !ZelMediaConnectionSetRemoteConnection(&mc, &remote, ZEL_FALSE))
    {
        state.SkipWithError("no media connection");
        return;
    }
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
    h.ssrc = 0x1234;
    h.time = ZEL_TIME_MAX;
    std::string samples(kPayload, (char)0xFF);
    ZelDataBuffer payload;
    ZelDataBufferConstructWithBytes(&payload, samples.data(), kPayload, ZelAllocatorGetDefault());
    for (auto _ : state)
    {
        h.sequenceNumber++;
        h.timestamp += kPayload;
        benchmark::DoNotOptimize(
            ZelMediaConnectionSendRtp(&mc, &h, nullptr, &payload, ZEL_TIME_MAX, -1, nullptr, nullptr));
    }
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
    ZelMediaConnectionDestruct(&mc);
    ZelConnectionDestruct(&local);
    ZelConnectionDestruct(&remote);
    ZelSocketTimerLoopStop(&loop);
    ZelUdpTransportDestruct(&udp);
    ZelSocketTimerLoopDestruct(&loop);
}
BENCHMARK(BM_EngineSendRtp);

void BM_BareSendmsg(benchmark::State &state)
{
    Sink sink;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)sink.port);
    unsigned char header[12] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    std::string samples(kPayload, (char)0xFF);
    uint16_t sequence = 0;
    for (auto _ : state)
    {
        sequence++;
        header[2] = (unsigned char)(sequence >> 8);
        header[3] = (unsigned char)sequence;
        iovec parts[2] = {{header, sizeof(header)}, {&samples[0], samples.size()}};
        msghdr m = {};
        m.msg_name = &to;
        m.msg_namelen = sizeof(to);
        m.msg_iov = parts;
        m.msg_iovlen = 2;
        benchmark::DoNotOptimize(sendmsg(fd, &m, 0));
    }
    close(fd);
}
BENCHMARK(BM_BareSendmsg);

void BM_OrtpSendWithTs(benchmark::State &state)
{
    Sink sink;
    RtpSession *session = rtp_session_new(RTP_SESSION_SENDONLY);
    rtp_session_set_scheduling_mode(session, 0);
    rtp_session_set_blocking_mode(session, 0);
    rtp_session_set_local_addr(session, "127.0.0.1", -1, -1);
    rtp_session_set_remote_addr(session, "127.0.0.1", sink.port);
    rtp_session_set_payload_type(session, 0);
    rtp_session_set_ssrc(session, 0x1234);
    std::string samples(kPayload, (char)0xFF);
    uint32_t ts = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(rtp_session_send_with_ts(session, (const uint8_t *)samples.data(), kPayload, ts));
        ts += kPayload;
    }
    rtp_session_destroy(session);
}
BENCHMARK(BM_OrtpSendWithTs);

const int kBatch = 32;

// kBatch copies of one 172-byte RTP packet, ready for sendmmsg to port;
// SetSequence numbers them from first on.
struct Batch
{
    sockaddr_in to = {};
    std::vector<std::string> packets;
    std::vector<iovec> parts;
    std::vector<mmsghdr> messages;
    explicit Batch(int port) : packets(kBatch), parts(kBatch), messages(kBatch)
    {
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons((uint16_t)port);
        for (int i = 0; i < kBatch; i++)
        {
            packets[i] = std::string("\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x12\x34", 12) +
                         std::string(kPayload, (char)0xFF);
            parts[i] = {&packets[i][0], packets[i].size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &to;
            messages[i].msg_hdr.msg_namelen = sizeof(to);
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
    }
    void SetSequence(uint16_t first)
    {
        for (int i = 0; i < kBatch; i++)
        {
            uint16_t sequence = (uint16_t)(first + i);
            packets[i][2] = (char)(sequence >> 8);
            packets[i][3] = (char)sequence;
            uint32_t timestamp = (uint32_t)sequence * kPayload;
            for (int b = 0; b < 4; b++)
                packets[i][4 + b] = (char)(timestamp >> (24 - 8 * b));
        }
    }
    bool Send(int fd)
    {
        int sent = 0;
        while (sent < kBatch)
        {
            int n = sendmmsg(fd, &messages[sent], (unsigned)(kBatch - sent), 0);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
};

std::atomic<uint64_t> g_received{0};

void CountRtp(ZelRtpSession *, const ZelRtpHeader *, ZelDataBuffer *, ZelBool, const ZelTransportPacketInfo *)
{
    g_received.fetch_add(1, std::memory_order_release);
}

void WaitFor(uint64_t count)
{
    while (g_received.load(std::memory_order_acquire) < count)
        std::this_thread::yield();
}

void BM_EngineReceiveRtp(benchmark::State &state)
{
    Sink sink;
    ZelSocketTimerLoop loop;
    ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, ZelAllocatorGetDefault());
    ZelUdpTransport udp;
    ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault());
    ZelTransport *t = ZelUdpTransportGetTransport(&udp);
    ZelRtpSessionParams params = {CountRtp, nullptr, nullptr, nullptr, nullptr, ZelSocketTimerLoopGetTimerManager(&loop),
                                  ZEL_RTCP_DEFAULT_REGULAR_INTERVAL, 8000, nullptr, ZelAllocatorGetDefault()};
    ZelConnection local, remote;
    Describe(&local, t, "127.0.0.1:0", "127.0.0.1:0", ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVP, false);
    Describe(&remote, t, "127.0.0.1:" + std::to_string(sink.port), "127.0.0.1:" + std::to_string(sink.port + 1), ZEL_SOURCE_TYPE_AUDIO,
                 ZEL_PROFILE_AVP, false);
    ZelMediaConnection mc;
    ZelTransportAddress address;
    if (ZelMediaConnectionConstruct(&mc, &params, &local, "bench@example.com", "bench", 1, nullptr, nullptr, nullptr,
                                    ZelAllocatorGetDefault()) == nullptr)
    {
        state.SkipWithError("no media connection");
        return;
    }
    int port = 0;
    if (ZelMediaConnectionSetRemoteConnection(&mc, &remote, ZEL_FALSE) &&
        ZelRtpSessionGetLocalAddress(&mc.rtpSession, 0, &address))
    {
        port = ZelTransportAddressGetSocketAddress(&address)->port;
        ZelTransportAddressDestruct(&address);
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    Batch batch(port);
    uint16_t sequence = 1;
    g_received.store(0);
    uint64_t expected = 0;
    for (auto _ : state)
    {
        if (port == 0)
        {
            state.SkipWithError("no local RTP address");
            break;
        }
        batch.SetSequence(sequence);
        sequence = (uint16_t)(sequence + kBatch);
        if (!batch.Send(fd))
        {
            state.SkipWithError("sendmmsg failed");
            break;
        }
        expected += kBatch;
        WaitFor(expected);
    }
    state.SetItemsProcessed((int64_t)expected);
    close(fd);
    ZelMediaConnectionDestruct(&mc);
    ZelConnectionDestruct(&local);
    ZelConnectionDestruct(&remote);
    ZelSocketTimerLoopStop(&loop);
    ZelUdpTransportDestruct(&udp);
    ZelSocketTimerLoopDestruct(&loop);
}
BENCHMARK(BM_EngineReceiveRtp);

void BM_BareRecvmmsg(benchmark::State &state)
{
    Sink sink;
    std::atomic<bool> stop{false};
    // The reader wakes at least every 10 ms to see stop; the batches keep it
    // busy meanwhile.
    timeval wake = {0, 10000};
    setsockopt(sink.fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof(wake));
    std::thread reader([&] {
        std::vector<std::string> buffers(kBatch, std::string(2048, '\0'));
        std::vector<iovec> parts(kBatch);
        std::vector<mmsghdr> messages(kBatch);
        while (!stop.load(std::memory_order_relaxed))
        {
            for (int i = 0; i < kBatch; i++)
            {
                parts[i] = {&buffers[i][0], buffers[i].size()};
                messages[i] = {};
                messages[i].msg_hdr.msg_iov = &parts[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            int n = recvmmsg(sink.fd, messages.data(), kBatch, MSG_WAITFORONE, nullptr);
            if (n > 0)
                g_received.fetch_add((uint64_t)n, std::memory_order_release);
        }
    });
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    Batch batch(sink.port);
    uint16_t sequence = 1;
    g_received.store(0);
    uint64_t expected = 0;
    for (auto _ : state)
    {
        batch.SetSequence(sequence);
        sequence = (uint16_t)(sequence + kBatch);
        if (!batch.Send(fd))
        {
            state.SkipWithError("sendmmsg failed");
            break;
        }
        expected += kBatch;
        WaitFor(expected);
    }
    state.SetItemsProcessed((int64_t)expected);
    stop.store(true);
    reader.join();
    close(fd);
}
BENCHMARK(BM_BareRecvmmsg);

}  // namespace

int main(int argc, char **argv)
{
    if (!ZelTransportInitialize() || !ZelRtpMediaInitialize())
        return 1;
    ortp_init();
    ortp_set_log_level_mask(NULL, ORTP_ERROR | ORTP_FATAL);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_EngineSendRtp", "BM_BareSendmsg", "RTP send vs bare sendmsg:");
    reporter.PrintRatio("BM_EngineSendRtp", "BM_OrtpSendWithTs", "RTP send vs libortp:");
    reporter.PrintRatio("BM_EngineReceiveRtp", "BM_BareRecvmmsg", "RTP receive vs bare recvmmsg:");
    benchmark::Shutdown();
    ortp_exit();
    ZelRtpMediaUninitialize();
    ZelTransportUninitialize();
    return 0;
}
