#include "ZelH264EncBitRate.h"

#include "ZelH264RateControlModel.h"
#include "ZelLog.h"

namespace {

// Bits per second before the frame-rate and layer scaling.
ZelUint32 Scale(ZelUint32 r, ZelUint32 fps, ZelUint32 numSpatialLayers, ZelUint32 floor)
{
    if (fps > 30)
        r += ((fps - 30) * r + fps / 2) / fps;
    else if (fps < 30)
        r -= ((30 - fps) * r + 25) / 50;
    if (numSpatialLayers >= 3)
        r += (15 * r + 50) / 100;
    else if (numSpatialLayers < 2)
        r -= (13 * r + 50) / 100;
    if (r < floor)
        r = floor;
    return r / 1000;
}

ZelUint32 MacroblocksPerSecond(ZelUint32 width, ZelUint32 height)
{
    return width * height * 30 / 256;
}

}  // namespace

ZelUint32 ZelH264EncNominalBitRate(ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelUint32 numSpatialLayers)
{
    const ZelUint32 v = MacroblocksPerSecond(width, height);
    ZelUint32 r;
    if (v <= 2250)
        r = 50000 - ((2250 - v) / 1688) * 40000;
    else if (v <= 9000)
        r = 7 * v + 37000;
    else if (v <= 11880)
        r = 34 * v - 203920;
    else if (v <= 36000)
        r = 4 * v + 176000;
    else if (v <= 108000)
        r = 9 * v + 28000;
    else
        r = 6 * v + 442000;
    return Scale(r, fps, numSpatialLayers, 50000);
}

ZelUint32 ZelH264EncMaxBitRate(ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelUint32 numSpatialLayers)
{
    const ZelUint32 v = MacroblocksPerSecond(width, height);
    ZelUint32 r;
    if (v <= 2250)
        r = 230000 - ((2250 - v) / 1688) * 40000;
    else if (v <= 9000)
        r = 40 * v + 140000;
    else if (v <= 11880)
        r = 59 * v - 30920;
    else if (v <= 36000)
        r = 11 * v + 554000;
    else if (v <= 108000)
        r = 14 * v + 488000;
    else
        r = 14 * v + 598000;
    return Scale(r, fps, numSpatialLayers, 110000);
}

void ZelH264EncoderCalculateBitrate_(const ZelH264EncSLyrCfg *layers, const ZelUint32 *widths, const ZelUint32 *heights,
                            ZelUint32 count, ZelUint32 targetKbps, ZelUint32 frameRate, ZelBool frameRatePreference,
                            ZelUint32 *assigned)
{
    if (count == 0)
        return;
    ZelUint64 weights[8] = {};
    ZelUint64 total = 0;
    for (ZelUint32 i = 0; i < count && i < 8; i++)
    {
        ZelUint32 ratio = layers[i].qLyr[0].rc.rateRatio;
        if (ratio == 0)
            ratio = i == 0 ? 100 : 200;
        weights[i] = i == 0 ? ratio : weights[i - 1] * ratio / 100;
        total += weights[i];
    }
    if (total == 0)
        total = 1;
    const ZelUint32 topLimit = layers[count - 1].qLyr[0].rc.bitrateLimit;
    const ZelUint64 capped = topLimit != 0 && topLimit < targetKbps ? topLimit : targetKbps;
    for (ZelUint32 i = 0; i < count; i++)
        assigned[i] = (ZelUint32)(weights[i] * capped / total);

    // Layers with a limit of their own close a group whose rates must fit it.
    ZelUint32 groupStart = 0;
    ZelUint64 sum = 0, remainder = capped;
    bool limited = false;
    auto resplit = [&](ZelUint32 end, ZelUint64 amount) {
        ZelUint64 groupWeight = 0;
        for (ZelUint32 j = groupStart; j <= end; j++)
            groupWeight += weights[j];
        if (groupWeight == 0)
            return;
        for (ZelUint32 j = groupStart; j <= end; j++)
            assigned[j] = (ZelUint32)(weights[j] * amount / groupWeight);
    };
    for (ZelUint32 i = 0; i < count; i++)
    {
        const ZelUint32 limit = layers[i].qLyr[0].rc.bitrateLimit;
        if (limit != 0)
        {
            ZelUint32 nominal = ZelH264EncNominalBitRate(widths[i], heights[i], frameRate, 1);
            if (!frameRatePreference)
                nominal += (3 * nominal + 5) / 10;
            if (limit < nominal)
            {
                const ZelInt32 category = ZelH264EncoderStsLogCategory();
                if (category >= 0 && ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, category))
                    ZelLogPrintf(ZEL_LOG_LEVEL_INFO, category, __FILE__, __LINE__, __func__,
                                 "Target layer (sLyr %d) rate being limited to a bitrate value (%dkbps) lower than "
                                 "the nominal rate (%dkbps), limit being increased to the nominal rate",
                                 (int)i, (int)limit, (int)nominal);
            }
            const ZelUint64 b = limit < nominal ? nominal : limit;
            if (sum + assigned[i] > b)
            {
                resplit(i, b);
                remainder = capped > b ? capped - b : 0;
                groupStart = i + 1;
                sum = 0;
                limited = true;
            }
            else
                sum += assigned[i];
        }
        else if (limited && i + 1 == count)
            resplit(i, remainder);
        else
            sum += assigned[i];
    }
}

void ZelH264EncBitrateLimitQpRange(ZelUint32 rate, ZelUint32 nominal, ZelUint32 maximum, ZelBool frameRatePreference,
                                   ZelUint32 *minQp, ZelUint32 *maxQp)
{
    // Percentages of the way from the floor rate to the maximum below which
    // the ceiling is one QP higher.
    static const ZelInt64 kSteps[14] = {88, 77, 68, 60, 53, 46, 41, 36, 32, 28, 25, 22, 19, 17};
    ZelInt64 floorRate = nominal;
    ZelUint32 cap = 45;
    if (!frameRatePreference)
    {
        floorRate = (ZelInt64)nominal * 10 / 13;
        if (floorRate < 50)
            floorRate = 50;
        cap = 41;
    }
    const ZelInt64 span = (ZelInt64)maximum - floorRate;
    // The model keeps the maximum above the floor; a degenerate span reads
    // as a rate at the maximum.
    const ZelInt64 p = span > 0 ? ((ZelInt64)rate - floorRate) * 100 / span : 41;
    ZelUint32 ceiling;
    if (p < 0)
        ceiling = 48;
    else if (p >= 41)
        ceiling = 37;
    else
    {
        const ZelInt64 x = 10 * p / 4 - 12;
        ZelUint32 k = 0;
        while (k < 14 && kSteps[k] >= x)
            k++;
        ceiling = 37 + k < cap ? 37 + k : cap;
    }
    *minQp = 15;
    *maxQp = ceiling;
}
