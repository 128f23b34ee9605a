// CPU profiles: the complete configuration a profile builds, and a profile
// applied to a running encoder.
#include <gtest/gtest.h>

#include <memory>

#include "ZelH264EncCfg.h"
#include "ZelH264EncOperatingModes.h"
#include "ZelH264Encoder.h"
#include "ZelH264Error.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

TEST(ZelH264EncoderProfileTest, ConfigurationsBuiltFromEachProfile)
{
    struct Case
    {
        ZelUint32 profile, temporalKind;
        ZelUint32 threads, temporalMode, profileFlag, me4x4, optA;
        ZelUint32 entropy[3][2];
        ZelUint32 skip[4], intraMode[4], accuracy[4], range[4], optC[4], hmeBottom[4], optD[4];
    } cases[] = {
        {0, 1, 0, 4, 0, 0, 1, {{0, 0}, {0, 0}, {0, 0}},
         {2, 2, 3, 3}, {1, 1, 1, 1}, {2, 2, 0, 0}, {16, 16, 1, 1}, {0, 0, 1, 1}, {4, 4, 4, 4}, {1, 1, 0, 0}},
        {1, 2, 0, 1, 1, 0, 1, {{0, 0}, {0, 0}, {0, 0}},
         {0, 0, 2, 2}, {1, 1, 1, 1}, {2, 2, 2, 1}, {16, 16, 8, 8}, {0, 0, 1, 1}, {4, 4, 4, 4}, {1, 1, 1, 1}},
        {2, 0, 0, 4, 1, 1, 0, {{0, 1}, {1, 1}, {1, 1}},
         {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 2, 2, 2}, {16, 16, 8, 8}, {0, 0, 1, 1}, {8, 8, 8, 8}, {1, 1, 1, 1}},
        {3, 2, 1, 1, 1, 1, 0, {{0, 0}, {0, 0}, {0, 0}},
         {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 2, 2, 2}, {16, 16, 8, 8}, {0, 0, 1, 1}, {8, 8, 8, 8}, {1, 1, 1, 1}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.profile);
        ZelH264EncProfileCfgs out;
        memset(&out, 0xA5, sizeof out);
        ASSERT_TRUE(ZelH264EncCfgsFromCpuProfile(c.temporalKind, c.profile, &out));
        EXPECT_EQ(out.numThreads, c.threads);
        for (ZelUint32 k = 0; k < 3; k++)
        {
            SCOPED_TRACE(k);
            const ZelH264EncSLyrCfg &s = out.layers[k];
            EXPECT_EQ(s.temporalMode, c.temporalMode);
            EXPECT_EQ(s.width, 0u);
            EXPECT_EQ(s.height, 0u);
            EXPECT_EQ(s.spatialRatio, 1u);
            EXPECT_EQ(s.numQLyr, 1u);
            EXPECT_EQ(s.transform8x8, k != 0 ? 1u : 0u);
            EXPECT_EQ(s.profileFlag, c.profileFlag);
            for (ZelUint32 q = 0; q < 2; q++)
            {
                const ZelH264EncQLyrCfg &l = s.qLyr[q];
                EXPECT_EQ(l.entropyMode, c.entropy[k][q]);
                EXPECT_EQ(l.rc.rcMethod, 2u);
                EXPECT_EQ(l.rc.initialQp, 40u);
                EXPECT_EQ(l.rc.minQp, 15u);
                EXPECT_EQ(l.rc.maxQp, 37u);
                EXPECT_EQ(l.rc.bitrateLimitOn, 0);
                EXPECT_EQ(l.rc.atbaOn, 1);
                EXPECT_EQ(l.rc.tbaRatio0 * 10000 + l.rc.tbaRatio1 * 1000 + l.rc.tbaRatio2 * 100 + l.rc.tbaRatio3 * 10 +
                              l.rc.tbaRatio4,
                          60u * 10000 + 60u * 1000 + 20u * 100 + 10u * 10 + 60u);
                EXPECT_EQ(l.rc.rateRatio, q == 0 && k != 0 ? 200u : 100u);
                EXPECT_EQ(l.rc.qpBound, 51u);
                EXPECT_EQ(l.rc.bitrateLimit, 0u);
                EXPECT_EQ(l.rcExt.deltaQp, 100u);
                EXPECT_EQ(l.rcExt.boundaryThreshold, 16u);
                EXPECT_EQ(l.rcExt.enabled, 1);
                EXPECT_EQ(l.deblockOffsetOn, 1);
            }
            for (ZelUint32 t = 0; t < 4; t++)
            {
                SCOPED_TRACE(t);
                const ZelH264EncTLyrCfg &l = s.tLyr[t];
                EXPECT_EQ(l.deltaQp, 0u);
                EXPECT_EQ(l.intraSkipMode, c.skip[t]);
                EXPECT_EQ(l.intraMode, c.intraMode[t]);
                EXPECT_EQ(l.me.method, 2u);
                EXPECT_EQ(l.me.accuracy, c.accuracy[t]);
                EXPECT_EQ(l.me.rangeX, c.range[t]);
                EXPECT_EQ(l.me.rangeY, c.range[t]);
                EXPECT_EQ(l.me.earlyExit, 0);
                EXPECT_EQ(l.me.nonSquareMode, 0u);
                EXPECT_EQ(l.me.optA, c.optA);
                EXPECT_EQ(l.me.optB, 0);
                EXPECT_EQ(l.me.optC, c.optC[t]);
                EXPECT_EQ(l.me.hme.sparseLevelX, 2u);
                EXPECT_EQ(l.me.hme.sparseLevelY, 2u);
                EXPECT_EQ(l.me.hme.bottomRangeX, c.hmeBottom[t]);
                EXPECT_EQ(l.me.hme.bottomRangeY, c.hmeBottom[t]);
                EXPECT_EQ(l.me.hme.numLayers, 2u);
                EXPECT_EQ(l.me.optD, c.optD[t]);
                EXPECT_EQ(l.me.me4x4, c.me4x4);
            }
        }
    }
    // No profile: nothing is written.
    ZelH264EncProfileCfgs out;
    memset(&out, 0x5A, sizeof out);
    EXPECT_FALSE(ZelH264EncCfgsFromCpuProfile(0, 4, &out));
    EXPECT_EQ(out.numThreads, 0x5A5A5A5Au);
    EXPECT_FALSE(ZelH264EncCfgsFromCpuProfile(0, 0, nullptr));
}

TEST(ZelH264EncoderProfileTest, ProfileAppliedToARunningEncoder)
{
    ZelRuntimeTestAllocator records;
    ZelH264EncCfg cfg;
    ZelH264EncCfgConstructDefault(&cfg);
    cfg.width = 176;
    cfg.height = 144;
    cfg.maxNumThreads = 1;
    ZelH264EncSLyrCfg layer;
    ZelH264EncSLyrCfgConstructDefault(&layer);
    layer.tLyr[1].deltaQp = 3;
    auto encoder = std::make_unique<ZelH264Encoder>();
    ASSERT_NE(ZelH264EncoderConstruct(encoder.get(), ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
    ASSERT_EQ(cfg.complexityLevel, 1u);

    // The current level and "no profile" change nothing and take no record.
    EXPECT_EQ(ZelH264EncoderSetCpuProfile(encoder.get(), 1, 1, records.Get()), 0u);
    EXPECT_EQ(ZelH264EncoderSetCpuProfile(encoder.get(), 1, 4, records.Get()), 0u);
    EXPECT_EQ(records.Calls(), 0);

    // A record that cannot be had leaves the encoder as it was.
    records.FailAt(1);
    EXPECT_EQ(ZelH264EncoderSetCpuProfile(encoder.get(), 1, 0, records.Get()), (ZelUint32)ZEL_H264_ERR_MEMORY);
    ZelH264EncCfg now;
    ZelH264EncoderGetEncCfg(encoder.get(), &now);
    EXPECT_EQ(now.complexityLevel, 1u);

    records.FailAt(0);
    EXPECT_EQ(ZelH264EncoderSetCpuProfile(encoder.get(), 1, 0, records.Get()), 0u);
    EXPECT_EQ(records.Outstanding(), 0);
    EXPECT_EQ(records.SizeMismatches(), 0);
    ZelH264EncoderGetEncCfg(encoder.get(), &now);
    EXPECT_EQ(now.complexityLevel, 0u);
    ZelH264EncSLyrCfg applied;
    ASSERT_EQ(ZelH264EncoderGetSLyrCfgs(encoder.get(), &applied, 1), 1u);
    ZelH264EncProfileCfgs built;
    ASSERT_TRUE(ZelH264EncCfgsFromCpuProfile(1, 0, &built));
    for (ZelUint32 t = 0; t < 4; t++)
    {
        SCOPED_TRACE(t);
        EXPECT_EQ(applied.tLyr[t].intraSkipMode, built.layers[0].tLyr[t].intraSkipMode);
        EXPECT_EQ(applied.tLyr[t].me.accuracy, built.layers[0].tLyr[t].me.accuracy);
        EXPECT_EQ(applied.tLyr[t].me.rangeX, built.layers[0].tLyr[t].me.rangeX);
        EXPECT_EQ(applied.tLyr[t].me.optD, built.layers[0].tLyr[t].me.optD);
    }
    // What the profile does not set stays.
    EXPECT_EQ(applied.tLyr[1].deltaQp, 3u);
    EXPECT_EQ(applied.profileFlag, 0u);
    EXPECT_EQ(applied.temporalMode, layer.temporalMode);
    EXPECT_EQ(applied.transform8x8, layer.transform8x8);

    // Profile 2 keeps layer 0's first quality layer on CAVLC.
    EXPECT_EQ(ZelH264EncoderSetCpuProfile(encoder.get(), 1, 2, records.Get()), 0u);
    ASSERT_EQ(ZelH264EncoderGetSLyrCfgs(encoder.get(), &applied, 1), 1u);
    EXPECT_EQ(applied.qLyr[0].entropyMode, 0u);
    EXPECT_EQ(applied.tLyr[3].me.me4x4, 1);
    EXPECT_EQ(applied.profileFlag, 1u);

    EXPECT_EQ(ZelH264EncoderSetCpuProfile(nullptr, 1, 2, records.Get()), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);
    EXPECT_EQ(ZelH264EncoderSetCpuProfile(encoder.get(), 1, 3, nullptr), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);
    ZelH264EncoderDestruct(encoder.get());
}

}  // namespace
