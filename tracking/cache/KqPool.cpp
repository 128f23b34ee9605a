#include "KqPool.h"

#include <algorithm>
#include <utility>

namespace Kq::Pool {

using Kq::Common::ModuleState;

Mpm::~Mpm() {
  for (auto& thread : threads_)
    if (thread && thread->joinable()) thread->detach();
  threads_.clear();
  guards_.clear();
  loops_.clear();
}

void Mpm::AddLoopsLocked() {
  const int wanted = std::min(loopLimit_, std::max(threadCount_, 1));
  while (static_cast<int>(loops_.size()) < wanted) {
    auto loop = std::make_shared<Loop>(threadCount_);
    guards_.push_back(std::make_shared<Loop::work>(*loop));
    loops_.push_back(std::move(loop));
  }
}

int Mpm::Configure(int threadCount, int spare, int loopLimit, const char* name) {
  if (GetState() != ModuleState::Created) return -1;
  boost::lock_guard<boost::recursive_mutex> lock(lock_);
  SetState(ModuleState::Initialising);
  if (name) SetName(name);
  threadCount_ = threadCount;
  spare_ = spare;
  loopLimit_ = loopLimit;
  cursor_ = 0;
  AddLoopsLocked();
  SetState(ModuleState::Initialised);
  return 0;
}

int Mpm::StartThreads(const std::function<void()>* first) {
  if (GetState() != ModuleState::Initialised) return 0;
  boost::lock_guard<boost::recursive_mutex> lock(lock_);
  SetState(ModuleState::Starting);
  cursor_ = 0;
  AddLoopsLocked();
  SetState(ModuleState::Running);
  if (loops_.empty()) return 0;
  for (int k = static_cast<int>(threads_.size()); k < threadCount_; k++) {
    // The thread holds its loop too, so that a loop released by Fini after
    // a stop that did not wait outlives the thread still leaving it.
    std::shared_ptr<Loop> loop = loops_[static_cast<size_t>(k) % loops_.size()];
    std::shared_ptr<boost::thread> thread;
    if (first)
      thread = std::make_shared<boost::thread>([this, loop, f = *first] { RunLoopWith(loop.get(), f); });
    else
      thread = std::make_shared<boost::thread>([this, loop] { RunLoop(loop.get()); });
    threads_.push_back(std::move(thread));
  }
  return 0;
}

int Mpm::Start() { return StartThreads(nullptr); }

int Mpm::StartWith(std::function<void()> first) {
  if (!first) return -1;
  return StartThreads(&first);
}

void Mpm::RunLoopWith(Loop* loop, std::function<void()> first) {
  try {
    first();
  } catch (...) {
  }
  RunLoop(loop);
}

// A thread that reaches its loop only after a draining stop began still
// runs it: that stop waits for the queue to run empty, and on a loaded
// machine a pool started just before its stop may not have reached this
// point yet. Under any other stop the queue is dropped.
void Mpm::RunLoop(Loop* loop) {
  for (;;) {
    const int state = GetState();
    if (state != ModuleState::Running && !(state == ModuleState::Stopping && draining_.load())) return;
    try {
      loop->run();
      return;
    } catch (...) {
      // A throwing task must not take the queue behind it down with it; a
      // stopped loop stays stopped.
      if (loop->stopped()) return;
    }
  }
}

Loop* Mpm::NextLoop(int) { return NextLoopShared().get(); }

std::shared_ptr<Loop> Mpm::NextLoopShared() {
  boost::lock_guard<boost::recursive_mutex> lock(lock_);
  if (loops_.empty()) return nullptr;
  if (cursor_ < 0 || cursor_ >= static_cast<int>(loops_.size())) cursor_ = 0;
  std::shared_ptr<Loop> loop = loops_[static_cast<size_t>(cursor_)];
  cursor_ = (cursor_ + 1) % static_cast<int>(loops_.size());
  return loop;
}

int Mpm::NextLoopInto(Loop** loop, int unused) {
  if (loop) *loop = NextLoop(unused);
  return 0;
}

// Waits outside the lock: a task still running on one of the threads may
// call NextLoop (or anything else locked) and must not deadlock the stop.
int Mpm::Join(int milliseconds) {
  std::vector<std::shared_ptr<boost::thread>> threads;
  {
    boost::lock_guard<boost::recursive_mutex> lock(lock_);
    threads = threads_;
  }
  for (auto& thread : threads) {
    if (!thread->joinable()) continue;
    if (milliseconds < 0)
      thread->join();
    else
      thread->try_join_for(boost::chrono::milliseconds(milliseconds));
  }
  return 0;
}

int Mpm::Stop(int flags) {
  const int state = GetState();
  if (state == ModuleState::Stopped || state == ModuleState::Stopping) return 0;
  draining_ = (flags & kStopDrain) != 0;
  SetState(ModuleState::Stopping);
  try {
    {
      boost::lock_guard<boost::recursive_mutex> lock(lock_);
      guards_.clear();
      if (!(flags & kStopDrain)) {
        for (auto& loop : loops_) loop->stop();
        for (auto& thread : threads_) thread->interrupt();
      }
    }
    if (flags & (kStopWait | kStopDrain | kStopWaitBriefly)) Join((flags & kStopWaitBriefly) ? 1000 : -1);
    boost::lock_guard<boost::recursive_mutex> lock(lock_);
    for (auto& thread : threads_)
      if (thread->joinable()) thread->detach();
  } catch (...) {
    // A join from one of the pool's own threads (deadlock) lands here; the
    // pool still stops.
  }
  SetState(ModuleState::Stopped);
  return 0;
}

int Mpm::Uninit() {
  if (GetState() != ModuleState::Stopped) return 0;
  boost::lock_guard<boost::recursive_mutex> lock(lock_);
  for (auto& thread : threads_)
    if (thread->joinable()) thread->detach();
  threads_.clear();
  guards_.clear();
  loops_.clear();
  cursor_ = 0;
  SetState(ModuleState::Created);
  return 0;
}

int Mpm::Run() {
  Loop* loop = nullptr;
  {
    boost::lock_guard<boost::recursive_mutex> lock(lock_);
    if (loops_.empty()) return -1;
    loop = loops_.front().get();
  }
  RunLoop(loop);
  return 0;
}

namespace {
std::atomic<Mpm*> g_asyncLoader{nullptr};
}  // namespace

Mpm* AsyncLoader() {
  // Never destroyed: its thread runs until the process ends.
  static Mpm* const pool = [] {
    auto* made = new Mpm();
    made->Configure(1, 1, 1, "AsyncLoader");
    made->Start();
    g_asyncLoader = made;
    return made;
  }();
  return pool;
}

void StopAsyncLoader() {
  if (Mpm* pool = g_asyncLoader.load()) pool->Stop(kStopWaitBriefly);
}

}  // namespace Kq::Pool

namespace Kq::Thread {

void KqThreadLoop::Start() {
  threadCount = 1;
  name = "KqThreadLoop";
  pool = std::make_shared<Kq::Pool::Mpm>();
  pool->Configure(1, 1, 1, "KqThreadLoop");
  pool->Start();
  started.exchange(true);
}

KqThreadLoop::~KqThreadLoop() {
  if (started.load() && pool) {
    pool->Stop(Kq::Pool::kStopWait);
    pool->Fini();
  }
  pool.reset();
}

bool KqThreadLoop::QueueDrainLocked() {
  const std::shared_ptr<Kq::Pool::Mpm> held = pool;
  const std::shared_ptr<Kq::Pool::Loop> loop = held ? held->NextLoopShared() : nullptr;
  if (!loop) return false;
  try {
    Kq::Pool::Loop* target = loop.get();
    loop->post([this, target] { Drain(target); });
    return true;
  } catch (...) {
    return false;
  }
}

// Posts that come while this runs gather for the next drain, which this
// one queues behind whatever else the loop holds by then: from the loop's
// own thread that needs no wake, so a loop kept busy is never woken, and
// never keeps the loop's other tasks waiting. A throwing task does not take
// the ones behind it down; a stopped loop runs no more.
void KqThreadLoop::Drain(Kq::Pool::Loop* loop) {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    running_.swap(pending_);
  }
  // Only the pool's stop stops its loop, and it leaves the running state
  // first: while the pool runs, the loop's own test (a lock each time) is
  // not needed.
  Kq::Pool::Mpm* const owner = pool.get();
  bool stopped = false;
  for (const std::unique_ptr<TaskChunk>& chunk : running_) {
    for (size_t i = 0; i < chunk->Size() && !stopped; ++i) {
      if ((!owner || owner->GetState() != Kq::Common::ModuleState::Running) && loop->stopped()) {
        stopped = true;
        break;
      }
      try {
        chunk->At(i).RunAndRelease();
      } catch (...) {
      }
    }
    chunk->Clear();
  }
  // The chunks serve the next posts. A chunk made anew costs its poster
  // the first touch of each of its pages, and posts that come in bursts
  // would pay that again at every burst: once the loop has caught up, a
  // backlog's chunks (up to 8 MB) stay until kQuietDrains drains in a row
  // needed no more than the few always kept.
  constexpr size_t kSpareChunks = 16;
  constexpr size_t kMostSpareChunks = 1024;
  constexpr int kQuietDrains = 64;
  Chunks surplus;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    quietDrains_ = running_.size() > kSpareChunks ? 0 : quietDrains_ + 1;
    for (std::unique_ptr<TaskChunk>& chunk : running_) spare_.push_back(std::move(chunk));
    running_.clear();
    if (pending_.empty()) {
      const size_t kept = quietDrains_ >= kQuietDrains ? kSpareChunks : kMostSpareChunks;
      while (spare_.size() > kept) {
        surplus.push_back(std::move(spare_.back()));
        spare_.pop_back();
      }
      drainQueued_ = false;
      return;
    }
  }
  try {
    loop->post([this, loop] { Drain(loop); });
  } catch (...) {
    Chunks dropped;
    std::lock_guard<std::mutex> guard(queueLock_);
    dropped.swap(pending_);
    drainQueued_ = false;
  }
}

}  // namespace Kq::Thread

int PostTask(Kq::Pool::Loop* loop, const std::function<void()>& task) {
  if (!loop) return -1;
  try {
    loop->post(task);
    return 0;
  } catch (...) {
    return -1;
  }
}

int PostTask(Kq::Thread::KqThreadLoop* wrapper, const std::function<void()>& task) {
  return PostCallable(wrapper, task);
}

int PostTask(Kq::Pool::Loop* loop, std::function<void()>&& task) {
  if (!loop) return -1;
  try {
    loop->post(std::move(task));
    return 0;
  } catch (...) {
    return -1;
  }
}

int PostTask(Kq::Thread::KqThreadLoop* wrapper, std::function<void()>&& task) {
  return PostCallable(wrapper, std::move(task));
}
