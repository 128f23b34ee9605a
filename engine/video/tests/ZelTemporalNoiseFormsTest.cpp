// The temporal measure and blend give the plain forms' bits, level, output
// and scratch bytes under every kernel mask, through the public entries:
// unrelated and nearly equal pictures (the steady and still branches),
// extremes, the brightness remap, odd and negative pitches, unaligned
// blocks, and the history written over in place.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ZelFilterKernels.h"
#include "ZelProcessor.h"
#include "ZelScaleKernels.h"
#include "ZelVideoKernels.h"
#include "ZelVideoTestSupport.h"

// A named namespace: the test programs build in unity batches.
namespace ZelTemporalNoiseFormsTest
{

enum class Previous
{
    Unrelated,   // independent bytes: mostly the changed branches
    Near,        // the current bytes moved by a few levels: steady, still
    Same,        // no change at all
    Opposite     // 255 - current: every difference at its widest
};

enum class Alias
{
    None,
    OutIsPrevious,  // the preprocessing's history blended over itself
    OutIsCurrent    // the stand-alone filter's picture filtered in place
};

struct Case
{
    const char *name;
    Previous previous;
    bool remap;  // a non-zero gain: luma goes through the scratch block
    Alias alias;
};

const Case kCases[] = {
    {"unrelated", Previous::Unrelated, false, Alias::None},
    {"unrelated remapped", Previous::Unrelated, true, Alias::None},
    {"near", Previous::Near, false, Alias::None},
    {"near remapped", Previous::Near, true, Alias::None},
    {"same", Previous::Same, false, Alias::None},
    {"opposite", Previous::Opposite, false, Alias::None},
    {"opposite remapped", Previous::Opposite, true, Alias::None},
    {"near over the history", Previous::Near, false, Alias::OutIsPrevious},
    {"unrelated over the history", Previous::Unrelated, true, Alias::OutIsPrevious},
    {"near in place", Previous::Near, false, Alias::OutIsCurrent},
    {"unrelated in place", Previous::Unrelated, false, Alias::OutIsCurrent},
};

const ZelUint32 kMasks[] = {0u,
                            ZEL_VIDEO_CPU_SSE,
                            ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2,
                            ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2 | ZEL_VIDEO_CPU_SSSE3,
                            ZEL_VIDEO_CPU_AVX2,
                            ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2 | ZEL_VIDEO_CPU_SSSE3 | ZEL_VIDEO_CPU_AVX2};

// One macroblock's three blocks of a picture; U and V share a pitch.
struct Block
{
    ZelTestPlane y, u, v;
    Block(std::mt19937 &rng) : y(rng, 16, 16, true), u(rng, 8, 8, true), v(u)
    {
        for (auto &b : v.buffer)
            b = (ZelUint8)rng();
    }
    Block(const Block &other) = default;
};

void Derive(std::mt19937 &rng, Previous how, const ZelTestPlane &cur, ZelTestPlane &prev, int rows)
{
    for (int r = 0; r < rows; r++)
        for (int x = 0; x < rows; x++)
        {
            const int c = cur.first[(ptrdiff_t)cur.pitch * r + x];
            ZelUint8 &p = prev.first[(ptrdiff_t)prev.pitch * r + x];
            if (how == Previous::Near)
            {
                const int v = c + (int)(rng() % 9) - 4;
                p = (ZelUint8)(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            else if (how == Previous::Same)
                p = (ZelUint8)c;
            else if (how == Previous::Opposite)
                p = (ZelUint8)(255 - c);
        }
}

// Random limits and thresholds, every byte value possible; the level
// thresholds also small and large enough that both branches are taken.
ZelTemporalNoiseParameters RandomParameters(std::mt19937 &rng, Previous how)
{
    ZelTemporalNoiseParameters prm{};
    ZelUint8 *fields[] = {&prm.lumaChangeLimit,           &prm.chromaChangeLimit1,       &prm.chromaChangeLimit2,
                          &prm.lumaBlendThresholdSteady,  &prm.chromaBlendThresholdSteady,
                          &prm.lumaBlendThresholdChanged, &prm.chromaBlendThresholdChanged,
                          &prm.changeThresholdSteady,     &prm.changeThresholdChanged};
    const bool small = how == Previous::Near || how == Previous::Same;
    for (ZelUint8 *f : fields)
        *f = (ZelUint8)(small && (rng() & 1) ? rng() % 8 : rng());
    prm.lumaLevelThreshold = (ZelUint16)(rng() % (small ? 400 : 8000));
    prm.chromaLevelThreshold = (ZelUint16)(rng() % (small ? 100 : 2000));
    prm.lumaDifferenceSumLimit = rng() % (small ? 2000 : 40000);
    prm.textureLimit = rng() % 20000;
    return prm;
}

struct Result
{
    ZelUint32 bits = 0, level = 0;
    Block cur, prev, out;
    std::vector<ZelUint8> scratch;
};

Result RunForm(ZelTemporalNoiseFunc f, const ZelTemporalNoiseParameters &prm, const Block &cur0, const Block &prev0,
           const Block &out0, Alias alias, ZelInt32 lo, ZelInt32 hi, ZelInt32 offset, ZelInt32 gain,
           const std::vector<ZelUint8> &scratch0)
{
    Result r{0, 0, cur0, prev0, out0, scratch0};
    Block &o = alias == Alias::OutIsPrevious ? r.prev : alias == Alias::OutIsCurrent ? r.cur : r.out;
    r.bits = f(&prm, r.cur.y.first, r.cur.u.first, r.cur.v.first, r.cur.y.pitch, r.cur.u.pitch, r.prev.y.first,
               r.prev.u.first, r.prev.v.first, r.prev.y.pitch, r.prev.u.pitch, o.y.first, o.u.first, o.v.first,
               o.y.pitch, o.u.pitch, &r.level, lo, hi, offset, gain, r.scratch.data());
    return r;
}

TEST(ZelTemporalNoiseForms, EveryMaskGivesThePlainResults)
{
    ASSERT_TRUE(ZelProcessorHasAvx2()) << "the processor lacks the widest form's instruction set";
    std::mt19937 rng(ZelVideoTestSeed());
    for (const Case &c : kCases)
        for (int round = 0; round < 60; round++)
        {
            Block cur(rng), prev(rng), out(rng);
            Derive(rng, c.previous, cur.y, prev.y, 16);
            Derive(rng, c.previous, cur.u, prev.u, 8);
            Derive(rng, c.previous, cur.v, prev.v, 8);
            const ZelTemporalNoiseParameters prm = RandomParameters(rng, c.previous);
            const ZelInt32 lo = (ZelInt32)rng(), hi = (ZelInt32)rng(), offset = (ZelInt32)rng();
            const ZelInt32 gain = c.remap ? (ZelInt32)(rng() | 1) : (ZelInt32)(rng() & ~0xFFu);
            std::vector<ZelUint8> scratch(256);
            for (auto &b : scratch)
                b = (ZelUint8)rng();
            for (bool blend : {false, true})
            {
                const Result want = RunForm(blend ? ZelTemporalNoiseBlend_c : ZelTemporalNoiseMeasure_c, prm, cur, prev,
                                        out, c.alias, lo, hi, offset, gain, scratch);
                for (ZelUint32 mask : kMasks)
                {
                    ZelVideoCpuDispatchWithFeatures(mask);
                    const Result got = RunForm(blend ? ZelTemporalNoiseBlend : ZelTemporalNoiseMeasure, prm, cur, prev,
                                           out, c.alias, lo, hi, offset, gain, scratch);
                    const std::string where = std::string(blend ? "blend " : "measure ") + c.name + " round " +
                                              std::to_string(round) + " mask " + std::to_string(mask);
                    ASSERT_EQ(want.bits, got.bits) << where;
                    ASSERT_EQ(want.level, got.level) << where;
                    for (auto [a, b] : {std::pair{&want.cur, &got.cur}, {&want.prev, &got.prev}, {&want.out, &got.out}})
                    {
                        ASSERT_EQ(a->y.buffer, b->y.buffer) << where;
                        ASSERT_EQ(a->u.buffer, b->u.buffer) << where;
                        ASSERT_EQ(a->v.buffer, b->v.buffer) << where;
                    }
                    ASSERT_EQ(want.scratch, got.scratch) << where;
                }
            }
        }
    ZelVideoCpuDispatch();
}

// The widest forms are the ones a mask with AVX2 installs, alone or with
// the narrower sets (the 2:1 scaler's only over its SSSE3 form), and the
// processor's own features include it.
TEST(ZelVideoKernelTable, AvxMaskInstallsTheWideForms)
{
    ASSERT_TRUE(ZelProcessorHasAvx2()) << "the processor lacks the widest form's instruction set";
    EXPECT_NE(ZelVideoCpuGetFeatures() & ZEL_VIDEO_CPU_AVX2, 0u);
    const struct
    {
        ZelUint32 mask;
        ZelTemporalNoiseFunc measure, blend;
        ZelScalePlaneHalfFunc half;
    } table[] = {
        {0u, ZelTemporalNoiseMeasure_c, ZelTemporalNoiseBlend_c, ZelScalePlaneHalf_c},
        {ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2, ZelTemporalNoiseMeasure_sse2, ZelTemporalNoiseBlend_sse2,
         ZelScalePlaneHalf_sse2},
        {ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2 | ZEL_VIDEO_CPU_SSSE3, ZelTemporalNoiseMeasure_sse2,
         ZelTemporalNoiseBlend_sse2, ZelScalePlaneHalf_ssse3},
        {ZEL_VIDEO_CPU_AVX2, ZelTemporalNoiseMeasure_avx2, ZelTemporalNoiseBlend_avx2, ZelScalePlaneHalf_c},
        {ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2 | ZEL_VIDEO_CPU_SSSE3 | ZEL_VIDEO_CPU_AVX2,
         ZelTemporalNoiseMeasure_avx2, ZelTemporalNoiseBlend_avx2, ZelScalePlaneHalf_avx2},
    };
    for (const auto &row : table)
    {
        ZelVideoCpuDispatchWithFeatures(row.mask);
        EXPECT_EQ(ZEL_VIDEO_KERNEL_GET(ZelTemporalNoiseFunc, ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_MEASURE), row.measure)
            << "mask " << row.mask;
        EXPECT_EQ(ZEL_VIDEO_KERNEL_GET(ZelTemporalNoiseFunc, ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_BLEND), row.blend)
            << "mask " << row.mask;
        EXPECT_EQ(ZEL_VIDEO_KERNEL_GET(ZelScalePlaneHalfFunc, ZEL_VIDEO_KERNEL_SCALE_PLANE_HALF), row.half)
            << "mask " << row.mask;
    }
    ZelVideoCpuDispatch();
}

}  // namespace ZelTemporalNoiseFormsTest
