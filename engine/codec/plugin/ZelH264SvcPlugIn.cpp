/*
 * Sets up the module and holds its process-wide settings, and applies CPU profile, stream type and
 * background detection settings to one encoder instance. Start-up runs a reference-counted table
 * of initialisers whose last entry registers the log categories. The decoder limits and switches
 * are independent atomics, so a change applies to the whole process and needs no lock. The encoder
 * functions work on a single plug-in: the profile path copies the stream type under the plug-in
 * lock, releases it, and only then calls the encoder, which takes its own lock.
 */
#include "ZelH264SvcPlugIn.h"

#include <atomic>

#include "ZelH264CodecCommon.h"
#include "ZelH264DecoderKernels.h"
#include "ZelH264EncOperatingModes.h"
#include "ZelH264EncoderModule.h"
#include "ZelH264EncoderSetters.h"
#include "ZelH264Error.h"
#include "ZelH264Rtp.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelRateTracker.h"
#include "ZelUtils.h"

// Each index stays invalid until the category step of module start-up fills it in, and nothing
// here resets it at shutdown.
ZelInt32 g_zelH264SvcPaceLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelH264SvcEncoderPlugInLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelH264SvcMatcherStatsLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelH264SvcMatcherDropLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelH264SvcBitRateLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelH264SvcDecoderPlugInLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelH264SvcDecoderPlugInNackLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelH264SvcEncoderPlugInFrameDropLogCategory = ZEL_LOG_CATEGORY_INVALID;

namespace
{
// Holds the address of the index rather than its value, so that registration can write the result
// back through a constant table.
struct CategoryEntry
{
    ZelInt32 *index;
    const char *name;
    const char *description;
};

const CategoryEntry kCategories[] = {
    {&g_zelH264SvcPaceLogCategory, "ZelH264SvcPace", "PACE for H264 SVC encoder"},
    {&g_zelH264SvcEncoderPlugInLogCategory, "ZelH264SvcEncoderPlugIn", "Plug-in for encoding H.264 SVC Video"},
    {&g_zelH264SvcMatcherStatsLogCategory, "ZelH264SvcMatcherStats", "Overall statistics for H.264 Matcher"},
    {&g_zelH264SvcMatcherDropLogCategory, "ZelH264SvcMatcherDrop", "Statistics on packets dropped by H.264 Matcher"},
    {&g_zelH264SvcBitRateLogCategory, "ZelH264SvcBitRate", "Average encoded bit rate"},
    {&g_zelH264SvcDecoderPlugInLogCategory, "ZelH264SvcDecoderPlugIn", "Plug-in for decoding H.264 SVC Video"},
    {&g_zelH264SvcDecoderPlugInNackLogCategory, "ZelH264SvcDecoderPlugInNack",
     "NACK messages send by the plug-in for decoding H.264 SVC Video"},
    {&g_zelH264SvcEncoderPlugInFrameDropLogCategory, "ZelH264SvcEncoderPlugInFrameDrop",
     "Monitoring frame dropped in the H.264 SVC Video"},
};

// Nanoseconds, entry 0 for level 1: the defaults are 70, 50 and 30 ms, so a higher level tolerates
// less age.
std::atomic<ZelInt64> g_maxPacketAge[3] = {{70000000}, {50000000}, {30000000}};
// Also nanoseconds: 350 ms for source type 0 and one second for source type 2.
std::atomic<ZelInt64> g_displayAgeVideo{350000000};
std::atomic<ZelInt64> g_displayAgeApplication{1000000000};
// Every access to these settings is relaxed. Each value is read whole, but a thread that sees one
// new setting may still see the old value of another, so no two of them can be relied on to change
// together.
std::atomic<bool> g_clockRateCheck{true};
std::atomic<ZelUint32> g_maxClockRate{180000};
std::atomic<ZelUint32> g_clockRateCutoff{3};
std::atomic<bool> g_multipleConcealment{false};
std::atomic<bool> g_dropAll{false};

// Pairs of initialiser and uninitialiser. The category entry has no second half because
// registration leaves nothing here to undo.
const ZelInitTablePair kModuleTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelH264CodecCommonInitialize, ZelH264CodecCommonUninitialize},
    {ZelH264DecoderInitialize, ZelH264DecoderUninitialize},
    {ZelH264EncoderInitialize, ZelH264EncoderUninitialize},
    {ZelRateTrackerInitialize, ZelRateTrackerUninitialize},
    {ZelH264RtpInitialize, ZelH264RtpUninitialize},
    {ZelH264SvcPlugInInitializeCategories, nullptr},
};
// Shared by the initialise and uninitialise calls below, which must both pass this counter with
// the same table for their counts to match.
ZelInt32 g_moduleRefCount = 0;
}  // namespace

ZelBool ZelH264SvcPlugInInitializeCategories(void)
{
    // Registration answers the existing index for a name already known, so
    // asking again is harmless, and it is needed: a log stopped and started
    // again numbers its categories afresh.
    for (const CategoryEntry &entry : kCategories)
        *entry.index = ZelLogRegisterCategory(entry.name, entry.description);
    return ZEL_TRUE;
}

ZelBool ZelH264SvcPlugInInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kModuleTable, sizeof(kModuleTable) / sizeof(kModuleTable[0]),
                                            &g_moduleRefCount);
}

void ZelH264SvcPlugInUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kModuleTable, sizeof(kModuleTable) / sizeof(kModuleTable[0]),
                                       &g_moduleRefCount);
}

// Reads the index afresh on each call. A caller that kept the result could log under an outdated
// number once the categories have been registered again.
ZelInt32 ZelH264SvcDecoderPlugInLogCategory(void)
{
    return g_zelH264SvcDecoderPlugInLogCategory;
}

ZelInt32 ZelH264SvcDecoderPlugInNackLogCategory(void)
{
    return g_zelH264SvcDecoderPlugInNackLogCategory;
}

ZelInt32 ZelH264SvcDecoderPlugInSetMaxPacketAge(ZelInt32 level, ZelInt64 ns)
{
    // Levels run from 1 to 3 and map to entries 0 to 2: level 2 with 40000000 makes entry 1 hold
    // 40 ms. Any other level changes nothing, and the level comes back either way, so the result
    // does not tell whether a limit was stored.
    if (level >= 1 && level <= 3)
        g_maxPacketAge[level - 1].store(ns, std::memory_order_relaxed);
    return level;
}

ZelInt64 ZelH264SvcDecoderPlugInGetMaxPacketAge(ZelInt32 level)
{
    // The range check keeps the index inside the array; level 0 or 4 answers that there is no
    // limit.
    if (level >= 1 && level <= 3)
        return g_maxPacketAge[level - 1].load(std::memory_order_relaxed);
    return ZEL_SVC_NO_LIMIT;
}

void ZelH264SvcDecoderPlugInSetDisplayAgeLimit(ZelInt32 sourceType, ZelInt64 ns)
{
    // Only source types 0 and 2 have a limit of their own. Another type is ignored here and reads
    // back as unlimited from the getter.
    if (sourceType == 0)
        g_displayAgeVideo.store(ns, std::memory_order_relaxed);
    else if (sourceType == 2)
        g_displayAgeApplication.store(ns, std::memory_order_relaxed);
}

ZelInt64 ZelH264SvcDecoderPlugInGetDisplayAgeLimit(ZelInt32 sourceType)
{
    if (sourceType == 0)
        return g_displayAgeVideo.load(std::memory_order_relaxed);
    if (sourceType == 2)
        return g_displayAgeApplication.load(std::memory_order_relaxed);
    return ZEL_SVC_NO_LIMIT;
}

void ZelH264SvcDecoderPlugInSetClockRateCheck(ZelBool on)
{
    g_clockRateCheck.store(on != 0, std::memory_order_relaxed);
}

ZelBool ZelH264SvcDecoderPlugInGetClockRateCheck(void)
{
    return g_clockRateCheck.load(std::memory_order_relaxed) ? ZEL_TRUE : ZEL_FALSE;
}

void ZelH264SvcDecoderPlugInSetMaxClockRate(ZelUint32 rate)
{
    g_maxClockRate.store(rate, std::memory_order_relaxed);
}

ZelUint32 ZelH264SvcDecoderPlugInGetMaxClockRate(void)
{
    return g_maxClockRate.load(std::memory_order_relaxed);
}

void ZelH264SvcDecoderPlugInSetClockRateCutoff(ZelUint32 frames)
{
    g_clockRateCutoff.store(frames, std::memory_order_relaxed);
}

ZelUint32 ZelH264SvcDecoderPlugInGetClockRateCutoff(void)
{
    return g_clockRateCutoff.load(std::memory_order_relaxed);
}

void ZelH264SvcDecoderPlugInSetMultipleConcealment(ZelBool on)
{
    g_multipleConcealment.store(on != 0, std::memory_order_relaxed);
}

ZelBool ZelH264SvcDecoderPlugInGetMultipleConcealment(void)
{
    return g_multipleConcealment.load(std::memory_order_relaxed) ? ZEL_TRUE : ZEL_FALSE;
}

void ZelH264SvcDecoderPlugInSetDropAll(ZelBool on)
{
    g_dropAll.store(on != 0, std::memory_order_relaxed);
}

ZelBool ZelH264SvcDecoderPlugInGetDropAll(void)
{
    return g_dropAll.load(std::memory_order_relaxed) ? ZEL_TRUE : ZEL_FALSE;
}

// Returns true when the encoder took the profile or when there was nothing to do, and false for a
// null plug-in, a negative profile or an encoder error, which is logged. Must not be called with
// the plug-in lock held, since it takes that lock itself.
ZelBool ZelH264SvcEncoderPlugInSetCpuProfile(ZelH264SvcEncoderPlugIn *p, ZelInt32 profile)
{
    if (p == nullptr || profile < 0)
        return ZEL_FALSE;
    // Profile 4 is accepted without touching the encoder, so whatever profile was in force stays.
    if (profile == 4)
        return ZEL_TRUE;
    // Values above 4 fall back to profile 1: a request for 7 reaches the encoder as 1, while 0 to
    // 3 pass through unchanged.
    if (profile > 4)
        profile = 1;
    // The lock covers just this copy of the stream type, which the encoder call then uses as its
    // temporal kind.
    ZelMutexLock(&p->lock);
    ZelUint32 temporalKind = __atomic_load_n(&p->streamType, __ATOMIC_RELAXED);
    ZelMutexUnlock(&p->lock);
    // The encoder takes its own lock; the plug-in's is never held around it
    // (its slice threads take the plug-in's lock inside the encoder's).
    ZelUint32 result = ZelH264EncoderSetCpuProfile(&p->encoder, temporalKind, (ZelUint32)profile, p->allocator);
    if (result != 0)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelH264SvcEncoderPlugInLogCategory,
                       "Error setting CPU profile %d: %s (Err #%u)", profile, ZelH264ErrorGetName(result), result);
    return result == 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelH264SvcEncoderPlugInSetStreamType(ZelH264SvcEncoderPlugIn *p, ZelUint32 streamType, ZelInt32 profile)
{
    // Checked before the store, so a rejected profile leaves the old stream type in place.
    if (p == nullptr || profile < 0)
        return ZEL_FALSE;
    ZelMutexLock(&p->lock);
    __atomic_store_n(&p->streamType, streamType, __ATOMIC_RELAXED);  // read unlocked by the cache-size slot
    ZelMutexUnlock(&p->lock);
    // Called after the unlock because it takes the same lock again. With profile 4 the new stream
    // type is stored but the encoder is not called; it is next used when another profile is set.
    return ZelH264SvcEncoderPlugInSetCpuProfile(p, profile);
}

ZelBool ZelH264SvcEncoderPlugInGetCpuProfileCfgs(ZelH264SvcEncoderPlugIn *p, ZelUint32 temporalKind, ZelInt32 profile,
                                                 ZelH264EncProfileCfgs *cfgs)
{
    // The temporal kind comes from the caller, not from the plug-in's stream type, and the profile
    // goes on as given, without the special handling of 4 and above in the setter. No lock is
    // needed, as the plug-in is only checked for null.
    if (p == nullptr || cfgs == nullptr || profile < 0)
        return ZEL_FALSE;
    return ZelH264EncCfgsFromCpuProfile(temporalKind, (ZelUint32)profile, cfgs);
}

// Encoder mode, option and an application encoder's defaults --------------------

ZelBool ZelH264SvcEncoderPlugInSetEncoderMode(ZelH264SvcEncoderPlugIn *p, ZelInt32 mode)
{
    // The mode follows the CPU profile rules: -1 fails, 4 succeeds with no change and 5 acts as 1.
    return ZelH264SvcEncoderPlugInSetCpuProfile(p, mode);
}

ZelBool ZelH264SvcEncoderPlugInSetBkgDetection(ZelH264SvcEncoderPlugIn *p, ZelUint8 value)
{
    if (p == nullptr)
        return ZEL_FALSE;
    // The encoder takes its own lock (see ZelH264SvcEncoderPlugInSetCpuProfile).
    return ZelH264EncoderSetBkgDetection(&p->encoder, value) == 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelH264SvcEncoderPlugInSetOption(ZelH264SvcEncoderPlugIn *p, ZelUint32 value)
{
    // Reduced to 0 or 1 before it is narrowed to a byte; a plain conversion would turn 256 into 0
    // and switch the option off.
    return ZelH264SvcEncoderPlugInSetBkgDetection(p, value != 0 ? 1 : 0);
}

ZelBool ZelH264SvcEncoderPlugInSetApplicationDefaults(ZelH264SvcEncoderPlugIn *p)
{
    // Both results are stored before they are combined, so the option is still applied when the
    // mode fails; joining the calls directly with && would skip the second. True means that both
    // succeeded.
    const ZelBool mode = ZelH264SvcEncoderPlugInSetEncoderMode(p, 2);
    const ZelBool option = ZelH264SvcEncoderPlugInSetOption(p, 0);
    return mode && option ? ZEL_TRUE : ZEL_FALSE;
}
