// Window allocation and show requests: which size and frame rate each shown
// window asks for, its share of the processor's pixel rate and of the
// receive bandwidth, and when the parameters go to the router.
//
// Windows are the static ones (one per statically viewed source, first) and
// the dynamic ones (one per selected position); window i uses showParams[i],
// whose preference 31 - i favours earlier windows. The selected show request
// carries the dynamic windows' own entries, a to a + d - 1, so a static
// window never lends its parameters to a selected position. Parameters are
// re-sent only when they moved by a tenth or the average bandwidth by
// 50,000 bit/s, and never while any of them is zero.
#include <cstring>

#include "ZelAppRendererInternal.h"

// Turns window sizes into show requests and decides when to send them. ZelAppRendererAllocate runs
// the passes in order under the resource lock: sizes and frame rates, pixel rates, bandwidths,
// trade-off, processor limits, then sending. The passes share showParams, and later ones read what
// earlier ones wrote: pixel rate comes from the area, and bandwidth from the pixel rate. Each pass
// counts the windows afresh and limits the total to the array size. For the dynamic windows,
// lastShown holds the values that new ones are compared with.
#define DEFAULT_AREA 57600u  // 320 x 180
// Upper limit for one window's pixel rate, applied unless highEndSystem is set or the rate is
// unlimited.
#define PIXEL_RATE_CAP 62208000u
#define BANDWIDTH_MOVE 50000u

static ZelUint32 Min(ZelUint32 a, ZelUint32 b) { return a < b ? a : b; }

// The dynamic count is the smaller of the watch count and the selected participants, raised to the
// scene slot count while the renderer is visible. With 4 watches, 2 selected and 3 visible slots
// it is 3. The total is not limited to the size of showParams, so callers must clamp it before
// indexing. All three outputs are written and must not be null.
void ZelAppRendererCountWindows(ZelAppRenderer *r, ZelUint32 *staticCount, ZelUint32 *dynamicCount, ZelUint32 *total)
{
    ZelMutexLock(&r->listLock);
    const ZelInt32 statics = r->sourceLists->staticVideoCount;
    const ZelUint32 selected = r->selectedParticipantCount;
    // The list lock is released before the scene lock is taken, so the two are never nested here.
    ZelMutexUnlock(&r->listLock);
    ZelMutexLock(&r->sceneLock);
    ZelUint32 d = Min(ZelAppRendererWatchCount(r), selected);
    if (__atomic_load_n(&r->visible, __ATOMIC_RELAXED) && r->sceneSlotCount > d)
        d = r->sceneSlotCount;
    ZelMutexUnlock(&r->sceneLock);
    *staticCount = statics > 0 ? (ZelUint32)statics : 0;
    *dynamicCount = d;
    *total = *staticCount + d;
}

void ZelAppRendererSetTemporalSpatialPreference(ZelAppRenderer *r, ZelInt32 temporal)
{
    ZelAppRendererLockResources_(r);
    if (temporal != r->temporalPreference)
    {
        // A changed preference moves none of the compared values, so without this flag the next
        // periodic check could find nothing to send.
        r->forceShowSend = 1;
        r->temporalPreference = temporal;
    }
    ZelAppRendererUnlockResources_(r);
    RLOG(ZEL_LOG_LEVEL_INFO, temporal ? "Configured for temporal preferred scalling"
                                      : "Configured for spatial preferred scalling");
}

// Nothing is sent from here; the new setting is read the next time the pixel rates are calculated.
void ZelAppRendererSetUnlimitedPixelRate(ZelAppRenderer *r, ZelBool on)
{
    ZelAppRendererLockResources_(r);
    r->unlimitedPixelRate = on ? 1 : 0;
    ZelAppRendererUnlockResources_(r);
}

void ZelAppRendererEnableSafeMode_(ZelAppRenderer *r, ZelBool on)
{
    if ((on ? 1 : 0) == r->safeMode)
        return;
    // Safe mode takes effect in the allocation pass, which halves both window dimensions, so a
    // resource update is requested to run it.
    r->safeMode = on ? 1 : 0;
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_RESOURCES);
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Calling Renderer update");
}

// Resources to windows ---------------------------------------------------------------

static const char *SourceOwnerName(const ZelRemoteSource *source)
{
    const char *name = ZelRemoteParticipantGetName(ZelRemoteSourceGetParticipant(source));
    return name != nullptr ? name : "";
}

// Fills width, height, frame rate and their flags for the windows, static ones first. Values are
// gathered into local arrays under the list and scene locks, and copied to showParams once both
// are released. An entry that no source or slot fills stays zero and meets the fallback in the
// last loop.
void ZelAppRendererAllocateResourceToVideoWindows(ZelAppRenderer *r)
{
    ZelUint32 a = 0, d = 0, total = 0;
    ZelAppRendererCountWindows(r, &a, &d, &total);
    if (ZelAppRendererWatchCount(r) != 0)
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Working in remote watch mode - not finding pixel scale factor");
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Allocate resources to %u windows & pixel scale = %d", total, 1);
    if (ZelAppRendererIsActive(r))
        ZelAppRendererShowApp(r);
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Selected participants requested = %u", d);
    r->selectedRequested = d;

    ZelUint32 width[ZEL_APP_RENDERER_SHOW_PARAMS] = {}, height[ZEL_APP_RENDERER_SHOW_PARAMS] = {},
              fps[ZEL_APP_RENDERER_SHOW_PARAMS] = {};
    const ZelUint32 n = Min(total, ZEL_APP_RENDERER_SHOW_PARAMS);
    ZelMutexLock(&r->listLock);
    const ZelVector_ZelRemoteSource *layout = &r->sourceLists->layoutSources;
    for (ZelUint32 i = 0; i < a && i < n && i < ZelVector_ZelRemoteSourceSize(layout); ++i)
    {
        auto *data = static_cast<ZelAppVideoSourceData *>(
            ZelRemoteSourceGetAppData(ZelVector_ZelRemoteSourceAt(layout, i)));
        if (data == nullptr)
            continue;
        ZelMutexLock(&data->lock);
        // A statically watched source uses the size and frame rate of its watch; otherwise the
        // scene size applies at 30 frames per second.
        if (data->staticWatch)
        {
            width[i] = data->watchWidth;
            height[i] = data->watchHeight;
            fps[i] = data->watchFrameRate;
        }
        else
        {
            width[i] = data->sceneWidth;
            height[i] = data->sceneHeight;
            fps[i] = 30;
        }
        ZelMutexUnlock(&data->lock);
    }
    ZelMutexUnlock(&r->listLock);
    ZelMutexLock(&r->sceneLock);
    // Dynamic window j goes to entry a + j: with two static and three dynamic windows, entries 2
    // to 4. While any watch exists the sizes come from the watches alone, and scene slots are not
    // consulted.
    for (ZelUint32 j = 0; j < d && a + j < n; ++j)
    {
        const ZelShowParameters *p = nullptr;
        if (ZelAppRendererWatchCount(r) != 0)
            p = j < ZelAppRendererWatchCount(r) ? &r->dynamicWatch[j] : nullptr;
        else
            p = j < r->sceneSlotCount ? &r->sceneSlotParams[j] : nullptr;
        if (p != nullptr)
        {
            width[a + j] = p->width;
            height[a + j] = p->height;
            fps[a + j] = p->framesPerSec;
        }
    }
    ZelMutexUnlock(&r->sceneLock);
    for (ZelUint32 i = 0; i < n; ++i)
    {
        if (width[i] == 0 || height[i] == 0)
        {
            RLOG(ZEL_LOG_LEVEL_WARNING, "Invalid window size at index = %u, H = %u, W = %u", i, height[i], width[i]);
            // Each dimension falls back on its own, so 0 x 360 becomes 240 x 360. The frame rate
            // has no fallback: a zero stays and is judged later by the show check.
            if (width[i] == 0)
                width[i] = 240;
            if (height[i] == 0)
                height[i] = 135;
        }
        // Halving follows the fallback, so an unsized window ends as 120 x 67 in safe mode.
        if (r->safeMode)
        {
            width[i] /= 2;
            height[i] /= 2;
        }
        ZelShowParameters *p = &r->showParams[i];
        p->width = width[i];
        p->height = height[i];
        p->framesPerSec = fps[i];
        // The bits are added rather than assigned, which keeps the flags that other passes set on
        // the same entry.
        p->flags |= ZEL_SHOW_PARAMETERS_WINDOW_SIZE | ZEL_SHOW_PARAMETERS_FRAMES_PER_SEC;
    }
}

// Divides the processor's pixel rate by window size class. The smallest area s is the yardstick:
// windows below 2s weigh 1, those between 2s and 3s weigh 2, and those of 3s or more weigh 4. For
// areas of 57600, 144000 and 230400 and a processor rate of 70,000,000, the weights add up to 7
// and the rates are 10,000,001, 20,000,002 and 40,000,004. Sizes must already be in showParams.
void ZelAppRendererCalcPixelRate(ZelAppRenderer *r)
{
    ZelUint32 a = 0, d = 0, total = 0;
    ZelAppRendererCountWindows(r, &a, &d, &total);
    const ZelUint32 n = Min(total, ZEL_APP_RENDERER_SHOW_PARAMS);
    if (r->unlimitedPixelRate)
    {
        for (ZelUint32 i = 0; i < n && i < 16; ++i)
        {
            r->showParams[i].pixelRate = 0xFFFFFFFFu;
            r->showParams[i].flags |= ZEL_SHOW_PARAMETERS_PIXEL_RATE;
        }
        // Returning here skips both the division by size and the cap.
        return;
    }
    RLOG(ZEL_LOG_LEVEL_DEBUG,
         "Allocate pixel rate %u pixels/sec for %u windows (static = %u and dynamic = %u). CPU = %u pixels/sec",
         r->cpuPixelRate, total, a, d, r->cpuPixelRate);
    if (n == 0)
        return;
    ZelUint64 area[ZEL_APP_RENDERER_SHOW_PARAMS];
    ZelUint64 s = 0;
    for (ZelUint32 i = 0; i < n; ++i)
    {
        const ZelShowParameters *p = &r->showParams[i];
        // Widening before the multiplication keeps large dimensions from overflowing 32 bits.
        area[i] = (ZelUint64)p->width * p->height;
        if (area[i] == 0)
        {
            RLOG(ZEL_LOG_LEVEL_WARNING, "Invalid window size at index %u %u x %u - setting to default of 320 x 180", i,
                 p->width, p->height);
            area[i] = DEFAULT_AREA;
        }
        // Zero marks s as not yet set, which works because no area is zero at this point.
        if (s == 0 || area[i] < s)
            s = area[i];
    }
    ZelUint32 small = 0, medium = 0, big = 0;
    for (ZelUint32 i = 0; i < n; ++i)
    {
        if (area[i] < 2 * s)
            small++;
        else if (area[i] < 3 * s)
            medium++;
        else
            big++;
    }
    if (small + medium + big == 0)
    {
        RLOG(ZEL_LOG_LEVEL_WARNING, "There are no valid windows");
        return;
    }
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Number of small windows = %u, medium = %u and big = %u", small, medium, big);
    // The added 1 gives a nonzero unit when the processor rate is smaller than the sum of the
    // weights; a pixel rate of zero would count as invalid in the show check.
    const ZelUint64 unit = r->cpuPixelRate / (small + 2 * medium + 4 * big) + 1;
    for (ZelUint32 i = 0; i < n; ++i)
    {
        ZelUint64 rate = area[i] <= 2 * s ? unit : area[i] < 3 * s ? 2 * unit : 4 * unit;
        if (!r->highEndSystem && rate > PIXEL_RATE_CAP)
            rate = PIXEL_RATE_CAP;
        r->showParams[i].pixelRate = rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZelUint32)rate;
        r->showParams[i].flags |= ZEL_SHOW_PARAMETERS_PIXEL_RATE;
    }
}

// Shares the receive bandwidth left after audio in proportion to the pixel rates, so those must be
// calculated first. With a budget of 1,000,000, audio at 100,000 and pixel rates in the ratio
// 1:2:4, the windows get 128,571, 257,143 and 514,286.
void ZelAppRendererCalcBandwidthForEachWindow(ZelAppRenderer *r)
{
    ZelUint32 a = 0, d = 0, total = 0;
    ZelAppRendererCountWindows(r, &a, &d, &total);
    const ZelUint32 n = Min(total, ZEL_APP_RENDERER_SHOW_PARAMS);
    // The budget is the tighter of a tenth of the user's pixel rate and the measured average.
    const ZelUint32 budget = Min(r->userPixelRate / 10, r->averageReceiveBandwidth);
    const ZelUint32 audio = r->audioReceiveBandwidth;
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Allocate bandwidth %u bps less %u audio for %u windows. User = %u bps Avg Bw = %u bps",
         budget, audio, total, r->userPixelRate / 10, r->averageReceiveBandwidth);
    if (n == 0)
        return;
    ZelUint64 sum = 0;
    for (ZelUint32 i = 0; i < n; ++i)
        sum += r->showParams[i].pixelRate;
    for (ZelUint32 i = 0; i < n; ++i)
    {
        ZelShowParameters *p = &r->showParams[i];
        ZelUint64 share = 0;
        // Checking audio against the budget keeps the unsigned subtraction below from wrapping.
        // When audio takes the whole budget, or no window has a pixel rate, the share stays 0 and
        // the minimum applies.
        if (sum != 0 && audio < budget)
        {
            // Both factors are 32-bit, so the product holds in 64 bits.
            share = ((ZelUint64)p->pixelRate * (budget - audio) + sum / 2) / sum;
            if (share > 0xFFFFFFFFu)
                share = 0xFFFFFFFFu;
        }
        // The minimum is applied per window after sharing, so with many windows the total can
        // exceed the budget.
        if (share < r->minSourceBandwidth)
            share = r->minSourceBandwidth;
        p->bandwidth = (ZelUint32)share;
        p->flags |= ZEL_SHOW_PARAMETERS_BANDWIDTH;
    }
}

void ZelAppRendererApplyTradeOff(ZelAppRenderer *r)
{
    ZelUint32 a = 0, d = 0, total = 0;
    ZelAppRendererCountWindows(r, &a, &d, &total);
    const ZelUint32 n = Min(total, ZEL_APP_RENDERER_SHOW_PARAMS);
    for (ZelUint32 i = 0; i < n; ++i)
    {
        if (r->temporalPreference)
        {
            r->showParams[i].flags |= ZEL_SHOW_PARAMETERS_TEMPORAL_SPATIAL_TRADEOFF;
            r->showParams[i].temporalSpatialTradeoff = 0;
        }
        else
            r->showParams[i].flags &= ~ZEL_SHOW_PARAMETERS_TEMPORAL_SPATIAL_TRADEOFF;
    }
}

// Static windows and shares ----------------------------------------------------------

void ZelAppRendererShowApp(ZelAppRenderer *r)
{
    ZelMutexLock(&r->listLock);
    const ZelVector_ZelRemoteSource *layout = &r->sourceLists->layoutSources;
    for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(layout); ++i)
    {
        const ZelRemoteSource *source = ZelVector_ZelRemoteSourceAt(layout, i);
        auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(source));
        if (!ZelRemoteSourceIsApplication(source) || data == nullptr)
            continue;
        // Sizes are copied out so that the source's lock is not held during the show call; the
        // list lock stays held, since source points into the layout list.
        ZelMutexLock(&data->lock);
        const ZelUint32 w = data->sceneWidth > data->watchWidth ? data->sceneWidth : data->watchWidth;
        const ZelUint32 h = data->sceneHeight > data->watchHeight ? data->sceneHeight : data->watchHeight;
        const bool watched = data->staticWatch != 0;
        ZelMutexUnlock(&data->lock);
        if (w == 0 || h == 0 || !(watched || r->visible))
            continue;
        const char *name = SourceOwnerName(source);
        RLOG(ZEL_LOG_LEVEL_INFO, "Show %s: %ux%u", name, 3 * w / 2, 3 * h / 2);
        ZelShowParameters p;
        // Shares use a request of their own, not showParams. Window size is the one flag set, and
        // the remaining fields are zero.
        memset(&p, 0, sizeof(p));
        p.flags = ZEL_SHOW_PARAMETERS_WINDOW_SIZE;
        p.width = 3 * w / 2;
        p.height = 3 * h / 2;
        r->callOps->showSource(r->callContext, source, &p);
        RLOG(ZEL_LOG_LEVEL_DEBUG, "%s on: %s (%u x %u)", "app", name, p.width, p.height);
    }
    ZelMutexUnlock(&r->listLock);
}

// Relies on layout source i and showParams[i] describing the same window, as the allocation pass
// arranged them. A source that is skipped still uses up its index, so later windows keep their own
// parameters.
void ZelAppRendererShowStatic(ZelAppRenderer *r, ZelUint32 staticCount)
{
    ZelMutexLock(&r->listLock);
    const ZelVector_ZelRemoteSource *layout = &r->sourceLists->layoutSources;
    for (ZelUint32 i = 0; i < staticCount && i < ZEL_APP_RENDERER_SHOW_PARAMS && i < ZelVector_ZelRemoteSourceSize(layout);
         ++i)
    {
        const ZelRemoteSource *source = ZelVector_ZelRemoteSourceAt(layout, i);
        auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(source));
        if (data == nullptr || !(data->staticWatch || r->visible))
            continue;
        const ZelShowParameters *p = &r->showParams[i];
        RLOG(ZEL_LOG_LEVEL_INFO, "Static Show requested for %s: %ux%ux%u with %u pps and %u bps",
             SourceOwnerName(source), p->width, p->height, p->framesPerSec, p->pixelRate, p->bandwidth);
        r->callOps->showSource(r->callContext, source, p);
    }
    ZelMutexUnlock(&r->listLock);
}

// Show if modified -------------------------------------------------------------------

void ZelAppRendererSendSelected_(ZelAppRenderer *r, ZelUint32 first, ZelUint32 count)
{
    if (r->localParticipant == nullptr)
        return;
    // Limiting first before count keeps the subtraction from wrapping. If first lies two short of
    // the array size, a count of 5 is cut to 2.
    if (first > ZEL_APP_RENDERER_SHOW_PARAMS)
        first = ZEL_APP_RENDERER_SHOW_PARAMS;
    if (count > ZEL_APP_RENDERER_SHOW_PARAMS - first)
        count = ZEL_APP_RENDERER_SHOW_PARAMS - first;
    r->callOps->showSelected(r->callContext, r->localParticipant, r->showParams + first, count);
}

// Sends the current parameters without comparing them with the last shown ones, and leaves
// lastShown unchanged.
void ZelAppRendererSendSelectedShow(ZelAppRenderer *r, ZelUint32 staticCount, ZelUint32 count)
{
    ZelAppRendererLockResources_(r);
    ZelAppRendererSendSelected_(r, staticCount, count);
    ZelAppRendererUnlockResources_(r);
}

// The five compared values of a show request, in one form for both the current parameters and the
// last shown record.
struct Five
{
    ZelUint32 w, h, fps, pixels, bw;
};

static Five Current(const ZelShowParameters *p) { return {p->width, p->height, p->framesPerSec, p->pixelRate, p->bandwidth}; }
static Five Last(const ZelAppRendererShown *s) { return {s->width, s->height, s->framesPerSec, s->pixelRate, s->bandwidth}; }
// A zero in any of the five makes the set invalid.
static bool AllSet(const Five &f) { return f.w && f.h && f.fps && f.pixels && f.bw; }
static bool Same(const Five &a, const Five &b)
{
    return a.w == b.w && a.h == b.h && a.fps == b.fps && a.pixels == b.pixels && a.bw == b.bw;
}
static void Keep(ZelAppRendererShown *s, const Five &f)
{
    s->width = f.w;
    s->height = f.h;
    s->framesPerSec = f.fps;
    s->pixelRate = f.pixels;
    s->bandwidth = f.bw;
}

// A move of a tenth or more, relative to the mean of the two values.
static bool Moved(ZelUint64 before, ZelUint64 after)
{
    const ZelUint64 mean = (before + after) / 2;
    // Integer division gives a mean of 0 for two zeros and also for 0 and 1; returning here avoids
    // dividing by it.
    if (mean == 0)
        return false;
    const ZelUint64 delta = before > after ? before - after : after - before;
    // The percentage is truncated: 100 to 110 has mean 105 and gives 9, so it does not count,
    // while 100 to 111 gives 10 and does. A change from 0 to 50 gives 200.
    return delta * 100 / mean >= 10;
}

#define FIVE_FMT "%4u x %4u, %2u fps, %u pixel rate, %u bps"
#define FIVE_ARGS(f) (f).w, (f).h, (f).fps, (f).pixels, (f).bw

// Decides whether the dynamic windows' request goes out, and changes state on the way: it updates
// lastShown and the bandwidth baseline, and may put old values back into showParams. There are
// four cases: first show, an explicit request, a periodic check by threshold, and a periodic check
// after a bandwidth move. An entry marked invalid in any of them blocks the whole request.
static ZelBool ZelAppRendererIsShowParamModified(ZelAppRenderer *r, ZelUint32 first, ZelUint32 count,
                                                 ZelBool periodic)
{
    bool invalid = false;
    bool send = false;
    const ZelUint32 average = r->averageReceiveBandwidth;
    // Subtracting the smaller value from the larger keeps the unsigned difference from wrapping.
    const ZelUint32 moved = average > r->bandwidthAtLastShow ? average - r->bandwidthAtLastShow
                                                             : r->bandwidthAtLastShow - average;
    // With a baseline of 800,000, an average of 850,000 or 750,000 is enough to enter this case.
    const bool bandwidthCase = r->showSent && periodic && moved >= BANDWIDTH_MOVE;
    // An index past the array is skipped to keep the reads in bounds, and it also marks the
    // request invalid.
    auto tooBig = [&](ZelUint32 i) {
        if (i < ZEL_APP_RENDERER_SHOW_PARAMS)
            return false;
        RLOG(bandwidthCase ? ZEL_LOG_LEVEL_DEBUG : ZEL_LOG_LEVEL_WARNING, "Participant index is too big %u", i);
        invalid = true;
        return true;
    };
    if (!r->showSent)
    {
        // With no windows the flag stays clear, so the next call still counts as the first show.
        if (count > 0)
            r->showSent = 1;
        for (ZelUint32 i = first; i < first + count; ++i)
        {
            if (tooBig(i))
                continue;
            const Five now = Current(&r->showParams[i]);
            // The first pass stores the values even when some are zero, giving later passes
            // something to compare with.
            Keep(&r->lastShown[i], now);
            if (AllSet(now))
                RLOG(ZEL_LOG_LEVEL_DEBUG, "Participant %u show paramaters set to: " FIVE_FMT, i, FIVE_ARGS(now));
            else
            {
                RLOG(ZEL_LOG_LEVEL_WARNING, "Participant %u has invalid show paramaters: " FIVE_FMT, i, FIVE_ARGS(now));
                invalid = true;
            }
        }
        // A periodic first pass just records the values; unless a send is forced, the request
        // waits for a later call.
        if (!periodic)
        {
            send = true;
            r->bandwidthAtLastShow = average;
        }
    }
    else if (!periodic)
    {
        for (ZelUint32 i = first; i < first + count; ++i)
        {
            if (tooBig(i))
                continue;
            const Five now = Current(&r->showParams[i]);
            const Five old = Last(&r->lastShown[i]);
            if (Same(now, old))
                RLOG(ZEL_LOG_LEVEL_DEBUG, "Participant %u show paramaters remain unchanged: " FIVE_FMT, i,
                     FIVE_ARGS(now));
            else if (AllSet(now))
            {
                RLOG(ZEL_LOG_LEVEL_DEBUG, "Participant %u: " FIVE_FMT " is modified to " FIVE_FMT, i, FIVE_ARGS(old),
                     FIVE_ARGS(now));
                // Any difference is accepted here, however small, since the tenth threshold is for
                // periodic checks only.
                Keep(&r->lastShown[i], now);
            }
            else
            {
                RLOG(ZEL_LOG_LEVEL_WARNING,
                     "Participant %u: %4u x %4u, %2u fps, %u pixel rate %u bps is retained as new " FIVE_FMT
                     " is invalid",
                     i, FIVE_ARGS(old), FIVE_ARGS(now));
                invalid = true;
            }
        }
        r->bandwidthAtLastShow = average;
        // An explicit call asks to send even when all values are unchanged.
        send = true;
    }
    else if (!bandwidthCase)
    {
        for (ZelUint32 i = first; i < first + count; ++i)
        {
            if (tooBig(i))
                continue;
            ZelShowParameters *p = &r->showParams[i];
            const Five now = Current(p);
            const Five old = Last(&r->lastShown[i]);
            // Size and frame rate are compared as one 64-bit product, so half the frame rate at
            // twice the area does not count as a move. Pixel rate and bandwidth are each judged
            // alone.
            const bool counted = Moved((ZelUint64)old.w * old.h * old.fps, (ZelUint64)now.w * now.h * now.fps) ||
                                 Moved(old.pixels, now.pixels) || Moved(old.bw, now.bw);
            if (counted && AllSet(now))
            {
                RLOG(ZEL_LOG_LEVEL_DEBUG,
                     "Participant %u show param change is above threshold: " FIVE_FMT " is modified to " FIVE_FMT, i,
                     FIVE_ARGS(old), FIVE_ARGS(now));
                Keep(&r->lastShown[i], now);
                r->bandwidthAtLastShow = average;
                // One entry over the threshold is enough to send the whole range, with the other
                // entries at their last shown values.
                send = true;
            }
            else if (counted)
            {
                RLOG(ZEL_LOG_LEVEL_WARNING,
                     "Participant %u show param: old is (" FIVE_FMT ") retained as new (" FIVE_FMT ") is invalid", i,
                     FIVE_ARGS(old), FIVE_ARGS(now));
                invalid = true;
            }
            else
            {
                RLOG(ZEL_LOG_LEVEL_DEBUG, "Participant %u show params are below threshold and kept unchanged: " FIVE_FMT,
                     i, FIVE_ARGS(old));
                // Restoring the old values makes small changes add up against what was last shown.
                // A bandwidth of 1,000,000 that becomes 1,050,000 is put back, but a later
                // 1,110,000 is compared with 1,000,000 and counts as a move.
                p->width = old.w;
                p->height = old.h;
                p->framesPerSec = old.fps;
                p->pixelRate = old.pixels;
                p->bandwidth = old.bw;
                p->flags |= ZEL_SHOW_PARAMETERS_WINDOW_SIZE | ZEL_SHOW_PARAMETERS_FRAMES_PER_SEC |
                            ZEL_SHOW_PARAMETERS_PIXEL_RATE | ZEL_SHOW_PARAMETERS_BANDWIDTH;
            }
        }
    }
    else
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG,
             "Show param will be sent to router due to change in average recv bw. Previous = %u and new = %u",
             r->bandwidthAtLastShow, average);
        // Resetting the baseline here means the average must move by the full amount again before
        // this case recurs.
        r->bandwidthAtLastShow = average;
        for (ZelUint32 i = first; i < first + count; ++i)
        {
            if (tooBig(i))
                continue;
            const Five now = Current(&r->showParams[i]);
            const Five old = Last(&r->lastShown[i]);
            if (AllSet(now))
            {
                RLOG(ZEL_LOG_LEVEL_DEBUG,
                     "Participant %u show param: old is (" FIVE_FMT ") and new is(" FIVE_FMT ")", i, FIVE_ARGS(old),
                     FIVE_ARGS(now));
                Keep(&r->lastShown[i], now);
            }
            else
            {
                RLOG(ZEL_LOG_LEVEL_WARNING,
                     "Participant %u show param: old is (" FIVE_FMT ") retained as new (" FIVE_FMT ") is invalid", i,
                     FIVE_ARGS(old), FIVE_ARGS(now));
                invalid = true;
            }
        }
        // The bandwidth move alone justifies sending, so the entries are not tested against the
        // tenth threshold.
        send = true;
    }
    // Forcing overrides the thresholds but not the invalid check that follows. The flag is cleared
    // here, so it acts on one call.
    if (r->forceShowSend)
    {
        r->forceShowSend = 0;
        send = true;
    }
    if (invalid)
    {
        RLOG(ZEL_LOG_LEVEL_WARNING, "Invalid show param found. Show will not be sent to router.");
        return ZEL_FALSE;
    }
    return send ? ZEL_TRUE : ZEL_FALSE;
}

// Static windows are requested on every call while the renderer is active; just the dynamic range
// goes through the modification check.
void ZelAppRendererShowIfModified(ZelAppRenderer *r, ZelBool periodic)
{
    ZelAppRendererLockResources_(r);
    ZelUint32 a = 0, d = 0, total = 0;
    ZelAppRendererCountWindows(r, &a, &d, &total);
    const bool active = ZelAppRendererIsActive(r);
    if (active)
        ZelAppRendererShowStatic(r, a);
    // The check runs even while inactive, so lastShown keeps following the parameters. It must
    // come before the send, because it may restore old values in the entries that are sent.
    const ZelBool send = ZelAppRendererIsShowParamModified(r, a, d, periodic);
    if (send && r->localParticipant != nullptr && active && d > 0)
    {
        RLOG(ZEL_LOG_LEVEL_INFO, "Show %u selected sources", d);
        ZelAppRendererSendSelected_(r, a, d);
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Show parameters sent to router");
    }
    ZelAppRendererUnlockResources_(r);
}

// Runs the whole chain under one hold of the resource lock, so other holders of that lock can't
// see half-updated parameters. ZelAppRendererShowIfModified takes the same lock again, so it has
// to allow nesting on one thread.
void ZelAppRendererAllocate(ZelAppRenderer *r, ZelBool periodic)
{
    ZelAppRendererLockResources_(r);
    ZelAppRendererAllocateResourceToVideoWindows(r);
    ZelAppRendererCalcPixelRate(r);
    ZelAppRendererCalcBandwidthForEachWindow(r);
    ZelAppRendererApplyTradeOff(r);
    // Processor limits come after the shares are worked out and before the comparison, so what is
    // compared and sent is the limited result.
    ZelAppRendererApplyCpuLimitsToWindows(r);
    ZelAppRendererShowIfModified(r, periodic);
    ZelAppRendererUnlockResources_(r);
}
