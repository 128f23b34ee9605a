// Background detection's change threshold: every top-layer macroblock's
// measure of change against its reference goes into a persistent histogram,
// and the threshold below which a macroblock counts as still follows the
// histogram's main peak. And the zero-vector costs the motion decisions
// start from, which need nothing of the background map and so are measured
// band by band on the preprocessing stage's threads.
#ifndef ZEL_H264_ENC_BACKGROUND_H
#define ZEL_H264_ENC_BACKGROUND_H

#include "ZelH264EncLayer.h"
#include "ZelTypes.h"

#define ZEL_H264_BKG_HISTOGRAM_BINS 120u

// Kept across pictures; zero at construction.
typedef struct ZelH264EncBkgHistogram
{
    ZelUint32 bins[ZEL_H264_BKG_HISTOGRAM_BINS];
} ZelH264EncBkgHistogram;

// Adds the numMbs differences to the histogram, each at bin
// min(max(difference / 4 - 3, 0), 119); finds the first fullest bin from
// bin 1 on (the peak) and above it the first bin holding fewer than
// peak count x percent / 100. The new threshold is that bin x 4 + 32, at
// most 320 (also when no bin is that low). When the peak count exceeds
// twice numMbs every bin is divided by 4 afterwards.
ZelUint32 ZelH264EncBkgThreshold(ZelH264EncBkgHistogram *histogram, const ZelUint32 *differences, ZelUint32 numMbs,
                                 ZelUint32 percent);

// The SADs of the zero vector of macroblocks first..last (inclusive, cut to
// the layer) between the layer's source picture and reference 0 of its
// list, into their analysis records; nothing without either picture.
void ZelH264EncZeroVectorCosts(ZelH264EncLayer *layer, ZelUint32 first, ZelUint32 last);

#endif  // ZEL_H264_ENC_BACKGROUND_H
