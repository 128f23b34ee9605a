#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "libcps/Thread.h"

namespace {

class PollingThread : public CpS::Thread {
 public:
  ~PollingThread() override {
    Stop();
    Join();
  }
  std::atomic<int> loops{0};
  std::atomic<bool> ended{false};

 protected:
  void Run() override {
    while (!IsStopping()) loops.fetch_add(1);
    ended = true;
  }
};

TEST(ThreadTest, NeverStartedThreadCountsAsStoppingAndDestroysAtOnce) {
  auto* thread = new PollingThread();
  EXPECT_TRUE(thread->IsStopping());
  thread->Join();
  delete thread;
}

TEST(ThreadTest, RunsUntilStoppedAndJoins) {
  PollingThread thread;
  ASSERT_NE(thread.Start(), 0u);
  EXPECT_FALSE(thread.IsStopping());
  while (thread.loops.load() == 0) {
  }
  thread.Stop();
  EXPECT_TRUE(thread.IsStopping());
  thread.Join();
  EXPECT_TRUE(thread.ended);
  // Restartable after a join.
  thread.ended = false;
  ASSERT_NE(thread.Start(), 0u);
  thread.Stop();
  thread.Join();
  EXPECT_TRUE(thread.ended);
}

// A thread that destroys its own owner joins itself without waiting.
class SelfDestroyingThread : public CpS::Thread {
 public:
  std::mutex* mu = nullptr;
  std::condition_variable* cv = nullptr;
  bool* done = nullptr;

 protected:
  void Run() override {
    std::mutex* m = mu;
    std::condition_variable* c = cv;
    bool* d = done;
    delete this;
    std::lock_guard<std::mutex> lock(*m);
    *d = true;
    c->notify_all();
  }
};

TEST(ThreadTest, ThreadMayJoinItself) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  auto* thread = new SelfDestroyingThread();
  thread->mu = &mu;
  thread->cv = &cv;
  thread->done = &done;
  ASSERT_NE(thread->Start(), 0u);
  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
}

}  // namespace
