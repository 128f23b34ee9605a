// ICE connectivity checks (RFC 5245 sections 7 and 8, with the engine's
// departures): pairs, paced and triggered checks, the answering side,
// nomination, selection, completion, release, keepalives and media.
//
// Pair states and transitions:
//   (new) formed at the start, first with its foundations -> waiting (2)
//   (new) formed otherwise -> frozen (1)
//   (new) triggered by a request -> waiting, waiting for the peer (3) or failed
//   frozen, waiting -> in progress (4): PaceChecking, DoRequestActions
//   frozen -> waiting: UnfreezeFoundations after a successful nomination
//   waiting for the peer, failed -> waiting -> in progress: DoRequestActions
//   in progress -> succeeded (5): CheckResponseReceived
//   in progress -> failed (6): error, time-out, stop (CheckFailed), a
//     refused or closed TCP connection (ConnectComplete, ConnectionClosed)
//   in progress on a TCP pair: its request leaves on ConnectComplete
//   (new) default pair of a peer without ICE -> selected, or in progress
//     until its TCP connection is up, then selected
//   succeeded -> nominating (7): StartNomination
//   succeeded, nominating -> selected (8): SelectNominatedPair
//   unfinished (1-4) -> failed: StopComponentChecks after a selection
//   any but selected -> released (0): ZelIceMediaStreamReleaseUnselected, 10 s after completion
// Every change goes through ChangeCheckState, which keeps the component's
// counters; a debug check recounts them after each change.
//
// A request is stopped under the session lock only where a check replaces
// it (StartConnectivityCheck says why that is safe); elsewhere a pair whose
// request must end is marked stopPending and FlushStops ends it once the
// lock is released, so that its completion never runs in the middle of a
// change. No timer is started or stopped under the lock while its expiry
// could be waiting for that lock, and no user callback runs under it.
#include "ZelIceChecks.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "ZelAssert.h"
#include "ZelLog.h"
#include "ZelTime.h"

// Takes candidate pairs from creation to one selected pair per component, then sends and filters
// media on that pair. Work enters from the pacing call, the STUN endpoint's callbacks, two kinds
// of timer and the public operations; pair changes are made under the session lock, and
// RunCompletion afterwards does what must wait for the unlock: stopping requests, arming the
// stream timer and testing for completion. Pairs live in per-component check lists, and a pair
// whose check succeeded also gets an entry in the valid list. Pairs leaving the check list move to
// a retired list and are freed in ZelIceChecksDrainRetired, so stop a stream's requests and timers
// before draining it. Some paths take the session lock while already holding it, so that lock has
// to be re-entrant.
#define ZEL_ICE_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelIceGetLogCategory(), __VA_ARGS__)

namespace {

// The largest signed 64-bit value marks a pair that was not checked yet. MaybeStartNominationTimer
// skips it when it looks for the longest check; taken as a duration it would win that search and
// doubling it would overflow.
const ZelTime kNoCheckTime = (ZelTime)0x7FFFFFFFFFFFFFFFLL;
// Floor for the wait before the best succeeded pair is nominated although better pairs are
// unfinished. A longest check of 50 ms would give 100 ms, so the wait becomes 400 ms; one of 300
// ms gives 600 ms and the floor does not matter.
const ZelTime kMinNominationDelay = 400 * ZEL_TIME_NS_PER_MS;
// Size of every buffer handed to AddressText, which passes this constant on and not the real size
// of the array. A smaller array at a call site would be overrun without a compile error.
const int kText = ZEL_SOCKET_ADDRESS_MAX_TEXT + 16;

// Small readers -------------------------------------------------------------------------

ZelUint32 PriorityOfAddress(const ZelTransportAddress *a)
{
    // The getter's result is ignored here, so 0 is the fallback for an address that carries no
    // priority. Code that must tell "none" from 0, such as DoRequestActions, calls the getter
    // itself.
    ZelUint32 p = 0;
    ZelTransportAddressGetPriority(a, &p);
    return p;
}

ZelUint32 ModeOfAddress(const ZelTransportAddress *a)
{
    // As with the priority, 0 stands for an address without a connection mode. CanPair relies on
    // this: two addresses that both answer 0 may be paired, while 0 never meets an active, passive
    // or simultaneous-open one.
    ZelUint32 m = 0;
    ZelTransportAddressGetConnectionMode(a, &m);
    return m;
}

const char *FoundationOfAddress(const ZelTransportAddress *a)
{
    // A missing foundation becomes an empty text, so the strcmp calls and the %s of the log lines
    // get a valid string. Two candidates without a foundation therefore compare as equal.
    const ZelString *f = ZelTransportAddressGetFoundation(a);
    return f != NULL ? ZelStringCStr(f) : "";
}

// Shorthand for the foundation texts of a pair's two candidates, used in comparisons and log
// lines. The text is borrowed from the candidate's address, so copy it if the address may be
// replaced while it is in use.
const char *LF(const ZelIceCandidatePair *p) { return FoundationOfAddress(&p->local->address); }
const char *RF(const ZelIceCandidatePair *p) { return FoundationOfAddress(&p->remote->address); }

bool SameTypeName(const ZelTransportAddress *a, const ZelTransportAddress *b)
{
    // Transports are compared by name, not by pointer, so addresses from two transport objects
    // with the same name count as the same transport.
    return strcmp(ZelTransportGetName(ZelTransportAddressGetTransport(a)),
                  ZelTransportGetName(ZelTransportAddressGetTransport(b))) == 0;
}

bool SameSocketAddress(const ZelSocketAddress *a, const ZelSocketAddress *b)
{
    // Null equals nothing, not even another null, so an address that could not be read never
    // matches by accident. Family 2 compares 4 bytes and other families 16. The scope is not
    // compared: a link-local address with scope 3 equals the same bytes with scope 0.
    return a != NULL && b != NULL && a->family == b->family && a->port == b->port &&
           memcmp(a->bytes, b->bytes, a->family == 2 ? 4 : 16) == 0;
}

bool IsLoopback(const ZelSocketAddress *a)
{
    // A missing address counts as not loopback. CanPair tests for null before it compares the two
    // answers, so this default does not let such an address into a pair.
    if (a == NULL)
        return false;
    ZelIpAddress ip;
    ZelSocketAddressGetIpAddress(a, &ip);
    return ZelIpAddressIsLoopback(&ip) != 0;
}

ZelIceComponent *ComponentOfPair(const ZelIceCandidatePair *p)
{
    // Component ids start at 1 and the array at 0: component 1 is components[0]. An id of 0 would
    // index before the array, so a local candidate needs its component set before it is used in a
    // pair.
    return &p->stream->components[p->local->component - 1];
}

void AddressText(const ZelTransportAddress *a, char *text)
{
    // Emptied first, so that the text is usable in a log line even when the formatting call writes
    // nothing. The caller's buffer must hold kText characters.
    text[0] = 0;
    ZelTransportAddressGetAddressAsStr(a, text, kText);
}

// What counts here is that the candidate has an endpoint of its own to send from. Candidates
// without one, such as a peer-reflexive one, are reached through the candidate they are based on.
bool IsHost(const ZelIceLocalCandidate *k) { return k->endpointMade != 0; }

// The lower of the two priorities fills the high 32 bits and so dominates. With local 200 and
// remote 100 on the controlling side: g = 200, d = 100, lo = 100, hi = 200, giving 100 * 2^32 +
// 400 + 1. The controlled peer sees local 100 and remote 200, takes g from its remote and gets the
// same number, so both agents order their pairs alike.
ZelUint64 ComputePairPriority(const ZelIceMediaStream *s, const ZelIceLocalCandidate *local,
                              const ZelIceRemoteCandidate *remote)
{
    // RFC 5245 section 5.7.2: G is the controlling agent's candidate.
    ZelUint64 l = PriorityOfAddress(&local->address), r = PriorityOfAddress(&remote->address);
    // The role only decides which side's priority is g, and so whether the final 1 is added.
    // Whoever changes s->controlling must recompute the priority of the pairs, as both
    // role-conflict paths do.
    ZelUint64 g = s->controlling ? l : r, d = s->controlling ? r : l;
    ZelUint64 lo = g < d ? g : d, hi = g < d ? d : g;
    // The operands are 64 bits wide before the shift; with 32-bit ones the lower priority would be
    // shifted out altogether.
    return (lo << 32) + 2 * hi + (g > d ? 1 : 0);
}

// Counters --------------------------------------------------------------------------------

void CountPair(ZelIceComponent *c, ZelIceCandidatePairState state, int delta)
{
    // Waiting for the peer, failed and released have no counter and fall through to the default.
    // Code that asks whether a component still has work must therefore look for pairs waiting for
    // the peer separately, as StopComponentChecks and AwaitsIncomingConnection do.
    switch (state)
    {
    case ZEL_ICE_PAIR_FROZEN: c->frozenCount += delta; break;
    case ZEL_ICE_PAIR_WAITING: c->waitingCount += delta; break;
    case ZEL_ICE_PAIR_IN_PROGRESS: c->inProgressCount += delta; break;
    // Succeeded, nominating and selected pairs are counted twice, in their own counter and in
    // activeCount, so activeCount stays the sum of those three.
    case ZEL_ICE_PAIR_SUCCEEDED: c->activeCount += delta; c->succeededCount += delta; break;
    case ZEL_ICE_PAIR_NOMINATING: c->activeCount += delta; c->nominatingCount += delta; break;
    case ZEL_ICE_PAIR_SELECTED: c->activeCount += delta; c->selectedCount += delta; break;
    default: break;
    }
}

#ifndef NDEBUG
// Recounts the whole check list from scratch and compares it with the running counters. It walks
// the list on each state change, which is why it is left out when NDEBUG is defined.
void CheckPairCounters(const ZelIceComponent *c)
{
    // A scratch component of which only the counters are used. It is zeroed as raw memory so that
    // CountPair can serve both the running count and the recount, and the two cannot drift apart.
    ZelIceComponent recount;
    memset((void *)&recount, 0, sizeof(recount));
    ZelUint32 pairs = 0;
    for (const ZelIceCandidatePair *p = c->checkList; p != NULL; p = p->next)
    {
        pairs++;
        CountPair(&recount, p->state, 1);
    }
    // pairCount is compared too, so a pair has to be in the list and counted before its state
    // first changes, and has to stay there until its last change is made. AddCheck,
    // ZelIceMediaStreamReleaseUnselected and ZelIceChecksEmpty order their steps for this.
    ZEL_ASSERT(pairs == c->pairCount && recount.frozenCount == c->frozenCount &&
               recount.waitingCount == c->waitingCount && recount.inProgressCount == c->inProgressCount &&
               recount.activeCount == c->activeCount && recount.succeededCount == c->succeededCount &&
               recount.nominatingCount == c->nominatingCount && recount.selectedCount == c->selectedCount);
    // selectedPair and selectedCount must tell the same story, and a component has at most one
    // selected pair. A new pair may therefore be selected only after the old one was moved to
    // another state.
    ZEL_ASSERT((c->selectedPair != NULL) == (c->selectedCount == 1) && c->selectedCount <= 1);
}
#define ZEL_ICE_CHECK_PAIRS(c) CheckPairCounters(c)
#else
// In release builds the macro expands to a harmless expression, so a call still needs its
// semicolon and its argument is not evaluated.
#define ZEL_ICE_CHECK_PAIRS(c) ((void)0)
#endif

// The old state is taken out of the counters and the new one put in, so the counters stay right as
// long as nobody writes p->state directly. The one direct write is in AddCheck, before the pair is
// in any list. Call it with the session lock held.
void ChangeCheckState(ZelIceCandidatePair *p, ZelIceCandidatePairState state)
{
    if (p->state == state)
        return;
    ZelIceComponent *c = ComponentOfPair(p);
    CountPair(c, p->state, -1);
    // Leaving the selected state clears the component's pointer here and not in the callers, so
    // selectedPair cannot keep naming a pair that has moved on to another state.
    if (p->state == ZEL_ICE_PAIR_SELECTED)
    {
        c->selectedPair = NULL;
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG,
                    "Changing state of selected pair %p (%s/%s) of component %lu of ice stream %p to %d", (void *)p,
                    LF(p), RF(p), (unsigned long)p->local->component, (void *)p->stream, (int)state);
    }
    p->state = state;
    CountPair(c, state, 1);
    if (state == ZEL_ICE_PAIR_SELECTED)
        c->selectedPair = p;
    // Runs last, once state, counters and selectedPair agree again; any earlier and the asserts
    // would see the change half done.
    ZEL_ICE_CHECK_PAIRS(c);
}

// A pair that stops taking part: failed, its outstanding request ended
// once the lock is released. A stream connection counts as closed; a
// datagram "connection" never closes, so a later request from the peer can
// still trigger a check on the pair (RFC 5245 section 7.2.1.4: a failed
// pair is checked again) -- otherwise one lost or 487-answered check would
// fail its component for good.
void FailPair(ZelIceCandidatePair *p)
{
    ChangeCheckState(p, ZEL_ICE_PAIR_FAILED);
    if (!ZelTransportIsDatagram(ZelTransportAddressGetTransport(&p->local->address)))
        p->connectionRole = ZEL_ICE_ROLE_CLOSED;
    // With the flag cleared, a pair that is checked again later starts from the same point as a
    // fresh one. ZelIceChecksConnectComplete reads it to decide whether the request still has to
    // be sent.
    p->requestActive = ZEL_FALSE;
    // Only a record in use has something to stop. The state is already failed here, so when
    // FlushStops ends the request later, its completion finds nothing left to change on the pair.
    if (p->transaction.kind != ZEL_ICE_TRANSACTION_NONE)
        p->stopPending = ZEL_TRUE;
}

// A failed pair whose connection is closed for good, on any transport.
void ClosePair(ZelIceCandidatePair *p)
{
    FailPair(p);
    // Set on datagram pairs too, which FailPair leaves open. From here on DoRequestActions and
    // StartConnectivityCheck refuse the pair, so a request from the peer cannot bring it back.
    p->connectionRole = ZEL_ICE_ROLE_CLOSED;
}

// Works in two passes: under the lock it collects the endpoint and a copy of the transaction id of
// each marked pair, and after the unlock it stops them. Each stop leads to
// ZelIceChecksRequestComplete, which takes the lock itself. The caller must not hold the lock.
void FlushStops(ZelIceMediaStream *s)
{
    struct Stop
    {
        ZelStunEndpoint *endpoint;
        ZelDataBuffer id;
    };
    // The ids are copies because a pair's record may be given to a new request as soon as the lock
    // is released. The copy in the vector owns its buffer and is destructed once, in the second
    // loop.
    std::vector<Stop> stops;
    ZelMutexLock(&s->session->lock);
    for (ZelUint32 c = 0; c < s->numComponents; c++)
        for (ZelIceCandidatePair *p = s->components[c].checkList; p != NULL; p = p->next)
            if (p->stopPending)
            {
                // Taken back before anything else, so a second flush does not stop the same
                // request again. The request may also have ended by itself since the pair was
                // marked, in which case the record is free and there is nothing to do.
                p->stopPending = ZEL_FALSE;
                if (p->transaction.kind == ZEL_ICE_TRANSACTION_NONE)
                    continue;
                Stop stop;
                stop.endpoint = &p->local->endpoint;
                if (ZelDataBufferConstructCopy(&stop.id, &p->transaction.transactionId) != NULL)
                    stops.push_back(stop);
            }
    ZelMutexUnlock(&s->session->lock);
    for (Stop &stop : stops)
    {
        ZelStunEndpointStopRequest(stop.endpoint, &stop.id);
        ZelDataBufferDestruct(&stop.id);
    }
}

// Sending ---------------------------------------------------------------------------------

void KeepaliveExpiry(ZelTimer *timer, void *data);

// A Binding request of kind for owner on connection; its transaction record
// is the request's user data. Responses are accepted only under password.
bool SendBindingRequest(ZelStunConnection *connection, ZelIceTransaction *transaction, ZelIceMediaStream *s,
                        ZelStunEndpoint *endpoint, ZelInt32 kind, void *owner, const char *username,
                        const char *password, ZelUint32 priority, bool withPriority, bool withUseCandidate,
                        bool withRole, ZelInt32 *status)
{
    *status = ZEL_STUN_REQUEST_NOT_SENT;
    // The status was set to "not sent" before this point, so a failure while building the message
    // can be told from a network failure. The callers log the two at different levels.
    ZelStunMessage m;
    if (ZelStunMessageConstruct(&m, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_REQUEST, NULL, s->allocator) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct STUN binding request");
        return false;
    }
    // From here each step runs only if the earlier ones worked, and the message is destructed in
    // one place at the end, whatever failed.
    bool ok = true;
    if (username != NULL && !ZelStunMessageAddUsername(&m, username, (ZelUint32)strlen(username)))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not add STUN USERNAME attribute to message");
        ok = false;
    }
    if (ok && withPriority && !ZelStunMessageAddPriority(&m, priority))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not add STUN PRIORITY attribute to message");
        ok = false;
    }
    if (ok && withUseCandidate && !ZelStunMessageAddUseCandidate(&m))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not add STUN USE-CANDIDATE attribute to message");
        ok = false;
    }
    // The role is read at the time of sending, together with the session's tie-breaker. A role
    // switch after this does not change the request on its way, which is why sentControlling is
    // kept further down.
    if (ok && withRole &&
        !(s->controlling ? ZelStunMessageAddIceControlling(&m, s->session->tieBreaker)
                         : ZelStunMessageAddIceControlled(&m, s->session->tieBreaker)))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not add STUN ICE role attribute to message");
        ok = false;
    }
    // A null or empty password sends the request without MESSAGE-INTEGRITY. Otherwise the
    // attribute goes in after all the others, because in STUN the code covers what comes before
    // it.
    ZelUint32 keyLength = password != NULL ? (ZelUint32)strlen(password) : 0;
    if (ok && keyLength > 0 && !ZelStunMessageAddMessageIntegrity(&m, password, keyLength))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not add STUN MESSAGE-INTEGRITY attribute to message");
        ok = false;
    }
    if (ok)
    {
        // The record's old id is destructed first because the getter constructs the buffer anew.
        // If the getter fails, an empty buffer takes its place, so that the record holds something
        // that can be destructed or copied at any time.
        ZelDataBufferDestruct(&transaction->transactionId);
        if (ZelStunMessageGetTransactionId(&m, &transaction->transactionId) == NULL)
        {
            ZelDataBufferConstruct(&transaction->transactionId, 0, s->allocator);
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not set STUN transaction ID");
            ok = false;
        }
    }
    if (ok)
    {
        // The record is filled before the send, since it travels with the request as user data and
        // the answer is matched by its id and handled by its kind.
        transaction->kind = kind;
        transaction->owner = owner;
        // Only these two kinds have a pair as owner, so the cast is made for them alone. The
        // stored role lets RoleConflictAnswered see whether the agent has already switched since
        // the request left.
        if (kind == ZEL_ICE_TRANSACTION_CHECK || kind == ZEL_ICE_TRANSACTION_NOMINATION)
            ((ZelIceCandidatePair *)owner)->sentControlling = s->controlling;
        if (!ZelStunEndpointSendRequest(endpoint, &m, connection, password, keyLength, transaction, status))
        {
            // A request that was not sent must not look outstanding, or the pair would later be
            // marked for a stop of something that does not exist.
            transaction->kind = ZEL_ICE_TRANSACTION_NONE;
            ok = false;
        }
    }
    ZelStunMessageDestruct(&m);
    return ok;
}

bool SendBindingIndication(ZelStunConnection *connection, ZelStunEndpoint *endpoint, const ZelSocketAddress *address,
                           ZelIceMediaStream *s)
{
    // An indication gets no answer, so no transaction record, password or timeout is involved. It
    // serves as keepalive traffic on the pair's connection and carries the peer's address as its
    // one attribute.
    ZelStunMessage m;
    if (ZelStunMessageConstruct(&m, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_INDICATION, NULL, s->allocator) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct STUN binding indication");
        return false;
    }
    // If the attribute cannot be added nothing is sent. The message is destructed on both
    // outcomes, and the result tells only whether the send was accepted, not whether it arrived.
    bool ok = ZelStunMessageAddXorMappedAddress(&m, address) != 0;
    if (!ok)
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not add STUN XOR-MAPPED-ADDRESS attribute to message");
    else if (!ZelStunEndpointSendIndication(endpoint, &m, connection))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Error sending STUN binding indication");
        ok = false;
    }
    ZelStunMessageDestruct(&m);
    return ok;
}

// The PRIORITY of a check: the priority the local candidate would have as
// a peer-reflexive one (RFC 5245 section 7.1.2.1).
ZelUint32 CheckPriority(const ZelIceCandidatePair *p)
{
    const ZelIceMediaStream *s = p->stream;
    // Only the peer-reflexive type makes this differ from the candidate's own priority. The peer
    // gives this number to our address if it first learns that address from the check, just as
    // DoRequestActions does on this side with the request's PRIORITY.
    return ZelIceComputeCandidatePriority(ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX, ModeOfAddress(&p->local->address),
                                          s->session->interfaceFirst, p->local->addressIndex, 0, p->local->component,
                                          ZelTransportIsDatagram(ZelTransportAddressGetTransport(&p->local->address)),
                                          0);
}

// Pairs -----------------------------------------------------------------------------------

bool IsFirstInStream(const ZelIceMediaStream *s, ZelUint32 component, const char *lf, const char *rf)
{
    // Remote foundations that begin with '!' count as first each time.
    // ZelIceMediaStreamUnfreezeFoundations passes over the same foundations, so a pair that
    // started out frozen with one would not be released by it.
    if (rf[0] == '!')
        return true;
    // Looks only at lower components. For component 2 the loop reads components[0]; for component
    // 1 it does not run and the answer is true. Several pairs of one component with the same
    // foundations may thus all start out waiting.
    for (ZelUint32 c = 0; c + 1 < component; c++)
        for (const ZelIceCandidatePair *p = s->components[c].checkList; p != NULL; p = p->next)
            if (strcmp(LF(p), lf) == 0 && strcmp(RF(p), rf) == 0)
                return false;
    return true;
}

// Creates a pair, appends it to the component's check list and gives it its first state. On any
// failure what was built is undone in reverse order and null is returned, with the list untouched.
// The list owns the pair from then on; call it with the session lock held. No network traffic
// happens here: the connection is opened when the check starts.
ZelIceCandidatePair *AddCheck(ZelIceLocalCandidate *local, ZelIceMediaStream *s, ZelIceRemoteCandidate *remote,
                              bool triggered, const ZelIpPrefix *nat64Prefix = NULL)
{
    ZelIceComponent *c = &s->components[local->component - 1];
    ZelIceCandidatePair *p =
        (ZelIceCandidatePair *)ZelAllocatorAllocate(s->allocator, sizeof(ZelIceCandidatePair));
    if (p == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct ICE candidate pair");
        return NULL;
    }
    memset((void *)p, 0, sizeof(*p));
    p->stream = s;
    p->local = local;
    p->remote = remote;
    p->priority = ComputePairPriority(s, local, remote);
    p->checkTime = kNoCheckTime;
    // Released has no counter, so the ChangeCheckState call at the end adds the first real state
    // without taking anything away from another counter.
    p->state = ZEL_ICE_PAIR_RELEASED;
    // Without a prefix the length stays 0 from the memset, and length 0 is how PairDestination and
    // the packet filter recognise an ordinary pair.
    if (nat64Prefix != NULL)
        p->nat64Prefix = *nat64Prefix;
    else
        p->nat64Prefix.family = ZEL_IPADDRESSFAMILY_IPV6;
    // An empty id from the start means the record can be destructed or replaced even if the pair
    // never sends a request.
    ZelDataBufferConstruct(&p->transaction.transactionId, 0, s->allocator);
    if (ZelRtpStreamFramerConstruct(&p->framer, ZEL_TRUE, s->allocator) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct ICE candidate pair");
        ZelDataBufferDestruct(&p->transaction.transactionId);
        ZelAllocatorDeallocate(s->allocator, p, sizeof(*p));
        return NULL;
    }
    // The timer gets the pair as its data, so the pair must stay allocated until the timer is
    // destructed, which ZelIceChecksDrainRetired does before it frees the memory.
    if (ZelTimerConstruct(&p->keepaliveTimer, KeepaliveExpiry, p, s->session->timerManager) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct ICE candidate pair");
        ZelRtpStreamFramerDestruct(&p->framer);
        ZelDataBufferDestruct(&p->transaction.transactionId);
        ZelAllocatorDeallocate(s->allocator, p, sizeof(*p));
        return NULL;
    }
    ZelIceCandidatePairState state;
    const char *lf = FoundationOfAddress(&local->address), *rf = FoundationOfAddress(&remote->address);
    // A triggered pair is made because of something the peer did. Once checking has completed or
    // the component has its selected pair, it is only recorded, as failed. A remote address still
    // pending, as after an incoming TCP connection, has to wait for an authenticated request.
    // Otherwise the pair may be checked at once. Ordinary pairs start waiting only when they are
    // the first with their foundations.
    if (triggered)
        state = s->checkingState == 2 || c->selectedPair != NULL ? ZEL_ICE_PAIR_FAILED
                : ZelTransportAddressGetState(&remote->address) == ZEL_TRANSPORT_ADDRESS_STATE_PENDING
                    ? ZEL_ICE_PAIR_WAITING_FOR_PEER
                    : ZEL_ICE_PAIR_WAITING;
    else if (ZelTransportAddressGetFoundation(&remote->address) != NULL &&
             ZelIceMultimediaSessionIsFirstWithFoundations(s->session, s, lf, rf) &&
             IsFirstInStream(s, local->component, lf, rf))
        state = ZEL_ICE_PAIR_WAITING;
    else
        state = ZEL_ICE_PAIR_FROZEN;
    // New pairs go to the end, which keeps the list in order of creation. ChooseNextCheck depends
    // on that order to settle equal priorities in favour of the earlier pair.
    ZelIceCandidatePair **tail = &c->checkList;
    while (*tail != NULL)
        tail = &(*tail)->next;
    *tail = p;
    // Counted and linked before the state changes, because the debug recount inside
    // ChangeCheckState compares pairCount with the length of the list.
    c->pairCount++;
    ChangeCheckState(p, state);
    return p;
}

ZelIceCandidatePair *FindPair(ZelIceComponent *c, const ZelIceLocalCandidate *local, const ZelIceRemoteCandidate *r)
{
    // Compares candidate pointers, not addresses. An IPv6 candidate with several NAT64 prefixes
    // has several pairs with the same remote candidate, and this returns the one made first.
    for (ZelIceCandidatePair *p = c->checkList; p != NULL; p = p->next)
        if (p->local == local && p->remote == r)
            return p;
    return NULL;
}

// Whether a local candidate originates ordinary pairs: valid host
// candidates that are not passive (passive TCP candidates only receive).
bool OriginatesPairs(const ZelIceLocalCandidate *k)
{
    return IsHost(k) && ZelTransportAddressGetState(&k->address) == ZEL_TRANSPORT_ADDRESS_STATE_VALID &&
           ModeOfAddress(&k->address) != ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE;
}

// The pairing tests of the start, the address families aside: the same
// transport, a signalled remote, loopback only with loopback, and
// connection modes that can meet (RFC 6544 section 6.2).
bool CanPair(const ZelIceLocalCandidate *k, const ZelIceRemoteCandidate *r)
{
    const ZelSocketAddress *la = ZelTransportAddressGetSocketAddress(&k->address);
    const ZelSocketAddress *ra = ZelTransportAddressGetSocketAddress(&r->address);
    // Learned candidates are left out because their pairs are made by the request or connection
    // that revealed them. The null tests come before the loopback test, so that a missing address
    // is refused and not merely taken for a non-loopback one.
    if (!SameTypeName(&k->address, &r->address) || r->learned || ra == NULL || la == NULL ||
        IsLoopback(la) != IsLoopback(ra))
        return false;
    // Active meets passive only in this direction: the local side must be the one that connects.
    // Two active or two passive candidates never pair, and mode 0 pairs with mode 0.
    ZelUint32 lm = ModeOfAddress(&k->address), rm = ModeOfAddress(&r->address);
    return (lm == ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE && rm == ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE) ||
           (lm == ZEL_TRANSPORT_CONNECTION_MODE_SIMULTANEOUS_OPEN &&
            rm == ZEL_TRANSPORT_CONNECTION_MODE_SIMULTANEOUS_OPEN) ||
           (lm == 0 && rm == 0);
}

bool IsNat64Combination(const ZelIceLocalCandidate *k, const ZelIceRemoteCandidate *r)
{
    // One direction only: an IPv6 socket can reach an IPv4 peer through a translator prefix, while
    // an IPv4 socket with an IPv6 remote gives false and gets no pair.
    const ZelSocketAddress *la = ZelTransportAddressGetSocketAddress(&k->address);
    const ZelSocketAddress *ra = ZelTransportAddressGetSocketAddress(&r->address);
    return la != NULL && ra != NULL && la->family == ZEL_IPADDRESSFAMILY_IPV6 &&
           ra->family == ZEL_IPADDRESSFAMILY_IPV4;
}

// One pair per NAT64 prefix of an IPv6 host candidate towards an IPv4
// remote (RFC 6052 addresses), each made once.
bool PairThroughNat64(ZelIceMediaStream *s, ZelIceLocalCandidate *k, ZelIceRemoteCandidate *r)
{
    ZelIceComponent *c = &s->components[k->component - 1];
    // Safe to repeat when more prefixes become known: with two prefixes of which one already has
    // its pair, only the other is added. With no prefix at all the loop does nothing and the
    // result is true.
    for (ZelUint32 i = 0; i < ZelVectorSize(ZelIpPrefix)(&k->nat64Prefixes); i++)
    {
        const ZelIpPrefix *prefix = ZelVectorAt(ZelIpPrefix)(&k->nat64Prefixes, i);
        bool exists = false;
        for (const ZelIceCandidatePair *p = c->checkList; p != NULL && !exists; p = p->next)
            exists = p->local == k && p->remote == r && ZelIpPrefixEqual(&p->nat64Prefix, prefix);
        // The result is false only when a pair could not be built, so callers can treat false as a
        // failure and not as "nothing to pair".
        if (!exists && AddCheck(k, s, r, false, prefix) == NULL)
            return false;
    }
    return true;
}

// The pairs a local candidate originates when checking starts.
bool ZelIceMediaStreamPairLocalCandidate(ZelIceMediaStream *s, ZelIceLocalCandidate *k)
{
    // A candidate that originates nothing is not an error. False would make
    // ZelIceMediaStreamStartConnectivityChecking stop pairing and report failure.
    if (!OriginatesPairs(k))
        return true;
    const ZelSocketAddress *la = ZelTransportAddressGetSocketAddress(&k->address);
    for (ZelIceRemoteCandidate *r = s->components[k->component - 1].remoteCandidates; r != NULL; r = r->next)
    {
        if (!CanPair(k, r))
            continue;
        // CanPair has already refused missing addresses, so both families can be read here. Equal
        // families get a plain pair; for different ones only IPv6 towards IPv4 goes on, with one
        // pair for each prefix.
        if (la->family == ZelTransportAddressGetSocketAddress(&r->address)->family)
        {
            if (AddCheck(k, s, r, false) == NULL)
                return false;
        }
        else if (IsNat64Combination(k, r) && !PairThroughNat64(s, k, r))
            return false;
    }
    return true;
}

// A remote candidate added while checking: paired with every valid host.
bool ZelIceMediaStreamPairRemoteCandidate(ZelIceMediaStream *s, ZelIceRemoteCandidate *r, bool reprioritise)
{
    ZelIceComponent *c = &s->components[r->component - 1];
    const ZelSocketAddress *ra = ZelTransportAddressGetSocketAddress(&r->address);
    for (ZelIceLocalCandidate *k = c->localCandidates; k != NULL; k = k->next)
    {
        if (!IsHost(k) || ZelTransportAddressGetState(&k->address) != ZEL_TRANSPORT_ADDRESS_STATE_VALID ||
            !SameTypeName(&k->address, &r->address))
            continue;
        // A candidate first learned from a request and now signalled already has a pair. Its
        // priority is computed again from the signalled one and no second pair is made; hosts it
        // has not met yet are still paired below.
        ZelIceCandidatePair *existing = reprioritise ? FindPair(c, k, r) : NULL;
        if (existing != NULL)
        {
            existing->priority = ComputePairPriority(s, k, r);
            continue;
        }
        const ZelSocketAddress *la = ZelTransportAddressGetSocketAddress(&k->address);
        if (la != NULL && ra != NULL && la->family == ra->family)
        {
            if (AddCheck(k, s, r, false) == NULL)
                return false;
        }
        else if (IsNat64Combination(k, r) && !PairThroughNat64(s, k, r))
            return false;
    }
    return true;
}

ZelIceRemoteCandidate *FindRemote(ZelIceComponent *c, const ZelTransportAddress *like, const ZelSocketAddress *sa)
{
    // Found by transport name and socket address alone; foundation, priority and scope play no
    // part. That is what lets a signalled candidate replace the learned one with the same address
    // in ZelIceMediaStreamSetRemoteAddresses.
    for (ZelIceRemoteCandidate *r = c->remoteCandidates; r != NULL; r = r->next)
        if (SameTypeName(&r->address, like) && SameSocketAddress(ZelTransportAddressGetSocketAddress(&r->address), sa))
            return r;
    return NULL;
}

// Copies the address and appends the candidate to its component, which owns it until it is retired
// and drained. The copy keeps the default mark of the original, so a caller that manages defaults
// has to reset it. Null means nothing was added.
ZelIceRemoteCandidate *NewRemote(ZelIceMediaStream *s, ZelUint32 component, const ZelTransportAddress *address)
{
    ZelIceRemoteCandidate *r =
        (ZelIceRemoteCandidate *)ZelAllocatorAllocate(s->allocator, sizeof(ZelIceRemoteCandidate));
    if (r == NULL)
        return NULL;
    memset((void *)r, 0, sizeof(*r));
    if (ZelTransportAddressConstructCopy(&r->address, address) == NULL)
    {
        ZelAllocatorDeallocate(s->allocator, r, sizeof(*r));
        return NULL;
    }
    r->component = component;
    r->stream = s;
    ZelIceComponent *c = &s->components[component - 1];
    ZelIceRemoteCandidate **tail = &c->remoteCandidates;
    while (*tail != NULL)
        tail = &(*tail)->next;
    *tail = r;
    return r;
}

ZelIceRemoteCandidate *AddRemotePeerReflexiveCandidate(ZelIceMediaStream *s, ZelIceLocalCandidate *k,
                                                       const ZelSocketAddress *source)
{
    // The number comes from a session-wide count, so successive learned candidates are called *P0,
    // *P1 and so on, also across streams. The text is two characters plus at most 20 digits and
    // the terminator, which fits in 32.
    char foundation[32];
    snprintf(foundation, sizeof(foundation), "*P%lu", (unsigned long)s->session->remotePeerReflexiveCount);
    ZelTransportAddress a;
    if (ZelTransportAddressConstructFromSocketAddress(&a, ZelTransportAddressGetTransport(&k->address), source) ==
        NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct transport address for ICE remote peer-reflexive candidate");
        return NULL;
    }
    if (!ZelTransportAddressSetFoundation(&a, foundation, s->allocator))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not set foundation for ICE remote peer-reflexive candidate");
        ZelTransportAddressDestruct(&a);
        return NULL;
    }
    // No priority is set here. It comes from the PRIORITY of the request that follows, which
    // DoRequestActions stores because it finds none on the address.
    ZelTransportAddressSetType(&a, ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX);
    ZelTransportAddressSetState(&a, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    ZelIceRemoteCandidate *r = NewRemote(s, k->component, &a);
    // NewRemote has made its own copy, so the local address goes on both outcomes, before the
    // result is examined.
    ZelTransportAddressDestruct(&a);
    if (r == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct ICE remote peer-reflexive candidate");
        return NULL;
    }
    // The learned mark keeps the candidate out of ordinary pairing and lets its priority follow
    // the peer's requests, until signalling names the same address and clears the mark.
    r->learned = ZEL_TRUE;
    // Raised only after success, so a failed attempt does not use up a number.
    s->session->remotePeerReflexiveCount++;
    return r;
}

// Outgoing checks -------------------------------------------------------------------------

void CompleteConnectivityCheck(ZelIceMediaStream *s, ZelIceCandidatePair *p)
{
    // Sends the Binding request of a check whose connection is up. The flag is set first and
    // FailPair clears it again, so a failed send leaves it false. It runs straight from
    // StartConnectivityCheck, or from ZelIceChecksConnectComplete when the connection needed time.
    p->requestActive = ZEL_TRUE;
    ZelString username;
    ZelStringConstructDefault(&username, s->allocator);
    // The receiver's ufrag comes first. With a remote "abcd" and a local "wxyz" the request
    // carries "abcd:wxyz", and the peer finds its own ufrag before the colon, as
    // ParseConnectivityCheckRequest expects on this side.
    if (ZelStringAssignFormatted(&username, "%s:%s", ZelStringCStr(&s->remoteUfrag),
                                 ZelStringCStr(&s->session->localUfrag)) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct ICE username for connectivity check %s/%s of component %lu of stream %p",
                    LF(p), RF(p), (unsigned long)p->local->component, (void *)s);
        ZelStringDestruct(&username);
        FailPair(p);
        return;
    }
    ZelUint32 priority = CheckPriority(p);
    ZelInt32 status;
    // Signed with the peer's password, because the receiver verifies with its own. The three flags
    // ask for PRIORITY and the role but not for USE-CANDIDATE: nomination is a second request,
    // sent by StartNomination after a check has succeeded.
    if (SendBindingRequest(p->connection, &p->transaction, s, &p->local->endpoint, ZEL_ICE_TRANSACTION_CHECK, p,
                           ZelStringCStr(&username), ZelStringCStr(&s->remotePassword), priority, true, false, true,
                           &status))
    {
        // The address texts are made only when the line will be written, since this runs for each
        // check.
        if (ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, ZelIceGetLogCategory()))
        {
            char lt[kText], rt[kText];
            AddressText(&p->local->address, lt);
            AddressText(&p->remote->address, rt);
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Started ICE connectivity check %s/%s (%s/%s, priority 0x%x/0x%x) of component %lu of stream %p [%s]",
                        LF(p), RF(p), lt, rt, (unsigned)PriorityOfAddress(&p->local->address),
                        (unsigned)PriorityOfAddress(&p->remote->address), (unsigned long)p->local->component,
                        (void *)s, s->controlling ? "controlling" : "controlled");
        }
    }
    else
    {
        // A network error is normal for an unreachable address and logged as information; any
        // other status is an error of this side. The pair fails either way, and a later request
        // from the peer can revive it on a datagram transport.
        if (status == ZEL_STUN_REQUEST_SEND_FAILED)
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Could not send binding request to ICE peer for connectivity check %s/%s of component %lu of stream %p: network error",
                        LF(p), RF(p), (unsigned long)p->local->component, (void *)s);
        else
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not send binding request to ICE peer for connectivity check %s/%s of component %lu of stream %p: status %d",
                        LF(p), RF(p), (unsigned long)p->local->component, (void *)s, (int)status);
        FailPair(p);
    }
    ZelStringDestruct(&username);
}

bool IsLinkLocal(const ZelSocketAddress *a)
{
    // Tests for the ten-bit link-local prefix: the first byte is 0xFE and the top two bits of the
    // second are 10. A second byte of 0xA0 gives 0x80 under the mask and matches; 0xC0 gives 0xC0
    // and does not.
    return a != NULL && a->family == ZEL_IPADDRESSFAMILY_IPV6 && a->bytes[0] == 0xFE && (a->bytes[1] & 0xC0) == 0x80;
}

// Where a pair's connection goes: the remote candidate's address, with the
// local scope for a link-local peer signalled without one (RFC 4007
// section 6), or the address synthesised from the remote IPv4 address
// under the pair's NAT64 prefix (RFC 6052 section 2.3).
bool PairDestination(const ZelIceCandidatePair *p, const ZelIceLocalCandidate *local,
                     const ZelIceRemoteCandidate *remote, const ZelIpPrefix *nat64Prefix, ZelTransportAddress *out)
{
    // The result is constructed only when true is returned, and then the caller has to destruct
    // it. Each failure after this line destructs the copy itself.
    if (ZelTransportAddressConstructCopy(out, &remote->address) == NULL)
        return false;
    (void)p;
    const ZelSocketAddress *la = ZelTransportAddressGetSocketAddress(&local->address);
    const ZelSocketAddress *ra = ZelTransportAddressGetSocketAddress(&remote->address);
    if (la == NULL || ra == NULL)
    {
        ZelTransportAddressDestruct(out);
        return false;
    }
    // Worked out on a local copy, so the remote candidate keeps the address it was signalled with.
    // That address is still the one used for matching and logging.
    ZelSocketAddress to = *ra;
    bool linkLocal = IsLinkLocal(la) && la->scope != 0;
    // A null prefix and one of length 0 both mean an ordinary pair.
    // ConnectDefaultCandidatesForComponent passes null, the check path passes the pair's own
    // prefix, empty or not.
    if (nat64Prefix != NULL && nat64Prefix->length != 0)
    {
        ZelIpAddress v4, v6;
        ZelSocketAddressGetIpAddress(ra, &v4);
        if (ZelIpAddressSynthesizeNat64(&v6, &v4, nat64Prefix) == NULL)
        {
            ZelTransportAddressDestruct(out);
            return false;
        }
        ZelSocketAddressConstruct(&to, &v6, ra->port);
        // A synthesised address can itself be link-local, depending on the prefix, and then needs
        // the interface of the local candidate to be reachable.
        if (linkLocal && IsLinkLocal(&to))
            to.scope = la->scope;
    }
    else if (linkLocal && IsLinkLocal(ra) && ra->scope == 0)
        to.scope = la->scope;
    ZelTransportAddressSetSocketAddress(out, &to);
    return true;
}

// Starts or restarts the check of a pair: opens the connection on first use, replaces a request
// still outstanding, moves the pair to in progress and sends the request as soon as the connection
// is up. Each failure goes through FailPair, so callers read p->state afterwards to learn the
// outcome. Call it with the session lock held.
void StartConnectivityCheck(ZelIceMediaStream *s, ZelIceCandidatePair *p)
{
    unsigned long component = p->local->component;
    if (p->connectionRole == ZEL_ICE_ROLE_CLOSED)
    {
        FailPair(p);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Not starting connectivity check %s/%s of component %lu of stream %p: connection already closed",
                    LF(p), RF(p), component, (void *)s);
        return;
    }
    // As used below, 0 is a failed connection, 1 an established one and 2 one still being made. It
    // starts as 1 for a pair that already has its role and needs no connecting.
    ZelInt32 connectState = 1;
    // Only a pair without a role opens a connection. One that is checked again keeps its old one,
    // and one made from an incoming connection already has the checks role and that connection.
    if (p->connectionRole == ZEL_ICE_ROLE_NONE)
    {
        p->connectionRole = ZEL_ICE_ROLE_CHECKS;
        ZelTransportAddress destination;
        if (!PairDestination(p, p->local, p->remote, &p->nat64Prefix, &destination))
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not get destination transport address (to set scope ID) for connectivity check %s/%s of component %lu of stream %p",
                        LF(p), RF(p), component, (void *)s);
            FailPair(p);
            return;
        }
        // The pair is given as the connection's user data; the endpoint's later callbacks hand it
        // back and PairOfUserData looks it up. The framer belongs to the pair and must live as
        // long as the connection.
        p->connection = ZelStunEndpointOpenConnection(&p->local->endpoint, &destination, &p->framer.framer, p,
                                                      &connectState);
        p->connected = p->connection != NULL && connectState == 1;
        ZelTransportAddressDestruct(&destination);
        if (p->connection == NULL)
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not open connection to ICE Peer for connectivity check %s/%s of component %lu of stream %p",
                        LF(p), RF(p), component, (void *)s);
            FailPair(p);
            return;
        }
        ZelIceComponent *c = ComponentOfPair(p);
        // A precedence chosen earlier for the component is applied to each new connection before
        // the first request goes out on it.
        if (c->dscpSet && p->connection->connection != NULL)
            ZelTransportConnectionSetPrecedence(p->connection->connection, c->dscp);
    }
    else if (p->connection != NULL)
        connectState = p->connected ? 1 : 2;  // a failed connect closed the pair
    // A request still outstanding from an earlier round is replaced. Its
    // record is cleared first, so that the stop's own completion (made
    // here, on this thread) changes nothing. This one stop is made under the
    // lock: the record is reused at once, and a stop waits only for a
    // running retransmission, which takes the endpoint's lock alone (a
    // request that is completing is already out of the endpoint's table,
    // and its late answer is told apart by its transaction id).
    if (p->transaction.kind != ZEL_ICE_TRANSACTION_NONE)
    {
        p->transaction.kind = ZEL_ICE_TRANSACTION_NONE;
        p->stopPending = ZEL_FALSE;
        ZelStunEndpointStopRequest(&p->local->endpoint, &p->transaction.transactionId);
    }
    // The state changes before the request is sent, because a failing send sets it to failed. In
    // the other order a failed pair would end up in progress with no request to finish it.
    ChangeCheckState(p, ZEL_ICE_PAIR_IN_PROGRESS);
    // Holds the start time while the check runs. CheckResponseReceived turns it into the duration:
    // started at 5000 ms and answered at 5040 ms leaves 40 ms.
    p->checkTime = ZelTimeGetCurrentMonotonicTime();
    if (connectState == 1)
        CompleteConnectivityCheck(s, p);
    else if (connectState == 0)
    {
        // The connection failed at once. The pair still passes through in progress first, so this
        // ends in the same state as a connection that fails later.
        FailPair(p);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Connection failed to ICE Peer for connectivity check %s/%s of component %lu of stream %p",
                    LF(p), RF(p), component, (void *)s);
    }
    else
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Connection in progress to ICE Peer for connectivity check %s/%s of component %lu of stream %p",
                    LF(p), RF(p), component, (void *)s);
}

bool AnyFrozenOrWaiting(const ZelIceMediaStream *s)
{
    // Counts what pacing can still start. Pairs waiting for the peer are left out, since they
    // begin with a request from the other side, and pairs in progress need no further start.
    for (ZelUint32 c = 0; c < s->numComponents; c++)
        if (s->components[c].frozenCount + s->components[c].waitingCount > 0)
            return true;
    return false;
}

// The next ordinary check: waiting before frozen, then the highest
// priority, the earliest on a tie.
ZelIceCandidatePair *ChooseNextCheck(ZelIceMediaStream *s)
{
    // Searches all components together, so one pacing step serves the most urgent pair of the
    // whole stream. A waiting pair of priority 10 goes before a frozen one of priority 50, and
    // among equals the strict comparison keeps the one found first. Null means there is nothing
    // left to start.
    ZelIceCandidatePair *best = NULL;
    for (ZelUint32 c = 0; c < s->numComponents; c++)
        for (ZelIceCandidatePair *p = s->components[c].checkList; p != NULL; p = p->next)
        {
            if (p->state != ZEL_ICE_PAIR_WAITING && p->state != ZEL_ICE_PAIR_FROZEN)
                continue;
            if (best == NULL ||
                (p->state == ZEL_ICE_PAIR_WAITING && best->state == ZEL_ICE_PAIR_FROZEN) ||
                (p->state == best->state && p->priority > best->priority))
                best = p;
        }
    return best;
}

// Nomination and selection ----------------------------------------------------------------

void ZelIceMediaStreamNominate(ZelIceMediaStream *s, bool onlySucceeded, ZelUint32 component);
void ZelIceMediaStreamCheckCheckingComplete(ZelIceMediaStream *s);

void StopComponentChecks(ZelIceMediaStream *s, ZelIceComponent *c, ZelUint32 component)
{
    // The counters do not cover pairs waiting for the peer, so those are searched for before
    // giving up. Without the search such a pair would stay open after the component has its
    // selection.
    if (c->frozenCount + c->waitingCount + c->inProgressCount == 0)
    {
        bool anyPeerWaiting = false;
        for (ZelIceCandidatePair *p = c->checkList; p != NULL; p = p->next)
            anyPeerWaiting = anyPeerWaiting || p->state == ZEL_ICE_PAIR_WAITING_FOR_PEER;
        if (!anyPeerWaiting)
            return;
    }
    // The test uses the numeric order of the states: 1 to 4 are frozen, waiting, waiting for the
    // peer and in progress. A new state inserted into that range would be stopped here as well.
    // Succeeded, nominating and selected pairs lie above it and are left alone.
    for (ZelIceCandidatePair *p = c->checkList; p != NULL; p = p->next)
        if (p->state >= ZEL_ICE_PAIR_FROZEN && p->state <= ZEL_ICE_PAIR_IN_PROGRESS)
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Stopping ICE connectivity check %s/%s of component %lu of stream %p",
                        LF(p), RF(p), (unsigned long)component, (void *)s);
            FailPair(p);
        }
}

// The valid pair of local and remote (found or appended), or null (logged).
ZelIceValidPair *AddValid(ZelIceMediaStream *s, ZelIceComponent *c, ZelIceCandidatePair *p, ZelIceLocalCandidate *local,
                          ZelIceRemoteCandidate *remote)
{
    // One walk serves both purposes: it finds an existing entry, or ends at the place where the
    // new one is appended. A repeated success of the same pair thus reuses its entry.
    ZelIceValidPair **tail = &c->validList;
    for (; *tail != NULL; tail = &(*tail)->next)
        if ((*tail)->local == local && (*tail)->remote == remote)
            return *tail;
    ZelIceValidPair *v = (ZelIceValidPair *)ZelAllocatorAllocate(s->allocator, sizeof(ZelIceValidPair));
    if (v == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not insert ICE valid pair into valid list");
        return NULL;
    }
    // Computed from the candidates of the valid pair, whose local one may be a peer-reflexive
    // candidate with a priority different from that of the candidate the check was sent from.
    v->priority = ComputePairPriority(s, local, remote);
    v->pair = p;
    v->local = local;
    v->remote = remote;
    v->next = NULL;
    *tail = v;
    // Has to follow the list by hand: ZelIceMediaStreamReleaseUnselected lowers it for each entry
    // it removes and ZelIceChecksEmpty sets it to 0.
    c->validListCount++;
    return v;
}

// The selected pair's candidates become the component's defaults (the
// default marks move with them).
void MakeDefaults(ZelIceComponent *c, ZelIceLocalCandidate *local, ZelIceRemoteCandidate *remote)
{
    // Each side changes only when the candidate differs. The old mark is taken off before the new
    // one is set, so this leaves one marked candidate per side, and a default that did not exist
    // yet is simply filled in.
    if (c->defaultLocal != local)
    {
        if (c->defaultLocal != NULL)
            ZelTransportAddressSetDefault(&c->defaultLocal->address, ZEL_FALSE);
        ZelTransportAddressSetDefault(&local->address, ZEL_TRUE);
        c->defaultLocal = local;
    }
    if (c->defaultRemote != remote)
    {
        if (c->defaultRemote != NULL)
            ZelTransportAddressSetDefault(&c->defaultRemote->address, ZEL_FALSE);
        ZelTransportAddressSetDefault(&remote->address, ZEL_TRUE);
        c->defaultRemote = remote;
    }
}

void SelectNominatedPair(ZelIceCandidatePair *p, ZelIceMediaStream *s)
{
    ZelIceComponent *c = ComponentOfPair(p);
    // Several pairs can be nominated for a component, and the highest priority wins. With 900
    // selected, a nominated 700 returns here and keeps its state; a second 900 replaces the first,
    // because only a strictly greater old priority is kept.
    if (c->selectedPair != NULL && c->selectedPair != p)
    {
        if (c->selectedPair->priority > p->priority)
            return;
        // The old pair falls back to succeeded, where it is still valid. This has to come before
        // the next change, because ChangeCheckState allows only one selected pair.
        ChangeCheckState(c->selectedPair, ZEL_ICE_PAIR_SUCCEEDED);
    }
    ChangeCheckState(p, ZEL_ICE_PAIR_SELECTED);
    ZelIceValidPair *v = p->validPair;
    // The address the peer sees is that of the valid pair's local candidate, which may be a mapped
    // one, while p->local is the candidate the packets leave from. The defaults take the former.
    ZelIceLocalCandidate *local = v != NULL ? v->local : p->local;
    MakeDefaults(c, local, p->remote);
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, ZelIceGetLogCategory()))
    {
        char lt[kText], rt[kText];
        AddressText(&local->address, lt);
        AddressText(&p->remote->address, rt);
        char bl[kText];
        AddressText(&p->local->address, bl);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Nominated pair %s/%s (%s/%s, priority 0x%x/0x%x, base %s/%s: %s/%s) of component %lu of stream %p selected",
                    FoundationOfAddress(&local->address), RF(p), lt, rt, (unsigned)PriorityOfAddress(&local->address),
                    (unsigned)PriorityOfAddress(&p->remote->address), LF(p), RF(p), bl, rt,
                    (unsigned long)p->local->component, (void *)s);
    }
    // With a selection made, unfinished pairs of this component are pointless and fail now. Their
    // requests are only marked here and end in the FlushStops that follows the unlock.
    StopComponentChecks(s, c, p->local->component);
}

// Sends the check again on the same connection, this time with USE-CANDIDATE. The pair must have
// succeeded: its connection is then open and its transaction record free for this request.
// Selection follows only when the answer arrives, in NominationResponseReceived.
void StartNomination(ZelIceMediaStream *s, ZelIceCandidatePair *p)
{
    unsigned long component = p->local->component;
    ZelString username;
    ZelStringConstructDefault(&username, s->allocator);
    if (ZelStringAssignFormatted(&username, "%s:%s", ZelStringCStr(&s->remoteUfrag),
                                 ZelStringCStr(&s->session->localUfrag)) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct ICE username for nomination of %s/%s (base %s/%s) of component %lu of stream %p",
                    LF(p), RF(p), LF(p), RF(p), component, (void *)s);
        ZelStringDestruct(&username);
        FailPair(p);
        return;
    }
    ZelInt32 status;
    if (SendBindingRequest(p->connection, &p->transaction, s, &p->local->endpoint, ZEL_ICE_TRANSACTION_NOMINATION, p,
                           ZelStringCStr(&username), ZelStringCStr(&s->remotePassword), CheckPriority(p), true, true,
                           true, &status))
    {
        // Changed only after the request has left, so a failed send goes straight from succeeded
        // to failed and nominatingCount does not show a nomination that is not running.
        ChangeCheckState(p, ZEL_ICE_PAIR_NOMINATING);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Started ICE nomination of %s/%s of component %lu of stream %p", LF(p), RF(p),
                    component, (void *)s);
    }
    else
    {
        if (status == ZEL_STUN_REQUEST_SEND_FAILED)
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Could not send binding request to ICE peer for nomination of %s/%s (base %s/%s) of component %lu of stream %p: network error",
                        LF(p), RF(p), LF(p), RF(p), component, (void *)s);
        else
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not send binding request to ICE peer for nomination of %s/%s (base %s/%s) of component %lu of stream %p: status %d",
                        LF(p), RF(p), LF(p), RF(p), component, (void *)s, (int)status);
        FailPair(p);
    }
    ZelStringDestruct(&username);
}

// The pair to nominate: one already nominating or selected, else the best
// candidate pair, which counts only once it has succeeded.
ZelIceCandidatePair *ZelIceMediaStreamChooseNominee(ZelIceComponent *c, bool onlySucceeded)
{
    // Nothing has succeeded yet, so there is nothing to nominate, whatever the check list holds.
    if (c->validList == NULL)
        return NULL;
    ZelIceCandidatePair *best = NULL;
    for (ZelIceCandidatePair *p = c->checkList; p != NULL; p = p->next)
    {
        // A nomination already under way or done settles the component. The caller compares the
        // state with succeeded and then does nothing.
        if (p->state == ZEL_ICE_PAIR_NOMINATING || p->state == ZEL_ICE_PAIR_SELECTED)
            return p;
        // Unless only succeeded pairs are asked for, a better pair that is still open holds the
        // nomination back. With 100 succeeded and 200 in progress the best is 200, which has no
        // valid pair, so the answer is null. Once 200 fails, or when onlySucceeded is true, the
        // answer is 100.
        bool eligible = onlySucceeded ? p->state == ZEL_ICE_PAIR_SUCCEEDED
                                      : p->state != ZEL_ICE_PAIR_FAILED && p->state != ZEL_ICE_PAIR_RELEASED;
        if (eligible && (best == NULL || p->priority > best->priority))
            best = p;
    }
    return best != NULL && best->validPair != NULL ? best : NULL;
}

void MaybeStartNominationTimer(ZelIceMediaStream *s)
{
    // A timer already running keeps its deadline; setting it anew with each answer would push the
    // nomination further and further away.
    if (ZelTimerPending(&s->timer))
        return;
    ZelTime rtt = 0;
    bool any = false;
    for (ZelUint32 c = 0; c < s->numComponents; c++)
    {
        ZelIceComponent *comp = &s->components[c];
        // The wait begins only when each component has a pair to fall back on. Until then the
        // answers still to come will call this again.
        if (comp->validList == NULL)
            return;
        if (comp->nominatingCount + comp->selectedCount > 0)
            continue;
        any = true;
        // For a pair that has succeeded, checkTime is the duration of its check. The longest one
        // over the components still to be nominated is used, so that the slowest known path sets
        // the wait.
        for (ZelIceValidPair *v = comp->validList; v != NULL; v = v->next)
            if (v->pair->checkTime != kNoCheckTime && v->pair->checkTime > rtt)
                rtt = v->pair->checkTime;
    }
    if (!any)
        return;
    // Twice the longest check or twice the pacing interval, whichever is greater, and then at
    // least 400 ms. Checks of up to 300 ms with pacing of 20 ms give 600 ms against 40 ms, so 600
    // ms; with checks of 50 ms the floor of 400 ms applies.
    ZelTime timeout = 2 * rtt > 2 * s->session->pacingInterval ? 2 * rtt : 2 * s->session->pacingInterval;
    if (timeout <= kMinNominationDelay)
        timeout = kMinNominationDelay;
    ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "All components of stream %p have a confirmed check.  Setting nomination timer to go off in %lld.%03ld s",
                (void *)s, (long long)(timeout / ZEL_TIME_NS_PER_SEC),
                (long)((timeout % ZEL_TIME_NS_PER_SEC) / ZEL_TIME_NS_PER_MS));
    // Only the decision is stored here, since the caller holds the lock. StartPendingTimer arms
    // the timer in the RunCompletion that follows.
    s->pendingTimer = timeout;  // started once the lock is released
}

void ZelIceMediaStreamNominate(ZelIceMediaStream *s, bool onlySucceeded, ZelUint32 component)
{
    // Only the controlling agent nominates, and only while checking runs. The controlled one waits
    // for USE-CANDIDATE in the peer's requests, so for it this call does nothing.
    if (!s->controlling || s->checkingState != 1)
        return;
    ZelIceCandidatePair *p = ZelIceMediaStreamChooseNominee(&s->components[component - 1], onlySucceeded);
    if (p != NULL)
    {
        // A nominee in another state is already being nominated, is selected, or is being checked
        // again, and needs nothing now. Without a nominee the timer is considered, so that a slow
        // better pair cannot hold up the component without limit.
        if (p->state == ZEL_ICE_PAIR_SUCCEEDED)
            StartNomination(s, p);
    }
    else
        MaybeStartNominationTimer(s);
}

// Responses -------------------------------------------------------------------------------

// The mapped address of a check's answer; every complaint at warning level.
bool ParseCheckResponse(const ZelStunMessage *m, ZelSocketAddress *mapped)
{
    // Accepts only a Binding success response that names a mapped address. *mapped is written only
    // when such an attribute is read, so it must not be used after false.
    if (ZelStunMessageGetMethod(m) != ZEL_STUN_METHOD_BINDING)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Received response not a binding response");
        return false;
    }
    ZelUint16 cls = ZelStunMessageGetClass(m);
    if (cls == ZEL_STUN_CLASS_ERROR_RESPONSE)
    {
        ZelUint32 code = 0, length = 0;
        const char *reason = NULL;
        if (ZelStunMessageGetErrorCode(m, &code, &reason, &length))
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Received STUN error response: %d %.*s.", (int)code, (int)length,
                        reason != NULL ? reason : "");
        else
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Received STUN error response with no error code attribute");
        return false;
    }
    if (cls != ZEL_STUN_CLASS_SUCCESS_RESPONSE)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse",
                    (unsigned)cls);
        return false;
    }
    bool found = false;
    // Walks the attributes behind the STUN header; the condition makes sure that type and length,
    // four bytes together, lie within the message.
    for (ZelUint32 at = ZEL_STUN_HEADER_LENGTH; at + 4 <= m->length;)
    {
        ZelUint16 type = (ZelUint16)((m->data[at] << 8) | m->data[at + 1]);
        ZelUint32 length = (ZelUint32)((m->data[at + 2] << 8) | m->data[at + 3]);
        ZelStunMessage one;
        ZelSocketAddress a;
        if (type == ZEL_STUN_ATTR_MAPPED_ADDRESS || type == ZEL_STUN_ATTR_XOR_MAPPED_ADDRESS)
        {
            // The getters read the first attribute of a type; a one-attribute
            // view of the header and this attribute reads this one.
            ZelUint8 view[ZEL_STUN_HEADER_LENGTH + 4 + 20];
            // The view has room for a value of 20 bytes, which is 4 bytes of family and port and
            // 16 of an IPv6 address. A longer attribute is passed over without a word.
            if (length + 4 <= sizeof(view) - ZEL_STUN_HEADER_LENGTH)
            {
                memcpy(view, m->data, ZEL_STUN_HEADER_LENGTH);
                memcpy(view + ZEL_STUN_HEADER_LENGTH, m->data + at, length + 4);
                ZelUint32 padded = (length + 3) & ~3u;
                // The copied header still holds the length of the full message, so it is replaced
                // by that of the one attribute. An IPv4 value of 8 bytes gives 8 + 4 = 12, an IPv6
                // value 24.
                view[2] = (ZelUint8)((padded + 4) >> 8);
                view[3] = (ZelUint8)(padded + 4);
                // The view lives on this stack frame and the message only points at it; it has no
                // allocator and must not be destructed or grown.
                one.data = view;
                one.length = ZEL_STUN_HEADER_LENGTH + padded + 4;
                one.capacity = one.length;
                one.allocator = NULL;
                bool ok = type == ZEL_STUN_ATTR_XOR_MAPPED_ADDRESS ? ZelStunMessageGetXorMappedAddress(&one, &a)
                                                                   : ZelStunMessageGetMappedAddress(&one, &a);
                if (ok)
                {
                    if (found)
                        ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Received response had multiple mapped addresses");
                    *mapped = a;
                    // When several are present the last one read wins, and only the warning tells
                    // about the others.
                    found = true;
                }
            }
        }
        else if (!(type >= 0x0002 && type <= 0x0005) && type != ZEL_STUN_ATTR_MESSAGE_INTEGRITY &&
                 type != ZEL_STUN_ATTR_UNKNOWN_ATTRIBUTES && type < 0x8000)
        {
            // STUN types below 0x8000 must be understood by the receiver, so an unknown one makes
            // the whole answer unusable. Types from 0x8000 up are optional and skipped.
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Received binding response included unsupported non-optional attribute 0x%04x",
                        (unsigned)type);
            return false;
        }
        // Values are padded to a multiple of four: a length of 5 takes 8 bytes, so the next
        // attribute starts 12 bytes after this one.
        at += 4 + ((length + 3) & ~3u);
    }
    if (!found)
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Received response did not contain a mapped addresses");
    return found;
}

bool SourceMatches(ZelStunConnection *answering, ZelIceCandidatePair *p)
{
    // An answer counts only when it comes from where the request went. Both addresses are taken
    // from the connections, and the pair's signalled remote address is used only when its
    // connection cannot give one.
    ZelTransportAddress source;
    if (answering == NULL || answering->connection == NULL ||
        !ZelTransportConnectionGetRemoteAddress(answering->connection, &source))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not get remote address for ICE connectivity check response");
        return false;
    }
    // The request went to the pair's connection's destination, which may
    // be a NAT64 address or carry a scope the remote candidate lacks.
    ZelTransportAddress destination;
    bool haveDestination = p->connection != NULL && p->connection->connection != NULL &&
                           ZelTransportConnectionGetRemoteAddress(p->connection->connection, &destination);
    const ZelTransportAddress *to = haveDestination ? &destination : &p->remote->address;
    bool ok = SameSocketAddress(ZelTransportAddressGetSocketAddress(&source), ZelTransportAddressGetSocketAddress(to));
    if (!ok)
    {
        char st[kText], dt[kText];
        AddressText(&source, st);
        AddressText(to, dt);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Source of connectivity check response %s does not match destination of request %s",
                    st, dt);
    }
    // The second address exists only if the getter succeeded; otherwise "to" pointed at the
    // candidate's own address, which must stay.
    if (haveDestination)
        ZelTransportAddressDestruct(&destination);
    ZelTransportAddressDestruct(&source);
    return ok;
}

// An answer 487 to a check or nomination (RFC 8445 section 7.2.5.1): the
// peer keeps the role the request claimed, so this agent takes the other
// one unless it has switched since, and checks the pair again in the role
// it now has. False when the answer is anything else.
bool RoleConflictAnswered(ZelIceMediaStream *s, ZelIceCandidatePair *p, const ZelStunMessage *m)
{
    ZelUint32 code = 0, length = 0;
    const char *reason = NULL;
    if (ZelStunMessageGetMethod(m) != ZEL_STUN_METHOD_BINDING ||
        ZelStunMessageGetClass(m) != ZEL_STUN_CLASS_ERROR_RESPONSE ||
        !ZelStunMessageGetErrorCode(m, &code, &reason, &length) || code != ZEL_STUN_ERROR_ROLE_CONFLICT)
        return false;
    ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Received STUN error response: %d %.*s.", (int)code, (int)length,
                reason != NULL ? reason : "");
    // Compares the role the request claimed with the present one. Suppose two checks left as
    // controlling and both are answered 487: the first answer switches to controlled, and the
    // second finds controlled against a claimed controlling and does not switch back.
    if (p->sentControlling == s->controlling)
    {
        // Each pair of the stream is affected, not just the answered one, since the role belongs
        // to the stream. That is why the loop below recomputes all priorities.
        s->controlling = s->controlling ? ZEL_FALSE : ZEL_TRUE;
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Role conflict: switching to %s role",
                    s->controlling ? "controlling" : "controlled");
        // Pair priorities follow the role (RFC 5245 section 5.7.2).
        for (ZelUint32 c = 0; c < s->numComponents; c++)
            for (ZelIceCandidatePair *q = s->components[c].checkList; q != NULL; q = q->next)
                q->priority = ComputePairPriority(s, q->local, q->remote);
    }
    // Back to waiting, then straight into a new check with a new transaction. The callers have
    // already freed the record, so nothing is stopped on the way. A nomination answered 487 goes
    // back to an ordinary check and has to succeed again first.
    ChangeCheckState(p, ZEL_ICE_PAIR_WAITING);
    StartConnectivityCheck(s, p);
    return true;
}

void CheckResponseReceived(ZelIceMediaStream *s, ZelIceCandidatePair *p, const ZelStunMessage *m,
                           ZelStunConnection *connection)
{
    // The request is over once its answer is here. Freeing the record first keeps FailPair from
    // marking a stop and StartConnectivityCheck from stopping a request that no longer exists.
    p->transaction.kind = ZEL_ICE_TRANSACTION_NONE;
    // The pair may have failed or been closed while the answer was on its way, for example because
    // another pair was selected. Such an answer changes nothing.
    if (p->state != ZEL_ICE_PAIR_IN_PROGRESS)
        return;
    // Established before the role conflict is looked at, so an error answer from some other
    // address cannot switch this agent's role.
    const bool fromPeer = SourceMatches(connection, p);
    if (fromPeer && RoleConflictAnswered(s, p, m))
        return;
    unsigned long component = p->local->component;
    ZelIceComponent *c = ComponentOfPair(p);
    bool ok = true;
    // The local candidate may have left the valid state since the request was sent. The answer
    // then fails the pair even if it is a good one.
    if (ZelTransportAddressGetState(&p->local->address) != ZEL_TRANSPORT_ADDRESS_STATE_VALID)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Not processing ICE connectivity check response %s/%s of component %lu of stream %p: local candidate is in state %s",
                    LF(p), RF(p), component, (void *)s,
                    ZelTransportAddressStateGetName(ZelTransportAddressGetState(&p->local->address)));
        ok = false;
    }
    ZelSocketAddress mapped;
    // The conditions run in this order, and mapped is filled only if the last one holds. The code
    // below reads it only while ok is still true.
    ok = ok && fromPeer && ParseCheckResponse(m, &mapped);
    ZelIceLocalCandidate *local = p->local;
    // The peer saw a different address than the one the request was sent from, so there is a
    // translator in between. If the address belongs to a known valid candidate that one is used,
    // otherwise a new peer-reflexive candidate is made with p->local as its base.
    if (ok && !SameSocketAddress(&mapped, ZelTransportAddressGetSocketAddress(&p->local->address)))
    {
        // A mapping seen only from this peer: the valid pair uses the local
        // candidate of that address when one exists.
        for (ZelIceLocalCandidate *k = c->localCandidates; k != NULL; k = k->next)
            if (ZelTransportAddressGetState(&k->address) == ZEL_TRANSPORT_ADDRESS_STATE_VALID &&
                SameTypeName(&k->address, &p->local->address) &&
                SameSocketAddress(ZelTransportAddressGetSocketAddress(&k->address), &mapped))
            {
                local = k;
                break;
            }
        if (local == p->local &&
            (local = ZelIceAddLocalPeerReflexiveCandidate(s, p->local, &p->remote->address, &mapped)) == NULL)
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to add new peer-reflexive candidate");
            // Creation failed and set local to null; it is restored, though with ok false the pair
            // fails below and no valid pair is made.
            local = p->local;
            ok = false;
        }
    }
    // The valid pair may have another local candidate than the checked pair. The checked pair
    // still does the sending, and p->validPair links the two.
    ZelIceValidPair *v = ok ? AddValid(s, c, p, local, p->remote) : NULL;
    ok = ok && v != NULL;
    if (!ok)
    {
        FailPair(p);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "ICE connectivity check %s/%s of component %lu of stream %p failed", LF(p),
                    RF(p), component, (void *)s);
        return;
    }
    p->validPair = v;
    ChangeCheckState(p, ZEL_ICE_PAIR_SUCCEEDED);
    p->checkTime = ZelTimeGetCurrentMonotonicTime() - p->checkTime;
    // A pair that succeeds again may have its keepalive firing right now,
    // waiting for the lock held here; a start would wait for that expiry.
    // The running expiry rearms the timer itself.
    if (!ZelTimerPending(&p->keepaliveTimer))
        ZelTimerStart(&p->keepaliveTimer, s->session->keepaliveInterval);
    ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "ICE connectivity check %s/%s of component %lu of stream %p successful (check took %lld.%03ld s)",
                LF(p), RF(p), component, (void *)s, (long long)(p->checkTime / ZEL_TIME_NS_PER_SEC),
                (long)((p->checkTime % ZEL_TIME_NS_PER_SEC) / ZEL_TIME_NS_PER_MS));
    // The peer's USE-CANDIDATE can arrive before our own check of the pair has succeeded.
    // DoRequestActions then only remembers it, and the selection is made up for here.
    if (p->nominatedByPeer)
        SelectNominatedPair(p, s);
}

void NominationResponseReceived(ZelIceMediaStream *s, ZelIceCandidatePair *p, const ZelStunMessage *m)
{
    // As for a check, the record is freed before the state is tested, so a late answer leaves no
    // trace of an outstanding request.
    p->transaction.kind = ZEL_ICE_TRANSACTION_NONE;
    if (p->state != ZEL_ICE_PAIR_NOMINATING)
        return;
    if (RoleConflictAnswered(s, p, m))
        return;
    unsigned long component = p->local->component;
    ZelSocketAddress mapped;
    bool ok = ParseCheckResponse(m, &mapped);
    // The nomination has to come back with the same mapped address as the check did, which is that
    // of the valid pair's local candidate. If the mapping changed in between, the pair that was
    // validated is no longer the one in use.
    const ZelIceLocalCandidate *local = p->validPair != NULL ? p->validPair->local : p->local;
    if (ok && !SameSocketAddress(&mapped, ZelTransportAddressGetSocketAddress(&local->address)))
    {
        char mt[ZEL_SOCKET_ADDRESS_MAX_TEXT], lt[kText];
        ZelSocketAddressFormat(&mapped, mt, sizeof(mt));
        AddressText(&local->address, lt);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Mapped address %s in nomination response does not match previous mapped address %s for connectivity check %s/%s of component %lu of stream %p",
                    mt, lt, LF(p), RF(p), component, (void *)s);
        ok = false;
    }
    if (!ok)
    {
        // A failed nomination fails the pair itself. ZelIceChecksMessageReceived then asks for a
        // nominee again, so the next best succeeded pair gets its turn.
        FailPair(p);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "ICE nomination for %s/%s (base %s/%s) of component %lu of stream %p failed",
                    LF(p), RF(p), LF(p), RF(p), component, (void *)s);
        return;
    }
    SelectNominatedPair(p, s);
    ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "ICE nomination for %s/%s (base %s/%s) of component %lu of stream %p successful",
                LF(p), RF(p), LF(p), RF(p), component, (void *)s);
    // Frozen pairs with the same two foundations are likely to work as well and move to waiting
    // throughout the stream. This call takes the session lock again although it is held here.
    ZelIceMediaStreamUnfreezeFoundations(s, LF(p), RF(p));
    // Other streams are told only once each component of this one has a valid pair. With two
    // components and only the first one valid, the unfreezing stays within the stream.
    bool allValid = true;
    for (ZelUint32 c = 0; c < s->numComponents; c++)
        allValid = allValid && s->components[c].validList != NULL;
    if (allValid)
        ZelIceMultimediaSessionUnfreezeFoundations(s->session, s, LF(p), RF(p));
}

// Incoming requests -----------------------------------------------------------------------

struct CheckRequest
{
    // Points into the message being parsed and has no terminator, so it is usable only with its
    // length and only while the message lives. QueuePendingRequestActions copies the part it
    // needs.
    const char *username;
    ZelUint32 usernameLength;
    bool hasIntegrity;
    // False also when the attribute was present but not 4 bytes long; the request is then answered
    // as if it were missing.
    bool hasPriority;
    ZelUint32 priority;
    bool useCandidate;
    int role;  // 0 none, 1 controlling, 2 controlled
    // Meaningful only when role is not 0. It is read from the first role attribute and compared
    // with the session's own in ConnectivityCheckMessageReceived.
    ZelUint64 tieBreaker;
};

bool SendErrorResponse(const ZelStunMessage *request, ZelStunConnection *connection, ZelIceMediaStream *s,
                       ZelIceLocalCandidate *k, const char *sourceText, const char *idText, ZelUint32 code,
                       const char *reason, const ZelUint16 *unknown, ZelUint32 unknownCount)
{
    // The answer repeats the method and transaction id of the request, which is how the peer
    // matches it. The result only tells whether it was sent; callers reject the request in any
    // case.
    ZelStunMessage r;
    if (ZelStunMessageConstruct(&r, ZelStunMessageGetMethod(request), ZEL_STUN_CLASS_ERROR_RESPONSE,
                                ZelStunMessageGetTransactionIdBytes(request), s->allocator) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Error constructing STUN error response");
        return false;
    }
    bool ok = ZelStunMessageAddErrorCode(&r, code, reason) != 0;
    if (!ok)
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Error adding error code to STUN error response");
    // The list of types belongs to code 420 and is null for the other errors. It may not be null
    // there, or the peer would not learn which attributes were refused.
    if (ok && unknown != NULL && !ZelStunMessageAddUnknownAttributes(&r, unknown, unknownCount))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Error adding extra response attributes to STUN error response");
        ok = false;
    }
    const ZelString *key = &s->session->localPassword;
    // Signed with the local password, the same key the peer used for its request. An empty
    // password leaves the answer unsigned.
    if (ok && key->length > 0 && !ZelStunMessageAddMessageIntegrity(&r, key->data, (ZelUint32)key->length))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Error adding MESSAGE-INTEGRITY attribute to STUN error response");
        ok = false;
    }
    if (ok)
    {
        // The log needs a text even where the caller gives no reason, as with 431, 487 and 500.
        // The message itself was built with the original value, null included.
        const char *text = reason != NULL ? reason : ZelStunErrorCodeGetDefaultReason(code);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "IceMediaStream %p, IceCandidate %p: rejecting message from %s with transaction ID %s: %d %.*s.",
                    (void *)s, (void *)k, sourceText, idText, (int)code, (int)strlen(text), text);
        if (!ZelStunEndpointSendResponse(&k->endpoint, &r, connection, ZEL_FALSE))
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Error sending STUN error response");
            ok = false;
        }
    }
    ZelStunMessageDestruct(&r);
    return ok;
}

// Validates a request (RFC 5245 section 7.2); a rejected one has been
// answered.
bool ParseConnectivityCheckRequest(const ZelStunMessage *m, ZelStunConnection *connection, ZelIceMediaStream *s,
                                   ZelIceLocalCandidate *k, const char *sourceText, const char *idText,
                                   CheckRequest *out)
{
    // Zeroing gives the defaults that the tests below depend on: no username, role 0, no
    // integrity, no priority and no USE-CANDIDATE.
    memset((void *)out, 0, sizeof(*out));
    ZelUint16 cls = ZelStunMessageGetClass(m);
    // Anything but a request gets no answer, because an error response is only defined for a
    // request. All later rejections do answer.
    if (cls != ZEL_STUN_CLASS_REQUEST)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s is a %s, not a request: ignoring.",
                    (void *)s, (void *)k, sourceText, idText, ZelStunMessageClassGetName(cls));
        return false;
    }
    if (ZelStunMessageGetMethod(m) != ZEL_STUN_METHOD_BINDING)
    {
        SendErrorResponse(m, connection, s, k, sourceText, idText, 400, "Unsupported request method", NULL, 0);
        return false;
    }
    // Holds up to 64 unknown types. Further ones are not listed, but a mandatory one among them
    // still sets marked and so still rejects the request.
    ZelUint16 unknown[64];
    ZelUint32 unknownCount = 0;
    bool marked = false;
    bool seenPriority = false, seenUse = false, seenRole = false, seenUser = false;
    // The whole message is walked before anything is judged, so the order of the attributes does
    // not matter to the tests that follow.
    for (ZelUint32 at = ZEL_STUN_HEADER_LENGTH; at + 4 <= m->length;)
    {
        ZelUint16 type = (ZelUint16)((m->data[at] << 8) | m->data[at + 1]);
        ZelUint32 length = (ZelUint32)((m->data[at + 2] << 8) | m->data[at + 3]);
        const ZelUint8 *value = m->data + at + 4;
        switch (type)
        {
        case ZEL_STUN_ATTR_USERNAME:
            // The first USERNAME counts and later ones are ignored without a log line. The pointer
            // stays inside the message.
            if (!seenUser)
            {
                out->username = (const char *)value;
                out->usernameLength = length;
                seenUser = true;
            }
            break;
        case ZEL_STUN_ATTR_MESSAGE_INTEGRITY: out->hasIntegrity = true; break;
        case ZEL_STUN_ATTR_PRIORITY:
            // The first PRIORITY counts, even when its length is wrong: seenPriority is set,
            // hasPriority is not, and a correct second one is only reported.
            if (seenPriority)
                ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s has multiple PRIORITY attributes.",
                            (void *)s, (void *)k, sourceText, idText);
            else if (length == 4)
            {
                // Put together byte by byte in network order, so the result does not depend on the
                // machine: 0x6E 0x00 0x1F 0xFF becomes 0x6E001FFF.
                out->priority = ((ZelUint32)value[0] << 24) | ((ZelUint32)value[1] << 16) |
                                ((ZelUint32)value[2] << 8) | value[3];
                out->hasPriority = true;
            }
            seenPriority = true;
            break;
        case ZEL_STUN_ATTR_USE_CANDIDATE:
            if (seenUse)
                ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s has multiple USE-CANDIDATE attributes.",
                            (void *)s, (void *)k, sourceText, idText);
            out->useCandidate = seenUse = true;
            break;
        case ZEL_STUN_ATTR_ICE_CONTROLLED:
        case ZEL_STUN_ATTR_ICE_CONTROLLING:
            // Both role attributes share one flag, so a request that names both roles is taken at
            // the first. With a length other than 8 the role stays 0 and no conflict is examined.
            if (seenRole)
                ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s has multiple ICE role attributes.",
                            (void *)s, (void *)k, sourceText, idText);
            else if (length == 8)
            {
                out->role = type == ZEL_STUN_ATTR_ICE_CONTROLLING ? 1 : 2;
                out->tieBreaker = 0;
                // The first byte ends up as the highest one: after eight steps of shift and add,
                // the bytes 0, 0, 0, 0, 0, 0, 1, 2 give 0x0102.
                for (int i = 0; i < 8; i++)
                    out->tieBreaker = (out->tieBreaker << 8) | value[i];
            }
            seenRole = true;
            break;
        default:
            // Optional types are collected too; they are filtered out before the list is sent.
            // Only the test below on the range decides whether the request fails.
            if (unknownCount < sizeof(unknown) / sizeof(unknown[0]))
                unknown[unknownCount++] = type;
            if (type < 0x8000)
            {
                ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s has unknown attribute %04x.",
                            (void *)s, (void *)k, sourceText, idText, (unsigned)type);
                marked = true;
            }
            break;
        }
        at += 4 + ((length + 3) & ~3u);
    }
    if (marked)
    {
        // RFC 5389 section 7.3.1: only the comprehension-required types are
        // listed as unknown.
        ZelUint32 n = 0;
        // Filters in place. n never runs ahead of i, so no entry is overwritten before it was
        // read: 0x8001, 0x0030, 0x0031 become 0x0030, 0x0031 with n = 2.
        for (ZelUint32 i = 0; i < unknownCount; i++)
            if (unknown[i] < 0x8000)
                unknown[n++] = unknown[i];
        SendErrorResponse(m, connection, s, k, sourceText, idText, 420, "Unsupported attributes", unknown, n);
        return false;
    }
    const char *reason = NULL;
    ZelUint32 code = 0;
    const ZelString *localUfrag = &s->session->localUfrag;
    // The text is "local:remote" seen from this side. For "wxyz:abcd", 9 bytes with the colon at
    // 4, the first 4 bytes must be the local ufrag, and 9 - 4 - 1 = 4 bytes remain for the remote
    // one.
    const char *colon = out->username != NULL ? (const char *)memchr(out->username, ':', out->usernameLength) : NULL;
    // The first test that fails picks the code, so the order matters: names, then the presence of
    // integrity, then its value, and only then the missing priority. While the remote state is
    // unknown the part after the colon is not compared; the request is then queued, and
    // ProcessPendingTriggeredChecks compares it later. For 431 the reason stays null.
    if (out->username == NULL)
        code = 401, reason = "USERNAME required";
    else if (colon == NULL)
        code = 436, reason = "USERNAME missing colon (not a ufrag pair)";
    else if ((size_t)(colon - out->username) != localUfrag->length ||
             memcmp(out->username, localUfrag->data, localUfrag->length) != 0)
        code = 436, reason = "Incorrect local ufrag";
    else if (s->remoteStateKnown &&
             (s->remoteUfrag.length == 0 ||
              out->usernameLength - (ZelUint32)(colon - out->username) - 1 != s->remoteUfrag.length ||
              memcmp(colon + 1, s->remoteUfrag.data, s->remoteUfrag.length) != 0))
        code = 436, reason = "Incorrect remote ufrag";
    else if (!out->hasIntegrity)
        code = 401, reason = "MESSAGE-INTEGRITY required";
    else if (!ZelStunMessageCheckMessageIntegrity(m, s->session->localPassword.data,
                                                  (ZelUint32)s->session->localPassword.length))
        code = 431;
    else if (!out->hasPriority)
        code = 400, reason = "Missing PRIORITY attribute";
    if (code != 0)
    {
        SendErrorResponse(m, connection, s, k, sourceText, idText, code, reason, NULL, 0);
        return false;
    }
    return true;
}

bool SendBindingResponse(ZelStunConnection *connection, const char *sourceText, const ZelStunMessage *request,
                         ZelIceMediaStream *s, ZelIceLocalCandidate *k, const char *idText,
                         const ZelSocketAddress *source)
{
    // Tells the peer the address its request came from, signed with the local password. If the
    // answer cannot be built, a 500 is tried in its place. False in each failing case keeps the
    // caller from acting on a request that was not properly answered.
    ZelStunMessage r;
    if (ZelStunMessageConstruct(&r, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_SUCCESS_RESPONSE,
                                ZelStunMessageGetTransactionIdBytes(request), s->allocator) == NULL)
        return SendErrorResponse(request, connection, s, k, sourceText, idText, 500, NULL, NULL, 0) && false;
    const ZelString *key = &s->session->localPassword;
    // An empty password skips the integrity attribute and counts as success. The address goes in
    // first, since the integrity attribute covers what comes before it.
    bool ok = ZelStunMessageAddXorMappedAddress(&r, source) &&
              (key->length == 0 || ZelStunMessageAddMessageIntegrity(&r, key->data, (ZelUint32)key->length));
    if (!ok)
    {
        ZelStunMessageDestruct(&r);
        SendErrorResponse(request, connection, s, k, sourceText, idText, 500, NULL, NULL, 0);
        return false;
    }
    ok = ZelStunEndpointSendResponse(&k->endpoint, &r, connection, ZEL_FALSE) != 0;
    if (!ok)
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Error sending STUN binding response");
    ZelStunMessageDestruct(&r);
    return ok;
}

void DoRequestActions(ZelIceMediaStream *s, ZelIceLocalCandidate *k, const ZelSocketAddress *source,
                      ZelUint32 priority, bool useCandidate)
{
    // Acts on a request that has passed all tests: finds or learns the remote candidate, finds or
    // makes the pair, then checks it or speeds its check up, and notes a nomination. It runs for
    // requests as they arrive and for those queued before checking started. The session lock must
    // be held.
    ZelIceComponent *c = &s->components[k->component - 1];
    unsigned long component = k->component;
    // After the release only the selected pair's candidates are left, and a new pair could find no
    // place. The request itself has already been answered, so the peer's own check still succeeds.
    if (c->released || ZelTransportAddressGetState(&k->address) != ZEL_TRANSPORT_ADDRESS_STATE_VALID)
    {
        if (c->released)
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Not performing request actions for connectivity check received on local candidate %s of component %lu of stream %p: unselected candidates already closed",
                        FoundationOfAddress(&k->address), component, (void *)s);
        else
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Not performing request actions for connectivity check received on local candidate %s of component %lu of stream %p: local candidate is in state %s",
                        FoundationOfAddress(&k->address), component, (void *)s,
                        ZelTransportAddressStateGetName(ZelTransportAddressGetState(&k->address)));
        return;
    }
    ZelIceRemoteCandidate *r = FindRemote(c, &k->address, source);
    // An unknown source means the peer sits behind a translator or was not signalled yet. It
    // becomes a learned candidate, with this request's PRIORITY as its priority in the step below.
    if (r == NULL && (r = AddRemotePeerReflexiveCandidate(s, k, source)) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to add remote peer-reflexive candidate");
        return;
    }
    // A signalled candidate keeps its signalled priority. One without a priority takes that of the
    // request, and a learned one follows each change, as nothing better is known about it.
    ZelUint32 had = 0;
    bool changed = false;
    if (!ZelTransportAddressGetPriority(&r->address, &had))
    {
        ZelTransportAddressSetPriority(&r->address, priority);
        changed = true;
    }
    else if (r->learned && had != priority)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Remote peer-reflexive candidate priority changed from %lu to %lu",
                    (unsigned long)had, (unsigned long)priority);
        ZelTransportAddressSetPriority(&r->address, priority);
        changed = true;
    }
    // The request was authenticated, so the address is proven. For a candidate learned from an
    // incoming TCP connection this ends the pending state, and with it IsTrustedRemote starts to
    // accept its media.
    ZelTransportAddressSetState(&r->address, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    ZelIceCandidatePair *p = FindPair(c, k, r);
    // Needed only for a pair that existed before; AddCheck below computes the priority from the
    // updated address.
    if (p != NULL && changed)
        p->priority = ComputePairPriority(s, k, r);
    if (p == NULL && (p = AddCheck(k, s, r, true)) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to add candidate check");
        return;
    }
    // FailPair is called even though the pair may have failed before, so one closed while still
    // unfinished does not stay open and hold up completion.
    if (p->connectionRole == ZEL_ICE_ROLE_CLOSED)
    {
        FailPair(p);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Not starting connectivity check %s/%s of component %lu of stream %p: connection already closed",
                    LF(p), RF(p), component, (void *)s);
        return;
    }
    // With a pair already selected no further check is begun. Pairs in progress are not in this
    // range and go on to the switch; succeeded ones do too, so that a nomination of a better pair
    // can still be taken up.
    if (c->selectedPair != NULL &&
        ((p->state >= ZEL_ICE_PAIR_FROZEN && p->state <= ZEL_ICE_PAIR_WAITING_FOR_PEER) ||
         p->state == ZEL_ICE_PAIR_FAILED))
    {
        FailPair(p);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Not starting connectivity check %s/%s of component %lu of stream %p: already have a selected pair",
                    LF(p), RF(p), component, (void *)s);
        return;
    }
    // A request from the peer often means the path has just opened, so a pair in progress sends
    // its request again at once and does not wait for the next retransmission. Frozen, waiting and
    // failed pairs are checked now, ahead of their turn.
    switch (p->state)
    {
    case ZEL_ICE_PAIR_IN_PROGRESS:
        // A request that claims the role given up in a conflict would only
        // be answered 487 again: a fresh one replaces it.
        if (p->transaction.kind != ZEL_ICE_TRANSACTION_NONE && p->sentControlling != s->controlling)
            StartConnectivityCheck(s, p);
        else if (p->transaction.kind != ZEL_ICE_TRANSACTION_NONE)
            ZelStunEndpointRetransmitRequest(&p->local->endpoint, &p->transaction.transactionId);
        break;
    case ZEL_ICE_PAIR_WAITING: StartConnectivityCheck(s, p); break;
    case ZEL_ICE_PAIR_FROZEN:
    case ZEL_ICE_PAIR_WAITING_FOR_PEER:
    case ZEL_ICE_PAIR_FAILED:
        ChangeCheckState(p, ZEL_ICE_PAIR_WAITING);
        StartConnectivityCheck(s, p);
        break;
    // Succeeded, nominating and selected pairs need no check of their own; for them only the
    // USE-CANDIDATE below can matter.
    default: break;
    }
    if (useCandidate)
    {
        // Only the controlling agent may nominate, so the attribute is ignored when this side has
        // that role. A role conflict was settled before this point.
        if (s->controlling)
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Received USE-CANDIDATE attribute when we're the controlling agent!");
        else
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Received USE-CANDIDATE nomination for connectivity check %s/%s of component %lu of stream %p",
                        LF(p), RF(p), component, (void *)s);
            // Kept on the pair and not cleared, so that the selection happens whenever our check
            // succeeds. If it has already succeeded, no answer will come to trigger it and the
            // pair is selected right here.
            p->nominatedByPeer = ZEL_TRUE;
            if (p->state == ZEL_ICE_PAIR_SUCCEEDED)
                SelectNominatedPair(p, s);
        }
    }
}

void QueuePendingRequestActions(ZelIceMediaStream *s, ZelIceLocalCandidate *k, const ZelSocketAddress *source,
                                const char *ufrag, ZelUint32 ufragLength, ZelUint32 priority, bool useCandidate)
{
    // Keeps what DoRequestActions needs until checking starts. The ufrag is copied because it
    // points into a message that is gone by then, and the source address is stored by value.
    ZelIcePendingPair *pp = (ZelIcePendingPair *)ZelAllocatorAllocate(s->allocator, sizeof(ZelIcePendingPair));
    if (pp == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to construct pending pair");
        return;
    }
    memset((void *)pp, 0, sizeof(*pp));
    if (ZelStringConstructDefault(&pp->remoteUfrag, s->allocator) == NULL ||
        ZelStringAssignCStrLen(&pp->remoteUfrag, ufrag, ufragLength) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to add pending pair");
        ZelStringDestruct(&pp->remoteUfrag);
        ZelAllocatorDeallocate(s->allocator, pp, sizeof(*pp));
        return;
    }
    pp->local = k;
    pp->source = *source;
    pp->priority = priority;
    pp->useCandidate = useCandidate;
    ZelIceComponent *c = &s->components[k->component - 1];
    ZelIcePendingPair **tail = &c->pendingPairs;
    // Appended at the end, so the requests are replayed in the order they arrived.
    while (*tail != NULL)
        tail = &(*tail)->next;
    *tail = pp;
}

void FreePending(ZelIceMediaStream *s, ZelIcePendingPair *pp)
{
    ZelStringDestruct(&pp->remoteUfrag);
    ZelAllocatorDeallocate(s->allocator, pp, sizeof(*pp));
}

void ProcessPendingTriggeredChecks(ZelIceMediaStream *s)
{
    for (ZelUint32 c = 0; c < s->numComponents; c++)
    {
        ZelIcePendingPair *pp = s->components[c].pendingPairs;
        // The list is detached before it is worked through, so each entry is handled once and
        // freed here, whether or not it was used.
        s->components[c].pendingPairs = NULL;
        while (pp != NULL)
        {
            ZelIcePendingPair *next = pp->next;
            // When the request arrived, the remote ufrag was possibly not known, so it could not
            // be compared then. An entry from another peer, or from an earlier description of this
            // one, is dropped.
            if (ZelStringEqual(&pp->remoteUfrag, &s->remoteUfrag))
                DoRequestActions(s, pp->local, &pp->source, pp->priority, pp->useCandidate);
            else
                ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Ignoring triggered check: STUN remote uFrag was \"%.*s\", signaled remote uFrag is \"%s\".",
                            (int)pp->remoteUfrag.length, ZelStringCStr(&pp->remoteUfrag),
                            ZelStringCStr(&s->remoteUfrag));
            FreePending(s, pp);
            pp = next;
        }
    }
}

void ConnectivityCheckMessageReceived(const ZelStunMessage *m, ZelStunConnection *connection, ZelIceMediaStream *s,
                                      ZelIceLocalCandidate *k)
{
    // An indication expects no answer and is a keepalive here; its arrival needs no reaction.
    if (ZelStunMessageGetClass(m) == ZEL_STUN_CLASS_INDICATION)
        return;
    // Both texts are only for log lines and stay empty unless information is logged, which saves
    // the formatting for each request.
    char sourceText[ZEL_SOCKET_ADDRESS_MAX_TEXT] = "", idText[40] = "";
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, ZelIceGetLogCategory()))
    {
        if (connection->connection != NULL)
            ZelTransportConnectionGetRemoteAddressAsStr(connection->connection, sourceText, sizeof(sourceText));
        ZelDataBuffer id;
        if (ZelStunMessageGetTransactionId(m, &id) != NULL)
        {
            ZelStunMessagePrintTransactionId(&id, idText, sizeof(idText));
            ZelDataBufferDestruct(&id);
        }
    }
    if (!s->session->roleKnown)
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Connectivity check request received before Offer/Answer state set");
    // From here on the request is authenticated and complete: ParseConnectivityCheckRequest has
    // answered and rejected everything else, so the username is known to contain a colon.
    CheckRequest request;
    if (!ParseConnectivityCheckRequest(m, connection, s, k, sourceText, idText, &request))
        return;
    ZelTransportAddress sourceAddress;
    if (connection->connection == NULL || !ZelTransportConnectionGetRemoteAddress(connection->connection, &sourceAddress))
    {
        SendErrorResponse(m, connection, s, k, sourceText, idText, 400, "No remote IP address associated with transport",
                          NULL, 0);
        return;
    }
    const ZelSocketAddress *sa = ZelTransportAddressGetSocketAddress(&sourceAddress);
    if (sa == NULL)
    {
        ZelTransportAddressDestruct(&sourceAddress);
        SendErrorResponse(m, connection, s, k, sourceText, idText, 400, "No remote IP address associated with transport",
                          NULL, 0);
        return;
    }
    // Copied by value, because sa points into the address that is destructed next.
    ZelSocketAddress source = *sa;
    ZelTransportAddressDestruct(&sourceAddress);
    // A conflict exists only when both sides claim the same role. Role 0, or a role of our own not
    // yet known, skips the test.
    if (request.role != 0 && s->session->roleKnown && (request.role == 1) == (s->controlling != 0))
    {
        // RFC 8445 section 7.3.1.1: the agent with the greater tie-breaker
        // ends up controlling. A controlling agent with the greater one, or
        // a controlled agent with the smaller one, keeps its role and
        // answers 487; otherwise this agent switches.
        const bool greater = s->session->tieBreaker >= request.tieBreaker;
        // With own tie-breaker 7 against 5, a controlling agent answers 487 and a controlled one
        // switches to controlling. With 5 against 7 the controlling agent switches and the
        // controlled one answers 487. Equal values count as greater on this side.
        if (greater == (s->controlling != 0))
        {
            SendErrorResponse(m, connection, s, k, sourceText, idText, ZEL_STUN_ERROR_ROLE_CONFLICT, NULL, NULL, 0);
            return;
        }
        // Takes the role the request did not claim. The request is then handled as usual, with the
        // new role, and is answered with success.
        s->controlling = request.role == 1 ? ZEL_FALSE : ZEL_TRUE;
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Role conflict: switching to %s role",
                    s->controlling ? "controlling" : "controlled");
        // Pair priorities follow the role (RFC 5245 section 5.7.2).
        for (ZelUint32 c = 0; c < s->numComponents; c++)
            for (ZelIceCandidatePair *p = s->components[c].checkList; p != NULL; p = p->next)
                p->priority = ComputePairPriority(s, p->local, p->remote);
    }
    // The answer goes out before any check of our own is started. If it could not be sent, no pair
    // is made or checked, and the peer's retransmission gets another chance.
    if (!SendBindingResponse(connection, sourceText, m, s, k, idText, &source))
        return;
    const char *colon = (const char *)memchr(request.username, ':', request.usernameLength);
    // Before checking starts the pairs do not exist yet, so the request is kept for later. After
    // completion DoRequestActions is still called; AddCheck then makes a new pair as failed and
    // does not reopen the checking.
    if (s->checkingState != 0)
        DoRequestActions(s, k, &source, request.priority, request.useCandidate);
    else
        QueuePendingRequestActions(s, k, &source, colon + 1,
                                   request.usernameLength - (ZelUint32)(colon - request.username) - 1,
                                   request.priority, request.useCandidate);
}

// Keepalive and timers --------------------------------------------------------------------

void KeepaliveExpiry(ZelTimer *, void *data)
{
    // Sends one indication per quiet interval and arms itself again. When the guard refuses entry,
    // or the pair is released, closed or without a connection, the timer is not started again and
    // the keepalives of this pair end.
    ZelIceCandidatePair *p = (ZelIceCandidatePair *)data;
    ZelIceMediaStream *s = p->stream;
    if (!ZelCallbackGuardEnter(&s->guard))
        return;
    ZelMutexLock(&s->session->lock);
    if (p->state != ZEL_ICE_PAIR_RELEASED && p->connectionRole != ZEL_ICE_ROLE_CLOSED && p->connection != NULL)
    {
        // RFC 5245 section 10: media sent within the interval is keepalive
        // enough.
        if (!p->mediaSent)
            SendBindingIndication(p->connection, &p->local->endpoint,
                                  ZelTransportAddressGetSocketAddress(&p->remote->address), s);
        // Media counts for one interval only. If a packet was sent since the last expiry, this one
        // sends nothing and clears the flag; with no media after it, the next expiry sends an
        // indication.
        p->mediaSent = ZEL_FALSE;
        ZelTimerStart(&p->keepaliveTimer, s->session->keepaliveInterval);
    }
    ZelMutexUnlock(&s->session->lock);
    ZelCallbackGuardLeave(&s->guard);
}

// Drops all pairs, valid pairs and remote candidates of a component except those of the selected
// pair; without a selected pair everything goes. Pairs and remote candidates are only moved to the
// retired lists, because their timers, requests and connections can be ended only without the
// lock.
void ZelIceMediaStreamReleaseUnselected(ZelIceMediaStream *s, ZelIceComponent *c)
{
    // From now on DoRequestActions leaves the component alone, so no new pair can appear after the
    // lists were cleared.
    c->released = ZEL_TRUE;
    ZelIceCandidatePair *sel = c->selectedPair;
    for (ZelIceCandidatePair **at = &c->checkList; *at != NULL;)
    {
        ZelIceCandidatePair *p = *at;
        if (p == sel)
        {
            at = &p->next;
            continue;
        }
        if (p->transaction.kind != ZEL_ICE_TRANSACTION_NONE)
            p->stopPending = ZEL_TRUE;
        // The state changes while the pair is still linked and counted, so the debug recount finds
        // list and counters in agreement. Unlinking and the lower pairCount follow.
        ChangeCheckState(p, ZEL_ICE_PAIR_RELEASED);
        *at = p->next;
        c->pairCount--;
        p->next = c->retiredPairs;
        c->retiredPairs = p;
    }
    for (ZelIceValidPair **at = &c->validList; *at != NULL;)
    {
        ZelIceValidPair *v = *at;
        // The entry of the selected pair stays, because it names the local address the peer sees.
        // The others are plain memory without timers or requests and can be freed at once.
        if (sel != NULL && v == sel->validPair)
        {
            at = &v->next;
            continue;
        }
        *at = v->next;
        c->validListCount--;
        ZelAllocatorDeallocate(s->allocator, v, sizeof(*v));
    }
    for (ZelIceRemoteCandidate **at = &c->remoteCandidates; *at != NULL;)
    {
        ZelIceRemoteCandidate *r = *at;
        if (sel != NULL && r == sel->remote)
        {
            at = &r->next;
            continue;
        }
        *at = r->next;
        // Retired and not freed: the retired pairs still point to these candidates until they are
        // drained.
        r->next = c->retiredRemoteCandidates;
        c->retiredRemoteCandidates = r;
    }
    // The selected pair's own candidate and the one its valid pair uses (a
    // peer-reflexive one on it) stay; every other socket, server
    // connection and keepalive goes.
    ZelUint32 component = (ZelUint32)(c - s->components) + 1;
    ZelIceMediaStreamReleaseLocalCandidates(s, component, sel != NULL ? sel->local : NULL,
                                            sel != NULL && sel->validPair != NULL ? sel->validPair->local : NULL);
    ZEL_ICE_CHECK_PAIRS(c);
}

// Retired pairs still hold requests whose stop is pending; those are
// ended here, with no lock held, before the pairs go.
void StopRetiredRequests(ZelIceMediaStream *s)
{
    for (ZelUint32 c = 0; c < s->numComponents; c++)
        for (ZelIceCandidatePair *p = s->components[c].retiredPairs; p != NULL; p = p->next)
        {
            // Stopping a timer waits for an expiry that is already running, and KeepaliveExpiry
            // waits for the session lock. Held here, the lock would make the two wait for each
            // other.
            ZelTimerStop(&p->keepaliveTimer);
            if (p->transaction.kind != ZEL_ICE_TRANSACTION_NONE)
                ZelStunEndpointStopRequest(&p->local->endpoint, &p->transaction.transactionId);
        }
}

// Delivery without the lock -------------------------------------------------------------

// Starts the stream timer decided under the lock. A start waits for a
// running expiry of the timer, and the expiry takes the session's lock, so
// it is never made while the lock is held.
// The decision is cleared only once the timer runs, so that whoever sees it
// cleared under the lock knows the timer is armed.
void StartPendingTimer(ZelIceMediaStream *s)
{
    ZelMutexLock(&s->session->lock);
    // Read under the lock and used after it. 0 means that no start has been decided, so a duration
    // of 0 cannot be asked for this way.
    ZelTime pending = s->pendingTimer;
    ZelMutexUnlock(&s->session->lock);
    if (pending == 0)
        return;
    ZelTimerStart(&s->timer, pending);
    ZelMutexLock(&s->session->lock);
    // Cleared only if it still holds the value just used. A different decision made by another
    // thread in the meantime stays and is carried out by a later call.
    if (s->pendingTimer == pending)
        s->pendingTimer = 0;
    ZelMutexUnlock(&s->session->lock);
}

void RunCompletion(ZelIceMediaStream *s)
{
    // Ends the requests that the change made obsolete, arms the timer it asked for and then tests
    // whether checking is complete. Entry points call it after their unlock, since each of the
    // three steps takes the lock itself or may wait for someone who does.
    FlushStops(s);
    StartPendingTimer(s);
    ZelIceMediaStreamCheckCheckingComplete(s);
}

// Whether a component with nothing left to check still expects the peer to
// connect to one of its passive candidates: over ICE-TCP a signalled active
// remote candidate of the same transport, or, for a peer without ICE, the
// passive default candidate. A passive candidate originates no pair, so
// without this the completion rule would fail the component before the
// peer could connect. Once a connection came to the candidate, its pair
// decides; while the pair waits for the peer's first check on that
// connection, the component waits with it.
bool AwaitsIncomingConnection(const ZelIceMediaStream *s, const ZelIceComponent *c)
{
    for (const ZelIceLocalCandidate *k = c->localCandidates; k != NULL; k = k->next)
    {
        if (!IsHost(k) || ModeOfAddress(&k->address) != ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE ||
            ZelTransportAddressGetState(&k->address) != ZEL_TRANSPORT_ADDRESS_STATE_VALID)
            continue;
        bool paired = false;
        for (const ZelIceCandidatePair *p = c->checkList; p != NULL; p = p->next)
            if (p->local == k)
            {
                // A peer has connected but not sent its first check yet. The connection must still
                // be open, or the component would wait for a request that can no longer come.
                if (p->state == ZEL_ICE_PAIR_WAITING_FOR_PEER && p->connection != NULL &&
                    p->connectionRole != ZEL_ICE_ROLE_CLOSED)
                    return true;
                paired = true;
            }
        if (paired)
            continue;
        // Without ICE only the default candidate was made known to the peer, so no connection is
        // expected on any other passive one.
        if (!s->remoteIsIce)
        {
            if (k == c->defaultLocal)
                return true;
            continue;
        }
        // Only an active remote candidate will connect to a passive one. Learned candidates do not
        // count, since they exist because something already arrived from them.
        for (const ZelIceRemoteCandidate *r = c->remoteCandidates; r != NULL; r = r->next)
            if (!r->learned && SameTypeName(&k->address, &r->address) &&
                ModeOfAddress(&r->address) == ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE)
                return true;
    }
    return false;
}

// Finishes the checking phase once each component has either a selected pair or nothing left that
// could give one, and reports the outcome once. It must be called without the session lock,
// because the session's functions and the user's callback are called at the end.
void ZelIceMediaStreamCheckCheckingComplete(ZelIceMediaStream *s)
{
    ZelMutexLock(&s->session->lock);
    if (s->checkingState != 1)
    {
        ZelMutexUnlock(&s->session->lock);
        return;
    }
    bool complete = true, success = true;
    // Three outcomes per component: still open, selected, or failed. With component 1 selected and
    // component 2 out of pairs, checking is complete without success; while component 2 has a pair
    // in progress it is not complete. A succeeded or nominating pair, gathering in progress or an
    // expected incoming connection also keep it open.
    for (ZelUint32 c = 0; c < s->numComponents && complete; c++)
    {
        const ZelIceComponent *comp = &s->components[c];
        if (comp->frozenCount + comp->waitingCount + comp->inProgressCount > 0)
            complete = false;
        else if (comp->selectedPair != NULL)
            continue;
        else if (comp->succeededCount + comp->nominatingCount > 0 || s->gatheringState == 1 ||
                 AwaitsIncomingConnection(s, comp))
            complete = false;
        else
            success = false;
    }
    // Worked out under the lock and used after it, when the session is told whether this stream
    // still needs pacing steps.
    bool paced = AnyFrozenOrWaiting(s);
    ZelIceCheckingCallback callback = NULL;
    void *userData = NULL;
    if (complete)
    {
        callback = s->checkingCallback;
        userData = s->checkingUserData;
        // The callback is taken away and the state moved to 2 in one locked step, so that two
        // threads arriving here cannot both report the completion.
        s->checkingCallback = NULL;
        s->checkingUserData = NULL;
        s->checkingState = 2;
        // The same stream timer now gets its second use: when it expires in state 2 it releases
        // what was not selected. The delay leaves late checks of the peer time to be answered.
        s->pendingTimer = s->session->releaseDelay;
    }
    ZelMutexUnlock(&s->session->lock);
    StartPendingTimer(s);
    if (complete)
        ZelIceMultimediaSessionCompareSelectedFoundations(s->session, s);
    ZelIceMultimediaSessionSetCheckingPaced(s->session, s, paced);
    if (complete)
        ZelIceMultimediaSessionSetStreamChecking(s->session, s, ZEL_FALSE);
    // The last step, with no lock held, so the callback may call back into the stream. After it
    // the function touches nothing of the stream.
    if (callback != NULL)
        callback(s, success, userData);
}

// Default-candidate path for a peer without ICE: the default candidates of
// each component become its selected pair once their connection is up (at
// once on a datagram transport), no STUN involved.
bool CompleteDefaultCandidatesForComponent(ZelIceMediaStream *s, ZelIceCandidatePair *p)
{
    p->requestActive = ZEL_FALSE;
    ZelIceComponent *c = ComponentOfPair(p);
    // There is no check and so no mapped address: the valid pair consists of the very two
    // candidates that were connected.
    ZelIceValidPair *v = AddValid(s, c, p, p->local, p->remote);
    if (v == NULL)
    {
        // Closed and not merely failed, so that nothing tries to check a pair whose peer speaks no
        // STUN.
        ClosePair(p);
        return false;
    }
    p->validPair = v;
    ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Established connection to ICE Peer for default-candidate pair of component %lu of stream %p",
                (unsigned long)p->local->component, (void *)s);
    // Selected directly, without the comparison of priorities in SelectNominatedPair. The
    // component must have no selected pair at this point.
    ChangeCheckState(p, ZEL_ICE_PAIR_SELECTED);
    MakeDefaults(c, p->local, p->remote);
    return true;
}

bool ConnectDefaultCandidatesForComponent(ZelIceMediaStream *s, ZelUint32 component)
{
    ZelIceComponent *c = &s->components[component - 1];
    // False from here or any later test makes the start of checking fail as a whole, since a peer
    // without ICE leaves no other pair to try.
    if (c->remoteCandidates == NULL)
        return false;
    // When no candidate was marked as default, the first one in the list is taken and remembered
    // as such.
    if (c->defaultRemote == NULL)
        c->defaultRemote = c->remoteCandidates;
    ZelIceRemoteCandidate *remote = c->defaultRemote;
    ZelIceLocalCandidate *local = c->defaultLocal;
    // A default that is not a host candidate has no endpoint of its own. The connection is made
    // from the candidate it is based on, which is the socket its packets leave from.
    if (local != NULL && !IsHost(local) && local->base != NULL)
        local = local->base;
    if (local == NULL || ZelTransportAddressGetState(&local->address) != ZEL_TRANSPORT_ADDRESS_STATE_VALID ||
        ZelTransportAddressGetState(&remote->address) != ZEL_TRANSPORT_ADDRESS_STATE_VALID ||
        !SameTypeName(&local->address, &remote->address))
        return false;
    const ZelSocketAddress *la = ZelTransportAddressGetSocketAddress(&local->address);
    const ZelSocketAddress *ra = ZelTransportAddressGetSocketAddress(&remote->address);
    const ZelIpPrefix *prefix = NULL;
    if (la == NULL || ra == NULL)
        return false;
    // Different families can only work from IPv6 to IPv4 with a known prefix, and the first prefix
    // is used. Unlike with ICE, there is a single attempt and not one pair per prefix.
    if (la->family != ra->family)
    {
        if (!IsNat64Combination(local, remote) || ZelVectorSize(ZelIpPrefix)(&local->nat64Prefixes) == 0)
            return false;
        prefix = ZelVectorAt(ZelIpPrefix)(&local->nat64Prefixes, 0);
    }
    if (ModeOfAddress(&local->address) == ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE)
    {
        // The peer connects to us; a connection that came already waits on
        // its pair.
        for (ZelIceCandidatePair *p = c->checkList; p != NULL; p = p->next)
            if (p->local == local && p->state == ZEL_ICE_PAIR_WAITING_FOR_PEER && p->connection != NULL)
            {
                p->connectionRole = ZEL_ICE_ROLE_DEFAULT;
                if (p->connected)
                    return CompleteDefaultCandidatesForComponent(s, p);
                return true;
            }
        // No pair exists yet, and that counts as success: AwaitsIncomingConnection keeps the
        // component open until the peer connects.
        return true;
    }
    ZelIceCandidatePair *p = AddCheck(local, s, remote, false, prefix);
    if (p == NULL)
        return false;
    // The default role keeps ZelIceChecksConnectComplete from sending a STUN request once the
    // connection is up; it selects the pair at that moment.
    p->connectionRole = ZEL_ICE_ROLE_DEFAULT;
    ZelTransportAddress destination;
    if (!PairDestination(p, local, remote, prefix, &destination))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not get destination transport address for default-candidate pair of component %lu of stream %p",
                    (unsigned long)component, (void *)s);
        ClosePair(p);
        return false;
    }
    ZelInt32 connectState = 0;
    p->connection = ZelStunEndpointOpenConnection(&local->endpoint, &destination, &p->framer.framer, p, &connectState);
    p->connected = p->connection != NULL && connectState == 1;
    ZelTransportAddressDestruct(&destination);
    if (p->connection == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not open connection to ICE Peer for default-candidate pair of component %lu of stream %p",
                    (unsigned long)component, (void *)s);
        ClosePair(p);
        return false;
    }
    if (c->dscpSet && p->connection->connection != NULL)
        ZelTransportConnectionSetPrecedence(p->connection->connection, c->dscp);
    // A connection that is ready at once, as on a datagram transport, is selected right here. With
    // 2 the selection is left to ZelIceChecksConnectComplete, and anything else closes the pair.
    if (connectState == 1)
        return CompleteDefaultCandidatesForComponent(s, p);
    if (connectState == 2)
    {
        // In progress until the connect completes: it keeps the component
        // open and is never taken for a STUN check.
        ChangeCheckState(p, ZEL_ICE_PAIR_IN_PROGRESS);
        return true;
    }
    ClosePair(p);
    return false;
}

// The pair a connection's user data names, if it is still in the check
// list (a retired pair's connection is on its way out).
ZelIceCandidatePair *PairOfUserData(ZelIceComponent *c, const void *userData)
{
    // The user data is only compared with the pairs in the list and never followed before it is
    // found there, so a pointer to a pair already freed does no harm.
    if (userData == NULL)
        return NULL;
    for (ZelIceCandidatePair *p = c->checkList; p != NULL; p = p->next)
        if (p == userData)
            return p;
    return NULL;
}

// An incoming connection on a passive candidate becomes the connection of
// the pair of the candidate and its source (learned when not signalled),
// framed by RFC 4571 from now on. Null refuses it.
ZelIceCandidatePair *AttachIncomingConnection(ZelIceMediaStream *s, ZelIceLocalCandidate *k,
                                              ZelStunConnection *connection, bool forDefault)
{
    // Without a known role the priority of a new pair cannot be computed properly, so the
    // connection is refused and the peer has to connect again.
    if (!s->session->roleKnown)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, forDefault ? "Default connection received before Offer/Answer state set"
                                                      : "Connectivity check connection received before Offer/Answer state set");
        return NULL;
    }
    ZelTransportAddress remoteAddress;
    if (connection->connection == NULL ||
        !ZelTransportConnectionGetRemoteAddress(connection->connection, &remoteAddress))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "No remote IP address associated with transport");
        return NULL;
    }
    const ZelSocketAddress *sa = ZelTransportAddressGetSocketAddress(&remoteAddress);
    if (sa == NULL)
    {
        ZelTransportAddressDestruct(&remoteAddress);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "No remote IP address associated with transport");
        return NULL;
    }
    // A copy, for the same reason as in the request path: the pointer ends with the address it
    // came from.
    ZelSocketAddress source = *sa;
    ZelTransportAddressDestruct(&remoteAddress);
    ZelIceComponent *c = &s->components[k->component - 1];
    ZelIceRemoteCandidate *r = FindRemote(c, &k->address, &source);
    if (r == NULL && (r = AddRemotePeerReflexiveCandidate(s, k, &source)) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to add remote peer-reflexive candidate");
        return NULL;
    }
    ZelUint32 localMode = ModeOfAddress(&k->address);
    // An incoming connection tells how the peer's side works: towards our passive candidate it was
    // active, towards a simultaneous-open one it is the same kind. It is recorded only if
    // signalling gave no mode.
    if (localMode != 0 && ModeOfAddress(&r->address) == 0)
        ZelTransportAddressSetConnectionMode(&r->address, localMode == ZEL_TRANSPORT_CONNECTION_MODE_SIMULTANEOUS_OPEN
                                                              ? ZEL_TRANSPORT_CONNECTION_MODE_SIMULTANEOUS_OPEN
                                                              : ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE);
    // Its address is trusted only once a check on it authenticates.
    if (!forDefault && r->learned)
        ZelTransportAddressSetState(&r->address, ZEL_TRANSPORT_ADDRESS_STATE_PENDING);
    // The pair may exist already, for example from an earlier connection. Otherwise it is made as
    // a triggered one; with a pending remote address it waits for the peer's first check.
    ZelIceCandidatePair *p = FindPair(c, k, r);
    if (p == NULL && (p = AddCheck(k, s, r, true)) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to add candidate check");
        return NULL;
    }
    // A pair keeps the first connection it was given.
    if (p->connection != NULL)
        return NULL;
    // The pair takes the connection as already established. With the checks role and connected
    // set, a later StartConnectivityCheck reuses it and sends its request at once, without opening
    // a connection of its own.
    p->connection = connection;
    p->connected = ZEL_TRUE;
    p->connectionRole = ZEL_ICE_ROLE_CHECKS;
    p->requestActive = ZEL_TRUE;
    if (!ZelStunEndpointSetConnectionFramer(&k->endpoint, connection, &p->framer.framer))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to set connection framer");
        // The connection is refused by the null returned below, so the pair must let go of it.
        // ZelIceChecksDrainRetired closes whatever connection a pair still holds.
        p->connection = NULL;
        p->connected = ZEL_FALSE;
        ClosePair(p);
        return NULL;
    }
    if (c->dscpSet && connection->connection != NULL)
        ZelTransportConnectionSetPrecedence(connection->connection, c->dscp);
    return p;
}

// Whether the selected pair's connection goes to source (a NAT64 pair's
// peer answers from the synthesised address).
bool SelectedDestinationIs(const ZelIceCandidatePair *sel, const ZelSocketAddress *source)
{
    // Asks the connection where it really goes, since the remote candidate of a NAT64 pair carries
    // only the IPv4 address. A selected pair without a usable connection matches no source.
    ZelTransportAddress destination;
    if (sel->connection == NULL || sel->connection->connection == NULL ||
        !ZelTransportConnectionGetRemoteAddress(sel->connection->connection, &destination))
        return false;
    bool same = SameSocketAddress(ZelTransportAddressGetSocketAddress(&destination), source);
    ZelTransportAddressDestruct(&destination);
    return same;
}

bool IsTrustedRemote(const ZelIceRemoteCandidate *r)
{
    // Only a candidate that was learned and is still pending is refused. Signalled candidates
    // pass, and so do learned ones after an authenticated request, when DoRequestActions makes
    // them valid.
    return !(r->learned && ZelTransportAddressGetState(&r->address) == ZEL_TRANSPORT_ADDRESS_STATE_PENDING);
}

bool IsRemoteCandidateSource(const ZelIceComponent *c, const ZelSocketAddress *source)
{
    for (const ZelIceRemoteCandidate *r = c->remoteCandidates; r != NULL; r = r->next)
        if (SameSocketAddress(ZelTransportAddressGetSocketAddress(&r->address), source) && IsTrustedRemote(r))
            return true;
    // An IPv4 candidate reached through NAT64 sends from the address
    // synthesised under its pair's prefix (RFC 6052 section 2.3), not from
    // the address it signalled.
    for (const ZelIceCandidatePair *p = c->checkList; p != NULL; p = p->next)
    {
        if (p->nat64Prefix.length == 0 || !IsTrustedRemote(p->remote))
            continue;
        ZelTransportAddress destination;
        // A destination that cannot be worked out is skipped, so one bad pair does not hide a
        // match in a later one. Each address built is destructed before the next round.
        if (!PairDestination(p, p->local, p->remote, &p->nat64Prefix, &destination))
            continue;
        bool same = SameSocketAddress(ZelTransportAddressGetSocketAddress(&destination), source);
        ZelTransportAddressDestruct(&destination);
        if (same)
            return true;
    }
    return false;
}

}  // namespace

// Dispatch from the endpoint ------------------------------------------------------------

void ZelIceChecksMessageReceived(ZelIceLocalCandidate *k, const ZelStunMessage *message, ZelStunConnection *connection,
                                 ZelIceTransaction *t)
{
    ZelIceMediaStream *s = k->stream;
    // Entry point for messages from the endpoint. If the guard refuses entry, the message is
    // dropped and the stream is not touched; otherwise the guard is held until the completion work
    // is done.
    if (!ZelCallbackGuardEnter(&s->guard))
        return;
    ZelMutexLock(&s->session->lock);
    ZelUint32 component = k->component;
    // Remembered before the message is handled. A nomination is considered only if checking ran
    // before and still runs after, so a message cannot start one in a stream that was not
    // checking.
    bool checking = s->checkingState == 1;
    // Without a record this is a message the peer began; with one it answers a request of ours,
    // and the record names the pair.
    if (t == NULL)
        ConnectivityCheckMessageReceived(message, connection, s, k);
    else
    {
        ZelIceCandidatePair *p = (ZelIceCandidatePair *)t->owner;
        // The component is taken from the pair, which is what the answer concerns, and is passed
        // on to the nomination below.
        component = p->local->component;
        // The answer to a request that a newer one of the pair replaced
        // while this answer waited for the lock: the record now belongs to
        // the newer request.
        bool current = ZelDataBufferGetLength(&t->transactionId) == ZEL_STUN_TRANSACTION_ID_LENGTH &&
                       memcmp(ZelDataBufferGetDataConst(&t->transactionId),
                              ZelStunMessageGetTransactionIdBytes(message), ZEL_STUN_TRANSACTION_ID_LENGTH) == 0;
        if (!current)
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Ignoring answer to a replaced request of %s/%s of component %lu of stream %p",
                        LF(p), RF(p), (unsigned long)component, (void *)s);
        else if (t->kind == ZEL_ICE_TRANSACTION_CHECK)
            CheckResponseReceived(s, p, message, connection);
        else if (t->kind == ZEL_ICE_TRANSACTION_NOMINATION)
            NominationResponseReceived(s, p, message);
    }
    // Each message can change which pair is best: a success adds a nominee, and a failure may
    // remove the better pair that held one back.
    if (checking && s->checkingState == 1)
        ZelIceMediaStreamNominate(s, false, component);
    ZelMutexUnlock(&s->session->lock);
    RunCompletion(s);
    ZelCallbackGuardLeave(&s->guard);
}

void ZelIceChecksRequestComplete(ZelIceTransaction *t, ZelInt32 status)
{
    // Called when a request ends without an answer that settles it: by timeout, by an error or
    // because it was stopped. The pair is read through the record, so it must stay allocated until
    // its requests have ended.
    ZelIceCandidatePair *p = (ZelIceCandidatePair *)t->owner;
    ZelIceMediaStream *s = p->stream;
    bool stopped = status == ZEL_STUN_REQUEST_STOPPED;
    // A stop comes from this stream's own thread of control (selection,
    // release, stop), which holds or has just left the guard.
    if (!stopped && !ZelCallbackGuardEnter(&s->guard))
        return;
    ZelMutexLock(&s->session->lock);
    // A request ends outside the endpoint's table before its completion
    // runs; when the record's request is still in the table, this
    // completion belongs to one that a newer request of the pair replaced
    // while the completion waited for the lock, and it must not end the
    // newer one.
    if (t->kind != ZEL_ICE_TRANSACTION_NONE &&
        ZelStunEndpointIsRequestOutstanding(&p->local->endpoint, &t->transactionId))
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Ignoring completion of a replaced request of %s/%s of component %lu of stream %p",
                    LF(p), RF(p), (unsigned long)p->local->component, (void *)s);
        ZelMutexUnlock(&s->session->lock);
        if (!stopped)
            ZelCallbackGuardLeave(&s->guard);
        return;
    }
    // Read before the record is freed. A stop made by StartConnectivityCheck has already set it to
    // none, so for that one neither branch below applies.
    ZelInt32 kind = t->kind;
    t->kind = ZEL_ICE_TRANSACTION_NONE;
    unsigned long component = p->local->component;
    // Kind and state have to fit together. A pair that FailPair has already failed, or that was
    // selected meanwhile, is left as it is.
    if (kind == ZEL_ICE_TRANSACTION_CHECK && p->state == ZEL_ICE_PAIR_IN_PROGRESS)
    {
        FailPair(p);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "ICE connectivity check %s/%s of component %lu of stream %p %s", LF(p), RF(p),
                    component, (void *)s, stopped ? "stopped" : "failed");
    }
    else if (kind == ZEL_ICE_TRANSACTION_NOMINATION && p->state == ZEL_ICE_PAIR_NOMINATING)
    {
        FailPair(p);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "ICE nomination for %s/%s (base %s/%s) of component %lu of stream %p failed",
                    LF(p), RF(p), LF(p), RF(p), component, (void *)s);
    }
    p->stopPending = ZEL_FALSE;
    // For a stopped request neither nomination nor completion is looked at here: FlushStops is
    // called by RunCompletion, which tests for completion itself right afterwards.
    if (!stopped && s->checkingState == 1)
        ZelIceMediaStreamNominate(s, false, (ZelUint32)component);
    ZelMutexUnlock(&s->session->lock);
    if (!stopped)
    {
        RunCompletion(s);
        ZelCallbackGuardLeave(&s->guard);
    }
}

// Decides what happens to a connection the peer made to one of our candidates. The pair returned
// becomes the connection's user data, by which the later callbacks find it; null refuses the
// connection.
void *ZelIceChecksNewConnection(ZelIceLocalCandidate *k, ZelStunConnection *connection)
{
    ZelIceMediaStream *s = k->stream;
    if (!ZelCallbackGuardEnter(&s->guard))
        return NULL;
    ZelMutexLock(&s->session->lock);
    ZelIceCandidatePair *p = NULL;
    char source[ZEL_SOCKET_ADDRESS_MAX_TEXT] = "";
    if (connection->connection != NULL && ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, ZelIceGetLogCategory()))
        ZelTransportConnectionGetRemoteAddressAsStr(connection->connection, source, sizeof(source));
    unsigned long component = k->component;
    // While the remote state is unknown the connection is treated as coming from an ICE peer, and
    // its pair waits. ConnectDefaultCandidatesForComponent picks it up if the peer turns out to
    // have no ICE.
    if (s->remoteStateKnown && !s->remoteIsIce)
    {
        // A peer without ICE connecting to our passive default candidate:
        // its connection is the component's selected pair at once.
        p = AttachIncomingConnection(s, k, connection, true);
        if (p != NULL)
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "New connection from %s for default connection of component %lu of stream %p",
                        source, component, (void *)s);
            if (!CompleteDefaultCandidatesForComponent(s, p))
            {
                // Null will refuse the connection, so the closed pair must not keep a pointer to
                // it.
                p->connection = NULL;
                p->connected = ZEL_FALSE;
                p = NULL;
            }
        }
    }
    else
    {
        p = AttachIncomingConnection(s, k, connection, false);
        if (p != NULL)
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "New connection from %s for check %s/%s of component %lu of stream %p",
                        source, LF(p), RF(p), component, (void *)s);
    }
    // A new pair may have changed which pair is best, so the nominee is looked for again. The call
    // does nothing if this agent is controlled.
    if (s->checkingState == 1)
        ZelIceMediaStreamNominate(s, false, k->component);
    ZelMutexUnlock(&s->session->lock);
    RunCompletion(s);
    ZelCallbackGuardLeave(&s->guard);
    return p;
}

void ZelIceChecksConnectComplete(ZelIceLocalCandidate *k, ZelStunConnection *connection, void *userData,
                                 ZelBool success)
{
    ZelIceMediaStream *s = k->stream;
    if (!ZelCallbackGuardEnter(&s->guard))
        return;
    ZelMutexLock(&s->session->lock);
    ZelIceCandidatePair *p = PairOfUserData(&s->components[k->component - 1], userData);
    unsigned long component = k->component;
    // The pair must still be listed and still hold this very connection; an event for one that it
    // has since given up is ignored.
    if (p != NULL && p->connection == connection)
    {
        p->connected = success;
        // Sends the request only if the check is waiting for just this: in progress, with no
        // request sent and no record in use. A pair failed in the meantime is not revived by its
        // connection coming up.
        if (p->connectionRole == ZEL_ICE_ROLE_CHECKS && p->state == ZEL_ICE_PAIR_IN_PROGRESS && !p->requestActive &&
            p->transaction.kind == ZEL_ICE_TRANSACTION_NONE)
        {
            // The check's request follows the connection (RFC 6544 section 7.1).
            if (success)
                CompleteConnectivityCheck(s, p);
            else
            {
                ClosePair(p);
                ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Connection failed to ICE Peer for connectivity check %s/%s of component %lu of stream %p",
                            LF(p), RF(p), component, (void *)s);
            }
        }
        else if (p->connectionRole == ZEL_ICE_ROLE_DEFAULT && p->state == ZEL_ICE_PAIR_IN_PROGRESS)
        {
            // With a peer that has no ICE the established connection is all the proof there is,
            // and the pair is selected without a request.
            if (success)
                CompleteDefaultCandidatesForComponent(s, p);
            else
            {
                ClosePair(p);
                ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Connection failed to ICE Peer for default connection of component %lu of stream %p",
                            component, (void *)s);
            }
        }
    }
    if (s->checkingState == 1)
        ZelIceMediaStreamNominate(s, false, k->component);
    ZelMutexUnlock(&s->session->lock);
    RunCompletion(s);
    ZelCallbackGuardLeave(&s->guard);
}

void ZelIceChecksConnectionClosed(ZelIceLocalCandidate *k, ZelStunConnection *connection, void *userData)
{
    ZelIceMediaStream *s = k->stream;
    if (!ZelCallbackGuardEnter(&s->guard))
        return;
    ZelMutexLock(&s->session->lock);
    ZelIceCandidatePair *p = PairOfUserData(&s->components[k->component - 1], userData);
    ZelUint32 component = k->component;
    bool wasSelected = false;
    // A pair already closed is skipped, so the closing of one connection is handled once and the
    // owner's callback is not called twice for it.
    if (p != NULL && p->connection == connection && p->connectionRole != ZEL_ICE_ROLE_CLOSED)
    {
        // Read before FailPair, which takes the pair out of the selected state.
        wasSelected = p->state == ZEL_ICE_PAIR_SELECTED;
        if (p->connectionRole == ZEL_ICE_ROLE_CHECKS)
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Connection closed from ICE Peer for candidate pair %s/%s of component %lu of stream %p",
                        LF(p), RF(p), (unsigned long)component, (void *)s);
            FailPair(p);
        }
        // Set for each role. A default pair keeps its selected state, but from now on its
        // keepalives end and packets from its connection are dropped.
        p->connectionRole = ZEL_ICE_ROLE_CLOSED;
    }
    if (s->checkingState == 1)
        ZelIceMediaStreamNominate(s, false, component);
    // The callback is read under the lock and called after it, and only if the closed connection
    // was the one carrying the component's media.
    ZelIceComponentClosedCallback callback = wasSelected ? s->componentClosedCallback : NULL;
    ZelMutexUnlock(&s->session->lock);
    RunCompletion(s);
    // With the stream's guard still held, so that stopping the stream waits
    // for the owner's handling.
    if (callback != NULL)
        callback(s, component);
    ZelCallbackGuardLeave(&s->guard);
}

ZelBool ZelIceChecksPairNat64(ZelIceMediaStream *s, ZelIceLocalCandidate *k)
{
    // Adds the pairs for prefixes that become known while checking runs. Before that the start of
    // checking makes them, and for a peer without ICE or a candidate that originates nothing there
    // are none to make; all these cases count as success.
    if (s->checkingState != 1 || !s->remoteIsIce || !OriginatesPairs(k))
        return ZEL_TRUE;
    for (ZelIceRemoteCandidate *r = s->components[k->component - 1].remoteCandidates; r != NULL; r = r->next)
        if (CanPair(k, r) && IsNat64Combination(k, r) && !PairThroughNat64(s, k, r))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

void ZelIceChecksRunCompletion(ZelIceMediaStream *s) { RunCompletion(s); }

// Decides whether a packet that is not STUN goes to the owner. Until a pair is selected it accepts
// the peer's known addresses; afterwards the packet has to arrive on the selected local candidate
// from the selected peer. Dropped packets are only logged.
void ZelIceMediaStreamNonStunPacketReceived(ZelIceLocalCandidate *k, const ZelUint8 *data, ZelUint32 length,
                                            ZelStunConnection *connection, ZelUintPtr passOn)
{
    ZelIceMediaStream *s = k->stream;
    if (!ZelCallbackGuardEnter(&s->guard))
        return;
    ZelMutexLock(&s->session->lock);
    ZelIceComponent *c = &s->components[k->component - 1];
    bool deliver = false;
    ZelTransportAddress source;
    bool haveSource = connection != NULL && connection->connection != NULL &&
                      ZelTransportConnectionGetRemoteAddress(connection->connection, &source);
    // Points into source, so source has to stay until all comparisons are done and is destructed
    // just before the unlock.
    const ZelSocketAddress *sa = haveSource ? ZelTransportAddressGetSocketAddress(&source) : NULL;
    ZelIceCandidatePair *pairOfConnection = connection != NULL ? PairOfUserData(c, connection->userData) : NULL;
    // The source's text only matters to the lines of dropped packets, so it
    // is not formatted for every delivered one.
    char st[kText] = "";
    bool texts = ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, ZelIceGetLogCategory()) ||
                 ZelLogIsEnabled(ZEL_LOG_LEVEL_WARNING, ZelIceGetLogCategory());
    if (haveSource && texts)
        AddressText(&source, st);
    // Before gathering starts nothing can belong to this stream, and a closed connection may still
    // deliver what it had buffered; both are dropped without a log line.
    if (s->gatheringState == 0 ||
        (pairOfConnection != NULL && pairOfConnection->connectionRole == ZEL_ICE_ROLE_CLOSED))
        deliver = false;
    else if (c->selectedPair == NULL)
    {
        // Until a pair is selected only the peer's known addresses are
        // trusted: its signalled candidates and those learned from checks
        // that passed MESSAGE-INTEGRITY.
        deliver = sa != NULL && IsRemoteCandidateSource(c, sa);
        if (!deliver)
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Ignoring non-STUN packet: arrived from remote address %s %s, not selected remote candidate address %s %s (foundation %s)",
                        ZelTransportGetName(ZelTransportAddressGetTransport(&k->address)), st, "", "", "");
    }
    else
    {
        ZelIceCandidatePair *sel = c->selectedPair;
        char rt[kText] = "";
        if (texts)
            AddressText(&sel->remote->address, rt);
        const char *name = ZelTransportGetName(ZelTransportAddressGetTransport(&k->address));
        // Media on another of our candidates is refused even from the right peer, because only the
        // selected pair was agreed on.
        if (sel->local != k)
        {
            char lt[kText], selt[kText];
            AddressText(&k->address, lt);
            AddressText(&sel->local->address, selt);
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Ignoring non-STUN packet: arrived on local address %s %s (foundation %s), not selected local candidate %s %s (foundation %s)",
                        name, lt, FoundationOfAddress(&k->address), name, selt, LF(sel));
        }
        else if (sa == NULL)
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Ignoring non-STUN packet: could not get source address");
        else if (SameSocketAddress(sa, ZelTransportAddressGetSocketAddress(&sel->remote->address)) ||
                 (sel->nat64Prefix.length != 0 && SelectedDestinationIs(sel, sa)))
            deliver = true;
        else if (!s->remoteIsIce)
        {
            // A peer without ICE may send from another address than the one it signalled, and
            // there is no check to learn it from. The packet is delivered, with a warning.
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Non-STUN packet arrived from remote address %s %s, not default remote address %s %s",
                        name, st, name, rt);
            deliver = true;
        }
        else
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_INFO, "Ignoring non-STUN packet: arrived from remote address %s %s, not selected remote candidate address %s %s (foundation %s)",
                        name, st, name, rt, RF(sel));
    }
    if (haveSource)
        ZelTransportAddressDestruct(&source);
    // Callback and component are copied under the lock and used after it, so the owner can send
    // from within the callback. The guard is still held during the call.
    ZelIcePacketCallback callback = s->packetCallback;
    ZelUint32 component = k->component;
    ZelMutexUnlock(&s->session->lock);
    if (deliver && callback != NULL)
        callback(s, component, data, length, passOn);
    ZelCallbackGuardLeave(&s->guard);
}

void ZelIceChecksStop(ZelIceMediaStream *s)
{
    // Stopped before the lock is taken, since a running expiry needs that lock to finish.
    ZelTimerStop(&s->timer);
    struct Stop
    {
        ZelIceCandidatePair *pair;
        ZelDataBuffer id;
        bool hasRequest;
    };
    // Holds the pairs themselves, because their timers have to be stopped as well, request or not.
    // They are used after the unlock, so no pair may be drained while this runs.
    std::vector<Stop> stops;
    ZelMutexLock(&s->session->lock);
    // Goes through both lists, as retired pairs can still have a request or a keepalive running.
    for (ZelUint32 c = 0; c < s->numComponents; c++)
        for (int retired = 0; retired < 2; retired++)
            for (ZelIceCandidatePair *p = retired ? s->components[c].retiredPairs : s->components[c].checkList;
                 p != NULL; p = p->next)
            {
                Stop stop;
                stop.pair = p;
                // The id is constructed only when both conditions hold, and hasRequest records
                // exactly that, so the second loop does not destruct a buffer that was never made.
                stop.hasRequest = p->transaction.kind != ZEL_ICE_TRANSACTION_NONE &&
                                  ZelDataBufferConstructCopy(&stop.id, &p->transaction.transactionId) != NULL;
                stops.push_back(stop);
                // Set before the timers are stopped: a keepalive that is running just now finds
                // the pair closed and does not arm itself again.
                p->connectionRole = ZEL_ICE_ROLE_CLOSED;
            }
    ZelMutexUnlock(&s->session->lock);
    for (Stop &stop : stops)
    {
        ZelTimerStop(&stop.pair->keepaliveTimer);
        if (stop.hasRequest)
        {
            ZelStunEndpointStopRequest(&stop.pair->local->endpoint, &stop.id);
            ZelDataBufferDestruct(&stop.id);
        }
    }
}

// Clears each component's lists under the lock but frees only what has no timer or connection.
// Pairs and remote candidates go to the retired lists and need ZelIceChecksDrainRetired
// afterwards.
void ZelIceChecksEmpty(ZelIceMediaStream *s)
{
    ZelMutexLock(&s->session->lock);
    for (ZelUint32 c = 0; c < s->numComponents; c++)
    {
        ZelIceComponent *comp = &s->components[c];
        while (comp->checkList != NULL)
        {
            ZelIceCandidatePair *p = comp->checkList;
            // Released while still at the head of the list, so that counters, list and the debug
            // recount agree; if it was the selected pair, this also clears selectedPair.
            ChangeCheckState(p, ZEL_ICE_PAIR_RELEASED);
            comp->checkList = p->next;
            comp->pairCount--;
            p->next = comp->retiredPairs;
            comp->retiredPairs = p;
        }
        while (comp->validList != NULL)
        {
            ZelIceValidPair *v = comp->validList;
            comp->validList = v->next;
            ZelAllocatorDeallocate(s->allocator, v, sizeof(*v));
        }
        comp->validListCount = 0;
        while (comp->remoteCandidates != NULL)
        {
            ZelIceRemoteCandidate *r = comp->remoteCandidates;
            comp->remoteCandidates = r->next;
            r->next = comp->retiredRemoteCandidates;
            comp->retiredRemoteCandidates = r;
        }
        // The default remote candidate was in the list just emptied and must not be used any more.
        // The default local one belongs to another list and is left.
        comp->defaultRemote = NULL;
        while (comp->pendingPairs != NULL)
        {
            ZelIcePendingPair *pp = comp->pendingPairs;
            comp->pendingPairs = pp->next;
            FreePending(s, pp);
        }
    }
    ZelMutexUnlock(&s->session->lock);
}

// Frees what was retired. It must be called without the lock, because it stops and destructs
// timers whose expiry takes that lock, and while the local candidates still exist, because
// requests and connections are ended through their endpoints.
void ZelIceChecksDrainRetired(ZelIceMediaStream *s)
{
    StopRetiredRequests(s);
    for (ZelUint32 c = 0; c < s->numComponents; c++)
    {
        ZelIceComponent *comp = &s->components[c];
        ZelMutexLock(&s->session->lock);
        // Each list is taken over in one locked step. From then on nobody else can reach these
        // pairs, and they are taken apart without the lock.
        ZelIceCandidatePair *pairs = comp->retiredPairs;
        comp->retiredPairs = NULL;
        ZelIceRemoteCandidate *remotes = comp->retiredRemoteCandidates;
        comp->retiredRemoteCandidates = NULL;
        ZelMutexUnlock(&s->session->lock);
        while (pairs != NULL)
        {
            ZelIceCandidatePair *p = pairs;
            pairs = p->next;
            // The timer goes first, as its callback uses the pair; then the connection, which uses
            // the framer; then the framer, the id and the memory.
            ZelTimerDestruct(&p->keepaliveTimer);
            if (p->connection != NULL)
                ZelStunEndpointCloseConnection(&p->local->endpoint, p->connection);
            ZelRtpStreamFramerDestruct(&p->framer);
            ZelDataBufferDestruct(&p->transaction.transactionId);
            ZelAllocatorDeallocate(s->allocator, p, sizeof(*p));
        }
        // After the pairs, since those pointed at these candidates.
        while (remotes != NULL)
        {
            ZelIceRemoteCandidate *r = remotes;
            remotes = r->next;
            ZelTransportAddressDestruct(&r->address);
            ZelAllocatorDeallocate(s->allocator, r, sizeof(*r));
        }
    }
}

namespace {

// Under the lock, while checking and controlling: every component's best
// succeeded pair is nominated (unless one is nominating or selected); a
// component with none waits for the nomination timer.
void NominateBestSucceeded(ZelIceMediaStream *s)
{
    if (s->checkingState != 1 || !s->controlling)
        return;
    for (ZelUint32 c = 1; c <= s->numComponents; c++)
    {
        ZelIceCandidatePair *p = ZelIceMediaStreamChooseNominee(&s->components[c - 1], true);
        // Asks only for succeeded pairs, so a better one still in progress no longer holds the
        // component back: with 100 succeeded and 200 in progress, 100 is nominated now.
        if (p == NULL)
            MaybeStartNominationTimer(s);
        else if (p->state == ZEL_ICE_PAIR_SUCCEEDED)
            StartNomination(s, p);
    }
}

// Every succeeded or nominating pair of the valid list that is not
// selected ends for good (its request stopped once the lock is released).
void StopComponentNominations(ZelIceMediaStream *s, ZelIceComponent *c, ZelUint32 component)
{
    for (ZelIceValidPair *v = c->validList; v != NULL; v = v->next)
    {
        ZelIceCandidatePair *p = v->pair;
        // The selected pair is in the valid list too and must survive, and failed ones are done
        // with. Closing the rest, also on datagram transports, keeps a later request from starting
        // them again.
        if (p->state != ZEL_ICE_PAIR_SUCCEEDED && p->state != ZEL_ICE_PAIR_NOMINATING)
            continue;
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Stopping unselected ICE valid connectivity check %s/%s (base %s/%s) of component %lu of stream %p",
                    FoundationOfAddress(&v->local->address), FoundationOfAddress(&v->remote->address), LF(p), RF(p),
                    (unsigned long)component, (void *)s);
        ClosePair(p);
    }
}

}  // namespace

void ZelIceMediaStreamTimerExpiry(ZelTimer *, void *data)
{
    ZelIceMediaStream *s = (ZelIceMediaStream *)data;
    if (!ZelCallbackGuardEnter(&s->guard))
        return;
    ZelMutexLock(&s->session->lock);
    // One timer serves two phases, told apart by the state: while checking it is the deadline for
    // nomination, and after completion it releases what was not selected.
    if (s->checkingState == 1)
        NominateBestSucceeded(s);
    else if (s->checkingState == 2)
        for (ZelUint32 c = 0; c < s->numComponents; c++)
            ZelIceMediaStreamReleaseUnselected(s, &s->components[c]);
    ZelMutexUnlock(&s->session->lock);
    // Pairs first: their connections are closed through the endpoints of
    // the candidates that go after them.
    ZelIceChecksDrainRetired(s);
    ZelIceMediaStreamDrainReleasedCandidates(s);
    // A nomination that could not be sent fails its pair, which may have been the component's last
    // one, so completion is tested again.
    RunCompletion(s);
    ZelCallbackGuardLeave(&s->guard);
}

// Public operations ---------------------------------------------------------------------

void ZelIceMediaStreamForceNomination(ZelIceMediaStream *stream)
{
    ZelIceMediaStream *s = stream;
    if (!ZelCallbackGuardEnter(&s->guard))
        return;
    ZelMutexLock(&s->session->lock);
    // Does at once what the nomination timer would do at its deadline. Components already
    // nominating or selected are left alone, and an agent that is not controlling does nothing.
    NominateBestSucceeded(s);
    ZelMutexUnlock(&s->session->lock);
    RunCompletion(s);
    ZelCallbackGuardLeave(&s->guard);
}

void ZelIceMediaStreamStopChecks(ZelIceMediaStream *stream)
{
    ZelIceMediaStream *s = stream;
    if (!ZelCallbackGuardEnter(&s->guard))
        return;
    ZelMutexLock(&s->session->lock);
    // Ends all that is unfinished and all that succeeded without being selected; selected pairs
    // stay. RunCompletion then stops the requests and decides whether the stream is complete.
    if (s->checkingState == 1)
        for (ZelUint32 c = 1; c <= s->numComponents; c++)
        {
            ZelIceComponent *comp = &s->components[c - 1];
            // Pairs that stop here stay stopped: a later request from the
            // peer finds them closed instead of checking them again.
            for (ZelIceCandidatePair *p = comp->checkList; p != NULL; p = p->next)
                if (p->state >= ZEL_ICE_PAIR_FROZEN && p->state <= ZEL_ICE_PAIR_IN_PROGRESS)
                    p->connectionRole = ZEL_ICE_ROLE_CLOSED;
            StopComponentChecks(s, comp, c);
            // Comes after the checks were stopped and deals with the states those left out:
            // succeeded and nominating pairs, which lie outside the range tested above.
            StopComponentNominations(s, comp, c);
        }
    ZelMutexUnlock(&s->session->lock);
    RunCompletion(s);
    ZelCallbackGuardLeave(&s->guard);
}

ZelBool ZelIceMediaStreamSetRemoteAddresses(ZelIceMediaStream *stream, ZelUint32 component,
                                            const ZelVector_ZelTransportAddress *remote)
{
    ZelIceMediaStream *s = stream;
    ZelUint32 n = ZelVectorSize(ZelTransportAddress)(remote);
    // An empty list only draws a warning; the rest runs through without adding anything and
    // reports success.
    if (n == 0)
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Zero remote candidates");
    if (component == 0 || component > s->numComponents)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Ignoring remote candidates for component %lu: max local candidate is %lu",
                    (unsigned long)component, (unsigned long)s->numComponents);
        return ZEL_FALSE;
    }
    ZelMutexLock(&s->session->lock);
    ZelIceComponent *c = &s->components[component - 1];
    bool ok = true;
    // After completion new candidates are of no use. They are accepted without being stored, so
    // that late signalling is not reported as an error.
    if (s->checkingState == 2)
    {
        ZelMutexUnlock(&s->session->lock);
        return ZEL_TRUE;
    }
    // True when the component had no remote candidate at all. A candidate learned from an early
    // request makes it false as well, and each new address is then compared with the list.
    bool first = c->remoteCandidates == NULL;
    for (ZelUint32 i = 0; i < n && ok; i++)
    {
        const ZelTransportAddress *a = ZelVectorAt(ZelTransportAddress)(remote, i);
        ZelUint32 priority;
        bool described = ZelTransportAddressGetFoundation(a) != NULL && ZelTransportAddressGetPriority(a, &priority);
        // An ICE peer has to give foundation and priority for each candidate. Only the first
        // candidates of a peer without ICE may lack them, since they are connected and not
        // checked.
        if ((first ? s->remoteIsIce != 0 : true) && !described)
        {
            ok = false;
            break;
        }
        ZelIceRemoteCandidate *existing = first ? NULL : FindRemote(c, a, ZelTransportAddressGetSocketAddress(a));
        ZelIceRemoteCandidate *r = existing;
        bool reprioritise = false;
        if (existing != NULL)
        {
            // A learned candidate is now signalled: it takes over the signalled data, loses its
            // learned mark, and its pairs get a new priority below. One that was already signalled
            // is only refreshed, with a warning if its description changed.
            if (existing->learned)
                reprioritise = true;
            else
            {
                if (strcmp(FoundationOfAddress(&existing->address), FoundationOfAddress(a)) != 0)
                    ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Updated candidate changed foundation");
                if (PriorityOfAddress(&existing->address) != PriorityOfAddress(a))
                    ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "Updated candidate changed priority");
            }
            ZelTransportAddress copy;
            // The copy is made before the old address is destructed, so that a failure leaves the
            // existing candidate as it was.
            if (ZelTransportAddressConstructCopy(&copy, a) == NULL)
            {
                ok = false;
                break;
            }
            // Whether this candidate is the default is decided by the component, not by the new
            // description, so the mark is carried over the replacement.
            bool wasDefault = ZelTransportAddressIsDefault(&existing->address);
            ZelTransportAddressDestruct(&existing->address);
            existing->address = copy;
            ZelTransportAddressSetDefault(&existing->address, wasDefault);
            existing->learned = ZEL_FALSE;
            if (!reprioritise)
                continue;
        }
        else
        {
            r = NewRemote(s, component, a);
            if (r == NULL)
            {
                ok = false;
                break;
            }
            // NewRemote copied the mark along with the address. It is taken off, and only the
            // first marked candidate of the component gets it back, together with defaultRemote.
            ZelTransportAddressSetDefault(&r->address, ZEL_FALSE);
            if (ZelTransportAddressIsDefault(a) && c->defaultRemote == NULL)
            {
                c->defaultRemote = r;
                ZelTransportAddressSetDefault(&r->address, ZEL_TRUE);
            }
        }
        // Candidates that arrive while checking (or for a component that
        // had none when checking started) are paired at once.
        if (s->checkingState == 1 && s->remoteIsIce && !ZelIceMediaStreamPairRemoteCandidate(s, r, reprioritise))
            ok = false;
    }
    ZelMutexUnlock(&s->session->lock);
    RunCompletion(s);
    // New pairs may be waiting or frozen, so the session is told to pace this stream again. This
    // runs after the unlock, like the other calls that change pacing.
    if (ok && s->checkingState == 1)
        ZelIceMultimediaSessionSetCheckingPaced(s->session, s, AnyFrozenOrWaiting(s));
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelIceMediaStreamStartConnectivityChecking(ZelIceMediaStream *stream, ZelIceCheckingCallback checkingCallback,
                                                   void *userData)
{
    ZelIceMediaStream *s = stream;
    ZelMutexLock(&s->session->lock);
    // The first condition that does not hold gives the reason: already started, gathering not
    // begun, or the peer's description missing. Nothing has been changed at this point, so the
    // call can be repeated later.
    const char *refusal = s->checkingState != 0 ? "Start connectivity checking called when not in startup state."
                          : s->gatheringState == 0
                              ? "Start connectivity checking called before address gathering was started."
                          : !s->remoteStateKnown ? "Start connectivity checking called when no remote ICE state"
                                                 : NULL;
    if (refusal != NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "%s", refusal);
        ZelMutexUnlock(&s->session->lock);
        return ZEL_FALSE;
    }
    s->checkingCallback = checkingCallback;
    s->checkingUserData = userData;
    bool ok = true;
    if (s->remoteIsIce)
    {
        // Set before any pair is made, because the steps below depend on it: nomination is allowed
        // only in state 1.
        s->checkingState = 1;
        ZelIceMultimediaSessionSetStreamChecking(s->session, s, ZEL_TRUE);
        // Stops at the first candidate that cannot be paired, with ok false; the pairs made so far
        // remain and are checked nevertheless.
        for (ZelUint32 c = 0; c < s->numComponents && ok; c++)
            for (ZelIceLocalCandidate *k = s->components[c].localCandidates; k != NULL && ok; k = k->next)
                ok = ZelIceMediaStreamPairLocalCandidate(s, k);
        // After the ordinary pairs, so that a queued request finds the pair signalling already
        // gave and does not add a triggered one in its place.
        ProcessPendingTriggeredChecks(s);
        // The first check starts at once; the others follow one at a time from
        // ZelIceMediaStreamPaceChecking.
        ZelIceCandidatePair *p = ChooseNextCheck(s);
        if (p != NULL)
            StartConnectivityCheck(s, p);
    }
    else
    {
        for (ZelUint32 c = 1; c <= s->numComponents && ok; c++)
            ok = ConnectDefaultCandidatesForComponent(s, c);
        // Set only after all components were prepared. If one fails, the state stays 0 and
        // RunCompletion does not report a completion.
        if (ok)
            s->checkingState = 1;
    }
    ZelMutexUnlock(&s->session->lock);
    RunCompletion(s);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

void ZelIceMediaStreamPaceChecking(ZelIceMediaStream *stream)
{
    // One call starts at most one check, which spreads the requests over time. The session decides
    // when to call, based on what it was told by ZelIceMultimediaSessionSetCheckingPaced.
    ZelIceMediaStream *s = stream;
    if (!ZelCallbackGuardEnter(&s->guard))
        return;
    ZelMutexLock(&s->session->lock);
    if (s->checkingState == 1)
    {
        ZelIceCandidatePair *p = ChooseNextCheck(s);
        if (p != NULL)
        {
            ZelUint32 component = p->local->component;
            StartConnectivityCheck(s, p);
            // A check that fails at the start gets no answer that would lead to a nomination. If
            // it was the better pair holding back a succeeded one, the nomination has to be
            // considered here.
            if (p->state == ZEL_ICE_PAIR_FAILED)
                ZelIceMediaStreamNominate(s, false, component);
        }
    }
    ZelMutexUnlock(&s->session->lock);
    RunCompletion(s);
    ZelCallbackGuardLeave(&s->guard);
}

void ZelIceMediaStreamUnfreezeFoundations(ZelIceMediaStream *stream, const char *localFoundation,
                                          const char *remoteFoundation)
{
    ZelIceMediaStream *s = stream;
    ZelMutexLock(&s->session->lock);
    // Foundations that begin with '!' stand for no shared path and release nothing, in line with
    // IsFirstInStream.
    if (s->checkingState == 1 && remoteFoundation[0] != '!')
    {
        for (ZelUint32 c = 0; c < s->numComponents; c++)
            for (ZelIceCandidatePair *p = s->components[c].checkList; p != NULL; p = p->next)
                if (p->state == ZEL_ICE_PAIR_FROZEN && strcmp(LF(p), localFoundation) == 0 &&
                    strcmp(RF(p), remoteFoundation) == 0)
                    ChangeCheckState(p, ZEL_ICE_PAIR_WAITING);
    }
    // Read under the lock; the session is told afterwards. NominationResponseReceived calls this
    // function with the lock already held, so the unlock here does not free it in that case.
    bool paced = s->checkingState == 1 && AnyFrozenOrWaiting(s);
    ZelMutexUnlock(&s->session->lock);
    if (paced)
        ZelIceMultimediaSessionSetCheckingPaced(s->session, s, ZEL_TRUE);
}

static ZelIceCandidatePair *SelectedPairOf(ZelIceMediaStream *s, ZelUint32 component)
{
    // Component 0 and ids beyond the last one give null, as does a component without a selection,
    // so callers need only one test. The caller holds the lock for as long as it uses the pair.
    if (component == 0 || component > s->numComponents)
        return NULL;
    return s->components[component - 1].selectedPair;
}

ZelBool ZelIceMediaStreamSend(ZelIceMediaStream *stream, ZelUint32 component, const void *data, ZelUint32 length)
{
    // Wraps the data in a single gather buffer on the stack; the data is passed by pointer and not
    // copied here.
    ZelGatherBuffer buffer;
    buffer.data = data;
    buffer.length = length;
    return ZelIceMediaStreamSendMsg(stream, component, &buffer, 1);
}

ZelBool ZelIceMediaStreamSendMsg(ZelIceMediaStream *stream, ZelUint32 component, const ZelGatherBuffer *buffers,
                                 ZelUint32 count)
{
    ZelIceMediaStream *s = stream;
    ZelMutexLock(&s->session->lock);
    ZelIceCandidatePair *p = SelectedPairOf(s, component);
    // Nothing is queued: before a pair is selected a packet is refused, and the owner has to send
    // it again if it matters.
    if (p == NULL || p->connection == NULL)
    {
        ZelMutexUnlock(&s->session->lock);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Ice media stream %p component %lu: send invoked when no selected pair",
                    (void *)s, (unsigned long)component);
        return ZEL_FALSE;
    }
    ZelStunEndpoint *endpoint = &p->local->endpoint;
    ZelStunConnection *connection = p->connection;
    // Sent with the lock held, so that pair, endpoint and connection cannot be released in the
    // middle of it. A single buffer takes the simpler call.
    ZelBool ok = count == 1 ? ZelStunEndpointSendPacket(endpoint, buffers[0].data, buffers[0].length, connection)
                            : ZelStunEndpointSendPacketMsg(endpoint, buffers, count, connection);
    // Makes the next keepalive expiry send nothing. A packet that could not be sent does not
    // count.
    if (ok)
        p->mediaSent = ZEL_TRUE;
    ZelMutexUnlock(&s->session->lock);
    return ok;
}

ZelTransportSocket *ZelIceMediaStreamGetSelectedSocket(ZelIceMediaStream *stream, ZelUint32 component)
{
    ZelMutexLock(&stream->session->lock);
    ZelIceCandidatePair *p = SelectedPairOf(stream, component);
    // The socket stays the property of the candidate. The lock protects only the lookup, so the
    // caller must make sure that the stream is not torn down while it uses the pointer.
    ZelTransportSocket *socket = p != NULL ? p->local->socket : NULL;
    ZelMutexUnlock(&stream->session->lock);
    return socket;
}

ZelTransport *ZelIceMediaStreamGetSelectedTransport(ZelIceMediaStream *stream, ZelUint32 component)
{
    ZelMutexLock(&stream->session->lock);
    ZelIceCandidatePair *p = SelectedPairOf(stream, component);
    ZelTransport *transport = p != NULL ? ZelTransportAddressGetTransport(&p->local->address) : NULL;
    ZelMutexUnlock(&stream->session->lock);
    return transport;
}

ZelTransportConnection *ZelIceMediaStreamGetSelectedConnection(ZelIceMediaStream *stream, ZelUint32 component)
{
    ZelMutexLock(&stream->session->lock);
    ZelIceCandidatePair *p = SelectedPairOf(stream, component);
    // Null both without a selection and when the selected pair has no connection. As with the
    // socket, the pointer is only borrowed.
    ZelTransportConnection *c = p != NULL && p->connection != NULL ? p->connection->connection : NULL;
    ZelMutexUnlock(&stream->session->lock);
    return c;
}

static ZelBool CopySelectedAddress(ZelIceMediaStream *s, ZelUint32 component, ZelTransportAddress *out, bool local)
{
    ZelMutexLock(&s->session->lock);
    ZelIceCandidatePair *p = SelectedPairOf(s, component);
    ZelBool ok = ZEL_FALSE;
    if (p != NULL)
    {
        // The local address is that of the valid pair, which is the one the peer sees and may be a
        // mapped one; the pair's own candidate is the fallback. The remote address is the
        // signalled or learned one, even when packets go through NAT64.
        const ZelTransportAddress *a = local ? (p->validPair != NULL ? &p->validPair->local->address
                                                                     : &p->local->address)
                                             : &p->remote->address;
        // *out is constructed only when true is returned; then the caller owns it and has to
        // destruct it.
        ok = ZelTransportAddressConstructCopy(out, a) != NULL;
    }
    ZelMutexUnlock(&s->session->lock);
    return ok;
}

ZelBool ZelIceMediaStreamGetSelectedLocalAddress(ZelIceMediaStream *stream, ZelUint32 component,
                                                 ZelTransportAddress *out)
{
    return CopySelectedAddress(stream, component, out, true);
}

ZelBool ZelIceMediaStreamGetSelectedRemoteAddress(ZelIceMediaStream *stream, ZelUint32 component,
                                                  ZelTransportAddress *out)
{
    return CopySelectedAddress(stream, component, out, false);
}

ZelBool ZelIceMediaStreamGetRemoteCandidateAddresses(ZelIceMediaStream *stream, ZelUint32 component,
                                                     ZelVector_ZelTransportAddress *out)
{
    if (component == 0 || component > stream->numComponents)
        return ZEL_FALSE;
    ZelMutexLock(&stream->session->lock);
    // Emptied first, so the result holds just this component's candidates. Learned ones are
    // included. If an address cannot be added, false is returned and the vector holds those before
    // it.
    ZelVectorClear(ZelTransportAddress)(out);
    ZelBool ok = ZEL_TRUE;
    for (ZelIceRemoteCandidate *r = stream->components[component - 1].remoteCandidates; r != NULL && ok; r = r->next)
        ok = ZelVectorPushBack(ZelTransportAddress)(out, &r->address);
    ZelMutexUnlock(&stream->session->lock);
    return ok;
}

ZelBool ZelIceMediaStreamGetPairCounts(ZelIceMediaStream *stream, ZelUint32 component, ZelUint32 *pairCount,
                                       ZelUint32 *validCount, ZelUint32 *selectedCount)
{
    // With an unknown component the three outputs are left as they were, so test the result before
    // reading them.
    if (component == 0 || component > stream->numComponents)
        return ZEL_FALSE;
    ZelMutexLock(&stream->session->lock);
    // All three are read under one lock and so belong to the same moment. Retired pairs are no
    // longer counted.
    const ZelIceComponent *c = &stream->components[component - 1];
    *pairCount = c->pairCount;
    *validCount = c->validListCount;
    *selectedCount = c->selectedCount;
    ZelMutexUnlock(&stream->session->lock);
    return ZEL_TRUE;
}
