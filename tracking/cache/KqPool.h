// The SDK's worker pools: `Kq::Pool::Mpm` is a pool of asio loops and the
// threads that run them; `Kq::Thread::KqThreadLoop` wraps a pool of one loop
// and one thread, the form in which the SDK uses pools; `PostTask` queues a
// task on a loop.
//
// Each loop is run by one thread, so the tasks of a loop run one at a time in
// posting order. The pool's recursive lock guards its life-cycle and the
// loop cursor; threads are waited for outside it, so a task of a stopping
// pool may still call into the pool. The pool owns its loops: a loop pointer
// from NextLoop is valid until Fini.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "KqModule.h"

namespace Kq::Pool {

using Loop = boost::asio::io_service;

// Stop flags.
inline constexpr int kStopWait = 1;       // wait for the threads
inline constexpr int kStopDrain = 2;      // let the queues run empty first
inline constexpr int kStopWaitBriefly = 4;  // wait at most 1000 ms per thread

class Mpm : public Kq::Common::Module {
 public:
  Mpm() = default;
  ~Mpm() override;

  int Uninit() override;
  int Start() override;
  int Stop(int flags) override;
  int Run() override;

  virtual int Configure(int threadCount, int spare, int loopLimit, const char* name);  // slot 14
  virtual int StartWith(std::function<void()> first);                                  // slot 15
  virtual int Join(int milliseconds);                                                   // slot 16
  virtual void RunLoopWith(Loop* loop, std::function<void()> first);                   // slot 17
  virtual void RunLoop(Loop* loop);                                                     // slot 18
  virtual Loop* NextLoop(int unused);                                                   // slot 19
  virtual int NextLoopInto(Loop** loop, int unused);                                    // slot 20

  // NextLoop's loop, held by the caller too, so that it outlives a Fini
  // that runs while the caller still uses it.
  std::shared_ptr<Loop> NextLoopShared();

 private:
  void AddLoopsLocked();
  int StartThreads(const std::function<void()>* first);

  std::vector<std::shared_ptr<Loop>> loops_;
  std::vector<std::shared_ptr<Loop::work>> guards_;
  std::vector<std::shared_ptr<boost::thread>> threads_;
  // Whether the stop under way lets the queues run empty.
  std::atomic<bool> draining_{false};
  int32_t cursor_ = 0;
  int32_t threadCount_ = 0;
  int32_t spare_ = 0;
  int32_t loopLimit_ = 0;
  boost::recursive_mutex lock_;
};

// The error reports' own pool (1 thread, 1 loop, "AsyncLoader"), made and
// started on the first call; it lives until the process ends.
Mpm* AsyncLoader();
// The SDK's shutdown: reports not yet sent are dropped and the pool's
// thread is waited for (at most about a second); later reports are queued
// and never sent. Nothing when the pool was never made.
void StopAsyncLoader();

}  // namespace Kq::Pool

namespace Kq::Thread {

class KqThreadLoop {
 public:
  KqThreadLoop() = default;
  ~KqThreadLoop();
  KqThreadLoop(const KqThreadLoop&) = delete;
  KqThreadLoop& operator=(const KqThreadLoop&) = delete;

  // Makes the pool (1 thread, 1 loop, "KqThreadLoop") and starts it; called
  // once by the owner right after construction.
  void Start();

  bool Started() const { return started.load(); }
  const std::shared_ptr<Kq::Pool::Mpm>& Pool() const { return pool; }

  int32_t threadCount = 1;
  std::string name = "KqThreadLoop";
  std::atomic<bool> started{false};
  std::shared_ptr<Kq::Pool::Mpm> pool;
};

}  // namespace Kq::Thread

// Queues a copy of the task on the loop: 0 when queued, -1 for a null loop or
// when queuing threw. Never throws.
int PostTask(Kq::Pool::Loop* loop, const std::function<void()>& task);

// The posting path of every caller: the wrapper's next loop when the wrapper
// exists and has started, else -1 (the task is dropped).
int PostTask(Kq::Thread::KqThreadLoop* wrapper, const std::function<void()>& task);

// The same for a task the caller hands over (a temporary, or moved): it goes
// into the loop's queue as it is, without a copy of what it holds.
int PostTask(Kq::Pool::Loop* loop, std::function<void()>&& task);
int PostTask(Kq::Thread::KqThreadLoop* wrapper, std::function<void()>&& task);

// PostTask (wrapper, task) for any callable the caller hands over: the task
// goes into the loop's queue record itself, without first being wrapped in a
// std::function of its own (one allocation a post instead of two).
// The loop is held while the task goes in: a shutdown may release the
// pool's loops between the started check and the post, and a loop destroyed
// under a poster that is still signalling it is undefined behaviour. A post
// that comes that late stays queued in the released loop and goes with it.
template <typename Task>
int PostCallable(Kq::Thread::KqThreadLoop* wrapper, Task&& task) {
  if (!wrapper || !wrapper->Started()) return -1;
  const std::shared_ptr<Kq::Pool::Mpm> pool = wrapper->Pool();
  if (!pool) return -1;
  const std::shared_ptr<Kq::Pool::Loop> loop = pool->NextLoopShared();
  if (!loop) return -1;
  try {
    loop->post(std::forward<Task>(task));
    return 0;
  } catch (...) {
    return -1;
  }
}
