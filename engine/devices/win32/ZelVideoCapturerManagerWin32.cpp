// The video capturer manager's platform part: the device list from the
// camera service, and the detector thread whose hidden window receives the
// device-change notices of video capture interfaces.
#include "ZelLog.h"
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

static win::LRESULT ZelVideoCapturerManagerWindowProc_(win::HWND window, win::UINT message, win::WPARAM wParam,
                                                      win::LPARAM lParam)
{
    switch (message)
    {
    case win::WM_CREATE:
        win::SetPropA(window, "WindowData", reinterpret_cast<win::CREATESTRUCTA *>(lParam)->lpCreateParams);
        return 0;
    case win::WM_DEVICECHANGE:
    {
        const auto *header = reinterpret_cast<const win::DEV_BROADCAST_HDR *>(lParam);
        if ((wParam == win::DBT_DEVICEARRIVAL || wParam == win::DBT_DEVICEREMOVECOMPLETE) && header != nullptr &&
            header->dbch_devicetype == win::DBT_DEVTYP_DEVICEINTERFACE &&
            reinterpret_cast<const win::DEV_BROADCAST_DEVICEINTERFACE_A *>(header)->dbcc_classguid ==
                win::KSCATEGORY_VIDEO)
        {
            // The device settles in over a moment: one scan soon, and one
            // later for what the first one missed.
            auto *manager = static_cast<ZelVideoCapturerManagerInternal *>(win::GetPropA(window, "WindowData"));
            ZelThreadSleep(500 * ZEL_TIME_NS_PER_MS);
            ZelVideoCapturerManagerScan_(manager);
            ZelThreadSleep(1 * ZEL_TIME_NS_PER_SEC);
            ZelVideoCapturerManagerScan_(manager);
        }
        return 1;
    }
    case win::WM_CLOSE:
        win::DestroyWindow(window);
        return 0;
    case win::WM_DESTROY:
        win::PostQuitMessage(0);
        return 0;
    default:
        return win::DefWindowProcA(window, message, wParam, lParam);
    }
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
    win::WNDCLASSA windowClass{};
    windowClass.style = win::CS_HREDRAW | win::CS_VREDRAW;
    windowClass.lpfnWndProc = ZelVideoCapturerManagerWindowProc_;
    windowClass.hInstance = win::GetModuleHandleA(nullptr);
    windowClass.hCursor = win::LoadCursorA(nullptr, win::IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<win::HBRUSH>(static_cast<uintptr_t>(win::COLOR_WINDOWFRAME));
    windowClass.lpszClassName = kNotificationWindowClass;
    // Registered once per process; a later detector finds it there.
    win::RegisterClassA(&windowClass);
    win::HWND window = win::CreateWindowExA(0, kNotificationWindowClass, kNotificationWindowClass, 0, 0, 0, 0, 0,
                                            nullptr, nullptr, windowClass.hInstance, manager);
    if (window == nullptr)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to create the video capture device notification window");
        return ZelVideoCapturerManagerDetectorGiveUp_(manager);
    }
    win::DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = win::DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = win::KSCATEGORY_VIDEO;
    win::HDEVNOTIFY notification = win::RegisterDeviceNotificationA(window, &filter, win::DEVICE_NOTIFY_WINDOW_HANDLE);
    if (notification == nullptr)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to register for video capture device notifications");
        win::DestroyWindow(window);
        return ZelVideoCapturerManagerDetectorGiveUp_(manager);
    }
    manager->window.store(window);
    ZelBinarySemaphorePost(&manager->detectorReady);
    ZelVideoCapturerManagerScan_(manager);
    win::MSG message;
    while (win::GetMessageA(&message, nullptr, 0, 0) > 0)
    {
        win::TranslateMessage(&message);
        win::DispatchMessageA(&message);
    }
    win::UnregisterDeviceNotification(notification);
    ZelVideoCapturerManagerRemoveAll_(manager);
    win::DestroyWindow(window);
    return 0;
}

void ZelVideoCapturerManagerStopDetector_(ZelVideoCapturerManagerInternal *manager)
{
    // The thread either publishes its window or ends without one; waiting
    // for a window alone would never end in the second case.
    ZelBinarySemaphoreWaitTimeout(&manager->detectorReady, ZEL_TIME_INFINITE);
    void *window = manager->window.load();
    if (window != nullptr)
        win::SendMessageA(static_cast<win::HWND>(window), win::WM_CLOSE, 0, 0);
    manager->window.store(nullptr);
}
