#include "ZelLightLock.h"

void ZelLightLockEnterContended_(ZelLightLock *lock)
{
    // A pool's critical section is a few dozen instructions: a short spin
    // usually outlasts it without a system call.
    for (int spin = 0; spin < 64; spin++) {
        int expected = 0;
        if (lock->word.load(std::memory_order_relaxed) == 0 &&
            lock->word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    // From here on the word says "waiters" whenever this thread owns or wants
    // it, so whoever releases it next wakes a sleeper.
    while (lock->word.exchange(2, std::memory_order_acquire) != 0)
        lock->word.wait(2, std::memory_order_relaxed);
}
