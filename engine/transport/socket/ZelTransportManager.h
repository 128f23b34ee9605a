// ZelTransportManager: the registry that finds a transport by its type name
// ("TCP", "UDP", "TLS" ...). It does not own the transports it holds: they
// are registered after construction and unregistered before destruction.
// One process-wide manager lives from the transport module's start to its
// stop; further managers can be constructed.
//
// Threads: every operation may be called from any thread; the manager's
// mutex is held only for the map access.
#ifndef ZEL_TRANSPORT_MANAGER_H
#define ZEL_TRANSPORT_MANAGER_H

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelStringMap.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"

typedef struct ZelTransportManager
{
    ZelUnordered_ZelString__ZelVoidPtr map;  // type name -> ZelTransport *
    ZelMutex mutex;
    ZelAllocator *allocator;
} ZelTransportManager;

// The manager, or null.
ZelTransportManager *ZelTransportManagerConstruct(ZelTransportManager *manager, ZelAllocator *allocator);
void ZelTransportManagerDestruct(ZelTransportManager *manager);
// The process-wide manager (null outside the module's start and stop).
ZelTransportManager *ZelTransportManagerGetDefault(void);
// False, logged, when the name is taken (the existing entry stays) or memory runs out.
ZelBool ZelTransportManagerRegisterTransport(ZelTransportManager *manager, ZelTransport *transport);
// Removes the entry only when it maps to this transport (warnings otherwise).
void ZelTransportManagerUnregisterTransport(ZelTransportManager *manager, ZelTransport *transport);
// The transport registered under name, or null (logged).
ZelTransport *ZelTransportManagerGetTransport(ZelTransportManager *manager, const char *name);

// Module steps: build and destroy the process-wide manager.
ZelBool ZelTransportManagerInitialize(void);
void ZelTransportManagerUninitialize(void);

#endif  // ZEL_TRANSPORT_MANAGER_H
