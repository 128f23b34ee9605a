// The microphone's lifecycles: the switch, audio start and stop, the
// test-only start that processes without sending, and sharing the captured
// audio on and off.
#include <stdio.h>
#include <string.h>

#include "ZelAppCapturer.h"
#include "ZelAppCapturerAudio.h"
#include "ZelAppFramework.h"
#include "ZelLog.h"

#define CAPTURER_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

namespace {

// The device's frame is valid only during the call and shared: the pipeline
// works on a copy.
void OnMicrophoneFrame(ZelAudioCapturer *, const ZelMediaFrame *frame, void *userData)
{
    ZelMediaFrame copy;
    if (ZelMediaFrameConstructCopy(&copy, frame) == nullptr)
        return;
    ZelAppCapturerOnAudioFrame(nullptr, &copy, (ZelAppCapturerMicrophone *)userData);
    ZelMediaFrameDestruct(&copy);
}

// Starts the microphone with or without the encode thread.
ZelBool StartMicrophone(ZelAppCapturer *capturer, bool send)
{
    if (send)
        ZelAppCapturerStopExternalAudio(capturer);
    ZelMutexLock(&capturer->stateLock);
    if (capturer->audioState != ZEL_APP_CAPTURER_STATE_IDLE || capturer->microphone == nullptr)
    {
        bool running = capturer->audioState == ZEL_APP_CAPTURER_STATE_RUNNING && capturer->microphone != nullptr;
        ZelMutexUnlock(&capturer->stateLock);
        return running ? ZEL_TRUE : ZEL_FALSE;
    }
    capturer->audioState = ZEL_APP_CAPTURER_STATE_STARTING;
    ZelAudioCapturer *mic = capturer->microphone;
    ZelAppCapturerMicrophone *record = capturer->microphoneRecord;
    ZelMutexUnlock(&capturer->stateLock);

    ZelMutexLock(&capturer->stateLock);
    ZelAudioAES *aes = capturer->aes;
    ZelMutexUnlock(&capturer->stateLock);
    if (aes != nullptr && ZelAudioAesIsAesOn(aes))
        ZelAudioAESReset(aes, 6);
    if (capturer->audioPipeline != nullptr && capturer->audioPipeline->noiseAttenuator != nullptr)
        ZelAudioNoiseAttenuatorReset(capturer->audioPipeline->noiseAttenuator);
    // Sending needs the encode thread, which needs the participant's source.
    bool ok = !send || (ZelAppCapturerAddSource(capturer, &record->source, record->hasSource, &record->sourceAdded) &&
                        ZelAudioEncodeThreadStart(capturer, &record->source));
    if (ok)
    {
        // The callback sees the running state only once the device runs.
        ZelMutexLock(&capturer->stateLock);
        capturer->audioSendState = ZEL_APP_CAPTURER_STATE_RUNNING;
        capturer->microphoneForTest = send ? 0 : 1;
        ZelMutexUnlock(&capturer->stateLock);
        ok = ZelAudioCapturerStart(mic, OnMicrophoneFrame, record->sampleRate, record->channels,
                                   record->bitsPerSample, record->frameMs, record) != ZEL_FALSE;
        if (!ok && send)
            ZelAudioEncodeThreadStop(capturer);
    }
    if (!ok && send)
        ZelAppCapturerRemoveSource(capturer, &record->source, record->hasSource, &record->sourceAdded);
    ZelMutexLock(&capturer->stateLock);
    capturer->audioState = ok ? ZEL_APP_CAPTURER_STATE_RUNNING : ZEL_APP_CAPTURER_STATE_IDLE;
    if (!ok)
        capturer->audioSendState = ZEL_APP_CAPTURER_STATE_IDLE;
    ZelMutexUnlock(&capturer->stateLock);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

}  // namespace

// The starts use the microphone's record to the end: a switch waits.
ZelBool ZelAppCapturerStartAudio(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->microphoneSwitchLock);
    ZelBool started = StartMicrophone(capturer, true);
    ZelMutexUnlock(&capturer->microphoneSwitchLock);
    return started;
}

ZelBool ZelAppCapturerStartMicrophoneForTest(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->microphoneSwitchLock);
    ZelBool started = StartMicrophone(capturer, false);
    ZelMutexUnlock(&capturer->microphoneSwitchLock);
    return started;
}

// Under the microphone switch lock.
static void StopAudio(ZelAppCapturer *capturer, ZelBool keepDeviceRunning)
{
    ZelMutexLock(&capturer->stateLock);
    if (capturer->audioState != ZEL_APP_CAPTURER_STATE_RUNNING || capturer->microphone == nullptr ||
        capturer->audioSendState == ZEL_APP_CAPTURER_STATE_STARTING ||
        capturer->audioSendState == ZEL_APP_CAPTURER_STATE_STOPPING)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return;
    }
    capturer->audioState = ZEL_APP_CAPTURER_STATE_STOPPING;
    ZelAudioCapturer *mic = capturer->microphone;
    ZelAppCapturerMicrophone *record = capturer->microphoneRecord;
    ZelMutexUnlock(&capturer->stateLock);
    ZelAudioEncodeThreadStop(capturer);
    if (!keepDeviceRunning)
        ZelAudioCapturerStop(mic);
    if (record != nullptr)
        ZelAppCapturerRemoveSource(capturer, &record->source, record->hasSource, &record->sourceAdded);
    ZelMutexLock(&capturer->stateLock);
    capturer->audioState = capturer->audioSendState = ZEL_APP_CAPTURER_STATE_IDLE;
    __atomic_store_n(&capturer->audioMuted, 0, __ATOMIC_RELAXED);
    ZelMutexUnlock(&capturer->stateLock);
}

void ZelAppCapturerStopAudio(ZelAppCapturer *capturer, ZelBool keepDeviceRunning)
{
    ZelMutexLock(&capturer->microphoneSwitchLock);
    StopAudio(capturer, keepDeviceRunning);
    ZelMutexUnlock(&capturer->microphoneSwitchLock);
}

// Under the microphone switch lock.
static ZelBool ShareAudio(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    bool ok = capturer->audioState == ZEL_APP_CAPTURER_STATE_RUNNING &&
              capturer->audioSendState == ZEL_APP_CAPTURER_STATE_IDLE;
    ZelAppCapturerMicrophone *record = capturer->microphoneRecord;
    ZelMutexUnlock(&capturer->stateLock);
    if (ok && record != nullptr)
        ok = ZelAppCapturerAddSource(capturer, &record->source, record->hasSource, &record->sourceAdded) != ZEL_FALSE;
    if (ok)
    {
        ZelMutexLock(&capturer->stateLock);
        capturer->audioSendState = ZEL_APP_CAPTURER_STATE_RUNNING;
        ZelMutexUnlock(&capturer->stateLock);
    }
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelAppCapturerShareAudio_(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->microphoneSwitchLock);
    ZelBool shared = ShareAudio(capturer);
    ZelMutexUnlock(&capturer->microphoneSwitchLock);
    return shared;
}

// Under the microphone switch lock.
static void UnshareAudio(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    bool unshare = capturer->audioState == ZEL_APP_CAPTURER_STATE_RUNNING &&
                   capturer->audioSendState == ZEL_APP_CAPTURER_STATE_RUNNING;
    if (unshare)
        capturer->audioSendState = ZEL_APP_CAPTURER_STATE_IDLE;
    ZelAppCapturerMicrophone *record = capturer->microphoneRecord;
    ZelMutexUnlock(&capturer->stateLock);
    if (unshare && record != nullptr)
        ZelAppCapturerRemoveSource(capturer, &record->source, record->hasSource, &record->sourceAdded);
}

void ZelAppCapturerUnshareAudio_(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->microphoneSwitchLock);
    UnshareAudio(capturer);
    ZelMutexUnlock(&capturer->microphoneSwitchLock);
}

ZelBool ZelAppCapturerSetAudioCapturer(ZelAppCapturer *capturer, ZelAudioCapturer *microphone,
                                       ZelBool keepDeviceRunning)
{
    ZelMutexLock(&capturer->microphoneSwitchLock);
    if (microphone != nullptr && microphone == capturer->microphone)
    {
        ZelMutexUnlock(&capturer->microphoneSwitchLock);
        return ZEL_TRUE;
    }
    ZelMutexLock(&capturer->stateLock);
    bool ran = capturer->audioState == ZEL_APP_CAPTURER_STATE_RUNNING && capturer->microphone != nullptr;
    bool forTest = capturer->microphoneForTest != 0;
    ZelAudioCapturer *old = capturer->microphone;
    ZelMutexUnlock(&capturer->stateLock);
    if (old != nullptr)
    {
        // The old device's callback refers to the record freed here, so the
        // device stops whatever keepDeviceRunning says.
        (void)keepDeviceRunning;
        StopAudio(capturer, ZEL_FALSE);
        ZelAudioCapturerStop(old);
        ZelAudioCapturerSetUserData(old, nullptr);
        ZelMutexLock(&capturer->stateLock);
        ZelAppCapturerMicrophone *record = capturer->microphoneRecord;
        ZelAppCapturerAudioPipeline *pipeline = capturer->audioPipeline;
        capturer->microphone = nullptr;
        capturer->microphoneRecord = nullptr;
        capturer->audioPipeline = nullptr;
        ZelMutexUnlock(&capturer->stateLock);
        if (pipeline != nullptr)
        {
            ZelAppCapturerAudioPipelineDestruct(pipeline);
            ZelAllocatorDeallocate(capturer->allocator, pipeline, sizeof(*pipeline));
        }
        if (record != nullptr)
        {
            ZelAppCapturerReleaseSource(capturer, &record->source, &record->hasSource, &record->sourceAdded);
            ZelAllocatorDeallocate(capturer->allocator, record, sizeof(*record));
        }
    }
    ZelAppCapturerStopExternalAudio(capturer);

    ZelBool result = ZEL_TRUE;
    if (microphone != nullptr)
    {
        ZelAppCapturerMicrophone *record =
            (ZelAppCapturerMicrophone *)ZelAllocatorAllocate(capturer->allocator, sizeof(ZelAppCapturerMicrophone));
        ZelAppCapturerAudioPipeline *pipeline = (ZelAppCapturerAudioPipeline *)ZelAllocatorAllocate(
            capturer->allocator, sizeof(ZelAppCapturerAudioPipeline));
        if (record != nullptr)
            memset((void *)record, 0, sizeof(*record));
        bool ok = record != nullptr && pipeline != nullptr;
        if (ok)
        {
            record->capturer = capturer;
            snprintf(record->name, sizeof(record->name), "%s", ZelAudioCapturerGetName(microphone));
            record->sampleRate = ZelAudioCapturerGetSampleRate(microphone);
            record->channels = 1;
            record->bitsPerSample = ZelAudioCapturerGetBitsPerSample(microphone);
            record->frameMs = ZelAudioCapturerGetPacketInterval(microphone);
            ok = ZelAppCapturerAudioPipelineConstruct(pipeline, record->sampleRate, record->frameMs,
                                                      capturer->allocator) != nullptr;
            if (ok && !ZelAppCapturerCreateSource(capturer, &record->source, &record->hasSource,
                                                  ZEL_SOURCE_TYPE_AUDIO, record->name, record))
            {
                ZelAppCapturerAudioPipelineDestruct(pipeline);
                ok = false;
            }
        }
        if (ok)
        {
            ZelAudioCapturerSetUserData(microphone, record);
            ZelMutexLock(&capturer->stateLock);
            capturer->microphone = microphone;
            capturer->microphoneRecord = record;
            capturer->audioPipeline = pipeline;
            ZelMutexUnlock(&capturer->stateLock);
            if (ran)
                ok = StartMicrophone(capturer, !forTest) != ZEL_FALSE;
            if (!ok)
            {
                ZelMutexLock(&capturer->stateLock);
                capturer->microphone = nullptr;
                capturer->microphoneRecord = nullptr;
                capturer->audioPipeline = nullptr;
                ZelMutexUnlock(&capturer->stateLock);
                ZelAudioCapturerSetUserData(microphone, nullptr);
                ZelAppCapturerAudioPipelineDestruct(pipeline);
            }
        }
        if (!ok && record != nullptr)
            ZelAppCapturerReleaseSource(capturer, &record->source, &record->hasSource, &record->sourceAdded);
        if (!ok)
        {
            if (pipeline != nullptr)
                ZelAllocatorDeallocate(capturer->allocator, pipeline, sizeof(*pipeline));
            if (record != nullptr)
                ZelAllocatorDeallocate(capturer->allocator, record, sizeof(*record));
            result = ZEL_FALSE;
        }
    }
    ZelMutexUnlock(&capturer->microphoneSwitchLock);
    return result;
}

ZelAudioCapturer *ZelAppCapturerGetAudioCapturer(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelAudioCapturer *mic = capturer->microphone;
    ZelMutexUnlock(&capturer->stateLock);
    return mic;
}

ZelBool ZelAppCapturerRestartMicrophone(ZelAppCapturer *capturer, ZelAudioCapturer *microphone,
                                        ZelAppCapturerMicrophone *record)
{
    (void)capturer;
    return ZelAudioCapturerStart(microphone, OnMicrophoneFrame, record->sampleRate, record->channels,
                                 record->bitsPerSample, record->frameMs, record);
}
