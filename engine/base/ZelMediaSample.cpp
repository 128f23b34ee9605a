#include "ZelMediaSample.h"

#include <string.h>

static ZelDataBuffer *ZelMediaSampleNewBuffer(ZelAllocator *allocator)
{
    return (ZelDataBuffer *)ZelAllocatorAllocate(allocator, (ZelUint32)sizeof(ZelDataBuffer));
}

static void ZelMediaSampleFreeBuffer(ZelAllocator *allocator, ZelDataBuffer *buffer)
{
    ZelDataBufferDestruct(buffer);
    ZelAllocatorDeallocate(allocator, buffer, (ZelUint32)sizeof(ZelDataBuffer));
}

ZelMediaSample *ZelMediaSampleConstruct(ZelMediaSample *sample, const void *data, ZelUint32 size, ZelUint8 external,
                                        const ZelMediaFormat *format, ZelUint32 mediaType, ZelAllocator *allocator)
{
    sample->allocator = allocator;
    sample->external = external;
    sample->mediaType = mediaType;
    sample->size = size;
    sample->payload = nullptr;
    ZelMediaFormatConstructCopy(&sample->format, format);
    if (external == 1)
    {
        sample->payload = (void *)data;
        return sample;
    }
    if (external == 0 && size > 0)
    {
        ZelDataBuffer *buffer = ZelMediaSampleNewBuffer(allocator);
        if (buffer != nullptr)
        {
            if (ZelDataBufferConstruct(buffer, size, allocator) != nullptr)
            {
                ZelDataBufferAppendBytes(buffer, data, size);
                sample->payload = buffer;
                return sample;
            }
            ZelAllocatorDeallocate(allocator, buffer, (ZelUint32)sizeof(ZelDataBuffer));
        }
    }
    ZelMediaFormatDestruct(&sample->format);
    return nullptr;
}

ZelMediaSample *ZelMediaSampleConstructCopy(ZelMediaSample *sample, const ZelMediaSample *source)
{
    sample->allocator = source->allocator;
    sample->external = source->external;
    sample->mediaType = source->mediaType;
    sample->size = source->size;
    ZelMediaFormatConstructCopy(&sample->format, &source->format);
    if (source->external)
    {
        sample->payload = source->payload;
        return sample;
    }
    ZelDataBuffer *buffer = ZelMediaSampleNewBuffer(sample->allocator);
    if (buffer == nullptr)
    {
        ZelMediaFormatDestruct(&sample->format);
        return nullptr;
    }
    ZelDataBufferConstructCopy(buffer, (const ZelDataBuffer *)source->payload);
    sample->payload = buffer;
    return sample;
}

ZelMediaSample *ZelMediaSampleAssign(ZelMediaSample *sample, const ZelMediaSample *source)
{
    if (sample == source)
        return sample;
    if (!source->external)
    {
        if (!sample->external && sample->allocator == source->allocator)
        {
            ZelDataBufferAssign((ZelDataBuffer *)sample->payload, (const ZelDataBuffer *)source->payload);
        }
        else
        {
            // The record moves to the source's allocator, so the payload and the
            // allocator it is given back to stay together.
            ZelDataBuffer *buffer = ZelMediaSampleNewBuffer(source->allocator);
            if (buffer == nullptr)
                return nullptr;
            ZelDataBufferConstructCopy(buffer, (const ZelDataBuffer *)source->payload);
            if (!sample->external)
                ZelMediaSampleFreeBuffer(sample->allocator, (ZelDataBuffer *)sample->payload);
            sample->payload = buffer;
        }
    }
    else
    {
        if (!sample->external)
            ZelMediaSampleFreeBuffer(sample->allocator, (ZelDataBuffer *)sample->payload);
        sample->payload = source->payload;
    }
    sample->allocator = source->allocator;
    sample->external = source->external;
    sample->mediaType = source->mediaType;
    sample->size = source->size;
    ZelMediaFormatAssign(&sample->format, &source->format);
    return sample;
}

void ZelMediaSampleDestruct(ZelMediaSample *sample)
{
    ZelMediaFormatDestruct(&sample->format);
    if (!sample->external && sample->payload != nullptr)
        ZelMediaSampleFreeBuffer(sample->allocator, (ZelDataBuffer *)sample->payload);
    sample->payload = nullptr;
}

void *ZelMediaSampleGetData(const ZelMediaSample *sample)
{
    if (sample->external)
        return sample->payload;
    if (sample->payload == nullptr)
        return nullptr;
    return ZelDataBufferGetData((ZelDataBuffer *)sample->payload);
}
