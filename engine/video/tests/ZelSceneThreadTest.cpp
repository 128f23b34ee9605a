// The scene's render thread on test time: the runtime's virtual clock is
// installed before the scene is made, so the thread's pacing sleeps are
// timed waits the test ends by advancing the clock, frame by frame.
#include <atomic>
#include <chrono>
#include <thread>

#include "Os/ZelOsClock.h"
#include "ZelSceneTestSupport.h"
#include "ZelTime.h"

namespace {

constexpr ZelTime kStart = 1000 * ZEL_TIME_NS_PER_SEC;

class SceneThreadTest : public scenetest::SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        ZelTimeVirtualClockInstall(kStart);
        baselineWaiters_ = ZelOsClockGetPendingWaiterCount();
    }
    void TearDown() override
    {
        if (haveScene_)
            RunWhileAdvancing([this] { ZelSceneStop(&scene_); });
        SceneFixture::TearDown();
        ZelTimeVirtualClockUninstall();
    }

    // Waits until the scene thread has rendered `frames` frames and sleeps
    // in its pacing wait; false after ten seconds of real time.
    bool WaitForFrameAndSleep(ZelUint32 frames)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (__atomic_load_n(&scene_.frameCount, __ATOMIC_ACQUIRE) == frames &&
                ZelOsClockGetPendingWaiterCount() == baselineWaiters_ + 1)
                return true;
            std::this_thread::yield();
        }
        return false;
    }

    // Runs `work` on a thread of its own (it joins the scene thread) and
    // advances the clock by a frame whenever the scene thread sleeps, until
    // the work is done.
    template <typename Work>
    void RunWhileAdvancing(Work work)
    {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        while (!done) {
            if (ZelOsClockGetPendingWaiterCount() > baselineWaiters_)
                ZelTimeVirtualClockAdvance(scene_.framePeriod);
            std::this_thread::yield();
        }
        worker.join();
    }

    ZelUint32 baselineWaiters_ = 0;
};

TEST_F(SceneThreadTest, FirstStatisticsLineComesAfterThreeSecondsWithThePartsRates)
{
    ASSERT_TRUE(MakeScene(nullptr));
    const ZelTime period = scene_.framePeriod;
    ASSERT_EQ(period, 16666666);
    ASSERT_TRUE(ZelSceneStart(&scene_));
    // While a frame sleeps, every earlier frame's lines are written.
    for (ZelUint32 frames = 1; frames <= 182; ++frames) {
        ASSERT_TRUE(WaitForFrameAndSleep(frames)) << frames;
        ASSERT_FALSE(Logged("FPS: ")) << frames;
        ZelTimeVirtualClockAdvance(period);
    }
    ASSERT_TRUE(WaitForFrameAndSleep(183));
    // Frame k is drawn at k periods; the first one past three seconds is
    // frame 181, the 182nd, and the line is written after its sleep.
    std::string line;
    for (const std::string &m : Messages())
        if (m.rfind("FPS: ", 0) == 0)
            line = m;
    const ZelUint64 elapsed = 181ull * (ZelUint64)period;
    const ZelUint64 fps = 182ull * 1000000000ull / elapsed;
    const ZelUint64 pps = 182ull * 320 * 240 * 1000000000ull / elapsed;
    EXPECT_EQ(fps, 60u);
    EXPECT_EQ(line, "FPS: 60, PPS: " + std::to_string(pps));
}

TEST_F(SceneThreadTest, FrameRateZeroMeansSixty)
{
    const struct
    {
        ZelInt32 rate;
        ZelTime period;
    } cases[] = {{0, 16666666}, {60, 16666666}, {30, 33333333}, {1, 1000000000}};
    for (const auto &c : cases) {
        ZelSceneOptions options{1, 1, 0, c.rate};
        ASSERT_TRUE(MakeScene(&options));
        EXPECT_EQ(scene_.framePeriod, c.period) << c.rate;
        ZelSceneDestruct(&scene_);
        haveScene_ = false;
    }
}

TEST_F(SceneThreadTest, ZeroSizedViewportCountsPacesAndSwaps)
{
    ASSERT_TRUE(MakeScene(nullptr, 0, 0));
    const win::HWND hwnd = static_cast<win::HWND>(window_.hwnd);
    ASSERT_FALSE(gdi::GetWindowClientImage(hwnd).has_value());
    ASSERT_TRUE(ZelSceneStart(&scene_));
    for (ZelUint32 frames = 1; frames < 3; ++frames) {
        ASSERT_TRUE(WaitForFrameAndSleep(frames)) << frames;
        ZelTimeVirtualClockAdvance(scene_.framePeriod);
    }
    ASSERT_TRUE(WaitForFrameAndSleep(3));
    EXPECT_TRUE(gdi::GetWindowClientImage(hwnd).has_value());
    EXPECT_EQ(scene_.renderer->initialised, 0);
    EXPECT_EQ(scene_.statPixels, 0u);
}

void AdvanceTwoPeriodsOnFirstFrame(ZelScene *scene, ZelUint32 frameCount, void *)
{
    if (frameCount == 0)
        ZelTimeVirtualClockAdvance(2 * scene->framePeriod);
}

TEST_F(SceneThreadTest, FrameLateByAWholePeriodSkipsItsSleep)
{
    ASSERT_TRUE(MakeScene(nullptr));
    scene_.preRender = AdvanceTwoPeriodsOnFirstFrame;
    ASSERT_TRUE(ZelSceneStart(&scene_));
    // The first frame ends two periods late and does not sleep: the second
    // is drawn at once, and only it waits, paced from the late frame's
    // time (its reference moves on by a period once it wakes).
    ASSERT_TRUE(WaitForFrameAndSleep(2));
    EXPECT_EQ(scene_.nextFrameTime, kStart + 2 * scene_.framePeriod);
}

TEST_F(SceneThreadTest, DestroyingARunningSceneStopsItsThread)
{
    ASSERT_TRUE(MakeScene(nullptr));
    ASSERT_TRUE(ZelSceneStart(&scene_));
    ASSERT_TRUE(WaitForFrameAndSleep(1));
    EXPECT_EQ(scene_.threadState, ZEL_SCENE_THREAD_RUNNING);
    RunWhileAdvancing([this] { ZelSceneDestruct(&scene_); });
    haveScene_ = false;
    // Nothing sleeps on the clock any more: the thread is gone.
    EXPECT_EQ(ZelOsClockGetPendingWaiterCount(), baselineWaiters_);
}

TEST_F(SceneThreadTest, StopAndStartAgain)
{
    ASSERT_TRUE(MakeScene(nullptr));
    ASSERT_TRUE(ZelSceneStart(&scene_));
    ASSERT_TRUE(ZelSceneStart(&scene_));  // running: nothing to do
    ASSERT_TRUE(WaitForFrameAndSleep(1));
    RunWhileAdvancing([this] { ZelSceneStop(&scene_); });
    EXPECT_EQ(scene_.threadState, ZEL_SCENE_THREAD_STOPPED);
    const ZelUint32 frames = scene_.frameCount;
    ASSERT_TRUE(ZelSceneStart(&scene_));
    ASSERT_TRUE(WaitForFrameAndSleep(frames + 1));
}

}  // namespace

namespace {

TEST_F(SceneThreadTest, NamesHandedOverFromOtherThreadsAreDeletedByTheRenderThread)
{
    ASSERT_TRUE(MakeScene(nullptr));
    ASSERT_TRUE(ZelSceneStart(&scene_));
    ASSERT_TRUE(WaitForFrameAndSleep(1));
    // Two threads hand names over while the render thread drains them.
    std::atomic<int> handed{0};
    std::vector<std::thread> feeders;
    for (int f = 0; f < 2; ++f)
        feeders.emplace_back([this, &handed] {
            for (GLuint name = 1; name <= 200; ++name) {
                ASSERT_TRUE(ZelOpenGlSceneAddPendingTextures(scene_.renderer, &name, 1));
                ASSERT_TRUE(ZelOpenGlSceneAddPendingBuffers(scene_.renderer, &name, 1));
            }
            ++handed;
        });
    std::atomic<bool> fed{false};
    std::thread watcher([&] {
        for (auto &t : feeders)
            t.join();
        fed = true;
    });
    // Frames run until the feeders are done and one more frame drained all.
    ZelUint32 frames = 1;
    while (!fed) {
        ZelTimeVirtualClockAdvance(scene_.framePeriod);
        ASSERT_TRUE(WaitForFrameAndSleep(++frames));
    }
    watcher.join();
    ZelTimeVirtualClockAdvance(scene_.framePeriod);
    ASSERT_TRUE(WaitForFrameAndSleep(++frames));
    EXPECT_EQ(handed, 2);
    ZelMutexLock(&scene_.renderer->pendingLock);
    EXPECT_EQ(ZelVector_ZelUint32Size(&scene_.renderer->pendingTextures), 0u);
    EXPECT_EQ(ZelVector_ZelUint32Size(&scene_.renderer->pendingBuffers), 0u);
    ZelMutexUnlock(&scene_.renderer->pendingLock);
}

}  // namespace
