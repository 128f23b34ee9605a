#include "ZelRecursiveGuard.h"

#include "ZelThread.h"

ZelRecursiveGuard *ZelRecursiveGuardConstruct(ZelRecursiveGuard *guard, ZelBool forget, ZelAllocator *allocator)
{
    if (!guard || !allocator)
        return nullptr;
    if (!ZelOsCriticalSectionInit(&guard->cs))
        return nullptr;
    if (!ZelOsSemaphoreInit(&guard->releaseSemaphore, 0, ZEL_OS_SEMAPHORE_MAX_COUNT)) {
        ZelOsCriticalSectionDelete(&guard->cs);
        return nullptr;
    }
    if (!ZelUnorderedMapConstruct(ZelUint, ZelUint)(&guard->threadCounts, ZelThreadCountMapHash, 0, allocator,
                                                     allocator)) {
        ZelOsSemaphoreDestroy(&guard->releaseSemaphore);
        ZelOsCriticalSectionDelete(&guard->cs);
        return nullptr;
    }
    guard->state = ZEL_RECURSIVE_GUARD_OPEN;
    guard->total = 0;
    guard->stopperCount = 0;
    guard->forget = forget;
    return guard;
}

void ZelRecursiveGuardDestruct(ZelRecursiveGuard *guard)
{
    if (!guard)
        return;
    ZelUnorderedMapDestruct(ZelUint, ZelUint)(&guard->threadCounts);
    ZelOsSemaphoreDestroy(&guard->releaseSemaphore);
    ZelOsCriticalSectionDelete(&guard->cs);
}

// Map nodes stay where they are until erased, so the count can be handed out
// by reference.
static ZelUint *ZelRecursiveGuardFindOrAdd_(ZelRecursiveGuard *guard, ZelUint threadId)
{
    ZelPair_ZelUint__ZelUint entry = {threadId, 0};
    ZelListNode_ZelPair_ZelUint__ZelUint *node =
        ZelUnorderedMapInsert(ZelUint, ZelUint)(&guard->threadCounts, &entry, nullptr);
    return node ? &ZelUnorderedMapIteratorDeref(ZelUint, ZelUint)(node)->second : nullptr;
}

ZelUint *ZelRecursiveGuardGetThreadCount(ZelRecursiveGuard *guard)
{
    // Taken under the critical section: an insert by another thread may
    // rehash the map while this one walks it.
    ZelOsCriticalSectionEnter(&guard->cs);
    ZelUint *count = ZelRecursiveGuardFindOrAdd_(guard, ZelThreadGetCurrentId());
    ZelOsCriticalSectionLeave(&guard->cs);
    return count;
}

ZelBool ZelRecursiveGuardEnter(ZelRecursiveGuard *guard)
{
    ZelOsCriticalSectionEnter(&guard->cs);
    ZelUint *count = guard->state == ZEL_RECURSIVE_GUARD_OPEN
                         ? ZelRecursiveGuardFindOrAdd_(guard, ZelThreadGetCurrentId())
                         : nullptr;
    if (count) {
        (*count)++;
        guard->total++;
    }
    ZelOsCriticalSectionLeave(&guard->cs);
    return count != nullptr;
}

void ZelRecursiveGuardLeave(ZelRecursiveGuard *guard)
{
    ZelOsCriticalSectionEnter(&guard->cs);
    ZelUint threadId = ZelThreadGetCurrentId();
    ZelListNode_ZelPair_ZelUint__ZelUint *node = ZelUnorderedMapFind(ZelUint, ZelUint)(&guard->threadCounts, &threadId);
    ZelBool release = ZEL_FALSE;
    if (node != ZelUnorderedMapEnd(ZelUint, ZelUint)(&guard->threadCounts)) {
        ZelUint *count = &ZelUnorderedMapIteratorDeref(ZelUint, ZelUint)(node)->second;
        if (*count > 0) {
            if (guard->forget && *count == 1)
                ZelUnorderedMapErase(ZelUint, ZelUint)(&guard->threadCounts, node);
            else
                (*count)--;
            guard->total--;
            release = guard->state == ZEL_RECURSIVE_GUARD_STOPPING && guard->total == guard->stopperCount;
        }
    }
    ZelOsCriticalSectionLeave(&guard->cs);
    if (release)
        ZelOsSemaphoreRelease(&guard->releaseSemaphore);
}

ZelBool ZelRecursiveGuardStopAndWait(ZelRecursiveGuard *guard)
{
    ZelOsCriticalSectionEnter(&guard->cs);
    if (guard->state != ZEL_RECURSIVE_GUARD_OPEN) {
        ZelOsCriticalSectionLeave(&guard->cs);
        return ZEL_FALSE;
    }
    ZelUint threadId = ZelThreadGetCurrentId();
    ZelListNode_ZelPair_ZelUint__ZelUint *node = ZelUnorderedMapFind(ZelUint, ZelUint)(&guard->threadCounts, &threadId);
    guard->stopperCount = node != ZelUnorderedMapEnd(ZelUint, ZelUint)(&guard->threadCounts)
                              ? ZelUnorderedMapIteratorDeref(ZelUint, ZelUint)(node)->second
                              : 0;
    if (guard->stopperCount < guard->total) {
        guard->state = ZEL_RECURSIVE_GUARD_STOPPING;
        ZelOsCriticalSectionLeave(&guard->cs);
        ZelOsSemaphoreWait(&guard->releaseSemaphore, ZEL_OS_WAIT_INFINITE);
        ZelOsCriticalSectionEnter(&guard->cs);
    }
    guard->state = ZEL_RECURSIVE_GUARD_STOPPED;
    ZelOsCriticalSectionLeave(&guard->cs);
    return ZEL_TRUE;
}
