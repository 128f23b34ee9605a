// The window capturer's capture thread over the window model and the GDI
// layer: the screen grab, the cover and off-screen analysis, the covered
// window drawn by itself or hatched, and the cursor.
#include <new>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "ZelCaptureCursor.h"
#include "ZelLog.h"
#include "ZelThread.h"
#include "ZelTime.h"
#include "ZelVideoMediaFormat.h"
#include "ZelWindowCapturerPlatform.h"
#include "gdi/Region.h"
#include "win/Desktop.h"
#include "win/Display.h"

#define WINDOW_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelWindowCapturerGetLogCategory(), __VA_ARGS__)
#define OVERLAP_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelWindowCapturerGetOverlapLogCategory(), __VA_ARGS__)

// Processes whose windows never count as covering the shared one.
static const char *const s_exemptedProcesses[] = {"VAIO Messenger.exe"};

struct ZelWindowCapturerWin32
{
    ZelThread thread;
    ZelUint8 windowsXp;  // always 0 here: no system version has the old repaint cost
    gdi::HRGN previousHidden;
    gdi::HRGN currentHidden;
    gdi::HDC screenDc;
    gdi::HDC memoryDc;
    gdi::HBITMAP bitmap;
    gdi::HBITMAP previousObject;
    win::RECT captureRect;  // physical pixels
    win::RECT previousWindowRect;
    win::RECT newWindowRect;
    ZelUint8 hiddenLastTime;
    double scale;  // 0: compute again
    win::HMONITOR monitor;
    // The capture thread's own values.
    ZelTime interval;
    ZelUint8 *buffer;
    ZelUint32 bufferSize;
};

static void StateEvent(ZelWindowCapturer *capturer, ZelUint32 event, ZelUint32 width, ZelUint32 height)
{
    ZelConditionLockLock(&capturer->lock);
    ZelWindowCapturerStateCallback callback = capturer->stateCallback;
    void *userData = capturer->userData;
    ZelConditionLockUnlock(&capturer->lock);
    if (callback != NULL)
        callback(capturer, event, width, height, userData);
}

static bool PointIn(const win::RECT &r, long x, long y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

static bool SameRect(const win::RECT &a, const win::RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

struct MonitorList
{
    std::vector<win::HMONITOR> handles;
};

static bool CollectMonitor(win::HMONITOR monitor, void *, win::RECT *, win::LPARAM data)
{
    ((MonitorList *)data)->handles.push_back(monitor);
    return true;
}

// Physical pixels per logical pixel of the monitor: its display mode's width
// over its rectangle's width; 1 whenever something cannot be read.
static double ScaleOfMonitor(win::HMONITOR monitor)
{
    MonitorList list;
    win::EnumDisplayMonitors(NULL, NULL, &CollectMonitor, (win::LPARAM)&list);
    ZelUint32 position = 0;
    while (position < list.handles.size() && list.handles[position] != monitor)
        position++;
    if (position == list.handles.size())
        return 1.0;
    win::DISPLAY_DEVICEA device{};
    device.cb = sizeof(device);
    win::DEVMODEA mode{};
    mode.dmSize = sizeof(mode);
    win::MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!win::EnumDisplayDevicesA(NULL, position, &device, win::EDD_GET_DEVICE_INTERFACE_NAME) ||
        !win::EnumDisplaySettingsA(device.DeviceName, win::ENUM_CURRENT_SETTINGS, &mode) ||
        !win::GetMonitorInfoA(monitor, &info) || info.rcMonitor.right <= info.rcMonitor.left || mode.dmPelsWidth == 0)
        return 1.0;
    return (double)mode.dmPelsWidth / (double)(info.rcMonitor.right - info.rcMonitor.left);
}

static bool CollectVisible(win::HWND window, win::LPARAM data)
{
    if (win::IsWindowVisible(window))
        ((std::vector<win::HWND> *)data)->push_back(window);
    return true;
}

// The base name of the main module of the window's process, "<unknown>"
// when the process cannot be opened.
static void ProcessNameOf(win::HWND window, char *name, ZelUint32 size)
{
    snprintf(name, size, "%s", "<unknown>");
    ZelUint32 processId = 0;
    win::GetWindowThreadProcessId(window, &processId);
    win::HANDLE process = win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, false, processId);
    if (process == NULL)
        return;
    if (win::GetModuleBaseNameA(process, NULL, name, size) == 0)
        snprintf(name, size, "%s", "<unknown>");
    win::CloseProcessHandle(process);
}

// Whether the window lies partly off every monitor, its corners moved in by
// the sizing frame (a maximised window's frame hangs over the edges).
static bool isWindowOffScreen(win::HWND window, const win::WINDOWINFO &info)
{
    if ((info.dwStyle & win::WS_MAXIMIZE) != 0)
        return false;
    const long frameX = win::GetSystemMetrics(win::SM_CXFRAME), frameY = win::GetSystemMetrics(win::SM_CYFRAME);
    auto move = [](long value, long frame) { return value <= 0 ? value + frame : value > frame ? value - frame : value; };
    const win::RECT &r = info.rcWindow;
    const long corners[4][2] = {{r.left, r.top}, {r.right, r.top}, {r.left, r.bottom}, {r.right, r.bottom}};
    MonitorList list;
    win::EnumDisplayMonitors(NULL, NULL, &CollectMonitor, (win::LPARAM)&list);
    std::vector<win::RECT> rects;
    for (win::HMONITOR m : list.handles)
    {
        win::MONITORINFO mi{};
        mi.cbSize = sizeof(mi);
        if (win::GetMonitorInfoA(m, &mi))
            rects.push_back(mi.rcMonitor);
    }
    for (const win::RECT &m : rects)
        if (SameRect(m, r))
            return false;
    (void)window;
    for (int i = 0; i < 4; i++)
    {
        long x = move(corners[i][0], frameX), y = move(corners[i][1], frameY);
        bool on = false;
        for (const win::RECT &m : rects)
            on = on || PointIn(m, x, y);
        if (!on)
        {
            OVERLAP_LOG(ZEL_LOG_LEVEL_DEBUG, "Sharing window: Window point(%d) %d-%d is outside the screen area", i,
                        (int)x, (int)y);
            for (size_t m = 0; m < rects.size(); m++)
                OVERLAP_LOG(ZEL_LOG_LEVEL_DEBUG, "Monitor (%d) rectangle %d-%d-%d-%d", (int)m, (int)rects[m].left,
                            (int)rects[m].top, (int)rects[m].right, (int)rects[m].bottom);
            return true;
        }
    }
    return false;
}

// Which parts of the shared window other windows hide, in logical
// coordinates relative to its top-left corner; builds the current hidden
// region. Clears *cursorAllowed when the cursor lies on a window above.
static bool isWindowCovered(ZelWindowCapturerWin32 *platform, win::HWND shared, const win::WINDOWINFO &sharedInfo,
                            const ZelCaptureCursorInfo &cursor, bool *cursorAllowed)
{
    win::HWND taskbar = win::FindWindowA("Shell_traywnd", "");
    std::vector<win::HWND> visible;
    win::EnumWindows(&CollectVisible, (win::LPARAM)&visible);
    const bool sharedMaximized = (sharedInfo.dwStyle & win::WS_MAXIMIZE) != 0;
    const win::RECT &sharedRect = sharedMaximized ? sharedInfo.rcClient : sharedInfo.rcWindow;
    std::vector<win::POINT> points;
    std::vector<int> counts;
    for (win::HWND other : visible)
    {
        if (other == shared)
            break;
        if (sharedMaximized && other == taskbar)
            continue;
        win::WINDOWINFO info{};
        info.cbSize = sizeof(info);
        if (!win::GetWindowInfo(other, &info))
            continue;
        const win::RECT &otherRect = (info.dwStyle & win::WS_MAXIMIZE) != 0 ? info.rcClient : info.rcWindow;
        win::RECT cut{sharedRect.left > otherRect.left ? sharedRect.left : otherRect.left,
                      sharedRect.top > otherRect.top ? sharedRect.top : otherRect.top,
                      sharedRect.right < otherRect.right ? sharedRect.right : otherRect.right,
                      sharedRect.bottom < otherRect.bottom ? sharedRect.bottom : otherRect.bottom};
        if (PointIn(info.rcWindow, cursor.x, cursor.y))
            *cursorAllowed = false;
        if (win::GetParent(other) == shared || cut.right - cut.left <= 1 || cut.bottom - cut.top <= 1)
            continue;
        char title[256] = "";
        win::GetWindowTextA(other, title, sizeof(title));
        char process[260];
        ProcessNameOf(other, process, sizeof(process));
        char description[600];
        snprintf(description, sizeof(description), "window %s, process %s", title, process);
        char now[32] = "";
        ZelDateTime local;
        if (ZelTimeToLocalSystemTime(&local, ZelTimeGetCurrentWallClockTime()) != NULL)
            ZelDateTimeFormat(&local, now, sizeof(now));
        OVERLAP_LOG(ZEL_LOG_LEVEL_DEBUG,
                    "%s\t%s, Intersection:(%d,%d)-(%d,%d) overlap:(%d,%d) window style = %x & window exstyle = %x",
                    now, description, (int)cut.left, (int)cut.top, (int)cut.right, (int)cut.bottom,
                    (int)(cut.right - cut.left), (int)(cut.bottom - cut.top), info.dwStyle, info.dwExStyle);
        bool exempted = false;
        for (const char *name : s_exemptedProcesses)
            exempted = exempted || strcmp(name, process) == 0;
        if (exempted)
        {
            OVERLAP_LOG(ZEL_LOG_LEVEL_DEBUG,
                        "Overlapped window %s found. Process Name = %s window style = %x & window exstyle = %x is "
                        "found in exempted list",
                        title, process, info.dwStyle, info.dwExStyle);
            continue;
        }
        const ZelUint32 edge = win::WS_EX_TOOLWINDOW | win::WS_EX_WINDOWEDGE | win::WS_EX_TOPMOST;
        const ZelUint32 transparent = win::WS_EX_TOOLWINDOW | win::WS_EX_TRANSPARENT | win::WS_EX_TOPMOST;
        if ((info.dwExStyle & edge) == edge || (info.dwExStyle & transparent) == transparent)
        {
            OVERLAP_LOG(ZEL_LOG_LEVEL_DEBUG,
                        "Topmost floating toolbar window %s is found. Process Name = %s window style = %x & window "
                        "exstyle = %x",
                        title, process, info.dwStyle, info.dwExStyle);
            continue;
        }
        const long x0 = sharedInfo.rcWindow.left, y0 = sharedInfo.rcWindow.top;
        points.push_back(win::POINT{cut.left - x0, cut.top - y0});
        points.push_back(win::POINT{cut.right - x0, cut.top - y0});
        points.push_back(win::POINT{cut.right - x0, cut.bottom - y0});
        points.push_back(win::POINT{cut.left - x0, cut.bottom - y0});
        counts.push_back(4);
    }
    if (platform->currentHidden != NULL)
        gdi::DeleteObject(platform->currentHidden);
    platform->currentHidden = counts.empty()
                                  ? gdi::CreateRectRgn(0, 0, 0, 0)
                                  : gdi::CreatePolyPolygonRgn(points.data(), counts.data(), (int)counts.size(), gdi::WINDING);
    if (!counts.empty())
        return true;
    return isWindowOffScreen(shared, sharedInfo);
}

// The covered window: drawn by itself, or its hidden parts hatched.
static void getCoveredWindow(ZelWindowCapturer *capturer, ZelWindowCapturerWin32 *platform, win::HWND window,
                             ZelUint32 flags)
{
    bool drawn = false;
    if ((flags & ZEL_WINDOW_CAPTURER_FLAG_HATCH) == 0)
    {
        if (gdi::PrintWindow(window, platform->memoryDc, 0))
        {
            drawn = true;
            // What the window drew into hidden parts may be stale; a changed
            // cover gets a full repaint so the next grab is right.
            if (!gdi::EqualRgn(platform->currentHidden, platform->previousHidden))
                gdi::RedrawWindow(window, NULL, NULL,
                                  gdi::RDW_FRAME | gdi::RDW_INVALIDATE | gdi::RDW_ERASE | gdi::RDW_ALLCHILDREN |
                                      gdi::RDW_UPDATENOW | gdi::RDW_ERASENOW);
            if (platform->windowsXp)
                platform->interval = 500 * ZEL_TIME_NS_PER_MS;
        }
        else
            WINDOW_LOG(ZEL_LOG_LEVEL_WARNING, "getCoveredWindow: PrnitWindow() returned 0");
    }
    if (!drawn)
    {
        gdi::HBRUSH hatch = gdi::CreateHatchBrush(gdi::HS_BDIAGONAL, 0x7C7C7C);
        gdi::SetBkColor(platform->memoryDc, 0x929292);
        gdi::FillRgn(platform->memoryDc, platform->currentHidden, hatch);
        auto black = static_cast<gdi::HBRUSH>(gdi::GetStockObject(gdi::BLACK_BRUSH));
        gdi::FrameRgn(platform->memoryDc, platform->currentHidden, black, 1, 1);
        gdi::DeleteObject(hatch);
    }
    (void)capturer;
    gdi::DeleteObject(platform->previousHidden);
    platform->previousHidden = platform->currentHidden;
    platform->currentHidden = NULL;
}

static void ReleaseGdi(ZelWindowCapturerWin32 *platform)
{
    if (platform->memoryDc != NULL)
    {
        gdi::SelectObject(platform->memoryDc, platform->previousObject);
        gdi::DeleteDC(platform->memoryDc);
    }
    if (platform->bitmap != NULL)
        gdi::DeleteObject(platform->bitmap);
    if (platform->screenDc != NULL)
        gdi::ReleaseDC(win::GetDesktopWindow(), platform->screenDc);
    platform->memoryDc = NULL;
    platform->bitmap = NULL;
    platform->previousObject = NULL;
    platform->screenDc = NULL;
}

// One capture; the size of the picture in the buffer, 0 for no frame.
static ZelUint32 capture_(ZelWindowCapturer *capturer, ZelWindowCapturerWin32 *platform, win::HWND window)
{
    ZelConditionLockLock(&capturer->lock);
    platform->interval = capturer->frameInterval;
    const ZelUint32 flags = capturer->flags;
    ZelConditionLockUnlock(&capturer->lock);

    win::WINDOWINFO info{};
    info.cbSize = sizeof(info);
    if (!win::GetWindowInfo(window, &info))
    {
        StateEvent(capturer, ZEL_WINDOW_CAPTURER_EVENT_GONE, 0, 0);
        ZelConditionLockLock(&capturer->lock);
        if (capturer->state == ZEL_WINDOW_CAPTURER_STATE_RUNNING || capturer->state == ZEL_WINDOW_CAPTURER_STATE_MINIMIZED)
            capturer->state = ZEL_WINDOW_CAPTURER_STATE_STOPPING;
        capturer->window = NULL;
        ZelConditionLockUnlock(&capturer->lock);
        return 0;
    }
    if (!win::IsWindowVisible(window))
    {
        if ((win::GetWindowLongPtrA(window, win::GWL_STYLE) & win::WS_VISIBLE) == 0)
            return 0;
        win::HWND parent = win::GetParent(window);
        win::WINDOWINFO parentInfo{};
        parentInfo.cbSize = sizeof(parentInfo);
        if (parent == NULL)
            WINDOW_LOG(ZEL_LOG_LEVEL_WARNING, "Sharing window: self window is visible. IsWindowVisible returned FALSE. "
                                              "Failed to get parent window handle");
        else if (!win::GetWindowInfo(parent, &parentInfo))
            WINDOW_LOG(ZEL_LOG_LEVEL_WARNING, "Sharing window: self window is visible. IsWindowVisible returned FALSE. "
                                              "Failed to get parent window information");
        else if ((parentInfo.dwStyle & win::WS_VISIBLE) != 0)
            WINDOW_LOG(ZEL_LOG_LEVEL_WARNING,
                       "Sharing window: self and parent window are visible. But IsWindowVisible returned FALSE");
        else
            WINDOW_LOG(ZEL_LOG_LEVEL_WARNING,
                       "Sharing window: self window is visible, parent is not visible. IsWindowVisible returned FALSE");
    }
    win::WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    if (win::GetWindowPlacement(window, &placement))
    {
        ZelUint32 state = ZelWindowCapturerGetState(capturer);
        if (state == ZEL_WINDOW_CAPTURER_STATE_RUNNING && placement.showCmd == (win::UINT)win::SW_SHOWMINIMIZED)
        {
            StateEvent(capturer, ZEL_WINDOW_CAPTURER_EVENT_MINIMIZED, 0, 0);
            ZelWindowCapturerChangeState(capturer, ZEL_WINDOW_CAPTURER_STATE_RUNNING, ZEL_WINDOW_CAPTURER_STATE_MINIMIZED);
            return 0;
        }
        if (state == ZEL_WINDOW_CAPTURER_STATE_MINIMIZED)
        {
            if (placement.showCmd == (win::UINT)win::SW_SHOWNORMAL || placement.showCmd == (win::UINT)win::SW_MAXIMIZE)
            {
                StateEvent(capturer, ZEL_WINDOW_CAPTURER_EVENT_RESTORED, 0, 0);
                ZelWindowCapturerChangeState(capturer, ZEL_WINDOW_CAPTURER_STATE_MINIMIZED,
                                             ZEL_WINDOW_CAPTURER_STATE_RUNNING);
            }
            return 0;
        }
    }

    platform->newWindowRect = info.rcWindow;
    const double scale = platform->scale;
    win::RECT &c = platform->captureRect;
    c = win::RECT{(long)(info.rcWindow.left * scale), (long)(info.rcWindow.top * scale),
                  (long)(info.rcWindow.right * scale), (long)(info.rcWindow.bottom * scale)};
    const ZelInt64 width = (ZelInt64)c.right - c.left, height = (ZelInt64)c.bottom - c.top;
    if (width <= 0 || height <= 0 || width * height > (ZelInt64)gdi::kMaxBitmapPixels)
        return 0;
    if (!SameRect(platform->newWindowRect, platform->previousWindowRect) || platform->buffer == NULL)
    {
        if (platform->buffer != NULL)
            ZelAllocatorDeallocate(capturer->allocator, platform->buffer, platform->bufferSize);
        platform->bufferSize = (ZelUint32)(width * height * 4);
        platform->buffer = (ZelUint8 *)ZelAllocatorAllocate(capturer->allocator, platform->bufferSize);
        if (platform->buffer == NULL)
        {
            platform->bufferSize = 0;
            return 0;
        }
        StateEvent(capturer, ZEL_WINDOW_CAPTURER_EVENT_RECT_CHANGED, (ZelUint32)width, (ZelUint32)height);
        platform->previousWindowRect = platform->newWindowRect;
    }

    ZelCaptureCursorInfo cursor{};
    ZelCaptureCursorRead(&cursor);
    bool cursorAllowed = true;
    const bool covered = isWindowCovered(platform, window, info, cursor, &cursorAllowed);

    platform->screenDc = gdi::GetDC(win::GetDesktopWindow());
    platform->memoryDc = gdi::CreateCompatibleDC(platform->screenDc);
    platform->bitmap = gdi::CreateCompatibleBitmap(platform->screenDc, (int)width, (int)height);
    platform->previousObject = gdi::SelectObject(platform->memoryDc, platform->bitmap);
    gdi::BitBlt(platform->memoryDc, 0, 0, (int)width, (int)height, platform->screenDc, (int)c.left, (int)c.top,
                gdi::SRCCOPY | gdi::CAPTUREBLT);
    if (covered || platform->hiddenLastTime)
        getCoveredWindow(capturer, platform, window, flags);
    platform->hiddenLastTime = covered ? 1 : 0;

    gdi::BITMAPINFO bits{};
    bits.bmiHeader.biWidth = (ZelInt32)width;
    bits.bmiHeader.biHeight = -(ZelInt32)height;
    bits.bmiHeader.biBitCount = 32;
    bits.bmiHeader.biCompression = gdi::BI_RGB;
    if (gdi::GetDIBits(platform->memoryDc, platform->bitmap, 0, (ZelUint32)height, platform->buffer, &bits,
                       gdi::DIB_RGB_COLORS) != (int)height)
    {
        char title[256] = "";
        win::GetWindowTextA(window, title, sizeof(title));
        WINDOW_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to get bitmap for window %s (%ux%u+%d+%d)", title, (ZelUint32)width,
                   (ZelUint32)height, (int)c.left, (int)c.top);
        ReleaseGdi(platform);
        return 0;
    }
    if (cursorAllowed && ZelCaptureCursorRead(&cursor) && PointIn(c, cursor.x, cursor.y) &&
        (flags & ZEL_WINDOW_CAPTURER_FLAG_CURSOR) != 0)
        ZelCaptureCursorDraw(platform->buffer, (ZelInt32)width, (ZelInt32)height, (ZelInt32)c.left, (ZelInt32)c.top,
                             &cursor, ZelWindowCapturerGetLogCategory(), capturer->allocator);
    ReleaseGdi(platform);
    return (ZelUint32)(width * height * 4);
}

// Waits until the deadline, a stop or the end.
static void SleepUntil(ZelWindowCapturer *capturer, ZelTime deadline)
{
    ZelConditionLockLock(&capturer->lock);
    while (capturer->alive &&
           (capturer->state == ZEL_WINDOW_CAPTURER_STATE_RUNNING || capturer->state == ZEL_WINDOW_CAPTURER_STATE_MINIMIZED) &&
           ZelTimeGetCurrentMonotonicTime() < deadline)
        ZelConditionWaitUntil(&capturer->startCondition, deadline);
    ZelConditionLockUnlock(&capturer->lock);
}

static ZelInt32 ZelWindowCapturerThread_(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelWindowCapturer *capturer = (ZelWindowCapturer *)argument;
    ZelWindowCapturerWin32 *platform = capturer->platform;
    ZelMediaFormat format;
    ZelMediaFormatConstruct(&format, ZEL_MEDIA_FORMAT_BGRA);
    ZelConditionLockLock(&capturer->lock);
    platform->interval = capturer->frameInterval;
    ZelConditionLockUnlock(&capturer->lock);
    for (;;)
    {
        ZelConditionLockLock(&capturer->lock);
        ZelUint8 alive = capturer->alive;
        ZelConditionLockUnlock(&capturer->lock);
        if (!alive)
            break;
        ZelConditionLockLock(&capturer->lock);
        if (capturer->state == ZEL_WINDOW_CAPTURER_STATE_STOPPING)
        {
            platform->scale = 0;
            // The next start is a new capture: its first pass reports the
            // window's rectangle, whatever the last window had.
            platform->previousWindowRect = win::RECT{1, 1, 1, 1};
            platform->hiddenLastTime = 0;
            gdi::HRGN initial = gdi::CreateRectRgn(0, 0, 1, 1);
            if (initial != NULL)
            {
                gdi::DeleteObject(platform->previousHidden);
                platform->previousHidden = initial;
            }
            // Stopped before the notice: the woken Stop finds the state it waits for.
            capturer->state = ZEL_WINDOW_CAPTURER_STATE_STOPPED;
            ZelConditionNotifyAll(&capturer->stoppedCondition);
        }
        if (capturer->state == ZEL_WINDOW_CAPTURER_STATE_STOPPED)
        {
            if (capturer->alive)
                ZelConditionWait(&capturer->startCondition);
            // The first pass after a start waits the interval it was given.
            platform->interval = capturer->frameInterval;
            ZelConditionLockUnlock(&capturer->lock);
            continue;
        }
        // The window is read once the state says running: read before, it
        // could be the one of before a Start that came in between.
        win::HWND window = (win::HWND)capturer->window;
        ZelConditionLockUnlock(&capturer->lock);
        win::HMONITOR monitor = win::MonitorFromWindow(window, win::MONITOR_DEFAULTTONEAREST);
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelTime deadline = now + platform->interval;
        if (platform->scale == 0 || monitor != platform->monitor)
        {
            platform->scale = ScaleOfMonitor(monitor);
            platform->monitor = monitor;
        }
        ZelUint32 size = capture_(capturer, platform, window);
        if (size != 0)
        {
            ZelVideoFrame frame;
            if (ZelVideoFrameConstructFromBuffer(&frame, platform->buffer, size, &format,
                                                 (ZelInt32)(platform->captureRect.right - platform->captureRect.left),
                                                 (ZelInt32)(platform->captureRect.bottom - platform->captureRect.top),
                                                 1, 1, deadline, ZelTimeGetCurrentWallClockTime(),
                                                 capturer->allocator) != NULL)
            {
                ZelConditionLockLock(&capturer->lock);
                void *userData = capturer->userData;
                ZelConditionLockUnlock(&capturer->lock);
                ZelWindowCapturerExecuteCallback(capturer, &frame, userData);
                ZelVideoFrameDestruct(&frame);
            }
        }
        SleepUntil(capturer, deadline);
    }
    if (platform->buffer != NULL)
        ZelAllocatorDeallocate(capturer->allocator, platform->buffer, platform->bufferSize);
    platform->buffer = NULL;
    platform->bufferSize = 0;
    return 0;
}

ZelWindowCapturerWin32 *ZelWindowCapturerConstruct_(ZelWindowCapturer *capturer)
{
    void *memory = ZelAllocatorAllocate(capturer->allocator, sizeof(ZelWindowCapturerWin32));
    if (memory == NULL)
        return NULL;
    ZelWindowCapturerWin32 *platform = new (memory) ZelWindowCapturerWin32{};
    platform->previousHidden = gdi::CreateRectRgn(0, 0, 1, 1);
    platform->previousWindowRect = win::RECT{1, 1, 1, 1};
    capturer->platform = platform;
    bool made = ZelThreadConstruct(&platform->thread, "ZelWindowCapturer", 0, 0, ZelWindowCapturerThread_, capturer) != NULL;
    if (!made || !ZelThreadStart(&platform->thread))
    {
        if (made)
            ZelThreadDestruct(&platform->thread);
        WINDOW_LOG(ZEL_LOG_LEVEL_ERROR, "CreateThread failed.");
        gdi::DeleteObject(platform->previousHidden);
        platform->~ZelWindowCapturerWin32();
        ZelAllocatorDeallocate(capturer->allocator, platform, sizeof(ZelWindowCapturerWin32));
        capturer->platform = NULL;
        return NULL;
    }
    return platform;
}

void ZelWindowCapturerDestruct_(ZelWindowCapturer *capturer)
{
    ZelWindowCapturerWin32 *platform = capturer->platform;
    ZelThreadDestruct(&platform->thread);
    gdi::DeleteObject(platform->previousHidden);
    if (platform->currentHidden != NULL)
        gdi::DeleteObject(platform->currentHidden);
    platform->~ZelWindowCapturerWin32();
    ZelAllocatorDeallocate(capturer->allocator, platform, sizeof(ZelWindowCapturerWin32));
}
