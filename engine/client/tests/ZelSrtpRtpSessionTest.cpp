// The SRTP plug-in in place of the RTP session's test plug-in: two RTP
// sessions on 127.0.0.1 over UDP, each description carrying AES-CM-128 with
// HMAC-SHA1-80 on both components and its own master key.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ZelCoreTestSupport.h"
#include "ZelPacketCapture.h"
#include "ZelPcapWriter.h"
#include "ZelRtpMedia.h"
#include "ZelRtpSessionTestSupport.h"
#include "ZelSocketTimerLoop.h"
#include "ZelSrtpPlugIn.h"
#include "ZelTransport.h"
#include "ZelUdpTransport.h"

using namespace zelsessiontest;

namespace {

struct Peer
{
    ZelVector_ZelTransportAddress local;
    ZelConnection description;
    ZelRtpSession session;
    Reports reports;
    bool made = false;
};

// The master key and salt Describe gives a seed.
std::string KeyAndSalt(ZelUint8 keySeed)
{
    std::string k;
    for (int i = 0; i < 16; i++)
        k += (char)(ZelUint8)(keySeed + 13 * i);
    for (int i = 0; i < 14; i++)
        k += (char)(ZelUint8)(keySeed ^ (7 * i));
    return k;
}

std::string Base64(const std::string &in)
{
    static const char *const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3)
    {
        unsigned v = ((unsigned char)in[i] << 16) | ((unsigned char)in[i + 1] << 8) | (unsigned char)in[i + 2];
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    if (i + 1 == in.size())
    {
        unsigned v = (unsigned char)in[i] << 16;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
    }
    else if (i + 2 == in.size())
    {
        unsigned v = ((unsigned char)in[i] << 16) | ((unsigned char)in[i + 1] << 8);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
    }
    return out;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void Describe(ZelConnection *c, ZelUint8 keySeed)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelConnectionConstruct(c, 1, 1, 1, a);
    ZelVector_ZelTransportAddress empty;
    ZelVectorConstructDefault(ZelTransportAddress)(&empty, a);
    for (ZelUint32 type = 0; type < 2; type++)
    {
        ZelComponent k;
        ZelComponentConstruct(&k, type, &empty, a);
        ZelComponentSetEncryptionCStr(&k, "AES", "CM", 128);
        ZelComponentSetAuthenticationCStr(&k, "SHA-1", "HMAC", 160, 80);
        ZelConnectionAddComponent(c, &k);
        ZelComponentDestruct(&k);
    }
    ZelVectorDestruct(ZelTransportAddress)(&empty);
    std::string keyAndSalt = KeyAndSalt(keySeed);
    const ZelUint8 *key = (const ZelUint8 *)keyAndSalt.data(), *salt = key + 16;
    ZelSrtp srtp;
    ZelSrtpConstruct(&srtp, a);
    ZelMasterKey master;
    ZelMasterKeyConstruct(&master, salt, 14, key, 16, a);
    ZelSrtpAddMasterKey(&srtp, &master);
    ZelConnectionSetSrtp(c, &srtp);
    ZelMasterKeyDestruct(&master);
    ZelSrtpDestruct(&srtp);
}

class SrtpRtpSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelTransportInitialize());
        ASSERT_TRUE(ZelRtpMediaInitialize());
        ASSERT_TRUE(SrtpPlugInInitialize());
        SrtpFactoryConstruct(&factory, ZelAllocatorGetDefault());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
    }
    void TearDown() override
    {
        for (Peer *p : {&a, &b})
            if (p->made)
            {
                ZelRtpSessionDestruct(&p->session);
                ZelConnectionDestruct(&p->description);
                ZelVectorDestruct(ZelTransportAddress)(&p->local);
            }
        ZelSocketTimerLoopStop(&loop);
        ZelUdpTransportDestruct(&udp);
        ZelSocketTimerLoopDestruct(&loop);
        SrtpFactoryDestruct(&factory);
        SrtpPlugInUninitialize();
        ZelRtpMediaUninitialize();
        ZelTransportUninitialize();
    }
    void Make(Peer *p, ZelUint8 keySeed)
    {
        ZelVectorConstructDefault(ZelTransportAddress)(&p->local, ZelAllocatorGetDefault());
        PushAddress(&p->local, ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
        Describe(&p->description, keySeed);
        p->made = ZelRtpSessionConstructFull(&p->session, 1, 1, OnRtp, OnRtcp, OnError, OnGathering, OnConnectivity,
                                             ZelSocketTimerLoopGetTimerManager(&loop),
                                             ZEL_RTCP_DEFAULT_REGULAR_INTERVAL, 8000, SrtpFactoryGetBase(&factory),
                                             25000, &p->local, nullptr, nullptr, &p->description, nullptr,
                                             &p->reports, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(p->made);
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&p->session.rtcp, 1, 1, "peer@example.com"));
    }
    // from sends to to's sockets and takes keys as remote the description
    // given (to's own unless told otherwise).
    bool Aim(Peer *from, Peer *to, const ZelConnection *remote)
    {
        ZelVector_ZelTransportAddress rtp, rtcp;
        ZelVectorConstructDefault(ZelTransportAddress)(&rtp, ZelAllocatorGetDefault());
        ZelVectorConstructDefault(ZelTransportAddress)(&rtcp, ZelAllocatorGetDefault());
        ZelTransportAddress address;
        bool ok = ZelRtpSessionGetLocalAddress(&to->session, 0, &address);
        if (ok)
        {
            ZelVectorPushBack(ZelTransportAddress)(&rtp, &address);
            ZelTransportAddressDestruct(&address);
        }
        ok = ok && ZelRtpSessionGetLocalAddress(&to->session, 1, &address);
        if (ok)
        {
            ZelVectorPushBack(ZelTransportAddress)(&rtcp, &address);
            ZelTransportAddressDestruct(&address);
        }
        ok = ok && ZelRtpSessionSetDestinations(&from->session, &rtp, &rtcp, remote, nullptr);
        ZelVectorDestruct(ZelTransportAddress)(&rtp);
        ZelVectorDestruct(ZelTransportAddress)(&rtcp);
        return ok;
    }
    bool Send(Peer *p, ZelUint16 sequence, const std::string &payload)
    {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
        h.payloadType = 0;
        h.sequenceNumber = sequence;
        h.ssrc = 0x7000 + (p == &a ? 1 : 2);
        ZelBool ok = ZelRtpSessionSendRtp(&p->session, &h, payload.data(), (ZelUint32)payload.size(),
                                          ZEL_RTP_SESSION_UNKNOWN_SAMPLE_TIME);
        ZelRtpHeaderDestruct(&h);
        return ok;
    }

    SrtpFactory factory;
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    Peer a, b;
};

TEST_F(SrtpRtpSessionTest, ProtectedMediaAndRtcpBothWays)
{
    Make(&a, 1);
    Make(&b, 2);
    ASSERT_TRUE(Aim(&a, &b, &b.description));
    ASSERT_TRUE(Aim(&b, &a, &a.description));
    ASSERT_TRUE(Send(&a, 1, "from a"));
    ASSERT_TRUE(Send(&a, 2, std::string(1200, 'x')));
    ASSERT_TRUE(Eventually([&] { return b.reports.RtpCount() == 2; }));
    EXPECT_EQ("from a", b.reports.payloads[0]);
    EXPECT_EQ(std::string(1200, 'x'), b.reports.payloads[1]);
    ASSERT_TRUE(Send(&b, 3, "from b"));
    ASSERT_TRUE(Eventually([&] { return a.reports.RtpCount() == 1; }));
    EXPECT_EQ("from b", a.reports.payloads[0]);
    // SRTCP too: the BYE of a stopping session arrives.
    ZelRtpSessionStop(&a.session, "done");
    ASSERT_TRUE(Eventually([&] { return b.reports.RtcpCount(ZEL_RTCP_PT_BYE) >= 1; }));
}

TEST_F(SrtpRtpSessionTest, WrongRemoteKeyRefusesThePeersPackets)
{
    Make(&a, 1);
    Make(&b, 2);
    ZelConnection wrong;
    Describe(&wrong, 3);
    ASSERT_TRUE(Aim(&a, &b, &wrong));
    ZelConnectionDestruct(&wrong);
    ASSERT_TRUE(Aim(&b, &a, &a.description));
    ASSERT_TRUE(Send(&a, 1, "reaches b"));
    ASSERT_TRUE(Eventually([&] { return b.reports.RtpCount() == 1; }));
    zeltest::CapturingListener log;
    for (ZelUint16 seq = 10; seq < 13; seq++)
        ASSERT_TRUE(Send(&b, seq, "never reaches a"));
    // a refuses each of b's packets on its tag.
    ASSERT_TRUE(Eventually([&] {
        return log.Find(ZEL_LOG_LEVEL_ERROR, "Error decrypting srtp packet: authentication failure (err #7)").size() >=
               3;
    }));
    EXPECT_EQ(0u, a.reports.RtpCount());
}

// A stream from another SRTP implementation: ffmpeg sends G.711 mu-law over
// SRTP with the 80- and 32-bit tags, and the session hands on payloads equal
// to ffmpeg's own mu-law coding of the same samples.
TEST_F(SrtpRtpSessionTest, TakesAnotherImplementationsStream)
{
    char dir[] = "/tmp/zel_srtp_ffmpeg_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string input = std::string(dir) + "/in.raw", expected = std::string(dir) + "/expected.ulaw";
    {
        // Half a second of a rising and falling ramp at 8 kHz.
        std::string samples;
        for (int i = 0; i < 4000; i++)
        {
            int v = ((i * 97) % 2000 - 1000) * 20;
            samples += (char)(v & 0xff);
            samples += (char)((v >> 8) & 0xff);
        }
        std::ofstream(input, std::ios::binary) << samples;
    }
    ASSERT_EQ(0, system(("ffmpeg -nostdin -hide_banner -loglevel error -f s16le -ar 8000 -ac 1 -i " + input +
                         " -c:a pcm_mulaw -f mulaw -y " + expected)
                            .c_str()));
    std::string want = ReadFile(expected);
    ASSERT_EQ(4000u, want.size());

    int tags[] = {80, 32};
    for (int tag : tags)
    {
        SCOPED_TRACE(tag);
        Make(&b, 2);
        // The sender's key, as its description would give it; the session
        // sends its own RTCP to a port nobody holds.
        ZelConnection sender;
        Describe(&sender, 5);
        if (tag == 32)
        {
            ZelConnectionDestruct(&sender);
            ZelAllocator *al = ZelAllocatorGetDefault();
            ZelConnectionConstruct(&sender, 1, 1, 1, al);
            ZelVector_ZelTransportAddress empty;
            ZelVectorConstructDefault(ZelTransportAddress)(&empty, al);
            for (ZelUint32 type = 0; type < 2; type++)
            {
                ZelComponent k;
                ZelComponentConstruct(&k, type, &empty, al);
                ZelComponentSetEncryptionCStr(&k, "AES", "CM", 128);
                ZelComponentSetAuthenticationCStr(&k, "SHA-1", "HMAC", 160, 32);
                ZelConnectionAddComponent(&sender, &k);
                ZelComponentDestruct(&k);
            }
            ZelVectorDestruct(ZelTransportAddress)(&empty);
            ZelConnection keyed;
            Describe(&keyed, 5);
            ZelConnectionSetSrtp(&sender, ZelConnectionGetSrtp(&keyed));
            ZelConnectionDestruct(&keyed);
        }
        ZelVector_ZelTransportAddress nowhere;
        ZelVectorConstructDefault(ZelTransportAddress)(&nowhere, ZelAllocatorGetDefault());
        PushAddress(&nowhere, ZelUdpTransportGetTransport(&udp), "127.0.0.1:9");
        ASSERT_TRUE(ZelRtpSessionSetDestinations(&b.session, &nowhere, &nowhere, &sender, nullptr));
        ZelVectorDestruct(ZelTransportAddress)(&nowhere);
        ZelConnectionDestruct(&sender);

        ZelTransportAddress address;
        ASSERT_TRUE(ZelRtpSessionGetLocalAddress(&b.session, 0, &address));
        std::string target = AddressText(ZelTransportAddressGetSocketAddress(&address));
        ZelTransportAddressDestruct(&address);
        std::string suite = tag == 80 ? "AES_CM_128_HMAC_SHA1_80" : "AES_CM_128_HMAC_SHA1_32";
        // Datagrams of at most 182 bytes: header, up to 160 samples and the tag.
        std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -re -f s16le -ar 8000 -ac 1 -i " +
                              input + " -c:a pcm_mulaw -payload_type 0 -f rtp -srtp_out_suite " + suite +
                              " -srtp_out_params " + Base64(KeyAndSalt(5)) + " \"srtp://" + target +
                              "?pkt_size=182\" > /dev/null";
        ASSERT_EQ(0, system(command.c_str()));
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(b.reports.mutex);
            size_t total = 0;
            for (const std::string &p : b.reports.payloads)
                total += p.size();
            return total >= want.size();
        }));
        std::map<ZelUint16, std::string> bySequence;
        {
            std::lock_guard<std::mutex> lock(b.reports.mutex);
            for (size_t i = 0; i < b.reports.payloads.size(); i++)
                bySequence[b.reports.sequences[i]] = b.reports.payloads[i];
        }
        std::string got;
        // Sequence numbers from a random start may wrap once: the stream
        // starts at the one number whose predecessor never came.
        ZelUint16 first = bySequence.begin()->first;
        for (const auto &entry : bySequence)
            if (bySequence.count((ZelUint16)(entry.first - 1)) == 0)
                first = entry.first;
        for (ZelUint16 seq = first;; seq++)
        {
            auto it = bySequence.find(seq);
            if (it == bySequence.end())
                break;
            got += it->second;
        }
        EXPECT_EQ(want.size(), got.size());
        EXPECT_TRUE(got == want) << "payloads differ from the mu-law coding";

        ZelRtpSessionDestruct(&b.session);
        ZelConnectionDestruct(&b.description);
        ZelVectorDestruct(ZelTransportAddress)(&b.local);
        b.made = false;
        b.reports.payloads.clear();
        b.reports.sequences.clear();
    }
    EXPECT_EQ(0, system((std::string("rm -rf ") + dir).c_str()));
}

// On the wire, as tshark reads it: RTP headers in the clear, the payload
// not. The test runs in a network namespace of its own.
class SrtpRtpSessionWireTest : public SrtpRtpSessionTest
{
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(zelcapture::EnterPrivateNetwork(&why)) << why;
        SrtpRtpSessionTest::SetUp();
    }
};

ZelUint16 PortOf(ZelRtpSession *session, ZelUint32 channel)
{
    ZelTransportAddress address;
    if (!ZelRtpSessionGetLocalAddress(session, channel, &address))
        return 0;
    std::string text = AddressText(ZelTransportAddressGetSocketAddress(&address));
    ZelTransportAddressDestruct(&address);
    return (ZelUint16)atoi(text.substr(text.rfind(':') + 1).c_str());
}

TEST_F(SrtpRtpSessionWireTest, HeadersClearPayloadNot)
{
    Make(&a, 1);
    Make(&b, 2);
    ZelUint16 ports[4] = {PortOf(&a.session, 0), PortOf(&a.session, 1), PortOf(&b.session, 0), PortOf(&b.session, 1)};
    for (ZelUint16 port : ports)
        ASSERT_NE(0, port);
    zelcapture::PacketCapture capture({ports[0], ports[1], ports[2], ports[3]});
    ASSERT_TRUE(capture.ok()) << capture.error();
    std::string path = zelcapture::TemporaryPcapPath("zel-srtp-wire");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(Aim(&a, &b, &b.description));
    ASSERT_TRUE(Aim(&b, &a, &a.description));
    const std::string marker = "CLEAR-TEXT-MARKER-CLEAR-TEXT-MARKER";
    for (ZelUint16 seq = 100; seq < 103; seq++)
        ASSERT_TRUE(Send(&a, seq, marker));
    ASSERT_TRUE(Eventually([&] { return b.reports.RtpCount() == 3; }));
    EXPECT_EQ(marker, b.reports.payloads[2]);
    ASSERT_GT(capture.Save(path), 0) << capture.error();

    EXPECT_EQ(std::string::npos, ReadFile(path).find(marker)) << "the payload went out in the clear";
    int status = -1;
    std::string out = zelcapture::Tshark(
        path,
        {"-d", "udp.port==" + std::to_string(ports[2]) + ",rtp", "-T", "fields", "-Y", "rtp", "-e", "rtp.seq", "-e",
         "rtp.ssrc", "-e", "rtp.p_type", "-e", "rtp.payload"},
        &status);
    ASSERT_EQ(0, status);
    std::vector<std::vector<std::string>> rows = zelcapture::TsharkRows(out, 4);
    ASSERT_EQ(3u, rows.size()) << out;
    std::string markerHex;
    for (unsigned char ch : marker)
    {
        char two[3];
        snprintf(two, sizeof two, "%02x", ch);
        markerHex += two;
    }
    for (size_t i = 0; i < rows.size(); i++)
    {
        EXPECT_EQ(std::to_string(100 + i), rows[i][0]);
        EXPECT_EQ("0x00007001", rows[i][1]);
        EXPECT_EQ("0", rows[i][2]);
        std::string payload;
        for (char ch : rows[i][3])
            if (ch != ':')
                payload += ch;
        // The encrypted payload and the 10-byte tag.
        EXPECT_EQ(2 * (marker.size() + 10), payload.size()) << rows[i][3];
        EXPECT_EQ(std::string::npos, payload.find(markerHex.substr(0, 16)));
    }
    EXPECT_EQ(0, unlink(path.c_str()));
}

}  // namespace
