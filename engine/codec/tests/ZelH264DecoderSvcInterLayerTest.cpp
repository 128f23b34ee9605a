// Inter-layer prediction in the decoder, slice by slice: an enhancement
// picture coded by the encoder's enhancement macroblock coder over a lower
// layer (its records, reconstruction and residual) and written as a CABAC
// or CAVLC EP slice decodes, through the decoder's slice walk and macroblock
// reconstruction over the same lower layer, to the coder's own
// reconstruction sample for sample, with every macroblock's base mode and
// residual prediction as the coder chose them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264DecoderCabac.h"
#include "ZelH264DecoderMb.h"
#include "ZelH264EncCabac.h"
#include "ZelH264EncCavlc.h"
#include "ZelH264EncMbCoder.h"
#include "ZelH264EnhancementMotion.h"
#include "ZelH264InterLayer.h"
#include "ZelH264MotionSearchTestSupport.h"
#include "ZelH264ReconstructionTestSupport.h"

using namespace zelme;

namespace {

// A lower layer and an upper one of twice its size, with a coder over the
// upper one.
struct InterLayerFixture
{
    // Declared first and so destroyed last: the layers and the context take memory from this
    // allocator and are released in the destructor's body, before any member goes away.
    GuardPageAllocator guard;
    ZelH264EncLayer lower{}, upper{};
    ZelH264MbContext work{};
    ZelH264MeContext me{};
    ZelH264EncMbCoder coder;
    // Set only after the context's construct has succeeded, so that a Build that returned early
    // does not make the destructor tear down a context that was never built.
    bool workBuilt = false;

    // Returns false at the first step that fails, the || chain skipping the rest; the caller must
    // then stop, since the records, the reference list and the coder are not set up.
    bool Build(ZelUint32 lowerSize, ZelUint32 upperSize)
    {
        // Links, sizes and the reference count go in before the construct calls, which are handed
        // nothing but the layer, a constant and the allocator.
        lower.upperLayer = &upper;
        upper.lowerLayer = &lower;
        lower.width = lower.height = lowerSize;
        upper.width = upper.height = upperSize;
        lower.numRefFrames = upper.numRefFrames = 1;
        lower.lowest = 1;
        if (ZelH264EncLayerConstruct(&lower, 16, guard.Get()) == nullptr ||
            ZelH264EncLayerConstruct(&upper, 16, guard.Get()) == nullptr || !ZelH264EncLayerCreateSource(&upper) ||
            ZelH264MbContextConstruct(&work, guard.Get()) == nullptr)
            return false;
        workBuilt = true;
        ZelH264MbRecordsInit(lower.macroblocks, lower.mbCount);
        ZelH264MbRecordsInit(upper.macroblocks, upper.mbCount);
        // Needs the source picture's pitches, so it can run only after the source has been created
        // above.
        ZelH264EncInitSourceOffsets(upperSize, upperSize, upper.macroblocks, upper.sourcePicture->lumaPitch,
                                    upper.sourcePicture->chromaPitch);
        // Reconstruction and reference are two different pictures, so coding one macroblock cannot
        // overwrite samples that a later one predicts from.
        upper.reconstruction = upper.dpb->pictures[0];
        upper.dpb->refList0[0] = upper.dpb->pictures[1];
        upper.dpb->refList0Size = 1;
        upper.me.method = 1;
        upper.me.rangeX = upper.me.rangeY = 4;
        // Init runs before the assignments below, so that they stand whatever it writes to the
        // coder.
        ZelH264EncMbCoderInit(&coder);
        coder.layer = &upper;
        coder.me = &me;
        coder.work = &work;
        coder.sliceType = ZEL_H264_SLICE_P;
        coder.reconstruct = ZEL_TRUE;
        coder.residual.inverse4x4 = work.inverse4x4;
        return true;
    }
    ~InterLayerFixture()
    {
        if (workBuilt)
            ZelH264MbContextDestruct(&work);
        ZelH264EncLayerDestruct(&upper);
        ZelH264EncLayerDestruct(&lower);
    }
};

// Calls value(plane, x, y) for luma in raster order, then for u and v in turn at each chroma
// position. A value drawing random numbers thus depends on this order: size 64 makes 4096 + 2 *
// 1024 = 6144 calls. Results are cut to eight bits, so value has to stay within 0 to 255 to avoid
// wrapping.
template <typename F>
void FillPicture(ZelH264Picture *p, ZelUint32 size, F value)
{
    for (ZelUint32 y = 0; y < size; y++)
        for (ZelUint32 x = 0; x < size; x++)
            p->y[(ZelIntPtr)y * p->lumaPitch + x] = (ZelUint8)value(0, (int)x, (int)y);
    for (ZelUint32 y = 0; y < size / 2; y++)
        for (ZelUint32 x = 0; x < size / 2; x++)
        {
            p->u[(ZelIntPtr)y * p->chromaPitch + x] = (ZelUint8)value(1, (int)x, (int)y);
            p->v[(ZelIntPtr)y * p->chromaPitch + x] = (ZelUint8)value(2, (int)x, (int)y);
        }
}

// Gathers 256 luma, 64 u and 64 v samples without the pitch padding, so pictures with different
// pitches compare equal. The index of a mismatch names the plane: 0 to 255 luma, 256 to 319 u, 320
// to 383 v.
std::vector<int> MbSamples(const ZelH264Picture *p, ZelUint32 mx, ZelUint32 my)
{
    std::vector<int> out;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            out.push_back(p->y[(ZelIntPtr)(16 * my + y) * p->lumaPitch + 16 * mx + x]);
    for (const ZelUint8 *plane : {p->u, p->v})
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                out.push_back(plane[(ZelIntPtr)(8 * my + y) * p->chromaPitch + 8 * mx + x]);
    return out;
}

// What one coded picture was made of.
struct SliceCase
{
    // Also passed to the seed function when ZEL_TEST_SEED is set; the part after the dot becomes
    // the test's name.
    const char *name;
    // Any nonzero value turns the 8x8 transform flag on in the writers and the PPS; the value
    // itself goes to the coder and also raises the QP.
    ZelUint32 transform8x8Mode;
    ZelUint32 accuracy;   // the lower layer's search accuracy: 0 keeps the derived motion
    bool refresh;         // every fifth macroblock coded intra on its own
    bool adaptiveBaseMode;  // else every macroblock in base mode by the slice's default
    bool cabac;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SliceCase; without it a failing case would print as raw bytes.
void PrintTo(const SliceCase &sliceCase, std::ostream *os)
{
    *os << sliceCase.name;
}

class DecoderInterLayer : public ::testing::TestWithParam<SliceCase>
{
};

// Codes one enhancement picture (64x64 over 32x32) with the coder and
// writes it as one CABAC EP slice; then decodes the slice data over the
// same lower layer and compares.
TEST_P(DecoderInterLayer, EpSliceDecodesToTheCodersReconstruction)
{
    const SliceCase &sliceCase = GetParam();
    // A fixed seed unless ZEL_TEST_SEED asks for another: the case must
    // reach residual prediction, which the random records of about one seed
    // in four never choose.
    std::mt19937 rng(std::getenv("ZEL_TEST_SEED") != nullptr ? ZelCodecTestSeed(sliceCase.name) : 1u);
    InterLayerFixture f;
    ASSERT_TRUE(f.Build(32, 64));
    // Modes 0, 1 and 3 give QP 22, 28 and 40. The coder, the writers and the decoder's slice
    // header all take this one value and must agree.
    const ZelUint32 qp = 22 + 6 * sliceCase.transform8x8Mode;
    f.coder.fixedQp = qp;
    f.coder.transform8x8Mode = sliceCase.transform8x8Mode;
    f.lower.me.accuracy = sliceCase.accuracy;
    ZelH264Picture *ref = f.upper.dpb->refList0[0];
    // A ramp plus noise of 0 to 8; the largest value is 40 + 149 + 8 = 197, so nothing wraps.
    FillPicture(ref, 64, [&](int, int x, int y) { return 40 + (x * 3 + y * 5) % 150 + (int)(rng() % 9); });
    FinishReference(ref);
    // The reference's ramp moved by one sample, with stronger noise: source x = 4, y = 2 has ramp
    // 25, as the reference has at x = 5, y = 2. Motion search has a real match to find, and the
    // noise leaves a residual to code.
    FillPicture(f.upper.sourcePicture, 64,
                [&](int, int x, int y) { return 42 + ((x + 1) * 3 + y * 5) % 150 + (int)(rng() % 25); });
    FillPicture(f.lower.texture, 32, [&](int, int, int) { return (int)(rng() % 256); });
    ZelH264Picture *res = f.lower.residual;
    // Signed residual of -10 to 10 in the 16-bit planes; the cast to int before the subtraction
    // keeps the arithmetic signed. Chroma below gets -5 to 5.
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            res->wideLuma[0][(ZelIntPtr)y * res->lumaPitch + x] = (ZelInt16)((int)(rng() % 21) - 10);
    for (int c = 0; c < 2; c++)
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                res->wideChroma[c][(ZelIntPtr)y * res->chromaPitch + x] = (ZelInt16)((int)(rng() % 11) - 5);
    for (ZelUint32 b = 0; b < f.lower.mbCount; b++)
    {
        ZelH264MbRecord &base = f.lower.macroblocks[b];
        const bool intra = rng() % 4 == 0;
        base.type = (ZelUint16)(intra ? ZEL_H264_MB_INTRA16X16 : ZEL_H264_MB_INTER);
        // One vector a macroblock (16x16), as a lower layer's record holds it.
        base.partitionMode = 0;
        // Covers 0 to 47, the whole range of the pattern: the low four bits flag the luma 8x8
        // blocks and the value above them is chroma 0 to 2, so 47 is luma 15 with chroma 2.
        base.codedBlockPattern = (ZelUint8)(rng() % 48);
        // Intra records carry no reference; inter ones use index 0, the only entry in the
        // reference list.
        for (int q = 0; q < 4; q++)
            base.refIdxL0[q] = intra ? -1 : 0;
        // Drawn for intra macroblocks too, though unused there, so each record takes the same
        // number of random draws. Braces fix the order, x before y. In quarter samples the range
        // is two samples either way.
        const ZelH264Mv mv = {(ZelInt16)((int)(rng() % 17) - 8), (ZelInt16)((int)(rng() % 17) - 8)};
        for (auto &v : base.mvL0)
            v = intra ? ZelH264Mv{0, 0} : mv;
    }
    // Has to follow the loop above, since it derives the upper records from the finished lower
    // ones; the range from 0 to the lower count covers the whole picture.
    ASSERT_EQ(ZelH264InheritMbByBase(ZEL_H264_INTER_LAYER_DYADIC, f.lower.macroblocks, f.upper.macroblocks, 0,
                                     f.lower.mbCount, f.lower.widthInMbs),
              ZEL_H264_OK);
    // What the decoder inherits, taken before the coder changes the records.
    std::vector<ZelH264MbRecord> inherited(f.upper.macroblocks, f.upper.macroblocks + f.upper.mbCount);
    ZelH264MeSliceSetup(&f.upper, &f.me);

    // The coder and the writer, macroblock by macroblock.
    std::vector<ZelUint8> bytes(64 * 1024, 0);
    // The same struct type serves for writing here and for reading later, both times over bytes.
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, bytes.data(), (ZelUint32)bytes.size());
    auto slice = std::make_unique<ZelH264EncCabacSlice>();
    std::memset(slice.get(), 0, sizeof *slice);
    std::vector<ZelH264EncCabacMbState> states(f.upper.mbCount);
    slice->writer = &writer;
    slice->sliceType = ZEL_H264_SLICE_P;
    slice->transform8x8Mode = sliceCase.transform8x8Mode != 0;
    slice->widthInMbs = f.upper.widthInMbs;
    slice->mbs = states.data();
    slice->scalable = ZEL_TRUE;
    slice->adaptiveMotionPrediction = slice->adaptiveResidualPrediction = ZEL_TRUE;
    // The two base mode flags are opposites: either each macroblock codes its choice, or none does
    // and all take the default. The slice data does not carry these settings, so the CAVLC writer
    // and the decoder's flags must be given the same ones.
    slice->adaptiveBaseMode = sliceCase.adaptiveBaseMode ? ZEL_TRUE : ZEL_FALSE;
    slice->defaultBaseMode = sliceCase.adaptiveBaseMode ? ZEL_FALSE : ZEL_TRUE;
    slice->scanIdxEnd = 15;
    ZelH264EncCavlcSlice cavlc{};
    std::vector<ZelUint8> chromaNonZero(8 * f.upper.mbCount);
    cavlc.writer = &writer;
    cavlc.sliceType = ZEL_H264_SLICE_P;
    cavlc.transform8x8Mode = slice->transform8x8Mode;
    cavlc.widthInMbs = f.upper.widthInMbs;
    // QP is coded as a difference from the previous macroblock, and the first one has the slice QP
    // as its predecessor.
    cavlc.qpPred = qp;
    // Views the flat vector as rows of eight, one row a macroblock; the vector must outlive the
    // writer's use of it.
    cavlc.chromaNonZero = reinterpret_cast<ZelUint8(*)[8]>(chromaNonZero.data());
    cavlc.scalable = ZEL_TRUE;
    cavlc.adaptiveBaseMode = slice->adaptiveBaseMode;
    cavlc.defaultBaseMode = slice->defaultBaseMode;
    cavlc.adaptiveMotionPrediction = cavlc.adaptiveResidualPrediction = ZEL_TRUE;
    cavlc.scanIdxEnd = 15;
    if (sliceCase.cabac)
        ZelH264EncStartSliceCabac(slice.get(), qp, 0);
    int predictedResiduals = 0;
    for (ZelUint32 a = 0; a < f.upper.mbCount; a++)
    {
        // Each macroblock is written straight after it is coded, because the writers take the
        // coder's coefficients without an index. With refresh, macroblocks 0, 5, 10 and 15 of the
        // 16 are forced intra.
        ASSERT_EQ(ZelH264EncCodeEnhMb(&f.coder, a, sliceCase.refresh && a % 5 == 0 ? ZEL_TRUE : ZEL_FALSE), 0u);
        const ZelUint32 available = f.upper.availability[a] & 0x0Fu;
        if (sliceCase.cabac)
        {
            ZelH264EncWriteMbCabac(slice.get(), f.upper.macroblocks, a, available, &f.coder.coefficients, nullptr);
            // The terminating bin follows every macroblock and is 1 only after the last, which is
            // how the decoder learns that the slice ends.
            ZelH264CabacEncodeTerminate(&slice->engine, &writer, a + 1 == f.upper.mbCount);
        }
        else
            ZelH264EncWriteMbCavlc(&cavlc, f.upper.macroblocks, a, available, &f.coder.coefficients, nullptr, nullptr);
        predictedResiduals += f.upper.macroblocks[a].residualPrediction;
    }
    if (!sliceCase.cabac)
        ZelH264EncFinishSliceCavlc(&cavlc);
    // Checked before the buffer is cut to the written length, as that length means nothing after
    // an overflow.
    ASSERT_FALSE(ZelH264BitWriterOverflowed(&writer));
    bytes.resize(writer.byteIndex);


    // The decoder over the same lower layer.
    ZelH264Pps pps{};
    pps.entropy_coding_mode_flag = sliceCase.cabac ? 1 : 0;
    pps.transform_8x8_mode_flag = sliceCase.transform8x8Mode != 0;
    ZelH264SliceHeader header{};
    header.slice_type = ZEL_H264_SLICE_P;
    header.sliceQp = (ZelUint8)qp;
    header.scan_idx_end = 15;
    // The decoder gets its own picture, records and parse states, so the comparison below cannot
    // match merely by reading the coder's output back.
    ZelH264Picture picture{};
    ASSERT_NE(ZelH264PictureConstruct(&picture, 64, 64, ZEL_FALSE, ZEL_TRUE, f.guard.Get()), nullptr);
    ZelH264Picture residualOut{};
    ASSERT_NE(ZelH264PictureConstructWide(&residualOut, 64, 64, ZEL_FALSE, f.guard.Get()), nullptr);
    ZelH264MbContext context{};
    ASSERT_NE(ZelH264MbContextConstruct(&context, f.guard.Get()), nullptr);
    std::vector<ZelH264MbRecord> records(f.upper.mbCount);
    ZelH264MbRecordsInit(records.data(), f.upper.mbCount);
    std::vector<ZelUint8> availability(f.upper.mbCount);
    std::vector<ZelH264MbParseState> mbs(f.upper.mbCount);
    ZelH264ResetMbStates(mbs.data(), f.upper.mbCount);

    ZelH264DecInterLayer interLayer{};
    interLayer.basePicture = f.lower.texture;
    interLayer.baseRecords = f.lower.macroblocks;
    interLayer.baseResidual = f.lower.residual;
    interLayer.baseWidthInMbs = f.lower.widthInMbs;
    interLayer.baseHeightInMbs = f.lower.heightInMbs;
    interLayer.dyadic = ZEL_TRUE;
    interLayer.inherited = inherited.data();
    // The very picture the coder predicted from, so any difference in samples comes from the slice
    // data or its decoding.
    ZelH264Picture *refList[1] = {ref};
    const ZelUint8 refIds[1] = {0};
    ZelH264DecPictureState state{};
    state.picture = &picture;
    state.records = records.data();
    state.availability = availability.data();
    state.mbs = mbs.data();
    state.widthInMbs = f.upper.widthInMbs;
    state.heightInMbs = f.upper.heightInMbs;
    state.pps = &pps;
    state.header = &header;
    state.refList = refList;
    state.refListSize = 1;
    state.refPicIds = refIds;
    state.context = &context;
    state.interLayer = &interLayer;
    state.residualOut = &residualOut;
    ZelH264DecSvcMbFlags flags{};
    flags.adaptiveMotionPrediction = flags.adaptiveResidualPrediction = 1;
    flags.adaptiveBaseMode = sliceCase.adaptiveBaseMode ? 1 : 0;
    flags.defaultBaseMode = sliceCase.adaptiveBaseMode ? 0 : 1;
    flags.inherited = inherited.data();
    ZelH264SliceParse parse{};
    parse.pps = &pps;
    parse.header = &header;
    parse.widthInMbs = f.upper.widthInMbs;
    parse.picSizeInMbs = f.upper.mbCount;
    // The same array as in state, so what parsing stores is there for reconstruction, and the base
    // modes can be read from it afterwards.
    parse.mbs = mbs.data();
    parse.svc = &flags;
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, bytes.data(), (ZelUint32)bytes.size());
    EXPECT_EQ(sliceCase.cabac ? ZelH264DecodeSliceCabac(&state, &reader, &parse)
                         : ZelH264DecodeSliceCavlc(&state, &reader, &parse),
              ZEL_H264_OK);
    // Catches a slice that ends early yet still returns OK.
    EXPECT_EQ(parse.mbsDecoded, f.upper.mbCount);

    // Base mode as the decoder read it: some macroblocks are in it; with the
    // lower layer's search refining, some leave it and code vectors
    // predicted from the layer below.
    int readBaseModes = 0;
    for (ZelUint32 a = 0; a < f.upper.mbCount; a++)
        readBaseModes += mbs[a].baseMode;
    if (sliceCase.accuracy == 0)
        EXPECT_GT(readBaseModes, 0);
    else
        EXPECT_LT(readBaseModes, (int)f.upper.mbCount);
    for (ZelUint32 a = 0; a < f.upper.mbCount; a++)
    {
        SCOPED_TRACE("macroblock " + std::to_string(a));
        const ZelH264MbRecord &want = f.upper.macroblocks[a];
        EXPECT_EQ(records[a].type, want.type);
        EXPECT_EQ(records[a].residualPrediction, want.residualPrediction);
        EXPECT_EQ(std::memcmp(records[a].mvL0, want.mvL0, sizeof want.mvL0), 0);
        EXPECT_EQ(MbSamples(&picture, a % f.upper.widthInMbs, a / f.upper.widthInMbs),
                  MbSamples(f.upper.reconstruction, a % f.upper.widthInMbs, a / f.upper.widthInMbs));
    }
    // Keeps the comparison from passing without having exercised residual prediction; the refined
    // cases are exempt from this demand.
    if (sliceCase.accuracy == 0) {
        EXPECT_GT(predictedResiduals, 0) << "the case reaches residual prediction";
    }
    ZelH264MbContextDestruct(&context);
    ZelH264PictureDestruct(&residualOut);
    ZelH264PictureDestruct(&picture);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecoderInterLayer,
                         ::testing::Values(SliceCase{"DecIl.T4x4", 0, 0, false, true, true},
                                           SliceCase{"DecIl.T8x8", 1, 0, false, true, true},
                                           SliceCase{"DecIl.TChosen", 3, 0, false, true, true},
                                           SliceCase{"DecIl.Refresh", 1, 0, true, true, true},
                                           SliceCase{"DecIl.DefaultBaseMode", 0, 0, false, false, true},
                                           SliceCase{"DecIl.CavlcT4x4", 0, 0, false, true, false},
                                           SliceCase{"DecIl.CavlcT8x8", 1, 0, false, true, false},
                                           SliceCase{"DecIl.CavlcRefresh", 3, 0, true, true, false},
                                           SliceCase{"DecIl.CavlcDefaultBaseMode", 1, 0, false, false, false},
                                           SliceCase{"DecIl.Refined", 1, 2, false, true, true},
                                           SliceCase{"DecIl.CavlcRefined", 0, 2, false, true, false}),
                         [](const ::testing::TestParamInfo<SliceCase> &info) {
                             // GoogleTest allows no dot in a case name, so "DecIl.T4x4" becomes
                             // "T4x4". A name without a dot is kept whole, since npos + 1 wraps to
                             // 0.
                             std::string n = info.param.name;
                             return n.substr(n.find('.') + 1);
                         });

}  // namespace
