#include <cstring>

#include "ZelDataBuffer.h"
#include "ZelMediaTestSupport.h"
#include "ZelTime.h"

using namespace zelmediatest;

namespace {

class ZelRtpTest : public MediaTest
{
protected:
    void SetUp() override { ZelRtpHeaderConstruct(&header, alloc.Get()); }
    void TearDown() override
    {
        ZelRtpHeaderDestruct(&header);
        MediaTest::TearDown();
    }
    ZelRtpHeader header;
};

Bytes Fixed(std::uint8_t first)
{
    return Concat({{first, 0x60, 0x03, 0xE8}, Be32(123456), Be32(0x11223344)});
}

TEST_F(ZelRtpTest, ParsesTheHeaderCases)
{
    struct Case
    {
        const char *name;
        Bytes packet;
        bool ok;
        std::uint32_t payloadLength;
    };
    Bytes padded = Concat({Fixed(0xA0), Bytes(19, 0)});
    Bytes eleven = Fixed(0x80);
    eleven.pop_back();
    Bytes extension = Concat({Fixed(0x90), Hex("BE DE 00 02"), Hex("01 02 03 04 05 06 07 08"), Hex("AA BB")});
    const Case cases[] = {
        {"12 bytes", Fixed(0x80), true, 0},
        {"version 1", Fixed(0x40), false, 0},
        {"version 3", Fixed(0xC0), false, 0},
        {"11 bytes", eleven, false, 0},
        {"15 CSRCs short", Concat({Fixed(0x8F), Bytes(59, 0)}), false, 0},
        {"padding 4", Concat({padded, {4}}), true, 16},
        {"padding 20", Concat({padded, {20}}), true, 20},
        {"padding 200", Concat({padded, {200}}), true, 20},
        {"extension", extension, true, 2},
        {"extension short", Bytes(extension.begin(), extension.end() - 3), false, 0},
    };
    for (const Case &c : cases)
    {
        ZelDataBuffer packet, payload;
        Buf(&packet, c.packet);
        ZelDataBufferConstruct(&payload, 0, alloc.Get());
        EXPECT_EQ((bool)ZelRtpHeaderParse(&header, &packet, &payload), c.ok) << c.name;
        if (c.ok)
        {
            EXPECT_EQ(payload.length, c.payloadLength) << c.name;
            // What the payload lost is the padding, kept as a view beside it.
            EXPECT_EQ(payload.length + header.paddingData.length, c.packet.size() - ZelRtpHeaderGetLength(&header))
                << c.name;
            if (header.paddingData.length != 0)
            {
                EXPECT_EQ(header.paddingData.data, payload.data + payload.length) << c.name;
            }
            EXPECT_EQ(header.sequenceNumber, 1000) << c.name;
            EXPECT_EQ(header.payloadType, 96) << c.name;
            EXPECT_EQ(header.timestamp, 123456u) << c.name;
            EXPECT_EQ(header.ssrc, 0x11223344u) << c.name;
        }
        ZelDataBufferDestruct(&payload);
        ZelDataBufferDestruct(&packet);
    }
    ZelDataBuffer packet, payload;
    Buf(&packet, extension);
    ZelDataBufferConstruct(&payload, 0, alloc.Get());
    ASSERT_TRUE(ZelRtpHeaderParse(&header, &packet, &payload));
    EXPECT_EQ(header.extensionProfile, 0xBEDE);
    EXPECT_EQ(Of(&header.extensionData), Hex("01 02 03 04 05 06 07 08"));
    EXPECT_EQ(header.extensionData.data, packet.data + 16) << "a view, not a copy";
    EXPECT_EQ(payload.data, packet.data + 24);
    ZelDataBufferDestruct(&payload);
    ZelDataBufferDestruct(&packet);
}

TEST_F(ZelRtpTest, WritesWhatItParsesAndMeasuresItsLength)
{
    header.marker = 1;
    header.payloadType = 96;
    header.sequenceNumber = 0xABCD;
    header.timestamp = 0x01020304;
    header.ssrc = 0xCAFEBABE;
    for (ZelUint32 c = 1; c <= 3; c++)
        ASSERT_TRUE(ZelRtpHeaderAddCsrc(&header, c));
    EXPECT_EQ(ZelRtpHeaderGetLength(&header), 24u);

    ZelDataBuffer five;
    Buf(&five, Hex("01 02 03 04 05"));
    ASSERT_TRUE(ZelRtpHeaderSetExtension(&header, 0x1000, &five));
    ZelDataBufferDestruct(&five);
    EXPECT_EQ(Of(&header.extensionData), Hex("01 02 03 04 05 00 00 00"));
    EXPECT_EQ(ZelRtpHeaderGetLength(&header), 36u);

    std::uint8_t wire[36];
    EXPECT_EQ(ZelRtpHeaderWrite(&header, wire), wire + 36);
    EXPECT_EQ(Bytes(wire, wire + 36), Concat({Hex("93 E0 AB CD 01 02 03 04 CA FE BA BE"), Be32(1), Be32(2), Be32(3),
                                              Hex("10 00 00 02 01 02 03 04 05 00 00 00")}));

    ZelRtpHeader copy;
    ASSERT_NE(ZelRtpHeaderConstructCopy(&copy, &header), nullptr);
    std::uint8_t again[36];
    ZelRtpHeaderWrite(&copy, again);
    EXPECT_EQ(0, memcmp(wire, again, 36));
    ZelRtpHeaderDestruct(&copy);

    for (ZelUint32 c = 4; c <= 15; c++)
        ASSERT_TRUE(ZelRtpHeaderAddCsrc(&header, c));
    EXPECT_FALSE(ZelRtpHeaderAddCsrc(&header, 16)) << "the sixteenth CSRC";
}

TEST_F(ZelRtpTest, PayloadViewOutlivesThePacketBuffer)
{
    ZelDataBuffer packet, payload;
    Buf(&packet, Concat({Fixed(0x80), Hex("DE AD BE EF")}));
    ZelDataBufferConstruct(&payload, 0, alloc.Get());
    ASSERT_TRUE(ZelRtpHeaderParse(&header, &packet, &payload));
    ZelDataBufferDestruct(&packet);
    EXPECT_EQ(alloc.Outstanding(), 1) << "the block stays while the payload views it";
    EXPECT_EQ(Of(&payload), Hex("DE AD BE EF"));
    ZelDataBufferDestruct(&payload);
}

TEST_F(ZelRtpTest, StaticPayloadTypesAndNtpTime)
{
    EXPECT_EQ(ZelRtpGetStaticPayloadType("pcmu", 8000, 0), 0);
    EXPECT_EQ(ZelRtpGetStaticPayloadType("L16", 44100, 2), 10);
    EXPECT_EQ(ZelRtpGetStaticPayloadType("L16", 44100, 1), 11);
    EXPECT_EQ(ZelRtpGetStaticPayloadType("DVI4", 16000, 1), 6);
    EXPECT_EQ(ZelRtpGetStaticPayloadType("H264", 90000, 1), -1);
    EXPECT_EQ(ZelRtpGetStaticPayloadType("PCMU", 16000, 1), -1);

    EXPECT_EQ(ZelTimeToNtp(0), 2208988800ull << 32);
    EXPECT_EQ(ZelTimeToNtp(500000000), (2208988800ull << 32) | 2147483648ull);
}

TEST_F(ZelRtpTest, SenderTemplateDrawsItsStartAndMasksTheSsrc)
{
    ZelRtpSenderHeader sender;
    ASSERT_NE(ZelRtpSenderHeaderConstruct(&sender, alloc.Get()), nullptr);
    EXPECT_LT(sender.baseSequenceNumber, 32768);
    EXPECT_EQ(sender.header.sequenceNumber, sender.baseSequenceNumber);
    EXPECT_EQ(sender.header.timestamp, sender.baseTimestamp);
    ASSERT_TRUE(ZelRtpSenderHeaderSetSsrc(&sender, 0x12345678, 0xFFFFFFFF));
    EXPECT_EQ(sender.header.ssrc, 0x12345678u);
    ASSERT_TRUE(ZelRtpSenderHeaderSetSsrc(&sender, 0xABCD0000, 0xFFFF0000));
    EXPECT_EQ(sender.header.ssrc & 0xFFFF0000u, 0xABCD0000u);
    ZelRtpSenderHeaderDestruct(&sender);
}

TEST_F(ZelRtpTest, ModuleRegistersItsCategoriesWithTheirDescriptions)
{
    EXPECT_STREQ(ZelLogCategoryGetName(g_zelRtcpLogCategory), "ZelRtcp");
    EXPECT_STREQ(ZelLogCategoryGetDescription(g_zelRtcpFeedbackLogCategory),
                 "Real-Time Tranpsort Control Protocol (RTCP) feedback (AVPF) traffic");
    EXPECT_STREQ(ZelLogCategoryGetName(g_zelRtpNackLogCategory), "ZelRtpNack");
    EXPECT_STREQ(ZelLogCategoryGetDescription(g_zelH264PayloadLogCategory), "H.264 Payload Formatting");
}

// Sub-views -----------------------------------------------------------------------------

TEST_F(ZelRtpTest, SubViewsShareTheBlockAndCheckTheirRange)
{
    ZelDataBuffer packet, view;
    Buf(&packet, Hex("00 01 02 03 04 05 06 07"));
    ZelDataBufferConstruct(&view, 0, alloc.Get());

    ASSERT_NE(ZelDataBufferAssignSubBuffer(&view, &packet, 2, 3), nullptr);
    EXPECT_EQ(Of(&view), Hex("02 03 04"));
    EXPECT_EQ(ZelDataBufferAssignSubBuffer(&view, &packet, 6, 3), nullptr) << "past the end of the block";

    ZelDataBuffer reader;
    ZelDataBufferConstructCopy(&reader, &packet);
    reader.bitPos = 8;
    ASSERT_NE(ZelDataBufferReadSubBuffer(&view, &reader, 4), nullptr);
    EXPECT_EQ(Of(&view), Hex("01 02 03 04"));
    EXPECT_EQ(reader.bitPos, 40u) << "the reader moves past the view";
    EXPECT_EQ(ZelDataBufferReadSubBuffer(&view, &reader, 4), nullptr) << "only three bytes remain";
    reader.bitPos = 41;
    EXPECT_EQ(ZelDataBufferReadSubBuffer(&view, &reader, 1), nullptr) << "not on a byte boundary";
    EXPECT_EQ(reader.bitPos, 41u);

    ZelDataBufferDestruct(&reader);
    ZelDataBufferDestruct(&packet);
    EXPECT_EQ(Of(&view), Hex("01 02 03 04")) << "the view keeps the block alive";
    ZelDataBufferDestruct(&view);
}

}  // namespace
