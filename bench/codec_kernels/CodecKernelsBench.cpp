// The codec kernels' vector forms against their plain forms on typical
// block sizes, every slot that has a vector form plus the 4x4 inverse
// transforms and the block average. After the table the program prints one
// ratio line per kernel: vector time / plain time (the goal is at most 0.5
// for interpolation, deblocking and transforms).
//
// `codec_kernels_bench --long` runs the kernel tests' differential checks
// instead (every vector form against its plain form on seeded random
// inputs), each with a million random trials; ZEL_TEST_SEED replays a seed.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "ZelH264CodecCommon.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264Deblock.h"
#include "ZelH264EncKernels.h"

namespace
{

// Inputs shared by every kernel: a bordered picture area, residual and
// coefficient blocks of conforming magnitude, and filter parameters.
struct Inputs
{
    static const int kPitch = 96;
    std::vector<ZelUint8> picture, blocky, output, planes;
    std::vector<ZelInt16> residual, coefficients, scratch;
    ZelH264PredWeightTable weights;
    std::unique_ptr<ZelH264MbContext> context;

    Inputs()
        : picture(kPitch * 64), blocky(kPitch * 64), output(kPitch * 64), planes(3 * kPitch * 64), residual(512),
          coefficients(512)
    {
        std::mt19937 random(1);
        for (auto &v : picture)
            v = (ZelUint8)(128 + (int)(random() % 24) - 12);
        // Decoded pictures as the deblocking filters meet them: flat 4x4
        // blocks a few levels apart, with a little noise.
        std::vector<int> levels((kPitch / 4) * 16);
        for (auto &v : levels)
            v = 120 + (int)(random() % 13);
        for (size_t i = 0; i < blocky.size(); i++)
        {
            size_t x = i % kPitch, y = i / kPitch;
            blocky[i] = (ZelUint8)(levels[(y / 4) * (kPitch / 4) + x / 4] + (int)(random() % 3) - 1);
        }
        for (auto &v : residual)
            v = (ZelInt16)((int)(random() % 61) - 30);
        for (size_t i = 0; i < coefficients.size(); i++)
            coefficients[i] = (ZelInt16)(i % 7 == 0 ? (int)(random() % 21) - 10 : 0);
        scratch.resize(2 * kPitch + 32);
        memset(&weights, 0, sizeof(weights));
        weights.lumaLog2Denom = weights.chromaLog2Denom = 5;
        weights.lumaWeight[0] = 40;
        weights.lumaOffset[0] = -3;
        weights.chromaWeight[0][0] = weights.chromaWeight[0][1] = 28;
        weights.chromaOffset[0][0] = weights.chromaOffset[0][1] = 2;
        context = std::make_unique<ZelH264MbContext>();
    }

    // The macroblock at (16, 16) of the area: 16 samples of border around.
    ZelUint8 *Block() { return picture.data() + 16 * kPitch + 16; }
    ZelUint8 *BlockyBlock() { return blocky.data() + 16 * kPitch + 16; }
};

Inputs &In()
{
    static Inputs inputs;
    return inputs;
}

struct Pair
{
    const char *name;
    std::function<void()> plain, simd;
};

std::vector<Pair> Pairs()
{
    Inputs &in = In();
    const int p = Inputs::kPitch;
    ZelUint8 *out = in.output.data();
    ZelInt16 *r = in.residual.data(), *c = in.coefficients.data();
    static const ZelUint8 alpha[2] = {40, 40}, beta[2] = {8, 8};
    static const ZelUint8 tc0[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    static const ZelUint8 inter[16] = {2, 2, 1, 1, 2, 0, 2, 1, 1, 2, 2, 0, 1, 1, 2, 2};
    static ZelH264Mv vectors[4] = {{5, -3}, {12, 7}, {-1, 0}, {3, 3}}, upsampled[16];
    static ZelUint8 flags[16];
    static ZelUint32 count;
    static ZelUint32 chromaFlag;
    // An 8x8-partitioned inter macroblock with a few coded blocks and
    // vectors on both sides of the motion threshold.
    static ZelH264MbRecord strengthRecord = [] {
        ZelH264MbRecord m{};
        m.type = 20;
        m.partitionMode = 3;
        for (int b = 0; b < 16; b++)
        {
            m.nonZero[b] = b % 5 == 0;
            m.mvL0[b] = {(ZelInt16)(b % 3 * 3), (ZelInt16)(b % 4 - 2)};
        }
        m.refPicL0[2] = 1;
        return m;
    }();
    static ZelUint8 innerStrengths[12];
    auto interpolate = [&](ZelH264InterpolateFunc f, int dx, int dy, int w, int h) {
        return [=, &in] { f(in.Block(), p, out, 16, dx, dy, w, h); };
    };
    auto deblock = [&](ZelH264DeblockFunc f, const ZelUint8 *strengths) {
        return [=, &in] { f(in.BlockyBlock(), p, alpha, beta, tc0, strengths); };
    };
    return {
        {"interpolateLuma_16x16_j", interpolate(ZelH264InterpolateLuma_c, 2, 2, 16, 16),
         interpolate(ZelH264InterpolateLuma_sse2, 2, 2, 16, 16)},
        {"interpolateLuma_16x16_e", interpolate(ZelH264InterpolateLuma_c, 1, 1, 16, 16),
         interpolate(ZelH264InterpolateLuma_sse2, 1, 1, 16, 16)},
        {"interpolateLuma_8x8_b", interpolate(ZelH264InterpolateLuma_c, 2, 0, 8, 8),
         interpolate(ZelH264InterpolateLuma_sse2, 2, 0, 8, 8)},
        {"interpolateLuma_4x4_k", interpolate(ZelH264InterpolateLuma_c, 3, 2, 4, 4),
         interpolate(ZelH264InterpolateLuma_sse2, 3, 2, 4, 4)},
        {"interpolateChroma_8x8", interpolate(ZelH264InterpolateChroma_c, 3, 5, 8, 8),
         interpolate(ZelH264InterpolateChroma_sse2, 3, 5, 8, 8)},
        {"interpolateChroma_4x4", interpolate(ZelH264InterpolateChroma_c, 7, 1, 4, 4),
         interpolate(ZelH264InterpolateChroma_sse2, 7, 1, 4, 4)},
        {"halfSamplePlanes_64x16",
         [&in] {
             ZelUint8 *q = in.planes.data();
             ZelH264HalfSamplePlanes_c(in.Block(), q, q + 64 * p, q + 128 * p, p, 64, 16, in.scratch.data());
         },
         [&in] {
             ZelUint8 *q = in.planes.data();
             ZelH264HalfSamplePlanes_sse2(in.Block(), q, q + 64 * p, q + 128 * p, p, 64, 16, in.scratch.data());
         }},
        {"weightLuma8x8", [&in] { ZelH264WeightLuma8x8_c(&in.weights, 0, in.output.data(), p); },
         [&in] { ZelH264WeightLuma8x8_sse2(&in.weights, 0, in.output.data(), p); }},
        {"weightChroma4x4", [&in] { ZelH264WeightChroma4x4_c(&in.weights, 0, in.output.data(), in.output.data() + 8, p); },
         [&in] { ZelH264WeightChroma4x4_sse(&in.weights, 0, in.output.data(), in.output.data() + 8, p); }},
        {"upsampleMotion", [] { ZelH264UpsampleMotion_c(upsampled, vectors); },
         [] { ZelH264UpsampleMotion_sse2(upsampled, vectors); }},
        {"upsampleResidual8", [=] { ZelH264UpsampleResidual8_c(r, 4, c, 8); },
         [=] { ZelH264UpsampleResidual8_sse2(r, 4, c, 8); }},
        {"upsampleResidual16", [=] { ZelH264UpsampleResidual16_c(r, 8, c, 16); },
         [=] { ZelH264UpsampleResidual16_sse2(r, 8, c, 16); }},
        {"upsampleIntraMb",
         [&in] { ZelH264UpsampleIntraMb_c(in.context.get(), in.Block(), in.Block() + 32, in.Block() + 48); },
         [&in] { ZelH264UpsampleIntraMb_sse2(in.context.get(), in.Block(), in.Block() + 32, in.Block() + 48); }},
        {"forward4x4", [=] { ZelH264Forward4x4_c(r, 4, c, 4); }, [=] { ZelH264Forward4x4_sse(r, 4, c, 4); }},
        {"forward8x8", [=] { ZelH264Forward8x8_c(r, 8, c, 8); }, [=] { ZelH264Forward8x8_sse2(r, 8, c, 8); }},
        {"inverse8x8", [=] { ZelH264Inverse8x8_c(c, 8, r + 256, 8); },
         [=] { ZelH264Inverse8x8_sse2(c, 8, r + 256, 8); }},
        {"inverse4x4RowFirst", [=] { ZelH264Inverse4x4RowFirst(c, 4, r + 256, 4); },
         [=] { ZelH264Inverse4x4RowFirstMmx(c, 4, r + 256, 4); }},
        {"inverse4x4ColumnFirst", [=] { ZelH264Inverse4x4ColumnFirst(c, 4, r + 256, 4); },
         [=] { ZelH264Inverse4x4ColumnFirstMmx(c, 4, r + 256, 4); }},
        {"quant4x4", [=] { ZelH264Quant4x4_c(r, 4, c + 256, 4, 28, 0, &count); },
         [=] { ZelH264Quant4x4_sse2(r, 4, c + 256, 4, 28, 0, &count); }},
        {"quant8x8", [=] { ZelH264Quant8x8_c(r, 8, c + 256, 8, 28, 1, &count); },
         [=] { ZelH264Quant8x8_sse2(r, 8, c + 256, 8, 28, 1, &count); }},
        {"quantLumaDc", [=] { ZelH264QuantLumaDc_c(r, 4, c + 256, 4, 28, &count); },
         [=] { ZelH264QuantLumaDc_sse2(r, 4, c + 256, 4, 28, &count); }},
        {"quantChromaDc", [=] { ZelH264QuantChromaDc_c(r, c + 256, 28, 1, &count); },
         [=] { ZelH264QuantChromaDc_sse2(r, c + 256, 28, 1, &count); }},
        {"dequant4x4", [=] { ZelH264Dequant4x4_c(c, 4, r + 256, 4, 30); },
         [=] { ZelH264Dequant4x4_sse2(c, 4, r + 256, 4, 30); }},
        {"dequant8x8", [=] { ZelH264Dequant8x8_c(c, 8, r + 256, 8, 30); },
         [=] { ZelH264Dequant8x8_sse2(c, 8, r + 256, 8, 30); }},
        {"transformQuantLuma",
         [=] {
             memcpy(c + 256, r, 256 * sizeof(ZelInt16));
             ZelH264TransformQuantLuma_c(c + 256, 28, 0, &count);
         },
         [=] {
             memcpy(c + 256, r, 256 * sizeof(ZelInt16));
             ZelH264TransformQuantLuma_sse2(c + 256, 28, 0, &count);
         }},
        {"transformQuantChroma",
         [=] {
             memcpy(c + 256, r, 128 * sizeof(ZelInt16));
             ZelUint32 cb = 0, cr = 0;
             ZelH264TransformQuantChroma_c(c + 256, 28, 0, &cb, &cr);
         },
         [=] {
             memcpy(c + 256, r, 128 * sizeof(ZelInt16));
             ZelUint32 cb = 0, cr = 0;
             ZelH264TransformQuantChroma_sse2(c + 256, 28, 0, &cb, &cr);
         }},
        {"dropWeakChromaDc",
         [=] {
             ZelInt16 dc[8] = {1, 0, 0, 0, 0, -1, 0, 0};
             ZelH264DropWeakChromaDc_c(dc, &chromaFlag);
         },
         [=] {
             ZelInt16 dc[8] = {1, 0, 0, 0, 0, -1, 0, 0};
             ZelH264DropWeakChromaDc_sse2(dc, &chromaFlag);
         }},
        {"nonZero4x4Flags", [=] { ZelH264NonZero4x4Flags_c(c, 16, flags); },
         [=] { ZelH264NonZero4x4Flags_sse2(c, 16, flags); }},
        {"innerEdgeStrengths",
         [] {
             ZelH264InnerEdgeStrengths_c(&strengthRecord, g_ZelH264InnerBlocksP[0], g_ZelH264InnerBlocksQ[0],
                                         g_ZelH264InnerVectors[0], 1, 0, innerStrengths);
         },
         [] {
             ZelH264InnerEdgeStrengths_sse2(&strengthRecord, g_ZelH264InnerBlocksP[0], g_ZelH264InnerBlocksQ[0],
                                            g_ZelH264InnerVectors[0], 1, 0, innerStrengths);
         }},
        {"deblockLumaVertical", deblock(ZelH264DeblockLumaVertical_c, inter),
         deblock(ZelH264DeblockLumaVertical_sse2, inter)},
        {"deblockLumaHorizontal", deblock(ZelH264DeblockLumaHorizontal_c, inter),
         deblock(ZelH264DeblockLumaHorizontal_sse2, inter)},
        {"deblockChromaVertical", deblock(ZelH264DeblockChromaVertical_c, inter),
         deblock(ZelH264DeblockChromaVertical_sse2, inter)},
        {"deblockChromaHorizontal", deblock(ZelH264DeblockChromaHorizontal_c, inter),
         deblock(ZelH264DeblockChromaHorizontal_sse2, inter)},
        {"averageBlock_16x16",
         [&in] { ZelH264AverageBlock(in.Block(), in.Block() + 1, p, in.output.data(), 16, 16, 16); },
         [&in] { ZelH264AverageBlockSse2(in.Block(), in.Block() + 1, p, in.output.data(), 16, 16, 16); }},
    };
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--long")
    {
        setenv("ZEL_KERNEL_TRIALS", "1000000", 0);
        argv[1] = argv[0];
        argc--;
        argv++;
        // Every differential test unless --gtest_filter names others.
        GTEST_FLAG_SET(filter, "Sse2KernelTest.*Equal*:Sse2KernelTest.*Match*");
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    benchmark::Initialize(&argc, argv);
    std::vector<Pair> pairs = Pairs();
    for (const Pair &pair : pairs)
        for (int form = 0; form < 2; form++)
        {
            std::function<void()> f = form == 0 ? pair.plain : pair.simd;
            benchmark::RegisterBenchmark((std::string(pair.name) + (form == 0 ? "/plain" : "/simd")).c_str(),
                                         [f](benchmark::State &state) {
                                             for (auto _ : state)
                                             {
                                                 f();
                                                 benchmark::ClobberMemory();
                                             }
                                         });
        }
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Pair &pair : pairs)
    {
        std::string simd = std::string(pair.name) + "/simd", plain = std::string(pair.name) + "/plain";
        reporter.PrintRatio(simd.c_str(), plain.c_str(), pair.name);
    }
    benchmark::Shutdown();
    return 0;
}
