// The legacy ("DirectSound") capture back end: a looping 300 ms capture
// ring polled every 5 ms from the capture thread, cut into packets of one
// packet interval for ZelAudioCapturerAddSamples, and the microphone's
// master volume through the wave-in line of the device's mixer.
#include <new>
#include <string.h>

#include "ZelAudioCapturerPlatform.h"
#include "ZelAudioCommonDirectSound.h"
#include "ZelLog.h"
#include "ZelStringOps.h"

namespace mr = media::ring;

// Capture state hung off ZelAudioCapturer::directSound. The mixer and the semaphore live from
// construct to destruct, while the capture object, the buffer and the two ring values are set up
// afresh at each start. During a run only the capture thread moves readOffset. Start and stop
// touch the buffer only before the thread exists or after it has been joined, which is why no lock
// guards these fields.
struct ZelAudioCapturerDirectSound
{
    mr::CaptureDeviceRef captureObject;
    mr::BufferRef captureBuffer;
    // Byte position in the ring of the next packet to read, always below bufferBytes once a buffer
    // is open.
    ZelUint32 readOffset;
    // Size of the ring in bytes, which is also the size of the capture thread's scratch block.
    ZelUint32 bufferBytes;
    mr::HMIXER mixer;  // 0: none
    ZelBinarySemaphore wake;  // ends the capture thread's 5 ms pause at stop
};

// Asks for the category at each use, because the common module registers it at run time and it is
// -1 before that.
#define DS_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAudioCommonDirectSoundGetLogCategory_(), __VA_ARGS__)
#define NAME(c) ZelStringCStr(&(c)->name)
#define PHYSICAL_ID(c) ZelStringCStr(&(c)->physicalId)

// A false return means that nothing was left allocated. A missing wave id or mixer still gives
// true, since capture itself does not need them and start looks the device up again.
ZelBool ZelAudioCapturerDirectSoundConstruct(ZelAudioCapturer *capturer)
{
    void *block = ZelAllocatorAllocate(capturer->allocator, sizeof(ZelAudioCapturerDirectSound));
    if (block == NULL)
        return ZEL_FALSE;
    // Placement new runs the constructors of the two reference members, which raw allocator memory
    // would lack. It also means that the destructor has to be called by hand before the block is
    // given back.
    ZelAudioCapturerDirectSound *part = new (block) ZelAudioCapturerDirectSound();
    part->readOffset = 0;
    part->bufferBytes = 0;
    part->mixer = 0;
    if (ZelBinarySemaphoreConstruct(&part->wake) == NULL)
    {
        part->~ZelAudioCapturerDirectSound();
        ZelAllocatorDeallocate(capturer->allocator, part, sizeof(ZelAudioCapturerDirectSound));
        return ZEL_FALSE;
    }
    // Published only once the semaphore exists, so a non-null directSound tells the other
    // functions that wake can be used.
    capturer->directSound = part;
    win::GUID device{};
    ZelUint32 waveId = 0;
    ZelBool haveWaveId =
        ZelAudioCommonDirectSoundGetInfoFromInterface_(PHYSICAL_ID(capturer), &device, &waveId, ZEL_AUDIO_DIRECTION_CAPTURE);
    // Without a mixer only the master volume is missing. Without a wave id
    // there is no mixer to open: wave id 0 would be another device's.
    if (!haveWaveId)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "failed to get wave id");
        return ZEL_TRUE;
    }
    ZelUint32 result = mr::MixerOpen(&part->mixer, waveId);
    if (result != mr::MMSYSERR_NOERROR)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "mixerOpen failed with error %i", (int)result);
        // Zero is what destruct and the volume calls test, so a failed open must not leave any
        // other value here.
        part->mixer = 0;
    }
    return ZEL_TRUE;
}

// The capture thread must have been joined before this, as it waits on wake and reads through
// part. A second call finds a null pointer and does nothing.
void ZelAudioCapturerDirectSoundDestruct(ZelAudioCapturer *capturer)
{
    ZelAudioCapturerDirectSound *part = capturer->directSound;
    if (part == NULL)
        return;
    if (part->mixer != 0)
        mr::MixerClose(part->mixer);
    // The semaphore has its own destruct call, paired with the construct call, and it has to run
    // while the block is still allocated.
    ZelBinarySemaphoreDestruct(&part->wake);
    part->~ZelAudioCapturerDirectSound();
    ZelAllocatorDeallocate(capturer->allocator, part, sizeof(ZelAudioCapturerDirectSound));
    capturer->directSound = NULL;
}

// Releases the buffer before the capture object that created it. Call it only when no capture
// thread is running.
static void ZelAudioCapturerDirectSoundClose_(ZelAudioCapturerDirectSound *part)
{
    part->captureBuffer.reset();
    part->captureObject.reset();
}

// Opens the capture object and a 300 ms ring at the requested rate, halving
// the rate down to 8000 Hz while the device refuses it.
static ZelBool ZelAudioCapturerDirectSoundConstruct_(ZelAudioCapturer *capturer)
{
    ZelAudioCapturerDirectSound *part = capturer->directSound;
    win::GUID device{};
    ZelUint32 waveId = 0;
    if (!ZelAudioCommonDirectSoundGetInfoFromInterface_(PHYSICAL_ID(capturer), &device, &waveId,
                                                        ZEL_AUDIO_DIRECTION_CAPTURE) ||
        mr::DirectSoundCaptureCreate8(device, &part->captureObject) != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to create Direct Sound Capture %s", NAME(capturer));
        return ZEL_FALSE;
    }
    // A request for 48000 Hz tries 48000, 24000 and 12000, then stops because 6000 is below the
    // floor. A request below 8000 Hz tries nothing and fails.
    for (ZelUint32 rate = capturer->sampleRate; rate >= 8000; rate /= 2)
    {
        mr::PcmFormat format;
        format.formatTag = 1;
        format.channels = (uint16_t)capturer->channels;
        format.samplesPerSec = rate;
        // Bytes in one frame across all channels: 2 channels of 16 bits give 4, and at 48000 Hz
        // the next line then gives 192000 bytes per second.
        format.blockAlign = (uint16_t)(capturer->channels * capturer->bitsPerSample / 8);
        format.avgBytesPerSec = rate * format.blockAlign;
        format.bitsPerSample = (uint16_t)capturer->bitsPerSample;
        // The frame count is rounded down before it is multiplied, so the ring holds whole frames.
        // At 11025 Hz that is 3307 frames, or 13228 bytes for 16-bit stereo.
        part->bufferBytes = (rate * 300 / 1000) * capturer->channels * (capturer->bitsPerSample / 8);
        // The new ring is read from its beginning; an offset kept from an earlier run could lie
        // outside a smaller ring.
        part->readOffset = 0;
        if (part->captureObject->CreateCaptureBuffer(format, part->bufferBytes, &part->captureBuffer) == media::S_OK)
        {
            DS_LOG(ZEL_LOG_LEVEL_DEBUG, "Created Direct Sound Capture buffer %s with %d sampleRate", NAME(capturer),
                   (int)rate);
            // The rate that was accepted, which may be lower than sampleRate. The capture thread
            // sizes its packets from this one.
            capturer->actualSampleRate = rate;
            capturer->actualChannels = capturer->channels;
            return ZEL_TRUE;
        }
        DS_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to create Direct Sound Capture buffer %s with %d sampleRate",
               NAME(capturer), (int)rate);
    }
    // No rate was accepted, so there is no buffer to release, only the object.
    part->captureObject.reset();
    return ZEL_FALSE;
}

// Bytes captured and not yet read, or -1 when the position cannot be read.
static ZelInt64 ZelAudioCapturerDirectSoundGetCapturedSpace_(ZelAudioCapturerDirectSound *part)
{
    uint32_t capturePosition = 0, readPosition = 0;
    // The second value, the read position, marks the end of the data that may be read. The capture
    // position can be ahead of it, over bytes still being written, so it is not used.
    if (part->captureBuffer->GetCurrentPosition(&capturePosition, &readPosition) != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get Current capture position");
        return -1;
    }
    // Once the device has wrapped, the difference is negative and one ring length is added. In a
    // ring of 28800 bytes, offset 28000 and read position 800 give -27200 + 28800 = 1600 bytes.
    // Equal positions count as empty.
    ZelInt64 space = (ZelInt64)readPosition - (ZelInt64)part->readOffset;
    if (readPosition < part->readOffset)
        space += part->bufferBytes;
    return space;
}

// Copies the given number of bytes from readOffset into scratch and moves the offset on. The
// caller has checked that this many bytes are captured and fit in scratch. A failed lock leaves
// the offset where it was.
static ZelBool ZelAudioCapturerDirectSoundReadData_(ZelAudioCapturerDirectSound *part, ZelUint8 *scratch,
                                                    ZelUint32 bytes)
{
    uint8_t *region1 = NULL, *region2 = NULL;
    uint32_t bytes1 = 0, bytes2 = 0;
    // A range that crosses the end of the ring comes back as two regions. With 28800 bytes, offset
    // 28000 and a request for 1920, the first has 800 bytes and the second 1120.
    if (part->captureBuffer->Lock(part->readOffset, bytes, &region1, &bytes1, &region2, &bytes2) != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to lock DirectSound capture buffer");
        return ZEL_FALSE;
    }
    memcpy(scratch, region1, bytes1);
    if (region2 != NULL)
        memcpy(scratch + bytes1, region2, bytes2);
    // The modulo carries the offset round the ring: (28000 + 1920) % 28800 = 1120.
    part->readOffset = (part->readOffset + bytes1 + bytes2) % part->bufferBytes;
    part->captureBuffer->Unlock(region1, bytes1, region2, bytes2);
    return ZEL_TRUE;
}

// Body of the capture thread. It runs until the started flag is clear, and since neither it nor
// the start function sets that flag, it has to be set before the thread first tests it.
static ZelInt32 ZelAudioCapturerDirectSoundLoop_(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelAudioCapturer *capturer = (ZelAudioCapturer *)argument;
    ZelAudioCapturerDirectSound *part = capturer->directSound;
    // Counts samples over all channels, not frames. 48000 Hz, 2 channels and 20 ms give 48 * 2 *
    // 20 = 1920 samples, which at 16 bits are 3840 bytes.
    ZelUint32 packetSamples = (capturer->actualSampleRate / 1000) * capturer->channels * capturer->packetInterval;
    ZelUint32 packetBytes = packetSamples * capturer->bitsPerSample / 8;
    capturer->measuredSampleRate.store(capturer->actualSampleRate);
    // As large as the whole ring, so a packet that passes the size test in the loop also fits
    // here.
    ZelUint8 *scratch = (ZelUint8 *)ZelAllocatorAllocate(capturer->allocator, part->bufferBytes);
    if (scratch == NULL)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to allocate buffer");
        return 1;
    }
    part->captureBuffer->Start(mr::DSCBSTART_LOOPING);
    while (capturer->started.load())
    {
        // Signed: a failed read (-1) is never more than a packet.
        ZelInt64 space = ZelAudioCapturerDirectSoundGetCapturedSpace_(part);
        // Exactly one packet's worth still waits for more. The second test keeps a packet longer
        // than the ring from overrunning scratch. After a delivered packet the loop tests again
        // without a pause, so a backlog drains at once.
        if (space > (ZelInt64)packetBytes && packetBytes <= part->bufferBytes)
        {
            // A packet whose lock failed is not delivered: the scratch block
            // would hold the previous packet again.
            if (ZelAudioCapturerDirectSoundReadData_(part, scratch, packetBytes))
            {
                // The time stamp is that of the packet's first sample, estimated as one packet
                // interval before now.
                ZelTime start = ZelTimeGetCurrentWallClockTime() -
                                (ZelTime)capturer->packetInterval * ZEL_TIME_NS_PER_MS;
                // The next packet overwrites scratch, so the data is valid only during this call.
                ZelAudioCapturerAddSamples(capturer, (const ZelInt16 *)scratch, packetSamples, start);
            }
        }
        else
            ZelBinarySemaphoreWaitTimeout(&part->wake, 5 * ZEL_TIME_NS_PER_MS);
    }
    part->captureBuffer->Stop();
    ZelAllocatorDeallocate(capturer->allocator, scratch, part->bufferBytes);
    ZelBinarySemaphoreWaitTimeout(&part->wake, 0);  // a wake left over from stop goes with the run
    return 0;
}

// Opens the device, then creates and starts the thread. Each failure undoes the steps before it,
// so a false return leaves neither thread nor open buffer behind.
ZelBool ZelAudioCapturerDirectSoundStart(ZelAudioCapturer *capturer)
{
    ZelAudioCapturerDirectSound *part = capturer->directSound;
    if (part == NULL || !ZelAudioCapturerDirectSoundConstruct_(capturer))
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Direct Sound Capturer construction failed for %s", NAME(capturer));
        return ZEL_FALSE;
    }
    if (ZelThreadConstruct(&capturer->captureThread, "ZelAudioCapturer", ZelThreadGetMaxPriority(), 0,
                           ZelAudioCapturerDirectSoundLoop_, capturer) == NULL)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to construct thread for audio capturer %s", NAME(capturer));
        ZelAudioCapturerDirectSoundClose_(part);
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(&capturer->captureThread))
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start new thread for audio capturer %s", NAME(capturer));
        ZelThreadDestruct(&capturer->captureThread);
        ZelAudioCapturerDirectSoundClose_(part);
        return ZEL_FALSE;
    }
    DS_LOG(ZEL_LOG_LEVEL_INFO, "Audio capturer '%s' has been started", NAME(capturer));
    return ZEL_TRUE;
}

// The caller clears the started flag first; otherwise the join below would wait on a loop that
// does not end.
ZelBool ZelAudioCapturerDirectSoundStop(ZelAudioCapturer *capturer)
{
    ZelAudioCapturerDirectSound *part = capturer->directSound;
    if (part == NULL)
        return ZEL_FALSE;
    // The started flag is clear; the wake ends a pause in progress at once.
    ZelBinarySemaphorePost(&part->wake);
    // The join comes before the close because the loop uses the capture buffer up to its final
    // Stop call.
    ZelThreadJoin(&capturer->captureThread);
    ZelAudioCapturerDirectSoundClose_(part);
    ZelThreadDestruct(&capturer->captureThread);
    DS_LOG(ZEL_LOG_LEVEL_INFO, "Audio capturer '%s' has been stopped", NAME(capturer));
    return ZEL_TRUE;
}

// Master volume -----------------------------------------------------------------------

// Reads (write false) or writes every uniform volume control of the line.
static ZelBool ZelAudioCapturerDirectSoundVolumeControl_(mr::HMIXER mixer, ZelUint32 lineId, ZelUint32 *percent,
                                                         ZelBool write)
{
    std::vector<mr::MixerControl> controls;
    ZelUint32 result = mr::MixerGetLineControls(mixer, lineId, &controls);
    if (result != mr::MMSYSERR_NOERROR)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "mixerGetLineControls (volumeControl) failed with error %i", (int)result);
        return ZEL_FALSE;
    }
    for (const mr::MixerControl &control : controls)
    {
        // A uniform control has one value for all channels, which is what the single value passed
        // below can express.
        if (control.controlType != mr::MIXERCONTROL_CONTROLTYPE_VOLUME ||
            (control.flags & mr::MIXERCONTROL_CONTROLF_UNIFORM) == 0)
            continue;
        if (write)
        {
            // Scales 0 to 100 onto 0 to 65535, rounding down: 50 becomes 32767. Reading that back
            // gives 49, as the division below rounds down too.
            result = mr::MixerSetControlDetails(mixer, control.controlId, *percent * 65535u / 100u);
            if (result != mr::MMSYSERR_NOERROR)
            {
                DS_LOG(ZEL_LOG_LEVEL_ERROR, "mixerSetControlDetails (volumeControl) failed with error %i",
                       (int)result);
                // The first failure ends the walk, and controls already written keep their new
                // value.
                return ZEL_FALSE;
            }
        }
        else
        {
            uint32_t value = 0;
            result = mr::MixerGetControlDetails(mixer, control.controlId, &value);
            if (result != mr::MMSYSERR_NOERROR)
            {
                DS_LOG(ZEL_LOG_LEVEL_ERROR, "mixerGetControlDetails (volumeControl) failed with error %i",
                       (int)result);
                return ZEL_FALSE;
            }
            // Multiplied first: value / 65535 x 100 in integers would be 0
            // for everything below full scale.
            *percent = (ZelUint32)((ZelUint64)value * 100u / 65535u);
        }
    }
    return ZEL_TRUE;
}

// The wave-in destination's volume, then its microphone source's: the
// microphone's value is what a read reports.
static ZelBool ZelAudioCapturerDirectSoundMixerWalk_(ZelAudioCapturer *capturer, ZelUint32 *percent, ZelBool write)
{
    mr::HMIXER mixer = capturer->directSound->mixer;
    mr::MixerCaps caps;
    ZelUint32 result = mr::MixerGetDevCaps(mixer, &caps);
    if (result != mr::MMSYSERR_NOERROR)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "mixerGetDevCaps failed with error %i", (int)result);
        return ZEL_FALSE;
    }
    // Only the first wave-in destination is used, since each path after the type test returns.
    for (ZelUint32 d = 0; d < caps.destinations; ++d)
    {
        mr::MixerLine line;
        result = mr::MixerGetDestination(mixer, d, &line);
        if (result != mr::MMSYSERR_NOERROR)
        {
            DS_LOG(ZEL_LOG_LEVEL_ERROR, "mixerGetLineInfo failed with error %i", (int)result);
            return ZEL_FALSE;
        }
        if (line.componentType != mr::MIXERLINE_COMPONENTTYPE_DST_WAVEIN)
            continue;
        // A copy, so that reading the destination's volume does not end up in the caller's result.
        ZelUint32 linePercent = *percent;
        if (!ZelAudioCapturerDirectSoundVolumeControl_(mixer, line.lineId, &linePercent, write))
        {
            DS_LOG(ZEL_LOG_LEVEL_ERROR, "volumeControl returned false");
            return ZEL_FALSE;
        }
        for (ZelUint32 s = 0; s < line.connections; ++s)
        {
            mr::MixerLine source;
            // A source that cannot be queried is passed over like one of another type, whereas a
            // failed destination query ends the walk.
            if (mr::MixerGetSource(mixer, d, s, &source) != mr::MMSYSERR_NOERROR ||
                source.componentType != mr::MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE)
                continue;
            if (!ZelAudioCapturerDirectSoundVolumeControl_(mixer, source.lineId, percent, write))
            {
                DS_LOG(ZEL_LOG_LEVEL_ERROR, "volumeControl returned false");
                return ZEL_FALSE;
            }
            // The first microphone settles the result; later ones are neither read nor changed.
            return ZEL_TRUE;
        }
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "Microphone not found.");
        return ZEL_FALSE;
    }
    // Reached when no destination is a wave-in line, including a mixer with no destinations. No
    // call failed here, so the logged code is a fixed one.
    DS_LOG(ZEL_LOG_LEVEL_ERROR, "mixerGetLineInfo failed with error %i", (int)mr::MIXERR_INVALLINE);
    return ZEL_FALSE;
}

// percent is expected in the range 0 to 100. It is passed on by address only because reading and
// writing share one walk, which does not change it when writing.
ZelBool ZelAudioCapturerDirectSoundSetMasterVolume(ZelAudioCapturer *capturer, ZelUint32 percent)
{
    if (capturer->directSound == NULL || capturer->directSound->mixer == 0)
    {
        // Nothing was changed, so the call does not report success.
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "mixer handle is null. Cannot change volume.");
        return ZEL_FALSE;
    }
    return ZelAudioCapturerDirectSoundMixerWalk_(capturer, &percent, ZEL_TRUE);
}

// Without a mixer the result is 255, outside the 0 to 100 scale, together with a false return.
ZelBool ZelAudioCapturerDirectSoundGetMasterVolume(ZelAudioCapturer *capturer, ZelUint32 *percent)
{
    if (capturer->directSound == NULL || capturer->directSound->mixer == 0)
    {
        *percent = 255;
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "mixer handle is null. Cannot get volume.");
        return ZEL_FALSE;
    }
    return ZelAudioCapturerDirectSoundMixerWalk_(capturer, percent, ZEL_FALSE);
}
