#include "KqThreadLoops.h"

#include <atomic>
#include <mutex>

WorkLoopHolder::WorkLoopHolder()
    : event_(std::make_unique<Kq::Thread::KqThreadLoop>()), store_(std::make_unique<Kq::Thread::KqThreadLoop>()) {
  event_->Start();
  store_->Start();
}

WorkLoopHolder* WorkLoopHolder::Instance() {
  static std::mutex lock;
  static std::atomic<WorkLoopHolder*> instance{nullptr};
  WorkLoopHolder* holder = instance.load(std::memory_order_acquire);
  if (holder) return holder;
  std::lock_guard<std::mutex> guard(lock);
  holder = instance.load(std::memory_order_relaxed);
  if (!holder) {
    holder = new WorkLoopHolder();
    instance.store(holder, std::memory_order_release);
  }
  return holder;
}

void WorkLoopHolder::Stop(int flags, const std::function<void()>& lastEventTask) {
  for (Kq::Thread::KqThreadLoop* loop : {event_.get(), store_.get()}) {
    if (!loop->started.exchange(false) || !loop->pool) continue;
    // Behind the posts the wrapper still holds, which a task straight on the
    // loop could overtake.
    if (loop == event_.get() && lastEventTask) loop->Enqueue(lastEventTask);
    loop->pool->Stop(flags);
    loop->pool->Fini();
  }
}

PageLoopHolder::PageLoopHolder() : page_(std::make_unique<Kq::Thread::KqThreadLoop>()) { page_->Start(); }

PageLoopHolder* PageLoopHolder::Instance() {
  static std::mutex lock;
  static std::atomic<PageLoopHolder*> instance{nullptr};
  PageLoopHolder* holder = instance.load(std::memory_order_acquire);
  if (holder) return holder;
  std::lock_guard<std::mutex> guard(lock);
  holder = instance.load(std::memory_order_relaxed);
  if (!holder) {
    holder = new PageLoopHolder();
    instance.store(holder, std::memory_order_release);
  }
  return holder;
}
