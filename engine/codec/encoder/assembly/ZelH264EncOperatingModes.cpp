/*
 * Turns a profile index or a three-part mode into full encoder settings by picking rows from
 * constant tables and writing them over spatial-layer records. ApplyProfile is the shared step;
 * the entry points differ in what they set before it and override after it, so its place in each
 * of them matters. The two functions that act on a running encoder copy its configuration and
 * layer records, change the copies and hand them to ZelH264EncoderSetEncCfgsLayers.
 * ZelH264EncoderSetComputeMode_ keeps its state between calls in computeLevel and computeCounter
 * of the configuration, and rewrites part of what ApplyProfile wrote to the lowest layer.
 */
#include "ZelH264EncOperatingModes.h"

#include <cstring>
#include <vector>

#include "ZelH264Encoder.h"
#include "ZelH264Error.h"
#include "ZelH264EncoderModule.h"
#include "ZelH264RateControlModel.h"
#include "ZelLog.h"

namespace {

struct TemporalValues
{
    // The table below fills these fields by position and they share one type, so reordering them
    // would shift the values without a compile error. {2, 1, 2, 8, 1, 1, 4, 1} reads as
    // intraSkipMode 2, intraMode 1, accuracy 2, range 8, optA 1, optC 1, hmeBottom 4, optD 1.
    ZelUint8 intraSkipMode, intraMode, accuracy, range, optA, optC, hmeBottom, optD;
};

struct CpuProfile
{
    ZelUint8 profileFlag;
    ZelUint8 entropy[3][2];  // per spatial layer, quality layers 0 and 1
    TemporalValues temporal[4];
    ZelUint8 me4x4;
};

// Indexed by the profile number, which is also what complexityLevel holds. Profiles 2 and 3 have
// the same temporal rows and me4x4 and differ here only in their entropy modes.
const CpuProfile ZelH264EncCpuProfiles[4] = {
    {0, {{0, 0}, {0, 0}, {0, 0}},
     {{2, 1, 2, 16, 1, 0, 4, 1}, {2, 1, 2, 16, 1, 0, 4, 1}, {3, 1, 0, 1, 1, 1, 4, 0}, {3, 1, 0, 1, 1, 1, 4, 0}},
     0},
    {1, {{0, 0}, {0, 0}, {0, 0}},
     {{0, 1, 2, 16, 1, 0, 4, 1}, {0, 1, 2, 16, 1, 0, 4, 1}, {2, 1, 2, 8, 1, 1, 4, 1}, {2, 1, 1, 8, 1, 1, 4, 1}},
     0},
    {1, {{0, 1}, {1, 1}, {1, 1}},
     {{0, 0, 2, 16, 0, 0, 8, 1}, {0, 0, 2, 16, 0, 0, 8, 1}, {0, 0, 2, 8, 0, 1, 8, 1}, {0, 0, 2, 8, 0, 1, 8, 1}},
     1},
    {1, {{0, 0}, {0, 0}, {0, 0}},
     {{0, 0, 2, 16, 0, 0, 8, 1}, {0, 0, 2, 16, 0, 0, 8, 1}, {0, 0, 2, 8, 0, 1, 8, 1}, {0, 0, 2, 8, 0, 1, 8, 1}},
     1},
};

// Codec threads a complete configuration built from each profile takes.
const ZelUint32 kProfileThreads[4] = {0, 0, 0, 1};

// Compute levels 0..3 for the lowest layer's temporal layers.
struct ComputeLevel
{
    ZelUint8 intraSkipMode[4];
    ZelUint8 intraMode[4];
    ZelUint8 me4x4;
    ZelUint8 hmeBottom;
};
// Row 0 repeats the values profiles 2 and 3 hold for these fields, so a return to level 0 restores
// the profile's own settings. A change to those columns of either table has to be carried over to
// the other. Only row 0 keeps me4x4 on and the wider bottom range of 8.
const ComputeLevel ZelH264EncComputeLevels[4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}, 1, 8},
    {{1, 1, 2, 2}, {0, 0, 1, 1}, 0, 4},
    {{2, 2, 2, 3}, {1, 1, 1, 1}, 0, 4},
    {{3, 3, 3, 3}, {1, 1, 2, 2}, 0, 4},
};

const char *LevelName(ZelUint32 level)
{
    return level == 0 ? "Low" : level == 1 ? "Med" : level == 2 ? "High" : "Unknown";
}

// The profile's settings of spatial layer k: entropy modes, the temporal
// records but their deltaQp, profileFlag.
void ApplyProfile(ZelH264EncSLyrCfg *s, ZelUint32 k, ZelUint32 profile)
{
    const CpuProfile &p = ZelH264EncCpuProfiles[profile];
    // The entropy table has three rows; a layer index above 2 takes the last one instead of
    // reading past it.
    s->qLyr[0].entropyMode = p.entropy[k < 3 ? k : 2][0];
    s->qLyr[1].entropyMode = p.entropy[k < 3 ? k : 2][1];
    // deltaQp is left as the record has it, so applying a profile to a live layer keeps its QP
    // offsets.
    for (ZelUint32 t = 0; t < 4; t++)
    {
        const TemporalValues &v = p.temporal[t];
        ZelH264EncTLyrCfg &l = s->tLyr[t];
        l.intraSkipMode = v.intraSkipMode;
        l.intraMode = v.intraMode;
        l.me.method = 2;
        l.me.accuracy = v.accuracy;
        l.me.rangeX = l.me.rangeY = v.range;
        l.me.earlyExit = 0;
        l.me.nonSquareMode = 0;
        l.me.optA = v.optA;
        l.me.optB = 0;
        l.me.optC = v.optC;
        l.me.hme.sparseLevelX = l.me.hme.sparseLevelY = 2;
        l.me.hme.bottomRangeX = l.me.hme.bottomRangeY = v.hmeBottom;
        l.me.hme.numLayers = 2;
        l.me.optD = v.optD;
        l.me.me4x4 = p.me4x4;
    }
    s->profileFlag = p.profileFlag;
}

void LogSettings(ZelLogLevel level, const char *text)
{
    const ZelInt32 category = ZelH264EncoderSettingsLogCategory();
    // A negative category means there is nothing to log to, so it is tested before it is passed
    // on. The function name in the call is fixed text, so a message from any other caller would
    // also appear under ZelH264EncCfgSetOperatingMode.
    if (category >= 0 && ZelLogIsEnabled(level, category))
        ZelLog(level, category, __FILE__, __LINE__, "ZelH264EncCfgSetOperatingMode", text);
}

}  // namespace

ZelUint32 ZelH264OperatingModeNumSpatialLayers(const ZelH264OperatingMode *mode)
{
    const ZelUint32 n = mode->scalability + 1;
    // Scalability 2 gives 3 layers at rate 1 but 2 at rate 0. The n > 1 test keeps scalability 0
    // at one layer; without it a Low rate would give none. The range of scalability is not checked
    // here.
    return mode->rate == 0 && n > 1 ? mode->scalability : n;
}

ZelUint32 ZelH264OperatingModeTemporalMode(const ZelH264OperatingMode *mode)
{
    // Complexity plays no part: rate 0 with scalability 0 gives 2 at each complexity.
    return mode->rate != 0 || mode->scalability != 0 ? 4u : 2u;
}

ZelUint32 ZelH264EncoderEncSLyrCfgsGetCpuProfile(ZelH264EncSLyrCfg *layers, ZelUint32 count, ZelUint32 profile)
{
    // An unknown profile or a null array returns the same 0 as success, with nothing written.
    if (profile >= 4 || layers == nullptr)
        return 0;
    for (ZelUint32 k = 0; k < count && k < 3; k++)
    {
        ZelH264EncSLyrCfg *s = &layers[k];
        s->temporalMode = 4;
        s->transform8x8 = count > 1 && k + 1 == count ? 1 : 0;
        // The walk ends at the first such record. Layers before it already carry the profile, and
        // this one has its new temporalMode and transform8x8 but none of the profile's values.
        if (s->numQLyr > 2)
        {
            const ZelInt32 category = ZelH264EncoderStsLogCategory();
            if (category >= 0 && ZelLogIsEnabled(ZEL_LOG_LEVEL_WARNING, category))
                ZelLogPrintf(ZEL_LOG_LEVEL_WARNING, category, __FILE__, __LINE__, __func__,
                             "sLyrCfg[%d] numQLyr %d is not supported, the encoder configuration can be invalid",
                             (int)k, (int)s->numQLyr);
            return 1;
        }
        ApplyProfile(s, k, profile);
    }
    return 0;
}

ZelUint32 ZelH264EncoderSetCpuProfile(ZelH264Encoder *encoder, ZelUint32, ZelUint32 profile, ZelAllocator *allocator)
{
    if (encoder == nullptr || allocator == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    if (profile >= 4)
        return 0;
    ZelMutexLock(&encoder->lock);
    ZelUint32 result = 0;
    // Compared under the lock, as a configuration change on another thread may replace
    // complexityLevel.
    if (profile != encoder->cfg.complexityLevel)
    {
        ZelH264EncCfg cfg = encoder->cfg;
        // Every coded spatial layer takes the profile's settings of its index.
        const ZelUint32 n = encoder->numSpatialLayers > 0 ? encoder->numSpatialLayers : 1;
        ZelH264EncSLyrCfg *layers =
            static_cast<ZelH264EncSLyrCfg *>(ZelAllocatorAllocate(allocator, n * sizeof(ZelH264EncSLyrCfg)));
        if (layers == nullptr)
            result = ZEL_H264_ERR_MEMORY;
        else
        {
            // One entry more than the maximum layer count, all null at first, so the entries after
            // the last layer in use stay null.
            const ZelH264EncSLyrCfg *list[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS + 1] = {};
            for (ZelUint32 k = 0; k < n; k++)
            {
                // Starting from the layer's present record keeps what a profile does not set, such
                // as its size and rate control.
                layers[k] = ZelH264EncoderGetLayerEncoder(encoder, k)->slyr;
                ApplyProfile(&layers[k], k, profile);
                list[k] = &layers[k];
            }
            cfg.complexityLevel = profile;
            // The encoder's lock is recursive: the new configuration is
            // taken under the same hold.
            result = ZelH264EncoderSetEncCfgsLayers(encoder, &cfg, list);
            // Recorded only on success; after a failure the old level stays, so a repeated call
            // with the same profile tries again instead of returning early.
            if (result == 0)
                encoder->cfg.complexityLevel = profile;
            ZelAllocatorDeallocate(allocator, layers, n * sizeof(ZelH264EncSLyrCfg));
        }
    }
    ZelMutexUnlock(&encoder->lock);
    return result;
}

ZelBool ZelH264EncCfgsFromCpuProfile(ZelUint32 temporalKind, ZelUint32 profile, ZelH264EncProfileCfgs *out)
{
    if (out == nullptr || profile >= 4)
        return ZEL_FALSE;
    // Only profile 3 asks for a thread count of 1; the others give 0.
    out->numThreads = kProfileThreads[profile];
    for (ZelUint32 k = 0; k < 3; k++)
    {
        ZelH264EncSLyrCfg *s = &out->layers[k];
        memset(s, 0, sizeof *s);
        s->temporalMode = temporalKind == 2 ? 1 : 4;
        s->width = s->height = 0;
        s->spatialRatio = 1;
        s->numQLyr = 1;
        // Here each upper layer gets the 8x8 transform, whereas
        // ZelH264EncoderEncSLyrCfgsGetCpuProfile gives it to the last layer only.
        s->transform8x8 = k != 0 ? 1 : 0;
        for (ZelH264EncQLyrCfg &q : s->qLyr)
        {
            q.entropyMode = 0;
            q.rc.rcMethod = 2;
            q.rc.initialQp = 40;
            q.rc.minQp = 15;
            q.rc.maxQp = 37;
            q.rc.bitrateLimitOn = 0;
            q.rc.atbaOn = 1;
            q.rc.tbaRatio0 = 60;
            q.rc.tbaRatio1 = 60;
            q.rc.tbaRatio2 = 20;
            q.rc.tbaRatio3 = 10;
            q.rc.tbaRatio4 = 60;
            q.rc.rateRatio = 100;
            q.rc.qpBound = 51;
            q.rc.bitrateLimit = 0;
            q.rcExt.deltaQp = 100;
            q.rcExt.boundaryThreshold = 16;
            q.rcExt.enabled = 1;
            q.deblockOffsetOn = 1;
        }
        // ApplyProfile runs after this loop and overwrites the intra modes and the motion
        // settings, so an accuracy or range changed here would be lost. The deltaQp of 0 is what
        // remains.
        for (ZelH264EncTLyrCfg &t : s->tLyr)
        {
            t.deltaQp = 0;
            t.intraSkipMode = 0;
            t.intraMode = 0;
            t.me.method = 2;
            t.me.accuracy = 2;
            t.me.rangeX = t.me.rangeY = 16;
            t.me.earlyExit = 0;
            t.me.nonSquareMode = 0;
            t.me.optA = 1;
            t.me.optB = 0;
            t.me.optC = 0;
            t.me.hme = ZelH264EncHmeCfg{2, 2, 8, 8, 2};
            t.me.optD = 1;
            t.me.me4x4 = 1;
        }
        ApplyProfile(s, k, profile);
        // Has to follow the template loop, which sets 100 on both quality layers; quality layer 1
        // keeps that 100.
        if (k != 0)
            s->qLyr[0].rc.rateRatio = 200;
    }
    return ZEL_TRUE;
}

ZelBool ZelH264EncCfgSetOperatingMode(ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *layers, ZelUint32 count,
                                      const ZelH264OperatingMode *mode)
{
    // Levels are checked before anything is written, and the tables below rely on it: complexity
    // and rate index arrays of three.
    if (cfg == nullptr || layers == nullptr || mode == nullptr || mode->complexity > 2 || mode->rate > 2 ||
        mode->scalability > 2)
        return ZEL_FALSE;
    const ZelUint32 c = mode->complexity, r = mode->rate, s = mode->scalability;
    const ZelUint32 n = ZelH264OperatingModeNumSpatialLayers(mode);
    if (count < n)
        return ZEL_FALSE;
    // The longest text, with High three times, is 75 characters, so 128 holds it with room to
    // spare.
    char line[128];
    snprintf(line, sizeof line, "Changing the operating mode to : %s complexity %s rate %s scalability",
             LevelName(c), LevelName(r), LevelName(s));
    LogSettings(ZEL_LOG_LEVEL_INFO, line);

    // Rows are complexity, columns rate. Medium complexity takes profile 2 at a Low rate and
    // profile 1 otherwise; profile 3 is never chosen by a mode.
    static const ZelUint32 kComplexity[3][3] = {{1, 0, 0}, {2, 1, 1}, {2, 2, 2}};
    cfg->complexityLevel = kComplexity[c][r];
    static const ZelUint32 kLowRateMaxQp[3] = {44, 43, 42};
    for (ZelUint32 k = 0; k < n; k++)
    {
        ZelH264EncSLyrCfg *l = &layers[k];
        // Must come before the lines below, which replace the profile's entropy mode of quality
        // layer 0 and its optA, optB and optC with values that depend on the mode.
        ApplyProfile(l, k, cfg->complexityLevel);
        l->spatialRatio = 1;
        l->temporalMode = ZelH264OperatingModeTemporalMode(mode);
        // At rate 0 and scalability 2 there are two layers and only the second gets the transform.
        // At rate 0 and scalability 0 or 1 the single layer gets it; at rate 1 and scalability 0
        // the single layer does not.
        l->transform8x8 = (k + 1 == n && s != 0) || (r == 0 && s != 2) ? 1 : 0;
        if (k == 0)
            l->qLyr[0].entropyMode = c != 0 && r == 0 && s != 2 ? 1 : 0;
        else
            l->qLyr[0].entropyMode = c == 2 && s != 0 ? 1 : 0;
        ZelH264EncRcCfg *rc = &l->qLyr[0].rc;
        // The record's own initialQp is passed back in, so a mode changes only the bounds around
        // it: 20 with 44, 43 or 42 by complexity at a Low rate, 15 with 37 otherwise.
        ZelH264EncRcCfgSetQps(rc, rc->initialQp, r == 0 ? 20 : 15, r != 0 ? 37 : kLowRateMaxQp[c]);
        if (r != 0)
            ZelH264EncRcExtCfgConstruct(&l->qLyr[0].rcExt, 100, 16, 1);
        else
            memset(&l->qLyr[0].rcExt, 0, sizeof l->qLyr[0].rcExt);
        for (ZelUint32 t = 0; t < 4; t++)
        {
            ZelH264EncMeCfg &me = l->tLyr[t].me;
            const bool highLow = c == 2 && r == 0;
            me.optB = highLow ? 1 : 0;
            me.optA = highLow ? 0 : 1;
            // The condition on rate and scalability is the one that selects temporal mode 4. In
            // temporal mode 2 all four records get 1; in mode 4 the first two get 0.
            me.optC = t < 2 && (r != 0 || s != 0) ? 0 : 1;
        }
    }
    cfg->denoiseLevel = r == 0 ? 2 : 1;
    cfg->constrainedIntraPredMode = r == 0 || n == 1 ? 2 : 1;
    if (r == 0)
    {
        cfg->bgRefresh.qpStep = 0;
        cfg->bgRefresh.enabled = 0;
        cfg->lumaOffset = 0;
        // A gain other than 0 also has an effect in preprocessing: Freeze copies the reference's
        // background samples only while lumaGain is 0, so at a Low rate that step does not run.
        cfg->lumaGain = 115;
        cfg->lumaMin = 0;
        cfg->lumaMax = 255;
    }
    else
    {
        ZelH264EncAuxCfgConstructDefault(&cfg->bgRefresh);
        cfg->lumaOffset = cfg->lumaGain = cfg->lumaMin = cfg->lumaMax = 0;
    }
    cfg->highComplexityLowRate = c == 2 && r == 0;
    cfg->preproc.lumaBlendThresholdChanged = cfg->preproc.chromaBlendThresholdChanged = r == 0 ? 5 : 2;
    cfg->gd.lowestTemporalLevel = r == 1 ? 3 : 2;
    static const ZelUint32 kMiddle[2][4] = {{42, 42, 43, 44}, {37, 37, 39, 40}};
    static const ZelUint32 kHigh[2][4] = {{45, 45, 47, 49}, {44, 44, 46, 48}};
    static const ZelUint32 kLow[2][4] = {{34, 34, 34, 34}, {30, 30, 30, 30}};
    // Medium and High rate share the second row of each table.
    const int row = r == 0 ? 0 : 1;
    for (int i = 0; i < 4; i++)
    {
        cfg->gd.middleQp[i] = kMiddle[row][i];
        cfg->gd.highQp[i] = kHigh[row][i];
        cfg->gd.lowQp[i] = kLow[row][i];
    }
    cfg->operatingMode = *mode;
    return ZEL_TRUE;
}

ZelBool ZelH264EncoderSetOperatingMode(ZelH264Encoder *encoder, const ZelH264OperatingMode *mode)
{
    if (encoder == nullptr || mode == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&encoder->lock);
    ZelH264EncCfg cfg = encoder->cfg;
    // Each record starts as a copy of the encoder's own layer, so layers a mode adds inherit
    // whatever the mode leaves alone, initialQp among them. Working on copies means a refused mode
    // leaves the encoder untouched.
    ZelH264EncSLyrCfg layers[3] = {encoder->slyr, encoder->slyr, encoder->slyr};
    ZelMutexUnlock(&encoder->lock);
    if (!ZelH264EncCfgSetOperatingMode(&cfg, layers, 3, mode))
        return ZEL_FALSE;
    const ZelUint32 n = ZelH264OperatingModeNumSpatialLayers(mode);
    const ZelH264EncSLyrCfg *list[4] = {&layers[0], n > 1 ? &layers[1] : nullptr, n > 2 ? &layers[2] : nullptr,
                                        nullptr};
    // The intra picture is forced only after the configuration was accepted, so a failed change
    // does not cost one.
    if (ZelH264EncoderSetEncCfgsLayers(encoder, &cfg, list) != 0)
        return ZEL_FALSE;
    // A new mode always starts with an IDR picture.
    ZelH264EncoderForceIntra(encoder);
    const ZelInt32 category = ZelH264EncoderStsLogCategory();
    if (category >= 0 && ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, category))
        ZelLogPrintf(ZEL_LOG_LEVEL_INFO, category, __FILE__, __LINE__, __func__,
                     "Intra frame generated due to new operating mode. OP = %1d %1d %1d", (int)mode->complexity,
                     (int)mode->rate, (int)mode->scalability);
    return ZEL_TRUE;
}

void ZelH264EncoderSetComputeMode_(ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *lowestLayer, ZelUint64 durationNs)
{
    // Whole tens of milliseconds, rounded down: 9,999,999 ns gives 0 and counts as fast,
    // 10,000,000 ns gives 1 and counts as slow. Beyond that the size of d makes no difference.
    ZelUint64 d = durationNs / 1000000 / 10;
    if (d > 3)
        d = 3;
    const ZelUint32 before = cfg->computeLevel;
    if (d == 0)
    {
        // The test keeps the counter from passing below zero. A counter that is already 0 makes
        // the first fast frame lower the level at once.
        if (cfg->computeCounter > 0)
            cfg->computeCounter--;
        if (cfg->computeCounter == 0)
        {
            cfg->computeLevel = cfg->computeLevel > 0 ? cfg->computeLevel - 1 : 0;
            cfg->computeCounter = 4;
        }
    }
    else
    {
        // The counter is a balance of slow against fast frames, restarted at 4 after each step.
        // From 4, four slow frames reach 8 and raise the level, while alternating fast and slow
        // frames move it between 3 and 4 and change nothing.
        cfg->computeCounter++;
        if (cfg->computeCounter >= 8)
        {
            cfg->computeLevel = cfg->computeLevel < 3 ? cfg->computeLevel + 1 : 3;
            cfg->computeCounter = 4;
        }
    }
    if (cfg->computeLevel != before)
    {
        const ZelInt32 category = ZelH264EncoderStsLogCategory();
        if (category >= 0 && ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, category))
            ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, category, __FILE__, __LINE__, __func__, "Encoder Compute level: %d",
                         (int)cfg->computeLevel);
    }
    // Runs on every call, not just when the level moved, so a layer record replaced by a new
    // configuration gets the current level's row again at the next frame. The bound on
    // computeLevel protects the table index.
    if ((cfg->complexityLevel == 2 || cfg->complexityLevel == 3) && lowestLayer != nullptr && cfg->computeLevel < 4)
    {
        const ComputeLevel &row = ZelH264EncComputeLevels[cfg->computeLevel];
        for (int t = 0; t < 4; t++)
        {
            lowestLayer->tLyr[t].intraSkipMode = row.intraSkipMode[t];
            lowestLayer->tLyr[t].intraMode = row.intraMode[t];
            lowestLayer->tLyr[t].me.me4x4 = row.me4x4;
            lowestLayer->tLyr[t].me.hme.bottomRangeX = lowestLayer->tLyr[t].me.hme.bottomRangeY = row.hmeBottom;
        }
    }
}
