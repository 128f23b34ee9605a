/*
 * Builds, copies, assigns and destroys media frames: a media sample plus a name, two times and a
 * level/speech annotation. The format decides what the payload is. For PCM it points to a
 * ZelAudioSamples block, which the frame copies and frees itself while the sample underneath is
 * told that it is external; for other formats the payload is left to the sample. The exception is
 * a frame constructed over a caller's block, which only borrows it and has a destructor of its
 * own.
 */
#include "ZelMediaFrame.h"

#include "ZelAudio.h"
#include "ZelLog.h"

static ZelBool ZelMediaFrameIsPcm(const ZelMediaFormat *format)
{
    return format != nullptr && format->value == ZEL_MEDIA_FORMAT_PCM;
}

// The block has to go back through ZelMediaFrameFreeSamples with the same allocator.
static ZelAudioSamples *ZelMediaFrameNewSamples(const ZelAudioSamples *source, ZelAllocator *allocator)
{
    ZelAudioSamples *samples = (ZelAudioSamples *)ZelAllocatorAllocate(allocator, sizeof(ZelAudioSamples));
    if (samples != nullptr)
        ZelAudioSamplesConstructCopy(samples, source);
    return samples;
}

static void ZelMediaFrameFreeSamples(ZelAudioSamples *samples, ZelAllocator *allocator)
{
    ZelAudioSamplesDestruct(samples);
    ZelAllocatorDeallocate(allocator, samples, sizeof(ZelAudioSamples));
}

// Called only after the sample has been constructed, so a constructor that fails earlier has no
// name to release.
static void ZelMediaFrameInitFields(ZelMediaFrame *frame, ZelTime mediaTime, ZelTime wallClockTime,
                                    ZelAllocator *allocator)
{
    frame->wallClockTime = wallClockTime;
    frame->mediaTime = mediaTime;
    ZelStringConstructDefault(&frame->name, allocator);
    frame->reserved = 0;
    frame->levelValid = 0;
    frame->level = 0;
    frame->speech = 0;
}

// Timing, reserved word and level/speech annotation: everything but the
// payload and the name.
static void ZelMediaFrameCopyAnnotations(ZelMediaFrame *frame, const ZelMediaFrame *source)
{
    frame->wallClockTime = source->wallClockTime;
    frame->mediaTime = source->mediaTime;
    frame->reserved = source->reserved;
    frame->levelValid = source->levelValid;
    frame->level = source->level;
    frame->speech = source->speech;
}

// For PCM the external flag has no effect on ownership: the audio is copied either way, and a null
// payload is refused. For other formats payload, size and flag go to the sample as given.
ZelMediaFrame *ZelMediaFrameConstruct(ZelMediaFrame *frame, const void *payload, ZelUint32 size, ZelUint8 external,
                                      const ZelMediaFormat *format, ZelTime mediaTime, ZelTime wallClockTime,
                                      ZelAllocator *allocator)
{
    if (frame == nullptr || format == nullptr || allocator == nullptr)
        return nullptr;
    if (ZelMediaFrameIsPcm(format))
    {
        if (payload == nullptr)
            return nullptr;
        ZelAudioSamples *samples = ZelMediaFrameNewSamples((const ZelAudioSamples *)payload, allocator);
        if (samples == nullptr)
            return nullptr;
        // Passed as external (1) because the frame, not the sample, frees the block. If this
        // fails, no frame exists to do so, hence the release right below.
        if (ZelMediaSampleConstruct(&frame->sample, samples, size, 1, format, ZEL_MEDIA_TYPE_AUDIO, allocator) ==
            nullptr)
        {
            ZelMediaFrameFreeSamples(samples, allocator);
            return nullptr;
        }
    }
    else if (ZelMediaSampleConstruct(&frame->sample, payload, size, external, format, ZEL_MEDIA_TYPE_AUDIO,
                                     allocator) == nullptr)
    {
        return nullptr;
    }
    ZelMediaFrameInitFields(frame, mediaTime, wallClockTime, allocator);
    return frame;
}

ZelMediaFrame *ZelMediaFrameConstructFromAudioSamples(ZelMediaFrame *frame, const ZelAudioSamples *samples,
                                                      ZelTime mediaTime, ZelTime wallClockTime,
                                                      ZelAllocator *allocator)
{
    ZelMediaFormat format = {ZEL_MEDIA_FORMAT_PCM};
    return ZelMediaFrameConstruct(frame, samples, 0, 0, &format, mediaTime, wallClockTime, allocator);
}

// Makes no copy, unlike ZelMediaFrameConstructFromAudioSamples. The block must outlive the frame,
// and the frame must end in ZelMediaFrameDestructOverAudioSamples, since ZelMediaFrameDestruct
// would free the caller's block.
ZelMediaFrame *ZelMediaFrameConstructOverAudioSamples(ZelMediaFrame *frame, const ZelAudioSamples *samples,
                                                      ZelTime mediaTime, ZelTime wallClockTime,
                                                      ZelAllocator *allocator)
{
    if (frame == nullptr || samples == nullptr || allocator == nullptr)
        return nullptr;
    ZelMediaFormat format = {ZEL_MEDIA_FORMAT_PCM};
    if (ZelMediaSampleConstruct(&frame->sample, samples, 0, 1, &format, ZEL_MEDIA_TYPE_AUDIO, allocator) == nullptr)
        return nullptr;
    ZelMediaFrameInitFields(frame, mediaTime, wallClockTime, allocator);
    return frame;
}

void ZelMediaFrameDestructOverAudioSamples(ZelMediaFrame *frame)
{
    if (frame == nullptr)
        return;
    // The block is the caller's: the frame only lets go of it.
    frame->sample.payload = nullptr;
    // With the payload null the destructor skips its PCM branch but still releases the sample and
    // the name. A frame that owns its block must not come this way, or the block would leak.
    ZelMediaFrameDestruct(frame);
}

ZelMediaFrame *ZelMediaFrameConstructFromData(ZelMediaFrame *frame, const void *payload, ZelUint32 size,
                                              const ZelMediaFormat *format, ZelTime mediaTime, ZelTime wallClockTime,
                                              ZelAllocator *allocator)
{
    return ZelMediaFrameConstruct(frame, payload, size, 0, format, mediaTime, wallClockTime, allocator);
}

// Only non-PCM payloads are passed on as external; PCM audio is still copied into a block the
// frame owns.
ZelMediaFrame *ZelMediaFrameConstructExternal(ZelMediaFrame *frame, const void *payload,
                                              const ZelMediaFormat *format, ZelTime mediaTime, ZelTime wallClockTime,
                                              ZelAllocator *allocator)
{
    return ZelMediaFrameConstruct(frame, payload, 0, 1, format, mediaTime, wallClockTime, allocator);
}

// The copy of a PCM frame gets its own block even when the source merely borrows one, so the copy
// ends in ZelMediaFrameDestruct.
ZelMediaFrame *ZelMediaFrameConstructCopy(ZelMediaFrame *frame, const ZelMediaFrame *source)
{
    if (frame == nullptr || source == nullptr)
        return nullptr;
    ZelAudioSamples *samples = nullptr;
    if (ZelMediaFrameIsPcm(&source->sample.format))
    {
        // Made before anything in the frame is constructed, so a failure here leaves nothing to
        // undo. The block comes from the source's allocator, and the destructor returns it through
        // the copy's sample.allocator, so the two have to be the same.
        samples = ZelMediaFrameNewSamples((const ZelAudioSamples *)source->sample.payload, source->sample.allocator);
        if (samples == nullptr)
            return nullptr;
    }
    if (ZelMediaSampleConstructCopy(&frame->sample, &source->sample) == nullptr)
    {
        if (samples != nullptr)
            ZelMediaFrameFreeSamples(samples, source->sample.allocator);
        return nullptr;
    }
    // Puts the new block in place of whatever payload the sample copy left; if two owning frames
    // shared one block, both destructors would free it.
    if (samples != nullptr)
        frame->sample.payload = samples;
    if (ZelStringConstructCopy(&frame->name, &source->name) == nullptr)
    {
        ZelMediaSampleDestruct(&frame->sample);
        if (samples != nullptr)
            ZelMediaFrameFreeSamples(samples, source->sample.allocator);
        return nullptr;
    }
    ZelMediaFrameCopyAnnotations(frame, source);
    return frame;
}

ZelMediaFrame *ZelMediaFrameAssign(ZelMediaFrame *frame, const ZelMediaFrame *source)
{
    if (frame == nullptr || source == nullptr)
        return nullptr;
    if (frame == source)
        return frame;
    // The payload is a ZelAudioSamples for PCM and something else otherwise, so a frame can't
    // change format by assignment. On a mismatch the destination stays as it was.
    if (frame->sample.format.value != source->sample.format.value)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelAudioGetLogCategory(ZEL_AUDIO_LOG_COMMON),
                       "ZelMediaFrameAssign failed - frames of different formats.");
        return nullptr;
    }
    if (ZelMediaFrameIsPcm(&source->sample.format))
    {
        // The carried block stays the destination's, and so does the
        // allocator it goes back to.
        ZelAudioSamples *samples = (ZelAudioSamples *)frame->sample.payload;
        ZelAllocator *allocator = frame->sample.allocator;
        if (ZelMediaSampleAssign(&frame->sample, &source->sample) == nullptr)
            return nullptr;
        // Undoes what the sample assignment may have done to these two fields; otherwise the old
        // block could be lost, or later be returned to the wrong allocator.
        frame->sample.payload = samples;
        frame->sample.allocator = allocator;
        // The audio goes into the block the destination already carries. If that frame was
        // constructed over a caller's block, the caller's samples are overwritten.
        ZelAudioSamplesAssign(samples, (const ZelAudioSamples *)source->sample.payload);
    }
    else if (ZelMediaSampleAssign(&frame->sample, &source->sample) == nullptr)
    {
        return nullptr;
    }
    if (ZelStringAssign(&frame->name, &source->name) == nullptr)
        return nullptr;
    ZelMediaFrameCopyAnnotations(frame, source);
    return frame;
}

void ZelMediaFrameDestruct(ZelMediaFrame *frame)
{
    if (frame == nullptr)
        return;
    if (ZelMediaFrameIsPcm(&frame->sample.format) && frame->sample.payload != nullptr)
    {
        // Must come before ZelMediaSampleDestruct, while payload and allocator can still be read
        // from the sample. Clearing the pointer afterwards keeps the sample's destructor from
        // seeing a freed block. The memory of the frame itself is not released here.
        ZelMediaFrameFreeSamples((ZelAudioSamples *)frame->sample.payload, frame->sample.allocator);
        frame->sample.payload = nullptr;
    }
    ZelMediaSampleDestruct(&frame->sample);
    ZelStringDestruct(&frame->name);
}
