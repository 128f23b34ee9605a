// Process-wide instances made on first use: a double-checked pointer, built
// under one lock and never destroyed (the process's end releases it), so a
// late caller during shutdown still finds it.
#pragma once

#include <atomic>
#include <mutex>

namespace Kq::Base {

template <typename T>
class Singleton {
 public:
  // The made instance's test stays inline at every caller (a hot path may
  // ask for it once a call); the making is out of line.
  static T* Instance() {
    T* instance = instance_.load(std::memory_order_acquire);
    if (__builtin_expect(instance != nullptr, 1)) return instance;
    return Make();
  }

 private:
  [[gnu::noinline]] static T* Make() {
    std::lock_guard<std::mutex> lock(mutex_);
    T* instance = instance_.load(std::memory_order_relaxed);
    if (!instance) {
      instance = new T();
      instance_.store(instance, std::memory_order_release);
    }
    return instance;
  }

  static inline std::atomic<T*> instance_{nullptr};
  static inline std::mutex mutex_;
};

}  // namespace Kq::Base
