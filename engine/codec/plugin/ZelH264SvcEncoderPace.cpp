/*
 * Recommends a resolution, frame rate, layer mode and minimum bit rate for a layered encoder, from
 * server limits and the target bit rate. Setting the maximum input builds a table of operating
 * points, each a scaled size with frame-rate points that carry thresholds, and the update
 * functions measure how long each input stays over those thresholds and turn that into flags. A
 * periodic update reads the flags, picks a point, and hands the listener a copy of the result. It
 * recommends nothing until it is enabled and both server and encoder parameters have arrived. All
 * state sits in one structure behind one mutex, which must be recursive because locked functions
 * call each other.
 */
#include "ZelH264SvcEncoderPace.h"

#include <string.h>

#include "ZelH264EncBitRate.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelLog.h"

#define PACE_LOG(level, ...) ZEL_LOG_PRINTF(level, g_zelH264SvcPaceLogCategory, __VA_ARGS__)

namespace
{
// Marks a value as absent, as 0 does for the server limits. The target bit rate also starts at it,
// so a target not yet set compares as a very large one.
const ZelUint32 kNotGiven = 0xFFFFFFFFu;
// A set flag means the input stayed over that threshold. With indices 5 to 8 set at the start, the
// target bit rate counts as ample until a window of measurements says otherwise, so a fresh point
// does not fall to a smaller size or to low bit rate mode.
const ZelUint8 kInitialFlags[ZEL_PACE_THRESHOLDS] = {1, 0, 1, 1, 0, 1, 1, 1, 1};
const char *const kNames[ZEL_PACE_THRESHOLDS] = {"PrMinToAllow1SL",
                                                 "PrMinToForce3SL",
                                                 "BwMinToForceAtLeast2SL",
                                                 "BwMinToForce3SL",
                                                 "BwMinToAllowLowBitrateMode",
                                                 "TargetBitrateMaxInBpsForResolutionChange",
                                                 "TargetBitrateMaxInBpsForLowBitrateMode",
                                                 "TargetbitrateMinInBpsToAllow2SL",
                                                 "TargetbitrateMinInBpsToAllow3SL"};
// Spatial layers allowed by the pixel-rate, rate and bandwidth levels; 0:
// the point cannot be used.
const ZelUint8 kAllowedLayers[3][3][3] = {
    {{1, 0, 0}, {2, 2, 0}, {2, 2, 3}},
    {{0, 0, 0}, {2, 2, 0}, {2, 2, 3}},
    {{0, 0, 0}, {0, 0, 0}, {3, 3, 3}},
};

bool Given(ZelUint32 value)
{
    return value != 0 && value != kNotGiven;
}

ZelUint32 AtLeast50k(ZelUint32 bps)
{
    return bps < 50000 ? 50000 : bps;
}

ZelUint32 Nominal(ZelUint32 w, ZelUint32 h, ZelUint32 f)
{
    return ZelH264EncNominalBitRate(w, h, f, 1);
}

// Gives the value of one threshold for a size and frame rate. The default case, index 8, is built
// from the point's stored threshold 7, so callers must store 7 before they ask for 8.
ZelUint32 ThresholdValue(const ZelPace *pace, const ZelPaceFrameRatePoint *point, ZelUint32 index, ZelUint32 w,
                         ZelUint32 h)
{
    const ZelUint32 f = point->frameRate;
    const ZelUint32 pixels = w * h * f;
    switch (index)
    {
    case 0:
        return pixels / 2;
    case 1:
        // At 1280x720 and 30 fps there are 27,648,000 pixels a second, so this gives 3,456,000 at
        // level 1, 6,912,000 at level 2 and 1,728,000 otherwise. It is the only threshold that
        // depends on the level.
        return pace->threshLevel == 1 ? pixels >> 3 : pace->threshLevel == 2 ? pixels >> 2 : pixels >> 4;
    case 2:
    case 6:
        return AtLeast50k(Nominal(w, h, f) * 1000);
    case 3:
    case 4:
        // Priced at half the width and half the height, and without the 50,000 floor the target
        // bit rate thresholds have.
        return Nominal(w / 2, h / 2, f) * 1000;
    case 5:
        return AtLeast50k(Nominal(w, h, f) * 600);
    case 7:
        return AtLeast50k(Nominal(w, h, f) * 900);
    default:
        // 120% of threshold 7, rounded: 900,000 gives 1,080,000. The product is taken in 64 bits
        // because 32 bits would overflow above about 35.8 million.
        return (ZelUint32)(((ZelUint64)point->thresholds[7] * 120 + 50) / 100);
    }
}

// Stores a fresh threshold and drops the time counted against the old one, since time over one
// value says nothing about another. The point's frame rate and the operating point's size must
// already be set.
void SetThreshold(ZelPace *pace, ZelPaceOperatingPoint *op, ZelUint32 i, ZelUint32 k, ZelUint32 index)
{
    ZelPaceFrameRatePoint *point = &op->points[k];
    const ZelUint32 value = ThresholdValue(pace, point, index, op->width, op->height);
    if (value != point->thresholds[index])
        PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "ThreshLevel being updated for op[%u]@%u fps histIdx[%s], %u -> %u", i,
                 point->frameRate, kNames[index], point->thresholds[index], value);
    point->thresholds[index] = value;
    point->overTime[index] = 0;
}

// Clearing allowedLayers also ends the hold that keeps a point on three layers in
// ZelPaceEvaluateOperatingPoint.
void ResetPoint(ZelPaceFrameRatePoint *point)
{
    ZelH264OperatingModeConstructDefault(&point->operatingMode);
    point->allowedLayers = 0;
}

// Operating mode for a number of allowed layers; complexity is always High.
ZelH264OperatingMode DerivedMode(ZelUint32 layers, ZelBool lowBitRate)
{
    // The fields are complexity, rate and scalability. At normal bit rates one layer gives 2,1,0,
    // two give 2,2,1 and three give 2,2,2; low bit rate always sets rate to 0.
    ZelH264OperatingMode mode = {2, 0, 0};
    if (layers <= 1)
        mode.rate = lowBitRate ? 0 : 1;
    else if (layers == 2)
    {
        mode.rate = lowBitRate ? 0 : 2;
        mode.scalability = lowBitRate ? 2 : 1;
    }
    else
    {
        mode.rate = lowBitRate ? 0 : 2;
        mode.scalability = 2;
    }
    return mode;
}

// Turns the server's minimum bandwidth into the minimum bit rate to report, with headroom that
// depends on the level. A bwMin of 900,000 gives 1,000,000 at level 1 and 900,000 at level 2; at
// other levels 800,000 gives 1,000,000. A result under 50,000 is raised to it.
ZelUint32 LevelBitRate(ZelUint32 level, ZelUint32 bwMin)
{
    ZelUint64 bps;
    if (level == 1)
        bps = ((ZelUint64)bwMin * 100 + 40) / 90;
    else if (level == 2)
        bps = bwMin;
    else
        bps = ((ZelUint64)bwMin * 100 + 30) / 80;
    // Dividing by 0.8 or 0.9 can pass 32 bits for a large bwMin, so the value is capped before the
    // cast, which would otherwise wrap it to a small rate.
    if (bps > 0xFFFFFFFFull)
        bps = 0xFFFFFFFFull;
    return AtLeast50k((ZelUint32)bps);
}

// Holds the mutex for the enclosing scope, so early returns release it too. Nested use on one
// thread is normal here: ZelPaceSetMaxInputParams holds it while calling ZelPaceSetEncoderParams,
// which locks again and calls a third function that does the same.
class Locked
{
public:
    explicit Locked(ZelPace *pace) : pace_(pace) { ZelMutexLock(&pace_->lock); }
    ~Locked() { ZelMutexUnlock(&pace_->lock); }

private:
    ZelPace *pace_;
};
}  // namespace

ZelBool ZelPaceInfoIsResolutionChange(const ZelPaceInfo *info) { return info->resolutionChange != 0; }
ZelBool ZelPaceInfoIsFrameRateChange(const ZelPaceInfo *info) { return info->frameRateChange != 0; }
ZelBool ZelPaceInfoIsBitRateRangeChanged(const ZelPaceInfo *info) { return info->bitRateRangeChanged != 0; }
ZelBool ZelPaceInfoIsOperatingModeChange(const ZelPaceInfo *info) { return info->operatingModeChange != 0; }
ZelUint32 ZelPaceInfoGetWidth(const ZelPaceInfo *info) { return info->width; }
ZelUint32 ZelPaceInfoGetHeight(const ZelPaceInfo *info) { return info->height; }
ZelUint32 ZelPaceInfoGetFrameRate(const ZelPaceInfo *info) { return info->frameRate; }
// The pointer leads into the info itself, so it is good only as long as that info is, for a
// listener no longer than its call.
const ZelH264OperatingMode *ZelPaceInfoGetOperatingMode(const ZelPaceInfo *info) { return &info->operatingMode; }
ZelUint32 ZelPaceInfoGetMinBitRate(const ZelPaceInfo *info) { return info->minBitRate; }
ZelUint32 ZelPaceInfoGetMaxBitRate(const ZelPaceInfo *info) { return info->maxBitRate; }
ZelUint32 ZelPaceInfoGetPreviousWidth(const ZelPaceInfo *info) { return info->previousWidth; }
ZelUint32 ZelPaceInfoGetPreviousHeight(const ZelPaceInfo *info) { return info->previousHeight; }

const char *ZelPaceThresholdName(ZelUint32 index)
{
    return index < ZEL_PACE_THRESHOLDS ? kNames[index] : "error";
}

ZelPace *ZelPaceConstruct(ZelPace *pace, ZelAllocator *allocator)
{
    memset((void *)pace, 0, sizeof(ZelPace));
    pace->allocator = allocator;
    pace->numFrameRatePoints = ZEL_PACE_MAX_FRAME_RATE_POINTS;
    pace->numOperatingPoints = ZEL_PACE_MAX_OPERATING_POINTS;
    pace->targetBitRate = kNotGiven;
    ZelH264OperatingModeConstructDefault(&pace->currentMode);
    ZelH264OperatingModeConstructDefault(&pace->info.operatingMode);
    for (ZelUint32 i = 0; i < ZEL_PACE_MAX_OPERATING_POINTS; i++)
        for (ZelUint32 k = 0; k < ZEL_PACE_MAX_FRAME_RATE_POINTS; k++)
            ResetPoint(&pace->operatingPoints[i].points[k]);
    // The mutex has to exist before ZelPaceEncoderParamsReset below, which locks it. On failure
    // lockBuilt stays false from the memset, so ZelPaceDestruct leaves the mutex alone.
    if (ZelMutexConstruct(&pace->lock) == nullptr)
        return nullptr;
    pace->lockBuilt = ZEL_TRUE;
    ZelPaceEncoderParamsReset(pace);
    return pace;
}

void ZelPaceDestruct(ZelPace *pace)
{
    if (pace->lockBuilt)
        ZelMutexDestruct(&pace->lock);
    pace->lockBuilt = ZEL_FALSE;
}

void ZelPaceSetEnabled(ZelPace *pace, ZelBool on)
{
    Locked locked(pace);
    // Only the step from off to on starts the measurements afresh; enabling again while already
    // enabled keeps the flags and times gathered so far.
    if (on && !pace->enabled)
        ZelPaceEncoderParamsReset(pace);
    pace->enabled = on ? ZEL_TRUE : ZEL_FALSE;
}

void ZelPaceSetListener(ZelPace *pace, ZelPaceListener listener)
{
    Locked locked(pace);
    pace->listener = listener;
}

void ZelPaceSetListenerData(ZelPace *pace, void *data)
{
    Locked locked(pace);
    pace->listenerData = data;
}

void ZelPaceSetThreshLevel(ZelPace *pace, ZelUint32 level)
{
    Locked locked(pace);
    pace->requestedThreshLevel = level;
    // The requested level is stored in any case, as it decides whether frame rate is preferred
    // over resolution. The thresholds are rebuilt only when the level differs from the one they
    // were built for.
    if (level != pace->threshLevel)
        ZelPaceEncoderParamsUpdateThreshLevel(pace, level);
}

void ZelPaceSetLowRateHdMode(ZelPace *pace, ZelBool on)
{
    Locked locked(pace);
    pace->lowRateHdMode = on ? ZEL_TRUE : ZEL_FALSE;
}

void ZelPaceSetSingleResolutionMode(ZelPace *pace, ZelBool on)
{
    Locked locked(pace);
    if ((on != 0) != (pace->singleResolutionMode != 0))
    {
        pace->singleResolutionMode = on ? ZEL_TRUE : ZEL_FALSE;
        // Operating point 0 is the full input size, so a count of one leaves just that resolution
        // to choose from.
        pace->numOperatingPoints = on ? 1 : ZEL_PACE_MAX_OPERATING_POINTS;
    }
}

void ZelPaceSetMeasuredFrameRate(ZelPace *pace, ZelUint32 fps)
{
    Locked locked(pace);
    pace->currentFrameRate = fps;
}

void ZelPaceSetMeasured(ZelPace *pace)
{
    Locked locked(pace);
    pace->measured = ZEL_TRUE;
}

void ZelPaceCopyInfo(ZelPace *pace, ZelPaceInfo *out)
{
    Locked locked(pace);
    *out = pace->info;
}

// Forgets the running windows but keeps the flags, so decisions stay as they are until a new
// window has been measured. A lastEvaluation of 0 means that no window has begun.
void ZelPaceEncodeParamsResetHisteresis(ZelPace *pace)
{
    Locked locked(pace);
    PACE_LOG(ZEL_LOG_LEVEL_INFO, "PACE histeresis being reset");
    for (ZelUint32 j = 0; j < ZEL_PACE_THRESHOLDS; j++)
        pace->lastEvaluation[j] = 0;
    for (ZelUint32 i = 0; i < ZEL_PACE_MAX_OPERATING_POINTS; i++)
        for (ZelUint32 k = 0; k < ZEL_PACE_MAX_FRAME_RATE_POINTS; k++)
            for (ZelUint32 j = 0; j < ZEL_PACE_THRESHOLDS; j++)
                pace->operatingPoints[i].points[k].overTime[j] = 0;
}

// Goes further than the hysteresis reset: the flags return to their starting values as well, which
// can change the next decision at once. It covers the whole table, including points outside the
// current counts.
void ZelPaceEncoderParamsReset(ZelPace *pace)
{
    Locked locked(pace);
    ZelPaceEncodeParamsResetHisteresis(pace);
    for (ZelUint32 i = 0; i < ZEL_PACE_MAX_OPERATING_POINTS; i++)
        for (ZelUint32 k = 0; k < ZEL_PACE_MAX_FRAME_RATE_POINTS; k++)
            memcpy(pace->operatingPoints[i].points[k].flags, kInitialFlags, sizeof kInitialFlags);
}

void ZelPaceSetMaxNumberOfFrameRatePoints(ZelPace *pace, ZelUint32 count)
{
    Locked locked(pace);
    if (count == pace->numFrameRatePoints)
        return;
    // Every decision reads the last frame-rate point, so there is always one.
    if (count == 0)
    {
        PACE_LOG(ZEL_LOG_LEVEL_WARNING, "maxNumberOfFrameRatePoints of 0 refused; keeping %u fps",
                 pace->numFrameRatePoints);
        return;
    }
    const ZelUint32 wanted = count > ZEL_PACE_MAX_FRAME_RATE_POINTS ? ZEL_PACE_MAX_FRAME_RATE_POINTS : count;
    PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "maxNumberOfFrameRatePoints being updated from %u to %u fps",
             pace->numFrameRatePoints, wanted);
    pace->numFrameRatePoints = wanted;
}

void ZelPaceSetMaxInputParams(ZelPace *pace, ZelUint32 width, ZelUint32 height, ZelUint32 frameRate)
{
    Locked locked(pace);
    const ZelPaceOperatingPoint *current = &pace->operatingPoints[pace->currentOperatingPoint];
    // Saved before the loop below overwrites the table, since the comparison after it needs the
    // size that was current under the old input.
    const ZelUint32 oldWidth = current->width, oldHeight = current->height;
    pace->maxWidth = width;
    pace->maxHeight = height;
    pace->maxFrameRate = frameRate;
    PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "Max input parameters are being set: widthxheightxfps = %d/%d/%d", (int)width,
             (int)height, (int)frameRate);
    for (ZelUint32 i = 0; i < pace->numOperatingPoints; i++)
    {
        ZelPaceOperatingPoint *op = &pace->operatingPoints[i];
        // Each further point loses a quarter of each side, and both sides are rounded down to even
        // numbers. For 1280x720, point 1 is 960x540 and point 2 is 640x360. Sizes therefore fall
        // as the index rises, which the searches below rely on.
        op->width = ((4 - i) * width / 4) & ~1u;
        op->height = ((4 - i) * height / 4) & ~1u;
        op->points[0].frameRate = frameRate;
        // Half the input rate, rounded up: 30 gives 15 and 15 gives 8. Both rates must be set
        // before the thresholds are worked out from them.
        op->points[1].frameRate = (frameRate + 1) / 2;
        for (ZelUint32 k = 0; k < pace->numFrameRatePoints; k++)
        {
            // Ascending order matters here, because threshold 8 is computed from the threshold 7
            // just stored.
            for (ZelUint32 j = 0; j < ZEL_PACE_THRESHOLDS; j++)
                SetThreshold(pace, op, i, k, j);
            ResetPoint(&op->points[k]);
            const ZelUint32 pixels = op->width * op->height;
            // The limits fall at 320x180, which is 57,600 pixels, and 640x360, which is 230,400.
            // Anything smaller than the first gets one layer, sizes from the first up to just
            // under the second get two, and larger ones three.
            op->points[k].maxLayers = pixels < 57600 ? 1 : pixels > 230399 ? 3 : 2;
        }
    }
    const ZelPaceOperatingPoint *largest = &pace->operatingPoints[0];
    // No change is flagged when the size stayed the same or when there was none before, as on the
    // first call after construction.
    if ((oldWidth == largest->width && oldHeight == largest->height) || oldWidth == 0 || oldHeight == 0)
    {
        pace->info.previousWidth = largest->width;
        pace->info.previousHeight = largest->height;
        pace->info.resolutionChange = 0;
    }
    else
        pace->info.resolutionChange = 1;
    // The encoder may still run at its earlier size, so that size is looked up again in the new
    // table. The null mode leaves the current operating mode untouched.
    if (pace->lastWidth != 0 && pace->lastHeight != 0)
        ZelPaceSetEncoderParams(pace, pace->lastWidth, pace->lastHeight, pace->currentFrameRate,
                                pace->currentSpatialLayers, nullptr, ZEL_TRUE);
    else
        pace->currentOperatingPoint = 0;
    // Times measured against the old table do not count towards the new one, so every window
    // starts again with the next update.
    for (ZelUint32 j = 0; j < ZEL_PACE_THRESHOLDS; j++)
    {
        pace->lastEvaluation[j] = 0;
        pace->lastUpdate[j] = 0;
    }
    pace->maxInputSet = ZEL_TRUE;
    ZelPaceEncoderParamsReset(pace);
}

// Records what the encoder now runs with and finds the matching place in the table. The later
// decision compares itself with these values, so a recommendation keeps coming back until the
// encoder's new settings are reported here. Returns 0 when disabled, with size, frame rate and any
// mode stored but no point looked up, and 1 otherwise.
ZelUint32 ZelPaceSetEncoderParams(ZelPace *pace, ZelUint32 width, ZelUint32 height, ZelUint32 frameRate,
                                  ZelUint32 spatialLayers, const ZelH264OperatingMode *operatingMode,
                                  ZelBool resetHysteresis)
{
    Locked locked(pace);
    pace->currentFrameRate = frameRate;
    pace->encoderParamsSet = ZEL_TRUE;
    pace->lastWidth = width;
    pace->lastHeight = height;
    if (operatingMode != nullptr)
    {
        pace->info.operatingMode = *operatingMode;
        pace->currentMode = *operatingMode;
    }
    if (!pace->enabled)
        return 0;
    ZelBool found = ZEL_FALSE;
    for (ZelUint32 i = 0; i < pace->numOperatingPoints && !found; i++)
    {
        ZelPaceOperatingPoint *op = &pace->operatingPoints[i];
        if (op->width != width || op->height != height)
            continue;
        found = ZEL_TRUE;
        pace->currentOperatingPoint = i;
        ZelBool matched = ZEL_FALSE;
        for (ZelUint32 k = 0; k < pace->numFrameRatePoints && !matched; k++)
            if (op->points[k].frameRate - frameRate < 5)
            {
                op->frameRatePoint = k;
                matched = ZEL_TRUE;
            }
        if (!matched)
            PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "Frame rate mismatch, measured = %dfps, and input configuration @[0] = %dfps",
                     (int)frameRate, (int)op->points[0].frameRate);
    }
    pace->currentSpatialLayers = spatialLayers;
    if (resetHysteresis)
        ZelPaceEncodeParamsResetHisteresis(pace);
    // Without an exact size match the current operating point stays as it was, unless
    // ZelPaceSetMeasured was called; then the nearest point is chosen.
    if (!found && pace->measured)
    {
        PACE_LOG(ZEL_LOG_LEVEL_INFO, "resolution not in the list of supported resolutions. resolution = %dx%d",
                 (int)width, (int)height);
        // Sizes fall with the index, so the first point with no more pixels than the given size is
        // the closest from below. With a 1280x720 table, 800x450 has 360,000 pixels: 960x540 is
        // too large, and 640x360 is taken. If every point is larger, the last and smallest one
        // stands.
        ZelUint32 chosen = pace->numOperatingPoints - 1;
        for (ZelUint32 i = 0; i < pace->numOperatingPoints; i++)
            if (pace->operatingPoints[i].width * pace->operatingPoints[i].height <= width * height)
            {
                chosen = i;
                break;
            }
        pace->currentOperatingPoint = chosen;
        ZelPaceOperatingPoint *op = &pace->operatingPoints[chosen];
        ZelBool matched = ZEL_FALSE;
        // Takes the first rate not above the given one: with points at 30 and 15 fps, 24 gives the
        // 15 fps point. A rate below both falls back to point 0.
        for (ZelUint32 k = 0; k < pace->numFrameRatePoints && !matched; k++)
            if (op->points[k].frameRate <= frameRate)
            {
                op->frameRatePoint = k;
                matched = ZEL_TRUE;
            }
        if (!matched)
        {
            op->frameRatePoint = 0;
            PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "Frame rate mismatch, measured = %dfps, and input configuration @[0] = %dfps",
                     (int)frameRate, (int)op->points[0].frameRate);
        }
        PACE_LOG(ZEL_LOG_LEVEL_DEBUG,
                 "Current resolution/frame rate matches closest to the configuration. Resolution=%dx%d @%dfps, "
                 "input resolultion/framerate = %dx%d @%dfps, num SLs = %d",
                 (int)op->width, (int)op->height, (int)op->points[op->frameRatePoint].frameRate, (int)width,
                 (int)height, (int)frameRate, (int)spatialLayers);
    }
    return 1;
}

void ZelPaceEncoderParamsUpdateThreshLevel(ZelPace *pace, ZelUint32 level)
{
    Locked locked(pace);
    if (level == pace->threshLevel)
        return;
    PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "ThreshLevel being updated %u -> %u", pace->threshLevel, level);
    pace->threshLevel = level;
    // Holds 7 before 8, because 8 is derived from 7. Index 4 is left out, as its value does not
    // depend on the level. Only index 1 gets a new value; for the others the call just clears the
    // time counted so far.
    static const ZelUint32 kOrder[] = {1, 0, 5, 6, 7, 8, 2, 3};
    for (ZelUint32 i = 0; i < pace->numOperatingPoints; i++)
    {
        ZelPaceOperatingPoint *op = &pace->operatingPoints[i];
        PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "op resolution = %ux%u", op->width, op->height);
        for (ZelUint32 k = 0; k < pace->numFrameRatePoints; k++)
        {
            for (ZelUint32 index : kOrder)
                SetThreshold(pace, op, i, k, index);
            ResetPoint(&op->points[k]);
        }
    }
}

// Credits the time since the last update to the old value, the one in force during it, and once a
// window has run its length turns that time into a flag for each point. The new value is only
// compared with the old, to tell whether anything changed. Pass takeLock as false only with the
// lock already held. The result is always false.
ZelBool ZelPaceEncoderParamsUpdateWithHisteresis(ZelPace *pace, ZelUint32 value, ZelUint32 newValue,
                                                 ZelUint32 firstOp, ZelUint32 endOp, ZelUint32 frameRatePoints,
                                                 ZelUint32 firstIndex, ZelUint32 lastIndex,
                                                 ZelUint32 thresholdOverride, ZelBool takeLock, ZelTime now)
{
    if (takeLock)
        ZelMutexLock(&pace->lock);
    if (endOp > ZEL_PACE_MAX_OPERATING_POINTS)
        endOp = ZEL_PACE_MAX_OPERATING_POINTS;
    if (frameRatePoints > ZEL_PACE_MAX_FRAME_RATE_POINTS)
        frameRatePoints = ZEL_PACE_MAX_FRAME_RATE_POINTS;
    if (lastIndex >= ZEL_PACE_THRESHOLDS)
        lastIndex = ZEL_PACE_THRESHOLDS - 1;
    // An unchanged value needs no work until its window is over, as the time in between is
    // credited in one go later. A changed value must go through at once, so that the old value
    // gets its share before the caller replaces it.
    if (firstIndex > lastIndex ||
        (value == newValue && now - pace->lastEvaluation[firstIndex] <= ZEL_PACE_WINDOW))
    {
        if (takeLock)
            ZelMutexUnlock(&pace->lock);
        return ZEL_FALSE;
    }
    ZelBool newWindow[ZEL_PACE_THRESHOLDS] = {};
    for (ZelUint32 j = firstIndex; j <= lastIndex; j++)
    {
        // The first call for an index only opens its window; there is no earlier time to measure
        // from.
        if (pace->lastEvaluation[j] == 0)
        {
            newWindow[j] = ZEL_TRUE;
            continue;
        }
        const ZelTime elapsed = now - pace->lastEvaluation[j];
        for (ZelUint32 i = firstOp; i < endOp; i++)
            for (ZelUint32 k = 0; k < frameRatePoints; k++)
            {
                ZelPaceFrameRatePoint *point = &pace->operatingPoints[i].points[k];
                // An override of 0 means none, and the table is used.
                const ZelUint32 threshold = thresholdOverride != 0 ? thresholdOverride : point->thresholds[j];
                if (threshold < value)
                    point->overTime[j] += now - pace->lastUpdate[j];
                // Until the window is full, time is only added up and the flag keeps its last
                // verdict.
                if (elapsed < ZEL_PACE_WINDOW)
                    continue;
                // One window's worth: what lies beyond 20 s is taken off.
                point->overTime[j] -= elapsed - ZEL_PACE_WINDOW;
                // Over for more than 18 of the 20 s sets the flag, 10 s or less clears it, and
                // anything between leaves it alone, so a value hovering near a threshold does not
                // flip the decision. For example, a 25 s window spent over for 22 s counts as 17 s
                // after the subtraction, and the flag stays as it was.
                if (point->overTime[j] > 18000000000ll)
                {
                    point->flags[j] = 1;
                    PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "thresh op[%u]@%u fps histIdx[%s], over %u", i, point->frameRate,
                             kNames[j], threshold);
                }
                else if (point->overTime[j] <= 10000000000ll)
                {
                    point->flags[j] = 0;
                    PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "thresh op[%u]@%u fps histIdx[%s], under %u", i, point->frameRate,
                             kNames[j], threshold);
                }
                point->overTime[j] = 0;
            }
        if (elapsed >= ZEL_PACE_WINDOW)
            newWindow[j] = ZEL_TRUE;
    }
    // The times move on only after all points are done, since each of them needs the old
    // lastUpdate to measure its share.
    for (ZelUint32 j = firstIndex; j <= lastIndex; j++)
    {
        pace->lastUpdate[j] = now;
        if (newWindow[j])
            pace->lastEvaluation[j] = now;
    }
    if (takeLock)
        ZelMutexUnlock(&pace->lock);
    return ZEL_FALSE;
}

ZelBool ZelPaceEncoderParamsUpdateMinPixelRate(ZelPace *pace, ZelUint32 prMin)
{
    Locked locked(pace);
    if (!pace->enabled || !pace->prMinValid)
        return ZEL_FALSE;
    PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "minPixelRate update %u -> %u", pace->prMin, prMin);
    // Covers thresholds 0 and 1. It must run before prMin is replaced, because the time up to now
    // belongs to the old rate.
    ZelPaceEncoderParamsUpdateWithHisteresis(pace, pace->prMin, prMin, 0, pace->numOperatingPoints,
                                             pace->numFrameRatePoints, 0, 1, 0, ZEL_FALSE,
                                             ZelTimeGetCurrentMonotonicTime());
    pace->prMin = prMin;
    return ZEL_FALSE;
}

ZelBool ZelPaceEncoderParamsUpdateBWmin(ZelPace *pace, ZelUint32 bwMin)
{
    Locked locked(pace);
    if (!pace->enabled || !pace->bwMinValid)
        return ZEL_FALSE;
    PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "BWmin update %u -> %u", pace->lastBwMin, bwMin);
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // lastBwMin is kept apart from bwMin because ZelPaceSetServerParams stores the new bwMin
    // before calling here, while the elapsed time still belongs to the previous one.
    ZelPaceEncoderParamsUpdateWithHisteresis(pace, pace->lastBwMin, bwMin, 0, pace->numOperatingPoints,
                                             pace->numFrameRatePoints, 2, 3, 0, ZEL_TRUE, now);
    // Index 4 measures bwMin against the current target bit rate instead of a table value, so flag
    // 4 says that the minimum bandwidth was above the target for most of the window. Both calls
    // share one time stamp.
    ZelPaceEncoderParamsUpdateWithHisteresis(pace, pace->lastBwMin, bwMin, 0, pace->numOperatingPoints,
                                             pace->numFrameRatePoints, 4, 4, pace->targetBitRate, ZEL_TRUE, now);
    pace->lastBwMin = bwMin;
    return ZEL_FALSE;
}

ZelBool ZelPaceEncoderParamsUpdateTargetBitrate(ZelPace *pace, ZelUint32 bps)
{
    Locked locked(pace);
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (!pace->enabled ||
        (bps == pace->targetBitRate && now - pace->lastEvaluation[ZEL_PACE_TARGET_MAX_FOR_LOW_BITRATE_MODE] <=
                                           ZEL_PACE_WINDOW))
        return ZEL_FALSE;
    PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "targetBitrate update %u -> %u", pace->targetBitRate, bps);
    ZelUint32 newValue = bps;
    if (newValue == 0)
        newValue = pace->targetBitRate;
    if (newValue == 0)
        newValue = pace->operatingPoints[pace->currentOperatingPoint].points[0].thresholds[8];
    // Covers the four target bit rate thresholds, 5 to 8, with the old target as the value
    // credited; the new one takes its place only afterwards.
    ZelPaceEncoderParamsUpdateWithHisteresis(pace, pace->targetBitRate, newValue, 0, pace->numOperatingPoints,
                                             pace->numFrameRatePoints, 5, 8, 0, ZEL_FALSE, now);
    pace->targetBitRate = bps;
    return ZEL_FALSE;
}

void ZelPaceSetServerParams(ZelPace *pace, ZelUint32 resMinWidth, ZelUint32 resMinHeight, ZelUint32 resMaxWidth,
                            ZelUint32 resMaxHeight, ZelUint32 frMin, ZelUint32 frMax, ZelUint32 prMin,
                            ZelUint32 prMax, ZelUint32 bwMin, ZelUint32 bwMax)
{
    Locked locked(pace);
    // Repeated identical parameters change nothing. The first set always goes through, even if it
    // equals the zeroed fields.
    if (pace->serverParamsReceived && resMinWidth == pace->resMinWidth && resMinHeight == pace->resMinHeight &&
        resMaxWidth == pace->resMaxWidth && resMaxHeight == pace->resMaxHeight && frMin == pace->frMin &&
        frMax == pace->frMax && prMin == pace->prMin && prMax == pace->prMax && bwMin == pace->bwMin &&
        bwMax == pace->bwMax)
        return;
    PACE_LOG(ZEL_LOG_LEVEL_DEBUG,
             "\nPACE PARAM:\nRESmin = %ux%u  RESmax = %ux%u\nFRmin = %u  FRmax = %u\nPRmin = %u  PRmax = %u\nBWmin = "
             "%u  BWmax = %u\n",
             resMinWidth, resMinHeight, resMaxWidth, resMaxHeight, frMin, frMax, prMin, prMax, bwMin, bwMax);
    // The validity marks come first, because the update calls below test them and return early for
    // a limit that was not given.
    pace->resMinValid = Given(resMinWidth) && Given(resMinHeight);
    pace->resMaxValid = Given(resMaxWidth) && Given(resMaxHeight);
    pace->frMinValid = Given(frMin);
    pace->frMaxValid = Given(frMax);
    pace->prMinValid = Given(prMin);
    pace->prMaxValid = Given(prMax);
    pace->bwMinValid = Given(bwMin);
    pace->bwMaxValid = Given(bwMax);
    // Must compare before the stored limits are overwritten further down.
    if ((pace->bwMinValid && bwMin != pace->bwMin) || (pace->bwMaxValid && bwMax != pace->bwMax))
        pace->info.bitRateRangeChanged = 1;
    ZelPaceEncoderParamsUpdateMinPixelRate(pace, prMin);
    pace->resMinWidth = resMinWidth;
    pace->resMinHeight = resMinHeight;
    pace->resMaxWidth = resMaxWidth;
    pace->resMaxHeight = resMaxHeight;
    pace->frMin = frMin;
    pace->frMax = frMax;
    pace->prMax = prMax;
    if (pace->bwMinValid && bwMin != pace->bwMin)
    {
        pace->bwMin = bwMin;
        ZelPaceEncoderParamsUpdateBWmin(pace, bwMin);
    }
    pace->bwMax = bwMax;
    pace->serverParamsReceived = ZEL_TRUE;
}

// Works out the allowed layers for each frame-rate point of one resolution and reports the first
// usable one, which has the highest frame rate. Three levels, from pixel rate, target bit rate and
// bandwidth, index kAllowedLayers. Returns false, with firstUsablePoint at -1, when no point is
// usable.
ZelBool ZelPaceEvaluateOperatingPoint(ZelPace *pace, ZelUint32 operatingPoint, ZelUint32 prMin,
                                      ZelInt32 *firstUsablePoint, ZelBool *lowBitRate)
{
    Locked locked(pace);
    ZelPaceOperatingPoint *op = &pace->operatingPoints[operatingPoint];
    *firstUsablePoint = -1;
    *lowBitRate = ZEL_FALSE;
    for (ZelUint32 k = 0; k < pace->numFrameRatePoints; k++)
    {
        ZelPaceFrameRatePoint *point = &op->points[k];
        const ZelUint8 *f = point->flags;
        const ZelUint32 *t = point->thresholds;
        ZelUint32 prLevel = 1;
        if (pace->prMinValid)
        {
            prLevel = f[0] ? 0 : 1;
            // Going to level 2 is immediate, leaving it is slow. At 1280x720, 30 fps and level 0,
            // t[1] is 1,728,000, so a prMin of 1,000,000 forces three layers at once; a point
            // already on three stays there until flag 1 shows prMin over the threshold for most of
            // a window.
            if (prMin < t[1] || (point->allowedLayers == 3 && !f[1]))
                prLevel = 2;
        }
        ZelUint32 bwLevel = 0;
        // 64 bits, because seven times a threshold can pass the 32-bit range.
        const ZelUint64 target = pace->targetBitRate;
        if (pace->bwMinValid)
        {
            if (!f[3] && target > 7 * (ZelUint64)t[3])
                bwLevel = 2;
            else if (!f[2] && target > 3 * (ZelUint64)t[2])
                bwLevel = 1;
        }
        const ZelBool lowAllowed = !pace->bwMinValid || f[4];
        ZelBool low = ZEL_FALSE;
        ZelBool usable = ZEL_FALSE;
        ZelUint32 allowed = 2;
        // With this mode on, a target below the nominal rate keeps the resolution: the point is
        // always usable, at low bit rate, and the table and the test of flag 5 are passed over.
        if (pace->lowRateHdMode && !f[6])
        {
            low = ZEL_TRUE;
            allowed = prLevel == 0 && lowAllowed ? 1 : 2;
            usable = ZEL_TRUE;
        }
        else
        {
            ZelUint32 rateLevel = f[8] ? 2 : f[7] ? 1 : 0;
            // Low bit rate mode outside the HD mode needs one layer to be permitted and the target
            // to be under nominal. Both levels go to 0, which selects the table entry for a single
            // layer.
            if (prLevel == 0 && lowAllowed && !f[6])
            {
                rateLevel = 0;
                bwLevel = 0;
                low = ZEL_TRUE;
            }
            // A target under 60% of nominal rules this size out, so the search moves to a smaller
            // one. The last point is exempt, as nothing smaller is left.
            if (!f[5] && operatingPoint + 1 != pace->numOperatingPoints)
                allowed = 2;
            else
            {
                // Pixel-rate level 1, rate level 2 and bandwidth level 0 give 2 layers. With rate
                // level 0 instead the entry is 0, and the point is not usable.
                allowed = kAllowedLayers[prLevel][rateLevel][bwLevel];
                if (allowed > point->maxLayers)
                    allowed = point->maxLayers;
                usable = allowed != 0;
                if (!usable)
                    allowed = 2;
            }
        }
        // Stored for unusable points too, as 2, which is what the best-effort choice then runs
        // with. The loop goes on after the first usable point because the next evaluation reads
        // this field of every point.
        point->allowedLayers = allowed;
        if (usable && *firstUsablePoint < 0)
        {
            *firstUsablePoint = (ZelInt32)k;
            *lowBitRate = low;
        }
    }
    return *firstUsablePoint >= 0;
}

// Tries the resolutions from large to small and keeps two candidates: the largest usable size, and
// the one with the highest frame rate. If 1280x720 is usable only at 15 fps and 960x540 at 30,
// preferFrameRate takes the second and otherwise the first wins. With nothing usable it returns
// false and gives the smallest size at the lowest rate.
ZelBool ZelPaceFindAllowedSLsBasedOnEncoderParams(ZelPace *pace, ZelBool preferFrameRate, ZelBool *resolutionChange,
                                                  ZelUint32 *operatingPoint, ZelUint32 *frameRatePoint,
                                                  ZelBool *lowBitRate)
{
    Locked locked(pace);
    const ZelUint32 count = pace->numOperatingPoints;
    // Leaves at least the last operating point to try, however high the minimum was set.
    const ZelUint32 skip = pace->gdMinOperatingPoint < count - 1 ? pace->gdMinOperatingPoint : count - 1;
    for (ZelUint32 i = 0; i < skip; i++)
        for (ZelUint32 k = 0; k < pace->numFrameRatePoints; k++)
        {
            ZelPaceOperatingPoint *op = &pace->operatingPoints[i];
            // A skipped point loses its stored layers, so the three-layer hold does not survive
            // until it is tried again.
            op->points[k].allowedLayers = 0;
            PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "not trying operating point[%u] framerate [%u] of resolution %u x %u", i,
                     op->points[k].frameRate, op->width, op->height);
        }
    ZelInt32 first = -1, best = -1, firstK = 0, bestK = 0;
    ZelBool firstLow = ZEL_FALSE, bestLow = ZEL_FALSE;
    for (ZelUint32 i = skip; i < count; i++)
    {
        ZelInt32 k = -1;
        ZelBool low = ZEL_FALSE;
        if (!ZelPaceEvaluateOperatingPoint(pace, i, pace->prMin, &k, &low))
            continue;
        if (first < 0)
        {
            first = best = (ZelInt32)i;
            firstK = bestK = k;
            firstLow = bestLow = low;
        }
        else if (k < bestK)
        {
            best = (ZelInt32)i;
            bestK = k;
            bestLow = low;
        }
    }
    ZelBool found = first >= 0;
    if (!found)
    {
        *operatingPoint = count - 1;
        *frameRatePoint = pace->numFrameRatePoints - 1;
        *lowBitRate = ZEL_FALSE;
    }
    else if (preferFrameRate)
    {
        *operatingPoint = (ZelUint32)best;
        *frameRatePoint = (ZelUint32)bestK;
        *lowBitRate = bestLow;
    }
    else
    {
        *operatingPoint = (ZelUint32)first;
        *frameRatePoint = (ZelUint32)firstK;
        *lowBitRate = firstLow;
    }
    const ZelPaceOperatingPoint *chosen = &pace->operatingPoints[*operatingPoint];
    *resolutionChange = chosen->width != pace->lastWidth || chosen->height != pace->lastHeight;
    return found;
}

// Makes a decision and records how it differs from what the encoder last reported. Apart from the
// bit-rate range, the change marks are only set here and not cleared, so a change not yet
// delivered stays pending for ZelPaceUpdate.
void ZelPaceServerResponse(ZelPace *pace)
{
    Locked locked(pace);
    if (!pace->serverParamsReceived)
    {
        PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "Not processing PACE; PACE info has not yet been received from the server");
        return;
    }
    if (!pace->encoderParamsSet)
    {
        PACE_LOG(ZEL_LOG_LEVEL_DEBUG,
                 "Not processing PACE; PACE input parameters have not yet been set from the application");
        return;
    }
    ZelBool resolutionChange = ZEL_FALSE, low = ZEL_FALSE;
    ZelUint32 opIndex = 0, k = 0;
    const ZelBool found = ZelPaceFindAllowedSLsBasedOnEncoderParams(pace, pace->requestedThreshLevel == 2,
                                                                    &resolutionChange, &opIndex, &k, &low);
    // Set only once both kinds of parameters are there. Until then it stays 0 and ZelPaceUpdate
    // tries again on each call instead of waiting out the period.
    pace->lastResponse = ZelTimeGetCurrentMonotonicTime();
    ZelPaceInfo *info = &pace->info;
    if (pace->bwMinValid)
    {
        const ZelUint32 minimum = LevelBitRate(pace->threshLevel, pace->bwMin);
        if (minimum != info->minBitRate)
        {
            info->minBitRate = minimum;
            info->bitRateRangeChanged = 1;
        }
    }
    else
        info->bitRateRangeChanged = 0;
    const ZelPaceOperatingPoint *op = &pace->operatingPoints[opIndex];
    const ZelPaceFrameRatePoint *point = &op->points[k];
    info->previousWidth = pace->lastWidth;
    info->previousHeight = pace->lastHeight;
    info->frameRate = point->frameRate;
    const ZelUint32 difference = point->frameRate > pace->currentFrameRate ? point->frameRate - pace->currentFrameRate
                                                                           : pace->currentFrameRate - point->frameRate;
    // Small differences are tolerated: with a point at 30 fps, a current rate of 26 is left alone
    // and 25 asks for a change.
    if (difference > 4)
        info->frameRateChange = 1;
    info->width = op->width;
    info->height = op->height;
    if (!found)
        PACE_LOG(ZEL_LOG_LEVEL_INFO,
                 "No suitable mode has been found that satisfies all conditions decision is made to use the "
                 "best-effort mode");
    if (resolutionChange && (info->previousWidth != info->width || info->previousHeight != info->height))
    {
        info->resolutionChange = 1;
        PACE_LOG(ZEL_LOG_LEVEL_INFO, "Resolution change required from %dx%d @%dfps -> %dx%d @%dfps",
                 (int)info->previousWidth, (int)info->previousHeight, (int)pace->currentFrameRate, (int)info->width,
                 (int)info->height, (int)info->frameRate);
    }
    const ZelH264OperatingMode mode = DerivedMode(point->allowedLayers, low);
    // Compared with what ZelPaceSetEncoderParams last stored, not with the previous
    // recommendation.
    if (point->allowedLayers != pace->currentSpatialLayers || mode.rate != pace->currentMode.rate ||
        mode.scalability != pace->currentMode.scalability)
    {
        info->operatingMode = mode;
        PACE_LOG(ZEL_LOG_LEVEL_INFO, "Operating mode being changed to %d%d%d", (int)mode.complexity, (int)mode.rate,
                 (int)mode.scalability);
        info->operatingModeChange = 1;
    }
}

void ZelPaceUpdate(ZelPace *pace, const ZelUint32 *layerBitRates, ZelUint32 layerCount)
{
    (void)layerBitRates;
    (void)layerCount;
    ZelMutexLock(&pace->lock);
    if (!pace->enabled)
    {
        ZelMutexUnlock(&pace->lock);
        return;
    }
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (pace->lastResponse == 0 || now - pace->lastResponse > ZEL_PACE_DECISION_PERIOD)
    {
        // Feeding the stored values back in credits the time they have been in force and closes
        // windows that are due, even when no new value has come. It has to happen before the
        // decision, which reads the resulting flags.
        ZelPaceEncoderParamsUpdateMinPixelRate(pace, pace->prMin);
        ZelPaceEncoderParamsUpdateBWmin(pace, pace->bwMin);
        ZelPaceEncoderParamsUpdateTargetBitrate(pace, pace->targetBitRate);
        ZelPaceServerResponse(pace);
    }
    ZelPaceInfo *info = &pace->info;
    const ZelBool changed =
        info->resolutionChange || info->frameRateChange || info->operatingModeChange || info->bitRateRangeChanged;
    // Without a listener the marks stay set, so a pending change is delivered on the first update
    // after one is installed.
    if (!changed || pace->listener == nullptr)
    {
        ZelMutexUnlock(&pace->lock);
        return;
    }
    // The listener gets a copy after the lock is released: it calls back
    // into the plug-in, whose lock other threads take before this one.
    const ZelPaceInfo copy = *info;
    // Listener and data are read under the lock but used after it, so the data must outlive a call
    // that is already on its way.
    const ZelPaceListener listener = pace->listener;
    void *const data = pace->listenerData;
    // The copy above already carries the marks; clearing them here, still under the lock, delivers
    // each change once.
    if (info->resolutionChange)
    {
        info->resolutionChange = 0;
        PACE_LOG(ZEL_LOG_LEVEL_INFO, "\nPACE UPDATE: Resolution change to %u x %u recommended.", info->width,
                 info->height);
    }
    if (info->frameRateChange)
    {
        info->frameRateChange = 0;
        PACE_LOG(ZEL_LOG_LEVEL_INFO, "\nPACE UPDATE: Frame rate change to %u recommended.", info->frameRate);
    }
    if (info->operatingModeChange)
    {
        PACE_LOG(ZEL_LOG_LEVEL_DEBUG, "\nPACE UPDATE: Number of Layers change to %u recommended.",
                 info->operatingMode.scalability + 1);
        info->operatingModeChange = 0;
    }
    if (info->bitRateRangeChanged)
    {
        PACE_LOG(ZEL_LOG_LEVEL_DEBUG,
                 "\nPACE UPDATE: bitrate range has changed to be between %u bps and %u bps.\nInput minBw = %u bps, "
                 "maxBw = %u",
                 info->minBitRate, info->maxBitRate == 0 ? 0xFFFFFFFFu : info->maxBitRate, pace->bwMin, pace->bwMax);
        info->bitRateRangeChanged = 0;
    }
    // Releases one level of the recursive mutex, so the caller must not hold it, or the listener
    // would run with the lock still taken.
    ZelMutexUnlock(&pace->lock);
    listener(data, &copy);
}

// Moves the largest resolution the search may use. Event 1 forbids the current size and all larger
// ones, so from point 1 the minimum becomes 2, stopping at the last point; event 2 gives back one
// step. Other events do nothing, and the new limit shows at the next decision.
void ZelPaceSetGdParams(ZelPace *pace, ZelUint32 eventType, const ZelUint32 *firstValues,
                        const ZelUint32 *secondValues)
{
    (void)firstValues;
    (void)secondValues;
    Locked locked(pace);
    if (eventType == 1)
    {
        if (pace->currentOperatingPoint + 1 < pace->numOperatingPoints)
        {
            pace->gdMinOperatingPoint = pace->currentOperatingPoint + 1;
            PACE_LOG(ZEL_LOG_LEVEL_INFO, "GD (Downsample)- increasing the minOpIdx to %u", pace->gdMinOperatingPoint);
        }
        else
            pace->gdMinOperatingPoint = pace->numOperatingPoints - 1;
    }
    else if (eventType == 2 && pace->gdMinOperatingPoint != 0)
    {
        pace->gdMinOperatingPoint--;
        PACE_LOG(ZEL_LOG_LEVEL_INFO, "GD (Upsample)- decreasing the minOpIdx to %u", pace->gdMinOperatingPoint);
    }
}
