// RED (RFC 2198) blocks: the three-block example, the header limits and the
// malformed payloads.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ZelMediaTestSupport.h"
#include "ZelPcapWriter.h"
#include "ZelRedRtp.h"
#include "ZelRtpMedia.h"

using namespace zelmediatest;
using namespace zelcapture;

namespace {

// red takes its memory from the test's allocator, so it is constructed for each test and
// destructed before the base TearDown runs.
class RedRtpTest : public MediaTest
{
protected:
    static void SetUpTestSuite()
    {
        // The base suite goes up first and comes down last, so the RTP media library is
        // initialized and uninitialized inside it.
        MediaTest::SetUpTestSuite();
        ASSERT_TRUE(ZelRtpMediaInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelRtpMediaUninitialize();
        MediaTest::TearDownTestSuite();
    }
    void SetUp() override { ZelRedRtpConstruct(&red, alloc.Get()); }
    void TearDown() override
    {
        ZelRedRtpDestruct(&red);
        MediaTest::TearDown();
    }
    // b is destructed as soon as the block is added, so the bytes the tests later encode have to
    // come from what red keeps itself.
    void Add(ZelUint8 pt, ZelUint16 offset, const Bytes &data)
    {
        ZelDataBuffer b;
        Buf(&b, data);
        EXPECT_TRUE(ZelRedRtpAddBlock(&red, pt, offset, &b));
        ZelDataBufferDestruct(&b);
    }
    ZelRedRtp red;
};

TEST_F(RedRtpTest, ThreeBlockExampleRoundTrips)
{
    Bytes a(20, 0xAA), b(20, 0xBB), c(20, 0xCC);
    Add(0, 320, a);
    Add(0, 160, b);
    Add(0, 0, c);
    ZelDataBuffer *out = ZelRedRtpEncodeToBuf(&red, 3);
    ASSERT_NE(out, nullptr);
    // A redundant header packs a set F bit, 7 bits of payload type, 14 of offset and 10 of length:
    // 320 << 10 | 20 is 0x050014, and the leading 0x80 is F with type 0. The primary's header is
    // the single octet 00. The length is 4 + 4 + 1 + 60 = 69.
    EXPECT_EQ(Of(out), Concat({Hex("80050014 80028014 00"), a, b, c}));
    EXPECT_EQ(out->length, 69u);
    // n beyond the count encodes every block.
    EXPECT_EQ(ZelRedRtpEncodeToBuf(&red, 10)->length, 69u);

    ZelRedRtp back;
    ZelRedRtpConstruct(&back, alloc.Get());
    ASSERT_TRUE(ZelRedRtpDecodeFromBuf(&back, out));
    ASSERT_EQ(back.count, 3u);
    const struct
    {
        ZelUint16 offset;
        Bytes data;
    } expected[] = {{320, a}, {160, b}, {0, c}};
    // Decoding keeps the wire order, oldest copy first. The primary's header has no offset field,
    // so its offset reads back as 0.
    for (ZelUint32 i = 0; i < 3; ++i)
    {
        EXPECT_EQ(back.blocks[i].payloadType, 0);
        EXPECT_EQ(back.blocks[i].timestampOffset, expected[i].offset);
        EXPECT_EQ(Of(&back.blocks[i].data), expected[i].data);
    }
    ZelRedRtpDestruct(&back);
}

TEST_F(RedRtpTest, OversizedBlocksAreRefused)
{
    Bytes big(1025, 1);
    ZelDataBuffer b;
    Buf(&b, big);
    EXPECT_FALSE(ZelRedRtpAddBlock(&red, 0, 0, &b));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "RED Data size 1025 exceeds maximum 1024 bytes"), 1u);
    ZelDataBufferDestruct(&b);
}

TEST_F(RedRtpTest, RedundantBlocksTheHeaderCannotCarryAreLeftOut)
{
    // All four adds succeed: the field limits take effect in the encoder, not when a block is
    // added.
    Add(0, 100, Bytes(1024, 0x11));     // 10-bit length cannot say 1024
    Add(0, 16384, Bytes(2, 0x22));      // 14-bit offset cannot say 16384
    Add(0, 16383, Bytes(2, 0x33));      // the largest offset that fits
    Add(9, 0, Bytes(1024, 0x44));       // a 1024-byte primary needs no length field
    ZelDataBuffer *out = ZelRedRtpEncodeToBuf(&red, 4);
    ASSERT_NE(out, nullptr);
    // 16383 << 10 | 2 is 0xFFFC02, behind F and type 0. The primary header 09 has F clear, and the
    // data of both blocks follows the headers.
    EXPECT_EQ(Of(out), Concat({Hex("80FFFC02 09 3333"), Bytes(1024, 0x44)}));
}

TEST_F(RedRtpTest, DecodesShortAndMalformedPayloads)
{
    struct Case
    {
        const char *name;
        const char *payload;
        bool ok;
        ZelUint32 blocks;  // appended, kept even on failure
        const char *log;
    } cases[] = {
        {"two bytes: one 1-byte primary", "00 7F", true, 1, ""},
        {"one byte", "00", false, 0, ""},
        {"empty", "", false, 0, ""},
        {"only a redundant header taking the rest", "80 00 00 02 AA BB", false, 1, ""},
        {"redundant length beyond the payload", "80 00 00 10 00 AA", false, 0,
         "RED Block payload size 16 exceeds remaining packet size 2"},
        {"redundant header cut short", "80 00 00", false, 0, ""},
    };
    // In the case with a warning the length field says 0x010 = 16 while 2 octets follow the
    // four-octet header, which gives the two numbers in the text.
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Blocks and log are cleared so that both counts belong to this case alone.
        log.Clear();
        ZelRedRtpClearBlocks(&red);
        ZelDataBuffer b;
        Buf(&b, Hex(c.payload));
        EXPECT_EQ(ZelRedRtpDecodeFromBuf(&red, &b) != 0, c.ok);
        EXPECT_EQ(red.count, c.blocks);
        // An empty log text skips the check; it does not demand silence.
        if (*c.log)
        {
            EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, c.log), 1u);
        }
        ZelDataBufferDestruct(&b);
    }
    ZelRedRtpClearBlocks(&red);
    ZelDataBuffer b;
    Buf(&b, Hex("00 7F"));
    ASSERT_TRUE(ZelRedRtpDecodeFromBuf(&red, &b));
    EXPECT_EQ(Of(&red.blocks[0].data), Hex("7F"));
    ZelDataBufferDestruct(&b);
}

TEST_F(RedRtpTest, CaptureToolReadsTheThreeBlockExample)
{
    Add(0, 320, Bytes(20, 0xAA));
    Add(0, 160, Bytes(20, 0xBB));
    Add(0, 0, Bytes(20, 0xCC));
    ZelDataBuffer *out = ZelRedRtpEncodeToBuf(&red, 3);
    ASSERT_NE(out, nullptr);
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, alloc.Get());
    // Has to equal the rfc2198_payload_type given to Tshark, or the payload is not dissected as
    // RED.
    header.payloadType = 121;
    header.sequenceNumber = 7;
    header.ssrc = 0x77;
    Bytes rtp(ZelRtpHeaderGetLength(&header));
    ZelRtpHeaderWrite(&header, rtp.data());
    rtp.insert(rtp.end(), out->data, out->data + out->length);
    ZelRtpHeaderDestruct(&header);
    std::string path = TemporaryPcapPath("zel-red");
    ASSERT_FALSE(path.empty());
    {
        // The scope ends the writer before the capture is read, and Close is checked so that a
        // failed write shows here.
        PcapWriter pcap(path);
        ASSERT_TRUE(pcap.ok());
        ASSERT_TRUE(pcap.AddUdp(5004, 5004, rtp));
        ASSERT_TRUE(pcap.Close());
    }
    int status = -1;
    std::string text = Tshark(path,
                              {"-d", "udp.port==5004,rtp", "-o", "rtp.rfc2198_payload_type:121", "-T", "fields", "-E",
                               "occurrence=a", "-E", "aggregator=|", "-e", "rtp.follow", "-e", "rtp.timestamp-offset",
                               "-e", "rtp.block-length"},
                              &status);
    // Removed before the status is asserted, since a failing ASSERT returns at once and would
    // leave the file behind.
    unlink(path.c_str());
    ASSERT_EQ(status, 0);
    // Three F bits but two offsets and two lengths, because the primary's one-octet header carries
    // neither.
    EXPECT_EQ(text, "1|1|0\t320|160\t20|20\n") << text;
}

}  // namespace
