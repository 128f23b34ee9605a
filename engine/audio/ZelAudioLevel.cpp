/*
 * Measures the level of interleaved 16-bit PCM and scales its volume. The energy function finds
 * the loudest channel's mean square, through the kernels for one or two channels and in a plain
 * loop for more, and on request passes it to the dBFS conversion, a binary search in the constant
 * table. The volume function only checks and clamps its arguments before a kernel does the work.
 */
#include "ZelAudioLevel.h"

#include "ZelAudioKernels.h"

const ZelInt32 g_zelAudioLevelTable[ZEL_AUDIO_LEVEL_TABLE_SIZE] = {
    1,         1,         2,         2,         3,         3,          4,          5,          6,
    8,         10,        13,        16,        20,        25,         32,         40,         50,
    63,        79,        100,       126,       158,       200,        251,        316,        398,
    501,       631,       794,       1000,      1259,      1585,       1995,       2512,       3162,
    3981,      5012,      6310,      7943,      10000,     12589,      15849,      19953,      25119,
    31623,     39811,     50119,     63096,     79433,     100000,     125893,     158489,     199526,
    251189,    316228,    398107,    501187,    630957,    794328,     1000000,    1258925,    1584893,
    1995262,   2511886,   3162278,   3981072,   5011872,   6309573,    7943282,    10000000,   12589254,
    15848932,  19952623,  25118864,  31622777,  39810717,  50118723,   63095734,   79432823,   100000000,
    125892541, 158489319, 199526231, 251188643, 316227766, 398107171,  501187234,  630957344,  794328235,
    1000000000, 1258925412, 1584893192,
};

ZelInt32 ZelAudioEnergyToDbfs(ZelInt32 meanSquare)
{
    if (meanSquare <= 0)
        return -96;
    // Binary search for the largest k in 0 ... 91 with T[k] <= meanSquare;
    // T[0] = 1 <= meanSquare holds here.
    ZelInt32 lo = 0;
    ZelInt32 hi = 91;
    while (lo < hi)
    {
        // Rounding mid up is what ends the loop: with lo = 4 and hi = 5, a mid rounded down would
        // be 4, and lo = mid would change nothing.
        ZelInt32 mid = (lo + hi + 1) / 2;
        if (g_zelAudioLevelTable[mid] <= meanSquare)
            lo = mid;
        else
            hi = mid - 1;
    }
    // 1000 is T[30], so it gives -66. Equal entries resolve to the later one: a mean square of 1
    // ends at k = 1 and gives -95.
    return lo - 96;
}

ZelInt32 ZelAudioCalculateEnergy(const ZelInt16 *samples, ZelUint32 numSamples, ZelUint32 channels, ZelBool asDbfs)
{
    // Samples past the last whole frame are ignored: 5 samples in 2 channels are 2 frames.
    ZelUint32 frames = channels != 0 ? numSamples / channels : 0;
    if (samples == nullptr || frames == 0)
        return asDbfs ? -96 : 0;
    ZelInt64 loudest = 0;
    if (channels <= 2)
    {
        const ZelAudioKernels *kernels = ZelAudioGetKernels();
        ZelInt64 sums[2] = {0, 0};
        if (channels == 1)
            sums[0] = kernels->innerProduct64(samples, samples, frames);
        else
            kernels->sumSquaresStereo(samples, frames, sums);
        for (ZelUint32 c = 0; c < channels; c++)
            if (sums[c] / frames > loudest)
                loudest = sums[c] / frames;
        return asDbfs ? ZelAudioEnergyToDbfs((ZelInt32)loudest) : (ZelInt32)loudest;
    }
    for (ZelUint32 c = 0; c < channels; c++)
    {
        // A square is at most 2^30 and there are fewer than 2^32 frames, so the sum stays below
        // 2^62.
        ZelInt64 sum = 0;
        for (ZelUint32 i = 0; i < frames; i++)
        {
            ZelInt32 v = samples[(ZelUint64)i * channels + c];
            sum += v * v;
        }
        ZelInt64 mean = sum / frames;
        if (mean > loudest)
            loudest = mean;
    }
    // A 16-bit mean square is at most 2^30.
    return asDbfs ? ZelAudioEnergyToDbfs((ZelInt32)loudest) : (ZelInt32)loudest;
}

void ZelAudioApplyVolume(const ZelInt16 *source, ZelInt16 *destination, ZelUint32 count, ZelInt32 percent)
{
    if (source == nullptr || destination == nullptr)
        return;
    percent = percent < 0 ? 0 : percent > 32767 ? 32767 : percent;
    ZelAudioGetKernels()->applyVolume(source, destination, count, percent);
}
