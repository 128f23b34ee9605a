// The headless window model: window classes, windows with properties, one
// message queue per thread with posted and sent messages, message loops, and
// device-change notifications.
//
// A window belongs to the thread that created it; its window procedure only
// ever runs on that thread. Posted messages wait in the owner's queue until
// GetMessageA returns them; a message sent from another thread waits in the
// owner's queue among the sent messages, which GetMessageA (and a thread
// itself waiting for a sent message's answer) dispatches before any posted
// message, and the sender blocks until the procedure has answered. Sending
// to a window of the calling thread calls its procedure directly. When a
// thread ends, its queue goes and its windows are destroyed without their
// procedures being called; senders waiting on it get 0.
//
// Nothing is drawn and there is no screen yet: windows have a class, a
// title, a style, a position and size as created, a parent and properties.
// The model is process-wide; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/Guid.h"
#include "win/Process.h"

namespace win {

struct WindowHandle_;
using HWND = WindowHandle_*;
using HINSTANCE = void*;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;
using HMENU = void*;
using HANDLE = void*;
using HDEVNOTIFY = void*;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using ATOM = uint16_t;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;

inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;

struct WNDCLASSA
{
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
};

// What WM_NCCREATE and WM_CREATE point their lParam at.
struct CREATESTRUCTA
{
    void* lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    long style;
    const char* lpszName;
    const char* lpszClass;
    uint32_t dwExStyle;
};

struct POINT
{
    long x;
    long y;
};

struct MSG
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    uint32_t time;
    POINT pt;
};

// Registers a class under its name (compared without ASCII case); 0 when
// the name is taken, missing, or the procedure is null.
ATOM RegisterClassA(const WNDCLASSA* windowClass);
// False while windows of the class exist or when it is not registered.
bool UnregisterClassA(const char* className, HINSTANCE instance);

// Creates a window of a registered class owned by the calling thread. Its
// procedure sees WM_NCCREATE (false refuses the window) and WM_CREATE (-1
// destroys it again), both pointing at a CREATESTRUCTA whose lpCreateParams
// is param. Null on any refusal.
HWND CreateWindowExA(uint32_t exStyle, const char* className, const char* windowName, uint32_t style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Sends WM_DESTROY and WM_NCDESTROY, then removes the window and its
// properties. Only the owning thread may destroy a window.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
// The thread that owns the window (its GetCurrentThreadId), 0 for none.
uint32_t GetWindowThreadId(HWND window);

// Properties: named pointers (names compared without ASCII case).
bool SetPropA(HWND window, const char* name, void* data);
void* GetPropA(HWND window, const char* name);
void* RemovePropA(HWND window, const char* name);

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Waits for the next message of the calling thread's queue, dispatching
// sent messages meanwhile. Returns the message's number (WM_QUIT gives 0)
// and -1 for a window filter naming a window that is not there.
int GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax);
// PeekMessageA's removal flag.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
// Like GetMessageA without waiting: false when nothing is queued.
bool PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlag);
bool TranslateMessage(const MSG* message);
// Calls the procedure of message->hwnd; 0 for no or a foreign window.
LRESULT DispatchMessageA(const MSG* message);
// Queues a message for the window's owner; false for no window.
bool PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure on its owning thread and returns its answer;
// 0 when the window does not exist or goes away first.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues WM_QUIT with the exit code for the calling thread; it comes after
// every message already posted.
void PostQuitMessage(int exitCode);

// Device notifications -------------------------------------------------------

inline constexpr UINT DBT_DEVICEARRIVAL = 0x8000;
inline constexpr UINT DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr uint32_t DBT_DEVTYP_VOLUME = 0x00000002;
inline constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;
inline constexpr uint32_t DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;

struct DEV_BROADCAST_HDR
{
    uint32_t dbch_size;
    uint32_t dbch_devicetype;
    uint32_t dbch_reserved;
};

struct DEV_BROADCAST_DEVICEINTERFACE_A
{
    uint32_t dbcc_size;
    uint32_t dbcc_devicetype;
    uint32_t dbcc_reserved;
    GUID dbcc_classguid;
    char dbcc_name[1];
};

// {6994AD05-93EF-11D0-A3CC-00A0C9223196}: video capture interfaces.
inline constexpr GUID KSCATEGORY_VIDEO = {0x6994AD05, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {65E8773D-8F56-11D0-A3B9-00A0C9223196}: audio interfaces.
inline constexpr GUID KSCATEGORY_AUDIO = {0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Registers a window for device-change notices of the filter (a
// DEV_BROADCAST_DEVICEINTERFACE_A header, copied). Only window recipients
// (DEVICE_NOTIFY_WINDOW_HANDLE) of an existing window are accepted; null
// otherwise.
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, const void* filter, uint32_t flags);
bool UnregisterDeviceNotification(HDEVNOTIFY notification);

// Resources the classes name ------------------------------------------------

inline const char* const IDC_ARROW = reinterpret_cast<const char*>(static_cast<uintptr_t>(32512));
// A handle standing for a system cursor (nothing is drawn).
HCURSOR LoadCursorA(HINSTANCE instance, const char* cursorName);
// The instance of the running program for null, else null.
HINSTANCE GetModuleHandleA(const char* moduleName);
// The desktop window: a window of no thread that answers every message with
// 0; it exists from the first call on.
HWND GetDesktopWindow();

// Test hooks ----------------------------------------------------------------

// Delivers WM_DEVICECHANGE (event, header) to every window registered for
// device notifications, as the system does on arrival and removal: the
// header is copied for each recipient, queued among its thread's sent
// messages without waiting for the answer. The receiver checks the class.
// Returns the number of windows it was queued for.
size_t BroadcastDeviceChangeForTesting(UINT event, const DEV_BROADCAST_HDR* header);
// The next count window creations (or notification registrations) fail.
void FailWindowCreationsForTesting(int count);
void FailDeviceNotificationRegistrationsForTesting(int count);
// Live windows (the desktop window not counted), and notification
// registrations.
size_t CountWindowsForTesting();
size_t CountDeviceNotificationsForTesting();

}  // namespace win
