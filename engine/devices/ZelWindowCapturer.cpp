// The window capturer's generic part: lifetime, state, start, stop and frame
// dispatch.
#include "ZelWindowCapturer.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelThread.h"
#include "ZelWindowCapturerPlatform.h"

static ZelInt32 s_windowCapturerCategory = -1;
static ZelInt32 s_windowOverlapCategory = -1;

#define WINDOW_LOG(level, ...) ZEL_LOG_PRINTF((level), s_windowCapturerCategory, __VA_ARGS__)

ZelBool ZelWindowCapturerInitialize(void)
{
    s_windowCapturerCategory = ZelLogRegisterCategory("ZelWindowCapturer", "Window Capturer Logging");
    s_windowOverlapCategory = ZelLogRegisterCategory("ZelWindowOverlap", "Window overlap Logging");
    return ZEL_TRUE;
}

void ZelWindowCapturerUninitialize(void)
{
}

ZelInt32 ZelWindowCapturerGetLogCategory(void)
{
    return s_windowCapturerCategory;
}

ZelInt32 ZelWindowCapturerGetOverlapLogCategory(void)
{
    return s_windowOverlapCategory;
}

ZelWindowCapturer *ZelWindowCapturerConstruct(ZelWindowCapturer *capturer, ZelAllocator *allocator)
{
    memset(capturer, 0, sizeof(*capturer));
    capturer->allocator = allocator;
    capturer->state = ZEL_WINDOW_CAPTURER_STATE_STOPPED;
    capturer->alive = 1;
    capturer->frameInterval = ZEL_WINDOW_CAPTURER_DEFAULT_INTERVAL;
    if (ZelConditionLockConstruct(&capturer->lock) == NULL)
        return NULL;
    if (ZelConditionConstruct(&capturer->startCondition, &capturer->lock) == NULL)
    {
        ZelConditionLockDestruct(&capturer->lock);
        return NULL;
    }
    if (ZelConditionConstruct(&capturer->stoppedCondition, &capturer->lock) == NULL)
    {
        ZelConditionDestruct(&capturer->startCondition);
        ZelConditionLockDestruct(&capturer->lock);
        return NULL;
    }
    // The platform part sets capturer->platform itself before its thread
    // starts, so the thread never sees it written.
    if (ZelWindowCapturerConstruct_(capturer) == NULL)
    {
        WINDOW_LOG(ZEL_LOG_LEVEL_DEBUG, "ZelWindowCapturerConstruct_ failed");
        ZelConditionDestruct(&capturer->stoppedCondition);
        ZelConditionDestruct(&capturer->startCondition);
        ZelConditionLockDestruct(&capturer->lock);
        return NULL;
    }
    return capturer;
}

void ZelWindowCapturerDestruct(ZelWindowCapturer *capturer)
{
    if (capturer == NULL || capturer->platform == NULL)
        return;
    ZelWindowCapturerStop(capturer);
    ZelConditionLockLock(&capturer->lock);
    capturer->alive = 0;
    ZelConditionNotifyAll(&capturer->startCondition);
    ZelConditionLockUnlock(&capturer->lock);
    ZelWindowCapturerDestruct_(capturer);
    capturer->platform = NULL;
    ZelConditionDestruct(&capturer->stoppedCondition);
    ZelConditionDestruct(&capturer->startCondition);
    ZelConditionLockDestruct(&capturer->lock);
}

ZelUint32 ZelWindowCapturerGetState(ZelWindowCapturer *capturer)
{
    ZelConditionLockLock(&capturer->lock);
    ZelUint32 state = capturer->state;
    ZelConditionLockUnlock(&capturer->lock);
    return state;
}

void ZelWindowCapturerSetState(ZelWindowCapturer *capturer, ZelUint32 state)
{
    ZelConditionLockLock(&capturer->lock);
    capturer->state = state;
    ZelConditionLockUnlock(&capturer->lock);
}

ZelBool ZelWindowCapturerChangeState(ZelWindowCapturer *capturer, ZelUint32 expected, ZelUint32 state)
{
    ZelConditionLockLock(&capturer->lock);
    ZelBool changed = capturer->state == expected ? ZEL_TRUE : ZEL_FALSE;
    if (changed)
        capturer->state = state;
    ZelConditionLockUnlock(&capturer->lock);
    return changed;
}

ZelBool ZelWindowCapturerStart(ZelWindowCapturer *capturer, void *window, ZelWindowCapturerFrameCallback frameCallback,
                               ZelWindowCapturerStateCallback stateCallback, ZelUint32 flags, ZelTime interval,
                               void *userData)
{
    while (ZelWindowCapturerGetState(capturer) == ZEL_WINDOW_CAPTURER_STATE_STOPPING)
    {
        ZelThreadSleep(100 * ZEL_TIME_NS_PER_MS);
        WINDOW_LOG(ZEL_LOG_LEVEL_DEBUG, "Closing state, polling for close state.");
    }
    ZelConditionLockLock(&capturer->lock);
    if (capturer->state == ZEL_WINDOW_CAPTURER_STATE_STOPPED)
    {
        capturer->window = window;
        capturer->frameCallback = frameCallback;
        capturer->flags = flags;
        capturer->stateCallback = stateCallback;
        capturer->userData = userData;
        capturer->frameInterval = interval;
        capturer->state = ZEL_WINDOW_CAPTURER_STATE_RUNNING;
        ZelConditionNotifyAll(&capturer->startCondition);
    }
    ZelConditionLockUnlock(&capturer->lock);
    return ZEL_TRUE;
}

void ZelWindowCapturerStop(ZelWindowCapturer *capturer)
{
    ZelConditionLockLock(&capturer->lock);
    if (capturer->state != ZEL_WINDOW_CAPTURER_STATE_STOPPED && capturer->state != ZEL_WINDOW_CAPTURER_STATE_STOPPING)
    {
        capturer->frameCallback = NULL;
        capturer->state = ZEL_WINDOW_CAPTURER_STATE_STOPPING;
        // Cuts the thread's wait for its next pass short.
        ZelConditionNotifyAll(&capturer->startCondition);
        while (capturer->state != ZEL_WINDOW_CAPTURER_STATE_STOPPED)
            ZelConditionWait(&capturer->stoppedCondition);
    }
    ZelConditionLockUnlock(&capturer->lock);
}

void ZelWindowCapturerExecuteCallback(ZelWindowCapturer *capturer, const ZelVideoFrame *frame, void *userData)
{
    ZelConditionLockLock(&capturer->lock);
    ZelWindowCapturerFrameCallback callback = capturer->frameCallback;
    ZelUint32 state = capturer->state;
    ZelConditionLockUnlock(&capturer->lock);
    if (callback != NULL && state == ZEL_WINDOW_CAPTURER_STATE_RUNNING)
    {
        WINDOW_LOG(ZEL_LOG_LEVEL_DEBUG, "Window capturer callback called");
        callback(capturer, frame, userData);
    }
}
