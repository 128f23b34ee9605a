// The RTP session over a recording transport: socket and connection
// addresses, re-targeting to a packet's public source, the security
// plug-in's use, BYE on stop, options and the receive edge cases.
#include <gtest/gtest.h>

#include <memory>

#include "ZelCoreTestSupport.h"
#include "ZelRateTracker.h"
#include "ZelRtpMedia.h"
#include "ZelRtpSessionTestSupport.h"
#include "ZelTestSecurityPlugIn.h"
#include "ZelTime.h"

using namespace zelsessiontest;

namespace {

// The virtual clock starts at 1000 seconds, so subtracting a short window from the current time
// stays above zero.
const ZelTime kStart = 1000 * ZEL_TIME_NS_PER_SEC;

// Nothing here waits: sends are recorded by the transport, packets are handed straight to the
// session and the clock is virtual. A test can therefore check counters and recorded bytes as soon
// as a call returns.
class ZelRtpSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelRtpMediaInitialize());
        ASSERT_TRUE(ZelRateTrackerInitialize());
        // After the modules: the listener takes the categories known now.
        log.reset(new zeltest::CapturingListener);
        // Installed before the timer manager is constructed and removed after it is destructed, so
        // the timers see virtual time for their whole life.
        ZelTimeVirtualClockInstall(kStart);
        ASSERT_NE(ZelTimerManagerConstruct(&timers, 32, 1, ZelAllocatorGetDefault()), nullptr);
        ZelVectorConstructDefault(ZelTransportAddress)(&localRtp, ZelAllocatorGetDefault());
        ZelVectorConstructDefault(ZelTransportAddress)(&remoteRtp, ZelAllocatorGetDefault());
        ZelVectorConstructDefault(ZelTransportAddress)(&remoteRtcp, ZelAllocatorGetDefault());
    }
    void TearDown() override
    {
        // The session goes first because it was given pointers to the description, the tracker and
        // the timers. The three flags are separate because Make can fail with the description and
        // tracker already constructed.
        if (made)
            ZelRtpSessionDestruct(&session);
        if (descriptionMade)
            ZelConnectionDestruct(&description);
        if (trackerMade)
            ZelRateTrackerDestruct(&tracker);
        ZelVectorDestruct(ZelTransportAddress)(&localRtp);
        ZelVectorDestruct(ZelTransportAddress)(&remoteRtp);
        ZelVectorDestruct(ZelTransportAddress)(&remoteRtcp);
        ZelTimerManagerDestruct(&timers);
        // The listener is dropped before the modules are uninitialized, the reverse of SetUp.
        log.reset();
        ZelTimeVirtualClockUninstall();
        ZelRateTrackerUninitialize();
        ZelRtpMediaUninitialize();
    }

    // A session on the recording transport at local, with the test plug-in
    // when protect is set.
    bool Make(const char *local, bool protect, ZelUint32 profile = 1)
    {
        PushAddress(&localRtp, &transport.base, local);
        MakeDescription(&description, 0, profile, nullptr, nullptr, protect);
        descriptionMade = true;
        trackerMade = ZelRateTrackerConstruct(&tracker, ZEL_TIME_NS_PER_SEC, ZelAllocatorGetDefault()) != nullptr;
        made = ZelRtpSessionConstructFull(&session, profile, 1, OnRtp, OnRtcp, OnError, OnGathering, OnConnectivity,
                                          &timers, ZEL_RTCP_DEFAULT_REGULAR_INTERVAL, 90000,
                                          protect ? &security.base : nullptr, 25000, &localRtp, nullptr, nullptr,
                                          &description, &tracker, &reports, ZelAllocatorGetDefault()) != nullptr;
        return made;
    }
    // Addresses are appended, so a test that wants to replace the old destinations clears the
    // remote vectors first. Without an rtcp argument the session gets null and has to work out the
    // RTCP address itself.
    bool Aim(const char *rtp, const char *rtcp = nullptr)
    {
        PushAddress(&remoteRtp, &transport.base, rtp);
        if (rtcp != nullptr)
            PushAddress(&remoteRtcp, &transport.base, rtcp);
        // Reset so that a true value afterwards can only come from this call.
        connected = ZEL_FALSE;
        return ZelRtpSessionSetDestinations(&session, &remoteRtp, rtcp ? &remoteRtcp : nullptr, &description,
                                            &connected);
    }
    // Apart from sequence and payload the header is fixed, so tests can rebuild the expected
    // packet byte for byte with RtpPacket(96, sequence, 1234, 0x11223344, payload).
    bool SendOne(ZelUint16 sequence, const std::string &payload = "media")
    {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
        h.payloadType = 96;
        h.sequenceNumber = sequence;
        h.timestamp = 1234;
        h.ssrc = 0x11223344;
        ZelBool ok = ZelRtpSessionSendRtp(&session, &h, payload.data(), (ZelUint32)payload.size(),
                                          ZEL_RTP_SESSION_UNKNOWN_SAMPLE_TIME);
        ZelRtpHeaderDestruct(&h);
        return ok;
    }
    // Hands bytes to the session as if they had arrived from source, bypassing the sockets.
    // Channel 0 is RTP and 1 is RTCP. This is how a test can use source addresses the machine does
    // not have.
    void Deliver(ZelUint32 channel, const std::string &bytes, const char *source)
    {
        ZelTransportAddress from;
        ZelTransportAddressConstructFromString(&from, &transport.base, source, (ZelUint32)strlen(source));
        ZelRtpSessionReceiveDatagram(&session, channel, (const ZelUint8 *)bytes.data(), (ZelUint32)bytes.size(),
                                     &from, nullptr);
        ZelTransportAddressDestruct(&from);
    }
    // Returns the number of matching entries, so a test can require that a message was logged
    // exactly once.
    size_t Logged(ZelLogLevel level, const std::string &text) { return log->Find(level, text).size(); }

    RecordingTransport transport;
    zeltest::TestSecurityFactory security;
    ZelTimerManager timers;
    ZelVector_ZelTransportAddress localRtp, remoteRtp, remoteRtcp;
    ZelConnection description;
    ZelRateTracker tracker;
    ZelRtpSession session;
    Reports reports;
    std::unique_ptr<zeltest::CapturingListener> log;
    ZelBool connected = ZEL_FALSE;
    bool made = false, descriptionMade = false, trackerMade = false;
};

// With only RTP addresses given, RTCP takes the next port on both sides: 5000 gives 5001 locally
// and 6000 gives 6001 remotely.
TEST_F(ZelRtpSessionTest, DerivesRtcpPortsFromTheRtpPorts)
{
    ASSERT_TRUE(Make("127.0.0.1:5000", false));
    EXPECT_EQ(transport.socketsOpened, (std::vector<std::string>{"127.0.0.1:5000", "127.0.0.1:5001"}));
    ASSERT_TRUE(Aim("127.0.0.1:6000"));
    EXPECT_TRUE(connected);
    EXPECT_EQ(transport.connectionsMade, (std::vector<std::string>{"127.0.0.1:6000", "127.0.0.1:6001"}));
    ZelTransportAddress remote;
    ASSERT_TRUE(ZelRtpSessionGetRemoteRtpAddress(&session, &remote));
    EXPECT_EQ(AddressText(&remote.socketAddress), "127.0.0.1:6000");
    // The getter fills an address that the caller must destruct.
    ZelTransportAddressDestruct(&remote);
}

TEST_F(ZelRtpSessionTest, GivenRemoteRtcpAddressWinsAndNewDestinationsReplaceConnections)
{
    ASSERT_TRUE(Make("127.0.0.1:5000", false));
    ASSERT_TRUE(Aim("127.0.0.1:6000", "127.0.0.1:7777"));
    // The RTCP connection is made after the RTP one, so it is the last entry. It shows the given
    // port 7777 and not the derived 6001.
    EXPECT_EQ(transport.connectionsMade.back(), "127.0.0.1:7777");
    ZelVectorClear(ZelTransportAddress)(&remoteRtp);
    ZelVectorClear(ZelTransportAddress)(&remoteRtcp);
    ASSERT_TRUE(Aim("127.0.0.1:6100"));
    // The two destroyed connections are the earlier pair, to ports 6000 and 7777.
    EXPECT_EQ(transport.connectionsDestroyed, 2);
}

// A session accepts destinations right after construction without a call to Start. After Stop it
// refuses them until Start is called again.
TEST_F(ZelRtpSessionTest, SetDestinationsOnStoppedSessionFails)
{
    ASSERT_TRUE(Make("127.0.0.1:5000", false));
    ZelRtpSessionStop(&session, nullptr);
    EXPECT_FALSE(Aim("127.0.0.1:6000"));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "SetDestinations called for stopped RTP session"), 1u);
    EXPECT_TRUE(ZelRtpSessionStart(&session, nullptr));
    EXPECT_TRUE(Aim("127.0.0.1:6000"));
}

TEST_F(ZelRtpSessionTest, SendsHeaderAndPayloadAsOnePacket)
{
    ASSERT_TRUE(Make("127.0.0.1:5000", false));
    // Without destinations there is no connection to send on, so the call returns false and logs
    // at debug level.
    EXPECT_FALSE(SendOne(1));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Unable to send RTP: no connection"), 1u);
    ASSERT_TRUE(Aim("127.0.0.1:6000"));
    ASSERT_TRUE(SendOne(7, "abc"));
    std::vector<RecordedSend> sends = transport.Sends();
    // One recorded send means the header and payload left together. Sent separately, they would
    // reach the peer as two datagrams.
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].destination, "127.0.0.1:6000");
    EXPECT_EQ(sends[0].bytes, RtpPacket(96, 7, 1234, 0x11223344, "abc"));
}

TEST_F(ZelRtpSessionTest, SendFailureReachesErrorCallbackOnItsChannel)
{
    ASSERT_TRUE(Make("127.0.0.1:5000", false));
    ASSERT_TRUE(Aim("127.0.0.1:6000"));
    // From here the transport refuses sends, which must show both in the return value and in one
    // error callback naming channel 0, the RTP channel.
    transport.failSends = true;
    EXPECT_FALSE(SendOne(1));
    EXPECT_EQ(reports.errors, 1);
    EXPECT_EQ(reports.lastErrorChannel, 0u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Error sending to RTP socket: Miscellaneous error"), 1u);
    // The RTCP path reports the same transport failure through its return value.
    EXPECT_FALSE(ZelRtpSessionSendRtcpData(&session, "x", 1));
}

// A packet from a public source re-targets a channel aimed at a private
// address, but only once it passed the security check and parsed; private
// and IPv6 sources never do.
TEST_F(ZelRtpSessionTest, RetargetsOnlyAfterAuthenticationAndParse)
{
    struct Case
    {
        const char *name;
        const char *source;
        ZelUint32 channel;
        // False delivers the packet without protection, so it fails the security check.
        bool tagged;
        bool wellFormed;
        // Where the next packet on that channel must go. Rows that must not re-target expect the
        // original RTP address.
        const char *expectedDestination;
    };
    const Case cases[] = {
        {"public source, good packet", "203.0.113.7:40000", 0, true, true, "203.0.113.7:40000"},
        {"public source on RTCP", "203.0.113.7:40001", 1, true, true, "203.0.113.7:40001"},
        {"bad tag", "203.0.113.7:40000", 0, false, true, "192.168.1.20:6000"},
        {"malformed header", "203.0.113.7:40000", 0, true, false, "192.168.1.20:6000"},
        {"private source", "10.1.2.3:40000", 0, true, true, "192.168.1.20:6000"},
        {"IPv6 source", "[2001:db8::7]:40000", 0, true, true, "192.168.1.20:6000"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingTransport fresh;
        ASSERT_TRUE(Make("10.0.0.5:5000", true));
        ASSERT_TRUE(Aim("192.168.1.20:6000"));
        // The explicit length of 8 is needed because the literal contains zero bytes, at which a
        // plain string constructor would stop. The first byte 0x81 means version 2 with one
        // source, and the length field 1 means one more 32-bit word, the SSRC 9.
        std::string plain = c.channel == 0 ? RtpPacket(96, 1, 2, 3, "payload")
                                           : std::string("\x81\xcb\x00\x01\x00\x00\x00\x09", 8);  // BYE
        // The header is spoiled before protection is applied, so the packet still authenticates
        // and only parsing can reject it. 0x40 puts 1 in the two version bits, where RTP requires
        // 2, and 0x60 keeps payload type 96.
        if (!c.wellFormed)
            plain = std::string("\x40\x60", 2) + plain.substr(2);  // version 1
        std::string wire = c.tagged ? zeltest::TestSecurityProtect(plain, c.channel == 1) : plain;
        Deliver(c.channel, wire, c.source);
        // Earlier sends are dropped so that the one probe packet below shows where the channel
        // points now.
        transport.sends.clear();
        if (c.channel == 0)
            ASSERT_TRUE(SendOne(2));
        else
            ASSERT_TRUE(ZelRtpSessionSendRtcpData(&session, "rtcp", 4));
        std::vector<RecordedSend> sends = transport.Sends();
        ASSERT_EQ(sends.size(), 1u);
        std::string expected = c.expectedDestination;
        if (c.channel == 1 && expected == "192.168.1.20:6000")
            expected = "192.168.1.20:6001";
        EXPECT_EQ(sends[0].destination, expected);
        // Each row starts from a fresh session, since a re-target would carry over into the next
        // one. The flags are cleared along with the objects so that TearDown does not destruct
        // them again.
        ZelRtpSessionDestruct(&session);
        made = false;
        ZelConnectionDestruct(&description);
        descriptionMade = false;
        ZelRateTrackerDestruct(&tracker);
        trackerMade = false;
        ZelVectorClear(ZelTransportAddress)(&localRtp);
        ZelVectorClear(ZelTransportAddress)(&remoteRtp);
    }
}

TEST_F(ZelRtpSessionTest, ProtectsWithThePlugInAndDropsUnauthenticatedPackets)
{
    ASSERT_TRUE(Make("127.0.0.1:5000", true));
    EXPECT_EQ(security.sessionsMade, 1);
    // The local keys are set during construction and the remote ones only with the destinations,
    // which is why the two counters are checked at different points.
    EXPECT_EQ(security.localCryptoCalls, 1);
    ASSERT_TRUE(Aim("127.0.0.1:6000"));
    EXPECT_EQ(security.remoteCryptoCalls, 1);
    ASSERT_TRUE(SendOne(5, "secret"));
    EXPECT_EQ(security.sourcesAdded, 1);
    std::vector<RecordedSend> sends = transport.Sends();
    ASSERT_EQ(sends.size(), 1u);
    // The recorded bytes must equal the protected form of the whole packet, so neither the plain
    // payload nor a second layer of protection can pass.
    EXPECT_EQ(sends[0].bytes, zeltest::TestSecurityProtect(RtpPacket(96, 5, 1234, 0x11223344, "secret"), false));

    Deliver(0, zeltest::TestSecurityProtect(RtpPacket(96, 9, 1, 0xAABBCCDD, "hello"), false), "127.0.0.1:6000");
    ASSERT_EQ(reports.RtpCount(), 1u);
    EXPECT_EQ(reports.payloads[0], "hello");
    EXPECT_EQ(reports.sequences[0], 9);

    // 100 bytes that fail the check still count as the 100 - 10 plain bytes
    // the peer meant, with the lower layers: 800 + 224 - 80 bits.
    ZelRateTrackerReset(&tracker);
    Deliver(0, std::string(100, 'x'), "127.0.0.1:6000");
    EXPECT_EQ(reports.RtpCount(), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Failure decrypting received RTP"), 1u);
    // The 224 bits are 28 bytes, an IPv4 header of 20 and a UDP header of 8. The sum is 944 bits.
    EXPECT_EQ(ZelRateTrackerGetSum(&tracker), 800u + 224u - 80u);

    security.failEncrypt = true;
    EXPECT_FALSE(SendOne(6));
    // The log prints the SSRC in decimal: 0x11223344 is 287454020.
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Unable to encrypt RTP packet seq 6 ssrc 287454020 in RTP session"), 1u);
    // The packet never reached the transport, so the error callback stays silent and the caller
    // learns of the failure from the return value.
    EXPECT_EQ(reports.errors, 0);
}

TEST_F(ZelRtpSessionTest, FailingSecuritySessionFailsConstructionAndStart)
{
    security.failCreate = true;
    EXPECT_FALSE(Make("127.0.0.1:5000", true));
    security.failCreate = false;
    security.failSetLocal = true;
    // The failed Make left the description and tracker constructed. They are destructed by hand
    // because the next Make constructs into the same storage, and localRtp is cleared so the
    // address is not listed twice.
    ZelConnectionDestruct(&description);
    ZelRateTrackerDestruct(&tracker);
    ZelVectorClear(ZelTransportAddress)(&localRtp);
    EXPECT_FALSE(Make("127.0.0.1:5000", true));
    // Balanced counts show that a construction that fails after the plug-in session was made still
    // destroys it.
    EXPECT_EQ(security.sessionsMade, security.sessionsDestroyed);
    security.failSetLocal = false;
    ZelConnectionDestruct(&description);
    ZelRateTrackerDestruct(&tracker);
    ZelVectorClear(ZelTransportAddress)(&localRtp);
    ASSERT_TRUE(Make("127.0.0.1:5000", true));
    // Remote keys are applied when destinations are set, so this failure appears in Aim although
    // Make succeeded.
    security.failSetRemote = true;
    EXPECT_FALSE(Aim("127.0.0.1:6000"));
}

TEST_F(ZelRtpSessionTest, StopSendsByeOnlyWhenRtcpCameUp)
{
    ASSERT_TRUE(Make("127.0.0.1:5000", false));
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session.rtcp, 1, 1, "me@example.com"));
    // No destinations were set, so there is nobody to tell and nothing may be sent.
    ZelRtpSessionStop(&session, "bye now");
    EXPECT_TRUE(transport.Sends().empty());

    ASSERT_TRUE(ZelRtpSessionStart(&session, nullptr));
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session.rtcp, 1, 1, "me@example.com"));
    ASSERT_TRUE(Aim("127.0.0.1:6000"));
    ZelRtpSessionStop(&session, "bye now");
    std::vector<RecordedSend> sends = transport.Sends();
    // The clock has not moved, so no periodic report is due, and the single send is the packet
    // that Stop makes. It must leave on the RTCP socket for the derived port 6001.
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_TRUE(sends[0].rtcpSocket);
    EXPECT_EQ(sends[0].destination, "127.0.0.1:6001");
    // The session is unprotected, so the reason text can be found as it stands in the packet.
    EXPECT_NE(sends[0].bytes.find("bye now"), std::string::npos);
    EXPECT_NE(sends[0].bytes.find(std::string("\xcb", 1)), std::string::npos);  // BYE packet type 203
}

TEST_F(ZelRtpSessionTest, DscpMinusOneTouchesNothing)
{
    // A value of -1 means leave the marking alone: the call succeeds without reaching the
    // transport, while the real value 46 causes exactly one call.
    ASSERT_TRUE(Make("127.0.0.1:5000", false));
    EXPECT_TRUE(ZelRtpSessionSetRtpDscp(&session, -1));
    EXPECT_EQ(transport.precedenceCalls, 0);
    EXPECT_TRUE(ZelRtpSessionSetPrecedence(&session, 46));
    EXPECT_EQ(transport.precedenceCalls, 1);
    ZelInt32 value = 0;
    EXPECT_FALSE(ZelRtpSessionGetRtpSendBufferSize(&session, &value));  // the transport has no such option
}

TEST_F(ZelRtpSessionTest, ConnectionEventsOfTheStreamShape)
{
    ASSERT_TRUE(Make("127.0.0.1:5000", false));
    // The test plays the transport and calls the receiver's hooks directly, in the order accept,
    // data, close.
    ZelTransportReceiver *receiver = &session.receiver;
    // A peer's connection as the transport would make it on accepting.
    PushAddress(&remoteRtp, &transport.base, "127.0.0.1:6001");
    ZelInt32 state = 0;
    // Made through the recording transport, so it already counts as one entry in connectionsMade.
    ZelTransportConnection *first =
        ZelTransportSocketCreateConnection(session.rtcpSocket, &remoteRtp.begin[0], nullptr, &state);
    ZelVectorClear(ZelTransportAddress)(&remoteRtp);
    ZelTransportConnection second = {nullptr}, stranger = {nullptr};
    // An adopted connection is answered with a buffer for its data. A null result refuses it, as
    // happens to the second one because the RTCP place is taken.
    void *buffer = receiver->plugIn->NewConnection(receiver, session.rtcpSocket, first, &transport.base);
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(receiver->plugIn->NewConnection(receiver, session.rtcpSocket, &second, &transport.base), nullptr);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "New connection for RTCP ignored, already connected"), 1u);
    // The buffer is the valid one from first, but the connection is unknown. The session must go
    // by the connection and drop the data with a warning.
    receiver->plugIn->ProcessData(receiver, &stranger, buffer, (const ZelUint8 *)"data", 4, 0, 0);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "that is neither RTP connection"), 1u);
    // A peer that connected first fixes the destinations.
    EXPECT_TRUE(Aim("127.0.0.1:6000"));
    // Aim succeeds but opens nothing: the one entry is still the connection the test created
    // above.
    EXPECT_EQ(transport.connectionsMade.size(), 1u);
    receiver->plugIn->ConnectionClosed(receiver, first, buffer);
    EXPECT_EQ(transport.connectionsDestroyed, 1);
    EXPECT_EQ(session.incomingConnected, 0);
    ZelVectorClear(ZelTransportAddress)(&remoteRtp);
    EXPECT_TRUE(Aim("127.0.0.1:6000"));
    // With the accepted connection closed, the session connects out again. RTP and RTCP add two
    // entries to the first, which makes three.
    EXPECT_EQ(transport.connectionsMade.size(), 3u);
}

}  // namespace
