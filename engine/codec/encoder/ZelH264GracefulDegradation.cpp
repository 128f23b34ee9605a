/*
 * Lowers or raises the encoder's load in steps and tells the application when another input size
 * would suit the stream. A ladder combines spatial levels, which switch off time slots of
 * enhancement layers, with a temporal level, which drops whole frames. Level decisions move along
 * the ladder from the frame QP or the buffer level, while the frame-drop, rate-scaling and buffer
 * methods read the resulting temporal levels. Several of them compare the current temporal level
 * with the previous one, so the previous level has to be saved before each decision. A separate
 * running average of the base layer's QP drives the resolution signals. In both scales a larger
 * number means more reduction.
 */
#include "ZelH264GracefulDegradation.h"

#include <cassert>

#include "ZelLog.h"

namespace {

// The arguments are evaluated only when the category and level are enabled, so they must not have
// side effects. The do-while form makes the macro one statement, which the unbraced if statements
// further down depend on.
#define GD_LOG(level, ...)                                                                                  \
    do                                                                                                      \
    {                                                                                                       \
        const ZelInt32 gdCategory = ZelH264EncoderStsLogCategory();                                         \
        if (gdCategory >= 0 && ZelLogIsEnabled(level, gdCategory))                                         \
            ZelLogPrintf(level, gdCategory, "ZelH264GracefulDegradation", __LINE__, __func__, __VA_ARGS__); \
    } while (0)

#ifndef NDEBUG
// Debug check of the ladder's rules: levels stay in range, layer 0 keeps all its slots, and with a
// single layer the spatial level stays at its highest setting.
void CheckLadder(const ZelH264GdState *gd)
{
    assert(gd->layerCount >= 1 && gd->layerCount <= ZEL_GD_MAX_LAYERS);
    assert(gd->temporalLevel <= 3 && gd->previousTemporalLevel <= 3);
    assert(gd->spatialLevel[0] == gd->highestSpatialLevel[0] || gd->layerCount > 1);
    for (ZelUint32 i = 0; i < gd->layerCount; i++)
        assert(gd->spatialLevel[i] <= 2);
    for (int t = 0; t < 4; t++)
        assert(gd->slotFlags[0][t] == 1);
    assert(gd->history.start < ZEL_GD_HISTORY_SIZE && gd->history.newest < ZEL_GD_HISTORY_SIZE);
}
#else
void CheckLadder(const ZelH264GdState *) {}
#endif

// Level 0 keeps all four slots, level 1 drops slot 3, and level 2 drops slots 2 and 3. Layer 0 is
// left alone because the other layers build on it.
void ZelGdSetLayerFlags(ZelH264GdState *gd, ZelUint32 layer)
{
    if (layer == 0)
        return;
    const ZelUint32 level = gd->spatialLevel[layer];
    gd->slotFlags[layer][0] = 1;
    gd->slotFlags[layer][1] = 1;
    gd->slotFlags[layer][2] = level < 2;
    gd->slotFlags[layer][3] = level < 1;
}

// Stepping down raises the number. A level already beyond the limit, possible after the limit was
// changed, is brought back to it.
ZelUint32 StepDownOne(ZelUint32 level, ZelUint32 lowest)
{
    return level < lowest ? level + 1 : lowest;
}

ZelUint32 StepUpOne(ZelUint32 level, ZelUint32 highest)
{
    return level > highest ? level - 1 : highest;
}

// Zero becomes 1 and anything above the limit becomes the limit, so 60 with a limit of 50 gives
// 50.
ZelUint32 ClampQp(ZelUint32 qp, ZelUint32 high)
{
    return qp > high ? high : (qp < 1 ? 1 : qp);
}

void Signal(ZelH264GdState *gd, const ZelGdEncoderView *encoder, ZelUint32 signal)
{
    static const char *const kTexts[3] = {"GD - Signalling for maintaining of the current input image size",
                                          "GD - Signalling for downsample of the input image",
                                          "GD - Signalling for upsample of the input image"};
    // State and signal are filled in before the call, so the callback sees the new values. The
    // state changes even when no callback is registered.
    gd->resolutionState = signal;
    gd->signal.signal = signal;
    gd->signal.width = encoder->width;
    gd->signal.height = encoder->height;
    if (gd->callback)
    {
        gd->callback(&gd->signal, gd->userData);
        GD_LOG(ZEL_LOG_LEVEL_DEBUG, "%s", kTexts[signal]);
        // The first signal stays owed until a callback has really received a maintain signal, so
        // one registered late still gets it.
        if (signal == ZEL_GD_SIGNAL_MAINTAIN)
            gd->firstSignalOwed = 0;
    }
}

}  // namespace

// Starts with nothing reduced. By default the ladder has one spatial step per temporal level and
// three temporal steps.
void ZelGdConstruct(ZelH264GdState *gd, ZelUint32 layerCount)
{
    static const ZelUint32 kMiddle[4] = {37, 37, 39, 40}, kHigh[4] = {44, 44, 46, 48};
    gd->layerCount = layerCount < 1 ? 1 : (layerCount > ZEL_GD_MAX_LAYERS ? ZEL_GD_MAX_LAYERS : layerCount);
    for (ZelUint32 i = 0; i < ZEL_GD_MAX_LAYERS; i++)
    {
        gd->spatialLevel[i] = 0;
        gd->lowestSpatialLevel[i] = 1;
        gd->highestSpatialLevel[i] = 0;
        for (int t = 0; t < 4; t++)
            gd->slotFlags[i][t] = 1;
    }
    gd->temporalLevel = 0;
    gd->lowestTemporalLevel = 3;
    gd->highestTemporalLevel = 0;
    gd->previousTemporalLevel = 0;
    for (ZelUint32 i = 0; i < ZEL_GD_HISTORY_SIZE; i++)
        gd->history.entries[i] = 1;
    // Equal indices mean an empty history. The entries were preset to 1, so looking back past the
    // first frames reads them as encoded.
    gd->history.start = gd->history.newest = 0;
    gd->paused = 0;
    // Halfway between the two triggers in ZelGdCalculateNextLevel_, which steps down at 0 or less
    // and up above 5.
    gd->counter = 3;
    gd->rateCase = 4;
    for (int t = 0; t < 4; t++)
    {
        gd->middleQp[t] = kMiddle[t];
        gd->highQp[t] = kHigh[t];
        gd->lowQp[t] = 30;
    }
    gd->resolutionState = 0;
    gd->qpAverage = 50000;
    gd->signal = ZelH264GdResolutionSignal{0, 0, 0};
    gd->callback = nullptr;
    gd->userData = nullptr;
    gd->firstSignalOwed = 1;
    gd->active = 0;
    CheckLadder(gd);
}

void ZelGdResetCallback(ZelH264GdState *gd)
{
    gd->callback = nullptr;
    gd->userData = nullptr;
    gd->resolutionState = 0;
}

void ZelGdRegisterCallback(ZelH264GdState *gd, ZelH264GdCallback callback, void *userData)
{
    gd->callback = callback;
    gd->userData = userData;
}

void ZelGdResolutionStateReset(ZelH264GdState *gd)
{
    gd->qpAverage = 50000;
    gd->resolutionState = 0;
    gd->signal.signal = 0;
    gd->firstSignalOwed = 1;
}

// Reopens every slot and restarts the counter and the QP average. Levels, limits and the frame
// history are kept.
void ZelGdRearm(ZelH264GdState *gd)
{
    for (ZelUint32 i = 0; i < ZEL_GD_MAX_LAYERS; i++)
        for (int t = 0; t < 4; t++)
            gd->slotFlags[i][t] = 1;
    gd->counter = 3;
    ZelGdResolutionStateReset(gd);
    CheckLadder(gd);
}

ZelUint32 ZelGdSetHighestSpatialLevel(ZelH264GdState *gd, ZelUint32 layer, ZelUint32 level)
{
    // Setting the same value again does nothing, so a repeated call does not undo steps already
    // taken. A new value also becomes the current level at once.
    if (layer < ZEL_GD_MAX_LAYERS && level != gd->highestSpatialLevel[layer])
    {
        gd->highestSpatialLevel[layer] = gd->spatialLevel[layer] = level;
        ZelGdSetLayerFlags(gd, layer);
    }
    CheckLadder(gd);
    return 0;
}

ZelUint32 ZelGdSetLowestSpatialLevel(ZelH264GdState *gd, ZelUint32 layer, ZelUint32 level)
{
    if (layer < ZEL_GD_MAX_LAYERS)
        gd->lowestSpatialLevel[layer] = level;
    return 0;
}

ZelUint32 ZelGdSetLowestTemporalLevel(ZelH264GdState *gd, ZelUint32 level)
{
    if (level != gd->lowestTemporalLevel)
    {
        // A tighter limit pulls the current level with it: level 3 under a new limit of 1 becomes
        // 1. A looser limit leaves the current level where it is.
        if ((ZelInt32)gd->temporalLevel > (ZelInt32)level)
            gd->temporalLevel = level;
        gd->lowestTemporalLevel = level;
    }
    CheckLadder(gd);
    return 0;
}

void ZelGdSetMiddleQpThreshold(ZelH264GdState *gd, ZelUint32 slot, ZelUint32 qp)
{
    gd->middleQp[slot & 3] = ClampQp(qp, 50);
}

void ZelGdSetHighQpThreshold(ZelH264GdState *gd, ZelUint32 slot, ZelUint32 qp)
{
    gd->highQp[slot & 3] = ClampQp(qp, 50);
}

void ZelGdSetLowQpThreshold(ZelH264GdState *gd, ZelUint32 slot, ZelUint32 qp)
{
    gd->lowQp[slot & 3] = ClampQp(qp, 49);
}

// Uses up the top layer's spatial steps first, then takes one temporal step and restores the
// spatial levels. With two layers and the default limits, spatial/temporal runs 0/0, 1/0, 0/1,
// 1/1, 0/2 and so on to 1/3, where further calls change nothing.
void ZelGdStepDown(ZelH264GdState *gd)
{
    // Only enhancement layers thin their slots: the step up never visits
    // layer 0, so with a single layer a spatial step down could not be
    // undone, and the ladder goes straight to the temporal level.
    const ZelUint32 top = gd->layerCount - 1;
    if (top != 0 && gd->spatialLevel[top] != gd->lowestSpatialLevel[top])
    {
        gd->spatialLevel[top] = StepDownOne(gd->spatialLevel[top], gd->lowestSpatialLevel[top]);
        ZelGdSetLayerFlags(gd, top);
    }
    else if (gd->temporalLevel != gd->lowestTemporalLevel)
    {
        gd->temporalLevel = StepDownOne(gd->temporalLevel, gd->lowestTemporalLevel);
        for (ZelUint32 i = 1; i < gd->layerCount; i++)
        {
            gd->spatialLevel[i] = gd->highestSpatialLevel[i];
            ZelGdSetLayerFlags(gd, i);
        }
    }
    CheckLadder(gd);
}

// Makes one step per call, starting with the lowest enhancement layer that is still reduced.
void ZelGdStepUp(ZelH264GdState *gd)
{
    for (ZelUint32 i = 1; i < gd->layerCount; i++)
        if (gd->spatialLevel[i] != gd->highestSpatialLevel[i])
        {
            gd->spatialLevel[i] = StepUpOne(gd->spatialLevel[i], gd->highestSpatialLevel[i]);
            ZelGdSetLayerFlags(gd, i);
            CheckLadder(gd);
            return;
        }
    if (gd->temporalLevel != gd->highestTemporalLevel)
    {
        gd->temporalLevel = StepUpOne(gd->temporalLevel, gd->highestTemporalLevel);
        for (ZelUint32 i = 1; i < gd->layerCount; i++)
        {
            // Going back a temporal level re-enters it at its most reduced spatial setting, so 0/1
            // returns to 1/0 and not straight to 0/0.
            gd->spatialLevel[i] = gd->lowestSpatialLevel[i];
            ZelGdSetLayerFlags(gd, i);
        }
    }
    CheckLadder(gd);
}

ZelBool ZelGdIsSlotDisabled(const ZelH264GdState *gd, ZelUint32 layer, ZelUint32 slot)
{
    return layer < ZEL_GD_MAX_LAYERS && gd->slotFlags[layer][slot & 3] == 0;
}

ZelRcGdView ZelGdView(const ZelH264GdState *gd)
{
    return ZelRcGdView{gd->temporalLevel, gd->highestTemporalLevel, gd->rateCase};
}

// Advances a ring buffer. The start moves on as soon as the slot after the newest would meet it,
// so the distance between them never exceeds ZEL_GD_HISTORY_SIZE - 2.
void ZelGdFrameHistoryPush(ZelGdFrameHistory *h, ZelUint8 encoded)
{
    h->newest = (h->newest + 1) % ZEL_GD_HISTORY_SIZE;
    if ((h->newest + 1) % ZEL_GD_HISTORY_SIZE == h->start)
        h->start = (h->start + 1) % ZEL_GD_HISTORY_SIZE;
    h->entries[h->newest] = encoded;
}

ZelUint8 ZelGdFrameHistoryAt(const ZelGdFrameHistory *h, ZelUint32 n)
{
    // Position 0 is the newest entry. The size is added before subtracting so the unsigned value
    // cannot wrap: in a ring of 8 with newest at 1, n = 3 gives (1 + 8 - 3) % 8 = 6.
    return h->entries[(h->newest + ZEL_GD_HISTORY_SIZE - n % ZEL_GD_HISTORY_SIZE) % ZEL_GD_HISTORY_SIZE];
}

ZelUint32 ZelGdFrameHistoryCountEncoded(const ZelGdFrameHistory *h, ZelUint32 n)
{
    const ZelUint32 held = (h->newest + ZEL_GD_HISTORY_SIZE - h->start) % ZEL_GD_HISTORY_SIZE;
    // Too short a history is reported as if every frame had been encoded.
    if (held < n)
        return n;
    // The two newest entries are left out, as the encoder has always
    // counted them.
    ZelUint32 dropped = 0;
    for (ZelUint32 k = 0; k < n; k++)
        dropped += ZelGdFrameHistoryAt(h, 2 + k) == 0;
    return n - dropped;
}

// Drops a frame while an encoded one is still too near: level 1 keeps one frame in two, level 2
// one in three and level 3 one in four. When the level has just gone down by one, the wider
// spacing of the previous level still applies. The method only reads the history; recording the
// outcome is up to the caller.
ZelBool ZelGdShouldDropFrame(const ZelH264GdState *gd)
{
    const bool h0 = ZelGdFrameHistoryAt(&gd->history, 0) != 0;
    const bool h1 = ZelGdFrameHistoryAt(&gd->history, 1) != 0;
    const bool h2 = ZelGdFrameHistoryAt(&gd->history, 2) != 0;
    const ZelUint32 previous = gd->previousTemporalLevel;
    switch (gd->temporalLevel)
    {
        case 1:
            return previous == 2 ? (h0 || h1) : h0;
        case 2:
            return previous == 3 ? (h0 || h1 || h2) : (h0 || h1);
        case 3:
            return h0 || h1 || h2;
        default:
            if (previous == 2)
                return h0 || h1;
            return previous == 1 && h0;
    }
}

// Divides by 2, 3 or 4, rounded to nearest: a rate of 30 becomes 15, 10 and 8. At the reduced
// levels the result is at least 1, while level 0 returns the rate untouched, even 0.
ZelUint32 ZelGdScaleFrameRate(const ZelH264GdState *gd, ZelUint32 rate)
{
    ZelUint32 scaled;
    switch (gd->temporalLevel)
    {
        case 1:
            scaled = (rate + 1) / 2;
            break;
        case 2:
            scaled = (2 * rate + 3) / 6;
            break;
        case 3:
            scaled = (rate + 2) / 4;
            break;
        default:
            return rate;
    }
    return scaled < 1 ? 1 : scaled;
}

ZelUint32 ZelGdFrameRateDivisor(const ZelH264GdState *gd)
{
    // The smaller of the two levels counts, so after a step from 1 to 2 the divisor is still 2
    // until the previous level catches up.
    const ZelUint32 m = gd->previousTemporalLevel < gd->temporalLevel ? gd->previousTemporalLevel : gd->temporalLevel;
    return m >= 1 && m <= 3 ? m + 1 : 1;
}

void ZelGdDrainBuckets(ZelH264RcState *const *layers, ZelUint32 count, const ZelUint32 *kbps, ZelUint32 frameRate)
{
    const ZelInt64 rate = frameRate ? frameRate : 1;
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelH264RcState *rc = layers[i];
        // The lower bound lies one hundredth beyond bufferLow: -10000 gives -10100.
        const ZelInt64 floor = rc->bufferLow + rc->bufferLow / 100;
        // One frame's share of the bit rate: 600 kbps at 30 frames per second takes out 20000
        // bits.
        rc->buffer -= (ZelInt64)kbps[i] * 1000 / rate;
        if (rc->buffer < floor)
            rc->buffer = floor;
    }
}

// Drains only for drops that the previous level's spacing would not have made. From level 1 to 2
// that is a drop that follows another; from 2 to 3 it is the third in a row. With equal levels
// nothing is drained.
void ZelGdDrainOnDroppedFrame(const ZelH264GdState *gd, ZelH264RcState *const *layers, ZelUint32 count,
                              const ZelUint32 *kbps, ZelUint32 frameRate)
{
    const bool h1Dropped = ZelGdFrameHistoryAt(&gd->history, 1) == 0;
    const bool h2Dropped = ZelGdFrameHistoryAt(&gd->history, 2) == 0;
    const ZelUint32 previous = gd->previousTemporalLevel;
    bool drain = false;
    switch (gd->temporalLevel)
    {
        case 1:
            drain = previous == 0;
            break;
        case 2:
            drain = previous == 0 || (previous == 1 && h1Dropped);
            break;
        case 3:
            drain = previous == 0 || (previous == 1 && h1Dropped) || (previous == 2 && h1Dropped && h2Dropped);
            break;
        default:
            break;
    }
    if (drain)
        ZelGdDrainBuckets(layers, count, kbps, frameRate);
}

ZelUint32 ZelGdChargeSkippedLayer(const ZelH264GdState *gd, ZelH264RcState *const *layers, ZelUint32 count,
                                  ZelUint32 layerIndex, ZelUint32 slot)
{
    (void)gd;
    // Read before count is checked, so layerIndex must be valid even when count is 0.
    const ZelH264RcState *skipped = layers[layerIndex];
    if (skipped->limitMode || count == 0)
        return 0;
    // The skipped slot's target is split evenly, and the division drops the remainder: 10000 bits
    // over 3 layers take 3333 from each. The floor of the skipped layer applies to all of them.
    const ZelInt64 share = skipped->target[slot & 3] / count;
    const ZelInt64 floor = skipped->bufferLow + skipped->bufferLow / 100;
    for (ZelUint32 i = 0; i < count; i++)
    {
        layers[i]->buffer -= share;
        if (layers[i]->buffer < floor)
            layers[i]->buffer = floor;
    }
    return 0;
}

ZelUint32 ZelGdDecidePictureType(ZelH264GdState *gd, ZelUint32 requested, ZelUint32 temporalMode, ZelUint32 cycle,
                                 ZelUint32 framesCoded, ZelUint32 frameRate, ZelUint32 *structureCounter)
{
    const ZelUint32 rate = ZelGdScaleFrameRate(gd, frameRate);
    // Set before the early returns, so it follows the mode for every frame; only the low-rate case
    // below overrides it.
    gd->rateCase = temporalMode;
    if (framesCoded == 0 || requested == 3)
        return 3;
    if (temporalMode != 4)
        return 0;
    // At 10 frames per second or less an odd counter moves on to the next even value. With a rate
    // of 30 at temporal level 2, a counter of 3 becomes 4, and a cycle of 4 then returns 1 for
    // this very frame.
    if (rate <= 10 && (*structureCounter & 1u))
    {
        ++*structureCounter;
        gd->rateCase = 2;
    }
    return cycle != 0 && cycle == *structureCounter ? 1 : requested;
}

ZelUint32 ZelGdCalculateNextLevel_(ZelH264GdState *gd, ZelUint32 layerIndex, ZelUint32 slot, const ZelH264RcState *rc)
{
    if (rc->method == 3)
    {
        // Saved before any step, because the drop and drain decisions compare the old level with
        // the new one.
        gd->previousTemporalLevel = gd->temporalLevel;
        // The gap between the two limits prevents constant switching. With bufferHigh 1000 and
        // groupBits 500 it steps down above 2500, up below 1500, and holds in between.
        if (rc->buffer > rc->groupBits + 2 * rc->bufferHigh)
            ZelGdStepDown(gd);
        else if (rc->buffer < 2 * rc->bufferHigh - rc->groupBits)
            ZelGdStepUp(gd);
        return 0;
    }
    const ZelUint32 top = gd->layerCount - 1;
    const ZelUint32 spatialBefore = gd->spatialLevel[top];
    const ZelUint32 temporalBefore = gd->temporalLevel;
    // A dropped frame has no new QP to judge, and only layer 0 steers the ladder.
    if (ZelGdFrameHistoryAt(&gd->history, 0) == 0 || layerIndex != 0)
        return 0;

    gd->previousTemporalLevel = gd->temporalLevel;
    const ZelUint32 t = slot & 3;
    const ZelUint32 q = rc->modelQp;
    // With the default slot-0 thresholds a QP of 45 counts -2, 40 counts -1, 33 counts 0 and 25
    // counts +1. From a counter of 3, two frames at 45 reach -1 and step down, while three at 25
    // reach 6 and step up.
    int change = 0;
    if (q > gd->highQp[t])
        change = -2;
    else if (q > gd->middleQp[t])
        change = -1;
    else if (q < gd->lowQp[t])
        change = 1;
    gd->counter += change;

    // Only a slot-0 frame acts on the counter; the other slots only move it,
    // so that a run of expensive enhancement frames steps at the next
    // base frame.
    bool down = false;
    if (t == 0)
    {
        // The current frame must point the same way as the step, so a base frame with a neutral QP
        // does not trigger one, whatever the counter says.
        if (change < 0 && gd->counter <= 0)
        {
            ZelGdStepDown(gd);
            gd->counter = 3;
            down = true;
        }
        else if (change > 0 && gd->counter > 5)
        {
            ZelGdStepUp(gd);
            gd->counter = 3;
        }
    }
    if (gd->spatialLevel[top] != spatialBefore || gd->temporalLevel != temporalBefore)
        GD_LOG(ZEL_LOG_LEVEL_DEBUG, "GD - %s level = %u/%u(Spatial/Temporal)", down ? "decreasing" : "increasing",
               gd->spatialLevel[top], gd->temporalLevel);
    if (gd->temporalLevel == gd->lowestTemporalLevel)
        GD_LOG(ZEL_LOG_LEVEL_DEBUG, "*********Dropping the max. number of frames**********");
    CheckLadder(gd);
    return 0;
}

void ZelGdResolutionChangeUpdate_(ZelH264GdState *gd, const ZelGdEncoderView *encoder, ZelUint32 slot)
{
    ZelUint32 v;
    // While paused every call counts as full load, whatever the slot, which pushes the average
    // towards downsampling.
    if (gd->paused)
        v = 100000;
    else
    {
        if (slot != 0)
            return;
        const ZelUint32 q = encoder->layer0FrameQp, low = encoder->layer0MinQp, high = encoder->layer0MaxQp;
        if (high == low)
            return;
        // The QP is placed on a scale of 0 to 100000 between its limits: 30 in a range of 10 to 50
        // becomes 50000. Equal limits were ruled out above, so the division cannot be by zero.
        GD_LOG(ZEL_LOG_LEVEL_DEBUG, "L0 QP = %u. Range = [%u, %u]", q, low, high);
        // A QP below the range (or an inverted range) would wrap around in
        // unsigned arithmetic and read as a huge value; it counts as 0.
        v = q <= low || high < low ? 0 : (ZelUint32)((ZelUint64)(q - low) * 100000 / (high - low));
    }
    // The averaging length grows with the frame rate, rounded up: 30 gives 6368 / 39 = 163. One
    // paused update then moves an average of 50000 to 50306. A rate of 0 gives n = 0, and the
    // average is left alone.
    const ZelUint64 n = ((ZelUint64)encoder->frameRate * 211 + 38) / 39;
    if (n != 0)
        gd->qpAverage = (ZelUint32)(((n - 1) * gd->qpAverage + v) / n);
    GD_LOG(ZEL_LOG_LEVEL_DEBUG, "Normalized L0 QP AVG = %u/%u", gd->qpAverage, 100000u);

    ZelUint32 signal = ZEL_GD_SIGNAL_MAINTAIN;
    // Between these two limits lies a wide neutral zone, so small movements of the average do not
    // flip the request.
    if (gd->qpAverage >= 77273)
        signal = ZEL_GD_SIGNAL_DOWNSAMPLE;
    else if (gd->qpAverage < 22727)
        signal = ZEL_GD_SIGNAL_UPSAMPLE;
    if (signal != ZEL_GD_SIGNAL_MAINTAIN)
    {
        // A change request goes out once on entering that state, not on every frame. Maintain is
        // sent when leaving such a state, or while the first signal is still owed.
        if (gd->resolutionState != signal)
            Signal(gd, encoder, signal);
    }
    else if (gd->resolutionState != 0 || gd->firstSignalOwed)
        Signal(gd, encoder, signal);
}
