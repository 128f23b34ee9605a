// The renderer's test fixture: the window library started, test time on the
// virtual clock, this machine's resource monitor, a renderer without a
// scene (zero client area) unless a test asks for one, attached to the call
// fake, a scripted processor load, and recorders of the decode-limit and
// CPU-action callbacks.
#ifndef ZEL_APP_RENDERER_TEST_SUPPORT_H
#define ZEL_APP_RENDERER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "ZelAppRenderer.h"
#include "ZelCallFake.h"
#include "ZelCoreTestSupport.h"
#include "ZelFakeMachine.h"
#include "ZelTime.h"
#include "ZelUi.h"
#include "ZelVideo.h"

namespace {

struct LimitReport
{
    ZelInt32 kind;
    ZelUint32 limit;
    ZelUint32 reason;
};

struct Recorder
{
    std::mutex mutex;
    std::vector<LimitReport> limits;
    std::vector<ZelAppRendererCpuActionRecord> actions;
    bool confirm = true;

    static void OnLimit(ZelAppRenderer *, ZelInt32 kind, const ZelUint32 *pair, void *user)
    {
        auto *r = static_cast<Recorder *>(user);
        std::lock_guard<std::mutex> lock(r->mutex);
        r->limits.push_back({kind, pair[0], pair[1]});
    }
    static ZelUint32 OnCpuAction(ZelAppRenderer *, const ZelAppRendererCpuActionRecord *record, void *user)
    {
        auto *r = static_cast<Recorder *>(user);
        std::lock_guard<std::mutex> lock(r->mutex);
        r->actions.push_back(*record);
        return r->confirm ? record->action : 0;
    }
    std::vector<LimitReport> Kind(ZelInt32 kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<LimitReport> out;
        for (const LimitReport &l : limits)
            if (l.kind == kind)
                out.push_back(l);
        return out;
    }
};

// Processor times whose usage between two readings is the load set.
struct ScriptedLoad
{
    ZelUint32 load = 0;
    ZelCpuTimes times = {0, 0};
    static void Sample(void *context, ZelCpuTimes *out)
    {
        auto *s = static_cast<ScriptedLoad *>(context);
        s->times.total += 1000;
        s->times.idle += (100 - s->load) * 10;
        *out = s->times;
    }
};

class ZelAppRendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZelTimeVirtualClockInstall(1000000000);
        ASSERT_TRUE(ZelVideoInitialize());
        ASSERT_TRUE(ZelUiInitialize());
        // The renderer's limits follow the machine's rating: the tests rate
        // one of their own (eight cores at 3 GHz), not the one they run on.
        machineFacts_ = machine_.Facts();
        ASSERT_NE(ZelResourceMonitorConstructWithFacts(&monitor_, &machineFacts_), nullptr);
    }
    void TearDown() override
    {
        if (made_)
            ZelAppRendererDestruct(&renderer_);
        ZelResourceMonitorDestruct(&monitor_);
        ZelUiUninitialize();
        ZelVideoUninitialize();
        ZelTimeVirtualClockUninstall();
    }

    ZelAppRenderer *Make(ZelUint32 width = 0, ZelUint32 height = 0, ZelInt32 mode = 0, ZelUint32 maxParticipants = 16,
                         ZelInt32 preferred = 0, ZelBool defaultRendering = ZEL_TRUE)
    {
        const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
        ZelAppRenderer *r = ZelAppRendererConstruct(&renderer_, width, height, mode, &options, maxParticipants,
                                                    preferred, &monitor_, "Me", &Recorder::OnLimit, nullptr,
                                                    &recorder_, ZEL_TRUE, defaultRendering, ZelAllocatorGetDefault());
        made_ = r != nullptr;
        if (r != nullptr)
        {
            ZelAppRendererSetCpuActionCallback(r, &Recorder::OnCpuAction);
            ZelAppRendererSetCpuTimesSampler(r, &ScriptedLoad::Sample, &load_);
        }
        return r;
    }

    // A renderer with the given decode capacity, attached to the call fake
    // and showing the given dynamic windows (w, h, fps).
    ZelAppRenderer *MakeAttached(ZelUint32 cpuPixelRate = 55296000)
    {
        ZelAppRenderer *r = Make();
        if (r == nullptr)
            return nullptr;
        ZelAppRendererSetDecodeRate_(r, cpuPixelRate);
        EXPECT_TRUE(call_.Attach(r));
        return r;
    }

    void SetWindows(const std::vector<std::array<ZelUint32, 3>> &windows)
    {
        ZelMutexLock(&renderer_.sceneLock);
        for (ZelUint32 j = 0; j < windows.size(); ++j)
        {
            renderer_.sceneSlotParams[j].width = windows[j][0];
            renderer_.sceneSlotParams[j].height = windows[j][1];
            renderer_.sceneSlotParams[j].framesPerSec = windows[j][2];
            renderer_.sceneSlotEnabled[j] = 1;
        }
        renderer_.sceneSlotCount = (ZelUint32)windows.size();
        ZelMutexUnlock(&renderer_.sceneLock);
        renderer_.visible = 1;
    }

    // One evaluation: five seconds of one-second load samples at load, then
    // the resource check a frame makes.
    void Evaluate(ZelUint32 load)
    {
        load_.load = load;
        for (int i = 0; i < 5; ++i)
        {
            ZelAppRendererSampleCpuUsage(&renderer_);
            ZelTimeVirtualClockAdvance(1000000000);
        }
        ZelTimeVirtualClockAdvance(1000000);
        ZelAppRendererCheckResources(&renderer_);
    }

    // Sets the machine the thresholds are chosen for.
    void Machine(ZelUint32 cores, ZelUint32 score)
    {
        renderer_.cpu.cores = cores;
        renderer_.cpu.cpuScore = score;
        ZelAppRendererSetCpuResourceManagerConfiguration(&renderer_, 85, 90, 10000, 5, 2);
    }

    zeltest::FakeMachine machine_ = zeltest::Intel(0x17, 8, 1, 3000);
    ZelProcessorFacts machineFacts_;
    ZelResourceMonitor monitor_;
    ZelAppRenderer renderer_;
    bool made_ = false;
    Recorder recorder_;
    ScriptedLoad load_;
    zeltest::CallFake call_;
};

}  // namespace

#endif  // ZEL_APP_RENDERER_TEST_SUPPORT_H
