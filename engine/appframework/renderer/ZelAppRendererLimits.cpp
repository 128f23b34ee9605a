// The renderer's decode ceilings and what follows from them: the viewable
// streams, the participant limit, the selected-list size asked from the
// router and the scene's tiles; and the periodic resource check that
// averages the receive bandwidth and runs the processor evaluation.
//
// The three ceilings are the user's (10 x the receive bandwidth the user
// allows), the processor's (the monitor's decode capacity) and the
// bandwidth's (10 x the averaged available receive bandwidth), in pixels per
// second. Each is turned into a stream count with its own rate; the lowest
// count decides, and the limit's reason tells the application which.
#include "ZelAppRendererInternal.h"
#include "ZelTime.h"

#define STREAM_RATE 1310000u
#define CONSERVATIVE_RATE 1048000u
#define VIEWABLE_FLOOR 4u

static const char *const kReasonNames[3] = {"User", "CPU", "Bandwidth"};

static ZelUint32 CeilDiv(ZelUint32 a, ZelUint32 b)
{
    return b == 0 ? 0 : (ZelUint32)(((ZelUint64)a + b - 1) / b);
}

static ZelUint32 Min(ZelUint32 a, ZelUint32 b) { return a < b ? a : b; }

static ZelBool ZelAppRendererUpdateDecodeStreamCount(ZelAppRenderer *r, ZelUint32 limit, ZelUint32 s, ZelUint32 c,
                                                     ZelUint32 reason, ZelBool force)
{
    const char *name = kReasonNames[reason];
    if (limit < c)
        limit = c;
    if (limit == (ZelUint32)r->decodeLimit && !force)
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG, "No change in max video decode limit = %u pix/sec. (%s limit)", limit, name);
        return ZEL_FALSE;
    }
    r->decodeLimit = (ZelInt32)limit;
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Decode limit = %u pix/sec. (%s limit)", limit, name);
    ZelUint32 actual = CeilDiv(limit, s);
    ZelUint32 conservative = CeilDiv(limit, c);
    if (actual < 1)
        actual = 1;
    if (conservative < 1)
        conservative = 1;
    const ZelUint32 old = (ZelUint32)r->viewableStreams;
    ZelUint32 count;
    if (old < conservative && old < VIEWABLE_FLOOR && actual < VIEWABLE_FLOOR)
    {
        count = Min(conservative, VIEWABLE_FLOOR);
        if (conservative >= VIEWABLE_FLOOR)
            RLOG(ZEL_LOG_LEVEL_DEBUG,
                 "Increasing number of viewable participants to max (%u) based conservative calculation. Actual = %u & "
                 "Conservative = %u",
                 count, actual, conservative);
        else
            RLOG(ZEL_LOG_LEVEL_DEBUG,
                 "Increasing number of viewable participants to %u based conservative calculation. Actual = %u", count,
                 actual);
    }
    else if (actual < old && actual < VIEWABLE_FLOOR)
    {
        count = Min(conservative, VIEWABLE_FLOOR);
        RLOG(ZEL_LOG_LEVEL_DEBUG,
             "Setting the number of viewable participants to %u using conservative calculation. Actual = %u, "
             "Conservative = %u, & old = %u",
             count, actual, conservative, old);
    }
    else
        count = actual;
    if (count == old)
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG, "No change in max viewable participant limit = %u. (%s limit)", count, name);
        return ZEL_TRUE;
    }
    RLOG(ZEL_LOG_LEVEL_INFO,
         "Decoding capacity is limited by %s to %u.%02u 360p@30 = %u.%02u 540p@30 = %u.%02u 720p@30 = %u.%02u "
         "1080p@30 (%u pix/sec). New viewable decode streams count = %u and previous = %u ",
         name, ZelAppRendererUnits(limit, 6912000), ZelAppRendererHundredths(limit, 6912000),
         ZelAppRendererUnits(limit, 15552000), ZelAppRendererHundredths(limit, 15552000),
         ZelAppRendererUnits(limit, 27648000), ZelAppRendererHundredths(limit, 27648000),
         ZelAppRendererUnits(limit, 62208000), ZelAppRendererHundredths(limit, 62208000), limit, count, old);
    if (r->decodeLimitChanged != nullptr)
    {
        const ZelUint32 pair[2] = {count, reason};
        r->decodeLimitChanged(r, 1, pair, r->userData);
    }
    RLOG(ZEL_LOG_LEVEL_INFO, "Sending update to application - Limit = %u and reason = %u", count, reason);
    r->viewableStreams = (ZelInt32)count;
    ZelAppRendererUpdateParticipantLimit(r);
    return ZEL_TRUE;
}

ZelBool ZelAppRendererUpdateDecodeLimits(ZelAppRenderer *r, ZelBool force)
{
    ZelAppRendererLockResources_(r);
    const ZelUint32 audio = 10u * r->audioReceiveBandwidth;
    const ZelUint32 userCap = r->userPixelRate > audio ? r->userPixelRate - audio : 0;
    const ZelUint32 bandwidthCap = r->bandwidthPixelRate > audio ? r->bandwidthPixelRate - audio : 0;
    const ZelUint32 userStreams = CeilDiv(userCap, CONSERVATIVE_RATE);
    const ZelUint32 cpuStreamRate = (ZelUint32)((ZelUint64)r->cpuPixelRatePerStream * 80u / 100u);
    ZelUint32 limit = userCap;
    ZelUint32 reason = 0;
    // The processor's count is taken whether or not its ceiling is below the
    // user's, so that a low bandwidth ceiling decides on a fast machine too.
    const ZelUint32 cpuStreams = CeilDiv(r->cpuPixelRate, cpuStreamRate);
    if (r->cpuPixelRate < userCap && cpuStreams < userStreams)
    {
        limit = r->cpuPixelRate;
        reason = 1;
    }
    if (bandwidthCap < limit)
    {
        const ZelUint32 bandwidthStreams = CeilDiv(bandwidthCap, CONSERVATIVE_RATE);
        if (bandwidthStreams < userStreams && bandwidthStreams < cpuStreams)
        {
            limit = bandwidthCap;
            reason = 2;
        }
    }
    ZelBool changed = reason == 1
                          ? ZelAppRendererUpdateDecodeStreamCount(r, limit, r->cpuPixelRatePerStream, cpuStreamRate,
                                                                  reason, force)
                          : ZelAppRendererUpdateDecodeStreamCount(r, limit, STREAM_RATE, CONSERVATIVE_RATE, reason,
                                                                  force);
    ZelAppRendererUnlockResources_(r);
    return changed;
}

void ZelAppRendererUpdateParticipantLimit(ZelAppRenderer *r)
{
    ZelAppRendererLockResources_(r);
    ZelUint32 limit = r->userMaxParticipants;
    ZelUint32 reason = 0;
    if ((ZelUint32)r->viewableStreams < r->userMaxParticipants)
    {
        limit = (ZelUint32)r->viewableStreams;
        if (r->cpuPixelRate < r->bandwidthPixelRate)
        {
            if (r->cpuPixelRate < r->userPixelRate)
                reason = 1;
        }
        else if (r->bandwidthPixelRate < r->userPixelRate)
            reason = 2;
    }
    if (limit == (ZelUint32)r->participantLimit)
    {
        RLOG(ZEL_LOG_LEVEL_INFO, "No change in max participant limit %u. (%s limit)", limit, kReasonNames[reason]);
        ZelAppRendererUnlockResources_(r);
        return;
    }
    r->participantLimit = (ZelInt32)limit;
    ZelUint32 n = limit;
    if (r->previewEnabled && limit >= 16)
        n = limit - 1;
    if (ZelAppRendererShareDocked_(r) && limit >= 16 && n > 1)
        n -= 1;
    if (r->dockedThumbnail || Min(n, 16) == r->selectedCount)
        ZelAppRendererRecalculateMaxTiles(r);
    else
    {
        ZelAppRendererSetSelectedCount(r, n);
        ZelAppRendererSetSelectedParticipantListSize(r);
        RLOG(ZEL_LOG_LEVEL_INFO, "Current participant limit is set to %u. (%s limit)", r->selectedCount,
             kReasonNames[reason]);
    }
    if (r->decodeLimitChanged != nullptr)
    {
        const ZelUint32 pair[2] = {limit, reason};
        r->decodeLimitChanged(r, 0, pair, r->userData);
    }
    RLOG(ZEL_LOG_LEVEL_INFO, "Send update to application Limit = %u and reason = %u", limit, reason);
    ZelAppRendererUnlockResources_(r);
}

void ZelAppRendererReportDecodeLimit(ZelAppRenderer *r)
{
    ZelAppRendererLockResources_(r);
    if ((ZelUint32)r->viewableStreams < r->userMaxParticipants && r->decodeLimitChanged != nullptr)
    {
        ZelUint32 m = r->userPixelRate;
        ZelUint32 reason = 0;
        if (r->cpuPixelRate < m)
        {
            m = r->cpuPixelRate;
            reason = 1;
        }
        if (r->bandwidthPixelRate < m)
            reason = 2;
        const ZelUint32 pair[2] = {(ZelUint32)r->viewableStreams, reason};
        r->decodeLimitChanged(r, 1, pair, r->userData);
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Sending update to application - User Limit = %u Actual Limit = %u and reason = %u",
             r->userMaxParticipants, (ZelUint32)r->viewableStreams, reason);
    }
    ZelAppRendererUnlockResources_(r);
}

ZelBool ZelAppRendererUpdateDecodeLimitsAndApply(ZelAppRenderer *r, ZelBool force, ZelBool apply)
{
    const ZelUint32 old = (ZelUint32)r->viewableStreams;
    if (!ZelAppRendererUpdateDecodeLimits(r, force) || (apply && (ZelUint32)r->viewableStreams == old))
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG, "New limits need not be applied. Max Participants old = %u, new = %u, Apply Flag = %u",
             old, (ZelUint32)r->viewableStreams, apply ? 1u : 0u);
        return ZEL_FALSE;
    }
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Old docked = %u and layout sources = %u", r->layoutSourceCount, r->layoutSourceCount);
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Calling Renderer update");
    RLOG(ZEL_LOG_LEVEL_DEBUG, "New limits are applied. Max Participants old = %u, new = %u, Apply Flag = %u", old,
         (ZelUint32)r->viewableStreams, apply ? 1u : 0u);
    return ZEL_TRUE;
}

// Selected list and tiles ------------------------------------------------------------

void ZelAppRendererSetSelectedCount(ZelAppRenderer *r, ZelUint32 n)
{
    if (r->userMaxParticipants > 0 && r->userMaxParticipants <= 2 && n > 1)
    {
        if (r->previewEnabled && r->previewMode == 2)
            n -= 1;
        if (ZelAppRendererShareDocked_(r) && n > 1)
            n -= 1;
    }
    r->selectedCount = Min(n, 16);
}

void ZelAppRendererSetSelectedParticipantListSize(ZelAppRenderer *r)
{
    ZelAppRendererLockResources_(r);
    ZelUint32 n = r->selectedCount;
    const ZelUint32 cut = r->cpu.cpuState != ZEL_APP_RENDERER_CPU_NORMAL ? ZelAppRendererStreamCut_(r) : 0;
    n = n > cut ? n - cut : 0;
    ZelAppRendererRecalculateMaxTiles(r);
    if (!r->dockedThumbnail)
    {
        if (r->userMaxParticipants == 0)
            n = 0;
        else if (n == 0)
            n = 1;
        if (r->userMaxParticipants < n)
            RLOG(ZEL_LOG_LEVEL_DEBUG, "Ignoring invalid request for selected N = %d to SarvoRouter. CPU based cut = %u",
                 (ZelInt32)n, cut);
        else
        {
            RLOG(ZEL_LOG_LEVEL_INFO, "Requesting selected N = %d to SarvoRouter. CPU based cut = %u", (ZelInt32)n,
                 cut);
            if (r->localParticipant != nullptr)
                ZelAppRendererQueueSelectedRequest_(r, r->localParticipant, n);
        }
    }
    ZelAppRendererUnlockResources_(r);
}

void ZelAppRendererCalculateAndUpdateSelectedSize(ZelAppRenderer *r)
{
    ZelAppRendererLockResources_(r);
    ZelUint32 n = (ZelUint32)r->participantLimit;
    if (r->previewEnabled && n > 15)
        n -= 1;
    if (!r->dockedThumbnail && Min(n, 16) != r->selectedCount)
    {
        ZelAppRendererSetSelectedCount(r, n);
        ZelAppRendererSetSelectedParticipantListSize(r);
        RLOG(ZEL_LOG_LEVEL_INFO, "Modified selection size to %u when contents share view is stopped", r->selectedCount);
    }
    ZelAppRendererUnlockResources_(r);
}

void ZelAppRendererRecalculateMaxTiles(ZelAppRenderer *r)
{
    ZelAppRendererLockResources_(r);
    ZelUint32 t = Min((ZelUint32)r->participantLimit, r->userMaxParticipants);
    if (r->cpu.cpuState != ZEL_APP_RENDERER_CPU_NORMAL)
    {
        const ZelUint32 cut = ZelAppRendererStreamCut_(r);
        t = cut >= t ? 1 : t - cut;
    }
    if (r->previewEnabled)
    {
        if (ZelAppRendererShareDocked_(r) && (t == 1 || t == 2))
            t = 3;
        else if (!ZelAppRendererShareDocked_(r) && t == 1)
            t = 2;
    }
    else if (ZelAppRendererShareDocked_(r) && t == 1)
        t = 2;
    if (r->userMaxParticipants == 0)
        t = 0;
    if (t != r->maxTiles)
    {
        RLOG(ZEL_LOG_LEVEL_INFO, "Updating number of tiles from %d to %u.", (ZelInt32)r->maxTiles, t);
        r->maxTiles = Min(t, 16);
        ZelAppRendererUpdateMaxTiles(r);
    }
    ZelAppRendererUnlockResources_(r);
}

void ZelAppRendererUpdateMaxTiles(ZelAppRenderer *r)
{
    ZelMutexLock(&r->sceneLock);
    const bool watch = ZelAppRendererWatchCount(r) != 0;
    ZelMutexUnlock(&r->sceneLock);
    if (r->scene == nullptr || watch)
        return;
    ZelTilesSceneSetMaxTiles(r->scene, r->maxTiles);
    ZelConferenceSceneSetDynamicSlotCount(r->scene, (ZelInt32)r->maxTiles);
    RLOG(ZEL_LOG_LEVEL_INFO, "Max tiles set to: %u", r->maxTiles);
}

// Setters ----------------------------------------------------------------------------

void ZelAppRendererSetMaxParticipants(ZelAppRenderer *r, ZelUint32 n)
{
    // The signalling thread reads the user's limit while it sizes the tiles
    // for a joined conference: it changes under the same lock.
    ZelAppRendererLockResources_(r);
    if (n == r->userMaxParticipants)
    {
        ZelAppRendererUnlockResources_(r);
        return;
    }
    RLOG(ZEL_LOG_LEVEL_INFO, "User max participants changed from = %u to = %u", r->userMaxParticipants, n);
    r->userMaxParticipants = n;
    ZelAppRendererUpdateParticipantLimit(r);
    if (r->localParticipant != nullptr)
        ZelAppRendererSetSelectedParticipantListSize(r);
    ZelAppRendererUnlockResources_(r);
    if (r->scene == nullptr)
        ZelAppRendererUpdate(r, 17);
}

void ZelAppRendererResetReceiveBandwidth(ZelAppRenderer *r, ZelUint32 b)
{
    if (r->localParticipant != nullptr)
        r->callOps->setMaxReceiveBandwidth(r->callContext, r->localParticipant, b);
    if (b == r->userReceiveBandwidth)
        return;
    RLOG(ZEL_LOG_LEVEL_DEBUG, "User pixel rate is changed in user bandwidth callback to %u from %u", 10u * b,
         r->userPixelRate);
    r->userReceiveBandwidth = b;
    r->userPixelRate = 10u * b;
    ZelAppRendererUpdateDecodeLimitsAndApply(r, ZEL_FALSE, ZEL_TRUE);
}

void ZelAppRendererSetMaxDecodeRate(ZelAppRenderer *r, ZelUint32 rate)
{
    if (rate == r->userPixelRate)
        return;
    RLOG(ZEL_LOG_LEVEL_DEBUG, "User pixel rate is changed in callback to %u from %u", rate, r->userPixelRate);
    r->userPixelRate = rate;
    ZelAppRendererUpdateDecodeLimitsAndApply(r, ZEL_FALSE, ZEL_FALSE);
}

void ZelAppRendererSetDecodeRate_(ZelAppRenderer *r, ZelUint32 rate)
{
    if (rate == r->cpuPixelRate)
        return;
    RLOG(ZEL_LOG_LEVEL_DEBUG, "CPU pixel rate is changed in callback to %u from %u", rate, r->cpuPixelRate);
    r->cpuPixelRate = rate;
    RLOG(ZEL_LOG_LEVEL_INFO, "CPU based maximum video decoding is limited to %u.%02u 720p@30 (%u pix/sec)",
         ZelAppRendererUnits(rate, 27648000), ZelAppRendererHundredths(rate, 27648000), rate);
    ZelAppRendererUpdateDecodeLimitsAndApply(r, ZEL_FALSE, ZEL_TRUE);
}

void ZelAppRendererUpdateDecodeRateFromMonitor(ZelAppRenderer *r, const ZelResourceMonitor *m)
{
    ZelAppRendererSetDecodeRate_(r, (ZelResourceMonitorGetMaxDecodePixelRate(m) / 100) *
                                        ZelResourceMonitorGetDecodeCpuPercent(m));
}

void ZelAppRendererRecalculateCpuPixelRatePerStream(ZelAppRenderer *r, ZelUint32 e, ZelBool limitedBandwidth,
                                                    ZelBool screenShare, ZelBool appShare)
{
    ZelUint32 rate;
    if (limitedBandwidth)
        rate = 3456000;
    else if (e >= 62208000)
        rate = 13824000;
    else if (e >= 27648000)
        rate = 6912000;
    else if (e < 6912000)
        rate = 2764800;
    else
        rate = 3456000;
    if (screenShare)
        rate = rate * 13 / 10;
    if (appShare)
        rate = rate * 11 / 10;
    if (rate == r->cpuPixelRatePerStream)
        return;
    RLOG(ZEL_LOG_LEVEL_DEBUG,
         "Cpu pixel rate per stream is changed to %u from %u. Encode = %u, Screen Share = %u, appShare = %u, limited "
         "Bw = %u",
         rate, r->cpuPixelRatePerStream, e, screenShare ? 1u : 0u, appShare ? 1u : 0u, limitedBandwidth ? 1u : 0u);
    r->cpuPixelRatePerStream = rate;
    ZelAppRendererUpdateDecodeLimitsAndApply(r, ZEL_TRUE, ZEL_TRUE);
}

void ZelAppRendererSetHighEndSystem(ZelAppRenderer *r, ZelBool on)
{
    ZelAppRendererLockResources_(r);
    r->highEndSystem = on ? 1 : 0;
    const ZelUint32 pixels = 10u * r->averageReceiveBandwidth;
    if (pixels != r->bandwidthPixelRate)
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG,
             "Bandwidth decode limit new = %u PPS & old = %u PPS. BW for Audio = %u BPS. Max participants = %u.",
             pixels, r->bandwidthPixelRate, r->audioReceiveBandwidth,
             (pixels - r->audioReceiveBandwidth) / STREAM_RATE);
        r->bandwidthPixelRate = pixels;
    }
    ZelAppRendererUnlockResources_(r);
    ZelAppRendererUpdateDecodeLimitsAndApply(r, ZEL_FALSE, ZEL_TRUE);
}

void ZelAppRendererControlResourceMonitoring(ZelAppRenderer *r, ZelBool cpuOff, ZelBool bandwidthOff)
{
    ZelAppRendererLockResources_(r);
    if ((cpuOff ? 1 : 0) != r->cpuMonitoringOff)
    {
        r->cpuMonitoringOff = cpuOff ? 1 : 0;
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Resource monitoring for CPU is modified to %d", (ZelInt32)r->cpuMonitoringOff);
    }
    if ((bandwidthOff ? 1 : 0) != r->bandwidthMonitoringOff)
    {
        r->bandwidthMonitoringOff = bandwidthOff ? 1 : 0;
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Resource monitoring for RX BW is modified to %d",
             (ZelInt32)r->bandwidthMonitoringOff);
    }
    ZelAppRendererUnlockResources_(r);
}

void ZelAppRendererSetMinimumRemoteSourceBw(ZelAppRenderer *r, ZelUint32 b)
{
    if (r == nullptr)
        return;
    r->minSourceBandwidth = b;
    RLOG(ZEL_LOG_LEVEL_INFO, "Minimum Show BW set to %d bps", (ZelInt32)b);
}

void ZelAppRendererSetDockedThumbNail(ZelAppRenderer *r, ZelBool on)
{
    r->dockedThumbnail = on ? 1 : 0;
    RLOG(ZEL_LOG_LEVEL_INFO, "Docked thump nail is set to %d", (ZelInt32)r->dockedThumbnail);
}

// Receive bandwidth ------------------------------------------------------------------

ZelBool ZelAppRendererOnReceiveBandwidthChange(ZelAppRenderer *r, ZelBool force)
{
    ZelAppRendererLockResources_(r);
    const ZelUint32 pixels = 10u * r->averageReceiveBandwidth;
    if (pixels == r->bandwidthPixelRate && !force)
    {
        ZelAppRendererUnlockResources_(r);
        return ZEL_FALSE;
    }
    RLOG(ZEL_LOG_LEVEL_DEBUG,
         "Bandwidth decode limit new = %u PPS & old = %u PPS. BW for Audio = %u BPS. Max participants = %u.", pixels,
         r->bandwidthPixelRate, r->audioReceiveBandwidth, (pixels - r->audioReceiveBandwidth) / STREAM_RATE);
    r->bandwidthPixelRate = pixels;
    ZelBool applied = ZelAppRendererUpdateDecodeLimitsAndApply(r, ZEL_FALSE, ZEL_TRUE);
    ZelAppRendererUnlockResources_(r);
    return applied;
}

static void AverageBandwidth(ZelAppRenderer *r, ZelUint32 measured)
{
    const ZelUint32 unknown = ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN;
    ZelUint32 average = r->averageReceiveBandwidth;
    if (!r->bandwidthAveraged)
    {
        r->bandwidthAveraged = 1;
        if (measured < average)
        {
            RLOG(ZEL_LOG_LEVEL_DEBUG,
                 "ABA RCV BW = %u BPS AVG BW = %u BPS (AVG BW set to ABA RCV BW first time)", measured, average);
            r->averageReceiveBandwidth = r->bandwidthAtLastShow = measured;
        }
        return;
    }
    if (measured == unknown && average == unknown)
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG, "AVG RCV BW = %u BPS (Not changed)", average);
        return;
    }
    ZelUint32 next;
    if (measured == unknown)
        next = (3u * average + unknown) / 4u;
    else if (average == unknown)
        next = (ZelUint64)measured * 10u < unknown ? measured * 10u : (measured + 300000000u) / 4u;
    else
        next = (measured + 3u * average) / 4u;
    r->averageReceiveBandwidth = next;
    if (next != average)
        RLOG(ZEL_LOG_LEVEL_DEBUG, "ABA RCV BW = %u BPS AVG BW = %u BPS (Changed)", measured, next);
    else
        RLOG(ZEL_LOG_LEVEL_DEBUG, "AVG RCV BW = %u BPS (Not changed)", next);
}

// Every received frame comes here, so the common case (neither the second
// nor the evaluation interval is over) reads the clock and the two times
// without taking the lock; they are written atomically under it.
void ZelAppRendererCheckResources(ZelAppRenderer *r)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    const ZelTime interval = (ZelTime)__atomic_load_n(&r->cpu.checkInterval, __ATOMIC_RELAXED) * 1000000000;
    if (now - __atomic_load_n(&r->lastBandwidthCheck, __ATOMIC_RELAXED) <= 1000000000 &&
        now - __atomic_load_n(&r->lastCpuCheck, __ATOMIC_RELAXED) <= interval)
        return;
    ZelAppRendererLockResources_(r);
    ZelLocalParticipant *lp = r->localParticipant;
    if (now - r->lastBandwidthCheck > 1000000000)
    {
        const ZelUint32 measured = lp != nullptr ? r->callOps->availableReceiveBandwidth(r->callContext, lp)
                                                 : ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN;
        AverageBandwidth(r, measured);
        __atomic_store_n(&r->lastBandwidthCheck, now, __ATOMIC_RELAXED);
    }
    if (now - r->lastCpuCheck > (ZelTime)r->cpu.checkInterval * 1000000000)
    {
        __atomic_store_n(&r->lastCpuCheck, now, __ATOMIC_RELAXED);
        const ZelUint32 audio = lp != nullptr ? r->callOps->audioBitRate(r->callContext, lp) : 0;
        const ZelUint32 old = r->audioReceiveBandwidth;
        const ZelUint64 mean = ((ZelUint64)audio + old) / 2;
        const ZelUint64 delta = audio > old ? audio - old : old - audio;
        const ZelBool audioChanged = mean > 0 && delta * 100 / mean >= 10 ? ZEL_TRUE : ZEL_FALSE;
        r->audioReceiveBandwidth = audio;
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Actual BW for audio = %u BPS", audio);
        RLOG(ZEL_LOG_LEVEL_DEBUG, "AVG BW = %u BPS is used for resource allocation", r->averageReceiveBandwidth);
        ZelBool bandwidthChanged = ZEL_FALSE, cpuChanged = ZEL_FALSE;
        if (r->bandwidthMonitoringOff)
            RLOG(ZEL_LOG_LEVEL_DEBUG, "RX BW resource monitoring and control is disabled");
        else
            bandwidthChanged = ZelAppRendererOnReceiveBandwidthChange(r, audioChanged);
        if (r->cpuMonitoringOff)
            RLOG(ZEL_LOG_LEVEL_DEBUG, "CPU resource monitoring and control is disabled");
        else
            cpuChanged = ZelAppRendererApplyCpuUsage(r);
        if (bandwidthChanged || cpuChanged)
        {
            RLOG(ZEL_LOG_LEVEL_DEBUG, "BW changed = %d CPU changed = %d", (ZelInt32)bandwidthChanged,
                 (ZelInt32)cpuChanged);
            ZelAppRendererAllocate(r, ZEL_TRUE);
        }
    }
    ZelAppRendererUnlockResources_(r);
}
