// ZelSemaphore: a counting semaphore of the operating system, maximum count
// 32768, waited on without limit.
//
// Owned by its embedder; any thread may wait on or release it.
#ifndef ZEL_SEMAPHORE_H
#define ZEL_SEMAPHORE_H

#include "Os/ZelOsSync.h"
#include "ZelTypes.h"

typedef struct ZelSemaphore
{
    ZelOsSemaphore sem;
} ZelSemaphore;

// Returns the semaphore with initialCount (0 to 32768), or null.
ZelSemaphore *ZelSemaphoreConstruct(ZelSemaphore *semaphore, ZelInt32 initialCount);
void ZelSemaphoreDestruct(ZelSemaphore *semaphore);
// Takes one count, waiting as long as it takes.
void ZelSemaphoreWait(ZelSemaphore *semaphore);
// Adds one; false (count unchanged) at the maximum.
ZelBool ZelSemaphoreRelease(ZelSemaphore *semaphore);

#endif  // ZEL_SEMAPHORE_H
