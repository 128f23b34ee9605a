// The window's picture queue and renderer thread: the intake's limits, the
// renderer thread's queue policy, clearing, lowering the delay, the
// geometry of the video rectangle with pan, and synchronous draws.
//
// The windows stay hidden, so each draw answers 2 and reaches the
// draw-result callback on the renderer thread. The callback counts the
// draw and, while the test's gate is closed, holds the renderer thread
// there, so the test fills the queue behind a draw in progress. Pictures
// are told apart by their widths, which the "Rendering to window" lines
// report.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelWindowLabel.h"
#include "ZelDirectXRenderer.h"
#include "ZelTime.h"
#include "ZelUi.h"
#include "ZelVideoFrame.h"
#include "ZelVideoMediaFormat.h"
#include "ZelWindow.h"
#include "ZelYuv420Image.h"
#include "gdi/ClientImage.h"
#include "gfx/D3d9.h"
#include "win/Window.h"

namespace {

using zeltest::CapturedRecord;
using zeltest::CapturingListener;

struct Held
{
    std::mutex lock;
    std::condition_variable changed;
    bool closed = false;
    bool waiting = false;
    int draws = 0;
    std::vector<ZelInt32> results;
};
Held g_held;

void OnDrawResult(ZelWindow *, ZelInt32 result)
{
    std::unique_lock<std::mutex> guard(g_held.lock);
    g_held.draws++;
    g_held.results.push_back(result);
    g_held.waiting = true;
    g_held.changed.notify_all();
    g_held.changed.wait(guard, [] { return !g_held.closed; });
    g_held.waiting = false;
}

void Close()
{
    std::lock_guard<std::mutex> guard(g_held.lock);
    g_held.closed = true;
}
void Open()
{
    std::lock_guard<std::mutex> guard(g_held.lock);
    g_held.closed = false;
    g_held.changed.notify_all();
}
// Waits until the renderer thread is held in a draw.
void WaitHeld()
{
    std::unique_lock<std::mutex> guard(g_held.lock);
    g_held.changed.wait(guard, [] { return g_held.waiting; });
}
void WaitDraws(int n)
{
    std::unique_lock<std::mutex> guard(g_held.lock);
    g_held.changed.wait(guard, [n] { return g_held.draws >= n; });
}

// A "*420" frame of the size, its elapsed time in milliseconds.
struct Frame
{
    ZelYuv420Image image;
    ZelVideoFrame frame;
    Frame(ZelUint32 w, ZelUint32 h, ZelInt64 ms, ZelUint32 an = 1, ZelUint32 ad = 1)
    {
        EXPECT_NE(ZelYuv420ImageConstruct(&image, w, h, nullptr, ZelAllocatorGetDefault()), nullptr);
        EXPECT_NE(ZelVideoFrameConstruct(&frame, &image, an, ad, ms * ZEL_TIME_NS_PER_MS, 0, ZelAllocatorGetDefault()),
                  nullptr);
    }
    ~Frame()
    {
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
    }
};

class WindowPicturesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelUiInitialize());
        {
            std::lock_guard<std::mutex> guard(g_held.lock);
            g_held.closed = false;
            g_held.draws = 0;
            g_held.results.clear();
        }
        log_ = std::make_unique<CapturingListener>();
        ASSERT_EQ(ZelWindowConstruct(&w_, "Video", 1280, 720, nullptr, nullptr, ZelAllocatorGetDefault()), &w_);
        ASSERT_TRUE(ZelWindowSetName(&w_, "Video"));
        ZelWindowSetDrawResultCallback(&w_, OnDrawResult);
    }
    void TearDown() override
    {
        Open();
        ZelWindowDestruct(&w_);
        log_.reset();
        ZelUiUninitialize();
    }
    // The widths of the pictures drawn so far, in order.
    std::vector<ZelUint32> DrawnWidths()
    {
        std::vector<ZelUint32> widths;
        for (const CapturedRecord &r : log_->Find(ZEL_LOG_LEVEL_DEBUG, "Rendering to window (Video)"))
        {
            unsigned w = 0, h = 0;
            const char *image = std::strstr(r.message.c_str(), "image ");
            if (image != nullptr && std::sscanf(image, "image %ux%u", &w, &h) == 2)
                widths.push_back(w);
        }
        return widths;
    }
    size_t Logged(const std::string &text) { return log_->Find(ZEL_LOG_LEVEL_DEBUG, text).size(); }
    ZelRect VideoRect()
    {
        ZelMutexLock(&w_.lock);
        ZelRect r = w_.videoRect;
        ZelMutexUnlock(&w_.lock);
        return r;
    }

    ZelWindow w_;
    std::unique_ptr<CapturingListener> log_;
};

TEST_F(WindowPicturesTest, WithoutDelayAFourthPictureIsRefused)
{
    Close();
    Frame f0(16, 16, 0), f1(18, 16, 40), f2(20, 16, 80), f3(22, 16, 120), f4(24, 16, 160);
    ASSERT_TRUE(ZelWindowRenderVideoFrame(&w_, &f0.frame));
    WaitHeld();  // f0 is being drawn; the queue is empty
    EXPECT_TRUE(ZelWindowRenderVideoFrame(&w_, &f1.frame));
    EXPECT_TRUE(ZelWindowRenderVideoFrame(&w_, &f2.frame));
    EXPECT_TRUE(ZelWindowRenderVideoFrame(&w_, &f3.frame));
    EXPECT_FALSE(ZelWindowRenderVideoFrame(&w_, &f4.frame));
    EXPECT_EQ(Logged("Dropping frame for (Video) due to queue limit of 3. Delay is 0ms."), 1u);
    // A refused synchronous draw does not wait.
    EXPECT_EQ(ZelWindowRenderVideoFrameAndWait(&w_, &f4.frame), 0);
    Open();
    WaitDraws(4);
    EXPECT_EQ(DrawnWidths(), (std::vector<ZelUint32>{16, 18, 20, 22}));
    EXPECT_EQ(g_held.results, (std::vector<ZelInt32>{2, 2, 2, 2}));
}

TEST_F(WindowPicturesTest, LongDelayAcceptsSixteenAndDrawsAtOnceNearTheLimit)
{
    ASSERT_TRUE(ZelWindowSetRenderDelay(&w_, 200));
    Close();
    Frame first(16, 16, 0);
    ASSERT_TRUE(ZelWindowRenderVideoFrame(&w_, &first.frame));
    WaitHeld();
    std::vector<std::unique_ptr<Frame>> frames;
    for (int i = 0; i < 17; i++)
        frames.push_back(std::make_unique<Frame>(18 + 2 * i, 16, 10 * i));
    for (int i = 0; i < 16; i++)
        EXPECT_TRUE(ZelWindowRenderVideoFrame(&w_, &frames[i]->frame)) << i;
    EXPECT_FALSE(ZelWindowRenderVideoFrame(&w_, &frames[16]->frame));
    EXPECT_EQ(Logged("Dropping frame for (Video) due to queue limit of 16. Delay is 200ms."), 1u);
    // The queue spans 150 ms, less than the delay, yet passes finding 14
    // or more draw at once.
    Open();
    WaitDraws(4);
    EXPECT_EQ(Logged("Queue for (Video) is 16 approaching the limit of 16 with delay of 200ms. Rendering now."), 1u);
    EXPECT_EQ(Logged("Queue for (Video) is 15 approaching the limit of 16 with delay of 200ms. Rendering now."), 1u);
    EXPECT_EQ(Logged("Queue for (Video) is 14 approaching the limit of 16 with delay of 200ms. Rendering now."), 1u);
    EXPECT_EQ(DrawnWidths(), (std::vector<ZelUint32>{16, 18, 20, 22}));
    // The thread now polls: 13 entries spanning 120 ms. Lowering the delay
    // drops every entry older than it from the newest (150 ms): those of
    // 30 to 90 ms; they vanish undrawn.
    ASSERT_TRUE(ZelWindowSetRenderDelay(&w_, 50));
    EXPECT_EQ(Logged("Dropping frame for (Video) due to decreased delay of 50ms."), 7u);
    // A clear discards everything still queued and draws an empty picture.
    EXPECT_EQ(ZelWindowClearVideoAndWait(&w_), ZEL_DIRECTX_RESULT_HIDDEN);
    std::vector<ZelUint32> widths = DrawnWidths();
    ASSERT_GE(widths.size(), 5u);
    EXPECT_EQ(widths.back(), 0u);
    for (ZelUint32 width : widths)
        EXPECT_FALSE(width >= 24 && width <= 36) << width;
}

TEST_F(WindowPicturesTest, GeometryFitsFillsOrMultipliesAndPanIsClamped)
{
    Close();
    Frame holder(16, 16, 0);
    ASSERT_TRUE(ZelWindowRenderVideoFrame(&w_, &holder.frame));
    WaitHeld();
    struct Case
    {
        ZelInt32 mode;
        ZelUint32 width, height, an, ad;
        ZelRect rect;
    } cases[] = {
        {2, 640, 480, 1, 1, {160, 0, 1120, 720}},
        {1, 640, 480, 1, 1, {0, -120, 1280, 840}},
        {3, 640, 480, 1, 1, {320, 120, 960, 600}},
        {0, 640, 480, 1, 1, {320, 120, 960, 600}},
        {2, 480, 480, 4, 3, {160, 0, 1120, 720}},  // 4:3 pixels make it 640 wide
        {2, 640, 480, 1, 0, {160, 0, 1120, 720}},  // a denominator of 0 is square
    };
    // Pictures pile up behind the held draw; a long delay lets them in.
    ZelWindowSetRenderDelay(&w_, 1000);
    for (const Case &c : cases)
    {
        ZelWindowSetScalingMode(&w_, c.mode);
        ZelMutexLock(&w_.lock);
        w_.geometryValid = 0;
        ZelMutexUnlock(&w_.lock);
        Frame f(c.width, c.height, 40, c.an, c.ad);
        ASSERT_TRUE(ZelWindowRenderVideoFrame(&w_, &f.frame)) << c.mode;
        ZelRect r = VideoRect();
        EXPECT_EQ(r.x0, c.rect.x0) << c.mode << " " << c.width;
        EXPECT_EQ(r.y0, c.rect.y0) << c.mode << " " << c.width;
        EXPECT_EQ(r.x1, c.rect.x1) << c.mode << " " << c.width;
        EXPECT_EQ(r.y1, c.rect.y1) << c.mode << " " << c.width;
    }

    // An overflowing picture aligned to the left, dragged 50 pixels right:
    // the next picture puts it back at the edge.
    ZelMutexLock(&w_.lock);
    w_.alignX = 0;
    ZelMutexUnlock(&w_.lock);
    ZelWindowSetScalingMode(&w_, 1);
    Frame wide(1920, 720, 80);
    ASSERT_TRUE(ZelWindowRenderVideoFrame(&w_, &wide.frame));
    EXPECT_EQ(VideoRect().x0, 0);
    win::HWND hwnd = static_cast<win::HWND>(w_.hwnd);
    ASSERT_TRUE(win::ButtonForTesting(hwnd, win::WM_LBUTTONDOWN, 100, 100, win::MK_LBUTTON));
    ASSERT_TRUE(win::MouseMoveForTesting(hwnd, 150, 100, win::MK_LBUTTON));
    ASSERT_TRUE(win::ButtonForTesting(hwnd, win::WM_LBUTTONUP, 150, 100, 0));
    ZelMutexLock(&w_.lock);
    EXPECT_EQ(w_.panOffsetX, 50);
    ZelMutexUnlock(&w_.lock);
    ASSERT_TRUE(ZelWindowRenderVideoFrame(&w_, nullptr));
    EXPECT_EQ(VideoRect().x0, 0);
    EXPECT_EQ(VideoRect().x1, 1920);
    // Dragged left it stays where it was put, within the overflow.
    ASSERT_TRUE(win::ButtonForTesting(hwnd, win::WM_LBUTTONDOWN, 300, 100, win::MK_LBUTTON));
    ASSERT_TRUE(win::MouseMoveForTesting(hwnd, 100, 100, win::MK_LBUTTON));
    ASSERT_TRUE(win::ButtonForTesting(hwnd, win::WM_LBUTTONUP, 100, 100, 0));
    ASSERT_TRUE(ZelWindowRenderVideoFrame(&w_, nullptr));
    EXPECT_EQ(VideoRect().x0, -200);
}

TEST_F(WindowPicturesTest, SynchronousDrawsReturnTheResultOrZeroWhenDiscarded)
{
    Frame f(32, 16, 0);
    EXPECT_EQ(ZelWindowRenderVideoFrameAndWait(&w_, &f.frame), ZEL_DIRECTX_RESULT_HIDDEN);
    ZelRect rect{0, 0, 32, 16};
    EXPECT_EQ(ZelWindowRenderVideoFrameToRectAndWait(&w_, &f.frame, &rect), ZEL_DIRECTX_RESULT_HIDDEN);

    // A waiter whose entry is cleared away is released with 0.
    Close();
    ASSERT_TRUE(ZelWindowRenderVideoFrame(&w_, &f.frame));
    WaitHeld();
    ZelInt32 result = -1;
    std::thread waiter([&] { result = ZelWindowRenderVideoFrameAndWait(&w_, &f.frame); });
    // Waits for the waiter's own entry to be queued.
    while (true)
    {
        ZelMutexLock(&w_.lock);
        bool queued = false;
        ZelUint32 slots = (ZelUint32)(w_.queue.end - w_.queue.begin);
        for (ZelUint32 i = w_.queue.read; slots != 0 && i != w_.queue.write; i = (i + 1) % slots)
            queued = queued || w_.queue.begin[i].sync == 1;
        ZelMutexUnlock(&w_.lock);
        if (queued)
            break;
        std::this_thread::yield();
    }
    ZelWindowClearVideo(&w_);
    Open();
    waiter.join();
    EXPECT_EQ(result, 0);
}

}  // namespace

namespace {

// The renderer thread's polls and sleeps run on the test's clock.
class WindowPicturesTestTimeTest : public WindowPicturesTest
{
protected:
    void SetUp() override
    {
        ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_MS);
        WindowPicturesTest::SetUp();
    }
    void TearDown() override
    {
        // Ends the renderer thread's sleep on the test's clock, so that the
        // window can be destroyed.
        ZelTimeVirtualClockUninstall();
        WindowPicturesTest::TearDown();
    }
};

TEST_F(WindowPicturesTestTimeTest, LipSyncDelayHoldsTheQueueUntilItSpansTheDelay)
{
    ASSERT_TRUE(ZelWindowSetRenderDelay(&w_, 100));
    // A single picture is drawn at once whatever the delay; the pictures
    // after it queue behind its held draw.
    Close();
    Frame holder(14, 16, 0), f0(16, 16, 5000), f1(18, 16, 5060), f2(20, 16, 5100);
    ASSERT_TRUE(ZelWindowRenderVideoFrame(&w_, &holder.frame));
    WaitHeld();
    ASSERT_TRUE(ZelWindowRenderVideoFrame(&w_, &f0.frame));
    ASSERT_TRUE(ZelWindowRenderVideoFrame(&w_, &f1.frame));
    Open();
    // However long the thread polls, 60 ms of pictures are held.
    for (int i = 0; i < 20; i++)
        ZelTimeVirtualClockAdvance(5 * ZEL_TIME_NS_PER_MS);
    {
        std::lock_guard<std::mutex> guard(g_held.lock);
        EXPECT_EQ(g_held.draws, 1);
    }
    ASSERT_TRUE(ZelWindowRenderVideoFrame(&w_, &f2.frame));
    while (true)
    {
        {
            std::lock_guard<std::mutex> guard(g_held.lock);
            if (g_held.draws >= 2)
                break;
        }
        ZelTimeVirtualClockAdvance(5 * ZEL_TIME_NS_PER_MS);
        std::this_thread::yield();
    }
    EXPECT_EQ(Logged("Adding Lip Sync delay for (Video) of 100ms. queue size is 3"), 1u);
    EXPECT_EQ(DrawnWidths(), (std::vector<ZelUint32>{14, 16}));
}

}  // namespace

namespace {

// Pictures reach the client image through the renderer thread: sharpened
// when a level is set, converted from a packed frame. The adapter converts
// no packed YUV, so the surface holds BGRA and the client image equals the
// processor conversion of the picture drawn.
TEST(WindowPicturesDrawTest, SharpenedAndConvertedPicturesReachTheClientImage)
{
    ASSERT_TRUE(ZelUiInitialize());
    gfx::SoftwareAdapter adapter;
    adapter.convertsUyvy = adapter.convertsYuy2 = false;
    gfx::SetSoftwareAdapterForTesting(adapter);
    ZelWindow w;
    ASSERT_EQ(ZelWindowConstruct(&w, "Video", 32, 16, nullptr, nullptr, ZelAllocatorGetDefault()), &w);
    ZelWindowShow(&w);
    std::vector<ZelUint8> uyvy(32 * 16 * 2);
    for (size_t i = 0; i < uyvy.size(); i++)
        uyvy[i] = (ZelUint8)(i * 37 + (i >> 5) * 11);
    ZelMediaFormat format;
    format.value = ZEL_MEDIA_FORMAT_UYVY;
    ZelYuv420Image picture;
    ASSERT_NE(ZelYuv420ImageConstructUsingMediaFormat(&picture, &format, uyvy.data(), 32, 32, 16, nullptr,
                                                      ZelAllocatorGetDefault()),
              nullptr);
    ZelYuv420Image sharpened;
    ASSERT_NE(ZelYuv420ImageConstruct(&sharpened, 32, 16, nullptr, ZelAllocatorGetDefault()), nullptr);
    ASSERT_EQ(ZelYuv420ImageSharpen(&picture, nullptr, &sharpened, 4, ZelAllocatorGetDefault()), 0);
    int changed = 0;
    for (int y = 0; y < 16; y++)
        changed += std::memcmp(ZelYuv420ImageGetY(&picture) + y * ZelYuv420ImageGetYPitch(&picture),
                               ZelYuv420ImageGetY(&sharpened) + y * ZelYuv420ImageGetYPitch(&sharpened), 32) != 0;
    ASSERT_GT(changed, 0);  // the two cases draw different pictures

    struct Case
    {
        bool raw;
        ZelUint32 level;
        const ZelYuv420Image *expected;
    } cases[] = {{true, 0, &picture}, {false, 4, &sharpened}};
    for (const Case &c : cases)
    {
        ZelVideoFrame frame;
        if (c.raw)
            ASSERT_NE(ZelVideoFrameConstructFromBuffer(&frame, uyvy.data(), (ZelUint32)uyvy.size(), &format, 32, 16, 1,
                                                       1, 0, 0, ZelAllocatorGetDefault()),
                      nullptr);
        else
            ASSERT_NE(ZelVideoFrameConstruct(&frame, &picture, 1, 1, 0, 0, ZelAllocatorGetDefault()), nullptr);
        ZelMutexLock(&w.lock);
        w.sharpenLevel = c.level;
        ZelMutexUnlock(&w.lock);
        EXPECT_EQ(ZelWindowRenderVideoFrameAndWait(&w, &frame), ZEL_DIRECTX_RESULT_DRAWN) << c.level;
        ZelVideoFrameDestruct(&frame);
        std::vector<ZelUint32> expected(32 * 16);
        ASSERT_NE(ZelYuv420ImageToBGRA(c.expected, expected.data(), 32 * 4, 0), nullptr);
        auto shown = gdi::GetWindowClientImage(static_cast<win::HWND>(w.hwnd));
        ASSERT_TRUE(shown.has_value());
        int mismatches = 0;
        for (int i = 0; i < 32 * 16; i++)
            mismatches += shown->pixels[i] != (expected[i] | 0xFF000000u);
        EXPECT_EQ(mismatches, 0) << c.level;
    }
    ZelYuv420ImageDestruct(&sharpened);
    ZelYuv420ImageDestruct(&picture);
    ZelWindowDestruct(&w);
    ZelUiUninitialize();
    gfx::ResetForTesting();
}

}  // namespace

namespace {

// Queued pictures, the last picture, converted frames and labels all come
// from the window's allocator and all go back when the window goes, also
// with pictures still queued behind a held draw.
TEST(WindowPicturesAllocationTest, DestroyingAWindowGivesBackEveryPictureAndLabel)
{
    ASSERT_TRUE(ZelUiInitialize());
    ZelRuntimeTestAllocator allocator;
    ZelWindow w;
    ASSERT_EQ(ZelWindowConstruct(&w, "Video", 64, 48, nullptr, nullptr, allocator.Get()), &w);
    ZelWindowSetDrawResultCallback(&w, OnDrawResult);
    ZelWindowSetRenderDelay(&w, 1000);
    Close();
    Frame first(16, 16, 0);
    ASSERT_TRUE(ZelWindowRenderVideoFrame(&w, &first.frame));
    WaitHeld();
    std::vector<ZelUint8> uyvy(16 * 16 * 2, 128);
    ZelMediaFormat format;
    format.value = ZEL_MEDIA_FORMAT_UYVY;
    ZelVideoFrame raw;
    ASSERT_NE(ZelVideoFrameConstructFromBuffer(&raw, uyvy.data(), (ZelUint32)uyvy.size(), &format, 16, 16, 1, 1,
                                               10 * ZEL_TIME_NS_PER_MS, 0, ZelAllocatorGetDefault()),
              nullptr);
    for (int i = 0; i < 16; i++)
        ASSERT_TRUE(ZelWindowRenderVideoFrame(&w, &raw));
    ZelVideoFrameDestruct(&raw);
    // Clearing entries are not capped: the ring grows past its first 32
    // slots.
    for (int i = 0; i < 20; i++)
        ZelWindowClearVideo(&w);
    ZelMutexLock(&w.lock);
    EXPECT_EQ(w.queue.end - w.queue.begin, 64);
    ZelMutexUnlock(&w.lock);
    ZelWindowLabel label;
    ZelWindowLabelConstruct(&label, allocator.Get());
    const ZelUint8 pixels[4] = {1, 2, 3, 4};
    ASSERT_TRUE(ZelWindowLabelSetImage(&label, pixels, 1, 1));
    ASSERT_TRUE(ZelWindowAddLabel(&w, &label));
    ASSERT_TRUE(ZelWindowSetLabels(&w, &label, 1));
    ZelWindowLabelDestruct(&label);
    std::thread opener([] {
        // Lets the held draw end while the window is being destroyed.
        Open();
    });
    ZelWindowDestruct(&w);
    opener.join();
    EXPECT_EQ(allocator.Outstanding(), 0);
    ZelUiUninitialize();
}

// Labels are copied with their text lines; a copy that runs out of memory
// at any allocation leaves nothing behind and the window's labels as they
// were.
TEST(WindowPicturesAllocationTest, LabelCopiesWithTextLinesFailCleanly)
{
    ASSERT_TRUE(ZelUiInitialize());
    ZelRuntimeTestAllocator allocator;
    ZelWindow w;
    ASSERT_EQ(ZelWindowConstruct(&w, "Video", 64, 48, nullptr, nullptr, allocator.Get()), &w);
    ZelWindowLabel label;
    ZelWindowLabelConstruct(&label, allocator.Get());
    const ZelUint8 rgb[3] = {1, 2, 3};
    for (const char *text : {"first line", "second line"})
    {
        ZelSceneTextLine line;
        ASSERT_NE(ZelSceneTextLineConstruct(&line, text, nullptr, rgb, allocator.Get()), nullptr);
        ASSERT_TRUE(ZelVector_ZelSceneTextLinePushBack(&label.textLines, &line));
        ZelSceneTextLineDestruct(&line);
    }
    long before = allocator.Outstanding();
    bool copied = false;
    for (long n = 1; n < 64 && !copied; n++)
    {
        allocator.FailAt(n);
        copied = ZelWindowSetLabels(&w, &label, 1);
        if (!copied)
        {
            EXPECT_EQ(allocator.Outstanding(), before) << n;
            EXPECT_EQ(w.labels.end - w.labels.begin, 0) << n;
        }
    }
    allocator.FailAt(0);
    ASSERT_TRUE(copied);
    ZelWindowLabel *kept = (ZelWindowLabel *)*w.labels.begin;
    ASSERT_EQ(kept->textLines.end - kept->textLines.begin, 2);
    EXPECT_STREQ(ZelSceneTextLineGetText(&kept->textLines.begin[1]), "second line");
    ZelWindowClearLabels(&w);
    // Only the window's label vector keeps its storage.
    EXPECT_EQ(allocator.Outstanding(), before + (w.labels.begin != nullptr ? 1 : 0));
    ZelWindowLabelDestruct(&label);
    ZelWindowDestruct(&w);
    EXPECT_EQ(allocator.Outstanding(), 0);
    ZelUiUninitialize();
}

}  // namespace
