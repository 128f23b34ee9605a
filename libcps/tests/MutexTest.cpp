#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "libcps/Condition.h"
#include "libcps/Mutex.h"

namespace {

bool TakenByAnotherThread(CpS::Mutex& mutex) {
  bool taken = false;
  std::thread other([&] {
    taken = pthread_mutex_trylock(mutex.native()) == 0;
    if (taken) mutex.Unlock();
  });
  other.join();
  return taken;
}

TEST(MutexTest, RecursiveLockIsFreeAfterMatchingUnlocks) {
  CpS::Mutex mutex;
  mutex.Lock();
  mutex.Lock();
  mutex.Unlock();
  EXPECT_FALSE(TakenByAnotherThread(mutex));
  mutex.Unlock();
  EXPECT_TRUE(TakenByAnotherThread(mutex));
}

TEST(MutexTest, ScopedLockUnlocksWhenLeftByException) {
  CpS::Mutex mutex;
  try {
    CpS::MutexLock lock(&mutex);
    {
      CpS::MutexLock nested(&mutex);
    }
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(TakenByAnotherThread(mutex));
}

TEST(MutexTest, ConditionWakesWaiter) {
  CpS::Mutex mutex;
  CpS::Condition condition;
  bool ready = false;
  std::thread waiter([&] {
    CpS::MutexLock lock(&mutex);
    while (!ready) ASSERT_TRUE(condition.Wait(&mutex));
  });
  {
    CpS::MutexLock lock(&mutex);
    ready = true;
    condition.Signal();
  }
  waiter.join();
  EXPECT_TRUE(ready);
}

}  // namespace
