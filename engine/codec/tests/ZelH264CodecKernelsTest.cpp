#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ZelH264CodecCommon.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264EncKernels.h"

namespace {

unsigned TestSeed()
{
    unsigned seed = (unsigned)std::random_device{}();
    if (const char *s = std::getenv("ZEL_TEST_SEED"))
        seed = (unsigned)std::strtoul(s, nullptr, 10);
    return seed;
}

// The scaling, inverse transforms and weighted prediction against the
// standard's clauses as transcribed in h264_reference.py, on seeded random
// inputs within the ranges conforming streams produce.
class ZelH264KernelReferenceTest : public ::testing::Test
{
protected:
    void Add(const std::string &op, const std::vector<int> &parameters, const std::vector<int> &values,
             const std::vector<int> &ours)
    {
        cases_ << op;
        for (int p : parameters)
            cases_ << ' ' << p;
        for (int v : values)
            cases_ << ' ' << v;
        cases_ << '\n';
        ours_.push_back(ours);
        names_.push_back(op);
    }

    void CompareWithReference()
    {
        const std::string dir = ::testing::TempDir(), tag = std::to_string(getpid());
        std::string in = dir + "/zel_h264_reference_cases_" + tag + ".txt",
                    out = dir + "/zel_h264_reference_results_" + tag + ".txt";
        {
            std::ofstream f(in);
            f << cases_.str();
        }
        std::string command = std::string(ZEL_CODEC_PYTHON3) + " " + ZEL_CODEC_TEST_DIR + "/h264_reference.py " +
                              ZEL_CODEC_TABLES_DIR + " " + in + " " + out;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream f(out);
        std::string line;
        size_t n = 0;
        for (; std::getline(f, line); n++)
        {
            ASSERT_LT(n, ours_.size());
            std::istringstream fields(line);
            std::vector<int> expected;
            for (int v; fields >> v;)
                expected.push_back(v);
            EXPECT_EQ(ours_[n], expected) << "case " << n << " (" << names_[n] << ")";
        }
        EXPECT_EQ(n, ours_.size());
        std::remove(in.c_str());
        std::remove(out.c_str());
    }

    std::ostringstream cases_;
    std::vector<std::vector<int>> ours_;
    std::vector<std::string> names_;
};

TEST_F(ZelH264KernelReferenceTest, TransformsScalingAndWeightingEqualTheStandard)
{
    unsigned seed = TestSeed();
    SCOPED_TRACE("ZEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    ZelH264CodecKernelsInstallWithFeatures(0);
    const ZelH264CodecKernels &k = g_ZelH264CodecKernels;

    for (int round = 0; round < 200; round++)
    {
        // Inverse 4x4, both orders, on a pitch wider than the block.
        ZelInt16 in4[4 * 6] = {}, out4[4 * 5];
        std::vector<int> values;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
            {
                in4[y * 6 + x] = (ZelInt16)uniform(-2048, 2047);
                values.push_back(in4[y * 6 + x]);
            }
        auto collect4 = [&]() {
            std::vector<int> v;
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    v.push_back(out4[y * 5 + x]);
            return v;
        };
        ZelH264Inverse4x4RowFirst(in4, 6, out4, 5);
        Add("inv4row", {}, values, collect4());
        ZelH264Inverse4x4ColumnFirst(in4, 6, out4, 5);
        Add("inv4col", {}, values, collect4());

        // Scaling of 4x4 levels, with magnitudes whose results fit 16 bits.
        int qp = uniform(0, 51);
        int limit4 = 32767 / (29 << (qp / 6));  // 29: the largest normAdjust4x4
        values.clear();
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
            {
                in4[y * 6 + x] = (ZelInt16)uniform(-limit4, limit4);
                values.push_back(in4[y * 6 + x]);
            }
        k.dequant4x4(in4, 6, out4, 5, qp);
        Add("deq4", {qp}, values, collect4());

        // 8x8: the inverse transform and the scaling.
        ZelInt16 in8[8 * 9] = {}, out8[8 * 10];
        auto collect8 = [&]() {
            std::vector<int> v;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    v.push_back(out8[y * 10 + x]);
            return v;
        };
        values.clear();
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
            {
                in8[y * 9 + x] = (ZelInt16)uniform(-1024, 1023);
                values.push_back(in8[y * 9 + x]);
            }
        k.inverse8x8(in8, 9, out8, 10);
        Add("inv8", {}, values, collect8());
        qp = uniform(0, 51);
        int limit8 = 4 * 32767 / (58 << (qp / 6));  // 58: the largest normAdjust8x8
        values.clear();
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
            {
                in8[y * 9 + x] = (ZelInt16)uniform(-limit8, limit8);
                values.push_back(in8[y * 9 + x]);
            }
        k.dequant8x8(in8, 9, out8, 10, qp);
        Add("deq8", {qp}, values, collect8());

        // Weighted prediction of a luma 8x8 block and a Cb and Cr 4x4 pair.
        ZelH264PredWeightTable weights;
        memset(&weights, 0, sizeof weights);
        int r = uniform(0, 15);
        weights.lumaLog2Denom = (ZelUint16)uniform(0, 7);
        weights.chromaLog2Denom = (ZelUint16)uniform(0, 7);
        weights.lumaWeight[r] = (ZelInt16)uniform(-128, 127);
        weights.lumaOffset[r] = (ZelInt16)uniform(-128, 127);
        for (int c = 0; c < 2; c++)
        {
            weights.chromaWeight[r][c] = (ZelInt16)uniform(-128, 127);
            weights.chromaOffset[r][c] = (ZelInt16)uniform(-128, 127);
        }
        ZelUint8 luma[8 * 11], cb[4 * 7], cr[4 * 7];
        std::vector<int> lumaIn, cbIn, crIn;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                lumaIn.push_back(luma[y * 11 + x] = (ZelUint8)uniform(0, 255));
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
            {
                cbIn.push_back(cb[y * 7 + x] = (ZelUint8)uniform(0, 255));
                crIn.push_back(cr[y * 7 + x] = (ZelUint8)uniform(0, 255));
            }
        k.weightLuma8x8(&weights, r, luma, 11);
        k.weightChroma4x4(&weights, r, cb, cr, 7);
        std::vector<int> lumaOut, cbOut, crOut;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                lumaOut.push_back(luma[y * 11 + x]);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
            {
                cbOut.push_back(cb[y * 7 + x]);
                crOut.push_back(cr[y * 7 + x]);
            }
        Add("wp", {weights.lumaLog2Denom, weights.lumaWeight[r], weights.lumaOffset[r]}, lumaIn, lumaOut);
        Add("wp", {weights.chromaLog2Denom, weights.chromaWeight[r][0], weights.chromaOffset[r][0]}, cbIn, cbOut);
        Add("wp", {weights.chromaLog2Denom, weights.chromaWeight[r][1], weights.chromaOffset[r][1]}, crIn, crOut);
    }
    CompareWithReference();
}

TEST(ZelH264CodecKernelsTest, InverseTransformFixedBlocks)
{
    ZelInt16 dc[16] = {64}, zeros[16] = {}, out[16];
    for (auto inverse : {ZelH264Inverse4x4RowFirst, ZelH264Inverse4x4ColumnFirst})
    {
        inverse(dc, 4, out, 4);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(out[i], 1) << i;
        inverse(zeros, 4, out, 4);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(out[i], 0) << i;
    }
    // The truncating halvings make the two orders differ where the pass
    // that halves a value sees it before or after the other pass's sums.
    const ZelInt16 odd[16] = {0, 0, -31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0};
    const ZelInt16 rowFirst[16] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0};
    const ZelInt16 columnFirst[16] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    ZelH264Inverse4x4RowFirst(odd, 4, out, 4);
    EXPECT_EQ(0, memcmp(out, rowFirst, sizeof out));
    ZelH264Inverse4x4ColumnFirst(odd, 4, out, 4);
    EXPECT_EQ(0, memcmp(out, columnFirst, sizeof out));
}

TEST(ZelH264CodecKernelsTest, ForwardTransformsAreTheCoreMatrices)
{
    unsigned seed = TestSeed();
    SCOPED_TRACE("ZEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const int C[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    for (int round = 0; round < 50; round++)
    {
        ZelInt16 x[16], y[16];
        for (auto &v : x)
            v = (ZelInt16)std::uniform_int_distribution<int>(-255, 255)(random);
        g_ZelH264CodecKernels.forward4x4(x, 4, y, 4);
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++)
            {
                int sum = 0;
                for (int a = 0; a < 4; a++)
                    for (int b = 0; b < 4; b++)
                        sum += C[r][a] * x[a * 4 + b] * C[c][b];
                EXPECT_EQ(y[r * 4 + c], sum) << r << "," << c;
            }
        // In place gives the same.
        ZelInt16 z[16];
        memcpy(z, x, sizeof z);
        g_ZelH264CodecKernels.forward4x4(z, 4, z, 4);
        EXPECT_EQ(0, memcmp(z, y, sizeof z));
    }
    // A flat 8x8 block has only a DC term, 64 times the value.
    ZelInt16 flat[64], out[64];
    for (auto &v : flat)
        v = -7;
    g_ZelH264CodecKernels.forward8x8(flat, 8, out, 8);
    EXPECT_EQ(out[0], -7 * 64);
    for (int i = 1; i < 64; i++)
        EXPECT_EQ(out[i], 0) << i;
}

TEST(ZelH264CodecKernelsTest, QuantisationCountsAndRounding)
{
    const ZelH264CodecKernels &k = g_ZelH264CodecKernels;
    ZelInt16 in[64] = {}, out[64];
    ZelUint32 count = 99;
    k.quant4x4(in, 4, out, 4, 28, 1, &count);
    EXPECT_EQ(count, 0u);
    in[0] = 1000;
    k.quant4x4(in, 4, out, 4, 28, 0, &count);
    EXPECT_EQ(count, 0x81u);
    EXPECT_EQ(out[0], 15);
    // qp 28: a step of 2^19 / 8192; intra rounds up from two thirds of a
    // step, inter from five sixths: 1000 is 15.625 steps, 1088 exactly 17.
    struct Case
    {
        int v, qp, intra, level;
    } cases[] = {
        {1000, 28, 1, 15},
        {-1000, 28, 1, -15},
        {1088, 28, 0, 17},
        {20, 0, 1, 8},   // 7.9998 steps
        {22, 0, 0, 8},   // 8.8 steps: inter stays below 9
        {22, 0, 1, 9},   // intra passes 9
        {0, 51, 1, 0},
    };
    for (const Case &c : cases)
    {
        memset(in, 0, sizeof in);
        in[0] = (ZelInt16)c.v;
        k.quant4x4(in, 4, out, 4, c.qp, c.intra, &count);
        EXPECT_EQ(out[0], c.level) << c.v << " qp " << c.qp << " intra " << c.intra;
    }
    // Only a non-DC level: counted without the DC bit.
    memset(in, 0, sizeof in);
    in[5] = 3000;
    in[63] = -3000;
    k.quant8x8(in, 8, out, 8, 10, 1, &count);
    EXPECT_EQ(count, 2u);
    memset(in, 0, sizeof in);
    in[9] = 3000;  // row 1, column 1 of the 4x4 DC block
    k.quantLumaDc(in, 8, out, 8, 10, &count);
    EXPECT_EQ(count, 1u);
    ZelInt16 dc[4] = {0, 0, 500, 0}, dcOut[4];
    k.quantChromaDc(dc, dcOut, 20, 0, &count);
    EXPECT_EQ(count, 1u);
    EXPECT_GT(dcOut[2], 0);
}

TEST(ZelH264CodecKernelsTest, MacroblockTransformQuantAndChromaDcCleanup)
{
    const ZelH264CodecKernels &k = g_ZelH264CodecKernels;
    ZelInt16 luma[256] = {};
    ZelUint32 codedBits = 0xFF;
    k.transformQuantLuma(luma, 20, 1, &codedBits);
    EXPECT_EQ(codedBits, 0u);
    // A strong residual in 4x4 block 13 (z-scan: quadrant 3) codes bit 3
    // only. Block 13 starts at 64 * 3 + 32 * 0 + 4 * 1.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            luma[64 * 3 + 4 + y * 8 + x] = (ZelInt16)(x == 0 ? 90 : -90);
    k.transformQuantLuma(luma, 20, 0, &codedBits);
    EXPECT_EQ(codedBits, 0x8u);

    // Chroma: a flat Cb block codes a DC level only (flag untouched); a Cr
    // block with a step codes AC levels (flag 2).
    ZelInt16 chroma[128] = {};
    for (int i = 0; i < 16; i++)
        chroma[i] = 40;
    for (int i = 0; i < 16; i++)
        chroma[64 + 16 + i] = (ZelInt16)((i % 4) < 2 ? 60 : -60);
    ZelUint32 cbFlag = 0, crFlag = 0;
    k.transformQuantChroma(chroma, 20, 1, &cbFlag, &crFlag);
    EXPECT_EQ(cbFlag, 0u);
    EXPECT_EQ(crFlag, 2u);
    EXPECT_NE(chroma[0], 0);

    struct Case
    {
        ZelInt16 dc[8];
        ZelInt16 expected[8];
        ZelUint32 flagAfter;
    } cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{1, -1, 0, 0, 0, 0, -1, 0}, {1, -1, 0, 0, 0, 0, 0, 0}, 7},
        {{0, 0, 0, 0, 0, 2, 0, 0}, {0, 0, 0, 0, 0, 2, 0, 0}, 7},
    };
    for (const Case &c : cases)
    {
        ZelInt16 dc[8];
        memcpy(dc, c.dc, sizeof dc);
        ZelUint32 flag = 7;
        k.dropWeakChromaDc(dc, &flag);
        EXPECT_EQ(0, memcmp(dc, c.expected, sizeof dc));
        EXPECT_EQ(flag, c.flagAfter);
    }
}

TEST(ZelH264CodecKernelsTest, UpsamplingAndBlockFlags)
{
    const ZelH264CodecKernels &k = g_ZelH264CodecKernels;
    // Constant residual blocks stay constant, negative ones too.
    for (int value : {-37, 0, 5, 255})
    {
        ZelInt16 in[64], out[256];
        for (auto &v : in)
            v = (ZelInt16)value;
        k.upsampleResidual8(in, 4, out, 8);
        for (int i = 0; i < 64; i++)
            EXPECT_EQ(out[i], value) << i;
        k.upsampleResidual16(in, 8, out, 16);
        for (int i = 0; i < 256; i++)
            EXPECT_EQ(out[i], value) << i;
    }
    // A horizontal ramp 0, 16, 32, 48 keeps its ends and puts the inner
    // outputs at a quarter and three quarters between neighbours.
    ZelInt16 ramp[16], up[64];
    for (int i = 0; i < 16; i++)
        ramp[i] = (ZelInt16)(16 * (i % 4));
    k.upsampleResidual8(ramp, 4, up, 8);
    const ZelInt16 row[8] = {0, 4, 12, 20, 28, 36, 44, 48};
    for (int y = 0; y < 8; y++)
        EXPECT_EQ(0, memcmp(up + 8 * y, row, sizeof row)) << y;

    ZelH264Mv in[4] = {{1, -2}, {0, 0}, {-3, 4}, {100, -100}}, out[16];
    k.upsampleMotion(out, in);
    for (int i = 0; i < 16; i++)
    {
        EXPECT_EQ(out[i].x, 2 * in[i / 4].x);
        EXPECT_EQ(out[i].y, 2 * in[i / 4].y);
    }

    ZelInt16 values[16 * 20] = {};
    values[5 * 20 + 9] = -1;  // block row 1, column 2
    values[15 * 20 + 0] = 3;  // block row 3, column 0
    ZelUint8 flags[16];
    k.nonZero4x4Flags(values, 20, flags);
    for (int b = 0; b < 16; b++)
        EXPECT_EQ(flags[b] != 0, b == 6 || b == 12) << b;
}

TEST(ZelH264CodecKernelsTest, IntraUpsamplingOfFlatAndRampQuadrants)
{
    ZelH264MbContext context;
    memset(&context, 0, sizeof context);
    ZelUint8 luma[12 * 16], cb[6 * 8], cr[6 * 8];
    memset(luma, 77, sizeof luma);
    memset(cb, 10, sizeof cb);
    memset(cr, 250, sizeof cr);
    g_ZelH264CodecKernels.upsampleIntraMb(&context, luma, cb, cr);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(context.predLuma[i], 77) << i;
    for (int i = 0; i < 64; i++)
    {
        ASSERT_EQ(context.predCb[i], 10) << i;
        ASSERT_EQ(context.predCr[i], 250) << i;
    }
    // A chroma ramp of 8 per input column upsamples to 6 + 4 * output
    // column: outputs sit a quarter sample from the inputs, the first one
    // three quarters past the area's first column.
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 6; x++)
            cb[y * 8 + x] = (ZelUint8)(8 * x);
    g_ZelH264CodecKernels.upsampleIntraMb(&context, luma, cb, cr);
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(context.predCb[3 * 8 + x], 6 + 4 * x) << x;
}

TEST(ZelH264CodecKernelsTest, InterpolationAgreesWithTheHalfSamplePlanes)
{
    unsigned seed = TestSeed();
    SCOPED_TRACE("ZEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const int pitch = 32;
    std::vector<ZelUint8> picture(32 * 32), h(32 * 32), v(32 * 32), c(32 * 32);
    for (auto &s : picture)
        s = (ZelUint8)std::uniform_int_distribution<int>(0, 255)(random);
    const int origin = 8 * pitch + 8;
    std::vector<ZelInt16> scratch(2 * pitch);
    g_ZelH264CodecKernels.halfSamplePlanes(&picture[origin], &h[origin], &v[origin], &c[origin], pitch, 17, 16,
                                           scratch.data());
    ZelUint8 out[16 * 16];
    // (2, 0), (0, 2) and (2, 2) are the three planes; a quarter position
    // averages its two nearest: (1, 0) = (G + b + 1) / 2, (3, 2) = (j + m + 1) / 2.
    struct Case
    {
        int xf, yf;
    } cases[] = {{2, 0}, {0, 2}, {2, 2}, {1, 0}, {3, 2}};
    for (const Case &f : cases)
    {
        g_ZelH264CodecKernels.interpolateLuma(&picture[origin], pitch, out, 16, f.xf, f.yf, 16, 16);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
            {
                int at = origin + y * pitch + x, expected;
                if (f.xf == 2 && f.yf == 0)
                    expected = h[at];
                else if (f.xf == 0 && f.yf == 2)
                    expected = v[at];
                else if (f.xf == 2 && f.yf == 2)
                    expected = c[at];
                else if (f.xf == 1)
                    expected = (picture[at] + h[at] + 1) >> 1;
                else
                    expected = (c[at] + v[at + 1] + 1) >> 1;
                ASSERT_EQ(out[y * 16 + x], expected) << f.xf << "," << f.yf << " at " << x << "," << y;
            }
    }
    // Chroma at (4, 4) is the rounded mean of the four neighbours.
    g_ZelH264CodecKernels.interpolateChroma(&picture[origin], pitch, out, 8, 4, 4, 8, 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
        {
            int at = origin + y * pitch + x;
            int sum = picture[at] + picture[at + 1] + picture[at + pitch] + picture[at + pitch + 1];
            ASSERT_EQ(out[y * 8 + x], (16 * sum + 32) >> 6);
        }
}

TEST(ZelH264CodecKernelsTest, WeightedPredictionIdentityAndPartitions)
{
    ZelH264PredWeightTable weights;
    memset(&weights, 0, sizeof weights);
    weights.lumaWeight[3] = 1;
    weights.lumaWeightFlag[3] = 1;
    ZelUint8 block[8 * 8];
    for (int i = 0; i < 64; i++)
        block[i] = (ZelUint8)(i * 4);
    ZelUint8 copy[64];
    memcpy(copy, block, sizeof copy);
    g_ZelH264CodecKernels.weightLuma8x8(&weights, 3, block, 8);
    EXPECT_EQ(0, memcmp(block, copy, sizeof copy));

    // Partition 2 (bottom left) uses reference 5, whose luma and chroma
    // weights are set: only its 8x8 luma block and 4x4 chroma blocks move.
    weights.lumaLog2Denom = 1;
    weights.chromaLog2Denom = 0;
    weights.lumaWeightFlag[5] = 1;
    weights.lumaWeight[5] = 2;
    weights.lumaOffset[5] = 10;
    weights.chromaWeightFlag[5] = 1;
    weights.chromaWeight[5][0] = 1;
    weights.chromaOffset[5][0] = -5;
    weights.chromaWeight[5][1] = 0;
    weights.chromaOffset[5][1] = 200;
    ZelUint8 luma[16 * 16], cb[8 * 8], cr[8 * 8];
    memset(luma, 50, sizeof luma);
    memset(cb, 50, sizeof cb);
    memset(cr, 50, sizeof cr);
    const ZelInt32 references[4] = {0, 0, 5, 0};
    ZelH264ApplyWeightedPrediction(&weights, references, luma, 16, cb, cr, 8);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(luma[y * 16 + x], (y >= 8 && x < 8) ? 60 : 50) << x << "," << y;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
        {
            bool inside = y >= 4 && x < 4;
            ASSERT_EQ(cb[y * 8 + x], inside ? 45 : 50);
            ASSERT_EQ(cr[y * 8 + x], inside ? 200 : 50);
        }
    EXPECT_EQ(ZelMedian3(3, -1, 7), 3);
    EXPECT_EQ(ZelMedian3(7, 7, -7), 7);
    EXPECT_EQ(ZelMedian3(-5, 9, 0), 0);
}

TEST(ZelH264CodecKernelsTest, AverageBlockRoundsUp)
{
    struct Case
    {
        ZelUint8 a, b, expected;
    } cases[] = {{0, 1, 1}, {254, 255, 255}, {0, 255, 128}, {9, 9, 9}};
    for (const Case &c : cases)
    {
        // A 12-wide block, pitches wider than the block.
        ZelUint8 a[3 * 20], b[3 * 20], out[3 * 16];
        memset(a, c.a, sizeof a);
        memset(b, c.b, sizeof b);
        memset(out, 0xEE, sizeof out);
        ZelH264AverageBlock(a, b, 20, out, 16, 12, 3);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 16; x++)
                ASSERT_EQ(out[y * 16 + x], x < 12 ? c.expected : 0xEE) << (int)c.a << "+" << (int)c.b;
    }
}

}  // namespace
