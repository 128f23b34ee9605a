// Two engines' media connections on 127.0.0.1, one side on 5000/5001 and the
// other on 6000/6001, over the real UDP and TCP transports, judged by tshark
// on a capture of lo: the one-byte extension elements each peer negotiated,
// SR, RR and SDES with the CNAME, BYE on stop and destroy (and none from a
// connection whose RTCP never came up), RFC 4571 framing over TCP, and no
// malformed packet; and a GStreamer rtpbin that receives the engine's
// stream and reports back. Each test runs in its own network namespace, so the fixed
// ports are its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "ZelGstLaunch.h"
#include "ZelMediaConnection.h"
#include "ZelPacketCapture.h"
#include "ZelPcapWriter.h"
#include "ZelRtpMedia.h"
#include "ZelRtcpSessionInternal.h"
#include "ZelRtpSessionTestSupport.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTcpTransport.h"
#include "ZelTime.h"
#include "ZelTransport.h"
#include "ZelUdpTransport.h"

using namespace zelsessiontest;

namespace {

// The connection's owner is the Reports of the test end that made it.
Reports *ReportsOfConnection(ZelRtpSession *session)
{
    return static_cast<Reports *>(static_cast<ZelMediaConnection *>(ZelRtpSessionGetOwner(session))->owner);
}

void RecordRtp(ZelRtpSession *session, const ZelRtpHeader *header, ZelDataBuffer *payload, ZelBool,
               const ZelTransportPacketInfo *)
{
    Reports *r = ReportsOfConnection(session);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->payloads.emplace_back((const char *)ZelDataBufferGetDataConst(payload), ZelDataBufferGetLength(payload));
    r->sequences.push_back(header->sequenceNumber);
}

void RecordRtcp(ZelRtpSession *session, const ZelRtcpSubpacket *subpacket)
{
    Reports *r = ReportsOfConnection(session);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->rtcpTypes.push_back(subpacket->packetType);
}

void RecordError(ZelRtpSession *session, ZelUint32, ZelUint32, ZelBool)
{
    ReportsOfConnection(session)->errors++;
}

void RecordResult(ZelRtpSession *, ZelBool) {}

void RecordConnectivity(ZelRtpSession *session, ZelBool success)
{
    Reports *r = ReportsOfConnection(session);
    if (success)
        r->connectivitySuccess++;
    r->connectivity++;
}


struct End
{
    ZelConnection local;
    ZelMediaConnection mc;
    Reports reports;
    bool made = false;
};

class ZelMediaConnectionWireTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(zelcapture::EnterPrivateNetwork(&why)) << why;
        capture.reset(new zelcapture::PacketCapture({5000, 5001, 6000, 6001, 6002, 6003}));
        ASSERT_TRUE(capture->ok()) << capture->error();
        path = zelcapture::TemporaryPcapPath("zel-media-wire");
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(ZelTransportInitialize());
        ASSERT_TRUE(ZelRtpMediaInitialize());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        // RTCP every 200 ms (AVPF's regular interval) on the loop's real
        // clock, so reports come within a few hundred milliseconds.
        params = {RecordRtp,  RecordRtcp, RecordError, RecordResult,           RecordConnectivity,
                  ZelSocketTimerLoopGetTimerManager(&loop),           ZEL_TIME_NS_PER_SEC / 5,
                  8000,       nullptr,    ZelAllocatorGetDefault()};
    }
    void TearDown() override
    {
        for (End *e : {&a, &b, &c})
            Destroy(e);
        ZelSocketTimerLoopStop(&loop);
        ZelTcpTransportDestruct(&tcp);
        ZelUdpTransportDestruct(&udp);
        ZelSocketTimerLoopDestruct(&loop);
        ZelRtpMediaUninitialize();
        ZelTransportUninitialize();
        if (!path.empty() && !HasFailure())
            unlink(path.c_str());
        else if (!path.empty() && capture && capture->Save(path) >= 0)
            fprintf(stderr, "capture kept in %s\n", path.c_str());
    }
    ZelTransport *Transport(bool stream)
    {
        return stream ? ZelTcpTransportGetTransport(&tcp) : ZelUdpTransportGetTransport(&udp);
    }
    void Make(End *e, bool stream, const char *address, ZelUint32 sourceType, ZelUint32 profile, const char *cname)
    {
        ZelVector_ZelTransportAddress rtp;
        ZelVectorConstructDefault(ZelTransportAddress)(&rtp, ZelAllocatorGetDefault());
        PushAddress(&rtp, Transport(stream), address);
        MakeDescription(&e->local, sourceType, profile, &rtp, nullptr, false);
        ZelVectorDestruct(ZelTransportAddress)(&rtp);
        if (profile == ZEL_PROFILE_AVPF)
        {
            ASSERT_TRUE(ZelMediaConnectionAddLocalExtensionHeaders(&e->local, ZelAllocatorGetDefault()));
        }
        e->made = ZelMediaConnectionConstruct(&e->mc, &params, &e->local, cname, "Wire", 1, nullptr, nullptr,
                                              &e->reports, ZelAllocatorGetDefault()) != nullptr;
        if (!e->made)
        {
            ZelConnectionDestruct(&e->local);
        }
        ASSERT_TRUE(e->made);
    }
    void Destroy(End *e)
    {
        if (!e->made)
            return;
        ZelMediaConnectionDestruct(&e->mc);
        ZelConnectionDestruct(&e->local);
        e->made = false;
    }
    // to takes from's description as its remote one.
    bool Answer(End *from, End *to)
    {
        return ZelMediaConnectionSetRemoteConnection(&to->mc, &from->mc.description, ZEL_TRUE);
    }
    // One PCMU packet sampled now (the RTCP session ties its timestamp to
    // the wall clock for its SR); on audio with energy negotiated the caller's
    // extension carries the energy element, as the audio sender writes it.
    bool Send(End *e, ZelUint32 ssrc, ZelUint16 sequence)
    {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
        h.payloadType = 0;
        h.sequenceNumber = sequence;
        h.timestamp = 160u * sequence;
        h.ssrc = ssrc;
        ZelDataBuffer payload, extension;
        std::string bytes(160, '\xFF');
        ZelDataBufferConstructWithBytes(&payload, bytes.data(), (ZelUint32)bytes.size(), ZelAllocatorGetDefault());
        ZelDataBufferConstruct(&extension, 32, ZelAllocatorGetDefault());
        bool energy = e->mc.energyId <= ZEL_RTP_EXTENSION_MAX_ID;
        const ZelUint8 level[2] = {42, 1};
        bool ok = !energy || ZelRtpExtensionHeaderAddEnergy(level, &extension, e->mc.energyId);
        ok = ok && ZelMediaConnectionSendRtp(&e->mc, &h, energy ? &extension : nullptr, &payload,
                                             ZelTimeGetCurrentMonotonicTime(), -1, nullptr, nullptr) != 0;
        ZelDataBufferDestruct(&extension);
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&h);
        return ok;
    }
    // The capture as tshark dissects it: one row per frame with the given
    // fields (every occurrence, comma-separated), for frames that pass
    // filter.
    std::vector<std::vector<std::string>> Dissect(const std::vector<std::string> &decodeAs,
                                                  const std::vector<std::string> &fields, const std::string &filter)
    {
        std::vector<std::string> args;
        for (const std::string &rule : decodeAs)
        {
            args.push_back("-d");
            args.push_back(rule);
        }
        args.insert(args.end(), {"-T", "fields", "-E", "occurrence=a", "-E", "aggregator=,", "-Y", filter});
        for (const std::string &f : fields)
        {
            args.push_back("-e");
            args.push_back(f);
        }
        int status;
        std::string out = zelcapture::Tshark(path, args, &status);
        EXPECT_EQ(status, 0) << "tshark failed on " << path;
        return zelcapture::TsharkRows(out, 8);
    }
    int SaveCapture()
    {
        int frames = capture->Save(path);
        EXPECT_GT(frames, 0) << capture->error();
        return frames;
    }

    std::unique_ptr<zelcapture::PacketCapture> capture;
    std::string path;
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTcpTransport tcp;
    ZelRtpSessionParams params;
    End a, b, c;
};

const std::vector<std::string> kUdpRules = {"udp.port==5000,rtp", "udp.port==6000,rtp", "udp.port==5001,rtcp",
                                            "udp.port==6001,rtcp", "udp.port==6003,rtcp"};

TEST_F(ZelMediaConnectionWireTest, UdpExchangeCarriesTheNegotiatedElementsReportsAndBye)
{
    Make(&a, false, "127.0.0.1:5000", ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVPF, "a@example.com");
    Make(&b, false, "127.0.0.1:6000", ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVPF, "b@example.com");
    // c never learns a peer: its RTCP never comes up.
    Make(&c, false, "127.0.0.1:6002", ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVPF, "c@example.com");
    ASSERT_TRUE(Answer(&b, &a));
    ASSERT_TRUE(Answer(&a, &b));
    for (ZelUint16 seq = 1; seq <= 5; seq++)
    {
        ASSERT_TRUE(Send(&a, 0xA0A0, seq));
        ASSERT_TRUE(Send(&b, 0xB0B0, seq));
    }
    ASSERT_TRUE(Eventually([&] { return a.reports.RtpCount() == 5 && b.reports.RtpCount() == 5; }));
    // Each side has sent media and received the other's, so its compound
    // reports carry an SR and SDES; the receiver member reports in an RR.
    for (End *e : {&a, &b})
        ASSERT_TRUE(Eventually([&] {
            return e->reports.RtcpCount(ZEL_RTCP_PT_SR) >= 1 && e->reports.RtcpCount(ZEL_RTCP_PT_RR) >= 1 &&
                   e->reports.RtcpCount(ZEL_RTCP_PT_SDES) >= 1;
        }));
    ZelMediaConnectionStop(&a.mc);
    ASSERT_TRUE(Eventually([&] { return b.reports.RtcpCount(ZEL_RTCP_PT_BYE) >= 1; }));
    Destroy(&b);  // its BYE goes out inside the destruct
    Destroy(&c);
    ASSERT_GT(SaveCapture(), 0);

    EXPECT_TRUE(Dissect(kUdpRules, {"frame.number"}, "_ws.malformed || _ws.expert.severity >= error").empty())
        << "malformed packets in " << path;

    // RTP: the one-byte profile 0xBEDE with the caller's energy element (id
    // 8, one byte) and behind it TFRC (id 6, 7 bytes) and session sequence
    // (id 7, 3 bytes), on every packet of both directions.
    auto rtp = Dissect(kUdpRules, {"udp.srcport", "rtp.ssrc", "rtp.ext.profile", "rtp.ext.rfc5285.id",
                                   "rtp.ext.rfc5285.len"},
                       "rtp");
    ASSERT_EQ(rtp.size(), 10u);
    for (const auto &row : rtp)
    {
        EXPECT_EQ(row[1], row[0] == "5000" ? "0x0000a0a0" : "0x0000b0b0");
        EXPECT_EQ(row[2], "0xbede");
        EXPECT_EQ(row[3], "8,6,7");
        EXPECT_EQ(row[4], "1,7,3");
    }

    // RTCP from each side: SR, RR and SDES with its CNAME; a BYE from a
    // (stop) and from b (destroy), none from c.
    auto rtcp = Dissect(kUdpRules, {"udp.srcport", "rtcp.pt", "rtcp.sdes.type", "rtcp.sdes.text"}, "rtcp");
    std::map<std::string, std::set<std::string>> types, cnames;
    for (const auto &row : rtcp)
    {
        std::istringstream list(row[1]);
        for (std::string t; std::getline(list, t, ',');)
            types[row[0]].insert(t);
        std::istringstream sdesTypes(row[2]), texts(row[3]);
        for (std::string t, text; std::getline(sdesTypes, t, ',') && std::getline(texts, text, ',');)
            if (t == "1")
                cnames[row[0]].insert(text);
    }
    EXPECT_EQ(types["5001"], (std::set<std::string>{"200", "201", "202", "203"}));
    EXPECT_EQ(types["6001"], (std::set<std::string>{"200", "201", "202", "203"}));
    EXPECT_EQ(cnames["5001"], std::set<std::string>{"a@example.com"});
    EXPECT_EQ(cnames["6001"], std::set<std::string>{"b@example.com"});
    EXPECT_EQ(types.count("6003"), 0u) << "c sent RTCP";
}

// What a sender writes depends on what its peer answered: energy only on
// audio, nothing at all toward an AVP peer.
TEST_F(ZelMediaConnectionWireTest, ElementsFollowTheSourceTypeAndThePeersProfile)
{
    struct Case
    {
        ZelUint32 sourceType;
        ZelUint32 peerProfile;
        ZelUint32 ssrc;
        const char *ids;  // "" for no extension at all
    };
    const Case cases[] = {
        {ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVPF, 0x11, "8,6,7"},
        {ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVPF, 0x22, "6,7"},
        {ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVP, 0x33, ""},
    };
    for (const Case &k : cases)
    {
        Make(&a, false, "127.0.0.1:5000", k.sourceType, ZEL_PROFILE_AVPF, "a@example.com");
        Make(&b, false, "127.0.0.1:6000", k.sourceType, k.peerProfile, "b@example.com");
        ASSERT_TRUE(Answer(&b, &a));
        ASSERT_TRUE(Answer(&a, &b));
        ASSERT_TRUE(Send(&a, k.ssrc, 1));
        ASSERT_TRUE(Eventually([&] { return b.reports.RtpCount() == 1; }));
        Destroy(&a);
        Destroy(&b);
        a.reports.payloads.clear();
        b.reports.payloads.clear();
    }
    ASSERT_GT(SaveCapture(), 0);
    EXPECT_TRUE(Dissect(kUdpRules, {"frame.number"}, "_ws.malformed || _ws.expert.severity >= error").empty());
    auto rtp = Dissect(kUdpRules, {"rtp.ssrc", "rtp.ext", "rtp.ext.rfc5285.id"}, "udp.srcport == 5000 && rtp");
    ASSERT_EQ(rtp.size(), 3u);
    for (size_t i = 0; i < 3; i++)
    {
        SCOPED_TRACE(i);
        char ssrc[16];
        snprintf(ssrc, sizeof(ssrc), "0x%08x", cases[i].ssrc);
        EXPECT_EQ(rtp[i][0], ssrc);
        EXPECT_EQ(rtp[i][1], *cases[i].ids ? "1" : "0");
        EXPECT_EQ(rtp[i][2], cases[i].ids);
    }
}

// Over TCP the RTP stream is framed with RFC 4571's 2-byte length, which
// tshark's RFC 4571 dissector (decode-as "rtp" on a TCP port) takes apart.
TEST_F(ZelMediaConnectionWireTest, TcpExchangeDecodesWithRfc4571Framing)
{
    Make(&a, true, "127.0.0.1:5000", ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVPF, "a@example.com");
    Make(&b, true, "127.0.0.1:6000", ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVPF, "b@example.com");
    ASSERT_TRUE(Answer(&b, &a));
    // b adopts the connections a makes to it.
    ASSERT_TRUE(Eventually([&] { return a.reports.connectivity.load() == 1; }));
    ASSERT_EQ(a.reports.connectivitySuccess, 1);
    ASSERT_TRUE(Eventually([&] { return b.mc.rtpSession.incomingConnected && b.mc.rtpSession.rtcpConnection; }));
    ASSERT_TRUE(Answer(&a, &b));
    for (ZelUint16 seq = 1; seq <= 5; seq++)
    {
        ASSERT_TRUE(Send(&a, 0xA0A0, seq));
        ASSERT_TRUE(Send(&b, 0xB0B0, seq));
    }
    ASSERT_TRUE(Eventually([&] { return a.reports.RtpCount() == 5 && b.reports.RtpCount() == 5; }));
    Destroy(&a);
    Destroy(&b);
    ASSERT_GT(SaveCapture(), 0);

    const std::vector<std::string> rules = {"tcp.port==6000,rtp"};
    EXPECT_TRUE(Dissect(rules, {"frame.number"}, "_ws.malformed || _ws.expert.severity >= error").empty());
    auto rtp = Dissect(rules, {"rtp.ssrc", "rtp.seq", "rtp.ext.rfc5285.id"}, "rtp");
    std::map<std::string, int> perSource;
    size_t packets = 0;
    for (const auto &row : rtp)
    {
        // A segment may carry several framed packets.
        std::istringstream ssrcs(row[0]);
        for (std::string s; std::getline(ssrcs, s, ',');)
        {
            perSource[s]++;
            packets++;
        }
        EXPECT_EQ(row[2].substr(0, 5), "8,6,7");
    }
    EXPECT_EQ(packets, 10u);
    EXPECT_EQ(perSource["0x0000a0a0"], 5);
    EXPECT_EQ(perSource["0x0000b0b0"], 5);
}

// A GStreamer rtpbin (gst-launch-1.0, a separate process) on 6000/6001
// receives the engine's PCMU stream and sends its own; its SR, with the
// report block about the engine's stream, lands in the engine's remote
// member for the rtpbin's source: the SR's time, the round trip from the
// block's LSR and DLSR, and the CNAME.
TEST_F(ZelMediaConnectionWireTest, GStreamerRtpbinReceivesTheStreamAndItsReportsReachTheRemoteMember)
{
    const std::string caps = "caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0";
    zelmediatest::GstLaunch gst({"rtpbin", "name=r",
                                 "udpsrc", "address=127.0.0.1", "port=6000", caps, "!", "r.recv_rtp_sink_0",
                                 "udpsrc", "address=127.0.0.1", "port=6001", "!", "r.recv_rtcp_sink_0",
                                 // The engine's source (0xA0A0), payload type 0.
                                 "r.recv_rtp_src_0_41120_0", "!", "rtppcmudepay", "!", "fakesink", "sync=false",
                                 "async=false",
                                 "audiotestsrc", "is-live=true", "samplesperbuffer=160", "!", "mulawenc", "!",
                                 "rtppcmupay", "ssrc=305419896", "!", "r.send_rtp_sink_0",
                                 "r.send_rtp_src_0", "!", "udpsink", "host=127.0.0.1", "port=5000", "sync=false",
                                 "async=false",
                                 "r.send_rtcp_src_0", "!", "udpsink", "host=127.0.0.1", "port=5001", "sync=false",
                                 "async=false"});
    ASSERT_TRUE(gst.WaitUntilPlaying(20000)) << gst.output();

    Make(&a, false, "127.0.0.1:5000", ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVP, "a@example.com");
    ZelVector_ZelTransportAddress rtp;
    ZelVectorConstructDefault(ZelTransportAddress)(&rtp, ZelAllocatorGetDefault());
    PushAddress(&rtp, Transport(false), "127.0.0.1:6000");
    ZelConnection peer;
    MakeDescription(&peer, ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVP, &rtp, nullptr, false);
    ZelVectorDestruct(ZelTransportAddress)(&rtp);
    bool answered = ZelMediaConnectionSetRemoteConnection(&a.mc, &peer, ZEL_TRUE);
    ZelConnectionDestruct(&peer);
    ASSERT_TRUE(answered);

    const ZelUint32 gstSsrc = 0x12345678;
    ZelRtcpSession *rtcp = &a.mc.rtpSession.rtcp;
    auto reported = [&] {
        ZelMutexLock(rtcp->lock);
        ZelRtcpRemoteMember *m = ZelRtcpSessionFindRemote(rtcp, gstSsrc);
        bool done = m != nullptr && m->lastSrTime != ZEL_TIME_MAX && m->roundTripEstimate != ZEL_TIME_MAX;
        ZelMutexUnlock(rtcp->lock);
        return done;
    };
    // A packet every 20 ms of the real clock, as a PCMU sender paces them,
    // until the rtpbin's report about them has come back.
    ZelUint16 sequence = 0;
    auto next = std::chrono::steady_clock::now();
    ASSERT_TRUE(Eventually([&] {
        if (std::chrono::steady_clock::now() >= next)
        {
            next += std::chrono::milliseconds(20);
            if (!Send(&a, 0xA0A0, ++sequence))
                return false;
        }
        // The session takes the report in before the connection hands the
        // packet on to its owner, so the owner's count is waited for too.
        return reported() && a.reports.RtcpCount(ZEL_RTCP_PT_SR) >= 1 && a.reports.RtpCount() > 0;
    })) << "no SR with a report block from the rtpbin; it printed:\n"
        << gst.output();
    ZelString cname;
    ZelStringConstructDefault(&cname, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelRtcpSessionGetRemoteMemberCname(rtcp, gstSsrc, &cname));
    EXPECT_GT(ZelStringLength(&cname), 0u);
    ZelStringDestruct(&cname);
    EXPECT_GT(a.reports.RtpCount(), 0u) << "the rtpbin's own stream";
    EXPECT_GE(a.reports.RtcpCount(ZEL_RTCP_PT_SR), 1u);
}

// DSCP through the send path on IPv6: the RTP socket's traffic class, as
// the capture shows it on every packet sent from then on, at one value set.
TEST_F(ZelMediaConnectionWireTest, DscpOnIpv6BecomesTheTrafficClass)
{
    Make(&a, false, "[::1]:5000", ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVP, "a@example.com");
    Make(&b, false, "[::1]:6000", ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVP, "b@example.com");
    ASSERT_TRUE(Answer(&b, &a));
    ASSERT_TRUE(Answer(&a, &b));
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
    h.ssrc = 0xA0A0;
    ZelDataBuffer payload;
    ZelDataBufferConstructWithBytes(&payload, "v6", 2, ZelAllocatorGetDefault());
    const ZelInt32 precedences[] = {-1, 46, 46, -1};
    for (ZelInt32 precedence : precedences)
    {
        h.sequenceNumber++;
        EXPECT_NE(ZelMediaConnectionSendRtp(&a.mc, &h, nullptr, &payload, ZelTimeGetCurrentMonotonicTime(), precedence,
                                            nullptr, nullptr),
                  0u);
    }
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
    ASSERT_TRUE(Eventually([&] { return b.reports.RtpCount() == 4; }));
    ZelInt32 tos = 0;
    ASSERT_TRUE(ZelRtpSessionGetRtpTos(&a.mc.rtpSession, &tos));
    EXPECT_EQ(tos, 0xB8);
    ASSERT_GT(SaveCapture(), 0);
    auto rows = Dissect({"udp.port==6000,rtp"}, {"rtp.seq", "ipv6.tclass"}, "ipv6 && rtp && udp.srcport == 5000");
    ASSERT_EQ(rows.size(), 4u);
    const char *expected[] = {"0x00000000", "0x000000b8", "0x000000b8", "0x000000b8"};
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(rows[i][1], expected[i]) << "packet " << rows[i][0];
}

}  // namespace
