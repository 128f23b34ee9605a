// ZelMutex: the engine's plain lock.
//
// Recursive for the owning thread. It cannot be used with a ZelCondition (use
// ZelConditionLock for that). Owned by its embedder; any thread may lock it.
#ifndef ZEL_MUTEX_H
#define ZEL_MUTEX_H

#include "Os/ZelOsSync.h"
#include "ZelTypes.h"

typedef struct ZelMutex
{
    ZelOsCriticalSection cs;
} ZelMutex;

// Returns the mutex, or null when it cannot be initialised.
ZelMutex *ZelMutexConstruct(ZelMutex *mutex);
void ZelMutexDestruct(ZelMutex *mutex);
void ZelMutexLock(ZelMutex *mutex);
void ZelMutexUnlock(ZelMutex *mutex);

#endif  // ZEL_MUTEX_H
