// Two RTP sessions on 127.0.0.1 over the real UDP and TCP transports: media
// both ways, the security plug-in on the wire, DSCP, and BYE on stop.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "ZelCoreTestSupport.h"
#include "ZelIceMultimediaSession.h"
#include "ZelRtpMedia.h"
#include "ZelRtpSessionTestSupport.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTcpTransport.h"
#include "ZelTestSecurityPlugIn.h"
#include "ZelTime.h"
#include "ZelTransport.h"
#include "ZelUdpTransport.h"

using namespace zelsessiontest;

namespace {

// One end of the loopback. The session gets pointers to description, local and reports, so all
// four live together, and made turns true only once the session is constructed, which is what
// teardown checks before it destructs them.
struct Peer
{
    ZelVector_ZelTransportAddress local;
    ZelConnection description;
    ZelRtpSession session;
    Reports reports;
    bool made = false;
};

// The parameter picks the transport: true runs over TCP, false over UDP. A real loop thread
// delivers packets and callbacks, so results arrive some time after the call that caused them and
// the tests wait for them with Eventually.
class ZelRtpSessionLoopbackTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelTransportInitialize());
        ASSERT_TRUE(ZelRtpMediaInitialize());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
        // Both transports work on the socket engine inside the loop, so the loop has to be
        // constructed before them and destructed after them.
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
    }
    void TearDown() override
    {
        // The sessions go first because they hold sockets of the transports and timers of the
        // loop.
        for (Peer *p : {&a, &b})
            if (p->made)
            {
                ZelRtpSessionDestruct(&p->session);
                ZelConnectionDestruct(&p->description);
                ZelVectorDestruct(ZelTransportAddress)(&p->local);
            }
        // The loop is stopped before the transports are destructed, so that its thread no longer
        // runs socket events on them.
        ZelSocketTimerLoopStop(&loop);
        ZelTcpTransportDestruct(&tcp);
        ZelUdpTransportDestruct(&udp);
        ZelSocketTimerLoopDestruct(&loop);
        ZelRtpMediaUninitialize();
        ZelTransportUninitialize();
    }
    // The loop thread drives these timers on the real clock.
    ZelTimerManager *Timers() { return ZelSocketTimerLoopGetTimerManager(&loop); }
    ZelTransport *Transport(bool stream)
    {
        return stream ? ZelTcpTransportGetTransport(&tcp) : ZelUdpTransportGetTransport(&udp);
    }
    void Make(Peer *p, bool stream, bool protect)
    {
        ZelVectorConstructDefault(ZelTransportAddress)(&p->local, ZelAllocatorGetDefault());
        // Port 0 lets the system choose free ports, so the two peers never compete for the same
        // one. The chosen ports are read back in Aim.
        PushAddress(&p->local, Transport(stream), "127.0.0.1:0");
        MakeDescription(&p->description, 1, 1, nullptr, nullptr, protect);
        // Without protect the session gets a null plug-in, and the description is built with the
        // same flag so that the two agree.
        p->made = ZelRtpSessionConstructFull(&p->session, 1, 1, OnRtp, OnRtcp, OnError, OnGathering, OnConnectivity,
                                             Timers(), ZEL_RTCP_DEFAULT_REGULAR_INTERVAL, 8000,
                                             protect ? &security.base : nullptr, 25000, &p->local, nullptr, nullptr,
                                             &p->description, nullptr, &p->reports,
                                             ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(p->made);
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&p->session.rtcp, 1, 1, "peer@example.com"));
    }
    // from sends its packets to to's sockets.
    bool Aim(Peer *from, Peer *to)
    {
        ZelVector_ZelTransportAddress rtp, rtcp;
        ZelVectorConstructDefault(ZelTransportAddress)(&rtp, ZelAllocatorGetDefault());
        ZelVectorConstructDefault(ZelTransportAddress)(&rtcp, ZelAllocatorGetDefault());
        ZelTransportAddress address;
        bool ok = ZelRtpSessionGetLocalAddress(&to->session, 0, &address);
        // The address is filled only on success, so it is destructed inside the branch. The same
        // variable is then filled again for RTCP.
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
        ok = ok && ZelRtpSessionSetDestinations(&from->session, &rtp, &rtcp, &to->description, nullptr);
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
        // The SSRC follows the sequence number, so sequence 1 is sent as 0x5001 and 2 as 0x5002:
        // packets with different numbers come from different sources.
        h.ssrc = 0x5000 + sequence;
        ZelBool ok = ZelRtpSessionSendRtp(&p->session, &h, payload.data(), (ZelUint32)payload.size(),
                                          ZEL_RTP_SESSION_UNKNOWN_SAMPLE_TIME);
        ZelRtpHeaderDestruct(&h);
        return ok;
    }

    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTcpTransport tcp;
    // Both peers share this factory, so its counters cover both directions at once.
    zeltest::TestSecurityFactory security;
    Peer a, b;
};

// The order matters for TCP: a connects first, b accepts, and only then does b get its own
// destinations. UDP has no connection to wait for and skips that step.
TEST_P(ZelRtpSessionLoopbackTest, CarriesProtectedMediaBothWaysAndByeOnStop)
{
    bool stream = GetParam();
    Make(&a, stream, true);
    Make(&b, stream, true);
    ASSERT_TRUE(Aim(&a, &b));
    if (stream)
    {
        // b adopts a's connections; its own destinations are then ignored.
        ASSERT_TRUE(Eventually([&] { return a.reports.connectivity.load() == 1; }));
        EXPECT_EQ(a.reports.connectivitySuccess, 1);
        // RTP and RTCP arrive as separate TCP connections, so both must be in place. If b were
        // aimed earlier, it could start connections of its own instead of using the accepted ones.
        ASSERT_TRUE(Eventually([&] { return b.session.incomingConnected && b.session.rtcpConnection != nullptr; }));
    }
    ASSERT_TRUE(Aim(&b, &a));
    ASSERT_TRUE(Send(&a, 1, "from a"));
    ASSERT_TRUE(Send(&a, 2, std::string(1200, 'x')));
    // The count is asserted before payloads is indexed, because the entries exist only once the
    // loop thread has delivered both packets.
    ASSERT_TRUE(Eventually([&] { return b.reports.RtpCount() == 2; }));
    EXPECT_EQ(b.reports.payloads[0], "from a");
    EXPECT_EQ(b.reports.payloads[1], std::string(1200, 'x'));
    ASSERT_TRUE(Send(&b, 3, "from b"));
    ASSERT_TRUE(Eventually([&] { return a.reports.RtpCount() == 1; }));
    EXPECT_EQ(a.reports.payloads[0], "from b");
    // Checked after traffic in both directions, so one zero covers what a and b each received.
    EXPECT_EQ(security.decryptFailures, 0);

    ZelRtpSessionStop(&a.session, "done");
    // The BYE has to cross a real socket, so the test waits for it at b. At least one is asked
    // for, which leaves room for a repeated BYE.
    ASSERT_TRUE(Eventually([&] { return b.reports.RtcpCount(ZEL_RTCP_PT_BYE) >= 1; }));
}

INSTANTIATE_TEST_SUITE_P(Transports, ZelRtpSessionLoopbackTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Tcp" : "Udp"; });

// A separate fixture is needed because gtest does not let TEST_F and TEST_P share one suite. There
// is no parameter here, so a test must not call GetParam and passes the transport choice to Make
// itself.
class ZelRtpSessionUdpTest : public ZelRtpSessionLoopbackTest
{
};

TEST_F(ZelRtpSessionUdpTest, DscpBecomesTheTypeOfServiceByte)
{
    Make(&a, false, false);
    Make(&b, false, false);
    ASSERT_TRUE(Aim(&a, &b));
    ASSERT_TRUE(ZelRtpSessionSetRtpDscp(&a.session, 46));
    ZelInt32 tos = 0;
    ASSERT_TRUE(ZelRtpSessionGetRtpTos(&a.session, &tos));
    // DSCP fills the upper six bits of the type of service byte, so 46 becomes 46 * 4 = 184, which
    // is 0xB8.
    EXPECT_EQ(tos, 0xB8);
    // This setter must reach the RTCP socket as well, so the value is read back from there: 34 * 4
    // = 136.
    ASSERT_TRUE(ZelRtpSessionSetDscp(&a.session, 34));
    ASSERT_TRUE(ZelRtpSessionGetRtcpTos(&a.session, &tos));
    EXPECT_EQ(tos, 34 * 4);
    ZelInt32 size = 0;
    EXPECT_TRUE(ZelRtpSessionGetRtpReceiveBufferSize(&a.session, &size));
    EXPECT_TRUE(ZelRtpSessionSetRtpReceiveBufferSize(&a.session, 65536));
    EXPECT_TRUE(ZelRtpSessionGetRtpReceiveBufferSize(&a.session, &size));
    EXPECT_GE(size, 65536);  // Linux reports twice what was set
}

}  // namespace

namespace {

// Both sessions over ICE on loopback host candidates: component 1 carries
// RTP, component 2 RTCP, and a successful check starts RTCP.
class ZelRtpSessionIceTest : public ZelRtpSessionLoopbackTest
{
protected:
    void SetUp() override
    {
        // The base brings up the transport and media modules before ICE is initialized, and
        // TearDown undoes this in the opposite order.
        ZelRtpSessionLoopbackTest::SetUp();
        ASSERT_TRUE(ZelIceInitialize());
    }
    void TearDown() override
    {
        // Each session was given a pointer to its agent, so the sessions must be gone before the
        // agents. The agents in turn use the loop's timers, so they go before the base teardown
        // destructs the loop.
        for (Peer *p : {&a, &b})
            if (p->made)
            {
                ZelRtpSessionDestruct(&p->session);
                ZelConnectionDestruct(&p->description);
                ZelVectorDestruct(ZelTransportAddress)(&p->local);
                // Cleared because the base TearDown walks the same two peers and would otherwise
                // destruct them a second time.
                p->made = false;
            }
        for (int i = 0; i < 2; i++)
            if (agentMade[i])
                ZelIceMultimediaSessionDestruct(&agents[i]);
        ZelIceUninitialize();
        ZelRtpSessionLoopbackTest::TearDown();
    }
    // The counterpart of Make for ICE. The agent at index comes first because the session
    // constructor takes it, and the two peers must be given opposite controlling roles for their
    // checks to settle on a pair.
    void MakeIce(Peer *p, int index, bool controlling)
    {
        ASSERT_NE(ZelIceMultimediaSessionConstruct(&agents[index], Timers(), ZelAllocatorGetDefault()), nullptr);
        // Set straight after construction, ahead of the next assertion, so that teardown still
        // destructs the agent when a later step here fails.
        agentMade[index] = true;
        ASSERT_TRUE(ZelIceMultimediaSessionSetControlling(&agents[index], controlling));
        ZelVectorConstructDefault(ZelTransportAddress)(&p->local, ZelAllocatorGetDefault());
        PushAddress(&p->local, Transport(false), "127.0.0.1:0", true);
        MakeDescription(&p->description, 0, 2, nullptr, nullptr, false);
        p->made = ZelRtpSessionConstructFull(&p->session, 2, 1, OnRtp, OnRtcp, OnError, OnGathering, OnConnectivity,
                                             Timers(), ZEL_RTCP_DEFAULT_REGULAR_INTERVAL, 90000, nullptr, 25000,
                                             &p->local, nullptr, &agents[index], &p->description, nullptr,
                                             &p->reports, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(p->made);
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&p->session.rtcp, 1, 1, "ice@example.com"));
    }
    // to learns from's credentials.
    bool Credentials(Peer *from, Peer *to)
    {
        const char *ufrag, *password;
        ZelBool lite;
        return ZelIceMediaStreamGetLocalIceState(&from->session.iceStream, &ufrag, &password, &lite) &&
               ZelRtpSessionSetRemoteIceState(&to->session, ufrag, password, ZEL_FALSE);
    }
    // to takes from's candidates as destinations.
    bool Signal(Peer *from, Peer *to)
    {
        ZelVector_ZelTransportAddress rtp, rtcp;
        ZelVectorConstructDefault(ZelTransportAddress)(&rtp, ZelAllocatorGetDefault());
        ZelVectorConstructDefault(ZelTransportAddress)(&rtcp, ZelAllocatorGetDefault());
        bool ok = ZelIceMediaStreamGetLocalCandidateAddresses(&from->session.iceStream, 1, &rtp, ZEL_TRUE) &&
                  ZelIceMediaStreamGetLocalCandidateAddresses(&from->session.iceStream, 2, &rtcp, ZEL_TRUE) &&
                  ZelRtpSessionSetDestinations(&to->session, &rtp, &rtcp, &from->description, nullptr);
        ZelVectorDestruct(ZelTransportAddress)(&rtp);
        ZelVectorDestruct(ZelTransportAddress)(&rtcp);
        return ok;
    }
    ZelIceMultimediaSession agents[2];
    bool agentMade[2] = {false, false};
};

// The steps follow ICE's order: gather candidates, exchange credentials, exchange candidates, wait
// for the checks, then send.
TEST_F(ZelRtpSessionIceTest, ChecksSucceedThenMediaAndRtcpFlowOnTheirComponents)
{
    MakeIce(&a, 0, true);
    MakeIce(&b, 1, false);
    // Signal reads the local candidates, so both sides have to finish gathering first.
    ASSERT_TRUE(Eventually([&] { return a.reports.gathering.load() >= 1 && b.reports.gathering.load() >= 1; }));
    // a.local only serves as a list that is not empty. The call must be refused because a does not
    // yet know b's credentials, without which it cannot make checks.
    EXPECT_FALSE(ZelRtpSessionSetDestinations(&a.session, &a.local, nullptr, &b.description, nullptr))
        << "destinations before the remote credentials";
    ASSERT_TRUE(Credentials(&a, &b));
    ASSERT_TRUE(Credentials(&b, &a));
    ASSERT_TRUE(Signal(&a, &b));
    ASSERT_TRUE(Signal(&b, &a));
    ASSERT_TRUE(Eventually([&] { return a.reports.connectivity.load() == 1 && b.reports.connectivity.load() == 1; }))
        << a.reports.connectivity << " " << b.reports.connectivity << " gathered " << a.reports.gathering << " "
        << b.reports.gathering;
    EXPECT_EQ(a.reports.connectivitySuccess, 1);
    EXPECT_EQ(b.reports.connectivitySuccess, 1);
    ASSERT_TRUE(Send(&a, 1, "over ice"));
    ASSERT_TRUE(Eventually([&] { return b.reports.RtpCount() == 1; }));
    EXPECT_EQ(b.reports.payloads[0], "over ice");
    // Only the success of the call is checked here; the resulting byte is compared in the UDP
    // test.
    ASSERT_TRUE(ZelRtpSessionSetRtpDscp(&a.session, 46));
    ZelRtpSessionStop(&a.session, "ice done");
    ASSERT_TRUE(Eventually([&] { return b.reports.RtcpCount(ZEL_RTCP_PT_BYE) >= 1; }));
}

}  // namespace
