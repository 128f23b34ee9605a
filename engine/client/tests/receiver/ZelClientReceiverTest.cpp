// The client receiver over a real media session and the "TEST" codec pair:
// decoder choice and replacement, retransmissions and FEC on the secondary
// SSRC, the media and wall-clock times, statistics and frame delivery. The
// session's video connection negotiates the standard test formats; its
// transport never runs, so intra requests go to the owner's send-FIR
// callback, as on a connection without the feedback profile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelClientLog.h"
#include "ZelClientReceiver.h"
#include "ZelClientSessionTestFixture.h"
#include "ZelMediaFrame.h"
#include "ZelMediaSample.h"
#include "ZelPcmuPlugIn.h"
#include "ZelRtp.h"
#include "ZelUlpFecRtp.h"

namespace {

// Log texts print these in decimal, so 0x1111 shows up as 4369 and 0x2222 as 8738 in the expected
// messages below.
const ZelUint32 kPrimary = 0x1111;
const ZelUint32 kSecondary = 0x2222;
const ZelUint32 kFecType = 100;

// A global because the send-FIR callback gets no user pointer through which it could reach the
// fixture. The constructor sets it back to 0, so a count from an earlier test in the same process
// does not carry over.
int g_firs = 0;

class ClientReceiverTest : public zeltest::ClientSessionFixture
{
protected:
    // The callbacks are written straight into the session's state before a receiver exists, so the
    // first decoder is already reported. Those that take a user pointer cast it to
    // ClientReceiverTest, so the session has to hand back the address of this very object.
    ClientReceiverTest()
    {
        g_firs = 0;
        ZelClientMediaSessionRegisterDecoderPlugIn(&session, "TEST", &zeltest::g_testDecoderOps, 7);
        session.state->callbacks.decoderCreated = OnDecoderCreated;
        session.state->callbacks.decoderDestroying = OnDecoderDestroying;
        session.state->callbacks.decodedFrame = OnFrame;
        session.state->callbacks.sendFir = OnSendFir;
    }

    static ZelBool OnSendFir(ZelClientMediaSession *, ZelUint32)
    {
        g_firs++;
        return ZEL_TRUE;
    }
    // Writes the decoder's payload type and the source id into the same list as the removals, so a
    // test can compare the order of both kinds of notice, for example "added 96 for 4369".
    static void OnDecoderCreated(ZelClientMediaSession *, ZelUint32 id, ZelCodecInstanceHead *d, void *user,
                                 ZelRemoteSource *)
    {
        static_cast<ClientReceiverTest *>(user)->notes.push_back("added " + std::to_string(d->format.payloadType) +
                                                                 " for " + std::to_string(id));
    }
    static void OnDecoderDestroying(ZelClientMediaSession *, ZelUint32 id, ZelCodecInstanceHead *d, void *user,
                                    ZelRemoteSource *)
    {
        static_cast<ClientReceiverTest *>(user)->notes.push_back("removed " + std::to_string(d->format.payloadType) +
                                                                 " for " + std::to_string(id));
    }
    // Keeps the frame's size for every media type and a level text for audio alone. A valid level
    // of -6 with speech becomes "-6 speech", without speech "-6", and an invalid one "none".
    static void OnFrame(ZelClientMediaSession *, ZelRemoteSource *, ZelMediaSample *frame, void *user)
    {
        auto *self = static_cast<ClientReceiverTest *>(user);
        self->frames.push_back(frame->size);
        if (frame->mediaType == ZEL_MEDIA_TYPE_AUDIO)
        {
            // The cast holds only for audio, where the sample is the head of a ZelMediaFrame, so
            // the media type must be checked first.
            const ZelMediaFrame *audio = reinterpret_cast<const ZelMediaFrame *>(frame);
            self->levels.push_back(audio->levelValid ? std::to_string(audio->level) + (audio->speech ? " speech" : "")
                                                     : "none");
        }
    }

    // The registered receiver; the map keeps the reference.
    ZelClientReceiver *Register(ZelUint32 type = 0, bool withSecondary = true)
    {
        ZelSource source;
        ZelSourceConstruct(&source, type, kPrimary, alloc.get());
        // Without the secondary id the receiver has no second SSRC on which retransmissions or FEC
        // could arrive.
        if (withSecondary)
        {
            source.secondaryId = kSecondary;
            source.secondaryIdPresent = 1;
        }
        ZelClientReceiver *r = ZelClientMediaSessionRegisterRemoteSource(&session, &source, nullptr);
        ZelSourceDestruct(&source);
        return r;
    }

    // energy: the "#ENG" element's two bytes, when given.
    void Send(ZelClientReceiver *r, ZelUint32 ssrc, ZelUint32 pt, ZelUint16 seq, ZelUint32 ts, const std::string &bytes,
              bool withPacket = true, const std::string &energy = "")
    {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, alloc.get());
        header.ssrc = ssrc;
        header.payloadType = (ZelUint8)pt;
        header.sequenceNumber = seq;
        header.timestamp = ts;
        ZelMediaPayload payload;
        ZelMediaPayloadConstruct(&payload, alloc.get());
        // No element at all and an element of length zero are different inputs. Passing withPacket
        // as false leaves the element out, while an empty string still inserts one with no bytes.
        if (withPacket)
        {
            ZelMediaPayloadDescription d;
            ZelMediaPayloadDescriptionConstructAlloc(&d, ZEL_MEDIA_PAYLOAD_PKT, (ZelUint32)bytes.size(), alloc.get());
            if (!bytes.empty())
                memcpy(d.data.data, bytes.data(), bytes.size());
            ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_PKT, &d);
            ZelMediaPayloadDescriptionDestruct(&d);
        }
        if (!energy.empty())
        {
            ZelMediaPayloadDescription d;
            ZelMediaPayloadDescriptionConstructAlloc(&d, ZEL_MEDIA_PAYLOAD_ENG, (ZelUint32)energy.size(), alloc.get());
            memcpy(d.data.data, energy.data(), energy.size());
            ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_ENG, &d);
            ZelMediaPayloadDescriptionDestruct(&d);
        }
        ZelClientReceiverReceivePacket(r, &header, &payload);
        ZelMediaPayloadDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }

    // Builds a retransmission payload: the original sequence number in two bytes, high byte first,
    // then the original payload. Rtx(0xBEEF, "again") gives BE EF and the text. The zero high byte
    // of a small number such as 5 survives because std::string carries its length.
    static std::string Rtx(ZelUint16 seq, const std::string &bytes)
    {
        std::string out;
        out += (char)(seq >> 8);
        out += (char)(seq & 0xFF);
        return out + bytes;
    }

    std::vector<std::string> notes;
    // Sizes in bytes of the delivered frames, in delivery order.
    std::vector<ZelUint32> frames;
    std::vector<std::string> levels;  // each audio frame's level as the owner saw it
};

// Runs one receiver through two payload types. The first packet creates a decoder, a second of the
// same type reuses it, and a packet of type 97 replaces it and has the retransmission and FEC
// types looked up again.
TEST_F(ClientReceiverTest, NewPayloadTypeReplacesDecoderAndRelearnsSecondaryTypes)
{
    ASSERT_TRUE(made);
    ZelClientReceiver *r = Register();
    ASSERT_NE(r, nullptr);
    Send(r, kPrimary, 96, 1, 0, "a");
    EXPECT_EQ(r->payloadType, 96u);
    EXPECT_EQ(r->rtxPayloadType, 98u);
    EXPECT_EQ(r->fecPayloadType, ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE);  // no FEC format yet
    Send(r, kPrimary, 96, 2, 3000, "b");  // same type: the decoder stays
    ZelMedia fec;
    ZelMediaConstruct(&fec, kFecType, "ulpfec", alloc.get());
    // The FEC format arrives while the decoder for 96 is in use. The receiver is checked for it
    // after the change to 97, when it looks up the secondary types anew.
    ASSERT_TRUE(ZelClientMediaSessionSetFecMedia(&session, 0, &fec));
    ZelMediaDestruct(&fec);
    Send(r, kPrimary, 97, 3, 6000, "c");
    EXPECT_EQ(r->payloadType, 97u);
    EXPECT_EQ(r->rtxPayloadType, 99u);
    EXPECT_EQ(r->fecPayloadType, kFecType);
    // The two lists differ in order on purpose. The owner hears that 96 is removed before 97 is
    // added, while the codec sees 97 created before 96 is destroyed, so the old decoder still
    // exists while the new one is being made.
    EXPECT_EQ(notes, (std::vector<std::string>{"added 96 for 4369", "removed 96 for 4369", "added 97 for 4369"}));
    EXPECT_EQ(zeltest::TestCodec().Events(), (std::vector<std::string>{"create 96", "create 97", "destroy 96"}));
    auto decodes = zeltest::TestCodec().Decodes();
    ASSERT_EQ(decodes.size(), 3u);
    EXPECT_EQ(decodes[2].payloadType, 97u);
    EXPECT_EQ(decodes[2].bytes, "c");
    // The text names the codec and the source but not the payload type, so the decoders for 96 and
    // 97 both match it.
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Created TEST decoder for source 4369"), 2u);
    EXPECT_EQ(frames, (std::vector<ZelUint32>{1, 1, 1}));
}

// Four packets fail for four different reasons, and each leaves its own error. Nothing may reach
// the codec, yet the receiver has to stay usable and go on counting.
TEST_F(ClientReceiverTest, PacketsThatFindNoDecoderAreDroppedWithTheirText)
{
    ZelClientReceiver *r = Register();
    ASSERT_NE(r, nullptr);
    // The retransmission type is learned together with the primary decoder, so a secondary packet
    // that comes first cannot be placed.
    Send(r, kSecondary, 98, 1, 0, Rtx(5, "x"));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR,
                     "Received secondary packets before primary packets (payload type 98 from source 4369)"),
              1u);
    Send(r, kPrimary, 55, 2, 0, "y");
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Received unexpected payload type 55 from source 4369"), 1u);
    // The flag stays set for the rest of the test, so no decoder exists when the packet without a
    // payload element arrives. That packet still gets its own message.
    zeltest::TestCodec().failCreate = true;
    Send(r, kPrimary, 96, 3, 0, "z");
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Could not create TEST decoder for source 4369"), 1u);
    Send(r, kPrimary, 96, 4, 0, "", false);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "No packet payload entry in media payload."), 1u);
    EXPECT_TRUE(zeltest::TestCodec().Decodes().empty());
    ZelClientReceiverStatistics s;
    ZelClientReceiverGetStatistics(r, &s);
    EXPECT_EQ(s.packetsReceived, 4u);  // every packet counts, also the one without a payload
    EXPECT_EQ(s.frameRates[0], 0u);
}

// A retransmission arrives under the secondary SSRC, type 98 and its own sequence number. The
// decoder has to see the primary SSRC, type 96 and the sequence number taken from the first two
// payload bytes, with the timestamp unchanged.
TEST_F(ClientReceiverTest, RetransmissionsReachTheDecoderAsThePrimaryPacket)
{
    ZelClientReceiver *r = Register();
    ASSERT_NE(r, nullptr);
    // Creates the decoder and teaches the receiver that 98 is the retransmission type. Without
    // this packet the cases below would be dropped as secondary before primary.
    Send(r, kPrimary, 96, 10, 9000, "first");
    struct Case
    {
        std::string payload;
        bool decoded;
        std::string bytes;
    } cases[] = {
        {Rtx(0xBEEF, "again"), true, "again"},
        {Rtx(12, ""), true, ""},  // exactly two bytes: an empty payload
        {std::string(1, '\x01'), false, ""},
    };
    // Counts up once per case, so the one-byte payload, the third case, goes out as 502, the
    // number expected in the parse error.
    ZelUint16 rtxSeq = 500;
    for (const Case &c : cases)
    {
        size_t before = zeltest::TestCodec().Decodes().size();
        Send(r, kSecondary, 98, rtxSeq++, 12345, c.payload);
        auto decodes = zeltest::TestCodec().Decodes();
        ASSERT_EQ(decodes.size(), before + (c.decoded ? 1 : 0)) << c.payload.size();
        if (!c.decoded)
            continue;
        EXPECT_EQ(decodes.back().payloadType, 96u);
        EXPECT_EQ(decodes.back().ssrc, kPrimary);
        // The bytes pass through ZelUint8 because char may be signed, and 0xBE would then turn
        // into a negative number before the shift. For the first case 0xBE << 8 | 0xEF is 0xBEEF,
        // which is 48879 in the log text.
        EXPECT_EQ(decodes.back().sequence, (ZelUint16)((ZelUint8)c.payload[0] << 8 | (ZelUint8)c.payload[1]));
        EXPECT_EQ(decodes.back().timestamp, 12345u);
        EXPECT_EQ(decodes.back().bytes, c.bytes);
    }
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Unable to parse RTX packet seq 502 ts 12345 length 1 pt 98 from source 4369."),
              1u);
    // The repaired packet's request is cleared (no connection: the failure is logged).
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Failure clearing NACK request for packet 48879 of source 4369"), 1u);
    // Type 77 is neither the retransmission nor the FEC type, so the packet is dropped with a
    // warning. The decode count stays at three: the first packet and the two readable
    // retransmissions.
    Send(r, kSecondary, 77, 600, 0, "zz");
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Packet seq 600 ts 0 length 2 has unsupported payload type 77 for secondary "
                                            "source 8738 (primary source 4369)"),
              1u);
    EXPECT_EQ(zeltest::TestCodec().Decodes().size(), 3u);
}

// Builds a real FEC packet with the sender's own functions, withholds one of the two packets it
// protects, and expects the receiver to rebuild that packet and decode it like one that arrived.
TEST_F(ClientReceiverTest, FecOnTheSecondarySsrcRepairsALostPacket)
{
    ZelMedia fec;
    ZelMediaConstruct(&fec, kFecType, "ulpfec", alloc.get());
    // The format is set before the first primary packet, so the FEC type is known when the decoder
    // for type 96 is created.
    ASSERT_TRUE(ZelClientMediaSessionSetFecMedia(&session, 0, &fec));
    ZelMediaDestruct(&fec);
    ZelClientReceiver *r = Register();
    ASSERT_NE(r, nullptr);
    // Protect packets 20 and 21 with one FEC packet; 21 never arrives.
    std::vector<ZelRtpHeader> headers(2);
    std::vector<ZelDataBuffer> payloads(2);
    const char *texts[] = {"twenty", "twenty-one"};
    ZelVector_ZelUlpFecPacketPtr completed;
    ZelVectorConstructDefault(ZelUlpFecPacketPtr)(&completed, alloc.get());
    // Holds the FEC packet still being built. When a group is closed, the finished packet goes
    // into the completed list.
    ZelUlpFecPacketPtr current;
    ZelUlpFecPacketPtrConstructDefault(&current);
    for (int i = 0; i < 2; i++)
    {
        ZelRtpHeaderConstruct(&headers[i], alloc.get());
        headers[i].ssrc = kPrimary;
        headers[i].payloadType = 96;
        headers[i].sequenceNumber = (ZelUint16)(20 + i);
        headers[i].timestamp = 3000u * (ZelUint32)i;
        ZelDataBufferConstructWithBytes(&payloads[i], texts[i], (ZelUint32)strlen(texts[i]), alloc.get());
        // The i == 1 argument closes the group at the second packet, so exactly one FEC packet
        // covering 20 and 21 is expected in the list.
        ASSERT_TRUE(ZelUlpFecSenderAddMediaPacket(&current, &headers[i], &payloads[i], i == 1, nullptr, &completed));
    }
    ASSERT_EQ(ZelVectorSize(ZelUlpFecPacketPtr)(&completed), 1u);
    ZelDataBuffer fecBytes;
    ZelDataBufferConstruct(&fecBytes, 0, alloc.get());
    ASSERT_TRUE(ZelUlpFecPacketWrite(ZelUlpFecPacketPtrGet(completed.begin), &fecBytes, alloc.get()));
    std::string fecPayload(reinterpret_cast<const char *>(fecBytes.data), fecBytes.length);

    // The SSRC, type, sequence number, timestamp and text must equal those given to the FEC sender
    // for packet 20. Recovery combines the received packet with the FEC data by XOR, so a
    // difference here would corrupt the rebuilt packet 21.
    Send(r, kPrimary, 96, 20, 0, texts[0]);
    Send(r, kSecondary, kFecType, 1, 0, fecPayload);
    auto decodes = zeltest::TestCodec().Decodes();
    ASSERT_EQ(decodes.size(), 2u);
    EXPECT_EQ(decodes[1].sequence, 21u);
    EXPECT_EQ(decodes[1].bytes, texts[1]);
    ZelClientReceiverStatistics s;
    ZelClientReceiverGetStatistics(r, &s);
    EXPECT_EQ(s.fecRepairedPackets, 1u);

    ZelDataBufferDestruct(&fecBytes);
    ZelUlpFecPacketPtrDestruct(&current);
    ZelVectorDestruct(ZelUlpFecPacketPtr)(&completed);
    for (int i = 0; i < 2; i++)
    {
        ZelDataBufferDestruct(&payloads[i]);
        ZelRtpHeaderDestruct(&headers[i]);
    }
}

// Elapsed time is measured from the first timestamp seen, and the receiver keeps its position
// between calls. The steps therefore share one receiver, and reordering them changes the expected
// values.
TEST_F(ClientReceiverTest, ElapsedTimeSteps)
{
    ZelClientReceiver *r = Register();
    ASSERT_NE(r, nullptr);
    struct Step
    {
        ZelUint32 ts;
        ZelUint32 rate;
        ZelTime elapsed;
    } steps[] = {
        {0, 90000, 0},
        {90000, 90000, ZEL_TIME_NS_PER_SEC},
        {180000, 90000, 2 * ZEL_TIME_NS_PER_SEC},
        {90000, 90000, ZEL_TIME_NS_PER_SEC},  // back one second
        {0, 90000, 0},
        {180000, 0, 2 * ZEL_TIME_NS_PER_SEC},  // rate 0 counts as 90 kHz
        // Back by exactly two seconds is still backwards...
        {0, 90000, 0},
        // ...by more it is a wrap: 2^32 ticks forward less the step back.
        {0u - 180001u, 90000, (ZelTime)((4294967296LL - 180001LL) * ZEL_TIME_NS_PER_SEC / 90000)},
    };
    // In the last step the timestamp is 180001 ticks behind 0, one more than two seconds at 90
    // kHz, so it counts as a wrap. The time moves forward by 4294967296 - 180001 = 4294787295
    // ticks, about 47719.86 seconds. That product with nanoseconds still fits in a signed 64-bit
    // value.
    for (const Step &s : steps)
        EXPECT_EQ(ZelClientReceiverGetElapsedTime(r, s.ts, s.rate), s.elapsed) << s.ts;
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Clock rate is 0 in calculation of elapsed time for RTP timestamp 180000 "
                                            "for source 4369"),
              1u);
}

// A report pairs a wall-clock time with an RTP timestamp. Other timestamps are placed by their
// signed distance from that pair, and without a report the answer is ZEL_TIME_INFINITE.
TEST_F(ClientReceiverTest, PresentationTimeFollowsTheSenderReport)
{
    ZelClientReceiver *r = Register();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ZelClientReceiverGetPresentationTime(r, 0), ZEL_TIME_INFINITE);  // no decoder, no report
    Send(r, kPrimary, 96, 1, 0, "a");
    EXPECT_EQ(ZelClientReceiverGetPresentationTime(r, 0), ZEL_TIME_INFINITE);  // no report
    // 2020-01-01 00:00:00.5 UTC.
    ZelUint64 ntp = ((ZelUint64)(1577836800ull + 2208988800ull) << 32) | 0x80000000u;
    // Ties RTP timestamp 1000 to the NTP time above. The 2208988800 added there is the number of
    // seconds from 1900, where NTP starts, to 1970, and the low half 0x80000000 is half a second.
    ZelClientSenderReport report = {ntp, 1000};
    ZelClientReceiverProcessSenderReport(r, &report);
    ZelTime base = 1577836800LL * ZEL_TIME_NS_PER_SEC + ZEL_TIME_NS_PER_SEC / 2;
    EXPECT_EQ(ZelClientNtpToTime(ntp), base);
    EXPECT_EQ(ZelClientReceiverGetPresentationTime(r, 1000 + 45000), base + ZEL_TIME_NS_PER_SEC / 2);
    // 1000 - 90000 wraps as an unsigned 32-bit timestamp, so the receiver has to read the
    // difference as signed to land one second before the report.
    EXPECT_EQ(ZelClientReceiverGetPresentationTime(r, 1000 - 90000), base - ZEL_TIME_NS_PER_SEC);
    EXPECT_EQ(ZelClientReceiverGetPresentationTime(r, 1001), base + 11111);  // truncated toward zero
    // One tick at 90 kHz is 11111.1 ns. Rounding down would give -11112 here; truncation gives the
    // same size in both directions.
    EXPECT_EQ(ZelClientReceiverGetPresentationTime(r, 999), base - 11111);
    // An NTP time of zero means the sender has no wall clock. It withdraws the earlier mapping, so
    // even timestamp 1000 has no presentation time afterwards.
    ZelClientSenderReport none = {0, 5};
    ZelClientReceiverProcessSenderReport(r, &none);
    EXPECT_EQ(ZelClientReceiverGetPresentationTime(r, 1000), ZEL_TIME_INFINITE);
    EXPECT_EQ(r->senderReportRtpTimestamp, 1000u);  // left as it was
}

// Three packets, a few direct calls and a clock that stands still until the end give figures that
// can be added up by hand. The final advance separates rates over a recent window from running
// totals.
TEST_F(ClientReceiverTest, StatisticsCountWhatArrivedAndWasDelivered)
{
    ZelClientReceiver *r = Register();
    ASSERT_NE(r, nullptr);
    Send(r, kPrimary, 96, 1, 0, "abcd");
    Send(r, kPrimary, 96, 2, 3000, "ixyz");  // delivered as an interpolated frame
    Send(r, kSecondary, 98, 3, 3000, Rtx(2, "pq"));
    ZelClientReceiverAddDecoderBytes(r, 2, 7);
    ZelClientReceiverAddDecoderBytes(r, 3, 100);  // no such class
    // The skipped frame is reported as interpolated, so it raises frameRates[0] to 4 but leaves
    // frameRates[1] at 2.
    ZelClientReceiverFrameSkipped(r, ZEL_TRUE);
    ZelClientDecoderAddLostPackets(r->decoder, 3);
    ZelClientDecoderAddConcealedFrames(r->decoder, 2);
    ZelClientReceiverSendFir(r);
    ZelClientReceiverStatistics s;
    ASSERT_TRUE(ZelClientReceiverGetStatistics(r, &s));
    EXPECT_EQ(s.packetsReceived, 3u);
    // The payloads are 4, 4 and 4 bytes, the last being two sequence bytes plus "pq". The
    // decoder's own count below is 10, because those two sequence bytes are removed before
    // decoding.
    EXPECT_EQ(s.payloadBytesReceived, 12u);
    EXPECT_EQ(s.bytesReceived, 12u + 3 * 12u);
    EXPECT_EQ(s.decoderBytes[0], 4u + 4u + 2u);
    EXPECT_EQ(s.decoderBytes[1], 0u);
    EXPECT_EQ(s.decoderBytes[2], 7u);
    EXPECT_EQ(s.frameRates[0], 4u);  // three decoded frames and the skipped one
    EXPECT_EQ(s.frameRates[1], 2u);  // neither interpolated one
    EXPECT_EQ(s.frameRates[2], 3u);
    EXPECT_EQ(s.frameRates[3], 2u);
    EXPECT_EQ(s.packetRate, 3u);
    // Adds 28 bytes of IP and UDP headers per packet to the 12-byte RTP headers: 12 + 36 + 84 =
    // 132 bytes, or 1056 bits.
    EXPECT_EQ(s.bitRate, (12u + 36u + 3 * 28u) * 8u);
    // The timestamps are 0 and 3000. The retransmission repeats 3000 and so adds no frame.
    EXPECT_EQ(s.frameRate, 2u);  // two primary timestamps
    EXPECT_EQ(s.width, 16u);
    EXPECT_EQ(s.height, 8u);
    EXPECT_EQ(s.lostPackets, 3u);
    EXPECT_EQ(s.concealedFrames, 2u);
    EXPECT_EQ(s.firsSent, 1u);
    EXPECT_EQ(g_firs, 1);
    ZelMedia media;
    ZelMediaConstruct(&media, 0, "", alloc.get());
    ASSERT_TRUE(ZelClientReceiverGetMedia(r, &media));
    EXPECT_STREQ(ZelStringCStr(&media.name), "TEST");
    ZelMediaDestruct(&media);
    EXPECT_EQ(ZelClientReceiverGetClockRate(r), 90000u);
    // Two seconds without packets empty the rate window, while packetsReceived keeps its total.
    ZelTimeVirtualClockAdvance(2 * ZEL_TIME_NS_PER_SEC);
    ASSERT_TRUE(ZelClientReceiverGetStatistics(r, &s));
    EXPECT_EQ(s.packetRate, 0u);
    EXPECT_EQ(s.packetsReceived, 3u);
}

// Requests that cannot be sent return false and leave an informational log line, and a failed NACK
// is not counted as sent.
TEST_F(ClientReceiverTest, UpstreamRequestsFailBeforeThePeerIsKnown)
{
    ZelClientReceiver *r = Register();
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(ZelClientReceiverSendNack(r, 7));
    EXPECT_FALSE(ZelClientReceiverIsNackPending(r, 7));
    EXPECT_FALSE(ZelClientReceiverClearNacks(r, 1, 5));
    EXPECT_FALSE(ZelClientReceiverClearNacksBefore(r, 9));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Failure sending NACK request for packet 7 of source 4369"), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Failure clearing NACK requests for packets 1 - 5 of source 4369"), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Failure clearing NACK requests for packets before 9 of source 4369"), 1u);
    ZelClientReceiverStatistics s;
    ZelClientReceiverGetStatistics(r, &s);
    EXPECT_EQ(s.nacksSent, 0u);
}

TEST_F(ClientReceiverTest, ReleaseAndUnregisterDropTheDecoderOnce)
{
    // The receiver below is of the audio type, so the session needs an audio connection with
    // formats of its own from which to resolve type 96.
    ASSERT_NE(zeltest::AddTestConnection(&session, &transport, ZEL_CLIENT_MEDIA_TYPE_AUDIO,
                                         zeltest::StandardTestFormats()),
              nullptr);
    ZelClientReceiver *r = Register(1, false);
    ASSERT_NE(r, nullptr);
    Send(r, kPrimary, 96, 1, 0, "a");
    ZelClientReceiverReleaseDecoder(r);
    ZelClientReceiverReleaseDecoder(r);  // nothing left to release
    // A released decoder does not disable the receiver: the next packet creates a new one, even
    // for the same payload type.
    Send(r, kPrimary, 96, 2, 0, "b");
    // Unregistering gives up the map's reference, so r must not be used after this call. The
    // second decoder has to be destroyed and reported on the way.
    ZelClientMediaSessionUnregisterRemoteSource(&session, kPrimary);
    EXPECT_EQ(zeltest::TestCodec().Events(),
              (std::vector<std::string>{"create 96", "destroy 96", "create 96", "destroy 96"}));
    EXPECT_EQ(notes, (std::vector<std::string>{"added 96 for 4369", "removed 96 for 4369", "added 96 for 4369",
                                               "removed 96 for 4369"}));
}

TEST_F(ClientReceiverTest, TheOwnersHandleIsReleasedWhenTheSessionIsDestroyedWithTheSourceRegistered)
{
    // Static because the lambda has to capture nothing to convert to a plain callback pointer. It
    // would also outlive the test, hence the clear before use.
    static std::vector<ZelRemoteSource *> released;
    released.clear();
    session.state->callbacks.releaseRemoteSource = [](ZelClientMediaSession *, ZelRemoteSource *handle, void *) {
        released.push_back(handle);
    };
    // Supplies a unique address to stand as the owner's handle. The test compares the pointer and
    // does not read through it.
    int owner = 0;
    auto *handle = reinterpret_cast<ZelRemoteSource *>(&owner);
    ZelSource source;
    ZelSourceConstruct(&source, 1, kPrimary, alloc.get());
    ASSERT_NE(ZelClientMediaSessionRegisterRemoteSource(&session, &source, handle), nullptr);
    ZelSourceDestruct(&source);
    ZelClientMediaSessionDestruct(&session);
    EXPECT_EQ(released, std::vector<ZelRemoteSource *>{handle});
}

// Makes each allocation of a receiver's construction fail in turn and checks that the number of
// outstanding blocks returns to where it was.
TEST_F(ClientReceiverTest, ConstructionUndoesEveryStepThatSucceeded)
{
    ZelSource source;
    ZelSourceConstruct(&source, 0, kPrimary, alloc.get());
    long freeRun = 0;
    {
        ZelClientReceiver *r = ZelClientReceiverCreate(&source, &session, nullptr, alloc.get());
        ASSERT_NE(r, nullptr);
        // The count spans a second creation, so memory allocated once by the first does not
        // inflate it. Dropping the first receiver falls inside the span as well.
        long before = alloc.requests();
        ZelClientReceiverRemoveReference(r);
        r = ZelClientReceiverCreate(&source, &session, nullptr, alloc.get());
        freeRun = alloc.requests() - before;
        ZelClientReceiverRemoveReference(r);
    }
    ASSERT_GT(freeRun, 1);
    for (long n = 1; n <= freeRun; n++)
    {
        long blocks = alloc.outstandingBlocks();
        // FailRequest takes an absolute request number, so the n-th request from now is the
        // current count plus n. Passing 0 afterwards turns the failure off, so the checks and
        // cleanup can allocate.
        alloc.FailRequest(alloc.requests() + n);
        ZelClientReceiver *r = ZelClientReceiverCreate(&source, &session, nullptr, alloc.get());
        alloc.FailRequest(0);
        // Creation may succeed in spite of the failed request, and the caller then owns a
        // reference that must be dropped before the blocks are compared.
        if (r != nullptr)
            ZelClientReceiverRemoveReference(r);
        EXPECT_EQ(alloc.outstandingBlocks(), blocks) << "request " << n;
    }
    ZelSourceDestruct(&source);
}

// An audio frame reaches the owner with a level: its own when the decoder
// gave one, else the last packet's energy element, else measured from PCM.
TEST_F(ClientReceiverTest, AudioFramesCarryALevel)
{
    // Offers a PCM codec and the TEST codec on one connection, so a single receiver can go through
    // both the measured level and the case with no level.
    ASSERT_NE(zeltest::AddTestConnection(&session, &transport, ZEL_CLIENT_MEDIA_TYPE_AUDIO,
                                         {{0, "PCMU", -1, 8000}, {96, "TEST"}}),
              nullptr);
    ZelClientMediaSessionRegisterDecoderPlugIn(&session, "PCMU", ZelPcmuDecoderPlugInGetOps(), 0);
    ZelClientReceiver *r = Register(ZEL_CLIENT_MEDIA_TYPE_AUDIO, false);
    ASSERT_NE(r, nullptr);
    const std::string loud(160, '\x80');  // mu-law 0x80: +32124, a mean square of -6 dBFS
    Send(r, kPrimary, 0, 1, 0, loud);
    // The explicit length of 2 keeps the zero byte, at which a plain C string would end. 0x14 is
    // 20, so the level is -20, and the second byte, 0, means no speech.
    Send(r, kPrimary, 0, 2, 160, loud, true, std::string("\x14\x00", 2));  // 20 dB below full scale, no voice
    // The low seven bits of 0x83 are 3, which gives -3, and the second byte, 1, marks speech.
    Send(r, kPrimary, 0, 3, 320, loud, true, std::string("\x83\x01", 2));  // the high bit is not the level's
    Send(r, kPrimary, 96, 4, 480, "not pcm");  // neither reported nor PCM: no level
    // The last entry also shows that the -3 from packet 3 is not carried over to packet 4, which
    // brought no energy element.
    EXPECT_EQ(levels, (std::vector<std::string>{"-6 speech", "-20", "-3 speech", "none"}));
}

}  // namespace
