// The ICE media stream: its components, local candidates and gathering.
#include "ZelIceMediaStream.h"

#include <stdio.h>
#include <string.h>

#include "ZelAssert.h"
#include "ZelIceChecks.h"

#include <vector>
#include "ZelLog.h"
#include "ZelTime.h"

#define ZEL_ICE_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelIceGetLogCategory(), __VA_ARGS__)

namespace {

const char kNat64Name[] = "ipv4only.arpa.";
const ZelUint16 kDiscardPort = 9;

ZelUint32 TypeOf(const ZelIceLocalCandidate *k)
{
    ZelUint32 type = 0;
    ZelTransportAddressGetType(&k->address, &type);
    return type;
}

ZelUint32 ModeOf(const ZelTransportAddress *a)
{
    ZelUint32 mode = 0;
    ZelTransportAddressGetConnectionMode(a, &mode);
    return mode;
}

ZelUint32 PriorityOf(const ZelIceLocalCandidate *k)
{
    ZelUint32 priority = 0;
    ZelTransportAddressGetPriority(&k->address, &priority);
    return priority;
}

const char *FoundationOf(const ZelIceLocalCandidate *k)
{
    const ZelString *f = ZelTransportAddressGetFoundation(&k->address);
    return f != NULL ? ZelStringCStr(f) : "";
}

bool SameTypeName(const ZelTransportAddress *a, const ZelTransportAddress *b)
{
    return strcmp(ZelTransportGetName(ZelTransportAddressGetTransport(a)),
                  ZelTransportGetName(ZelTransportAddressGetTransport(b))) == 0;
}

bool SameSocketAddress(const ZelSocketAddress *a, const ZelSocketAddress *b)
{
    return a != NULL && b != NULL && a->family == b->family && a->port == b->port &&
           memcmp(a->bytes, b->bytes, a->family == 2 ? 4 : 16) == 0;
}

bool IsServerReflexiveLike(const ZelIceLocalCandidate *k) { return k->base != NULL && TypeOf(k) == ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX; }

ZelIceComponent *ComponentOf(ZelIceLocalCandidate *k) { return &k->stream->components[k->component - 1]; }

#ifndef NDEBUG
// The component's counters against a recount of its candidates.
void CheckCounters(const ZelIceComponent *c)
{
    ZelUint32 count = 0, waiting = 0, sent = 0, valid = 0;
    for (const ZelIceLocalCandidate *k = c->localCandidates; k != NULL; k = k->next)
    {
        count++;
        ZelUint32 state = ZelTransportAddressGetState(&k->address);
        if (state == ZEL_TRANSPORT_ADDRESS_STATE_VALID)
            valid++;
        else if (state == ZEL_TRANSPORT_ADDRESS_STATE_PENDING)
            (k->requestSent ? sent : waiting)++;
    }
    ZEL_ASSERT(count == c->localCount && waiting == c->pendingWaiting && sent == c->pendingSent &&
               valid == c->validCount);
}
#define ZEL_ICE_CHECK_COUNTERS(c) CheckCounters(c)
#else
#define ZEL_ICE_CHECK_COUNTERS(c) ((void)0)
#endif

void Count(ZelIceComponent *c, const ZelIceLocalCandidate *k, int delta)
{
    ZelUint32 state = ZelTransportAddressGetState(&k->address);
    if (state == ZEL_TRANSPORT_ADDRESS_STATE_VALID)
        c->validCount += delta;
    else if (state == ZEL_TRANSPORT_ADDRESS_STATE_PENDING)
    {
        if (k->requestSent)
            c->pendingSent += delta;
        else
            c->pendingWaiting += delta;
    }
}

void ApplyDefaultRule(ZelIceLocalCandidate *k);

// The one place where a candidate's state (and pending sub-state) changes.
void SetCandidateState(ZelIceLocalCandidate *k, ZelUint32 state, ZelBool requestSent)
{
    ZelIceComponent *c = ComponentOf(k);
    Count(c, k, -1);
    ZelTransportAddressSetState(&k->address, state);
    k->requestSent = requestSent;
    Count(c, k, +1);
    ZEL_ICE_CHECK_COUNTERS(c);
    if (state == ZEL_TRANSPORT_ADDRESS_STATE_VALID)
        ApplyDefaultRule(k);
}

void ApplyDefaultRule(ZelIceLocalCandidate *k)
{
    ZelIceMediaStream *s = k->stream;
    ZelIceComponent *c = ComponentOf(k);
    if (s->checkingState == 2)
        return;
    ZelIceLocalCandidate *current = c->defaultLocal;
    bool take = false;
    if (current == NULL)
        take = true;
    else
    {
        ZelUint32 currentType = TypeOf(current), newType = TypeOf(k);
        if (currentType == ZEL_TRANSPORT_ADDRESS_TYPE_HOST && newType == ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX)
            take = true;
        else if (currentType == newType && k->onDefaultInterface && !current->onDefaultInterface)
            take = true;
        else if (currentType == newType && k->onDefaultInterface == current->onDefaultInterface &&
                 PriorityOf(k) > PriorityOf(current))
            take = true;
    }
    if (!take)
        return;
    if (current != NULL)
        ZelTransportAddressSetDefault(&current->address, ZEL_FALSE);
    ZelTransportAddressSetDefault(&k->address, ZEL_TRUE);
    c->defaultLocal = k;
}

ZelIceLocalCandidate *NewCandidate(ZelIceMediaStream *s, ZelUint32 component, const ZelTransportAddress *address,
                                   ZelBool onDefaultInterface)
{
    ZelIceLocalCandidate *k = (ZelIceLocalCandidate *)ZelAllocatorAllocate(s->allocator, sizeof(ZelIceLocalCandidate));
    if (k == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct ICE local candidate");
        return NULL;
    }
    memset((void *)k, 0, sizeof(*k));
    if (ZelTransportAddressConstructCopy(&k->address, address) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct ICE local candidate");
        ZelAllocatorDeallocate(s->allocator, k, sizeof(*k));
        return NULL;
    }
    ZelTransportAddressSetDefault(&k->address, ZEL_FALSE);
    k->component = component;
    k->stream = s;
    k->onDefaultInterface = onDefaultInterface;
    ZelVectorConstructDefault(ZelIpPrefix)(&k->nat64Prefixes, s->allocator);
    ZelDataBufferConstruct(&k->transaction.transactionId, 0, s->allocator);
    return k;
}

// Frees a candidate that never entered a list.
void DiscardCandidate(ZelIceLocalCandidate *k)
{
    ZelAllocator *allocator = k->stream->allocator;
    ZelTransportAddressDestruct(&k->address);
    ZelVectorDestruct(ZelIpPrefix)(&k->nat64Prefixes);
    ZelDataBufferDestruct(&k->transaction.transactionId);
    ZelAllocatorDeallocate(allocator, k, sizeof(*k));
}

// Appends a built candidate to its component and counts it.
void AddLocalCandidate(ZelIceLocalCandidate *k)
{
    ZelIceComponent *c = ComponentOf(k);
    ZelIceLocalCandidate **tail = &c->localCandidates;
    while (*tail != NULL)
        tail = &(*tail)->next;
    *tail = k;
    c->localCount++;
    Count(c, k, +1);
    ZEL_ICE_CHECK_COUNTERS(c);
    if (ZelTransportAddressGetState(&k->address) == ZEL_TRANSPORT_ADDRESS_STATE_VALID)
        ApplyDefaultRule(k);
}

// Moves a candidate to the retired list; it is destroyed later with no lock held.
void RetireCandidate(ZelIceLocalCandidate *k)
{
    ZelIceComponent *c = ComponentOf(k);
    for (ZelIceLocalCandidate **at = &c->localCandidates; *at != NULL; at = &(*at)->next)
        if (*at == k)
        {
            Count(c, k, -1);
            *at = k->next;
            c->localCount--;
            break;
        }
    if (c->defaultLocal == k)
        c->defaultLocal = NULL;
    k->next = c->retiredLocalCandidates;
    c->retiredLocalCandidates = k;
    ZEL_ICE_CHECK_COUNTERS(c);
}

void ZelIceLocalCandidateDestruct(ZelIceLocalCandidate *k)
{
    ZelIceMediaStream *s = k->stream;
    if (k->endpointMade)
    {
        ZelTime started = ZelTimeGetCurrentMonotonicTime();
        ZelTransport *transport = ZelTransportAddressGetTransport(&k->address);
        ZelStunEndpointDestruct(&k->endpoint);
        ZelTransportDestroySocket(transport, k->socket);
        double ms = (double)(ZelTimeGetCurrentMonotonicTime() - started) / (double)ZEL_TIME_NS_PER_MS;
        char text[ZEL_SOCKET_ADDRESS_MAX_TEXT + 16] = "";
        ZelTransportAddressGetAddressAsStr(&k->address, text, sizeof(text));
        ZEL_ICE_LOG(ms > 10.0 ? ZEL_LOG_LEVEL_ERROR : ZEL_LOG_LEVEL_DEBUG, "Destruct of %s ICE host socket %s on %s took %f ms",
                    ZelTransportGetName(transport), FoundationOf(k), text, ms);
    }
    else if (k->socket != NULL)
        ZelTransportDestroySocket(ZelTransportAddressGetTransport(&k->address), k->socket);
    if (k->nat64Lookup != NULL)
        ZelHostRequestRelease(k->nat64Lookup);
    ZelVectorDestruct(ZelIpPrefix)(&k->nat64Prefixes);
    if (k->hasKeepaliveTimer)
        ZelTimerDestruct(&k->keepaliveTimer);
    if (k->guardMade)
    {
        if (k->serverConnectionOpened)
            ZelCallbackGuardDisableAndWait(&k->guard);
        ZelCallbackGuardDestruct(&k->guard);
    }
    ZelDataBufferDestruct(&k->transaction.transactionId);
    ZelTransportAddressDestruct(&k->address);
    ZelAllocatorDeallocate(s->allocator, k, sizeof(*k));
}

// Destroys the retired candidates: host candidates last, since the
// server-reflexive ones were served by their endpoints. No lock is held.
void DrainRetired(ZelIceMediaStream *s)
{
    for (int hosts = 0; hosts < 2; hosts++)
        for (ZelUint32 c = 0; c < s->numComponents; c++)
        {
            ZelIceLocalCandidate **at = &s->components[c].retiredLocalCandidates;
            while (*at != NULL)
            {
                ZelIceLocalCandidate *k = *at;
                if ((k->endpointMade || k->socket != NULL) != (hosts == 1))
                {
                    at = &k->next;
                    continue;
                }
                *at = k->next;
                ZelIceLocalCandidateDestruct(k);
            }
        }
}

// STUN ---------------------------------------------------------------------------------------

void BindingRequestResponseReceived(ZelIceLocalCandidate *k, const ZelStunMessage *message);
void BindingKeepaliveResponseReceived(ZelIceLocalCandidate *k, const ZelStunMessage *message);
void BindingFailed(ZelIceLocalCandidate *k, ZelInt32 kind, ZelInt32 status);
void ZelIceMediaStreamCheckGatheringComplete(ZelIceMediaStream *s, ZelBool initial);

// The mapped address of a Binding success response: XOR-MAPPED-ADDRESS,
// else MAPPED-ADDRESS (RFC 5389 section 7.3.3; old servers send only the latter).
bool ParseBindingResponse(const ZelStunMessage *message, ZelSocketAddress *mapped)
{
    if (ZelStunMessageGetClass(message) != ZEL_STUN_CLASS_SUCCESS_RESPONSE ||
        ZelStunMessageGetMethod(message) != ZEL_STUN_METHOD_BINDING)
        return false;
    return ZelStunMessageGetXorMappedAddress(message, mapped) || ZelStunMessageGetMappedAddress(message, mapped);
}

void OnStunMessage(ZelStunEndpoint *endpoint, const ZelStunMessage *message, const ZelDataBuffer *,
                   ZelStunConnection *connection, void *, void *requestUserData, ZelUintPtr)
{
    // Requests and indications from peers and the answers to checks belong
    // to the checking code; gathering only sees its own answers.
    ZelIceTransaction *t = (ZelIceTransaction *)requestUserData;
    if (t == NULL || t->kind == ZEL_ICE_TRANSACTION_CHECK || t->kind == ZEL_ICE_TRANSACTION_NOMINATION)
    {
        ZelIceChecksMessageReceived((ZelIceLocalCandidate *)ZelStunEndpointGetUserData(endpoint), message,
                                    connection, t);
        return;
    }
    ZelIceLocalCandidate *k = (ZelIceLocalCandidate *)t->owner;
    if (t->kind == ZEL_ICE_TRANSACTION_SERVER_REFLEXIVE)
        BindingRequestResponseReceived(k, message);
    else if (t->kind == ZEL_ICE_TRANSACTION_KEEPALIVE)
        BindingKeepaliveResponseReceived(k, message);
}

void OnStunComplete(ZelStunEndpoint *, ZelInt32 status, void *requestUserData)
{
    ZelIceTransaction *t = (ZelIceTransaction *)requestUserData;
    if (t == NULL)
        return;
    if (t->kind == ZEL_ICE_TRANSACTION_SERVER_REFLEXIVE || t->kind == ZEL_ICE_TRANSACTION_KEEPALIVE)
        BindingFailed((ZelIceLocalCandidate *)t->owner, t->kind, status);
    else if (t->kind == ZEL_ICE_TRANSACTION_CHECK || t->kind == ZEL_ICE_TRANSACTION_NOMINATION)
        ZelIceChecksRequestComplete(t, status);
}

void OnStunData(ZelStunEndpoint *endpoint, const ZelUint8 *data, ZelUint32 length, ZelStunConnection *connection,
                void *, ZelUintPtr passOn)
{
    ZelIceMediaStreamNonStunPacketReceived((ZelIceLocalCandidate *)ZelStunEndpointGetUserData(endpoint), data, length,
                                           connection, passOn);
}

void *OnStunNewConnection(ZelStunEndpoint *endpoint, ZelStunConnection *connection)
{
    return ZelIceChecksNewConnection((ZelIceLocalCandidate *)ZelStunEndpointGetUserData(endpoint), connection);
}

void OnStunConnectComplete(ZelStunEndpoint *endpoint, ZelStunConnection *connection, void *userData,
                           ZelBool success)
{
    ZelIceChecksConnectComplete((ZelIceLocalCandidate *)ZelStunEndpointGetUserData(endpoint), connection, userData,
                                success);
}

void OnStunConnectionClosed(ZelStunEndpoint *endpoint, ZelStunConnection *connection, void *userData)
{
    ZelIceChecksConnectionClosed((ZelIceLocalCandidate *)ZelStunEndpointGetUserData(endpoint), connection, userData);
}

bool EnterCandidate(ZelIceLocalCandidate *k)
{
    if (!ZelCallbackGuardEnter(&k->stream->guard))
        return false;
    if (k->guardMade && !ZelCallbackGuardEnter(&k->guard))
    {
        ZelCallbackGuardLeave(&k->stream->guard);
        return false;
    }
    return true;
}

void LeaveCandidate(ZelIceLocalCandidate *k)
{
    if (k->guardMade)
        ZelCallbackGuardLeave(&k->guard);
    ZelCallbackGuardLeave(&k->stream->guard);
}

// A Binding request without attributes on the candidate's server
// connection; its transaction record is the request's user data.
bool SendBindingRequest(ZelIceLocalCandidate *k, ZelInt32 kind, ZelInt32 *status)
{
    ZelStunMessage m;
    *status = ZEL_STUN_REQUEST_NOT_SENT;
    if (ZelStunMessageConstruct(&m, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_REQUEST, NULL, k->stream->allocator) ==
        NULL)
        return false;
    ZelDataBufferDestruct(&k->transaction.transactionId);
    if (ZelStunMessageGetTransactionId(&m, &k->transaction.transactionId) == NULL)
    {
        ZelDataBufferConstruct(&k->transaction.transactionId, 0, k->stream->allocator);
        ZelStunMessageDestruct(&m);
        return false;
    }
    k->transaction.kind = kind;
    k->transaction.owner = k;
    bool sent = ZelStunEndpointSendRequest(&k->base->endpoint, &m, k->serverConnection, NULL, 0, &k->transaction,
                                           status) != 0;
    if (!sent)
        k->transaction.kind = ZEL_ICE_TRANSACTION_NONE;
    ZelStunMessageDestruct(&m);
    return sent;
}

void CloseServerConnection(ZelIceLocalCandidate *k)
{
    k->connectionRole = ZEL_ICE_ROLE_CLOSED;
    k->requestActive = ZEL_FALSE;
}

void StartServerReflexiveCandidate(ZelIceLocalCandidate *k)
{
    ZelIceMediaStream *s = k->stream;
    const ZelSocketAddress *baseAddress = ZelTransportAddressGetSocketAddress(&k->base->address);
    const ZelSocketAddress *server = baseAddress == NULL            ? NULL
                                     : baseAddress->family == 2 && s->hasStunServerV4 ? &s->stunServerV4
                                     : baseAddress->family == 23 && s->hasStunServerV6 ? &s->stunServerV6
                                                                                       : NULL;
    if (server == NULL)
    {
        SetCandidateState(k, ZEL_TRANSPORT_ADDRESS_STATE_INVALID, ZEL_FALSE);
        return;
    }
    ZelTransportAddress destination;
    if (ZelTransportAddressConstructFromSocketAddress(&destination, ZelTransportAddressGetTransport(&k->base->address),
                                                      server) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct transport address for STUN server");
        SetCandidateState(k, ZEL_TRANSPORT_ADDRESS_STATE_INVALID, ZEL_FALSE);
        return;
    }
    k->connectionRole = ZEL_ICE_ROLE_OPEN;
    ZelInt32 connectState = 0;
    k->serverConnection = ZelStunEndpointOpenConnection(&k->base->endpoint, &destination, NULL, &k->connectionRole,
                                                        &connectState);
    ZelTransportAddressDestruct(&destination);
    if (k->serverConnection == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not open connection to STUN server");
        k->connectionRole = ZEL_ICE_ROLE_CLOSED;
        SetCandidateState(k, ZEL_TRANSPORT_ADDRESS_STATE_INVALID, ZEL_FALSE);
        return;
    }
    k->serverConnectionOpened = ZEL_TRUE;
    ZelIceComponent *c = ComponentOf(k);
    if (c->dscpSet && k->serverConnection->connection != NULL)
        ZelTransportConnectionSetPrecedence(k->serverConnection->connection, c->dscp);
    k->requestActive = ZEL_TRUE;
    ZelInt32 status;
    if (SendBindingRequest(k, ZEL_ICE_TRANSACTION_SERVER_REFLEXIVE, &status))
    {
        SetCandidateState(k, ZEL_TRANSPORT_ADDRESS_STATE_PENDING, ZEL_TRUE);
        return;
    }
    if (status == ZEL_STUN_REQUEST_SEND_FAILED)
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Could not send binding request to STUN server: network error");
    else
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not send binding request to STUN server: status %d", (int)status);
    SetCandidateState(k, ZEL_TRANSPORT_ADDRESS_STATE_INVALID, ZEL_FALSE);
    CloseServerConnection(k);
}

// The first server-reflexive candidate waiting for its request, components
// in order.
ZelIceLocalCandidate *NextWaiting(ZelIceMediaStream *s)
{
    for (ZelUint32 c = 0; c < s->numComponents; c++)
    {
        if (s->components[c].pendingWaiting == 0)
            continue;
        for (ZelIceLocalCandidate *k = s->components[c].localCandidates; k != NULL; k = k->next)
            if (IsServerReflexiveLike(k) && ZelTransportAddressGetState(&k->address) == ZEL_TRANSPORT_ADDRESS_STATE_PENDING &&
                !k->requestSent)
                return k;
    }
    return NULL;
}

void ZelIceMediaStreamDoStunKeepalive(ZelTimer *, void *data)
{
    ZelIceLocalCandidate *k = (ZelIceLocalCandidate *)data;
    if (!EnterCandidate(k))
        return;
    ZelIceMultimediaSession *session = k->stream->session;
    ZelMutexLock(&session->lock);
    if (k->connectionRole != ZEL_ICE_ROLE_CLOSED)
    {
        ZelInt32 status;
        if (!SendBindingRequest(k, ZEL_ICE_TRANSACTION_KEEPALIVE, &status))
        {
            if (status == ZEL_STUN_REQUEST_SEND_FAILED)
                ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Could not send binding keepalive to STUN server: network error");
            else
                ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not send binding keepalive to STUN server: status %d",
                            (int)status);
            SetCandidateState(k, ZEL_TRANSPORT_ADDRESS_STATE_INVALID, ZEL_FALSE);
            k->connectionRole = ZEL_ICE_ROLE_CLOSED;
        }
    }
    ZelMutexUnlock(&session->lock);
    LeaveCandidate(k);
}

void BindingRequestResponseReceived(ZelIceLocalCandidate *k, const ZelStunMessage *message)
{
    if (!EnterCandidate(k))
        return;
    ZelIceMediaStream *s = k->stream;
    ZelMutexLock(&s->session->lock);
    if (ZelTransportAddressGetState(&k->address) != ZEL_TRANSPORT_ADDRESS_STATE_PENDING || !k->requestSent)
    {
        ZelMutexUnlock(&s->session->lock);
        LeaveCandidate(k);
        return;
    }
    k->transaction.kind = ZEL_ICE_TRANSACTION_NONE;
    ZelSocketAddress mapped;
    bool ok = ParseBindingResponse(message, &mapped);
    bool success = false;
    if (ok)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "STUN binding request successful");
        ZelIceComponent *c = ComponentOf(k);
        ZelIceLocalCandidate *same = NULL;
        for (ZelIceLocalCandidate *o = c->localCandidates; o != NULL && same == NULL; o = o->next)
            if (o != k && ZelTransportAddressGetState(&o->address) == ZEL_TRANSPORT_ADDRESS_STATE_VALID &&
                SameTypeName(&o->address, &k->address) &&
                SameSocketAddress(ZelTransportAddressGetSocketAddress(&o->address), &mapped))
                same = o;
        if (SameSocketAddress(&mapped, ZelTransportAddressGetSocketAddress(&k->base->address)))
        {
            ZelTransportAddressSetSocketAddress(&k->address, &mapped);
            SetCandidateState(k, ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE, ZEL_FALSE);
        }
        else if (same != NULL && PriorityOf(same) >= PriorityOf(k))
        {
            ZelTransportAddressSetSocketAddress(&k->address, &mapped);
            SetCandidateState(k, ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE, ZEL_FALSE);
        }
        else
        {
            // A lower-priority candidate on the same address gives way; this
            // one then becomes valid like any other answer, so that
            // gathering can still complete.
            if (same != NULL)
                SetCandidateState(same, ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE, ZEL_FALSE);
            if (!k->hasKeepaliveTimer)
            {
                ZelTimerConstruct(&k->keepaliveTimer, ZelIceMediaStreamDoStunKeepalive, k, s->session->timerManager);
                k->hasKeepaliveTimer = ZEL_TRUE;
            }
            if (ZelTimerStart(&k->keepaliveTimer, s->session->keepaliveInterval))
            {
                ZelTransportAddressSetSocketAddress(&k->address, &mapped);
                SetCandidateState(k, ZEL_TRANSPORT_ADDRESS_STATE_VALID, ZEL_FALSE);
                ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "ICE binding request for candidate %s of component %lu of stream %p successful",
                            FoundationOf(k), (unsigned long)k->component, (void *)s);
                success = true;
            }
            else
                SetCandidateState(k, ZEL_TRANSPORT_ADDRESS_STATE_INVALID, ZEL_FALSE);
        }
    }
    else
        SetCandidateState(k, ZEL_TRANSPORT_ADDRESS_STATE_INVALID, ZEL_FALSE);
    if (!success)
    {
        CloseServerConnection(k);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "ICE binding request for candidate %s of component %lu of stream %p failed",
                    FoundationOf(k), (unsigned long)k->component, (void *)s);
    }
    ZelMutexUnlock(&s->session->lock);
    ZelIceMediaStreamCheckGatheringComplete(s, ZEL_FALSE);
    LeaveCandidate(k);
}

void BindingKeepaliveResponseReceived(ZelIceLocalCandidate *k, const ZelStunMessage *message)
{
    if (!EnterCandidate(k))
        return;
    ZelIceMediaStream *s = k->stream;
    ZelMutexLock(&s->session->lock);
    k->transaction.kind = ZEL_ICE_TRANSACTION_NONE;
    ZelSocketAddress mapped;
    bool ok = ParseBindingResponse(message, &mapped);
    if (ok)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "STUN binding keepalive successful");
        if (SameSocketAddress(&mapped, ZelTransportAddressGetSocketAddress(&k->address)))
            ok = ZelTimerStart(&k->keepaliveTimer, s->session->keepaliveInterval) != 0;
        else
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "STUN binding keepalive indicated changed address");
            ok = false;
        }
    }
    if (!ok)
    {
        SetCandidateState(k, ZEL_TRANSPORT_ADDRESS_STATE_INVALID, ZEL_FALSE);
        CloseServerConnection(k);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "STUN keepalive for candidate %s of component %lu of stream %p failed",
                    FoundationOf(k), (unsigned long)k->component, (void *)s);
    }
    ZelMutexUnlock(&s->session->lock);
    LeaveCandidate(k);
}

void BindingFailed(ZelIceLocalCandidate *k, ZelInt32 kind, ZelInt32 status)
{
    if (!EnterCandidate(k))
        return;
    ZelIceMediaStream *s = k->stream;
    ZelMutexLock(&s->session->lock);
    k->transaction.kind = ZEL_ICE_TRANSACTION_NONE;
    const char *what = kind == ZEL_ICE_TRANSACTION_KEEPALIVE ? "keepalive" : "request";
    if (kind == ZEL_ICE_TRANSACTION_KEEPALIVE && status == ZEL_STUN_REQUEST_STOPPED)
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "ICE binding keepalive for candidate %s of component %lu of stream %p stopped",
                    FoundationOf(k), (unsigned long)k->component, (void *)s);
    else
    {
        SetCandidateState(k, ZEL_TRANSPORT_ADDRESS_STATE_INVALID, ZEL_FALSE);
        CloseServerConnection(k);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "ICE binding %s for candidate %s of component %lu of stream %p %s", what,
                    FoundationOf(k), (unsigned long)k->component, (void *)s,
                    status == ZEL_STUN_REQUEST_STOPPED ? "stopped" : "failed");
    }
    ZelMutexUnlock(&s->session->lock);
    if (kind == ZEL_ICE_TRANSACTION_SERVER_REFLEXIVE)
        ZelIceMediaStreamCheckGatheringComplete(s, ZEL_FALSE);
    LeaveCandidate(k);
}

// NAT64 -----------------------------------------------------------------------------------

void ZelIceMediaStreamNat64ResolutionCompleted(ZelHostRequest *request, void *userData, ZelInt32 status,
                                               const ZelHost *results, ZelUint32)
{
    ZelIceLocalCandidate *k = (ZelIceLocalCandidate *)userData;
    ZelIceMediaStream *s = k->stream;
    if (!ZelCallbackGuardEnter(&s->guard))
        return;
    ZelMutexLock(&s->session->lock);
    if (status == 0 && results != NULL && ZelHostFindNat64Prefixes(results, &k->nat64Prefixes))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "NAT64 prefixes computed, %zu prefixes",
                    (size_t)ZelVectorSize(ZelIpPrefix)(&k->nat64Prefixes));
        // Checking may have started while the lookup ran: the IPv4 remote
        // candidates are reached through the prefixes from now on.
        ZelIceChecksPairNat64(s, k);
    }
    if (k->nat64Lookup == request)
    {
        ZelHostRequestRelease(k->nat64Lookup);
        k->nat64Lookup = NULL;
        ComponentOf(k)->nat64Lookups--;
    }
    ZelMutexUnlock(&s->session->lock);
    ZelIceMediaStreamCheckGatheringComplete(s, ZEL_FALSE);
    ZelIceChecksRunCompletion(s);
    ZelCallbackGuardLeave(&s->guard);
}

bool IsGlobalIpv6(const ZelSocketAddress *a)
{
    if (a == NULL || a->family != 23)
        return false;
    ZelIpAddress ip;
    ZelSocketAddressGetIpAddress(a, &ip);
    if (ZelIpAddressIsLoopback(&ip))
        return false;
    return !(a->bytes[0] == 0xFE && (a->bytes[1] & 0xC0) == 0x80);
}

void StartNat64Discovery(ZelIceLocalCandidate *k)
{
    ZelIceComponent *c = ComponentOf(k);
    ZelHostService *service = ZelHostServiceGetDefault();
    if (service == NULL)
        return;
    c->nat64Lookups++;
    const ZelHost *immediate = NULL;
    k->nat64Lookup = ZelHostServiceCreateRequest(service, kNat64Name, 0, 23, ZelIceMediaStreamNat64ResolutionCompleted,
                                                 k, &immediate);
    if (k->nat64Lookup == NULL)
    {
        c->nat64Lookups--;
        return;
    }
    bool ended = false;
    if (!ZelHostRequestIsInitiateRequired(k->nat64Lookup, immediate))
    {
        if (immediate != NULL)
            ZelHostFindNat64Prefixes(immediate, &k->nat64Prefixes);
        ended = true;
    }
    else if (!ZelHostRequestInitiate(k->nat64Lookup))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to initiate DNS lookup for %s", kNat64Name);
        ended = true;
    }
    if (ended)
    {
        ZelHostRequestRelease(k->nat64Lookup);
        k->nat64Lookup = NULL;
        c->nat64Lookups--;
    }
}

// Candidate construction -------------------------------------------------------------------

ZelIceLocalCandidate *AddLocalHostCandidate(ZelIceMediaStream *s, ZelBool onDefaultInterface, ZelUint32 component,
                                            const ZelTransportAddress *address, ZelTransportSocket *socket)
{
    ZelIceMultimediaSession *session = s->session;
    ZelUint32 index = 0;
    if (!ZelIceMultimediaSessionGetAddressIndex(session, address, &index))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not get address index for ICE host candidate");
        return NULL;
    }
    char foundation[24];
    snprintf(foundation, sizeof(foundation), "H%lu", (unsigned long)index);
    ZelTransport *transport = ZelTransportAddressGetTransport(address);
    ZelIceLocalCandidate *k = NewCandidate(s, component, address, onDefaultInterface);
    if (k == NULL)
        return NULL;
    if (!ZelTransportAddressSetFoundation(&k->address, foundation, s->allocator))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not set foundation for ICE host candidate");
        DiscardCandidate(k);
        return NULL;
    }
    ZelTransportAddressSetPriority(&k->address, ZelIceComputeCandidatePriority(
                                                    ZEL_TRANSPORT_ADDRESS_TYPE_HOST, ModeOf(address),
                                                    session->interfaceFirst, index, 0, component,
                                                    ZelTransportIsDatagram(transport), 0));
    ZelTransportAddressSetType(&k->address, ZEL_TRANSPORT_ADDRESS_TYPE_HOST);
    ZelTransportAddressSetState(&k->address, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    k->address.flags &= ~ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS;
    k->addressIndex = index;
    k->socket = socket;
    AddLocalCandidate(k);
    if (ZelStunEndpointConstruct(&k->endpoint, transport, socket, ZEL_TRUE, ZelStringCStr(&session->localPassword),
                                 (ZelUint32)session->localPassword.length, OnStunMessage, OnStunData, OnStunComplete,
                                 OnStunNewConnection, OnStunConnectComplete, OnStunConnectionClosed, session->timerManager, k, s->allocator) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct STUN endpoint for ICE host candidate");
        RetireCandidate(k);
        return NULL;
    }
    k->endpointMade = ZEL_TRUE;
    if (session->nat64Discovery && IsGlobalIpv6(ZelTransportAddressGetSocketAddress(address)))
        StartNat64Discovery(k);
    return k;
}

// A server-reflexive (pending, mapped == null) or static-mapping (valid)
// candidate on host.
bool AddLocalReflexiveCandidate(ZelIceMediaStream *s, ZelIceLocalCandidate *host, const ZelTransportAddress *mapped,
                                ZelUint32 staticIndex)
{
    bool isStatic = mapped != NULL;
    char foundation[48];
    if (!isStatic)
        snprintf(foundation, sizeof(foundation), "S%lu", (unsigned long)host->addressIndex);
    else if (staticIndex == 0)
        snprintf(foundation, sizeof(foundation), "St%lu", (unsigned long)host->addressIndex);
    else
        snprintf(foundation, sizeof(foundation), "St%lu-%lu", (unsigned long)host->addressIndex,
                 (unsigned long)staticIndex + 1);
    ZelTransportAddress address;
    ZelTransport *transport = isStatic ? ZelTransportAddressGetTransport(mapped)
                                       : ZelTransportAddressGetTransport(&host->address);
    if ((isStatic ? ZelTransportAddressConstructCopy(&address, mapped)
                  : ZelTransportAddressConstructDefault(&address, transport)) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, isStatic ? "Could not construct ICE address for ICE static mapping candidate"
                                                  : "Could not construct ICE address for ICE server-reflexive candidate");
        return false;
    }
    bool ok = ZelTransportAddressSetFoundation(&address, foundation, s->allocator) != 0;
    if (ok)
    {
        ZelUint32 mode = ModeOf(&host->address);
        if (mode != 0)
            ZelTransportAddressSetConnectionMode(&address, mode);
        ZelTransportAddressSetPriority(&address, ZelIceComputeCandidatePriority(
                                                     ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX, mode, s->session->interfaceFirst,
                                                     host->addressIndex, isStatic ? staticIndex : 0, host->component,
                                                     ZelTransportIsDatagram(transport), isStatic ? -10 : 0));
        ZelTransportAddressSetType(&address, ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX);
        ZelTransportAddressSetRelatedAddress(&address, ZelTransportAddressGetSocketAddress(&host->address));
        ZelTransportAddressSetState(&address, isStatic ? ZEL_TRANSPORT_ADDRESS_STATE_VALID
                                                       : ZEL_TRANSPORT_ADDRESS_STATE_PENDING);
    }
    else
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, isStatic ? "Could not set foundation for ICE static mapping candidate"
                                                  : "Could not set foundation for ICE server-reflexive candidate");
    ZelIceLocalCandidate *k = ok ? NewCandidate(s, host->component, &address, host->onDefaultInterface) : NULL;
    ZelTransportAddressDestruct(&address);
    if (k == NULL)
        return false;
    if (ZelCallbackGuardConstruct(&k->guard, s->allocator) == NULL)
    {
        DiscardCandidate(k);
        return false;
    }
    k->guardMade = ZEL_TRUE;
    k->base = host;
    k->connectionRole = ZEL_ICE_ROLE_CLOSED;
    AddLocalCandidate(k);
    return true;
}

// The candidates of one bound socket; false (socket not owned) when the
// host candidate could not be made, or the host is retired on a later failure.
bool SetUpCandidatesForBoundSocket(ZelIceMediaStream *s, ZelBool onDefaultInterface, ZelUint32 component,
                                   ZelTransportSocket *socket, ZelTransport *transport, ZelUint32 mode,
                                   bool *socketOwned)
{
    *socketOwned = false;
    ZelIceComponent *c = &s->components[component - 1];
    if (c->dscpSet)
        ZelTransportSocketSetPrecedence(socket, c->dscp);
    ZelTransportAddress local;
    if (!ZelTransportSocketGetLocalAddress(socket, &local))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not get local address for ICE local candidate");
        return false;
    }
    if (ZelTransportAddressGetSocketAddress(&local) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not get local socket address for ICE local candidate");
        ZelTransportAddressDestruct(&local);
        return false;
    }
    if (!ZelTransportIsDatagram(transport))
    {
        if (mode == ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE)
        {
            // An active candidate is advertised on the discard port (RFC 6544 section 4.5).
            ZelSocketAddress discard;
            ZelSocketAddressCopyWithPort(&discard, ZelTransportAddressGetSocketAddress(&local), kDiscardPort);
            ZelTransportAddressSetSocketAddress(&local, &discard);
        }
        ZelTransportAddressSetConnectionMode(&local, mode);
    }
    ZelIceLocalCandidate *host = AddLocalHostCandidate(s, onDefaultInterface, component, &local, socket);
    if (host == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not add ICE local host candidate");
        ZelTransportAddressDestruct(&local);
        // A host retired after taking the socket destroys it itself.
        *socketOwned = s->components[component - 1].retiredLocalCandidates != NULL &&
                       s->components[component - 1].retiredLocalCandidates->socket == socket;
        return false;
    }
    *socketOwned = true;
    bool ok = true;
    const ZelSocketAddress *sa = ZelTransportAddressGetSocketAddress(&local);
    if (ZelTransportIsDatagram(transport) &&
        ((sa->family == 2 && s->hasStunServerV4) || (sa->family == 23 && s->hasStunServerV6)) &&
        !AddLocalReflexiveCandidate(s, host, NULL, 0))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not add ICE local server reflexive candidate");
        ok = false;
    }
    ZelIceMultimediaSession *session = s->session;
    ZelUint32 k = 0;
    if (ok && session->staticMappingCallback != NULL)
    {
        ZelVector_ZelTransportAddress mapped;
        ZelVectorConstructDefault(ZelTransportAddress)(&mapped, s->allocator);
        if (!session->staticMappingCallback(&host->address, &mapped, session->staticMappingUserData))
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Application callback for static mapping addresses returned failure.");
            ok = false;
        }
        for (; ok && k < ZelVectorSize(ZelTransportAddress)(&mapped); k++)
            if (!AddLocalReflexiveCandidate(s, host, ZelVectorAt(ZelTransportAddress)(&mapped, k), k))
            {
                ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not add ICE local static mapping candidate");
                ok = false;
            }
        ZelVectorDestruct(ZelTransportAddress)(&mapped);
    }
    for (ZelUint32 i = 0; ok && i < session->staticMappingCount; i++)
    {
        const ZelIceStaticMapping *m = &session->staticMappings[i];
        const ZelSocketAddress *internal = ZelTransportAddressGetSocketAddress(&m->internal);
        const ZelSocketAddress *external = ZelTransportAddressGetSocketAddress(&m->external);
        if (internal == NULL || external == NULL || !SameTypeName(&m->internal, &local) ||
            internal->family != sa->family || memcmp(internal->bytes, sa->bytes, 16) != 0)
            continue;
        ZelSocketAddress withPort;
        ZelSocketAddressCopyWithPort(&withPort, external, sa->port);
        ZelTransportAddress mappedAddress;
        if (ZelTransportAddressConstructFromSocketAddress(&mappedAddress, ZelTransportAddressGetTransport(&m->external),
                                                          &withPort) == NULL)
        {
            ok = false;
            break;
        }
        if (!AddLocalReflexiveCandidate(s, host, &mappedAddress, k))
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not add ICE local static mapping candidate");
            ok = false;
        }
        ZelTransportAddressDestruct(&mappedAddress);
    }
    ZelTransportAddressDestruct(&local);
    if (!ok)
    {
        // The host goes, and with it what was built on it.
        ZelIceComponent *comp = &s->components[component - 1];
        for (ZelIceLocalCandidate *o = comp->localCandidates, *next; o != NULL; o = next)
        {
            next = o->next;
            if (o->base == host)
                RetireCandidate(o);
        }
        RetireCandidate(host);
    }
    return ok;
}

bool ConstructLocalCandidatesForInterface(ZelIceMediaStream *s, const ZelTransportAddress *address, ZelUint32 i,
                                          ZelBool onDefaultInterface, ZelUint32 mode)
{
    ZelTransport *transport = ZelTransportAddressGetTransport(address);
    char text[ZEL_SOCKET_ADDRESS_MAX_TEXT + 16] = "";
    ZelTransportAddressGetAddressAsStr(address, text, sizeof(text));
    ZelUint32 n = s->numComponents, c = 1;
    for (; c < n; c += 2)
    {
        ZelTransportSocket *first = NULL, *second = NULL;
        bool bound;
        if (transport->plugIn->CreateSocketPair != NULL)
            bound = ZelTransportCreateSocketPair(transport, address, address, &first, &second);
        else
        {
            first = ZelTransportCreateSocket(transport, address);
            second = first != NULL ? ZelTransportCreateSocket(transport, address) : NULL;
            if (first != NULL && second == NULL)
                ZelTransportDestroySocket(transport, first);
            bound = second != NULL;
        }
        if (!bound)
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "ICE media stream %p: could not bind sockets for interface %lu (%s/%s) ICE components %lu and %lu",
                        (void *)s, (unsigned long)i, ZelTransportGetName(transport), text, (unsigned long)c,
                        (unsigned long)c + 1);
            return false;
        }
        bool firstOwned = false, secondOwned = false;
        bool ok = SetUpCandidatesForBoundSocket(s, onDefaultInterface, c, first, transport, mode, &firstOwned) &&
                  SetUpCandidatesForBoundSocket(s, onDefaultInterface, c + 1, second, transport, mode, &secondOwned);
        if (!ok)
        {
            if (!firstOwned)
                ZelTransportDestroySocket(transport, first);
            if (!secondOwned)
                ZelTransportDestroySocket(transport, second);
            return false;
        }
    }
    if (c == n)
    {
        ZelTransportSocket *only = ZelTransportCreateSocket(transport, address);
        if (only == NULL)
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "ICE media stream %p: could not bind socket for interface %lu (%s/%s) ICE component %lu",
                        (void *)s, (unsigned long)i, ZelTransportGetName(transport), text, (unsigned long)c);
            return false;
        }
        bool owned = false;
        if (!SetUpCandidatesForBoundSocket(s, onDefaultInterface, c, only, transport, mode, &owned))
        {
            if (!owned)
                ZelTransportDestroySocket(transport, only);
            return false;
        }
    }
    return true;
}

bool ConstructAllLocalCandidates(ZelIceMediaStream *s)
{
    bool any = false, defaultSeen = false;
    ZelUint32 count = ZelVectorSize(ZelTransportAddress)(&s->localAddresses);
    for (ZelUint32 i = 0; i < count; i++)
    {
        const ZelTransportAddress *a = ZelVectorAt(ZelTransportAddress)(&s->localAddresses, i);
        ZelBool onDefault = ZEL_FALSE;
        if (!defaultSeen && ZelTransportAddressIsDefault(a))
            onDefault = defaultSeen = ZEL_TRUE;
        ZelTransport *transport = ZelTransportAddressGetTransport(a);
        ZelUint32 mode = 0;
        if (ZelTransportIsDatagram(transport))
            any = ConstructLocalCandidatesForInterface(s, a, i, onDefault, 0) || any;
        else if (ZelTransportAddressGetConnectionMode(a, &mode))
            any = ConstructLocalCandidatesForInterface(s, a, i, onDefault, mode) || any;
        else
        {
            // No mode given: an active set (never the default interface) and a passive one.
            if (!ConstructLocalCandidatesForInterface(s, a, i, ZEL_FALSE, ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE))
                return false;
            any = true;
            ConstructLocalCandidatesForInterface(s, a, i, onDefault, ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE);
        }
    }
    return any;
}

void ZelIceMediaStreamCheckGatheringComplete(ZelIceMediaStream *s, ZelBool initial)
{
    ZelMutexLock(&s->session->lock);
    if (s->gatheringState != 1)
    {
        ZelMutexUnlock(&s->session->lock);
        return;
    }
    bool complete = true, success = true, paced = false;
    for (ZelUint32 c = 0; c < s->numComponents; c++)
    {
        const ZelIceComponent *comp = &s->components[c];
        if (comp->pendingWaiting || comp->pendingSent || comp->nat64Lookups)
            complete = false;
        if (comp->validCount == 0)
            success = false;
        if (comp->pendingWaiting)
            paced = true;
    }
    ZelIceGatheringCallback callback = s->gatheringCallback;
    void *userData = s->gatheringUserData;
    if (complete)
    {
        s->gatheringCallback = NULL;
        s->gatheringUserData = NULL;
        s->gatheringState = 2;
    }
    ZelMutexUnlock(&s->session->lock);
    ZelIceMultimediaSessionSetGatheringPaced(s->session, s, paced);
    if (callback != NULL && (!initial || (complete && success)))
        callback(s, complete, success, userData);
}

// Stops one local candidate's traffic; called without the session lock,
// since the endpoint calls wait for callbacks that take it.
void StopCandidate(ZelIceLocalCandidate *k)
{
    if (k->endpointMade)
    {
        // The lookup's completion releases the request and clears the field
        // under the session lock on the resolver's thread; the cancel holds a
        // reference of its own, so the request outlives its wait.
        ZelMutexLock(&k->stream->session->lock);
        ZelHostRequest *lookup = k->nat64Lookup;
        if (lookup != NULL)
            ZelHostRequestAddReference(lookup);
        ZelMutexUnlock(&k->stream->session->lock);
        if (lookup != NULL)
        {
            ZelBool callbackDone = ZEL_FALSE;
            ZelHostRequestCancel(lookup, &callbackDone);
            ZelHostRequestRelease(lookup);
        }
        ZelTransportSocketStop(k->socket);
    }
    else if (k->base != NULL)
    {
        if (k->transaction.kind != ZEL_ICE_TRANSACTION_NONE)
            ZelStunEndpointStopRequest(&k->base->endpoint, &k->transaction.transactionId);
        if (k->serverConnection != NULL)
        {
            ZelStunEndpointCloseConnection(&k->base->endpoint, k->serverConnection);
            k->serverConnection = NULL;
        }
        if (k->hasKeepaliveTimer)
        {
            ZelTimerDestruct(&k->keepaliveTimer);
            k->hasKeepaliveTimer = ZEL_FALSE;
        }
        k->connectionRole = ZEL_ICE_ROLE_CLOSED;
        k->requestActive = ZEL_FALSE;
    }
}

}  // namespace

void ZelIceMediaStreamReleaseLocalCandidates(ZelIceMediaStream *s, ZelUint32 component, const ZelIceLocalCandidate *keep,
                                             const ZelIceLocalCandidate *keepToo)
{
    ZelIceComponent *c = &s->components[component - 1];
    for (ZelIceLocalCandidate *k = c->localCandidates, *next; k != NULL; k = next)
    {
        next = k->next;
        if (k == keep || k == keepToo)
            continue;
        // A keepalive towards the STUN server that fires before the drain
        // sends nothing more.
        if (!k->endpointMade && k->base != NULL)
        {
            k->connectionRole = ZEL_ICE_ROLE_CLOSED;
            k->requestActive = ZEL_FALSE;
        }
        SetCandidateState(k, 0, ZEL_FALSE);
        RetireCandidate(k);
    }
}

void ZelIceMediaStreamDrainReleasedCandidates(ZelIceMediaStream *s)
{
    // The lists are taken under the lock (a keepalive failure may still
    // retire a candidate meanwhile); the candidates are stopped, then
    // freed, server-reflexive ones before the hosts whose endpoints they use.
    std::vector<ZelIceLocalCandidate *> taken;
    ZelMutexLock(&s->session->lock);
    for (ZelUint32 c = 0; c < s->numComponents; c++)
    {
        for (ZelIceLocalCandidate *k = s->components[c].retiredLocalCandidates; k != NULL; k = k->next)
            taken.push_back(k);
        s->components[c].retiredLocalCandidates = NULL;
    }
    ZelMutexUnlock(&s->session->lock);
    for (int hosts = 0; hosts < 2; hosts++)
        for (ZelIceLocalCandidate *k : taken)
            if ((k->endpointMade || k->socket != NULL) == (hosts == 1))
                StopCandidate(k);
    for (int hosts = 0; hosts < 2; hosts++)
        for (ZelIceLocalCandidate *k : taken)
            if ((k->endpointMade || k->socket != NULL) == (hosts == 1))
                ZelIceLocalCandidateDestruct(k);
}

namespace {

// The candidates of components that match, server-reflexive ones first (they
// use their host's endpoint), in an array from the allocator.
ZelIceLocalCandidate **CollectCandidates(ZelIceMediaStream *s, bool onlyUnfinished, ZelUint32 *count,
                                         ZelUint32 *bytes)
{
    ZelUint32 total = 0;
    for (ZelUint32 c = 0; c < s->numComponents; c++)
        total += s->components[c].localCount;
    *count = 0;
    *bytes = total * (ZelUint32)sizeof(ZelIceLocalCandidate *);
    if (total == 0)
        return NULL;
    ZelIceLocalCandidate **list =
        (ZelIceLocalCandidate **)ZelAllocatorAllocate(s->allocator, total * (ZelUint32)sizeof(ZelIceLocalCandidate *));
    if (list == NULL)
        return NULL;
    for (int hosts = 0; hosts < 2; hosts++)
        for (ZelUint32 c = 0; c < s->numComponents; c++)
        {
            const ZelIceComponent *comp = &s->components[c];
            if (onlyUnfinished && !comp->pendingWaiting && !comp->pendingSent && !comp->nat64Lookups)
                continue;
            for (ZelIceLocalCandidate *k = comp->localCandidates; k != NULL; k = k->next)
                if ((k->endpointMade != 0) == (hosts == 1))
                    list[(*count)++] = k;
        }
    return list;
}


}  // namespace

ZelIceLocalCandidate *ZelIceAddLocalPeerReflexiveCandidate(ZelIceMediaStream *s, const ZelIceLocalCandidate *base,
                                                           const ZelTransportAddress *remote,
                                                           const ZelSocketAddress *mapped)
{
    char foundation[64];
    snprintf(foundation, sizeof(foundation), "P%lu", (unsigned long)base->addressIndex);
    const ZelString *rf = ZelTransportAddressGetFoundation(remote);
    size_t used = strlen(foundation);
    if (snprintf(foundation + used, sizeof(foundation) - used, "-%s", rf != NULL ? ZelStringCStr(rf) : "") >=
        (int)(sizeof(foundation) - used))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not append remote candidate foundation to foundation for ICE peer-reflexive candidate");
        return NULL;
    }
    ZelTransport *transport = ZelTransportAddressGetTransport(&base->address);
    ZelTransportAddress address;
    if (ZelTransportAddressConstructFromSocketAddress(&address, transport, mapped) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct ICE address for ICE peer-reflexive candidate");
        return NULL;
    }
    ZelUint32 mode = ModeOf(&base->address);
    if (mode != 0)
        ZelTransportAddressSetConnectionMode(&address, mode);
    if (!ZelTransportAddressSetFoundation(&address, foundation, s->allocator))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not set foundation for ICE peer-reflexive candidate");
        ZelTransportAddressDestruct(&address);
        return NULL;
    }
    ZelTransportAddressSetPriority(&address, ZelIceComputeCandidatePriority(
                                                 ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX, mode, s->session->interfaceFirst,
                                                 base->addressIndex, 0, base->component,
                                                 ZelTransportIsDatagram(transport), 0));
    ZelTransportAddressSetType(&address, ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX);
    ZelTransportAddressSetRelatedAddress(&address, ZelTransportAddressGetSocketAddress(&base->address));
    ZelTransportAddressSetState(&address, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    ZelIceLocalCandidate *k = NewCandidate(s, base->component, &address, base->onDefaultInterface);
    ZelTransportAddressDestruct(&address);
    if (k == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not insert ICE peer-reflexive candidate into candidate list");
        return NULL;
    }
    k->base = (ZelIceLocalCandidate *)base;
    k->addressIndex = base->addressIndex;
    k->connectionRole = ZEL_ICE_ROLE_CLOSED;
    AddLocalCandidate(k);
    return k;
}

ZelIceMediaStream *ZelIceMediaStreamConstruct(ZelIceMediaStream *stream, ZelUint32 numComponents,
                                              ZelIceMultimediaSession *session,
                                              const ZelVector_ZelTransportAddress *localAddresses,
                                              ZelIcePacketCallback packetCallback,
                                              ZelIceComponentClosedCallback componentClosedCallback, void *userData,
                                              ZelAllocator *allocator)
{
    if (numComponents == 0 || ZelVectorSize(ZelTransportAddress)(localAddresses) == 0)
        return NULL;
    memset((void *)stream, 0, sizeof(*stream));
    stream->allocator = allocator;
    ZelMutexLock(&session->lock);
    if (ZelCallbackGuardConstruct(&stream->guard, allocator) == NULL)
        goto noGuard;
    if (ZelVectorConstructCopy(ZelTransportAddress)(&stream->localAddresses, localAddresses) == NULL)
        goto noAddresses;
    stream->components =
        (ZelIceComponent *)ZelAllocatorAllocate(allocator, numComponents * (ZelUint32)sizeof(ZelIceComponent));
    if (stream->components == NULL)
        goto noComponents;
    memset((void *)stream->components, 0, numComponents * sizeof(ZelIceComponent));
    stream->numComponents = numComponents;
    if (ZelStringConstructDefault(&stream->remoteUfrag, allocator) == NULL)
        goto noUfrag;
    if (ZelStringConstructDefault(&stream->remotePassword, allocator) == NULL)
        goto noPassword;
    if (session->stunServerV4 != NULL)
    {
        stream->stunServerV4 = *session->stunServerV4;
        stream->hasStunServerV4 = ZEL_TRUE;
    }
    if (session->stunServerV6 != NULL)
    {
        stream->stunServerV6 = *session->stunServerV6;
        stream->hasStunServerV6 = ZEL_TRUE;
    }
    stream->packetCallback = packetCallback;
    stream->componentClosedCallback = componentClosedCallback;
    stream->userData = userData;
    stream->controlling = !session->roleKnown || session->controlling;
    stream->remoteIsIce = ZEL_TRUE;
    if (ZelTimerConstruct(&stream->timer, ZelIceMediaStreamTimerExpiry, stream, session->timerManager) == NULL)
        goto noTimer;
    if (!ZelIceMultimediaSessionAddStream(session, stream))
        goto noStream;
    ZelMutexUnlock(&session->lock);
    return stream;

noStream:
    ZelTimerDestruct(&stream->timer);
noTimer:
    ZelStringDestruct(&stream->remotePassword);
noPassword:
    ZelStringDestruct(&stream->remoteUfrag);
noUfrag:
    ZelAllocatorDeallocate(allocator, stream->components, numComponents * (ZelUint32)sizeof(ZelIceComponent));
noComponents:
    ZelVectorDestruct(ZelTransportAddress)(&stream->localAddresses);
noAddresses:
    ZelCallbackGuardDestruct(&stream->guard);
noGuard:
    ZelMutexUnlock(&session->lock);
    return NULL;
}

void ZelIceMediaStreamStop(ZelIceMediaStream *stream)
{
    ZelIceMediaStream *s = stream;
    ZelIceMultimediaSessionSetGatheringPaced(s->session, s, ZEL_FALSE);
    ZelIceMultimediaSessionSetCheckingPaced(s->session, s, ZEL_FALSE);
    ZelIceMultimediaSessionSetStreamChecking(s->session, s, ZEL_FALSE);
    ZelIceChecksStop(s);
    ZelMutexLock(&s->session->lock);
    ZelUint32 count = 0, bytes = 0;
    ZelIceLocalCandidate **list = CollectCandidates(s, false, &count, &bytes);
    ZelMutexUnlock(&s->session->lock);
    for (ZelUint32 i = 0; i < count; i++)
        StopCandidate(list[i]);
    if (list != NULL)
        ZelAllocatorDeallocate(s->allocator, list, bytes);
}

void ZelIceMediaStreamStopGathering(ZelIceMediaStream *stream)
{
    ZelIceMediaStream *s = stream;
    ZelMutexLock(&s->session->lock);
    if (s->gatheringState != 1)
    {
        ZelMutexUnlock(&s->session->lock);
        return;
    }
    ZelUint32 count = 0, bytes = 0;
    ZelIceLocalCandidate **list = CollectCandidates(s, true, &count, &bytes);
    ZelMutexUnlock(&s->session->lock);
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelIceLocalCandidate *k = list[i];
        ZelHostRequest *lookup = NULL;
        ZelMutexLock(&s->session->lock);
        if (k->endpointMade && k->nat64Lookup != NULL)
        {
            lookup = k->nat64Lookup;
            k->nat64Lookup = NULL;
        }
        ZelMutexUnlock(&s->session->lock);
        if (lookup != NULL)
        {
            ZelBool callbackDone = ZEL_FALSE;
            bool cancelled = ZelHostRequestCancel(lookup, &callbackDone) && !callbackDone;
            ZelHostRequestRelease(lookup);
            if (cancelled)
            {
                ZelMutexLock(&s->session->lock);
                ComponentOf(k)->nat64Lookups--;
                ZelMutexUnlock(&s->session->lock);
            }
        }
        StopCandidate(k);
        ZelMutexLock(&s->session->lock);
        if (ZelTransportAddressGetState(&k->address) == ZEL_TRANSPORT_ADDRESS_STATE_PENDING)
            SetCandidateState(k, ZEL_TRANSPORT_ADDRESS_STATE_INVALID, ZEL_FALSE);
        ZelMutexUnlock(&s->session->lock);
    }
    if (list != NULL)
        ZelAllocatorDeallocate(s->allocator, list, bytes);
    ZelIceMediaStreamCheckGatheringComplete(s, ZEL_FALSE);
}

static void ZelIceMediaStreamEmptyComponents_(ZelIceMediaStream *s)
{
    // Pairs use the host candidates' endpoints: they go first.
    ZelIceChecksEmpty(s);
    ZelIceChecksDrainRetired(s);
    ZelMutexLock(&s->session->lock);
    for (ZelUint32 c = 0; c < s->numComponents; c++)
    {
        ZelIceComponent *comp = &s->components[c];
        while (comp->localCandidates != NULL)
            RetireCandidate(comp->localCandidates);
        comp->nat64Lookups = 0;
        comp->defaultLocal = NULL;
    }
    ZelMutexUnlock(&s->session->lock);
    DrainRetired(s);
}

void ZelIceMediaStreamDestruct(ZelIceMediaStream *stream)
{
    ZelIceMediaStream *s = stream;
    ZelCallbackGuardDisableAndWait(&s->guard);
    ZelIceMediaStreamStop(s);
    ZelIceMediaStreamEmptyComponents_(s);
    ZelIceMultimediaSessionRemoveStream(s->session, s);
    ZelTimerDestruct(&s->timer);
    ZelStringDestruct(&s->remotePassword);
    ZelStringDestruct(&s->remoteUfrag);
    ZelAllocatorDeallocate(s->allocator, s->components, s->numComponents * (ZelUint32)sizeof(ZelIceComponent));
    ZelVectorDestruct(ZelTransportAddress)(&s->localAddresses);
    ZelCallbackGuardDestruct(&s->guard);
}

ZelBool ZelIceMediaStreamReset(ZelIceMediaStream *stream)
{
    ZelIceMediaStream *s = stream;
    ZelCallbackGuardDisableAndWait(&s->guard);
    ZelIceMediaStreamStop(s);
    ZelIceMediaStreamEmptyComponents_(s);
    ZelMutexLock(&s->session->lock);
    for (ZelUint32 c = 0; c < s->numComponents; c++)
    {
        s->components[c].dscpSet = ZEL_FALSE;
        s->components[c].released = ZEL_FALSE;
    }
    ZelStringClear(&s->remoteUfrag);
    ZelStringClear(&s->remotePassword);
    s->gatheringState = s->checkingState = 0;
    s->pendingTimer = 0;
    s->gatheringCallback = NULL;
    s->gatheringUserData = NULL;
    s->checkingCallback = NULL;
    s->checkingUserData = NULL;
    s->remoteIceLite = ZEL_FALSE;
    s->controlling = s->session->controlling;
    s->remoteStateKnown = ZEL_FALSE;
    s->remoteIsIce = ZEL_TRUE;
    ZelCallbackGuardEnable(&s->guard);
    ZelMutexUnlock(&s->session->lock);
    return ZEL_TRUE;
}

ZelBool ZelIceMediaStreamStartAddressGathering(ZelIceMediaStream *stream, ZelIceGatheringCallback gatheringCallback,
                                               void *userData)
{
    ZelIceMediaStream *s = stream;
    ZelIceMultimediaSession *session = s->session;
    ZelMutexLock(&session->lock);
    if (s->gatheringState != 0)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Start address gathering called when not in startup state");
        ZelMutexUnlock(&session->lock);
        return ZEL_FALSE;
    }
    s->gatheringCallback = gatheringCallback;
    s->gatheringUserData = userData;
    s->controlling = !session->roleKnown || session->controlling || s->remoteIceLite;
    bool ok = ConstructAllLocalCandidates(s);
    if (ok)
    {
        s->gatheringState = 1;
        ZelIceLocalCandidate *first = NextWaiting(s);
        if (first != NULL)
            StartServerReflexiveCandidate(first);
    }
    ZelMutexUnlock(&session->lock);
    if (!ok)
        return ZEL_FALSE;
    ZelIceMediaStreamCheckGatheringComplete(s, ZEL_TRUE);
    return ZEL_TRUE;
}

void ZelIceMediaStreamPaceGathering(ZelIceMediaStream *stream)
{
    ZelIceMediaStream *s = stream;
    if (!ZelCallbackGuardEnter(&s->guard))
        return;
    ZelMutexLock(&s->session->lock);
    if (s->gatheringState == 1)
    {
        ZelIceLocalCandidate *k = NextWaiting(s);
        if (k != NULL)
            StartServerReflexiveCandidate(k);
    }
    ZelMutexUnlock(&s->session->lock);
    ZelIceMediaStreamCheckGatheringComplete(s, ZEL_TRUE);
    ZelCallbackGuardLeave(&s->guard);
}

ZelBool ZelIceMediaStreamGetLocalCandidateAddresses(ZelIceMediaStream *stream, ZelUint32 component,
                                                    ZelVector_ZelTransportAddress *out, ZelBool onlyValid)
{
    if (component == 0 || component > stream->numComponents)
        return ZEL_FALSE;
    ZelMutexLock(&stream->session->lock);
    ZelVectorClear(ZelTransportAddress)(out);
    ZelBool ok = ZEL_TRUE;
    for (ZelIceLocalCandidate *k = stream->components[component - 1].localCandidates; k != NULL && ok; k = k->next)
        if (!onlyValid || ZelTransportAddressGetState(&k->address) == ZEL_TRANSPORT_ADDRESS_STATE_VALID)
            ok = ZelVectorPushBack(ZelTransportAddress)(out, &k->address);
    ZelMutexUnlock(&stream->session->lock);
    return ok;
}

ZelBool ZelIceMediaStreamGetLocalIceState(ZelIceMediaStream *stream, const char **ufrag, const char **password,
                                          ZelBool *iceLite)
{
    ZelMutexLock(&stream->session->lock);
    *ufrag = ZelStringCStr(&stream->session->localUfrag);
    *password = ZelStringCStr(&stream->session->localPassword);
    *iceLite = ZEL_FALSE;
    ZelMutexUnlock(&stream->session->lock);
    return ZEL_TRUE;
}

ZelBool ZelIceMediaStreamSetRemoteIceState(ZelIceMediaStream *stream, const char *ufrag, const char *password,
                                           ZelBool remoteIceLite)
{
    ZelIceMediaStream *s = stream;
    // Empty credentials would make checks and their answers unauthenticated
    // (RFC 5245 section 15.4 asks for at least 4 and 22 characters).
    if (ufrag != NULL && ufrag[0] == 0)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Zero-length remote username fragment");
        return ZEL_FALSE;
    }
    if (password != NULL && password[0] == 0)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Zero-length remote password");
        return ZEL_FALSE;
    }
    ZelMutexLock(&s->session->lock);
    ZelBool result = ZEL_FALSE;
    bool given = ufrag != NULL && password != NULL;
    if (s->remoteStateKnown)
    {
        bool same = given == (s->remoteIsIce != 0) && (remoteIceLite != 0) == (s->remoteIceLite != 0) &&
                    (!given || (ZelStringEqualCStr(&s->remoteUfrag, ufrag) &&
                                ZelStringEqualCStr(&s->remotePassword, password)));
        if (same)
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Remote ICE state unchanged");
            result = ZEL_TRUE;
        }
        else
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Remote ICE state changed; not implemented");
    }
    else if (!s->session->roleKnown)
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Local offer/answer state not known");
    else
    {
        s->remoteIsIce = given;
        result = ZEL_TRUE;
        if (!given)
        {
            ZelStringClear(&s->remoteUfrag);
            ZelStringClear(&s->remotePassword);
            remoteIceLite = ZEL_FALSE;
        }
        else if (ZelStringAssignCStr(&s->remoteUfrag, ufrag) == NULL)
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Error assigning remote username fragment");
            result = ZEL_FALSE;
        }
        else if (ZelStringAssignCStr(&s->remotePassword, password) == NULL)
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Error assigning remote password");
            result = ZEL_FALSE;
        }
        if (result)
        {
            s->remoteStateKnown = ZEL_TRUE;
            s->remoteIceLite = remoteIceLite;
            s->controlling = s->session->controlling || remoteIceLite;
        }
    }
    ZelMutexUnlock(&s->session->lock);
    return result;
}

ZelBool ZelIceMediaStreamGetRemoteIceState(ZelIceMediaStream *stream, const char **ufrag, const char **password,
                                           ZelBool *iceLite)
{
    ZelMutexLock(&stream->session->lock);
    ZelBool known = stream->remoteStateKnown;
    if (known)
    {
        *ufrag = stream->remoteIsIce ? ZelStringCStr(&stream->remoteUfrag) : NULL;
        *password = stream->remoteIsIce ? ZelStringCStr(&stream->remotePassword) : NULL;
        *iceLite = stream->remoteIsIce ? stream->remoteIceLite : ZEL_FALSE;
    }
    ZelMutexUnlock(&stream->session->lock);
    return known;
}

ZelUint32 ZelIceMediaStreamGetNumComponents(const ZelIceMediaStream *stream) { return stream->numComponents; }

ZelBool ZelIceMediaStreamIsControlling(ZelIceMediaStream *stream)
{
    ZelMutexLock(&stream->session->lock);
    ZelBool controlling = stream->controlling;
    ZelMutexUnlock(&stream->session->lock);
    return controlling;
}

ZelBool ZelIceMediaStreamSetComponentDscp(ZelIceMediaStream *stream, ZelUint32 component, ZelInt32 dscp)
{
    if (component == 0 || component > stream->numComponents)
        return ZEL_FALSE;
    ZelMutexLock(&stream->session->lock);
    ZelIceComponent *c = &stream->components[component - 1];
    c->dscp = dscp;
    c->dscpSet = ZEL_TRUE;
    bool any = false, applied = false;
    for (ZelIceLocalCandidate *k = c->localCandidates; k != NULL; k = k->next)
    {
        if (k->endpointMade)
        {
            any = true;
            applied = ZelTransportSocketSetPrecedence(k->socket, dscp) || applied;
        }
        else if (k->serverConnection != NULL && k->serverConnection->connection != NULL)
        {
            any = true;
            applied = ZelTransportConnectionSetPrecedence(k->serverConnection->connection, dscp) || applied;
        }
    }
    ZelMutexUnlock(&stream->session->lock);
    return !any || applied ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelIceMediaStreamSetDscp(ZelIceMediaStream *stream, ZelInt32 dscp)
{
    ZelBool ok = ZEL_TRUE;
    for (ZelUint32 c = 1; c <= stream->numComponents; c++)
        if (!ZelIceMediaStreamSetComponentDscp(stream, c, dscp))
            ok = ZEL_FALSE;
    return ok;
}

const ZelIceLocalCandidate *ZelIceMediaStreamGetDefaultLocalCandidate(ZelIceMediaStream *stream, ZelUint32 component)
{
    if (component == 0 || component > stream->numComponents)
        return NULL;
    ZelMutexLock(&stream->session->lock);
    const ZelIceLocalCandidate *k = stream->components[component - 1].defaultLocal;
    ZelMutexUnlock(&stream->session->lock);
    return k;
}

ZelBool ZelIceMediaStreamGetComponentCounts(ZelIceMediaStream *stream, ZelUint32 component, ZelUint32 *localCount,
                                            ZelUint32 *pendingWaiting, ZelUint32 *pendingSent, ZelUint32 *validCount,
                                            ZelUint32 *nat64Lookups)
{
    if (component == 0 || component > stream->numComponents)
        return ZEL_FALSE;
    ZelMutexLock(&stream->session->lock);
    const ZelIceComponent *c = &stream->components[component - 1];
    *localCount = c->localCount;
    *pendingWaiting = c->pendingWaiting;
    *pendingSent = c->pendingSent;
    *validCount = c->validCount;
    *nat64Lookups = c->nat64Lookups;
    ZelMutexUnlock(&stream->session->lock);
    return ZEL_TRUE;
}
