// The client sender and receiver with the TEST codec on loopback UDP.
//
// Send: a 160-byte audio frame through the TEST encoder, ZelClientSender (RTP
// numbering, statistics, packet cache) and the session's send path (audio
// leaves at once, through the session's audio media connection) to a UDP
// sink, against libortp's rtp_session_send_with_ts of the same payload to
// the same sink.
//
// Receive: one datagram per iteration sent to a bound socket, read, parsed
// and handed to ZelClientReceiver, which gives it to the TEST decoder (a
// frame delivered per packet); against the same datagrams sent the same way
// to a libortp receiving session (jitter buffer off) and read back with
// rtp_session_recvm_with_ts. Both loops send and receive on one thread.
//
// The session: its RTP handler over the same datagrams (SSRC lookup, rate
// counting, receiver, decoder) against libortp's receive and the bare
// receiver; its shaped send path for video (queued in the shaper, let out
// by the shaper's timer) against libortp's send and the bare
// ZelMediaConnectionSendRtp it ends in.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ortp/ortp.h>

#include <string>

#include "RatioReporter.h"
#include "ZelClient.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientReceiver.h"
#include "ZelClientSender.h"
#include "ZelLog.h"
#include "ZelMediaConnection.h"
#include "ZelMediaSample.h"
#include "ZelOs.h"
#include "MediaBenchSupport.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTestCodecPlugIn.h"
#include "ZelTime.h"
#include "ZelTimer.h"
#include "ZelUdpTransport.h"

namespace {

const int kPayload = 160;

int BoundSocket(int *port)
{
    int fd = mediabench::BoundLoopbackSocket(port);
    int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    return fd;
}

// The 12-byte header with this packet's sequence number and timestamp.
void StampPacket(unsigned char *packet, const unsigned char *header, uint16_t sequence, uint32_t timestamp)
{
    memcpy(packet, header, 12);
    packet[2] = (unsigned char)(sequence >> 8);
    packet[3] = (unsigned char)sequence;
    for (int b = 0; b < 4; b++)
        packet[4 + b] = (unsigned char)(timestamp >> (24 - 8 * b));
}

// A session with the TEST codec and an audio connection on loopback that
// receives TEST on 96 and sends to sinkPort (0: no peer yet).
struct Engine
{
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelClientMediaSession session;
    bool ok = false;
    // type: the connection's source type; timers: the manager the session's
    // timers (the shapers among them) run on, the loop's when null.
    explicit Engine(int sinkPort = 0, ZelUint32 type = ZEL_SOURCE_TYPE_AUDIO, ZelTimerManager *timers = nullptr)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, a);
        ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), a);
        ZelString cname, name;
        ZelStringConstructCStr(&cname, "scxp:bench@example.com", a);
        ZelStringConstructCStr(&name, "Bench", a);
        ok = ZelClientMediaSessionConstructWithSrtp(&session, &cname, &name, ZEL_FALSE, nullptr,
                                                    timers != nullptr ? timers : ZelSocketTimerLoopGetTimerManager(&loop),
                                                    nullptr, a,
                                                    nullptr) != nullptr;
        ZelStringDestruct(&name);
        ZelStringDestruct(&cname);
        if (!ok)
            return;
        ZelClientMediaSessionRegisterEncoderPlugIn(&session, "TEST", &zeltest::g_testEncoderOps, 0);
        ZelClientMediaSessionRegisterDecoderPlugIn(&session, "TEST", &zeltest::g_testDecoderOps, 0);
        ZelTransport *t = ZelUdpTransportGetTransport(&udp);
        ZelConnection local;
        mediabench::Describe(&local, t, "127.0.0.1:0", "127.0.0.1:0", type, ZEL_PROFILE_AVP, false);
        ZelVector_ZelMedia formats;
        ZelVectorConstructDefault(ZelMedia)(&formats, a);
        ZelMedia test;
        ZelMediaConstruct(&test, 96, "TEST", a);
        test.clockRate = type == ZEL_SOURCE_TYPE_AUDIO ? 8000 : 90000;
        ZelVectorPushBack(ZelMedia)(&formats, &test);
        ZelMediaDestruct(&test);
        ZelConnectionSetReceiveMedia(&local, &formats);
        ZelVectorDestruct(ZelMedia)(&formats);
        ok = ZelClientMediaSessionAddMediaConnection(&session, &local) != nullptr;
        ZelConnectionDestruct(&local);
        if (!ok || sinkPort == 0)
            return;
        ZelVector_ZelConnection peer;
        ZelVectorConstructDefault(ZelConnection)(&peer, a);
        ZelConnection remote;
        mediabench::Describe(&remote, t, "127.0.0.1:" + std::to_string(sinkPort),
                             "127.0.0.1:" + std::to_string(sinkPort + 1), type, ZEL_PROFILE_AVP, false);
        ZelVectorPushBack(ZelConnection)(&peer, &remote);
        ZelConnectionDestruct(&remote);
        ZelClientMediaSessionUpdateConnections(&session, &peer, ZEL_FALSE);
        ZelVectorDestruct(ZelConnection)(&peer);
        ok = ZelClientMediaSessionGetMediaConnection(&session, type)->remoteDescription != nullptr;
    }
    ~Engine()
    {
        ZelSocketTimerLoopStop(&loop);
        if (session.state != nullptr)
            ZelClientMediaSessionDestruct(&session);
        ZelUdpTransportDestruct(&udp);
        ZelSocketTimerLoopDestruct(&loop);
    }
};

void BM_ClientSenderUdp(benchmark::State &state)
{
    int sinkPort = 0;
    int sink = BoundSocket(&sinkPort);
    Engine engine(sinkPort);
    if (!engine.ok)
    {
        state.SkipWithError("no media connection");
        close(sink);
        return;
    }
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelSource source;
    ZelSourceConstruct(&source, ZEL_SOURCE_TYPE_AUDIO, 0x1234, a);
    ZelUint32 status = 0;
    ZelClientSender *sender = ZelClientMediaSessionRegisterLocalSource(&engine.session, &source, nullptr, &status);
    ZelSourceDestruct(&source);
    ZelClientMediaSessionStartSource(&engine.session, 0x1234);
    ZelMedia format;
    ZelMediaConstruct(&format, 96, "TEST", a);
    format.clockRate = 8000;
    if (sender == nullptr || !ZelClientSenderSelectCodec(sender, &format))
    {
        state.SkipWithError("no sender");
        return;
    }
    zeltest::TestCodec().timestampIncrement = kPayload;
    std::string samples(kPayload, (char)0xFF);
    ZelMediaFormat f;
    ZelMediaFormatConstruct(&f, 0);
    ZelMediaSample frame;
    ZelMediaSampleConstruct(&frame, samples.data(), kPayload, 1, &f, ZEL_MEDIA_TYPE_AUDIO, a);
    ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(sender);
    char drain[2048];
    int count = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ZelCodecInstanceEncoderOps(encoder)->sendFrame(encoder, &frame));
        if (++count % 64 == 0)
            while (recv(sink, drain, sizeof(drain), MSG_DONTWAIT) > 0)
                ;
    }
    ZelClientSenderReleaseEncoder(sender, encoder);
    ZelMediaSampleDestruct(&frame);
    ZelMediaFormatDestruct(&f);
    ZelMediaDestruct(&format);
    ZelClientSenderRemoveReference(sender);
    close(sink);
}
BENCHMARK(BM_ClientSenderUdp);

void BM_OrtpSendWithTs(benchmark::State &state)
{
    int sinkPort = 0;
    int sink = BoundSocket(&sinkPort);
    RtpSession *session = rtp_session_new(RTP_SESSION_SENDONLY);
    rtp_session_set_scheduling_mode(session, 0);
    rtp_session_set_blocking_mode(session, 0);
    rtp_session_set_local_addr(session, "127.0.0.1", -1, -1);
    rtp_session_set_remote_addr(session, "127.0.0.1", sinkPort);
    rtp_session_set_payload_type(session, 0);
    rtp_session_set_ssrc(session, 0x1234);
    std::string samples(kPayload, (char)0xFF);
    uint32_t ts = 0;
    char drain[2048];
    int count = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(rtp_session_send_with_ts(session, (const uint8_t *)samples.data(), kPayload, ts));
        ts += kPayload;
        if (++count % 64 == 0)
            while (recv(sink, drain, sizeof(drain), MSG_DONTWAIT) > 0)
                ;
    }
    rtp_session_destroy(session);
    close(sink);
}
BENCHMARK(BM_OrtpSendWithTs);

void BM_ClientReceiverUdp(benchmark::State &state)
{
    Engine engine;
    if (!engine.ok)
    {
        state.SkipWithError("no media connection");
        return;
    }
    ZelAllocator *a = ZelAllocatorGetDefault();
    int port = 0;
    int in = BoundSocket(&port);
    int out = BoundSocket(&port);
    int inPort = 0;
    {
        sockaddr_in s = {};
        socklen_t n = sizeof(s);
        getsockname(in, (sockaddr *)&s, &n);
        inPort = ntohs(s.sin_port);
    }
    ZelSource source;
    ZelSourceConstruct(&source, 1, 0x1234, a);
    ZelClientReceiver *receiver = ZelClientReceiverCreate(&source, &engine.session, nullptr, a);
    ZelSourceDestruct(&source);
    if (receiver == nullptr)
    {
        state.SkipWithError("no receiver");
        return;
    }
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)inPort);
    unsigned char packet[12 + kPayload];
    memset(packet, 0xFF, sizeof(packet));
    unsigned char header[12] = {0x80, 96, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    ZelRtpHeader parsed;
    ZelRtpHeaderConstruct(&parsed, a);
    ZelMediaPayload payload;
    ZelMediaPayloadConstruct(&payload, a);
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    for (auto _ : state)
    {
        sequence++;
        timestamp += kPayload;
        StampPacket(packet, header, sequence, timestamp);
        sendto(out, packet, sizeof(packet), 0, (sockaddr *)&to, sizeof(to));
        ZelDataBuffer datagram;
        ZelDataBufferConstruct(&datagram, 2048, a);
        ssize_t n = recv(in, datagram.data, 2048, 0);
        ZelDataBufferSetLength(&datagram, n > 0 ? (ZelUint32)n : 0);
        ZelDataBuffer body;
        ZelDataBufferConstruct(&body, 0, a);
        if (ZelRtpHeaderParse(&parsed, &datagram, &body))
        {
            ZelMediaPayloadDescription d;
            ZelMediaPayloadDescriptionConstruct(&d, ZEL_MEDIA_PAYLOAD_PKT, &body);
            ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_PKT, &d);
            ZelMediaPayloadDescriptionDestruct(&d);
            ZelClientReceiverReceivePacket(receiver, &parsed, &payload);
            ZelMediaPayloadClear(&payload);
        }
        ZelDataBufferDestruct(&body);
        ZelDataBufferDestruct(&datagram);
    }
    ZelMediaPayloadDestruct(&payload);
    ZelRtpHeaderDestruct(&parsed);
    ZelClientReceiverRemoveReference(receiver);
    close(in);
    close(out);
}
BENCHMARK(BM_ClientReceiverUdp);

void BM_OrtpSendRecvm(benchmark::State &state)
{
    RtpSession *receiver = rtp_session_new(RTP_SESSION_RECVONLY);
    rtp_session_set_scheduling_mode(receiver, 0);
    rtp_session_set_blocking_mode(receiver, 0);
    rtp_session_enable_jitter_buffer(receiver, FALSE);
    rtp_session_set_local_addr(receiver, "127.0.0.1", 0, 0);
    rtp_session_set_payload_type(receiver, 0);
    int port = rtp_session_get_local_port(receiver);
    int unused = 0;
    int out = BoundSocket(&unused);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)port);
    // The same datagrams as the engine's loop, sent the same way.
    unsigned char packet[12 + kPayload];
    memset(packet, 0xFF, sizeof(packet));
    unsigned char header[12] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    uint16_t sequence = 0;
    uint32_t ts = 0;
    int64_t got = 0;
    for (auto _ : state)
    {
        sequence++;
        ts += kPayload;
        StampPacket(packet, header, sequence, ts);
        sendto(out, packet, sizeof(packet), 0, (sockaddr *)&to, sizeof(to));
        mblk_t *m = nullptr;
        while (m == nullptr)
            m = rtp_session_recvm_with_ts(receiver, ts);
        got++;
        freemsg(m);
    }
    state.SetItemsProcessed(got);
    close(out);
    rtp_session_destroy(receiver);
}
BENCHMARK(BM_OrtpSendRecvm);


// The session's RTP handler: the same datagrams as BM_ClientReceiverUdp,
// read and parsed the same way, handed to the handler every connection's
// RTP session calls, which finds the receiver by SSRC, counts the packet
// and gives it to the receiver and the TEST decoder.
void BM_SessionRtpHandlerUdp(benchmark::State &state)
{
    Engine engine;
    if (!engine.ok)
    {
        state.SkipWithError("no media connection");
        return;
    }
    ZelAllocator *a = ZelAllocatorGetDefault();
    int inPort = 0;
    int in = BoundSocket(&inPort);
    int unused = 0;
    int out = BoundSocket(&unused);
    ZelSource source;
    ZelSourceConstruct(&source, ZEL_SOURCE_TYPE_AUDIO, 0x1234, a);
    ZelClientReceiver *receiver = ZelClientMediaSessionRegisterRemoteSource(&engine.session, &source, nullptr);
    ZelSourceDestruct(&source);
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(&engine.session, ZEL_SOURCE_TYPE_AUDIO);
    if (receiver == nullptr || mc == nullptr)
    {
        state.SkipWithError("no receiver");
        close(in);
        close(out);
        return;
    }
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)inPort);
    unsigned char packet[12 + kPayload];
    memset(packet, 0xFF, sizeof(packet));
    unsigned char header[12] = {0x80, 96, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    ZelRtpHeader parsed;
    ZelRtpHeaderConstruct(&parsed, a);
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    for (auto _ : state)
    {
        sequence++;
        timestamp += kPayload;
        StampPacket(packet, header, sequence, timestamp);
        sendto(out, packet, sizeof(packet), 0, (sockaddr *)&to, sizeof(to));
        ZelDataBuffer datagram;
        ZelDataBufferConstruct(&datagram, 2048, a);
        ssize_t n = recv(in, datagram.data, 2048, 0);
        ZelDataBufferSetLength(&datagram, n > 0 ? (ZelUint32)n : 0);
        ZelDataBuffer body;
        ZelDataBufferConstruct(&body, 0, a);
        if (ZelRtpHeaderParse(&parsed, &datagram, &body))
            ZelClientMediaSessionOnRtpReceived(&mc->rtpSession, &parsed, &body, ZEL_TRUE, nullptr);
        ZelDataBufferDestruct(&body);
        ZelDataBufferDestruct(&datagram);
    }
    ZelRtpHeaderDestruct(&parsed);
    ZelClientMediaSessionUnregisterAllRemoteSources(&engine.session);  // the map held the only reference
    close(in);
    close(out);
}
BENCHMARK(BM_SessionRtpHandlerUdp);

// The session's shaped send path: a 160-byte video frame through the TEST
// encoder and the sender to the session, which queues it in the video
// shaper; the shaper's timer, run here on a virtual clock 1 ms further on
// per frame, lets it out through the video connection to a UDP sink.
void BM_SessionShapedSendUdp(benchmark::State &state)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 8, 1, a);
    int sinkPort = 0;
    int sink = BoundSocket(&sinkPort);
    ZelUint64 delivered = 0;
    {
        Engine engine(sinkPort, ZEL_SOURCE_TYPE_VIDEO, &timers);
        ZelClientSender *sender = nullptr;
        ZelMedia format;
        ZelMediaConstruct(&format, 96, "TEST", a);
        format.clockRate = 90000;
        if (engine.ok)
        {
            ZelSource source;
            ZelSourceConstruct(&source, ZEL_SOURCE_TYPE_VIDEO, 0x1234, a);
            ZelUint32 status = 0;
            sender = ZelClientMediaSessionRegisterLocalSource(&engine.session, &source, nullptr, &status);
            ZelSourceDestruct(&source);
            ZelClientMediaSessionStartSource(&engine.session, 0x1234);
        }
        if (sender == nullptr || !ZelClientSenderSelectCodec(sender, &format))
            state.SkipWithError("no sender");
        else
        {
            zeltest::TestCodec().timestampIncrement = 3000;
            std::string bytes(kPayload, (char)0xFF);
            ZelMediaFormat f;
            ZelMediaFormatConstruct(&f, 0);
            ZelMediaSample frame;
            ZelMediaSampleConstruct(&frame, bytes.data(), kPayload, 1, &f, ZEL_MEDIA_TYPE_VIDEO, a);
            ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(sender);
            char drain[2048];
            int count = 0;
            for (auto _ : state)
            {
                benchmark::DoNotOptimize(ZelCodecInstanceEncoderOps(encoder)->sendFrame(encoder, &frame));
                // Each advance of the clock wakes the socket loop (a write and
                // a read), so the shaper's timer runs every 8 frames, as its
                // own period would let several out at once.
                if (++count % 8 == 0)
                {
                    ZelTimeVirtualClockAdvance(8 * ZEL_TIME_NS_PER_SEC / 1000);
                    ZelTimerManagerExecute(&timers, 0);
                }
                if (count % 64 == 0)
                    while (recv(sink, drain, sizeof(drain), MSG_DONTWAIT) > 0)
                        delivered++;
            }
            while (recv(sink, drain, sizeof(drain), MSG_DONTWAIT) > 0)
                delivered++;
            state.counters["delivered"] = (double)delivered / (double)(count > 0 ? count : 1);
            ZelClientSenderReleaseEncoder(sender, encoder);
            ZelMediaSampleDestruct(&frame);
            ZelMediaFormatDestruct(&f);
        }
        ZelMediaDestruct(&format);
        if (sender != nullptr)
            ZelClientSenderRemoveReference(sender);
    }
    close(sink);
    ZelTimerManagerDestruct(&timers);
    ZelTimeVirtualClockUninstall();
}
BENCHMARK(BM_SessionShapedSendUdp);

// The bare connection send the shaped path ends in: the same 160 bytes with
// a stamped header through ZelMediaConnectionSendRtp to the same sink.
void BM_MediaConnectionSendRtpUdp(benchmark::State &state)
{
    int sinkPort = 0;
    int sink = BoundSocket(&sinkPort);
    {
        Engine engine(sinkPort, ZEL_SOURCE_TYPE_VIDEO);
        ZelMediaConnection *mc =
            engine.ok ? ZelClientMediaSessionGetMediaConnection(&engine.session, ZEL_SOURCE_TYPE_VIDEO) : nullptr;
        if (mc == nullptr)
            state.SkipWithError("no media connection");
        else
        {
            ZelAllocator *a = ZelAllocatorGetDefault();
            ZelMediaConnectionEnable(mc);
            ZelRtpHeader header;
            ZelRtpHeaderConstruct(&header, a);
            header.payloadType = 96;
            header.ssrc = 0x1234;
            std::string bytes(kPayload, (char)0xFF);
            ZelDataBuffer payload;
            ZelDataBufferConstructWithBytes(&payload, bytes.data(), kPayload, a);
            char drain[2048];
            int count = 0;
            for (auto _ : state)
            {
                header.sequenceNumber++;
                header.timestamp += 3000;
                benchmark::DoNotOptimize(ZelMediaConnectionSendRtp(mc, &header, nullptr, &payload,
                                                                   ZelTimeGetCurrentMonotonicTime(), -1, nullptr,
                                                                   nullptr));
                if (++count % 64 == 0)
                    while (recv(sink, drain, sizeof(drain), MSG_DONTWAIT) > 0)
                        ;
            }
            ZelDataBufferDestruct(&payload);
            ZelRtpHeaderDestruct(&header);
        }
    }
    close(sink);
}
BENCHMARK(BM_MediaConnectionSendRtpUdp);
}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    ZelOsInitialize();
    ZelLogInitialize();
    ZelClientInitialize();
    zeltest::TestCodec().record = false;
    ortp_init();
    ortp_set_log_level_mask(NULL, ORTP_ERROR | ORTP_FATAL);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_ClientSenderUdp", "BM_OrtpSendWithTs", "client send vs libortp:");
    reporter.PrintRatio("BM_ClientReceiverUdp", "BM_OrtpSendRecvm", "client receive vs libortp:");
    reporter.PrintRatio("BM_SessionRtpHandlerUdp", "BM_OrtpSendRecvm", "session RTP handler vs libortp:");
    reporter.PrintRatio("BM_SessionRtpHandlerUdp", "BM_ClientReceiverUdp", "session RTP handler vs bare receiver:");
    reporter.PrintRatio("BM_SessionShapedSendUdp", "BM_OrtpSendWithTs", "session shaped send vs libortp:");
    reporter.PrintRatio("BM_SessionShapedSendUdp", "BM_MediaConnectionSendRtpUdp",
                        "session shaped send vs bare connection send:");
    ortp_exit();
    benchmark::Shutdown();
    ZelClientUninitialize();
    ZelLogUninitialize();
    ZelOsUninitialize();
    return 0;
}
