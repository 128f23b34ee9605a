// The socket engine driven on the test's thread, and the socket/timer loop.
#include <gtest/gtest.h>

#include <cstdio>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Os/ZelOsClock.h"
#include "ZelCoreTestSupport.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTransportTestSupport.h"

namespace {

using zeltransporttest::Eventually;
using zeltransporttest::ModuleScope;

struct Pair
{
    ZelSocket a, b;
    Pair() { EXPECT_EQ(ZelSocketConstructPair(&a, &b), 0u); }
    ~Pair()
    {
        ZelSocketDestruct(&a);
        ZelSocketDestruct(&b);
    }
    void Write(char c)
    {
        ZelUint32 n;
        ZelSocketSend(&a, &c, 1, &n);
    }
};

struct Hits
{
    int positive = 0;
    int negative = 0;
    ZelSocketEngine *removeFrom = nullptr;
};

void OnReadable(ZelSocketListener *listener, void *userData)
{
    Hits *hits = static_cast<Hits *>(userData);
    hits->positive++;
    char c;
    ZelUint32 n;
    ZelSocketReceive(listener->socket, &c, 1, &n);
    if (hits->removeFrom != nullptr)
        ZelSocketEngineRemoveListener(hits->removeFrom, listener);
}

void OnNegative(ZelSocketListener *, void *userData)
{
    static_cast<Hits *>(userData)->negative++;
}

class ZelSocketEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.ok());
        ASSERT_NE(ZelSocketEngineConstruct(&engine, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override { ZelSocketEngineDestruct(&engine); }
    ZelInt32 Poll() { return ZelSocketEngineExecute(&engine, 0); }
    ModuleScope module;
    ZelSocketEngine engine;
};

TEST_F(ZelSocketEngineTest, DispatchesReadableAndNegativeCallbacks)
{
    Pair pair;
    ZelSocketListener listener;
    Hits hits;
    ZelSocketListenerConstruct(&listener, &pair.b);
    EXPECT_FALSE(ZelSocketListenerSetNegativeCallback(&listener, OnNegative, ZEL_SOCKET_CONDITION_READABLE, &hits));
    ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, OnReadable, ZEL_SOCKET_CONDITION_READABLE, &hits));
    ASSERT_TRUE(ZelSocketListenerSetNegativeCallback(&listener, OnNegative, ZEL_SOCKET_CONDITION_READABLE, &hits));
    ASSERT_TRUE(ZelSocketEngineAddListener(&engine, &listener));
    // Nothing to read: the cycle times out and the negative callback runs.
    EXPECT_EQ(Poll(), ZEL_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(hits.positive, 0);
    EXPECT_EQ(hits.negative, 1);
    pair.Write('x');
    EXPECT_EQ(Poll(), ZEL_SOCKET_ENGINE_NORMAL);
    EXPECT_EQ(hits.positive, 1);
    EXPECT_EQ(hits.negative, 1);
    // A callback that removes its own listener ends its dispatch there.
    hits.removeFrom = &engine;
    pair.Write('y');
    EXPECT_EQ(Poll(), ZEL_SOCKET_ENGINE_NORMAL);
    EXPECT_EQ(hits.positive, 2);
    EXPECT_EQ(listener.engine, nullptr);
    EXPECT_FALSE(ZelSocketEngineRemoveListener(&engine, &listener));
    pair.Write('z');
    EXPECT_EQ(Poll(), ZEL_SOCKET_ENGINE_TIMEOUT);  // readable, but nobody watches it
    EXPECT_EQ(hits.positive, 2);
}

// A readable callback that queues a reply arms the writable condition, as
// the async sender does. The reply goes out in the same cycle when the
// socket can take it, and waits for a later one (with the negative callback
// reporting the stall) when its send buffer is full.
struct Replier
{
    int readable = 0, writable = 0, negative = 0;
    std::vector<ZelUint64> writableCycles;
    ZelSocketEngine *engine = nullptr;
};

void OnReplierWritable(ZelSocketListener *listener, void *userData)
{
    Replier *r = static_cast<Replier *>(userData);
    r->writable++;
    r->writableCycles.push_back(r->engine->cycle);
    ZelSocketListenerSetCallback(listener, NULL, ZEL_SOCKET_CONDITION_WRITABLE, NULL);
}

void OnReplierNegative(ZelSocketListener *listener, void *userData)
{
    static_cast<Replier *>(userData)->negative++;
    ZelSocketListenerSetNegativeCallback(listener, NULL, ZEL_SOCKET_CONDITION_WRITABLE, NULL);
}

void OnReplierReadable(ZelSocketListener *listener, void *userData)
{
    Replier *r = static_cast<Replier *>(userData);
    r->readable++;
    char c;
    ZelUint32 n;
    ZelSocketReceive(listener->socket, &c, 1, &n);
    ZelSocketEngine *owed = NULL;
    EXPECT_EQ(ZelSocketListenerSetCallbackAndNegative(listener, OnReplierWritable, OnReplierNegative,
                                                      ZEL_SOCKET_CONDITION_WRITABLE, r, &owed),
              0);
    ZelSocketEngineWriteOwedWakeup(owed);
}

TEST_F(ZelSocketEngineTest, WritableArmedInACallbackRunsInThatCycleWhenTheSocketTakesData)
{
    for (bool full : {false, true})
    {
        SCOPED_TRACE(full ? "send buffer full" : "send buffer empty");
        Pair pair;
        ASSERT_EQ(ZelSocketSetNonBlocking(&pair.b, ZEL_TRUE), 0u);
        ASSERT_EQ(ZelSocketSetNonBlocking(&pair.a, ZEL_TRUE), 0u);
        if (full)
        {
            std::vector<char> chunk(65536, 'f');
            ZelUint32 sent = 0;
            while (ZelSocketSend(&pair.b, chunk.data(), (ZelUint32)chunk.size(), &sent) == 0 && sent > 0)
                ;
        }
        Replier r;
        r.engine = &engine;
        ZelSocketListener listener;
        ZelSocketListenerConstruct(&listener, &pair.b);
        ASSERT_TRUE(ZelSocketListenerSetCallback(&listener, OnReplierReadable, ZEL_SOCKET_CONDITION_READABLE, &r));
        ASSERT_TRUE(ZelSocketEngineAddListener(&engine, &listener));
        pair.Write('q');
        EXPECT_EQ(Poll(), ZEL_SOCKET_ENGINE_NORMAL);
        EXPECT_EQ(r.readable, 1);
        EXPECT_EQ(r.writable, full ? 0 : 1);
        EXPECT_EQ(r.negative, 0);
        if (!full)
        {
            EXPECT_EQ(r.writableCycles, std::vector<ZelUint64>{engine.cycle});
            // Disarmed again inside the cycle: the next one has nothing.
            EXPECT_EQ(Poll(), ZEL_SOCKET_ENGINE_TIMEOUT);
            EXPECT_EQ(r.writable, 1);
        }
        else
        {
            // Still unwritable: the next cycle reports the stall once.
            EXPECT_EQ(Poll(), ZEL_SOCKET_ENGINE_TIMEOUT);
            EXPECT_EQ(r.writable, 0);
            EXPECT_EQ(r.negative, 1);
            // The peer drains everything: the socket reports writable.
            std::vector<char> sink(65536);
            ZelUint32 got = 0;
            while (ZelSocketReceive(&pair.a, sink.data(), (ZelUint32)sink.size(), &got) == 0 && got > 0)
                ;
            EXPECT_EQ(Poll(), ZEL_SOCKET_ENGINE_NORMAL);
            EXPECT_EQ(r.writable, 1);
            EXPECT_EQ(r.negative, 1);
        }
        ZelSocketEngineRemoveListener(&engine, &listener);
    }
}

TEST_F(ZelSocketEngineTest, RefusesWritableWithConnectedAndTheListenerBeyond4096)
{
    Pair pair;
    zeltest::CapturingListener log;
    ZelSocketListener one;
    ZelSocketListenerConstruct(&one, &pair.a);
    ASSERT_TRUE(ZelSocketListenerSetCallback(&one, OnNegative, ZEL_SOCKET_CONDITION_CONNECTED, nullptr));
    EXPECT_FALSE(ZelSocketListenerSetCallback(&one, OnNegative, ZEL_SOCKET_CONDITION_WRITABLE, nullptr));
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_WARNING, "Condition writable not valid for current state of listener").empty());
    EXPECT_EQ(one.conditions[ZEL_SOCKET_CONDITION_WRITABLE].callback, nullptr);

    std::vector<ZelSocketListener> listeners(ZEL_SOCKET_ENGINE_MAX_LISTENERS + 1);
    for (auto &l : listeners)
        ZelSocketListenerConstruct(&l, &pair.b);
    for (ZelUint32 i = 0; i < ZEL_SOCKET_ENGINE_MAX_LISTENERS; i++)
        ASSERT_TRUE(ZelSocketEngineAddListener(&engine, &listeners[i]));
    EXPECT_FALSE(ZelSocketEngineAddListener(&engine, &listeners.back()));
    ASSERT_TRUE(ZelSocketEngineRemoveListener(&engine, &listeners[7]));
    EXPECT_TRUE(ZelSocketEngineAddListener(&engine, &listeners.back()));
    EXPECT_EQ(Poll(), ZEL_SOCKET_ENGINE_TIMEOUT);
    for (ZelUint32 i = 0; i <= ZEL_SOCKET_ENGINE_MAX_LISTENERS; i++)
    {
        if (i != 7)
        {
            EXPECT_TRUE(ZelSocketEngineRemoveListener(&engine, &listeners[i]));
        }
    }
}

TEST_F(ZelSocketEngineTest, TwoUserWakeupsGiveOneByteAndWoken)
{
    zeltest::CapturingListener log;
    ZelSocketEngineUserWakeup(&engine);
    ZelSocketEngineUserWakeup(&engine);
    EXPECT_EQ(ZelSocketEngineExecute(&engine, ZEL_TIME_MAX), ZEL_SOCKET_ENGINE_WOKEN);
    EXPECT_EQ(Poll(), ZEL_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Wrote character 'U' to ZelSocketEngine wakeup socket").size(), 1u);
}

TEST_F(ZelSocketEngineTest, ListenerAddedDuringAnEndlessWaitIsArmedAtOnce)
{
    Pair pair;
    Hits hits;
    ZelSocketListener listener;
    ZelSocketListenerConstruct(&listener, &pair.b);
    ZelSocketListenerSetCallback(&listener, OnReadable, ZEL_SOCKET_CONDITION_READABLE, &hits);
    pair.Write('x');
    std::atomic<int> results{0};
    std::thread driver([&] {
        while (hits.positive == 0)
            if (ZelSocketEngineExecute(&engine, ZEL_TIME_MAX) >= 0)
                results++;
    });
    // The cycle count moves when the engine goes into its wait.
    ASSERT_TRUE(Eventually([&] { return ZelSocketEngineGetCycleCount(&engine) >= 2; }));
    ASSERT_TRUE(ZelSocketEngineAddListener(&engine, &listener));
    driver.join();
    EXPECT_EQ(hits.positive, 1);
    ZelSocketEngineRemoveListener(&engine, &listener);
}

TEST(ZelSocketEngineLifecycle, DestroyingWhileAnotherThreadWaitsEndsItsCycle)
{
    ModuleScope module;
    ASSERT_TRUE(module.ok());
    ZelSocketEngine engine;
    ASSERT_NE(ZelSocketEngineConstruct(&engine, ZelAllocatorGetDefault()), nullptr);
    std::atomic<ZelInt32> result{-1};
    std::thread driver([&] { result = ZelSocketEngineExecute(&engine, ZEL_TIME_MAX); });
    // The cycle count moves when the engine goes into its wait.
    ASSERT_TRUE(Eventually([&] { return ZelSocketEngineGetCycleCount(&engine) >= 2; }));
    ZelSocketEngineDestruct(&engine);
    driver.join();
    EXPECT_EQ(result.load(), ZEL_SOCKET_ENGINE_DESTRUCTED);
}

struct Fired
{
    std::atomic<int> count{0};
    std::atomic<ZelTime> at{0};
};

void OnTimer(ZelTimer *, void *argument)
{
    Fired *fired = static_cast<Fired *>(argument);
    fired->at = ZelTimeGetCurrentMonotonicTime();
    fired->count++;
}

// A timer started from another thread, due before the loop's current wait
// ends, fires on time.
TEST(ZelSocketTimerLoop, TimerFromAnotherThreadFiresOnTime)
{
    ModuleScope module;
    ASSERT_TRUE(module.ok());
    ZelSocketTimerLoop loop;
    ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(Eventually([&] { return ZelSocketTimerLoopGetCycleCount(&loop) >= 2; }));
    Fired fired;
    ZelTimer timer;
    ASSERT_NE(ZelTimerConstruct(&timer, OnTimer, &fired, ZelSocketTimerLoopGetTimerManager(&loop)), nullptr);
    ZelTime due = ZelTimeGetCurrentMonotonicTime() + 20 * ZEL_TIME_NS_PER_MS;
    ASSERT_TRUE(ZelTimerStartAbsolute(&timer, due));
    ASSERT_TRUE(Eventually([&] { return fired.count.load() == 1; }));
    EXPECT_GE(fired.at.load(), due);
    // Without timers the loop waits without end, so a missed wake-up never
    // fires at all; the bound only allows for scheduling on a loaded or
    // sanitised run. The lateness is printed: a few milliseconds when quiet.
    printf("timer lateness: %.3f ms\n", (double)(fired.at.load() - due) / ZEL_TIME_NS_PER_MS);
    EXPECT_LT(fired.at.load() - due, 250 * ZEL_TIME_NS_PER_MS);
    EXPECT_STREQ(loop.thread.name, "Media Socket/Timer loop");
    ZelTimerDestruct(&timer);
    // Destroyed from this thread, the loop ends within a cycle.
    auto start = std::chrono::steady_clock::now();
    ZelSocketTimerLoopDestruct(&loop);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A timer started by a socket callback on the loop's own thread, due before
// the loop's current wait ends, fires on time; the loop takes the new
// deadline itself, writing no wake-up byte to its own engine.
struct ArmOnReadable
{
    ZelTimer *timer = nullptr;
    std::atomic<ZelTime> due{0};
};

void OnReadableArm(ZelSocketListener *listener, void *userData)
{
    ArmOnReadable *arm = static_cast<ArmOnReadable *>(userData);
    char c;
    ZelUint32 n;
    ZelSocketReceive(listener->socket, &c, 1, &n);
    const ZelTime due = ZelTimeGetCurrentMonotonicTime() + 20 * ZEL_TIME_NS_PER_MS;
    arm->due = due;
    ZelTimerStartAbsolute(arm->timer, due);
}

TEST(ZelSocketTimerLoop, TimerFromASocketCallbackFiresOnTimeWithoutAWakeup)
{
    ModuleScope module;
    ASSERT_TRUE(module.ok());
    ZelSocketTimerLoop loop;
    ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
    Fired fired;
    ZelTimer timer;
    ASSERT_NE(ZelTimerConstruct(&timer, OnTimer, &fired, ZelSocketTimerLoopGetTimerManager(&loop)), nullptr);
    ArmOnReadable arm;
    arm.timer = &timer;
    {
        Pair pair;
        ZelSocketListener listener;
        ZelSocketListenerConstruct(&listener, &pair.b);
        ZelSocketListenerSetCallback(&listener, OnReadableArm, ZEL_SOCKET_CONDITION_READABLE, &arm);
        ASSERT_TRUE(ZelSocketEngineAddListener(ZelSocketTimerLoopGetSocketEngine(&loop), &listener));
        // The loop waits without end: no timer is pending.
        ASSERT_TRUE(Eventually([&] { return ZelSocketTimerLoopGetCycleCount(&loop) >= 2; }));
        zeltest::CapturingListener log;
        pair.Write('x');
        ASSERT_TRUE(Eventually([&] { return fired.count.load() == 1; }));
        EXPECT_GE(fired.at.load(), arm.due.load());
        // The bound only allows for scheduling on a loaded or sanitised run:
        // a missed deadline never fires at all.
        EXPECT_LT(fired.at.load() - arm.due.load(), 250 * ZEL_TIME_NS_PER_MS);
        EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Wrote character 'U' to ZelSocketEngine wakeup socket").size(), 0u);
        ZelSocketEngineRemoveListener(ZelSocketTimerLoopGetSocketEngine(&loop), &listener);
    }
    ZelTimerDestruct(&timer);
    ZelSocketTimerLoopDestruct(&loop);
}

// On the virtual clock a loop timer 30 s ahead fires when the clock moves
// 30 s, with no real wait.
TEST(ZelSocketTimerLoop, TimerFiresOnVirtualTime)
{
    ModuleScope module;
    ASSERT_TRUE(module.ok());
    ZelTimeVirtualClockInstall(500 * ZEL_TIME_NS_PER_SEC);
    ZelSocketTimerLoop loop;
    ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
    Fired fired;
    ZelTimer timer;
    ASSERT_NE(ZelTimerConstruct(&timer, OnTimer, &fired, ZelSocketTimerLoopGetTimerManager(&loop)), nullptr);
    ASSERT_TRUE(ZelTimerStart(&timer, 30 * ZEL_TIME_NS_PER_SEC));
    ASSERT_TRUE(Eventually([] { return ZelOsClockGetWaiterCount() >= 1; }));
    ZelTimeVirtualClockAdvance(29 * ZEL_TIME_NS_PER_SEC);
    auto moved = std::chrono::steady_clock::now();
    ZelTimeVirtualClockAdvance(1 * ZEL_TIME_NS_PER_SEC);
    ASSERT_TRUE(Eventually([&] { return fired.count.load() == 1; }));
    EXPECT_LT(std::chrono::steady_clock::now() - moved, std::chrono::milliseconds(100));
    EXPECT_EQ(fired.at.load(), 530 * ZEL_TIME_NS_PER_SEC);
    ZelTimerDestruct(&timer);
    ZelSocketTimerLoopDestruct(&loop);
    ZelTimeVirtualClockUninstall();
}


// A stopped loop has no thread, so nothing runs its timers; started again, a
// new thread with the same name and priority first fires what fell due while
// it was stopped, then follows timers started from other threads as before.
TEST(ZelSocketTimerLoop, StartedAgainFiresWhatFellDueWhileStopped)
{
    ModuleScope module;
    ASSERT_TRUE(module.ok());
    ZelTimeVirtualClockInstall(500 * ZEL_TIME_NS_PER_SEC);
    ZelSocketTimerLoop loop;
    ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Sig Socket/Timer loop", -1, ZelAllocatorGetDefault()), nullptr);
    Fired fired;
    ZelTimer timer;
    ASSERT_NE(ZelTimerConstruct(&timer, OnTimer, &fired, ZelSocketTimerLoopGetTimerManager(&loop)), nullptr);
    ASSERT_TRUE(ZelTimerStart(&timer, 30 * ZEL_TIME_NS_PER_SEC));
    ASSERT_TRUE(Eventually([] { return ZelOsClockGetWaiterCount() >= 1; }));

    EXPECT_EQ(ZelSocketTimerLoopStop(&loop), 0);
    EXPECT_EQ(loop.state, ZEL_SOCKET_TIMER_LOOP_NOT_RUNNING);
    EXPECT_EQ(loop.thread.state, ZEL_THREAD_STATE_JOINED);
    ZelTimeVirtualClockAdvance(30 * ZEL_TIME_NS_PER_SEC);
    EXPECT_EQ(fired.count.load(), 0);

    ASSERT_TRUE(ZelSocketTimerLoopStart(&loop));
    ASSERT_TRUE(Eventually([&] { return fired.count.load() == 1; }));
    EXPECT_EQ(fired.at.load(), 530 * ZEL_TIME_NS_PER_SEC);
    EXPECT_STREQ(loop.thread.name, "Sig Socket/Timer loop");
    EXPECT_EQ(loop.thread.priority, -1);

    ASSERT_TRUE(ZelTimerStart(&timer, 10 * ZEL_TIME_NS_PER_SEC));
    ZelTimeVirtualClockAdvance(10 * ZEL_TIME_NS_PER_SEC);
    ASSERT_TRUE(Eventually([&] { return fired.count.load() == 2; }));
    EXPECT_EQ(fired.at.load(), 540 * ZEL_TIME_NS_PER_SEC);

    ZelTimerDestruct(&timer);
    ZelSocketTimerLoopDestruct(&loop);
    ZelTimeVirtualClockUninstall();
}

// Sequences of starts and stops on a freshly constructed (running) loop:
// each call's result, and whether a loop timer 1 s ahead fires when the
// clock moves 1 s. A stop that lands before the new thread entered its loop
// ("stop at once") must end the thread all the same.
struct LifecycleStep
{
    bool start;     // else stop
    bool accepted;  // what a start returns (a stop always returns 0)
};

struct LifecycleCase
{
    const char *name;
    std::vector<LifecycleStep> steps;
    bool running;
};

TEST(ZelSocketTimerLoop, StartAndStopSequences)
{
    const LifecycleStep start{true, true}, refused{true, false}, stop{false, false};
    const LifecycleCase cases[] = {
        {"start while running is refused", {refused}, true},
        {"stop", {stop}, false},
        {"stop twice", {stop, stop}, false},
        {"stop, start", {stop, start}, true},
        {"stop, start, start", {stop, start, refused}, true},
        {"stop at once after start", {stop, start, stop}, false},
        {"three rounds", {stop, start, stop, start, stop, start}, true},
    };
    for (const LifecycleCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleScope module;
        ASSERT_TRUE(module.ok());
        ZelTimeVirtualClockInstall(100 * ZEL_TIME_NS_PER_SEC);
        ZelSocketTimerLoop loop;
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
        for (const LifecycleStep &step : c.steps)
        {
            if (step.start)
                EXPECT_EQ(ZelSocketTimerLoopStart(&loop), step.accepted ? ZEL_TRUE : ZEL_FALSE);
            else
                EXPECT_EQ(ZelSocketTimerLoopStop(&loop), 0);
        }
        Fired fired;
        ZelTimer timer;
        ASSERT_NE(ZelTimerConstruct(&timer, OnTimer, &fired, ZelSocketTimerLoopGetTimerManager(&loop)), nullptr);
        ASSERT_TRUE(ZelTimerStart(&timer, 1 * ZEL_TIME_NS_PER_SEC));
        ZelTimeVirtualClockAdvance(1 * ZEL_TIME_NS_PER_SEC);
        if (c.running)
        {
            EXPECT_TRUE(Eventually([&] { return fired.count.load() == 1; }));
            EXPECT_EQ(fired.at.load(), 101 * ZEL_TIME_NS_PER_SEC);
        }
        else
        {
            // No thread is left to run the timer.
            EXPECT_EQ(loop.thread.state, ZEL_THREAD_STATE_JOINED);
            EXPECT_EQ(loop.state, ZEL_SOCKET_TIMER_LOOP_NOT_RUNNING);
            EXPECT_EQ(fired.count.load(), 0);
        }
        ZelTimerDestruct(&timer);
        ZelSocketTimerLoopDestruct(&loop);
        ZelTimeVirtualClockUninstall();
    }
}

}  // namespace
