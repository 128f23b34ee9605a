// The send path of a media connection (ZelMediaConnectionSendRtp over the
// UDP transport on loopback) against a bare sendmsg of the same header and
// payload, and against libortp's rtp_session_send_with_ts, to the same
// sink in one run. The peer description is AVP, so the engine adds no
// extension elements and all three send the same 172-byte packets.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ortp/ortp.h>

#include <string>

#include "RatioReporter.h"
#include "ZelMediaConnection.h"
#include "ZelRtpMedia.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTransport.h"
#include "ZelUdpTransport.h"

namespace {

const int kPayload = 160;

// A bound UDP socket that nobody reads: what it cannot hold the kernel drops.
struct Sink
{
    int fd = -1;
    int port = 0;
    Sink()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr *)&a, sizeof(a));
        socklen_t n = sizeof(a);
        getsockname(fd, (sockaddr *)&a, &n);
        port = ntohs(a.sin_port);
    }
    ~Sink() { close(fd); }
};

void PushAddress(ZelVector_ZelTransportAddress *list, ZelTransport *t, const std::string &text)
{
    ZelTransportAddress a;
    ZelTransportAddressConstructFromString(&a, t, text.data(), (ZelUint32)text.size());
    ZelVectorPushBack(ZelTransportAddress)(list, &a);
    ZelTransportAddressDestruct(&a);
}

void Describe(ZelConnection *c, ZelTransport *t, const std::string &rtp, const std::string &rtcp)
{
    ZelConnectionConstruct(c, 1, ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVP, ZelAllocatorGetDefault());
    for (ZelUint32 type = 0; type < 2; type++)
    {
        ZelVector_ZelTransportAddress list;
        ZelVectorConstructDefault(ZelTransportAddress)(&list, ZelAllocatorGetDefault());
        PushAddress(&list, t, type == 0 ? rtp : rtcp);
        ZelComponent k;
        ZelComponentConstruct(&k, type, &list, ZelAllocatorGetDefault());
        ZelConnectionAddComponent(c, &k);
        ZelComponentDestruct(&k);
        ZelVectorDestruct(ZelTransportAddress)(&list);
    }
}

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
    Describe(&local, t, "127.0.0.1:0", "127.0.0.1:0");
    Describe(&remote, t, "127.0.0.1:" + std::to_string(sink.port), "127.0.0.1:" + std::to_string(sink.port + 1));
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
    benchmark::Shutdown();
    ortp_exit();
    ZelRtpMediaUninitialize();
    ZelTransportUninitialize();
    return 0;
}
