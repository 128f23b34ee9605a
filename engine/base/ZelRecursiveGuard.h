// ZelRecursiveGuard: lets an object be stopped while other threads are
// inside it, where a thread may enter it recursively.
//
// Every entry point enters the guard and leaves it on the way out; the
// stopper waits until every other thread has left, skipping its own entries
// (so a callback may stop its own object). Once stopping has begun no thread
// can enter again; the guard never reopens. Owned by the object it guards;
// any thread may enter and leave.
#ifndef ZEL_RECURSIVE_GUARD_H
#define ZEL_RECURSIVE_GUARD_H

#include "Os/ZelOsSync.h"
#include "ZelAllocator.h"
#include "ZelThreadCountMap.h"
#include "ZelTypes.h"

#define ZEL_RECURSIVE_GUARD_OPEN 0u
#define ZEL_RECURSIVE_GUARD_STOPPING 1u
#define ZEL_RECURSIVE_GUARD_STOPPED 2u

typedef struct ZelRecursiveGuard
{
    ZelOsCriticalSection cs;
    ZelOsSemaphore releaseSemaphore;
    ZelUnordered_ZelUint__ZelUint threadCounts;
    ZelUint32 state;
    ZelUint32 total;         // entries of all threads
    ZelUint32 stopperCount;  // the stopper's own entries
    ZelBool forget;          // drop a thread from the map when its count returns to 0
} ZelRecursiveGuard;

// Returns the guard, or null (also for a null guard or allocator).
ZelRecursiveGuard *ZelRecursiveGuardConstruct(ZelRecursiveGuard *guard, ZelBool forget, ZelAllocator *allocator);
void ZelRecursiveGuardDestruct(ZelRecursiveGuard *guard);
// False once stopping has begun (or when the thread's count cannot be kept).
ZelBool ZelRecursiveGuardEnter(ZelRecursiveGuard *guard);
void ZelRecursiveGuardLeave(ZelRecursiveGuard *guard);
// Stops the guard and waits for the other threads' entries to leave; false
// when already stopping or stopped.
ZelBool ZelRecursiveGuardStopAndWait(ZelRecursiveGuard *guard);
// The calling thread's entry count (created at 0); null when it cannot be made.
ZelUint *ZelRecursiveGuardGetThreadCount(ZelRecursiveGuard *guard);

#endif  // ZEL_RECURSIVE_GUARD_H
