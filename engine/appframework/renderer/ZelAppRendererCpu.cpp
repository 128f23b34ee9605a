// The renderer's processor-load ladder.
//
// States: 1 normal (nothing cut), 2 high, 3 low, 4 optimal. An evaluation at
// or above the high threshold counts towards the high state (checkCount in a
// row from 1 or 4) and then climbs one rung; one below the low threshold
// counts towards the low state (2 x checkCount from 2 or 4, checkCount in
// state 3) and then undoes one rung; anything between is optimal and resets
// the counts. Rungs 2 to 11 each own one counter; the step names the rung in
// force, 12 means every rung is used. The window pass turns the counters of
// the current step into caps on the frame rates and sizes asked from the
// router.
#include <cstring>

#include "ZelAppRendererInternal.h"

#define AREA_FLOOR 32400u  // 240 x 135

static void LogThresholds(const ZelAppRenderer *r, bool initially, ZelUint32 level)
{
    const ZelAppRendererCpu *c = &r->cpu;
    if (c->cores <= 3)
        RLOG(level,
             initially ? "Machine is declared as dual core for CPU usage initially. High =  %u%% and Low =  %u%%"
                       : "Machine is declared as dual core for CPU usage. High =  %u%% and Low =  %u%%",
             c->highThreshold, c->lowThreshold);
    else if (c->cpuScore < c->cpuScoreThreshold)
        RLOG(level,
             initially ? "Machine is declared as dual core for CPU usage initially due to low CPU score (%d). High =  "
                         "%u%% and Low =  %u%%"
                       : "Machine is declared as dual core for CPU usage due to low cpu score (%d). High =  %u%% and "
                         "Low =  %u%%",
             (ZelInt32)c->cpuScore, c->highThreshold, c->lowThreshold);
    else
        RLOG(level,
             initially ? "Machine is declared as quad core or better for CPU usage initially. High =  %u%% and Low =  %u%%"
                       : "Machine is declared as quad core or better for CPU usage. High =  %u%% and Low =  %u%%",
             c->highThreshold, c->lowThreshold);
}

static void SetThresholds(ZelAppRendererCpu *c)
{
    if (c->cores <= 3 || c->cpuScore < c->cpuScoreThreshold)
    {
        c->highThreshold = c->dualCoreHigh;
        c->lowThreshold = c->highThreshold - 10;
    }
    else
    {
        c->highThreshold = c->quadCoreHigh;
        c->lowThreshold = c->highThreshold - 5;
    }
}

void ZelAppRendererInitCpu_(ZelAppRenderer *r, const ZelResourceMonitor *monitor)
{
    ZelAppRendererCpu *c = &r->cpu;
    memset(c, 0, sizeof(*c));
    c->dualCoreHigh = 85;
    c->quadCoreHigh = 90;
    c->cpuScoreThreshold = 10000;
    c->checkInterval = 5;
    c->checkCount = 2;
    c->cores = monitor != nullptr ? ZelResourceMonitorGetProcessors(monitor) : 1;
    c->cpuScore = monitor != nullptr ? ZelResourceMonitorGetCpuScore(monitor) : 0;
    c->cpuState = ZEL_APP_RENDERER_CPU_NORMAL;
    c->step = 1;
    SetThresholds(c);
    LogThresholds(r, true, ZEL_LOG_LEVEL_DEBUG);
}

void ZelAppRendererResetCpu_(ZelAppRenderer *r)
{
    r->cpu.cpuState = ZEL_APP_RENDERER_CPU_NORMAL;
    r->cpu.step = 1;
    r->cpu.averageCpu = 0;
}

ZelUint32 ZelAppRendererSetCpuResourceManagerConfiguration(ZelAppRenderer *r, ZelUint32 dualCoreHigh,
                                                           ZelUint32 quadCoreHigh, ZelUint32 cpuScoreThreshold,
                                                           ZelUint32 checkInterval, ZelUint32 checkCount)
{
    ZelAppRendererLockResources_(r);
    ZelAppRendererCpu *c = &r->cpu;
    c->dualCoreHigh = dualCoreHigh;
    c->quadCoreHigh = quadCoreHigh;
    c->cpuScoreThreshold = cpuScoreThreshold;
    __atomic_store_n(&c->checkInterval, checkInterval, __ATOMIC_RELAXED);
    c->checkCount = checkCount;
    SetThresholds(c);
    LogThresholds(r, false, ZEL_LOG_LEVEL_INFO);
    ZelUint32 high = c->highThreshold;
    ZelAppRendererUnlockResources_(r);
    return high;
}

void ZelAppRendererSetCpuUsage(ZelAppRenderer *r, ZelUint32 percent)
{
    ZelAppRendererLockResources_(r);
    ZelAppRendererCpu *c = &r->cpu;
    c->averageCpu = c->averageCpu == 0 ? percent : (percent + 3u * c->averageCpu) / 4u;
    ZelAppRendererUnlockResources_(r);
}

ZelUint32 ZelAppRendererSampleCpuUsage(ZelAppRenderer *r)
{
    ZelAppRendererLockResources_(r);
    ZelCpuTimes now = {0, 0};
    r->cpuSampler(r->cpuSamplerContext, &now);
    ZelUint32 usage = ZelCpuTimesGetUsage(&r->cpuTimes, &now);
    r->cpuTimes = now;
    ZelAppRendererSetCpuUsage(r, usage);
    ZelAppRendererUnlockResources_(r);
    return usage;
}

ZelUint32 ZelAppRendererStreamCut_(const ZelAppRenderer *r)
{
    const ZelAppRendererCpu *c = &r->cpu;
    ZelUint32 cut = 0;
    if (c->step >= 9)
        cut = c->streams1Cut + c->streams4Cut;
    else if (c->step >= 7)
        cut = c->streams4Cut;
    return cut < r->userMaxParticipants ? cut : r->userMaxParticipants;
}

void ZelAppRendererApplyStreamCut(ZelAppRenderer *r)
{
    if (r->dockedThumbnail)
        ZelAppRendererRecalculateMaxTiles(r);
    else
        ZelAppRendererSetSelectedParticipantListSize(r);
}

// The application's answer to an action; 0 without a callback.
static ZelUint32 Act(ZelAppRenderer *r, ZelUint32 action)
{
    if (r->cpuAction == nullptr)
        return 0;
    const ZelAppRendererCpu *c = &r->cpu;
    const ZelAppRendererCpuActionRecord record = {c->cpuState,    c->step,         c->fps30Cut,        c->fps15Cut,
                                                  c->fps7Cut,     c->res34Cut,     c->res12Cut,        c->streams4Cut,
                                                  c->encodeFpsHalved, c->streams1Cut, c->encodeRes34,  c->encodeRes12,
                                                  action};
    return r->cpuAction(r, &record, r->userData);
}

static ZelUint32 TotalWindows(ZelAppRenderer *r)
{
    ZelUint32 a = 0, d = 0, total = 0;
    ZelAppRendererCountWindows(r, &a, &d, &total);
    return total < ZEL_APP_RENDERER_SHOW_PARAMS ? total : ZEL_APP_RENDERER_SHOW_PARAMS;
}

static bool AnyShownAbove(const ZelAppRenderer *r, ZelUint32 total, ZelUint32 fps)
{
    for (ZelUint32 i = 0; i < total; ++i)
        if (r->lastShown[i].framesPerSec > fps)
            return true;
    return false;
}

static bool AnyShownLarger(const ZelAppRenderer *r, ZelUint32 total)
{
    for (ZelUint32 i = 0; i < total; ++i)
        if ((ZelUint64)r->lastShown[i].width * r->lastShown[i].height > AREA_FLOOR)
            return true;
    return false;
}

// Growth of a cut by load band.
static ZelUint32 Band(ZelUint32 load, ZelUint32 low, ZelUint32 mid, ZelUint32 high)
{
    return load < 90 ? low : load < 95 ? mid : high;
}

static ZelUint32 Grow(ZelUint32 cut, ZelUint32 by, ZelUint32 total)
{
    cut += by;
    return cut < total ? cut : total;
}

static ZelUint32 *StepCounter(ZelAppRendererCpu *c, ZelUint32 step)
{
    switch (step)
    {
    case 2: return &c->fps30Cut;
    case 3: return &c->fps15Cut;
    case 4: return &c->fps7Cut;
    case 5: return &c->res34Cut;
    case 6: return &c->res12Cut;
    case 7: return &c->streams4Cut;
    case 8: return &c->encodeFpsHalved;
    case 9: return &c->streams1Cut;
    case 10: return &c->encodeRes34;
    case 11: return &c->encodeRes12;
    default: return nullptr;
    }
}

// The rungs of the high path, each true when it acted; the function names
// are those the rungs log under.
static bool ZelAppRendererReduceDecodeFpsToThirty(ZelAppRenderer *r, ZelUint32 total)
{
    ZelAppRendererCpu *c = &r->cpu;
    if (!AnyShownAbove(r, total, 30))
        return false;
    c->fps30Cut = total;
    RLOG(ZEL_LOG_LEVEL_INFO, "High CPU - Reducing the decode FPS to 30. Total = %d Cut = %d", (ZelInt32)total,
         (ZelInt32)c->fps30Cut);
    Act(r, ZEL_APP_RENDERER_CPU_DECODE_CHANGED);
    return true;
}

static bool ZelAppRendererReduceDecodeFpsToFifteen(ZelAppRenderer *r, ZelUint32 total)
{
    ZelAppRendererCpu *c = &r->cpu;
    const ZelUint32 load = c->averageCpu;
    if (!AnyShownAbove(r, total, 15))
        return false;
    c->fps15Cut = Grow(c->fps15Cut, Band(load, 1, 4, 8), total);
    RLOG(ZEL_LOG_LEVEL_INFO, "High CPU - Reducing the decode FPS to 15. Total = %d Cut = %d", (ZelInt32)total,
         (ZelInt32)c->fps15Cut);
    Act(r, ZEL_APP_RENDERER_CPU_DECODE_CHANGED);
    return true;
}

static bool ZelAppRendererReduceDecodeFpsToSeven(ZelAppRenderer *r, ZelUint32 total)
{
    ZelAppRendererCpu *c = &r->cpu;
    const ZelUint32 load = c->averageCpu;
    if (!AnyShownAbove(r, total, 7))
        return false;
    c->fps7Cut = Grow(c->fps7Cut, Band(load, 1, 2, 4), total);
    RLOG(ZEL_LOG_LEVEL_INFO, "High CPU - Reducing the decode FPS to 7. Total = %d Cut = %d", (ZelInt32)total,
         (ZelInt32)c->fps7Cut);
    Act(r, ZEL_APP_RENDERER_CPU_DECODE_CHANGED);
    return true;
}

static bool ZelAppRendererReduceDecodeResolutionToThreeFourth(ZelAppRenderer *r, ZelUint32 total)
{
    ZelAppRendererCpu *c = &r->cpu;
    const ZelUint32 load = c->averageCpu;
    if (!AnyShownLarger(r, total))
        return false;
    c->res34Cut = Grow(c->res34Cut, Band(load, 1, 2, 4), total);
    RLOG(ZEL_LOG_LEVEL_INFO, "High CPU - Reducing the decode resolution to 3/4th. Total = %d Cut = %d",
         (ZelInt32)total, (ZelInt32)c->res34Cut);
    Act(r, ZEL_APP_RENDERER_CPU_DECODE_CHANGED);
    return true;
}

static bool ZelAppRendererReduceDecodeResolutionToHalf(ZelAppRenderer *r, ZelUint32 total)
{
    ZelAppRendererCpu *c = &r->cpu;
    const ZelUint32 load = c->averageCpu;
    if (!AnyShownLarger(r, total))
        return false;
    c->res12Cut = Grow(c->res12Cut, Band(load, 1, 2, 4), total);
    RLOG(ZEL_LOG_LEVEL_INFO, "High CPU - Reducing the decode resolution to half. Total = %d Cut = %d",
         (ZelInt32)total, (ZelInt32)c->res12Cut);
    Act(r, ZEL_APP_RENDERER_CPU_DECODE_CHANGED);
    return true;
}

static bool ZelAppRendererReduceDecodeStreamsToFour(ZelAppRenderer *r, ZelUint32 total)
{
    ZelAppRendererCpu *c = &r->cpu;
    const ZelUint32 load = c->averageCpu;
    if (total <= 4)
        return false;
    ZelUint32 k = total <= 8 ? 1 : (load < 90 ? 1 : 2);
    if (total - k < 4)
        k = total - 4;
    const ZelUint32 userMax = r->userMaxParticipants;
    if (userMax >= 4 && c->streams4Cut + k > userMax - 4)
        k = c->streams4Cut < userMax - 4 ? userMax - 4 - c->streams4Cut : 0;
    if (k == 0)
        return false;
    c->streams4Cut += k;
    RLOG(ZEL_LOG_LEVEL_INFO, "High CPU - Reducing the decode stream to 4. Current = %d cut = %d",
         (ZelInt32)total, (ZelInt32)c->streams4Cut);
    Act(r, ZEL_APP_RENDERER_CPU_STREAMS_CHANGED);
    return true;
}

static bool ZelAppRendererReduceEncodeFpsToHalf(ZelAppRenderer *r)
{
    ZelAppRendererCpu *c = &r->cpu;
    if (c->encodeFpsHalved || Act(r, ZEL_APP_RENDERER_CPU_HALVE_ENCODE_FPS) != ZEL_APP_RENDERER_CPU_HALVE_ENCODE_FPS)
        return false;
    c->encodeFpsHalved += 1;
    RLOG(ZEL_LOG_LEVEL_INFO, "High CPU - Reducing the encode FPS to half");
    return true;
}

static bool ZelAppRendererReduceDecodeStreamsToOne(ZelAppRenderer *r, ZelUint32 total)
{
    ZelAppRendererCpu *c = &r->cpu;
    if (total <= 1 || c->streams1Cut >= 3)
        return false;
    c->streams1Cut += 1;
    RLOG(ZEL_LOG_LEVEL_INFO, "High CPU - Reducing the decode stream to 1. Current = %d cut = %d",
         (ZelInt32)total, (ZelInt32)c->streams1Cut);
    Act(r, ZEL_APP_RENDERER_CPU_STREAMS_CHANGED);
    return true;
}

static bool ZelAppRendererReduceEncodeResolutionToThreeFourth(ZelAppRenderer *r)
{
    ZelAppRendererCpu *c = &r->cpu;
    if (c->encodeRes34 || Act(r, ZEL_APP_RENDERER_CPU_ENCODE_RES_34) != ZEL_APP_RENDERER_CPU_ENCODE_RES_34)
        return false;
    c->encodeRes34 += 1;
    RLOG(ZEL_LOG_LEVEL_INFO, "High CPU - Reducing the encode resolution to 3/4th");
    return true;
}

static bool ZelAppRendererReduceEncodeResolutionToHalf(ZelAppRenderer *r)
{
    ZelAppRendererCpu *c = &r->cpu;
    if (c->encodeRes12 || Act(r, ZEL_APP_RENDERER_CPU_ENCODE_RES_12) != ZEL_APP_RENDERER_CPU_ENCODE_RES_12)
        return false;
    c->encodeRes12 += 1;
    RLOG(ZEL_LOG_LEVEL_INFO, "High CPU - Reducing the encode resolution to half");
    return true;
}

// Tries the rung of the current step; true when it acted.
static bool TryRung(ZelAppRenderer *r, ZelUint32 total)
{
    switch (r->cpu.step)
    {
    case 2: return ZelAppRendererReduceDecodeFpsToThirty(r, total);
    case 3: return ZelAppRendererReduceDecodeFpsToFifteen(r, total);
    case 4: return ZelAppRendererReduceDecodeFpsToSeven(r, total);
    case 5: return ZelAppRendererReduceDecodeResolutionToThreeFourth(r, total);
    case 6: return ZelAppRendererReduceDecodeResolutionToHalf(r, total);
    case 7: return ZelAppRendererReduceDecodeStreamsToFour(r, total);
    case 8: return ZelAppRendererReduceEncodeFpsToHalf(r);
    case 9: return ZelAppRendererReduceDecodeStreamsToOne(r, total);
    case 10: return ZelAppRendererReduceEncodeResolutionToThreeFourth(r);
    case 11: return ZelAppRendererReduceEncodeResolutionToHalf(r);
    default: return false;
    }
}

static ZelBool ZelAppRendererApplyHighCpuUsage(ZelAppRenderer *r)
{
    ZelAppRendererCpu *c = &r->cpu;
    if (c->cpuState == ZEL_APP_RENDERER_CPU_NORMAL || c->cpuState == ZEL_APP_RENDERER_CPU_OPTIMAL)
    {
        c->highCount += 1;
        c->veryLowSteps = 0;
        c->lowCount = 0;
        if (c->highCount < c->checkCount)
            return ZEL_FALSE;
        c->cpuState = ZEL_APP_RENDERER_CPU_HIGH;
    }
    else
        c->lowCount = 0;
    if (c->step == 1)
    {
        c->step = 2;
        c->fps30Cut = 0;
    }
    const ZelUint32 total = TotalWindows(r);
    while (c->step <= 11)
    {
        if (TryRung(r, total))
            return ZEL_TRUE;
        c->step += 1;
        if (ZelUint32 *counter = StepCounter(c, c->step))
            *counter = 0;
        if (c->step == 12)
            RLOG(ZEL_LOG_LEVEL_WARNING, "High CPU usage all possible defined actions are completed");
    }
    return ZEL_FALSE;
}

// What an undo rung did: undid its cut, found nothing to undo (the step
// moved down), or ended the evaluation with nothing undone.
enum UndoResult
{
    UNDO_DONE,
    UNDO_NEXT,
    UNDO_STOP
};

// The undo rungs, each under the function name it logs with.
static UndoResult ZelAppRendererIncreaseEncodeResolutionToThreeFourth(ZelAppRenderer *r)
{
    ZelAppRendererCpu *c = &r->cpu;
    if (!c->encodeRes12)
    {
        c->step = 10;
        return UNDO_NEXT;
    }
    if (Act(r, ZEL_APP_RENDERER_CPU_ENCODE_RES_BACK_34) != ZEL_APP_RENDERER_CPU_ENCODE_RES_BACK_34)
        return UNDO_STOP;
    c->encodeRes12 = 0;
    c->step = 10;
    RLOG(ZEL_LOG_LEVEL_INFO, "Low CPU - Increasing the encode resolution to 3/4th");
    return UNDO_DONE;
}

static UndoResult ZelAppRendererIncreaseEncodeResolutionToFull(ZelAppRenderer *r)
{
    ZelAppRendererCpu *c = &r->cpu;
    if (!c->encodeRes34)
    {
        c->step = 9;
        return UNDO_NEXT;
    }
    if (Act(r, ZEL_APP_RENDERER_CPU_ENCODE_RES_FULL) != ZEL_APP_RENDERER_CPU_ENCODE_RES_FULL)
        return UNDO_STOP;
    c->encodeRes34 = 0;
    c->step = 9;
    RLOG(ZEL_LOG_LEVEL_INFO, "Low CPU - Increasing the encode resolution to full");
    return UNDO_DONE;
}

static UndoResult ZelAppRendererIncreaseDecodeStreamsToFour(ZelAppRenderer *r, ZelUint32 total)
{
    ZelAppRendererCpu *c = &r->cpu;
    if (c->streams1Cut == 0)
    {
        c->step = 8;
        return UNDO_NEXT;
    }
    c->streams1Cut -= 1;
    RLOG(ZEL_LOG_LEVEL_INFO, "Low CPU - Increasing the decode stream to 4. Current = %d cut = %d", (ZelInt32)total,
         (ZelInt32)c->streams1Cut);
    Act(r, ZEL_APP_RENDERER_CPU_STREAMS_CHANGED);
    return UNDO_DONE;
}

static UndoResult ZelAppRendererDoubleEncodeFps(ZelAppRenderer *r)
{
    ZelAppRendererCpu *c = &r->cpu;
    if (!c->encodeFpsHalved)
    {
        c->step = 7;
        return UNDO_NEXT;
    }
    if (Act(r, ZEL_APP_RENDERER_CPU_ENCODE_FPS_FULL) != ZEL_APP_RENDERER_CPU_ENCODE_FPS_FULL)
        return UNDO_STOP;
    c->encodeFpsHalved = 0;
    c->step = 7;
    RLOG(ZEL_LOG_LEVEL_INFO, "Low CPU - Increasing the encode FPS to full");
    return UNDO_DONE;
}

static UndoResult ZelAppRendererIncreaseDecodeStreamsToUserMax(ZelAppRenderer *r, ZelUint32 total)
{
    ZelAppRendererCpu *c = &r->cpu;
    if (c->streams4Cut == 0)
    {
        c->step = 6;
        return UNDO_NEXT;
    }
    c->streams4Cut -= 1;
    RLOG(ZEL_LOG_LEVEL_INFO, "Low CPU - Increasing the decode stream to user max. Current = %d cut = %d",
         (ZelInt32)total, (ZelInt32)c->streams4Cut);
    Act(r, ZEL_APP_RENDERER_CPU_STREAMS_CHANGED);
    return UNDO_DONE;
}

// The decoding rungs 6 down to 2 share one shape: the step's cut, taken
// down by one, or null with result set when it is already zero (below
// step 2 the ladder is back to normal).
static ZelUint32 *TakeDecodeCut(ZelAppRenderer *r, UndoResult *result)
{
    ZelAppRendererCpu *c = &r->cpu;
    ZelUint32 *cut = StepCounter(c, c->step);
    if (*cut != 0)
    {
        *cut -= 1;
        return cut;
    }
    if (c->step == 2)
    {
        c->cpuState = ZEL_APP_RENDERER_CPU_NORMAL;
        c->step = 1;
        *result = UNDO_STOP;
        return nullptr;
    }
    c->step -= 1;
    *result = UNDO_NEXT;
    return nullptr;
}

#define DECODE_UNDO_RUNG(name, text)                                              \
    static UndoResult name(ZelAppRenderer *r, ZelUint32 total)                    \
    {                                                                             \
        UndoResult result = UNDO_DONE;                                            \
        const ZelUint32 *cut = TakeDecodeCut(r, &result);                         \
        if (cut == nullptr)                                                       \
            return result;                                                        \
        RLOG(ZEL_LOG_LEVEL_INFO, text, (ZelInt32)total, (ZelInt32)*cut);          \
        Act(r, ZEL_APP_RENDERER_CPU_DECODE_CHANGED);                              \
        return UNDO_DONE;                                                         \
    }
DECODE_UNDO_RUNG(ZelAppRendererIncreaseDecodeResolutionToThreeFourth,
                 "Low CPU - Increasing the decode resolution to 3/4th. Total = %d Cut = %d")
DECODE_UNDO_RUNG(ZelAppRendererIncreaseDecodeResolutionToFull,
                 "Low CPU - Increasing the decode resolution to full. Total = %d Cut = %d")
DECODE_UNDO_RUNG(ZelAppRendererIncreaseDecodeFpsToFifteen,
                 "Low CPU - Increasing the decode FPS to 15. Total = %d Cut = %d")
DECODE_UNDO_RUNG(ZelAppRendererIncreaseDecodeFpsToThirty,
                 "Low CPU - Increasing the decode FPS to 30. Total = %d Cut = %d")
DECODE_UNDO_RUNG(ZelAppRendererIncreaseDecodeFpsToSixty,
                 "Low CPU - Increasing the decode FPS to 60. Total = %d Cut = %d")
#undef DECODE_UNDO_RUNG

// Undoes one rung from the current step down; true when one was undone.
static ZelBool UndoRung(ZelAppRenderer *r, ZelUint32 total)
{
    for (;;)
    {
        UndoResult result;
        switch (r->cpu.step)
        {
        case 12:
        case 11: result = ZelAppRendererIncreaseEncodeResolutionToThreeFourth(r); break;
        case 10: result = ZelAppRendererIncreaseEncodeResolutionToFull(r); break;
        case 9: result = ZelAppRendererIncreaseDecodeStreamsToFour(r, total); break;
        case 8: result = ZelAppRendererDoubleEncodeFps(r); break;
        case 7: result = ZelAppRendererIncreaseDecodeStreamsToUserMax(r, total); break;
        case 6: result = ZelAppRendererIncreaseDecodeResolutionToThreeFourth(r, total); break;
        case 5: result = ZelAppRendererIncreaseDecodeResolutionToFull(r, total); break;
        case 4: result = ZelAppRendererIncreaseDecodeFpsToFifteen(r, total); break;
        case 3: result = ZelAppRendererIncreaseDecodeFpsToThirty(r, total); break;
        case 2: result = ZelAppRendererIncreaseDecodeFpsToSixty(r, total); break;
        default: return ZEL_FALSE;
        }
        if (result != UNDO_NEXT)
            return result == UNDO_DONE ? ZEL_TRUE : ZEL_FALSE;
    }
}

static ZelBool ZelAppRendererApplyLowCpuUsage(ZelAppRenderer *r)
{
    ZelAppRendererCpu *c = &r->cpu;
    const ZelUint32 total = TotalWindows(r);
    c->highCount = 0;
    switch (c->cpuState)
    {
    case ZEL_APP_RENDERER_CPU_HIGH:
    case ZEL_APP_RENDERER_CPU_OPTIMAL:
        c->lowCount += 1;
        if (c->lowCount < 2 * c->checkCount)
            return ZEL_FALSE;
        c->cpuState = ZEL_APP_RENDERER_CPU_LOW;
        break;
    case ZEL_APP_RENDERER_CPU_LOW:
        c->lowCount += 1;
        if (c->lowCount < c->checkCount)
            return ZEL_FALSE;
        break;
    default:
        if (c->veryLowSteps >= total)
            return ZEL_FALSE;
        c->veryLowSteps += 1;
        RLOG(ZEL_LOG_LEVEL_INFO, "Very Low CPU - Increasing the decode FPS to max. Total = %d increased = %d",
             (ZelInt32)total, (ZelInt32)c->veryLowSteps);
        Act(r, c->step == 1 ? ZEL_APP_RENDERER_CPU_DECODE_RESTORED : ZEL_APP_RENDERER_CPU_DECODE_CHANGED);
        return ZEL_TRUE;
    }
    c->lowCount = 0;
    if (c->step == 1)
        return ZEL_FALSE;
    return UndoRung(r, total);
}

ZelBool ZelAppRendererApplyCpuUsage(ZelAppRenderer *r)
{
    ZelAppRendererLockResources_(r);
    ZelAppRendererCpu *c = &r->cpu;
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Average CPU utilization of machine is %u%%.", c->averageCpu);
    ZelBool changed = ZEL_FALSE;
    if (c->averageCpu >= c->highThreshold)
        changed = ZelAppRendererApplyHighCpuUsage(r);
    else if (c->averageCpu < c->lowThreshold)
        changed = ZelAppRendererApplyLowCpuUsage(r);
    else
    {
        c->veryLowSteps = c->lowCount = c->highCount = 0;
        c->cpuState = ZEL_APP_RENDERER_CPU_OPTIMAL;
        RLOG(ZEL_LOG_LEVEL_DEBUG, "CPU utilization at optimal point Low = %u%% Current = %u%% and High = %u%% ",
             c->lowThreshold, c->averageCpu, c->highThreshold);
    }
    ZelAppRendererUnlockResources_(r);
    return changed;
}

// The window pass --------------------------------------------------------------------

static void CapFps(ZelAppRenderer *r, ZelUint32 total, ZelUint32 fps, ZelUint32 n)
{
    if (n > total)
        return;
    ZelUint32 capped = 0;
    for (ZelUint32 i = total; i-- > 0 && capped < n;)
    {
        ZelShowParameters *p = &r->showParams[i];
        if (p->framesPerSec > fps)
        {
            p->framesPerSec = fps;
            p->flags |= ZEL_SHOW_PARAMETERS_FRAMES_PER_SEC;
            capped++;
        }
    }
}

// Scales the last n windows larger than 240 x 135 by num / den, never below
// 240 x 135.
static void Scale(ZelAppRenderer *r, ZelUint32 total, ZelUint32 n, ZelUint32 num, ZelUint32 den)
{
    if (n > total)
        return;
    ZelUint32 changed = 0;
    for (ZelUint32 i = total; i-- > 0 && changed < n;)
    {
        ZelShowParameters *p = &r->showParams[i];
        if ((ZelUint64)p->width * p->height <= AREA_FLOOR)
            continue;
        p->width = p->width * num / den;
        p->height = p->height * num / den;
        if ((ZelUint64)p->width * p->height <= AREA_FLOOR)
        {
            p->width = 240;
            p->height = 135;
        }
        p->flags |= ZEL_SHOW_PARAMETERS_WINDOW_SIZE;
        changed++;
    }
}

void ZelAppRendererApplyCpuLimitsToWindows(ZelAppRenderer *r)
{
    ZelAppRendererLockResources_(r);
    const ZelUint32 total = TotalWindows(r);
    const ZelAppRendererCpu *c = &r->cpu;
    auto least = [total](ZelUint32 v) { return v < total ? v : total; };
    bool watching = false;
    if (total > 0)
        switch (c->step)
        {
        case 1:
            ZelMutexLock(&r->sceneLock);
            watching = ZelAppRendererWatchCount(r) != 0;
            ZelMutexUnlock(&r->sceneLock);
            if (watching)
            {
                RLOG(ZEL_LOG_LEVEL_DEBUG, "Working in remote watch mode - not updating FPS based on low CPU usage");
                break;
            }
            {
                const ZelUint32 top = r->highEndSystem ? 60 : 30;
                ZelUint32 raised = 0;
                for (ZelUint32 i = 0; i < total && raised < c->veryLowSteps; ++i)
                    if (r->showParams[i].framesPerSec < top)
                    {
                        r->showParams[i].framesPerSec = top;
                        r->showParams[i].flags |= ZEL_SHOW_PARAMETERS_FRAMES_PER_SEC;
                        raised++;
                    }
            }
            break;
        case 2:
            CapFps(r, total, 30, least(c->fps30Cut));
            break;
        case 3:
        {
            ZelUint32 d = least(c->fps15Cut);
            CapFps(r, total, 15, d);
            if (d < total)
                CapFps(r, total, 30, total - d);
            break;
        }
        case 4:
        {
            ZelUint32 d = least(c->fps7Cut);
            CapFps(r, total, 7, d);
            if (d < total)
                CapFps(r, total, 15, total - d);
            break;
        }
        case 5:
            CapFps(r, total, 7, total);
            Scale(r, total, least(c->res34Cut), 3, 4);
            break;
        case 6:
        {
            CapFps(r, total, 7, total);
            ZelUint32 d = least(c->res12Cut);
            Scale(r, total, d, 1, 2);
            if (d < total)
                Scale(r, total, total - d, 3, 4);
            break;
        }
        default:
            Scale(r, total, total, 1, 2);
            CapFps(r, total, 7, total);
            break;
        }
    ZelAppRendererUnlockResources_(r);
}
