// The real-time tier of the closed loop: two media connections on loopback,
// a sender and a receiver, talking through the link relay (the simulator's
// link model on real sockets) with the engine's real socket loop and timer
// thread. The sender's video source feeds the shaper set; the shaper's
// pacing timer releases through the send path; the receiver's bandwidth
// adjustment sends its feedback over RTCP, which comes back through the
// relay to the sender's adjustment; the glue carries the rate to the shaper
// and the encoder once per frame. After the run it prints the shaper's delay
// table, the timer-skew p99 and the throughput, then runs the same scenario
// on virtual time for comparison.
//
//   zel_linkrelay_run --relay PATH [--duration S] [--capacity BPS] [--seed N]
//
// Exit status 0 when media and feedback flowed; the bounds are loose on
// purpose, as the run shares the machine with whatever else is running.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZelDelayTablePrinter.h"
#include "ZelLinkSim.h"
#include "ZelMediaPayload.h"
#include "ZelProtocolConstants.h"
#include "ZelRateTracker.h"
#include "ZelRtcpPacket.h"
#include "ZelRtpMedia.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTransport.h"
#include "ZelUdpTransport.h"

extern char **environ;

using namespace zellinksim;

namespace {

constexpr uint32_t kSsrc = 0x56494445;

struct Relay
{
    pid_t pid = -1;
    int in = -1, out = -1;  // its stdin (ours to write), its stdout (ours to read)
    std::vector<uint16_t> ports;

    bool Start(const std::string &path, const std::vector<std::string> &args)
    {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) < 0 || pipe2(fromChild, O_CLOEXEC) < 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(path.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        if (rc != 0)
        {
            pid = -1;
            return false;
        }
        std::string line = ReadLine();
        if (line.rfind("ports", 0) != 0)
            return false;
        const char *p = line.c_str() + 5;
        char *end = nullptr;
        for (unsigned long v; (v = strtoul(p, &end, 10)) != 0 && end != p; p = end)
            ports.push_back((uint16_t)v);
        return !ports.empty();
    }
    std::string ReadLine()
    {
        std::string line;
        char c;
        while (read(out, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    // Closing its stdin stops it; the summary lines come back.
    std::string Stop()
    {
        std::string summary;
        if (pid < 0)
            return summary;
        close(in);
        for (std::string line; !(line = ReadLine()).empty();)
            summary += line + "\n";
        waitpid(pid, nullptr, 0);
        close(out);
        pid = -1;
        return summary;
    }
};

struct Endpoint
{
    ZelConnection local, remote;
    ZelMediaConnection mc;
    bool made = false;
    uint16_t rtpPort = 0, rtcpPort = 0;
};

uint16_t PortOf(ZelRtpSession *session, ZelUint32 channel)
{
    ZelTransportAddress a;
    if (!ZelRtpSessionGetLocalAddress(session, channel, &a))
        return 0;
    char text[ZEL_SOCKET_ADDRESS_MAX_TEXT + 1];
    ZelSocketAddressFormat(ZelTransportAddressGetSocketAddress(&a), text, sizeof(text));
    ZelTransportAddressDestruct(&a);
    const char *colon = strrchr(text, ':');
    return colon ? (uint16_t)atoi(colon + 1) : 0;
}

void Describe(ZelConnection *c, ZelTransport *t, uint16_t rtpPort, uint16_t rtcpPort)
{
    ZelAllocator *alloc = ZelAllocatorGetDefault();
    ZelConnectionConstruct(c, 1, ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVPF, alloc);
    for (ZelUint32 type = 0; type < 2; type++)
    {
        std::string text = "127.0.0.1:" + std::to_string(type == 0 ? rtpPort : rtcpPort);
        ZelVector_ZelTransportAddress list;
        ZelVectorConstructDefault(ZelTransportAddress)(&list, alloc);
        ZelTransportAddress a;
        if (ZelTransportAddressConstructFromString(&a, t, text.data(), (ZelUint32)text.size()))
        {
            ZelVectorPushBack(ZelTransportAddress)(&list, &a);
            ZelTransportAddressDestruct(&a);
        }
        ZelComponent k;
        ZelComponentConstruct(&k, type, &list, alloc);
        ZelConnectionAddComponent(c, &k);
        ZelComponentDestruct(&k);
        ZelVectorDestruct(ZelTransportAddress)(&list);
    }
    ZelMediaConnectionAddLocalExtensionHeaders(c, alloc);
}

class RealTimeRun
{
public:
    RealTimeRun(const Scenario &s, uint32_t seed) : sc_(s), random_(seed) {}

    bool Run(const std::string &relayPath, uint32_t seed)
    {
        ZelAllocator *alloc = ZelAllocatorGetDefault();
        if (!ZelSocketTimerLoopConstruct(&loop_, "Media Socket/Timer loop", 0, alloc))
            return false;
        ZelUdpTransportConstruct(&udp_, ZelSocketTimerLoopGetSocketEngine(&loop_), alloc);
        ZelTransport *t = ZelUdpTransportGetTransport(&udp_);
        ZelRtpSessionParams params = {&RealTimeRun::OnRtp, &RealTimeRun::OnRtcp, nullptr, nullptr, nullptr,
                                      ZelSocketTimerLoopGetTimerManager(&loop_), ZEL_RTCP_DEFAULT_REGULAR_INTERVAL,
                                      90000, nullptr, alloc};
        ZelString name;
        ZelStringConstructCStr(&name, "sender", alloc);
        ZelAbaConstruct(&senderAba_, nullptr, &name, this, alloc);
        ZelStringAssignCStr(&name, "receiver");
        ZelAbaConstruct(&receiverAba_, &RealTimeRun::OnFeedback, &name, this, alloc);
        ZelStringDestruct(&name);
        ZelAbaSetSendRate(&senderAba_, sc_.initialRate);
        ZelRateTrackerConstruct(&receiveTracker_, kSec, alloc);
        memset(parser_, 0, sizeof(parser_));
        ZelRtpExtensionHeaderParserSetHandler(parser_, ZEL_MEDIA_CONNECTION_TFRC_ID, ZelRtpExtensionHeaderParseTfrc,
                                              nullptr);
        ZelRtpExtensionHeaderParserSetHandler(parser_, ZEL_MEDIA_CONNECTION_SESSION_SEQ_ID,
                                              ZelRtpExtensionHeaderParseSessionSeq, nullptr);

        bool ok = Make(&sender_, t, &params) && Make(&receiver_, t, &params);
        std::vector<std::string> args = {
            "--pair", std::to_string(sender_.rtpPort) + ":" + std::to_string(receiver_.rtpPort),
            "--pair", std::to_string(sender_.rtcpPort) + ":" + std::to_string(receiver_.rtcpPort),
            "--capacity", std::to_string(sc_.forward.capacity.front().bps),
            "--delay-ms", std::to_string(sc_.forward.propagation / kMs),
            "--queue-ms", std::to_string(sc_.forward.queueLimitMs),
            "--reverse-capacity", std::to_string(sc_.reverse.capacity.front().bps),
            "--reverse-delay-ms", std::to_string(sc_.reverse.propagation / kMs),
            "--seed", std::to_string(seed),
            "--duration", std::to_string(sc_.duration / kSec + 5)};
        ok = ok && relay_.Start(relayPath, args) && relay_.ports.size() == 4;
        if (!ok)
            fprintf(stderr, "the media connections or the relay could not be set up\n");
        ok = ok && Aim(&sender_, t, relay_.ports[0], relay_.ports[2]) &&
             Aim(&receiver_, t, relay_.ports[1], relay_.ports[3]);

        ZelRateShaperConfig configs[ZEL_RATE_SHAPER_SET_NUM_MEDIA];
        memset(configs, 0, sizeof(configs));
        configs[0] = {2000, {0xFFFFFFFF, 0xFFFFFFFF, 200, 150, 120, 100, 80, 60}, 0, 2, 2000, 1};
        configs[2] = {4000, {0xFFFFFFFF, 0xFFFFFFFF, 2500, 2000, 1800, 1600, 1200, 800}, 1, 2, 10000, 1};
        setMade_ = ok && ZelRateShaperSetConstruct(&set_, alloc, ZelSocketTimerLoopGetTimerManager(&loop_), this,
                                                   &RealTimeRun::SendShaped, &RealTimeRun::DropShaped,
                                                   configs) != nullptr;
        if (setMade_)
        {
            ZelRateShaperSetLabel(&set_, 0, "Camera 1");
            ZelRateShaperScaleDropThresholds(ZelRateShaperSetGetShaper(&set_, 0),
                                             ThresholdReferenceMs(sc_.video.fps));
            ZelRateShaperSetStart(&set_, 0);
            ZelRateShaperEnableDelayStats(1);
            ZelRateShaperConfigureDelayStatsInterval(0);
            ZelRateShaperResetDelayStats();
            ZelTimerConstruct(&frameTimer_, &RealTimeRun::OnFrame, this, ZelSocketTimerLoopGetTimerManager(&loop_));
            started_ = ZelTimeGetCurrentMonotonicTime();
            ZelTimerStart(&frameTimer_, 1);
            std::this_thread::sleep_for(std::chrono::nanoseconds(sc_.duration));
            ZelTimerDestruct(&frameTimer_);
            elapsed_ = ZelTimeGetCurrentMonotonicTime() - started_;
        }
        relaySummary_ = relay_.Stop();
        return setMade_;
    }

    // Keeps the real run's timer-skew record and prints its delay table
    // (which empties the record).
    void PrintTable(DelayTablePrinter *table)
    {
        ZelRateShaperDelayHistograms stats;
        if (ZelRateShaperGetDelayStats(&stats))
            for (uint32_t b = 0; b < ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS; ++b)
                skew_[b] = stats.tmrSkew.bucket[b];
        maxSkew_ = ZelRateShaperGetMaxTimerSkew();
        table->PrintNow("rate shaper delay table, real time through the relay:\n");
    }

    void Compare(const Result &virtualRun)
    {
        const uint64_t *skew = skew_;
        uint32_t maxSkew = maxSkew_;
        double seconds = (double)elapsed_ / kSec;
        double realThroughput = seconds > 0 ? receivedWireBits_ / seconds : 0;
        double virtualBits = 0;
        for (const Row &r : virtualRun.rows)
            virtualBits += r.receiveRate / 10.0;  // each row's rate over its 100 ms
        double virtualThroughput = virtualBits / ((double)sc_.duration / kSec);
        printf("relay:\n%s", relaySummary_.c_str());
        printf("%-24s %14s %14s\n", "", "real time", "virtual time");
        printf("%-24s %14s %14s\n", "timer skew p99", SkewP99(skew).c_str(), SkewP99(virtualRun.summary.timerSkew).c_str());
        printf("%-24s %11u ms %14s\n", "timer skew max", maxSkew, "-");
        printf("%-24s %9.0f bit/s %9.0f bit/s\n", "throughput (wire)", realThroughput, virtualThroughput);
        printf("%-24s %14llu %14llu\n", "video packets received", (unsigned long long)receivedPackets_.load(),
               (unsigned long long)virtualRun.summary.packetsReceived);
        printf("%-24s %14llu %14llu\n", "feedback reports", (unsigned long long)feedbacks_.load(),
               (unsigned long long)virtualRun.summary.feedbacks);
        printf("%-24s %14llu %14llu\n", "release drops (cat 0/1)", (unsigned long long)baseReleaseDrops_.load(),
               (unsigned long long)(virtualRun.summary.releaseDrops[0] + virtualRun.summary.releaseDrops[1]));
        printf("%-24s %10u bit/s\n", "adjustment rate at end", endRate_);
        fflush(stdout);
    }

    bool Flowed() const { return receivedPackets_ > 100 && feedbacks_ > 5 && baseReleaseDrops_ == 0; }

    void Teardown()
    {
        if (setMade_)
        {
            stopping_ = true;
            ZelRateShaperSetStopAndFlush(&set_, ZEL_RATE_SHAPER_SET_ALL);
            ZelRateShaperSetDestruct(&set_);
        }
        for (Endpoint *e : {&sender_, &receiver_})
            if (e->made)
            {
                ZelMediaConnectionDestruct(&e->mc);
                ZelConnectionDestruct(&e->local);
                ZelConnectionDestruct(&e->remote);
            }
        endRate_ = ZelAbaGetSendRate(&senderAba_);
        ZelSocketTimerLoopStop(&loop_);
        ZelUdpTransportDestruct(&udp_);
        ZelSocketTimerLoopDestruct(&loop_);
        ZelAbaDestruct(&senderAba_);
        ZelAbaDestruct(&receiverAba_);
        ZelRateTrackerDestruct(&receiveTracker_);
    }

private:
    bool Make(Endpoint *e, ZelTransport *t, const ZelRtpSessionParams *params)
    {
        Describe(&e->local, t, 0, 0);
        ZelConnectionConstruct(&e->remote, 1, ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVPF, ZelAllocatorGetDefault());
        e->made = ZelMediaConnectionConstruct(&e->mc, params, &e->local, "relay@example.com", "relay", 1, nullptr,
                                              nullptr, this, ZelAllocatorGetDefault()) != nullptr;
        if (!e->made)
            return false;
        e->rtpPort = PortOf(&e->mc.rtpSession, ZEL_RTP_SESSION_CHANNEL_RTP);
        e->rtcpPort = PortOf(&e->mc.rtpSession, ZEL_RTP_SESSION_CHANNEL_RTCP);
        return e->rtpPort && e->rtcpPort;
    }
    bool Aim(Endpoint *e, ZelTransport *t, uint16_t rtpPort, uint16_t rtcpPort)
    {
        ZelConnectionDestruct(&e->remote);
        Describe(&e->remote, t, rtpPort, rtcpPort);
        if (!ZelMediaConnectionSetRemoteConnection(&e->mc, &e->remote, ZEL_FALSE) ||
            !ZelMediaConnectionStart(&e->mc))
            return false;
        ZelMediaConnectionEnable(&e->mc);
        return true;
    }

    static RealTimeRun *Of(ZelRtpSession *session)
    {
        ZelMediaConnection *mc = static_cast<ZelMediaConnection *>(ZelRtpSessionGetOwner(session));
        return static_cast<RealTimeRun *>(mc->owner);
    }

    // The receiver: each video packet's TFRC and session-sequence elements
    // go to its bandwidth adjustment, as the media session hands them on.
    static void OnRtp(ZelRtpSession *session, const ZelRtpHeader *header, ZelDataBuffer *payload, ZelBool,
                      const ZelTransportPacketInfo *)
    {
        RealTimeRun *r = Of(session);
        if (session != &r->receiver_.mc.rtpSession || header->ssrc != kSsrc)
            return;
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        uint32_t wire = ZelRtpHeaderGetLength(header) + ZelDataBufferGetLength(payload) + 28 + 10;
        r->receivedWireBits_ += wire * 8.0;
        r->receivedPackets_++;
        ZelMediaPayload elements;
        ZelMediaPayloadConstruct(&elements, ZelAllocatorGetDefault());
        ZelRtpExtensionHeaderParserParseExtension(r->parser_, &header->extensionData, &elements);
        ZelMediaPayloadDescription *tfr = ZelMediaPayloadGet(&elements, ZEL_MEDIA_PAYLOAD_TFR);
        ZelMediaPayloadDescription *ssq = ZelMediaPayloadGet(&elements, ZEL_MEDIA_PAYLOAD_SSQ);
        ZelRateTrackerUpdate(&r->receiveTracker_, wire * 8, now);
        if (tfr && ZelDataBufferGetLength(&tfr->data) >= 8)
        {
            ZelUint32 tfrc[2], seq = 0;
            memcpy(tfrc, ZelDataBufferGetDataConst(&tfr->data), sizeof(tfrc));
            bool haveSeq = ssq && ZelDataBufferGetLength(&ssq->data) >= 4;
            if (haveSeq)
                memcpy(&seq, ZelDataBufferGetDataConst(&ssq->data), sizeof(seq));
            ZelTransportReceiveRecord record = {now, now, now, 0};
            ZelAbaRtpPacketReceived(&r->receiverAba_, tfrc, haveSeq ? &seq : nullptr, now,
                                    ZelRateTrackerGetRate(&r->receiveTracker_, now), &record);
        }
        ZelMediaPayloadDestruct(&elements);
    }

    // The session's feedback callback: the report goes out over RTCP.
    static ZelBool OnFeedback(void *user, ZelUint32 echoed, ZelUint32 delay, ZelUint32 receiveRate, ZelUint32 loss,
                              ZelUint32 abaRate, ZelInt32 dd, ZelUint32 arrival, ZelAbaFeedbackType)
    {
        RealTimeRun *r = static_cast<RealTimeRun *>(user);
        return ZelRtcpSessionSendAbaFeedback(ZelRtpSessionGetRtcpSession(&r->receiver_.mc.rtpSession), echoed,
                                             delay, receiveRate, loss, abaRate, dd, arrival);
    }

    static void OnRtcp(ZelRtpSession *session, const ZelRtcpSubpacket *sub)
    {
        RealTimeRun *r = Of(session);
        if (session != &r->sender_.mc.rtpSession)
            return;
        if (sub->packetType == ZEL_RTCP_PT_PSFB && sub->feedback.fmt == 15 && sub->afb.afbKind == 1)
        {
            ZelAbaFeedbackReceived(&r->senderAba_, &sub->abafb);
            r->feedbacks_++;
        }
    }

    static void OnFrame(ZelTimer *, void *data)
    {
        RealTimeRun *r = static_cast<RealTimeRun *>(data);
        GlueRates g = ClosedLoopGlue(r->sc_.video, ZelAbaGetSendRate(&r->senderAba_), 0, 28 + 10);
        if (g.shaper != ZelRateShaperSetGetBitRate(&r->set_, 0))
            ZelRateShaperSetAssignBitRate(&r->set_, 0, g.shaper);
        std::vector<VideoPacket> packets;
        CodeFrame(r->sc_.video, r->frame_, g.encoder, r->random_() / 4294967296.0, &packets);
        uint32_t rtpTs = (uint32_t)(r->frame_ * 90000 / r->sc_.video.fps);
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        for (const VideoPacket &vp : packets)
            FeedVideoPacket(&r->set_, &r->sender_.mc, vp, r->seq_++, rtpTs, kSsrc, now);
        r->frame_++;
        // Frames on the clock's grid from the start, so late runs do not drift.
        ZelTimerStartAbsolute(&r->frameTimer_, r->started_ + (ZelTime)(r->frame_ * kSec / r->sc_.video.fps));
    }

    static ZelBool SendShaped(void *user, void *packet, ZelUint32, ZelUint32)
    {
        return SendQueuedPacket(static_cast<ZelQueuedRtpPacket *>(packet), &static_cast<RealTimeRun *>(user)->senderAba_)
                   ? ZEL_TRUE
                   : ZEL_FALSE;
    }

    static void DropShaped(void *user, void *packet)
    {
        RealTimeRun *r = static_cast<RealTimeRun *>(user);
        ZelQueuedRtpPacket *q = static_cast<ZelQueuedRtpPacket *>(packet);
        if (!r->stopping_ && VideoPacketCategory(q) < 2)
            r->baseReleaseDrops_++;
        ZelQueuedRtpPacketDestroy(q);
    }

    // The upper bound of the bucket holding the 99th percentile.
    static std::string SkewP99(const uint64_t *buckets)
    {
        uint64_t total = 0, seen = 0;
        for (uint32_t b = 0; b < ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS; ++b)
            total += buckets[b];
        if (!total)
            return "-";
        for (uint32_t b = 0; b < ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS; ++b)
        {
            seen += buckets[b];
            if (seen * 100 >= total * 99)
                return b + 1 < ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS ? "< " + std::to_string(1u << (b + 2)) + " ms"
                                                                  : ">= 4096 ms";
        }
        return "-";
    }

    Scenario sc_;
    Relay relay_;
    std::string relaySummary_;
    ZelSocketTimerLoop loop_;
    ZelUdpTransport udp_;
    Endpoint sender_, receiver_;
    ZelAba senderAba_, receiverAba_;
    ZelRateTracker receiveTracker_;
    ZelRtpExtensionHeaderParser parser_[ZEL_RTP_EXTENSION_MAX_ID];
    ZelRateShaperSet set_;
    ZelTimer frameTimer_;
    bool setMade_ = false;
    std::atomic<bool> stopping_{false};
    ZelTime started_ = 0, elapsed_ = 0;
    uint64_t frame_ = 0;  // timer thread only
    std::mt19937 random_;  // timer thread only
    uint64_t skew_[ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS] = {};
    uint32_t maxSkew_ = 0, endRate_ = 0;
    uint16_t seq_ = 1000;
    std::atomic<double> receivedWireBits_{0};
    std::atomic<uint64_t> receivedPackets_{0}, feedbacks_{0}, baseReleaseDrops_{0};
};

}  // namespace

int main(int argc, char **argv)
{
    std::string relay;
    uint32_t seed = 1;
    double duration = 20;
    uint64_t capacity = 1000000;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        std::string a = argv[i];
        if (a == "--relay")
            relay = argv[i + 1];
        else if (a == "--duration")
            duration = atof(argv[i + 1]);
        else if (a == "--capacity")
            capacity = strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--seed")
            seed = (uint32_t)strtoul(argv[i + 1], nullptr, 0);
    }
    if (relay.empty() || duration <= 0)
    {
        fprintf(stderr, "usage: zel_linkrelay_run --relay PATH [--duration S] [--capacity BPS] [--seed N]\n");
        return 2;
    }
    if (!ZelTransportInitialize() || !ZelRtpMediaInitialize() || !ZelRateTrackerInitialize() ||
        !ZelRateShaperInitialize())
        return 2;

    // One steady bottleneck, as the simulator's steady scenarios, without
    // audio so that both tiers carry the same traffic.
    Scenario s = *FindScenario(Scenarios(), "shaped_random_loss_1pct");
    s.name = "relay_steady";
    s.forward.loss = LossModel::None;
    s.forward.capacity = {{0, capacity}};
    s.duration = (Time)(duration * kSec);
    s.audioBps = 0;

    int status = 1;
    {
        DelayTablePrinter table;
        RealTimeRun run(s, seed);
        bool ran = run.Run(relay, seed);
        if (ran)
            run.PrintTable(&table);
        run.Teardown();
        // The same scenario on virtual time once the real engine has stopped
        // (the simulator takes over the clock); its histogram is in its result.
        if (ran)
        {
            run.Compare(zellinksim::Run(s, seed));
            status = run.Flowed() ? 0 : 1;
        }
    }
    ZelRateShaperUninitialize();
    ZelRateTrackerUninitialize();
    ZelRtpMediaUninitialize();
    ZelTransportUninitialize();
    return status;
}
