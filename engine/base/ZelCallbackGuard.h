// ZelCallbackGuard: lets an object be torn down while socket and timer
// threads may be inside its callbacks.
//
// Each callback enters the guard first (and skips its work when refused) and
// leaves it at the end. Disable-and-wait refuses new entries and waits until
// no callback runs, except when the caller is itself inside a callback of the
// object (it then returns at once). The first entering thread is counted
// outside the map, so the usual single-threaded path neither hashes nor
// allocates. Owned by the object; any thread may enter and leave.
#ifndef ZEL_CALLBACK_GUARD_H
#define ZEL_CALLBACK_GUARD_H

#include "ZelAllocator.h"
#include "ZelCondition.h"
#include "ZelThreadCountMap.h"
#include "ZelTypes.h"

typedef struct ZelCallbackGuard
{
    ZelConditionLock lock;
    ZelCondition idle;  // notified when the guard empties while disabled, or is enabled
    ZelUint32 activeCount;
    ZelBool disabled;
    ZelThreadId firstThread;
    ZelUint32 firstThreadCount;
    ZelUnordered_ZelUint__ZelUint otherThreads;
} ZelCallbackGuard;

// Returns the guard, enabled, or null.
ZelCallbackGuard *ZelCallbackGuardConstruct(ZelCallbackGuard *guard, ZelAllocator *allocator);
void ZelCallbackGuardDestruct(ZelCallbackGuard *guard);
// False while disabled (or when the thread's count cannot be kept).
ZelBool ZelCallbackGuardEnter(ZelCallbackGuard *guard);
void ZelCallbackGuardLeave(ZelCallbackGuard *guard);
void ZelCallbackGuardDisableAndWait(ZelCallbackGuard *guard);
void ZelCallbackGuardEnable(ZelCallbackGuard *guard);
ZelBool ZelCallbackGuardIsDisabled(ZelCallbackGuard *guard);
ZelBool ZelCallbackGuardIsCurrentThreadInside(ZelCallbackGuard *guard);
// The calling thread is inside the guard and the guard is enabled.
static inline ZelBool ZelCallbackGuardIsEntered(ZelCallbackGuard *guard)
{
    return !ZelCallbackGuardIsDisabled(guard) && ZelCallbackGuardIsCurrentThreadInside(guard);
}

#endif  // ZEL_CALLBACK_GUARD_H
