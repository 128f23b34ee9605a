// Window and screen shares: their lifecycles, the shared window going away,
// and the bit rate that each new share picture size sets.
#include <string.h>

#include "ZelAppCapturer.h"
#include "ZelAppFramework.h"
#include "ZelLog.h"

// Runs one window share and one screen share for a capturer, each moving through IDLE, STARTING,
// RUNNING and STOPPING under the state lock. A start reserves the state, builds the platform
// capturer on demand, makes a share record with its source and passes the record along as callback
// data. Frames come back through OnShareFrame, which updates the bit rate when the picture size
// changes and pushes the picture into the media session. A window that goes away leaves its record
// in goneShare, which the next start, stop or destroy collects. The share send lock is taken
// before the state lock.
#define CAPTURER_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

namespace {

// The zeroed record matters: width and height of 0 make the first real picture count as resized,
// and a clear hasSource lets FreeShare run on a share whose source was not created. Returns null
// when allocation fails.
ZelAppCapturerShare *NewShare(ZelAppCapturer *capturer)
{
    ZelAppCapturerShare *share =
        (ZelAppCapturerShare *)ZelAllocatorAllocate(capturer->allocator, sizeof(ZelAppCapturerShare));
    if (share != nullptr)
    {
        memset((void *)share, 0, sizeof(*share));
        share->capturer = capturer;
    }
    return share;
}

// Accepts null, which a start that failed before allocating passes. The platform capturer must
// have stopped using the share first, because its callbacks receive this record as their user
// data.
void FreeShare(ZelAppCapturer *capturer, ZelAppCapturerShare *share)
{
    if (share == nullptr)
        return;
    ZelAppCapturerReleaseSource(capturer, &share->source, &share->hasSource, &share->sourceAdded);
    ZelAllocatorDeallocate(capturer->allocator, share, sizeof(ZelAppCapturerShare));
}

// The share's source under name, added to the local participant; without a
// participant the share runs without one.
bool AddShareSource(ZelAppCapturer *capturer, ZelAppCapturerShare *share, const char *name)
{
    return ZelAppCapturerCreateSource(capturer, &share->source, &share->hasSource, ZEL_SOURCE_TYPE_APPLICATION, name,
                                      share) &&
           ZelAppCapturerAddSource(capturer, &share->source, share->hasSource, &share->sourceAdded);
}

void OnShareFrame(ZelAppCapturerShare *share, const ZelVideoFrame *frame)
{
    // A frame can carry a negative dimension, so magnitudes are compared. Negating in 64 bits
    // keeps the most negative 32-bit value from overflowing.
    ZelUint32 w = frame->width < 0 ? (ZelUint32)(-(ZelInt64)frame->width) : (ZelUint32)frame->width;
    ZelUint32 h = frame->height < 0 ? (ZelUint32)(-(ZelInt64)frame->height) : (ZelUint32)frame->height;
    ZelAppCapturer *capturer = share->capturer;
    bool resized = w != share->width || h != share->height;
    if (resized)
    {
        // Growing from 640x360 to 1280x720 moves the rate from 230400 / 2 + 100000 = 215200 to
        // 921600 / 2 + 100000 = 560800.
        share->width = w, share->height = h;
        __atomic_store_n(&share->sendBitRate, ZelAppCapturerShareBitRate(w, h), __ATOMIC_RELAXED);
    }
    // Checked under the state lock, sent under the share send lock only: the
    // push waits while the encoder's queue is full.
    ZelMutexLock(&capturer->shareSendLock);
    ZelMutexLock(&capturer->stateLock);
    ZelClientMediaSession *session = nullptr;
    ZelUint32 id = 0;
    bool send = ZelAppCapturerSourceSession(capturer, &share->source, share->sourceAdded, &session, &id);
    ZelMutexUnlock(&capturer->stateLock);
    if (send)
    {
        // The new limit goes in ahead of the first picture of the new size, so that picture is
        // already encoded under it.
        if (resized)
            ZelClientMediaSessionSetMaxEncodeBitRateSource(session, id, share->sendBitRate);
        ZelClientMediaSessionSendFrame(session, id, (ZelMediaSample *)&frame->sample);
    }
    ZelMutexUnlock(&capturer->shareSendLock);
    // Counted once handled: whoever sees the count sees the rate and the
    // picture in the session.
    __atomic_add_fetch(&share->frames, 1, __ATOMIC_RELEASE);
}

void OnWindowFrame(ZelWindowCapturer *, const ZelVideoFrame *frame, void *userData)
{
    OnShareFrame((ZelAppCapturerShare *)userData, frame);
}

void OnDesktopFrame(ZelDesktopCapturer *, const ZelVideoFrame *frame, void *userData)
{
    OnShareFrame((ZelAppCapturerShare *)userData, frame);
}

// Reacts to the window going away and ignores other events. The record cannot be freed here, since
// this callback is still using it, so it is parked in goneShare for ReleaseGoneShare.
void OnWindowState(ZelWindowCapturer *, ZelUint32 event, ZelUint32, ZelUint32, void *userData)
{
    if (event != ZEL_WINDOW_CAPTURER_EVENT_GONE)
        return;
    ZelAppCapturerShare *share = (ZelAppCapturerShare *)userData;
    ZelAppCapturer *capturer = share->capturer;
    bool gone = false;
    ZelMutexLock(&capturer->stateLock);
    // A stop that got in first has already set STOPPING, so this test fails and the stop keeps
    // ownership of the share. Comparing the pointer also rejects a report that belongs to another
    // share.
    if (capturer->windowShareState == ZEL_APP_CAPTURER_STATE_RUNNING && capturer->windowShare == share)
    {
        // The capture thread stops by itself after this report; the record
        // goes when the share is stopped or started again.
        capturer->windowShareState = ZEL_APP_CAPTURER_STATE_STOPPING;
        capturer->windowShare = nullptr;
        capturer->goneShare = share;
        capturer->windowShareState = ZEL_APP_CAPTURER_STATE_IDLE;
        gone = true;
    }
    ZelMutexUnlock(&capturer->stateLock);
    if (gone)
        ZelAppCapturerReleaseSource(capturer, &share->source, &share->hasSource, &share->sourceAdded);
    // Event 2 is raised for a GONE report even when the share was not the running one. The state
    // lock is free by now, so the handler may call methods that take it.
    if (capturer->event != nullptr)
    {
        ZelAppCapturerEvent e;
        memset(&e, 0, sizeof(e));
        capturer->event(capturer, 2, &e, capturer->userData);
    }
}

// The capturers are built with the first share.
bool EnsureWindowCapturer(ZelAppCapturer *capturer)
{
    // When construction fails the flag stays 0 and the next start tries again.
    if (!capturer->hasWindowCapturer &&
        ZelWindowCapturerConstruct(&capturer->windowCapturer, capturer->allocator) != nullptr)
        capturer->hasWindowCapturer = 1;
    return capturer->hasWindowCapturer != 0;
}

bool EnsureDesktopCapturer(ZelAppCapturer *capturer)
{
    if (!capturer->hasDesktopCapturer &&
        ZelDesktopCapturerConstruct(&capturer->desktopCapturer, capturer->allocator) != nullptr)
        capturer->hasDesktopCapturer = 1;
    return capturer->hasDesktopCapturer != 0;
}

// Taking the pointer and clearing it under one lock means two callers cannot both free the same
// share. The capturer is stopped before the record is freed, because the capture thread that
// reported the window gone may still be finishing.
void ReleaseGoneShare(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerShare *gone = capturer->goneShare;
    capturer->goneShare = nullptr;
    ZelMutexUnlock(&capturer->stateLock);
    if (gone != nullptr && capturer->hasWindowCapturer)
        ZelWindowCapturerStop(&capturer->windowCapturer);
    FreeShare(capturer, gone);
}

}  // namespace

ZelBool ZelAppCapturerStartWindowShare(ZelAppCapturer *capturer, void *window, const char *name)
{
    ZelMutexLock(&capturer->stateLock);
    if (capturer->windowShareState != ZEL_APP_CAPTURER_STATE_IDLE)
    {
        ZelMutexUnlock(&capturer->stateLock);
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Window share start - appState is already running");
        return ZEL_FALSE;
    }
    // STARTING reserves the share while the lock is released: a second start sees a state other
    // than IDLE and returns false.
    capturer->windowShareState = ZEL_APP_CAPTURER_STATE_STARTING;
    ZelMutexUnlock(&capturer->stateLock);
    // This has to come before the new start, since the old share ran on the same windowCapturer
    // object and its thread must be finished with the old record.
    ReleaseGoneShare(capturer);

    ZelAppCapturerShare *share = EnsureWindowCapturer(capturer) ? NewShare(capturer) : nullptr;
    bool ok = share != nullptr;
    if (ok)
    {
        // The share is published before its source is added, the same order external video uses
        // for its record. A stop does not clear shareStarted again.
        ZelMutexLock(&capturer->stateLock);
        capturer->shareStarted = 1;  // read by the encoder report under the lock
        capturer->windowShare = share;
        ZelMutexUnlock(&capturer->stateLock);
        ok = AddShareSource(capturer, share, name);
        if (!ok)
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Window share start - local source share failed");
    }
    if (ok)
    {
        // The frame interval is in nanoseconds: 15 frames a second gives 66666666. windowShareFps
        // must not be 0, as it is the divisor.
        ok = ZelWindowCapturerStart(&capturer->windowCapturer, window, OnWindowFrame, OnWindowState, 1,
                                    1000000000 / capturer->windowShareFps, share) != ZEL_FALSE;
        if (!ok)
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Window share start - ZelWindowCapturerStart failed");
    }
    ZelMutexLock(&capturer->stateLock);
    // The pointer is cleared under the lock before the record is freed below, so code reading
    // windowShare under the lock cannot pick up a freed share.
    if (!ok)
        capturer->windowShare = nullptr;
    capturer->windowShareState = ok ? ZEL_APP_CAPTURER_STATE_RUNNING : ZEL_APP_CAPTURER_STATE_IDLE;
    ZelMutexUnlock(&capturer->stateLock);
    if (!ok)
        FreeShare(capturer, share);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

// STOPPING lets one caller carry out the stop. Another that arrives meanwhile only logs the state
// it saw, and a start is refused until IDLE is back. With the share already gone, the early return
// still collects its record.
void ZelAppCapturerStopWindowShare(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerState state = capturer->windowShareState;
    ZelAppCapturerShare *share = capturer->windowShare;
    if (state == ZEL_APP_CAPTURER_STATE_RUNNING)
        capturer->windowShareState = ZEL_APP_CAPTURER_STATE_STOPPING;
    ZelMutexUnlock(&capturer->stateLock);
    if (state != ZEL_APP_CAPTURER_STATE_RUNNING)
    {
        ReleaseGoneShare(capturer);
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Window share is not stopped because the state is %u", state);
        return;
    }
    // Called without the state lock, because the frame and window callbacks take that lock and
    // would otherwise block against this stop.
    ZelWindowCapturerStop(&capturer->windowCapturer);
    ZelMutexLock(&capturer->stateLock);
    capturer->windowShare = nullptr;
    capturer->windowShareState = ZEL_APP_CAPTURER_STATE_IDLE;
    ZelMutexUnlock(&capturer->stateLock);
    FreeShare(capturer, share);
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Window share is stopped");
}

ZelBool ZelAppCapturerStartScreenShare(ZelAppCapturer *capturer, void *reserved, ZelScreen *screen)
{
    (void)reserved;
    // Checked before the state is touched, so a null screen leaves an existing share undisturbed.
    if (screen == nullptr)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_WARNING, "Screen share start - Invalid paramater");
        return ZEL_FALSE;
    }
    ZelMutexLock(&capturer->stateLock);
    if (capturer->desktopShareState != ZEL_APP_CAPTURER_STATE_IDLE)
    {
        ZelMutexUnlock(&capturer->stateLock);
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Screen share start - desktopState is already running");
        return ZEL_FALSE;
    }
    capturer->desktopShareState = ZEL_APP_CAPTURER_STATE_STARTING;
    ZelMutexUnlock(&capturer->stateLock);

    // Unlike the window path there is no gone share to collect first: a screen share's record is
    // freed by its own stop or failed start.
    ZelAppCapturerShare *share = EnsureDesktopCapturer(capturer) ? NewShare(capturer) : nullptr;
    bool ok = share != nullptr;
    if (ok)
    {
        ZelMutexLock(&capturer->stateLock);
        capturer->shareStarted = 1;  // read by the encoder report under the lock
        capturer->desktopShare = share;
        ZelMutexUnlock(&capturer->stateLock);
        ok = AddShareSource(capturer, share, "Desktop");
        if (!ok)
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Screen share start - local source share failed");
    }
    if (ok)
    {
        // Same interval rule as the window share, with desktopShareFps as the divisor, so it must
        // not be 0 either.
        ok = ZelDesktopCapturerStart(&capturer->desktopCapturer, screen, OnDesktopFrame, 1,
                                     1000000000 / capturer->desktopShareFps, share) != ZEL_FALSE;
        if (!ok)
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Screen share start - ZelDesktopCapturerStart failed");
    }
    ZelMutexLock(&capturer->stateLock);
    if (!ok)
        capturer->desktopShare = nullptr;
    capturer->desktopShareState = ok ? ZEL_APP_CAPTURER_STATE_RUNNING : ZEL_APP_CAPTURER_STATE_IDLE;
    ZelMutexUnlock(&capturer->stateLock);
    if (!ok)
        FreeShare(capturer, share);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

void ZelAppCapturerStopScreenShare(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerState state = capturer->desktopShareState;
    ZelAppCapturerShare *share = capturer->desktopShare;
    if (state == ZEL_APP_CAPTURER_STATE_RUNNING)
        capturer->desktopShareState = ZEL_APP_CAPTURER_STATE_STOPPING;
    ZelMutexUnlock(&capturer->stateLock);
    if (state != ZEL_APP_CAPTURER_STATE_RUNNING)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Screen share is not stopped because the state is %u", state);
        return;
    }
    // The capturer is stopped first and the record freed last, since OnDesktopFrame works on the
    // record until the stop.
    ZelDesktopCapturerStop(&capturer->desktopCapturer);
    ZelMutexLock(&capturer->stateLock);
    capturer->desktopShare = nullptr;
    capturer->desktopShareState = ZEL_APP_CAPTURER_STATE_IDLE;
    ZelMutexUnlock(&capturer->stateLock);
    FreeShare(capturer, share);
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Screen share is stopped");
}

// Both shares end before the capturers they run on are destructed. Clearing the flags afterwards
// makes a second call skip the destructors and lets a later start construct the capturers again.
void ZelAppCapturerDestroyShareCapturers(ZelAppCapturer *capturer)
{
    ZelAppCapturerStopWindowShare(capturer);
    ZelAppCapturerStopScreenShare(capturer);
    ReleaseGoneShare(capturer);
    if (capturer->hasDesktopCapturer)
        ZelDesktopCapturerDestruct(&capturer->desktopCapturer);
    if (capturer->hasWindowCapturer)
        ZelWindowCapturerDestruct(&capturer->windowCapturer);
    capturer->hasDesktopCapturer = capturer->hasWindowCapturer = 0;
}
