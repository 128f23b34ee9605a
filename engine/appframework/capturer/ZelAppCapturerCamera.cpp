// The camera's lifecycles: the camera switch, camera video and the self-view
// preview sharing one device. Device calls are made outside the state lock,
// between the starting or stopping mark and the final state, so that a
// second caller sees 1 or 3 and backs off.
//
// A switch frees the camera's record, and the device detector frees a
// removed camera once its switch has returned; so the starts, and the
// preview's stop, which use them outside the state lock, hold the camera
// switch lock throughout. A switch on another thread (the detector's, under
// its manager's lock) waits for a start under way, finds it running and
// stops it; a switch's own restarts take the lock again (it is recursive).
#include <string.h>

#include "ZelAppCapturer.h"
#include "ZelAppFramework.h"
#include "ZelAppRenderer.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelLog.h"
#include "ZelTime.h"

// Turns one camera device on and off for two users, encoded video and the self-view, and swaps the
// device under them. Each user has its own state word: a start brings the device up when the other
// user is idle, and a stop shuts it down when the other is idle or stopping. Both starts go
// through CaptureStart, which hands the camera's record to the frame callback.
// ZelAppCapturerSetVideoCapturer stops both users, frees the old record, builds a new one and
// restarts what ran. The info queries read the running record, its encoder and its source.
#define CAPTURER_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

namespace {

// userData is the record that CaptureStart passed to the device, so a frame finds its camera
// without reading the capturer's cameraRecord.
void OnCameraFrame(ZelVideoCapturer *, const ZelVideoFrame *frame, void *userData)
{
    ProcessVideoSample(nullptr, frame, (ZelAppCapturerCamera *)userData);
}

// Puts the bandwidth ratio and the applied ratio back to 1/1 in one step under the state lock,
// since ApplyTighter compares them with each other. The cpu and user ratios are left alone, so a
// CPU limit of 3/4 is applied again at the next ApplyTighter.
void ResetDownsampling(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    capturer->bandwidth.numerator = capturer->bandwidth.denominator = 1;
    capturer->applied.numerator = capturer->applied.denominator = 1;
    capturer->paceFlags = 0;
    ZelMutexUnlock(&capturer->stateLock);
}

// Starts the device with the record's chosen mode.
bool CaptureStart(ZelAppCapturer *capturer, ZelVideoCapturer *camera, ZelAppCapturerCamera *record)
{
    // The time base and the send estimate start afresh with the device. When video joins a running
    // preview, or the reverse, this function is skipped and both keep their values.
    capturer->timeBase = ZelTimeGetCurrentMonotonicTime();
    capturer->avgSendBw = 250000;
    // The tracker is rebuilt so that the capture rate does not count frames from an earlier run.
    // It must already be constructed on entry, and a failed rebuild returns before the device is
    // touched.
    ZelRateTrackerDestruct(&record->captureRate);
    if (ZelRateTrackerConstruct(&record->captureRate, 1000000000, capturer->allocator) == nullptr)
        return false;
    // The decimations are worked out before the device starts, so that the first frame already
    // finds them.
    ZelAppCapturerComputeDecimations(record, 0);
    ZelMediaFormat format;
    ZelMediaFormatConstruct(&format, record->format);
    bool started = ZelVideoCapturerStart(camera, record->captureWidth, record->captureHeight, &format,
                                         ZelAppCapturerGetFrameInterval(record), OnCameraFrame, record) != ZEL_FALSE;
    ZelMediaFormatDestruct(&format);
    return started;
}

}  // namespace

// Under the camera switch lock.
static ZelBool StartVideo(ZelAppCapturer *capturer)
{
    // Application video uses the same videoState, so it is stopped first; otherwise its RUNNING
    // state would be taken below for running camera video.
    ZelAppCapturerStopExternalVideo(capturer);
    ZelMutexLock(&capturer->stateLock);
    if (capturer->videoState != ZEL_APP_CAPTURER_STATE_IDLE)
    {
        bool running = capturer->videoState == ZEL_APP_CAPTURER_STATE_RUNNING;
        ZelMutexUnlock(&capturer->stateLock);
        return running ? ZEL_TRUE : ZEL_FALSE;
    }
    ZelVideoCapturer *camera = capturer->camera;
    ZelAppCapturerCamera *record = capturer->cameraRecord;
    // While the preview is starting or stopping, it is not settled whether the device will be on,
    // so the start is refused instead of guessing. An idle or running preview is a firm answer.
    if (camera == nullptr || record == nullptr || capturer->previewState == ZEL_APP_CAPTURER_STATE_STARTING ||
        capturer->previewState == ZEL_APP_CAPTURER_STATE_STOPPING)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return ZEL_FALSE;
    }
    capturer->videoState = ZEL_APP_CAPTURER_STATE_STARTING;
    // Read under the same lock that sets STARTING. From then on StopPreview sees video as neither
    // idle nor stopping and leaves the device on, so this answer still holds when it is used
    // below.
    bool previewRunning = capturer->previewState == ZEL_APP_CAPTURER_STATE_RUNNING;
    ZelMutexUnlock(&capturer->stateLock);

    // The source is added before the device starts, so frames have somewhere to go from the first
    // one.
    bool ok = ZelAppCapturerAddSource(capturer, &record->source, record->hasSource, &record->sourceAdded) != ZEL_FALSE;
    if (ok)
    {
        ResetDownsampling(capturer);
        ZelAppCapturerReportEncodeSize(capturer, record, ZEL_TRUE);
        // With the preview running the device already delivers frames to this record, and a second
        // start is skipped. If the device does not start, the source added above is taken out
        // again, so a failed start leaves nothing behind.
        ok = previewRunning || CaptureStart(capturer, camera, record);
        if (!ok)
            ZelAppCapturerRemoveSource(capturer, &record->source, record->hasSource, &record->sourceAdded);
    }
    if (ok)
        ZelAppCapturerApplySendBitRate(capturer, record->cropWidth, record->cropHeight, record);
    ZelMutexLock(&capturer->stateLock);
    // This ends the STARTING mark on success and on failure alike; leaving it set would make later
    // starts return false and later stops do nothing.
    capturer->videoState = ok ? ZEL_APP_CAPTURER_STATE_RUNNING : ZEL_APP_CAPTURER_STATE_IDLE;
    ZelMutexUnlock(&capturer->stateLock);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelAppCapturerStartVideo(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->cameraSwitchLock);
    ZelBool started = StartVideo(capturer);
    ZelMutexUnlock(&capturer->cameraSwitchLock);
    return started;
}

// Stops camera video and leaves application video alone. It does not take the camera switch lock;
// the video stop lock protects the record instead. A switch calls this function before it frees
// the record, so it waits here until a stop under way has finished with it.
void ZelAppCapturerStopVideo(ZelAppCapturer *capturer)
{
    // Held to the end, so a second caller returns only after the first stop is complete, and then
    // finds the state IDLE. It is taken before the state lock.
    ZelMutexLock(&capturer->videoStopLock);
    ZelMutexLock(&capturer->stateLock);
    if (capturer->videoState != ZEL_APP_CAPTURER_STATE_RUNNING || capturer->externalVideo != nullptr)
    {
        ZelMutexUnlock(&capturer->stateLock);
        ZelMutexUnlock(&capturer->videoStopLock);
        return;
    }
    capturer->videoState = ZEL_APP_CAPTURER_STATE_STOPPING;
    // A STOPPING preview counts as gone: StopPreview saw video RUNNING and left the device on, so
    // this stop has to turn it off. A preview that is STARTING or RUNNING still needs the device.
    bool stopDevice = capturer->previewState == ZEL_APP_CAPTURER_STATE_IDLE ||
                      capturer->previewState == ZEL_APP_CAPTURER_STATE_STOPPING;
    ZelVideoCapturer *camera = capturer->camera;
    ZelAppCapturerCamera *record = capturer->cameraRecord;
    ZelMutexUnlock(&capturer->stateLock);
    if (stopDevice && camera != nullptr)
        ZelVideoCapturerStop(camera);
    // The source goes after the device, the reverse of StartVideo, so that the device is not left
    // running for a source that is gone.
    if (record != nullptr)
        ZelAppCapturerRemoveSource(capturer, &record->source, record->hasSource, &record->sourceAdded);
    ZelMutexLock(&capturer->stateLock);
    capturer->videoState = ZEL_APP_CAPTURER_STATE_IDLE;
    ZelMutexUnlock(&capturer->stateLock);
    ZelMutexUnlock(&capturer->videoStopLock);
}

// Under the camera switch lock.
static ZelBool StartPreview(ZelAppCapturer *capturer, void *renderer)
{
    ZelMutexLock(&capturer->stateLock);
    if (capturer->previewState != ZEL_APP_CAPTURER_STATE_IDLE)
    {
        bool running = capturer->previewState == ZEL_APP_CAPTURER_STATE_RUNNING;
        ZelMutexUnlock(&capturer->stateLock);
        return running ? ZEL_TRUE : ZEL_FALSE;
    }
    ZelVideoCapturer *camera = capturer->camera;
    ZelAppCapturerCamera *record = capturer->cameraRecord;
    // The counterpart of the check in StartVideo: idle video means the device is off, running
    // video means it is on, and the two states between are refused.
    if (camera == nullptr || record == nullptr || capturer->videoState == ZEL_APP_CAPTURER_STATE_STARTING ||
        capturer->videoState == ZEL_APP_CAPTURER_STATE_STOPPING)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return ZEL_FALSE;
    }
    capturer->previewState = ZEL_APP_CAPTURER_STATE_STARTING;
    bool videoIdle = capturer->videoState == ZEL_APP_CAPTURER_STATE_IDLE;
    ZelMutexUnlock(&capturer->stateLock);

    // The device is started only when video is idle. With video running its frames already arrive,
    // and CaptureStart would reset the capture rate and the send estimate under it.
    bool ok = !videoIdle || CaptureStart(capturer, camera, record);
    if (ok)
        ZelAppRendererEnablePreview((ZelAppRenderer *)renderer, ZEL_TRUE,
                                    ZelStringCStr(ZelVideoCapturerGetName(camera)));
    // The renderer is published after its preview has been enabled, the reverse of StopPreview, so
    // pictures do not reach it before its tile exists. The preview lock comes before the state
    // lock here and in StopPreview; taking them the other way round could deadlock.
    ZelMutexLock(&capturer->previewLock);
    ZelMutexLock(&capturer->stateLock);
    if (ok)
        capturer->previewRenderer = renderer;
    capturer->previewState = ok ? ZEL_APP_CAPTURER_STATE_RUNNING : ZEL_APP_CAPTURER_STATE_IDLE;
    ZelMutexUnlock(&capturer->stateLock);
    ZelMutexUnlock(&capturer->previewLock);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelAppCapturerStartPreview(ZelAppCapturer *capturer, void *renderer)
{
    ZelMutexLock(&capturer->cameraSwitchLock);
    ZelBool started = StartPreview(capturer, renderer);
    ZelMutexUnlock(&capturer->cameraSwitchLock);
    return started;
}

// Under the camera switch lock.
static void StopPreview(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    if (capturer->previewState != ZEL_APP_CAPTURER_STATE_RUNNING)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return;
    }
    capturer->previewState = ZEL_APP_CAPTURER_STATE_STOPPING;
    // The counterpart of the test in StopVideo. If both stop at once, whichever marks itself
    // STOPPING second sees the first one's mark and stops the device, so it is not left running.
    bool stopDevice = capturer->videoState == ZEL_APP_CAPTURER_STATE_IDLE ||
                      capturer->videoState == ZEL_APP_CAPTURER_STATE_STOPPING;
    ZelVideoCapturer *camera = capturer->camera;
    ZelMutexUnlock(&capturer->stateLock);
    if (stopDevice && camera != nullptr)
        ZelVideoCapturerStop(camera);
    // The device still runs for video: its frames stop going to the renderer
    // before the renderer drops its self-view tile, and a picture on its way
    // to the renderer arrives first.
    ZelMutexLock(&capturer->previewLock);
    ZelMutexLock(&capturer->stateLock);
    // The pointer is taken and cleared in one step, then used through the local copy, so the
    // renderer can be called below with no lock of the capturer's state held.
    ZelAppRenderer *renderer = (ZelAppRenderer *)capturer->previewRenderer;
    capturer->previewRenderer = nullptr;
    ZelMutexUnlock(&capturer->stateLock);
    ZelMutexUnlock(&capturer->previewLock);
    ZelAppRendererEnablePreview(renderer, ZEL_FALSE,
                                camera != nullptr ? ZelStringCStr(ZelVideoCapturerGetName(camera)) : nullptr);
    // IDLE is set last. Until then a concurrent StopVideo sees STOPPING and knows that the preview
    // no longer needs the device.
    ZelMutexLock(&capturer->stateLock);
    capturer->previewState = ZEL_APP_CAPTURER_STATE_IDLE;
    ZelMutexUnlock(&capturer->stateLock);
}

void ZelAppCapturerStopPreview(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->cameraSwitchLock);
    StopPreview(capturer);
    ZelMutexUnlock(&capturer->cameraSwitchLock);
}

// Replaces the camera, or removes it when camera is null. Choosing the current camera again
// changes nothing and returns true. Video and preview that ran are restarted on the new camera;
// application video is stopped and not restarted. If a step fails the capturer is left with no
// camera, the old one is not put back, and the result is false.
ZelBool ZelAppCapturerSetVideoCapturer(ZelAppCapturer *capturer, ZelVideoCapturer *camera,
                                       const ZelVector_ZelVideoCapability *capabilities, ZelBool strictRate)
{
    ZelMutexLock(&capturer->cameraSwitchLock);
    if (camera == capturer->camera && camera != nullptr)
    {
        ZelMutexUnlock(&capturer->cameraSwitchLock);
        return ZEL_TRUE;
    }
    ZelMutexLock(&capturer->stateLock);
    // What ran is noted before the stops below, which clear the states and the preview's renderer.
    bool videoRan = capturer->videoState == ZEL_APP_CAPTURER_STATE_RUNNING && capturer->externalVideo == nullptr;
    bool previewRan = capturer->previewState == ZEL_APP_CAPTURER_STATE_RUNNING;
    void *renderer = capturer->previewRenderer;
    // While this is set, ZelAppCapturerGetVideoInfo reports nothing.
    capturer->switching = 1;
    ZelMutexUnlock(&capturer->stateLock);

    ZelAppCapturerStopVideo(capturer);
    ZelAppCapturerStopPreview(capturer);
    ZelAppCapturerStopExternalVideo(capturer);
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerCamera *old = capturer->cameraRecord;
    // The record is detached from the device and from the capturer under the state lock before it
    // is freed, so a reader that takes the lock finds null and not a dangling pointer.
    if (capturer->camera != nullptr)
        ZelVideoCapturerSetUserData(capturer->camera, nullptr);
    capturer->cameraRecord = nullptr;
    capturer->camera = nullptr;
    ZelMutexUnlock(&capturer->stateLock);
    ZelAppCapturerCameraFree(old);

    ZelBool result = ZEL_TRUE;
    if (camera != nullptr)
    {
        ZelAppCapturerCamera *record =
            ZelAppCapturerCameraCreate(capturer, ZelStringCStr(ZelVideoCapturerGetName(camera)));
        bool ok = record != nullptr &&
                  ZelAppCapturerCreateSource(capturer, &record->source, &record->hasSource, ZEL_SOURCE_TYPE_VIDEO,
                                             record->name, record);
        if (ok)
        {
            ZelVideoCapturerSetUserData(camera, record);
            // The configuration reads the camera's name and list.
            ZelMutexLock(&capturer->stateLock);
            // The camera is published for the configuration only, with cameraRecord still null,
            // and withdrawn right after. The pair is set together once the configuration has
            // succeeded.
            capturer->camera = camera;
            ZelMutexUnlock(&capturer->stateLock);
            ok = ConfigureCamera(record, capabilities, capturer, strictRate) != ZEL_FALSE;
            ZelMutexLock(&capturer->stateLock);
            capturer->camera = nullptr;
            ZelMutexUnlock(&capturer->stateLock);
        }
        if (ok)
        {
            ZelMutexLock(&capturer->stateLock);
            capturer->camera = camera;
            capturer->cameraRecord = record;
            ZelMutexUnlock(&capturer->stateLock);
            ZelAppCapturerReportEncodeSize(capturer, record, ZEL_TRUE);
            // The preview comes first and, if it ran, starts the device; video then joins the
            // running device. A failed preview skips the video start.
            if (previewRan)
                ok = ZelAppCapturerStartPreview(capturer, renderer) != ZEL_FALSE;
            if (ok && videoRan && !ZelAppCapturerStartVideo(capturer))
            {
                ok = false;
                if (previewRan)
                    ZelAppCapturerStopPreview(capturer);
            }
            if (!ok)
            {
                // Does nothing when the preview is already stopped. It has to come before the
                // record is freed below, because a running device would still hand frames to it.
                ZelAppCapturerStopPreview(capturer);
                ZelMutexLock(&capturer->stateLock);
                capturer->camera = nullptr;
                capturer->cameraRecord = nullptr;
                ZelMutexUnlock(&capturer->stateLock);
            }
        }
        // One cleanup for every failure above, from a record that could not be created (null here)
        // to a restart that failed.
        if (!ok)
        {
            ZelVideoCapturerSetUserData(camera, nullptr);
            ZelAppCapturerCameraFree(record);
            result = ZEL_FALSE;
        }
    }
    ZelMutexLock(&capturer->stateLock);
    // Reached on success and on failure; the early return above comes before the mark is set.
    capturer->switching = 0;
    ZelMutexUnlock(&capturer->stateLock);
    ZelMutexUnlock(&capturer->cameraSwitchLock);
    return result;
}

// The pointer carries no reference, and it is null while no camera is set.
ZelVideoCapturer *ZelAppCapturerGetVideoCapturer(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelVideoCapturer *camera = capturer->camera;
    ZelMutexUnlock(&capturer->stateLock);
    return camera;
}

namespace {

// The added source's transmit frame rate, 0 without one; the source is
// referenced under the state lock and read outside it.
ZelUint32 TransmitFps(ZelAppCapturer *capturer, const ZelLocalSource *source, ZelUint8 sourceAdded)
{
    ZelLocalSource held{nullptr};
    if (sourceAdded && source->impl != nullptr)
        ZelLocalSourceConstructCopy(&held, source);
    // The caller must hold the state lock. It is let go here and taken again before the return, so
    // the caller must not use a record it looked up earlier. The reference in held keeps the
    // source alive in between.
    ZelMutexUnlock(&capturer->stateLock);
    ZelUint32 fps = 0;
    if (held.impl != nullptr)
    {
        ZelClientSenderStatistics statistics;
        memset(&statistics, 0, sizeof(statistics));
        if (ZelLocalSourceGetSenderStatistics(&held, &statistics))
            fps = statistics.sentFrameRate;
        ZelLocalSourceDestruct(&held);
    }
    ZelMutexLock(&capturer->stateLock);
    return fps;
}

// The encoder's input and output rates and its intra-frame count; the
// encoder is still attached while the state lock is held.
void EncoderRates(void *encoder, ZelAppCapturerVideoInfo *out)
{
    // Another kind of encoder, or none, leaves the caller's zeroed figures as they are.
    ZelH264SvcEncoderPlugIn *p = ZelAppCapturerSvcEncoder(encoder);
    if (p == nullptr)
        return;
    out->encoderInputFps = ZelH264SvcEncoderPlugInGetFrameRate(p);
    out->encoderOutputFps = ZelH264SvcEncoderPlugInGetEncodedFrameRate(p);
    // The plug-in's lock is taken inside the state lock; keep that order everywhere.
    ZelMutexLock(&p->lock);
    out->intraFrames = p->intraCount;
    ZelMutexUnlock(&p->lock);
}

}  // namespace

// Fills out only when it returns true; otherwise out is untouched.
ZelBool ZelAppCapturerGetVideoInfo(ZelAppCapturer *capturer, ZelAppCapturerVideoInfo *out)
{
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerCamera *record =
        capturer->videoState == ZEL_APP_CAPTURER_STATE_RUNNING && !capturer->switching ? capturer->cameraRecord
                                                                                       : nullptr;
    if (record != nullptr)
    {
        memset(out, 0, sizeof(*out));
        out->captureFps = ZelRateTrackerGetCurrentRate(&record->captureRate);
        EncoderRates(record->encoder, out);
        // This stays the last use of the record, because the state lock is released inside the
        // call. Afterwards the pointer is only compared with null.
        out->transmitFps = TransmitFps(capturer, &record->source, record->sourceAdded);
    }
    ZelMutexUnlock(&capturer->stateLock);
    return record != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

// Like ZelAppCapturerGetVideoInfo, but captureFps stays 0. The result comes from the local flag,
// since the share may end while TransmitFps has the lock released.
ZelBool ZelAppCapturerGetShareInfo(ZelAppCapturer *capturer, ZelAppCapturerVideoInfo *out)
{
    ZelMutexLock(&capturer->stateLock);
    bool running = capturer->windowShareState == ZEL_APP_CAPTURER_STATE_RUNNING && capturer->windowShare != nullptr;
    if (running)
    {
        memset(out, 0, sizeof(*out));
        EncoderRates(capturer->windowShare->encoder, out);
        out->transmitFps = TransmitFps(capturer, &capturer->windowShare->source, capturer->windowShare->sourceAdded);
    }
    ZelMutexUnlock(&capturer->stateLock);
    return running ? ZEL_TRUE : ZEL_FALSE;
}
