// The window capturer on the virtual desktop: its state events, the cover
// and off-screen analysis with self-drawing and hatch, the monitor scale,
// the cursor, and stopping.
#include <tuple>

#include "ZelCaptureTestSupport.h"
#include "ZelThread.h"
#include "ZelWindowCapturer.h"

namespace {

using namespace devtest;
using namespace captest;

using Event = std::tuple<ZelUint32, ZelUint32, ZelUint32>;

class WindowCapturerTest : public CaptureTest
{
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        Screen(RECT{0, 0, 320, 240}, 320);
        ASSERT_NE(ZelWindowCapturerConstruct(&capturer_, counting_.get()), nullptr);
        constructed_ = true;
    }
    void TearDown() override
    {
        if (constructed_)
            ZelWindowCapturerDestruct(&capturer_);
        EXPECT_EQ(counting_.outstandingBlocks(), 0);
        CaptureTest::TearDown();
    }
public:
    using RECT = win::RECT;
    // One monitor of that logical rectangle, physically `pelsWidth` wide.
    static void Screen(RECT logical, ZelUint32 pelsWidth)
    {
        win::MonitorSpec m = win::MakeMonitorForTesting(1, logical, true);
        m.current.dmPelsWidth = pelsWidth;
        m.current.dmPelsHeight = ZelUint32((logical.bottom - logical.top) * pelsWidth / (logical.right - logical.left));
        win::SetMonitorsForTesting({m}, 0);
    }
    win::HWND Other(RECT r, uint32_t exStyle = 0, const char *process = "notepad.exe")
    {
        win::HWND w = Window(r, kGreen, exStyle, "other");
        win::SetWindowProcessForTesting(w, 777, process, true);
        return w;
    }
protected:
    static void OnFrame(ZelWindowCapturer *, const ZelVideoFrame *frame, void *self)
    {
        auto *t = (WindowCapturerTest *)self;
        ZelThread *thread = ZelThreadGetCurrent();
        {
            std::lock_guard<std::mutex> lock(t->mutex_);
            t->threadName_ = ZelThreadGetName(thread);
            t->threadPriority_ = thread != nullptr ? thread->priority : -100;
        }
        t->recorder_.Add(frame);
    }
    static void OnState(ZelWindowCapturer *, ZelUint32 event, ZelUint32 width, ZelUint32 height, void *self)
    {
        auto *t = (WindowCapturerTest *)self;
        std::lock_guard<std::mutex> lock(t->mutex_);
        t->events_.emplace_back(event, width, height);
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    void Start(win::HWND window, ZelUint32 flags)
    {
        ASSERT_TRUE(ZelWindowCapturerStart(&capturer_, window, &OnFrame, &OnState, flags, kInterval, this));
    }
    // Waits until the pass has delivered `frames` frames and `events` events
    // and the thread sleeps again.
    ::testing::AssertionResult Settle(size_t frames, size_t events)
    {
        if (WaitFor([&] { return recorder_.Count() == frames && Events().size() == events && Sleepers() == 1; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "frames " << recorder_.Count() << " events " << Events().size();
    }
    void Pass() { ZelTimeVirtualClockAdvance(kInterval); }
    static uint32_t Texture(uint32_t colour, int x, int y) { return colour ^ uint32_t((x * 7 + y * 13) & 0x0F); }

    static constexpr ZelTime kInterval = 200 * ZEL_TIME_NS_PER_MS;
    zeltest::CountingAllocator counting_;
    ZelWindowCapturer capturer_;
    bool constructed_ = false;
    Recorder recorder_;
    std::mutex mutex_;
    std::vector<Event> events_;
    std::string threadName_;
    ZelInt32 threadPriority_ = -100;
};

TEST_F(WindowCapturerTest, ReportsSizeMovesMinimisingRestoringAndTheWindowsEnd)
{
    win::HWND shared = Window({20, 30, 120, 110}, kRed);
    Start(shared, 0);
    ASSERT_TRUE(Settle(1, 1));
    EXPECT_EQ(Events()[0], Event(0, 100, 80));
    Frame f = recorder_.Last();
    EXPECT_EQ(f.width, 100);
    EXPECT_EQ(f.height, 80);
    EXPECT_EQ(f.size, 100u * 80u * 4u);
    EXPECT_EQ(f.pixels[0], Texture(kRed, 0, 0));
    EXPECT_EQ(f.pixels[79 * 100 + 99], Texture(kRed, 99, 79));
    EXPECT_TRUE(gdi::TakeRedrawCallsForTesting().empty());  // nothing covers it
    {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_EQ(threadName_, "ZelWindowCapturer");
        EXPECT_EQ(threadPriority_, 0);  // the default priority
    }

    // A move of the same size reports event 0 again.
    ASSERT_TRUE(win::MoveWindow(shared, 40, 30, 100, 80, true));
    Pass();
    ASSERT_TRUE(Settle(2, 2));
    EXPECT_EQ(Events()[1], Event(0, 100, 80));

    win::ShowWindow(shared, win::SW_MINIMIZE);
    Pass();
    ASSERT_TRUE(Settle(2, 3));
    EXPECT_EQ(Events()[2], Event(2, 0, 0));
    EXPECT_EQ(ZelWindowCapturerGetState(&capturer_), ZEL_WINDOW_CAPTURER_STATE_MINIMIZED);
    Pass();
    ASSERT_TRUE(Settle(2, 3));  // no frames while minimised

    win::ShowWindow(shared, win::SW_RESTORE);
    Pass();
    ASSERT_TRUE(Settle(2, 4));  // the restoring pass itself gives no frame
    EXPECT_EQ(Events()[3], Event(3, 0, 0));
    EXPECT_EQ(ZelWindowCapturerGetState(&capturer_), ZEL_WINDOW_CAPTURER_STATE_RUNNING);
    Pass();
    ASSERT_TRUE(Settle(3, 4));

    ASSERT_TRUE(win::DestroyWindow(shared));
    windows_.clear();
    Pass();
    // The pass that finds the window gone reports it; the thread then stops
    // by itself, without a Stop, and waits for a start.
    ASSERT_TRUE(WaitFor([&] { return Events().size() == 5; }));
    EXPECT_EQ(Events()[4], Event(1, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return ZelWindowCapturerGetState(&capturer_) == ZEL_WINDOW_CAPTURER_STATE_STOPPED; }));
    EXPECT_EQ(recorder_.Count(), 3u);

    // A new window starts over.
    win::HWND next = Window({0, 0, 50, 40}, kBlue);
    Start(next, 0);
    ASSERT_TRUE(Settle(4, 6));
    EXPECT_EQ(Events()[5], Event(0, 50, 40));
}

TEST_F(WindowCapturerTest, WhatCountsAsCovering)
{
    // Each case: the windows above the shared one (at 100,60 - 200,140) and
    // whether the capture treats it as covered (a covered window is drawn
    // by itself and, its hidden region new, repainted).
    struct Case
    {
        const char *name;
        std::function<void(WindowCapturerTest *)> arrange;
        RECT shared;
        bool covered;
    };
    const Case cases[] = {
        {"another program's window", [](WindowCapturerTest *t) { t->Other({150, 100, 250, 200}); },
         {100, 60, 200, 140}, true},
        {"topmost tool window with edge",
         [](WindowCapturerTest *t) {
             t->Other({150, 100, 250, 200}, win::WS_EX_TOOLWINDOW | win::WS_EX_WINDOWEDGE | win::WS_EX_TOPMOST);
         },
         {100, 60, 200, 140}, false},
        {"topmost transparent tool window",
         [](WindowCapturerTest *t) {
             t->Other({150, 100, 250, 200}, win::WS_EX_TOOLWINDOW | win::WS_EX_TRANSPARENT | win::WS_EX_TOPMOST);
         },
         {100, 60, 200, 140}, false},
        {"tool window that is not topmost",
         [](WindowCapturerTest *t) { t->Other({150, 100, 250, 200}, win::WS_EX_TOOLWINDOW | win::WS_EX_WINDOWEDGE); },
         {100, 60, 200, 140}, true},
        {"exempted process", [](WindowCapturerTest *t) { t->Other({150, 100, 250, 200}, 0, "VAIO Messenger.exe"); },
         {100, 60, 200, 140}, false},
        {"exempted name compared exactly",
         [](WindowCapturerTest *t) { t->Other({150, 100, 250, 200}, 0, "vaio messenger.exe"); },
         {100, 60, 200, 140}, true},
        {"overlap one pixel wide", [](WindowCapturerTest *t) { t->Other({199, 0, 300, 240}); }, {100, 60, 200, 140},
         false},
        {"overlap two pixels wide", [](WindowCapturerTest *t) { t->Other({198, 0, 300, 240}); }, {100, 60, 200, 140},
         true},
        {"overlap one pixel high", [](WindowCapturerTest *t) { t->Other({0, 0, 320, 61}); }, {100, 60, 200, 140},
         false},
        {"dragged partly off the monitor", [](WindowCapturerTest *) {}, {-60, 60, 40, 140}, true},
        {"off by less than the sizing frame", [](WindowCapturerTest *) {}, {-5, 60, 95, 140}, false},
        {"exactly the monitor", [](WindowCapturerTest *) {}, {0, 0, 320, 240}, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        for (win::HWND w : windows_)
            win::DestroyWindow(w);
        windows_.clear();
        gdi::TakeRedrawCallsForTesting();
        recorder_.frames.clear();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.clear();
        }
        win::HWND shared = Window(c.shared, kRed, 0, "shared");
        c.arrange(this);
        Start(shared, 0);
        ASSERT_TRUE(Settle(1, 1));
        EXPECT_EQ(gdi::TakeRedrawCallsForTesting().size(), c.covered ? 1u : 0u);
        ZelWindowCapturerStop(&capturer_);
    }
}

TEST_F(WindowCapturerTest, CoveredWindowIsDrawnByItselfOrHatched)
{
    win::HWND shared = Window({100, 60, 200, 140}, kRed, 0, "shared");
    win::HWND other = Other({150, 100, 250, 200});
    Start(shared, 0);
    ASSERT_TRUE(Settle(1, 1));
    // Its own image where the other window lies on the screen.
    Frame f = recorder_.Last();
    EXPECT_EQ(f.pixels[60 * 100 + 70], Texture(kRed, 70, 60));
    auto redraws = gdi::TakeRedrawCallsForTesting();
    ASSERT_EQ(redraws.size(), 1u);
    EXPECT_EQ(redraws[0].window, shared);
    EXPECT_EQ(redraws[0].flags, gdi::RDW_FRAME | gdi::RDW_INVALIDATE | gdi::RDW_ERASE | gdi::RDW_ALLCHILDREN |
                                    gdi::RDW_UPDATENOW | gdi::RDW_ERASENOW);
    // The same cover again: no new repaint. A changed cover: one more.
    Pass();
    ASSERT_TRUE(Settle(2, 1));
    EXPECT_TRUE(gdi::TakeRedrawCallsForTesting().empty());
    ASSERT_TRUE(win::MoveWindow(other, 160, 100, 100, 100, true));
    Pass();
    ASSERT_TRUE(Settle(3, 1));
    EXPECT_EQ(gdi::TakeRedrawCallsForTesting().size(), 1u);

    // A failing PrintWindow falls back to the hatch.
    gdi::FailPrintWindowForTesting(1);
    Pass();
    ASSERT_TRUE(Settle(4, 1));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "getCoveredWindow"),
              std::vector<std::string>{"getCoveredWindow: PrnitWindow() returned 0"});
    f = recorder_.Last();
    // Hidden part (60..100, 40..80 of the window): outline, hatch lines on
    // (x + y) % 8 == 7, background between; the rest from the screen.
    struct Pixel
    {
        int x, y;
        uint32_t value;
    } expected[] = {
        {60, 40, 0xFF000000u}, {99, 60, 0xFF000000u}, {70, 79, 0xFF000000u},  // outline
        {61, 42, 0xFF7C7C7Cu}, {64, 47, 0xFF7C7C7Cu}, {62, 42, 0xFF929292u},  // hatch and background
        {59, 40, Texture(kRed, 59, 40)}, {60, 39, Texture(kRed, 60, 39)}, {10, 10, Texture(kRed, 10, 10)},
    };
    for (const Pixel &p : expected)
        EXPECT_EQ(f.pixels[size_t(p.y) * 100 + size_t(p.x)], p.value) << p.x << "," << p.y;

    // Flag bit 1 always hatches, without asking the window.
    ZelWindowCapturerStop(&capturer_);
    Start(shared, ZEL_WINDOW_CAPTURER_FLAG_HATCH);
    ASSERT_TRUE(Settle(5, 2));  // a new start reports the size again
    EXPECT_TRUE(gdi::TakeRedrawCallsForTesting().empty());
    EXPECT_EQ(recorder_.Last().pixels, f.pixels);
}

TEST_F(WindowCapturerTest, ScaledMonitorMultipliesTheCaptureRectangle)
{
    Screen(RECT{0, 0, 320, 240}, 480);  // 1.5 physical pixels per logical one
    win::HWND shared = Window({20, 30, 120, 110}, kRed);
    Start(shared, 0);
    ASSERT_TRUE(Settle(1, 1));
    EXPECT_EQ(Events()[0], Event(0, 150, 120));
    Frame f = recorder_.Last();
    EXPECT_EQ(f.width, 150);
    EXPECT_EQ(f.height, 120);
    // The screen shows the window at 1.5 times its size.
    EXPECT_EQ(f.pixels[0], Texture(kRed, 0, 0));
    EXPECT_EQ(f.pixels[119 * 150 + 149], Texture(kRed, 99, 79));
}

TEST_F(WindowCapturerTest, CursorIsDrawnAndThenXorAndClipped)
{
    win::HWND shared = Window({50, 50, 150, 130}, kRed);
    gdi::Bitmap mask = *gdi::Bitmap::Create(48, 48), colour = *gdi::Bitmap::Create(48, 48);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 48; x++)
        {
            bool opaque = y < 40;
            mask.at(x, y) = opaque ? 0u : 0x00FFFFFFu;
            colour.at(x, y) = opaque ? 0x00102030u + uint32_t(x) + (uint32_t(y) << 8) : 0x00FFFFFFu;
        }
    // Hotspot (2, 3) at (145, 60): the cursor covers window columns 93..99 only.
    win::SetCursor(Cursor(2, 3, mask, &colour));
    win::SetCursorPos(145, 60);
    Start(shared, ZEL_WINDOW_CAPTURER_FLAG_CURSOR);
    ASSERT_TRUE(Settle(1, 1));
    Frame f = recorder_.Last();
    struct Pixel
    {
        int x, y;
        uint32_t value;
    } expected[] = {
        {93, 7, 0x00102030u},                               // cursor (0, 0)
        {99, 7, 0x00102036u},                               // cursor (6, 0), at the frame's right edge
        {95, 46, 0x00102030u + 2 + (39u << 8)},             // cursor (2, 39)
        {95, 47, (Texture(kRed, 95, 47) & 0x00FFFFFFu) ^ 0x00FFFFFFu},  // cursor (2, 40): inverted
        {92, 7, Texture(kRed, 92, 7)},                      // left of the cursor
        {95, 6, Texture(kRed, 95, 6)},                      // above it
        {95, 55, Texture(kRed, 95, 55)},                    // below its 48 rows
    };
    for (const Pixel &p : expected)
        EXPECT_EQ(f.pixels[size_t(p.y) * 100 + size_t(p.x)], p.value) << p.x << "," << p.y;
    ZelWindowCapturerStop(&capturer_);

    // A monochrome arrow (AND over XOR in one double-height mask), and a
    // 16 x 16 one read at its own size: nothing below its 16 rows changes.
    struct Mono
    {
        int size;
        std::vector<Pixel> pixels;
    } monos[] = {
        {32, {{10, 5, 0x00FFFFFFu}, {11, 6, 0u}, {10, 28, 0x00FFFFFFu}, {10, 29, Texture(kRed, 10, 29) & 0x00FFFFFFu},
              {12, 5, Texture(kRed, 12, 5) & 0x00FFFFFFu}, {10, 36, Texture(kRed, 10, 36) & 0x00FFFFFFu},
              {10, 37, Texture(kRed, 10, 37)}, {42, 5, Texture(kRed, 42, 5)}}},
        {16, {{10, 5, 0x00FFFFFFu}, {13, 9, 0u}, {10, 16, 0x00FFFFFFu}, {10, 20, Texture(kRed, 10, 20) & 0x00FFFFFFu},
              {10, 21, Texture(kRed, 10, 21)}, {26, 5, Texture(kRed, 26, 5)}}},
    };
    for (const Mono &m : monos)
    {
        SCOPED_TRACE(m.size);
        win::SetCursor(Cursor(0, 0, MonochromeArrow(m.size), nullptr));
        win::SetCursorPos(60, 55);
        size_t before = recorder_.Count(), events = Events().size();
        Start(shared, ZEL_WINDOW_CAPTURER_FLAG_CURSOR);
        ASSERT_TRUE(Settle(before + 1, events + 1));
        f = recorder_.Last();
        for (const Pixel &p : m.pixels)
            EXPECT_EQ(f.pixels[size_t(p.y) * 100 + size_t(p.x)], p.value) << p.x << "," << p.y;
        ZelWindowCapturerStop(&capturer_);
    }

    // Without the flag, or over a window lying above the shared one, no cursor.
    size_t before = recorder_.Count(), events = Events().size();
    Start(shared, 0);
    ASSERT_TRUE(Settle(before + 1, events + 1));
    EXPECT_EQ(recorder_.Last().pixels[5 * 100 + 10], Texture(kRed, 10, 5));
    ZelWindowCapturerStop(&capturer_);
    Other({55, 52, 70, 70}, 0, "VAIO Messenger.exe");  // above, but not covering
    Start(shared, ZEL_WINDOW_CAPTURER_FLAG_CURSOR);
    ASSERT_TRUE(Settle(before + 2, events + 2));
    f = recorder_.Last();
    EXPECT_EQ(f.pixels[5 * 100 + 10], Texture(kGreen, 5, 3));  // the window above, from the screen
    EXPECT_EQ(f.pixels[6 * 100 + 11], Texture(kGreen, 6, 4));
}

TEST_F(WindowCapturerTest, CursorImagesThatCannotBeReadAreSkipped)
{
    win::HWND shared = Window({50, 50, 150, 130}, kRed);
    win::SetCursor(win::LoadCursorA(nullptr, win::IDC_ARROW));  // no image in the layer
    win::SetCursorPos(60, 55);
    Start(shared, ZEL_WINDOW_CAPTURER_FLAG_CURSOR);
    ASSERT_TRUE(Settle(1, 1));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "Failed to get cursor"),
              std::vector<std::string>{"Failed to get cursor icon info"});
    EXPECT_EQ(recorder_.Last().pixels[5 * 100 + 10], Texture(kRed, 10, 5));
}

TEST_F(WindowCapturerTest, StopIsPromptAndDestructionEndsTheThread)
{
    win::HWND shared = Window({0, 0, 40, 30}, kRed);
    ZelWindowCapturerStop(&capturer_);  // stopped: nothing
    Start(shared, 0);
    ASSERT_TRUE(Settle(1, 1));
    const ZelTime before = Now();
    ZelWindowCapturerStop(&capturer_);
    EXPECT_EQ(ZelWindowCapturerGetState(&capturer_), ZEL_WINDOW_CAPTURER_STATE_STOPPED);
    EXPECT_LE(Now() - before, kInterval);  // within one interval (no clock move needed)
    Pass();
    EXPECT_EQ(recorder_.Count(), 1u);  // nothing after Stop returned

    Start(shared, 0);
    ASSERT_TRUE(Settle(2, 2));
    gdi::FailGetDIBitsForTesting(1);
    Pass();
    ASSERT_TRUE(Settle(2, 2));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "Failed to get bitmap"),
              std::vector<std::string>{"Failed to get bitmap for window window (40x30+0+0)"});
    Pass();
    ASSERT_TRUE(Settle(3, 2));  // the next pass tries again
    ZelWindowCapturerDestruct(&capturer_);  // while running: stops and joins
    constructed_ = false;
    EXPECT_EQ(counting_.outstandingBlocks(), 0);
}

}  // namespace
