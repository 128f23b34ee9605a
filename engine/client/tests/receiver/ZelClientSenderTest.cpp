// The client sender over a real media session and the "TEST" encoder: codec
// selection, RTP numbering, the packet cache, and the answers to FIRs and
// NACKs on the virtual clock. The sender is registered on the session's
// video connection, whose peer takes the standard test formats; packets are
// seen through the session's packet-sent observer and leave through the
// video shaper when the tests run the session's timers (the connection has
// no peer, so nothing reaches a wire).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZelClientReceiver.h"
#include "ZelClientSender.h"
#include "ZelClientSessionTestFixture.h"
#include "ZelMediaConnection.h"
#include "ZelMediaSample.h"
#include "ZelRemoteParticipant.h"
#include "ZelRtcpPacket.h"

namespace {

struct SentPacket
{
    ZelUint32 ssrc;
    ZelUint32 payloadType;
    ZelUint16 sequence;
    ZelUint32 timestamp;
    bool marker;
    std::string bytes;
};

const ZelUint32 kPrimary = 0x5151;
const ZelUint32 kSecondary = 0x5252;
const ZelTime kMs = 1000000;

class ClientSenderTest : public zeltest::ClientSessionFixture
{
protected:
    ClientSenderTest()
    {
        ZelClientMediaSessionRegisterEncoderPlugIn(&session, "TEST", &zeltest::g_testEncoderOps, 3);
        ZelMediaConstruct(&format, 96, "TEST", alloc.get());
        format.clockRate = 90000;
        if (made)
            made = zeltest::SetPeerFormats(&session, ZEL_CLIENT_MEDIA_TYPE_VIDEO, zeltest::StandardTestFormats());
        session.state->callbacks.rtpSent = OnSent;
    }
    ~ClientSenderTest() override
    {
        if (sender != nullptr)
            ZelClientSenderRemoveReference(sender);
        ZelMediaDestruct(&format);
    }

    // The packet-sent observer: every packet the sender hands on.
    static void OnSent(ZelClientMediaSession *, const ZelRtpHeader *header, const ZelMediaPayload *payload,
                       void *user)
    {
        auto *self = static_cast<ClientSenderTest *>(user);
        const ZelMediaPayloadDescription *d = ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT);
        std::string bytes = d != nullptr ? std::string(reinterpret_cast<const char *>(d->data.data), d->data.length)
                                         : std::string();
        self->observed.push_back({header->ssrc, header->payloadType, header->sequenceNumber, header->timestamp,
                              header->marker != 0, bytes});
    }

    // Runs the session's timers that are due now: the video shaper sends
    // what it holds, and a retransmission is marked as it leaves.
    void Pump()
    {
        for (int i = 0; i < 4; i++)
            ZelTimerManagerExecute(&timers, 0);
    }

    void Nack(ZelUint16 sequence)
    {
        ZelClientSenderProcessNack(sender, sequence);
        Pump();
    }

    // The session's round-trip estimate, in microseconds.
    void SetRoundTrip(ZelUint32 us)
    {
        ZelMutexLock(&session.state->aba.lock);
        session.state->aba.rtt = us;
        ZelMutexUnlock(&session.state->aba.lock);
    }

    void Make(bool select = true, ZelUint32 type = ZEL_CLIENT_MEDIA_TYPE_VIDEO)
    {
        ZelSource source;
        ZelSourceConstruct(&source, type, kPrimary, alloc.get());
        source.secondaryId = kSecondary;
        source.secondaryIdPresent = 1;
        ZelUint32 status = 99;
        sender = ZelClientMediaSessionRegisterLocalSource(&session, &source, nullptr, &status);
        ZelSourceDestruct(&source);
        ASSERT_NE(sender, nullptr);
        ASSERT_EQ(status, ZEL_CLIENT_REGISTER_OK);
        ASSERT_TRUE(ZelClientMediaSessionStartSource(&session, kPrimary));
        if (select)
        {
            ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &format));
        }
    }

    // One frame through the encoder; the sequence number it went out with.
    ZelUint16 Frame(const std::string &bytes) { return FrameOn(sender, bytes); }
    ZelUint16 FrameOn(ZelClientSender *on, const std::string &bytes)
    {
        ZelMediaFormat f;
        ZelMediaFormatConstruct(&f, 0);
        ZelMediaSample sample;
        ZelMediaSampleConstruct(&sample, bytes.data(), (ZelUint32)bytes.size(), 1, &f, ZEL_MEDIA_TYPE_VIDEO,
                                alloc.get());
        ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(on);
        EXPECT_NE(encoder, nullptr);
        ZelCodecInstanceEncoderOps(encoder)->sendFrame(encoder, &sample);
        ZelClientSenderReleaseEncoder(on, encoder);
        ZelMediaSampleDestruct(&sample);
        ZelMediaFormatDestruct(&f);
        Pump();
        return observed.back().sequence;
    }

    size_t Firs()
    {
        size_t n = 0;
        for (const std::string &e : zeltest::TestCodec().Events())
            n += e == "fir";
        return n;
    }

    ZelMedia format;
    ZelClientSender *sender = nullptr;
    std::vector<SentPacket> observed;
};

TEST_F(ClientSenderTest, SelectingTheSameFormatTwiceMakesOneEncoder)
{
    ASSERT_TRUE(made);
    Make();
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &format));
    // Each new encoder is given the target the sender holds (starting the
    // source divided the bandwidth already).
    const std::string rate = "rate " + std::to_string(sender->targetEncodeBitRate);
    EXPECT_NE(sender->targetEncodeBitRate, 0u);
    EXPECT_EQ(zeltest::TestCodec().Events(), (std::vector<std::string>{"create 96", rate}));
    ZelMedia other;
    ZelMediaConstructCopy(&other, &format);
    other.payloadType = 97;
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &other));
    ZelMediaDestruct(&other);
    EXPECT_EQ(zeltest::TestCodec().Events(),
              (std::vector<std::string>{"create 96", rate, "create 97", "destroy 96", rate}));
    ZelMedia unknown;
    ZelMediaConstruct(&unknown, 100, "NOPE", alloc.get());
    EXPECT_FALSE(ZelClientSenderSelectCodec(sender, &unknown));
    ZelMediaDestruct(&unknown);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "No encoder plug-in registered for codec NOPE"), 1u);
}

TEST_F(ClientSenderTest, PacketsAreNumberedCountedAndCached)
{
    Make();
    ZelUint16 first = Frame("one");
    ZelUint16 second = Frame("two!");
    ASSERT_EQ(observed.size(), 2u);
    EXPECT_EQ((ZelUint16)(second - first), 1u);
    EXPECT_EQ(observed[1].timestamp - observed[0].timestamp, 3000u);
    EXPECT_EQ(observed[0].ssrc, kPrimary);
    EXPECT_EQ(observed[0].payloadType, 96u);
    EXPECT_TRUE(observed[0].marker);
    EXPECT_LT(first, 32768u + 1u);
    ZelClientSenderStatistics s;
    ASSERT_TRUE(ZelClientSenderGetStatistics(sender, &s));
    EXPECT_EQ(s.packetsSent, 2u);
    EXPECT_EQ(s.cacheablePacketsSent, 2u);
    EXPECT_EQ(s.payloadBytesSent, 7u);
    EXPECT_EQ(s.bitRate, (43u + 44u) * 8u);  // header, payload, IP and UDP
    EXPECT_EQ(s.sentFrameRate, 2u);
    EXPECT_EQ(s.roundTripTime, ZEL_TIME_INFINITE);
    EXPECT_NE(ZelRtpPacketCacheGetEntry(&sender->packetCache, first), nullptr);
    EXPECT_TRUE(ZelClientSenderIsSending(sender));
    ZelRtcpReportBlock block = {};
    block.fractionLost = 26;
    block.cumulativeLost = 0xFFFFFE;  // -2 in 24 bits
    SetRoundTrip(20000);
    ZelClientSenderProcessReceiverReport(sender, 77, &block);
    ASSERT_TRUE(ZelClientSenderGetStatistics(sender, &s));
    EXPECT_EQ(s.cumulativePacketsLost, -2);
    EXPECT_EQ(s.fractionLost, 26u);
    EXPECT_EQ(s.roundTripTime, 20 * kMs);
}

// A sender's first packet raises a held initial send bandwidth to its
// encoder's rate plus the rates of the senders that have already sent; a
// recompute makes the reservation again. An unknown bandwidth stays unknown.
TEST_F(ClientSenderTest, TheFirstPacketReservesSendBandwidth)
{
    zeltest::TestCodec().nominalBitRate = 300000;
    Make();
    Frame("a");
    EXPECT_EQ(ZelClientMediaSessionGetAvailableSendBandwidth(&session), ZEL_ABA_RATE_NONE);
    EXPECT_TRUE(ZelClientMediaSessionSetInitialSendBandwidth(&session, 100000));
    EXPECT_FALSE(ZelClientMediaSessionSetInitialSendBandwidth(&session, 200000));
    Frame("b");  // reserved already
    EXPECT_EQ(ZelClientMediaSessionGetAvailableSendBandwidth(&session), 100000u);

    ZelSource source;
    ZelSourceConstruct(&source, ZEL_CLIENT_MEDIA_TYPE_VIDEO, 0x7070, alloc.get());
    ZelUint32 status = 99;
    ZelClientSender *second = ZelClientMediaSessionRegisterLocalSource(&session, &source, nullptr, &status);
    ZelSourceDestruct(&source);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(ZelClientMediaSessionStartSource(&session, 0x7070));
    ASSERT_TRUE(ZelClientSenderSelectCodec(second, &format));
    FrameOn(second, "c");
    EXPECT_EQ(ZelClientMediaSessionGetAvailableSendBandwidth(&session), 600000u);

    auto recompute = [&](ZelUint32 expected) {
        ZelMediaPayload payload;
        ZelMediaPayloadConstruct(&payload, alloc.get());
        ZelMediaPayloadDescription d;
        ZelMediaPayloadDescriptionConstructAlloc(&d, ZEL_MEDIA_PAYLOAD_PKT, 1, alloc.get());
        d.data.data[0] = 'r';
        ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_PKT, &d);
        ZelMediaPayloadDescriptionDestruct(&d);
        ZelClientFramePacketInfo info = {};
        info.captureTime = ZelTimeGetCurrentMonotonicTime();
        EXPECT_GT(ZelClientSenderSendEncodedFrame(sender, &payload, &info, nullptr, ZEL_TRUE), 0u);
        ZelMediaPayloadDestruct(&payload);
        Pump();
        EXPECT_EQ(ZelClientMediaSessionGetAvailableSendBandwidth(&session), expected);
    };
    recompute(900000u);  // its own rate, then both senders that have sent
    // The sum is taken in 64 bits and held below the unknown marker.
    zeltest::TestCodec().nominalBitRate = 3000000000u;
    recompute(0xFFFFFFFEu);
    ZelClientSenderRemoveReference(second);
}

// Audio packets carry the one-byte energy element (level below full scale,
// voice flag in the top bit) under the id the audio connection negotiated,
// and only under an id of 1 to 14.
TEST_F(ClientSenderTest, AudioPacketsCarryTheEnergyElementUnderTheNegotiatedId)
{
    ZelMediaConnection *audio =
        zeltest::AddTestConnection(&session, &transport, ZEL_CLIENT_MEDIA_TYPE_AUDIO, {{96, "TEST"}});
    ASSERT_NE(audio, nullptr);
    ASSERT_TRUE(zeltest::SetPeerFormats(&session, ZEL_CLIENT_MEDIA_TYPE_AUDIO, {{96, "TEST"}}));
    Make(true, ZEL_CLIENT_MEDIA_TYPE_AUDIO);
    EXPECT_EQ(sender->energyCandidate.ranker, &session.state->localEnergyRanker);
    struct Case
    {
        ZelUint8 id;
        ZelInt8 level;
        ZelUint8 voice;
        std::vector<ZelUint8> element;
    } cases[] = {
        {3, -20, 1, {0x30, 0x94}}, {14, 0, 0, {0xE0, 0x00}}, {1, -127, 1, {0x10, 0xFF}},
        {0, -20, 1, {}},           {15, -20, 1, {}},
    };
    for (const Case &c : cases)
    {
        ZelMutexLock(&audio->lock);
        audio->energyId = c.id;
        ZelMutexUnlock(&audio->lock);
        ZelBool changed = ZEL_FALSE;
        ZelEnergyRankerCandidateUpdate(&sender->energyCandidate, c.level, &changed);
        ZelMutexLock(&sender->lock);
        sender->voiceFlag = c.voice;
        ZelMutexUnlock(&sender->lock);
        ZelUint16 seq = Frame("pcm");
        ZelMutexLock(&sender->lock);
        ZelRtpPacketCacheEntry *entry = ZelRtpPacketCacheGetEntry(&sender->packetCache, seq);
        ASSERT_NE(entry, nullptr);
        ZelMediaPayloadDescription *rxh = ZelMediaPayloadGet(&entry->payload, ZEL_MEDIA_PAYLOAD_RXH);
        std::vector<ZelUint8> element;
        if (rxh != nullptr)
            element.assign(rxh->data.data, rxh->data.data + rxh->data.length);
        ZelMutexUnlock(&sender->lock);
        EXPECT_EQ(element, c.element) << "id " << (int)c.id;
    }
}

TEST_F(ClientSenderTest, FirRepeatsWithinTwiceTheRoundTripAreIgnored)
{
    Make();
    struct Step
    {
        ZelUint32 rttUs;  // as the session reports it
        ZelTime advance;
        ZelUint8 seq;
        size_t firs;  // intra requests to the encoder so far
    } steps[] = {
        {0, 0, 1, 1},                 // first: acted on
        {0, 100 * kMs, 1, 1},         // rtt 0 held at 50 ms: within 100 ms
        {0, 1, 1, 2},                 // 100 ms + 1 ns: a new request
        {0, 0, 2, 3},                 // another sequence number: always acted on
        {5000000, 1999 * kMs, 2, 3},  // rtt 5 s held at 1 s: within 2 s
        {5000000, 2 * kMs, 2, 4},
    };
    for (const Step &s : steps)
    {
        SetRoundTrip(s.rttUs);
        ZelTimeVirtualClockAdvance(s.advance);
        ZelClientSenderProcessFir(sender, s.seq);
        EXPECT_EQ(Firs(), s.firs) << (int)s.seq << " after " << s.advance;
    }
    ZelClientSenderStatistics st;
    ZelClientSenderGetStatistics(sender, &st);
    EXPECT_EQ(st.firsReceived, 4u);
    sender->enabled = 0;
    ZelClientSenderProcessFir(sender, 9);
    EXPECT_EQ(Firs(), 4u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Ignoring FIR Request ssrc:20817 seq:9: source is not enabled"), 1u);
}

TEST_F(ClientSenderTest, NackAnswersFollowAgeAndRoundTrip)
{
    Make();
    ZelUint16 seq = Frame("payload");
    SetRoundTrip(100000);  // 100 ms
    ZelTimeVirtualClockAdvance(1000 * kMs);
    Nack(seq);
    ASSERT_EQ(observed.size(), 2u);
    EXPECT_EQ(observed[1].ssrc, kSecondary);
    EXPECT_EQ(observed[1].payloadType, 98u);
    EXPECT_EQ(observed[1].bytes, std::string(1, (char)(seq >> 8)) + (char)(seq & 0xFF) + "payload");
    EXPECT_EQ(observed[1].timestamp, observed[0].timestamp);
    ZelTimeVirtualClockAdvance(50 * kMs);  // within one round trip of the copy
    Nack(seq);
    EXPECT_EQ(observed.size(), 2u);
    ZelTimeVirtualClockAdvance(3950 * kMs);  // exactly 5 s after the first send: still retransmitted
    Nack(seq);
    ASSERT_EQ(observed.size(), 3u);
    EXPECT_EQ((ZelUint16)(observed[2].sequence - observed[1].sequence), 1u);  // the secondary SSRC's own numbering
    EXPECT_EQ(Firs(), 0u);
    ZelTimeVirtualClockAdvance(1);  // older: an intra frame instead
    Nack(seq);
    EXPECT_EQ(observed.size(), 3u);
    EXPECT_EQ(Firs(), 1u);
    ZelClientSenderStatistics s;
    ZelClientSenderGetStatistics(sender, &s);
    EXPECT_EQ(s.nacksReceived, 4u);
    EXPECT_EQ(s.packetsNacked, 1u);
    EXPECT_EQ(s.packetsRetransmitted, 1u);  // distinct packets
    // A packet the cache never held, after the stream start, asks for an intra frame.
    Nack((ZelUint16)(seq + 10));
    EXPECT_EQ(Firs(), 2u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "not tracked in sender cache.  Telling encoder to send Intra."), 1u);
}

TEST_F(ClientSenderTest, WithoutRtxTheCopyLeavesOnThePrimarySsrc)
{
    ASSERT_TRUE(zeltest::SetPeerFormats(&session, ZEL_CLIENT_MEDIA_TYPE_VIDEO, {{96, "TEST"}}));
    Make();
    ZelUint16 seq = Frame("abc");
    for (int i = 0; i < 2; i++)
    {
        ZelTimeVirtualClockAdvance(60 * kMs);  // past the 50 ms floor each time
        Nack(seq);
    }
    ASSERT_EQ(observed.size(), 3u);
    for (size_t i = 1; i < 3; i++)
    {
        EXPECT_EQ(observed[i].ssrc, kPrimary);
        EXPECT_EQ(observed[i].sequence, seq);
        EXPECT_EQ(observed[i].payloadType, 96u);
        EXPECT_EQ(observed[i].bytes, "abc");
    }
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Not using RTX for sending retx packets"), 2u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Retransmitting again."), 1u);
}

TEST_F(ClientSenderTest, FeedbackBeforeAnEncoderIsDropped)
{
    Make(false);
    Nack(1);
    ZelClientSenderProcessFir(sender, 1);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Received NACK prior to encoder selection"), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Received FIR Request prior to encoder selection"), 1u);
    EXPECT_TRUE(observed.empty());
}

// What the statistics window reads: a local source's sender figures through
// the source, a remote source's receiver figures through the session.
TEST_F(ClientSenderTest, StatisticsAccessorsShowWhatWentThrough)
{
    Make();
    ZelLocalSource local;
    ASSERT_NE(ZelLocalSourceCreate(&local, 0, "camera", nullptr, nullptr, alloc.get()), nullptr);
    ZelClientSenderAddReference(sender);
    local.impl->sender = sender;  // as registration links them
    std::vector<std::string> frames = {"aaaa", "bbbbbb", "cc"};
    for (const std::string &f : frames)
        Frame(f);
    ZelClientSenderStatistics sent;
    ASSERT_TRUE(ZelLocalSourceGetSenderStatistics(&local, &sent));
    EXPECT_EQ(sent.packetsSent, 3u);
    EXPECT_EQ(sent.payloadBytesSent, 12u);
    EXPECT_EQ(sent.bitRate, (12u + 3 * 40u) * 8u);
    EXPECT_GT(sent.sentFrameRate, 0u);

    ZelSource source;
    ZelSourceConstruct(&source, 0, 0x6060, alloc.get());
    ZelClientReceiver *receiver = ZelClientMediaSessionRegisterRemoteSource(&session, &source, nullptr);
    ZelSourceDestruct(&source);
    ASSERT_NE(receiver, nullptr);
    ZelClientMediaSessionRegisterDecoderPlugIn(&session, "TEST", &zeltest::g_testDecoderOps, 0);
    for (const SentPacket &p : observed)
    {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, alloc.get());
        header.ssrc = 0x6060;
        header.payloadType = (ZelUint8)p.payloadType;
        header.sequenceNumber = p.sequence;
        header.timestamp = p.timestamp;
        ZelMediaPayload payload;
        ZelMediaPayloadConstruct(&payload, alloc.get());
        ZelMediaPayloadDescription d;
        ZelMediaPayloadDescriptionConstructAlloc(&d, ZEL_MEDIA_PAYLOAD_PKT, (ZelUint32)p.bytes.size(), alloc.get());
        memcpy(d.data.data, p.bytes.data(), p.bytes.size());
        ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_PKT, &d);
        ZelMediaPayloadDescriptionDestruct(&d);
        ZelClientReceiverReceivePacket(receiver, &header, &payload);
        ZelMediaPayloadDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }
    ZelClientReceiverStatistics received;
    ASSERT_TRUE(ZelClientMediaSessionGetReceiverStatistics(&session, 0x6060, &received));
    EXPECT_EQ(received.packetsReceived, sent.packetsSent);
    EXPECT_EQ(received.payloadBytesReceived, sent.payloadBytesSent);
    EXPECT_GT(received.bitRate, 0u);
    EXPECT_GT(received.frameRates[2], 0u);

    local.impl->sender = nullptr;
    ZelClientSenderRemoveReference(sender);
    ZelLocalSourceDestruct(&local);
}

// FEC end to end: the sender protects two packets, the second is lost on
// the way, and the receiver rebuilds it from the FEC packet on the
// secondary SSRC.
TEST_F(ClientSenderTest, FecFromTheSenderRepairsALossAtTheReceiver)
{
    ZelMedia fec;
    ZelMediaConstruct(&fec, 100, "ulpfec", alloc.get());
    ASSERT_TRUE(ZelClientMediaSessionSetFecMedia(&session, 0, &fec));
    ZelMediaDestruct(&fec);
    Make();
    sender->fecEnabled = 1;
    zeltest::TestCodec().protect = true;
    Frame("first frame");
    Frame("second, lost");
    ASSERT_EQ(observed.size(), 3u);
    EXPECT_EQ(observed[2].ssrc, kSecondary);
    EXPECT_EQ(observed[2].payloadType, 100u);

    ZelSource source;
    ZelSourceConstruct(&source, 0, kPrimary, alloc.get());
    source.secondaryId = kSecondary;
    source.secondaryIdPresent = 1;
    ZelClientReceiver *receiver = ZelClientMediaSessionRegisterRemoteSource(&session, &source, nullptr);
    ZelSourceDestruct(&source);
    ASSERT_NE(receiver, nullptr);
    ZelClientMediaSessionRegisterDecoderPlugIn(&session, "TEST", &zeltest::g_testDecoderOps, 0);
    for (size_t i : {0u, 2u})
    {
        const SentPacket &p = observed[i];
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, alloc.get());
        header.ssrc = p.ssrc;
        header.payloadType = (ZelUint8)p.payloadType;
        header.sequenceNumber = p.sequence;
        header.timestamp = p.timestamp;
        header.marker = p.marker;
        ZelMediaPayload payload;
        ZelMediaPayloadConstruct(&payload, alloc.get());
        ZelMediaPayloadDescription d;
        ZelMediaPayloadDescriptionConstructAlloc(&d, ZEL_MEDIA_PAYLOAD_PKT, (ZelUint32)p.bytes.size(), alloc.get());
        memcpy(d.data.data, p.bytes.data(), p.bytes.size());
        ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_PKT, &d);
        ZelMediaPayloadDescriptionDestruct(&d);
        ZelClientReceiverReceivePacket(receiver, &header, &payload);
        ZelMediaPayloadDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }
    auto decodes = zeltest::TestCodec().Decodes();
    ASSERT_EQ(decodes.size(), 2u);
    EXPECT_EQ(decodes[1].bytes, "second, lost");
    EXPECT_EQ(decodes[1].sequence, observed[1].sequence);
    EXPECT_EQ(decodes[1].timestamp, observed[1].timestamp);
    EXPECT_EQ(decodes[1].payloadType, 96u);
}

// FEC packets on the secondary SSRC carry the FEC format's RTP clock: each
// timestamp is the last one advanced by the time since the last FEC packet
// at the format's clock rate.
TEST_F(ClientSenderTest, FecTimestampsFollowTheFecClock)
{
    struct Case
    {
        ZelUint32 clockRate;
        ZelTime gap;
        ZelUint32 step;
    };
    const Case cases[] = {
        {90000, 40 * kMs, 3600},
        {90000, 1500 * kMs, 135000},
        {8000, 20 * kMs, 160},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.clockRate);
        observed.clear();
        if (sender != nullptr)
        {
            ZelClientMediaSessionUnregisterLocalSource(&session, kPrimary);
            ZelClientSenderRemoveReference(sender);
            sender = nullptr;
        }
        ZelMedia fec;
        ZelMediaConstruct(&fec, 100, "ulpfec", alloc.get());
        fec.clockRate = c.clockRate;
        ASSERT_TRUE(ZelClientMediaSessionSetFecMedia(&session, 0, &fec));
        ZelMediaDestruct(&fec);
        Make();
        sender->fecEnabled = 1;
        zeltest::TestCodec().protect = true;
        zeltest::TestCodec().closeEvery = 1;
        std::vector<ZelUint32> fecTimestamps;
        for (int i = 0; i < 3; i++)
        {
            Frame("frame " + std::to_string(i));
            ZelTimeVirtualClockAdvance(c.gap);
        }
        for (const SentPacket &p : observed)
            if (p.ssrc == kSecondary)
                fecTimestamps.push_back(p.timestamp);
        ASSERT_EQ(fecTimestamps.size(), 3u);
        EXPECT_EQ(fecTimestamps[1] - fecTimestamps[0], c.step);
        EXPECT_EQ(fecTimestamps[2] - fecTimestamps[1], c.step);
    }
}

}  // namespace
