// ZelMediaSample: the payload part that the engine's audio and video frames
// start with: allocator, media type, format, size and either an owned data
// buffer (shared with its copies, never copied byte by byte) or a pointer to
// the caller's memory.
//
// The sample belongs to whoever embeds it; an owned payload's buffer record
// comes from the sample's allocator. Not locked; copies may go to other
// threads (the shared block's count is atomic).
#ifndef ZEL_MEDIA_SAMPLE_H
#define ZEL_MEDIA_SAMPLE_H

#include "ZelAllocator.h"
#include "ZelDataBuffer.h"
#include "ZelMediaFormat.h"
#include "ZelTypes.h"

#define ZEL_MEDIA_TYPE_VIDEO 0u
#define ZEL_MEDIA_TYPE_AUDIO 1u

typedef struct ZelMediaSample
{
    ZelAllocator *allocator;
    ZelUint32 mediaType;
    ZelMediaFormat format;
    void *payload;  // owned: a ZelDataBuffer record; external: the caller's bytes
    ZelUint32 size;
    ZelUint8 external;  // 0 owned copy, 1 the caller's memory
} ZelMediaSample;

// External 1 keeps the caller's pointer; external 0 copies size (> 0) bytes
// into a buffer of its own. Null for an owned sample of size 0, an external
// flag other than 0 or 1, or a failed allocation.
ZelMediaSample *ZelMediaSampleConstruct(ZelMediaSample *sample, const void *data, ZelUint32 size, ZelUint8 external,
                                        const ZelMediaFormat *format, ZelUint32 mediaType, ZelAllocator *allocator);
// Copies the fields; an owned payload shares the source's block. Null when
// the buffer record cannot be allocated.
ZelMediaSample *ZelMediaSampleConstructCopy(ZelMediaSample *sample, const ZelMediaSample *source);
// Takes the source's fields and payload (sharing an owned block); the
// previous owned payload is released. Null when a buffer record cannot be
// allocated (the sample is then unchanged).
ZelMediaSample *ZelMediaSampleAssign(ZelMediaSample *sample, const ZelMediaSample *source);
void ZelMediaSampleDestruct(ZelMediaSample *sample);
// The payload bytes: the owned buffer's data, the external pointer, or null.
void *ZelMediaSampleGetData(const ZelMediaSample *sample);

#endif  // ZEL_MEDIA_SAMPLE_H
