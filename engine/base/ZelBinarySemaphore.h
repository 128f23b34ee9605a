// ZelBinarySemaphore: a semaphore of count 0 or 1 with timed waits.
//
// Waits are measured on the engine's monotonic clock; under an injected
// (virtual) clock they end when virtual time reaches their deadline. Owned by its embedder; any
// thread may post or wait.
#ifndef ZEL_BINARY_SEMAPHORE_H
#define ZEL_BINARY_SEMAPHORE_H

#include "Os/ZelOsSync.h"
#include "ZelTypes.h"

typedef struct ZelBinarySemaphore
{
    ZelOsSemaphore sem;
} ZelBinarySemaphore;

// Returns the semaphore (count 0), or null.
ZelBinarySemaphore *ZelBinarySemaphoreConstruct(ZelBinarySemaphore *semaphore);
void ZelBinarySemaphoreDestruct(ZelBinarySemaphore *semaphore);
// True when obtained within timeout (ZEL_TIME_INFINITE waits without limit;
// 0 polls; other values round up to whole milliseconds).
ZelBool ZelBinarySemaphoreWaitTimeout(ZelBinarySemaphore *semaphore, ZelTime timeout);
// True when obtained before the monotonic deadline.
ZelBool ZelBinarySemaphoreWaitUntil(ZelBinarySemaphore *semaphore, ZelTime deadline);
// Sets the count to 1; true in every case.
ZelBool ZelBinarySemaphorePost(ZelBinarySemaphore *semaphore);

#endif  // ZEL_BINARY_SEMAPHORE_H
