/*
 * Builds an in-between picture for two decoded frames whose timestamps lie about one 30 Hz
 * interval apart. ZelH264FrameInterpolationAddFrame compares each new frame with the held previous
 * one, averages the two into a ring image when the gap fits, then holds the new frame for the next
 * call. The caller collects the result with ZelH264FrameInterpolationGetPending, and at most one
 * picture waits at a time. Ring images and the held frame share one picture size, and a change of
 * size discards both.
 */
#include "ZelH264FrameInterpolation.h"

#include <emmintrin.h>
#include <string.h>

#include "ZelH264DecoderKernels.h"
#include "ZelH264Error.h"

namespace {

// 26 to 39 ms on the 90 kHz clock.
const ZelUint32 kMinGapMs = 26, kMaxGapMs = 39;

// The zeroed size matters as much as the count: it stops ZelH264FrameInterpolationTakeImage from
// growing a ring that has no picture size.
void ReleaseRing(ZelH264FrameInterpolation *fi)
{
    for (ZelUint32 i = 0; i < fi->ringCount; i++)
        ZelYuv420ImageDestruct(&fi->ring[i].image);
    fi->ringCount = 0;
    fi->width = fi->height = 0;
    fi->lastFilled = 0;
    fi->pending = 0;
}

// The caller must have checked that ringCount is below ZEL_H264_INTERPOLATION_RING_MAX. The count
// rises only after the image is constructed, so ReleaseRing never destructs a slot that failed.
bool AddRingImage(ZelH264FrameInterpolation *fi)
{
    ZelH264InterpolatedImage *slot = &fi->ring[fi->ringCount];
    if (ZelYuv420ImageConstruct(&slot->image, fi->width, fi->height, fi->allocator, fi->allocator) == nullptr)
        return false;
    ZelH264DecodedImageInfoConstructDefault(&slot->info);
    fi->ringCount++;
    return true;
}

}  // namespace

ZelH264FrameInterpolation *ZelH264FrameInterpolationConstruct(ZelH264FrameInterpolation *fi,
                                                              ZelAllocator *allocator)
{
    // Whatever fi held before is overwritten, not released, so an object in use must go through
    // Destruct first.
    memset(fi, 0, sizeof *fi);
    fi->allocator = allocator;
    ZelYuv420ImageConstructDefault(&fi->prevFrame, allocator);
    ZelH264DecodedImageInfoConstructDefault(&fi->prevInfo);
    return fi;
}

void ZelH264FrameInterpolationDestruct(ZelH264FrameInterpolation *fi)
{
    ReleaseRing(fi);
    ZelYuv420ImageDestruct(&fi->prevFrame);
    fi->prevHeld = ZEL_FALSE;
    ZelH264DecodedImageInfoDestruct(&fi->prevInfo);
}

void ZelH264FrameInterpolationDropPrevious(ZelH264FrameInterpolation *fi)
{
    if (!fi->prevHeld)
        return;
    // Destruct is followed by a default construct because prevFrame must stay a valid object for
    // the later assign or destruct. prevInfo keeps stale values, which are not read while prevHeld
    // is false.
    ZelYuv420ImageDestruct(&fi->prevFrame);
    ZelYuv420ImageConstructDefault(&fi->prevFrame, fi->allocator);
    fi->prevHeld = ZEL_FALSE;
}

ZelBool ZelH264FrameInterpolationResize(ZelH264FrameInterpolation *fi, ZelUint32 count, ZelUint32 width,
                                        ZelUint32 height)
{
    // With the size unchanged, count is ignored, so a ring that has grown keeps its extra images.
    if (fi->ringCount > 0 && fi->width == width && fi->height == height)
        return ZEL_TRUE;
    ReleaseRing(fi);
    ZelH264FrameInterpolationDropPrevious(fi);
    if (count > ZEL_H264_INTERPOLATION_RING_MAX)
        count = ZEL_H264_INTERPOLATION_RING_MAX;
    fi->width = width;
    fi->height = height;
    for (ZelUint32 i = 0; i < count; i++)
        if (!AddRingImage(fi))
        {
            ReleaseRing(fi);
            return ZEL_FALSE;
        }
    return ZEL_TRUE;
}

// Prefers an image nobody else holds, then a new one while the ring has room, and last the one
// with the lowest timestamp. Null means there is no ring or an allocation failed.
ZelH264InterpolatedImage *ZelH264FrameInterpolationTakeImage(ZelH264FrameInterpolation *fi)
{
    for (ZelUint32 i = 0; i < fi->ringCount; i++)
        if (ZelYuv420ImageIsExclusive(&fi->ring[i].image))
            return &fi->ring[i];
    if (fi->ringCount < ZEL_H264_INTERPOLATION_RING_MAX && fi->width != 0)
        return AddRingImage(fi) ? &fi->ring[fi->ringCount - 1] : nullptr;
    if (fi->ringCount == 0)
        return nullptr;
    ZelH264InterpolatedImage *oldest = &fi->ring[0];
    for (ZelUint32 i = 1; i < fi->ringCount; i++)
        if (fi->ring[i].info.Timestamp < oldest->info.Timestamp)
            oldest = &fi->ring[i];
    // Whoever holds the old planes keeps them; the ring image gets new ones.
    return ZelYuv420ImageMakeWritable(&oldest->image) ? oldest : nullptr;
}

ZelUint32 ZelH264FrameInterpolationAddFrame(ZelH264FrameInterpolation *fi, const ZelYuv420Image *image,
                                            const ZelH264DecodedImageInfo *info)
{
    const ZelUint32 width = ZelYuv420ImageGetWidth(image), height = ZelYuv420ImageGetHeight(image);
    // A new size also drops the previous frame, so the averaging below never mixes two sizes.
    ZelH264FrameInterpolationResize(fi, ZEL_H264_INTERPOLATION_RING_INITIAL, width, height);
    if (fi->prevHeld)
    {
        const ZelUint32 prev = fi->prevInfo.Timestamp, next = info->Timestamp;
        // Unsigned subtraction keeps the gap right when the timestamp wraps past 2^32. A gap of
        // 3000 ticks gives 33 ms and is interpolated; 3600 gives 40 and is not.
        const ZelUint32 gapMs = (next - prev) / 90u;
        if (gapMs >= kMinGapMs && gapMs <= kMaxGapMs)
        {
            ZelH264InterpolatedImage *out = ZelH264FrameInterpolationTakeImage(fi);
            if (out == nullptr)
                return ZEL_H264_ERR_GENERAL;
            g_ZelH264DecoderKernels.averagePictures(&fi->prevFrame, image, &out->image);
            out->info.Interpolated = ZEL_TRUE;
            out->info.Concealed = ZEL_FALSE;
            // Half the gap, rounded up: 3003 ticks put the picture at prev + 1502.
            out->info.Timestamp = prev + ((next - prev + 1u) >> 1);
            fi->lastFilled = (ZelUint32)(out - fi->ring);
            // Set, not incremented: an uncollected picture is superseded by this one.
            fi->pending = 1;
        }
    }
    // Must follow the averaging, which still reads the old prevFrame.
    ZelYuv420ImageAssign(&fi->prevFrame, image);
    ZelH264DecodedImageInfoAssign(&fi->prevInfo, info);
    fi->prevHeld = ZEL_TRUE;
    return ZEL_H264_OK;
}

ZelBool ZelH264FrameInterpolationGetPending(ZelH264FrameInterpolation *fi, ZelYuv420Image *image,
                                            ZelH264DecodedImageInfo *info)
{
    if (fi->pending == 0)
        return ZEL_FALSE;
    const ZelH264InterpolatedImage *last = &fi->ring[fi->lastFilled];
    // Constructs image instead of assigning to it, so the caller passes unconstructed storage and
    // destructs it afterwards. On a ZEL_FALSE return it is left untouched.
    ZelYuv420ImageConstructCopy(image, &last->image);
    if (info != nullptr)
        ZelH264DecodedImageInfoAssign(info, &last->info);
    fi->pending--;
    return ZEL_TRUE;
}

ZelUint32 ZelH264FrameInterpolationHasPending(const ZelH264FrameInterpolation *fi)
{
    return fi->pending;
}

void ZelH264AverageImages_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, ZelUint8 *out,
                            ZelInt32 outPitch, ZelUint32 width, ZelUint32 height)
{
    // Halves round up: 10 and 13 give 12. The cast to ptrdiff_t keeps the row offset signed, as
    // the pitch is.
    for (ZelUint32 y = 0; y < height; y++)
        for (ZelUint32 x = 0; x < width; x++)
            out[(ptrdiff_t)y * outPitch + x] =
                (ZelUint8)((a[(ptrdiff_t)y * aPitch + x] + b[(ptrdiff_t)y * bPitch + x] + 1) >> 1);
}

// Sixteen samples a step, two rows at a time; a row's tail and an odd last
// row take the plain form.
void ZelH264AverageImages(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch,
                               ZelUint8 *out, ZelInt32 outPitch, ZelUint32 width, ZelUint32 height)
{
    // A width of 180 gives 176 vector samples and a tail of 4; below 16 the plain form does the
    // whole row.
    const ZelUint32 vectorWidth = width & ~15u;
    ZelUint32 y = 0;
    for (; y + 2 <= height; y += 2)
    {
        for (int r = 0; r < 2; r++)
        {
            const ZelUint8 *ra = a + (ptrdiff_t)(y + r) * aPitch, *rb = b + (ptrdiff_t)(y + r) * bPitch;
            ZelUint8 *ro = out + (ptrdiff_t)(y + r) * outPitch;
            for (ZelUint32 x = 0; x < vectorWidth; x += 16)
            {
                const __m128i va = _mm_loadu_si128((const __m128i *)(ra + x));
                const __m128i vb = _mm_loadu_si128((const __m128i *)(rb + x));
                // _mm_avg_epu8 rounds up exactly as the plain form does, so both paths give
                // identical samples.
                _mm_storeu_si128((__m128i *)(ro + x), _mm_avg_epu8(va, vb));
            }
        }
        if (vectorWidth < width)
            ZelH264AverageImages_c(a + (ptrdiff_t)y * aPitch + vectorWidth, aPitch,
                                   b + (ptrdiff_t)y * bPitch + vectorWidth, bPitch,
                                   out + (ptrdiff_t)y * outPitch + vectorWidth, outPitch, width - vectorWidth, 2);
    }
    if (y < height)
        ZelH264AverageImages_c(a + (ptrdiff_t)y * aPitch, aPitch, b + (ptrdiff_t)y * bPitch, bPitch,
                               out + (ptrdiff_t)y * outPitch, outPitch, width, height - y);
}

