#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZelFilterKernels.h"
#include "ZelH264EncCfg.h"
#include "ZelH264Error.h"
#include "ZelVideoKernels.h"

namespace {

TEST(ZelH264EncCfgTest, ConstructionAndSetterLimits)
{
    ZelH264EncCfg cfg;
    EXPECT_EQ(ZelH264EncCfgConstruct(&cfg, 0, 640, 360), nullptr);
    EXPECT_EQ(ZelH264EncCfgConstruct(&cfg, 33, 640, 360), nullptr);
    EXPECT_EQ(ZelH264EncCfgConstruct(&cfg, 32, 640, 360), &cfg);
    EXPECT_EQ(cfg.maxNumThreads, 32u);
    EXPECT_EQ(ZelH264EncCfgConstruct(&cfg, 4, 0, 360), nullptr);
    EXPECT_EQ(cfg.width, 16u);
    EXPECT_EQ(cfg.height, 360u);

    ZelH264EncCfgConstructDefault(&cfg);
    EXPECT_EQ(cfg.gd.enabled, 1);
    EXPECT_EQ(cfg.estimatePacketCount, 1);
    EXPECT_EQ(cfg.codecVersion, 2u);
    EXPECT_EQ(cfg.width, 352u);
    EXPECT_EQ(cfg.height, 288u);

    ZelH264EncRcCfg rc;
    ZelH264EncRcCfgConstructDefault(&rc);
    ZelH264EncSLyrCfg slyr;
    ZelH264EncSLyrCfgConstructDefault(&slyr);
    ZelH264EncQLyrCfg qlyr;
    ZelH264EncQLyrCfgConstructDefault(&qlyr);
    ZelH264EncTLyrCfg tlyr;
    ZelH264EncTLyrCfgConstructDefault(&tlyr);
    struct Case
    {
        const char *what;
        ZelUint32 result, expected;
    } cases[] = {
        {"qps min above max", ZelH264EncRcCfgSetQps(&rc, 30, 40, 35), 2},
        {"qp above 51", ZelH264EncRcCfgSetQps(&rc, 52, 20, 40), 2},
        {"max qp above 51", ZelH264EncRcCfgSetQps(&rc, 30, 20, 52), 2},
        {"null rc", ZelH264EncRcCfgSetQps(nullptr, 30, 20, 40), 2},
        {"numQLyr 3", ZelH264EncSLyrCfgSetNumQLyr(&slyr, 3), 1},
        {"numQLyr 2", ZelH264EncSLyrCfgSetNumQLyr(&slyr, 2), 0},
        {"spatial ratio 2", ZelH264EncSLyrCfgSetSpatialRatio(&slyr, 2), 1},
        {"temporal mode 5", ZelH264EncSLyrCfgSetTemporalMode(&slyr, 5), 1},
        {"quality layer 2", ZelH264EncSLyrCfgSetQLyr(&slyr, 2, &qlyr), ZEL_H264_ERR_INVALID_QUALITY_LAYER},
        {"quality layer null", ZelH264EncSLyrCfgSetQLyr(nullptr, 0, &qlyr), 1},
        {"temporal layer 4", ZelH264EncSLyrCfgSetTLyr(&slyr, 4, &tlyr), ZEL_H264_ERR_INVALID_TEMPORAL_LAYER},
        {"temporal layer 3", ZelH264EncSLyrCfgSetTLyr(&slyr, 3, &tlyr), 0},
        {"entropy mode 2", ZelH264EncQLyrCfgSetEntropyMode(&qlyr, 2), 1},
        {"rc ext null", ZelH264EncQLyrCfgSetRcExt(&qlyr, nullptr), 1},
        {"threads 33", ZelH264EncCfgSetMaxNumThreads(&cfg, 33), 1},
        {"size zero", ZelH264EncCfgSetSize(&cfg, 0, 0), 1},
        {"refresh qp step 21", ZelH264EncCfgSetBgRefreshQpStep(&cfg, 21), 1},
        {"refresh min qp 51", ZelH264EncCfgSetBgRefreshMinQp(&cfg, 51), 1},
        {"refresh min qp 50", ZelH264EncCfgSetBgRefreshMinQp(&cfg, 50), 0},
        {"lowest temporal level 4", ZelH264EncCfgSetGdLowestTemporalLevel(&cfg, 4), 1},
        {"gd middle qp slot 4", ZelH264EncCfgSetGdMiddleQp(&cfg, 4, 30), 1},
        {"gd high qp null", ZelH264EncCfgSetGdHighQp(nullptr, 0, 30), 2},
        {"gd enabled null", ZelH264EncCfgSetGdEnabled(nullptr, 1), 2},
        {"sar zero", ZelH264EncCfgSetSar(&cfg, 0, 11), 2},
        {"sar 12:11", ZelH264EncCfgSetSar(&cfg, 12, 11), 0},
        {"top layer mode null", ZelH264EncCfgSetGdTopLayerMode(nullptr, 1), 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;

    // Refused QPs change nothing.
    EXPECT_EQ(rc.initialQp, 40u);
    EXPECT_EQ(rc.minQp, 15u);
    EXPECT_EQ(rc.maxQp, 37u);
    EXPECT_EQ(ZelH264EncRcCfgSetQps(&rc, 51, 0, 51), 0u);
    EXPECT_EQ(ZelH264EncRcCfgGetMaxQp(&rc), 51u);
    EXPECT_EQ(slyr.numQLyr, 2);
    EXPECT_EQ(slyr.temporalMode, 4u);
    EXPECT_EQ(cfg.width, 16u);
    EXPECT_EQ(cfg.bgRefresh.qpStep, 1u);
    EXPECT_EQ(cfg.bgRefresh.minQp, 50u);
    ZelUint16 w = 0, h = 0;
    ZelH264EncCfgGetSar(&cfg, &w, &h);
    EXPECT_EQ(w, 12);
    EXPECT_EQ(h, 11);
    ZelH264EncCfgGetSar(nullptr, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
}

TEST(ZelH264EncCfgTest, LayerDefaultsAssignAndRateRatio)
{
    ZelH264EncSLyrCfg a, b;
    ZelH264EncSLyrCfgConstruct(&a, 1);
    // Temporal levels 0 and 1 search 16x16 at quarter samples, level 3 8x8
    // at half samples; every level's bottom HME range is 4x4.
    EXPECT_EQ(a.tLyr[0].intraSkipMode, 1u);
    EXPECT_EQ(a.tLyr[1].me.rangeX, 16u);
    EXPECT_EQ(a.tLyr[2].intraSkipMode, 2u);
    EXPECT_EQ(a.tLyr[3].me.accuracy, 1u);
    EXPECT_EQ(a.tLyr[3].me.rangeY, 8u);
    for (int t = 0; t < 4; t++)
    {
        EXPECT_EQ(a.tLyr[t].me.hme.bottomRangeX, 4u);
        EXPECT_EQ(a.tLyr[t].me.hme.sparseLevelY, 2u);
        EXPECT_EQ(a.tLyr[t].me.nonSquareMode, 1u);
    }
    EXPECT_EQ(a.qLyr[1].rcExt.deltaQp, 100u);
    EXPECT_EQ(a.qLyr[1].rc.qpBound, 51u);

    a.width = 1280;
    a.height = 720;
    a.temporalMode = 2;
    ZelH264EncSLyrCfgConstructDefault(&b);
    b.width = 640;
    b.height = 360;
    EXPECT_EQ(ZelH264EncSLyrCfgAssign(&b, &a), &b);
    EXPECT_EQ(b.width, 640u);
    EXPECT_EQ(b.height, 360u);
    EXPECT_EQ(b.temporalMode, 2u);
    EXPECT_EQ(ZelH264EncSLyrCfgAssign(nullptr, &a), nullptr);
    EXPECT_EQ(ZelH264EncSLyrCfgAssign(&b, nullptr), nullptr);

    ZelH264EncCfg cfg, other;
    ZelH264EncCfgConstructDefault(&cfg);
    ZelH264EncCfgConstructDefault(&other);
    cfg.mbWidth = 80;
    other.mbWidth = 40;
    other.annexB = 1;
    ZelH264EncCfgAssign(&cfg, &other);
    EXPECT_EQ(cfg.mbWidth, 80);
    EXPECT_EQ(cfg.annexB, 1);

    struct Case
    {
        ZelUint32 ratio, spatial, quality, expected;
    } cases[] = {{0, 0, 0, 100}, {0, 0, 1, 200}, {0, 1, 0, 200}, {0, 2, 1, 200}, {150, 0, 0, 150}, {50, 1, 0, 50}};
    for (const Case &c : cases)
    {
        ZelH264EncRcCfg rc;
        ZelH264EncRcCfgConstructDefault(&rc);
        ZelH264EncRcCfgSetRateRatio(&rc, c.ratio);
        EXPECT_EQ(ZelH264EncRcCfgApplyDefaultRateRatio(&rc, c.spatial, c.quality), c.expected);
        EXPECT_EQ(rc.rateRatio, c.expected);
    }

    const ZelUint32 qps[] = {0, 17, 18, 22, 23, 32, 33, 51};
    const ZelUint32 levels[] = {4, 4, 3, 3, 2, 2, 1, 1};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(ZelH264QpToQualityLevel(qps[i]), levels[i]) << qps[i];
}

TEST(ZelH264EncCfgTest, PreprocessingBlockIsTheNoiseParametersByteForByte)
{
    ZelH264EncCfg cfg;
    ZelH264EncCfgConstructDefault(&cfg);
    const ZelUint8 defaults[28] = {1,    1, 1, 1, 0x00, 0x01, 0x40, 0x00, 10,   10, 2, 2, 0x00, 0x04,
                                   0,    0, 20, 0, 0,   0,    64,   0,    0,    0,  0x0A, 0x02, 0x80, 0x00};
    EXPECT_EQ(0, memcmp(&cfg.preproc, defaults, sizeof defaults));

    // The reset form keeps bkgDetection and zeroes the block threshold.
    ZelH264EncCfgSetBkgDetection(&cfg, 0);
    cfg.preproc.lumaChangeLimit = 9;
    ZelH264EncCfgResetPreproc(&cfg);
    EXPECT_EQ(cfg.preproc.bkgDetection, 0);
    EXPECT_EQ(cfg.preproc.lumaChangeLimit, 1);
    EXPECT_EQ(cfg.preproc.changeThresholds, 522);
    EXPECT_EQ(cfg.preproc.bkgDetectionLumaBlkThresh, 0);

    // The background kernel given the block's bytes acts as given the same
    // values in its own record.
    ZelH264EncCfgSetPreprocParams(&cfg, 2048, 4, 4, 4);
    ZelH264EncCfgSetPreprocWords(&cfg, 2000, 64, 6, 6, 2, 2);
    cfg.preproc.filterStrength = 0;
    cfg.preproc.textureLimit = 10;
    ZelTemporalNoiseParameters own = {};
    own.lumaChangeLimit = 4;
    own.chromaChangeLimit1 = 4;
    own.chromaChangeLimit2 = 4;
    own.lumaLevelThreshold = 2000;
    own.chromaLevelThreshold = 64;
    own.lumaBlendThresholdSteady = 6;
    own.chromaBlendThresholdSteady = 6;
    own.lumaBlendThresholdChanged = 2;
    own.chromaBlendThresholdChanged = 2;
    own.lumaDifferenceSumLimit = 2048;
    own.textureLimit = 10;
    own.changeThresholdSteady = 10;
    own.changeThresholdChanged = 2;
    ZelTemporalNoiseParameters fromCfg;
    ZelH264EncPreprocCfgGetNoiseParameters(&cfg.preproc, &fromCfg);
    EXPECT_EQ(0, memcmp(&fromCfg, &own, sizeof own));

    ZelVideoCpuDispatchWithFeatures(0);
    auto measure = ZEL_VIDEO_KERNEL_GET(ZelTemporalNoiseFunc, ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_MEASURE);
    std::vector<ZelUint8> cy(256), py(256), cu(64, 80), pu(64, 80), cv(64, 90), pv(64, 90);
    for (int i = 0; i < 256; i++)
    {
        cy[i] = (ZelUint8)(100 + i % 7);
        py[i] = (ZelUint8)(104 - i % 5);
    }
    std::vector<ZelUint8> results[2];
    const ZelTemporalNoiseParameters *records[2] = {&own, &fromCfg};
    for (int r = 0; r < 2; r++)
    {
        std::vector<ZelUint8> oy(256), ou(64), ov(64), scratch(256);
        ZelUint32 level = 0;
        ZelUint32 bits = measure(records[r], cy.data(), cu.data(), cv.data(), 16, 8, py.data(), pu.data(), pv.data(),
                                 16, 8, oy.data(), ou.data(), ov.data(), 16, 8, &level, 0, 255, 0, 0, scratch.data());
        results[r] = oy;
        results[r].push_back((ZelUint8)bits);
        results[r].push_back((ZelUint8)level);
        results[r].push_back((ZelUint8)(level >> 8));
    }
    EXPECT_EQ(results[0], results[1]);
    ZelVideoCpuDispatch();
}

}  // namespace
