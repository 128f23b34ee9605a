// ZelNetworkInterfaceManager: tells its owner when the host's network
// interfaces change.
//
// All managers of the process share one interface monitor: a thread named
// "Network Interface Manager" that re-reads the interface list at the
// shortest poll period of the started managers (1 s each), classifies each
// change and calls every started manager whose filter the change passes. The
// first check after a start calls the manager whatever changed.
//
// Filters (both on by default): nonTrivialOnly ignores changes that touch
// only interfaces that are down or loopback; nonLinkLocalOnly ignores, for
// one check, changes that touch only IPv6 link-local addresses (such a
// change reaches the manager one check later).
//
// Threads: the monitor thread calls all callbacks, one at a time and without
// the monitor lock, so a callback may call any manager operation, including
// Stop and Destruct of its own manager. Stop from another thread waits until
// a running callback of that manager has returned.
#ifndef ZEL_NETWORK_INTERFACE_MANAGER_H
#define ZEL_NETWORK_INTERFACE_MANAGER_H

#include "ZelAllocator.h"
#include "ZelNetworkInterface.h"
#include "ZelTypes.h"

typedef struct ZelNetworkInterfaceManager ZelNetworkInterfaceManager;
typedef struct ZelNetworkInterfaceMonitor ZelNetworkInterfaceMonitor;
typedef struct ZelNetworkInterfaceRegistration ZelNetworkInterfaceRegistration;

// interfaces is the monitor's current list, valid during the call.
typedef void (*ZelNetworkInterfaceManagerCallback)(ZelNetworkInterfaceManager *manager,
                                                   const ZelVector_ZelNetworkInterface *interfaces, void *userData);

struct ZelNetworkInterfaceManager
{
    ZelNetworkInterfaceManagerCallback callback;  // null while not started
    void *userData;
    ZelNetworkInterfaceMonitor *monitor;  // one strong reference
    ZelNetworkInterfaceRegistration *registration;  // null while not started
    ZelTime pollPeriod;
    ZelBool notifyNext;
    ZelBool nonTrivialOnly;
    ZelBool nonLinkLocalOnly;
};

ZelNetworkInterfaceManager *ZelNetworkInterfaceManagerConstruct(ZelNetworkInterfaceManager *manager,
                                                                ZelAllocator *allocator);
// False when the registration or the monitor thread cannot be made.
ZelBool ZelNetworkInterfaceManagerStart(ZelNetworkInterfaceManager *manager,
                                        ZelNetworkInterfaceManagerCallback callback, void *userData);
void ZelNetworkInterfaceManagerStop(ZelNetworkInterfaceManager *manager);
void ZelNetworkInterfaceManagerDestruct(ZelNetworkInterfaceManager *manager);
// Copies the last known list; false when not started.
ZelBool ZelNetworkInterfaceManagerGetInterfaces(ZelNetworkInterfaceManager *manager,
                                                ZelVector_ZelNetworkInterface *interfaces);
// Wakes the monitor for a check now; false when not started.
ZelBool ZelNetworkInterfaceManagerCheckNow(ZelNetworkInterfaceManager *manager);
ZelBool ZelNetworkInterfaceManagerGetNonTrivialOnly(ZelNetworkInterfaceManager *manager);
void ZelNetworkInterfaceManagerSetNonTrivialOnly(ZelNetworkInterfaceManager *manager, ZelBool value);
ZelBool ZelNetworkInterfaceManagerGetNonLinkLocalOnly(ZelNetworkInterfaceManager *manager);
void ZelNetworkInterfaceManagerSetNonLinkLocalOnly(ZelNetworkInterfaceManager *manager, ZelBool value);

// The change classification of one check, between the last known list and
// a new one.
typedef struct ZelNetworkInterfaceChange
{
    ZelBool changed;
    ZelBool nonTrivial;
    ZelBool nonLinkLocal;
    ZelBool nonLinkLocalNonTrivial;
} ZelNetworkInterfaceChange;

void ZelNetworkInterfaceClassifyChange(const ZelVector_ZelNetworkInterface *oldList,
                                       const ZelVector_ZelNetworkInterface *newList,
                                       ZelNetworkInterfaceChange *change);

// Module steps: the process-wide monitor slots and their lock.
ZelBool ZelNetworkInterfaceMonitorInitialize(void);
void ZelNetworkInterfaceMonitorUninitialize(void);

#endif  // ZEL_NETWORK_INTERFACE_MANAGER_H
