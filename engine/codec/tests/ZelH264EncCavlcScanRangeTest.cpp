#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264EncCavlc.h"
#include "ZelH264ReconstructionTestSupport.h"

// Residual blocks of slices that carry only part of the scan (quality
// refinement): their coeff_token codes are ranks among the pairs a span can
// hold and total_zeros borrows the tables of larger counts.

namespace {

std::string BlockBits(const ZelUint8 *data, ZelUint32 bits)
{
    std::string s;
    for (ZelUint32 i = 0; i < bits; i++)
        s += (data[i >> 3] >> (7 - (i & 7))) & 1 ? '1' : '0';
    return s;
}

struct RemapCase
{
    ZelUint32 ncClass, maxCoeff, trailingOnes, totalCoeff;
    ZelUint32 wantOnes, wantCoeff;
};

// One-coefficient spans use the three shortest codes: (0,0) and (1,1) keep
// theirs and a single larger level takes the code of (2,2). A whole-scan
// span maps every pair onto itself; spans of 4 and 9 reorder the rest.
TEST(H264EncCavlcScanRange, CoeffTokenRemap)
{
    const RemapCase cases[] = {
        {0, 1, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 1}, {0, 1, 0, 1, 2, 2},
        {1, 1, 0, 1, 2, 2}, {2, 1, 0, 1, 2, 2},
        {0, 16, 0, 5, 0, 5}, {2, 16, 3, 16, 3, 16},
        // nC 0, span 2: ranks by index (0,0)0 (1,1)1 (2,2)2 (0,1)4 (1,2)5 (0,2)9.
        {0, 2, 0, 1, 3, 3}, {0, 2, 1, 2, 0, 1}, {0, 2, 0, 2, 1, 2},
    };
    for (const RemapCase &c : cases)
    {
        ZelUint32 ones = c.trailingOnes, coeff = c.totalCoeff;
        ZelH264EncRestrictedCoeffToken(c.ncClass, c.maxCoeff, &ones, &coeff);
        EXPECT_EQ(ones, c.wantOnes) << c.ncClass << " " << c.maxCoeff << " " << c.trailingOnes << "/" << c.totalCoeff;
        EXPECT_EQ(coeff, c.wantCoeff) << c.ncClass << " " << c.maxCoeff << " " << c.trailingOnes << "/" << c.totalCoeff;
    }
}

// A single +3 in a one-coefficient span: coeff_token of (2,2) at nC 0
// ("001"), then the level (code 2: "001"), and no total_zeros; without the
// restriction (1,0) keeps its six-bit code. Levels outside the range are
// not looked at.
TEST(H264EncCavlcScanRange, SingleLevelBitForBit)
{
    const ZelInt16 block[16] = {9, 9, 9, 9, 9, 3, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    struct
    {
        ZelBool restricted;
        const char *bits;
    } cases[] = {{ZEL_TRUE, "001001"}, {ZEL_FALSE, "000101001"}};
    for (const auto &c : cases)
    {
        ZelUint8 buffer[8] = {};
        ZelH264BitReader writer;
        ZelH264BitReaderConstruct(&writer, buffer, sizeof buffer);
        ZelUint8 total = 0xFF;
        ZelUint32 bits = ZelH264EncWriteRestrictedBlockCavlc(&writer, block, 16, 5, 5, 0, &total, ZEL_FALSE, 0,
                                                            c.restricted);
        EXPECT_EQ(BlockBits(buffer, bits), c.bits);
        EXPECT_EQ(total, 1);
    }
}

TEST(H264EncCavlcScanRange, SupportedRanges)
{
    struct
    {
        ZelUint32 start, end;
        bool ok;
    } cases[] = {{0, 15, true}, {0, 0, true}, {1, 3, true}, {6, 15, true}, {3, 0, true},
                 {0, 4, false},  // luma span 5
                 {8, 15, false}, // luma span 8
                 {9, 12, true},  // luma 4, AC 8..11 4
                 {1, 8, false},  // luma 8, AC 0..7
                 {2, 9, false},  // luma 8
                 {1, 4, true},   // luma 1..4 and AC 0..3: four each
                 {0, 16, false}, {16, 15, false}};
    for (const auto &c : cases)
        EXPECT_EQ(ZelH264EncRestrictedScanSupported(c.start, c.end) != 0, c.ok) << c.start << ".." << c.end;
}

// Random blocks of every table class, block kind and supported span, with
// and without the restriction, written by the encoder and read back by an
// independent Python reader of the decoding process: the levels of the
// range and the bit count must match.
TEST(H264EncCavlcScanRange, RandomBlocksReadBackByTheReference)
{
    std::mt19937 rng(ZelCodecTestSeed("H264EncCavlcScanRange.Random"));
    struct Block
    {
        ZelUint32 ncClass, maxNumCoeff, start, end, restricted, bits;
        std::vector<ZelInt16> levels;
    };
    std::vector<Block> blocks;
    std::string input;
    for (int i = 0; i < 3000; i++)
    {
        Block b;
        const ZelUint32 kinds[] = {16, 15, 4};
        b.maxNumCoeff = kinds[rng() % 3];
        b.restricted = rng() % 4 != 0;
        b.ncClass = b.maxNumCoeff == 4 ? ZEL_H264_CAVLC_CLASS_CHROMA_DC : rng() % 4;
        ZelUint32 span;
        do
        {
            span = 1 + rng() % b.maxNumCoeff;
        } while (b.restricted && b.maxNumCoeff != 4 && span >= 5 && span <= 8);
        b.start = rng() % (b.maxNumCoeff - span + 1);
        b.end = b.start + span - 1;
        ZelInt16 coefficients[16];
        int density = 1 + rng() % 4;
        for (ZelUint32 k = 0; k < 16; k++)
        {
            ZelInt16 v = 0;
            if ((int)(rng() % 4) < density)
            {
                int kind = rng() % 8;
                v = (ZelInt16)(kind < 5 ? 1 : kind < 7 ? 2 + rng() % 6 : 8 + rng() % 3000);
                if (rng() & 1)
                    v = (ZelInt16)-v;
            }
            coefficients[k] = v;
        }
        ZelUint8 buffer[128] = {};
        ZelH264BitReader writer;
        ZelH264BitReaderConstruct(&writer, buffer, sizeof buffer);
        b.bits = ZelH264EncWriteRestrictedBlockCavlc(&writer, coefficients, b.maxNumCoeff, b.start, b.end, b.ncClass,
                                                     nullptr, ZEL_FALSE, 0, b.restricted);
        ASSERT_FALSE(ZelH264BitWriterOverflowed(&writer));
        b.levels.assign(coefficients + b.start, coefficients + b.end + 1);
        char hex[3];
        std::string data;
        for (ZelUint32 k = 0; k < (b.bits + 7) / 8 + 1; k++)
        {
            std::snprintf(hex, sizeof hex, "%02x", buffer[k]);
            data += hex;
        }
        input += std::to_string(b.ncClass) + " " + std::to_string(b.maxNumCoeff) + " " + std::to_string(b.start) +
                 " " + std::to_string(b.end) + " " + std::to_string(b.restricted) + " " + data + "\n";
        blocks.push_back(b);
    }
    bool ok = false;
    std::vector<std::string> lines = ZelCodecReferenceLines("h264_cavlc_restricted_reference.py", input, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(lines.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); i++)
    {
        std::string want;
        for (ZelInt16 v : blocks[i].levels)
            want += std::to_string(v) + " ";
        want += std::to_string(blocks[i].bits);
        const Block &b = blocks[i];
        EXPECT_EQ(lines[i], want) << "block " << i << ": class " << b.ncClass << " of " << b.maxNumCoeff << ", "
                                  << b.start << ".." << b.end << (b.restricted ? " restricted" : "");
    }
}

}  // namespace
