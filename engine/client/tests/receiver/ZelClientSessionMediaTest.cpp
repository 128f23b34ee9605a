// The session's media half over real senders and receivers: one connection
// per source type, local-source registration with its statuses and log
// lines, the payload-type lookups and their ERROR texts, FIR forwarding, the
// send path's choice of connection, and feedback from RTCP reaching the
// sender it names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelClientReceiver.h"
#include "ZelClientSender.h"
#include "ZelClientSessionTestFixture.h"
#include "ZelMediaConnection.h"
#include "ZelRtcpPacket.h"
#include "ZelRtpExtensionHeader.h"

namespace {

const ZelUint32 kVideo = ZEL_CLIENT_MEDIA_TYPE_VIDEO;
const ZelUint32 kAudio = ZEL_CLIENT_MEDIA_TYPE_AUDIO;
const ZelUint32 kData = ZEL_CLIENT_MEDIA_TYPE_APPLICATION;

int g_firs = 0;

class ClientSessionMediaTest : public zeltest::ClientSessionFixture
{
protected:
    ClientSessionMediaTest()
    {
        g_firs = 0;
        ZelClientMediaSessionRegisterEncoderPlugIn(&session, "TEST", &zeltest::g_testEncoderOps, 5);
        ZelClientMediaSessionRegisterDecoderPlugIn(&session, "TEST", &zeltest::g_testDecoderOps, 6);
    }

    ZelClientSender *Register(ZelUint32 type, ZelUint32 id, ZelUint32 secondary, ZelUint32 *status)
    {
        ZelSource source;
        ZelSourceConstruct(&source, type, id, alloc.get());
        if (secondary != 0)
        {
            source.secondaryId = secondary;
            source.secondaryIdPresent = 1;
        }
        ZelClientSender *s = ZelClientMediaSessionRegisterLocalSource(&session, &source, nullptr, status);
        ZelSourceDestruct(&source);
        return s;
    }

    static ZelBool CountFir(ZelClientMediaSession *, ZelUint32)
    {
        g_firs++;
        return ZEL_TRUE;
    }

public:
    std::vector<ZelUint16> nacked;  // what the NACK interceptor saw
};

TEST_F(ClientSessionMediaTest, OneConnectionPerSourceType)
{
    ASSERT_TRUE(made);
    ZelMediaConnection *video = ZelClientMediaSessionGetMediaConnection(&session, kVideo);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(zeltest::AddTestConnection(&session, &transport, kVideo, {{96, "TEST"}}), nullptr);
    EXPECT_EQ(ZelClientMediaSessionGetMediaConnection(&session, kVideo), video);
    EXPECT_EQ(ZelClientMediaSessionGetMediaConnection(&session, kAudio), nullptr);
    EXPECT_EQ(ZelClientMediaSessionGetMediaConnection(&session, 7), nullptr);

    ZelVector_ZelConnection copies;
    ZelVectorConstructDefault(ZelConnection)(&copies, alloc.get());
    ASSERT_NE(zeltest::AddTestConnection(&session, &transport, kAudio, {{0, "PCMU"}}), nullptr);
    ASSERT_TRUE(ZelClientMediaSessionGetConnections(&session, &copies));
    ASSERT_EQ(ZelVectorSize(ZelConnection)(&copies), 2u);
    EXPECT_EQ(copies.begin[0].sourceType, kVideo);
    EXPECT_EQ(copies.begin[1].sourceType, kAudio);
    ZelVectorDestruct(ZelConnection)(&copies);

    EXPECT_TRUE(ZelClientMediaSessionRemoveMediaConnection(&session, kAudio));
    EXPECT_FALSE(ZelClientMediaSessionRemoveMediaConnection(&session, kAudio));
    EXPECT_EQ(ZelClientMediaSessionGetMediaConnection(&session, kAudio), nullptr);
}

// The last of a type's DSCP values marks its RTP session at once; -1
// leaves the marking alone.
TEST_F(ClientSessionMediaTest, QosMarksTheTypesSessionWithItsLastValue)
{
    ASSERT_TRUE(made);
    ZelMediaConnection *video = ZelClientMediaSessionGetMediaConnection(&session, kVideo);
    ASSERT_NE(video, nullptr);
    EXPECT_TRUE(ZelClientMediaSessionSetQos(&session, kVideo, 8, 16, 24, 46));
    ZelInt32 tos = -1;
    ASSERT_TRUE(ZelRtpSessionGetRtcpTos(&video->rtpSession, &tos));
    EXPECT_EQ(tos, 46 << 2);
    EXPECT_TRUE(ZelClientMediaSessionSetQos(&session, kVideo, 10, 10, 10, -1));
    ASSERT_TRUE(ZelRtpSessionGetRtcpTos(&video->rtpSession, &tos));
    EXPECT_EQ(tos, 46 << 2);
    // A type without a connection keeps its values for later; an unknown
    // type is refused.
    EXPECT_TRUE(ZelClientMediaSessionSetQos(&session, kAudio, 1, 2, 3, 4));
    EXPECT_FALSE(ZelClientMediaSessionSetQos(&session, 7, 1, 2, 3, 4));
}

// With an encoder that takes retransmission registered, a new connection
// gets an "rtx" for each of its formats that lacks one, once.
TEST_F(ClientSessionMediaTest, NewConnectionsGetTheRetransmissionFormatsTheyLack)
{
    static ZelEncoderPlugInOps retransmitting = zeltest::g_testEncoderOps;
    retransmitting.isScalable = [](const ZelMedia *) -> ZelBool { return ZEL_TRUE; };
    ZelClientMediaSessionRegisterEncoderPlugIn(&session, "TEST", &retransmitting, 5);
    ASSERT_NE(zeltest::AddTestConnection(&session, &transport, kData, {{96, "TEST"}, {97, "TEST"}, {98, "rtx", 97}}),
              nullptr);
    EXPECT_EQ(ZelClientMediaSessionGetRtxPayloadType(&session, kData, 96), 99u);  // lowest free dynamic type
    EXPECT_EQ(ZelClientMediaSessionGetRtxPayloadType(&session, kData, 97), 98u);  // kept
    EXPECT_EQ(ZelClientMediaSessionGetRtxPayloadType(&session, kData, 99), 257u);
    ZelClientMediaSessionAddRtxFormats(&session);  // a second pass adds nothing
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(&session, kData);
    EXPECT_EQ(ZelVectorSize(ZelMedia)(&mc->description.receiveMedia), 4u);
}

TEST_F(ClientSessionMediaTest, PayloadTypeLookupsNameWhatIsMissing)
{
    ASSERT_TRUE(made);
    ZelMedia format;
    ZelMediaConstruct(&format, 0, "", alloc.get());
    ZelUint32 data = 0;
    // This side's list: 96 TEST, 100 ulpfec (no decoder), 101 absent.
    EXPECT_EQ(ZelClientMediaSessionGetDecoderPlugIn(&session, kVideo, 96, &format, &data), &zeltest::g_testDecoderOps);
    EXPECT_EQ(data, 6u);
    EXPECT_EQ(format.clockRate, 90000u);
    EXPECT_EQ(ZelClientMediaSessionGetDecoderPlugIn(&session, kVideo, 100, &format, &data), nullptr);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "No decoder plug-in registered for codec ulpfec"), 1u);
    EXPECT_EQ(ZelClientMediaSessionGetDecoderPlugIn(&session, kVideo, 101, &format, &data), nullptr);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Payload type 101 not registered"), 1u);
    // No connection of the type: nothing to look in, nothing logged.
    EXPECT_EQ(ZelClientMediaSessionGetDecoderPlugIn(&session, kAudio, 96, &format, &data), nullptr);

    // The encoder side reads the peer's list, and none is known yet.
    EXPECT_EQ(ZelClientMediaSessionGetEncoderPlugIn(&session, kVideo, 96, &format, &data), nullptr);
    ASSERT_TRUE(zeltest::SetPeerFormats(&session, kVideo, {{111, "TEST"}, {112, "rtx", 111}, {113, "H264"}}));
    EXPECT_EQ(ZelClientMediaSessionGetEncoderPlugIn(&session, kVideo, 111, &format, &data), &zeltest::g_testEncoderOps);
    EXPECT_EQ(data, 5u);
    EXPECT_EQ(ZelClientMediaSessionGetEncoderPlugIn(&session, kVideo, 113, &format, &data), nullptr);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "No encoder plug-in registered for codec H264"), 1u);
    EXPECT_EQ(ZelClientMediaSessionGetEncoderPlugIn(&session, kVideo, 96, &format, &data), nullptr);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Payload type 96 not registered"), 1u);
    EXPECT_EQ(ZelClientMediaSessionGetRtxMedia(&session, kVideo, 111, &format), &format);
    EXPECT_EQ(format.payloadType, 112u);
    EXPECT_EQ(ZelClientMediaSessionGetRtxMedia(&session, kVideo, 96, &format), nullptr);
    ZelMediaDestruct(&format);
}

TEST_F(ClientSessionMediaTest, LocalSourceRegistrationStatuses)
{
    ASSERT_TRUE(made);
    ZelUint32 status = 99;
    EXPECT_EQ(Register(kAudio, 10, 0, &status), nullptr);
    EXPECT_EQ(status, ZEL_CLIENT_REGISTER_NO_CONNECTION);

    ZelClientSender *first = Register(kVideo, 10, 11, &status);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(status, ZEL_CLIENT_REGISTER_OK);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Local source 10 registered."), 1u);
    EXPECT_EQ(Register(kVideo, 10, 0, &status), nullptr);
    EXPECT_EQ(status, ZEL_CLIENT_REGISTER_DUPLICATE);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Local source 10 already registered."), 1u);
    // A secondary identifier already taken leaves neither entry behind.
    EXPECT_EQ(Register(kVideo, 12, 11, &status), nullptr);
    EXPECT_EQ(status, ZEL_CLIENT_REGISTER_DUPLICATE);
    ZelClientSender *none = ZelClientMediaSessionFindSender(&session, 12);
    EXPECT_EQ(none, nullptr);

    ZelBool secondary = ZEL_FALSE;
    EXPECT_EQ(ZelClientMediaSessionFindPrimarySender(&session, 11, &secondary), nullptr);
    EXPECT_TRUE(secondary);
    ZelClientSender *found = ZelClientMediaSessionFindSender(&session, 11);
    EXPECT_EQ(found, first);
    ZelClientSenderRemoveReference(found);

    log.Clear();
    ZelClientMediaSessionUnregisterLocalSource(&session, 11);  // by its secondary: refused
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Cannot unregister local source 11. Not found."), 1u);
    ZelClientMediaSessionUnregisterLocalSource(&session, 10);
    auto records = log.Records();
    std::vector<std::string> lines;
    for (const auto &r : records)
        if (r.message.find("unregistered") != std::string::npos)
            lines.push_back(r.message);
    EXPECT_EQ(lines, (std::vector<std::string>{"Local secondary source 11 unregistered.", "Local source 10 unregistered."}));
    EXPECT_EQ(ZelClientMediaSessionFindSender(&session, 11), nullptr);
    EXPECT_EQ(first->refCount, 1);  // only the caller's is left
    ZelClientSenderRemoveReference(first);
}

TEST_F(ClientSessionMediaTest, StartingAndStoppingSourcesDrivesTheConnection)
{
    ASSERT_TRUE(made);
    ZelUint32 status;
    ZelClientSender *a = Register(kVideo, 20, 0, &status);
    ZelClientSender *b = Register(kVideo, 30, 0, &status);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(&session, kVideo);
    EXPECT_FALSE(ZelMediaConnectionIsEnabled(mc));
    EXPECT_TRUE(ZelClientMediaSessionStartSource(&session, 20));
    EXPECT_TRUE(ZelClientMediaSessionStartSource(&session, 20));  // once only
    EXPECT_TRUE(ZelClientMediaSessionStartSource(&session, 30));
    EXPECT_EQ(session.state->sendingCount[kVideo], 2u);
    EXPECT_TRUE(ZelMediaConnectionIsEnabled(mc));
    EXPECT_TRUE(ZelClientMediaSessionStopSource(&session, 20));
    EXPECT_TRUE(ZelMediaConnectionIsEnabled(mc));
    ZelClientMediaSessionUnregisterLocalSource(&session, 30);  // a sending source counts as stopped
    EXPECT_EQ(session.state->sendingCount[kVideo], 0u);
    EXPECT_FALSE(ZelMediaConnectionIsEnabled(mc));
    EXPECT_FALSE(ZelClientMediaSessionStartSource(&session, 30));
    ZelClientSenderRemoveReference(a);
    ZelClientSenderRemoveReference(b);
}

TEST_F(ClientSessionMediaTest, SendChoosesTheConnectionAndNeedsARegisteredSender)
{
    ASSERT_TRUE(made);
    ZelUint32 status;
    ZelClientSender *data = Register(kData, 40, 0, &status);
    EXPECT_EQ(data, nullptr);  // no application connection to register on
    EXPECT_EQ(status, ZEL_CLIENT_REGISTER_NO_CONNECTION);
    ZelClientSender *video = Register(kVideo, 50, 0, &status);
    ASSERT_NE(video, nullptr);

    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, alloc.get());
    header.payloadType = 96;
    ZelDataBuffer payload;
    ZelDataBufferConstructWithBytes(&payload, "abcd", 4, alloc.get());
    const ZelUint32 wire = 12 + 4 + 28;
    // An application packet goes out on the video connection when there is
    // no application one; it is queued in the application type's shaper.
    header.ssrc = 50;
    EXPECT_EQ(ZelClientMediaSessionSend(&session, kData, &header, nullptr, &payload, nullptr, 0, ZEL_FALSE, 0, 0, -1,
                                        0, video),
              wire);
    header.ssrc = 51;  // nobody's
    EXPECT_EQ(ZelClientMediaSessionSend(&session, kVideo, &header, nullptr, &payload, nullptr, 0, ZEL_FALSE, 0, 0, -1,
                                        0, video),
              0u);
    header.ssrc = 50;
    EXPECT_EQ(ZelClientMediaSessionSend(&session, kAudio, &header, nullptr, &payload, nullptr, 0, ZEL_FALSE, 0, 0, -1,
                                        0, video),
              0u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Media connection not found for source type 1"), 1u);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
    ZelClientSenderRemoveReference(video);
}

TEST_F(ClientSessionMediaTest, FirGoesToTheOwnerWithoutTheFeedbackProfile)
{
    ASSERT_TRUE(made);
    EXPECT_FALSE(ZelClientMediaSessionSendFir(&session, kVideo, 7));  // no owner callback: not sent
    session.state->callbacks.sendFir = CountFir;
    EXPECT_TRUE(ZelClientMediaSessionSendFir(&session, kVideo, 7));
    EXPECT_FALSE(ZelClientMediaSessionSendFir(&session, kAudio, 7));  // no connection
    EXPECT_EQ(g_firs, 1);
}

// RTCP as the connection's RTP session hands it up: a NACK names PID and
// the set bits of its mask in order, a secondary SSRC is refused with its
// text, and each FIR entry reaches its sender.
TEST_F(ClientSessionMediaTest, FeedbackReachesTheSenderItNames)
{
    ASSERT_TRUE(made);
    ZelUint32 status;
    ZelClientSender *s = Register(kVideo, 60, 61, &status);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(ZelClientMediaSessionStartSource(&session, 60));
    ZelMedia format;
    ZelMediaConstruct(&format, 96, "TEST", alloc.get());
    format.clockRate = 90000;
    ASSERT_TRUE(ZelClientSenderSelectCodec(s, &format));
    ZelMediaDestruct(&format);
    struct Seen
    {
        // Handled here: the sender has nothing cached to answer with.
        static ZelBool Nack(ZelClientMediaSession *, ZelUint32, ZelUint16 seq, void *user)
        {
            static_cast<ClientSessionMediaTest *>(user)->nacked.push_back(seq);
            return ZEL_TRUE;
        }
        static ZelBool Fir(ZelClientMediaSession *, ZelUint32, void *) { return ZEL_FALSE; }
    };
    session.state->callbacks.nackReceived = Seen::Nack;
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(&session, kVideo);

    ZelRtcpSubpacket nack = {};
    nack.nack.packetType = ZEL_RTCP_PT_RTPFB;
    nack.nack.fmt = ZEL_RTCP_RTPFB_NACK;
    nack.nack.mediaSsrc = 60;
    nack.nack.pid = 100;
    nack.nack.blp = 0x0005;
    ZelClientMediaSessionOnRtcpReceived(&mc->rtpSession, &nack);
    EXPECT_EQ(nacked, (std::vector<ZelUint16>{100, 101, 103}));
    nack.nack.mediaSsrc = 61;
    ZelClientMediaSessionOnRtcpReceived(&mc->rtpSession, &nack);
    EXPECT_EQ(nacked.size(), 3u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Received RTP FB NACK for secondary source 61"), 1u);
    nack.nack.mediaSsrc = 62;
    ZelClientMediaSessionOnRtcpReceived(&mc->rtpSession, &nack);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Received RTP FB NACK for unknown source 62"), 1u);

    // FIR entries: the sender counts each one it is handed.
    session.state->callbacks.firReceived = Seen::Fir;
    ZelRtcpSubpacket fir = {};
    fir.fir.packetType = ZEL_RTCP_PT_PSFB;
    fir.fir.fmt = ZEL_RTCP_PSFB_FIR;
    ZelVectorConstructDefault(ZelRtcpPsfbFirEntry)(&fir.fir.entries, alloc.get());
    for (ZelUint8 seq : {1, 2, 3})
    {
        ZelRtcpPsfbFirEntry e = {60, seq};
        ZelVectorPushBack(ZelRtcpPsfbFirEntry)(&fir.fir.entries, &e);
    }
    ZelClientMediaSessionOnRtcpReceived(&mc->rtpSession, &fir);
    ZelVectorDestruct(ZelRtcpPsfbFirEntry)(&fir.fir.entries);
    size_t firs = 0;
    for (const std::string &e : zeltest::TestCodec().Events())
        firs += e == "fir";
    EXPECT_EQ(firs, 3u);
    ZelClientSenderRemoveReference(s);
}

}  // namespace

namespace {

// The engine's bandwidth feedback reaches the session's estimator: the old
// format (205/30) sets the send bandwidth and, from the time it echoes, the
// round-trip time the senders read; application-layer feedback (206/15)
// kind 2 sets the send bandwidth, an unknown kind is ignored.
TEST_F(ClientSessionMediaTest, BandwidthFeedbackReachesTheEstimator)
{
    ASSERT_TRUE(made);
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(&session, kVideo);
    const ZelUint32 nowUs = (ZelUint32)(ZelTimeGetCurrentMonotonicTime() / 1000);

    ZelRtcpSubpacket old = {};
    old.oldAbafb.packetType = ZEL_RTCP_PT_RTPFB;
    old.oldAbafb.fmt = ZEL_RTCP_RTPFB_OLD_ABAFB;
    old.oldAbafb.timestamp = nowUs - 30000;
    old.oldAbafb.abaRate = 512000;
    ZelClientMediaSessionOnRtcpReceived(&mc->rtpSession, &old);
    EXPECT_EQ(ZelClientMediaSessionGetAvailableSendBandwidth(&session), 512000u);
    EXPECT_EQ(ZelClientMediaSessionGetRoundTripTime(&session), 30000u);

    ZelRtcpSubpacket albr = {};
    albr.albr.packetType = ZEL_RTCP_PT_PSFB;
    albr.albr.fmt = ZEL_RTCP_PSFB_AFB;
    albr.albr.afbKind = ZEL_RTCP_AFB_ALBR;
    albr.albr.bitrate = 256000;
    ZelClientMediaSessionOnRtcpReceived(&mc->rtpSession, &albr);
    EXPECT_EQ(ZelClientMediaSessionGetAvailableSendBandwidth(&session), 256000u);
    albr.albr.afbKind = 7;
    albr.albr.bitrate = 1;
    ZelClientMediaSessionOnRtcpReceived(&mc->rtpSession, &albr);
    EXPECT_EQ(ZelClientMediaSessionGetAvailableSendBandwidth(&session), 256000u);

    ZelRtcpSubpacket abafb = {};
    abafb.abafb.packetType = ZEL_RTCP_PT_PSFB;
    abafb.abafb.fmt = ZEL_RTCP_PSFB_AFB;
    abafb.abafb.afbKind = ZEL_RTCP_AFB_ABAFB;
    abafb.abafb.timestamp = nowUs - 45000;
    ZelClientMediaSessionOnRtcpReceived(&mc->rtpSession, &abafb);
    EXPECT_EQ(ZelClientMediaSessionGetRoundTripTime(&session), 45000u);
}

// The division of a type's total among its senders, as a table: each row
// gives the senders' encoder ranges (min, max), any maximum set for the
// source, whether it has sent, the total, and the targets that follow with
// the rates the encoders are set to (clamped into their range).
TEST_F(ClientSessionMediaTest, TheTotalIsDividedAmongTheSenders)
{
    ASSERT_TRUE(made);
    ASSERT_TRUE(zeltest::SetPeerFormats(&session, kVideo, zeltest::StandardTestFormats()));
    struct Sender
    {
        ZelUint32 min, max, setMax;  // setMax 0: none set
        bool sent;
        ZelUint32 target, rate;      // rate 0: none set on the encoder
    };
    struct Row
    {
        const char *what;
        ZelUint32 total;
        std::vector<Sender> senders;
        int suspends;
    } rows[] = {
        {"66 % and 33 % of the total", 900000, {{0, 1000000, 0, false, 594000, 594000}, {0, 500000, 0, false, 297000, 297000}}, 0},
        {"one sender capped at its maximum", 1000000, {{0, 400000, 0, false, 400000, 400000}}, 0},
        {"a minimum borrowed and paid back", 300000,
         {{200000, 2000000, 1000000, false, 247000, 247000}, {50000, 2000000, 100000, false, 50000, 50000}}, 0},
        {"60 bit/s short of the minimum rounds up", 99940, {{100000, 1000000, 0, false, 100000, 100000}}, 0},
        {"rates beyond 32-bit products", 150000000,
         {{0, 100000000, 0, false, 75000000, 75000000}, {0, 100000000, 0, false, 75000000, 75000000}}, 0},
        {"without its minimum a sender is paused", 300000, {{500000, 1000000, 0, true, 0, 0}}, 1},
        {"total 0 pauses the senders that have sent", 0,
         {{0, 1000000, 0, true, 0, 0}, {0, 1000000, 0, false, 0, 0}}, 1},
    };
    ZelUint32 nextId = 100;
    for (const Row &row : rows)
    {
        SCOPED_TRACE(row.what);
        zeltest::TestCodec().Reset();
        log.Clear();
        std::vector<ZelClientSender *> senders;
        for (const Sender &d : row.senders)
        {
            ZelUint32 id = nextId++, status;
            zeltest::TestCodec().ranges[id] = {d.min, d.max};
            ZelClientSender *s = Register(kVideo, id, 0, &status);
            ASSERT_NE(s, nullptr);
            ASSERT_TRUE(ZelClientMediaSessionStartSource(&session, id));
            ZelMedia format;
            ZelMediaConstruct(&format, 96, "TEST", alloc.get());
            format.clockRate = 90000;
            ASSERT_TRUE(ZelClientSenderSelectCodec(s, &format));
            ZelMediaDestruct(&format);
            if (d.setMax != 0) {
                ASSERT_TRUE(ZelClientMediaSessionSetMaxEncodeBitRateSource(&session, id, d.setMax));
            }
            EXPECT_EQ(ZelClientMediaSessionGetMaxEncodeBitRate(&session, id), d.setMax != 0 ? d.setMax : d.max);
            ZelMutexLock(&s->lock);
            s->hasSent = d.sent;
            ZelMutexUnlock(&s->lock);
            senders.push_back(s);
        }
        zeltest::TestCodec().rates.clear();
        ZelClientMediaSessionSetTargetEncodeBitRate(&session, kVideo, row.total);
        EXPECT_EQ(session.state->targetEncodeBitRate[kVideo], row.total);
        for (size_t i = 0; i < senders.size(); i++)
        {
            ZelClientSender *s = senders[i];
            EXPECT_EQ(s->targetEncodeBitRate, row.senders[i].target) << i;
            auto &rates = zeltest::TestCodec().rates;
            ZelUint32 rate = rates.count(s->source.id) ? rates[s->source.id] : 0;
            EXPECT_EQ(rate, row.senders[i].rate) << i;
        }
        size_t suspends = 0;
        for (const std::string &e : zeltest::TestCodec().Events())
            suspends += e == "suspend";
        EXPECT_EQ(suspends, (size_t)row.suspends);
        if (row.total == 0) {
            EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Bit rate set to 0 (out of 0 kbps) on source"), senders.size());
        }
        for (ZelClientSender *s : senders)
        {
            ZelClientMediaSessionUnregisterLocalSource(&session, s->source.id);
            ZelClientSenderRemoveReference(s);
        }
    }
}

// A paused sender resumes once its share reaches its minimum, and stays
// paused while it does not.
TEST_F(ClientSessionMediaTest, APausedSenderResumesAtItsMinimum)
{
    ASSERT_TRUE(made);
    ASSERT_TRUE(zeltest::SetPeerFormats(&session, kVideo, zeltest::StandardTestFormats()));
    zeltest::TestCodec().ranges[70] = {500000, 1000000};
    ZelUint32 status;
    ZelClientSender *s = Register(kVideo, 70, 0, &status);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(ZelClientMediaSessionStartSource(&session, 70));
    ZelMedia format;
    ZelMediaConstruct(&format, 96, "TEST", alloc.get());
    format.clockRate = 90000;
    ASSERT_TRUE(ZelClientSenderSelectCodec(s, &format));
    ZelMediaDestruct(&format);
    s->hasSent = 1;
    auto count = [](const char *what) {
        size_t n = 0;
        for (const std::string &e : zeltest::TestCodec().Events())
            n += e == what;
        return n;
    };
    for (ZelUint32 total : {300000u, 400000u})
    {
        ZelClientMediaSessionSetTargetEncodeBitRate(&session, kVideo, total);
        EXPECT_TRUE(s->paused);
        EXPECT_EQ(s->targetEncodeBitRate, 0u);
    }
    EXPECT_EQ(count("suspend"), 1u);
    EXPECT_EQ(count("resume"), 0u);
    ZelClientMediaSessionSetTargetEncodeBitRate(&session, kVideo, 600000);
    EXPECT_FALSE(s->paused);
    EXPECT_EQ(s->targetEncodeBitRate, 600000u);
    EXPECT_EQ(count("resume"), 1u);
    ZelClientSenderRemoveReference(s);
}

// The RTP handler as the connection's RTP session calls it: a packet
// without extension is delivered with its INFO line and the estimator does
// not see it, one carrying a TFRC element feeds the estimator; a packet from
// an unknown SSRC that the owner registers reaches the new receiver in the
// same call; a failed transport without an owner callback is still marked
// ready.
TEST_F(ClientSessionMediaTest, TheRtpHandlerDeliversAndFeedsTheEstimator)
{
    ASSERT_TRUE(made);
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(&session, kVideo);
    struct Owner
    {
        static ZelBool Unknown(ZelClientMediaSession *s, ZelUint32 ssrc, ZelUint32 type, ZelUint32, void *)
        {
            ZelSource source;
            ZelSourceConstruct(&source, type, ssrc, s->allocator);
            bool made = ZelClientMediaSessionRegisterRemoteSource(s, &source, nullptr) != nullptr;
            ZelSourceDestruct(&source);
            return made;
        }
    };
    session.state->callbacks.unknownSource = Owner::Unknown;
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, alloc.get());
    header.ssrc = 7;
    header.payloadType = 96;
    header.sequenceNumber = 5;
    ZelDataBuffer data;
    ZelDataBufferConstructWithBytes(&data, "pkt", 3, alloc.get());
    ZelClientMediaSessionOnRtpReceived(&mc->rtpSession, &header, &data, ZEL_TRUE, nullptr);
    ASSERT_EQ(zeltest::TestCodec().Decodes().size(), 1u);
    EXPECT_EQ(zeltest::TestCodec().Decodes()[0].bytes, "pkt");
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "RTP packet seq=5 ts=0 from source 7: no extension header."), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Packet received for unknown source ID"), 0u);
    EXPECT_EQ(session.state->aba.firstPacketTime, 0);

    // TFRC under id 3: RTT 0x000102 us, send time 0x03040506 us.
    ZelRtpExtensionHeaderParserSetHandler(mc->extensionHandlers, 3, ZelRtpExtensionHeaderParseTfrc, nullptr);
    header.extension = 1;
    header.extensionProfile = 0xBEDE;
    const ZelUint8 element[8] = {0x36, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    ZelDataBufferDestruct(&header.extensionData);
    ZelDataBufferConstructWithBytes(&header.extensionData, element, sizeof element, alloc.get());
    header.sequenceNumber = 6;
    ZelClientMediaSessionOnRtpReceived(&mc->rtpSession, &header, &data, ZEL_TRUE, nullptr);
    EXPECT_EQ(zeltest::TestCodec().Decodes().size(), 2u);
    EXPECT_NE(session.state->aba.firstPacketTime, 0);
    header.extensionProfile = 0x1000;
    header.sequenceNumber = 7;
    ZelClientMediaSessionOnRtpReceived(&mc->rtpSession, &header, &data, ZEL_TRUE, nullptr);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "RTP packet seq=7 ts=0 from source 7: extension header has unknown type 1000."),
              1u);
    EXPECT_EQ(zeltest::TestCodec().Decodes().size(), 3u);
    ZelDataBufferDestruct(&data);
    ZelRtpHeaderDestruct(&header);

    ZelMediaConnectionSetDestinationsReady(mc, ZEL_FALSE);
    ZelClientMediaSessionOnTransportReady(&mc->rtpSession, ZEL_FALSE);
    EXPECT_TRUE(ZelMediaConnectionGetDestinationsReady(mc));
}

// The receive estimate the session advertises in its feedback is reported
// only once switched on: before, the available receive bandwidth is -1
// whether there is an estimate or not; after, -1 only while there is none.
TEST_F(ClientSessionMediaTest, TheReceiveEstimateIsReportedOnlyOnceSwitchedOn)
{
    ASSERT_TRUE(made);
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(&session, kVideo);
    ZelRtpExtensionHeaderParserSetHandler(mc->extensionHandlers, 3, ZelRtpExtensionHeaderParseTfrc, nullptr);
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, alloc.get());
    header.ssrc = 7;
    header.payloadType = 96;
    header.extension = 1;
    header.extensionProfile = 0xBEDE;
    ZelDataBuffer data;
    ZelDataBufferConstructWithBytes(&data, "pkt", 3, alloc.get());
    EXPECT_EQ(ZelClientMediaSessionGetAvailableReceiveBandwidth(&session), ZEL_ABA_RATE_NONE);

    // Packets every 20 ms carrying TFRC (RTT 258 us, sent now): the first
    // after the estimator's silent second makes the estimate.
    for (ZelUint16 sequence = 1; sequence <= 51; ++sequence)
    {
        const ZelUint32 sent = (ZelUint32)(ZelTimeGetCurrentMonotonicTime() / 1000);
        const ZelUint8 element[8] = {0x36, 0x00, 0x01, 0x02, (ZelUint8)(sent >> 24), (ZelUint8)(sent >> 16),
                                     (ZelUint8)(sent >> 8), (ZelUint8)sent};
        ZelDataBufferDestruct(&header.extensionData);
        ZelDataBufferConstructWithBytes(&header.extensionData, element, sizeof element, alloc.get());
        header.sequenceNumber = sequence;
        ZelClientMediaSessionOnRtpReceived(&mc->rtpSession, &header, &data, ZEL_TRUE, nullptr);
        ZelTimeVirtualClockAdvance(20 * ZEL_TIME_NS_PER_MS);
    }
    ZelDataBufferDestruct(&data);
    ZelRtpHeaderDestruct(&header);
    const ZelUint32 estimate = ZelAbaGetReceiveRate(&session.state->aba);
    ASSERT_NE(estimate, ZEL_ABA_RATE_NONE);
    EXPECT_EQ(ZelClientMediaSessionGetAvailableReceiveBandwidth(&session), ZEL_ABA_RATE_NONE);

    ZelClientMediaSessionEnableReceiveBandwidthReporting(&session);
    EXPECT_EQ(ZelClientMediaSessionGetAvailableReceiveBandwidth(&session), estimate);
    ZelClientMediaSessionEnableReceiveBandwidthReporting(&session);
    EXPECT_EQ(ZelClientMediaSessionGetAvailableReceiveBandwidth(&session), estimate);
    // A new call starts without an estimate, and reporting stays on.
    ZelAbaReset(&session.state->aba);
    EXPECT_EQ(ZelClientMediaSessionGetAvailableReceiveBandwidth(&session), ZEL_ABA_RATE_NONE);

    // A session that is not constructed has nothing to report.
    ZelClientMediaSession none{};
    ZelClientMediaSessionEnableReceiveBandwidthReporting(&none);
    EXPECT_EQ(ZelClientMediaSessionGetAvailableReceiveBandwidth(&none), ZEL_ABA_RATE_NONE);
    EXPECT_EQ(ZelClientMediaSessionGetAvailableReceiveBandwidth(nullptr), ZEL_ABA_RATE_NONE);
}

}  // namespace
