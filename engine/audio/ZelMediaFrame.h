// ZelMediaFrame: the engine's media frame, a media-sample header plus timing,
// a name and a level/speech annotation.
//
// An audio frame has the format "*PCM" and carries a ZelAudioSamples that it
// owns (allocated from the frame's allocator) although the media sample's
// external flag is 1; consumers take every length from that sample block.
// Copying a frame copies the sample descriptor and shares the sample bytes by
// reference count, so copies may go to other threads. The frame has no lock.
#ifndef ZEL_MEDIA_FRAME_H
#define ZEL_MEDIA_FRAME_H

#include "ZelAllocator.h"
#include "ZelAudioSamples.h"
#include "ZelMediaFormat.h"
#include "ZelMediaSample.h"
#include "ZelString.h"
#include "ZelTypes.h"

// '*', 'P', 'C', 'M' and '*', '4', '2', '0' in memory order.
#define ZEL_MEDIA_FORMAT_PCM 0x4D43502Au
#define ZEL_MEDIA_FORMAT_420 0x3032342Au

typedef struct ZelMediaFrame
{
    ZelMediaSample sample;
    ZelTime wallClockTime;  // capture time, ns since 1970-01-01
    ZelTime mediaTime;      // ns on the stream's own clock
    ZelString name;
    ZelUint32 reserved;
    ZelUint8 levelValid;  // 1 once level holds the frame's level
    ZelInt32 level;       // dBFS
    ZelUint8 speech;
} ZelMediaFrame;

// The general constructor. For "*PCM", payload is a ZelAudioSamples whose
// bytes the frame shares; otherwise the media sample keeps (external 1) or
// copies (external 0, size > 0) the payload. Null when an allocation fails
// or the media sample cannot be built; nothing is left allocated then.
ZelMediaFrame *ZelMediaFrameConstruct(ZelMediaFrame *frame, const void *payload, ZelUint32 size, ZelUint8 external,
                                      const ZelMediaFormat *format, ZelTime mediaTime, ZelTime wallClockTime,
                                      ZelAllocator *allocator);
// A "*PCM" frame sharing samples' bytes: the producers' constructor.
ZelMediaFrame *ZelMediaFrameConstructFromAudioSamples(ZelMediaFrame *frame, const ZelAudioSamples *samples,
                                                      ZelTime mediaTime, ZelTime wallClockTime,
                                                      ZelAllocator *allocator);
// A "*PCM" frame over samples itself, not a copy of it: for a frame that
// lives only while the caller's samples do (a decoder's delivery), so that no
// block is allocated and no reference taken per frame. The caller keeps the
// block alive and unchanged until ZelMediaFrameDestructOverAudioSamples, which
// such a frame must be destructed with. A copy of the frame is an ordinary
// frame with its own block. Null when an argument is null.
ZelMediaFrame *ZelMediaFrameConstructOverAudioSamples(ZelMediaFrame *frame, const ZelAudioSamples *samples,
                                                      ZelTime mediaTime, ZelTime wallClockTime,
                                                      ZelAllocator *allocator);
void ZelMediaFrameDestructOverAudioSamples(ZelMediaFrame *frame);
ZelMediaFrame *ZelMediaFrameConstructFromData(ZelMediaFrame *frame, const void *payload, ZelUint32 size,
                                              const ZelMediaFormat *format, ZelTime mediaTime, ZelTime wallClockTime,
                                              ZelAllocator *allocator);
ZelMediaFrame *ZelMediaFrameConstructExternal(ZelMediaFrame *frame, const void *payload,
                                              const ZelMediaFormat *format, ZelTime mediaTime, ZelTime wallClockTime,
                                              ZelAllocator *allocator);
// Shares the source's bytes; null when an allocation fails.
ZelMediaFrame *ZelMediaFrameConstructCopy(ZelMediaFrame *frame, const ZelMediaFrame *source);
// Both frames must carry the same format: null (frame unchanged) otherwise,
// or when the media sample or the name cannot be assigned.
ZelMediaFrame *ZelMediaFrameAssign(ZelMediaFrame *frame, const ZelMediaFrame *source);
void ZelMediaFrameDestruct(ZelMediaFrame *frame);
// The carried ZelAudioSamples of a "*PCM" frame (the payload pointer).
// Inline: every audio frame's consumer asks it.
static inline ZelAudioSamples *ZelMediaFrameGetAudioSamples(const ZelMediaFrame *frame)
{
    if (frame == nullptr)
        return nullptr;
    if (frame->sample.external)
        return (ZelAudioSamples *)frame->sample.payload;
    return (ZelAudioSamples *)ZelMediaSampleGetData(&frame->sample);
}

// An audio frame with an explicit format: the general constructor under the
// name the device layer's callers use.
static inline ZelMediaFrame *ZelMediaFrameConstructAudio(ZelMediaFrame *frame, const ZelAudioSamples *samples,
                                                         ZelUint32 size, const ZelMediaFormat *format,
                                                         ZelTime mediaTime, ZelTime wallClockTime,
                                                         ZelAllocator *allocator)
{
    return ZelMediaFrameConstruct(frame, samples, size, 1, format, mediaTime, wallClockTime, allocator);
}

#endif  // ZEL_MEDIA_FRAME_H
