// The worker pools: ordering on one loop, recovery from a throwing task, the
// three stop flags, the life-cycle's refusals, loop assignment, and a task
// that calls into its stopping pool.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "KqModule.h"
#include "KqPool.h"

namespace {

using Kq::Pool::Loop;
using Kq::Pool::Mpm;

// Spins (yielding) until the condition holds; no timed sleeps.
template <typename F>
void WaitUntil(F condition) {
  while (!condition()) std::this_thread::yield();
}

struct Recorder {
  std::mutex lock;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::atomic<int> active{0};
  std::atomic<bool> overlapped{false};

  std::function<void()> Task(int n) {
    return [this, n] {
      if (active.fetch_add(1) != 0) overlapped = true;
      {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(n);
        threads.push_back(std::this_thread::get_id());
      }
      active.fetch_sub(1);
    };
  }
};

TEST(KqModuleTest, BaseValuesAndAccessors) {
  Kq::Common::Module module;
  EXPECT_EQ(module.State(), Kq::Common::Created);
  EXPECT_EQ(module.Kind(), 0);
  EXPECT_STREQ(module.Name(), "");
  module.SetName("pool");
  EXPECT_STREQ(module.GetName(), "pool");
  module.SetName("");
  EXPECT_STREQ(module.Name(), "");
  module.SetKind(7);
  EXPECT_EQ(module.GetKind(), 7);
  EXPECT_EQ(module.ConstantQuery(), 40);
  EXPECT_EQ(module.Fini(), 0);
}

TEST(KqPoolTest, TasksOfOneLoopRunInOrderWithoutOverlap) {
  Kq::Thread::KqThreadLoop wrapper;
  wrapper.Start();
  ASSERT_TRUE(wrapper.Started());
  Recorder recorder;
  for (int i = 0; i < 200; i++) ASSERT_EQ(PostTask(&wrapper, recorder.Task(i)), 0);
  std::promise<void> done;
  ASSERT_EQ(PostTask(&wrapper, [&] { done.set_value(); }), 0);
  done.get_future().wait();
  std::lock_guard<std::mutex> guard(recorder.lock);
  ASSERT_EQ(recorder.order.size(), 200u);
  for (int i = 0; i < 200; i++) EXPECT_EQ(recorder.order[i], i);
  EXPECT_FALSE(recorder.overlapped);
}

TEST(KqPoolTest, ThrowingTaskIsFollowedByTheNextOnTheSameThread) {
  Kq::Thread::KqThreadLoop wrapper;
  wrapper.Start();
  std::promise<std::thread::id> first, second;
  PostTask(&wrapper, [&] {
    first.set_value(std::this_thread::get_id());
    throw std::runtime_error("task failed");
  });
  PostTask(&wrapper, [] { throw 42; });
  PostTask(&wrapper, [&] { second.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(first.get_future().get(), second.get_future().get());
}

// The ten-task stop cases: the first task holds the loop until the test lets
// it go, so the other nine are queued when Stop acts.
struct StopCase {
  int flags;
  int expectedRuns;
};

class KqPoolStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(KqPoolStopTest, QueuedTasksUnderStopFlags) {
  Mpm pool;
  ASSERT_EQ(pool.Configure(1, 1, 1, "stop"), 0);
  ASSERT_EQ(pool.Start(), 0);
  Loop* loop = pool.NextLoop(0);
  ASSERT_NE(loop, nullptr);
  std::atomic<int> runs{0};
  std::atomic<bool> release{false}, holding{false};
  PostTask(loop, [&] {
    holding = true;
    WaitUntil([&] { return release.load(); });
    runs++;
  });
  for (int i = 0; i < 9; i++) PostTask(loop, [&] { runs++; });
  WaitUntil([&] { return holding.load(); });
  std::thread stopper([&] { EXPECT_EQ(pool.Stop(GetParam().flags), 0); });
  if (GetParam().flags & Kq::Pool::kStopDrain)
    WaitUntil([&] { return pool.GetState() == Kq::Common::Stopping; });
  else
    WaitUntil([&] { return loop->stopped(); });
  release = true;
  stopper.join();
  EXPECT_EQ(pool.GetState(), Kq::Common::Stopped);
  EXPECT_EQ(runs.load(), GetParam().expectedRuns);
  // A second stop returns at once.
  EXPECT_EQ(pool.Stop(GetParam().flags), 0);
  EXPECT_EQ(pool.Fini(), 0);
}

INSTANTIATE_TEST_SUITE_P(Flags, KqPoolStopTest,
                         ::testing::Values(StopCase{Kq::Pool::kStopWait, 1}, StopCase{Kq::Pool::kStopDrain, 10}));

// The same ten tasks, but the pool's thread reaches its loop only once the
// stop has begun (a loaded machine starts threads late): a draining stop
// still runs every task, any other stop none.
class KqPoolLateThreadTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(KqPoolLateThreadTest, QueuedTasksUnderStopFlags) {
  Mpm pool;
  ASSERT_EQ(pool.Configure(1, 1, 1, "late"), 0);
  std::atomic<bool> release{false};
  ASSERT_EQ(pool.StartWith([&] { WaitUntil([&] { return release.load(); }); }), 0);
  Loop* loop = pool.NextLoop(0);
  ASSERT_NE(loop, nullptr);
  std::atomic<int> runs{0};
  for (int i = 0; i < 10; i++) PostTask(loop, [&] { runs++; });
  std::thread stopper([&] { EXPECT_EQ(pool.Stop(GetParam().flags), 0); });
  WaitUntil([&] { return pool.GetState() != Kq::Common::Running; });
  release = true;
  stopper.join();
  EXPECT_EQ(pool.GetState(), Kq::Common::Stopped);
  EXPECT_EQ(runs.load(), GetParam().expectedRuns);
  EXPECT_EQ(pool.Fini(), 0);
}

INSTANTIATE_TEST_SUITE_P(Flags, KqPoolLateThreadTest,
                         ::testing::Values(StopCase{Kq::Pool::kStopWait, 0}, StopCase{Kq::Pool::kStopDrain, 10}));

// Hosts post from their own threads while the SDK's shutdown stops and
// finishes the loop: a post either lands before the stop or is dropped, and
// none touches a loop already released (ThreadSanitizer and AddressSanitizer
// watch the loop's memory).
TEST(KqPoolTest, PostsRacingTheShutdownOfTheirLoop) {
  for (int round = 0; round < 20; round++) {
    Kq::Thread::KqThreadLoop wrapper;
    wrapper.Start();
    std::atomic<bool> go{false}, done{false};
    std::atomic<int> queued{0}, ran{0};
    std::vector<std::thread> posters;
    for (int k = 0; k < 3; k++)
      posters.emplace_back([&] {
        WaitUntil([&] { return go.load(); });
        while (!done)
          if (PostTask(&wrapper, [&] { ran++; }) == 0) queued++;
      });
    go = true;
    WaitUntil([&] { return queued.load() > 50; });
    ASSERT_TRUE(wrapper.started.exchange(false));
    wrapper.pool->Stop(Kq::Pool::kStopDrain);
    const int ranAtStop = ran.load();
    wrapper.pool->Fini();
    done = true;
    for (auto& poster : posters) poster.join();
    EXPECT_EQ(ran.load(), ranAtStop);
    EXPECT_GT(ranAtStop, 0);
  }
}

TEST(KqPoolTest, LifeCycleRefusalsAndRebirth) {
  Mpm pool;
  EXPECT_EQ(pool.Start(), 0);  // before Configure: nothing starts
  EXPECT_EQ(pool.GetState(), Kq::Common::Created);
  EXPECT_EQ(pool.NextLoop(0), nullptr);
  EXPECT_EQ(pool.Run(), -1);
  ASSERT_EQ(pool.Configure(1, 1, 1, "first"), 0);
  EXPECT_EQ(pool.Configure(1, 1, 1, "second"), -1);
  EXPECT_STREQ(pool.GetName(), "first");
  EXPECT_EQ(pool.Fini(), 0);  // not stopped: no effect
  EXPECT_NE(pool.NextLoop(0), nullptr);
  ASSERT_EQ(pool.Start(), 0);
  ASSERT_EQ(pool.Stop(Kq::Pool::kStopWait), 0);
  ASSERT_EQ(pool.Fini(), 0);
  EXPECT_EQ(pool.GetState(), Kq::Common::Created);
  EXPECT_EQ(pool.NextLoop(0), nullptr);
  EXPECT_EQ(PostTask(pool.NextLoop(0), [] {}), -1);
  EXPECT_EQ(pool.Configure(1, 1, 1, "again"), 0);
  ASSERT_EQ(pool.Start(), 0);
  std::promise<void> ran;
  EXPECT_EQ(PostTask(pool.NextLoop(0), [&] { ran.set_value(); }), 0);
  ran.get_future().wait();
  pool.Stop(Kq::Pool::kStopWait);
  pool.Fini();
}

TEST(KqPoolTest, ThreeThreadsOnTwoLoops) {
  Mpm pool;
  ASSERT_EQ(pool.Configure(3, 1, 2, "pool"), 0);
  Loop* loops[4];
  for (auto& loop : loops) loop = pool.NextLoop(0);
  EXPECT_NE(loops[0], loops[1]);
  EXPECT_EQ(loops[0], loops[2]);
  EXPECT_EQ(loops[1], loops[3]);
  ASSERT_EQ(pool.Start(), 0);
  // Each loop's threads, seen from tasks that block until every thread of the
  // pool holds one: loop 0 has two threads, loop 1 one.
  std::mutex lock;
  std::map<Loop*, std::set<std::thread::id>> threadsOf;
  std::atomic<int> arrived{0};
  auto task = [&](Loop* loop) {
    return [&, loop] {
      {
        std::lock_guard<std::mutex> guard(lock);
        threadsOf[loop].insert(std::this_thread::get_id());
      }
      arrived++;
      WaitUntil([&] { return arrived.load() >= 3; });
    };
  };
  PostTask(loops[0], task(loops[0]));
  PostTask(loops[0], task(loops[0]));
  PostTask(loops[1], task(loops[1]));
  WaitUntil([&] { return arrived.load() >= 3; });
  pool.Stop(Kq::Pool::kStopWait);
  EXPECT_EQ(threadsOf[loops[0]].size(), 2u);
  EXPECT_EQ(threadsOf[loops[1]].size(), 1u);
  pool.Fini();
}

TEST(KqPoolTest, TaskCallingNextLoopWhileItsPoolStopsDoesNotHang) {
  Mpm pool;
  ASSERT_EQ(pool.Configure(1, 1, 1, "pool"), 0);
  ASSERT_EQ(pool.Start(), 0);
  std::atomic<bool> holding{false};
  std::atomic<bool> called{false};
  PostTask(pool.NextLoop(0), [&] {
    holding = true;
    WaitUntil([&] { return pool.GetState() == Kq::Common::Stopping; });
    pool.NextLoop(0);
    called = true;
  });
  WaitUntil([&] { return holding.load(); });
  EXPECT_EQ(pool.Stop(Kq::Pool::kStopWait), 0);
  EXPECT_TRUE(called);
  pool.Fini();
}

TEST(KqPoolTest, TaskStoppingItsOwnPoolStillStopsIt) {
  auto pool = std::make_shared<Mpm>();
  ASSERT_EQ(pool->Configure(1, 1, 1, "pool"), 0);
  ASSERT_EQ(pool->Start(), 0);
  std::promise<int> stopped;
  PostTask(pool->NextLoop(0), [&] { stopped.set_value(pool->Stop(Kq::Pool::kStopWait)); });
  EXPECT_EQ(stopped.get_future().get(), 0);
  EXPECT_EQ(pool->GetState(), Kq::Common::Stopped);
  EXPECT_EQ(pool->Fini(), 0);
}

TEST(KqPoolTest, AsyncLoaderIsOneRunningPool) {
  Mpm* pool = Kq::Pool::AsyncLoader();
  ASSERT_EQ(pool, Kq::Pool::AsyncLoader());
  EXPECT_STREQ(pool->GetName(), "AsyncLoader");
  EXPECT_EQ(pool->GetState(), Kq::Common::Running);
  std::promise<void> ran;
  EXPECT_EQ(PostTask(pool->NextLoop(0), [&] { ran.set_value(); }), 0);
  ran.get_future().wait();
}

// Posts to a wrapper that come while its loop is busy wait for it together.
// Table: how many posts pile up behind a task that holds the loop (across
// the queue's 64-task runs), whether a task's callable is too large to be
// kept in the queue itself, and posts made by the tasks themselves. Every
// task must run once, in posting order; a posted task that a running task
// makes goes behind what was already waiting; and each task's captures are
// gone before the next task starts, as with the loop's own tasks.
struct BusyLoopCase {
  const char* name;
  int posts;
  bool largeCallable;
  bool tasksPost;
};

class KqPoolBusyLoopTest : public ::testing::TestWithParam<BusyLoopCase> {};

TEST_P(KqPoolBusyLoopTest, PostsWaitingTogetherRunInOrderAndReleaseTheirCaptures) {
  const BusyLoopCase& param = GetParam();
  Kq::Thread::KqThreadLoop wrapper;
  wrapper.Start();
  std::atomic<bool> release{false}, holding{false};
  ASSERT_EQ(PostTask(&wrapper, [&] {
              holding = true;
              WaitUntil([&] { return release.load(); });
            }),
            0);
  WaitUntil([&] { return holding.load(); });
  std::vector<int> order;  // only the loop's thread writes it
  std::vector<std::weak_ptr<int>> captures;
  int capturesLeft = 0;    // captures of earlier tasks still held when a task ran
  const int inner = 1000;  // tasks posted by tasks are numbered from here
  for (int i = 0; i < param.posts; i++) {
    auto capture = std::make_shared<int>(i);
    captures.push_back(capture);
    auto body = [&, i, capture, inner, tasksPost = param.tasksPost] {
      for (int k = 0; k < i; k++)
        if (!captures[static_cast<size_t>(k)].expired()) capturesLeft++;
      order.push_back(*capture);
      if (tasksPost && i % 10 == 0) PostTask(&wrapper, [&order, i, inner] { order.push_back(inner + i); });
    };
    if (param.largeCallable) {
      std::array<char, 512> ballast{};
      ASSERT_EQ(PostCallable(&wrapper, [body, ballast] { body(); (void)ballast; }), 0);
    } else {
      ASSERT_EQ(PostCallable(&wrapper, body), 0);
    }
  }
  release = true;
  std::promise<void> done;
  // Posted from a task, so behind the tasks' own posts too.
  ASSERT_EQ(PostTask(&wrapper, [&] { PostTask(&wrapper, [&] { done.set_value(); }); }), 0);
  done.get_future().wait();
  std::vector<int> expected;
  for (int i = 0; i < param.posts; i++) expected.push_back(i);
  if (param.tasksPost)
    for (int i = 0; i < param.posts; i += 10) expected.push_back(inner + i);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(capturesLeft, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, KqPoolBusyLoopTest,
                         ::testing::Values(BusyLoopCase{"one", 1, false, false},
                                           BusyLoopCase{"acrossRuns", 200, false, false},
                                           BusyLoopCase{"largeCallables", 130, true, false},
                                           BusyLoopCase{"tasksPost", 150, false, true}),
                         [](const ::testing::TestParamInfo<BusyLoopCase>& info) { return info.param.name; });

// A task made in its place in the wrapper's queue: neither copied nor moved
// on its way there, run once and destroyed once, also when it throws (the
// task behind it still runs). Table: whether the task fits in the queue
// itself, whether posts already wait (the loop busy), whether it throws.
struct MadeCase {
  const char* name;
  bool largeCallable;
  bool busy;
  bool throws;
};

class KqPoolMadeTest : public ::testing::TestWithParam<MadeCase> {};

struct Tally {
  std::atomic<int> copies{0}, moves{0}, runs{0}, destroyed{0};
};

template <size_t Ballast>
struct Counted {
  Counted(Tally* t, bool throwing) : tally(t), throws(throwing) {}
  Counted(const Counted& other) : tally(other.tally), throws(other.throws), ballast(other.ballast) { tally->copies++; }
  Counted(Counted&& other) noexcept : tally(other.tally), throws(other.throws), ballast(other.ballast) {
    tally->moves++;
  }
  ~Counted() { tally->destroyed++; }
  void operator()() const {
    tally->runs++;
    if (throws) throw std::runtime_error("task failed");
  }
  Tally* tally;
  bool throws;
  std::array<char, Ballast> ballast{};
};

TEST_P(KqPoolMadeTest, TaskMadeInPlaceIsNeitherCopiedNorMoved) {
  const MadeCase& param = GetParam();
  Kq::Thread::KqThreadLoop wrapper;
  wrapper.Start();
  std::atomic<bool> release{!param.busy}, holding{false};
  if (param.busy) {
    ASSERT_EQ(PostTask(&wrapper, [&] {
                holding = true;
                WaitUntil([&] { return release.load(); });
              }),
              0);
    WaitUntil([&] { return holding.load(); });
  }
  Tally tally;
  const bool throws = param.throws;
  if (param.largeCallable) {
    ASSERT_EQ(PostMade(&wrapper, [&tally, throws] { return Counted<512>(&tally, throws); }), 0);
  } else {
    ASSERT_EQ(PostMade(&wrapper, [&tally, throws] { return Counted<16>(&tally, throws); }), 0);
  }
  release = true;
  std::promise<void> done;
  ASSERT_EQ(PostTask(&wrapper, [&] { done.set_value(); }), 0);
  done.get_future().wait();
  EXPECT_EQ(tally.copies.load(), 0);
  EXPECT_EQ(tally.moves.load(), 0);
  EXPECT_EQ(tally.runs.load(), 1);
  EXPECT_EQ(tally.destroyed.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, KqPoolMadeTest,
                         ::testing::Values(MadeCase{"idle", false, false, false}, MadeCase{"busy", false, true, false},
                                           MadeCase{"largeIdle", true, false, false},
                                           MadeCase{"largeBusy", true, true, false},
                                           MadeCase{"throwing", false, true, true},
                                           MadeCase{"largeThrowing", true, true, true}),
                         [](const ::testing::TestParamInfo<MadeCase>& info) { return info.param.name; });

// A stop that does not drain drops what waits behind the running task, the
// wrapper's gathered posts too: those posted with the running one, and those
// posted after it.
TEST(KqPoolTest, WrapperPostsWaitingAtAStopWithoutDrainAreDropped) {
  Kq::Thread::KqThreadLoop wrapper;
  wrapper.Start();
  std::atomic<bool> releaseFirst{false}, release{false}, holding{false};
  std::atomic<int> runs{0};
  // The first task keeps the loop busy while the holder and nine more are
  // posted, so those ten wait together.
  PostTask(&wrapper, [&] { WaitUntil([&] { return releaseFirst.load(); }); });
  PostTask(&wrapper, [&] {
    holding = true;
    WaitUntil([&] { return release.load(); });
  });
  for (int i = 0; i < 9; i++) ASSERT_EQ(PostTask(&wrapper, [&] { runs++; }), 0);
  releaseFirst = true;
  WaitUntil([&] { return holding.load(); });
  for (int i = 0; i < 3; i++) ASSERT_EQ(PostTask(&wrapper, [&] { runs++; }), 0);
  ASSERT_TRUE(wrapper.started.exchange(false));
  std::thread stopper([&] { wrapper.pool->Stop(Kq::Pool::kStopWait); });
  WaitUntil([&] { return wrapper.pool->NextLoop(0)->stopped(); });
  release = true;
  stopper.join();
  wrapper.pool->Fini();
  EXPECT_EQ(runs.load(), 0);
}

TEST(KqPoolTest, PostToWrapperNotStartedIsDropped) {
  Kq::Thread::KqThreadLoop wrapper;
  EXPECT_EQ(PostTask(&wrapper, [] {}), -1);
  EXPECT_EQ(PostTask(static_cast<Kq::Thread::KqThreadLoop*>(nullptr), [] {}), -1);
  EXPECT_EQ(PostTask(static_cast<Loop*>(nullptr), [] {}), -1);
}

}  // namespace
