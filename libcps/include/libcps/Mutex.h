// CpS::Mutex: the helper library's lock, always recursive (a holder may take
// it again and must release it as often), and CpS::MutexLock, its scoped
// holder. Any thread; waiting is unbounded. Neither is copied or moved.
#pragma once

#include <pthread.h>

namespace CpS {

class Mutex {
 public:
  Mutex();
  // Must not be held when destroyed.
  virtual ~Mutex();

  void Lock();
  void Unlock();

  // The POSIX mutex, for CpS::Condition::Wait.
  pthread_mutex_t* native() { return &mutex_; }

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  pthread_mutex_t mutex_;
};

class MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~MutexLock() { mutex_->Unlock(); }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* mutex_;
};

}  // namespace CpS
