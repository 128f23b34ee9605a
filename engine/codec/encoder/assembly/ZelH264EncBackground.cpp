#include "ZelH264EncBackground.h"

#include "ZelBlockKernels.h"
#include "ZelTsanAnnotate.h"

ZelUint32 ZelH264EncBkgThreshold(ZelH264EncBkgHistogram *histogram, const ZelUint32 *differences, ZelUint32 numMbs,
                                 ZelUint32 percent)
{
    ZelUint32 *bins = histogram->bins;
    for (ZelUint32 i = 0; i < numMbs; i++)
    {
        const ZelInt64 bin = (ZelInt64)(differences[i] / 4) - 3;
        bins[bin < 0 ? 0 : bin > 119 ? 119 : bin]++;
    }
    ZelUint32 peak = 1;
    for (ZelUint32 b = 2; b < ZEL_H264_BKG_HISTOGRAM_BINS; b++)
        if (bins[b] > bins[peak])
            peak = b;
    const ZelUint64 limit = (ZelUint64)bins[peak] * percent / 100;
    ZelUint32 threshold = 320;
    for (ZelUint32 b = peak + 1; b < ZEL_H264_BKG_HISTOGRAM_BINS; b++)
        if (bins[b] < limit)
        {
            threshold = b * 4 + 32;
            if (threshold > 320)
                threshold = 320;
            break;
        }
    if ((ZelUint64)bins[peak] > 2 * (ZelUint64)numMbs)
        for (ZelUint32 &count : histogram->bins)
            count /= 4;
    return threshold;
}

void ZelH264EncZeroVectorCosts(ZelH264EncLayer *layer, ZelUint32 first, ZelUint32 last)
{
    const ZelH264Picture *source = layer->sourcePicture;
    const ZelH264Picture *reference =
        layer->dpb != nullptr && layer->dpb->refList0Size > 0 ? layer->dpb->refList0[0] : nullptr;
    if (source == nullptr || reference == nullptr)
        return;
    for (ZelUint32 i = first; i <= last && i < layer->mbCount; i++)
    {
        const ZelH264MbRecord &mb = layer->macroblocks[i];
        // Both blocks as the race detector sees them: it does not check the
        // sum's kernel (ZelTsanAnnotate.h).
        ZelTsanReadRows(source->y + mb.sourceLumaOffset, source->lumaPitch, 16, 16);
        ZelTsanReadRows(reference->y + mb.lumaOffset, reference->lumaPitch, 16, 16);
        layer->analysis[i].zeroCost = ZelVideoSad16x16(source->y + mb.sourceLumaOffset, source->lumaPitch,
                                                       reference->y + mb.lumaOffset, reference->lumaPitch);
    }
}
