// ZelVideoCapability: one capture mode of a camera (media format, width,
// height, frame interval in nanoseconds), and the start configuration of a
// capturer; a plain value copied by value. ZelVector_ZelVideoCapability holds
// a capturer's modes, sorted by ZelVideoCapabilityLessThan.
#ifndef ZEL_VIDEO_CAPABILITY_H
#define ZEL_VIDEO_CAPABILITY_H

#include "ZelMediaFormat.h"
#include "ZelTypes.h"
#include "ZelVector.h"

typedef struct ZelVideoCapability
{
    ZelMediaFormat format;
    ZelUint32 width;
    ZelUint32 height;
    ZelTime frameInterval;  // ns; the frame rate is 1e9 / interval
} ZelVideoCapability;

// 30 frames per second, what an interval of 0 stands for.
#define ZEL_VIDEO_CAPABILITY_DEFAULT_INTERVAL ((ZelTime)33333333)

// An interval of 0 becomes 33,333,333 ns. Returns the capability.
ZelVideoCapability *ZelVideoCapabilityConstruct(ZelVideoCapability *capability, const ZelMediaFormat *format,
                                                ZelUint32 width, ZelUint32 height, ZelTime frameInterval);
ZelVideoCapability *ZelVideoCapabilityConstructCopy(ZelVideoCapability *capability, const ZelVideoCapability *other);
ZelVideoCapability *ZelVideoCapabilityAssign(ZelVideoCapability *capability, const ZelVideoCapability *other);
void ZelVideoCapabilityDestruct(ZelVideoCapability *capability);

const ZelMediaFormat *ZelVideoCapabilityGetFormat(const ZelVideoCapability *capability);
ZelUint32 ZelVideoCapabilityGetWidth(const ZelVideoCapability *capability);
ZelUint32 ZelVideoCapabilityGetHeight(const ZelVideoCapability *capability);
ZelTime ZelVideoCapabilityGetFrameInterval(const ZelVideoCapability *capability);
// 1,000,000,000 / interval (64-bit integer division); 0 for an interval of 0.
ZelInt64 ZelVideoCapabilityGetFrameRate(const ZelVideoCapability *capability);

// All four fields equal.
ZelBool ZelVideoCapabilityEqual(const ZelVideoCapability *a, const ZelVideoCapability *b);
// Smaller height first, then smaller width, then the longer interval (the
// lower rate), then the media-format order.
ZelBool ZelVideoCapabilityLessThan(const ZelVideoCapability *a, const ZelVideoCapability *b);

ZEL_VECTOR_DECLARE_PLAIN(ZelVideoCapability)

// Sorts ascending by ZelVideoCapabilityLessThan and removes adjacent equal
// entries.
void ZelVideoCapabilitySortUnique(ZelVector_ZelVideoCapability *capabilities);

#endif  // ZEL_VIDEO_CAPABILITY_H
