// The video capturer manager's platform part: the device list from the
// camera service, and the detector thread whose hidden window receives the
// device-change notices of video capture interfaces.
#include "ZelLog.h"
#include "ZelDevicesPlatformShared.h"
#include "ZelThread.h"
#include "ZelVideoCapturerDirectShow.h"
#include "ZelVideoCapturerManagerInternal.h"
#include "win/Window.h"

#define MANAGER_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelVideoCapturerManagerGetLogCategory_(), __VA_ARGS__)

static const char kNotificationWindowClass[] = "Video capture device notification window";

struct DeviceListContext
{
    ZelVector_ZelVideoCapturerDeviceRecord *devices;
    ZelAllocator *allocator;
    ZelBool failed;
};

static ZelBool ZelVideoCapturerManagerAddRecord_(void *argument, const char *name, const char *id,
                                                 const char *description, const media::CameraRef &)
{
    DeviceListContext *context = (DeviceListContext *)argument;
    ZelVideoCapturerDeviceRecord record;
    if (ZelStringConstructCStr(&record.name, name, context->allocator) == NULL)
    {
        context->failed = ZEL_TRUE;
        return ZEL_FALSE;
    }
    ZelBool ok = ZelStringConstructCStr(&record.description, description != NULL ? description : "unknown",
                                        context->allocator) != NULL;
    if (ok && ZelStringConstructCStr(&record.id, id, context->allocator) == NULL)
    {
        ZelStringDestruct(&record.description);
        ok = ZEL_FALSE;
    }
    if (!ok)
    {
        ZelStringDestruct(&record.name);
        context->failed = ZEL_TRUE;
        return ZEL_FALSE;
    }
    record.attributes = 0;
    ok = ZelVector_ZelVideoCapturerDeviceRecordPushBack(context->devices, &record);
    ZelStringDestruct(&record.id);
    ZelStringDestruct(&record.description);
    ZelStringDestruct(&record.name);
    if (!ok)
        context->failed = ZEL_TRUE;
    return ok;
}

ZelBool ZelVideoCapturerManagerBuildDeviceList_(ZelVector_ZelVideoCapturerDeviceRecord *devices,
                                                ZelAllocator *allocator)
{
    DeviceListContext context{devices, allocator, ZEL_FALSE};
    if (!ZelVideoCapturerEnumerateDevices_(ZelVideoCapturerManagerAddRecord_, &context, ZEL_TRUE,
                                           ZelVideoCapturerManagerGetLogCategory_()))
        return ZEL_FALSE;
    // A list cut short by memory would make the scan remove cameras that are
    // still there; it counts as a failed enumeration.
    return context.failed ? ZEL_FALSE : ZEL_TRUE;
}

static void ZelVideoCapturerManagerScanThunk_(void *manager)
{
    ZelVideoCapturerManagerScan_(static_cast<ZelVideoCapturerManagerInternal *>(manager));
}

// Ends the detector thread without a window, saying so to Stop.
static ZelInt32 ZelVideoCapturerManagerDetectorGiveUp_(ZelVideoCapturerManagerInternal *manager)
{
    manager->detectorEnded.store(ZEL_TRUE);
    ZelBinarySemaphorePost(&manager->detectorReady);
    return 1;
}

ZelInt32 ZelVideoCapturerManagerDetectorThread_(ZelThread *thread, void *argument)
{
    (void)thread;
    auto *manager = static_cast<ZelVideoCapturerManagerInternal *>(argument);
    ZelDeviceChangeWindow change{kNotificationWindowClass, win::KSCATEGORY_VIDEO, ZelVideoCapturerManagerScanThunk_,
                                 manager, nullptr, nullptr};
    switch (ZelDeviceChangeWindowOpen(&change))
    {
    case ZEL_DEVICE_CHANGE_WINDOW_OPEN:
        break;
    case ZEL_DEVICE_CHANGE_WINDOW_NO_WINDOW:
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to create the video capture device notification window");
        return ZelVideoCapturerManagerDetectorGiveUp_(manager);
    default:
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to register for video capture device notifications");
        return ZelVideoCapturerManagerDetectorGiveUp_(manager);
    }
    manager->window.store(change.window);
    ZelBinarySemaphorePost(&manager->detectorReady);
    ZelVideoCapturerManagerScan_(manager);
    ZelDeviceChangeWindowRun(&change);
    ZelVideoCapturerManagerRemoveAll_(manager);
    ZelDeviceChangeWindowDestroy(&change);
    return 0;
}

void ZelVideoCapturerManagerStopDetector_(ZelVideoCapturerManagerInternal *manager)
{
    // The thread either publishes its window or ends without one; waiting
    // for a window alone would never end in the second case.
    ZelBinarySemaphoreWaitTimeout(&manager->detectorReady, ZEL_TIME_INFINITE);
    void *window = manager->window.load();
    if (window != nullptr)
        ZelDeviceChangeWindowClose(window);
    manager->window.store(nullptr);
}
