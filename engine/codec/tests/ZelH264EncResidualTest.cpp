// Residual coding: the elimination costs as tables, and the reconstruction
// of every path checked against the decoder's reconstruction of the same
// levels in a one-macroblock picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZelBlockKernels.h"
#include "ZelH264CodecCommon.h"
#include "ZelH264CodecKernels.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264EncKernels.h"
#include "ZelH264DecoderMb.h"
#include "ZelH264EncResidual.h"
#include "ZelH264IntraPrediction.h"
#include "ZelH264MbRecord.h"
#include "ZelH264MotionSearch.h"
#include "ZelH264Picture.h"
#include "ZelH264ReconstructionTestSupport.h"
#include "ZelH264Tables.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelVideoKernels.h"

namespace {

// Offsets of the four 4x4 blocks inside an 8x8 quadrant stored at pitch 8: block 1 starts at
// column 4, block 2 at row 4 (4 * 8 = 32), block 3 at 32 + 4 = 36. The macroblock's luma levels
// are four such quadrants of 64 entries one after another, so block b of quadrant q starts at 64 *
// q + kQuadrantBlock[b]. This is not raster order over the macroblock; the output arrays use that.
const ZelInt32 kQuadrantBlock[4] = {0, 4, 32, 36};

// The position returned is a raster index at pitch 4, from 0 to 15. Code working at another pitch
// has to split it into row (/ 4) and column (% 4) first. k must be below 16, as it indexes the
// table unchecked.
ZelInt32 ZigZag4x4(ZelUint32 k)
{
    return g_ZelH264Scan4x4[k][ZEL_H264_SCAN4X4_ZIGZAG_POS];
}

// Puts value at zig-zag position k of a 4x4 block of the given pitch.
void PutLevel(ZelInt16 *block, ZelInt32 pitch, ZelUint32 k, ZelInt16 value)
{
    // Splitting the position keeps the block usable at any pitch: raster position 6 is row 1,
    // column 2, which lands at index 6 for pitch 4 and at index 10 for the pitch 8 of a quadrant.
    ZelInt32 p = ZigZag4x4(k);
    block[(p / 4) * pitch + p % 4] = value;
}

// No offset is added to the table's value, which agrees with the all-zero parameter set that
// Decode gives the decoder. The one result serves Cb and Cr alike. qpY must be in 0..51.
ZelInt32 ChromaQpOf(ZelInt32 qpY)
{
    return g_ZelH264ChromaQp[qpY][ZEL_H264_CHROMA_QP_QPC];
}

// Base-layer residuals of -magnitude..magnitude under the whole macroblock.
void RandomBaseResidual(std::mt19937 &rng, ZelH264EncMbResidual *mb, ZelInt32 magnitude)
{
    // For magnitude 40 the span is 81, so rng() % span gives 0..80 and the subtraction moves that
    // to -40..40. The remainder is cast to signed before the subtraction, since an unsigned one
    // would wrap for the lower half. The tests that compare residuals rely on the small range: the
    // sums stay far inside 16 bits.
    const ZelUint32 span = (ZelUint32)(2 * magnitude + 1);
    for (ZelInt16 &v : mb->baseResidualLuma)
        v = (ZelInt16)((ZelInt32)(rng() % span) - magnitude);
    for (ZelInt16 &v : mb->baseResidualCb)
        v = (ZelInt16)((ZelInt32)(rng() % span) - magnitude);
    for (ZelInt16 &v : mb->baseResidualCr)
        v = (ZelInt16)((ZelInt32)(rng() % span) - magnitude);
}

// The cost of a block is a sum over its levels of 1 or -1, each weighted by the run of zeros
// before it in zig-zag order: the cases give 3 for run 0, 2 for run 2, 1 for run 5 and 0 for runs
// 6 and 15. A level of greater magnitude replaces the sum with 255, a value that marks the block
// as worth keeping whatever else it holds.
TEST(H264EncResidual, CoefficientCostOfOneBlock)
{
    struct Case
    {
        std::vector<std::pair<ZelUint32, ZelInt16>> levels;  // zig-zag position, level
        ZelUint32 cost;
    } cases[] = {
        {{}, 0},
        {{{0, 1}, {6, -1}}, 4},   // runs 0 and 5: 3 + 1
        {{{0, -1}, {7, 1}}, 3},   // runs 0 and 6: 3 + 0
        {{{0, 1}, {1, 1}}, 6},    // 3 + 3
        {{{2, 1}}, 2},            // run 2
        {{{15, -1}}, 0},          // run 15
        {{{5, 2}}, 255},          // a level of 2 anywhere
        {{{0, 1}, {9, -3}}, 255},
    };
    for (const Case &c : cases)
    {
        // The block is fresh and zero for each case, so a level left by the case before cannot
        // shorten a run.
        ZelInt16 block[16] = {};
        for (auto [k, v] : c.levels)
        {
            PutLevel(block, 4, k, v);
        }
        EXPECT_EQ(ZelH264CoeffCost(block, 1, 4), c.cost) << "first position " << (c.levels.empty() ? -1 : (int)c.levels[0].first);
    }
    // A quadrant sums its four blocks, each walked with its own run: a level
    // at position 15 of block 0 does not lengthen the run of block 1.
    ZelInt16 quadrant[64] = {};
    // At pitch 8 the three levels have runs 15, 0 and 1 in their own blocks, which cost 0, 3 and
    // 2. Were the run carried from block to block, the level at position 0 of block 1 would have a
    // different run and the sum would not be 5.
    PutLevel(quadrant + kQuadrantBlock[0], 8, 15, 1);
    PutLevel(quadrant + kQuadrantBlock[1], 8, 0, -1);
    PutLevel(quadrant + kQuadrantBlock[3], 8, 1, 1);
    EXPECT_EQ(ZelH264CoeffCost(quadrant, 4, 8), 0u + 3u + 2u);
    // One level of -2 in the block left empty so far turns the whole quadrant's cost from 5 into
    // 255: the marker is not added to the sum of the other blocks.
    PutLevel(quadrant + kQuadrantBlock[2], 8, 3, -2);
    EXPECT_EQ(ZelH264CoeffCost(quadrant, 4, 8), 255u);
}

// The cases fix two limits. A quadrant of cost 4 is dropped on its own while one of 5 survives
// that step; then the macroblock's total is looked at, and a total of 5 drops what is left while 6
// keeps it. Costs of dropped quadrants still count: 4 + 5 = 9 keeps the quadrant of cost 5, which
// alone would go.
TEST(H264EncResidual, EliminationByQuadrantAndTotal)
{
    // Quadrant contents as (block, zig-zag position, level).
    typedef std::vector<std::tuple<ZelUint32, ZelUint32, ZelInt16>> Quadrant;
    // Position 0 has run 0 and costs 3; position 6 follows five zeros and costs 1. The total of 4
    // is the highest cost that these cases expect a quadrant to be dropped at.
    const Quadrant cost4 = {{0, 0, 1}, {0, 6, -1}};
    const Quadrant cost5 = {{0, 0, 1}, {0, 2, -1}};  // 3 + 2
    const Quadrant cost6 = {{0, 0, 1}, {1, 0, 1}};   // 3 + 3
    // A level of 2 makes the quadrant cost 255, so it passes both limits even though it is the
    // quadrant's single level.
    const Quadrant big = {{2, 4, 2}};
    struct Case
    {
        const char *name;
        std::vector<std::pair<ZelUint32, Quadrant>> quadrants;
        // Bit q stands for quadrant q, so 9 means quadrants 0 and 3 stay, and 2 means quadrant 1
        // alone.
        ZelUint32 kept;  // luma pattern after elimination
    } cases[] = {
        {"cost 4 dropped", {{0, cost4}}, 0},
        {"single cost 5 dropped by the total", {{1, cost5}}, 0},
        {"single cost 6 kept", {{2, cost6}}, 4},
        {"level 2 kept", {{3, big}}, 8},
        {"two of cost 5 kept", {{0, cost5}, {3, cost5}}, 9},
        {"cost 4 dropped, cost 6 kept", {{0, cost4}, {1, cost6}}, 2},
        {"cost 4 dropped, its cost counts in the total", {{0, cost4}, {1, cost5}}, 2},
    };
    for (const Case &c : cases)
    {
        auto mb = std::make_unique<ZelH264EncMbResidual>();
        ZelH264EncMbResidualInit(mb.get());
        ZelUint32 luma = 0;
        for (const auto &[q, levels] : c.quadrants)
        {
            // The pattern goes in with a bit for each quadrant that was given levels.
            // ZelH264InterMbEliminate gets it by pointer and is expected to hand it back with the
            // bits of dropped quadrants cleared.
            luma |= 1u << q;
            for (auto [b, k, v] : levels)
                PutLevel(mb->lumaLevels + 64 * q + kQuadrantBlock[b], 8, k, v);
        }
        // Zero chroma patterns with no chroma levels keep chroma out of these cases.
        ZelUint32 cb = 0, cr = 0;
        ZelH264InterMbEliminate(mb.get(), &luma, &cb, &cr);
        EXPECT_EQ(luma, c.kept) << c.name;
        // Clearing the pattern bit is not enough: the levels of a dropped quadrant must be zero as
        // well. Quadrants that a case never filled are checked too, so the structure has to start
        // out with zero levels.
        for (ZelUint32 q = 0; q < 4; q++)
            for (ZelUint32 i = 0; i < 64; i++)
            {
                if (!(c.kept & (1u << q)))
                {
                    ASSERT_EQ(mb->lumaLevels[64 * q + i], 0) << c.name << " quadrant " << q;
                }
            }
    }
}

// Each chroma component is judged by itself, over its four blocks: Cb's cost does not help Cr to
// stay. In chromaLevels Cb takes the first 64 entries and Cr the next 64, each as four blocks of
// 16 at pitch 4, which is why the offsets here are 16 * b and 64 + 16 * b.
TEST(H264EncResidual, ChromaAcElimination)
{
    // Cb at cost 3 goes; Cr at cost 3 goes, at 4 (3 + 1) stays.
    for (bool crStays : {false, true})
    {
        auto mb = std::make_unique<ZelH264EncMbResidual>();
        ZelH264EncMbResidualInit(mb.get());
        PutLevel(mb->chromaLevels + 16 * 2, 4, 0, -1);
        PutLevel(mb->chromaLevels + 64 + 16 * 1, 4, 0, 1);
        if (crStays)
            PutLevel(mb->chromaLevels + 64 + 16 * 3, 4, 5, 1);  // run 5 costs 1
        // A chroma pattern of 2 says that there are AC levels. Elimination takes it to 0 here, as
        // there are no DC levels that would leave a pattern of 1.
        ZelUint32 luma = 0, cb = 2, cr = 2;
        ZelH264InterMbEliminate(mb.get(), &luma, &cb, &cr);
        EXPECT_EQ(cb, 0u);
        EXPECT_EQ(cr, crStays ? 2u : 0u);
        // The first 64 entries are Cb's, which is dropped in both rounds, so its levels must be
        // zero in both.
        for (ZelUint32 i = 0; i < 64; i++)
            ASSERT_EQ(mb->chromaLevels[i], 0);
    }
}

// Random source and prediction: smooth content with noise, and now and
// then large differences that reach the clipping.
void RandomBlock(std::mt19937 &rng, ZelUint8 *samples, ZelInt32 pitch, ZelInt32 size)
{
    // The content is a plane: a base of 0..255 with a slope of -4..4 per sample in each direction.
    // With base 250 and a slope of 4, column 15 reaches 310 and is clipped to 255, so flat
    // saturated areas occur as well as gradients.
    ZelInt32 base = (ZelInt32)(rng() % 256), gx = (ZelInt32)(rng() % 9) - 4, gy = (ZelInt32)(rng() % 9) - 4;
    // One block in four gets noise over the full range, the others an amplitude of 1..24. The + 1
    // matters: the amplitude is a divisor below and must not be zero.
    ZelInt32 noise = rng() % 4 == 0 ? 255 : (ZelInt32)(rng() % 24) + 1;
    for (ZelInt32 y = 0; y < size; y++)
        for (ZelInt32 x = 0; x < size; x++)
        {
            // Subtracting noise / 2 centres the noise: an amplitude of 24 gives -12..11 and 255
            // gives -127..127. The result can leave the sample range on either side, hence the
            // clamp on the next line.
            ZelInt32 v = base + gx * x + gy * y + (ZelInt32)(rng() % (ZelUint32)noise) - noise / 2;
            samples[y * pitch + x] = (ZelUint8)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

// A one-macroblock picture and what the decoder needs to reconstruct it.
class H264EncResidualRoundTrip : public ::testing::Test
{
protected:
    // The pictures are 16x16, a single macroblock, built with the same allocator as the decoder
    // context. An assertion that fails here keeps the test body from running.
    void SetUp() override
    {
        context = std::make_unique<ZelH264MbContext>();
        ASSERT_NE(ZelH264MbContextConstruct(context.get(), alloc.Get()), nullptr);
        ASSERT_NE(ZelH264PictureConstruct(&decoded, 16, 16, ZEL_FALSE, ZEL_TRUE, alloc.Get()), nullptr);
        ASSERT_NE(ZelH264PictureConstruct(&reference, 16, 16, ZEL_FALSE, ZEL_TRUE, alloc.Get()), nullptr);
        mb = std::make_unique<ZelH264EncMbResidual>();
        ZelH264EncMbResidualInit(mb.get());
        // The encoder side takes its 4x4 inverse transform from the decoder's context. Both
        // reconstructions then use the same function, and the sample-by-sample comparison tests
        // the coding paths and not two versions of the inverse.
        mb->inverse4x4 = context->inverse4x4;
    }
    void TearDown() override
    {
        // Teardown goes in the reverse order of SetUp. The residual structure needs no call of its
        // own, its unique_ptr frees it.
        ZelH264PictureDestruct(&reference);
        ZelH264PictureDestruct(&decoded);
        ZelH264MbContextDestruct(context.get());
    }

    // The decoder's reconstruction of syntax into `decoded`.
    void Decode(const ZelH264MbSyntax &syntax)
    {
        ZelH264Pps pps;
        // Zero is a usable value for the rest of the parameter set and the header in these tests;
        // the slice type is the one header field that has to be set.
        std::memset(&pps, 0, sizeof pps);
        ZelH264SliceHeader header;
        std::memset(&header, 0, sizeof header);
        // A P slice can hold inter and intra macroblocks, so the same setup decodes the syntax of
        // both round-trip tests.
        header.slice_type = ZEL_H264_SLICE_P;
        ZelH264MbRecord record;
        ZelH264MbRecordsInit(&record, 1);
        // No neighbour is available to the single macroblock. The intra tests pass the same 0 to
        // the encoder's predictors and neighbour table; if the two disagreed, the predictions
        // would differ before any residual was added.
        ZelUint8 availability = 0;
        ZelH264MbParseState state;
        ZelH264ResetMbStates(&state, 1);
        state.slice = 0;
        // The list has one entry, the fixture's reference picture. Syntax leaves everything it
        // does not set at zero, so a P macroblock refers to entry 0 without motion, and its
        // prediction is a plain copy of that picture.
        ZelH264Picture *refList[1] = {&reference};
        ZelUint8 refIds[1] = {1};
        ZelH264DecPictureState picture = {};
        picture.picture = &decoded;
        picture.records = &record;
        picture.availability = &availability;
        picture.mbs = &state;
        picture.widthInMbs = picture.heightInMbs = 1;
        picture.pps = &pps;
        picture.header = &header;
        picture.refList = refList;
        picture.refListSize = 1;
        picture.refPicIds = refIds;
        picture.context = context.get();
        // A failure here returns from Decode and not from the test that called it. The tests
        // therefore ask HasFatalFailure after decoding and comparing, so that they stop at the
        // first bad round.
        ASSERT_EQ(ZelH264DecodeMb(&picture, 0, &syntax), (ZelUint32)ZEL_H264_OK);
    }

    // The levels of mb in the decoder's syntax.
    ZelH264MbSyntax Syntax(ZelUint32 kind, ZelInt32 qp, bool transform8x8)
    {
        ZelH264MbSyntax s;
        std::memset(&s, 0, sizeof s);
        s.kind = (ZelUint8)kind;
        s.qp = (ZelUint8)qp;
        s.transform8x8 = transform8x8;
        bool i16 = kind == ZEL_H264_DEC_MB_I16X16;
        // The luma pattern sits in the low four bits and the chroma pattern above it: luma 9 with
        // chroma 2 gives 9 | 32 = 41. Intra 16x16 macroblocks use intra16x16Ac for the luma part,
        // which is 0 or 15 and not a choice by quadrant.
        s.cbp = (ZelUint8)((i16 ? mb->intra16x16Ac : mb->cbpLuma) | (mb->cbpChroma << 4));
        // A set flag means that the block takes the predicted mode. With no neighbouring
        // macroblocks that is DC, mode 2, for all sixteen blocks, which is the mode the intra test
        // passes to ZelH264PredictIntra4x4.
        std::memset(s.prevIntraPredModeFlag, 1, sizeof s.prevIntraPredModeFlag);
        // Mode 2 is DC prediction for Intra 16x16. The chroma mode is left at zero, which is DC
        // for chroma, where the numbering differs.
        s.intra16x16PredMode = 2;
        for (ZelUint32 blk = 0; blk < 16; blk++)
        {
            // blk counts in coding order, four blocks to a quadrant, so blk / 4 selects the
            // quadrant and blk % 4 the block in it: block 6 starts at 64 + 32 = 96.
            const ZelInt16 *block = mb->lumaLevels + 64 * (blk / 4) + kQuadrantBlock[blk % 4];
            // In an Intra 16x16 macroblock position 0 of each block belongs to the separate DC
            // block. The AC levels start at zig-zag position 1 and are stored from index 0, hence
            // the shift by one; other macroblocks keep all sixteen positions unshifted.
            for (ZelUint32 k = i16 ? 1 : 0; k < 16; k++)
                s.luma[blk][k - (i16 ? 1 : 0)] = block[(ZigZag4x4(k) / 4) * 8 + ZigZag4x4(k) % 4];
            // Here blk is a scan position and not a block number: the sixteen DC levels are held
            // as a 4x4 raster and the syntax wants them in zig-zag order.
            s.lumaDc[blk] = mb->lumaDc[ZigZag4x4(blk)];
        }
        // The same storage is read a second time as four 8x8 blocks. Both views are filled in
        // whichever transform was used, and transform8x8 tells which one has meaning.
        for (ZelUint32 q = 0; q < 4; q++)
            for (ZelUint32 k = 0; k < 64; k++)
                s.luma8x8[q][k] = mb->lumaLevels[64 * q + g_ZelH264Scan8x8[k][ZEL_H264_SCAN8X8_ZIGZAG_POS]];
        for (ZelUint32 c = 0; c < 2; c++)
            for (ZelUint32 b = 0; b < 4; b++)
            {
                // The four chroma DC levels go over in block order without a scan. The AC levels
                // start at position 1, since the first position of a chroma block belongs to the
                // DC path, and are shifted down by one.
                s.chromaDc[c][b] = mb->chromaDc[c][b];
                for (ZelUint32 k = 1; k < 16; k++)
                    s.chromaAc[c][b][k - 1] = mb->chromaLevels[64 * c + 16 * b + ZigZag4x4(k)];
            }
        return s;
    }

    void ExpectSamePicture(const ZelUint8 *luma, const ZelUint8 *cb, const ZelUint8 *cr, const char *what)
    {
        // The encoder's samples are tightly packed at pitch 16 (8 for chroma), while the decoded
        // picture has its own pitches, so the planes are compared sample by sample. The first
        // mismatch ends this function but not its caller.
        for (ZelInt32 y = 0; y < 16; y++)
            for (ZelInt32 x = 0; x < 16; x++)
                ASSERT_EQ(luma[16 * y + x], decoded.y[y * decoded.lumaPitch + x]) << what << " luma " << x << "," << y;
        for (ZelInt32 y = 0; y < 8; y++)
            for (ZelInt32 x = 0; x < 8; x++)
            {
                ASSERT_EQ(cb[8 * y + x], decoded.u[y * decoded.chromaPitch + x]) << what << " Cb " << x << "," << y;
                ASSERT_EQ(cr[8 * y + x], decoded.v[y * decoded.chromaPitch + x]) << what << " Cr " << x << "," << y;
            }
    }

    // Declared first, the allocator is destroyed last, after the context and pictures that took
    // their memory from it.
    ZelRuntimeTestAllocator alloc;
    std::unique_ptr<ZelH264MbContext> context;
    ZelH264Picture decoded{}, reference{};
    std::unique_ptr<ZelH264EncMbResidual> mb;
};

// At QP 0 the reconstruction stays within a sample of the source on
// average: a transform or scaling fault that encoder and decoder share
// shows here, not in the round trip.
void ExpectNearSource(const ZelUint8 *source, const ZelUint8 *sourceCb, const ZelUint8 *sourceCr,
                      const ZelUint8 *luma, const ZelUint8 *cb, const ZelUint8 *cr)
{
    // The sum of absolute differences over 256 samples is turned into a mean: a sum of 200 gives
    // 0.78 and passes, 256 gives 1.0 and fails. Chroma has 64 samples in each component.
    EXPECT_LT(ZelSad16x16(source, 16, luma, 16) / 256.0, 1.0) << "luma";
    EXPECT_LT(ZelSad8x8(sourceCb, 8, cb, 8) / 64.0, 1.0) << "Cb";
    EXPECT_LT(ZelSad8x8(sourceCr, 8, cr, 8) / 64.0, 1.0) << "Cr";
}

TEST_F(H264EncResidualRoundTrip, InterMacroblocksDecodeAsReconstructed)
{
    std::mt19937 rng(ZelCodecTestSeed("InterMacroblocksDecodeAsReconstructed"));
    for (int round = 0; round < 300; round++)
    {
        // The first eight rounds alternate between QP 51 on even and QP 0 on odd rounds, so both
        // ends of the range are covered whatever the seed; later rounds draw from 0..51.
        ZelInt32 qpY = round < 8 ? (ZelInt32)(round % 2 ? 0 : 51) : (ZelInt32)(rng() % 52);
        ZelInt32 qpC = ChromaQpOf(qpY);
        bool t8 = rng() & 1, eliminate = rng() & 1, intraRounding = rng() % 4 == 0;
        ZelUint8 source[256], srcCb[64], srcCr[64];
        RandomBlock(rng, source, 16, 16);
        RandomBlock(rng, srcCb, 8, 8);
        RandomBlock(rng, srcCr, 8, 8);
        // The reference has to be filled before Decode runs, because the decoder predicts from
        // this picture while the encoder uses the copies in mb made from it below.
        RandomBlock(rng, reference.y, reference.lumaPitch, 16);
        RandomBlock(rng, reference.u, reference.chromaPitch, 8);
        RandomBlock(rng, reference.v, reference.chromaPitch, 8);
        if (rng() % 3 == 0)  // a close match: small residuals, weak levels
            for (ZelInt32 y = 0; y < 16; y++)
                for (ZelInt32 x = 0; x < 16; x++)
                    reference.y[y * reference.lumaPitch + x] =
                        (ZelUint8)std::min(255, source[16 * y + x] + (int)(rng() % 3));
        // The encoder gets as its prediction exactly what the decoder will fetch for a P 16x16
        // macroblock without motion. Any difference in the final pictures then comes from the
        // residual.
        ZelCopy16x16(reference.y, reference.lumaPitch, mb->predLuma, 16);
        ZelCopy8x8(reference.u, reference.chromaPitch, mb->predCb, 8);
        ZelCopy8x8(reference.v, reference.chromaPitch, mb->predCr, 8);

        ZelInt16 levels[256], cbLevels[64], crLevels[64], residual[256], cbResidual[64], crResidual[64];
        ZelUint8 luma[256], cb[64], cr[64];
        // The two numbers after each group of three pointers are the luma and chroma pitches, 16
        // and 8, for levels, residual and samples in turn. The last field asks for kept outputs,
        // not scratch ones, so that levels are written even where there are none to code.
        ZelH264EncMbOutputs out = {levels, cbLevels, crLevels, 16, 8, residual, cbResidual, crResidual, 16, 8,
                                   luma,   cb,       cr,       16, 8, ZEL_FALSE};
        ZelH264InterMbCode(source, srcCb, srcCr, 16, 8, &out, mb.get(), qpY, qpC, intraRounding, t8, eliminate,
                           ZEL_TRUE);
        Decode(Syntax(ZEL_H264_DEC_MB_P16X16, qpY, t8));
        ExpectSamePicture(luma, cb, cr, "inter");
        // Decode and ExpectSamePicture use assertions that leave only themselves; without this
        // check the loop would go on and report the same fault for the remaining rounds.
        if (HasFatalFailure())
            return;
        // The stored chroma DC is the pre-transform scaled value.
        for (ZelUint32 b = 0; b < 4; b++)
            ASSERT_EQ(cbLevels[(b >> 1) * 4 * 8 + 4 * (b & 1)], mb->chromaDcScaled[0][b]);
        // Elimination throws away small levels on purpose, which moves the result away from the
        // source, so closeness is asked for only when it was off.
        if (qpY == 0 && !eliminate)
        {
            ExpectNearSource(source, srcCb, srcCr, luma, cb, cr);
        }
    }
}

TEST_F(H264EncResidualRoundTrip, IntraMacroblocksDecodeAsReconstructed)
{
    std::mt19937 rng(ZelCodecTestSeed("IntraMacroblocksDecodeAsReconstructed"));
    ZelUint8 table[24];
    // The table gives the neighbour availability for each of the sixteen 4x4 blocks, built for a
    // macroblock with no neighbours. Blocks inside the macroblock still have some, because earlier
    // blocks of the same macroblock count.
    ZelH264NeighbourTableBuild(table, 0);
    for (int round = 0; round < 200; round++)
    {
        ZelInt32 qpY = round < 4 ? (ZelInt32)(round % 2 ? 0 : 51) : (ZelInt32)(rng() % 52);
        ZelInt32 qpC = ChromaQpOf(qpY);
        // Odd rounds code Intra 16x16 and even rounds Intra 4x4. With the QP rule above, rounds 0
        // and 2 are 4x4 at QP 51, and rounds 1 and 3 are 16x16 at QP 0.
        bool i16 = round & 1;
        // The predictions read around the macroblock (unavailable samples
        // included): the reconstruction sits inside margins.
        ZelUint8 lumaArea[32 * 24] = {}, cbArea[24 * 16] = {}, crArea[24 * 16] = {};
        // The luma area is 32 wide and 24 high with the macroblock at row 4, column 8, which
        // leaves 4 rows above and below and 8 columns on either side. The chroma areas, 24 by 16,
        // leave the same margins around 8x8 samples.
        ZelUint8 *picture = lumaArea + 4 * 32 + 8, *pictureCb = cbArea + 4 * 24 + 8, *pictureCr = crArea + 4 * 24 + 8;
        ZelUint8 source[256], srcCb[64], srcCr[64], luma[256], cb[64], cr[64];
        ZelInt16 residual[256], cbResidual[64], crResidual[64];
        RandomBlock(rng, source, 16, 16);
        RandomBlock(rng, srcCb, 8, 8);
        RandomBlock(rng, srcCr, 8, 8);
        // The rounds share mb, and the 4x4 path codes one block per call. The pattern is cleared
        // before the sixteen calls so that a bit from an earlier macroblock cannot remain and
        // reach the decoder's syntax.
        mb->cbpLuma = 0;
        if (i16)
        {
            ASSERT_EQ(ZelH264PredictIntra16x16(picture, 32, mb->intra16x16Pred, 16, 0, 2), ZEL_H264_OK);
            ZelH264Intra16x16LumaCode(source, 16, residual, 16, picture, 32, mb.get(), qpY);
        }
        else
        {
            // The blocks must go in coding order, prediction and coding in turn: each prediction
            // reads samples that earlier blocks have just reconstructed in picture. Predicting all
            // sixteen first would use samples that are still zero.
            for (ZelUint32 blk = 0; blk < 16; blk++)
            {
                // This turns the coding order into sample offsets: bits 0 and 2 of blk give the
                // column, bits 1 and 3 the row. Block 6 has x = 4 * (2 * 1 + 0) = 8 and y = 4 * (0
                // + 1) = 4.
                ZelInt32 x = 4 * (ZelInt32)(2 * ((blk >> 2) & 1) + (blk & 1));
                ZelInt32 y = 4 * (ZelInt32)(2 * (blk >> 3) + ((blk >> 1) & 1));
                ASSERT_EQ(ZelH264PredictIntra4x4(picture + 32 * y + x, 32, mb->intra4x4Pred[blk], 4, table[blk], 2),
                          ZEL_H264_OK);
                ZelH264Intra4x4BlockCode(source + 16 * y + x, 16, residual + 16 * y + x, 16, picture + 32 * y + x, 32,
                                         mb.get(), qpY, blk);
            }
        }
        ASSERT_EQ(ZelH264PredictIntraChroma(pictureCb, 24, mb->intraPredCb, 8, 0, 0), ZEL_H264_OK);
        ASSERT_EQ(ZelH264PredictIntraChroma(pictureCr, 24, mb->intraPredCr, 8, 0, 0), ZEL_H264_OK);
        ZelH264IntraChromaCode(srcCb, srcCr, 8, cbResidual, crResidual, 8, pictureCb, pictureCr, 24, mb.get(), qpC);
        // The reconstruction is copied out of its margins into packed planes, the layout that
        // ExpectSamePicture and ExpectNearSource read.
        ZelCopy16x16(picture, 32, luma, 16);
        ZelCopy8x8(pictureCb, 24, cb, 8);
        ZelCopy8x8(pictureCr, 24, cr, 8);
        Decode(Syntax(i16 ? ZEL_H264_DEC_MB_I16X16 : ZEL_H264_DEC_MB_I4X4, qpY, false));
        ExpectSamePicture(luma, cb, cr, i16 ? "Intra_16x16" : "Intra_4x4");
        if (HasFatalFailure())
            return;
        if (qpY == 0)
        {
            ExpectNearSource(source, srcCb, srcCr, luma, cb, cr);
        }
    }
}

// With the intra argument set, asking for elimination must change nothing. The test quantises the
// same differences twice, with elimination requested and without, and wants equal levels and
// patterns.
TEST_F(H264EncResidualRoundTrip, IntraMacroblocksNeverLoseLevels)
{
    std::mt19937 rng(ZelCodecTestSeed("IntraMacroblocksNeverLoseLevels"));
    for (int round = 0; round < 50; round++)
    {
        ZelUint8 source[256], srcCb[64], srcCr[64];
        RandomBlock(rng, source, 16, 16);
        RandomBlock(rng, srcCb, 8, 8);
        RandomBlock(rng, srcCr, 8, 8);
        // Predictions a sample or two off: mostly weak ±1 levels.
        for (int i = 0; i < 256; i++)
            mb->predLuma[i] = (ZelUint8)std::min(255, source[i] + (int)(rng() % 3));
        for (int i = 0; i < 64; i++)
        {
            mb->predCb[i] = (ZelUint8)std::min(255, srcCb[i] + (int)(rng() % 3));
            mb->predCr[i] = (ZelUint8)std::min(255, srcCr[i] + (int)(rng() % 3));
        }
        // QPs of 20 to 29 against differences of at most 2 leave few and small levels, the kind
        // that elimination would act on in an inter macroblock.
        ZelInt32 qpY = 20 + (ZelInt32)(rng() % 10);
        bool t8 = rng() & 1;
        ZelH264EncMbResidual plain;
        ZelH264InterMbResidual(source, srcCb, srcCr, 16, 8, mb.get(), ZEL_FALSE);
        // The copy has to be made between the two steps: ZelH264InterMbResidual leaves the
        // differences in the level arrays, and the transform then overwrites them in place.
        plain = *mb;
        ZelH264InterMbTransformQuantise(mb.get(), qpY, ChromaQpOf(qpY), ZEL_TRUE, t8, ZEL_TRUE);
        ZelH264InterMbTransformQuantise(&plain, qpY, ChromaQpOf(qpY), ZEL_TRUE, t8, ZEL_FALSE);
        ASSERT_EQ(std::memcmp(mb->lumaLevels, plain.lumaLevels, sizeof plain.lumaLevels), 0);
        ASSERT_EQ(std::memcmp(mb->chromaLevels, plain.chromaLevels, sizeof plain.chromaLevels), 0);
        ASSERT_EQ(mb->cbpLuma, plain.cbpLuma);
        ASSERT_EQ(mb->cbpChroma, plain.cbpChroma);
    }
}

// Transform then quantisation in two steps gives what the one pass gives
// without elimination, intra or inter rounding, down to the weak DC drop.
TEST_F(H264EncResidualRoundTrip, TwoStepsEqualOnePass)
{
    std::mt19937 rng(ZelCodecTestSeed("TwoStepsEqualOnePass"));
    for (int round = 0; round < 100; round++)
    {
        ZelUint8 source[256], srcCb[64], srcCr[64];
        RandomBlock(rng, source, 16, 16);
        RandomBlock(rng, srcCb, 8, 8);
        RandomBlock(rng, srcCr, 8, 8);
        // Luma gets an unrelated prediction and so large levels, while the chroma predictions
        // below are at most 3 too high. That gives small chroma DC sums, where the weak DC drop
        // can take effect.
        RandomBlock(rng, mb->predLuma, 16, 16);
        for (int i = 0; i < 64; i++)
        {
            mb->predCb[i] = (ZelUint8)std::min(255, srcCb[i] + (int)(rng() % 4));
            mb->predCr[i] = (ZelUint8)std::min(255, srcCr[i] + (int)(rng() % 4));
        }
        // The whole QP range is drawn, so that QPs below 18, where weak chroma DC levels are
        // dropped, are among them.
        ZelInt32 qpY = (ZelInt32)(rng() % 52);
        bool t8 = rng() & 1, intra = rng() & 1;
        ZelH264InterMbResidual(source, srcCb, srcCr, 16, 8, mb.get(), ZEL_FALSE);
        // Both ways start from the same differences, so the copy is taken before the one-pass call
        // replaces them with levels.
        ZelH264EncMbResidual steps = *mb;
        ZelH264InterMbTransformQuantise(mb.get(), qpY, ChromaQpOf(qpY), intra, t8, ZEL_FALSE);
        ZelH264InterMbTransform(&steps, t8);
        ZelH264InterMbQuantise(&steps, qpY, ChromaQpOf(qpY), intra, t8);
        ASSERT_EQ(std::memcmp(mb->lumaLevels, steps.lumaLevels, sizeof steps.lumaLevels), 0) << round;
        ASSERT_EQ(std::memcmp(mb->chromaLevels, steps.chromaLevels, sizeof steps.chromaLevels), 0) << round;
        // The chroma DC levels are stored apart from the other chroma levels and need their own
        // comparison; a DC drop done in one way and not the other shows here and in the chroma
        // pattern.
        ASSERT_EQ(std::memcmp(mb->chromaDc, steps.chromaDc, sizeof steps.chromaDc), 0) << round;
        ASSERT_EQ(mb->cbpLuma, steps.cbpLuma) << round;
        ASSERT_EQ(mb->cbpChroma, steps.cbpChroma) << round;
    }
}

// The drop depends on the luma QP, not on the chroma QP. Each round first proves, with the luma QP
// held at 18, that the chroma QP in use gives a DC level of 1, and then codes the same differences
// with the luma QP under test.
TEST_F(H264EncResidualRoundTrip, WeakChromaDcDroppedBelowQp18)
{
    // Flat chroma one above the prediction gives a single Cb and a single Cr
    // DC level of 1 (each component's absolute sum 1).
    for (ZelInt32 qpY : {17, 18})
    {
        ZelUint8 source[256], srcCb[64], srcCr[64];
        // Luma source and prediction are equal, so no luma levels arise and chroma alone is under
        // test.
        std::memset(source, 100, sizeof source);
        std::memset(mb->predLuma, 100, sizeof mb->predLuma);
        std::memset(srcCb, 101, sizeof srcCb);
        std::memset(srcCr, 101, sizeof srcCr);
        // A difference of 1 over a chroma block sums to 16. The 2x2 transform of four such sums
        // gives 64 in the first position, and the other three cancel to 0.
        std::memset(mb->predCb, 100, sizeof mb->predCb);
        std::memset(mb->predCr, 100, sizeof mb->predCr);
        ZelH264InterMbResidual(source, srcCb, srcCr, 16, 8, mb.get(), ZEL_FALSE);
        ZelH264EncMbResidual before = *mb;
        // The luma QP is 18 in both rounds and only the chroma QP follows qpY. This call shows the
        // level before the rule for low luma QPs can remove it.
        ZelH264InterMbTransformQuantise(&before, 18, ChromaQpOf(qpY), ZEL_FALSE, ZEL_FALSE, ZEL_TRUE);
        ASSERT_EQ(before.chromaDc[0][0], 1) << "fixture: one DC level of 1";
        // Joining the three values with a bitwise or gives 0 only if all three are 0.
        ASSERT_EQ(before.chromaDc[0][1] | before.chromaDc[0][2] | before.chromaDc[0][3], 0);
        ZelH264InterMbTransformQuantise(mb.get(), qpY, ChromaQpOf(qpY), ZEL_FALSE, ZEL_FALSE, ZEL_TRUE);
        // A pattern of 1 means DC levels without AC levels. At QP 17 the pattern and the DC levels
        // of both components must be 0 together.
        EXPECT_EQ(mb->cbpChroma, qpY == 18 ? 1u : 0u) << "qpY " << qpY;
        EXPECT_EQ(mb->chromaDc[0][0], qpY == 18 ? 1 : 0) << "qpY " << qpY;
        EXPECT_EQ(mb->chromaDc[1][0], qpY == 18 ? 1 : 0) << "qpY " << qpY;
    }
}

// The AC value of an Intra 16x16 macroblock is all or nothing: a single AC level in one block sets
// it to 15, and none leaves it at 0. It takes the place of the luma pattern in the syntax.
TEST_F(H264EncResidualRoundTrip, Intra16x16AcValue)
{
    ZelUint8 source[256];
    std::memset(mb->intra16x16Pred, 128, sizeof mb->intra16x16Pred);
    ZelUint8 luma[256];
    ZelInt16 residual[256];
    for (bool withAc : {false, true})
    {
        std::memset(source, 128, sizeof source);
        // The four columns cancel, so the block has no DC. The forward transform leaves 120 at
        // column 1 and -40 at column 3 of the first row, and at QP 28 just the larger one survives
        // quantisation.
        if (withAc)  // block 0's columns +5 +5 -5 -5: one AC level at QP 28
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    source[16 * y + x] = (ZelUint8)(x < 2 ? 133 : 123);
        ZelH264Intra16x16LumaCode(source, 16, residual, 16, luma, 16, mb.get(), 28);
        int acLevels = 0;
        // The walk starts at 1 in each block to leave out the DC position. Row i / 4 is scaled by
        // 8 because the blocks lie in quadrants of pitch 8; the comparison adds 1 for each level
        // that is not zero.
        for (ZelUint32 q = 0; q < 4; q++)
            for (ZelUint32 b = 0; b < 4; b++)
                for (ZelUint32 i = 1; i < 16; i++)
                    acLevels += mb->lumaLevels[64 * q + kQuadrantBlock[b] + (i / 4) * 8 + i % 4] != 0;
        ASSERT_EQ(acLevels, withAc ? 1 : 0) << "fixture";
        EXPECT_EQ(mb->intra16x16Ac, withAc ? 15u : 0u);
    }
}

TEST_F(H264EncResidualRoundTrip, RdCost)
{
    std::mt19937 rng(ZelCodecTestSeed("RdCost"));
    ZelUint8 source[256], reconstructed[256];
    RandomBlock(rng, source, 16, 16);
    RandomBlock(rng, reconstructed, 16, 16);
    ZelUint32 sad = ZelSad16x16(source, 16, reconstructed, 16);
    // Until rateEstimation is set the cost is the plain sum of absolute differences, with either
    // transform size and no rate term.
    for (ZelBool t8 : {ZEL_FALSE, ZEL_TRUE})
    {
        EXPECT_EQ(ZelH264MbRdCost(mb.get(), t8, 26, source, 16, reconstructed, 16), (double)sad);
    }
    // Quadrant 1: levels 3 and -1 at 8x8 zig-zag positions 0 and 5: A = 4,
    // N = 2, and the four zeros between them.
    mb->rateEstimation = ZEL_TRUE;
    // The offset of 64 selects quadrant 1. The positions are looked up in the 8x8 scan because the
    // rate is estimated along that order, where positions 1 to 4 are the four zeros between the
    // two levels.
    mb->lumaLevels[64 + g_ZelH264Scan8x8[0][ZEL_H264_SCAN8X8_ZIGZAG_POS]] = 3;
    mb->lumaLevels[64 + g_ZelH264Scan8x8[5][ZEL_H264_SCAN8X8_ZIGZAG_POS]] = -1;
    // The rate comes to 4.912 for the magnitudes, 7.604 for the count and 0.5 for the zeros,
    // 13.016 in all. It is scaled by the lambda of QP 26 and added to the sum of absolute
    // differences.
    double expected = sad + (1.228 * 4 + 3.802 * 2 + 0.125 * 4) * ZelH264EncLambdaTable[26];
    EXPECT_DOUBLE_EQ(ZelH264MbRdCost(mb.get(), ZEL_TRUE, 26, source, 16, reconstructed, 16), expected);
}

}  // namespace

namespace {

// With residual prediction the levels code source - prediction - base, and
// the reconstruction adds the base back: its residual output is that of
// the same levels without residual prediction plus the base.
TEST_F(H264EncResidualRoundTrip, ResidualPredictionAddsTheBaseBack)
{
    std::mt19937 rng(ZelCodecTestSeed("ResidualPredictionAddsTheBaseBack"));
    for (int round = 0; round < 40; round++)
    {
        ZelUint8 source[256], srcCb[64], srcCr[64];
        RandomBlock(rng, source, 16, 16);
        RandomBlock(rng, srcCb, 8, 8);
        RandomBlock(rng, srcCr, 8, 8);
        RandomBlock(rng, mb->predLuma, 16, 16);
        RandomBlock(rng, mb->predCb, 8, 8);
        RandomBlock(rng, mb->predCr, 8, 8);
        RandomBaseResidual(rng, mb.get(), 40);
        ZelInt32 qpY = (ZelInt32)(rng() % 52);
        bool t8 = rng() & 1;
        ZelH264InterMbResidual(source, srcCb, srcCr, 16, 8, mb.get(), ZEL_TRUE);
        // After the residual step the level arrays hold plain differences, arranged by quadrant at
        // pitch 8. Column 3 of the first eight rows lies in quadrant 0, so index 8 * y + 3 there
        // matches 16 * y + 3 in the source.
        for (ZelInt32 y = 0; y < 8; y++)
            ASSERT_EQ(mb->lumaLevels[8 * y + 3], source[16 * y + 3] - mb->predLuma[16 * y + 3] -
                                                     mb->baseResidualLuma[16 * y + 3]);
        ZelH264InterMbTransformQuantise(mb.get(), qpY, ChromaQpOf(qpY), ZEL_FALSE, t8, ZEL_TRUE);
        // The copy is taken after quantisation, so both reconstructions start from the same
        // levels. A reconstruction also writes into the structure it is given, the scaled chroma
        // DC for one, so the two calls do not share it.
        ZelH264EncMbResidual plain = *mb;

        struct Out
        {
            ZelInt16 levels[256], cbLevels[64], crLevels[64], residual[256], cbResidual[64], crResidual[64];
            ZelUint8 luma[256], cb[64], cr[64];
            // The returned structure points into this object, which must outlive the
            // reconstruction that writes through it.
            ZelH264EncMbOutputs outputs()
            {
                return {levels,   cbLevels,   crLevels,   16, 8, residual, cbResidual, crResidual,
                        16,       8,          luma,       cb, cr, 16,     8, ZEL_FALSE};
            }
        } with, without;
        ZelH264EncMbOutputs a = with.outputs(), b = without.outputs();
        ZelH264InterMbReconstruct(&a, mb.get(), qpY, ChromaQpOf(qpY), t8, ZEL_TRUE);
        ZelH264InterMbReconstruct(&b, &plain, qpY, ChromaQpOf(qpY), t8, ZEL_FALSE);
        for (int i = 0; i < 256; i++)
        {
            // The base is added to the residual as it is, without clipping. Clipping comes once,
            // when the prediction is added: a prediction of 250 with a residual of 20 and a base
            // of -30 ends at 240, not at 225.
            ASSERT_EQ(with.residual[i], without.residual[i] + mb->baseResidualLuma[i]) << i;
            ASSERT_EQ(with.luma[i], std::clamp(mb->predLuma[i] + with.residual[i], 0, 255)) << i;
        }
        for (int i = 0; i < 64; i++)
        {
            ASSERT_EQ(with.cbResidual[i], without.cbResidual[i] + mb->baseResidualCb[i]) << i;
            ASSERT_EQ(with.crResidual[i], without.crResidual[i] + mb->baseResidualCr[i]) << i;
            ASSERT_EQ(with.cr[i], std::clamp(mb->predCr[i] + with.crResidual[i], 0, 255)) << i;
        }
        // The base residual goes into the residual output and the samples but not into the stored
        // levels.
        ASSERT_EQ(std::memcmp(with.levels, without.levels, sizeof with.levels), 0);
    }
}

}  // namespace

namespace {

// What one macroblock's coding produces, as bytes.
std::vector<ZelUint8> CodeEverything(std::mt19937 rng, ZelH264Inverse4x4Func inverse)
{
    // The generator comes in by value, so two calls with the same generator draw the same source,
    // predictions, QP and options. The caller depends on this to compare two sets of kernels on
    // one input.
    auto mb = std::make_unique<ZelH264EncMbResidual>();
    ZelH264EncMbResidualInit(mb.get());
    mb->inverse4x4 = inverse;
    ZelUint8 source[256], srcCb[64], srcCr[64];
    RandomBlock(rng, source, 16, 16);
    RandomBlock(rng, srcCb, 8, 8);
    RandomBlock(rng, srcCr, 8, 8);
    RandomBlock(rng, mb->predLuma, 16, 16);
    RandomBlock(rng, mb->predCb, 8, 8);
    RandomBlock(rng, mb->predCr, 8, 8);
    RandomBlock(rng, mb->intra16x16Pred, 16, 16);
    // The intra chroma predictions are the inter ones with Cb and Cr exchanged, which makes them
    // differ from the inter case without drawing more blocks.
    std::memcpy(mb->intraPredCb, mb->predCr, 64);
    std::memcpy(mb->intraPredCr, mb->predCb, 64);
    for (ZelUint32 b = 0; b < 16; b++)
        RandomBlock(rng, mb->intra4x4Pred[b], 4, 4);
    ZelInt32 qpY = (ZelInt32)(rng() % 52), qpC = ChromaQpOf(qpY);
    bool t8 = rng() & 1, eliminate = rng() & 1;

    struct
    {
        ZelInt16 levels[256], cbLevels[64], crLevels[64], residual[256], cbResidual[64], crResidual[64];
        ZelUint8 luma[256], cb[64], cr[64];
        ZelInt16 intraResidual[256], intraCbResidual[64], intraCrResidual[64];
        ZelUint8 intraLuma[256], intraCb[64], intraCr[64], intra4x4[256];
        ZelInt16 intra4x4Residual[256];
        ZelInt16 lumaLevels[3][256];
        ZelUint32 patterns[6];
    } r;
    // The result is compared as raw bytes, so padding and entries that a path leaves unwritten
    // must have a fixed value.
    std::memset(&r, 0, sizeof r);
    ZelH264EncMbOutputs out = {r.levels, r.cbLevels, r.crLevels, 16, 8, r.residual, r.cbResidual, r.crResidual,
                               16,       8,          r.luma,     r.cb, r.cr, 16,     8, ZEL_FALSE};
    ZelH264InterMbCode(source, srcCb, srcCr, 16, 8, &out, mb.get(), qpY, qpC, ZEL_FALSE, t8, eliminate, ZEL_TRUE);
    // The three codings share mb and each one overwrites the levels and patterns of the one
    // before, so they are saved after each step.
    std::memcpy(r.lumaLevels[0], mb->lumaLevels, sizeof mb->lumaLevels);
    r.patterns[0] = mb->cbpLuma;
    r.patterns[1] = mb->cbpChroma;
    ZelH264Intra16x16LumaCode(source, 16, r.intraResidual, 16, r.intraLuma, 16, mb.get(), qpY);
    std::memcpy(r.lumaLevels[1], mb->lumaLevels, sizeof mb->lumaLevels);
    r.patterns[2] = mb->intra16x16Ac;
    ZelH264IntraChromaCode(srcCb, srcCr, 8, r.intraCbResidual, r.intraCrResidual, 8, r.intraCb, r.intraCr, 8,
                           mb.get(), qpC);
    r.patterns[3] = mb->cbpChroma;
    // The 4x4 blocks build the pattern over sixteen calls; bits from the inter coding above must
    // not be left in it.
    mb->cbpLuma = 0;
    for (ZelUint32 blk = 0; blk < 16; blk++)
    {
        ZelInt32 x = 4 * (ZelInt32)(2 * ((blk >> 2) & 1) + (blk & 1));
        ZelInt32 y = 4 * (ZelInt32)(2 * (blk >> 3) + ((blk >> 1) & 1));
        // The sixteen predictions were filled with random samples beforehand, so here the blocks
        // do not depend on each other's reconstruction.
        ZelH264Intra4x4BlockCode(source + 16 * y + x, 16, r.intra4x4Residual + 16 * y + x, 16,
                                 r.intra4x4 + 16 * y + x, 16, mb.get(), qpY, blk);
    }
    std::memcpy(r.lumaLevels[2], mb->lumaLevels, sizeof mb->lumaLevels);
    r.patterns[4] = mb->cbpLuma;
    std::vector<ZelUint8> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    // The chroma DC levels are not part of the structure above and are appended as they stand
    // after the last coding.
    std::vector<ZelUint8> dc(reinterpret_cast<const ZelUint8 *>(mb->chromaDc),
                             reinterpret_cast<const ZelUint8 *>(mb->chromaDc) + sizeof mb->chromaDc);
    bytes.insert(bytes.end(), dc.begin(), dc.end());
    return bytes;
}

// The processor's kernels give the plain kernels' levels and pictures for
// everything residual coding feeds them.
TEST(H264EncResidual, VectorKernelsCodeAsThePlainOnes)
{
    std::mt19937 rng(ZelCodecTestSeed("VectorKernelsCodeAsThePlainOnes"));
    for (int round = 0; round < 200; round++)
    {
        // One generator per round is passed by copy to both runs. Drawing directly from rng would
        // give the second run other inputs.
        std::mt19937 inputs(rng());
        // A feature mask of 0 selects the plain kernels in both dispatch tables. The tables are
        // shared by the whole program, so a setting stays in force until the next install.
        ZelH264CodecKernelsInstallWithFeatures(0);
        ZelVideoCpuDispatchWithFeatures(0);
        std::vector<ZelUint8> plain = CodeEverything(inputs, ZelH264Inverse4x4RowFirst);
        ZelH264CodecKernelsInstallWithFeatures(ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2);
        ZelVideoCpuDispatchWithFeatures(ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2);
        // The 4x4 inverse is passed in by hand because the coder takes it from the residual
        // structure; installing the kernels does not change that pointer.
        std::vector<ZelUint8> vector = CodeEverything(inputs, ZelH264Inverse4x4RowFirstMmx);
        // The normal kernels go back in before the assertion, which leaves the test on a mismatch
        // and would otherwise leave the restricted set installed for the tests that follow.
        ZelH264CodecKernelsInstall();
        ZelVideoCpuDispatch();
        ASSERT_EQ(plain, vector) << "round " << round;
    }
}

}  // namespace

namespace {

// Everything a reconstruction writes, for one macroblock.
struct ReconstructionOut
{
    // The arrays are not initialised, so the comparisons have meaning only as long as a
    // reconstruction with kept outputs writes them in full.
    ZelInt16 levels[256], cbLevels[64], crLevels[64], residual[256], cbResidual[64], crResidual[64];
    ZelUint8 luma[256], cb[64], cr[64];
    ZelH264EncMbOutputs Outputs()
    {
        return {levels, cbLevels, crLevels, 16, 8, residual, cbResidual, crResidual, 16, 8, luma, cb, cr, 16, 8,
                ZEL_FALSE};
    }
};

// Quality refinement: the combined levels are the macroblock's dequantised
// levels plus the reference layer's, position by position (chroma DC
// positions included); both forms reconstruct alike; the block flags
// follow the combined levels; the second form adds the base residual.
TEST_F(H264EncResidualRoundTrip, QualityRefinement)
{
    std::mt19937 rng(ZelCodecTestSeed("QualityRefinement"));
    for (int round = 0; round < 100; round++)
    {
        ZelUint8 source[256], srcCb[64], srcCr[64];
        RandomBlock(rng, source, 16, 16);
        RandomBlock(rng, srcCb, 8, 8);
        RandomBlock(rng, srcCr, 8, 8);
        RandomBlock(rng, mb->predLuma, 16, 16);
        RandomBlock(rng, mb->predCb, 8, 8);
        RandomBlock(rng, mb->predCr, 8, 8);
        ZelInt32 qpY = 10 + (ZelInt32)(rng() % 42), qpC = ChromaQpOf(qpY);
        ZelBool t8 = rng() & 1;
        // The mode takes values 0 to 3. Only 3 is above 2, the range where the block flags are
        // spread over a whole quadrant with the 8x8 transform.
        mb->blockFlagMode = rng() % 4;
        ZelH264InterMbResidual(source, srcCb, srcCr, 16, 8, mb.get(), ZEL_FALSE);
        ZelH264InterMbTransformQuantise(mb.get(), qpY, qpC, ZEL_FALSE, t8, ZEL_FALSE);
        // Every fourth round uses a reference of zeros. Adding it changes nothing, so the refined
        // reconstruction must equal the plain one, which ties the two paths together.
        bool zeroReference = round % 4 == 0;
        ZelInt16 refLuma[256] = {}, refCb[64] = {}, refCr[64] = {};
        if (!zeroReference)
        {
            // About two values in three are zero and the rest lie in -200..200, so the combined
            // levels include blocks without levels as well as blocks where only the reference has
            // one.
            for (ZelInt16 &v : refLuma)
                v = rng() % 3 ? 0 : (ZelInt16)((ZelInt32)(rng() % 401) - 200);
            for (ZelInt16 &v : refCb)
                v = rng() % 3 ? 0 : (ZelInt16)((ZelInt32)(rng() % 401) - 200);
            for (ZelInt16 &v : refCr)
                v = rng() % 3 ? 0 : (ZelInt16)((ZelInt32)(rng() % 401) - 200);
        }
        for (ZelInt16 &v : mb->baseResidualLuma)
            v = (ZelInt16)((ZelInt32)(rng() % 41) - 20);
        for (ZelInt16 &v : mb->baseResidualCb)
            v = (ZelInt16)((ZelInt32)(rng() % 41) - 20);
        for (ZelInt16 &v : mb->baseResidualCr)
            v = (ZelInt16)((ZelInt32)(rng() % 41) - 20);
        // This local name hides the fixture's reference picture, which this test does not use. The
        // pitches are those of the raster outputs, 16 and 8.
        ZelH264EncRefLevels reference = {refLuma, refCb, refCr, 16, 8};

        ReconstructionOut plain, first, second;
        ZelH264EncMbOutputs plainOut = plain.Outputs(), firstOut = first.Outputs(), secondOut = second.Outputs();
        ZelUint8 firstFlags[16], secondFlags[16];
        // Each of the three reconstructions gets a fresh copy, because they write into the
        // residual structure and would otherwise start from different states.
        ZelH264EncMbResidual copy = *mb;
        ZelH264InterMbReconstruct(&plainOut, &copy, qpY, qpC, t8, ZEL_FALSE);
        copy = *mb;
        ZelH264InterMbReconstructRefined(&reference, &firstOut, &copy, qpY, qpC, t8, firstFlags);
        copy = *mb;
        ZelH264InterMbReconstructRefinedResidual(&reference, &secondOut, &copy, qpY, qpC, t8, secondFlags);

        for (int i = 0; i < 256; i++)
            ASSERT_EQ(first.levels[i], plain.levels[i] + refLuma[i]) << "luma " << i;
        for (int i = 0; i < 64; i++)
        {
            ASSERT_EQ(first.cbLevels[i], plain.cbLevels[i] + refCb[i]) << "Cb " << i;
            ASSERT_EQ(first.crLevels[i], plain.crLevels[i] + refCr[i]) << "Cr " << i;
        }
        if (zeroReference)
        {
            ASSERT_EQ(std::memcmp(first.luma, plain.luma, 256), 0);
            ASSERT_EQ(std::memcmp(first.cb, plain.cb, 64), 0);
            ASSERT_EQ(std::memcmp(first.crResidual, plain.crResidual, sizeof plain.crResidual), 0);
        }
        ASSERT_EQ(std::memcmp(first.levels, second.levels, sizeof first.levels), 0);
        ASSERT_EQ(std::memcmp(firstFlags, secondFlags, 16), 0);
        for (int i = 0; i < 256; i++)
        {
            // The base residual is the one difference between the two refined forms; the levels
            // and flags above must be equal. The samples of each form are then checked against its
            // own residual, clipped after the sum.
            ASSERT_EQ(second.residual[i], first.residual[i] + mb->baseResidualLuma[i]) << i;
            ASSERT_EQ(first.luma[i], std::clamp(mb->predLuma[i] + first.residual[i], 0, 255)) << i;
            ASSERT_EQ(second.luma[i], std::clamp(mb->predLuma[i] + second.residual[i], 0, 255)) << i;
        }
        for (int i = 0; i < 64; i++)
        {
            ASSERT_EQ(second.cbResidual[i], first.cbResidual[i] + mb->baseResidualCb[i]) << i;
            ASSERT_EQ(first.cb[i], std::clamp(mb->predCb[i] + first.cbResidual[i], 0, 255)) << i;
        }
        // Flags in block order; whole quadrants with the 8x8 transform
        // under a block-flag mode above 2.
        for (ZelUint32 blk = 0; blk < 16; blk++)
        {
            // The expected flag is worked out from the combined levels alone: set if a level that
            // the flag covers is not zero.
            ZelUint32 q = blk / 4;
            bool any = false;
            for (ZelUint32 b = 0; b < 4; b++)
            {
                // Normally the loop looks at the block itself. With the 8x8 transform and mode 3
                // it looks at all four blocks of the quadrant, so a level in block 4 also sets the
                // flags of blocks 5, 6 and 7.
                if (!(t8 && mb->blockFlagMode > 2) && b != blk % 4)
                    continue;
                // The levels are in raster order at pitch 16, so the block number is turned into
                // sample offsets: block 6 is quadrant 1, block 2 in it, at x = 8 and y = 4.
                ZelInt32 x = 8 * (ZelInt32)(q & 1) + 4 * (ZelInt32)(b & 1);
                ZelInt32 y = 8 * (ZelInt32)(q >> 1) + 4 * (ZelInt32)(b >> 1);
                for (ZelInt32 r = 0; r < 4; r++)
                    for (ZelInt32 c = 0; c < 4; c++)
                        any = any || first.levels[16 * (y + r) + x + c] != 0;
            }
            ASSERT_EQ(firstFlags[blk] != 0, any) << "block " << blk;
        }
    }
}

// The inter path's luma and chroma halves, one after the other, leave the
// levels, patterns, reconstruction and residuals the whole path does, with
// either transform size, with and without elimination and residual
// prediction, whichever half goes first (the transform-size choice codes
// luma twice and chroma once, after).
TEST(ZelH264EncResidualTest, InterHalvesMatchWholePath)
{
    struct Case
    {
        bool t8, eliminate, rp;
        ZelInt32 qp;
    } cases[] = {{false, false, false, 12}, {true, false, false, 12}, {false, true, false, 26},
                 {true, true, false, 26},   {false, true, true, 30},  {true, true, true, 30},
                 {true, false, true, 40},   {false, true, false, 44}};
    std::mt19937 rng(166);
    for (const Case &c : cases)
        for (int trial = 0; trial < 24; trial++)
        {
            SCOPED_TRACE(std::to_string(c.t8) + std::to_string(c.eliminate) + std::to_string(c.rp) + " qp " +
                         std::to_string(c.qp) + " trial " + std::to_string(trial));
            auto whole = std::make_unique<ZelH264EncMbResidual>();
            ZelH264EncMbResidualInit(whole.get());
            ZelUint8 source[256], srcCb[64], srcCr[64];
            RandomBlock(rng, source, 16, 16);
            RandomBlock(rng, srcCb, 8, 8);
            RandomBlock(rng, srcCr, 8, 8);
            RandomBlock(rng, whole->predLuma, 16, 16);
            RandomBlock(rng, whole->predCb, 8, 8);
            RandomBlock(rng, whole->predCr, 8, 8);
            // Predictions near the source (mostly small residuals, where
            // elimination acts) on every other trial.
            if (trial % 2 == 0)
            {
                // Luma predictions are replaced by values within 3 of the source and chroma by
                // values within 2, clipped to the sample range. The residuals become small enough
                // for elimination to find something to drop.
                for (int i = 0; i < 256; i++)
                    whole->predLuma[i] = (ZelUint8)std::clamp<int>(source[i] + (int)(rng() % 7) - 3, 0, 255);
                for (int i = 0; i < 64; i++)
                {
                    whole->predCb[i] = (ZelUint8)std::clamp<int>(srcCb[i] + (int)(rng() % 5) - 2, 0, 255);
                    whole->predCr[i] = (ZelUint8)std::clamp<int>(srcCr[i] + (int)(rng() % 5) - 2, 0, 255);
                }
            }
            // The base residuals are filled in all cases but matter only in those with residual
            // prediction.
            for (ZelInt16 &v : whole->baseResidualLuma)
                v = (ZelInt16)((int)(rng() % 31) - 15);
            for (ZelInt16 &v : whole->baseResidualCb)
                v = (ZelInt16)((int)(rng() % 15) - 7);
            for (ZelInt16 &v : whole->baseResidualCr)
                v = (ZelInt16)((int)(rng() % 15) - 7);
            // The copy is made once the predictions and base residuals are complete and before any
            // coding, so both paths start from the same input.
            auto halves = std::make_unique<ZelH264EncMbResidual>(*whole);
            const ZelInt32 qpC = ChromaQpOf(c.qp);

            struct Outputs
            {
                ZelInt16 levels[256], cbLevels[64], crLevels[64], residual[256], cbResidual[64], crResidual[64];
                ZelUint8 luma[256], cb[64], cr[64];
            };
            auto a = std::make_unique<Outputs>(), b = std::make_unique<Outputs>();
            // Both output sets start as zeros, because they are compared at the end as whole
            // structures and a byte that neither path writes must not differ.
            std::memset(a.get(), 0, sizeof *a);
            std::memset(b.get(), 0, sizeof *b);
            auto outputs = [](Outputs &o) {
                return ZelH264EncMbOutputs{o.levels,   o.cbLevels,   o.crLevels, 16,   8,    o.residual, o.cbResidual,
                                           o.crResidual, 16,         8,          o.luma, o.cb, o.cr,       16,
                                           8,          ZEL_FALSE};
            };
            const ZelH264EncMbOutputs outA = outputs(*a), outB = outputs(*b);
            // With residual prediction the whole path is run as its three steps, since the flag
            // has to reach both the first step and the reconstruction. Without it the single call
            // covers them.
            if (c.rp)
            {
                ZelH264InterMbResidual(source, srcCb, srcCr, 16, 8, whole.get(), ZEL_TRUE);
                ZelH264InterMbTransformQuantise(whole.get(), c.qp, qpC, ZEL_FALSE, c.t8, c.eliminate);
                ZelH264InterMbReconstruct(&outA, whole.get(), c.qp, qpC, c.t8, ZEL_TRUE);
            }
            else
                ZelH264InterMbCode(source, srcCb, srcCr, 16, 8, &outA, whole.get(), c.qp, qpC, ZEL_FALSE, c.t8,
                                   c.eliminate, ZEL_TRUE);
            // The other size's luma first, as the choice does, then this
            // size's: nothing of the first may remain.
            ZelH264InterMbCodeLuma(source, 16, &outB, halves.get(), c.qp, !c.t8, c.eliminate, c.rp);
            // This call has to replace everything the other size left: levels, pattern, samples
            // and residual. A quadrant that has levels with one size and none with the other would
            // show a leftover.
            ZelH264InterMbCodeLuma(source, 16, &outB, halves.get(), c.qp, c.t8, c.eliminate, c.rp);
            // The chroma half gets the luma QP as well as the chroma QP, as the drop of weak
            // chroma DC levels goes by the luma QP.
            ZelH264InterMbCodeChroma(srcCb, srcCr, 8, &outB, halves.get(), c.qp, qpC, c.eliminate, c.rp);

            EXPECT_EQ(0, std::memcmp(whole->lumaLevels, halves->lumaLevels, sizeof whole->lumaLevels));
            EXPECT_EQ(0, std::memcmp(whole->chromaLevels, halves->chromaLevels, sizeof whole->chromaLevels));
            EXPECT_EQ(0, std::memcmp(whole->chromaDc, halves->chromaDc, sizeof whole->chromaDc));
            EXPECT_EQ(whole->cbpLuma, halves->cbpLuma);
            EXPECT_EQ(whole->cbpChroma, halves->cbpChroma);
            // Comparing the whole structures covers levels, residuals and samples of all three
            // components at once.
            EXPECT_EQ(0, std::memcmp(a.get(), b.get(), sizeof *a));
        }
}

// A reconstruction's outputs at the pitches the coder uses, filled with a
// value no output has, so that whatever is not written shows.
struct PrefilledOutputs
{
    ZelInt16 levels[256], cbLevels[64], crLevels[64], residual[256], cbResidual[64], crResidual[64];
    ZelUint8 luma[256], cb[64], cr[64];
    PrefilledOutputs()
    {
        // Each 16-bit entry becomes 0x5A5A, which is 23130, and each sample 90. Filling the object
        // as raw bytes is possible because it holds nothing but arrays.
        std::memset(this, 0x5A, sizeof *this);
    }
    ZelH264EncMbOutputs Outputs(ZelBool scratch = ZEL_FALSE)
    {
        return ZelH264EncMbOutputs{levels, cbLevels, crLevels, 16, 8, residual, cbResidual, crResidual, 16, 8,
                                   luma,   cb,       cr,       16, 8, scratch};
    }
};

// Scratch outputs reconstruct the same picture as kept ones. Their levels
// and residual are the kept ones' wherever there are levels (or a base
// residual added); the luma of a macroblock without levels and a chroma
// component without any are left as they were, where kept ones are
// cleared.
TEST(ZelH264EncResidualTest, ScratchOutputsReconstructAsKeptOnes)
{
    // The cases vary which component has a level and whether a base residual is added. Those two
    // facts decide for each component whether scratch outputs must be written.
    struct Case
    {
        const char *name;
        bool lumaLevel;
        int chromaComponent;  // the component with a level, -1 for none
        bool residualPrediction;
    } cases[] = {{"empty", false, -1, false},        {"luma only", true, -1, false},
                 {"cb only", false, 0, false},       {"cr only", false, 1, false},
                 {"luma and cr", true, 1, false},    {"empty with base residual", false, -1, true},
                 {"cb with base residual", false, 0, true}};
    std::mt19937 rng(57);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        auto kept = std::make_unique<ZelH264EncMbResidual>(), scratch = std::make_unique<ZelH264EncMbResidual>();
        ZelH264EncMbResidualInit(kept.get());
        RandomBlock(rng, kept->predLuma, 16, 16);
        RandomBlock(rng, kept->predCb, 8, 8);
        RandomBlock(rng, kept->predCr, 8, 8);
        RandomBaseResidual(rng, kept.get(), 4);
        if (c.lumaLevel)
        {
            kept->lumaLevels[64 * 2 + 8 + 4 + 1] = 3;  // quadrant 2, block 3
            kept->cbpLuma = 1u << 2;
        }
        if (c.chromaComponent >= 0)
        {
            kept->chromaLevels[64 * c.chromaComponent + 16 + 5] = -2;  // block 1's AC
            kept->cbpChroma = 2;
        }
        // Both runs need the same input but not the same object, since the reconstruction writes
        // into the residual structure.
        std::memcpy(scratch.get(), kept.get(), sizeof *kept);
        auto keptOut = std::make_unique<PrefilledOutputs>(), scratchOut = std::make_unique<PrefilledOutputs>();
        const ZelH264EncMbOutputs keptOutputs = keptOut->Outputs(), scratchOutputs = scratchOut->Outputs(ZEL_TRUE);
        const ZelBool rp = c.residualPrediction ? ZEL_TRUE : ZEL_FALSE;
        ZelH264InterMbReconstruct(&keptOutputs, kept.get(), 30, ChromaQpOf(30), ZEL_FALSE, rp);
        ZelH264InterMbReconstruct(&scratchOutputs, scratch.get(), 30, ChromaQpOf(30), ZEL_FALSE, rp);
        // The samples must agree in all cases: scratch outputs may leave out levels and residual,
        // but the picture is always complete.
        EXPECT_EQ(0, std::memcmp(keptOut->luma, scratchOut->luma, sizeof keptOut->luma));
        EXPECT_EQ(0, std::memcmp(keptOut->cb, scratchOut->cb, sizeof keptOut->cb));
        EXPECT_EQ(0, std::memcmp(keptOut->cr, scratchOut->cr, sizeof keptOut->cr));
        // A second prefilled object shows what outputs look like when nothing has touched them.
        const PrefilledOutputs untouched;
        struct Part
        {
            const char *name;
            const void *kept, *scratch, *untouched;
            size_t size;
            // True when the scratch run must match the kept one: the component has levels or a
            // base residual is added. Otherwise the scratch part has to hold the prefill still.
            bool coded;
        } parts[] = {
            {"luma levels", keptOut->levels, scratchOut->levels, untouched.levels, sizeof untouched.levels,
             c.lumaLevel || c.residualPrediction},
            {"luma residual", keptOut->residual, scratchOut->residual, untouched.residual, sizeof untouched.residual,
             c.lumaLevel || c.residualPrediction},
            {"cb levels", keptOut->cbLevels, scratchOut->cbLevels, untouched.cbLevels, sizeof untouched.cbLevels,
             c.chromaComponent == 0 || c.residualPrediction},
            {"cb residual", keptOut->cbResidual, scratchOut->cbResidual, untouched.cbResidual,
             sizeof untouched.cbResidual, c.chromaComponent == 0 || c.residualPrediction},
            {"cr levels", keptOut->crLevels, scratchOut->crLevels, untouched.crLevels, sizeof untouched.crLevels,
             c.chromaComponent == 1 || c.residualPrediction},
            {"cr residual", keptOut->crResidual, scratchOut->crResidual, untouched.crResidual,
             sizeof untouched.crResidual, c.chromaComponent == 1 || c.residualPrediction},
        };
        for (const Part &part : parts)
        {
            SCOPED_TRACE(part.name);
            EXPECT_EQ(0, std::memcmp(part.scratch, part.coded ? part.kept : part.untouched, part.size));
            // Kept outputs are always written.
            EXPECT_NE(0, std::memcmp(part.kept, part.untouched, part.size));
        }
    }
}

// A chroma component without levels reconstructs to its prediction with
// zero levels and residual, whatever the blocks' DC sums (their first
// positions) hold; one DC or AC level anywhere in it still moves it.
TEST(ZelH264EncResidualTest, ChromaWithoutLevelsIsItsPrediction)
{
    // The first position of a chroma block holds the block's DC sum and not a level. The cases put
    // values there with and without real levels, and place single AC levels in each row and at the
    // last position, so that a test for emptiness that skips a part of the block is found out.
    struct Case
    {
        const char *name;
        int dcBlock, acBlock, acPosition;  // -1 for none
        bool dcSums;                       // the blocks' first positions hold sums
    } cases[] = {{"empty", -1, -1, 0, false},         {"sums only", -1, -1, 0, true},
                 {"dc level", 2, -1, 0, false},       {"dc level and sums", 3, -1, 0, true},
                 {"ac level", -1, 1, 5, true},        {"last block's ac level", -1, 3, 1, false},
                 {"ac level in row 3", -1, 0, 12, false}, {"last ac position", -1, 2, 15, false},
                 {"ac level in row 1", -1, 3, 4, false}, {"ac level in row 2 and sums", -1, 1, 9, true}};
    std::mt19937 rng(51);
    for (const Case &c : cases)
        for (ZelUint32 component = 0; component < 2; component++)
        for (ZelUint32 pattern : {c.acBlock >= 0 ? 2u : c.dcBlock >= 0 ? 1u : 0u, 2u})
        {
            // Each case runs with the smallest pattern that covers its levels (2 for AC, 1 for DC,
            // 0 for none) and again with 2. A pattern of 2 over a component without levels must
            // still give the prediction.
            SCOPED_TRACE(std::string(c.name) + " component " + std::to_string(component) + " pattern " +
                         std::to_string(pattern));
            auto mb = std::make_unique<ZelH264EncMbResidual>();
            ZelH264EncMbResidualInit(mb.get());
            mb->cbpChroma = pattern;
            RandomBlock(rng, mb->predLuma, 16, 16);
            RandomBlock(rng, mb->predCb, 8, 8);
            RandomBlock(rng, mb->predCr, 8, 8);
            // The sums are 100 to 103, large enough to change the picture if they were taken for
            // levels.
            for (ZelUint32 b = 0; b < 4; b++)
                mb->chromaLevels[64 * component + 16 * b] = c.dcSums ? (ZelInt16)(100 + b) : 0;
            if (c.dcBlock >= 0)
                mb->chromaDc[component][c.dcBlock] = 1;
            if (c.acBlock >= 0)
                mb->chromaLevels[64 * component + 16 * c.acBlock + c.acPosition] = -2;
            auto o = std::make_unique<PrefilledOutputs>();
            const ZelH264EncMbOutputs out = o->Outputs();
            ZelH264InterMbReconstruct(&out, mb.get(), 30, ChromaQpOf(30), ZEL_FALSE, ZEL_FALSE);
            const ZelInt16 *levels = component == 0 ? o->cbLevels : o->crLevels;
            const ZelInt16 *residual = component == 0 ? o->cbResidual : o->crResidual;
            const ZelUint8 *picture = component == 0 ? o->cb : o->cr;
            const ZelUint8 *pred = component == 0 ? mb->predCb : mb->predCr;
            // A DC level or an AC level moves the component; the sums alone do not.
            const bool moved = c.dcBlock >= 0 || c.acBlock >= 0;
            bool anyResidual = false, anyLevel = false, samePicture = true;
            for (int i = 0; i < 64; i++)
            {
                anyResidual = anyResidual || residual[i] != 0;
                anyLevel = anyLevel || levels[i] != 0;
                samePicture = samePicture && picture[i] == pred[i];
            }
            EXPECT_EQ(anyResidual, moved);
            EXPECT_EQ(anyLevel, moved);
            EXPECT_EQ(samePicture, !moved);
            // The loop runs only for components without levels. The scaled and dequantised DC must
            // be zero there even when the first positions hold sums.
            for (ZelUint32 b = 0; b < 4 && !moved; b++)
            {
                EXPECT_EQ(mb->chromaDcScaled[component][b], 0);
                EXPECT_EQ(mb->chromaDcDequant[component][b], 0);
            }
            // The other component has no levels: its prediction.
            const ZelUint8 *other = component == 0 ? o->cr : o->cb;
            // The other component got neither levels nor sums, so it shows that the emptiness of
            // one is not mixed up with the levels of its neighbour under a pattern they share.
            const ZelUint8 *otherPred = component == 0 ? mb->predCr : mb->predCb;
            EXPECT_EQ(0, std::memcmp(other, otherPred, 64));
        }
}

// The chroma differences and block sums in one pass equal four 4x4
// differences (the plain kernel) and their sums, for random, extreme and
// flat blocks at a source pitch wider than the block.
TEST(ZelH264EncResidualTest, ChromaDifferencesEqualThePlainBlocks)
{
    std::mt19937 rng(8);
    for (int fill = 0; fill < 4; fill++)
        for (int trial = 0; trial < 20; trial++)
        {
            // The first six trials use pitches of 8, 17, 24, 9, 16 and 25, so rows start at odd
            // addresses too and the step to the next row cannot be taken for 8.
            const ZelInt32 pitch = 8 + 8 * (trial % 3) + (trial % 2);
            std::vector<ZelUint8> source((size_t)pitch * 8);
            ZelUint8 prediction[64];
            // The fills are random samples, the two extremes and samples of 0 or 1. With source
            // 255 and prediction 0 a block sums to 16 * 255 = 4080, and the opposite case to
            // -4080, both well within 16 bits.
            for (ZelUint8 &v : source)
                v = fill == 0 ? (ZelUint8)(rng() & 0xFF) : fill == 1 ? 255 : fill == 2 ? 0 : (ZelUint8)(rng() & 1);
            for (ZelUint8 &v : prediction)
                v = fill == 0 ? (ZelUint8)(rng() & 0xFF) : fill == 1 ? 0 : fill == 2 ? 255 : (ZelUint8)(rng() & 1);
            ZelInt16 want[64], got[64], wantSums[4], gotSums[4];
            for (int b = 0; b < 4; b++)
            {
                const int x = 4 * (b & 1), y = 4 * (b >> 1);
                // The expected differences are stored block after block, 16 entries each at pitch
                // 4, the layout that chromaLevels uses, and not as an 8x8 raster.
                ZelResidual4x4_c(source.data() + y * pitch + x, pitch, prediction + y * 8 + x, 8, want + 16 * b, 4);
                wantSums[b] = (ZelInt16)ZelH264Block4x4Sum(want + 16 * b, 4);
            }
            // The prefill makes an entry that the function does not write differ from the expected
            // one.
            std::memset(got, 0x55, sizeof got);
            ZelH264EncChromaDifferences8x8(source.data(), pitch, prediction, got, gotSums);
            EXPECT_EQ(0, std::memcmp(got, want, sizeof got)) << "fill " << fill << " trial " << trial;
            EXPECT_EQ(0, std::memcmp(gotSums, wantSums, sizeof gotSums)) << "fill " << fill << " trial " << trial;
        }
}

// A macroblock without levels over random predictions.
std::unique_ptr<ZelH264EncMbResidual> EmptyResidual(std::mt19937 &rng)
{
    // The levels are cleared explicitly, while the patterns stay as the init call leaves them.
    // Callers then add levels and set the pattern to match, or on purpose not to match.
    auto mb = std::make_unique<ZelH264EncMbResidual>();
    ZelH264EncMbResidualInit(mb.get());
    RandomBlock(rng, mb->predLuma, 16, 16);
    RandomBlock(rng, mb->predCb, 8, 8);
    RandomBlock(rng, mb->predCr, 8, 8);
    memset(mb->lumaLevels, 0, sizeof mb->lumaLevels);
    memset(mb->chromaLevels, 0, sizeof mb->chromaLevels);
    memset(mb->chromaDc, 0, sizeof mb->chromaDc);
    return mb;
}

// With the 8x8 transform, each luma quadrant's scaled levels and residual
// are its levels dequantised and inverse transformed by the plain kernels,
// and zero for a quadrant without levels; quadrants empty and not, one
// level at positions across the block.
TEST(ZelH264EncResidualTest, Luma8x8QuadrantsEqualThePlainInverse)
{
    std::mt19937 rng(88);
    // These are raster positions in the 8x8 block: the first entry, its right neighbour, the
    // diagonal entries (1,1), (3,3) and (4,4), and the last corner. A shortcut for blocks with few
    // levels has to be right for all of them.
    const int positions[] = {0, 1, 9, 27, 36, 63};
    for (int mask = 0; mask < 16; mask++)
        for (int position : positions)
            {
                SCOPED_TRACE("quadrants " + std::to_string(mask) + " position " + std::to_string(position));
                auto mb = EmptyResidual(rng);
                for (int q = 0; q < 4; q++)
                    if ((mask >> q) & 1)
                        mb->lumaLevels[64 * q + position] = (ZelInt16)(q % 2 ? 3 : -5);
                // The mask serves directly as the luma pattern, since bit q of both stands for
                // quadrant q.
                mb->cbpLuma = (ZelUint32)mask;
                auto o = std::make_unique<PrefilledOutputs>();
                const ZelH264EncMbOutputs out = o->Outputs();
                ZelH264InterMbReconstruct(&out, mb.get(), 28, ChromaQpOf(28), ZEL_TRUE, ZEL_FALSE);
                for (int q = 0; q < 4; q++)
                {
                    const int x = 8 * (q & 1), y = 8 * (q >> 1);
                    ZelInt16 levels[64], residual[64];
                    // The expected values come straight from the plain kernels at the same QP of
                    // 28. An empty quadrant needs no special case, as zero levels give zero
                    // outputs, which must then have replaced the prefill.
                    ZelH264Dequant8x8_c(mb->lumaLevels + 64 * q, 8, levels, 8, 28);
                    ZelH264Inverse8x8_c(levels, 8, residual, 8);
                    for (int r = 0; r < 8; r++)
                    {
                        // Rows of eight 16-bit values are 16 bytes. The expected block has pitch
                        // 8, while the output is the macroblock's raster at pitch 16, starting at
                        // the quadrant's corner.
                        EXPECT_EQ(0, memcmp(o->levels + (y + r) * 16 + x, levels + 8 * r, 16)) << "quadrant " << q;
                        EXPECT_EQ(0, memcmp(o->residual + (y + r) * 16 + x, residual + 8 * r, 16))
                            << "quadrant " << q;
                    }
                }
            }
}

// The chroma pattern tells which chroma levels there are (DC levels from
// 1, AC levels at 2, as the decoder reads them): a component whose levels
// the pattern does not code reconstructs to its prediction.
TEST(ZelH264EncResidualTest, ChromaOutsideThePatternIsItsPrediction)
{
    struct Case
    {
        const char *name;
        bool dcLevel, acLevel;
        ZelUint32 pattern;
        bool moved;
    } cases[] = {{"dc level, pattern 0", true, false, 0, false}, {"dc level, pattern 1", true, false, 1, true},
                 {"ac level, pattern 0", false, true, 0, false}, {"ac level, pattern 1", false, true, 1, false},
                 {"ac level, pattern 2", false, true, 2, true},  {"both, pattern 0", true, true, 0, false}};
    std::mt19937 rng(52);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mb = EmptyResidual(rng);
        // The levels go into Cr alone, a DC level for block 2 and below an AC level in block 3. Cb
        // stays empty and must equal its prediction in each case.
        if (c.dcLevel)
            mb->chromaDc[1][2] = 2;
        if (c.acLevel)
            mb->chromaLevels[64 + 16 * 3 + 6] = -3;
        mb->cbpChroma = c.pattern;
        auto o = std::make_unique<PrefilledOutputs>();
        const ZelH264EncMbOutputs out = o->Outputs();
        ZelH264InterMbReconstruct(&out, mb.get(), 30, ChromaQpOf(30), ZEL_FALSE, ZEL_FALSE);
        EXPECT_EQ(0, memcmp(o->cb, mb->predCb, sizeof o->cb));
        // The picture has to differ from the prediction exactly when the pattern covers the level:
        // an AC level under pattern 1 is ignored, and so is a DC level under pattern 0.
        EXPECT_EQ(memcmp(o->cr, mb->predCr, sizeof o->cr) != 0, c.moved);
    }
}

// Levels in luma quadrants the coded block pattern leaves out are not
// reconstructed (the decoder reads none there): with either transform, the
// outputs and picture equal those of the same levels with those quadrants
// cleared.
TEST(ZelH264EncResidualTest, LumaOutsideThePatternIsNotReconstructed)
{
    std::mt19937 rng(77);
    const ZelUint32 patterns[] = {0x0, 0x1, 0x6, 0x8, 0xF};
    for (ZelUint32 pattern : patterns)
        for (bool t8 : {false, true})
        {
            SCOPED_TRACE("pattern " + std::to_string(pattern) + (t8 ? " 8x8" : " 4x4"));
            auto mb = EmptyResidual(rng);
            // A step of 7 puts 37 levels into the macroblock, at changing positions in all four
            // quadrants, so each quadrant that a pattern leaves out has levels to ignore.
            for (int k = 0; k < 256; k += 7)
                mb->lumaLevels[k] = (ZelInt16)(k % 2 ? 2 : -3);
            mb->cbpLuma = pattern;
            // Both structures keep the same pattern and differ only in the levels outside it.
            // Equal outputs then prove that those levels had no influence.
            auto cleared = std::make_unique<ZelH264EncMbResidual>(*mb);
            for (int q = 0; q < 4; q++)
                if (!((pattern >> q) & 1))
                    memset(cleared->lumaLevels + 64 * q, 0, 64 * sizeof cleared->lumaLevels[0]);
            auto o = std::make_unique<PrefilledOutputs>(), want = std::make_unique<PrefilledOutputs>();
            const ZelH264EncMbOutputs out = o->Outputs(), wantOut = want->Outputs();
            ZelH264InterMbReconstruct(&out, mb.get(), 24, ChromaQpOf(24), t8 ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE);
            ZelH264InterMbReconstruct(&wantOut, cleared.get(), 24, ChromaQpOf(24), t8 ? ZEL_TRUE : ZEL_FALSE,
                                      ZEL_FALSE);
            EXPECT_EQ(0, memcmp(o->levels, want->levels, sizeof o->levels));
            EXPECT_EQ(0, memcmp(o->residual, want->residual, sizeof o->residual));
            EXPECT_EQ(0, memcmp(o->luma, want->luma, sizeof o->luma));
            // This guards the test itself: with a quadrant left out the two inputs must still
            // differ after the reconstruction. With pattern 0xF nothing was cleared and they are
            // equal.
            if (pattern != 0xF)
            {
                EXPECT_NE(0, memcmp(mb->lumaLevels, cleared->lumaLevels, sizeof mb->lumaLevels));
            }
        }
}

// With the 4x4 transform, each block's scaled levels and residual are its
// levels dequantised and inverse transformed by the plain kernels, zeros
// for a block without levels (over outputs holding other values), and the
// picture the prediction plus the residual (and the base-layer residual
// with residual prediction): no blocks, single ones in each quadrant's
// corners, a checkerboard of blocks, all of them.
TEST(ZelH264EncResidualTest, Luma4x4BlocksEqualThePlainInverse)
{
    std::mt19937 rng(44);
    // Bit b of a mask is block b in coding order. 0x0412 sets blocks 1, 4 and 10, which lie in
    // three different quadrants, so blocks with and without levels share a quadrant.
    const ZelUint32 masks[] = {0x0000, 0x0001, 0x0008, 0x8000, 0x0412, 0x5A5A, 0xFFFF};
    const int positions[] = {0, 5, 15};
    for (ZelUint32 mask : masks)
        for (int position : positions)
            for (bool residualPrediction : {false, true})
            {
                SCOPED_TRACE("blocks " + std::to_string(mask) + " position " + std::to_string(position) +
                             (residualPrediction ? " with base residual" : ""));
                auto mb = EmptyResidual(rng);
                for (int k = 0; k < 256; k++)
                    mb->baseResidualLuma[k] = (ZelInt16)((int)(rng() % 61) - 30);
                // Block b of quadrant b / 4 at offsets 0, 4, 32, 36 (pitch 8).
                auto blockAt = [](int b) { return 64 * (b / 4) + 32 * ((b / 2) % 2) + 4 * (b % 2); };
                for (int b = 0; b < 16; b++)
                    if ((mask >> b) & 1)
                    {
                        // The position is split into row and column for the quadrant's pitch of 8:
                        // position 5 is row 1, column 1, and so 9 entries after the block's start.
                        mb->lumaLevels[blockAt(b) + 8 * (position / 4) + position % 4] = (ZelInt16)(b % 2 ? 4 : -6);
                        // The pattern bit belongs to the quadrant, so several blocks may set the
                        // same one. Without it the levels would not be reconstructed at all.
                        mb->cbpLuma |= 1u << (b / 4);
                    }
                auto o = std::make_unique<PrefilledOutputs>();
                const ZelH264EncMbOutputs out = o->Outputs();
                ZelH264InterMbReconstruct(&out, mb.get(), 26, ChromaQpOf(26), ZEL_FALSE,
                                          residualPrediction ? ZEL_TRUE : ZEL_FALSE);
                for (int b = 0; b < 16; b++)
                {
                    // Raster position of block b inside the macroblock.
                    const int x = 8 * ((b / 4) % 2) + 4 * (b % 2), y = 8 * (b / 8) + 4 * ((b / 2) % 2);
                    ZelInt16 levels[16], residual[16];
                    // The input is read at the quadrant's pitch of 8 and the result packed at
                    // pitch 4. For a block without levels this gives zeros, the expected output
                    // even when other blocks of its quadrant have levels.
                    ZelH264Dequant4x4_c(mb->lumaLevels + blockAt(b), 8, levels, 4, 26);
                    ZelH264Inverse4x4RowFirst(levels, 4, residual, 4);
                    for (int r = 0; r < 4; r++)
                    {
                        EXPECT_EQ(0, memcmp(o->levels + (y + r) * 16 + x, levels + 4 * r, 8)) << "block " << b;
                        for (int c = 0; c < 4; c++)
                        {
                            const int at = (y + r) * 16 + x + c;
                            // The base residual is stored as a macroblock raster like the outputs,
                            // so one index serves prediction, base, residual and samples. It is
                            // added after the inverse transform and does not appear in the level
                            // comparison above.
                            const int want = residual[4 * r + c] + (residualPrediction ? mb->baseResidualLuma[at] : 0);
                            EXPECT_EQ(want, o->residual[at]) << "block " << b;
                            // The sample is clipped once, after prediction, residual and base are
                            // summed, while the residual output keeps the unclipped value.
                            const int sample = std::min(255, std::max(0, mb->predLuma[at] + want));
                            EXPECT_EQ(sample, o->luma[at]) << "block " << b;
                        }
                    }
                }
            }
}

}  // namespace
