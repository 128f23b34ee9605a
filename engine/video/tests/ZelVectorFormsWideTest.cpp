// The wide vector forms of the filter kernels give the plain forms'
// results.
//
// The temporal measure and blend of two macroblocks side by side give what
// the plain single forms give for the first and then the second, under
// every kernel mask, through the public entries: each block of each
// macroblock unrelated to, near, equal to or the opposite of its previous
// block (so the two macroblocks, and U and V, take different branches), the
// brightness remap, odd and negative pitches, and the history or the
// current picture written over in place.
//
// The AVX2 plane smoothing gives the plain form's samples: every width
// from two samples (the fewest the plain form takes) to past a few steps
// (a last step that overlaps the one before, or none), rows too wide for
// its column sums, single-row and short planes, with and without the rows
// above and below, extreme samples, odd and negative pitches; nothing
// outside the plane is written.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ZelFilterKernels.h"
#include "ZelProcessor.h"
#include "ZelVideoKernels.h"
#include "ZelVideoTestSupport.h"

// A named namespace: the test programs build in unity batches.
namespace ZelTemporalNoisePairTest
{

enum class Alias
{
    None,
    OutIsPrevious,
    OutIsCurrent
};

const ZelUint32 kMasks[] = {0u,
                            ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2,
                            ZEL_VIDEO_CPU_AVX2,
                            ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2 | ZEL_VIDEO_CPU_SSSE3 | ZEL_VIDEO_CPU_AVX2};

// Two macroblocks' blocks of a picture; U and V share a pitch.
struct Pair
{
    ZelTestPlane y, u, v;
    explicit Pair(std::mt19937 &rng) : y(rng, 16, 32, true), u(rng, 8, 16, true), v(u)
    {
        for (auto &b : v.buffer)
            b = (ZelUint8)rng();
    }
    Pair(const Pair &other) = default;
};

// The previous block of size x size at column x0 of cur: 0 unrelated (left
// as it is), 1 near, 2 the same, 3 the opposite.
void Derive(std::mt19937 &rng, int how, const ZelTestPlane &cur, ZelTestPlane &prev, int x0, int size)
{
    for (int r = 0; r < size; r++)
        for (int x = x0; x < x0 + size; x++)
        {
            const int c = cur.first[(ptrdiff_t)cur.pitch * r + x];
            ZelUint8 &p = prev.first[(ptrdiff_t)prev.pitch * r + x];
            if (how == 1)
            {
                const int v = c + (int)(rng() % 9) - 4;
                p = (ZelUint8)(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            else if (how == 2)
                p = (ZelUint8)c;
            else if (how == 3)
                p = (ZelUint8)(255 - c);
        }
}

ZelTemporalNoiseParameters RandomParameters(std::mt19937 &rng)
{
    ZelTemporalNoiseParameters prm{};
    ZelUint8 *fields[] = {&prm.lumaChangeLimit,           &prm.chromaChangeLimit1,       &prm.chromaChangeLimit2,
                          &prm.lumaBlendThresholdSteady,  &prm.chromaBlendThresholdSteady,
                          &prm.lumaBlendThresholdChanged, &prm.chromaBlendThresholdChanged,
                          &prm.changeThresholdSteady,     &prm.changeThresholdChanged};
    const bool small = (rng() & 1) != 0;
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
    ZelUint32 bits = 0, level[2] = {0, 0};
    Pair cur, prev, out;
    std::vector<ZelUint8> scratch;
};

struct Call
{
    const ZelTemporalNoiseParameters *prm;
    Alias alias;
    ZelInt32 lo, hi, offset, gain;
};

ZelUint8 *OutOf(Result &r, Alias alias, ZelTestPlane Pair::*plane)
{
    Pair &o = alias == Alias::OutIsPrevious ? r.prev : alias == Alias::OutIsCurrent ? r.cur : r.out;
    return (o.*plane).first;
}

// The plain single form on the first macroblock, then on the second.
Result RunSingles(ZelTemporalNoiseFunc f, const Call &c, const Result &start)
{
    Result r = start;
    Pair &o = c.alias == Alias::OutIsPrevious ? r.prev : c.alias == Alias::OutIsCurrent ? r.cur : r.out;
    for (int m = 0; m < 2; m++)
        r.bits |= f(c.prm, r.cur.y.first + 16 * m, r.cur.u.first + 8 * m, r.cur.v.first + 8 * m, r.cur.y.pitch,
                    r.cur.u.pitch, r.prev.y.first + 16 * m, r.prev.u.first + 8 * m, r.prev.v.first + 8 * m,
                    r.prev.y.pitch, r.prev.u.pitch, OutOf(r, c.alias, &Pair::y) + 16 * m,
                    OutOf(r, c.alias, &Pair::u) + 8 * m, OutOf(r, c.alias, &Pair::v) + 8 * m, o.y.pitch, o.u.pitch,
                    &r.level[m], c.lo, c.hi, c.offset, c.gain, r.scratch.data())
                  << (8 * m);
    return r;
}

Result RunPair(ZelTemporalNoisePairFunc f, const Call &c, const Result &start)
{
    Result r = start;
    Pair &o = c.alias == Alias::OutIsPrevious ? r.prev : c.alias == Alias::OutIsCurrent ? r.cur : r.out;
    r.bits = f(c.prm, r.cur.y.first, r.cur.u.first, r.cur.v.first, r.cur.y.pitch, r.cur.u.pitch, r.prev.y.first,
               r.prev.u.first, r.prev.v.first, r.prev.y.pitch, r.prev.u.pitch, o.y.first, o.u.first, o.v.first,
               o.y.pitch, o.u.pitch, r.level, c.lo, c.hi, c.offset, c.gain, r.scratch.data());
    return r;
}

TEST(ZelTemporalNoisePair, EveryMaskGivesThePlainSinglesInTurn)
{
    ASSERT_TRUE(ZelProcessorHasAvx2()) << "the processor lacks the widest form's instruction set";
    std::mt19937 rng(ZelVideoTestSeed());
    for (Alias alias : {Alias::None, Alias::OutIsPrevious, Alias::OutIsCurrent})
        for (bool remap : {false, true})
            for (int round = 0; round < 300; round++)
            {
                Result start{0, {0, 0}, Pair(rng), Pair(rng), Pair(rng), std::vector<ZelUint8>(256)};
                for (auto &b : start.scratch)
                    b = (ZelUint8)rng();
                for (int m = 0; m < 2; m++)
                {
                    Derive(rng, (int)(rng() % 4), start.cur.y, start.prev.y, 16 * m, 16);
                    Derive(rng, (int)(rng() % 4), start.cur.u, start.prev.u, 8 * m, 8);
                    Derive(rng, (int)(rng() % 4), start.cur.v, start.prev.v, 8 * m, 8);
                }
                const ZelTemporalNoiseParameters prm = RandomParameters(rng);
                const Call call{&prm, alias, (ZelInt32)rng(), (ZelInt32)rng(), (ZelInt32)rng(),
                                remap ? (ZelInt32)(rng() | 1) : (ZelInt32)(rng() & ~0xFFu)};
                for (bool blend : {false, true})
                {
                    ZelVideoCpuDispatchWithFeatures(0);
                    const Result want =
                        RunSingles(blend ? ZelTemporalNoiseBlend_c : ZelTemporalNoiseMeasure_c, call, start);
                    for (ZelUint32 mask : kMasks)
                    {
                        ZelVideoCpuDispatchWithFeatures(mask);
                        const Result got =
                            RunPair(blend ? ZelTemporalNoiseBlendPair : ZelTemporalNoiseMeasurePair, call, start);
                        const std::string where = std::string(blend ? "blend" : "measure") + " alias " +
                                                  std::to_string((int)alias) + (remap ? " remapped" : "") +
                                                  " round " + std::to_string(round) + " mask " +
                                                  std::to_string(mask);
                        ASSERT_EQ(want.bits, got.bits) << where;
                        ASSERT_EQ(want.level[0], got.level[0]) << where;
                        ASSERT_EQ(want.level[1], got.level[1]) << where;
                        for (auto [a, b] :
                             {std::pair{&want.cur, &got.cur}, {&want.prev, &got.prev}, {&want.out, &got.out}})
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

// The pair slots hold the plain, SSE2 and AVX2 forms by mask.
TEST(ZelTemporalNoisePair, MasksInstallTheirForms)
{
    const struct
    {
        ZelUint32 mask;
        ZelTemporalNoisePairFunc measure, blend;
    } table[] = {
        {0u, ZelTemporalNoiseMeasurePair_c, ZelTemporalNoiseBlendPair_c},
        {ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2, ZelTemporalNoiseMeasurePair_sse2, ZelTemporalNoiseBlendPair_sse2},
        {ZEL_VIDEO_CPU_AVX2, ZelTemporalNoiseMeasurePair_avx2, ZelTemporalNoiseBlendPair_avx2},
        {ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2 | ZEL_VIDEO_CPU_SSSE3 | ZEL_VIDEO_CPU_AVX2,
         ZelTemporalNoiseMeasurePair_avx2, ZelTemporalNoiseBlendPair_avx2},
    };
    for (const auto &row : table)
    {
        ZelVideoCpuDispatchWithFeatures(row.mask);
        EXPECT_EQ(ZEL_VIDEO_KERNEL_GET(ZelTemporalNoisePairFunc, ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_MEASURE_PAIR),
                  row.measure)
            << "mask " << row.mask;
        EXPECT_EQ(ZEL_VIDEO_KERNEL_GET(ZelTemporalNoisePairFunc, ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_BLEND_PAIR),
                  row.blend)
            << "mask " << row.mask;
    }
    ZelVideoCpuDispatch();
}

}  // namespace ZelTemporalNoisePairTest

// A named namespace: the test programs build in unity batches.
namespace ZelSmoothPlaneWideTest
{

void Check(std::mt19937 &rng, ZelUint32 width, ZelUint32 height, int fill)
{
    // The source has a row above and below the plane, which it may read.
    ZelTestPlane src(rng, height + 2, width, true);
    if (fill != 0)
        for (auto &b : src.buffer)
            b = fill > 0 ? (ZelUint8)255 : (ZelUint8)(rng() & 1 ? 255 : 0);
    const ZelUint8 *first = src.first + src.pitch;
    ZelTestPlane out(rng, height, width, true), wide(out);
    const ZelInt32 above = (ZelInt32)(rng() & 1), below = (ZelInt32)(rng() & 1);
    ZelSmoothPlane_c(first, src.pitch, width, height, out.first, out.pitch, above, below);
    ZelSmoothPlane_avx2(first, src.pitch, width, height, wide.first, wide.pitch, above, below);
    ASSERT_EQ(out.buffer, wide.buffer) << width << " x " << height << " above " << above << " below " << below
                                       << " fill " << fill;
}

TEST(ZelSmoothPlaneWide, EqualsThePlainSmoothing)
{
    ASSERT_TRUE(ZelProcessorHasAvx2()) << "the processor lacks the widest form's instruction set";
    std::mt19937 rng(ZelVideoTestSeed());
    for (ZelUint32 width = 2; width <= 200; width++)
        for (ZelUint32 height : {1u, 2u, 3u, 5u})
            for (int fill : {0, 1, -1})
                Check(rng, width, height, fill);
    for (ZelUint32 width : {1280u, 1290u, 4096u, 4097u})
        Check(rng, width, 4, 0);
}

// The smoothing slot holds the AVX2 form under a mask with AVX2, alone or
// with the narrower sets.
TEST(ZelSmoothPlaneWide, AvxMasksInstallIt)
{
    const struct
    {
        ZelUint32 mask;
        ZelSmoothPlaneFunc smooth;
    } table[] = {
        {0u, ZelSmoothPlane_c},
        {ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2, ZelSmoothPlane_sse2},
        {ZEL_VIDEO_CPU_AVX2, ZelSmoothPlane_avx2},
        {ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2 | ZEL_VIDEO_CPU_SSSE3 | ZEL_VIDEO_CPU_AVX2, ZelSmoothPlane_avx2},
    };
    for (const auto &row : table)
    {
        ZelVideoCpuDispatchWithFeatures(row.mask);
        EXPECT_EQ(ZEL_VIDEO_KERNEL_GET(ZelSmoothPlaneFunc, ZEL_VIDEO_KERNEL_SMOOTH_PLANE), row.smooth)
            << "mask " << row.mask;
    }
    ZelVideoCpuDispatch();
}

}  // namespace ZelSmoothPlaneWideTest
