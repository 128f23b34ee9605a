// The virtual desktop: windows stacked in Z order and composed over the
// background at each monitor's scale, the GDI calls that read the screen and
// the windows, regions with hatch and frame, and cursor images.
#include <gtest/gtest.h>

#include <vector>

#include "gdi/Cursor.h"
#include "gdi/Desktop.h"
#include "gdi/Region.h"
#include "win/Desktop.h"
#include "win/Display.h"

namespace {

using namespace win;

// The background is a grey that differs from the windows' colours and from the black beyond the
// monitors, so a wrong pixel tells what was drawn in its place.
constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kBack = 0xFF101010u;

// Monitors, the desktop and its pixels are state of the whole process. The fixture resets them
// before each test, and destroys the windows a test made afterwards, so that no test sees
// another's screen.
class DesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SetUp runs for each test, but a class name can be registered just once in the process;
        // the static initialiser runs on the first call alone and its result is kept.
        static bool registered = [] {
            WNDCLASSA c{};
            c.lpfnWndProc = DefWindowProcA;
            c.lpszClassName = "Desktop test class";
            bool ok = RegisterClassA(&c) != 0;
            c.lpszClassName = "Shell_TrayWnd";
            return ok && RegisterClassA(&c) != 0;
        }();
        ASSERT_TRUE(registered);
        ResetMonitorsForTesting();
        ResetDesktopForTesting();
        gdi::ResetDesktopPixelsForTesting();
        gdi::SetDesktopBackgroundForTesting(kBack);
    }
    void TearDown() override
    {
        // A test that destroys a window itself has to take it out of windows_, or it would be
        // destroyed a second time here.
        for (HWND w : windows_)
            DestroyWindow(w);
        ResetMonitorsForTesting();
        gdi::ResetDesktopPixelsForTesting();
    }
    // Makes a visible popup, without border or caption, and fills its image with one colour. `r`
    // is half-open: {10, 10, 60, 60} covers pixels 10 to 59. The window starts above earlier ones
    // of its kind, so the order of Make calls is the stacking order, and it stays in windows_
    // until TearDown.
    HWND Make(RECT r, uint32_t colour, uint32_t exStyle = 0, const char* className = "Desktop test class",
              const char* title = "window")
    {
        HWND w = CreateWindowExA(exStyle, className, title, WS_POPUP | WS_VISIBLE, int(r.left), int(r.top),
                                 int(r.right - r.left), int(r.bottom - r.top), nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        EXPECT_TRUE(gdi::PaintWindowForTesting(w, [&](gdi::Bitmap& b) {
            std::fill(b.pixels.begin(), b.pixels.end(), colour);
        }));
        return w;
    }
    std::vector<HWND> windows_;
};

uint32_t ScreenPixel(long x, long y)
{
    // Composes a single pixel. When that fails the result is 0, which matches none of the opaque
    // colours the tests expect.
    auto b = gdi::ComposeScreenForTesting(RECT{x, y, x + 1, y + 1});
    return b ? b->at(0, 0) : 0;
}

TEST_F(DesktopTest, ComposesWindowsInZOrderOverTheBackground)
{
    HWND low = Make({10, 10, 60, 60}, kRed);
    HWND high = Make({40, 40, 100, 100}, kGreen);
    HWND tray = Make({0, 1040, 1920, 1080}, kBlue, 0, "Shell_TrayWnd", "");
    // The list runs from the top down, so the window made last comes first.
    EXPECT_EQ(ListTopLevelWindowsInZOrder(), (std::vector<HWND>{tray, high, low}));
    // The class name is matched without regard to case, while an empty title has to match an empty
    // title.
    EXPECT_EQ(FindWindowA("Shell_traywnd", ""), tray);
    EXPECT_EQ(FindWindowA("Shell_traywnd", "other"), nullptr);

    // The points sit on both sides of the half-open edges: 59 is the last red column, 99 the last
    // green one, and (100, 100) is background again. (45, 45) lies in the overlap and shows which
    // window is on top.
    struct Case { long x, y; uint32_t pixel; } cases[] = {
        {5, 5, kBack}, {10, 10, kRed}, {59, 30, kRed}, {45, 45, kGreen}, {60, 60, kGreen}, {99, 99, kGreen},
        {100, 100, kBack}, {5, 1050, kBlue},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenPixel(c.x, c.y), c.pixel) << c.x << "," << c.y;

    // Raising the low window puts it on top; minimising or hiding takes it off.
    ASSERT_TRUE(SetWindowPos(low, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(ScreenPixel(45, 45), kRed);
    ShowWindow(low, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(low));
    EXPECT_EQ(uint32_t(GetWindowLongPtrA(low, GWL_STYLE)) & WS_MINIMIZE, WS_MINIMIZE);
    WINDOWPLACEMENT placement{};
    // The structure's length has to be filled in before the call, as Windows requires.
    placement.length = sizeof(placement);
    ASSERT_TRUE(GetWindowPlacement(low, &placement));
    EXPECT_EQ(placement.showCmd, UINT(SW_SHOWMINIMIZED));
    // With the low window minimised, the overlap shows green again, and a point that it alone
    // covered shows the background.
    EXPECT_EQ(ScreenPixel(45, 45), kGreen);
    EXPECT_EQ(ScreenPixel(20, 20), kBack);
    ShowWindow(low, SW_RESTORE);
    EXPECT_FALSE(IsIconic(low));
    ASSERT_TRUE(GetWindowPlacement(low, &placement));
    EXPECT_EQ(placement.showCmd, UINT(SW_SHOWNORMAL));
    EXPECT_EQ(ScreenPixel(20, 20), kRed);
    ShowWindow(low, SW_HIDE);
    EXPECT_EQ(ScreenPixel(20, 20), kBack);

    // A moved window is found at its new place (the cached screen is not reused).
    ASSERT_TRUE(MoveWindow(high, 200, 200, 60, 60, true));
    // The low window is still hidden, so nothing covers this point once the high one has moved.
    EXPECT_EQ(ScreenPixel(45, 45), kBack);
    EXPECT_EQ(ScreenPixel(210, 210), kGreen);
    // Off every monitor the screen is black.
    EXPECT_EQ(ScreenPixel(1920, 5), 0xFF000000u);
}

TEST_F(DesktopTest, ScaledMonitorShowsTheLogicalPointOfEachPhysicalPixel)
{
    // Logical 1280 x 720, physical 1920 x 1080: scale 1.5.
    MonitorSpec m = MakeMonitorForTesting(1, RECT{0, 0, 1280, 720}, true);
    // The mode holds physical pixels and the rectangle logical ones; their ratio, 1920 / 1280, is
    // the scale of 1.5.
    m.current.dmPelsWidth = 1920;
    m.current.dmPelsHeight = 1080;
    MonitorSpec second = MakeMonitorForTesting(2, RECT{1280, 0, 1920, 480}, false);
    // The second monitor starts at 1280 in logical coordinates but at 1920 in physical ones, next
    // to the first one's full physical width.
    second.current.dmPosition = POINT{1920, 0};
    SetMonitorsForTesting({m, second}, 0);
    HWND w = Make({100, 100, 200, 200}, kRed);
    Make({1300, 10, 1400, 110}, kGreen);
    EXPECT_DOUBLE_EQ(gdi::MonitorScaleOfWindow(w), 1.5);

    // Logical 100 to 200 becomes physical 150 to 300. Pixel 149 maps back to 99.3, outside, and
    // 299 to 199.3, inside. On the second monitor, logical 1300 is 20 from its left edge, hence
    // physical 1940.
    struct Case { long x, y; uint32_t pixel; } cases[] = {
        {149, 150, kBack}, {150, 150, kRed}, {299, 299, kRed}, {300, 299, kBack},
        // The second monitor is physically at 1920 with scale 1.
        {1920 + 20, 10, kGreen}, {1920 + 19, 10, kBack}, {1920 + 120, 10, kBack},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenPixel(c.x, c.y), c.pixel) << c.x << "," << c.y;
}

TEST_F(DesktopTest, BitBltAndGetDIBitsReadTheScreenAndPrintWindowTheWindow)
{
    HWND shared = Make({10, 10, 30, 20}, kRed);
    // One blue pixel marks the window's top left corner, so a shifted or upside-down copy is
    // noticed.
    ASSERT_TRUE(gdi::PaintWindowForTesting(shared, [](gdi::Bitmap& b) { b.at(0, 0) = kBlue; }));
    Make({20, 0, 40, 40}, kGreen);  // covers the shared window's right half

    gdi::HDC screen = gdi::GetDC(GetDesktopWindow());
    ASSERT_NE(screen, nullptr);
    gdi::HDC memory = gdi::CreateCompatibleDC(screen);
    gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(screen, 20, 10);
    ASSERT_NE(bitmap, nullptr);
    // SelectObject returns the bitmap it replaces, null for a new context here; the same call with
    // null near the end hands this bitmap back.
    EXPECT_EQ(gdi::SelectObject(memory, bitmap), nullptr);
    EXPECT_FALSE(gdi::BitBlt(memory, 0, 0, 20, 10, screen, 10, 10, 0x00EE0086));  // not a copy
    ASSERT_TRUE(gdi::BitBlt(memory, 0, 0, 20, 10, screen, 10, 10, gdi::SRCCOPY | gdi::CAPTUREBLT));

    gdi::BITMAPINFO info{};
    info.bmiHeader.biWidth = 20;
    info.bmiHeader.biHeight = -10;  // top-down
    std::vector<uint32_t> rows(200);
    ASSERT_EQ(gdi::GetDIBits(memory, bitmap, 0, 10, rows.data(), &info, gdi::DIB_RGB_COLORS), 10);
    // Screen (10, 10) lands at index 0. Index 9 is screen x = 19, the last column the cover leaves
    // free, and index 10 is x = 20, where it begins.
    EXPECT_EQ(rows[0], kBlue);
    EXPECT_EQ(rows[9], kRed);
    EXPECT_EQ(rows[10], kGreen);        // the cover shows on the screen
    EXPECT_EQ(rows[9 * 20 + 19], kGreen);
    info.bmiHeader.biHeight = 10;       // bottom-up: the last row first
    ASSERT_EQ(gdi::GetDIBits(memory, bitmap, 0, 10, rows.data(), &info, gdi::DIB_RGB_COLORS), 10);
    // Row 9 of the buffer now holds the top of the image, so the blue corner is at index 180.
    EXPECT_EQ(rows[9 * 20], kBlue);
    info.bmiHeader.biBitCount = 24;
    EXPECT_EQ(gdi::GetDIBits(memory, bitmap, 0, 10, rows.data(), &info, gdi::DIB_RGB_COLORS), 0);
    // Back to a format that works, so the next failure can come only from the one asked for below.
    info.bmiHeader.biBitCount = 32;
    // Makes the next one call fail; the read after PrintWindow works again.
    gdi::FailGetDIBitsForTesting(1);
    EXPECT_EQ(gdi::GetDIBits(memory, bitmap, 0, 10, rows.data(), &info, gdi::DIB_RGB_COLORS), 0);

    // PrintWindow draws the window's own image, whatever covers it.
    ASSERT_TRUE(gdi::PrintWindow(shared, memory, 0));
    info.bmiHeader.biHeight = -10;
    ASSERT_EQ(gdi::GetDIBits(memory, bitmap, 0, 10, rows.data(), &info, gdi::DIB_RGB_COLORS), 10);
    // The window's own corner is drawn at the context's origin. Index 10, green when copied from
    // the screen, is now red.
    EXPECT_EQ(rows[0], kBlue);
    EXPECT_EQ(rows[10], kRed);
    EXPECT_EQ(rows[9 * 20 + 19], kRed);
    gdi::FailPrintWindowForTesting(1);
    EXPECT_FALSE(gdi::PrintWindow(shared, memory, 0));
    // The failure asked for is used up by the call before, so the same arguments succeed.
    EXPECT_TRUE(gdi::PrintWindow(shared, memory, 0));

    EXPECT_TRUE(gdi::RedrawWindow(shared, nullptr, nullptr, gdi::RDW_INVALIDATE | gdi::RDW_FRAME));
    // Hands over the redraw requests recorded so far, which is how the test sees the flags that
    // were passed.
    auto calls = gdi::TakeRedrawCallsForTesting();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].window, shared);
    EXPECT_EQ(calls[0].flags, gdi::RDW_INVALIDATE | gdi::RDW_FRAME);

    // The bitmap is taken out of the context before it is deleted.
    EXPECT_EQ(gdi::SelectObject(memory, nullptr), bitmap);
    EXPECT_TRUE(gdi::DeleteObject(bitmap));
    EXPECT_TRUE(gdi::DeleteDC(memory));
    EXPECT_EQ(gdi::ReleaseDC(GetDesktopWindow(), screen), 1);
    EXPECT_EQ(gdi::GetDC(shared), nullptr);  // only the desktop's context is kept
}

TEST_F(DesktopTest, WindowInformationProcessesAndCursor)
{
    HWND w = Make({10, 20, 110, 70}, kRed, WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    WINDOWINFO info{};
    // GetWindowInfo, like GetCursorInfo below, goes by the size stored in the structure, so it
    // must be set first.
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetWindowInfo(w, &info));
    EXPECT_EQ(info.rcWindow.left, 10);
    EXPECT_EQ(info.rcWindow.bottom, 70);
    EXPECT_EQ(info.dwExStyle, WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    EXPECT_NE(info.dwStyle & WS_VISIBLE, 0u);

    uint32_t pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(w, &pid), 0u);
    EXPECT_EQ(pid, GetCurrentProcessId());
    // Makes the window appear to belong to another process with this id and name. The last
    // argument decides whether OpenProcess may open it: true here, false for 4243 below.
    SetWindowProcessForTesting(w, 4242, "VAIO Messenger.exe", true);
    ASSERT_NE(GetWindowThreadProcessId(w, &pid), 0u);
    EXPECT_EQ(pid, 4242u);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, false, pid);
    ASSERT_NE(process, nullptr);
    char name[8];
    // Eight bytes hold seven characters and the terminator; the result counts the characters
    // alone.
    EXPECT_EQ(GetModuleBaseNameA(process, nullptr, name, sizeof(name)), 7u);  // cut to the buffer
    EXPECT_STREQ(name, "VAIO Me");
    EXPECT_TRUE(CloseProcessHandle(process));
    SetWindowProcessForTesting(w, 4243, "locked.exe", false);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, false, 4243), nullptr);

    ASSERT_TRUE(DestroyWindow(w));
    // Already destroyed, so TearDown must not do it again.
    windows_.clear();
    EXPECT_FALSE(GetWindowInfo(w, &info));

    ASSERT_TRUE(SetCursorPos(300, 400));
    CURSORINFO cursor{};
    cursor.cbSize = sizeof(cursor);
    ASSERT_TRUE(GetCursorInfo(&cursor));
    EXPECT_EQ(cursor.flags, CURSOR_SHOWING);
    EXPECT_EQ(cursor.ptScreenPos.x, 300);
    EXPECT_EQ(cursor.ptScreenPos.y, 400);
    SetCursorShowingForTesting(false);
    // A hidden cursor is no failure: the call still succeeds and just leaves the flags at 0.
    ASSERT_TRUE(GetCursorInfo(&cursor));
    EXPECT_EQ(cursor.flags, 0u);
    // A size that fits no CURSORINFO has to be refused.
    cursor.cbSize = 3;
    EXPECT_FALSE(GetCursorInfo(&cursor));

    // A confining rectangle pulls the cursor inside (right and bottom
    // outside) and holds later moves there until it is freed.
    RECT clip{0, 0, 0, 0};
    // Reports false as long as no rectangle confines the cursor.
    EXPECT_FALSE(GetClipCursor(&clip));
    const RECT area{10, 20, 110, 220};
    ASSERT_TRUE(ClipCursor(&area));
    ASSERT_TRUE(GetClipCursor(&clip));
    EXPECT_EQ(clip.right, 110);
    POINT at{0, 0};
    ASSERT_TRUE(GetCursorPos(&at));
    // The cursor was at (300, 400), beyond both far edges. Since right and bottom are outside, it
    // moves to 110 - 1 and 220 - 1.
    EXPECT_EQ(at.x, 109);
    EXPECT_EQ(at.y, 219);
    ASSERT_TRUE(SetCursorPos(-5, 50));
    ASSERT_TRUE(GetCursorPos(&at));
    // Each axis is held on its own: x goes from -5 to the left edge, while y = 50 is already
    // inside and stays.
    EXPECT_EQ(at.x, 10);
    EXPECT_EQ(at.y, 50);
    ASSERT_TRUE(ClipCursor(nullptr));
    EXPECT_FALSE(GetClipCursor(&clip));
    ASSERT_TRUE(SetCursorPos(-5, 500));
    ASSERT_TRUE(GetCursorPos(&at));
    // Once freed, the cursor takes the position as given, even one to the left of the monitor.
    EXPECT_EQ(at.x, -5);

    // The caret starts hidden; hides and shows pair up; only its owner
    // (or null) shows it.
    EXPECT_FALSE(SetCaretPos(1, 2));
    // Mere identities for the ownership check; no window stands behind either value.
    HWND owner = reinterpret_cast<HWND>(uintptr_t(0x1234)), other = reinterpret_cast<HWND>(uintptr_t(0x5678));
    ASSERT_TRUE(CreateCaret(owner, nullptr, 2, 18));
    EXPECT_FALSE(GetCaretStateForTesting().showing);
    ASSERT_TRUE(SetCaretPos(30, 40));
    EXPECT_FALSE(ShowCaret(other));
    ASSERT_TRUE(ShowCaret(owner));
    EXPECT_TRUE(GetCaretStateForTesting().showing);
    ASSERT_TRUE(HideCaret(nullptr));
    // Hides are counted. The caret starts at one hide, the first show brings it to none, these two
    // make two, and the show that follows leaves one, so it stays hidden.
    ASSERT_TRUE(HideCaret(owner));
    ASSERT_TRUE(ShowCaret(owner));
    EXPECT_FALSE(GetCaretStateForTesting().showing) << "hidden twice, shown once";
    ASSERT_TRUE(GetCaretPos(&at));
    EXPECT_EQ(at.x, 30);
    EXPECT_EQ(GetCaretStateForTesting().height, 18);
    EXPECT_TRUE(DestroyCaret());
    // With no caret left there is nothing to destroy, and the second call says so.
    EXPECT_FALSE(DestroyCaret());
    EXPECT_FALSE(GetCaretStateForTesting().exists);
}

TEST_F(DesktopTest, RegionsCompareFillWithHatchAndFrame)
{
    // Two overlapping rectangles under winding fill are their union; the
    // same pixels as one polygon of the outline.
    POINT two[8] = {{0, 0}, {6, 0}, {6, 4}, {0, 4}, {3, 0}, {10, 0}, {10, 4}, {3, 4}};
    // Points are taken in order: the first four make columns 0 to 5, the next four columns 3 to 9,
    // overlapping in columns 3 to 5.
    int counts[2] = {4, 4};
    gdi::HRGN a = gdi::CreatePolyPolygonRgn(two, counts, 2, gdi::WINDING);
    gdi::HRGN b = gdi::CreateRectRgn(0, 0, 10, 4);
    gdi::HRGN c = gdi::CreateRectRgn(0, 0, 10, 5);
    // Under alternate fill a pixel inside both rectangles counts as outside, so the 12 pixels of
    // the overlap are missing from this region.
    gdi::HRGN alternate = gdi::CreatePolyPolygonRgn(two, counts, 2, gdi::ALTERNATE);
    ASSERT_TRUE(a && b && c && alternate);
    EXPECT_TRUE(gdi::EqualRgn(a, b));
    EXPECT_FALSE(gdi::EqualRgn(a, c));
    EXPECT_FALSE(gdi::EqualRgn(a, alternate));  // the overlap cancels out
    RECT box;
    ASSERT_TRUE(gdi::GetRgnBox(c, &box));
    EXPECT_EQ(box.right, 10);
    EXPECT_EQ(box.bottom, 5);
    // A single point makes no polygon, so no region is returned.
    int one = 1;
    EXPECT_EQ(gdi::CreatePolyPolygonRgn(two, &one, 1, gdi::WINDING), nullptr);

    gdi::HDC memory = gdi::CreateCompatibleDC(nullptr);
    gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(memory, 12, 12);
    gdi::SelectObject(memory, bitmap);
    gdi::HRGN square = gdi::CreateRectRgn(1, 1, 11, 11);
    gdi::HBRUSH hatch = gdi::CreateHatchBrush(gdi::HS_BDIAGONAL, gdi::RGB(0x7C, 0x7C, 0x7C));
    // The hatch brush colours just its lines; the gaps take this background colour, which
    // therefore has to be set before the fill.
    gdi::SetBkColor(memory, gdi::RGB(0x92, 0x92, 0x92));
    gdi::HDC screen = gdi::GetDC(nullptr);
    // Starts the bitmap from known opaque black, so pixels that the fill leaves alone can be told
    // apart.
    ASSERT_TRUE(gdi::BitBlt(memory, 0, 0, 12, 12, screen, 5000, 5000, gdi::SRCCOPY));  // off every monitor: black
    gdi::ReleaseDC(nullptr, screen);
    ASSERT_TRUE(gdi::FillRgn(memory, square, hatch));
    auto black = static_cast<gdi::HBRUSH>(gdi::GetStockObject(gdi::BLACK_BRUSH));
    // Drawn after the fill, so the outline replaces the hatch in the region's outermost pixels,
    // columns and rows 1 and 10.
    ASSERT_TRUE(gdi::FrameRgn(memory, square, black, 1, 1));
    gdi::BITMAPINFO info{};
    info.bmiHeader.biWidth = 12;
    info.bmiHeader.biHeight = -12;
    std::vector<uint32_t> px(144);
    ASSERT_EQ(gdi::GetDIBits(memory, bitmap, 0, 12, px.data(), &info, 0), 12);
    // The points between the lines have sums x + y of 4, 8 and 16. The last two are one step past
    // a line, so a pattern shifted by a single pixel fails.
    struct Case { int x, y; uint32_t pixel; } cases[] = {
        {0, 0, 0xFF000000u},  {11, 11, 0xFF000000u},                       // outside
        {1, 1, 0xFF000000u},  {10, 5, 0xFF000000u}, {5, 10, 0xFF000000u},   // the outline
        {2, 5, 0xFF7C7C7Cu},  {3, 4, 0xFF7C7C7Cu},  {9, 6, 0xFF7C7C7Cu},    // x + y = 7, 15: hatch lines
        {2, 2, 0xFF929292u},  {4, 4, 0xFF929292u},  {9, 7, 0xFF929292u},    // between them
    };
    for (const Case& k : cases)
        EXPECT_EQ(px[size_t(k.y) * 12 + size_t(k.x)], k.pixel) << k.x << "," << k.y;
    for (gdi::HRGN r : {a, b, c, alternate, square})
        EXPECT_TRUE(gdi::DeleteObject(r));
    EXPECT_TRUE(gdi::DeleteObject(hatch));
    // Deselects the bitmap so that it can be deleted.
    gdi::SelectObject(memory, nullptr);
    gdi::DeleteObject(bitmap);
    gdi::DeleteDC(memory);
}

TEST_F(DesktopTest, CursorImagesAreHandedOutAsCopies)
{
    // A cursor without a colour image stacks two 16 x 16 masks in one bitmap, hence the height of
    // 32.
    auto mask = gdi::Bitmap::Create(16, 32);
    auto colour = gdi::Bitmap::Create(16, 16);
    ASSERT_TRUE(mask && colour);
    mask->at(3, 4) = 0x00FFFFFFu;
    HCURSOR mono = gdi::CreateCursorForTesting(1, 2, *mask, nullptr);
    ASSERT_NE(mono, nullptr);
    // Here the 16 x 16 bitmap serves as the mask and the 16 x 32 one as the colour image; the two
    // must agree in size.
    EXPECT_EQ(gdi::CreateCursorForTesting(0, 0, *colour, colour ? &*mask : nullptr), nullptr);  // sizes differ
    gdi::ICONINFO info{};
    ASSERT_TRUE(gdi::GetIconInfo(mono, &info));
    EXPECT_EQ(info.xHotspot, 1u);
    EXPECT_EQ(info.yHotspot, 2u);
    // A null colour bitmap is how the caller tells a monochrome cursor, and that the mask holds
    // both halves.
    EXPECT_EQ(info.hbmColor, nullptr);
    gdi::BITMAP bm{};
    ASSERT_EQ(gdi::GetObjectA(info.hbmMask, sizeof(bm), &bm), int(sizeof(bm)));
    EXPECT_EQ(bm.bmWidth, 16);
    EXPECT_EQ(bm.bmHeight, 32);
    // Four bytes cannot hold a BITMAP, so nothing is reported and the result is 0 instead of the
    // size.
    EXPECT_EQ(gdi::GetObjectA(info.hbmMask, 4, &bm), 0);
    // The mask returned by GetIconInfo belongs to the caller, who has to delete it; the cursor
    // keeps its own image.
    EXPECT_TRUE(gdi::DeleteObject(info.hbmMask));
    EXPECT_FALSE(gdi::GetIconInfo(LoadCursorA(nullptr, IDC_ARROW), &info));  // a system cursor has no image here
    EXPECT_TRUE(gdi::DestroyCursorForTesting(mono));
    // The handle no longer answers once its cursor is destroyed.
    EXPECT_FALSE(gdi::GetIconInfo(mono, &info));
}

}  // namespace
