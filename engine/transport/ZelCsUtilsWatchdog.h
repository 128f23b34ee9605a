// ZelCsWatchdog: a process-wide registry of up to 50 named components. A
// component reports that it is alive; a supervisor asks whether an enabled
// component has been silent for longer than its own timeout, or whether a
// component failed to report, and can have the silent ones named. The
// registry is built by ZelCsUtilsInitialize; no engine component registers
// with it yet, so it stays ready but idle.
//
// Threads: any. Every flag changes only by atomic compare-and-swap, so it
// may be read without the lock; the registry lock serialises registration,
// unregistration, timeout changes and the check. Heartbeats take no lock: a
// busy flag keeps two updates of one component apart, and a reader sees a
// concurrent update through the slot's change counter.
#ifndef ZEL_CS_UTILS_WATCHDOG_H
#define ZEL_CS_UTILS_WATCHDOG_H

#include <atomic>

#include "ZelMutex.h"
#include "ZelString.h"
#include "ZelStringVector.h"
#include "ZelTypes.h"

#define ZEL_CS_WATCHDOG_MAX_COMPONENTS 50

// A lock-free, double-buffered time stamp (monotonic nanoseconds).
typedef struct ZelCsWatchdogHeartbeat
{
    std::atomic<ZelInt32> index;
    std::atomic<ZelInt32> busy;
    std::atomic<ZelTime> times[2];
    std::atomic<ZelUint32> changes[2];
} ZelCsWatchdogHeartbeat;

typedef struct ZelCsWatchdogComponent
{
    std::atomic<ZelInt32> inUse;
    std::atomic<ZelInt32> enabled;  // only enabled components are checked
    ZelString name;
    ZelTime timeout;
    ZelCsWatchdogHeartbeat lastOk;
} ZelCsWatchdogComponent;

typedef struct ZelCsWatchdog
{
    std::atomic<ZelInt32> running;
    std::atomic<ZelInt32> failed;  // set once, never cleared while the registry lives
    ZelMutex lock;
    ZelCsWatchdogComponent components[ZEL_CS_WATCHDOG_MAX_COMPONENTS];
    ZelInt32 startCount;
} ZelCsWatchdog;

// Reference-counted construction and destruction of the registry.
ZelBool ZelCsWatchdogInitialize(void);
void ZelCsWatchdogUninitialize(void);

// Set and clear the running flag.
void ZelCsWatchdogStart(void);
void ZelCsWatchdogStop(void);

// The new component's id (disabled, its heartbeat now), or -1 when all 50
// are taken or it cannot be put in use (which also latches failure).
ZelInt32 ZelCsWatchdogRegisterComponent(const char *name, ZelTime timeout);
// The component reports that it is alive. Ids outside 0 to 49 are ignored
// here and by every operation below.
void ZelCsWatchdogComponentOk(ZelInt32 id);
void ZelCsWatchdogUnregisterComponent(ZelInt32 id);
void ZelCsWatchdogComponentEnable(ZelInt32 id);
void ZelCsWatchdogComponentDisable(ZelInt32 id);
void ZelCsWatchdogSetComponentTimeout(ZelInt32 id, ZelTime timeout);
// True means failure: the latch is set, or (while running) an enabled
// component has been silent longer than its timeout. With names, every
// silent component's name is appended (the vector is emptied first).
ZelBool ZelCsWatchdogCheck(ZelVector_ZelString *names);

// The process-wide registry (valid while started), for diagnostics and tests.
ZelCsWatchdog *ZelCsWatchdogGet(void);

// Heartbeat operations, exposed for their tests: the update answers false
// when the slot index changed under it; true also when another thread was
// updating the same heartbeat (nothing done then).
ZelBool ZelCsWatchdogHeartbeatUpdate(ZelCsWatchdogHeartbeat *heartbeat);
ZelTime ZelCsWatchdogHeartbeatRead(const ZelCsWatchdogHeartbeat *heartbeat);

#endif  // ZEL_CS_UTILS_WATCHDOG_H
