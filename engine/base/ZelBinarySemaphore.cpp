#include "ZelBinarySemaphore.h"

#include "ZelTime.h"

// Time-outs above this many nanoseconds do not fit the system's millisecond
// wait and are waited without limit.
static const ZelTime kLongestFiniteTimeout = (ZelTime)4294967295LL * ZEL_TIME_NS_PER_MS;

static ZelUint32 ZelBinarySemaphoreRoundUpMs_(ZelTime timeout)
{
    ZelTime ms = (timeout + ZEL_TIME_NS_PER_MS - 1) / ZEL_TIME_NS_PER_MS;
    // All ones is the "no limit" value: a finite wait stops one short of it.
    return ms >= (ZelTime)ZEL_OS_WAIT_INFINITE ? ZEL_OS_WAIT_INFINITE - 1 : (ZelUint32)ms;
}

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
        return ZelOsSemaphoreWait(&semaphore->sem, ZEL_OS_WAIT_INFINITE);
    if (timeout <= 0)
        return ZelOsSemaphoreWait(&semaphore->sem, 0);
    return ZelOsSemaphoreWait(&semaphore->sem, ZelBinarySemaphoreRoundUpMs_(timeout));
}

ZelBool ZelBinarySemaphoreWaitUntil(ZelBinarySemaphore *semaphore, ZelTime deadline)
{
    if (deadline == ZEL_TIME_INFINITE)
        return ZelOsSemaphoreWait(&semaphore->sem, ZEL_OS_WAIT_INFINITE);
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (deadline == 0 || now >= deadline)
        return ZelOsSemaphoreWait(&semaphore->sem, 0);
    ZelTime remaining = deadline - now;
    if (remaining > kLongestFiniteTimeout)
        return ZelOsSemaphoreWait(&semaphore->sem, ZEL_OS_WAIT_INFINITE);
    return ZelOsSemaphoreWait(&semaphore->sem, ZelBinarySemaphoreRoundUpMs_(remaining));
}

ZelBool ZelBinarySemaphorePost(ZelBinarySemaphore *semaphore)
{
    // Posting an already posted semaphore fails at its maximum of 1 and
    // leaves it posted; either way the semaphore is now available.
    ZelOsSemaphoreRelease(&semaphore->sem);
    return ZEL_TRUE;
}
