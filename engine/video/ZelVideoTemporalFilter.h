// The video temporal filter: a two-frame block filter applied in place to a
// YUV 4:2:0 image. Each complete macroblock (16 x 16 luma, two 8 x 8 chroma
// blocks) is blended with the same macroblock of the previous filtered
// picture through the kernel table's temporal blend: a sample that moved by
// at most the blend threshold becomes (7 x current + 9 x previous + 8) >> 4,
// any other sample is kept. A block whose level (the sum of its samples)
// changed by at most the level threshold counts as steady and is blended
// with the steady threshold, otherwise with the changed one; the thresholds
// are the encoder's preprocessing defaults. Columns and rows past the last
// complete macroblock are left as they are.
//
// The first picture, and the first after a change of size, passes
// unchanged and becomes the previous picture. A filter is used by one
// thread at a time.
#ifndef ZEL_VIDEO_TEMPORAL_FILTER_H
#define ZEL_VIDEO_TEMPORAL_FILTER_H

#include "ZelAllocator.h"
#include "ZelFilterKernels.h"
#include "ZelTypes.h"
#include "ZelYuv420Image.h"

typedef struct ZelVideoTemporalFilter
{
    ZelAllocator *allocator;
    ZelUint8 *previous;  // Y, then U, then V, each without padding; null before the first picture
    ZelUint32 size;      // bytes of previous
    ZelUint32 width;
    ZelUint32 height;
    ZelTemporalNoiseParameters parameters;
} ZelVideoTemporalFilter;

ZelVideoTemporalFilter *ZelVideoTemporalFilterConstruct(ZelVideoTemporalFilter *filter, ZelAllocator *allocator);
void ZelVideoTemporalFilterDestruct(ZelVideoTemporalFilter *filter);
// Forgets the previous picture: the next one passes unchanged.
void ZelVideoTemporalFilterReset(ZelVideoTemporalFilter *filter);
// Filters image in place (its planes are made exclusive first) and keeps
// the result as the previous picture. False, with the image unchanged and
// the filter reset, when the planes or the copy could not be made.
ZelBool ZelVideoTemporalFilterApply(ZelVideoTemporalFilter *filter, ZelYuv420Image *image);

#endif  // ZEL_VIDEO_TEMPORAL_FILTER_H
