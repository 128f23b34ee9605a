#include <gtest/gtest.h>

#include "ZelH264EncMbDecision.h"

namespace {

// The tables as the decisions read them: mode 0 examines intra on any cost,
// mode 4 on none, the middle modes rise with QP; a few literal entries pin
// the transcription.
TEST(H264EncMbDecision, IntraExaminationThresholds)
{
    for (ZelUint32 qp = 0; qp < 52; qp++)
    {
        EXPECT_TRUE(ZelH264EncIntraExamined(0, qp, 1, 0)) << qp;
        EXPECT_TRUE(ZelH264EncIntraExamined(0, qp, 0, 1)) << qp;
        // The largest chroma SAD two 8x8 blocks can give, and an inter cost
        // far above any the motion decision reaches.
        EXPECT_FALSE(ZelH264EncIntraExamined(4, qp, 1000000000u, 2 * 64 * 255)) << qp;
        for (ZelUint32 mode = 1; mode <= 3; mode++)
        {
            ZelUint32 t = ZelH264IntraThreshold[mode][qp];
            EXPECT_FALSE(ZelH264EncIntraExamined(mode, qp, t, t / 2));
            EXPECT_TRUE(ZelH264EncIntraExamined(mode, qp, t + 1, 0));
            EXPECT_TRUE(ZelH264EncIntraExamined(mode, qp, 0, t / 2 + 1));
            if (qp)
            {
                EXPECT_GT(t, ZelH264IntraThreshold[mode][qp - 1]);
            }
        }
        if (qp)
        {
            EXPECT_GT(ZelH264InterLimit[qp], ZelH264InterLimit[qp - 1]);
        }
    }
    const ZelUint32 entries[][3] = {{1, 0, 307}, {1, 51, 2309}, {2, 26, 933}, {3, 0, 1229}, {3, 51, 9237}};
    for (const auto &e : entries)
        EXPECT_EQ(ZelH264IntraThreshold[e[0]][e[1]], e[2]);
    EXPECT_EQ(ZelH264InterLimit[0], 1232u);
    EXPECT_EQ(ZelH264InterLimit[51], 5865u);
    EXPECT_EQ(ZelH264Intra4x4Extra[3], 3u);
    EXPECT_EQ(ZelH264Intra4x4Extra[51], 5000u);
}

// Mode prediction and the mode byte: the decoder's rule (rem below the
// predicted mode stands, else one more) turns every byte back into its mode.
TEST(H264EncMbDecision, Intra4x4PredictionAndModeBytes)
{
    EXPECT_EQ(ZelH264EncPredIntra4x4Mode(ZEL_FALSE, 0, 0, ZEL_TRUE, 0, 1), 2u);
    EXPECT_EQ(ZelH264EncPredIntra4x4Mode(ZEL_TRUE, 0, 7, ZEL_FALSE, 0, 1), 2u);
    EXPECT_EQ(ZelH264EncPredIntra4x4Mode(ZEL_TRUE, 0, 7, ZEL_TRUE, 0, 1), 1u);
    EXPECT_EQ(ZelH264EncPredIntra4x4Mode(ZEL_TRUE, 0, 0x85, ZEL_TRUE, 0, 0x46), 5u);
    EXPECT_EQ(ZelH264EncPredIntra4x4Mode(ZEL_TRUE, 2, 0, ZEL_TRUE, 0, 8), 2u);    // Intra_16x16 left
    EXPECT_EQ(ZelH264EncPredIntra4x4Mode(ZEL_TRUE, 0, 0, ZEL_TRUE, 100, 0), 0u);  // inter above: DC, min 0
    for (ZelUint32 pred = 0; pred < 9; pred++)
        for (ZelUint32 mode = 0; mode < 9; mode++)
        {
            ZelUint8 byte = ZelH264EncIntra4x4ModeByte(mode, pred);
            EXPECT_EQ(byte & 0x0Fu, mode);
            if (byte & 0x80u)
            {
                EXPECT_EQ(mode, pred);
                continue;
            }
            ZelUint32 rem = (byte & 0x0Fu) - ((byte >> 6) & 1u);
            ASSERT_LT(rem, 8u);
            EXPECT_EQ(rem < pred ? rem : rem + 1, mode) << "pred " << pred;
        }
}

TEST(H264EncMbDecision, ChromaDcHadamard)
{
    const ZelInt32 cases[][8] = {{4, 0, 0, 0, 2, 2, 2, 2},   {1, 2, 3, 4, 5, -1, -2, 0},
                                 {-3, 0, 0, 0, -2, -2, -2, -2}, {7, 7, 7, 7, 14, 0, 0, 0}};
    for (const auto &c : cases)
    {
        ZelInt32 f[4];
        ZelH264ChromaDcHadamard2x2(c[0], c[1], c[2], c[3], f);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(f[i], c[4 + i]) << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << " [" << i << "]";
    }
}

}  // namespace
