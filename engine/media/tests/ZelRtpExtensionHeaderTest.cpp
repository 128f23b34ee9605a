// The one-byte header-extension elements: writer, parser walk and the three
// handlers, with tshark as the independent reader of what the writer makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "ZelMediaTestSupport.h"
#include "ZelPcapWriter.h"
#include "ZelRtpExtensionHeader.h"
#include "ZelRtpMedia.h"

using namespace zelmediatest;
using namespace zelcapture;

namespace {

// Checks the one-byte RTP extension elements in both directions. The writers append elements to a
// data buffer, which is padded and compared with literal bytes. Parse walks a block with the
// handler table, and the handlers leave their results in the payload, where Piece looks them up by
// code. SetUp gives each test an empty table and a fresh payload, so handlers must be registered
// before a Parse that expects pieces. The last test puts written elements into an RTP packet and
// compares tshark's decoding with the values put in.
class RtpExtensionHeaderTest : public MediaTest
{
protected:
    static void SetUpTestSuite()
    {
        MediaTest::SetUpTestSuite();
        ASSERT_TRUE(ZelRtpMediaInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelRtpMediaUninitialize();
        MediaTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        memset(table, 0, sizeof(table));
        ASSERT_NE(ZelMediaPayloadConstruct(&payload, alloc.Get()), nullptr);
    }
    void TearDown() override
    {
        ZelMediaPayloadDestruct(&payload);
        MediaTest::TearDown();
    }
    // Pieces stay in the payload after the call, so a test that parses twice must clear it in
    // between to see only the second result.
    ZelBool Parse(const Bytes &block)
    {
        ZelDataBuffer b;
        Buf(&b, block);
        ZelBool r = ZelRtpExtensionHeaderParserParseExtension(table, &b, &payload);
        ZelDataBufferDestruct(&b);
        return r;
    }
    // The arguments are the element IDs that each handler will answer to, and they should differ,
    // since one ID has one table slot.
    void RegisterAll(ZelUint32 tfrc, ZelUint32 ssq, ZelUint32 eng)
    {
        ASSERT_TRUE(ZelRtpExtensionHeaderParserSetHandler(table, tfrc, ZelRtpExtensionHeaderParseTfrc, nullptr));
        ASSERT_TRUE(ZelRtpExtensionHeaderParserSetHandler(table, ssq, ZelRtpExtensionHeaderParseSessionSeq, nullptr));
        ASSERT_TRUE(ZelRtpExtensionHeaderParserSetHandler(table, eng, ZelRtpExtensionHeaderParseEnergy, nullptr));
    }
    Bytes Piece(ZelUint32 code)
    {
        ZelMediaPayloadDescription *d = ZelMediaPayloadGet(&payload, code);
        // An absent piece comes back as empty bytes, so a comparison with expected content fails
        // without a null access.
        return d ? Of(&d->data) : Bytes();
    }
    static Bytes Words(std::initializer_list<ZelUint32> words)
    {
        Bytes out;
        for (ZelUint32 w : words)
        {
            std::uint8_t b[4];
            // Copies the word in host order, as the handlers store it. On a little-endian machine
            // 0x123456 becomes 56 34 12 00.
            memcpy(b, &w, 4);
            out.insert(out.end(), b, b + 4);
        }
        return out;
    }

    // Slot n - 1 belongs to ID n, as ID 0 is not usable.
    ZelRtpExtensionHeaderParser table[ZEL_RTP_EXTENSION_MAX_ID];
    ZelMediaPayload payload;
};

TEST_F(RtpExtensionHeaderTest, UrisShareOneHost)
{
    EXPECT_STREQ(ZelRtpExtensionHeaderTfrcUri(), "http://rtp.example.com/022009/extheaders.htm#tfrc");
    EXPECT_STREQ(ZelRtpExtensionHeaderSessionSeqUri(), "http://rtp.example.com/022009/extheaders.htm#session-seq");
    EXPECT_STREQ(ZelRtpExtensionHeaderEnergyUri(), "http://rtp.example.com/022009/extheaders.htm#energy");
}

TEST_F(RtpExtensionHeaderTest, WritersEncodeTheThreeElements)
{
    ZelDataBuffer b;
    ZelDataBufferConstruct(&b, 0, alloc.Get());
    ZelUint32 tfrc[2] = {0x12345678u, 0xCAFEBABEu};  // RTT beyond 24 bits keeps its low 24
    ASSERT_TRUE(ZelRtpExtensionHeaderAddTfrc(tfrc, &b, 1));
    ASSERT_TRUE(ZelRtpExtensionHeaderAddSessionSeq(0x01ABCDEFu, &b, 2));
    ZelUint8 energy[2] = {127, 1};
    ASSERT_TRUE(ZelRtpExtensionHeaderAddEnergy(energy, &b, 3));
    ZelRtpExtensionHeaderPad(&b);
    // The first byte of an element holds the ID in its high four bits and the data length minus
    // one in the low four: 0x16 is ID 1 with 7 bytes. The sequence also keeps its low 24 bits.
    // Energy packs the flag above the 7-bit level, so 127 and 1 give FF. The elements take 8 + 4 +
    // 2 = 14 bytes, and two zeros pad them to 16.
    EXPECT_EQ(Of(&b), Hex("16 345678 CAFEBABE 22 ABCDEF 30 FF 00 00"));
    ZelDataBufferDestruct(&b);
}

TEST_F(RtpExtensionHeaderTest, SixteenByteElementReservesTwentyBytes)
{
    ZelDataBuffer b;
    ZelDataBufferConstruct(&b, 0, alloc.Get());
    Bytes data(16, 0xAB);
    ASSERT_TRUE(ZelRtpExtensionHeaderAddElement(&b, 14, data.data(), 16));
    // The element takes 1 + 16 = 17 bytes, and the reservation is rounded up to a multiple of
    // four, so the padding below fits without growing the buffer.
    EXPECT_EQ(ZelDataBufferGetCapacity(&b), 20u);
    EXPECT_EQ(b.length, 17u);
    EXPECT_EQ(b.data[0], 0xEF);
    ZelRtpExtensionHeaderPad(&b);
    EXPECT_EQ(b.length, 20u);
    EXPECT_EQ(Of(&b), Concat({Hex("EF"), data, Hex("00 00 00")}));

    // Refused identifiers and lengths write nothing.
    struct
    {
        // ID 0 marks padding and ID 15 ends a parse. The four length bits store length minus one,
        // so they can express 1 to 16 and neither 0 nor 17.
        ZelUint32 id, length;
    } refused[] = {{0, 1}, {15, 1}, {1, 0}, {1, 17}};
    for (auto r : refused)
        EXPECT_FALSE(ZelRtpExtensionHeaderAddElement(&b, r.id, data.data(), r.length)) << r.id << "/" << r.length;
    EXPECT_EQ(b.length, 20u);
    ZelDataBufferDestruct(&b);
}

TEST_F(RtpExtensionHeaderTest, SetHandlerTakesOnlyIdsOneToFourteen)
{
    int user = 0;
    EXPECT_FALSE(ZelRtpExtensionHeaderParserSetHandler(table, 0, ZelRtpExtensionHeaderParseTfrc, &user));
    EXPECT_FALSE(ZelRtpExtensionHeaderParserSetHandler(table, 15, ZelRtpExtensionHeaderParseTfrc, &user));
    EXPECT_TRUE(ZelRtpExtensionHeaderParserSetHandler(table, 14, ZelRtpExtensionHeaderParseTfrc, &user));
    EXPECT_EQ(table[13].userData, &user);
    EXPECT_TRUE(ZelRtpExtensionHeaderParserSetHandler(table, 14, nullptr, &user));
    EXPECT_EQ(table[13].handler, nullptr);
    // Removing a handler also drops the user data, even though a pointer was passed with the null
    // handler.
    EXPECT_EQ(table[13].userData, nullptr);
}

TEST_F(RtpExtensionHeaderTest, ParserWalksBlocks)
{
    // The result is true exactly in the cases where a handler consumed an element. A declined or
    // unknown element is stepped over by its coded length: 0x15 means 6 bytes, so the walk resumes
    // at 0x30. ID 15 stops the walk but keeps what was found before it.
    struct Case
    {
        const char *name;
        const char *block;
        bool result;
        const char *log;  // a DEBUG text expected, or ""
        bool tfr, ssq, eng;
    } cases[] = {
        {"zeros only", "00 00 00 00", false, "", false, false, false},
        {"0x10 alone", "10", false,
         "Extension header length is wrong: field length is 0, only 0 bytes remain in compound header", false,
         false, false},
        {"all three with padding", "16 000010 00000020 00 22 000005 30 85 00", true, "", true, true, true},
        {"ID 15 in the middle", "22 000005 F0 30 85", true, "Extension ID 15 encountered; terminating parse", false,
         true, false},
        {"6-byte TFRC declined, walk goes on", "15 000010 000000 30 85 00", true, "", false, false, true},
        {"unknown ID skipped", "40 AA 30 85", true, "Extension header had unknown ID 4", false, false, true},
        {"non-padding ID 0", "30 85 03", true, "Non-padding extension header byte 3 has ID field 0", false, false,
         true},
        {"only a declined element", "15 000010 000000", false, "", false, false, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Log, table and payload are all reset for each case, or a message or piece from an
        // earlier case could satisfy a later one.
        log.Clear();
        memset(table, 0, sizeof(table));
        RegisterAll(1, 2, 3);
        ZelMediaPayloadClear(&payload);
        EXPECT_EQ(Parse(Hex(c.block)) != 0, c.result);
        // An empty text means the log is not checked, not that it must be empty.
        if (*c.log)
        {
            EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, c.log), 1u);
        }
        EXPECT_EQ(ZelMediaPayloadGet(&payload, ZEL_MEDIA_PAYLOAD_TFR) != nullptr, c.tfr);
        EXPECT_EQ(ZelMediaPayloadGet(&payload, ZEL_MEDIA_PAYLOAD_SSQ) != nullptr, c.ssq);
        EXPECT_EQ(ZelMediaPayloadGet(&payload, ZEL_MEDIA_PAYLOAD_ENG) != nullptr, c.eng);
    }
}

TEST_F(RtpExtensionHeaderTest, HandlersFillHostOrderPieces)
{
    RegisterAll(5, 6, 7);
    ASSERT_TRUE(Parse(Hex("56 FEDCBA 89ABCDEF 62 123456 70 FF")));
    // The 24-bit field is widened to a full 32-bit word, so the piece is 8 bytes although the
    // element carried 7.
    EXPECT_EQ(Piece(ZEL_MEDIA_PAYLOAD_TFR), Words({0xFEDCBAu, 0x89ABCDEFu}));
    EXPECT_EQ(Piece(ZEL_MEDIA_PAYLOAD_SSQ), Words({0x123456u}));
    EXPECT_EQ(Piece(ZEL_MEDIA_PAYLOAD_ENG), (Bytes{127, 1}));
    // A second element of a code already present is not consumed.
    ZelMediaPayloadClear(&payload);
    // Both elements are ID 7. The first is stored as level 5 with flag 0, the second is left out,
    // and the parse still succeeds because one was consumed.
    EXPECT_TRUE(Parse(Hex("70 05 70 06")));
    EXPECT_EQ(Piece(ZEL_MEDIA_PAYLOAD_ENG), (Bytes{5, 0}));
}

// A final newline adds no empty entry, so one row of tool output counts as one line.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

TEST_F(RtpExtensionHeaderTest, CaptureToolReadsEachElement)
{
    std::string path = TemporaryPcapPath("zel-rtp-ext");
    ASSERT_FALSE(path.empty());
    ZelDataBuffer ext;
    ZelDataBufferConstruct(&ext, 0, alloc.Get());
    ZelUint32 tfrc[2] = {1000, 123456789};
    ASSERT_TRUE(ZelRtpExtensionHeaderAddTfrc(tfrc, &ext, 3));
    ASSERT_TRUE(ZelRtpExtensionHeaderAddSessionSeq(77, &ext, 9));
    ZelUint8 energy[2] = {127, 1};
    ASSERT_TRUE(ZelRtpExtensionHeaderAddEnergy(energy, &ext, 14));
    // RTP counts extension data in 32-bit words, so the 14 bytes of elements must be padded to 16.
    ZelRtpExtensionHeaderPad(&ext);

    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, alloc.Get());
    header.payloadType = 0;
    header.sequenceNumber = 1;
    header.ssrc = 0x55;
    ASSERT_TRUE(ZelRtpHeaderSetExtension(&header, ZEL_RTP_EXTENSION_ONE_BYTE_PROFILE, &ext));
    // The extension has to be set before this, because the length must include it for the write to
    // fit.
    Bytes rtp(ZelRtpHeaderGetLength(&header));
    ZelRtpHeaderWrite(&header, rtp.data());
    rtp.insert(rtp.end(), 160, 0xFF);
    ZelRtpHeaderDestruct(&header);
    ZelDataBufferDestruct(&ext);
    {
        PcapWriter pcap(path);
        ASSERT_TRUE(pcap.ok());
        ASSERT_TRUE(pcap.AddUdp(5004, 5004, rtp));
        // The capture is closed before tshark opens it, so the whole packet is in the file.
        ASSERT_TRUE(pcap.Close());
    }
    int status = -1;
    // Port 5004 is decoded as RTP explicitly. All occurrences of a field are printed, joined by a
    // bar, so the three elements share one row.
    std::string out = Tshark(path,
                             {"-d", "udp.port==5004,rtp", "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|",
                              "-e", "rtp.ext.profile", "-e", "rtp.ext.rfc5285.id", "-e", "rtp.ext.rfc5285.len", "-e",
                              "rtp.ext.rfc5285.data"},
                             &status);
    // Removed before the checks, so a failed one leaves no file behind.
    unlink(path.c_str());
    ASSERT_EQ(status, 0);
    std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    // In the data column 0003e8 is 1000, 075bcd15 is 123456789, 00004d is 77, and ff is level 127
    // with the flag set.
    EXPECT_EQ(lines[0], "0xbede\t3|9|14\t7|3|1\t0003e8075bcd15|00004d|ff") << out;
}

}  // namespace
