// The SRTP plug-in in place of the RTP session's test plug-in: two RTP
// sessions on 127.0.0.1 over UDP, each description carrying AES-CM-128 with
// HMAC-SHA1-80 on both components and its own master key.
#include <gtest/gtest.h>

#include <string>

#include "ZelCoreTestSupport.h"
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
    ZelUint8 key[16], salt[14];
    for (int i = 0; i < 16; i++)
        key[i] = (ZelUint8)(keySeed + 13 * i);
    for (int i = 0; i < 14; i++)
        salt[i] = (ZelUint8)(keySeed ^ (7 * i));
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

}  // namespace
