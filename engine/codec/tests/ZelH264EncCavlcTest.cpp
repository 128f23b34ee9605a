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

// A picture of macroblocks written by the CAVLC macroblock writer and read
// back by the slice parser.
struct CavlcMbPicture
{
    static const ZelUint32 kWidth = 5, kHeight = 4, kCount = kWidth * kHeight;
    ZelH264MbRecord records[kCount];
    ZelH264EncMbCoefficients coefficients[kCount];
    ZelUint8 chromaNonZero[kCount][8];
    ZelH264MbSyntax parsed[kCount];
    bool seen[kCount];
    // What the parser must give back beyond the record's fields.
    ZelUint8 remIntra[kCount][16];
    ZelBool transform8x8[kCount];
};

ZelUint32 CavlcMbSeen(void *opaque, ZelUint32 mbAddr, const ZelH264MbSyntax *mb)
{
    CavlcMbPicture *p = static_cast<CavlcMbPicture *>(opaque);
    p->parsed[mbAddr] = *mb;
    p->seen[mbAddr] = true;
    return 0;
}

// Fills count random levels (at least one when atLeastOne) of n.
void CavlcFillLevels(std::mt19937 &rng, ZelInt16 *levels, ZelUint32 n, bool atLeastOne)
{
    std::memset(levels, 0, n * sizeof *levels);
    ZelUint32 density = rng() % 70;
    for (ZelUint32 k = 0; k < n; k++)
        if (rng() % 100 < density)
            levels[k] = ZelCodecRandomLevel(rng);
    if (atLeastOne)
        levels[rng() % n] = ZelCodecRandomLevel(rng);
}

void CavlcRandomMb(std::mt19937 &rng, bool pSlice, bool ppsTransform8x8, ZelH264MbRecord *mb,
                   ZelH264EncMbCoefficients *c, ZelUint8 rem[16], ZelBool *effective8x8)
{
    std::memset(mb, 0, sizeof *mb);
    std::memset(c, 0, sizeof *c);
    ZelUint32 r = rng() % 100;
    mb->qpY = (ZelUint8)(rng() % 52);
    if (pSlice && r < 20)
    {
        mb->type = ZEL_H264_MB_SKIP;
        return;
    }
    bool intra = !pSlice || r < 35;
    bool i16 = intra && (rng() & 1);
    bool noSub8x8 = true;
    if (intra)
    {
        mb->type = (ZelUint16)(i16 ? ZEL_H264_MB_INTRA16X16 : ZEL_H264_MB_INTRA4X4);
        mb->intraChromaPredMode = (ZelUint8)(rng() % 4);
        if (i16)
            mb->intraModes[0] = (ZelUint8)(rng() % 4);
        else
            for (ZelUint32 b = 0; b < 16; b++)
            {
                rem[b] = (ZelUint8)(rng() % 8);
                ZelUint32 above = rng() & 1;  // the mode lies above the predicted one
                mb->intraModes[b] = (ZelUint8)(rng() % 3 == 0 ? 0x80 : ((rem[b] + above) | (above << 6)));
            }
    }
    else
    {
        mb->type = ZEL_H264_MB_INTER;
        mb->partitionMode = (ZelUint8)(rng() % 5);
        for (ZelUint32 q = 0; q < 4; q++)
        {
            if (mb->partitionMode >= ZEL_H264_P8X8)
                mb->subPartitionMode[q] = (ZelUint8)(rng() % 3 == 0 ? rng() % 4 : 0);
            if (mb->subPartitionMode[q])
                noSub8x8 = false;
        }
        for (ZelUint32 i = 0; i < 16; i++)
        {
            ZelInt16 span = rng() % 4 == 0 ? 4000 : 40;
            mb->mvdL0[i].x = (ZelInt16)((ZelInt32)(rng() % (2 * span + 1)) - span);
            mb->mvdL0[i].y = (ZelInt16)((ZelInt32)(rng() % (2 * span + 1)) - span);
        }
        mb->transform8x8 = (ZelUint8)(rng() & 1);
    }
    ZelUint32 cbpLuma = 0, cbpChroma = rng() % 3;
    if (i16)
        cbpLuma = rng() & 1 ? 15 : 0;
    else
        cbpLuma = rng() % 16;
    *effective8x8 = !intra && noSub8x8 && ppsTransform8x8 && cbpLuma && mb->transform8x8;
    if (i16)
    {
        CavlcFillLevels(rng, c->lumaDc, 16, false);
        if (cbpLuma)
            for (ZelUint32 b = 0; b < 16; b++)
                CavlcFillLevels(rng, c->luma[b], 15, b == 0);
    }
    else
        for (ZelUint32 q = 0; q < 4; q++)
            if (cbpLuma & (1u << q))
            {
                if (*effective8x8)
                    CavlcFillLevels(rng, c->luma8x8[q], 64, true);
                else
                    for (ZelUint32 b = 0; b < 4; b++)
                        CavlcFillLevels(rng, c->luma[4 * q + b], 16, b == 0);
            }
    if (cbpChroma)
        for (ZelUint32 k = 0; k < 2; k++)
            CavlcFillLevels(rng, c->chromaDc[k], 4, cbpChroma == 1 && k == 0);
    if (cbpChroma == 2)
        for (ZelUint32 k = 0; k < 2; k++)
            for (ZelUint32 b = 0; b < 4; b++)
                CavlcFillLevels(rng, c->chromaAc[k][b], 15, k == 0 && b == 0);
    mb->codedBlockPattern = (ZelUint8)(cbpLuma | (cbpChroma << 4));
}

// Writes the picture as one slice and parses it; returns the parser's
// result.
ZelUint32 CavlcWriteAndParse(CavlcMbPicture *p, bool pSlice, bool ppsTransform8x8, ZelUint32 refRange,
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
    slice.widthInMbs = CavlcMbPicture::kWidth;
    slice.qpPred = sliceQp;
    slice.chromaNonZero = p->chromaNonZero;
    for (ZelUint32 a = 0; a < CavlcMbPicture::kCount; a++)
    {
        ZelUint32 availability = (a % CavlcMbPicture::kWidth ? ZEL_H264_NEIGHBOUR_A : 0u) |
                                 (a >= CavlcMbPicture::kWidth ? ZEL_H264_NEIGHBOUR_B : 0u);
        ZelUint32 texture = 0;
        ZelH264EncWriteMbCavlc(&slice, p->records, a, availability, &p->coefficients[a], &texture, nullptr);
    }
    ZelH264EncFinishSliceCavlc(&slice);
    EXPECT_FALSE(ZelH264BitWriterOverflowed(&writer));
    bytes->resize(writer.byteIndex);

    auto header = std::make_unique<ZelH264SliceHeader>();
    std::memset(header.get(), 0, sizeof *header);
    header->slice_type = (ZelUint8)slice.sliceType;
    header->num_ref_idx_l0_active_minus1 = (ZelUint8)refRange;
    header->sliceQp = (ZelUint8)sliceQp;
    ZelH264Pps pps;
    std::memset(&pps, 0, sizeof pps);
    pps.transform_8x8_mode_flag = ppsTransform8x8;
    std::vector<ZelH264MbParseState> states(CavlcMbPicture::kCount);
    ZelH264MbParseStatesReset(states.data(), CavlcMbPicture::kCount);
    ZelH264SliceParse parse = {};
    parse.pps = &pps;
    parse.header = header.get();
    parse.widthInMbs = CavlcMbPicture::kWidth;
    parse.picSizeInMbs = CavlcMbPicture::kCount;
    parse.mbs = states.data();
    parse.onMb = CavlcMbSeen;
    parse.opaque = p;
    std::memset(p->seen, 0, sizeof p->seen);
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, bytes->data(), (ZelUint32)bytes->size());
    return ZelH264ParseSliceDataCavlc(&reader, &parse);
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
    auto p = std::make_unique<CavlcMbPicture>();
    for (int round = 0; round < 120; round++)
    {
        bool pSlice = round % 3 != 0;
        bool t8 = (round / 3) % 2;
        ZelUint32 refRange = pSlice ? rng() % 3 : 0;
        ZelUint32 sliceQp = rng() % 52;
        for (ZelUint32 a = 0; a < CavlcMbPicture::kCount; a++)
            CavlcRandomMb(rng, pSlice, t8, &p->records[a], &p->coefficients[a], p->remIntra[a], &p->transform8x8[a]);
        for (ZelUint32 a = 0; a < CavlcMbPicture::kCount; a++)
            if (p->records[a].type == ZEL_H264_MB_INTER)
                for (ZelUint32 q = 0; q < 4; q++)
                    p->records[a].refIdxL0[q] =
                        (ZelInt8)(p->records[a].partitionMode == ZEL_H264_P8X8REF0 ? 0 : rng() % (refRange + 1));
        std::vector<ZelUint8> bytes;
        ASSERT_EQ(CavlcWriteAndParse(p.get(), pSlice, t8, refRange, sliceQp, &bytes), 0u) << "round " << round;
        ZelUint32 qp = sliceQp;
        for (ZelUint32 a = 0; a < CavlcMbPicture::kCount; a++)
        {
            SCOPED_TRACE("round " + std::to_string(round) + " macroblock " + std::to_string(a));
            ASSERT_TRUE(p->seen[a]);
            const ZelH264MbRecord &mb = p->records[a];
            const ZelH264MbSyntax &got = p->parsed[a];
            const ZelH264EncMbCoefficients &c = p->coefficients[a];
            bool i16 = mb.type == ZEL_H264_MB_INTRA16X16;
            if (mb.type == ZEL_H264_MB_SKIP || (mb.codedBlockPattern == 0 && !i16))
                EXPECT_EQ(mb.qpY, qp);  // the running QP, inferred
            else
                qp = mb.qpY;
            EXPECT_EQ(got.qp, qp);
            if (mb.type == ZEL_H264_MB_SKIP)
            {
                EXPECT_EQ(got.kind, ZEL_H264_DEC_MB_PSKIP);
                continue;
            }
            EXPECT_EQ(got.cbp, mb.codedBlockPattern);
            EXPECT_EQ(got.transform8x8, p->transform8x8[a] ? 1 : 0);
            EXPECT_EQ(mb.transform8x8, p->transform8x8[a] ? 1 : 0);
            if (mb.type == ZEL_H264_MB_INTRA4X4)
            {
                EXPECT_EQ(got.kind, ZEL_H264_DEC_MB_I4X4);
                for (ZelUint32 b = 0; b < 16; b++)
                {
                    EXPECT_EQ(got.prevIntraPredModeFlag[b], mb.intraModes[b] >> 7) << b;
                    if (!(mb.intraModes[b] & 0x80))
                        EXPECT_EQ(got.remIntraPredMode[b], p->remIntra[a][b]) << b;
                }
            }
            else if (i16)
            {
                EXPECT_EQ(got.kind, ZEL_H264_DEC_MB_I16X16);
                EXPECT_EQ(got.intra16x16PredMode, mb.intraModes[0]);
                EXPECT_EQ(0, std::memcmp(got.lumaDc, c.lumaDc, sizeof c.lumaDc));
            }
            else
            {
                EXPECT_EQ(got.kind, ZEL_H264_DEC_MB_P16X16 + mb.partitionMode);
                ZelH264MbPartition parts[16];
                ZelUint32 n = ZelH264MbPartitions(mb.partitionMode, mb.subPartitionMode, parts);
                ZelUint32 inQuadrant[4] = {};
                for (ZelUint32 k = 0; k < n; k++)
                {
                    ZelUint32 slot = mb.partitionMode >= ZEL_H264_P8X8
                                         ? 4 * parts[k].quadrant + inQuadrant[parts[k].quadrant]++
                                         : k;
                    ZelH264Mv mvd = mb.mvdL0[ZelH264ZScanOfRaster[4 * parts[k].by + parts[k].bx]];
                    EXPECT_EQ(got.mvd[slot][0], mvd.x) << "partition " << k;
                    EXPECT_EQ(got.mvd[slot][1], mvd.y) << "partition " << k;
                    ZelUint32 refSlot = mb.partitionMode >= ZEL_H264_P8X8 ? parts[k].quadrant : k;
                    EXPECT_EQ(got.refIdx[refSlot], mb.refIdxL0[parts[k].quadrant]) << "partition " << k;
                }
                if (mb.partitionMode >= ZEL_H264_P8X8)
                    EXPECT_EQ(0, std::memcmp(got.subMbType, mb.subPartitionMode, 4));
            }
            if (mb.type < ZEL_H264_MB_INTER)
                EXPECT_EQ(got.intraChromaPredMode, mb.intraChromaPredMode);
            for (ZelUint32 q = 0; q < 4; q++)
            {
                if (!((mb.codedBlockPattern & 15) & (1u << q)))
                    continue;
                if (p->transform8x8[a])
                    EXPECT_EQ(0, std::memcmp(got.luma8x8[q], c.luma8x8[q], sizeof c.luma8x8[q])) << q;
                else
                    EXPECT_EQ(0, std::memcmp(got.luma[4 * q], c.luma[4 * q], 4 * sizeof c.luma[0])) << q;
            }
            if (mb.codedBlockPattern >> 4)
                EXPECT_EQ(0, std::memcmp(got.chromaDc, c.chromaDc, sizeof c.chromaDc));
            if (mb.codedBlockPattern >> 4 == 2)
                EXPECT_EQ(0, std::memcmp(got.chromaAc, c.chromaAc, sizeof c.chromaAc));
        }
    }
}

// A P slice of P_Skip macroblocks only is one mb_skip_run of the count and
// the trailing bits; a QP change on a macroblock without residual writes no
// mb_qp_delta, and the next coded macroblock's delta counts from the
// running QP, wrapped: +30 goes out as -22.
TEST(H264EncCavlcMb, SkipRunAndQpDeltaRules)
{
    auto p = std::make_unique<CavlcMbPicture>();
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
