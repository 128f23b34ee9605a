/*
 * Builds, copies, assigns and destroys pictures whose payload is either a heap-allocated
 * ZelYuv420Image record or raw bytes held by the media sample. The public constructors, apart from
 * the copy, go through Build, which constructs the sample, then the plain fields, then the name,
 * and undoes the earlier steps when a later one fails. The sample is told that an image record is
 * external, so the frame itself must free it, and must do so before the sample that holds the
 * pointer and allocator is destructed. Copying and assigning follow from this: the record is
 * duplicated and put in place of the shared pointer.
 */
#include "ZelVideoFrame.h"

#include "ZelVideoMediaFormat.h"

namespace
{

// Decides who owns the payload: when true, sample.payload points to an image record the frame must
// free; otherwise it points to raw bytes managed by the sample.
bool IsImageFrame(const ZelMediaFormat *format)
{
    return ZelMediaFormatGetValue(format) == ZEL_MEDIA_FORMAT_YUV420_IMAGE;
}

// Allocates a record and copies the plane references into it; the samples are not duplicated. Null
// when the record cannot be allocated, with nothing to undo.
ZelYuv420Image *NewImageCopy(const ZelYuv420Image *source, ZelAllocator *allocator)
{
    ZelYuv420Image *image = (ZelYuv420Image *)ZelAllocatorAllocate(allocator, (ZelUint32)sizeof(ZelYuv420Image));
    if (image != nullptr)
        ZelYuv420ImageConstructCopy(image, source);
    return image;
}

// The allocator must be the one NewImageCopy was given. The record's plane references are released
// first, since they live in the memory that is then returned.
void FreeImage(ZelYuv420Image *image, ZelAllocator *allocator)
{
    ZelYuv420ImageDestruct(image);
    ZelAllocatorDeallocate(allocator, image, (ZelUint32)sizeof(ZelYuv420Image));
}

// Copies the fields that cannot fail. The sample and the name need allocations and are handled by
// the callers. The extraInformation pointer is copied as it stands, so both frames then refer to
// the same details.
void CopyDetails(ZelVideoFrame *frame, const ZelVideoFrame *other)
{
    frame->width = other->width;
    frame->height = other->height;
    frame->aspectNumerator = other->aspectNumerator;
    frame->aspectDenominator = other->aspectDenominator;
    frame->elapsedTime = other->elapsedTime;
    frame->presentationTime = other->presentationTime;
    frame->rotation = other->rotation;
    frame->flag = other->flag;
    frame->interpolated = other->interpolated;
    frame->quality = other->quality;
    frame->extraInformation = other->extraInformation;
}

// The one routine behind every constructor. For "*420" data is the image
// whose planes the frame shares.
ZelVideoFrame *Build(ZelVideoFrame *frame, const void *data, ZelUint32 size, const ZelMediaFormat *format,
                     ZelInt32 width, ZelInt32 height, ZelUint32 aspectNumerator, ZelUint32 aspectDenominator,
                     ZelTime elapsedTime, ZelTime presentationTime, ZelAllocator *allocator, ZelUint8 external)
{
    if (IsImageFrame(format))
    {
        // The caller's record is not kept, only a copy of it, so a caller may destruct its own
        // image as soon as Build returns.
        ZelYuv420Image *image = NewImageCopy((const ZelYuv420Image *)data, allocator);
        if (image == nullptr)
            return nullptr;
        // The external argument is ignored here and 1 is passed: the record belongs to the frame,
        // which frees it through FreeImage.
        if (ZelMediaSampleConstruct(&frame->sample, image, size, 1, format, ZEL_MEDIA_TYPE_VIDEO, allocator) ==
            nullptr)
        {
            FreeImage(image, allocator);
            return nullptr;
        }
    }
    else if (ZelMediaSampleConstruct(&frame->sample, data, size, external, format, ZEL_MEDIA_TYPE_VIDEO,
                                     allocator) == nullptr)
    {
        return nullptr;
    }
    frame->width = width;
    frame->height = height;
    frame->aspectNumerator = aspectNumerator;
    frame->aspectDenominator = aspectDenominator;
    frame->elapsedTime = elapsedTime;
    frame->presentationTime = presentationTime;
    frame->rotation = 0;
    frame->flag = 0;
    frame->interpolated = 0;
    frame->quality = 0;
    frame->extraInformation = nullptr;
    // The name comes last, so its failure has to take back both the image record and the sample.
    if (ZelStringConstructDefault(&frame->name, allocator) == nullptr)
    {
        // The record is reached through sample.payload, so it has to go before the sample is
        // destructed.
        if (IsImageFrame(format))
            FreeImage((ZelYuv420Image *)frame->sample.payload, allocator);
        ZelMediaSampleDestruct(&frame->sample);
        return nullptr;
    }
    return frame;
}

}  // namespace

ZelVideoFrame *ZelVideoFrameConstruct(ZelVideoFrame *frame, const ZelYuv420Image *image, ZelUint32 aspectNumerator,
                                      ZelUint32 aspectDenominator, ZelTime elapsedTime, ZelTime presentationTime,
                                      ZelAllocator *allocator)
{
    // Size 0 is passed on because the payload is a record, not a run of bytes.
    ZelMediaFormat format = {ZEL_MEDIA_FORMAT_YUV420_IMAGE};
    return Build(frame, image, 0, &format, (ZelInt32)ZelYuv420ImageGetWidth(image),
                 (ZelInt32)ZelYuv420ImageGetHeight(image), aspectNumerator, aspectDenominator, elapsedTime,
                 presentationTime, allocator, 1);
}

ZelVideoFrame *ZelVideoFrameConstructDefault(ZelVideoFrame *frame, ZelAllocator *allocator)
{
    // A temporary that gives Build something to copy. It is destructed whether or not Build
    // succeeded, as the frame holds its own record by then.
    ZelYuv420Image empty;
    if (ZelYuv420ImageConstructDefault(&empty, allocator) == nullptr)
        return nullptr;
    ZelMediaFormat format = {ZEL_MEDIA_FORMAT_YUV420_IMAGE};
    ZelVideoFrame *result = Build(frame, &empty, 0, &format, 0, 0, 0, 0, 0, 0, allocator, 1);
    ZelYuv420ImageDestruct(&empty);
    return result;
}

ZelVideoFrame *ZelVideoFrameConstructFromBuffer(ZelVideoFrame *frame, const void *data, ZelUint32 size,
                                                const ZelMediaFormat *format, ZelInt32 width, ZelInt32 height,
                                                ZelUint32 aspectNumerator, ZelUint32 aspectDenominator,
                                                ZelTime elapsedTime, ZelTime presentationTime,
                                                ZelAllocator *allocator)
{
    // External 1 makes the sample refer to the caller's bytes. With the "*420" format data must
    // point to a ZelYuv420Image instead, as Build then casts it.
    return Build(frame, data, size, format, width, height, aspectNumerator, aspectDenominator, elapsedTime,
                 presentationTime, allocator, 1);
}

ZelVideoFrame *ZelVideoFrameConstructCopyOfBuffer(ZelVideoFrame *frame, const void *data, ZelUint32 size,
                                                  const ZelMediaFormat *format, ZelInt32 width, ZelInt32 height,
                                                  ZelUint32 aspectNumerator, ZelUint32 aspectDenominator,
                                                  ZelTime elapsedTime, ZelTime presentationTime,
                                                  ZelAllocator *allocator)
{
    // External 0 makes the sample take its own copy of the bytes; Build looks at this argument
    // only for formats other than "*420".
    return Build(frame, data, size, format, width, height, aspectNumerator, aspectDenominator, elapsedTime,
                 presentationTime, allocator, 0);
}

ZelVideoFrame *ZelVideoFrameConstructCopy(ZelVideoFrame *frame, const ZelVideoFrame *other)
{
    // Stays null for a raw frame, and so also tells the later steps whether there is a record to
    // install or free.
    ZelYuv420Image *image = nullptr;
    if (IsImageFrame(&other->sample.format))
    {
        image = NewImageCopy((const ZelYuv420Image *)other->sample.payload, other->sample.allocator);
        if (image == nullptr)
            return nullptr;
    }
    // Copies other's payload pointer along with the rest, which for an image frame still means
    // other's record.
    if (ZelMediaSampleConstructCopy(&frame->sample, &other->sample) == nullptr)
    {
        if (image != nullptr)
            FreeImage(image, other->sample.allocator);
        return nullptr;
    }
    // Replaces the pointer taken from other; without this both frames would free the same record.
    if (image != nullptr)
        frame->sample.payload = image;
    if (ZelStringConstructCopy(&frame->name, &other->name) == nullptr)
    {
        if (image != nullptr)
            FreeImage(image, other->sample.allocator);
        ZelMediaSampleDestruct(&frame->sample);
        return nullptr;
    }
    CopyDetails(frame, other);
    return frame;
}

// Works by case: two image frames exchange plane references, two raw frames of one format leave
// the work to the sample, and frames of different formats are rebuilt, because the payload may
// change owner and kind. Name and details follow in the first two cases.
ZelVideoFrame *ZelVideoFrameAssign(ZelVideoFrame *frame, const ZelVideoFrame *other)
{
    if (frame == other)
        return frame;
    bool thisImage = IsImageFrame(&frame->sample.format);
    bool otherImage = IsImageFrame(&other->sample.format);
    if (thisImage && otherImage)
    {
        ZelYuv420Image *mine = (ZelYuv420Image *)frame->sample.payload;
        const ZelYuv420Image *theirs = (const ZelYuv420Image *)other->sample.payload;
        // With one allocator the existing record can stay, and only its plane references are
        // replaced.
        if (frame->sample.allocator == other->sample.allocator)
        {
            ZelYuv420ImageAssign(mine, theirs);
        }
        else
        {
            // The record moves to the other frame's allocator so that it is
            // freed through the allocator that made it.
            ZelAllocator *oldAllocator = frame->sample.allocator;
            // Made before the frame is touched, so a failed allocation here leaves the frame as it
            // was.
            ZelYuv420Image *image = NewImageCopy(theirs, other->sample.allocator);
            if (image == nullptr)
                return nullptr;
            if (ZelMediaSampleAssign(&frame->sample, &other->sample) == nullptr)
            {
                FreeImage(image, other->sample.allocator);
                return nullptr;
            }
            // The sample assignment has overwritten the payload with other's pointer; the new
            // record takes its place, and the old one, remembered in mine, goes back to the
            // allocator saved above.
            frame->sample.payload = image;
            FreeImage(mine, oldAllocator);
        }
    }
    else if (ZelMediaFormatEqual(&frame->sample.format, &other->sample.format))
    {
        if (ZelMediaSampleAssign(&frame->sample, &other->sample) == nullptr)
            return nullptr;
    }
    else
    {
        // After this the frame is raw storage until the copy succeeds. If it returns null, the
        // caller must not destruct the frame again.
        ZelVideoFrameDestruct(frame);
        return ZelVideoFrameConstructCopy(frame, other);
    }
    if (ZelStringAssign(&frame->name, &other->name) == nullptr)
        return nullptr;
    CopyDetails(frame, other);
    return frame;
}

void ZelVideoFrameDestruct(ZelVideoFrame *frame)
{
    // Payload and allocator are read from the sample, so the record is freed before the sample is
    // destructed.
    if (IsImageFrame(&frame->sample.format) && frame->sample.payload != nullptr)
        FreeImage((ZelYuv420Image *)frame->sample.payload, frame->sample.allocator);
    ZelMediaSampleDestruct(&frame->sample);
    ZelStringDestruct(&frame->name);
}

void *ZelVideoFrameGetImage(const ZelVideoFrame *frame)
{
    return ZelMediaSampleGetData(&frame->sample);
}
