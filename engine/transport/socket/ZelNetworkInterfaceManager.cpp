// The network interface manager and the shared interface monitor.
//
// Monitor states: not running -> (first start) running -> (last stop)
// stopping -> not running. The monitor is shared by reference count: each
// manager holds a strong reference, a process-wide slot names the current
// monitor while it has any, and a second slot can park one strong reference
// for a manager destroyed from its own callback (the monitor thread cannot
// join itself), released by the next start or stop on another thread or at
// module stop.
#include "ZelNetworkInterfaceManager.h"

#include <string.h>

#include <vector>

#include "ZelBinarySemaphore.h"
#include "ZelCondition.h"
#include "ZelLog.h"
#include "ZelMutex.h"
#include "ZelThread.h"
#include "ZelTransport.h"

#define ZEL_NIM_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelTransportGetLogCategory(), __VA_ARGS__)

enum
{
    kMonitorRunning = 0,
    kMonitorStopping = 1,
    kMonitorNotRunning = 2
};

struct ZelNetworkInterfaceRegistration
{
    ZelNetworkInterfaceManager *manager;
    ZelNetworkInterfaceRegistration *prev;
    ZelNetworkInterfaceRegistration *next;
};

struct ZelNetworkInterfaceMonitor
{
    ZelThread thread;
    ZelBinarySemaphore wake;
    ZelInt32 state;
    ZelNetworkInterfaceRegistration *head;
    ZelNetworkInterfaceRegistration *tail;
    ZelVector_ZelNetworkInterface interfaces;
    ZelConditionLock lock;
    ZelCondition condition;
    ZelBool notifying;
    ZelThreadId notifierThread;
    ZelNetworkInterfaceRegistration *cursor;
    ZelNetworkInterfaceRegistration *next;
    ZelBool linkLocalOnlyChange;
    ZelBool linkLocalOnlyNonTrivialChange;
    ZelInt32 strong;  // under the slot lock
    ZelAllocator *allocator;
};

static ZelMutex s_slotLock;
static ZelBool s_slotLockValid = ZEL_FALSE;
static ZelNetworkInterfaceMonitor *s_current = NULL;  // weak
static ZelNetworkInterfaceMonitor *s_parked = NULL;   // one strong reference

// Classification -------------------------------------------------------------------

namespace {

typedef std::vector<const ZelNetworkInterface *> RecordList;

bool IsLinkLocalRecord(const ZelNetworkInterface *r)
{
    ZelIpAddress ip;
    ZelSocketAddressGetIpAddress(&r->address, &ip);
    return r->up && ZelIpAddressIsLinkLocal(&ip);
}

RecordList Select(const ZelVector_ZelNetworkInterface *list, bool (*keep)(const ZelNetworkInterface *))
{
    RecordList out;
    for (const ZelNetworkInterface *r = list->begin; r != list->end; ++r)
        if (keep(r))
            out.push_back(r);
    return out;
}

bool SameAddresses(const RecordList &a, const RecordList &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!ZelSocketAddressEqual(&a[i]->address, &b[i]->address))
            return false;
    return true;
}

bool SameRecords(const RecordList &a, const RecordList &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!ZelNetworkInterfaceEqual(a[i], b[i]))
            return false;
    return true;
}

bool UpNotLoopback(const ZelNetworkInterface *r)
{
    return r->up && r->type != ZEL_NETWORK_INTERFACE_TYPE_LOOPBACK;
}

bool NotUpLinkLocal(const ZelNetworkInterface *r)
{
    return !IsLinkLocalRecord(r);
}

bool UpNotLoopbackNotLinkLocal(const ZelNetworkInterface *r)
{
    return UpNotLoopback(r) && !IsLinkLocalRecord(r);
}

}  // namespace

void ZelNetworkInterfaceClassifyChange(const ZelVector_ZelNetworkInterface *oldList,
                                       const ZelVector_ZelNetworkInterface *newList, ZelNetworkInterfaceChange *change)
{
    memset(change, 0, sizeof(*change));
    change->changed = !ZelVectorEqual(ZelNetworkInterface)(oldList, newList);
    if (!change->changed)
        return;
    change->nonTrivial = !SameAddresses(Select(oldList, UpNotLoopback), Select(newList, UpNotLoopback));
    change->nonLinkLocal = !SameRecords(Select(oldList, NotUpLinkLocal), Select(newList, NotUpLinkLocal));
    if (change->nonTrivial && change->nonLinkLocal)
        change->nonLinkLocalNonTrivial = !SameAddresses(Select(oldList, UpNotLoopbackNotLinkLocal),
                                                        Select(newList, UpNotLoopbackNotLinkLocal));
}

// The monitor ------------------------------------------------------------------------

static ZelBool ZelNetworkInterfaceManagerPasses_(const ZelNetworkInterfaceManager *manager,
                                                 const ZelNetworkInterfaceChange *change,
                                                 const ZelNetworkInterfaceMonitor *monitor)
{
    if (manager->nonTrivialOnly && manager->nonLinkLocalOnly)
        return change->nonLinkLocalNonTrivial || monitor->linkLocalOnlyNonTrivialChange;
    if (manager->nonTrivialOnly)
        return change->nonTrivial;
    if (manager->nonLinkLocalOnly)
        return change->nonLinkLocal || monitor->linkLocalOnlyChange;
    return change->changed;
}

static const char *ZelBoolText_(ZelBool value)
{
    return value ? "true" : "false";
}

static ZelInt32 ZelNetworkInterfaceMonitorRun_(ZelThread *, void *argument)
{
    ZelNetworkInterfaceMonitor *m = (ZelNetworkInterfaceMonitor *)argument;
    for (;;)
    {
        ZelConditionLockLock(&m->lock);
        if (m->state != kMonitorRunning)
        {
            ZelConditionLockUnlock(&m->lock);
            break;
        }
        ZelNetworkInterfaceChange change;
        memset(&change, 0, sizeof(change));
        ZelVector_ZelNetworkInterface fresh;
        ZelVectorConstructDefault(ZelNetworkInterface)(&fresh, m->interfaces.allocator);
        if (!ZelNetworkInterfaceGetInterfaces(&fresh, m->interfaces.allocator))
        {
            ZEL_NIM_LOG(ZEL_LOG_LEVEL_ERROR, "Error checking for new network interface vector.");
            m->linkLocalOnlyChange = m->linkLocalOnlyNonTrivialChange = ZEL_FALSE;
        }
        else
        {
            ZelNetworkInterfaceClassifyChange(&m->interfaces, &fresh, &change);
            if (change.changed)
            {
                ZEL_NIM_LOG(ZEL_LOG_LEVEL_INFO,
                            "Network interface list changed: old len=%lu, new len=%lu, nonTrivial=%s, "
                            "nonLinkLocal=%s, nonLinkLocalNonTrivial=%s",
                            (unsigned long)ZelVectorSize(ZelNetworkInterface)(&m->interfaces),
                            (unsigned long)ZelVectorSize(ZelNetworkInterface)(&fresh), ZelBoolText_(change.nonTrivial),
                            ZelBoolText_(change.nonLinkLocal), ZelBoolText_(change.nonLinkLocalNonTrivial));
                ZelVectorSwap(ZelNetworkInterface)(&m->interfaces, &fresh);
            }
        }
        ZelVectorDestruct(ZelNetworkInterface)(&fresh);

        m->notifying = ZEL_TRUE;
        m->notifierThread = ZelThreadGetCurrentId();
        ZelTime period = ZEL_TIME_MAX;
        for (ZelNetworkInterfaceRegistration *r = m->head; r != NULL; r = m->next)
        {
            m->cursor = r;
            m->next = r->next;
            ZelNetworkInterfaceManager *manager = r->manager;
            if (manager->pollPeriod < period)
                period = manager->pollPeriod;
            if (manager->callback == NULL ||
                !(manager->notifyNext || ZelNetworkInterfaceManagerPasses_(manager, &change, m)))
                continue;
            manager->notifyNext = ZEL_FALSE;
            ZelNetworkInterfaceManagerCallback callback = manager->callback;
            void *userData = manager->userData;
            ZelConditionLockUnlock(&m->lock);
            callback(manager, &m->interfaces, userData);
            ZelConditionLockLock(&m->lock);
            m->cursor = NULL;
            ZelConditionNotifyAll(&m->condition);
        }
        m->cursor = NULL;
        m->next = NULL;
        m->linkLocalOnlyChange = change.changed && !change.nonLinkLocal;
        m->linkLocalOnlyNonTrivialChange = change.nonTrivial && !change.nonLinkLocalNonTrivial;
        m->notifying = ZEL_FALSE;
        ZelConditionLockUnlock(&m->lock);
        ZelBinarySemaphoreWaitTimeout(&m->wake, period);
    }
    return 0;
}

static ZelNetworkInterfaceMonitor *ZelNetworkInterfaceMonitorCreate_(ZelAllocator *allocator)
{
    ZelNetworkInterfaceMonitor *m =
        (ZelNetworkInterfaceMonitor *)ZelAllocatorAllocate(allocator, sizeof(ZelNetworkInterfaceMonitor));
    if (m == NULL)
        return NULL;
    memset((void *)m, 0, sizeof(*m));
    if (ZelBinarySemaphoreConstruct(&m->wake) == NULL)
    {
        ZelAllocatorDeallocate(allocator, m, sizeof(*m));
        return NULL;
    }
    if (ZelConditionLockConstruct(&m->lock) == NULL)
    {
        ZelBinarySemaphoreDestruct(&m->wake);
        ZelAllocatorDeallocate(allocator, m, sizeof(*m));
        return NULL;
    }
    if (ZelConditionConstruct(&m->condition, &m->lock) == NULL)
    {
        ZelConditionLockDestruct(&m->lock);
        ZelBinarySemaphoreDestruct(&m->wake);
        ZelAllocatorDeallocate(allocator, m, sizeof(*m));
        return NULL;
    }
    ZelVectorConstructDefault(ZelNetworkInterface)(&m->interfaces, allocator);
    m->state = kMonitorNotRunning;
    m->strong = 1;
    m->allocator = allocator;
    return m;
}

// Ends the monitor thread once the last registration left (not from the
// monitor thread itself).
static void ZelNetworkInterfaceMonitorStopThread_(ZelNetworkInterfaceMonitor *m)
{
    ZelConditionLockLock(&m->lock);
    if (m->state != kMonitorRunning)
    {
        ZelConditionLockUnlock(&m->lock);
        return;
    }
    m->state = kMonitorStopping;
    ZelConditionLockUnlock(&m->lock);
    ZelBinarySemaphorePost(&m->wake);
    ZelThreadDestruct(&m->thread);
    ZelConditionLockLock(&m->lock);
    m->state = kMonitorNotRunning;
    ZelConditionNotifyAll(&m->condition);
    ZelConditionLockUnlock(&m->lock);
}

static void ZelNetworkInterfaceMonitorDestroy_(ZelNetworkInterfaceMonitor *m)
{
    ZelNetworkInterfaceMonitorStopThread_(m);
    for (ZelNetworkInterfaceRegistration *r = m->head; r != NULL;)
    {
        ZelNetworkInterfaceRegistration *next = r->next;
        ZelAllocatorDeallocate(m->allocator, r, sizeof(*r));
        r = next;
    }
    ZelVectorDestruct(ZelNetworkInterface)(&m->interfaces);
    ZelConditionDestruct(&m->condition);
    ZelConditionLockDestruct(&m->lock);
    ZelBinarySemaphoreDestruct(&m->wake);
    ZelAllocatorDeallocate(m->allocator, m, sizeof(*m));
}

static ZelBool ZelNetworkInterfaceMonitorIsOwnThread_(ZelNetworkInterfaceMonitor *m)
{
    ZelConditionLockLock(&m->lock);
    ZelBool own = m->state != kMonitorNotRunning && ZelThreadIdEqual(m->thread.threadId, ZelThreadGetCurrentId());
    ZelConditionLockUnlock(&m->lock);
    return own;
}

static void ZelNetworkInterfaceMonitorRelease_(ZelNetworkInterfaceMonitor *m)
{
    ZelMutexLock(&s_slotLock);
    ZelBool last = --m->strong == 0;
    if (last && s_current == m)
        s_current = NULL;
    ZelMutexUnlock(&s_slotLock);
    if (last)
        ZelNetworkInterfaceMonitorDestroy_(m);
}

// Drops the parked reference when it is the monitor's last one and the
// caller is not the monitor thread.
static void ZelNetworkInterfaceMonitorReleaseParked_(void)
{
    if (!s_slotLockValid)
        return;
    ZelMutexLock(&s_slotLock);
    ZelNetworkInterfaceMonitor *parked = s_parked;
    if (parked != NULL && (parked->strong != 1 || ZelNetworkInterfaceMonitorIsOwnThread_(parked)))
        parked = NULL;
    if (parked != NULL)
        s_parked = NULL;
    ZelMutexUnlock(&s_slotLock);
    if (parked != NULL)
        ZelNetworkInterfaceMonitorRelease_(parked);
}

ZelBool ZelNetworkInterfaceMonitorInitialize(void)
{
    if (ZelMutexConstruct(&s_slotLock) == NULL)
        return ZEL_FALSE;
    s_current = NULL;
    s_parked = NULL;
    s_slotLockValid = ZEL_TRUE;
    return ZEL_TRUE;
}

void ZelNetworkInterfaceMonitorUninitialize(void)
{
    if (!s_slotLockValid)
        return;
    ZelMutexLock(&s_slotLock);
    ZelNetworkInterfaceMonitor *parked = s_parked;
    s_parked = NULL;
    ZelMutexUnlock(&s_slotLock);
    if (parked != NULL)
        ZelNetworkInterfaceMonitorRelease_(parked);
    s_slotLockValid = ZEL_FALSE;
    s_current = NULL;
    ZelMutexDestruct(&s_slotLock);
}

// The manager ------------------------------------------------------------------------

ZelNetworkInterfaceManager *ZelNetworkInterfaceManagerConstruct(ZelNetworkInterfaceManager *manager,
                                                                ZelAllocator *allocator)
{
    if (!s_slotLockValid)
        return NULL;
    ZelMutexLock(&s_slotLock);
    ZelNetworkInterfaceMonitor *m = s_current;
    if (m != NULL)
    {
        if (s_parked == m)
            s_parked = NULL;  // the parked reference becomes this manager's
        else
            m->strong++;
    }
    else
    {
        m = ZelNetworkInterfaceMonitorCreate_(allocator);
        s_current = m;
    }
    ZelMutexUnlock(&s_slotLock);
    if (m == NULL)
        return NULL;
    manager->callback = NULL;
    manager->userData = NULL;
    manager->monitor = m;
    manager->registration = NULL;
    manager->pollPeriod = ZEL_TIME_NS_PER_SEC;
    manager->notifyNext = ZEL_FALSE;
    manager->nonTrivialOnly = ZEL_TRUE;
    manager->nonLinkLocalOnly = ZEL_TRUE;
    return manager;
}

ZelBool ZelNetworkInterfaceManagerStart(ZelNetworkInterfaceManager *manager,
                                        ZelNetworkInterfaceManagerCallback callback, void *userData)
{
    ZelNetworkInterfaceMonitor *m = manager->monitor;
    ZelNetworkInterfaceMonitorReleaseParked_();
    if (manager->registration != NULL)
        return ZEL_FALSE;
    ZelNetworkInterfaceRegistration *r =
        (ZelNetworkInterfaceRegistration *)ZelAllocatorAllocate(m->allocator, sizeof(ZelNetworkInterfaceRegistration));
    if (r == NULL)
        return ZEL_FALSE;
    r->manager = manager;
    r->next = NULL;
    ZelConditionLockLock(&m->lock);
    manager->callback = callback;
    manager->userData = userData;
    manager->notifyNext = ZEL_TRUE;
    ZelBool wasEmpty = m->head == NULL;
    r->prev = m->tail;
    if (m->tail)
        m->tail->next = r;
    else
        m->head = r;
    m->tail = r;
    manager->registration = r;
    ZelBool ok = ZEL_TRUE;
    if (wasEmpty)
    {
        ZelNetworkInterfaceGetInterfaces(&m->interfaces, m->interfaces.allocator);
        while (m->state == kMonitorStopping)
            ZelConditionWait(&m->condition);
        if (m->state == kMonitorRunning)
        {
            // A thread left without registrations waits without limit: wake
            // it so that it takes up the poll period again.
            ZelBinarySemaphorePost(&m->wake);
        }
        else if (m->state == kMonitorNotRunning)
        {
            ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
            m->state = kMonitorRunning;
            if (ZelThreadConstruct(&m->thread, "Network Interface Manager", priority, 0,
                                   ZelNetworkInterfaceMonitorRun_, m) == NULL)
            {
                m->state = kMonitorNotRunning;
                ok = ZEL_FALSE;
            }
            else if (!ZelThreadStart(&m->thread))
            {
                ZelThreadDestruct(&m->thread);
                m->state = kMonitorNotRunning;
                ok = ZEL_FALSE;
            }
        }
    }
    if (!ok)
    {
        if (r->prev)
            r->prev->next = NULL;
        else
            m->head = NULL;
        m->tail = r->prev;
        manager->registration = NULL;
        manager->callback = NULL;
        manager->userData = NULL;
    }
    ZelConditionLockUnlock(&m->lock);
    if (!ok)
        ZelAllocatorDeallocate(m->allocator, r, sizeof(*r));
    return ok;
}

void ZelNetworkInterfaceManagerStop(ZelNetworkInterfaceManager *manager)
{
    ZelNetworkInterfaceMonitor *m = manager->monitor;
    ZelNetworkInterfaceMonitorReleaseParked_();
    if (manager->registration == NULL)
        return;
    ZelConditionLockLock(&m->lock);
    ZelNetworkInterfaceRegistration *r = manager->registration;
    ZelBool selfInPass = m->notifying && ZelThreadIdEqual(m->notifierThread, ZelThreadGetCurrentId());
    if (m->notifying)
    {
        // A callback of this manager running on the monitor thread must
        // return first; from inside that callback there is nothing to wait for.
        if (!selfInPass)
            while (m->notifying && m->cursor == r)
                ZelConditionWait(&m->condition);
        if (m->next == r)
            m->next = r->next;
        if (m->cursor == r)
            m->cursor = NULL;
    }
    if (r->prev)
        r->prev->next = r->next;
    else
        m->head = r->next;
    if (r->next)
        r->next->prev = r->prev;
    else
        m->tail = r->prev;
    manager->registration = NULL;
    manager->callback = NULL;
    manager->userData = NULL;
    ZelBool empty = m->head == NULL;
    ZelConditionLockUnlock(&m->lock);
    ZelAllocatorDeallocate(m->allocator, r, sizeof(*r));
    if (empty && !selfInPass)
        ZelNetworkInterfaceMonitorStopThread_(m);
}

void ZelNetworkInterfaceManagerDestruct(ZelNetworkInterfaceManager *manager)
{
    ZelNetworkInterfaceManagerStop(manager);
    ZelNetworkInterfaceMonitor *m = manager->monitor;
    manager->monitor = NULL;
    if (m == NULL)
        return;
    ZelConditionLockLock(&m->lock);
    ZelBool selfInPass = m->notifying && ZelThreadIdEqual(m->notifierThread, ZelThreadGetCurrentId());
    ZelConditionLockUnlock(&m->lock);
    ZelMutexLock(&s_slotLock);
    ZelBool park = selfInPass && m->strong == 1 && s_parked == NULL;
    if (park)
        s_parked = m;
    ZelMutexUnlock(&s_slotLock);
    if (!park)
        ZelNetworkInterfaceMonitorRelease_(m);
}

ZelBool ZelNetworkInterfaceManagerGetInterfaces(ZelNetworkInterfaceManager *manager,
                                                ZelVector_ZelNetworkInterface *interfaces)
{
    ZelNetworkInterfaceMonitor *m = manager->monitor;
    ZelConditionLockLock(&m->lock);
    ZelBool ok = manager->registration != NULL && ZelVectorAssign(ZelNetworkInterface)(interfaces, &m->interfaces) != NULL;
    ZelConditionLockUnlock(&m->lock);
    return ok;
}

ZelBool ZelNetworkInterfaceManagerCheckNow(ZelNetworkInterfaceManager *manager)
{
    ZelNetworkInterfaceMonitor *m = manager->monitor;
    ZelConditionLockLock(&m->lock);
    ZelBool started = manager->registration != NULL;
    ZelConditionLockUnlock(&m->lock);
    if (started)
        ZelBinarySemaphorePost(&m->wake);
    return started;
}

#define ZEL_NIM_FLAG_ACCESSORS(Name, member)                                                               \
    ZelBool ZelNetworkInterfaceManagerGet##Name(ZelNetworkInterfaceManager *manager)                       \
    {                                                                                                      \
        ZelConditionLockLock(&manager->monitor->lock);                                                     \
        ZelBool value = manager->member;                                                                   \
        ZelConditionLockUnlock(&manager->monitor->lock);                                                   \
        return value;                                                                                      \
    }                                                                                                      \
    void ZelNetworkInterfaceManagerSet##Name(ZelNetworkInterfaceManager *manager, ZelBool value)           \
    {                                                                                                      \
        ZelConditionLockLock(&manager->monitor->lock);                                                     \
        manager->member = value;                                                                           \
        ZelConditionLockUnlock(&manager->monitor->lock);                                                   \
    }

ZEL_NIM_FLAG_ACCESSORS(NonTrivialOnly, nonTrivialOnly)
ZEL_NIM_FLAG_ACCESSORS(NonLinkLocalOnly, nonLinkLocalOnly)
