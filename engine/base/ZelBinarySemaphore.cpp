#include "ZelBinarySemaphore.h"

#include "ZelTime.h"

// Time-outs beyond this are waited without limit: they lie past any
// deadline the clock can express.
static const ZelTime kLongestFiniteTimeout = ZEL_TIME_MAX / 4;

ZelBinarySemaphore *ZelBinarySemaphoreConstruct(ZelBinarySemaphore *semaphore)
{
    return ZelOsSemaphoreInit(&semaphore->sem, 0, 1) ? semaphore : nullptr;
}

void ZelBinarySemaphoreDestruct(ZelBinarySemaphore *semaphore)
{
    ZelOsSemaphoreDestroy(&semaphore->sem);
}

ZelBool ZelBinarySemaphoreWaitTimeout(ZelBinarySemaphore *semaphore, ZelTime timeout)
{
    if (timeout == ZEL_TIME_INFINITE || timeout > kLongestFiniteTimeout)
        return ZelOsSemaphoreWaitUntil(&semaphore->sem, ZEL_TIME_INFINITE);
    if (timeout <= 0)
        return ZelOsSemaphoreWaitUntil(&semaphore->sem, 0);
    // The system waits in whole milliseconds, rounded up.
    ZelTime rounded = (timeout + ZEL_TIME_NS_PER_MS - 1) / ZEL_TIME_NS_PER_MS * ZEL_TIME_NS_PER_MS;
    return ZelOsSemaphoreWaitUntil(&semaphore->sem, ZelTimeGetCurrentMonotonicTime() + rounded);
}

ZelBool ZelBinarySemaphoreWaitUntil(ZelBinarySemaphore *semaphore, ZelTime deadline)
{
    if (deadline == ZEL_TIME_INFINITE)
        return ZelOsSemaphoreWaitUntil(&semaphore->sem, ZEL_TIME_INFINITE);
    if (deadline <= 0)
        return ZelOsSemaphoreWaitUntil(&semaphore->sem, 0);
    return ZelOsSemaphoreWaitUntil(&semaphore->sem, deadline);
}

ZelBool ZelBinarySemaphorePost(ZelBinarySemaphore *semaphore)
{
    // Posting an already posted semaphore fails at its maximum of 1 and
    // leaves it posted; either way the semaphore is now available.
    ZelOsSemaphoreRelease(&semaphore->sem);
    return ZEL_TRUE;
}
