/*
 * Writes one macroblock at a time through ZelH264EncWriteMbCavlc and compares the bits, turned
 * into text of 0s and 1s, with an expected string built from small Exp-Golomb helpers. The first
 * test walks a table in which a callback changes shared defaults before the write and an optional
 * second one inspects the record afterwards, since the writer also updates the record. The second
 * test takes its expected residual from ZelH264EncWriteRestrictedBlockCavlc, so it covers which
 * blocks and positions are chosen, not how a block is coded.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ZelH264BitWriter.h"
#include "ZelH264EncCavlc.h"
#include "ZelH264MotionSearch.h"
#include "ZelH264SliceHeader.h"

// The CAVLC macroblock layer of enhancement slices: which of base_mode_flag,
// motion_prediction_flag_l0, ref_idx_l0, residual_prediction_flag,
// transform_size_8x8_flag and the residual a macroblock carries under each
// slice header setting, and what the record holds where a flag is inferred.
// The expected bits are spelled element by element in the syntax's order.

namespace {

// ue(v): v + 1 in binary, preceded by one zero for each digit after its leading 1. For v = 3, x is
// 4 and n is 2, giving "00" + "100". The largest 32-bit v would wrap x to 0.
std::string Ue(ZelUint32 v)
{
    ZelUint32 x = v + 1, n = 0;
    while ((x >> n) > 1)
        n++;
    std::string s(n, '0');
    // b is signed so that the countdown can pass 0 and end.
    for (int b = (int)n; b >= 0; b--)
        s += (x >> b) & 1 ? '1' : '0';
    return s;
}

// se(v) folds the sign into a codeNum: positive values take the odd numbers, the rest the even
// ones, so 1 becomes 1, -1 becomes 2 and 0 stays 0.
std::string Se(int v)
{
    return Ue(v > 0 ? (ZelUint32)(2 * v - 1) : (ZelUint32)(-2 * v));
}

// Reads most significant bit first, so bit 0 is the 0x80 bit of data[0]. The caller must pass a
// buffer of at least the given number of bits.
std::string Bits(const ZelUint8 *data, ZelUint32 bits)
{
    std::string s;
    for (ZelUint32 i = 0; i < bits; i++)
        s += (data[i >> 3] >> (7 - (i & 7))) & 1 ? '1' : '0';
    return s;
}

struct ScalableCase
{
    const char *name;
    std::function<void(ZelH264EncCavlcSlice &, ZelH264MbRecord &)> setUp;
    std::string want;
    // Runs after the write and sees the updated record; nullptr leaves it empty, and the loop
    // tests for that because calling an empty std::function throws.
    std::function<void(const ZelH264MbRecord &)> check;
};

// An enhancement P slice with every adaptive flag set, one reference, the
// whole scan; the macroblock is a P16x16 with zero vector differences, no
// residual, at the running QP.
void EnhancementDefaults(ZelH264EncCavlcSlice &slice, ZelH264MbRecord &mb)
{
    slice.sliceType = ZEL_H264_SLICE_P;
    slice.scalable = ZEL_TRUE;
    slice.adaptiveBaseMode = slice.adaptiveMotionPrediction = slice.adaptiveResidualPrediction = ZEL_TRUE;
    slice.scanIdxStart = 0;
    slice.scanIdxEnd = 15;
    mb.type = ZEL_H264_MB_INTER;
    mb.partitionMode = ZEL_H264_P16X16;
    // Equal to the qpPred both tests set, so a QP delta that gets written is Se(0).
    mb.qpY = 26;
}

// The flag lives in the record's CABAC neighbour array, and the CAVLC writer takes it from there
// too.
void SetBaseMode(ZelH264MbRecord &mb, int on)
{
    mb.cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] = (ZelUint8)on;
}

TEST(H264EncCavlcScalable, ElementsPerSliceSetting)
{
    // A P slice puts mb_skip_run before the macroblock. Each of these codes is a lone "1", except
    // mvd0, which is "11" for the two vector components.
    const std::string skipRun0 = Ue(0), cbp0 = Ue(0), mvd0 = Se(0) + Se(0);
    const ScalableCase cases[] = {
        {"base mode: flag, residual prediction, pattern",
         [](ZelH264EncCavlcSlice &, ZelH264MbRecord &mb) {
             SetBaseMode(mb, 1);
             mb.residualPrediction = 1;
         },
         skipRun0 + "1" + "1" + cbp0, nullptr},
        {"base mode of an intra base macroblock writes no prediction",
         [](ZelH264EncCavlcSlice &, ZelH264MbRecord &mb) {
             SetBaseMode(mb, 1);
             // The type is intra, yet the pattern is expected from the inter column, where 0 has
             // codeNum 0; in the intra column codeNum 0 stands for 47.
             mb.type = ZEL_H264_MB_INTRA16X16;
         },
         skipRun0 + "1" + "0" + cbp0, nullptr},
        {"adaptive base mode off, default 1: nothing before the residual prediction",
         [](ZelH264EncCavlcSlice &s, ZelH264MbRecord &) {
             s.adaptiveBaseMode = ZEL_FALSE;
             s.defaultBaseMode = ZEL_TRUE;
         },
         skipRun0 + "0" + cbp0,
         [](const ZelH264MbRecord &mb) { EXPECT_EQ(mb.cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE], 1); }},
        {"P16x16 with motion prediction: no ref_idx",
         [](ZelH264EncCavlcSlice &s, ZelH264MbRecord &mb) {
             s.numRefIdxL0ActiveMinus1 = 1;
             mb.motionPredictionFlag[0] = 1;
             // A non-zero index with two references active: if it were written despite the flag,
             // an extra bit would show up.
             mb.refIdxL0[0] = 1;
         },
         skipRun0 + "0" + Ue(0) + "1" + mvd0 + "0" + cbp0, nullptr},
        {"P16x16 without motion prediction: ref_idx as te(v)",
         [](ZelH264EncCavlcSlice &s, ZelH264MbRecord &mb) {
             s.numRefIdxL0ActiveMinus1 = 1;
             // With two references te(v) is one inverted bit, so index 1 is "0". It follows the
             // motion prediction flag, also "0".
             mb.refIdxL0[0] = 1;
         },
         skipRun0 + "0" + Ue(0) + "0" + "0" + mvd0 + "0" + cbp0, nullptr},
        {"adaptive motion prediction off, default 1: neither flag nor ref_idx",
         [](ZelH264EncCavlcSlice &s, ZelH264MbRecord &mb) {
             s.adaptiveMotionPrediction = ZEL_FALSE;
             s.defaultMotionPrediction = ZEL_TRUE;
             s.numRefIdxL0ActiveMinus1 = 2;
             mb.refIdxL0[0] = 2;
         },
         skipRun0 + "0" + Ue(0) + mvd0 + "0" + cbp0,
         [](const ZelH264MbRecord &mb) { EXPECT_EQ(mb.motionPredictionFlag[0], 1); }},
        {"P16x8: a flag per partition, ref_idx of the second (quadrant 2)",
         [](ZelH264EncCavlcSlice &s, ZelH264MbRecord &mb) {
             s.numRefIdxL0ActiveMinus1 = 2;
             mb.partitionMode = 1;
             mb.motionPredictionFlag[0] = 1;
             // Reference indices are stored per 8x8 quadrant, so the lower 16x8 partition reads
             // entry 2, not entry 1.
             mb.refIdxL0[2] = 2;
         },
         skipRun0 + "0" + Ue(1) + "1" + "0" + Ue(2) + mvd0 + mvd0 + "0" + cbp0, nullptr},
        {"P8x8: four sub types, four flags, ref_idx where the flag is 0",
         [](ZelH264EncCavlcSlice &s, ZelH264MbRecord &mb) {
             s.numRefIdxL0ActiveMinus1 = 2;
             mb.partitionMode = ZEL_H264_P8X8;
             // All four flags precede the first ref_idx. Quadrants 0 and 2 are predicted, which
             // leaves Ue(1) and Ue(2) for quadrants 1 and 3.
             mb.motionPredictionFlag[0] = mb.motionPredictionFlag[2] = 1;
             mb.refIdxL0[1] = 1;
             mb.refIdxL0[3] = 2;
         },
         skipRun0 + "0" + Ue(3) + Ue(0) + Ue(0) + Ue(0) + Ue(0) + "1010" + Ue(1) + Ue(2) + mvd0 + mvd0 + mvd0 +
             mvd0 + "0" + cbp0,
         nullptr},
        {"adaptive residual prediction off, default 1: the record takes 1",
         [](ZelH264EncCavlcSlice &s, ZelH264MbRecord &mb) {
             s.adaptiveResidualPrediction = ZEL_FALSE;
             s.defaultResidualPrediction = ZEL_TRUE;
             SetBaseMode(mb, 1);
         },
         skipRun0 + "1" + cbp0, [](const ZelH264MbRecord &mb) { EXPECT_EQ(mb.residualPrediction, 1); }},
        {"EI slice: an intra macroblock carries no residual prediction",
         [](ZelH264EncCavlcSlice &s, ZelH264MbRecord &mb) {
             s.sliceType = ZEL_H264_SLICE_I;
             mb.type = ZEL_H264_MB_INTRA16X16;
             // Prediction mode 2 with no coded pattern makes mb_type 1 + 2 = 3.
             mb.intraModes[0] = 2;
             mb.residualPrediction = 1;
         },
         "0" + Ue(3) + Ue(0) + Se(0) + "1",  // I_16x16_2_0_0, chroma DC, qp delta, DC block nC 0
         [](const ZelH264MbRecord &mb) { EXPECT_EQ(mb.residualPrediction, 0); }},
        {"EI slice in base mode: no residual prediction either",
         [](ZelH264EncCavlcSlice &s, ZelH264MbRecord &mb) {
             s.sliceType = ZEL_H264_SLICE_I;
             SetBaseMode(mb, 1);
             mb.residualPrediction = 1;
         },
         "1" + cbp0, nullptr},
        {"an empty scan range: nothing after the residual prediction",
         [](ZelH264EncCavlcSlice &s, ZelH264MbRecord &mb) {
             s.scanIdxStart = 4;
             // An end below the start makes the range empty.
             s.scanIdxEnd = 3;
             SetBaseMode(mb, 1);
             mb.codedBlockPattern = 0x21;
             // No QP delta can be sent without a residual, so the record must fall back to the
             // running 26 and drop its pattern as well.
             mb.qpY = 30;
         },
         skipRun0 + "1" + "0",
         [](const ZelH264MbRecord &mb) {
             EXPECT_EQ(mb.codedBlockPattern, 0);
             EXPECT_EQ(mb.qpY, 26);
         }},
        {"a restricted scan shifts the pattern's codeNum by one",
         [](ZelH264EncCavlcSlice &s, ZelH264MbRecord &mb) {
             s.scanIdxStart = 0;
             // Positions 0..3 are less than the whole scan, so pattern 0 goes out as Ue(1), "010",
             // instead of "1".
             s.scanIdxEnd = 3;
             SetBaseMode(mb, 1);
         },
         skipRun0 + "1" + "0" + Ue(1), nullptr},
        {"base mode with luma coded: transform_size_8x8_flag, four empty 8x8 parts",
         [](ZelH264EncCavlcSlice &s, ZelH264MbRecord &mb) {
             s.transform8x8Mode = ZEL_TRUE;
             SetBaseMode(mb, 1);
             mb.type = ZEL_H264_MB_INTRA16X16;
             // Marks the first 8x8 luma block as coded although its levels are all zero; each of
             // its four interleaved parts is then the empty coeff_token at nC 0, "1".
             mb.codedBlockPattern = 1;
             mb.transform8x8 = 1;
         },
         // codeNum 2 is the inter pattern 1 (Table 9-4).
         skipRun0 + "1" + "0" + Ue(2) + "1" + Se(0) + "1111", nullptr},
    };
    for (const ScalableCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelH264MbRecord mb;
        std::memset(&mb, 0, sizeof mb);
        ZelUint8 chroma[1][8] = {};
        ZelH264EncMbCoefficients coefficients;
        std::memset(&coefficients, 0, sizeof coefficients);
        ZelUint8 buffer[64] = {};
        ZelH264BitReader writer;
        ZelH264BitReaderConstruct(&writer, buffer, sizeof buffer);
        ZelH264EncCavlcSlice slice = {};
        slice.writer = &writer;
        slice.widthInMbs = 1;
        slice.qpPred = 26;
        slice.chromaNonZero = chroma;
        // Defaults come before the case's setUp, which overrides them; swapped, they would undo
        // much of the case.
        EnhancementDefaults(slice, mb);
        c.setUp(slice, mb);
        // Address 0 with no neighbours available, so nC starts from 0.
        ZelUint32 bits = ZelH264EncWriteMbCavlc(&slice, &mb, 0, 0, &coefficients, nullptr, nullptr);
        EXPECT_EQ(Bits(buffer, bits), c.want);
        if (c.check)
            c.check(mb);
    }
}

// An Intra 16x16 macroblock of an EI slice carrying scan positions 1..3:
// no DC blocks (luma or chroma), the AC blocks from position 0 to 2, each
// written as a restricted block; levels outside the range are not looked
// at.
TEST(H264EncCavlcScalable, RestrictedRangeSelectsTheBlocksAndTheirPositions)
{
    ZelH264MbRecord mb;
    std::memset(&mb, 0, sizeof mb);
    ZelUint8 chroma[1][8] = {};
    ZelH264EncMbCoefficients coefficients;
    std::memset(&coefficients, 0, sizeof coefficients);
    for (int i = 0; i < 16; i++)
    {
        // Decoys: the range starts at 1, so a DC level must leave no trace in the bits.
        coefficients.lumaDc[i] = 7;
        // AC arrays start at scan position 1, so index 1 is position 2, inside the range, and
        // index 5 is position 6, outside it.
        coefficients.luma[i][1] = (ZelInt16)(i % 2 ? -3 : 2);
        coefficients.luma[i][5] = 9;
    }
    for (int c = 0; c < 2; c++)
    {
        coefficients.chromaDc[c][0] = 5;
        for (int b = 0; b < 4; b++)
        {
            // Index 2 is scan position 3, the last one kept; index 3 is the first one past the
            // end.
            coefficients.chromaAc[c][b][2] = 1;
            coefficients.chromaAc[c][b][3] = 4;
        }
    }
    ZelUint8 buffer[256] = {};
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, buffer, sizeof buffer);
    ZelH264EncCavlcSlice slice = {};
    slice.writer = &writer;
    slice.widthInMbs = 1;
    slice.qpPred = 26;
    slice.chromaNonZero = chroma;
    EnhancementDefaults(slice, mb);
    // Must follow EnhancementDefaults, which sets a P slice and the whole scan.
    slice.sliceType = ZEL_H264_SLICE_I;
    slice.scanIdxStart = 1;
    slice.scanIdxEnd = 3;
    mb.type = ZEL_H264_MB_INTRA16X16;
    // Luma part 15 and chroma part 2, hence the mb_type of 1 + 4 * 2 + 12 = 21 expected below,
    // with prediction mode 0.
    mb.codedBlockPattern = 0x2F;
    ZelUint32 bits = ZelH264EncWriteMbCavlc(&slice, &mb, 0, 0, &coefficients, nullptr, nullptr);

    // Every block holds one level, so nC stays in class 0 throughout.
    std::string want = "0" + Ue(1 + 4 * 2 + 12) + Ue(0) + Se(0);
    // Codes one block alone in its own buffer; the pieces can be joined as text because CAVLC
    // blocks follow each other without alignment. Class 0 holds for all of them: two neighbours
    // with one level each give (1 + 1 + 1) >> 1 = 1.
    auto block = [](const ZelInt16 *levels) {
        ZelUint8 scratch[16] = {};
        ZelH264BitReader w;
        ZelH264BitReaderConstruct(&w, scratch, sizeof scratch);
        // Scan positions 1..3 become 0..2 of a 15-coefficient AC block.
        ZelUint32 n = ZelH264EncWriteRestrictedBlockCavlc(&w, levels, 15, 0, 2, 0, nullptr, ZEL_FALSE, 0, ZEL_TRUE);
        return Bits(scratch, n);
    };
    for (int i = 0; i < 16; i++)
        want += block(coefficients.luma[i]);
    // All four blocks of one chroma plane precede those of the other, with no chroma DC in
    // between.
    for (int c = 0; c < 2; c++)
        for (int b = 0; b < 4; b++)
            want += block(coefficients.chromaAc[c][b]);
    EXPECT_EQ(Bits(buffer, bits), want);
    // The stored counts cover in-range levels only; counting a decoy would give 2 and change the
    // nC of later blocks.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(mb.nonZero[i], 1) << i;
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(chroma[0][k], 1) << k;
}

}  // namespace
