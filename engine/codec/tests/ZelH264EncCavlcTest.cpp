#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264DecoderCavlc.h"
#include "ZelH264EncCavlc.h"
#include "ZelH264EncTestSupport.h"
#include "ZelH264ReconstructionTestSupport.h"
#include "ZelH264MotionSearch.h"
#include "ZelH264ParameterSets.h"
#include "ZelH264SliceHeader.h"
#include "ZelH264Tables.h"

namespace {

// The decoder takes nC itself; one value inside each table class.
const ZelInt32 kCavlcClassNc[] = {0, 2, 4, 8, -1};

std::string CavlcBits(const ZelUint8 *data, ZelUint32 bits)
{
    std::string s;
    for (ZelUint32 i = 0; i < bits; i++)
        s += (data[i >> 3] >> (7 - (i & 7))) & 1 ? '1' : '0';
    return s;
}

// The textbook block 0 3 -1 0 / 0 -1 1 0 / 1 0 0 0 / 0 0 0 0 in zig-zag
// order, at nC 0: five coefficients, three trailing ones, two levels whose
// suffix length grows, total_zeros 3 and the runs.
TEST(H264EncCavlc, WritesTheTextbookBlock)
{
    const ZelInt16 block[16] = {0, 3, 0, 1, -1, -1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    ZelUint8 buffer[16] = {};
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, buffer, sizeof buffer);
    ZelUint8 total = 0;
    ZelUint32 bits = ZelH264EncWriteResidualBlockCavlc(&writer, block, 16, 0, 15, 0, &total, ZEL_FALSE, 0);
    EXPECT_EQ(total, 5);
    EXPECT_EQ(bits, writer.bitPosition);
    EXPECT_EQ(CavlcBits(buffer, bits), "000010001110010111101101");

    // An empty block is the class's coeff_token for 0 alone.
    const ZelInt16 empty[16] = {};
    const char *emptyCodes[] = {"1", "11", "1111", "000011", "01"};
    for (ZelUint32 c = 0; c < 5; c++)
    {
        ZelH264BitReaderConstruct(&writer, buffer, sizeof buffer);
        bits = ZelH264EncWriteResidualBlockCavlc(&writer, empty, c == 4 ? 4 : 16, 0, c == 4 ? 3 : 15, c, &total,
                                                 ZEL_FALSE, 0);
        EXPECT_EQ(CavlcBits(buffer, bits), emptyCodes[c]) << "class " << c;
        EXPECT_EQ(total, 0);
    }
}

// The writer finds table rows by counting; every row of the three tables
// sits where that count puts it (a wrong count writes another entry's code).
TEST(H264EncCavlc, EveryCoeffTokenRowIsReachedAndReadsBack)
{
    for (ZelUint32 r = 0; r < ZEL_H264_CAVLC_COEFF_TOKEN_ROWS; r++)
    {
        const ZelUint16 *row = g_ZelH264CavlcCoeffToken[r];
        ZelUint32 cls = row[ZEL_H264_CAVLC_COEFF_TOKEN_NC_CLASS];
        if (cls > 4)
            continue;  // 4:2:2 chroma DC is not written
        ZelUint8 buffer[8] = {};
        ZelH264BitReader writer;
        ZelH264BitReaderConstruct(&writer, buffer, sizeof buffer);
        ZelUint32 bits = ZelH264EncWriteCoeffTokenEntry(&writer, cls, row[ZEL_H264_CAVLC_COEFF_TOKEN_TRAILING_ONES],
                                                        row[ZEL_H264_CAVLC_COEFF_TOKEN_TOTAL_COEFF]);
        EXPECT_EQ(bits, row[ZEL_H264_CAVLC_COEFF_TOKEN_LENGTH]) << "row " << r;
        ZelUint32 code = 0;
        for (ZelUint32 i = 0; i < bits; i++)
            code = (code << 1) | ((buffer[i >> 3] >> (7 - (i & 7))) & 1u);
        EXPECT_EQ(code, row[ZEL_H264_CAVLC_COEFF_TOKEN_CODE]) << "row " << r;
    }
}

// Random blocks of every size, class, density and scan range written here
// and read by the slice parser come back coefficient for coefficient, and
// the parser stops exactly where the writer did.
TEST(H264EncCavlc, RandomBlocksRoundTripThroughTheParser)
{
    std::mt19937 rng(ZelCodecTestSeed("H264EncCavlc.RoundTrip"));
    for (int round = 0; round < 20000; round++)
    {
        const ZelUint32 sizes[] = {16, 15, 4};
        ZelUint32 maxNumCoeff = sizes[rng() % 3];
        ZelUint32 cls = maxNumCoeff == 4 ? 4 : rng() % 4;
        ZelUint32 start = 0, end = maxNumCoeff - 1;
        if (maxNumCoeff != 4 && rng() % 4 == 0)
        {
            start = rng() % maxNumCoeff;
            end = start + rng() % (maxNumCoeff - start);
        }
        ZelUint32 density = rng() % 101;
        ZelInt16 block[16] = {};
        for (ZelUint32 k = start; k <= end; k++)
            if (rng() % 100 < density)
                block[k] = ZelCodecRandomLevel(rng);
        ZelUint8 buffer[256] = {};
        ZelH264BitReader writer;
        ZelH264BitReaderConstruct(&writer, buffer, sizeof buffer);
        ZelUint8 total = 0xEE;
        ZelUint32 bits =
            ZelH264EncWriteResidualBlockCavlc(&writer, block, maxNumCoeff, start, end, cls, &total, ZEL_FALSE, 0);
        ASSERT_EQ(bits, writer.bitPosition);
        ZelUint32 expectTotal = 0;
        for (ZelInt16 v : block)
            expectTotal += v != 0;
        ASSERT_EQ(total, expectTotal);

        ZelH264BitReader reader;
        ZelH264BitReaderConstruct(&reader, buffer, sizeof buffer);
        ZelInt16 back[16];
        ZelInt32 got = ZelH264ReadResidualBlockCavlc(&reader, back, (ZelInt32)start, (ZelInt32)end,
                                                     (ZelInt32)maxNumCoeff, kCavlcClassNc[cls]);
        ASSERT_EQ(got, (ZelInt32)expectTotal) << "round " << round;
        ASSERT_EQ(reader.bitPosition, bits) << "round " << round;
        for (ZelUint32 k = 0; k < maxNumCoeff; k++)
            ASSERT_EQ(back[k], block[k]) << "round " << round << " coefficient " << k;
    }
}

// An 8x8 block goes out as four interleaved 4x4 parts; read back and
// interleaved the way the parser does, it is the same 64 coefficients.
TEST(H264EncCavlc, EightByEightBlockAsFourInterleavedParts)
{
    std::mt19937 rng(ZelCodecTestSeed("H264EncCavlc.Interleave"));
    for (int round = 0; round < 500; round++)
    {
        ZelInt16 block[64] = {};
        ZelUint32 density = rng() % 60;
        for (ZelInt16 &v : block)
            if (rng() % 100 < density)
                v = ZelCodecRandomLevel(rng);
        ZelUint8 buffer[1024] = {};
        ZelH264BitReader writer;
        ZelH264BitReaderConstruct(&writer, buffer, sizeof buffer);
        ZelUint8 totals[4];
        for (ZelUint32 part = 0; part < 4; part++)
            ZelH264EncWriteResidualBlockCavlc(&writer, block, 16, 0, 15, part, &totals[part], ZEL_TRUE, part);
        ZelH264BitReader reader;
        ZelH264BitReaderConstruct(&reader, buffer, sizeof buffer);
        ZelInt16 back[64] = {};
        for (ZelUint32 part = 0; part < 4; part++)
        {
            ZelInt16 levels[16];
            ASSERT_EQ(ZelH264ReadResidualBlockCavlc(&reader, levels, 0, 15, 16, kCavlcClassNc[part]), totals[part]);
            for (ZelUint32 i = 0; i < 16; i++)
                back[4 * i + part] = levels[i];
        }
        ASSERT_EQ(reader.bitPosition, writer.bitPosition);
        ASSERT_EQ(0, std::memcmp(back, block, sizeof block)) << "round " << round;
    }
}

// nC from the neighbouring blocks (clause 9.2.1): both, one, none, an
// I_PCM neighbour counting 16, and blocks inside the macroblock.
TEST(H264EncCavlc, PredictsTheTableClassFromNeighbours)
{
    ZelH264MbRecord left, upper, current;
    std::memset(&left, 0, sizeof left);
    std::memset(&upper, 0, sizeof upper);
    std::memset(&current, 0, sizeof current);
    left.nonZero[5] = 3;    // right column, top row
    left.nonZero[15] = 9;   // right column, bottom row
    upper.nonZero[10] = 4;  // bottom row, left column
    upper.nonZero[15] = 1;  // bottom row, right column
    current.nonZero[1] = 2;
    current.nonZero[2] = 7;
    current.nonZero[13] = 6;  // (3, 2)
    const ZelUint32 both = ZEL_H264_NEIGHBOUR_A | ZEL_H264_NEIGHBOUR_B;
    struct Case
    {
        ZelUint32 availability, block, leftType, cls;
    } cases[] = {
        {both, 0, 0, 2},                    // left's (3, 0) 3 and upper's (0, 3) 4: 4
        {ZEL_H264_NEIGHBOUR_A, 0, 0, 1},    // 3 alone
        {ZEL_H264_NEIGHBOUR_B, 0, 0, 2},    // 4 alone
        {0, 0, 0, 0},                       // nothing available: 0
        {both, 0, ZEL_H264_MB_IPCM, 3},     // I_PCM counts 16: (16 + 4 + 1) >> 1
        {0, 3, 0, 2},                       // (1, 1): blocks 2 (7) and 1 (2) inside: 5
        {0, 4, 0, 1},                       // (2, 0): block 1 (2), nothing above
        {both, 5, 0, 0},                    // (3, 0): block 4 (0) and upper's 15 (1): 1
        {both, 10, 0, 2},                   // (0, 3): left's 15 (9) and block 8 (0): 5
        {both, 15, 0, 1},                   // (3, 3): blocks 14 (0) and 13 (6): 3
        {ZEL_H264_NEIGHBOUR_B, 8, 0, 2},    // (0, 2): no left, block 2 (7) above
    };
    for (const Case &c : cases)
    {
        left.type = (ZelUint16)c.leftType;
        EXPECT_EQ(ZelH264CavlcPredictNc(c.availability, &left, &upper, &current, c.block), c.cls)
            << "availability " << c.availability << " block " << c.block;
    }
}

// coded_block_pattern to codeNum for both columns, every entry, and the
// mb_qp_delta wrap.
TEST(H264EncCavlc, CodedBlockPatternCodesAndQpDelta)
{
    for (ZelUint32 code = 0; code < 48; code++)
    {
        EXPECT_EQ(ZelH264EncCodedBlockPatternCode(g_ZelH264CbpMappingChroma420422[code][1], ZEL_TRUE), code);
        EXPECT_EQ(ZelH264EncCodedBlockPatternCode(g_ZelH264CbpMappingChroma420422[code][2], ZEL_FALSE), code);
    }
    EXPECT_EQ(ZelH264EncCodedBlockPatternCode(0, ZEL_FALSE), 0u);
    EXPECT_EQ(ZelH264EncCodedBlockPatternCode(47, ZEL_TRUE), 0u);
    EXPECT_EQ(ZelH264EncCodedBlockPatternCode(48, ZEL_TRUE), 0xFFu);
    const ZelInt32 deltas[][3] = {{30, 0, -22}, {0, 30, 22}, {51, 26, 25}, {0, 26, -26}, {26, 0, -26},
                                  {51, 0, -1},  {0, 51, 1},  {26, 26, 0}};
    for (const auto &d : deltas)
        EXPECT_EQ(ZelH264EncQpDelta((ZelUint32)d[0], (ZelUint32)d[1]), d[2]) << d[0] << " after " << d[1];
}

}  // namespace

namespace {

// Writes the picture as one slice and parses it; returns the parser's
// result.
ZelUint32 CavlcWriteAndParse(ZelEncMbPicture *p, bool pSlice, bool ppsTransform8x8, ZelUint32 refRange,
                             ZelUint32 sliceQp, std::vector<ZelUint8> *bytes)
{
    bytes->assign(64 * 1024, 0);
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, bytes->data(), (ZelUint32)bytes->size());
    ZelH264EncCavlcSlice slice = {};
    slice.writer = &writer;
    slice.sliceType = pSlice ? ZEL_H264_SLICE_P : ZEL_H264_SLICE_I;
    slice.numRefIdxL0ActiveMinus1 = refRange;
    slice.transform8x8Mode = ppsTransform8x8;
    slice.widthInMbs = ZelEncMbPicture::kWidth;
    slice.qpPred = sliceQp;
    slice.chromaNonZero = p->chromaNonZero;
    for (ZelUint32 a = 0; a < ZelEncMbPicture::kCount; a++)
    {
        ZelUint32 availability = (a % ZelEncMbPicture::kWidth ? ZEL_H264_NEIGHBOUR_A : 0u) |
                                 (a >= ZelEncMbPicture::kWidth ? ZEL_H264_NEIGHBOUR_B : 0u);
        ZelUint32 texture = 0;
        ZelH264EncWriteMbCavlc(&slice, p->records, a, availability, &p->coefficients[a], &texture, nullptr);
    }
    ZelH264EncFinishSliceCavlc(&slice);
    EXPECT_FALSE(ZelH264BitWriterOverflowed(&writer));
    bytes->resize(writer.byteIndex);

    return ZelEncParseSlice(p, *bytes, false, pSlice, ppsTransform8x8, refRange, sliceQp, 0);
}

// Random I and P slices of every macroblock kind, partition, sub-partition,
// reference range, QP step and residual shape, with and without the 8x8
// transform in the PPS: the slice parser reads back every element, the QPs
// the writer says the decoder holds, and every level. A sub-8x8 macroblock
// that asked for the 8x8 transform carries no transform_size_8x8_flag (a
// flag there would derail the parse).
TEST(H264EncCavlcMb, RandomSlicesParseBackElementForElement)
{
    std::mt19937 rng(ZelCodecTestSeed("H264EncCavlcMb.Random"));
    auto p = std::make_unique<ZelEncMbPicture>();
    for (int round = 0; round < 120; round++)
    {
        bool pSlice = round % 3 != 0;
        bool t8 = (round / 3) % 2;
        ZelUint32 refRange = pSlice ? rng() % 3 : 0;
        ZelUint32 sliceQp = rng() % 52;
        ZelEncRandomPicture(rng, p.get(), pSlice, t8, refRange);
        std::vector<ZelUint8> bytes;
        ASSERT_EQ(CavlcWriteAndParse(p.get(), pSlice, t8, refRange, sliceQp, &bytes), 0u) << "round " << round;
        ZelEncExpectParsed(p.get(), sliceQp, round, false);
    }
}

// A P slice of P_Skip macroblocks only is one mb_skip_run of the count and
// the trailing bits; a QP change on a macroblock without residual writes no
// mb_qp_delta, and the next coded macroblock's delta counts from the
// running QP, wrapped: +30 goes out as -22.
TEST(H264EncCavlcMb, SkipRunAndQpDeltaRules)
{
    auto p = std::make_unique<ZelEncMbPicture>();
    std::memset(p->records, 0, sizeof p->records);
    std::memset(p->coefficients, 0, sizeof p->coefficients);
    for (ZelH264MbRecord &r : p->records)
        r.type = ZEL_H264_MB_SKIP;
    std::vector<ZelUint8> bytes;
    ASSERT_EQ(CavlcWriteAndParse(p.get(), true, false, 0, 20, &bytes), 0u);
    // ue(20) is 000010101, then the stop bit: 0000 1010 1100 0000.
    ASSERT_EQ(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xC0);

    // Macroblock 3: inter, no residual, QP 40 asked; macroblock 4: inter,
    // one coded level, QP 50 asked after the running 20.
    p->records[3].type = ZEL_H264_MB_INTER;
    p->records[3].qpY = 40;
    p->records[4].type = ZEL_H264_MB_INTER;
    p->records[4].qpY = 50;
    p->records[4].codedBlockPattern = 1;
    p->coefficients[4].luma[0][0] = 1;
    ASSERT_EQ(CavlcWriteAndParse(p.get(), true, false, 0, 20, &bytes), 0u);
    EXPECT_EQ(p->records[3].qpY, 20);
    EXPECT_EQ(p->parsed[3].qpDelta, 0);
    EXPECT_EQ(p->parsed[3].qp, 20);
    EXPECT_EQ(p->parsed[4].qpDelta, -22);
    EXPECT_EQ(p->parsed[4].qp, 50);
    EXPECT_EQ(p->parsed[5].qp, 50);  // skipped after it: the new running QP
}

}  // namespace
