// The capturer object: construction with its defaults, the settings, and
// the share frame rates.
#include "ZelAppCapturer.h"

#include "ZelAppCapturerAudio.h"

#include <string.h>

#include "ZelAppFramework.h"
#include "ZelLog.h"
#include "ZelTime.h"

#define CAPTURER_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

static ZelUint32 Hundredths(ZelUint32 value, ZelUint32 unit)
{
    return (ZelUint32)((ZelUint64)(value % unit) * 100 / unit);
}

static ZelUint32 CpuEncodePixelRate(const ZelAppCapturer *capturer)
{
    if (capturer->monitor == nullptr)
        return 0xFFFFFFFFu;
    ZelUint64 rate = (ZelUint64)ZelResourceMonitorGetEncodeCpuPercent(capturer->monitor) *
                     (ZelResourceMonitorGetMaxEncodePixelRate(capturer->monitor) / 100);
    return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZelUint32)rate;
}

ZelAppCapturer *ZelAppCapturerConstruct(ZelAppCapturer *capturer, ZelUint32 aspectWidth, ZelUint32 aspectHeight,
                                        ZelUint32 maxEncodePixelRate, const ZelH264OperatingMode *paceOperatingMode,
                                        ZelBool paceDisabled, ZelResourceMonitor *monitor,
                                        ZelAppCapturerEventCallback event, void *participant, void *userData,
                                        ZelAllocator *allocator)
{
    if (capturer == nullptr || participant != nullptr)
        return nullptr;
    memset((void *)capturer, 0, sizeof(*capturer));
    capturer->allocator = allocator != nullptr ? allocator : ZelAllocatorGetDefault();
    if (ZelAudioDtmfGeneratorConstruct(&capturer->dtmf, capturer->allocator) == nullptr)
        return nullptr;
    if (ZelMutexConstruct(&capturer->stateLock) == nullptr)
    {
        ZelAudioDtmfGeneratorDestruct(&capturer->dtmf);
        return nullptr;
    }
    if (ZelMutexConstruct(&capturer->videoStopLock) == nullptr)
    {
        ZelMutexDestruct(&capturer->stateLock);
        ZelAudioDtmfGeneratorDestruct(&capturer->dtmf);
        return nullptr;
    }
    if (ZelMutexConstruct(&capturer->cameraSwitchLock) == nullptr)
    {
        ZelMutexDestruct(&capturer->videoStopLock);
        ZelMutexDestruct(&capturer->stateLock);
        ZelAudioDtmfGeneratorDestruct(&capturer->dtmf);
        return nullptr;
    }
    if (ZelMutexConstruct(&capturer->microphoneSwitchLock) == nullptr)
    {
        ZelMutexDestruct(&capturer->cameraSwitchLock);
        ZelMutexDestruct(&capturer->videoStopLock);
        ZelMutexDestruct(&capturer->stateLock);
        ZelAudioDtmfGeneratorDestruct(&capturer->dtmf);
        return nullptr;
    }
    capturer->aspectWidth = aspectWidth;
    capturer->aspectHeight = aspectHeight;
    capturer->maxEncodePixelRate = maxEncodePixelRate;
    capturer->monitor = monitor;
    capturer->cpuEncodePixelRate = CpuEncodePixelRate(capturer);
    capturer->useCpuLimit = 1;
    capturer->downsamplingAllowed = 1;
    capturer->lowRateHd = 0;
    capturer->maxSendBitRate = 0xFFFFFFFFu;
    capturer->maxEncodeRate = 300;
    capturer->maxPreviewRate = 30;
    capturer->minFrameRate = 0;
    capturer->timeBase = ZelTimeGetCurrentMonotonicTime();
    capturer->user = capturer->bandwidth = capturer->applied = capturer->cpu = ZelAppCapturerRatio{1, 1};
    capturer->baseLayerBwLimit = 93000;
    capturer->avgSendBw = 250000;
    ZelUint32 processors = monitor != nullptr ? ZelResourceMonitorGetProcessors(monitor) : 1;
    capturer->maxEncodeThreads = processors > 5 ? 5 : processors < 1 ? 1 : processors;
    capturer->event = event;
    capturer->userData = userData;
    ZelH264OperatingModeConstructDefault(&capturer->paceOperatingMode);
    if (paceOperatingMode != nullptr)
    {
        ZelH264OperatingModeAssign(&capturer->paceOperatingMode, paceOperatingMode);
        capturer->paceDisabled = paceDisabled ? 1 : 0;
    }
    capturer->desktopShareFps = 2;
    capturer->windowShareFps = 3;
    capturer->cpuFpsState = 1;
    capturer->lastCpuAction = 9;
    capturer->level = -100;

    ZelUint32 limit = capturer->cpuEncodePixelRate;
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO,
                 "CPU based maximum video encoding is limited to %u.%02u 360p@30 = %u.%02u 540p@30 = %u.%02u 720p@30 = "
                 "%u.%02u 1080p@30 (%u pix/sec)",
                 limit / 6912000, Hundredths(limit, 6912000), limit / 15552000, Hundredths(limit, 15552000),
                 limit / 27648000, Hundredths(limit, 27648000), limit / 62208000, Hundredths(limit, 62208000), limit);
    return capturer;
}

void ZelAppCapturerDestruct(ZelAppCapturer *capturer)
{
    if (capturer == nullptr)
        return;
    ZelAppCapturerStopVideo(capturer);
    ZelAppCapturerStopPreview(capturer);
    ZelAppCapturerStopAudio(capturer, ZEL_FALSE);
    ZelAppCapturerStopExternalAudio(capturer);
    ZelAppCapturerSetAudioCapturer(capturer, nullptr, ZEL_FALSE);
    ZelAppCapturerSetVideoCapturer(capturer, nullptr, nullptr, ZEL_FALSE);
    ZelAppCapturerDestroyShareCapturers(capturer);
    ZelMutexDestruct(&capturer->microphoneSwitchLock);
    ZelMutexDestruct(&capturer->cameraSwitchLock);
    ZelMutexDestruct(&capturer->videoStopLock);
    ZelMutexDestruct(&capturer->stateLock);
    ZelAudioDtmfGeneratorDestruct(&capturer->dtmf);
}

void ZelAppCapturerSetWindowShareFps(ZelAppCapturer *capturer, ZelUint32 fps)
{
    if (fps < 1 || fps > 30 || fps == capturer->windowShareFps)
        return;
    capturer->windowShareFps = fps;
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Window share FPS is set to %d bps", (ZelInt32)fps);
}

void ZelAppCapturerSetDesktopShareFps(ZelAppCapturer *capturer, ZelUint32 fps)
{
    if (fps < 1 || fps > 30 || fps == capturer->desktopShareFps)
        return;
    capturer->desktopShareFps = fps;
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Desktop share FPS is set to %d bps", (ZelInt32)fps);
}

void ZelAppCapturerSetMjpegDecoder(ZelAppCapturer *capturer, ZelAppCapturerMjpegDecoder decoder)
{
    capturer->mjpegDecoder = decoder;
}

void ZelAppCapturerSetMinimumFrameRate(ZelAppCapturer *capturer, ZelUint32 fps)
{
    capturer->minFrameRate = fps;
}

void ZelAppCapturerSetTemporalFilter(ZelAppCapturer *capturer, ZelBool on)
{
    capturer->temporalFilter = on ? 1 : 0;
}

void ZelAppCapturerSetVideoFreeze(ZelAppCapturer *capturer, ZelBool on)
{
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerCamera *record = capturer->externalVideo != nullptr ? capturer->externalVideo : capturer->cameraRecord;
    if (record != nullptr)
        record->freeze = on ? 1 : 0;
    ZelMutexUnlock(&capturer->stateLock);
}

void ZelAppCapturerUpdateResources_(ZelAppCapturer *capturer)
{
    capturer->cpuEncodePixelRate = CpuEncodePixelRate(capturer);
    ZelUint32 v = capturer->cpuEncodePixelRate;
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO,
                 "CPU based maximum video encoding is limit is changed to %u.%02u 720p@30 (%u pix/sec)", v / 27648000,
                 Hundredths(v, 27648000), v);
}
