// Host-name resolution: ZelHost, the addresses of a resolved name, made
// synchronously through the system resolver; ZelHostService, which runs such
// resolutions on a pool of worker threads ("HostServiceThreadPool") and
// reports each through a callback; a process-wide default service; and the
// NAT64 prefix discovery of RFC 7050 over the addresses of "ipv4only.arpa.".
//
// Ownership: a ZelHost is a vector the caller destroys. A request is
// reference counted: the creator holds one reference, the service list one
// while it is initiated, the worker one while it is queued or running.
//
// Threads: callbacks run on a pool thread without the request or service
// lock held; they must not destroy the service. Cancel and the callback
// exclude each other: whichever takes the request lock first decides.
#ifndef ZEL_HOST_H
#define ZEL_HOST_H

#include "ZelAllocator.h"
#include "ZelIpAddress.h"
#include "ZelMutex.h"
#include "ZelSemaphore.h"
#include "ZelSocketAddress.h"
#include "ZelString.h"
#include "ZelThreadPool.h"
#include "ZelTypes.h"

typedef ZelVector_ZelSocketAddress ZelHost;

// Host status codes.
#define ZEL_HOST_STATUS_OK 0
#define ZEL_HOST_STATUS_BAD_RESULT 1
#define ZEL_HOST_STATUS_NO_ADDR_IN_FAMILY 2
#define ZEL_HOST_STATUS_SERVER_TEMP_FAIL 3
#define ZEL_HOST_STATUS_SERVER_FAIL 4
#define ZEL_HOST_STATUS_BAD_FAMILY 5
#define ZEL_HOST_STATUS_NO_ADDRESSES 6
#define ZEL_HOST_STATUS_UNKNOWN_HOST 7
#define ZEL_HOST_STATUS_OTHER_FAILURE 8

// Address families of the arguments: 0 unspecified, 2 IPv4, 23 IPv6.
#define ZEL_HOST_FAMILY_UNSPECIFIED 0

// Request states.
#define ZEL_HOST_REQUEST_CREATED 0
#define ZEL_HOST_REQUEST_INITIATED 1
#define ZEL_HOST_REQUEST_COMPLETE 2

typedef struct ZelHostService ZelHostService;
typedef struct ZelHostRequest ZelHostRequest;

// Called once with the outcome; results is the request's host when status is
// 0, else null; reserved is 0.
typedef void (*ZelHostRequestCallback)(ZelHostRequest *request, void *userData, ZelInt32 status,
                                       const ZelHost *results, ZelUint32 reserved);

struct ZelHostService
{
    ZelMutex lock;
    ZelHostRequest *requestsHead;  // initiated and not yet finished; one reference each
    ZelHostRequest *requestsTail;
    ZelBool started;
    ZelBool stopping;
    ZelSemaphore drained;  // posted when the list empties while stopping
    ZelAllocator *allocator;
    ZelUint32 simultaneousRequests;
    ZelThreadPool pool;
};

struct ZelHostRequest
{
    ZelString name;
    ZelUint16 port;
    ZelInt32 family;
    ZelHostService *service;
    ZelHostRequestCallback callback;
    ZelAllocator *allocator;
    ZelMutex lock;
    ZelInt32 state;
    ZelBool cancelled;
    ZelInt32 references;
    void *userData;
    ZelInt32 status;
    ZelHost results;
    ZelHostRequest *listPrev;  // links in the service list
    ZelHostRequest *listNext;
    ZelBool listed;
    ZelBool workerStarted;
    ZelBool skipWork;
    ZelBool answeredAtCreation;
    ZelSemaphore done;  // posted when a worker finished the request
};

// Resolves name (family 0, 2 or 23) with the system resolver; every IPv4
// and IPv6 result with port. Host (possibly empty) or null; *status (when
// not null) gets the host status.
ZelHost *ZelHostConstruct(ZelHost *host, const char *name, ZelUint16 port, ZelInt32 family, ZelAllocator *allocator,
                          ZelInt32 *status);
// text is a name, "name:port" or "[address]:port"; a numeric address gives
// one element without the resolver.
ZelHost *ZelHostConstructCStr(ZelHost *host, const char *text, ZelAllocator *allocator, ZelInt32 *status);
static inline void ZelHostDestruct(ZelHost *host) { ZelVectorDestruct(ZelSocketAddress)(host); }
// Splits text into a name (constructed into *name) and a port (0 when
// absent); false when the text is malformed or the name cannot be made.
ZelBool ZelHostGetNameAndPort(const char *text, ZelUint16 *port, ZelString *name, ZelAllocator *allocator);
const char *ZelHostStatusGetName(ZelInt32 status);
// RFC 7050: the NAT64 prefixes embedded in host's IPv6 addresses; true when
// at least one was found.
ZelBool ZelHostFindNat64Prefixes(const ZelHost *host, ZelVector_ZelIpPrefix *prefixes);

// simultaneousRequests 0 means 10. Null on failure (logged).
ZelHostService *ZelHostServiceConstruct(ZelHostService *service, ZelUint32 simultaneousRequests,
                                        ZelAllocator *allocator);
ZelBool ZelHostServiceStart(ZelHostService *service);
// Cancels the listed requests and ends the workers; a stopped service cannot
// be started again.
ZelBool ZelHostServiceStop(ZelHostService *service);
void ZelHostServiceDestruct(ZelHostService *service);
// The process-wide service (made and started on first use), or null.
ZelHostService *ZelHostServiceGetDefault(void);

// A request, or null. *immediateResult is the result when the name is a
// numeric address (the request is then complete and never calls back).
ZelHostRequest *ZelHostServiceCreateRequest(ZelHostService *service, const char *name, ZelUint16 port,
                                            ZelInt32 family, ZelHostRequestCallback callback, void *userData,
                                            const ZelHost **immediateResult);
ZelHostRequest *ZelHostServiceCreateRequestCStr(ZelHostService *service, const char *text,
                                                ZelHostRequestCallback callback, void *userData,
                                                const ZelHost **immediateResult);
ZelBool ZelHostRequestInitiate(ZelHostRequest *request);
// True unless already cancelled; afterwards the callback never runs (again).
// *callbackDone tells that it had already run. Never waits for the resolver,
// only for a callback already under way.
ZelBool ZelHostRequestCancel(ZelHostRequest *request, ZelBool *callbackDone);
void ZelHostRequestAddReference(ZelHostRequest *request);
void ZelHostRequestRelease(ZelHostRequest *request);
ZelBool ZelHostRequestIsInitiateRequired(ZelHostRequest *request, const ZelHost *immediateResult);
ZelBool ZelHostRequestSetUserData(ZelHostRequest *request, void *userData);
ZelInt32 ZelHostRequestGetState(ZelHostRequest *request);
// The status; *results is set only in the complete state.
ZelInt32 ZelHostRequestGetResult(ZelHostRequest *request, const ZelHost **results);

// Module steps: the default service's lock, and the default's end.
ZelBool ZelHostDefaultServiceInitialize(void);
void ZelHostDefaultServiceUninitialize(void);

#endif  // ZEL_HOST_H
