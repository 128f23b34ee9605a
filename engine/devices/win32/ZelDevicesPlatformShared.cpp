// What the back ends over the platform's media services share.
#include "ZelDevicesPlatformShared.h"

#include <string.h>

#include "ZelThread.h"
#include "win/Text.h"
#include "win/Window.h"

// Holds the time source handed to the media services, the conversion of system texts into fixed
// buffers, and the window that listens for device changes. A detector thread calls
// ZelDeviceChangeWindowOpen, then ZelDeviceChangeWindowRun, then ZelDeviceChangeWindowDestroy, all
// on itself because a window belongs to the thread that made it. Another thread ends the loop
// through ZelDeviceChangeWindowClose. The ZelDeviceChangeWindow record is tied to the window by a
// property, so it must live as long as the window does.
ZelEngineTimeSource *ZelDevicesEngineTimeSource(void)
{
    static ZelEngineTimeSource source;
    return &source;
}

void ZelDevicesUtf16ToUtf8(const std::u16string &text, char *out, ZelUint32 size)
{
    // Without this test size - 1 would wrap round to a huge limit.
    if (size == 0)
        return;
    std::string utf8 = win::Utf16ToUtf8(text);
    size_t n = utf8.size() < size - 1 ? utf8.size() : size - 1;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to where one starts.
    // For "aéb" (61 C3 A9 62) and size 3, n is 2 and points at A9; it drops to 1 and the result is
    // "a". A text that fits whole is not touched.
    while (n > 0 && n < utf8.size() && ((unsigned char)utf8[n] & 0xC0) == 0x80)
        --n;
    memcpy(out, utf8.data(), n);
    out[n] = '\0';
}

static win::LRESULT ZelDeviceChangeWindowProc_(win::HWND window, win::UINT message, win::WPARAM wParam,
                                               win::LPARAM lParam)
{
    switch (message)
    {
    case win::WM_CREATE:
        // lpCreateParams is the record given to CreateWindowExA; the property lets later messages
        // find it.
        win::SetPropA(window, "WindowData", reinterpret_cast<win::CREATESTRUCTA *>(lParam)->lpCreateParams);
        return 0;
    case win::WM_DEVICECHANGE:
    {
        auto *change = static_cast<ZelDeviceChangeWindow *>(win::GetPropA(window, "WindowData"));
        const auto *header = reinterpret_cast<const win::DEV_BROADCAST_HDR *>(lParam);
        // Some device changes carry no header, and the type must be checked before the header may
        // be read as a device-interface notice.
        if ((wParam == win::DBT_DEVICEARRIVAL || wParam == win::DBT_DEVICEREMOVECOMPLETE) && header != nullptr &&
            change != nullptr && header->dbch_devicetype == win::DBT_DEVTYP_DEVICEINTERFACE &&
            reinterpret_cast<const win::DEV_BROADCAST_DEVICEINTERFACE_A *>(header)->dbcc_classguid ==
                change->interfaceClass)
        {
            // The sleeps and scans run inside the message handler, so the thread takes no other
            // message for at least 1.5 s.
            ZelThreadSleep(500 * ZEL_TIME_NS_PER_MS);
            change->scan(change->context);
            ZelThreadSleep(1 * ZEL_TIME_NS_PER_SEC);
            change->scan(change->context);
        }
        return 1;
    }
    case win::WM_CLOSE:
        win::DestroyWindow(window);
        return 0;
    case win::WM_DESTROY:
        // Posts the quit message that makes GetMessageA return 0 and ends
        // ZelDeviceChangeWindowRun.
        win::PostQuitMessage(0);
        return 0;
    default:
        return win::DefWindowProcA(window, message, wParam, lParam);
    }
}

ZelUint32 ZelDeviceChangeWindowOpen(ZelDeviceChangeWindow *change)
{
    change->window = nullptr;
    change->notification = nullptr;
    win::WNDCLASSA windowClass{};
    windowClass.style = win::CS_HREDRAW | win::CS_VREDRAW;
    windowClass.lpfnWndProc = ZelDeviceChangeWindowProc_;
    windowClass.hInstance = win::GetModuleHandleA(nullptr);
    windowClass.hCursor = win::LoadCursorA(nullptr, win::IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<win::HBRUSH>(static_cast<uintptr_t>(win::COLOR_WINDOWFRAME));
    windowClass.lpszClassName = change->windowClass;
    // Registered once per process; a later detector finds it there.
    win::RegisterClassA(&windowClass);
    win::HWND window = win::CreateWindowExA(0, change->windowClass, change->windowClass, 0, 0, 0, 0, 0, nullptr,
                                            nullptr, windowClass.hInstance, change);
    if (window == nullptr)
        return ZEL_DEVICE_CHANGE_WINDOW_NO_WINDOW;
    win::DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = win::DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = change->interfaceClass;
    win::HDEVNOTIFY notification = win::RegisterDeviceNotificationA(window, &filter, win::DEVICE_NOTIFY_WINDOW_HANDLE);
    if (notification == nullptr)
    {
        win::DestroyWindow(window);
        return ZEL_DEVICE_CHANGE_WINDOW_NO_REGISTRATION;
    }
    // The fields are filled only once both steps have worked; after a failure they stay null.
    change->window = window;
    change->notification = notification;
    return ZEL_DEVICE_CHANGE_WINDOW_OPEN;
}

void ZelDeviceChangeWindowRun(ZelDeviceChangeWindow *change)
{
    win::MSG message;
    // The null window takes in the thread's own messages, which the quit message needs as it
    // belongs to no window. The test for > 0 also ends the loop on GetMessageA's error result, -1.
    while (win::GetMessageA(&message, nullptr, 0, 0) > 0)
    {
        win::TranslateMessage(&message);
        win::DispatchMessageA(&message);
    }
    win::UnregisterDeviceNotification(static_cast<win::HDEVNOTIFY>(change->notification));
    change->notification = nullptr;
}

void ZelDeviceChangeWindowDestroy(ZelDeviceChangeWindow *change)
{
    win::DestroyWindow(static_cast<win::HWND>(change->window));
    change->window = nullptr;
}

void ZelDeviceChangeWindowClose(void *window)
{
    // SendMessageA returns only after the window's thread has handled the message, so a caller on
    // another thread waits out a scan in progress.
    win::SendMessageA(static_cast<win::HWND>(window), win::WM_CLOSE, 0, 0);
}
