/*
 * Writes RTCP subpackets and whole compound packets to octets and parses datagrams back, comparing
 * both with wire forms worked out by hand. A test builds a record through one member of
 * ZelRtcpSubpacket, then writes it alone or appends it to the fixture's packet. Parse fills that
 * packet from a datagram and At reads its records, while network receives what the packet writes.
 * Many datagrams open with kRr, which matches the report block made by Block.
 */
#include <cstring>

#include "ZelMediaTestSupport.h"
#include "ZelRtcpPacket.h"
#include "ZelTime.h"

using namespace zelmediatest;

namespace {

class ZelRtcpPacketTest : public MediaTest
{
protected:
    void SetUp() override
    {
        ZelRtcpPacketConstruct(&packet, alloc.Get());
        ZelStringConstructDefault(&network, alloc.Get());
    }
    void TearDown() override
    {
        ZelStringDestruct(&network);
        ZelRtcpPacketDestruct(&packet);
        MediaTest::TearDown();
    }

    // Holds the writer to the length computed in advance. EXPECT is used because ASSERT cannot
    // return from a function with a result.
    Bytes Write(const ZelRtcpSubpacket *s)
    {
        ZelString out;
        ZelStringConstructDefault(&out, alloc.Get());
        EXPECT_TRUE(ZelRtcpSubpacketWritePacket(s, &out, ZEL_FALSE));
        EXPECT_EQ(ZelStringLength(&out), ZelRtcpSubpacketGetPacketLength(s));
        Bytes bytes = Of(&out);
        ZelStringDestruct(&out);
        return bytes;
    }
    // Returns the result instead of expecting success, since malformed datagrams come through here
    // too. The string is gone before the caller looks at packet, so the records may not depend on
    // it.
    bool Parse(const Bytes &datagram)
    {
        ZelString s;
        Str(&s, datagram);
        bool ok = ZelRtcpPacketAssignFromNetworkPacket(&packet, &s);
        ZelStringDestruct(&s);
        return ok;
    }
    ZelRtcpSubpacket *At(ZelUint32 i) { return ZelRtcpPacketGetSubpacket(&packet, i); }
    ZelRtcpReportBlock Block(ZelUint32 ssrc)
    {
        ZelRtcpReportBlock b;
        ZelRtcpReportBlockConstructDefault(&b);
        b.ssrc = ssrc;
        // -1 lost goes out as FF FF FF, 70000 needs more than 16 bits and so shows a cycle in the
        // sequence number, and 65536 is one second of DLSR.
        b.fractionLost = 3;
        ZelRtcpReportBlockSetCumulativeLost(&b, -1);
        b.extendedHighestSequence = 70000;
        b.jitter = 12;
        b.lastSr = 0x12345678;
        b.delaySinceLastSr = 65536;
        return b;
    }
    // s is destructed after the append, so the packet must own its copy. The size is 28 octets
    // plus 24 per block.
    void AppendSr(ZelUint32 blocks)
    {
        ZelRtcpSubpacket s;
        ZelRtcpSrConstructDefault(&s.sr, alloc.Get());
        s.sr.ssrc = 0x1234;
        for (ZelUint32 i = 0; i < blocks; i++)
        {
            ZelRtcpReportBlock b = Block(0x5555 + i);
            ZelRtcpSrAddReportBlock(&s.sr, &b);
        }
        ASSERT_TRUE(ZelRtcpPacketAppendSubpacket(&packet, &s));
        ZelRtcpSubpacketDestruct(&s);
    }
    // 12 octets on the wire: header, one source, and the reason as a length octet with three
    // letters.
    void AppendBye(ZelUint32 ssrc)
    {
        ZelRtcpSubpacket s;
        ZelRtcpByeConstructDefault(&s.bye, alloc.Get());
        ZelVector_ZelUint32PushBack(&s.bye.sources, &ssrc);
        ZelStringAssignCStr(&s.bye.reason, "bye");
        ASSERT_TRUE(ZelRtcpPacketAppendSubpacket(&packet, &s));
        ZelRtcpSubpacketDestruct(&s);
    }

    ZelRtcpPacket packet;
    // Holds the latest datagram written; a new write replaces the old content.
    ZelString network;
};

// 0x81 is version 2 with one block, 0xC9 is type 201, and the length 7 is 32 octets in words less
// one.
const Bytes kRr = Concat({Hex("81 C9 00 07"), Be32(0x1234), Be32(0x5555), Hex("03 FF FF FF"), Be32(70000), Be32(12),
                          Be32(0x12345678), Be32(65536)});

TEST_F(ZelRtcpPacketTest, ReportSubpacketsHaveTheirWireForms)
{
    ZelRtcpSubpacket s;
    ZelRtcpSrConstructDefault(&s.sr, alloc.Get());
    s.sr.ssrc = 0x1234;
    s.sr.ntpTimestamp = (3800000000ull << 32) | 0x80000000u;
    // Without blocks a sender report is 4 + 4 + 20 octets; 28 / 4 - 1 gives the length field 6.
    EXPECT_EQ(Write(&s).size(), 28u);
    EXPECT_EQ(Write(&s)[3], 6) << "length field";
    ZelRtcpReportBlock b1 = Block(1), b2 = Block(2);
    ZelRtcpSrAddReportBlock(&s.sr, &b1);
    ZelRtcpSrAddReportBlock(&s.sr, &b2);
    Bytes sr = Write(&s);
    ASSERT_EQ(sr.size(), 76u);
    // Two blocks of 24 octets make 76, so the length field is 76 / 4 - 1 = 18 = 0x12. The
    // comparison stops after the upper NTP word.
    EXPECT_EQ(Bytes(sr.begin(), sr.begin() + 12), Concat({Hex("82 C8 00 12 00 00 12 34"), Be32(3800000000u)}));
    ZelRtcpSubpacketDestruct(&s);

    ZelRtcpRrConstructDefault(&s.rr, alloc.Get());
    s.rr.ssrc = 0x1234;
    ZelRtcpReportBlock b = Block(0x5555);
    ZelRtcpRrAddReportBlock(&s.rr, &b);
    EXPECT_EQ(Write(&s), kRr);
    ZelRtcpSubpacketDestruct(&s);

    ZelRtcpSdesConstructDefault(&s.sdes, alloc.Get());
    ZelRtcpSdesChunk chunk;
    ZelRtcpSdesChunkConstruct(&chunk, 0x1234, alloc.Get());
    ZelRtcpSdesChunkAddItem(&chunk, ZEL_RTCP_SDES_CNAME, "user@host1", 10);
    ZelRtcpSdesAddChunk(&s.sdes, &chunk);
    ZelRtcpSdesChunkDestruct(&chunk);
    // The SSRC and the item fill 16 octets exactly, yet a chunk has to end with at least one zero
    // octet, so a whole word of zeros follows.
    EXPECT_EQ(Write(&s), Concat({Hex("81 CA 00 05 00 00 12 34 01 0A"), Bytes{'u', 's', 'e', 'r', '@', 'h', 'o', 's', 't', '1'},
                                 Hex("00 00 00 00")}));
    ZelRtcpSubpacketDestruct(&s);

    struct ByeCase
    {
        const char *reason;
        // An empty reason is left out altogether. Otherwise a length octet and the text are filled
        // up to a word: 1 + 3 stays 4, 1 + 4 becomes 8.
        size_t length;
    } byes[] = {{"", 8}, {"abc", 12}, {"abcd", 16}};
    for (const ByeCase &c : byes)
    {
        ZelVector_ZelUint32 sources;
        ZelVector_ZelUint32ConstructDefault(&sources, alloc.Get());
        ZelUint32 one = 0x1234;
        ZelVector_ZelUint32PushBack(&sources, &one);
        ZelString reason;
        ZelStringConstructCStr(&reason, c.reason, alloc.Get());
        ASSERT_NE(ZelRtcpByeConstructFull(&s.bye, &sources, &reason, alloc.Get()), nullptr);
        Bytes bye = Write(&s);
        EXPECT_EQ(bye.size(), c.length) << c.reason;
        // The padding bit 0x20 stays clear, because the fill belongs to the reason and is not RTCP
        // padding.
        EXPECT_EQ(bye[0], 0x81);
        ZelRtcpSubpacketDestruct(&s);
        ZelStringDestruct(&reason);
        ZelVector_ZelUint32Destruct(&sources);
    }

    ZelString name, data;
    ZelStringConstructCStr(&name, "TEST", alloc.Get());
    ZelStringConstructCStr(&data, "xyz", alloc.Get());
    ASSERT_NE(ZelRtcpAppConstructFull(&s.app, 0x1234, &name, &data, alloc.Get()), nullptr);
    // The data is filled with zeros to a word, so xyz takes four octets.
    EXPECT_EQ(Write(&s), Concat({Hex("80 CC 00 03 00 00 12 34"), Bytes{'T', 'E', 'S', 'T', 'x', 'y', 'z', 0}}));
    ZelRtcpSubpacketDestruct(&s);

    ZelStringAssignCStrLen(&data, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    ASSERT_NE(ZelRtcpUnknownConstructFull(&s.unknown, 199, 31, &data, alloc.Get()), nullptr);
    // The count 31 fills the low five bits: 0x80 | 0x1F = 0x9F.
    EXPECT_EQ(Write(&s), Hex("9F C7 00 02 01 02 03 04 05 06 07 08"));
    ZelRtcpSubpacketDestruct(&s);
    ZelStringDestruct(&name);
    ZelStringDestruct(&data);
}

TEST_F(ZelRtcpPacketTest, ValidatingConstructorsRefuseWithTheirMessages)
{
    ZelRtcpSubpacket s;
    ZelString empty, five, six;
    ZelStringConstructDefault(&empty, alloc.Get());
    ZelStringConstructCStr(&five, "FIVEE", alloc.Get());
    ZelStringConstructCStr(&six, "sixsix", alloc.Get());
    ZelVector_ZelUint32 none;
    ZelVector_ZelUint32ConstructDefault(&none, alloc.Get());

    // Each refused constructor returns null, and s goes straight on to the next without a
    // destruct.
    EXPECT_EQ(ZelRtcpByeConstructFull(&s.bye, &none, &empty, alloc.Get()), nullptr);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Number of sources for bye subpacket is not in the range 1 -- 31."), 1u);
    EXPECT_EQ(ZelRtcpAppConstructFull(&s.app, 1, &five, &empty, alloc.Get()), nullptr);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Length of application name is not equal to 4"), 1u);
    // 203 is BYE, which has a record of its own.
    EXPECT_EQ(ZelRtcpUnknownConstructFull(&s.unknown, 203, 0, &empty, alloc.Get()), nullptr);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Type field for unknown subpacket is actually a known type"), 1u);
    EXPECT_EQ(ZelRtcpRtpfbUnknownConstructFull(&s.rtpfbUnknown, 3, 1, 2, &empty, alloc.Get()), nullptr);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Type field for unknown feedback is actually a known type"), 1u);
    // FMT 7 passes as unknown, so it is the six octets of data that are refused.
    EXPECT_EQ(ZelRtcpPsfbUnknownConstructFull(&s.psfbUnknown, 7, 1, 2, &six, alloc.Get()), nullptr);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Length of Payload Specific Feedback data is not a multiple of 4"), 1u);

    // A BYE without sources can be neither measured nor written.
    ZelRtcpByeConstructDefault(&s.bye, alloc.Get());
    // The default constructor does not check the sources, so the writer has to. Length 0 marks a
    // subpacket that cannot be written, and the output stays empty.
    EXPECT_EQ(ZelRtcpSubpacketGetPacketLength(&s), 0u);
    EXPECT_FALSE(ZelRtcpSubpacketWritePacket(&s, &network, ZEL_FALSE));
    EXPECT_EQ(ZelStringLength(&network), 0u);
    ZelRtcpSubpacketDestruct(&s);

    ZelRtcpReportBlock b;
    const struct
    {
        ZelInt32 in;
        ZelUint32 stored;
    } lost[] = {{-1, 0xFFFFFF}, {-9000000, 0x800000}, {9000000, 0x7FFFFF}, {42, 42}};
    for (const auto &c : lost)
    {
        // The value is clamped to signed 24 bits, -8388608 to 8388607, and stored without its
        // upper octet. Cutting off the octet alone would turn 9000000 into a negative loss.
        ZelRtcpReportBlockSetCumulativeLost(&b, c.in);
        EXPECT_EQ(b.cumulativeLost, c.stored) << c.in;
    }
    ZelVector_ZelUint32Destruct(&none);
    ZelStringDestruct(&empty);
    ZelStringDestruct(&five);
    ZelStringDestruct(&six);
}

TEST_F(ZelRtcpPacketTest, FeedbackSubpacketsHaveTheirWireForms)
{
    ZelRtcpSubpacket s;
    ZelRtcpRtpfbNackConstruct(&s.nack, 0x1234, 0x5678, 1000, 0x0005, alloc.Get());
    // 1000 is 0x03E8. Bits 0 and 2 of the mask report 1001 and 1003 lost as well.
    EXPECT_EQ(Write(&s), Hex("81 CD 00 03 00 00 12 34 00 00 56 78 03 E8 00 05"));

    ZelRtcpPsfbPliConstruct(&s.pli, 0x1234, 0x5678);
    EXPECT_EQ(Write(&s), Hex("81 CE 00 02 00 00 12 34 00 00 56 78"));

    ZelRtcpPsfbSliConstructDefault(&s.sli, alloc.Get());
    ZelRtcpPsfbSliAddEntry(&s.sli, 8191, 1, 63);
    // An entry packs 13, 13 and 6 bits: 8191 << 19 | 1 << 6 | 63 is 0xFFF8007F.
    EXPECT_EQ(Write(&s), Hex("82 CE 00 03 00 00 00 00 00 00 00 00 FF F8 00 7F"));
    ZelRtcpSubpacketDestruct(&s);

    ZelRtcpPsfbRpsiConstructDefault(&s.rpsi, alloc.Get());
    s.rpsi.payloadType = 96;
    s.rpsi.paddingBits = 2;
    ZelStringAssignCStrLen(&s.rpsi.bitString, "\x01\x02\xFC", 3);
    Bytes rpsi = Write(&s);
    EXPECT_EQ(rpsi.size(), 20u);
    // Two octets of header and three of bits need three more to fill the words. With the two
    // unused bits of 0xFC that makes 24 + 2 = 26 = 0x1A padding bits; 0x60 is payload type 96.
    EXPECT_EQ(Bytes(rpsi.begin() + 12, rpsi.end()), Hex("1A 60 01 02 FC 00 00 00"));
    ZelStringAssignCStrLen(&s.rpsi.bitString, "", 0);
    s.rpsi.paddingBits = 16;
    rpsi = Write(&s);
    // With no bits at all, the 16 padding bits are the two zero octets behind the payload type.
    EXPECT_EQ(Bytes(rpsi.begin() + 12, rpsi.end()), Hex("10 60 00 00"));
    ZelRtcpSubpacketDestruct(&s);

    ZelRtcpPsfbFirConstructDefault(&s.fir, alloc.Get());
    s.fir.senderSsrc = 0x1234;
    ZelRtcpPsfbFirAddEntry(&s.fir, 0x5678, 7);
    ZelRtcpPsfbFirAddEntry(&s.fir, 0x9ABC, 8);
    // The target SSRCs are in the entries, eight octets each with the sequence number and three
    // zeros, so the media SSRC in the common header stays 0.
    EXPECT_EQ(Write(&s), Hex("84 CE 00 06 00 00 12 34 00 00 00 00 00 00 56 78 07 00 00 00 00 00 9A BC 08 00 00 00"));
    ZelRtcpSubpacketDestruct(&s);

    ZelRtcpPsfbAfbAbafbConstruct(&s.abafb, 0x1234, 1, 2, 3, 4, 5, -1500, 1000000, alloc.Get());
    // The first word after the SSRCs is the letters 51 68 and the kind 1. The negative value goes
    // out in two's complement: -1500 is FF FF FA 24.
    EXPECT_EQ(Write(&s), Hex("8F CE 00 0A 00 00 12 34 00 00 00 00 51 68 00 01 00 00 00 01 00 00 00 02 00 00 00 03"
                             " 00 00 00 04 00 00 00 05 FF FF FA 24 00 0F 42 40"));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Average arrival difference is 0"), 0u);
    // Zero is still written, with a warning. Write also asks for the length, so the single message
    // shows that measuring does not warn.
    s.abafb.averageArrivalDifference = 0;
    Write(&s);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Average arrival difference is 0 when encoding a PSFB AFB ABAFB packet."), 1u);

    ZelRtcpPsfbAfbAlbrConstruct(&s.albr, 0x1234, 500000, alloc.Get());
    // The same letters with kind 2; 500000 is 0x0007A120.
    EXPECT_EQ(Write(&s), Hex("8F CE 00 04 00 00 12 34 00 00 00 00 51 68 00 02 00 07 A1 20"));

    ZelRtcpRtpfbOldAbafbConstruct(&s.oldAbafb, 0x1234, 1, 2, 3, 4, 5, alloc.Get());
    // The older form is a transport feedback message, type 205 with FMT 30, and has no letters or
    // kind in front of its five values.
    EXPECT_EQ(Write(&s), Hex("9E CD 00 07 00 00 12 34 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04"
                             " 00 00 00 05"));
}

// The monotonic clock the ABAFB delay reads, moved by the test.
ZelTime g_now = 0;
ZelTime ReadNow(void *)
{
    return g_now;
}

TEST_F(ZelRtcpPacketTest, AbafbDelayMeasuredAtWriteTimeReadsTheInjectedClock)
{
    // Above 2^32 ns on purpose, so the upper half of the start time passed below is 1 and a lost
    // half would show.
    g_now = 5000000000;
    ZelTimeSetMonotonicHook(ReadNow, nullptr);
    ZelRtcpSubpacket s;
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    ZelRtcpPsfbAfbAbafbConstructWithDelayStart(&s.abafb, 1, 2, (ZelUint32)start, (ZelUint32)(start >> 32), 3, 4, 5, 6,
                                               7, alloc.Get());
    // 2.5 ms in nanoseconds. The delay goes out in microseconds, hence 2500 below.
    g_now += 2500000;
    Bytes abafb = Write(&s);
    // Offset 20 is the second value: 12 octets of header and SSRCs, 4 of letters and kind, and 4
    // of the first value.
    EXPECT_EQ(Bytes(abafb.begin() + 20, abafb.begin() + 24), Be32(2500));
    g_now += 1000000;
    EXPECT_EQ(ZelRtcpPsfbAfbAbafbGetDelay(&s.abafb), 3500u) << "each write measures again";
    // Taken out before the first ASSERT of the test, so a failure below cannot leave the hook in
    // place.
    ZelTimeSetMonotonicHook(nullptr, nullptr);

    // A received one carries the delay as sent.
    ASSERT_TRUE(Parse(Concat({kRr, abafb})));
    ASSERT_EQ(ZelRtcpPacketGetCount(&packet), 2u);
    EXPECT_FALSE(ZelRtcpPsfbAfbAbafbGetDelayAtWriteTime(&At(1)->abafb));
    EXPECT_EQ(ZelRtcpPsfbAfbAbafbGetDelay(&At(1)->abafb), 2500u);
}

TEST_F(ZelRtcpPacketTest, WritesOnlyPacketsThatOpenWithAReport)
{
    ZelRtcpSubpacket s;
    ZelRtcpSdesConstructDefault(&s.sdes, alloc.Get());
    // Appending accepts an SDES in first place; the rule about the leading report is applied when
    // the packet is measured, written or assigned.
    ZelRtcpPacketAppendSubpacket(&packet, &s);
    ZelRtcpSubpacketDestruct(&s);
    EXPECT_EQ(ZelRtcpPacketGetFullNetworkPacketLength(&packet), 0u);
    EXPECT_FALSE(ZelRtcpPacketGetFullNetworkPacket(&packet, &network));
    ZelRtcpPacket copy;
    ZelRtcpPacketConstruct(&copy, alloc.Get());
    EXPECT_FALSE(ZelRtcpPacketAssign(&copy, &packet));
    ZelUint32 next = 0;
    EXPECT_FALSE(ZelRtcpPacketGetPartialNetworkPacket(&packet, &network, 0, 1300, nullptr, &next));

    ZelRtcpPacket prefix;
    ZelRtcpPacketConstruct(&prefix, alloc.Get());
    ZelRtcpRrConstructDefault(&s.rr, alloc.Get());
    ZelRtcpPacketAppendSubpacket(&prefix, &s);
    ZelRtcpSubpacketDestruct(&s);
    // The prefix supplies the report, so the same SDES may now go out.
    EXPECT_TRUE(ZelRtcpPacketGetPartialNetworkPacket(&packet, &network, 0, 1300, &prefix, &next));
    // next is the index of the first subpacket not yet sent; here it equals the count, so nothing
    // remains.
    EXPECT_EQ(next, 1u);
    // 8 octets for a report without blocks and 4 for an SDES without chunks.
    EXPECT_EQ(ZelStringLength(&network), 12u) << "the RR prefix, then the SDES";
    ZelRtcpPacketDestruct(&prefix);
    ZelRtcpPacketDestruct(&copy);
}

TEST_F(ZelRtcpPacketTest, SplitsAtTheMaximumSizeAndSendsAnOversizedSubpacketAlone)
{
    AppendSr(1);
    AppendBye(1);
    AppendBye(2);
    ZelUint32 next = 0;
    // 52 + 12 + 12 = 76 fits into 100, so all three go out together.
    ASSERT_TRUE(ZelRtcpPacketGetPartialNetworkPacket(&packet, &network, 0, 100, nullptr, &next));
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(ZelStringLength(&network), 76u);
    // 52 + 12 = 64 passes 60, so the packet is cut at a subpacket boundary after the SR.
    ASSERT_TRUE(ZelRtcpPacketGetPartialNetworkPacket(&packet, &network, 0, 60, nullptr, &next));
    EXPECT_EQ(next, 1u);
    EXPECT_EQ(ZelStringLength(&network), 52u);

    // An SR of 31 blocks and 600 octets of profile extensions (1372 octets)
    // cannot fit 1300 even alone: it goes out by itself, after the prefix.
    ZelRtcpPacketTruncate(&packet, 0);
    // 28 + 31 * 24 + 600 = 1372.
    AppendSr(31);
    AppendBye(1);
    ZelString extensions;
    ZelStringConstructDefault(&extensions, alloc.Get());
    ZelStringAppendN(&extensions, 600, 'x');
    ZelRtcpSrSetExtensions(&At(0)->sr, &extensions);
    ZelStringDestruct(&extensions);
    ASSERT_EQ(ZelRtcpSubpacketGetPacketLength(At(0)), 1372u);
    ZelRtcpPacket prefix;
    ZelRtcpPacketConstruct(&prefix, alloc.Get());
    ZelRtcpSubpacket rr;
    ZelRtcpRrConstructDefault(&rr.rr, alloc.Get());
    ZelRtcpPacketAppendSubpacket(&prefix, &rr);
    ZelRtcpSubpacketDestruct(&rr);
    ASSERT_TRUE(ZelRtcpPacketGetPartialNetworkPacket(&packet, &network, 0, 1300, &prefix, &next));
    EXPECT_EQ(next, 1u);
    // The prefix is not given up for the oversized subpacket: 1380 octets go out against a limit
    // of 1300, and the warning says so.
    EXPECT_EQ(ZelStringLength(&network), 8u + 1372);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Partial network packet must violate maxSize 1300: first subpacket 0 (type "
                                            "200) is 1372 bytes (after 8 byte prefix)"),
              1u);
    // Sending continues from the index returned before. The prefix goes in again, so this datagram
    // also opens with a report.
    ASSERT_TRUE(ZelRtcpPacketGetPartialNetworkPacket(&packet, &network, 1, 1300, &prefix, &next));
    EXPECT_EQ(next, 2u) << "the BYE follows in the next datagram";
    ZelRtcpPacketDestruct(&prefix);
}

TEST_F(ZelRtcpPacketTest, FramingFaultsRejectTheDatagram)
{
    // 0xA1 is 0x81 with the padding bit. The length 1 covers the header and the source; the
    // padding octets are added behind it in the cases.
    Bytes byeP = Concat({Hex("A1 CB 00 01"), Be32(7)});
    const struct
    {
        const char *name;
        // Version 1 has 01 in the top two bits. The cut report still claims 32 octets while 28 are
        // there, and three octets are too few for a header. The last padding octet gives the
        // padding's size, so 3 does not match the four octets present.
        Bytes datagram;
        bool ok;
        ZelUint32 count;
    } cases[] = {
        {"empty", {}, false, 0},
        {"version 1", Concat({Hex("41 C9 00 07"), Bytes(kRr.begin() + 4, kRr.end())}), false, 0},
        {"length past the datagram", Bytes(kRr.begin(), kRr.end() - 4), false, 0},
        {"three stray octets", Concat({kRr, Hex("80 C8 00")}), false, 0},
        {"padding after the last subpacket", Concat({kRr, byeP, Hex("00 00 00 04")}), true, 2},
        {"padding count one short", Concat({kRr, byeP, Hex("00 00 00 03")}), false, 0},
        {"padding inside the length", Concat({kRr, Hex("A1 CB 00 02"), Be32(7), Hex("00 00 00 04")}), false, 0},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(Parse(c.datagram), c.ok) << c.name;
        // The count is compared for accepted datagrams only.
        if (c.ok)
        {
            EXPECT_EQ(ZelRtcpPacketGetCount(&packet), c.count) << c.name;
        }
    }
}

TEST_F(ZelRtcpPacketTest, ReadsWhatStandardPeersSend)
{
    // A generic NACK with two FCI entries (RFC 4585 6.2.1) gives two records.
    ASSERT_TRUE(Parse(Concat({kRr, Hex("81 CD 00 04 00 00 12 34 00 00 56 78 03 E8 00 05 07 D0 80 00")})));
    // A record holds a single entry, so the RR and two NACKs make three, and both NACKs carry the
    // SSRCs of the common header.
    ASSERT_EQ(ZelRtcpPacketGetCount(&packet), 3u);
    EXPECT_EQ(At(1)->nack.pid, 1000);
    EXPECT_EQ(At(1)->nack.blp, 5);
    EXPECT_EQ(At(2)->nack.pid, 2000);
    // Bit 15 of the mask stands for 16 after the PID, here packet 2016.
    EXPECT_EQ(At(2)->nack.blp, 0x8000);
    EXPECT_EQ(At(2)->nack.mediaSsrc, 0x5678u);

    // An SDES item of type 12 is skipped; the chunk keeps its CNAME.
    ASSERT_TRUE(Parse(Concat({kRr, Hex("81 CA 00 04 00 00 12 34 0C 02 61 62 01 04 63 6E 61 6D 00 00")})));
    ASSERT_EQ(ZelRtcpPacketGetCount(&packet), 2u);
    const ZelRtcpSdesChunk *chunk = At(1)->sdes.chunks.begin;
    // The unknown item is stepped over by its length octet 2, which puts the reader on the CNAME
    // behind it.
    ASSERT_EQ(ZelVector_ZelRtcpSdesItemSize(&chunk->items), 1u);
    EXPECT_EQ(chunk->items.begin->type, ZEL_RTCP_SDES_CNAME);
    EXPECT_TRUE(ZelStringEqualCStr(&chunk->items.begin->value, "cnam"));

    // A chunk without items, and a BYE without sources (RFC 3550 6.6).
    ASSERT_TRUE(Parse(Concat({kRr, Hex("81 CA 00 02 00 00 12 34 00 00 00 00"), Hex("80 CB 00 00")})));
    ASSERT_EQ(ZelRtcpPacketGetCount(&packet), 3u);
    EXPECT_EQ(ZelVector_ZelRtcpSdesItemSize(&At(1)->sdes.chunks.begin->items), 0u);
    EXPECT_EQ(At(2)->packetType, ZEL_RTCP_PT_BYE);
    // Accepted when parsed, although the writer refuses a BYE without sources.
    EXPECT_EQ(ZelVector_ZelUint32Size(&At(2)->bye.sources), 0u);

    // An RFC 5104 TMMBR sent under FMT 3 and a PLI with extra octets are left
    // out; the RR before them and the FIR after them are kept.
    log.Clear();
    ASSERT_TRUE(Parse(Concat({kRr, Hex("83 CD 00 05 00 00 12 34 00 00 00 00 00 00 99 99 04 00 00 00 00 00 00 00"),
                              Hex("81 CE 00 03 00 00 12 34 00 00 56 78 00 00 00 00"),
                              Hex("84 CE 00 04 00 00 12 34 00 00 00 00 00 00 56 78 07 00 00 00")})));
    // A subpacket with an unexpected body costs only itself: its length field still leads to the
    // next one. The other faults, in the framing, reject the whole datagram.
    ASSERT_EQ(ZelRtcpPacketGetCount(&packet), 2u);
    EXPECT_EQ(At(0)->packetType, ZEL_RTCP_PT_RR);
    EXPECT_EQ(At(0)->rr.ssrc, 0x1234u);
    EXPECT_EQ(At(1)->fir.entries.begin->sequenceNumber, 7);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Leaving out RTCP subpacket of type 205"), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Leaving out RTCP subpacket of type 206"), 1u);
}

TEST_F(ZelRtcpPacketTest, UnknownIdentifiersAreWrittenBackByteForByte)
{
    Bytes datagram = Concat({kRr, Hex("9F C7 00 02 01 02 03 04 05 06 07 08"),                    // packet type 199
                             Hex("87 CD 00 03 00 00 12 34 00 00 56 78 AA BB CC DD"),              // RTPFB FMT 7
                             Hex("8B CE 00 03 00 00 12 34 00 00 56 78 11 22 33 44"),              // PSFB FMT 11
                             Hex("8F CE 00 03 00 00 12 34 00 00 56 78 51 68 00 07"),              // "Qh" kind 7
                             Hex("8F CE 00 04 00 00 12 34 00 00 56 78 4D 53 56 49 00 01 02 03"),  // other letters
                             Hex("80 CC 00 03 00 00 12 34 54 45 53 54 64 61 74 61")});            // APP
    ASSERT_TRUE(Parse(datagram));
    ASSERT_EQ(ZelRtcpPacketGetCount(&packet), 7u);
    // Index 4 has the engine's letters but the kind 7. It parses as an AFB with kind 0 and keeps
    // its data for writing.
    EXPECT_EQ(At(4)->afb.afbKind, 0) << "an AFB not of the engine's kinds is kept opaque";
    ASSERT_TRUE(ZelRtcpPacketGetFullNetworkPacket(&packet, &network));
    // Comparing the whole datagram also covers lengths, counts and order, so an altered or dropped
    // subpacket fails here.
    EXPECT_EQ(Of(&network), datagram);
}

TEST_F(ZelRtcpPacketTest, ParsingReusesTheRecordsOfTheLastDatagram)
{
    Bytes sdes = Hex("81 CA 00 05 00 00 12 34 01 0A 75 73 65 72 40 68 6F 73 74 31 00 00 00 00");
    // Five records first, so that the shorter datagrams below find slots already there.
    Bytes five = Concat({kRr, sdes, Hex("81 CE 00 02 00 00 12 34 00 00 56 78"), Hex("80 CB 00 00"),
                         Hex("81 CE 00 02 00 00 12 34 00 00 56 78")});
    ASSERT_TRUE(Parse(five));
    ASSERT_EQ(ZelRtcpPacketGetCount(&packet), 5u);
    ZelRtcpSubpacket *first = At(0);
    // The address of the characters themselves; if it is unchanged later, the string was filled in
    // place and not allocated again.
    const char *cname = ZelStringCStr(&At(1)->sdes.chunks.begin->items.begin->value);

    ASSERT_TRUE(Parse(Concat({kRr, sdes})));
    ASSERT_EQ(ZelRtcpPacketGetCount(&packet), 2u);
    EXPECT_EQ(At(0), first) << "the same storage";
    EXPECT_EQ(ZelStringCStr(&At(1)->sdes.chunks.begin->items.begin->value), cname) << "the CNAME reused in place";

    // The slots have their size by now. Parse allocates one string per call for the datagram, so
    // three calls may add three allocations and the records none.
    long calls = alloc.Calls();
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(Parse(Concat({kRr, sdes})));
    EXPECT_EQ(alloc.Calls() - calls, 3) << "only each test datagram's own string";

    // An SR slot that now receives a NACK becomes a NACK.
    ASSERT_TRUE(Parse(Concat({kRr, Hex("81 CD 00 03 00 00 12 34 00 00 56 78 03 E8 00 05")})));
    // Slot 1 last held an SDES with a chunk and a string, which has to give way when a record of
    // another kind takes the slot.
    EXPECT_EQ(At(1)->feedback.fmt, ZEL_RTCP_RTPFB_NACK);
}

TEST_F(ZelRtcpPacketTest, CopiesAndAssignsThroughTheRecordOperations)
{
    AppendSr(2);
    AppendBye(9);
    ZelRtcpSubpacket fir;
    ZelRtcpPsfbFirConstructDefault(&fir.fir, alloc.Get());
    ZelRtcpPsfbFirAddEntry(&fir.fir, 1, 2);
    ZelRtcpPacketAppendSubpacket(&packet, &fir);
    ZelRtcpSubpacketDestruct(&fir);

    // A second allocator, so that memory taken for the copy can be told apart from the fixture's.
    ZelRuntimeTestAllocator other;
    ZelRtcpPacket copy;
    ASSERT_NE(ZelRtcpPacketConstructCopy(&copy, &packet, other.Get()), nullptr);
    ASSERT_TRUE(ZelRtcpPacketGetFullNetworkPacket(&packet, &network));
    // Kept aside because the next write replaces the content of network.
    Bytes original = Of(&network);
    ASSERT_TRUE(ZelRtcpPacketGetFullNetworkPacket(&copy, &network));
    EXPECT_EQ(Of(&network), original);
    // The subpackets inside the copy have to use the copy's allocator too, not the one of their
    // source.
    EXPECT_EQ(ZelRtcpSubpacketGetAllocator(ZelRtcpPacketGetSubpacket(&copy, 0)), other.Get());

    // Assigning a shorter packet keeps the common slots and drops the rest.
    ZelRtcpPacketTruncate(&packet, 1);
    // The source still opens with its SR after the cut, as assignment requires.
    ASSERT_TRUE(ZelRtcpPacketAssign(&copy, &packet));
    EXPECT_EQ(ZelRtcpPacketGetCount(&copy), 1u);
    ZelRtcpPacketDestruct(&copy);
    // Reaches 0 only if the copied records, the two slots dropped by the assignment and the
    // reassigned one have all been released to the allocator they came from.
    EXPECT_EQ(other.Outstanding(), 0);
}

}  // namespace
