// ZelVideoFrame: one picture on its way through the engine, a media sample
// labelled with its format plus geometry, pixel aspect ratio, times,
// rotation and the decoder's details.
//
// A "*420" frame owns one ZelYuv420Image record (allocated from the frame's
// allocator) whose planes it shares with whoever gave them; any other format
// carries raw bytes, either the producer's buffer (valid only as long as
// that buffer) or a shared copy. The frame lives in its caller's storage and
// has no lock; copies may go to other threads, and pixels are written only
// after the writer has made its image exclusive.
#ifndef ZEL_VIDEO_FRAME_H
#define ZEL_VIDEO_FRAME_H

#include "ZelAllocator.h"
#include "ZelMediaSample.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelYuv420Image.h"

struct ZelVideoFrame
{
    ZelMediaSample sample;  // first, so a frame is also a media sample
    ZelInt32 width;
    ZelInt32 height;  // negative for a bottom-up raw buffer
    ZelUint32 aspectNumerator;
    ZelUint32 aspectDenominator;
    ZelTime elapsedTime;       // monotonic, when captured or decoded
    ZelTime presentationTime;  // wall clock; ZEL_TIME_MAX when unknown
    ZelUint32 rotation;        // clockwise degrees to apply when shown or converted
    ZelUint8 flag;
    ZelUint8 interpolated;  // 1 when the decoder interpolated the picture
    ZelUint32 quality;      // 4 (best) to 1 from the decoder's quantiser
    ZelString name;
    void *extraInformation;  // the decoder's per-picture details during its callback
};

// A "*420" frame sharing image's planes; width and height from the image.
ZelVideoFrame *ZelVideoFrameConstruct(ZelVideoFrame *frame, const ZelYuv420Image *image, ZelUint32 aspectNumerator,
                                      ZelUint32 aspectDenominator, ZelTime elapsedTime, ZelTime presentationTime,
                                      ZelAllocator *allocator);
// A "*420" frame of an empty image with every number 0.
ZelVideoFrame *ZelVideoFrameConstructDefault(ZelVideoFrame *frame, ZelAllocator *allocator);
// A raw frame over the caller's buffer, which must outlive the frame.
ZelVideoFrame *ZelVideoFrameConstructFromBuffer(ZelVideoFrame *frame, const void *data, ZelUint32 size,
                                                const ZelMediaFormat *format, ZelInt32 width, ZelInt32 height,
                                                ZelUint32 aspectNumerator, ZelUint32 aspectDenominator,
                                                ZelTime elapsedTime, ZelTime presentationTime,
                                                ZelAllocator *allocator);
// A raw frame holding its own copy of the buffer; null for size 0.
ZelVideoFrame *ZelVideoFrameConstructCopyOfBuffer(ZelVideoFrame *frame, const void *data, ZelUint32 size,
                                                  const ZelMediaFormat *format, ZelInt32 width, ZelInt32 height,
                                                  ZelUint32 aspectNumerator, ZelUint32 aspectDenominator,
                                                  ZelTime elapsedTime, ZelTime presentationTime,
                                                  ZelAllocator *allocator);
// A copy sharing the other's image planes or payload; null on a failed
// allocation.
ZelVideoFrame *ZelVideoFrameConstructCopy(ZelVideoFrame *frame, const ZelVideoFrame *other);
// frame becomes a copy of other. Null on a failed allocation; when the
// formats differed the frame is then left destructed.
ZelVideoFrame *ZelVideoFrameAssign(ZelVideoFrame *frame, const ZelVideoFrame *other);
void ZelVideoFrameDestruct(ZelVideoFrame *frame);
// The ZelYuv420Image of a "*420" frame, else the first byte of the picture.
void *ZelVideoFrameGetImage(const ZelVideoFrame *frame);

#endif  // ZEL_VIDEO_FRAME_H
