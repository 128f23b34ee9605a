// The component watchdog.
#include "ZelCsUtilsWatchdog.h"

#include "ZelCsUtils.h"
#include "ZelLog.h"
#include "ZelTime.h"
#include "ZelVector.h"

#define ZEL_WATCHDOG_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsUtilsGetLogCategory(), __VA_ARGS__)

// The one instance that all functions here share. Its lock covers claiming and freeing slots,
// changing timeouts and the scan in ZelCsWatchdogCheck; the flags and heartbeats are atomic, so
// reporting, enabling and disabling take no lock. Once set, failed stays set until the next first
// start.
static ZelCsWatchdog s_watchdog;

ZelCsWatchdog *ZelCsWatchdogGet(void)
{
    return &s_watchdog;
}

// True only if the flag held from. On a mismatch compare_exchange_strong writes the value it found
// into from, which is a by-value copy here, so callers see only the false result. Callers that
// ignore the result use this as a set that may be repeated.
static bool ZelCsWatchdogSwap_(std::atomic<ZelInt32> *flag, ZelInt32 from, ZelInt32 to)
{
    return flag->compare_exchange_strong(from, to);
}

// Checks the range only, not inUse. The -1 of a failed registration maps to NULL, which makes the
// calls that take an id do nothing.
static ZelCsWatchdogComponent *ZelCsWatchdogComponentAt_(ZelInt32 id)
{
    if (id < 0 || id >= ZEL_CS_WATCHDOG_MAX_COMPONENTS)
        return NULL;
    return &s_watchdog.components[id];
}

static void ZelCsWatchdogHeartbeatClear_(ZelCsWatchdogHeartbeat *heartbeat)
{
    heartbeat->index = 0;
    heartbeat->busy = 0;
    for (int i = 0; i < 2; i++)
    {
        heartbeat->times[i] = 0;
        heartbeat->changes[i] = 0;
    }
}

// The writer fills the slot readers are not looking at, then flips the
// index; a reader that catches a slot being refilled sees its counter move.
ZelBool ZelCsWatchdogHeartbeatUpdate(ZelCsWatchdogHeartbeat *heartbeat)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // Another thread is already stamping this heartbeat, so its time serves for this call too and
    // losing the race counts as success.
    if (!ZelCsWatchdogSwap_(&heartbeat->busy, 0, 1))
        return ZEL_TRUE;
    ZelInt32 current = heartbeat->index.load();
    // Toggles between the two slots: 0 gives 1, 1 gives 0.
    ZelInt32 next = current ^ 1;
    heartbeat->changes[next].fetch_add(1);
    heartbeat->times[next].store(now);
    bool flipped = ZelCsWatchdogSwap_(&heartbeat->index, current, next);
    // The busy flag is released on both paths, so one lost flip does not
    // freeze the heartbeat for good.
    bool wasBusy = ZelCsWatchdogSwap_(&heartbeat->busy, 1, 0);
    return flipped && wasBusy;
}

ZelTime ZelCsWatchdogHeartbeatRead(const ZelCsWatchdogHeartbeat *heartbeat)
{
    ZelInt32 current = heartbeat->index.load();
    ZelUint32 before = heartbeat->changes[current].load();
    ZelTime time = heartbeat->times[current].load();
    ZelUint32 after = heartbeat->changes[current].load();
    // A moved counter means an update is under way, so the component is alive and the current time
    // stands in for the doubtful one.
    return before == after ? time : ZelTimeGetCurrentMonotonicTime();
}

ZelBool ZelCsWatchdogInitialize(void)
{
    if (s_watchdog.startCount++ > 0)
        return ZEL_TRUE;
    s_watchdog.running = 0;
    s_watchdog.failed = 0;
    if (ZelMutexConstruct(&s_watchdog.lock) == NULL)
    {
        s_watchdog.startCount--;
        return ZEL_FALSE;
    }
    for (ZelInt32 i = 0; i < ZEL_CS_WATCHDOG_MAX_COMPONENTS; i++)
    {
        ZelCsWatchdogComponent *c = &s_watchdog.components[i];
        c->inUse = 0;
        c->enabled = 0;
        if (ZelStringConstructDefault(&c->name, ZelAllocatorGetDefault()) == NULL)
        {
            // Unwinds only the names already built: a failure at i = 3 destructs 2, 1 and 0.
            while (i-- > 0)
                ZelStringDestruct(&s_watchdog.components[i].name);
            ZelMutexDestruct(&s_watchdog.lock);
            s_watchdog.startCount--;
            return ZEL_FALSE;
        }
        c->timeout = 0;
        ZelCsWatchdogHeartbeatClear_(&c->lastOk);
    }
    return ZEL_TRUE;
}

void ZelCsWatchdogUninitialize(void)
{
    if (s_watchdog.startCount <= 0 || --s_watchdog.startCount > 0)
        return;
    s_watchdog.running = 0;
    for (ZelCsWatchdogComponent &c : s_watchdog.components)
    {
        c.inUse = 0;
        ZelStringDestruct(&c.name);
    }
    ZelMutexDestruct(&s_watchdog.lock);
}

void ZelCsWatchdogStart(void)
{
    ZelCsWatchdogSwap_(&s_watchdog.running, 0, 1);
}

// Leaves failed alone, so a forced failure is still reported by ZelCsWatchdogCheck after a stop.
void ZelCsWatchdogStop(void)
{
    ZelCsWatchdogSwap_(&s_watchdog.running, 1, 0);
}

// Runs under the watchdog lock. A slot comes out disabled, so the component is not checked until
// ZelCsWatchdogComponentEnable is called.
static bool ZelCsWatchdogComponentPutInUse_(ZelCsWatchdogComponent *c, const char *name, ZelTime timeout)
{
    if (c->inUse.load() != 0)
        return false;
    ZelCsWatchdogSwap_(&c->enabled, 1, 0);
    if (ZelStringAssignCStr(&c->name, name != NULL ? name : "") == NULL)
        return false;
    c->timeout = timeout;
    // Stamps the slot now, because a reused slot still holds its former owner's last time.
    if (!ZelCsWatchdogHeartbeatUpdate(&c->lastOk))
        return false;
    // Set last, so a failure in an earlier step leaves the slot free.
    return ZelCsWatchdogSwap_(&c->inUse, 0, 1);
}

ZelInt32 ZelCsWatchdogRegisterComponent(const char *name, ZelTime timeout)
{
    ZelMutexLock(&s_watchdog.lock);
    ZelInt32 id = -1;
    // Takes the lowest free slot, so an id may be handed out again after it is unregistered. A
    // full table only logs and returns -1, whereas a slot that cannot be filled also sets failed.
    for (ZelInt32 i = 0; i < ZEL_CS_WATCHDOG_MAX_COMPONENTS && id < 0; i++)
        if (s_watchdog.components[i].inUse.load() == 0)
            id = i;
    if (id < 0)
    {
        ZEL_WATCHDOG_LOG(ZEL_LOG_LEVEL_ERROR, "ZelCsWatchdog has run out of components.");
    }
    else if (!ZelCsWatchdogComponentPutInUse_(&s_watchdog.components[id], name, timeout))
    {
        ZEL_WATCHDOG_LOG(ZEL_LOG_LEVEL_FATAL,
                         "ZelCsWatchdogComponentPutInUse failed for component id %d, forcing watchdog failure.",
                         (int)id);
        ZelCsWatchdogSwap_(&s_watchdog.failed, 0, 1);
        id = -1;
    }
    ZelMutexUnlock(&s_watchdog.lock);
    return id;
}

void ZelCsWatchdogComponentOk(ZelInt32 id)
{
    ZelCsWatchdogComponent *c = ZelCsWatchdogComponentAt_(id);
    if (c == NULL)
        return;
    if (!ZelCsWatchdogHeartbeatUpdate(&c->lastOk))
    {
        ZEL_WATCHDOG_LOG(ZEL_LOG_LEVEL_FATAL,
                         "ZelCsWatchdogComponentIsOk failed for component id %d, forcing watchdog failure.", (int)id);
        ZelCsWatchdogSwap_(&s_watchdog.failed, 0, 1);
    }
}

void ZelCsWatchdogUnregisterComponent(ZelInt32 id)
{
    ZelCsWatchdogComponent *c = ZelCsWatchdogComponentAt_(id);
    if (c == NULL)
        return;
    ZelMutexLock(&s_watchdog.lock);
    ZelCsWatchdogSwap_(&c->inUse, 1, 0);
    ZelMutexUnlock(&s_watchdog.lock);
}

// Does not refresh the heartbeat. A component registered at time 1000 with timeout 50 and enabled
// at 2000 without a report in between is overdue at the next check, so report first, then enable.
void ZelCsWatchdogComponentEnable(ZelInt32 id)
{
    ZelCsWatchdogComponent *c = ZelCsWatchdogComponentAt_(id);
    if (c != NULL)
        ZelCsWatchdogSwap_(&c->enabled, 0, 1);
}

void ZelCsWatchdogComponentDisable(ZelInt32 id)
{
    ZelCsWatchdogComponent *c = ZelCsWatchdogComponentAt_(id);
    if (c != NULL)
        ZelCsWatchdogSwap_(&c->enabled, 1, 0);
}

void ZelCsWatchdogSetComponentTimeout(ZelInt32 id, ZelTime timeout)
{
    ZelCsWatchdogComponent *c = ZelCsWatchdogComponentAt_(id);
    if (c == NULL)
        return;
    ZelMutexLock(&s_watchdog.lock);
    c->timeout = timeout;
    ZelMutexUnlock(&s_watchdog.lock);
}

// True means failure. The list is emptied before the early returns, so a forced failure gives true
// with no names.
ZelBool ZelCsWatchdogCheck(ZelVector_ZelString *names)
{
    if (names != NULL)
        ZelVectorClear(ZelString)(names);
    // Comes before the running test, so a forced failure is reported even when the watchdog was
    // not started.
    if (s_watchdog.failed.load() != 0)
        return ZEL_TRUE;
    if (s_watchdog.running.load() == 0)
        return ZEL_FALSE;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelBool failed = ZEL_FALSE;
    ZelMutexLock(&s_watchdog.lock);
    for (ZelCsWatchdogComponent &c : s_watchdog.components)
    {
        if (c.inUse.load() == 0 || c.enabled.load() == 0)
            continue;
        // A heartbeat can be newer than now, which was read before the loop. With now 1000 and a
        // heartbeat of 1003 the signed age is -3, which does not exceed a timeout of 50; an age of
        // exactly 50 also passes.
        if ((ZelInt64)(now - ZelCsWatchdogHeartbeatRead(&c.lastOk)) > (ZelInt64)c.timeout)
        {
            failed = ZEL_TRUE;
            // Without a list to fill, one overdue component settles the answer.
            if (names == NULL)
                break;
            ZelVectorPushBack(ZelString)(names, &c.name);
        }
    }
    ZelMutexUnlock(&s_watchdog.lock);
    return failed;
}
