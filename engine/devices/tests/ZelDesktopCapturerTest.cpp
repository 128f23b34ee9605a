// The desktop capturer on the virtual desktop: frames at the interval equal
// to the composed screen, the cursor only on its own screen, a growing
// screen, and the start/stop states with their log lines.
#include <unistd.h>

#include <thread>

#include "ZelCaptureTestSupport.h"
#include "ZelDesktopCapturer.h"
#include "ZelScreenManager.h"

namespace {

using namespace devtest;
using namespace captest;

class DesktopCapturerTest : public CaptureTest
{
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        ASSERT_TRUE(ZelScreenManagerInitialize());
        ASSERT_NE(ZelScreenManagerConstruct(&manager_, nullptr, counting_.get()), nullptr);
        ASSERT_NE(ZelDesktopCapturerConstruct(&capturer_, counting_.get()), nullptr);
    }
    void TearDown() override
    {
        ZelDesktopCapturerDestruct(&capturer_);
        ZelScreenManagerDestruct(&manager_);
        EXPECT_EQ(counting_.outstandingBlocks(), 0);
        CaptureTest::TearDown();
    }
    // Two monitors side by side; the screen record of the first.
    ZelScreen *TwoScreens(win::RECT first = {0, 0, 1920, 1080})
    {
        win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, first, true),
                                    win::MakeMonitorForTesting(2, {first.right, 0, first.right + 800, 600}, false)},
                                   0);
        EXPECT_EQ(ZelScreenManagerUpdateAndCount(&manager_), 2u);
        return manager_.screens.begin;
    }
    static void OnFrame(ZelDesktopCapturer *, const ZelVideoFrame *frame, void *self)
    {
        ((DesktopCapturerTest *)self)->recorder_.Add(frame);
    }
    // Moves the clock to the next pass and waits for its frame.
    void NextPass(size_t frames, ZelTime interval)
    {
        ZelTimeVirtualClockAdvance(interval);
        ASSERT_TRUE(WaitFor([&] { return recorder_.Count() == frames && Sleepers() == 1; })) << frames;
    }
    zeltest::CountingAllocator counting_;
    ZelScreenManager manager_;
    ZelDesktopCapturer capturer_;
    Recorder recorder_;
};

TEST_F(DesktopCapturerTest, TenFramesASecondEachTheComposedScreen)
{
    ZelScreen *screen = TwoScreens();
    Window({100, 100, 700, 500}, kRed);
    Window({400, 300, 1000, 900}, kGreen);
    Window({0, 1040, 1920, 1080}, kBlue, 0, "", "Shell_TrayWnd");
    // A cursor on the other screen is not drawn, even with the flag.
    win::SetCursor(Cursor(0, 0, MonochromeArrow(32), nullptr));
    win::SetCursorPos(2000, 100);

    const ZelTime interval = 100000000;
    ASSERT_TRUE(ZelDesktopCapturerStart(&capturer_, screen, &OnFrame, ZEL_DESKTOP_CAPTURER_FLAG_CURSOR, interval,
                                        this));
    ASSERT_TRUE(WaitFor([&] { return recorder_.Count() == 1 && Sleepers() == 1; }));
    const ZelTime start = Now();
    for (size_t i = 2; i <= 10; i++)
        NextPass(i, interval);
    // Frames at 0, 100, ..., 900 ms: ten in the first second of test time.
    ASSERT_EQ(recorder_.Count(), 10u);
    EXPECT_EQ(Now(), start + 900 * kMs);

    auto reference = gdi::ComposeScreenForTesting({0, 0, 1920, 1080});
    ASSERT_TRUE(reference.has_value());
    std::string dir = ::testing::TempDir();
    std::string referencePng = dir + "/desktop_reference_" + std::to_string(getpid()) + ".png";
    WritePng(referencePng, 1920, 1080, reference->pixels.data());
    for (size_t i = 0; i < recorder_.frames.size(); i++)
    {
        const captest::Frame &f = recorder_.frames[i];
        EXPECT_EQ(f.size, 8294400u);
        EXPECT_EQ(f.width, 1920);
        EXPECT_EQ(f.height, 1080);
        EXPECT_EQ(f.elapsed, start + ZelTime(i) * interval + interval);  // the pass's deadline
        EXPECT_TRUE(f.pixels == reference->pixels) << "frame " << i;
    }
    std::string framePng = dir + "/desktop_frame_" + std::to_string(getpid()) + ".png";
    WritePng(framePng, 1920, 1080, recorder_.frames.back().pixels.data());
    EXPECT_EQ(CompareAe(framePng, referencePng), "0");
    std::remove(framePng.c_str());
    std::remove(referencePng.c_str());

    ZelDesktopCapturerStop(&capturer_);
    EXPECT_EQ(ZelDesktopCapturerGetState(&capturer_), ZEL_DESKTOP_CAPTURER_STATE_STOPPED);
    EXPECT_EQ(screen->listener, nullptr);
    std::string id = ZelStringCStr(&screen->id);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "Starting desktop capturer"),
              std::vector<std::string>{"Starting desktop capturer: screen Generic PnP Monitor (" + id +
                                       ") (primary): (0, 0) 1920 x 1080)"});
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "Desktop capturer st"),
              (std::vector<std::string>{"Desktop capturer started for screen Generic PnP Monitor (" + id + ")",
                                        "Desktop capturer stopped for screen Generic PnP Monitor (" + id + ")"}));
}

TEST_F(DesktopCapturerTest, CursorOnItsScreenIsDrawnAndAGrowingScreenGetsALargerBuffer)
{
    ZelScreen *screen = TwoScreens({0, 0, 64, 48});
    win::SetCursor(Cursor(0, 0, MonochromeArrow(32), nullptr));
    win::SetCursorPos(10, 5);
    ASSERT_TRUE(ZelDesktopCapturerStart(&capturer_, screen, &OnFrame, ZEL_DESKTOP_CAPTURER_FLAG_CURSOR, 50 * kMs,
                                        this));
    ASSERT_TRUE(WaitFor([&] { return recorder_.Count() == 1 && Sleepers() == 1; }));
    captest::Frame f = recorder_.Last();
    ASSERT_EQ(f.pixels.size(), 64u * 48u);
    EXPECT_EQ(f.pixels[5 * 64 + 10], 0x00FFFFFFu);   // arrow's outline column: AND clear, XOR white
    EXPECT_EQ(f.pixels[6 * 64 + 11], 0u);            // inside the arrow: black
    // Beside it the colour stays; the masks' fourth byte is 0, so the rule
    // clears that byte inside the cursor rectangle.
    EXPECT_EQ(f.pixels[5 * 64 + 12], kBack & 0x00FFFFFFu);
    EXPECT_EQ(f.pixels[4 * 64 + 10], kBack);  // above the rectangle
    EXPECT_EQ(f.pixels[5 * 64 + 42], kBack);  // right of it (32 wide)

    // The screen grows: the next pass reads the new rectangle into a larger buffer.
    const long long before = counting_.outstandingBytes();
    win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, {0, 0, 128, 96}, true),
                                win::MakeMonitorForTesting(2, {128, 0, 928, 600}, false)},
                               0);
    ZelScreenManagerUpdate(&manager_);
    NextPass(2, 50 * kMs);
    f = recorder_.Last();
    EXPECT_EQ(f.width, 128);
    EXPECT_EQ(f.height, 96);
    EXPECT_EQ(f.size, 128u * 96u * 4u);
    EXPECT_EQ(counting_.outstandingBytes() - before, (128 * 96 - 64 * 48) * 4);
    // Shrinking back keeps the larger buffer.
    win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, {0, 0, 64, 48}, true),
                                win::MakeMonitorForTesting(2, {64, 0, 864, 600}, false)},
                               0);
    ZelScreenManagerUpdate(&manager_);
    NextPass(3, 50 * kMs);
    EXPECT_EQ(recorder_.Last().size, 64u * 48u * 4u);
    EXPECT_EQ(counting_.outstandingBytes() - before, (128 * 96 - 64 * 48) * 4);
}

TEST_F(DesktopCapturerTest, StopWhileStoppedDoesNothingAndStartWaitsForAStop)
{
    ZelScreen *screen = TwoScreens({0, 0, 32, 32});
    ZelDesktopCapturerStop(&capturer_);  // stopped: nothing
    EXPECT_EQ(ZelDesktopCapturerGetState(&capturer_), ZEL_DESKTOP_CAPTURER_STATE_STOPPED);
    EXPECT_TRUE(Messages(ZEL_LOG_LEVEL_INFO, "Desktop capturer stopped").empty());

    // A frame callback that holds the capture thread until released, so a
    // stop stays in progress.
    struct Gate
    {
        std::mutex m;
        std::condition_variable cv;
        bool hold = true, inside = false;
        Recorder recorder;
        static void OnFrame(ZelDesktopCapturer *, const ZelVideoFrame *frame, void *self)
        {
            Gate *g = (Gate *)self;
            std::unique_lock<std::mutex> lock(g->m);
            g->inside = true;
            g->cv.wait(lock, [&] { return !g->hold; });
            lock.unlock();
            g->recorder.Add(frame);
        }
    } gate;
    ASSERT_TRUE(ZelDesktopCapturerStart(&capturer_, screen, &Gate::OnFrame, 0, 50 * kMs, &gate));
    EXPECT_TRUE(ZelDesktopCapturerStart(&capturer_, screen, &Gate::OnFrame, 0, 50 * kMs, &gate));  // unchanged
    ASSERT_TRUE(WaitFor([&] { std::lock_guard<std::mutex> l(gate.m); return gate.inside; }));
    std::thread stopper([&] { ZelDesktopCapturerStop(&capturer_); });
    ASSERT_TRUE(WaitFor([&] { return ZelDesktopCapturerGetState(&capturer_) == ZEL_DESKTOP_CAPTURER_STATE_STOPPING; }));
    std::thread starter([&] { ZelDesktopCapturerStart(&capturer_, screen, &OnFrame, 0, 50 * kMs, this); });
    // The start polls every 100 ms of test time while the stop is in progress.
    ASSERT_TRUE(WaitFor([&] { return Sleepers() == 1; }));
    EXPECT_EQ(ZelDesktopCapturerGetState(&capturer_), ZEL_DESKTOP_CAPTURER_STATE_STOPPING);
    {
        std::lock_guard<std::mutex> l(gate.m);
        gate.hold = false;
    }
    gate.cv.notify_all();
    stopper.join();
    EXPECT_EQ(ZelDesktopCapturerGetState(&capturer_), ZEL_DESKTOP_CAPTURER_STATE_STOPPED);
    ZelTimeVirtualClockAdvance(100 * kMs);
    starter.join();
    EXPECT_EQ(ZelDesktopCapturerGetState(&capturer_), ZEL_DESKTOP_CAPTURER_STATE_RUNNING);
    ASSERT_TRUE(WaitFor([&] { return recorder_.Count() == 1; }));
    EXPECT_EQ(gate.recorder.Count(), 1u);
    std::string id = ZelStringCStr(&screen->id);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "Desktop capturer for screen"),
              std::vector<std::string>{"Desktop capturer for screen Generic PnP Monitor (" + id +
                                       ") is now stopping; waiting for the operation to complete"});
    // A stop ends the thread at once, whatever is left of the interval.
    ZelDesktopCapturerStop(&capturer_);
    EXPECT_FALSE(ZelDesktopCapturerIsRunning(&capturer_));
    EXPECT_EQ(ZelDesktopCapturerGetScreen(&capturer_), nullptr);
}

TEST_F(DesktopCapturerTest, FailedReadSkipsTheFrameAndIsLogged)
{
    ZelScreen *screen = TwoScreens({0, 0, 32, 16});
    gdi::FailGetDIBitsForTesting(1);
    ASSERT_TRUE(ZelDesktopCapturerStart(&capturer_, screen, &OnFrame, 0, 50 * kMs, this));
    ASSERT_TRUE(WaitFor([&] { return Sleepers() == 1; }));
    EXPECT_EQ(recorder_.Count(), 0u);
    std::string id = ZelStringCStr(&screen->id);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "Failed to get bitmap"),
              std::vector<std::string>{"Failed to get bitmap for desktop Generic PnP Monitor (" + id +
                                       "): (0, 0) 32 x 16"});
    NextPass(1, 50 * kMs);  // the next pass tries again
}

}  // namespace
