// CpS::Condition: a condition variable used with a CpS::Mutex that the waiter
// holds exactly once (a recursively held mutex is not released by a wait).
// Any thread.
#pragma once

#include <pthread.h>

#include "libcps/Mutex.h"

namespace CpS {

class Condition {
 public:
  Condition();
  virtual ~Condition();

  void Signal();
  // Waits on `mutex`, which the caller has locked; true when the wait
  // returned normally (spurious wake-ups included, as with any condition).
  bool Wait(Mutex* mutex);

  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

 private:
  pthread_cond_t cond_;
};

}  // namespace CpS
