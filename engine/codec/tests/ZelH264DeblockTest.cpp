#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZelH264DeblockFilters.h"
#include "ZelH264ReconstructionTestSupport.h"

namespace {

// The edge filters for bS 1 to 4, luma and chroma, over the whole alpha,
// beta and tC0 range, against the Python transcription of clause 8.7.2.
TEST(H264DeblockFilters, EqualTheStandardOnRandomEdges)
{
    unsigned seed = ZelCodecTestSeed("H264DeblockFilters.EqualTheStandardOnRandomEdges");
    std::vector<std::vector<int>> rows =
        ZelCodecReferenceRows("deblock " + std::to_string(seed) + " 20000 " ZEL_CODEC_TABLES_DIR
                              "/deblock_alpha_beta.csv " ZEL_CODEC_TABLES_DIR "/deblock_tc0.csv");
    ASSERT_EQ(rows.size(), 20000u);
    int changed = 0;
    for (const std::vector<int> &row : rows)
    {
        ASSERT_EQ(row.size(), 23u);
        bool chroma = row[0] != 0;
        ZelUint8 line[8];
        for (int i = 0; i < 4; i++)
        {
            line[3 - i] = (ZelUint8)row[7 + i];  // p_i
            line[4 + i] = (ZelUint8)row[11 + i]; // q_i
        }
        // In a chroma block p2, q2 and beyond may belong to another block:
        // poison them to show they are neither read nor written.
        if (chroma)
            line[0] = line[1] = line[6] = line[7] = 0xEE;
        ZelUint8 before[8];
        std::memcpy(before, line, sizeof line);
        ZelH264DeblockFilterLine(line + 4, 1, chroma ? ZEL_TRUE : ZEL_FALSE, (ZelUint32)row[1], row[4], row[5],
                                 row[6]);
        changed += std::memcmp(before, line, sizeof line) != 0;
        for (int i = 0; i < (chroma ? 2 : 4); i++)
        {
            ASSERT_EQ(line[3 - i], row[15 + i]) << "p" << i << " bS " << row[1] << " indexA " << row[2];
            ASSERT_EQ(line[4 + i], row[19 + i]) << "q" << i << " bS " << row[1] << " indexA " << row[2];
        }
        if (chroma)
        {
            ASSERT_TRUE(line[0] == 0xEE && line[1] == 0xEE && line[6] == 0xEE && line[7] == 0xEE);
        }
    }
    // The cases must exercise the filters, not only their thresholds.
    EXPECT_GT(changed, 2000);
}

// The kernels filter edge e of segment s with strengths[4e + s], tc0[4e + s]
// and the outer or inner thresholds; chroma edges read luma edges 0 and 2.
TEST(H264DeblockFilters, KernelsWalkEdgesAndSegments)
{
    std::mt19937 random(7);
    const ZelUint8 alpha[2] = {40, 25}, beta[2] = {9, 6};
    ZelUint8 tc0[16], strengths[16];
    for (int i = 0; i < 16; i++)
    {
        tc0[i] = (ZelUint8)(random() % 10);
        strengths[i] = (ZelUint8)(i < 4 ? 4 * (i & 1) : random() % 4);
    }
    for (int direction = 0; direction < 2; direction++)
        for (int chroma = 0; chroma < 2; chroma++)
        {
            const int pitch = 32, size = chroma ? 8 : 16;
            ZelUint8 block[32 * 32], expected[32 * 32];
            for (ZelUint8 &s : block)
                s = (ZelUint8)(100 + random() % 12);
            std::memcpy(expected, block, sizeof block);
            ZelUint8 *origin = block + 8 * pitch + 8, *reference = expected + 8 * pitch + 8;
            const ZelInt32 along = direction ? 1 : pitch, across = direction ? pitch : 1;
            for (int e = 0; e < (chroma ? 2 : 4); e++)
                for (int k = 0; k < size; k++)
                {
                    int s = chroma ? k / 2 : k / 4;
                    int bS = strengths[4 * (chroma ? 2 * e : e) + s];
                    if (bS)
                        ZelH264DeblockFilterLine(reference + 4 * e * across + k * along, across,
                                                 chroma ? ZEL_TRUE : ZEL_FALSE, (ZelUint32)bS, alpha[e > 0],
                                                 beta[e > 0], tc0[4 * e + s]);
                }
            if (chroma)
                (direction ? ZelH264DeblockChromaHorizontalPlain : ZelH264DeblockChromaVerticalPlain)(
                    origin, pitch, alpha, beta, tc0, strengths);
            else
                (direction ? ZelH264DeblockLumaHorizontalPlain : ZelH264DeblockLumaVerticalPlain)(
                    origin, pitch, alpha, beta, tc0, strengths);
            EXPECT_EQ(std::memcmp(block, expected, sizeof block), 0) << direction << chroma;
        }
}

}  // namespace
