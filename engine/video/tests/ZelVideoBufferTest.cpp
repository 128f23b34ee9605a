// The render-side jitter queue on test time: each case is a script of
// adds, clock steps and requests, with the frame each request hands out (or
// its refusal), the counters at the end and the log lines of the buffer's
// category, word for word.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelTime.h"
#include "ZelVideo.h"
#include "ZelVideoBuffer.h"
#include "ZelVideoFrame.h"

namespace {

// One millisecond in clock units. Scripts and expectation tables are written in milliseconds and
// scaled by this factor, while the DelayMs call of the buffer is compared with plain millisecond
// numbers.
constexpr ZelTime kMs = 1000000;

enum class Op { Add, Advance, Get, Delay };

// One script entry for Run. The meaning of the value depends on op, so entries are built with the
// helpers below, which do the scaling and leave value2 at 0 for everything but Delay.
struct Step
{
    Op op;
    ZelTime value;      // Add: timestamp; Advance: clock step; Get: expected timestamp (-1 refused)
    ZelTime value2 = 0; // Delay: maximum (value is the minimum)
};

Step Add(ZelTime ms) { return {Op::Add, ms * kMs}; }
Step Advance(ZelTime ms) { return {Op::Advance, ms * kMs}; }
// A negative argument becomes exactly -1 instead of a scaled negative time. Run tests only the
// sign, so Get(-3) and Refused() expect the same outcome.
Step Get(ZelTime ms) { return {Op::Get, ms < 0 ? -1 : ms * kMs}; }
Step Refused() { return {Op::Get, -1}; }
Step Delay(ZelTime minMs, ZelTime maxMs) { return {Op::Delay, minMs * kMs, maxMs * kMs}; }

// A script with the state expected after its last step. The log list is compared whole, so number,
// order and wording must match, and an empty list asserts that the buffer's category stayed
// silent.
struct Case
{
    const char *name;
    std::vector<Step> steps;
    ZelUint32 size;
    ZelUint32 underruns;
    ZelUint32 overruns;
    std::vector<std::string> logs;
};

// Buffer and output frame draw on one counting allocator, and time comes from a virtual clock that
// moves only when a test moves it. Delays therefore come out exact, and a block left behind shows
// up in TearDown.
class VideoBufferTest : public ::testing::Test
{
protected:
    // The clock is installed at 0, so clock readings in the tests are simply the sum of the
    // advances since this call. Some tests call this again by hand, which needs a TearDown before
    // it to keep the pairs balanced.
    void SetUp() override
    {
        ASSERT_TRUE(ZelVideoInitialize());
        ZelTimeVirtualClockInstall(0);
        log_ = new zeltest::CapturingListener;
        ASSERT_NE(ZelVideoBufferConstruct(&buffer_, allocator_.get()), nullptr);
        ASSERT_TRUE(ZelVideoBufferSetName(&buffer_, "cam"));
        ASSERT_NE(ZelVideoFrameConstructDefault(&out_, allocator_.get()), nullptr);
    }
    // Undoes SetUp in reverse order. The block count is read once both the output frame and the
    // buffer are gone; the buffer's destructor also releases frames still queued, so a script may
    // end with a filled queue.
    void TearDown() override
    {
        ZelVideoFrameDestruct(&out_);
        ZelVideoBufferDestruct(&buffer_);
        EXPECT_EQ(allocator_.outstandingBlocks(), 0);
        delete log_;
        ZelTimeVirtualClockUninstall();
        ZelVideoUninitialize();
    }

    // Queues a default frame that differs only in its timestamp. The local frame is destructed
    // right after the add, so what a later request hands out must not depend on it.
    void AddAt(ZelTime timestamp)
    {
        ZelVideoFrame frame;
        ASSERT_NE(ZelVideoFrameConstructDefault(&frame, allocator_.get()), nullptr);
        frame.elapsedTime = timestamp;
        EXPECT_TRUE(ZelVideoBufferAddFrame(&buffer_, &frame));
        ZelVideoFrameDestruct(&frame);
    }

    // Plays the steps against the fixture's buffer without resetting anything, so a test can call
    // it several times and check fields in between. A failed expectation doesn't stop the script,
    // and step numbers in the trace restart at 0 with each call.
    void Run(const std::vector<Step> &steps)
    {
        int index = 0;
        for (const Step &s : steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            switch (s.op) {
            case Op::Add:
                AddAt(s.value);
                break;
            case Op::Advance:
                ZelTimeVirtualClockAdvance(s.value);
                break;
            case Op::Delay:
                ZelVideoBufferSetDelay(&buffer_, s.value, s.value2);
                break;
            case Op::Get:
                // For a refusal only the return value is checked; the contents of out_ are not
                // looked at.
                if (s.value < 0) {
                    EXPECT_FALSE(ZelVideoBufferGetFrame(&buffer_, &out_));
                } else {
                    EXPECT_TRUE(ZelVideoBufferGetFrame(&buffer_, &out_));
                    EXPECT_EQ(out_.elapsedTime, s.value);
                }
                break;
            }
        }
    }

    // Keeps only records of the buffer's own category, in the order captured, so messages logged
    // by other code cannot disturb the exact comparisons.
    std::vector<std::string> Logs()
    {
        std::vector<std::string> out;
        for (const zeltest::CapturedRecord &r : log_->Records())
            if (r.category == ZelVideoBufferGetLogCategory())
                out.push_back(r.message);
        return out;
    }

    zeltest::CountingAllocator allocator_;
    zeltest::CapturingListener *log_ = nullptr;
    ZelVideoBuffer buffer_;
    ZelVideoFrame out_;
};

// Table of scripts for the adding and requesting rules. Cases without a Delay step run on the
// buffer's initial limits, which their results show to be a minimum of 0 and a maximum of 70 ms.
TEST_F(VideoBufferTest, AddsRequestsAndDropsByScript)
{
    // Stamps 1000 to 1016, 1 ms apart. The 17th add pushes out 1000, so the request gets 1001 and
    // 15 frames remain. The clock still stands at 0: the first frame handed out is not held back
    // for being early.
    std::vector<Step> seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.push_back(Add(1000 + i));
    seventeen.push_back(Get(1001));

    // In the stopped-stream case the span is 30 ms against a minimum of 40, so requests are
    // refused and count as underruns. At 120 ms since the last add, exactly three times the
    // minimum, it still refuses; at 121 ms it serves frame 0. In the renderer-delay case 50 ms
    // have passed since frame 0 went out, so 20 and 40 are due: 20 is skipped as an overrun, 40
    // goes out and 60 stays queued.
    const Case cases[] = {
        {"equal timestamp kept beside the newest", {Add(1000), Add(1000)}, 2, 0, 0, {}},
        {"earlier timestamp clears first",
         {Add(1000), Add(1040), Add(1020)},
         1,
         0,
         0,
         {"Added frame for (cam) is earlier then the last frame in the buffer. Clearing buffer."}},
        {"17th frame drops the oldest",
         seventeen,
         15,
         0,
         1,
         {"Dropping frame for (cam) due to maximum buffer size limit of 16 frames. Size 15ms. 1 Overruns."}},
        {"request on an empty queue changes nothing", {Refused(), Advance(5), Refused()}, 0, 0, 0, {}},
        {"minDelay 0 never refuses for span", {Add(0), Get(0)}, 0, 0, 0, {}},
        {"minDelay refuses a short span while frames arrive, serves a stopped stream",
         {Delay(40, 70), Add(0), Advance(10), Add(10), Advance(10), Add(20), Advance(10), Add(30), Refused(),
          Advance(120), Refused(), Advance(1), Get(0)},
         3,
         2,
         0,
         {"In/Out delay 121ms exceeds minDelay 40ms by 3x for (cam) with queue size of 4 and totalDelay of 30ms. "
          "Assuming stream stopped transmitting."}},
        {"every queued frame due: none skipped",
         {Add(0), Get(0), Add(20), Add(40), Add(60), Advance(100), Get(20)},
         2,
         0,
         0,
         {}},
        {"renderer delay skips the frames before the last due one",
         {Add(0), Get(0), Add(20), Add(40), Add(60), Advance(50), Get(40)},
         1,
         0,
         1,
         {"Skipping frame 2 (1 of 1) for (cam) due to 50ms renderer delay. 1 Overruns."}},
        {"maxDelay drops one log line and one overrun each",
         {Advance(200), Add(0), Add(30), Add(60), Add(90), Add(120), Get(60)},
         2,
         0,
         2,
         {"Dropping frame 1 for (cam) due to maximum delay limit of 70ms. Size 120ms. Overruns 1.",
          "Dropping frame 2 for (cam) due to maximum delay limit of 70ms. Size 90ms. Overruns 2."}},
        {"maxDelay 0 keeps a last frame",
         {Delay(0, 0), Advance(100), Add(0), Add(30), Add(60), Get(60)},
         0,
         0,
         2,
         {"Dropping frame 1 for (cam) due to maximum delay limit of 0ms. Size 60ms. Overruns 1.",
          "Dropping frame 2 for (cam) due to maximum delay limit of 0ms. Size 30ms. Overruns 2."}},
        // The render interval so far is 5 ms: a frame 10 ms early goes out,
        // one 11 ms early is held.
        {"early by exactly 10 ms handed out",
         {Add(0), Get(0), Add(15), Advance(5), Get(15)},
         0,
         0,
         0,
         {}},
        {"early by 11 ms held",
         {Add(0), Get(0), Add(16), Advance(5), Refused()},
         1,
         0,
         0,
         {"Frame 2 is 11ms early for (cam). Queue size: 1 Delay: 0ms Fps: 0"}},
        {"early but within the largest render interval handed out",
         {Add(0), Advance(40), Get(0), Add(50), Advance(20), Get(50)},
         0,
         0,
         0,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp before the body and runs TearDown after it, so
        // tearing down first keeps the pairs balanced and gives each case a fresh buffer, clock
        // and log. A leak reported by this call belongs to the case before the one named in the
        // trace.
        TearDown();
        SetUp();
        Run(c.steps);
        EXPECT_EQ(ZelVideoBufferGetSize(&buffer_), c.size);
        EXPECT_EQ(buffer_.statistics.underruns, c.underruns);
        EXPECT_EQ(buffer_.statistics.overruns, c.overruns);
        EXPECT_EQ(Logs(), c.logs);
    }
}

// A request on an empty queue must return before it touches any timing state. A windowStart of
// ZEL_TIME_MAX marks a tracker that has not taken a sample yet.
TEST_F(VideoBufferTest, EmptyRequestLeavesFlagsTimesAndTrackersAlone)
{
    EXPECT_FALSE(ZelVideoBufferGetFrame(&buffer_, &out_));
    EXPECT_EQ(buffer_.starved, 1);
    EXPECT_EQ(buffer_.lastGetTime, 0);
    EXPECT_EQ(buffer_.framesOut, 0u);
    EXPECT_EQ(buffer_.renderIntervalTracker.windowStart, ZEL_TIME_MAX);
    EXPECT_EQ(buffer_.frameIntervalTracker.windowStart, ZEL_TIME_MAX);
}

// A span of 30 ms is below the minimum of 40, so the request is refused and the buffer stays
// starved. Adding 40 brings the span to exactly the minimum, which is enough: the request succeeds
// and clears the flag.
TEST_F(VideoBufferTest, StarvedFlagFollowsTheMinimumDelayTest)
{
    Run({Delay(40, 70), Add(0), Add(30)});
    EXPECT_FALSE(ZelVideoBufferGetFrame(&buffer_, &out_));
    EXPECT_EQ(buffer_.starved, 1);
    Run({Add(40), Get(0)});
    EXPECT_EQ(buffer_.starved, 0);
}

// The reported delay is the queue's span, here 40 ms, plus the time since the last add, as long as
// that time is at most one second.
TEST_F(VideoBufferTest, StatisticsDelayAddsIdleTimeUpToOneSecond)
{
    Run({Add(0), Add(20), Add(40)});
    const struct
    {
        ZelTime advanceMs;
        ZelTime delayMs;
    } steps[] = {{0, 40}, {500, 540}, {500, 1040}, {1, 40}, {999, 40}};
    // The advances add up, so the idle times are 0, 500, 1000, 1001 and 2000 ms. At exactly 1000
    // the idle part still counts (40 + 1000); one millisecond later it is dropped and the bare
    // span is left.
    for (const auto &s : steps) {
        ZelTimeVirtualClockAdvance(s.advanceMs * kMs);
        EXPECT_EQ(ZelVideoBufferGetStatistics(&buffer_)->delay, s.delayMs * kMs) << s.advanceMs;
    }
    EXPECT_EQ(ZelVideoBufferGetDelayMs(&buffer_), 40);
}

// The rate is derived from the smallest interval between output timestamps, so a minimum of 0 has
// to yield 0 instead of a division.
TEST_F(VideoBufferTest, FpsStaysZeroUntilTheIntervalMinimumIsNonZero)
{
    // A first frame stamped at 0 gives an interval of 0, which stays the
    // window's minimum; one stamped 40 ms after the start gives 25 fps.
    Run({Add(0), Get(0), Add(40), Advance(40), Get(40)});
    EXPECT_EQ(buffer_.statistics.fps, 0);
    // A fresh buffer is needed because the interval of 0 would remain the minimum. Here the first
    // output is measured against the initial output time of 0, and 1000 / 40 gives 25.
    TearDown();
    SetUp();
    Run({Advance(40), Add(40), Get(40)});
    EXPECT_EQ(buffer_.statistics.fps, 25);
}

// Clearing drops the queued frames only. The last output time and the counters survive, so pacing
// and frame numbers carry on across a clear.
TEST_F(VideoBufferTest, ClearKeepsTimesAndCounters)
{
    Run({Add(0), Get(0), Add(20), Add(40)});
    ZelVideoBufferClear(&buffer_);
    EXPECT_EQ(ZelVideoBufferGetSize(&buffer_), 0u);
    EXPECT_EQ(buffer_.lastOutputTimestamp, 0);
    EXPECT_EQ(buffer_.framesAdded, 3u);
    EXPECT_EQ(buffer_.framesOut, 1u);
    // Frame 0 went out at clock 0, so the frame stamped 60 is due at clock 60 by the times kept
    // from before the clear.
    Run({Add(60), Advance(60), Get(60)});
}

// Of 40 adds the oldest 24 are dropped as overruns, leaving stamps 24 to 39, a span of 15 ms.
// Dropping on each add past the 16th is what keeps the ring from needing more slots.
TEST_F(VideoBufferTest, RingGrowsPastThirtyTwoSlotsInOrder)
{
    // More than 31 adds without a request stay capped at 16, and the ring
    // keeps its 32 slots while the read position wraps.
    for (int i = 0; i < 40; ++i)
        AddAt(i * kMs);
    EXPECT_EQ(buffer_.queue.slots, 32u);
    EXPECT_EQ(ZelVideoBufferGetSize(&buffer_), 16u);
    EXPECT_EQ(buffer_.statistics.overruns, 24u);
    EXPECT_EQ(ZelVideoBufferGetDelayMs(&buffer_), 15);
}

// Frame 0 went out at clock 40, so frame 60 is due at 100 and is 30 ms early at 70. That lies
// within the render interval, so the call accepts it but sleeps 25 ms first.
TEST_F(VideoBufferTest, BlockingRequestSleepsUntilAnEarlyFrameIsDue)
{
    // Render interval 40 ms so far; a frame 30 ms early goes out at once
    // with a sleep of 25 ms noted in the log.
    Run({Add(0), Advance(40), Get(0), Add(60), Advance(30)});
    // The sleep runs on the test clock. A helper moves the clock a
    // millisecond at a time once the request has logged its sleep, until
    // the request returns; the request cannot return before the clock has
    // reached 70 + 25 ms.
    std::atomic<bool> done{false};
    // The clock stands at 70 until the sleep is logged. Moving it sooner would change how early
    // the frame is and with it the expected log line.
    std::thread advancer([this, &done] {
        while (log_->Find(ZEL_LOG_LEVEL_INFO, "sleep").empty())
            std::this_thread::yield();
        while (!done.load()) {
            ZelTimeVirtualClockAdvance(kMs);
            std::this_thread::yield();
        }
    });
    // An expectation that does not leave the test on failure: returning here would destroy a
    // thread that has not been joined, which terminates the process.
    EXPECT_TRUE(ZelVideoBufferGetFrameBlocking(&buffer_, &out_));
    // A lower bound only, since the helper goes on advancing the clock until done is set and may
    // overshoot 95.
    EXPECT_GE(ZelTimeGetCurrentMonotonicTime(), 95 * kMs);
    // Must come before the join, because the helper's loop ends on nothing else.
    done = true;
    advancer.join();
    EXPECT_EQ(out_.elapsedTime, 60 * kMs);
    EXPECT_EQ(Logs(), std::vector<std::string>{"Frame 2 is 25ms early for (cam), sleep. Queue size is 1. Delay is 0ms."});
}

// The copy must behave like the original in its timing while owning none of its frames.
TEST_F(VideoBufferTest, CopyTakesSettingsAndHistoryButNoFrames)
{
    Run({Delay(0, 200), Add(0), Advance(40), Get(0), Add(40), Add(80), Advance(40)});
    // Brings statistics.delay up to date before it is copied: a span of 40 ms (stamps 40 and 80)
    // plus 40 ms since the last add gives the 80 checked below.
    ZelVideoBufferGetStatistics(&buffer_);
    ZelVideoBuffer copy;
    ASSERT_NE(ZelVideoBufferConstructCopy(&copy, &buffer_), nullptr);
    EXPECT_EQ(copy.allocator, buffer_.allocator);
    EXPECT_EQ(copy.minDelay, 0);
    EXPECT_EQ(copy.maxDelay, 200 * kMs);
    EXPECT_EQ(copy.starved, 0);
    EXPECT_EQ(copy.lastOutputTimestamp, 0);
    EXPECT_EQ(copy.lastAddTime, 40 * kMs);
    EXPECT_EQ(copy.lastGetTime, 40 * kMs);
    EXPECT_EQ(copy.framesAdded, 3u);
    EXPECT_EQ(copy.framesOut, 1u);
    EXPECT_STREQ(ZelStringCStr(&copy.name), "cam");
    EXPECT_TRUE(ZelVideoBufferStatisticsEqual(&copy.statistics, &buffer_.statistics));
    EXPECT_EQ(copy.statistics.delay, 80 * kMs);
    EXPECT_EQ(memcmp(&copy.frameIntervalTracker, &buffer_.frameIntervalTracker, sizeof(ZelMinMaxTracker)), 0);
    EXPECT_EQ(memcmp(&copy.renderIntervalTracker, &buffer_.renderIntervalTracker, sizeof(ZelMinMaxTracker)), 0);
    // The frames stay with the original; the copy's queue is empty, has no
    // storage yet and works apart from the original's.
    EXPECT_EQ(ZelVideoBufferGetSize(&copy), 0u);
    EXPECT_EQ(copy.queue.storage, nullptr);
    // This is worked out from the copy's own empty queue, unlike the copied statistics.delay,
    // which still says 80.
    EXPECT_EQ(ZelVideoBufferGetDelay(&copy), 0);
    EXPECT_EQ(ZelVideoBufferGetSize(&buffer_), 2u);
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstructDefault(&frame, allocator_.get()), nullptr);
    frame.elapsedTime = 120 * kMs;
    EXPECT_TRUE(ZelVideoBufferAddFrame(&copy, &frame));
    ZelVideoFrameDestruct(&frame);
    // The copied render interval (40 ms) and last output time hold a frame
    // 80 ms early, as the original would, until it is due.
    EXPECT_FALSE(ZelVideoBufferGetFrame(&copy, &out_));
    // The copied history says stamp 0 went out at clock 40, so stamp 120 is due at 160. The clock
    // stood at 80 and now reaches exactly that.
    ZelTimeVirtualClockAdvance(80 * kMs);
    EXPECT_TRUE(ZelVideoBufferGetFrame(&copy, &out_));
    EXPECT_EQ(out_.elapsedTime, 120 * kMs);
    EXPECT_EQ(copy.framesAdded, 4u);
    EXPECT_EQ(buffer_.framesAdded, 3u);
    EXPECT_EQ(ZelVideoBufferGetSize(&buffer_), 2u);
    // At clock 160 both of the original's frames, 40 and 80, are due, so none is skipped and the
    // older one is handed out.
    Run({Get(40)});
    EXPECT_EQ(Logs(), std::vector<std::string>{"Frame 4 is 80ms early for (cam). Queue size: 1 Delay: 0ms Fps: 0"});
    ZelVideoBufferDestruct(&copy);
}

// Makes the copy fail at its first allocation, then at its second and so on, until a copy gets
// through, and checks after each failure that nothing stays allocated.
TEST_F(VideoBufferTest, CopyThatCannotCopyANameLeavesNothingBehind)
{
    // Names longer than any inline storage, so that each copy allocates.
    ASSERT_TRUE(ZelVideoBufferSetName(&buffer_, "a camera whose name needs a block of its own"));
    AddAt(0);
    const long blocks = allocator_.outstandingBlocks();
    bool copied = false;
    for (long n = 1; !copied && n < 16; ++n) {
        SCOPED_TRACE("failing request " + std::to_string(n));
        // The allocator counts requests from its creation, so the one to fail is given as the
        // number made so far plus n.
        allocator_.FailRequest(allocator_.requests() + n);
        ZelVideoBuffer copy;
        if (ZelVideoBufferConstructCopy(&copy, &buffer_) == nullptr) {
            // The failed copy is not destructed; the constructor itself has to give back what it
            // had allocated.
            EXPECT_EQ(allocator_.outstandingBlocks(), blocks);
            continue;
        }
        copied = true;
        // The two names take at least two requests, so n = 1 and n = 2 must fail and 3 is the
        // earliest possible success.
        EXPECT_GE(n, 3) << "both names are copied with the allocator";
        EXPECT_STREQ(ZelStringCStr(&copy.statistics.name), "a camera whose name needs a block of its own");
        ZelVideoBufferDestruct(&copy);
        EXPECT_EQ(allocator_.outstandingBlocks(), blocks);
    }
    // After a success the armed failure may still be waiting for its request, so it is disarmed
    // before the fixture goes on using the allocator.
    allocator_.FailRequest(0);
    EXPECT_TRUE(copied);
}

// The sample of 100 lies far above the earlier 10 and 12 and is counted as an outlier: the current
// maximum stays 12, and the outlier fields hold values that the copies must carry over.
TEST(MinMaxTrackerTest, CopyAndAssignTakeEveryField)
{
    ZelMinMaxTracker t, copy, assigned;
    ZelMinMaxTrackerConstruct(&t, 100, ZelAllocatorGetDefault());
    ZelMinMaxTrackerUpdate(&t, 0, 10);
    ZelMinMaxTrackerUpdate(&t, 50, 12);
    ZelMinMaxTrackerUpdate(&t, 60, 100);
    ZelMinMaxTrackerConstructCopy(&copy, &t);
    // Starts out with another window and no allocator, so the checks below show that assignment
    // replaces these as well.
    ZelMinMaxTrackerConstruct(&assigned, 7, nullptr);
    ZelMinMaxTrackerAssign(&assigned, &t);
    for (const ZelMinMaxTracker *c : {&copy, &assigned}) {
        EXPECT_EQ(c->allocator, t.allocator);
        EXPECT_EQ(c->window, 100);
        EXPECT_EQ(c->windowStart, 0);
        EXPECT_EQ(c->currentMax, 12);
        EXPECT_EQ(c->currentMin, 10);
        EXPECT_EQ(c->previousMax, t.previousMax);
        EXPECT_EQ(c->previousMin, t.previousMin);
        EXPECT_EQ(c->average, t.average);
        EXPECT_EQ(c->outlierCount, 1);
        EXPECT_EQ(c->outlierAverage, 100);
    }
    ZelMinMaxTrackerDestruct(&assigned);
    ZelMinMaxTrackerDestruct(&copy);
    ZelMinMaxTrackerDestruct(&t);
}

// A few outliers leave the maximum alone, but a repeated change of level has to reach it
// eventually. The outlier average moves by a sixteenth of the difference, in whole numbers, so 200
// after 100 gives 106.
TEST(MinMaxTrackerTest, FourthOutlierOfAWindowTakesTheOutlierAverage)
{
    ZelMinMaxTracker t;
    ZelMinMaxTrackerConstruct(&t, 5 * 1000 * kMs, nullptr);
    EXPECT_EQ(ZelMinMaxTrackerGetMin(&t), ZEL_TIME_MAX);
    const struct
    {
        ZelTime value;
        ZelTime max;
        ZelTime min;
    } steps[] = {
        {10, 10, 10}, {10, 10, 10},
        // Three outliers count as the window's maximum so far.
        {100, 10, 10}, {100, 10, 10}, {100, 10, 10},
        // The fourth stands in as the outliers' average, 100 + 100 / 16.
        {200, 106, 10},
    };
    // Samples lie one clock unit apart, far inside the five-second window, so no roll interferes
    // with the outlier count.
    ZelTime now = 0;
    for (const auto &s : steps) {
        ZelMinMaxTrackerUpdate(&t, now++, s.value);
        EXPECT_EQ(ZelMinMaxTrackerGetMax(&t), s.max) << s.value;
        EXPECT_EQ(ZelMinMaxTrackerGetMin(&t), s.min) << s.value;
    }
    EXPECT_EQ(t.outlierCount, 4);
    ZelMinMaxTrackerDestruct(&t);
}

// The sample at 101 starts a new window but is not counted in it: the current extremes stay unset
// and the getters answer from the previous window. At 350, 249 after that start, the old extremes
// are kept as well.
TEST(MinMaxTrackerTest, WindowRollKeepsThePreviousExtremes)
{
    ZelMinMaxTracker t;
    ZelMinMaxTrackerConstruct(&t, 100, nullptr);
    ZelMinMaxTrackerUpdate(&t, 0, 10);
    ZelMinMaxTrackerUpdate(&t, 50, 12);
    ZelMinMaxTrackerUpdate(&t, 101, 11);  // rolls: previous 10..12, current 0 / unset
    EXPECT_EQ(t.previousMax, 12);
    EXPECT_EQ(t.previousMin, 10);
    EXPECT_EQ(t.currentMax, 0);
    EXPECT_EQ(t.currentMin, ZEL_TIME_MAX);
    EXPECT_EQ(ZelMinMaxTrackerGetMax(&t), 12);
    EXPECT_EQ(ZelMinMaxTrackerGetMin(&t), 10);
    ZelMinMaxTrackerUpdate(&t, 350, 11);  // more than two windows later: only the start moves
    EXPECT_EQ(t.windowStart, 350);
    EXPECT_EQ(t.previousMax, 12);
    ZelMinMaxTrackerDestruct(&t);
}

}  // namespace

namespace {

// The copy is equal at first, differs once overruns alone is changed, and is equal again after an
// assignment that also has to replace a different name.
TEST(VideoBufferStatisticsTest, CopyAssignAndEqualityCoverEveryField)
{
    ZelVideoBufferStatistics a, b;
    ASSERT_NE(ZelVideoBufferStatisticsConstruct(&a, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(a.delay, 0);
    EXPECT_EQ(a.fps, 0);
    EXPECT_EQ(a.underruns, 0u);
    ZelStringAssignCStr(&a.name, "cam");
    a.delay = 5;
    a.fps = 30;
    a.underruns = 2;
    a.overruns = 3;
    ASSERT_NE(ZelVideoBufferStatisticsConstructCopy(&b, &a), nullptr);
    EXPECT_TRUE(ZelVideoBufferStatisticsEqual(&a, &b));
    b.overruns = 4;
    EXPECT_FALSE(ZelVideoBufferStatisticsEqual(&a, &b));
    ZelStringAssignCStr(&b.name, "other");
    ASSERT_NE(ZelVideoBufferStatisticsAssign(&b, &a), nullptr);
    EXPECT_TRUE(ZelVideoBufferStatisticsEqual(&a, &b));
    EXPECT_STREQ(ZelStringCStr(&b.name), "cam");
    ZelVideoBufferStatisticsDestruct(&b);
    ZelVideoBufferStatisticsDestruct(&a);
}

}  // namespace
