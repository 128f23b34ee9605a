#include "libcps/Thread.h"

#include <mutex>

namespace CpS {

Thread::Thread() : stopCounter_(-1) {}

Thread::~Thread() {
  stopCounter_.fetch_add(1);
  Join();
}

void Thread::Stop() { stopCounter_.fetch_add(1); }

uintptr_t Thread::Start() {
  stopCounter_.store(0);
  // The new thread waits at the gate until the handle is stored: its Run may
  // destroy this object, after which Start must not touch it.
  std::lock_guard<std::mutex> gate(startGate_);
  pthread_t handle;
  if (pthread_create(&handle, nullptr, &Thread::ThreadProc, this) != 0) return 0;
  handle_ = handle;
  hasThread_ = true;
  // pthread_t is an opaque value; any non-zero stand-in serves as the handle.
  const uintptr_t value = static_cast<uintptr_t>(handle);
  return value ? value : 1;
}

bool Thread::IsStopping() const {
  // The running thread only waits for the counter to turn positive, so a
  // relaxed read is enough.
  const int32_t counter = stopCounter_.load(std::memory_order_relaxed);
  return counter > 0 || counter == -1;
}

void Thread::Join() {
  if (!hasThread_) return;
  if (pthread_equal(pthread_self(), handle_)) {
    // Joining itself would deadlock: let the thread's resources go when it ends.
    pthread_detach(handle_);
  } else {
    pthread_join(handle_, nullptr);
  }
  handle_ = pthread_t{};
  hasThread_ = false;
}

void* Thread::ThreadProc(void* self) {
  Thread* thread = static_cast<Thread*>(self);
  { std::lock_guard<std::mutex> gate(thread->startGate_); }
  thread->Run();
  return nullptr;
}

}  // namespace CpS
