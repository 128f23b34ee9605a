// The encoder's field setters: what each stores in the configuration copy,
// their refusals, and which make the settings dump due.
#include <gtest/gtest.h>

#include <cstring>

#include <functional>
#include <memory>

#include "ZelH264EncCfg.h"
#include "ZelH264Encoder.h"
#include "ZelH264EncoderSetters.h"
#include "ZelH264EncoderTestSupport.h"
#include "ZelH264Error.h"

namespace {

// Checks the encoder's field setters on a freshly built 176x144 encoder with one spatial layer. A
// test calls a setter, reads the field back through a getter or straight from the encoder's
// configuration copy, and then looks at settingsChanged, the flag that makes the settings dump
// due. That flag is shared by the setters and is cleared between checks; without that, a later
// check would still see the mark of an earlier call.
struct EncoderFixture
{
    // Owned here and built in place by the constructor. The destructor body runs before the
    // members go, so the encoder is destructed before unique_ptr frees its memory.
    std::unique_ptr<ZelH264Encoder> encoder = std::make_unique<ZelH264Encoder>();
    EncoderFixture()
    {
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        zelh264test::MakeEncoderCfg(zelh264test::EncoderSettings(), 176, 144, &cfg, &layer);
        EXPECT_NE(ZelH264EncoderConstruct(encoder.get(), ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
        // Cleared so that a true value seen later can only come from the setter under test,
        // whatever construction left in the flag.
        encoder->settingsChanged = ZEL_FALSE;
    }
    ~EncoderFixture() { ZelH264EncoderDestruct(encoder.get()); }
    // Returns the record by value, so a snapshot taken before a setter call stays as it was and
    // can be compared with one taken after it.
    ZelH264EncSLyrCfg Layer()
    {
        ZelH264EncSLyrCfg layer;
        ZelH264EncoderGetSLyrCfgs(encoder.get(), &layer, 1);
        return layer;
    }
};

TEST(ZelH264EncoderSettersTest, TemporalLayerSettersStoreAndRefuse)
{
    using Setter = std::function<ZelUint32(ZelH264Encoder *, ZelUint32, ZelUint32)>;
    using Getter = std::function<ZelUint32(const ZelH264EncTLyrCfg &)>;
    // get must read back the field that set writes, as one number. The range row packs two fields
    // as rangeX * 100 + rangeY: 24 and 12 read as 2412, while swapped values would read as 1224.
    struct Case
    {
        const char *name;
        Setter set;
        Getter get;
        ZelUint32 value;
    } cases[] = {
        {"deltaQp",
         [](ZelH264Encoder *e, ZelUint32 s, ZelUint32 t) { return ZelH264EncoderSetTemporalDeltaQp(e, s, t, 5); },
         [](const ZelH264EncTLyrCfg &l) { return l.deltaQp; }, 5},
        {"intraSkipMode",
         [](ZelH264Encoder *e, ZelUint32 s, ZelUint32 t) { return ZelH264EncoderSetIntraSkipMode(e, s, t, 4); },
         [](const ZelH264EncTLyrCfg &l) { return l.intraSkipMode; }, 4},
        {"intraMode",
         [](ZelH264Encoder *e, ZelUint32 s, ZelUint32 t) { return ZelH264EncoderSetIntraMode(e, s, t, 2); },
         [](const ZelH264EncTLyrCfg &l) { return l.intraMode; }, 2},
        {"method",
         [](ZelH264Encoder *e, ZelUint32 s, ZelUint32 t) { return ZelH264EncoderSetMeMethod(e, s, t, 1); },
         [](const ZelH264EncTLyrCfg &l) { return l.me.method; }, 1},
        {"accuracy",
         [](ZelH264Encoder *e, ZelUint32 s, ZelUint32 t) { return ZelH264EncoderSetMeAccuracy(e, s, t, 0); },
         [](const ZelH264EncTLyrCfg &l) { return l.me.accuracy; }, 0},
        {"range",
         [](ZelH264Encoder *e, ZelUint32 s, ZelUint32 t) { return ZelH264EncoderSetMeRange(e, s, t, 24, 12); },
         [](const ZelH264EncTLyrCfg &l) { return l.me.rangeX * 100 + l.me.rangeY; }, 2412},
        {"earlyExit",
         [](ZelH264Encoder *e, ZelUint32 s, ZelUint32 t) { return ZelH264EncoderSetMeEarlyExit(e, s, t, 1); },
         [](const ZelH264EncTLyrCfg &l) { return (ZelUint32)l.me.earlyExit; }, 1},
        {"optA",
         [](ZelH264Encoder *e, ZelUint32 s, ZelUint32 t) { return ZelH264EncoderSetMeOptA(e, s, t, 0); },
         [](const ZelH264EncTLyrCfg &l) { return (ZelUint32)l.me.optA; }, 0},
        {"optB",
         [](ZelH264Encoder *e, ZelUint32 s, ZelUint32 t) { return ZelH264EncoderSetMeOptB(e, s, t, 1); },
         [](const ZelH264EncTLyrCfg &l) { return (ZelUint32)l.me.optB; }, 1},
        {"optC",
         [](ZelH264Encoder *e, ZelUint32 s, ZelUint32 t) { return ZelH264EncoderSetMeOptC(e, s, t, 1); },
         [](const ZelH264EncTLyrCfg &l) { return (ZelUint32)l.me.optC; }, 1},
        {"nonSquare",
         [](ZelH264Encoder *e, ZelUint32 s, ZelUint32 t) { return ZelH264EncoderSetMeNonSquareMode(e, s, t, 2); },
         [](const ZelH264EncTLyrCfg &l) { return l.me.nonSquareMode; }, 2},
        {"me4x4",
         [](ZelH264Encoder *e, ZelUint32 s, ZelUint32 t) { return ZelH264EncoderSetMe4x4(e, s, t, 0); },
         [](const ZelH264EncTLyrCfg &l) { return (ZelUint32)l.me.me4x4; }, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        EncoderFixture f;
        const ZelH264EncSLyrCfg before = f.Layer();
        // Only temporal entry 2 is written. The loop below compares entries 0, 1 and 3 with the
        // earlier snapshot, so a setter that writes a wrong index or all entries fails.
        EXPECT_EQ(c.set(f.encoder.get(), 0, 2), 0u);
        EXPECT_TRUE(f.encoder->settingsChanged);
        const ZelH264EncSLyrCfg after = f.Layer();
        EXPECT_EQ(c.get(after.tLyr[2]), c.value);
        for (ZelUint32 t : {0u, 1u, 3u})
            EXPECT_EQ(c.get(after.tLyr[t]), c.get(before.tLyr[t])) << t;
        // Cleared before the refusals, so that the last check of this round shows that a refused
        // call leaves the flag down.
        f.encoder->settingsChanged = ZEL_FALSE;
        // With one spatial layer configured, index 1 is already refused; temporal entries run from
        // 0 to 3, so 4 is the first one refused.
        EXPECT_EQ(c.set(f.encoder.get(), 1, 0), (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);
        EXPECT_EQ(c.set(f.encoder.get(), 3, 0), (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);
        EXPECT_EQ(c.set(f.encoder.get(), 0, 4), (ZelUint32)ZEL_H264_ERR_INVALID_TEMPORAL_LAYER);
        EXPECT_EQ(c.set(nullptr, 0, 0), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);
        EXPECT_FALSE(f.encoder->settingsChanged);
    }
}

TEST(ZelH264EncoderSettersTest, ConfigurationSettersAndTheDump)
{
    EncoderFixture f;
    ZelH264Encoder *e = f.encoder.get();
    // Reads the flag and clears it, so each call covers only the setters since the previous one.
    // Two calls in a row give false the second time.
    auto dumpDue = [&]() {
        const bool due = e->settingsChanged != 0;
        e->settingsChanged = ZEL_FALSE;
        return due;
    };
    EXPECT_EQ(ZelH264EncoderSetMultipleRefFrames(e, ZEL_TRUE), 0u);
    EXPECT_EQ(e->cfg.multipleRefFrames, 1);
    EXPECT_TRUE(dumpDue());

    // The block is read, changed in one field and written back whole. The background detection
    // setter then changes another field of the stored block, and strength 9 must survive that.
    ZelH264EncPreprocCfg preproc = ZelH264EncoderGetPreproc(e);
    preproc.filterStrength = 9;
    EXPECT_EQ(ZelH264EncoderSetPreproc(e, &preproc), 0u);
    EXPECT_EQ(ZelH264EncoderSetBkgDetection(e, 0), 0u);
    EXPECT_EQ(ZelH264EncoderGetPreproc(e).filterStrength, 9u);
    EXPECT_EQ(ZelH264EncoderGetPreproc(e).bkgDetection, 0);
    EXPECT_TRUE(dumpDue());
    EXPECT_EQ(ZelH264EncoderSetPreproc(e, nullptr), (ZelUint32)ZEL_H264_CFG_NULL);
    // The two partial setters write their fields of the block and no other.
    preproc = ZelH264EncoderGetPreproc(e);
    EXPECT_EQ(ZelH264EncoderSetPreprocWords(e, 300, 70, 11, 12, 3, 4), 0u);
    EXPECT_TRUE(dumpDue());
    EXPECT_EQ(ZelH264EncoderSetPreprocParams(e, 2048, 5, 6, 7), 0u);
    EXPECT_TRUE(dumpDue());
    preproc.lumaLevelThreshold = 300;
    preproc.chromaLevelThreshold = 70;
    preproc.lumaBlendThresholdSteady = 11;
    preproc.chromaBlendThresholdSteady = 12;
    preproc.lumaBlendThresholdChanged = 3;
    preproc.chromaBlendThresholdChanged = 4;
    preproc.bkgParam = 2048;
    preproc.lumaChangeLimit = 5;
    preproc.chromaChangeLimit1 = 6;
    preproc.chromaChangeLimit2 = 7;
    // preproc was fetched before the two partial setters ran and then given the same ten values by
    // hand. Comparing the whole record therefore catches a setter that touches any other field,
    // which ten single comparisons would miss.
    const ZelH264EncPreprocCfg stored = ZelH264EncoderGetPreproc(e);
    EXPECT_EQ(memcmp(&stored, &preproc, sizeof preproc), 0);
    EXPECT_EQ(ZelH264EncoderSetPreprocWords(nullptr, 0, 0, 0, 0, 0, 0), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);
    EXPECT_EQ(ZelH264EncoderSetPreprocParams(nullptr, 0, 0, 0, 0), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);

    // Background refresh: the record's limits (step at most 20, QP at most
    // 50); the two single fields make the dump due only on a change.
    const ZelH264EncAuxCfg refresh = {4, 30, 1};
    EXPECT_EQ(ZelH264EncoderSetBgRefresh(e, &refresh), 0u);
    EXPECT_EQ(e->cfg.bgRefresh.qpStep, 4u);
    EXPECT_EQ(e->cfg.bgRefresh.minQp, 30u);
    EXPECT_TRUE(dumpDue());
    // A step of 21 is one over the limit. The record is refused as a whole: the stored step stays
    // 4 and no dump becomes due.
    const ZelH264EncAuxCfg tooLarge = {21, 30, 1};
    EXPECT_EQ(ZelH264EncoderSetBgRefresh(e, &tooLarge), (ZelUint32)ZEL_H264_CFG_OUT_OF_RANGE);
    EXPECT_EQ(e->cfg.bgRefresh.qpStep, 4u);
    EXPECT_FALSE(dumpDue());
    // 4 and 30 are the values already stored, so both calls succeed without making the dump due; 6
    // and 40 below do change the fields.
    EXPECT_EQ(ZelH264EncoderSetBgRefreshQpStep(e, 4), 0u);
    EXPECT_EQ(ZelH264EncoderSetBgRefreshMinQp(e, 30), 0u);
    EXPECT_FALSE(dumpDue());
    EXPECT_EQ(ZelH264EncoderSetBgRefreshQpStep(e, 6), 0u);
    EXPECT_TRUE(dumpDue());
    EXPECT_EQ(ZelH264EncoderSetBgRefreshMinQp(e, 40), 0u);
    EXPECT_TRUE(dumpDue());
    EXPECT_EQ(ZelH264EncoderSetBgRefreshMinQp(e, 51), (ZelUint32)ZEL_H264_CFG_OUT_OF_RANGE);
    EXPECT_EQ(e->cfg.bgRefresh.minQp, 40u);
    // The first call changes the switch and makes the dump due; the repeat finds it off already
    // and does not.
    EXPECT_EQ(ZelH264EncoderSetGdEnabled(e, ZEL_FALSE), 0u);
    EXPECT_TRUE(dumpDue());
    EXPECT_EQ(ZelH264EncoderSetGdEnabled(e, ZEL_FALSE), 0u);
    EXPECT_FALSE(dumpDue());

    // Stored without the dump.
    EXPECT_EQ(ZelH264EncoderSetComputeAdaptation(e, 1), 0u);
    EXPECT_EQ(e->cfg.computeAdaptation, 1u);
    // Index 4 is answered with 0 although only entries 0 to 3 are read back, and so is a null
    // encoder below. A result of 0 from these setters is thus no proof that something was stored.
    for (ZelUint32 i = 0; i < 5; i++)
    {
        EXPECT_EQ(ZelH264EncoderSetGdMiddleQp(e, i, 30 + i), 0u);
        EXPECT_EQ(ZelH264EncoderSetGdHighQp(e, i, 40 + i), 0u);
        EXPECT_EQ(ZelH264EncoderSetGdLowQp(e, i, 20 + i), 0u);
    }
    for (ZelUint32 i = 0; i < 4; i++)
    {
        EXPECT_EQ(e->cfg.gd.middleQp[i], 30 + i);
        EXPECT_EQ(e->cfg.gd.highQp[i], 40 + i);
        EXPECT_EQ(e->cfg.gd.lowQp[i], 20 + i);
    }
    EXPECT_EQ(ZelH264EncoderSetGdMiddleQp(nullptr, 0, 30), 0u);
    EXPECT_EQ(ZelH264EncoderSetGdLowestTemporalLevel(e, 2), 0u);
    EXPECT_EQ(e->cfg.gd.lowestTemporalLevel, 2u);
    // The level is held twice, in the configuration copy and in the running state, and both must
    // follow the setter. The refused level 4 leaves the running one at 2.
    EXPECT_EQ(e->gd.lowestTemporalLevel, 2u);
    EXPECT_EQ(ZelH264EncoderSetGdLowestTemporalLevel(e, 4), 1u);
    EXPECT_EQ(ZelH264EncoderSetGdLowestTemporalLevel(nullptr, 1), 1u);
    EXPECT_EQ(e->gd.lowestTemporalLevel, 2u);
    EXPECT_FALSE(dumpDue());

    EXPECT_EQ(ZelH264EncoderSetMultipleRefFrames(nullptr, ZEL_TRUE), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);
    // The getter returns a record, not a status, so a missing encoder shows only as a strength of
    // 0.
    EXPECT_EQ(ZelH264EncoderGetPreproc(nullptr).filterStrength, 0u);
}

}  // namespace
