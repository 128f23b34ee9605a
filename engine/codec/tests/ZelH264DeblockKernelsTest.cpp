#include <gtest/gtest.h>

#include <cstring>

#include "ZelH264CodecKernelsInternal.h"

namespace {

// A 16x16 luma macroblock with four columns of its left neighbour, pitch 24,
// p samples 60 and q samples 70 unless a case says otherwise.
struct LumaEdge
{
    ZelUint8 samples[16 * 24];
    ZelUint8 *mb() { return samples + 4; }
    LumaEdge(int p, int q)
    {
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 24; x++)
                samples[y * 24 + x] = (ZelUint8)(x < 4 ? p : q);
    }
    int at(int y, int x) const { return samples[y * 24 + 4 + x]; }  // x relative to the edge
};

TEST(ZelH264DeblockKernelsTest, LumaEdgeCases)
{
    const ZelUint8 alpha[2] = {40, 40}, beta[2] = {10, 10};
    ZelUint8 tc0[16] = {};
    ZelUint8 none[16] = {}, strong[16] = {4, 4, 4, 4}, alternate[16] = {0, 2, 0, 2};

    // No strength: nothing changes.
    LumaEdge untouched(60, 70);
    LumaEdge copy = untouched;
    g_ZelH264CodecKernels.deblockLumaVertical(untouched.mb(), 24, alpha, beta, tc0, none);
    EXPECT_EQ(0, memcmp(untouched.samples, copy.samples, sizeof copy.samples));

    // Strength 4 on a smooth step: the strong filter on both sides.
    LumaEdge smooth(60, 70);
    g_ZelH264CodecKernels.deblockLumaVertical(smooth.mb(), 24, alpha, beta, tc0, strong);
    const int expected[6] = {61, 63, 64, 66, 68, 69};  // p2 p1 p0 q0 q1 q2
    for (int y = 0; y < 16; y++)
    {
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(smooth.at(y, i - 3), expected[i]) << "row " << y << " sample " << i;
        EXPECT_EQ(smooth.at(y, -4), 60);
        EXPECT_EQ(smooth.at(y, 3), 70);
    }
    // A step of alpha or more is an edge of the picture, not of the blocks.
    LumaEdge sharp(60, 100);
    copy = sharp;
    g_ZelH264CodecKernels.deblockLumaVertical(sharp.mb(), 24, alpha, beta, tc0, strong);
    EXPECT_EQ(0, memcmp(sharp.samples, copy.samples, sizeof copy.samples));

    // Strengths 0, 2, 0, 2: only rows 4..7 and 12..15 change, by the normal
    // filter (tc0 1, tC 3 with both side conditions: p0 and q0 move 3).
    LumaEdge normal(60, 70);
    for (int s = 0; s < 4; s++)
        tc0[s] = 1;
    g_ZelH264CodecKernels.deblockLumaVertical(normal.mb(), 24, alpha, beta, tc0, alternate);
    for (int y = 0; y < 16; y++)
    {
        bool filtered = (y / 4) % 2 == 1;
        EXPECT_EQ(normal.at(y, -1), filtered ? 63 : 60) << y;
        EXPECT_EQ(normal.at(y, 0), filtered ? 67 : 70) << y;
        EXPECT_EQ(normal.at(y, -2), filtered ? 61 : 60) << y;
        EXPECT_EQ(normal.at(y, 1), filtered ? 69 : 70) << y;
    }

    // An inner edge (at 4) with tc0 0 and both side conditions: tC 2 moves
    // p0 and q0 by at most 2 and p1, q1 not at all.
    LumaEdge inner(60, 60);
    for (int y = 0; y < 16; y++)
        for (int x = 4; x < 16; x++)
            inner.samples[y * 24 + 4 + x] = 70;
    ZelUint8 innerOnly[16] = {0, 0, 0, 0, 1, 1, 1, 1};
    memset(tc0, 0, sizeof tc0);
    g_ZelH264CodecKernels.deblockLumaVertical(inner.mb(), 24, alpha, beta, tc0, innerOnly);
    for (int y = 0; y < 16; y++)
    {
        EXPECT_EQ(inner.at(y, 3), 62) << y;
        EXPECT_EQ(inner.at(y, 4), 68) << y;
        EXPECT_EQ(inner.at(y, 2), 60) << y;
        EXPECT_EQ(inner.at(y, 5), 70) << y;
    }

    // The horizontal form is the vertical one transposed.
    LumaEdge a(60, 70);
    ZelUint8 t[24 * 16];
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 24; x++)
            t[x * 16 + y] = a.samples[y * 24 + x];
    g_ZelH264CodecKernels.deblockLumaVertical(a.mb(), 24, alpha, beta, tc0, strong);
    g_ZelH264CodecKernels.deblockLumaHorizontal(t + 4 * 16, 16, alpha, beta, tc0, strong);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 24; x++)
            ASSERT_EQ(t[x * 16 + y], a.samples[y * 24 + x]) << x << "," << y;
}

TEST(ZelH264DeblockKernelsTest, ChromaEdgeCases)
{
    const ZelUint8 alpha[2] = {40, 40}, beta[2] = {10, 10};
    ZelUint8 tc0[8] = {};
    ZelUint8 strong[16] = {4, 4, 4, 4};
    // An 8x8 chroma block with two columns of its left neighbour, pitch 12.
    ZelUint8 samples[8 * 12];
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 12; x++)
            samples[y * 12 + x] = (ZelUint8)(x < 2 ? 60 : 70);
    g_ZelH264CodecKernels.deblockChromaVertical(samples + 2, 12, alpha, beta, tc0, strong);
    for (int y = 0; y < 8; y++)
    {
        EXPECT_EQ(samples[y * 12 + 0], 60);
        EXPECT_EQ(samples[y * 12 + 1], (2 * 60 + 60 + 70 + 2) >> 2);
        EXPECT_EQ(samples[y * 12 + 2], (2 * 70 + 70 + 60 + 2) >> 2);
        EXPECT_EQ(samples[y * 12 + 3], 70);
    }
    // The inner chroma edge at 4 takes the luma strengths of the edge at 8
    // and tc0 4..7; the luma edge at 4's strengths do not reach it.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 12; x++)
            samples[y * 12 + x] = (ZelUint8)(x < 6 ? 60 : 70);
    ZelUint8 middle[16] = {0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 1, 0};
    g_ZelH264CodecKernels.deblockChromaHorizontal(samples + 2, 12, alpha, beta, tc0, middle);  // nothing across rows
    g_ZelH264CodecKernels.deblockChromaVertical(samples + 2, 12, alpha, beta, tc0, middle);
    for (int y = 0; y < 8; y++)
    {
        bool filtered = y == 4 || y == 5;  // segment 2 covers rows 4 and 5
        EXPECT_EQ(samples[y * 12 + 5], filtered ? 61 : 60) << y;
        EXPECT_EQ(samples[y * 12 + 6], filtered ? 69 : 70) << y;
        EXPECT_EQ(samples[y * 12 + 4], 60) << y;
    }
}

}  // namespace
