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
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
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

// A task waiting in a wrapper's queue. The callable lives in the task itself
// when it fits (the exports' tasks, a few texts each, do), so queuing one
// allocates nothing once the queue has grown.
class QueuedTask {
 public:
  // The callable is the result of make(), made in place: a poster that
  // builds its task there copies what the task holds once, into the queue.
  struct MadeBy {};
  template <typename Make>
  QueuedTask(MadeBy, Make&& make) {
    using Target = std::invoke_result_t<Make&>;
    if constexpr (sizeof(Target) <= kInline && alignof(Target) <= alignof(std::max_align_t)) {
      new (storage_) Target(make());
      static const Ops ops{[](void* at) {
                             Target* target = static_cast<Target*>(at);
                             struct Destroyer {
                               Target* target;
                               ~Destroyer() { target->~Target(); }
                             } destroyer{target};
                             (*target)();
                           },
                           [](void* at) { static_cast<Target*>(at)->~Target(); }};
      ops_ = &ops;
    } else {
      *reinterpret_cast<Target**>(storage_) = new Target(make());
      static const Ops ops{[](void* at) {
                             std::unique_ptr<Target> target(*static_cast<Target**>(at));
                             (*target)();
                           },
                           [](void* at) { delete *static_cast<Target**>(at); }};
      ops_ = &ops;
    }
  }
  template <typename F>
  explicit QueuedTask(F&& callable)
      : QueuedTask(MadeBy{}, [&callable]() -> std::decay_t<F> { return std::forward<F>(callable); }) {}
  // Made in place in its chunk and never moved.
  QueuedTask(const QueuedTask&) = delete;
  QueuedTask& operator=(const QueuedTask&) = delete;
  ~QueuedTask() { Release(); }

  // Runs the callable, then destroys it (also when it throws), as a loop
  // does with a task it ran: one call through the table for both.
  void RunAndRelease() {
    const Ops* ops = ops_;
    if (!ops) return;
    ops_ = nullptr;
    ops->runAndDestroy(storage_);
  }
  void Release() {
    if (ops_) ops_->destroy(storage_);
    ops_ = nullptr;
  }

 private:
  static constexpr size_t kInline = 112;
  struct Ops {
    void (*runAndDestroy)(void*);
    void (*destroy)(void*);
  };
  const Ops* ops_ = nullptr;
  alignas(std::max_align_t) unsigned char storage_[kInline];
};

// A run of queued tasks in posting order; chunks are kept for reuse, so a
// queue that grows moves no task and allocates once per chunk at most.
class TaskChunk {
 public:
  static constexpr size_t kTasks = 64;
  static constexpr size_t kAhead = 4;
  // Not defaulted: make_unique would zero the slots first.
  TaskChunk() {}
  TaskChunk(const TaskChunk&) = delete;
  TaskChunk& operator=(const TaskChunk&) = delete;
  ~TaskChunk() { Clear(); }

  bool Full() const { return count_ == kTasks; }
  size_t Size() const { return count_; }
  QueuedTask& At(size_t i) { return *std::launder(reinterpret_cast<QueuedTask*>(slots_ + i * sizeof(QueuedTask))); }
  template <typename Make>
  void PushMade(Make&& make) {
    new (slots_ + count_ * sizeof(QueuedTask)) QueuedTask(QueuedTask::MadeBy{}, make);
    ++count_;
    // The loop's thread read these lines last: asking for them now, a few
    // posts ahead, keeps the wait for them out of the poster's lock release,
    // which waits for every write before it.
    if (count_ + kAhead <= kTasks) PrefetchSlot(count_ + kAhead - 1);
  }
  // The first slots, asked for when the chunk is taken up.
  void PrefetchStart() {
    for (size_t i = 0; i < kAhead; ++i) PrefetchSlot(i);
  }
  void Clear() {
    for (size_t i = 0; i < count_; ++i) At(i).~QueuedTask();
    count_ = 0;
  }

 private:
  // For writing: a plain prefetch would fetch the lines shared and the
  // write would still wait for the other core to let go of them.
  void PrefetchSlot(size_t i) {
    for (size_t line = 0; line < sizeof(QueuedTask); line += 64) {
      const unsigned char* at = slots_ + i * sizeof(QueuedTask) + line;
#if defined(__x86_64__)
      asm volatile("prefetchw %0" : : "m"(*at));
#else
      __builtin_prefetch(at, 1);
#endif
    }
  }

  size_t count_ = 0;
  alignas(QueuedTask) unsigned char slots_[kTasks * sizeof(QueuedTask)];
};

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

  // Queues the task behind those already posted here: 0 when queued, -1
  // when the wrapper's loop is gone or queuing threw.
  template <typename Task>
  int Enqueue(Task&& task) {
    return EnqueueMade([&task]() -> std::decay_t<Task> { return std::forward<Task>(task); });
  }
  // Enqueue of make()'s result, made in its place in the queue.
  template <typename Make>
  int EnqueueMade(Make&& make);

  int32_t threadCount = 1;
  std::string name = "KqThreadLoop";
  std::atomic<bool> started{false};
  std::shared_ptr<Kq::Pool::Mpm> pool;

 private:
  // Posts are gathered here and the loop gets one task that runs all that
  // came meanwhile: a post to a loop still busy with the last ones costs
  // the queue's lock and no scheduler post, allocation or wake. Tasks run
  // one at a time in posting order, as the loop's own tasks do; a task
  // posted straight to the loop (PostTask on a Loop) after one posted here
  // may run before the later ones posted here.
  // Under the queue's lock: whether the drain went onto the loop.
  bool QueueDrainLocked();
  void Drain(Kq::Pool::Loop* loop);

  using Chunks = std::vector<std::unique_ptr<TaskChunk>>;
  std::mutex queueLock_;
  Chunks pending_;
  Chunks spare_;
  bool drainQueued_ = false;
  // Only the loop's thread touches it: the tasks of the drain under way.
  Chunks running_;
  // Under the queue's lock: drains in a row that ran at most a few chunks.
  int quietDrains_ = 0;
};

// The drain goes onto the loop under the queue's lock: a post that found
// one queued knows it is on the loop, so a draining stop that begins after
// the post still runs the task.
template <typename Make>
int KqThreadLoop::EnqueueMade(Make&& make) {
  Chunks dropped;  // let go outside the lock
  try {
    std::lock_guard<std::mutex> guard(queueLock_);
    if (pending_.empty() || pending_.back()->Full()) {
      if (spare_.empty()) {
        pending_.push_back(std::make_unique<TaskChunk>());
      } else {
        pending_.push_back(std::move(spare_.back()));
        spare_.pop_back();
        pending_.back()->PrefetchStart();
      }
    }
    pending_.back()->PushMade(make);
    if (drainQueued_) return 0;
    if (QueueDrainLocked()) {
      drainQueued_ = true;
      return 0;
    }
    // No loop to run them: what waits is dropped, as each post would have been.
    dropped.swap(pending_);
  } catch (...) {
  }
  return -1;
}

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
// goes into the wrapper's queue itself, without first being wrapped in a
// std::function of its own. The loop is held while the wrapper's drain goes
// in: a shutdown may release the pool's loops between the started check and
// the post, and a loop destroyed under a poster that is still signalling it
// is undefined behaviour. A post that comes that late stays queued and goes
// with the wrapper.
template <typename Task>
int PostCallable(Kq::Thread::KqThreadLoop* wrapper, Task&& task) {
  if (!wrapper || !wrapper->Started()) return -1;
  return wrapper->Enqueue(std::forward<Task>(task));
}

// PostCallable of make()'s result, which is made in its place in the queue,
// not moved there.
template <typename Make>
int PostMade(Kq::Thread::KqThreadLoop* wrapper, Make&& make) {
  if (!wrapper || !wrapper->Started()) return -1;
  return wrapper->EnqueueMade(std::forward<Make>(make));
}
