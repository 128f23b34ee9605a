// Frame interpolation of the decoder's output: when two frames given to it
// lie 26 to 39 ms apart on the 90 kHz clock (a stream at about 30 frames a
// second), an image halfway between them, the rounded average of the two,
// is made for output before the newer frame.
//
// The interpolated images come from a small ring of images of the output
// size (4, growing to at most 10) so that no image is allocated per frame.
// One object per decoder, used under the decoder's lock.
#ifndef ZEL_H264_FRAME_INTERPOLATION_H
#define ZEL_H264_FRAME_INTERPOLATION_H

#include "ZelAllocator.h"
#include "ZelH264DecoderConfig.h"
#include "ZelTypes.h"
#include "ZelYuv420Image.h"

#define ZEL_H264_INTERPOLATION_RING_INITIAL 4u
#define ZEL_H264_INTERPOLATION_RING_MAX 10u

typedef struct ZelH264InterpolatedImage
{
    ZelYuv420Image image;
    ZelH264DecodedImageInfo info;
} ZelH264InterpolatedImage;

typedef struct ZelH264FrameInterpolation
{
    ZelAllocator *allocator;
    // The last frame given (sharing its planes) and its information.
    ZelYuv420Image prevFrame;
    ZelH264DecodedImageInfo prevInfo;
    ZelBool prevHeld;
    ZelH264InterpolatedImage ring[ZEL_H264_INTERPOLATION_RING_MAX];
    ZelUint32 ringCount;
    ZelUint32 width, height;  // of the ring images
    ZelUint32 lastFilled;     // ring index
    ZelUint32 pending;        // interpolated images waiting: 0 or 1
} ZelH264FrameInterpolation;

// Empty ring, no previous frame, nothing pending. Never fails.
ZelH264FrameInterpolation *ZelH264FrameInterpolationConstruct(ZelH264FrameInterpolation *fi,
                                                              ZelAllocator *allocator);
void ZelH264FrameInterpolationDestruct(ZelH264FrameInterpolation *fi);
// Nothing when the ring already holds images of this size; otherwise the
// ring is remade with count images of it and the previous frame dropped.
// False (ring left empty) when an image cannot be made.
ZelBool ZelH264FrameInterpolationResize(ZelH264FrameInterpolation *fi, ZelUint32 count, ZelUint32 width,
                                        ZelUint32 height);
// The ring image to fill next: the first whose planes nobody shares, else a
// new one while the ring holds fewer than 10, else the oldest (smallest
// timestamp) with planes of its own. Null when none can be had.
ZelH264InterpolatedImage *ZelH264FrameInterpolationTakeImage(ZelH264FrameInterpolation *fi);
// Gives the interpolator the next output frame: makes the midpoint image
// when the previous frame is 26 to 39 ms older, then keeps the frame as the
// previous one. 0, or 2 when no ring image could be had (the previous
// frame is then kept).
ZelUint32 ZelH264FrameInterpolationAddFrame(ZelH264FrameInterpolation *fi, const ZelYuv420Image *image,
                                            const ZelH264DecodedImageInfo *info);
// The name the decoder knows it by.
static inline ZelUint32 ZelH264DecoderInterpolatePicture(ZelH264FrameInterpolation *fi, const ZelYuv420Image *image,
                                                         const ZelH264DecodedImageInfo *info)
{
    return ZelH264FrameInterpolationAddFrame(fi, image, info);
}
// Constructs image as a copy of the pending interpolated image (sharing its
// planes) and takes it off the pending count; false (image untouched) when
// nothing is pending.
ZelBool ZelH264FrameInterpolationGetPending(ZelH264FrameInterpolation *fi, ZelYuv420Image *image,
                                            ZelH264DecodedImageInfo *info);
ZelUint32 ZelH264FrameInterpolationHasPending(const ZelH264FrameInterpolation *fi);
// Drops the previous frame (its planes are no longer shared from here).
void ZelH264FrameInterpolationDropPrevious(ZelH264FrameInterpolation *fi);

// out = (a + b + 1) / 2 sample by sample over a width x height plane: the
// plain and the SSE2 forms (the first is what the other must equal), plane
// by plane under the decoder's averagePictures kernel.
void ZelH264AverageImages_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, ZelUint8 *out,
                            ZelInt32 outPitch, ZelUint32 width, ZelUint32 height);
void ZelH264AverageImages(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch,
                               ZelUint8 *out, ZelInt32 outPitch, ZelUint32 width, ZelUint32 height);

#endif  // ZEL_H264_FRAME_INTERPOLATION_H
