#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZelH264CodecKernels.h"
#include "ZelH264ReconstructionTestSupport.h"

namespace {

// The edge filter kernels for bS 1 to 4, luma and chroma, over the whole
// alpha, beta and tC0 range, against the Python transcription of clause
// 8.7.2. Each case is one line across the outer vertical edge of a block
// whose rows all hold that line; only the first segment has a strength.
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
        const int pitch = 32;
        ZelUint8 block[16 * pitch];
        for (int y = 0; y < 16; y++)
            for (int i = 0; i < 4; i++)
            {
                block[y * pitch + 7 - i] = (ZelUint8)row[7 + i];  // p_i
                block[y * pitch + 8 + i] = (ZelUint8)row[11 + i]; // q_i
                // Beyond p3 and q3 (and, for chroma, beyond p1 and q1) the
                // samples must be neither read nor written: poison them.
                block[y * pitch + 3 - i] = block[y * pitch + 12 + i] = 0xEE;
            }
        if (chroma)
            for (int y = 0; y < 16; y++)
                block[y * pitch + 5] = block[y * pitch + 4] = block[y * pitch + 10] = block[y * pitch + 11] = 0xEE;
        ZelUint8 before[sizeof block];
        std::memcpy(before, block, sizeof block);
        const ZelUint8 alpha[2] = {(ZelUint8)row[4], 0}, beta[2] = {(ZelUint8)row[5], 0};
        ZelUint8 tc0[16] = {(ZelUint8)row[6]}, strengths[16] = {(ZelUint8)row[1]};
        if (chroma)
            g_ZelH264CodecKernels.deblockChromaVertical(block + 8, pitch, alpha, beta, tc0, strengths);
        else
            g_ZelH264CodecKernels.deblockLumaVertical(block + 8, pitch, alpha, beta, tc0, strengths);
        changed += std::memcmp(before, block, pitch) != 0;
        for (int i = 0; i < (chroma ? 2 : 4); i++)
        {
            ASSERT_EQ(block[7 - i], row[15 + i]) << "p" << i << " bS " << row[1] << " indexA " << row[2];
            ASSERT_EQ(block[8 + i], row[19 + i]) << "q" << i << " bS " << row[1] << " indexA " << row[2];
        }
        if (chroma)
        {
            ASSERT_TRUE(block[5] == 0xEE && block[4] == 0xEE && block[10] == 0xEE && block[11] == 0xEE);
        }
        // Rows past the segment (4 luma lines, 2 chroma lines) stay.
        ASSERT_EQ(std::memcmp(before + (chroma ? 2 : 4) * pitch, block + (chroma ? 2 : 4) * pitch,
                              sizeof block - (chroma ? 2 : 4) * pitch),
                  0);
    }
    // The cases must exercise the filters, not only their thresholds.
    EXPECT_GT(changed, 2000);
}

}  // namespace
