// The desktop capturer's generic part: lifetime, state, start and stop.
#include "ZelDesktopCapturer.h"

#include <string.h>

#include "ZelDesktopCapturerPlatform.h"
#include "ZelLog.h"
#include "ZelString.h"
#include "ZelThread.h"

static ZelInt32 s_desktopCapturerCategory = -1;

#define DESKTOP_LOG(level, ...) ZEL_LOG_PRINTF((level), s_desktopCapturerCategory, __VA_ARGS__)

ZelBool ZelDesktopCapturerInitialize(void)
{
    s_desktopCapturerCategory = ZelLogRegisterCategory("ZelDesktopCapturer", "Desktop Capturer Logging");
    return ZEL_TRUE;
}

void ZelDesktopCapturerUninitialize(void)
{
}

ZelInt32 ZelDesktopCapturerGetLogCategory(void)
{
    return s_desktopCapturerCategory;
}

ZelDesktopCapturer *ZelDesktopCapturerConstruct(ZelDesktopCapturer *capturer, ZelAllocator *allocator)
{
    memset(capturer, 0, sizeof(*capturer));
    capturer->allocator = allocator;
    capturer->frameInterval = ZEL_DESKTOP_CAPTURER_DEFAULT_INTERVAL;
    if (ZelConditionLockConstruct(&capturer->lock) == NULL)
    {
        DESKTOP_LOG(ZEL_LOG_LEVEL_DEBUG, "ZelDesktopCapturerConstruct_ failed");
        return NULL;
    }
    if (ZelConditionConstruct(&capturer->wake, &capturer->lock) == NULL)
    {
        ZelConditionLockDestruct(&capturer->lock);
        DESKTOP_LOG(ZEL_LOG_LEVEL_DEBUG, "ZelDesktopCapturerConstruct_ failed");
        return NULL;
    }
    capturer->platform = ZelDesktopCapturerConstruct_(capturer);
    if (capturer->platform == NULL)
    {
        ZelConditionDestruct(&capturer->wake);
        ZelConditionLockDestruct(&capturer->lock);
        DESKTOP_LOG(ZEL_LOG_LEVEL_DEBUG, "ZelDesktopCapturerConstruct_ failed");
        return NULL;
    }
    capturer->state = ZEL_DESKTOP_CAPTURER_STATE_STOPPED;
    return capturer;
}

void ZelDesktopCapturerDestruct(ZelDesktopCapturer *capturer)
{
    if (capturer == NULL || capturer->platform == NULL)
        return;
    ZelDesktopCapturerStop(capturer);
    ZelDesktopCapturerDestruct_(capturer);
    capturer->platform = NULL;
    ZelConditionDestruct(&capturer->wake);
    ZelConditionLockDestruct(&capturer->lock);
}

ZelUint32 ZelDesktopCapturerGetState(ZelDesktopCapturer *capturer)
{
    ZelConditionLockLock(&capturer->lock);
    ZelUint32 state = capturer->state;
    ZelConditionLockUnlock(&capturer->lock);
    return state;
}

void ZelDesktopCapturerSetState(ZelDesktopCapturer *capturer, ZelUint32 state)
{
    ZelConditionLockLock(&capturer->lock);
    capturer->state = state;
    ZelConditionLockUnlock(&capturer->lock);
}

ZelBool ZelDesktopCapturerIsRunning(ZelDesktopCapturer *capturer)
{
    ZelConditionLockLock(&capturer->lock);
    ZelBool running = capturer->running != 0 ? ZEL_TRUE : ZEL_FALSE;
    ZelConditionLockUnlock(&capturer->lock);
    return running;
}

ZelScreen *ZelDesktopCapturerGetScreen(ZelDesktopCapturer *capturer)
{
    ZelConditionLockLock(&capturer->lock);
    ZelScreen *screen = capturer->screen;
    ZelConditionLockUnlock(&capturer->lock);
    return screen;
}

ZelBool ZelDesktopCapturerStart(ZelDesktopCapturer *capturer, ZelScreen *screen,
                                ZelDesktopCapturerFrameCallback callback, ZelUint32 flags, ZelTime interval,
                                void *userData)
{
    while (ZelDesktopCapturerGetState(capturer) == ZEL_DESKTOP_CAPTURER_STATE_STOPPING)
    {
        ZelThreadSleep(100 * ZEL_TIME_NS_PER_MS);
        DESKTOP_LOG(ZEL_LOG_LEVEL_DEBUG,
                    "Desktop capturer for screen %s (%s) is now stopping; waiting for the operation to complete",
                    ZelStringCStr(&screen->name), ZelStringCStr(&screen->id));
    }
    ZelConditionLockLock(&capturer->lock);
    if (capturer->state != ZEL_DESKTOP_CAPTURER_STATE_STOPPED)
    {
        ZelConditionLockUnlock(&capturer->lock);
        return ZEL_TRUE;
    }
    // The thread does not exist yet, so these are written before it reads them.
    capturer->screen = screen;
    capturer->callback = callback;
    capturer->userData = userData;
    capturer->flags = flags;
    capturer->frameInterval = interval;
    capturer->running = 1;
    ZelConditionLockUnlock(&capturer->lock);
    if (!ZelDesktopCapturerStart_(capturer))
    {
        DESKTOP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to start desktop capturer thread.");
        ZelConditionLockLock(&capturer->lock);
        capturer->running = 0;
        capturer->screen = NULL;
        ZelConditionLockUnlock(&capturer->lock);
        return ZEL_FALSE;
    }
    ZelDesktopCapturerSetState(capturer, ZEL_DESKTOP_CAPTURER_STATE_RUNNING);
    DESKTOP_LOG(ZEL_LOG_LEVEL_INFO, "Desktop capturer started for screen %s (%s)", ZelStringCStr(&screen->name),
                ZelStringCStr(&screen->id));
    return ZEL_TRUE;
}

void ZelDesktopCapturerStop(ZelDesktopCapturer *capturer)
{
    ZelConditionLockLock(&capturer->lock);
    if (capturer->state == ZEL_DESKTOP_CAPTURER_STATE_STOPPED || capturer->state == ZEL_DESKTOP_CAPTURER_STATE_STOPPING)
    {
        ZelConditionLockUnlock(&capturer->lock);
        return;
    }
    ZelScreen *screen = capturer->screen;
    screen->listener = NULL;
    screen->listenerUserData = NULL;
    capturer->running = 0;
    capturer->state = ZEL_DESKTOP_CAPTURER_STATE_STOPPING;
    ZelConditionNotifyAll(&capturer->wake);
    ZelConditionLockUnlock(&capturer->lock);

    ZelDesktopCapturerJoin_(capturer);

    ZelConditionLockLock(&capturer->lock);
    capturer->state = ZEL_DESKTOP_CAPTURER_STATE_STOPPED;
    capturer->screen = NULL;
    ZelConditionLockUnlock(&capturer->lock);
    DESKTOP_LOG(ZEL_LOG_LEVEL_INFO, "Desktop capturer stopped for screen %s (%s)", ZelStringCStr(&screen->name),
                ZelStringCStr(&screen->id));
}
