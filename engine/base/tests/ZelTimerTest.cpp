// Timers on virtual time: the monotonic clock hook makes "now" whatever the
// test says, and the test either drives the slot by hand (calling
// ZelTimerManagerExecute itself) or runs a small driver thread that does
// what a transport's loop does: execute, then wait until the returned expiry
// or until the wake callback reports an earlier one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelTime.h"
#include "ZelTimer.h"

namespace {

const ZelTime kMs = ZEL_TIME_NS_PER_MS;

struct VirtualClock
{
    std::atomic<ZelTime> now{ZEL_TIME_NS_PER_SEC};
    static ZelTime Read(void *context) { return static_cast<VirtualClock *>(context)->now.load(); }
    void Advance(ZelTime by) { now += by; }
};

// Waits, without sleeping, until predicate holds; false after a generous
// deadline.
template <class Predicate>
bool WaitUntil(Predicate predicate)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A driver thread for slot 0.
class Driver
{
public:
    Driver(ZelTimerManager *manager, VirtualClock *clock) : manager_(manager), clock_(clock)
    {
        ZelTimerManagerSetWakeCallback(manager_, 0, &Driver::OnWake, this);
        thread_ = std::thread([this] { Run(); });
    }
    ~Driver()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
        ZelTimerManagerSetWakeCallback(manager_, 0, nullptr, nullptr);
    }
    // The virtual clock moved: let the driver look at it. Taking the mutex
    // orders the poke after a driver that has just read the old time and is
    // about to wait, so the notification cannot be lost.
    void Poke()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
        }
        cv_.notify_all();
    }
    bool WaitingWithoutLimit()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_ && next_ == ZEL_TIME_MAX;
    }
    int passes() const { return passes_.load(); }

private:
    static void OnWake(ZelTimerManager *, void *data, ZelTime expiry)
    {
        Driver *self = static_cast<Driver *>(data);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->wake_ = std::min(self->wake_, expiry);
        }
        self->cv_.notify_all();
    }
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_)
        {
            lock.unlock();
            ZelTime next = ZelTimerManagerExecute(manager_, 0);
            passes_++;
            lock.lock();
            next_ = next;
            waiting_ = true;
            for (;;)
            {
                next_ = std::min(next_, wake_);
                wake_ = ZEL_TIME_MAX;
                if (quit_ || ZelTimeGetCurrentMonotonicTime() >= next_)
                    break;
                if (clock_ != nullptr || next_ == ZEL_TIME_MAX)
                    cv_.wait(lock);
                else
                    cv_.wait_for(lock, std::chrono::nanoseconds(next_ - ZelTimeGetCurrentMonotonicTime()));
            }
            waiting_ = false;
        }
    }

    ZelTimerManager *manager_;
    VirtualClock *clock_;
    std::mutex mutex_;
    std::condition_variable cv_;
    ZelTime wake_ = ZEL_TIME_MAX;
    ZelTime next_ = ZEL_TIME_MAX;
    bool waiting_ = false;
    bool quit_ = false;
    std::atomic<int> passes_{0};
    std::thread thread_;
};

class ZelTimerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(os.ok());
        ZelTimeSetMonotonicHook(&VirtualClock::Read, &clock);
        ASSERT_NE(ZelTimerManagerConstruct(&manager, 16, 1, alloc.Get()), nullptr);
    }
    void TearDown() override
    {
        ZelTimerManagerDestruct(&manager);
        ZelTimeSetMonotonicHook(nullptr, nullptr);
        EXPECT_EQ(alloc.Outstanding(), 0) << "timer blocks or heaps left behind";
        EXPECT_EQ(alloc.SizeMismatches(), 0);
    }
    ZelTime Execute() { return ZelTimerManagerExecute(&manager, 0); }

    zeltest::OsScope os;
    VirtualClock clock;
    ZelRuntimeTestAllocator alloc;
    ZelTimerManager manager;
};

struct Counter
{
    std::atomic<int> fired{0};
    ZelTime period = 10 * kMs;
    bool restart = true;
    std::atomic<bool> stopping{false};     // set by a test thread before it stops the timer
    std::vector<ZelTime> times;
    ZelTime expiry = 0;                    // what the test expects, for ordering checks
    std::vector<ZelTime> *order = nullptr;  // shared record of expiries in firing order
};

void CountAndRestart(ZelTimer *timer, void *data)
{
    Counter *c = static_cast<Counter *>(data);
    c->times.push_back(ZelTimeGetCurrentMonotonicTime());
    if (c->order != nullptr)
        c->order->push_back(c->expiry);
    c->fired++;  // last: a waiting test thread may read times once it sees the count
    if (c->restart)
    {
        // A restart racing a stop from another thread is refused by design;
        // the flag is read after the start, so such a refusal is never missed.
        ZelBool started = ZelTimerStart(timer, c->period);
        if (!c->stopping.load())
        {
            EXPECT_TRUE(started);
        }
    }
}

}  // namespace

TEST_F(ZelTimerTest, ZeroDurationIsRefusedAndAStartReplacesThePreviousOne)
{
    Counter c;
    ZelTimer timer;
    ZelTimerConstruct(&timer, CountAndRestart, &c, &manager);
    EXPECT_EQ(timer.state, ZEL_TIMER_STATE_CONSTRUCTED);
    EXPECT_FALSE(ZelTimerStart(&timer, 0));
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&manager, 0), 0u);
    EXPECT_EQ(Execute(), ZEL_TIME_MAX);
    ASSERT_TRUE(ZelTimerStart(&timer, 10 * kMs));
    ASSERT_TRUE(ZelTimerStart(&timer, 30 * kMs));
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&manager, 0), 1u);
    EXPECT_TRUE(ZelTimerPending(&timer));
    EXPECT_EQ(Execute(), clock.now.load() + 30 * kMs);
    ZelTime absolute = clock.now.load() + 5 * kMs;
    ASSERT_TRUE(ZelTimerStartAbsolute(&timer, absolute));
    EXPECT_EQ(Execute(), absolute);
    EXPECT_TRUE(ZelTimerStop(&timer));
    EXPECT_EQ(timer.state, ZEL_TIMER_STATE_STOPPED);
    EXPECT_FALSE(ZelTimerPending(&timer));
    EXPECT_EQ(Execute(), ZEL_TIME_MAX);
    ZelTimerDestruct(&timer);
    EXPECT_EQ(timer.state, ZEL_TIMER_STATE_NONE);
    ZelTimerDestruct(&timer);  // a second destruct is harmless
}

TEST_F(ZelTimerTest, SelfRestartingTimerFires100TimesPerVirtualSecond)
{
    Counter c;
    ZelTimer timer;
    ZelTimerConstruct(&timer, CountAndRestart, &c, &manager);
    ZelTime start = clock.now.load();
    ASSERT_TRUE(ZelTimerStart(&timer, 10 * kMs));
    for (int ms = 1; ms <= 1000; ms++)
    {
        clock.Advance(kMs);
        Execute();
    }
    EXPECT_EQ(c.fired.load(), 100);
    ASSERT_EQ(c.times.size(), 100u);
    EXPECT_EQ(c.times.front(), start + 10 * kMs);
    EXPECT_EQ(c.times.back(), start + 1000 * kMs);
    EXPECT_EQ(timer.state, ZEL_TIMER_STATE_STARTED);
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&manager, 0), 1u);
    EXPECT_TRUE(ZelTimerStop(&timer));
    ZelTimerDestruct(&timer);
}

namespace {

struct SelfStop
{
    ZelBool stopResult = ZEL_TRUE;
    ZelBool restartResult = ZEL_FALSE;
    bool restartFirst = false;
    int fired = 0;
};

void StopsItself(ZelTimer *timer, void *data)
{
    SelfStop *s = static_cast<SelfStop *>(data);
    s->fired++;
    EXPECT_TRUE(ZelTimerIsFiringOnCurrentThread(timer));
    if (s->restartFirst)
        s->restartResult = ZelTimerStart(timer, kMs);
    s->stopResult = ZelTimerStop(timer);
}

}  // namespace

TEST_F(ZelTimerTest, CallbackThatStopsItsOwnTimerGetsFalseAndIsNotFiredAgain)
{
    for (bool restartFirst : {false, true})
    {
        SelfStop s;
        s.restartFirst = restartFirst;
        ZelTimer timer;
        ZelTimerConstruct(&timer, StopsItself, &s, &manager);
        ASSERT_TRUE(ZelTimerStart(&timer, kMs));
        EXPECT_FALSE(ZelTimerIsFiringOnCurrentThread(&timer));
        clock.Advance(kMs);
        EXPECT_EQ(Execute(), ZEL_TIME_MAX) << "a restart before the stop is cancelled by it";
        EXPECT_FALSE(s.stopResult);
        EXPECT_EQ(s.restartResult, restartFirst ? ZEL_TRUE : ZEL_FALSE);
        EXPECT_EQ(timer.state, ZEL_TIMER_STATE_STOPPED);
        EXPECT_FALSE(ZelTimerPending(&timer));
        clock.Advance(10 * kMs);
        Execute();
        EXPECT_EQ(s.fired, 1);
        ZelTimerDestruct(&timer);
    }
}

namespace {

struct SelfDestroy
{
    ZelTimer *timer = nullptr;
    int fired = 0;
};

void DestroysItself(ZelTimer *timer, void *data)
{
    SelfDestroy *s = static_cast<SelfDestroy *>(data);
    s->fired++;
    EXPECT_TRUE(ZelTimerStart(timer, kMs));  // restarted, then destroyed: nothing may remain
    ZelTimerDestroy(timer);                  // frees the record: the executor must not touch it
    s->timer = nullptr;
}

}  // namespace

TEST_F(ZelTimerTest, DestroyFromInsideTheCallbackReturnsAtOnce)
{
    SelfDestroy s;
    s.timer = ZelTimerCreate(DestroysItself, &s, &manager, alloc.Get());
    ASSERT_NE(s.timer, nullptr);
    ASSERT_TRUE(ZelTimerStart(s.timer, kMs));
    clock.Advance(kMs);
    EXPECT_EQ(Execute(), ZEL_TIME_MAX);
    EXPECT_EQ(s.fired, 1);
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&manager, 0), 0u);
    EXPECT_EQ(ZelTimerCreate(nullptr, &s, &manager, alloc.Get()), nullptr);
    EXPECT_EQ(ZelTimerCreate(DestroysItself, &s, nullptr, alloc.Get()), nullptr);
    ZelTimerDestroy(nullptr);
}

namespace {

struct PassProbe
{
    VirtualClock *clock;
    ZelTime advanceBy = 0;
    int fired = 0;
};

void AdvancesTheClock(ZelTimer *, void *data)
{
    PassProbe *p = static_cast<PassProbe *>(data);
    p->fired++;
    p->clock->Advance(p->advanceBy);
}

}  // namespace

TEST_F(ZelTimerTest, OnePassUsesOneClockReading)
{
    PassProbe a{&clock, 0}, b{&clock, 0}, c{&clock, 0};
    ZelTimer ta, tb, tc;
    ZelTimerConstruct(&ta, AdvancesTheClock, &a, &manager);
    ZelTimerConstruct(&tb, AdvancesTheClock, &b, &manager);
    ZelTimerConstruct(&tc, AdvancesTheClock, &c, &manager);
    ZelTime due = clock.now.load() + 5 * kMs;
    ASSERT_TRUE(ZelTimerStartAbsolute(&ta, due));
    ASSERT_TRUE(ZelTimerStartAbsolute(&tb, due));
    ASSERT_TRUE(ZelTimerStartAbsolute(&tc, due + 2 * kMs));
    a.advanceBy = 60 * kMs;  // a slow callback that also makes c due
    zeltest::CapturingListener log;
    clock.Advance(5 * kMs);
    EXPECT_EQ(Execute(), due + 2 * kMs);
    EXPECT_EQ(a.fired, 1);
    EXPECT_EQ(b.fired, 1);
    EXPECT_EQ(c.fired, 0) << "became due during the pass: waits for the next one";
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "Timer execution took 60.000000 ms: ptb=").size(), 1u);
    EXPECT_EQ(Execute(), ZEL_TIME_MAX);
    EXPECT_EQ(c.fired, 1);
    for (ZelTimer *t : {&ta, &tb, &tc})
        ZelTimerDestruct(t);
}

TEST_F(ZelTimerTest, LatenessIsLoggedAgainstTheRequestedWakeOnly)
{
    zeltest::CapturingListener log;
    EXPECT_EQ(Execute(), ZEL_TIME_MAX);
    EXPECT_EQ(Execute(), ZEL_TIME_MAX);
    EXPECT_TRUE(log.Find(ZEL_LOG_LEVEL_INFO, "Timer manager was woken").empty());

    PassProbe p{&clock, 0};
    ZelTimer timer;
    ZelTimerConstruct(&timer, AdvancesTheClock, &p, &manager);
    ASSERT_TRUE(ZelTimerStart(&timer, 10 * kMs));  // due at 1.010 s
    EXPECT_EQ(Execute(), ZEL_TIME_NS_PER_SEC + 10 * kMs);
    clock.Advance(12 * kMs + 500000);
    Execute();
    auto late = log.Find(ZEL_LOG_LEVEL_INFO, "Timer manager was woken");
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].message, "Timer manager was woken 2.500 ms later than requested "
                               "(requested 1.010000000, woken at 1.012500000)");
    ASSERT_TRUE(ZelTimerStart(&timer, 10 * kMs));  // due at 1.022500000
    Execute();
    clock.Advance(9 * kMs);
    Execute();
    late = log.Find(ZEL_LOG_LEVEL_INFO, "earlier than requested");
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].message, "Timer manager was woken 1.000 ms earlier than requested "
                               "(requested 1.022500000, woken at 1.021500000)");
    ZelTimerDestruct(&timer);
}

TEST_F(ZelTimerTest, TimersFireInExpiryOrderThroughStartsAndStops)
{
    unsigned seed = (unsigned)std::random_device{}();
    if (const char *s = std::getenv("ZEL_TEST_SEED"))
        seed = (unsigned)std::strtoul(s, nullptr, 10);
    SCOPED_TRACE("ZEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const int n = 200;
    std::vector<Counter> counters(n);
    std::vector<ZelTimer> timers(n);
    std::vector<ZelTime> expiry(n, 0);
    std::vector<ZelTime> order;
    for (int i = 0; i < n; i++)
    {
        counters[i].restart = false;
        counters[i].order = &order;
        ZelTimerConstruct(&timers[i], CountAndRestart, &counters[i], &manager);
    }
    for (int round = 0; round < 2000; round++)
    {
        int i = (int)(random() % n);
        if (random() % 3 == 0)
        {
            EXPECT_TRUE(ZelTimerStop(&timers[i]));
            expiry[i] = 0;
        }
        else
        {
            ZelTime d = (ZelTime)(1 + random() % 1000) * kMs;
            ASSERT_TRUE(ZelTimerStart(&timers[i], d));
            expiry[i] = clock.now.load() + d;
        }
    }
    for (int i = 0; i < n; i++)
        counters[i].expiry = expiry[i];
    clock.Advance(2000 * kMs);
    EXPECT_EQ(Execute(), ZEL_TIME_MAX);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "fired out of expiry order";
    for (int i = 0; i < n; i++)
    {
        EXPECT_EQ(counters[i].fired.load(), expiry[i] != 0 ? 1 : 0) << "timer " << i;
        ZelTimerDestruct(&timers[i]);
    }
}

namespace {

// The heap the manager keeps, step by step as it is defined, swap by swap:
// a push rises while its expiry is less than or equal to its parent's; a
// remove moves the last entry into the hole, carries it to the root and
// sifts it down, taking the right child when it is less than or equal to the
// left. Among equal expiries the firing order is whatever this heap gives.
struct ModelHeap
{
    std::vector<std::pair<ZelTime, int>> heap;  // expiry, timer
    std::vector<int> at;                        // timer -> index, -1 when idle

    explicit ModelHeap(int n) : at(n, -1) {}
    void Swap(int a, int b)
    {
        std::swap(heap[a], heap[b]);
        at[heap[a].second] = a;
        at[heap[b].second] = b;
    }
    void Push(ZelTime expiry, int timer)
    {
        heap.push_back({expiry, timer});
        int i = (int)heap.size() - 1;
        at[timer] = i;
        while (i > 0 && heap[i].first <= heap[(i - 1) / 2].first)
        {
            Swap(i, (i - 1) / 2);
            i = (i - 1) / 2;
        }
    }
    void Remove(int index)
    {
        at[heap[index].second] = -1;
        int last = (int)heap.size() - 1;
        if (index != last)
        {
            heap[index] = heap[last];
            at[heap[index].second] = index;
        }
        heap.pop_back();
        if (index == last)
            return;
        for (int i = index; i > 0; i = (i - 1) / 2)
            Swap(i, (i - 1) / 2);
        int size = (int)heap.size();
        for (int i = 0;;)
        {
            int left = 2 * i + 1;
            if (left >= size)
                break;
            int pick = left + 1 < size && heap[left + 1].first <= heap[left].first ? left + 1 : left;
            if (!(heap[i].first > heap[pick].first))
                break;
            Swap(i, pick);
            i = pick;
        }
    }
};

struct Recorder
{
    int id = 0;
    std::vector<int> *fired = nullptr;
};

void RecordFiring(ZelTimer *, void *data)
{
    Recorder *r = static_cast<Recorder *>(data);
    r->fired->push_back(r->id);
}

// The slot's heap, entry by entry, as (expiry, timer) with each block's own
// heap index checked against its position.
std::vector<std::pair<ZelTime, int>> SlotHeap(const ZelTimerSlot *slot, const std::vector<ZelTimer> &timers)
{
    std::vector<std::pair<ZelTime, int>> heap;
    for (const ZelTimerHeapEntry *e = slot->heap.begin; e != slot->heap.end; ++e)
    {
        EXPECT_EQ(e->block->heapIndex, (ZelUint32)(e - slot->heap.begin));
        EXPECT_EQ(e->expiry, e->block->expiry);
        heap.push_back({e->expiry, (int)(e->block->timer - timers.data())});
    }
    return heap;
}

// 3,000 random starts, restarts and stops of 300 timers on the manager's
// slot 0, with durations of 1 to distinct ms, mirrored in the model; with
// checkShape the slot's heap must equal the model's after every one. The
// timers then all fire, in the order the model's heap gives.
void RunAgainstTheModel(ZelTimerManager *manager, VirtualClock *clock, unsigned seed, int distinct, bool checkShape)
{
    const int n = 300;
    std::mt19937 random(seed);
    std::vector<Recorder> recorders(n);
    std::vector<ZelTimer> timers(n);
    std::vector<int> fired;
    for (int i = 0; i < n; i++)
    {
        recorders[i].id = i;
        recorders[i].fired = &fired;
        ZelTimerConstruct(&timers[i], RecordFiring, &recorders[i], manager);
    }
    ModelHeap model(n);
    int differing = 0;
    for (int round = 0; round < 3000; round++)
    {
        int i = (int)(random() % n);
        if (random() % 4 == 0)
        {
            EXPECT_TRUE(ZelTimerStop(&timers[i]));
            if (model.at[i] >= 0)
                model.Remove(model.at[i]);
        }
        else
        {
            ZelTime d = (ZelTime)(1 + random() % distinct) * kMs;
            ASSERT_TRUE(ZelTimerStart(&timers[i], d));
            if (model.at[i] >= 0)
                model.Remove(model.at[i]);
            model.Push(clock->now.load() + d, i);
        }
        if (checkShape && SlotHeap(&manager->slots[0], timers) != model.heap && differing++ == 0)
            ADD_FAILURE() << "the heap differs from the model after round " << round;
    }
    EXPECT_EQ(differing, 0);
    std::vector<int> expected;
    while (!model.heap.empty())
    {
        expected.push_back(model.heap[0].second);
        model.Remove(0);
    }
    clock->Advance((distinct + 6) * kMs);
    EXPECT_EQ(ZelTimerManagerExecute(manager, 0), ZEL_TIME_MAX);
    EXPECT_EQ(fired, expected);
    for (ZelTimer &t : timers)
        ZelTimerDestruct(&t);
}

}  // namespace

// The slot's heap must have the model's exact shape after every start,
// restart and stop. With two distinct expiries ties with a right sibling are
// common, with many a removal mostly stops part way up the path.
TEST_F(ZelTimerTest, HeapKeepsTheModelShapeAfterEveryStartRestartAndStop)
{
    for (int distinct : {2, 4, 64})
    {
        SCOPED_TRACE("distinct expiries: " + std::to_string(distinct));
        RunAgainstTheModel(&manager, &clock, 20261228u + (unsigned)distinct, distinct, true);
    }
}

// Few distinct expiries, so most comparisons meet equal ones: the firing
// order among them shows the exact heap shape after every start, restart
// and stop.
TEST_F(ZelTimerTest, EqualExpiriesFireInTheOrderTheHeapDefines)
{
    RunAgainstTheModel(&manager, &clock, 20261228u, 4, false);
}

namespace {

struct SlowCallback
{
    VirtualClock *clock;
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    std::atomic<bool> ended{false};
    ZelBool restartDuringStop = ZEL_TRUE;
};

void RunsFor100Ms(ZelTimer *timer, void *data)
{
    SlowCallback *s = static_cast<SlowCallback *>(data);
    std::unique_lock<std::mutex> lock(s->mutex);
    s->entered = true;
    s->cv.notify_all();
    s->cv.wait(lock, [s] { return s->release; });
    s->clock->Advance(100 * kMs);
    s->restartDuringStop = ZelTimerStart(timer, 10 * kMs);
    s->ended = true;
}

}  // namespace

TEST_F(ZelTimerTest, StopFromAnotherThreadWaitsForTheRunningCallback)
{
    zeltest::CapturingListener log;
    SlowCallback s;
    s.clock = &clock;
    ZelTimer timer;
    ZelTimerConstruct(&timer, RunsFor100Ms, &s, &manager);
    ASSERT_TRUE(ZelTimerStart(&timer, 10 * kMs));
    Driver driver(&manager, &clock);
    clock.Advance(10 * kMs);
    driver.Poke();
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        ASSERT_TRUE(s.cv.wait_for(lock, std::chrono::seconds(20), [&] { return s.entered; }));
    }
    std::atomic<bool> stopReturned{false};
    ZelBool stopResult = ZEL_FALSE;
    bool endedWhenStopReturned = false;
    std::thread stopper([&] {
        stopResult = ZelTimerStop(&timer);
        endedWhenStopReturned = s.ended.load();
        stopReturned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return !log.Find(ZEL_LOG_LEVEL_DEBUG, "Stop Wait:").empty(); }));
    EXPECT_FALSE(stopReturned.load()) << "stop returned while the callback still runs";
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.release = true;
    }
    s.cv.notify_all();
    stopper.join();
    EXPECT_TRUE(stopResult);
    EXPECT_TRUE(endedWhenStopReturned);
    EXPECT_FALSE(s.restartDuringStop) << "a restart during the stop must fail";
    EXPECT_EQ(timer.state, ZEL_TIMER_STATE_STOPPED);
    EXPECT_FALSE(ZelTimerPending(&timer));
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_WARNING, "Timer execution took 100.000000 ms").empty());
    ZelTimerDestruct(&timer);
}

TEST_F(ZelTimerTest, TimerStartedWhileTheDriverWaitsWithoutLimitFiresOnTime)
{
    Counter c;
    c.restart = false;
    ZelTimer timer;
    ZelTimerConstruct(&timer, CountAndRestart, &c, &manager);
    Driver driver(&manager, &clock);
    ASSERT_TRUE(WaitUntil([&] { return driver.WaitingWithoutLimit(); }));
    ZelTime start = clock.now.load();
    std::thread starter([&] { EXPECT_TRUE(ZelTimerStart(&timer, 10 * kMs)); });
    starter.join();
    for (int ms = 1; ms <= 12; ms++)
    {
        clock.Advance(kMs);
        driver.Poke();
        if (ms == 10)
        {
            ASSERT_TRUE(WaitUntil([&] { return c.fired.load() == 1; }));
        }
    }
    EXPECT_EQ(c.fired.load(), 1);
    ASSERT_EQ(c.times.size(), 1u);
    EXPECT_EQ(c.times[0], start + 10 * kMs);
    ZelTimerDestruct(&timer);
}

TEST_F(ZelTimerTest, SelfRestartingTimerOnTheRealClock)
{
    ZelTimeSetMonotonicHook(nullptr, nullptr);
    Counter c;
    ZelTimer timer;
    ZelTimerConstruct(&timer, CountAndRestart, &c, &manager);
    auto started = std::chrono::steady_clock::now();
    {
        Driver driver(&manager, nullptr);
        ASSERT_TRUE(ZelTimerStart(&timer, 10 * kMs));
        ASSERT_TRUE(WaitUntil([&] { return c.fired.load() >= 20; }));
        c.stopping = true;
        EXPECT_TRUE(ZelTimerStop(&timer));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // 20 firings 10 ms apart cannot take less than 0.2 s; the upper bound is
    // only what a loaded machine could possibly need.
    EXPECT_GE(seconds, 0.19);
    EXPECT_LT(seconds, 10.0);
    ZelTimerDestruct(&timer);
}

TEST_F(ZelTimerTest, ConstructionFailuresLeaveNothingAllocated)
{
    for (long failAt = 1; failAt <= 3; failAt++)
    {
        ZelRuntimeTestAllocator local;
        local.FailAt(failAt);
        ZelTimerManager m;
        if (ZelTimerManagerConstruct(&m, 64, 3, local.Get()) != nullptr)
            ZelTimerManagerDestruct(&m);
        EXPECT_EQ(local.Outstanding(), 0) << failAt;
    }
    ZelTimerManager m;
    EXPECT_EQ(ZelTimerManagerConstruct(&m, 4, 0, alloc.Get()), nullptr);
    // Round robin over the slots.
    ASSERT_NE(ZelTimerManagerConstruct(&m, 4, 2, alloc.Get()), nullptr);
    ZelTimer a, b, c;
    ZelTimerConstruct(&a, nullptr, nullptr, &m);
    ZelTimerConstruct(&b, nullptr, nullptr, &m);
    ZelTimerConstruct(&c, nullptr, nullptr, &m);
    EXPECT_EQ(a.slot->index, 0u);
    EXPECT_EQ(b.slot->index, 1u);
    EXPECT_EQ(c.slot->index, 0u);
    // A block that cannot be allocated fails the start and leaves the timer idle.
    ZelRuntimeTestAllocator failing;
    ZelTimerManager f;
    ASSERT_NE(ZelTimerManagerConstruct(&f, 0, 1, failing.Get()), nullptr);
    ZelTimer t;
    ZelTimerConstruct(&t, nullptr, nullptr, &f);
    failing.FailAt(failing.Calls() + 1, true);
    EXPECT_FALSE(ZelTimerStart(&t, kMs));
    EXPECT_NE(t.state, ZEL_TIMER_STATE_STARTED);
    EXPECT_FALSE(ZelTimerPending(&t));
    failing.FailAt(0);
    for (ZelTimer *timer : {&a, &b, &c, &t})
        ZelTimerDestruct(timer);
    ZelTimerManagerDestruct(&f);
    ZelTimerManagerDestruct(&m);
    EXPECT_EQ(failing.Outstanding(), 0);
}
