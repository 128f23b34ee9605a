// The audio file capturer.
//
// Lifecycle of one run: Start (under the lock: running set, state started,
// header read, thread made) -> ticks on the pacing thread -> either Stop
// (running cleared and state closing in one hold, the thread joined, then
// state stopped and the file taken in one hold) or the end of a file played
// without loop (running cleared, state stopped and the file taken in one
// hold on the pacing thread, which then ends). A pacing thread that ended by
// itself stays in the record until the next Start or Destruct joins it;
// Start joins it before it sets running again, so an old thread never sees
// the new run's flag.
#include "ZelAudioFileCapturer.h"

#include <string.h>

#include <new>

#include "ZelAudioLevel.h"
#include "ZelAudioSamples.h"
#include "ZelLog.h"
#include "ZelTime.h"
#include "media/WavFile.h"

static ZelInt32 s_category = -1;

#define AFC_LOG(level, ...) ZEL_LOG_PRINTF((level), s_category, __VA_ARGS__)

ZelBool ZelAudioFileCapturerInitialize(void)
{
    s_category = ZelLogRegisterCategory("ZelLogAudioFileCapturer", "Reads audio frames from file.");
    return ZEL_TRUE;
}

void ZelAudioFileCapturerUninitialize(void)
{
    s_category = -1;
}

ZelAudioFileCapturer *ZelAudioFileCapturerConstruct(ZelAudioFileCapturer *capturer, ZelAllocator *allocator)
{
    new (capturer) ZelAudioFileCapturer();
    capturer->frameCallback = NULL;
    capturer->userData = NULL;
    capturer->endCallback = NULL;
    capturer->allocator = allocator;
    capturer->file = NULL;
    capturer->running.store(0);
    capturer->thread = NULL;
    capturer->state = ZEL_AUDIO_FILE_CAPTURER_STATE_STOPPED;
    capturer->packetInterval = 0;
    capturer->loop = 0;
    capturer->path = NULL;
    capturer->sampleRate = 0;
    capturer->channels = 0;
    capturer->bitsPerSample = 0;
    capturer->samplesPerPacket = 0;
    capturer->bytesPerPacket = 0;
    capturer->startTime = 0;
    capturer->volume.store(100);
    capturer->initialDelay = 0;
    if (ZelMutexConstruct(&capturer->lock) == NULL)
    {
        capturer->~ZelAudioFileCapturer();
        return NULL;
    }
    return capturer;
}

static void ZelAudioFileCapturerFreePath_(ZelAudioFileCapturer *capturer)
{
    if (capturer->path != NULL)
    {
        ZelAllocatorDeallocate(capturer->allocator, capturer->path, (ZelUint32)strlen(capturer->path) + 1);
        capturer->path = NULL;
    }
}

static void ZelAudioFileCapturerReleaseThread_(ZelAudioFileCapturer *capturer, ZelThread *thread)
{
    ZelThreadJoin(thread);
    ZelThreadDestruct(thread);
    ZelAllocatorDeallocate(capturer->allocator, thread, sizeof(ZelThread));
}

void ZelAudioFileCapturerDestruct(ZelAudioFileCapturer *capturer)
{
    ZelAudioFileCapturerStop(capturer);
    // A run that ended at the end of its file leaves its thread finishing
    // its last tick; it still uses the lock and the record.
    ZelMutexLock(&capturer->lock);
    ZelThread *remaining = capturer->thread;
    capturer->thread = NULL;
    ZelMutexUnlock(&capturer->lock);
    if (remaining != NULL)
        ZelAudioFileCapturerReleaseThread_(capturer, remaining);
    if (capturer->file != NULL)
        fclose(capturer->file);
    capturer->file = NULL;
    ZelAudioFileCapturerFreePath_(capturer);
    ZelMutexDestruct(&capturer->lock);
    capturer->~ZelAudioFileCapturer();
}

// Header --------------------------------------------------------------------------

// Opens capturer->path, checks the 44-byte header step by step and leaves
// the file at the first sample. On failure the file may be open; the caller
// closes it.
static ZelBool ZelAudioBufferReadHeader(ZelAudioFileCapturer *capturer)
{
    capturer->file = fopen(capturer->path, "rb");
    if (capturer->file == NULL)
    {
        AFC_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to open  file %s", capturer->path);
        return ZEL_FALSE;
    }
    ZelUint8 *block = (ZelUint8 *)ZelAllocatorAllocate(capturer->allocator, media::wav::kHeaderSize);
    if (block == NULL)
    {
        AFC_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to allocate input data %d", (int)media::wav::kHeaderSize);
        return ZEL_FALSE;
    }
    size_t got = fread(block, 1, media::wav::kHeaderSize, capturer->file);
    if (got != media::wav::kHeaderSize)
    {
        AFC_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to read  file due to size mismatch file size: %d bytes read: %d",
                (int)media::wav::kHeaderSize, (int)got);
        ZelAllocatorDeallocate(capturer->allocator, block, media::wav::kHeaderSize);
        return ZEL_FALSE;
    }
    media::wav::Header h = media::wav::DecodeHeader(block);
    ZelAllocatorDeallocate(capturer->allocator, block, media::wav::kHeaderSize);

    if (!media::wav::RiffTagOk(h))
    {
        AFC_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to find RIFF header");
        return ZEL_FALSE;
    }
    long fileSize = -1;
    if (fseek(capturer->file, 0, SEEK_END) == 0)
        fileSize = ftell(capturer->file);
    AFC_LOG(ZEL_LOG_LEVEL_INFO, "wave fileSize %dk", (int)(fileSize / 1024));
    if (fileSize < 0 || !media::wav::SizeOk(h, (ZelUint64)fileSize))
    {
        AFC_LOG(ZEL_LOG_LEVEL_ERROR, "File size %d does not match header %d", (int)fileSize, (int)h.riffSize);
        return ZEL_FALSE;
    }
    if (!media::wav::WaveTagOk(h))
    {
        AFC_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to find WAVE header");
        return ZEL_FALSE;
    }
    if (!media::wav::FmtTagOk(h))
    {
        AFC_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to find fmt header");
        return ZEL_FALSE;
    }
    AFC_LOG(ZEL_LOG_LEVEL_INFO, "waveHeaderSize %d", (int)h.fmtSize);
    if (!media::wav::IsPcm(h))
    {
        AFC_LOG(ZEL_LOG_LEVEL_ERROR, "Wrong Wave Type, Not PCM");
        return ZEL_FALSE;
    }
    AFC_LOG(ZEL_LOG_LEVEL_DEBUG, "Number Of Channels = %d", (int)h.channels);
    AFC_LOG(ZEL_LOG_LEVEL_DEBUG, "Sample Rate = %d", (int)h.sampleRate);
    AFC_LOG(ZEL_LOG_LEVEL_DEBUG, "Byte Rate = %d", (int)h.byteRate);
    AFC_LOG(ZEL_LOG_LEVEL_DEBUG, "Block Align = %d", (int)h.blockAlign);
    AFC_LOG(ZEL_LOG_LEVEL_DEBUG, "Bits Per Sample = %d", (int)h.bitsPerSample);
    // The frames downstream are 16-bit with a bounded channel count and
    // rate; the block align must match, or packets would split samples.
    if (!media::wav::FormatSupported(h))
    {
        AFC_LOG(ZEL_LOG_LEVEL_ERROR,
                "Unsupported wave format: %d channels, %d Hz, %d bits, block align %d (16-bit, 1 to 8 channels, "
                "8000 to 192000 Hz only)",
                (int)h.channels, (int)h.sampleRate, (int)h.bitsPerSample, (int)h.blockAlign);
        return ZEL_FALSE;
    }
    if (!media::wav::DataTagOk(h))
    {
        AFC_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to find DATA header");
        return ZEL_FALSE;
    }
    AFC_LOG(ZEL_LOG_LEVEL_DEBUG, "Data Size = %d", (int)h.dataSize);
    if (fseek(capturer->file, (long)media::wav::kHeaderSize, SEEK_SET) != 0)
    {
        AFC_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to find DATA header");
        return ZEL_FALSE;
    }

    capturer->sampleRate = h.sampleRate;
    capturer->channels = h.channels;
    capturer->bitsPerSample = h.bitsPerSample;
    // An hour is far beyond any packet; it keeps the products in range.
    unsigned __int128 samples = 0;
    if (capturer->packetInterval <= 3600000u)
        samples = (unsigned __int128)h.channels * capturer->packetInterval * h.sampleRate / 1000u;
    unsigned __int128 bytes = samples * h.bitsPerSample / 8u;
    if (samples == 0 || bytes > 0x7FFFFFFFu)
    {
        AFC_LOG(ZEL_LOG_LEVEL_ERROR, "Packet interval %llu ms gives no usable packet",
                (unsigned long long)capturer->packetInterval);
        return ZEL_FALSE;
    }
    capturer->samplesPerPacket = (ZelUint32)samples;
    capturer->bytesPerPacket = (ZelUint32)bytes;
    AFC_LOG(ZEL_LOG_LEVEL_INFO, "%lld %d %d %d", (long long)capturer->packetInterval, (int)capturer->sampleRate,
            (int)capturer->channels, (int)capturer->bitsPerSample);
    AFC_LOG(ZEL_LOG_LEVEL_INFO, "bytesPerFrame %lu", (unsigned long)capturer->bytesPerPacket);
    return ZEL_TRUE;
}

// Pacing thread -----------------------------------------------------------------------

static ZelBool ZelAudioFileCapturerKeepGoing_(ZelAudioFileCapturer *capturer)
{
    ZelMutexLock(&capturer->lock);
    ZelBool running = capturer->running.load();
    ZelMutexUnlock(&capturer->lock);
    return running;
}

// The end of a file played without loop: the run ends here, on the pacing
// thread, and the end callback hears of it once.
static void ZelAudioFileCapturerEndOfFile_(ZelAudioFileCapturer *capturer)
{
    ZelMutexLock(&capturer->lock);
    capturer->running.store(0);
    capturer->state = ZEL_AUDIO_FILE_CAPTURER_STATE_STOPPED;
    FILE *file = capturer->file;
    capturer->file = NULL;
    ZelMutexUnlock(&capturer->lock);
    if (file != NULL)
        fclose(file);
    if (capturer->endCallback != NULL)
        capturer->endCallback(capturer, capturer->userData);
}

// One packet from the file as a frame captured at tickTime, or null for a
// tick that delivers nothing (the end of the file, or no memory).
static ZelMediaFrame *ZelAudioFileCapturerCreateAudioFrame_(ZelAudioFileCapturer *capturer, ZelTime tickTime)
{
    ZelAllocator *allocator = capturer->allocator;
    ZelMediaFrame *frame = (ZelMediaFrame *)ZelAllocatorAllocate(allocator, sizeof(ZelMediaFrame));
    ZelInt16 *packet = (ZelInt16 *)ZelAllocatorAllocate(allocator, capturer->bytesPerPacket);
    ZelAudioSamples block;
    ZelBool haveBlock = ZEL_FALSE;
    if (frame == NULL || packet == NULL)
        goto failed;
    {
        size_t got = fread(packet, 1, capturer->bytesPerPacket, capturer->file);
        if (got < capturer->bytesPerPacket)
        {
            // A read error ends the file as its end does: nothing more will
            // come from it at this position.
            if (feof(capturer->file) || ferror(capturer->file))
            {
                if (capturer->loop)
                {
                    clearerr(capturer->file);
                    fseek(capturer->file, (long)media::wav::kHeaderSize, SEEK_SET);
                }
                else
                    ZelAudioFileCapturerEndOfFile_(capturer);
                goto failed;
            }
            memset((ZelUint8 *)packet + got, 0, capturer->bytesPerPacket - got);
        }
    }
    AFC_LOG(ZEL_LOG_LEVEL_INFO, "PCMFrame %d %d %d", (int)capturer->bitsPerSample, (int)capturer->sampleRate,
            (int)capturer->channels);
    if (ZelAudioSamplesConstruct(&block, capturer->bitsPerSample, capturer->sampleRate, capturer->channels,
                                 allocator) == NULL)
        goto failed;
    haveBlock = ZEL_TRUE;
    {
        ZelUint32 volume = capturer->volume.load();
        if (volume != 100)
            ZelAudioApplyVolume(packet, packet, capturer->samplesPerPacket,
                                (ZelInt32)(volume > 32767u ? 32767u : volume));
    }
    if (!ZelAudioSamplesSetData(&block, capturer->samplesPerPacket, packet))
        goto failed;
    if (ZelMediaFrameConstructFromAudioSamples(frame, &block, tickTime, ZelTimeGetCurrentWallClockTime(),
                                               allocator) == NULL)
        goto failed;
    frame->levelValid = 1;
    frame->level = ZelAudioCalculateEnergy(packet, capturer->samplesPerPacket, capturer->channels, ZEL_TRUE);
    ZelAudioSamplesDestruct(&block);
    ZelAllocatorDeallocate(allocator, packet, capturer->bytesPerPacket);
    return frame;

failed:
    if (haveBlock)
        ZelAudioSamplesDestruct(&block);
    if (packet != NULL)
        ZelAllocatorDeallocate(allocator, packet, capturer->bytesPerPacket);
    if (frame != NULL)
        ZelAllocatorDeallocate(allocator, frame, sizeof(ZelMediaFrame));
    AFC_LOG(ZEL_LOG_LEVEL_ERROR, "Audio Frame Create Failed!");
    return NULL;
}

// Ticks are counted from the base time, not from the previous tick, so the
// pace does not drift with the time each tick takes.
static ZelInt32 ZelAudioFileCapturerThreadLoop_(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelAudioFileCapturer *capturer = (ZelAudioFileCapturer *)argument;
    capturer->startTime = ZelTimeGetCurrentMonotonicTime();
    ZelTime base = capturer->startTime;
    if (capturer->initialDelay != 0)
    {
        base += (ZelTime)capturer->initialDelay * ZEL_TIME_NS_PER_MS;
        ZelThreadSleepUntil(base);
    }
    ZelTime elapsed = 0;
    while (ZelAudioFileCapturerKeepGoing_(capturer))
    {
        ZelMediaFrame *frame = ZelAudioFileCapturerCreateAudioFrame_(capturer, base + elapsed);
        if (frame != NULL)
        {
            capturer->frameCallback(capturer, frame, capturer->userData);
            AFC_LOG(ZEL_LOG_LEVEL_DEBUG, "File capturer (non disk read) callback called");
            ZelMediaFrameDestruct(frame);
            ZelAllocatorDeallocate(capturer->allocator, frame, sizeof(ZelMediaFrame));
        }
        // A run that ended at this tick (its file's end) ends the thread
        // now rather than one interval later.
        if (!capturer->running.load())
            break;
        elapsed += (ZelTime)capturer->packetInterval * ZEL_TIME_NS_PER_MS;
        ZelThreadSleepUntil(base + elapsed);
    }
    return 0;
}

// Start and stop ------------------------------------------------------------------------

// Undoes a start that failed; called with the lock held.
static void ZelAudioFileCapturerAbandonStart_(ZelAudioFileCapturer *capturer)
{
    if (capturer->file != NULL)
        fclose(capturer->file);
    capturer->file = NULL;
    capturer->running.store(0);
    capturer->state = ZEL_AUDIO_FILE_CAPTURER_STATE_STOPPED;
    ZelAudioFileCapturerFreePath_(capturer);
}

ZelBool ZelAudioFileCapturerStart(ZelAudioFileCapturer *capturer, const char *path,
                                  ZelAudioFileCapturerFrameCallback frameCallback, void *userData,
                                  ZelUint64 packetInterval, ZelBool loop, ZelUint32 initialDelay,
                                  ZelAudioFileCapturerEndCallback endCallback)
{
    ZelMutexLock(&capturer->lock);
    for (;;)
    {
        if (capturer->state == ZEL_AUDIO_FILE_CAPTURER_STATE_STARTED)
        {
            ZelMutexUnlock(&capturer->lock);
            return ZEL_TRUE;
        }
        if (capturer->state == ZEL_AUDIO_FILE_CAPTURER_STATE_CLOSING)
        {
            ZelMutexUnlock(&capturer->lock);
            ZelThreadSleep(100 * ZEL_TIME_NS_PER_MS);
            AFC_LOG(ZEL_LOG_LEVEL_DEBUG, "Closing state, polling for close state.");
            ZelMutexLock(&capturer->lock);
            continue;
        }
        if (capturer->state != ZEL_AUDIO_FILE_CAPTURER_STATE_STOPPED)
        {
            ZelMutexUnlock(&capturer->lock);
            return ZEL_TRUE;
        }
        // The thread of a run that ended by itself is waited for before this
        // run sets running, which that thread would otherwise read as its own.
        ZelThread *remaining = capturer->thread;
        if (remaining == NULL)
            break;
        capturer->thread = NULL;
        ZelMutexUnlock(&capturer->lock);
        ZelAudioFileCapturerReleaseThread_(capturer, remaining);
        ZelMutexLock(&capturer->lock);
    }

    capturer->running.store(1);
    capturer->frameCallback = frameCallback;
    capturer->userData = userData;
    capturer->packetInterval = packetInterval;
    capturer->loop = loop ? 1 : 0;
    capturer->initialDelay = initialDelay;
    capturer->endCallback = endCallback;
    capturer->state = ZEL_AUDIO_FILE_CAPTURER_STATE_STARTED;
    ZelAudioFileCapturerFreePath_(capturer);
    ZelUint32 length = (ZelUint32)strlen(path) + 1;
    capturer->path = (char *)ZelAllocatorAllocate(capturer->allocator, length);
    if (capturer->path == NULL)
    {
        ZelAudioFileCapturerAbandonStart_(capturer);
        ZelMutexUnlock(&capturer->lock);
        return ZEL_FALSE;
    }
    memcpy(capturer->path, path, length);
    if (!ZelAudioBufferReadHeader(capturer))
    {
        ZelAudioFileCapturerAbandonStart_(capturer);
        ZelMutexUnlock(&capturer->lock);
        return ZEL_FALSE;
    }

    ZelThread *thread = (ZelThread *)ZelAllocatorAllocate(capturer->allocator, sizeof(ZelThread));
    ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (thread != NULL &&
        ZelThreadConstruct(thread, "File Capturer", priority, 0, ZelAudioFileCapturerThreadLoop_, capturer) == NULL)
    {
        ZelAllocatorDeallocate(capturer->allocator, thread, sizeof(ZelThread));
        thread = NULL;
    }
    if (thread == NULL)
    {
        AFC_LOG(ZEL_LOG_LEVEL_ERROR, "THREAD FAILED %p", (void *)thread);
        ZelAudioFileCapturerAbandonStart_(capturer);
        ZelMutexUnlock(&capturer->lock);
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(thread))
    {
        AFC_LOG(ZEL_LOG_LEVEL_ERROR, "THREAD FAILED %p", (void *)thread);
        ZelThreadDestruct(thread);
        ZelAllocatorDeallocate(capturer->allocator, thread, sizeof(ZelThread));
        ZelAudioFileCapturerAbandonStart_(capturer);
        ZelMutexUnlock(&capturer->lock);
        return ZEL_FALSE;
    }
    capturer->thread = thread;
    ZelMutexUnlock(&capturer->lock);
    return ZEL_TRUE;
}

void ZelAudioFileCapturerStop(ZelAudioFileCapturer *capturer)
{
    ZelMutexLock(&capturer->lock);
    if (capturer->state == ZEL_AUDIO_FILE_CAPTURER_STATE_STOPPED ||
        capturer->state == ZEL_AUDIO_FILE_CAPTURER_STATE_CLOSING)
    {
        ZelMutexUnlock(&capturer->lock);
        return;
    }
    capturer->running.store(0);
    capturer->state = ZEL_AUDIO_FILE_CAPTURER_STATE_CLOSING;
    ZelThread *thread = capturer->thread;
    capturer->thread = NULL;
    ZelMutexUnlock(&capturer->lock);

    if (thread != NULL)
        ZelAudioFileCapturerReleaseThread_(capturer, thread);

    // The file is taken in the same hold that makes the state stopped: a
    // Start waiting out the closing state opens its own file only after it
    // reads stopped, so this never closes the next run's file.
    ZelMutexLock(&capturer->lock);
    ZelAudioFileCapturerFreePath_(capturer);
    FILE *file = capturer->file;
    capturer->file = NULL;
    capturer->state = ZEL_AUDIO_FILE_CAPTURER_STATE_STOPPED;
    ZelMutexUnlock(&capturer->lock);
    if (file != NULL)
        fclose(file);
    fflush(stdout);
}

ZelBool ZelAudioFileCapturerIsRunning(ZelAudioFileCapturer *capturer)
{
    return capturer->running.load() != 0;
}

void ZelAudioFileCapturerSetVolume(ZelAudioFileCapturer *capturer, ZelUint32 percent)
{
    capturer->volume.store(percent);
}

void ZelAudioFileCapturerGetVolume(ZelAudioFileCapturer *capturer, ZelUint32 *percent)
{
    *percent = capturer->volume.load();
}

void ZelAudioFileCapturerSetState(ZelAudioFileCapturer *capturer, ZelInt32 state)
{
    ZelMutexLock(&capturer->lock);
    capturer->state = state;
    ZelMutexUnlock(&capturer->lock);
}

ZelInt32 ZelAudioFileCapturerGetState(ZelAudioFileCapturer *capturer)
{
    ZelMutexLock(&capturer->lock);
    ZelInt32 state = capturer->state;
    ZelMutexUnlock(&capturer->lock);
    return state;
}
