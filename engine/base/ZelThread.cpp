/*
 * Runs engine threads: a record is filled and its system thread made suspended, a start lets it
 * go, and a trampoline on the new thread publishes the record thread-locally, enters COM, runs the
 * entry and then the exit callbacks. The state field leads start, join and destruct through
 * created, started and joined. The exit callbacks sit in one process-wide list under a lock, which
 * must be initialized before a callback can be registered. Sleeps go to the system, or to a timed
 * semaphore wait when the clock is virtual.
 */
#include "ZelThread.h"

#include <string.h>

#include "Os/ZelOsClock.h"
#include "Os/ZelOsSync.h"
#include "Os/ZelOsThread.h"
#include "ZelAllocator.h"
#include "ZelCom.h"

// The calling thread's record; written only by the thread itself.
static thread_local ZelThread *t_currentThread = nullptr;

// Function and key together identify a registration, so one function may be registered with
// several keys.
typedef struct ZelThreadExitNode
{
    struct ZelThreadExitNode *next;
    ZelThreadExitCallback function;
    void *key;
} ZelThreadExitNode;

static ZelOsCriticalSection s_exitLock;
// While false, registering and unregistering fail and threads end without running callbacks.
static ZelBool s_exitLockValid = ZEL_FALSE;
static ZelThreadExitNode *s_exitHead = nullptr;
// Lets a new node go to the end in one step, so callbacks run in the order they were registered.
static ZelThreadExitNode *s_exitTail = nullptr;

// Copies the list under its lock and calls each callback without it, so a
// callback may register or unregister callbacks.
static void ZelThreadRunExitCallbacks_(ZelThread *thread)
{
    if (!s_exitLockValid)
        return;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelOsCriticalSectionEnter(&s_exitLock);
    ZelUint32 count = 0;
    for (ZelThreadExitNode *n = s_exitHead; n; n = n->next)
        count++;
    ZelThreadExitNode *copy = nullptr;
    if (count > 0) {
        copy = (ZelThreadExitNode *)ZelAllocatorAllocate(allocator, count * (ZelUint32)sizeof(ZelThreadExitNode));
        if (copy) {
            ZelUint32 i = 0;
            for (ZelThreadExitNode *n = s_exitHead; n; n = n->next)
                copy[i++] = *n;
        }
    }
    ZelOsCriticalSectionLeave(&s_exitLock);
    if (!copy)
        return;
    // Goes by index: the copied next pointers still lead into the shared list, which may have
    // changed since the lock was left.
    for (ZelUint32 i = 0; i < count; i++)
        copy[i].function(thread, copy[i].key);
    ZelAllocatorDeallocate(allocator, copy, count * (ZelUint32)sizeof(ZelThreadExitNode));
}

static void ZelThreadTrampoline_(void *argument)
{
    ZelThread *thread = (ZelThread *)argument;
    // Set before the entry runs, so ZelThreadGetCurrent works in the entry and in the exit
    // callbacks.
    t_currentThread = thread;
    ZelOsThreadSetCurrentName(thread->name);
    // When COM cannot be entered, the entry and the callbacks are both skipped, and a join returns
    // the 0 set at construction.
    if (ZelComEnter(ZEL_COM_MODE_MULTI)) {
        thread->result = thread->entry(thread, thread->argument);
        ZelThreadRunExitCallbacks_(thread);
        ZelComLeave();
    }
    t_currentThread = nullptr;
}

ZelThread *ZelThreadConstruct(ZelThread *thread, const char *name, ZelInt32 priority, ZelUint32 reserved,
                              ZelThreadEntry entry, void *argument)
{
    // Leaves the last byte for the terminator: a 40-character name loses its last 9. A null name
    // becomes an empty one.
    size_t length = name ? strnlen(name, ZEL_THREAD_NAME_SIZE - 1) : 0;
    memcpy(thread->name, name ? name : "", length);
    thread->name[length] = '\0';
    thread->priority = priority;
    thread->reserved = reserved;
    thread->entry = entry;
    thread->argument = argument;
    thread->result = 0;
    thread->state = ZEL_THREAD_STATE_CREATED;
    thread->handle = ZelOsThreadCreateSuspended(ZelThreadTrampoline_, thread);
    if (!thread->handle)
        return nullptr;
    thread->threadId = ZelOsThreadGetId(thread->handle);

    // The two ends of the engine range are stretched to -15 and 15; values between pass unchanged.
    // Outside a real-time process 2 stays 2 and 3 becomes 15; in a real-time one 3 stays 3 and 7
    // becomes 15.
    ZelInt32 relative = priority;
    if (priority == ZelThreadGetMinPriority())
        relative = -15;
    else if (priority == ZelThreadGetMaxPriority())
        relative = 15;
    if (!ZelOsThreadSetPriority(thread->handle, relative)) {
        ZelOsThreadClose(thread->handle);
        // The null handle tells ZelThreadDestruct that nothing is left to close.
        thread->handle = nullptr;
        return nullptr;
    }
    return thread;
}

ZelBool ZelThreadStart(ZelThread *thread)
{
    if (thread->state != ZEL_THREAD_STATE_CREATED)
        return ZEL_FALSE;
    thread->state = ZEL_THREAD_STATE_STARTED;
    if (!ZelOsThreadResume(thread->handle)) {
        // Back to created, so the start can be tried again and ZelThreadDestruct releases the held
        // thread instead of waiting for it.
        thread->state = ZEL_THREAD_STATE_CREATED;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelInt32 ZelThreadJoin(ZelThread *thread)
{
    // Only the first join waits; a later one, or a join before the start, returns the stored
    // result at once.
    if (thread->state == ZEL_THREAD_STATE_STARTED) {
        ZelOsThreadJoin(thread->handle);
        thread->handle = nullptr;
        thread->state = ZEL_THREAD_STATE_JOINED;
    }
    return thread->result;
}

void ZelThreadDestruct(ZelThread *thread)
{
    if (thread->state == ZEL_THREAD_STATE_STARTED) {
        ZelThreadJoin(thread);
    } else if (thread->state == ZEL_THREAD_STATE_CREATED && thread->handle) {
        // Never started: let the held thread go without running its entry,
        // so neither the thread nor its handle outlives the record.
        ZelOsThreadClose(thread->handle);
        thread->handle = nullptr;
        thread->state = ZEL_THREAD_STATE_JOINED;
    }
}

const char *ZelThreadGetName(const ZelThread *thread)
{
    return thread ? thread->name : "unknown";
}

ZelThread *ZelThreadGetCurrent(void)
{
    return t_currentThread;
}

ZelThreadId ZelThreadGetCurrentId(void)
{
    return ZelOsThreadGetCurrentId();
}

ZelInt32 ZelThreadGetMinPriority(void)
{
    return ZelOsProcessIsRealTime() ? -8 : -3;
}

ZelInt32 ZelThreadGetMaxPriority(void)
{
    return ZelOsProcessIsRealTime() ? 7 : 3;
}

ZelBool ZelThreadRegisterExitCallback(ZelThreadExitCallback function, void *key)
{
    if (!s_exitLockValid)
        return ZEL_FALSE;
    ZelOsCriticalSectionEnter(&s_exitLock);
    for (ZelThreadExitNode *n = s_exitHead; n; n = n->next) {
        // Registering the same pair twice keeps one node and still succeeds, so a single
        // unregister undoes both.
        if (n->function == function && n->key == key) {
            ZelOsCriticalSectionLeave(&s_exitLock);
            return ZEL_TRUE;
        }
    }
    ZelThreadExitNode *node =
        (ZelThreadExitNode *)ZelAllocatorAllocate(ZelAllocatorGetDefault(), sizeof(ZelThreadExitNode));
    if (!node) {
        ZelOsCriticalSectionLeave(&s_exitLock);
        return ZEL_FALSE;
    }
    node->next = nullptr;
    node->function = function;
    node->key = key;
    if (s_exitTail)
        s_exitTail->next = node;
    else
        s_exitHead = node;
    s_exitTail = node;
    ZelOsCriticalSectionLeave(&s_exitLock);
    return ZEL_TRUE;
}

ZelBool ZelThreadUnregisterExitCallback(ZelThreadExitCallback function, void *key)
{
    if (!s_exitLockValid)
        return ZEL_FALSE;
    ZelBool removed = ZEL_FALSE;
    ZelOsCriticalSectionEnter(&s_exitLock);
    ZelThreadExitNode *previous = nullptr;
    ZelThreadExitNode *n = s_exitHead;
    while (n) {
        ZelThreadExitNode *next = n->next;
        if (n->function == function && n->key == key) {
            if (previous)
                previous->next = next;
            else
                s_exitHead = next;
            // Removing the last node moves the tail back. When the list empties, previous is null
            // and so are both ends.
            if (s_exitTail == n)
                s_exitTail = previous;
            ZelAllocatorDeallocate(ZelAllocatorGetDefault(), n, sizeof(ZelThreadExitNode));
            removed = ZEL_TRUE;
        } else {
            previous = n;
        }
        n = next;
    }
    ZelOsCriticalSectionLeave(&s_exitLock);
    return removed;
}

ZelBool ZelThreadInitialize(void)
{
    if (!ZelOsCriticalSectionInit(&s_exitLock))
        return ZEL_FALSE;
    s_exitHead = nullptr;
    s_exitTail = nullptr;
    // Set last, since the other functions take it to mean that the lock and the list are ready.
    s_exitLockValid = ZEL_TRUE;
    return ZEL_TRUE;
}

void ZelThreadUninitialize(void)
{
    if (!s_exitLockValid)
        return;
    // Walks the list without the lock, so no other thread may be registering, unregistering or
    // ending by now.
    ZelThreadExitNode *n = s_exitHead;
    while (n) {
        ZelThreadExitNode *next = n->next;
        ZelAllocatorDeallocate(ZelAllocatorGetDefault(), n, sizeof(ZelThreadExitNode));
        n = next;
    }
    s_exitHead = nullptr;
    s_exitTail = nullptr;
    s_exitLockValid = ZEL_FALSE;
    ZelOsCriticalSectionDelete(&s_exitLock);
}

// On virtual time a sleep is a wait on a semaphore that nobody posts, so it
// ends when the clock is advanced past its deadline.
static void ZelThreadSleepVirtualUntil_(ZelTime deadline)
{
    ZelOsSemaphore never;
    if (!ZelOsSemaphoreInit(&never, 0, 1))
        return;
    ZelOsSemaphoreWaitUntil(&never, deadline);
    ZelOsSemaphoreDestroy(&never);
}

void ZelThreadSleep(ZelTime duration)
{
    // Rounded down: 1.9 ms sleeps 1 ms, and a zero or negative duration gives 0. The cap below
    // keeps the cast to 32 bits from wrapping.
    ZelTime ms = duration > 0 ? duration / ZEL_TIME_NS_PER_MS : 0;
    if (ms > 0xFFFFFFFELL)
        ms = 0xFFFFFFFELL;
    if (ms > 0 && ZelOsClockIsVirtual()) {
        ZelThreadSleepVirtualUntil_(ZelOsClockNow() + ms * ZEL_TIME_NS_PER_MS);
        return;
    }
    ZelOsSleepMs((ZelUint32)ms);
}

void ZelThreadSleepUntil(ZelTime time)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // Virtual time waits for the deadline itself, without the rounding to milliseconds.
    if (now < time && ZelOsClockIsVirtual()) {
        ZelThreadSleepVirtualUntil_(time);
        return;
    }
    ZelThreadSleep(now < time ? time - now : 0);
}
