// The window model's geometry and screen: frame sizes, moves and sizes that
// run on the owning thread, drag-resizes, maximizing, the virtual screen's
// monitors, display devices and modes, and the notices of a screen change.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "win/Display.h"
#include "win/Window.h"

namespace {

using namespace win;

struct Call
{
    UINT message;
    WPARAM wParam;
    RECT rect;  // WM_WINDOWPOSCHANGED's position, WM_SIZING's proposal, WM_SIZE's size
    uint32_t thread;
    HWND window;
};

std::mutex g_callsLock;
std::vector<Call> g_calls;
// A WM_SIZING answer: the width the procedure forces, 0 for none.
long g_forceWidth = 0;
// A WM_GETMINMAXINFO answer: the smallest tracking size, 0 × 0 for none.
POINT g_minTrack = {0, 0};

LRESULT GeometryProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Call call{message, wParam, {0, 0, 0, 0}, GetCurrentThreadId(), window};
    if (message == WM_WINDOWPOSCHANGED)
    {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        call.rect = RECT{pos->x, pos->y, pos->x + pos->cx, pos->y + pos->cy};
    }
    else if (message == WM_SIZING)
    {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (g_forceWidth != 0)
            r->right = r->left + g_forceWidth;
        call.rect = *r;
    }
    else if (message == WM_SIZE)
        call.rect = RECT{0, 0, GetXLParam(lParam), GetYLParam(lParam)};
    else if (message == WM_GETMINMAXINFO && (g_minTrack.x != 0 || g_minTrack.y != 0))
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = g_minTrack;
    if (message != WM_NCCREATE && message != WM_CREATE)
    {
        std::lock_guard<std::mutex> guard(g_callsLock);
        g_calls.push_back(call);
    }
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(window, message, wParam, lParam);
}

std::vector<Call> TakeCalls()
{
    std::lock_guard<std::mutex> guard(g_callsLock);
    std::vector<Call> out;
    out.swap(g_calls);
    return out;
}

bool Same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A window on a thread of its own that runs a message loop.
class OwnerThread
{
public:
    OwnerThread(uint32_t style, RECT rect, uint32_t exStyle = 0)
    {
        thread_ = std::thread([this, style, rect, exStyle] {
            HWND w = CreateWindowExA(exStyle, "Geometry test class", "Geometry", style, int(rect.left),
                                     int(rect.top), int(rect.right - rect.left), int(rect.bottom - rect.top),
                                     nullptr, nullptr, nullptr, nullptr);
            {
                std::lock_guard<std::mutex> guard(lock_);
                window_ = w;
                threadId_ = GetCurrentThreadId();
                ready_ = true;
            }
            ready.notify_all();
            MSG msg;
            while (w != nullptr && GetMessageA(&msg, nullptr, 0, 0) > 0)
                DispatchMessageA(&msg);
        });
        std::unique_lock<std::mutex> guard(lock_);
        ready.wait(guard, [this] { return ready_; });
    }
    ~OwnerThread()
    {
        if (window_ != nullptr)
            SendMessageA(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND window() const { return window_; }
    uint32_t threadId() const { return threadId_; }
    std::condition_variable ready;

private:
    std::mutex lock_;
    bool ready_ = false;
    HWND window_ = nullptr;
    uint32_t threadId_ = 0;
    std::thread thread_;
};

class WindowGeometry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WNDCLASSA c{};
        c.lpfnWndProc = GeometryProcedure;
        c.lpszClassName = "Geometry test class";
        ASSERT_NE(RegisterClassA(&c), 0);
        TakeCalls();
        g_forceWidth = 0;
        g_minTrack = {0, 0};
        ResetMonitorsForTesting();
    }
    void TearDown() override
    {
        EXPECT_TRUE(UnregisterClassA("Geometry test class", nullptr));
        ResetMonitorsForTesting();
    }
};

TEST_F(WindowGeometry, AdjustWindowRectAddsTheStylesFrame)
{
    struct Case
    {
        uint32_t style;
        RECT expected;
    } cases[] = {
        {WS_OVERLAPPEDWINDOW, {-8, -31, 648, 368}},
        {WS_POPUP, {0, 0, 640, 360}},
        {WS_POPUP | WS_BORDER, {-1, -1, 641, 361}},
        {WS_CHILD | WS_BORDER, {-1, -1, 641, 361}},
        {WS_POPUP | WS_DLGFRAME, {-3, -3, 643, 363}},
        {WS_CAPTION, {-3, -26, 643, 363}},
    };
    for (const Case& c : cases)
    {
        RECT r{0, 0, 640, 360};
        ASSERT_TRUE(AdjustWindowRect(&r, c.style, false));
        EXPECT_TRUE(Same(r, c.expected)) << std::hex << c.style << std::dec << ": " << r.left << "," << r.top
                                         << "," << r.right << "," << r.bottom;
    }
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 23);
    EXPECT_EQ(GetSystemMetrics(SM_CXFRAME), 8);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
    EXPECT_EQ(GetSystemMetrics(SM_CXMAXTRACK), 1920 + 16);
    EXPECT_EQ(GetSystemMetrics(SM_CYMAXTRACK), 1080 + 16);
}

TEST_F(WindowGeometry, MovesFromAnotherThreadRunOnTheOwner)
{
    OwnerThread owner(WS_OVERLAPPEDWINDOW, RECT{100, 100, 756, 491});
    HWND w = owner.window();
    ASSERT_NE(w, nullptr);
    RECT client;
    ASSERT_TRUE(GetClientRect(w, &client));
    EXPECT_TRUE(Same(client, RECT{0, 0, 640, 352}));

    ASSERT_TRUE(MoveWindow(w, 10, 20, 816, 631, true));
    std::vector<Call> calls = TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].message, WM_WINDOWPOSCHANGED);
    EXPECT_TRUE(Same(calls[0].rect, RECT{10, 20, 826, 651}));
    EXPECT_EQ(calls[1].message, WM_SIZE);
    EXPECT_EQ(calls[1].wParam, SIZE_RESTORED);
    EXPECT_TRUE(Same(calls[1].rect, RECT{0, 0, 800, 592}));
    for (const Call& c : calls)
        EXPECT_EQ(c.thread, owner.threadId());

    // A move alone changes no client size: no WM_SIZE.
    ASSERT_TRUE(SetWindowPos(w, nullptr, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, WM_WINDOWPOSCHANGED);
    RECT r;
    ASSERT_TRUE(GetWindowRect(w, &r));
    EXPECT_TRUE(Same(r, RECT{50, 60, 866, 691}));

    // A frame change with a new style changes the client size in place.
    SetWindowLongPtrA(w, GWL_STYLE, intptr_t(WS_POPUP));
    ASSERT_TRUE(SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED | SWP_SHOWWINDOW));
    calls = TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(Same(calls[1].rect, RECT{0, 0, 816, 631}));
    EXPECT_TRUE(IsTopmostForTesting(w));
    EXPECT_TRUE(IsWindowVisible(w));
}

TEST_F(WindowGeometry, DragResizeRunsTheSizeMoveLoop)
{
    OwnerThread owner(WS_OVERLAPPEDWINDOW, RECT{0, 0, 656, 391});
    HWND w = owner.window();
    g_forceWidth = 500;
    RECT steps[] = {{0, 0, 700, 391}, {0, 0, 800, 400}};
    ASSERT_TRUE(DragSizeForTesting(w, WMSZ_RIGHT, steps, 2));
    std::vector<UINT> messages;
    for (const Call& c : TakeCalls())
    {
        messages.push_back(c.message);
        if (c.message == WM_SIZING)
        {
            EXPECT_EQ(c.wParam, WMSZ_RIGHT);
        }
    }
    EXPECT_EQ(messages, (std::vector<UINT>{WM_ENTERSIZEMOVE, WM_GETMINMAXINFO, WM_SIZING, WM_WINDOWPOSCHANGED, WM_SIZE, WM_SIZING,
                                           WM_WINDOWPOSCHANGED, WM_SIZE, WM_EXITSIZEMOVE}));
    RECT r;
    ASSERT_TRUE(GetWindowRect(w, &r));
    EXPECT_TRUE(Same(r, RECT{0, 0, 500, 400}));
}

// The procedure's smallest tracking size holds whichever edge is dragged:
// the dragged edges move, the others stay.
TEST_F(WindowGeometry, DragResizeStopsAtTheMinimumTrackingSize)
{
    OwnerThread owner(WS_OVERLAPPEDWINDOW, RECT{100, 100, 900, 700});
    HWND w = owner.window();
    g_minTrack = {655, 494};
    const struct
    {
        UINT edge;
        RECT step, expected;
    } cases[] = {
        {WMSZ_RIGHT, {100, 100, 500, 700}, {100, 100, 755, 700}},
        {WMSZ_LEFT, {500, 100, 900, 700}, {245, 100, 900, 700}},
        {WMSZ_BOTTOMRIGHT, {100, 100, 300, 300}, {100, 100, 755, 594}},
        {WMSZ_TOPLEFT, {800, 600, 900, 700}, {245, 206, 900, 700}},
        {WMSZ_BOTTOM, {100, 100, 1000, 800}, {100, 100, 1000, 800}},  // above the minimum: as dragged
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(SetWindowPos(w, nullptr, 100, 100, 800, 600, SWP_NOZORDER));
        ASSERT_TRUE(DragSizeForTesting(w, c.edge, &c.step, 1));
        RECT r;
        ASSERT_TRUE(GetWindowRect(w, &r));
        EXPECT_TRUE(Same(r, c.expected)) << c.edge << ": " << r.left << "," << r.top << "," << r.right << ","
                                         << r.bottom;
    }
    TakeCalls();
}

TEST_F(WindowGeometry, MaximizeFillsTheWorkAreaAndRestoreReturns)
{
    OwnerThread owner(WS_OVERLAPPEDWINDOW, RECT{10, 10, 410, 310});
    HWND w = owner.window();
    EXPECT_FALSE(ShowWindow(w, SW_MAXIMIZE));
    std::vector<Call> calls = TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].message, WM_SIZE);
    EXPECT_EQ(calls[1].wParam, SIZE_MAXIMIZED);
    EXPECT_TRUE(IsZoomed(w));
    RECT r;
    ASSERT_TRUE(GetWindowRect(w, &r));
    EXPECT_TRUE(Same(r, RECT{0, 0, 1920, 1040}));
    EXPECT_TRUE(ShowWindow(w, SW_RESTORE));
    ASSERT_TRUE(GetWindowRect(w, &r));
    EXPECT_TRUE(Same(r, RECT{10, 10, 410, 310}));
    EXPECT_FALSE(IsZoomed(w));
    ShowWindow(w, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(w));
}

TEST_F(WindowGeometry, ChildrenSitInTheirParentsClientArea)
{
    HWND parent = CreateWindowExA(0, "Geometry test class", "", WS_OVERLAPPEDWINDOW, 100, 50, 656, 391, nullptr,
                                  nullptr, nullptr, nullptr);
    HWND child = CreateWindowExA(0, "Geometry test class", "", WS_CHILD | WS_BORDER, 10, 20, 100, 80, parent, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    RECT r;
    ASSERT_TRUE(GetWindowRect(child, &r));
    EXPECT_TRUE(Same(r, RECT{118, 101, 218, 181}));
    POINT p{5, 5};
    ASSERT_TRUE(ClientToScreen(child, &p));
    EXPECT_EQ(p.x, 124);
    EXPECT_EQ(p.y, 107);
    ASSERT_TRUE(ScreenToClient(child, &p));
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_EQ(GetWindowLongPtrA(child, GWL_USERDATA), 0);
    SetWindowLongPtrA(child, GWL_USERDATA, 42);
    EXPECT_EQ(GetWindowLongPtrA(child, GWL_USERDATA), 42);
    // The parent takes the child with it.
    ASSERT_TRUE(DestroyWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    {
    }
}

TEST_F(WindowGeometry, InputHooksReachTheProcedure)
{
    HWND w = CreateWindowExA(0, "Geometry test class", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(ClickForTesting(w, 2, 3, 4, MK_SHIFT, true));
    ASSERT_TRUE(WheelForTesting(w, -120, 50, 60, 0));
    ASSERT_TRUE(KeyForTesting(w, 0x41, true, 3));
    std::vector<Call> calls = TakeCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].message, WM_RBUTTONDBLCLK);
    EXPECT_EQ(calls[0].wParam, MK_SHIFT | MK_RBUTTON);
    EXPECT_EQ(calls[1].message, WM_RBUTTONUP);
    EXPECT_EQ(calls[2].message, WM_MOUSEWHEEL);
    EXPECT_EQ(GetWheelDeltaWParam(calls[2].wParam), -120);
    EXPECT_EQ(calls[3].message, WM_KEYDOWN);
    SetKeyStateForTesting(VK_MENU, true);
    EXPECT_NE(GetKeyState(VK_MENU) & 0x8000, 0);
    SetKeyStateForTesting(VK_MENU, false);
    EXPECT_EQ(GetKeyState(VK_MENU), 0);
    EXPECT_EQ(SetCapture(w), nullptr);
    EXPECT_EQ(GetCapture(), w);
    SetFocus(w);
    ASSERT_TRUE(DestroyWindow(w));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    {
    }
}

struct Found
{
    std::vector<HMONITOR> monitors;
};

bool Collect(HMONITOR monitor, void*, RECT*, LPARAM data)
{
    reinterpret_cast<Found*>(data)->monitors.push_back(monitor);
    return true;
}

TEST_F(WindowGeometry, TheScreenSizeIsThePrimaryMonitors)
{
    struct Case
    {
        const char* what;
        bool firstPrimary, secondPrimary;
        int width, height;
    };
    const Case cases[] = {
        {"first primary", true, false, 1920, 1080},
        {"second primary", false, true, 1280, 1024},
        {"none primary", false, false, 1920, 1080},
    };
    for (const Case& c : cases)
    {
        SetMonitorsForTesting({MakeMonitorForTesting(1, RECT{0, 0, 1920, 1080}, c.firstPrimary),
                               MakeMonitorForTesting(2, RECT{1920, 0, 3200, 1024}, c.secondPrimary)},
                              0);
        EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), c.width) << c.what;
        EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), c.height) << c.what;
        EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200) << c.what;
    }
}

TEST_F(WindowGeometry, TheVirtualScreenListsMonitorsDevicesAndModes)
{
    MonitorSpec first = MakeMonitorForTesting(1, RECT{0, 0, 1920, 1080}, true);
    MonitorSpec second = MakeMonitorForTesting(2, RECT{1920, 0, 3200, 1024}, false);
    second.dpiX = second.dpiY = 144;
    second.failCurrent = true;
    second.devices.push_back(DisplayDeviceSpec{"Mirror", "\\\\?\\mirror", DISPLAY_DEVICE_MIRRORING_DRIVER});
    SetMonitorsForTesting({first, second}, 0);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);

    Found found;
    ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, Collect, reinterpret_cast<LPARAM>(&found)));
    ASSERT_EQ(found.monitors.size(), 2u);
    MONITORINFOEXA info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoA(found.monitors[1], reinterpret_cast<MONITORINFO*>(&info)));
    EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY2");
    EXPECT_TRUE(Same(info.rcWork, RECT{1920, 0, 3200, 984}));
    EXPECT_EQ(info.dwFlags, 0u);

    DISPLAY_DEVICEA device{};
    device.cb = sizeof(device);
    ASSERT_TRUE(EnumDisplayDevicesA(info.szDevice, 1, &device, EDD_GET_DEVICE_INTERFACE_NAME));
    EXPECT_STREQ(device.DeviceID, "\\\\?\\mirror");
    EXPECT_EQ(device.StateFlags, DISPLAY_DEVICE_MIRRORING_DRIVER);
    EXPECT_FALSE(EnumDisplayDevicesA(info.szDevice, 2, &device, 0));

    DEVMODEA mode{};
    EXPECT_FALSE(EnumDisplaySettingsA(info.szDevice, ENUM_CURRENT_SETTINGS, &mode));
    ASSERT_TRUE(EnumDisplaySettingsA(info.szDevice, ENUM_REGISTRY_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPosition.x, 1920);
    EXPECT_EQ(mode.dmPelsWidth, 1280u);
    EXPECT_STREQ(mode.dmDeviceName, "DISPLAY2");
    uint32_t dpiX = 0, dpiY = 0;
    ASSERT_TRUE(GetDisplayLogPixels(info.szDevice, &dpiX, &dpiY));
    EXPECT_EQ(dpiX, 144u);

    HWND w = CreateWindowExA(0, "Geometry test class", "", WS_POPUP, 2000, 10, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
    EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), found.monitors[1]);
    MoveWindow(w, 5000, 5000, 10, 10, false);
    EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), nullptr);
    EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), found.monitors[0]);
    DestroyWindow(w);

    // A new arrangement makes the old handles fail.
    SetMonitorsForTesting({first}, 0);
    EXPECT_FALSE(GetMonitorInfoA(found.monitors[0], reinterpret_cast<MONITORINFO*>(&info)));
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    {
    }
}

TEST_F(WindowGeometry, ScreenChangesAreSentToTopLevelWindowsOnly)
{
    OwnerThread owner(WS_OVERLAPPEDWINDOW, RECT{0, 0, 300, 200});
    // A window and its child on this thread: the child is not told.
    HWND top = CreateWindowExA(0, "Geometry test class", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
    HWND child = CreateWindowExA(0, "Geometry test class", "", WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    TakeCalls();
    size_t told = SetMonitorsForTesting({MakeMonitorForTesting(1, RECT{0, 0, 1280, 720}, true)}, WM_DISPLAYCHANGE);
    EXPECT_EQ(told, 2u);
    told = SetMonitorsForTesting({MakeMonitorForTesting(1, RECT{0, 0, 1280, 720}, true)}, WM_WININICHANGE);
    EXPECT_EQ(told, 2u);
    // A message sent after the notices is answered only once they have been
    // handled: sent messages are handled in order. While this thread waits
    // for the answer, it handles its own window's notices.
    SendMessageA(owner.window(), WM_NULL, 0, 0);
    // And what this thread has not handled yet, it handles now.
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    std::vector<Call> calls = TakeCalls();
    std::vector<UINT> ownerSaw, topSaw;
    for (const Call& c : calls)
    {
        EXPECT_NE(c.window, child);
        if (c.window == owner.window())
        {
            EXPECT_EQ(c.thread, owner.threadId());
            ownerSaw.push_back(c.message);
        }
        if (c.window == top)
            topSaw.push_back(c.message);
        if (c.message == WM_DISPLAYCHANGE)
        {
            EXPECT_EQ(c.wParam, 32u);
        }
    }
    EXPECT_EQ(ownerSaw, (std::vector<UINT>{WM_DISPLAYCHANGE, WM_WININICHANGE, WM_NULL}));
    EXPECT_EQ(topSaw, (std::vector<UINT>{WM_DISPLAYCHANGE, WM_WININICHANGE}));
    DestroyWindow(top);
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    {
    }
}

}  // namespace
