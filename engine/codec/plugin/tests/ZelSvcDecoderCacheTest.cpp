// The receive cache, payload validation and the decode-order checks, with
// hand-made payloads and on the virtual clock.
#include <gtest/gtest.h>

#include "SvcPlugInTestSupport.h"
#include "ZelSvcDecoderInternal.h"

namespace
{
using svctest::Bytes;
using svctest::Packet;
using svctest::PlugInHarness;
using zeltest::CapturingListener;

// A non-IDR slice without SVC layer ids: a base packet that is not intra.
const Bytes kSlice = {0x41, 0x9A, 0x00, 0x11, 0x22};

// Tests pass a fragment or a whole message and compare the number of matches, so a message logged
// twice fails as surely as a missing one.
size_t Count(CapturingListener &log, ZelLogLevel level, const std::string &text)
{
    return log.Find(level, text).size();
}

TEST(SvcDecoderConstructTest, ClockRateOtherThan90000FailsWithNothingLeft)
{
    // This instance is created before the failing one and examined after it, which shows that the
    // failure does not disturb an instance already running.
    PlugInHarness svc("H264-SVC");
    ASSERT_NE(nullptr, svc.head);
    {
        CapturingListener log;
        PlugInHarness bad("H264-SVC", 8000);
        EXPECT_EQ(nullptr, bad.head);
        EXPECT_EQ(1u,
                  Count(log, ZEL_LOG_LEVEL_ERROR, "Unsupported clock rate 8000 for H.264 decoder, should be 90000"));
    }
    EXPECT_FALSE(svc.decoder()->avcMode);
    EXPECT_EQ(6, svc.decoder()->maxSLyrs);
    // The limit is kept in the plug-in and in the decoder beneath it, and the two have to agree: 6
    // for SVC here, 1 for plain H.264 below.
    EXPECT_EQ(6u, ZelH264DecoderGetMaxSLyrs(&svc.decoder()->decoder));
    // The window is as large as the receive cache, which has 1024 slots.
    EXPECT_EQ(1024u, ZelH264SvcDecoderPlugInGetOps()->getNackWindowCount(svc.head));
    EXPECT_EQ(3u, ZelH264SvcDecoderPlugInGetOps()->getType());
    EXPECT_EQ(nullptr, ZelH264SvcDecoderPlugInGetOps()->control);

    PlugInHarness avc("H264");
    ASSERT_NE(nullptr, avc.head);
    EXPECT_EQ(1, avc.decoder()->maxSLyrs);
    EXPECT_EQ(1u, ZelH264DecoderGetMaxSLyrs(&avc.decoder()->decoder));
}

TEST(SvcDecoderConstructTest, EveryFailedAllocationLeavesNothing)
{
    // Each round first counts the allocations a successful creation takes, then repeats the
    // creation with request n failing. If a creation took 12 requests, n would run from 1 to 12
    // and the loop would end at 13.
    for (long n = 1;; n++)
    {
        PlugInHarness h("H264-SVC", 90000);
        if (h.head == nullptr)
            FAIL() << "no instance at all";
        long needed = h.allocator.requests();
        ZelH264SvcDecoderPlugInGetOps()->destroy(h.head);
        // The instance is already destroyed, so the harness must not find it again.
        h.head = nullptr;
        if (n > needed)
            break;
        // A fresh allocator starts counting from nothing, so n is the n-th request of this
        // creation.
        zeltest::CountingAllocator failing;
        failing.FailRequest(n);
        ZelSource source;
        ZelSourceConstruct(&source, 0, 1, ZelAllocatorGetDefault());
        ZelMedia media;
        ZelMediaConstruct(&media, 96, "H264-SVC", ZelAllocatorGetDefault());
        media.clockRate = 90000;
        ZelCodecInstanceHead *head = ZelH264SvcDecoderPlugInGetOps()->create(&source, &media, nullptr, 0, failing.get());
        // Creation may get by without the failed block. The instance then has to go before the
        // blocks are counted, and the count must be 0 either way.
        if (head != nullptr)
            ZelH264SvcDecoderPlugInGetOps()->destroy(head);
        EXPECT_EQ(0, failing.outstandingBlocks()) << "failing request " << n;
        ZelMediaDestruct(&media);
        ZelSourceDestruct(&source);
    }
}

// The plug-in queues copies of the packet's header and payload; when either
// copy cannot be made, or the record for them, the packet is refused with
// its error and nothing of it stays behind (no allocation, no pending work,
// no cache slot). The same packet then goes through.
TEST(SvcDecoderReceiveTest, PacketThatCannotBeCopiedIsRefusedAndLeavesNothing)
{
    // The three failures are provoked through three allocators: the record comes from the
    // instance's, the header copy from the header's own and the payload copy from the payload's
    // own.
    enum Failing
    {
        kRecord,
        kHeader,
        kPayload,
    };
    struct Case
    {
        Failing failing;
        const char *error;
    } cases[] = {
        {kRecord, "Error allocating received packet info"},
        {kHeader, "Error copying RTP header"},
        {kPayload, "Error copying media payload"},
    };
    PlugInHarness h("H264-SVC");
    ASSERT_NE(nullptr, h.head);
    ZelSvcDecoder *d = h.decoder();
    // The number moves on with each attempt and is never reused, so no packet is taken for a
    // retransmission of an earlier one.
    ZelUint16 seq = 500;
    for (const Case &c : cases)
    {
        size_t refused = 0;
        // A payload copy takes several allocations: fail each in turn.
        for (long k = 1;; k++, seq++)
        {
            CapturingListener log;
            zeltest::CountingAllocator headerAllocator, payloadAllocator;
            ZelRtpHeader header;
            ZelRtpHeaderConstruct(&header, headerAllocator.get());
            header.sequenceNumber = seq;
            header.timestamp = 3000u * seq;
            // CSRCs make the header copy allocate.
            ASSERT_TRUE(ZelRtpHeaderAddCsrc(&header, 0x1234));
            ZelMediaPayload payload;
            ZelMediaPayloadConstruct(&payload, payloadAllocator.get());
            ZelDataBuffer data;
            // The bytes come from the default allocator and stay out of the payload allocator's
            // count.
            ZelDataBufferConstructWithBytes(&data, kSlice.data(), (ZelUint32)kSlice.size(), ZelAllocatorGetDefault());
            ZelMediaPayloadDescription description;
            ZelMediaPayloadDescriptionConstruct(&description, ZEL_MEDIA_PAYLOAD_PKT, &data);
            ASSERT_TRUE(ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_PKT, &description));
            // The payload has to keep the data by itself from here on, because both the
            // description and the buffer are gone before decode is called.
            ZelMediaPayloadDescriptionDestruct(&description);
            ZelDataBufferDestruct(&data);
            // The record and the header copy take one allocation each.
            switch (c.failing != kPayload && k > 1 ? kPayload : c.failing)
            {
            case kRecord:
                h.allocator.FailRequest(h.allocator.requests() + k);
                break;
            case kHeader:
                headerAllocator.FailRequest(headerAllocator.requests() + k);
                break;
            // The record and header cases also arrive here from their second attempt on. Nothing
            // is armed for them then, so that attempt goes through.
            case kPayload:
                if (c.failing == kPayload)
                    payloadAllocator.FailRequest(payloadAllocator.requests() + k);
                break;
            }
            bool queued = ZelH264SvcDecoderPlugInGetOps()->decode(h.head, &header, &payload);
            // The queued work has to finish before the slot and the counters are read.
            h.Idle();
            // Disarms the failure, so that it cannot strike an allocation made later.
            h.allocator.FailRequest(0);
            ZelRtpHeaderDestruct(&header);
            ZelMediaPayloadDestruct(&payload);
            // Nothing from these two allocators may remain even when the packet is cached, because
            // both allocators end with this attempt.
            EXPECT_EQ(0, headerAllocator.outstandingBlocks()) << c.error << " " << k;
            EXPECT_EQ(0, payloadAllocator.outstandingBlocks()) << c.error << " " << k;
            if (queued)
            {
                EXPECT_TRUE(d->cache[seq % 1024].valid) << c.error << " " << k;
                EXPECT_EQ(0u, Count(log, ZEL_LOG_LEVEL_ERROR, c.error));
                // Leaves the attempts for this case: the packet got through, so no allocation is
                // left to fail.
                break;
            }
            refused++;
            EXPECT_EQ(1u, Count(log, ZEL_LOG_LEVEL_ERROR, c.error)) << k;
            // The slot is matched by sequence number too, since validity alone does not say whose
            // packet it holds.
            EXPECT_FALSE(d->cache[seq % 1024].valid && d->cache[seq % 1024].seq == seq) << c.error << " " << k;
            EXPECT_EQ(0, d->pendingWork) << c.error << " " << k;
        }
        // Without a single refusal the armed failure would never have been reached, and the case
        // would prove nothing.
        EXPECT_GE(refused, 1u) << c.error;
        // The break above skips the loop's own step, and the next case must not resend the number
        // just cached.
        seq++;
    }
}

TEST(SvcDecoderCacheTest, WindowJumpsAndRetransmissions)
{
    PlugInHarness h("H264-SVC");
    ASSERT_NE(nullptr, h.head);
    CapturingListener log;
    ZelSvcDecoder *d = h.decoder();

    // Nine packets from an earlier turn of the cache, then one far ahead.
    for (ZelUint16 s = 1977; s <= 1985; s++)
        h.SendAll({Packet{s, 1000, kSlice}});
    // The step from 1985 to 3000 passes over 1986 to 2999, that is slots 962 to 1023 and 0 to 951.
    // The nine packets above are therefore still in place afterwards.
    h.SendAll({Packet{3000, 1000, kSlice}});
    EXPECT_EQ(3000, d->highestSeq);
    // A jump of 10 invalidates the 9 slots between; each still held the
    // bytes of the earlier turn.
    h.SendAll({Packet{3010, 1000, kSlice}});
    EXPECT_EQ(9u, Count(log, ZEL_LOG_LEVEL_DEBUG, "Cache entry has not been purged after cache cycled"));
    for (ZelUint16 s = 3001; s < 3010; s++)
    {
        // A purged slot is marked invalid and also gives up its bytes.
        EXPECT_FALSE(d->cache[s % 1024].valid) << s;
        EXPECT_EQ(nullptr, d->cache[s % 1024].data.block) << s;
    }

    // 1024 behind the newest is too old; 1023 behind is cached.
    h.SendAll({Packet{(ZelUint16)(3010 - 1024), 1000, kSlice}});
    // Packet 1986 maps to slot 962, which now belongs to 3010, so accepting it would overwrite the
    // newest packet. 1987 maps to slot 963 and is the oldest number that still has a slot to
    // itself.
    EXPECT_EQ(1u, Count(log, ZEL_LOG_LEVEL_INFO,
                        "Discarding RTP packet seq=1986 ts=1000 from source 77: sequence number is too old for receive "
                        "cache (latest seq=3010, cache size=1024)."));
    EXPECT_EQ(1u, Count(log, ZEL_LOG_LEVEL_INFO, "Discarded L0 packet 1986 from source 77 due to validation failure"));
    h.SendAll({Packet{(ZelUint16)(3010 - 1023), 1000, kSlice}});
    EXPECT_TRUE(d->cache[1987 % 1024].valid);
    EXPECT_EQ(1987, d->cache[1987 % 1024].seq);

    // The second copy of a cached packet leaves its slot alone.
    ZelInt64 received = d->cache[3010 % 1024].receiveTime;
    // Time has to move, or a slot rewritten by the duplicate would show the same receive time as
    // before.
    ZelTimeVirtualClockAdvance(5000000);
    h.SendAll({Packet{3010, 1000, kSlice}});
    EXPECT_EQ(1u, Count(log, ZEL_LOG_LEVEL_DEBUG, "Received retransmission of RTP seq 3010 from source 77; ignoring."));
    EXPECT_EQ(received, d->cache[3010 % 1024].receiveTime);
}

// A jump of a whole turn of the cache or more empties every slot, each
// purged once, whatever the jump's length; the packet that jumped is cached.
TEST(SvcDecoderCacheTest, JumpPastAWholeTurnEmptiesEverySlotOnce)
{
    // The lengths lie around one turn and two turns of the cache, and end at 32767, the longest
    // step that still counts as forward in 16-bit sequence arithmetic.
    const ZelUint16 jumps[] = {1023, 1024, 1025, 1026, 2049, 30000, 32767};
    for (ZelUint16 jump : jumps)
    {
        PlugInHarness h("H264-SVC");
        ASSERT_NE(nullptr, h.head);
        ZelSvcDecoder *d = h.decoder();
        // Starting at 60000 puts the newest packet at 61023, so the two longest jumps also wrap
        // the sequence number: 61023 + 30000 becomes 25487.
        const ZelUint16 first = 60000;
        std::vector<Packet> full;
        // 1024 consecutive numbers fill each slot exactly once.
        for (ZelUint32 i = 0; i < 1024; i++)
            full.push_back(Packet{(ZelUint16)(first + i), 1000, kSlice});
        h.SendAll(full);
        const ZelUint16 newest = (ZelUint16)(first + 1023);
        ASSERT_EQ(newest, d->highestSeq) << jump;
        CapturingListener log;
        const ZelUint16 seq = (ZelUint16)(newest + jump);
        h.SendAll({Packet{seq, 1000, kSlice}});
        EXPECT_EQ(seq, d->highestSeq) << jump;
        // Each of the 1024 earlier packets is dropped once: by the jump, or
        // (the one a jump of 1023 does not pass) as its slot is reused.
        const size_t dropped = jump == 1023 ? 1023u : 1024u;
        // For a jump of 1023 the new packet is 62046 in slot 606. The 1022 numbers passed over and
        // the reuse of that slot drop 1023 packets, and 61023 survives in slot 607. From 1024 on,
        // no earlier packet survives.
        EXPECT_EQ(dropped, Count(log, ZEL_LOG_LEVEL_DEBUG, "Cache entry has not been purged after cache cycled"))
            << jump;
        // This error would mean that a slot was marked invalid while still holding bytes.
        EXPECT_EQ(0u, Count(log, ZEL_LOG_LEVEL_ERROR, "Invalid cache entry has data!")) << jump;
        for (ZelUint32 slot = 0; slot < 1024; slot++)
        {
            const ZelSvcDecoderCacheEntry &e = d->cache[slot];
            if (slot == seq % 1024u)
            {
                EXPECT_TRUE(e.valid && e.seq == seq && e.data.block != nullptr) << jump;
                continue;
            }
            // Only the shortest jump spares the previous newest packet; in the other cases its
            // slot is passed over or reused.
            const bool kept = jump == 1023 && slot == newest % 1024u;
            EXPECT_EQ(kept, (bool)e.valid) << jump << " slot " << slot;
            EXPECT_EQ(kept, e.data.block != nullptr) << jump << " slot " << slot;
        }
    }
}

TEST(SvcDecoderCacheTest, HugeTimestampJumpResetsAbove5400000)
{
    // At 90 kHz the limit is 60 seconds, and a jump of exactly that length is still accepted.
    struct Case
    {
        ZelUint32 jump;
        bool resets;
    } cases[] = {{5400000, false}, {5400001, true}};
    for (const Case &c : cases)
    {
        PlugInHarness h("H264-SVC");
        ASSERT_NE(nullptr, h.head);
        CapturingListener log;
        // The first timestamp is 65536 below 2^32, so both jumps wrap: adding 5400001 gives
        // 5334465. The distance has to be taken modulo 2^32, or the step would look like one far
        // backwards.
        h.SendAll({Packet{10, 0xFFFF0000u, kSlice}});
        // Counted after the first packet, which may have caused a request of its own.
        int before = h.receiver.intraRequests.load();
        h.SendAll({Packet{11, 0xFFFF0000u + c.jump, kSlice}});
        std::string warning = "Huge timestamp jump for source 77: RTP seq 11 has timestamp " +
                              std::to_string((ZelUint32)(0xFFFF0000u + c.jump)) +
                              ", latest received timestamp is 4294901760.  Resetting decoder and requesting Intra.";
        EXPECT_EQ(c.resets ? 1u : 0u, Count(log, ZEL_LOG_LEVEL_WARNING, warning)) << c.jump;
        EXPECT_EQ(c.resets ? 1u : 0u, Count(log, ZEL_LOG_LEVEL_INFO, "Reset decoder for source 77.")) << c.jump;
        if (c.resets)
        {
            // The reset asks for an intra picture, since the decoder has lost its references.
            EXPECT_GT(h.receiver.intraRequests.load(), before);
            // Only the packet after the reset is cached.
            EXPECT_FALSE(h.decoder()->cache[10].valid);
            EXPECT_TRUE(h.decoder()->cache[11].valid);
        }
        else
            EXPECT_TRUE(h.decoder()->cache[10].valid);
    }
}

TEST(SvcDecoderCacheTest, RefusedPayloads)
{
    // PACSI: SVC header t0 d0 q0, flags Y set, TL0PICIDX, IDRPICID.
    const Bytes pacsi = {0x7E, 0x80, 0x00, 0x03, 0x40, 0x05, 0x00, 0x01};
    const Bytes sei = {0x06, 0x05, 0x01, 0x00, 0x80};
    // Each payload breaks one rule and has its own message, so a refusal for another reason fails
    // the case. The damaged STAP-A, for example, announces a unit of nine bytes but carries one.
    struct Case
    {
        const char *what;
        Bytes payload;
        const char *message;
    } cases[] = {
        {"empty", {}, "packet has zero-length payload."},
        {"FU-A with S and E", {0x7C, 0xC1, 0x9A, 0x00}, "had both start and end set."},
        {"FU-A of a STAP-A", {0x7C, 0x98, 0x00, 0x01}, "packet is fragmentation of unsupported SVC packet type 24"},
        {"FU-A too short", {0x7C}, "did not parse."},
        {"STAP-B", {0x19, 0x00, 0x01, 0x41}, "packet has unsupported SVC packet type"},
        {"PACSI alone", {0x7E, 0x80, 0x00, 0x03}, "packet has unsupported SVC packet type"},
        {"STAP-A with a PACSI as unit 1",
         {0x18, 0x00, 0x05, 0x06, 0x05, 0x01, 0x00, 0x80, 0x00, 0x08, 0x7E, 0x80, 0x00, 0x03, 0x40, 0x05, 0x00, 0x01},
         "NAL 1 is unsupported SVC packet type 30"},
        {"damaged STAP-A", {0x18, 0x00, 0x09, 0x41}, "did not parse."},
    };
    for (const Case &c : cases)
    {
        // A new instance for each case means that this packet is the first it sees. cacheValid
        // staying false then shows that a refused packet does not even set the starting point of
        // the cache.
        PlugInHarness h("H264-SVC");
        ASSERT_NE(nullptr, h.head);
        CapturingListener log;
        h.SendAll({Packet{500, 9000, c.payload}});
        EXPECT_EQ(1u, Count(log, ZEL_LOG_LEVEL_INFO, c.message)) << c.what;
        EXPECT_FALSE(h.decoder()->cache[500].valid) << c.what;
        EXPECT_FALSE(h.decoder()->cacheValid) << c.what;
    }
    // The same PACSI as unit 0 is taken, with its fields in the slot.
    PlugInHarness h("H264-SVC");
    ASSERT_NE(nullptr, h.head);
    h.SendAll({Packet{500, 9000, svctest::BuildStapA({pacsi, sei})}});
    const ZelSvcDecoderCacheEntry &e = h.decoder()->cache[500];
    EXPECT_TRUE(e.valid);
    // An aggregate is stored under its own packet type, 24, not under the type of a unit inside
    // it.
    EXPECT_EQ(24, e.kind);
    EXPECT_TRUE(e.hasPacsi);
    EXPECT_EQ(5, e.tl0PicIdx);
    EXPECT_EQ(1, e.idrPicId);
}

// The payload classification asks the instance's PACSI parser: a
// replacement decides whether a STAP-A's leading PACSI is taken and what
// its slot carries; null restores the standard parser.
TEST(SvcDecoderCacheTest, ReplacedPacsiParserDecidesThePacsiFields)
{
    const Bytes pacsi = {0x7E, 0x80, 0x00, 0x03, 0x40, 0x05, 0x00, 0x01};
    const Bytes sei = {0x06, 0x05, 0x01, 0x00, 0x80};
    // The parser is passed as a plain function, so the lambda may not capture anything; a static
    // counter can be used without capture.
    static int calls;
    // A static keeps its value if the test is repeated in the same process.
    calls = 0;
    PlugInHarness h("H264-SVC");
    ASSERT_NE(nullptr, h.head);
    CapturingListener log;
    ZelSvcDecoderSetPacsiParser(h.decoder(), [](ZelSvcDecoder *, const ZelDataBuffer *nal,
                                                ZelSvcDecoderPacsiInfo *) -> ZelBool {
        calls++;
        return (nal->data[0] & 0x1F) != 30;
    });
    h.SendAll({Packet{500, 9000, svctest::BuildStapA({pacsi, sei})}});
    // The packet holds two units, but the parser is asked about the leading PACSI only.
    EXPECT_EQ(1, calls);
    // A false result refuses the whole packet, not just the PACSI in it.
    EXPECT_EQ(1u, Count(log, ZEL_LOG_LEVEL_INFO, "seq=500 ts=9000 from source 77: PACSI in NAL 0 did not parse."));
    EXPECT_FALSE(h.decoder()->cache[500].valid);

    // This parser ignores the bytes and reports 7 and 9 where the packet carries 1 and 5, so the
    // slot shows which source was used.
    ZelSvcDecoderSetPacsiParser(h.decoder(), [](ZelSvcDecoder *, const ZelDataBuffer *,
                                                ZelSvcDecoderPacsiInfo *info) -> ZelBool {
        *info = ZelSvcDecoderPacsiInfo{ZEL_TRUE, ZEL_FALSE, ZEL_TRUE, 7, 9};
        return ZEL_TRUE;
    });
    h.SendAll({Packet{501, 9000, svctest::BuildStapA({pacsi, sei})}});
    const ZelSvcDecoderCacheEntry &replaced = h.decoder()->cache[501];
    ASSERT_TRUE(replaced.valid);
    EXPECT_TRUE(replaced.hasPacsi);
    EXPECT_FALSE(replaced.startOfLayer);
    EXPECT_TRUE(replaced.endOfLayer);
    EXPECT_EQ(7, replaced.idrPicId);
    EXPECT_EQ(9, replaced.tl0PicIdx);

    // The packet's own values, 1 and 5, have to come back from here on.
    ZelSvcDecoderSetPacsiParser(h.decoder(), nullptr);
    h.SendAll({Packet{502, 9000, svctest::BuildStapA({pacsi, sei})}});
    const ZelSvcDecoderCacheEntry &standard = h.decoder()->cache[502];
    ASSERT_TRUE(standard.valid);
    EXPECT_EQ(1, standard.idrPicId);
    EXPECT_EQ(5, standard.tl0PicIdx);

    // The standard parser alone: a PACSI without Y parses with no fields; a
    // cut one does not parse.
    ZelSvcDecoderPacsiInfo info;
    ZelDataBuffer nal;
    const Bytes withoutY = {0x7E, 0x80, 0x00, 0x03, 0x00};
    ZelDataBufferConstructWithBytes(&nal, withoutY.data(), (ZelUint32)withoutY.size(), ZelAllocatorGetDefault());
    // Success and the presence of fields are separate answers: a caller has to look at hasPacsi
    // before using the numbers.
    EXPECT_TRUE(ZelSvcDecoderParsePacsi(h.decoder(), &nal, &info));
    EXPECT_FALSE(info.hasPacsi);
    ZelDataBufferDestruct(&nal);
    // Six of the eight bytes end right after TL0PICIDX, so the announced IDRPICID is missing. The
    // same PACSI parsed when it was whole.
    ZelDataBufferConstructWithBytes(&nal, pacsi.data(), 6, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelSvcDecoderParsePacsi(h.decoder(), &nal, &info));
    ZelDataBufferDestruct(&nal);
}

// Fragments that would add up to a NAL unit above the decoder's 100000
// bytes are refused before a reassembly buffer is sized for them.
TEST(SvcDecoderCacheTest, OverlongFragmentRunIsRefusedBeforeReassembly)
{
    PlugInHarness h("H264-SVC");
    ASSERT_NE(nullptr, h.head);
    CapturingListener log;
    // With the two FU-A bytes in front, each packet is 1200 bytes long.
    Bytes body(1198, 0x5A);
    std::vector<Packet> packets;
    // 90 fragments of 1198 bytes make 107820, and the limit is crossed at the 84th (100632). Only
    // the first carries the start bit and only the last the end bit, so the run is complete and
    // its size is the reason for refusal.
    for (int i = 0; i < 90; i++)
    {
        Bytes f = {0x7C, (unsigned char)((i == 0 ? 0x80 : 0) | (i == 89 ? 0x40 : 0) | 5)};
        f.insert(f.end(), body.begin(), body.end());
        packets.push_back(Packet{(ZelUint16)(100 + i), 7000, f});
    }
    h.SendAll(packets);
    EXPECT_EQ(1u, Count(log, ZEL_LOG_LEVEL_INFO,
                        "Fragmented LI NAL unit ts=7000 from source 77 from seq 100 is above 100000 bytes: requesting "
                        "Intra."));
    // The first fragment has given up its bytes, so the refused run is not left waiting in the
    // cache.
    EXPECT_EQ(nullptr, h.decoder()->cache[100].data.block);
    EXPECT_GT(h.receiver.intraRequests.load(), 0);
    EXPECT_TRUE(h.receiver.Frames().empty());
}

// The decode-order checks on hand-made slots.
class SvcDecoderChecksTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so the tests can use d_ without
    // checking it.
    void SetUp() override
    {
        ASSERT_NE(nullptr, h_.head);
        d_ = h_.decoder();
    }
    // Returns a filled slot that is not part of the cache. The caller owns its bytes and has to
    // destruct data. The sequence number 40 and the five bytes of kSlice are what the log messages
    // below name.
    ZelSvcDecoderCacheEntry Slot(ZelUint8 temporalId, ZelUint32 ts, ZelInt64 receivedAgo)
    {
        // Value initialisation leaves every field not set below at zero, so a slot has no PACSI
        // unless a test adds one.
        ZelSvcDecoderCacheEntry e{};
        ZelDataBufferConstructWithBytes(&e.data, kSlice.data(), (ZelUint32)kSlice.size(), ZelAllocatorGetDefault());
        e.kind = 1;
        e.valid = ZEL_TRUE;
        e.seq = 40;
        e.timestamp = ts;
        e.temporalId = temporalId;
        e.hasLayerInfo = ZEL_TRUE;
        // Set back from the current time, which lets a test choose an age without moving the
        // clock.
        e.receiveTime = ZelTimeGetCurrentMonotonicTime() - receivedAgo;
        return e;
    }
    PlugInHarness h_{"H264-SVC"};
    ZelSvcDecoder *d_ = nullptr;
};

TEST_F(SvcDecoderChecksTest, PacketAgeLimitsPerTemporalLevel)
{
    // Levels 1, 2 and 3 have limits of 70, 50 and 30 ms. An age equal to the limit still passes,
    // one nanosecond more does not. Levels 0 and 4 have no limit, so even ten seconds pass.
    struct Case
    {
        ZelUint8 level;
        ZelInt64 ago;
        bool passes;
    } cases[] = {
        {2, 60000000, false}, {1, 60000000, true}, {1, 70000001, false}, {3, 30000000, true},
        {3, 30000001, false}, {4, 10000000000, true}, {0, 10000000000, true},
    };
    CapturingListener log;
    // The checks are internal functions called here from outside, so the test holds the instance's
    // lock around them.
    ZelMutexLock(&d_->lock);
    for (const Case &c : cases)
    {
        ZelSvcDecoderCacheEntry e = Slot(c.level, 1000, c.ago);
        EXPECT_EQ(c.passes, ZelSvcDecoderCheckPacketAge(d_, &e) != 0) << int(c.level) << " " << c.ago;
        // A packet too old to decode gives up its bytes.
        EXPECT_EQ(c.passes, e.data.block != nullptr);
        // Runs for both outcomes, including the slot whose bytes the check has already released.
        ZelDataBufferDestruct(&e.data);
    }
    ZelMutexUnlock(&d_->lock);
    // The layer may be written as S2 or L2, so the two counts are added. Only one case is at level
    // 2, which makes the expected sum 1.
    EXPECT_EQ(1u, Count(log, ZEL_LOG_LEVEL_INFO,
                        "Not decoding S2 packet seq 40 ts 1000 length 5 from source 77: too long since received (60 "
                        "ms)."
                        ) +
                      Count(log, ZEL_LOG_LEVEL_INFO,
                            "Not decoding L2 packet seq 40 ts 1000 length 5 from source 77: too long since received "
                            "(60 ms)."));
}

TEST_F(SvcDecoderChecksTest, FailedEnhancementDecodeNarrowsTheTemporalLevels)
{
    ZelMutexLock(&d_->lock);
    d_->decodingStarted = ZEL_TRUE;
    // 9 is above each level used here, so nothing is excluded before the failure.
    d_->tLayerNeeded = 9;
    ZelSvcDecoderCacheEntry failed = Slot(2, 1000, 0);
    int before = h_.receiver.intraRequests.load();
    ZelSvcDecoderHandleDecodeFailure(d_, &failed.data, &failed, 15);
    // A failure at level 2 leaves level 1 as the highest one still decoded, because higher levels
    // may refer to the lost picture.
    EXPECT_EQ(1, d_->tLayerNeeded);
    // The base is intact, so dropping the upper levels is enough and no intra picture is
    // requested.
    EXPECT_EQ(before, h_.receiver.intraRequests.load());
    // Level 3 did not fail itself but is refused along with 2. A refused slot also gives up its
    // bytes.
    for (ZelUint8 level : {0, 1, 2, 3})
    {
        ZelSvcDecoderCacheEntry e = Slot(level, 2000, 0);
        EXPECT_EQ(level <= 1, ZelSvcDecoderCheckTLayer(d_, &e) != 0) << int(level);
        EXPECT_EQ(level <= 1, e.data.block != nullptr) << int(level);
        ZelDataBufferDestruct(&e.data);
    }
    ZelSvcDecoderCacheEntry base = Slot(0, 1000, 0);
    ZelSvcDecoderHandleDecodeFailure(d_, &base.data, &base, 15);
    // Losing a base picture cannot be answered by dropping levels. The limit is opened again to 8,
    // above the highest level a three-bit temporal id can name, and an intra picture is requested
    // instead.
    EXPECT_EQ(8, d_->tLayerNeeded);
    EXPECT_EQ(before + 1, h_.receiver.intraRequests.load());
    ZelDataBufferDestruct(&failed.data);
    ZelDataBufferDestruct(&base.data);
    ZelMutexUnlock(&d_->lock);
}

TEST_F(SvcDecoderChecksTest, Tl0IndexTwoAheadStopsTheBase)
{
    ZelMutexLock(&d_->lock);
    // Sets up one layer whose last base picture had index 7 and IDR id 3 at timestamp 1000. All
    // the cases are measured against it.
    d_->tIdCount = 1;
    d_->tIdLayers[0].count = 1;
    d_->targetLayers = 1;
    d_->activeLayers = 1;
    d_->tl0Layers = 1;
    d_->tl0Valid[0] = ZEL_TRUE;
    d_->tl0PicIdx[0] = 7;
    d_->idrPicId[0] = 3;
    d_->tl0Ts = 1000;
    // A base packet may carry the next index, 8, or repeat 7 at the same timestamp as part of the
    // same picture. Index 9 means that 8 was lost, and another IDR id means that the IDR picture
    // it belongs to was missed. A level 1 packet names the base it builds on, so it passes with 7
    // and not with 8.
    struct Case
    {
        ZelUint8 level;
        ZelUint8 index;
        ZelUint16 idr;
        ZelUint32 ts;
        bool passes;
    } cases[] = {
        {0, 8, 3, 4600, true},   {0, 9, 3, 8200, false}, {0, 8, 4, 4600, false},
        {1, 7, 3, 2800, true},   {1, 8, 3, 2800, false}, {0, 7, 3, 1000, true},
    };
    for (const Case &c : cases)
    {
        ZelSvcDecoderCacheEntry e = Slot(c.level, c.ts, 0);
        e.hasPacsi = ZEL_TRUE;
        e.tl0PicIdx = c.index;
        e.idrPicId = c.idr;
        // Passing index 8 does not move the stored 7: the next case, 9, is still refused, and the
        // last one still matches 7. The check compares and leaves the update to others.
        EXPECT_EQ(c.passes, ZelSvcDecoderCheckTl0Index(d_, &e) != 0)
            << int(c.level) << " " << int(c.index) << " " << c.idr;
        ZelDataBufferDestruct(&e.data);
    }
    // The same index at another timestamp asks for an intra picture.
    int before = h_.receiver.intraRequests.load();
    // Index 7 matches the last base picture, but timestamp 9999 shows that this is a different
    // one, so the index alone cannot be relied on.
    ZelSvcDecoderCacheEntry e = Slot(0, 9999, 0);
    e.hasPacsi = ZEL_TRUE;
    e.tl0PicIdx = 7;
    e.idrPicId = 3;
    EXPECT_FALSE(ZelSvcDecoderCheckTl0Index(d_, &e));
    // Exactly one request, counted from just before the call, so requests caused by the cases
    // above do not matter.
    EXPECT_EQ(before + 1, h_.receiver.intraRequests.load());
    ZelDataBufferDestruct(&e.data);
    ZelMutexUnlock(&d_->lock);
}
}  // namespace
