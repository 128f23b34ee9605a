// The capturer object: construction with its defaults, the settings, and
// the share frame rates.
#include "ZelAppCapturer.h"

#include "ZelAppCapturerAudio.h"

#include <string.h>

#include "ZelAppFramework.h"
#include "ZelAppParticipant.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelLog.h"
#include "ZelTime.h"

// Builds and tears down a capturer, keeps its settings, and ties it to one local participant at a
// time. Construction fills in the defaults and may attach a participant; attaching publishes the
// capturer in the participant's slots and creates sources for the camera and microphone records
// that already exist. Through those slots the participant reports its encoders, which are
// configured and noted on the record whose source they serve. A source is created, added, removed
// and released in that order, with its two flags changed under stateLock. The camera and
// microphone switch locks are taken before stateLock, and destruction detaches before it stops
// capture and destroys the locks.
#define CAPTURER_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

// Gives the two digits after the decimal point of value / unit, cut off and not rounded, for the
// %02u fields in the logs. For 10000000 and 6912000 the remainder is 3088000, which gives 44, so
// the log reads 1.44. The product needs 64 bits: a remainder just under 62208000 times 100 does
// not fit in 32. The unit must not be zero.
static ZelUint32 Hundredths(ZelUint32 value, ZelUint32 unit)
{
    return (ZelUint32)((ZelUint64)(value % unit) * 100 / unit);
}

static ZelUint32 CpuEncodePixelRate(const ZelAppCapturer *capturer)
{
    // Without a monitor there is nothing to measure the CPU by, and the largest value stands for
    // no limit.
    if (capturer->monitor == nullptr)
        return 0xFFFFFFFFu;
    // The maximum is divided by 100 before it is multiplied, so its last two digits are dropped:
    // 50 percent of 62208050 is 50 * 622080 = 31104000. The product is made in 64 bits.
    ZelUint64 rate = (ZelUint64)ZelResourceMonitorGetEncodeCpuPercent(capturer->monitor) *
                     (ZelResourceMonitorGetMaxEncodePixelRate(capturer->monitor) / 100);
    // Too large a rate stops at the 32-bit maximum; a plain cast would wrap it round to a small
    // limit.
    return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZelUint32)rate;
}

namespace {

// The capturer's locks in construction order.
constexpr int kLockCount = 7;
// One table gives the order for both building and destroying, so the two cannot drift apart. The
// index must be from 0 to kLockCount - 1, and a lock added here needs kLockCount raised with it.
ZelMutex *LockAt(ZelAppCapturer *capturer, int i)
{
    ZelMutex *locks[kLockCount] = {&capturer->stateLock,           &capturer->videoStopLock,
                                   &capturer->cameraSwitchLock,    &capturer->microphoneSwitchLock,
                                   &capturer->videoSendLock,       &capturer->shareSendLock,
                                   &capturer->previewLock};
    return locks[i];
}

// The first count locks, in reverse.
void DestructLocks(ZelAppCapturer *capturer, int count)
{
    // The count drops before the body runs, so a count of 3 destroys locks 2, 1 and 0, and a count
    // of 0 destroys none.
    while (count-- > 0)
        ZelMutexDestruct(LockAt(capturer, count));
}

bool ConstructLocks(ZelAppCapturer *capturer)
{
    for (int i = 0; i < kLockCount; i++)
        if (ZelMutexConstruct(LockAt(capturer, i)) == nullptr)
        {
            // Lock i was not built, so just those before it are destroyed: a failure at i = 2
            // undoes locks 1 and 0.
            DestructLocks(capturer, i);
            return false;
        }
    return true;
}

}  // namespace

// Returns the capturer, or null when a part cannot be built or the participant cannot be attached;
// what was built by then is destroyed again, in reverse. The memory belongs to the caller and is
// not freed on failure.
ZelAppCapturer *ZelAppCapturerConstruct(ZelAppCapturer *capturer, ZelUint32 aspectWidth, ZelUint32 aspectHeight,
                                        ZelUint32 maxEncodePixelRate, const ZelH264OperatingMode *paceOperatingMode,
                                        ZelBool paceDisabled, ZelResourceMonitor *monitor,
                                        ZelAppCapturerEventCallback event, void *participant, void *userData,
                                        ZelAllocator *allocator)
{
    if (capturer == nullptr)
        return nullptr;
    // Must come before anything is stored. Fields not set below rely on it: the records, the
    // participant and the encoder pointers start null and the source flags start at 0.
    memset((void *)capturer, 0, sizeof(*capturer));
    capturer->allocator = allocator != nullptr ? allocator : ZelAllocatorGetDefault();
    if (ZelAudioDtmfGeneratorConstruct(&capturer->dtmf, capturer->allocator) == nullptr)
        return nullptr;
    if (!ConstructLocks(capturer))
    {
        ZelAudioDtmfGeneratorDestruct(&capturer->dtmf);
        return nullptr;
    }
    capturer->aspectWidth = aspectWidth;
    capturer->aspectHeight = aspectHeight;
    capturer->maxEncodePixelRate = maxEncodePixelRate;
    capturer->monitor = monitor;
    // Reads capturer->monitor, so it has to follow the line that stores it.
    capturer->cpuEncodePixelRate = CpuEncodePixelRate(capturer);
    capturer->useCpuLimit = 1;
    capturer->downsamplingAllowed = 1;
    capturer->lowRateHd = 0;
    capturer->maxSendBitRate = 0xFFFFFFFFu;
    capturer->autoSendBitRate = 1;
    capturer->maxEncodeRate = 300;
    capturer->maxPreviewRate = 30;
    capturer->minFrameRate = 0;
    capturer->timeBase = ZelTimeGetCurrentMonotonicTime();
    capturer->user = capturer->bandwidth = capturer->applied = capturer->cpu = ZelAppCapturerRatio{1, 1};
    capturer->baseLayerBwLimit = 93000;
    capturer->avgSendBw = 250000;
    ZelUint32 processors = monitor != nullptr ? ZelResourceMonitorGetProcessors(monitor) : 1;
    // Keeps the thread count between 1 and 5: 8 processors give 5, 3 give 3, and a monitor that
    // reports 0 gives 1.
    capturer->maxEncodeThreads = processors > 5 ? 5 : processors < 1 ? 1 : processors;
    capturer->event = event;
    capturer->userData = userData;
    ZelH264OperatingModeConstructDefault(&capturer->paceOperatingMode);
    // paceDisabled counts only together with an operating mode. When the mode is null the default
    // mode stays and the flag remains 0, whatever was passed.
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

    // Comes after the defaults because attaching takes the capturer's locks and opens it to the
    // participant's callbacks, which read and write these fields. An attach that fails has not yet
    // stored anything, so the locks and the tone generator are all there is to undo.
    if (participant != nullptr && !ZelAppCapturerAttachParticipant(capturer, participant))
    {
        DestructLocks(capturer, kLockCount);
        ZelAudioDtmfGeneratorDestruct(&capturer->dtmf);
        return nullptr;
    }

    // The same limit is shown against four picture sizes at 30 frames a second; 6912000, for
    // instance, is 640 * 360 * 30. A limit of 62208000 prints as 9.00, 4.00, 2.25 and 1.00.
    ZelUint32 limit = capturer->cpuEncodePixelRate;
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO,
                 "CPU based maximum video encoding is limited to %u.%02u 360p@30 = %u.%02u 540p@30 = %u.%02u 720p@30 = "
                 "%u.%02u 1080p@30 (%u pix/sec)",
                 limit / 6912000, Hundredths(limit, 6912000), limit / 15552000, Hundredths(limit, 15552000),
                 limit / 27648000, Hundredths(limit, 27648000), limit / 62208000, Hundredths(limit, 62208000), limit);
    return capturer;
}

// Accepts null, and leaves the memory itself to the caller. Detaching goes first, while the locks
// and records it works with still exist, and the locks go after every stop call. When no
// participant is attached, the detach returns ZEL_FALSE and changes nothing.
void ZelAppCapturerDestruct(ZelAppCapturer *capturer)
{
    if (capturer == nullptr)
        return;
    ZelAppCapturerDetachParticipant(capturer);
    ZelAppCapturerStopVideo(capturer);
    ZelAppCapturerStopPreview(capturer);
    ZelAppCapturerStopAudio(capturer, ZEL_FALSE);
    ZelAppCapturerStopExternalAudio(capturer);
    ZelAppCapturerSetAudioCapturer(capturer, nullptr, ZEL_FALSE);
    ZelAppCapturerSetVideoCapturer(capturer, nullptr, nullptr, ZEL_FALSE);
    ZelAppCapturerDestroyShareCapturers(capturer);
    DestructLocks(capturer, kLockCount);
    ZelAudioDtmfGeneratorDestruct(&capturer->dtmf);
}

void ZelAppCapturerSetWindowShareFps(ZelAppCapturer *capturer, ZelUint32 fps)
{
    // Rates outside 1 to 30 are ignored, not clamped: 0 or 31 leaves the old rate in place. An
    // unchanged rate also returns here, so the log shows real changes only.
    if (fps < 1 || fps > 30 || fps == capturer->windowShareFps)
        return;
    capturer->windowShareFps = fps;
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Window share FPS is set to %d bps", (ZelInt32)fps);
}

void ZelAppCapturerSetDesktopShareFps(ZelAppCapturer *capturer, ZelUint32 fps)
{
    // Follows the same rule as the window rate, but the two are kept apart: this one starts at 2
    // and the window's at 3.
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

// Relaxed order is enough to pass the flag itself between threads, but it orders no other data.
// Anything the frame path must see together with the flag would need stronger ordering.
void ZelAppCapturerSetTemporalFilter(ZelAppCapturer *capturer, ZelBool on)
{
    // Read by the frame path on the camera's thread.
    __atomic_store_n(&capturer->temporalFilter, on ? 1 : 0, __ATOMIC_RELAXED);
}

void ZelAppCapturerSetVideoFreeze(ZelAppCapturer *capturer, ZelBool on)
{
    ZelMutexLock(&capturer->stateLock);
    // External video takes precedence over the camera. The setting lives on the record, so with
    // neither record present the call stores nothing, and a record made later does not learn of
    // it.
    ZelAppCapturerCamera *record = capturer->externalVideo != nullptr ? capturer->externalVideo : capturer->cameraRecord;
    if (record != nullptr)
        record->freeze = on ? 1 : 0;
    ZelMutexUnlock(&capturer->stateLock);
}

void ZelAppCapturerUpdateResources_(ZelAppCapturer *capturer)
{
    // Asks the monitor again. Without a monitor the result is again the largest value, meaning no
    // limit.
    capturer->cpuEncodePixelRate = CpuEncodePixelRate(capturer);
    ZelUint32 v = capturer->cpuEncodePixelRate;
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO,
                 "CPU based maximum video encoding is limit is changed to %u.%02u 720p@30 (%u pix/sec)", v / 27648000,
                 Hundredths(v, 27648000), v);
}

// Local sources -----------------------------------------------------------------------------

ZelBool ZelAppCapturerCreateSource(ZelAppCapturer *capturer, ZelLocalSource *source, ZelUint8 *hasSource,
                                   ZelUint32 type, const char *name, void *record)
{
    ZelMutexLock(&capturer->stateLock);
    ZelLocalParticipant *lp = capturer->localParticipant;
    ZelMutexUnlock(&capturer->stateLock);
    // Having no participant yet counts as success, so capture can be set up before one is
    // attached; AttachParticipant then creates the camera's and microphone's sources. ZEL_TRUE
    // therefore does not prove that a source exists: hasSource does.
    if (lp == nullptr || *hasSource)
        return ZEL_TRUE;
    if (ZelLocalSourceCreate(source, type, name, record, lp, lp->allocator) == nullptr)
        return ZEL_FALSE;
    // The flag is set after the source is complete, so code that finds it set under stateLock does
    // not meet a half-built source. A failed creation leaves it at 0, and a later call can try
    // again.
    ZelMutexLock(&capturer->stateLock);
    *hasSource = 1;
    ZelMutexUnlock(&capturer->stateLock);
    return ZEL_TRUE;
}

ZelBool ZelAppCapturerAddSource(ZelAppCapturer *capturer, ZelLocalSource *source, ZelUint8 hasSource,
                                ZelUint8 *sourceAdded)
{
    ZelMutexLock(&capturer->stateLock);
    ZelLocalParticipant *lp = capturer->localParticipant;
    // No source, a source already added and no participant all count as nothing to do and return
    // ZEL_TRUE. Repeated calls therefore add a source once.
    bool skip = !hasSource || *sourceAdded || lp == nullptr;
    ZelMutexUnlock(&capturer->stateLock);
    if (skip)
        return ZEL_TRUE;
    // Called with stateLock released; zero means success. On failure sourceAdded stays 0, so the
    // source is not taken for one that can send.
    if (ZelLocalParticipantAddLocalSource(lp, source) != 0)
        return ZEL_FALSE;
    ZelMutexLock(&capturer->stateLock);
    *sourceAdded = 1;
    ZelMutexUnlock(&capturer->stateLock);
    return ZEL_TRUE;
}

void ZelAppCapturerRemoveSource(ZelAppCapturer *capturer, ZelLocalSource *source, ZelUint8 hasSource,
                                ZelUint8 *sourceAdded)
{
    // The flag goes first, under the lock the frame paths read it under;
    // then a picture that read it before is let through its send lock, so no
    // frame is sent to a source being taken out.
    ZelMutexLock(&capturer->stateLock);
    // The flag is read and cleared under one hold of the lock, so of two callers only one sees it
    // set and goes on to take the source out.
    bool added = hasSource && *sourceAdded;
    *sourceAdded = 0;
    ZelMutexUnlock(&capturer->stateLock);
    if (!added)
        return;
    ZelMutexLock(&source->impl->lock);
    ZelUint32 type = source->impl->description.type;
    ZelMutexUnlock(&source->impl->lock);
    // Only video and application sources have a send lock to wait for; an audio source gives null
    // and goes straight to its removal.
    ZelMutex *sendLock = type == ZEL_SOURCE_TYPE_VIDEO         ? &capturer->videoSendLock
                         : type == ZEL_SOURCE_TYPE_APPLICATION ? &capturer->shareSendLock
                                                               : nullptr;
    if (sendLock != nullptr)
    {
        ZelMutexLock(sendLock);
        ZelMutexUnlock(sendLock);
    }
    ZelLocalSourceRemoveFromParticipant(source);
}

// Takes the source from the participant before destroying it. A second call finds both flags at 0
// and does nothing, so stop and detach paths may both come here.
void ZelAppCapturerReleaseSource(ZelAppCapturer *capturer, ZelLocalSource *source, ZelUint8 *hasSource,
                                 ZelUint8 *sourceAdded)
{
    ZelAppCapturerRemoveSource(capturer, source, *hasSource, sourceAdded);
    ZelMutexLock(&capturer->stateLock);
    bool had = *hasSource != 0;
    *hasSource = 0;
    ZelMutexUnlock(&capturer->stateLock);
    if (had)
    {
        ZelLocalSourceDestruct(source);
        // SourceSession and the slot callbacks test impl for null before using it, and the record
        // lookups compare it, so it must not keep pointing at a destroyed source.
        source->impl = nullptr;
    }
}

ZelBool ZelAppCapturerSourceSession(ZelAppCapturer *capturer, const ZelLocalSource *source, ZelUint8 sourceAdded,
                                    ZelClientMediaSession **session, ZelUint32 *sourceId)
{
    // On ZEL_FALSE neither output is written, so the caller must check the result before using
    // them. On ZEL_TRUE the session pointer leads into the local participant, is not owned by the
    // caller, and is good only while that participant lives.
    if (!sourceAdded || source->impl == nullptr || source->impl->localParticipant == nullptr ||
        capturer->localParticipant == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&source->impl->lock);
    *sourceId = source->impl->description.id;
    ZelMutexUnlock(&source->impl->lock);
    *session = &source->impl->localParticipant->mediaSession;
    return ZEL_TRUE;
}

// The local participant's slots -------------------------------------------------------------

namespace {

// Gives null for a null participant and once SetSlots has cleared the pointer. The callbacks check
// for this, as one may already be running when the capturer detaches.
ZelAppCapturer *CapturerOf(ZelLocalParticipant *lp)
{
    return lp != nullptr ? (ZelAppCapturer *)ZelLocalParticipantLoadSlot(lp->capturer) : nullptr;
}

// The source and its impl must not be null; the callbacks check both before calling.
ZelUint32 SourceType(const ZelLocalSource *source)
{
    ZelMutexLock(&source->impl->lock);
    ZelUint32 type = source->impl->description.type;
    ZelMutexUnlock(&source->impl->lock);
    return type;
}

// The capturer's record whose source is source; call under the state lock.
ZelAppCapturerCamera *VideoRecordOf(ZelAppCapturer *c, const ZelLocalSource *source)
{
    // Records match by impl, not by the address of the ZelLocalSource, so another handle to the
    // same source still finds its record. hasSource is tested first, because without it the
    // record's source means nothing.
    ZelAppCapturerCamera *records[] = {c->externalVideo, c->cameraRecord};
    for (ZelAppCapturerCamera *r : records)
        if (r != nullptr && r->hasSource && r->source.impl == source->impl)
            return r;
    return nullptr;
}

// Matches as VideoRecordOf does and also needs the state lock. goneShare is not searched, so
// encoder events for its source find no record and change nothing.
ZelAppCapturerShare *ShareRecordOf(ZelAppCapturer *c, const ZelLocalSource *source)
{
    ZelAppCapturerShare *records[] = {c->windowShare, c->desktopShare};
    for (ZelAppCapturerShare *r : records)
        if (r != nullptr && r->hasSource && r->source.impl == source->impl)
            return r;
    return nullptr;
}

// Slot 12: a video source starts showing.
void OnLocalSourceShown(ZelLocalParticipant *lp, ZelLocalSource *source, ZelUint32, ZelUint32, ZelUint32, void *)
{
    ZelAppCapturer *c = CapturerOf(lp);
    if (c == nullptr || source == nullptr || source->impl == nullptr || SourceType(source) != ZEL_SOURCE_TYPE_VIDEO)
        return;
    ZelMutexLock(&c->stateLock);
    // Showing a video source puts the clock base and the average send bandwidth back to their
    // starting values, 250000 being the constructor's, so figures from before do not carry over.
    c->timeBase = ZelTimeGetCurrentMonotonicTime();
    c->avgSendBw = 250000;
    ZelMutexUnlock(&c->stateLock);
}

// Slot 13.
void OnLocalSourceHidden(ZelLocalParticipant *, ZelLocalSource *, void *)
{
}

// Slot 17: an encoder was created for one of the capturer's sources.
void OnEncoderCreated(ZelLocalParticipant *lp, ZelLocalSource *source, ZelCodecInstanceHead *encoder, void *)
{
    ZelAppCapturer *c = CapturerOf(lp);
    if (c == nullptr || source == nullptr || source->impl == nullptr || encoder == nullptr)
        return;
    ZelUint32 type = SourceType(source);
    if (type == ZEL_SOURCE_TYPE_VIDEO)
    {
        ZelMutexLock(&c->stateLock);
        ZelAppCapturerCamera *record = VideoRecordOf(c, source);
        // The area is worked out under the lock, while the crop size cannot change halfway: 1280
        // by 720 gives 921600. The encoder is configured after the lock is released, from this
        // copy.
        ZelUint32 pixels = record != nullptr ? record->cropWidth * record->cropHeight : 0;
        ZelMutexUnlock(&c->stateLock);
        if (record == nullptr)
            return;
        ConfigureVideoEncoder(c, encoder, 0, pixels);
        ZelAppCapturerWatchEncoder(c, encoder, ZEL_TRUE);
        ZelMutexLock(&c->stateLock);
        // Stored after configuring, so code that finds an encoder on the record under stateLock
        // finds one already set up.
        record->encoder = encoder;
        ZelMutexUnlock(&c->stateLock);
        CAPTURER_LOG(ZEL_LOG_LEVEL_DEBUG, "Video Encoder configuration is completed");
        ZelAppCapturerReportEncodeSize(c, record, ZEL_FALSE);
    }
    else if (type == ZEL_SOURCE_TYPE_AUDIO)
        ZelAppCapturerOnAudioEncoderCreated(c, source, encoder);
    else if (type == ZEL_SOURCE_TYPE_APPLICATION)
    {
        ZelMutexLock(&c->stateLock);
        bool started = c->shareStarted != 0;
        // The share records are searched only once a share has started. That keeps two cases apart
        // below: no share yet, which gets defaults, and a started share whose record does not
        // match, which is left alone.
        ZelAppCapturerShare *share = started ? ShareRecordOf(c, source) : nullptr;
        ZelMutexUnlock(&c->stateLock);
        if (!started)
        {
            // No share yet: one thread and an application encoder's defaults.
            ZelH264SvcEncoderPlugIn *p = ZelAppCapturerSvcEncoder(encoder);
            if (p != nullptr)
            {
                ZelH264SvcEncoderPlugInSetNumThreads(p, 1);
                ZelH264SvcEncoderPlugInSetApplicationDefaults(p);
            }
            return;
        }
        if (share == nullptr)
            return;
        ConfigureVideoEncoder(c, encoder, 2, 0);
        ZelMutexLock(&c->stateLock);
        share->encoder = encoder;
        ZelMutexUnlock(&c->stateLock);
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Application Encoder configuration is completed");
    }
}

// Slot 18: an encoder of one of the capturer's sources goes.
void OnEncoderDestroying(ZelLocalParticipant *lp, ZelLocalSource *source, ZelCodecInstanceHead *encoder, void *)
{
    ZelAppCapturer *c = CapturerOf(lp);
    if (c == nullptr || source == nullptr || source->impl == nullptr)
        return;
    ZelUint32 type = SourceType(source);
    ZelMutexLock(&c->stateLock);
    if (type == ZEL_SOURCE_TYPE_VIDEO)
    {
        ZelAppCapturerCamera *record = VideoRecordOf(c, source);
        // The pointer is cleared only if it is the encoder now going. If the record already holds
        // a newer one, the late notice for the old encoder must not wipe it out or stop its
        // reports.
        if (record != nullptr && record->encoder == encoder)
        {
            ZelAppCapturerWatchEncoder(c, encoder, ZEL_FALSE);
            record->encoder = nullptr;
        }
    }
    else if (type == ZEL_SOURCE_TYPE_APPLICATION && c->shareStarted)
    {
        ZelAppCapturerShare *share = ShareRecordOf(c, source);
        if (share != nullptr && share->encoder == encoder)
            share->encoder = nullptr;
    }
    ZelMutexUnlock(&c->stateLock);
}

// Serves both directions: a capturer attaches and null detaches. A callback that began before a
// detach may still look up the pointer afterwards, and then gets null from CapturerOf and returns.
void SetSlots(ZelLocalParticipant *lp, ZelAppCapturer *capturer)
{
    bool on = capturer != nullptr;
    // The pointer first when attaching, last when detaching: a slot seen set
    // finds its capturer.
    if (on)
        ZelLocalParticipantStoreSlot(lp->capturer, (void *)capturer);
    ZelLocalParticipantStoreSlot(lp->callbacks.localSourceShown, on ? OnLocalSourceShown : nullptr);
    ZelLocalParticipantStoreSlot(lp->callbacks.localSourceHidden, on ? OnLocalSourceHidden : nullptr);
    ZelLocalParticipantStoreSlot(lp->callbacks.encoderCreated, on ? OnEncoderCreated : nullptr);
    ZelLocalParticipantStoreSlot(lp->callbacks.encoderDestroying, on ? OnEncoderDestroying : nullptr);
    if (!on)
        ZelLocalParticipantStoreSlot(lp->capturer, (void *)nullptr);
}

}  // namespace

// Under both switch locks: the camera's and the microphone's records get
// their sources, and a switch on the device thread cannot free one in
// between.
static ZelBool AttachParticipant(ZelAppCapturer *capturer, void *participant, ZelLocalParticipant *lp)
{
    ZelAppParticipant **handle = (ZelAppParticipant **)participant;
    ZelMutexLock(&capturer->stateLock);
    // A second attach fails and changes nothing, even for the same participant; the present one
    // has to be detached first.
    if (capturer->localParticipant != nullptr)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return ZEL_FALSE;
    }
    capturer->participant = participant;
    capturer->localParticipant = lp;
    capturer->aes = ZelAppParticipantGetAes(handle);
    ZelAppCapturerAudioPipeline *pipeline = capturer->audioPipeline;
    ZelMutexUnlock(&capturer->stateLock);
    if (capturer->aes != nullptr)
        ZelAudioAESReset(capturer->aes, 6);
    if (pipeline != nullptr)
        ZelAppCapturerAudioPipelineReset(pipeline);
    // Comes after the participant fields are stored, because callbacks can arrive from here on and
    // expect the capturer to be filled in.
    SetSlots(lp, capturer);
    ZelClientMediaSessionSetSourcesChanged(&lp->mediaSession);

    // The sources of what already exists; each is added as it starts.
    ZelMutexLock(&capturer->stateLock);
    // An external record stands in for the device's record when both exist, and only the chosen
    // one gets a source here.
    ZelAppCapturerCamera *camera = capturer->externalVideo != nullptr ? capturer->externalVideo : capturer->cameraRecord;
    ZelAppCapturerMicrophone *microphone =
        capturer->externalAudio != nullptr ? capturer->externalAudio : capturer->microphoneRecord;
    // Released before the sources are created, because ZelAppCapturerCreateSource takes stateLock
    // itself. The switch locks held by the caller keep the two records alive meanwhile.
    ZelMutexUnlock(&capturer->stateLock);
    if (camera != nullptr)
        ZelAppCapturerCreateSource(capturer, &camera->source, &camera->hasSource, ZEL_SOURCE_TYPE_VIDEO, camera->name,
                                   camera);
    if (microphone != nullptr)
        ZelAppCapturerCreateSource(capturer, &microphone->source, &microphone->hasSource, ZEL_SOURCE_TYPE_AUDIO,
                                   microphone->name, microphone);
    // The results of the two creations do not affect this: attached means the participant is
    // bound, while each record's hasSource tells whether its source was made.
    return ZEL_TRUE;
}

ZelBool ZelAppCapturerAttachParticipant(ZelAppCapturer *capturer, void *participant)
{
    ZelLocalParticipant *lp = ZelAppParticipantGetLocalParticipant((ZelAppParticipant **)participant);
    if (capturer == nullptr || lp == nullptr)
        return ZEL_FALSE;
    // Camera first, then microphone, here and in ZelAppCapturerDetachParticipant. Taking them in
    // opposite orders could leave an attach and a detach waiting for each other forever.
    ZelMutexLock(&capturer->cameraSwitchLock);
    ZelMutexLock(&capturer->microphoneSwitchLock);
    ZelBool attached = AttachParticipant(capturer, participant, lp);
    ZelMutexUnlock(&capturer->microphoneSwitchLock);
    ZelMutexUnlock(&capturer->cameraSwitchLock);
    return attached;
}

// Under both switch locks: the camera's record, its encoder and its source,
// and the microphone's record, are used until the end, and a switch on the
// device thread waits.
static ZelBool DetachParticipant(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelLocalParticipant *lp = capturer->localParticipant;
    ZelMutexUnlock(&capturer->stateLock);
    // Nothing attached means nothing to undo, so detaching twice is harmless.
    if (lp == nullptr)
        return ZEL_FALSE;
    // With the slots cleared first, OnEncoderDestroying is no longer called for the sources
    // released below. That is why this function stops the camera encoder's reports and clears the
    // encoder pointers itself.
    SetSlots(lp, nullptr);
    // The camera's encoder goes with its source below: its reports stop first.
    ZelMutexLock(&capturer->stateLock);
    void *cameraEncoder = capturer->cameraRecord != nullptr ? capturer->cameraRecord->encoder : nullptr;
    ZelMutexUnlock(&capturer->stateLock);
    ZelAppCapturerWatchEncoder(capturer, cameraEncoder, ZEL_FALSE);

    // Application sources exist only for the participant: they stop.
    ZelAppCapturerStopExternalVideo(capturer);
    ZelAppCapturerStopExternalAudio(capturer);
    // The encode thread feeds the participant's session, which may go with it.
    ZelAudioEncodeThreadStop(capturer);
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerCamera *camera = capturer->cameraRecord;
    ZelAppCapturerMicrophone *microphone = capturer->microphoneRecord;
    // goneShare is included because its record may still hold a source of this participant. The
    // pointers are copied under the lock and used after it, since ZelAppCapturerReleaseSource
    // takes stateLock.
    ZelAppCapturerShare *shares[] = {capturer->windowShare, capturer->desktopShare, capturer->goneShare};
    ZelMutexUnlock(&capturer->stateLock);
    if (camera != nullptr)
        ZelAppCapturerReleaseSource(capturer, &camera->source, &camera->hasSource, &camera->sourceAdded);
    if (microphone != nullptr)
        ZelAppCapturerReleaseSource(capturer, &microphone->source, &microphone->hasSource, &microphone->sourceAdded);
    for (ZelAppCapturerShare *share : shares)
        if (share != nullptr)
            ZelAppCapturerReleaseSource(capturer, &share->source, &share->hasSource, &share->sourceAdded);

    ZelMutexLock(&capturer->stateLock);
    // Cleared once the sources are gone. From here ZelAppCapturerCreateSource and
    // ZelAppCapturerAddSource have nothing to do, and a new attach is accepted.
    capturer->participant = nullptr;
    capturer->localParticipant = nullptr;
    capturer->aes = nullptr;
    // Only the bandwidth and applied ratios return to their starting pair; the user and cpu ratios
    // are kept for the next participant.
    capturer->bandwidth = capturer->applied = ZelAppCapturerRatio{1, 1};
    capturer->paceFlags = 0;
    if (camera != nullptr)
        camera->encoder = nullptr;
    for (ZelAppCapturerShare *share : shares)
        if (share != nullptr)
            share->encoder = nullptr;
    capturer->lowRateHd = 0;
    ZelMutexUnlock(&capturer->stateLock);
    return ZEL_TRUE;
}

// ZEL_FALSE means a null capturer or no participant attached. The call waits for a camera or
// microphone switch in progress, and it must not be made with stateLock held, since the switch
// locks come before it.
ZelBool ZelAppCapturerDetachParticipant(ZelAppCapturer *capturer)
{
    if (capturer == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&capturer->cameraSwitchLock);
    ZelMutexLock(&capturer->microphoneSwitchLock);
    ZelBool detached = DetachParticipant(capturer);
    ZelMutexUnlock(&capturer->microphoneSwitchLock);
    ZelMutexUnlock(&capturer->cameraSwitchLock);
    return detached;
}
