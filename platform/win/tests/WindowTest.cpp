// The headless window model: classes, creation parameters, properties,
// posted and sent messages across threads, the close-destroy-quit sequence,
// and device-change notices to registered windows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "win/Window.h"

namespace {

using namespace win;

struct Seen
{
    std::vector<UINT> messages;
    std::vector<uint32_t> threads;
    UINT lastEvent = 0;
    GUID lastClass{};
    std::string lastName;
};

Seen* g_seen = nullptr;

LRESULT RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_seen != nullptr)
    {
        g_seen->messages.push_back(message);
        g_seen->threads.push_back(GetCurrentThreadId());
    }
    switch (message)
    {
    case WM_CREATE:
        SetPropA(window, "WindowData", reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(7);
        return 0;
    case WM_USER + 1:
        return LRESULT(wParam * 2 + lParam);
    case WM_DEVICECHANGE:
        if (g_seen != nullptr && lParam != 0)
        {
            const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
            g_seen->lastEvent = UINT(wParam);
            g_seen->lastClass = iface->dbcc_classguid;
            g_seen->lastName = iface->dbcc_name;
        }
        return 1;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

class WindowModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_seen = &seen;
        WNDCLASSA c{};
        c.style = CS_HREDRAW | CS_VREDRAW;
        c.lpfnWndProc = RecordingProcedure;
        c.hInstance = GetModuleHandleA(nullptr);
        c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        c.lpszClassName = "Test window class";
        ASSERT_NE(RegisterClassA(&c), 0);
    }
    void TearDown() override
    {
        g_seen = nullptr;
        EXPECT_TRUE(UnregisterClassA("Test window class", nullptr));
        EXPECT_EQ(CountWindowsForTesting(), 0u);
    }
    Seen seen;
};

TEST_F(WindowModel, ClassesAreUniqueByNameIgnoringCase)
{
    WNDCLASSA c{};
    c.lpfnWndProc = RecordingProcedure;
    c.lpszClassName = "TEST WINDOW CLASS";
    EXPECT_EQ(RegisterClassA(&c), 0);
    c.lpfnWndProc = nullptr;
    c.lpszClassName = "other";
    EXPECT_EQ(RegisterClassA(&c), 0);
    EXPECT_EQ(CreateWindowExA(0, "no such class", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(WindowModel, CreationParameterBecomesAPropertyAndCloseEndsTheLoop)
{
    int data = 0;
    HWND w = CreateWindowExA(0, "Test window class", "title", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, &data);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_EQ(GetPropA(w, "windowdata"), &data);
    EXPECT_FALSE(UnregisterClassA("Test window class", nullptr));
    EXPECT_TRUE(PostMessageA(w, WM_USER + 2, 1, 2));
    EXPECT_TRUE(PostMessageA(w, WM_CLOSE, 0, 0));
    MSG msg;
    std::vector<UINT> loop;
    int r;
    while ((r = GetMessageA(&msg, nullptr, 0, 0)) > 0)
    {
        loop.push_back(msg.message);
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(loop, (std::vector<UINT>{WM_USER + 2, WM_CLOSE}));
    EXPECT_EQ(seen.messages,
              (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_USER + 2, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(GetPropA(w, "WindowData"), nullptr);
    EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
    EXPECT_EQ(SendMessageA(w, WM_USER + 1, 1, 1), 0);
}

TEST_F(WindowModel, PropertiesAreSetReplacedAndRemoved)
{
    HWND w = CreateWindowExA(0, "Test window class", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    int a = 0, b = 0;
    EXPECT_TRUE(SetPropA(w, "One", &a));
    EXPECT_TRUE(SetPropA(w, "ONE", &b));
    EXPECT_EQ(GetPropA(w, "one"), &b);
    EXPECT_EQ(RemovePropA(w, "One"), &b);
    EXPECT_EQ(GetPropA(w, "One"), nullptr);
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(DestroyWindow(w));
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // the quit the destruction posted
    EXPECT_EQ(msg.message, WM_QUIT);
}

// A message sent from another thread runs on the window's thread while that
// thread waits in its loop, and the sender gets the procedure's answer; a
// synchronous WM_CLOSE from outside ends the owner's loop.
TEST_F(WindowModel, SentMessagesRunOnTheOwningThread)
{
    std::atomic<HWND> window{nullptr};
    std::atomic<uint32_t> ownerId{0};
    std::thread owner([&] {
        HWND w = CreateWindowExA(0, "Test window class", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ownerId = GetCurrentThreadId();
        window = w;
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
    });
    while (window.load() == nullptr)
        std::this_thread::yield();
    EXPECT_EQ(SendMessageA(window, WM_USER + 1, 20, 2), 42);
    EXPECT_EQ(GetWindowThreadId(window), ownerId.load());
    EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0);
    owner.join();
    EXPECT_FALSE(IsWindow(window));
    for (uint32_t t : seen.threads)
        EXPECT_EQ(t, ownerId.load());
}

// A thread that ends without destroying its window takes it along; a later
// send answers 0 instead of waiting.
TEST_F(WindowModel, EndingThreadTakesItsWindows)
{
    HWND w = nullptr;
    std::thread owner(
        [&] { w = CreateWindowExA(0, "Test window class", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr); });
    owner.join();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(SendMessageA(w, WM_USER + 1, 1, 1), 0);
}

TEST_F(WindowModel, DeviceChangesReachRegisteredWindowsOnly)
{
    HWND w = CreateWindowExA(0, "Test window class", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = KSCATEGORY_VIDEO;
    EXPECT_EQ(RegisterDeviceNotificationA(w, &filter, 1), nullptr);  // a service handle
    HDEVNOTIFY n = RegisterDeviceNotificationA(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(CountDeviceNotificationsForTesting(), 1u);

    struct
    {
        DEV_BROADCAST_DEVICEINTERFACE_A header;
        char rest[16];
    } notice{};
    notice.header.dbcc_size = sizeof(notice);
    notice.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    notice.header.dbcc_classguid = KSCATEGORY_AUDIO;
    std::strcpy(notice.header.dbcc_name, "\\\\?\\usb#cam");
    EXPECT_EQ(BroadcastDeviceChangeForTesting(DBT_DEVICEARRIVAL, reinterpret_cast<DEV_BROADCAST_HDR*>(&notice)), 1u);
    std::memset(&notice, 0, sizeof(notice));  // the notice was copied
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // the notice was dispatched while peeking
    EXPECT_EQ(seen.lastEvent, DBT_DEVICEARRIVAL);
    EXPECT_EQ(seen.lastClass, KSCATEGORY_AUDIO);
    EXPECT_EQ(seen.lastName, "\\\\?\\usb#cam");

    EXPECT_TRUE(UnregisterDeviceNotification(n));
    EXPECT_FALSE(UnregisterDeviceNotification(n));
    EXPECT_EQ(BroadcastDeviceChangeForTesting(DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<DEV_BROADCAST_HDR*>(&filter)),
              0u);
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
}

TEST_F(WindowModel, ScriptedFailuresRefuseCreationAndRegistration)
{
    FailWindowCreationsForTesting(1);
    EXPECT_EQ(CreateWindowExA(0, "Test window class", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    HWND w = CreateWindowExA(0, "Test window class", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    FailDeviceNotificationRegistrationsForTesting(1);
    EXPECT_EQ(RegisterDeviceNotificationA(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
    HDEVNOTIFY n = RegisterDeviceNotificationA(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    EXPECT_NE(n, nullptr);
    EXPECT_TRUE(UnregisterDeviceNotification(n));
    EXPECT_EQ(SendMessageA(w, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(w));
    MSG msg;
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);  // the quit the destruction posted
    EXPECT_EQ(SendMessageA(GetDesktopWindow(), WM_USER + 1, 1, 1), 0);
}

}  // namespace
