// The legacy ("DirectSound") playback back end: a looping 500 ms secondary
// buffer fed in 20 ms chunks by a render thread that polls every 5 ms and
// keeps between 20 and 100 ms queued ahead of the write cursor; the lead
// grows by 5 ms after every underrun.
#include <new>
#include <string.h>

#include "ZelAudioCommonDirectSound.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelLog.h"
#include "ZelStringOps.h"

namespace mr = media::ring;

// Holds the ring and the bookkeeping that keeps a render thread's writes ahead of playback. The
// block and its semaphore last as long as the device, while the sound objects exist only from a
// start to the matching stop. During a run only the render thread moves the write offset and the
// lead; Stop touches nothing but the semaphore until it has joined that thread. Each pass compares
// the write offset with the ring's two cursors and then writes a chunk, resets the ring or pauses.
struct ZelAudioPlaybackDeviceDirectSound
{
    mr::PlaybackDeviceRef directSound;
    mr::BufferRef buffer;
    // Byte position in the ring where the next chunk goes; it wraps at bufferSize.
    ZelUint32 writeOffset;
    ZelUint32 bufferSize;  // 500 ms
    ZelUint32 bitsPerSample;
    ZelUint32 bytesPerMs;  // the rate's whole samples per ms: 44,100 Hz counts 44
    // The loop writes when fewer bytes than this are queued. It starts at 20 ms, grows after
    // underruns and does not shrink until the next start sets it again.
    ZelInt32 minLead;      // bytes
    ZelInt32 maxLead;      // bytes
    ZelBinarySemaphore wake;  // ends the render thread's 5 ms pause at stop
};

#define DS_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAudioCommonDirectSoundGetLogCategory_(), __VA_ARGS__)

ZelBool ZelAudioPlaybackDeviceDirectSoundConstruct(ZelAudioPlaybackDevice *device)
{
    void *block = ZelAllocatorAllocate(device->allocator, sizeof(ZelAudioPlaybackDeviceDirectSound));
    if (block == NULL)
        return ZEL_FALSE;
    ZelAudioPlaybackDeviceDirectSound *part = new (block) ZelAudioPlaybackDeviceDirectSound();
    // The part is stored in the device only once its semaphore exists, so a failure here has to
    // destroy and free the block itself.
    if (ZelBinarySemaphoreConstruct(&part->wake) == NULL)
    {
        part->~ZelAudioPlaybackDeviceDirectSound();
        ZelAllocatorDeallocate(device->allocator, block, sizeof(ZelAudioPlaybackDeviceDirectSound));
        return ZEL_FALSE;
    }
    device->directSound = part;
    return ZEL_TRUE;
}

// Does not join the render thread, which waits on this semaphore, so the device has to be stopped
// first.
void ZelAudioPlaybackDeviceDirectSoundDestruct(ZelAudioPlaybackDevice *device)
{
    ZelAudioPlaybackDeviceDirectSound *part = device->directSound;
    if (part == NULL)
        return;
    ZelBinarySemaphoreDestruct(&part->wake);
    part->~ZelAudioPlaybackDeviceDirectSound();
    ZelAllocatorDeallocate(device->allocator, part, sizeof(ZelAudioPlaybackDeviceDirectSound));
    device->directSound = NULL;
}

static ZelBool ZelAudioPlaybackDeviceDirectSoundConstruct_(ZelAudioPlaybackDevice *device)
{
    ZelAudioPlaybackDeviceDirectSound *part = device->directSound;
    const char *name = ZelStringCStr(&device->physicalName);
    win::GUID guid{};
    ZelUint32 waveId = 0;
    // The GUID is filled from the physical id, so the device is created only if that lookup
    // succeeded.
    if (!ZelAudioCommonDirectSoundGetInfoFromInterface_(ZelStringCStr(&device->physicalId), &guid, &waveId, 0) ||
        mr::DirectSoundCreate(guid, &part->directSound) != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to create Direct Sound Playback Device %s", name);
        return ZEL_FALSE;
    }
    part->bitsPerSample = device->bitsPerSample;
    // At 48,000 Hz, 16-bit stereo this is 48 * 2 * 2 = 192, giving a ring of 96,000 bytes, a
    // 3,840-byte chunk and a lead limit of 19,200. At 44,100 Hz it is 176. Because whole samples
    // are multiplied by the frame size, the sizes derived from it are whole frames.
    part->bytesPerMs = (device->sampleRate / 1000) * (device->bitsPerSample / 8) * device->channels;
    part->bufferSize = 500 * part->bytesPerMs;
    mr::PcmFormat format;
    format.formatTag = 1;
    format.channels = (uint16_t)device->channels;
    format.samplesPerSec = device->sampleRate;
    format.bitsPerSample = (uint16_t)device->bitsPerSample;
    format.blockAlign = (uint16_t)(device->bitsPerSample / 8 * device->channels);
    // Uses the full rate, unlike bytesPerMs: 44,100 Hz 16-bit stereo gives 176,400.
    format.avgBytesPerSec = format.blockAlign * device->sampleRate;
    part->writeOffset = 0;
    part->minLead = (ZelInt32)(20 * part->bytesPerMs);
    part->maxLead = (ZelInt32)(100 * part->bytesPerMs);
    // The desktop window: the buffer keeps playing whatever window has the
    // focus (global focus below).
    if (part->directSound->SetCooperativeLevel(1, mr::DSSCL_PRIORITY) != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to set Cooperative Level on Direct Sound Playback Device %s", name);
        part->directSound.reset();
        return ZEL_FALSE;
    }
    // The size is 0 for a rate under 1,000 Hz, a width under 8 bits or no channels. Refusing it
    // here matters because the render thread divides by bufferSize, bytesPerMs and the bytes per
    // sample.
    if (part->bufferSize == 0 ||
        part->directSound->CreateSoundBuffer(format, mr::DSBCAPS_GETCURRENTPOSITION2 | mr::DSBCAPS_GLOBALFOCUS,
                                             part->bufferSize, &part->buffer) != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to create Direct Sound Playback Device buffer %s", name);
        part->directSound.reset();
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// The buffer goes before the object that created it, and only when the render thread is not
// running.
static void ZelAudioPlaybackDeviceDirectSoundClose_(ZelAudioPlaybackDeviceDirectSound *part)
{
    part->buffer.reset();
    part->directSound.reset();
}

// Zeroes the whole ring, then plays from its start with the next write at
// writeOffset.
static void ZelAudioPlaybackDeviceDirectSoundClearBuffer_(ZelAudioPlaybackDeviceDirectSound *part,
                                                          ZelUint32 writeOffset)
{
    uint8_t *region1 = NULL, *region2 = NULL;
    uint32_t bytes1 = 0, bytes2 = 0;
    // A lock can return two regions when the range wraps, so the second may be null. If the lock
    // fails, the write offset and the play position stay as they were.
    if (part->buffer->Lock(0, part->bufferSize, &region1, &bytes1, &region2, &bytes2) != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to lock DirectSound buffer");
        return;
    }
    memset(region1, 0, bytes1);
    if (region2 != NULL)
        memset(region2, 0, bytes2);
    part->buffer->Unlock(region1, bytes1, region2, bytes2);
    part->writeOffset = writeOffset;
    part->buffer->SetCurrentPosition(0);
}

// Silence after the data just written, in case the next chunk is late.
static void ZelAudioPlaybackDeviceDirectSoundClearBufferAhead_(ZelAudioPlaybackDeviceDirectSound *part, ZelUint32 bytes)
{
    // The write offset is not moved, so the next chunk overwrites this silence.
    uint8_t *region1 = NULL, *region2 = NULL;
    uint32_t bytes1 = 0, bytes2 = 0;
    if (part->buffer->Lock(part->writeOffset, bytes, &region1, &bytes1, &region2, &bytes2) != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to lock DirectSound buffer");
        return;
    }
    memset(region1, 0, bytes1);
    if (region2 != NULL)
        memset(region2, 0, bytes2);
    part->buffer->Unlock(region1, bytes1, region2, bytes2);
}

static void ZelAudioPlaybackDeviceDirectSoundWriteData_(ZelAudioPlaybackDeviceDirectSound *part, const ZelUint8 *data,
                                                        ZelUint32 bytes)
{
    uint8_t *region1 = NULL, *region2 = NULL;
    uint32_t bytes1 = 0, bytes2 = 0;
    if (part->buffer->Lock(part->writeOffset, bytes, &region1, &bytes1, &region2, &bytes2) != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to lock DirectSound buffer");
        return;
    }
    // The first region runs up to the end of the ring at most and the second continues from its
    // start. With a 96,000-byte ring and the offset at 94,080, a 3,840-byte chunk is split into
    // 1,920 and 1,920 bytes, and the offset becomes 1,920.
    memcpy(region1, data, bytes1);
    if (region2 != NULL)
        memcpy(region2, data + bytes1, bytes2);
    part->writeOffset = (part->writeOffset + bytes1 + bytes2) % part->bufferSize;
    part->buffer->Unlock(region1, bytes1, region2, bytes2);
}

// Bytes queued ahead of the write cursor; 0 after an underrun (the write
// offset then moves to the write cursor), -1 when the cursors cannot be
// read.
static ZelInt32 ZelAudioPlaybackDeviceDirectSoundGetPlaySpace_(ZelAudioPlaybackDeviceDirectSound *part)
{
    uint32_t play = 0, write = 0;
    if (part->buffer->GetCurrentPosition(&play, &write) != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get Current playback position");
        return -1;
    }
    const ZelInt64 size = part->bufferSize;
    const ZelInt64 w = part->writeOffset;
    // The remainder of a negative number is negative in C++, so the size is added and the
    // remainder taken again. In a 96,000-byte ring with the offset at 1,920 and the write cursor
    // at 94,080, the difference of -92,160 becomes 3,840, or 20 ms at 192 bytes per ms. The 64-bit
    // operands keep the unsigned cursors from wrapping in the subtraction.
    ZelInt32 ahead = (ZelInt32)(((w - write) % size + size) % size);
    ZelInt32 dsDiff = (ZelInt32)((((ZelInt64)write - play) % size + size) % size);
    ZelInt32 offsetDiff = (ZelInt32)(((w - play) % size + size) % size);
    // Measured from the play cursor, an offset nearer than the write cursor lies in the stretch
    // that can no longer be written. With play at 0, write at 2,880 and the offset at 1,920, ahead
    // would read 95,040, almost a full ring, so this test has to come before ahead is trusted.
    if (offsetDiff < dsDiff)
    {
        ZelInt32 perMs = (ZelInt32)part->bytesPerMs;
        DS_LOG(ZEL_LOG_LEVEL_WARNING, "Playback pointer missed write pointer: dsDiff %d offsetDiff %d minBuff: %d",
               dsDiff / perMs, offsetDiff / perMs, part->minLead / perMs);
        // Steps of 5 ms from 20 ms reach the 100 ms limit exactly after 16 underruns, so testing
        // before adding does not overshoot it.
        if (part->minLead < part->maxLead)
            part->minLead += (ZelInt32)(5 * part->bytesPerMs);
        // The write cursor is the earliest place new data can still be heard, and the returned 0
        // makes the loop write a chunk there at once.
        part->writeOffset = write;
        return 0;
    }
    return ahead;
}

// Only the last branch pauses, so after a write the lead is measured again at once and more chunks
// follow until it reaches minLead. The loop ends only through device->started; the semaphore
// merely shortens a pause.
static ZelInt32 ZelAudioPlaybackDeviceDirectSoundLoop_(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelAudioPlaybackDevice *device = (ZelAudioPlaybackDevice *)argument;
    ZelAudioPlaybackDeviceDirectSound *part = device->directSound;
    device->measuredClock.store(device->sampleRate);
    const ZelUint32 chunk = 20 * part->bytesPerMs;
    ZelUint8 *data = (ZelUint8 *)ZelAllocatorAllocate(device->allocator, part->bufferSize);
    if (data == NULL)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to allocate buffer");
        return 1;
    }
    part->buffer->Start(mr::DSBPLAY_LOOPING);
    ZelAudioPlaybackDeviceDirectSoundClearBuffer_(part, 0);
    while (device->started.load())
    {
        ZelInt32 ahead = ZelAudioPlaybackDeviceDirectSoundGetPlaySpace_(part);
        // A result of -1 fails this test and the next, so unreadable cursors lead to a pause and
        // another try. With minLead at 3,840 and 3,000 bytes queued, one chunk raises the lead to
        // 6,840, which is below the 7,680 that triggers a reset.
        if (ahead >= 0 && ahead < part->minLead)
        {
            // Without samples the chunk is silence, never what the block
            // held from an earlier chunk.
            if (!ZelAudioPlaybackDeviceGetSamples(device, (ZelInt16 *)data, chunk / (part->bitsPerSample / 8)))
                memset(data, 0, chunk);
            ZelAudioPlaybackDeviceDirectSoundWriteData_(part, data, chunk);
            // Must follow the write, since it starts at the offset the write has just advanced.
            // Two chunks give 40 ms of silence in place of old ring contents.
            ZelAudioPlaybackDeviceDirectSoundClearBufferAhead_(part, 2 * chunk);
        }
        else if (ahead > 2 * part->minLead)
        {
            // A chunk is no larger than minLead, so ordinary writes can't push the lead past twice
            // that. It gets there when both cursors have overtaken the offset: with the offset at
            // 0, play at 9,600 and write at 12,480, ahead reads 83,520. The ring is then silenced
            // and writing resumes one chunk from its start.
            DS_LOG(ZEL_LOG_LEVEL_WARNING, "Player wraparound detected %d ms to play, clean entire buffer",
                   ahead / (ZelInt32)part->bytesPerMs);
            ZelAudioPlaybackDeviceDirectSoundClearBuffer_(part, chunk);
        }
        else
            ZelBinarySemaphoreWaitTimeout(&part->wake, 5 * ZEL_TIME_NS_PER_MS);
    }
    // Removes sound still queued in the ring before playback is halted.
    ZelAudioPlaybackDeviceDirectSoundClearBuffer_(part, 0);
    part->buffer->Stop();
    ZelAllocatorDeallocate(device->allocator, data, part->bufferSize);
    ZelBinarySemaphoreWaitTimeout(&part->wake, 0);  // a wake left over from stop goes with the run
    return 0;
}

ZelBool ZelAudioPlaybackDeviceDirectSoundStart(ZelAudioPlaybackDevice *device)
{
    ZelAudioPlaybackDeviceDirectSound *part = device->directSound;
    const char *name = ZelStringCStr(&device->physicalName);
    // The null test comes first because the opening step uses the part at once. When that step
    // fails it has released its own objects, so nothing is closed here.
    if (part == NULL || !ZelAudioPlaybackDeviceDirectSoundConstruct_(device))
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Direct Sound Playback Device construction failed for %s", name);
        return ZEL_FALSE;
    }
    if (ZelThreadConstruct(&device->backEndThread, "ZelAudioPlaybackDevice", ZelThreadGetMaxPriority(), 0,
                           ZelAudioPlaybackDeviceDirectSoundLoop_, device) == NULL)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to construct thread for audio playback device %s", name);
        ZelAudioPlaybackDeviceDirectSoundClose_(part);
        return ZEL_FALSE;
    }
    // The loop tests device->started right after its setup, so the flag has to be set before this
    // call. A thread that did not start is destructed without a join.
    if (!ZelThreadStart(&device->backEndThread))
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start new thread for audio playback device %s", name);
        ZelThreadDestruct(&device->backEndThread);
        ZelAudioPlaybackDeviceDirectSoundClose_(part);
        return ZEL_FALSE;
    }
    DS_LOG(ZEL_LOG_LEVEL_INFO, "Audio playback device '%s' has been started", name);
    return ZEL_TRUE;
}

// The post only cuts the pause short, so device->started must already be false, or the join would
// not return. The buffer is released after the join because the thread's last steps still clear
// and stop it.
void ZelAudioPlaybackDeviceDirectSoundStop(ZelAudioPlaybackDevice *device)
{
    ZelAudioPlaybackDeviceDirectSound *part = device->directSound;
    if (part == NULL)
        return;
    ZelBinarySemaphorePost(&part->wake);
    ZelThreadJoin(&device->backEndThread);
    ZelAudioPlaybackDeviceDirectSoundClose_(part);
    ZelThreadDestruct(&device->backEndThread);
    DS_LOG(ZEL_LOG_LEVEL_INFO, "Audio playback device '%s' has been stopped", ZelStringCStr(&device->name));
}

// Chooses the mode from the Windows version alone. On an unlisted version, such as 5.0 or 4.0, it
// returns false and leaves *mode unwritten.
ZelBool ZelAudioPlaybackDeviceDirectSoundGetMode(ZelAudioPlaybackMode *mode)
{
    uint32_t major = 0, minor = 0;
    mr::GetVersionEx(&major, &minor);
    if (major == 5 && (minor == 1 || minor == 2))
        *mode = ZEL_AUDIO_PLAYBACK_MODE_EXCLUSIVE;
    else if (major == 6 && minor == 0)
        *mode = ZEL_AUDIO_PLAYBACK_MODE_MIXED;
    else if ((major == 6 && minor > 0) || major > 6 || (major < 5 && minor >= 1) || (major == 5 && minor > 2))
        *mode = ZEL_AUDIO_PLAYBACK_MODE_DUCKED;
    else
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Unexpected OS version %u.%u", (unsigned)major, (unsigned)minor);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}
