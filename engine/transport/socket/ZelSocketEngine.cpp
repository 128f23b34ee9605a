// The socket engine.
//
// States: 1 idle -> (Execute) 2 waiting -> 3 dispatching -> 1 idle; any
// state -> (Destruct) 4 being destroyed -> 0 destroyed. The lock guards the
// lists, counters, watched sockets, cursor and state; it is released while
// waiting and while each callback runs.
#include "ZelSocketEngine.h"

#include <errno.h>
#include <string.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

#include "ZelLog.h"
#include "ZelThread.h"
#include "ZelTime.h"
#include "ZelTransport.h"

#define ZEL_SE_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelSocketEngineGetLogCategory(), __VA_ARGS__)

// One watched socket: how many armed conditions want it readable or
// writable, what epoll holds for it, and what the last wait reported.
struct ZelSocketEngineSlot
{
    // A free slot (-1) ends a search of the table, while a deleted one (-2) is stepped over but
    // may be reused.
    int handle;  // -1 free, -2 deleted
    // Several listeners may watch the same descriptor and then share one slot, so these are counts
    // and not flags. Readable and accepting conditions add to readers, writable and connected ones
    // to writers.
    ZelUint32 readers;
    ZelUint32 writers;
    ZelUint32 registered;  // the events epoll watches for it (0: not added)
    ZelUint32 ready;       // epoll events of the last wait
    // The ready bits count only while this equals the engine's cycle. Raising the cycle number
    // therefore expires the results of the previous wait without touching any slot.
    ZelUint64 readyCycle;
    ZelUint64 probedCycle;  // the cycle whose late write probe found it writable
    // On the engine's list of slots whose epoll entry is behind their
    // counts; the link survives the slot's reuse.
    ZelUint8 dirty;
    ZelSocketEngineSlot *nextDirty;
};

namespace {

// Shared by every engine in the process and raised while no engine lock is held, hence atomic.
std::atomic<ZelUint64> s_lateWaits{0};

// Indexed by condition value, so the order must match the condition constants.
const char *const kConditionNames[] = {"readable", "writable", "accepting", "connected"};
const char *const kWakeName = "ZelSocketEngine wakeup socket";
const char *const kReverseName = "ZelSocketEngine reverse wakeup socket";
// A listener has one socket, so at most the maximum number of listeners can hold live slots. About
// twice that capacity keeps searches short and leaves room for a new handle.
const ZelUint32 kSlotCapacity = 2 * ZEL_SOCKET_ENGINE_MAX_LISTENERS + 4;
// One event per watched socket, plus one each for the wake-up socket and the clock's event, so a
// single wait can report everything that is ready.
const int kMaxEvents = ZEL_SOCKET_ENGINE_MAX_LISTENERS + 2;

// Sentinels in epoll's data: the wake-up socket and the clock's event.
ZelSocketEngineSlot kWakeMarker, kClockMarker;

// An incoming connection shows up as readability of the listening socket, and the end of a connect
// as writability. That is how four conditions fit into two kinds of interest.
bool WantsRead(ZelInt32 condition)
{
    return condition == ZEL_SOCKET_CONDITION_READABLE || condition == ZEL_SOCKET_CONDITION_ACCEPTING;
}

ZelUint32 Hash(int handle, ZelUint32 capacity)
{
    // The cast to unsigned makes the multiplication wrap instead of overflowing a signed integer.
    // The result lies between 0 and capacity - 1.
    return ((ZelUint32)handle * 2654435761u) % capacity;
}

// Open addressing with linear probing. Returns the slot that holds handle or, with create, claims
// the first free or deleted slot met on the way. The handle must be an open descriptor, since -1
// and -2 would match the marks of unused slots. The caller holds the engine lock.
ZelSocketEngineSlot *FindSlot(ZelSocketEngine *engine, int handle, bool create)
{
    ZelUint32 at = Hash(handle, engine->slotCapacity);
    ZelSocketEngineSlot *firstFree = NULL;
    for (ZelUint32 probe = 0; probe < engine->slotCapacity; probe++)
    {
        ZelSocketEngineSlot *slot = &engine->slots[(at + probe) % engine->slotCapacity];
        if (slot->handle == handle)
            return slot;
        // The first unused slot is only remembered here, because the handle may still sit further
        // along, behind a deleted slot. Claiming at once could give one descriptor two slots with
        // separate counts.
        if (slot->handle < 0 && firstFree == NULL)
            firstFree = slot;
        if (slot->handle == -1)
            break;
    }
    if (!create || firstFree == NULL)
        return NULL;
    // The dirty mark and its link are left alone on purpose: a slot deleted and claimed again
    // between two waits may still be on the dirty list, and clearing its link would cut off the
    // slots behind it.
    firstFree->handle = handle;
    firstFree->readers = firstFree->writers = 0;
    firstFree->registered = 0;
    firstFree->ready = 0;
    // The engine's cycle starts at 1 and only grows, so zero never equals it and a new slot has no
    // results until a wait or a probe reports some.
    firstFree->readyCycle = 0;
    firstFree->probedCycle = 0;
    return firstFree;
}

ZelUint32 WantedEvents(const ZelSocketEngineSlot *slot)
{
    // Only whether a count is zero matters: going from one reader to two gives the same events,
    // and epoll need not be told. Errors and hang-ups are reported by epoll without being asked
    // for.
    return (slot->readers ? EPOLLIN : 0u) | (slot->writers ? EPOLLOUT : 0u);
}

// Brings epoll's entry for the slot in line with its counts.
void ApplySlot(ZelSocketEngine *engine, ZelSocketEngineSlot *slot)
{
    ZelUint32 events = WantedEvents(slot);
    // A condition armed and disarmed again between two waits ends with the events epoll already
    // holds, and costs no system call.
    if (events == slot->registered)
        return;
    if (events == 0)
    {
        epoll_ctl(engine->epoll, EPOLL_CTL_DEL, slot->handle, NULL);
        slot->registered = 0;
        return;
    }
    struct epoll_event event;
    memset(&event, 0, sizeof(event));
    event.events = events;
    // epoll hands this pointer back with each event, which saves a table search per event. It
    // depends on the slot array staying at one address for the engine's life.
    event.data.ptr = slot;
    epoll_ctl(engine->epoll, slot->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, slot->handle, &event);
    slot->registered = events;
}

// Applies the changes made since the last wait: the select() form copies
// its watched sets when a cycle starts, so a change seen by the next wait
// is all a caller is promised. Changing epoll at once instead would wake a
// waiting engine in the middle of the change, while the caller still holds
// the engine's lock (and often its own), and the woken thread would only
// block on them.
void ApplyDirtySlots(ZelSocketEngine *engine)
{
    while (engine->dirtySlots != NULL)
    {
        ZelSocketEngineSlot *slot = engine->dirtySlots;
        engine->dirtySlots = slot->nextDirty;
        slot->nextDirty = NULL;
        slot->dirty = 0;
        // A slot may have been deleted after it was put on this list. Watch has already taken it
        // out of epoll then, so there is nothing left to apply.
        if (slot->handle >= 0)
            ApplySlot(engine, slot);
    }
}

// Puts a condition's socket into the watched set (or takes it out). A
// socket nobody watches any more leaves epoll at once, before its owner can
// close it and the number be reused; every other change waits for the next
// cycle's start.
void Watch(ZelSocketEngine *engine, ZelSocketListener *listener, ZelInt32 condition, bool on)
{
    int handle = listener->socket->handle;
    // Only arming may claim a slot. Disarming a handle that is not in the table finds none and
    // changes nothing.
    ZelSocketEngineSlot *slot = FindSlot(engine, handle, on);
    if (slot == NULL)
        return;
    ZelUint32 *count = WantsRead(condition) ? &slot->readers : &slot->writers;
    if (on)
        (*count)++;
    else if (*count > 0)
        (*count)--;
    if (WantedEvents(slot) == 0)
    {
        // The slot becomes deleted and not free, so that other handles stay reachable. If handle A
        // sits in slot 5 and B, hashing to 5 as well, in slot 6, marking slot 5 free would end
        // every search for B at slot 5.
        ApplySlot(engine, slot);
        slot->handle = -2;
    }
    else if (!slot->dirty)
    {
        // The flag keeps a slot from being linked twice, which would overwrite its link and damage
        // the list. Later changes before the next wait only alter the counts, and ApplySlot reads
        // the final ones.
        slot->dirty = 1;
        slot->nextDirty = (ZelSocketEngineSlot *)engine->dirtySlots;
        engine->dirtySlots = slot;
    }
}

bool ConditionMet(ZelSocketEngine *engine, ZelSocketListener *listener, ZelInt32 condition)
{
    ZelSocketEngineSlot *slot = FindSlot(engine, listener->socket->handle, false);
    // Without a result from the current cycle the condition is unmet. That covers sockets this
    // wait did not report and slots claimed since it returned.
    if (slot == NULL || slot->readyCycle != engine->cycle)
        return false;
    // select() semantics: end of stream and errors make a socket readable;
    // a finished or failed connect makes it writable.
    if (WantsRead(condition))
        return (slot->ready & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
    return (slot->ready & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0;
}

// Adds at the tail, so listeners are installed and dispatched in the order they were added. The
// pending and the active list use the same two links, so a listener can be on only one of them at
// a time.
void ListAppend(ZelSocketListener **head, ZelSocketListener **tail, ZelSocketListener *listener)
{
    listener->prev = *tail;
    listener->next = NULL;
    if (*tail)
        (*tail)->next = listener;
    else
        *head = listener;
    *tail = listener;
}

// The head and tail passed in must be those of the list that holds the listener, because removing
// the first or last element rewrites them.
void ListRemove(ZelSocketListener **head, ZelSocketListener **tail, ZelSocketListener *listener)
{
    if (listener->prev)
        listener->prev->next = listener->next;
    else
        *head = listener->next;
    if (listener->next)
        listener->next->prev = listener->prev;
    else
        *tail = listener->prev;
    listener->prev = listener->next = NULL;
}

// The negative list has its own pair of links, so a listener can be on it and on the active list
// at once. The flag makes a second insertion do nothing, as happens when a listener gets negative
// callbacks for two conditions.
void NegativeInsert(ZelSocketEngine *engine, ZelSocketListener *listener)
{
    if (listener->inNegativeList)
        return;
    listener->negativePrev = engine->negativeTail;
    listener->negativeNext = NULL;
    if (engine->negativeTail)
        engine->negativeTail->negativeNext = listener;
    else
        engine->negativeHead = listener;
    engine->negativeTail = listener;
    listener->inNegativeList = 1;
}

// Called when a listener leaves the engine. Clearing a negative callback does not come here: the
// listener stays on the list, and the negative pass skips its empty conditions.
void NegativeRemove(ZelSocketEngine *engine, ZelSocketListener *listener)
{
    if (!listener->inNegativeList)
        return;
    if (listener->negativePrev)
        listener->negativePrev->negativeNext = listener->negativeNext;
    else
        engine->negativeHead = listener->negativeNext;
    if (listener->negativeNext)
        listener->negativeNext->negativePrev = listener->negativePrev;
    else
        engine->negativeTail = listener->negativePrev;
    listener->negativePrev = listener->negativeNext = NULL;
    listener->inNegativeList = 0;
}

bool HasNegative(const ZelSocketListener *listener)
{
    for (const ZelSocketListenerCondition &c : listener->conditions)
        if (c.negativeCallback != NULL)
            return true;
    return false;
}

// A failure is logged and not returned, so callers go on as if the byte had been written. Bytes
// into wakeup[0] go to the engine, and the one into wakeup[1] answers a destructor.
void WriteByte(ZelSocket *socket, char c, const char *name)
{
    ZelUint32 written = 0;
    ZelTransportStatus status = ZelSocketSend(socket, &c, 1, &written);
    if (status != ZEL_TRANSPORT_STATUS_OK)
        ZEL_SE_LOG(ZEL_LOG_LEVEL_ERROR, "Error writing to %s: %d", name, (int)status);
    else if (written != 1)
        ZEL_SE_LOG(ZEL_LOG_LEVEL_ERROR, "Unexpected write length (length %lu) for 1-byte write to %s",
                   (unsigned long)written, name);
    else
        ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG, "Wrote character '%c' to %s", c, name);
}

bool ReadByte(ZelSocket *socket, char *c, const char *name)
{
    ZelUint32 length = 0;
    ZelTransportStatus status = ZelSocketReceive(socket, c, 1, &length);
    if (status != ZEL_TRANSPORT_STATUS_OK)
    {
        ZEL_SE_LOG(ZEL_LOG_LEVEL_ERROR, "Error reading from %s: %d", name, (int)status);
        return false;
    }
    // A successful receive of zero bytes means the other end was closed. It counts as a failure,
    // because *c has not been filled in.
    if (length == 0)
    {
        ZEL_SE_LOG(ZEL_LOG_LEVEL_ERROR, "Error reading from %s: unexpectedly closed", name);
        return false;
    }
    if (length != 1)
    {
        ZEL_SE_LOG(ZEL_LOG_LEVEL_ERROR, "Error reading from %s: unexpected length %lu", name, (unsigned long)length);
        return false;
    }
    return true;
}

// Needs the engine lock. An idle or dispatching engine needs no byte, since it picks up changes at
// the start of its next cycle. The pending flag allows one 'I' in the socket at a time: ten
// changes during one wait write one byte.
void InternalWakeup(ZelSocketEngine *engine)
{
    if (engine->state == ZEL_SOCKET_ENGINE_STATE_WAITING && !engine->internalWakeupPending)
    {
        engine->internalWakeupPending = 1;
        WriteByte(&engine->wakeup[0], 'I', kWakeName);
    }
}

// Called by the virtual clock and takes no engine lock. An eventfd adds up what is written until
// it is read, so several clock advances before the engine wakes are drained by a single read.
void WakeOnClock(void *context)
{
    ZelSocketEngine *engine = (ZelSocketEngine *)context;
    ZelUint64 one = 1;
    ssize_t n = write(engine->clockEvent, &one, sizeof(one));
    (void)n;
}

// The id of the calling thread. The engine records its dispatcher every
// cycle and compares against it on every callback change; the system call
// behind a fresh look-up would cost as much as receiving a datagram. Ids are
// compared only with each other, all taken here, so the cache stays
// consistent even in a forked child.
ZelThreadId CurrentThread()
{
    static thread_local ZelThreadId id = ZelThreadGetCurrentId();
    return id;
}

// The format must take a long long and then a long. The time is split into whole milliseconds and
// the nanoseconds left over: 1234567 ns gives 1 and 234567, printed by %lld.%06ld as 1.234567.
void LogMs(ZelLogLevel level, const char *format, ZelTime a)
{
    ZEL_SE_LOG(level, format, (long long)(a / ZEL_TIME_NS_PER_MS), (long)(a % ZEL_TIME_NS_PER_MS));
}

}  // namespace

const char *ZelSocketConditionGetName(ZelInt32 condition)
{
    return condition >= 0 && condition < ZEL_SOCKET_CONDITION_COUNT ? kConditionNames[condition] : "invalid";
}

ZelUint64 ZelSocketEngineGetLateWaitCount(void)
{
    return s_lateWaits.load();
}

ZelSocketEngine *ZelSocketEngineConstruct(ZelSocketEngine *engine, ZelAllocator *allocator)
{
    memset((void *)engine, 0, sizeof(*engine));
    engine->allocator = allocator;
    // Zero is a valid descriptor, so -1 has to mark "not opened" for the cleanup below, which
    // closes only what is 0 or higher.
    engine->epoll = -1;
    engine->clockEvent = -1;
    if (ZelConditionLockConstruct(&engine->lock) == NULL)
        return NULL;
    if (ZelConditionConstruct(&engine->condition, &engine->lock) == NULL)
        goto failLock;
    // The failure labels undo construction in reverse and fall through into each other, so each
    // failure must jump to the label that covers exactly what exists by then. Here that is the
    // lock and the condition, but not the pair.
    if (ZelSocketConstructPair(&engine->wakeup[0], &engine->wakeup[1]) != ZEL_TRANSPORT_STATUS_OK)
        goto failCondition;
    engine->epoll = epoll_create1(EPOLL_CLOEXEC);
    engine->clockEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    engine->slotCapacity = kSlotCapacity;
    engine->slots = (ZelSocketEngineSlot *)ZelAllocatorAllocate(allocator, kSlotCapacity * sizeof(ZelSocketEngineSlot));
    engine->events = ZelAllocatorAllocate(allocator, kMaxEvents * sizeof(struct epoll_event));
    // The two descriptors and two allocations are checked together. The cleanup tests each one by
    // itself, so it copes with any mix of successes and failures.
    if (engine->epoll < 0 || engine->clockEvent < 0 || engine->slots == NULL || engine->events == NULL)
        goto failAll;
    memset((void *)engine->slots, 0, kSlotCapacity * sizeof(ZelSocketEngineSlot));
    // The zeroed slots would otherwise all claim descriptor 0.
    for (ZelUint32 i = 0; i < kSlotCapacity; i++)
        engine->slots[i].handle = -1;
    {
        struct epoll_event event;
        // The engine listens on wakeup[1], and whoever wants to wake it writes to wakeup[0].
        // Neither this socket nor the clock's event gets a slot; the marker addresses tell them
        // apart from watched sockets when events are read back.
        memset(&event, 0, sizeof(event));
        event.events = EPOLLIN;
        event.data.ptr = &kWakeMarker;
        if (epoll_ctl(engine->epoll, EPOLL_CTL_ADD, engine->wakeup[1].handle, &event) != 0)
            goto failAll;
        event.data.ptr = &kClockMarker;
        if (epoll_ctl(engine->epoll, EPOLL_CTL_ADD, engine->clockEvent, &event) != 0)
            goto failAll;
    }
    // While a callback with packet info is installed, a wait ends at most this long after the
    // previous wait returned, even if the caller's deadline is later.
    engine->packetInfoCap = 30 * ZEL_TIME_NS_PER_MS;
    engine->slowCallback = 50 * ZEL_TIME_NS_PER_MS;
    // ZEL_TIME_MAX stands for "no earlier wait" and is tested before any elapsed time is worked
    // out from it.
    engine->lastWaitReturn = ZEL_TIME_MAX;
    engine->lastCycleEnd = ZEL_TIME_MAX;
    engine->lastGap = 0;
    engine->cycle = 1;
    engine->currentCondition = -1;
    engine->state = ZEL_SOCKET_ENGINE_STATE_IDLE;
    return engine;

failAll:
    if (engine->events)
        ZelAllocatorDeallocate(allocator, engine->events, kMaxEvents * sizeof(struct epoll_event));
    if (engine->slots)
        ZelAllocatorDeallocate(allocator, engine->slots, kSlotCapacity * sizeof(ZelSocketEngineSlot));
    if (engine->clockEvent >= 0)
        close(engine->clockEvent);
    if (engine->epoll >= 0)
        close(engine->epoll);
    ZelSocketDestruct(&engine->wakeup[0]);
    ZelSocketDestruct(&engine->wakeup[1]);
failCondition:
    ZelConditionDestruct(&engine->condition);
failLock:
    ZelConditionLockDestruct(&engine->lock);
    return NULL;
}

// An engine that is not executing is torn down directly. Otherwise the state change and a wake-up
// make the executing thread leave, and this call waits for its answering byte. It must not be
// called from one of the engine's own callbacks: the answer is sent only after that callback
// returns.
void ZelSocketEngineDestruct(ZelSocketEngine *engine)
{
    ZelConditionLockLock(&engine->lock);
    if (engine->state != ZEL_SOCKET_ENGINE_STATE_IDLE && engine->state != ZEL_SOCKET_ENGINE_STATE_DESTROYED)
    {
        bool waiting = engine->state == ZEL_SOCKET_ENGINE_STATE_WAITING;
        engine->state = ZEL_SOCKET_ENGINE_STATE_DESTROYING;
        // If an internal wake-up is already pending, its byte ends the wait just as well.
        if (waiting && !engine->internalWakeupPending)
        {
            engine->internalWakeupPending = 1;
            WriteByte(&engine->wakeup[0], 'I', kWakeName);
        }
        ZelConditionLockUnlock(&engine->lock);
        char c = 0;
        if (ReadByte(&engine->wakeup[0], &c, kReverseName))
        {
            if (c == 'S')
                ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG, "Read 'S' from ZelSocketEngine reverse wakeup socket.");
            else
                ZEL_SE_LOG(ZEL_LOG_LEVEL_ERROR, "Unexpected character '%c' on ZelSocketEngine reverse wakeup socket",
                           c);
        }
        // The executing thread writes its answer while it holds the lock, so taking the lock again
        // waits until that thread has released it. Only then is the engine's memory taken apart.
        ZelConditionLockLock(&engine->lock);
    }
    engine->state = ZEL_SOCKET_ENGINE_STATE_DESTROYED;
    // Listeners belong to their embedders and may outlive the engine. With the engine pointer
    // cleared, they can be added to another engine, and their callbacks remain set.
    for (ZelSocketListener *l = engine->activeHead; l;)
    {
        ZelSocketListener *next = l->next;
        l->engine = NULL;
        l->installed = 0;
        l->inNegativeList = 0;
        l = next;
    }
    for (ZelSocketListener *l = engine->pendingHead; l;)
    {
        ZelSocketListener *next = l->next;
        l->engine = NULL;
        l->pending = 0;
        l = next;
    }
    ZelConditionLockUnlock(&engine->lock);
    ZelAllocatorDeallocate(engine->allocator, engine->events, kMaxEvents * sizeof(struct epoll_event));
    ZelAllocatorDeallocate(engine->allocator, engine->slots, kSlotCapacity * sizeof(ZelSocketEngineSlot));
    close(engine->clockEvent);
    close(engine->epoll);
    ZelSocketDestruct(&engine->wakeup[0]);
    ZelSocketDestruct(&engine->wakeup[1]);
    ZelConditionDestruct(&engine->condition);
    ZelConditionLockDestruct(&engine->lock);
}

ZelSocketListener *ZelSocketListenerConstruct(ZelSocketListener *listener, ZelSocket *socket)
{
    memset((void *)listener, 0, sizeof(*listener));
    // ZEL_TIME_MAX means that no run of back-to-back triggers is in progress. The first dispatch
    // with packet info starts one.
    for (ZelSocketListenerCondition &c : listener->conditions)
        c.streakStart = ZEL_TIME_MAX;
    listener->socket = socket;
    return listener;
}

ZelBool ZelSocketEngineAddListener(ZelSocketEngine *engine, ZelSocketListener *listener)
{
    ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG, "Adding listener %p for socket %p/%d to socket engine %p", (void *)listener,
               (void *)listener->socket, listener->socket->handle, (void *)engine);
    ZelConditionLockLock(&engine->lock);
    // The count includes listeners still waiting to be installed. A listener that already has an
    // engine is refused, since its links are in use in that engine's lists.
    if (engine->listenerCount >= ZEL_SOCKET_ENGINE_MAX_LISTENERS || listener->engine != NULL)
    {
        ZelConditionLockUnlock(&engine->lock);
        return ZEL_FALSE;
    }
    // The listener is only queued here. Its sockets are watched from the start of the next
    // Execute, so a waiting engine is woken to begin a new cycle.
    ListAppend(&engine->pendingHead, &engine->pendingTail, listener);
    listener->pending = 1;
    listener->engine = engine;
    engine->listenerCount++;
    InternalWakeup(engine);
    ZelConditionLockUnlock(&engine->lock);
    return ZEL_TRUE;
}

// Takes back what installation counted, one condition at a time. The callbacks stay in the
// listener, so adding it to an engine again arms the same conditions.
static void ZelSocketEngineUninstall_(ZelSocketEngine *engine, ZelSocketListener *listener)
{
    for (ZelInt32 c = 0; c < ZEL_SOCKET_CONDITION_COUNT; c++)
    {
        ZelSocketListenerCondition *condition = &listener->conditions[c];
        if (condition->callback == NULL)
            continue;
        if (condition->withPacketInfo)
            engine->packetInfoCount--;
        Watch(engine, listener, c, false);
    }
}

ZelBool ZelSocketEngineRemoveListener(ZelSocketEngine *engine, ZelSocketListener *listener)
{
    ZelConditionLockLock(&engine->lock);
    ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG,
               "Removing listener %p for socket %p/%d from socket engine %p: se state #%d, se current listener %p, "
               "se next listener %p, sl handle %p",
               (void *)listener, (void *)listener->socket, listener->socket->handle, (void *)engine, engine->state,
               (void *)engine->current, (void *)engine->next, (void *)listener->engine);
    if (listener->engine != engine)
    {
        ZelConditionLockUnlock(&engine->lock);
        return ZEL_FALSE;
    }
    if (engine->state == ZEL_SOCKET_ENGINE_STATE_DISPATCHING || engine->state == ZEL_SOCKET_ENGINE_STATE_DESTROYING)
    {
        if (engine->current == listener)
        {
            // Tells the running pass not to touch this listener once its callback returns, because
            // the owner may destroy it as soon as it has been removed.
            engine->currentRemoved = 1;
            // Another thread waits for the running callback to end. The dispatching thread must
            // not, as it would be waiting for the very callback it is in.
            if (!ZelThreadIdEqual(engine->dispatchThread, CurrentThread()))
            {
                while (engine->current == listener && engine->state == ZEL_SOCKET_ENGINE_STATE_DISPATCHING)
                    ZelConditionWait(&engine->condition);
                // The lock was released during the wait, and the callback may itself have removed
                // the listener. Unlinking it a second time would corrupt the lists and the count.
                if (listener->engine != engine)
                {
                    ZelConditionLockUnlock(&engine->lock);
                    return ZEL_FALSE;
                }
            }
        }
        // The pass continues from this cursor after each callback, so it has to move past a
        // listener that is leaving. The negative pass follows the negative links, the other passes
        // the active ones.
        if (engine->next == listener)
            engine->next = engine->negativePass ? listener->negativeNext : listener->next;
    }
    // A listener that was never installed is on the pending list and has added nothing to the
    // watch or packet-info counts, so there is only its link to undo.
    if (listener->installed)
    {
        ZelSocketEngineUninstall_(engine, listener);
        ListRemove(&engine->activeHead, &engine->activeTail, listener);
    }
    else
    {
        ListRemove(&engine->pendingHead, &engine->pendingTail, listener);
    }
    NegativeRemove(engine, listener);
    engine->listenerCount--;
    listener->engine = NULL;
    listener->installed = 0;
    listener->pending = 0;
    InternalWakeup(engine);
    ZelConditionLockUnlock(&engine->lock);
    return ZEL_TRUE;
}

// Waits, on another thread, until the given callback of listener is not
// running.
static void ZelSocketEngineWaitForCallback_(ZelSocketEngine *engine, ZelSocketListener *listener, ZelInt32 condition,
                                            bool negative)
{
    // A callback may change its own listener, and waiting here would then never end.
    if (ZelThreadIdEqual(engine->dispatchThread, CurrentThread()))
        return;
    // Waits only for this exact callback; another condition of the same listener does not hold up
    // the change. Waiters are notified when the next callback starts and at the end of the cycle.
    // The wait releases the engine lock, so callers must read the listener's state afresh
    // afterwards.
    while (engine->state == ZEL_SOCKET_ENGINE_STATE_DISPATCHING && engine->current == listener &&
           engine->currentCondition == condition && !!engine->negativeDispatch == negative)
        ZelConditionWait(&engine->condition);
}

// The body of a callback change, with the engine lock held when the
// listener is registered (engine not null). Returns false, having logged,
// when the change is refused.
static bool ZelSocketListenerSetCallbackLocked_(ZelSocketEngine *engine, ZelSocketListener *listener,
                                                void (*callback)(void), ZelInt32 condition, void *userData,
                                                bool withPacketInfo, const char *kind)
{
    // Writable and connected exclude each other, since both are seen as write readiness of one
    // socket. With a connected callback set, a writable one is refused until the first is cleared.
    // Clearing is never refused, and readable and accepting have no such partner.
    ZelInt32 exclusive = condition == ZEL_SOCKET_CONDITION_WRITABLE    ? ZEL_SOCKET_CONDITION_CONNECTED
                         : condition == ZEL_SOCKET_CONDITION_CONNECTED ? ZEL_SOCKET_CONDITION_WRITABLE
                                                                       : -1;
    if (callback != NULL && exclusive >= 0 && listener->conditions[exclusive].callback != NULL)
    {
        ZEL_SE_LOG(ZEL_LOG_LEVEL_WARNING, "Condition %s not valid for current state of listener %p",
                   ZelSocketConditionGetName(condition), (void *)listener);
        return false;
    }
    ZelSocketListenerCondition *c = &listener->conditions[condition];
    if (engine != NULL)
    {
        ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG, "Setting listener %p (socket %p/%d) %s%s callback to %p (was %p) on socket engine %p",
                   (void *)listener, (void *)listener->socket, listener->socket->handle,
                   ZelSocketConditionGetName(condition), kind, (void *)callback, (void *)c->callback, (void *)engine);
        ZelSocketEngineWaitForCallback_(engine, listener, condition, false);
        if (listener->installed)
        {
            // Only a change between "no callback" and "some callback" alters the watch counts.
            // Replacing one callback with another leaves the socket's interest as it was.
            if (c->callback == NULL && callback != NULL)
            {
                Watch(engine, listener, condition, true);
                // The stamp keeps a condition armed during a pass from getting its negative
                // callback in the same cycle, when no wait has looked at it yet.
                c->cycleStamp = engine->cycle;
            }
            else if (c->callback != NULL && callback == NULL)
            {
                Watch(engine, listener, condition, false);
                c->cycleStamp = 0;
            }
            // The old callback is taken off before the new one is counted, so replacing one
            // packet-info callback with another leaves the total unchanged.
            if (c->callback != NULL && c->withPacketInfo)
                engine->packetInfoCount--;
            if (callback != NULL && withPacketInfo)
                engine->packetInfoCount++;
        }
    }
    c->callback = callback;
    c->userData = userData;
    c->withPacketInfo = withPacketInfo ? 1 : 0;
    c->streakStart = ZEL_TIME_MAX;
    // A negative callback exists only beside a positive one, so clearing the positive one drops
    // both. The negative setter keeps the same rule from its side by refusing to set one alone.
    if (callback == NULL)
    {
        c->negativeCallback = NULL;
        c->negativeUserData = NULL;
    }
    return true;
}

static bool ZelSocketListenerSetNegativeCallbackLocked_(ZelSocketEngine *engine, ZelSocketListener *listener,
                                                        ZelSocketListenerCallback callback, ZelInt32 condition,
                                                        void *userData)
{
    ZelSocketListenerCondition *c = &listener->conditions[condition];
    if (callback != NULL && c->callback == NULL)
    {
        ZEL_SE_LOG(ZEL_LOG_LEVEL_WARNING, "Cannot set negative condition %s in listener %p: positive condition not set",
                   ZelSocketConditionGetName(condition), (void *)listener);
        return false;
    }
    if (engine != NULL)
    {
        ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG,
                   "Setting listener %p (socket %p/%d) negative %s callback to %p (was %p) on socket engine %p",
                   (void *)listener, (void *)listener->socket, listener->socket->handle,
                   ZelSocketConditionGetName(condition), (void *)callback, (void *)c->negativeCallback, (void *)engine);
        ZelSocketEngineWaitForCallback_(engine, listener, condition, true);
    }
    c->negativeCallback = callback;
    c->negativeUserData = userData;
    // A listener that is not installed yet is put on the negative list by Execute when it installs
    // it.
    if (engine != NULL && listener->installed && callback != NULL)
        NegativeInsert(engine, listener);
    return true;
}

static ZelBool ZelSocketListenerSetCallback_(ZelSocketListener *listener, void (*callback)(void), ZelInt32 condition,
                                             void *userData, bool withPacketInfo, const char *kind)
{
    if (condition < 0 || condition >= ZEL_SOCKET_CONDITION_COUNT)
        return ZEL_FALSE;
    ZelSocketEngine *engine = listener->engine;
    // A listener without an engine is changed without any lock, so setting it up must be left to
    // one thread at a time.
    if (engine != NULL)
        ZelConditionLockLock(&engine->lock);
    bool ok = ZelSocketListenerSetCallbackLocked_(engine, listener, callback, condition, userData, withPacketInfo, kind);
    if (engine != NULL)
    {
        if (ok)
            InternalWakeup(engine);
        ZelConditionLockUnlock(&engine->lock);
    }
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelSocketListenerSetCallback(ZelSocketListener *listener, ZelSocketListenerCallback callback,
                                     ZelInt32 condition, void *userData)
{
    // Both callback types are stored as one general function pointer. The packet-info flag records
    // the real type, and dispatching casts back by it before the call, so the two must be set
    // together.
    return ZelSocketListenerSetCallback_(listener, (void (*)(void))callback, condition, userData, false, "");
}

ZelBool ZelSocketListenerSetCallbackWithPacketInfo(ZelSocketListener *listener,
                                                   ZelSocketListenerPacketInfoCallback callback, ZelInt32 condition,
                                                   void *userData)
{
    return ZelSocketListenerSetCallback_(listener, (void (*)(void))callback, condition, userData, callback != NULL,
                                         " (with packet info)");
}

ZelBool ZelSocketListenerSetNegativeCallback(ZelSocketListener *listener, ZelSocketListenerCallback callback,
                                             ZelInt32 condition, void *userData)
{
    if (condition < 0 || condition >= ZEL_SOCKET_CONDITION_COUNT)
        return ZEL_FALSE;
    ZelSocketEngine *engine = listener->engine;
    if (engine != NULL)
        ZelConditionLockLock(&engine->lock);
    bool ok = ZelSocketListenerSetNegativeCallbackLocked_(engine, listener, callback, condition, userData);
    if (engine != NULL)
    {
        if (ok)
            InternalWakeup(engine);
        ZelConditionLockUnlock(&engine->lock);
    }
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

// Returns 0 on success, 1 when the condition is out of range or the positive change is refused,
// and 2 when only the negative one is. On 2 the positive change stays in effect: a null callback
// with a non-null negative one clears the condition and then returns 2.
ZelInt32 ZelSocketListenerSetCallbackAndNegative(ZelSocketListener *listener, ZelSocketListenerCallback callback,
                                                 ZelSocketListenerCallback negativeCallback, ZelInt32 condition,
                                                 void *userData, ZelSocketEngine **wakeupOwed)
{
    *wakeupOwed = NULL;
    if (condition < 0 || condition >= ZEL_SOCKET_CONDITION_COUNT)
        return 1;
    ZelSocketEngine *engine = listener->engine;
    if (engine != NULL)
        ZelConditionLockLock(&engine->lock);
    ZelInt32 result = 0;
    if (!ZelSocketListenerSetCallbackLocked_(engine, listener, (void (*)(void))callback, condition, userData, false,
                                             ""))
        result = 1;
    else if (!ZelSocketListenerSetNegativeCallbackLocked_(engine, listener, negativeCallback, condition, userData))
        result = 2;
    if (engine != NULL)
    {
        // The wake-up byte is owed to a waiting engine, as each change
        // alone would write it; the caller writes it once it holds no lock
        // the woken engine's callbacks may want.
        if (result == 0 && engine->state == ZEL_SOCKET_ENGINE_STATE_WAITING && !engine->internalWakeupPending)
        {
            // The flag goes up before the byte is written, so nobody else writes one meanwhile.
            // The caller must therefore pass the engine to ZelSocketEngineWriteOwedWakeup; if it
            // did not, later internal wake-ups would think a byte was on its way and write none.
            engine->internalWakeupPending = 1;
            *wakeupOwed = engine;
        }
        ZelConditionLockUnlock(&engine->lock);
    }
    return result;
}

// Null is accepted, so a caller can hand over *wakeupOwed without testing it.
void ZelSocketEngineWriteOwedWakeup(ZelSocketEngine *engine)
{
    if (engine != NULL)
        WriteByte(&engine->wakeup[0], 'I', kWakeName);
}

void ZelSocketEngineUserWakeup(ZelSocketEngine *engine)
{
    ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG, "User wakeup called");
    ZelConditionLockLock(&engine->lock);
    // Unlike an internal wake-up, this one is also written when the engine is not waiting, and
    // makes a later Execute return ZEL_SOCKET_ENGINE_WOKEN. Calls made before the byte is read
    // merge: three in a row give one byte and one such return.
    if (!engine->userWakeupPending && engine->state != ZEL_SOCKET_ENGINE_STATE_DESTROYED)
    {
        engine->userWakeupPending = 1;
        WriteByte(&engine->wakeup[0], 'U', kWakeName);
    }
    ZelConditionLockUnlock(&engine->lock);
}

ZelUint64 ZelSocketEngineGetCycleCount(ZelSocketEngine *engine)
{
    ZelConditionLockLock(&engine->lock);
    ZelUint64 cycle = engine->cycle;
    ZelConditionLockUnlock(&engine->lock);
    return cycle;
}

ZelUint64 ZelSocketEngineGetTimedWaitCount(ZelSocketEngine *engine)
{
    ZelConditionLockLock(&engine->lock);
    ZelUint64 count = engine->timedWaits;
    ZelConditionLockUnlock(&engine->lock);
    return count;
}

// Waits for socket events until deadline (ZEL_TIME_MAX: none). Returns the
// event count, 0 on time-out, -1 with errno on failure. On virtual time the
// wait registers with the clock, whose advances poke the clock event.
static int ZelSocketEngineWaitForSockets_(ZelSocketEngine *engine, ZelTime deadline)
{
    struct epoll_event *events = (struct epoll_event *)engine->events;
    // A wait without a deadline does not depend on the clock, so it needs no registration even on
    // virtual time.
    bool virtualTime = deadline != ZEL_TIME_MAX && ZelOsClockIsVirtual();
    ZelOsClockWaiter waiter;
    if (virtualTime)
    {
        waiter.wake = WakeOnClock;
        waiter.context = engine;
        waiter.deadline = deadline;
        // Registered before the loop first reads the clock. An advance that falls between that
        // reading and the wait has then already written to the clock's event, and epoll returns at
        // once.
        ZelOsClockRegisterWaiter(&waiter);
    }
    int n;
    for (;;)
    {
        // Microsecond time-outs through epoll_pwait2; kernels without it get
        // whole milliseconds, rounded up.
        struct timespec timeout;
        struct timespec *timeoutPtr = NULL;
        int timeoutMs = -1;
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        if (deadline == ZEL_TIME_MAX || virtualTime)
        {
            ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG, "Calculated timeout: tvp == NULL (Infinite)");
            // On virtual time epoll gets no time-out of its own and sleeps until a socket or the
            // clock wakes it. Once the deadline has passed, a zero time-out turns the wait into a
            // single look at the sockets.
            if (virtualTime && now >= deadline)
            {
                timeoutMs = 0;
                timeout.tv_sec = 0;
                timeout.tv_nsec = 0;
                timeoutPtr = &timeout;
            }
        }
        else
        {
            ZelTime remaining = deadline > now ? deadline - now : 0;
            // Rounded up to whole microseconds, so 1500 ns becomes 2 us. Rounding down would end
            // the wait just before the deadline and make the caller come straight back for the
            // rest.
            ZelTime micros = (remaining + 999) / ZEL_TIME_NS_PER_US;
            // A longer time-out is not converted at all: both forms keep their initial values,
            // which mean no time limit.
            if (micros < 2147483647LL * 1000000LL)
            {
                LogMs(ZEL_LOG_LEVEL_DEBUG, "Calculated timeout: *tvp == %lld.%06ld s", micros * 1000);
                timeout.tv_sec = (time_t)(micros / 1000000);
                timeout.tv_nsec = (long)(micros % 1000000) * 1000;
                timeoutPtr = &timeout;
                timeoutMs = (int)((micros + 999) / 1000 > 0x7FFFFFFF ? 0x7FFFFFFF : (micros + 999) / 1000);
            }
        }
        n = epoll_pwait2(engine->epoll, events, kMaxEvents, timeoutPtr, NULL);
        if (n < 0 && errno == ENOSYS)
            n = epoll_wait(engine->epoll, events, kMaxEvents, timeoutMs);
        // On real time the loop body runs once. Only virtual time goes round again, after a wake
        // that turns out to be the clock alone and too early.
        if (!virtualTime || n != 0 || timeoutMs == 0)
        {
            // On virtual time, a wake from the clock alone is no event:
            // drain it and look at the clock again.
            if (virtualTime && n > 0)
            {
                // Closes the gap left by the clock's event, so that Execute sees socket events
                // only. With the clock first and one socket second, the socket moves to index 0
                // and the count becomes 1.
                int kept = 0;
                for (int i = 0; i < n; i++)
                {
                    if (events[i].data.ptr == &kClockMarker)
                    {
                        ZelUint64 value;
                        ssize_t r = read(engine->clockEvent, &value, sizeof(value));
                        (void)r;
                        continue;
                    }
                    events[kept++] = events[i];
                }
                // With nothing but the clock's event, the wait resumes while the deadline is still
                // ahead. Once it is reached, the count of 0 is returned as a time-out.
                if (kept == 0 && ZelTimeGetCurrentMonotonicTime() < deadline)
                    continue;
                n = kept;
            }
            break;
        }
    }
    // The waiter lives on this function's stack, so the clock must forget it before the return.
    if (virtualTime)
        ZelOsClockUnregisterWaiter(&waiter);
    return n;
}

static void ZelSocketEngineAnswerDestructor_(ZelSocketEngine *engine)
{
    // Written in the direction opposite to wake-ups, to the end the destructor reads. Called with
    // the lock held and returns without it; the engine may be gone from then on, so the caller
    // must return without touching it.
    WriteByte(&engine->wakeup[1], 'S', kReverseName);
    ZelConditionLockUnlock(&engine->lock);
}

// Calls one callback without the lock; returns with the lock held.
static void ZelSocketEngineDispatch_(ZelSocketEngine *engine, ZelSocketListener *listener, ZelInt32 condition,
                                     bool negative)
{
    ZelSocketListenerCondition *c = &listener->conditions[condition];
    engine->currentCondition = condition;
    engine->negativeDispatch = negative ? 1 : 0;
    // The callback before this one is over, and the lines above have already changed the current
    // condition, so threads waiting for that callback can go on. The first callback of a cycle has
    // no predecessor to announce.
    if (engine->dispatched)
        ZelConditionNotifyAll(&engine->condition);
    engine->dispatched = 1;
    ZelTransportPacketInfo info;
    bool packetInfo = !negative && c->withPacketInfo;
    // The callback and its user data are copied under the lock, because another thread may change
    // the listener once the lock is released.
    void (*callback)(void) = negative ? (void (*)(void))c->negativeCallback : c->callback;
    void *userData = negative ? c->negativeUserData : c->userData;
    if (negative)
    {
        ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG,
                   "Socket listener %p is triggered for negative condition %s, cb=%p, userData=%p in socket engine %p",
                   (void *)listener, ZelSocketConditionGetName(condition), (void *)callback, userData, (void *)engine);
    }
    else
    {
        ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG,
                   "Socket listener %p is triggered for condition %s, cb=%p [%s], userData=%p in socket engine %p",
                   (void *)listener, ZelSocketConditionGetName(condition), (void *)callback,
                   packetInfo ? "with packet info" : "plain", userData, (void *)engine);
        if (packetInfo)
        {
            // A run goes on only if this condition also triggered in the cycle just before. With a
            // stamp of 7, a trigger in cycle 8 continues the run, while one in cycle 9 starts a
            // new run at the current wait's return.
            if (c->streakStart == ZEL_TIME_MAX || c->cycleStamp != engine->cycle - 1)
                c->streakStart = engine->currentWaitReturn;
            // The next Execute will look without waiting. As long as such callbacks keep firing,
            // cycles follow each other without a pause, and the first one without a trigger
            // restores normal waiting.
            engine->pollNext = 1;
        }
        c->cycleStamp = engine->cycle;
    }
    ZelTime waitReturned = engine->currentWaitReturn;
    ZelTime streak = c->streakStart;
    ZelTime gap = engine->lastGap;
    ZelConditionLockUnlock(&engine->lock);
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    if (packetInfo)
    {
        info.waitReturned = waitReturned;
        info.triggeredRunStart = streak;
        info.callbackTime = start;
        // The time spent outside the wait is the gap recorded by the last dispatching cycle plus
        // the time since this wait returned. A gap of 2 ms and a wait that returned 3 ms ago give
        // 5 ms.
        info.outsideWait = gap + (start - waitReturned);
        ((ZelSocketListenerPacketInfoCallback)callback)(listener, &info, userData);
    }
    else
    {
        ((ZelSocketListenerCallback)callback)(listener, userData);
    }
    // The callback may have removed and destroyed its listener, so from here on the listener's
    // address is printed but never followed.
    ZelTime took = ZelTimeGetCurrentMonotonicTime() - start;
    ZelLogLevel level = took > engine->slowCallback ? ZEL_LOG_LEVEL_WARNING : ZEL_LOG_LEVEL_DEBUG;
    if (ZelLogIsEnabled(level, ZelSocketEngineGetLogCategory()))
        ZEL_SE_LOG(level,
                   negative ? "Execution of negative socket listener %p %s took %lld.%06ld ms"
                            : "Execution of socket listener %p %s took %lld.%06ld ms",
                   (void *)listener, ZelSocketConditionGetName(condition), (long long)(took / ZEL_TIME_NS_PER_MS),
                   (long)(took % ZEL_TIME_NS_PER_MS));
    ZelConditionLockLock(&engine->lock);
}

// Returns true when the pass must stop (a destructor began).
static bool ZelSocketEngineNegativePass_(ZelSocketEngine *engine)
{
    // Runs after a wait that timed out, when no condition was met. The flag tells
    // ZelSocketEngineRemoveListener which links the cursor follows.
    engine->negativePass = 1;
    for (ZelSocketListener *l = engine->negativeHead; l;)
    {
        engine->current = l;
        // The successor is kept in the engine and not in a local variable, so that a removal made
        // during a callback can move it on.
        engine->next = l->negativeNext;
        engine->currentRemoved = 0;
        for (ZelInt32 c = 0; c < ZEL_SOCKET_CONDITION_COUNT; c++)
        {
            ZelSocketListenerCondition *condition = &l->conditions[c];
            // Conditions are read again on every round, since a callback runs without the lock and
            // may have cleared them. One armed during this cycle has to wait for the next.
            if (condition->negativeCallback == NULL || condition->cycleStamp == engine->cycle)
                continue;
            ZelSocketEngineDispatch_(engine, l, c, true);
            if (engine->state == ZEL_SOCKET_ENGINE_STATE_DESTROYING)
            {
                engine->negativePass = 0;
                return true;
            }
            if (engine->currentRemoved)
                break;
        }
        l = engine->next;
    }
    engine->negativePass = 0;
    engine->current = engine->next = NULL;
    return false;
}

// The positive callbacks whose conditions the wait reported, and the
// negative ones of armed conditions it did not. With probedOnly, only the
// write-side conditions of the sockets the late write probe found writable
// (below), and no negative callbacks: the main pass has had its turn.
static bool ZelSocketEngineDispatchPass_(ZelSocketEngine *engine, bool *woken, bool probedOnly)
{
    for (ZelSocketListener *l = engine->activeHead; l;)
    {
        engine->current = l;
        engine->next = l->next;
        engine->currentRemoved = 0;
        if (probedOnly)
        {
            ZelSocketEngineSlot *slot = FindSlot(engine, l->socket->handle, false);
            if (slot == NULL || slot->probedCycle != engine->cycle)
            {
                l = engine->next;
                continue;
            }
        }
        for (ZelInt32 c = 0; c < ZEL_SOCKET_CONDITION_COUNT; c++)
        {
            ZelSocketListenerCondition *condition = &l->conditions[c];
            // Tested afresh for each condition, because the callback before it may have cleared
            // this one.
            if (condition->callback == NULL || (probedOnly && WantsRead(c)))
                continue;
            bool met = ConditionMet(engine, l, c);
            // An unmet condition goes on only for its negative callback. That one is withheld when
            // the condition was armed or its positive callback ran in this cycle, and in the pass
            // after the late write probe.
            if (!met && (probedOnly || condition->negativeCallback == NULL || condition->cycleStamp == engine->cycle))
                continue;
            if (met)
                ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG, "Socket %d returns true for %s", l->socket->handle,
                           ZelSocketConditionGetName(c));
            ZelSocketEngineDispatch_(engine, l, c, !met);
            if (engine->state == ZEL_SOCKET_ENGINE_STATE_DESTROYING)
                return true;
            // The listener may no longer exist, so its remaining conditions must not be read. The
            // cursor already points to the next one.
            if (engine->currentRemoved)
                break;
        }
        l = engine->next;
    }
    engine->current = engine->next = NULL;
    engine->currentCondition = -1;
    (void)woken;
    return false;
}

// Sockets armed for writing during this cycle's pass (the usual case: a
// readable callback queues a reply, or another thread queues data and wakes
// the engine) would wait a whole cycle for epoll to report them writable:
// one epoll_ctl to add the interest, a wait that returns at once, and
// another epoll_ctl to drop it when the data is out. A stream socket is
// nearly always writable, so the slots that gained their first writer since
// the last wait are asked directly with one zero-time poll(); those that can
// take data count as writable in this cycle, as a wait would have reported
// them, and their write-side callbacks run now. Their epoll entries are
// left alone: a callback that drains its data disarms again before the next
// cycle, and one that could not send everything is registered as usual.
// Returns true when the pass must stop (a destructor began).
static bool ZelSocketEngineProbePass_(ZelSocketEngine *engine)
{
    // Bounds the arrays on the stack. Sockets beyond the first 64 lose nothing but time: they stay
    // on the dirty list and are registered with epoll at the start of the next cycle.
    const int kMaxProbes = 64;
    struct pollfd fds[kMaxProbes];
    ZelSocketEngineSlot *probed[kMaxProbes];
    int count = 0;
    for (ZelSocketEngineSlot *slot = engine->dirtySlots; slot != NULL && count < kMaxProbes; slot = slot->nextDirty)
    {
        // Passes over deleted slots, slots nobody wants to write to any more, and sockets epoll
        // already watches for writing, which this cycle's wait has covered.
        if (slot->handle < 0 || slot->writers == 0 || (slot->registered & EPOLLOUT) != 0)
            continue;
        // Reported writable (or failed) by this cycle's wait: the pass has
        // already run its callbacks.
        if (slot->readyCycle == engine->cycle && (slot->ready & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0)
            continue;
        fds[count].fd = slot->handle;
        fds[count].events = POLLOUT;
        fds[count].revents = 0;
        probed[count++] = slot;
    }
    // The lock stays held during the poll, which the zero time-out keeps short, so the slots
    // collected above cannot be deleted or reused before their results are stored.
    if (count == 0 || poll(fds, (nfds_t)count, 0) <= 0)
        return false;
    bool any = false;
    for (int i = 0; i < count; i++)
    {
        ZelUint32 bits = ((fds[i].revents & POLLOUT) ? EPOLLOUT : 0u) | ((fds[i].revents & POLLERR) ? EPOLLERR : 0u) |
                         ((fds[i].revents & POLLHUP) ? EPOLLHUP : 0u);
        if (bits == 0)
            continue;
        ZelSocketEngineSlot *slot = probed[i];
        // Results of this cycle's wait are kept and older ones dropped. A socket the wait found
        // readable and the probe finds writable ends up with both bits.
        slot->ready = (slot->readyCycle == engine->cycle ? slot->ready : 0u) | bits;
        slot->readyCycle = engine->cycle;
        slot->probedCycle = engine->cycle;
        any = true;
    }
    return any && ZelSocketEngineDispatchPass_(engine, NULL, true);
}

ZelInt32 ZelSocketEngineExecute(ZelSocketEngine *engine, ZelTime deadline)
{
    ZelConditionLockLock(&engine->lock);
    if (engine->state == ZEL_SOCKET_ENGINE_STATE_DESTROYING)
    {
        ZelConditionLockUnlock(&engine->lock);
        ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG, "ZelSocketEngineExecute returning ZEL_SOCKET_ENGINE_DESTRUCTED");
        return ZEL_SOCKET_ENGINE_DESTRUCTED;
    }
    // Install the pending listeners.
    for (ZelSocketListener *l = engine->pendingHead; l; l = l->next)
    {
        for (ZelInt32 c = 0; c < ZEL_SOCKET_CONDITION_COUNT; c++)
        {
            ZelSocketListenerCondition *condition = &l->conditions[c];
            if (condition->callback == NULL)
                continue;
            Watch(engine, l, c, true);
            // The cycle number rises below, before the wait, so this stamp is already one behind
            // and a negative callback can run in the listener's very first cycle.
            condition->cycleStamp = engine->cycle;
            if (condition->withPacketInfo)
                engine->packetInfoCount++;
        }
        if (HasNegative(l))
            NegativeInsert(engine, l);
        l->installed = 1;
        l->pending = 0;
    }
    if (engine->pendingHead)
    {
        // The pending list is already linked in order, so it is joined to the end of the active
        // list as a whole. Each listener's own links stay as they are.
        engine->pendingHead->prev = engine->activeTail;
        if (engine->activeTail)
            engine->activeTail->next = engine->pendingHead;
        else
            engine->activeHead = engine->pendingHead;
        engine->activeTail = engine->pendingTail;
        engine->pendingHead = engine->pendingTail = NULL;
    }
    // Done in the same locked section that sets the waiting state. Any change made after it finds
    // the engine waiting and writes a wake-up byte, so none is missed.
    ApplyDirtySlots(engine);
    engine->cycle++;
    engine->state = ZEL_SOCKET_ENGINE_STATE_WAITING;
    // The timed-wait counter leaves out pure polls, whether they come from packet-info callbacks
    // or from a deadline of zero. Waits without any deadline are counted too.
    if (engine->pollNext)
        deadline = 0;
    else if (deadline != 0)
        engine->timedWaits++;
    bool packetInfo = engine->packetInfoCount > 0;
    ZelTime previousWait = engine->lastWaitReturn, previousEnd = engine->lastCycleEnd;
    ZelUint32 listeners = engine->listenerCount;
    ZelConditionLockUnlock(&engine->lock);

    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    if (packetInfo)
    {
        // The first cycle has no earlier wait and gets a cap of zero, so it only polls. Later,
        // with a previous return at 100 ms and a caller's deadline of 500 ms, the wait ends at 130
        // ms.
        ZelTime cap = previousWait == ZEL_TIME_MAX ? 0 : previousWait + engine->packetInfoCap;
        if (cap < deadline)
            deadline = cap;
    }
    if (previousWait != ZEL_TIME_MAX)
    {
        ZelTime sinceWait = start - previousWait, sinceEnd = start - previousEnd;
        ZelLogLevel level = sinceWait > 50 * ZEL_TIME_NS_PER_MS ? ZEL_LOG_LEVEL_WARNING : ZEL_LOG_LEVEL_DEBUG;
        if (ZelLogIsEnabled(level, ZelSocketEngineGetLogCategory()))
            ZEL_SE_LOG(level,
                       "About to wait for sockets; %lld.%06ld ms elapsed since previous return from socket wait "
                       "(%lld.%06ld ms since previous socket engine execution completed).",
                       (long long)(sinceWait / ZEL_TIME_NS_PER_MS), (long)(sinceWait % ZEL_TIME_NS_PER_MS),
                       (long long)(sinceEnd / ZEL_TIME_NS_PER_MS), (long)(sinceEnd % ZEL_TIME_NS_PER_MS));
    }
    int n = ZelSocketEngineWaitForSockets_(engine, deadline);
    // Saved at once, because logging and the other calls that follow may change errno.
    int waitError = n < 0 ? errno : 0;
    if (n < 0 && waitError != EINTR)
    {
        ZEL_SE_LOG(ZEL_LOG_LEVEL_ERROR, "Win32 select in ZelSocketEngine got unexpected error %d", waitError);
        errno = waitError;
    }
    ZelTransportStatus status = n < 0 ? ZelSocketErrorCodeToStatus(waitError) : ZEL_TRANSPORT_STATUS_OK;
    ZelTime returned = ZelTimeGetCurrentMonotonicTime();
    // A wait is late only if its deadline was still ahead when it began. Any overrun counts,
    // however small; polls, endless waits and engines without listeners do not.
    if (deadline != 0 && deadline != ZEL_TIME_MAX && listeners > 0 && returned > deadline && deadline > start)
    {
        s_lateWaits++;
        ZEL_SE_LOG(ZEL_LOG_LEVEL_INFO, "WaitForSockets waited for %ld ms instead of %ld ms, while waiting on %lu sockets",
                   (long)((returned - start) / ZEL_TIME_NS_PER_MS), (long)((deadline - start) / ZEL_TIME_NS_PER_MS),
                   (unsigned long)listeners);
    }

    ZelConditionLockLock(&engine->lock);
    engine->currentWaitReturn = returned;
    if (n < 0)
    {
        // An interrupting signal is no failure. The call ends early with the normal result, no
        // callback has run, and the caller can simply execute again.
        if (status == ZEL_TRANSPORT_STATUS_INTERRUPTED)
            ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG, "WaitForSockets interrupted; ZelSocketEngineExecute returning ZEL_SOCKET_ENGINE_NORMAL");
        else
            ZEL_SE_LOG(ZEL_LOG_LEVEL_ERROR, "WaitForSockets got unexpected error %d (%s)", (int)status,
                       ZelTransportStatusGetName(status));
        engine->lastWaitReturn = returned;
        engine->lastCycleEnd = ZelTimeGetCurrentMonotonicTime();
        // The lock was free during the wait, so a destructor may have begun and be waiting for its
        // answer. Each way out after the wait has to check for that.
        if (engine->state == ZEL_SOCKET_ENGINE_STATE_DESTROYING)
        {
            ZelSocketEngineAnswerDestructor_(engine);
            return ZEL_SOCKET_ENGINE_DESTRUCTED;
        }
        engine->state = ZEL_SOCKET_ENGINE_STATE_IDLE;
        ZelConditionLockUnlock(&engine->lock);
        return ZEL_SOCKET_ENGINE_NORMAL;
    }
    if (engine->state == ZEL_SOCKET_ENGINE_STATE_DESTROYING)
    {
        ZelSocketEngineAnswerDestructor_(engine);
        return ZEL_SOCKET_ENGINE_DESTRUCTED;
    }
    engine->pollNext = 0;
    // Record what the wait saw, per watched socket.
    bool wakeReadable = false;
    struct epoll_event *events = (struct epoll_event *)engine->events;
    for (int i = 0; i < n; i++)
    {
        // The wake-up socket has no slot, so its marker must be recognised before the pointer is
        // used as one.
        if (events[i].data.ptr == &kWakeMarker)
        {
            wakeReadable = true;
            continue;
        }
        if (events[i].data.ptr == &kClockMarker)
            continue;
        ZelSocketEngineSlot *slot = (ZelSocketEngineSlot *)events[i].data.ptr;
        slot->ready = events[i].events;
        slot->readyCycle = engine->cycle;
    }
    if (n == 0)
    {
        bool destroyed = ZelSocketEngineNegativePass_(engine);
        engine->lastWaitReturn = returned;
        engine->lastCycleEnd = ZelTimeGetCurrentMonotonicTime();
        if (destroyed)
        {
            ZelSocketEngineAnswerDestructor_(engine);
            return ZEL_SOCKET_ENGINE_DESTRUCTED;
        }
        engine->state = ZEL_SOCKET_ENGINE_STATE_IDLE;
        ZelConditionLockUnlock(&engine->lock);
        ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG, "ZelSocketEngineExecute returning ZEL_SOCKET_ENGINE_TIMEOUT");
        return ZEL_SOCKET_ENGINE_TIMEOUT;
    }
    // From here on, other threads that change or remove the listener being dispatched wait for its
    // callback to finish. Recording the thread lets callbacks make the same calls without waiting
    // for themselves.
    engine->state = ZEL_SOCKET_ENGINE_STATE_DISPATCHING;
    engine->dispatchThread = CurrentThread();
    engine->dispatched = 0;
    ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG, "Socket engine woken up, executing sockets.");
    bool woken = false;
    if (wakeReadable)
    {
        char c = 0;
        // Takes one byte per cycle. If an 'I' and a 'U' are both queued, the second keeps the
        // socket readable, the next wait returns at once, and that cycle handles it.
        if (ReadByte(&engine->wakeup[1], &c, kWakeName))
        {
            if (c == 'U')
            {
                woken = true;
                // Cleared only after the byte has been taken out, so the next user wake-up writes
                // a new one.
                engine->userWakeupPending = 0;
                ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG, "User wakeup in ZelSocketEngine.");
            }
            else if (c == 'I')
            {
                engine->internalWakeupPending = 0;
                ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG, "Internal wakeup in ZelSocketEngine.");
            }
            else
            {
                ZEL_SE_LOG(ZEL_LOG_LEVEL_ERROR, "Unexpected character '%c' on ZelSocketEngine wakeup socket.", c);
            }
        }
    }
    ZelTime cycleStart = start;
    bool destroyed = ZelSocketEngineDispatchPass_(engine, &woken, false);
    // Comes after the main pass so that it sees the write interest that pass's callbacks have just
    // added.
    if (!destroyed && engine->state != ZEL_SOCKET_ENGINE_STATE_DESTROYING)
        destroyed = ZelSocketEngineProbePass_(engine);
    if (destroyed || engine->state == ZEL_SOCKET_ENGINE_STATE_DESTROYING)
    {
        ZelSocketEngineAnswerDestructor_(engine);
        return ZEL_SOCKET_ENGINE_DESTRUCTED;
    }
    engine->state = ZEL_SOCKET_ENGINE_STATE_IDLE;
    engine->dispatchThread = 0;
    // Lets go of threads waiting for the cycle's last callback, which no further dispatch will
    // announce. The state was changed first, so their wait conditions are already false when they
    // look again.
    if (engine->dispatched)
        ZelConditionNotifyAll(&engine->condition);
    // The time from the previous wait's return to the start of this cycle's wait, handed to
    // packet-info callbacks of later cycles. A return at 100 ms and a start at 104 ms give 4 ms;
    // the first cycle gives 0.
    engine->lastGap = cycleStart - (previousWait == ZEL_TIME_MAX ? cycleStart : previousWait);
    engine->lastWaitReturn = returned;
    engine->lastCycleEnd = ZelTimeGetCurrentMonotonicTime();
    ZelConditionLockUnlock(&engine->lock);
    ZEL_SE_LOG(ZEL_LOG_LEVEL_DEBUG, "ZelSocketEngineExecute returning normally.");
    // Only a user's wake-up is reported as such. An internal one looks to the caller like any
    // cycle that handled sockets.
    return woken ? ZEL_SOCKET_ENGINE_WOKEN : ZEL_SOCKET_ENGINE_NORMAL;
}
