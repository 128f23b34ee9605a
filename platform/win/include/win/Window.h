// The headless window model: window classes, windows with properties, one
// message queue per thread with posted and sent messages, message loops,
// device-change notifications, window geometry with a fixed frame, and the
// input a user would give (see the test hooks at the end).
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
// Geometry: a top-level window's rectangle is in screen coordinates, a
// child's in its parent's client coordinates. The client area is the window
// rectangle less a frame whose sizes depend only on the style (see
// AdjustWindowRect). Changes of position, size, style or visibility made
// from another thread run on the owning thread, as the system does, so the
// procedure sees WM_WINDOWPOSCHANGED and WM_SIZE there. Nothing is drawn.
// The model is process-wide; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
// Wide forms: the name is stored as UTF-8.
bool SetPropW(HWND window, const char16_t* name, void* data);
void* GetPropW(HWND window, const char16_t* name);
// The names of the window's properties in the order they were first set (as
// the model keeps them, in ASCII lower case); empty for no window.
std::vector<std::string> GetPropNamesA(HWND window);
// The window's class name as the model compares it (ASCII lower case);
// empty for no window.
std::string GetClassKeyA(HWND window);

// WM_COPYDATA: lParam points at the record, valid only during the call; the
// receiver copies what it keeps and answers true when it took the data.
inline constexpr UINT WM_COPYDATA = 0x004A;
struct COPYDATASTRUCT
{
    uintptr_t dwData;
    uint32_t cbData;
    const void* lpData;
};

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

// Geometry, styles and state -------------------------------------------------

struct RECT
{
    long left;
    long top;
    long right;
    long bottom;
};

inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
// WM_SETFONT: wParam the font a control draws its text with (null: the
// system font), lParam nonzero to redraw at once; answers 0. WM_GETFONT
// answers that font, null until one is set. The model's default handling
// keeps the font for every window, so each control class answers both;
// nothing is drawn, so the redraw flag changes nothing.
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WININICHANGE = 0x001A;
inline constexpr UINT WM_SETTINGCHANGE = WM_WININICHANGE;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;  // lParam: MINMAXINFO*
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;

// WM_GETMINMAXINFO: the procedure may change the tracking sizes that bound a
// drag-resize.
struct MINMAXINFO
{
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

// WM_SIZING's edge.
inline constexpr UINT WMSZ_LEFT = 1;
inline constexpr UINT WMSZ_RIGHT = 2;
inline constexpr UINT WMSZ_TOP = 3;
inline constexpr UINT WMSZ_TOPLEFT = 4;
inline constexpr UINT WMSZ_TOPRIGHT = 5;
inline constexpr UINT WMSZ_BOTTOM = 6;
inline constexpr UINT WMSZ_BOTTOMLEFT = 7;
inline constexpr UINT WMSZ_BOTTOMRIGHT = 8;

// WM_SIZE's size type.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// Mouse-message key flags and virtual keys.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int WHEEL_DELTA = 120;

inline constexpr uint32_t WS_OVERLAPPED = 0x00000000;
inline constexpr uint32_t WS_POPUP = 0x80000000;
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
inline constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
inline constexpr uint32_t WS_CAPTION = 0x00C00000;
inline constexpr uint32_t WS_BORDER = 0x00800000;
inline constexpr uint32_t WS_DLGFRAME = 0x00400000;
inline constexpr uint32_t WS_SYSMENU = 0x00080000;
inline constexpr uint32_t WS_THICKFRAME = 0x00040000;
inline constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
inline constexpr uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr uint32_t WS_EX_NOPARENTNOTIFY = 0x00000004;
inline constexpr uint32_t WS_EX_TOPMOST = 0x00000008;

inline constexpr int CW_USEDEFAULT = int(0x80000000u);
// Where CW_USEDEFAULT puts a new top-level window.
inline constexpr int kDefaultWindowX = 32;
inline constexpr int kDefaultWindowY = 32;

inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWL_USERDATA = -21;

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(intptr_t(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(intptr_t(-2));
inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(intptr_t(0xFFFF));

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_RESTORE = 9;

// What WM_WINDOWPOSCHANGED points its lParam at: the new position and size
// (parent client coordinates for children, screen coordinates otherwise).
struct WINDOWPOS
{
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};

inline constexpr WPARAM MakeWParam(unsigned low, unsigned high) { return WPARAM((low & 0xFFFFu) | ((high & 0xFFFFu) << 16)); }
inline constexpr LPARAM MakeLParam(int low, int high) { return LPARAM(uint32_t((unsigned(low) & 0xFFFFu) | ((unsigned(high) & 0xFFFFu) << 16))); }
// The signed coordinates packed in a mouse message's lParam.
inline constexpr int GetXLParam(LPARAM l) { return int(int16_t(uint16_t(uintptr_t(l) & 0xFFFF))); }
inline constexpr int GetYLParam(LPARAM l) { return int(int16_t(uint16_t((uintptr_t(l) >> 16) & 0xFFFF))); }
inline constexpr int GetWheelDeltaWParam(WPARAM w) { return int(int16_t(uint16_t((w >> 16) & 0xFFFF))); }

// System metrics (fixed for the model, but the monitor ones).
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;
inline constexpr int SM_CXMIN = 28;
inline constexpr int SM_CYMIN = 29;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;
inline constexpr int SM_CXMAXTRACK = 59;
inline constexpr int SM_CYMAXTRACK = 60;
inline constexpr int SM_XVIRTUALSCREEN = 76;
inline constexpr int SM_YVIRTUALSCREEN = 77;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;
inline constexpr int SM_CMONITORS = 80;
inline constexpr int SM_CXMENUCHECK = 71;
inline constexpr int SM_CYMENUCHECK = 72;
// SM_CXMENUCHECK and SM_CYMENUCHECK (15, the menus' check-mark size), SM_CXMIN, SM_CYMIN, SM_CXBORDER, SM_CXDLGFRAME, SM_CXFRAME and SM_CYCAPTION
// are constants of the model; the screen sizes come from the virtual
// screen; SM_CXMAXTRACK and SM_CYMAXTRACK are the virtual screen plus a
// sizing frame on each side. 0 for an index the model does not know.
int GetSystemMetrics(int index);

// The window rectangle that gives the client rectangle for a style: a
// sizing frame (WS_THICKFRAME) of SM_CXFRAME/SM_CYFRAME, else a dialog frame
// of SM_CXDLGFRAME for WS_DLGFRAME, else a line of SM_CXBORDER for
// WS_BORDER; plus SM_CYCAPTION at the top when the style has WS_CAPTION.
bool AdjustWindowRect(RECT* rect, uint32_t style, bool menu);
bool AdjustWindowRectEx(RECT* rect, uint32_t style, bool menu, uint32_t exStyle);

bool GetWindowRect(HWND window, RECT* rect);  // screen coordinates
bool GetClientRect(HWND window, RECT* rect);  // (0, 0, width, height)
bool ClientToScreen(HWND window, POINT* point);
bool ScreenToClient(HWND window, POINT* point);

// Moves, sizes, re-stacks, shows or hides, with the SWP_ flags; then the
// procedure gets WM_WINDOWPOSCHANGED and, when the client size changed,
// WM_SIZE. From a foreign thread it waits for the owner, or queues the
// change without waiting under SWP_ASYNCWINDOWPOS.
bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint);
// SW_SHOW, SW_SHOWNORMAL, SW_HIDE, SW_MAXIMIZE (the work area of the
// window's monitor, WM_SIZE with SIZE_MAXIMIZED) and SW_RESTORE. Returns
// whether the window was visible before.
bool ShowWindow(HWND window, int command);
bool IsWindowVisible(HWND window);
bool IsZoomed(HWND window);
// Whether the window stays above others (HWND_TOPMOST or WS_EX_TOPMOST).
bool IsTopmostForTesting(HWND window);

// GWL_STYLE, GWL_EXSTYLE and GWL_USERDATA; a style change takes effect for
// the client area at the next SetWindowPos with SWP_FRAMECHANGED.
intptr_t SetWindowLongPtrA(HWND window, int index, intptr_t value);
intptr_t GetWindowLongPtrA(HWND window, int index);

// Changes the parent (null: top-level); returns the old parent, or null
// when either window does not exist. The rectangle's numbers are kept.
HWND SetParent(HWND window, HWND parent);
HWND GetParent(HWND window);

bool SetWindowTextA(HWND window, const char* text);
bool SetWindowTextW(HWND window, const char16_t* text);
// Copies at most size - 1 bytes and a terminator; returns the length copied.
int GetWindowTextA(HWND window, char* text, int size);
// The window's class name as it was registered, with the same copying; 0
// for no such window.
int GetClassNameA(HWND window, char* name, int size);

// Focus and capture are process-wide in the model; each returns the
// previous window.
HWND SetFocus(HWND window);
HWND GetFocus();
HWND SetCapture(HWND window);
bool ReleaseCapture();
HWND GetCapture();

inline const char* const IDC_IBEAM = reinterpret_cast<const char*>(static_cast<uintptr_t>(32513));
inline const char* const IDC_WAIT = reinterpret_cast<const char*>(static_cast<uintptr_t>(32514));
inline const char* const IDC_CROSS = reinterpret_cast<const char*>(static_cast<uintptr_t>(32515));
inline const char* const IDC_HAND = reinterpret_cast<const char*>(static_cast<uintptr_t>(32649));
inline const char* const IDC_SIZENWSE = reinterpret_cast<const char*>(static_cast<uintptr_t>(32642));
inline const char* const IDC_SIZENESW = reinterpret_cast<const char*>(static_cast<uintptr_t>(32643));
inline const char* const IDC_SIZEWE = reinterpret_cast<const char*>(static_cast<uintptr_t>(32644));
inline const char* const IDC_SIZENS = reinterpret_cast<const char*>(static_cast<uintptr_t>(32645));
inline const char* const IDC_SIZEALL = reinterpret_cast<const char*>(static_cast<uintptr_t>(32646));
// Records the cursor (nothing is drawn); returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// The state of a key the test hooks hold down: the high bit when down.
int16_t GetKeyState(int virtualKey);

// Native timers: WM_TIMER (wParam the id) is posted to the window each time
// the test clock of the model passes the period (AdvanceTimersForTesting).
uintptr_t SetTimer(HWND window, uintptr_t id, UINT periodMs, void* function);
bool KillTimer(HWND window, uintptr_t id);

// Wide forms: class names and titles are UTF-16 and stored as UTF-8.
struct WNDCLASSEXW
{
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char16_t* lpszMenuName;
    const char16_t* lpszClassName;
    HICON hIconSm;
};
inline constexpr UINT CS_DBLCLKS = 0x0008;
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
bool UnregisterClassW(const char16_t* className, HINSTANCE instance);
HWND CreateWindowExW(uint32_t exStyle, const char16_t* className, const char16_t* windowName, uint32_t style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// A solid brush handle (nothing is painted with it).
HBRUSH CreateSolidBrush(uint32_t colour);
bool DeleteObject(void* object);

// Queues the message among the sent messages of the window's owner (every
// top-level window for HWND_BROADCAST) without waiting for the answer.
bool SendNotifyMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Placement and stacking of the virtual desktop (see win/Desktop.h).
inline constexpr uint32_t WS_MINIMIZE = 0x20000000;
inline constexpr uint32_t WS_MAXIMIZE = 0x01000000;
inline constexpr uint32_t WS_EX_TRANSPARENT = 0x00000020;
inline constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr uint32_t WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;
// A layered window shows only once it has layered attributes; the model has
// none to give, so a layered top-level window is never on the screen.
inline constexpr uint32_t WS_EX_LAYERED = 0x00080000;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_MINIMIZE = 6;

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
// SendNotifyMessageA to HWND_BROADCAST, saying how many windows it reached.
size_t NotifyTopLevelWindowsForTesting(UINT message, WPARAM wParam, LPARAM lParam);

// The user at work. Each hook runs on the window's owning thread, through
// its procedure, and returns once the procedure has answered, so a test
// knows the window has handled the input.
//
// A drag-resize by the edge (WMSZ_): WM_ENTERSIZEMOVE; WM_GETMINMAXINFO;
// for each proposed window rectangle WM_SIZING with it (the procedure may
// change it), the rectangle kept within the tracking sizes by moving the
// dragged edges, and the resulting move; then WM_EXITSIZEMOVE.
bool DragSizeForTesting(HWND window, UINT edge, const RECT* steps, size_t count);
// A move by the caption: the same loop without WM_SIZING.
bool DragMoveForTesting(HWND window, int x, int y);
// A button (1 left, 2 right, 3 middle) at client (x, y): down (or a double
// click's second down) then up, with the MK_ keys in wParam.
bool ClickForTesting(HWND window, int button, int x, int y, WPARAM keys, bool doubleClick);
bool ButtonForTesting(HWND window, UINT message, int x, int y, WPARAM keys);
bool MouseMoveForTesting(HWND window, int x, int y, WPARAM keys);
// Wheel notches as a delta (WHEEL_DELTA a notch forward) at a screen point.
bool WheelForTesting(HWND window, int delta, int screenX, int screenY, WPARAM keys);
// WM_KEYDOWN with the repeat count, or WM_KEYUP.
bool KeyForTesting(HWND window, int virtualKey, bool down, unsigned repeat);
// Holds a key down (or lets it go) for GetKeyState.
void SetKeyStateForTesting(int virtualKey, bool down);
// The user's close: WM_CLOSE sent to the window.
bool CloseForTesting(HWND window);
// Moves the timer clock of the model; posts WM_TIMER for every period
// passed (at most one per timer and call, as the system coalesces them).
void AdvanceTimersForTesting(UINT ms);
// Milliseconds of the model's timer clock: the sum of every
// AdvanceTimersForTesting so far (wrapping as the system's tick count does).
uint32_t GetTickCount();

// Live windows (the desktop window not counted), and notification
// registrations.
size_t CountWindowsForTesting();
size_t CountDeviceNotificationsForTesting();

}  // namespace win
