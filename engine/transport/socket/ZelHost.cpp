// Host-name resolution, the host service and NAT64 prefix discovery.
#include "ZelHost.h"

#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "ZelLog.h"
#include "ZelTransport.h"

#define ZEL_HOST_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelTransportGetLogCategory(), __VA_ARGS__)

namespace {

ZelInt32 MapResolverError(int error)
{
    switch (error)
    {
    case EAI_AGAIN:
        return ZEL_HOST_STATUS_SERVER_TEMP_FAIL;
    case EAI_FAIL:
        return ZEL_HOST_STATUS_SERVER_FAIL;
    case EAI_FAMILY:
        return ZEL_HOST_STATUS_BAD_FAMILY;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return ZEL_HOST_STATUS_UNKNOWN_HOST;
    default:
        return ZEL_HOST_STATUS_OTHER_FAILURE;
    }
}

const char *FamilyName(ZelInt32 family)
{
    return family == ZEL_IPADDRESSFAMILY_IPV4 ? "IPv4" : family == ZEL_IPADDRESSFAMILY_IPV6 ? "IPv6" : "unknown";
}

int SystemFamily(ZelInt32 family)
{
    switch (family)
    {
    case ZEL_HOST_FAMILY_UNSPECIFIED:
        return AF_UNSPEC;
    case ZEL_IPADDRESSFAMILY_IPV4:
        return AF_INET;
    case ZEL_IPADDRESSFAMILY_IPV6:
        return AF_INET6;
    default:
        return AF_MAX + 1;  // the resolver answers "bad family"
    }
}

// A numeric IPv4 or IPv6 name as a one-element host.
bool NumericHost(ZelHost *host, const char *name, ZelUint16 port, ZelAllocator *allocator)
{
    ZelIpAddress ip;
    if (ZelIpAddressConstructFromCStr(&ip, name) == NULL)
        return false;
    ZelSocketAddress sa;
    ZelSocketAddressConstruct(&sa, &ip, port);
    ZelVectorConstructDefault(ZelSocketAddress)(host, allocator);
    if (!ZelVectorPushBack(ZelSocketAddress)(host, &sa))
    {
        ZelVectorDestruct(ZelSocketAddress)(host);
        return false;
    }
    return true;
}

// NAT64 discovery (RFC 7050 section 3, RFC 6052 section 2.2) -------------------

const ZelInt32 kPrefixLengths[] = {32, 40, 48, 56, 64, 96};

// The four byte positions of an IPv4 address embedded at length bits; bits
// 64 to 71 (byte 8) are skipped and must be zero when they are crossed.
void EmbeddingPositions(ZelInt32 length, int positions[4], bool *crossesByte8)
{
    int at = length / 8;
    *crossesByte8 = false;
    for (int i = 0; i < 4; at++)
    {
        if (at == 8)
        {
            *crossesByte8 = true;
            continue;
        }
        positions[i++] = at;
    }
}

// 170 or 171 when address embeds 192.0.0.170 or 192.0.0.171 at length, else 0.
int EmbeddedWellKnown(const ZelUint8 *address, ZelInt32 length)
{
    int positions[4];
    bool crosses;
    EmbeddingPositions(length, positions, &crosses);
    if (crosses && address[8] != 0)
        return 0;
    if (address[positions[0]] != 192 || address[positions[1]] != 0 || address[positions[2]] != 0)
        return 0;
    int last = address[positions[3]];
    return last == 170 || last == 171 ? last : 0;
}

void ExtractPrefix(const ZelUint8 *address, ZelInt32 length, ZelIpPrefix *prefix)
{
    memset(prefix, 0, sizeof(*prefix));
    prefix->family = ZEL_IPADDRESSFAMILY_IPV6;
    memcpy(prefix->bytes, address, 16);
    int positions[4];
    bool crosses;
    EmbeddingPositions(length, positions, &crosses);
    for (int p : positions)
        prefix->bytes[p] = 0;
    prefix->bytes[8] = 0;
    prefix->length = length;
}

bool AddPrefix(ZelVector_ZelIpPrefix *prefixes, const ZelIpPrefix *prefix)
{
    for (ZelIpPrefix *p = prefixes->begin; p != prefixes->end; ++p)
        if (ZelIpPrefixEqual(p, prefix))
            return true;
    return ZelVectorPushBack(ZelIpPrefix)(prefixes, prefix);
}

}  // namespace

ZelHost *ZelHostConstruct(ZelHost *host, const char *name, ZelUint16 port, ZelInt32 family, ZelAllocator *allocator,
                          ZelInt32 *status)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = SystemFamily(family);
    hints.ai_socktype = SOCK_RAW;
    hints.ai_protocol = 0;
    hints.ai_flags = family == ZEL_HOST_FAMILY_UNSPECIFIED ? AI_ADDRCONFIG : 0;
    struct addrinfo *results = NULL;
    int error = getaddrinfo(name, NULL, &hints, &results);
    ZelInt32 mapped = error == 0 ? ZEL_HOST_STATUS_OK : MapResolverError(error);
    if (status != NULL)
        *status = mapped;
    if (error != 0)
    {
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_DEBUG, "ZelHostConstruct failed. (%s) name: %s family: %s (%d)",
                     gai_strerror(error), name, FamilyName(family), family);
        return NULL;
    }
    ZelVectorConstructDefault(ZelSocketAddress)(host, allocator);
    for (struct addrinfo *r = results; r != NULL; r = r->ai_next)
    {
        ZelSocketAddress sa;
        if (!ZelSocketAddressFromSystem(&sa, r->ai_addr, (ZelUint32)r->ai_addrlen))
            continue;
        sa.port = port;
        if (!ZelVectorPushBack(ZelSocketAddress)(host, &sa))
        {
            freeaddrinfo(results);
            ZelVectorDestruct(ZelSocketAddress)(host);
            if (status != NULL)
                *status = ZEL_HOST_STATUS_BAD_RESULT;
            return NULL;
        }
        if (ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, ZelTransportGetLogCategory()))
        {
            char text[ZEL_SOCKET_ADDRESS_MAX_TEXT + 1];
            ZelSocketAddressFormat(&sa, text, sizeof(text));
            ZEL_HOST_LOG(ZEL_LOG_LEVEL_INFO, "ZelHostConstruct: %s -> %s", name, text);
        }
    }
    freeaddrinfo(results);
    return host;
}

ZelBool ZelHostGetNameAndPort(const char *text, ZelUint16 *port, ZelString *name, ZelAllocator *allocator)
{
    if (text == NULL)
        return ZEL_FALSE;
    const char *nameStart = text, *nameEnd, *rest;
    if (text[0] == '[')
    {
        nameStart = text + 1;
        nameEnd = strchr(nameStart, ']');
        if (nameEnd == NULL)
            return ZEL_FALSE;
        rest = nameEnd + 1;
        if (*rest != 0 && *rest != ':')
            return ZEL_FALSE;
    }
    else
    {
        nameEnd = strchr(text, ':');
        if (nameEnd == NULL)
            nameEnd = text + strlen(text);
        rest = nameEnd;
    }
    ZelUint32 value = 0;
    if (*rest == ':')
    {
        const char *digits = rest + 1;
        if (*digits < '0' || *digits > '9')
            return ZEL_FALSE;
        for (; *digits >= '0' && *digits <= '9'; digits++)
        {
            value = value * 10 + (ZelUint32)(*digits - '0');
            if (value > 65535)
                return ZEL_FALSE;
        }
        if (*digits != 0)
            return ZEL_FALSE;
    }
    if (ZelStringConstructCStrLen(name, nameStart, (ZelUint32)(nameEnd - nameStart), allocator) == NULL)
    {
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "HostGetNameAndPort failed - construct host name string failed.");
        return ZEL_FALSE;
    }
    *port = (ZelUint16)value;
    return ZEL_TRUE;
}

ZelHost *ZelHostConstructCStr(ZelHost *host, const char *text, ZelAllocator *allocator, ZelInt32 *status)
{
    ZelString name;
    ZelUint16 port = 0;
    if (!ZelHostGetNameAndPort(text, &port, &name, allocator))
    {
        if (status != NULL)
            *status = ZEL_HOST_STATUS_OTHER_FAILURE;
        return NULL;
    }
    ZelHost *result = NULL;
    if (NumericHost(host, ZelStringCStr(&name), port, allocator))
    {
        if (status != NULL)
            *status = ZEL_HOST_STATUS_OK;
        result = host;
    }
    else
    {
        result = ZelHostConstruct(host, ZelStringCStr(&name), port, ZEL_HOST_FAMILY_UNSPECIFIED, allocator, status);
    }
    ZelStringDestruct(&name);
    return result;
}

const char *ZelHostStatusGetName(ZelInt32 status)
{
    static const char *const names[] = {"OK",         "BadResult",   "NoAddrInFamily", "ServerTempFail", "ServerFail",
                                        "BadFamily",  "NoAddresses", "UnknownHost",    "OtherFailure"};
    return status >= 0 && status < (ZelInt32)ZEL_ARRAY_SIZE(names) ? names[status] : "Undefined";
}

ZelBool ZelHostFindNat64Prefixes(const ZelHost *host, ZelVector_ZelIpPrefix *prefixes)
{
    ZelVectorClear(ZelIpPrefix)(prefixes);
    const ZelSocketAddress *begin = host->begin, *end = host->end;
    for (const ZelSocketAddress *a = begin; a != end; ++a)
    {
        if (a->family != ZEL_IPADDRESSFAMILY_IPV6)
            continue;
        bool ambiguous = false;
        for (size_t li = 0; li < ZEL_ARRAY_SIZE(kPrefixLengths); li++)
        {
            ZelInt32 length = kPrefixLengths[li];
            int wellKnown = EmbeddedWellKnown(a->bytes, length);
            if (wellKnown == 0)
                continue;
            if (!ambiguous)
                for (size_t later = li + 1; later < ZEL_ARRAY_SIZE(kPrefixLengths) && !ambiguous; later++)
                    ambiguous = EmbeddedWellKnown(a->bytes, kPrefixLengths[later]) != 0;
            ZelIpPrefix prefix;
            ExtractPrefix(a->bytes, length, &prefix);
            if (!ambiguous)
            {
                AddPrefix(prefixes, &prefix);
                break;
            }
            // RFC 7050 section 3: an ambiguous address counts only when
            // another address confirms the length with the other well-known
            // IPv4 address.
            int other = wellKnown == 170 ? 171 : 170;
            for (const ZelSocketAddress *b = a + 1; b != end; ++b)
            {
                if (b->family != ZEL_IPADDRESSFAMILY_IPV6 || EmbeddedWellKnown(b->bytes, length) != other)
                    continue;
                ZelIpPrefix candidate;
                ExtractPrefix(b->bytes, length, &candidate);
                if (ZelIpPrefixEqual(&candidate, &prefix))
                {
                    AddPrefix(prefixes, &prefix);
                    break;
                }
            }
        }
    }
    return ZelVectorSize(ZelIpPrefix)(prefixes) > 0;
}

// The service ------------------------------------------------------------------

static void ZelHostRequestSpecificCb(void *argument);

ZelHostService *ZelHostServiceConstruct(ZelHostService *service, ZelUint32 simultaneousRequests,
                                        ZelAllocator *allocator)
{
    if (service == NULL || allocator == NULL)
        return NULL;
    if (ZelMutexConstruct(&service->lock) == NULL)
        return NULL;
    service->requestsHead = service->requestsTail = NULL;
    if (ZelSemaphoreConstruct(&service->drained, 0) == NULL)
    {
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "HostServiceConstruct failed - could not construct semaphore");
        ZelMutexDestruct(&service->lock);
        return NULL;
    }
    service->started = ZEL_FALSE;
    service->stopping = ZEL_FALSE;
    service->allocator = allocator;
    service->simultaneousRequests = simultaneousRequests == 0 ? 10 : simultaneousRequests;
    ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadPoolConstruct(&service->pool, "HostServiceThreadPool", priority, 0, 0,
                               10 * service->simultaneousRequests, allocator) == NULL)
    {
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "HostServiceConstruct failed - platform speicific construct failed");
        ZelSemaphoreDestruct(&service->drained);
        ZelMutexDestruct(&service->lock);
        return NULL;
    }
    ZEL_HOST_LOG(ZEL_LOG_LEVEL_DEBUG, "HostServiceConstruct complete for %p with simultaneousRequests = %lu",
                 (void *)service, (unsigned long)simultaneousRequests);
    return service;
}

ZelBool ZelHostServiceStart(ZelHostService *service)
{
    ZelBool ok = ZEL_FALSE;
    ZelMutexLock(&service->lock);
    if (!service->started && !service->stopping)
    {
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_DEBUG, "Starting HostService %p", (void *)service);
        if (!ZelThreadPoolSetThreadCount(&service->pool, service->simultaneousRequests))
            ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "HostServiceStart failed - platform speicific start failed");
        else
            ok = service->started = ZEL_TRUE;
    }
    ZelMutexUnlock(&service->lock);
    return ok;
}

// Unlinks request from the list (dropping the list's reference); posts
// drained when a stopping service's list became empty.
static void ZelHostServiceRemoveRequest(ZelHostService *service, ZelHostRequest *request)
{
    ZelMutexLock(&service->lock);
    ZelBool wasListed = request->listed;
    if (wasListed)
    {
        if (request->listPrev)
            request->listPrev->listNext = request->listNext;
        else
            service->requestsHead = request->listNext;
        if (request->listNext)
            request->listNext->listPrev = request->listPrev;
        else
            service->requestsTail = request->listPrev;
        request->listPrev = request->listNext = NULL;
        request->listed = ZEL_FALSE;
        if (service->stopping && service->requestsHead == NULL)
            ZelSemaphoreRelease(&service->drained);
    }
    ZelMutexUnlock(&service->lock);
    if (wasListed)
        ZelHostRequestRelease(request);
}

static ZelBool ZelHostServiceAddRequest(ZelHostService *service, ZelHostRequest *request)
{
    ZelHostRequestAddReference(request);
    ZelBool added = ZEL_FALSE;
    ZelMutexLock(&service->lock);
    if (service->started && !service->stopping)
    {
        request->listPrev = service->requestsTail;
        request->listNext = NULL;
        if (service->requestsTail)
            service->requestsTail->listNext = request;
        else
            service->requestsHead = request;
        service->requestsTail = request;
        request->listed = ZEL_TRUE;
        added = ZEL_TRUE;
    }
    else
    {
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_WARNING,
                     "HostServiceNewRequest - host service not started or stopped, no new requests allowed");
    }
    ZelMutexUnlock(&service->lock);
    if (!added)
        ZelHostRequestRelease(request);
    return added;
}

ZelBool ZelHostServiceStop(ZelHostService *service)
{
    ZelMutexLock(&service->lock);
    if (!service->started)
    {
        ZelMutexUnlock(&service->lock);
        return ZEL_FALSE;
    }
    if (service->stopping)
    {
        ZelMutexUnlock(&service->lock);
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_WARNING, "HostServiceStop - host service already stopped");
        return ZEL_FALSE;
    }
    service->stopping = ZEL_TRUE;
    ZEL_HOST_LOG(ZEL_LOG_LEVEL_DEBUG, "Stopping HostService %p", (void *)service);
    ZelUint32 count = 0;
    for (ZelHostRequest *r = service->requestsHead; r; r = r->listNext)
        count++;
    ZelHostRequest **held = NULL;
    if (count > 0)
    {
        held = (ZelHostRequest **)ZelAllocatorAllocate(service->allocator, count * (ZelUint32)sizeof(*held));
        ZelUint32 i = 0;
        for (ZelHostRequest *r = service->requestsHead; r && held; r = r->listNext)
        {
            ZelHostRequestAddReference(r);
            held[i++] = r;
        }
    }
    ZelMutexUnlock(&service->lock);
    if (count > 0)
    {
        if (held != NULL)
        {
            for (ZelUint32 i = 0; i < count; i++)
            {
                ZelBool callbackDone;
                ZelHostRequestCancel(held[i], &callbackDone);
                ZelHostRequestRelease(held[i]);
            }
            ZelAllocatorDeallocate(service->allocator, held, count * (ZelUint32)sizeof(*held));
        }
        // Requests still running finish and leave the list on their own.
        ZelSemaphoreWait(&service->drained);
    }
    ZelThreadPoolSetThreadCount(&service->pool, 0);
    return ZEL_TRUE;
}

void ZelHostServiceDestruct(ZelHostService *service)
{
    if (service->started && !service->stopping)
        ZelHostServiceStop(service);
    ZEL_HOST_LOG(ZEL_LOG_LEVEL_DEBUG, "Destructing HostService %p", (void *)service);
    ZelThreadPoolDestruct(&service->pool);
    ZelSemaphoreDestruct(&service->drained);
    ZelMutexDestruct(&service->lock);
}

// Requests ---------------------------------------------------------------------

static void ZelHostRequestDestroy(ZelHostRequest *request)
{
    ZEL_HOST_LOG(ZEL_LOG_LEVEL_DEBUG, "Host request %p (%s) being destroyed", (void *)request,
                 ZelStringCStr(&request->name));
    ZelHostDestruct(&request->results);
    ZelSemaphoreDestruct(&request->done);
    ZelMutexDestruct(&request->lock);
    ZelStringDestruct(&request->name);
    ZelAllocatorDeallocate(request->allocator, request, sizeof(*request));
}

static ZelHostRequest *ZelHostRequestConstruct(ZelHostRequest *request, ZelHostService *service, const char *name,
                                               ZelUint16 port, ZelInt32 family, ZelHostRequestCallback callback,
                                               void *userData)
{
    memset((void *)request, 0, sizeof(*request));
    if (ZelMutexConstruct(&request->lock) == NULL)
    {
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "HostRequestConstruct failed - could not construct mutex");
        return NULL;
    }
    if (ZelStringConstructCStr(&request->name, name, service->allocator) == NULL)
    {
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "HostRequestConstruct failed - could not construct address string");
        ZelMutexDestruct(&request->lock);
        return NULL;
    }
    if (ZelSemaphoreConstruct(&request->done, 0) == NULL)
    {
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "HostRequestSpecificConstruct failed - could not construct semaphore");
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "HostRequestConstruct failed - platform specific construct failed");
        ZelStringDestruct(&request->name);
        ZelMutexDestruct(&request->lock);
        return NULL;
    }
    ZelVectorConstructDefault(ZelSocketAddress)(&request->results, service->allocator);
    request->port = port;
    request->family = family;
    request->service = service;
    request->callback = callback;
    request->allocator = service->allocator;
    request->state = ZEL_HOST_REQUEST_CREATED;
    request->references = 1;
    request->userData = userData;
    request->status = ZEL_HOST_STATUS_OK;
    return request;
}

ZelHostRequest *ZelHostServiceCreateRequest(ZelHostService *service, const char *name, ZelUint16 port,
                                            ZelInt32 family, ZelHostRequestCallback callback, void *userData,
                                            const ZelHost **immediateResult)
{
    if (name == NULL || service == NULL || callback == NULL || immediateResult == NULL)
        return NULL;
    *immediateResult = NULL;
    ZelHostRequest *request = (ZelHostRequest *)ZelAllocatorAllocate(service->allocator, sizeof(ZelHostRequest));
    if (request == NULL)
    {
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "HostRequestCreate failed - could not allocate request");
        return NULL;
    }
    if (ZelHostRequestConstruct(request, service, name, port, family, callback, userData) == NULL)
    {
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "HostServiceCreateRequest failed - HostRequestConstruct failed");
        ZelAllocatorDeallocate(service->allocator, request, sizeof(*request));
        return NULL;
    }
    ZEL_HOST_LOG(ZEL_LOG_LEVEL_INFO, "Host request %p created for %s:%u", (void *)request, name, (unsigned)port);
    ZelIpAddress ip;
    if (ZelIpAddressConstructFromCStr(&ip, name) != NULL)
    {
        ZelSocketAddress sa;
        ZelSocketAddressConstruct(&sa, &ip, port);
        if (!ZelVectorPushBack(ZelSocketAddress)(&request->results, &sa))
        {
            ZelHostRequestRelease(request);
            return NULL;
        }
        request->state = ZEL_HOST_REQUEST_COMPLETE;
        request->status = ZEL_HOST_STATUS_OK;
        request->answeredAtCreation = ZEL_TRUE;
        *immediateResult = &request->results;
        char text[ZEL_SOCKET_ADDRESS_MAX_TEXT + 1];
        ZelSocketAddressFormat(&sa, text, sizeof(text));
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_INFO, "Host request completed immediately for %s", text);
    }
    return request;
}

ZelHostRequest *ZelHostServiceCreateRequestCStr(ZelHostService *service, const char *text,
                                                ZelHostRequestCallback callback, void *userData,
                                                const ZelHost **immediateResult)
{
    if (service == NULL || text == NULL)
        return NULL;
    ZelString name;
    ZelUint16 port = 0;
    if (!ZelHostGetNameAndPort(text, &port, &name, service->allocator))
        return NULL;
    ZelHostRequest *request = ZelHostServiceCreateRequest(service, ZelStringCStr(&name), port,
                                                          ZEL_HOST_FAMILY_UNSPECIFIED, callback, userData,
                                                          immediateResult);
    ZelStringDestruct(&name);
    return request;
}

void ZelHostRequestAddReference(ZelHostRequest *request)
{
    __atomic_add_fetch(&request->references, 1, __ATOMIC_ACQ_REL);
}

void ZelHostRequestRelease(ZelHostRequest *request)
{
    if (request != NULL && __atomic_sub_fetch(&request->references, 1, __ATOMIC_ACQ_REL) == 0)
        ZelHostRequestDestroy(request);
}

ZelBool ZelHostRequestInitiate(ZelHostRequest *request)
{
    ZelHostService *service = request->service;
    if (!ZelHostServiceAddRequest(service, request))
    {
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "HostRequestInitiate failed - could not add request to request list");
        return ZEL_FALSE;
    }
    ZelBool ok = ZEL_FALSE;
    ZelMutexLock(&request->lock);
    if (request->state != ZEL_HOST_REQUEST_CREATED)
    {
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR,
                     "HostRequestInitiate failed - initiate already done or not required for this request");
    }
    else
    {
        request->state = ZEL_HOST_REQUEST_INITIATED;
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_INFO, "Host request %p (%s) being initiated", (void *)request,
                     ZelStringCStr(&request->name));
        ZelHostRequestAddReference(request);
        if (ZelThreadPoolExecute(&service->pool, ZelHostRequestSpecificCb, request))
        {
            ok = ZEL_TRUE;
        }
        else
        {
            ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "HostRequestSpecificInitiate failed - ZelThreadPoolExecute failed");
            ZelHostRequestRelease(request);
            ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "HostRequestInitiate failed - platform specific initiate failed");
            request->state = ZEL_HOST_REQUEST_CREATED;
        }
    }
    ZelMutexUnlock(&request->lock);
    if (!ok)
        ZelHostServiceRemoveRequest(service, request);
    return ok;
}

// The worker's end: the resolver's answer is kept and the callback run
// unless a cancel came first (the request lock decides which), then done is
// posted for a cancel that waits for the callback to return.
static void ZelHostRequestResultCallback(ZelHostRequest *request, ZelHost *host, ZelInt32 status)
{
    ZelMutexLock(&request->lock);
    if (request->cancelled)
    {
        ZelMutexUnlock(&request->lock);
        return;
    }
    if (host != NULL && ZelVectorAssign(ZelSocketAddress)(&request->results, host) == NULL)
    {
        ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "HostRequest for %s failed - could not copy ZelHostConstruct results",
                     ZelStringCStr(&request->name));
        status = ZEL_HOST_STATUS_BAD_RESULT;
    }
    request->status = status;
    request->state = ZEL_HOST_REQUEST_COMPLETE;
    ZelMutexUnlock(&request->lock);
    ZEL_HOST_LOG(ZEL_LOG_LEVEL_INFO, "Host request %p (%s) callback triggered: status=%d", (void *)request,
                 ZelStringCStr(&request->name), status);
    request->callback(request, request->userData, status, status == ZEL_HOST_STATUS_OK ? &request->results : NULL,
                      0);
    ZelHostServiceRemoveRequest(request->service, request);
}

static void ZelHostRequestSpecificCb(void *argument)
{
    ZelHostRequest *request = (ZelHostRequest *)argument;
    ZelMutexLock(&request->lock);
    if (request->skipWork)
    {
        ZelMutexUnlock(&request->lock);
        ZelHostRequestRelease(request);
        return;
    }
    request->workerStarted = ZEL_TRUE;
    ZelMutexUnlock(&request->lock);
    ZelHost host;
    ZelInt32 status = ZEL_HOST_STATUS_OTHER_FAILURE;
    const bool resolved = ZelHostConstruct(&host, ZelStringCStr(&request->name), request->port, request->family,
                                           request->allocator, &status) != NULL;
    ZelHostRequestResultCallback(request, resolved ? &host : NULL, status);
    if (resolved)
        ZelHostDestruct(&host);
    ZelSemaphoreRelease(&request->done);
    ZelHostRequestRelease(request);
}

// A cancel never waits for the resolver: one that comes before the worker's
// answer ends the request at once (the worker then drops what it found), and
// only a callback already under way is waited for, since its user data may go
// once the cancel returns.
ZelBool ZelHostRequestCancel(ZelHostRequest *request, ZelBool *callbackDone)
{
    *callbackDone = ZEL_FALSE;
    ZelMutexLock(&request->lock);
    if (request->cancelled)
    {
        ZelMutexUnlock(&request->lock);
        return ZEL_FALSE;
    }
    request->cancelled = ZEL_TRUE;
    ZEL_HOST_LOG(ZEL_LOG_LEVEL_INFO, "Host request %p (%s) being canceled", (void *)request,
                 ZelStringCStr(&request->name));
    // Nothing runs for a request that was never initiated, nor for one that
    // was answered at creation (no worker will ever signal it).
    if (request->state == ZEL_HOST_REQUEST_CREATED || request->answeredAtCreation)
    {
        request->state = ZEL_HOST_REQUEST_COMPLETE;
        ZelMutexUnlock(&request->lock);
        return ZEL_TRUE;
    }
    if (request->state == ZEL_HOST_REQUEST_COMPLETE)
    {
        // The worker took the callback first: wait until it has returned.
        ZelMutexUnlock(&request->lock);
        ZelSemaphoreWait(&request->done);
        *callbackDone = ZEL_TRUE;
        return ZEL_TRUE;
    }
    request->skipWork = ZEL_TRUE;
    request->state = ZEL_HOST_REQUEST_COMPLETE;
    ZelMutexUnlock(&request->lock);
    ZelHostServiceRemoveRequest(request->service, request);
    return ZEL_TRUE;
}

ZelBool ZelHostRequestIsInitiateRequired(ZelHostRequest *request, const ZelHost *immediateResult)
{
    return immediateResult == NULL && ZelHostRequestGetState(request) == ZEL_HOST_REQUEST_CREATED;
}

ZelBool ZelHostRequestSetUserData(ZelHostRequest *request, void *userData)
{
    ZelMutexLock(&request->lock);
    ZelBool ok = request->state == ZEL_HOST_REQUEST_CREATED;
    if (ok)
        request->userData = userData;
    ZelMutexUnlock(&request->lock);
    return ok;
}

ZelInt32 ZelHostRequestGetState(ZelHostRequest *request)
{
    if (request == NULL)
        return ZEL_HOST_REQUEST_COMPLETE;
    ZelMutexLock(&request->lock);
    ZelInt32 state = request->state;
    ZelMutexUnlock(&request->lock);
    return state;
}

ZelInt32 ZelHostRequestGetResult(ZelHostRequest *request, const ZelHost **results)
{
    if (request == NULL || results == NULL)
        return ZEL_HOST_STATUS_OTHER_FAILURE;
    ZelMutexLock(&request->lock);
    ZelInt32 status = request->status;
    if (request->state == ZEL_HOST_REQUEST_COMPLETE)
        *results = &request->results;
    ZelMutexUnlock(&request->lock);
    return status;
}

// The default service ------------------------------------------------------------

static ZelMutex s_defaultLock;
static ZelBool s_defaultLockValid = ZEL_FALSE;
static ZelHostService s_defaultService;
static ZelHostService *s_default = NULL;

ZelBool ZelHostDefaultServiceInitialize(void)
{
    if (ZelMutexConstruct(&s_defaultLock) == NULL)
        return ZEL_FALSE;
    s_default = NULL;
    s_defaultLockValid = ZEL_TRUE;
    return ZEL_TRUE;
}

void ZelHostDefaultServiceUninitialize(void)
{
    if (!s_defaultLockValid)
        return;
    ZelMutexLock(&s_defaultLock);
    ZelHostService *service = s_default;
    s_default = NULL;
    ZelMutexUnlock(&s_defaultLock);
    if (service != NULL)
    {
        ZelHostServiceStop(service);
        ZelHostServiceDestruct(service);
    }
    s_defaultLockValid = ZEL_FALSE;
    ZelMutexDestruct(&s_defaultLock);
}

ZelHostService *ZelHostServiceGetDefault(void)
{
    if (!s_defaultLockValid)
        return NULL;
    ZelMutexLock(&s_defaultLock);
    if (s_default == NULL)
    {
        if (ZelHostServiceConstruct(&s_defaultService, 10, ZelAllocatorGetMalloc()) == NULL)
        {
            ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "ZelHostServiceConstruct failed creating default service");
        }
        else if (!ZelHostServiceStart(&s_defaultService))
        {
            ZEL_HOST_LOG(ZEL_LOG_LEVEL_ERROR, "ZelHostServiceStart failed for default service");
            ZelHostServiceDestruct(&s_defaultService);
        }
        else
        {
            s_default = &s_defaultService;
        }
    }
    ZelHostService *service = s_default;
    ZelMutexUnlock(&s_defaultLock);
    return service;
}
