#include "ZelCallbackGuard.h"

#include "ZelThread.h"

ZelCallbackGuard *ZelCallbackGuardConstruct(ZelCallbackGuard *guard, ZelAllocator *allocator)
{
    if (!guard || !allocator)
        return nullptr;
    if (!ZelConditionLockConstruct(&guard->lock))
        return nullptr;
    if (!ZelConditionConstruct(&guard->idle, &guard->lock)) {
        ZelConditionLockDestruct(&guard->lock);
        return nullptr;
    }
    if (!ZelUnorderedMapConstruct(ZelUint, ZelUint)(&guard->otherThreads, ZelThreadCountMapHash, 0, allocator,
                                                     allocator)) {
        ZelConditionDestruct(&guard->idle);
        ZelConditionLockDestruct(&guard->lock);
        return nullptr;
    }
    guard->activeCount = 0;
    guard->disabled = ZEL_FALSE;
    guard->firstThread = 0;
    guard->firstThreadCount = 0;
    return guard;
}

void ZelCallbackGuardDestruct(ZelCallbackGuard *guard)
{
    // A caller leaving last wakes the one waiting for idleness from inside
    // its locked section and only then lets go of the lock; taking the lock
    // once more waits until it has, before the lock is destroyed.
    ZelConditionLockLock(&guard->lock);
    ZelConditionLockUnlock(&guard->lock);
    ZelUnorderedMapDestruct(ZelUint, ZelUint)(&guard->otherThreads);
    ZelConditionDestruct(&guard->idle);
    ZelConditionLockDestruct(&guard->lock);
}

ZelBool ZelCallbackGuardEnter(ZelCallbackGuard *guard)
{
    ZelThreadId self = ZelThreadGetCurrentId();
    ZelBool entered = ZEL_TRUE;
    ZelConditionLockLock(&guard->lock);
    if (guard->disabled) {
        entered = ZEL_FALSE;
    } else if (guard->activeCount++ == 0) {
        guard->firstThread = self;
        guard->firstThreadCount = 1;
    } else if (ZelThreadIdEqual(guard->firstThread, self)) {
        guard->firstThreadCount++;
    } else {
        ZelPair_ZelUint__ZelUint entry = {self, 0};
        ZelListNode_ZelPair_ZelUint__ZelUint *node =
            ZelUnorderedMapInsert(ZelUint, ZelUint)(&guard->otherThreads, &entry, nullptr);
        if (node) {
            ZelUnorderedMapIteratorDeref(ZelUint, ZelUint)(node)->second++;
        } else {
            guard->activeCount--;
            entered = ZEL_FALSE;
        }
    }
    ZelConditionLockUnlock(&guard->lock);
    return entered;
}

void ZelCallbackGuardLeave(ZelCallbackGuard *guard)
{
    ZelThreadId self = ZelThreadGetCurrentId();
    ZelConditionLockLock(&guard->lock);
    if (guard->activeCount > 0) {
        guard->activeCount--;
        if (ZelThreadIdEqual(guard->firstThread, self)) {
            if (guard->firstThreadCount > 0)
                guard->firstThreadCount--;
        } else {
            ZelUint key = self;
            ZelListNode_ZelPair_ZelUint__ZelUint *node =
                ZelUnorderedMapFind(ZelUint, ZelUint)(&guard->otherThreads, &key);
            if (node != ZelUnorderedMapEnd(ZelUint, ZelUint)(&guard->otherThreads)) {
                ZelUint *count = &ZelUnorderedMapIteratorDeref(ZelUint, ZelUint)(node)->second;
                if (*count <= 1)
                    ZelUnorderedMapErase(ZelUint, ZelUint)(&guard->otherThreads, node);
                else
                    (*count)--;
            }
        }
        if (guard->disabled && guard->activeCount == 0)
            ZelConditionNotifyAll(&guard->idle);
    }
    ZelConditionLockUnlock(&guard->lock);
}

// Under the guard lock.
static ZelBool ZelCallbackGuardIsInside_(ZelCallbackGuard *guard, ZelThreadId self)
{
    if (guard->activeCount == 0)
        return ZEL_FALSE;
    if (ZelThreadIdEqual(guard->firstThread, self) && guard->firstThreadCount > 0)
        return ZEL_TRUE;
    ZelUint key = self;
    return ZelUnorderedMapFind(ZelUint, ZelUint)(&guard->otherThreads, &key) !=
           ZelUnorderedMapEnd(ZelUint, ZelUint)(&guard->otherThreads);
}

ZelBool ZelCallbackGuardIsCurrentThreadInside(ZelCallbackGuard *guard)
{
    ZelConditionLockLock(&guard->lock);
    ZelBool inside = ZelCallbackGuardIsInside_(guard, ZelThreadGetCurrentId());
    ZelConditionLockUnlock(&guard->lock);
    return inside;
}

void ZelCallbackGuardDisableAndWait(ZelCallbackGuard *guard)
{
    ZelThreadId self = ZelThreadGetCurrentId();
    ZelConditionLockLock(&guard->lock);
    guard->disabled = ZEL_TRUE;
    if (guard->activeCount > 0 && !ZelCallbackGuardIsInside_(guard, self)) {
        while (guard->disabled && guard->activeCount > 0)
            ZelConditionWait(&guard->idle);
    }
    ZelConditionLockUnlock(&guard->lock);
}

void ZelCallbackGuardEnable(ZelCallbackGuard *guard)
{
    ZelConditionLockLock(&guard->lock);
    guard->disabled = ZEL_FALSE;
    ZelConditionNotifyAll(&guard->idle);
    ZelConditionLockUnlock(&guard->lock);
}

ZelBool ZelCallbackGuardIsDisabled(ZelCallbackGuard *guard)
{
    ZelConditionLockLock(&guard->lock);
    ZelBool disabled = guard->disabled;
    ZelConditionLockUnlock(&guard->lock);
    return disabled;
}
