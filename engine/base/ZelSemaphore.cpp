/*
 * Passes each call on to the system semaphore embedded in the struct. Construct must have returned
 * non-null before a wait or release, and Destruct ends its use.
 */
#include "ZelSemaphore.h"

ZelSemaphore *ZelSemaphoreConstruct(ZelSemaphore *semaphore, ZelInt32 initialCount)
{
    return ZelOsSemaphoreInit(&semaphore->sem, initialCount, ZEL_OS_SEMAPHORE_MAX_COUNT) ? semaphore : nullptr;
}

void ZelSemaphoreDestruct(ZelSemaphore *semaphore)
{
    ZelOsSemaphoreDestroy(&semaphore->sem);
}

void ZelSemaphoreWait(ZelSemaphore *semaphore)
{
    ZelOsSemaphoreWaitUntil(&semaphore->sem, ZEL_TIME_INFINITE);
}

ZelBool ZelSemaphoreRelease(ZelSemaphore *semaphore)
{
    return ZelOsSemaphoreRelease(&semaphore->sem);
}
