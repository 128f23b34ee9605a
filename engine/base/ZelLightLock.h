// ZelLightLock: a non-recursive lock for short critical sections.
//
// Taking a free lock is one compare-and-swap and releasing it one exchange,
// with no call into the C library; a thread that finds it taken spins
// briefly and then sleeps on the lock word (a futex on Linux, through
// std::atomic wait), so a holder that is preempted costs the waiters no CPU.
// The word is 0 free, 1 held, 2 held with (possibly) sleeping waiters; the
// release wakes one waiter only when it took the word from 2.
//
// Any thread may use it; it is not re-entrant.
#ifndef ZEL_LIGHT_LOCK_H
#define ZEL_LIGHT_LOCK_H

#include <atomic>

typedef struct ZelLightLock
{
    std::atomic<int> word;
} ZelLightLock;

inline void ZelLightLockInit(ZelLightLock *lock)
{
    lock->word.store(0, std::memory_order_relaxed);
}

void ZelLightLockEnterContended_(ZelLightLock *lock);

inline void ZelLightLockEnter(ZelLightLock *lock)
{
    int expected = 0;
    if (!lock->word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        ZelLightLockEnterContended_(lock);
}

inline void ZelLightLockLeave(ZelLightLock *lock)
{
    if (lock->word.exchange(0, std::memory_order_release) == 2)
        lock->word.notify_one();
}

#endif  // ZEL_LIGHT_LOCK_H
