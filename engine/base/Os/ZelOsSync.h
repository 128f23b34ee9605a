// Operating-system locks and semaphores under the engine's primitives.
//
// ZelOsCriticalSection is a recursive mutex: the log, the pools and other
// subsystems re-enter it from callbacks on the owning thread.
// ZelOsSemaphore is a counting semaphore with a maximum count; releasing
// beyond the maximum fails and leaves the count unchanged. Timed waits measure
// their time-out on the engine's monotonic clock (CLOCK_MONOTONIC, so a change
// of the system clock neither shortens nor lengthens them, or the injected
// clock of ZelOsClock.h, on which they end when virtual time reaches their
// deadline). The semaphore also counts the threads waiting on it, so that a
// condition built on it can wake exactly the waiters that are still there.
//
// Both are plain structures owned by their embedder; any thread may use them.
#ifndef ZEL_OS_SYNC_H
#define ZEL_OS_SYNC_H

#include <pthread.h>
#include <time.h>

#include "ZelTypes.h"

typedef struct ZelOsCriticalSection
{
    pthread_mutex_t mutex;
} ZelOsCriticalSection;

// True when the critical section was initialised.
ZelBool ZelOsCriticalSectionInit(ZelOsCriticalSection *cs);
void ZelOsCriticalSectionDelete(ZelOsCriticalSection *cs);
void ZelOsCriticalSectionEnter(ZelOsCriticalSection *cs);
void ZelOsCriticalSectionLeave(ZelOsCriticalSection *cs);

// Largest count of the engine's semaphores.
#define ZEL_OS_SEMAPHORE_MAX_COUNT 32768

// Time-out value that waits without limit.
#define ZEL_OS_WAIT_INFINITE ((ZelUint32)0xFFFFFFFFu)

typedef struct ZelOsSemaphore
{
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    // The count in the low 32 bits, the registered waiters that have not yet
    // taken a count or given up in the high 32 bits: one word, so a release
    // sees in the same step that adds its count whether anybody waits.
    ZelUint64 state;
    ZelInt32 maxCount;
    clockid_t waitClock;  // the clock of the condition and of every deadline
} ZelOsSemaphore;

// True when the semaphore was made with the given initial and maximum counts.
ZelBool ZelOsSemaphoreInit(ZelOsSemaphore *sem, ZelInt32 initialCount, ZelInt32 maxCount);
void ZelOsSemaphoreDestroy(ZelOsSemaphore *sem);
// Adds one to the count; false (count unchanged) when it is at its maximum.
ZelBool ZelOsSemaphoreRelease(ZelOsSemaphore *sem);
// Takes one count, waiting at most timeoutMs milliseconds (ZEL_OS_WAIT_INFINITE:
// no limit, 0: poll). True when a count was taken, false on time-out.
ZelBool ZelOsSemaphoreWait(ZelOsSemaphore *sem, ZelUint32 timeoutMs);
// Takes one count, waiting until the engine's monotonic clock reaches deadline
// (ZEL_TIME_INFINITE: no limit). True when a count was taken.
ZelBool ZelOsSemaphoreWaitUntil(ZelOsSemaphore *sem, ZelTime deadline);
// Counts the caller as a waiter before it waits with
// ZelOsSemaphoreWaitRegistered; lets a caller announce itself under its own
// lock and wait after releasing that lock without losing a release.
void ZelOsSemaphoreAddWaiter(ZelOsSemaphore *sem);
// ZelOsSemaphoreWaitUntil for a caller already counted by AddWaiter.
ZelBool ZelOsSemaphoreWaitRegistered(ZelOsSemaphore *sem, ZelTime deadline);
// Adds one to the count only when a counted waiter is left without one; true
// when it did.
ZelBool ZelOsSemaphoreReleaseToWaiter(ZelOsSemaphore *sem);
// The clock that timed waits are measured on (CLOCK_MONOTONIC).
clockid_t ZelOsSemaphoreGetWaitClock(const ZelOsSemaphore *sem);

#endif  // ZEL_OS_SYNC_H
