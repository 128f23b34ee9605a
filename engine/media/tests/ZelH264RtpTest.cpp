/*
 * Checks the H.264 RTP payload helpers against packet bytes written out by hand: STAP-A
 * aggregation, FU-A fragmentation, layer and intra detection, and the SVC header and PACSI codec.
 * The fixture holds a vector of input units and one output buffer; the build tests fill them and
 * read the result back through the matching parser. The detection tests walk tables of small
 * packets and put the case name in the failure text.
 */
#include "ZelH264SvcRtp.h"
#include "ZelMediaTestSupport.h"

using namespace zelmediatest;

namespace {

// An SVC NAL header (types 14, 20, 30) with the given fields.
Bytes Svc(int nri, int type, int d, int q, int t, int idr = 0)
{
    // Bit 23 and the low two bits are set whatever the arguments, and the priority bits 16 to 21
    // stay zero. Svc(3, 30, 1, 0, 2) gives 7E 80 10 43: 7E is NRI 3 with type 30, 10 is d 1, and
    // 43 is t 2 in the top three bits plus the low 3.
    return Be32((std::uint32_t)nri << 29 | (std::uint32_t)type << 24 | 1u << 23 | (std::uint32_t)idr << 22 |
                (std::uint32_t)d << 12 | (std::uint32_t)q << 8 | (std::uint32_t)t << 5 | 3u);
}

class ZelH264RtpTest : public MediaTest
{
protected:
    void SetUp() override
    {
        ZelVector_ZelDataBufferConstructDefault(&units, alloc.Get());
        ZelDataBufferConstruct(&out, 0, alloc.Get());
    }
    void TearDown() override
    {
        // Both hold memory from alloc, so they go before the base class tears down.
        ZelDataBufferDestruct(&out);
        ZelVector_ZelDataBufferDestruct(&units);
        MediaTest::TearDown();
    }
    void AddUnit(const Bytes &bytes)
    {
        ZelDataBuffer b;
        Buf(&b, bytes);
        ZelVector_ZelDataBufferPushBack(&units, &b);
        // The tests read the unit through the vector after b is gone, so they rely on the push
        // keeping its own hold on the bytes.
        ZelDataBufferDestruct(&b);
    }
    // The STAP-A of a PACSI (d 1, q 0, t 2; Y with TL0PICIDX 5, IDRPICID 300)
    // and two type-20 slices.
    Bytes PacsiStap()
    {
        AddUnit(Concat({Svc(3, 30, 1, 0, 2), Hex("C0 05 01 2C")}));
        AddUnit(Concat({Svc(2, 20, 1, 0, 2), Hex("88 11 22")}));
        AddUnit(Concat({Svc(3, 20, 1, 0, 2), Hex("88 33 44 55")}));
        EXPECT_TRUE(ZelH264RtpPacketBuildStapA(&units, &out, alloc.Get()));
        return Of(&out);
    }

    ZelVector_ZelDataBuffer units;
    ZelDataBuffer out;
};

TEST_F(ZelH264RtpTest, BuildsAStapAWithTheLargestNriAndWalksItBack)
{
    Bytes stap = PacsiStap();
    // One aggregate header byte, then a two-byte size in front of each unit.
    ASSERT_EQ(stap.size(), 1u + (2 + 8) + (2 + 7) + (2 + 8));
    // NRI 3 (0x60) with type 24 (0x18). The units carry NRI 3, 2 and 3, and the largest is used.
    EXPECT_EQ(stap[0], 0x78);
    EXPECT_EQ(Bytes(stap.begin() + 1, stap.begin() + 5), Hex("00 08 7E 80"));

    ZelVector_ZelDataBuffer parsed;
    ZelVector_ZelDataBufferConstructDefault(&parsed, alloc.Get());
    ASSERT_TRUE(ZelH264RtpPacketParseStapA(&out, &parsed));
    ASSERT_EQ(ZelVector_ZelDataBufferSize(&parsed), 3u);
    for (ZelUint32 i = 0; i < 3; i++)
    {
        EXPECT_EQ(Of(parsed.begin + i), Of(units.begin + i)) << i;
        EXPECT_GE(parsed.begin[i].data, out.data) << "a view of the packet";
    }
    ZelVector_ZelDataBufferDestruct(&parsed);
}

TEST_F(ZelH264RtpTest, StapABuildRefusesBadUnits)
{
    AddUnit(Hex("65 88"));
    // A PACSI is accepted as the first unit, as PacsiStap() shows, but refused at index 1.
    AddUnit(Concat({Svc(3, 30, 0, 0, 0), Hex("00")}));
    EXPECT_FALSE(ZelH264RtpPacketBuildStapA(&units, &out, alloc.Get()));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Bad NAL type 30 (30) for NAL unit 1 of STAP"), 1u);

    ZelVector_ZelDataBufferClear(&units);
    AddUnit(Bytes());
    EXPECT_FALSE(ZelH264RtpPacketBuildStapA(&units, &out, alloc.Get()));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Bad NAL length 0 for NAL 0"), 1u);

    ZelVector_ZelDataBufferClear(&units);
    // One byte more than a 16-bit size field can state. The filler 0x41 is an ordinary slice type,
    // so the length alone causes the refusal.
    Bytes big(65536, 0x41);
    AddUnit(big);
    EXPECT_FALSE(ZelH264RtpPacketBuildStapA(&units, &out, alloc.Get()));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Bad NAL length 65536 for NAL 0"), 1u);
}

TEST_F(ZelH264RtpTest, StapAWalkTellsADamagedPacketFromItsEnd)
{
    const struct
    {
        const char *name;
        Bytes packet;
        int units;
        bool error;
    } cases[] = {
        {"ends after a unit", Hex("18 00 02 65 88"), 1, false},
        {"size cut after one byte", Hex("18 00 02 65 88 00"), 1, true},
        {"zero size", Hex("18 00 00"), 0, true},
        {"size past the end", Hex("18 00 05 65 88"), 0, true},
        {"not a STAP-A", Hex("65 88"), 0, true},
    };
    for (const auto &c : cases)
    {
        ZelDataBuffer packet, reader, nal;
        Buf(&packet, c.packet);
        // The walk advances reader, which leaves packet at its start for the whole-packet parse
        // below.
        ZelDataBufferConstructCopy(&reader, &packet);
        ZelDataBufferConstruct(&nal, 0, alloc.Get());
        int n = 0;
        ZelBool error = ZEL_FALSE;
        // The call returns false both at the end and on damage; the error flag tells the two
        // apart.
        while (ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error))
            n++;
        EXPECT_EQ(n, c.units) << c.name;
        EXPECT_EQ((bool)error, c.error) << c.name;
        ZelVector_ZelDataBuffer parsed;
        ZelVector_ZelDataBufferConstructDefault(&parsed, alloc.Get());
        EXPECT_EQ((bool)ZelH264RtpPacketParseStapA(&packet, &parsed), !c.error) << c.name;
        if (c.error)
        {
            // Parsing is all or nothing: the case cut after one size byte yields one unit to the
            // walk but none here.
            EXPECT_EQ(ZelVector_ZelDataBufferSize(&parsed), 0u) << c.name;
        }
        ZelVector_ZelDataBufferDestruct(&parsed);
        ZelDataBufferDestruct(&nal);
        ZelDataBufferDestruct(&reader);
        ZelDataBufferDestruct(&packet);
    }
}

TEST_F(ZelH264RtpTest, LayerInfoOfAggregatesSlicesAndFragments)
{
    struct Case
    {
        const char *name;
        Bytes packet;
        bool ok;
        int t, d, q;
    };
    // The slice after the PACSI has lower ids (0, 0, 0), yet the PACSI's t 2, d 1, q 0 must be
    // reported.
    Bytes lowFirst = Concat({Hex("78 00 08"), Svc(3, 30, 1, 0, 2), Hex("40 00 00 00 00 08"), Svc(3, 20, 0, 0, 0),
                             Hex("88 00 00 00")});
    // The minimum is taken field by field: t 1 and q 1 come from the first slice, d 1 from the
    // second.
    Bytes noPacsi = Concat({Hex("78 00 08"), Svc(3, 20, 2, 1, 1), Hex("88 00 00 00 00 08"), Svc(3, 20, 1, 3, 2),
                            Hex("88 00 00 00")});
    Bytes slice = Concat({Svc(3, 20, 2, 0, 3), Hex("88")});
    // 7C is NRI 3 with type 28, and 94 is the start bit with type 20. The slice's own first byte
    // is dropped, but its three extension bytes follow, so a start fragment still reveals the
    // layer. A middle fragment has no such bytes.
    Bytes fuStart = Concat({Hex("7C 94"), Bytes(slice.begin() + 1, slice.end())});
    const Case cases[] = {
        {"leading PACSI wins", lowFirst, true, 2, 1, 0},
        {"minimum over units", noPacsi, true, 1, 1, 1},
        {"single SVC slice", slice, true, 3, 2, 0},
        {"plain H.264 slice", Hex("65 88 84"), false, 9, 9, 9},
        {"FU-A start of an SVC slice", fuStart, true, 3, 2, 0},
        {"FU-A middle of an SVC slice", Hex("7C 14 00 01 02 03"), false, 9, 9, 9},
    };
    for (const Case &c : cases)
    {
        ZelDataBuffer packet;
        Buf(&packet, c.packet);
        // The failing cases expect 9 back, so a call that fails must leave its outputs untouched.
        ZelUint8 t = 9, d = 9, q = 9;
        EXPECT_EQ((bool)ZelH264SvcRtpPacketGetLayerInfo(&packet, &t, &d, &q), c.ok) << c.name;
        EXPECT_EQ((int)t, c.t) << c.name;
        EXPECT_EQ((int)d, c.d) << c.name;
        EXPECT_EQ((int)q, c.q) << c.name;
        EXPECT_TRUE(ZelH264SvcRtpPacketGetLayerInfo(&packet, nullptr, nullptr, nullptr) == c.ok) << c.name;
        ZelDataBufferDestruct(&packet);
    }
}

// The FU header repeats the NAL type in each fragment, so a middle piece of an IDR slice (05) is
// recognised. The SVC idr flag sits in the extension bytes, which travel in the start fragment
// alone. The C0 in the SVC middle case is payload that would read as a set flag if taken for a
// header.
TEST_F(ZelH264RtpTest, IntraTestCoversUnitsAggregatesAndFragments)
{
    const struct
    {
        const char *name;
        Bytes packet;
        bool intra;
    } cases[] = {
        {"IDR slice", Hex("65 88"), true},
        {"SPS", Hex("67 42"), true},
        {"non-IDR slice", Hex("41 9A"), false},
        {"SVC slice with idr flag", Concat({Svc(3, 20, 0, 0, 0, 1), Hex("88")}), true},
        {"SVC slice without", Concat({Svc(3, 20, 0, 0, 0, 0), Hex("88")}), false},
        {"STAP-A holding a PPS", Hex("78 00 02 41 9A 00 02 68 CE"), true},
        {"FU-A start of an IDR slice", Hex("7C 85 88 84"), true},
        {"FU-A middle of an IDR slice", Hex("7C 05 00 00"), true},
        {"FU-A middle of an SVC IDR slice", Hex("7C 14 C0 00"), false},
        {"empty", Bytes(), false},
    };
    for (const auto &c : cases)
    {
        ZelDataBuffer packet;
        Buf(&packet, c.packet);
        EXPECT_EQ((bool)ZelH264RtpPacketContainsIntraOrParameterSet(&packet), c.intra) << c.name;
        ZelDataBufferDestruct(&packet);
    }
}

TEST_F(ZelH264RtpTest, FuAFragmentsCarryStartAndEndBits)
{
    ZelDataBuffer nal, fragment;
    Buf(&nal, Hex("65 01 02 03 04 05 06"));
    ZelDataBufferConstruct(&fragment, 0, alloc.Get());
    const struct
    {
        // Offsets into the unit, end exclusive. Offset 0 is the NAL header, which is not sent as
        // payload but split into the two FU bytes: 65 becomes 7C (its NRI with type 28) and 85
        // (start bit with type 5). That is why 0 to 4 carries just 01 02 03.
        ZelUint32 start, end;
        Bytes wire;
    } cases[] = {
        {0, 4, Hex("7C 85 01 02 03")},
        {4, 7, Hex("7C 45 04 05 06")},
        {2, 4, Hex("7C 05 02 03")},
        {0, 7, Hex("7C 85 01 02 03 04 05 06")},  // a first fragment never carries E
    };
    for (const auto &c : cases)
    {
        ASSERT_TRUE(ZelH264RtpPacketBuildFuA(&nal, c.start, c.end, &out, alloc.Get()));
        EXPECT_EQ(Of(&out), c.wire) << c.start;
        ZelBool s, e;
        ZelUint8 header;
        ASSERT_TRUE(ZelH264RtpPacketParseFuA(&out, &fragment, &s, &e, &header));
        // Rebuilt from the NRI in the first byte and the type in the second.
        EXPECT_EQ(header, 0x65);
        EXPECT_EQ((bool)s, c.start == 0);
        EXPECT_EQ(Of(&fragment), Bytes(c.wire.begin() + 2, c.wire.end()));
    }
    EXPECT_FALSE(ZelH264RtpPacketBuildFuA(&nal, 3, 8, &out, alloc.Get())) << "past the unit";
    ZelDataBufferDestruct(&fragment);
    ZelDataBufferDestruct(&nal);
}

TEST_F(ZelH264RtpTest, SvcHeaderAndPacsiRoundTrip)
{
    ZelH264SvcNalHeader header = {};
    // Each value is one past its field: 2 bits of NRI, 6 of priority, 3 of dependency, 4 of
    // quality, 3 of temporal id.
    EXPECT_FALSE(ZelH264SvcNalHeaderSetNri(&header, 4));
    EXPECT_FALSE(ZelH264SvcNalHeaderSetPriorityId(&header, 64));
    EXPECT_FALSE(ZelH264SvcNalHeaderSetDependencyId(&header, 8));
    EXPECT_FALSE(ZelH264SvcNalHeaderSetQualityId(&header, 16));
    EXPECT_FALSE(ZelH264SvcNalHeaderSetTemporalId(&header, 8));

    ZelH264Pacsi pacsi, read;
    ZelH264PacsiConstruct(&pacsi, alloc.Get());
    ZelH264PacsiConstruct(&read, alloc.Get());
    ZelH264SvcNalHeaderSetNri(&pacsi.header, 3);
    ZelH264SvcNalHeaderSetDependencyId(&pacsi.header, 1);
    ZelH264SvcNalHeaderSetTemporalId(&pacsi.header, 2);
    ZelH264SvcNalHeaderSetPriorityId(&pacsi.header, 63);
    pacsi.x = pacsi.y = pacsi.s = 1;
    pacsi.tl0PicIdx = 5;
    pacsi.idrPicId = 300;
    ZelDataBuffer unit;
    Buf(&unit, Hex("67 42 00 1F"));
    // Index -1 appends.
    ASSERT_TRUE(ZelH264PacsiInsertNal(&pacsi, &unit, -1));
    EXPECT_FALSE(ZelH264PacsiInsertNal(&pacsi, &unit, 1)) << "an index not below the count";
    ASSERT_TRUE(ZelH264PacsiWrite(&pacsi, &out, alloc.Get()));
    // 7E is NRI 3 with type 30, BF holds priority 63, 10 is d 1 and 43 is t 2. C2 sets X, Y and S;
    // then come TL0PICIDX 5, IDRPICID 300 as 01 2C, and the unit behind its size 00 04.
    EXPECT_EQ(Of(&out), Hex("7E BF 10 43 C2 05 01 2C 00 04 67 42 00 1F"));

    // Rewinds the buffer so that the parse starts at the first byte.
    out.bitPos = 0;
    ASSERT_TRUE(ZelH264PacsiParse(&read, &out, alloc.Get()));
    EXPECT_EQ(read.header.priorityId, 63);
    EXPECT_EQ(read.header.temporalId, 2);
    EXPECT_EQ(read.tl0PicIdx, 5);
    EXPECT_EQ(read.idrPicId, 300);
    EXPECT_EQ(read.s, 1);
    ASSERT_EQ(ZelVector_ZelDataBufferSize(&read.nalUnits), 1u);
    EXPECT_EQ(Of(read.nalUnits.begin), Hex("67 42 00 1F"));

    // Y clear: no TL0PICIDX or IDRPICID; T set: DONC skipped.
    ZelDataBuffer noY;
    Buf(&noY, Concat({Svc(3, 30, 0, 0, 0), Hex("20 AB CD 00 01 65")}));
    ASSERT_TRUE(ZelH264PacsiParse(&read, &noY, alloc.Get()));
    // read still held 5 and 300 from the parse above, so zero shows that absent fields are reset.
    EXPECT_EQ(read.tl0PicIdx, 0);
    EXPECT_EQ(read.idrPicId, 0);
    ASSERT_EQ(ZelVector_ZelDataBufferSize(&read.nalUnits), 1u);
    EXPECT_EQ(Of(read.nalUnits.begin), Hex("65"));
    ZelDataBufferDestruct(&noY);

    ZelDataBuffer broken;
    Buf(&broken, Concat({Svc(3, 30, 0, 0, 0), Hex("00 00 03 65")}));
    EXPECT_FALSE(ZelH264PacsiParse(&read, &broken, alloc.Get())) << "a unit size past the end";
    // The failed parse also drops the unit left by the previous one.
    EXPECT_EQ(ZelVector_ZelDataBufferSize(&read.nalUnits), 0u);
    ZelDataBufferDestruct(&broken);

    ZelDataBufferDestruct(&unit);
    ZelH264PacsiDestruct(&read);
    ZelH264PacsiDestruct(&pacsi);
}

}  // namespace
