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

// How many scenes are inside a probe's drawing at once, the times that was
// more than one, and the probes drawn.
std::atomic<int> s_probesInside{0};
std::atomic<int> s_probeOverlaps{0};
std::atomic<int> s_probesDrawn{0};

// A rectangle whose drawing is finished before the probe leaves, so that a
// frame's GL work stays inside the probe for a while.
void ProbeDraw(ZelSceneNode *node, ZelScene *scene)
{
    if (s_probesInside.fetch_add(1) != 0)
        ++s_probeOverlaps;
    scenetest::RectDraw(node, scene);
    glFinish();
    ++s_probesDrawn;
    --s_probesInside;
}

const ZelSceneNodeOps kProbeOps = {nullptr, nullptr, ProbeDraw, scenetest::RectPick, ZelSceneNodeDeliverPickLeaf};

// All contexts share one Mesa display, and its software rasteriser reads
// the queued drawing of every context there whenever one of them uploads a
// texture or reads pixels back, without taking that context's lock: two
// scenes drawing at once could crash inside the driver. Two scenes woken by
// the same clock step take turns.
TEST_F(SceneThreadTest, TwoScenesWokenTogetherDrawOneAtATime)
{
    ASSERT_TRUE(MakeScene(nullptr));
    ZelWindow secondWindow;
    ASSERT_NE(ZelWindowConstruct(&secondWindow, "Second scene", 320, 240, nullptr, nullptr,
                                 ZelAllocatorGetDefault()),
              nullptr);
    ZelScene second;
    ASSERT_NE(ZelSceneConstruct(&second, &secondWindow.hwnd, 320, 240, nullptr, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    ZelSceneSetOrthographic(&second, 320, 240, -10, 10, ZEL_TRUE);
    scenetest::RectNode probes[2];
    ZelScene *scenes[2] = {&scene_, &second};
    for (int i = 0; i < 2; ++i) {
        scenetest::MakeRect(&probes[i], -100, -80, 100, 80, 200, 40, 40);
        probes[i].header.ops = &kProbeOps;
        EXPECT_TRUE(ZelSceneGroupAddNode(&scenes[i]->root, &probes[i].header));
    }
    s_probesInside = 0;
    s_probeOverlaps = 0;
    s_probesDrawn = 0;
    EXPECT_TRUE(ZelSceneStart(&scene_));
    EXPECT_TRUE(ZelSceneStart(&second));
    const ZelUint32 kFrames = 60;
    for (ZelUint32 frames = 1; frames <= kFrames; ++frames) {
        // Both threads have drawn the frame and sleep until the next step.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool asleep = false;
        while (!asleep && std::chrono::steady_clock::now() < deadline) {
            asleep = __atomic_load_n(&scene_.frameCount, __ATOMIC_ACQUIRE) == frames &&
                     __atomic_load_n(&second.frameCount, __ATOMIC_ACQUIRE) == frames &&
                     ZelOsClockGetPendingWaiterCount() == baselineWaiters_ + 2;
            std::this_thread::yield();
        }
        if (!asleep) {
            ADD_FAILURE() << "frame " << frames;
            break;
        }
        ZelTimeVirtualClockAdvance(scene_.framePeriod);
    }
    RunWhileAdvancing([&] {
        ZelSceneStop(&second);
        ZelSceneStop(&scene_);
    });
    EXPECT_EQ(s_probeOverlaps, 0);
    EXPECT_GE(s_probesDrawn, static_cast<int>(2 * kFrames));
    for (int i = 0; i < 2; ++i) {
        ZelSceneGroupRemoveNode(&scenes[i]->root, &probes[i].header);
        ZelSceneNodeDestruct(&probes[i].header);
    }
    ZelSceneDestruct(&second);
    ZelWindowDestruct(&secondWindow);
}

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
