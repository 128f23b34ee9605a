// ZelCaptureLineFilter: a motion-adaptive line filter for captured
// pictures. Each 16 x 16 luma block of a new picture is compared with the
// same block of the previous filtered picture; blocks that moved get their
// even rows replaced by the mean of their neighbours and their odd rows
// smoothed. The filter holds the previous picture itself.
//
// Owned by one capturer and called from its capture thread only; no lock.
#ifndef ZEL_CAPTURE_LINE_FILTER_H
#define ZEL_CAPTURE_LINE_FILTER_H

#include "ZelAllocator.h"
#include "ZelTypes.h"
#include "ZelYuv420Image.h"

typedef struct ZelCaptureLineFilter
{
    ZelInt32 current;  // -1 while no previous picture is held, else the image holding it
    ZelYuv420Image images[2];
    ZelUint8 changeLimit;             // 4
    ZelUint16 levelThreshold;         // 256
    ZelUint8 changeThresholdSteady;   // 10
    ZelUint8 changeThresholdChanged;  // 2
    ZelUint32 differenceSumLimit;     // 1024
    ZelUint8 scratch[16 * 16];
} ZelCaptureLineFilter;

// Two default images on allocator; null when one cannot be built.
ZelCaptureLineFilter *ZelCaptureLineFilterConstruct(ZelCaptureLineFilter *filter, ZelAllocator *allocator);
void ZelCaptureLineFilterDestruct(ZelCaptureLineFilter *filter);
// Filters the image's luma in place against the previous picture and keeps
// the result as the next previous picture. The first picture, and the first
// after a size change, pass unchanged. False (state kept, image unchanged)
// when the held pictures cannot be made exclusive or writable.
ZelBool ZelCaptureLineFilterProcess(ZelCaptureLineFilter *filter, ZelYuv420Image *image);

#endif  // ZEL_CAPTURE_LINE_FILTER_H
